// ZvOMXComponent: the reference-counted object behind an OpenMAX IL
// component handle. It owns the OMX_COMPONENTTYPE handed to the client, whose
// entry points forward to the virtual operations below one call at a time
// (the component's lock is held for the whole call, including any callback
// made from it), and it delivers events and finished buffers through the
// client's callbacks. Every entry point catches exceptions and answers an
// OMX error instead.
#ifndef ZV_OMX_COMPONENT_BASE_H
#define ZV_OMX_COMPONENT_BASE_H

#include <OMX_Component.h>
#include <OMX_Core.h>
#include <OMX_Index.h>

#include <utils/Errors.h>
#include <utils/RefBase.h>

#include <mutex>
#include <string>

namespace android {

class ZvOMXComponent : public RefBase {
public:
    ZvOMXComponent(const char* name, const OMX_CALLBACKTYPE* callbacks, OMX_PTR appData, OMX_COMPONENTTYPE** component);

    // OK once the component can be used; the plugin refuses it otherwise.
    virtual status_t initCheck() const;

    // Called by the plugin just before it drops the last reference.
    virtual void prepareForDestruction();

    const char* name() const { return mName.c_str(); }
    OMX_COMPONENTTYPE* getComponentHandle() const { return mComponent; }

    // The component library's handle, kept for the plugin that loaded it.
    void setLibHandle(void* libHandle) { mLibHandle = libHandle; }
    void* libHandle() const { return mLibHandle; }

    ZvOMXComponent(const ZvOMXComponent&) = delete;
    ZvOMXComponent& operator=(const ZvOMXComponent&) = delete;

protected:
    ~ZvOMXComponent() override;

    // Client callbacks. A component without callbacks delivers nothing.
    void notify(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2, OMX_PTR data);
    void notifyEmptyBufferDone(OMX_BUFFERHEADERTYPE* header);
    void notifyFillBufferDone(OMX_BUFFERHEADERTYPE* header);

    // The operations behind the handle's entry points. The defaults answer
    // "not supported" (OMX_ErrorUnsupportedIndex for indices and extension
    // names, OMX_ErrorNotImplemented for the rest).
    virtual OMX_ERRORTYPE sendCommand(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data);
    virtual OMX_ERRORTYPE getParameter(OMX_INDEXTYPE index, OMX_PTR params);
    virtual OMX_ERRORTYPE setParameter(OMX_INDEXTYPE index, const OMX_PTR params);
    virtual OMX_ERRORTYPE getConfig(OMX_INDEXTYPE index, OMX_PTR params);
    virtual OMX_ERRORTYPE setConfig(OMX_INDEXTYPE index, const OMX_PTR params);
    virtual OMX_ERRORTYPE getExtensionIndex(const char* name, OMX_INDEXTYPE* index);
    virtual OMX_ERRORTYPE useBuffer(OMX_BUFFERHEADERTYPE** buffer, OMX_U32 portIndex, OMX_PTR appPrivate, OMX_U32 size,
                                    OMX_U8* ptr);
    virtual OMX_ERRORTYPE allocateBuffer(OMX_BUFFERHEADERTYPE** buffer, OMX_U32 portIndex, OMX_PTR appPrivate,
                                         OMX_U32 size);
    virtual OMX_ERRORTYPE freeBuffer(OMX_U32 portIndex, OMX_BUFFERHEADERTYPE* buffer);
    virtual OMX_ERRORTYPE emptyThisBuffer(OMX_BUFFERHEADERTYPE* buffer);
    virtual OMX_ERRORTYPE fillThisBuffer(OMX_BUFFERHEADERTYPE* buffer);
    virtual OMX_ERRORTYPE getState(OMX_STATETYPE* state);

    // Serialises the entry points; recursive so that a callback may call
    // back into the component.
    std::recursive_mutex mLock;

private:
    struct Entry;  // the handle's entry points

    std::string mName;
    OMX_CALLBACKTYPE mCallbacks{};
    OMX_COMPONENTTYPE* mComponent = nullptr;
    void* mLibHandle = nullptr;
};

}  // namespace android

#endif
