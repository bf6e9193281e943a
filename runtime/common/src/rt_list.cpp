// The runtime's doubly linked list.
#include "rt_list.h"

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Under the address sanitizer, a region can be marked unreadable and marked readable again.
#define RT_LIST_POISON(p, n) __asan_poison_memory_region((p), (n))
#define RT_LIST_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
// Without the sanitizer, the arguments are only evaluated and discarded.
#define RT_LIST_POISON(p, n) ((void)(p), (void)(n))
#define RT_LIST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Where the item of a node of rt_list_node_new lies: 16-byte aligned, as a
// block of its own would be.
constexpr size_t kOwnItemOffset = (sizeof(rt_list_node) + 15) & ~size_t{15};

}  // namespace

// The node store of a pooled list: chunks of nodes, each chunk twice the one
// before up to kMaxChunk nodes, and the nodes given back, linked through next.
struct rt_list_pool {
    // The chunks form a chain through their first pointer, newest first. PoolRelease walks this
    // chain.
    void* chunks;              // the newest chunk; each begins with the one before
    // Nodes are handed out from the newest chunk by bumping this pointer.
    rt_list_node* fresh;       // the next never used node of the newest chunk
    size_t fresh_left;         // never used nodes behind it
    // Starts at kFirstChunk and doubles each time a chunk is made: 32, 64, up to 4096, then stays
    // at 4096.
    size_t next_chunk;         // nodes of the next chunk
    // A stack: the node given back last is taken first.
    rt_list_node* given_back;  // removed nodes
};

namespace {

constexpr size_t kFirstChunk = 32;
constexpr size_t kMaxChunk = 4096;
// A chunk's link to the chunk before, then its nodes.
constexpr size_t kChunkHead = (sizeof(void*) + alignof(rt_list_node) - 1) & ~(alignof(rt_list_node) - 1);

// Takes a given-back node first, then an unused node of the newest chunk, and makes a chunk only
// when both are exhausted. Returns null only if that chunk cannot be allocated. The node's fields
// are not cleared here.
rt_list_node* PoolTake(rt_list_pool* pool)
{
    if (pool->given_back != nullptr) {
        rt_list_node* node = pool->given_back;
        // The node must be unpoisoned before its next field is read.
        RT_LIST_UNPOISON(node, sizeof *node);
        pool->given_back = node->next;
        return node;
    }
    if (pool->fresh_left == 0) {
        void* chunk = std::malloc(kChunkHead + pool->next_chunk * sizeof(rt_list_node));
        if (chunk == nullptr) {
            return nullptr;
        }
        *static_cast<void**>(chunk) = pool->chunks;
        pool->chunks = chunk;
        pool->fresh = reinterpret_cast<rt_list_node*>(static_cast<uint8_t*>(chunk) + kChunkHead);
        pool->fresh_left = pool->next_chunk;
        pool->next_chunk = pool->next_chunk < kMaxChunk ? pool->next_chunk * 2 : kMaxChunk;
    }
    pool->fresh_left--;
    return pool->fresh++;
}

// A node given back is poisoned under the address sanitizer, so that a read
// through a stale pointer still shows as one.
void PoolGive(rt_list_pool* pool, rt_list_node* node)
{
    // The link is written before poisoning, because a write after it would be reported.
    node->next = pool->given_back;
    pool->given_back = node;
    RT_LIST_POISON(node, sizeof *node);
}

// A pooled list keeps its pool in block, so it never holds a bulk-copy block; InBlock says false
// for it.
rt_list_pool* PoolOf(const rt_list* list) { return static_cast<rt_list_pool*>(list->block); }

// Frees chunks newest first, then the pool itself. Pooled nodes are never freed one by one, so
// every node pointer of the list becomes invalid here.
void PoolRelease(rt_list_pool* pool)
{
    while (pool->chunks != nullptr) {
        RT_LIST_UNPOISON(pool->chunks, kChunkHead);
        void* before = *static_cast<void**>(pool->chunks);
        std::free(pool->chunks);
        pool->chunks = before;
    }
    std::free(pool);
}

// A node for an item kept by pointer. In a mixed list it reaches past
// kOwnItemOffset, so that this place is its own and never the start of an
// item: there an item lives in its node exactly when it lies at that place.
rt_list_node* NewNode(const rt_list* list, void* item)
{
    // A pooled node may hold old values, so all three fields are set.
    if (list->pooled != 0) {
        rt_list_node* node = PoolTake(PoolOf(list));
        if (node != nullptr) {
            node->prev = nullptr;
            node->next = nullptr;
            node->item = item;
        }
        return node;
    }
    // In a mixed list with a 24-byte node, a 32-byte offset and 8-byte pointers, the node gets 16
    // spare bytes, 40 in all. Address node + 32 then lies inside it.
    const size_t spare = list->item_size == RT_LIST_MIXED ? kOwnItemOffset + sizeof(void*) - sizeof(rt_list_node) : 0;
    auto* node = static_cast<rt_list_node*>(std::calloc(1, sizeof(rt_list_node) + spare));
    if (node != nullptr) {
        node->item = item;
    }
    return node;
}

// True exactly for a node made by rt_list_node_new, whose item was placed at this offset.
bool InNode(const rt_list_node* node)
{
    return node->item == static_cast<const void*>(reinterpret_cast<const uint8_t*>(node) + kOwnItemOffset);
}

// True for a node inside the bulk-copy block of [block, block + block_size). Such nodes are not
// freed one by one.
bool InBlock(const rt_list* list, const rt_list_node* node)
{
    if (list->pooled != 0) {
        return false;
    }
    const auto at = reinterpret_cast<uintptr_t>(node);
    const auto block = reinterpret_cast<uintptr_t>(list->block);
    return list->block != nullptr && at >= block && at - block < list->block_size;
}

// Where a removed node goes: its list's store, the list's block (released
// with the list), its region or the heap.
void FreeNode(rt_list* list, rt_list_node* node)
{
    if (list->pooled != 0) {
        PoolGive(PoolOf(list), node);
    } else if (InBlock(list, node)) {
        return;
    } else if (list->regional != 0) {
        // The size given back matches the node-plus-item allocation rt_list_push_copy makes in a
        // region.
        rt_region_free(rt_region_of(list), node, sizeof(rt_list_node) + list->item_size);
    } else {
        std::free(node);
    }
}

bool Matches(const rt_list* list, rt_list_node* node, void* key)
{
    // A nonzero result from compare means a match. Without compare, only the same pointer matches.
    return list->compare != nullptr ? list->compare(node->item, key) != 0 : node->item == key;
}

// A linear search from the head that returns the first match.
rt_list_node* FindNode(rt_list* list, void* key)
{
    for (rt_list_node* node = list->first; node != nullptr; node = node->next) {
        if (Matches(list, node, key)) {
            return node;
        }
    }
    return nullptr;
}

// True when the new item goes before the existing one. By default this compares addresses:
// existing items at 0x10 and 0x30 put a new 0x20 between them. An item at the same address goes
// after its equals.
bool GoesBefore(const rt_list* list, void* existing, void* new_item)
{
    if (list->order != nullptr) {
        return list->order(existing, new_item);
    }
    return reinterpret_cast<uintptr_t>(new_item) < reinterpret_cast<uintptr_t>(existing);
}

}  // namespace

// calloc leaves item_size 0, so items are kept by pointer, the list is not pooled and it has no
// block.
rt_list* rt_list_create(rt_list_free_fn item_free, rt_list_cmp_fn compare, rt_list_order_fn order)
{
    auto* list = static_cast<rt_list*>(std::calloc(1, sizeof(rt_list)));
    if (list != nullptr) {
        list->item_free = item_free;
        list->compare = compare;
        list->order = order;
    }
    return list;
}

// If the pool cannot be made, the list is freed as well, so nothing leaks.
rt_list* rt_list_create_pooled(rt_list_free_fn item_free, rt_list_cmp_fn compare, rt_list_order_fn order)
{
    rt_list* list = rt_list_create(item_free, compare, order);
    if (list == nullptr) {
        return nullptr;
    }
    auto* pool = static_cast<rt_list_pool*>(std::calloc(1, sizeof(rt_list_pool)));
    if (pool == nullptr) {
        std::free(list);
        return nullptr;
    }
    pool->next_chunk = kFirstChunk;
    list->block = pool;
    list->pooled = 1;
    return list;
}

namespace {

// Links a new node at the end, or before the first item it goes in front of.
void Link(rt_list* list, rt_list_node* node, bool ordered)
{
    // An ordered link scans from the head, taking time in proportion to the count; an unordered
    // one appends.
    rt_list_node* at = list->first;
    while (ordered && at != nullptr && !GoesBefore(list, at->item, node->item)) {
        at = at->next;
    }
    if (!ordered || at == nullptr) {
        node->prev = list->last;
        if (list->last != nullptr) {
            list->last->next = node;
        } else {
            list->first = node;
        }
        list->last = node;
    } else {
        node->next = at;
        node->prev = at->prev;
        if (at->prev != nullptr) {
            at->prev->next = node;
        } else {
            list->first = node;
        }
        at->prev = node;
    }
    list->count++;
}

int Push(rt_list* list, void* item, bool ordered)
{
    // Only lists that keep items by pointer, either all of them or mixed, can take an item here.
    if (list->item_size != 0 && list->item_size != RT_LIST_MIXED) {
        return -1;  // its items live in their nodes: rt_list_push_copy
    }
    rt_list_node* node = NewNode(list, item);
    if (node == nullptr) {
        return -1;
    }
    Link(list, node, ordered);
    return 0;
}

}  // namespace

int rt_list_append(rt_list* list, void* item) { return Push(list, item, false); }

int rt_list_insert_ordered(rt_list* list, void* item) { return Push(list, item, true); }

// Only plain by-pointer lists are accepted, so mixed and embedded lists get null. The order
// function and the cursor are not used.
rt_list_node* rt_list_insert_after(rt_list* list, rt_list_node* at, void* item)
{
    if (list == nullptr || at == nullptr || list->item_size != 0) {
        return nullptr;
    }
    rt_list_node* node = NewNode(list, item);
    if (node == nullptr) {
        return nullptr;
    }
    node->prev = at;
    node->next = at->next;
    if (at->next != nullptr) {
        at->next->prev = node;
    } else {
        list->last = node;
    }
    at->next = node;
    list->count++;
    return node;
}

// A null at appends at the end. Unlike rt_list_insert_after, this makes the new node the cursor.
rt_list_node* rt_list_insert_before(rt_list* list, rt_list_node* at, void* item)
{
    if (list == nullptr || list->item_size != 0) {
        return nullptr;
    }
    rt_list_node* node = NewNode(list, item);
    if (node == nullptr) {
        return nullptr;
    }
    node->next = at;
    node->prev = at != nullptr ? at->prev : list->last;
    if (node->prev != nullptr) {
        node->prev->next = node;
    } else {
        list->first = node;
    }
    if (at != nullptr) {
        at->prev = node;
    } else {
        list->last = node;
    }
    list->count++;
    list->cursor = node;
    return node;
}

// A zero size gives null, since zero is the mark of a by-pointer list. No item_free is set,
// because each item lives inside its node.
rt_list* rt_list_create_embedded(uint32_t item_size, rt_list_cmp_fn compare, rt_list_order_fn order)
{
    rt_list* list = item_size != 0 ? rt_list_create(nullptr, compare, order) : nullptr;
    if (list != nullptr) {
        list->item_size = item_size;
    }
    return list;
}

rt_list* rt_list_create_embedded_in(rt_region* region, uint32_t item_size, rt_list_cmp_fn compare,
                                    rt_list_order_fn order)
{
    // With no region, a heap list is made. With a region, a size of 0 or RT_LIST_MIXED gives null.
    if (region == nullptr || item_size == 0 || item_size == RT_LIST_MIXED) {
        return region == nullptr ? rt_list_create_embedded(item_size, compare, order) : nullptr;
    }
    auto* list = static_cast<rt_list*>(rt_region_calloc_in(region, RT_REGION_HEADS, sizeof(rt_list)));
    if (list != nullptr) {
        list->compare = compare;
        list->order = order;
        list->item_size = item_size;
        list->regional = 1;
    }
    return list;
}

namespace {
bool FixedSize(const rt_list* list) { return list->item_size != 0 && list->item_size != RT_LIST_MIXED; }

// The room of one node of a bulk copy: the node, its item just behind it,
// 8-byte aligned.
size_t NodeUnit(const rt_list* list) { return (sizeof(rt_list_node) + list->item_size + 7) & ~size_t{7}; }

// Copies of every item of `from` in whole nodes laid out in `block` (room for
// all of them), appended to `to`, which then owns the block.
void CopyNodes(rt_list* to, const rt_list* from, uint8_t* block, size_t unit)
{
    uint8_t* at = block;
    for (rt_list_node* n = from->first; n != nullptr; n = n->next, at += unit) {
        auto* node = reinterpret_cast<rt_list_node*>(at);
        node->prev = nullptr;
        node->next = nullptr;
        node->item = node + 1;
        std::memcpy(node->item, n->item, to->item_size);
        Link(to, node, false);
    }
    to->block = block;
    to->block_size = static_cast<size_t>(at - block);
}
}  // namespace

int rt_list_push_copy(rt_list* list, const void* item, bool ordered)
{
    if (list == nullptr || !FixedSize(list) || item == nullptr) {
        return -1;
    }
    // One allocation holds the node and, right behind it, its item. rt_list_remove_node later
    // gives it back through FreeNode.
    const size_t bytes = sizeof(rt_list_node) + list->item_size;
    void* memory =
        list->regional != 0 ? rt_region_alloc_in(rt_region_of(list), RT_REGION_ITEMS, bytes) : std::malloc(bytes);
    auto* node = static_cast<rt_list_node*>(memory);
    if (node == nullptr) {
        return -1;
    }
    node->prev = nullptr;
    node->next = nullptr;
    node->item = node + 1;
    std::memcpy(node->item, item, list->item_size);
    Link(list, node, ordered);
    return 0;
}

int rt_list_append_copies(rt_list* to, const rt_list* from)
{
    if (to == nullptr || from == nullptr || !FixedSize(to) || from->item_size != to->item_size) {
        return -1;
    }
    if (from->first == nullptr) {
        return 0;
    }
    // Each pushed node is a separate allocation. On failure, nodes are removed from the end until
    // the old last node is last again; for an empty target list, all of them are removed.
    if (to->block != nullptr) {  // one block per list: node by node, undone on failure
        rt_list_node* last = to->last;
        for (rt_list_node* n = from->first; n != nullptr; n = n->next) {
            if (rt_list_push_copy(to, n->item, false) != 0) {
                while (to->last != last) {
                    rt_list_remove_node(to, to->last);
                }
                return -1;
            }
        }
        return 0;
    }
    // One allocation holds every copy, so a failure leaves the list unchanged.
    const size_t unit = NodeUnit(to);
    size_t count = 0;
    for (rt_list_node* n = from->first; n != nullptr; n = n->next) {
        ++count;
    }
    auto* block = static_cast<uint8_t*>(std::malloc(unit * count));
    if (block == nullptr) {
        return -1;
    }
    CopyNodes(to, from, block, unit);
    return 0;
}

namespace {
// The head of a whole copy, then its nodes.
constexpr size_t kCopyHead = (sizeof(rt_list) + 7) & ~size_t{7};

// For example, 3 items with a 40-byte unit need kCopyHead + 120 bytes.
size_t CopyBytes(const rt_list* from)
{
    size_t count = 0;
    for (rt_list_node* n = from->first; n != nullptr; n = n->next) {
        ++count;
    }
    return kCopyHead + NodeUnit(from) * count;
}

// Builds the whole copy of `from` at `place` (CopyBytes(from) bytes).
rt_list* CopyInto(const rt_list* from, void* place)
{
    auto* list = static_cast<rt_list*>(place);
    std::memset(list, 0, sizeof(rt_list));
    list->compare = from->compare;
    list->order = from->order;
    list->item_size = from->item_size;
    if (from->first != nullptr) {
        CopyNodes(list, from, static_cast<uint8_t*>(place) + kCopyHead, NodeUnit(from));
        list->block_in_list = 1;
    }
    return list;
}
}  // namespace

// A single malloc holds the head and all nodes, so rt_list_destroy's one free of the list releases
// everything.
rt_list* rt_list_copy_embedded(const rt_list* from)
{
    if (from == nullptr || !FixedSize(from)) {
        return nullptr;
    }
    void* place = std::malloc(CopyBytes(from));
    return place != nullptr ? CopyInto(from, place) : nullptr;
}

// Gives the size to reserve before calling rt_list_copy_embedded_in, or 0 for a list that cannot
// be copied this way.
size_t rt_list_copy_embedded_size(const rt_list* from)
{
    return from != nullptr && FixedSize(from) ? CopyBytes(from) : 0;
}

// place must hold rt_list_copy_embedded_size(from) bytes, aligned for rt_list. in_owner keeps
// rt_list_destroy from freeing it, so the caller keeps ownership.
rt_list* rt_list_copy_embedded_in(const rt_list* from, void* place)
{
    if (from == nullptr || !FixedSize(from) || place == nullptr) {
        return nullptr;
    }
    rt_list* list = CopyInto(from, place);
    list->in_owner = 1;
    return list;
}

// The size check stops the addition from wrapping. The item's bytes are left uninitialized for the
// caller to fill before rt_list_link.
rt_list_node* rt_list_node_new(size_t size)
{
    if (size > SIZE_MAX - kOwnItemOffset) {
        return nullptr;
    }
    auto* node = static_cast<rt_list_node*>(std::malloc(kOwnItemOffset + size));
    if (node != nullptr) {
        node->prev = nullptr;
        node->next = nullptr;
        node->item = reinterpret_cast<uint8_t*>(node) + kOwnItemOffset;
    }
    return node;
}

int rt_list_link(rt_list* list, rt_list_node* node, bool ordered)
{
    // Accepts only mixed lists, and only nodes whose item lies inside them.
    if (list == nullptr || node == nullptr || list->item_size != RT_LIST_MIXED || !InNode(node)) {
        return -1;
    }
    Link(list, node, ordered);
    return 0;
}

// For a node from rt_list_node_new.
void rt_list_node_free(rt_list_node* node) { std::free(node); }

rt_list* rt_list_create_mixed(rt_list_free_fn item_free, rt_list_cmp_fn compare, rt_list_order_fn order)
{
    rt_list* list = rt_list_create(item_free, compare, order);
    if (list != nullptr) {
        list->item_size = RT_LIST_MIXED;
    }
    return list;
}

// A null result means either no match or a stored null item.
void* rt_list_find(rt_list* list, void* key)
{
    rt_list_node* node = list != nullptr ? FindNode(list, key) : nullptr;
    return node != nullptr ? node->item : nullptr;
}

// node must belong to list. item_free runs only for items kept by pointer; items inside a node end
// with it. The cursor is cleared if it pointed here.
void rt_list_remove_node(rt_list* list, rt_list_node* node)
{
    if (list->cursor == node) {
        list->cursor = nullptr;
    }
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        list->first = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        list->last = node->prev;
    }
    list->count--;
    const bool by_pointer = list->item_size == 0 || (list->item_size == RT_LIST_MIXED && !InNode(node));
    if (list->item_free != nullptr && by_pointer) {
        list->item_free(node->item);
    }
    FreeNode(list, node);
}

int rt_list_remove(rt_list* list, void* key)
{
    rt_list_node* node = list != nullptr ? FindNode(list, key) : nullptr;
    if (node == nullptr) {
        return -1;
    }
    rt_list_remove_node(list, node);
    return 0;
}

// Every node is removed first, so item_free runs for each item kept by pointer. The pool or
// separate block is released next, and the head is released last, according to where it was made.
void rt_list_destroy(rt_list* list)
{
    if (list == nullptr) {
        return;
    }
    while (list->first != nullptr) {
        rt_list_remove_node(list, list->first);
    }
    if (list->pooled != 0) {
        PoolRelease(PoolOf(list));
    } else if (list->block_in_list == 0) {
        std::free(list->block);
    }
    if (list->regional != 0) {
        rt_region_free(rt_region_of(list), list, sizeof(rt_list));
    } else if (list->in_owner == 0) {
        std::free(list);
    }
}
