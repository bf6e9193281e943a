// libsync over the sync-file requests; the fences themselves come from the
// card driver (the simulator here).
#include "sync/sync.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Room asked for in one older info request.
constexpr uint32_t kLegacyInfoBytes = 4096;

}  // namespace

extern "C" {

// Polls for readability, which a sync file reports once signalled. Each retry after EINTR or
// EAGAIN waits the full timeout again.
int sync_wait(int fd, int timeout)
{
    pollfd pfd{fd, POLLIN, 0};
    if (fd < 0) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        int n = poll(&pfd, 1, timeout < 0 ? -1 : timeout);
        if (n > 0) {
            // Readiness with POLLERR or POLLNVAL set, as for a descriptor that is not open, counts
            // as EINVAL rather than signalled.
            if ((pfd.revents & (POLLERR | POLLNVAL)) != 0) {
                errno = EINVAL;
                return -1;
            }
            return 0;
        }
        // Zero ready descriptors means the timeout ran out.
        if (n == 0) {
            errno = ETIME;
            return -1;
        }
        if (errno != EINTR && errno != EAGAIN) return -1;
    }
}

int sync_merge(const char* name, int fd1, int fd2)
{
    sync_merge_data data{};
    // The struct starts zeroed and at most sizeof name - 1 bytes are copied, so the name stays
    // terminated. A null name leaves it empty.
    if (name != nullptr) std::memcpy(data.name, name, strnlen(name, sizeof data.name - 1));
    data.fd2 = fd2;
    // The request goes to fd1; the kernel returns the new descriptor in data.fence.
    if (ioctl(fd1, SYNC_IOC_MERGE, &data) < 0) return -1;
    return data.fence;
}

struct sync_file_info* sync_file_info(int32_t fd)
{
    struct sync_file_info probe {};
    // A first request with num_fences zero only learns how many fences there are.
    if (ioctl(fd, SYNC_IOC_FILE_INFO, &probe) < 0) return nullptr;
    const size_t count = probe.num_fences;
    auto* info = static_cast<struct sync_file_info*>(
        std::calloc(1, sizeof(struct sync_file_info) + count * sizeof(struct sync_fence_info)));
    if (info == nullptr) return nullptr;
    if (count > 0) {
        info->num_fences = static_cast<uint32_t>(count);
        // The fence array sits right after the header in the same block, so one free releases
        // both.
        info->sync_fence_info = reinterpret_cast<uintptr_t>(info + 1);
    }
    // The second request fills the array. A count that grew beyond the room is refused, and errno
    // survives the free.
    if (ioctl(fd, SYNC_IOC_FILE_INFO, info) < 0 || info->num_fences > count) {
        int saved = errno;
        std::free(info);
        errno = saved;
        return nullptr;
    }
    info->name[sizeof info->name - 1] = '\0';
    struct sync_fence_info* f = sync_get_fence_info(info);
    for (uint32_t i = 0; f != nullptr && i < info->num_fences; ++i) {
        f[i].obj_name[sizeof f[i].obj_name - 1] = '\0';
        f[i].driver_name[sizeof f[i].driver_name - 1] = '\0';
    }
    return info;
}

struct sync_fence_info* sync_get_fence_info(const struct sync_file_info* info)
{
    return reinterpret_cast<struct sync_fence_info*>(static_cast<uintptr_t>(info->sync_fence_info));
}

void sync_file_info_free(struct sync_file_info* info) { std::free(info); }

struct sync_fence_info_data* sync_fence_info(int fd)
{
    // A fixed 4096-byte block: len tells the driver the room going in and reports the bytes used
    // coming out.
    auto* info = static_cast<sync_fence_info_data*>(std::calloc(1, kLegacyInfoBytes));
    if (info == nullptr) return nullptr;
    info->len = kLegacyInfoBytes;
    // The reported length must cover the header and fit the block, so the point walk stays inside
    // it.
    if (ioctl(fd, SYNC_IOC_LEGACY_FENCE_INFO, info) < 0 || info->len < sizeof *info || info->len > kLegacyInfoBytes) {
        int saved = errno;
        std::free(info);
        errno = saved;
        return nullptr;
    }
    // Every text ends inside its field, whatever the driver wrote.
    info->name[sizeof info->name - 1] = '\0';
    for (struct sync_pt_info* pt = sync_pt_info(info, nullptr); pt != nullptr; pt = sync_pt_info(info, pt)) {
        pt->obj_name[sizeof pt->obj_name - 1] = '\0';
        pt->driver_name[sizeof pt->driver_name - 1] = '\0';
    }
    return info;
}

// The first point follows the header; each next one starts itr->len bytes after itr. With header
// size H and first length L, the second starts at H+L. A point whose record does not fit, or whose
// len is too short or overruns, ends the walk.
struct sync_pt_info* sync_pt_info(struct sync_fence_info_data* info, struct sync_pt_info* itr)
{
    auto* base = reinterpret_cast<uint8_t*>(info);
    size_t offset =
        itr == nullptr ? sizeof *info : static_cast<size_t>(reinterpret_cast<uint8_t*>(itr) - base) + itr->len;
    if (offset + sizeof(struct sync_pt_info) > info->len) return nullptr;
    auto* pt = reinterpret_cast<struct sync_pt_info*>(base + offset);
    if (pt->len < sizeof *pt || offset + pt->len > info->len) return nullptr;
    return pt;
}

void sync_fence_info_free(struct sync_fence_info_data* info) { std::free(info); }

const void* sync_pt_driver_data(const struct sync_pt_info* pt, size_t* size)
{
    // Driver data is whatever follows the record within pt->len; len = sizeof(sync_pt_info) + 8
    // gives 8 bytes.
    if (size != nullptr) *size = pt->len - sizeof *pt;
    return pt + 1;
}

}  // extern "C"
