// libzvme end to end on the simulator's two-die host: libzvcm initialised
// with its device set (legacy op mode), the real runtime, the stand-in codec
// libraries. What the codec libraries receive is checked byte for byte, the
// descriptor they get by the node it names, and the log by its lines.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "zv_scratch.h"
#include "zv_test_case.h"
#include "zvcm.h"
#include "zvcm_log_capture.h"
#include "zvme.h"
#include "zvme_fixtures.h"
#include "zvme_test_support.h"
#include "zvsim_client.h"

namespace {

using zvme_test::callsOf;
using zvme_test::decCalls;
using zvme_test::encCalls;

// The program runs a second time with ZVME_FORCE_ENCPROFILING=Y in its
// environment: then only the cases that show parameter records, under a
// suite name of their own.
#ifdef ZVME_FORCED_PROFILING
constexpr uint32_t kProfiling = 1;
// Renaming the fixture gives the profiled run's cases a suite name of their own; kProfiling is the
// enProfiling value the parameter records must then carry.
#define ZvmeOnTheCard ZvmeOnTheCardProfiled
#else
// Without forcing, the records carry the caller's enProfiling, which the fixtures' parameters
// leave at 0.
constexpr uint32_t kProfiling = 0;
#endif

uint64_t rdevOf(const char* path)
{
    struct stat st {};
    EXPECT_EQ(0, stat(path, &st)) << path;
    return st.st_rdev;
}

// Counts non-overlapping occurrences of line in text, stepping past each match; used for the
// simulator trace's close lines.
size_t countLines(const std::string& text, const std::string& line)
{
    size_t n = 0;
    size_t at = 0;
    while ((at = text.find(line, at)) != std::string::npos) {
        ++n;
        at += line.size();
    }
    return n;
}

class ZvmeOnTheCard : public zvme_test::CardFixture {
protected:
    // The trace is cleared after the base set-up so that later counts see only this case's opens
    // and closes.
    void SetUp() override
    {
        CardFixture::SetUp();
        zvsim::ClearTrace();
    }
};

#ifndef ZVME_FORCED_PROFILING
TEST_F(ZvmeOnTheCard, InitialisationHandsTheRuntimeToBothLibraries)
{
    // RTLD_NOLOAD only finds a runtime that is already loaded, here the one the fixture's
    // initialisation bound, and returns that same handle.
    void* runtime = dlopen("libzvccrt.so", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(nullptr, runtime);
    zmppInitParam dec{}, enc{};
    ASSERT_EQ(0, zmppDecStandinInitRecord(&dec));
    ASSERT_EQ(0, zmppEncStandinInitRecord(&enc));
    // Both libraries must receive byte-identical init records.
    EXPECT_EQ(0, std::memcmp(&dec, &enc, sizeof dec));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(runtime), dec.runtime.library);
    // The names follow the record's seven slots from init onward; the null entry is the unused
    // slot, which must hold 0.
    const char* names[] = {"zvccrt_init",
                           nullptr,
                           "zvccrt_malloc_video",
                           "zvccrt_free_video",
                           "zvccrt_get_video_reserver_ddr",
                           "zvccrt_get_current_pid",
                           "zvccrt_get_process_status"};
    // The slots are read as seven consecutive 64-bit words starting at init.
    const uint64_t* slots = &dec.runtime.init;
    for (size_t i = 0; i < 7; ++i) {
        const uint64_t expected = names[i] == nullptr ? 0 : reinterpret_cast<uintptr_t>(dlsym(runtime, names[i]));
        // Each named entry point must resolve to non-zero, and only the unused slot may be 0.
        EXPECT_NE(names[i] == nullptr, expected != 0);
        EXPECT_EQ(expected, slots[i]) << i;
    }
    EXPECT_EQ(1u, dec.logEnable);
    EXPECT_NE(nullptr, reinterpret_cast<void*>(dec.logCallback));
    EXPECT_EQ(0u, dec.logLevel);  // every level of module 4 is on
    const auto* bytes = reinterpret_cast<const uint8_t*>(&dec);
    // Bytes that the init record never sets must still be zero from the memset.
    for (size_t i : {68, 69, 70, 71}) EXPECT_EQ(0, bytes[i]);
    for (size_t i = 84; i < sizeof dec; ++i) EXPECT_EQ(0, bytes[i]);
    dlclose(runtime);

    // The fixture has already initialised, so a second call is refused with 403004. It logs its
    // API trace line and the refusal, and calls neither library again.
    EXPECT_EQ(403004u, zvmeSystemInitialize());
    const auto lines = log.take();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("ZV_API: zvmeSystemInitialize Args:[]", lines[0].text);
    EXPECT_EQ(11, lines[0].module);
    EXPECT_EQ("zvme has been initialized", lines[1].text);
    EXPECT_EQ("zvmeUtilsSystemInitialize", lines[1].function);
    // The count stays at the fixture's two calls, one per library.
    EXPECT_EQ(2u, callsOf(decCalls(), "zmppInitDecoder").size() + callsOf(encCalls(), "zmppInitEncoder").size());

    EXPECT_EQ(0u, zvmeSystemUninitialize());
    EXPECT_EQ(402009u, zvmeSystemUninitialize());
    EXPECT_EQ(0u, zvmeSystemInitialize());  // the libraries are initialised again
    // The decoder library has now been initialised twice.
    EXPECT_EQ(2u, callsOf(decCalls(), "zmppInitDecoder").size());
}

TEST_F(ZvmeOnTheCard, CodecLibrariesLogThroughTheLogger)
{
    // Pairs a codec-library level with the logger level name its message must appear at.
    struct Case {
        int level;
        const char* loggerLevel;
    };
    // 9 and -1 lie outside 0-5 and come out at info.
    for (const Case& c : {Case{0, "TRACE"}, Case{3, "WARN "}, Case{4, "ERROR"}, Case{5, "FATAL"}, Case{9, "INFO "},
                          Case{-1, "INFO "}}) {
        ASSERT_EQ(0, zmppDecStandinLog(c.level, "dec", "a message"));
        const auto lines = log.take();
        ASSERT_EQ(1u, lines.size()) << c.level;
        EXPECT_EQ("LL_dec: a message", lines[0].text);
        EXPECT_EQ(4, lines[0].module);
        EXPECT_EQ(c.loggerLevel, lines[0].level) << c.level;
        EXPECT_EQ("zmppDecStandinLog", lines[0].function);
    }
}

#endif  // ZVME_FORCED_PROFILING

TEST_F(ZvmeOnTheCard, DecoderChannelsByIdFromCreateToDestroy)
{
    // Channel ids are chosen by the caller; this case uses 7.
    zvmeDecChannelParam param = zvme_test::decParam(ZVME_CODEC_DEC_HEVC);
    ASSERT_EQ(0u, zvmeCreateDecoderChannel(&param, 7));
    const auto creates = callsOf(decCalls(), "zmppDecCreateChannel");
    ASSERT_EQ(1u, creates.size());
    EXPECT_EQ(rdevOf("/dev/zv_video0"), creates[0].deviceRdev);  // device 0's video node, open
    zmppDecChannelParam lib;
    std::memcpy(&lib, creates[0].records[0], sizeof lib);
    // The 56-byte record read as 14 words: the descriptor first, then the caller's fields, the
    // fixed 4096 by 4096 size and the 16 MiB buffer, and profiling as forced or not.
    const uint32_t expected[14] = {lib.device, 2, 1, 2, 3, 4096, 4096, 0x1000000, 4, kProfiling, 5, 6, 64, 7};
    EXPECT_EQ(0, std::memcmp(expected, creates[0].records[0], 56));
    EXPECT_EQ(1u, log.count("Creating dec channel 7"));
    EXPECT_NE(std::string::npos, log.raw().find("Created dec channel 7, devId=0, devFd=" +
                                                std::to_string(static_cast<int>(lib.device)) + ", channel=0x"));

    // A second create on a used id is refused with 405003 and logged. Encoder ids are counted
    // apart from decoder ids, so 7 is still free there.
    EXPECT_EQ(405003u, zvmeCreateDecoderChannel(&param, 7));
    EXPECT_EQ(1u, log.count("The channel 7 has been created"));
    zvmeEncChannelParam encoder = zvme_test::encParam();
    EXPECT_EQ(0u, zvmeCreateEncoderChannel(&encoder, 7));  // the other name space

    ASSERT_EQ(0u, zvmeStartDecoder(7));
    static const uint8_t kBytes[] = {0, 0, 0, 1, 0x67, 0x42};
    for (uint64_t pts = 1; pts <= 3; ++pts) {
        zvmeStream s = zvme_test::inputStream(pts * 100, kBytes, sizeof kBytes);
        s.reserved12 = 0xffffffff;  // not carried
        s.info[15] = 0x1234;
        // Each stream is sent with a 60,000 ms limit, which must reach the library unchanged.
        ASSERT_EQ(0u, zvmeSendStreamToDecoder(7, &s, 60000));
    }
    const auto sends = callsOf(decCalls(), "zmppDecSendStream");
    ASSERT_EQ(3u, sends.size());
    // Only the copied rows are set here, so the all-ones reserved word must be absent from what
    // the library received.
    zmppStream expectedStream{};
    expectedStream.stream = reinterpret_cast<uintptr_t>(kBytes);
    expectedStream.len = sizeof kBytes;
    expectedStream.pts = 100;
    expectedStream.info[15] = 0x1234;
    EXPECT_EQ(0, std::memcmp(&expectedStream, sends[0].records[0], sizeof expectedStream));
    EXPECT_EQ(60000, sends[0].values[0]);

    zvmeDecStatus status{};
    ASSERT_EQ(0u, zvmeGetDecoderStatus(7, &status));
    EXPECT_EQ(2u, status.state);
    uint32_t idle = 0;
    EXPECT_EQ(0u, zvmeDecGetIdleDpbBufferCount(7, &idle));
    EXPECT_EQ(4u, idle);
    zvmeStreamInfo info{};
    EXPECT_EQ(0u, zvmeGetStreamInfoFromDecoder(7, &info));
    EXPECT_EQ(2u, info.words[0]);

    zvmeDecReceiveOption opt = {0, 0};
    for (uint64_t pts = 1; pts <= 3; ++pts) {
        zvmeFrame f{};
        ASSERT_EQ(0u, zvmeReceiveFrameFromDecoder(7, &f, &opt, 60000));
        EXPECT_EQ(pts * 100, f.pts);
        if (pts == 1) {
            // After the transfer, the frame's width reads 1280, the crop width set just before it.
            f.cropInfo = {1280, 720, 0, 0};
            EXPECT_EQ(0u, zvmeTransferFrameFromDecoder(7, &f, 1));
            EXPECT_EQ(1280u, f.width);
        }
        EXPECT_EQ(0u, zvmeDecReleaseFrame(7, &f, 60000));
    }
    zvmeFrame none{};
    // With nothing queued, a 10 ms wait ends with 401001; once the channel is stopped, the answer
    // is 401002.
    EXPECT_EQ(401001u, zvmeReceiveFrameFromDecoder(7, &none, &opt, 10));
    ASSERT_EQ(0u, zvmeStopDecoder(7));
    EXPECT_EQ(401002u, zvmeReceiveFrameFromDecoder(7, &none, &opt, 10));

    // A reset gives the id a new channel on a new descriptor, started.
    ASSERT_EQ(0u, zvmeResetDecoder(7));
    EXPECT_EQ(1u, callsOf(decCalls(), "zmppDecDestroyChannel").size());
    const auto recreated = callsOf(decCalls(), "zmppDecCreateChannel");
    ASSERT_EQ(2u, recreated.size());
    // With the first 4 bytes (the descriptor) skipped, the two create records must be identical,
    // so a reset changes only the descriptor.
    EXPECT_EQ(0, std::memcmp(recreated[0].records[0] + 4, recreated[1].records[0] + 4, 52));
    EXPECT_EQ(rdevOf("/dev/zv_video0"), recreated[1].deviceRdev);
    ASSERT_EQ(0u, zvmeGetDecoderStatus(7, &status));
    EXPECT_EQ(2u, status.state);

    // Destroying a started channel stops it first; the descriptor is closed.
    log.take();
    // With the log taken above and the trace cleared, the counts below cover only the destroy.
    zvsim::ClearTrace();
    ASSERT_EQ(0u, zvmeDestroyDecoderChannel(7));
    const auto all = decCalls();
    ASSERT_GE(all.size(), 2u);
    // The last two library calls must be the stop followed by the destroy.
    EXPECT_STREQ("zmppDecStop", all[all.size() - 2].function);
    EXPECT_STREQ("zmppDecDestroyChannel", all.back().function);
    EXPECT_EQ(1u, countLines(zvsim::Trace(), "close zv_video0"));
    EXPECT_EQ(1u, log.count("Destroying dec channel 7"));
    // The id is gone, so destroy and reset both answer 405003, and the failed reset creates
    // nothing.
    EXPECT_EQ(405003u, zvmeDestroyDecoderChannel(7));
    EXPECT_EQ(405003u, zvmeResetDecoder(7));
    EXPECT_EQ(2u, callsOf(decCalls(), "zmppDecCreateChannel").size());  // the reset created nothing
    EXPECT_EQ(0u, zvmeDestroyEncoderChannel(7));
    EXPECT_EQ(0u, zmppDecStandinOpenChannels() + zmppEncStandinOpenChannels());
}

TEST_F(ZvmeOnTheCard, EncoderChannelsByIdFromCreateToDestroy)
{
    zvmeEncChannelParam param = zvme_test::encParam(ZVME_CODEC_ENC_AV1, 4);
    // A negative value and a fractional one must pass through as raw bytes, like every other
    // field.
    param.videoConfig.crf = -3;
    param.videoConfig.aqStrength = 0.5f;
    // Whatever the caller puts past public byte 187 is missing from the expected record, which
    // copies only the two ranges the conversion passes.
    param.reserved188 = 0xffffffff;
    ASSERT_EQ(0u, zvmeCreateEncoderChannel(&param, 3));
    const auto creates = callsOf(encCalls(), "zmppEncCreateChannel");
    ASSERT_EQ(1u, creates.size());
    EXPECT_EQ(rdevOf("/dev/zv_video0"), creates[0].deviceRdev);
    zmppEncChannelParam lib;
    std::memcpy(&lib, creates[0].records[0], sizeof lib);
    zmppEncChannelParam expected;
    std::memset(&expected, 0, sizeof expected);
    expected.device = lib.device;
    // Public bytes 0-15 go to library bytes 4-19, and public 16-187 to library 24-195, as in
    // kEncParamRows.
    std::memcpy(reinterpret_cast<uint8_t*>(&expected) + 4, &param, 16);
    std::memcpy(reinterpret_cast<uint8_t*>(&expected) + 24, reinterpret_cast<uint8_t*>(&param) + 16, 172);
    expected.enProfiling = kProfiling;
    EXPECT_EQ(0, std::memcmp(&expected, &lib, sizeof lib));

    ASSERT_EQ(0u, zvmeStartEncoder(3));
    for (uint64_t pts = 1; pts <= 3; ++pts) {
        zvmeFrame f = zvme_test::inputFrame(pts);
        // A null frame parameter pointer is accepted.
        ASSERT_EQ(0u, zvmeSendFrameToEncoder(3, &f, nullptr, 1000));
    }
    zvmeStream out{};
    // Only the first frame's stream is taken and released before the stop.
    ASSERT_EQ(0u, zvmeReceiveStreamFromEncoder(3, &out, 0));
    EXPECT_EQ(1u, out.pts);
    EXPECT_EQ(0u, zvmeEncReleaseStream(3, &out, 0));
    ASSERT_EQ(0u, zvmeStopEncoder(3));  // two more from the flush
    size_t received = 0;
    while (zvmeReceiveStreamFromEncoder(3, &out, 0) == 0) {
        ++received;
        EXPECT_EQ(0u, zvmeEncReleaseStream(3, &out, 0));
    }
    // The drain takes the streams still queued together with those the stop's flush added, four in
    // all.
    EXPECT_EQ(4u, received);
    EXPECT_EQ(401002u, zvmeReceiveStreamFromEncoder(3, &out, 0));

    ASSERT_EQ(0u, zvmeResetEncoder(3));  // started again on a new descriptor
    zvmeFrame f = zvme_test::inputFrame(9);
    EXPECT_EQ(0u, zvmeSendFrameToEncoder(3, &f, nullptr, 1000));
    zvsim::ClearTrace();
    ASSERT_EQ(0u, zvmeDestroyEncoderChannel(3));  // flushed first
    // There is one close of the video node: the destroy closes the descriptor of the channel
    // created by the reset.
    EXPECT_EQ(1u, countLines(zvsim::Trace(), "close zv_video0"));
    const auto all = encCalls();
    EXPECT_STREQ("zmppEncDestroyChannel", all.back().function);
    // The library call just before the destroy answered 101 (401002 in the result map), the end of
    // the flush.
    EXPECT_EQ(101, all[all.size() - 2].result);

    zvmeEncChannelParam jpeg = zvme_test::encParam(ZVME_CODEC_ENC_JPEG, 1);
    ASSERT_EQ(0u, zvmeCreateEncoderChannel(&jpeg, 4));
    zvmeStream js{};
    // JPEG encodes one frame synchronously on a channel that was created but never started. The
    // stream carries the frame's pts of 9.
    EXPECT_EQ(0u, zvmeJpegSyncEncoder(4, &f, &js, nullptr, 3000));
    EXPECT_EQ(9u, js.pts);
    EXPECT_EQ(0u, zvmeDestroyEncoderChannel(4));
}

#ifndef ZVME_FORCED_PROFILING
TEST_F(ZvmeOnTheCard, JpegOneShotDecode)
{
    zvmeDecChannelParam param = zvme_test::decParam(0);
    ASSERT_EQ(0u, zvmeCreateDecoderChannel(&param, 1));
    ASSERT_EQ(0u, zvmeStartDecoder(1));
    zvmeStream s = zvme_test::inputStream(5);
    zvmeFrame f{};
    // The one-shot decode sends once and then receives once, and the 500 ms limit is passed to the
    // receive.
    EXPECT_EQ(0u, zvmeJpegSyncDecoder(1, &s, &f, 500));
    EXPECT_EQ(5u, f.pts);
    const auto receives = callsOf(decCalls(), "zmppDecReceiveFrame");
    ASSERT_EQ(1u, receives.size());
    const zvmeDecReceiveOption both = {1, 1};
    // The receive is given an option record of {1, 1}.
    EXPECT_EQ(0, std::memcmp(&both, receives[0].records[1], 8));
    EXPECT_EQ(500, receives[0].values[0]);
    // A scripted send failure of -107 comes back as 403008.
    zvme_test::script(true, "zmppDecSendStream", {-107});
    EXPECT_EQ(403008u, zvmeJpegSyncDecoder(1, &s, &f, 500));
    EXPECT_EQ(1u, callsOf(decCalls(), "zmppDecReceiveFrame").size());  // not after a failed send
}

TEST_F(ZvmeOnTheCard, AvailableChannelsOnADescriptorOfTheirOwn)
{
    uint32_t channels = 0;
    zmppDecStandinSet("available", 5);
    ASSERT_EQ(0u, zvmeGetDecoderAvailableChannels(2, &channels));
    EXPECT_EQ(5u, channels);
    const auto dec = callsOf(decCalls(), "zmppDecGetAvailableChannels");
    ASSERT_EQ(1u, dec.size());
    EXPECT_EQ(rdevOf("/dev/zv_video0"), dec[0].deviceRdev);
    // The device id 2 reaches the library as the second value.
    EXPECT_EQ(2, dec[0].values[1]);
    ASSERT_EQ(0u, zvmeGetEncoderAvailableChannels(&channels));
    EXPECT_EQ(8u, channels);
    // Each query opened a descriptor of its own and closed it again, two closes in all.
    EXPECT_EQ(2u, countLines(zvsim::Trace(), "close zv_video0"));
    zvme_test::script(false, "zmppEncGetAvailableChannels", {-13});
    // -13 maps to 402013, and the earlier count of 8 stays.
    EXPECT_EQ(402013u, zvmeGetEncoderAvailableChannels(&channels));
    EXPECT_EQ(8u, channels);  // a failure is not a count
}

TEST_F(ZvmeOnTheCard, UninitialisationDestroysEveryChannelInIdOrder)
{
    zvmeDecChannelParam dp = zvme_test::decParam();
    zvmeEncChannelParam ep = zvme_test::encParam();
    std::vector<uint64_t> handles(4);
    // The channels are created in the order 3, 1, 2, and each decoder handle is recorded by its
    // id.
    for (uint32_t id : {3u, 1u, 2u}) {
        ASSERT_EQ(0u, zvmeCreateDecoderChannel(&dp, id));
        handles[id] = callsOf(decCalls(), "zmppDecCreateChannel").back().handle;
        ASSERT_EQ(0u, zvmeCreateEncoderChannel(&ep, id));
    }
    ASSERT_EQ(0u, zvmeStartDecoder(2));
    // Results are scripted per call, so in id order the second destroy is the one that fails.
    zvme_test::script(true, "zmppDecDestroyChannel", {0, -9});  // channel 2 fails
    log.take();
    // Uninitialisation still succeeds despite the failed destroy, and it still destroys all three
    // channels.
    EXPECT_EQ(0u, zvmeSystemUninitialize());
    const auto destroys = callsOf(decCalls(), "zmppDecDestroyChannel");
    ASSERT_EQ(3u, destroys.size());
    // The destroys follow ids 1, 2 and 3, not the order of creation.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(handles[i + 1], destroys[i].handle) << i;
    EXPECT_EQ(3u, callsOf(encCalls(), "zmppEncDestroyChannel").size());
    // Only channel 2 was started, so it is the only one stopped first.
    EXPECT_EQ(1u, callsOf(decCalls(), "zmppDecStop").size());
    std::vector<std::string> info;
    for (const auto& l : log.take()) {
        if (l.function == "uninitialize") info.push_back(l.text);
    }
    // The manager's five log lines must match exactly as the code writes them.
    const std::vector<std::string> expected = {"Uninitializing dec & enc channels...", "Uninitializing dec channels: 3",
                                               "Uninitializd dec channels: 3", "Uninitializing enc channels: 3",
                                               "Uninitialized enc channels: 3"};
    EXPECT_EQ(expected, info);
    uint32_t idle = 0;
    // After uninitialisation the ids are unknown, so the query answers 405003.
    EXPECT_EQ(405003u, zvmeDecGetIdleDpbBufferCount(1, &idle));
    EXPECT_EQ(0u, zvmeSystemInitialize());
    EXPECT_EQ(0u, zvmeCreateDecoderChannel(&dp, 1));  // the ids are free again
}

#endif  // ZVME_FORCED_PROFILING

TEST_F(ZvmeOnTheCard, DumpsWhenAsked)
{
    // The variable is set only around the two creates and unset before anything else runs, so that
    // other cases do not dump.
    setenv("ZVME_DUMP_CFG", "1", 1);
    zvmeDecChannelParam dp = zvme_test::decParam();
    zvmeEncChannelParam ep = zvme_test::encParam(ZVME_CODEC_ENC_H264, 2);
    ASSERT_EQ(0u, zvmeCreateDecoderChannel(&dp, 1));
    ASSERT_EQ(0u, zvmeCreateEncoderChannel(&ep, 1));
    unsetenv("ZVME_DUMP_CFG");
    zmppDecChannelParam lib;
    std::memcpy(&lib, callsOf(decCalls(), "zmppDecCreateChannel")[0].records[0], sizeof lib);
    const std::string raw = log.raw();
    // Each dump names the record's size, 56 or 208 bytes, and then lists its fields one per line,
    // with nested fields indented.
    EXPECT_NE(std::string::npos, raw.find("]: Dec Channel Param: KX9 2.5.7 (56 bytes)\n  device: " +
                                          std::to_string(static_cast<int>(lib.device)) + "\n  codecType: 1\n"));
    EXPECT_NE(std::string::npos, raw.find("  enProfiling: " + std::to_string(kProfiling) + "\n  coreMode: 5\n"));
    EXPECT_NE(std::string::npos, raw.find("]: Enc Channel Param: KX9 2.5.7 (208 bytes)\n  device: "));
    EXPECT_NE(std::string::npos, raw.find("  codecType: 101\n  coreMode: 1\n  outbufNum: 2\n  enProfiling: " +
                                          std::to_string(kProfiling) + "\n  videoConfig: \n    profile: 0\n"));
}

#ifndef ZVME_FORCED_PROFILING
TEST_F(ZvmeOnTheCard, CodecLibraryInitialisationFailures)
{
    // The library is uninitialised first so that initialisation can be tried again under scripted
    // failures.
    ASSERT_EQ(0u, zvmeSystemUninitialize());
    zvme_test::script(true, "zmppInitDecoder", {-3});
    EXPECT_EQ(403004u, zvmeSystemInitialize());
    EXPECT_EQ(1u, log.count("zmppInitDecoder failed -3"));
    // A failed initialisation leaves the library uninitialised, so uninitialisation answers
    // 402009.
    EXPECT_EQ(402009u, zvmeSystemUninitialize());  // left uninitialised
    zvme_test::script(false, "zmppInitEncoder", {7});
    EXPECT_EQ(404003u, zvmeSystemInitialize());
    EXPECT_EQ(1u, log.count("zmppInitEncoder failed 7"));
    EXPECT_EQ(402009u, zvmeSystemUninitialize());
    // With no failure scripted, initialisation succeeds, and the runtime left bound by the failed
    // attempts is closed at that point.
    EXPECT_EQ(0u, zvmeSystemInitialize());
}

// The level the codec libraries get from the logger's threshold of module 4.
struct LevelCase : zvtest::NamedCase<LevelCase> {
    // The module 4 threshold written into the config, and the level the codec libraries must
    // receive under it.
    const char* priority;
    uint32_t level;
};

class ZvmeCodecLogLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(ZvmeCodecLogLevel, FollowsTheThreshold)
{
    zvtest::ScratchDir scratch("zvme-level-");
    const std::string& dir = scratch.path();
    {
        // The config has twelve channels, all at trace except channel 4, so only module 4's
        // threshold differs.
        std::ofstream cfg(scratch / "kslog.cfg");
        for (int n = 0; n < 12; ++n) {
            cfg << "- channel: " << n << "\n  sync: s\n  priority: " << (n == 4 ? GetParam().priority : "trace")
                << "\n  - device: 0\n    disable: false\n    out_type: file\n    path: " << dir << "/out\n    file: c"
                << n << "\n";
        }
    }
    // The logger reads its config from this directory.
    setenv("ZVCM_LOG_CFG", dir.c_str(), 1);
    setenv("ZVCM_ENABLE_LEGACY_OPMODE", "1", 1);
    zvme_test::resetStandins();
    ASSERT_EQ(0u, zvcmInitialize(nullptr));
    ASSERT_EQ(0u, zvmeSystemInitialize());
    zmppInitParam dec{}, enc{};
    ASSERT_EQ(0, zmppDecStandinInitRecord(&dec));
    ASSERT_EQ(0, zmppEncStandinInitRecord(&enc));
    EXPECT_EQ(GetParam().level, dec.logLevel);
    EXPECT_EQ(GetParam().level, enc.logLevel);
    zvmeSystemUninitialize();
    zvcmUninitialize();
    std::string error;
    EXPECT_TRUE(scratch.Remove(&error)) << error;
}

// warn and error both give 4, because none of levels 0-2 is on. alarm and fatal give 5, through
// level 6.
INSTANTIATE_TEST_SUITE_P(Thresholds, ZvmeCodecLogLevel,
                         testing::Values(LevelCase{{"trace"}, "trace", 0}, LevelCase{{"debug"}, "debug", 1},
                                         LevelCase{{"info"}, "info", 2}, LevelCase{{"warn"}, "warn", 4},
                                         LevelCase{{"error"}, "error", 4}, LevelCase{{"alarm"}, "alarm", 5},
                                         LevelCase{{"fatal"}, "fatal", 5}),
                         zvtest::CaseName());

// Without a device set for the thread, no channel can open one.
TEST(ZvmeWithoutDevice, ChannelsNeedTheThreadsDevice)
{
    zvcm_test::LogCapture log;
    setenv("ZVCM_ENABLE_LEGACY_OPMODE", "1", 1);
    zvme_test::resetStandins();
    ASSERT_EQ(0u, zvcmInitialize(nullptr));
    ASSERT_EQ(0u, zvmeSystemInitialize());
    zvmeDecChannelParam dp = zvme_test::decParam();
    log.take();
    // With no zvcmSetDevice call, the create fails with 405001, logs the logger library's failure
    // and never reaches the decoder library.
    EXPECT_EQ(405001u, zvmeCreateDecoderChannel(&dp, 1));
    EXPECT_EQ(1u, log.count("ZVCM get device failed 101013"));
    EXPECT_TRUE(callsOf(decCalls(), "zmppDecCreateChannel").empty());
    uint32_t channels = 0;
    // The encoder's count query also needs a device, and it fails the same way.
    EXPECT_EQ(405001u, zvmeGetEncoderAvailableChannels(&channels));
    EXPECT_EQ(0u, zvmeSystemUninitialize());
    zvcmUninitialize();
}

// A device whose video node does not open gets its DRM render node.
TEST(ZvmeRenderNode, UsedWhenTheVideoNodeIsMissing)
{
    std::ifstream in(std::string(getenv("ZV_SOURCE_DIR")) + "/sim/hosts/kx5-runtime-2die.json");
    std::string host((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string first = "{\"die_index\": 0,";
    const size_t at = host.find(first);
    ASSERT_NE(std::string::npos, at);
    // In the simulator's host description, die 0 loses its video node and gains render node 128.
    host.insert(at + first.size(),
                " \"nodes\": {\"zv_video\": {\"in_dev\": false}}, \"runtime_node\": {\"render_id\": 128},");
    zvsim::LoadHost(host);
    setenv("ZVCM_DEVICE_CHECK", "1", 1);
    zvcm_test::LogCapture log;
    setenv("ZVCM_ENABLE_LEGACY_OPMODE", "1", 1);
    zvme_test::resetStandins();
    ASSERT_EQ(0u, zvcmInitialize(nullptr));
    ASSERT_EQ(0u, zvcmSetDevice(0));
    ASSERT_EQ(0u, zvmeSystemInitialize());
    zvmeDecChannelParam dp = zvme_test::decParam();
    ASSERT_EQ(0u, zvmeCreateDecoderChannel(&dp, 1));
    // The descriptor the library received names /dev/dri/renderD128.
    EXPECT_EQ(rdevOf("/dev/dri/renderD128"), callsOf(decCalls(), "zmppDecCreateChannel")[0].deviceRdev);
    zvsim::ClearTrace();
    EXPECT_EQ(0u, zvmeDestroyDecoderChannel(1));
    // Destroying the channel closes that render node exactly once.
    EXPECT_EQ(1u, countLines(zvsim::Trace(), "close renderD128"));
    EXPECT_EQ(0u, zvmeSystemUninitialize());
    zvcmUninitialize();
}

#endif  // ZVME_FORCED_PROFILING

}  // namespace
