// The vendor plugin as the media framework uses it, through the harness:
// its table, the component library it opens once, the instances it makes
// and destroys, and every way making one can fail.
#include <gralloc_buffer_handle.h>
#include <omx_harness.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>
#include <zv_android_log.h>
#include <zv_test_case.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using zvomx::Component;
using zvomx::PluginLibrary;

// Must equal the plugin's log tag; hasLine keeps only lines with this tag.
constexpr const char* kTag = "ZvOMXPlugin";
// The path as the plugin's table names it; the plugin's dlopen and dlsym errors log this table
// path, not the resolved one.
constexpr const char* kLibPath = "/vendor/lib/libZv_OMX_VideoDec_HW.so";
const std::vector<std::string> kNames = {"OMX.zv.h264.decoder", "OMX.zv.hevc.decoder", "OMX.zv.vp9.decoder"};

// The probe library's counters (it stays loaded once a plugin opened it).
int probeCounter(const char* name)
{
    // RTLD_NOLOAD never loads the library; it only returns a handle when the library is already
    // mapped, so -1 means not loaded. The dlclose below drops the reference this dlopen added. -2
    // means the counter symbol is absent.
    void* lib = dlopen(ZV_PROBE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) {
        return -1;
    }
    auto counter = reinterpret_cast<int (*)()>(dlsym(lib, name));
    const int value = counter != nullptr ? counter() : -2;
    dlclose(lib);
    return value;
}
// Not loaded yet: no component alive.
int probeLive() { return std::max(0, probeCounter("zvOmxProbeLive")); }

// Sets the probe factory's mode for one scope.
struct ProbeMode {
    // Overwrites any earlier value; the destructor unsets it, so the mode holds only while this
    // object is in scope.
    explicit ProbeMode(const char* mode) { setenv("ZV_OMX_PROBE", mode, 1); }
    ~ProbeMode() { unsetenv("ZV_OMX_PROBE"); }
};

// True when a captured line has the plugin's tag, exactly this priority, and text starting with
// prefix. rfind(prefix, 0) == 0 is a starts-with test.
bool hasLine(const zvtest::AndroidLogCapture& log, int priority, const std::string& prefix)
{
    for (const auto& line : log.lines()) {
        if (line.tag == kTag && line.priority == priority && line.text.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(OmxPlugin, FactoryLogsAndTheTableEnumeratesThreeDecoders)
{
    zvtest::AndroidLogCapture log;
    PluginLibrary library(ZV_PLUGIN_PRODUCT);
    ASSERT_NE(library.plugin(), nullptr) << library.error();
    EXPECT_TRUE(hasLine(log, ANDROID_LOG_DEBUG, "createOMXPlugin."));
    EXPECT_TRUE(hasLine(log, ANDROID_LOG_ERROR, "ZvOMXPlugin object was created!!!"));

    EXPECT_EQ(library.componentNames(), kNames);
    // Pre-filled so the test can show that index 3, one past the table, answers OMX_ErrorNoMore
    // before anything is written.
    char name[128] = "untouched";
    EXPECT_EQ(library.plugin()->enumerateComponents(name, sizeof(name), 3), OMX_ErrorNoMore);
    EXPECT_STREQ(name, "untouched");
    // A short buffer gets what fits, terminated.
    char shortName[5];
    // snprintf truncates: 5 bytes hold "OMX." and the terminator.
    EXPECT_EQ(library.plugin()->enumerateComponents(shortName, sizeof(shortName), 2), OMX_ErrorNone);
    EXPECT_STREQ(shortName, "OMX.");
    // Index 0 is in range, so the size check is reached and a zero size is refused.
    EXPECT_EQ(library.plugin()->enumerateComponents(name, 0, 0), OMX_ErrorBadParameter);
    // The plugin logs the buffer after writing it, so the short-buffer call logs only "OMX."; this
    // full line comes from the enumeration behind componentNames.
    EXPECT_TRUE(hasLine(log, ANDROID_LOG_VERBOSE, "enumerateComponents, name OMX.zv.vp9.decoder."));
}

// One row: the name asked for, the expected answer, and the role list expected afterwards.
struct RoleCase : zvtest::NamedCase<RoleCase> {
    const char* component;
    OMX_ERRORTYPE result;
    std::vector<std::string> roles;
};

class OmxPluginRoles : public ::testing::TestWithParam<RoleCase> {};

TEST_P(OmxPluginRoles, AnswersTheRowsRoleOnly)
{
    const RoleCase& c = GetParam();
    PluginLibrary library(ZV_PLUGIN_PRODUCT);
    ASSERT_NE(library.plugin(), nullptr) << library.error();
    zvtest::AndroidLogCapture log;
    android::Vector<android::String8> roles;
    // A stale entry shows both sides: success clears the list before pushing the one role, while
    // an unknown name fails before the list is touched.
    roles.push(android::String8("stale"));
    EXPECT_EQ(library.plugin()->getRolesOfComponent(c.component, &roles), c.result);
    std::vector<std::string> got;
    for (size_t i = 0; i < roles.size(); ++i) {
        got.emplace_back(roles[i].c_str());
    }
    EXPECT_EQ(got, c.roles);
    // The name is logged before the lookup, so even refused names produce this line.
    EXPECT_TRUE(hasLine(log, ANDROID_LOG_DEBUG, std::string("getRolesOfComponent, name: ") + c.component + "."));
}

// The last two rows show that names match exactly and case-sensitively; a lower-case or prefix
// name is unknown.
INSTANTIATE_TEST_SUITE_P(
    Names, OmxPluginRoles,
    ::testing::Values(RoleCase{{"h264"}, "OMX.zv.h264.decoder", OMX_ErrorNone, {"video_decoder.avc"}},
                      RoleCase{{"hevc"}, "OMX.zv.hevc.decoder", OMX_ErrorNone, {"video_decoder.hevc"}},
                      RoleCase{{"vp9"}, "OMX.zv.vp9.decoder", OMX_ErrorNone, {"video_decoder.vp9"}},
                      RoleCase{{"lower_case"}, "omx.zv.h264.decoder", OMX_ErrorInvalidComponentName, {"stale"}},
                      RoleCase{{"prefix"}, "OMX.zv.h264", OMX_ErrorInvalidComponentName, {"stale"}}),
    zvtest::CaseName());

TEST(OmxPlugin, InstancesShareOneLoadOfTheLibraryAndGoWithDestroy)
{
    PluginLibrary library(ZV_PLUGIN_PROBE);
    ASSERT_NE(library.plugin(), nullptr) << library.error();
    zvtest::AndroidLogCapture log;
    Component h264(library.plugin());
    Component vp9(library.plugin());
    ASSERT_EQ(h264.create("OMX.zv.h264.decoder"), OMX_ErrorNone);
    // Counted after the first instance exists, so the second adds one and destroying both leaves
    // live - 1.
    const int live = probeLive();
    ASSERT_EQ(vp9.create("OMX.zv.vp9.decoder"), OMX_ErrorNone);
    EXPECT_TRUE(hasLine(log, ANDROID_LOG_ERROR, "makeComponentInstance, name: OMX.zv.vp9.decoder"));
    // One load serves both instances: the table's entries share a library path, the plugin caches
    // it, and it stays loaded under RTLD_NODELETE.
    EXPECT_EQ(probeCounter("zvOmxProbeLoads"), 1);
    EXPECT_EQ(probeLive(), live + 1);
    EXPECT_NE(h264.handle(), vp9.handle());
    EXPECT_STREQ(vp9.object()->name(), "OMX.zv.vp9.decoder");
    // Each instance keeps the handle from its own dlopen; on an already-loaded library dlopen
    // returns the same handle.
    EXPECT_EQ(h264.object()->libHandle(), vp9.object()->libHandle());
    // The plugin's reference is the only one.
    EXPECT_EQ(h264.object()->getStrongCount(), 1);

    EXPECT_EQ(h264.destroy(), OMX_ErrorNone);
    EXPECT_EQ(vp9.destroy(), OMX_ErrorNone);
    EXPECT_EQ(probeLive(), live - 1);
    EXPECT_TRUE(hasLine(log, ANDROID_LOG_VERBOSE, "destroyComponentInstance."));
    // The plugin held the only reference, so destroy's strong-count check logs no fatal line.
    EXPECT_FALSE(hasLine(log, ANDROID_LOG_FATAL, "omx/"));
    // Loaded with RTLD_NODELETE: still there, and a later instance works.
    EXPECT_EQ(probeCounter("zvOmxProbeLoads"), 1);
    // The cached factory still works after every instance is gone, and nothing is loaded again.
    Component again(library.plugin());
    EXPECT_EQ(again.create("OMX.zv.hevc.decoder"), OMX_ErrorNone);
    EXPECT_EQ(probeCounter("zvOmxProbeLoads"), 1);
}

TEST(OmxPlugin, DestroyWithAnotherReferenceLogsTheCheckAndReleasesAllTheSame)
{
    PluginLibrary library(ZV_PLUGIN_PROBE);
    ASSERT_NE(library.plugin(), nullptr) << library.error();
    Component component(library.plugin());
    ASSERT_EQ(component.create("OMX.zv.h264.decoder"), OMX_ErrorNone);
    const int live = probeLive();
    // A second strong reference, so destroyInstance finds a count of 2.
    android::sp<android::ZvOMXComponent> held = component.object();
    zvtest::AndroidLogCapture log;
    EXPECT_EQ(component.destroy(), OMX_ErrorNone);
    // The fatal line reports the count but does not stop the release: the plugin drops its
    // reference and returns OMX_ErrorNone.
    EXPECT_TRUE(log.contains(kTag,
                             "omx/media/libstagefrighthw/libstagefrighthw/ZvOMXPlugin:144 "
                             "CHECK_EQ( me->getStrongCount(),1) failed: 2 vs. 1"));
    EXPECT_EQ(held->getStrongCount(), 1);
    // held keeps the component alive until it is cleared below.
    EXPECT_EQ(probeLive(), live);
    held.clear();
    EXPECT_EQ(probeLive(), live - 1);
}

TEST(OmxPlugin, DestroyRefusesHandlesItDidNotMake)
{
    PluginLibrary library(ZV_PLUGIN_PROBE);
    ASSERT_NE(library.plugin(), nullptr) << library.error();
    Component component(library.plugin());
    ASSERT_EQ(component.create("OMX.zv.h264.decoder"), OMX_ErrorNone);
    OMX_COMPONENTTYPE* handle = component.handle();
    // A zeroed handle never entered the plugin's instance set, so destroy refuses it, as it
    // refuses null.
    OMX_COMPONENTTYPE foreign{};
    EXPECT_EQ(library.plugin()->destroyComponentInstance(&foreign), OMX_ErrorInvalidComponent);
    EXPECT_EQ(library.plugin()->destroyComponentInstance(nullptr), OMX_ErrorInvalidComponent);
    EXPECT_EQ(component.destroy(), OMX_ErrorNone);
    // The first destroy erased the handle from the set, so a second destroy is refused.
    EXPECT_EQ(library.plugin()->destroyComponentInstance(handle), OMX_ErrorInvalidComponent);
}

// Each way making an instance fails: its answer, its log line, no handle.
struct MakeFailure : zvtest::NamedCase<MakeFailure> {
    const char* plugin;
    const char* probeMode;
    const char* component;
    OMX_ERRORTYPE result;
    std::string logPrefix;  // error line of the tag, empty: none beyond the request's
};

class OmxPluginRefuses : public ::testing::TestWithParam<MakeFailure> {};

TEST_P(OmxPluginRefuses, AnswersAndLeavesNothingBehind)
{
    const MakeFailure& c = GetParam();
    // Set before the plugin loads and held across both attempts, so the probe factory sees the
    // mode on each call.
    ProbeMode mode(c.probeMode);
    PluginLibrary library(c.plugin);
    ASSERT_NE(library.plugin(), nullptr) << library.error();
    const int live = probeLive();
    // Twice: a failure caches nothing that changes the next answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        zvtest::AndroidLogCapture log;
        OMX_CALLBACKTYPE callbacks{};
        // A non-null sentinel shows whether the plugin wrote the handle. For unknown names it
        // returns before clearing *component, so the sentinel stays; every later failure leaves
        // null.
        OMX_COMPONENTTYPE* handle = reinterpret_cast<OMX_COMPONENTTYPE*>(&callbacks);
        EXPECT_EQ(library.plugin()->makeComponentInstance(c.component, &callbacks, nullptr, &handle), c.result);
        EXPECT_EQ(handle, c.result == OMX_ErrorInvalidComponentName ? reinterpret_cast<OMX_COMPONENTTYPE*>(&callbacks)
                                                                    : nullptr);
        // The request line comes first, at error priority, before any check.
        EXPECT_TRUE(hasLine(log, ANDROID_LOG_ERROR, std::string("makeComponentInstance, name: ") + c.component));
        if (!c.logPrefix.empty()) {
            EXPECT_TRUE(hasLine(log, ANDROID_LOG_ERROR, c.logPrefix)) << c.logPrefix;
        }
        EXPECT_EQ(probeLive(), live);
    }
}

// no_library uses a plugin whose component library cannot be opened, and no_factory one whose
// library lacks the mangled factory symbol. "null" makes the factory return nothing
// (OMX_ErrorInsufficientResources), and "initfail" makes initCheck fail, its status cast as it is
// into the OMX answer.
INSTANTIATE_TEST_SUITE_P(
    Makes, OmxPluginRefuses,
    ::testing::Values(
        MakeFailure{{"lower_case_name"}, ZV_PLUGIN_PROBE, "", "omx.zv.h264.decoder", OMX_ErrorInvalidComponentName, ""},
        MakeFailure{{"unknown_name"}, ZV_PLUGIN_PROBE, "", "OMX.zv.av1.decoder", OMX_ErrorInvalidComponentName, ""},
        MakeFailure{{"no_library"},
                    ZV_PLUGIN_NOLIB,
                    "",
                    "OMX.zv.h264.decoder",
                    OMX_ErrorComponentNotFound,
                    std::string("unable to dlopen ") + kLibPath + ": "},
        MakeFailure{{"no_factory"},
                    ZV_PLUGIN_NOSYM,
                    "",
                    "OMX.zv.hevc.decoder",
                    OMX_ErrorComponentNotFound,
                    std::string("unable to load sym ") + kLibPath + ": "},
        MakeFailure{{"factory_makes_nothing"},
                    ZV_PLUGIN_PROBE,
                    "null",
                    "OMX.zv.vp9.decoder",
                    OMX_ErrorInsufficientResources,
                    ""},
        MakeFailure{{"init_check_fails"},
                    ZV_PLUGIN_PROBE,
                    "initfail",
                    "OMX.zv.h264.decoder",
                    static_cast<OMX_ERRORTYPE>(android::NO_INIT),
                    ""}),
    zvtest::CaseName());

// After a refused instance the cached library still serves the next one.
TEST(OmxPlugin, AFailedInstanceLeavesTheLibraryUsable)
{
    PluginLibrary library(ZV_PLUGIN_PROBE);
    ASSERT_NE(library.plugin(), nullptr) << library.error();
    {
        // The scope ends before the next create, so the mode is unset again and the failed
        // instance is gone.
        ProbeMode mode("initfail");
        Component failing(library.plugin());
        ASSERT_EQ(failing.create("OMX.zv.h264.decoder"), static_cast<OMX_ERRORTYPE>(android::NO_INIT));
    }
    // The library's cache entry was made before the factory ran, so it outlives the refused
    // instance and serves this one.
    Component component(library.plugin());
    ASSERT_EQ(component.create("OMX.zv.h264.decoder"), OMX_ErrorNone);
    EXPECT_EQ(component.start(), OMX_ErrorNone);
    EXPECT_EQ(component.stop(), OMX_ErrorNone);
}

}  // namespace
