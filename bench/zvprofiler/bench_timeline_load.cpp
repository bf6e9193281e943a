// The timeline's collectors under load, at the product's ring and
// poll-buffer sizes (run under the simulator: zvsim-run
// build/bin/bench_zvprofiler_timeline_load):
//   BM_VdspPcieLoad     an in-process timeline run of 10 s on one die whose
//                       four VDSP cores write 100,000 sections/s each and
//                       whose host queues (DMA, message, application) fill
//                       at 100,000 records/s each: the rates the producers
//                       drained, losses (overwritten laps, sequence gaps),
//                       dropped PCIe records and the run's exit code
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "profiler.h"
#include "profiler_lib.h"
#include "timeline_pcie.h"
#include "timeline_vdsp.h"
#include "zv_scratch.h"
#include "zvsim_client.h"

namespace {

constexpr int kLoadSeconds = 10;

const char kLoadHost[] = R"({"cards": [{"chip": "kx5", "dies": [{"vdsp_rings": [
    {"rate": 100000}, {"rate": 100000}, {"rate": 100000}, {"rate": 100000}]}]}],
  "pcie_checkpoints": {"dma": {"rate": 100000}, "msg": {"rate": 100000}, "app": {"rate": 100000}}})";

void BM_VdspPcieLoad(benchmark::State& state)
{
    if (!zvsim::Available()) {
        state.SkipWithError("run under zvsim-run");
        return;
    }
    zvsim::LoadHost(kLoadHost);
    const zvtest::ScratchWorkDir work("zvprofiler-bench-");
    using P = PCIETimeLine;
    double vdspPerCore = 0, perQueue[P::kSources] = {};
    uint64_t losses = 0, dropped = 0;
    int exitCode = 0;
    for (auto _ : state) {
        auto rec = std::make_unique<T_ARGV_INFO>();
        rec->nTimeline = 1;
        rec->nLogLevelFlag = 1;
        rec->nLogLevel = 6;
        if (init_profiler(rec.get()) != 0 || start_profiler() != 0) {
            state.SkipWithError("the run did not start");
            break;
        }
        const uint64_t sections0 = VDSPTimeLine::SectionsRead(), losses0 = VDSPTimeLine::LossesSeen();
        uint64_t polled0[P::kSources], dropped0 = 0;
        for (int s = 0; s < P::kSources; ++s) {
            polled0[s] = P::RecordsPolled(static_cast<P::Source>(s));
            dropped0 += P::RecordsDropped(static_cast<P::Source>(s));
        }
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kLoadSeconds));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        vdspPerCore = static_cast<double>(VDSPTimeLine::SectionsRead() - sections0) / seconds / 4;
        losses = VDSPTimeLine::LossesSeen() - losses0;
        dropped = 0;
        for (int s = 0; s < P::kSources; ++s) {
            perQueue[s] = static_cast<double>(P::RecordsPolled(static_cast<P::Source>(s)) - polled0[s]) / seconds;
            dropped += P::RecordsDropped(static_cast<P::Source>(s));
        }
        dropped -= dropped0;
        exitCode = ProfilerApp()->ExitCode();
        ProfilerApp()->RequestStop();
        deinit_profiler();
    }
    state.counters["vdsp_sections_per_s_per_core"] = vdspPerCore;
    state.counters["dma_records_per_s"] = perQueue[P::kDma];
    state.counters["msg_records_per_s"] = perQueue[P::kMsg];
    state.counters["app_records_per_s"] = perQueue[P::kApp];
    state.counters["vdsp_losses"] = static_cast<double>(losses);
    state.counters["pcie_dropped"] = static_cast<double>(dropped);
    state.counters["exit_code"] = exitCode;
}
BENCHMARK(BM_VdspPcieLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
