// The vendor OMX plugin: component table, component library cache, and the
// factory the media framework calls.
#include "ZvOMXPlugin.h"

#include <log/log.h>
#include <zv_fixed_path.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#ifndef ZV_VENDOR_ROOT
#define ZV_VENDOR_ROOT "/"
#endif
#ifndef ZV_VENDOR_LIB_INSTALLED
#define ZV_VENDOR_LIB_INSTALLED ""
#endif

namespace android {

namespace {

constexpr const char* kTag = "ZvOMXPlugin";

struct ComponentEntry {
    const char* mName;
    const char* mLibPath;
    const char* mRole;
};

constexpr ComponentEntry kComponents[] = {
    {"OMX.zv.h264.decoder", "/vendor/lib/libZv_OMX_VideoDec_HW.so", "video_decoder.avc"},
    {"OMX.zv.hevc.decoder", "/vendor/lib/libZv_OMX_VideoDec_HW.so", "video_decoder.hevc"},
    {"OMX.zv.vp9.decoder", "/vendor/lib/libZv_OMX_VideoDec_HW.so", "video_decoder.vp9"},
};
constexpr OMX_U32 kNumComponents = sizeof(kComponents) / sizeof(kComponents[0]);

// createOMXComponent(const char *, const OMX_CALLBACKTYPE *, void *, OMX_COMPONENTTYPE **)
constexpr const char* kFactorySymbol = "_Z18createOMXComponentPKcPK16OMX_CALLBACKTYPEPvPP17OMX_COMPONENTTYPE";

const ComponentEntry* findComponent(const char* name)
{
    if (name == nullptr) {
        return nullptr;
    }
    for (const ComponentEntry& entry : kComponents) {
        if (std::strcmp(entry.mName, name) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// The library paths are the device's: they are opened under the vendor root
// this build was made for ("/" on the device). An installed copy of a build
// whose vendor root lies in its build tree finds "/vendor/lib" where it is
// installed itself (zv::FixedPath); "" when this copy cannot tell where that
// is.
std::string onDevice(const char* path)
{
    std::string root = ZV_VENDOR_ROOT;
    while (!root.empty() && root.back() == '/') {
        root.pop_back();
    }
    static constexpr char kVendorLib[] = "/vendor/lib/";
    if (std::strncmp(path, kVendorLib, sizeof kVendorLib - 1) == 0) {
        const std::string lib = root + "/vendor/lib";
        const std::string folder =
            zv::FixedPath(reinterpret_cast<const void*>(&onDevice), lib.c_str(), ZV_VENDOR_LIB_INSTALLED);
        return folder.empty() ? folder : folder + (path + sizeof kVendorLib - 2);
    }
    return root + path;
}

const char* orNull(const char* text) { return text != nullptr ? text : "(null)"; }

// The plugin's operations answer an OMX error for anything that escapes them.
template <typename F>
OMX_ERRORTYPE firewall(const char* what, F&& f)
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        ALOG(LOG_ERROR, kTag, "%s: out of memory", what);
        return OMX_ErrorInsufficientResources;
    } catch (const std::exception& e) {
        ALOG(LOG_ERROR, kTag, "%s: %s", what, e.what());
        return OMX_ErrorUndefined;
    } catch (...) {
        return OMX_ErrorUndefined;
    }
}

}  // namespace

ZvOMXPlugin::ZvOMXPlugin() = default;

ZvOMXPlugin::~ZvOMXPlugin() = default;

OMX_ERRORTYPE ZvOMXPlugin::makeComponentInstance(const char* name, const OMX_CALLBACKTYPE* callbacks, OMX_PTR appData,
                                                 OMX_COMPONENTTYPE** component)
{
    return firewall("makeComponentInstance", [&] { return makeInstance(name, callbacks, appData, component); });
}

OMX_ERRORTYPE ZvOMXPlugin::makeInstance(const char* name, const OMX_CALLBACKTYPE* callbacks, OMX_PTR appData,
                                        OMX_COMPONENTTYPE** component)
{
    ALOG(LOG_ERROR, kTag, "makeComponentInstance, name: %s", orNull(name));
    const ComponentEntry* entry = findComponent(name);
    if (entry == nullptr) {
        return OMX_ErrorInvalidComponentName;
    }
    if (component == nullptr) {
        return OMX_ErrorBadParameter;
    }
    *component = nullptr;

    // Every instance holds a reference on its library, given back when it
    // is destroyed or fails. The library is loaded on first use and, opened
    // with RTLD_NODELETE, stays loaded, so its cached factory stays valid.
    const std::string libPath = onDevice(entry->mLibPath);
    if (libPath.empty()) {
        ALOG(LOG_ERROR, kTag, "unable to dlopen %s: this copy of the plugin cannot tell where it is installed",
             entry->mLibPath);
        return OMX_ErrorComponentNotFound;
    }
    void* libHandle = dlopen(libPath.c_str(), RTLD_NOW | RTLD_NODELETE);
    if (libHandle == nullptr) {
        ALOG(LOG_ERROR, kTag, "unable to dlopen %s: %s", entry->mLibPath, orNull(dlerror()));
        return OMX_ErrorComponentNotFound;
    }
    // Gives the reference back unless the instance keeps it.
    struct LibReference {
        void* handle;
        ~LibReference()
        {
            if (handle != nullptr) {
                dlclose(handle);
            }
        }
    } reference{libHandle};

    auto cached = mLibraries.find(entry->mLibPath);
    if (cached == mLibraries.end()) {
        dlerror();
        auto factory = reinterpret_cast<CreateOMXComponentFunc>(dlsym(libHandle, kFactorySymbol));
        if (factory == nullptr) {
            ALOG(LOG_ERROR, kTag, "unable to load sym %s: %s", entry->mLibPath, orNull(dlerror()));
            return OMX_ErrorComponentNotFound;
        }
        cached = mLibraries.emplace(entry->mLibPath, ComponentLibInfo{libHandle, factory}).first;
    }

    ZvOMXComponent* made = cached->second.mCreateOMXComponent(name, callbacks, appData, component);
    if (made == nullptr) {
        *component = nullptr;
        return OMX_ErrorInsufficientResources;
    }
    // Held for this call: a component that fails its check goes with it.
    sp<ZvOMXComponent> instance = made;
    const status_t check = instance->initCheck();
    if (check != OK) {
        *component = nullptr;
        return static_cast<OMX_ERRORTYPE>(check);
    }
    OMX_COMPONENTTYPE* handle = instance->getComponentHandle();
    mInstances.insert(handle);
    instance->incStrong(this);
    instance->setLibHandle(libHandle);
    reference.handle = nullptr;
    *component = handle;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE ZvOMXPlugin::destroyComponentInstance(OMX_COMPONENTTYPE* component)
{
    return firewall("destroyComponentInstance", [&] { return destroyInstance(component); });
}

OMX_ERRORTYPE ZvOMXPlugin::destroyInstance(OMX_COMPONENTTYPE* component)
{
    ALOG(LOG_VERBOSE, kTag, "destroyComponentInstance.");
    // Only instances this plugin made are destroyed here.
    if (component == nullptr || mInstances.erase(component) == 0) {
        ALOG(LOG_ERROR, kTag, "destroyComponentInstance: %p is no instance of this plugin", component);
        return OMX_ErrorInvalidComponent;
    }
    auto* me = static_cast<ZvOMXComponent*>(component->pComponentPrivate);
    me->prepareForDestruction();
    void* libHandle = me->libHandle();
    const int32_t strongCount = me->getStrongCount();
    if (strongCount != 1) {
        // Someone else still holds the component: it outlives this call, but
        // the plugin's reference goes all the same.
        ALOG(LOG_FATAL, kTag,
             "omx/media/libstagefrighthw/libstagefrighthw/ZvOMXPlugin:144 CHECK_EQ( "
             "me->getStrongCount(),1) failed: %d vs. 1",
             strongCount);
    }
    me->decStrong(this);
    if (libHandle != nullptr) {
        dlclose(libHandle);
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE ZvOMXPlugin::enumerateComponents(OMX_STRING name, size_t size, OMX_U32 index)
{
    return firewall("enumerateComponents", [&] {
        if (index >= kNumComponents) {
            return OMX_ErrorNoMore;
        }
        if (name == nullptr || size == 0) {
            return OMX_ErrorBadParameter;
        }
        std::snprintf(name, size, "%s", kComponents[index].mName);
        ALOG(LOG_VERBOSE, kTag, "enumerateComponents, name %s.", name);
        return OMX_ErrorNone;
    });
}

OMX_ERRORTYPE ZvOMXPlugin::getRolesOfComponent(const char* name, Vector<String8>* roles)
{
    return firewall("getRolesOfComponent", [&] {
        ALOG(LOG_DEBUG, kTag, "getRolesOfComponent, name: %s.", orNull(name));
        const ComponentEntry* entry = findComponent(name);
        if (entry == nullptr) {
            return OMX_ErrorInvalidComponentName;
        }
        if (roles == nullptr) {
            return OMX_ErrorBadParameter;
        }
        roles->clear();
        roles->push(String8(entry->mRole));
        return OMX_ErrorNone;
    });
}

OMXPluginBase* createOMXPlugin()
{
    ALOG(LOG_DEBUG, kTag, "createOMXPlugin.");
    OMXPluginBase* plugin = new (std::nothrow) ZvOMXPlugin;
    if (plugin != nullptr) {
        ALOG(LOG_ERROR, kTag, "ZvOMXPlugin object was created!!!");
    }
    return plugin;
}

}  // namespace android
