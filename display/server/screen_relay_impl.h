// The display server behind the ScreenRelay facade: an endpoint serving the
// composer's import (id 2) and present (id 3) requests, a connection to the
// composer for display information (id 1) and refreshes (id 4), and in
// synchronous mode with an interval the held-buffer queue with its consumer
// thread and the server's own release-fence timeline.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <ui/GraphicBuffer.h>

#include "ScreenRelay.h"
#include "display_protocol.h"
#include "fence_ops.h"
#include "fence_recorder.h"
#include "socket_ipc.h"
#include "sync_queue.h"

namespace zvgfx {

using BufferCallback = std::function<int(android::GraphicBuffer*)>;

// A frame held for the consumer thread. The reference keeps the buffer alive
// when the composer goes away and the imported buffers are dropped.
struct HeldBuffer {
    android::sp<android::GraphicBuffer> buffer;
    int acquireFence = -1;
    int releaseFence = -1;
};

// The buffers imported from the composer and the fences stored per buffer,
// keyed by bufferID; -1 is "no fence".
struct ImportedBuffers {
    std::mutex mutex;
    std::unordered_map<uint64_t, android::sp<android::GraphicBuffer>> buffers;
    std::unordered_map<uint64_t, int> acquireFences;
    std::unordered_map<uint64_t, int> releaseFences;

    android::sp<android::GraphicBuffer> find(uint64_t bufferID);
    // Forgets every buffer (the composer will import them again).
    void dropBuffers();
    // Closes every stored fence.
    void closeFences();
};

class HandleImportBuffer : public Handler {
public:
    explicit HandleImportBuffer(ImportedBuffers& maps) : m_maps(maps) {}
    bool handle(void* data, unsigned long size, std::vector<int>& fds, const ReplyFn& reply) override;

private:
    ImportedBuffers& m_maps;
};

class HandlePresentBufferSDK : public Handler {
public:
    HandlePresentBufferSDK(ImportedBuffers& maps, ScreenRelayFences& fences) : m_maps(maps), m_fences(fences) {}
    bool handle(void* data, unsigned long size, std::vector<int>& fds, const ReplyFn& reply) override;

    // afterReply runs once per present whose callback ran, when the reply has
    // gone (or before the handler blocks on a fence).
    void setCallback(BufferCallback callback, bool sync, std::function<void()> afterReply = nullptr)
    {
        m_callback = std::move(callback);
        m_sync = sync;
        m_afterReply = std::move(afterReply);
    }
    bool storeAcquireFence(uint64_t bufferID, int fd);
    int retrieveAcquireFence(uint64_t bufferID);
    bool storeReleaseFence(uint64_t bufferID, int fd);
    int retrieveReleaseFence(uint64_t bufferID);
    bool isSync() const;
    bool isDump() const;
    void dumpPresentBuffer(android::GraphicBuffer* buffer);
    // Waits for the first frame handed on in a mode that marks it.
    bool waitFirstPresented(int timeoutMs);

private:
    bool store(std::unordered_map<uint64_t, int>& map, uint64_t bufferID, int fd, const char* what);
    int retrieve(std::unordered_map<uint64_t, int>& map, uint64_t bufferID, const char* what);

    ImportedBuffers& m_maps;
    ScreenRelayFences& m_fences;
    BufferCallback m_callback;
    std::function<void()> m_afterReply;
    bool m_sync = false;
    bool m_firstPresented = false;
    std::mutex m_mutex;
    std::condition_variable m_cond;
};

// The threads of a server that nobody joins and that end on their own: after
// a Stop from inside the frame callback, the thread that runs the callback
// (the event thread, which the socket layer then lets run out, or the
// consumer thread, which cannot join itself) still uses the server until it
// has ended. Each of them counts here until it ends.
struct ThreadsRunningOut {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

class ScreenRelayImpl : public SocketManager, public ScreenRelayFences {
public:
    explicit ScreenRelayImpl(bool sync);
    void onDisconnect(int fd) override;
    ~ScreenRelayImpl() override;

    bool Init(BufferCallback callback, int maxInterval);
    void Run();
    bool Stop();
    bool RegistCallback(BufferCallback callback, int maxInterval);
    bool initDisplayInfo();
    bool RefreshDisplay(DisplayChangedEventReq req);
    bool GetDisplayInfo(uint32_t* width, uint32_t* height, uint32_t* density, uint32_t* fps);
    // Hands out the buffer's acquire fence and stores the caller's release fence.
    int AcquireBuffer(android::GraphicBuffer* buffer, int releaseFence);
    bool WaitForFirstCallback(int timeoutMs);
    // True while the calling thread runs this server's frame callback.
    bool inCallbackOnThisThread() const;
    // Waits until every thread running out after a Stop from inside the
    // callback has ended (bounded by the callback itself); false at once
    // when the calling thread is one of them (it would wait for itself).
    bool waitThreadsRunningOut();
    // Without wakeConsumer the consumer thread is woken by the caller later.
    void heldBufferProducer(android::GraphicBuffer* buffer, bool wakeConsumer = true);
    void heldBufferConsumer();
    void releaseHeldBuffer(const HeldBuffer& held);
    bool StopHeldBufferConsumer();
    void Dump();

    int maxCallbackInterval() const { return m_MaxCallbackInterval; }
    uint64_t queuedBuffers() const { return m_QueuedBuffers; }
    uint64_t dequeuedBuffers() const { return m_DequeuedBuffers; }

    // How long a frame may wait for room in the held-buffer queue, and the
    // steps it waits in.
    static constexpr int kHeldRoomWaitMs = 3000;
    static constexpr int kHeldRoomStepMs = 30;
    // How long Run keeps trying to reach the composer.
    static constexpr int kRunConnectMs = 5000;

private:
    bool neverMarksFirstFrame() const;
    bool isInitialised();
    // The application's callback, marking the thread that runs it.
    BufferCallback marked(BufferCallback callback);

    bool m_sync;
    BufferCallback m_userCallback;
    int m_MaxCallbackInterval = 0;
    std::thread m_consumer;
    std::atomic<bool> m_StopHeldBufferConsumer{true};
    SyncQueue<HeldBuffer> m_HeldBufferQueue{4};
    std::atomic<uint64_t> m_QueuedBuffers{0};
    std::atomic<uint64_t> m_DequeuedBuffers{0};
    std::atomic<uint64_t> m_SkippedBuffers{0};
    FenceRecorder m_AcquireRecorder{"ScreenRelayImpl::acquireFence", false};
    FenceRecorder m_ReleaseRecorder{"ScreenRelayImpl::releaseFence", false};
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    uint32_t m_Density = 0;
    uint32_t m_Fps = 0;
    ImportedBuffers m_maps;
    HandleImportBuffer m_importHandler{m_maps};
    HandlePresentBufferSDK m_presentHandler{m_maps, *this};
    std::mutex m_requestMutex;  // one request/reply pair on the callee at a time
    // Stop counts its calls: a Run that sees the count change while it waits
    // for the composer starts nothing. The mutex orders that check and the
    // event thread's start against a Stop, and guards the count of Stops
    // under way, which a Run waits to end before it starts.
    std::mutex m_runMutex;
    std::atomic<unsigned> m_stops{0};
    int m_stopsUnderWay = 0;
    std::condition_variable m_stopEnded;
    std::mutex m_stopMutex;  // one Stop at a time
    // Init's check "not set up yet" and its setting up are one step.
    std::mutex m_initMutex;
    std::shared_ptr<ThreadsRunningOut> m_runningOut = std::make_shared<ThreadsRunningOut>();
};

// The C API's record of live servers (screen_relay.cpp): a call counts on
// its server while it runs; a server is taken out of the record, and may be
// freed, only when no call runs on it and the calling thread is not in its
// frame callback. Freeing it then waits for the callbacks and handlers still
// running on its own threads.
bool BeginScreenRelayCall(const void* server);
void EndScreenRelayCall(const void* server);
enum class ScreenRelayRemoval { NotLive, InUse, Removed };
ScreenRelayRemoval RemoveLiveScreenRelay(const void* server);

}  // namespace zvgfx
