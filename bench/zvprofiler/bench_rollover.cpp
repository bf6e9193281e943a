// The profile file rollover with 1,000,000 sample records in its buffer, next
// to RapidJSON's Writer alone writing the same records into the same folder
// (one run each), while a thread keeps appending records (a busy sampling
// pace: one record every 10 us or so, at most kMaxAppends of them):
//   rollover_ms        the rollover (ChangeJsonFile), file written
//   writer_ms          the peer: RapidJSON Writer + FileWriteStream on a copy
//   max_append_wait_ms the longest single append during the rollover
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/filewritestream.h>
#include <rapidjson/writer.h>

#include "firmware_data.h"
#include "profiler.h"
#include "zv_scratch.h"
#include "zvtools_log.h"

namespace {

constexpr int kRecords = 1000000;
// The appender's bound: far more than a rollover's time at its pace, so that
// it ends by the rollover's end, never by the machine's speed.
constexpr int kMaxAppends = 1000000;

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_Rollover(benchmark::State& state)
{
    const zvtest::ScratchDir scratch("zvprofiler-bench-");
    const std::string dir = scratch.path();
    zvtools::SetLogLevel(zvtools::LOG_OFF);  // as in a run of the program
    gWriteJson = true;
    for (auto _ : state) {
        CFirmwareData data;
        data.Init(*ProfilerApp());
        data.SetJsonPath(dir, dir + "/profiler.json");
        data.SetBandWidthInitFlag();
        T_BANDWIDTH s{};
        for (int i = 0; i < kRecords; ++i) {
            s.sampleTime = 1000000 + static_cast<uint64_t>(i) * 500;
            s.elapsed = 500;
            s.counters[i % 40] = static_cast<uint64_t>(i);
            data.SetJsonValue(&s, i % 4);
        }

        // The peer: the same records, written by RapidJSON alone.
        rapidjson::Document copy;
        copy.Parse(data.CurrentBufferText().c_str());
        const auto w0 = std::chrono::steady_clock::now();
        {
            FILE* f = std::fopen((dir + "/peer.json").c_str(), "wb");
            if (f == nullptr) {
                state.SkipWithError("the peer's file cannot be made");
                break;
            }
            static char buffer[1 << 16];
            rapidjson::FileWriteStream out(f, buffer, sizeof buffer);
            rapidjson::Writer<rapidjson::FileWriteStream> writer(out);
            writer.StartObject();
            writer.Key("profilerEvents");
            copy.Accept(writer);
            writer.EndObject();
            out.Flush();
            std::fclose(f);
        }
        const double writerMs = Ms(std::chrono::steady_clock::now() - w0);
        std::remove((dir + "/peer.json").c_str());  // its pages leave before the rollover writes

        // The rollover, with an appender running meanwhile.
        std::atomic<bool> go{true};
        double maxWait = 0;
        std::thread appender([&] {
            T_BANDWIDTH a{};
            a.elapsed = 1;
            for (int n = 0; n < kMaxAppends && go.load(); ++n) {
                const auto t = std::chrono::steady_clock::now();
                data.SetJsonValue(&a, 1);
                maxWait = std::max(maxWait, Ms(std::chrono::steady_clock::now() - t));
                std::this_thread::sleep_for(std::chrono::microseconds(10));  // a busy producer's pace
            }
        });
        const auto r0 = std::chrono::steady_clock::now();
        const int r = data.ChangeJsonFile();
        const double rolloverMs = Ms(std::chrono::steady_clock::now() - r0);
        go = false;
        appender.join();
        if (r != 0) state.SkipWithError("rollover failed");
        state.SetIterationTime(rolloverMs / 1000.0);
        state.counters["rollover_ms"] = rolloverMs;
        state.counters["writer_ms"] = writerMs;
        state.counters["max_append_wait_ms"] = maxWait;
        std::remove((dir + "/profiler.json_0").c_str());
    }
    gWriteJson = false;
}
BENCHMARK(BM_Rollover)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
