// Bulk transfers through the preloaded simulator.
//
// DMA: a 64 MiB write followed by a 64 MiB read of the same card range. Each
// direction is one buffer set-up, one transfer request, one mapping and one
// copy, so the round trip should run near memory speed; MemcpyRoundTrip is
// the same two 64 MiB copies without the driver, for comparison (the
// simulator's own copy into its card-memory model doubles the bytes moved).
//
// SPI: 1 MiB of flash read with the channel's SPI read, which goes out in
// firmware-path blocks of 1,000 bytes (about 1,050 requests).
#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_services.h"
#include "zvtools_smi.h"

namespace {

constexpr size_t kDmaBytes = 64u << 20;
constexpr unsigned kSpiBytes = 1u << 20;
constexpr unsigned kSpiPiece = kSpiBytes / 2;  // one call takes less than 1 MiB

const char* const kHost = R"({"cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S",
                                "pci_bus": "0000:01:00.0", "dies": [{}]}]})";

size_t TraceLines()
{
    std::string t = zvsim::Trace();
    size_t n = 0;
    for (char c : t) n += c == '\n';
    return n;
}

bool Setup(benchmark::State& state)
{
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    if (!zvsim::Available()) {
        state.SkipWithError("run under zvsim-run (simulator not loaded)");
        return false;
    }
    zvsim::LoadHost(kHost);
    return true;
}

void BM_DmaRoundTrip64MiB(benchmark::State& state)
{
    if (!Setup(state)) return;
    std::vector<uint8_t> out(kDmaBytes), in(kDmaBytes);
    for (size_t i = 0; i < kDmaBytes; i += 4096) out[i] = static_cast<uint8_t>(i >> 12);
    zvsim::ClearTrace();
    if (zvtools_pcie_dma_write_buf(0x100000000ULL, out.data(), kDmaBytes, 0) != 0 ||
        zvtools_pcie_dma_read_buf(0x100000000ULL, in.data(), kDmaBytes, 0) != 0 || in != out) {
        state.SkipWithError("DMA round trip failed");
        return;
    }
    state.counters["requests"] = static_cast<double>(TraceLines());
    for (auto _ : state) {
        zvtools_pcie_dma_write_buf(0x100000000ULL, out.data(), kDmaBytes, 0);
        zvtools_pcie_dma_read_buf(0x100000000ULL, in.data(), kDmaBytes, 0);
        benchmark::DoNotOptimize(in.data());
    }
    zvsim::ClearTrace();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kDmaBytes);
}
BENCHMARK(BM_DmaRoundTrip64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyRoundTrip64MiB(benchmark::State& state)
{
    std::vector<uint8_t> a(kDmaBytes, 1), b(kDmaBytes, 2), c(kDmaBytes, 3);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), kDmaBytes);
        memcpy(c.data(), b.data(), kDmaBytes);
        benchmark::DoNotOptimize(c.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kDmaBytes);
}
BENCHMARK(BM_MemcpyRoundTrip64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpiRead1MiB(benchmark::State& state)
{
    if (!Setup(state)) return;
    zvtools::CSMI smi;
    smi.SetDev(s_device{0, 0}, 0);
    std::vector<char> image(kSpiBytes);
    for (unsigned i = 0; i < kSpiBytes; ++i) image[i] = static_cast<char>(i * 7);
    std::vector<char> back(kSpiBytes);
    if (smi.SpiRegWrite(0, image.data(), kSpiPiece, 1) != 0 ||
        smi.SpiRegWrite(kSpiPiece, image.data() + kSpiPiece, kSpiPiece, 1) != 0) {
        state.SkipWithError("SPI write failed");
        return;
    }
    zvsim::ClearTrace();
    for (auto _ : state) {
        smi.SpiRegRead(0, back.data(), kSpiPiece, 1);
        smi.SpiRegRead(kSpiPiece, back.data() + kSpiPiece, kSpiPiece, 1);
        benchmark::DoNotOptimize(back.data());
        state.PauseTiming();
        state.counters["requests"] = static_cast<double>(TraceLines());
        zvsim::ClearTrace();
        state.ResumeTiming();
    }
    if (back != image) state.SkipWithError("SPI read returned other bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSpiBytes);
}
BENCHMARK(BM_SpiRead1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
