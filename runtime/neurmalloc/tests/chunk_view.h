// A snapshot of a 32-bit allocator's chunk list for the tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "rt_chunk_list.h"

struct ChunkView {
    uint32_t addr;
    uint32_t size;
    bool in_use;
    bool operator==(const ChunkView& o) const { return addr == o.addr && size == o.size && in_use == o.in_use; }
};

inline std::ostream& operator<<(std::ostream& os, const ChunkView& c)
{
    return os << "{0x" << std::hex << c.addr << ", 0x" << c.size << std::dec << (c.in_use ? ", used}" : ", free}");
}

template <class C>
std::vector<ChunkView> Chunks(rt_dlink* list)
{
    std::vector<ChunkView> out;
    for (rt_dlink* l = list->next; l != list; l = l->next) {
        const C* c = rt_chunks::FromList<C>(l);
        out.push_back({c->addr, rt_chunks::SizeOf(c), rt_chunks::InUse(c)});
    }
    return out;
}

// Sizes of a free list in list order (must ascend).
template <class C>
std::vector<uint32_t> FreeSizes(rt_dlink* list)
{
    std::vector<uint32_t> out;
    for (rt_dlink* l = list->next; l != list; l = l->next) {
        out.push_back(rt_chunks::SizeOf(rt_chunks::FromFree<C>(l)));
    }
    return out;
}
