/*
 * Implements the C sync calls over the sync node and sync_file descriptors. It opens and names a
 * software-only timeline, makes fences on it by ioctl, advances it, waits on fences, and queries
 * and dumps their status and points. Each failure is logged with the caller's label and errno text
 * and returned as -1 or false. A success returns the descriptor, the status or true. Fences are
 * closed like any file descriptor.
 */
#include "gpu_fd_sync.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gfx_log.h"
#include "sync/sync.h"
#include "zv_sync_uapi.h"

namespace {

using zvgfx::kTagSync;

const char* Err() { return std::strerror(errno); }
// A null caller is logged as an empty label.
const char* Label(const char* caller) { return caller != nullptr ? caller : ""; }

// The words follow the sync layer's status values: 1 is signalled, 0 is active, and anything else
// is error.
const char* StateWord(int status) { return status == 1 ? "signalled" : status == 0 ? "active" : "error"; }

// The line of one point, by the driver that made it.
void DumpPoint(int nr, const struct sync_pt_info* pt)
{
    size_t size = 0;
    const void* data = sync_pt_driver_data(pt, &size);
    // Driver data is copied into a zeroed word array, capped at the array's size. Shorter data
    // leaves the trailing words 0, and longer data is cut off.
    uint32_t words[zvsync::kZvSyncDriverWords] = {};
    std::memcpy(words, data, size < sizeof words ? size : sizeof words);
    const char* type = pt->driver_name;
    const char* state = StateWord(pt->status);
    const char* parent = pt->obj_name;
    // Each known driver name picks its own line layout. An unknown driver gets only its number,
    // type, state and parent.
    if (std::strcmp(type, "zv_sync") == 0) {
        ZVGFX_LOGI(kTagSync, "  nr=%d type=%s id=%u fw_addr=0x%x curr=%x next=%x tl_taken=%x state=%s parent=%s", nr,
                   type, words[0], words[1], words[2], words[3], words[4], state, parent);
    } else if (std::strcmp(type, "sw_sync") == 0) {
        ZVGFX_LOGI(kTagSync, "  sw_sync nr=%d type=%s val=%u state=%s parent=%s", nr, type, words[0], state, parent);
    } else if (std::strcmp(type, "gpu_sw_sync") == 0) {
        ZVGFX_LOGI(kTagSync, "  gpu_sw_sync nr=%d type=%s val=%u state=%s parent=%s", nr, type, words[0], state,
                   parent);
    } else {
        ZVGFX_LOGI(kTagSync, "  nr=%d type=%s state=%s parent=%s", nr, type, state, parent);
    }
}

}  // namespace

namespace zvgfx {

int GPUFDSyncOpenAt(const char* path, const char* name)
{
    static constexpr const char* kFunction = "GPUFDSyncOpen";
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    // A node that opens but is not a character device is closed and reported as ENODEV. It then
    // joins the common failure path.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))) {
        close(fd);
        fd = -1;
        errno = ENODEV;
    }
    if (fd < 0) {
        ZVGFX_LOGE(kTagSync, "%s: Failed to open %s (%s)", kFunction, path, Err());
        ZVGFX_LOGE(kTagSync, "%s: Failed to open device", kFunction);
        return -1;
    }
    // Waits on the timeline are the callers' own: the descriptor is a plain one.
    const int flags = fcntl(fd, F_GETFL);
    // The node is opened non-blocking and then switched back to blocking. If the flags cannot be
    // read, it stays non-blocking.
    if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    zvsync::RenameArg arg{};
    // The timeline is renamed to the given name plus the process id, so name "tl" in process 1234
    // gives "tl-1234". snprintf cuts the result to the field's size, and a null name gives just
    // "-1234".
    std::snprintf(arg.name, sizeof arg.name, "%s-%d", name != nullptr ? name : "", static_cast<int>(getpid()));
    if (ioctl(fd, zvsync::kIocRename, &arg) < 0) {
        ZVGFX_LOGE(kTagSync, "%s: GPU_SYNC_IOC_RENAME ioctl failed (%s)", kFunction, Err());
        close(fd);
        return -1;
    }
    // After the rename, the timeline is forced to software-only. If either ioctl fails, the
    // descriptor is closed, so no half-set-up timeline is returned.
    if (ioctl(fd, zvsync::kIocForceSwOnly) < 0) {
        ZVGFX_LOGE(kTagSync, "%s: GPU_SYNC_IOC_FORCE_SW_ONLY ioctl failed (%s)", kFunction, Err());
        close(fd);
        return -1;
    }
    ZVGFX_LOGI(kTagSync, "%s: success", kFunction);
    return fd;
}

}  // namespace zvgfx

extern "C" {

int GPUFDSyncOpen(const char* name) { return zvgfx::GPUFDSyncOpenAt(zvsync::kSyncNodePath, name); }

int GPUFDSyncClose(int timeline)
{
    int r = close(timeline);
    if (r != 0) ZVGFX_LOGE(kTagSync, "%s: Failed to close sync driver (%s)", __func__, Err());
    return r;
}

int GPUFDSyncCloseFenceI(int fence)
{
    int r = close(fence);
    if (r != 0) ZVGFX_LOGE(kTagSync, "%s: Failed to close sync driver (%s)", __func__, Err());
    return r;
}

int GPUFDSWSyncFenceCreateI(int timeline, const char* name, const char* caller)
{
    // Only -1 is refused here; any other invalid descriptor fails at the ioctl.
    if (timeline == -1) {
        ZVGFX_LOGE(kTagSync, "%s: iSWTimelineFd (%d) invalid", Label(caller), timeline);
        return -1;
    }
    zvsync::CreateFenceArg arg{};
    // The name is copied up to one byte short of the field, so the zeroed argument keeps its
    // terminator. A null name leaves the field empty.
    if (name != nullptr) std::memcpy(arg.name, name, strnlen(name, sizeof arg.name - 1));
    if (ioctl(timeline, zvsync::kIocCreateFence, &arg) < 0) {
        ZVGFX_LOGE(kTagSync, "%s: SW fence create failed fd=%d (%s)", Label(caller), timeline, Err());
        return -1;
    }
    // The driver fills in the new fence's descriptor in the same argument.
    return arg.fence;
}

bool GPUFDSyncWaitFenceI(int fence, int timeoutMs, const char* caller)
{
    // errno is cleared first so a timeout (ETIME) can be told apart. A timeout returns false
    // without an error log; any other failure is logged.
    errno = 0;
    if (sync_wait(fence, timeoutMs) == 0) return true;
    if (errno != ETIME) {
        int err = errno;
        ZVGFX_LOGE(kTagSync, "%s: sync_wait failed on fence %d (%d %s)", Label(caller), fence, err, std::strerror(err));
    }
    return false;
}

int GPUFDSyncFenceStatus(int fence)
{
    // The status needs no points: one information request without room for
    // them answers it.
    struct sync_file_info info {};
    if (ioctl(fence, SYNC_IOC_FILE_INFO, &info) < 0) {
        ZVGFX_LOGE(kTagSync, "%s: sync_fence_info failed, fd: %d", __func__, fence);
        return -1;
    }
    return info.status;
}

bool GPUFDSWSyncTimelineIncI(int timeline, uint64_t* value, const char* caller)
{
    uint64_t v = 0;
    // The driver's value lands in v and is handed out only when the caller passes somewhere to put
    // it.
    if (ioctl(timeline, zvsync::kIocTimelineInc, &v) < 0) {
        ZVGFX_LOGE(kTagSync, "%s: SW fence (fd=%d) inc failed (%s)", Label(caller), timeline, Err());
        return false;
    }
    if (value != nullptr) *value = v;
    return true;
}

void GPUFDSyncDumpFence(int fence, const char* module, const char* fmt, ...)
{
    char desc[512] = "";
    int n = 0;
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        // A negative vsnprintf result ends the dump before the fence is read. A long description
        // is cut to 511 characters.
        n = std::vsnprintf(desc, sizeof desc, fmt, ap);
        va_end(ap);
    }
    if (n < 0) {
        ZVGFX_LOGE(kTagSync, "%s: mod=%s desc='%s' vsnprintf error", __func__, module, fmt != nullptr ? fmt : "");
        return;
    }
    struct sync_fence_info_data* info = sync_fence_info(fence);
    if (info == nullptr) {
        ZVGFX_LOGE(kTagSync, "%s: mod=%s desc='%s' sync_fence_info failed, fd: %d", __func__, module, desc, fence);
        return;
    }
    // A first pass counts the points so the header line can show the total before the per-point
    // lines.
    unsigned count = 0;
    for (struct sync_pt_info* pt = sync_pt_info(info, nullptr); pt != nullptr; pt = sync_pt_info(info, pt)) {
        ++count;
    }
    ZVGFX_LOGI(kTagSync, "mod=%s desc='%s' fd=%d cnt=%u name=%s state=%s", module, desc, fence, count, info->name,
               StateWord(info->status));
    int nr = 0;
    for (struct sync_pt_info* pt = sync_pt_info(info, nullptr); pt != nullptr; pt = sync_pt_info(info, pt)) {
        DumpPoint(nr++, pt);
    }
    sync_fence_info_free(info);
}

}  // extern "C"
