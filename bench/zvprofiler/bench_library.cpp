// The profiler's library mode (run under the simulator: zvsim-run
// build/bin/bench_zvprofiler_library), at the product's waits and sizes:
//   BM_SendToReader        a step-by-step timeline run with sending on
//                          (nJsonFlags bit 1) on one die whose CMCU ring gains
//                          1,000 records per poll, a profiler_read_vec reader
//                          on its own thread for 5 s: ring records per second
//                          that reached the reader (by the sequence numbers of
//                          the records it got), records missing in that
//                          sequence, and runs ended by a collector
//   BM_ProfilerStartReturn ten one-call runs (ProfilerStart) whose workload
//                          sleeps 0.3 s and then touches a file: the median
//                          time from the file's change to ProfilerStart's
//                          return, next to the waits the run may take by its
//                          description (the 1 s poll, the second after it and
//                          a 2 s pause when the timers stop) plus 0.5 s
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "profiler.h"
#include "profiler_lib.h"
#include "zv_scratch.h"
#include "zvsim_client.h"

namespace {

const char kDrainHost[] = R"({"cards": [{"chip": "kx5", "dies": [{"cmcu_ring": {"generate": 1000}}]}]})";
constexpr int kReadSeconds = 5;

// What the reader saw: per die, the sequence numbers of the duty records in
// arrival order. The generated ring repeats model start, layer start, opcode,
// layer end and model end; duty records end at the layer start, the opcode
// record and the model end, so every third one is 5 sequence numbers on.
struct ReaderTally {
    std::map<int, std::vector<int64_t>> sns;
    uint64_t records = 0;
};

void Read(std::atomic<bool>& done, ReaderTally& tally)
{
    std::vector<std::string> got;
    while (!done.load()) {
        got.clear();
        if (profiler_read_vec(got) < 0) break;
        for (const std::string& text : got) {
            rapidjson::Document d;
            d.Parse(text.c_str());
            if (d.HasParseError() || !d.IsObject() || !d.HasMember("cat") || d["cat"] != "__checkpointtimelinedata")
                continue;
            ++tally.records;
            const rapidjson::Value& name = d["name"];
            if (name.IsString() && std::strncmp(name.GetString(), "duty(", 5) == 0)
                tally.sns[d["die_index"].GetInt()].push_back(d["sn"].GetInt64());
        }
    }
}

void BM_SendToReader(benchmark::State& state)
{
    if (!zvsim::Available()) {
        state.SkipWithError("run under zvsim-run");
        return;
    }
    zvsim::LoadHost(kDrainHost);
    const zvtest::ScratchWorkDir work("zvprofiler-bench-");
    double ringPerSecond = 0;
    uint64_t missing = 0, ended = 0, records = 0;
    for (auto _ : state) {
        auto rec = std::make_unique<T_ARGV_INFO>();
        rec->nTimeline = 1;
        rec->nJsonFlags = 2;
        rec->nLogLevelFlag = 1;
        rec->nLogLevel = 6;
        if (init_profiler(rec.get()) != 0 || start_profiler() != 0) {
            state.SkipWithError("the run did not start");
            break;
        }
        std::atomic<bool> done{false};
        ReaderTally tally;
        std::thread reader(Read, std::ref(done), std::ref(tally));
        std::this_thread::sleep_for(std::chrono::seconds(kReadSeconds));
        ended += ProfilerApp()->ExitCode() != 0;
        done = true;
        ProfilerApp()->RequestStop();  // wakes the reader
        reader.join();
        deinit_profiler();
        records = tally.records;
        int64_t span = 0;
        for (const auto& die : tally.sns) {
            const std::vector<int64_t>& s = die.second;
            for (size_t i = 3; i < s.size(); ++i)
                if (s[i] != s[i - 3] + 5) ++missing;
            if (s.size() > 1) span += s.back() - s.front();
        }
        ringPerSecond = static_cast<double>(span) / kReadSeconds / std::max<size_t>(tally.sns.size(), 1);
    }
    state.counters["ring_records_per_s_per_die"] = ringPerSecond;
    state.counters["json_records"] = static_cast<double>(records);
    state.counters["missing"] = static_cast<double>(missing);
    state.counters["runs_ended"] = static_cast<double>(ended);
}
BENCHMARK(BM_SendToReader)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

double Seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

void BM_ProfilerStartReturn(benchmark::State& state)
{
    if (!zvsim::Available()) {
        state.SkipWithError("run under zvsim-run");
        return;
    }
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "dies": [{}]}]})");
    const zvtest::ScratchWorkDir work("zvprofiler-bench-");
    std::vector<double> lateMs;
    for (auto _ : state) {
        for (int run = 0; run < 10; ++run) {
            ::unlink("workload-end");
            zvmlProfConfig_t config;
            std::memset(&config, 0, sizeof config);
            std::strcpy(config.command, "sleep 0.3; touch workload-end");
            if (ProfilerStart(&config) != 0) {
                state.SkipWithError("the run failed");
                return;
            }
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            struct stat st {};
            if (::stat("workload-end", &st) != 0) {
                state.SkipWithError("the run returned before its workload ended");
                return;
            }
            lateMs.push_back((Seconds(now) - Seconds(st.st_mtim)) * 1e3);
        }
    }
    std::sort(lateMs.begin(), lateMs.end());
    state.counters["return_after_workload_ms"] = lateMs.empty() ? 0 : lateMs[lateMs.size() / 2];
    state.counters["max_ms"] = lateMs.empty() ? 0 : lateMs.back();
    // The waits of the run's description: the 1 s poll, the second after it,
    // the 2 s pause when the timers stop; plus 0.5 s.
    state.counters["bound_ms"] = 1000 + 1000 + 2000 + 500;
}
BENCHMARK(BM_ProfilerStartReturn)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
