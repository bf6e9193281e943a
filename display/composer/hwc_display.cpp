/*
 * Carries composer frames to a display server over a socket. HwcDisplay reads size, density and
 * frame rate from system properties and, through InitDisplayClient, creates a single DisplayClient
 * that also answers the server's display-info and display-changed messages. postBuffer and
 * queueBuffer both lead to postBufferInternal, which checks or restores the connection and
 * presents the buffer by id. When the server refuses a present or the transport fails, it imports
 * the buffer's descriptors and handle words and presents once more. m_client is created and
 * reconnected under m_mutex; until InitDisplayClient runs, frames are dropped but queued buffers
 * are still released.
 */
#include "hwc_display.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <cutils/properties.h>

#include "gfx_log.h"

namespace zvgfx {
namespace {

// kDefaultFps covers a missing property, a value of 0, a negative value and anything above
// kMaxFps.
constexpr int kDefaultFps = 15;
constexpr int kMaxFps = 120;

// Reads a 32-bit word at a byte offset from the start of the handle, bounded by the header plus 4
// bytes per fd and int; returns 0 past that. With numFds 1 and numInts 10 the bound is 12 + 44 =
// 56, so offset 0x2c (ends at 48) is read and 0x38 (ends at 60) gives 0.
uint32_t HandleWord(const native_handle_t* h, size_t offset)
{
    uint32_t v = 0;
    const size_t bytes = sizeof(native_handle_t) + 4 * static_cast<size_t>(h->numFds + h->numInts);
    if (offset + sizeof v <= bytes) std::memcpy(&v, reinterpret_cast<const uint8_t*>(h) + offset, sizeof v);
    return v;
}

// Closes received descriptors from index `from` to the end, skipping negative entries; from 0
// drops all, from 1 keeps the release fence.
void CloseReceived(std::vector<int>& fds, size_t from)
{
    for (size_t i = from; i < fds.size(); ++i) {
        if (fds[i] >= 0) close(fds[i]);
    }
}

}  // namespace

// ---- DisplayClient ----------------------------------------------------------

DisplayClient::DisplayClient(unsigned long bufSize, unsigned long maxFDs, unsigned width, unsigned height,
                             unsigned density, unsigned fps, const hwc_procs_t* procs)
    : SocketManager(bufSize, maxFDs, kHwcClientEndpoint.maxConnections, kHwcClientEndpoint.epollMaxEvents,
                    kHwcClientEndpoint.epollTimeoutMs),
      mHwcProcs(procs),
      m_changedHandler([this] { return static_cast<const void*>(mHwcProcs); },
                       [this] {
                           // procs may be null or lack invalidate, so both are checked before the
                           // callback.
                           if (mHwcProcs != nullptr && mHwcProcs->invalidate != nullptr) {
                               mHwcProcs->invalidate(mHwcProcs);
                           }
                       }),
      m_infoHandler([width, height, density, fps] {
          // Replies with the figures captured at construction; later property changes do not reach
          // the server.
          return HandleGetDisplayInfo::Info{width, height, density, fps};
      })
{
    // The handlers are members, so they must outlive the event thread; the destructor stops it
    // first.
    RegistHandler(DisplayChangedEvent, {&m_changedHandler, DisplayChangedEvent});
    RegistHandler(GetDisplayInfo, {&m_infoHandler, GetDisplayInfo});
}

DisplayClient::~DisplayClient()
{
    ZVGFX_LOGI(kTagDisplayClient, "%s(%d): delete DisplayClient", "~DisplayClient", __LINE__);
    // The event thread runs the handlers destroyed with this object.
    Stop();
    // The callee connection is closed only after the event thread has stopped.
    Disconnect(getDefaultCalleeFD());
}

// Reconnection is attempted only while a caller descriptor is held.
bool DisplayClient::ShouldConnect() { return getDefaultCallerFD() >= 0; }

bool DisplayClient::ImportBuffer(const ImportBufferReq& req)
{
    const native_handle_t* h = req.handle;
    if (h == nullptr) {
        ZVGFX_LOGE(kTagDisplayClient, "DisplayClient::ImportBuffer, input null handle");
        return false;
    }
    // The first numFds data entries are descriptors and travel as fds; the numInts ints after them
    // go into the record body.
    std::vector<int> fds(h->data, h->data + h->numFds);
    ImportBufferReqHead head{req.bufferID, req.width, req.height, req.stride, req.format, h->numInts};
    std::vector<uint8_t> record = BuildImportBufferReq(head, h->data + h->numFds);
    ZVGFX_LOGI(kTagDisplayClient,
               "DisplayClient::ImportBuffer, req, bufferID: %ld, width: %u, height: %u, stride: %u, "
               "format: %u, FDs.size: %u",
               static_cast<long>(req.bufferID), req.width, req.height, req.stride, req.format,
               static_cast<unsigned>(fds.size()));
    // Held across send and reply so two imports cannot interleave on the callee descriptor.
    std::lock_guard<std::mutex> lock(m_importMutex);
    const int fd = getDefaultCalleeFD();
    // A full send returns record bytes plus one per descriptor, e.g. a 40-byte record with 2 fds
    // must return 42.
    const long expect = static_cast<long>(record.size() + fds.size());
    if (SendFDs(record.data(), record.size(), fds, fd, ScreenRelayMessageId::ImportBuffer) != expect) {
        ZVGFX_LOGE(kTagDisplayClient, "ImportBuffer send error: error:%s\n", std::strerror(errno));
        return false;
    }
    BufferRsp rsp{};
    if (RecvData(&rsp, sizeof rsp, fd, ScreenRelayMessageId::ImportBuffer) <= 0) {
        ZVGFX_LOGE(kTagDisplayClient, "ImportBuffer recv error: %s\n", std::strerror(errno));
        return false;
    }
    // The server must echo the requested buffer id with status 0; anything else counts as failure.
    if (rsp.status != 0 || rsp.presentedBufferID != req.bufferID) {
        ZVGFX_LOGE(kTagDisplayClient,
                   "%s(%d): response check failed, rsp.status: %d, rsp.presentedBufferID: %llu, "
                   "req.bufferID: %llu",
                   __func__, __LINE__, rsp.status, static_cast<unsigned long long>(rsp.presentedBufferID),
                   static_cast<unsigned long long>(req.bufferID));
        return false;
    }
    return true;
}

int DisplayClient::PresentBuffer(const PresentBufferReq& req, int acquireFence, int& releaseFence)
{
    // Cleared first so every failure path leaves the caller with -1.
    releaseFence = -1;
    std::vector<int> fds;
    // A negative acquire fence sends no descriptor; the caller keeps its own copy either way.
    if (acquireFence >= 0) fds.push_back(acquireFence);
    const int fd = getDefaultCalleeFD();
    PresentBufferReq body = req;
    if (SendFDs(&body, sizeof body, fds, fd, ScreenRelayMessageId::PresentBuffer) < 0) {
        ZVGFX_LOGE(kTagDisplayClient, "PresentBuffer send data error: %s\n", std::strerror(errno));
        return kTransportFailed;
    }
    fds.clear();
    BufferRsp rsp{};
    // Received descriptors land in fds; on a failed receive any that arrived are closed.
    if (RecvFDs(&rsp, sizeof rsp, fds, fd, ScreenRelayMessageId::PresentBuffer) <= 0) {
        ZVGFX_LOGE(kTagDisplayClient, "PresentBuffer recv data error: %s\n", std::strerror(errno));
        CloseReceived(fds, 0);
        return kTransportFailed;
    }
    // kRefused, unlike kTransportFailed, keeps the connection; the caller imports and retries.
    if (rsp.status != 0 || rsp.presentedBufferID != req.bufferID) {
        ZVGFX_LOGE(kTagDisplayClient,
                   "%s(%d): response check failed, rsp.status: %d, rsp.presentedBufferID: %llu, "
                   "req.bufferID: %llu, FD size: %u",
                   __func__, __LINE__, rsp.status, static_cast<unsigned long long>(rsp.presentedBufferID),
                   static_cast<unsigned long long>(req.bufferID), static_cast<unsigned>(fds.size()));
        CloseReceived(fds, 0);
        return kRefused;
    }
    // The first received descriptor becomes the caller's release fence; any extras are closed.
    releaseFence = fds.empty() ? -1 : fds[0];
    CloseReceived(fds, 1);
    return kPresented;
}

// ---- HwcDisplay ---------------------------------------------------------------

int HwcDisplay::GetInt(const char* name, int defaultValue)
{
    char value[PROPERTY_VALUE_MAX];
    // property_get returns the value's length, so a missing or empty property yields the default;
    // a non-numeric value gives atoi's 0.
    int res = property_get(name, value, "") > 0 ? std::atoi(value) : defaultValue;
    ZVGFX_LOGI(kTagHwcomposer, "HwcDisplay::GetInt, name: %s, res: %d", name, res);
    return res;
}

std::string HwcDisplay::GetString(const char* name, std::string defaultValue)
{
    char value[PROPERTY_VALUE_MAX];
    std::string res = property_get(name, value, "") > 0 ? std::string(value) : defaultValue;
    ZVGFX_LOGI(kTagHwcomposer, "HwcDisplay::GetString, name: %s, res: %s", name, res.c_str());
    return res;
}

// Defaults are 720x1280 at density 240 when properties are absent.
HwcDisplay::HwcDisplay()
    : m_width(GetInt("ro.hardware.width", 720)),
      m_height(GetInt("ro.hardware.height", 1280)),
      m_density(GetInt("ro.sf.lcd_density", 240)),
      m_fps(GetInt("ro.hardware.fps", kDefaultFps))
{
    // 0 would leave the vsync thread without a period.
    if (static_cast<unsigned>(m_fps) > kMaxFps || m_fps == 0) m_fps = kDefaultFps;
}

// The client's destructor stops its event thread before the memory goes.
HwcDisplay::~HwcDisplay() { delete m_client; }

// Null out-pointers are skipped; the call always returns 0.
int HwcDisplay::getDisplayInfo(int* density, int* width, int* height, int* fps)
{
    if (density != nullptr) *density = m_density;
    if (width != nullptr) *width = m_width;
    if (height != nullptr) *height = m_height;
    if (fps != nullptr) *fps = m_fps;
    return 0;
}

void HwcDisplay::InitDisplayClient(const hwc_procs_t* procs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_client != nullptr) return;  // registered once per device
    m_client = new DisplayClient(kHwcClientEndpoint.bufSize, kHwcClientEndpoint.maxFDs, static_cast<unsigned>(m_width),
                                 static_cast<unsigned>(m_height), static_cast<unsigned>(m_density),
                                 static_cast<unsigned>(m_fps), procs);
    // A failed Init is only logged; Run is still called.
    if (!m_client->Init(kHwcClientEndpoint.name, kHwcClientEndpoint.backName)) {
        ZVGFX_LOGE(kTagHwcomposer, "HwcDisplay: cannot listen on %s", kHwcClientEndpoint.name);
    }
    m_client->Run();
}

// Returns 0 when connected, else tries up to 4 Connect calls when reconnect is asked and
// ShouldConnect holds. Success is judged by a fresh CheckConnection, not by Connect's result; -1
// without a client.
int HwcDisplay::checkConnection(bool reconnect)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_client == nullptr) return -1;
    if (m_client->CheckConnection(m_client->getDefaultCalleeFD())) return 0;
    if (!reconnect || !m_client->ShouldConnect()) return -1;
    m_client->Disconnect(m_client->getDefaultCalleeFD());
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (m_client->Connect(kScreenRelayEndpoint.name, Simplex)) break;
        if (attempt < 3) ZVGFX_LOGI(kTagHwcomposer, "try again(%d) to connect to encoder display server", attempt);
    }
    if (m_client->CheckConnection(m_client->getDefaultCalleeFD())) {
        ZVGFX_LOGI(kTagHwcomposer, "hwc connected to server");
        return 0;
    }
    ZVGFX_LOGE(kTagHwcomposer, "connect to display server failed.");
    return -1;
}

int HwcDisplay::postBufferInternal(PostArgs& args, int& releaseFence)
{
    releaseFence = -1;
    // The connection result is kept so a queued buffer is still acquired and released when the
    // frame cannot be sent, keeping the queue moving.
    const bool connected = checkConnection(true) == 0;
    DisplayClient* client = m_client;
    if (client == nullptr) {
        ZVGFX_LOGE(kTagHwcomposer, "postBuffer with a null DisplayClient, skip this frame present.");
    }
    const native_handle_t* handle = args.handle;
    int acquire = args.acquireFence;
    android::GraphicBuffer* queued = nullptr;
    // A null handle means the next buffer from m_queue, whose acquire fence replaces the
    // argument's.
    if (handle == nullptr) {
        int r = m_queue.acquireBuffer(&queued, &acquire);
        if (r != 0) {
            ZVGFX_LOGE(kTagHwcomposer, "HwcDisplay acquireBuffer failed, skip this frame.");
            return r;
        }
        if (queued->handle == nullptr) {
            ZVGFX_LOGE(kTagHwcomposer, "HwcDisplay buffer handle is null, skip this frame.");
            if (acquire >= 0) close(acquire);
            m_queue.releaseBuffer(queued, -1);
            return -1;
        }
        handle = queued->handle;
    }
    if (connected && client != nullptr) {
        // The server knows buffers by the id derived from the handle; crop and frame rectangles
        // are copied field by field.
        PresentBufferReq req{
            BufferIdFromHandle(handle),
            {args.sourceCrop.left, args.sourceCrop.top, args.sourceCrop.right, args.sourceCrop.bottom},
            {args.displayFrame.left, args.displayFrame.top, args.displayFrame.right, args.displayFrame.bottom}};
        int r = client->PresentBuffer(req, acquire, releaseFence);
        if (r != DisplayClient::kPresented) {
            // Only a transport failure reconnects first; a refusal goes straight to import over
            // the same connection.
            if (r == DisplayClient::kTransportFailed) {
                client->Disconnect(client->getDefaultCalleeFD());
                client->Connect(kScreenRelayEndpoint.name, Simplex);
            }
            // Width, height, stride and format come from fixed byte offsets in the handle, each 0
            // if the handle is too short.
            ImportBufferReq ireq{req.bufferID,
                                 HandleWord(handle, 0x24),
                                 HandleWord(handle, 0x28),
                                 HandleWord(handle, 0x38),
                                 HandleWord(handle, 0x2c),
                                 handle};
            // Either failure disconnects, so the next frame's checkConnection reconnects from
            // scratch.
            if (!client->ImportBuffer(ireq)) {
                ZVGFX_LOGE(kTagHwcomposer, "Import buffer into display server failed.");
                client->Disconnect(client->getDefaultCalleeFD());
            } else if (client->PresentBuffer(req, acquire, releaseFence) != DisplayClient::kPresented) {
                ZVGFX_LOGE(kTagHwcomposer, "Present buffer failed.");
                client->Disconnect(client->getDefaultCalleeFD());
            }
        }
    }
    if (acquire >= 0) close(acquire);  // the server got its own copy
    // Queued buffers go back without a fence whether or not the present succeeded.
    if (queued != nullptr && m_queue.releaseBuffer(queued, -1) != 0) {
        ZVGFX_LOGE(kTagHwcomposer, "HwcDisplay releaseBuffer failed. this should never happen");
        return -1;
    }
    return 0;
}

int HwcDisplay::postBuffer(const native_handle_t* handle, int* acquireFence, int* releaseFence,
                           const hwc_rect& sourceCrop, const hwc_rect& displayFrame)
{
    // Nothing to show: the acquire fence is closed and cleared so the caller never double-closes
    // it.
    if (handle == nullptr) {
        if (acquireFence != nullptr) {
            if (*acquireFence >= 0) close(*acquireFence);
            *acquireFence = -1;
        }
        return 0;
    }
    PostArgs args{this, handle, acquireFence != nullptr ? *acquireFence : -1, sourceCrop, displayFrame};
    // Fence ownership passes to postBufferInternal, which closes it.
    if (acquireFence != nullptr) *acquireFence = -1;
    int release = -1;
    const int r = postBufferInternal(args, release);
    // The release fence reaches the caller only on success with a non-null pointer; otherwise it
    // is closed here.
    if (r != 0 || releaseFence == nullptr) {
        if (release >= 0) close(release);
        if (releaseFence != nullptr) *releaseFence = -1;
    } else if (release >= 0) {
        *releaseFence = release;
    }
    return r;
}

int HwcDisplay::queueBuffer(android::GraphicBuffer* buffer, int fence, const hwc_rect& sourceCrop,
                            const hwc_rect& displayFrame)
{
    int r = m_queue.queueBuffer(buffer, fence);  // the queue owns the fence from here
    if (r != 0) {
        ZVGFX_LOGE(kTagHwcomposer, "HwcDisplay queueBuffer failed. skip this frame.");
        // A rejected buffer is cancelled back to the queue.
        m_queue.cancelBuffer(buffer);
        return r;
    }
    // The null handle makes postBufferInternal take the buffer just queued.
    PostArgs args{this, nullptr, -1, sourceCrop, displayFrame};
    int release = -1;
    r = postBufferInternal(args, release);
    // This path has no way to hand back a release fence, so it is closed.
    if (release >= 0) close(release);
    return r;
}

// Passes straight through to the internal queue.
int HwcDisplay::dequeueBuffer(android::GraphicBuffer** buffer, int* fence)
{
    return m_queue.dequeueBuffer(buffer, fence);
}

}  // namespace zvgfx
