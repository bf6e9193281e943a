// The display server's fence operations over the sync-node layer: its own
// software timeline, fences on it, waits with a time limit and dumps of
// fences that did not signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zvgfx {

// The display server's view of a fence.
enum class FenceStatus : int { Error = 0, Signalled = 1, Active = 2 };

// Maps a sync-layer status (1 signalled, 0 active, negative error).
FenceStatus ToFenceStatus(int syncStatus);

class ScreenRelayFences {
public:
    // How long a received fence is waited for before it is dumped.
    static constexpr int kFenceWaitMs = 3000;

    virtual ~ScreenRelayFences() = default;

    int CreateTimeline(const char* name);
    int CloseTimeline(int fd);
    int CloseFence(int fd);
    int CreateFence(int timeline, const char* name, const char* caller);
    bool TimelineInc(int timeline, const char* caller);
    bool WaitFence(int fence, int timeoutMs, const char* caller);

    // A fence on m_Timeline named "ScreenRelay".
    int createFence();
    // Advances m_Timeline by one and counts the advance.
    bool signalFence(int fence);
    FenceStatus getFenceStatus(int fence);
    // True when not enabled or when the fence is in the expected state.
    bool checkFenceStatus(int fence, FenceStatus expected, bool enabled);
    void DumpFenceInfo(int fd, const char* label);
    // True once the fence signalled (a negative fence counts as signalled);
    // false after kFenceWaitMs, with the fence's state and dump logged.
    bool waitFenceInternal(int fence, const char* label, unsigned long long bufferID);
    std::string getSymbolicLink(int fd);

    int timeline() const { return m_Timeline; }
    uint64_t timelineValue() const { return m_TimelineValue; }

protected:
    int m_Timeline = -1;
    std::atomic<uint64_t> m_TimelineValue{0};  // advances made on m_Timeline
};

}  // namespace zvgfx
