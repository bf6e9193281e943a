// Whole runs of zvprofiler: `--version` and a refused run, each side by side
// with an empty program linked the same way (run alternately, so that both
// see the same machine load; budget: at most 3 times the empty program's
// start-up), and the peak resident size of `zvprofiler -f --loop 1` on the
// one-die host (budget 32 MiB) and on the 64-card host (budget 96 MiB).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

// One program with its arguments, under the simulator's launcher when a host
// is named; standard output and error discarded.
class Launch {
public:
    Launch(const std::string& program, const std::vector<std::string>& args, const char* host)
    {
        const std::string build = ZV_BUILD_DIR;
        if (host != nullptr)
            argv_ = {build + "/bin/zvsim-run", "--config", std::string(ZV_SOURCE_DIR) + "/sim/hosts/" + host};
        argv_.push_back(build + "/bin/" + program);
        argv_.insert(argv_.end(), args.begin(), args.end());
        for (std::string& a : argv_) cargv_.push_back(&a[0]);
        cargv_.push_back(nullptr);
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    }
    ~Launch() { posix_spawn_file_actions_destroy(&actions_); }
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // Runs once: false when it could not start or ended with another status.
    bool Run(int wantStatus, double* seconds, long* peakKiB)
    {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, cargv_[0], &actions_, nullptr, cargv_.data(), environ) != 0) return false;
        int status = 0;
        struct rusage usage {};
        if (::wait4(pid, &status, 0, &usage) != pid) return false;
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        *peakKiB = usage.ru_maxrss;
        return WIFEXITED(status) && WEXITSTATUS(status) == wantStatus;
    }

private:
    std::vector<std::string> argv_;
    std::vector<char*> cargv_;
    posix_spawn_file_actions_t actions_;
};

void AgainstEmpty(benchmark::State& state, std::vector<std::string> args, int wantStatus, const char* host)
{
    Launch tool("zvprofiler", args, host);
    Launch empty("bench_zvprofiler_empty", {}, host);
    double toolSum = 0, emptySum = 0;
    long peak = 0;
    long runs = 0;
    for (auto _ : state) {
        double t = 0, e = 0;
        long tk = 0, ek = 0;
        if (!tool.Run(wantStatus, &t, &tk) || !empty.Run(0, &e, &ek)) {
            state.SkipWithError("a program did not run as expected");
            break;
        }
        toolSum += t;
        emptySum += e;
        peak = std::max(peak, tk);
        ++runs;
    }
    if (runs == 0) return;
    state.counters["zvprofiler_ms"] = toolSum / static_cast<double>(runs) * 1e3;
    state.counters["empty_ms"] = emptySum / static_cast<double>(runs) * 1e3;
    state.counters["ratio"] = emptySum > 0 ? toolSum / emptySum : 0.0;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}

void PeakRss(benchmark::State& state, const char* host)
{
    Launch tool("zvprofiler", {"-f", "--loop", "1"}, host);
    long peak = 0;
    for (auto _ : state) {
        double seconds = 0;
        long kib = 0;
        if (!tool.Run(0, &seconds, &kib)) {
            state.SkipWithError("the run failed");
            break;
        }
        peak = std::max(peak, kib);
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}

void BM_Version(benchmark::State& state) { AgainstEmpty(state, {"--version"}, 0, nullptr); }
// Refused before any driver request, and refused after the device tree was built.
void BM_RefusedValue(benchmark::State& state) { AgainstEmpty(state, {"-v", "6"}, 1, nullptr); }
void BM_RefusedDevice(benchmark::State& state) { AgainstEmpty(state, {"-f", "-d", "7"}, 1, "kx5-1card-1die.json"); }
void BM_UtilizeOneDie(benchmark::State& state) { PeakRss(state, "kx5-1card-1die.json"); }
void BM_Utilize64Cards(benchmark::State& state) { PeakRss(state, "kx9-64cards.json"); }

BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_RefusedValue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_RefusedDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_UtilizeOneDie)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Utilize64Cards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
