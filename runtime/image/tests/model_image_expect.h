// The model info image and the weight-DMA firmware image that a scheduled
// model node must give, built here byte by byte from the image's
// description (header, name, directory block, sections at 64-byte
// boundaries with chained elements, end mark), for comparison with what the
// runtime wrote to the card. The instance digest (bytes 24-39) is left zero.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "model_image.h"

namespace imagetest {

// Holds image bytes whose offset 0 lies at card address entry_. addr turns an offset into a card
// address, and n appends the low bytes of a value, least significant first.
class Bytes {
public:
    explicit Bytes(uint32_t entry) : entry_(entry) {}
    std::vector<uint8_t> b;
    size_t size() const { return b.size(); }
    uint32_t addr(size_t off) const { return entry_ + static_cast<uint32_t>(off); }
    // Aligns the card address, not the offset. With entry 0x1010 and 0x20 bytes written, 16 zeros
    // are added to reach 0x1040.
    void pad64()
    {
        while ((entry_ + b.size()) % 64 != 0) b.push_back(0);
    }
    void n(uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void zeros(size_t count) { b.insert(b.end(), count, 0); }
    // Patches 4 bytes in place in host byte order; off+4 must already lie inside the buffer.
    void set32(size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); }
    void raw(const void* p, size_t count)
    {
        const auto* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + count);
    }

private:
    uint32_t entry_;
};

// A chain of elements: each element's "next" field gets the next one's address.
struct Chain {
    Bytes& out;
    // Offset of the chain's first element, or SIZE_MAX while the chain has no elements.
    size_t first = SIZE_MAX;
    // Offset of the previous element's next field, which still waits for the following element's
    // address.
    size_t pending_next = SIZE_MAX;
    uint32_t count = 0;
    // Called at an element's start, before any of its bytes are written. It patches the previous
    // element's next field with this element's address. In every caller, next_field lands inside a
    // zero run the caller writes, so the last element keeps a next of 0.
    size_t start(size_t next_field)
    {
        const size_t at = out.size();
        if (pending_next != SIZE_MAX) out.set32(pending_next, out.addr(at));
        if (first == SIZE_MAX) first = at;
        pending_next = at + next_field;
        ++count;
        return at;
    }
};

// Each entry takes 8 bytes (base plus offset, then value), or 4 bytes with value_only. Entries
// come in hashmap_iterate order, not address order.
inline void Regs(Bytes& o, hashmap* map, uint32_t base, bool value_only)
{
    uint32_t cursor = 0;
    void* item = nullptr;
    while (map != nullptr && hashmap_iterate(map, &cursor, &item)) {
        const auto* e = static_cast<const csr_entry*>(item);
        if (!value_only) o.n(e->addr + base, 4);
        o.n(e->value, 4);
    }
}
// Each op is written as its single 8-byte word.
inline void Ops(Bytes& o, const rt_list* ops)
{
    for (rt_list_node* n = ops != nullptr ? ops->first : nullptr; n != nullptr; n = n->next) {
        o.n(static_cast<layer_op*>(n->item)->word, 8);
    }
}
inline uint32_t Count(const rt_list* l) { return l != nullptr ? l->count : 0; }
inline uint32_t Count(const hashmap* m) { return m != nullptr ? m->count : 0; }

struct Dir {
    uint32_t index = 0, count = 0, flag = 0, bytes = 0, first = 0;
};
// The byte count spans from the first element to the current end of the buffer, so it includes
// anything written after the last element header. An empty chain gives 0 bytes and address 0.
inline Dir Close(const Chain& c, const Bytes& o, uint32_t index, uint32_t flag)
{
    Dir d;
    d.index = index;
    d.count = c.count;
    d.flag = flag;
    d.bytes = c.count != 0 ? static_cast<uint32_t>(o.size() - c.first) : 0;
    d.first = c.count != 0 ? o.addr(c.first) : 0;
    return d;
}
// The 24-byte record holds index (2 bytes), count (2), flag (4), four zero bytes, byte size (4),
// first address (4) and four zero bytes. The 2-byte copies take the low halves on a little-endian
// host.
inline void PutDir(Bytes& o, size_t at, const Dir& d)
{
    uint8_t r[24] = {};
    std::memcpy(r, &d.index, 2);
    std::memcpy(r + 2, &d.count, 2);
    std::memcpy(r + 4, &d.flag, 4);
    std::memcpy(r + 12, &d.bytes, 4);
    std::memcpy(r + 16, &d.first, 4);
    std::memcpy(&o.b[at], r, sizeof r);
}

// A DLC or ODSP layer element: the 36-byte header, then the op words.
inline void CoreElement(Bytes& o, Chain& ch, const layer_node* l, const rt_list* ops, uint32_t second)
{
    // The header is 36 bytes, the op words start at at+36, and the registers follow at
    // at+36+8*ops; with 3 ops the registers begin at at+60.
    const size_t at = ch.start(28);
    o.n(l->layer_id, 2);
    o.n(l->pipeline, 2);
    o.n(l->group, 1);
    o.n(l->group_flag, 1);
    o.n(l->batch, 1);
    o.n(0, 1);
    o.n(Count(ops), 2);
    o.n(second, 2);
    o.zeros(8);
    o.n(o.addr(at + 36), 4);
    o.n(o.addr(at + 36 + 8 * Count(ops)), 4);
    o.zeros(8);
    Ops(o, ops);
}

template <typename Slot>
Slot* SlotOf(layer_node* l, uint32_t kind, uint32_t i)
{
    return static_cast<Slot*>(layer_node_slot_get(l, kind, i));
}

inline std::vector<uint8_t> ExpectedImage(model_node* m, uint32_t E)
{
    model_node_info* n = m->node;
    // C, O and B bound the per-core tables, the ODMA slots and the batch count; IO, PP and N give
    // record counts and the reserved name length.
    const uint32_t C = m->core_num, O = m->odma_num, B = m->model_batch;
    const uint32_t IO = n->inout_index, PP = n->pingpong_index, N = m->name_size;
    // With idma 2, ODMA registers are written value-only at 4 bytes each; otherwise they take 8
    // bytes.
    const bool idma2 = m->idma == 2;
    auto base = [&](uint32_t kind, uint32_t i) {
        return static_cast<uint32_t>(node_csr_base(m, kind, i));
    };
    // Gives 1 when twin mode is on, fewer than 16 cores are enabled, and core c appears in
    // core_map[e/2 .. min(e-1, 7)]. With e = 6, entries 3 to 5 are checked.
    auto twin_half = [&](uint32_t c) -> uint32_t {
        const uint32_t e = m->enabled_core_num;
        if (n->twin == 0 || e >= 16) return 0;
        for (uint32_t j = e / 2; j <= e - 1 && j <= 7; ++j) {
            if (n->core_map[j] == c) return 1;
        }
        return 0;
    };
    Bytes o(E);
    // Reserves the 96-byte header, which is written last, once every size and address is known.
    o.zeros(96);
    o.raw(m->name, std::strlen(m->name));
    o.zeros(96 + N - o.size());
    const size_t dir = o.size();
    // The block starts with three model-wide records (ssram images, ODMA sources, ODMA layers),
    // followed by four tables of C records each.
    o.zeros(72 + 96 * C);
    auto table = [&](uint32_t t, uint32_t c) {
        // With C = 4, table 2 for core 1 is at dir+72+24*9, that is dir+288.
        return dir + 72 + 24 * (t * C + c);
    };

    uint32_t pong_addr = 0;
    // The pong section exists only when batch times pingpong is non-zero; each record is 20 bytes.
    if (B * PP != 0) {
        o.pad64();
        Chain ch{o};
        const auto* p = static_cast<const model_pong_record*>(m->pong);
        for (uint32_t i = 0; i < B * PP; ++i) {
            ch.start(12);
            o.n(p[i].store_id, 2);
            o.n(0, 2);
            o.n(p[i].addr, 8);
            o.n(0, 8);
        }
        // The header carries this address only when model_group is non-zero.
        pong_addr = o.addr(ch.first);
    }
    o.pad64();
    {
        Chain ch{o};
        for (rt_list_node* it = m->ssram_images->first; it != nullptr; it = it->next) {
            auto* s = static_cast<ssram_image*>(it->item);
            // Each element is a 24-byte header whose third field points at at+24, where its
            // 20-byte input entries follow.
            const size_t at = ch.start(16);
            o.n(s->input_index, 2);
            o.n(Count(s->inputs), 2);
            o.n(o.addr(at + 24), 4);
            o.n(s->size, 8);
            o.n(0, 8);
            for (rt_list_node* i = s->inputs->first; i != nullptr; i = i->next) {
                auto* in = static_cast<ssram_input*>(i->item);
                o.n(in->id, 4);
                o.n(in->dst_addr, 4);
                o.n(in->size, 4);
                o.n(in->offset, 8);
            }
        }
        PutDir(o, dir, Close(ch, o, 0, 0));
    }
    o.pad64();
    {
        Chain ch{o};
        for (rt_list_node* it = m->odma_srcs->first; it != nullptr; it = it->next) {
            auto* s = static_cast<odma_src_node*>(it->item);
            const size_t at = ch.start(24);
            o.n(0, 2);
            o.n(s->index, 2);
            o.n(Count(s->ops), 2);
            o.n(Count(s->csr), 2);
            o.zeros(8);
            o.n(o.addr(at + 32), 4);
            o.n(o.addr(at + 32 + 8 * Count(s->ops)), 4);
            o.zeros(8);
            Ops(o, s->ops);
            // Source registers always use the base of ODMA slot 0.
            Regs(o, s->csr, base(LAYER_KIND_ODMA, 0), idma2);
        }
        PutDir(o, dir + 24, Close(ch, o, 0, 0));
    }
    o.pad64();
    {
        Chain ch{o};
        for (rt_list_node* it = m->layers->first; it != nullptr; it = it->next) {
            auto* l = static_cast<layer_node*>(it->item);
            // A layer is skipped only when ODMA slots 0 and 1 are both empty; otherwise every slot
            // up to O is summed.
            if (SlotOf<odma_slot>(l, 0, 0) == nullptr && SlotOf<odma_slot>(l, 0, 1) == nullptr) continue;
            uint32_t ops = 0, regs = 0, pf0 = 0, pf = 0;
            for (uint32_t e = 0; e < O; ++e) {
                if (auto* s = SlotOf<odma_slot>(l, 0, e)) {
                    ops += Count(s->ops);
                    regs += Count(s->csr);
                    pf += Count(s->prefetch);
                    if (e == 0) pf0 = Count(s->prefetch);
                }
            }
            // Any prefetch adds 8 header bytes: the slot-0 prefetch count, the total, and the
            // prefetch area's address. With ops 2, regs 3 and idma 2, that area is at at+48+16+12,
            // which is at+76.
            const uint32_t header = pf != 0 ? 48 : 40;
            const uint32_t reg_size = idma2 ? 4 : 8;
            const size_t at = ch.start(28);
            o.n(l->layer_id, 2);
            o.n(l->pipeline, 2);
            o.n(l->group, 1);
            o.n(l->group_flag, 1);
            o.n(l->batch, 1);
            o.n(0, 1);
            o.n(ops, 2);
            o.n(regs, 2);
            o.zeros(8);
            o.n(o.addr(at + header), 4);
            o.n(o.addr(at + header + 8 * ops), 4);
            o.zeros(8);
            o.n(pf != 0 ? 1 : 0, 4);
            if (header == 48) {
                o.n(pf0, 2);
                o.n(pf, 2);
                o.n(o.addr(at + header + 8 * ops + reg_size * regs), 4);
            }
            // All slots' ops come first, then all main registers, then all prefetch registers,
            // matching the addresses written into the header.
            for (uint32_t e = 0; e < O; ++e) {
                if (auto* s = SlotOf<odma_slot>(l, 0, e)) Ops(o, s->ops);
            }
            for (uint32_t e = 0; e < O; ++e) {
                if (auto* s = SlotOf<odma_slot>(l, 0, e)) Regs(o, s->csr, base(0, e), idma2);
            }
            for (uint32_t e = 0; e < O; ++e) {
                if (auto* s = SlotOf<odma_slot>(l, 0, e)) Regs(o, s->prefetch, base(0, e), idma2);
            }
        }
        PutDir(o, dir + 48, Close(ch, o, 0, 0));
    }
    // Per core, locked weights fill table 0 and DLC layers fill table 2; table 1 is never written
    // and stays zero. ODSP sections come in a later loop, after every core's DLC data.
    for (uint32_t c = 0; c < C; ++c) {
        o.pad64();
        {
            Chain ch{o};
            // A core that is not found gives an empty chain; core_id is read only inside the loop,
            // where core is non-null.
            const wdma_fw_core* core = wdma_fw_core_find(m, c);
            for (rt_list_node* it = core != nullptr ? core->locked_weights->first : nullptr; it != nullptr;
                 it = it->next) {
                auto* w = static_cast<wdma_locked_weight*>(it->item);
                const size_t at = ch.start(24);
                o.n(w->id, 2);
                o.n(w->word, 2);
                o.n(Count(w->ops), 2);
                o.n(Count(w->csr), 2);
                o.zeros(8);
                o.n(o.addr(at + 32), 4);
                o.n(o.addr(at + 32 + 8 * Count(w->ops)), 4);
                o.zeros(8);
                Ops(o, w->ops);
                Regs(o, w->csr, base(1, core->core_id), false);
            }
            PutDir(o, table(0, c), Close(ch, o, c, twin_half(c)));
        }
        o.pad64();
        {
            Chain ch{o};
            for (rt_list_node* it = m->layers->first; it != nullptr; it = it->next) {
                auto* l = static_cast<layer_node*>(it->item);
                auto* s = SlotOf<dlc_slot>(l, 1, c);
                if (s == nullptr) continue;
                // The second header field is the combined register count of the three DLC maps.
                CoreElement(o, ch, l, s->ops, Count(s->csr) + Count(s->tieq_data) + Count(s->tieq_weight));
                Regs(o, s->csr, base(1, c), false);
                Regs(o, s->tieq_data, base(1, c), false);
                Regs(o, s->tieq_weight, base(1, c), false);
            }
            PutDir(o, table(2, c), Close(ch, o, c, twin_half(c)));
        }
    }
    for (uint32_t c = 0; c < C; ++c) {
        o.pad64();
        Chain ch{o};
        for (rt_list_node* it = m->layers->first; it != nullptr; it = it->next) {
            auto* l = static_cast<layer_node*>(it->item);
            auto* s = SlotOf<odsp_slot>(l, 2, c);
            if (s == nullptr) continue;
            // For ODSP, the second field counts records. Each record is copied raw, using the
            // length in its bytes 8 to 11, then padded to a 4-byte multiple: a length of 10 gets 2
            // zero bytes.
            CoreElement(o, ch, l, s->ops, Count(s->records));
            for (rt_list_node* r = s->records->first; r != nullptr; r = r->next) {
                uint32_t len = 0;
                std::memcpy(&len, static_cast<uint8_t*>(r->item) + 8, 4);
                o.raw(r->item, len);
                o.zeros((4 - len % 4) % 4);
            }
        }
        PutDir(o, table(3, c), Close(ch, o, c, twin_half(c)));
    }
    o.pad64();
    uint32_t io_addr = 0;
    {
        Chain ch{o};
        const auto* r = static_cast<const model_inout_record*>(m->inout);
        // IO*B records, each 28 bytes: id, two zero bytes, 16 data bytes and eight zero bytes.
        for (uint32_t i = 0; i < IO * B; ++i) {
            ch.start(20);
            o.n(r[i].id, 2);
            o.n(0, 2);
            o.raw(r[i].data, 16);
            o.n(0, 8);
        }
        if (IO != 0) io_addr = o.addr(ch.first);
    }
    // The end mark uses the same word the header writes at byte 4.
    o.n(0xAAAAAAAAu, 4);

    // The header, last: it names the sizes and places found above.
    size_t h = 0;
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) o.b[h++] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, 4);
    put(0xAAAAAAAAu, 4);
    // The total size, end mark included.
    put(o.size(), 4);
    put(0x00060102, 4);
    put(0x00030000, 4);
    put(E + 96, 4);
    // Bytes 24 to 39 keep the zeros written at the start.
    h += 16;  // the instance digest
    put(m->dlc_core_count, 2);
    put(m->odsp_core_count, 2);
    // Twin sits in bits 0-1, the group in 8-15, the batch in 16-23 and idma in 24-31. Twin 1,
    // group 2, batch 4 and idma 2 give 0x02040201.
    put((n->twin & 3) | (m->model_group & 0xFF) << 8 | (B & 0xFF) << 16 | (m->idma & 0xFF) << 24, 4);
    put(m->dlc_core_flag, 2);
    put(m->odsp_core_flag, 2);
    put(m->dlc_group_num, 1);
    put(m->odsp_group_num, 1);
    put(IO, 1);
    put(PP, 1);
    put(m->model_group != 0 ? pong_addr : 0, 4);
    put(m->input_head, 4);
    // The directory starts right after the name. The next two addresses are its other model-wide
    // records; the four after that are the per-core tables, 24*C bytes apart.
    put(E + 96 + N, 4);
    put(E + 96 + N + 24, 4);
    put(E + 96 + N + 48, 4);
    put(E + 96 + N + 72, 4);
    put(E + 96 + N + 72 + 24 * C, 4);
    put(E + 96 + N + 72 + 48 * C, 4);
    put(E + 96 + N + 72 + 72 * C, 4);
    // This last field brings the header to exactly 96 bytes.
    put(io_addr, 4);
    return o.b;
}

// Firmware layers of the cores in ascending order, each from a 128-byte boundary.
inline std::vector<uint8_t> ExpectedFirmware(model_node* m)
{
    std::vector<uint8_t> out;
    for (uint32_t c = 0; c < m->core_num; ++c) {
        const wdma_fw_core* core = wdma_fw_core_find(m, c);
        for (rt_list_node* it = core != nullptr ? core->fw_layers->first : nullptr; it != nullptr; it = it->next) {
            // Each firmware layer starts on a 128-byte offset boundary; the first starts at offset
            // 0.
            out.resize((out.size() + 127) / 128 * 128, 0);
            auto* f = static_cast<wdma_fw_layer*>(it->item);
            for (rt_list_node* op = f->fw_ops->first; op != nullptr; op = op->next) {
                const auto* p = static_cast<const uint8_t*>(op->item);
                // Each firmware op contributes 16 bytes.
                out.insert(out.end(), p, p + 16);
            }
        }
    }
    return out;
}

}  // namespace imagetest
