/* The older sync-file information request and its records: the card's sync
 * driver answers it for the sync files it hands out, with each point's driver
 * data. libsync (platform/libsync) serves it to its callers through
 * <sync/sync.h>; the simulator answers it. Native byte order, packed; C and
 * C++. */
#ifndef ZV_SYNC_LEGACY_UAPI_H
#define ZV_SYNC_LEGACY_UAPI_H

#include <stddef.h>
#include <stdint.h>

/* The older info request: the caller sets len to its buffer size; the answer
 * is a sync_fence_info_data followed by one sync_pt_info (plus its driver
 * data) per point, len then counting the bytes written. */
#define SYNC_IOC_LEGACY_FENCE_INFO 0xc0283e02u

#pragma pack(push, 1)
struct sync_fence_info_data {
    uint32_t len;
    char name[32];
    int32_t status; /* 1 signalled, 0 active, negative error */
};

struct sync_pt_info {
    uint32_t len; /* this record and the driver data behind it */
    char obj_name[32];
    char driver_name[32];
    int32_t status;
    uint64_t timestamp_ns; /* when the point signalled; 0 while active */
};
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(sync_fence_info_data) == 40, "older fence info");
static_assert(sizeof(sync_pt_info) == 80, "older point info");
static_assert(offsetof(sync_pt_info, timestamp_ns) == 72, "point time stamp");
#endif

#endif
