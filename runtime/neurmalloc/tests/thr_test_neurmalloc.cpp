// The DLC and batch-planning allocators used from 8 threads at once (run
// under TSan): no block is handed out twice and everything comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "dlc_alloc.h"
#include "neur_alloc.h"

namespace {

// Each of the threads below runs its own random allocate/free sequence against the one shared
// allocator.
constexpr int kThreads = 8;

struct Block {
    uint32_t addr, size;
};

// Every thread allocates and frees random sizes; the blocks held at any one
// time never overlap.
template <class Alloc, class Free>
void Hammer(Alloc alloc, Free release, uint32_t top)
{
    // `lock` guards `live`, which holds every block any thread currently owns, so overlap checks
    // see all threads' blocks. `mine` in each thread holds only that thread's blocks.
    std::mutex lock;
    std::vector<Block> live;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            // Seeding with the thread index gives each thread a distinct sequence that repeats
            // from run to run.
            std::mt19937 rng(t);
            std::vector<Block> mine;
            for (int i = 0; i < 300; i++) {
                // A thread allocates while it holds fewer than six blocks, with a chance of two in
                // three. Otherwise it frees its most recent block.
                if (mine.size() < 6 && rng() % 3 != 0) {
                    // Sizes are 0x200 to 0x1000 in 0x200 steps; for example, rng() % 8 == 3 gives
                    // 0x800.
                    uint32_t size = 0x200 * (1 + rng() % 8);
                    uint32_t addr = alloc(size);
                    // 0xFFFFFFFF is taken as a failed allocation, which counts as a full pool and
                    // is simply skipped.
                    if (addr == 0xFFFFFFFFu) {
                        continue;
                    }
                    std::lock_guard<std::mutex> g(lock);
                    for (const Block& b : live) {
                        // The two half-open ranges [addr, addr+size) and [b.addr, b.addr+b.size)
                        // must not intersect.
                        ASSERT_TRUE(addr + size <= b.addr || b.addr + b.size <= addr) << std::hex << addr;
                    }
                    ASSERT_LE(addr + size, top);
                    live.push_back({addr, size});
                    mine.push_back({addr, size});
                } else if (!mine.empty()) {
                    Block b = mine.back();
                    mine.pop_back();
                    {
                        // The block leaves `live` before it is released. Otherwise another thread
                        // could be handed the same address and fail its overlap check against the
                        // stale entry.
                        std::lock_guard<std::mutex> g(lock);
                        live.erase(
                            std::find_if(live.begin(), live.end(), [&](const Block& x) { return x.addr == b.addr; }));
                    }
                    release(b.addr);
                }
            }
            // Blocks still held after the loop are returned the same way, so every allocation is
            // freed before the thread ends.
            for (const Block& b : mine) {
                {
                    std::lock_guard<std::mutex> g(lock);
                    live.erase(
                        std::find_if(live.begin(), live.end(), [&](const Block& x) { return x.addr == b.addr; }));
                }
                release(b.addr);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
}

TEST(NeurmallocThreads, PlanningAllocatorFromEightThreads)
{
    neur_alloc_head h;
    neur_alloc_head_init(&h, 0x200);
    // The pool spans 0x10000 to 0x50000, which is the `top` passed to Hammer.
    h.base = 0x10000;
    h.size = 0x40000;
    Hammer([&](uint32_t size) { return h.ops.neur_alloc_bound(&h, size, 0x4000); },
           [&](uint32_t addr) { h.ops.neur_free(&h, addr); }, 0x50000);
    // Once every thread has freed all its blocks, the free byte count must equal the whole pool
    // again.
    EXPECT_EQ(h.size, h.free_bytes);
    // neur_used_size is expected to stay above zero even after all blocks have come back.
    EXPECT_GT(h.ops.neur_used_size(&h), 0u);
    neur_alloc_head_destroy(&h);
}

TEST(NeurmallocThreads, DlcAllocatorFromEightThreads)
{
    dlc_alloc_head h;
    // The bound 0x50000 given to Hammer equals 0x10000 plus 0x40000.
    dlc_alloc_head_init(&h, 0x10000, 0x10000, 0x40000, 0x200, 0x40000);
    Hammer([&](uint32_t size) { return h.ops.dlc_alloc(&h, size, 1); },
           [&](uint32_t addr) { h.ops.dlc_free(&h, addr, 1); }, 0x50000);
    // With every block returned, dlc_free_size must report the full 0x40000 bytes.
    EXPECT_EQ(0x40000u, h.ops.dlc_free_size(&h));
    dlc_alloc_head_destroy(&h);
}

}  // namespace
