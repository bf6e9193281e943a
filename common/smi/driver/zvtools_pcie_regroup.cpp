// Physical-card regrouping of the loaded v2 records: extended-die records
// (one per card, up to 16 dies) and the physical-card tree of kx9 cards
// (cards, packages, physical and virtual functions).
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "zvtools_device_info.h"
#include "zvtools_inventory.h"
#include "zvtools_log.h"

using zvtools::DEBUG;
using zvtools::ERROR;

namespace {

// Runs fn and returns its result; any exception it throws, such as std::bad_alloc from the maps,
// vectors and strings built inside, is logged and replaced by `fail`, so no exception leaves the
// public functions.
template <typename Fn>
int Firewall(int fail, Fn fn)
{
    try {
        return fn();
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        return fail;
    }
}

// Text of a fixed char array up to its first NUL, or all N characters when there is none: a
// char[8] holding "ABC" gives "ABC", while eight letters with no NUL give all eight.
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Die slots in one input record; ExtendRecords refuses a record that reports more as a whole.
constexpr uint32_t kMaxRecordDies = 4;

// Serial number and box codes of a placed die from its fixed-layout inventory.
void ReadDieInventory(zvtools_v2_die_info_s& die)
{
    // The same erased-word test that ParseFlash applies, done here before any allocation.
    if (die.spi_buf[0] == 0xFF && die.spi_buf[1] == 0xFF && die.spi_buf[2] == 0xFF && die.spi_buf[3] == 0xFF) {
        ZV_LOG(ERROR, "[%s:] flash inventory is unburned!");
        return;
    }
    std::unique_ptr<zvtools_flash_inventory_s> items(new (std::nothrow) zvtools_flash_inventory_s());
    if (!items) {
        ZV_LOG(ERROR, "[%s:] flash data buffer malloc failed\n");
        return;
    }
    // spi_buf is parsed with the fixed flash layout; a rejected block, for example one shorter
    // than 108 bytes, leaves the die's serial and box codes as they were.
    if (zvtools_inventory_mem_parse_all(die.spi_buf, items.get(), 0, sizeof(die.spi_buf)) != 0) return;
    const auto& sn = items->entry[kFlashSN];
    zvtools_set_text_field(die.product_sn, sizeof(die.product_sn), sn.value, sn.length);
    for (int k = 0; k < 4; ++k)
        memcpy(die.bbox_code[k], items->entry[kFlashDie0Bbox + k].value, sizeof(die.bbox_code[k]));
}

bool IsZero(const void* p, size_t n)
{
    // All bytes equal to the first, and the first is zero.
    const auto* b = static_cast<const uint8_t*>(p);
    // Example: {0,0,1} compares [0,0] with [0,1], which differ, so the bytes are not all zero.
    return n == 0 || (b[0] == 0 && memcmp(b, b + 1, n - 1) == 0);
}

// Copies `n` bytes into zero-filled memory page by page of the destination,
// leaving out the pages whose source bytes are all zero: those pages are then
// never touched.
void CopyIntoZeroed(void* out, const void* in, size_t n)
{
    constexpr uintptr_t kPage = 4096;
    auto* dst = static_cast<uint8_t*>(out);
    const auto* src = static_cast<const uint8_t*>(in);
    size_t done = 0;
    while (done < n) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(dst + done);
        // Chunks end on destination page boundaries: with dst at page offset 3840 and n = 1000,
        // the first chunk is 4096-3840 = 256 bytes and the second the remaining 744. The
        // destination must already be zero, or skipped pages keep their old bytes.
        const size_t chunk = std::min<size_t>(n - done, kPage - (at & (kPage - 1)));
        if (!IsZero(src + done, chunk)) memcpy(dst + done, src + done, chunk);
        done += chunk;
    }
}

// The primary function: PF number 0 and not an active virtual function.
bool IsPf0(const zvtools_v2_device_info_s& r) { return r.sys_cfg.pfn == 0 && r.sys_cfg.vf_active == 0; }

}  // namespace

namespace {

// The extended records of every card, or (without `fill_kx9`) of the kx5
// cards only: a kx9 card's record then holds only its board type (or, with
// `kx9_cards`, nothing: the card is marked there), while the card count, the
// die total, the input records and the log are the same.
int ExtendRecords(zvtools_v2_device_info_u* devs, zvtools_v2_device_info_die_num_ext* ext, int* count, int* total_dies,
                  bool fill_kx9, std::vector<uint8_t>* kx9_cards = nullptr)
{
    return Firewall(-1, [&] {
        // Refused before anything is written; otherwise ext must hold at least *count entries, all
        // zeroed next, and the die-slot copy below relies on that zeroing.
        if (devs == nullptr || ext == nullptr || count == nullptr || total_dies == nullptr || *count < 0) return -1;
        const int n = *count;
        zvtools::ZeroAnonymous(ext, sizeof(*ext) * static_cast<size_t>(n));

        std::map<std::string, int> card_of_key;
        std::vector<std::vector<int>> groups;
        int last = -1;
        // Groups records into cards. A record with board type 1 always opens a card of its own,
        // keyed by its dev_id as text; other records are keyed by their unid text, the first
        // sighting opening a card and later ones joining it. Example: unid X, unid X, board type
        // 1, unid Y gives cards {0,1}, {2}, {3}, and *count becomes 3.
        for (int i = 0; i < n; ++i) {
            zvtools_v2_device_info_s& r = devs[i].info;
            if (r.board_type == 1) {
                card_of_key[std::to_string(r.dev_id)] = last + 1;
                groups.resize(last + 2);
                groups[last + 1].push_back(i);
                // This marks the input record itself, in either mode.
                r.die_info[0].info.board_type = 1;
                ++last;
                continue;
            }
            std::string key = FieldText(r.unid);
            auto it = card_of_key.find(key);
            if (it == card_of_key.end()) {
                card_of_key[key] = last + 1;
                groups.resize(last + 2);
                groups[last + 1].push_back(i);
                ++last;
            } else {
                groups[it->second].push_back(i);
            }
        }
        if (groups.empty()) {
            ZV_LOG(ERROR, "[%s:] Parse device information failed\n");
            return -1;
        }
        ZV_LOG(DEBUG, "[%s:] get device number: %zu\n", groups.size());
        *count = static_cast<int>(groups.size());
        if (kx9_cards != nullptr) kx9_cards->assign(groups.size(), 0);

        for (size_t c = 0; c < groups.size(); ++c) {
            const std::vector<int>& group = groups[c];
            zvtools_v2_device_info_die_num_ext& e = ext[c];
            // The card's header comes from the first record whose first die has die_id_in_card 0,
            // or from the group's first record when none has.
            int head = group[0];
            for (int idx : group) {
                if (devs[idx].info.die_info[0].info.die_id_in_card == 0) {
                    head = idx;
                    break;
                }
            }
            const zvtools_v2_device_info_s& h = devs[head].info;
            // A card's group holds records of one kind: a kx9 record opens a
            // group of its own.
            const bool fill = fill_kx9 || devs[group[0]].info.board_type != 1;
            if (fill) {
                // The ext record's fields before die_info are laid out as in
                // zvtools_v2_device_info_s, so the header bytes copy across in one block.
                memcpy(static_cast<void*>(&e), &h, offsetof(zvtools_v2_device_info_s, die_info));
                // The header record's four die slots; slots the record leaves
                // empty are zero already and are not written.
                for (uint32_t d = 0; d < kMaxRecordDies; ++d)
                    if (d < h.die_num || !IsZero(&h.die_info[d], sizeof(h.die_info[d])))
                        memcpy(&e.die_info[d], &h.die_info[d], sizeof(h.die_info[d]));
            }

            // Counts the dies accepted from all of the card's records in both modes, so the card
            // count and die total do not depend on fill_kx9.
            uint32_t placed = 0;
            for (int idx : group) {
                const zvtools_v2_device_info_s& r = devs[idx].info;
                // A record reporting more than four dies loses all of them, not just the excess.
                if (r.die_num > kMaxRecordDies) {
                    ZV_LOG(ERROR, "[%s:] device %u reports %u dies, a record holds at most %u; its dies are refused\n",
                           r.dev_id, r.die_num, kMaxRecordDies);
                    continue;
                }
                for (uint32_t d = 0; d < r.die_num; ++d) {
                    const zvtools_v2_die_info_s& src = r.die_info[d].info;
                    // A die goes to the slot named by its die_id_in_card, or to its index in the
                    // record when that is 0: ids 0 and 0 land in slots 0 and 1, ids 2 and 3 of a
                    // second record in slots 2 and 3. A later die with the same position
                    // overwrites the slot, and placed counts both.
                    uint32_t p = src.die_id_in_card != 0 ? src.die_id_in_card : d;
                    ZV_LOG(DEBUG, "[%s:] real_die_pos = %d, subDieIndex = %d, die_id_in_card = %d .\n",
                           static_cast<int>(p), static_cast<int>(d), static_cast<int>(src.die_id_in_card));
                    if (p >= static_cast<uint32_t>(ZVTOOLS_EXT_MAX_DIES)) {
                        ZV_LOG(ERROR, "[%s:] die position %u is outside the card's %d die slots; die refused\n", p,
                               ZVTOOLS_EXT_MAX_DIES);
                        continue;
                    }
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI
                    // The copied die's words, read from its source.
                    ZV_LOG(DEBUG, "[%s:] pcie_nls_die2die=%x pcie_nlw_die2die=%x\n", src.pcie_nls_die2die,
                           src.pcie_nlw_die2die);
                    ZV_LOG(DEBUG, "[%s:] pcie_nls_pkg2pkg=%x pcie_nlw_pkg2pkg=%x\n", src.pcie_nls_pkg2pkg,
                           src.pcie_nlw_pkg2pkg);
                    ZV_LOG(DEBUG, "[%s:] odsp_as_vdsp=0x%x \n", src.odsp_as_vdsp);
#endif
                    ++placed;
                    if (!fill) continue;
                    zvtools_v2_die_info_s& slot = e.die_info[p].info;
                    // The whole die is copied first; the fields set after it override the copied
                    // values.
                    memcpy(&e.die_info[p], &r.die_info[d], sizeof(zvtools_v2_die_info_u));
                    slot.card_index = static_cast<uint32_t>(c);
                    slot.board_type = r.board_type;
                    zvtools_set_text_field(slot.pcie_slot, sizeof(slot.pcie_slot), r.pcie_slot, sizeof(r.pcie_slot));
                    // Reads serial and box codes from the die's own flash bytes; inventory_done is
                    // set whether or not that block could be parsed.
                    ReadDieInventory(slot);
                    slot.inventory_done = 1;
                }
            }
            const zvtools_v2_device_info_s& first = devs[group[0]].info;
            *total_dies += static_cast<int>(placed);
            // An unfilled card's entry holds only a marker: either its flag in kx9_cards or its
            // board type.
            if (!fill) {
                if (kx9_cards != nullptr) {
                    (*kx9_cards)[c] = 1;
                } else {
                    e.board_type = first.board_type;
                }
                continue;
            }
            // 1 when the card was assembled from more than one record.
            e.multi_record = group.size() == 1 ? 0 : 1;
            e.card_index = static_cast<uint32_t>(c);
            // dev_id is renumbered to the card index.
            e.dev_id = static_cast<uint32_t>(c);
            // The die count is the total placed across all of the card's records, not the header
            // record's die_num.
            e.die_num = placed;
            // Copies the bytes from dev_vfpf_flag through board_type in one block from the group's
            // first record, which may differ from the header record chosen above; both structures
            // must keep these fields contiguous and in the same order.
            const size_t tail_begin = offsetof(zvtools_v2_device_info_s, dev_vfpf_flag);
            const size_t tail_end = offsetof(zvtools_v2_device_info_s, board_type) + sizeof(first.board_type);
            memcpy(&e.dev_vfpf_flag, reinterpret_cast<const uint8_t*>(&first) + tail_begin, tail_end - tail_begin);
        }
        return 0;
    });
}

}  // namespace

int zvtools_trans_4dies_to_moredies_devinfo(zvtools_v2_device_info_u* devs, zvtools_v2_device_info_die_num_ext* ext,
                                            int* count, int* total_dies)
{
    return ExtendRecords(devs, ext, count, total_dies, true);
}

int zvtools_extend_kx5_cards(zvtools_v2_device_info_u* devs, zvtools_v2_device_info_die_num_ext* ext, int* count,
                             int* total_dies, std::vector<uint8_t>* kx9_cards)
{
    return ExtendRecords(devs, ext, count, total_dies, false, kx9_cards);
}

int zvtools_trans_devinfo_to_physical_cascade(const zvtools_v2_device_info_u* devs,
                                              zvtools_v2_device_in_host_info* host, int count)
{
    return Firewall(-1, [&] {
        // A negative count is refused; a count of 0 falls through to the empty-groups case below.
        if (devs == nullptr || host == nullptr || count < 0) return -1;
        std::map<std::string, int> group_of_sn;
        std::vector<std::vector<int>> groups;
        std::vector<bool> primary_seen;
        int last = -1;
        long long last_card_id = -1;
        bool skipped = false;
        int kx9_records = 0;

        for (int i = 0; i < count; ++i) {
            const zvtools_v2_device_info_s& r = devs[i].info;
            // Board type 0 records are not filed in the tree; noting that one was skipped lets an
            // all-kx5 host return success below.
            if (r.board_type == 0) {
                skipped = true;
                continue;
            }
            ++kx9_records;
            // Records are grouped into physical cards by their unid text.
            const std::string sn = FieldText(r.unid);
            const bool pf0 = IsPf0(r);
            auto it = group_of_sn.find(sn);
            // A first sighting opens a card; if the record is the primary function, the card is
            // marked as having seen it and its card id is remembered.
            if (it == group_of_sn.end()) {
                group_of_sn[sn] = last + 1;
                groups.emplace_back(1, i);
                primary_seen.push_back(false);
                ++last;
                if (pf0) {
                    primary_seen[last] = true;
                    last_card_id = r.pci_bus.card_id;
                }
                continue;
            }
            // A second primary function on package 0 under a serial whose card already has one
            // means another physical card with that serial: a new card is opened, and later
            // records with this serial go to that newest card. Example: PF0, VF, PF0, VF under one
            // serial gives two cards of two records each.
            if (pf0 && r.sys_cfg.pkg_id == 0) {
                int g = it->second;
                if (primary_seen[g]) {
                    std::cout << "[Warning] The SN '" << sn << "' of the phsical card which has DevId '" << r.dev_id
                              << "' is repeated,please check if inventory information is correct.\n";
                    std::cout.flush();
                    // last_card_id is the card id of the most recently opened card with a primary
                    // function, whichever serial it had.
                    if (static_cast<long long>(r.pci_bus.card_id) == last_card_id)
                        ZV_LOG(ERROR,
                               "[%s:] [Warning] Can not distinguish the physical cards to which logical devices belong "
                               "by SN or card id\n");
                    group_of_sn[sn] = last + 1;
                    // The empty card gets its first record from the push below, through the
                    // updated serial map.
                    groups.emplace_back();
                    // The new card has seen its primary function: a third card
                    // with the same number opens a card of its own.
                    primary_seen.push_back(true);
                    ++last;
                    last_card_id = r.pci_bus.card_id;
                } else {
                    primary_seen[g] = true;
                }
            }
            groups[group_of_sn[sn]].push_back(i);
        }

        // card_num is set before the empty check, so an all-kx5 host returns 0 with card_num 0 and
        // aic_info as it was.
        host->card_num = static_cast<uint32_t>(groups.size());
        if (groups.empty()) {
            if (skipped) {
                ZV_LOG(DEBUG, "[%s:] KX5 do not need to parse device information\n");
                return 0;
            }
            ZV_LOG(ERROR, "[%s:] Parse device information failed\n");
            return -1;
        }
        // The card entries start from zero pages (also when the host held a
        // tree before), so that the zero parts of a record need not be written.
        host->aic_info.clear();
        host->aic_info.resize(groups.size());
        ZV_LOG(DEBUG, "[%s:] aic_info,size is: %zu, sizeof aic_info is : %zu\n", host->aic_info.size(),
               sizeof(zvtools_v2_aic_info));

        for (size_t c = 0; c < groups.size(); ++c) {
            const std::vector<int>& group = groups[c];
            zvtools_v2_aic_info& card = host->aic_info[c];
            if (group.empty()) {
                ZV_LOG(DEBUG, "[%s:] Device info error\n");
                continue;
            }
            ZV_LOG(DEBUG, "[%s:] Device fn number is %zu\n", group.size());
            // Functions filed per package; a package counts toward package_num when it received at
            // least one.
            uint32_t pkg_count[ZVTOOLS_TREE_PKGS] = {0, 0, 0, 0};
            for (int idx : group) {
                const zvtools_v2_device_info_s& r = devs[idx].info;
                const uint32_t pkg = r.sys_cfg.pkg_id, pf = r.sys_cfg.pfn, vf = r.sys_cfg.vfn;
                const bool is_vf = r.sys_cfg.vf_active != 0;
                // Out-of-range indices leave the record unfiled, which makes fn_num fall short and
                // the call return -1 after the tree is built.
                if (pkg >= static_cast<uint32_t>(ZVTOOLS_TREE_PKGS) || pf >= static_cast<uint32_t>(ZVTOOLS_TREE_PFS) ||
                    (is_vf && vf >= static_cast<uint32_t>(ZVTOOLS_TREE_VFS))) {
                    ZV_LOG(ERROR, "[%s:] device %u: package %u, PF %u, VF %u outside the card's slots; not filed\n",
                           r.dev_id, pkg, pf, vf);
                    continue;
                }
                zvtools_v2_pkg_info& package = card.packages[pkg];
                zvtools_v2_pf_info& pf_entry = package.pfs[pf];
                zvtools_v2_devfn_info& slot = is_vf ? pf_entry.vfs[vf] : pf_entry.pf;
                // Copies the record's leading sizeof(slot.info) bytes and relies on the zeroed
                // entries from the resize above.
                CopyIntoZeroed(&slot.info, &r, sizeof(slot.info));
                // The first die's slot text is taken from the record's own pcie_slot field.
                zvtools_set_text_field(slot.info.die_info[0].info.pcie_slot,
                                       sizeof(slot.info.die_info[0].info.pcie_slot), r.pcie_slot, sizeof(r.pcie_slot));
                slot.valid = 1;
                slot.card_index = static_cast<uint32_t>(c);
                // Two records filed to the same slot overwrite it, while both are counted.
                if (!is_vf) {
                    pf_entry.card_index = static_cast<uint32_t>(c);
                    ++package.pf_num;
                    ++card.pf_num;
                    ++host->pf_num;
                } else {
                    ++pf_entry.vf_num;
                    pf_entry.has_vf = 1;
                    ++package.vf_num;
                    ++card.vf_num;
                    ++host->vf_num;
                }
                // Bit pkg * ZVTOOLS_TREE_PFS + pf marks a filled PF entry and is set for the PF
                // and for any of its VFs alike.
                card.filled_entries |= 1u << (pkg * ZVTOOLS_TREE_PFS + pf);
                ++package.fn_num;
                ++card.fn_num;
                // The host's pf_num, vf_num and fn_num are added to and never reset here, so they
                // must start at zero for the final check to hold.
                ++host->fn_num;
                package.pkg_id = pkg;
                package.card_index = static_cast<uint32_t>(c);
                ++pkg_count[pkg];
            }
            int packages = 0;
            for (uint32_t n : pkg_count)
                if (n != 0) ++packages;
            ZV_LOG(DEBUG, "[%s:] Get package number is : %d\n", packages);
            card.package_num = static_cast<uint32_t>(packages);
            card.card_index = static_cast<uint32_t>(c);
        }
        // The kx5 records were never meant to be filed: only the kx9 records
        // must all have found their slot.
        if (host->fn_num != kx9_records) {
            ZV_LOG(DEBUG, "[%s:] Device informatopn parse failed,dev_fn_num is %d, all dev number is: %d\n",
                   host->fn_num, kx9_records);
            return -1;
        }
        return 0;
    });
}
