/*
 * Turns two CSRAM counter snapshots into utilisation rates, and heartbeat samples into a mask of
 * stalled cores, using no state but the arguments. CalcCsramDeviation must run first, because it
 * rewrites the second snapshot into per-word deltas. ComputeRates then reads those deltas together
 * with the PLL clocks and the elapsed time, on a scale where 10000 is full. HeartBeatCompare keeps
 * each core's unchanged count in the caller's record, so the same record must be passed for every
 * sample of a die.
 */
#include "zvml_rules.h"

namespace zvml {
namespace {

// Counter words the rates read.
constexpr int kUsedWords[] = {0,  1,  36, 39, 42, 45, 46, 47, 48, 49, 50, 51, 52,
                              53, 54, 55, 56, 57, 58, 59, 64, 65, 66, 67, 68};

// Word indices into the delta snapshot. Every index used in kRows is listed in kUsedWords, so
// CalcCsramDeviation has already turned it into a delta.
struct RateRow {
    int numerator;
    int denominator;
};
constexpr RateRow kRows[12] = {{0, 64},  {36, 65}, {39, 66}, {42, 67}, {45, 68}, {52, 53},
                               {54, 55}, {56, 57}, {58, 59}, {46, 47}, {48, 49}, {50, 51}};

// Division by zero gives 0 instead of trapping.
uint64_t Div(uint64_t a, uint64_t b) { return b == 0 ? 0 : a / b; }

// A clock in MHz, or the default when it reads below 1 MHz.
uint64_t Mhz(uint32_t hz, uint64_t fallback)
{
    // The division truncates, so 999999 Hz gives 0 and therefore the fallback.
    uint64_t mhz = hz / 1000000u;
    return mhz < 1 ? fallback : mhz;
}

// Clock positions in the firmware's order.
constexpr int kOdspClk = 1, kVclk = 2, kEclk = 3, kDclk = 4, kVdspClk = 5, kCclk = 8;

}  // namespace

int CalcCsramDeviation(const zvmlCsramInfo_s* first, zvmlCsramInfo_s* second)
{
    if (first == nullptr || second == nullptr) return -1;
    for (int k : kUsedWords) {
        const uint32_t a = first->word[k], b = second->word[k];
        // A current value below the first one is taken as one wrap of the 32-bit counter.
        second->word[k] = b >= a ? b - a : 0xFFFFFFFFu - a + b;
    }
    return 0;
}

void ComputeRates(const zvmlCsramInfo_s& delta, uint64_t elapsedMs, const zvmlPllClock_struct& clock,
                  zvmlMcuUtilizationRate_struct* rates)
{
    const uint64_t f2 = Mhz(clock.clock[kVclk], 1000);
    const uint64_t f3 = Mhz(clock.clock[kEclk], 850);
    const uint64_t f4 = Mhz(clock.clock[kDclk], 650);
    const uint64_t elapsed = elapsedMs < 1 ? 1 : elapsedMs;
    for (int i = 0; i < 12; ++i) {
        const uint64_t a = delta.word[kRows[i].numerator];
        const uint64_t b = delta.word[kRows[i].denominator];
        uint64_t rate;
        if (i <= 4) {
            if (b == 0) continue;  // keeps the record's value
            // Busy over total: a = 3000 and b = 12000 give 2500, a quarter of full.
            rate = a * 10000 / b;
            if (rate > 10000) rate = 10000;
        } else if (i <= 8) {
            const uint64_t v = b != 0 ? Div(Div(a * 100000, f3) * f2, b) : Div(a * 100000, elapsed * f2 * 1000);
            // v is in tenths of a rate unit, and adding 5 rounds to the nearest unit, so v = 12345
            // gives 1235.
            rate = v + 5 > 99999 ? 10000 : (v + 5) / 10;
        } else {
            const uint64_t v = b != 0 ? Div(Div(a * 10000, f4), Div(b, f2)) : Div(Div(a * 10000, f2), elapsed * 1000);
            rate = v >= 10000 ? 10000 : v;
        }
        rates->rate[i] = static_cast<uint32_t>(static_cast<int32_t>(rate));
    }
}

uint32_t HeartBeatCompare(const core_heartbeat_s& previous, const core_heartbeat_s& current,
                          const zvmlPllClock_struct& clock, core_heartbeat_s& counts)
{
    uint32_t mask = 0;
    for (int k = 0; k < kHeartbeatCores; ++k) {
        const int position = k <= 2 ? kCclk : k <= 18 ? kOdspClk : k <= 25 ? kVclk : kVdspClk;
        const uint64_t f = clock.clock[position];
        const uint32_t step = k == 0 ? 2 : 1;  // smcu_thread_hb counts in twos
        uint32_t c = counts.core[k];
        if (c == 0) c = counts.core[k] = 1;
        if (previous.core[k] == current.core[k]) {
            bool stalled;
            // With a 600 MHz clock and a count reset to 1, the fifth unchanged sample sees c = 5
            // and sets the bit, and every fifth unchanged sample after that sets it again.
            if (f >= 500000000u)
                stalled = c % 5 == 0;
            else if (f >= 100000000u)
                stalled = c % 10 == 0;
            else if (f >= 1000000u)
                stalled = c % 30 == 0;
            else
                stalled = true;
            if (stalled) mask |= 1u << k;
            counts.core[k] = c + step;
        } else {
            counts.core[k] = step;
        }
    }
    return mask;
}

}  // namespace zvml
