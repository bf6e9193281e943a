// glGetString: standard and benchmark answers, the once-per-context device
// query, and unknown names.
#include "gles1_strings.h"

#include <gpu_services/fake_gpu_services.h>
#include <gpu_services/kit_context.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <zv_test_case.h>

namespace zvgfx {
namespace {

// Maps null to "(null)" so that a missing answer compares as text.
std::string str(const KITGLubyte* s) { return s != nullptr ? reinterpret_cast<const char*>(s) : "(null)"; }

struct ProcessCase : zvtest::NamedCase<ProcessCase> {
    const char* process;  // null: no name
    const char* deviceInfo;
    const char* vendor;
    const char* renderer;
};

class Strings : public testing::TestWithParam<ProcessCase> {};

TEST_P(Strings, VendorAndRendererByProcess)
{
    const ProcessCase& c = GetParam();
    gpusvc::FakeGpuServices fake;
    // nullopt makes the fake report no process name, which is_benchmark treats as no benchmark.
    fake.set_process_name(c.process != nullptr ? std::optional<std::string>(c.process) : std::nullopt);
    fake.set_device_info(c.deviceInfo);
    Gles1Context ctx;
    EXPECT_EQ(str(GetString(fake, &ctx, kGlVendor)), c.vendor);
    EXPECT_EQ(str(GetString(fake, &ctx, kGlRenderer)), c.renderer);
    EXPECT_EQ(str(GetString(fake, &ctx, kGlVersion)), "OpenGL ES-CM 1.1");
    // One device query for benchmark names, none for the others.
    EXPECT_LE(fake.calls("device_info").size(), 1u) << "one query per context";
    EXPECT_EQ(ctx.error, 0u);
}

// One case has the matching substring in the middle of the name, showing it may appear anywhere.
// Another lacks the "com." part, so it gets no override. Device text without "QF" gives the other
// vendor.
INSTANTIATE_TEST_SUITE_P(
    Processes, Strings,
    testing::Values(
        ProcessCase{
            {"ordinary_app"}, "com.example.game", "KX9 QF card", "Corvid Graphics", "Corvid C-Series CXT-32-1024"},
        ProcessCase{{"no_process_name"}, nullptr, "KX9 QF card", "Corvid Graphics", "Corvid C-Series CXT-32-1024"},
        ProcessCase{{"antutu_qf"}, "com.antutu.ABenchMark", "KX9 QF card", "QuinFern", "KX9 QF card"},
        ProcessCase{{"antutu_inside_name"}, "x.com.antutu:render", "KX9 card", "zv", "KX9 card"},
        ProcessCase{{"ludashi"}, "com.ludashi.benchmark", "zv KX9 graphics", "zv", "zv KX9 graphics"},
        ProcessCase{
            {"antutu_without_com"}, "antutu.bench", "KX9 QF card", "Corvid Graphics", "Corvid C-Series CXT-32-1024"}),
    zvtest::CaseName());

TEST(StringsContext, FailedQueryKeepsTheStandardStringsForTheContext)
{
    gpusvc::FakeGpuServices fake;
    fake.set_process_name(std::string("com.antutu.ABenchMark"));
    // The device query fails with -5, so override_applies returns false after marking the context
    // as decided.
    fake.fail("device_info", -5);
    Gles1Context ctx;
    EXPECT_EQ(str(GetString(fake, &ctx, kGlRenderer)), "Corvid C-Series CXT-32-1024");
    EXPECT_EQ(str(GetString(fake, &ctx, kGlVendor)), "Corvid Graphics");
    EXPECT_EQ(str(GetString(fake, &ctx, kGlRenderer)), "Corvid C-Series CXT-32-1024");
    EXPECT_EQ(fake.calls("device_info").size(), 1u) << "not repeated";
    Gles1Context fresh;  // another context asks again
    // A fresh context has decided unset, so it makes its own query; here that query returns the
    // fake's own device text.
    EXPECT_EQ(str(GetString(fake, &fresh, kGlRenderer)), "zv KX9 graphics");
}

TEST(StringsContext, DeviceTextIsCutToItsBuffer)
{
    gpusvc::FakeGpuServices fake;
    fake.set_process_name(std::string("com.ludashi.x"));
    // 201 characters whose only "QF" sits at the very end, past what the 92-byte buffer keeps.
    fake.set_device_info(std::string(200, 'Q') + "F");
    Gles1Context ctx;
    // 91 characters plus the terminator fill the 92 bytes.
    EXPECT_EQ(str(GetString(fake, &ctx, kGlRenderer)), std::string(91, 'Q'));
    ASSERT_EQ(fake.calls("device_info").size(), 1u);
    EXPECT_EQ(fake.calls("device_info")[0].size, 92) << "the query is told the buffer's size";
    // The cut text has no "QF", so the vendor falls to the other choice.
    EXPECT_EQ(str(GetString(fake, &ctx, kGlVendor)), "zv");
}

TEST(StringsContext, ExtensionsPrivateQueryAndNoContext)
{
    gpusvc::FakeGpuServices fake;
    Gles1Context ctx;
    ctx.extensions = "GL_OES_a GL_OES_b";
    EXPECT_EQ(str(GetString(fake, &ctx, kGlExtensions)), "GL_OES_a GL_OES_b");
    // The private query needs no context. A standard name with no context gives null and sets no
    // error, since there is no context to hold one.
    EXPECT_NE(GetString(fake, nullptr, kKitPrivateQuery), nullptr) << "answered without a context";
    EXPECT_EQ(GetString(fake, nullptr, kGlVendor), nullptr);
}

TEST(StringsContext, UnknownNameSetsInvalidEnumOnce)
{
    gpusvc::FakeGpuServices fake;
    Gles1Context ctx;
    // 0x1F04 is one past the four known names, so it reaches the default case.
    EXPECT_EQ(GetString(fake, &ctx, 0x1F04), nullptr);
    EXPECT_EQ(ctx.error, kGlInvalidEnum);
    EXPECT_EQ(fake.log(), std::vector<std::string>{"glGetString: Unknown name"});
    ctx.error = 0x501;  // another error pending
    EXPECT_EQ(GetString(fake, &ctx, 0x7777), nullptr);
    EXPECT_EQ(ctx.error, 0x501u) << "the first pending error stays";
}

TEST(StringsContext, ExportUsesTheCurrentContext)
{
    // Before any make_current, CurrentContext finds no kit context, so glGetString answers null.
    EXPECT_EQ(glGetString(kGlVersion), nullptr) << "no current context";
    gpusvc::KitContext* kit = gpusvc::create_context(gpusvc::kApiGles1, "GL_OES_x");
    ASSERT_NE(kit, nullptr);
    ASSERT_TRUE(gpusvc::make_current(kit));
    EXPECT_EQ(str(glGetString(kGlVersion)), "OpenGL ES-CM 1.1");
    // The extensions text is the one given to create_context.
    EXPECT_EQ(str(glGetString(kGlExtensions)), "GL_OES_x");
    ASSERT_TRUE(gpusvc::make_current(nullptr));
    EXPECT_EQ(glGetString(kGlVersion), nullptr) << "released";
    gpusvc::destroy_context(kit);
}

// The state of a context is made at its first use, kept while the context
// lives and follows it from thread to thread; each context has its own.
TEST(StringsContext, StateBelongsToTheKitContext)
{
    gpusvc::KitContext* a = gpusvc::create_context(gpusvc::kApiGles1, "GL_A");
    gpusvc::KitContext* b = gpusvc::create_context(gpusvc::kApiGles1, "GL_B");
    ASSERT_TRUE(a != nullptr && b != nullptr);
    ASSERT_TRUE(gpusvc::make_current(a));
    Gles1Context* first = CurrentContext();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->connection, gpusvc::context_connection(a));
    // A second call in the same context returns the existing state instead of making another.
    EXPECT_EQ(CurrentContext(), first);
    ASSERT_TRUE(gpusvc::make_current(b));
    Gles1Context* second = CurrentContext();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->extensions, "GL_B");
    ASSERT_TRUE(gpusvc::make_current(nullptr));

    // Another thread takes context a: the same state; b stays free.
    Gles1Context* seen = nullptr;
    bool refused = false;
    std::thread t([&] {
        // The thread takes a after the main thread has released it, and finds the state that was
        // made first.
        gpusvc::make_current(a);
        seen = CurrentContext();
        gpusvc::make_current(nullptr);
    });
    t.join();
    EXPECT_EQ(seen, first);
    ASSERT_TRUE(gpusvc::make_current(a));
    // While a is current on the main thread, a make_current of a from another thread is refused.
    std::thread u([&] { refused = !gpusvc::make_current(a); });
    u.join();
    EXPECT_TRUE(refused) << "a context is current on one thread at a time";
    gpusvc::destroy_context(a);  // current here: released and destroyed
    EXPECT_EQ(CurrentContext(), nullptr);
    gpusvc::destroy_context(b);
}

// A context destroyed while another thread has it current stays usable there
// and goes (with its state) when that thread lets it go, or ends.
TEST(StringsContext, ContextDestroyedElsewhereGoesAtItsRelease)
{
    // Static so that the captureless deleter lambda can reach it; reset so that a repeated run
    // starts from zero.
    static std::atomic<int> freed{0};
    freed = 0;
    for (const bool threadEnds : {false, true}) {
        const int before = freed;
        gpusvc::KitContext* ctx = gpusvc::create_context(gpusvc::kApiGles1, nullptr);
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(gpusvc::set_context_state(ctx, &freed, [](void*) { ++freed; }));
        // A second set on the same context is refused, whatever the deleter.
        EXPECT_FALSE(gpusvc::set_context_state(ctx, &freed, nullptr)) << "the state is set once";
        std::promise<void> current, destroyed;
        std::future<void> destroyedSeen = destroyed.get_future();
        bool usable = false;
        int freedBeforeRelease = -1;
        std::thread t([&] {
            gpusvc::make_current(ctx);
            current.set_value();
            // Waits, for up to 10 s, until the main thread has destroyed ctx while it is still
            // current on this thread.
            if (destroyedSeen.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return;
            usable = gpusvc::current_context(gpusvc::kApiGles1) == ctx;
            // Recorded before the release, when the deleter must not have run yet.
            freedBeforeRelease = freed;
            // In the second pass the thread ends with ctx still current, so the release happens
            // when the thread exits.
            if (!threadEnds) gpusvc::make_current(nullptr);
        });
        ASSERT_EQ(current.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        gpusvc::destroy_context(ctx);
        destroyed.set_value();
        t.join();
        const char* how = threadEnds ? "the thread ends" : "the thread releases it";
        EXPECT_TRUE(usable) << how;
        EXPECT_EQ(freedBeforeRelease, before) << how;
        // After the join, the release or the thread's end has run the deleter exactly once.
        EXPECT_EQ(freed, before + 1) << how;
    }
    // One deleter call per pass.
    EXPECT_EQ(freed, 2);
}

}  // namespace
}  // namespace zvgfx
