// libzvcm: float32 to float16 conversion of an array (vectorised, four
// elements per step) against the single-element form called per element,
// over the same 16,384 values of typical tensor magnitudes (2^-10 .. 2^10,
// both signs), resident in the first-level caches.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "zvcm_half.h"

namespace {

constexpr uint32_t kCount = 16384;

const std::vector<float>& values()
{
    static const std::vector<float> v = [] {
        std::vector<float> out(kCount);
        uint64_t s = 0x9E3779B97F4A7C15ull;
        for (float& f : out) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            const double mantissa = 1.0 + static_cast<double>((s >> 11) & 0xFFFFF) / 1048576.0;
            const int exponent = static_cast<int>((s >> 40) % 21) - 10;
            f = static_cast<float>(((s >> 63) != 0 ? -1 : 1) * std::ldexp(mantissa, exponent));
        }
        return out;
    }();
    return v;
}

void BM_Float32ToFloat16Array(benchmark::State& state)
{
    const std::vector<float>& in = values();
    std::vector<uint16_t> out(kCount);
    for (auto _ : state) {
        tarnwick::zvcm::float32ToFloat16Array(in.data(), kCount, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
}

void BM_Float32ToFloat16Single(benchmark::State& state)
{
    const std::vector<float>& in = values();
    std::vector<uint16_t> out(kCount);
    for (auto _ : state) {
        for (uint32_t i = 0; i < kCount; ++i) out[i] = tarnwick::zvcm::float32ToFloat16(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
}

}  // namespace

// Five repetitions each; the rows take the medians.
BENCHMARK(BM_Float32ToFloat16Array)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Float32ToFloat16Single)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
