// The media framework's side of our OMX components, for tests: loads a
// plugin library and lists its components (PluginLibrary), and drives one
// component instance (Component) as the framework does: creates and destroys
// it through the plugin, sets parameters, changes state, gives ports plain
// or native (gralloc) buffers, queues input and output buffers and collects
// the events and buffers the component returns.
#pragma once

#include <OMX_Component.h>
#include <OMX_Core.h>
#include <ZvOMXComponent.h>
#include <media/hardware/OMXPluginBase.h>
#include <ui/GraphicBuffer.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace zvomx {

// A plugin library loaded as the framework loads it: dlopen, then its
// factory android::createOMXPlugin.
class PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Null when the library or its factory could not be loaded (see error()).
    android::OMXPluginBase* plugin() const { return mPlugin; }
    const std::string& error() const { return mError; }

    // Every component name the plugin enumerates, in index order.
    std::vector<std::string> componentNames() const;

private:
    void* mHandle = nullptr;
    android::OMXPluginBase* mPlugin = nullptr;
    std::string mError;
};

struct Event {
    OMX_EVENTTYPE event;
    OMX_U32 data1;
    OMX_U32 data2;
    bool operator==(const Event& o) const { return event == o.event && data1 == o.data1 && data2 == o.data2; }
};
void PrintTo(const Event& e, std::ostream* os);

inline Event cmdComplete(OMX_COMMANDTYPE cmd, OMX_U32 param)
{
    return {OMX_EventCmdComplete, static_cast<OMX_U32>(cmd), param};
}
inline Event errorEvent(OMX_ERRORTYPE error, OMX_U32 data2 = 0)
{
    return {OMX_EventError, static_cast<OMX_U32>(error), data2};
}

// An output buffer as the component returned it.
struct Output {
    OMX_BUFFERHEADERTYPE* header;
    OMX_U32 filledLen;
    OMX_TICKS timeStamp;
    OMX_U32 flags;
};

// Sets nSize and nVersion (1.0) of a parameter record and zeroes the rest.
template <typename T>
T omxParams(OMX_U32 portIndex = 0)
{
    T params;
    std::memset(&params, 0, sizeof(params));
    params.nSize = sizeof(T);
    params.nVersion.s.nVersionMajor = 1;
    params.nPortIndex = portIndex;
    return params;
}

class Component {
public:
    enum class Buffers {
        ALLOCATED,  // the component allocates them (AllocateBuffer)
        PLAIN,      // client memory (UseBuffer)
        NATIVE,     // gralloc buffers; the buffer's data is the buffer handle
    };

    explicit Component(android::OMXPluginBase* plugin);
    // Destroys the instance if it still exists (buffers are not freed first).
    ~Component();
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    OMX_ERRORTYPE create(const char* name);
    OMX_ERRORTYPE destroy();
    OMX_COMPONENTTYPE* handle() const { return mHandle; }
    // The object behind the handle (null before create).
    android::ZvOMXComponent* object() const;

    OMX_ERRORTYPE getParameter(OMX_U32 index, void* params);
    OMX_ERRORTYPE setParameter(OMX_U32 index, void* params);
    OMX_ERRORTYPE getConfig(OMX_U32 index, void* params);
    OMX_ERRORTYPE setConfig(OMX_U32 index, void* params);
    OMX_ERRORTYPE extensionIndex(const char* name, OMX_U32* index);
    OMX_ERRORTYPE portDefinition(OMX_U32 port, OMX_PARAM_PORTDEFINITIONTYPE* def);
    OMX_ERRORTYPE sendCommand(OMX_COMMANDTYPE cmd, OMX_U32 param);
    OMX_STATETYPE state();

    // Gives the port nBufferCountActual buffers of nBufferSize bytes. Native
    // buffers are the port's frame size in `nativeFormat` (gralloc buffers
    // with CPU access added to `nativeUsage`).
    OMX_ERRORTYPE addBuffers(OMX_U32 port, Buffers kind);
    OMX_ERRORTYPE freeBuffers(OMX_U32 port);
    void setNativeBufferFormat(int32_t format, uint64_t usage);

    // Loaded -> Idle with buffers on both ports (input plain) -> Executing,
    // each step waiting for its completion.
    OMX_ERRORTYPE start(Buffers output = Buffers::PLAIN);
    // Executing -> Idle -> Loaded with every buffer freed.
    OMX_ERRORTYPE stop();
    // The framework's answer to OMX_EventPortSettingsChanged (1, 0): disable
    // the output port, free its buffers, enable it with buffers of the new
    // definition and queue them all.
    OMX_ERRORTYPE reconfigureOutput(Buffers kind);

    // Copies data into an input buffer the client holds and queues it;
    // OMX_ErrorNotReady when the component holds every input buffer.
    OMX_ERRORTYPE queueInput(const void* data, size_t size, OMX_TICKS timeStamp, OMX_U32 flags = 0);
    // Queues every output buffer the client holds; the first error stops it.
    OMX_ERRORTYPE queueOutputs();

    // Events and returned buffers, in arrival order.
    std::vector<Event> events();
    std::vector<Event> takeEvents();
    std::vector<Output> takeOutputs();
    std::vector<OMX_BUFFERHEADERTYPE*> takeEmptied();
    // Waits (up to timeoutMs) until the event has arrived; it stays recorded.
    bool waitForEvent(const Event& event, int timeoutMs = 5000);
    size_t heldInputs() const { return held(0); }   // input buffers the client holds
    size_t heldOutputs() const { return held(1); }  // output buffers the client holds
    const std::vector<OMX_BUFFERHEADERTYPE*>& buffers(OMX_U32 port) { return mBuffers[port]; }
    // The gralloc buffer behind a native output buffer (null otherwise).
    android::sp<android::GraphicBuffer> graphicBuffer(OMX_BUFFERHEADERTYPE* header) const;

private:
    static OMX_ERRORTYPE onEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2,
                                 OMX_PTR);
    static OMX_ERRORTYPE onEmptyDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* header);
    static OMX_ERRORTYPE onFillDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* header);
    OMX_ERRORTYPE command(OMX_COMMANDTYPE cmd, OMX_U32 param);
    size_t held(OMX_U32 port) const;

    android::OMXPluginBase* mPlugin;
    OMX_CALLBACKTYPE mCallbacks;
    OMX_COMPONENTTYPE* mHandle = nullptr;
    int32_t mNativeFormat = 0x106;  // NV12
    uint64_t mNativeUsage = 0;

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Event> mEvents;
    std::vector<Output> mOutputs;
    std::vector<OMX_BUFFERHEADERTYPE*> mEmptied;
    // Buffers given to each port, and whether the client holds each.
    std::vector<OMX_BUFFERHEADERTYPE*> mBuffers[2];
    std::map<OMX_BUFFERHEADERTYPE*, bool> mHeld;
    struct Free {
        void operator()(OMX_U8* p) const;
    };
    std::map<OMX_BUFFERHEADERTYPE*, std::unique_ptr<OMX_U8, Free>> mPlainMemory;
    std::map<OMX_BUFFERHEADERTYPE*, android::sp<android::GraphicBuffer>> mNative;
};

}  // namespace zvomx
