/*
 * Serves the screen-relay endpoint: the composer imports graphics buffers, passing descriptors and
 * integers that become GraphicBuffers kept by ID, then presents them by ID, and each present hands
 * the buffer to a user callback and answers with a status and possibly a release fence. The import
 * and present handlers share ImportedBuffers, where one mutex guards the buffers and the per-ID
 * acquire and release fence slots. In sync mode with a positive callback interval, presents are
 * queued for a consumer thread. That thread waits for acquire fences, calls the user callback, and
 * signals a timeline release fence once a newer frame replaces the held one. ScreenRelayImpl
 * orders Init, Run and Stop with a stop counter and thread-local markers, so that Stop or Run
 * called from inside the frame callback does not wait on itself.
 */
#include "screen_relay_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <cutils/properties.h>
#include <zv_fixed_path.h>

#include "gfx_log.h"
#include "gpu_fd_sync.h"
#include "gralloc_buffer_handle.h"

namespace zvgfx {
namespace {

constexpr const char* kTag = kTagScreenRelay;
// Empty descriptor list that SendRsp uses by default, so replies that pass no fence need no
// temporary vector.
const std::vector<int> kNoFds;

// Closes every non-negative descriptor and empties the vector, so the caller can neither close nor
// hand on the same descriptors again.
void CloseAll(std::vector<int>& fds)
{
    for (int fd : fds) {
        if (fd >= 0) close(fd);
    }
    fds.clear();
}

// atoi yields 0 for text that is not a number, so a property set to something non-numeric reads
// the same as "0".
int PropertyInt(const char* name, const char* def)
{
    char value[PROPERTY_VALUE_MAX];
    property_get(name, value, def);
    return std::atoi(value);
}

// The reply carries the status, a zeroed middle field and the buffer ID. Callers treat a result
// above 0 as "sent".
long SendRsp(const ReplyFn& reply, int32_t status, uint64_t bufferID, const std::vector<int>& fds = kNoFds)
{
    BufferRsp rsp{status, {0, 0, 0, 0}, bufferID};
    return reply(&rsp, sizeof rsp, fds);
}

// Bits per pixel of plane 0, as the gralloc handle records them.
constexpr size_t kHandleBitsPerPixelOffset = 0x30;

// The data root ("/data" on the device) as this copy of the library finds it.
const std::string& DataRoot()
{
    // Computed once, on first use, and shared by every later call. An empty result makes
    // dumpPresentBuffer skip the dump.
    static const std::string root =
        zv::FixedPath(reinterpret_cast<const void*>(&PropertyInt), ZV_DATA_ROOT, ZV_DATA_ROOT_INSTALLED);
    return root;
}

// Runs a present's after-reply work once: when asked, else on leaving.
class AfterReply {
public:
    // Keeps a reference to the function object, not a copy, so that object (m_afterReply) must
    // outlive the guard.
    explicit AfterReply(const std::function<void()>& work) : m_work(work) {}
    ~AfterReply() { run(); }
    AfterReply(const AfterReply&) = delete;
    AfterReply& operator=(const AfterReply&) = delete;
    void run()
    {
        // Absent work or work already run does nothing: an early explicit run() followed by the
        // destructor still runs the work once.
        if (m_done || !m_work) return;
        m_done = true;
        m_work();
    }

private:
    const std::function<void()>& m_work;
    bool m_done = false;
};

// The server whose frame callback the calling thread runs, if any.
thread_local const ScreenRelayImpl* t_callbackOf = nullptr;

// For its lifetime, marks the calling thread as running this server's callback, then restores the
// earlier mark, so nested scopes for different servers unwind correctly.
class CallbackScope {
public:
    explicit CallbackScope(const ScreenRelayImpl* server) : m_previous(t_callbackOf) { t_callbackOf = server; }
    ~CallbackScope() { t_callbackOf = m_previous; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    const ScreenRelayImpl* m_previous;
};

// The servers this thread runs out for (see ThreadsRunningOut): each is told
// when the thread ends, after the last of its code has run.
class RunningOutNotices {
public:
    RunningOutNotices() = default;
    RunningOutNotices(const RunningOutNotices&) = delete;
    RunningOutNotices& operator=(const RunningOutNotices&) = delete;
    // Runs at thread exit because the object is thread_local. It lowers each record's count and
    // wakes waitThreadsRunningOut.
    ~RunningOutNotices()
    {
        for (auto& record : m_records) {
            std::lock_guard<std::mutex> lock(record->mutex);
            --record->running;
            record->ended.notify_all();
        }
    }
    // A record already held is ignored, so one thread counts once per server even after several
    // Stops from inside its callback.
    void add(const std::shared_ptr<ThreadsRunningOut>& record)
    {
        if (holds(record.get())) return;
        m_records.push_back(record);
        std::lock_guard<std::mutex> lock(record->mutex);
        ++record->running;
    }
    // Compares pointers only. Used to tell whether the calling thread is itself one that is
    // running out.
    bool holds(const ThreadsRunningOut* record) const
    {
        for (const auto& r : m_records) {
            if (r.get() == record) return true;
        }
        return false;
    }

private:
    std::vector<std::shared_ptr<ThreadsRunningOut>> m_records;
};

// One per thread. Its destructor is what tells servers that a thread which stopped them from
// inside a callback has finally ended.
thread_local RunningOutNotices t_runningOut;

}  // namespace

// ---- imported buffers ------------------------------------------------------

android::sp<android::GraphicBuffer> ImportedBuffers::find(uint64_t bufferID)
{
    // Returns a strong reference taken under the lock, so a concurrent dropBuffers cannot free the
    // buffer while the caller uses it.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = buffers.find(bufferID);
    return it == buffers.end() ? nullptr : it->second;
}

// Only the buffers go. The fence slots stay, and a later import of the same ID resets them,
// closing any leftover fence.
void ImportedBuffers::dropBuffers()
{
    std::lock_guard<std::mutex> lock(mutex);
    buffers.clear();
}

// Closes every stored fence and leaves the entry in place, set to -1.
void ImportedBuffers::closeFences()
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto* map : {&acquireFences, &releaseFences}) {
        for (auto& entry : *map) {
            if (entry.second >= 0) close(entry.second);
            entry.second = -1;
        }
    }
}

bool HandleImportBuffer::handle(void* data, unsigned long size, std::vector<int>& fds, const ReplyFn& reply)
{
    ImportBufferView view{};
    // This is the only failure that returns false outright. The later ones return whether the
    // error reply was sent.
    if (data == nullptr || size == 0 || fds.empty()) {
        ZVGFX_LOGE(kTag, "HandleImportBuffer error illegal params, FDs.size(): %u", static_cast<unsigned>(fds.size()));
        CloseAll(fds);
        SendRsp(reply, -1, 0);
        return false;
    }
    // The record must hold the integers it announces, and descriptors and
    // integers together must make a whole buffer handle.
    if (!ParseImportBufferReq(data, size, &view) ||
        static_cast<long>(fds.size()) + view.head.numInts != kGrallocHandleWords) {
        ZVGFX_LOGE(kTag, "HandleImportBuffer malformed request, size: %lu, numInts: %d, FDs.size(): %u", size,
                   view.head.numInts, static_cast<unsigned>(fds.size()));
        CloseAll(fds);
        return SendRsp(reply, -1, 0) > 0;
    }
    const uint64_t bufferID = view.head.bufferID;
    // A repeated import keeps the buffer already stored, closes the new descriptors and still
    // answers success with the existing ID.
    if (m_maps.find(bufferID) != nullptr) {
        ZVGFX_LOGW(kTag, "bufferID has already exists: %lu", static_cast<unsigned long>(bufferID));
        CloseAll(fds);
        return SendRsp(reply, 0, bufferID) > 0;
    }
    const int numFds = static_cast<int>(fds.size());
    native_handle_t* nh = native_handle_create(numFds, view.head.numInts);
    if (nh == nullptr) {
        CloseAll(fds);
        return SendRsp(reply, -1, 0) > 0;
    }
    // The descriptors are moved into the handle. Clearing fds keeps the caller from closing them
    // on return.
    for (int i = 0; i < numFds; ++i) nh->data[i] = fds[i];
    fds.clear();  // the handle owns them now
    // The integers follow the descriptors in data[], copied as 32-bit words straight from the
    // request.
    std::memcpy(&nh->data[numFds], view.ints, 4 * static_cast<size_t>(view.head.numInts));
    ZVGFX_LOGD(kTag, "HandleImportBuffer, width: %u, height: %u, format: %u, stride: %u, paddr: 0x%lx", view.head.width,
               view.head.height, view.head.format, view.head.stride, static_cast<unsigned long>(getPaddr(nh)));

    android::sp<android::GraphicBuffer> buffer;
    try {
        // With CLONE_HANDLE the GraphicBuffer keeps its own clone, which is why the original
        // handle is closed and deleted right after on every path.
        buffer = new android::GraphicBuffer(nh, android::GraphicBuffer::CLONE_HANDLE, view.head.width, view.head.height,
                                            static_cast<int32_t>(view.head.format), 1, 3, view.head.stride);
    } catch (const std::bad_alloc&) {
        buffer = nullptr;
    }
    native_handle_close(nh);
    native_handle_delete(nh);
    // A null buffer, a buffer without a handle and a failed initCheck are all refused; the log
    // reports NO_MEMORY when no object was made.
    if (buffer == nullptr || buffer->handle == nullptr || buffer->initCheck() != android::NO_ERROR) {
        ZVGFX_LOGE(kTag, "HandleImportBuffer, new GraphicBuffer error, status: %d",
                   buffer != nullptr ? static_cast<int>(buffer->initCheck()) : static_cast<int>(android::NO_MEMORY));
        return SendRsp(reply, -1, 0) > 0;
    }
    {
        // The buffer is stored and its fence slots are reset under one lock, so a present never
        // sees the new buffer paired with fences from an earlier import.
        std::lock_guard<std::mutex> lock(m_maps.mutex);
        m_maps.buffers[bufferID] = buffer;
        // Fences left from before the composer went away are not for this import.
        for (auto* map : {&m_maps.acquireFences, &m_maps.releaseFences}) {
            auto it = map->find(bufferID);
            if (it != map->end() && it->second >= 0) close(it->second);
            (*map)[bufferID] = -1;
        }
    }
    return SendRsp(reply, 0, bufferID) > 0;
}

// ---- present ----------------------------------------------------------------

bool HandlePresentBufferSDK::store(std::unordered_map<uint64_t, int>& map, uint64_t bufferID, int fd, const char* what)
{
    // Refuses when a live fence, not -1, is already in the slot; the caller keeps the new
    // descriptor and must close it. Storing -1 is allowed and empties the slot.
    std::lock_guard<std::mutex> lock(m_maps.mutex);
    auto it = map.find(bufferID);
    if (it != map.end() && it->second != -1) {
        ZVGFX_LOGE(kTag, "%s(%d): unexpected %s fence %d!", __func__, __LINE__, what, it->second);
        return false;
    }
    map[bufferID] = fd;
    return true;
}

// Hands the fence out once: the slot becomes -1. An ID with no slot at all was never imported and
// yields -1 with an error.
int HandlePresentBufferSDK::retrieve(std::unordered_map<uint64_t, int>& map, uint64_t bufferID, const char* what)
{
    std::lock_guard<std::mutex> lock(m_maps.mutex);
    auto it = map.find(bufferID);
    if (it == map.end()) {
        ZVGFX_LOGE(kTag, "%s(%d): failed to get %s fence, bufferID: %llu", __func__, __LINE__, what,
                   static_cast<unsigned long long>(bufferID));
        return -1;
    }
    int fd = it->second;
    it->second = -1;
    return fd;
}

// These four wrappers only choose the map and the name used in log lines.
bool HandlePresentBufferSDK::storeAcquireFence(uint64_t bufferID, int fd)
{
    return store(m_maps.acquireFences, bufferID, fd, "acquire");
}
int HandlePresentBufferSDK::retrieveAcquireFence(uint64_t bufferID)
{
    return retrieve(m_maps.acquireFences, bufferID, "acquire");
}
bool HandlePresentBufferSDK::storeReleaseFence(uint64_t bufferID, int fd)
{
    return store(m_maps.releaseFences, bufferID, fd, "release");
}
int HandlePresentBufferSDK::retrieveReleaseFence(uint64_t bufferID)
{
    return retrieve(m_maps.releaseFences, bufferID, "release");
}

// The property is read on every call, so setting screenRelay.force.sync switches presents to sync
// handling at runtime whatever m_sync holds.
bool HandlePresentBufferSDK::isSync() const { return PropertyInt("screenRelay.force.sync", "0") != 0 || m_sync; }

// Only the exact value 1 turns dumping on.
bool HandlePresentBufferSDK::isDump() const { return PropertyInt("screenRelay.isDump", "0") == 1; }

void HandlePresentBufferSDK::dumpPresentBuffer(android::GraphicBuffer* buffer)
{
    if (!isDump()) return;
    if (DataRoot().empty()) {
        ZVGFX_LOGE(kTag, "dump skipped: this copy of the library cannot tell where its data folder is");
        return;
    }
    const native_handle_t* h = buffer->handle;
    const int width = static_cast<int>(buffer->getWidth());
    const int height = static_cast<int>(buffer->getHeight());
    const int stride = static_cast<int>(buffer->getStride());
    const int vstride = static_cast<int>(getStrideV(h));
    const int format = buffer->getPixelFormat();
    int32_t bpp = 0;
    // Reads bpp only when the handle reaches past the field. With the 3-int header, numFds 1 and
    // numInts 9 give (3+1+9)*4 = 52 bytes, which equals 0x30+4, so the value is read.
    if (h != nullptr && (3 + h->numFds + h->numInts) * 4 >= static_cast<int>(kHandleBitsPerPixelOffset + 4)) {
        std::memcpy(&bpp, reinterpret_cast<const uint8_t*>(h) + kHandleBitsPerPixelOffset, sizeof bpp);
    }
    // Pixels of the plane, from the unsigned 32-bit fields: their product
    // needs 64 bits.
    const uint64_t size = static_cast<uint64_t>(buffer->getHeight()) * buffer->getStride();
    ZVGFX_LOGD(kTag, "dump one buffer, width: %d, height: %d, stride: %d, vstride: %d, , format: %d, size: %llu", width,
               height, stride, vstride, format, static_cast<unsigned long long>(size));
    if (size == 0 || bpp <= 0) return;
    const uint64_t bits = static_cast<uint64_t>(bpp);
    // Bytes are pixels times bpp over 8. A height of 1080 and a stride of 1088 at 32 bpp give
    // 1,175,040 pixels and 4,700,160 bytes; a product too large for size_t is clamped to SIZE_MAX.
    size_t bytes = size > SIZE_MAX / bits ? SIZE_MAX : static_cast<size_t>(size * bits / 8);
    void* vaddr = nullptr;
    if (buffer->lock(1 /* software read */, &vaddr) != android::NO_ERROR) return;
    // Never past the buffer's memory.
    const off_t total = lseek(h->data[0], 0, SEEK_END);
    if (total >= 0 && bytes > static_cast<size_t>(total)) bytes = static_cast<size_t>(total);
    char path[512];
    std::snprintf(path, sizeof path, "%s/srcBuffer_w%d_h%d_s%d_vs%d_f%d.bin", DataRoot().c_str(), width, height, stride,
                  vstride, format);
    // O_APPEND puts every dump of the same size and format into one growing file. O_NOFOLLOW
    // refuses a symbolic link as the final path part.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const char* p = static_cast<const char*>(vaddr);
        size_t done = 0;
        // Loops over partial writes and gives up at the first error or zero-byte write.
        while (done < bytes) {
            ssize_t n = write(fd, p + done, bytes - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    buffer->unlock();
}

// A negative timeout waits without limit, zero only polls, and a positive value waits at most that
// long. The flag is read again after the wait, so the result is true if the first present was
// marked meanwhile.
bool HandlePresentBufferSDK::waitFirstPresented(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs < 0) {
        m_cond.wait(lock, [this] { return m_firstPresented; });
        return true;
    }
    if (timeoutMs == 0) return m_firstPresented;
    m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_firstPresented; });
    return m_firstPresented;
}

bool HandlePresentBufferSDK::handle(void* data, unsigned long size, std::vector<int>& fds, const ReplyFn& reply)
{
    PresentBufferReq req{};
    if (!ParsePresentBufferReq(data, size, &req)) {
        ZVGFX_LOGE(kTag, "HandlePresentBufferSDK invalid param, data == nullptr:%d, dataSize:%d, FDs.size():%d\n",
                   data == nullptr, static_cast<int>(size), static_cast<int>(fds.size()));
        CloseAll(fds);
        SendRsp(reply, -1, 0);
        return false;
    }
    const uint64_t bufferID = req.bufferID;
    android::sp<android::GraphicBuffer> buffer = m_maps.find(bufferID);
    if (buffer == nullptr) {
        ZVGFX_LOGE(kTag, "HandlePresentBufferSDK bufferID not exist\n");
        CloseAll(fds);
        return SendRsp(reply, -1, 0) > 0;
    }
    // Only the first descriptor is taken as the acquire fence; any extra ones are closed.
    int acquire = fds.empty() ? -1 : fds[0];
    for (size_t i = 1; i < fds.size(); ++i) close(fds[i]);
    fds.clear();
    const bool sync = isSync();
    // In sync mode the acquire fence is waited for here and closed, so the slot stores -1 and the
    // callback has nothing left to wait on. A failed wait answers status -1.
    if (sync && acquire >= 0) {
        const bool signalled = m_fences.waitFenceInternal(acquire, "present acquireFence", bufferID);
        close(acquire);
        acquire = -1;
        if (!signalled) return SendRsp(reply, -1, 0) > 0;
    }
    // Fails when a live acquire fence from an earlier present of this buffer was never taken by
    // AcquireBuffer.
    if (!storeAcquireFence(bufferID, acquire)) {
        if (acquire >= 0) close(acquire);
        return SendRsp(reply, -1, 0) > 0;
    }
    dumpPresentBuffer(buffer.get());

    // The after-reply work runs exactly once: before the release wait in sync mode, just after the
    // reply otherwise, or on any early return through the destructor.
    AfterReply after(m_afterReply);
    if (m_callback) {
        int ret = -1;
        try {
            ret = m_callback(buffer.get());
        } catch (...) {
            ZVGFX_LOGE(kTag, "%s(%d): callback threw", __func__, __LINE__);
        }
        // A failed callback still answers status 0. Both slots are emptied first so the next
        // present of this buffer is not refused in store.
        if (ret < 0) {
            ZVGFX_LOGE(kTag, "HandlePresentBufferSDK callback error, ret: %d\n", ret);
            // What the callback left stored would refuse the buffer's next present.
            for (int fd : {retrieveAcquireFence(bufferID), retrieveReleaseFence(bufferID)}) {
                if (fd >= 0) close(fd);
            }
            return SendRsp(reply, 0, bufferID) > 0;
        }
    }
    // A fence still stored here means the callback never called AcquireBuffer. It is closed, and
    // the reply goes out without a release fence.
    int pending = retrieveAcquireFence(bufferID);
    if (pending >= 0) {
        if (!sync) {
            ZVGFX_LOGE(kTag, "%s(%d): callback must call ScreenRelay::AcquireBuffer in async mode!", __func__,
                       __LINE__);
        }
        close(pending);
        return SendRsp(reply, 0, bufferID) > 0;
    }

    // In async mode, or without a release fence, a fence that is signalled or still active is
    // passed back in the reply. In sync mode the server itself waits on it before replying.
    int release = retrieveReleaseFence(bufferID);
    std::vector<int> out;
    if (!sync || release < 0) {
        if (release >= 0) {
            FenceStatus status = m_fences.getFenceStatus(release);
            // A fence in any other state is not sent, but it is still closed below.
            if (status == FenceStatus::Signalled || status == FenceStatus::Active) {
                out.push_back(release);
            } else {
                ZVGFX_LOGW(kTag, "%s(%d): callback return invalid fence: %d", __func__, __LINE__, release);
            }
        }
    } else {
        // The work is run before blocking, so that work such as waking the consumer is not held up
        // by this wait.
        after.run();
        const bool signalled = m_fences.waitFenceInternal(release, "present releaseFence", bufferID);
        close(release);
        release = -1;
        if (!signalled) return SendRsp(reply, 0, bufferID) > 0;
    }
    // The server's own release descriptor is closed after the send whatever the reply returned.
    const long sent = SendRsp(reply, 0, bufferID, out);
    after.run();
    if (sent <= 0) {
        ZVGFX_LOGE(kTag, "%s(%d): sendBack rsp failed, bufferID: %llu, fence: %d", __func__, __LINE__,
                   static_cast<unsigned long long>(bufferID), release);
    }
    if (release >= 0 && close(release) != 0) {
        ZVGFX_LOGE(kTag, "%s(%d): close release fence %d failed, error: %s", __func__, __LINE__, release,
                   std::strerror(errno));
    }
    // Only async presents that reach this point mark the first frame, and only after their reply
    // has been sent.
    if (!sync) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_firstPresented) {
            m_firstPresented = true;
            m_cond.notify_all();
            ZVGFX_LOGI(kTag, "HandlePresentBufferSDK present first buffer success");
        }
    }
    return sent > 0;
}

// ---- server -----------------------------------------------------------------

ScreenRelayImpl::ScreenRelayImpl(bool sync)
    : SocketManager(kScreenRelayEndpoint.bufSize, kScreenRelayEndpoint.maxFDs, kScreenRelayEndpoint.maxConnections,
                    kScreenRelayEndpoint.epollMaxEvents, kScreenRelayEndpoint.epollTimeoutMs),
      m_sync(sync)
{
    // The result is ignored here; GetDisplayInfo refuses later if any of the fields is still zero.
    initDisplayInfo();
}

// Order matters: threads running out finish first, then the event thread and the consumer stop,
// and only then are the timeline and fences closed.
ScreenRelayImpl::~ScreenRelayImpl()
{
    // The event thread and the consumer use what is destroyed below; so does
    // a thread still running out after a Stop from inside the callback (it
    // ends once the callback returns: the stop it was given holds).
    if (!waitThreadsRunningOut()) {
        ZVGFX_LOGE(kTag, "%s: destroyed from inside its own frame callback after Stop", __func__);
    }
    SocketManager::Stop();
    if (m_consumer.joinable()) StopHeldBufferConsumer();
    if (m_Timeline >= 0) CloseTimeline(m_Timeline);
    m_maps.closeFences();
}

// Eleven attempts with 5 ms between them, at most 50 ms of sleeping, to reach the composer.
bool ScreenRelayImpl::initDisplayInfo()
{
    bool connected = false;
    for (int attempt = 0; attempt < 11 && !connected; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        connected = Connect(kHwcClientEndpoint.name, Simplex);
    }
    if (!connected) {
        ZVGFX_LOGE(kTag, "ScreenRelayImpl::initDisplayInfo connect to hwc_client failed!");
        return false;
    }
    const int fd = getDefaultCalleeFD();
    // The request body is a single zero word; only the message ID matters.
    uint32_t zero = 0;
    DisplayInfoRsp rsp{};
    bool ok = false;
    if (SendData(&zero, sizeof zero, fd, ScreenRelayMessageId::GetDisplayInfo) < 0) {
        ZVGFX_LOGE(kTag, "ScreenRelayImpl::initDisplayInfo send data error: %s\n", std::strerror(errno));
    } else if (RecvData(&rsp, sizeof rsp, fd, ScreenRelayMessageId::GetDisplayInfo) <= 0) {
        ZVGFX_LOGE(kTag, "ScreenRelayImpl::initDisplayInfo recv data error: %s\n", std::strerror(errno));
    } else if (rsp.status != 0) {
        ZVGFX_LOGE(kTag, "ScreenRelayImpl::initDisplayInfo check status failed, status: %d", rsp.status);
    } else {
        ok = true;
    }
    // The first connection only asks; Run makes the lasting one.
    if (!Disconnect(fd)) {
        ZVGFX_LOGE(kTag, "ScreenRelayImpl::initDisplayInfo Disconnect initial connection failed!");
        return false;
    }
    if (!ok) return false;
    m_Width = rsp.width;
    m_Height = rsp.height;
    m_Density = rsp.density;
    m_Fps = rsp.fps;
    ZVGFX_LOGI(kTag, "ScreenRelayImpl::initDisplayInfo success, width: %u, height: %u, density: %u, fps: %u", m_Width,
               m_Height, m_Density, m_Fps);
    return true;
}

// Fails without change when the server is already set up. The callback and both handlers are
// registered before the socket is opened, so nothing is served without them.
bool ScreenRelayImpl::Init(BufferCallback callback, int maxInterval)
{
    // A refused Init changes nothing: the callback and mode of a server
    // that is already set up (or being set up by another thread) stay as
    // they are.
    std::lock_guard<std::mutex> lock(m_initMutex);
    if (initialised()) {
        ZVGFX_LOGE(kTag, "%s(%d): already initialized", __func__, __LINE__);
        return false;
    }
    // Makes and closes a throwaway timeline, so that Init fails up front where timelines cannot be
    // made, in either mode.
    int probe = CreateTimeline("ScreenRelay-test");
    if (probe < 0) return false;
    CloseTimeline(probe);
    if (!RegistCallback(std::move(callback), maxInterval)) return false;
    RegistHandler(ImportBuffer, {&m_importHandler, ImportBuffer});
    RegistHandler(PresentBuffer, {&m_presentHandler, PresentBuffer});
    return SocketManager::Init(kScreenRelayEndpoint.name, kScreenRelayEndpoint.backName);
}

// There are three modes. Async gives the callback directly to the present handler. Sync with
// maxInterval < 1 does the same, but the handler waits on fences inline. Sync with an interval
// queues frames for the consumer thread, which calls the user callback.
bool ScreenRelayImpl::RegistCallback(BufferCallback callback, int maxInterval)
{
    if (!m_sync) {
        m_presentHandler.setCallback(marked(std::move(callback)), false);
        return true;
    }
    if (maxInterval < 1) {
        m_MaxCallbackInterval = -1;
        m_presentHandler.setCallback(marked(std::move(callback)), true);
        return true;
    }
    // The consumer thread is woken once the composer has its reply: the
    // reply does not wait for that wake-up.
    m_presentHandler.setCallback(
        [this](android::GraphicBuffer* buffer) {
            heldBufferProducer(buffer, false);
            return 0;
        },
        false, [this] { m_HeldBufferQueue.wake(); });
    // Sets the floor to 1000/fps + 10 ms: at 60 fps that is 16 + 10 = 26, so a maxInterval of 20
    // (or 26) becomes 26. With fps 0 the floor is 10.
    const int minimum = static_cast<int>((m_Fps != 0 ? 1000 / m_Fps : 0) + 10);
    if (minimum >= maxInterval) {
        ZVGFX_LOGW(kTag,
                   "valid maxInterval should greater than 1000/fps + 10, current fps: %u, maxInterval: %d "
                   "correct to: %d ",
                   m_Fps, maxInterval, minimum);
        maxInterval = minimum;
    }
    // Marked as well, so Stop or Run called from the consumer's callback is recognised as coming
    // from inside it.
    m_userCallback = marked(std::move(callback));
    m_MaxCallbackInterval = maxInterval;
    // A timeline left from an earlier registration is closed before a new one is opened.
    if (m_Timeline >= 0) CloseTimeline(m_Timeline);
    m_Timeline = GPUFDSyncOpen("ScreenRelay-Internal");
    if (m_Timeline < 0) {
        ZVGFX_LOGE(kTag,
                   "ScreenRelayImpl create timeline failed in sync mode, please check SW_SYNC module in "
                   "kernel .config is enabled!");
        return false;
    }
    return true;
}

// Taking m_initMutex means an Init still in progress on another thread is waited for, not seen
// half done.
bool ScreenRelayImpl::isInitialised()
{
    std::lock_guard<std::mutex> lock(m_initMutex);
    return initialised();
}

// Returns without serving when the server is not initialised, when a Stop is under way from inside
// the callback, when threads running out cannot be waited for, or when a Stop arrives before
// serving starts.
void ScreenRelayImpl::Run()
{
    if (!isInitialised()) {
        // Nothing would serve what the composer sends: no connection is tried.
        ZVGFX_LOGE(kTag, "%s: Run before Init, nothing to serve", __func__);
        return;
    }
    // A Stop under way ends first: serving starts after it, never beside
    // the thread it stops, and its stop is never taken back. From inside the
    // callback, which such a Stop waits for, Run is refused instead.
    unsigned stops = 0;
    {
        std::unique_lock<std::mutex> lock(m_runMutex);
        // From inside the callback, waiting for a Stop that itself waits for this callback would
        // never end.
        if (!inCallbackOnThisThread()) {
            m_stopEnded.wait(lock, [this] { return m_stopsUnderWay == 0; });
        } else if (m_stopsUnderWay > 0) {
            ZVGFX_LOGE(kTag, "%s: called from inside the frame callback while a Stop runs, not serving", __func__);
            return;
        }
        // Snapshot of the stop count; any Stop after this point changes it, and the checks below
        // compare against it.
        stops = m_stops.load();
    }
    // After a Stop from inside the callback, the thread that ran it goes on
    // until the callback returns: serving starts again once it has ended, so
    // that one event thread serves. From inside that callback it never would.
    // (A Stop that comes after the count was taken keeps this Run from
    // serving.)
    if (!waitThreadsRunningOut()) {
        ZVGFX_LOGE(kTag, "%s: called from inside the frame callback after Stop, not serving", __func__);
        return;
    }
    // Retries every 10 ms until kRunConnectMs has passed or a Stop arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunConnectMs);
    bool connected = false;
    while (!(connected = Connect(kHwcClientEndpoint.name, Simplex))) {
        ZVGFX_LOGE(kTag, "connect to hwc failed");
        if (std::chrono::steady_clock::now() >= deadline || m_stops.load() != stops) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        // A Stop that came while this waited for the composer holds: nothing
        // is served, and the connection made here is given back.
        std::lock_guard<std::mutex> lock(m_runMutex);
        // Checked under m_runMutex, the lock under which Stop raises the count. Either this sees
        // the stop, or Stop's SocketManager::Stop ends the event thread started here.
        if (m_stops.load() != stops) {
            ZVGFX_LOGW(kTag, "%s: stopped while waiting for the composer, not serving", __func__);
            if (connected) Disconnect(getDefaultCalleeFD());
            return;
        }
        // Not reaching the composer is only logged; serving still starts.
        if (!connected) {
            ZVGFX_LOGE(kTag, "%s: composer not reached within %d ms", __func__, kRunConnectMs);
        }
        SocketManager::Run();
    }
    ZVGFX_LOGI(kTag, "%s: user mode: %s, callback max interval: %d", __func__, m_sync ? "sync" : "async",
               m_MaxCallbackInterval);
}

// Returns true only if the socket stop, the disconnect and the consumer stop all report success. A
// Stop from inside the callback that loses the race to another Stop returns true at once.
bool ScreenRelayImpl::Stop()
{
    // One Stop at a time. A Stop from inside the callback while another one
    // runs leaves the stopping to that one, which waits for this callback to
    // return (waiting for it here would never end).
    const bool inCallback = inCallbackOnThisThread();
    // Locked later, either blocking or with try_lock, depending on whether this thread runs the
    // callback.
    std::unique_lock<std::mutex> stopping(m_stopMutex, std::defer_lock);
    if (!inCallback) {
        stopping.lock();
    } else if (!stopping.try_lock()) {
        ZVGFX_LOGI(kTag, "%s: from the frame callback while another Stop runs: that one ends serving", __func__);
        return true;
    }
    // From inside the callback, the thread that runs it cannot be joined: it
    // ends on its own once the callback has returned, and Run and the
    // destructor wait for that.
    if (inCallback) t_runningOut.add(m_runningOut);
    {
        // Either a Run waiting for the composer sees this stop and starts
        // nothing, or it has started the event thread, which is ended here.
        std::lock_guard<std::mutex> lock(m_runMutex);
        // m_stops tells a pending Run that it was stopped; m_stopsUnderWay keeps new Runs waiting
        // until this Stop has ended.
        ++m_stops;
        ++m_stopsUnderWay;
    }
    bool stopped = SocketManager::Stop();
    bool disconnected = false;
    {
        // Not at the same time as a stopped Run giving back its connection.
        std::lock_guard<std::mutex> lock(m_runMutex);
        disconnected = Disconnect(getDefaultCalleeFD());
    }
    // After a Stop from inside the callback, a later one returns once that
    // callback has returned: the socket layer waits for the event thread
    // that runs out, and the consumer thread is joined here.
    bool consumer = StopHeldBufferConsumer();
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        // The notify comes after the count drops, so Runs waking on m_stopEnded see zero.
        --m_stopsUnderWay;
    }
    m_stopEnded.notify_all();
    return stopped && disconnected && consumer;
}

// m_requestMutex keeps one request and its response together when several threads call. Only
// receipt of the response is checked, not its content.
bool ScreenRelayImpl::RefreshDisplay(DisplayChangedEventReq req)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    const int fd = getDefaultCalleeFD();
    if (SendData(&req, sizeof req, fd, DisplayChangedEvent) < 0) {
        ZVGFX_LOGE(kTag, "RefreshDisplay send data error: %s\n", std::strerror(errno));
        return false;
    }
    DisplayChangedEventRsp rsp{};
    if (RecvData(&rsp, sizeof rsp, fd, DisplayChangedEvent) <= 0) {
        ZVGFX_LOGE(kTag, "RefreshDisplay recv data error: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

// Any zero field counts as not initialised. Null output pointers are skipped.
bool ScreenRelayImpl::GetDisplayInfo(uint32_t* width, uint32_t* height, uint32_t* density, uint32_t* fps)
{
    if (m_Width == 0 || m_Height == 0 || m_Density == 0 || m_Fps == 0) {
        ZVGFX_LOGE(kTag, "ScreenRelayImpl::GetDisplayInfo display info is not initialized");
        return false;
    }
    if (width != nullptr) *width = m_Width;
    if (height != nullptr) *height = m_Height;
    if (density != nullptr) *density = m_Density;
    if (fps != nullptr) *fps = m_Fps;
    ZVGFX_LOGI(kTag, "ScreenRelayImpl::GetDisplayInfo, width: %u, height: %u, density: %u, fps: %u", m_Width, m_Height,
               m_Density, m_Fps);
    return true;
}

// Gives the caller the acquire fence (-1 when none is stored) and takes ownership of releaseFence;
// if a live release fence is already stored, the new one is closed.
int ScreenRelayImpl::AcquireBuffer(android::GraphicBuffer* buffer, int releaseFence)
{
    const uint64_t bufferID = getBufferID(getHandle(buffer));
    const int acquire = m_presentHandler.retrieveAcquireFence(bufferID);
    // The release fence belongs to the server from here on.
    if (!m_presentHandler.storeReleaseFence(bufferID, releaseFence) && releaseFence >= 0) {
        close(releaseFence);
    }
    return acquire;
}

// True only while this thread runs a callback that this server wrapped with marked.
bool ScreenRelayImpl::inCallbackOnThisThread() const { return t_callbackOf == this; }

// Returns false without waiting when the calling thread is itself one that is running out, since
// it would wait for its own exit.
bool ScreenRelayImpl::waitThreadsRunningOut()
{
    if (t_runningOut.holds(m_runningOut.get())) return false;
    std::unique_lock<std::mutex> lock(m_runningOut->mutex);
    m_runningOut->ended.wait(lock, [this] { return m_runningOut->running == 0; });
    return true;
}

// An empty callback stays empty, so checks such as if (m_callback) still mean "no callback". The
// wrapper captures this and must not outlive the server.
BufferCallback ScreenRelayImpl::marked(BufferCallback callback)
{
    if (!callback) return callback;  // no callback stays none
    return [this, callback = std::move(callback)](android::GraphicBuffer* buffer) {
        CallbackScope scope(this);
        return callback(buffer);
    };
}

// Only async present handling sets the first-frame flag, so sync handling, set up or forced by
// property, would wait for it in vain.
bool ScreenRelayImpl::neverMarksFirstFrame() const
{
    return (m_sync && m_MaxCallbackInterval < 1) || m_presentHandler.isSync();
}

// Sends the display-changed request first in every case; its result is not checked.
bool ScreenRelayImpl::WaitForFirstCallback(int timeoutMs)
{
    RefreshDisplay(DisplayChangedEventReq{1});
    if (neverMarksFirstFrame()) return false;
    return m_presentHandler.waitFirstPresented(timeoutMs);
}

// Runs as the present callback in interval mode. It always returns to the handler with 0, and a
// release fence is left in the slot only when a frame was queued and a fence was made.
void ScreenRelayImpl::heldBufferProducer(android::GraphicBuffer* buffer, bool wakeConsumer)
{
    // A consumer stopped from inside its own callback ended on its own (or
    // ends with that callback): it is joined before a new one takes frames.
    if (m_consumer.joinable() && m_StopHeldBufferConsumer) m_consumer.join();
    const uint64_t bufferID = getBufferID(getHandle(buffer));
    // Taking the acquire fence here empties the slot, so the handler finds no pending fence after
    // this callback.
    const int acquire = m_presentHandler.retrieveAcquireFence(bufferID);
    if (m_HeldBufferQueue.size() >= m_HeldBufferQueue.capacity()) {
        ZVGFX_LOGW(kTag, "%s(%d): m_HeldBufferQueue is full, push may cost more time due to block", __func__, __LINE__);
    }
    // Room first: a release fence is made only for a frame that will be
    // queued, so the timeline's advances keep meeting the fences in order.
    // A Stop ends the wait (it waits for this thread, or for the consumer).
    const unsigned stops = m_stops.load();
    int waited = 0;
    // Waits kHeldRoomStepMs at a time. After kHeldRoomWaitMs in total, or on a Stop, the frame is
    // dropped and its acquire fence closed without making a release fence.
    while (!m_HeldBufferQueue.waitNotFull(kHeldRoomStepMs)) {
        waited += kHeldRoomStepMs;
        ZVGFX_LOGW(kTag,
                   "%s(%d): m_HeldBufferQueue push buffer %llu, acquireFence: %d, releaseFence: %d wait for %d ms",
                   __func__, __LINE__, static_cast<unsigned long long>(bufferID), acquire, -1, waited);
        if (waited >= kHeldRoomWaitMs || m_stops.load() != stops) {
            ZVGFX_LOGE(kTag, "%s(%d): drop buffer %llu, the consumer took nothing for %d ms%s", __func__, __LINE__,
                       static_cast<unsigned long long>(bufferID), waited, m_stops.load() != stops ? ", stopping" : "");
            if (acquire >= 0) close(acquire);
            return;
        }
    }
    // A timeline fence is made for the queued frame. If that fails the frame is still queued, and
    // the handler finds no release fence to send.
    int release = -1;
    if (m_Timeline < 0) {
        ZVGFX_LOGE(kTag, "%s(%d): invalid timeline", __func__, __LINE__);
    } else if ((release = createFence()) < 0) {
        ZVGFX_LOGE(kTag, "%s(%d): CreateFence failed, m_Timeline: %d", __func__, __LINE__, m_Timeline);
    }
    if (release >= 0) {
        // The handler sends a duplicate back to the composer, while the original stays with the
        // queued frame until releaseHeldBuffer signals and closes it.
        int copy = fcntl(release, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0 && !m_presentHandler.storeReleaseFence(bufferID, copy)) close(copy);
    }
    m_AcquireRecorder.Add(acquire, __func__, __LINE__);
    m_ReleaseRecorder.Add(release, __func__, __LINE__);
    HeldBuffer held;
    held.buffer = buffer;
    held.acquireFence = acquire;
    held.releaseFence = release;
    m_HeldBufferQueue.push(held, 0, wakeConsumer);
    ++m_QueuedBuffers;
    // The consumer starts lazily with the first queued frame; the stop flag is cleared before it
    // starts.
    if (!m_consumer.joinable()) {
        m_StopHeldBufferConsumer = false;
        try {
            m_consumer = std::thread([this] { heldBufferConsumer(); });
        } catch (const std::system_error& e) {
            ZVGFX_LOGE(kTag, "%s(%d): cannot start the consumer thread: %s", __func__, __LINE__, e.what());
        }
    }
}

// The previous frame is released only when a newer one arrives. An item with no buffer, such as
// the empty one pushed by StopHeldBufferConsumer or one that comes back after a popFront of
// m_MaxCallbackInterval, keeps the current frame, and the callback runs with it again.
void ScreenRelayImpl::heldBufferConsumer()
{
    m_HeldBufferQueue.setDefault(HeldBuffer{});
    HeldBuffer current;
    HeldBuffer item = m_HeldBufferQueue.popFront(-1);
    while (!m_StopHeldBufferConsumer) {
        if (item.buffer != nullptr) {
            releaseHeldBuffer(current);
            ++m_DequeuedBuffers;
            current = item;
        }
        const uint64_t bufferID = current.buffer != nullptr ? getBufferID(current.buffer->handle) : 0;
        // The acquire fence stays open until the frame is released, so a repeated delivery waits
        // on it again.
        const bool ready =
            current.acquireFence < 0 || waitFenceInternal(current.acquireFence, "acquireFence", bufferID);
        if (ready) {
            if (current.buffer == nullptr) {
                ZVGFX_LOGW(kTag,
                           "skip null buffer, queue size: %d m_MaxCallbackInterval: %d, m_StopHeldBufferConsumer: %d",
                           static_cast<int>(m_HeldBufferQueue.size()), m_MaxCallbackInterval,
                           static_cast<int>(m_StopHeldBufferConsumer.load()));
            } else if (m_userCallback) {
                try {
                    m_userCallback(current.buffer.get());
                } catch (...) {
                    ZVGFX_LOGE(kTag, "%s(%d): callback threw", __func__, __LINE__);
                }
            }
        }
        item = m_HeldBufferQueue.popFront(m_MaxCallbackInterval);
    }
    ZVGFX_LOGI(kTag, "%s(%d): exit heldBufferConsumer, clean buffer in queue, total: %d, acquireFence: %d", __func__,
               __LINE__, static_cast<int>(m_HeldBufferQueue.size()), current.acquireFence);
    // On exit it releases the held frame, the last item taken and everything still queued, so
    // every release fence is signalled.
    releaseHeldBuffer(current);
    releaseHeldBuffer(item);
    while (m_HeldBufferQueue.size() > 0) releaseHeldBuffer(m_HeldBufferQueue.popFront(0));
    m_AcquireRecorder.Dump(__func__, __LINE__);
}

// Signals the frame's release fence through the timeline, then closes it whether or not the signal
// worked, and closes the acquire fence. An empty item does nothing.
void ScreenRelayImpl::releaseHeldBuffer(const HeldBuffer& held)
{
    const uint64_t bufferID = held.buffer != nullptr ? getBufferID(held.buffer->handle) : 0;
    bool signal = held.releaseFence >= 0;
    if (held.buffer != nullptr && held.releaseFence < 0) {
        ZVGFX_LOGW(kTag, "%s(%d): unexpected releaseFence: %d, buffer ID: %llu", __func__, __LINE__, held.releaseFence,
                   static_cast<unsigned long long>(bufferID));
    } else if (held.buffer == nullptr && held.releaseFence >= 0) {
        ZVGFX_LOGW(kTag, "%s(%d): unexpected releaseFence: %d", __func__, __LINE__, held.releaseFence);
    }
    if (signal) {
        bool ok = false;
        if (m_Timeline < 0) {
            ZVGFX_LOGE(kTag, "%s(%d): invalid timeline: %d", __func__, __LINE__, m_Timeline);
        } else if (!(ok = signalFence(held.releaseFence))) {
            ZVGFX_LOGE(kTag, "%s(%d): TimelineInc %d failed, fence %d", __func__, __LINE__, m_Timeline,
                       held.releaseFence);
        }
        if (!ok) {
            ZVGFX_LOGE(kTag, "%s(%d): signal fence: %d failed, buffer ID: %llu", __func__, __LINE__, held.releaseFence,
                       static_cast<unsigned long long>(bufferID));
            m_ReleaseRecorder.Dump(__func__, __LINE__);
        }
        close(held.releaseFence);
        m_ReleaseRecorder.Del(held.releaseFence, __func__, __LINE__);
    }
    if (held.acquireFence >= 0) {
        close(held.acquireFence);
        m_AcquireRecorder.Del(held.acquireFence, __func__, __LINE__);
    }
}

// Sets the flag first, then pushes an empty item to wake a waiting pop. It always returns true.
bool ScreenRelayImpl::StopHeldBufferConsumer()
{
    m_StopHeldBufferConsumer = true;
    if (m_consumer.joinable()) {
        m_HeldBufferQueue.push(HeldBuffer{}, 0);
        // From inside its own callback the consumer leaves once the callback
        // returns; it is joined later (by a restart or the destructor).
        if (m_consumer.get_id() != std::this_thread::get_id()) m_consumer.join();
    }
    return true;
}

// When the composer's connection goes, the imported buffers go with it. Their fence slots are
// reset when the same IDs are imported again.
void ScreenRelayImpl::onDisconnect(int fd) { m_maps.dropBuffers(); }

void ScreenRelayImpl::Dump()
{
    // Prints fence details for each frame still queued, then the timeline value and the queue
    // counters.
    m_HeldBufferQueue.traversal([this](const HeldBuffer& held) {
        const uint64_t bufferID = held.buffer != nullptr ? getBufferID(held.buffer->handle) : 0;
        DumpFenceInfo(held.acquireFence, ("acquireFence-" + std::to_string(bufferID)).c_str());
        DumpFenceInfo(held.releaseFence, ("releaseFence-" + std::to_string(bufferID)).c_str());
    });
    ZVGFX_LOGD(
        kTag,
        "%s(%d): timeline value: %lu, queued buffer: %lu, dequeued buffer: %lu, skipped buffer: %lu, queue size: %d",
        __func__, __LINE__, static_cast<unsigned long>(timelineValue()),
        static_cast<unsigned long>(m_QueuedBuffers.load()), static_cast<unsigned long>(m_DequeuedBuffers.load()),
        static_cast<unsigned long>(m_SkippedBuffers.load()), static_cast<int>(m_HeldBufferQueue.size()));
}

}  // namespace zvgfx
