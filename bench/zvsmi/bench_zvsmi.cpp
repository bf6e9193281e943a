// Cost of zvsmi's frame: parsing a command line, registering the tasks and
// printing the usage, formatting a result entry; and whole runs of the tool
// (process start included) with and without simulated cards.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
    std::vector<std::string> args = {"zvsmi", "gettemp", "-d", "0-63", "-i", "0,1", "--loop", "10,100",
                                     "--outputformat", "json"};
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
    const CSmiDataFormat::PairList header = {{"devId", "0"}, {"dieId", "0"}, {"dieIndex", "0x00000000"},
                                             {"board_type", "0"}};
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

// One whole run of the built tool, standard output discarded.
void RunTool(benchmark::State& state, std::vector<std::string> args, const char* host)
{
    const std::string build = ZVSMI_BUILD_DIR;
    std::vector<std::string> argv;
    if (host != nullptr) {
        argv = {build + "/bin/zvsim-run", "--config", std::string(ZVSMI_SOURCE_DIR) + "/sim/hosts/" + host};
    }
    argv.push_back(build + "/bin/zvsmi");
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) {
            state.SkipWithError("cannot start the tool");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_RunVersion(benchmark::State& state) { RunTool(state, {"--version"}, nullptr); }
void BM_RunHelp(benchmark::State& state) { RunTool(state, {"-h"}, nullptr); }
void BM_RunGettempOneCard(benchmark::State& state) { RunTool(state, {"gettemp"}, "kx9-kp3888.json"); }
void BM_RunGettemp64Cards(benchmark::State& state) { RunTool(state, {"gettemp"}, "kx9-64cards.json"); }
BENCHMARK(BM_RunVersion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_RunHelp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_RunGettempOneCard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_RunGettemp64Cards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
