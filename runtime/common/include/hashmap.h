// hashmap: the runtime's associative container. Fixed-size items stored by
// value in one open-addressing bucket array, Robin Hood probing with
// backward-shift deletion. The map does not lock: every user guards its maps.
#ifndef RT_HASHMAP_H
#define RT_HASHMAP_H

#include <stddef.h>
#include <stdint.h>

#include "rt_region.h"

typedef uint64_t (*hashmap_hash_fn)(const void* item, uint64_t seed0, uint64_t seed1);
// 0 when the two items are equal.
typedef int (*hashmap_compare_fn)(const void* a, const void* b, void* udata);
typedef void (*hashmap_item_release_fn)(void* item);
typedef void* (*hashmap_alloc_fn)(size_t size);
typedef void* (*hashmap_realloc_fn)(void* memory, size_t size);
typedef void (*hashmap_release_fn)(void* memory);

struct hashmap {
    // What a lookup reads, together at the front.
    uint8_t* buckets;  // NULL in a deferred map until its first insert
    hashmap_hash_fn hash;
    hashmap_compare_fn compare;
    void* udata;
    uint64_t seed0;
    uint64_t seed1;
    uint32_t bucket_size;  // 8 + item size rounded up to a multiple of 4
    uint32_t mask;
    // Bit g is set when bucket group g (bucket_count / 64 buckets, at least
    // one) may hold an item, and clear only when it holds none: a walk in
    // bucket order skips the empty groups without reading them, and a lookup
    // whose first bucket lies in an empty group ends without reading it.
    // Exact up to 4096 buckets.
    uint64_t occupied;
    // What changes go through.
    uint8_t* scratch;  // swap space; where insert and remove hand back an item
    uint8_t* entry;    // carries the item being inserted
    uint32_t count;
    uint32_t item_size;
    uint32_t bucket_count;  // power of two, at least 16
    uint32_t grow_at;
    uint32_t shrink_at;
    uint32_t capacity;  // the creation bucket count; the map never shrinks below it
    uint8_t oom;
    uint8_t inline_buckets;  // the bucket array lies in the map's own block (hashmap_clone)
    uint8_t in_owner;        // the record lies in memory of its owner (hashmap_clone_in): never released
    uint8_t group_shift;     // a bucket group of `occupied` is 2^group_shift buckets
    uint8_t regional;        // the record and its buckets lie in a region (hashmap_create_deferred_in)
    hashmap_item_release_fn item_release;
    hashmap_alloc_fn allocate;
    hashmap_realloc_fn reallocate;  // kept with the map, never called
    hashmap_release_fn release;
};

struct hashmap* hashmap_create(uint32_t item_size, uint32_t capacity, uint64_t seed0, uint64_t seed1,
                               hashmap_hash_fn hash, hashmap_compare_fn compare, hashmap_item_release_fn item_release,
                               void* udata);
// As hashmap_create with an allocator triple (each may be NULL: the C library's
// function is used); the triple becomes the process-wide default.
struct hashmap* hashmap_create_with(hashmap_alloc_fn allocate, hashmap_realloc_fn reallocate,
                                    hashmap_release_fn release, uint32_t item_size, uint32_t capacity, uint64_t seed0,
                                    uint64_t seed1, hashmap_hash_fn hash, hashmap_compare_fn compare,
                                    hashmap_item_release_fn item_release, void* udata);
// As hashmap_create, but the bucket array is made at the first insert (a map
// that stays empty costs only its record). Once it holds items it has the
// same buckets, and so the same iteration order, as hashmap_create's map.
struct hashmap* hashmap_create_deferred(uint32_t item_size, uint32_t capacity, uint64_t seed0, uint64_t seed1,
                                        hashmap_hash_fn hash, hashmap_compare_fn compare,
                                        hashmap_item_release_fn item_release, void* udata);
// As hashmap_create_deferred, the record and every bucket array the map
// makes taken from `region` (the heap's allocator triple when it is NULL)
// and given back there; the region must outlive the map.
struct hashmap* hashmap_create_deferred_in(rt_region* region, uint32_t item_size, uint32_t capacity, uint64_t seed0,
                                           uint64_t seed1, hashmap_hash_fn hash, hashmap_compare_fn compare,
                                           hashmap_item_release_fn item_release, void* udata);
// NULL when the item was added (or on failure: see hashmap_oom), else a copy
// of the item it replaced, valid until the next change of the map.
const void* hashmap_insert(struct hashmap* map, const void* item);
// The stored item matching key, or NULL.
const void* hashmap_find(struct hashmap* map, const void* key);
// A copy of the removed item, or NULL when absent (also for a NULL key).
const void* hashmap_remove(struct hashmap* map, const void* key);
void hashmap_clear(struct hashmap* map, bool keep_capacity);
void hashmap_destroy(struct hashmap* map);
uint32_t hashmap_count(const struct hashmap* map);
bool hashmap_oom(const struct hashmap* map);
// 1 and the next stored item (from bucket *cursor on), or 0 at the end.
bool hashmap_iterate(struct hashmap* map, uint32_t* cursor, void** item);
// Asks the memory system for the map's buckets that hold items (the first
// line of each occupied bucket group); a hint only: the map is neither read
// nor changed. A walk over many maps calls it a little ahead of the map it
// will iterate or search.
void hashmap_prefetch(const struct hashmap* map);
// Asks for the bucket where a lookup of key begins (the one hashmap_find
// reads first, unless the map's record already tells it is empty); a hint
// as above, for a walk that looks up a few keys of each map rather than
// reading the maps whole.
void hashmap_prefetch_key(const struct hashmap* map, const void* key);
// Asks, for writing, for the bucket where an insert of key begins and the
// map's entry bucket, where an insert composes the item: for a walk that
// sets a few keys of each map (a lookup of an absent key may not read the
// bucket, an insert does).
void hashmap_prefetch_insert(const struct hashmap* map, const void* key);
// What a walk over a map's items in bucket order reads of the map's record,
// taken at once: a walk over many maps can read their records in one pass
// and their buckets in a later one, each once, without going back to the
// records. A view stays valid while its map is not changed (an item's value
// changed in place is seen).
typedef struct hashmap_view {
    const uint8_t* buckets;  // NULL when the map holds no items
    uint64_t occupied;
    uint32_t bucket_size;
    uint32_t group_shift;
} hashmap_view;
hashmap_view hashmap_view_of(const struct hashmap* map);
// Up to `max` items of the view from bucket *cursor on (0 to begin), in the
// order hashmap_iterate gives them: how many (0 at the end); *cursor moves
// past the last one given.
uint32_t hashmap_view_items(const hashmap_view* view, uint32_t* cursor, const void** items, uint32_t max);
// hashmap_prefetch for the map of a view (the record is not read).
void hashmap_view_prefetch(const hashmap_view* view);
// Visits every item in bucket order until visitor returns 0; 0 then, else 1.
bool hashmap_for_each(struct hashmap* map, int (*visitor)(const void* item, void* udata), void* udata);
// The item of bucket (position & mask), or NULL when that bucket is empty.
const void* hashmap_bucket_item(struct hashmap* map, uint64_t position);
void hashmap_use_allocator(hashmap_alloc_fn allocate, hashmap_release_fn release);
// Makes `to` hold exactly the items of `from`, bucket for bucket (so both
// iterate in the same order), when both store items by value (no item
// release) with the same item size, hash, compare and seeds. false, and `to`
// unchanged, otherwise or when memory runs out.
bool hashmap_copy_items(struct hashmap* to, const struct hashmap* from);
// A new map holding exactly the items of `from`, bucket for bucket, as
// hashmap_create with `capacity` followed by hashmap_copy_items would make it,
// in one allocation of the default allocator; NULL when `from` is NULL,
// releases its items or memory runs out.
struct hashmap* hashmap_clone(const struct hashmap* from, uint32_t capacity);
// The bytes hashmap_clone_in needs for a clone of `from`; 0 when `from` is
// NULL or releases its items.
size_t hashmap_clone_size(const struct hashmap* from);
// hashmap_clone built at `place` (hashmap_clone_size(from) bytes, 8-byte
// aligned), memory its owner gives: the map allocates nothing there and
// never releases it. hashmap_destroy gives back only what the map allocated
// itself later (a bucket array it grew into); the owner releases `place`
// after that. NULL when `from` is NULL or releases its items.
struct hashmap* hashmap_clone_in(const struct hashmap* from, uint32_t capacity, void* place);

// SipHash-2-4 keyed with seed0 (key bytes 0-7, little-endian) and seed1 (8-15).
uint64_t hash_siphash24(const void* data, size_t length, uint64_t seed0, uint64_t seed1);
// MurmurHash3 x86_128 with the low word of seed0 as seed: the first 64 bits
// of the digest (first 32-bit word in the low half).
uint64_t hash_murmur3_128(const void* data, size_t length, uint64_t seed0, uint64_t seed1);
// The whole MurmurHash3 x86_128 digest, 16 bytes as the algorithm lays them out.
void hash_murmur3_x86_128(const void* data, size_t length, uint32_t seed, uint8_t out[16]);

#endif
