// A two-port component for the base's tests: input port 0 and output port 1
// with `count` buffers each, and a pass that hands each queued input's
// length and timestamp to a queued output and returns both.
#pragma once

#include <ZvSimpleOMXComponent.h>

class EchoComponent : public android::ZvSimpleOMXComponent {
public:
    EchoComponent(const char* name, const OMX_CALLBACKTYPE* cb, OMX_PTR app, OMX_COMPONENTTYPE** handle, OMX_U32 count,
                  OMX_U32 inSize, OMX_U32 outSize)
        : ZvSimpleOMXComponent(name, cb, app, handle)
    {
        addPort(port(0, OMX_DirInput, count, inSize));
        addPort(port(1, OMX_DirOutput, count, outSize));
    }

protected:
    void echoQueued()
    {
        auto& in = getPortQueue(0);
        auto& out = getPortQueue(1);
        while (!in.empty() && !out.empty()) {
            BufferInfo* i = in.front();
            BufferInfo* o = out.front();
            in.pop_front();
            out.pop_front();
            i->mOwnedByUs = false;
            o->mOwnedByUs = false;
            o->mHeader->nFilledLen = i->mHeader->nFilledLen;
            o->mHeader->nTimeStamp = i->mHeader->nTimeStamp;
            notifyEmptyBufferDone(i->mHeader);
            notifyFillBufferDone(o->mHeader);
        }
    }

private:
    static OMX_PARAM_PORTDEFINITIONTYPE port(OMX_U32 index, OMX_DIRTYPE dir, OMX_U32 count, OMX_U32 size)
    {
        OMX_PARAM_PORTDEFINITIONTYPE def{};
        def.nSize = sizeof(def);
        def.nPortIndex = index;
        def.eDir = dir;
        def.nBufferCountActual = count;
        def.nBufferCountMin = count;
        def.nBufferSize = size;
        def.bEnabled = OMX_TRUE;
        def.eDomain = OMX_PortDomainVideo;
        return def;
    }
};
