// The timeline converter:
//   BM_TraceWrite      the trace-viewer document of 1,000,000 records
//                      (trace_ms), next to RapidJSON's Writer alone writing the
//                      same bytes into the same folder from a parsed copy
//                      (writer_ms); ratio = writer_ms / trace_ms
//   BM_ConvertRingGiB  a profile file holding the records of 1 GiB of drained
//                      ring data (CMCU 220-byte, VDSP 80-byte, DMA 88-byte and
//                      message 64-byte ring records), generated here, converted
//                      to CSV and trace JSON in a child process: its peak
//                      resident size against the file's size, and the time
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/filewritestream.h>
#include <rapidjson/writer.h>

#include "firmware_data.h"
#include "profiler.h"
#include "timeline_client.h"
#include "zv_scratch.h"
#include "zvtools_log.h"

namespace {

// Start of every generated timestamp: record i begins at kBase + i * 1000, so record 3 begins 3000
// after it and records never overlap in begin time.
constexpr uint64_t kBase = 1700000000000000000ull;

// Converts a steady-clock span to fractional milliseconds, e.g. 1500 microseconds gives 1.5.
double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Two dies (die indices 0 and 1), both selected.
void SetUpDies()
{
    // Works on the shared instances from FirmwareData() and TimeLineClientInstance(); the die list
    // is cleared first so that calling this once per iteration, and again in the forked child,
    // does not pile up dies.
    CFirmwareData* data = FirmwareData();
    data->Init(*ProfilerApp());
    data->ClearDieList();
    for (uint32_t k = 0; k < 2; ++k) {
        T_DIE_INFO die;
        std::memset(&die, 0, sizeof die);
        die.nDieId = k;
        die.nSysDieIndex = k;
        data->AppendDie(die);
    }
    data->SetDieIndexMap();
    data->setUserDieInfo(0, 0, true);
    data->setUserDieInfo(0, 1, true);
    TimeLineClientInstance()->Init(*ProfilerApp());
}

// The path of the first file (by name) in `folder`.
std::string OnlyFile(const std::string& folder)
{
    // Keeps the smallest name in byte order, skipping every entry that starts with a dot; with an
    // unopenable or empty folder the name stays empty and the result is just the folder plus "/".
    std::string name;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' && (name.empty() || name > e->d_name)) name = e->d_name;
        ::closedir(d);
    }
    return folder + "/" + name;
}

// Record i takes its kind from i % 10: 0–2 CMCU, 3–7 VDSP, 8 DMA, 9 message. So 1,000,000 records
// give 300,000, 500,000, 100,000 and 100,000 of each, with pid cycling over 100–107 and die
// alternating 0/1.
void Fill(int records)
{
    TimeLineClient& c = *TimeLineClientInstance();
    for (int i = 0; i < records; ++i) {
        const uint64_t begin = kBase + static_cast<uint64_t>(i) * 1000;
        const int pid = 100 + i % 8;
        const int32_t die = i % 2;
        switch (i % 10) {
            case 0:
            case 1:
            case 2: {
                section_cmcu_s r;
                std::memset(&r, 0, sizeof r);
                // Type 113 when i % 3 == 0, else 115: i = 0 gives 113, i = 1 and 2 give 115, i =
                // 12 gives 113; the branch below fills model fields for 113 and layer/opcode
                // fields otherwise.
                r.begin_ts = begin, r.end_ts = begin + 777, r.type = i % 3 == 0 ? 113 : 115, r.sn = i, r.pid = pid;
                r.die_index = die, r.die_id = die, r.core_id = 768, r.model_name = 0xabc, r.model_id[1] = 7;
                if (r.type == 113) {
                    r.layer_count = 9, r.model.batch_size = 1, r.model.req_int_src = 1;
                } else {
                    r.real_layer_id = static_cast<uint32_t>(i % 50);
                    r.opcode[0] = 3, r.opcode[1] = 17, r.opcode[2] = 0xFF;
                }
                c.PushBack(r, die, pid);
                break;
            }
            case 3:
            case 4:
            case 5:
            case 6:
            case 7: {
                section_vdsp_s r;
                std::memset(&r, 0, sizeof r);
                // 4 + i % 6 spans 4–9 and 6 is turned into 7, so only 4, 5, 7, 8, 9 occur: i = 3
                // gives 7, i = 6 gives 4, i = 14 gives 6 and then 7.
                r.begin_ts = begin, r.end_ts = begin + 333, r.type = 4 + i % 6, r.sn = i, r.pid = pid;
                if (r.type == 6) r.type = 7;
                r.die_index = die, r.die_id = die, r.core_id = 512 + i % 4, r.data_id = 1, r.stream_id = 2;
                r.word1 = 3, r.word2 = 4, r.loop_count = 5;
                c.PushBack(r, die, pid);
                break;
            }
            case 8: {
                section_pcie_dma_s r;
                std::memset(&r, 0, sizeof r);
                // This case has i % 10 == 8, so i is even and the type is always 18.
                r.begin_ts = begin, r.end_ts = begin + 999, r.type = 18 + i % 2, r.sn = i, r.pid = pid,
                r.die_index = die;
                r.die_id = die, r.dma_axi_addr = 0x80000000u + static_cast<uint64_t>(i), r.dma_data_size = 4096;
                r.time3_of_dma_run = begin + 10, r.time4_of_dma_finish = begin + 900;
                c.PushBack(r);
                break;
            }
            default: {
                section_pcie_msg_s r;
                std::memset(&r, 0, sizeof r);
                // Begin and end are equal, so message records have zero length.
                r.begin_ts = begin, r.end_ts = begin, r.type = 17, r.sn = i, r.pid = pid, r.die_index = die;
                r.die_id = die, r.time1_of_host_send_msg = begin - 5, r.time2_of_fw_recv_msg = begin + 5;
                c.PushBack(r);
                break;
            }
        }
    }
}

void BM_TraceWrite(benchmark::State& state)
{
    const zvtest::ScratchDir scratch("zvtimeline-bench-");
    const std::string dir = scratch.path();
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    for (auto _ : state) {
        // Dies and records are rebuilt inside the loop because Clear() at the end of each
        // iteration empties the client before the next Fill.
        SetUpDies();
        Fill(static_cast<int>(state.range(0)));
        // Flushing before freopen sends anything already buffered to the real output rather than
        // to /dev/null.
        std::fflush(stdout);
        // Descriptor 1 is duplicated first so that dup2 can put the original output back once the
        // write is done.
        const int saved = ::dup(1);
        std::freopen("/dev/null", "w", stdout);  // the "write traceview" line
        // Only WriteTraceView is inside the timed span; setup, filling and the output redirection
        // are not.
        const auto t0 = std::chrono::steady_clock::now();
        const int r = TimeLineClientInstance()->WriteTraceView(0, dir);
        const double traceMs = Ms(std::chrono::steady_clock::now() - t0);
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        // Output is already restored here, so the skip message goes to the real stdout.
        if (r != 0) {
            state.SkipWithError("trace document not written");
            break;
        }
        // The trace document is taken as the first file by name in the traceview folder.
        const std::string ours = OnlyFile(dir + "/traceview");
        std::string text;
        {
            std::ifstream in(ours, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            text = s.str();
        }
        // The copy is parsed before w0, so writer_ms covers only serialising the in-memory
        // document and writing it to disk.
        rapidjson::Document copy;
        copy.Parse(text.c_str());
        const std::string peer = dir + "/peer.json";
        const auto w0 = std::chrono::steady_clock::now();
        {
            FILE* f = std::fopen(peer.c_str(), "wb");
            if (f == nullptr) {
                state.SkipWithError("the peer's file cannot be made");
                break;
            }
            // 64 KiB static buffer, reused on every iteration; FileWriteStream writes it out each
            // time it fills.
            static char buffer[1 << 16];
            rapidjson::FileWriteStream out(f, buffer, sizeof buffer);
            rapidjson::Writer<rapidjson::FileWriteStream> writer(out);
            copy.Accept(writer);
            // Writes the partly filled buffer tail; fclose alone would not, because the tail sits
            // in the stream's own buffer, not in the FILE.
            out.Flush();
            std::fclose(f);
        }
        const double writerMs = Ms(std::chrono::steady_clock::now() - w0);
        // Only the two file sizes are compared; a mismatch marks the run as errored but still
        // records the counters below.
        struct stat a, b;
        if (::stat(ours.c_str(), &a) != 0 || ::stat(peer.c_str(), &b) != 0 || a.st_size != b.st_size)
            state.SkipWithError("the peer's bytes differ");
        // Manual time is the trace write alone, so the reported iteration time leaves out reading,
        // parsing and the peer write.
        state.SetIterationTime(traceMs / 1000.0);
        state.counters["trace_ms"] = traceMs;
        state.counters["writer_ms"] = writerMs;
        // Below 1 means the trace writer took longer, e.g. writer_ms 400 and trace_ms 800 give
        // 0.5.
        state.counters["ratio"] = writerMs / traceMs;
        state.counters["MiB"] = static_cast<double>(a.st_size) / (1 << 20);
        // Both files go first because rmdir only removes an empty folder.
        std::remove(ours.c_str());
        std::remove(peer.c_str());
        ::rmdir((dir + "/traceview").c_str());
        TimeLineClientInstance()->Clear();
    }
}
// One iteration over 1,000,000 records, timed manually and shown in milliseconds.
BENCHMARK(BM_TraceWrite)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Writes a profile file whose records stand for `ringBytes` of ring data; the
// file's size in bytes, 0 when it could not be written whole (errno says why).
uint64_t WriteProfile(const std::string& path, uint64_t ringBytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    // 1 MiB static buffer, installed before the first write as setvbuf requires.
    static char buffer[1 << 20];
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    // Records go inside a single "profilerEvents" array, closed after the loop.
    std::fputs("{\"profilerEvents\":[", f);
    uint64_t ring = 0;
    bool first = true;
    // Stops once the counted ring bytes reach ringBytes, or as soon as the stream reports an error
    // such as EFBIG, rather than writing on.
    for (uint64_t i = 0; ring < ringBytes && std::ferror(f) == 0; ++i) {
        const uint64_t b = kBase + i * 1000;
        const int pid = 100 + static_cast<int>(i % 8);
        const int die = static_cast<int>(i % 2);
        // A comma goes before every record but the first.
        if (!first) std::fputc(',', f);
        first = false;
        // Each six records count 220 + 220 + 80 + 80 + 88 + 64 = 752 ring bytes. For 1 GiB,
        // 1,427,848 cycles (8,567,088 records) reach 1,073,741,696, which is 128 short, so one
        // more CMCU record makes 8,567,089.
        switch (i % 6) {
            case 0:
                std::fprintf(
                    f,
                    "{\"cat\":\"__checkpointtimelinedata\",\"begin_ts\":%llu,\"end_ts\":%llu,\"die_index\":%d,"
                    "\"type\":113,\"sn\":%llu,\"pid\":%d,\"core_id\":768,\"detail\":{\"batch_size\":1,"
                    "\"layer_count\":9,\"model_name\":2748,\"vdsp_total_msg_index\":3,\"req_int_src\":\"src_host\","
                    "\"model_id\":\"0123456789abcdef0011223344556677\"}}",
                    static_cast<unsigned long long>(b), static_cast<unsigned long long>(b + 900), die,
                    static_cast<unsigned long long>(i), pid);
                ring += 220;
                break;
            case 1:
                std::fprintf(f,
                             "{\"cat\":\"__checkpointtimelinedata\",\"begin_ts\":%llu,\"end_ts\":%llu,\"die_index\":%d,"
                             "\"type\":115,\"sn\":%llu,\"pid\":%d,\"core_id\":768,\"detail\":{\"real_layer_id\":%llu,"
                             "\"model_name\":2748,\"model_id\":\"0123456789abcdef0011223344556677\","
                             "\"opcode\":[{\"conv(03)\":1},{\"relu(17)\":2}]}}",
                             static_cast<unsigned long long>(b), static_cast<unsigned long long>(b + 500), die,
                             static_cast<unsigned long long>(i), pid, static_cast<unsigned long long>(i % 64));
                ring += 220;
                break;
            case 2:
            case 3:
                std::fprintf(
                    f,
                    "{\"cat\":\"__checkpointtimelinedata\",\"begin_ts\":%llu,\"end_ts\":%llu,\"die_index\":%d,"
                    "\"type\":%d,\"sn\":%llu,\"pid\":%d,\"core_id\":%d,\"detail\":{\"data_id\":1,\"stream_id\":2,"
                    "\"context_id\":3,\"msg_ringbuf_index\":4,\"loop_index\":5,\"total_msg_index\":6}}",
                    static_cast<unsigned long long>(b), static_cast<unsigned long long>(b + 300), die,
                    i % 4 == 2 ? 8 : 9, static_cast<unsigned long long>(i), pid, 512 + static_cast<int>(i % 4));
                // Type 8 only when i % 4 == 2: i = 2 gives 8, while i = 3, 8 and 9 give 9.
                ring += 80;
                break;
            case 4:
                std::fprintf(
                    f,
                    "{\"cat\":\"__checkpointtimelinedata\",\"begin_ts\":%llu,\"end_ts\":%llu,\"die_index\":%d,"
                    "\"type\":18,\"sn\":%llu,\"pid\":%d,\"detail\":{\"dma_axi_addr\":2147483648,"
                    "\"dma_data_size\":4096,\"time1_of_driver_recv_dma_req\":%llu,\"time2_of_host_trigger_dma\":%llu,"
                    "\"time3_of_dma_run\":%llu,\"time4_of_dma_finish\":%llu,"
                    "\"time5_of_driver_notify_host_dma_done\":%llu}}",
                    static_cast<unsigned long long>(b), static_cast<unsigned long long>(b + 990), die,
                    static_cast<unsigned long long>(i), pid, static_cast<unsigned long long>(b),
                    static_cast<unsigned long long>(b + 10), static_cast<unsigned long long>(b + 20),
                    static_cast<unsigned long long>(b + 900), static_cast<unsigned long long>(b + 990));
                ring += 88;
                break;
            default:
                std::fprintf(f,
                             "{\"cat\":\"__checkpointtimelinedata\",\"begin_ts\":%llu,\"end_ts\":%llu,\"die_index\":%d,"
                             "\"type\":17,\"sn\":%llu,\"pid\":%d,\"detail\":{\"time1_of_host_send_msg\":%llu,"
                             "\"time2_of_fw_recv_msg\":%llu}}",
                             static_cast<unsigned long long>(b), static_cast<unsigned long long>(b), die,
                             static_cast<unsigned long long>(i), pid, static_cast<unsigned long long>(b - 5),
                             static_cast<unsigned long long>(b + 5));
                ring += 64;
                break;
        }
    }
    std::fputs("]}\n", f);
    // Read before fflush, the position still counts the buffered bytes, so it is the file's full
    // length; ftell's -1 on failure is caught by the size > 0 test.
    const long size = std::ftell(f);
    const bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
    // Saved at once, since fclose may overwrite errno.
    const int error = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written) errno = error;  // the write's reason, not the close's
    // Returns 0 on any failed write, failed close or non-positive size.
    return written && closed && size > 0 ? static_cast<uint64_t>(size) : 0;
}

void BM_ConvertRingGiB(benchmark::State& state)
{
    const zvtest::ScratchDir scratch("zvtimeline-bench-");
    const std::string dir = scratch.path();
    // Arg 1024 MiB shifted by 20 gives 1,073,741,824 ring bytes.
    const uint64_t ringBytes = static_cast<uint64_t>(state.range(0)) << 20;
    // The profile file and the converter's outputs are each about 2.5 times
    // the ring data: the file-size limit every benchmark runs under (2 GiB)
    // is raised to four times the ring for this one, a bound all the same.
    // A file beyond it fails its write (EFBIG) instead of ending the process
    // with the scratch folder left behind.
    struct rlimit bound {};
    // Raised only when the soft limit is finite and below four times the ring, and only when the
    // hard limit allows it; 1 GiB of ring asks for 4 GiB.
    if (::getrlimit(RLIMIT_FSIZE, &bound) == 0 && bound.rlim_cur != RLIM_INFINITY && bound.rlim_cur < ringBytes * 4 &&
        (bound.rlim_max == RLIM_INFINITY || bound.rlim_max >= ringBytes * 4)) {
        bound.rlim_cur = ringBytes * 4;
        ::setrlimit(RLIMIT_FSIZE, &bound);
    }
    std::signal(SIGXFSZ, SIG_IGN);
    for (auto _ : state) {
        const std::string file = dir + "/profile.json";
        const uint64_t size = WriteProfile(file, ringBytes);
        if (size == 0) {
            // Taken before strerror or getrlimit can change errno.
            const int error = errno;
            struct rlimit limit {};
            std::string why = "profile file not written: " + std::string(std::strerror(error));
            if (error == EFBIG && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
                why += " (the process's file-size limit is " + std::to_string(limit.rlim_cur >> 20) + " MiB)";
            state.SkipWithError(why.c_str());
            break;
        }
        // t0 is taken before fork, so the time also covers forking and the child's setup.
        const auto t0 = std::chrono::steady_clock::now();
        // The conversion runs in a child so that wait4 can report its peak resident size on its
        // own.
        const pid_t child = ::fork();
        if (child == 0) {
            // Setup failures exit with 2 and a failed conversion with 1; the parent treats any
            // nonzero status the same.
            if (::chdir(dir.c_str()) != 0) ::_exit(2);
            if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(2);
            zvtools::SetLogLevel(zvtools::LOG_OFF);
            // The child needs its own die setup before it converts. The timeline file path and
            // format "all" make it write the CSV and trace outputs inside dir, the folder it moved
            // into.
            SetUpDies();
            ProfilerApp()->m_strTimelineFile = file;
            ProfilerApp()->m_strFormat = "all";
            ::_exit(TimeLineClientInstance()->WriteTimeLineFromFile() == 0 ? 0 : 1);
        }
        // Starts at -1 so that if wait4 fails, WIFEXITED is false and the pass counts as failed.
        int status = -1;
        struct rusage usage;
        std::memset(&usage, 0, sizeof usage);
        ::wait4(child, &status, 0, &usage);
        const double seconds = Ms(std::chrono::steady_clock::now() - t0) / 1000.0;
        // A failed conversion marks the run but does not stop it; the counters are still recorded.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("conversion failed");
        // Linux reports ru_maxrss in KiB: 3,145,728 KiB gives 3072 MiB.
        const double rssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
        const double fileMiB = static_cast<double>(size) / (1 << 20);
        state.SetIterationTime(seconds);
        state.counters["file_MiB"] = fileMiB;
        state.counters["peak_rss_MiB"] = rssMiB;
        // Peak memory per MiB of input, e.g. 512 MiB resident for a 2560 MiB file gives 0.2.
        state.counters["rss_per_file"] = rssMiB / fileMiB;
        state.counters["convert_s"] = seconds;
        std::printf("converted %.0f MiB of profile file (%.0f MiB of ring data) in %.1f s, peak resident %.0f MiB\n",
                    fileMiB, static_cast<double>(ringBytes) / (1 << 20), seconds, rssMiB);
        std::fflush(stdout);
        // The outputs and the file go before the next pass writes them again.
        std::string error;
        // A file that is already gone (ENOENT) is accepted; the message is RemoveTree's text when
        // it set one.
        if (!zvtest::RemoveTree(dir + "/csv", &error) || !zvtest::RemoveTree(dir + "/traceview", &error) ||
            (std::remove(file.c_str()) != 0 && errno != ENOENT)) {
            state.SkipWithError(error.empty() ? "the profile file cannot be removed" : error.c_str());
            break;
        }
    }
}
// One pass over 1 GiB of ring data, timed manually and shown in seconds.
BENCHMARK(BM_ConvertRingGiB)->Arg(1024)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

// Supplies main, which runs both benchmarks registered above.
BENCHMARK_MAIN();
