// The DLC memory allocator: the limit, best fit, full and sub allocations
// sharing a reservation, merging, failure values and the memory check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "chunk_view.h"
#include "dlc_alloc.h"
#include "rt_test_log.h"

namespace {

constexpr uint32_t kFail = DLC_ALLOC_FAILED;
// The head covers kSize bytes from kBase, with a second window at kSecond; kSplit is the split
// passed to init.
constexpr uint32_t kBase = 0x1000, kSecond = 0x100000, kSize = 0x8000, kSplit = 0x4000;
// 0x100000 - 0x1000 = 0xFF000, the distance from a sub allocation to its copy in the second
// window.
constexpr uint32_t kOffset = kSecond - kBase;

class DlcAlloc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        // Every case runs in memory-check mode, so ExpectSound can look for the chunk dump.
        setenv("ZVCC_RT_MEMORY_CHECK_EN", "1", 1);
        dlc_alloc_head_init(&h_, kBase, kSecond, kSize, 512, kSplit);
        // Drops the log lines from init, so each case sees only its own.
        rt_test::TakeLogLines();
    }
    void TearDown() override { dlc_alloc_head_destroy(&h_); }
    // The third argument picks the kind: 1 for a full allocation, 0 for a sub allocation.
    uint32_t Full(uint32_t size) { return h_.ops.dlc_alloc(&h_, size, 1); }
    uint32_t Sub(uint32_t size) { return h_.ops.dlc_alloc(&h_, size, 0); }
    std::vector<ChunkView> List() { return Chunks<dlc_alloc_chunk>(&h_.chunks); }
    std::vector<ChunkView> SubList() { return Chunks<dlc_alloc_chunk>(&h_.sub_chunks); }
    // Both free lists must ascend by size, and no chunk dump may have been logged since the last
    // drain.
    void ExpectSound()
    {
        for (rt_dlink* l : {&h_.full_free, &h_.sub_free}) {
            auto sizes = FreeSizes<dlc_alloc_chunk>(l);
            EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
        }
        EXPECT_TRUE(rt_test::LinesWith(rt_test::TakeLogLines(), "print_chunk_dlc_and_size").empty());
    }
    dlc_alloc_head h_{};
};

TEST_F(DlcAlloc, TheLimitRefusesWhatWouldEndBeyondIt)
{
    EXPECT_EQ(0x1000u, h_.aligned_base);
    // With kSplit 0x4000 the limit is 0x1000 + 0x4000, yet usable_size still covers all 0x8000
    // bytes.
    EXPECT_EQ(0x5000u, h_.limit);
    EXPECT_EQ(0x8000u, h_.usable_size);
    EXPECT_EQ(kFail, Full(0x4001));  // 0x4200 would end at 0x5200 > 0x5000
    rt_test::TakeLogLines();
    // Each 0x100 request rounds to 0x200 at alignment 512. The blocks land at 0x1000 and 0x1200,
    // top becomes 0x1400 and 0x400 bytes count as used.
    EXPECT_EQ(0x1000u, Full(0x100));
    EXPECT_EQ(0x1200u, Full(0x100));
    EXPECT_EQ(0x1400u, h_.ops.dlc_top(&h_));
    EXPECT_EQ(0x400u, h_.ops.dlc_used_size(&h_));
    EXPECT_EQ(kSize - 0x400u, h_.ops.dlc_free_size(&h_));
    ExpectSound();
}

TEST_F(DlcAlloc, LoweredLimitAndReset)
{
    EXPECT_EQ(0x1000u, Full(0x3E00));  // ends at 0x4E00
    // Lowering the limit by 0x200 moves it from 0x5000 to 0x4E00.
    EXPECT_EQ(0, h_.ops.dlc_lower_limit(&h_, 0x200));
    EXPECT_EQ(kFail, Full(0x200));  // would end exactly at the old limit
    EXPECT_EQ(0, h_.ops.dlc_reset(&h_));
    EXPECT_EQ(0x5000u, h_.limit);
    EXPECT_EQ(kSize, h_.ops.dlc_free_size(&h_));
    // A block that ends exactly at the restored limit 0x5000 is accepted.
    EXPECT_EQ(0x1000u, Full(0x4000));
}

TEST_F(DlcAlloc, TwoSubAllocationsShareOneReservation)
{
    // The reservation takes 0x400 from the main list once. The sub list holds the free copy in the
    // second window and the used half at x.
    const uint32_t x = Sub(0x400);
    EXPECT_EQ(0x1000u, x);
    EXPECT_EQ(kSize - 0x400u, h_.free_bytes);
    EXPECT_EQ((std::vector<ChunkView>{{x + kOffset, 0x400, false}, {x, 0x400, true}}), SubList());
    EXPECT_EQ(x + kOffset, Sub(0x400));  // the other window's copy
    EXPECT_EQ(kSize - 0x400u, h_.free_bytes);
    // Freed in either order, the range goes back only with the second half.
    for (bool first_window_first : {true, false}) {
        SCOPED_TRACE(first_window_first);
        if (first_window_first) {
            h_.ops.dlc_free(&h_, x, 0);
        } else {
            h_.ops.dlc_free(&h_, x + kOffset, 0);
        }
        // With one half freed, free_bytes and the main list still show the 0x400 reservation in
        // use.
        EXPECT_EQ(kSize - 0x400u, h_.free_bytes);
        EXPECT_EQ((std::vector<ChunkView>{{x, 0x400, true}, {x + 0x400, 0x7C00, false}}), List());
        h_.ops.dlc_free(&h_, first_window_first ? x + kOffset : x, 0);
        EXPECT_EQ(kSize, h_.free_bytes);
        // The second free releases the reservation, and it merges back into the single 0x8000
        // chunk.
        EXPECT_EQ((std::vector<ChunkView>{{x, 0x8000, false}}), List());
        EXPECT_TRUE(SubList().empty());
        // Both halves are taken again, so the next pass starts from the same state.
        ASSERT_EQ(x, Sub(0x400));
        ASSERT_EQ(x + kOffset, Sub(0x400));
    }
    ExpectSound();
}

TEST_F(DlcAlloc, SubRecordsSplitAndMergeWithinTheirHalf)
{
    const uint32_t x = Sub(0x800);
    const uint32_t y = Sub(0x200);  // from the free second-window half
    EXPECT_EQ(x + kOffset, y);
    // z follows y in the same half, 0x200 further on.
    const uint32_t z = Sub(0x200);
    EXPECT_EQ(x + kOffset + 0x200, z);
    h_.ops.dlc_free(&h_, y, 0);
    h_.ops.dlc_free(&h_, z, 0);  // merges y, z and the rest of the half
    // y, z and the rest of the half form one free 0x800 record again, while x's half stays in use.
    EXPECT_EQ((std::vector<ChunkView>{{x + kOffset, 0x800, false}, {x, 0x800, true}}), SubList());
    h_.ops.dlc_free(&h_, x, 0);
    EXPECT_TRUE(SubList().empty());
    EXPECT_EQ(kSize, h_.free_bytes);
    ExpectSound();
}

TEST_F(DlcAlloc, FullFreeMergesAndExactFitsAreTakenWhole)
{
    // Four 0x200 blocks land at 0x1000, 0x1200, 0x1400 and 0x1600; the fourth keeps the hole apart
    // from the free tail.
    const uint32_t a = Full(0x200), b = Full(0x200), c = Full(0x200);
    Full(0x200);
    h_.ops.dlc_free(&h_, a, 1);
    h_.ops.dlc_free(&h_, c, 1);
    h_.ops.dlc_free(&h_, b, 1);
    // Freeing a, c and then b merges the three into one 0x600 chunk at 0x1000.
    EXPECT_EQ((std::vector<ChunkView>{{0x1000, 0x600, false}, {0x1600, 0x200, true}, {0x1800, 0x7800, false}}), List());
    EXPECT_EQ(0x1000u, Full(0x600));  // best fit, whole
    EXPECT_EQ((std::vector<ChunkView>{{0x1000, 0x600, true}, {0x1600, 0x200, true}, {0x1800, 0x7800, false}}), List());
    ExpectSound();
}

TEST_F(DlcAlloc, BadFreesAreLoggedAndChangeNothing)
{
    const uint32_t a = Full(0x200);
    Full(0x200);
    // After two full blocks at 0x1000 and 0x1200, the reservation for s starts at 0x1400, as the
    // last case's message shows.
    const uint32_t s = Sub(0x200);
    rt_test::TakeLogLines();
    const auto before = List();
    const auto sub_before = SubList();
    const struct {
        const char* name;
        uint32_t addr, full;
        std::string line;
    } cases[] = {
        {"unknown full", 0x3000, 1, "6/3 _dlc_free_full: dlc allocator can not find chunk by addr"},
        {"unknown sub", 0x3000, 0, "6/3 _dlc_free_sub: dlc allocator can not find chunk by addr"},
        {"full block freed as sub", a, 0, "6/3 _dlc_free_sub: dlc allocator can not find chunk by addr"},
        {"reservation freed as full", s, 1, "6/3 _dlc_free_full: dlc allocator chunk 0x1400 holds sub allocations"},
    };
    // Each bad free must log its line first and leave both lists exactly as they were.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h_.ops.dlc_free(&h_, c.addr, c.full);
        auto lines = rt_test::TakeLogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(c.line, lines[0]);
        EXPECT_EQ(before, List());
        EXPECT_EQ(sub_before, SubList());
    }
    // A second free: a double free while the chunk stands alone...
    h_.ops.dlc_free(&h_, a, 1);
    rt_test::TakeLogLines();
    // a borders the used block at 0x1200, so the first free did not merge it. This free finds a
    // free record and logs exactly one warning.
    h_.ops.dlc_free(&h_, a, 1);
    auto lines = rt_test::TakeLogLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("6/3 _dlc_free_full: dlc allocator double free chunk 0x"));
    // ...and unknown once it was merged into the chunk before it.
    const uint32_t b = Full(0x200);  // takes a's place again
    // a's exact 0x200 hole is the smallest free chunk, so best fit returns the same address.
    ASSERT_EQ(a, b);
    const uint32_t next = a + 0x200;
    h_.ops.dlc_free(&h_, a, 1);
    h_.ops.dlc_free(&h_, next, 1);  // merged into a's chunk
    rt_test::TakeLogLines();
    // next no longer starts a chunk, so this free is reported as unknown rather than as a double
    // free.
    h_.ops.dlc_free(&h_, next, 1);
    EXPECT_EQ("6/3 _dlc_free_full: dlc allocator can not find chunk by addr", rt_test::TakeLogLines().at(0));
    EXPECT_EQ(kFail, Full(0));
    EXPECT_EQ(std::vector<std::string>{"6/4 dlc_alloc: dlc_alloc allocate size is 0"}, rt_test::TakeLogLines());
    // An allocate-and-free round trip, so the final check sees a working allocator.
    h_.ops.dlc_free(&h_, Full(0x400), 1);
    ExpectSound();
}

TEST_F(DlcAlloc, FailureReportsBothFreeLists)
{
    Sub(0x400);
    // Sub holds 0x1000 to 0x1400, so this block ends at 0x4400 and leaves 0x4C00 free up to
    // 0x9000.
    Full(0x3000);  // up to 0x4400
    rt_test::TakeLogLines();
    EXPECT_EQ(kFail, Full(0x5000));
    auto lines = rt_test::TakeLogLines();
    // 0x4C00 is 19 KiB (0x13) and the 0x400 copy at 0x100000 is 1 KiB. The 0x5000 request is 0x14
    // KiB. The dump follows, and its first record is the reservation at 0x1000.
    const std::vector<std::string> expected{
        "6/2 dlc_alloc: [-----------------  dlc_allocator full free list  -----------------]",
        "6/2 dlc_alloc: [---] free size[0x13 KBytes], free data[0x4400] ",
        "6/2 dlc_alloc: [---] total free size[0x13 KBytes], malloc size[0x14 KBytes], full:1",
        "6/2 dlc_alloc: [-----------------  dlc_allocator sub free list  -----------------]",
        "6/2 dlc_alloc: [---] free size[0x1 KBytes], free data[0x100000] ",
        "6/2 dlc_alloc: [---] total free size[0x1 KBytes], malloc size[0x14 KBytes], full:1",
        "6/4 _print_chunk_dlc_and_size: start print_chunk_dlc_and_size .",
    };
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(lines.begin(), lines.begin() + expected.size()));
    EXPECT_EQ(
        "6/4 _print_chunk_dlc_and_size: dlc_alloc_chunk data: 0x1000, size: 0x400, data + size addr: 0x1400, "
        "inuse:1",
        lines[expected.size()]);
    EXPECT_EQ("6/4 _print_chunk_dlc_and_size: end print_chunk_dlc_and_size. ", lines.back());
}

TEST_F(DlcAlloc, RangeBelowItsAlignmentLeavesNothingUsable)
{
    dlc_alloc_head small{};
    // The range 0x1100 to 0x1180 ends below 0x1200, the first address aligned to 512, so nothing
    // in it is usable.
    dlc_alloc_head_init(&small, 0x1100, kSecond, 0x80, 512, 0x80);
    EXPECT_EQ(std::vector<std::string>{"6/4 dlc_alloc_head_init: dlc allocator total memory too small"},
              rt_test::TakeLogLines());
    EXPECT_EQ(0u, small.usable_size);
    // Both kinds of allocation fail on it.
    EXPECT_EQ(kFail, small.ops.dlc_alloc(&small, 0x10, 1));
    EXPECT_EQ(kFail, small.ops.dlc_alloc(&small, 0x10, 0));
    dlc_alloc_head_destroy(&small);
}

}  // namespace
