// The ScreenRelay facade, the C API over it and the buffer accessors.
#include <cstring>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <ui/GraphicBuffer.h>

#include "ScreenRelay.h"
#include "display_protocol.h"
#include "gfx_log.h"
#include "screen_relay_impl.h"

namespace zvgfx {
namespace {

// A server alive in this process and the C API calls running on it.
struct LiveServer {
    // Kept so that removal can ask whether the calling thread is inside this server's frame
    // callback.
    const ScreenRelayImpl* impl;
    // The number of C API calls running on this server, maintained by BeginScreenRelayCall and
    // EndScreenRelayCall; while it is non-zero, removal answers InUse.
    int calls;
};

// The servers alive in this process: the C API refuses a pointer that is
// none of them (never made, or destroyed already) instead of using it.
// Both live for the process (servers may outlive static destruction).
std::mutex& LiveMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::unordered_map<const void*, LiveServer>& LiveServers()
{
    static auto* servers = new std::unordered_map<const void*, LiveServer>;
    return *servers;
}

}  // namespace

bool BeginScreenRelayCall(const void* server)
{
    // Lookup and increment happen under one lock, so a removal cannot slip between them.
    std::lock_guard<std::mutex> lock(LiveMutex());
    auto it = LiveServers().find(server);
    if (it == LiveServers().end()) return false;
    ++it->second.calls;
    return true;
}

void EndScreenRelayCall(const void* server)
{
    std::lock_guard<std::mutex> lock(LiveMutex());
    auto it = LiveServers().find(server);
    // A missing entry is ignored, so ending a call on a server already erased by its destructor
    // does nothing.
    if (it != LiveServers().end()) --it->second.calls;
}

ScreenRelayRemoval RemoveLiveScreenRelay(const void* server)
{
    // The check and the erase happen under one lock, so no call can begin between them. After
    // Removed, the caller is the only one left to delete the server.
    std::lock_guard<std::mutex> lock(LiveMutex());
    auto it = LiveServers().find(server);
    if (it == LiveServers().end()) return ScreenRelayRemoval::NotLive;
    // DestroyScreenRelay does not count itself as a call, so calls above zero means another thread
    // is inside the API on this server.
    if (it->second.calls > 0 || it->second.impl->inCallbackOnThisThread()) return ScreenRelayRemoval::InUse;
    LiveServers().erase(it);
    return ScreenRelayRemoval::Removed;
}

// Only Sync (1) selects the synchronous implementation; every other value is asynchronous.
ScreenRelay::ScreenRelay(Mode mode) : m_impl(new ScreenRelayImpl(mode == Sync))
{
    try {
        std::lock_guard<std::mutex> lock(LiveMutex());
        // The server is registered under the facade's own address, the same pointer the C API
        // receives.
        LiveServers().emplace(this, LiveServer{m_impl, 0});
    } catch (...) {
        // If registration throws, the implementation is freed and the exception is passed on;
        // CreateScreenRelay turns it into nullptr.
        delete m_impl;
        throw;
    }
}

ScreenRelay::~ScreenRelay()
{
    {
        std::lock_guard<std::mutex> lock(LiveMutex());
        // After RemoveLiveScreenRelay this erase finds nothing; it matters when C++ code deletes
        // the facade directly.
        LiveServers().erase(this);
    }
    delete m_impl;
}

bool ScreenRelay::Init(Callback callback, int maxInterval) { return m_impl->Init(std::move(callback), maxInterval); }
void ScreenRelay::Run() { m_impl->Run(); }
bool ScreenRelay::Stop() { return m_impl->Stop(); }
// The request argument is not read; a fixed DisplayChangedEventReq is sent instead.
bool ScreenRelay::RefreshDisplay(RefreshReq) { return m_impl->RefreshDisplay(DisplayChangedEventReq{1}); }
bool ScreenRelay::GetDisplayInfo(uint32_t* width, uint32_t* height, uint32_t* density, uint32_t* fps)
{
    return m_impl->GetDisplayInfo(width, height, density, fps);
}

int ScreenRelay::AcquireBuffer(android::GraphicBuffer* buffer, int* acquireFence, int* releaseFence)
{
    // With any pointer missing, the implementation is not called and no fence changes hands.
    if (acquireFence == nullptr || releaseFence == nullptr || buffer == nullptr) {
        ZVGFX_LOGE(kTagScreenRelay,
                   "%s(%d): implict sync is not supported now, acquireFence and releaseFence must be both valid!",
                   __func__, __LINE__);
        return -1;
    }
    *acquireFence = m_impl->AcquireBuffer(buffer, *releaseFence);
    return *acquireFence;
}

void ScreenRelay::ReleaseBuffer(android::GraphicBuffer*) {}
bool ScreenRelay::WaitForFirstCallback(int timeoutMs) { return m_impl->WaitForFirstCallback(timeoutMs); }
int ScreenRelay::CreateTimeline(const char* name) { return m_impl->CreateTimeline(name); }
int ScreenRelay::CloseTimeline(int fd) { return m_impl->CloseTimeline(fd); }
int ScreenRelay::CreateFence(int timeline, const char* name) { return m_impl->CreateFence(timeline, name, ""); }
int ScreenRelay::CloseFence(int fd) { return m_impl->CloseFence(fd); }
bool ScreenRelay::TimelineInc(int timeline) { return m_impl->TimelineInc(timeline, ""); }
void ScreenRelay::DumpFenceInfo(int fd, const char* label) { m_impl->DumpFenceInfo(fd, label); }
bool ScreenRelay::WaitFence(int fd, int timeoutMs) { return m_impl->WaitFence(fd, timeoutMs, ""); }

}  // namespace zvgfx

// ---- accessors ------------------------------------------------------------

namespace {

// Reads a field of the gralloc handle; 0 when the handle is too short for it.
template <typename T>
T HandleField(const native_handle_t* handle, size_t offset)
{
    // The value is value-initialized, so every refusal reads as 0.
    T value{};
    // Negative counts are rejected before the size_t casts, which would turn them into huge sizes
    // and pass the bound check.
    if (handle == nullptr || handle->numFds < 0 || handle->numInts < 0) return value;
    // Each fd and int takes 4 bytes after the header. For example, numFds 2 and numInts 30 give 12
    // + 128 = 140 bytes, so the 8-byte read at 0x9c (ending at byte 164) returns 0.
    const size_t bytes =
        sizeof(native_handle_t) + 4 * (static_cast<size_t>(handle->numFds) + static_cast<size_t>(handle->numInts));
    if (offset + sizeof(T) > bytes) return value;
    // memcpy allows reads at unaligned offsets such as 0x9c, which is not a multiple of 8, without
    // breaking aliasing rules.
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(handle) + offset, sizeof(T));
    return value;
}

}  // namespace

const native_handle_t* getHandle(android::GraphicBuffer* buffer)
{
    // A null buffer gives a null handle, which every field accessor turns into 0.
    return buffer != nullptr ? buffer->handle : nullptr;
}
uint64_t getPaddr(const native_handle_t* handle) { return HandleField<uint64_t>(handle, 0x9c); }
uint32_t getWidth(const native_handle_t* handle) { return HandleField<uint32_t>(handle, 0x24); }
uint32_t getHeight(const native_handle_t* handle) { return HandleField<uint32_t>(handle, 0x28); }
uint32_t getFormat(const native_handle_t* handle) { return HandleField<uint32_t>(handle, 0x2c); }
uint32_t getStride(const native_handle_t* handle) { return HandleField<uint32_t>(handle, 0x38); }
uint32_t getStrideV(const native_handle_t* handle) { return HandleField<uint32_t>(handle, 0x44); }
uint64_t getBufferID(const native_handle_t* handle)
{
    // Two 32-bit words read at their offsets are combined, high word first; each reads 0 if the
    // handle is too short.
    return zvgfx::BufferIdFromWords(HandleField<int32_t>(handle, zvgfx::kBufferIdHighOffset),
                                    HandleField<int32_t>(handle, zvgfx::kBufferIdLowOffset));
}
// These conversions return their argument unchanged.
const native_handle_t* toZvHandle(const native_handle_t* handle) { return handle; }
const native_handle_t* toNativeHandle(const native_handle_t* handle) { return handle; }
android::GraphicBuffer* toZvGraphicBuffer(android::GraphicBuffer* buffer) { return buffer; }
android::GraphicBuffer* toAndroidGraphicBuffer(android::GraphicBuffer* buffer) { return buffer; }
void getAndroidGraphicBuffer(android::GraphicBuffer*) {}

// ---- C API ------------------------------------------------------------------

namespace {

using zvgfx::ScreenRelay;

// The cast is unchecked; Firewall calls it only after the pointer was found live.
ScreenRelay* Server(void* server) { return static_cast<ScreenRelay*>(server); }

// Counts a C API call on a server for as long as it runs.
class CallOn {
public:
    // Registration happens in the initializer. When it fails, m_live is false and the destructor
    // must not decrement.
    explicit CallOn(void* server) : m_server(server), m_live(zvgfx::BeginScreenRelayCall(server)) {}
    ~CallOn()
    {
        if (m_live) zvgfx::EndScreenRelayCall(m_server);
    }
    CallOn(const CallOn&) = delete;
    CallOn& operator=(const CallOn&) = delete;
    bool live() const { return m_live; }

private:
    void* m_server;
    bool m_live;
};

// Every export answers `fallback` for a missing or unknown server (one this
// process never made or destroyed already) and for an exception. The server
// is not destroyed while the call runs.
template <typename R, typename F>
R Firewall(void* server, R fallback, F&& f)
{
    // A null server is answered before any lookup.
    if (server == nullptr) return fallback;
    CallOn call(server);
    if (!call.live()) {
        ZVGFX_LOGE(zvgfx::kTagScreenRelay, "%p is not a live ScreenRelay", server);
        return fallback;
    }
    try {
        // The call stays counted while f runs, so a DestroyScreenRelay from another thread is
        // refused until it returns. Catching here keeps exceptions from crossing into C callers.
        return f(*Server(server));
    } catch (const std::exception& e) {
        ZVGFX_LOGE(zvgfx::kTagScreenRelay, "ScreenRelay call failed: %s", e.what());
    } catch (...) {
        ZVGFX_LOGE(zvgfx::kTagScreenRelay, "ScreenRelay call failed");
    }
    return fallback;
}

android::GraphicBuffer* Buffer(void* buffer) { return static_cast<android::GraphicBuffer*>(buffer); }

}  // namespace

extern "C" {

void* CreateScreenRelay(Mode mode)
{
    try {
        // Both a failed allocation and the constructor's rethrow end in the catch below.
        return new ScreenRelay(mode);
    } catch (...) {
        ZVGFX_LOGE(zvgfx::kTagScreenRelay, "CreateScreenRelay failed");
        return nullptr;
    }
}

void DestroyScreenRelay(void* server)
{
    if (server == nullptr) return;
    // A pointer that is not a live server (destroyed already, or never made)
    // is left alone: deleting it would free what this library does not own.
    // A server still in use (a call on it runs in another thread, or this
    // thread runs its frame callback) is refused: freeing it would pull it
    // from under that call. Otherwise the delete waits for the callback and
    // handlers still running on the server's own threads.
    switch (zvgfx::RemoveLiveScreenRelay(server)) {
        case zvgfx::ScreenRelayRemoval::NotLive:
            ZVGFX_LOGE(zvgfx::kTagScreenRelay, "%p is not a live ScreenRelay", server);
            return;
        case zvgfx::ScreenRelayRemoval::InUse:
            ZVGFX_LOGE(zvgfx::kTagScreenRelay,
                       "DestroyScreenRelay %p refused: called from its frame callback or during another call on it",
                       server);
            return;
        case zvgfx::ScreenRelayRemoval::Removed:
            break;
    }
    try {
        // The server is already out of the registry, so calls starting now are refused instead of
        // reaching a server being freed.
        delete Server(server);
    } catch (...) {
    }
}

bool ScreenRelayInit(void* server, int (*callback)(void* buffer), int maxInterval)
{
    return Firewall(server, false, [&](ScreenRelay& s) {
        ScreenRelay::Callback cb;
        // A null C callback leaves the std::function empty, and that empty function is what Init
        // receives.
        if (callback != nullptr)
            cb = [callback](android::GraphicBuffer* b) {
                // The GraphicBuffer pointer is handed to C as void*.
                return callback(b);
            };
        return s.Init(std::move(cb), maxInterval);
    });
}

void ScreenRelayRun(void* server)
{
    // An int fallback stands in for a void result; the value is discarded.
    Firewall(server, 0, [](ScreenRelay& s) {
        s.Run();
        return 0;
    });
}

bool ScreenRelayStop(void* server)
{
    return Firewall(server, false, [](ScreenRelay& s) { return s.Stop(); });
}

bool ScreenRelayRefreshDisplay(void* server, RefreshReq req)
{
    return Firewall(server, false, [&](ScreenRelay& s) { return s.RefreshDisplay(req); });
}

bool ScreenRelayGetDisplayInfo(void* server, uint32_t* width, uint32_t* height, uint32_t* density, uint32_t* fps)
{
    return Firewall(server, false, [&](ScreenRelay& s) { return s.GetDisplayInfo(width, height, density, fps); });
}

int ScreenRelayAcquireBuffer(void* server, void* buffer, int* acquireFence, int* releaseFence)
{
    return Firewall(server, -1,
                    [&](ScreenRelay& s) { return s.AcquireBuffer(Buffer(buffer), acquireFence, releaseFence); });
}

void ScreenRelayReleaseBuffer(void* server, void* buffer) {}

bool ScreenRelayWaitForFirstCallback(void* server, int timeoutMs)
{
    return Firewall(server, false, [&](ScreenRelay& s) { return s.WaitForFirstCallback(timeoutMs); });
}

int ScreenRelayCreateTimeline(void* server, const char* name)
{
    return Firewall(server, -1, [&](ScreenRelay& s) { return s.CreateTimeline(name); });
}

int ScreenRelayCloseTimeline(void* server, int fd)
{
    return Firewall(server, -1, [&](ScreenRelay& s) { return s.CloseTimeline(fd); });
}

int ScreenRelayCreateFence(void* server, int timeline, const char* name)
{
    return Firewall(server, -1, [&](ScreenRelay& s) { return s.CreateFence(timeline, name); });
}

int ScreenRelayCloseFence(void* server, int fd)
{
    return Firewall(server, -1, [&](ScreenRelay& s) { return s.CloseFence(fd); });
}

bool ScreenRelayTimelineInc(void* server, int timeline)
{
    return Firewall(server, false, [&](ScreenRelay& s) { return s.TimelineInc(timeline); });
}

void ScreenRelayDumpFenceInfo(void* server, int fd, const char* label)
{
    Firewall(server, 0, [&](ScreenRelay& s) {
        // A null label is replaced so that the implementation always receives a string.
        s.DumpFenceInfo(fd, label != nullptr ? label : "");
        return 0;
    });
}

bool ScreenRelayWaitFence(void* server, int fd, int timeoutMs)
{
    return Firewall(server, false, [&](ScreenRelay& s) { return s.WaitFence(fd, timeoutMs); });
}

// getHandle answers a null buffer with a null handle.
const native_handle_t* getHandleWrap(void* buffer) { return getHandle(Buffer(buffer)); }
uint64_t getPaddrWrap(const native_handle_t* handle) { return getPaddr(handle); }
uint32_t getWidthWrap(const native_handle_t* handle) { return getWidth(handle); }
uint32_t getHeightWrap(const native_handle_t* handle) { return getHeight(handle); }
uint32_t getFormatWrap(const native_handle_t* handle) { return getFormat(handle); }
uint32_t getStrideWrap(const native_handle_t* handle) { return getStride(handle); }
uint32_t getStrideVWrap(const native_handle_t* handle) { return getStrideV(handle); }
uint64_t getBufferIDWrap(const native_handle_t* handle) { return getBufferID(handle); }
void getAndroidGraphicBufferWrap(void* buffer) { getAndroidGraphicBuffer(Buffer(buffer)); }

}  // extern "C"
