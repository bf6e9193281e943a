// The batch-planning allocator: best fit, boundary, start alignment,
// splitting and merging, failure values and the memory-check dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "chunk_view.h"
#include "neur_alloc.h"
#include "rt_test_log.h"

namespace {

constexpr uint32_t kFail = NEUR_ALLOC_FAILED;

class NeurAlloc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        setenv("ZVCC_RT_MEMORY_CHECK_EN", "1", 1);  // every case runs in memory-check mode
    }
    void TearDown() override
    {
        // made_ keeps TearDown from destroying a head that was never made or that a loop already
        // destroyed.
        if (made_) {
            neur_alloc_head_destroy(&h_);
        }
    }
    // Init zeroes the head, so base and size are set afterwards; the first chunk is built only by
    // the first allocation.
    void Make(uint32_t base, uint32_t size, uint32_t alignment)
    {
        neur_alloc_head_init(&h_, alignment);
        h_.base = base;
        h_.size = size;
        made_ = true;
        rt_test::TakeLogLines();
    }
    // The ops entry takes start_alignment before boundary; this helper keeps that order, and 0
    // means no constraint.
    uint32_t Alloc(uint32_t size, uint32_t start_alignment = 0, uint32_t boundary = 0)
    {
        return h_.ops.neur_alloc_bound_aligned(&h_, size, start_alignment, boundary);
    }
    std::vector<ChunkView> List() { return Chunks<neur_alloc_chunk>(&h_.chunks); }
    // Free sizes ascend, and no dump was printed.
    void ExpectSound()
    {
        auto sizes = FreeSizes<neur_alloc_chunk>(&h_.free_list);
        EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
        EXPECT_TRUE(rt_test::LinesWith(rt_test::TakeLogLines(), "print_chunk_neur_and_size").empty());
    }
    neur_alloc_head h_{};
    bool made_ = false;
};

TEST_F(NeurAlloc, RequestsRoundToTheAlignmentAndFillFromTheBottom)
{
    Make(0, 0x10000, 0x100);
    // 0x180 rounds to 0x200, so the first block is at 0 and the second at 0x200.
    EXPECT_EQ(0u, h_.ops.neur_alloc(&h_, 0x180));
    EXPECT_EQ(0u, h_.aligned_base);
    EXPECT_EQ(0x10000u, h_.usable_size);
    EXPECT_EQ(0x200u, h_.ops.neur_alloc(&h_, 0x180));
    // Used size is top minus base: 0x400 - 0.
    EXPECT_EQ(0x400u, h_.ops.neur_used_size(&h_));
    EXPECT_EQ(0x10000u - 0x400u, h_.free_bytes);
    ExpectSound();
}

// Each case: the range (which is the one free chunk), the request, the block
// and the chunk list after it.
TEST_F(NeurAlloc, PlacementTable)
{
    // Example, "both, first candidate crosses": the range runs from 0x900 to 0x2000. 0xC00 would
    // run to 0x1200 across the 0x1000 line, so the block goes to 0x1000, leaving a 0x700 head and
    // a 0xA00 tail.
    const struct {
        const char* name;
        uint32_t base, size, request, start_alignment, boundary, block;
        std::vector<ChunkView> after;
    } cases[] = {
        {"boundary moves the block to the line",
         0xF00,
         0x1100,
         0x200,
         0,
         0x1000,
         0x1000,
         {{0xF00, 0x100, false}, {0x1000, 0x200, true}, {0x1200, 0xE00, false}}},
        {"boundary, fits below the line",
         0x800,
         0x1800,
         0x400,
         0,
         0x1000,
         0x800,
         {{0x800, 0x400, true}, {0xC00, 0x1400, false}}},
        {"both, first candidate crosses",
         0x900,
         0x1700,
         0x600,
         0x400,
         0x1000,
         0x1000,
         {{0x900, 0x700, false}, {0x1000, 0x600, true}, {0x1600, 0xA00, false}}},
        {"both, first candidate fits",
         0x100,
         0x1F00,
         0x600,
         0x400,
         0x1000,
         0x400,
         {{0x100, 0x300, false}, {0x400, 0x600, true}, {0xA00, 0x1600, false}}},
        {"start alignment only",
         0x100,
         0x1F00,
         0x100,
         0x800,
         0,
         0x800,
         {{0x100, 0x700, false}, {0x800, 0x100, true}, {0x900, 0x1700, false}}},
        {"an exact fit is taken whole", 0, 0x600, 0x5C0, 0, 0, 0, {{0x0, 0x600, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.base, c.size, 0x100);
        EXPECT_EQ(c.block, Alloc(c.request, c.start_alignment, c.boundary));
        EXPECT_EQ(c.after, List());
        ExpectSound();
        // Each case destroys its head and clears made_, so the next Make starts fresh and TearDown
        // does not destroy twice.
        neur_alloc_head_destroy(&h_);
        made_ = false;
    }
}

TEST_F(NeurAlloc, BestFitTakesTheSmallestFreeChunkThatFits)
{
    Make(0, 0x10000, 0x100);
    // The blocks are at 0, 0x1000, 0x1100 and 0x1400, and everything from 0x1500 up is free.
    uint32_t a = Alloc(0x1000), b = Alloc(0x100), c = Alloc(0x300), d = Alloc(0x100);
    ASSERT_EQ((std::vector<uint32_t>{0, 0x1000, 0x1100, 0x1400}), (std::vector<uint32_t>{a, b, c, d}));
    h_.ops.neur_free(&h_, a);          // free 0x1000 at 0
    h_.ops.neur_free(&h_, c);          // free 0x300 at 0x1100
    EXPECT_EQ(0x1100u, Alloc(0x200));  // the 0x300 hole, not the 0x1000 one
    EXPECT_EQ(0x1300u, Alloc(0x100));  // the exact rest of that hole
    // The 0x1000 hole at 0 is now the smallest chunk that fits 0x400; the tail from 0x1500 is
    // larger.
    EXPECT_EQ(0u, Alloc(0x400));
    ExpectSound();
}

TEST_F(NeurAlloc, FreeMergesWithBothNeighbours)
{
    Make(0, 0x1000, 0x100);
    uint32_t a = Alloc(0x100), b = Alloc(0x100), c = Alloc(0x100);
    // The fourth block keeps the merged run apart from the free tail.
    Alloc(0x100);
    h_.ops.neur_free(&h_, a);
    h_.ops.neur_free(&h_, c);
    h_.ops.neur_free(&h_, b);
    EXPECT_EQ((std::vector<ChunkView>{{0, 0x300, false}, {0x300, 0x100, true}, {0x400, 0xC00, false}}), List());
    // Only the fourth 0x100 block still counts as used.
    EXPECT_EQ(0x1000u - 0x100u, h_.free_bytes);
    ExpectSound();
}

TEST_F(NeurAlloc, BadInputIsRefusedAndLeavesTheAllocatorConsistent)
{
    Make(0, 0x1000, 0x100);
    uint32_t a = Alloc(0x100);
    Alloc(0x100);
    rt_test::TakeLogLines();
    // Each bad call must log its line first and leave the chunk list unchanged.
    const struct {
        const char* name;
        std::function<void()> act;
        std::string line;
    } cases[] = {
        {"unknown address", [&] { h_.ops.neur_free(&h_, 0x880); },
         "6/3 neur_free: neur allocator can not find chunk by addr"},
        {"size above the bound", [&] { EXPECT_EQ(kFail, h_.ops.neur_alloc_bound(&h_, 0x300, 0x200)); },
         "6/4 _neur_alloc_boundary: _neur_alloc_boundary allocate size > bound"},
        {"size 0", [&] { EXPECT_EQ(kFail, h_.ops.neur_alloc(&h_, 0)); },
         "6/4 _neur_alloc_boundary: _neur_alloc_boundary allocate size is 0"},
    };
    const auto before = List();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        auto lines = rt_test::TakeLogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(c.line, lines[0]);
        EXPECT_EQ(before, List());
    }
    h_.ops.neur_free(&h_, a);
    rt_test::TakeLogLines();
    // a borders the used block at 0x100 and was not merged. The second free finds it free and logs
    // one warning, with no dump.
    h_.ops.neur_free(&h_, a);
    auto lines = rt_test::TakeLogLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("6/3 neur_free: neur allocator double free chunk 0x"));
    // neur_find returns 0 even for an address inside a block.
    EXPECT_EQ(0u, h_.ops.neur_find(&h_, 0x100));
    // Still consistent: the next allocation and free pass the memory check.
    h_.ops.neur_free(&h_, Alloc(0x200));
    ExpectSound();
}

TEST_F(NeurAlloc, RangeTooSmallFailsEveryAllocation)
{
    // With base 0x10 and alignment 0x100, none of these ranges leaves more than one alignment unit
    // after 0x100.
    for (uint32_t size : {0u, 0x100u, 0x1FFu}) {
        SCOPED_TRACE(size);
        Make(0x10, size, 0x100);
        EXPECT_EQ(kFail, Alloc(0x10));
        // There is exactly one line, because the chunk list is still empty and the memory check
        // prints no dump.
        EXPECT_EQ(std::vector<std::string>{"6/4 _neur_alloc_boundary: neur allocator total memory too small"},
                  rt_test::TakeLogLines());
        neur_alloc_head_destroy(&h_);
        made_ = false;
    }
}

TEST_F(NeurAlloc, FailureReportsTheFreeListAndDumpsTheChunks)
{
    Make(0, 0x1000, 0x100);
    Alloc(0x800);
    rt_test::TakeLogLines();
    // Only 0x800 is free, so 0x900 fails. The free list is logged first, then the dump that a
    // failed allocation triggers in check mode.
    EXPECT_EQ(kFail, Alloc(0x900));
    EXPECT_EQ(
        (std::vector<std::string>{
            "6/2 _neur_alloc_boundary: [-----------------  neur_allocator full free list  -----------------]",
            "6/2 _neur_alloc_boundary: [---] free size[0x2 KBytes], free data[0x800] ",
            "6/2 _neur_alloc_boundary: [---] total free size[0x2 KBytes], malloc size[0x2 KBytes]",
            "6/4 _print_chunk_neur_and_size: start print_chunk_neur_and_size .",
            "6/4 _print_chunk_neur_and_size: neur_alloc_chunk data: 0x0, size: 0x800, data + size addr: 0x800, inuse:1",
            "6/4 _print_chunk_neur_and_size: neur_alloc_chunk data: 0x800, size: 0x800, data + size addr: 0x1000, "
            "inuse:0",
            "6/4 _print_chunk_neur_and_size: end print_chunk_neur_and_size. ",
        }),
        rt_test::TakeLogLines());
}

TEST_F(NeurAlloc, ResetStartsOver)
{
    Make(0x1000, 0x4000, 0x100);
    Alloc(0x2000);
    // top is 0x3000, and used is 0x3000 - 0x1000.
    EXPECT_EQ(0x2000u, h_.ops.neur_used_size(&h_));
    EXPECT_EQ(0, h_.ops.neur_reset(&h_));
    EXPECT_EQ(0u, h_.ops.neur_used_size(&h_));
    // Reset dropped every chunk, and the next allocation rebuilds the single chunk from base
    // 0x1000.
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(0x1000u, Alloc(0x100));
    ExpectSound();
}

}  // namespace
