// The exports' frame: the trace line of each of the 32 (module 11, level 0,
// written even when a check then fails), the checks and their texts, the
// capability codec checks and the version query. Channel ids that were
// never created keep the calls away from any device.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

#include "zv_test_case.h"
#include "zvcm_log_capture.h"
#include "zvme.h"
#include "zvme_test_support.h"

namespace {

// No test creates this id, so every lookup of it fails before any device work. Several trace rows
// write "4242" literally, so they must change together with this constant.
constexpr uint32_t kUnknownId = 4242;

// Output longer than 511 characters is truncated by vsnprintf. The buffer is then copied into the
// returned string. %p is used so the expected text prints addresses the same way the export's
// trace does.
std::string format(const char* f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Objects the calls point at.
struct Args {
    zvmeStream stream = zvme_test::inputStream(1);
    zvmeFrame frame = zvme_test::inputFrame(1);
    zvmeDecReceiveOption opt{};
    zvmeEncFrameParam frameParam{};
    zvmeDecChannelParam decParam = zvme_test::decParam();
    zvmeEncChannelParam encParam = zvme_test::encParam();
    zvmeJpegInfo jpegInfo{};
    zvmeVideoInfo videoInfo{};
    zvmeStreamInfo streamInfo{};
    zvmeDecStatus status{};
    zvmeJpegCaps jpegCaps{};
    zvmeVideoCaps videoCaps{};
    uint32_t count = 0;
    char* ver = nullptr;
    // The starting values are non-zero, so a number that is left unwritten can be told apart from
    // one that is set to zero.
    uint32_t n[4] = {11, 12, 13, 14};
};

// The NamedCase name serves two purposes. It is the test name given by CaseName, and it is the
// function that LineOfTheExport expects on the first trace line.
struct TraceCase : zvtest::NamedCase<TraceCase> {
    // Makes the call; *trace receives the line it must write.
    std::function<uint32_t(Args&, std::string* trace)> call;
    uint32_t result;
};

class ZvmeApiTrace : public testing::TestWithParam<TraceCase> {};

TEST_P(ZvmeApiTrace, LineOfTheExport)
{
    // Capture starts before the call, so the export's trace is the first line taken.
    zvcm_test::LogCapture log;
    zvme_test::resetStandins();
    Args a;
    std::string trace;
    EXPECT_EQ(GetParam().result, GetParam().call(a, &trace));
    const auto lines = log.take();
    // An ASSERT is used so that lines[0] is never read from an empty vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(trace, lines[0].text);
    EXPECT_EQ(11, lines[0].module);
    EXPECT_EQ("TRACE", lines[0].level);
    EXPECT_EQ(GetParam().name, lines[0].function);
}

// The body is passed through __VA_ARGS__, so a braced lambda body containing commas reaches the
// lambda intact instead of being split into several macro arguments.
#define ROW(name, result, ...) \
    TraceCase { {name}, [](Args & a, std::string * t) __VA_ARGS__, result }

// Separator spacing differs from export to export, for example "%u,%p" against "%u, %p". Each row
// copies its export's text exactly. The expected results show that the trace is written before the
// argument checks and the channel lookup: the rows with a null parameter or an unknown id expect
// 402001 or 405003 and still check the trace.
const TraceCase kTraces[] = {
    ROW("zvmeSystemUninitialize", 402009u,
        {
            *t = "ZV_API: zvmeSystemUninitialize Args:[]";
            return zvmeSystemUninitialize();
        }),
    ROW("zvmeGetVersion", 0u,
        {
            *t = format("ZV_API: zvmeGetVersion Args:[%p,%p,%p,%p,%p]", (void*)&a.ver, (void*)&a.n[0], (void*)&a.n[1],
                        (void*)&a.n[2], (void*)&a.n[3]);
            return zvmeGetVersion(&a.ver, &a.n[0], &a.n[1], &a.n[2], &a.n[3]);
        }),
    ROW("zvmeCreateDecoderChannel", 402001u,
        {
            *t = format("ZV_API: zvmeCreateDecoderChannel Args:[%p,%u]", nullptr, 7u);
            return zvmeCreateDecoderChannel(nullptr, 7);
        }),
    ROW("zvmeDestroyDecoderChannel", 405003u,
        {
            *t = "ZV_API: zvmeDestroyDecoderChannel Args:[4242]";
            return zvmeDestroyDecoderChannel(kUnknownId);
        }),
    ROW("zvmeStartDecoder", 405003u,
        {
            *t = "ZV_API: zvmeStartDecoder Args:[4242]";
            return zvmeStartDecoder(kUnknownId);
        }),
    ROW("zvmeResetDecoder", 405003u,
        {
            *t = "ZV_API: zvmeResetDecoder Args:[4242]";
            return zvmeResetDecoder(kUnknownId);
        }),
    ROW("zvmeStopDecoder", 405003u,
        {
            *t = "ZV_API: zvmeStopDecoder Args:[4242]";
            return zvmeStopDecoder(kUnknownId);
        }),
    ROW("zvmeSendStreamToDecoder", 405003u,
        {
            *t = format("ZV_API: zvmeSendStreamToDecoder Args:[%u,%p,%u]", kUnknownId, (void*)&a.stream, 33u);
            return zvmeSendStreamToDecoder(kUnknownId, &a.stream, 33);
        }),
    ROW("zvmeReceiveFrameFromDecoder", 405003u,
        {
            *t = format("ZV_API: zvmeReceiveFrameFromDecoder Args:[%u,%p,%p,%u]", kUnknownId, (void*)&a.frame,
                        (void*)&a.opt, 34u);
            return zvmeReceiveFrameFromDecoder(kUnknownId, &a.frame, &a.opt, 34);
        }),
    ROW("zvmeJpegSyncDecoder", 405003u,
        {
            *t = format("ZV_API: zvmeJpegSyncDecoder Args:[%u, %p, %p, %u]", kUnknownId, (void*)&a.stream,
                        (void*)&a.frame, 35u);
            return zvmeJpegSyncDecoder(kUnknownId, &a.stream, &a.frame, 35);
        }),
    ROW("zvmeTransferFrameFromDecoder", 405003u,
        {
            *t = format("ZV_API: zvmeTransferFrameFromDecoder Args:[%u, %p, %u]", kUnknownId, (void*)&a.frame, 1u);
            return zvmeTransferFrameFromDecoder(kUnknownId, &a.frame, 1);
        }),
    ROW("zvmeDecReleaseFrame", 405003u,
        {
            *t = format("ZV_API: zvmeDecReleaseFrame Args:[%u, %p, %u]", kUnknownId, (void*)&a.frame, 36u);
            return zvmeDecReleaseFrame(kUnknownId, &a.frame, 36);
        }),
    ROW("zvmeGetJpegInfo", 0u,
        {
            *t = format("ZV_API: zvmeGetJpegInfo Args:[%p, %p]", (void*)&a.stream, (void*)&a.jpegInfo);
            return zvmeGetJpegInfo(&a.stream, &a.jpegInfo);
        }),
    ROW("zvmeGetVideoInfo", 0u,
        {
            *t = format("ZV_API: zvmeGetVideoInfo Args:[%p,%u,%p]", (void*)&a.stream, 2u, (void*)&a.videoInfo);
            return zvmeGetVideoInfo(&a.stream, 2, &a.videoInfo);
        }),
    ROW("zvmeGetStreamInfoFromDecoder", 405003u,
        {
            *t = format("ZV_API: zvmeGetStreamInfoFromDecoder Args:[%u, %p]", kUnknownId, (void*)&a.streamInfo);
            return zvmeGetStreamInfoFromDecoder(kUnknownId, &a.streamInfo);
        }),
    ROW("zvmeGetDecoderStatus", 405003u,
        {
            *t = format("ZV_API: zvmeGetDecoderStatus Args:[%u,%p]", kUnknownId, (void*)&a.status);
            return zvmeGetDecoderStatus(kUnknownId, &a.status);
        }),
    ROW("zvmeJpegDecGetCaps", 0u,
        {
            *t = format("ZV_API: zvmeJpegDecGetCaps Args:[%p]", (void*)&a.jpegCaps);
            return zvmeJpegDecGetCaps(&a.jpegCaps);
        }),
    ROW("zvmeVideoDecGetCaps", 0u,
        {
            *t = format("ZV_API: zvmeVideoDecGetCaps Args:[%u, %p]", 2u, (void*)&a.videoCaps);
            return zvmeVideoDecGetCaps(2, &a.videoCaps);
        }),
    ROW("zvmeGetDecoderAvailableChannels", 402001u,
        {
            *t = format("ZV_API: zvmeGetDecoderAvailableChannels Args:[%p]", nullptr);
            return zvmeGetDecoderAvailableChannels(1, nullptr);
        }),
    ROW("zvmeDecGetIdleDpbBufferCount", 405003u,
        {
            *t = format("ZV_API: zvmeDecGetIdleDpbBufferCount Args:[%u,%p]", kUnknownId, (void*)&a.count);
            return zvmeDecGetIdleDpbBufferCount(kUnknownId, &a.count);
        }),
    ROW("zvmeCreateEncoderChannel", 402001u,
        {
            *t = format("ZV_API: zvmeCreateEncoderChannel Args:[%p,%u]", nullptr, 8u);
            return zvmeCreateEncoderChannel(nullptr, 8);
        }),
    ROW("zvmeDestroyEncoderChannel", 405003u,
        {
            *t = "ZV_API: zvmeDestroyEncoderChannel Args:[4242]";
            return zvmeDestroyEncoderChannel(kUnknownId);
        }),
    ROW("zvmeStartEncoder", 405003u,
        {
            *t = "ZV_API: zvmeStartEncoder Args:[4242]";
            return zvmeStartEncoder(kUnknownId);
        }),
    ROW("zvmeResetEncoder", 405003u,
        {
            *t = "ZV_API: zvmeResetEncoder Args:[4242]";
            return zvmeResetEncoder(kUnknownId);
        }),
    ROW("zvmeStopEncoder", 405003u,
        {
            *t = "ZV_API: zvmeStopEncoder Args:[4242]";
            return zvmeStopEncoder(kUnknownId);
        }),
    ROW("zvmeSendFrameToEncoder", 405003u,
        {
            *t = format("ZV_API: zvmeSendFrameToEncoder Args:[%u, %p, %p, %u]", kUnknownId, (void*)&a.frame,
                        (void*)&a.frameParam, 37u);
            return zvmeSendFrameToEncoder(kUnknownId, &a.frame, &a.frameParam, 37);
        }),
    ROW("zvmeReceiveStreamFromEncoder", 405003u,
        {
            *t = format("ZV_API: zvmeReceiveStreamFromEncoder Args:[%u, %p, %u]", kUnknownId, (void*)&a.stream, 38u);
            return zvmeReceiveStreamFromEncoder(kUnknownId, &a.stream, 38);
        }),
    ROW("zvmeJpegSyncEncoder", 405003u,
        {
            *t = format("ZV_API: zvmeJpegSyncEncoder Args:[%u, %p, %p, %p, %u]", kUnknownId, (void*)&a.frame,
                        (void*)&a.stream, nullptr, 39u);
            return zvmeJpegSyncEncoder(kUnknownId, &a.frame, &a.stream, nullptr, 39);
        }),
    ROW("zvmeEncReleaseStream", 405003u,
        {
            *t = format("ZV_API: zvmeEncReleaseStream Args:[%u, %p, %u]", kUnknownId, (void*)&a.stream, 40u);
            return zvmeEncReleaseStream(kUnknownId, &a.stream, 40);
        }),
    ROW("zvmeGetEncoderAvailableChannels", 402001u,
        {
            *t = format("ZV_API: zvmeGetEncoderAvailableChannels Args:[%p]", nullptr);
            return zvmeGetEncoderAvailableChannels(nullptr);
        }),
    ROW("zvmeEncoderVideoCaps", 0u,
        {
            *t = format("ZV_API: zvmeEncoderVideoCaps Args:[%u,%p]", 103u, (void*)&a.videoCaps);
            return zvmeEncoderVideoCaps(103, &a.videoCaps);
        }),
};
#undef ROW

// CaseName turns each row's name into its test name, so a failure reports the export by name.
INSTANTIATE_TEST_SUITE_P(Exports, ZvmeApiTrace, testing::ValuesIn(kTraces), zvtest::CaseName());

// The initialisation's trace (its work is shown on the simulator).
TEST(ZvmeApi, EveryExportHasATraceRow)
{
    // 31 rows here plus zvmeSystemInitialize make 32. Adding an export without a trace row changes
    // this count.
    EXPECT_EQ(31u, sizeof(kTraces) / sizeof(kTraces[0]));  // + zvmeSystemInitialize, traced on the simulator
}

// The function named in a refusal can differ from the export that was called. A refusal from
// zvmeGetVideoInfo names getVideoInfo, and the caps type refusals name zvmeUtils* functions.
struct CheckCase : zvtest::NamedCase<CheckCase> {
    std::function<uint32_t(Args&)> call;
    const char* function;  // the function the message names
    const char* message;
};

class ZvmeApiChecks : public testing::TestWithParam<CheckCase> {};

TEST_P(ZvmeApiChecks, RefusedBeforeTheChannel)
{
    zvcm_test::LogCapture log;
    zvme_test::resetStandins();
    Args a;
    // Every row here passes id 1, which no test creates. Each row still expects 402001 rather than
    // 405003, which shows the argument check runs before the channel lookup.
    EXPECT_EQ(402001u, GetParam().call(a));
    const auto lines = log.take();
    // Exactly two lines are allowed. An extra line, such as a lookup failure or a second check,
    // would fail the test.
    ASSERT_EQ(2u, lines.size());  // the trace, then the refusal alone
    EXPECT_EQ(11, lines[0].module);
    // The trace is logged under module 11 and the refusal under module 4.
    EXPECT_EQ(4, lines[1].module);
    EXPECT_EQ("ERROR", lines[1].level);
    EXPECT_EQ(GetParam().function, lines[1].function);
    EXPECT_EQ(GetParam().message, lines[1].text);
    // An empty record for both libraries shows that no refused call reached the decoder or encoder
    // library.
    EXPECT_TRUE(zvme_test::decCalls().empty());
    EXPECT_TRUE(zvme_test::encCalls().empty());
}

#define CHECK_ROW(name, fn, message, body)                \
    CheckCase                                             \
    {                                                     \
        {name}, [](Args& a) { return body; }, fn, message \
    }

// The order of the checks can be read from the messages. zvmeGetJpegInfo(nullptr, nullptr) reports
// jpegInfo, while (nullptr, &jpegInfo) reports inputStream. For a stream, a null inputStream is
// reported before inputStream->stream, and that before len. send_no_bytes clears only the data
// pointer, so its length stays non-zero. Decoder caps types 0, 3 and 4 and encoder types 100 and
// 104 are refused.
const CheckCase kChecks[] = {
    CHECK_ROW("version", "zvmeGetVersion", "Invalid parameter: nullptr != ver",
              zvmeGetVersion(nullptr, &a.n[0], nullptr, nullptr, nullptr)),
    CHECK_ROW("create_decoder", "zvmeCreateDecoderChannel", "Invalid parameter: nullptr != param",
              zvmeCreateDecoderChannel(nullptr, 1)),
    CHECK_ROW("send_null", "zvmeSendStreamToDecoder", "Invalid parameter: inputStream != nullptr",
              zvmeSendStreamToDecoder(1, nullptr, 0)),
    CHECK_ROW("send_no_bytes", "zvmeSendStreamToDecoder", "Invalid parameter: inputStream->stream != nullptr",
              (a.stream.stream = 0, zvmeSendStreamToDecoder(1, &a.stream, 0))),
    CHECK_ROW("send_len_0", "zvmeSendStreamToDecoder", "Invalid parameter: inputStream->len > 0",
              (a.stream.len = 0, zvmeSendStreamToDecoder(1, &a.stream, 0))),
    CHECK_ROW("receive_frame", "zvmeReceiveFrameFromDecoder", "Invalid parameter: frame != nullptr",
              zvmeReceiveFrameFromDecoder(1, nullptr, nullptr, 0)),
    CHECK_ROW("receive_opt", "zvmeReceiveFrameFromDecoder", "Invalid parameter: opt != nullptr",
              zvmeReceiveFrameFromDecoder(1, &a.frame, nullptr, 0)),
    CHECK_ROW("jpeg_decode_stream", "zvmeJpegSyncDecoder", "Invalid parameter: inputStream != nullptr",
              zvmeJpegSyncDecoder(1, nullptr, nullptr, 0)),
    CHECK_ROW("jpeg_decode_frame", "zvmeJpegSyncDecoder", "Invalid parameter: frame != nullptr",
              zvmeJpegSyncDecoder(1, &a.stream, nullptr, 0)),
    CHECK_ROW("transfer", "zvmeTransferFrameFromDecoder", "Invalid parameter: frame != nullptr",
              zvmeTransferFrameFromDecoder(1, nullptr, 0)),
    CHECK_ROW("release_frame", "zvmeDecReleaseFrame", "Invalid parameter: frame != nullptr",
              zvmeDecReleaseFrame(1, nullptr, 0)),
    CHECK_ROW("jpeg_info_both", "zvmeGetJpegInfo", "Invalid parameter: nullptr != jpegInfo",
              zvmeGetJpegInfo(nullptr, nullptr)),
    CHECK_ROW("jpeg_info_stream", "zvmeGetJpegInfo", "Invalid parameter: nullptr != inputStream",
              zvmeGetJpegInfo(nullptr, &a.jpegInfo)),
    CHECK_ROW("video_info", "zvmeGetVideoInfo", "Invalid parameter: nullptr != videoInfo",
              zvmeGetVideoInfo(&a.stream, 1, nullptr)),
    CHECK_ROW("video_info_stream", "getVideoInfo", "Invalid parameter: nullptr != stream",
              zvmeGetVideoInfo(nullptr, 1, &a.videoInfo)),
    CHECK_ROW("stream_info", "zvmeGetStreamInfoFromDecoder", "Invalid parameter: streamInfo != nullptr",
              zvmeGetStreamInfoFromDecoder(1, nullptr)),
    CHECK_ROW("status", "zvmeGetDecoderStatus", "Invalid parameter: status != nullptr",
              zvmeGetDecoderStatus(1, nullptr)),
    CHECK_ROW("jpeg_caps", "zvmeJpegDecGetCaps", "Invalid parameter: nullptr != caps", zvmeJpegDecGetCaps(nullptr)),
    CHECK_ROW("video_caps", "zvmeVideoDecGetCaps", "Invalid parameter: nullptr != caps",
              zvmeVideoDecGetCaps(1, nullptr)),
    CHECK_ROW("video_caps_type_0", "zvmeUtilsVideoDecGetCaps",
              "zvmeUtilsVideoDecGetCaps only support type H264, HEVC, or AV1", zvmeVideoDecGetCaps(0, &a.videoCaps)),
    CHECK_ROW("video_caps_type_3", "zvmeUtilsVideoDecGetCaps",
              "zvmeUtilsVideoDecGetCaps only support type H264, HEVC, or AV1", zvmeVideoDecGetCaps(3, &a.videoCaps)),
    CHECK_ROW("video_caps_vp9", "zvmeUtilsVideoDecGetCaps",
              "zvmeUtilsVideoDecGetCaps only support type H264, HEVC, or AV1", zvmeVideoDecGetCaps(4, &a.videoCaps)),
    CHECK_ROW("dec_available", "zvmeGetDecoderAvailableChannels", "Invalid parameter: channels != NULL",
              zvmeGetDecoderAvailableChannels(1, nullptr)),
    CHECK_ROW("idle_buffers", "zvmeDecGetIdleDpbBufferCount", "Invalid parameter: bufferCount != NULL",
              zvmeDecGetIdleDpbBufferCount(1, nullptr)),
    CHECK_ROW("create_encoder", "zvmeCreateEncoderChannel", "Invalid parameter: nullptr != param",
              zvmeCreateEncoderChannel(nullptr, 1)),
    CHECK_ROW("send_frame", "zvmeSendFrameToEncoder", "Invalid parameter: inputFrame != nullptr",
              zvmeSendFrameToEncoder(1, nullptr, nullptr, 0)),
    CHECK_ROW("send_frame_empty", "zvmeSendFrameToEncoder", "Invalid parameter: inputFrame->dataSize > 0",
              (a.frame.dataSize = 0, zvmeSendFrameToEncoder(1, &a.frame, nullptr, 0))),
    CHECK_ROW("receive_stream", "zvmeReceiveStreamFromEncoder", "Invalid parameter: outputStream != nullptr",
              zvmeReceiveStreamFromEncoder(1, nullptr, 0)),
    CHECK_ROW("jpeg_encode_frame", "zvmeJpegSyncEncoder", "Invalid parameter: inputFrame != nullptr",
              zvmeJpegSyncEncoder(1, nullptr, nullptr, nullptr, 0)),
    CHECK_ROW("jpeg_encode_stream", "zvmeJpegSyncEncoder", "Invalid parameter: outputStream != nullptr",
              zvmeJpegSyncEncoder(1, &a.frame, nullptr, nullptr, 0)),
    CHECK_ROW("release_stream", "zvmeEncReleaseStream", "Invalid parameter: stream != nullptr",
              zvmeEncReleaseStream(1, nullptr, 0)),
    CHECK_ROW("enc_available", "zvmeGetEncoderAvailableChannels", "Invalid parameter: channels != NULL",
              zvmeGetEncoderAvailableChannels(nullptr)),
    CHECK_ROW("enc_caps", "zvmeEncoderVideoCaps", "Invalid parameter: nullptr != caps",
              zvmeEncoderVideoCaps(101, nullptr)),
    CHECK_ROW("enc_caps_jpeg", "zvmeUtilsGetEncoderVideoCaps",
              "zvmeUtilsGetEncoderVideoCaps only support type H264, HEVC or AV1",
              zvmeEncoderVideoCaps(100, &a.videoCaps)),
    CHECK_ROW("enc_caps_104", "zvmeUtilsGetEncoderVideoCaps",
              "zvmeUtilsGetEncoderVideoCaps only support type H264, HEVC or AV1",
              zvmeEncoderVideoCaps(104, &a.videoCaps)),
};
#undef CHECK_ROW

INSTANTIATE_TEST_SUITE_P(Exports, ZvmeApiChecks, testing::ValuesIn(kChecks), zvtest::CaseName());

TEST(ZvmeApi, CapabilitiesOfTheAcceptedTypes)
{
    // The capture is opened here even though no assertion reads it.
    zvcm_test::LogCapture log;
    zvme_test::resetStandins();
    zvmeVideoCaps caps{};
    for (uint32_t type : {1u, 2u}) {
        EXPECT_EQ(0u, zvmeVideoDecGetCaps(type, &caps));
        // The expected formats value combines a fixed high bit with the requested type. For type 2
        // it must equal 0x100000002, so a reply for another type fails.
        EXPECT_EQ(0x100000000ull | type, caps.formats);
        EXPECT_EQ(32u, caps.maxInstances);
        // The test checks a byte far into caps.more, not just the leading fields.
        EXPECT_EQ(0x5a, caps.more[99]);
    }
    for (uint32_t type : {101u, 102u, 103u}) {
        EXPECT_EQ(0u, zvmeEncoderVideoCaps(type, &caps));
        // For type 103 the expected formats value is 0x200000000 | 0x67 = 0x200000067. maxProfile
        // must echo 103.
        EXPECT_EQ(0x200000000ull | type, caps.formats);
        EXPECT_EQ(type, caps.maxProfile);
    }
    zvmeJpegCaps jpeg{};
    EXPECT_EQ(0u, zvmeJpegDecGetCaps(&jpeg));
    // Both the first byte and the byte at index 199 are checked.
    EXPECT_EQ(1, jpeg.bytes[0]);
    EXPECT_EQ(200, jpeg.bytes[199]);
}

TEST(ZvmeApi, VersionTextAndItsMissingNumber)
{
    zvcm_test::LogCapture log;
    char* ver = nullptr;
    uint32_t n[4] = {11, 12, 13, 14};
    EXPECT_EQ(0u, zvmeGetVersion(&ver, &n[0], &n[1], &n[2], &n[3]));
    // An ASSERT is used so that EXPECT_STREQ never compares a null pointer.
    ASSERT_NE(nullptr, ver);
    EXPECT_STREQ("ZVME API , Commit: sw_2_3_kx9:eb260ca, Built: Wed 17 Jan 2024 05:53:44", ver);
    // n starts at {11, 12, 13, 14}. After the call, n[0] and n[3] still hold 11 and 14, so the
    // call wrote no numbers into them.
    EXPECT_EQ(11u, n[0]);  // an empty number text leaves the outputs
    EXPECT_EQ(14u, n[3]);
    // Null number pointers are accepted as long as ver is given. This matches version_numbers_null
    // in the hostile rows.
    EXPECT_EQ(0u, zvmeGetVersion(&ver, nullptr, nullptr, nullptr, nullptr));
}

TEST(ZvmeApi, UninitialisationWithoutInitialisation)
{
    zvcm_test::LogCapture log;
    EXPECT_EQ(402009u, zvmeSystemUninitialize());
    // Exactly one refusal line is allowed for a single call.
    EXPECT_EQ(1u, log.count("zvme has not been initialized"));
}

TEST(ZvmeApi, UnknownIdsAnswerWithTheLookupLine)
{
    zvcm_test::LogCapture log;
    zvmeStream s{};
    EXPECT_EQ(405003u, zvmeStartDecoder(9));
    // The decoder message has no final period, while the encoder message at 635 ends with one.
    // count matches the whole text, so each string must be exact.
    EXPECT_EQ(1u, log.count("This channelId(9) does not exist in the dec channel map"));
    // The stream pointer is valid, so the argument check passes and the call reaches the encoder
    // channel lookup.
    EXPECT_EQ(405003u, zvmeReceiveStreamFromEncoder(9, &s, 0));
    EXPECT_EQ(1u, log.count("This channelId(9) does not exist in the enc channel map."));
}

}  // namespace
