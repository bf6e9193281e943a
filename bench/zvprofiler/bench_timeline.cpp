// The timeline's hot paths (run under the simulator: zvsim-run
// build/bin/bench_zvprofiler_timeline):
//   BM_RingRecords    one writer (spans of 200 records, as the producer
//                     writes them) and one reader (one 220-byte record per
//                     read) through a 64 MiB ring; bytes/s
//   BM_MemcpyRecords  the peer: one thread copying the same bytes in 220-byte
//                     pieces between two buffers of the ring's size; bytes/s
//   BM_HandOff        one layer record handed off into the profile buffers
//                     (emptied every 20,000 records, as a rollover would)
//   BM_WriterAlone    the peer: RapidJSON's Writer alone on the same record
//   BM_CmcuDrain      a whole timeline run on one die whose CMCU ring gains
//                     1,000 records per poll, until the consumer has taken
//                     800,000 records (at most 10 s): records/s taken, gaps
//                     (runs ended by a sequence gap)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "firmware_data.h"
#include "profiler.h"
#include "profiler_lib.h"
#include "timeline.h"
#include "timeline_cmcu.h"
#include "timeline_lib.h"
#include "zv_scratch.h"
#include "zvsim_client.h"
#include "zvtools_log.h"

namespace {

constexpr size_t kRecord = 220;
constexpr size_t kSpanRecords = 200;
constexpr size_t kRingBytes = (64u << 20) + 100;  // no multiple of a record
constexpr size_t kBytesPerIteration = size_t{256} << 20;
// Records the profile buffer holds before it is emptied, as a rollover would.
constexpr size_t kHeldRecords = 20000;

void BM_RingRecords(benchmark::State& state)
{
    ring_buffer_s ring(kRingBytes);
    const size_t records = kBytesPerIteration / kRecord;
    std::vector<uint8_t> span(kRecord * kSpanRecords, 0x5A);
    {
        // Once through the whole ring first: its pages are resident in a
        // running collector, and first touches are not what is measured.
        std::vector<uint8_t> fill(kRingBytes, 0);
        ring.write(fill.data(), fill.size());
        ring.read(fill.data(), fill.size());
    }
    for (auto _ : state) {
        std::thread writer([&] {
            for (size_t sent = 0; sent < records;) {
                const size_t n = std::min(kSpanRecords, records - sent);
                if (ring.capacity() - ring.size() < n * kRecord) {
                    std::this_thread::yield();
                    continue;
                }
                ring.write(span.data(), n * kRecord);
                sent += n;
            }
        });
        uint8_t rec[kRecord];
        for (size_t got = 0; got < records;) {
            if (ring.read(rec, kRecord) == kRecord) {
                ++got;
            } else {
                std::this_thread::yield();
            }
        }
        benchmark::DoNotOptimize(rec);
        writer.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * records * kRecord));
}
BENCHMARK(BM_RingRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyRecords(benchmark::State& state)
{
    std::vector<uint8_t> from(kRingBytes, 0x5A), to(kRingBytes, 0);
    const size_t records = kBytesPerIteration / kRecord;
    const size_t slots = kRingBytes / kRecord;
    for (auto _ : state) {
        for (size_t i = 0; i < records; ++i) {
            const size_t at = (i % slots) * kRecord;
            std::memcpy(to.data() + at, from.data() + at, kRecord);
        }
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * records * kRecord));
}
BENCHMARK(BM_MemcpyRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

// A layer record as the CMCU worker builds it.
void LayerRecord(rapidjson::Value& rec, rapidjson::MemoryPoolAllocator<>& a)
{
    rec.SetObject();
    rec.AddMember("begin_ts", int64_t{1700000000123456789}, a);
    rec.AddMember("end_ts", int64_t{1700000000123466789}, a);
    rec.AddMember("cat", "__checkpointtimelinedata", a);
    rec.AddMember("name", "layer-ping(12)", a);
    rec.AddMember("die_index", 256, a);
    rec.AddMember("core_id", 0, a);
    rec.AddMember("pid", 4242, a);
    rec.AddMember("type", 115u, a);
    rec.AddMember("sn", 123456, a);
    rapidjson::Value detail(rapidjson::kObjectType);
    detail.AddMember("model_id", "00000001000000020000000300000004", a);
    detail.AddMember("model_name", 7, a);
    detail.AddMember("real_layer_id", 12u, a);
    rapidjson::Value ops(rapidjson::kArrayType);
    for (const char* op : {"poll(30)", "send_message(20)", "receive_message(21)"}) {
        rapidjson::Value o(rapidjson::kObjectType);
        o.AddMember(rapidjson::StringRef(op), "", a);
        ops.PushBack(o, a);
    }
    detail.AddMember("opcode", ops, a);
    detail.AddMember("pipeline_id", 1u, a);
    detail.AddMember("group_id", 2u, a);
    detail.AddMember("group_flag", 0u, a);
    detail.AddMember("batch_id", 3u, a);
    rec.AddMember("detail", detail, a);
}

void BM_HandOff(benchmark::State& state)
{
    KeepFreedHeapForReuse();  // as the program's timeline runs do
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    gWriteJson = true;
    FirmwareData()->Init(*ProfilerApp());
    rapidjson::MemoryPoolAllocator<> a(65536);
    rapidjson::Value rec;
    LayerRecord(rec, a);
    // A collector's hand-off, of a collector of the process's run.
    TimeLine collector(*ProfilerApp(), nullptr);
    size_t held = 0;
    for (auto _ : state) {
        collector.profiler_worker_send_json(rec);
        if (++held == kHeldRecords) {  // the profile buffer is emptied now and then, as a rollover would
            state.PauseTiming();
            FirmwareData()->DeInit();
            FirmwareData()->Init(*ProfilerApp());
            held = 0;
            state.ResumeTiming();
        }
    }
    FirmwareData()->DeInit();
    gWriteJson = false;
}
BENCHMARK(BM_HandOff);

void BM_WriterAlone(benchmark::State& state)
{
    rapidjson::MemoryPoolAllocator<> a(65536);
    rapidjson::Value rec;
    LayerRecord(rec, a);
    for (auto _ : state) {
        rapidjson::StringBuffer b;
        rapidjson::Writer<rapidjson::StringBuffer> w(b);
        rec.Accept(w);
        benchmark::DoNotOptimize(b.GetString());
    }
}
BENCHMARK(BM_WriterAlone);

const char kDrainHost[] = R"({"cards": [{"chip": "kx5", "dies": [{"cmcu_ring": {"generate": 1000}}]}]})";
// The run writes every record it takes into its profile files: it ends after
// a number of records (about 125 MB of files), not after a time in which a
// faster machine would write more.
constexpr uint64_t kDrainRecords = 800000;
constexpr int kDrainMaxSeconds = 10;

void BM_CmcuDrain(benchmark::State& state)
{
    if (!zvsim::Available()) {
        state.SkipWithError("run under zvsim-run");
        return;
    }
    zvsim::LoadHost(kDrainHost);
    KeepFreedHeapForReuse();
    const zvtest::ScratchWorkDir work("zvprofiler-drain-");  // the run writes its profile files there
    double perSecond = 0;
    int gaps = 0;
    for (auto _ : state) {
        auto rec = std::make_unique<T_ARGV_INFO>();
        rec->nTimeline = 1;
        rec->nJsonFlags = 1;
        rec->nLogLevelFlag = 1;
        rec->nLogLevel = 6;
        if (init_profiler(rec.get()) != 0 || start_profiler() != 0) {
            state.SkipWithError("the run did not start");
            break;
        }
        const uint64_t before = CMCUTimeLine::RecordsTaken();
        const auto t0 = std::chrono::steady_clock::now();
        const auto deadline = t0 + std::chrono::seconds(kDrainMaxSeconds);
        while (CMCUTimeLine::RecordsTaken() - before < kDrainRecords && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const uint64_t taken = CMCUTimeLine::RecordsTaken() - before;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        gaps += ProfilerApp()->ExitCode() != 0;
        ProfilerApp()->RequestStop();
        deinit_profiler();
        perSecond = static_cast<double>(taken) / seconds;
    }
    state.counters["records_per_s"] = perSecond;
    state.counters["gaps"] = gaps;
}
BENCHMARK(BM_CmcuDrain)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
