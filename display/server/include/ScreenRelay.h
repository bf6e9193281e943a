// The display server: receives every frame the hardware composer composes,
// hands it to the application's callback and returns a release fence to the
// composer. Three modes: synchronous with an interval (frames go through a
// queue of four to a consumer thread that calls the callback for each new
// frame and again with the last one after every interval without one),
// synchronous direct (callback on the socket thread, fences waited by the
// server) and asynchronous (callback on the socket thread; it calls
// AcquireBuffer to take the acquire fence and hand in its release fence).
#pragma once

#include <cstdint>
#include <functional>

#include <cutils/native_handle.h>

#include "screen_relay_api.h"

namespace android {
class GraphicBuffer;
}

namespace zvgfx {

class ScreenRelayImpl;

class ScreenRelay {
public:
    enum : int { Sync = 1, Async = 2 };
    using Callback = std::function<int(android::GraphicBuffer*)>;

    explicit ScreenRelay(Mode mode);
    // Waits for the frame callback and the request handlers still running on
    // the server's own threads to return (such as a callback that called
    // Stop), then frees the server. Must not run inside the frame callback
    // or while another call on this object runs (DestroyScreenRelay refuses
    // those cases).
    ~ScreenRelay();
    ScreenRelay(const ScreenRelay&) = delete;
    ScreenRelay& operator=(const ScreenRelay&) = delete;

    // Answers false and changes nothing when the server is set up already
    // or another thread is setting it up at the same moment.
    bool Init(Callback callback, int maxInterval);
    // After a Stop from inside the frame callback, waits for that callback to
    // return before serving again (refused from inside that callback).
    void Run();
    // Also from inside the frame callback: serving ends once it returns.
    bool Stop();
    bool RefreshDisplay(RefreshReq req);
    bool GetDisplayInfo(uint32_t* width, uint32_t* height, uint32_t* density, uint32_t* fps);
    // Hands out the frame's acquire fence (also the result) and takes the
    // caller's release fence. -1 when a pointer is missing.
    int AcquireBuffer(android::GraphicBuffer* buffer, int* acquireFence, int* releaseFence);
    void ReleaseBuffer(android::GraphicBuffer* buffer);
    bool WaitForFirstCallback(int timeoutMs);

    int CreateTimeline(const char* name);
    int CloseTimeline(int fd);
    int CreateFence(int timeline, const char* name);
    int CloseFence(int fd);
    bool TimelineInc(int timeline);
    void DumpFenceInfo(int fd, const char* label);
    bool WaitFence(int fd, int timeoutMs);

private:
    ScreenRelayImpl* m_impl;
};

}  // namespace zvgfx

// Accessors of a frame's buffer and handle.
const native_handle_t* getHandle(android::GraphicBuffer* buffer);
uint64_t getPaddr(const native_handle_t* handle);
uint32_t getWidth(const native_handle_t* handle);
uint32_t getHeight(const native_handle_t* handle);
uint32_t getFormat(const native_handle_t* handle);
uint32_t getStride(const native_handle_t* handle);
uint32_t getStrideV(const native_handle_t* handle);
uint64_t getBufferID(const native_handle_t* handle);
const native_handle_t* toZvHandle(const native_handle_t* handle);
const native_handle_t* toNativeHandle(const native_handle_t* handle);
android::GraphicBuffer* toZvGraphicBuffer(android::GraphicBuffer* buffer);
android::GraphicBuffer* toAndroidGraphicBuffer(android::GraphicBuffer* buffer);
void getAndroidGraphicBuffer(android::GraphicBuffer* buffer);
