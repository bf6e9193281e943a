// Chunk bookkeeping shared by the 32-bit allocators (DLC and batch planning):
// a chunk record has `size_inuse` (bit 0 = in use), `addr`, a `list` link in
// address order and a `free` link in a size-ordered free list.
#ifndef RT_CHUNK_LIST_H
#define RT_CHUNK_LIST_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "rt_dlist.h"
#include "rt_log.h"

namespace rt_chunks {

template <class C>
C* FromList(rt_dlink* link)
{
    return reinterpret_cast<C*>(reinterpret_cast<char*>(link) - offsetof(C, list));
}
template <class C>
C* FromFree(rt_dlink* link)
{
    return reinterpret_cast<C*>(reinterpret_cast<char*>(link) - offsetof(C, free));
}
template <class C>
uint32_t SizeOf(const C* c)
{
    return c->size_inuse & ~1u;
}
template <class C>
bool InUse(const C* c)
{
    return (c->size_inuse & 1u) != 0;
}
template <class C>
uint64_t EndOf(const C* c)
{
    return uint64_t{c->addr} + SizeOf(c);
}

template <class C>
C* New(uint64_t addr, uint64_t size)
{
    C* c = static_cast<C*>(calloc(1, sizeof(C)));
    if (c != nullptr) {
        c->addr = static_cast<uint32_t>(addr);
        c->size_inuse = static_cast<uint32_t>(size);
    }
    return c;
}

// Into a free list before the first chunk at least as large.
template <class C>
void InsertBySize(rt_dlink* free_list, C* c)
{
    rt_dlink* at = free_list->next;
    while (at != free_list && SizeOf(FromFree<C>(at)) < SizeOf(c)) {
        at = at->next;
    }
    rt_dlist_insert_before(at, &c->free);
}

// The first chunk of a list that starts at addr.
template <class C>
C* FindByAddr(rt_dlink* list, uint32_t addr)
{
    for (rt_dlink* l = list->next; l != list; l = l->next) {
        if (FromList<C>(l)->addr == addr) {
            return FromList<C>(l);
        }
    }
    return nullptr;
}

// `into` takes over its free neighbour `from` (in either direction); `from`
// leaves both lists and its record is released.
template <class C>
void Absorb(C* into, C* from)
{
    into->size_inuse = (SizeOf(into) + SizeOf(from)) | (into->size_inuse & 1u);
    if (from->addr < into->addr) {
        into->addr = from->addr;
    }
    if (rt_dlist_linked(&from->free)) {
        rt_dlist_unlink(&from->free);
    }
    rt_dlist_unlink(&from->list);
    free(from);
}

// Frees chunk c of an address-ordered list: it takes over a free previous
// chunk and a free next one for which `joins` holds. The merged chunk.
template <class C, class Joins>
C* MergeNeighbours(rt_dlink* list, C* c, Joins joins)
{
    if (c->list.prev != list) {
        C* prev = FromList<C>(c->list.prev);
        if (!InUse(prev) && joins(prev, c)) {
            rt_dlist_unlink(&prev->free);
            Absorb(prev, c);
            c = prev;
        }
    }
    if (c->list.next != list) {
        C* next = FromList<C>(c->list.next);
        if (!InUse(next) && joins(c, next)) {
            Absorb(c, next);
        }
    }
    return c;
}

// A chunk is consistent when a chunk ends where it starts (or it starts at
// `first`) and a chunk starts where it ends (or it ends at `end`).
template <class C>
bool Consistent(rt_dlink* list, const C* c, uint64_t first, uint64_t end)
{
    bool before = c->addr == first;
    bool after = EndOf(c) == end;
    for (rt_dlink* l = list->next; l != list && !(before && after); l = l->next) {
        const C* o = FromList<C>(l);
        before = before || EndOf(o) == c->addr;
        after = after || o->addr == EndOf(c);
    }
    return before && after;
}

// The memory-check dump of a chunk list: a start line, one line per chunk
// (address, size, end, in-use bit), an end line; level 4, module 6.
template <class C>
void Print(rt_dlink* list, const char* function, const char* start, const char* line_format, const char* end)
{
    rt_log(RT_LOG_MODULE, RT_LOG_ERROR, function, __FILE__, __LINE__, "%s", start);
    for (rt_dlink* l = list->next; l != list; l = l->next) {
        const C* c = FromList<C>(l);
        rt_log(RT_LOG_MODULE, RT_LOG_ERROR, function, __FILE__, __LINE__, line_format, static_cast<size_t>(c->addr),
               static_cast<size_t>(SizeOf(c)), static_cast<size_t>(EndOf(c)), static_cast<size_t>(c->size_inuse & 1u));
    }
    rt_log(RT_LOG_MODULE, RT_LOG_ERROR, function, __FILE__, __LINE__, "%s", end);
}

// The free-list report of a failed allocation (level 2): a header line, one
// line per free chunk, then a total line that the caller writes.
template <class C>
size_t LogFreeList(rt_dlink* free_list, const char* function, const char* header)
{
    rt_log(RT_LOG_MODULE, RT_LOG_INFO, function, __FILE__, __LINE__, "%s", header);
    size_t total = 0;
    for (rt_dlink* l = free_list->next; l != free_list; l = l->next) {
        const C* c = FromFree<C>(l);
        rt_log(RT_LOG_MODULE, RT_LOG_INFO, function, __FILE__, __LINE__,
               "[---] free size[0x%zx KBytes], free data[0x%zx] ", static_cast<size_t>(SizeOf(c) / 1024),
               static_cast<size_t>(c->addr));
        total += SizeOf(c);
    }
    return total;
}

// Releases every record of a list.
template <class C>
void DropAll(rt_dlink* list)
{
    while (!rt_dlist_empty(list)) {
        C* c = FromList<C>(list->next);
        rt_dlist_unlink(&c->list);
        free(c);
    }
}

}  // namespace rt_chunks

#endif
