// The decoder over a runtime that cannot serve it: this program is built
// once per vendor root (OMX_RT_VARIANT names it), each holding a test-built
// runtime that lacks one entry point, one whose initialisation fails, or
// none at all. The first input then fails the initialisation with the
// variant's line, one error event, and nothing left open.
#include <cutils/properties.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "omx_component_fixture.h"
#include "zmpp_standin.h"

namespace {

struct Variant {
    const char* name;
    const char* linePrefix;  // of the line that reports it
    bool toStderr;           // written to standard error instead of the log
    uint32_t initResult;     // forced result of zvccrt_init (0: none)
};

const Variant kVariants[] = {
    {"none", "Failed to dlopen " ZV_OMX_VENDOR_LIB_DIR "/libzvccrt.so", false, 0},
    {"no_init", "Failed to dlsym zvccrt_init, err: ", false, 0},
    {"no_malloc", "Failed to dlsym zvccrt_malloc_video, err: ", false, 0},
    {"no_free", "Failed to dlsym zvccrt_free_video, err: ", false, 0},
    {"no_reserver", "Failed to dlsym zvccrt_get_video_reserver_ddr, err: ", false, 0},
    {"no_pid", "Failed to dlsym zvccrt_get_current_pid, err: ", true, 0},
    {"no_status", "Failed to dlsym zvccrt_get_process_status, err: ", true, 0},
    {"init_fails", "Zvccrt init failed: err 500020", false, 500020},
};

const Variant& variant()
{
    for (const Variant& v : kVariants)
        if (std::strcmp(v.name, OMX_RT_VARIANT) == 0) return v;
    ADD_FAILURE() << "unknown variant " << OMX_RT_VARIANT;
    return kVariants[0];
}

#define VARIANT_TEST(suite, name) TEST_F(suite, name)

class OMX_RT_SUITE : public omxtest::ComponentFixture {
protected:
    void SetUp() override
    {
        zmppDecStandinReset();
        property_set("ro.kernel.zv.gpu.id", "0");
    }
};

VARIANT_TEST(OMX_RT_SUITE, InitialisationFailsOnceWithItsLine)
{
    const Variant& v = variant();
    void* forced = nullptr;
    if (v.initResult != 0) {
        forced = dlopen(ZV_OMX_VENDOR_LIB_DIR "/libzvccrt.so", RTLD_NOW);
        ASSERT_NE(nullptr, forced) << dlerror();
        auto set = reinterpret_cast<void (*)(const char*, uint32_t)>(dlsym(forced, "video_rt_set_result"));
        ASSERT_NE(nullptr, set);
        set("zvccrt_init", v.initResult);
    }
    ASSERT_TRUE(create("OMX.zv.hevc.decoder"));
    client.start();
    if (v.toStderr) testing::internal::CaptureStderr();
    ASSERT_TRUE(client.feed({1, 2, 3}, 0));
    const bool event = client.waitEvent(OMX_EventError, static_cast<OMX_U32>(OMX_ErrorUnsupportedSetting), 0);
    const std::string err = v.toStderr ? testing::internal::GetCapturedStderr() : "";
    ASSERT_TRUE(event);

    bool reported = false;
    if (v.toStderr) {
        reported = err.rfind(v.linePrefix, 0) == 0 && err.size() > 2 && err.compare(err.size() - 2, 2, ".\n") == 0;
        EXPECT_TRUE(reported) << err;
    } else {
        for (const auto& l : log.lines())
            reported |=
                l.tag == "ZvVideoDecoder" && l.priority == ANDROID_LOG_ERROR && l.text.rfind(v.linePrefix, 0) == 0;
        EXPECT_TRUE(reported) << v.linePrefix;
    }
    EXPECT_TRUE(decoderLogged("Failed to initialize decoder"));

    ASSERT_TRUE(client.feed({4, 5}, 1));
    for (int i = 0; i < 100 && !decoderLogged("Signalled error!"); ++i) usleep(10000);
    EXPECT_TRUE(decoderLogged("Signalled error!"));
    EXPECT_EQ(1u, client.count(OMX_EventError));
    EXPECT_EQ(0u, zmppDecStandinCallCount());
    if (forced != nullptr) {
        dlclose(forced);
    } else {
        EXPECT_EQ(nullptr, dlopen(ZV_OMX_VENDOR_LIB_DIR "/libzvccrt.so", RTLD_LAZY | RTLD_NOLOAD));
    }
}

}  // namespace
