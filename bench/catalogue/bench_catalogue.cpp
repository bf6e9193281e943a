// One pass of a zvsmi command over 64 dies through the preloaded simulator:
// the temperature read of every die, and the memory query of every die.
//
// Counters (per die of a pass, taken from the simulator's request trace):
//   exchanges_per_die  driver requests of one GetTemperature: must be 1
//   fetches_per_die    runtime-information fetches of one GetMemory: must be 1
// The memory query reads only the entries the driver counts, so the 12 MiB
// of runtime-information buffers are allocated once and never cleared.
// BM_MemoryPassClearingBuffers shows what clearing them before every fetch
// would cost, for comparison.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_smi.h"
#include "zvtools_zvcc.h"

namespace {

constexpr int kCards = 16;
constexpr int kDiesPerCard = 4;
constexpr int kDies = kCards * kDiesPerCard;

// 16 kx5 cards of 4 dies; die k of card d has runtime device 4d + k (its
// sequence byte) and runtime bookkeeping with two processes.
std::string Host()
{
    std::string h = R"({"cards": [)";
    for (int d = 0; d < kCards; ++d) {
        if (d != 0) h += ",";
        h += R"({"chip": "kx5", "card_type": "KR3B", "sn": "ZVBENCH)" + std::to_string(1000 + d) +
             R"(", "pci_bus": "0000:)" + std::to_string(10 + d) + R"(:00.0", "dies": [)";
        for (int k = 0; k < kDiesPerCard; ++k) {
            unsigned ai = static_cast<unsigned>(d * kDiesPerCard + k);
            unsigned index = (ai << 24) | (static_cast<unsigned>(d) << 8) | static_cast<unsigned>(k);
            if (k != 0) h += ",";
            h +=
                R"({"die_index": )" + std::to_string(index) +
                R"(, "firmware": {"7": [40, 41, 42, 43]}, "runtime": {"version": "zvcc 1.1.0", "ddr_total": 17179869184,
                   "zones": [[1073741824, 536870912], [4294967296, 1073741824], [1073741824, 1073741824],
                             [8589934592, 4294967296], [1073741824, 0]],
                   "processes": [{"pid": 100, "zones": [1, 2, 3, 4, 5]}, {"pid": 101, "zones": [5, 4, 3, 2, 1]}]}})";
        }
        h += "]}";
    }
    return h + "]}";
}

struct Dies {
    std::vector<std::unique_ptr<zvtools::CSMI>> channels;
    Dies()
    {
        for (int d = 0; d < kCards; ++d) {
            for (int k = 0; k < kDiesPerCard; ++k) {
                auto smi = std::make_unique<zvtools::CSMI>();
                unsigned ai = static_cast<unsigned>(d * kDiesPerCard + k);
                smi->SetDev(s_device{static_cast<uint32_t>(d), static_cast<uint32_t>(k)},
                            (ai << 24) | (static_cast<unsigned>(d) << 8) | static_cast<unsigned>(k));
                smi->m_nChipType = 0;
                channels.push_back(std::move(smi));
            }
        }
    }
};

bool Setup(benchmark::State& state)
{
    if (!zvsim::Available()) {
        state.SkipWithError("run under zvsim-run");
        return false;
    }
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    zvsim::LoadHost(Host());
    return true;
}

size_t CountOf(const std::string& text, const char* what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

void BM_TemperaturePass(benchmark::State& state)
{
    if (!Setup(state)) return;
    Dies dies;
    zvsim::ClearTrace();
    for (auto& smi : dies.channels) smi->GetTemperature(0xF, 4);
    state.counters["exchanges_per_die"] = static_cast<double>(CountOf(zvsim::Trace(), "\n")) / kDies;
    for (auto _ : state) {
        for (auto& smi : dies.channels) benchmark::DoNotOptimize(smi->GetTemperature(0xF, 4));
        state.PauseTiming();
        zvsim::ClearTrace();
        state.ResumeTiming();
    }
    state.counters["dies_per_second"] =
        benchmark::Counter(static_cast<double>(kDies), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TemperaturePass)->Unit(benchmark::kMicrosecond);

void MemoryPass(benchmark::State& state, bool clear_buffers)
{
    if (!Setup(state)) return;
    Dies dies;
    memory_info_s info;
    zvsim::ClearTrace();
    for (auto& smi : dies.channels) smi->GetMemory(info);
    std::string trace = zvsim::Trace();
    state.counters["fetches_per_die"] = static_cast<double>(CountOf(trace, "sub=21")) / kDies;
    // What clearing the three buffers before each fetch would add.
    std::vector<unsigned char> scratch(clear_buffers ? zvtools::CZvccrtLibManager::kHeadBytes +
                                                           zvtools::CZvccrtLibManager::kZoneBytes +
                                                           zvtools::CZvccrtLibManager::kProcessBytes
                                                     : 0);
    for (auto _ : state) {
        for (auto& smi : dies.channels) {
            if (clear_buffers) std::memset(scratch.data(), 0, scratch.size());
            smi->GetMemory(info);
            benchmark::DoNotOptimize(info);
        }
        state.PauseTiming();
        zvsim::ClearTrace();
        state.ResumeTiming();
    }
    state.counters["dies_per_second"] =
        benchmark::Counter(static_cast<double>(kDies), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MemoryPass(benchmark::State& state) { MemoryPass(state, false); }
void BM_MemoryPassClearingBuffers(benchmark::State& state) { MemoryPass(state, true); }
BENCHMARK(BM_MemoryPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryPassClearingBuffers)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
