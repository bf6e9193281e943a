// Runtime, process and memory information that the card's driver keeps:
// per-die runtime bookkeeping (heads, zone usage, processes), the calling
// process's namespace identity, the firmware cores' heartbeat history and the
// host-visible shared-memory window of the video firmware.
//
// Records cross the driver boundary: packed, little-endian, with their sizes
// and offsets checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zvtools_pcie_api.h"

// Die index that asks for all dies at once.
constexpr uint32_t ZVTOOLS_ALL_DIES = 0xFFFFFFFFu;

// PCIe-path sub-commands served here.
constexpr uint32_t ZVTOOLS_PCIE_RUNTIME_INFO = 21;
constexpr uint32_t ZVTOOLS_PCIE_CURRENT_PROCESS = 22;
constexpr uint32_t ZVTOOLS_PCIE_HEARTBEAT_COUNTS = 23;

// Result of the three fetches when the exchange failed.
constexpr int ZVTOOLS_FETCH_FAILED = -6;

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

#pragma pack(pop)

extern "C" {

// Runtime information of one die (or ZVTOOLS_ALL_DIES) into the caller's
// record: the fetch result (0 or more), or -6 when the fetch failed.
int zvtools_get_runtime_info(uint32_t die_index, zvtools_runtime_info_s* info);
// The calling process's record: the fetch result, or -6.
int zvtools_get_current_process_info(uint32_t die_index, zvtools_current_process_info_s* info);
// Heartbeat history of one die: the fetch result, or -6.
int zvtools_get_heartbeat_counts(uint32_t die_index, zvtools_heartbeat_count_s* counts);
// Three answers: 1 in a container (pid-namespace level above 0), 0 on the
// host, negative (-6) when the driver could not tell. Never use the result as
// a plain truth value.
int zvtools_current_process_is_in_docker(void);
// Reads the shared-memory window into buffer: the number of data bytes now at
// the start of the buffer; -1 when the node cannot be opened, the arguments
// are bad or both request forms fail; 0 when the category cannot be set; the
// driver's negative count; -EMSGSIZE when the driver's count exceeds the
// buffer (nothing is moved then).
int zvtools_read_device_sharedmem_once(void* buffer, int size, int param);
}
