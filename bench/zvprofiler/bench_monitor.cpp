// The hardware-monitor mode at its 50 ms base period on the 16-die host:
// the processor time of the whole process (the test driver of the library
// entry functions, the simulator inside included) over ten one-second
// passes, as a share of one core. Budget: 5 %. Side by side in the same
// benchmark: `zvprofiler -f` at its 50 ms rate on the same host.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zv_launch.h"
#include "zv_scratch.h"

namespace {

void BM_HardwareMonitorTenSecondsCpuShare(benchmark::State& state)
{
    const char kHost[] = "kx5-16die.json";
    const zvtest::ScratchWorkDir work("zvprofiler-bench-");  // both runs make their profile folders there
    zvbench::Launch monitor(
        "zvprofiler_driver",
        {"nIntervalTime=50", "vecLoop=10", "nLoopInterval=1000", "--", "init", "start", "loop", "deinit"}, kHost, true);
    zvbench::Launch utilise("zvprofiler", {"-f", "--loop", "10"}, kHost, true);
    std::vector<double> monitorShares, utiliseShares;
    for (auto _ : state) {
        double mw = 0, mc = 0, uw = 0, uc = 0;
        long kib = 0;
        if (!monitor.Run(&mw, &kib, 0, &mc) || !utilise.Run(&uw, &kib, 0, &uc) || mw <= 0 || uw <= 0) {
            state.SkipWithError("a program did not run as expected");
            return;
        }
        monitorShares.push_back(mc / mw * 100.0);
        utiliseShares.push_back(uc / uw * 100.0);
    }
    state.counters["monitor_cpu_percent"] = zvbench::Median(monitorShares);
    state.counters["utilize_cpu_percent"] = zvbench::Median(utiliseShares);
}

BENCHMARK(BM_HardwareMonitorTenSecondsCpuShare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
