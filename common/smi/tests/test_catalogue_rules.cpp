// Pure rules of the firmware command catalogue and the channel's decoders:
// power adjustment by card model, heartbeat stall mask, encoder utilisation
// from video-channel records, DDR mode-register decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zvtools_log.h"
#include "zvtools_smi.h"
#include "zv_test_case.h"

using namespace zvtools;
using namespace zvtools::catalogue;

namespace {

// The first brace value of each case initialises the zvtest::NamedCase base and the second is
// card, so the case named "kr3b_x2" passes the card text "kr3b-x2".
struct PowerCase : zvtest::NamedCase<PowerCase> {
    const char* card;
    // in is the reading list handed to AdjustPower, and out is what that list must hold
    // afterwards.
    std::vector<unsigned> in;
    std::vector<unsigned> out;
};

class PowerRule : public testing::TestWithParam<PowerCase> {};

TEST_P(PowerRule, AdjustsFirstAndFourthReadingUnlessModelIsExempt)
{
    const PowerCase& c = GetParam();
    // AdjustPower changes the vector in place, so the input is copied first and the shared
    // constants stay intact for later cases.
    std::vector<unsigned> v = c.in;
    AdjustPower(c.card, v);
    EXPECT_EQ(v, c.out) << "card \"" << c.card << "\"";
}

const std::vector<unsigned> kFour = {35000000, 12000000, 7, 9000000};
// For a model that is not exempt, the first and fourth readings each lose 4,000,000 (35,000,000 to
// 31,000,000 and 9,000,000 to 5,000,000), while the second and third stay as they are.
const std::vector<unsigned> kFourLowered = {31000000, 12000000, 7, 5000000};

// Exempt models match as a prefix of the card text in any letter case, so a text shorter than the
// model name is lowered. An empty card text or fewer than four readings leaves the list unchanged,
// and readings of 3,999,999 and 4,000,000 both end at 0.
INSTANTIATE_TEST_SUITE_P(
    Models, PowerRule,
    testing::Values(PowerCase{"KR3B", "KR3B", kFour, kFour},        // exempt, upper case
                    PowerCase{"kr3b_x2", "kr3b-x2", kFour, kFour},  // prefix of the name
                    PowerCase{"Kt3N", "Kt3N", kFour, kFour},        // any letter case
                    PowerCase{"KK3B", "KK3B", kFour, kFour}, PowerCase{"KR3N", "KR3N", kFour, kFour},
                    PowerCase{"KP3888", "KP3888", kFour, kFour}, PowerCase{"hm3888A", "hm3888A", kFour, kFour},
                    PowerCase{"KR38", "KR38", kFour, kFourLowered},    // not one of the models
                    PowerCase{"KR3", "KR3", kFour, kFourLowered},      // shorter than the model name
                    PowerCase{"KP388", "KP388", kFour, kFourLowered},  // shorter than a six-character model
                    PowerCase{"empty_card", "", kFour, kFour},         // empty card text: unchanged
                    PowerCase{"three_values", "KR38", {35000000, 1, 2}, {35000000, 1, 2}},  // fewer than four values
                    // Readings below the offset do not wrap around.
                    PowerCase{"below_offset", "KR38", {3999999, 0, 0, 4000000}, {0, 0, 0, 0}}),
    zvtest::CaseName());

// Builds a heartbeat record in which only samples 0, 1 and 20 of one core hold counts; every other
// sample and core reads 0.
zvtools_heartbeat_count_s Counts(int core, uint32_t s0, uint32_t s1, uint32_t s20)
{
    zvtools_heartbeat_count_s h;
    std::memset(&h, 0, sizeof(h));
    h.count[0][core] = s0;
    h.count[1][core] = s1;
    h.count[20][core] = s20;
    return h;
}

// The mask gets bit core only when the three samples are equal and non-zero. The all-ones case
// shows that the top counter value still counts as stalled and that core 0 maps to bit 0.
TEST(HeartbeatStall, BitSetOnlyForNonZeroCounterEqualInSamples0_1_20)
{
    struct Case {
        int core;
        uint32_t s0, s1, s20;
        int mask;
    } cases[] = {
        {5, 0, 0, 0, 0},         // never counted
        {5, 7, 7, 6, 0},         // moved within the minute
        {5, 7, 6, 7, 0},         // moved within three seconds
        {5, 7, 7, 7, 1 << 5},    // stalled
        {29, 9, 9, 9, 1 << 29},  // last core
        {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HeartbeatStallMask(Counts(c.core, c.s0, c.s1, c.s20)), c.mask)
            << "core " << c.core << " " << c.s0 << "/" << c.s1 << "/" << c.s20;
    }
}

TEST(HeartbeatStall, OtherSamplesDoNotMatter)
{
    zvtools_heartbeat_count_s h = Counts(3, 4, 4, 4);
    // Non-zero values in samples 2 and 99 of the same core must leave its stall bit set.
    h.count[2][3] = 99;
    h.count[99][3] = 1;
    EXPECT_EQ(HeartbeatStallMask(h), 1 << 3);
}

// A 452-byte video-channel record.
struct VideoRecord {
    // 113 words of 32 bits make the 452 bytes that the static_assert checks against
    // kVideoRecordBytes.
    uint32_t w[113] = {};
};
static_assert(sizeof(VideoRecord) == kVideoRecordBytes, "record size");

// Fills the words the decoder reads: die in word 3, device in word 4, the in-use flag in word 6,
// core in word 7, 0 in word 9 for an encoder record, width and height in words 64 and 65, rate in
// word 72, and a and b in words 85 and 86.
VideoRecord Channel(unsigned dev, unsigned die, unsigned core, int32_t width, int32_t height, uint32_t rate, uint32_t a,
                    uint32_t b)
{
    VideoRecord r;
    r.w[3] = die;
    r.w[4] = dev;
    r.w[6] = 1;
    r.w[7] = core;
    r.w[9] = 0;
    r.w[64] = static_cast<uint32_t>(width);
    r.w[65] = static_cast<uint32_t>(height);
    r.w[72] = rate;
    r.w[85] = a;
    r.w[86] = b;
    return r;
}

std::vector<unsigned char> Bytes(const std::vector<VideoRecord>& recs)
{
    // Records are laid end to end; the empty check skips the memcpy when there is nothing to copy.
    std::vector<unsigned char> out(recs.size() * sizeof(VideoRecord));
    if (!recs.empty()) std::memcpy(out.data(), recs.data(), out.size());
    return out;
}

// 1920 x 1080 x 60 x 10,000 x 1 = 1,244,160,000,000: one core fully loaded.
constexpr uint32_t kFullA = 10000;

TEST(EncodeUtilization, SumsMatchingChannelsPerCore)
{
    // The result has one value per core, in hundredths of a percent. Core 0 gets 10000, and core 1
    // sums its 30 and 6 frame-rate channels, 5000 + 1000 = 6000.
    std::vector<VideoRecord> recs = {
        Channel(2, 1, 0, 1920, 1080, 60, kFullA, 1),  // core 0: 100 %
        Channel(2, 1, 1, 1920, 1080, 30, kFullA, 1),  // core 1: 50 %
        Channel(2, 1, 1, 1920, 1080, 6, kFullA, 1),   // core 1: +10 %
        Channel(3, 1, 2, 1920, 1080, 60, kFullA, 1),  // other device
        Channel(2, 0, 2, 1920, 1080, 60, kFullA, 1),  // other die
    };
    // The unused record and the decoder record both sit on core 3 of the matching device and die,
    // so a 0 for core 3 shows that both filters work.
    VideoRecord idle = Channel(2, 1, 3, 1920, 1080, 60, kFullA, 1);
    idle.w[6] = 0;  // channel not in use
    recs.push_back(idle);
    VideoRecord decoder = Channel(2, 1, 3, 1920, 1080, 60, kFullA, 1);
    decoder.w[9] = 1;  // not an encoder record
    recs.push_back(decoder);
    std::vector<unsigned char> b = Bytes(recs);
    EXPECT_EQ(EncodeUtilization(b.data(), b.size(), 2, 1), (std::vector<unsigned>{10000, 6000, 0, 0}));
}

TEST(EncodeUtilization, RoundsToNearestHundredthOfAPercent)
{
    // 1920 x 1080 x rate: q = rate / 6 thousandths of a percent, util = (q + 5) / 10.
    struct {
        uint32_t rate;
        unsigned util;
    } cases[] = {{60, 1}, {84, 1}, {90, 2}, {0, 0}};
    // With rate 84, q is 14 and (14 + 5) / 10 gives 1. With rate 90, q is 15 and 20 / 10 gives 2,
    // so the result rounds up from exactly one half.
    for (const auto& c : cases) {
        std::vector<unsigned char> b = Bytes({Channel(0, 0, 0, 1920, 1080, c.rate, 1, 1)});
        EXPECT_EQ(EncodeUtilization(b.data(), b.size(), 0, 0)[0], c.util) << "rate " << c.rate;
    }
}

TEST(EncodeUtilization, OverloadIsCappedWithAMessage)
{
    // The cap message prints at WARN level, so logging is on for the first call and off for the
    // second, which must print nothing.
    SetLogLevel(WARN);
    // Rate 120 is twice the full-load rate of 60, giving 20000 before the cap brings core 0 back
    // to 10000.
    std::vector<unsigned char> b = Bytes({Channel(0, 0, 0, 1920, 1080, 120, kFullA, 1)});
    testing::internal::CaptureStdout();
    std::vector<unsigned> u = EncodeUtilization(b.data(), b.size(), 0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(u, (std::vector<unsigned>{10000, 0, 0, 0}));
    EXPECT_EQ(out, "utilize = 20000 more than 10000\n\n");
    SetLogLevel(LOG_OFF);
    testing::internal::CaptureStdout();
    EncodeUtilization(b.data(), b.size(), 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(EncodeUtilization, PartialRecordCountsAsNoRecord)
{
    std::vector<unsigned char> b = Bytes({Channel(0, 0, 0, 1920, 1080, 60, kFullA, 1)});
    // 451 bytes hold no whole 452-byte record, so nothing is counted, while 452 bytes hold exactly
    // one.
    EXPECT_EQ(EncodeUtilization(b.data(), 451, 0, 0), (std::vector<unsigned>{0, 0, 0, 0}));
    EXPECT_EQ(EncodeUtilization(b.data(), 452, 0, 0), (std::vector<unsigned>{10000, 0, 0, 0}));
}

TEST(EncodeUtilization, NegativeDimensionsMultiplyAsSigned)
{
    // (-1920) * (-1080) is the same load as 1920 * 1080.
    std::vector<unsigned char> b = Bytes({Channel(0, 0, 0, -1920, -1080, 60, kFullA, 1)});
    EXPECT_EQ(EncodeUtilization(b.data(), b.size(), 0, 0)[0], 10000u);
}

TEST(DdrModeRegister, DensityAndIoWidth)
{
    CSMI smi;
    // 0xD3 and 0x10 agree on bits 2 to 5 and both give 8, so the other bits do not change the
    // density in these cases; values with no density, such as 0x24 and 0x3C, give 0.
    struct {
        unsigned value;
        int density;
    } density[] = {{0x00, 2}, {0x04, 3}, {0x10, 8}, {0x20, 32}, {0x24, 0}, {0x3C, 0}, {0xD3, 8}};
    for (const auto& c : density) EXPECT_EQ(smi.GetDdrDieDensity(c.value), c.density) << std::hex << c.value;
    // In these cases only the top two bits decide: 0x40 and 0x7F share the pattern 01 and give 8,
    // while 00, 10 and 11 give 16.
    struct {
        unsigned value;
        int width;
    } width[] = {{0x40, 8}, {0xC0, 16}, {0x00, 16}, {0x80, 16}, {0x7F, 8}};
    for (const auto& c : width) EXPECT_EQ(smi.GetDdrDieIoWidth(c.value), c.width) << std::hex << c.value;
}

}  // namespace
