// The codec-library result map, and every library result reaching the
// caller through the channel operations as the map says (unknown results
// included), with the stand-in libraries answering what each row scripts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "zv_test_case.h"
#include "zvcm_log_capture.h"
#include "zvme_decoder.h"
#include "zvme_encoder.h"
#include "zvme_result.h"
#include "zvme_test_support.h"

namespace {

using tarnwick::zvme::convertZmppErrorCode2ZvmeErrorCode;
using tarnwick::zvme::DecoderChannel;
using tarnwick::zvme::EncoderChannel;

// One row of the result map: a codec-library result and the public code it must become.
struct Pair {
    int32_t library;
    uint32_t api;
};

// The 45 pairs, written out from the result table.
const Pair kMap[] = {
    {0, 0},         {10, 400010},   {20, 400020},   {21, 400021},   {22, 400022},   {23, 400023},   {24, 400024},
    {100, 401001},  {101, 401002},  {102, 401003},  {103, 401004},  {104, 401005},  {105, 401006},  {-1, 402001},
    {-2, 402002},   {-3, 402003},   {-4, 402004},   {-5, 402005},   {-6, 402006},   {-7, 402007},   {-8, 402008},
    {-9, 402009},   {-10, 402010},  {-11, 402011},  {-12, 402012},  {-13, 402013},  {-14, 402014},  {-100, 403001},
    {-101, 403002}, {-102, 403003}, {-103, 403004}, {-104, 403005}, {-105, 403006}, {-106, 403007}, {-107, 403008},
    {-200, 404001}, {-201, 404002}, {-202, 404003}, {-203, 404004}, {-204, 404005}, {-205, 404006}, {-206, 404010},
    {-207, 404012}, {-208, 404014}, {-209, 404015},
};

// Results next to each run of the map (-15 after -14, -108 after -107, -210 after -209, 25 after
// 24, 106 after 105), others between runs, and both int32 extremes; each must come out as 402001,
// the code -1 also gets.
const int32_t kUnknown[] = {-300, -210, -108, -99, -15, 1, 11, 25, 99, 106, 0x7fffffff, INT32_MIN};

// The runs follow the table: 10 to 24 add 400000, -1 to -14 become 402001 to 402014, and -100 to
// -107 become 403001 to 403008, so -103 gives 403004; from -206 on the 404 codes skip values
// (404010, 404012, 404014, 404015).
TEST(ZvmeResultMap, EveryPairAndNothingElse)
{
    zvcm_test::LogCapture log;
    for (const Pair& p : kMap) EXPECT_EQ(p.api, convertZmppErrorCode2ZvmeErrorCode(p.library)) << p.library;
    // Known results log nothing; only an unknown one writes a line.
    EXPECT_TRUE(log.take().empty());
    for (int32_t r : kUnknown) {
        EXPECT_EQ(402001u, convertZmppErrorCode2ZvmeErrorCode(r)) << r;
        const auto lines = log.take();
        // Exactly one ERROR line per unknown result, with the result in its text; the text is
        // compared whole, so any change to the message wording fails here.
        ASSERT_EQ(1u, lines.size()) << r;
        EXPECT_EQ("ERROR", lines[0].level);
        EXPECT_EQ("convertZmppErrorCode2ZvmeErrorCode", lines[0].function);
        EXPECT_EQ("zmppResult " + std::to_string(r) + " has not be define in map. you should add it!", lines[0].text);
    }
}

// A decoder and an encoder channel created on the stand-ins (no device).
struct Channels {
    DecoderChannel dec;
    EncoderChannel enc;
    // Both channels are created on device -1 and the encoder is started, each step expected to
    // answer 0, so every operation case begins from a working pair of channels.
    Channels()
    {
        // Runs before the creates, so the creates below meet the reset state rather than whatever
        // an earlier case scripted.
        zvme_test::resetStandins();
        const zvmeDecChannelParam dp = zvme_test::decParam();
        const zvmeEncChannelParam ep = zvme_test::encParam();
        EXPECT_EQ(0u, dec.create(&dp, -1));
        EXPECT_EQ(0u, enc.create(&ep, -1));
        // Only the encoder is started; the decoder stays created but not started, so the DecStart
        // case drives zmppDecStart itself.
        EXPECT_EQ(0u, enc.start());
    }
};

// How an operation turns a library result into its answer.
enum class Answer {
    kMapped,         // through the map
    kCountOrMapped,  // a count when not negative, else through the map
    kAlwaysSuccess,  // ignored: capability queries answer 0
};

// decoder picks which call log is searched afterwards, and op performs the one channel operation
// whose answer is checked.
struct OperationCase : zvtest::NamedCase<OperationCase> {
    bool decoder;
    const char* function;  // the library function the result is scripted on
    Answer answer;
    std::function<uint32_t(Channels&)> op;
};

class ZvmeLibraryResults : public testing::TestWithParam<OperationCase> {};

// Each map result and each unknown result is scripted in turn on the case's library function, and
// the operation's answer is checked against the way that case turns results into answers.
TEST_P(ZvmeLibraryResults, ReachTheCallerAsTheMapSays)
{
    zvcm_test::LogCapture log;
    const OperationCase& c = GetParam();
    std::vector<int32_t> results;
    for (const Pair& p : kMap) results.push_back(p.library);
    // Unknown results run too, so an operation must pass them through the map rather than return
    // them raw.
    results.insert(results.end(), std::begin(kUnknown), std::end(kUnknown));
    for (int32_t r : results) {
        if (r == 0 && c.answer != Answer::kMapped) continue;  // 0 is a count of none there
        // A fresh pair of channels per result, so a result that stops or destroys a channel does
        // not carry into the next round.
        Channels ch;
        // The named library function on the chosen side answers r, the only result in the scripted
        // list.
        zvme_test::script(c.decoder, c.function, {r});
        const uint32_t got = c.op(ch);
        switch (c.answer) {
            case Answer::kMapped:
                EXPECT_EQ(convertZmppErrorCode2ZvmeErrorCode(r), got) << r;
                break;
            case Answer::kCountOrMapped:
                // For r = -103 the answer is 403004; for a non-negative r such as 25 it is 0, the
                // result being read as a count.
                EXPECT_EQ(r < 0 ? convertZmppErrorCode2ZvmeErrorCode(r) : 0u, got) << r;
                break;
            case Answer::kAlwaysSuccess:
                EXPECT_EQ(0u, got) << r;
                break;
        }
        // The scripted result was taken by exactly this operation.
        const auto calls = zvme_test::callsOf(c.decoder ? zvme_test::decCalls() : zvme_test::encCalls(), c.function);
        // ASSERT ends this case if the operation never reached the scripted function, for instance
        // if one of its own checks refused first; the last recorded call must be the one that got
        // r.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(r, calls.back().result);
    }
}

// A frame as a decoder hands it out: input frame 1 with a full 1920x1080 crop at the origin. The
// release check cases below start from it and zero one field each, so as it is it passes those
// checks.
zvmeFrame decodedFrame()
{
    zvmeFrame f = zvme_test::inputFrame(1);
    f.cropInfo = {1920, 1080, 0, 0};
    return f;
}

// Every channel operation that reaches a library function, with the function its result is
// scripted on; sending a frame and the synchronous JPEG encode both go through zmppEncEncodeFrame.
const OperationCase kOperations[] = {
    {{"DecStart"},
     true,
     "zmppDecStart",
     Answer::kMapped,
     [](Channels& c) {
         return c.dec.start();
     }},
    {{"DecStop"},
     true,
     "zmppDecStop",
     Answer::kMapped,
     [](Channels& c) {
         return c.dec.stop();
     }},
    {{"DecSendStream"},
     true,
     "zmppDecSendStream",
     Answer::kMapped,
     [](Channels& c) {
         const zvmeStream s = zvme_test::inputStream(1);
         return c.dec.sendStream(&s, 100);
     }},
    {{"DecReceiveFrame"},
     true,
     "zmppDecReceiveFrame",
     Answer::kMapped,
     [](Channels& c) {
         zvmeFrame f{};
         const zvmeDecReceiveOption o{0, 0};
         return c.dec.receiveFrame(&f, &o, 100);
     }},
    {{"DecTransferFrame"},
     true,
     "zmppDecTransferFrame",
     Answer::kMapped,
     [](Channels& c) {
         zvmeFrame f = decodedFrame();
         return c.dec.transferFrame(&f, true);
     }},
    {{"DecReleaseFrame"},
     true,
     "zmppDecReleaseFrame",
     Answer::kMapped,
     [](Channels& c) {
         const zvmeFrame f = decodedFrame();
         // releaseFrame refuses a frame whose dataSize, width or height is 0 before calling the
         // library, so the decoded frame is used here.
         return c.dec.releaseFrame(&f, 100);
     }},
    {{"DecStreamInfo"},
     true,
     "zmppDecGetStreamInfo",
     Answer::kMapped,
     [](Channels& c) {
         zvmeStreamInfo i{};
         return c.dec.getStreamInfo(&i);
     }},
    {{"DecStatus"},
     true,
     "zmppDecGetStatus",
     Answer::kMapped,
     [](Channels& c) {
         zvmeDecStatus s{};
         return c.dec.getStatus(&s);
     }},
    {{"DecIdleBuffers"},
     true,
     "zmppDecGetIdleDpbBufferCount",
     Answer::kCountOrMapped,
     [](Channels& c) {
         uint32_t n = 0;
         return c.dec.getIdleDpbBufferCount(&n);
     }},
    {{"DecDestroy"},
     true,
     "zmppDecDestroyChannel",
     Answer::kMapped,
     [](Channels& c) {
         return c.dec.destroy();
     }},
    {{"DecJpegInfo"},
     true,
     "zmppDecGetJpegInfo",
     Answer::kMapped,
     [](Channels&) {
         const zvmeStream s = zvme_test::inputStream(1);
         zvmeJpegInfo i{};
         // A static query that needs no channel; the lambda ignores its argument.
         return DecoderChannel::getJpegInfo(&s, &i);
     }},
    {{"DecVideoInfo"},
     true,
     "zmppDecGetVideoInfo",
     Answer::kMapped,
     [](Channels&) {
         const zvmeStream s = zvme_test::inputStream(1);
         zvmeVideoInfo i{};
         return DecoderChannel::getVideoInfo(&s, 1, &i);
     }},
    {{"DecAvailableChannels"},
     true,
     "zmppDecGetAvailableChannels",
     Answer::kCountOrMapped,
     [](Channels&) {
         uint32_t n = 0;
         // Descriptor 0 passes the devFd >= 0 check that refuses -1 in the check cases, so the
         // call reaches the library.
         return DecoderChannel::getDecAvailableChannels(0, 1, &n);
     }},
    {{"DecJpegCaps"},
     true,
     "zmppDecGetJpegCaps",
     Answer::kAlwaysSuccess,
     [](Channels&) {
         zvmeJpegCaps caps{};
         return DecoderChannel::getJpegCaps(&caps);
     }},
    {{"DecVideoCaps"},
     true,
     "zmppDecGetVideoCaps",
     Answer::kAlwaysSuccess,
     [](Channels&) {
         zvmeVideoCaps caps{};
         return DecoderChannel::getVideoCaps(1, &caps);
     }},
    {{"EncSendFrame"},
     false,
     "zmppEncEncodeFrame",
     Answer::kMapped,
     [](Channels& c) {
         const zvmeFrame f = zvme_test::inputFrame(1);
         // The second argument may be null: this case counts on the call still reaching
         // zmppEncEncodeFrame.
         return c.enc.sendFrame(&f, nullptr, 100);
     }},
    {{"EncJpegSync"},
     false,
     "zmppEncEncodeFrame",
     Answer::kMapped,
     [](Channels& c) {
         const zvmeFrame f = zvme_test::inputFrame(1);
         zvmeStream s{};
         // The synchronous JPEG encode needs an output stream record; a null one is refused, as
         // the enc_jpeg_stream check shows.
         return c.enc.jpegSyncEncoder(&f, &s, nullptr, 100);
     }},
    {{"EncReleaseStream"},
     false,
     "zmppEncReleaseStream",
     Answer::kMapped,
     [](Channels& c) {
         const zvmeStream s = zvme_test::inputStream(1);
         return c.enc.releaseStream(&s);
     }},
    {{"EncDestroy"},
     false,
     "zmppEncDestroyChannel",
     Answer::kMapped,
     [](Channels& c) {
         return c.enc.destroy();
     }},
    {{"EncAvailableChannels"},
     false,
     "zmppEncGetAvailableChannels",
     Answer::kCountOrMapped,
     [](Channels&) {
         uint32_t n = 0;
         return EncoderChannel::getEncAvailableChannels(0, &n);
     }},
    {{"EncVideoCaps"},
     false,
     "zmppEncGetVideoCaps",
     Answer::kAlwaysSuccess,
     [](Channels&) {
         zvmeVideoCaps caps{};
         return EncoderChannel::getVideoCaps(101, &caps);
     }},
};

// Each instance is named after the string in its NamedCase base, such as DecStart.
INSTANTIATE_TEST_SUITE_P(Operations, ZvmeLibraryResults, testing::ValuesIn(kOperations), zvtest::CaseName());

// Creation: a refusal goes through the map; success without a channel is a
// failure of its own and leaves nothing behind.
TEST(ZvmeLibraryResults, CreateRefusalsAndChannelsThatAreNotThere)
{
    zvcm_test::LogCapture log;
    zvme_test::resetStandins();
    const zvmeDecChannelParam dp = zvme_test::decParam();
    const zvmeEncChannelParam ep = zvme_test::encParam();
    // One result from the -100 run, one from the -1 run, one positive and one unknown; -106 must
    // give 403007 and -300 must give 402001.
    for (int32_t r : {-106, -1, 105, -300}) {
        zvme_test::script(true, "zmppDecCreateChannel", {r});
        zvme_test::script(false, "zmppEncCreateChannel", {r});
        DecoderChannel dec;
        EncoderChannel enc;
        EXPECT_EQ(convertZmppErrorCode2ZvmeErrorCode(r), dec.create(&dp, -1)) << r;
        EXPECT_EQ(convertZmppErrorCode2ZvmeErrorCode(r), enc.create(&ep, -1)) << r;
        // A refused create leaves the decoder's saved parameters at codecType 0.
        EXPECT_EQ(0u, dec.savedParam().codecType);
        // state starts at 9 so the check sees getStatus write 0 for a channel that was never
        // created.
        uint32_t state = 9;
        EXPECT_EQ(0u, enc.getStatus(&state));
        EXPECT_EQ(0u, state);
    }
    // The refusals' log lines are dropped so the counts below see only the creates that get no
    // channel.
    log.take();
    // The two calls with 1 set up the case of a create that reports success but yields no channel,
    // used by the creates below.
    zmppDecStandinNullHandle(1);
    zmppEncStandinNullHandle(1);
    DecoderChannel dec;
    EncoderChannel enc;
    // The decoder answers 403007, the code -106 maps to, while the encoder answers 405001, a code
    // outside the map; each logs the library's result 0.
    EXPECT_EQ(403007u, dec.create(&dp, -1));
    // The text is counted exactly as written, leading space included.
    EXPECT_EQ(1u, log.count(" Create zmpp decoder channel failed! error code = 0"));
    EXPECT_EQ(405001u, enc.create(&ep, -1));
    EXPECT_EQ(1u, log.count(" Create zmpp enccoder channel failed! error code = 0"));
    uint32_t state = 9;
    EXPECT_EQ(0u, enc.getStatus(&state));
    EXPECT_EQ(0u, state);
    EXPECT_EQ(0u, dec.savedParam().codecType);
    // Neither library may be left holding an open channel after the failed creates.
    EXPECT_EQ(0u, zmppDecStandinOpenChannels() + zmppEncStandinOpenChannels());
}

}  // namespace

namespace {

// Every refusal of the channels' own checks: its text, the function it
// names, and no library call.
struct ChannelCheckCase : zvtest::NamedCase<ChannelCheckCase> {
    // function is the name the refusal is logged under; condition is the text that follows
    // "Invalid parameter: ".
    const char* function;
    const char* condition;
    std::function<uint32_t(Channels&)> call;
};

class ZvmeChannelChecks : public testing::TestWithParam<ChannelCheckCase> {};

// Each case must answer 402001 with exactly one ERROR line from module 4 naming the check, and
// neither library call log may grow, showing the check refused before any library call.
TEST_P(ZvmeChannelChecks, RefuseWithTheirText)
{
    zvcm_test::LogCapture log;
    Channels ch;
    // Lines from creating and starting the channels are discarded first.
    log.take();
    const size_t decBefore = zvme_test::decCalls().size();
    const size_t encBefore = zvme_test::encCalls().size();
    EXPECT_EQ(402001u, GetParam().call(ch));
    const auto lines = log.take();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(std::string("Invalid parameter: ") + GetParam().condition, lines[0].text);
    EXPECT_EQ(GetParam().function, lines[0].function);
    EXPECT_EQ("ERROR", lines[0].level);
    EXPECT_EQ(4, lines[0].module);
    EXPECT_EQ(decBefore, zvme_test::decCalls().size());
    EXPECT_EQ(encBefore, zvme_test::encCalls().size());
}

// A copy of the decoded frame with one change, so each release case breaks a single condition.
zvmeFrame frameWith(void (*change)(zvmeFrame&))
{
    zvmeFrame f = decodedFrame();
    change(f);
    return f;
}

// An otherwise valid stream whose byte address is 0.
const zvmeStream kNoBytes = [] {
    zvmeStream s = zvme_test::inputStream(1);
    s.stream = 0;
    return s;
}();

const ChannelCheckCase kChannelChecks[] = {
    {{"dec_create"},
     "create",
     "nullptr != param",
     [](Channels& c) {
         // Called on a channel that is already created; the null parameter is refused all the
         // same.
         return c.dec.create(nullptr, 0);
     }},
    {{"dec_receive"},
     "receiveFrame",
     "nullptr != frame",
     [](Channels& c) {
         // Both frame and option are null and frame is the one reported, so frame is checked
         // first.
         return c.dec.receiveFrame(nullptr, nullptr, 0);
     }},
    {{"dec_release_null"},
     "releaseFrame",
     "nullptr != frame",
     [](Channels& c) {
         return c.dec.releaseFrame(nullptr, 0);
     }},
    {{"dec_release_size"},
     "releaseFrame",
     "0 < frame->dataSize",
     [](Channels& c) {
         const zvmeFrame f = frameWith([](zvmeFrame& x) { x.dataSize = 0; });
         return c.dec.releaseFrame(&f, 0);
     }},
    {{"dec_release_width"},
     "releaseFrame",
     "0 < frame->width",
     [](Channels& c) {
         const zvmeFrame f = frameWith([](zvmeFrame& x) { x.width = 0; });
         return c.dec.releaseFrame(&f, 0);
     }},
    {{"dec_release_height"},
     "releaseFrame",
     "0 < frame->height",
     [](Channels& c) {
         const zvmeFrame f = frameWith([](zvmeFrame& x) { x.height = 0; });
         return c.dec.releaseFrame(&f, 0);
     }},
    {{"dec_stream_info"},
     "getStreamInfo",
     "nullptr != streamInfo",
     [](Channels& c) {
         return c.dec.getStreamInfo(nullptr);
     }},
    {{"dec_status"},
     "getStatus",
     "nullptr != state",
     [](Channels& c) {
         return c.dec.getStatus(nullptr);
     }},
    {{"dec_jpeg_info"},
     "getJpegInfo",
     "nullptr != jpegInfo",
     [](Channels&) {
         // Both jpegInfo and stream->stream are wrong here and jpegInfo is reported, so it is
         // checked before the stream.
         return DecoderChannel::getJpegInfo(&kNoBytes, nullptr);
     }},
    {{"dec_jpeg_stream"},
     "getJpegInfo",
     "nullptr != stream",
     [](Channels&) {
         zvmeJpegInfo i{};
         return DecoderChannel::getJpegInfo(nullptr, &i);
     }},
    {{"dec_jpeg_bytes"},
     "getJpegInfo",
     "nullptr != stream->stream",
     [](Channels&) {
         zvmeJpegInfo i{};
         return DecoderChannel::getJpegInfo(&kNoBytes, &i);
     }},
    {{"dec_video_info"},
     "getVideoInfo",
     "nullptr != videoInfo",
     [](Channels&) {
         // With both pointers null, videoInfo is the one reported, so it is checked before stream.
         return DecoderChannel::getVideoInfo(nullptr, 1, nullptr);
     }},
    {{"dec_video_stream"},
     "getVideoInfo",
     "nullptr != stream",
     [](Channels&) {
         zvmeVideoInfo i{};
         return DecoderChannel::getVideoInfo(nullptr, 1, &i);
     }},
    {{"dec_video_bytes"},
     "getVideoInfo",
     "nullptr != stream->stream",
     [](Channels&) {
         zvmeVideoInfo i{};
         return DecoderChannel::getVideoInfo(&kNoBytes, 1, &i);
     }},
    {{"dec_available_fd"},
     "getDecAvailableChannels",
     "devFd >= 0",
     [](Channels&) {
         uint32_t n = 0;
         // Descriptor -1 is refused by devFd >= 0, while 0 and 3 pass it.
         return DecoderChannel::getDecAvailableChannels(-1, 1, &n);
     }},
    {{"dec_available_out"},
     "getDecAvailableChannels",
     "channels != nullptr",
     [](Channels&) {
         // Descriptor 3 passes the descriptor check, so the null output is what gets refused.
         return DecoderChannel::getDecAvailableChannels(3, 1, nullptr);
     }},
    {{"enc_create"},
     "create",
     "nullptr != param",
     [](Channels& c) {
         return c.enc.create(nullptr, 0);
     }},
    {{"enc_send"},
     "sendFrame",
     "nullptr != frame",
     [](Channels& c) {
         return c.enc.sendFrame(nullptr, nullptr, 0);
     }},
    {{"enc_receive"},
     "receiveStream",
     "nullptr != stream",
     [](Channels& c) {
         return c.enc.receiveStream(nullptr);
     }},
    {{"enc_release"},
     "releaseStream",
     "nullptr != stream",
     [](Channels& c) {
         return c.enc.releaseStream(nullptr);
     }},
    {{"enc_jpeg_frame"},
     "jpegSyncEncoder",
     "nullptr != frame",
     [](Channels& c) {
         // With frame and stream both null, frame is reported, so it is checked before stream.
         return c.enc.jpegSyncEncoder(nullptr, nullptr, nullptr, 0);
     }},
    {{"enc_jpeg_stream"},
     "jpegSyncEncoder",
     "nullptr != stream",
     [](Channels& c) {
         const zvmeFrame f = zvme_test::inputFrame(1);
         return c.enc.jpegSyncEncoder(&f, nullptr, nullptr, 0);
     }},
    {{"enc_status"},
     "getStatus",
     "nullptr != state",
     [](Channels& c) {
         return c.enc.getStatus(nullptr);
     }},
    {{"enc_available_fd"},
     "getEncAvailableChannels",
     "devFd >= 0",
     [](Channels&) {
         uint32_t n = 0;
         return EncoderChannel::getEncAvailableChannels(-1, &n);
     }},
    {{"enc_available_out"},
     "getEncAvailableChannels",
     "channels != nullptr",
     [](Channels&) {
         return EncoderChannel::getEncAvailableChannels(3, nullptr);
     }},
};

// Named the same way as the operation cases, after each case's NamedCase string.
INSTANTIATE_TEST_SUITE_P(Checks, ZvmeChannelChecks, testing::ValuesIn(kChannelChecks), zvtest::CaseName());

}  // namespace
