// Regions: blocks in the order asked for, blocks given back taken again by
// the next request of their size, large blocks in mappings of their own, and
// the maps and op lists that live in a region.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "hashmap.h"
#include "rt_list.h"
#include "rt_region.h"

namespace {

struct Region {
    rt_region* r = rt_region_create();
    ~Region() { rt_region_destroy(r); }
};

bool Aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

TEST(RtRegion, BlocksFollowOneAnotherAndKnowTheirRegion)
{
    Region a, b;
    ASSERT_NE(a.r, nullptr);
    EXPECT_EQ(rt_region_reserved(a.r), 0u);  // no chunk before the first block
    EXPECT_EQ(rt_region_alloc(a.r, 0), nullptr);
    EXPECT_EQ(rt_region_alloc(nullptr, 16), nullptr);
    auto* p = static_cast<uint8_t*>(rt_region_alloc(a.r, 40));
    auto* q = static_cast<uint8_t*>(rt_region_alloc(a.r, 24));
    auto* s = static_cast<uint8_t*>(rt_region_calloc(a.r, 100));
    auto* t = static_cast<uint8_t*>(rt_region_alloc(b.r, 8));
    ASSERT_TRUE(p != nullptr && q != nullptr && s != nullptr && t != nullptr);
    EXPECT_EQ(q, p + 48);  // sizes rounded up to 16 bytes
    EXPECT_EQ(s, q + 32);
    EXPECT_TRUE(Aligned(p) && Aligned(q) && Aligned(s));
    for (size_t i = 0; i < 100; ++i) {
        ASSERT_EQ(s[i], 0) << i;
    }
    EXPECT_EQ(rt_region_of(p), a.r);
    EXPECT_EQ(rt_region_of(s + 99), a.r);
    EXPECT_EQ(rt_region_of(t), b.r);
    EXPECT_EQ(rt_region_of(nullptr), nullptr);
    EXPECT_EQ(rt_region_in_use(a.r), 48u + 32u + 112u);
    EXPECT_EQ(rt_region_reserved(a.r), size_t{64} << 10);  // a small owner holds a small chunk
}

uint64_t U64Hash(const void* item, uint64_t, uint64_t) { return *static_cast<const uint64_t*>(item); }
int U64Compare(const void* a, const void* b, void*)
{
    return *static_cast<const uint64_t*>(a) == *static_cast<const uint64_t*>(b) ? 0 : 1;
}

// Blocks of one stream follow one another whatever is made in the others
// between them; a stream out of range is the main one.
TEST(RtRegion, StreamsKeepTheirBlocksTogether)
{
    Region g;
    auto* a = static_cast<uint8_t*>(rt_region_alloc_in(g.r, RT_REGION_HEADS, 200));
    auto* x = static_cast<uint8_t*>(rt_region_alloc_in(g.r, RT_REGION_ITEMS, 1024));
    auto* m = static_cast<uint8_t*>(rt_region_alloc(g.r, 100));
    auto* b = static_cast<uint8_t*>(rt_region_calloc_in(g.r, RT_REGION_HEADS, 96));
    auto* y = static_cast<uint8_t*>(rt_region_alloc_in(g.r, RT_REGION_ITEMS, 48));
    auto* n = static_cast<uint8_t*>(rt_region_alloc_in(g.r, RT_REGION_STREAMS + 3, 16));
    ASSERT_TRUE(a && x && m && b && y && n);
    EXPECT_EQ(b, a + 208);
    EXPECT_EQ(y, x + 1024);
    EXPECT_EQ(n, m + 112);
    EXPECT_EQ(rt_region_reserved(g.r), size_t{3} * (64 << 10));  // a chunk per stream used
    // A map's record and a list head go to the heads, their buckets and
    // nodes to the items: records made one after another stay together.
    hashmap* first = hashmap_create_deferred_in(g.r, 8, 64, 0, 0, U64Hash, U64Compare, nullptr, nullptr);
    const uint64_t key = 5;
    hashmap_insert(first, &key);
    rt_list* list = rt_list_create_embedded_in(g.r, 8, nullptr, nullptr);
    ASSERT_EQ(rt_list_push_copy(list, &key, false), 0);
    const size_t record = (sizeof(hashmap) + 2 * 16 + 15) & ~size_t{15};
    EXPECT_EQ(reinterpret_cast<uint8_t*>(first), b + 96);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(list), b + 96 + record);
    EXPECT_EQ(first->buckets, y + 48);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(list->first), y + 48 + 64 * 16);
    rt_list_destroy(list);
    hashmap_destroy(first);
}

// A block given back goes to the next request of its (rounded) size, small
// and mid-sized alike, and comes back zeroed from calloc; other sizes take
// fresh memory.
TEST(RtRegion, GivenBackBlocksAreTakenAgainBySize)
{
    struct Case {
        const char* name;
        size_t size;
        size_t same;   // a request of the same rounded size
        size_t other;  // one of another size
    } cases[] = {{"small", 40, 33, 56}, {"grain", 4096, 4090, 4112}, {"mid", 23040, 23040, 23056}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Region g;
        auto* p = static_cast<uint8_t*>(rt_region_alloc(g.r, c.size));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xAB, c.size);
        const size_t used = rt_region_in_use(g.r);
        rt_region_free(g.r, p, c.size);
        EXPECT_EQ(rt_region_in_use(g.r), 0u);
        auto* other = static_cast<uint8_t*>(rt_region_alloc(g.r, c.other));
        EXPECT_NE(other, p);
        auto* again = static_cast<uint8_t*>(rt_region_calloc(g.r, c.same));
        EXPECT_EQ(again, p);
        for (size_t i = 0; i < c.same; ++i) {
            ASSERT_EQ(again[i], 0) << i;
        }
        EXPECT_EQ(used, (c.size + 15) & ~size_t{15});
        EXPECT_EQ(rt_region_in_use(g.r), ((c.other + 15) & ~size_t{15}) + ((c.same + 15) & ~size_t{15}));
        rt_region_free(g.r, nullptr, 16);  // nothing
    }
}

// Blocks above a quarter of a megabyte have a mapping of their own, given
// back at once; blocks that do not fit the rest of a chunk start a new one.
TEST(RtRegion, LargeBlocksAndNewChunks)
{
    Region g;
    const size_t large = size_t{3} << 20;
    auto* big = static_cast<uint8_t*>(rt_region_calloc(g.r, large));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big[large - 1], 0);
    big[large - 1] = 1;
    EXPECT_EQ(rt_region_of(big), g.r);
    EXPECT_GE(rt_region_reserved(g.r), large);
    rt_region_free(g.r, big, large);
    EXPECT_EQ(rt_region_reserved(g.r), 0u);
    EXPECT_EQ(rt_region_in_use(g.r), 0u);
    // A stream's chunks double from 64 KiB (or the first size that holds
    // the block) up to 2 MiB: 200 KiB blocks go one to a 256 KiB chunk, two
    // to 512 KiB, five to 1 MiB, then ten to each 2 MiB chunk.
    const size_t chunks[] = {256 << 10, 512 << 10, 1 << 20, 2 << 20, 2 << 20};
    const int fits[] = {1, 2, 5, 10, 10};
    size_t reserved = 0;
    for (int c = 0; c < 5; ++c) {
        reserved += chunks[c];
        for (int i = 0; i < fits[c]; ++i) {
            void* block = rt_region_alloc(g.r, 200 << 10);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(rt_region_of(block), g.r);
            EXPECT_EQ(rt_region_reserved(g.r), reserved) << "chunk " << c << ", block " << i;
        }
    }
}

// The chunks of a region that is gone serve the next regions with what the
// last owner wrote still in them: zeroed blocks are zero all the same, in
// every chunk size and stream, and each region knows its own blocks.
TEST(RtRegion, ChunksOfAGoneRegionServeTheNextOnesCleared)
{
    // Blocks of these sizes fill a stream's chunks of 64 KiB up to 2 MiB.
    const size_t sizes[] = {48, 4096, 200 << 10};
    for (size_t size : sizes) {
        for (uint32_t stream = 0; stream < RT_REGION_STREAMS; ++stream) {
            const size_t count = (size_t{8} << 20) / size;
            {
                Region gone;
                for (size_t i = 0; i < count; ++i) {
                    void* block = rt_region_alloc_in(gone.r, stream, size);
                    ASSERT_NE(block, nullptr);
                    std::memset(block, 0xA5, size);
                }
            }
            Region next;
            Region other;
            for (size_t i = 0; i < count; ++i) {
                auto* block = static_cast<uint8_t*>(rt_region_calloc_in(next.r, stream, size));
                ASSERT_NE(block, nullptr);
                EXPECT_EQ(rt_region_of(block), next.r);
                for (size_t b = 0; b < size; b += 8) {
                    ASSERT_EQ(block[b], 0) << "size " << size << ", stream " << stream << ", block " << i;
                }
                std::memset(block, 0x5A, size);
                // Blocks of a second region at the same time lie elsewhere.
                auto* beside = static_cast<uint8_t*>(rt_region_calloc_in(other.r, stream, size));
                ASSERT_NE(beside, nullptr);
                EXPECT_EQ(rt_region_of(beside), other.r);
                ASSERT_EQ(beside[0], 0);
                ASSERT_EQ(block[size - 1], 0x5A);
            }
            EXPECT_EQ(rt_region_in_use(next.r), count * ((size + 15) & ~size_t{15}));
        }
    }
}

// The chunks of a gone region wait for the next regions up to the process's
// limit: 40 MiB of 2 MiB chunks do not all fit the default 32 MiB, they do
// once the limit is raised. A kept chunk still holds what its owner wrote.
TEST(RtRegion, TheKeepLimitBoundsTheChunksThatWait)
{
    constexpr size_t kBlock = 256 << 10;
    constexpr size_t kCount = (size_t{40} << 20) / kBlock;
    const auto kept_blocks = [] {
        {
            Region gone;
            for (size_t i = 0; i < kCount; ++i) {
                void* block = rt_region_alloc(gone.r, kBlock - 64);
                EXPECT_NE(block, nullptr);
                std::memset(block, 0x3C, kBlock - 64);
            }
        }
        Region next;
        size_t kept = 0;
        for (size_t i = 0; i < kCount; ++i) {
            auto* block = static_cast<const uint8_t*>(rt_region_alloc(next.r, kBlock - 64));
            EXPECT_NE(block, nullptr);
            kept += block != nullptr && block[0] == 0x3C && block[kBlock - 65] == 0x3C ? 1 : 0;
        }
        return kept;
    };
    EXPECT_LT(kept_blocks(), kCount);
    rt_region_keep_limit(size_t{1} << 30);
    EXPECT_EQ(kept_blocks(), kCount);
    rt_region_keep_limit(size_t{32} << 20);
}

// Random requests and releases of many sizes: no two live blocks overlap
// (each keeps the pattern written into it) and the count of bytes in use
// follows.
TEST(RtRegion, LiveBlocksKeepTheirContentsUnderRandomUse)
{
    Region g;
    std::mt19937 rng(11);
    struct Live {
        uint8_t* p;
        size_t size;
        uint8_t fill;
    };
    std::vector<Live> live;
    size_t in_use = 0;
    const size_t sizes[] = {8, 40, 168, 1024, 1800, 4608, 23040, 70000, 300000};
    for (int step = 0; step < 4000; ++step) {
        if (live.empty() || rng() % 3 != 0) {
            const size_t size = sizes[rng() % 9] + rng() % 8;
            auto* p = static_cast<uint8_t*>(rt_region_alloc(g.r, size));
            ASSERT_NE(p, nullptr);
            ASSERT_TRUE(Aligned(p));
            const auto fill = static_cast<uint8_t>(step);
            std::memset(p, fill, size);
            live.push_back({p, size, fill});
            in_use += (size + 15) & ~size_t{15};
        } else {
            const size_t at = rng() % live.size();
            const Live l = live[at];
            for (size_t i = 0; i < l.size; i += 61) {
                ASSERT_EQ(l.p[i], l.fill) << "step " << step;
            }
            ASSERT_EQ(l.p[l.size - 1], l.fill);
            rt_region_free(g.r, l.p, l.size);
            in_use -= (l.size + 15) & ~size_t{15};
            live[at] = live.back();
            live.pop_back();
        }
        ASSERT_EQ(rt_region_in_use(g.r), in_use);
    }
    for (const Live& l : live) {
        for (size_t i = 0; i < l.size; i += 61) {
            ASSERT_EQ(l.p[i], l.fill);
        }
    }
}

// ------------------------------------------------------- maps and lists
struct Item {
    uint64_t key;
    uint32_t value;
};
uint64_t ItemHash(const void* item, uint64_t, uint64_t) { return static_cast<const Item*>(item)->key * 0x9E37u; }
int ItemCompare(const void* a, const void* b, void*)
{
    return static_cast<const Item*>(a)->key == static_cast<const Item*>(b)->key ? 0 : 1;
}

std::vector<uint64_t> BucketOrder(hashmap* map)
{
    std::vector<uint64_t> keys;
    uint32_t cursor = 0;
    void* item = nullptr;
    while (hashmap_iterate(map, &cursor, &item)) {
        keys.push_back(static_cast<Item*>(item)->key);
    }
    return keys;
}

// A map in a region is the heap's map bucket for bucket through growth,
// shrinking, clearing and copies, and gives every byte back to the region.
TEST(RtRegionMap, IsTheHeapMapBucketForBucketAndGivesEverythingBack)
{
    Region g;
    hashmap* heap = hashmap_create_deferred(sizeof(Item), 64, 0, 0, ItemHash, ItemCompare, nullptr, nullptr);
    hashmap* local = hashmap_create_deferred_in(g.r, sizeof(Item), 64, 0, 0, ItemHash, ItemCompare, nullptr, nullptr);
    ASSERT_TRUE(heap != nullptr && local != nullptr);
    EXPECT_EQ(rt_region_of(local), g.r);
    EXPECT_EQ(local->buckets, nullptr);
    std::mt19937 rng(5);
    for (int step = 0; step < 6000; ++step) {
        // Phases that grow the maps to 1024 buckets and shrink them back.
        const bool grow = (step / 1000) % 2 == 0;
        Item item{rng() % 700, static_cast<uint32_t>(step)};
        if (grow || rng() % 4 == 0) {
            hashmap_insert(heap, &item);
            hashmap_insert(local, &item);
        } else {
            hashmap_remove(heap, &item);
            hashmap_remove(local, &item);
        }
        ASSERT_FALSE(hashmap_oom(local));
        ASSERT_EQ(local->bucket_count, heap->bucket_count) << step;
        if (step % 500 == 0) {
            ASSERT_EQ(BucketOrder(local), BucketOrder(heap)) << step;
            EXPECT_EQ(rt_region_of(local->buckets), g.r);
        }
    }
    const std::vector<uint64_t> held = BucketOrder(heap);
    EXPECT_EQ(BucketOrder(local), held);
    // A clone of it is a heap map of its own, alive after the region.
    hashmap* clone = hashmap_clone(local, 64);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->regional, 0);
    hashmap_clear(local, false);
    hashmap_clear(heap, false);
    EXPECT_EQ(local->bucket_count, heap->bucket_count);
    Item one{3, 1};
    hashmap_insert(local, &one);
    hashmap* into = hashmap_create_deferred_in(g.r, sizeof(Item), 16, 0, 0, ItemHash, ItemCompare, nullptr, nullptr);
    ASSERT_TRUE(hashmap_copy_items(into, clone));
    EXPECT_EQ(BucketOrder(into), BucketOrder(clone));
    hashmap_destroy(into);
    hashmap_destroy(local);
    hashmap_destroy(heap);
    EXPECT_EQ(rt_region_in_use(g.r), 0u);
    rt_region_destroy(g.r);
    g.r = nullptr;
    EXPECT_EQ(BucketOrder(clone), held);
    hashmap_destroy(clone);
}

int KeyEqual(void* item, void* key) { return static_cast<Item*>(item)->key == static_cast<Item*>(key)->key; }
bool SmallerFirst(void* existing, void* item)
{
    return static_cast<Item*>(item)->key < static_cast<Item*>(existing)->key;
}

// An op-style list in a region: its head and nodes there, removed nodes
// given back, copies of it heap lists of their own.
TEST(RtRegionList, NodesLiveInTheRegionAndCopiesOutliveIt)
{
    Region g;
    EXPECT_EQ(rt_list_create_embedded_in(g.r, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(rt_list_create_embedded_in(g.r, RT_LIST_MIXED, nullptr, nullptr), nullptr);
    rt_list* plain = rt_list_create_embedded_in(nullptr, sizeof(Item), KeyEqual, SmallerFirst);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->regional, 0);
    rt_list_destroy(plain);
    rt_list* list = rt_list_create_embedded_in(g.r, sizeof(Item), KeyEqual, SmallerFirst);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rt_region_of(list), g.r);
    for (uint64_t k : {5u, 1u, 9u, 3u, 7u}) {
        const Item item{k, static_cast<uint32_t>(k * 10)};
        ASSERT_EQ(rt_list_push_copy(list, &item, true), 0);
        EXPECT_EQ(rt_region_of(list->last), g.r);
    }
    Item key{9, 0};
    ASSERT_EQ(rt_list_remove(list, &key), 0);
    const size_t used = rt_region_in_use(g.r);
    const Item eight{8, 80};
    ASSERT_EQ(rt_list_push_copy(list, &eight, true), 0);
    EXPECT_EQ(rt_region_in_use(g.r), used + 48);  // the node given back, taken again
    std::vector<uint64_t> keys;
    for (rt_list_node* n = list->first; n != nullptr; n = n->next) {
        keys.push_back(static_cast<Item*>(n->item)->key);
    }
    EXPECT_EQ(keys, (std::vector<uint64_t>{1, 3, 5, 7, 8}));
    rt_list* copy = rt_list_copy_embedded(list);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->regional, 0);
    rt_list_destroy(list);
    EXPECT_EQ(rt_region_in_use(g.r), 0u);
    rt_region_destroy(g.r);
    g.r = nullptr;
    EXPECT_EQ(copy->count, 5u);
    EXPECT_EQ(static_cast<Item*>(copy->last->item)->value, 80u);
    rt_list_destroy(copy);
}

}  // namespace
