// One video statistics pass over 10,000 channel records (run under the
// simulator: zvsim-run build/bin/bench_zvprofiler_video): the area read
// through the driver, parsed, sorted by channel and printed as the four
// tables of `-v 4` (to /dev/null). Budget: 50 ms. The peer is the read of
// the same area alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "firmware_data.h"
#include "print_profile.h"
#include "profiler.h"
#include "profiler_lib.h"
#include "zvsim_client.h"
#include "zvtools_runtime_info.h"

namespace {

const char kHost[] = R"({"cards": [{"chip": "kx5", "card_type": "KR3B", "dies": [{}]}],
                        "sharedmem": {"version": 0, "generate": 10000}})";

// Standard output to /dev/null while it lives.
class Quiet {
public:
    Quiet() : m_saved(::dup(1))
    {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~Quiet()
    {
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
    }

private:
    int m_saved;
};

bool StartVideoRun(benchmark::State& state)
{
    zvsim::LoadHost(kHost);
    auto rec = std::make_unique<T_ARGV_INFO>();
    rec->nVideo = rec->nPrint = 1;
    rec->nVideoOpt = 4;
    if (init_profiler(rec.get()) != 0) {
        state.SkipWithError("init_profiler failed");
        return false;
    }
    return true;
}

void BM_VideoPass10k(benchmark::State& state)
{
    if (!StartVideoRun(state)) return;
    {
        Quiet quiet;
        for (auto _ : state) FirmwareData()->PrintfConsoleVideoMonitor();
    }
    deinit_profiler();
    state.counters["records"] = 10000;
}

void BM_AreaReadAlone(benchmark::State& state)
{
    zvsim::LoadHost(kHost);
    std::vector<char> buf(kVideoAreaBytes);
    for (auto _ : state) {
        const int n = zvtools_read_device_sharedmem_once(buf.data(), kVideoAreaBytes, 0);
        benchmark::DoNotOptimize(n);
    }
}

BENCHMARK(BM_VideoPass10k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AreaReadAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
