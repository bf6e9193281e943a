// The walk the VDSP and CMCU producers share, on its own: the spans a pass
// reads or the bound it broke at the edges the collectors' runs do not reach
// (a span of exactly the largest size, the write pointer at 0, at the ring's
// end and past it, the reader at the end and past it), the lap count's
// verdicts, one core's table entry and the progress line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "timeline_ring_walk.h"
#include "zv_test_case.h"
#include "zvtools_log.h"

namespace {

using ring_walk::RingShape;
using ring_walk::Walk;

// A ring larger than its largest span (the bounds bite), and a ring that fits
// its read buffer, as the card's do.
constexpr RingShape kNarrow{1000, 10, 100};
constexpr RingShape kWide{1000, 10, 1000};

struct Expected {
    uint32_t offset, length;
    int tag;
    bool operator==(const Expected& o) const { return offset == o.offset && length == o.length && tag == o.tag; }
};
void PrintTo(const Expected& s, std::ostream* os)
{
    *os << "(" << s.offset << ", " << s.length << ", " << s.tag << ")";
}

struct PlanCase : zvtest::NamedCase<PlanCase> {
    RingShape ring;
    uint64_t wp;
    uint32_t lastRp;
    Walk::Step step;
    uint32_t thisWp;
    std::vector<Expected> spans;
};

class RingWalkPlan : public testing::TestWithParam<PlanCase> {};

TEST_P(RingWalkPlan, GivesTheSpansOrTheBrokenBound)
{
    const PlanCase& c = GetParam();
    const Walk walk = ring_walk::Plan(c.ring, c.wp, c.lastRp);
    EXPECT_EQ(walk.step, c.step);
    EXPECT_EQ(walk.thisWp, c.thisWp);
    std::vector<Expected> spans;
    for (const ring_walk::Span& s : walk) spans.push_back({s.offset, s.length, s.tag});
    EXPECT_EQ(spans, c.spans);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, RingWalkPlan,
    testing::Values(
        PlanCase{{"forward_span_of_exactly_the_largest_size"}, kNarrow, 210, 100, Walk::kRead, 200, {{100, 100, 0}}},
        PlanCase{{"forward_span_one_byte_past_the_largest"}, kNarrow, 211, 100, Walk::kTooFarAhead, 201, {}},
        // The bound of a wrap is on the reader's distance past this write
        // pointer, not on its spans: the card's rings fit their read buffer.
        PlanCase{
            {"wrap_of_exactly_the_largest_distance"}, kNarrow, 900, 990, Walk::kRead, 890, {{990, 10, 1}, {0, 890, 2}}},
        PlanCase{{"wrap_one_byte_past_the_largest_distance"}, kNarrow, 899, 990, Walk::kTooFarBehind, 889, {}},
        PlanCase{{"writer_unmoved_reads_nothing"}, kWide, 300, 300, Walk::kEmpty, 300, {}},
        PlanCase{{"writer_one_record_on_leaves_it_on_the_card"}, kWide, 310, 300, Walk::kEmpty, 300, {}},
        PlanCase{{"wp_at_0_stands_for_the_last_slot"}, kWide, 0, 950, Walk::kRead, 990, {{950, 40, 0}}},
        PlanCase{{"wp_at_the_ring_end_is_inside"}, kWide, 1000, 500, Walk::kRead, 990, {{500, 490, 0}}},
        PlanCase{{"wp_past_the_ring_end_is_skipped"}, kWide, 1001, 500, Walk::kBeyondRing, 0, {}},
        PlanCase{{"wp_with_a_high_word_is_past_the_end"}, kWide, (1ull << 32) + 10, 500, Walk::kBeyondRing, 0, {}},
        PlanCase{{"wrap_reads_the_tail_then_the_head"}, kWide, 60, 960, Walk::kRead, 50, {{960, 40, 1}, {0, 50, 2}}},
        PlanCase{{"reader_at_the_end_reads_only_the_head"}, kWide, 60, 1000, Walk::kRead, 50, {{0, 50, 2}}},
        // A first poll that found the writer past the end leaves the reader
        // there: no tail is read beyond the ring.
        PlanCase{{"reader_past_the_end_reads_only_the_head"}, kWide, 60, 1020, Walk::kRead, 50, {{0, 50, 2}}},
        PlanCase{{"wrap_onto_0_leaves_nothing_to_read"}, kWide, 10, 1000, Walk::kRead, 0, {}}),
    zvtest::CaseName());

struct LapCase : zvtest::NamedCase<LapCase> {
    uint64_t lap, wp;
    uint32_t savedLap, lastRp;
    bool moved, lost;
    uint32_t laps, now;
};

class RingWalkLap : public testing::TestWithParam<LapCase> {};

TEST_P(RingWalkLap, TellsAnOrdinaryWrapFromAnOverwrite)
{
    const LapCase& c = GetParam();
    const ring_walk::LapCheck check = ring_walk::CheckLap({c.lap, c.wp}, c.savedLap, c.lastRp);
    EXPECT_EQ(check.moved, c.moved);
    EXPECT_EQ(check.lost, c.lost);
    EXPECT_EQ(check.now, c.now);
    EXPECT_EQ(check.laps, c.laps);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RingWalkLap,
    testing::Values(LapCase{{"unmoved"}, 3, 900, 3, 200, false, false, 0, 3},
                    LapCase{{"one_lap_with_the_writer_behind_the_reader"}, 4, 100, 3, 200, true, false, 1, 4},
                    LapCase{{"one_lap_with_the_writer_at_the_reader"}, 4, 200, 3, 200, true, false, 1, 4},
                    LapCase{{"one_lap_with_the_writer_past_the_reader"}, 4, 300, 3, 200, true, true, 1, 4},
                    LapCase{{"three_laps"}, 3, 100, 0, 200, true, true, 3, 3},
                    LapCase{{"the_count_wraps_its_32_bits"}, 1ull << 32, 100, 0xFFFFFFFFu, 200, true, false, 1, 0},
                    LapCase{{"the_count_going_back"}, 4, 100, 5, 200, true, true, 0xFFFFFFFFu, 4}),
    zvtest::CaseName());

TEST(RingWalk, TakesTheCoresOwnEntryOfTheTable)
{
    uint8_t table[4 * CTableWatch::kEntryBytes] = {};
    const uint64_t words[2] = {7, 0x1234};
    std::memcpy(table + 2 * CTableWatch::kEntryBytes, words, sizeof words);
    const ring_walk::Entry entry = ring_walk::EntryOf(table, 2);
    EXPECT_EQ(entry.lap, 7u);
    EXPECT_EQ(entry.wp, 0x1234u);
    EXPECT_EQ(ring_walk::EntryOf(table, 1).wp, 0u);
}

TEST(RingWalk, CountsPassesAndPrintsTheProgressLineEvery5000)
{
    ring_buffer_s ring(1000);
    uint64_t passes = 4998;
    zvtools::SetLogLevel(zvtools::WARN);
    testing::internal::CaptureStdout();
    ring_walk::CountPass(passes, "vdsp", 0x100, 0xc8, ring);
    const std::string quiet = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    ring_walk::CountPass(passes, "vdsp", 0x100, 0xc8, ring);
    const std::string out = testing::internal::GetCapturedStdout();
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    EXPECT_EQ(passes, 5000u);
    EXPECT_EQ(quiet, "");
    const std::string line =
        " producer vdsp: die_index=0x00000100 loop=5000 last_rp=0x000000c8 ringbuf_size=0 capacity=" +
        std::to_string(ring.capacity()) + " thread_id=";
    EXPECT_EQ(out.rfind(line, 0), 0u) << out;
}

}  // namespace
