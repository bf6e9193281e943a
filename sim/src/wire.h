// Byte layouts of the control-node requests as the driver sees them.
//
// Everything is little-endian and packed; the static_asserts pin every size
// and offset that the library relies on. The simulator fills and reads these
// records only through these definitions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zvsim {
namespace wire {

#pragma pack(push, 1)

// Fetch record of requests 0xa116 (firmware path) and 0xa119 (PCIe path).
struct TransData {
  // block_id, device_id, die_id and die_index take the first 16 bytes in that order, so addr lands
  // on its natural offset 16.
  uint32_t block_id;
  uint32_t device_id;
  uint32_t die_id;
  uint32_t die_index;
  uint64_t addr;
  uint32_t flag;
  uint32_t read_size;
  uint64_t read_ptr;
  uint32_t write_size;
  // write_size ends at 44, so write_ptr starts there. A naturally aligned uint64_t would move to
  // 48 and break the asserted 56 bytes, which is why the records sit inside pack(1).
  uint64_t write_ptr;
  int32_t errcode;
};
// The 52 bytes up to errcode plus its 4 bytes make 56. A field change must move every offset below
// with it.
static_assert(sizeof(TransData) == 56, "fetch record size");
static_assert(offsetof(TransData, die_index) == 12, "die_index");
static_assert(offsetof(TransData, addr) == 16, "addr");
static_assert(offsetof(TransData, flag) == 24, "flag");
static_assert(offsetof(TransData, read_size) == 28, "read_buf.size");
static_assert(offsetof(TransData, read_ptr) == 32, "read_buf.ptr");
static_assert(offsetof(TransData, write_size) == 40, "write_buf.size");
static_assert(offsetof(TransData, write_ptr) == 44, "write_buf.ptr");
static_assert(offsetof(TransData, errcode) == 52, "errcode");

// Firmware request and reply header.
struct CmdHeader {
  // 4 (unit) + 2 (data_len) + 1 (flag) + 1 (cmd) bytes put addr at offset 8, and the 16-byte total
  // leaves no padding.
  uint32_t unit;
  uint16_t data_len;
  uint8_t flag;
  uint8_t cmd;
  uint64_t addr;
};
static_assert(sizeof(CmdHeader) == 16, "command header size");
static_assert(offsetof(CmdHeader, data_len) == 4, "data_len");
static_assert(offsetof(CmdHeader, flag) == 6, "flag");
static_assert(offsetof(CmdHeader, cmd) == 7, "cmd");
static_assert(offsetof(CmdHeader, addr) == 8, "addr");

constexpr uint8_t kReplyAnswered = 3;

// Application-category record of request 0xa111.
struct Category {
  // Five 4-byte words with no gaps make 20 bytes.
  int32_t category;
  int32_t mode;
  uint32_t device_id;
  uint32_t die_id;
  uint32_t die_index;
};
static_assert(sizeof(Category) == 20, "category record size");

// Argument block of requests 0xa202 and 0xa213.
struct IoctlArg {
  // Only refresh, count, size and buffer are named, and the reserved arrays hold their places. 4 +
  // 36 puts count at 40, and 44 + 12 puts size at 56.
  uint32_t refresh;
  uint8_t reserved0[36];
  uint32_t count;
  uint8_t reserved1[12];
  uint32_t size;
  // buffer is a 64-bit address at offset 60, which is not 8-byte aligned. Its 8 bytes plus the 48
  // reserved bytes end the block at 116.
  uint64_t buffer;
  uint8_t reserved2[48];
};
static_assert(sizeof(IoctlArg) == 116, "ioctl_arg size");
static_assert(offsetof(IoctlArg, count) == 40, "count");
static_assert(offsetof(IoctlArg, size) == 56, "size");
static_assert(offsetof(IoctlArg, buffer) == 60, "buffer");

constexpr uint32_t kMagic = 0xA283419Du;

// Base-information record (256 bytes).
struct BaseInfo {
  // 16 reserved bytes put magic_number at 16. Another 16 put the three version words at 36, 40 and
  // 44.
  uint8_t reserved0[16];
  uint32_t magic_number;
  uint8_t reserved1[16];
  uint32_t tools_ver_major;
  uint32_t tools_ver_middle;
  uint32_t tools_ver_minor;
  // max_num, device_info_size, card_change_count and tools_feature sit at 48, 52, 56 and 60. The
  // 192 reserved bytes fill from 64 to 256.
  uint32_t max_num;
  uint32_t device_info_size;
  uint32_t card_change_count;
  uint32_t tools_feature;
  uint8_t reserved2[192];
};
static_assert(sizeof(BaseInfo) == 256, "base info size");
static_assert(offsetof(BaseInfo, magic_number) == 16, "magic");
static_assert(offsetof(BaseInfo, tools_ver_major) == 36, "major");
static_assert(offsetof(BaseInfo, tools_ver_middle) == 40, "middle");
static_assert(offsetof(BaseInfo, tools_ver_minor) == 44, "minor");
static_assert(offsetof(BaseInfo, max_num) == 48, "max_num");
static_assert(offsetof(BaseInfo, device_info_size) == 52, "device_info_size");
static_assert(offsetof(BaseInfo, card_change_count) == 56, "card_change_count");
static_assert(offsetof(BaseInfo, tools_feature) == 60, "tools_feature");

// Request buffer of 0xa202 for v2 records.
constexpr size_t kV2RequestSize = 264;
// The 264-byte v2 request is 256 bytes followed by an 8-byte device-information address at offset
// 256 (256 + 8 = 264).
constexpr size_t kV2DevInfoAddrOffset = 256;
// Request buffer of 0xa202 for v1.5 records.
struct V15Header {
  // Unlike BaseInfo, magic_number here is at offset 0. The 16 reserved bytes after it put the
  // version words at 20, 24 and 28, and 104 more end the header at 136.
  uint32_t magic_number;
  uint8_t reserved0[16];
  uint32_t tools_ver_major;
  uint32_t tools_ver_middle;
  uint32_t tools_ver_minor;
  uint8_t reserved1[104];
};
static_assert(sizeof(V15Header) == 136, "v1.5 header size");
static_assert(offsetof(V15Header, tools_ver_major) == 20, "v1.5 major");
static_assert(offsetof(V15Header, tools_ver_minor) == 28, "v1.5 minor");
constexpr size_t kV15RequestSize = 144;
// As in v2, the address follows the header directly, and 136 + 8 = 144.
constexpr size_t kV15DevInfoAddrOffset = 136;

// Device node: name under /dev and its device number.
struct NodeBase {
  // With majormin the record is 36 bytes. The die and device records below embed nodes at 36-byte
  // steps.
  char name[32];
  uint32_t majormin;
};
static_assert(sizeof(NodeBase) == 36, "node record size");

// majormin: bits 16-27 major, bits 0-15 minor low, bits 28-31 minor bits 16-19.
constexpr uint32_t PackMajorMin(uint32_t major, uint32_t minor) {
  // For example, major 0x1FA and minor 0x12345 give 0x01FA0000 | 0x2345 | 0x10000000 = 0x11FA2345.
  // Bits of major above 12 and of minor above 20 are dropped.
  return ((major & 0xFFFu) << 16) | (minor & 0xFFFFu) | (((minor >> 16) & 0xFu) << 28);
}
// On 0x11FA2345, MajorOf gives 0x1FA and MinorOf rebuilds 0x2345 | (0x1 << 16) = 0x12345. The pair
// inverts PackMajorMin for majors below 0x1000 and minors below 0x100000.
constexpr uint32_t MajorOf(uint32_t mm) { return (mm >> 16) & 0xFFFu; }
constexpr uint32_t MinorOf(uint32_t mm) { return (mm & 0xFFFFu) | (((mm >> 28) & 0xFu) << 16); }

struct BarRange {
  // Two uint64_t make 16 bytes, so each device's bar_address[4][2] takes 128 bytes.
  uint64_t begin;
  uint64_t end;
};

// v2 die record (8,192 bytes).
struct V2Die {
  // 128 reserved bytes put die_index at 128 and the three 36-byte nodes at 132, 168 and 204.
  uint8_t reserved0[128];
  uint32_t die_index;
  NodeBase node_zvcc;
  NodeBase node_render;
  NodeBase node_video;
  char bbox_type[32];
  uint8_t spi_buf[1000];
  uint32_t pcie_nls;
  uint32_t pcie_nlw;
  char fw_ver[4096];
  // card_type and product_sn are 17 bytes each and end at 5410. The two reserved bytes after them
  // bring bbox_code back to 5412.
  char card_type[17];
  char product_sn[17];
  uint8_t reserved1[2];
  uint8_t bbox_code[4][4];
  // After the 16-byte bbox_code, 208 reserved bytes put pkg_id at 5636. Six more after is_super_pf
  // put die_id_in_card at 5644.
  uint8_t reserved2[208];
  uint8_t pkg_id;
  uint8_t is_super_pf;
  uint8_t reserved3[6];
  uint32_t die_id_in_card;
  uint8_t reserved4[128];
  uint32_t pcie_nls_die2die;
  uint32_t pcie_nlw_die2die;
  uint32_t pcie_nls_pkg2pkg;
  uint32_t pcie_nlw_pkg2pkg;
  uint32_t odsp_as_vdsp;
  uint32_t card_index;
  uint32_t board_type;
  char flash_card_type[32];
  char pcie_slot[32];
  uint32_t inventory_done;
  // room begins at 5872, right after inventory_done, and pads the record to 8192.
  uint8_t room[2320];
};
static_assert(sizeof(V2Die) == 8192, "v2 die size");
static_assert(offsetof(V2Die, die_index) == 128, "die_index");
static_assert(offsetof(V2Die, node_zvcc) == 132, "node_zvcc");
static_assert(offsetof(V2Die, node_render) == 168, "node_render");
static_assert(offsetof(V2Die, node_video) == 204, "node_video");
static_assert(offsetof(V2Die, bbox_type) == 240, "bbox_type");
static_assert(offsetof(V2Die, spi_buf) == 272, "spi_buf");
static_assert(offsetof(V2Die, pcie_nls) == 1272, "pcie_nls");
static_assert(offsetof(V2Die, fw_ver) == 1280, "fw_ver");
static_assert(offsetof(V2Die, card_type) == 5376, "card_type");
static_assert(offsetof(V2Die, product_sn) == 5393, "product_sn");
static_assert(offsetof(V2Die, bbox_code) == 5412, "bbox_code");
static_assert(offsetof(V2Die, pkg_id) == 5636, "pkg_id");
static_assert(offsetof(V2Die, is_super_pf) == 5637, "is_super_pf");
static_assert(offsetof(V2Die, die_id_in_card) == 5644, "die_id_in_card");
static_assert(offsetof(V2Die, pcie_nls_die2die) == 5776, "pcie_nls_die2die");
static_assert(offsetof(V2Die, odsp_as_vdsp) == 5792, "odsp_as_vdsp");
static_assert(offsetof(V2Die, card_index) == 5796, "card_index");
static_assert(offsetof(V2Die, board_type) == 5800, "board_type");
static_assert(offsetof(V2Die, flash_card_type) == 5804, "flash_card_type");
static_assert(offsetof(V2Die, pcie_slot) == 5836, "pcie_slot");
static_assert(offsetof(V2Die, inventory_done) == 5868, "inventory_done");
static_assert(offsetof(V2Die, room) == 5872, "die information part");

// System configuration of a function (256 bytes).
struct SysCfg {
  // Sixteen one-byte fields fill offsets 0 to 15, so the first 32-bit field is at 16.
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
  // Four bytes at 24 to 27 keep gart_size on 28. reserved32_03 at 32 and 220 reserved bytes end
  // the record at 256.
  uint8_t total_pf_per_card;
  uint8_t total_vf_per_pf;
  uint8_t decoder_sriov_en;
  uint8_t cur_pf_vf_num;
  uint32_t gart_size;
  uint32_t reserved32_03;
  uint8_t reserved[220];
};
static_assert(sizeof(SysCfg) == 256, "sys_cfg size");
static_assert(offsetof(SysCfg, fn_mode) == 10, "fn_mode");
static_assert(offsetof(SysCfg, is_admin_pf) == 12, "is_admin_pf");
static_assert(offsetof(SysCfg, smcu_sync_01) == 16, "smcu_sync_01");
static_assert(offsetof(SysCfg, card_id) == 20, "card_id");
static_assert(offsetof(SysCfg, total_pf_per_card) == 24, "total_pf_per_card");
static_assert(offsetof(SysCfg, gart_size) == 28, "gart_size");
static_assert(offsetof(SysCfg, reserved32_03) == 32, "reserved32_03");

struct PciBus {
  uint8_t number;
  uint8_t primary;
  uint8_t max_bus_speed;
  uint8_t cur_bus_speed;
  // name spans 4 to 51, so domain_id is at 52 and card_id at 56. 68 reserved bytes end the record
  // at 128.
  char name[48];
  uint32_t domain_id;
  uint32_t card_id;
  uint8_t reserved[68];
};
static_assert(sizeof(PciBus) == 128, "pci_bus size");
static_assert(offsetof(PciBus, domain_id) == 52, "domain_id");
static_assert(offsetof(PciBus, card_id) == 56, "pci_bus.card_id");

struct DdrRegion {
  uint64_t noc_addr;
  uint64_t fn_addr;
  uint64_t cpu_pa;
  uint64_t bar_offset;
  uint64_t size;
};
struct DdrInfo {
  uint64_t card_ddr_size;
  uint64_t fn_ddr_size;
  // Each region is five uint64_t (40 bytes), and 16 + 15 × 40 + 16 = 632.
  DdrRegion regions[15];
  uint8_t reserved[16];
};
static_assert(sizeof(DdrInfo) == 632, "ddr_info size");

struct PcieBar {
  uint64_t mmio_start, mmio_end, mmio_len, mmio_flags, noc_addr, fn_base_addr;
};
static_assert(sizeof(PcieBar) == 48, "pcie_bar size");

// v2 device record (51,200 bytes; information part 39,964 bytes).
struct V2Device {
  // The v1.5 device record shares this layout up to die_num at 580 and its dies at 584.
  uint8_t reserved0[128];
  uint32_t dev_id;
  char unid[32];
  char pcie_slot[32];
  char card_type[32];
  char bbox_mode[32];
  char bbox_type[32];
  uint32_t pciid;
  uint32_t pcisubid;
  NodeBase node_kchar;
  NodeBase node_tools;
  NodeBase node_ctrl;
  NodeBase node_version;
  uint32_t ai_cap;
  uint32_t video_cap;
  BarRange bar_address[4][2];
  uint32_t die_num;
  // Four 8,192-byte dies take 32,768 bytes, and 584 + 32768 = 33352, where is_physfn sits.
  V2Die die_info[4];
  uint32_t is_physfn;
  uint32_t is_virtfn;
  uint64_t smcu_access_ddr_address_limit[2];
  uint32_t sriov_dev_id;
  uint32_t sriov_num;
  // fw_ver ends at 37480. sys_cfg (256), pci_bus (128), three nodes (108) and ddr_info (632)
  // follow back to back and end at 38604.
  char fw_ver[4096];
  SysCfg sys_cfg;
  PciBus pci_bus;
  NodeBase gfx_primary_node;
  NodeBase gfx_render_node;
  NodeBase gfx_nulldisp_primary_node;
  DdrInfo ddr_info;
  uint32_t board_type;
  int64_t board_physical_id;
  uint64_t capability0;
  uint32_t pci_state;
  uint8_t mb_spi_buf[1000];
  // Seven 48-byte bars from 39628 end at 39964, where room starts and pads to 51200.
  PcieBar pcie_bar[7];
  uint8_t room[11236];
};
static_assert(sizeof(V2Device) == 51200, "v2 device size");
static_assert(offsetof(V2Device, dev_id) == 128, "dev_id");
static_assert(offsetof(V2Device, unid) == 132, "unid");
static_assert(offsetof(V2Device, pcie_slot) == 164, "pcie_slot");
static_assert(offsetof(V2Device, card_type) == 196, "card_type");
static_assert(offsetof(V2Device, bbox_mode) == 228, "bbox_mode");
static_assert(offsetof(V2Device, bbox_type) == 260, "bbox_type");
static_assert(offsetof(V2Device, pciid) == 292, "pciid");
static_assert(offsetof(V2Device, pcisubid) == 296, "pcisubid");
static_assert(offsetof(V2Device, node_kchar) == 300, "node_kchar");
static_assert(offsetof(V2Device, node_tools) == 336, "node_tools");
static_assert(offsetof(V2Device, node_ctrl) == 372, "node_ctrl");
static_assert(offsetof(V2Device, node_version) == 408, "node_version");
static_assert(offsetof(V2Device, ai_cap) == 444, "ai_cap");
static_assert(offsetof(V2Device, bar_address) == 452, "bar_address");
static_assert(offsetof(V2Device, die_num) == 580, "die_num");
static_assert(offsetof(V2Device, die_info) == 584, "die_info");
static_assert(offsetof(V2Device, is_physfn) == 33352, "is_physfn");
static_assert(offsetof(V2Device, is_virtfn) == 33356, "is_virtfn");
static_assert(offsetof(V2Device, smcu_access_ddr_address_limit) == 33360, "smcu limits");
static_assert(offsetof(V2Device, sriov_dev_id) == 33376, "sriov dev_id");
static_assert(offsetof(V2Device, sriov_num) == 33380, "sriov_num");
static_assert(offsetof(V2Device, fw_ver) == 33384, "fw_ver");
static_assert(offsetof(V2Device, sys_cfg) == 37480, "sys_cfg");
static_assert(offsetof(V2Device, pci_bus) == 37736, "pci_bus");
static_assert(offsetof(V2Device, gfx_primary_node) == 37864, "gfx_primary_node");
static_assert(offsetof(V2Device, gfx_render_node) == 37900, "gfx_render_node");
static_assert(offsetof(V2Device, gfx_nulldisp_primary_node) == 37936, "gfx_nulldisp");
static_assert(offsetof(V2Device, ddr_info) == 37972, "ddr_info");
static_assert(offsetof(V2Device, board_type) == 38604, "board_type");
static_assert(offsetof(V2Device, board_physical_id) == 38608, "board_physical_id");
static_assert(offsetof(V2Device, capability0) == 38616, "capability0");
static_assert(offsetof(V2Device, pci_state) == 38624, "pci_state");
static_assert(offsetof(V2Device, mb_spi_buf) == 38628, "mb_spi_buf");
static_assert(offsetof(V2Device, pcie_bar) == 39628, "pcie_bar");
static_assert(offsetof(V2Device, room) == 39964, "information part");

// This equals the offset of V2Device::room, so it spans the named fields of a v2 device record.
constexpr size_t kV2DeviceInfoPart = 39964;

// v1.5 die record (3,200 bytes).
struct V15Die {
  uint8_t reserved0[128];
  uint32_t die_index;
  NodeBase node_zvcc;
  NodeBase node_render;
  NodeBase node_video;
  char bbox_type[32];
  // The opening matches V2Die up to spi_buf at 272. Here spi_buf is 112 bytes, so fw_ver holds
  // twelve 64-byte strings from 384 to 1152.
  uint8_t spi_buf[112];
  char fw_ver[12][64];
  uint32_t pcie_nls;
  uint32_t pcie_nlw;
  // pcie_nls and pcie_nlw end at 1160, and 2040 reserved bytes make 3200.
  uint8_t reserved1[2040];
};
static_assert(sizeof(V15Die) == 3200, "v1.5 die size");
static_assert(offsetof(V15Die, spi_buf) == 272, "v1.5 spi_buf");
static_assert(offsetof(V15Die, fw_ver) == 384, "v1.5 versions");
static_assert(offsetof(V15Die, pcie_nls) == 1152, "v1.5 pcie_nls");

// v1.5 device record (15,464 bytes).
struct V15Device {
  uint8_t reserved0[128];
  uint32_t dev_id;
  char unid[32];
  char pcie_slot[32];
  char card_type[32];
  char bbox_mode[32];
  char bbox_type[32];
  uint32_t pciid;
  uint32_t pcisubid;
  NodeBase node_kchar;
  NodeBase node_tools;
  NodeBase node_ctrl;
  NodeBase node_version;
  uint32_t ai_cap;
  uint32_t video_cap;
  BarRange bar_address[4][2];
  uint32_t die_num;
  // Four 3,200-byte dies give 584 + 12800 = 13384 for is_physfn. After is_virtfn, the two limits
  // and sriov_dev_id, sriov_num sits at 13412.
  V15Die dies[4];
  uint32_t is_physfn;
  uint32_t is_virtfn;
  uint64_t smcu_access_ddr_address_limit[2];
  uint32_t sriov_dev_id;
  uint32_t sriov_num;
  // 13416 + 2048 reserved bytes give 15464.
  uint8_t reserved1[2048];
};
static_assert(sizeof(V15Device) == 15464, "v1.5 device size");
static_assert(offsetof(V15Device, die_num) == 580, "v1.5 die_num");
static_assert(offsetof(V15Device, dies) == 584, "v1.5 dies");
static_assert(offsetof(V15Device, is_physfn) == 13384, "v1.5 is_physfn");
static_assert(offsetof(V15Device, sriov_num) == 13412, "v1.5 sriov_num");

// v1 die record (144 bytes) and device record (1,000 bytes).
struct V1Die {
  // There is no reserved prefix. die_index (4), three nodes (108) and bbox_type (32) make 144.
  uint32_t die_index;
  NodeBase node_zvcc;
  NodeBase node_render;
  NodeBase node_video;
  char bbox_type[32];
};
static_assert(sizeof(V1Die) == 144, "v1 die size");

struct V1Device {
  // Unlike the v1.5 and v2 records there is no 128-byte prefix and no bbox_type, so pciid sits at
  // 132 and the nodes at 140.
  uint32_t dev_id;
  char unid[32];
  char pcie_slot[32];
  char card_type[32];
  char bbox_mode[32];
  uint32_t pciid;
  uint32_t pcisubid;
  NodeBase node_kchar;
  NodeBase node_tools;
  NodeBase node_ctrl;
  NodeBase node_version;
  uint32_t ai_cap;
  uint32_t video_cap;
  BarRange bar_address[4][2];
  uint32_t die_num;
  // Four 144-byte dies from 424 end the record at 1000.
  V1Die dies[4];
};
static_assert(sizeof(V1Device) == 1000, "v1 device size");
static_assert(offsetof(V1Device, pciid) == 132, "v1 pciid");
static_assert(offsetof(V1Device, node_kchar) == 140, "v1 nodes");
static_assert(offsetof(V1Device, node_ctrl) == 212, "v1 node_ctrl");
static_assert(offsetof(V1Device, ai_cap) == 284, "v1 cap");
static_assert(offsetof(V1Device, bar_address) == 292, "v1 bar_address");
static_assert(offsetof(V1Device, die_num) == 420, "v1 die_num");
static_assert(offsetof(V1Device, dies) == 424, "v1 dies");
constexpr size_t kV1HeaderSize = 24;

#pragma pack(pop)

}  // namespace wire
}  // namespace zvsim
