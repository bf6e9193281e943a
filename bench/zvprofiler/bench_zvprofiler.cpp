// Whole runs of zvprofiler: `--version` and a refused run, each side by side
// with an empty program linked the same way (run alternately, so that both
// see the same machine load; budget: at most 3 times the empty program's
// start-up), and the peak resident size of `zvprofiler -f --loop 1` on the
// one-die host (budget 32 MiB) and on the 64-card host (budget 96 MiB).
// The processor time of `zvprofiler -f` sampling the 16-die host at its
// 50 ms rate for ten one-second passes, as a share of one core (the
// simulator inside the process included; budget 2 %), side by side in the
// same benchmark with `zvsmi dmon` at its default interval on that host.
// An idle `zvprofiler -x` on the one-die host: its share of one core over
// three passes (budget 5 %) and its peak resident size (budget 64 MiB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zv_launch.h"
#include "zv_scratch.h"

namespace {

using zvbench::Launch;

// Every run of the profiler below starts in a scratch folder: a sampling run
// makes its dated profile folder in the folder it starts in.
void AgainstEmpty(benchmark::State& state, std::vector<std::string> args, int wantStatus, const char* host)
{
    const zvtest::ScratchWorkDir work("zvprofiler-bench-");
    Launch tool("zvprofiler", args, host, true);
    Launch empty("bench_zvprofiler_empty", {}, host, true);
    std::vector<double> toolTimes, emptyTimes;
    long peak = 0;
    for (auto _ : state) {
        double t = 0, e = 0;
        long tk = 0, ek = 0;
        if (!tool.Run(&t, &tk, wantStatus) || !empty.Run(&e, &ek)) {
            state.SkipWithError("a program did not run as expected");
            break;
        }
        toolTimes.push_back(t);
        emptyTimes.push_back(e);
        peak = std::max(peak, tk);
    }
    if (toolTimes.empty()) return;
    const double toolMs = zvbench::Median(toolTimes) * 1e3;
    const double emptyMs = zvbench::Median(emptyTimes) * 1e3;
    state.counters["zvprofiler_ms"] = toolMs;
    state.counters["empty_ms"] = emptyMs;
    state.counters["ratio"] = emptyMs > 0 ? toolMs / emptyMs : 0.0;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}

void PeakRss(benchmark::State& state, const char* host)
{
    const zvtest::ScratchWorkDir work("zvprofiler-bench-");
    Launch tool("zvprofiler", {"-f", "--loop", "1"}, host, true);
    long peak = 0;
    for (auto _ : state) {
        double seconds = 0;
        long kib = 0;
        if (!tool.Run(&seconds, &kib)) {
            state.SkipWithError("the run failed");
            break;
        }
        peak = std::max(peak, kib);
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}

void BM_UtilizeTenSecondsCpuShare(benchmark::State& state)
{
    const char kHost[] = "kx5-16die.json";
    const zvtest::ScratchWorkDir work("zvprofiler-bench-");
    Launch profiler("zvprofiler", {"-f", "--loop", "10"}, kHost, true);
    Launch dmon("zvsmi", {"dmon", "--loop", "9,0"}, kHost, true);
    std::vector<double> profilerShares, dmonShares;
    for (auto _ : state) {
        double pw = 0, pc = 0, dw = 0, dc = 0;
        long kib = 0;
        if (!profiler.Run(&pw, &kib, 0, &pc) || !dmon.Run(&dw, &kib, 0, &dc) || pw <= 0 || dw <= 0) {
            state.SkipWithError("a program did not run as expected");
            return;
        }
        profilerShares.push_back(pc / pw * 100.0);
        dmonShares.push_back(dc / dw * 100.0);
    }
    state.counters["profiler_cpu_percent"] = zvbench::Median(profilerShares);
    state.counters["dmon_cpu_percent"] = zvbench::Median(dmonShares);
}

void BM_Version(benchmark::State& state) { AgainstEmpty(state, {"--version"}, 0, nullptr); }
// Refused before any driver request, and refused after the device tree was built.
void BM_RefusedValue(benchmark::State& state) { AgainstEmpty(state, {"-v", "6"}, 1, nullptr); }
void BM_RefusedDevice(benchmark::State& state) { AgainstEmpty(state, {"-f", "-d", "7"}, 1, "kx5-1card-1die.json"); }
void BM_UtilizeOneDie(benchmark::State& state) { PeakRss(state, "kx5-1card-1die.json"); }
void BM_Utilize64Cards(benchmark::State& state) { PeakRss(state, "kx9-64cards.json"); }

// A whole `zvprofiler -x --loop 3` (about 13 s) on the one-die host at the
// product's ring and poll-buffer sizes, every collector running, no records:
// processor time as a share of one core over the run, peak resident size.
void BM_IdleTimeline(benchmark::State& state)
{
    const zvtest::ScratchWorkDir work("zvprofiler-bench-");  // the run writes its profile files there
    Launch tool("zvprofiler", {"-x", "--loop", "3"}, "kx5-1card-1die.json", true);
    std::vector<double> shares;
    long peak = 0;
    for (auto _ : state) {
        double wall = 0, cpu = 0;
        long kib = 0;
        if (!tool.Run(&wall, &kib, 0, &cpu) || wall <= 0) {
            state.SkipWithError("the run failed (another profiler holding the lock?)");
            return;
        }
        shares.push_back(cpu / wall * 100.0);
        peak = std::max(peak, kib);
    }
    state.counters["cpu_percent_of_core"] = zvbench::Median(shares);
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}

BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_RefusedValue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_RefusedDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_UtilizeOneDie)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Utilize64Cards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UtilizeTenSecondsCpuShare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IdleTimeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
