// The Robin Hood hash map (growth, shrink, replacement, collisions of the
// kept 48 hash bits, iteration, allocation failure) and the two byte hashes
// against their published test vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "hashmap.h"
#include "rt_test_log.h"

namespace {

// An item that carries its own hash, so that tests choose collisions.
struct Item {
    uint64_t key;
    uint64_t hash;
    uint32_t value;
};

uint64_t ItemHash(const void* item, uint64_t, uint64_t) { return static_cast<const Item*>(item)->hash; }
int ItemCompare(const void* a, const void* b, void*)
{
    return static_cast<const Item*>(a)->key == static_cast<const Item*>(b)->key ? 0 : 1;
}

hashmap* NewMap(uint32_t capacity)
{
    return hashmap_create(sizeof(Item), capacity, 0, 0, ItemHash, ItemCompare, nullptr, nullptr);
}

Item Key(uint64_t key, uint64_t hash = ~uint64_t{0})
{
    return Item{key, hash == ~uint64_t{0} ? key * 0x9E3779B97F4A7C15ull : hash, 0};
}

// Every stored item sits at its probe distance from its home bucket.
void ExpectRobinHoodLayout(const hashmap* map)
{
    for (uint32_t i = 0; i < map->bucket_count; i++) {
        const uint8_t* bucket = map->buckets + size_t{i} * map->bucket_size;
        uint64_t header;
        std::memcpy(&header, bucket, 8);
        const uint32_t distance = static_cast<uint32_t>(header >> 48);
        if (distance == 0) {
            continue;
        }
        const uint32_t home = static_cast<uint32_t>(header & map->mask);
        ASSERT_EQ(((i - home) & map->mask) + 1, distance) << "bucket " << i;
    }
}

TEST(HashMap, CreationRoundsTheCapacity)
{
    const struct {
        uint32_t requested, buckets, grow_at, shrink_at;
    } cases[] = {{0, 16, 12, 1},  {1, 16, 12, 1},  {16, 16, 12, 1},
                 {17, 32, 24, 3}, {64, 64, 48, 6}, {1000, 1024, 768, 102}};
    for (const auto& c : cases) {
        hashmap* map = NewMap(c.requested);
        ASSERT_NE(nullptr, map);
        EXPECT_EQ(c.buckets, map->bucket_count) << c.requested;
        EXPECT_EQ(c.buckets, map->capacity) << c.requested;
        EXPECT_EQ(c.grow_at, map->grow_at) << c.requested;
        EXPECT_EQ(c.shrink_at, map->shrink_at) << c.requested;
        hashmap_destroy(map);
    }
    // A bucket is the 8-byte header plus the item rounded up to 4 bytes.
    const struct {
        uint32_t item_size, bucket_size;
    } buckets[] = {{1, 12}, {4, 12}, {5, 16}, {8, 16}, {16, 24}, {20, 28}, {21, 32}};
    for (const auto& b : buckets) {
        hashmap* map = hashmap_create(b.item_size, 0, 0, 0, ItemHash, ItemCompare, nullptr, nullptr);
        EXPECT_EQ(b.bucket_size, map->bucket_size) << b.item_size;
        hashmap_destroy(map);
    }
}

TEST(HashMap, GrowsBeforeTheInsertionThatMeetsTheThreshold)
{
    hashmap* map = NewMap(0);
    for (uint64_t k = 0; k < 12; k++) {
        Item item = Key(k);
        ASSERT_EQ(nullptr, hashmap_insert(map, &item));
    }
    EXPECT_EQ(16u, map->bucket_count);
    // Replacing a present key at the threshold still doubles first.
    Item again = Key(3);
    again.value = 33;
    const auto* old = static_cast<const Item*>(hashmap_insert(map, &again));
    ASSERT_NE(nullptr, old);
    EXPECT_EQ(3u, old->key);
    EXPECT_EQ(0u, old->value);
    EXPECT_EQ(32u, map->bucket_count);
    EXPECT_EQ(12u, hashmap_count(map));
    EXPECT_EQ(33u, static_cast<const Item*>(hashmap_find(map, &again))->value);
    for (uint64_t k = 0; k < 12; k++) {
        Item key = Key(k);
        EXPECT_NE(nullptr, hashmap_find(map, &key)) << k;
    }
    ExpectRobinHoodLayout(map);
    hashmap_destroy(map);
}

TEST(HashMap, ShrinksByHalvesButNotBelowItsCreationCapacity)
{
    hashmap* map = NewMap(16);
    for (uint64_t k = 0; k < 25; k++) {
        Item item = Key(k);
        hashmap_insert(map, &item);
    }
    ASSERT_EQ(64u, map->bucket_count);
    const struct {
        uint32_t count_after, buckets;
    } steps[] = {{7, 64}, {6, 32}, {4, 32}, {3, 16}, {1, 16}, {0, 16}};
    uint64_t next = 0;
    for (const auto& s : steps) {
        while (hashmap_count(map) > s.count_after) {
            Item key = Key(next++);
            ASSERT_NE(nullptr, hashmap_remove(map, &key));
        }
        EXPECT_EQ(s.buckets, map->bucket_count) << "count " << s.count_after;
        ExpectRobinHoodLayout(map);
    }
    hashmap_destroy(map);
}

TEST(HashMap, KeysAgreeingInTheKeptHashBitsAreToldApartByCompare)
{
    hashmap* map = NewMap(16);
    // Same bits 0-47; the second also differs in bits 48-63, which are dropped.
    Item a = Key(1, 0x0000123456789ABCull), b = Key(2, 0xFFFF123456789ABCull), c = Key(3, 0x0000123456789ABCull);
    a.value = 10, b.value = 20, c.value = 30;
    for (Item* i : {&a, &b, &c}) {
        ASSERT_EQ(nullptr, hashmap_insert(map, i));
    }
    EXPECT_EQ(3u, hashmap_count(map));
    for (Item* i : {&a, &b, &c}) {
        const auto* found = static_cast<const Item*>(hashmap_find(map, i));
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(i->value, found->value);
    }
    ExpectRobinHoodLayout(map);
    const auto* removed = static_cast<const Item*>(hashmap_remove(map, &b));
    ASSERT_NE(nullptr, removed);
    EXPECT_EQ(20u, removed->value);
    EXPECT_EQ(30u, static_cast<const Item*>(hashmap_find(map, &c))->value);
    EXPECT_EQ(nullptr, hashmap_find(map, &b));
    ExpectRobinHoodLayout(map);
    hashmap_destroy(map);
}

// Random inserts, replacements and removals with few distinct hashes (long
// probe runs), against std::map.
TEST(HashMap, AgreesWithAReferenceMapUnderRandomChanges)
{
    hashmap* map = NewMap(16);
    std::map<uint64_t, uint32_t> ref;
    std::mt19937_64 rng(7);
    for (int step = 0; step < 20000; step++) {
        Item item = Key(rng() % 600, rng() % 37);
        item.hash = (item.key % 37) * 0x10001;  // hashes repeat across keys
        item.value = static_cast<uint32_t>(step);
        if (rng() % 3 != 0) {
            const auto* old = static_cast<const Item*>(hashmap_insert(map, &item));
            auto it = ref.find(item.key);
            ASSERT_EQ(it != ref.end(), old != nullptr);
            if (old != nullptr) {
                ASSERT_EQ(it->second, old->value);
            }
            ref[item.key] = item.value;
        } else {
            const auto* old = static_cast<const Item*>(hashmap_remove(map, &item));
            auto it = ref.find(item.key);
            ASSERT_EQ(it != ref.end(), old != nullptr);
            if (old != nullptr) {
                ASSERT_EQ(it->second, old->value);
                ref.erase(it);
            }
        }
        ASSERT_EQ(ref.size(), hashmap_count(map));
    }
    ExpectRobinHoodLayout(map);
    for (const auto& kv : ref) {
        Item key = Key(kv.first);
        key.hash = (kv.first % 37) * 0x10001;
        const auto* found = static_cast<const Item*>(hashmap_find(map, &key));
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(kv.second, found->value);
    }
    hashmap_destroy(map);
}

// A lookup ends early when its first bucket lies in a group the occupied
// mask marks empty: maps of one bucket per group, of several, and of more
// than 4096 buckets (whose mask only ever gains bits), after removals have
// emptied groups, after a clear, and for keys whose first bucket is taken
// by another key or lies in a group that holds only other keys' items.
TEST(HashMap, LookupsAgreeWithAReferenceAsGroupsFillAndEmpty)
{
    struct Case {
        uint32_t capacity;
        uint32_t items;       // inserted, then every third removed
        uint32_t hash_range;  // distinct hash values (fewer: long probe runs)
    };
    const Case cases[] = {{16, 10, 1u << 20},  {16, 40, 48},         {16, 300, 1u << 20}, {16, 300, 100},
                          {512, 30, 1u << 20}, {8192, 60, 1u << 20}, {16, 7000, 1u << 24}};
    for (const Case& c : cases) {
        hashmap* map = NewMap(c.capacity);
        std::map<uint64_t, uint64_t> ref;  // key -> hash
        std::mt19937_64 rng(c.items);
        auto hash_of = [&](uint64_t key) {
            return (key * 0x9E3779B97F4A7C15ull >> 7) % c.hash_range;
        };
        for (uint64_t k = 0; k < c.items; ++k) {
            Item item = Key(k * 3, hash_of(k * 3));
            hashmap_insert(map, &item);
            ref[item.key] = item.hash;
        }
        for (uint64_t k = 0; k < c.items; k += 3) {
            Item item = Key(k * 3, hash_of(k * 3));
            ASSERT_NE(nullptr, hashmap_remove(map, &item)) << c.items;
            ref.erase(item.key);
        }
        for (bool cleared : {false, true}) {
            if (cleared) {
                hashmap_clear(map, true);
                ref.clear();
            }
            for (int probe = 0; probe < 20000; ++probe) {
                const uint64_t key = rng() % (uint64_t{c.items} * 4);
                const Item item = Key(key, hash_of(key));
                const auto* found = static_cast<const Item*>(hashmap_find(map, &item));
                ASSERT_EQ(ref.count(key) != 0, found != nullptr) << c.items << " key " << key << " cleared " << cleared;
                hashmap_prefetch_key(map, &item);  // a hint: no effect on the map
            }
            ASSERT_EQ(ref.size(), hashmap_count(map));
        }
        hashmap_destroy(map);
    }
}

TEST(HashMap, ClearReturnsToTheCapacityOrKeepsTheGrownSize)
{
    static int released;
    for (bool keep : {false, true}) {
        released = 0;
        hashmap* map = hashmap_create(
            sizeof(Item), 16, 0, 0, ItemHash, ItemCompare, [](void*) { released++; }, nullptr);
        for (uint64_t k = 0; k < 40; k++) {
            Item item = Key(k);
            hashmap_insert(map, &item);
        }
        ASSERT_EQ(64u, map->bucket_count);
        hashmap_clear(map, keep);
        EXPECT_EQ(40, released);
        EXPECT_EQ(0u, hashmap_count(map));
        EXPECT_EQ(keep ? 64u : 16u, map->bucket_count);
        EXPECT_EQ(keep ? 64u : 16u, map->capacity);
        Item probe = Key(5);
        EXPECT_EQ(nullptr, hashmap_find(map, &probe));
        hashmap_insert(map, &probe);
        hashmap_remove(map, &probe);
        EXPECT_EQ(keep ? 64u : 16u, map->bucket_count);  // the new floor
        hashmap_destroy(map);
        EXPECT_EQ(40, released);
    }
}

TEST(HashMap, IterationAfterRemovalsGivesEachRemainingItemOnce)
{
    hashmap* map = NewMap(16);
    for (uint64_t k = 0; k < 100; k++) {
        Item item = Key(k);
        hashmap_insert(map, &item);
    }
    for (uint64_t k = 0; k < 100; k += 3) {
        Item key = Key(k);
        hashmap_remove(map, &key);
    }
    std::multiset<uint64_t> seen;
    uint32_t cursor = 0;
    void* item = nullptr;
    while (hashmap_iterate(map, &cursor, &item)) {
        seen.insert(static_cast<Item*>(item)->key);
    }
    EXPECT_EQ(66u, seen.size());
    for (uint64_t k = 0; k < 100; k++) {
        EXPECT_EQ(k % 3 == 0 ? 0u : 1u, seen.count(k)) << k;
    }
    // for_each visits the same items and stops when told to.
    size_t visited = 0;
    EXPECT_TRUE(hashmap_for_each(
        map, [](const void*, void* n) { return ++*static_cast<size_t*>(n) > 0 ? 1 : 0; }, &visited));
    EXPECT_EQ(66u, visited);
    visited = 0;
    EXPECT_FALSE(hashmap_for_each(
        map, [](const void*, void* n) { return ++*static_cast<size_t*>(n) < 5 ? 1 : 0; }, &visited));
    EXPECT_EQ(5u, visited);
    // bucket_item masks the position.
    size_t occupied = 0;
    for (uint64_t pos = 0; pos < map->bucket_count; pos++) {
        const void* a = hashmap_bucket_item(map, pos);
        EXPECT_EQ(a, hashmap_bucket_item(map, pos + map->bucket_count));
        occupied += a != nullptr ? 1 : 0;
    }
    EXPECT_EQ(66u, occupied);
    hashmap_destroy(map);
}

TEST(HashMap, NullArgumentsChangeNothing)
{
    ASSERT_TRUE(rt_test::BindRecordingLogger());
    hashmap* map = NewMap(16);
    Item item = Key(1);
    hashmap_insert(map, &item);
    rt_test::TakeLogLines();
    EXPECT_EQ(nullptr, hashmap_insert(map, nullptr));
    EXPECT_EQ(nullptr, hashmap_find(map, nullptr));
    EXPECT_EQ(nullptr, hashmap_find(nullptr, &item));
    EXPECT_EQ(nullptr, hashmap_remove(map, nullptr));  // logged, not the end of the process
    EXPECT_EQ(std::vector<std::string>{"6/4 hashmap_remove: key is null"}, rt_test::TakeLogLines());
    EXPECT_EQ(1u, hashmap_count(map));
    hashmap_destroy(map);
    hashmap_destroy(nullptr);
    hashmap_prefetch(nullptr);
}

// An allocator that fails once a budget of allocations is spent.
int g_budget = 0;
void* Budgeted(size_t size) { return g_budget-- > 0 ? std::malloc(size) : nullptr; }

TEST(HashMap, FailedGrowthSetsTheFlagAndLeavesTheMapUnchanged)
{
    g_budget = 2;  // the record and the first array
    hashmap* map = hashmap_create_with(Budgeted, nullptr, nullptr, sizeof(Item), 16, 0, 0, ItemHash, ItemCompare,
                                       nullptr, nullptr);
    ASSERT_NE(nullptr, map);
    for (uint64_t k = 0; k < 12; k++) {
        Item item = Key(k);
        ASSERT_EQ(nullptr, hashmap_insert(map, &item));
        ASSERT_FALSE(hashmap_oom(map));
    }
    Item extra = Key(99);
    EXPECT_EQ(nullptr, hashmap_insert(map, &extra));
    EXPECT_TRUE(hashmap_oom(map));
    EXPECT_EQ(12u, hashmap_count(map));
    EXPECT_EQ(16u, map->bucket_count);
    EXPECT_EQ(nullptr, hashmap_find(map, &extra));
    g_budget = 100;
    EXPECT_EQ(nullptr, hashmap_insert(map, &extra));
    EXPECT_FALSE(hashmap_oom(map));
    EXPECT_EQ(13u, hashmap_count(map));
    hashmap_destroy(map);
    // A creation that cannot get its array leaves nothing allocated (ASan checks).
    g_budget = 1;
    EXPECT_EQ(nullptr,
              hashmap_create_with(Budgeted, nullptr, nullptr, 8, 16, 0, 0, ItemHash, ItemCompare, nullptr, nullptr));
    hashmap_use_allocator(nullptr, nullptr);
    hashmap* plain = NewMap(0);  // back to the C library's functions
    ASSERT_NE(nullptr, plain);
    hashmap_destroy(plain);
}

// SipHash-2-4 reference vectors: key 00 01 .. 0f, message 00 01 .. (i-1).
const uint8_t kSipHashVectors[64][8] = {
    {0x31, 0x0e, 0x0e, 0xdd, 0x47, 0xdb, 0x6f, 0x72}, {0xfd, 0x67, 0xdc, 0x93, 0xc5, 0x39, 0xf8, 0x74},
    {0x5a, 0x4f, 0xa9, 0xd9, 0x09, 0x80, 0x6c, 0x0d}, {0x2d, 0x7e, 0xfb, 0xd7, 0x96, 0x66, 0x67, 0x85},
    {0xb7, 0x87, 0x71, 0x27, 0xe0, 0x94, 0x27, 0xcf}, {0x8d, 0xa6, 0x99, 0xcd, 0x64, 0x55, 0x76, 0x18},
    {0xce, 0xe3, 0xfe, 0x58, 0x6e, 0x46, 0xc9, 0xcb}, {0x37, 0xd1, 0x01, 0x8b, 0xf5, 0x00, 0x02, 0xab},
    {0x62, 0x24, 0x93, 0x9a, 0x79, 0xf5, 0xf5, 0x93}, {0xb0, 0xe4, 0xa9, 0x0b, 0xdf, 0x82, 0x00, 0x9e},
    {0xf3, 0xb9, 0xdd, 0x94, 0xc5, 0xbb, 0x5d, 0x7a}, {0xa7, 0xad, 0x6b, 0x22, 0x46, 0x2f, 0xb3, 0xf4},
    {0xfb, 0xe5, 0x0e, 0x86, 0xbc, 0x8f, 0x1e, 0x75}, {0x90, 0x3d, 0x84, 0xc0, 0x27, 0x56, 0xea, 0x14},
    {0xee, 0xf2, 0x7a, 0x8e, 0x90, 0xca, 0x23, 0xf7}, {0xe5, 0x45, 0xbe, 0x49, 0x61, 0xca, 0x29, 0xa1},
    {0xdb, 0x9b, 0xc2, 0x57, 0x7f, 0xcc, 0x2a, 0x3f}, {0x94, 0x47, 0xbe, 0x2c, 0xf5, 0xe9, 0x9a, 0x69},
    {0x9c, 0xd3, 0x8d, 0x96, 0xf0, 0xb3, 0xc1, 0x4b}, {0xbd, 0x61, 0x79, 0xa7, 0x1d, 0xc9, 0x6d, 0xbb},
    {0x98, 0xee, 0xa2, 0x1a, 0xf2, 0x5c, 0xd6, 0xbe}, {0xc7, 0x67, 0x3b, 0x2e, 0xb0, 0xcb, 0xf2, 0xd0},
    {0x88, 0x3e, 0xa3, 0xe3, 0x95, 0x67, 0x53, 0x93}, {0xc8, 0xce, 0x5c, 0xcd, 0x8c, 0x03, 0x0c, 0xa8},
    {0x94, 0xaf, 0x49, 0xf6, 0xc6, 0x50, 0xad, 0xb8}, {0xea, 0xb8, 0x85, 0x8a, 0xde, 0x92, 0xe1, 0xbc},
    {0xf3, 0x15, 0xbb, 0x5b, 0xb8, 0x35, 0xd8, 0x17}, {0xad, 0xcf, 0x6b, 0x07, 0x63, 0x61, 0x2e, 0x2f},
    {0xa5, 0xc9, 0x1d, 0xa7, 0xac, 0xaa, 0x4d, 0xde}, {0x71, 0x65, 0x95, 0x87, 0x66, 0x50, 0xa2, 0xa6},
    {0x28, 0xef, 0x49, 0x5c, 0x53, 0xa3, 0x87, 0xad}, {0x42, 0xc3, 0x41, 0xd8, 0xfa, 0x92, 0xd8, 0x32},
    {0xce, 0x7c, 0xf2, 0x72, 0x2f, 0x51, 0x27, 0x71}, {0xe3, 0x78, 0x59, 0xf9, 0x46, 0x23, 0xf3, 0xa7},
    {0x38, 0x12, 0x05, 0xbb, 0x1a, 0xb0, 0xe0, 0x12}, {0xae, 0x97, 0xa1, 0x0f, 0xd4, 0x34, 0xe0, 0x15},
    {0xb4, 0xa3, 0x15, 0x08, 0xbe, 0xff, 0x4d, 0x31}, {0x81, 0x39, 0x62, 0x29, 0xf0, 0x90, 0x79, 0x02},
    {0x4d, 0x0c, 0xf4, 0x9e, 0xe5, 0xd4, 0xdc, 0xca}, {0x5c, 0x73, 0x33, 0x6a, 0x76, 0xd8, 0xbf, 0x9a},
    {0xd0, 0xa7, 0x04, 0x53, 0x6b, 0xa9, 0x3e, 0x0e}, {0x92, 0x59, 0x58, 0xfc, 0xd6, 0x42, 0x0c, 0xad},
    {0xa9, 0x15, 0xc2, 0x9b, 0xc8, 0x06, 0x73, 0x18}, {0x95, 0x2b, 0x79, 0xf3, 0xbc, 0x0a, 0xa6, 0xd4},
    {0xf2, 0x1d, 0xf2, 0xe4, 0x1d, 0x45, 0x35, 0xf9}, {0x87, 0x57, 0x75, 0x19, 0x04, 0x8f, 0x53, 0xa9},
    {0x10, 0xa5, 0x6c, 0xf5, 0xdf, 0xcd, 0x9a, 0xdb}, {0xeb, 0x75, 0x09, 0x5c, 0xcd, 0x98, 0x6c, 0xd0},
    {0x51, 0xa9, 0xcb, 0x9e, 0xcb, 0xa3, 0x12, 0xe6}, {0x96, 0xaf, 0xad, 0xfc, 0x2c, 0xe6, 0x66, 0xc7},
    {0x72, 0xfe, 0x52, 0x97, 0x5a, 0x43, 0x64, 0xee}, {0x5a, 0x16, 0x45, 0xb2, 0x76, 0xd5, 0x92, 0xa1},
    {0xb2, 0x74, 0xcb, 0x8e, 0xbf, 0x87, 0x87, 0x0a}, {0x6f, 0x9b, 0xb4, 0x20, 0x3d, 0xe7, 0xb3, 0x81},
    {0xea, 0xec, 0xb2, 0xa3, 0x0b, 0x22, 0xa8, 0x7f}, {0x99, 0x24, 0xa4, 0x3c, 0xc1, 0x31, 0x57, 0x24},
    {0xbd, 0x83, 0x8d, 0x3a, 0xaf, 0xbf, 0x8d, 0xb7}, {0x0b, 0x1a, 0x2a, 0x32, 0x65, 0xd5, 0x1a, 0xea},
    {0x13, 0x50, 0x79, 0xa3, 0x23, 0x1c, 0xe6, 0x60}, {0x93, 0x2b, 0x28, 0x46, 0xe4, 0xd7, 0x06, 0x66},
    {0xe1, 0x91, 0x5f, 0x5c, 0xb1, 0xec, 0xa4, 0x6c}, {0xf3, 0x25, 0x96, 0x5c, 0xa1, 0x6d, 0x62, 0x9f},
    {0x57, 0x5f, 0xf2, 0x8e, 0x60, 0x38, 0x1b, 0xe5}, {0x72, 0x45, 0x06, 0xeb, 0x4c, 0x32, 0x8a, 0x95},
};

TEST(Hashes, SipHash24PublishedVectors)
{
    const uint64_t seed0 = 0x0706050403020100ull, seed1 = 0x0f0e0d0c0b0a0908ull;
    uint8_t message[64];
    for (int i = 0; i < 64; i++) {
        message[i] = static_cast<uint8_t>(i);
    }
    for (int len = 0; len < 64; len++) {
        uint64_t expected = 0;
        for (int b = 7; b >= 0; b--) {
            expected = (expected << 8) | kSipHashVectors[len][b];
        }
        EXPECT_EQ(expected, hash_siphash24(message, static_cast<size_t>(len), seed0, seed1)) << "length " << len;
    }
}

// SMHasher's verification of MurmurHash3 x86_128: keys {}, {0}, {0,1}, ...,
// {0..254} hashed with seed 256 - length, digests concatenated and hashed
// with seed 0; the first 32-bit word of that digest is 0xB3ECE62A.
TEST(Hashes, Murmur3X86_128Verification)
{
    uint8_t key[256];
    uint8_t digests[256 * 16];
    for (int len = 0; len < 256; len++) {
        key[len] = static_cast<uint8_t>(len);
        hash_murmur3_x86_128(key, static_cast<size_t>(len), static_cast<uint32_t>(256 - len), digests + len * 16);
    }
    uint8_t final_digest[16];
    hash_murmur3_x86_128(digests, sizeof(digests), 0, final_digest);
    const uint32_t verification = uint32_t{final_digest[0]} | uint32_t{final_digest[1]} << 8 |
                                  uint32_t{final_digest[2]} << 16 | uint32_t{final_digest[3]} << 24;
    EXPECT_EQ(0xB3ECE62Au, verification);

    uint8_t empty[16];
    hash_murmur3_x86_128("", 0, 0, empty);
    EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(empty, empty + 16));
}

TEST(Hashes, Murmur3WrapperGivesTheFirstHalfWithTheLowSeedWord)
{
    const char text[] = "The quick brown fox jumps over the lazy dog";
    for (uint32_t seed : {0u, 1u, 0x9747b28cu}) {
        uint8_t digest[16];
        hash_murmur3_x86_128(text, sizeof(text) - 1, seed, digest);
        uint64_t first = 0;
        for (int b = 7; b >= 0; b--) {
            first = (first << 8) | digest[b];
        }
        // Only the low word of seed0 counts; seed1 is not used.
        EXPECT_EQ(first, hash_murmur3_128(text, sizeof(text) - 1, (uint64_t{0xABCD} << 32) | seed, 12345)) << seed;
    }
}

}  // namespace

namespace {

uint64_t OtherHash(const void* item, uint64_t, uint64_t) { return static_cast<const Item*>(item)->key; }

TEST(HashMapCopy, CopiesBucketForBucketAndRefusesAnotherHash)
{
    hashmap* from = NewMap(16);
    for (uint64_t k = 0; k < 40; ++k) {
        hashmap_insert(from, &static_cast<const Item&>(Key(k * 7)));
    }
    hashmap* small = NewMap(16);
    const Item stale = Key(1000);
    hashmap_insert(small, &stale);
    ASSERT_TRUE(hashmap_copy_items(small, from));
    EXPECT_EQ(hashmap_count(small), 40u);
    EXPECT_EQ(hashmap_find(small, &stale), nullptr);
    std::vector<uint64_t> a;
    std::vector<uint64_t> b;
    uint32_t cursor = 0;
    void* item = nullptr;
    while (hashmap_iterate(from, &cursor, &item)) a.push_back(static_cast<Item*>(item)->key);
    cursor = 0;
    while (hashmap_iterate(small, &cursor, &item)) b.push_back(static_cast<Item*>(item)->key);
    EXPECT_EQ(a, b);
    const Item more = Key(5000);
    hashmap_insert(small, &more);  // the copy is a map of its own
    EXPECT_EQ(hashmap_count(from), 40u);
    EXPECT_NE(hashmap_find(small, &more), nullptr);
    hashmap* other = hashmap_create(sizeof(Item), 16, 0, 0, OtherHash, ItemCompare, nullptr, nullptr);
    EXPECT_FALSE(hashmap_copy_items(other, from));
    EXPECT_EQ(hashmap_count(other), 0u);
    hashmap_destroy(other);
    hashmap_destroy(small);
    hashmap_destroy(from);
}

}  // namespace

namespace {

std::vector<uint64_t> KeysInBucketOrder(hashmap* map)
{
    std::vector<uint64_t> keys;
    uint32_t cursor = 0;
    void* item = nullptr;
    while (hashmap_iterate(map, &cursor, &item)) keys.push_back(static_cast<Item*>(item)->key);
    return keys;
}

// A clone keeps its buckets in its own block: growing, shrinking, clearing,
// copying into it and destroying it must each give back the right memory
// (ASan checks the frees).
TEST(HashMapClone, IsTheSourceBucketForBucketAndAMapOfItsOwn)
{
    struct Case {
        const char* name;
        uint32_t source_items;  // the source grows from 16 buckets past 64
        uint32_t clone_capacity;
    } cases[] = {{"empty", 0, 0}, {"one_item", 1, 64}, {"grown_source", 100, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hashmap* from = NewMap(16);
        for (uint64_t k = 0; k < c.source_items; ++k) {
            hashmap_insert(from, &static_cast<const Item&>(Key(k * 7)));
        }
        hashmap* clone = hashmap_clone(from, c.clone_capacity);
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(clone->bucket_count, from->bucket_count);
        EXPECT_EQ(hashmap_count(clone), c.source_items);
        EXPECT_EQ(KeysInBucketOrder(clone), KeysInBucketOrder(from));
        // As a map made with that capacity and filled by hashmap_copy_items.
        hashmap* made = NewMap(c.clone_capacity);
        ASSERT_TRUE(hashmap_copy_items(made, from));
        EXPECT_EQ(clone->capacity, made->capacity);
        EXPECT_EQ(clone->grow_at, made->grow_at);
        hashmap_destroy(made);
        // Its own map: growing moves its buckets out of its block, removing
        // the new items shrinks it again, the source stays as it was.
        for (uint64_t k = 0; k < 200; ++k) {
            hashmap_insert(clone, &static_cast<const Item&>(Key(10000 + k)));
        }
        EXPECT_EQ(hashmap_count(from), c.source_items);
        EXPECT_EQ(hashmap_find(from, &static_cast<const Item&>(Key(10000))), nullptr);
        for (uint64_t k = 0; k < 200; ++k) {
            EXPECT_NE(hashmap_remove(clone, &static_cast<const Item&>(Key(10000 + k))), nullptr);
        }
        EXPECT_EQ(hashmap_count(clone), c.source_items);
        for (uint64_t k = 0; k < c.source_items; ++k) {
            EXPECT_NE(hashmap_find(clone, &static_cast<const Item&>(Key(k * 7))), nullptr);
        }
        hashmap_destroy(clone);
        hashmap_destroy(from);
    }
}

TEST(HashMapClone, ClearAndCopyIntoAClone)
{
    hashmap* from = NewMap(64);
    for (uint64_t k = 0; k < 10; ++k) {
        hashmap_insert(from, &static_cast<const Item&>(Key(k)));
    }
    hashmap* big = NewMap(16);
    for (uint64_t k = 0; k < 40; ++k) {
        hashmap_insert(big, &static_cast<const Item&>(Key(k + 100)));
    }
    hashmap* clone = hashmap_clone(from, 16);
    ASSERT_NE(clone, nullptr);
    ASSERT_TRUE(hashmap_copy_items(clone, big));  // another bucket count: a new array
    EXPECT_EQ(KeysInBucketOrder(clone), KeysInBucketOrder(big));
    hashmap_destroy(clone);

    for (bool keep : {false, true}) {
        clone = hashmap_clone(from, 16);
        ASSERT_NE(clone, nullptr);
        hashmap_clear(clone, keep);
        EXPECT_EQ(hashmap_count(clone), 0u);
        EXPECT_EQ(hashmap_find(clone, &static_cast<const Item&>(Key(3))), nullptr);
        hashmap_insert(clone, &static_cast<const Item&>(Key(3)));
        EXPECT_NE(hashmap_find(clone, &static_cast<const Item&>(Key(3))), nullptr);
        hashmap_destroy(clone);
    }
    EXPECT_EQ(hashmap_count(from), 10u);
    hashmap_destroy(big);
    hashmap_destroy(from);
}

void ReleaseNothing(void*) {}

TEST(HashMapClone, RefusesWhatItCannotCopyByValue)
{
    EXPECT_EQ(hashmap_clone(nullptr, 16), nullptr);
    hashmap* owning = hashmap_create(sizeof(Item), 16, 0, 0, ItemHash, ItemCompare, ReleaseNothing, nullptr);
    EXPECT_EQ(hashmap_clone(owning, 16), nullptr);
    hashmap_destroy(owning);
}

// A deferred map makes its bucket array at its first insert; until then every
// operation sees an empty map, and once filled it is the eager map bucket for
// bucket (its users' output depends on the iteration order).
hashmap* NewDeferred(uint32_t capacity)
{
    return hashmap_create_deferred(sizeof(Item), capacity, 0, 0, ItemHash, ItemCompare, nullptr, nullptr);
}

TEST(HashMapDeferred, EmptyUntilTheFirstInsertThenTheEagerMapBucketForBucket)
{
    struct Case {
        const char* name;
        uint32_t capacity;
        uint32_t items;  // 0: stays empty; 100 grows past 64 buckets
    } cases[] = {{"empty", 64, 0}, {"few", 64, 5}, {"colliding", 16, 12}, {"grown", 64, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hashmap* eager = NewMap(c.capacity);
        hashmap* lazy = NewDeferred(c.capacity);
        ASSERT_NE(lazy, nullptr);
        EXPECT_EQ(lazy->buckets, nullptr);
        EXPECT_EQ(lazy->bucket_count, eager->bucket_count);
        const Item probe = Key(3);
        EXPECT_EQ(hashmap_find(lazy, &probe), nullptr);
        EXPECT_EQ(hashmap_remove(lazy, &probe), nullptr);
        EXPECT_EQ(hashmap_bucket_item(lazy, 3), nullptr);
        EXPECT_TRUE(KeysInBucketOrder(lazy).empty());
        EXPECT_TRUE(hashmap_for_each(
            lazy, [](const void*, void*) { return 0; }, nullptr));
        hashmap_prefetch(lazy);  // a hint: makes no array
        EXPECT_EQ(lazy->buckets, nullptr);
        for (uint64_t k = 0; k < c.items; ++k) {
            // A small home range makes the probing (and so the order) matter.
            const Item item = Key(k * 3, (k * 5) % 7);
            EXPECT_EQ(hashmap_insert(eager, &item), nullptr);
            EXPECT_EQ(hashmap_insert(lazy, &item), nullptr);
        }
        EXPECT_FALSE(hashmap_oom(lazy));
        EXPECT_EQ(hashmap_count(lazy), c.items);
        EXPECT_EQ(lazy->bucket_count, eager->bucket_count);
        EXPECT_EQ(KeysInBucketOrder(lazy), KeysInBucketOrder(eager));
        // Copies of it, by clone or into another map, iterate alike.
        hashmap* clone = hashmap_clone(lazy, c.capacity);
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(KeysInBucketOrder(clone), KeysInBucketOrder(eager));
        hashmap* into = NewMap(c.capacity);
        ASSERT_TRUE(hashmap_copy_items(into, lazy));
        EXPECT_EQ(KeysInBucketOrder(into), KeysInBucketOrder(eager));
        // A copy of an empty one takes items later like any map.
        const Item later = Key(77);
        EXPECT_EQ(hashmap_insert(clone, &later), nullptr);
        EXPECT_NE(hashmap_find(clone, &later), nullptr);
        hashmap_destroy(into);
        hashmap_destroy(clone);
        hashmap_destroy(eager);
        hashmap_destroy(lazy);
    }
}

TEST(HashMapDeferred, CopiesAndClearsOfAMapWithoutItsArray)
{
    hashmap* empty = NewDeferred(64);
    hashmap* full = NewMap(64);
    for (uint64_t k = 0; k < 10; ++k) {
        hashmap_insert(full, &static_cast<const Item&>(Key(k)));
    }
    // Copying the empty deferred map empties the target, whatever its size.
    for (uint32_t capacity : {16u, 64u}) {
        hashmap* to = NewMap(capacity);
        ASSERT_TRUE(hashmap_copy_items(to, full));
        ASSERT_TRUE(hashmap_copy_items(to, empty));
        EXPECT_EQ(hashmap_count(to), 0u);
        EXPECT_EQ(to->bucket_count, empty->bucket_count);
        EXPECT_TRUE(KeysInBucketOrder(to).empty());
        EXPECT_EQ(hashmap_find(to, &static_cast<const Item&>(Key(1))), nullptr);
        ASSERT_TRUE(hashmap_copy_items(to, full));  // and it fills again
        EXPECT_EQ(KeysInBucketOrder(to), KeysInBucketOrder(full));
        hashmap_destroy(to);
    }
    // A deferred map as the target of a copy.
    hashmap* target = NewDeferred(64);
    ASSERT_TRUE(hashmap_copy_items(target, full));
    EXPECT_EQ(KeysInBucketOrder(target), KeysInBucketOrder(full));
    hashmap_destroy(target);
    for (bool keep : {false, true}) {
        hashmap* lazy = NewDeferred(16);
        hashmap_clear(lazy, keep);
        EXPECT_EQ(lazy->bucket_count, 16u);
        hashmap_insert(lazy, &static_cast<const Item&>(Key(5)));
        EXPECT_NE(hashmap_find(lazy, &static_cast<const Item&>(Key(5))), nullptr);
        hashmap_clear(lazy, keep);
        EXPECT_EQ(hashmap_count(lazy), 0u);
        hashmap_destroy(lazy);
    }
    hashmap_destroy(full);
    hashmap_destroy(empty);
}

TEST(HashMapDeferred, AFailedFirstArraySetsTheFlagAndKeepsTheMapEmpty)
{
    g_budget = 1;  // the record only
    hashmap_use_allocator(Budgeted, nullptr);
    hashmap* lazy = NewDeferred(16);
    ASSERT_NE(lazy, nullptr);
    const Item item = Key(1);
    EXPECT_EQ(hashmap_insert(lazy, &item), nullptr);
    EXPECT_TRUE(hashmap_oom(lazy));
    EXPECT_EQ(hashmap_count(lazy), 0u);
    EXPECT_EQ(hashmap_find(lazy, &item), nullptr);
    g_budget = 1;
    EXPECT_EQ(hashmap_insert(lazy, &item), nullptr);
    EXPECT_FALSE(hashmap_oom(lazy));
    EXPECT_NE(hashmap_find(lazy, &item), nullptr);
    hashmap_destroy(lazy);
    hashmap_use_allocator(nullptr, nullptr);
}

}  // namespace

namespace {

// A clone built in memory of its owner: the map's bytes end where
// hashmap_clone_size says, it iterates as its source, changes (growth past
// its room included) touch neither the source nor the owner's memory, and
// destroying it gives back only what it allocated itself (ASan reports a
// free of the owner's memory or a leak of a grown array).
TEST(HashMapCloneIn, BuildsTheCloneInTheOwnersMemoryAndNeverReleasesIt)
{
    struct Case {
        const char* name;
        bool deferred;
        uint32_t capacity;
        uint32_t items;
    } cases[] = {{"deferred_empty", true, 64, 0},
                 {"deferred_filled", true, 64, 5},
                 {"eager_empty", false, 16, 0},
                 {"eager_filled", false, 16, 12},
                 {"grown_source", false, 16, 100}};
    constexpr uint8_t kGuard = 0xA5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hashmap* from = c.deferred ? NewDeferred(c.capacity) : NewMap(c.capacity);
        for (uint64_t k = 0; k < c.items; ++k) {
            const Item item = Key(k * 3, (k * 5) % 7);
            ASSERT_EQ(hashmap_insert(from, &item), nullptr);
        }
        const std::vector<uint64_t> order = KeysInBucketOrder(from);
        const size_t size = hashmap_clone_size(from);
        ASSERT_GE(size, sizeof(hashmap));
        std::vector<uint64_t> memory(size / 8 + 8);  // 8-byte aligned, guard bytes behind
        auto* place = reinterpret_cast<uint8_t*>(memory.data());
        std::memset(place, kGuard, memory.size() * 8);

        hashmap* clone = hashmap_clone_in(from, c.capacity, place);
        ASSERT_EQ(static_cast<void*>(clone), static_cast<void*>(place));
        for (size_t i = size; i < memory.size() * 8; ++i) {
            ASSERT_EQ(place[i], kGuard) << "byte " << i << " behind the clone";
        }
        EXPECT_EQ(hashmap_count(clone), c.items);
        EXPECT_EQ(clone->bucket_count, from->bucket_count);
        EXPECT_EQ(KeysInBucketOrder(clone), order);
        hashmap* heap = hashmap_clone(from, c.capacity);  // the same map as an allocation of its own
        ASSERT_NE(heap, nullptr);
        EXPECT_EQ(clone->capacity, heap->capacity);
        EXPECT_EQ(clone->grow_at, heap->grow_at);
        EXPECT_EQ(clone->buckets == nullptr, heap->buckets == nullptr);
        hashmap_destroy(heap);

        for (uint64_t k = 0; k < 200; ++k) {  // past its room: a bucket array of its own
            ASSERT_EQ(hashmap_insert(clone, &static_cast<const Item&>(Key(10000 + k))), nullptr);
            ASSERT_FALSE(hashmap_oom(clone));
        }
        for (uint64_t k = 0; k < c.items; ++k) {
            EXPECT_NE(hashmap_find(clone, &static_cast<const Item&>(Key(k * 3, (k * 5) % 7))), nullptr);
        }
        EXPECT_EQ(hashmap_count(from), c.items);
        EXPECT_EQ(hashmap_find(from, &static_cast<const Item&>(Key(10000))), nullptr);
        hashmap_destroy(clone);
        for (size_t i = size; i < memory.size() * 8; ++i) {
            ASSERT_EQ(place[i], kGuard) << "byte " << i << " behind the clone";
        }
        EXPECT_EQ(KeysInBucketOrder(from), order);  // the source outlives its copy untouched
        hashmap_destroy(from);
    }
}

TEST(HashMapCloneIn, RefusesWhatItCannotCopyByValue)
{
    uint64_t memory[64] = {};
    EXPECT_EQ(hashmap_clone_size(nullptr), 0u);
    EXPECT_EQ(hashmap_clone_in(nullptr, 16, memory), nullptr);
    hashmap* owning = hashmap_create(sizeof(Item), 16, 0, 0, ItemHash, ItemCompare, ReleaseNothing, nullptr);
    EXPECT_EQ(hashmap_clone_size(owning), 0u);
    EXPECT_EQ(hashmap_clone_in(owning, 16, memory), nullptr);
    hashmap_destroy(owning);
    hashmap* plain = NewMap(16);
    EXPECT_EQ(hashmap_clone_in(plain, 16, nullptr), nullptr);
    hashmap_destroy(plain);
}

}  // namespace

namespace {

// Every item in bucket order, read from the bucket array itself.
std::vector<uint64_t> KeysInBucketArray(const hashmap* map)
{
    std::vector<uint64_t> keys;
    for (uint32_t i = 0; map->buckets != nullptr && i < map->bucket_count; ++i) {
        const uint8_t* bucket = map->buckets + size_t{i} * map->bucket_size;
        uint64_t header;
        std::memcpy(&header, bucket, 8);
        if ((header >> 48) != 0) {
            Item item;
            std::memcpy(&item, bucket + 8, sizeof item);
            keys.push_back(item.key);
        }
    }
    return keys;
}

// Iteration and for_each skip the bucket groups the occupied mask marks
// empty: they must still give every item in bucket order, and no group
// that holds an item may be marked empty. Up to 4096 buckets the mask is
// exact. Checked after every kind of change, at sizes that cross 64 and
// 4096 buckets and back.
void ExpectWalksSeeEveryBucket(hashmap* map)
{
    const std::vector<uint64_t> all = KeysInBucketArray(map);
    hashmap_prefetch(map);  // a hint that reads nothing and changes nothing
    ASSERT_EQ(KeysInBucketOrder(map), all);
    std::vector<uint64_t> visited;
    hashmap_for_each(
        map,
        [](const void* item, void* out) {
            static_cast<std::vector<uint64_t>*>(out)->push_back(static_cast<const Item*>(item)->key);
            return 1;
        },
        &visited);
    ASSERT_EQ(visited, all);
    // A view taken of the record walks the same items, in batches of any size.
    const hashmap_view view = hashmap_view_of(map);
    hashmap_view_prefetch(&view);
    ASSERT_EQ(view.buckets == nullptr, all.empty());
    for (uint32_t batch : {1u, 3u, 64u}) {
        std::vector<uint64_t> seen;
        const void* items[64];
        uint32_t cursor = 0;
        for (uint32_t n = 0; (n = hashmap_view_items(&view, &cursor, items, batch)) != 0;) {
            ASSERT_LE(n, batch);
            for (uint32_t i = 0; i < n; ++i) {
                seen.push_back(static_cast<const Item*>(items[i])->key);
            }
        }
        ASSERT_EQ(seen, all) << "batches of " << batch;
        ASSERT_EQ(hashmap_view_items(&view, &cursor, items, batch), 0u) << "batches of " << batch;
    }
    if (map->buckets == nullptr) {
        return;
    }
    const uint32_t groups = map->bucket_count < 64 ? map->bucket_count : 64;
    const uint32_t size = map->bucket_count / groups;
    for (uint32_t g = 0; g < groups; ++g) {
        bool held = false;
        for (uint32_t i = g * size; i < (g + 1) * size; ++i) {
            uint64_t header;
            std::memcpy(&header, map->buckets + size_t{i} * map->bucket_size, 8);
            held = held || (header >> 48) != 0;
        }
        const bool marked = ((map->occupied >> g) & 1u) != 0;
        ASSERT_TRUE(marked || !held) << "group " << g << " of " << map->bucket_count << " buckets";
        if (size <= 64) {
            ASSERT_EQ(marked, held) << "group " << g << " of " << map->bucket_count << " buckets";
        }
    }
}

TEST(HashMapOccupied, WalksSkipOnlyEmptyBucketGroups)
{
    hashmap* map = NewMap(16);
    std::mt19937_64 rng(11);
    std::vector<uint64_t> keys;
    auto insert = [&](uint64_t k) {
        Item item = Key(k, (k % 97) * 0x10001);  // repeated hashes: long probe runs
        hashmap_insert(map, &item);
    };
    auto remove = [&](uint64_t k) {
        Item item = Key(k, (k % 97) * 0x10001);
        hashmap_remove(map, &item);
    };
    ExpectWalksSeeEveryBucket(map);
    // Growth from 16 past 4096 buckets, checked at every doubling.
    uint32_t buckets = map->bucket_count;
    for (uint64_t k = 0; k < 7000; ++k) {
        insert(k * 13);
        if (map->bucket_count != buckets || k % 500 == 0) {
            buckets = map->bucket_count;
            ASSERT_NO_FATAL_FAILURE(ExpectWalksSeeEveryBucket(map));
        }
    }
    ASSERT_GT(map->bucket_count, 4096u);
    // Removals in random order shrink it again to its creation size.
    for (uint64_t k = 0; k < 7000; ++k) keys.push_back(k * 13);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (size_t i = 0; i < keys.size(); ++i) {
        remove(keys[i]);
        if (map->bucket_count != buckets || i % 250 == 0 || keys.size() - i < 40) {
            buckets = map->bucket_count;
            ASSERT_NO_FATAL_FAILURE(ExpectWalksSeeEveryBucket(map));
        }
    }
    EXPECT_EQ(map->bucket_count, 16u);
    // Mixed small changes, then clear, copy and clone.
    for (int step = 0; step < 3000; ++step) {
        const uint64_t k = rng() % 80;
        if (rng() % 3 != 0) {
            insert(k);
        } else {
            remove(k);
        }
        ASSERT_NO_FATAL_FAILURE(ExpectWalksSeeEveryBucket(map));
    }
    hashmap* copy = NewMap(64);
    ASSERT_TRUE(hashmap_copy_items(copy, map));
    ASSERT_NO_FATAL_FAILURE(ExpectWalksSeeEveryBucket(copy));
    hashmap* clone = hashmap_clone(map, 16);
    ASSERT_NO_FATAL_FAILURE(ExpectWalksSeeEveryBucket(clone));
    for (bool keep : {true, false}) {
        hashmap_clear(copy, keep);
        ASSERT_NO_FATAL_FAILURE(ExpectWalksSeeEveryBucket(copy));
        ASSERT_TRUE(hashmap_copy_items(copy, map));
    }
    hashmap* empty = NewDeferred(16);
    ASSERT_TRUE(hashmap_copy_items(copy, empty));
    ASSERT_NO_FATAL_FAILURE(ExpectWalksSeeEveryBucket(copy));
    insert(5);
    ASSERT_NO_FATAL_FAILURE(ExpectWalksSeeEveryBucket(map));
    hashmap_destroy(empty);
    hashmap_destroy(clone);
    hashmap_destroy(copy);
    hashmap_destroy(map);
}

// A view holds while the map is not changed; a value replaced in place (the
// same key again) is what the view's walk then reads.
TEST(HashMapView, SeesValuesReplacedInPlace)
{
    hashmap* map = NewMap(64);
    for (uint64_t k = 1; k <= 5; ++k) {
        Item item = Key(k);
        hashmap_insert(map, &item);
    }
    const hashmap_view view = hashmap_view_of(map);
    Item changed = Key(3);
    changed.value = 33;
    hashmap_insert(map, &changed);
    const void* items[8];
    uint32_t cursor = 0;
    const uint32_t n = hashmap_view_items(&view, &cursor, items, 8);
    ASSERT_EQ(n, 5u);
    uint32_t found = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const auto* item = static_cast<const Item*>(items[i]);
        if (item->key == 3) {
            EXPECT_EQ(item->value, 33u);
            ++found;
        }
    }
    EXPECT_EQ(found, 1u);
    hashmap_view none = hashmap_view_of(nullptr);
    cursor = 0;
    EXPECT_EQ(hashmap_view_items(&none, &cursor, items, 8), 0u);
    EXPECT_EQ(hashmap_view_items(nullptr, &cursor, items, 8), 0u);
    hashmap_destroy(map);
}

}  // namespace
