// Firmware upgrade through the control node: the version query (request
// 0xa128), the BMCU and XSPI images (0xa129, 0xa12a) and their status
// (0xa12b), the firmware image (0xa20b) and the firmware log status (0xa11e).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zv_uapi_layout.h"

#pragma pack(push, 1)

struct bmcu_xspi_ver {
    uint32_t buf_size;
    uint32_t die_index;
    char bmcu_active[32];
    char bmcu_backup[32];
    uint32_t die_num;
    char xpi_ver1[32];
    char xpi_ver2[32];
};
ZV_FIELDS(bmcu_xspi_ver, ZV_AT(bmcu_active, 8), ZV_AT(bmcu_backup, 40), ZV_AT(die_num, 72), ZV_AT(xpi_ver1, 76),
          ZV_AT(xpi_ver2, 108));

// Image record handed over for every upgrade; buf_size image bytes follow.
struct flash_bmcu_xspi {
    uint32_t die_index;
    uint32_t buf_size;
    uint8_t image[1];
};
ZV_FIELDS(flash_bmcu_xspi, ZV_AT(image, 8));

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
ZV_RECORD(zvtools_fw_update_s, 116, ZV_AT(length, 44), ZV_AT(image, 48));

struct zvtools_log_status_s {
    uint32_t die_index;
    uint32_t size;   // 500
    uint32_t flags;  // 0x80000000
    uint64_t buf;
};
ZV_RECORD(zvtools_log_status_s, 20, ZV_AT(buf, 12));

#pragma pack(pop)
