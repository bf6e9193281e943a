// Loading an operator file: a 1 MiB file with 10,000 relocations (half
// 32-bit words, half CONST16 high halves over all twelve formats) relocated,
// built into its image and its op table read, beside hashing the same file
// alone (its MD5 id). The card is left out: the operator set takes the image
// and does nothing with it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "const16_layouts.h"
#include "op_test_image.h"
#include "zvcm_elf.h"
#include "zvcm_elf_target.h"

namespace {

namespace zv = tarnwick::zvcm;

class NoCard : public zv::OpLoadTarget {
public:
    uint32_t device() const override { return 0; }
    bool registerOp(const std::string&, uint64_t) override { return true; }
    void setVersion(const zv::opVersionRecord&) override {}
    uint32_t createImage(const char*, uint32_t, uint32_t* base) override
    {
        *base = 0x90000000u;
        return 0;
    }
    uint32_t loadImage(const char*, const void*, uint32_t) override { return 0; }
};

std::vector<uint8_t> bigOpFile()
{
    constexpr uint32_t kText = 1u << 20;
    constexpr uint32_t kRelocs = 10000;
    std::mt19937 rng(3);
    std::vector<uint8_t> text(kText);
    for (uint8_t& b : text) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> rel;
    const auto layouts = optest::Const16Layouts();
    const uint32_t step = kText / kRelocs & ~15u;  // 96 bytes: a bundle, then a word
    for (uint32_t i = 0; i < kRelocs / 2; ++i) {
        const uint32_t at = 2 * i * step;
        const optest::Const16Layout& l = layouts[i % layouts.size()];
        const auto b = optest::WithImmediate(l, optest::Bundle(l, rng), static_cast<uint16_t>(0x8000 + i));
        std::memcpy(&text[at], b.data(), b.size());
        optest::Append(rel, 0x80000000u + at);
        optest::Append(rel, i % 2 ? 35u : 11u);
        optest::Append(rel, 0x80000000u + at + step);
        optest::Append(rel, 1u);
    }
    return zvcm_test::textOpFile(text, rel, 0x80100000u, 8, 0x10203);
}

const std::vector<uint8_t>& opFile()
{
    static const std::vector<uint8_t> f = bigOpFile();
    return f;
}

void BM_HashOpFile(benchmark::State& state)
{
    const auto& f = opFile();
    char id[33];
    for (auto _ : state) {
        zv::opFileId(f.data(), f.size(), id);
        benchmark::DoNotOptimize(id);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_HashOpFile)->Unit(benchmark::kMillisecond);

// The id, relocation, image and op table: what loading adds to reading the
// file (it relocates the file in place, so each pass starts from a fresh
// copy, made outside the timing).
void BM_LoadOpFile(benchmark::State& state)
{
    const auto& f = opFile();
    std::vector<uint8_t> work(f.size());
    NoCard card;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), f.data(), f.size());
        state.ResumeTiming();
        char id[33];
        zv::opFileId(work.data(), work.size(), id);
        if (!zv::upload_bin_file(work.data(), work.size(), id, card)) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_LoadOpFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
