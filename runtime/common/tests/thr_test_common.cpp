// The common layer from 8 threads at once: id ranges, call-once, the thread
// pool, the hash map's process-wide allocator default and the chunks regions
// leave to one another (run under TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "hashmap.h"
#include "rt_id_manager.h"
#include "rt_region.h"
#include "rt_thread_pool.h"
#include "rt_wrappers.h"

namespace {

// The number of threads each OnThreads call starts; the expected totals below scale with it.
constexpr int kThreads = 8;

// Starts kThreads threads, each running body(t) with its index 0..7, and joins them all. Checks
// made after the call therefore see every thread's work.
template <class F>
void OnThreads(F body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back(body, t);
    }
    for (auto& th : threads) {
        th.join();
    }
}

TEST(CommonThreads, IdsAreNeverHandedOutTwice)
{
    rt_id_manager m{};
    ASSERT_EQ(0, rt_id_manager_init(&m, "StreamId", 0x80000000u, 0xFFFFFFFFu));
    // Each inner vector is touched only by its own thread, so the vectors need no lock.
    std::vector<std::vector<uint32_t>> held(kThreads);
    std::atomic<int> failures{0};
    // Each round takes 10 ids and returns 5. After 200 rounds each thread holds 1000 ids, 8000 in
    // total.
    OnThreads([&](int t) {
        for (int round = 0; round < 200; round++) {
            uint32_t id;
            for (int i = 0; i < 10; i++) {
                if (rt_id_get(&m, &id) != 0) {
                    failures++;
                    continue;
                }
                held[t].push_back(id);
            }
            // Give half back, keep the rest until the end.
            for (int i = 0; i < 5; i++) {
                // Returning the ids taken most recently lets the manager reissue them while other
                // ids are held, which is where a duplicate would appear.
                rt_id_put(&m, held[t].back());
                held[t].pop_back();
            }
        }
    });
    EXPECT_EQ(0, failures.load());
    std::set<uint32_t> all;
    for (const auto& h : held) {
        for (uint32_t id : h) {
            // insert reports false when another thread already held the id.
            EXPECT_TRUE(all.insert(id).second) << "id " << id << " held twice";
        }
    }
    // The manager's used count must match exactly the ids still held.
    EXPECT_EQ(all.size(), m.id_used);
    rt_id_manager_destroy(&m);
}

// The once body captures nothing, so the counter it increments lives at namespace scope.
std::atomic<int> g_once_runs{0};

TEST(CommonThreads, CallOnceFromEightThreads)
{
    rt_once_t slot = nullptr;
    OnThreads([&](int) { rt_call_once(&slot, [] { g_once_runs++; }); });
    // Eight concurrent callers, one run.
    EXPECT_EQ(1, g_once_runs.load());
    rt_free(slot);
}

TEST(CommonThreads, PoolRunsEveryCallFromEightProducers)
{
    std::atomic<int> ran{0};
    {
        ThreadPool pool(4);
        OnThreads([&](int) {
            for (int i = 0; i < 250; i++) {
                // 8 producers times 250 tasks, each adding 1, gives 2000.
                pool.enqueue([&ran](int n) { ran += n; }, 1);
            }
        });
    }
    EXPECT_EQ(kThreads * 250, ran.load());
}

// Hashes the 8 bytes of a uint64_t key with the two seeds.
uint64_t Hash(const void* item, uint64_t s0, uint64_t s1) { return hash_siphash24(item, 8, s0, s1); }
int Compare(const void* a, const void* b, void*)
{
    // Returns 0 for equal and 1 otherwise; the maps only test equality.
    return *static_cast<const uint64_t*>(a) == *static_cast<const uint64_t*>(b) ? 0 : 1;
}

TEST(CommonThreads, MapsCreatedConcurrently)
{
    OnThreads([](int t) {
        for (int i = 0; i < 50; i++) {
            hashmap* map = hashmap_create(8, 16, 0, 0, Hash, Compare, nullptr, nullptr);
            ASSERT_NE(nullptr, map);
            for (uint64_t k = 0; k < 40; k++) {
                // k * 8 + t keeps keys disjoint across threads (thread 3 gets 3, 11, 19, ...). All
                // 40 keys are distinct, so the count is 40.
                uint64_t key = k * kThreads + t;
                hashmap_insert(map, &key);
            }
            EXPECT_EQ(40u, hashmap_count(map));
            hashmap_destroy(map);
        }
    });
}

// Regions made and released on every thread at once pass their chunks
// around: each chunk serves one region at a time, its zeroed blocks zero.
TEST(CommonThreads, RegionsPassTheirChunksOn)
{
    OnThreads([](int t) {
        for (int round = 0; round < 20; round++) {
            rt_region* r = rt_region_create();
            ASSERT_NE(nullptr, r);
            std::vector<uint8_t*> blocks;
            for (int i = 0; i < 64; i++) {  // 64 KiB up to two 2 MiB chunks
                auto* b = static_cast<uint8_t*>(rt_region_calloc(r, 64 << 10));
                ASSERT_NE(nullptr, b);
                ASSERT_EQ(r, rt_region_of(b));
                // The first and last bytes must be zero, even in a chunk that another region had
                // just filled with its own pattern.
                ASSERT_EQ(0, b[0] | b[(64 << 10) - 1]);
                // The pattern t + 1 (1 to 8) is never 0, so it cannot be mistaken for zeroed
                // memory.
                std::memset(b, t + 1, 64 << 10);
                blocks.push_back(b);
            }
            for (uint8_t* b : blocks) {
                // A block still holding this thread's byte after all 64 allocations shows that no
                // other region wrote into its chunk meanwhile.
                ASSERT_EQ(t + 1, b[0]);
                ASSERT_EQ(t + 1, b[(64 << 10) - 1]);
            }
            rt_region_destroy(r);
        }
    });
}

}  // namespace
