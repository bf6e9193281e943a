// One firmware exchange (request 0xa116 in blocks) through the preloaded
// simulator, at the tools' silent threshold 6 and with the debug dumps on.
//
// System calls per exchange, from the code path of zvtools_ioctl_fetch_once:
// one open, one ioctl per block of at most 1,000 payload bytes, one close;
// that is 2 + blocks, at most three per block.
//
// Heap use: this binary replaces the global operator new and counts every
// allocation. The simulator runs inside the same process and allocates for
// its own bookkeeping, so each benchmark first measures that share by issuing
// the exchange's exact system calls directly (open, the same block requests,
// close) and reports lib_allocs = allocations of the library call minus
// those of the bare sequence. It must be 0.
#include <benchmark/benchmark.h>

// free() of what the counting operator new got from malloc is correct here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "zvtools_smi.h"

namespace {
std::atomic<long> g_allocs{0};
}  // namespace

void* operator new(std::size_t n)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n != 0 ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

const char kHost[] = R"({"cards": [{"chip": "kx5", "card_type": "KR3B", "sn": "SN-B", "pci_bus": "0000:01:00.0",
  "dies": [{"firmware": {"7": [2000, 2100, 2200, 2300]}}]}]})";

constexpr uint8_t kEchoCmd = 16;
constexpr int kClearEvery = 4096;  // keep the simulator's in-memory trace small

struct Message {
    std::vector<unsigned char> in, out;
    SMI_IOCTL_TRANS_DATA_s record{};
    uint8_t cmd;
    unsigned dataLen;

    Message(uint8_t c, unsigned len) : cmd(c), dataLen(len)
    {
        s_SIM_CMD_REQ head{0xf, static_cast<uint16_t>(len), 1, c, 0};
        in.assign(16 + len, 0x5a);
        memcpy(in.data(), &head, 16);
        out.assign(16 + len, 0);
        record.write_buf.buf_size = static_cast<uint32_t>(in.size());
        record.write_buf.buf = reinterpret_cast<uintptr_t>(in.data());
        record.read_buf.buf_size = static_cast<uint32_t>(out.size());
        record.read_buf.buf = reinterpret_cast<uintptr_t>(out.data());
    }
};

// The bare system-call sequence of one exchange, with blocks built the same way.
void BareSequence(Message& m)
{
    unsigned char req[1040], rep[1040];
    int fd = open(ZVTOOLS_NODE_PATH, O_RDWR);
    for (unsigned o = 0; o < m.dataLen; o += 1000) {
        unsigned n = m.dataLen - o > 1000 ? 1000 : m.dataLen - o;
        s_SIM_CMD_REQ head{0xf, static_cast<uint16_t>(n), 1, m.cmd, o};
        memcpy(req, &head, 16);
        memcpy(req + 16, m.in.data() + 16 + o, n);
        SMI_IOCTL_TRANS_DATA_s block = m.record;
        block.write_buf.buf_size = n + 16;
        block.write_buf.buf = reinterpret_cast<uintptr_t>(req);
        block.read_buf.buf_size = n + 16;
        block.read_buf.buf = reinterpret_cast<uintptr_t>(rep);
        ioctl(fd, zvtools::req::kFetch, &block);
    }
    close(fd);
}

bool Prepare(benchmark::State& state)
{
    if (!zvsim::Available()) {
        state.SkipWithError("run under zvsim-run: the simulator is not preloaded");
        return false;
    }
    zvsim::LoadHost(kHost);
    zvsim::ClearTrace();
    return true;
}

long CountAllocs(void (*fn)(Message&), Message& m)
{
    zvsim::ClearTrace();
    long before = g_allocs.load();
    fn(m);
    return g_allocs.load() - before;
}

// Threshold 6: no line is formatted and no dump is made.
void BM_FirmwareExchange(benchmark::State& state)
{
    if (!Prepare(state)) return;
    zvtools::SetLogLevel(static_cast<int>(state.range(1)));
    const bool loud = state.range(1) < zvtools::LOG_OFF;
    int savedOut = -1;
    if (loud) {  // the dumps go to standard output: send them away while timing
        fflush(stdout);
        savedOut = dup(1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        close(devnull);
    }
    Message m(state.range(0) > 1000 ? kEchoCmd : 7, static_cast<unsigned>(state.range(0)));
    auto lib = [](Message& msg) {
        zvtools_smi_fetch_buf_once(&msg.record);
    };
    long bare = CountAllocs(BareSequence, m);
    long withLib = CountAllocs(lib, m);

    long i = 0;
    for (auto _ : state) {
        int r = zvtools_smi_fetch_buf_once(&m.record);
        benchmark::DoNotOptimize(r);
        if (++i % kClearEvery == 0) {
            state.PauseTiming();
            zvsim::ClearTrace();
            state.ResumeTiming();
        }
    }
    if (loud) {
        fflush(stdout);
        dup2(savedOut, 1);
        close(savedOut);
    }
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    const unsigned blocks = (m.dataLen + 999) / 1000;
    state.counters["blocks"] = blocks;
    state.counters["syscalls"] = 2 + blocks;  // open + one ioctl per block + close
    state.counters["lib_allocs"] = static_cast<double>(withLib - bare);
    state.counters["sim_allocs"] = static_cast<double>(bare);  // the simulator's own share
    state.counters["exchanges/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FirmwareExchange)
    ->ArgNames({"bytes", "threshold"})
    ->Args({8, 6})
    ->Args({2500, 6})
    ->Args({8, 1})
    ->Args({2500, 1});

// The channel's generic command with a caller buffer (the getters add their vector).
void BM_ProcessCmd(benchmark::State& state)
{
    if (!Prepare(state)) return;
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    zvtools::CSMI smi;
    smi.SetDev(s_device{0, 0}, 0);
    unsigned values[4];
    long i = 0;
    long before = 0;
    long sim = 0;
    {
        Message m(7, 16);
        sim = CountAllocs(BareSequence, m);
    }
    zvsim::ClearTrace();
    before = g_allocs.load();
    smi.ProcessCmd(7, 0xf, 1, nullptr, sizeof(values), values, false, true);
    long once = g_allocs.load() - before;
    for (auto _ : state) {
        int r = smi.ProcessCmd(7, 0xf, 1, nullptr, sizeof(values), values, false, true);
        benchmark::DoNotOptimize(r);
        if (++i % kClearEvery == 0) {
            state.PauseTiming();
            zvsim::ClearTrace();
            state.ResumeTiming();
        }
    }
    state.counters["lib_allocs"] = static_cast<double>(once - sim);
    state.counters["cmds/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessCmd);

}  // namespace

BENCHMARK_MAIN();
