// Cost of zvsmi's frame: parsing a command line, registering the tasks and
// printing the usage, formatting a result entry; whole runs of the tool
// (process start included) with and without simulated cards, side by side
// with an empty program linked the same way; peak resident sizes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "smi_app.h"
#include "smi_data_format.h"
#include "smi_options.h"
#include "zvtools_log.h"
#include "zv_launch.h"

extern char** environ;

namespace {

// Sends standard output to /dev/null for the life of the object.
class Silence {
public:
    Silence()
    {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~Silence()
    {
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_;
};

void BM_ParseCommandLine(benchmark::State& state)
{
    std::vector<std::string> args = {"zvsmi", "gettemp", "-d",     "0-63",           "-i",
                                     "0,1",   "--loop",  "10,100", "--outputformat", "json"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    std::unique_ptr<T_ARG_INFO> rec(new T_ARG_INFO);
    for (auto _ : state) {
        std::memset(rec.get(), 0, sizeof(T_ARG_INFO));
        benchmark::DoNotOptimize(ParseSmiCommand(rec.get(), static_cast<int>(argv.size()), argv.data()));
    }
}
BENCHMARK(BM_ParseCommandLine);

void BM_RegisterAndUsage(benchmark::State& state)
{
    Silence quiet;
    std::unique_ptr<CSmiApp> app(new CSmiApp);
    for (auto _ : state) {
        app->RegisterTasks();
        app->Usage();
    }
}
BENCHMARK(BM_RegisterAndUsage);

void BM_FormatEntry(benchmark::State& state)
{
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    Silence quiet;
    CSmiDataFormat f;
    const CSmiDataFormat::PairList header = {
        {"devId", "0"}, {"dieId", "0"}, {"dieIndex", "0x00000000"}, {"board_type", "0"}};
    CSmiDataFormat::PairList data;
    for (int i = 0; i < 18; ++i) data.emplace_back("T" + std::to_string(i), std::to_string(4000 + i));
    for (auto _ : state) {
        f.AppendEntry("gettemp", header, data, false);
        f.AttachData();
        f.PrintDeviceEntries(0);
        f.jsonDoc.Clear();
        f.jsonEntries.Clear();
    }
}
BENCHMARK(BM_FormatEntry);

using zvbench::Launch;

void RunTool(benchmark::State& state, std::vector<std::string> args, const char* host)
{
    Launch tool("zvsmi", args, host);
    long peak = 0;
    for (auto _ : state) {
        double seconds = 0;
        long kib = 0;
        if (!tool.Run(&seconds, &kib) && args[0] != "-h") {
            state.SkipWithError("the tool did not run");
            break;
        }
        peak = std::max(peak, kib);
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}

void BM_RunVersion(benchmark::State& state) { RunTool(state, {"--version"}, nullptr); }
void BM_RunHelp(benchmark::State& state) { RunTool(state, {"-h"}, nullptr); }
void BM_RunGettempOneCard(benchmark::State& state) { RunTool(state, {"gettemp"}, "kx9-kp3888.json"); }
void BM_RunGettemp64Cards(benchmark::State& state) { RunTool(state, {"gettemp"}, "kx9-64cards.json"); }
BENCHMARK(BM_RunVersion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_RunHelp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_RunGettempOneCard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_RunGettemp64Cards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Start-up cost of `zvsmi gettemp` against an empty C++ program linked the
// same way, run alternately so that both see the same machine load. Both
// start under the simulator's launcher with the same host (the preloaded
// simulator stands in for the driver and is part of either run); the bare
// empty program is reported as well. Counters: median milliseconds of each,
// the ratio zvsmi / empty (the budget is 3 on the 1-card host) and zvsmi's
// peak resident size (the budget is 32 MiB).
void StartupAgainstEmpty(benchmark::State& state, const char* host, std::vector<std::string> args = {"gettemp"})
{
    Launch tool("zvsmi", args, host);
    Launch empty("bench_zvsmi_empty", {}, host);
    Launch bare("bench_zvsmi_empty", {}, nullptr);
    std::vector<double> toolTimes, emptyTimes, bareTimes;
    long toolPeak = 0, emptyPeak = 0;
    for (auto _ : state) {
        double t = 0, e = 0, b = 0;
        long tk = 0, ek = 0, bk = 0;
        if (!tool.Run(&t, &tk) || !empty.Run(&e, &ek) || !bare.Run(&b, &bk)) {
            state.SkipWithError("a program did not run");
            break;
        }
        toolTimes.push_back(t);
        emptyTimes.push_back(e);
        bareTimes.push_back(b);
        toolPeak = std::max(toolPeak, tk);
        emptyPeak = std::max(emptyPeak, ek);
    }
    if (toolTimes.empty()) return;
    const double toolMs = zvbench::Median(toolTimes) * 1e3;
    const double emptyMs = zvbench::Median(emptyTimes) * 1e3;
    const double bareMs = zvbench::Median(bareTimes) * 1e3;
    state.counters["zvsmi_ms"] = toolMs;
    state.counters["empty_ms"] = emptyMs;
    state.counters["bare_empty_ms"] = bareMs;
    state.counters["ratio"] = emptyMs > 0 ? toolMs / emptyMs : 0.0;
    state.counters["ratio_to_bare"] = bareMs > 0 ? toolMs / bareMs : 0.0;
    state.counters["zvsmi_peak_MiB"] = static_cast<double>(toolPeak) / 1024.0;
    state.counters["empty_peak_MiB"] = static_cast<double>(emptyPeak) / 1024.0;
}
void BM_StartupOneCard(benchmark::State& state) { StartupAgainstEmpty(state, "kx9-kp3888.json"); }
void BM_Startup64Cards(benchmark::State& state) { StartupAgainstEmpty(state, "kx9-64cards.json"); }
// The 64-card summary beside the empty program (goal: a median ratio of 2.5).
void BM_Summary64CardsAgainstEmpty(benchmark::State& state)
{
    StartupAgainstEmpty(state, "kx9-64cards.json", {"summary"});
}
BENCHMARK(BM_StartupOneCard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_Startup64Cards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_Summary64CardsAgainstEmpty)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

// Many JSON passes in one run: peak resident size after 10 and after 1000
// passes (flat when the second is not larger than the first by more than the
// simulator's request trace), and the run time per pass.
void BM_JsonPasses(benchmark::State& state)
{
    const std::string passes = std::to_string(state.range(0));
    Launch tool("zvsmi", {"gettemp", "--loop", passes + ",0", "--outputformat", "json"}, "kx9-kp3888.json");
    long peak = 0;
    for (auto _ : state) {
        double seconds = 0;
        long kib = 0;
        if (!tool.Run(&seconds, &kib)) {
            state.SkipWithError("the tool did not run");
            break;
        }
        peak = std::max(peak, kib);
    }
    state.counters["passes"] = static_cast<double>(state.range(0));
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_JsonPasses)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
