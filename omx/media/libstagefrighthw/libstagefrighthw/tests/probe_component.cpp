// A component library for the plugin's tests, installed as the component
// library of a test vendor root. Its factory makes a two-port component that
// echoes each input buffer's bytes and timestamp into an output buffer.
// ZV_OMX_PROBE=null makes the factory return nothing, ZV_OMX_PROBE=initfail
// a component that fails initCheck. zvOmxProbeLoads() counts the times the
// library was loaded, zvOmxProbeLive() the components alive.
#include <ZvSimpleOMXComponent.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Incremented by countLoad when the dynamic loader runs this library's constructors, and read
// through zvOmxProbeLoads.
std::atomic<int> gLoads{0};
// Raised by each ProbeComponent constructor and lowered by its destructor, so a component that
// fails initCheck still counts until it is deleted.
std::atomic<int> gLive{0};

// Runs when the library is mapped, before any call to createOMXComponent.
__attribute__((constructor)) void countLoad() { ++gLoads; }

class ProbeComponent : public android::ZvSimpleOMXComponent {
public:
    ProbeComponent(const char* name, const OMX_CALLBACKTYPE* callbacks, OMX_PTR appData, OMX_COMPONENTTYPE** component,
                   bool fail)
        : ZvSimpleOMXComponent(name, callbacks, appData, component), mFail(fail)
    {
        ++gLive;
        // Port 0 takes four input buffers of 1024 bytes. Port 1 has two output buffers of 64 * 48
        // * 3 / 2 = 4608 bytes for a 64x48 frame.
        addPort(port(0, OMX_DirInput, 4, 1024, 0, 0));
        addPort(port(1, OMX_DirOutput, 2, 64 * 48 * 3 / 2, 64, 48));
    }
    ~ProbeComponent() override { --gLive; }

    android::status_t initCheck() const override { return mFail ? android::NO_INIT : android::OK; }

protected:
    // The port index is ignored. Queued input and output buffers are paired in FIFO order until
    // either queue runs dry, and the rest wait for the next call. With three inputs and two
    // outputs queued, two pairs are echoed and one input stays queued.
    void onQueueFilled(OMX_U32) override
    {
        auto& in = getPortQueue(0);
        auto& out = getPortQueue(1);
        while (!in.empty() && !out.empty()) {
            BufferInfo* i = in.front();
            BufferInfo* o = out.front();
            in.pop_front();
            out.pop_front();
            OMX_BUFFERHEADERTYPE* src = i->mHeader;
            OMX_BUFFERHEADERTYPE* dst = o->mHeader;
            // The copy is clamped to the output's allocation, so a 1000-byte input fills 1000 of
            // the 4608 output bytes. It reads from the source's nOffset and writes from the start
            // of the output.
            const OMX_U32 n = std::min(src->nFilledLen, dst->nAllocLen);
            std::memcpy(dst->pBuffer, src->pBuffer + src->nOffset, n);
            dst->nFilledLen = n;
            dst->nTimeStamp = src->nTimeStamp;
            // Flags such as end of stream pass through unchanged.
            dst->nFlags = src->nFlags;
            // Both buffers are marked as no longer held before they go back to the client.
            i->mOwnedByUs = false;
            o->mOwnedByUs = false;
            notifyEmptyBufferDone(src);
            notifyFillBufferDone(dst);
        }
    }

private:
    // Actual and minimum counts are set equal, and alignment is 1.
    static OMX_PARAM_PORTDEFINITIONTYPE port(OMX_U32 index, OMX_DIRTYPE dir, OMX_U32 count, OMX_U32 size, OMX_U32 width,
                                             OMX_U32 height)
    {
        OMX_PARAM_PORTDEFINITIONTYPE def{};
        def.nSize = sizeof(def);
        def.nVersion.s.nVersionMajor = 1;
        def.nPortIndex = index;
        def.eDir = dir;
        def.nBufferCountActual = count;
        def.nBufferCountMin = count;
        def.nBufferSize = size;
        def.bEnabled = OMX_TRUE;
        def.eDomain = OMX_PortDomainVideo;
        def.format.video.nFrameWidth = width;
        def.format.video.nFrameHeight = height;
        def.nBufferAlignment = 1;
        return def;
    }

    bool mFail;
};

}  // namespace

android::ZvOMXComponent* createOMXComponent(const char* name, const OMX_CALLBACKTYPE* callbacks, OMX_PTR appData,
                                            OMX_COMPONENTTYPE** component)
{
    // The variable is read on every creation, so a test can switch modes between components
    // without reloading the library.
    const char* mode = std::getenv("ZV_OMX_PROBE");
    if (mode != nullptr && std::strcmp(mode, "null") == 0) {
        return nullptr;
    }
    // An unset or any other value gives a working component.
    const bool fail = mode != nullptr && std::strcmp(mode, "initfail") == 0;
    return new ProbeComponent(name, callbacks, appData, component, fail);
}

// Unmangled names, so a test can look them up with dlsym.
extern "C" int zvOmxProbeLoads() { return gLoads; }
extern "C" int zvOmxProbeLive() { return gLive; }
