// Busy-share arithmetic of the live monitors: counter differences with
// wrap-around, per-unit shares over their clocks, clamping and the cases in
// which nothing can be computed.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "smi_sampler.h"
#include "zv_test_case.h"

namespace {

// Clock rates are in Hz, so MHz(500) is 500000000.
constexpr uint64_t MHz(uint64_t n) { return n * 1000000u; }

// Sets the counter at a byte offset in the previous and the current record.
template <typename Record>
void Put(Record& prev, Record& cur, unsigned byteOffset, uint32_t before, uint32_t after)
{
    // Records are arrays of 32-bit words, so the byte offsets used here must be multiples of 4.
    prev.data[byteOffset / 4] = before;
    cur.data[byteOffset / 4] = after;
}

// Rising counters give the plain difference. After a wrap the result is 0xFFFFFFFF − prev + cur:
// 0xFFFFFFF0 to 0x10 gives 0xF + 0x10 = 0x1F, and 1 to 0 gives 0xFFFFFFFE.
TEST(CounterDiff, RisingAndWrappedCounters)
{
    struct Case {
        uint32_t prev, cur, diff;
    } cases[] = {
        {5, 10, 5},
        {10, 10, 0},
        {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0xFFFFFFF0u, 0x10u, 0x1Fu},  // one less than the modular difference
        {0xFFFFFFFFu, 0, 0},
        {1, 0, 0xFFFFFFFEu},
    };
    for (const Case& c : cases) EXPECT_EQ(smi::CounterDiff(c.prev, c.cur), c.diff) << c.prev << " -> " << c.cur;
}

// ---- kx5 ----

struct Kx5Case : zvtest::NamedCase<Kx5Case> {
    // Fills the counters of both records; mask chooses which ODSP cores join the DSP share.
    std::function<void(zvtools_csramInfo_s&, zvtools_csramInfo_s&)> counters;
    uint64_t vclk, dclk, eclk, vdspclk, odspclk;
    uint32_t mask;
    double ai, dec, enc, dsp;  // expected; the outputs start at kUntouched
};

// Starting value of each output, different from every share a case expects to compute, so an
// output left alone is detectable.
constexpr double kUntouched = 0.125;

// Reference counters are 100 everywhere. AI is 50/100 = 0.5, VDSP 30/100 and ODSP 60/100.
void Kx5Units(zvtools_csramInfo_s& p, zvtools_csramInfo_s& c)
{
    Put(p, c, 0, 1000, 1050);  // AI busy +50
    Put(p, c, 256, 0, 100);    // AI reference +100
    for (unsigned k = 0; k < 3; ++k) {
        Put(p, c, 184 + 8 * k, 0, 25);   // decoder busy
        Put(p, c, 188 + 8 * k, 0, 100);  // decoder reference
    }
    for (unsigned k = 0; k < 4; ++k) {
        Put(p, c, 208 + 8 * k, 0, 10);   // encoder busy
        Put(p, c, 212 + 8 * k, 0, 100);  // encoder reference
        Put(p, c, 144 + 12 * k, 0, 30);  // VDSP busy
        Put(p, c, 260 + 4 * k, 0, 100);  // VDSP reference
    }
    for (unsigned k = 0; k < 8; ++k) {
        Put(p, c, 300 + 12 * k, 0, 60);  // ODSP busy
        Put(p, c, 388 + 4 * k, 0, 100);  // ODSP reference
    }
}

// Cases cover the sums, zero or too-low clocks, wrapped counters and clamping. With mask 0 the DSP
// share is the four VDSP cores alone, 0.3.
const Kx5Case kKx5Cases[] = {
    // decoder: (25 / 500 MHz) / (100 / 1000 MHz) = 0.5; encoder 0.2 each, mean by 0.25
    {"all units", Kx5Units, MHz(1000), MHz(500), MHz(500), MHz(700), MHz(600), 0, 0.5, 0.5, 0.2, 0.3},
    // ODSP cores 0 and 2 join the four VDSP cores: (4 x 0.3 + 2 x 0.6) / 6
    {"odsp cores by mask", Kx5Units, MHz(1000), MHz(500), MHz(500), MHz(700), MHz(600), 0x5, 0.5, 0.5, 0.2, 0.4},
    {"zero vclk changes nothing", Kx5Units, 0, MHz(500), MHz(500), MHz(700), MHz(600), 0, kUntouched, kUntouched,
     kUntouched, kUntouched},
    {"zero dclk changes nothing", Kx5Units, MHz(1000), 0, MHz(500), MHz(700), MHz(600), 0, kUntouched, kUntouched,
     kUntouched, kUntouched},
    {"zero eclk changes nothing", Kx5Units, MHz(1000), MHz(500), 0, MHz(700), MHz(600), 0, kUntouched, kUntouched,
     kUntouched, kUntouched},
    {"no reference cycles keep the caller's values",
     [](zvtools_csramInfo_s& p, zvtools_csramInfo_s& c) { Put(p, c, 0, 0, 50); }, MHz(1000), MHz(500), MHz(500),
     MHz(700), MHz(600), 0xFF, kUntouched, kUntouched, kUntouched, kUntouched},
    {"wrapped AI counters",
     [](zvtools_csramInfo_s& p, zvtools_csramInfo_s& c) {
         // Busy is 0x1F; the reference from 0xFFFFFFE0 to 0x1F is 0x1F + 0x1F = 0x3E, giving 0x1F
         // / 0x3E = 0.5.
         Put(p, c, 0, 0xFFFFFFF0u, 0x10u);    // busy 0x1F
         Put(p, c, 256, 0xFFFFFFE0u, 0x1Fu);  // reference 0x1F + 0x1F
     },
     MHz(1000), MHz(500), MHz(500), MHz(700), MHz(600), 0, 0.5, kUntouched, kUntouched, kUntouched},
    {"busy faster than reference is clamped",
     [](zvtools_csramInfo_s& p, zvtools_csramInfo_s& c) {
         // AI 300/100 is clamped to 1. Decoder 0 gives (100/500)/(100/1000) = 2, clamped to 1, and
         // decoders 1 and 2 likewise, so their mean is 1.
         Put(p, c, 0, 0, 300);
         Put(p, c, 256, 0, 100);
         Put(p, c, 184, 0, 100);  // decoder 0 at twice the reference rate
         Put(p, c, 188, 0, 100);
         Put(p, c, 192, 0, 100);
         Put(p, c, 196, 0, 100);
         Put(p, c, 200, 0, 100);
         Put(p, c, 204, 0, 100);
     },
     MHz(1000), MHz(500), MHz(500), MHz(700), MHz(600), 0, 1.0, 1.0, kUntouched, kUntouched},
    {"a unit without reference cycles counts its busy cycles against 1",
     [](zvtools_csramInfo_s& p, zvtools_csramInfo_s& c) {
         // The decoder mean is (0 + 1 + 0) / 3. AI and the others have no reference cycles and
         // keep their starting values.
         Put(p, c, 188, 0, 300);  // only decoder 0 has reference cycles, decoder 1 has busy ones
         Put(p, c, 192, 0, 1);
     },
     MHz(1000), MHz(1000), MHz(500), MHz(700), MHz(600), 0, kUntouched, 1.0 / 3.0, kUntouched, kUntouched},
    {"a clock below one MHz gives its units no share", Kx5Units, MHz(1000), 999999, MHz(500), 999999, MHz(600), 0, 0.5,
     0.0, 0.2, 0.0},
};

class Kx5Utilization : public testing::TestWithParam<Kx5Case> {};

TEST_P(Kx5Utilization, Shares)
{
    const Kx5Case& c = GetParam();
    // Zero-initialized records give a difference of 0 for every counter a case leaves unset.
    zvtools_csramInfo_s prev{}, cur{};
    c.counters(prev, cur);
    double ai = kUntouched, dec = kUntouched, enc = kUntouched, dsp = kUntouched;
    uint64_t v = c.vclk, d = c.dclk, e = c.eclk, vd = c.vdspclk, od = c.odspclk;
    // The return value is 0 in every case, including those that compute nothing.
    EXPECT_EQ(smi::ComputeKx5Utilization(prev, cur, v, d, e, vd, od, c.mask, ai, dec, enc, dsp), 0);
    EXPECT_NEAR(ai, c.ai, 1e-9);
    EXPECT_NEAR(dec, c.dec, 1e-9);
    EXPECT_NEAR(enc, c.enc, 1e-9);
    EXPECT_NEAR(dsp, c.dsp, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, Kx5Utilization, testing::ValuesIn(kKx5Cases), zvtest::CaseName());

// ---- kx9 ----

void Kx9Units(zvtools_kx9_csramInfo_s& p, zvtools_kx9_csramInfo_s& c)
{
    // AI is 30/100 = 0.3. Decoder 0 gives (40/500)/(100/1000) = 0.8 and decoder 1 gives 0.4.
    Put(p, c, 0, 0, 30);     // AI busy
    Put(p, c, 160, 0, 100);  // AI reference
    Put(p, c, 188, 0, 40);   // decoder 0 busy
    Put(p, c, 192, 0, 100);
    Put(p, c, 196, 0, 20);  // decoder 1 busy
    Put(p, c, 200, 0, 100);
    for (unsigned k = 0; k < 4; ++k) {
        Put(p, c, 56 + 8 * k, 0, 10 * (k + 1));  // encoder k busy
        Put(p, c, 60 + 8 * k, 0, 100);
    }
}

struct Kx9Case : zvtest::NamedCase<Kx9Case> {
    std::function<void(zvtools_kx9_csramInfo_s&, zvtools_kx9_csramInfo_s&)> counters;
    uint64_t vclk, dclk, eclk;
    uint8_t encMode;
    double ai;
    double dec[2];
    double enc[4];
};

// In mode 0, encoder 0 shows the mean (0.2 + 0.4 + 0.6 + 0.8) / 4 = 0.5. Modes 2 and 3 keep
// encoder 0's own 0.2.
const Kx9Case kKx9Cases[] = {
    // encoder k: (10(k+1) / 500) / (100 / 1000) = 0.2(k+1); encoder 0 shows the mean 0.5
    {"mean encoder", Kx9Units, MHz(1000), MHz(500), MHz(500), 0, 0.3, {0.8, 0.4}, {0.5, 0.4, 0.6, 0.8}},
    {"own encoder in mode 2", Kx9Units, MHz(1000), MHz(500), MHz(500), 2, 0.3, {0.8, 0.4}, {0.2, 0.4, 0.6, 0.8}},
    {"own encoder in mode 3", Kx9Units, MHz(1000), MHz(500), MHz(500), 3, 0.3, {0.8, 0.4}, {0.2, 0.4, 0.6, 0.8}},
    {"zero eclk changes nothing",
     Kx9Units,
     MHz(1000),
     MHz(500),
     0,
     0,
     kUntouched,
     {kUntouched, kUntouched},
     {kUntouched, kUntouched, kUntouched, kUntouched}},
    {"no encoder reference stops after the decoders",
     [](zvtools_kx9_csramInfo_s& p, zvtools_kx9_csramInfo_s& c) {
         // With no AI reference, AI keeps its starting value. Decoder 1 has no counters and gets
         // 0.0, and the encoders are never reached.
         Put(p, c, 188, 0, 40);
         Put(p, c, 192, 0, 100);
     },
     MHz(1000),
     MHz(500),
     MHz(500),
     0,
     kUntouched,
     {0.8, 0.0},
     {kUntouched, kUntouched, kUntouched, kUntouched}},
    {"clamped shares",
     [](zvtools_kx9_csramInfo_s& p, zvtools_kx9_csramInfo_s& c) {
         // AI 500/100 and decoder 0 (100/500)/(10/1000) = 20 are both clamped to 1. Encoder 0 is
         // also clamped to 1, and the mean it shows is 1/4.
         Put(p, c, 0, 0, 500);
         Put(p, c, 160, 0, 100);
         Put(p, c, 188, 0, 100);
         Put(p, c, 192, 0, 10);
         Put(p, c, 56, 0, 100);
         Put(p, c, 60, 0, 10);
     },
     MHz(1000),
     MHz(500),
     MHz(500),
     0,
     1.0,
     {1.0, 0.0},
     {0.25, 0.0, 0.0, 0.0}},
};

class Kx9Utilization : public testing::TestWithParam<Kx9Case> {};

TEST_P(Kx9Utilization, Shares)
{
    const Kx9Case& c = GetParam();
    zvtools_kx9_csramInfo_s prev{}, cur{};
    c.counters(prev, cur);
    double ai = kUntouched, dec[2] = {kUntouched, kUntouched};
    double enc[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    EXPECT_EQ(smi::ComputeKx9Utilization(prev, cur, c.vclk, c.dclk, c.eclk, ai, dec, enc, c.encMode), 0);
    EXPECT_NEAR(ai, c.ai, 1e-9);
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(dec[k], c.dec[k], 1e-9) << "decoder " << k;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(enc[k], c.enc[k], 1e-9) << "encoder " << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, Kx9Utilization, testing::ValuesIn(kKx9Cases), zvtest::CaseName());

TEST(CollectDieSamples, RefusesAMissingBufferAndUnknownKindsAtOnce)
{
    const std::vector<zvtools::CSMI*> none;
    char byte = 0;
    // A null buffer is refused with -1 before any device is read.
    EXPECT_EQ(smi::CollectDieSamples(none, nullptr, 0, smi::kSampleAiUtilization, 5000), -1);
    // With an empty device list, kinds 1 and 7 return 0 at once.
    EXPECT_EQ(smi::CollectDieSamples(none, &byte, 1, 1, 5000), 0);
    EXPECT_EQ(smi::CollectDieSamples(none, &byte, 1, 7, 5000), 0);
}

}  // namespace
