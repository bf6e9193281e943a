// The decoder component made as the plugin makes it: its library opened
// from the vendor root and its factory found by its C++ name; the decoder
// library stand-in reset, the decoder's properties cleared; helpers over
// the stand-in's record of calls.
#pragma once

#include <cutils/properties.h>
#include <dlfcn.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "omx_component_fixture.h"
#include "zmpp_standin.h"

namespace omxtest {

using Factory = android::ZvOMXComponent* (*)(const char*, const OMX_CALLBACKTYPE*, OMX_PTR, OMX_COMPONENTTYPE**);

inline const char* kFactorySymbol = "_Z18createOMXComponentPKcPK16OMX_CALLBACKTYPEPvPP17OMX_COMPONENTTYPE";

// Every call of one decoder-library function, oldest first.
inline std::vector<zmppStandinCall> callsOf(const std::string& function)
{
    std::vector<zmppStandinCall> out;
    const uint32_t n = zmppDecStandinCallCount();
    for (uint32_t i = 0; i < n; ++i) {
        zmppStandinCall c;
        if (zmppDecStandinGetCall(i, &c) == 0 && function == c.function) out.push_back(c);
    }
    return out;
}

inline void script(const char* function, std::vector<int32_t> results)
{
    zmppDecStandinScript(function, results.data(), static_cast<uint32_t>(results.size()));
}

template <typename T>
T recordOf(const zmppStandinCall& c, uint32_t which = 0)
{
    T t;
    std::memset(&t, 0, sizeof t);
    std::memcpy(&t, c.records[which], std::min<size_t>(sizeof t, c.recordSize[which]));
    return t;
}

inline std::string property(const char* key)
{
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, "");
    return value;
}

// Bytes of an input buffer: `n` bytes starting at `seed`.
inline std::vector<uint8_t> payload(size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
    return bytes;
}

class DecoderFixture : public ComponentFixture {
protected:
    void SetUp() override { resetLibrary(); }

    // The decoder library stand-in and the decoder's properties as a fresh
    // process has them.
    static void resetLibrary()
    {
        zmppDecStandinReset();
        // The stream's crop is 8 rows less than its coded size: 1920 x 1080
        // keeps the output port as it starts.
        zmppDecStandinSet("height", 1088);
        resetProperties();
    }

    static void resetProperties()
    {
        for (const char* key :
             {"zv.video.sdk.log", "zv.video.dump.out", "zv.video.dump.stream", "zv.video.dec.codec.type"})
            property_set(key, "0");
        property_set("ro.kernel.zv.gpu.id", "0");
    }

    // Releases the current component; the next one starts clean.
    void restart()
    {
        release();
        client.reset();
        log.clear();
        resetLibrary();
    }

    // Makes the component through the library's exported factory.
    bool createFromLibrary(const char* name)
    {
        if (library_ == nullptr)
            library_ = dlopen(ZV_OMX_VENDOR_LIB_DIR "/libZv_OMX_VideoDec_HW.so", RTLD_NOW | RTLD_NODELETE);
        if (library_ == nullptr) {
            ADD_FAILURE() << dlerror();
            return false;
        }
        auto factory = reinterpret_cast<Factory>(dlsym(library_, kFactorySymbol));
        if (factory == nullptr) {
            ADD_FAILURE() << dlerror();
            return false;
        }
        OMX_COMPONENTTYPE* handle = nullptr;
        component_ = factory(name, Client::callbacks(), &client, &handle);
        client.setHandle(handle);
        return component_ != nullptr && handle != nullptr;
    }

    void TearDown() override
    {
        ComponentFixture::TearDown();
        if (library_ != nullptr) dlclose(library_);
    }

    void* library_ = nullptr;
};

// Descriptors of the process open on the card video node `path`.
inline size_t openVideoNodes(const char* path = "/dev/zv_video0")
{
    struct stat node {};
    if (stat(path, &node) != 0) return 0;
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            struct stat st {};
            const int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd != dirfd(d) && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == node.st_rdev)
                ++n;
        }
        closedir(d);
    }
    return n;
}

inline uint64_t rdevOf(const char* path)
{
    struct stat st {};
    EXPECT_EQ(0, stat(path, &st)) << path;
    return st.st_rdev;
}

}  // namespace omxtest
