// libzvlog and spdlog side by side in one process, writing the same message
// to a file (both loggers meet the same load on the machine):
//  - synchronous: libzvlog's synchronous channel (drained and flushed by the
//    writer) against spdlog's file logger flushing after every message, with
//    one and four threads;
//  - asynchronous: the producer's call latency (median and p99) in bursts
//    that never fill a queue, against spdlog's asynchronous logger (8,192
//    slots, one worker, blocking), and the sustained throughput of libzvlog's
//    asynchronous channel, whose drain thread takes at most a full ring
//    (999 messages) per 10 ms pass;
//  - a message below its channel's level (refused before any formatting).
// Beside the synchronous rounds runs a bare write() of a line of the same
// length to a file of its own in the same folder (opened for appending, as
// both loggers' files are): the floor of any logger that hands each message
// to the kernel on its own, as a flush per message does. Its rate over
// spdlog's is the best ratio such a logger can reach here (`ceiling_ratio`).
// Write system calls per message of each (`*_writes_per_msg`, from the
// logging threads' own counts) show that each makes exactly one.
// Every figure is a counter of its benchmark (zvlog_*, spdlog_* and the
// ratio zvlog/spdlog as *_ratio), so that tools reading the benchmark
// output find them; a summary table follows on standard output (standard
// error when another output format is asked for).
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zv_scratch.h"
#include "zvcm_log.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSyncModule = 0;
constexpr int kAsyncModule = 1;
constexpr int kFilteredModule = 2;             // priority INFO: DEBUG messages are refused
constexpr int kBurst = 500;                    // well below the 999 messages a ring holds
constexpr double kAsyncBound = 999.0 / 0.010;  // messages per second

std::unique_ptr<zvtest::ScratchDir> g_scratch;  // every file of the run
std::string g_dir;
std::shared_ptr<spdlog::logger> g_spd_sync;
std::shared_ptr<spdlog::logger> g_spd_async;
std::shared_ptr<spdlog::logger> g_spd_filtered;
int g_bare_fd = -1;  // the bare write()'s file
// What the synchronous channel writes per message (the same length).
const char kBareLine[] =
    "[20261214 07:15:35.638][WARN ][22741/22741]: bench message 9999 with a payload of abcdefghijklmnopqrstuvwxyz\n";
std::mutex g_results_mutex;
std::map<std::string, double> g_results;
std::vector<double> g_filtered[2];      // ns per refused call, one entry per run
std::vector<double> g_filtered_cpu[2];  // the same in the thread's processor time

// Processor time of the calling thread: on a loaded machine the wall time of
// a loop of a few nanoseconds per call also holds the time the thread
// waited for a processor.
double ThreadCpuNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

void Record(const std::string& key, double value)
{
    std::lock_guard<std::mutex> g(g_results_mutex);
    g_results[key] = value;
}

enum class Impl { kZvlog, kSpdlog, kBareWrite };
constexpr int kImpls = 3;

inline void LogSync(Impl impl, int i)
{
    if (impl == Impl::kBareWrite) {
        ssize_t n = write(g_bare_fd, kBareLine, sizeof(kBareLine) - 1);
        benchmark::DoNotOptimize(n);
    } else if (impl == Impl::kZvlog) {
        zvcmLogMessage(kSyncModule, ZVCM_LOG_WARN, __func__, __FILE__, __LINE__,
                       "bench message %d with a payload of %s", i, "abcdefghijklmnopqrstuvwxyz");
    } else {
        g_spd_sync->warn("bench message {} with a payload of {}", i, "abcdefghijklmnopqrstuvwxyz");
    }
}

inline void LogAsync(Impl impl, int i)
{
    if (impl == Impl::kZvlog) {
        zvcmLogMessage(kAsyncModule, ZVCM_LOG_WARN, __func__, __FILE__, __LINE__,
                       "bench message %d with a payload of %s", i, "abcdefghijklmnopqrstuvwxyz");
    } else {
        g_spd_async->warn("bench message {} with a payload of {}", i, "abcdefghijklmnopqrstuvwxyz");
    }
}

const char* Name(Impl impl) { return impl == Impl::kZvlog ? "zvlog" : impl == Impl::kSpdlog ? "spdlog" : "write"; }

// Write system calls the calling thread has made so far (-1 when unknown).
// Only the writers' own calls count: a thread of either logger may write a
// line of its own meanwhile (the logger's start-up notice, say).
long WriteCalls()
{
    FILE* f = fopen("/proc/thread-self/io", "r");
    if (f == nullptr) {
        return -1;
    }
    char line[128];
    long calls = -1;
    while (fgets(line, sizeof(line), f) != nullptr) {
        if (sscanf(line, "syscw: %ld", &calls) == 1) {
            break;
        }
    }
    fclose(f);
    return calls;
}

// Size of a file, 0 when it does not exist.
long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// Waits until the file has stopped growing for 50 ms; the time it last grew.
Clock::time_point WaitSettled(const std::string& path)
{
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
// One round of `threads` threads logging `per_thread` messages each; its
// seconds. `writes` gets the write system calls the logging threads made
// (-1 when the system does not tell).
template <void (*Log)(Impl, int)>
double Round(Impl impl, int threads, int per_thread, long* writes, const std::string& output = "")
{
    std::vector<std::thread> pool;
    std::atomic<long> calls{0};
    std::atomic<bool> known{true};
    auto start = Clock::now();
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([impl, per_thread, &calls, &known] {
            const long before = WriteCalls();
            for (int i = 0; i < per_thread; ++i) {
                Log(impl, i);
            }
            const long after = WriteCalls();
            if (before < 0 || after < 0) {
                known = false;
            }
            calls += after - before;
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
    *writes = known ? calls.load() : -1;
    return std::chrono::duration<double>(end - start).count();
}

// Short rounds of the loggers alternate (the order turning every round), so
// that all meet the same load on the machine; a logger's throughput is all
// its messages over all its rounds' time. With `floor`, rounds of the bare
// write() take part (synchronous rounds only).
template <void (*Log)(Impl, int)>
void CompareThroughput(benchmark::State& state, int threads, int per_thread, const char* key, bool until_written,
                       bool floor = false)
{
    double seconds[kImpls] = {0, 0, 0};
    long writes[kImpls] = {0, 0, 0};
    std::vector<Impl> impls = {Impl::kZvlog, Impl::kSpdlog};
    if (floor) {
        impls.push_back(Impl::kBareWrite);
    }
    int64_t rounds = 0;
    for (auto _ : state) {
        double total = 0;
        std::rotate(impls.begin(), impls.begin() + static_cast<long>(rounds++ % impls.size()), impls.end());
        for (Impl impl : impls) {
            std::string output;
            if (until_written) {
                output = g_dir + (impl == Impl::kZvlog ? "/zv_async.log" : "/spd_async.log");
            }
            long calls = 0;
            double t = Round<Log>(impl, threads, per_thread, &calls, output);
            writes[static_cast<int>(impl)] += calls >= 0 ? calls : 0;
            seconds[static_cast<int>(impl)] += t;
            total += t;
        }
        state.SetIterationTime(total);
    }
    double rates[kImpls] = {0, 0, 0};
    for (Impl impl : impls) {
        const int k = static_cast<int>(impl);
        const double messages = static_cast<double>(rounds) * threads * per_thread;
        double rate = seconds[k] > 0 ? messages / seconds[k] : 0;
        rates[k] = rate;
        state.counters[std::string(Name(impl)) + "_msgs_per_s"] = rate;
        Record(std::string(key) + "/" + Name(impl) + "/" + std::to_string(threads), rate);
        if (!until_written && messages > 0) {
            state.counters[std::string(Name(impl)) + "_writes_per_msg"] = static_cast<double>(writes[k]) / messages;
            Record(std::string(key) + "_writes/" + Name(impl) + "/" + std::to_string(threads),
                   static_cast<double>(writes[k]) / messages);
        }
    }
    state.counters["msgs_per_s_ratio"] = rates[1] > 0 ? rates[0] / rates[1] : 0;
    if (floor) {
        state.counters["ceiling_ratio"] = rates[1] > 0 ? rates[2] / rates[1] : 0;
    }
}

void BM_SyncFile(benchmark::State& state)
{
    int threads = static_cast<int>(state.range(0));
    CompareThroughput<LogSync>(state, threads, 8000 / threads, "sync", false, threads == 1);
}

// Bursts of each logger alternate, so that both meet the same load on the
// machine; between bursts the consumers empty their queues. Each call is
// timed on its own; the cost of reading the clock twice around an empty
// region is measured alongside (timer_*), and the medians net of it
// (*_net_*) are the calls' own latency.
void BM_AsyncCallLatency(benchmark::State& state)
{
    std::vector<double> ns[2];
    std::vector<double> timer;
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
        for (int k = 0; k < kBurst / 10; ++k) {
            auto t0 = Clock::now();
            benchmark::ClobberMemory();
            auto t1 = Clock::now();
            timer.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - round_start).count());
    }
    auto at = [](std::vector<double>& v, int percent) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() * static_cast<size_t>(percent) / 100];
    };
    const double overhead = at(timer, 50);
    double median[2], p99[2];
    for (Impl impl : {Impl::kZvlog, Impl::kSpdlog}) {
        auto& v = ns[static_cast<int>(impl)];
        const int k = static_cast<int>(impl);
        median[k] = at(v, 50);
        p99[k] = at(v, 99);
        state.counters[std::string(Name(impl)) + "_median_ns"] = median[k];
        state.counters[std::string(Name(impl)) + "_p99_ns"] = p99[k];
        state.counters[std::string(Name(impl)) + "_net_median_ns"] = median[k] - overhead;
        Record(std::string("latency/") + Name(impl), median[k]);
        Record(std::string("p99/") + Name(impl), p99[k]);
    }
    state.counters["timer_median_ns"] = overhead;
    Record("timer", overhead);
    state.counters["median_ratio"] = median[1] > 0 ? median[0] / median[1] : 0;
    state.counters["net_median_ratio"] = median[1] > overhead ? (median[0] - overhead) / (median[1] - overhead) : 0;
    state.counters["p99_ratio"] = p99[1] > 0 ? p99[0] / p99[1] : 0;
}

// A message below its channel's level, through the exported function (the
// call the libraries make); spdlog's own level check beside it.
void BM_FilteredMessage(benchmark::State& state)
{
    const bool ours = state.range(0) == 0;
    int i = 0;
    auto start = Clock::now();
    const double cpu_start = ThreadCpuNs();
    for (auto _ : state) {
        if (ours) {
            benchmark::DoNotOptimize(zvcmLogMessage(kFilteredModule, ZVCM_LOG_DEBUG, __func__, __FILE__, __LINE__,
                                                    "bench message %d with a payload of %s", i,
                                                    "abcdefghijklmnopqrstuvwxyz"));
        } else {
            g_spd_filtered->debug("bench message {} with a payload of {}", i, "abcdefghijklmnopqrstuvwxyz");
        }
        ++i;
    }
    const double calls = static_cast<double>(state.iterations());
    const double per_call = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
    const double cpu_per_call = (ThreadCpuNs() - cpu_start) / calls;
    const char* name = ours ? "zvlog" : "spdlog";
    state.counters[std::string(name) + "_filtered_ns"] = per_call;
    state.counters[std::string(name) + "_filtered_cpu_ns"] = cpu_per_call;
    state.SetLabel(name);
    std::lock_guard<std::mutex> g(g_results_mutex);
    g_filtered[ours ? 0 : 1].push_back(per_call);
    g_filtered_cpu[ours ? 0 : 1].push_back(cpu_per_call);
}

void BM_AsyncThroughput(benchmark::State& state)
{
    CompareThroughput<LogAsync>(state, 4, 50000, "async", true);
    state.counters["zvlog_bound_msgs_per_s"] = kAsyncBound;
}

BENCHMARK(BM_SyncFile)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsyncCallLatency)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsyncThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilteredMessage)
    ->ArgNames({"spdlog"})
    ->Arg(0)
    ->Arg(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kNanosecond);

void Setup()
{
    try {
        g_scratch.reset(new zvtest::ScratchDir("zvlog-bench-"));
    } catch (const zvtest::ScratchError& e) {
        fprintf(stderr, "%s\n", e.what());
        exit(1);
    }
    g_dir = g_scratch->path();
    std::ofstream cfg(g_dir + "/kslog.cfg");
    cfg << "- channel: 0\n  sync: sync\n  priority: trace\n"
        << "  - device: 0\n    disable: false\n    out_type: file\n    path: " << g_dir << "\n    file: zv_sync\n"
        << "- channel: 1\n  sync: async\n  priority: trace\n"
        << "  - device: 0\n    disable: false\n    out_type: file\n    path: " << g_dir << "\n    file: zv_async\n"
        << "- channel: 2\n  sync: sync\n  priority: info\n"
        << "  - device: 0\n    disable: false\n    out_type: file\n    path: " << g_dir << "\n    file: zv_filtered\n";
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
    g_spd_filtered = spdlog::basic_logger_mt("filtered", g_dir + "/spd_filtered.log");
    g_spd_filtered->set_level(spdlog::level::info);
    g_bare_fd = open((g_dir + "/bare_write.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_bare_fd < 0) {
        perror("open");
        exit(1);
    }
}

double Get(const std::string& key)
{
    auto it = g_results.find(key);
    return it == g_results.end() ? 0 : it->second;
}

// The figures the goals name, one line each.
void Summary(FILE* out)
{
    fprintf(out, "\n%-50s %12s %12s %8s\n", "comparison", "zvlog", "spdlog", "ratio");
    auto row = [out](const std::string& what, double z, double s) {
        fprintf(out, "%-50s %12.0f %12.0f %8.2f\n", what.c_str(), z, s, s > 0 ? z / s : 0);
    };
    for (int threads : {1, 4}) {
        row("sync file, flush per message, " + std::to_string(threads) + " thread(s), msg/s",
            Get("sync/zvlog/" + std::to_string(threads)), Get("sync/spdlog/" + std::to_string(threads)));
    }
    row("  floor: bare write() per line, 1 thread, msg/s", Get("sync/write/1"), Get("sync/spdlog/1"));
    fprintf(out, "  write calls per message, 1 thread: zvlog %.3f, spdlog %.3f, bare write %.3f\n",
            Get("sync_writes/zvlog/1"), Get("sync_writes/spdlog/1"), Get("sync_writes/write/1"));
    double timer = Get("timer");
    row("async median call latency with room, ns", Get("latency/zvlog"), Get("latency/spdlog"));
    row("  the same net of the timer (" + std::to_string(static_cast<int>(timer)) + " ns), ns",
        Get("latency/zvlog") - timer, Get("latency/spdlog") - timer);
    row("async p99 call latency with room, ns", Get("p99/zvlog"), Get("p99/spdlog"));
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    };
    auto row1 = [out](const char* what, double z, double s) {
        fprintf(out, "%-50s %12.1f %12.1f %8.2f\n", what, z, s, s > 0 ? z / s : 0);
    };
    row1("message below the level, ns per call", median(g_filtered[0]), median(g_filtered[1]));
    row1("  the same in processor time, ns per call", median(g_filtered_cpu[0]), median(g_filtered_cpu[1]));
    double zt = Get("async/zvlog/4"), st = Get("async/spdlog/4");
    row("async throughput, 4 producers, msg/s", zt, st);
    fprintf(out, "async design bound (999 messages per 10 ms pass): %.0f msg/s; zvlog reaches %.1f %% of it\n",
            kAsyncBound, 100.0 * zt / kAsyncBound);
}

}  // namespace

int main(int argc, char** argv)
{
    Setup();
    // Asked for JSON or CSV, standard output carries only that.
    bool plain = true;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg.rfind("--benchmark_format=", 0) == 0) {
            plain = arg == "--benchmark_format=console";
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summary(plain ? stdout : stderr);
    spdlog::shutdown();
    // Leave no files behind.
    close(g_bare_fd);
    std::string error;
    if (!g_scratch->Remove(&error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
