// The allocation script the runtime's allocator benchmarks replay: 100,000
// frees interleaved with the allocations that keep up to 1,000 blocks of
// 4 KiB to 1 MiB live; made before the clock starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

struct AllocStep {
    uint64_t size;  // 0: free live block `index` (the last live block takes its place)
    size_t index;
};

inline std::vector<AllocStep> AllocScript()
{
    std::mt19937_64 rng(5);
    std::vector<AllocStep> steps;
    size_t live = 0;
    for (int pairs = 0; pairs < 100000;) {
        if (live < 1000 && (live < 900 || rng() % 2 == 0)) {
            steps.push_back({uint64_t{0x1000} << (rng() % 9), 0});
            live++;
        } else {
            steps.push_back({0, static_cast<size_t>(rng() % live)});
            live--;
            pairs++;
        }
    }
    return steps;
}

// Replays the script through alloc(size) -> address and release(address).
template <typename Alloc, typename Release>
void ReplayScript(const std::vector<AllocStep>& script, std::vector<uint64_t>& live, Alloc alloc, Release release)
{
    for (const AllocStep& step : script) {
        if (step.size != 0) {
            live.push_back(alloc(step.size));
        } else {
            release(live[step.index]);
            live[step.index] = live.back();
            live.pop_back();
        }
    }
}
