// RAS event records of the card (PCIe sub-command 28): one raw event and the
// batch read buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zv_uapi_layout.h"

#pragma pack(push, 1)

// One raw event as the driver hands it out.
struct tarnwick_ras_err_info {
    uint32_t time;        // seconds since 1970-01-01 00:00 UTC
    uint32_t word;        // packed: bits 8-11 severity, 12-19 cause, 20-27 subcomp, 28-31 component
    uint32_t payload[6];  // component-specific words
};
ZV_RECORD(tarnwick_ras_err_info, 32, ZV_AT(word, 4), ZV_AT(payload, 8));

constexpr unsigned kRasRawRecords = 128;

// Batch read buffer of sub-command 28, owned and zeroed by the caller.
struct zvtools_err_info_t {
    uint32_t pos;       // index of the first record wanted
    uint8_t max_count;  // most records wanted
    uint8_t type;       // 0 current, 1 history
    uint8_t err_count;  // records returned by the driver
    uint8_t reserved[13];
    tarnwick_ras_err_info records[kRasRawRecords];
};
ZV_RECORD(zvtools_err_info_t, 4116, ZV_AT(max_count, 4), ZV_AT(type, 5), ZV_AT(err_count, 6), ZV_AT(records, 20));

#pragma pack(pop)
