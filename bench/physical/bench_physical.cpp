// Wall time of whole zvsmi runs of the physical-information commands under the
// card simulator: the summary of the 64-card host (target: under 100 ms), and
// gettemp on one card next to a run that touches no card.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Passed to posix_spawn so that each tool run gets this process's environment.
extern char** environ;

namespace {

// Each benchmark iteration is one whole run: zvsim-run, then "--config" and the host file only
// when host is non-null, then zvsmi and args. The run waits for the child to end, and a failed
// spawn or an unsuccessful exit marks the benchmark as skipped.
void RunTool(benchmark::State& state, std::vector<std::string> args, const char* host)
{
    const std::string build = ZVSMI_BUILD_DIR;
    std::vector<std::string> argv = {build + "/bin/zvsim-run"};
    if (host != nullptr) {
        argv.push_back("--config");
        argv.push_back(std::string(ZVSMI_SOURCE_DIR) + "/sim/hosts/" + host);
    }
    argv.push_back(build + "/bin/zvsmi");
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // These pointers point into the strings held by argv, so argv must stay unchanged while cargv
    // is in use.
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout goes to /dev/null, so the tool's stderr still reaches the console. The same
    // actions are reused for every spawn.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) {
            state.SkipWithError("cannot start the tool");
            // break rather than return, so the file actions are still destroyed after the loop.
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal counts as a failure too.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the tool failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_Summary64Cards(benchmark::State& state) { RunTool(state, {"summary"}, "kx9-64cards.json"); }
void BM_Summary64CardsJson(benchmark::State& state)
{
    RunTool(state, {"summary", "--outputformat", "json"}, "kx9-64cards.json");
}
void BM_GettempOneCard(benchmark::State& state) { RunTool(state, {"gettemp"}, "kx9-kp3888.json"); }
void BM_VersionOneCard(benchmark::State& state) { RunTool(state, {"--version"}, "kx9-kp3888.json"); }

// UseRealTime makes wall time the figure, since the child's CPU is not charged to this process.
BENCHMARK(BM_Summary64Cards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_Summary64CardsJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_GettempOneCard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_VersionOneCard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
