// Device-information loading: v2 records (with base information), v1.5 and
// v1 records translated into v2, the control-node existence check, and the
// inventory completion of card type, serial number and board-box fields.
#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "zvtools_arg_info.h"
#include "zvtools_device_info.h"
#include "zvtools_inventory.h"
#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "zvtools_property_check.h"

using zvtools::DEBUG;
using zvtools::ERROR;
using zvtools::INFO;
using zvtools::TRACE;
using zvtools::WARN;

namespace {

// Loads per-device information records from the zvtools driver through ioctl requests on its node,
// in three generations: v2 records preceded by base information, v1.5 records, and v1 records. The
// base-information answer decides the path: an accepted one loads v2 records straight into the
// caller's array, while others fall back to v1.5 records fetched into a zeroed scratch area and
// translated into v2. The last fallback is v1 records, which are ordered by their control nodes
// under /dev, completed from a SPI flash read and translated. After the newer paths, records whose
// control node is absent under /dev are dropped and the array is compacted in place. Inventory
// completion fills card type, serial number and board-box fields from the main-board EEPROM block
// or the die 0 flash block, and most entry points run inside Firewall so that an exception becomes
// a failure code.
constexpr int kV1ScratchRecords = 2048;
// Appears only in the "need %d.%d.%d" log text; no check compares against these three values.
constexpr uint32_t kNeedMajor = 3, kNeedMiddle = 6, kNeedMinor = 2;
// zvtools_spi_reg_read rejects longer lengths with -14, and its reply buffer is sized as this plus
// one request header.
constexpr unsigned kSpiMaxLen = 1008;
// Bytes read from SPI address 0 of die 0 for each v1 record; the file version, card type, S/N and
// box fields are all taken from this buffer.
constexpr unsigned kV1FlashBytes = 112;
constexpr unsigned kFwVersionBlock = 4096;
// Only this many bytes of the 4096-byte v2 fw_ver block are requested for a v1 die; the rest keeps
// the zeroes written when the output record was cleared.
constexpr unsigned kV1FwVersionLen = 768;
// Written into every PCIe link speed and width field that a translated older record has no value
// for.
constexpr uint32_t kLinkUnknown = 0xFFFFFFFF;

// Runs fn; any exception is logged as "the function catch" and gives `fail`.
template <typename Fn>
int Firewall(int fail, Fn fn)
{
    // Returns fn's result unchanged; any exception type, including std::bad_alloc, is caught and
    // turned into `fail`.
    try {
        return fn();
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        return fail;
    }
}

// Closes the control node when the scope ends.
struct NodeGuard {
    int fd;
    // Built only after a successful zvtools_open, so the node is closed on every return path of
    // the enclosing lambda; a negative descriptor is never closed.
    explicit NodeGuard(int f) : fd(f) {}
    ~NodeGuard()
    {
        if (fd >= 0) zvtools_close(fd);
    }
};

// True when all n bytes equal v, and also true for n == 0. Callers use it to recognise unburned
// (0xFF) or blank (0x00) storage.
bool Begins(const uint8_t* p, size_t n, uint8_t v)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != v) return false;
    return true;
}

// Text of a flash-inventory field (not terminated in the block).
template <size_t N = 17>
struct ItemText {
    char text[N] = {};
    // Copies at most N-1 bytes, 16 by default, and the zero-initialised array keeps the text
    // NUL-terminated. For example, an 8-byte field copies 8 bytes, while a 20-byte field is cut to
    // 16.
    ItemText(const uint8_t* block, const zvtools_board_info_field_s& field)
    {
        size_t n = field.length < N - 1 ? field.length : N - 1;
        memcpy(text, block + field.offset, n);
    }
};

std::string FlashItem(const uint8_t* block, int row)
{
    // The field position comes from row `row` of boardInfoV2. The text stops at the first NUL or
    // after f.length bytes, so a 16-byte field holding "KX5" followed by zeroes gives "KX5".
    const auto& f = boardInfoV2[row];
    return std::string(reinterpret_cast<const char*>(block) + f.offset,
                       strnlen(reinterpret_cast<const char*>(block) + f.offset, f.length));
}

// S/N of a fixed-layout inventory, "N/A" when the item is unburned (all 0xFF).
std::string FlashSerial(const uint8_t* block, int row = kFlashSN)
{
    const auto& f = boardInfoV2[row];
    // The whole field must be 0xFF to count as unburned; a single other byte makes the raw text
    // the serial.
    if (Begins(block + f.offset, f.length, 0xFF)) return "N/A";
    return FlashItem(block, row);
}

// The four die box codes of a fixed-layout inventory, concatenated.
std::string FlashBoxType(const uint8_t* block)
{
    std::string s;
    // Each row is trimmed at its first NUL before concatenation, in row order from die 0 to die 3,
    // so codes "A", "B", "C" and "D" give "ABCD".
    for (int r = kFlashDie0Bbox; r <= kFlashDie3Bbox; ++r) s += FlashItem(block, r);
    return s;
}

template <size_t N>
void SetText(char (&field)[N], const std::string& text)
{
    // Passes the full destination size together with the text length, so the caller never needs to
    // size the text itself.
    zvtools_set_text_field(field, N, text.c_str(), text.size());
}

// Stores the box-mode name of (die count, box type, card type) when there is one.
template <typename Rec>
void SetBoxMode(Rec& rec, const char* box_type)
{
    // rec.card_type may fill every byte with no NUL, so it is copied into a buffer one byte longer
    // that always ends in NUL before being passed on as a C string.
    char card[sizeof(rec.card_type) + 1] = {};
    memcpy(card, rec.card_type, sizeof(rec.card_type));
    const char* mode = zvtools_get_bbox_mode_forsmi(static_cast<int>(rec.die_num), box_type, card);
    // A null or empty mode leaves bbox_mode as it was, so the driver's text, or a value set
    // earlier, survives.
    if (mode != nullptr && mode[0] != '\0') SetText(rec.bbox_mode, mode);
}

// Card type and serial number from a tagged inventory block. The driver's
// texts stay when the block cannot be parsed.
void TakeEepromIdentity(zvtools_v2_device_info_s& rec, const uint8_t* block)
{
    // Allocated without throwing; on failure the record's card type and serial stay as the driver
    // wrote them.
    std::unique_ptr<zvtools_eeprom_inventory_s> inv(new (std::nothrow) zvtools_eeprom_inventory_s());
    if (!inv) {
        ZV_LOG(ERROR, "[%s:] eeprom data buffer malloc failed\n");
        return;
    }
    // Any nonzero parse result returns early, so neither field is touched unless both entries come
    // from a parsed block.
    if (zvtools_eeprom_mem_parse(block, inv.get(), ZVTOOLS_INVENTORY_BLOCK_SIZE) != 0) return;
    const auto& model = inv->entry[ZVTOOLS_EEPROM_MODEL_NAME];
    const auto& sn = inv->entry[ZVTOOLS_EEPROM_PRODUCT_SN];
    zvtools_set_text_field(rec.card_type, sizeof(rec.card_type), model.value, model.length);
    zvtools_set_text_field(rec.unid, sizeof(rec.unid), sn.value, sn.length);
}

// Result of the record loaders for a driver newer than the library accepts.
constexpr int kDriverTooNewRefused = -997;

// Caller-supplied texts that can replace the board type and card type, plus the refresh flag
// passed to the driver's records request.
struct Overrides {
    char card_type[32] = {};
    char board_type[32] = {};
    bool refresh = false;
};

Overrides ReadOverrides(const T_ARG_INFO* args)
{
    Overrides o;
    // With no argument record both texts stay empty; an empty board type matches neither "KX9" nor
    // "KX5", so the driver's board type is kept.
    if (args == nullptr) {
        // libzvml's tree always asks for a refresh (it has no argument record).
        o.refresh = zvtools::kIsProfiler || zvtools::kIsZvml;
        return o;
    }
    zvtools_set_text_field(o.card_type, sizeof(o.card_type), args->zCardType, sizeof(args->zCardType));
    // Profiler builds never copy the board type, so it stays empty and cannot override the
    // driver's value.
    if constexpr (!zvtools::kIsProfiler)
        zvtools_set_text_field(o.board_type, sizeof(o.board_type), args->zBoardType, sizeof(args->zBoardType));
    o.refresh = args->bRefresh;
    return o;
}

// Completes one v2 record from its inventories (card type, serial number,
// board-box fields, per-die card type and positions).
void CompleteFromInventory(zvtools_v2_device_info_s& rec, const Overrides& ov, uint32_t tools_feature, int index)
{
    ZV_LOG(DEBUG, "[%s:] ##########  dev:%d  begin to process inventory ##########\n", index);
    uint8_t spi[ZVTOOLS_INVENTORY_BLOCK_SIZE];
    // Local copy of the die 0 flash inventory; every flash-layout lookup below reads this copy.
    memcpy(spi, rec.die_info[0].info.spi_buf, sizeof(spi));

    // Case-insensitive: "kx9" forces board_type 1 and "kx5" forces 0; any other text keeps the
    // driver's value.
    if (strcasecmp(ov.board_type, "KX9") == 0)
        rec.board_type = 1;
    else if (strcasecmp(ov.board_type, "KX5") == 0)
        rec.board_type = 0;

    // Board type 1 takes identity only from the tagged block in the die 0 flash; its box fields
    // and per-die fields are left untouched.
    if (rec.board_type == 1) {
        TakeEepromIdentity(rec, spi);
    } else {
        // Checks the caller's override text, not the record's card type, against the main-board
        // EEPROM list.
        const bool override_kr388 = zvtools_card_has_mainboard_eeprom(ov.card_type) == 1;
        // Main-board block starts with eight 0xFF bytes, meaning unburned. Only an override card
        // type is applied, and the serial stays as the driver wrote it.
        if (Begins(rec.mb_spi_buf, 8, 0xFF)) {
            if (override_kr388) SetText(rec.card_type, ov.card_type);
            char card[33] = {};
            memcpy(card, rec.card_type, 32);
            ZV_LOG(INFO,
                   "[%s:] Not burning main board inventory info. Beginning data is 0xffffffff 0xffffffff. Set "
                   "card_type = %s\n",
                   card);
        } else if (Begins(rec.mb_spi_buf, 8, 0x00)) {
            if (override_kr388) {
                SetText(rec.card_type, ov.card_type);
                SetText(rec.unid, "N/A");
            } else if (zvtools_card_has_mainboard_eeprom(rec.card_type) == 0) {
                if (!Begins(spi, 4, 0xFF)) {
                    SetText(rec.card_type, FlashItem(spi, kFlashCardType));
                    SetText(rec.unid, FlashSerial(spi));
                } else {
                    ZV_LOG(WARN, "[%s:] flash inventory is unburned!");
                }
            }
        } else {
            // Any other start means the main-board EEPROM holds a tagged inventory, and it is
            // parsed for the card type and serial.
            TakeEepromIdentity(rec, rec.mb_spi_buf);
        }
        // The box type and mode always come from the die 0 flash, whichever branch above chose the
        // identity.
        std::string box = FlashBoxType(spi);
        SetText(rec.bbox_type, box);
        SetBoxMode(rec, box.c_str());
        std::string die_card = FlashItem(spi, kFlashCardType);
        // At most four dies are written, even when die_num is larger.
        for (uint32_t d = 0; d < rec.die_num && d < 4; ++d) {
            auto& die = rec.die_info[d].info;
            SetText(die.flash_card_type, die_card);
            // Only for tools_feature 0 to 2 is the die's position in the card derived from the
            // die_id bits of its index; newer drivers' values stay.
            if (tools_feature <= 2) die.die_id_in_card = die.die_index.bits.die_id;
        }
    }
    char card[33] = {};
    // Copied into a 33-byte buffer because the 32-byte field may have no terminating NUL for %s.
    memcpy(card, rec.card_type, 32);
    ZV_LOG(DEBUG, "[%s:] dev:%d card_type= %s\n", index, card);
    ZV_LOG(DEBUG, "[%s:] ##########  dev:%d  end of process inventory ##########\n", index);
}

void LogNode(int i, const char* what, const node_base_info_s& n)
{
    char name[33] = {};
    // Same NUL guarantee for the 32-byte node name before it is logged with %s.
    memcpy(name, n.name, 32);
    ZV_LOG(DEBUG, "[%s:] dev[%d] %s %s %x\n", i, what, name, n.majormin);
}

// Field dump of the loaded records (DEBUG).
void DumpRecords(const zvtools_v2_device_info_u* devs, int count)
{
    // Returns at once when DEBUG logging is off, so none of the per-record formatting runs.
    if (!zvtools::LogEnabled(DEBUG)) return;
    for (int i = 0; i < count; ++i) {
        const auto& r = devs[i].info;
        // Trims each 32-byte text field at its first NUL, or at 32 bytes when there is none.
        auto text = [](const char(&f)[32]) {
            return std::string(f, strnlen(f, 32));
        };
        ZV_LOG(DEBUG, "[%s:] dev[%d] ==========  dev:%d  begin ==========\n", i, i);
        zvtools::log_dump_brief_pack(TRACE, "mb_spi_buf = ", 0, "", r.mb_spi_buf, sizeof(r.mb_spi_buf));
        zvtools::log_dump_brief_pack(TRACE, "spi_buf = ", 0, "", r.die_info[0].info.spi_buf,
                                     ZVTOOLS_INVENTORY_BLOCK_SIZE);
        ZV_LOG(DEBUG, "[%s:] dev[%d] board_type = %d (0: kx5, 1: kx9)\n", i, static_cast<int>(r.board_type));
        ZV_LOG(DEBUG, "[%s:] dev[%d] board_physical_id = %lld\n", i, static_cast<long long>(r.board_physical_id));
        ZV_LOG(DEBUG, "[%s:] dev[%d] dev_id = %d\n", i, static_cast<int>(r.dev_id));
        ZV_LOG(DEBUG, "[%s:] dev[%d] card_type = %s\n", i, text(r.card_type).c_str());
        ZV_LOG(DEBUG, "[%s:] dev[%d] pcie_slot = %s\n", i, text(r.pcie_slot).c_str());
        ZV_LOG(DEBUG, "[%s:] dev[%d] unid = %s\n", i, text(r.unid).c_str());
        ZV_LOG(DEBUG, "[%s:] dev[%d] bbox_type = %s\n", i, text(r.bbox_type).c_str());
        ZV_LOG(DEBUG, "[%s:] dev[%d] bbox_mode = %s\n", i, text(r.bbox_mode).c_str());
        ZV_LOG(DEBUG, "[%s:] dev[%d] pci_state = %d\n", i, static_cast<int>(r.pci_state));
        LogNode(i, "node_kchar", r.node_kchar);
        LogNode(i, "node_ctrl", r.node_ctrl);
        LogNode(i, "node_version", r.node_version);
        LogNode(i, "node_tools", r.node_tools);
        ZV_LOG(DEBUG, "[%s:] dev[%d] pciid = 0x%x\n", i, r.pciid);
        ZV_LOG(DEBUG, "[%s:] dev[%d] pcisubid = 0x%x\n", i, r.pcisubid);
        ZV_LOG(DEBUG, "[%s:] dev[%d] uuid(sn) = %s\n", i, text(r.unid).c_str());
        ZV_LOG(DEBUG, "[%s:] dev[%d] die_num = %d\n", i, static_cast<int>(r.die_num));
        for (uint32_t d = 0; d < r.die_num && d < 4; ++d) {
            const auto& die = r.die_info[d].info;
            ZV_LOG(DEBUG, "[%s:] dev[%d] die[%d] die_index = 0x%x dev_id = %d die_id = %d seq_num = %d\n", i,
                   static_cast<int>(d), die.die_index.value, static_cast<int>(die.die_index.bits.dev_id),
                   static_cast<int>(die.die_index.bits.die_id), static_cast<int>(die.die_index.bits.seq));
            ZV_LOG(DEBUG, "[%s:] dev[%d] die[%d] die_id_in_card = %d pkg_id = %d is_super_pf = %d\n", i,
                   static_cast<int>(d), static_cast<int>(die.die_id_in_card), die.pkg_id, die.is_super_pf);
        }
        ZV_LOG(DEBUG,
               "[%s:] dev[%d] ddr_info: entry: VF_MANAGE(0) META_FW(1) ENC_DEC_CMD_BUF(2) AI_MODULE_OPCODE(3) "
               "SMMU_CD_TABLE(4) RESERVED_DDR(5) RUNTIME(6) GPU_HEAP(7) GPU_DISPLAY(8) \n",
               i);
        for (int e = 0; e < ZVTOOLS_DDR_REGIONS; ++e) {
            const auto& en = r.ddr_info.entry[e];
            ZV_LOG(DEBUG,
                   "[%s:] dev[%d] ddr_info: entry[%d] noc_addr=%llx fn_addr=%llx cpu_pa=%llx bar_offset=%llx size=%llu "
                   "[0x%llx] \n",
                   i, e, static_cast<unsigned long long>(en.noc_addr), static_cast<unsigned long long>(en.fn_addr),
                   static_cast<unsigned long long>(en.cpu_pa), static_cast<unsigned long long>(en.bar_offset),
                   static_cast<unsigned long long>(en.size), static_cast<unsigned long long>(en.size));
        }
        ZV_LOG(DEBUG, "[%s:] dev[%d] ==========  dev:%d  end ==========\n", i, i);
    }
}

// libzvml's copy: the control nodes named "tarnwick*_ctl" in /dev, in
// directory order, each keeping the records whose control-node numbers are
// its own; kept records go to `devs` from index 0. Returns the number kept.
[[maybe_unused]] int KeepRecordsOfControlNodes(zvtools_v2_device_info_u* devs, int count)
{
    // No records means no /dev scan at all.
    if (count <= 0) return 0;
    std::vector<int> order;
    // A record claimed by one node is never claimed again; two records with the same device
    // numbers both go to the first node that matches them.
    std::vector<bool> taken(static_cast<size_t>(count), false);
    // If /dev cannot be opened, `order` stays empty and 0 is returned, which drops every record.
    if (DIR* dir = opendir("/dev")) {
        while (const struct dirent* e = readdir(dir)) {
            // With flags 0, the "*" in the pattern matches any run of characters, including none.
            if (fnmatch("tarnwick*_ctl", e->d_name, 0) != 0) continue;
            char path[300];
            snprintf(path, sizeof(path), "/dev/%s", e->d_name);
            struct stat st;
            // stat follows symbolic links, and an entry that fails stat is skipped.
            if (stat(path, &st) != 0) continue;
            for (int i = 0; i < count; ++i) {
                const uint32_t majormin = devs[i].info.node_ctrl.majormin;
                if (!taken[static_cast<size_t>(i)] && major(st.st_rdev) == zvtools_node_major(majormin) &&
                    minor(st.st_rdev) == zvtools_node_minor(majormin)) {
                    taken[static_cast<size_t>(i)] = true;
                    order.push_back(i);
                }
            }
        }
        closedir(dir);
    }
    // Cleared so that errors left by readdir or stat are not seen by the caller.
    errno = 0;
    // In directory order the records usually keep their own order: then they
    // only move forwards, in place; otherwise through a copy.
    if (std::is_sorted(order.begin(), order.end())) {
        // With strictly increasing indices order[k] >= k, so each copy reads a slot that no
        // earlier copy has overwritten. For example, order {0,2,3} copies devs[2] into devs[1] and
        // devs[3] into devs[2].
        for (size_t k = 0; k < order.size(); ++k)
            if (order[k] != static_cast<int>(k)) memcpy(&devs[k], &devs[order[k]], sizeof(zvtools_v2_device_info_u));
        return static_cast<int>(order.size());
    }
    // Any other order goes through a separate buffer. An allocation failure returns -1, and
    // LoadNewerRecords then returns -1 as well.
    std::unique_ptr<zvtools_v2_device_info_u[]> copy(new (std::nothrow) zvtools_v2_device_info_u[order.size()]);
    if (!copy) return -1;
    for (size_t k = 0; k < order.size(); ++k) memcpy(&copy[k], &devs[order[k]], sizeof(zvtools_v2_device_info_u));
    memcpy(devs, copy.get(), order.size() * sizeof(zvtools_v2_device_info_u));
    return static_cast<int>(order.size());
}

// Keeps the records whose control node exists under /dev with the record's
// device number; kept records go to `out` from index 0. Returns the number kept.
[[maybe_unused]] int KeepRecordsWithNode(const zvtools_v2_device_info_u* in, int count, zvtools_v2_device_info_u* out)
{
    // `in` and `out` may be the same array. Because kept <= i, a write never lands on a record not
    // yet read.
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const node_base_info_s& ctrl = in[i].info.node_ctrl;
        ZV_LOG(DEBUG, "[%s:] ctrl_node: major %d, minor %d \n", static_cast<int>(zvtools_node_major(ctrl.majormin)),
               static_cast<int>(zvtools_node_minor16(ctrl.majormin)));
        char path[64];
        // The name field may lack a NUL, so %.*s with strnlen bounds it to the field; names that
        // do not fit the 64-byte path are cut short.
        snprintf(path, sizeof(path), "/dev/%.*s", static_cast<int>(strnlen(ctrl.name, sizeof(ctrl.name))), ctrl.name);
        struct stat st;
        // A missing node drops the record and clears errno so the stat failure does not leak to
        // the caller.
        if (stat(path, &st) != 0) {
            errno = 0;
            ZV_LOG(ERROR, "[%s:] %s stat error", path);
            continue;
        }
        // A node that exists but has other device numbers also drops the record.
        if (major(st.st_rdev) != zvtools_node_major(ctrl.majormin) ||
            minor(st.st_rdev) != zvtools_node_minor(ctrl.majormin))
            continue;
        // The address check skips copying a record onto itself, which happens while nothing has
        // been dropped yet.
        if (&out[kept] != &in[i]) memcpy(&out[kept], &in[i], sizeof(zvtools_v2_device_info_u));
        ++kept;
    }
    return kept;
}

// Version rule of the base information: major above 2 and minor above 1, or
// exactly 1.5.1 or 3.0.1.
bool VersionAccepted(uint32_t major, uint32_t middle, uint32_t minor)
{
    // The middle number is ignored here. For example, 3.6.2 passes (3 > 2 and 2 > 1), 3.0.1 fails
    // this test on its minor 1 but matches an exception below, and 2.9.9 is refused.
    if (major > 2 && minor > 1) return true;
    ZV_LOG(DEBUG, "[%s:] can not get matched driver version, find %d.%d.%d, need %d.%d.%d\n", static_cast<int>(major),
           static_cast<int>(middle), static_cast<int>(minor), kNeedMajor, kNeedMiddle, kNeedMinor);
    return (major == 1 && middle == 5 && minor == 1) || (major == 3 && middle == 0 && minor == 1);
}

}  // namespace

namespace {

// Base information as zvtools_v2_get_base_info reads it; `request` gets the
// request's own result (-errno when the driver refused it).
int ReadBaseInfo(zvtools_v2_base_info_u* base, int* request)
{
    return Firewall(-1, [&] {
        // A null base returns -1 without writing `request`, which keeps the caller's initial 0.
        if (base == nullptr) return -1;
        int fd = zvtools_open();
        // An open failure gives -2, also leaving `request` unwritten.
        if (fd < 0) {
            errno = 0;
            return -2;
        }
        NodeGuard guard(fd);
        ioctl_arg arg;
        memset(&arg, 0, sizeof(arg));
        // The driver gets the size and address of the caller's base structure and fills it
        // directly.
        arg.size = sizeof(*base);
        arg.buf_addr = reinterpret_cast<uintptr_t>(base);
        int r = zvtools_ioctl(fd, zvtools::req::kBaseInfo, &arg);
        *request = r;
        ZV_LOG(DEBUG, "[%s:] magic_number = 0x%x\n", base->magic_number);
        ZV_LOG(DEBUG, "[%s:] tools_ver_major = %d\n", static_cast<int>(base->tools_ver_major));
        ZV_LOG(DEBUG, "[%s:] tools_ver_middle = %d\n", static_cast<int>(base->tools_ver_middle));
        ZV_LOG(DEBUG, "[%s:] tools_ver_minor = %d\n", static_cast<int>(base->tools_ver_minor));
        ZV_LOG(DEBUG, "[%s:] device_info_size = %d", static_cast<int>(base->device_info_size));
        ZV_LOG(DEBUG, "[%s:] card_change_count = %d", static_cast<int>(base->card_change_count));
        // The ioctl's own error is not returned here; it is available only through `request`.
        if (r < 0) {
            ZV_LOG(DEBUG, "[%s:] can not get device info, ret=%d\n", r);
            return -1;
        }
        if (base->magic_number != ZVTOOLS_DEVINFO_MAGIC) {
            ZV_LOG(DEBUG, "[%s:] can not get matched magic code, find %x need %x\n", base->magic_number,
                   ZVTOOLS_DEVINFO_MAGIC);
            return -998;
        }
        if (!VersionAccepted(base->tools_ver_major, base->tools_ver_middle, base->tools_ver_minor)) return -999;
        // Success returns the ioctl's non-negative result, not a record count.
        return r;
    });
}

}  // namespace

int zvtools_v2_get_base_info(zvtools_v2_base_info_u* base)
{
    int request = 0;
    // Public form; the raw request result is discarded.
    return ReadBaseInfo(base, &request);
}

int zvtools_v2_get_device_info_all(zvtools_v2_device_info_u* devs, int* count, unsigned capacity, T_ARG_INFO* args)
{
    return Firewall(-1, [&] {
        ZV_LOG(DEBUG, "[%s:] call zvtools_v2_get_device_info_all \n");
        // Null pointers return -1 before the node is opened, and *count is left untouched.
        if (devs == nullptr || count == nullptr) return -1;
        int fd = zvtools_open();
        if (fd < 0) {
            errno = 0;
            *count = 0;
            return -2;
        }
        NodeGuard guard(fd);
        Overrides ov = ReadOverrides(args);

        zvtools_v2_devinfo_req_s req;
        memset(&req, 0, sizeof(req));
        // `capacity` counts records. The byte size below is that many full v2 records plus one
        // base header, and the driver writes the records straight into devs.
        req.base.max_num = capacity;
        req.dev_info_addr = reinterpret_cast<uintptr_t>(devs);
        ioctl_arg arg;
        memset(&arg, 0, sizeof(arg));
        // Refresh comes from the argument record, or, when there is none, is set for profiler and
        // libzvml builds.
        arg.refresh = ov.refresh ? 1 : 0;
        arg.size = capacity * ZVTOOLS_V2_RECORD_SIZE + sizeof(zvtools_v2_base_info_u);
        arg.buf_addr = reinterpret_cast<uintptr_t>(&req);
        int r = zvtools_ioctl(fd, zvtools::req::kDeviceInfo, &arg);

        const auto& b = req.base;
        ZV_LOG(DEBUG, "[%s:] **********   original data of device[0] info begin   **********\n");
        ZV_LOG(DEBUG, "[%s:] device_info_size =  %zu should equal %d\n", ZVTOOLS_DEVICE_INFO_SIZE,
               static_cast<int>(ZVTOOLS_DEVICE_INFO_SIZE));
        ZV_LOG(DEBUG, "[%s:] max_num = %d\n", static_cast<int>(b.max_num));
        ZV_LOG(DEBUG, "[%s:] magic_number = 0x%x\n", b.magic_number);
        ZV_LOG(DEBUG, "[%s:] tools_ver_major = %d\n", static_cast<int>(b.tools_ver_major));
        ZV_LOG(DEBUG, "[%s:] tools_ver_middle = %d\n", static_cast<int>(b.tools_ver_middle));
        ZV_LOG(DEBUG, "[%s:] tools_ver_minor = %d\n", static_cast<int>(b.tools_ver_minor));
        ZV_LOG(DEBUG, "[%s:] card_change_count = %d\n", static_cast<int>(b.card_change_count));
        ZV_LOG(DEBUG, "[%s:] tools_feature = %d\n", static_cast<int>(b.tools_feature));
        ZV_LOG(DEBUG, "[%s:] device_info_size = %d (in driver).  %zu (in app)\n", static_cast<int>(b.device_info_size),
               ZVTOOLS_DEVICE_INFO_SIZE);
        // A size matching neither the information part nor the full record is only logged; loading
        // goes on.
        if (b.device_info_size != ZVTOOLS_DEVICE_INFO_SIZE && b.device_info_size != ZVTOOLS_V2_RECORD_SIZE)
            ZV_LOG(DEBUG, "[%s:] device_info_size not match. driver is %d != app is %zu\n",
                   static_cast<int>(b.device_info_size), ZVTOOLS_DEVICE_INFO_SIZE);
        // The ioctl's error is returned as is, and *count is left untouched.
        if (r < 0) {
            ZV_LOG(DEBUG, "[%s:] can not get device info, ret=%d\n", r);
            return r;
        }
        if (b.magic_number != ZVTOOLS_DEVINFO_MAGIC) {
            ZV_LOG(DEBUG, "[%s:] can not get matched magic code, find %x need %x\n", b.magic_number,
                   ZVTOOLS_DEVINFO_MAGIC);
            return -998;
        }
        // libzvml builds add their own rule. For example, 1.5.1 passes (middle 5 > 4), while 3.0.1
        // is refused with -999 because its middle is 0.
        if constexpr (zvtools::kIsZvml) {
            // libzvml's copy: major and minor not 0 and middle above 4.
            if (b.tools_ver_major == 0 || b.tools_ver_minor == 0 || b.tools_ver_middle <= 4) {
                ZV_LOG(DEBUG, "[%s:] can not get matched driver version, find %d.%d.%d, need %d.%d.%d\n",
                       static_cast<int>(b.tools_ver_major), static_cast<int>(b.tools_ver_middle),
                       static_cast<int>(b.tools_ver_minor), 1, 5, 1);
                return -999;
            }
        }
        // Only a too-new driver stops the load; any other nonzero result is logged, outside
        // libzvml builds, and loading continues.
        int v = zvtools_driver_version_check(b.tools_ver_major, b.tools_ver_middle, b.tools_ver_minor);
        if (v == ZVTOOLS_DRIVER_TOO_NEW) return kDriverTooNewRefused;
        if (v != 0 && !zvtools::kIsZvml)
            ZV_LOG(DEBUG, "[%s:] can not get matched driver version, find %d.%d.%d, need %d.%d.%d\n",
                   static_cast<int>(b.tools_ver_major), static_cast<int>(b.tools_ver_middle),
                   static_cast<int>(b.tools_ver_minor), kNeedMajor, kNeedMiddle, kNeedMinor);
        ZV_LOG(DEBUG, "[%s:] dev_num=%d ioctl_arg.count=%d\n", static_cast<int>(capacity), static_cast<int>(arg.count));
        // A count above capacity sets *count to 0 and returns -1, so no code reads records beyond
        // the caller's array.
        if (arg.count > capacity) {
            ZV_LOG(ERROR, "[%s:] driver reports %u device records, more than the %u requested\n", arg.count, capacity);
            *count = 0;
            return -1;
        }
        *count = static_cast<int>(arg.count);
        // A driver that fills only the information part leaves the rest of
        // each record as the caller's array held it: clear it.
        if (b.device_info_size >= ZVTOOLS_DEVICE_INFO_SIZE && b.device_info_size < ZVTOOLS_V2_RECORD_SIZE)
            for (int i = 0; i < *count; ++i)
                zvtools::ZeroAnonymous(devs[i].room + b.device_info_size, ZVTOOLS_V2_RECORD_SIZE - b.device_info_size);
        ZV_LOG(DEBUG, "[%s:] **********   original data of device[0] info end. only show device[0]  **********\n");
        // Every record is completed with the same overrides and the driver's tools_feature.
        for (int i = 0; i < *count; ++i) CompleteFromInventory(devs[i].info, ov, b.tools_feature, i);
        zvtools::log_dump_brief_pack(TRACE, "dev_info", 0, "", &req, sizeof(req));
        DumpRecords(devs, *count);
        // Returns the ioctl result; the record count goes out through *count.
        return r;
    });
}

int zvtools_v1_5_get_device_info_all(zvtools_device_info_s* devs, int* count, int capacity, bool refresh)
{
    return Firewall(-1, [&] {
        if (devs == nullptr || count == nullptr) return -1;
        int fd = zvtools_open();
        if (fd < 0) {
            errno = 0;
            *count = 0;
            return -2;
        }
        NodeGuard guard(fd);
        zvtools_v15_devinfo_req_s req;
        memset(&req, 0, sizeof(req));
        req.dev_info_addr = reinterpret_cast<uintptr_t>(devs);
        ioctl_arg arg;
        memset(&arg, 0, sizeof(arg));
        arg.refresh = refresh ? 1 : 0;
        // The room offered is sized in v2 records, although the driver writes v1.5 records into
        // it.
        arg.size = static_cast<uint32_t>(capacity) * ZVTOOLS_V2_RECORD_SIZE + sizeof(zvtools_v2_base_info_u);
        arg.buf_addr = reinterpret_cast<uintptr_t>(&req);
        int r = zvtools_ioctl(fd, zvtools::req::kDeviceInfo, &arg);
        ZV_LOG(DEBUG, "[%s:] max_num = %d", capacity);
        ZV_LOG(DEBUG, "[%s:] magic_number = 0x%x\n", req.magic_number);
        ZV_LOG(DEBUG, "[%s:] tools_ver_major = %d\n", static_cast<int>(req.tools_ver_major));
        ZV_LOG(DEBUG, "[%s:] tools_ver_middle = %d\n", static_cast<int>(req.tools_ver_middle));
        ZV_LOG(DEBUG, "[%s:] tools_ver_minor = %d\n", static_cast<int>(req.tools_ver_minor));
        if (r < 0) {
            ZV_LOG(DEBUG, "[%s:] can not get device info, ret=%d\n", r);
            return r;
        }
        if (req.magic_number != ZVTOOLS_DEVINFO_MAGIC) {
            ZV_LOG(DEBUG, "[%s:] can not get matched magic code, find %x need %x\n", req.magic_number,
                   ZVTOOLS_DEVINFO_MAGIC);
            return -998;
        }
        // This rule has no exception for 1.5.1 or 3.0.1, unlike VersionAccepted; for example,
        // 3.0.1 is refused here with -999 because its minor is 1.
        if (req.tools_ver_major <= 2 || req.tools_ver_minor <= 1) {
            ZV_LOG(DEBUG, "[%s:] can not get matched driver version, find %d.%d.%d, need %d.%d.%d\n",
                   static_cast<int>(req.tools_ver_major), static_cast<int>(req.tools_ver_middle),
                   static_cast<int>(req.tools_ver_minor), kNeedMajor, kNeedMiddle, kNeedMinor);
            return -999;
        }
        // The records sit at a 15,464-byte stride in room for `capacity` v2 records.
        const uint64_t room = static_cast<uint64_t>(capacity) * ZVTOOLS_V2_RECORD_SIZE / ZVTOOLS_V15_RECORD_SIZE;
        if (capacity < 0 || arg.count > room || arg.count > static_cast<uint32_t>(ZVTOOLS_MAX_DEVICE_NUM)) {
            ZV_LOG(ERROR, "[%s:] driver reports %u device records, more than the buffer holds\n", arg.count);
            *count = 0;
            return -1;
        }
        *count = static_cast<int>(arg.count);
        // Card type, serial, box type and box mode of each record are rewritten from its die 0
        // flash block, with no overrides and no main-board EEPROM.
        for (int i = 0; i < *count; ++i) {
            zvtools_device_info_s& rec = devs[i];
            const uint8_t* spi = rec.die_info[0].spi_buf;
            SetText(rec.card_type, FlashItem(spi, kFlashCardType));
            SetText(rec.unid, FlashSerial(spi));
            std::string box = FlashBoxType(spi);
            SetText(rec.bbox_type, box);
            SetBoxMode(rec, box.c_str());
            ZV_LOG(DEBUG, "[%s:] dev_id = %d\n", static_cast<int>(rec.dev_id));
        }
        zvtools::log_dump_brief_pack(TRACE, "dev_info", 0, "", &req, sizeof(req));
        return r;
    });
}

int zvtools_spi_reg_read(zvtools_die_index_data_u die, uint64_t addr, char* dst, unsigned len, unsigned unit)
{
    return Firewall(-1, [&] {
        // Null destination or zero length gives -14, and nothing is sent.
        if (dst == nullptr || len == 0) {
            ZV_LOG(ERROR, "[%s:] the param is error\n");
            return -14;
        }
        if (len > kSpiMaxLen) {
            ZV_LOG(ERROR, "[%s:] the len too larger = %u\n", len);
            return -14;
        }
        s_SIM_CMD_REQ header;
        memset(&header, 0, sizeof(header));
        header.unit = unit;
        // The length fits the 16-bit field because it was capped at 1008 above.
        header.data_len = static_cast<uint16_t>(len);
        header.flag = 1;
        header.cmd = zvtools::fw::kSpiRead;
        header.addr = addr;
        // The reply holds the echoed request header followed by the data, hence the header's size
        // added to the buffer.
        unsigned char reply[kSpiMaxLen + sizeof(s_SIM_CMD_REQ)] = {};
        SMI_IOCTL_TRANS_DATA_s rec;
        memset(&rec, 0, sizeof(rec));
        // Device and die are taken from the index bits, and the full index value is sent as well.
        rec.device_id = die.bits.dev_id;
        rec.die_id = die.bits.die_id;
        rec.die_index = die.value;
        rec.write_buf.buf_size = sizeof(header);
        rec.write_buf.buf = reinterpret_cast<uintptr_t>(&header);
        rec.read_buf.buf_size = len + sizeof(header);
        rec.read_buf.buf = reinterpret_cast<uintptr_t>(reply);
        int r = zvtools_smi_fetch_buf_once(&rec);
        // Either a negative transfer result or a negative error code in the record gives -14, and
        // dst is left untouched.
        if (r < 0 || rec.errcode < 0) {
            ZV_LOG(ERROR, "[%s:] zvtools_smi_fetch_buf_once failed. ret=%d, errcode=%d\n", r, rec.errcode);
            return -14;
        }
        // Exactly len bytes after the header are copied into dst.
        memcpy(dst, reply + sizeof(header), len);
        return 0;
    });
}

int zvtools_v1_get_dev_info(zvtools_v1_dev_info_s* devs, int* count, int capacity)
{
    return Firewall(-1, [&] {
        if (devs == nullptr || count == nullptr) return -1;
        // Zeroed scratch for 2048 v1 records; if Reset fails the call returns -1.
        zvtools::CZeroArray<zvtools_v1_dev_info_s> scratch;
        if (!scratch.Reset(kV1ScratchRecords)) {
            ZV_LOG(DEBUG, "[%s:] dev_info_all is null  \n");
            return -1;
        }
        int fd = zvtools_open();
        // This path returns -1, not -2, on an open failure, and *count is left untouched.
        if (fd < 0) {
            errno = 0;
            ZV_LOG(DEBUG, "[%s:] can not open zvtools.\n");
            return -1;
        }
        NodeGuard guard(fd);
        uint32_t block[2] = {0, 0};
        // The device number request writes the record count into block[0].
        int r = zvtools_ioctl(fd, zvtools::req::kDeviceNumber, block);
        // -EPERM is not treated as a failure; the code goes on with whatever block holds, which is
        // zero when nothing was written.
        if (r < 0 && r != -EPERM) {
            ZV_LOG(DEBUG, "[%s:] can not get device number, ret=%d\n", r);
            return r;
        }
        uint32_t dev_cnt = block[0];
        ZV_LOG(INFO, "[%s:] dev_cnt is %d\n", static_cast<int>(dev_cnt));
        // More devices than `capacity` or than the scratch holds gives -12, and *count is left
        // untouched.
        if (capacity < 0 || dev_cnt > static_cast<uint32_t>(capacity) ||
            dev_cnt > static_cast<uint32_t>(kV1ScratchRecords))
            return -12;
        // One request header followed by dev_cnt records, value-initialised to zero.
        const size_t bytes = sizeof(zvtools_ioctl_arg_header_t) + static_cast<size_t>(dev_cnt) * ZVTOOLS_V1_RECORD_SIZE;
        std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[bytes]());
        if (!buf) {
            ZV_LOG(DEBUG, "[%s:] buf is null  \n");
            return -12;
        }
        r = zvtools_ioctl(fd, zvtools::req::kV1DeviceInfo, buf.get());
        if (r < 0 && r != -EPERM) {
            ZV_LOG(DEBUG, "[%s:] can not get device number, ret=%d\n", r);
            return r;
        }
        // Only the records are copied into the scratch, without the header.
        memcpy(scratch.get(), buf.get() + sizeof(zvtools_ioctl_arg_header_t),
               bytes - sizeof(zvtools_ioctl_arg_header_t));

        // Deliver the records in the order of their control nodes under /dev.
        struct dirent** list = nullptr;
        // versionsort orders names with numbers naturally, so "a2_ctl" comes before "a10_ctl". A
        // negative n means scandir failed, the loop is skipped, and the result is zero records.
        int n = scandir("/dev", &list, nullptr, versionsort);
        int seen = 0;
        for (int e = 0; e < n; ++e) {
            char path[300];
            snprintf(path, sizeof(path), "/dev/%s", list[e]->d_name);
            struct stat st;
            if (stat(path, &st) != 0) {
                errno = 0;
                ZV_LOG(WARN, "[%s:] stat warn [%s]", path);
            } else if (major(st.st_rdev) == ZVTOOLS_CTRL_NODE_MAJOR) {
                // Every scratch record whose control-node name equals this entry is appended, up
                // to `capacity`. Records that match no entry are dropped.
                for (uint32_t i = 0; i < dev_cnt && seen < capacity; ++i) {
                    const node_base_info_s& ctrl = scratch[i].node_ctrl;
                    // The strnlen check rejects directory names longer than the field. With a
                    // 32-byte field, a 33-character entry that shares the record's 32 characters
                    // does not match.
                    if (strncmp(ctrl.name, list[e]->d_name, sizeof(ctrl.name)) == 0 &&
                        strnlen(list[e]->d_name, sizeof(ctrl.name) + 1) <= sizeof(ctrl.name))
                        memcpy(&devs[seen++], &scratch[i], sizeof(zvtools_v1_dev_info_s));
                }
            }
            // Each entry is freed inside the loop, and the list itself after it.
            free(list[e]);
        }
        free(list);
        errno = 0;
        *count = seen;
        ZV_LOG(INFO, "[%s:] dev_cnt_seen is %d\n", seen);

        for (int i = 0; i < seen; ++i) {
            zvtools_v1_dev_info_s& rec = devs[i];
            // A die count outside 1 to 4 aborts the whole call with -1, although *count already
            // holds `seen`.
            if (rec.die_num < 1 || rec.die_num > 4) {
                ZV_LOG(ERROR, "[%s:] die_num = %u,error,please check pcie version.\n", rec.die_num);
                zvtools::log_dump_brief_pack(TRACE, "dev_info", 0, "", devs, static_cast<int>(seen * sizeof(rec)));
                return -1;
            }
            uint8_t flash[kV1FlashBytes] = {};
            // Reads 112 bytes from address 0 through die 0 with unit 4.
            int s =
                zvtools_spi_reg_read(rec.die_info[0].die_index, 0, reinterpret_cast<char*>(flash), kV1FlashBytes, 4);
            // A failed read sets card type, serial and box mode to "N/A".
            if (s != 0) {
                ZV_LOG(ERROR, "[%s:] can not read spi. ret=%d\n", s);
                SetText(rec.card_type, "N/A");
                SetText(rec.unid, "N/A");
                SetText(rec.bbox_mode, "N/A");
            } else {
                // The file-version field picks the layout. "V2" uses the boardInfoV2 rows, but no
                // bbox_type is stored for v1 records, only the box mode.
                std::string version = FlashItem(flash, kFlashFileVersion);
                ZV_LOG(INFO, "[%s:] file_version: %s\n", version.c_str());
                if (version == "V2") {
                    SetText(rec.card_type, FlashItem(flash, kFlashCardType));
                    SetText(rec.unid, FlashSerial(flash));
                    std::string box = FlashBoxType(flash);
                    SetBoxMode(rec, box.c_str());
                } else if (version == "V1") {
                    // The older layout: CardType at 4 (8 bytes), S/N at 52 (16 bytes).
                    static const zvtools_board_info_field_s kV1Card = {"CardType", 4, 8};
                    static const zvtools_board_info_field_s kV1Sn = {"S/N", 52, 16};
                    // Card type is 8 bytes here, well under the 16-character limit of ItemText.
                    SetText(rec.card_type, ItemText<>(flash, kV1Card).text);
                    SetText(rec.unid,
                            Begins(flash + kV1Sn.offset, kV1Sn.length, 0xFF) ? "N/A" : ItemText<>(flash, kV1Sn).text);
                    SetText(rec.bbox_mode, "N/A");
                } else {
                    // Any other version text sets all three fields to "N/A".
                    ZV_LOG(INFO, "[%s:] unknown file_version: %s\n", version.c_str());
                    SetText(rec.card_type, "N/A");
                    SetText(rec.unid, "N/A");
                    SetText(rec.bbox_mode, "N/A");
                }
            }
            ZV_LOG(INFO, "[%s:] dev[%d] card_type = %.32s\n", i, rec.card_type);
            ZV_LOG(INFO, "[%s:] dev[%d] unid(S/N) = %.32s\n", i, rec.unid);
            ZV_LOG(INFO, "[%s:] dev[%d] bbox_mode = %.32s\n", i, rec.bbox_mode);
        }
        zvtools::log_dump_brief_pack(TRACE, "dev_info", 0, "", devs,
                                     static_cast<int>(seen * sizeof(zvtools_v1_dev_info_s)));
        // Success returns 0; the number of records goes out through *count.
        return 0;
    });
}

namespace {

// The fields the v2 record shares with the older generations.
template <typename Old>
void CopyCommonHead(zvtools_v2_device_info_s& out, const Old& in)
{
    // Works for both older record types through their same-named fields; die information is copied
    // separately by the callers.
    out.dev_id = in.dev_id;
    memcpy(out.unid, in.unid, sizeof(out.unid));
    memcpy(out.pcie_slot, in.pcie_slot, sizeof(out.pcie_slot));
    memcpy(out.card_type, in.card_type, sizeof(out.card_type));
    memcpy(out.bbox_mode, in.bbox_mode, sizeof(out.bbox_mode));
    out.pciid = in.pciid;
    out.pcisubid = in.pcisubid;
    out.node_kchar = in.node_kchar;
    out.node_tools = in.node_tools;
    out.node_ctrl = in.node_ctrl;
    out.node_version = in.node_version;
    out.cap = in.cap;
    memcpy(out.bar_address, in.bar_address, sizeof(out.bar_address));
    out.die_num = in.die_num;
}

void MarkLinksUnknown(zvtools_v2_die_info_s& die)
{
    // Which pair of extra link fields exists depends on ZVTOOLS_FLAVOUR at build time, and all of
    // them read as unknown.
    die.pcie_nls = kLinkUnknown;
    die.pcie_nlw = kLinkUnknown;
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI
    die.pcie_nls_die2die = kLinkUnknown;
    die.pcie_nlw_die2die = kLinkUnknown;
    die.pcie_nls_pkg2pkg = kLinkUnknown;
    die.pcie_nlw_pkg2pkg = kLinkUnknown;
#else
    die.pcie_rc_swap_nls = kLinkUnknown;
    die.pcie_rc_swap_nlw = kLinkUnknown;
#endif
}

// The die fields an older record shares with a v2 one; the v2 link fields
// the older record lacks read as unknown.
template <typename OldDie>
void CopyDieHead(zvtools_v2_die_info_s& die, const OldDie& src)
{
    // Die index, nodes and box type are copied; everything else in the v2 die keeps the zeroes
    // written by the caller's memset.
    die.die_index = src.die_index;
    die.node_zvcc = src.node_zvcc;
    die.node_render = src.node_render;
    die.node_video = src.node_video;
    memcpy(die.bbox_type, src.bbox_type, sizeof(die.bbox_type));
    MarkLinksUnknown(die);
}

// VF/PF flags, SMCU limits and the SR-IOV number of a translated record.
void SetFunctionFields(zvtools_v2_device_info_s& out)
{
    // A translated record always describes a physical function, with both SMCU limits set to zero.
    out.dev_vfpf_flag.is_physfn = 1;
    out.dev_vfpf_flag.is_virtfn = 0;
    out.smcu_access_ddr_address_limit[0] = 0;
    out.smcu_access_ddr_address_limit[1] = 0;
    out.sriov_number.dev_id = out.dev_id;
    // The count starts at 0, so it stays 0 unless zvtools_get_sriov_enable_number writes a number;
    // that call's return value is not checked.
    sriov_number_s number{out.dev_id, 0};
    zvtools_get_sriov_enable_number(&number);
    out.sriov_number.sriov_num = number.number;
}

// Caps the loop at the four die slots. For example, a die_num of 6 copies dies 0 to 3.
uint32_t DieCount(uint32_t die_num) { return die_num < 4 ? die_num : 4; }

}  // namespace

int zvtools_v15tov2_trans_devinfo(zvtools_v2_device_info_u& out, const zvtools_device_info_s& in)
{
    return Firewall(-1, [&] {
        // Everything not copied below reads as zero in the v2 record.
        memset(&out, 0, sizeof(out));
        zvtools_v2_device_info_s& r = out.info;
        CopyCommonHead(r, in);
        for (uint32_t d = 0; d < DieCount(in.die_num); ++d) {
            const zvtools_v15_die_info_s& src = in.die_info[d];
            zvtools_v2_die_info_s& die = r.die_info[d].info;
            CopyDieHead(die, src);
            // The v1.5 die already carries its firmware version, copied with the source field's
            // size.
            memcpy(die.fw_ver, src.fw_ver, sizeof(src.fw_ver));
        }
        SetFunctionFields(r);
        return 0;
    });
}

int zvtools_trans_devinfo(zvtools_v2_device_info_u& out, const zvtools_v1_dev_info_s& in)
{
    return Firewall(-1, [&] {
        memset(&out, 0, sizeof(out));
        zvtools_v2_device_info_s& r = out.info;
        CopyCommonHead(r, in);
        for (uint32_t d = 0; d < DieCount(in.die_num); ++d) {
            const zvtools_v1_die_info_s& src = in.die_info[d];
            zvtools_v2_die_info_s& die = r.die_info[d].info;
            CopyDieHead(die, src);

            SMI_IOCTL_TRANS_DATA_s rec;
            memset(&rec, 0, sizeof(rec));
            rec.device_id = src.die_index.bits.dev_id;
            rec.die_id = src.die_index.bits.die_id;
            rec.die_index = src.die_index.value;
            // v1 dies carry no firmware version, so each die's version is fetched from the device
            // into the v2 block.
            rec.flag = zvtools::fw::kToolFwVersion;
            rec.read_buf.buf_size = kV1FwVersionLen;
            rec.read_buf.buf = reinterpret_cast<uintptr_t>(die.fw_ver);
            static_assert(sizeof(die.fw_ver) == kFwVersionBlock, "version block");
            // A failed fetch zeroes the whole version block and is only logged; the translation
            // still returns 0.
            if (zvtools_pcie_fetch_buf_once(&rec) < 0) {
                memset(die.fw_ver, 0, sizeof(die.fw_ver));
                ZV_LOG(ERROR, "[%s:] Get firemware version failed.\n");
            }
        }
        SetFunctionFields(r);
        return 0;
    });
}

int zvtools_v1_5_to_v2_trans_devinfo_all(zvtools_v2_device_info_u* out, const zvtools_device_info_s* in, int n)
{
    // Stops at the first nonzero translation result; each translated record is printed. n <= 0
    // returns 0 with nothing written.
    for (int i = 0; i < n; ++i) {
        int r = zvtools_v15tov2_trans_devinfo(out[i], in[i]);
        ZV_LOG(INFO, "[%s:] zvtools_trans_devinfo nRet = %d  \n", r);
        if (r != 0) return r;
        zvtools_print_device_info(out[i]);
    }
    return 0;
}

int zvtools_trans_devinfo_all(zvtools_v2_device_info_u* out, const zvtools_v1_dev_info_s* in, int n)
{
    for (int i = 0; i < n; ++i) {
        int r = zvtools_trans_devinfo(out[i], in[i]);
        ZV_LOG(INFO, "[%s:] zvtools_trans_devinfo nRet = %d  \n", r);
        if (r != 0) return r;
        zvtools_print_device_info(out[i]);
    }
    return 0;
}

namespace {

// zvtools_v2_get_device_info; `final` is set when the failure must not send
// the caller to the v1 records: a driver that knows the base-information
// request (it answered it, or refused it with another error than "no such
// request") and then failed the records request. Its v1 records could not
// tell a kx9 card from a kx5 one.
int LoadNewerRecords(zvtools_v2_device_info_u* devs, int* count, int capacity, T_ARG_INFO* args, bool* final)
{
    *final = false;
    // *final is cleared before Firewall runs, so an exception leaves it false and the caller may
    // still try the v1 records.
    return Firewall(-1, [&] {
        if (devs == nullptr || count == nullptr) return -1;
        // A capacity outside 1 to ZVTOOLS_MAX_DEVICE_NUM is refused before any request is made.
        if (capacity <= 0 || capacity > ZVTOOLS_MAX_DEVICE_NUM) {
            ZV_LOG(ERROR, "[%s:] record capacity %d outside 1 to %d\n", capacity, ZVTOOLS_MAX_DEVICE_NUM);
            return -1;
        }
        zvtools_v2_base_info_u base;
        memset(&base, 0, sizeof(base));
        // The driver writes (or the translation places) the records straight
        // into the caller's array, at most `capacity` of them; the records
        // whose control node is missing are then squeezed out in place.
        int r;
        int request = 0;
        const int baseResult = ReadBaseInfo(&base, &request);
        // For example, request -EINVAL means the driver knows the request, and -ENOTTY means it
        // does not. A -999 result means it answered with a good magic but a refused version.
        const bool knowsBaseInfo = baseResult == -999 || (request < 0 && request != -ENOTTY);
        // Only an ioctl refusal reaches here, with the request's negative errno returned. An open
        // failure leaves request at 0 and goes on to the v1.5 attempt.
        if (baseResult < 0 && request < 0 && knowsBaseInfo) {
            ZV_LOG(ERROR, "[%s:] base information refused, ret=%d\n", request);
            *final = true;
            return request;
        }
        // A magic mismatch, a refused version, an open failure or an unknown request all try the
        // v1.5 records instead.
        if (baseResult < 0) {
            // The older records in zero pages: only what the driver writes is touched.
            zvtools::CZeroArray<uint8_t> old;
            // Room for ZVTOOLS_MAX_DEVICE_NUM v2 records, which covers the `capacity` v2 records
            // of room offered to the v1.5 request.
            if (!old.Reset(static_cast<size_t>(ZVTOOLS_MAX_DEVICE_NUM) * ZVTOOLS_V2_RECORD_SIZE)) return -1;
            auto* v15 = reinterpret_cast<zvtools_device_info_s*>(old.get());
            // The v1.5 request always asks the driver for a refresh.
            r = zvtools_v1_5_get_device_info_all(v15, count, capacity, true);
            if (r < 0) {
                ZV_LOG(DEBUG, "[%s:] not support v15 device info, ret=%d\n", r);
                *final = knowsBaseInfo && r != -998 && r != -999;
                return r;
            }
            if (*count > capacity) return -1;
            int t = zvtools_v1_5_to_v2_trans_devinfo_all(devs, v15, *count);
            if (t < 0) return t;
        } else {
            // The base information was accepted, so v2 records go straight into the caller's array
            // with the caller's overrides.
            r = zvtools_v2_get_device_info_all(devs, count, static_cast<unsigned>(capacity), args);
            if (r < 0) {
                ZV_LOG(ERROR, "[%s:] not support v2 device info, ret=%d\n", r);
                *final = r != -998;
                return r;
            }
        }
        // libzvml builds keep records in /dev directory order; other builds keep the driver's
        // order.
        if constexpr (zvtools::kIsZvml) {
            const int kept = KeepRecordsOfControlNodes(devs, *count);
            if (kept < 0) return -1;
            *count = kept;
        } else {
            *count = KeepRecordsWithNode(devs, *count, devs);
        }
        // Returns the number of records kept, which also goes out through *count.
        return *count;
    });
}

}  // namespace

int zvtools_v2_get_device_info(zvtools_v2_device_info_u* devs, int* count, int capacity, T_ARG_INFO* args)
{
    bool final = false;
    // Public form; whether a failure is final is discarded.
    return LoadNewerRecords(devs, count, capacity, args, &final);
}

int zvtools_get_device_info(zvtools_v2_device_info_u* devs, int* count, int capacity, T_ARG_INFO* args)
{
    return Firewall(-1, [&] {
        if (devs == nullptr || count == nullptr) return -1;
        bool final = false;
        int r = LoadNewerRecords(devs, count, capacity, args, &final);
        // Checked before anything else, so a too-new driver never leads to the v1 attempt.
        if (r == kDriverTooNewRefused) {
            // A driver newer than this library: no tree, and no older record
            // generation tried in its place.
            *count = 0;
            return r;
        }
        // Success with at least one record prints each record and returns the kept count.
        if (r >= 0 && *count != 0) {
            for (int i = 0; i < *count; ++i) zvtools_print_device_info(devs[i]);
            return r;
        }
        // Final failures set *count to 0 and return the newer path's error.
        if (final) {
            *count = 0;
            return r;
        }
        // Any other outcome, including success with no records, tries the v1 records through a
        // 2048-record scratch.
        ZV_LOG(INFO, "[%s:] no support v2  ret = %d,check v1 devinfo \n", r);
        zvtools::CZeroArray<zvtools_v1_dev_info_s> v1;
        if (!v1.Reset(kV1ScratchRecords)) {
            ZV_LOG(DEBUG, "[%s:] can not malloc dev_info_all buffer.\n");
            return -1;
        }
        *count = 0;
        r = zvtools_v1_get_dev_info(v1.get(), count, kV1ScratchRecords);
        if (r >= 0 && *count != 0) {
            // More v1 records than the caller's array holds gives -12 with *count reset to 0.
            if (*count > capacity) {
                ZV_LOG(ERROR, "[%s:] %d version-1 records do not fit the room for %d\n", *count, capacity);
                *count = 0;
                return -12;
            }
            // On success the result becomes the translation's 0, not the record count; when no v1
            // records are found, the v1 result is returned with *count 0.
            r = zvtools_trans_devinfo_all(devs, v1.get(), *count);
        }
        return r;
    });
}
