// libzvml on the simulator, side by side with its carrier:
//   BM_CarrierGetTemperature  the common library's CSMI::GetTemperature on die 0
//   BM_ZvmlGetTemperature     zvmlGetTemperature on the same die (target: median
//                             within 1.25 times the carrier's)
//   BM_ZvmlInit64Cards        zvmlInit on the 64-card sample host (target: < 60 ms)
//   BM_ZvmlUtilisationCached  a utilisation query inside the 50 ms cache
// Counters from the simulator's trace: requests per call (1 for a die query,
// 0 for a cached utilisation query).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "zvml.h"
#include "zvsim_client.h"
#include "zvtools_device.h"
#include "zvtools_hardware.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"

namespace {

std::string Hosts(const char* name) { return std::string(ZV_SOURCE_DIR) + "/sim/hosts/" + name; }

size_t Lines(const std::string& text)
{
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// Driver requests per call, counted over a fixed number of calls: a timed
// loop's calls can outgrow the trace the simulator keeps in memory (it drops
// its older half past a bound).
template <typename Call>
double RequestsPerCall(Call call)
{
    constexpr int kCounted = 1000;
    zvsim::ClearTrace();
    for (int i = 0; i < kCounted; ++i) call();
    return static_cast<double>(Lines(zvsim::Trace())) / kCounted;
}

struct Library {
    zvmlDieHandle_t die = 0;
    explicit Library(const char* host)
    {
        zvmlSetLogLevel(6);
        zvsim::LoadHostFile(Hosts(host));
        if (zvmlInit() != ZVML_SUCCESS) std::abort();
        zvmlCardHandle_t card = 0;
        if (zvmlGetCardHandleByIndex(0, &card) != 0 || zvmlGetDieHandleByIndex(card, 0, &die) != 0) std::abort();
    }
    ~Library() { zvmlShutDown(); }
};

void BM_CarrierGetTemperature(benchmark::State& state)
{
    Library lib("zvml-sample.json");
    zvtools::CSMI* smi =
        zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance()->GetDevicePtr(0)->GetDiePtr(0)->GetSmi();
    zvsim::ClearTrace();
    for (auto _ : state) benchmark::DoNotOptimize(smi->GetTemperature(0x7fff, 15));
    state.counters["requests_per_call"] =
        RequestsPerCall([smi] { benchmark::DoNotOptimize(smi->GetTemperature(0x7fff, 15)); });
}

void BM_ZvmlGetTemperature(benchmark::State& state)
{
    Library lib("zvml-sample.json");
    zvsim::ClearTrace();
    zvmlTemperature_struct t;
    for (auto _ : state) benchmark::DoNotOptimize(zvmlGetTemperature(lib.die, &t));
    state.counters["requests_per_call"] =
        RequestsPerCall([&] { benchmark::DoNotOptimize(zvmlGetTemperature(lib.die, &t)); });
}

void BM_ZvmlInit64Cards(benchmark::State& state)
{
    zvmlSetLogLevel(6);
    zvsim::LoadHostFile(Hosts("kx9-64cards.json"));
    for (auto _ : state) {
        if (zvmlInit() != ZVML_SUCCESS) state.SkipWithError("zvmlInit failed");
        state.PauseTiming();
        zvmlShutDown();
        state.ResumeTiming();
    }
}

void BM_ZvmlUtilisationCached(benchmark::State& state)
{
    Library lib("zvml-sample.json");
    zvmlMcuUtilizationRate_struct rates;
    zvmlGetMcuUtilizationRate(lib.die, &rates);  // fills the cache
    zvsim::ClearTrace();
    int64_t calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zvmlGetMcuUtilizationRate(lib.die, &rates));
        ++calls;
    }
    state.counters["requests_per_call"] = static_cast<double>(Lines(zvsim::Trace())) / calls;
}

}  // namespace

BENCHMARK(BM_CarrierGetTemperature)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZvmlGetTemperature)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZvmlInit64Cards)->Unit(benchmark::kMillisecond)->Iterations(10);
// Iterations bounded so that the loop stays inside one 50 ms cache window.
BENCHMARK(BM_ZvmlUtilisationCached)->Unit(benchmark::kMicrosecond)->Iterations(200);

BENCHMARK_MAIN();
