// The encoder channel on the stand-in encoder library: creation checks, the
// state machine, the queue of eight, back-pressure, the flush and the dump.
// The test build shortens the 10 ms pauses, never the caller's time-outs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <string>

#include "zv_test_case.h"
#include "zvcm_log_capture.h"
#include "zvme_encoder.h"
#include "zvme_system.h"
#include "zvme_fixtures.h"
#include "zvme_test_support.h"

namespace {

using tarnwick::zvme::EncoderChannel;

// Adds helpers for channels that must already be running, and for reading the state number.
class ZvmeEncoder : public zvme_test::StandinFixture {
protected:
    // A created and started channel.
    void started(EncoderChannel& ch, uint32_t outbufNum = 4)
    {
        // HEVC with the given number of output buffers on device -1. Both create and start must
        // succeed.
        const zvmeEncChannelParam p = zvme_test::encParam(ZVME_CODEC_ENC_HEVC, outbufNum);
        ASSERT_EQ(0u, ch.create(&p, -1));
        ASSERT_EQ(0u, ch.start());
    }

    // The states seen in these tests are 0 (not created), 1 (created), 2 (started), 4 (a stop that
    // failed part way) and 5 (stopped). The 99 starting value shows whether getStatus wrote
    // anything.
    static uint32_t stateOf(EncoderChannel& ch)
    {
        uint32_t s = 99;
        EXPECT_EQ(0u, ch.getStatus(&s));
        return s;
    }
};

// The condition texts the channel quotes in its refusals, split only by literal concatenation.
// They must match the log byte for byte.
const char kCodecText[] =
    "param->codecType == ZVME_CODEC_ENC_JPEG || param->codecType == ZVME_CODEC_ENC_HEVC || param->codecType == "
    "ZVME_CODEC_ENC_H264 || ZVME_CODEC_ENC_AV1 == param->codecType";
const char kVideoSizeText[] =
    "param->videoConfig.width >= ZVME_ENC_VIDEO_MIN_WIDTH && param->videoConfig.width <= ZVME_ENC_VIDEO_MAX_WIDTH "
    "&& param->videoConfig.height >= ZVME_ENC_VIDEO_MIN_HEIGHT && param->videoConfig.height <= "
    "ZVME_ENC_VIDEO_MAX_HEIGHT";
const char kJpegSizeText[] =
    "param->jpegConfig.codingWidth >= ZVME_ENC_JPEG_MIN_WIDTH && param->jpegConfig.codingWidth <= "
    "ZVME_ENC_JPEG_MAX_WIDTH && param->jpegConfig.codingHeight >= ZVME_ENC_JPEG_MIN_HEIGHT && "
    "param->jpegConfig.codingHeight <= ZVME_ENC_JPEG_MAX_HEIGHT";

// One create attempt. Width and height go to the JPEG coding size for codec 100 and to the video
// size for every other codec.
struct CreateCase : zvtest::NamedCase<CreateCase> {
    uint32_t codec;
    uint32_t outbufNum;
    uint32_t width;       // video width or JPEG coding width
    uint32_t height;      // video height or JPEG coding height
    const char* message;  // null: accepted
};

class ZvmeEncoderCreate : public ZvmeEncoder, public testing::WithParamInterface<CreateCase> {};

// Non-JPEG parameters start from HEVC defaults, and then the codec type is overwritten. Codecs 99,
// 101, 103 and 104 therefore carry HEVC's video configuration.
TEST_P(ZvmeEncoderCreate, ChecksInOrder)
{
    const CreateCase& c = GetParam();
    zvmeEncChannelParam p = zvme_test::encParam(
        c.codec == ZVME_CODEC_ENC_JPEG ? c.codec : static_cast<uint32_t>(ZVME_CODEC_ENC_HEVC), c.outbufNum);
    p.codecType = c.codec;
    if (c.codec == ZVME_CODEC_ENC_JPEG) {
        p.jpegConfig.codingWidth = c.width;
        p.jpegConfig.codingHeight = c.height;
    } else {
        p.videoConfig.width = c.width;
        p.videoConfig.height = c.height;
    }
    EncoderChannel ch;
    const uint32_t r = ch.create(&p, -1);
    if (c.message == nullptr) {
        EXPECT_EQ(0u, r);
        EXPECT_EQ(1u, stateOf(ch));
        EXPECT_EQ(1u, log.count(" Create zmpp encoder channel success!"));
        return;
    }
    // A refused create makes no encoder library call and leaves the channel in state 0.
    EXPECT_EQ(402001u, r);
    EXPECT_EQ(1u, log.count(std::string("Invalid parameter: ") + c.message));
    EXPECT_TRUE(zvme_test::encCalls().empty());
    EXPECT_EQ(0u, stateOf(ch));
}

// outbufNum must be from 1 to 32, and codec types from 100 to 103. HEVC and AV1 sizes must each be
// from 64 to 8192, and JPEG sizes from 32 to 16384. H.264 at 10x10 is accepted, so the video size
// range is not applied to codec 101.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZvmeEncoderCreate,
    testing::Values(CreateCase{{"outbuf_32"}, 102, 32, 1920, 1080, nullptr},
                    CreateCase{{"outbuf_33"}, 102, 33, 1920, 1080, "param->outbufNum <= ZVME_ENC_MAX_OUTBUF_NUM"},
                    CreateCase{{"outbuf_0"}, 102, 0, 1920, 1080, "param->outbufNum > 0"},
                    CreateCase{{"codec_104"}, 104, 4, 1920, 1080, kCodecText},
                    CreateCase{{"codec_99"}, 99, 4, 1920, 1080, kCodecText},
                    CreateCase{{"hevc_64"}, 102, 4, 64, 64, nullptr},
                    CreateCase{{"hevc_8192"}, 102, 4, 8192, 8192, nullptr},
                    CreateCase{{"hevc_63"}, 102, 4, 63, 1080, kVideoSizeText},
                    CreateCase{{"hevc_8193"}, 102, 4, 8193, 1080, kVideoSizeText},
                    CreateCase{{"av1_height_63"}, 103, 4, 1920, 63, kVideoSizeText},
                    CreateCase{{"av1_height_8193"}, 103, 4, 1920, 8193, kVideoSizeText},
                    CreateCase{{"h264_width_10"}, 101, 4, 10, 10, nullptr},
                    CreateCase{{"jpeg_32"}, 100, 4, 32, 32, nullptr},
                    CreateCase{{"jpeg_16384"}, 100, 4, 16384, 16384, nullptr},
                    CreateCase{{"jpeg_31"}, 100, 4, 31, 480, kJpegSizeText},
                    CreateCase{{"jpeg_height_16385"}, 100, 4, 640, 16385, kJpegSizeText}),
    zvtest::CaseName());

// In state 1, send and stop are refused with 404009 and a status line, and receive returns 401001.
// Start moves the channel to 2, and a stop with nothing encoded moves it to 5 without a flush.
// From 5, receive gives 401002, send is refused and start is allowed again.
TEST_F(ZvmeEncoder, StatesOfTheChannel)
{
    EncoderChannel ch;
    const zvmeEncChannelParam p = zvme_test::encParam();
    EXPECT_EQ(0u, stateOf(ch));
    ASSERT_EQ(0u, ch.create(&p, -1));
    EXPECT_EQ(1u, stateOf(ch));
    const zvmeFrame f = zvme_test::inputFrame(1);
    zvmeStream out{};
    log.take();
    EXPECT_EQ(404009u, ch.sendFrame(&f, nullptr, 100));
    EXPECT_EQ(1u, log.count(" Zmpp encoder channel status error, status: 1"));
    EXPECT_EQ(404009u, ch.stop());
    EXPECT_EQ(1u, log.count(" Zmpp encoder channel status error, status: 1"));
    EXPECT_EQ(401001u, ch.receiveStream(&out));  // created, never started
    EXPECT_EQ(1u, log.count("encoder wait more data"));

    ASSERT_EQ(0u, ch.start());
    EXPECT_EQ(2u, stateOf(ch));
    EXPECT_EQ(0u, ch.stop());  // nothing encoded: no flush at all
    EXPECT_EQ(5u, stateOf(ch));
    EXPECT_TRUE(zvme_test::callsOf(zvme_test::encCalls(), "zmppEncEncodeFrame").empty());
    EXPECT_EQ(401002u, ch.receiveStream(&out));
    EXPECT_EQ(1u, log.count("encoder in stopped state"));
    EXPECT_EQ(404009u, ch.sendFrame(&f, nullptr, 100));

    ASSERT_EQ(0u, ch.start());  // a stopped channel starts again
    EXPECT_EQ(0u, ch.sendFrame(&f, nullptr, 100));
    EXPECT_EQ(402001u, ch.getStatus(nullptr));
    EXPECT_EQ(1u, log.count("Invalid parameter: nullptr != state"));
}

// Three frames send in order, and only the second carries frame parameters. Each send queues one
// stream, so inFlight reaches 3. Streams come back first in, first out, and each release goes to
// the library.
TEST_F(ZvmeEncoder, SendQueuesOneStreamPerFrameInOrder)
{
    EncoderChannel ch;
    started(ch, 8);
    zvmeEncFrameParam fp = zvme_test::patterned<zvmeEncFrameParam>(3);
    for (uint64_t pts = 1; pts <= 3; ++pts) {
        const zvmeFrame f = zvme_test::inputFrame(pts);
        EXPECT_EQ(0u, ch.sendFrame(&f, pts == 2 ? &fp : nullptr, 250));
    }
    EXPECT_EQ(3u, log.count("Zmpp encode channel send stream success!"));
    EXPECT_EQ(3, ch.inFlight());
    const auto encodes = zvme_test::callsOf(zvme_test::encCalls(), "zmppEncEncodeFrame");
    ASSERT_EQ(3u, encodes.size());
    // A record size of 0 means a null parameter pointer reached the library when the caller passed
    // none.
    EXPECT_EQ(0u, encodes[0].recordSize[1]);  // no parameters: null
    // The 272-byte library record copies control and words from the caller's parameters and zeroes
    // its reserved fields.
    ASSERT_EQ(272u, encodes[1].recordSize[1]);
    zmppEncFrameParam lib;
    std::memcpy(&lib, encodes[1].records[1], sizeof lib);
    EXPECT_EQ(fp.control, lib.control);
    EXPECT_EQ(0, std::memcmp(fp.words, lib.words, sizeof lib.words));
    EXPECT_EQ(0u, lib.reserved4);
    EXPECT_EQ(0u, lib.reserved264);
    // values[0] is the caller's time-out of 250, passed through unchanged.
    EXPECT_EQ(250, encodes[2].values[0]);
    zmppStream empty{};
    EXPECT_EQ(0, std::memcmp(&empty, encodes[0].records[2], sizeof empty));  // a zeroed record each time

    for (uint64_t pts = 1; pts <= 3; ++pts) {
        zvmeStream out;
        std::memset(&out, 0xee, sizeof out);
        ASSERT_EQ(0u, ch.receiveStream(&out));
        EXPECT_EQ(pts, out.pts);
        EXPECT_EQ(0u, out.reserved12);  // the caller's record is zeroed first
        EXPECT_NE(0u, out.len);
        EXPECT_EQ(0u, ch.releaseStream(&out));
    }
    EXPECT_EQ(0, ch.inFlight());
    zvmeStream out{};
    // The queue is empty while the channel is still started, so receive means "wait" (401001), not
    // "stopped".
    EXPECT_EQ(401001u, ch.receiveStream(&out));
    EXPECT_EQ(3u, zvme_test::callsOf(zvme_test::encCalls(), "zmppEncReleaseStream").size());
}

// A positive result of 22 becomes 400022 and, unlike in the decoder, logs a warning. -204 becomes
// 404005. Neither result changes inFlight or the queue.
TEST_F(ZvmeEncoder, FailedEncodeLeavesCountsAndQueue)
{
    EncoderChannel ch;
    started(ch);
    const zvmeFrame f = zvme_test::inputFrame(4);
    zvme_test::script(false, "zmppEncEncodeFrame", {22, -204});
    EXPECT_EQ(400022u, ch.sendFrame(&f, nullptr, 10));
    EXPECT_EQ(1u, log.count(" Zmpp encoder channel send frame warning code = 22"));
    EXPECT_EQ(404005u, ch.sendFrame(&f, nullptr, 10));
    EXPECT_EQ(1u, log.count(" Zmpp encoder channel send frame failed! error code = -204"));
    EXPECT_EQ(0, ch.inFlight());
    EXPECT_EQ(0u, ch.queued());
}

// After an encode result of -202 (404003), destroy succeeds without calling the library's destroy.
// A library destroy failure of -201 returns 404002 with the text as printed.
TEST_F(ZvmeEncoder, GoneChannelIsNotDestroyedAgain)
{
    EncoderChannel ch;
    started(ch);
    const zvmeFrame f = zvme_test::inputFrame(4);
    zvme_test::script(false, "zmppEncEncodeFrame", {-202});
    EXPECT_EQ(404003u, ch.sendFrame(&f, nullptr, 10));
    EXPECT_EQ(0u, ch.destroy());
    EXPECT_EQ(1u, log.count(" Destroy zmpp encoder channel success!"));
    EXPECT_TRUE(zvme_test::callsOf(zvme_test::encCalls(), "zmppEncDestroyChannel").empty());

    EncoderChannel other;
    started(other);
    zvme_test::script(false, "zmppEncDestroyChannel", {-201});
    EXPECT_EQ(404002u, other.destroy());
    EXPECT_EQ(1u, log.count(" Destroy zmpp enccoder channel failed! error code = -201"));
}

// With one output buffer and one stream not yet released, the next send waits at least its 40 ms
// time-out. It logs a block line more than once and returns 404007 without encoding.
TEST_F(ZvmeEncoder, BackPressureWaitsNoLongerThanTheTimeout)
{
    EncoderChannel ch;
    started(ch, 1);
    const zvmeFrame f = zvme_test::inputFrame(7);
    ASSERT_EQ(0u, ch.sendFrame(&f, nullptr, 40));
    log.take();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(404007u, ch.sendFrame(&f, nullptr, 40));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(40));
    EXPECT_GE(log.count("Zmpp encoder channel send stream 7 block (1/1)!"), 2u);
    EXPECT_EQ(1u, zvme_test::callsOf(zvme_test::encCalls(), "zmppEncEncodeFrame").size());  // never encoded
    EXPECT_EQ(1, ch.inFlight());
}

// The queue holds eight streams even though outbufNum is 16. The ninth frame is encoded, finds no
// room, and its stream (pts 9) goes back to the library. inFlight and queued stay at 8.
TEST_F(ZvmeEncoder, StreamThatFindsNoRoomGoesBackToTheLibrary)
{
    EncoderChannel ch;
    started(ch, 16);
    for (uint64_t pts = 1; pts <= 8; ++pts) {
        const zvmeFrame f = zvme_test::inputFrame(pts);
        ASSERT_EQ(0u, ch.sendFrame(&f, nullptr, 10));
    }
    const zvmeFrame ninth = zvme_test::inputFrame(9);
    log.take();
    EXPECT_EQ(404007u, ch.sendFrame(&ninth, nullptr, 10));  // encoded, then 1,000 tries
    EXPECT_EQ(1u, log.count("encoder input frame queue full"));
    EXPECT_EQ(9u, zvme_test::callsOf(zvme_test::encCalls(), "zmppEncEncodeFrame").size());
    const auto released = zvme_test::callsOf(zvme_test::encCalls(), "zmppEncReleaseStream");
    ASSERT_EQ(1u, released.size());
    zmppStream lib;
    std::memcpy(&lib, released[0].records[0], sizeof lib);
    EXPECT_EQ(9u, lib.pts);
    EXPECT_EQ(8, ch.inFlight());
    EXPECT_EQ(8u, ch.queued());
}

TEST_F(ZvmeEncoder, FlushQueuesWhatTheLibraryStillHolds)
{
    EncoderChannel ch;
    started(ch, 8);
    for (uint64_t pts = 1; pts <= 3; ++pts) {
        const zvmeFrame f = zvme_test::inputFrame(pts);
        ASSERT_EQ(0u, ch.sendFrame(&f, nullptr, 10));
    }
    log.take();
    EXPECT_EQ(0u, ch.stop());
    EXPECT_EQ(5u, stateOf(ch));
    EXPECT_EQ(5u, ch.queued());   // 3 sent, 2 flushed
    EXPECT_EQ(3, ch.inFlight());  // flushed streams do not count
    const auto encodes = zvme_test::callsOf(zvme_test::encCalls(), "zmppEncEncodeFrame");
    ASSERT_EQ(6u, encodes.size());
    for (size_t i = 3; i < 6; ++i) {
        zmppFrame flush;
        std::memcpy(&flush, encodes[i].records[0], sizeof flush);
        EXPECT_EQ(2u, flush.eos);
        EXPECT_EQ(0u, encodes[i].recordSize[1]);
        EXPECT_EQ(4000, encodes[i].values[0]);
    }
    const auto lines = log.take();
    size_t remained = 0, done = 0, eos = 0;
    for (const auto& l : lines) {
        if (l.text.find("] Do flush job for remained frame") != std::string::npos) ++remained;
        if (l.text.find("]zmppEncodeFrame, Done: 0, stream size: 32") != std::string::npos) ++done;
        // rfind with position 0 makes the EOS line count only when it starts with the warning
        // text.
        if (l.text.rfind("zmpp_RSLT_WARN_EOS: total output 0x", 0) == 0) ++eos;
    }
    EXPECT_EQ(2u, remained);
    EXPECT_EQ(2u, done);
    EXPECT_EQ(1u, eos);
    zvmeStream out{};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(0u, ch.receiveStream(&out));
    // After the five queued streams are read, a stopped channel answers 401002.
    EXPECT_EQ(401002u, ch.receiveStream(&out));
}

// A result of 21 repeats the flush call, 0 queues a stream and 101 ends the flush, leaving two
// queued. A run of 1,000 results of 21 makes stop give up with 402007 in state 4, where stop and
// send are then refused.
TEST_F(ZvmeEncoder, FlushRepeatsOnRequestButNotForEver)
{
    EncoderChannel ch;
    started(ch);
    const zvmeFrame f = zvme_test::inputFrame(1);
    ASSERT_EQ(0u, ch.sendFrame(&f, nullptr, 10));
    zvme_test::script(false, "zmppEncEncodeFrame", {21, 21, 0, 101});
    EXPECT_EQ(0u, ch.stop());
    EXPECT_EQ(2u, ch.queued());
    EXPECT_EQ(5u, stateOf(ch));

    EncoderChannel stuck;
    started(stuck);
    ASSERT_EQ(0u, stuck.sendFrame(&f, nullptr, 10));
    zvme_test::script(false, "zmppEncEncodeFrame", std::vector<int32_t>(1000, 21));
    EXPECT_EQ(402007u, stuck.stop());
    EXPECT_EQ(4u, stateOf(stuck));
    EXPECT_EQ(404009u, stuck.stop());
    EXPECT_EQ(404009u, stuck.sendFrame(&f, nullptr, 10));
}

// A negative result ends the flush without failing stop. The stream from the earlier 0 stays
// queued, and the -7 is logged with size 0.
TEST_F(ZvmeEncoder, FlushEndsOnAnyOtherResult)
{
    EncoderChannel ch;
    started(ch);
    const zvmeFrame f = zvme_test::inputFrame(1);
    ASSERT_EQ(0u, ch.sendFrame(&f, nullptr, 10));
    zvme_test::script(false, "zmppEncEncodeFrame", {0, -7});
    EXPECT_EQ(0u, ch.stop());
    EXPECT_EQ(5u, stateOf(ch));
    EXPECT_EQ(2u, ch.queued());
    EXPECT_EQ(1u, zvme_test::containing(log, "]zmppEncodeFrame, Done: -7, stream size: 0"));
}

// With eight streams already queued, the first flushed stream finds no room. Stop returns 404007
// in state 4 and the stream goes back to the library. The queued streams can still be received
// from pts 1.
TEST_F(ZvmeEncoder, FlushThatFindsNoRoomStopsInBetween)
{
    EncoderChannel ch;
    started(ch, 8);
    for (uint64_t pts = 1; pts <= 8; ++pts) {
        const zvmeFrame f = zvme_test::inputFrame(pts);
        ASSERT_EQ(0u, ch.sendFrame(&f, nullptr, 10));
    }
    log.take();
    EXPECT_EQ(404007u, ch.stop());
    EXPECT_EQ(1u, log.count("encoder flush input frame queue full"));
    EXPECT_EQ(4u, stateOf(ch));
    EXPECT_EQ(1u, zvme_test::callsOf(zvme_test::encCalls(), "zmppEncReleaseStream").size());
    zvmeStream out{};
    EXPECT_EQ(0u, ch.receiveStream(&out));
    EXPECT_EQ(1u, out.pts);
}

// jpegSyncEncoder works on a channel that was created but never started. The caller's stream
// record goes to the library as its output and comes back filled, with pts 12 from the frame. The
// queue and counts are untouched. -203 maps to 404004.
TEST_F(ZvmeEncoder, JpegEncodeLeavesTheQueueAlone)
{
    EncoderChannel ch;
    const zvmeEncChannelParam p = zvme_test::encParam(ZVME_CODEC_ENC_JPEG, 1);
    ASSERT_EQ(0u, ch.create(&p, -1));
    const zvmeFrame f = zvme_test::inputFrame(12);
    zvmeStream out = zvme_test::inputStream(0);
    out.extra[5] = 0x77;
    EXPECT_EQ(0u, ch.jpegSyncEncoder(&f, &out, nullptr, 30));  // no state check
    EXPECT_EQ(12u, out.pts);
    EXPECT_EQ(0x77u, out.extra[5]);  // what the library left is handed back
    EXPECT_EQ(0, ch.inFlight());
    EXPECT_EQ(0u, ch.queued());
    const auto encodes = zvme_test::callsOf(zvme_test::encCalls(), "zmppEncEncodeFrame");
    ASSERT_EQ(1u, encodes.size());
    zmppStream in;
    std::memcpy(&in, encodes[0].records[2], sizeof in);
    EXPECT_EQ(0x77u, in.extra[5]);  // the caller's record went in
    EXPECT_EQ(402001u, ch.jpegSyncEncoder(nullptr, &out, nullptr, 30));
    EXPECT_EQ(1u, log.count("Invalid parameter: nullptr != frame"));
    EXPECT_EQ(402001u, ch.jpegSyncEncoder(&f, nullptr, nullptr, 30));
    EXPECT_EQ(1u, log.count("Invalid parameter: nullptr != stream"));
    zvme_test::script(false, "zmppEncEncodeFrame", {-203});
    EXPECT_EQ(404004u, ch.jpegSyncEncoder(&f, &out, nullptr, 30));
}

TEST_F(ZvmeEncoder, DumpOfVideoAndJpegParameters)
{
    // A lowercase "y" turns the dump on as well.
    setenv("ZVME_DUMP_CFG", "y", 1);
    // Signed fields print negative, and floats print in short form, 1.5 and 0.25. Only fields set
    // here differ from the default zeros listed below.
    zvmeEncChannelParam video = zvme_test::encParam(ZVME_CODEC_ENC_HEVC, 3);
    video.videoConfig.crf = -5;
    video.videoConfig.aqStrength = 1.5f;
    video.videoConfig.maxFrameSizeMultiple = 0.25f;
    video.videoConfig.intraQpDelta = -2;
    video.videoConfig.maxFrameSize = -1;
    video.videoConfig.sliceSize = 9;
    EncoderChannel v;
    ASSERT_EQ(0u, v.create(&video, 6));
    // The encoder record is 208 bytes. Video fields are indented four spaces under a "videoConfig:
    // " line.
    std::string expected =
        "Enc Channel Param: KX9 2.5.7 (208 bytes)\n  device: 6\n  codecType: 102\n  coreMode: 1\n  outbufNum: 3\n"
        "  enProfiling: 0\n  videoConfig: \n    profile: 0\n    level: 0\n    width: 1920\n    height: 1080\n"
        "    frameRate.numerator: 30\n    frameRate.denominator: 1\n";
    for (const char* l : {"bitDepthLuma", "bitDepthChroma", "gopSize", "gdrDuration", "lookaheadDepth", "qualityMode",
                          "tune", "keyInt"})
        expected += std::string("    ") + l + ": 0\n";
    expected += "    crf: -5\n";
    for (const char* l : {"cqp", "llRc", "bitRate", "initQp", "vbvBufSize", "vbvMaxRate"})
        expected += std::string("    ") + l + ": 0\n";
    expected += "    intraQpDelta: -2\n";
    for (const char* l : {"qpMinI", "qpMaxI", "qpMinPB", "qpMaxPB", "vbr"})
        expected += std::string("    ") + l + ": 0\n";
    expected +=
        "    aqStrength: 1.5\n    P2B: 0\n    bBPyramid: 0\n    maxFrameSizeMultiple: 0.25\n"
        "    maxFrameSize: -1\n";
    for (const char* l : {"roiType", "roiMapDeltaQpBlockUnit", "roiMapQpDeltaVersion", "maxBFrames", "hrd",
                          "pictureSkip", "vfr", "svcTLayers", "alignmentEnable", "colorConversionType"})
        expected += std::string("    ") + l + ": 0\n";
    expected += "    sliceSize: 9\n    ltrInterval: 0\n    ltrQpDelta: 0\n    ltrRefGap: 0\n";
    EXPECT_NE(std::string::npos, log.raw().find("]: " + expected));

    // The comment is printed no further than its length.
    static const char kComment[] = "hello world";
    zvmeEncChannelParam jpeg = zvme_test::encParam(ZVME_CODEC_ENC_JPEG, 2);
    jpeg.jpegConfig.pCom = reinterpret_cast<uintptr_t>(kComment);
    // comLength 5 limits the printed comment to "hello", even though the text runs further.
    jpeg.jpegConfig.comLength = 5;
    jpeg.jpegConfig.frameType = 1;
    EncoderChannel j;
    ASSERT_EQ(0u, j.create(&jpeg, 7));
    EXPECT_NE(std::string::npos,
              log.raw().find("]: Enc Channel Param: KX9 2.5.7 (208 bytes)\n  device: 7\n  codecType: 100\n"
                             "  coreMode: 1\n  outbufNum: 2\n  enProfiling: 0\n  jpegConfig: \n"
                             "    codingWidth: 640\n    codingHeight: 480\n    frameType: 1\n    comLength: 5\n"
                             "    pCom: hello\n    losslessEn: 0\n"));
    // A null comment pointer prints as an empty value, and the lines around it are unchanged.
    jpeg.jpegConfig.pCom = 0;
    EncoderChannel k;
    ASSERT_EQ(0u, k.create(&jpeg, 8));
    EXPECT_NE(std::string::npos, log.raw().find("  device: 8\n  codecType: 100\n"));
    EXPECT_NE(std::string::npos, log.raw().find("    comLength: 5\n    pCom: \n    losslessEn: 0\n"));
}

}  // namespace
