// glGetString: standard and benchmark answers, the once-per-context device
// query, and unknown names.
#include "gles1_strings.h"

#include <gpu_services/fake_gpu_services.h>

#include <string>

#include <gtest/gtest.h>
#include <zv_test_case.h>

namespace zvgfx {
namespace {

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
    fake.set_process_name(c.process != nullptr ? std::optional<std::string>(c.process) : std::nullopt);
    fake.set_device_info(c.deviceInfo);
    Gles1Context ctx;
    EXPECT_EQ(str(GetString(fake, &ctx, kGlVendor)), c.vendor);
    EXPECT_EQ(str(GetString(fake, &ctx, kGlRenderer)), c.renderer);
    EXPECT_EQ(str(GetString(fake, &ctx, kGlVersion)), "OpenGL ES-CM 1.1");
    EXPECT_LE(fake.calls("device_info").size(), 1u) << "one query per context";
    EXPECT_EQ(ctx.error, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Processes, Strings,
    testing::Values(
        ProcessCase{{"ordinary_app"}, "com.example.game", "KX9 QF card", "Corvid Graphics", "Corvid C-Series CXT-32-1024"},
        ProcessCase{{"no_process_name"}, nullptr, "KX9 QF card", "Corvid Graphics", "Corvid C-Series CXT-32-1024"},
        ProcessCase{{"antutu_qf"}, "com.antutu.ABenchMark", "KX9 QF card", "QuinFern", "KX9 QF card"},
        ProcessCase{{"antutu_inside_name"}, "x.com.antutu:render", "KX9 card", "zv", "KX9 card"},
        ProcessCase{{"ludashi"}, "com.ludashi.benchmark", "zv KX9 graphics", "zv", "zv KX9 graphics"},
        ProcessCase{{"antutu_without_com"}, "antutu.bench", "KX9 QF card", "Corvid Graphics",
                    "Corvid C-Series CXT-32-1024"}),
    zvtest::CaseName());

TEST(StringsContext, FailedQueryKeepsTheStandardStringsForTheContext)
{
    gpusvc::FakeGpuServices fake;
    fake.set_process_name(std::string("com.antutu.ABenchMark"));
    fake.fail("device_info", -5);
    Gles1Context ctx;
    EXPECT_EQ(str(GetString(fake, &ctx, kGlRenderer)), "Corvid C-Series CXT-32-1024");
    EXPECT_EQ(str(GetString(fake, &ctx, kGlVendor)), "Corvid Graphics");
    EXPECT_EQ(str(GetString(fake, &ctx, kGlRenderer)), "Corvid C-Series CXT-32-1024");
    EXPECT_EQ(fake.calls("device_info").size(), 1u) << "not repeated";
    Gles1Context fresh;  // another context asks again
    EXPECT_EQ(str(GetString(fake, &fresh, kGlRenderer)), "zv KX9 graphics");
}

TEST(StringsContext, DeviceTextIsCutToItsBuffer)
{
    gpusvc::FakeGpuServices fake;
    fake.set_process_name(std::string("com.ludashi.x"));
    fake.set_device_info(std::string(200, 'Q') + "F");
    Gles1Context ctx;
    EXPECT_EQ(str(GetString(fake, &ctx, kGlRenderer)), std::string(91, 'Q'));
    ASSERT_EQ(fake.calls("device_info").size(), 1u);
    EXPECT_EQ(fake.calls("device_info")[0].size, 92) << "the query is told the buffer's size";
    EXPECT_EQ(str(GetString(fake, &ctx, kGlVendor)), "zv");
}

TEST(StringsContext, ExtensionsPrivateQueryAndNoContext)
{
    gpusvc::FakeGpuServices fake;
    Gles1Context ctx;
    ctx.extensions = "GL_OES_a GL_OES_b";
    EXPECT_EQ(str(GetString(fake, &ctx, kGlExtensions)), "GL_OES_a GL_OES_b");
    EXPECT_NE(GetString(fake, nullptr, kKitPrivateQuery), nullptr) << "answered without a context";
    EXPECT_EQ(GetString(fake, nullptr, kGlVendor), nullptr);
}

TEST(StringsContext, UnknownNameSetsInvalidEnumOnce)
{
    gpusvc::FakeGpuServices fake;
    Gles1Context ctx;
    EXPECT_EQ(GetString(fake, &ctx, 0x1F04), nullptr);
    EXPECT_EQ(ctx.error, kGlInvalidEnum);
    EXPECT_EQ(fake.log(), std::vector<std::string>{"glGetString: Unknown name"});
    ctx.error = 0x501;  // another error pending
    EXPECT_EQ(GetString(fake, &ctx, 0x7777), nullptr);
    EXPECT_EQ(ctx.error, 0x501u) << "the first pending error stays";
}

TEST(StringsContext, ExportUsesTheCurrentContext)
{
    EXPECT_EQ(glGetString(kGlVersion), nullptr) << "no current context";
    Gles1Context ctx;
    SetCurrentContext(&ctx);
    EXPECT_EQ(str(glGetString(kGlVersion)), "OpenGL ES-CM 1.1");
    SetCurrentContext(nullptr);
}

}  // namespace
}  // namespace zvgfx
