// Decoding on the simulator: the component library from the vendor root,
// the real accelerator runtime it binds there, the stand-in decoder library.
// What the decoder library receives is checked record by record, what the
// client gets back buffer by buffer, and the log by its lines.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "decoder_fixture.h"
#include "gralloc_buffer_handle.h"
#include "zv_test_case.h"

namespace {

using namespace omxtest;

constexpr uint32_t kFrameBytes = 1920 * 1080 * 3 / 2;

class Decoding : public DecoderFixture {};

TEST_F(Decoding, FramesComeBackWithTheirTimestamps)
{
    ASSERT_TRUE(createFromLibrary("OMX.zv.h264.decoder"));
    client.start();
    ASSERT_TRUE(client.feed(payload(40, 1), 0, OMX_BUFFERFLAG_CODECCONFIG));
    ASSERT_TRUE(client.feed(payload(300, 2), 33000));
    ASSERT_TRUE(client.feed(payload(200, 3), 66000));
    ASSERT_TRUE(client.collect(3));
    ASSERT_TRUE(client.waitInputsDone(3));

    const std::vector<Output> outs = client.outputs();
    const OMX_TICKS expected[] = {0, 33000, 66000};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kFrameBytes, outs[i].filledLen) << i;
        EXPECT_EQ(expected[i], outs[i].timeStamp) << i;
        EXPECT_EQ(0u, outs[i].flags) << i;
    }

    // One channel on the card's video node, with the decoder's parameters.
    const auto creates = callsOf("zmppDecCreateChannel");
    ASSERT_EQ(1u, creates.size());
    EXPECT_EQ(rdevOf("/dev/zv_video0"), creates[0].deviceRdev);
    const auto params = recordOf<zmppDecChannelParam>(creates[0]);
    EXPECT_EQ(1u, params.codecType);
    EXPECT_EQ(0u, params.sourceMode);
    EXPECT_EQ(0u, params.decodeMode);
    EXPECT_EQ(12u, params.pixelFormat);
    EXPECT_EQ(3840u, params.maxWidth);
    EXPECT_EQ(2160u, params.maxHeight);
    EXPECT_EQ(16777216u, params.streamBufferSize);
    EXPECT_EQ(2u, params.extraBufferNumber);
    EXPECT_EQ(1u, params.enProfiling);
    EXPECT_EQ(1u, params.coreMode);
    EXPECT_EQ(1u, params.memoryMode);
    EXPECT_EQ(0u, params.outputAlign);
    EXPECT_EQ(1u, params.apiMode);
    ASSERT_EQ(1u, callsOf("zmppDecStart").size());
    EXPECT_EQ(1u, openVideoNodes());
    const auto available = callsOf("zmppDecGetAvailableChannels");
    ASSERT_EQ(1u, available.size());
    EXPECT_EQ(1, available[0].values[1]);
    EXPECT_EQ(rdevOf("/dev/zv_video0"), available[0].deviceRdev);
    EXPECT_EQ("h264", property("zv.video.dec.codec.type"));

    // The runtime's entry points as the vendor root's runtime has them.
    void* runtime = dlopen(ZV_OMX_VENDOR_LIB_DIR "/libzvccrt.so", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(nullptr, runtime);
    zmppInitParam init;
    ASSERT_EQ(0, zmppDecStandinInitRecord(&init));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(runtime), init.runtime.library);
    const std::pair<uint64_t, const char*> slots[] = {{init.runtime.init, "zvccrt_init"},
                                                      {init.runtime.mallocVideo, "zvccrt_malloc_video_32bit"},
                                                      {init.runtime.freeVideo, "zvccrt_free_video_32bit"},
                                                      {init.runtime.getVideoReserved, "zvccrt_get_video_reserver_ddr"},
                                                      {init.runtime.getCurrentPid, "zvccrt_get_current_pid"},
                                                      {init.runtime.getProcessStatus, "zvccrt_get_process_status"}};
    for (const auto& s : slots) EXPECT_EQ(reinterpret_cast<uintptr_t>(dlsym(runtime, s.second)), s.first) << s.second;
    EXPECT_EQ(0u, init.runtime.unused);
    EXPECT_EQ(0u, init.logEnable);
    EXPECT_EQ(nullptr, init.logCallback);
    EXPECT_EQ(0u, init.logLevel);
    dlclose(runtime);

    // Every stream with its length and timestamp, each send bounded.
    const auto sends = callsOf("zmppDecSendStream");
    ASSERT_EQ(3u, sends.size());
    const uint32_t lengths[] = {40, 300, 200};
    for (size_t i = 0; i < 3; ++i) {
        const auto stream = recordOf<zmppStream>(sends[i]);
        EXPECT_EQ(lengths[i], stream.len) << i;
        EXPECT_EQ(static_cast<uint64_t>(expected[i]), stream.pts) << i;
        EXPECT_EQ(60000, sends[i].values[0]);
    }
    for (const auto& r : callsOf("zmppDecReceiveFrame")) {
        const auto option = recordOf<zmppDecReceiveOption>(r, 1);
        EXPECT_EQ(1u, option.mode);
        EXPECT_EQ(1u, option.flags);
        EXPECT_EQ(60000, r.values[0]);
    }
    EXPECT_EQ(3u, callsOf("zmppDecReleaseFrame").size());

    EXPECT_TRUE(
        decoderLogged("initZvHWDecoder(OMX COM VERSION: ZvHWOmxCom-sdk-mainline-134d826-20240422-165010), "
                      "device: /dev/zv_video0."));
    EXPECT_TRUE(decoderLogged("Create channel, native buffer 0."));
    EXPECT_TRUE(decoderLogged("video size 1920 x 1088, crop 1920 x 1080.\n"));
    EXPECT_EQ(0u, client.count(OMX_EventPortSettingsChanged));

    // A reset tears the channel down.
    client.stop();
    EXPECT_TRUE(decoderLogged("onReset."));
    EXPECT_EQ(0u, zmppDecStandinOpenChannels());
    EXPECT_EQ("0", property("zv.video.dec.codec.type"));
}

TEST_F(Decoding, EndOfStreamComesBackAsAnEmptyFlaggedBuffer)
{
    ASSERT_TRUE(createFromLibrary("OMX.zv.hevc.decoder"));
    client.start();
    ASSERT_TRUE(client.feed(payload(100, 7), 1000));
    ASSERT_TRUE(client.feed({}, 2000, OMX_BUFFERFLAG_EOS));
    ASSERT_TRUE(client.collect(3));
    const std::vector<Output> outs = client.outputs();
    // The empty end-of-stream buffer is still sent, and decoded.
    EXPECT_EQ(1000, outs[0].timeStamp);
    EXPECT_EQ(2000, outs[1].timeStamp);
    EXPECT_EQ(0u, outs[2].filledLen);
    EXPECT_EQ(static_cast<OMX_U32>(OMX_BUFFERFLAG_EOS), outs[2].flags);
    EXPECT_EQ(0u, recordOf<zmppStream>(callsOf("zmppDecSendStream")[1]).len);
    EXPECT_TRUE(decoderLogged("inHeader flag is EOS!"));
    EXPECT_TRUE(decoderLogged("It has reached EOS, need to flush frames."));
    // The channel and the video node are gone; the next input makes new ones.
    EXPECT_EQ(0u, zmppDecStandinOpenChannels());
    EXPECT_EQ(0u, openVideoNodes());
    EXPECT_EQ(1u, callsOf("zmppDecDestroyChannel").size());
    EXPECT_EQ("0", property("zv.video.dec.codec.type"));

    ASSERT_TRUE(client.feed(payload(50, 9), 3000));
    ASSERT_TRUE(client.collect(4));
    EXPECT_EQ(3000, client.outputs()[3].timeStamp);
    EXPECT_EQ(2u, callsOf("zmppDecCreateChannel").size());
    EXPECT_EQ("hevc", property("zv.video.dec.codec.type"));
}

TEST_F(Decoding, HeaderChangeHoldsThePacketUntilTheOutputPortIsReconfigured)
{
    ASSERT_TRUE(createFromLibrary("OMX.zv.h264.decoder"));
    client.start();
    ASSERT_TRUE(client.feed(payload(64, 1), 1));
    ASSERT_TRUE(client.collect(1));
    // The next packet starts a sequence of another size: the library asks
    // for it again after its frames have been received.
    zmppDecStandinSet("width", 1280);
    zmppDecStandinSet("height", 728);
    script("zmppDecSendStream", {10});
    ASSERT_TRUE(client.feed(payload(80, 2), 2));
    ASSERT_TRUE(client.waitEvent(OMX_EventPortSettingsChanged, 1, 0));
    EXPECT_EQ(1u, client.inputsDone());
    EXPECT_EQ(2u, callsOf("zmppDecSendStream").size());
    // Buffers offered now are not used until the port has been reconfigured.
    client.fillAll();
    EXPECT_EQ(2u, callsOf("zmppDecSendStream").size());
    EXPECT_EQ(1u, client.inputsDone());

    client.reconfigureOutput();
    const OMX_PARAM_PORTDEFINITIONTYPE out = client.portDefinition(1);
    EXPECT_EQ(1280u, out.format.video.nFrameWidth);
    EXPECT_EQ(720u, out.format.video.nFrameHeight);
    EXPECT_EQ(1280u * 720 * 3, out.nBufferSize);
    ASSERT_TRUE(client.collect(2));
    ASSERT_TRUE(client.waitInputsDone(2));
    const auto sends = callsOf("zmppDecSendStream");
    ASSERT_EQ(3u, sends.size());
    EXPECT_EQ(10, sends[1].result);
    EXPECT_EQ(0, sends[2].result);
    EXPECT_EQ(2u, recordOf<zmppStream>(sends[2]).pts);
    EXPECT_EQ(80u, recordOf<zmppStream>(sends[2]).len);
    const Output last = client.outputs().back();
    EXPECT_EQ(2, last.timeStamp);
    EXPECT_EQ(1280u * 720 * 3 / 2, last.filledLen);
    EXPECT_EQ(1u, callsOf("zmppDecCreateChannel").size());
}

// The channel lost its stream configuration (-107): what is sent again.
// A step of a case feeds one input buffer, or flushes a port, or resets the
// component (to Loaded and back to Executing).
enum class Step { kFeed, kFlushInput, kFlushOutput, kReset };

struct Packet {
    uint32_t len;
    OMX_TICKS pts;
    OMX_U32 flags;
    Step step = Step::kFeed;
};

constexpr Packet kFlushInput{0, 0, 0, Step::kFlushInput};
constexpr Packet kFlushOutput{0, 0, 0, Step::kFlushOutput};
constexpr Packet kReset{0, 0, 0, Step::kReset};

struct LostCase : zvtest::NamedCase<LostCase> {
    std::vector<Packet> packets;
    std::vector<int32_t> results;                      // of the sends, in order
    std::vector<std::pair<uint32_t, OMX_TICKS>> sent;  // every send: length, timestamp
    size_t channels;
    size_t errors = 0;  // configuration buffers refused, each with an error event
};

std::vector<LostCase> lostCases();

class LostConfiguration : public DecoderFixture {
protected:
    void check(const LostCase& c);
};

TEST_F(LostConfiguration, ResendsWhatTheChannelNeeds)
{
    forEachRow(lostCases(), [&](const LostCase& c) {
        restart();
        check(c);
    });
}

void LostConfiguration::check(const LostCase& c)
{
    ASSERT_TRUE(createFromLibrary("OMX.zv.h264.decoder"));
    client.start();
    script("zmppDecSendStream", c.results);
    size_t fed = 0;
    for (const Packet& p : c.packets) {
        switch (p.step) {
            case Step::kFeed:
                ASSERT_TRUE(client.feed(payload(p.len, 1), p.pts, p.flags));
                ASSERT_TRUE(client.runUntilInputsDone(++fed));
                break;
            case Step::kFlushInput:
            case Step::kFlushOutput:
                client.flush(p.step == Step::kFlushInput ? 0 : 1);
                break;
            case Step::kReset:
                client.stop();
                client.start();
                break;
        }
    }
    const auto sends = callsOf("zmppDecSendStream");
    ASSERT_EQ(c.sent.size(), sends.size());
    for (size_t i = 0; i < sends.size(); ++i) {
        const auto stream = recordOf<zmppStream>(sends[i]);
        EXPECT_EQ(c.sent[i].first, stream.len) << i;
        EXPECT_EQ(static_cast<uint64_t>(c.sent[i].second), stream.pts) << i;
        EXPECT_EQ(60000, sends[i].values[0]) << i;
    }
    EXPECT_EQ(c.channels, callsOf("zmppDecCreateChannel").size());
    EXPECT_EQ(c.errors, client.count(OMX_EventError));
    for (const Event& e : client.events())
        if (e.type == OMX_EventError) {
            EXPECT_EQ(static_cast<OMX_U32>(OMX_ErrorInsufficientResources), e.data1);
        }
    size_t refusals = 0;
    for (const auto& line : log.lines())
        if (line.tag == "ZvVideoDecoder" && line.priority == ANDROID_LOG_ERROR &&
            line.text.rfind("Codec config of ", 0) == 0)
            ++refusals;
    EXPECT_EQ(c.errors, refusals);
}

constexpr OMX_U32 kConfig = OMX_BUFFERFLAG_CODECCONFIG;
constexpr uint32_t kWholeInput = 1048576;

// Configuration buffers of 8 bytes, one more than the set kept holds, then
// a packet whose configuration is lost: only the first 32 are kept, sent and
// sent again.
LostCase manyConfigurationBuffers()
{
    LostCase c{{"configuration_count_bounded"}, {}, {}, {}, 1, 1};
    for (OMX_TICKS t = 1; t <= 33; ++t) c.packets.push_back({8, t, kConfig});
    c.packets.push_back({40, 100, 0});
    c.results.assign(32, 0);
    c.results.push_back(-107);
    for (int pass = 0; pass < 2; ++pass) {
        for (OMX_TICKS t = 1; t <= 32; ++t) c.sent.push_back({8, t});
        c.sent.push_back({40, 100});
    }
    return c;
}

// `rounds` rounds of two configuration buffers of 8 bytes and `between` (a
// player that seeks before a frame decodes sends its configuration again
// after each flush), then the configuration once more and a packet whose
// configuration is lost: nothing is refused, and only the last set is sent
// again. Every round ends its channel: rounds + 1 channels in all.
LostCase configurationEachRound(const char* name, OMX_TICKS rounds, Packet between)
{
    LostCase c{{name}, {}, {}, {}, static_cast<size_t>(rounds) + 1};
    for (OMX_TICKS r = 0; r <= rounds; ++r) {
        for (OMX_TICKS t = 2 * r; t < 2 * r + 2; ++t) {
            c.packets.push_back({8, t, kConfig});
            c.sent.push_back({8, t});
        }
        if (r < rounds) c.packets.push_back(between);
    }
    c.packets.push_back({40, 1000, 0});
    c.results.assign(c.sent.size(), 0);
    c.results.push_back(-107);
    c.sent.push_back({40, 1000});
    c.sent.push_back({8, 2 * rounds});
    c.sent.push_back({8, 2 * rounds + 1});
    c.sent.push_back({40, 1000});
    return c;
}

// One configuration buffer, a flush of the input port, then the buffers of
// the bounded case: the set after the flush holds the first 32 of them.
LostCase boundedAfterAFlush()
{
    LostCase c = manyConfigurationBuffers();
    c.name = "configuration_count_bounded_after_a_flush";
    c.packets.insert(c.packets.begin(), {{8, 0, kConfig}, kFlushInput});
    c.results.insert(c.results.begin(), 0);
    c.sent.insert(c.sent.begin(), {8, 0});
    c.channels = 2;
    return c;
}

std::vector<LostCase> lostCases()
{
    return {// No configuration kept, timestamp 0: a new channel, and the last
            // first packet sent on it.
            LostCase{{"reinitialised"}, {{30, 0, 0}, {31, 0, 0}}, {0, -107}, {{30, 0}, {31, 0}, {30, 0}}, 2},
            // No configuration kept, a later packet: dropped.
            LostCase{{"dropped"}, {{30, 0, 0}, {31, 5, 0}}, {0, -107}, {{30, 0}, {31, 5}}, 1},
            // The configuration kept goes again, then the packet.
            LostCase{{"configuration_resent"},
                     {{11, 0, kConfig}, {12, 0, kConfig}, {40, 10, 0}},
                     {0, 0, -107},
                     {{11, 0}, {12, 0}, {40, 10}, {11, 0}, {12, 0}, {40, 10}},
                     1},
            // Configuration after decoded packets starts a new set.
            LostCase{{"new_configuration_set"},
                     {{11, 0, kConfig}, {40, 10, 0}, {13, 20, kConfig}, {41, 30, 0}},
                     {0, 0, 0, -107},
                     {{11, 0}, {40, 10}, {13, 20}, {41, 30}, {13, 20}, {41, 30}},
                     1},
            // Whole input buffers of configuration: two are kept, the rest
            // refused and not sent.
            LostCase{{"configuration_bytes_bounded"},
                     {{kWholeInput, 1, kConfig},
                      {kWholeInput, 2, kConfig},
                      {kWholeInput, 3, kConfig},
                      {1, 4, kConfig},
                      {kWholeInput, 5, kConfig},
                      {40, 10, 0}},
                     {0, 0, -107},
                     {{kWholeInput, 1}, {kWholeInput, 2}, {40, 10}, {kWholeInput, 1}, {kWholeInput, 2}, {40, 10}},
                     1,
                     3},
            // A refusal keeps the set; the next stream's set is bounded anew.
            LostCase{{"bounded_set_starts_again"},
                     {{kWholeInput, 1, kConfig},
                      {kWholeInput, 2, kConfig},
                      {kWholeInput, 3, kConfig},
                      {40, 10, 0},
                      {kWholeInput, 20, kConfig},
                      {kWholeInput, 21, kConfig},
                      {41, 30, 0}},
                     {0, 0, 0, 0, 0, -107},
                     {{kWholeInput, 1},
                      {kWholeInput, 2},
                      {40, 10},
                      {kWholeInput, 20},
                      {kWholeInput, 21},
                      {41, 30},
                      {kWholeInput, 20},
                      {kWholeInput, 21},
                      {41, 30}},
                     1,
                     1},
            manyConfigurationBuffers(),
            // A flush of the input port or a reset ends the channel: the
            // configuration sent after it starts a set of its own.
            configurationEachRound("configuration_after_each_flush", 40, kFlushInput),
            configurationEachRound("configuration_after_each_reset", 20, kReset),
            // The set after a flush is bounded as any other.
            boundedAfterAFlush(),
            // A flush of the input port starts the next set, but the new
            // channel still gets the last one when the player sends none.
            LostCase{{"set_kept_over_a_flush"},
                     {{11, 0, kConfig}, {12, 0, kConfig}, kFlushInput, {40, 10, 0}},
                     {0, 0, -107},
                     {{11, 0}, {12, 0}, {40, 10}, {11, 0}, {12, 0}, {40, 10}},
                     2},
            // A flush of the output port leaves the channel and its set.
            LostCase{{"output_flush_keeps_the_set"},
                     {{11, 0, kConfig}, kFlushOutput, {12, 0, kConfig}, {40, 10, 0}},
                     {0, 0, -107},
                     {{11, 0}, {12, 0}, {40, 10}, {11, 0}, {12, 0}, {40, 10}},
                     1},
            // Other results drop the packet.
            LostCase{{"other_failure"}, {{30, 0, 0}, {31, 5, 0}}, {0, -3}, {{30, 0}, {31, 5}}, 1}};
}

TEST_F(Decoding, FlushOfTheInputPortStartsANewChannel)
{
    ASSERT_TRUE(createFromLibrary("OMX.zv.vp9.decoder"));
    client.start();
    ASSERT_TRUE(client.feed(payload(64, 1), 1));
    ASSERT_TRUE(client.collect(1));
    EXPECT_EQ("0", property("zv.video.dec.codec.type"));  // VP9 leaves it at "0"
    ASSERT_EQ(OMX_ErrorNone, client.handle()->SendCommand(client.handle(), OMX_CommandFlush, 1, nullptr));
    ASSERT_TRUE(client.waitEvent(OMX_EventCmdComplete, OMX_CommandFlush, 1));
    EXPECT_TRUE(decoderLogged("onPortFlushCompleted, portIndex 1."));
    EXPECT_EQ(1u, callsOf("zmppDecCreateChannel").size());

    ASSERT_EQ(OMX_ErrorNone, client.handle()->SendCommand(client.handle(), OMX_CommandFlush, 0, nullptr));
    ASSERT_TRUE(client.waitEvent(OMX_EventCmdComplete, OMX_CommandFlush, 0));
    EXPECT_TRUE(decoderLogged("onPortFlushCompleted, portIndex 0."));
    EXPECT_TRUE(decoderLogged("resetDecoder."));
    EXPECT_EQ(2u, callsOf("zmppDecCreateChannel").size());
    EXPECT_EQ(1u, callsOf("zmppDecDestroyChannel").size());
    EXPECT_EQ(1u, zmppDecStandinOpenChannels());
    EXPECT_EQ(4u, recordOf<zmppDecChannelParam>(callsOf("zmppDecCreateChannel")[1]).codecType);

    // The flushed output buffer came back empty; decoding goes on on the new channel.
    const size_t returned = client.outputs().size();
    ASSERT_TRUE(client.feed(payload(64, 1), 2));
    ASSERT_TRUE(client.collect(returned + 1));
    EXPECT_EQ(2, client.outputs().back().timeStamp);
    EXPECT_EQ(kFrameBytes, client.outputs().back().filledLen);
    EXPECT_EQ(2u, callsOf("zmppDecCreateChannel").size());
}

// The decoder library as a player's process has it: not one of the
// stand-in's control functions is called before the component runs.
class UnwatchedLibrary : public DecoderFixture {
protected:
    void SetUp() override { resetProperties(); }
};

// Channel after channel, each torn down by a flush of the input port or a
// reset, leaves nothing behind in the decoder library of a program that
// never asks it for its record of calls.
TEST_F(UnwatchedLibrary, ChannelsMadeAgainLeaveNoRecordBehind)
{
    ASSERT_TRUE(createFromLibrary("OMX.zv.h264.decoder"));
    // The output port starts at the stream's crop (1920 x 1072 by default),
    // so no round reconfigures it.
    OMX_PARAM_PORTDEFINITIONTYPE out = client.portDefinition(1);
    out.format.video.nFrameHeight = 1072;
    ASSERT_EQ(OMX_ErrorNone, client.setParameter(OMX_IndexParamPortDefinition, &out));
    client.start();
    // Odd rounds end with a flush of the input port (a new channel at once),
    // even rounds with a reset (the next configuration buffer makes one):
    // a channel per round.
    constexpr size_t kRounds = 100;
    for (size_t r = 1; r <= kRounds; ++r) {
        ASSERT_TRUE(client.feed(payload(8, 1), static_cast<OMX_TICKS>(r), OMX_BUFFERFLAG_CODECCONFIG));
        ASSERT_TRUE(client.runUntilInputsDone(r));
        if (r % 2 == 1) {
            client.flush(0);
        } else {
            client.stop();
            client.start();
        }
    }
    size_t channels = 0;
    for (const auto& line : log.lines())
        if (line.tag == "ZvVideoDecoder" && line.text.rfind("initZvHWDecoder(", 0) == 0) ++channels;
    EXPECT_EQ(kRounds, channels);
    EXPECT_EQ(0u, client.count(OMX_EventError));
    EXPECT_EQ(0u, client.count(OMX_EventPortSettingsChanged));
    EXPECT_EQ(0u, openVideoNodes());  // the last round's reset ended its channel
    EXPECT_EQ(0u, zmppDecStandinOpenChannels());
    EXPECT_EQ(0u, zmppDecStandinCallCount());
}

// Native buffers: the frame goes to the graphics buffer's device address.
TEST_F(Decoding, NativeBuffersPassTheHandlesDeviceAddress)
{
    ASSERT_TRUE(createFromLibrary("OMX.zv.h264.decoder"));
    android::EnableAndroidNativeBuffersParams enable;
    initParams(&enable, 1);
    enable.enable = OMX_TRUE;
    ASSERT_EQ(OMX_ErrorNone,
              client.setParameter(static_cast<OMX_INDEXTYPE>(kEnableAndroidNativeBuffersIndex), &enable));

    zvgfx::GrallocBufferHandle handles[2];
    std::memset(handles, 0, sizeof handles);
    for (auto& h : handles) {
        h.version = zvgfx::kGrallocHandleVersion;
        h.numFds = 3;
        h.numInts = 35;
        h.fd[0] = h.fd[1] = h.fd[2] = -1;
    }
    handles[0].paddr = 0x1234567000ull;
    handles[1].paddr = 0;
    client.useOutputHandles({&handles[0], &handles[1]});
    client.start();
    ASSERT_TRUE(client.feed(payload(64, 1), 10));
    ASSERT_TRUE(client.feed(payload(64, 2), 20));
    ASSERT_TRUE(client.collect(2));

    EXPECT_EQ(2u, recordOf<zmppDecChannelParam>(callsOf("zmppDecCreateChannel")[0]).memoryMode);
    EXPECT_TRUE(decoderLogged("Create channel, native buffer 1."));
    const auto receives = callsOf("zmppDecReceiveFrame");
    ASSERT_GE(receives.size(), 2u);
    uint64_t addresses[2];
    for (size_t i = 0; i < 2; ++i) {
        uint64_t address;
        std::memcpy(&address, receives[i].records[0] + 24, sizeof address);
        addresses[i] = address;
        EXPECT_EQ(0u, recordOf<zmppFrame>(receives[i]).data) << i;
        const auto option = recordOf<zmppDecReceiveOption>(receives[i], 1);
        EXPECT_EQ(0u, option.mode);
        EXPECT_EQ(0u, option.flags);
    }
    EXPECT_EQ(0x1234567000ull, addresses[0]);
    EXPECT_EQ(0u, addresses[1]);
    EXPECT_TRUE(decoderLogged("Native buffer, but gpu mem addr is 0!"));
    for (const Output& o : client.outputs()) EXPECT_EQ(kFrameBytes, o.filledLen);
}

// A failed initialisation: one error event, then nothing more is done.
struct InitFailureCase : zvtest::NamedCase<InitFailureCase> {
    const char* function;  // scripted to fail, or null
    int32_t result;
    bool nullHandle;
    const char* gpuId;
    const char* line;
};

std::vector<InitFailureCase> initFailureCases();

class InitFailure : public DecoderFixture {
protected:
    void check(const InitFailureCase& c);
};

TEST_F(InitFailure, EachStepSendsOneErrorEventAndStops)
{
    forEachRow(initFailureCases(), [&](const InitFailureCase& c) {
        restart();
        check(c);
    });
}

void InitFailure::check(const InitFailureCase& c)
{
    if (c.function != nullptr) script(c.function, {c.result});
    zmppDecStandinNullHandle(c.nullHandle ? 1 : 0);
    property_set("ro.kernel.zv.gpu.id", c.gpuId);
    ASSERT_TRUE(createFromLibrary("OMX.zv.h264.decoder"));
    client.start();
    ASSERT_TRUE(client.feed(payload(64, 1), 1));
    ASSERT_TRUE(client.waitEvent(OMX_EventError, static_cast<OMX_U32>(OMX_ErrorUnsupportedSetting), 0));
    ASSERT_TRUE(client.feed(payload(64, 2), 2));
    client.fillAll();
    // The input loop has run again: it does nothing now.
    for (int i = 0; i < 100 && !decoderLogged("Signalled error!"); ++i) usleep(10000);
    EXPECT_TRUE(decoderLogged("Signalled error!"));
    EXPECT_TRUE(decoderLogged(c.line)) << c.line;
    EXPECT_TRUE(decoderLogged("Failed to initialize decoder"));
    EXPECT_EQ(1u, client.count(OMX_EventError));
    EXPECT_EQ(0u, callsOf("zmppDecSendStream").size());
    // Nothing is left open: no channel, no video node, the runtime library closed.
    EXPECT_EQ(0u, zmppDecStandinOpenChannels());
    EXPECT_EQ(0u, openVideoNodes());
    EXPECT_EQ(nullptr, dlopen(ZV_OMX_VENDOR_LIB_DIR "/libzvccrt.so", RTLD_LAZY | RTLD_NOLOAD));
}

std::vector<InitFailureCase> initFailureCases()
{
    return {
        InitFailureCase{
            {"no_video_node"}, nullptr, 0, false, "9", "Cannot open DRM render node for device /dev/zv_video9"},
        InitFailureCase{{"decoder_library"}, "zmppInitDecoder", -4, false, "0", "Init decoder failed -4"},
        InitFailureCase{{"channel"}, "zmppDecCreateChannel", -5, false, "0", "Create channel error -5 or chn is null."},
        InitFailureCase{{"null_channel"}, nullptr, 0, true, "0", "Create channel error 0 or chn is null."},
        InitFailureCase{{"no_free_channel"}, "zmppDecGetAvailableChannels", 0, false, "0", "No avalable channels!"},
        InitFailureCase{{"start"}, "zmppDecStart", -3, false, "0", "Start recv stream error -3."}};
}

// The library's verbose log goes to the decoder's log.
TEST_F(Decoding, LibraryLogWhenAskedFor)
{
    property_set("zv.video.sdk.log", "1");
    ASSERT_TRUE(createFromLibrary("OMX.zv.h264.decoder"));
    client.start();
    ASSERT_TRUE(client.feed(payload(64, 1), 5));
    ASSERT_TRUE(client.collect(1));
    zmppInitParam init;
    ASSERT_EQ(0, zmppDecStandinInitRecord(&init));
    EXPECT_EQ(1u, init.logEnable);
    EXPECT_EQ(1u, init.logLevel);
    ASSERT_NE(nullptr, init.logCallback);
    log.clear();
    ASSERT_EQ(0, zmppDecStandinLog(4, "vdec", "picture ready"));
    bool found = false;
    for (const auto& l : log.lines()) {
        found |= l.tag == "ZvVideoDecoder" && l.priority == ANDROID_LOG_DEBUG &&
                 l.text.rfind("Zv video sdk[vdec], ", 0) == 0 && l.text.size() > 15 &&
                 l.text.compare(l.text.size() - 15, 15, ", picture ready") == 0;
    }
    EXPECT_TRUE(found);
}

// A stream announcing a picture whose output buffers would not fit 32 bits
// is decoded on with the ports as they are.
TEST_F(Decoding, OversizedStreamLeavesThePorts)
{
    zmppDecStandinSet("width", 70000);
    zmppDecStandinSet("height", 70008);
    ASSERT_TRUE(createFromLibrary("OMX.zv.h264.decoder"));
    client.start();
    ASSERT_TRUE(client.feed(payload(64, 1), 5));
    ASSERT_TRUE(client.collect(1));
    EXPECT_TRUE(baseLogged("refused port settings 70000 x 70000: the output buffer does not fit 32 bits."));
    EXPECT_EQ(0u, client.count(OMX_EventPortSettingsChanged));
    EXPECT_EQ(kFrameBytes, client.outputs()[0].filledLen);
    EXPECT_EQ(1920u * 1080 * 3, client.portDefinition(1).nBufferSize);
}

// The first packet of another size starts an output reconfiguration; the
// input waits until the port is back.
TEST_F(Decoding, FirstPacketOfAnotherSizeReconfiguresTheOutput)
{
    zmppDecStandinSet("width", 1280);
    zmppDecStandinSet("height", 728);
    ASSERT_TRUE(createFromLibrary("OMX.zv.h264.decoder"));
    client.start();
    ASSERT_TRUE(client.feed(payload(64, 1), 1));
    ASSERT_TRUE(client.feed(payload(64, 2), 2));
    ASSERT_TRUE(client.waitEvent(OMX_EventPortSettingsChanged, 1, 0));
    ASSERT_TRUE(client.waitInputsDone(1));
    EXPECT_EQ(1u, callsOf("zmppDecSendStream").size());
    EXPECT_TRUE(client.filled().empty());
    client.reconfigureOutput();
    // Frames are received as input is sent: the end of the stream drains them.
    ASSERT_TRUE(client.feed({}, 3, OMX_BUFFERFLAG_EOS));
    ASSERT_TRUE(client.collectFilled(3));
    const std::vector<Output> outs = client.filled();
    ASSERT_EQ(3u, outs.size());
    EXPECT_EQ(1, outs[0].timeStamp);
    EXPECT_EQ(2, outs[1].timeStamp);
    EXPECT_EQ(3, outs[2].timeStamp);
    for (const Output& o : outs) EXPECT_EQ(1280u * 720 * 3 / 2, o.filledLen);
    EXPECT_EQ(3u, callsOf("zmppDecSendStream").size());
}

// Debug dumps under the data root: the input stream's bytes and the frames,
// truncated at the first write after initialisation; a link in the dump's
// place is not followed.
TEST_F(Decoding, DumpsWhenAskedFor)
{
    const std::string streamDump = ZV_OMX_DATA_DIR "/stream_file.bin";
    const std::string frameDump = ZV_OMX_DATA_DIR "/dump_file.bin";
    const std::string target = ZV_OMX_DATA_DIR "/dump_link_target.bin";
    unlink(streamDump.c_str());
    unlink(frameDump.c_str());
    std::ofstream(target) << "untouched";
    ASSERT_EQ(0, symlink(target.c_str(), streamDump.c_str()));
    std::ofstream(frameDump) << "old frames";
    property_set("zv.video.dump.stream", "1");
    property_set("zv.video.dump.out", "1");
    ASSERT_TRUE(createFromLibrary("OMX.zv.h264.decoder"));
    client.start();
    ASSERT_TRUE(client.feed(payload(16, 1), 1));
    ASSERT_TRUE(client.collect(1));
    EXPECT_TRUE(decoderLogged("open input stream file " + streamDump + " failed!"));
    std::ifstream t(target);
    EXPECT_EQ("untouched", std::string(std::istreambuf_iterator<char>(t), {}));

    unlink(streamDump.c_str());
    ASSERT_TRUE(client.feed(payload(16, 20), 2));
    ASSERT_TRUE(client.feed(payload(8, 40), 3));
    ASSERT_TRUE(client.collect(3));
    std::ifstream s(streamDump, std::ios::binary);
    const std::string dumped(std::istreambuf_iterator<char>(s), {});
    std::vector<uint8_t> expected = payload(16, 20);
    const std::vector<uint8_t> second = payload(8, 40);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(std::string(expected.begin(), expected.end()), dumped);

    struct stat st {};
    ASSERT_EQ(0, stat(frameDump.c_str(), &st));
    // Each frame's picture at its crop size (the stand-in crops nothing of 1920 x 1088).
    EXPECT_EQ(3 * static_cast<off_t>(1920 * 1088 * 3 / 2), st.st_size);
    unlink(streamDump.c_str());
    unlink(frameDump.c_str());
    unlink(target.c_str());
}

}  // namespace
