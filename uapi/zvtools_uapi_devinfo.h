// Device information of the control node (requests 0xa213, 0xa202, 0xa12d):
// the argument block, the base information, and the device and die records
// of the three driver generations (v2 in its two layouts, v1.5, v1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zv_uapi_layout.h"
#include "zvtools_uapi_ctl.h"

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
ZV_RECORD(node_base_info_s, 36, ZV_AT(majormin, 32));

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
// control-node records in zvtools_uapi_ctl.h.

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
ZV_RECORD(ioctl_arg, 116, ZV_AT(count, 40), ZV_AT(size, 56), ZV_AT(buf_addr, 60));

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
ZV_RECORD(zvtools_v2_base_info_u, 256, ZV_AT(magic_number, 16), ZV_AT(tools_ver_major, 36), ZV_AT(tools_ver_middle, 40),
          ZV_AT(tools_ver_minor, 44), ZV_AT(max_num, 48), ZV_AT(device_info_size, 52), ZV_AT(card_change_count, 56),
          ZV_AT(tools_feature, 60));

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
ZV_RECORD(zvtools_v15_devinfo_req_s, 144, ZV_AT(tools_ver_major, 20), ZV_AT(tools_ver_minor, 28),
          ZV_AT(dev_info_addr, 136));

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
ZV_RECORD(zvtools_sys_cfg_u, 256, ZV_AT(pkg_id, 8), ZV_AT(fn_mode, 10), ZV_AT(sum_ddr_sz, 15), ZV_AT(smcu_sync_01, 16),
          ZV_AT(card_id, 20), ZV_AT(total_pf_per_card, 24), ZV_AT(cur_pf_vf_num, 27), ZV_AT(gart_size, 28),
          ZV_AT(reserved32_03, 32));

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
ZV_RECORD(zvtools_pci_bus_s, 128, ZV_AT(name, 4), ZV_AT(domain_id, 52), ZV_AT(card_id, 56));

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
ZV_RECORD(zvtools_ddr_info_s, 632, ZV_AT(entry, 16));

struct zvtools_pcie_bar_s {
    uint64_t mmio_start;
    uint64_t mmio_end;
    uint64_t mmio_len;
    uint64_t mmio_flags;
    uint64_t noc_addr;
    uint64_t fn_base_addr;
};
static_assert(sizeof(zvtools_pcie_bar_s) == 48, "pcie_bar");

// The v2 die and device records come in two layouts, which part at offset
// 5776 of the die record. The layout with the link words carries the five
// die-to-die and package link words there (5,872 bytes) and its device record
// ends with the seven PCIe BAR records at 39628 (39,964 bytes); the layout
// with the swap words carries the two root-complex swap words (5,860 bytes),
// so card_index and everything after it sit 12 bytes earlier, and its device
// record ends at 39628. In their rooms of 8,192 and 51,200 bytes both keep
// their size. Which layout a reader takes is its own choice (the common
// library's carrier setting picks one); the records are the same bytes.
constexpr size_t ZVTOOLS_DIE_INFO_LINKS_SIZE = 5872;
constexpr size_t ZVTOOLS_DIE_INFO_SWAP_SIZE = 5860;
constexpr size_t ZVTOOLS_DEVICE_INFO_LINKS_SIZE = 39964;
constexpr size_t ZVTOOLS_DEVICE_INFO_SWAP_SIZE = 39628;

// Information part of a v2 die record: the fields both layouts share up to
// offset 5776, then (after each layout's own words) the tail they share.
#define ZVTOOLS_V2_DIE_HEAD             \
    uint8_t reserved0[128];             \
    zvtools_die_index_data_u die_index; \
    node_base_info_s node_zvcc;         \
    node_base_info_s node_render;       \
    node_base_info_s node_video;        \
    char bbox_type[32];                 \
    uint8_t spi_buf[1000];              \
    uint32_t pcie_nls;                  \
    uint32_t pcie_nlw;                  \
    char fw_ver[4096];                  \
    char card_type[17];                 \
    char product_sn[17];                \
    uint8_t reserved1[2];               \
    char bbox_code[4][4];               \
    uint8_t reserved2[208];             \
    uint8_t pkg_id;                     \
    uint8_t is_super_pf;                \
    uint8_t reserved3[6];               \
    uint32_t die_id_in_card;            \
    uint8_t reserved4[128];
#define ZVTOOLS_V2_DIE_TAIL   \
    uint32_t card_index;      \
    uint32_t board_type;      \
    char flash_card_type[32]; \
    char pcie_slot[32];       \
    uint32_t inventory_done;
#define ZVTOOLS_V2_DIE_HEAD_AT                                                                                         \
    ZV_AT(die_index, 128), ZV_AT(node_zvcc, 132), ZV_AT(node_render, 168), ZV_AT(node_video, 204),                     \
        ZV_AT(bbox_type, 240), ZV_AT(spi_buf, 272), ZV_AT(pcie_nls, 1272), ZV_AT(pcie_nlw, 1276), ZV_AT(fw_ver, 1280), \
        ZV_AT(card_type, 5376), ZV_AT(product_sn, 5393), ZV_AT(bbox_code, 5412), ZV_AT(pkg_id, 5636),                  \
        ZV_AT(is_super_pf, 5637), ZV_AT(die_id_in_card, 5644)

struct zvtools_v2_die_info_links_s {
    ZVTOOLS_V2_DIE_HEAD
    uint32_t pcie_nls_die2die;
    uint32_t pcie_nlw_die2die;
    uint32_t pcie_nls_pkg2pkg;
    uint32_t pcie_nlw_pkg2pkg;
    uint32_t odsp_as_vdsp;
    ZVTOOLS_V2_DIE_TAIL
};
ZV_RECORD(zvtools_v2_die_info_links_s, ZVTOOLS_DIE_INFO_LINKS_SIZE, ZVTOOLS_V2_DIE_HEAD_AT,
          ZV_AT(pcie_nls_die2die, 5776), ZV_AT(pcie_nlw_die2die, 5780), ZV_AT(pcie_nls_pkg2pkg, 5784),
          ZV_AT(pcie_nlw_pkg2pkg, 5788), ZV_AT(odsp_as_vdsp, 5792), ZV_AT(card_index, 5796), ZV_AT(board_type, 5800),
          ZV_AT(flash_card_type, 5804), ZV_AT(pcie_slot, 5836), ZV_AT(inventory_done, 5868));

struct zvtools_v2_die_info_swap_s {
    ZVTOOLS_V2_DIE_HEAD
    uint32_t pcie_rc_swap_nls;
    uint32_t pcie_rc_swap_nlw;
    ZVTOOLS_V2_DIE_TAIL
};
ZV_RECORD(zvtools_v2_die_info_swap_s, ZVTOOLS_DIE_INFO_SWAP_SIZE, ZVTOOLS_V2_DIE_HEAD_AT, ZV_AT(pcie_rc_swap_nls, 5776),
          ZV_AT(card_index, 5784), ZV_AT(board_type, 5788), ZV_AT(flash_card_type, 5792), ZV_AT(pcie_slot, 5824),
          ZV_AT(inventory_done, 5856));

// v2 die record: the information part in 8,192 bytes of room.
union zvtools_v2_die_info_links_u {
    zvtools_v2_die_info_links_s info;
    uint8_t room[8192];
};
union zvtools_v2_die_info_swap_u {
    zvtools_v2_die_info_swap_s info;
    uint8_t room[8192];
};
static_assert(sizeof(zvtools_v2_die_info_links_u) == 8192 && sizeof(zvtools_v2_die_info_swap_u) == 8192,
              "v2 die record");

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

// Information part of a v2 device record: the fields both layouts share, with
// the layout's die records; the layout with the link words adds the PCIe BAR
// records.
#define ZVTOOLS_V2_DEVICE_FIELDS(die_record)    \
    uint8_t reserved0[128];                     \
    uint32_t dev_id;                            \
    char unid[32];                              \
    char pcie_slot[32];                         \
    char card_type[32];                         \
    char bbox_mode[32];                         \
    char bbox_type[32];                         \
    uint32_t pciid;                             \
    uint32_t pcisubid;                          \
    node_base_info_s node_kchar;                \
    node_base_info_s node_tools;                \
    node_base_info_s node_ctrl;                 \
    node_base_info_s node_version;              \
    zvtools_cap_s cap;                          \
    zvtools_bar_range_s bar_address[4][2];      \
    uint32_t die_num;                           \
    die_record die_info[4];                     \
    zvtools_vfpf_flag_s dev_vfpf_flag;          \
    uint64_t smcu_access_ddr_address_limit[2];  \
    zvtools_sriov_number_s sriov_number;        \
    char fw_ver[4096];                          \
    zvtools_sys_cfg_u sys_cfg;                  \
    zvtools_pci_bus_s pci_bus;                  \
    node_base_info_s gfx_primary_node;          \
    node_base_info_s gfx_render_node;           \
    node_base_info_s gfx_nulldisp_primary_node; \
    zvtools_ddr_info_s ddr_info;                \
    uint32_t board_type;                        \
    int64_t board_physical_id;                  \
    uint64_t capability0;                       \
    uint32_t pci_state;                         \
    uint8_t mb_spi_buf[1000];
#define ZVTOOLS_V2_DEVICE_FIELDS_AT                                                                                    \
    ZV_AT(dev_id, 128), ZV_AT(unid, 132), ZV_AT(pcie_slot, 164), ZV_AT(card_type, 196), ZV_AT(bbox_mode, 228),         \
        ZV_AT(bbox_type, 260), ZV_AT(pciid, 292), ZV_AT(pcisubid, 296), ZV_AT(node_kchar, 300),                        \
        ZV_AT(node_tools, 336), ZV_AT(node_ctrl, 372), ZV_AT(node_version, 408), ZV_AT(cap, 444),                      \
        ZV_AT(cap.video_cap, 448), ZV_AT(bar_address, 452), ZV_AT(die_num, 580), ZV_AT(die_info, 584),                 \
        ZV_AT(dev_vfpf_flag, 33352), ZV_AT(dev_vfpf_flag.is_virtfn, 33356),                                            \
        ZV_AT(smcu_access_ddr_address_limit, 33360), ZV_AT(sriov_number, 33376), ZV_AT(sriov_number.sriov_num, 33380), \
        ZV_AT(fw_ver, 33384), ZV_AT(sys_cfg, 37480), ZV_AT(pci_bus, 37736), ZV_AT(gfx_primary_node, 37864),            \
        ZV_AT(gfx_render_node, 37900), ZV_AT(gfx_nulldisp_primary_node, 37936), ZV_AT(ddr_info, 37972),                \
        ZV_AT(board_type, 38604), ZV_AT(board_physical_id, 38608), ZV_AT(capability0, 38616), ZV_AT(pci_state, 38624), \
        ZV_AT(mb_spi_buf, 38628)

struct zvtools_v2_device_info_links_s {
    ZVTOOLS_V2_DEVICE_FIELDS(zvtools_v2_die_info_links_u)
    zvtools_pcie_bar_s pcie_bar[7];
};
ZV_RECORD(zvtools_v2_device_info_links_s, ZVTOOLS_DEVICE_INFO_LINKS_SIZE, ZVTOOLS_V2_DEVICE_FIELDS_AT,
          ZV_AT(pcie_bar, 39628));

struct zvtools_v2_device_info_swap_s {
    ZVTOOLS_V2_DEVICE_FIELDS(zvtools_v2_die_info_swap_u)
};
ZV_RECORD(zvtools_v2_device_info_swap_s, ZVTOOLS_DEVICE_INFO_SWAP_SIZE, ZVTOOLS_V2_DEVICE_FIELDS_AT);

// v2 device record: the information part in 51,200 bytes of room.
union zvtools_v2_device_info_links_u {
    zvtools_v2_device_info_links_s info;
    uint8_t room[ZVTOOLS_V2_RECORD_SIZE];
};
union zvtools_v2_device_info_swap_u {
    zvtools_v2_device_info_swap_s info;
    uint8_t room[ZVTOOLS_V2_RECORD_SIZE];
};
static_assert(sizeof(zvtools_v2_device_info_links_u) == ZVTOOLS_V2_RECORD_SIZE &&
                  sizeof(zvtools_v2_device_info_swap_u) == ZVTOOLS_V2_RECORD_SIZE,
              "v2 device record");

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
ZV_RECORD(zvtools_v15_die_info_s, 3200, ZV_AT(die_index, 128), ZV_AT(bbox_type, 240), ZV_AT(spi_buf, 272),
          ZV_AT(fw_ver, 384), ZV_AT(pcie_nls, 1152), ZV_AT(pcie_nlw, 1156));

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
ZV_RECORD(zvtools_device_info_s, ZVTOOLS_V15_RECORD_SIZE, ZV_AT(die_num, 580), ZV_AT(die_info, 584),
          ZV_AT(dev_vfpf_flag, 13384), ZV_AT(smcu_access_ddr_address_limit, 13392), ZV_AT(sriov_number, 13408),
          ZV_AT(sriov_number.sriov_num, 13412));

// v1 die record.
struct zvtools_v1_die_info_s {
    zvtools_die_index_data_u die_index;
    node_base_info_s node_zvcc;
    node_base_info_s node_render;
    node_base_info_s node_video;
    char bbox_type[32];
};
ZV_RECORD(zvtools_v1_die_info_s, 144, ZV_AT(node_render, 40), ZV_AT(node_video, 76), ZV_AT(bbox_type, 112));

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
ZV_RECORD(zvtools_v1_dev_info_s, ZVTOOLS_V1_RECORD_SIZE, ZV_AT(unid, 4), ZV_AT(pcie_slot, 36), ZV_AT(card_type, 68),
          ZV_AT(bbox_mode, 100), ZV_AT(pciid, 132), ZV_AT(pcisubid, 136), ZV_AT(node_kchar, 140), ZV_AT(cap, 284),
          ZV_AT(bar_address, 292), ZV_AT(die_num, 420), ZV_AT(die_info, 424));

// Header in front of the v1 records of request 0xa12d (not read).
struct zvtools_ioctl_arg_header_t {
    uint8_t reserved[24];
};
static_assert(sizeof(zvtools_ioctl_arg_header_t) == 24, "v1 header");

#pragma pack(pop)
