// libzvlog and spdlog side by side, writing the same message to a file:
//  - synchronous: libzvlog's synchronous channel (drained and flushed by the
//    writer) against spdlog's file logger flushing after every message;
//  - asynchronous: the producer's call latency while the queue has room,
//    and the sustained throughput of libzvlog's asynchronous channel, whose
//    drain thread takes at most a full ring (999 messages) per 10 ms pass.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zvcm_log.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSyncModule = 0;
constexpr int kAsyncModule = 1;
constexpr int kBurst = 500;  // well below the 999 messages a ring holds
constexpr double kAsyncBound = 999.0 / 0.010;  // messages per second

std::string g_dir;
std::shared_ptr<spdlog::logger> g_spd_sync;
std::shared_ptr<spdlog::logger> g_spd_async;
std::mutex g_results_mutex;
std::map<std::string, double> g_results;

void Record(const std::string& key, double value) {
    std::lock_guard<std::mutex> g(g_results_mutex);
    g_results[key] = value;
}

enum class Impl { kZvlog, kSpdlog };

inline void LogSync(Impl impl, int i) {
    if (impl == Impl::kZvlog) {
        zvcmLogMessage(kSyncModule, ZVCM_LOG_WARN, __func__, __FILE__, __LINE__,
                       "bench message %d with a payload of %s", i, "abcdefghijklmnopqrstuvwxyz");
    } else {
        g_spd_sync->warn("bench message {} with a payload of {}", i, "abcdefghijklmnopqrstuvwxyz");
    }
}

inline void LogAsync(Impl impl, int i) {
    if (impl == Impl::kZvlog) {
        zvcmLogMessage(kAsyncModule, ZVCM_LOG_WARN, __func__, __FILE__, __LINE__,
                       "bench message %d with a payload of %s", i, "abcdefghijklmnopqrstuvwxyz");
    } else {
        g_spd_async->warn("bench message {} with a payload of {}", i, "abcdefghijklmnopqrstuvwxyz");
    }
}

const char* Name(Impl impl) {
    return impl == Impl::kZvlog ? "zvlog" : "spdlog";
}

// Size of a file, 0 when it does not exist.
long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// Waits until the file has stopped growing for 50 ms; the time it last grew.
Clock::time_point WaitSettled(const std::string& path) {
    long size = FileSize(path);
    auto changed = Clock::now();
    while (Clock::now() - changed < std::chrono::milliseconds(50)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        long now = FileSize(path);
        if (now != size) {
            size = now;
            changed = Clock::now();
        }
    }
    return changed;
}

// One round: T threads each log `per_thread` messages; its wall time. With
// `output` the round ends when the consumer has written everything there.
template <void (*Log)(Impl, int)>
double Round(Impl impl, int threads, int per_thread, const std::string& output = "") {
    std::vector<std::thread> pool;
    auto start = Clock::now();
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([impl, per_thread] {
            for (int i = 0; i < per_thread; ++i) {
                Log(impl, i);
            }
        });
    }
    for (auto& t : pool) {
        t.join();
    }
    auto end = Clock::now();
    if (!output.empty()) {
        if (impl == Impl::kSpdlog) {
            g_spd_async->flush();
        }
        end = WaitSettled(output);
    }
    return std::chrono::duration<double>(end - start).count();
}

// Short rounds of the two loggers alternate (each going first every other
// time), so that both meet the same load on the machine; a logger's
// throughput is all its messages over all its rounds' time.
template <void (*Log)(Impl, int)>
void CompareThroughput(benchmark::State& state, int threads, int per_thread, const char* key,
                       bool until_written) {
    double seconds[2] = {0, 0};
    int64_t rounds = 0;
    for (auto _ : state) {
        double total = 0;
        Impl order[2] = {Impl::kZvlog, Impl::kSpdlog};
        if (rounds++ % 2 == 1) {
            std::swap(order[0], order[1]);
        }
        for (Impl impl : order) {
            std::string output;
            if (until_written) {
                output = g_dir + (impl == Impl::kZvlog ? "/zv_async.log" : "/spd_async.log");
            }
            double t = Round<Log>(impl, threads, per_thread, output);
            seconds[static_cast<int>(impl)] += t;
            total += t;
        }
        state.SetIterationTime(total);
    }
    for (Impl impl : {Impl::kZvlog, Impl::kSpdlog}) {
        double t = seconds[static_cast<int>(impl)];
        double rate = t > 0 ? static_cast<double>(rounds) * threads * per_thread / t : 0;
        state.counters[std::string(Name(impl)) + "_msgs_per_s"] = rate;
        Record(std::string(key) + "/" + Name(impl) + "/" + std::to_string(threads), rate);
    }
}

void BM_SyncFile(benchmark::State& state) {
    int threads = static_cast<int>(state.range(0));
    CompareThroughput<LogSync>(state, threads, 8000 / threads, "sync", false);
}

// Bursts of each logger alternate, so that both meet the same load on the
// machine; between bursts the consumers empty their queues.
void BM_AsyncCallLatency(benchmark::State& state) {
    std::vector<double> ns[2];
    int i = 0;
    for (auto _ : state) {
        auto round_start = Clock::now();
        for (Impl impl : {Impl::kZvlog, Impl::kSpdlog}) {
            auto& out = ns[static_cast<int>(impl)];
            for (int k = 0; k < kBurst; ++k, ++i) {
                auto t0 = Clock::now();
                LogAsync(impl, i);
                auto t1 = Clock::now();
                out.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - round_start).count());
    }
    for (Impl impl : {Impl::kZvlog, Impl::kSpdlog}) {
        auto& v = ns[static_cast<int>(impl)];
        std::sort(v.begin(), v.end());
        double median = v.empty() ? 0 : v[v.size() / 2];
        double p99 = v.empty() ? 0 : v[v.size() * 99 / 100];
        state.counters[std::string(Name(impl)) + "_median_ns"] = median;
        state.counters[std::string(Name(impl)) + "_p99_ns"] = p99;
        Record(std::string("latency/") + Name(impl), median);
    }
}

void BM_AsyncThroughput(benchmark::State& state) {
    CompareThroughput<LogAsync>(state, 4, 50000, "async", true);
    state.counters["zvlog_bound_msgs_per_s"] = kAsyncBound;
}

BENCHMARK(BM_SyncFile)
    ->ArgNames({"threads"})
    ->Arg(1)->Arg(4)
    ->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsyncCallLatency)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsyncThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void Setup() {
    char tmpl[] = "/tmp/zvlog-bench-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) {
        perror("mkdtemp");
        exit(1);
    }
    g_dir = dir;
    std::ofstream cfg(g_dir + "/kslog.cfg");
    cfg << "- channel: 0\n  sync: sync\n  priority: trace\n"
        << "  - device: 0\n    disable: false\n    out_type: file\n    path: " << g_dir << "\n    file: zv_sync\n"
        << "- channel: 1\n  sync: async\n  priority: trace\n"
        << "  - device: 0\n    disable: false\n    out_type: file\n    path: " << g_dir << "\n    file: zv_async\n";
    cfg.close();
    setenv("ZVCM_LOG_CFG", g_dir.c_str(), 1);
    setenv("ZVCM_LOG_BANNER", "n", 1);
    if (zvcmInitLogger() != 0) {
        fprintf(stderr, "zvcmInitLogger failed\n");
        exit(1);
    }
    const char* pattern = "[%Y%m%d %H:%M:%S.%e][%l][%t]: %v";
    g_spd_sync = spdlog::basic_logger_mt("sync", g_dir + "/spd_sync.log");
    g_spd_sync->set_pattern(pattern);
    g_spd_sync->set_level(spdlog::level::trace);
    g_spd_sync->flush_on(spdlog::level::trace);
    spdlog::init_thread_pool(8192, 1);
    g_spd_async = spdlog::basic_logger_mt<spdlog::async_factory>("async", g_dir + "/spd_async.log");
    g_spd_async->set_pattern(pattern);
    g_spd_async->set_level(spdlog::level::trace);
}

double Get(const std::string& key) {
    auto it = g_results.find(key);
    return it == g_results.end() ? 0 : it->second;
}

void Summary() {
    printf("\n%-44s %14s %14s %8s\n", "comparison", "zvlog", "spdlog", "ratio");
    for (int threads : {1, 4}) {
        double z = Get("sync/zvlog/" + std::to_string(threads));
        double s = Get("sync/spdlog/" + std::to_string(threads));
        printf("%-44s %14.0f %14.0f %8.2f\n",
               ("sync file, flush per message, " + std::to_string(threads) + " thread(s), msg/s").c_str(), z, s,
               s > 0 ? z / s : 0);
    }
    double zl = Get("latency/zvlog"), sl = Get("latency/spdlog");
    printf("%-44s %14.0f %14.0f %8.2f\n", "async median call latency with room, ns", zl, sl, sl > 0 ? zl / sl : 0);
    double zt = Get("async/zvlog/4"), st = Get("async/spdlog/4");
    printf("%-44s %14.0f %14.0f %8.2f\n", "async throughput, 4 producers, msg/s", zt, st, st > 0 ? zt / st : 0);
    printf("async design bound (999 messages per 10 ms pass): %.0f msg/s; zvlog reaches %.1f %% of it\n",
           kAsyncBound, 100.0 * zt / kAsyncBound);
}

}  // namespace

int main(int argc, char** argv) {
    Setup();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summary();
    spdlog::shutdown();
    // Leave no files behind.
    for (const char* f : {"kslog.cfg", "zv_sync.log", "zv_async.log", "spd_sync.log", "spd_async.log"}) {
        remove((g_dir + "/" + f).c_str());
    }
    rmdir(g_dir.c_str());
    return 0;
}
