// The card driver's sync node /dev/zv_sync: request numbers and records,
// defined once here for the display libraries and the simulator. Native byte
// order; every record is packed with its size checked. The sync files it
// hands out are served through libsync (platform/libsync).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zv_uapi_layout.h"

#ifdef __cplusplus
namespace zvsync {

// ---- sync node: one open descriptor is one software timeline ----

inline constexpr const char kSyncNodePath[] = "/dev/zv_sync";

inline constexpr unsigned long kIocRename = 0x40206441;       // write, 32-byte name
inline constexpr unsigned long kIocForceSwOnly = 0x00006442;  // no argument
inline constexpr unsigned long kIocCreateFence = 0xc0306443;  // read/write, CreateFenceArg
inline constexpr unsigned long kIocTimelineInc = 0x80086444;  // read, u64

inline constexpr size_t kNameSize = 32;

#pragma pack(push, 1)
struct RenameArg {
    char name[kNameSize];  // zero-terminated
};
static_assert(sizeof(RenameArg) == 32, "rename argument");

struct CreateFenceArg {
    char name[kNameSize];  // in: zero-terminated, at most 31 characters
    int32_t fence;         // out: the new fence descriptor
    uint8_t reserved[12];  // in: zero
};
ZV_RECORD(CreateFenceArg, 48, ZV_AT(fence, 32));
#pragma pack(pop)

inline constexpr const char kZvSyncDriverName[] = "zv_sync";
// Words of driver data that a point of this driver carries in the older
// sync-file info answer: id, fw_addr, curr, next, tl_taken.
inline constexpr size_t kZvSyncDriverWords = 5;
// What readlink of /proc/self/fd/<fence> shows.
inline constexpr const char kSyncFileLink[] = "anon_inode:sync_file";

}  // namespace zvsync
#endif
