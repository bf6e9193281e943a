// The runtime's bookkeeping as the control node reports it (PCIe sub-commands
// 21 to 23): the memory zones of a die, the calling process, the runtime
// information of the dies with their zones and processes, and the heartbeat
// history of the cores.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zv_uapi_layout.h"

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
ZV_RECORD(zvtools_current_process_info_s, 40, ZV_AT(pid, 4), ZV_AT(vpid, 8), ZV_AT(level, 12), ZV_AT(ns, 16),
          ZV_AT(reserved, 24));

// One die with runtime bookkeeping.
struct zvtools_runtime_info_head_s {
    uint32_t die_index;
    uint32_t die_id;  // the accelerator runtime's number for the die
    uint32_t ai_version;
    uint32_t zone_count;
    uint32_t process_count;
    char version_str[32];
};
ZV_RECORD(zvtools_runtime_info_head_s, 52, ZV_AT(die_id, 4), ZV_AT(ai_version, 8), ZV_AT(zone_count, 12),
          ZV_AT(process_count, 16), ZV_AT(version_str, 20));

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
            case ZVTOOLS_ZONE_STREAM:
                return &runtime_zone_stream;
            case ZVTOOLS_ZONE_MODEL:
                return &runtime_zone_model;
            case ZVTOOLS_ZONE_VDSP_OPERATOR:
                return &runtime_zone_vdsp_operator;
            case ZVTOOLS_ZONE_SHARE:
                return &runtime_zone_share;
            case ZVTOOLS_ZONE_ODSP_OPERATOR:
                return &runtime_zone_odsp_operator;
            default:
                return nullptr;
        }
    }
};
ZV_RECORD(zvtools_runtime_zone_usage_s, 92, ZV_AT(ddr_total_size, 4), ZV_AT(runtime_zone_stream, 12),
          ZV_AT(runtime_zone_model, 28), ZV_AT(runtime_zone_vdsp_operator, 44), ZV_AT(runtime_zone_share, 60),
          ZV_AT(runtime_zone_odsp_operator, 76));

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
ZV_RECORD(zvtools_runtime_process_info_s, 64, ZV_AT(ns, 16), ZV_AT(zone_stream, 24), ZV_AT(zone_model, 32),
          ZV_AT(zone_vdsp_operator, 40), ZV_AT(zone_share, 48), ZV_AT(zone_odsp_operator, 56));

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
ZV_RECORD(zvtools_runtime_info_s, 88, ZV_AT(info_head_num, 4), ZV_AT(info_head, 8), ZV_AT(zone_usage_max_num, 16),
          ZV_AT(zone_usage_num, 20), ZV_AT(zone_usage, 24), ZV_AT(process_info_max_num, 32),
          ZV_AT(process_info_num, 36), ZV_AT(process_info, 40), ZV_AT(current_process_info, 48));
static_assert(sizeof(void*) == 8, "the runtime record carries 64-bit pointers");

// Heartbeat history: 100 samples of 30 core counters, sample-major, sample 0
// current and sample s taken s * 3 seconds earlier.
constexpr int ZVTOOLS_HEARTBEAT_SAMPLES = 100;
constexpr int ZVTOOLS_HEARTBEAT_CORES = 30;
struct zvtools_heartbeat_count_s {
    uint32_t die_index;
    uint32_t count[ZVTOOLS_HEARTBEAT_SAMPLES][ZVTOOLS_HEARTBEAT_CORES];
};
ZV_RECORD(zvtools_heartbeat_count_s, 12004, ZV_AT(count, 4));

#pragma pack(pop)
