// The media framework's interface to a vendor OMX plugin: the framework
// loads the plugin library, calls its exported factory
// `android::OMXPluginBase *android::createOMXPlugin()`, and then lists,
// creates and destroys components through these four operations.
#ifndef ZV_MEDIA_HARDWARE_OMXPLUGINBASE_H
#define ZV_MEDIA_HARDWARE_OMXPLUGINBASE_H

#include <OMX_Component.h>
#include <OMX_Core.h>

#include <utils/String8.h>
#include <utils/Vector.h>

#include <stddef.h>

namespace android {

struct OMXPluginBase {
    OMXPluginBase() = default;
    virtual ~OMXPluginBase() = default;

    virtual OMX_ERRORTYPE makeComponentInstance(const char* name, const OMX_CALLBACKTYPE* callbacks, OMX_PTR appData,
                                                OMX_COMPONENTTYPE** component) = 0;

    virtual OMX_ERRORTYPE destroyComponentInstance(OMX_COMPONENTTYPE* component) = 0;

    // Names the index-th component into name (at most size bytes with the
    // terminator); OMX_ErrorNoMore past the last one.
    virtual OMX_ERRORTYPE enumerateComponents(OMX_STRING name, size_t size, OMX_U32 index) = 0;

    virtual OMX_ERRORTYPE getRolesOfComponent(const char* name, Vector<String8>* roles) = 0;

    OMXPluginBase(const OMXPluginBase&) = delete;
    OMXPluginBase& operator=(const OMXPluginBase&) = delete;
};

// Signature of the factory a plugin library exports as android::createOMXPlugin.
typedef OMXPluginBase* (*CreateOMXPluginFunc)();

}  // namespace android

#endif
