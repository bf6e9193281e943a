// Hostile calls: every export with null pointers, zero and huge sizes and
// counts, unknown and destroyed channel ids, before the system
// initialisation and after the uninitialisation. Each row names the status
// it must return initialised and uninitialised; every call returns within a
// second. libzvcm is started with device 0 set throughout.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>

#include "zvcm.h"
#include "zvcm_log_capture.h"
#include "zvme.h"
#include "zvme_test_support.h"

namespace {

// These ids are used only by the fixture's tests. InitialisedWithLiveAndDestroyedChannels creates
// a decoder and an encoder under kLive and kGone, then destroys both kGone channels.
// AfterTheUninitialisation creates kLive and then uninitialises. BeforeTheSystemInitialisation
// creates neither, so there every lookup of these ids misses.
constexpr uint32_t kLive = 1;          // a decoder and an encoder (created, not started)
constexpr uint32_t kGone = 2;          // created and destroyed
// UINT_MAX is also the largest id. The *_create_destroy_id_max rows create it and destroy it
// again, and they come earlier in kRows than the *_never rows. So when a *_never row runs, the id
// is absent again.
constexpr uint32_t kNever = UINT_MAX;  // never created

// These statuses appear in many rows. Codes that only one or two rows expect are written inline
// instead.
constexpr uint32_t kInvalid = 402001;
constexpr uint32_t kNotInit = 402002;
constexpr uint32_t kNoChannel = 405003;

// runRows builds a fresh Env for each row. A row that overwrites a field, such as
// e.dp.extraBufferNumber = UINT_MAX, therefore leaves the following rows with the valid parameters
// from zvme_test. The value-initialised members (empty, out, the info and caps structs) start
// zeroed, so empty carries no bytes.
struct Env {
    zvmeDecChannelParam dp = zvme_test::decParam();
    zvmeEncChannelParam ep = zvme_test::encParam(ZVME_CODEC_ENC_HEVC, 2);
    zvmeStream stream = zvme_test::inputStream(1);
    zvmeStream empty{};
    zvmeFrame frame = zvme_test::inputFrame(1);
    zvmeFrame out{};
    zvmeDecReceiveOption opt{};
    zvmeJpegInfo jpegInfo{};
    zvmeVideoInfo videoInfo{};
    zvmeStreamInfo streamInfo{};
    zvmeDecStatus status{};
    zvmeJpegCaps jpegCaps{};
    zvmeVideoCaps videoCaps{};
    zvmeEncFrameParam frameParam{};
    // zvmeGetVersion may write through &version in the version rows. Nothing here frees what it
    // writes.
    char* version = nullptr;
    uint32_t n = 0;
};

// A row pairs one hostile call with the status it must return in each state. The call may change
// its Env before calling the export.
struct Row {
    const char* name;
    std::function<uint32_t(Env&)> call;
    // initialised is the status expected by InitialisedWithLiveAndDestroyedChannels. uninitialised
    // is the status expected by the tests that run before initialisation and after
    // uninitialisation.
    uint32_t initialised;
    uint32_t uninitialised;
};

// Creates id, destroys it, and answers the first failure.
uint32_t createAndDestroyDecoder(Env& e, uint32_t id)
{
    const uint32_t r = zvmeCreateDecoderChannel(&e.dp, id);
    // A failed create short-circuits, so an id that was never created is not destroyed.
    // Uninitialised, the create answers kNotInit and that status becomes the row's result.
    // Initialised, the row yields 0 only if both the create and the destroy return 0.
    return r != 0 ? r : zvmeDestroyDecoderChannel(id);
}
uint32_t createAndDestroyEncoder(Env& e, uint32_t id)
{
    const uint32_t r = zvmeCreateEncoderChannel(&e.ep, id);
    return r != 0 ? r : zvmeDestroyEncoderChannel(id);
}

// The lambda captures nothing and sees only its Env parameter e. A body written as (assignment,
// call) uses the comma operator, so the field is changed before the export reads it and the call's
// status is returned.
#define ROW(name, init, uninit, body)                               \
    Row                                                             \
    {                                                               \
        name, [](Env& e) -> uint32_t { return body; }, init, uninit \
    }

// Every row runs in order against the same channel table, so no row may leave behind a channel it
// created. The creates on id 3 with a null or broken parameter are all expected to fail. The
// create_destroy rows remove the ids 0 and UINT_MAX that they add.
const Row kRows[] = {
    ROW("version_ver_null", kInvalid, kInvalid, zvmeGetVersion(nullptr, &e.n, &e.n, &e.n, &e.n)),
    ROW("version_numbers_null", 0, 0, zvmeGetVersion(&e.version, nullptr, nullptr, nullptr, nullptr)),
    // Decoder channels.
    ROW("dec_create_param_null", kInvalid, kInvalid, zvmeCreateDecoderChannel(nullptr, 3)),
    ROW("dec_create_live_id", kNoChannel, kNotInit, zvmeCreateDecoderChannel(&e.dp, kLive)),
    ROW("dec_create_extra_huge", kInvalid, kNotInit,
        (e.dp.extraBufferNumber = UINT_MAX, zvmeCreateDecoderChannel(&e.dp, 3))),
    ROW("dec_create_destroy_id_max", 0, kNotInit, createAndDestroyDecoder(e, UINT_MAX)),
    ROW("dec_create_destroy_id_0", 0, kNotInit, createAndDestroyDecoder(e, 0)),
    ROW("dec_destroy_gone", kNoChannel, kNoChannel, zvmeDestroyDecoderChannel(kGone)),
    ROW("dec_destroy_never", kNoChannel, kNoChannel, zvmeDestroyDecoderChannel(kNever)),
    ROW("dec_start_gone", kNoChannel, kNoChannel, zvmeStartDecoder(kGone)),
    ROW("dec_reset_gone", kNoChannel, kNoChannel, zvmeResetDecoder(kGone)),
    ROW("dec_stop_never", kNoChannel, kNoChannel, zvmeStopDecoder(kNever)),
    ROW("dec_send_null", kInvalid, kInvalid, zvmeSendStreamToDecoder(kLive, nullptr, 0)),
    ROW("dec_send_no_bytes", kInvalid, kInvalid, zvmeSendStreamToDecoder(kLive, &e.empty, UINT_MAX)),
    ROW("dec_send_length_0", kInvalid, kInvalid, (e.stream.len = 0, zvmeSendStreamToDecoder(kLive, &e.stream, 0))),
    ROW("dec_send_gone", kNoChannel, kNoChannel, zvmeSendStreamToDecoder(kGone, &e.stream, UINT_MAX)),
    ROW("dec_receive_frame_null", kInvalid, kInvalid, zvmeReceiveFrameFromDecoder(kLive, nullptr, &e.opt, 0)),
    ROW("dec_receive_option_null", kInvalid, kInvalid, zvmeReceiveFrameFromDecoder(kLive, &e.out, nullptr, 0)),
    ROW("dec_receive_gone", kNoChannel, kNoChannel, zvmeReceiveFrameFromDecoder(kGone, &e.out, &e.opt, UINT_MAX)),
    ROW("jpeg_decode_stream_null", kInvalid, kInvalid, zvmeJpegSyncDecoder(kLive, nullptr, &e.out, 0)),
    ROW("jpeg_decode_frame_null", kInvalid, kInvalid, zvmeJpegSyncDecoder(kLive, &e.stream, nullptr, 0)),
    ROW("jpeg_decode_never", kNoChannel, kNoChannel, zvmeJpegSyncDecoder(kNever, &e.stream, &e.out, UINT_MAX)),
    ROW("transfer_null", kInvalid, kInvalid, zvmeTransferFrameFromDecoder(kLive, nullptr, 1)),
    ROW("transfer_gone", kNoChannel, kNoChannel, zvmeTransferFrameFromDecoder(kGone, &e.out, UINT_MAX)),
    ROW("release_frame_null", kInvalid, kInvalid, zvmeDecReleaseFrame(kLive, nullptr, 0)),
    ROW("release_frame_gone", kNoChannel, kNoChannel, zvmeDecReleaseFrame(kGone, &e.out, UINT_MAX)),
    ROW("jpeg_info_both_null", kInvalid, kInvalid, zvmeGetJpegInfo(nullptr, nullptr)),
    ROW("jpeg_info_stream_null", kInvalid, kInvalid, zvmeGetJpegInfo(nullptr, &e.jpegInfo)),
    ROW("jpeg_info_no_bytes", kInvalid, kInvalid, zvmeGetJpegInfo(&e.empty, &e.jpegInfo)),
    ROW("video_info_null", kInvalid, kInvalid, zvmeGetVideoInfo(&e.stream, 1, nullptr)),
    ROW("video_info_stream_null", kInvalid, kInvalid, zvmeGetVideoInfo(nullptr, UINT_MAX, &e.videoInfo)),
    ROW("video_info_no_bytes", kInvalid, kInvalid, zvmeGetVideoInfo(&e.empty, 1, &e.videoInfo)),
    ROW("stream_info_null", kInvalid, kInvalid, zvmeGetStreamInfoFromDecoder(kLive, nullptr)),
    ROW("stream_info_gone", kNoChannel, kNoChannel, zvmeGetStreamInfoFromDecoder(kGone, &e.streamInfo)),
    ROW("dec_status_null", kInvalid, kInvalid, zvmeGetDecoderStatus(kLive, nullptr)),
    ROW("dec_status_never", kNoChannel, kNoChannel, zvmeGetDecoderStatus(kNever, &e.status)),
    ROW("jpeg_caps_null", kInvalid, kInvalid, zvmeJpegDecGetCaps(nullptr)),
    ROW("video_caps_null", kInvalid, kInvalid, zvmeVideoDecGetCaps(1, nullptr)),
    ROW("video_caps_type_0", kInvalid, kInvalid, zvmeVideoDecGetCaps(0, &e.videoCaps)),
    ROW("video_caps_type_max", kInvalid, kInvalid, zvmeVideoDecGetCaps(UINT_MAX, &e.videoCaps)),
    ROW("dec_available_null", kInvalid, kInvalid, zvmeGetDecoderAvailableChannels(1, nullptr)),
    ROW("idle_buffers_null", kInvalid, kInvalid, zvmeDecGetIdleDpbBufferCount(kLive, nullptr)),
    ROW("idle_buffers_gone", kNoChannel, kNoChannel, zvmeDecGetIdleDpbBufferCount(kGone, &e.n)),
    // Encoder channels.
    ROW("enc_create_param_null", kInvalid, kInvalid, zvmeCreateEncoderChannel(nullptr, 3)),
    ROW("enc_create_live_id", kNoChannel, kNotInit, zvmeCreateEncoderChannel(&e.ep, kLive)),
    ROW("enc_create_outbuf_0", kInvalid, kNotInit, (e.ep.outbufNum = 0, zvmeCreateEncoderChannel(&e.ep, 3))),
    ROW("enc_create_outbuf_max", kInvalid, kNotInit, (e.ep.outbufNum = UINT_MAX, zvmeCreateEncoderChannel(&e.ep, 3))),
    ROW("enc_create_codec_max", kInvalid, kNotInit, (e.ep.codecType = UINT_MAX, zvmeCreateEncoderChannel(&e.ep, 3))),
    ROW("enc_create_width_max", kInvalid, kNotInit,
        (e.ep.videoConfig.width = UINT_MAX, zvmeCreateEncoderChannel(&e.ep, 3))),
    ROW("enc_create_width_0", kInvalid, kNotInit, (e.ep.videoConfig.width = 0, zvmeCreateEncoderChannel(&e.ep, 3))),
    ROW("enc_create_destroy_id_max", 0, kNotInit, createAndDestroyEncoder(e, UINT_MAX)),
    ROW("enc_destroy_gone", kNoChannel, kNoChannel, zvmeDestroyEncoderChannel(kGone)),
    ROW("enc_destroy_never", kNoChannel, kNoChannel, zvmeDestroyEncoderChannel(kNever)),
    ROW("enc_start_gone", kNoChannel, kNoChannel, zvmeStartEncoder(kGone)),
    ROW("enc_reset_never", kNoChannel, kNoChannel, zvmeResetEncoder(kNever)),
    ROW("enc_stop_not_started", 404009, kNoChannel, zvmeStopEncoder(kLive)),
    ROW("enc_stop_gone", kNoChannel, kNoChannel, zvmeStopEncoder(kGone)),
    ROW("enc_send_null", kInvalid, kInvalid, zvmeSendFrameToEncoder(kLive, nullptr, nullptr, 0)),
    ROW("enc_send_size_0", kInvalid, kInvalid,
        (e.frame.dataSize = 0, zvmeSendFrameToEncoder(kLive, &e.frame, nullptr, UINT_MAX))),
    ROW("enc_send_not_started", 404009, kNoChannel, zvmeSendFrameToEncoder(kLive, &e.frame, &e.frameParam, UINT_MAX)),
    ROW("enc_send_gone", kNoChannel, kNoChannel, zvmeSendFrameToEncoder(kGone, &e.frame, nullptr, UINT_MAX)),
    ROW("enc_receive_null", kInvalid, kInvalid, zvmeReceiveStreamFromEncoder(kLive, nullptr, 0)),
    ROW("enc_receive_nothing", 401001, kNoChannel, zvmeReceiveStreamFromEncoder(kLive, &e.stream, UINT_MAX)),
    ROW("enc_receive_gone", kNoChannel, kNoChannel, zvmeReceiveStreamFromEncoder(kGone, &e.stream, 0)),
    ROW("jpeg_encode_frame_null", kInvalid, kInvalid, zvmeJpegSyncEncoder(kLive, nullptr, &e.stream, nullptr, 0)),
    ROW("jpeg_encode_stream_null", kInvalid, kInvalid, zvmeJpegSyncEncoder(kLive, &e.frame, nullptr, nullptr, 0)),
    ROW("jpeg_encode_never", kNoChannel, kNoChannel, zvmeJpegSyncEncoder(kNever, &e.frame, &e.stream, nullptr, 0)),
    ROW("release_stream_null", kInvalid, kInvalid, zvmeEncReleaseStream(kLive, nullptr, 0)),
    ROW("release_stream_gone", kNoChannel, kNoChannel, zvmeEncReleaseStream(kGone, &e.stream, UINT_MAX)),
    ROW("enc_available_null", kInvalid, kInvalid, zvmeGetEncoderAvailableChannels(nullptr)),
    ROW("enc_caps_null", kInvalid, kInvalid, zvmeEncoderVideoCaps(101, nullptr)),
    ROW("enc_caps_jpeg", kInvalid, kInvalid, zvmeEncoderVideoCaps(100, &e.videoCaps)),
    ROW("enc_caps_type_max", kInvalid, kInvalid, zvmeEncoderVideoCaps(UINT_MAX, &e.videoCaps)),
};
#undef ROW

class ZvmeHostile : public testing::Test {
protected:
    void SetUp() override
    {
        // Overwrite flag 1 replaces any value already set. The variable is set before
        // zvcmInitialize is called.
        setenv("ZVCM_ENABLE_LEGACY_OPMODE", "1", 1);
        zvme_test::resetStandins();
        // An ASSERT failure in SetUp skips the test body, so no row runs without device 0
        // selected.
        ASSERT_EQ(0u, zvcmInitialize(nullptr));
        ASSERT_EQ(0u, zvcmSetDevice(0));
    }
    // Only libzvcm is uninitialised here. Each test manages zvmeSystemInitialize and
    // zvmeSystemUninitialize itself.
    void TearDown() override { zvcmUninitialize(); }

    // Every row, each on a fresh set of arguments; `initialised` picks the column.
    static void runRows(bool initialised)
    {
        for (const Row& row : kRows) {
            // Without a fresh Env, a mutated field such as e.ep.width = 0 would carry into the
            // next row.
            Env env;
            const auto start = std::chrono::steady_clock::now();
            const uint32_t r = row.call(env);
            // The steady clock is used so that wall-clock adjustments cannot stretch or shrink the
            // measured duration.
            const auto took = std::chrono::steady_clock::now() - start;
            // The row name is streamed so that a failure says which of the rows returned the wrong
            // status.
            EXPECT_EQ(initialised ? row.initialised : row.uninitialised, r) << row.name;
            EXPECT_LT(took, std::chrono::seconds(1)) << row.name;
        }
    }

    // The capture lives as long as the fixture. BeforeTheSystemInitialisation reads it through
    // take().
    zvcm_test::LogCapture log{"error"};
};

TEST_F(ZvmeHostile, BeforeTheSystemInitialisation)
{
    // No zvmeSystemInitialize has run yet, so uninitialising is refused with 402009.
    EXPECT_EQ(402009u, zvmeSystemUninitialize());
    // Discards the line from the uninitialise call above, so the count below sees only lines from
    // the rows.
    log.take();
    runRows(false);
    size_t refused = 0;
    // Only the two create exports' "not initialized" lines are counted. Lines from other exports,
    // or with other texts, add 0.
    for (const auto& l : log.take())
        refused += l.text == "zvme has not been initialized" &&
                   (l.function == "zvmeCreateDecoderChannel" || l.function == "zvmeCreateEncoderChannel");
    // The count is 4 decoder rows (live_id, extra_huge, destroy_id_max, destroy_id_0) plus 7
    // encoder rows (live_id, outbuf_0, outbuf_max, codec_max, width_max, width_0, destroy_id_max).
    // The null-parameter creates answer kInvalid instead and are not counted.
    EXPECT_EQ(11u, refused);  // the creations with parameters
    // No channel reached the codec libraries.
    EXPECT_TRUE(zvme_test::callsOf(zvme_test::decCalls(), "zmppDecCreateChannel").empty());
    EXPECT_TRUE(zvme_test::callsOf(zvme_test::encCalls(), "zmppEncCreateChannel").empty());
}

TEST_F(ZvmeHostile, InitialisedWithLiveAndDestroyedChannels)
{
    ASSERT_EQ(0u, zvmeSystemInitialize());
    Env env;
    ASSERT_EQ(0u, zvmeCreateDecoderChannel(&env.dp, kLive));
    ASSERT_EQ(0u, zvmeCreateEncoderChannel(&env.ep, kLive));
    ASSERT_EQ(0u, zvmeCreateDecoderChannel(&env.dp, kGone));
    ASSERT_EQ(0u, zvmeCreateEncoderChannel(&env.ep, kGone));
    ASSERT_EQ(0u, zvmeDestroyDecoderChannel(kGone));
    ASSERT_EQ(0u, zvmeDestroyEncoderChannel(kGone));
    // A second initialisation while already initialised is refused with 403004. The rows then run
    // with the first initialisation still in force.
    EXPECT_EQ(403004u, zvmeSystemInitialize());
    runRows(true);
    // The live channels are as they were: created, not started.
    zvmeDecStatus status{};
    // dec_create_live_id was refused with kNoChannel. kLive still answers a status query, so the
    // refusal neither replaced nor removed the live decoder.
    EXPECT_EQ(0u, zvmeGetDecoderStatus(kLive, &status));
    EXPECT_EQ(0u, zvmeSystemUninitialize());
    // The test expects uninitialisation to have closed both live channels in the codec libraries,
    // so that the open-channel counts sum to zero.
    EXPECT_EQ(0u, zmppDecStandinOpenChannels() + zmppEncStandinOpenChannels());
}

TEST_F(ZvmeHostile, AfterTheUninitialisation)
{
    ASSERT_EQ(0u, zvmeSystemInitialize());
    Env env;
    ASSERT_EQ(0u, zvmeCreateDecoderChannel(&env.dp, kLive));
    ASSERT_EQ(0u, zvmeCreateEncoderChannel(&env.ep, kLive));
    // Uninitialises while kLive channels exist. The rows then expect the same answers as before
    // any initialisation: kNotInit for creates with a parameter, and kNoChannel for lookups.
    ASSERT_EQ(0u, zvmeSystemUninitialize());
    runRows(false);
    // Once uninitialised, the system is refused a second uninitialisation with the same 402009 as
    // when it was never initialised.
    EXPECT_EQ(402009u, zvmeSystemUninitialize());
    EXPECT_EQ(0u, zmppDecStandinOpenChannels() + zmppEncStandinOpenChannels());
}

}  // namespace
