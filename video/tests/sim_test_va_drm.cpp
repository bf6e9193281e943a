// tarnGetDisplayDRM on the simulator's render, primary and card video nodes:
// display types, validity, the driver-name map and DRM authentication.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <va/va_backend.h>
#include <va/va_drmcommon.h>

#include "tarn_va_drm.h"
#include "video_test_support.h"
#include "zv_test_case.h"
#include "zvsim_client.h"

namespace {

// A display on a node, its hooks reached as libva reaches them.
class Display {
public:
    // node_ is declared before dpy_, so the node is already open when tarnGetDisplayDRM reads its
    // descriptor. Swapping the two members would pass an unopened descriptor.
    explicit Display(const char* path)
        : node_(path), dpy_(static_cast<VADisplayContextP>(tarnGetDisplayDRM(node_.fd())))
    {}
    // vaDestroy runs only for a display that was created.
    ~Display()
    {
        if (dpy_ != nullptr) dpy_->vaDestroy(dpy_);
    }
    // A copy would call vaDestroy twice on the same display.
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    VADisplayContextP get() const { return dpy_; }
    unsigned long type() const { return dpy_->pDriverContext->display_type; }
    // The name returned by vaGetDriverName is released with free. A null result is stored as an
    // empty string.
    VAStatus DriverName(std::string* name)
    {
        char* out = nullptr;
        const VAStatus s = dpy_->vaGetDriverName(dpy_, &out);
        *name = out != nullptr ? out : "";
        std::free(out);
        return s;
    }
    // auth_type is read from the DRM state that the name lookup fills.
    int auth() const { return static_cast<drm_state*>(dpy_->pDriverContext->drm_state)->auth_type; }

private:
    videotest::Node node_;
    VADisplayContextP dpy_;
};

struct NodeCase : zvtest::NamedCase<NodeCase> {
    const char* path;
    unsigned long type;
};

class DisplayTypes : public ::testing::TestWithParam<NodeCase> {
protected:
    // The minimal host gives each node its default kx9 die.
    void SetUp() override { zvsim::LoadHost(R"({"cards": [{"chip": "kx9"}]})"); }
};

TEST_P(DisplayTypes, FollowTheNode)
{
    Display d(GetParam().path);
    ASSERT_NE(d.get(), nullptr);
    // The card video node is expected to report the same type as the primary node.
    EXPECT_EQ(d.type(), GetParam().type);
    EXPECT_TRUE(d.get()->vaIsValid(d.get()));
    EXPECT_EQ(static_cast<drm_state*>(d.get()->pDriverContext->drm_state)->fd >= 0, true);
}

INSTANTIATE_TEST_SUITE_P(Nodes, DisplayTypes,
                         ::testing::Values(NodeCase{{"render"}, "/dev/dri/renderD128", 0x31},
                                           NodeCase{{"primary"}, "/dev/dri/card0", 0x30},
                                           NodeCase{{"card_video"}, "/dev/zv_video0", 0x30}),
                         zvtest::CaseName());

TEST(TarnDisplay, RefusesWhatIsNoDescriptor)
{
    EXPECT_EQ(tarnGetDisplayDRM(-1), nullptr);
    // Opening and then closing gives a number that names no open file.
    int closed = ::open("/dev/null", O_RDONLY);
    ::close(closed);
    EXPECT_EQ(tarnGetDisplayDRM(closed), nullptr) << "fstat fails and no device name is found";
}

// On a card video node the name lookup prints one line and succeeds with an empty name. The loaded
// fault is the one AFailedVersionQueryIsUnknown uses, and it goes unhit because no request is
// issued.
TEST(TarnDisplay, ACardVideoNodeNeedsNoDriverNameNorAuthentication)
{
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9"}], "faults": [{"request": "0xc0406400", "errno": 5}]})");
    Display d("/dev/zv_video0");
    ASSERT_NE(d.get(), nullptr);
    zvsim::ClearTrace();
    videotest::Stdout out;
    std::string name = "unset";
    EXPECT_EQ(d.DriverName(&name), VA_STATUS_SUCCESS);
    EXPECT_EQ(out.Text(), "VA run with zv_video node, return!\n");
    EXPECT_EQ(name, "");
    EXPECT_EQ(zvsim::Trace(), "") << "no request reaches the driver";
}

// A node numbered 32 is treated like any other node, so it issues the version request. The
// simulator does not answer that request, which gives unknown and prints nothing.
TEST(TarnDisplay, AVideoNodeNumberedThirtyTwoIsNoCardVideoNode)
{
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9", "dies": [{"nodes": {"zv_video": {"name": "zv_video32"}}}]}]})");
    Display d("/dev/zv_video32");
    ASSERT_NE(d.get(), nullptr);
    std::string name;
    videotest::Stdout out;
    EXPECT_EQ(d.DriverName(&name), VA_STATUS_ERROR_UNKNOWN) << "its version request is not answered";
    EXPECT_EQ(out.Text(), "");
}

constexpr VAStatus kUnknown = static_cast<VAStatus>(VA_STATUS_ERROR_UNKNOWN);

struct NameCase : zvtest::NamedCase<NameCase> {
    const char* drm;
    VAStatus status;
    const char* va;
};

// The VA name can differ from the kernel driver name: i915 maps to i965, radeon to r600 and amdgpu
// to radeonsi. "radeonhd" still maps as radeon, while the shorter "i91" and "tarn" match no row.
const NameCase kNames[] = {
    {{"i915"}, "i915", 0, "i965"},
    {{"tarnwick"}, "tarnwick", 0, "tarnwick"},
    {{"quolet"}, "quolet", 0, "quolet"},
    {{"gpusrvkm"}, "gpusrvkm", 0, "gpusrv"},
    {{"emgd"}, "emgd", 0, "emgd"},
    {{"hybrid"}, "hybrid", 0, "hybrid"},
    {{"nouveau"}, "nouveau", 0, "nouveau"},
    {{"radeon"}, "radeon", 0, "r600"},
    {{"radeon_longer"}, "radeonhd", 0, "r600"},
    {{"amdgpu"}, "amdgpu", 0, "radeonsi"},
    {{"three_letters"}, "i91", kUnknown, ""},
    {{"prefix_of_a_row"}, "tarn", kUnknown, ""},
    {{"unknown"}, "vc4", kUnknown, ""},
};

TEST(TarnDisplay, TheDriverNameMapFollowsTheKernelDriver)
{
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        zvsim::LoadHost(std::string(R"({"cards": [{"chip": "kx9", "dies": [{"video_node": {"driver": ")") + c.drm +
                        R"("}}]}]})");
        Display d("/dev/dri/renderD128");
        ASSERT_NE(d.get(), nullptr);
        std::string name;
        EXPECT_EQ(d.DriverName(&name), c.status);
        EXPECT_EQ(name, c.va);
        // Only a successful mapping sets custom authentication. A failed lookup leaves auth_type
        // 0.
        EXPECT_EQ(d.auth(), c.status == VA_STATUS_SUCCESS ? VA_DRM_AUTH_CUSTOM : 0);
    }
}

TEST(TarnDisplay, APrimaryNodeAuthenticates)
{
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9"}]})");
    Display d("/dev/dri/card0");
    ASSERT_NE(d.get(), nullptr);
    zvsim::ClearTrace();
    std::string name;
    EXPECT_EQ(d.DriverName(&name), VA_STATUS_SUCCESS);
    EXPECT_EQ(name, "tarnwick");
    EXPECT_EQ(d.auth(), VA_DRM_AUTH_CUSTOM);
    const std::string trace = zvsim::Trace();
    // Authenticating a primary node issues each of these two requests exactly once.
    EXPECT_EQ(videotest::LinesOf(trace, 0x80046402).size(), 1u) << trace;
    EXPECT_EQ(videotest::LinesOf(trace, 0x40046411).size(), 1u) << trace;
}

TEST(TarnDisplay, APrimaryNodeWithFailingAuthenticationAnswersOne)
{
    // A failure of either request alone is enough to fail authentication.
    for (const char* request : {"0x80046402", "0x40046411"}) {
        zvsim::LoadHost(std::string(R"({"cards": [{"chip": "kx9"}], "faults": [{"request": ")") + request +
                        R"(", "errno": 13}]})");
        Display d("/dev/dri/card0");
        ASSERT_NE(d.get(), nullptr);
        std::string name;
        EXPECT_EQ(d.DriverName(&name), VA_STATUS_ERROR_OPERATION_FAILED) << request;
        EXPECT_EQ(d.auth(), 0) << request;
        // A render node needs no authentication.
        Display r("/dev/dri/renderD128");
        // The same fault does not touch the render node, because it skips authentication.
        EXPECT_EQ(r.DriverName(&name), VA_STATUS_SUCCESS) << request;
    }
}

TEST(TarnDisplay, AFailedVersionQueryIsUnknown)
{
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9"}], "faults": [{"request": "0xc0406400", "errno": 5}]})");
    Display d("/dev/dri/renderD128");
    std::string name;
    EXPECT_EQ(d.DriverName(&name), VA_STATUS_ERROR_UNKNOWN);
}

}  // namespace
