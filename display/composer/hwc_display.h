// The composer's one virtual display: its configuration from system
// properties, the endpoint (DisplayClient) that talks to the display server,
// and the hand-over of each composed framebuffer as a present request, with
// an import first when the server does not know the buffer and a reconnect
// when the connection broke.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <hardware/hwcomposer.h>
#include <ui/GraphicBuffer.h>

#include "buffer_queue.h"
#include "display_protocol.h"
#include "socket_ipc.h"

namespace zvgfx {

using hwc_rect = hwc_rect_t;

struct ImportBufferReq {
    uint64_t bufferID;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t format;
    const native_handle_t* handle;
};

class DisplayClient : public SocketManager {
public:
    // Results of PresentBuffer.
    enum : int { kPresented = 0, kRefused = 1, kTransportFailed = 2 };

    DisplayClient(unsigned long bufSize, unsigned long maxFDs, unsigned width, unsigned height, unsigned density,
                  unsigned fps, const hwc_procs_t* procs);
    void onDisconnect(int fd) override {}
    ~DisplayClient() override;

    // True when a display server has connected to this endpoint.
    bool ShouldConnect();
    bool ImportBuffer(const ImportBufferReq& req);
    int PresentBuffer(const PresentBufferReq& req, int acquireFence, int& releaseFence);

private:
    const hwc_procs_t* mHwcProcs;
    HandleDisplayChangedEvent m_changedHandler;
    HandleGetDisplayInfo m_infoHandler;
    std::mutex m_importMutex;
};

class HwcDisplay {
public:
    struct PostArgs {
        HwcDisplay* display;
        const native_handle_t* handle;  // null: the next buffer of the queue
        int acquireFence;
        hwc_rect sourceCrop;
        hwc_rect displayFrame;
    };

    HwcDisplay();
    ~HwcDisplay();
    HwcDisplay(const HwcDisplay&) = delete;
    HwcDisplay& operator=(const HwcDisplay&) = delete;

    static int GetInt(const char* name, int defaultValue);
    static std::string GetString(const char* name, std::string defaultValue);

    int getDisplayInfo(int* density, int* width, int* height, int* fps);
    void InitDisplayClient(const hwc_procs_t* procs);
    // 0 connected to the display server, -1 not.
    int checkConnection(bool reconnect);
    int postBuffer(const native_handle_t* handle, int* acquireFence, int* releaseFence, const hwc_rect& sourceCrop,
                   const hwc_rect& displayFrame);
    int postBufferInternal(PostArgs& args, int& releaseFence);
    int queueBuffer(android::GraphicBuffer* buffer, int fence, const hwc_rect& sourceCrop,
                    const hwc_rect& displayFrame);
    int dequeueBuffer(android::GraphicBuffer** buffer, int* fence);
    void debugInfo() {}

    BufferQueue& queue() { return m_queue; }
    DisplayClient* client() { return m_client; }

private:
    std::mutex m_mutex;
    DisplayClient* m_client = nullptr;
    BufferQueue m_queue;
    int m_width;
    int m_height;
    int m_density;
    int m_fps;
};

}  // namespace zvgfx
