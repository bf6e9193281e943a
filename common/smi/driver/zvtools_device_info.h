// Device-information records of the control node in their three generations
// (v2, v1.5, v1), the request blocks that carry them, the in-memory forms
// built from them (extended-die card record, physical-card tree), the record
// printers and the loaders that fill them.
//
// Every driver record is little-endian and packed exactly; the static_asserts
// below pin each size and every documented offset.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "zvtools_flavour.h"
#include "zvtools_pcie_api.h"

struct T_ARG_INFO;

namespace zvtools {
class CDevice;
}

// Capacity of the record arrays of the tree and of the loaders' scratch buffers.
constexpr int ZVTOOLS_MAX_DEVICE_NUM = zvtools::kIsZvml ? 128 : 2048;
constexpr uint32_t ZVTOOLS_DEVINFO_MAGIC = 0xA283419D;
constexpr uint32_t ZVTOOLS_V2_RECORD_SIZE = 51200;
constexpr uint32_t ZVTOOLS_V15_RECORD_SIZE = 15464;
constexpr uint32_t ZVTOOLS_V1_RECORD_SIZE = 1000;
constexpr uint32_t ZVTOOLS_CTRL_NODE_MAJOR = 321;
constexpr int ZVTOOLS_EXT_MAX_DIES = 16;
constexpr int ZVTOOLS_TREE_PKGS = 4;
constexpr int ZVTOOLS_TREE_PFS = 4;
constexpr int ZVTOOLS_TREE_VFS = 7;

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

// One physical card assembled from one or more v2 records (in memory only).
// The ranges [reserved0, die_info) and [dev_vfpf_flag, board_type] are laid
// out as in the v2 record, so they are copied as blocks.
struct zvtools_v2_device_info_die_num_ext {
    uint8_t reserved0[128];
    uint32_t dev_id;  // the card index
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
    uint32_t die_num;  // the card's total die count
    zvtools_v2_die_info_u die_info[ZVTOOLS_EXT_MAX_DIES];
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
    uint32_t card_index;
    uint32_t multi_record;
} __attribute__((packed));
static_assert(offsetof(zvtools_v2_device_info_die_num_ext, die_info) ==
                  offsetof(zvtools_v2_device_info_s, die_info),
              "extended header range");
static_assert(offsetof(zvtools_v2_device_info_die_num_ext, board_type) -
                      offsetof(zvtools_v2_device_info_die_num_ext, dev_vfpf_flag) ==
                  offsetof(zvtools_v2_device_info_s, board_type) - offsetof(zvtools_v2_device_info_s, dev_vfpf_flag),
              "extended tail range");

// One function slot of the physical-card tree.
// The small fields of the tree's levels come first, so that walking the tree
// reads one page per level entry rather than pages inside the records.
struct zvtools_v2_devfn_info {
    uint32_t valid;
    uint32_t card_index;
    zvtools::CDevice* device;
    zvtools_v2_device_info_s info;
};

struct zvtools_v2_pf_info {
    uint32_t vf_num;
    uint32_t card_index;
    uint32_t has_vf;
    zvtools_v2_devfn_info pf;
    zvtools_v2_devfn_info vfs[ZVTOOLS_TREE_VFS];
};

struct zvtools_v2_pkg_info {
    uint32_t pkg_id;
    uint32_t fn_num;
    uint32_t pf_num;
    uint32_t vf_num;
    uint32_t card_index;
    zvtools::CDevice* primary_device;
    zvtools_v2_pf_info pfs[ZVTOOLS_TREE_PFS];
};

struct zvtools_v2_aic_info {
    uint32_t card_index;
    uint32_t package_num;
    uint32_t pf_num;
    uint32_t vf_num;
    uint32_t fn_num;
    // Bit 4 * package + PF entry: that entry holds a function (lets a walk
    // skip the empty entries without reading them).
    uint32_t filled_entries;
    zvtools::CDevice* primary_device;
    zvtools_v2_pkg_info packages[ZVTOOLS_TREE_PKGS];
};

namespace zvtools {

// Zero-filled memory taken straight from the kernel: pages that are never
// written cost no resident memory, so large record arrays are cheap until
// filled. Returns null when the mapping fails.
inline void* AllocZeroPages(size_t bytes)
{
    if (bytes == 0) bytes = 1;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
inline void FreeZeroPages(void* p, size_t bytes)
{
    if (p != nullptr) munmap(p, bytes == 0 ? 1 : bytes);
}

// Zeroes bytes of anonymous memory (heap, stack or a private mapping). Whole
// pages inside the range are handed back to the kernel instead of written, so
// they read as zero without becoming resident.
void ZeroAnonymous(void* p, size_t bytes);

// An owned array of n zeroed T (trivially copyable records) in fresh pages.
template <typename T>
class CZeroArray {
public:
    CZeroArray() = default;
    explicit CZeroArray(size_t n) { Reset(n); }
    ~CZeroArray() { Reset(0); }
    CZeroArray(const CZeroArray&) = delete;
    CZeroArray& operator=(const CZeroArray&) = delete;

    // Releases the array and maps n fresh zeroed elements; false when that fails.
    bool Reset(size_t n)
    {
        FreeZeroPages(m_p, m_n * sizeof(T));
        m_p = nullptr;
        m_n = 0;
        if (n == 0) return true;
        m_p = static_cast<T*>(AllocZeroPages(n * sizeof(T)));
        if (m_p == nullptr) return false;
        m_n = n;
        return true;
    }
    T* get() const { return m_p; }
    size_t size() const { return m_n; }
    T& operator[](size_t i) const { return m_p[i]; }

private:
    T* m_p = nullptr;
    size_t m_n = 0;
};

// Growable list of physical cards; each card lives in its own zeroed pages
// (a card is several MiB, mostly empty function slots).
class CAicInfoArray {
public:
    CAicInfoArray() = default;
    ~CAicInfoArray() { clear(); }
    CAicInfoArray(const CAicInfoArray&) = delete;
    CAicInfoArray& operator=(const CAicInfoArray&) = delete;

    size_t size() const { return m_n; }
    zvtools_v2_aic_info& operator[](size_t i) const { return *m_cards[i]; }
    // Grows to n cards (new cards zeroed); throws std::bad_alloc when memory is short.
    void resize(size_t n);
    void clear();

private:
    zvtools_v2_aic_info** m_cards = nullptr;
    size_t m_n = 0;
};

}  // namespace zvtools

// Root of the physical-card tree.
struct zvtools_v2_device_in_host_info {
    uint32_t card_num = 0;
    uint32_t reserved = 0;
    int32_t pf_num = 0;
    int32_t vf_num = 0;
    int32_t fn_num = 0;
    zvtools::CAicInfoArray aic_info;
};

// Record printers (INFO lines of the log sink).
void zvtools_print_node_base(const node_base_info_s& node);
void zvtools_print_die_info(const zvtools_v2_die_info_u& die);
void zvtools_print_device_info(const zvtools_v2_device_info_u& dev);

// Copies text into a fixed field: cut to width - 1 and terminated, the rest cleared.
void zvtools_set_text_field(char* field, size_t width, const char* text, size_t text_len);
inline void zvtools_set_text_field(char* field, size_t width, const char* text)
{
    zvtools_set_text_field(field, width, text, strnlen(text, width));
}

// Loading and translation.
int zvtools_get_device_info(zvtools_v2_device_info_u* devs, int* count, int capacity, T_ARG_INFO* args);
int zvtools_v2_get_device_info(zvtools_v2_device_info_u* devs, int* count, int capacity, T_ARG_INFO* args);
int zvtools_v2_get_base_info(zvtools_v2_base_info_u* base);
int zvtools_v2_get_device_info_all(zvtools_v2_device_info_u* devs, int* count, unsigned capacity, T_ARG_INFO* args);
int zvtools_v1_5_get_device_info_all(zvtools_device_info_s* devs, int* count, int capacity, bool refresh);
int zvtools_v1_get_dev_info(zvtools_v1_dev_info_s* devs, int* count, int capacity);
int zvtools_v15tov2_trans_devinfo(zvtools_v2_device_info_u& out, const zvtools_device_info_s& in);
int zvtools_trans_devinfo(zvtools_v2_device_info_u& out, const zvtools_v1_dev_info_s& in);
int zvtools_v1_5_to_v2_trans_devinfo_all(zvtools_v2_device_info_u* out, const zvtools_device_info_s* in, int n);
int zvtools_trans_devinfo_all(zvtools_v2_device_info_u* out, const zvtools_v1_dev_info_s* in, int n);

// SPI flash read of a die (firmware command 33), at most 1,008 bytes.
// 0, -14 on a bad argument or failed fetch, -1 after an exception.
int zvtools_spi_reg_read(zvtools_die_index_data_u die, uint64_t addr, char* dst, unsigned len, unsigned unit);

// Physical-card regrouping.
int zvtools_trans_4dies_to_moredies_devinfo(zvtools_v2_device_info_u* devs, zvtools_v2_device_info_die_num_ext* ext,
                                            int* count, int* total_dies);
int zvtools_trans_devinfo_to_physical_cascade(const zvtools_v2_device_info_u* devs,
                                              zvtools_v2_device_in_host_info* host, int count);
