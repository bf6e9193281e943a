/*
 * Wraps the sync layer's C calls for the display server. Descriptors below zero are skipped when
 * closing. The server's own timeline in m_Timeline is advanced one step per signal, and
 * m_TimelineValue counts those steps. A fence that does not signal within kFenceWaitMs is logged
 * with its status and, if its descriptor links to a sync_file, fully dumped.
 */
#include "fence_ops.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gfx_log.h"
#include "gpu_fd_sync.h"

namespace zvgfx {

namespace {
constexpr const char* kTag = kTagScreenRelay;
}

// A sync status of 1 gives Signalled and 0 gives Active. Any other value, such as -1 from a failed
// query, gives Error.
FenceStatus ToFenceStatus(int syncStatus)
{
    if (syncStatus == 1) return FenceStatus::Signalled;
    if (syncStatus == 0) return FenceStatus::Active;
    return FenceStatus::Error;
}

int ScreenRelayFences::CreateTimeline(const char* name) { return GPUFDSyncOpen(name); }

// A negative descriptor counts as already closed and returns 0 without reaching the sync layer.
int ScreenRelayFences::CloseTimeline(int fd) { return fd < 0 ? 0 : GPUFDSyncClose(fd); }

int ScreenRelayFences::CloseFence(int fd) { return fd < 0 ? 0 : GPUFDSyncCloseFenceI(fd); }

int ScreenRelayFences::CreateFence(int timeline, const char* name, const char* caller)
{
    return GPUFDSWSyncFenceCreateI(timeline, name, caller);
}

bool ScreenRelayFences::TimelineInc(int timeline, const char* caller)
{
    return GPUFDSWSyncTimelineIncI(timeline, nullptr, caller);
}

bool ScreenRelayFences::WaitFence(int fence, int timeoutMs, const char* caller)
{
    return GPUFDSyncWaitFenceI(fence, timeoutMs, caller);
}

int ScreenRelayFences::createFence() { return CreateFence(m_Timeline, "ScreenRelay", "createFence"); }

bool ScreenRelayFences::signalFence(int fence)
{
    // The count rises only after the ioctl succeeds, so m_TimelineValue equals the advances that
    // really happened.
    if (!TimelineInc(m_Timeline, __func__)) return false;
    ++m_TimelineValue;
    return true;
}

FenceStatus ScreenRelayFences::getFenceStatus(int fence) { return ToFenceStatus(GPUFDSyncFenceStatus(fence)); }

bool ScreenRelayFences::checkFenceStatus(int fence, FenceStatus expected, bool enabled)
{
    if (!enabled) return true;
    FenceStatus status = getFenceStatus(fence);
    if (status == expected) return true;
    ZVGFX_LOGW(kTag, "%s(%d): fence %d status %d is not equal %d", __func__, __LINE__, fence, static_cast<int>(status),
               static_cast<int>(expected));
    return false;
}

std::string ScreenRelayFences::getSymbolicLink(int fd)
{
    // readlink adds no terminator, so one byte of the buffer is kept free and the returned length
    // builds the string. On failure the empty string comes back.
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    char link[1024];
    ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    if (n < 0) {
        ZVGFX_LOGE(kTag, "Failed to get symbolic link, error: %s, length: %d", std::strerror(errno),
                   static_cast<int>(n));
        return std::string();
    }
    return std::string(link, static_cast<size_t>(n));
}

void ScreenRelayFences::DumpFenceInfo(int fd, const char* label)
{
    std::string link = getSymbolicLink(fd);
    ZVGFX_LOGI(kTag, "%s(%d): %s %d symbolic link: %s", __func__, __LINE__, label, fd, link.c_str());
    // Only a descriptor whose link names a sync_file is dumped. An empty link from a failed
    // readlink also takes the skip branch.
    if (link.find("sync_file") != std::string::npos) {
        GPUFDSyncDumpFence(fd, "ScreenRelay", "%s", label);
    } else {
        ZVGFX_LOGE(kTag, "%s(%d): %s %d not sync_file, skip dump", __func__, __LINE__, label, fd);
    }
}

bool ScreenRelayFences::waitFenceInternal(int fence, const char* label, unsigned long long bufferID)
{
    if (fence < 0) {
        ZVGFX_LOGW(kTag, "%s(%d): %s(%llu) invalid fence: %d", __func__, __LINE__, label, bufferID, fence);
        // With no fence there is nothing to wait for, so the caller carries on as if it had
        // signalled.
        return true;
    }
    if (WaitFence(fence, kFenceWaitMs, label)) return true;
    ZVGFX_LOGE(kTag, "%s(%d): %s waited on fence %d for %d ms, status: %d", __func__, __LINE__, label, fence,
               kFenceWaitMs, static_cast<int>(getFenceStatus(fence)));
    // The dump label joins the label and the buffer id: label "present" with id 7 gives
    // "present-7".
    std::string dumpLabel = std::string(label) + "-" + std::to_string(bufferID);
    DumpFenceInfo(fence, dumpLabel.c_str());
    return false;
}

}  // namespace zvgfx
