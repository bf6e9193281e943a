// hw_get_module: loads a HAL module library from the build's HAL folder (an
// installed copy: from the installed one).
#include <hardware/hardware.h>

#include <cutils/properties.h>
#include <dlfcn.h>
#include <zv_fixed_path.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

bool plain_word(const char* s)
{
    if (s == nullptr || s[0] == '\0') return false;
    for (const char* p = s; *p != '\0'; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

std::mutex g_mutex;
std::map<std::string, const hw_module_t*> g_loaded;

const std::string& HalFolder()
{
    static const std::string folder =
        zv::FixedPath(reinterpret_cast<const void*>(&plain_word), ZV_HAL_DIR, ZV_HAL_DIR_INSTALLED);
    return folder;
}

}  // namespace

extern "C" int hw_get_module(const char* id, const hw_module_t** module)
{
    if (module == nullptr) return -EINVAL;
    *module = nullptr;
    // The id and the variant become part of a path: plain words only.
    if (!plain_word(id)) return -EINVAL;
    try {
        char variant[PROPERTY_VALUE_MAX];
        const std::string key = std::string("ro.hardware.") + id;
        if (property_get(key.c_str(), variant, nullptr) == 0)
            property_get("ro.hardware", variant, ZV_HAL_DEFAULT_VARIANT);
        if (!plain_word(variant)) return -EINVAL;
        // A copy that cannot tell where it runs from knows no HAL folder.
        if (HalFolder().empty()) return -ENOENT;
        const std::string path = HalFolder() + "/" + id + "." + variant + ".so";

        std::lock_guard<std::mutex> guard(g_mutex);
        const auto it = g_loaded.find(path);
        if (it != g_loaded.end()) {
            *module = it->second;
            return 0;
        }
        void* dso = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (dso == nullptr) return -ENOENT;
        auto* hmi = static_cast<hw_module_t*>(dlsym(dso, HAL_MODULE_INFO_SYM_AS_STR));
        if (hmi == nullptr || hmi->tag != HARDWARE_MODULE_TAG || hmi->id == nullptr || std::strcmp(hmi->id, id) != 0) {
            dlclose(dso);
            return -EINVAL;
        }
        hmi->dso = dso;
        g_loaded[path] = hmi;
        *module = hmi;
        return 0;
    } catch (...) {
        return -ENOMEM;
    }
}
