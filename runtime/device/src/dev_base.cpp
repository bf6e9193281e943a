// Opening a device: the runtime node's records read into the device base.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt_device.h"
#include "rt_driver.h"
#include "rt_log.h"

namespace {

// Each log line carries the calling function, file and line, so a message names the helper that
// failed rather than the export that called it.
#define LOG(level, ...) rt_log(RT_LOG_MODULE, (level), __func__, __FILE__, __LINE__, __VA_ARGS__)

// Formats a packed version word as three decimal bytes taken from bits 23-16, 15-8 and 7-0, e.g.
// 0x090203 gives "9.2.3"; bits above 23 are dropped by the casts.
void VersionText(uint32_t v, char* out, size_t n)
{
    std::snprintf(out, n, "%hhu.%hhu.%hhu", static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                  static_cast<unsigned char>(v));
}

// The driver must be 9.x with x at least 2. A refusal prints and logs the
// lines and fails the open (the process goes on).
bool check_version(uint32_t driver)
{
    char dev[16], cur[16];
    VersionText(driver, dev, sizeof dev);
    // The runtime's own version is packed the same way as the driver's word so both lines print
    // alike.
    VersionText(RT_AI_VERSION_MAJOR << 16 | RT_AI_VERSION_MINOR << 8 | RT_AI_VERSION_PATCH, cur, sizeof cur);
    LOG(RT_LOG_INFO, "ai version: device=%s, current=%s", dev, cur);
    // Only the major and minor bytes are compared; the patch byte never decides, and a differing
    // major fails here whatever the minor is.
    if ((driver >> 16 & 0xFF) != RT_AI_VERSION_MAJOR) {
        LOG(RT_LOG_ERROR, "tarnwick driver version is insufficient for tarnwick runtime version, driver:%s, runtime:%s",
            dev, cur);
        std::printf(
            "ERROR: tarnwick driver version is insufficient for tarnwick runtime version, driver:%s, runtime:%s\n", dev,
            cur);
        std::fflush(stdout);
        return false;
    }
    // The minor test is "at least", so a driver minor above the runtime's passes.
    if ((driver >> 8 & 0xFF) < RT_AI_VERSION_MINOR) {
        LOG(RT_LOG_ERROR, "tarnwick driver version is insufficient for tarnwick runtime version.");
        LOG(RT_LOG_ERROR, "driver's minor version must greater than runtime's, driver:%s, runtime:%s", dev, cur);
        std::printf("ERROR tarnwick driver version is insufficient for tarnwick runtime version.\n");
        std::printf("ERROR: driver's minor version must greater than runtime's, driver:%s, runtime:%s\n", dev, cur);
        std::fflush(stdout);
        return false;
    }
    return true;
}

// ZVCC_RT_HARVEST_FLAG on a kx5 die: "0x" and at least two hex digits.
void harvest_override(soc_info* soc)
{
    // An unset variable leaves the driver's description untouched.
    const char* flag = std::getenv("ZVCC_RT_HARVEST_FLAG");
    if (flag == nullptr) {
        return;
    }
    // A value failing the format is logged and ignored, and the die keeps the type the driver
    // reported.
    if (std::strncmp(flag, "0x", 2) != 0 || std::strlen(flag) <= 3) {
        LOG(RT_LOG_ERROR,
            "harvest flag environment variable format error, example: export ZVCC_RT_HARVEST_FLAG=0x000C00C0\n");
        return;
    }
    unsigned value = 0;
    // Reading stops at the first character that is not a hexadecimal digit, so "0x00C0zz" gives
    // 0xC0.
    std::sscanf(flag + 2, "%x", &value);
    soc->harvest_core_flag = value;
    // An accepted flag turns the die into type 1 and keeps half its cores enabled: core_num 8
    // gives enabled_core_num 4, and an odd 9 also gives 4.
    soc->dev_type = 1;
    soc->enabled_core_num = static_cast<uint8_t>(soc->core_num / 2);
}

// One table: count zeroed rows of T; false (logged) when memory runs out.
template <typename T>
bool Table(T** slot, size_t count)
{
    *slot = static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
    // A zero count still asked for one row, so a success never leaves a NULL slot.
    if (*slot == nullptr) {
        LOG(RT_LOG_ERROR, "calloc : Failed to allocate %zu bytes", sizeof(T));
        return false;
    }
    return true;
}

// Reads rows 0..count-1 with the index in the first word.
template <typename T>
bool ReadRows(int fd, unsigned long request, const char* name, T* table, size_t count)
{
    // Each row is zeroed and carries only its index in the first word, which tells the driver
    // which entry to return; the driver fills the rest.
    for (size_t i = 0; i < count; ++i) {
        T row;
        std::memset(&row, 0, sizeof row);
        const uint32_t index = static_cast<uint32_t>(i);
        std::memcpy(&row, &index, sizeof index);
        // A failure stops at that row, leaving earlier rows filled and later ones zeroed; the open
        // then discards the whole base.
        if (rt_driver::Request(fd, request, &row) < 0) {
            LOG(RT_LOG_ERROR, "ioctl %s: %s", name, std::strerror(errno));
            return false;
        }
        table[i] = row;
    }
    return true;
}

bool ReadTables(dev_base* b)
{
    // Every table size comes from the SoC record already stored in b, so ReadDevice must copy it
    // in before this runs.
    const soc_info& s = b->soc;
    // All tables are allocated before any is read, and the odsp table is sized by core_num, one
    // row per core, as its read and print below expect.
    if (!Table(&b->dlc, s.core_num) || !Table(&b->odma, s.odma_num) || !Table(&b->zones, s.zone_num) ||
        !Table(&b->ssram, s.ssram_num) || !Table(&b->bars, s.bar_num) || !Table(&b->vdsp, s.vdsp_num) ||
        !Table(&b->odsp, s.core_num)) {
        return false;
    }
    // Zones, DLC cores and SSRAM banks are read first because the SSRAM geometry below needs the
    // bank rows.
    if (!ReadRows(b->fd, CMD_RD_ZONE, "CMD_RD_ZONE", b->zones, s.zone_num) ||
        !ReadRows(b->fd, CMD_RD_DLC, "CMD_RD_DLC", b->dlc, s.core_num) ||
        !ReadRows(b->fd, CMD_RD_SSRAM, "CMD_RD_SSRAM", b->ssram, s.ssram_num)) {
        return false;
    }
    // With no banks these fields keep the zero left by the calloc of the base.
    if (s.ssram_num >= 1) {
        b->ssram_base = static_cast<uint32_t>(b->ssram[0].base);
        b->ssram_bank_size = static_cast<uint32_t>(b->ssram[0].size);
        // A single bank gives a stride equal to its size; from two banks on, the stride is the
        // distance between the first two bases, e.g. bases 0x100000 and 0x140000 give 0x40000
        // whatever the size.
        b->ssram_stride = static_cast<uint32_t>(b->ssram[0].size);
        if (s.ssram_num >= 2) {
            b->ssram_stride = static_cast<uint32_t>(b->ssram[1].base - b->ssram[0].base);
        }
        // The fifth bank's base is kept only when there are at least five banks; otherwise it
        // stays 0.
        if (s.ssram_num >= 5) {
            b->ssram_bank4_base = static_cast<uint32_t>(b->ssram[4].base);
        }
    }
    // The DLC alignment is fixed here, not read from the driver; the remaining reads then run in
    // order and stop at the first failure.
    b->dlc_align = 512;
    return ReadRows(b->fd, CMD_RD_ODAM, "CMD_RD_ODAM", b->odma, s.odma_num) &&
           ReadRows(b->fd, ZVCC_RD_VDSP, "ZVCC_RD_VDSP", b->vdsp, s.vdsp_num) &&
           ReadRows(b->fd, ZVCC_RD_ODSP, "ZVCC_RD_ODSP", b->odsp, s.core_num) &&
           ReadRows(b->fd, CMD_RD_BAR, "CMD_RD_BAR", b->bars, s.bar_num);
}

// Everything after the record exists: false fails the open.
bool ReadDevice(dev_base* b)
{
    // The version is read first, so an unsupported driver is refused before any other request is
    // made.
    if (rt_driver::Request(b->fd, ZVCC_RD_VERSION, &b->version) < 0) {
        LOG(RT_LOG_ERROR, "ioctl ZVCC_RD_VERSION: %s", std::strerror(errno));
        return false;
    }
    if (!check_version(b->version)) {
        return false;
    }
    soc_info soc;
    // Zeroed so that fields the driver leaves unset read as 0.
    std::memset(&soc, 0, sizeof soc);
    if (rt_driver::Request(b->fd, ZVCC_RD_SOC, &soc) < 0) {
        LOG(RT_LOG_ERROR, "ioctl ZVCC_RD_SOC: %s", std::strerror(errno));
        return false;
    }
    static const char* const kTypes[] = {"device type: KX5", "device type: KX5 Harvest", "device type: KX9"};
    // Types above 2 are refused before kTypes is indexed, keeping the lookup within its three
    // entries.
    if (soc.dev_type > 2) {
        LOG(RT_LOG_ERROR, "unsupported device\n");
        std::printf("ERROR: unsupported device\n");
        std::fflush(stdout);
        return false;
    }
    LOG(RT_LOG_INFO, "%s", kTypes[soc.dev_type]);
    // The environment override applies only to a die the driver reports as type 0.
    if (soc.dev_type == 0) {
        harvest_override(&soc);
    }
    // Copied after the override, so b->dev_type and b->soc both show type 1 when a harvest flag
    // was accepted.
    b->dev_type = soc.dev_type;
    b->soc = soc;
    if (!ReadTables(b)) {
        return false;
    }
    // A failed mapping leaves NULL (the device stays usable).
    void* video = mmap(nullptr, static_cast<uint32_t>(b->soc.video_size), PROT_READ | PROT_WRITE, MAP_SHARED, b->fd,
                       static_cast<off_t>(b->soc.video_phys_addr));
    // The mapping length is the low 32 bits of video_size at offset video_phys_addr; dev_base_free
    // unmaps with the same length.
    if (video == MAP_FAILED) {
        LOG(RT_LOG_ERROR, "map failed 0x%llx", 0xffffffffull);
        video = nullptr;
    }
    b->video = video;
    return true;
}

}  // namespace

dev_base* device_from_driver(uint32_t id)
{
    char path[4097];
    // The node is "/dev/zvcc" followed by the decimal id, e.g. id 3 opens "/dev/zvcc3".
    std::snprintf(path, sizeof path, "%s%s%u", "/dev/", "zvcc", id);
    LOG(RT_LOG_INFO, "open device file: %s", path);
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        LOG(RT_LOG_ERROR, "[file:%s] open error : %s", path, std::strerror(errno));
        return nullptr;
    }
    // calloc leaves every table pointer and the mapping NULL, so dev_base_free can release a
    // partly built base at any failure below.
    auto* b = static_cast<dev_base*>(std::calloc(1, sizeof(dev_base)));
    if (b == nullptr) {
        LOG(RT_LOG_ERROR, "[device:%d] calloc : Failed to allocate %zu bytes", static_cast<int>(id), sizeof(dev_base));
        close(fd);
        return nullptr;
    }
    b->dev_id = id;
    // The descriptor is stored before any later failure can happen, so dev_base_free closes it on
    // those paths.
    b->fd = fd;
    LOG(RT_LOG_INFO, "device id:%u", id);
    LOG(RT_LOG_INFO, "device inner id:%u", id);
    char name[256];
    // The name is the node name without "/dev/", e.g. "zvcc3".
    std::snprintf(name, sizeof name, "zvcc%u", id);
    b->name = strdup(name);
    b->path = strdup(path);
    if (b->name == nullptr || b->path == nullptr) {
        dev_base_free(b);
        return nullptr;
    }
    LOG(RT_LOG_INFO, "device name:%s", b->name);
    LOG(RT_LOG_INFO, "device path:%s", b->path);
    LOG(RT_LOG_INFO, "start to read device information from %s:", b->path);
    // Any failure while reading frees everything gathered so far, and the caller gets NULL.
    if (!ReadDevice(b)) {
        dev_base_free(b);
        return nullptr;
    }
    return b;
}

void dev_base_free(dev_base* b)
{
    // NULL is accepted so error paths can call this without checking.
    if (b == nullptr) {
        return;
    }
    // Unmapped only when the mapping succeeded, since a failed mmap was stored as NULL; freeing a
    // table that was never allocated is a no-op.
    if (b->video != nullptr) {
        munmap(b->video, static_cast<uint32_t>(b->soc.video_size));
    }
    std::free(b->name);
    std::free(b->path);
    std::free(b->bars);
    std::free(b->zones);
    std::free(b->vdsp);
    std::free(b->odsp);
    std::free(b->dlc);
    std::free(b->ssram);
    std::free(b->odma);
    // A base built by device_from_driver always holds an opened descriptor, so -1 is only skipped
    // for other callers.
    if (b->fd != -1) {
        close(b->fd);
    }
    std::free(b);
}

namespace {

// PRINT expects a local named function in scope, so each printer assigns its own __func__ to it
// and the log lines name that printer.
#define PRINT(...) rt_log(RT_LOG_MODULE, RT_LOG_INFO, function, __FILE__, __LINE__, __VA_ARGS__)

// Prints the base and size of each of n range rows under a title, tagged with the caller's name
// passed as function.
void PrintRanges(const char* function, const char* title, const zvcc_range_s* rows, size_t n)
{
    PRINT("%s", title);
    for (size_t i = 0; i < n; ++i) {
        PRINT("  base = 0x%llx\n", static_cast<unsigned long long>(rows[i].base));
        PRINT("  size = 0x%llx\n", static_cast<unsigned long long>(rows[i].size));
    }
}

void tarnwick_soc_print(const dev_base* b)
{
    const char* function = __func__;
    static const char* const kChips[] = {"kx5", "kx5 harvest", "kx9"};
    const soc_info& s = b->soc;
    PRINT("-------- soc --------\n");
    // Types above 2 print as unknown instead of reading past kChips.
    PRINT("dev_type: %s\n", b->dev_type <= 2 ? kChips[b->dev_type] : "unknown");
    PRINT("zvcc_id: 0x%x\n", s.zvcc_id);
    PRINT("render_id: 0x%x\n", s.render_id);
    PRINT("harvest_core_flag: 0x%x\n", s.harvest_core_flag);
    // Fields are grouped by width so one loop and one format serve each group; the 64-bit group
    // below is cast for %llx.
    const struct {
        const char* name;
        unsigned value;
    } counts[] = {{"enabled_core_num", s.enabled_core_num},
                  {"core_num", s.core_num},
                  {"bar_num", s.bar_num},
                  {"zone_num", s.zone_num},
                  {"vdsp_num", s.vdsp_num},
                  {"ssram_num", s.ssram_num},
                  {"odma_num", s.odma_num},
                  {"odma_snum", s.odma_snum},
                  {"odma_bnum", s.odma_bnum},
                  {"ctrans_bnum", s.ctrans_bnum}};
    for (const auto& c : counts) {
        PRINT("%s: %u\n", c.name, c.value);
    }
    const struct {
        const char* name;
        unsigned value;
    } hex[] = {{"alig_ssram", s.alig_ssram},
               {"alig_wdbuf_conv", s.alig_wdbuf_conv},
               {"alig_wdbuf_fc_gemm", s.alig_wdbuf_fc_gemm},
               {"wdma_bud", s.wdma_bud},
               {"odma_bud", s.odma_bud},
               {"throttle_max_bound", s.throttle_max_bound},
               {"capacity_ratio", s.capacity_ratio},
               {"capacity_base", s.capacity_base}};
    for (const auto& h : hex) {
        PRINT("%s: 0x%x\n", h.name, h.value);
    }
    const struct {
        const char* name;
        uint64_t value;
    } wide[] = {{"wdbuf_broadcast_base", s.wdbuf_broadcast_base},
                {"ddr_total_size", s.ddr_total_size},
                {"ddr_2_bit_ecc_start", s.ddr_2_bit_ecc_start},
                {"video_phys_addr", s.video_phys_addr},
                {"video_soc_addr", s.video_soc_addr},
                {"video_size", s.video_size}};
    for (const auto& w : wide) {
        PRINT("%s: 0x%llx\n", w.name, static_cast<unsigned long long>(w.value));
    }
}

void tarnwick_zone_print(const dev_base* b)
{
    const char* function = __func__;
    PRINT("-------- zones --------\n");
    PRINT("zone number: %u\n", b->soc.zone_num);
    for (unsigned i = 0; i < b->soc.zone_num; ++i) {
        const zvcc_zone_s& z = b->zones[i];
        PRINT("--zone %u:\n", i);
        PRINT("  zone_type = %u\n", z.zone_type);
        PRINT("  alig_ddr_start = 0x%x\n", z.alig_ddr_start);
        PRINT("  entry = 0x%x\n", z.entry);
        PRINT("  bank_num = %u\n", z.bank_num);
        // At most four banks are printed per zone, whatever bank_num says.
        for (unsigned k = 0; k < z.bank_num && k < 4; ++k) {
            PRINT("    bank_id = %u, base = 0x%llx, size = 0x%llx\n", k,
                  static_cast<unsigned long long>(z.banks[k].base), static_cast<unsigned long long>(z.banks[k].size));
        }
    }
}

void tarnwick_dlc_print(const dev_base* b)
{
    const char* function = __func__;
    PRINT("-------- dlc --------\n");
    PRINT("core number: %u\n", b->soc.core_num);
    for (unsigned i = 0; i < b->soc.core_num; ++i) {
        const zvcc_dlc_s& d = b->dlc[i];
        PRINT("  id = %u\n", d.id);
        PRINT("  core_flag = 0x%x\n", d.core_flag);
        PRINT("  wdma_fw_entry = 0x%x\n", d.wdma_fw_entry);
        PRINT("  csr_base = 0x%llx\n", static_cast<unsigned long long>(d.csr_base));
        PRINT("  csr_size = 0x%llx\n", static_cast<unsigned long long>(d.csr_size));
        PRINT("  wdbuf.bank_num = %u\n", d.wdbuf_bank_num);
        PRINT("  wdbuf.bank_size = 0x%llx\n", static_cast<unsigned long long>(d.wdbuf_bank_size));
        PRINT("  wdbuf.base = 0x%llx, wdbuf.size = 0x%llx\n", static_cast<unsigned long long>(d.wdbuf_base),
              static_cast<unsigned long long>(d.wdbuf_size));
    }
}

void tarnwick_ssram_print(const dev_base* b)
{
    PrintRanges(__func__, "-------- ssram --------\n", b->ssram, b->soc.ssram_num);
}
void tarnwick_odma_print(const dev_base* b)
{
    PrintRanges(__func__, "-------- odma --------\n", b->odma, b->soc.odma_num);
}
void tarnwick_vdsp_print(const dev_base* b)
{
    PrintRanges(__func__, "-------- vdsp --------\n", b->vdsp, b->soc.vdsp_num);
}
void tarnwick_odsp_print(const dev_base* b)
{
    // The odsp table has one row per core, so core_num is its row count.
    PrintRanges(__func__, "-------- odsp --------\n", b->odsp, b->soc.core_num);
}

void tarnwick_bar_print(const dev_base* b)
{
    const char* function = __func__;
    PRINT("-------- bar --------\n");
    // Bars carry a DDR base besides base and size, so they do not go through PrintRanges.
    for (unsigned i = 0; i < b->soc.bar_num; ++i) {
        PRINT("  ddr base = 0x%llx\n", static_cast<unsigned long long>(b->bars[i].ddr_base));
        PRINT("  base = 0x%llx\n", static_cast<unsigned long long>(b->bars[i].base));
        PRINT("  size = 0x%llx\n", static_cast<unsigned long long>(b->bars[i].size));
    }
}

}  // namespace

void PrintZvccDeviceBase(const dev_base* b)
{
    // NULL prints nothing.
    if (b == nullptr) {
        return;
    }
    const char* function = __func__;
    char version[16];
    // The driver's version word is printed first, then each table in a fixed order between the
    // start and end markers.
    VersionText(b->version, version, sizeof version);
    PRINT("================ device information <start> ================\n");
    PRINT("ai version: %s\n", version);
    tarnwick_soc_print(b);
    tarnwick_zone_print(b);
    tarnwick_dlc_print(b);
    tarnwick_ssram_print(b);
    tarnwick_odma_print(b);
    tarnwick_vdsp_print(b);
    tarnwick_odsp_print(b);
    tarnwick_bar_print(b);
    PRINT("================ device information <end> ================\n");
}
