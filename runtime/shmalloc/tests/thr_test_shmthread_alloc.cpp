// One shared-memory thread allocator used from 8 threads at once (run under
// TSan): blocks never overlap and everything goes back.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "fake_backing.h"

namespace {

TEST(ShmthThreads, EightThreadsShareOneAllocator)
{
    FakeBacking fake;
    shmth_allocator a{};
    // The attach must succeed before any thread starts, since all eight threads share `a` with no
    // further setup.
    ASSERT_EQ(0, fake.Attach(&a, 0x1000000, 0x1000));
    std::mutex lock;
    // Maps each outstanding block's start to its size for all threads; it is touched only under
    // `lock`, so the neighbour checks compare against every thread's blocks.
    std::map<uint64_t, uint64_t> live;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            // Seeding with the thread index gives each thread its own repeatable sequence of
            // allocations and frees.
            std::mt19937_64 rng(t);
            std::vector<uint64_t> mine;
            for (int i = 0; i < 400; i++) {
                if (mine.size() < 8 && rng() % 2 == 0) {
                    // Sizes run from 0x1000 up to 0x100FFF bytes.
                    const uint64_t size = 0x1000 + rng() % 0x100000;
                    const uint64_t addr = a.ops.shmth_malloc_boundary(&a, size, 0x2000000);
                    ASSERT_NE(0u, addr);
                    std::lock_guard<std::mutex> g(lock);
                    // lower_bound finds the first block at or above addr: the new block must end
                    // by that block's start, and the block before it must end by addr.
                    auto next = live.lower_bound(addr);
                    ASSERT_TRUE(next == live.end() || addr + size <= next->first);
                    ASSERT_TRUE(next == live.begin() || std::prev(next)->first + std::prev(next)->second <= addr);
                    live[addr] = size;
                    mine.push_back(addr);
                } else if (!mine.empty()) {
                    {
                        // The block leaves `live` before it is freed, so a thread that gets the
                        // same address back at once finds no stale entry.
                        std::lock_guard<std::mutex> g(lock);
                        live.erase(mine.back());
                    }
                    a.ops.shmth_free(&a, mine.back());
                    mine.pop_back();
                }
            }
            for (uint64_t addr : mine) {
                {
                    std::lock_guard<std::mutex> g(lock);
                    live.erase(addr);
                }
                a.ops.shmth_free(&a, addr);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // Every block is freed by now, so the address map must be empty and destroy must give back all
    // backing memory.
    EXPECT_EQ(0u, hashmap_count(a.addr_map));
    EXPECT_LE(a.free_ddr_chunks, 4);
    a.ops.shmth_destroy(&a);
    EXPECT_TRUE(fake.live.empty());
    shmth_allocator_release(&a);
}

}  // namespace
