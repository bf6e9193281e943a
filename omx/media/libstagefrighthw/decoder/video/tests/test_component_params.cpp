// The decoder component's parameters, configs and extension names as a
// client sees them through the component handle: each index with its
// result code and log lines, too-short structures refused with the security
// log line, port definitions checked and sized, the profile/level lists.
// No decoding: nothing here reaches the runtime or the card.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "omx_component_fixture.h"
#include "zv_test_case.h"

namespace {

using omxtest::ComponentFixture;
using omxtest::forEachRow;
using omxtest::format;
using omxtest::initParams;

// Which of the client's four calls a row makes.
enum class Op { GetParameter, SetParameter, GetConfig, SetConfig };

// One call: a structure of `size` bytes (nSize as given, port index), its
// expected result and the lines it logs (a "%p" in a line is the
// structure's address).
struct CallCase : zvtest::NamedCase<CallCase> {
    // The call made with the row's structure.
    Op op;
    // A raw index value, standard or extension.
    uint32_t index;
    // Bytes handed to the call. Everything after them is guarded.
    uint32_t size;
    // Written into the structure's nSize. A value one less than `size` exercises the too-short
    // path.
    uint32_t nSize;
    // Written at offset 8, the header's port index.
    uint32_t port;
    OMX_ERRORTYPE expected;
    // The base-component log lines the call must produce.
    std::vector<std::string> lines = {};
    std::function<void(uint8_t*)> fill = {};         // sets further fields before the call
    std::function<void(const uint8_t*)> check = {};  // looks at the structure after it
};

// Reads a 32-bit field through memcpy, so offsets need no alignment.
uint32_t word(const uint8_t* p, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}
// The write counterpart to `word`, with the same memcpy approach.
void setWord(uint8_t* p, size_t offset, uint32_t v) { std::memcpy(p + offset, &v, sizeof v); }

std::vector<CallCase> callCases();

// Row-driven test of single calls.
class ComponentCall : public ComponentFixture {
protected:
    void check(const CallCase& c);
};

// Each row on a fresh component.
TEST_F(ComponentCall, EachIndexAnswersWithItsCodeAndLogLines)
{
    forEachRow(callCases(), [&](const CallCase& c) {
        // Each row gets its own component, so a set in one row cannot change what a later row
        // reads.
        ASSERT_TRUE(recreate("OMX.zv.h264.decoder"));
        check(c);
    });
}

void ComponentCall::check(const CallCase& c)
{
    // The structure is followed by 64 bytes of 0xa5. These bytes must be unchanged after the call.
    std::vector<uint8_t> params(c.size + 64, 0xa5);  // room behind the structure: nothing may be written there
    uint8_t* p = params.data();
    // Only the structure itself is zeroed. The guard bytes keep their 0xa5.
    std::memset(p, 0, c.size);
    // The OMX header: nSize at 0, version major 1 at byte 4, and the port index at 8.
    setWord(p, 0, c.nSize);
    p[4] = 1;  // version 1.0.0.0
    setWord(p, 8, c.port);
    // Fills run after the header, so they may overwrite the port field. The role fill does this,
    // with its text at offset 8.
    if (c.fill) c.fill(p);
    // Only the lines logged by this call are checked.
    log.clear();

    const auto index = static_cast<OMX_INDEXTYPE>(c.index);
    OMX_ERRORTYPE r = OMX_ErrorNone;
    switch (c.op) {
        case Op::GetParameter:
            r = client.getParameter(index, p);
            break;
        case Op::SetParameter:
            r = client.setParameter(index, p);
            break;
        case Op::GetConfig:
            r = client.getConfig(index, p);
            break;
        case Op::SetConfig:
            r = client.setConfig(index, p);
            break;
    }
    // The result is also printed in hex, since OMX error codes read best that way.
    EXPECT_EQ(c.expected, r) << std::hex << static_cast<uint32_t>(r);
    for (const std::string& line : c.lines) {
        // "%p" in an expected line becomes this structure's address.
        const std::string text = format(line.c_str(), static_cast<void*>(p));
        EXPECT_TRUE(baseLogged(text)) << text;
    }
    // Stops at the first changed guard byte and names its offset.
    for (size_t i = c.size; i < params.size(); ++i) ASSERT_EQ(0xa5, params[i]) << "written past the structure at " << i;
    if (c.check) c.check(p);
}

// The line for a 16-byte structure that claims 15.
const char kShort16[] = "b/27207275: need 16, got 15";

std::vector<CallCase> callCases()
{
    using namespace std::string_literals;
    const auto P = Op::GetParameter;
    const auto S = Op::SetParameter;
    const auto GC = Op::GetConfig;
    const auto SC = Op::SetConfig;
    // The usage word at offset 12 must still hold the 0x1234 that `usage` put there.
    const auto keepsUsage = [](const uint8_t* p) {
        EXPECT_EQ(0x1234u, word(p, 12));
    };
    const auto usage = [](uint8_t* p) {
        setWord(p, 12, 0x1234);
    };
    // In the port-format structure, offset 16 is the coding and 20 the colour format.
    const auto portFormat = [](uint32_t compression, uint32_t colour) {
        return [=](uint8_t* p) {
            setWord(p, 16, compression);
            setWord(p, 20, colour);
        };
    };
    // Also checks offset 24, the frame rate, which must come back zero.
    const auto formatIs = [](uint32_t compression, uint32_t colour) {
        return [=](const uint8_t* p) {
            EXPECT_EQ(compression, word(p, 16));
            EXPECT_EQ(colour, word(p, 20));
            EXPECT_EQ(0u, word(p, 24));
        };
    };
    // The role text goes at offset 8, over the port index, filling the 136-byte role structure.
    const auto role = [](const char* r) {
        return [=](uint8_t* p) {
            std::strcpy(reinterpret_cast<char*>(p + 8), r);
        };
    };
    // bTunneled at 12 and nAudioHwSync at 16. These are the two values the tunnel row's log line
    // prints.
    const auto tunnel = [](uint8_t* p) {
        setWord(p, 12, 1);
        setWord(p, 16, 7);
    };
    // The format index at offset 12. Asking for index 1 gets OMX_ErrorNoMore because each port has
    // one format.
    const auto index = [](uint32_t i) {
        return [=](uint8_t* p) {
            setWord(p, 12, i);
        };
    };
    // Empty callables for rows that need a check but no fill.
    const auto noFill = std::function<void(uint8_t*)>();
    const auto noCheck = std::function<void(const uint8_t*)>();
    // Each port has one format: coding 7 with colour 0 in, no coding with colour 21 out. Any other
    // pair is refused. Each too-short row claims one byte less than its structure, except
    // set_format_short at 20, and logs the needed and given sizes.
    return {
        // Native buffer usage: answered on the output port, the usage left as given.
        {{"usage_output"},
         P,
         0x7f000005,
         16,
         16,
         1,
         OMX_ErrorNone,
         {"internalGetParameter, index 2130706437."},
         usage,
         keepsUsage},
        {{"usage_input"},
         P,
         0x7f000005,
         16,
         16,
         0,
         OMX_ErrorBadPortIndex,
         {"only support set ANWBuffer for output port"}},
        {{"usage_short"},
         P,
         0x7f000005,
         16,
         15,
         1,
         OMX_ErrorBadParameter,
         {kShort16, "invalid ANWBuffer usage parameters: %p"}},
        // Profile/level queries only on the input port.
        {{"profile_output_port"}, P, 0x0600000f, 24, 24, 1, OMX_ErrorUnsupportedIndex, {"Invalid port index: 1"}},
        {{"profile_short"}, P, 0x0600000f, 24, 23, 0, OMX_ErrorBadParameter, {"b/27207275: need 24, got 23"}},
        // Port formats: one per port.
        {{"format_input"}, P, 0x06000001, 28, 28, 0, OMX_ErrorNone, {}, noFill, formatIs(7, 0)},
        {{"format_output"}, P, 0x06000001, 28, 28, 1, OMX_ErrorNone, {}, noFill, formatIs(0, 21)},
        {{"format_second"}, P, 0x06000001, 28, 28, 1, OMX_ErrorNoMore, {}, index(1)},
        {{"format_port_2"}, P, 0x06000001, 28, 28, 2, OMX_ErrorBadPortIndex},
        {{"format_short"}, P, 0x06000001, 28, 27, 0, OMX_ErrorBadParameter, {"b/27207275: need 28, got 27"}},
        {{"set_format_input"}, S, 0x06000001, 28, 28, 0, OMX_ErrorNone, {}, portFormat(7, 0)},
        {{"set_format_input_colour"}, S, 0x06000001, 28, 28, 0, OMX_ErrorUnsupportedSetting, {}, portFormat(7, 21)},
        {{"set_format_input_coding"}, S, 0x06000001, 28, 28, 0, OMX_ErrorUnsupportedSetting, {}, portFormat(11, 0)},
        {{"set_format_output"}, S, 0x06000001, 28, 28, 1, OMX_ErrorNone, {}, portFormat(0, 21)},
        {{"set_format_output_planar"}, S, 0x06000001, 28, 28, 1, OMX_ErrorUnsupportedSetting, {}, portFormat(0, 19)},
        {{"set_format_port_2"}, S, 0x06000001, 28, 28, 2, OMX_ErrorBadPortIndex, {}, portFormat(0, 21)},
        {{"set_format_short"}, S, 0x06000001, 28, 20, 1, OMX_ErrorBadParameter, {"b/27207275: need 28, got 20"}},
        // The component role.
        {{"role_own"}, S, 0x01000017, 136, 136, 0, OMX_ErrorNone, {}, role("video_decoder.avc")},
        {{"role_other"}, S, 0x01000017, 136, 136, 0, OMX_ErrorUndefined, {}, role("video_decoder.hevc")},
        {{"role_short"},
         S,
         0x01000017,
         136,
         135,
         0,
         OMX_ErrorBadParameter,
         {"b/27207275: need 136, got 135"},
         role("video_decoder.avc")},
        // Adaptive playback stays off.
        {{"adaptive"},
         S,
         0x7f000002,
         24,
         24,
         1,
         OMX_ErrorNone,
         {},
         [](uint8_t* p) {
             // Enable set to 1 with a maximum of 4096 x 2304. The call succeeds;
             // AdaptivePlaybackLeavesTheSizes shows the ports are not grown.
             setWord(p, 12, 1);
             setWord(p, 16, 4096);
             setWord(p, 20, 2304);
         }},
        {{"adaptive_short"}, S, 0x7f000002, 24, 23, 1, OMX_ErrorBadParameter, {"b/27207275: need 24, got 23"}},
        // Native buffers: enabled on the output port only; the first form of use refused.
        {{"enable_native"}, S, 0x7f000006, 16, 16, 1, OMX_ErrorNone, {"use kEnableAndroidNativeBuffers."}},
        {{"enable_native_input"},
         S,
         0x7f000006,
         16,
         16,
         0,
         OMX_ErrorBadPortIndex,
         {"only support output port for enable ANWBuffers"}},
        {{"enable_native_short"},
         S,
         0x7f000006,
         16,
         15,
         1,
         OMX_ErrorBadParameter,
         {kShort16, "invalid enable android native buffers parameter: %p"}},
        {{"use_native"},
         S,
         0x7f000007,
         40,
         40,
         1,
         OMX_ErrorBadParameter,
         {"not use kUseAndroidNativeBuffer, use kUseAndroidNativeBuffer2 instead"}},
        {{"use_native_input"},
         S,
         0x7f000007,
         40,
         40,
         0,
         OMX_ErrorBadPortIndex,
         {"only support output port for using ANWBuffers"}},
        {{"use_native_short"},
         S,
         0x7f000007,
         40,
         39,
         1,
         OMX_ErrorBadParameter,
         {"b/27207275: need 40, got 39", "invalid use ANW buffers parameter:%p"}},
        // Tunnel mode is refused on either port.
        {{"tunnel"},
         S,
         0x7f000009,
         32,
         32,
         1,
         OMX_ErrorBadParameter,
         {"set tunnel mode, bTunneled: 1, nAudioHwSync: 7"},
         tunnel},
        {{"tunnel_input"},
         S,
         0x7f000009,
         32,
         32,
         0,
         OMX_ErrorBadParameter,
         {"only support output port be tunnel mode"},
         tunnel},
        {{"tunnel_short"},
         S,
         0x7f000009,
         32,
         31,
         1,
         OMX_ErrorBadParameter,
         {"b/27207275: need 32, got 31", "invalid tunnel parameters:%p"}},
        {{"allocate_native_handle"}, S, 0x7f00000a, 16, 0, 1, OMX_ErrorUndefined},
        // Colour aspects and HDR information are not offered.
        {{"get_hdr"}, GC, 0x7f000004, 40, 40, 1, OMX_ErrorUnsupportedIndex},
        {{"get_hdr_short"}, GC, 0x7f000004, 40, 39, 1, OMX_ErrorBadParameter, {"b/27207275: need 40, got 39"}},
        {{"set_hdr"}, SC, 0x7f000004, 40, 40, 1, OMX_ErrorUnsupportedIndex},
        {{"get_aspects"}, GC, 0x7f000003, 44, 44, 1, OMX_ErrorUnsupportedIndex},
        {{"set_aspects_short"}, SC, 0x7f000003, 44, 43, 1, OMX_ErrorBadParameter, {"b/27207275: need 44, got 43"}},
        // The output crop.
        {{"crop"},
         GC,
         0x0700000f,
         28,
         28,
         1,
         OMX_ErrorNone,
         {},
         noFill,
         [](const uint8_t* p) {
             // The crop rectangle (left, top, width, height) at offsets 12 to 24 spans the whole
             // 1920 x 1080 picture.
             EXPECT_EQ(0u, word(p, 12));
             EXPECT_EQ(0u, word(p, 16));
             EXPECT_EQ(1920u, word(p, 20));
             EXPECT_EQ(1080u, word(p, 24));
         }},
        {{"crop_input"}, GC, 0x0700000f, 28, 28, 0, OMX_ErrorUndefined},
        {{"crop_short"}, GC, 0x0700000f, 28, 27, 1, OMX_ErrorBadParameter, {"b/27207275: need 28, got 27"}},
        {{"set_crop"}, SC, 0x0700000f, 28, 28, 1, OMX_ErrorUnsupportedIndex},
        {{"other_config"}, GC, 0x02000001, 112, 112, 1, OMX_ErrorUnsupportedIndex},
    };
}

// Extension names: the decoder's own, the base's adaptive playback, and the
// colour-aspect and HDR names, which this component does not resolve.
struct ExtensionCase : zvtest::NamedCase<ExtensionCase> {
    // Extension names are matched exactly. The "case" row differs only in one capital and is not
    // resolved.
    const char* extension;
    bool resolved;
    // Checked only when `resolved` is true.
    uint32_t index = 0;
    // A name can resolve while the call still fails. allocateNativeHandle gives its index with
    // OMX_ErrorUndefined.
    OMX_ERRORTYPE result = OMX_ErrorNone;
};

const ExtensionCase kExtensions[] = {
    ExtensionCase{
        {"enable_native"}, "OMX.google.android.index.enableAndroidNativeBuffers", true, 0x7f000006, OMX_ErrorNone},
    ExtensionCase{
        {"native_usage"}, "OMX.google.android.index.getAndroidNativeBufferUsage", true, 0x7f000005, OMX_ErrorNone},
    ExtensionCase{{"use_native"}, "OMX.google.android.index.useAndroidNativeBuffer", true, 0x7f000007, OMX_ErrorNone},
    ExtensionCase{{"use_native2"}, "OMX.google.android.index.useAndroidNativeBuffer2", true, 0x7f000008, OMX_ErrorNone},
    ExtensionCase{{"allocate_native_handle"},
                  "OMX.google.android.index.allocateNativeHandle",
                  true,
                  0x7f00000a,
                  OMX_ErrorUndefined},
    ExtensionCase{{"adaptive"}, "OMX.google.android.index.prepareForAdaptivePlayback", true, 0x7f000002, OMX_ErrorNone},
    ExtensionCase{{"aspects"}, "OMX.google.android.index.describeColorAspects", false},
    ExtensionCase{{"hdr"}, "OMX.google.android.index.describeHDRStaticInfo", false},
    ExtensionCase{{"unknown"}, "OMX.google.android.index.storeMetaDataInBuffers", false},
    ExtensionCase{{"case"}, "OMX.google.android.index.EnableAndroidNativeBuffers", false}};

TEST_F(ComponentFixture, ExtensionNamesResolveToTheirIndices)
{
    // One component answers every row, since name lookups change nothing.
    ASSERT_TRUE(create("OMX.zv.hevc.decoder"));
    forEachRow(kExtensions, [&](const ExtensionCase& c) {
        OMX_INDEXTYPE index = static_cast<OMX_INDEXTYPE>(0);
        const OMX_ERRORTYPE r = client.extensionIndex(c.extension, &index);
        if (c.resolved) {
            EXPECT_EQ(c.result, r);
            EXPECT_EQ(c.index, static_cast<uint32_t>(index));
        } else {
            EXPECT_NE(OMX_ErrorNone, r);
            // A name that is not resolved leaves the caller's index at zero.
            EXPECT_EQ(0u, static_cast<uint32_t>(index));
        }
    });
}

// The supported profile/level list of each name: exact names get their
// table, a name that matches only without regard to case gets none.
struct ProfileCase : zvtest::NamedCase<ProfileCase> {
    const char* component;
    // Profile and level pairs in the order the query returns them. An empty list means the first
    // query already gets OMX_ErrorNoMore.
    std::vector<std::pair<uint32_t, uint32_t>> entries;
};

const ProfileCase kProfiles[] = {
    ProfileCase{{"h264"},
                "OMX.zv.h264.decoder",
                {{0x1, 0x10000}, {0x2, 0x10000}, {0x8, 0x10000}, {0x10000, 0x10000}, {0x80000, 0x10000}}},
    ProfileCase{
        {"hevc"}, "OMX.zv.hevc.decoder", {{0x1, 0x1000000}, {0x2, 0x1000000}, {0x4, 0x1000000}, {0x1000, 0x1000000}}},
    ProfileCase{{"vp9"},
                "OMX.zv.vp9.decoder",
                {{0x1, 0x2000}, {0x2, 0x2000}, {0x4, 0x2000}, {0x8, 0x2000}, {0x1000, 0x2000}, {0x2000, 0x2000}}},
    ProfileCase{{"h264_other_case"}, "omx.zv.h264.decoder", {}},
    ProfileCase{{"vp9_other_case"}, "OMX.ZV.VP9.DECODER", {}}};

TEST_F(ComponentFixture, ProfileLevelsListTheTableThenNoMore)
{
    forEachRow(kProfiles, [&](const ProfileCase& c) {
        ASSERT_TRUE(recreate(c.component));
        OMX_VIDEO_PARAM_PROFILELEVELTYPE p;
        // Runs one query past the table to reach the end marker.
        for (size_t i = 0; i <= c.entries.size(); ++i) {
            // Port 0, because the parameter rows show that profile queries on port 1 are refused.
            initParams(&p, 0);
            p.nProfileIndex = static_cast<OMX_U32>(i);
            const OMX_ERRORTYPE r = client.getParameter(OMX_IndexParamVideoProfileLevelQuerySupported, &p);
            if (i < c.entries.size()) {
                ASSERT_EQ(OMX_ErrorNone, r) << i;
                EXPECT_EQ(c.entries[i].first, p.eProfile) << i;
                EXPECT_EQ(c.entries[i].second, p.eLevel) << i;
            } else {
                EXPECT_EQ(OMX_ErrorNoMore, r);
                // At the end both numbers equal the table length. For the other-case names that is
                // "index=0; numProfileLevels=0".
                EXPECT_TRUE(baseLogged(format("No more profile/level, index=%zu; numProfileLevels=%zu", i, i)));
            }
        }
    });
}

// Names: each row's role and coding type; unknown names create nothing.
struct NameCase : zvtest::NamedCase<NameCase> {
    const char* component;
    const char* role;
    uint32_t coding;
};

// The codings are 7, 11 and 10. A lower-case name still creates the hevc component, unlike the
// profile lookup.
const NameCase kNames[] = {NameCase{{"h264"}, "OMX.zv.h264.decoder", "video_decoder.avc", 7},
                           NameCase{{"hevc"}, "OMX.zv.hevc.decoder", "video_decoder.hevc", 11},
                           NameCase{{"vp9"}, "OMX.zv.vp9.decoder", "video_decoder.vp9", 10},
                           NameCase{{"lower_case"}, "omx.zv.hevc.decoder", "video_decoder.hevc", 11}};

TEST_F(ComponentFixture, NamesTakeTheirRowsRoleAndCoding)
{
    forEachRow(kNames, [&](const NameCase& c) {
        ASSERT_TRUE(recreate(c.component));
        EXPECT_TRUE(decoderLogged(format("Create zv video decoder, name: %s", c.component)));
        EXPECT_TRUE(decoderLogged("ZvVideoDecoder constructor."));
        OMX_PARAM_COMPONENTROLETYPE role;
        initParams(&role);
        std::strcpy(reinterpret_cast<char*>(role.cRole), c.role);
        // Only the component's own role is accepted. The role_other row gets OMX_ErrorUndefined.
        EXPECT_EQ(OMX_ErrorNone, client.setParameter(OMX_IndexParamStandardComponentRole, &role));
        const OMX_PARAM_PORTDEFINITIONTYPE in = client.portDefinition(0);
        EXPECT_EQ(c.coding, static_cast<uint32_t>(in.format.video.eCompressionFormat));
        // The input port's MIME text is the name the component was made with.
        EXPECT_STREQ(c.component, in.format.video.cMIMEType);
    });
}

TEST_F(ComponentFixture, UnknownNameCreatesNothing)
{
    EXPECT_FALSE(create("OMX.zv.av1.decoder"));
    EXPECT_TRUE(decoderLogged("Create, could not find any component for name: OMX.zv.av1.decoder"));
}

// Port definitions as initialised, resized and checked.
class PortDefinition : public ComponentFixture {
protected:
    // Every port-definition test runs on a vp9 component with the log from its creation kept.
    void SetUp() override { ASSERT_TRUE(create("OMX.zv.vp9.decoder")); }
};

TEST_F(PortDefinition, StartsAt1080pWithSizedBuffers)
{
    const OMX_PARAM_PORTDEFINITIONTYPE in = client.portDefinition(0);
    // 112 is the size of the port definition structure. The short-structure test gives 111.
    EXPECT_EQ(112u, in.nSize);
    EXPECT_EQ(OMX_DirInput, in.eDir);
    EXPECT_EQ(16u, in.nBufferCountActual);
    EXPECT_EQ(16u, in.nBufferCountMin);
    // max(1048576, 384, 1920 x 1080 x 3)
    EXPECT_EQ(6220800u, in.nBufferSize);
    EXPECT_EQ(1u, in.nBufferAlignment);
    EXPECT_EQ(1920u, in.format.video.nFrameWidth);
    EXPECT_EQ(1080u, in.format.video.nFrameHeight);
    EXPECT_EQ(0, in.format.video.nStride);
    EXPECT_EQ(0u, in.format.video.nSliceHeight);
    EXPECT_EQ(0u, static_cast<uint32_t>(in.format.video.eColorFormat));

    const OMX_PARAM_PORTDEFINITIONTYPE out = client.portDefinition(1);
    EXPECT_EQ(OMX_DirOutput, out.eDir);
    EXPECT_EQ(2u, out.nBufferCountActual);
    EXPECT_EQ(2u, out.nBufferCountMin);
    EXPECT_EQ(2u, out.nBufferAlignment);
    EXPECT_STREQ("video/raw", out.format.video.cMIMEType);
    EXPECT_EQ(1920u, out.format.video.nFrameWidth);
    EXPECT_EQ(1920, out.format.video.nStride);
    EXPECT_EQ(1080u, out.format.video.nSliceHeight);
    EXPECT_EQ(21u, static_cast<uint32_t>(out.format.video.eColorFormat));
    EXPECT_EQ(0u, static_cast<uint32_t>(out.format.video.eCompressionFormat));
    // 1920 x 1080 x 3 = 6220800, the same as the input buffer.
    EXPECT_EQ(1920u * 1080 * 3, out.nBufferSize);
    // These lines come from construction, which this fixture does not clear from the log.
    EXPECT_TRUE(baseLogged("initPorts."));
    EXPECT_TRUE(baseLogged("updatePortDefinitions: 1920 x 1080, updateCrop 1, updateInputSize 1."));
    EXPECT_TRUE(baseLogged("outDef 1920 x 1080, nBufferSize 6220800."));
}

TEST_F(PortDefinition, OutputSizeRecomputesTheBufferAndAnswersIt)
{
    OMX_PARAM_PORTDEFINITIONTYPE def = client.portDefinition(1);
    def.format.video.nFrameWidth = 1280;
    def.format.video.nFrameHeight = 720;
    // An impossible size. The component replaces it rather than rejecting it.
    def.nBufferSize = 1;
    ASSERT_EQ(OMX_ErrorNone, client.setParameter(OMX_IndexParamPortDefinition, &def));
    // The caller's structure is written back with the size the component computed: 1280 x 720 x 3
    // = 2764800.
    EXPECT_EQ(1280u * 720 * 3, def.nBufferSize);
    const OMX_PARAM_PORTDEFINITIONTYPE out = client.portDefinition(1);
    EXPECT_EQ(1280u, out.format.video.nFrameWidth);
    EXPECT_EQ(720u, out.format.video.nFrameHeight);
    // The stride and slice height follow the new width and height.
    EXPECT_EQ(1280, out.format.video.nStride);
    EXPECT_EQ(720u, out.format.video.nSliceHeight);
    EXPECT_EQ(1280u * 720 * 3, out.nBufferSize);
    // The input port takes the picture size; its buffers never shrink.
    const OMX_PARAM_PORTDEFINITIONTYPE in = client.portDefinition(0);
    EXPECT_EQ(1280u, in.format.video.nFrameWidth);
    // The input buffer stays at 6220800 bytes even though the picture is smaller.
    EXPECT_EQ(6220800u, in.nBufferSize);

    OMX_CONFIG_RECTTYPE crop;
    initParams(&crop, 1);
    ASSERT_EQ(OMX_ErrorNone, client.getConfig(OMX_IndexConfigCommonOutputCrop, &crop));
    EXPECT_EQ(1280u, crop.nWidth);
    // The output crop takes the new size too.
    EXPECT_EQ(720u, crop.nHeight);
}

TEST_F(PortDefinition, InputSizeChangesOnlyTheInputPort)
{
    OMX_PARAM_PORTDEFINITIONTYPE def = client.portDefinition(0);
    def.format.video.nFrameWidth = 640;
    def.format.video.nFrameHeight = 480;
    ASSERT_EQ(OMX_ErrorNone, client.setParameter(OMX_IndexParamPortDefinition, &def));
    EXPECT_EQ(640u, client.portDefinition(0).format.video.nFrameWidth);
    EXPECT_EQ(480u, client.portDefinition(0).format.video.nFrameHeight);
    // Resizing the input port leaves the output port at 1920 and 6220800 bytes.
    EXPECT_EQ(1920u, client.portDefinition(1).format.video.nFrameWidth);
    EXPECT_EQ(1920u * 1080 * 3, client.portDefinition(1).nBufferSize);
}

// Limits of a port definition: 32768 in each dimension; the stride is
// signed, the width and height are not.
struct LimitCase : zvtest::NamedCase<LimitCase> {
    uint32_t port;
    uint32_t width, height;
    // Signed. A negative stride is accepted while the width stays within range.
    int32_t stride;
    uint32_t sliceHeight;
    bool accepted;
};

// A value of 32769 in any field is refused, and 32768 is accepted. 0x80000000 is refused; as an
// int it is printed in the refusal line as -2147483648.
const LimitCase kLimits[] = {LimitCase{{"largest_output"}, 1, 32768, 32768, 32768, 32768, true},
                             LimitCase{{"wide_output"}, 1, 32769, 1080, 1920, 1080, false},
                             LimitCase{{"tall_output"}, 1, 1920, 32769, 1920, 1080, false},
                             LimitCase{{"stride_output"}, 1, 1920, 1080, 32769, 1080, false},
                             LimitCase{{"slice_height_output"}, 1, 1920, 1080, 1920, 32769, false},
                             LimitCase{{"negative_stride"}, 1, 1280, 720, -1280, 720, true},
                             LimitCase{{"width_with_top_bit"}, 1, 0x80000000u, 720, 1280, 720, false},
                             LimitCase{{"wide_input"}, 0, 32769, 1080, 0, 0, false},
                             LimitCase{{"largest_input"}, 0, 32768, 32768, 0, 0, true}};

class PortDefinitionLimit : public ComponentFixture {
protected:
    void check(const LimitCase& c);
};

TEST_F(PortDefinitionLimit, OversizeIsRefusedWithoutChange)
{
    forEachRow(kLimits, [&](const LimitCase& c) {
        ASSERT_TRUE(recreate("OMX.zv.h264.decoder"));
        check(c);
    });
}

void PortDefinitionLimit::check(const LimitCase& c)
{
    // The definition is read first so the refused rows can compare against it.
    const OMX_PARAM_PORTDEFINITIONTYPE before = client.portDefinition(c.port);
    OMX_PARAM_PORTDEFINITIONTYPE def = before;
    def.format.video.nFrameWidth = c.width;
    def.format.video.nFrameHeight = c.height;
    def.format.video.nStride = c.stride;
    def.format.video.nSliceHeight = c.sliceHeight;
    // Only this call's lines are checked, so an accepted row must log no refusal line.
    log.clear();
    const OMX_ERRORTYPE r = client.setParameter(OMX_IndexParamPortDefinition, &def);
    // All four values are printed as signed ints, which is why the top-bit width shows as
    // negative.
    const std::string line =
        format("invalid para, newWidth %d, newHeight %d, nStride %d, nSliceHeight %d.", static_cast<int>(c.width),
               static_cast<int>(c.height), c.stride, static_cast<int>(c.sliceHeight));
    if (c.accepted) {
        EXPECT_EQ(OMX_ErrorNone, r);
        EXPECT_FALSE(baseLogged(line));
        EXPECT_EQ(c.width, client.portDefinition(c.port).format.video.nFrameWidth);
        if (c.port == 1) {
            // Worked in 64 bits: 32768 x 32768 x 3 = 3221225472, which still fits the 32-bit
            // buffer size.
            EXPECT_EQ(uint64_t{c.width} * c.height * 3, client.portDefinition(1).nBufferSize);
        }
    } else {
        EXPECT_EQ(OMX_ErrorBadParameter, r);
        EXPECT_TRUE(baseLogged(line)) << line;
        const OMX_PARAM_PORTDEFINITIONTYPE after = client.portDefinition(c.port);
        EXPECT_EQ(before.format.video.nFrameWidth, after.format.video.nFrameWidth);
        EXPECT_EQ(before.format.video.nFrameHeight, after.format.video.nFrameHeight);
        // A refusal changes nothing: the size and buffer stay as before.
        EXPECT_EQ(before.nBufferSize, after.nBufferSize);
    }
}

TEST_F(PortDefinition, ShortStructureIsRefused)
{
    OMX_PARAM_PORTDEFINITIONTYPE def = client.portDefinition(1);
    // One byte short of the 112-byte structure.
    def.nSize = 111;
    def.format.video.nFrameWidth = 640;
    EXPECT_EQ(OMX_ErrorBadParameter, client.setParameter(OMX_IndexParamPortDefinition, &def));
    EXPECT_TRUE(baseLogged("b/27207275: need 112, got 111"));
    // The refused call must not apply its width of 640.
    EXPECT_EQ(1920u, client.portDefinition(1).format.video.nFrameWidth);
}

TEST_F(PortDefinition, AdaptivePlaybackLeavesTheSizes)
{
    android::PrepareForAdaptivePlaybackParams p;
    initParams(&p, 1);
    p.bEnable = OMX_TRUE;
    p.nMaxFrameWidth = 3840;
    p.nMaxFrameHeight = 2160;
    // The request is accepted.
    ASSERT_EQ(OMX_ErrorNone, client.setParameter(static_cast<OMX_INDEXTYPE>(kPrepareForAdaptivePlaybackIndex), &p));
    const OMX_PARAM_PORTDEFINITIONTYPE out = client.portDefinition(1);
    // The ports keep their 1920 x 1080 size and 6220800-byte buffer rather than growing to 3840 x
    // 2160.
    EXPECT_EQ(1920u, out.format.video.nFrameWidth);
    EXPECT_EQ(1920u * 1080 * 3, out.nBufferSize);
}

}  // namespace
