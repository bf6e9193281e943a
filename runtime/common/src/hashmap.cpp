// Robin Hood hash map and the two byte hashes that its users hash with.
#include "hashmap.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "rt_log.h"

namespace {

// The process-wide default allocator triple (atomic: maps may be created
// from several threads at once).
std::atomic<hashmap_alloc_fn> g_allocate{nullptr};
std::atomic<hashmap_realloc_fn> g_reallocate{nullptr};
std::atomic<hashmap_release_fn> g_release{nullptr};

constexpr uint64_t kHashMask = (uint64_t{1} << 48) - 1;
constexpr uint32_t kMinBuckets = 16;
constexpr uint32_t kMaxBuckets = uint32_t{1} << 31;

// A bucket: a 64-bit header (bits 0-47 hash, bits 48-63 probe distance, 0 =
// empty), then the item. Buckets are only 4-aligned, so the header goes
// through memcpy.
uint64_t Header(const uint8_t* bucket)
{
    uint64_t h;
    std::memcpy(&h, bucket, sizeof(h));
    return h;
}
// A distance of 0 marks an empty bucket, so a held item counts its distance from 1 in its home
// bucket (hash & mask), and SetHeader(bucket, 0, 0) empties a bucket.
void SetHeader(uint8_t* bucket, uint64_t hash, uint32_t distance)
{
    uint64_t h = (hash & kHashMask) | (uint64_t{distance} << 48);
    std::memcpy(bucket, &h, sizeof(h));
}
uint64_t HashOf(const uint8_t* bucket) { return Header(bucket) & kHashMask; }
uint32_t DistanceOf(const uint8_t* bucket) { return static_cast<uint32_t>(Header(bucket) >> 48); }
// The item bytes follow the 8-byte header; bucket_size is 8 plus item_size rounded up to a
// multiple of 4.
uint8_t* ItemOf(uint8_t* bucket) { return bucket + 8; }

uint8_t* Bucket(const hashmap* map, uint32_t index)
{
    // The product is taken in size_t because index times bucket_size can pass 32 bits in a large
    // map, e.g. 2^31 buckets of 24 bytes.
    return map->buckets + static_cast<size_t>(index) * map->bucket_size;
}

// Bucket groups of the occupied mask: 64 of them (fewer in a map of fewer
// buckets), each 2^group_shift buckets (SetGeometry).
uint32_t GroupShift(const hashmap* map) { return map->group_shift; }
// A group holds 2^group_shift buckets, so groups larger than 64 buckets appear from 8192 buckets
// on (shift 7).
constexpr uint32_t kExactGroup = 64;  // largest group whose bit is cleared when it empties

// For example, 1024 buckets give shift 4, so filling bucket 100 sets bit 6.
void MarkFilled(hashmap* map, uint32_t index) { map->occupied |= uint64_t{1} << (index >> GroupShift(map)); }
// Bucket `index` has just been emptied: its group's bit goes when the group
// holds nothing else (a larger group keeps its bit until the map is cleared
// or rehashed).
void MarkEmptied(hashmap* map, uint32_t index)
{
    const uint32_t shift = GroupShift(map);
    const uint32_t size = uint32_t{1} << shift;
    // From 8192 buckets on the bit stays set, so a set bit means only that the group may hold
    // items, and readers still check each bucket's distance.
    if (size > kExactGroup) {
        return;
    }
    // This is the group's first bucket: with shift 4, index 100 gives 96, and buckets 96 to 111
    // are checked.
    const uint32_t first = index >> shift << shift;
    for (uint32_t i = first; i < first + size; ++i) {
        if (DistanceOf(Bucket(map, i)) != 0) {
            return;
        }
    }
    map->occupied &= ~(uint64_t{1} << (index >> shift));
}

// False when bucket `index` lies in a group that holds no item, read from
// the front of the record only (the group size follows from the mask).
bool MayHold(const hashmap* map, uint32_t index)
{
    const uint32_t buckets = map->mask + 1;
    // This is the same shift that SetGeometry stores: mask 255 means 256 buckets, ctz 8, shift 2.
    const uint32_t shift = buckets > 64 ? static_cast<uint32_t>(__builtin_ctz(buckets)) - 6 : 0;
    return ((map->occupied >> (index >> shift)) & 1u) != 0;
}

// The first bucket from *cursor on that lies in a group with its bit set;
// false (cursor at the end) when there is none.
bool SkipEmptyGroups(const hashmap* map, uint32_t* cursor)
{
    if (*cursor >= map->bucket_count) {
        return false;
    }
    const uint32_t shift = GroupShift(map);
    const uint32_t group = *cursor >> shift;
    // Bits of the groups before the cursor's are shifted out; group stays below 64 because a map
    // has at most 64 groups.
    const uint64_t ahead = map->occupied >> group;
    if (ahead == 0) {
        *cursor = map->bucket_count;
        return false;
    }
    // When the cursor's own group is set the cursor stays, even mid-group. Otherwise it jumps to
    // the next set group: with shift 4, cursor 40 (group 2) and ahead 0b1000, it goes to group 5,
    // bucket 80.
    if ((ahead & 1u) == 0) {
        *cursor = (group + static_cast<uint32_t>(__builtin_ctzll(ahead))) << shift;
    }
    return true;
}

// Gives the power of two, at least 16, that covers capacity: 100 gives 128 and 0 gives 16. Callers
// first keep capacity at or below 2^31.
uint32_t RoundedCapacity(uint32_t capacity)
{
    uint32_t n = kMinBuckets;
    while (n < capacity) {
        n *= 2;
    }
    return n;
}

// Derives the mask, group shift and thresholds from bucket_count, so it must follow every change
// of bucket_count. 16 buckets give grow_at 12 and shrink_at 1; 128 buckets give 96 and 12.
void SetGeometry(hashmap* map)
{
    map->mask = map->bucket_count - 1;
    map->group_shift = map->bucket_count > 64 ? static_cast<uint8_t>(__builtin_ctz(map->bucket_count) - 6) : uint8_t{0};
    map->grow_at = static_cast<uint32_t>(map->bucket_count * 0.75);
    map->shrink_at = static_cast<uint32_t>(map->bucket_count * 0.10);
}

// Memory of a map: its region's when it has one, else its allocator's.
size_t RecordBytes(const hashmap* map) { return sizeof(hashmap) + 2 * size_t{map->bucket_size}; }
size_t BucketBytes(const hashmap* map) { return size_t{map->bucket_size} * map->bucket_count; }
void* Allocate(const hashmap* map, size_t bytes)
{
    // rt_region_of(map) finds the region because a regional map's record was itself allocated
    // there (HEADS stream); bucket arrays go to the ITEMS stream.
    return map->regional != 0 ? rt_region_alloc_in(rt_region_of(map), RT_REGION_ITEMS, bytes) : map->allocate(bytes);
}
void Release(const hashmap* map, void* memory, size_t bytes)
{
    // The region takes blocks back by their size; the allocator's release function gets only the
    // pointer.
    if (map->regional != 0) {
        rt_region_free(rt_region_of(map), memory, bytes);
    } else {
        map->release(memory);
    }
}

// A zeroed bucket array. With the C library's allocator, calloc hands out
// large arrays as fresh zero pages instead of writing every byte.
uint8_t* ZeroedArray(const hashmap* map, size_t bytes)
{
    if (map->regional != 0) {
        return static_cast<uint8_t*>(rt_region_calloc_in(rt_region_of(map), RT_REGION_ITEMS, bytes));
    }
    hashmap_alloc_fn allocate = map->allocate;
    // The calloc path is taken only when the allocator is std::malloc itself; any other allocator
    // gets an explicit memset.
    if (allocate == std::malloc) {
        return static_cast<uint8_t*>(std::calloc(1, bytes));
    }
    auto* array = static_cast<uint8_t*>(allocate(bytes));
    if (array != nullptr) {
        std::memset(array, 0, bytes);
    }
    return array;
}

// Gives the bucket array back, unless it lies in the map's own block (a
// deferred map may have none yet).
void ReleaseBuckets(hashmap* map)
{
    // inline_buckets marks an array that lies inside a clone's own block and goes with that block.
    // Clearing the flag lets an array adopted afterwards be released normally.
    if (map->inline_buckets == 0 && map->buckets != nullptr) {
        Release(map, map->buckets, BucketBytes(map));
    }
    map->inline_buckets = 0;
}

// The hash is cut to the 48 bits the header stores, so a fresh hash compares equal to a stored
// one.
uint64_t HashItem(const hashmap* map, const void* item) { return map->hash(item, map->seed0, map->seed1) & kHashMask; }

void SwapBuckets(uint8_t* a, uint8_t* b, uint8_t* scratch, size_t size)
{
    std::memcpy(scratch, a, size);
    std::memcpy(a, b, size);
    std::memcpy(b, scratch, size);
}

// Places the entry bucket of `into` without comparisons (keys are unique).
void PlaceEntry(hashmap* into)
{
    uint8_t* entry = into->entry;
    uint32_t index = static_cast<uint32_t>(HashOf(entry)) & into->mask;
    // The caller has put the item in the entry bucket at distance 1; the loop ends at the first
    // empty bucket.
    for (;;) {
        uint8_t* bucket = Bucket(into, index);
        if (DistanceOf(bucket) == 0) {
            std::memcpy(bucket, entry, into->bucket_size);
            MarkFilled(into, index);
            return;
        }
        // Robin Hood order: when the occupant is nearer its home than the entry, the two swap and
        // the displaced item walks on. An entry at distance 3 that meets an occupant at distance 1
        // takes the bucket, and the occupant continues at distance 2.
        if (DistanceOf(bucket) < DistanceOf(entry)) {
            SwapBuckets(bucket, entry, into->scratch, into->bucket_size);
        }
        SetHeader(entry, HashOf(entry), DistanceOf(entry) + 1);
        index = (index + 1) & into->mask;
    }
}

hashmap* MakeMap(hashmap_alloc_fn allocate, hashmap_realloc_fn reallocate, hashmap_release_fn release,
                 uint32_t item_size, uint32_t capacity, uint64_t seed0, uint64_t seed1, hashmap_hash_fn hash,
                 hashmap_compare_fn compare, hashmap_item_release_fn item_release, void* udata, bool deferred,
                 rt_region* region);

// Moves every item into a new array of the given bucket count. False (map
// unchanged) when it cannot be allocated.
bool Rehash(hashmap* map, uint32_t new_capacity)
{
    // A request above 2^31 buckets is refused, and the map stays untouched.
    if (new_capacity > kMaxBuckets) {
        return false;
    }
    // The new array is built in a temporary, non-deferred map with the same functions, seeds and
    // region, so every item lands by the same hash.
    hashmap* tmp = MakeMap(map->allocate, map->reallocate, map->release, map->item_size, new_capacity, map->seed0,
                           map->seed1, map->hash, map->compare, map->item_release, map->udata, false,
                           map->regional != 0 ? rt_region_of(map) : nullptr);
    if (tmp == nullptr) {
        return false;
    }
    for (uint32_t i = 0; i < map->bucket_count; i++) {
        uint8_t* bucket = Bucket(map, i);
        if (DistanceOf(bucket) == 0) {
            continue;
        }
        // Each item restarts at distance 1 with its stored hash, so the user's hash function is
        // not called again.
        std::memcpy(tmp->entry, bucket, map->bucket_size);
        SetHeader(tmp->entry, HashOf(bucket), 1);
        PlaceEntry(tmp);
    }
    // The old array goes only after every item has moved. The temporary record is then released;
    // the map keeps its own capacity field.
    ReleaseBuckets(map);
    map->buckets = tmp->buckets;
    map->bucket_count = tmp->bucket_count;
    map->occupied = tmp->occupied;
    SetGeometry(map);
    Release(tmp, tmp, RecordBytes(tmp));
    return true;
}

// The index of the bucket holding key, or -1.
int64_t Lookup(hashmap* map, const void* key)
{
    // A deferred map without an array holds nothing.
    if (map->buckets == nullptr) {
        return -1;
    }
    const uint64_t hash = HashItem(map, key);
    uint32_t index = static_cast<uint32_t>(hash) & map->mask;
    if (!MayHold(map, index)) {  // an empty first bucket: the key is absent
        return -1;
    }
    // The scan runs to the first empty bucket. Insert keeps count at or below grow_at (75%), so an
    // empty bucket exists. Hashes are compared first, which spares most compare calls.
    for (;;) {
        uint8_t* bucket = Bucket(map, index);
        if (DistanceOf(bucket) == 0) {
            return -1;
        }
        if (HashOf(bucket) == hash && map->compare(key, ItemOf(bucket), map->udata) == 0) {
            return index;
        }
        index = (index + 1) & map->mask;
    }
}

void ReleaseItems(hashmap* map)
{
    // Only held buckets are released; a deferred map without an array has none.
    if (map->item_release == nullptr || map->buckets == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < map->bucket_count; i++) {
        uint8_t* bucket = Bucket(map, i);
        if (DistanceOf(bucket) != 0) {
            map->item_release(ItemOf(bucket));
        }
    }
}

}  // namespace

namespace {

// The map record; its bucket array now, or (deferred) at the first insert;
// in `region` unless it is NULL.
hashmap* MakeMap(hashmap_alloc_fn allocate, hashmap_realloc_fn reallocate, hashmap_release_fn release,
                 uint32_t item_size, uint32_t capacity, uint64_t seed0, uint64_t seed1, hashmap_hash_fn hash,
                 hashmap_compare_fn compare, hashmap_item_release_fn item_release, void* udata, bool deferred,
                 rt_region* region)
{
    // Null allocator functions fall back to the C library's.
    allocate = allocate != nullptr ? allocate : std::malloc;
    reallocate = reallocate != nullptr ? reallocate : std::realloc;
    release = release != nullptr ? release : std::free;
    // Every creation, even one rejected just below, makes this triple the process-wide default
    // that later hashmap_create, deferred and clone calls take.
    g_allocate.store(allocate);
    g_reallocate.store(reallocate);
    g_release.store(release);
    // Limits: at most 2^31 buckets and 2^30-byte items, and both a hash and a compare function are
    // required.
    if (capacity > kMaxBuckets || item_size > (uint32_t{1} << 30) || hash == nullptr || compare == nullptr) {
        return nullptr;
    }
    const uint32_t buckets = RoundedCapacity(capacity);
    // For example, item_size 13 rounds to 16, giving 24-byte buckets; the record carries two more
    // buckets (scratch, entry) behind it.
    const uint32_t bucket_size = 8 + ((item_size + 3) & ~uint32_t{3});
    const size_t record = sizeof(hashmap) + 2 * size_t{bucket_size};
    auto* map = static_cast<hashmap*>(region != nullptr ? rt_region_alloc_in(region, RT_REGION_HEADS, record)
                                                        : allocate(record));
    if (map == nullptr) {
        return nullptr;
    }
    // Only the record proper is zeroed (count, occupied, oom, in_owner, inline_buckets); scratch
    // and entry are written before they are read.
    std::memset(map, 0, sizeof(hashmap));
    map->regional = region != nullptr ? 1 : 0;
    map->allocate = allocate;
    map->reallocate = reallocate;
    map->release = release;
    map->item_size = item_size;
    // capacity is the rounded starting size: remove shrinks no further than this, and clear
    // without keep_capacity returns to it.
    map->capacity = buckets;
    map->bucket_count = buckets;
    map->seed0 = seed0;
    map->seed1 = seed1;
    map->hash = hash;
    map->compare = compare;
    map->item_release = item_release;
    map->udata = udata;
    map->bucket_size = bucket_size;
    map->scratch = reinterpret_cast<uint8_t*>(map + 1);
    map->entry = map->scratch + bucket_size;
    // A deferred map gets no array until EnsureBuckets, but bucket_count is set now so that
    // SetGeometry's values hold.
    map->buckets = deferred ? nullptr : ZeroedArray(map, size_t{bucket_size} * buckets);
    if (map->buckets == nullptr && !deferred) {
        Release(map, map, record);
        return nullptr;
    }
    SetGeometry(map);
    return map;
}

// The bucket array of a deferred map, made when it is first needed.
bool EnsureBuckets(hashmap* map)
{
    // This also rebuilds an array that hashmap_copy_items dropped when it copied from a map that
    // had none.
    if (map->buckets == nullptr) {
        map->inline_buckets = 0;
        map->buckets = ZeroedArray(map, BucketBytes(map));
    }
    return map->buckets != nullptr;
}

}  // namespace

// Makes a ready map with the given allocator functions, which also become the process defaults.
struct hashmap* hashmap_create_with(hashmap_alloc_fn allocate, hashmap_realloc_fn reallocate,
                                    hashmap_release_fn release, uint32_t item_size, uint32_t capacity, uint64_t seed0,
                                    uint64_t seed1, hashmap_hash_fn hash, hashmap_compare_fn compare,
                                    hashmap_item_release_fn item_release, void* udata)
{
    return MakeMap(allocate, reallocate, release, item_size, capacity, seed0, seed1, hash, compare, item_release, udata,
                   false, nullptr);
}

// The array is made at the first insert, and the allocator comes from the current process
// defaults.
struct hashmap* hashmap_create_deferred(uint32_t item_size, uint32_t capacity, uint64_t seed0, uint64_t seed1,
                                        hashmap_hash_fn hash, hashmap_compare_fn compare,
                                        hashmap_item_release_fn item_release, void* udata)
{
    return MakeMap(g_allocate.load(), g_reallocate.load(), g_release.load(), item_size, capacity, seed0, seed1, hash,
                   compare, item_release, udata, true, nullptr);
}

// While the map is regional, its record and arrays come from the region rather than from the
// allocator triple.
struct hashmap* hashmap_create_deferred_in(rt_region* region, uint32_t item_size, uint32_t capacity, uint64_t seed0,
                                           uint64_t seed1, hashmap_hash_fn hash, hashmap_compare_fn compare,
                                           hashmap_item_release_fn item_release, void* udata)
{
    return MakeMap(g_allocate.load(), g_reallocate.load(), g_release.load(), item_size, capacity, seed0, seed1, hash,
                   compare, item_release, udata, true, region);
}

struct hashmap* hashmap_create(uint32_t item_size, uint32_t capacity, uint64_t seed0, uint64_t seed1,
                               hashmap_hash_fn hash, hashmap_compare_fn compare, hashmap_item_release_fn item_release,
                               void* udata)
{
    return hashmap_create_with(g_allocate.load(), g_reallocate.load(), g_release.load(), item_size, capacity, seed0,
                               seed1, hash, compare, item_release, udata);
}

const void* hashmap_insert(struct hashmap* map, const void* item)
{
    if (map == nullptr || item == nullptr) {
        return nullptr;
    }
    // oom describes only the latest insert. A NULL return means either a new item or a failure,
    // and hashmap_oom tells them apart.
    map->oom = 0;
    // Growth comes before placement, at count == grow_at, even when the item would replace one: 16
    // buckets holding 12 items double to 32 on the 13th insert.
    if (!EnsureBuckets(map) || (map->count == map->grow_at && !Rehash(map, map->bucket_count * 2))) {
        map->oom = 1;
        return nullptr;
    }
    uint8_t* entry = map->entry;
    // The entry bucket behind the record carries the item in flight, starting at distance 1 in its
    // home bucket.
    SetHeader(entry, HashItem(map, item), 1);
    std::memcpy(ItemOf(entry), item, map->item_size);
    uint32_t index = static_cast<uint32_t>(HashOf(entry)) & map->mask;
    for (;;) {
        uint8_t* bucket = Bucket(map, index);
        if (DistanceOf(bucket) == 0) {
            std::memcpy(bucket, entry, map->bucket_size);
            MarkFilled(map, index);
            map->count++;
            return nullptr;
        }
        // On an equal key only the item bytes change and the header stays. The old item is copied
        // to scratch and returned; it is valid until the next insert or remove reuses scratch.
        if (HashOf(bucket) == HashOf(entry) && map->compare(ItemOf(entry), ItemOf(bucket), map->udata) == 0) {
            std::memcpy(map->scratch, ItemOf(bucket), map->item_size);
            std::memcpy(ItemOf(bucket), ItemOf(entry), map->item_size);
            return map->scratch;
        }
        // By the Robin Hood order, an equal key cannot lie beyond a bucket whose item is nearer
        // home than the entry. So after a swap the carried item is already in the map, and no
        // later compare matches it.
        if (DistanceOf(bucket) < DistanceOf(entry)) {
            SwapBuckets(bucket, entry, map->scratch, map->bucket_size);
        }
        SetHeader(entry, HashOf(entry), DistanceOf(entry) + 1);
        index = (index + 1) & map->mask;
    }
}

const void* hashmap_find(struct hashmap* map, const void* key)
{
    if (map == nullptr || key == nullptr) {
        return nullptr;
    }
    // The pointer leads into the bucket itself, so a later insert, remove or rehash may move the
    // item.
    int64_t index = Lookup(map, key);
    return index < 0 ? nullptr : ItemOf(Bucket(map, static_cast<uint32_t>(index)));
}

const void* hashmap_remove(struct hashmap* map, const void* key)
{
    // A null key is logged even when the map is null too.
    if (key == nullptr) {
        RT_LOG("hashmap_remove", RT_LOG_ERROR, "key is null");
        return nullptr;
    }
    if (map == nullptr) {
        return nullptr;
    }
    int64_t found = Lookup(map, key);
    if (found < 0) {
        return nullptr;
    }
    uint32_t index = static_cast<uint32_t>(found);
    // The removed item is saved in scratch before its bucket is overwritten; the return value
    // points there.
    std::memcpy(map->scratch, ItemOf(Bucket(map, index)), map->item_size);
    for (;;) {
        uint8_t* current = Bucket(map, index);
        uint32_t next_index = (index + 1) & map->mask;
        uint8_t* next = Bucket(map, next_index);
        // Backward shift: it stops when the next bucket is empty (0) or at its home (1). With
        // A(d1) at 5, B(d2) at 6 and C(d1) at 7, removing A moves B to 5 at distance 1 and empties
        // 6, while C stays.
        if (DistanceOf(next) < 2) {
            SetHeader(current, 0, 0);
            MarkEmptied(map, index);
            break;
        }
        std::memcpy(current, next, map->bucket_size);
        SetHeader(current, HashOf(current), DistanceOf(current) - 1);
        index = next_index;
    }
    map->count--;
    // The map shrinks only while above its creation size. Grown from 16 to 128 buckets (shrink_at
    // 12), the removal that leaves 12 items halves it to 64.
    if (map->bucket_count > map->capacity && map->count <= map->shrink_at) {
        Rehash(map, map->bucket_count / 2);  // a failure leaves the map as it is
    }
    return map->scratch;
}

void hashmap_clear(struct hashmap* map, bool keep_capacity)
{
    if (map == nullptr) {
        return;
    }
    map->count = 0;
    // item_release runs on the held items before the buckets are zeroed.
    ReleaseItems(map);
    map->occupied = 0;
    if (map->buckets == nullptr) {  // a deferred map that never held an item
        // With keep_capacity the current size becomes the new floor; otherwise the size returns to
        // capacity.
        map->capacity = keep_capacity ? map->bucket_count : map->capacity;
        map->bucket_count = map->capacity;
        SetGeometry(map);
        return;
    }
    if (keep_capacity) {
        map->capacity = map->bucket_count;
    } else if (map->bucket_count != map->capacity) {
        // Allocate does not zero; the memset below clears the new array.
        auto* fresh = static_cast<uint8_t*>(Allocate(map, size_t{map->bucket_size} * map->capacity));
        if (fresh != nullptr) {
            ReleaseBuckets(map);
            map->buckets = fresh;
        }
        // After a failed allocation the larger array stays; only its first
        // capacity buckets are used.
        map->bucket_count = map->capacity;
    }
    std::memset(map->buckets, 0, size_t{map->bucket_size} * map->bucket_count);
    SetGeometry(map);
}

void hashmap_destroy(struct hashmap* map)
{
    if (map == nullptr) {
        return;
    }
    // Items go first, then the array unless it is inline, then the record unless the caller owns
    // it (hashmap_clone_in).
    ReleaseItems(map);
    ReleaseBuckets(map);
    if (map->in_owner == 0) {
        Release(map, map, RecordBytes(map));
    }
}

uint32_t hashmap_count(const struct hashmap* map) { return map != nullptr ? map->count : 0; }

bool hashmap_oom(const struct hashmap* map) { return map != nullptr && map->oom != 0; }

bool hashmap_iterate(struct hashmap* map, uint32_t* cursor, void** item)
{
    if (map == nullptr || cursor == nullptr || item == nullptr) {
        return false;
    }
    // A set group bit may cover empty buckets, so each bucket's distance is still checked. On
    // success the cursor stands one past the returned bucket; at the end it stands at
    // bucket_count.
    while (map->buckets != nullptr && SkipEmptyGroups(map, cursor)) {
        uint8_t* bucket = Bucket(map, *cursor);
        (*cursor)++;
        if (DistanceOf(bucket) != 0) {
            *item = ItemOf(bucket);
            return true;
        }
    }
    return false;
}

void hashmap_prefetch(const struct hashmap* map)
{
    if (map == nullptr || map->buckets == nullptr) {
        return;
    }
    const uint32_t shift = GroupShift(map);
    // One prefetch per occupied group, at its first bucket, so at most 64.
    for (uint64_t groups = map->occupied; groups != 0; groups &= groups - 1) {
        const auto g = static_cast<uint32_t>(__builtin_ctzll(groups));
        __builtin_prefetch(Bucket(map, g << shift));
    }
}

void hashmap_prefetch_key(const struct hashmap* map, const void* key)
{
    if (map == nullptr || map->buckets == nullptr || key == nullptr) {
        return;
    }
    const uint32_t index = static_cast<uint32_t>(HashItem(map, key)) & map->mask;
    // When the group is empty, Lookup stops at the mask check and reads no bucket, so nothing is
    // prefetched.
    if (MayHold(map, index)) {
        __builtin_prefetch(Bucket(map, index));
    }
}

void hashmap_prefetch_insert(const struct hashmap* map, const void* key)
{
    if (map == nullptr || map->buckets == nullptr || key == nullptr) {
        return;
    }
    const uint32_t index = static_cast<uint32_t>(HashItem(map, key)) & map->mask;
    // Write prefetch of the home bucket, where the insert's probe starts.
    __builtin_prefetch(Bucket(map, index), 1);
    // An insert composes the item in the entry bucket behind the record
    // (the scratch bucket beside it takes what a swap moves).
    __builtin_prefetch(map->entry, 1);
    __builtin_prefetch(map->entry + map->bucket_size - 1, 1);
}

hashmap_view hashmap_view_of(const struct hashmap* map)
{
    hashmap_view v{};
    // The view stays all zero when there is no array or no item. Otherwise it copies the array
    // pointer and the mask, so it goes stale once an insert, remove or rehash changes the array.
    if (map != nullptr && map->buckets != nullptr && map->count != 0) {
        v.buckets = map->buckets;
        v.occupied = map->occupied;
        v.bucket_size = map->bucket_size;
        v.group_shift = GroupShift(map);
    }
    return v;
}

uint32_t hashmap_view_items(const hashmap_view* view, uint32_t* cursor, const void** items, uint32_t max)
{
    if (view == nullptr || cursor == nullptr || items == nullptr || view->buckets == nullptr) {
        return 0;
    }
    // Bucket i lies in group i >> shift; the groups left to visit are the
    // occupied ones from the cursor's on (64 groups at most).
    const uint32_t shift = view->group_shift;
    uint32_t n = 0;
    if (shift == 0) {
        // A group is one bucket: the set bits from the cursor's on are the
        // buckets to read.
        const uint32_t from = *cursor;
        const uint8_t* buckets = view->buckets;
        const size_t size = view->bucket_size;
        // The check from < 64 guards the shift, and bits below the cursor are cleared. With
        // occupied bits {2,5,9}, cursor 0 and max 2, the call gives 2 and 5 and leaves the cursor
        // at 9; the next call gives 9 and sets the cursor to 64, the end.
        uint64_t left = from < 64 ? view->occupied >> from << from : 0;
        uint32_t next = 64;
        for (; left != 0; left &= left - 1) {
            const auto i = static_cast<uint32_t>(__builtin_ctzll(left));
            if (n == max) {
                next = i;
                break;
            }
            const uint8_t* bucket = buckets + i * size;
            if (DistanceOf(bucket) != 0) {
                items[n++] = bucket + 8;
            }
        }
        *cursor = next;
        return n;
    }
    while (n < max) {
        const uint32_t group = *cursor >> shift;
        // Group 64 or beyond is the end; in a map of over 64 buckets, 64 << shift equals
        // bucket_count.
        if (group >= 64) {
            break;
        }
        const uint64_t ahead = view->occupied >> group;
        if (ahead == 0) {
            *cursor = 64u << shift;
            break;
        }
        // The read resumes inside the cursor's group when its bit is set, else at the next set
        // group: with shift 4, cursor 0 and only bit 3 set, buckets 48 to 63 are read.
        uint32_t i = (ahead & 1u) != 0 ? *cursor : (group + static_cast<uint32_t>(__builtin_ctzll(ahead))) << shift;
        const uint32_t end = ((i >> shift) + 1) << shift;
        for (; i < end && n < max; ++i) {
            const uint8_t* bucket = view->buckets + static_cast<size_t>(i) * view->bucket_size;
            if (DistanceOf(bucket) != 0) {
                items[n++] = bucket + 8;
            }
        }
        *cursor = i;
    }
    return n;
}

void hashmap_view_prefetch(const hashmap_view* view)
{
    if (view == nullptr || view->buckets == nullptr) {
        return;
    }
    for (uint64_t groups = view->occupied; groups != 0; groups &= groups - 1) {
        const auto g = static_cast<uint32_t>(__builtin_ctzll(groups));
        __builtin_prefetch(view->buckets + (static_cast<size_t>(g) << view->group_shift) * view->bucket_size);
    }
}

bool hashmap_for_each(struct hashmap* map, int (*visitor)(const void* item, void* udata), void* udata)
{
    // Returns true when there is no map, visitor or array. A visitor returning 0 stops the walk
    // and makes the result false.
    if (map == nullptr || visitor == nullptr || map->buckets == nullptr) {
        return true;
    }
    // SkipEmptyGroups moves i into an occupied group before each read, and i++ then steps bucket
    // by bucket.
    for (uint32_t i = 0; SkipEmptyGroups(map, &i); i++) {
        uint8_t* bucket = Bucket(map, i);
        if (DistanceOf(bucket) != 0 && visitor(ItemOf(bucket), udata) == 0) {
            return false;
        }
    }
    return true;
}

const void* hashmap_bucket_item(struct hashmap* map, uint64_t position)
{
    if (map == nullptr || map->buckets == nullptr) {
        return nullptr;
    }
    // Any 64-bit position picks a bucket by its low bits: position 1000 in 256 buckets reads
    // bucket 232 (1000 & 255). An empty bucket gives NULL.
    uint8_t* bucket = Bucket(map, static_cast<uint32_t>(position & map->mask));
    return DistanceOf(bucket) != 0 ? ItemOf(bucket) : nullptr;
}

void hashmap_use_allocator(hashmap_alloc_fn allocate, hashmap_release_fn release)
{
    // Only alloc and release are set; the realloc default stays. Existing maps keep their own
    // functions, and the next map creation overwrites these defaults with its own triple.
    g_allocate.store(allocate);
    g_release.store(release);
}

// ---------------------------------------------------------------- SipHash-2-4

namespace {

// Here b ranges from 13 to 32, so neither shift is 64.
uint64_t Rotl64(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Little-endian loads (both hashes read their input little-endian).
uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    // memcpy allows unaligned input.
    std::memcpy(&v, p, sizeof(v));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

// The four 64-bit SipHash state words. Round is one SipRound, and Compress absorbs one message
// word with two rounds, the 2 of SipHash-2-4.
struct SipState {
    uint64_t v0, v1, v2, v3;
    void Round()
    {
        v0 += v1;
        v1 = Rotl64(v1, 13);
        v1 ^= v0;
        v0 = Rotl64(v0, 32);
        v2 += v3;
        v3 = Rotl64(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = Rotl64(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = Rotl64(v1, 17);
        v1 ^= v2;
        v2 = Rotl64(v2, 32);
    }
    void Compress(uint64_t m)
    {
        v3 ^= m;
        Round();
        Round();
        v0 ^= m;
    }
};

}  // namespace

uint64_t hash_siphash24(const void* data, size_t length, uint64_t seed0, uint64_t seed1)
{
    const auto* in = static_cast<const uint8_t*>(data);
    // The two seeds act as the 64-bit key halves, XORed into the standard initial constants.
    SipState s{seed0 ^ 0x736f6d6570736575ull, seed1 ^ 0x646f72616e646f6dull, seed0 ^ 0x6c7967656e657261ull,
               seed1 ^ 0x7465646279746573ull};
    // Whole 8-byte words come first. For length 11, bytes 0 to 7 are compressed, and the last word
    // holds bytes 8 to 10 in its low bytes and 11 in its top byte.
    const size_t whole = length - length % 8;
    for (size_t i = 0; i < whole; i += 8) {
        s.Compress(Load64(in + i));
    }
    uint64_t last = static_cast<uint64_t>(length & 0xff) << 56;
    for (size_t i = 0; i < length % 8; i++) {
        last |= static_cast<uint64_t>(in[whole + i]) << (8 * i);
    }
    s.Compress(last);
    // Finalization: v2 ^= 0xff, then four rounds, the 4 of SipHash-2-4.
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; i++) {
        s.Round();
    }
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// ---------------------------------------------------------------- MurmurHash3 x86_128

namespace {

// Here r ranges from 13 to 19, so neither shift is 32.
uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

uint32_t Fmix32(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

constexpr uint32_t kC1 = 0x239b961bu, kC2 = 0xab0e9789u, kC3 = 0x38b34ae5u, kC4 = 0xa1e38b93u;

void Murmur3Words(const uint8_t* in, size_t length, uint32_t seed, uint32_t h[4])
{
    // Four 32-bit lanes, all starting from the seed, each absorb one word of every 16-byte block
    // and then add the next lane's state.
    uint32_t h1 = seed, h2 = seed, h3 = seed, h4 = seed;
    const size_t blocks = length / 16;
    for (size_t i = 0; i < blocks; i++) {
        const uint8_t* b = in + i * 16;
        uint32_t k1 = Load32(b), k2 = Load32(b + 4), k3 = Load32(b + 8), k4 = Load32(b + 12);
        k1 *= kC1;
        k1 = Rotl32(k1, 15);
        k1 *= kC2;
        h1 ^= k1;
        h1 = Rotl32(h1, 19);
        h1 += h2;
        h1 = h1 * 5 + 0x561ccd1bu;
        k2 *= kC2;
        k2 = Rotl32(k2, 16);
        k2 *= kC3;
        h2 ^= k2;
        h2 = Rotl32(h2, 17);
        h2 += h3;
        h2 = h2 * 5 + 0x0bcaa747u;
        k3 *= kC3;
        k3 = Rotl32(k3, 17);
        k3 *= kC4;
        h3 ^= k3;
        h3 = Rotl32(h3, 15);
        h3 += h4;
        h3 = h3 * 5 + 0x96cd1c35u;
        k4 *= kC4;
        k4 = Rotl32(k4, 18);
        k4 *= kC1;
        h4 ^= k4;
        h4 = Rotl32(h4, 13);
        h4 += h1;
        h4 = h4 * 5 + 0x32ac3b17u;
    }
    const uint8_t* tail = in + blocks * 16;
    const size_t rest = length & 15;
    uint32_t k[4] = {0, 0, 0, 0};
    // The tail bytes are packed little-endian into up to four words, and each non-empty word is
    // mixed into its lane as MurmurHash3's tail switch falls through. With rest 9, k[2] (byte 8),
    // k[1] and k[0] are mixed.
    for (size_t i = 0; i < rest; i++) {
        k[i / 4] |= uint32_t{tail[i]} << (8 * (i % 4));
    }
    if (rest > 12) {
        k[3] *= kC4;
        k[3] = Rotl32(k[3], 18);
        k[3] *= kC1;
        h4 ^= k[3];
    }
    if (rest > 8) {
        k[2] *= kC3;
        k[2] = Rotl32(k[2], 17);
        k[2] *= kC4;
        h3 ^= k[2];
    }
    if (rest > 4) {
        k[1] *= kC2;
        k[1] = Rotl32(k[1], 16);
        k[1] *= kC3;
        h2 ^= k[1];
    }
    if (rest > 0) {
        k[0] *= kC1;
        k[0] = Rotl32(k[0], 15);
        k[0] *= kC2;
        h1 ^= k[0];
    }
    // The length enters as 32 bits.
    const auto len = static_cast<uint32_t>(length);
    h1 ^= len;
    h2 ^= len;
    h3 ^= len;
    h4 ^= len;
    // The lanes are cross-added, finalized by Fmix32, and cross-added again.
    h1 += h2;
    h1 += h3;
    h1 += h4;
    h2 += h1;
    h3 += h1;
    h4 += h1;
    h1 = Fmix32(h1);
    h2 = Fmix32(h2);
    h3 = Fmix32(h3);
    h4 = Fmix32(h4);
    h1 += h2;
    h1 += h3;
    h1 += h4;
    h2 += h1;
    h3 += h1;
    h4 += h1;
    h[0] = h1;
    h[1] = h2;
    h[2] = h3;
    h[3] = h4;
}

}  // namespace

void hash_murmur3_x86_128(const void* data, size_t length, uint32_t seed, uint8_t out[16])
{
    uint32_t h[4];
    Murmur3Words(static_cast<const uint8_t*>(data), length, seed, h);
    // The four words are written little-endian byte by byte, so the output bytes are the same on
    // any host.
    for (int w = 0; w < 4; w++) {
        for (int b = 0; b < 4; b++) {
            out[w * 4 + b] = static_cast<uint8_t>(h[w] >> (8 * b));
        }
    }
}

uint64_t hash_murmur3_128(const void* data, size_t length, uint64_t seed0, uint64_t seed1)
{
    uint32_t h[4];
    // Only the low 32 bits of seed0 are used and seed1 is ignored; the result is h[0] in the low
    // half and h[1] in the high half.
    Murmur3Words(static_cast<const uint8_t*>(data), length, static_cast<uint32_t>(seed0), h);
    return uint64_t{h[0]} | uint64_t{h[1]} << 32;
}

bool hashmap_copy_items(struct hashmap* to, const struct hashmap* from)
{
    // Raw buckets are only valid in a map that places items alike: same item size, hash, compare
    // and seeds. Neither map may have an item release function.
    if (to == nullptr || from == nullptr || to->item_size != from->item_size || to->hash != from->hash ||
        to->compare != from->compare || to->item_release != nullptr || from->item_release != nullptr ||
        to->seed0 != from->seed0 || to->seed1 != from->seed1) {
        return false;
    }
    const size_t bytes = size_t{from->bucket_size} * from->bucket_count;
    if (from->buckets == nullptr) {  // nothing held yet: `to` holds nothing either
        // On a differing size, to's array is dropped and to becomes deferred at from's size;
        // EnsureBuckets makes the array at the next insert.
        if (to->bucket_count != from->bucket_count) {
            ReleaseBuckets(to);
            to->buckets = nullptr;
            to->bucket_count = from->bucket_count;
            SetGeometry(to);
        } else if (to->buckets != nullptr) {
            std::memset(to->buckets, 0, bytes);
        }
        to->count = 0;
        to->occupied = 0;
        to->oom = 0;
        return true;
    }
    if (to->bucket_count != from->bucket_count || to->buckets == nullptr) {
        // The array is not zeroed, since the memcpy below fills every byte. On failure `to` is
        // unchanged and the result is false.
        auto* buckets = static_cast<uint8_t*>(Allocate(to, bytes));
        if (buckets == nullptr) {
            return false;
        }
        ReleaseBuckets(to);
        to->buckets = buckets;
        to->bucket_count = from->bucket_count;
        SetGeometry(to);
    }
    // to's own capacity field stays as it was.
    std::memcpy(to->buckets, from->buckets, bytes);
    to->count = from->count;
    to->occupied = from->occupied;
    to->oom = 0;
    return true;
}

namespace {

// The bytes of a clone's block: record, scratch and entry buckets, and the
// source's bucket array unless it has none yet.
size_t CloneBytes(const hashmap* from)
{
    // For example, 24-byte buckets and 16 buckets give sizeof(hashmap) + 48 + 384 bytes.
    const size_t buckets = from->buckets != nullptr ? size_t{from->bucket_size} * from->bucket_count : 0;
    return sizeof(hashmap) + 2 * size_t{from->bucket_size} + buckets;
}

// Builds the clone of `from` in `block` (CloneBytes(from) bytes). A source
// that never held an item gives a copy that makes its array when it is first
// needed, as its source would.
hashmap* CloneInto(const hashmap* from, uint32_t capacity, void* block)
{
    // A clone takes the current process default allocator, not the source's.
    hashmap_alloc_fn allocate = g_allocate.load();
    hashmap_realloc_fn reallocate = g_reallocate.load();
    hashmap_release_fn release = g_release.load();
    auto* map = static_cast<hashmap*>(block);
    std::memcpy(map, from, sizeof(hashmap));  // item geometry, functions, seeds, count
    map->allocate = allocate != nullptr ? allocate : std::malloc;
    map->reallocate = reallocate != nullptr ? reallocate : std::realloc;
    map->release = release != nullptr ? release : std::free;
    map->oom = 0;
    map->in_owner = 0;
    // A clone never lies in a region; its block goes with its release function, or stays with its
    // owner when in_owner is set.
    map->regional = 0;
    // The rounded capacity argument becomes the floor for shrinking and clear, whatever the
    // source's size. With 100 on a 16-bucket source, capacity is 128, and clear without
    // keep_capacity grows the array to 128.
    map->capacity = RoundedCapacity(capacity);
    map->scratch = reinterpret_cast<uint8_t*>(map + 1);
    map->entry = map->scratch + map->bucket_size;
    const bool held = from->buckets != nullptr;
    // The array sits right after the entry bucket, and inline_buckets keeps ReleaseBuckets from
    // freeing it. A later growth moves the items to a separately allocated array.
    map->buckets = held ? map->entry + map->bucket_size : nullptr;
    map->inline_buckets = held ? 1 : 0;
    if (held) {
        std::memcpy(map->buckets, from->buckets, size_t{from->bucket_size} * from->bucket_count);
    }
    SetGeometry(map);
    return map;
}

bool Clonable(const hashmap* from, uint32_t capacity)
{
    // Maps with an item release function, and capacities above 2^31, are refused.
    return from != nullptr && from->item_release == nullptr && capacity <= kMaxBuckets;
}

}  // namespace

struct hashmap* hashmap_clone(const struct hashmap* from, uint32_t capacity)
{
    if (!Clonable(from, capacity)) {
        return nullptr;
    }
    hashmap_alloc_fn allocate = g_allocate.load();
    allocate = allocate != nullptr ? allocate : std::malloc;
    // One block holds the record, both work buckets and the array; hashmap_destroy frees it
    // through the release function.
    void* block = allocate(CloneBytes(from));
    return block != nullptr ? CloneInto(from, capacity, block) : nullptr;
}

size_t hashmap_clone_size(const struct hashmap* from)
{
    // Gives 0 for a null map or one with an item release function; otherwise the byte count that
    // hashmap_clone_in's place must hold.
    return from != nullptr && from->item_release == nullptr ? CloneBytes(from) : 0;
}

struct hashmap* hashmap_clone_in(const struct hashmap* from, uint32_t capacity, void* place)
{
    if (!Clonable(from, capacity) || place == nullptr) {
        return nullptr;
    }
    hashmap* map = CloneInto(from, capacity, place);
    // The caller owns place: hashmap_destroy releases the items and any array grown later, but not
    // the block.
    map->in_owner = 1;
    return map;
}
