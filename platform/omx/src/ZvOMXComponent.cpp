// The component handle and its entry points.
#include <ZvOMXComponent.h>

#include <log/log.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace android {

namespace {

// Log tag for this file's error lines, which are printed with the component's own name.
constexpr const char* kTag = "ZvOMXComponent";

// Builds a version record with only major and minor set. Because of the value initialisation,
// revision and step stay zero.
OMX_VERSIONTYPE version(OMX_U8 major, OMX_U8 minor)
{
    OMX_VERSIONTYPE v{};
    v.s.nVersionMajor = major;
    v.s.nVersionMinor = minor;
    return v;
}

}  // namespace

// Each entry point finds the object behind the handle, holds its lock for the
// call and turns an escaping exception into an OMX error.
struct ZvOMXComponent::Entry {
    // Every OMX entry point goes through here. It checks the handle and its back pointer, takes
    // the recursive lock, runs f and turns exceptions into OMX codes. The lock is recursive, so a
    // client callback made while the lock is held can call back into the component on the same
    // thread without deadlock.
    template <typename F>
    static OMX_ERRORTYPE call(OMX_HANDLETYPE handle, F&& f)
    {
        auto* omx = static_cast<OMX_COMPONENTTYPE*>(handle);
        // A null handle, or one whose private pointer was never set, is rejected before anything
        // touches the object.
        if (omx == nullptr || omx->pComponentPrivate == nullptr) {
            return OMX_ErrorInvalidComponent;
        }
        auto* me = static_cast<ZvOMXComponent*>(omx->pComponentPrivate);
        try {
            std::lock_guard<std::recursive_mutex> lock(me->mLock);
            return f(me);
        } catch (const std::bad_alloc&) {
            ALOG(LOG_ERROR, kTag, "%s: out of memory", me->name());
            return OMX_ErrorInsufficientResources;
        } catch (const std::exception& e) {
            ALOG(LOG_ERROR, kTag, "%s: %s", me->name(), e.what());
            return OMX_ErrorUndefined;
        } catch (...) {
            // Exceptions not derived from std::exception are turned into an error without a log
            // line, since there is no message to print.
            return OMX_ErrorUndefined;
        }
    }

    // Copies the name into the caller's buffer and reports component version 1.0 and spec version
    // 1.1. The UUID is cleared to zeros rather than filled.
    static OMX_ERRORTYPE getComponentVersion(OMX_HANDLETYPE h, OMX_STRING name, OMX_VERSIONTYPE* componentVersion,
                                             OMX_VERSIONTYPE* specVersion, OMX_U8 (*uuid)[128])
    {
        return call(h, [&](ZvOMXComponent* me) {
            if (name == nullptr || componentVersion == nullptr || specVersion == nullptr) {
                return OMX_ErrorBadParameter;
            }
            // Writes at most OMX_MAX_STRINGNAME_SIZE bytes including the terminator, so a longer
            // name is cut short rather than overrunning the buffer.
            std::snprintf(name, OMX_MAX_STRINGNAME_SIZE, "%s", me->name());
            *componentVersion = version(1, 0);
            *specVersion = version(1, 1);
            if (uuid != nullptr) {
                std::memset(*uuid, 0, sizeof(*uuid));
            }
            return OMX_ErrorNone;
        });
    }
    static OMX_ERRORTYPE sendCommand(OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data)
    {
        return call(h, [&](ZvOMXComponent* me) { return me->sendCommand(cmd, param, data); });
    }
    static OMX_ERRORTYPE getParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR params)
    {
        return call(h, [&](ZvOMXComponent* me) {
            // The null check happens here, so overriders of getParameter may assume params is
            // non-null. The same holds for the config and set variants below.
            return params == nullptr ? OMX_ErrorBadParameter : me->getParameter(index, params);
        });
    }
    static OMX_ERRORTYPE setParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR params)
    {
        return call(h, [&](ZvOMXComponent* me) {
            return params == nullptr ? OMX_ErrorBadParameter : me->setParameter(index, params);
        });
    }
    static OMX_ERRORTYPE getConfig(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR params)
    {
        return call(h, [&](ZvOMXComponent* me) {
            return params == nullptr ? OMX_ErrorBadParameter : me->getConfig(index, params);
        });
    }
    static OMX_ERRORTYPE setConfig(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR params)
    {
        return call(h, [&](ZvOMXComponent* me) {
            return params == nullptr ? OMX_ErrorBadParameter : me->setConfig(index, params);
        });
    }
    static OMX_ERRORTYPE getExtensionIndex(OMX_HANDLETYPE h, OMX_STRING name, OMX_INDEXTYPE* index)
    {
        return call(h, [&](ZvOMXComponent* me) {
            return name == nullptr || index == nullptr ? OMX_ErrorBadParameter : me->getExtensionIndex(name, index);
        });
    }
    static OMX_ERRORTYPE getState(OMX_HANDLETYPE h, OMX_STATETYPE* state)
    {
        return call(h,
                    [&](ZvOMXComponent* me) { return state == nullptr ? OMX_ErrorBadParameter : me->getState(state); });
    }
    static OMX_ERRORTYPE useBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** buffer, OMX_U32 port, OMX_PTR appPrivate,
                                   OMX_U32 size, OMX_U8* ptr)
    {
        return call(h, [&](ZvOMXComponent* me) { return me->useBuffer(buffer, port, appPrivate, size, ptr); });
    }
    static OMX_ERRORTYPE allocateBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** buffer, OMX_U32 port,
                                        OMX_PTR appPrivate, OMX_U32 size)
    {
        return call(h, [&](ZvOMXComponent* me) { return me->allocateBuffer(buffer, port, appPrivate, size); });
    }
    static OMX_ERRORTYPE freeBuffer(OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE* buffer)
    {
        return call(h, [&](ZvOMXComponent* me) { return me->freeBuffer(port, buffer); });
    }
    static OMX_ERRORTYPE emptyThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* buffer)
    {
        return call(h, [&](ZvOMXComponent* me) { return me->emptyThisBuffer(buffer); });
    }
    static OMX_ERRORTYPE fillThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* buffer)
    {
        return call(h, [&](ZvOMXComponent* me) { return me->fillThisBuffer(buffer); });
    }
    // Still goes through call, so a bad handle reports OMX_ErrorInvalidComponent rather than
    // OMX_ErrorNotImplemented.
    static OMX_ERRORTYPE notImplemented(OMX_HANDLETYPE h)
    {
        return call(h, [](ZvOMXComponent*) { return OMX_ErrorNotImplemented; });
    }
    static OMX_ERRORTYPE tunnelRequest(OMX_HANDLETYPE h, OMX_U32, OMX_HANDLETYPE, OMX_U32, void*)
    {
        return notImplemented(h);
    }
    static OMX_ERRORTYPE setCallbacks(OMX_HANDLETYPE h, OMX_CALLBACKTYPE*, OMX_PTR) { return notImplemented(h); }
    static OMX_ERRORTYPE useEGLImage(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE**, OMX_U32, OMX_PTR, void*)
    {
        return notImplemented(h);
    }
    static OMX_ERRORTYPE roleEnum(OMX_HANDLETYPE h, OMX_U8*, OMX_U32) { return notImplemented(h); }
    // The component goes with the plugin's last reference, not with this call.
    static OMX_ERRORTYPE deInit(OMX_HANDLETYPE h)
    {
        // Only checks the handle and takes the lock. Freeing the object is left to whoever owns
        // the component.
        return call(h, [](ZvOMXComponent*) { return OMX_ErrorNone; });
    }
};

// Fills a new OMX handle whose pComponentPrivate points back at this object. This back pointer is
// how every Entry function finds the object again. The handle is handed out through component as
// soon as construction finishes.
ZvOMXComponent::ZvOMXComponent(const char* name, const OMX_CALLBACKTYPE* callbacks, OMX_PTR appData,
                               OMX_COMPONENTTYPE** component)
    : mName(name != nullptr ? name : "")
{
    // The callback table is copied by value, so the caller's struct need not outlive this call.
    if (callbacks != nullptr) {
        mCallbacks = *callbacks;
    }
    mComponent = new OMX_COMPONENTTYPE{};
    mComponent->nSize = sizeof(OMX_COMPONENTTYPE);
    mComponent->nVersion = version(1, 0);
    mComponent->pComponentPrivate = this;
    mComponent->pApplicationPrivate = appData;
    mComponent->GetComponentVersion = Entry::getComponentVersion;
    mComponent->SendCommand = Entry::sendCommand;
    mComponent->GetParameter = Entry::getParameter;
    mComponent->SetParameter = Entry::setParameter;
    mComponent->GetConfig = Entry::getConfig;
    mComponent->SetConfig = Entry::setConfig;
    mComponent->GetExtensionIndex = Entry::getExtensionIndex;
    mComponent->GetState = Entry::getState;
    mComponent->ComponentTunnelRequest = Entry::tunnelRequest;
    mComponent->UseBuffer = Entry::useBuffer;
    mComponent->AllocateBuffer = Entry::allocateBuffer;
    mComponent->FreeBuffer = Entry::freeBuffer;
    mComponent->EmptyThisBuffer = Entry::emptyThisBuffer;
    mComponent->FillThisBuffer = Entry::fillThisBuffer;
    mComponent->SetCallbacks = Entry::setCallbacks;
    mComponent->ComponentDeInit = Entry::deInit;
    mComponent->UseEGLImage = Entry::useEGLImage;
    mComponent->ComponentRoleEnum = Entry::roleEnum;
    // A null out-pointer is allowed; the handle is still built and kept in mComponent.
    if (component != nullptr) {
        *component = mComponent;
    }
}

// The OMX handle lives exactly as long as this object.
ZvOMXComponent::~ZvOMXComponent()
{
    // The handle goes with the component.
    delete mComponent;
}

// The base always reports success.
status_t ZvOMXComponent::initCheck() const { return OK; }

// The base has nothing to release.
void ZvOMXComponent::prepareForDestruction() {}

// Events go out with the handle and the appData given at construction. If the client supplied no
// handler, the event is silently dropped.
void ZvOMXComponent::notify(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2, OMX_PTR data)
{
    if (mCallbacks.EventHandler != nullptr) {
        mCallbacks.EventHandler(mComponent, mComponent->pApplicationPrivate, event, data1, data2, data);
    }
}

void ZvOMXComponent::notifyEmptyBufferDone(OMX_BUFFERHEADERTYPE* header)
{
    if (mCallbacks.EmptyBufferDone != nullptr) {
        mCallbacks.EmptyBufferDone(mComponent, mComponent->pApplicationPrivate, header);
    }
}

void ZvOMXComponent::notifyFillBufferDone(OMX_BUFFERHEADERTYPE* header)
{
    if (mCallbacks.FillBufferDone != nullptr) {
        mCallbacks.FillBufferDone(mComponent, mComponent->pApplicationPrivate, header);
    }
}

// Defaults for a bare component: commands and buffer calls report OMX_ErrorNotImplemented, and
// every index reports OMX_ErrorUnsupportedIndex. Subclasses override the ones they support.
OMX_ERRORTYPE ZvOMXComponent::sendCommand(OMX_COMMANDTYPE, OMX_U32, OMX_PTR) { return OMX_ErrorNotImplemented; }
OMX_ERRORTYPE ZvOMXComponent::getParameter(OMX_INDEXTYPE, OMX_PTR) { return OMX_ErrorUnsupportedIndex; }
OMX_ERRORTYPE ZvOMXComponent::setParameter(OMX_INDEXTYPE, const OMX_PTR) { return OMX_ErrorUnsupportedIndex; }
OMX_ERRORTYPE ZvOMXComponent::getConfig(OMX_INDEXTYPE, OMX_PTR) { return OMX_ErrorUnsupportedIndex; }
OMX_ERRORTYPE ZvOMXComponent::setConfig(OMX_INDEXTYPE, const OMX_PTR) { return OMX_ErrorUnsupportedIndex; }
OMX_ERRORTYPE ZvOMXComponent::getExtensionIndex(const char*, OMX_INDEXTYPE*) { return OMX_ErrorUnsupportedIndex; }
OMX_ERRORTYPE ZvOMXComponent::useBuffer(OMX_BUFFERHEADERTYPE**, OMX_U32, OMX_PTR, OMX_U32, OMX_U8*)
{
    return OMX_ErrorNotImplemented;
}
OMX_ERRORTYPE ZvOMXComponent::allocateBuffer(OMX_BUFFERHEADERTYPE**, OMX_U32, OMX_PTR, OMX_U32)
{
    return OMX_ErrorNotImplemented;
}
OMX_ERRORTYPE ZvOMXComponent::freeBuffer(OMX_U32, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNotImplemented; }
OMX_ERRORTYPE ZvOMXComponent::emptyThisBuffer(OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNotImplemented; }
OMX_ERRORTYPE ZvOMXComponent::fillThisBuffer(OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNotImplemented; }
OMX_ERRORTYPE ZvOMXComponent::getState(OMX_STATETYPE*) { return OMX_ErrorNotImplemented; }

}  // namespace android
