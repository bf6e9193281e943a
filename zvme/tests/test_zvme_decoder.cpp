// The decoder channel on the stand-in decoder library: its checks and their
// texts, what reaches the library, what comes back, the parameter dump.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "zv_test_case.h"
#include "zvcm_log_capture.h"
#include "zvme_decoder.h"
#include "zvme_system.h"
#include "zvme_fixtures.h"
#include "zvme_test_support.h"

namespace {

using tarnwick::zvme::DecoderChannel;

using ZvmeDecoder = zvme_test::StandinFixture;

// Each case pairs a codec type with an extra buffer count. A limit of 0 means the count is
// accepted. Any other limit is the number the refusal text must quote: codec 0 with 9 buffers must
// log "ExtraBufferNumber must less than 8. your value = 9".
struct ExtraBufferCase : zvtest::NamedCase<ExtraBufferCase> {
    uint32_t codecType;
    uint32_t extra;
    int limit;  // 0: accepted
};

class ZvmeDecoderExtraBuffers : public ZvmeDecoder, public testing::WithParamInterface<ExtraBufferCase> {};

TEST_P(ZvmeDecoderExtraBuffers, LimitDependsOnTheCodec)
{
    const ExtraBufferCase& c = GetParam();
    zvmeDecChannelParam p = zvme_test::decParam(c.codecType);
    p.extraBufferNumber = c.extra;
    DecoderChannel ch;
    // Device -1 is passed because only the extra buffer check is under test here.
    const uint32_t r = ch.create(&p, -1);
    if (c.limit == 0) {
        EXPECT_EQ(0u, r);
        // An accepted count must survive unchanged into the parameters the channel keeps.
        EXPECT_EQ(c.extra, ch.savedParam().extraBufferNumber);
        return;
    }
    // 402001 is the invalid-parameter result that every refused argument in these tests returns.
    EXPECT_EQ(402001u, r);
    EXPECT_EQ(1u, log.count("ExtraBufferNumber must less than " + std::to_string(c.limit) +
                            ". your value = " + std::to_string(c.extra)));
    EXPECT_TRUE(zvme_test::decCalls().empty());  // refused before the library
}

// Codec 0 accepts 8 and refuses 9 with limit 8. Codecs 1 and 2 accept 64 and refuse 65 with limit
// 64. Codecs 3 and 4 are accepted at 100 and 1000, so no limit applies to them at the values
// tried.
INSTANTIATE_TEST_SUITE_P(Cases, ZvmeDecoderExtraBuffers,
                         testing::Values(ExtraBufferCase{{"type0_8"}, 0, 8, 0}, ExtraBufferCase{{"type0_9"}, 0, 9, 8},
                                         ExtraBufferCase{{"h264_64"}, 1, 64, 0},
                                         ExtraBufferCase{{"h264_65"}, 1, 65, 64},
                                         ExtraBufferCase{{"hevc_65"}, 2, 65, 64},
                                         ExtraBufferCase{{"type3_100"}, 3, 100, 0},
                                         ExtraBufferCase{{"vp9_1000"}, 4, 1000, 0}),
                         zvtest::CaseName());

// The library receives a 56-byte record of fourteen 32-bit words. The device handle (42) comes
// first, then the parameters in the same order as the dump: codecType 2, sourceMode 1, decodeMode
// 2, pixelFormat 3, maxWidth and maxHeight 4096, streamBufferSize 0x1000000, extraBufferNumber 4,
// enProfiling 0, coreMode 5, memoryMode 6, outputAlign 64, apiMode 7.
TEST_F(ZvmeDecoder, CreateHandsTheLibraryItsRecordAndKeepsTheParameters)
{
    const zvmeDecChannelParam p = zvme_test::decParam(2);
    DecoderChannel ch;
    EXPECT_EQ(0u, ch.create(&p, 42));
    EXPECT_EQ(1u, log.count(" Create zmpp decoder channel success!"));
    const auto calls = zvme_test::callsOf(zvme_test::decCalls(), "zmppDecCreateChannel");
    ASSERT_EQ(1u, calls.size());
    // The size is asserted first so that the 56-byte memcmp below never reads past a shorter
    // record.
    ASSERT_EQ(56u, calls[0].recordSize[0]);
    const uint32_t expected[14] = {42, 2, 1, 2, 3, 4096, 4096, 0x1000000, 4, 0, 5, 6, 64, 7};
    EXPECT_EQ(0, std::memcmp(expected, calls[0].records[0], 56));
    const zvmeDecChannelParam saved = ch.savedParam();
    // The saved parameters must match the caller's struct byte for byte, padding included.
    EXPECT_EQ(0, std::memcmp(&p, &saved, sizeof p));

    // A fresh channel is used so the null check is seen on a channel that was never created.
    DecoderChannel none;
    EXPECT_EQ(402001u, none.create(nullptr, 42));
    EXPECT_EQ(1u, log.count("Invalid parameter: nullptr != param"));
}

// Only "Y", "1" and "y" force profiling on. "true", "yes" and an empty value leave it off.
TEST_F(ZvmeDecoder, ForcedProfilingReachesTheLibrary)
{
    struct Case {
        const char* value;
        uint32_t expected;
    };
    for (const Case& c : {Case{"Y", 1}, Case{"1", 1}, Case{"y", 1}, Case{"true", 0}, Case{"yes", 0}, Case{"", 0}}) {
        setenv("ZVME_FORCE_ENCPROFILING", c.value, 1);
        tarnwick::zvme::reloadSettings();
        zvme_test::resetStandins();
        const zvmeDecChannelParam p = zvme_test::decParam();
        DecoderChannel ch;
        ASSERT_EQ(0u, ch.create(&p, 3));
        zmppStandinCall call;
        ASSERT_EQ(0, zmppDecStandinGetCall(0, &call));
        uint32_t profiling = 0;
        // Byte 36 is the tenth word of the 56-byte create record, the enProfiling slot.
        std::memcpy(&profiling, call.records[0] + 36, 4);
        EXPECT_EQ(c.expected, profiling) << c.value;
    }
}

// Of "Y", "1", "yes" and "0", only "Y" and "1" make create log the parameter dump, and it is
// logged exactly once.
TEST_F(ZvmeDecoder, DumpFollowsTheSwitch)
{
    // The header gives the record size (56 bytes). Every field follows on its own
    // two-space-indented line in decimal, so streamBufferSize 0x1000000 prints as 16777216.
    const std::string dump =
        "Dec Channel Param: KX9 2.5.7 (56 bytes)\n  device: -1\n  codecType: 1\n  sourceMode: 1\n  decodeMode: 2\n"
        "  pixelFormat: 3\n  maxWidth: 4096\n  maxHeight: 4096\n  streamBufferSize: 16777216\n"
        "  extraBufferNumber: 4\n  enProfiling: 0\n  coreMode: 5\n  memoryMode: 6\n  outputAlign: 64\n"
        "  apiMode: 7\n";
    for (const char* value : {"Y", "1", "yes", "0"}) {
        setenv("ZVME_DUMP_CFG", value, 1);
        const zvmeDecChannelParam p = zvme_test::decParam();
        DecoderChannel ch;
        ASSERT_EQ(0u, ch.create(&p, -1));
        // The text's own line breaks continue it on further lines of the
        // file; its first line names the function and the level.
        const auto lines = log.take();
        // Exact string comparison: "yes" counts as off even though it begins with "y".
        const bool on = std::string(value) == "Y" || std::string(value) == "1";
        size_t found = 0;
        for (const auto& l : lines) {
            // rfind with position 0 is a starts-with test, so only a line that begins with the
            // dump header is counted.
            if (l.text.rfind("Dec Channel Param: KX9 2.5.7 (56 bytes)", 0) == 0) {
                ++found;
                EXPECT_EQ("dumpParam", l.function);
                EXPECT_EQ("TRACE", l.level);
            }
        }
        EXPECT_EQ(on ? 1u : 0u, found) << value;
        if (on) {
            // Searching the raw output for "]: " followed by the whole text checks that the
            // multi-line dump follows the log prefix without a break.
            EXPECT_NE(std::string::npos, log.raw().find("]: " + dump)) << value;
        }
    }
}

// Each case gives the crop flag for transferFrame and a function that spoils one field of a valid
// frame. The message is the expected text after "Invalid parameter: ", or null if the frame must
// pass.
struct FrameCheckCase : zvtest::NamedCase<FrameCheckCase> {
    bool crop;
    void (*change)(zvmeFrame&);
    const char* message;  // null: accepted
};

class ZvmeDecoderTransfer : public ZvmeDecoder, public testing::WithParamInterface<FrameCheckCase> {};

// A 100x50 frame whose crop is 60x40 at offset (20, 10). The crop's bottom edge, 10 + 40, lies
// exactly on the frame height of 50, so each spoiled field alone is enough to fail.
zvmeFrame transferable()
{
    zvmeFrame f = zvme_test::inputFrame(5);
    f.width = 100;
    f.height = 50;
    f.cropInfo = {60, 40, 20, 10};
    return f;
}

TEST_P(ZvmeDecoderTransfer, ChecksInOrder)
{
    const FrameCheckCase& c = GetParam();
    const zvmeDecChannelParam p = zvme_test::decParam();
    DecoderChannel ch;
    ASSERT_EQ(0u, ch.create(&p, -1));
    zvmeFrame f = transferable();
    c.change(f);
    // Create's log lines are discarded so that a refusal must leave exactly one line, from
    // transferFrame.
    log.take();
    const uint32_t r = ch.transferFrame(&f, c.crop);
    const auto transfers = zvme_test::callsOf(zvme_test::decCalls(), "zmppDecTransferFrame");
    if (c.message == nullptr) {
        EXPECT_EQ(0u, r);
        ASSERT_EQ(1u, transfers.size());
        // The crop flag reaches the library as an integer 1 or 0.
        EXPECT_EQ(c.crop ? 1 : 0, transfers[0].values[0]);
        EXPECT_EQ(1u, log.count(" Zmpp decoder channel transfer frame success!"));
        return;
    }
    EXPECT_EQ(402001u, r);
    EXPECT_TRUE(transfers.empty());
    // Exactly one line shows that checking stops at the first failed condition.
    const auto lines = log.take();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(std::string("Invalid parameter: ") + c.message, lines[0].text);
    EXPECT_EQ("transferFrame", lines[0].function);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZvmeDecoderTransfer,
    testing::Values(
        FrameCheckCase{{"valid_crop"}, true, [](zvmeFrame&) {}, nullptr},
        FrameCheckCase{{"no_crop_ignores_crop_fields"},
                       false,
                       [](zvmeFrame& f) {
                           // With the crop flag off, even a zero-sized crop placed outside the
                           // frame is accepted. The crop checks run only when the flag is set.
                           f.cropInfo = {0, 0, 500, 500};
                       },
                       nullptr},
        FrameCheckCase{{"data_size"}, false, [](zvmeFrame& f) { f.dataSize = 0; }, "0 < frame->dataSize"},
        FrameCheckCase{{"width"}, true, [](zvmeFrame& f) { f.width = 0; }, "0 < frame->width"},
        FrameCheckCase{{"height"}, false, [](zvmeFrame& f) { f.height = 0; }, "0 < frame->height"},
        FrameCheckCase{{"crop_width"}, true, [](zvmeFrame& f) { f.cropInfo.width = 0; }, "0 < frame->cropInfo.width"},
        FrameCheckCase{
            {"crop_height"}, true, [](zvmeFrame& f) { f.cropInfo.height = 0; }, "0 < frame->cropInfo.height"},
        FrameCheckCase{{"x_beyond_width"},
                       true,
                       [](zvmeFrame& f) { f.cropInfo.xOffset = 101; },
                       "(0 <= frame->cropInfo.xOffset && frame->cropInfo.xOffset <= frame->width)"},
        FrameCheckCase{{"y_beyond_height"},
                       true,
                       [](zvmeFrame& f) { f.cropInfo.yOffset = 51; },
                       "(0 <= frame->cropInfo.yOffset && frame->cropInfo.yOffset <= frame->height)"},
        FrameCheckCase{{"x_at_width"},
                       true,
                       [](zvmeFrame& f) { f.cropInfo.xOffset = 100; },
                       "(frame->cropInfo.xOffset + frame->cropInfo.width <= frame->width)"},
        FrameCheckCase{{"y_plus_height"},
                       true,
                       [](zvmeFrame& f) { f.cropInfo.yOffset = 11; },
                       "(frame->cropInfo.yOffset + frame->cropInfo.height <= frame->height)"},
        FrameCheckCase{{"x_sum_wraps"},
                       true,
                       [](zvmeFrame& f) {
                           // 20 + 0xfffffff0 wraps to 4 in 32-bit arithmetic, which would be
                           // within the width of 100. The case expects the sum check to refuse it
                           // anyway.
                           f.cropInfo.xOffset = 20;
                           f.cropInfo.width = 0xfffffff0u;
                       },
                       "(frame->cropInfo.xOffset + frame->cropInfo.width <= frame->width)"}),
    zvtest::CaseName());

// The three argument checks run before any library call. Library results are then mapped by sign:
// 20 becomes 400020 with no log line, -3 becomes 402003 with a failure line, and 0 is success.
TEST_F(ZvmeDecoder, SendStreamChecksAndWarnings)
{
    const zvmeDecChannelParam p = zvme_test::decParam();
    DecoderChannel ch;
    ASSERT_EQ(0u, ch.create(&p, -1));
    zvmeStream s = zvme_test::inputStream(9);
    log.take();
    // Checked in order: the stream pointer, then its data field, then its length.
    EXPECT_EQ(402001u, ch.sendStream(nullptr, 1));
    EXPECT_EQ(1u, log.count("Invalid parameter: nullptr != stream"));
    s.stream = 0;
    EXPECT_EQ(402001u, ch.sendStream(&s, 1));
    EXPECT_EQ(1u, log.count("Invalid parameter: nullptr != stream->stream"));
    s = zvme_test::inputStream(9);
    s.len = 0;
    EXPECT_EQ(402001u, ch.sendStream(&s, 1));
    EXPECT_EQ(1u, log.count("Invalid parameter: 0 < stream->len"));
    EXPECT_TRUE(zvme_test::callsOf(zvme_test::decCalls(), "zmppDecSendStream").empty());

    s = zvme_test::inputStream(9);
    zvme_test::script(true, "zmppDecSendStream", {20, -3, 0});
    EXPECT_EQ(400020u, ch.sendStream(&s, 7));
    EXPECT_TRUE(log.take().empty());  // a warning of the library draws no line
    EXPECT_EQ(402003u, ch.sendStream(&s, 7));
    EXPECT_EQ(1u, log.count(" Zmpp decoder channel send frame failed! error code = -3"));
    EXPECT_EQ(0u, ch.sendStream(&s, 7));
    EXPECT_EQ(1u, log.count(" Zmpp decoder channel send stream success!"));
    const auto sends = zvme_test::callsOf(zvme_test::decCalls(), "zmppDecSendStream");
    ASSERT_EQ(3u, sends.size());
    // values[0] is the time-out argument 7 passed straight through. The recorded stream record
    // carries the caller's data field and the pts 9 from inputStream(9).
    EXPECT_EQ(7, sends[2].values[0]);
    zmppStream lib;
    std::memcpy(&lib, sends[2].records[0], sizeof lib);
    EXPECT_EQ(s.stream, lib.stream);
    EXPECT_EQ(9u, lib.pts);
}

TEST_F(ZvmeDecoder, ReceivedFrameComesBackAndTheOptionStaysTheCallers)
{
    const zvmeDecChannelParam p = zvme_test::decParam();
    DecoderChannel ch;
    ASSERT_EQ(0u, ch.create(&p, -1));
    ASSERT_EQ(0u, ch.start());
    zvmeFrame f;
    // Filling the frame with 0xee shows which bytes receiveFrame writes and which it leaves alone.
    std::memset(&f, 0xee, sizeof f);
    zvmeDecReceiveOption opt = {3, 4};
    EXPECT_EQ(401001u, ch.receiveFrame(&f, &opt, 5));  // nothing sent yet
    const zvmeStream s = zvme_test::inputStream(77);
    ASSERT_EQ(0u, ch.sendStream(&s, 5));
    EXPECT_EQ(0u, ch.receiveFrame(&f, &opt, 5));
    EXPECT_EQ(77u, f.pts);
    EXPECT_EQ(1920u, f.width);
    EXPECT_EQ(1080u, f.height);
    EXPECT_EQ(0xeeeeeeeeu, f.reserved124);  // bytes no field names stay the caller's
    EXPECT_EQ(3u, opt.mode);
    EXPECT_EQ(4u, opt.flags);  // the library wrote into its copy only
    const auto receives = zvme_test::callsOf(zvme_test::decCalls(), "zmppDecReceiveFrame");
    // Two receive calls reached the library: the early one that found nothing and the successful
    // one. The option passed each time was an 8-byte record equal to the caller's.
    ASSERT_EQ(2u, receives.size());
    EXPECT_EQ(8u, receives[1].recordSize[1]);
    EXPECT_EQ(0, std::memcmp(&opt, receives[1].records[1], 8));
    EXPECT_EQ(0u, ch.stop());
    EXPECT_EQ(401002u, ch.receiveFrame(&f, &opt, 5));  // drained and stopped
    EXPECT_EQ(402001u, ch.receiveFrame(nullptr, &opt, 5));
}

// Each query writes its output only when the library succeeds. Negative results map to 402000 plus
// their magnitude: -6 gives 402006, -10 gives 402010.
TEST_F(ZvmeDecoder, QueriesCopyOutOnlyOnSuccess)
{
    const zvmeDecChannelParam p = zvme_test::decParam();
    DecoderChannel ch;
    ASSERT_EQ(0u, ch.create(&p, -1));
    zvmeDecStatus status;
    // The 0x55 pattern shows that a failed getStatus leaves the caller's struct untouched.
    std::memset(&status, 0x55, sizeof status);
    zvme_test::script(true, "zmppDecGetStatus", {-6});
    EXPECT_EQ(402006u, ch.getStatus(&status));
    EXPECT_EQ(0x55555555u, status.state);
    EXPECT_EQ(1u, log.count(" Get zmpp decoder channel status failed! error code = -6"));
    EXPECT_EQ(0u, ch.getStatus(&status));
    EXPECT_EQ(1u, status.state);
    EXPECT_EQ(402001u, ch.getStatus(nullptr));
    EXPECT_EQ(1u, log.count("Invalid parameter: nullptr != state"));

    uint32_t count = 99;
    zvme_test::script(true, "zmppDecGetIdleDpbBufferCount", {-10, 6});
    EXPECT_EQ(402010u, ch.getIdleDpbBufferCount(&count));  // not a count
    EXPECT_EQ(99u, count);
    EXPECT_EQ(0u, ch.getIdleDpbBufferCount(&count));
    EXPECT_EQ(6u, count);

    const zvmeStream s = zvme_test::inputStream(1);
    zvmeJpegInfo jpeg{};
    zvmeVideoInfo video{};
    // With both arguments null, the message names jpegInfo, so that check runs before the stream
    // check.
    EXPECT_EQ(402001u, DecoderChannel::getJpegInfo(nullptr, nullptr));
    EXPECT_EQ(1u, log.count("Invalid parameter: nullptr != jpegInfo"));
    zvmeStream empty = s;
    empty.stream = 0;
    EXPECT_EQ(402001u, DecoderChannel::getVideoInfo(&empty, 1, &video));
    EXPECT_EQ(1u, log.count("Invalid parameter: nullptr != stream->stream"));
    EXPECT_EQ(0u, DecoderChannel::getJpegInfo(&s, &jpeg));
    EXPECT_EQ(1920u, jpeg.width);
    EXPECT_EQ(0u, DecoderChannel::getVideoInfo(&s, 2, &video));
    EXPECT_EQ(1080u, video.height);
    EXPECT_EQ(2u, video.more[0]);

    uint32_t channels = 0;
    // devFd is checked before the channels pointer: -1 is refused even with a valid pointer.
    EXPECT_EQ(402001u, DecoderChannel::getDecAvailableChannels(-1, 1, &channels));
    EXPECT_EQ(1u, log.count("Invalid parameter: devFd >= 0"));
    EXPECT_EQ(402001u, DecoderChannel::getDecAvailableChannels(0, 1, nullptr));
    EXPECT_EQ(1u, log.count("Invalid parameter: channels != nullptr"));
}

}  // namespace
