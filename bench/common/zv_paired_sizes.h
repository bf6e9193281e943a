// Two sizes of a model measured side by side, for the figure the scheduling and
// image benchmarks are watched for: the cost per layer at 10,000 layers against
// 1,000. Run one after the other, the two sizes met whatever the machine was
// doing in their seconds (on a shared virtual machine the same binary's
// figures move by a third from one second to the next), so their ratio
// moved with it. Here rounds at the two sizes take turns, each timed on its
// own, and each size's figure is the median of its rounds.
#ifndef ZV_BENCH_PAIRED_SIZES_H
#define ZV_BENCH_PAIRED_SIZES_H

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zvbench {

// The processor time of the calling thread, in seconds.
inline double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The processor seconds run() takes on this thread, or -1 when it returns
// other than 0 (a failed round for PairedSizes).
template <typename Run>
double CpuSecondsOf(Run run)
{
    const double start = ThreadSeconds();
    const auto rc = run();
    const double s = ThreadSeconds() - start;
    return rc == 0 ? s : -1.0;
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Blocks of rounds at 1,000 and at 10,000 layers, taking turns:
// timed(layers) builds what it needs untimed and returns the seconds of the
// part it times (negative when it failed). Each block starts with two
// rounds that are not counted, so that every counted round meets the memory
// and caches rounds of its own size left, as when one size runs alone.
// Counters us_per_layer_1000 and us_per_layer_10000: the medians of the
// counted rounds (`blocks` x `counted` per size), per layer in microseconds.
// For an entry registered with Iterations(1).
template <typename Timed>
void PairedSizes(benchmark::State& state, int blocks, int counted, Timed timed)
{
    constexpr uint32_t kSizes[2] = {1000, 10000};
    constexpr int kWarm = 2;
    std::vector<double> us[2];
    for (auto _ : state) {
        for (int b = 0; b < blocks; ++b) {
            for (int k = 0; k < 2; ++k) {
                for (int r = -kWarm; r < counted; ++r) {
                    const double s = timed(kSizes[k]);
                    if (s < 0) {
                        state.SkipWithError("a round failed");
                        return;
                    }
                    if (r >= 0) {
                        us[k].push_back(s * 1e6 / kSizes[k]);
                    }
                }
            }
        }
    }
    for (int k = 0; k < 2; ++k) {
        state.counters["us_per_layer_" + std::to_string(kSizes[k])] = Median(us[k]);
    }
}

}  // namespace zvbench

#endif
