// The driver interface of the cards: the control node's request numbers,
// every record that crosses the driver boundary and the firmware command
// codes. The common library and the card simulator both build on this header
// alone, so the two sides cannot drift apart.
//
// Every record is little-endian and packed exactly; the static_asserts pin
// each size and every documented offset. A record whose layout differs
// between the carrier settings of the library (zvtools_flavour.h) says so next
// to its static_asserts; the simulator serves the zvsmi setting's layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zvtools_flavour.h"

// ---------------------------------------------------------------------------
// Control node and request numbers
// ---------------------------------------------------------------------------

#define ZVTOOLS_NODE_PATH "/dev/zvtools"

namespace zvtools {

// Request numbers exactly as they are passed to ioctl. 0xa111 to 0xa215 are
// plain numbers (type 0xa1/0xa2 in bits 8-15, number in bits 0-7).
namespace req {
constexpr unsigned long kSetAppCategory = 0xa111;
constexpr unsigned long kDeviceNumber = 0xa112;
constexpr unsigned long kIoctlRead = 0xa114;
constexpr unsigned long kIoctlWrite = 0xa115;
constexpr unsigned long kFetch = 0xa116;            // firmware command path
constexpr unsigned long kPcieFetch = 0xa119;        // PCIe command path
constexpr unsigned long kDeviceCapability = 0xa11d;
constexpr unsigned long kLogStatus = 0xa11e;
constexpr unsigned long kDmaAlloc = 0xa11f;
constexpr unsigned long kDmaTransfer = 0xa120;
constexpr unsigned long kRegBufRead = 0xa121;
constexpr unsigned long kRegBufWrite = 0xa122;
constexpr unsigned long kCoreTimeSync = 0xa127;
constexpr unsigned long kBmcuXspiVersion = 0xa128;
constexpr unsigned long kBmcuUpdate = 0xa129;
constexpr unsigned long kXspiUpdate = 0xa12a;
constexpr unsigned long kUpgradeStatus = 0xa12b;
constexpr unsigned long kV1DeviceInfo = 0xa12d;
constexpr unsigned long kPollEvent = 0xa12e;
constexpr unsigned long kSriovNumber = 0xa12f;
constexpr unsigned long kPollEventSelect = 0xa130;
constexpr unsigned long kDirectDma = 0xa132;
constexpr unsigned long kRegBufRead2 = 0xa133;
constexpr unsigned long kRegBufWrite2 = 0xa134;
constexpr unsigned long kPerfMonitor = 0xa151;
constexpr unsigned long kProfilerCheckpoint = 0xa152;
constexpr unsigned long kDebuggerSend = 0xa182;
constexpr unsigned long kDebuggerRecv = 0xa183;
constexpr unsigned long kDeviceInfo = 0xa202;
constexpr unsigned long kFwUpdate = 0xa20b;
constexpr unsigned long kBaseInfo = 0xa213;
constexpr unsigned long kDdrTest = 0xa215;
// Standard Linux encoding: read-write, type 0xa1, number 0x63, record size
// 0x48; the 0x38 form is tried when the first is refused.
constexpr unsigned long kSharedMem = 0xc048a163;
constexpr unsigned long kSharedMemOld = 0xc038a163;
}  // namespace req

// Application categories of request 0xa111.
enum AppCategory : int {
    kCategoryPerfMonitor = 2,
    kCategoryDebugger = 3,
    kCategoryLogStatus = 4,
    kCategorySharedMem = 6,
    kCategoryEvent = 7,
};

}  // namespace zvtools

// ---------------------------------------------------------------------------
// Records of the control-node services
// ---------------------------------------------------------------------------

// Packed die index: bits 0-7 die id, bits 8-23 device id, bits 24-31 sequence.
union zvtools_die_index_data_u {
    uint32_t value;
    struct {
        uint32_t die_id : 8;
        uint32_t dev_id : 16;
        uint32_t seq : 8;
    } bits;
};
static_assert(sizeof(zvtools_die_index_data_u) == 4, "die index is one word");

inline constexpr uint32_t zvtools_die_index_dev_id(uint32_t index) { return (index >> 8) & 0xffffu; }
inline constexpr uint32_t zvtools_die_index_die_id(uint32_t index) { return index & 0xffu; }
inline constexpr uint32_t zvtools_make_die_index(uint32_t dev_id, uint32_t die_id, uint32_t seq = 0)
{
    return ((seq & 0xffu) << 24) | ((dev_id & 0xffffu) << 8) | (die_id & 0xffu);
}

#pragma pack(push, 1)

// Application-category record of request 0xa111.
struct SMI_IOCTL_TRANS_CATEGORY_s {
    int32_t category;
    int32_t mode;  // 2 when the category is 3, else 0
    uint32_t dev_id;
    uint32_t die_id;
    uint32_t die_index;
};
static_assert(sizeof(SMI_IOCTL_TRANS_CATEGORY_s) == 20, "category record");
static_assert(offsetof(SMI_IOCTL_TRANS_CATEGORY_s, mode) == 4, "category record");
static_assert(offsetof(SMI_IOCTL_TRANS_CATEGORY_s, dev_id) == 8, "category record");
static_assert(offsetof(SMI_IOCTL_TRANS_CATEGORY_s, die_id) == 12, "category record");
static_assert(offsetof(SMI_IOCTL_TRANS_CATEGORY_s, die_index) == 16, "category record");

// Device-count record of request 0xa112 (cleared before the call).
struct zvtools_device_number_s {
    uint32_t count;
    uint32_t reserved[3];
};
static_assert(sizeof(zvtools_device_number_s) == 16, "device-count record");

// Device-capability record of request 0xa11d: the first 8 bytes are the
// caller's, the driver fills the type (byte 8) and the bits (byte 9).
struct zvtools_device_capability_s {
    uint8_t caller[8];
    uint8_t type;
    uint8_t bits;
    uint8_t reserved[6];
};
static_assert(sizeof(zvtools_device_capability_s) == 16, "capability record");
static_assert(offsetof(zvtools_device_capability_s, type) == 8, "capability record");
static_assert(offsetof(zvtools_device_capability_s, bits) == 9, "capability record");

// SR-IOV count of request 0xa12f.
struct sriov_number_s {
    uint32_t dev_id;  // in
    uint32_t number;  // out: enabled virtual functions
};
static_assert(sizeof(sriov_number_s) == 8, "sriov record");

// One device event: the last word is the event code.
struct zvtools_event_entry_s {
    uint32_t data[4];
    uint32_t code;
};
static_assert(sizeof(zvtools_event_entry_s) == 20, "event entry");
static_assert(offsetof(zvtools_event_entry_s, code) == 16, "event entry");

// Event buffer of requests 0xa12e / 0xa130: a count, then the entries from
// offset 4. The record fills the 2 MiB that callers pass.
constexpr size_t ZVTOOLS_EVENT_BUFFER_BYTES = 2u * 1024u * 1024u;
constexpr uint32_t ZVTOOLS_EVENT_MAX = (ZVTOOLS_EVENT_BUFFER_BYTES - 4) / sizeof(zvtools_event_entry_s);
struct event_data_s {
    uint32_t count;
    zvtools_event_entry_s entries[ZVTOOLS_EVENT_MAX];
};
static_assert(offsetof(event_data_s, entries) == 4, "first event entry at offset 4");
static_assert(sizeof(event_data_s) <= ZVTOOLS_EVENT_BUFFER_BYTES, "event buffer");

// ---------------------------------------------------------------------------
// Firmware command records
// ---------------------------------------------------------------------------

// Request and reply header of a firmware command; the payload follows it.
struct s_SIM_CMD_REQ {
    uint32_t unit;      // unit or sensor selector
    uint16_t data_len;  // payload bytes after the header
    uint8_t flag;       // request: variant; reply: 3 answered, else firmware error
    uint8_t cmd;        // command code
    uint64_t addr;      // register or memory address, else 0
};
typedef s_SIM_CMD_REQ T_SMI_CMD_REQ;
static_assert(sizeof(s_SIM_CMD_REQ) == 16, "command header");
static_assert(offsetof(s_SIM_CMD_REQ, data_len) == 4, "command header");
static_assert(offsetof(s_SIM_CMD_REQ, flag) == 6, "command header");
static_assert(offsetof(s_SIM_CMD_REQ, cmd) == 7, "command header");
static_assert(offsetof(s_SIM_CMD_REQ, addr) == 8, "command header");

// A buffer descriptor of the fetch record (not aligned: the driver reads bytes).
struct SMI_IOCTL_BUF_s {
    uint32_t buf_size;
    uint64_t buf;  // address of the buffer
};
static_assert(sizeof(SMI_IOCTL_BUF_s) == 12, "buffer descriptor");

// Fetch record of requests 0xa116 and 0xa119.
struct SMI_IOCTL_TRANS_DATA_s {
    uint32_t block_id;
    uint32_t device_id;
    uint32_t die_id;
    uint32_t die_index;
    uint64_t addr;  // PCIe path: argument in, result out
    uint32_t flag;  // firmware path: header flag; PCIe path: sub-command
    SMI_IOCTL_BUF_s read_buf;
    SMI_IOCTL_BUF_s write_buf;
    int32_t errcode;
};
static_assert(sizeof(SMI_IOCTL_TRANS_DATA_s) == 56, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, device_id) == 4, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, die_id) == 8, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, die_index) == 12, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, addr) == 16, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, flag) == 24, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, read_buf) == 28, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, write_buf) == 40, "fetch record");
static_assert(offsetof(SMI_IOCTL_TRANS_DATA_s, errcode) == 52, "fetch record");

#pragma pack(pop)

namespace zvtools {
// Header size and reply flags of the firmware path.
constexpr unsigned kCmdHeadSize = sizeof(s_SIM_CMD_REQ);  // 16
constexpr uint8_t kReplyAnswered = 3;                      // reply flag: answered
constexpr uint8_t kReplyUnsupported = 0x84;                // reply flag: command unknown
}  // namespace zvtools

// ---------------------------------------------------------------------------
// Firmware command codes
// ---------------------------------------------------------------------------
namespace zvtools {
namespace fw {

// Firmware commands: the cmd byte of the request header on the firmware path
// (request 0xa116). Getters answer with one word per selected unit bit.
enum Cmd : int {
    kRegRead = 2,
    kPeriAccess = 3,
    kPvtVoltage = 6,
    kTemperature = 7,
    kFrequency = 8,
    kPll = kFrequency,  // the PLL dump reads through the frequency command
    kEnableControl = 15,
    kRegWriteTest = 16,
    kAicPinVoltage = 17,  // a master/slave pair of words per unit
    kPinVoltage = 18,
    kPowerVoltage = 19,
    kPowerCurrent = 20,
    kPower = 21,
    kBatchRead = 22,
    kBatchWrite = 23,
    kSetTemperatureTh = 24,
    kBmcu = 25,
    kGetFanMode = 26,
    kSetFanMode = 27,
    kGetFanSpeed = 28,
    kSetFanSpeed = 29,
    kControlStatus = 31,
    kSpiProtect = 32,
    kSpiRead = 33,
    kSetPsmModel = 35,
    kDisablePsm = 36,
    kGetPsm = 37,
    kGetPowerCurrentTh = 38,
    kTopTest = 39,
    kFctTest = 40,
    kVccProcess = 41,
    kGetUserConfig = 48,
    kSetUserConfig = 49,
    kRegWrite = 130,
    kSetRegField = 131,
    kSetFrequency = 136,
    kDisableControl = 143,
    kSetAicPinVoltage = 145,
    kSetPinVoltage = 146,
    kGetTemperatureTh = 152,
    kSpiWrite = 161,
    kSetPowerCurrentTh = 166,
    // Tool commands travel on the PCIe path (request 0xa119) behind a request
    // header whose flag carries the sub-command (ToolSub).
    kToolCommand = 241,
};

// Sub-commands of the PCIe path: the fetch record's flag. The kTool ones are
// also the sub-commands of the tool command (its header's flag).
enum ToolSub : int {
    kToolBandwidth = 1,
    kToolPcieReset = 2,
    kToolPcieReboot = 3,
    kToolPcieExec = 4,
    kToolFwVersion = 5,
    kToolEcc1Bit = 6,
    kToolEcc2Bit = 7,
    kPcieRingCounters = 8,
    kPcieCsram = 9,
    kToolPerformance = 10,
    kPcieVideoMultiCoreSet = 11,
    kPcieVideoMultiCoreGet = 12,
    kPcieBboxInfo = 14,
    kToolHeartBeat = 15,
    kToolPcieBoot = 16,
    kToolBarReset = 17,
    kToolBarStatus = 18,
    kToolRebootDdrbw = 19,
    kToolBandwidthTest = 20,
    kPcieRuntimeInfo = 21,
    kPcieCurrentProcess = 22,
    kPcieHeartbeatCounts = 23,
    kPcieDdrBandwidth = 24,
    kPcieTopology = 25,
    kPcieGfxFigures = 26,
    kPcieRingBuffer = 27,
    kPcieRasRecords = 28,
    kPcieDdrCountersKx5 = 29,
    kPcieVfGfxFigures = 30,
    kPcieVfVideoFigures = 31,
    kPcieBwMonitor = 32,
    kPcieVideoCommand = 33,
    kPcieDiagCommand = 34,
};

}  // namespace fw
}  // namespace zvtools

// ---------------------------------------------------------------------------
// Device-information records (requests 0xa213, 0xa202, 0xa12d)
// ---------------------------------------------------------------------------

constexpr uint32_t ZVTOOLS_DEVINFO_MAGIC = 0xA283419D;
constexpr uint32_t ZVTOOLS_V2_RECORD_SIZE = 51200;
constexpr uint32_t ZVTOOLS_V15_RECORD_SIZE = 15464;
constexpr uint32_t ZVTOOLS_V1_RECORD_SIZE = 1000;

#pragma pack(push, 1)

// A device node under /dev: name and device number.
struct node_base_info_s {
    char name[32];
    uint32_t majormin;  // bits 16-27 major; bits 0-15 minor low, bits 28-31 minor bits 16-19
};
static_assert(sizeof(node_base_info_s) == 36, "node_base_info_s");
static_assert(offsetof(node_base_info_s, majormin) == 32, "majormin");

inline unsigned zvtools_node_major(uint32_t majormin) { return (majormin >> 16) & 0xFFF; }
// Minor number as printed (low 16 bits only).
inline unsigned zvtools_node_minor16(uint32_t majormin) { return majormin & 0xFFFF; }
// Full 20-bit minor number.
inline unsigned zvtools_node_minor(uint32_t majormin) { return (majormin & 0xFFFF) | (((majormin >> 28) & 0xF) << 16); }
// The majormin word of a 12-bit major and a 20-bit minor number.
constexpr uint32_t zvtools_node_majormin(uint32_t major, uint32_t minor)
{
    return ((major & 0xFFFu) << 16) | (minor & 0xFFFFu) | (((minor >> 16) & 0xFu) << 28);
}

// The die index word (`zvtools_die_index_data_u`) is declared with the
// control-node records in zvtools_pcie_api.h.

// Argument block of requests 0xa202 and 0xa213.
struct ioctl_arg {
    uint32_t refresh;
    uint8_t reserved0[36];
    uint32_t count;
    uint8_t reserved1[12];
    uint32_t size;
    uint64_t buf_addr;
    uint8_t reserved2[48];
};
static_assert(sizeof(ioctl_arg) == 116, "ioctl_arg");
static_assert(offsetof(ioctl_arg, count) == 40, "count");
static_assert(offsetof(ioctl_arg, size) == 56, "size");
static_assert(offsetof(ioctl_arg, buf_addr) == 60, "buffer");

// Base-information record.
union zvtools_v2_base_info_u {
    struct {
        uint8_t reserved0[16];
        uint32_t magic_number;
        uint8_t reserved1[16];
        uint32_t tools_ver_major;
        uint32_t tools_ver_middle;
        uint32_t tools_ver_minor;
        uint32_t max_num;
        uint32_t device_info_size;
        uint32_t card_change_count;
        uint32_t tools_feature;
    };
    uint8_t room[256];
};
static_assert(sizeof(zvtools_v2_base_info_u) == 256, "base info");
static_assert(offsetof(zvtools_v2_base_info_u, magic_number) == 16, "magic");
static_assert(offsetof(zvtools_v2_base_info_u, tools_ver_major) == 36, "major");
static_assert(offsetof(zvtools_v2_base_info_u, tools_ver_middle) == 40, "middle");
static_assert(offsetof(zvtools_v2_base_info_u, tools_ver_minor) == 44, "minor");
static_assert(offsetof(zvtools_v2_base_info_u, max_num) == 48, "max_num");
static_assert(offsetof(zvtools_v2_base_info_u, device_info_size) == 52, "device_info_size");
static_assert(offsetof(zvtools_v2_base_info_u, card_change_count) == 56, "card_change_count");
static_assert(offsetof(zvtools_v2_base_info_u, tools_feature) == 60, "tools_feature");

// Request buffer of 0xa202 for v2 records.
struct zvtools_v2_devinfo_req_s {
    zvtools_v2_base_info_u base;
    uint64_t dev_info_addr;
};
static_assert(sizeof(zvtools_v2_devinfo_req_s) == 264, "v2 request buffer");

// Request buffer of 0xa202 for v1.5 records.
struct zvtools_v15_devinfo_req_s {
    uint32_t magic_number;
    uint8_t reserved0[16];
    uint32_t tools_ver_major;
    uint32_t tools_ver_middle;
    uint32_t tools_ver_minor;
    uint8_t reserved1[104];
    uint64_t dev_info_addr;
};
static_assert(sizeof(zvtools_v15_devinfo_req_s) == 144, "v1.5 request buffer");
static_assert(offsetof(zvtools_v15_devinfo_req_s, tools_ver_major) == 20, "v1.5 major");
static_assert(offsetof(zvtools_v15_devinfo_req_s, tools_ver_minor) == 28, "v1.5 minor");
static_assert(offsetof(zvtools_v15_devinfo_req_s, dev_info_addr) == 136, "v1.5 addr");

struct zvtools_bar_range_s {
    uint64_t begin;
    uint64_t end;
};

// System configuration of a PCIe function.
union zvtools_sys_cfg_u {
    struct {
        uint8_t devfn;
        uint8_t pfn;
        uint8_t vfn;
        uint8_t vf_active;
        uint8_t stream_id;
        uint8_t gfx_mpu_en;
        uint8_t dp_en;
        uint8_t gfx_mode;
        uint8_t pkg_id;
        uint8_t atu_or_gart;
        uint8_t fn_mode;
        uint8_t is_super_pf;
        uint8_t is_admin_pf;
        uint8_t bar4_5_cfg_size;
        uint8_t card_type;
        uint8_t sum_ddr_sz;
        uint32_t smcu_sync_01;
        uint32_t card_id;
        uint8_t total_pf_per_card;
        uint8_t total_vf_per_pf;
        uint8_t decoder_sriov_en;
        uint8_t cur_pf_vf_num;
        uint32_t gart_size;
        uint32_t reserved32_03;
    };
    uint8_t room[256];
};
static_assert(sizeof(zvtools_sys_cfg_u) == 256, "sys_cfg");
static_assert(offsetof(zvtools_sys_cfg_u, pkg_id) == 8, "pkg_id");
static_assert(offsetof(zvtools_sys_cfg_u, fn_mode) == 10, "fn_mode");
static_assert(offsetof(zvtools_sys_cfg_u, sum_ddr_sz) == 15, "sum_ddr_sz");
static_assert(offsetof(zvtools_sys_cfg_u, smcu_sync_01) == 16, "smcu_sync_01");
static_assert(offsetof(zvtools_sys_cfg_u, card_id) == 20, "card_id");
static_assert(offsetof(zvtools_sys_cfg_u, total_pf_per_card) == 24, "total_pf_per_card");
static_assert(offsetof(zvtools_sys_cfg_u, cur_pf_vf_num) == 27, "cur_pf_vf_num");
static_assert(offsetof(zvtools_sys_cfg_u, gart_size) == 28, "gart_size");
static_assert(offsetof(zvtools_sys_cfg_u, reserved32_03) == 32, "reserved32_03");

struct zvtools_pci_bus_s {
    uint8_t number;
    uint8_t primary;
    uint8_t max_bus_speed;
    uint8_t cur_bus_speed;
    char name[48];
    uint32_t domain_id;
    uint32_t card_id;
    uint8_t reserved[68];
};
static_assert(sizeof(zvtools_pci_bus_s) == 128, "pci_bus");
static_assert(offsetof(zvtools_pci_bus_s, name) == 4, "pci_bus.name");
static_assert(offsetof(zvtools_pci_bus_s, domain_id) == 52, "pci_bus.domain_id");
static_assert(offsetof(zvtools_pci_bus_s, card_id) == 56, "pci_bus.card_id");

struct zvtools_ddr_region_s {
    uint64_t noc_addr;
    uint64_t fn_addr;
    uint64_t cpu_pa;
    uint64_t bar_offset;
    uint64_t size;
};
static_assert(sizeof(zvtools_ddr_region_s) == 40, "ddr region");

constexpr int ZVTOOLS_DDR_REGIONS = 10;  // VF_MANAGE ... GPU_DISPLAY and one more shown by the dump

struct zvtools_ddr_info_s {
    uint64_t card_ddr_size;
    uint64_t fn_ddr_size;
    zvtools_ddr_region_s entry[ZVTOOLS_DDR_REGIONS];
    uint8_t reserved[632 - 16 - 40 * ZVTOOLS_DDR_REGIONS];
};
static_assert(sizeof(zvtools_ddr_info_s) == 632, "ddr_info");
static_assert(offsetof(zvtools_ddr_info_s, entry) == 16, "ddr_info entries");

struct zvtools_pcie_bar_s {
    uint64_t mmio_start;
    uint64_t mmio_end;
    uint64_t mmio_len;
    uint64_t mmio_flags;
    uint64_t noc_addr;
    uint64_t fn_base_addr;
};
static_assert(sizeof(zvtools_pcie_bar_s) == 48, "pcie_bar");

// Information part of a v2 die record.
struct zvtools_v2_die_info_s {
    uint8_t reserved0[128];
    zvtools_die_index_data_u die_index;
    node_base_info_s node_zvcc;
    node_base_info_s node_render;
    node_base_info_s node_video;
    char bbox_type[32];
    uint8_t spi_buf[1000];
    uint32_t pcie_nls;
    uint32_t pcie_nlw;
    char fw_ver[4096];
    char card_type[17];
    char product_sn[17];
    uint8_t reserved1[2];
    char bbox_code[4][4];
    uint8_t reserved2[208];
    uint8_t pkg_id;
    uint8_t is_super_pf;
    uint8_t reserved3[6];
    uint32_t die_id_in_card;
    uint8_t reserved4[128];
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI
    uint32_t pcie_nls_die2die;
    uint32_t pcie_nlw_die2die;
    uint32_t pcie_nls_pkg2pkg;
    uint32_t pcie_nlw_pkg2pkg;
    uint32_t odsp_as_vdsp;
#else
    uint32_t pcie_rc_swap_nls;
    uint32_t pcie_rc_swap_nlw;
#endif
    uint32_t card_index;
    uint32_t board_type;
    char flash_card_type[32];
    char pcie_slot[32];
    uint32_t inventory_done;
};
// Layout differs between the settings: from offset 5776 the zvsmi setting
// reads the five die-to-die and package link words, the other settings read
// the two root-complex swap words, so card_index and everything after it sit
// 12 bytes earlier and the information part is 5,860 bytes instead of 5,872.
// The record in its 8,192 bytes of room keeps its size in every setting.
constexpr size_t ZVTOOLS_DIE_INFO_SIZE = zvtools::kIsSmi ? 5872 : 5860;
static_assert(sizeof(zvtools_v2_die_info_s) == ZVTOOLS_DIE_INFO_SIZE, "die information part");
static_assert(offsetof(zvtools_v2_die_info_s, die_index) == 128, "die_index");
static_assert(offsetof(zvtools_v2_die_info_s, node_zvcc) == 132, "node_zvcc");
static_assert(offsetof(zvtools_v2_die_info_s, node_render) == 168, "node_render");
static_assert(offsetof(zvtools_v2_die_info_s, node_video) == 204, "node_video");
static_assert(offsetof(zvtools_v2_die_info_s, bbox_type) == 240, "die bbox_type");
static_assert(offsetof(zvtools_v2_die_info_s, spi_buf) == 272, "spi_buf");
static_assert(offsetof(zvtools_v2_die_info_s, pcie_nls) == 1272, "pcie_nls");
static_assert(offsetof(zvtools_v2_die_info_s, pcie_nlw) == 1276, "pcie_nlw");
static_assert(offsetof(zvtools_v2_die_info_s, fw_ver) == 1280, "die fw_ver");
static_assert(offsetof(zvtools_v2_die_info_s, card_type) == 5376, "die card_type");
static_assert(offsetof(zvtools_v2_die_info_s, product_sn) == 5393, "product_sn");
static_assert(offsetof(zvtools_v2_die_info_s, bbox_code) == 5412, "bbox_code");
static_assert(offsetof(zvtools_v2_die_info_s, pkg_id) == 5636, "die pkg_id");
static_assert(offsetof(zvtools_v2_die_info_s, is_super_pf) == 5637, "die is_super_pf");
static_assert(offsetof(zvtools_v2_die_info_s, die_id_in_card) == 5644, "die_id_in_card");
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI
static_assert(offsetof(zvtools_v2_die_info_s, pcie_nls_die2die) == 5776, "pcie_nls_die2die");
static_assert(offsetof(zvtools_v2_die_info_s, pcie_nlw_die2die) == 5780, "pcie_nlw_die2die");
static_assert(offsetof(zvtools_v2_die_info_s, pcie_nls_pkg2pkg) == 5784, "pcie_nls_pkg2pkg");
static_assert(offsetof(zvtools_v2_die_info_s, pcie_nlw_pkg2pkg) == 5788, "pcie_nlw_pkg2pkg");
static_assert(offsetof(zvtools_v2_die_info_s, odsp_as_vdsp) == 5792, "odsp_as_vdsp");
static_assert(offsetof(zvtools_v2_die_info_s, card_index) == 5796, "die card_index");
static_assert(offsetof(zvtools_v2_die_info_s, board_type) == 5800, "die board_type");
static_assert(offsetof(zvtools_v2_die_info_s, flash_card_type) == 5804, "flash_card_type");
static_assert(offsetof(zvtools_v2_die_info_s, pcie_slot) == 5836, "die pcie_slot");
static_assert(offsetof(zvtools_v2_die_info_s, inventory_done) == 5868, "inventory_done");
#else
static_assert(offsetof(zvtools_v2_die_info_s, pcie_rc_swap_nls) == 5776, "pcie_rc_swap_nls");
static_assert(offsetof(zvtools_v2_die_info_s, card_index) == 5784, "die card_index");
static_assert(offsetof(zvtools_v2_die_info_s, board_type) == 5788, "die board_type");
static_assert(offsetof(zvtools_v2_die_info_s, flash_card_type) == 5792, "flash_card_type");
static_assert(offsetof(zvtools_v2_die_info_s, pcie_slot) == 5824, "die pcie_slot");
static_assert(offsetof(zvtools_v2_die_info_s, inventory_done) == 5856, "inventory_done");
#endif

// v2 die record: the information part in 8,192 bytes of room.
union zvtools_v2_die_info_u {
    zvtools_v2_die_info_s info;
    uint8_t room[8192];
};
static_assert(sizeof(zvtools_v2_die_info_u) == 8192, "v2 die record");

struct zvtools_vfpf_flag_s {
    uint32_t is_physfn;
    uint32_t is_virtfn;
};

struct zvtools_sriov_number_s {
    uint32_t dev_id;
    uint32_t sriov_num;
};

struct zvtools_cap_s {
    uint32_t ai_cap;
    uint32_t video_cap;
};

// Information part of a v2 device record.
struct zvtools_v2_device_info_s {
    uint8_t reserved0[128];
    uint32_t dev_id;
    char unid[32];
    char pcie_slot[32];
    char card_type[32];
    char bbox_mode[32];
    char bbox_type[32];
    uint32_t pciid;
    uint32_t pcisubid;
    node_base_info_s node_kchar;
    node_base_info_s node_tools;
    node_base_info_s node_ctrl;
    node_base_info_s node_version;
    zvtools_cap_s cap;
    zvtools_bar_range_s bar_address[4][2];
    uint32_t die_num;
    zvtools_v2_die_info_u die_info[4];
    zvtools_vfpf_flag_s dev_vfpf_flag;
    uint64_t smcu_access_ddr_address_limit[2];
    zvtools_sriov_number_s sriov_number;
    char fw_ver[4096];
    zvtools_sys_cfg_u sys_cfg;
    zvtools_pci_bus_s pci_bus;
    node_base_info_s gfx_primary_node;
    node_base_info_s gfx_render_node;
    node_base_info_s gfx_nulldisp_primary_node;
    zvtools_ddr_info_s ddr_info;
    uint32_t board_type;
    int64_t board_physical_id;
    uint64_t capability0;
    uint32_t pci_state;
    uint8_t mb_spi_buf[1000];
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI
    zvtools_pcie_bar_s pcie_bar[7];
#endif
};
// Layout differs between the settings: only the zvsmi setting reads the seven
// PCIe BAR records at 39628, so the information part is 39,964 bytes there and
// 39,628 in the other settings; the die records inside it differ as above. The
// record in its 51,200 bytes of room keeps its size in every setting.
constexpr size_t ZVTOOLS_DEVICE_INFO_SIZE = zvtools::kIsSmi ? 39964 : 39628;
static_assert(sizeof(zvtools_v2_device_info_s) == ZVTOOLS_DEVICE_INFO_SIZE, "device information part");
static_assert(offsetof(zvtools_v2_device_info_s, dev_id) == 128, "dev_id");
static_assert(offsetof(zvtools_v2_device_info_s, unid) == 132, "unid");
static_assert(offsetof(zvtools_v2_device_info_s, pcie_slot) == 164, "pcie_slot");
static_assert(offsetof(zvtools_v2_device_info_s, card_type) == 196, "card_type");
static_assert(offsetof(zvtools_v2_device_info_s, bbox_mode) == 228, "bbox_mode");
static_assert(offsetof(zvtools_v2_device_info_s, bbox_type) == 260, "bbox_type");
static_assert(offsetof(zvtools_v2_device_info_s, pciid) == 292, "pciid");
static_assert(offsetof(zvtools_v2_device_info_s, pcisubid) == 296, "pcisubid");
static_assert(offsetof(zvtools_v2_device_info_s, node_kchar) == 300, "node_kchar");
static_assert(offsetof(zvtools_v2_device_info_s, node_tools) == 336, "node_tools");
static_assert(offsetof(zvtools_v2_device_info_s, node_ctrl) == 372, "node_ctrl");
static_assert(offsetof(zvtools_v2_device_info_s, node_version) == 408, "node_version");
static_assert(offsetof(zvtools_v2_device_info_s, cap) == 444, "cap.ai_cap");
static_assert(offsetof(zvtools_v2_device_info_s, cap) + offsetof(zvtools_cap_s, video_cap) == 448, "cap.video_cap");
static_assert(offsetof(zvtools_v2_device_info_s, bar_address) == 452, "bar_address");
static_assert(offsetof(zvtools_v2_device_info_s, die_num) == 580, "die_num");
static_assert(offsetof(zvtools_v2_device_info_s, die_info) == 584, "die_info");
static_assert(offsetof(zvtools_v2_device_info_s, dev_vfpf_flag) == 33352, "is_physfn");
static_assert(offsetof(zvtools_v2_device_info_s, dev_vfpf_flag) + 4 == 33356, "is_virtfn");
static_assert(offsetof(zvtools_v2_device_info_s, smcu_access_ddr_address_limit) == 33360, "smcu limits");
static_assert(offsetof(zvtools_v2_device_info_s, sriov_number) == 33376, "sriov_number.dev_id");
static_assert(offsetof(zvtools_v2_device_info_s, sriov_number) + 4 == 33380, "sriov_num");
static_assert(offsetof(zvtools_v2_device_info_s, fw_ver) == 33384, "fw_ver");
static_assert(offsetof(zvtools_v2_device_info_s, sys_cfg) == 37480, "sys_cfg");
static_assert(offsetof(zvtools_v2_device_info_s, pci_bus) == 37736, "pci_bus");
static_assert(offsetof(zvtools_v2_device_info_s, gfx_primary_node) == 37864, "gfx_primary_node");
static_assert(offsetof(zvtools_v2_device_info_s, gfx_render_node) == 37900, "gfx_render_node");
static_assert(offsetof(zvtools_v2_device_info_s, gfx_nulldisp_primary_node) == 37936, "gfx_nulldisp_primary_node");
static_assert(offsetof(zvtools_v2_device_info_s, ddr_info) == 37972, "ddr_info");
static_assert(offsetof(zvtools_v2_device_info_s, board_type) == 38604, "board_type");
static_assert(offsetof(zvtools_v2_device_info_s, board_physical_id) == 38608, "board_physical_id");
static_assert(offsetof(zvtools_v2_device_info_s, capability0) == 38616, "capability0");
static_assert(offsetof(zvtools_v2_device_info_s, pci_state) == 38624, "pci_state");
static_assert(offsetof(zvtools_v2_device_info_s, mb_spi_buf) == 38628, "mb_spi_buf");
#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI
static_assert(offsetof(zvtools_v2_device_info_s, pcie_bar) == 39628, "pcie_bar");
#endif

// v2 device record: the information part in 51,200 bytes of room.
union zvtools_v2_device_info_u {
    zvtools_v2_device_info_s info;
    uint8_t room[ZVTOOLS_V2_RECORD_SIZE];
};
static_assert(sizeof(zvtools_v2_device_info_u) == ZVTOOLS_V2_RECORD_SIZE, "v2 device record");

// v1.5 die record.
struct zvtools_v15_die_info_s {
    uint8_t reserved0[128];
    zvtools_die_index_data_u die_index;
    node_base_info_s node_zvcc;
    node_base_info_s node_render;
    node_base_info_s node_video;
    char bbox_type[32];
    uint8_t spi_buf[112];
    char fw_ver[12][64];
    uint32_t pcie_nls;
    uint32_t pcie_nlw;
    uint8_t reserved1[3200 - 1160];
};
static_assert(sizeof(zvtools_v15_die_info_s) == 3200, "v1.5 die record");
static_assert(offsetof(zvtools_v15_die_info_s, die_index) == 128, "v1.5 die_index");
static_assert(offsetof(zvtools_v15_die_info_s, bbox_type) == 240, "v1.5 bbox_type");
static_assert(offsetof(zvtools_v15_die_info_s, spi_buf) == 272, "v1.5 spi_buf");
static_assert(offsetof(zvtools_v15_die_info_s, fw_ver) == 384, "v1.5 fw_ver");
static_assert(offsetof(zvtools_v15_die_info_s, pcie_nls) == 1152, "v1.5 pcie_nls");
static_assert(offsetof(zvtools_v15_die_info_s, pcie_nlw) == 1156, "v1.5 pcie_nlw");

// v1.5 device record.
struct zvtools_device_info_s {
    uint8_t reserved0[128];
    uint32_t dev_id;
    char unid[32];
    char pcie_slot[32];
    char card_type[32];
    char bbox_mode[32];
    char bbox_type[32];
    uint32_t pciid;
    uint32_t pcisubid;
    node_base_info_s node_kchar;
    node_base_info_s node_tools;
    node_base_info_s node_ctrl;
    node_base_info_s node_version;
    zvtools_cap_s cap;
    zvtools_bar_range_s bar_address[4][2];
    uint32_t die_num;
    zvtools_v15_die_info_s die_info[4];
    zvtools_vfpf_flag_s dev_vfpf_flag;
    uint64_t smcu_access_ddr_address_limit[2];
    zvtools_sriov_number_s sriov_number;
    uint8_t reserved1[2048];
};
static_assert(sizeof(zvtools_device_info_s) == ZVTOOLS_V15_RECORD_SIZE, "v1.5 device record");
static_assert(offsetof(zvtools_device_info_s, die_num) == 580, "v1.5 die_num");
static_assert(offsetof(zvtools_device_info_s, die_info) == 584, "v1.5 dies");
static_assert(offsetof(zvtools_device_info_s, dev_vfpf_flag) == 13384, "v1.5 is_physfn");
static_assert(offsetof(zvtools_device_info_s, smcu_access_ddr_address_limit) == 13392, "v1.5 limits");
static_assert(offsetof(zvtools_device_info_s, sriov_number) == 13408, "v1.5 sriov dev_id");
static_assert(offsetof(zvtools_device_info_s, sriov_number) + 4 == 13412, "v1.5 sriov_num");

// v1 die record.
struct zvtools_v1_die_info_s {
    zvtools_die_index_data_u die_index;
    node_base_info_s node_zvcc;
    node_base_info_s node_render;
    node_base_info_s node_video;
    char bbox_type[32];
};
static_assert(sizeof(zvtools_v1_die_info_s) == 144, "v1 die record");
static_assert(offsetof(zvtools_v1_die_info_s, node_render) == 40, "v1 node_render");
static_assert(offsetof(zvtools_v1_die_info_s, node_video) == 76, "v1 node_video");
static_assert(offsetof(zvtools_v1_die_info_s, bbox_type) == 112, "v1 bbox_type");

// v1 device record.
struct zvtools_v1_dev_info_s {
    uint32_t dev_id;
    char unid[32];
    char pcie_slot[32];
    char card_type[32];
    char bbox_mode[32];
    uint32_t pciid;
    uint32_t pcisubid;
    node_base_info_s node_kchar;
    node_base_info_s node_tools;
    node_base_info_s node_ctrl;
    node_base_info_s node_version;
    zvtools_cap_s cap;
    zvtools_bar_range_s bar_address[4][2];
    uint32_t die_num;
    zvtools_v1_die_info_s die_info[4];
};
static_assert(sizeof(zvtools_v1_dev_info_s) == ZVTOOLS_V1_RECORD_SIZE, "v1 device record");
static_assert(offsetof(zvtools_v1_dev_info_s, unid) == 4, "v1 unid");
static_assert(offsetof(zvtools_v1_dev_info_s, pcie_slot) == 36, "v1 pcie_slot");
static_assert(offsetof(zvtools_v1_dev_info_s, card_type) == 68, "v1 card_type");
static_assert(offsetof(zvtools_v1_dev_info_s, bbox_mode) == 100, "v1 bbox_mode");
static_assert(offsetof(zvtools_v1_dev_info_s, pciid) == 132, "v1 pciid");
static_assert(offsetof(zvtools_v1_dev_info_s, pcisubid) == 136, "v1 pcisubid");
static_assert(offsetof(zvtools_v1_dev_info_s, node_kchar) == 140, "v1 nodes");
static_assert(offsetof(zvtools_v1_dev_info_s, cap) == 284, "v1 cap");
static_assert(offsetof(zvtools_v1_dev_info_s, bar_address) == 292, "v1 bar_address");
static_assert(offsetof(zvtools_v1_dev_info_s, die_num) == 420, "v1 die_num");
static_assert(offsetof(zvtools_v1_dev_info_s, die_info) == 424, "v1 dies");

// Header in front of the v1 records of request 0xa12d (not read).
struct zvtools_ioctl_arg_header_t {
    uint8_t reserved[24];
};
static_assert(sizeof(zvtools_ioctl_arg_header_t) == 24, "v1 header");

#pragma pack(pop)

// ---------------------------------------------------------------------------
// Records of the driver services
// ---------------------------------------------------------------------------

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// Register blocks (requests 0xa121, 0xa122, 0xa133, 0xa134)
// ---------------------------------------------------------------------------
struct zvtools_reg_buf_s {
    uint32_t die_index;
    uint64_t addr;  // card-side address of this chunk
    uint32_t len;   // bytes in this chunk
    uint64_t buf;   // host buffer address of this chunk
    uint64_t reserved;
};
static_assert(sizeof(zvtools_reg_buf_s) == 32, "register-block record");
static_assert(offsetof(zvtools_reg_buf_s, addr) == 4, "register-block record");
static_assert(offsetof(zvtools_reg_buf_s, len) == 12, "register-block record");
static_assert(offsetof(zvtools_reg_buf_s, buf) == 16, "register-block record");
static_assert(offsetof(zvtools_reg_buf_s, reserved) == 24, "register-block record");

// ---------------------------------------------------------------------------
// DMA (requests 0xa11f, 0xa120, 0xa132)
// ---------------------------------------------------------------------------
struct zvtools_dma_alloc_s {
    uint32_t length;     // page-rounded transfer length
    int32_t dma_buf_fd;  // -1 going in; the driver's dma-buf descriptor coming back
    uint32_t die_index;
    uint8_t reserved[20];
};
static_assert(sizeof(zvtools_dma_alloc_s) == 32, "DMA allocation record");
static_assert(offsetof(zvtools_dma_alloc_s, dma_buf_fd) == 4, "DMA allocation record");
static_assert(offsetof(zvtools_dma_alloc_s, die_index) == 8, "DMA allocation record");

struct zvtools_dma_start_s {
    uint32_t direction;  // 1 card to host, 0 host to card
    int32_t dma_buf_fd;
    uint64_t card_addr;  // 4 KiB aligned
    uint32_t length;     // page-rounded length
    uint32_t die_index;
};
static_assert(sizeof(zvtools_dma_start_s) == 24, "DMA start record");
static_assert(offsetof(zvtools_dma_start_s, card_addr) == 8, "DMA start record");
static_assert(offsetof(zvtools_dma_start_s, length) == 16, "DMA start record");
static_assert(offsetof(zvtools_dma_start_s, die_index) == 20, "DMA start record");

struct zvtools_dma_trans_s {
    uint32_t direction;  // 1 read, 0 write
    uint64_t host_buf;   // host buffer of `length` bytes
    uint64_t card_addr;  // as given (not aligned down)
    uint32_t length;     // ((card_addr mod 4096) + size) rounded up to pages
    uint32_t die_index;
    int32_t dma_buf_fd;  // -1: no dma-buf
};
static_assert(sizeof(zvtools_dma_trans_s) == 32, "direct DMA record");
static_assert(offsetof(zvtools_dma_trans_s, host_buf) == 4, "direct DMA record");
static_assert(offsetof(zvtools_dma_trans_s, card_addr) == 12, "direct DMA record");
static_assert(offsetof(zvtools_dma_trans_s, length) == 20, "direct DMA record");
static_assert(offsetof(zvtools_dma_trans_s, die_index) == 24, "direct DMA record");
static_assert(offsetof(zvtools_dma_trans_s, dma_buf_fd) == 28, "direct DMA record");

// ---------------------------------------------------------------------------
// Card-to-CPU topology (PCIe sub-command 25)
// ---------------------------------------------------------------------------
struct zvtools_card_and_cpu_topo_s {
    char pci_name[32];
    char node_cpus[32];  // CPU list of the card's NUMA node, or "N/A"
    char numa_node[8];   // NUMA node number, or "N/A"
};
static_assert(sizeof(zvtools_card_and_cpu_topo_s) == 72, "topology record");
static_assert(offsetof(zvtools_card_and_cpu_topo_s, node_cpus) == 32, "topology record");
static_assert(offsetof(zvtools_card_and_cpu_topo_s, numa_node) == 64, "topology record");

// ---------------------------------------------------------------------------
// Performance monitors and debugger messages (requests 0xa151, 0xa182, 0xa183)
// ---------------------------------------------------------------------------
struct tAddrVal {
    uint64_t nAddr;  // register address
    uint32_t nLen;   // bytes to write
    uint64_t pcBuf;  // address of the value bytes
};
static_assert(sizeof(tAddrVal) == 20, "monitor write descriptor");
static_assert(offsetof(tAddrVal, nLen) == 8, "monitor write descriptor");
static_assert(offsetof(tAddrVal, pcBuf) == 12, "monitor write descriptor");

struct zvtools_debugger_msg_s {
    uint32_t word;
    uint64_t buf;
};
static_assert(sizeof(zvtools_debugger_msg_s) == 12, "debugger record");

// ---------------------------------------------------------------------------
// DDR bandwidth, GPU and VF figures, video and diagnostic commands, DDR test
// ---------------------------------------------------------------------------
struct zvtools_ddr_rate_s {
    uint64_t upstream;    // read from DDR
    uint64_t downstream;  // written to DDR
};
static_assert(sizeof(zvtools_ddr_rate_s) == 16, "rate pair");

constexpr unsigned ZVTOOLS_DDR_MC = 16;
constexpr unsigned ZVTOOLS_DDR_PORTS = 16;

// kx9 DDR bandwidth (sub-command 24).
struct zvtools_ddr_bandwidth_s {
    zvtools_ddr_rate_s mc[ZVTOOLS_DDR_MC];  // MB/s
    int64_t sample_interval_us;
    zvtools_ddr_rate_s first[ZVTOOLS_DDR_MC][ZVTOOLS_DDR_PORTS];
    zvtools_ddr_rate_s second[ZVTOOLS_DDR_MC][ZVTOOLS_DDR_PORTS];
};
static_assert(sizeof(zvtools_ddr_bandwidth_s) == 8456, "kx9 DDR bandwidth record");
static_assert(offsetof(zvtools_ddr_bandwidth_s, sample_interval_us) == 256, "kx9 DDR bandwidth record");
static_assert(offsetof(zvtools_ddr_bandwidth_s, first) == 264, "kx9 DDR bandwidth record");
static_assert(offsetof(zvtools_ddr_bandwidth_s, second) == 4360, "kx9 DDR bandwidth record");

// kx5 DDR counters (sub-command 29).
struct zvtools_ddr_bandwidth_kx5_s {
    uint64_t sample_interval_us;
    zvtools_ddr_rate_s first[ZVTOOLS_DDR_MC][ZVTOOLS_DDR_PORTS];
    zvtools_ddr_rate_s second[ZVTOOLS_DDR_MC][ZVTOOLS_DDR_PORTS];
};
static_assert(sizeof(zvtools_ddr_bandwidth_kx5_s) == 8200, "kx5 DDR counter record");
static_assert(offsetof(zvtools_ddr_bandwidth_kx5_s, first) == 8, "kx5 DDR counter record");
static_assert(offsetof(zvtools_ddr_bandwidth_kx5_s, second) == 4104, "kx5 DDR counter record");

// Rates computed from the kx5 counters (MB/s); controllers 0-3, ports 0-4 filled.
struct tarnwick_ddr_bandwidth_data_s {
    zvtools_ddr_rate_s rate[ZVTOOLS_DDR_MC][ZVTOOLS_DDR_PORTS];
};
static_assert(sizeof(tarnwick_ddr_bandwidth_data_s) == 4096, "kx5 rate grid");

constexpr unsigned ZVTOOLS_GFX_PF_MAX = 128;

struct zvtools_gfx_pf_list_s {
    uint32_t count;
    uint32_t pf[ZVTOOLS_GFX_PF_MAX];
    uint8_t reserved[12];
};
static_assert(sizeof(zvtools_gfx_pf_list_s) == 528, "PF list");

struct zvtools_gfx_utilization_entry_s {
    uint32_t pf_index;
    uint32_t utilization;
};
struct zvtools_gfx_utilization_s {
    uint32_t pf_num;
    zvtools_gfx_utilization_entry_s entry[ZVTOOLS_GFX_PF_MAX];
};
static_assert(sizeof(zvtools_gfx_utilization_s) == 1028, "GPU utilisation record");

struct memory_usage_info_entry_s {
    uint32_t pf_index;
    int64_t MemoryTotal;
    int64_t MemoryUsageKMalloc;
    int64_t MemoryUsageKMallocMax;
    int64_t MemoryUsageVMalloc;
    int64_t MemoryUsageVMallocMax;
    int64_t MemoryUsageAllocPTu32_MemoryUMA;
    int64_t MemoryUsageAllocPTu32_MemoryUMAMax;
    int64_t MemoryUsageVMapPTUMA;
    int64_t MemoryUsageVMapPTUMAMax;
    int64_t MemoryUsageAllocPTu32_MemoryLMA;
    int64_t MemoryUsageAllocPTu32_MemoryLMAMax;
    int64_t MemoryUsageIORemapPTLMA;
    int64_t MemoryUsageIORemapPTLMAMax;
    int64_t MemoryUsageAllocGPUMemLMA;
    int64_t MemoryUsageAllocGPUMemLMAMax;
    int64_t MemoryUsageAllocGPUMemUMA;
    int64_t MemoryUsageAllocGPUMemUMAMax;
    int64_t MemoryUsageAllocGPUMemUMAPool;
    int64_t MemoryUsageAllocGPUMemUMAPoolMax;
    int64_t MemoryUsageMappedGPUMemUMA_LMA;
    int64_t MemoryUsageMappedGPUMemUMA_LMAMax;
    int64_t MemoryUsageDmaBufImport;
    int64_t MemoryUsageDmaBufImportMax;
    int64_t MemoryUsageDisplay_Heap_Size;
    int64_t MemoryUsageDisplay_Heap_Use;
};
static_assert(sizeof(memory_usage_info_entry_s) == 204, "GPU memory entry");
struct memory_usage_info_s {
    uint32_t pf_num;
    memory_usage_info_entry_s entry[ZVTOOLS_GFX_PF_MAX];
};
static_assert(sizeof(memory_usage_info_s) == 26116, "GPU memory record");
static_assert(offsetof(memory_usage_info_s, entry) + offsetof(memory_usage_info_entry_s, MemoryTotal) == 8,
              "MemoryTotal of the first entry at 8");
static_assert(offsetof(memory_usage_info_s, entry) + offsetof(memory_usage_info_entry_s, MemoryUsageAllocGPUMemLMA) ==
                  112,
              "MemoryUsageAllocGPUMemLMA of the first entry at 112");

struct zvtools_vf_perf_req_s {
    uint32_t reserved;
    uint32_t info_type;  // 0 graphics, 1 video
    uint32_t vf_mask;    // bit n = VF n
};
static_assert(sizeof(zvtools_vf_perf_req_s) == 12, "VF request");
constexpr unsigned ZVTOOLS_VF_PERF_HEAD = 12;
constexpr unsigned ZVTOOLS_VF_GFX_BYTES = 128;
constexpr unsigned ZVTOOLS_VF_VIDEO_BYTES = 1047552;  // 1 MiB less 1 KiB

struct zvtools_pcie_bw_link_s {
    int32_t up_result;
    uint64_t up_count;
    int32_t down_result;
    uint64_t down_count;
};
static_assert(sizeof(zvtools_pcie_bw_link_s) == 24, "PCIe link entry");
struct zvtools_pcie_bw_monitor_s {
    uint8_t reserved[8];
    uint64_t timestamp_ns;
    zvtools_pcie_bw_link_s link[3];  // 0 host, 1 previous, 2 next
};
static_assert(sizeof(zvtools_pcie_bw_monitor_s) == 88, "PCIe bandwidth monitor record");
static_assert(offsetof(zvtools_pcie_bw_monitor_s, link) == 16, "PCIe bandwidth monitor record");

struct zvtools_video_cmd_s {
    uint32_t reserved0;
    uint32_t die_index;
    uint8_t reserved1[8];
    uint32_t sub_cmd;
    uint8_t body[18432];
};
static_assert(sizeof(zvtools_video_cmd_s) == 18452, "video command record");
static_assert(offsetof(zvtools_video_cmd_s, die_index) == 4, "video command record");
static_assert(offsetof(zvtools_video_cmd_s, sub_cmd) == 16, "video command record");

struct zvtools_diag_cmd_s {
    uint32_t reserved0;
    uint32_t die_index;
    uint32_t sub_cmd;
    uint32_t reserved1;
};
static_assert(offsetof(zvtools_diag_cmd_s, die_index) == 4, "diagnostic record");
static_assert(offsetof(zvtools_diag_cmd_s, sub_cmd) == 8, "diagnostic record");

struct zvtools_ddr_test_block_s {
    uint32_t die_index;
    uint32_t size;
    uint32_t arg;       // descriptor or argument
    uint64_t dev_addr;  // device address
    uint8_t reserved[12];
    uint32_t word32;
    uint32_t word36;
};
static_assert(sizeof(zvtools_ddr_test_block_s) == 40, "DDR test block");
static_assert(offsetof(zvtools_ddr_test_block_s, dev_addr) == 12, "DDR test block");
static_assert(offsetof(zvtools_ddr_test_block_s, word32) == 32, "DDR test block");

struct zvtools_ddr_test_cmd_s {
    uint32_t reserved0;
    uint32_t kind;  // 1 allocate, 3 start, 4 peer-to-peer, 5 device-to-device
    uint8_t reserved1[16];
    uint32_t arg;
    uint32_t suc_cnt;
    uint32_t fail_cnt;
    uint8_t reserved2[256];
    zvtools_ddr_test_block_s a;
    zvtools_ddr_test_block_s b;
};
static_assert(sizeof(zvtools_ddr_test_cmd_s) == 372, "DDR test command");
static_assert(offsetof(zvtools_ddr_test_cmd_s, kind) == 4, "DDR test command");
static_assert(offsetof(zvtools_ddr_test_cmd_s, arg) == 24, "DDR test command");
static_assert(offsetof(zvtools_ddr_test_cmd_s, suc_cnt) == 28, "DDR test command");
static_assert(offsetof(zvtools_ddr_test_cmd_s, fail_cnt) == 32, "DDR test command");
static_assert(offsetof(zvtools_ddr_test_cmd_s, a) == 292, "DDR test command");
static_assert(offsetof(zvtools_ddr_test_cmd_s, b) == 332, "DDR test command");
constexpr unsigned ZVTOOLS_DDR_TEST_BUF = 512;
constexpr unsigned ZVTOOLS_DDR_TEST_FD_OFFSET = 300;

// ---------------------------------------------------------------------------
// Firmware upgrade (requests 0xa128-0xa12b, 0xa20b, 0xa11e)
// ---------------------------------------------------------------------------
struct bmcu_xspi_ver {
    uint32_t buf_size;
    uint32_t die_index;
    char bmcu_active[32];
    char bmcu_backup[32];
    uint32_t die_num;
    char xpi_ver1[32];
    char xpi_ver2[32];
};
static_assert(offsetof(bmcu_xspi_ver, bmcu_active) == 8, "version record");
static_assert(offsetof(bmcu_xspi_ver, bmcu_backup) == 40, "version record");
static_assert(offsetof(bmcu_xspi_ver, die_num) == 72, "version record");
static_assert(offsetof(bmcu_xspi_ver, xpi_ver1) == 76, "version record");
static_assert(offsetof(bmcu_xspi_ver, xpi_ver2) == 108, "version record");

// Image record handed over for every upgrade; buf_size image bytes follow.
struct flash_bmcu_xspi {
    uint32_t die_index;
    uint32_t buf_size;
    uint8_t image[1];
};
static_assert(offsetof(flash_bmcu_xspi, image) == 8, "image record");

struct zvtools_upgrade_status_s {
    uint32_t die_index;
    uint32_t kind;    // 0 BMCU, 1 XSPI
    uint32_t status;  // filled by the driver
};
static_assert(sizeof(zvtools_upgrade_status_s) == 12, "upgrade-status record");

struct zvtools_fw_update_s {
    uint32_t type;  // 5 PMCU, 6 BL0 (full image)
    uint32_t die_index;
    uint8_t reserved0[36];
    uint32_t length;
    uint64_t image;
    uint8_t reserved1[60];
};
static_assert(sizeof(zvtools_fw_update_s) == 116, "firmware upgrade record");
static_assert(offsetof(zvtools_fw_update_s, length) == 44, "firmware upgrade record");
static_assert(offsetof(zvtools_fw_update_s, image) == 48, "firmware upgrade record");

struct zvtools_log_status_s {
    uint32_t die_index;
    uint32_t size;   // 500
    uint32_t flags;  // 0x80000000
    uint64_t buf;
};
static_assert(sizeof(zvtools_log_status_s) == 20, "log-status record");
static_assert(offsetof(zvtools_log_status_s, buf) == 12, "log-status record");

#pragma pack(pop)

// ---------------------------------------------------------------------------
// RAS event records (PCIe sub-command 28)
// ---------------------------------------------------------------------------

#pragma pack(push, 1)

// One raw event as the driver hands it out.
struct tarnwick_ras_err_info {
    uint32_t time;        // seconds since 1970-01-01 00:00 UTC
    uint32_t word;        // packed: bits 8-11 severity, 12-19 cause, 20-27 subcomp, 28-31 component
    uint32_t payload[6];  // component-specific words
};
static_assert(sizeof(tarnwick_ras_err_info) == 32, "raw RAS record is 32 bytes");
static_assert(offsetof(tarnwick_ras_err_info, word) == 4, "packed word at 4");
static_assert(offsetof(tarnwick_ras_err_info, payload) == 8, "payload at 8");

constexpr unsigned kRasRawRecords = 128;

// Batch read buffer of sub-command 28, owned and zeroed by the caller.
struct zvtools_err_info_t {
    uint32_t pos;          // index of the first record wanted
    uint8_t max_count;     // most records wanted
    uint8_t type;          // 0 current, 1 history
    uint8_t err_count;     // records returned by the driver
    uint8_t reserved[13];
    tarnwick_ras_err_info records[kRasRawRecords];
};
static_assert(sizeof(zvtools_err_info_t) == 4116, "RAS read buffer is 4,116 bytes");
static_assert(offsetof(zvtools_err_info_t, max_count) == 4, "max_count at 4");
static_assert(offsetof(zvtools_err_info_t, type) == 5, "type at 5");
static_assert(offsetof(zvtools_err_info_t, err_count) == 6, "err_count at 6");
static_assert(offsetof(zvtools_err_info_t, records) == 20, "records at 20");

#pragma pack(pop)

// ---------------------------------------------------------------------------
// Runtime, process and heartbeat records (PCIe sub-commands 21-23) and the
// shared-memory window
// ---------------------------------------------------------------------------

// Die index that asks for all dies at once.
constexpr uint32_t ZVTOOLS_ALL_DIES = 0xFFFFFFFFu;


// Memory zones of a die, in the order used everywhere.
enum zvtools_runtime_zone_e : int {
    ZVTOOLS_ZONE_STREAM = 0,
    ZVTOOLS_ZONE_MODEL = 1,
    ZVTOOLS_ZONE_VDSP_OPERATOR = 2,
    ZVTOOLS_ZONE_SHARE = 3,
    ZVTOOLS_ZONE_ODSP_OPERATOR = 4,
    ZVTOOLS_ZONE_COUNT = 5
};

#pragma pack(push, 1)

// The calling process as the driver sees it.
struct zvtools_current_process_info_s {
    uint32_t die_index;
    uint32_t pid;    // host namespace
    uint32_t vpid;   // inside its own pid namespace
    uint32_t level;  // pid-namespace nesting level, 0 = host
    uint64_t ns;     // pid-namespace identifier
    uint8_t reserved[16];
};
static_assert(sizeof(zvtools_current_process_info_s) == 40, "current process record");
static_assert(offsetof(zvtools_current_process_info_s, pid) == 4, "current process record");
static_assert(offsetof(zvtools_current_process_info_s, vpid) == 8, "current process record");
static_assert(offsetof(zvtools_current_process_info_s, level) == 12, "current process record");
static_assert(offsetof(zvtools_current_process_info_s, ns) == 16, "current process record");
static_assert(offsetof(zvtools_current_process_info_s, reserved) == 24, "current process record");

// One die with runtime bookkeeping.
struct zvtools_runtime_info_head_s {
    uint32_t die_index;
    uint32_t die_id;  // the accelerator runtime's number for the die
    uint32_t ai_version;
    uint32_t zone_count;
    uint32_t process_count;
    char version_str[32];
};
static_assert(sizeof(zvtools_runtime_info_head_s) == 52, "runtime head");
static_assert(offsetof(zvtools_runtime_info_head_s, die_id) == 4, "runtime head");
static_assert(offsetof(zvtools_runtime_info_head_s, ai_version) == 8, "runtime head");
static_assert(offsetof(zvtools_runtime_info_head_s, zone_count) == 12, "runtime head");
static_assert(offsetof(zvtools_runtime_info_head_s, process_count) == 16, "runtime head");
static_assert(offsetof(zvtools_runtime_info_head_s, version_str) == 20, "runtime head");

// Total and free bytes of one zone.
struct zvtools_runtime_zone_s {
    uint64_t total;
    uint64_t free;
};
static_assert(sizeof(zvtools_runtime_zone_s) == 16, "zone pair");

// DDR use of one die, zone by zone.
struct zvtools_runtime_zone_usage_s {
    uint32_t die_index;  // bits 24-31: the runtime's device number
    uint64_t ddr_total_size;
    zvtools_runtime_zone_s runtime_zone_stream;
    zvtools_runtime_zone_s runtime_zone_model;
    zvtools_runtime_zone_s runtime_zone_vdsp_operator;
    zvtools_runtime_zone_s runtime_zone_share;
    zvtools_runtime_zone_s runtime_zone_odsp_operator;

    // Zone by number (ZVTOOLS_ZONE_*), nullptr for any other number.
    const zvtools_runtime_zone_s* Zone(int zone) const
    {
        switch (zone) {
            case ZVTOOLS_ZONE_STREAM: return &runtime_zone_stream;
            case ZVTOOLS_ZONE_MODEL: return &runtime_zone_model;
            case ZVTOOLS_ZONE_VDSP_OPERATOR: return &runtime_zone_vdsp_operator;
            case ZVTOOLS_ZONE_SHARE: return &runtime_zone_share;
            case ZVTOOLS_ZONE_ODSP_OPERATOR: return &runtime_zone_odsp_operator;
            default: return nullptr;
        }
    }
};
static_assert(sizeof(zvtools_runtime_zone_usage_s) == 92, "zone usage");
static_assert(offsetof(zvtools_runtime_zone_usage_s, ddr_total_size) == 4, "zone usage");
static_assert(offsetof(zvtools_runtime_zone_usage_s, runtime_zone_stream) == 12, "zone usage");
static_assert(offsetof(zvtools_runtime_zone_usage_s, runtime_zone_model) == 28, "zone usage");
static_assert(offsetof(zvtools_runtime_zone_usage_s, runtime_zone_vdsp_operator) == 44, "zone usage");
static_assert(offsetof(zvtools_runtime_zone_usage_s, runtime_zone_share) == 60, "zone usage");
static_assert(offsetof(zvtools_runtime_zone_usage_s, runtime_zone_odsp_operator) == 76, "zone usage");

// One process using one die.
struct zvtools_runtime_process_info_s {
    uint32_t die_index;
    uint32_t pid;
    uint32_t vpid;
    uint32_t level;
    uint64_t ns;
    uint64_t zone_stream;
    uint64_t zone_model;
    uint64_t zone_vdsp_operator;
    uint64_t zone_share;
    uint64_t zone_odsp_operator;
};
static_assert(sizeof(zvtools_runtime_process_info_s) == 64, "process entry");
static_assert(offsetof(zvtools_runtime_process_info_s, ns) == 16, "process entry");
static_assert(offsetof(zvtools_runtime_process_info_s, zone_stream) == 24, "process entry");
static_assert(offsetof(zvtools_runtime_process_info_s, zone_model) == 32, "process entry");
static_assert(offsetof(zvtools_runtime_process_info_s, zone_vdsp_operator) == 40, "process entry");
static_assert(offsetof(zvtools_runtime_process_info_s, zone_share) == 48, "process entry");
static_assert(offsetof(zvtools_runtime_process_info_s, zone_odsp_operator) == 56, "process entry");

// Runtime-information request (sub-command 21): the caller owns the arrays
// and sets their capacities; the driver fills them and the counts.
struct zvtools_runtime_info_s {
    int32_t info_head_max_num;
    int32_t info_head_num;
    zvtools_runtime_info_head_s* info_head;
    int32_t zone_usage_max_num;
    int32_t zone_usage_num;
    zvtools_runtime_zone_usage_s* zone_usage;
    int32_t process_info_max_num;
    int32_t process_info_num;
    zvtools_runtime_process_info_s* process_info;
    zvtools_current_process_info_s current_process_info;
};
static_assert(sizeof(void*) == 8, "the runtime record carries 64-bit pointers");
static_assert(sizeof(zvtools_runtime_info_s) == 88, "runtime info");
static_assert(offsetof(zvtools_runtime_info_s, info_head_num) == 4, "runtime info");
static_assert(offsetof(zvtools_runtime_info_s, info_head) == 8, "runtime info");
static_assert(offsetof(zvtools_runtime_info_s, zone_usage_max_num) == 16, "runtime info");
static_assert(offsetof(zvtools_runtime_info_s, zone_usage_num) == 20, "runtime info");
static_assert(offsetof(zvtools_runtime_info_s, zone_usage) == 24, "runtime info");
static_assert(offsetof(zvtools_runtime_info_s, process_info_max_num) == 32, "runtime info");
static_assert(offsetof(zvtools_runtime_info_s, process_info_num) == 36, "runtime info");
static_assert(offsetof(zvtools_runtime_info_s, process_info) == 40, "runtime info");
static_assert(offsetof(zvtools_runtime_info_s, current_process_info) == 48, "runtime info");

// Heartbeat history: 100 samples of 30 core counters, sample-major, sample 0
// current and sample s taken s * 3 seconds earlier.
constexpr int ZVTOOLS_HEARTBEAT_SAMPLES = 100;
constexpr int ZVTOOLS_HEARTBEAT_CORES = 30;
struct zvtools_heartbeat_count_s {
    uint32_t die_index;
    uint32_t count[ZVTOOLS_HEARTBEAT_SAMPLES][ZVTOOLS_HEARTBEAT_CORES];
};
static_assert(sizeof(zvtools_heartbeat_count_s) == 12004, "heartbeat record");
static_assert(offsetof(zvtools_heartbeat_count_s, count) == 4, "heartbeat record");

// Argument of the shared-memory read; an older driver takes the first 56 bytes.
struct zvtools_sharedmem_req_s {
    uint8_t reserved0[32];
    uint32_t param;
    uint32_t size;    // bytes of the caller's buffer
    uint64_t buffer;  // address of the caller's buffer
    uint8_t reserved1[24];
};
static_assert(sizeof(zvtools_sharedmem_req_s) == 72, "shared-memory request");
static_assert(offsetof(zvtools_sharedmem_req_s, param) == 32, "shared-memory request");
static_assert(offsetof(zvtools_sharedmem_req_s, size) == 36, "shared-memory request");
static_assert(offsetof(zvtools_sharedmem_req_s, buffer) == 40, "shared-memory request");
static_assert(offsetof(zvtools_sharedmem_req_s, reserved1) == 48, "shared-memory request");
static_assert((zvtools::req::kSharedMem >> 16 & 0x3fff) == sizeof(zvtools_sharedmem_req_s), "long form");
static_assert((zvtools::req::kSharedMemOld >> 16 & 0x3fff) == 56, "short form");

// Answer of the core time sync (0xa127): per core 0 to 28 the reference
// ticks (100 ns), the cycle counter, its frequency (Hz) and the packed time
// (seconds << 16 | milliseconds); the host time of the synchronisation (ns);
// the host times of units 24 to 28, which the host derives (0 as answered).
constexpr int ZVTOOLS_TIME_SYNC_CORES = 29;
struct core_time_sync_core_s {
    uint32_t t0;
    uint32_t counter;
    uint32_t freq;
    uint32_t packed_time;
};
struct core_time_sync_data_s {
    core_time_sync_core_s core[ZVTOOLS_TIME_SYNC_CORES];
    uint8_t reserved[184];
    uint64_t host_ns;
    uint64_t unit_host_ns[5];
};
static_assert(sizeof(core_time_sync_core_s) == 16, "time-sync core entry");
static_assert(sizeof(core_time_sync_data_s) == 696, "time-sync record");
static_assert(offsetof(core_time_sync_data_s, reserved) == 464, "time-sync record");
static_assert(offsetof(core_time_sync_data_s, host_ns) == 648, "time-sync record");
static_assert(offsetof(core_time_sync_data_s, unit_host_ns) == 656, "time-sync record");

// Profiler checkpoints in card memory: the control block (byte c bit 0: core
// c's checkpoints on), the ring pointer table (entry c: u64 lap counter, u64
// write offset) and the CMCU's checkpoint ring (core 28) of 220-byte records.
constexpr uint64_t ZVTOOLS_CKPT_CTRL_ADDR = 0x8CF4200;
constexpr uint64_t ZVTOOLS_CKPT_TABLE_ADDR = 0x8CF4220;
constexpr uint32_t ZVTOOLS_CKPT_TABLE_BYTES = 464;
constexpr uint32_t ZVTOOLS_CKPT_CMCU_CORE = 28;
constexpr uint64_t ZVTOOLS_CKPT_CMCU_RING_ADDR = 0x812480000ULL;
constexpr uint32_t ZVTOOLS_CMCU_RECORD_BYTES = 220;
constexpr uint32_t ZVTOOLS_CMCU_RING_BYTES = 524260;  // 2,383 records

struct s_profiler_cmcu_model {  // model start and end
    int32_t model_name;
    uint32_t model_id[4];
    int32_t layer_count;
    uint16_t batch_size;
    uint16_t req_src;  // 0 invalid, 1 host, 2 + n VDSP n
    uint16_t vdsp_total_msg_index;
    uint16_t reserved;
    char name_text[164];
};
struct s_profiler_cmcu_layer {  // layer start and end
    int32_t model_name;
    uint32_t model_id[4];
    uint16_t real_layer_id;
    uint16_t pipeline_id;
    uint8_t group_id;
    uint8_t group_flag;
    uint8_t batch_id;
    uint8_t reserved[169];
};
struct s_profiler_cmcu_opcode {  // micro-operations
    uint8_t reserved[5];
    uint16_t cycles;
    uint8_t count;
    uint8_t bytes[188];
};
struct s_profiler_cmcu_section {
    uint8_t reserved0;
    uint8_t kind;
    uint16_t reserved1;
    uint32_t counter;
    uint32_t counter_after;  // 0: not given
    uint32_t sn;
    int32_t pid;
    uint32_t packed_time;  // seconds << 16 | milliseconds
    union {
        s_profiler_cmcu_model model;
        s_profiler_cmcu_layer layer;
        s_profiler_cmcu_opcode op;
        uint8_t raw[196];
    };
};
static_assert(sizeof(s_profiler_cmcu_section) == ZVTOOLS_CMCU_RECORD_BYTES, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, kind) == 1, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, counter) == 4, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, counter_after) == 8, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, sn) == 12, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, pid) == 16, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, packed_time) == 20, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, model) + offsetof(s_profiler_cmcu_model, model_id) == 28, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, model) + offsetof(s_profiler_cmcu_model, layer_count) == 44, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, model) + offsetof(s_profiler_cmcu_model, batch_size) == 48, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, model) + offsetof(s_profiler_cmcu_model, req_src) == 50, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, model) + offsetof(s_profiler_cmcu_model, vdsp_total_msg_index) == 52,
              "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, model) + offsetof(s_profiler_cmcu_model, name_text) == 56, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, layer) + offsetof(s_profiler_cmcu_layer, real_layer_id) == 44,
              "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, layer) + offsetof(s_profiler_cmcu_layer, pipeline_id) == 46, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, layer) + offsetof(s_profiler_cmcu_layer, group_id) == 48, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, layer) + offsetof(s_profiler_cmcu_layer, batch_id) == 50, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, op) + offsetof(s_profiler_cmcu_opcode, cycles) == 29, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, op) + offsetof(s_profiler_cmcu_opcode, count) == 31, "CMCU record");
static_assert(offsetof(s_profiler_cmcu_section, op) + offsetof(s_profiler_cmcu_opcode, bytes) == 32, "CMCU record");

// The checkpoint areas of the VDSP cores (cores 24 to 27): 80-byte sections.
constexpr unsigned ZVTOOLS_CKPT_VDSP_FIRST_CORE = 24;
constexpr unsigned ZVTOOLS_CKPT_VDSP_CORES = 4;
constexpr uint32_t ZVTOOLS_VDSP_RECORD_BYTES = 80;
constexpr uint32_t ZVTOOLS_VDSP_AREA_BYTES = 0x7ffd0;  // 6,553 sections
// The card address of VDSP core c's area: base + (c - 24) x step.
constexpr uint64_t ZVTOOLS_CKPT_VDSP_RING_ADDR = 0x813C80000ULL;
constexpr uint64_t ZVTOOLS_CKPT_VDSP_RING_STEP = 0x100000ULL;
struct s_profiler_vdsp_section {
    uint8_t unused0;
    uint8_t kind;  // 4 host->VDSP, 5 VDSP->host, 6/7 opcode start/end, 8 VDSP->CMCU, 9 CMCU->VDSP
    uint16_t unused2;
    uint32_t counter;
    uint32_t counter2;
    uint32_t sn;
    uint32_t pid;
    uint32_t packed_time;
    uint32_t data_id;
    uint32_t stream_id;
    uint32_t word32;  // kind 4: message ring index; others: context id
    uint32_t word36;  // kinds 5, 8, 9: message ring index; kind 7: operator id
    uint16_t loop_index;       // kinds 8, 9; kind 7: low half of the loop count
    uint16_t total_msg_index;  // kinds 8, 9; kind 7: high half of the loop count
    uint8_t unused44[36];
};
static_assert(sizeof(s_profiler_vdsp_section) == ZVTOOLS_VDSP_RECORD_BYTES, "VDSP section");
static_assert(offsetof(s_profiler_vdsp_section, kind) == 1, "VDSP section");
static_assert(offsetof(s_profiler_vdsp_section, counter) == 4, "VDSP section");
static_assert(offsetof(s_profiler_vdsp_section, sn) == 12, "VDSP section");
static_assert(offsetof(s_profiler_vdsp_section, pid) == 16, "VDSP section");
static_assert(offsetof(s_profiler_vdsp_section, packed_time) == 20, "VDSP section");
static_assert(offsetof(s_profiler_vdsp_section, data_id) == 24, "VDSP section");
static_assert(offsetof(s_profiler_vdsp_section, stream_id) == 28, "VDSP section");
static_assert(offsetof(s_profiler_vdsp_section, word32) == 32, "VDSP section");
static_assert(offsetof(s_profiler_vdsp_section, word36) == 36, "VDSP section");
static_assert(offsetof(s_profiler_vdsp_section, loop_index) == 40, "VDSP section");
static_assert(offsetof(s_profiler_vdsp_section, total_msg_index) == 42, "VDSP section");

// The host-side checkpoints of the PCIe link (checkpoint kinds 6, 7 and 9 on
// core 29): a poll fills bytes 4-7 with the payload's byte count and the
// whole records from byte 8; nothing else of the buffer is written.
constexpr unsigned ZVTOOLS_CKPT_PCIE_CORE = 29;
constexpr uint32_t ZVTOOLS_CKPT_POLL_HEAD_BYTES = 8;
constexpr uint32_t ZVTOOLS_CKPT_POLL_COUNT_OFFSET = 4;
struct s_profiler_dma_checkpoint {
    uint32_t unused0;
    int32_t pid;
    uint32_t unused8;
    uint32_t dev_id;
    uint32_t die_id;
    uint32_t die_index;
    uint64_t recv_ns;     // the driver received the request
    uint64_t trigger_ns;  // the host triggered the transfer
    uint32_t tick_start;  // card ticks at the start and the end of the transfer
    uint32_t tick_end;
    uint64_t notify_ns;  // the driver told the host the transfer was done
    uint64_t axi_addr;
    uint32_t direction;  // 0 host to card, else card to host
    uint32_t data_size;
    uint8_t unused72[16];
};
static_assert(sizeof(s_profiler_dma_checkpoint) == 88, "DMA checkpoint");
static_assert(offsetof(s_profiler_dma_checkpoint, pid) == 4, "DMA checkpoint");
static_assert(offsetof(s_profiler_dma_checkpoint, dev_id) == 12, "DMA checkpoint");
static_assert(offsetof(s_profiler_dma_checkpoint, die_index) == 20, "DMA checkpoint");
static_assert(offsetof(s_profiler_dma_checkpoint, recv_ns) == 24, "DMA checkpoint");
static_assert(offsetof(s_profiler_dma_checkpoint, trigger_ns) == 32, "DMA checkpoint");
static_assert(offsetof(s_profiler_dma_checkpoint, tick_start) == 40, "DMA checkpoint");
static_assert(offsetof(s_profiler_dma_checkpoint, tick_end) == 44, "DMA checkpoint");
static_assert(offsetof(s_profiler_dma_checkpoint, notify_ns) == 48, "DMA checkpoint");
static_assert(offsetof(s_profiler_dma_checkpoint, axi_addr) == 56, "DMA checkpoint");
static_assert(offsetof(s_profiler_dma_checkpoint, direction) == 64, "DMA checkpoint");
static_assert(offsetof(s_profiler_dma_checkpoint, data_size) == 68, "DMA checkpoint");

struct s_profiler_msg_checkpoint {
    uint32_t unused0;
    int32_t pid;
    uint32_t unused8;
    uint32_t dev_id;
    uint32_t die_id;
    uint32_t die_index;
    uint64_t send_ns;  // the host sent the message
    uint64_t recv_ns;  // the firmware received it
    uint32_t core_bits;  // receiving core: bit 0 CMCU, bits 8-11 VDSP0-3
    uint32_t cmd;
    uint8_t unused48[16];
};
static_assert(sizeof(s_profiler_msg_checkpoint) == 64, "message checkpoint");
static_assert(offsetof(s_profiler_msg_checkpoint, pid) == 4, "message checkpoint");
static_assert(offsetof(s_profiler_msg_checkpoint, dev_id) == 12, "message checkpoint");
static_assert(offsetof(s_profiler_msg_checkpoint, die_index) == 20, "message checkpoint");
static_assert(offsetof(s_profiler_msg_checkpoint, send_ns) == 24, "message checkpoint");
static_assert(offsetof(s_profiler_msg_checkpoint, recv_ns) == 32, "message checkpoint");
static_assert(offsetof(s_profiler_msg_checkpoint, core_bits) == 40, "message checkpoint");
static_assert(offsetof(s_profiler_msg_checkpoint, cmd) == 44, "message checkpoint");

struct s_profiler_app_checkpoint {
    uint32_t unused0;
    uint64_t pid;
    uint32_t tid;
    uint64_t ns;
    uint32_t level;
    uint64_t time_ns;  // the checkpoint's time
    uint32_t sn;
    uint32_t die_index;
    uint32_t file_node_id;
    uint8_t unused48[32];
    uint32_t subtype;
    uint32_t json_str_len;  // declared payload length
    uint8_t payload[256];
};
static_assert(sizeof(s_profiler_app_checkpoint) == 344, "application checkpoint");
static_assert(offsetof(s_profiler_app_checkpoint, pid) == 4, "application checkpoint");
static_assert(offsetof(s_profiler_app_checkpoint, tid) == 12, "application checkpoint");
static_assert(offsetof(s_profiler_app_checkpoint, ns) == 16, "application checkpoint");
static_assert(offsetof(s_profiler_app_checkpoint, level) == 24, "application checkpoint");
static_assert(offsetof(s_profiler_app_checkpoint, time_ns) == 28, "application checkpoint");
static_assert(offsetof(s_profiler_app_checkpoint, sn) == 36, "application checkpoint");
static_assert(offsetof(s_profiler_app_checkpoint, die_index) == 40, "application checkpoint");
static_assert(offsetof(s_profiler_app_checkpoint, file_node_id) == 44, "application checkpoint");
static_assert(offsetof(s_profiler_app_checkpoint, subtype) == 80, "application checkpoint");
static_assert(offsetof(s_profiler_app_checkpoint, json_str_len) == 84, "application checkpoint");
static_assert(offsetof(s_profiler_app_checkpoint, payload) == 88, "application checkpoint");


#pragma pack(pop)
