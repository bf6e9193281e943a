// libzvme over the instant stand-in codec libraries (a frame or stream per
// call, no locks), under the card simulator with libzvcm and the real
// runtime:
//   BM_DecodeFrame     send, receive and release of one frame through the
//                      zvme* exports, in batches alternating with the same
//                      library calls made directly (added_us, direct_us)
//   BM_EncodeFrame     the same for one encoded frame while the queue has
//                      room: send, receive, release
//   BM_DecodeChannels  frames per second of decoder channels on their own
//                      threads (one, or eight at once)
//   BM_DirectChannels  the same library calls made directly on as many
//                      threads (what the machine allows)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "zmpp_dec.h"
#include "zmpp_enc.h"
#include "zmpp_standin.h"
#include "zvcm.h"
#include "zvme.h"
#include "zvsim_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 2000;
constexpr uint32_t kChannels = 8;
constexpr uint32_t kDecodeId = 100;
constexpr uint32_t kEncodeId = 100;
const uint8_t kBitstream[64] = {0, 0, 0, 1, 0x67};

double microsPerFrame(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / kBatch; }

zvmeStream stream()
{
    zvmeStream s;
    std::memset(&s, 0, sizeof s);
    s.stream = reinterpret_cast<uintptr_t>(kBitstream);
    s.len = sizeof kBitstream;
    return s;
}

zvmeFrame frame()
{
    zvmeFrame f;
    std::memset(&f, 0, sizeof f);
    f.data = 0x10000000;
    f.dataSize = 1920 * 1080 * 3 / 2;
    f.width = 1920;
    f.height = 1080;
    return f;
}

// Batches of `direct` and of `api` (one frame each, false on a failure) in
// turn; the time per frame of each and what the API adds.
template <typename Direct, typename Api>
void alternate(benchmark::State& state, Direct direct, Api api)
{
    Clock::duration directTime{}, apiTime{};
    bool ok = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) ok = direct() && ok;
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) ok = api() && ok;
        const auto t2 = Clock::now();
        directTime += t1 - t0;
        apiTime += t2 - t1;
    }
    if (!ok) state.SkipWithError("a call failed");
    const double n = static_cast<double>(state.iterations());
    state.counters["direct_us"] = microsPerFrame(directTime) / n;
    state.counters["zvme_us"] = microsPerFrame(apiTime) / n;
    state.counters["added_us"] = (microsPerFrame(apiTime) - microsPerFrame(directTime)) / n;
}

void BM_DecodeFrame(benchmark::State& state)
{
    zmppHandle h = 0;
    zmppDecChannelParam param{};
    if (zmppDecCreateChannel(&h, &param) != 0) {
        state.SkipWithError("direct channel");
        return;
    }
    zmppStream libStream{};
    libStream.stream = reinterpret_cast<uintptr_t>(kBitstream);
    libStream.len = sizeof kBitstream;
    zmppFrame libFrame{};
    zmppDecReceiveOption libOpt{};
    zvmeStream s = stream();
    zvmeFrame f{};
    zvmeDecReceiveOption opt{};
    alternate(
        state,
        [&] {
            return zmppDecSendStream(h, &libStream, 10) == 0 && zmppDecReceiveFrame(h, &libFrame, &libOpt, 10) == 0 &&
                   zmppDecReleaseFrame(h, &libFrame, 10) == 0;
        },
        [&] {
            return zvmeSendStreamToDecoder(kDecodeId, &s, 10) == 0 &&
                   zvmeReceiveFrameFromDecoder(kDecodeId, &f, &opt, 10) == 0 &&
                   zvmeDecReleaseFrame(kDecodeId, &f, 10) == 0;
        });
    zmppDecDestroyChannel(&h);
}
BENCHMARK(BM_DecodeFrame)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_EncodeFrame(benchmark::State& state)
{
    zmppHandle h = 0;
    zmppEncChannelParam param{};
    if (zmppEncCreateChannel(&h, &param) != 0) {
        state.SkipWithError("direct channel");
        return;
    }
    const zvmeFrame in = frame();
    zmppFrame libFrame{};
    std::memcpy(&libFrame, &in, 48);
    libFrame.dataSize = in.dataSize;
    zmppStream libStream{};
    zvmeStream out{};
    alternate(
        state,
        [&] {
            std::memset(&libStream, 0, sizeof libStream);
            return zmppEncEncodeFrame(h, &libFrame, nullptr, &libStream, 10) == 0 &&
                   zmppEncReleaseStream(h, &libStream) == 0;
        },
        [&] {
            return zvmeSendFrameToEncoder(kEncodeId, const_cast<zvmeFrame*>(&in), nullptr, 10) == 0 &&
                   zvmeReceiveStreamFromEncoder(kEncodeId, &out, 0) == 0 &&
                   zvmeEncReleaseStream(kEncodeId, &out, 0) == 0;
        });
    zmppEncDestroyChannel(&h);
}
BENCHMARK(BM_EncodeFrame)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DecodeChannels(benchmark::State& state)
{
    const uint32_t id = static_cast<uint32_t>(state.thread_index());
    zvmeStream s = stream();
    zvmeFrame f{};
    zvmeDecReceiveOption opt{};
    int failures = 0;
    for (auto _ : state) {
        failures += zvmeSendStreamToDecoder(id, &s, 10) != 0;
        failures += zvmeReceiveFrameFromDecoder(id, &f, &opt, 10) != 0;
        failures += zvmeDecReleaseFrame(id, &f, 10) != 0;
    }
    if (failures != 0) state.SkipWithError("a call failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeChannels)->Threads(1)->Threads(8)->UseRealTime()->MinTime(0.5);

// The same library calls made directly, one channel per thread: what the
// machine itself allows.
void BM_DirectChannels(benchmark::State& state)
{
    zmppHandle h = 0;
    zmppDecChannelParam param{};
    if (zmppDecCreateChannel(&h, &param) != 0) {
        state.SkipWithError("direct channel");
        return;
    }
    zmppStream libStream{};
    libStream.stream = reinterpret_cast<uintptr_t>(kBitstream);
    libStream.len = sizeof kBitstream;
    zmppFrame libFrame{};
    zmppDecReceiveOption libOpt{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(zmppDecSendStream(h, &libStream, 10));
        benchmark::DoNotOptimize(zmppDecReceiveFrame(h, &libFrame, &libOpt, 10));
        benchmark::DoNotOptimize(zmppDecReleaseFrame(h, &libFrame, 10));
    }
    zmppDecDestroyChannel(&h);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectChannels)->Threads(1)->Threads(8)->UseRealTime()->MinTime(0.5);

// libzvcm with one device set, libzvme initialised, the channels the
// benchmarks use, the stand-ins in instant mode.
bool setUp()
{
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "dies": [{}]}]})");
    setenv("ZVCM_ENABLE_LEGACY_OPMODE", "1", 1);
    if (zvcmInitialize(nullptr) != 0 || zvcmSetDevice(0) != 0 || zvmeSystemInitialize() != 0) return false;
    zvmeDecChannelParam dp{};
    dp.codecType = ZVME_CODEC_DEC_H264;
    for (uint32_t id = 0; id < kChannels; ++id) {
        if (zvmeCreateDecoderChannel(&dp, id) != 0 || zvmeStartDecoder(id) != 0) return false;
    }
    if (zvmeCreateDecoderChannel(&dp, kDecodeId) != 0 || zvmeStartDecoder(kDecodeId) != 0) return false;
    zvmeEncChannelParam ep{};
    ep.codecType = ZVME_CODEC_ENC_H264;
    ep.outbufNum = 8;
    if (zvmeCreateEncoderChannel(&ep, kEncodeId) != 0 || zvmeStartEncoder(kEncodeId) != 0) return false;
    zmppDecStandinInstant(1);
    zmppEncStandinInstant(1);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!setUp()) {
        std::fprintf(stderr, "bench_zvme: set-up failed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zmppDecStandinInstant(0);
    zmppEncStandinInstant(0);
    zvmeSystemUninitialize();
    zvcmUninitialize();
    return 0;
}
