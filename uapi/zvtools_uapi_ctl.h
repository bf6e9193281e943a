// The control node /dev/zvtools: its request numbers as they are passed to
// ioctl, the application categories, the die index word and the records of
// the node's small requests (application category, device count, capability,
// SR-IOV count, device events, the shared-memory window).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zv_uapi_layout.h"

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
constexpr unsigned long kFetch = 0xa116;      // firmware command path
constexpr unsigned long kPcieFetch = 0xa119;  // PCIe command path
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

// Die index that asks for all dies at once.
constexpr uint32_t ZVTOOLS_ALL_DIES = 0xFFFFFFFFu;

#pragma pack(push, 1)

// Application-category record of request 0xa111.
struct SMI_IOCTL_TRANS_CATEGORY_s {
    int32_t category;
    int32_t mode;  // 2 when the category is 3, else 0
    uint32_t dev_id;
    uint32_t die_id;
    uint32_t die_index;
};
ZV_RECORD(SMI_IOCTL_TRANS_CATEGORY_s, 20, ZV_AT(mode, 4), ZV_AT(dev_id, 8), ZV_AT(die_id, 12), ZV_AT(die_index, 16));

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
ZV_RECORD(zvtools_device_capability_s, 16, ZV_AT(type, 8), ZV_AT(bits, 9));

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
ZV_RECORD(zvtools_event_entry_s, 20, ZV_AT(code, 16));

// Event buffer of requests 0xa12e / 0xa130: a count, then the entries from
// offset 4. The record fills the 2 MiB that callers pass.
constexpr size_t ZVTOOLS_EVENT_BUFFER_BYTES = 2u * 1024u * 1024u;
constexpr uint32_t ZVTOOLS_EVENT_MAX = (ZVTOOLS_EVENT_BUFFER_BYTES - 4) / sizeof(zvtools_event_entry_s);
struct event_data_s {
    uint32_t count;
    zvtools_event_entry_s entries[ZVTOOLS_EVENT_MAX];
};
ZV_FIELDS(event_data_s, ZV_AT(entries, 4));
static_assert(sizeof(event_data_s) <= ZVTOOLS_EVENT_BUFFER_BYTES, "event buffer");

// Argument of the shared-memory read; an older driver takes the first 56 bytes.
struct zvtools_sharedmem_req_s {
    uint8_t reserved0[32];
    uint32_t param;
    uint32_t size;    // bytes of the caller's buffer
    uint64_t buffer;  // address of the caller's buffer
    uint8_t reserved1[24];
};
ZV_RECORD(zvtools_sharedmem_req_s, 72, ZV_AT(param, 32), ZV_AT(size, 36), ZV_AT(buffer, 40), ZV_AT(reserved1, 48));
static_assert((zvtools::req::kSharedMem >> 16 & 0x3fff) == sizeof(zvtools_sharedmem_req_s), "long form");
static_assert((zvtools::req::kSharedMemOld >> 16 & 0x3fff) == 56, "short form");

#pragma pack(pop)
