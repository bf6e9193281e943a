// ZvOMXPlugin: the vendor OMX plugin of the card's video decoders. The media
// framework loads libstagefrighthw_zv, calls android::createOMXPlugin() and
// through the plugin lists the three decoder components, answers their roles
// and creates and destroys instances from the component library.
#ifndef ZV_OMX_PLUGIN_H
#define ZV_OMX_PLUGIN_H

#include <ZvOMXComponent.h>
#include <media/hardware/OMXPluginBase.h>

#include <map>
#include <set>
#include <string>

namespace android {

struct ZvOMXPlugin : public OMXPluginBase {
    ZvOMXPlugin();
    ~ZvOMXPlugin() override;

    OMX_ERRORTYPE makeComponentInstance(const char* name, const OMX_CALLBACKTYPE* callbacks, OMX_PTR appData,
                                        OMX_COMPONENTTYPE** component) override;
    OMX_ERRORTYPE destroyComponentInstance(OMX_COMPONENTTYPE* component) override;
    OMX_ERRORTYPE enumerateComponents(OMX_STRING name, size_t size, OMX_U32 index) override;
    OMX_ERRORTYPE getRolesOfComponent(const char* name, Vector<String8>* roles) override;

private:
    // The component library's factory.
    typedef ZvOMXComponent* (*CreateOMXComponentFunc)(const char*, const OMX_CALLBACKTYPE*, OMX_PTR,
                                                      OMX_COMPONENTTYPE**);
    struct ComponentLibInfo {
        void* mLibHandle;
        CreateOMXComponentFunc mCreateOMXComponent;
    };

    OMX_ERRORTYPE makeInstance(const char* name, const OMX_CALLBACKTYPE* callbacks, OMX_PTR appData,
                               OMX_COMPONENTTYPE** component);
    OMX_ERRORTYPE destroyInstance(OMX_COMPONENTTYPE* component);

    // Component libraries by path; an entry stays for the plugin's life.
    std::map<std::string, ComponentLibInfo> mLibraries;
    // Handles of the instances made and not yet destroyed.
    std::set<OMX_COMPONENTTYPE*> mInstances;
};

// The factory the media framework looks up in libstagefrighthw_zv.
__attribute__((visibility("default"))) OMXPluginBase* createOMXPlugin();

}  // namespace android

#endif
