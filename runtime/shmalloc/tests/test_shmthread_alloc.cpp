// The shared-memory thread allocator over the counting fake: top placement,
// boundary and alignment, splitting and merging within a DDR chunk, the four
// kept free DDR chunks, failure values and the memory check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "fake_backing.h"
#include "rt_test_log.h"

namespace {

// The DDR chunk unit used by most tests.
constexpr uint64_t kUnit = 0x2000000;  // 32 MiB DDR chunks
// Equal to kUnit, so a primed DDR chunk can straddle one boundary line.
constexpr uint64_t kB = 0x2000000;     // a boundary

struct ChunkView {
    uint64_t addr, size;
    bool in_use;
    bool operator==(const ChunkView& o) const { return addr == o.addr && size == o.size && in_use == o.in_use; }
};
std::ostream& operator<<(std::ostream& os, const ChunkView& c)
{
    return os << "{0x" << std::hex << c.addr << ", 0x" << c.size << std::dec << (c.in_use ? ", used}" : ", free}");
}

class Shmth : public ::testing::Test {
protected:
    // The variable must be set before Make, because init reads it once.
    void SetUp() override
    {
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        setenv("ZVCC_RT_MEMORY_CHECK_EN", "1", 1);
    }
    void TearDown() override { Drop(); }
    void Make(uint64_t unit, uint32_t granularity)
    {
        ASSERT_EQ(0, fake_.Attach(&a_, unit, granularity));
        made_ = true;
        // Discards log lines written during set-up.
        rt_test::TakeLogLines();
    }
    // After destroy the fake must hold no live chunk, have seen no bad free, and total must be
    // zero.
    void Drop()
    {
        if (made_) {
            a_.ops.shmth_destroy(&a_);
            EXPECT_TRUE(fake_.live.empty());
            EXPECT_EQ(0, fake_.bad_frees);
            EXPECT_EQ(0u, a_.total);
            shmth_allocator_release(&a_);
            made_ = false;
        }
    }
    uint64_t Alloc(uint64_t size, uint64_t alignment = 0, uint64_t boundary = 0)
    {
        return a_.ops.shmth_malloc_aligned_boundary(&a_, size, alignment, boundary);
    }
    void Free(uint64_t addr) { a_.ops.shmth_free(&a_, addr); }
    // Chunks in list order, with the in-use flag split out of the size.
    std::vector<ChunkView> List()
    {
        std::vector<ChunkView> out;
        for (rt_dlink* l = a_.chunks.next; l != &a_.chunks; l = l->next) {
            auto* c = RT_DLIST_ENTRY(l, shmth_alloc_chunk_c, list);
            out.push_back({c->addr, c->size_inuse & ~uint64_t{1}, (c->size_inuse & 1) != 0});
        }
        return out;
    }
    // The bookkeeping agrees with itself and with the fake, and no memory
    // check dump was printed.
    void ExpectSound()
    {
        // Checks several rules. A DDR chunk's chunks lie together in the list and tile it from its
        // start, and each in-use chunk is found. The DDR list matches the fake and total. The map
        // holds one item per in-use chunk. The count of wholly free DDR chunks is exact and at
        // most four. The tree holds exactly the free sizes, ascending and without the flag bit.
        std::map<shmth_ddr_chunk*, uint64_t> covered;
        std::multiset<uint64_t> free_sizes;
        uint32_t in_use = 0, wholly_free = 0;
        shmth_ddr_chunk* ddr = nullptr;
        uint64_t expect_addr = 0;
        for (rt_dlink* l = a_.chunks.next; l != &a_.chunks; l = l->next) {
            auto* c = RT_DLIST_ENTRY(l, shmth_alloc_chunk_c, list);
            const uint64_t size = c->size_inuse & ~uint64_t{1};
            if (c->ddr != ddr) {
                // A DDR chunk met again after another began would break merging by list
                // neighbours.
                ASSERT_EQ(0u, covered.count(c->ddr)) << "a DDR chunk's chunks are not together";
                ddr = c->ddr;
                expect_addr = ddr->addr;
            }
            ASSERT_EQ(expect_addr, c->addr);
            expect_addr += size;
            covered[ddr] += size;
            if (c->size_inuse & 1) {
                in_use++;
                ASSERT_EQ(1, a_.ops.shmth_find(&a_, c->addr));
            } else {
                free_sizes.insert(size);
                wholly_free += size == ddr->size ? 1 : 0;
            }
        }
        uint64_t total = 0;
        size_t ddr_count = 0;
        for (rt_dlink* l = a_.ddr_chunks.next; l != &a_.ddr_chunks; l = l->next) {
            auto* d = RT_DLIST_ENTRY(l, shmth_ddr_chunk, list);
            EXPECT_EQ(d->size, covered[d]);
            total += d->size;
            ddr_count++;
            EXPECT_EQ(1u, fake_.live.count(d->addr));
        }
        EXPECT_EQ(ddr_count, covered.size());
        EXPECT_EQ(total, a_.total);
        EXPECT_EQ(fake_.live_bytes, a_.total);
        EXPECT_EQ(in_use, hashmap_count(a_.addr_map));
        EXPECT_EQ(wholly_free, a_.free_ddr_chunks);
        EXPECT_LE(a_.free_ddr_chunks, 4);
        std::vector<uint64_t> tree;
        for (rt_rb_node* n = rt_rb_first(&a_.size_tree); n != nullptr; n = rt_rb_next(n)) {
            tree.push_back(RT_RB_ENTRY(n, shmth_alloc_chunk_c, node)->size_inuse);
        }
        EXPECT_EQ(std::vector<uint64_t>(free_sizes.begin(), free_sizes.end()), tree);
        EXPECT_TRUE(rt_test::LinesWith(rt_test::TakeLogLines(), "print_ddr_chunk_addr_and_size").empty());
    }

    FakeBacking fake_;
    shmth_allocator a_{};
    bool made_ = false;
};

TEST_F(Shmth, BlocksComeFromTheTopOfADdrChunk)
{
    Make(kUnit, 0x1000);
    // 0x1800 rounds to 0x2000 and goes to the top of a fresh 0x2000000 DDR chunk; the next block
    // sits just below it.
    const uint64_t first = Alloc(0x1800);
    ASSERT_EQ(1, fake_.allocs);
    const uint64_t d = fake_.live.begin()->first;
    EXPECT_EQ(d + 0x1FFE000, first);
    EXPECT_EQ(d + 0x1FFC000, Alloc(0x2000));
    // Grow raised the count and Search lowered it again.
    EXPECT_EQ(0, a_.free_ddr_chunks);
    ExpectSound();
    Free(first);
    Free(d + 0x1FFC000);
    EXPECT_EQ((std::vector<ChunkView>{{d, kUnit, false}}), List());
    EXPECT_EQ(1, a_.free_ddr_chunks);
    // One wholly free DDR chunk is within the four kept, so nothing goes back to the fake.
    EXPECT_EQ(0, fake_.frees);
    EXPECT_EQ(kUnit, a_.total);
    ExpectSound();
}

TEST_F(Shmth, FourWhollyFreeDdrChunksAreKeptAndTheFifthGoesBack)
{
    Make(kUnit, 0x1000);
    std::vector<uint64_t> blocks;
    for (int i = 0; i < 5; i++) {
        // Each request fills a whole DDR chunk, so each one calls the fake.
        blocks.push_back(Alloc(kUnit));
    }
    ASSERT_EQ(5, fake_.allocs);
    EXPECT_EQ(5 * kUnit, a_.total);
    for (int i = 0; i < 5; i++) {
        Free(blocks[i]);
        // Counts 1 to 4 are kept; the fifth lifts the count to 5 and is given back.
        EXPECT_EQ(i < 4 ? 0 : 1, fake_.frees) << i;
        ExpectSound();
    }
    EXPECT_EQ(0u, fake_.live.count(blocks[4]));  // the fifth to become free
    EXPECT_EQ(4 * kUnit, a_.total);
    EXPECT_EQ(4, a_.free_ddr_chunks);
    // The kept chunks serve the next requests without the driver.
    for (int i = 0; i < 4; i++) {
        EXPECT_NE(0u, Alloc(kUnit));
    }
    EXPECT_EQ(5, fake_.allocs);
    EXPECT_EQ(0, a_.free_ddr_chunks);
    ExpectSound();
}

// Each case primes one wholly free DDR chunk at `start` (offset from B) of
// `unit` bytes, then asks for `request` bytes under the boundary B.
TEST_F(Shmth, BoundaryPlacementTable)
{
    const int64_t K = 0x1000;
    const struct {
        const char* name;
        int64_t start;
        uint64_t unit;
        uint64_t request;
        int64_t block;                                        // offset from B; INT64_MIN: from a new DDR chunk
        std::vector<std::pair<int64_t, int64_t>> free_after;  // {offset, size} of the free chunks
    } cases[] = {
        {"top inside one block", -1 * K, 5 * K, 3 * K, 1 * K, {{-1 * K, 2 * K}}},
        {"top crosses, no room below the line", -2 * K, 4 * K, 3 * K, INT64_MIN, {{-2 * K, 4 * K}}},
        {"ends at the line, short piece above joins", -4 * K, 5 * K, 3 * K, -3 * K, {{-4 * K, 1 * K}}},
        {"ends at the line, piece above stays free", -4 * K, 6 * K, 3 * K, -3 * K, {{-4 * K, 1 * K}, {0, 2 * K}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Free(Alloc(0x1000)) primes one wholly free DDR chunk at kB + start, since Grow rounds
        // 0x1000 up to unit.
        fake_.Reset(kB + c.start);
        Make(c.unit, 0x1000);
        Free(Alloc(0x1000));
        ASSERT_EQ((std::vector<ChunkView>{{kB + c.start, c.unit, false}}), List());
        // Second case: s B-0x2000, e B+0x2000; the top [B-0x1000, B+0x2000) crosses B, and q B is
        // below s + r, so Search refuses and Grow asks the fake again.
        const uint64_t got = Alloc(c.request, 0, kB);
        if (c.block == INT64_MIN) {
            EXPECT_EQ(2, fake_.allocs);
            EXPECT_GE(got, kB + c.start + c.unit);
        } else {
            EXPECT_EQ(1, fake_.allocs);
            EXPECT_EQ(kB + c.block, got);
        }
        // The requested bytes must not cross a multiple of kB.
        EXPECT_EQ(got / kB, (got + c.request - 1) / kB);
        std::vector<ChunkView> free_after;
        for (const auto& f : c.free_after) {
            free_after.push_back({kB + f.first, static_cast<uint64_t>(f.second), false});
        }
        std::vector<ChunkView> seen;
        for (const auto& v : List()) {
            // Only free chunks within the primed DDR chunk are compared.
            if (!v.in_use && v.addr < kB + c.start + c.unit) {
                seen.push_back(v);
            }
        }
        EXPECT_EQ(free_after, seen);
        ExpectSound();
        Drop();
    }
}

TEST_F(Shmth, AlignmentIsRoundedToTheChunkUnitAndHonoured)
{
    Make(0x3000, 0x1000);
    // An unaligned start makes the fake round the first DDR chunk up to the alignment.
    fake_.next = 0x100001000ull;
    // Grow asks for 0x3000 aligned to 0x3000, and the block starts at that DDR chunk's start.
    const uint64_t a = Alloc(0x2000, 0x1000, 0);  // alignment becomes 0x3000
    EXPECT_EQ(0u, a % 0x3000);
    const uint64_t b = Alloc(0x5000, 0x6000, 0x18000);
    EXPECT_EQ(0u, b % 0x6000);
    EXPECT_EQ(b / 0x18000, (b + 0x5000 - 1) / 0x18000);
    ExpectSound();
}

TEST_F(Shmth, BadInputIsRefusedAndChangesNothing)
{
    Make(kUnit, 0x1000);
    // A 0x4000 block leaves a free chunk too small for a kUnit request, so later requests need the
    // fake.
    const uint64_t kept = Alloc(0x4000);
    rt_test::TakeLogLines();
    const auto before = List();
    const struct {
        const char* name;
        std::function<uint64_t()> act;
        std::vector<std::string> lines;
    } cases[] = {
        {"size above the boundary",
         [&] { return a_.ops.shmth_malloc_boundary(&a_, 0x3000, 0x2000); },
         {"6/4 _shmth_alloc_boundary: shmth_alloc allocate size > boundary"}},
        {"size 0",
         [&] { return a_.ops.shmth_malloc(&a_, 0); },
         {"6/4 _shmth_alloc_boundary: shmth_alloc allocate size 0x0 out of range"}},
        {"4 GiB",
         [&] { return a_.ops.shmth_malloc(&a_, uint64_t{1} << 32); },
         {"6/4 _shmth_alloc_boundary: shmth_alloc allocate size 0x100000000 out of range"}},
        {"driver refuses",
         [&] {
             fake_.fail_next = 1;
             return a_.ops.shmth_malloc(&a_, kUnit);
         },
         {"6/4 _shmth_alloc_boundary: ZVCC_SHMRE_ALLOC failed",
          "6/4 _shmth_alloc_boundary: shmth_alloc no free chunk to allocate"}},
        {"unknown address",
         [&] {
             Free(kept + 0x10);
             return uint64_t{0};
         },
         {"6/3 shmth_free: shmth_malloc_chunk is not find, addr:0x" +
          [&] {
              char t[32];
              snprintf(t, sizeof(t), "%llx", static_cast<unsigned long long>(kept + 0x10));
              return std::string(t);
          }()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case returns 0, writes the expected leading log lines and leaves the chunk list
        // unchanged.
        EXPECT_EQ(0u, c.act());
        auto lines = rt_test::TakeLogLines();
        ASSERT_GE(lines.size(), c.lines.size());
        EXPECT_EQ(c.lines, std::vector<std::string>(lines.begin(), lines.begin() + c.lines.size()));
        EXPECT_EQ(before, List());
    }
    // A second free finds nothing: the first took the address out of the map.
    Free(kept);
    rt_test::TakeLogLines();
    // After the first free the address is no longer a block in use.
    EXPECT_EQ(0, a_.ops.shmth_find(&a_, kept));
    Free(kept);
    auto lines = rt_test::TakeLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0u, lines[0].find("6/3 shmth_free: shmth_malloc_chunk is not find, addr:0x"));
    // The allocator still serves requests after the refused calls.
    Free(Alloc(0x1000));
    ExpectSound();
}

// In memory-check mode a failed test (an unknown address freed, an allocation
// that failed) dumps the chunk list after the message; without it, the
// message alone.
TEST_F(Shmth, MemoryCheckDumpsTheChunkList)
{
    auto hex = [](uint64_t v) {
        char t[32];
        snprintf(t, sizeof(t), "0x%llx", static_cast<unsigned long long>(v));
        return std::string(t);
    };
    const struct {
        const char* name;
        bool check;
        bool driver_refuses;  // else: free an unknown address
    } cases[] = {
        {"unknown address", true, false},
        {"driver refuses", true, true},
        {"unknown address, check off", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.check) {
            // Unset before Make, so this allocator runs without check mode.
            unsetenv("ZVCC_RT_MEMORY_CHECK_EN");
        }
        fake_.Reset(0x40000000);
        Make(kUnit, 0x1000);
        const uint64_t kept = Alloc(0x4000);
        const uint64_t d = 0x40000000;
        // A 0x4000 block at the top of the DDR chunk leaves a free head of 0x1ffc000 bytes, which
        // the dump shows first.
        ASSERT_EQ(d + kUnit - 0x4000, kept);
        rt_test::TakeLogLines();
        std::vector<std::string> want;
        if (c.driver_refuses) {
            fake_.fail_next = 1;
            // Grow fails, the block stays null and Consistent fails, so check mode dumps.
            EXPECT_EQ(0u, Alloc(kUnit));
            want = {"6/4 _shmth_alloc_boundary: ZVCC_SHMRE_ALLOC failed",
                    "6/4 _shmth_alloc_boundary: shmth_alloc no free chunk to allocate"};
        } else {
            Free(kept + 0x10);
            want = {"6/3 shmth_free: shmth_malloc_chunk is not find, addr:" + hex(kept + 0x10)};
        }
        if (c.check) {
            const std::string p = "6/4 print_ddr_chunk_addr_and_size: ";
            want.push_back(p + "start print_ddr_chunk_addr_and_size .");
            want.push_back(p + "shmth_alloc_chunk_c data: " + hex(d) +
                           ", size: 0x1ffc000, data + size addr: " + hex(kept) + ", inuse:0");
            want.push_back(p + "shmth_alloc_chunk_c data: " + hex(kept) +
                           ", size: 0x4000, data + size addr: " + hex(d + kUnit) + ", inuse:1");
            want.push_back(p + "end print_ddr_chunk_addr_and_size. ");
        }
        EXPECT_EQ(want, rt_test::TakeLogLines());
        Free(kept);
        Drop();
        // Restored for the next case and for later tests.
        setenv("ZVCC_RT_MEMORY_CHECK_EN", "1", 1);
    }
}

TEST_F(Shmth, RandomTrafficKeepsTheBookkeepingSound)
{
    Make(0x400000, 0x1000);
    fake_.gap = 0;  // adjacent DDR chunks: merges must not cross them
    std::mt19937_64 rng(11);
    std::map<uint64_t, uint64_t> live;
    for (int step = 0; step < 3000; step++) {
        if (live.size() < 40 && rng() % 5 < 3) {
            // Sizes stay below the 0x400000 unit, so every DDR chunk is exactly one unit.
            const uint64_t size = 0x100 + rng() % 0x300000;
            const uint64_t boundary = rng() % 3 == 0 ? 0x400000 : 0;
            const uint64_t alignment = rng() % 4 == 0 ? 0x400000 : 0;
            const uint64_t addr = Alloc(size, alignment, boundary);
            ASSERT_NE(0u, addr);
            if (boundary != 0) {
                ASSERT_EQ(addr / boundary, (addr + size - 1) / boundary);
            }
            if (alignment != 0) {
                ASSERT_EQ(0u, addr % alignment);
            }
            // A new block must not overlap the live blocks before or after it.
            auto next = live.lower_bound(addr);
            if (next != live.end()) {
                ASSERT_LE(addr + size, next->first);
            }
            if (next != live.begin()) {
                auto prev = std::prev(next);
                ASSERT_LE(prev->first + prev->second, addr);
            }
            live[addr] = size;
        } else if (!live.empty()) {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            Free(it->first);
            live.erase(it);
        }
        if (step % 100 == 0) {
            ExpectSound();
        }
    }
    for (const auto& kv : live) {
        Free(kv.first);
    }
    ExpectSound();
    // With everything freed, only the four kept wholly free DDR chunks of one unit each may
    // remain.
    EXPECT_LE(a_.total, 4 * 0x400000u);
}

}  // namespace
