// The video component base's own machinery, through a small subclass that
// reaches its protected operations: port-settings changes and their limits,
// the output port's disable/enable sequence and its broken orders, colour
// aspects and HDR information for a subclass that offers them, the planar
// copy into an output buffer.
#include <cstdint>
#include <utils/StrongPointer.h>

#include <vector>

#include <gtest/gtest.h>

#include "ZvVideoDecoderOMXComponent.h"
#include "omx_component_fixture.h"
#include "zv_test_case.h"

namespace {

using android::ZvVideoDecoderOMXComponent;
using omxtest::forEachRow;
using omxtest::format;
using omxtest::initParams;

// A decoder subclass that only the tests use. Its using-declarations make the base's protected
// state and operations reachable, and two public fields drive the base's virtual hooks. It is
// built for at most 1920 x 1080, and the Client's callbacks receive its events.
class TestComponent : public ZvVideoDecoderOMXComponent {
public:
    // The base writes the component handle into `handle`. `recreate` passes that handle on to the
    // client, so every later call goes through it.
    TestComponent(omxtest::Client* client, OMX_COMPONENTTYPE** handle)
        : ZvVideoDecoderOMXComponent("OMX.test.decoder", "video_decoder.test", OMX_VIDEO_CodingAVC, nullptr, 0, 1920,
                                     1080, omxtest::Client::callbacks(), client, handle)
    {
        // Read against InputSizeFollowsTheCompressionRatio, the input port gets 4 buffers of at
        // least 65536 bytes. It ends up at 1920 x 1080 x 3 / 2 = 3110400 bytes, which is half of
        // the 6220800-byte semi-planar output buffer.
        initPorts(4, 65536, 2, "video/test", 2);
    }

    // Returned by getColorAspectPreference. The aspect tests set it to 1 to merge with the
    // bitstream, and to 3 to give an unknown preference.
    int preference = kNotSupported;
    // Returned by supportDescribeHdrStaticInfo. Only the HDR test turns it on.
    bool hdr = false;

    using ZvVideoDecoderOMXComponent::AWAITING_DISABLED;
    using ZvVideoDecoderOMXComponent::AWAITING_ENABLED;
    using ZvVideoDecoderOMXComponent::bitstreamAspects;
    using ZvVideoDecoderOMXComponent::copyYV12FrameToOutputBuffer;
    using ZvVideoDecoderOMXComponent::CropSettingsMode;
    using ZvVideoDecoderOMXComponent::dumpColorAspects;
    using ZvVideoDecoderOMXComponent::kCropUnSet;
    using ZvVideoDecoderOMXComponent::mOutputPortSettingsChange;
    using ZvVideoDecoderOMXComponent::NONE;
    using ZvVideoDecoderOMXComponent::onPortEnableCompleted;
    using ZvVideoDecoderOMXComponent::outputColorFormat;
    using ZvVideoDecoderOMXComponent::OutputPortSettingsChange;

    // A wrapper around handlePortSettingsChange with its last argument false. It returns the flag
    // that says whether the output port must be disabled and enabled again.
    bool settingsChange(uint32_t width, uint32_t height, OMX_COLOR_FORMATTYPE colour, CropSettingsMode mode)
    {
        // Starts false, so a change that needs no reconfiguration reads as false.
        bool reset = false;
        handlePortSettingsChange(&reset, width, height, colour, mode, false);
        return reset;
    }

protected:
    // Overriding these hooks lets each test choose the subclass's behaviour by writing the fields
    // above.
    int getColorAspectPreference() override { return preference; }
    bool supportDescribeHdrStaticInfo() override { return hdr; }
};

// Each test starts on a fresh component and a fresh client record.
class ComponentBase : public testing::Test {
protected:
    void SetUp() override { recreate(); }
    void TearDown() override { release(); }
    // A second call does nothing, because `component` is null after the first one.
    void release()
    {
        if (component == nullptr) return;
        // The component is prepared for destruction while the fixture still holds its strong
        // pointer. Only after that does clear() drop the fixture's reference.
        component->prepareForDestruction();
        component.clear();
    }
    // A new component with a clean record.
    void recreate()
    {
        // The old component goes first, so it cannot post events into the record that is about to
        // be reset.
        release();
        // Clears the client's recorded events, so counts in a row cover only that row.
        client.reset();
        OMX_COMPONENTTYPE* handle = nullptr;
        component = new TestComponent(&client, &handle);
        client.setHandle(handle);
        // Cleared after construction, so the lines the constructor logs never match a row's check.
        log.clear();
    }
    // Only lines logged under the base component's tag count.
    bool logged(const std::string& text) const { return log.contains("ZvVideoDecoderOMXComponent", text); }

    zvtest::AndroidLogCapture log;
    // Built without a handle. `recreate` sets the handle once the component exists.
    omxtest::Client client{nullptr};
    // A strong pointer. `release` decides when the component is torn down.
    android::sp<TestComponent> component;
};

TEST_F(ComponentBase, InputSizeFollowsTheCompressionRatio)
{
    // max(65536, 1920 x 1080 x 3 / 2)
    EXPECT_EQ(1920u * 1080 * 3 / 2, client.portDefinition(0).nBufferSize);
    // The input buffer count comes from the first argument to initPorts.
    EXPECT_EQ(4u, client.portDefinition(0).nBufferCountActual);
}

// A stream's size or format against the ports: what is announced, whether
// the output port must be reconfigured, and the output buffers that result.
struct SettingsCase : zvtest::NamedCase<SettingsCase> {
    // The stream size and colour format passed to the settings change.
    uint32_t width, height;
    OMX_COLOR_FORMATTYPE colour;
    // An integer cast to CropSettingsMode. The crop_changed row uses 2, at the same size as the
    // ports.
    int cropMode;
    // Expected return value. It also decides whether the state must end in AWAITING_DISABLED.
    bool reset;
    // Whether exactly one port-settings-changed event is expected.
    bool announced;
    // The output port's width, height and buffer size expected after the call.
    uint32_t outWidth, outHeight, bufferSize;
    // A base-component log line that must appear, or null when none is checked.
    const char* line;
};

std::vector<SettingsCase> settingsCases();

// Row-driven test: each row runs on a fresh component.
class PortSettings : public ComponentBase {
protected:
    void check(const SettingsCase& c);
};

TEST_F(PortSettings, ChangesAreAnnouncedAndResizeTheOutput)
{
    forEachRow(settingsCases(), [&](const SettingsCase& c) {
        // A new component per row, so an earlier row's change cannot be what this row sees.
        recreate();
        check(c);
    });
}

void PortSettings::check(const SettingsCase& c)
{
    const bool reset = component->settingsChange(c.width, c.height, c.colour,
                                                 static_cast<TestComponent::CropSettingsMode>(c.cropMode));
    EXPECT_EQ(c.reset, reset);
    // After a reset the base waits for the client to disable the output port. Without one, no
    // reconfiguration is pending.
    EXPECT_EQ(c.reset ? TestComponent::AWAITING_DISABLED : TestComponent::NONE, component->mOutputPortSettingsChange);
    // The count must be exact: an unchanged stream announces nothing.
    EXPECT_EQ(c.announced ? 1u : 0u, client.count(OMX_EventPortSettingsChanged));
    if (c.announced) {
        // The event names port 1, with 0 as its second datum.
        EXPECT_TRUE(client.waitEvent(OMX_EventPortSettingsChanged, 1, 0));
    }
    const OMX_PARAM_PORTDEFINITIONTYPE out = client.portDefinition(1);
    EXPECT_EQ(c.outWidth, out.format.video.nFrameWidth);
    EXPECT_EQ(c.outHeight, out.format.video.nFrameHeight);
    // Semi-planar rows take width x height x 3 bytes, planar rows half of that. For example, 1280
    // x 720 x 3 = 2764800.
    EXPECT_EQ(c.bufferSize, out.nBufferSize);
    if (c.line != nullptr) {
        EXPECT_TRUE(logged(c.line)) << c.line;
    }
}

// OMX values 0x15 and 0x13. These are the two numbers in the planar row's formatChanged line.
constexpr auto kSemiPlanar = OMX_COLOR_FormatYUV420SemiPlanar;
constexpr auto kPlanar = OMX_COLOR_FormatYUV420Planar;

std::vector<SettingsCase> settingsCases()
{
    // The size rows are worked as follows. 32768 x 32768 x 3 = 3221225472 still fits 32 bits.
    // 65536 x 65536 x 3 = 12884901888 does not, nor does 40000 x 40000 x 3 = 4800000000, so those
    // rows keep the 1920 x 1080 port and its 6220800-byte buffer and announce nothing.
    return {SettingsCase{{"unchanged"}, 1920, 1080, kSemiPlanar, 0, false, false, 1920, 1080, 6220800, nullptr},
            SettingsCase{{"smaller"},
                         1280,
                         720,
                         kSemiPlanar,
                         0,
                         true,
                         true,
                         1280,
                         720,
                         1280 * 720 * 3,
                         "updatePortDefinitions: 1280 x 720, updateCrop 1, updateInputSize 0."},
            SettingsCase{{"planar"},
                         1920,
                         1080,
                         kPlanar,
                         0,
                         true,
                         true,
                         1920,
                         1080,
                         1920 * 1080 * 3 / 2,
                         "formatChanged: 0x00000015 -> 0x00000013"},
            SettingsCase{{"crop_changed"},
                         1920,
                         1080,
                         kSemiPlanar,
                         2,
                         true,
                         true,
                         1920,
                         1080,
                         6220800,
                         "updatePortDefinitions: 1920 x 1080, updateCrop 0, updateInputSize 0."},
            SettingsCase{{"largest"}, 32768, 32768, kSemiPlanar, 0, true, true, 32768, 32768, 3221225472u, nullptr},
            // Output buffers that would not fit 32 bits: nothing changes.
            SettingsCase{{"too_large"},
                         65536,
                         65536,
                         kSemiPlanar,
                         0,
                         false,
                         false,
                         1920,
                         1080,
                         6220800,
                         "refused port settings 65536 x 65536: the output buffer does not fit 32 bits."},
            SettingsCase{{"too_large_product"},
                         40000,
                         40000,
                         kSemiPlanar,
                         0,
                         false,
                         false,
                         1920,
                         1080,
                         6220800,
                         "refused port settings 40000 x 40000: the output buffer does not fit 32 bits."}};
}

// The output port's disable and enable completions against the
// reconfiguration state; a completion out of order logs its check and is
// reported as an error event, the state kept.
struct EnableCase : zvtest::NamedCase<EnableCase> {
    // Integer cast to OutputPortSettingsChange. Row 7 lies outside the enum.
    int state;
    // The port whose disable or enable has completed.
    uint32_t port;
    // True for an enable, false for a disable.
    bool enabled;
    // The state expected afterwards. It is left unchanged when the completion is out of order.
    int after;
    // The failed CHECK line expected in the log, or null when the order is right.
    const char* line;
};

std::vector<EnableCase> enableCases();

// Row-driven test: each row runs on a fresh component.
class PortEnable : public ComponentBase {
protected:
    void check(const EnableCase& c);
};

TEST_F(PortEnable, CompletionsFollowTheReconfiguration)
{
    forEachRow(enableCases(), [&](const EnableCase& c) {
        recreate();
        check(c);
    });
}

void PortEnable::check(const EnableCase& c)
{
    // The state is forced directly, so states the base never reaches on its own can be tried.
    component->mOutputPortSettingsChange = static_cast<TestComponent::OutputPortSettingsChange>(c.state);
    component->onPortEnableCompleted(c.port, c.enabled);
    EXPECT_EQ(c.after, static_cast<int>(component->mOutputPortSettingsChange));
    if (c.line != nullptr) {
        EXPECT_TRUE(logged(c.line)) << c.line;
        // A failed check must not stop the component. It must surface as an OMX_ErrorUndefined
        // error event.
        EXPECT_TRUE(client.waitEvent(OMX_EventError, static_cast<OMX_U32>(OMX_ErrorUndefined)));
    } else {
        // An in-order completion must raise no error at all.
        EXPECT_EQ(0u, client.count(OMX_EventError));
    }
}

std::vector<EnableCase> enableCases()
{
    // Read from the rows: 1 is AWAITING_DISABLED and moves to 2 when port 1 is disabled; 2 is
    // AWAITING_ENABLED and moves to 0 when the port is enabled. A completion on port 0 leaves the
    // state alone. State 7 fails the comparison with AWAITING_ENABLED, which the log prints as "7
    // vs. 2".
    return {
        EnableCase{{"none"}, 0, 1, true, 0, nullptr},
        EnableCase{{"disabled"}, 1, 1, false, 2, nullptr},
        EnableCase{{"enabled"}, 2, 1, true, 0, nullptr},
        EnableCase{{"input_port"}, 1, 0, true, 1, nullptr},
        EnableCase{{"enabled_while_awaiting_disable"},
                   1,
                   1,
                   true,
                   1,
                   "omx/media/libstagefrighthw/decoder/video/ZvVideoDecoderOMXComponent:814 CHECK(!enabled) failed."},
        EnableCase{{"disabled_while_awaiting_enable"},
                   2,
                   1,
                   false,
                   2,
                   "omx/media/libstagefrighthw/decoder/video/ZvVideoDecoderOMXComponent:821 CHECK(enabled) failed."},
        EnableCase{{"unknown_state"},
                   7,
                   1,
                   true,
                   7,
                   "omx/media/libstagefrighthw/decoder/video/ZvVideoDecoderOMXComponent:820 CHECK_EQ( "
                   "(int)mOutputPortSettingsChange,(int)AWAITING_ENABLED) failed: 7 vs. 2"}};
}

// Colour aspects for a subclass that prefers the bitstream's.
TEST_F(ComponentBase, ColourAspectsMergeAndAreAnnouncedOnce)
{
    // Preference 1 is the value under which the bitstream's aspects win over the client's.
    component->preference = 1;
    OMX_INDEXTYPE index = static_cast<OMX_INDEXTYPE>(0);
    ASSERT_EQ(OMX_ErrorNone, client.extensionIndex("OMX.google.android.index.describeColorAspects", &index));
    // The describeColorAspects extension name maps to 0x7f000003. That same value comes back later
    // as the port-settings event's second datum.
    EXPECT_EQ(0x7f000003u, static_cast<uint32_t>(index));
    // These are written straight into the base's bitstream record, as if a stream had been parsed.
    component->bitstreamAspects.mRange = android::ColorAspects::RangeLimited;
    component->bitstreamAspects.mPrimaries = android::ColorAspects::PrimariesBT2020;

    android::DescribeColorAspectsParams p;
    initParams(&p, 1);
    // The client asks for Full range, which the bitstream overrides, and for a transfer, which the
    // bitstream leaves unset.
    p.sAspects.mRange = android::ColorAspects::RangeFull;
    p.sAspects.mTransfer = android::ColorAspects::TransferSMPTE170M;
    ASSERT_EQ(OMX_ErrorNone, client.setConfig(index, &p));

    // Re-initialised before the get, so every value read back comes from the component.
    initParams(&p, 1);
    ASSERT_EQ(OMX_ErrorNone, client.getConfig(index, &p));
    // The merge keeps the bitstream's range and primaries and the client's transfer. The matrix
    // stays unspecified because neither side gave one.
    EXPECT_EQ(android::ColorAspects::RangeLimited, p.sAspects.mRange);
    EXPECT_EQ(android::ColorAspects::PrimariesBT2020, p.sAspects.mPrimaries);
    EXPECT_EQ(android::ColorAspects::TransferSMPTE170M, p.sAspects.mTransfer);
    EXPECT_EQ(android::ColorAspects::MatrixUnspecified, p.sAspects.mMatrixCoeffs);
    p.bRequestingDataSpace = OMX_TRUE;
    // Asking for a data space is refused under this preference.
    EXPECT_EQ(OMX_ErrorUnsupportedSetting, client.getConfig(index, &p));
    initParams(&p, 0);
    // Colour aspects are answered only on the output port. Port 0 gets OMX_ErrorBadParameter.
    EXPECT_EQ(OMX_ErrorBadParameter, client.getConfig(index, &p));

    // An unchanged stream announces the new aspects, once.
    EXPECT_FALSE(component->settingsChange(1920, 1080, kSemiPlanar, TestComponent::kCropUnSet));
    // The merged aspects are announced on port 1 under the aspects index, even though the stream
    // size is unchanged.
    EXPECT_TRUE(client.waitEvent(OMX_EventPortSettingsChanged, 1, 0x7f000003));
    component->settingsChange(1920, 1080, kSemiPlanar, TestComponent::kCropUnSet);
    // The second, identical change must not announce again.
    EXPECT_EQ(1u, client.count(OMX_EventPortSettingsChanged));
}

TEST_F(ComponentBase, UnknownAspectPreferenceIsAnInternalError)
{
    // An unknown preference value.
    component->preference = 3;
    android::DescribeColorAspectsParams p;
    initParams(&p, 1);
    p.sAspects.mRange = android::ColorAspects::RangeFull;
    // The index constant is used directly here, without resolving the extension name first.
    EXPECT_EQ(OMX_ErrorUndefined, client.setConfig(static_cast<OMX_INDEXTYPE>(kDescribeColorAspectsIndex), &p));
    // Aspects equal to the defaults need no change.
    EXPECT_EQ(OMX_ErrorNone, client.setConfig(static_cast<OMX_INDEXTYPE>(kDescribeColorAspectsIndex), &p));
}

TEST_F(ComponentBase, HdrInformationIsKeptForASubclassThatOffersIt)
{
    // Without this flag the HDR index is not offered at all; the parameter tests show
    // OMX_ErrorUnsupportedIndex.
    component->hdr = true;
    OMX_INDEXTYPE index = static_cast<OMX_INDEXTYPE>(0);
    ASSERT_EQ(OMX_ErrorNone, client.extensionIndex("OMX.google.android.index.describeHDRStaticInfo", &index));
    // The describeHDRStaticInfo extension name maps to 0x7f000004.
    EXPECT_EQ(0x7f000004u, static_cast<uint32_t>(index));
    android::DescribeHDRStaticInfoParams p;
    initParams(&p, 1);
    p.sInfo.sType1.mMaxDisplayLuminance = 1000;
    p.sInfo.sType1.mW.x = 3127;
    ASSERT_EQ(OMX_ErrorNone, client.setConfig(index, &p));
    // Cleared before the get, so the 1000 and 3127 read back must be the stored values.
    initParams(&p, 1);
    ASSERT_EQ(OMX_ErrorNone, client.getConfig(index, &p));
    // The HDR records are packed: their fields are compared as copies, never
    // through a (misaligned) reference.
    EXPECT_EQ(1000, uint16_t{p.sInfo.sType1.mMaxDisplayLuminance});
    EXPECT_EQ(3127, uint16_t{p.sInfo.sType1.mW.x});
    initParams(&p, 0);
    // HDR information on port 0 is refused with OMX_ErrorBadPortIndex in both directions, unlike
    // the aspects' OMX_ErrorBadParameter.
    EXPECT_EQ(OMX_ErrorBadPortIndex, client.getConfig(index, &p));
    EXPECT_EQ(OMX_ErrorBadPortIndex, client.setConfig(index, &p));
}

TEST_F(ComponentBase, ColourAspectsAreDumpedWithTheirNames)
{
    android::ColorAspects a;
    a.mRange = android::ColorAspects::RangeFull;
    a.mPrimaries = android::ColorAspects::PrimariesBT709_5;
    a.mMatrixCoeffs = android::ColorAspects::MatrixBT2020;
    a.mTransfer = android::ColorAspects::TransferHLG;
    component->dumpColorAspects(a);
    // Each aspect is printed as its number followed by its name, with a trailing space after the
    // parenthesis.
    EXPECT_TRUE(logged("dumpColorAspects: (R:1(Full), P:1(BT709_5), M:5(BT2020), T:7(HLG)) "));
}

TEST_F(ComponentBase, PlanarPictureIsCopiedIntoTheOutputLayout)
{
    // Read only by the ASSERT below.
    bool reset = false;
    // A 4 x 2 picture in planar format: one byte per sample.
    reset = component->settingsChange(4, 2, kPlanar, TestComponent::kCropUnSet);
    // A 4 x 2 planar picture differs from the 1920 x 1080 semi-planar port, so the output port
    // must be reconfigured. That sets the 12-byte output size: 4 x 2 x 3 / 2.
    ASSERT_TRUE(reset);
    // Each luma row has 4 samples and 2 bytes of padding, marked 9. The padding must not reach the
    // output.
    const uint8_t y[] = {1, 2, 3, 4, 9, 9, 5, 6, 7, 8, 9, 9};  // stride 6
    const uint8_t u[] = {10, 11, 9};                           // stride 3
    const uint8_t v[] = {20, 21, 9};
    // The buffer is 8 bytes longer than the port's size and zero-filled, so anything written past
    // the picture would show.
    std::vector<uint8_t> out(client.portDefinition(1).nBufferSize + 8, 0);
    // The arguments after the planes are the luma stride 6 and the chroma strides 3 and 3. Each
    // chroma plane is 2 wide, so its third byte is padding.
    ASSERT_TRUE(component->copyYV12FrameToOutputBuffer(out.data(), y, u, v, 6, 3, 3));
    // The output is Y rows packed at width 4, then U, then V: 8 + 2 + 2 = 12 bytes. The 8 bytes
    // after that must still be zero.
    const std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 20, 21, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, std::vector<uint8_t>(out.begin(), out.begin() + expected.size()));
}

}  // namespace
