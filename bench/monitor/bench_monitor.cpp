// CPU cost of the device monitor on the 16-die host, measured on whole runs
// of the built tool under the card simulator:
//   - per pass: CPU of a three-pass run less that of a one-pass run, halved
//     (start-up and tree loading cancel out); the two runs alternate, and the
//     figure is the median over the rounds;
//   - a ten-second run at the default interval: its CPU time as a share of
//     one core.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char kHost[] = "kx5-16die.json";

// Runs zvsmi with `args` on the host; returns the child's CPU seconds (user
// and system, the simulator inside it included), or -1.
double RunCpuSeconds(const std::vector<std::string>& args, double* wallSeconds)
{
    const std::string build = ZVSMI_BUILD_DIR;
    std::vector<std::string> argv = {build + "/bin/zvsim-run", "--config",
                                     std::string(ZVSMI_SOURCE_DIR) + "/sim/hosts/" + kHost, build + "/bin/zvsmi"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return -1;
    if (wallSeconds != nullptr)
        *wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_DmonPassCpu(benchmark::State& state)
{
    std::vector<double> perPassRounds;
    for (auto _ : state) {
        const double one = RunCpuSeconds({"dmon", "--loop", "1,0"}, nullptr);
        const double three = RunCpuSeconds({"dmon", "--loop", "3,0"}, nullptr);
        if (one < 0 || three < 0) {
            state.SkipWithError("cannot run the tool");
            return;
        }
        const double perPass = (three - one) / 2.0;
        perPassRounds.push_back(perPass);
        state.SetIterationTime(perPass > 0 ? perPass : 0);
    }
    if (perPassRounds.empty()) return;
    std::sort(perPassRounds.begin(), perPassRounds.end());
    state.counters["cpu_ms_per_pass"] = perPassRounds[perPassRounds.size() / 2] * 1000.0;
}

void BM_DmonTenSecondsCpuShare(benchmark::State& state)
{
    for (auto _ : state) {
        double wall = 0;
        const double cpu = RunCpuSeconds({"dmon", "--loop", "9,0"}, &wall);
        if (cpu < 0 || wall <= 0) {
            state.SkipWithError("cannot run the tool");
            return;
        }
        state.SetIterationTime(wall);
        state.counters["cpu_s"] = cpu;
        state.counters["wall_s"] = wall;
        state.counters["cpu_percent_of_core"] = cpu / wall * 100.0;
    }
}

}  // namespace

BENCHMARK(BM_DmonPassCpu)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_DmonTenSecondsCpuShare)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

BENCHMARK_MAIN();
