// The per-batch form of a model node's layer list. The translation describes
// one batch on the logical cores 0 .. m-1; the cluster source update moves the
// work to physical cores (and, in a twin node, duplicates the first half of
// the cores onto the second half for a second batch), and the batch copy
// appends one copy of every layer per further batch with every card address
// it holds moved to the copy's batch.
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "model_schedule.h"
#include "rt_error.h"
#include "rt_log.h"

namespace {

// Log lines of this file name the calling routine and this source file.
#define LOG_AT(fn, level, ...) rt_log(RT_LOG_MODULE, (level), (fn), __FILE__, __LINE__, __VA_ARGS__)

// Marks a logical core that core_map leaves without a physical core; physical() treats such a core
// as absent.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Whole-register mask, the default of Regs::get and Regs::put.
constexpr uint32_t kAll = 0xFFFFFFFFu;
constexpr uint32_t kNoNode = 500082;
constexpr uint32_t kCopyFailed = 500091;
// Returned when the layer list ends while the transfer depth counted by model_layer_batch_copy is
// still open.
constexpr uint32_t kOpenSegment = 500123;
// Renumbering stops with an assert error once an id reaches this value, so at most 0x10000 layers
// get ids 0 to 0xFFFF.
constexpr uint32_t kMaxLayerId = 0x10000;

// ODMA registers (offsets in the engine's block).
namespace odma {
// Offsets in an ODMA engine's register block; the per-source, per-branch and per-destination
// registers sit 4 bytes apart from their base.
constexpr uint32_t EN = 0, SRC_MSK = 8, BRANCH_NUM = 12, DST_ADDRH = 28, SRC_ADDRH = 44, WR_USER = 48;
constexpr uint32_t SRC_BASE = 64, BRANCH_BASE = 128, SLICE_SEL = 448, DST_ADDRL = 576;
// Bit 15 of EN. When it is set, the engine's sources, destinations and slice masks are laid out
// per core and get remapped.
constexpr uint32_t MULTI_DST = 1u << 15;
// The slot's address records follow the same split: sources at addrs[0..7], branches at
// addrs[8..23] and destinations from addrs[24].
constexpr uint32_t kSources = 8, kBranches = 16, kDst = 24;
}  // namespace odma

// DLC registers.
namespace dlc {
// SRC_CONFIG holds the per-set source count in bits 0-4 and three skip bits at 9-11 (set 0, set 1,
// quantisation); SRC_HIGH carries their high nibbles.
constexpr uint32_t WDBUF_DATA_CFG = 52, SOFT_SRC_H4 = 1024, SOFT_SRC_L32 = 1028, QUEUE_POP = 0x450;
constexpr uint32_t SRC0_BASE = 4128, SRC1_BASE = 0x1084, QUANT_BASE = 0x10C8, SRC_CONFIG = 4312, SRC_HIGH = 0x10F4;
constexpr uint32_t EXP_ADDR_H = 6148, EXP_ADDR_L = 6152;
// Bits of WDBUF_DATA_CFG that twin_copy swaps on a twin core.
constexpr uint32_t SLV1_ONLY = 1u << 1, SLV0_ONLY = 1u << 2;
}  // namespace dlc

// A slot is in use when its first byte is 1; a null slot is never active.
bool active(const void* slot) { return slot != nullptr && *static_cast<const uint8_t*>(slot) == 1; }
uint32_t low(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t high(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
// The full 64-bit address a record stands for; registers get its low and high 32-bit halves.
uint64_t value_of(const addr_desc& a) { return a.addr + a.offset; }

// Batch offsets by record key and batch for the rest of a pass. Each lookup
// of the model node takes its memory lock, and a pass asks for the same few
// keys for every layer and batch. Only offsets other than 0 are kept: a key
// the node does not know gives 0 and its log line, again at every lookup.
class BatchOffsets {
public:
    // Direct-mapped: the key and batch hash to one of 61 entries, and a hit needs all three to
    // match. A miss asks the model node and, for a nonzero answer, overwrites that entry. Two keys
    // sharing an entry keep evicting each other, but neither ever gets the other's offset.
    uint32_t get(model_node* m, uint32_t key_low, uint32_t key_high, uint32_t batch)
    {
        // The multiplications wrap in 32 bits; only the spread of the index matters.
        Entry& e = entries_[(key_low ^ key_high * 0x9E3779B1u ^ batch * 0x85EBCA77u) % kEntries];
        if (e.offset != 0 && e.key_low == key_low && e.key_high == key_high && e.batch == batch) {
            return e.offset;
        }
        const uint32_t offset = m->fns.model_get_batch_offset(m, key_low, key_high, batch);
        if (offset != 0) {
            e = Entry{key_low, key_high, batch, offset};
        }
        return offset;
    }

private:
    struct Entry {
        uint32_t key_low, key_high, batch, offset;
    };
    // The entries are zero-filled, and an empty entry has offset 0, so it never hits.
    static constexpr uint32_t kEntries = 61;
    Entry entries_[kEntries] = {};
};

// What both passes need of the model node.
struct Node {
    model_node* m;
    model_node_info* info;
    // B: the model's batches; C: the cluster's batches, so each layer gets C - 1 copies; n:
    // enabled cores; h = n / 2, the first logical core of the twin half; snum: ODMA sources per
    // engine.
    uint32_t B, C, n, h, odma_num, core_num, snum;
    // core_map of the node: logical core 0..7 to physical core, kNone for an unmapped one.
    const uint32_t* P;

    explicit Node(model_node* model) : m(model), info(model->node)
    {
        B = m->model_batch;
        C = m->cluster_batch;
        n = m->enabled_core_num;
        h = n / 2;
        odma_num = m->odma_num;
        core_num = m->core_num;
        // Without a device or base, snum is 0 and rewrite_odma moves no source or destination
        // records.
        const dev_base* b = m->device != nullptr ? m->device->base : nullptr;
        snum = b != nullptr ? b->soc.odma_snum : 0;
        snum = snum > odma::kSources ? odma::kSources : snum;
        P = info->core_map;
        // Bit x is set when physical core x is in the twin half; cores 32 and up are worked out on
        // each call.
        for (uint32_t x = 0; x < 32; ++x) {
            twin_cores |= twin_half_of(x) ? 1u << x : 0u;
        }
    }
    // Logical cores 0..7 go through the map, possibly to kNone; higher indices are taken as
    // already physical.
    uint32_t map(uint32_t i) const { return i <= 7 ? P[i] : i; }
    bool physical(uint32_t j) const { return j > 7 || P[j] != kNone; }
    // Physical core x serves the twin half (asked for every core of every copy).
    bool twin_half(uint32_t x) const { return x < 32 ? ((twin_cores >> x) & 1u) != 0 : twin_half_of(x); }
    uint32_t twin_cores = 0;
    // Physical x is in the twin half when a logical core from h up to min(n, 8) - 1 maps to it;
    // with more than 15 enabled cores none is. Example: n = 4 and P = {3, 1, 0, 2}. Logical 2 and
    // 3 map to 0 and 2, so physical cores 0 and 2 form the twin half.
    bool twin_half_of(uint32_t x) const
    {
        if (n > 15) {
            return false;
        }
        const uint32_t end = n < 8 ? n : 8;
        for (uint32_t k = h; k < end; ++k) {
            if (P[k] == x) {
                return true;
            }
        }
        return false;
    }
    // In cluster mode the batch offsets also apply to data records outside the ODMA walk.
    bool cluster() const { return C != B; }
    uint32_t batch_offset(const addr_desc& a, uint32_t b) const { return offsets.get(m, a.key_low, a.key_high, b); }
    // It is mutable so that the const Node every rewrite holds can still fill the cache.
    mutable BatchOffsets offsets;
};

// Register access of one slot: field reads (0 when absent) and the two kinds
// of writes (set creates the register, update drops the write when absent).
// A caller that holds the active slot passes its register map, which the
// layer's operations would find for every access.
struct Regs {
    layer_node* l;
    uint32_t kind;
    uint32_t index;
    bool create;
    // When set, reads and writes go straight to this map instead of through the layer's slot
    // lookup.
    hashmap* csr = nullptr;
    uint32_t get(uint32_t addr, uint32_t mask = kAll, uint32_t shift = 0) const
    {
        // v starts at 0, which is what a register that is not there reads as.
        uint32_t v = 0;
        if (csr != nullptr) {
            csr_map_field_get(csr, &v, addr, mask, shift);
        } else {
            layer_node_csr_field_get(l, kind, 1, index, &v, addr, mask, shift);
        }
        return v;
    }
    // create picks set (the register is made when missing) over update (a missing register stays
    // missing), both on the direct map and through the layer.
    void put(uint32_t addr, uint32_t value, uint32_t mask = kAll, uint32_t shift = 0) const
    {
        if (csr != nullptr) {
            if (create) {
                csr_map_field_set(csr, value, addr, mask, shift);
            } else {
                csr_map_field_update(csr, value, addr, mask, shift);
            }
        } else if (create) {
            layer_node_csr_field_set(l, kind, 1, index, value, addr, mask, shift);
        } else {
            layer_node_csr_field_update(l, kind, 1, index, value, addr, mask, shift);
        }
    }
};

template <typename Slot>
Slot* slot(layer_node* l, uint32_t kind, uint32_t index)
{
    return static_cast<Slot*>(layer_node_slot_get(l, kind, index));
}

// The 16-bit core mask v with bit j of every logical core moved to map(j).
uint32_t remap_mask(const Node& x, uint32_t v, uint32_t count)
{
    // Each set bit j of v below count becomes bit map(j) when core j is physical and maps below
    // 32; other bits are dropped. Example: P[0] = 2, P[1] = 0, v = 0b11 and count = 2 give 0b101.
    uint32_t out = 0;
    for (uint32_t j = 0; j < count && j < 32; ++j) {
        if (x.physical(j) && ((v >> j) & 1u) != 0 && x.map(j) < 32) {
            out |= 1u << x.map(j);
        }
    }
    return out & 0xFFFFu;
}
// Bit map(k) of the first half moved to map(h + k) of the twin half.
uint32_t twin_mask(const Node& x, uint32_t v)
{
    // Only twin bits come out: a first-half bit a = map(k) becomes t = map(h + k), and the
    // first-half bits themselves are dropped. Example: h = 2, P = {0, 1, 2, 3} and v = 0b01 give
    // 0b100.
    uint32_t out = 0;
    for (uint32_t k = 0; k < x.h; ++k) {
        const uint32_t a = x.map(k), t = x.map(x.h + k);
        if (x.physical(x.h + k) && a < 32 && t < 32 && ((v >> a) & 1u) != 0) {
            out |= 1u << t;
        }
    }
    return out & 0xFFFFu;
}

// The first DSP operator record of a core's ODSP slot, or NULL.
uint8_t* first_record(layer_node* l, uint32_t core)
{
    void* r = nullptr;
    return layer_odsp_record_first(l, core, &r) == RT_SUCCESS ? static_cast<uint8_t*>(r) : nullptr;
}
// Reads an operator record in place. Header words 2 to 6 give len (the byte offset of the 72-byte
// address records) and the count and offset of the input and output tensor entries. memcpy keeps
// every access byte-wise, so the record need not be aligned.
struct DspView {
    uint8_t* rec;
    uint32_t len, in_num, in_off, out_num, out_off;
    explicit DspView(uint8_t* r) : rec(r)
    {
        uint32_t w[7];
        std::memcpy(w, r, sizeof w);
        len = w[2];
        in_num = w[3];
        in_off = w[4];
        out_num = w[5];
        out_off = w[6];
    }
    uint32_t count() const { return in_num + out_num; }
    addr_desc desc(uint32_t i) const
    {
        addr_desc a;
        std::memcpy(&a, rec + len + size_t{72} * i, sizeof a);
        return a;
    }
    void put_desc(uint32_t i, const addr_desc& a) { std::memcpy(rec + len + size_t{72} * i, &a, sizeof a); }
    // Tensor entry of descriptor i (inputs first); false when it lies past the record.
    bool tensor_at(uint32_t i, size_t* at) const
    {
        // Example: in_off = 16 and i = 1 give pos 80. With len = 128 the 8-byte entry ends at 88
        // and is accepted; an entry running past len, where the address records begin, is refused.
        const uint64_t pos = i < in_num ? uint64_t{in_off} + 64ull * i : uint64_t{out_off} + 64ull * (i - in_num);
        if (pos + 8 > len) {
            return false;
        }
        *at = static_cast<size_t>(pos);
        return true;
    }
    uint64_t tensor(size_t at) const
    {
        uint64_t v;
        std::memcpy(&v, rec + at, sizeof v);
        return v;
    }
    void put_tensor(size_t at, uint64_t v) { std::memcpy(rec + at, &v, sizeof v); }
};

// ------------------------------------------------------------- core remap
// A slot emptied in place reads the shared zero address records.
template <typename Slot>
void no_addrs(Slot* s)
{
    // ODSP slots skip this step.
    if constexpr (!std::is_same<Slot, odsp_slot>::value) {
        s->addrs = slot_no_addrs();
    }
}

template <typename Slot>
void move_slots(Node& x, layer_node* l, Slot* slots, uint32_t kind, uint32_t m)
{
    // Two phases: every active slot of the logical cores below m is lifted out and zeroed first,
    // and only then placed at map(j). Lifting first keeps a permutation intact. With 0→1 and 1→0,
    // placing core 0's slot directly would overwrite core 1's before it was read.
    std::vector<Slot> taken(m);
    std::vector<bool> was(m, false);
    for (uint32_t j = 0; j < m && j < l->core_count; ++j) {
        if (active(&slots[j])) {
            taken[j] = slots[j];
            was[j] = true;
            std::memset(&slots[j], 0, sizeof(Slot));
            no_addrs(&slots[j]);
        }
    }
    for (uint32_t j = 0; j < m && j < l->core_count; ++j) {
        if (!was[j]) {
            continue;
        }
        const uint32_t t = x.map(j);
        if (t >= l->core_count) {
            Slot* lost = &taken[j];
            std::memcpy(&slots[j], lost, sizeof(Slot));  // nowhere to go: released where it was
            layer_node_slot_release(l, kind, j);
            continue;
        }
        layer_node_slot_release(l, kind, t);  // an overwritten slot gives its lists back
        slots[t] = taken[j];
        // The placed slot takes its new position as its index.
        slots[t].index = static_cast<decltype(slots[t].index)>(t);
    }
}

// With MULTI_DST, the source and destination records and registers of logical j (below 8) go to
// map(j), words[1] is mapped the same way, and the source mask and branch slice masks are
// remapped. The write-user mask is remapped in every case.
void remap_odma(Node& x, layer_node* l, uint32_t e, uint32_t m)
{
    auto* s = slot<odma_slot>(l, LAYER_KIND_ODMA, e);
    if (s == nullptr) {
        return;
    }
    // Writes create registers that the target position may not have yet.
    const Regs r{l, LAYER_KIND_ODMA, e, true};
    if ((r.get(odma::EN) & odma::MULTI_DST) != 0) {
        // words[1] names the source record that branch offsets are measured from (see
        // rewrite_odma), so it follows its source.
        if (s->words[1] < 8) {
            s->words[1] = x.map(s->words[1]);
        }
        struct Kept {
            bool src = false, dst = false;
            addr_desc a{}, d{};
            uint32_t av = 0, dv = 0;
        };
        std::vector<Kept> kept(m);
        // Collect-then-place, as in move_slots, so a swap of two sources loses neither. Positions
        // that map to themselves or beyond the 8 sources are left alone, and so are records of a
        // type above 6.
        for (uint32_t j = 0; j < m && j < odma::kSources; ++j) {
            if (x.map(j) == j || x.map(j) >= odma::kSources) {
                continue;
            }
            if (s->addrs[j].type <= 6) {
                kept[j].src = true;
                kept[j].a = s->addrs[j];
                addr_desc_default(&s->addrs[j]);
                kept[j].av = r.get(odma::SRC_BASE + 4 * j);
                // Position 0's registers stay; any other old position's register is removed before
                // the new ones are written.
                if (j != 0) {
                    layer_odma_csr_remove(l, e, odma::SRC_BASE + 4 * j);
                }
            }
            if (s->addrs[odma::kDst + j].type <= 6) {
                kept[j].dst = true;
                kept[j].d = s->addrs[odma::kDst + j];
                addr_desc_default(&s->addrs[odma::kDst + j]);
                kept[j].dv = r.get(odma::DST_ADDRL + 4 * j);
                if (j != 0) {
                    layer_odma_csr_remove(l, e, odma::DST_ADDRL + 4 * j);
                }
            }
        }
        for (uint32_t j = 0; j < m && j < odma::kSources; ++j) {
            const uint32_t t = x.map(j);
            if (kept[j].src) {
                s->addrs[t] = kept[j].a;
                r.put(odma::SRC_BASE + 4 * t, kept[j].av);
            }
            if (kept[j].dst) {
                s->addrs[odma::kDst + t] = kept[j].d;
                r.put(odma::DST_ADDRL + 4 * t, kept[j].dv);
            }
        }
        // Set bits of SRC_MSK mark masked sources. The unmasked ones are remapped and the mask is
        // written back inverted. Example: old = 0xFFFE (only source 0 in use) and P[0] = 3 give
        // used = 0b1000 and a new mask of 0xFFF7.
        const uint32_t old = r.get(odma::SRC_MSK, 0xFFFF);
        uint32_t used = 0;
        for (uint32_t j = 0; j < m && j < 32; ++j) {
            if (x.physical(j) && ((old >> j) & 1u) == 0 && x.map(j) < 32) {
                used |= 1u << x.map(j);
            }
        }
        r.put(odma::SRC_MSK, ~used & 0xFFFFu, 0xFFFF);
        // BRANCH_NUM's low 5 bits count the branches whose slice-select masks are remapped.
        const uint32_t branches = r.get(odma::BRANCH_NUM, 0x1F);
        for (uint32_t b = 0; b < branches; ++b) {
            r.put(odma::SLICE_SEL + 4 * b, remap_mask(x, r.get(odma::SLICE_SEL + 4 * b, 0xFFFF), m), 0xFFFF);
        }
    }
    r.put(odma::WR_USER, remap_mask(x, r.get(odma::WR_USER, 0xFFFF), m), 0xFFFF);
}

// ------------------------------------------------------------- twin copy
void raise_core(addr_desc* a, uint32_t h, bool weights)
{
    // A record moves to core + h when its type is 0 or 1, or 3 when weights is set (twin_copy's
    // ODMA source and branch records).
    if (a->type == 0 || a->type == 1 || (weights && a->type == 3)) {
        a->core += h;
    }
}

// For each first-half pair (a = map(k), t = map(h + k)), t's DLC and ODSP slots are overwritten
// with copies of a's, their records raised by h. Then, if the layer holds at least two ODMA
// engines, engine 1 becomes a copy of engine 0 aimed at the twin cores. Targets at or past
// core_count are skipped. A failed slot copy returns RT_ERR_NO_MEMORY, leaving earlier pairs
// copied.
uint32_t twin_copy(Node& x, layer_node* l)
{
    for (uint32_t k = 0; k < x.h; ++k) {
        const uint32_t a = x.map(k), t = x.map(x.h + k);
        if (t >= l->core_count) {
            continue;
        }
        if (auto* src = slot<dlc_slot>(l, LAYER_KIND_DLC, a)) {
            dlc_slot* copy = dlc_slot_copy(src);
            if (copy == nullptr) {
                return RT_ERR_NO_MEMORY;
            }
            copy->index = static_cast<uint8_t>(t);
            for (uint32_t i = 0; i < DLC_SLOT_ADDRS; ++i) {
                raise_core(&copy->addrs[i], x.h, false);
            }
            layer_node_slot_release(l, LAYER_KIND_DLC, t);
            // The copied struct goes into the layer's array; only its heap block is freed.
            l->dlc[t] = *copy;
            std::free(copy);
            const Regs r{l, LAYER_KIND_DLC, t, true};
            // On a layer with ODMA engines, a twin core whose WDBUF_DATA_CFG has bit 2 set gets
            // bit 2 cleared and bit 1 set instead.
            if (l->odma_mask != 0 && r.get(dlc::WDBUF_DATA_CFG, dlc::SLV0_ONLY, 2) == 1) {
                r.put(dlc::WDBUF_DATA_CFG, 0, dlc::SLV0_ONLY, 2);
                r.put(dlc::WDBUF_DATA_CFG, 1, dlc::SLV1_ONLY, 1);
            }
            // When bit 0 of QUEUE_POP is set, bit 2 is set as well.
            if (r.get(dlc::QUEUE_POP, 1, 0) == 1) {
                r.put(dlc::QUEUE_POP, 1, 1u << 2, 2);
            }
        }
        if (auto* src = slot<odsp_slot>(l, LAYER_KIND_ODSP, a)) {
            odsp_slot* copy = odsp_slot_copy(src);
            if (copy == nullptr) {
                return RT_ERR_NO_MEMORY;
            }
            copy->index = t;
            layer_node_slot_release(l, LAYER_KIND_ODSP, t);
            l->odsp[t] = *copy;
            std::free(copy);
            // The operator record is read through the slot just placed at t, and its address
            // records are raised too.
            if (uint8_t* rec = first_record(l, t)) {
                DspView v(rec);
                for (uint32_t i = 0; i < v.count(); ++i) {
                    addr_desc d = v.desc(i);
                    raise_core(&d, x.h, false);
                    v.put_desc(i, d);
                }
            }
        }
    }
    auto* zero = slot<odma_slot>(l, LAYER_KIND_ODMA, 0);
    // Engine 1 is only made when the layer has engine 0 and room for a second engine.
    if (zero == nullptr || l->odma_count < 2) {
        return RT_SUCCESS;
    }
    odma_slot* copy = odma_slot_copy(zero);
    if (copy == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    copy->index = 1;
    layer_node_slot_release(l, LAYER_KIND_ODMA, 1);
    l->odma[1] = *copy;
    std::free(copy);
    odma_slot* s = &l->odma[1];
    for (uint32_t i = 0; i < odma::kDst; ++i) {
        // Sources and branches (addrs[0..23]) also raise weight records (type 3); destinations
        // raise only types 0 and 1.
        raise_core(&s->addrs[i], x.h, true);
    }
    for (uint32_t i = odma::kDst; i < ODMA_SLOT_ADDRS; ++i) {
        raise_core(&s->addrs[i], x.h, false);
    }
    const Regs r{l, LAYER_KIND_ODMA, 1, true};
    if ((r.get(odma::EN) & odma::MULTI_DST) != 0) {
        // words[1] holds a physical core. It is turned back into the logical core that maps to it
        // (or kept as it is when none does) and moved to that core's twin, map(first + h).
        uint32_t first = s->words[1];
        for (uint32_t j = 0; j <= 7; ++j) {
            if (x.P[j] == s->words[1]) {
                first = j;
                break;
            }
        }
        s->words[1] = x.map(first + x.h);
        for (uint32_t k = 0; k < x.h; ++k) {
            const uint32_t a = x.map(k), t = x.map(x.h + k);
            if (a >= odma::kSources || t >= odma::kSources) {
                continue;
            }
            // Within engine 1, each first-half source and destination record moves to its twin
            // position, and the old record is reset and its register removed. Unlike remap_odma,
            // position 0 is not spared.
            if (s->addrs[a].type <= 6) {
                s->addrs[t] = s->addrs[a];
                addr_desc_default(&s->addrs[a]);
                layer_odma_csr_remove(l, 1, odma::SRC_BASE + 4 * a);
            }
            if (s->addrs[odma::kDst + a].type <= 6) {
                s->addrs[odma::kDst + t] = s->addrs[odma::kDst + a];
                // Only destination records of a type above 4 carry their low-word register over to
                // the twin position.
                if (s->addrs[odma::kDst + a].type > 4) {
                    r.put(odma::DST_ADDRL + 4 * t, r.get(odma::DST_ADDRL + 4 * a));
                }
                addr_desc_default(&s->addrs[odma::kDst + a]);
                layer_odma_csr_remove(l, 1, odma::DST_ADDRL + 4 * a);
            }
        }
        // Only twin positions whose first-half source was unmasked stay unmasked; every other
        // position, first-half ones included, becomes masked.
        const uint32_t old = r.get(odma::SRC_MSK, 0xFFFF);
        uint32_t used = 0;
        for (uint32_t k = 0; k < x.h; ++k) {
            const uint32_t a = x.map(k), t = x.map(x.h + k);
            if (x.physical(x.h + k) && a < 32 && t < 32 && ((old >> a) & 1u) == 0) {
                used |= 1u << t;
            }
        }
        r.put(odma::SRC_MSK, ~used & 0xFFFFu, 0xFFFF);
        const uint32_t branches = r.get(odma::BRANCH_NUM, 0x1F);
        for (uint32_t b = 0; b < branches; ++b) {
            r.put(odma::SLICE_SEL + 4 * b, twin_mask(x, r.get(odma::SLICE_SEL + 4 * b, 0xFFFF)), 0xFFFF);
        }
    }
    r.put(odma::WR_USER, twin_mask(x, r.get(odma::WR_USER, 0xFFFF)), 0xFFFF);
    return RT_SUCCESS;
}

// ---------------------------------------------------- address rewriting
// The common part of both rewrites: the registers a group of records goes to,
// with the check that every record of the group has the same high word.
struct Group {
    const char* fn;
    const char* text;
    bool any = false;
    uint32_t hi = 0;
    bool ok = true;
    Group(const char* f, const char* t) : fn(f), text(t) {}
    // false (logged) when v's high word differs from the group's.
    bool take(uint64_t v)
    {
        // All records of a group share one high register, so their high 32 bits must agree.
        // Example: 0x1_0000_4000 and 0x1_8000_0000 both give hi = 1; a later 0x2_0000_0000 is
        // logged and refused, and ok becomes false.
        if (any && high(v) != hi) {
            LOG_AT(fn, RT_LOG_ERROR, "%s", text);
            ok = false;
            return false;
        }
        any = true;
        hi = high(v);
        return true;
    }
};
constexpr const char* kSrcHigh = "batch copoy, different source high addresses must be equal";
constexpr const char* kDstHigh = "batch copoy, different destination high addresses must be equal";

// How one record is moved: `fix` rewrites it in place and says whether the
// register writes go ahead.
struct Rewrite {
    virtual ~Rewrite() = default;
    // fix moves one record in place. Its second argument is the engine index for ODMA records and
    // 1 elsewhere, and each subclass reads it in its own way. A record whose type exceeds its
    // kind's threshold below is skipped untouched.
    virtual void fix(addr_desc* a, uint32_t x) const = 0;
    // The highest type each kind of record takes part with.
    uint32_t src_types, dst_types, dlc_types, dsp_in_types, dsp_out_types;
    // true: registers are written with field_set and made when missing; false: only existing
    // registers are updated.
    bool create;
    // Name the log lines of the ODMA and DLC walkers.
    const char* odma_fn;
    const char* ctrans_fn;
};

// ODMA engine e: sources, branches, destinations. false on a high-word mismatch.
bool rewrite_odma(const Node& x, layer_node* l, uint32_t e, const Rewrite& rw)
{
    auto* s = slot<odma_slot>(l, LAYER_KIND_ODMA, e);
    if (s == nullptr) {
        return true;
    }
    // Reads and writes go to the slot's own register map.
    const Regs r{l, LAYER_KIND_ODMA, e, rw.create, s->csr};
    // S: masked sources (set bits); F: MULTI_DST.
    const uint32_t S = r.get(odma::SRC_MSK, 0xFFFF);
    const bool F = (r.get(odma::EN) & odma::MULTI_DST) != 0;
    Group src(rw.odma_fn, kSrcHigh);
    for (uint32_t i = 0; i < x.snum; ++i) {
        // Each unmasked source below snum is fixed, checked against the group's high word, and its
        // low word written.
        if (((S >> i) & 1u) != 0 || s->addrs[i].type > rw.src_types) {
            continue;
        }
        rw.fix(&s->addrs[i], e);
        const uint64_t v = value_of(s->addrs[i]);
        if (!src.take(v)) {
            return false;
        }
        r.put(odma::SRC_BASE + 4 * i, low(v));
        // In an update of a MULTI_DST engine whose record 0 is unresolved, every source also
        // writes source 0's base, so the last source written leaves its value there.
        if (!rw.create && s->addrs[0].type == ADDR_TYPE_UNRESOLVED && F) {
            r.put(odma::SRC_BASE, low(v));
        }
    }
    // There is one high register for all sources, written only when at least one source was taken.
    if (src.any) {
        r.put(odma::SRC_ADDRH, src.hi);
    }
    const uint32_t branches = r.get(odma::BRANCH_NUM, 0x1F);
    for (uint32_t b = 0; b < branches && b < odma::kBranches; ++b) {
        addr_desc* a = &s->addrs[odma::kSources + b];
        if (a->type > rw.src_types) {
            continue;
        }
        rw.fix(a, e);
        // A branch register holds the low word of the branch's distance from the reference source
        // in words[1] (source 0 when that is 8 or more), as already fixed above. Example: branch
        // 0x1000_2000 and reference 0x1000_0000 give 0x2000.
        const uint32_t ref = s->words[1] < odma::kSources ? s->words[1] : 0;
        r.put(odma::BRANCH_BASE + 4 * b, low(value_of(*a) - value_of(s->addrs[ref])));
    }
    Group dst(rw.odma_fn, kDstHigh);
    for (uint32_t i = 0; i < x.snum; ++i) {
        addr_desc* a = &s->addrs[odma::kDst + i];
        // Destinations follow the source mask only on MULTI_DST engines; otherwise every
        // destination below snum is a candidate.
        if ((F && ((S >> i) & 1u) != 0) || a->type > rw.dst_types) {
            continue;
        }
        rw.fix(a, e);
        if (!dst.take(value_of(*a))) {
            return false;
        }
        r.put(odma::DST_ADDRL + 4 * i, low(value_of(*a)));
    }
    if (dst.any) {
        r.put(odma::DST_ADDRH, dst.hi);
    }
    return true;
}

// DLC core c: the read engine's sources, the weight soft-set source, the data export.
bool rewrite_ctrans(layer_node* l, uint32_t c, const Rewrite& rw)
{
    auto* s = slot<dlc_slot>(l, LAYER_KIND_DLC, c);
    if (s == nullptr) {
        return true;
    }
    const Regs r{l, LAYER_KIND_DLC, c, rw.create, s->csr};
    const uint32_t config = r.get(dlc::SRC_CONFIG);
    const uint32_t A = config & 0x1F;
    // Bits 9 to 11 of SRC_CONFIG skip set 0, set 1 and the quantisation record; each set takes A
    // records, 16 at most.
    const uint32_t masks = (config >> 9) & 0x7u;
    struct Set {
        uint32_t first, base, high_shift;
    };
    // Set 0 starts at record 0 and set 1 at DLC_ADDR_SRC1. Each set's shared high nibble goes to
    // bits 16-19 or 20-23 of SRC_HIGH.
    static const Set kSets[] = {{0, dlc::SRC0_BASE, 16}, {DLC_ADDR_SRC1, dlc::SRC1_BASE, 20}};
    for (uint32_t q = 0; q < 2; ++q) {
        if (((masks >> q) & 1u) != 0) {
            continue;
        }
        Group g(rw.ctrans_fn, kDstHigh);
        for (uint32_t k = 0; k < A && k < 16; ++k) {
            addr_desc* a = &s->addrs[kSets[q].first + k];
            if (a->type > rw.dlc_types) {
                continue;
            }
            rw.fix(a, 1);
            if (!g.take(value_of(*a))) {
                return false;
            }
            r.put(kSets[q].base + 4 * k, low(value_of(*a)));
        }
        if (g.any) {
            r.put(dlc::SRC_HIGH, g.hi, 0xFu << kSets[q].high_shift, kSets[q].high_shift);
        }
    }
    // The quantisation record forms no group; its own high nibble goes to bits 24-27.
    addr_desc* quant = &s->addrs[DLC_ADDR_QUANT];
    if (((masks >> 2) & 1u) == 0 && quant->type <= rw.dlc_types) {
        rw.fix(quant, 1);
        r.put(dlc::QUANT_BASE, low(value_of(*quant)));
        r.put(dlc::SRC_HIGH, high(value_of(*quant)), 0xFu << 24, 24);
    }
    return true;
}

// The low word goes to SOFT_SRC_L32, and the low 4 bits of the high word to SOFT_SRC_H4.
void rewrite_soft_set(layer_node* l, uint32_t c, const Rewrite& rw)
{
    auto* s = slot<dlc_slot>(l, LAYER_KIND_DLC, c);
    addr_desc* a = s != nullptr ? &s->addrs[DLC_ADDR_WEIGHT] : nullptr;
    if (a == nullptr || a->type > rw.dlc_types) {
        return;
    }
    rw.fix(a, 1);
    const Regs r{l, LAYER_KIND_DLC, c, rw.create, s->csr};
    r.put(dlc::SOFT_SRC_L32, low(value_of(*a)));
    r.put(dlc::SOFT_SRC_H4, high(value_of(*a)), 0xF);
}

void rewrite_export(layer_node* l, uint32_t c, const Rewrite& rw)
{
    auto* s = slot<dlc_slot>(l, LAYER_KIND_DLC, c);
    addr_desc* a = s != nullptr ? &s->addrs[DLC_ADDR_EXPORT] : nullptr;
    // Export records take part up to type 2, whatever the rewrite's thresholds; the high register
    // keeps 10 bits.
    if (a == nullptr || a->type > 2) {
        return;
    }
    rw.fix(a, 1);
    const Regs r{l, LAYER_KIND_DLC, c, rw.create, s->csr};
    r.put(dlc::EXP_ADDR_L, low(value_of(*a)));
    r.put(dlc::EXP_ADDR_H, high(value_of(*a)), 0x3FF);
}

// The tensors of a core's first DSP record move with their descriptors.
void rewrite_dsp(layer_node* l, uint32_t c, const Rewrite& rw)
{
    uint8_t* rec = first_record(l, c);
    if (rec == nullptr) {
        return;
    }
    DspView v(rec);
    for (uint32_t i = 0; i < v.count(); ++i) {
        addr_desc d = v.desc(i);
        // Inputs and outputs have separate type thresholds.
        if (d.type > (i < v.in_num ? rw.dsp_in_types : rw.dsp_out_types)) {
            continue;
        }
        // The descriptor is fixed and written back, and its tensor entry follows it.
        const uint64_t before = d.addr;
        rw.fix(&d, 1);
        v.put_desc(i, d);
        size_t at = 0;
        if (v.tensor_at(i, &at)) {
            // When creating, the tensor takes the descriptor's full value; when updating, it moves
            // by the amount addr moved. Example: addr going from 0x100 to 0x500 adds 0x400 to the
            // tensor.
            v.put_tensor(at, rw.create ? value_of(d) : v.tensor(at) + (d.addr - before));
        }
    }
}

// ------------------------------------------------ cluster address update
struct Resolve : Rewrite {
    const Node& x;
    // Sources take part up to type 4, destinations and DSP outputs up to type 2, DLC records and
    // DSP inputs up to type 3; registers are created.
    explicit Resolve(const Node& node) : x(node)
    {
        src_types = 4;
        dst_types = 2;
        dlc_types = 3;
        dsp_in_types = 3;
        dsp_out_types = 2;
        create = true;
        odma_fn = "layer_cluster_odma_src_update";
        ctrans_fn = "layer_cluster_ctrans_src_update";
    }
    // The record resolved again for its core (kept as it is when that fails);
    // an input or output moves to batch `b` (engine e for ODMA, 1 elsewhere,
    // and there only in cluster mode).
    void fix(addr_desc* a, uint32_t b) const override
    {
        addr_desc fresh;
        // The record is looked up again by key for its core, carrying over offset, core and the
        // producer-link sched words. A failed lookup leaves the record as it was.
        if (x.m->fns.model_addr_resolve(x.m, a->key_low, a->key_high, a->core, &fresh) == RT_SUCCESS) {
            fresh.offset = a->offset;
            fresh.core = a->core;
            fresh.sched0 = a->sched0;
            fresh.sched1 = a->sched1;
            fresh.sched2 = a->sched2;
            *a = fresh;
        }
        // Type 2 records then take a batch offset: batch e during the ODMA walk, batch 1 for the
        // DLC and DSP walkers in cluster mode, and none otherwise.
        if (a->type == 2 && (odma_pass || x.cluster())) {
            a->addr += x.batch_offset(*a, b);
        }
    }
    // Set by cluster_update around the ODMA walk; mutable because fix is const.
    mutable bool odma_pass = false;
};

// ODMA engines go first, then the twin-half cores' read sources, soft-set sources, exports and DSP
// records. A high-word mismatch (logged by Group) ends the update there, and the later engines and
// cores keep their addresses.
void cluster_update(const Node& x, layer_node* l)
{
    Resolve rw(x);
    rw.odma_pass = true;
    for (uint32_t e = 0; e < x.odma_num; ++e) {
        if (!rewrite_odma(x, l, e, rw)) {
            return;
        }
    }
    rw.odma_pass = false;
    for (uint32_t c = 0; c < x.core_num; ++c) {
        if (x.twin_half(c) && !rewrite_ctrans(l, c, rw)) {
            return;
        }
    }
    for (uint32_t c = 0; c < x.core_num; ++c) {
        if (x.twin_half(c)) {
            rewrite_soft_set(l, c, rw);
        }
    }
    for (uint32_t c = 0; c < x.core_num; ++c) {
        if (x.twin_half(c)) {
            rewrite_export(l, c, rw);
        }
    }
    for (uint32_t c = 0; c < x.core_num; ++c) {
        if (x.twin_half(c)) {
            rewrite_dsp(l, c, rw);
        }
    }
}

// ------------------------------------------------------------- rebase
struct Rebase : Rewrite {
    const Node& x;
    uint32_t j;
    explicit Rebase(const Node& node, uint32_t batch) : x(node), j(batch)
    {
        // Records up to type 2 take part, and only existing registers are updated.
        src_types = dst_types = dlc_types = dsp_in_types = dsp_out_types = 2;
        create = false;
        odma_fn = "layer_odma_src_update";
        ctrans_fn = "layer_ctrans_src_update";
    }
    // Records of types 0 to 2 move to batch j; `p` (passed as the position:
    // 1 for a twin position) is the second batch of a twin pair.
    void fix(addr_desc* a, uint32_t p) const override
    {
        if (a->type > 2) {
            return;
        }
        // Types 0 and 1 move to batch j, and data records (type 2) to batch j * ceil(B / C).
        // Example: B = 8 and C = 4 give 2, so copy j = 3 puts data at batch 6. At a twin position
        // in cluster mode, the batch-1 offset the record already carries comes off first, and it
        // goes to batch 7.
        uint32_t b = j;
        if (a->type == 2) {
            b = j * ((x.B + x.C - 1) / x.C);
            if (p != 0 && x.B != x.C) {
                a->addr -= x.batch_offset(*a, 1);
                b += 1;
            }
        }
        const uint32_t off = x.batch_offset(*a, b);
        a->addr += off;
        // A second address moves with the first unless it is 0.
        if (a->addr2 != 0) {
            a->addr2 += off;
        }
    }
};

// Position flags through the shared walkers: ODMA passes its engine, the
// DLC and DSP walkers pass 1; the rebase turns them into twin positions.
struct RebaseAt : Rebase {
    // The twin flag is fixed per engine or core when the rewrite is built; the position that the
    // walkers pass is ignored.
    bool twin_pos;
    RebaseAt(const Node& node, uint32_t batch, bool pos) : Rebase(node, batch), twin_pos(pos) {}
    void fix(addr_desc* a, uint32_t) const override { Rebase::fix(a, twin_pos ? 1 : 0); }
};

// Rebases copy y to batch j over the engines and cores that y's masks mark. ODMA engines other
// than 0, and cores of the twin half, count as twin positions. It returns false only on a
// high-word mismatch in the ODMA or read-source walk.
bool rebase(const Node& x, layer_node* y, uint32_t j)
{
    for (uint32_t e = 0; e < x.odma_num && e < 32; ++e) {
        if (((y->odma_mask >> e) & 1u) != 0 && !rewrite_odma(x, y, e, RebaseAt(x, j, e != 0))) {
            return false;
        }
    }
    for (uint32_t c = 0; c < x.core_num && c < 32; ++c) {
        const RebaseAt rw(x, j, x.twin_half(c));
        if (((y->dlc_mask >> c) & 1u) != 0 && !rewrite_ctrans(y, c, rw)) {
            return false;
        }
    }
    for (uint32_t c = 0; c < x.core_num && c < 32; ++c) {
        const RebaseAt rw(x, j, x.twin_half(c));
        if (((y->weight_soft_set_mask >> c) & 1u) != 0) {
            rewrite_soft_set(y, c, rw);
        }
        if (((y->data_export_mask >> c) & 1u) != 0) {
            rewrite_export(y, c, rw);
        }
        if (((y->odsp_mask >> c) & 1u) != 0) {
            rewrite_dsp(y, c, rw);
        }
    }
    return true;
}

void log_ret(const char* fn, uint32_t rc)
{
    LOG_AT(fn, RT_LOG_ERROR, "ret:%d, %s", static_cast<int>(rc), rt_error_string(rc));
}

// One layer's copies into the pending list: before the first pending copy of
// a later batch or a later layer.
void merge(std::vector<layer_node*>* pending, const std::vector<layer_node*>& copies)
{
    for (layer_node* c : copies) {
        auto at = pending->begin();
        // Example: with pending [L0 b1, L0 b2], copy L1 b1 stops at L0 b2 (a later batch), giving
        // [L0 b1, L1 b1, L0 b2]; L1 b2 passes every entry and goes last. Pending stays grouped by
        // batch, with layers in order within each batch.
        while (at != pending->end() && (*at)->batch <= c->batch && (*at)->layer_id <= c->layer_id) {
            ++at;
        }
        pending->insert(at, c);
    }
}

void release(std::vector<layer_node*>* v)
{
    for (layer_node* l : *v) {
        layer_node_free(l);
    }
    v->clear();
}

// Inserts the pending copies behind `at`, in order; false when a node
// cannot be made (the copies not inserted are released).
bool insert_pending(rt_list* list, rt_list_node* at, std::vector<layer_node*>* pending)
{
    // Each copy goes behind the previous one, keeping pending's order after at. The linked copies
    // leave the vector before release, so only the unlinked ones are freed, and pending ends empty
    // either way.
    size_t i = 0;
    for (; i < pending->size(); ++i) {
        at = rt_list_insert_after(list, at, (*pending)[i]);
        if (at == nullptr) {
            break;
        }
    }
    const bool ok = i == pending->size();
    pending->erase(pending->begin(), pending->begin() + static_cast<std::ptrdiff_t>(i));
    release(pending);
    return ok;
}

// The lists a pass's segments reuse: a layer's copies, the copies not yet in
// the layer list.
struct Scratch {
    // Kept across segments so that the vectors' storage is reused.
    std::vector<layer_node*> copies;
    std::vector<layer_node*> pending;
};

// The copies of one segment; 0 or 500091 (then every copy not yet in the list
// is released).
uint32_t copy_segment(const Node& x, rt_list* list, const std::vector<rt_list_node*>& segment, bool nested,
                      Scratch* scratch)
{
    std::vector<layer_node*>& pending = scratch->pending;
    std::vector<layer_node*>& copies = scratch->copies;
    pending.clear();
    for (rt_list_node* node : segment) {
        auto* X = static_cast<layer_node*>(node->item);
        copies.clear();
        // Each layer gets C - 1 copies, for batches 1 to C - 1; the layer itself stays batch 0.
        for (uint32_t j = 1; j < x.C; ++j) {
            // The copies lie in the node's region beside the layers they
            // copy (they go with the node); heap ones would come and go
            // with the heap's growth and trimming.
            layer_node* y = layer_node_deep_copy_in(X, X->region);
            bool ok = y != nullptr;
            // In cluster mode with B other than 2C, the last copy drops its twin-half DLC and ODSP
            // slots and ODMA engine 1 before rebasing. Example: B = 3 and C = 2. The last copy, j
            // = 1, puts first-half data at batch 1 * 2 = 2, and a twin position would take batch
            // 3, past the model's batches 0 to 2.
            if (ok && x.cluster() && x.B != 2 * x.C && j == x.C - 1) {
                for (uint32_t i = 0; i < x.h; ++i) {
                    layer_node_slot_release(y, LAYER_KIND_DLC, x.map(x.h + i));
                    layer_node_slot_release(y, LAYER_KIND_ODSP, x.map(x.h + i));
                }
                layer_node_slot_release(y, LAYER_KIND_ODMA, 1);
                model_layer_update(y);
            }
            if (ok) {
                // flat_copy marks copies of a segment that is not nested.
                y->flat_copy = nested ? 0 : 1;
                y->batch = j;
                ok = rebase(x, y, j);
            }
            // A failed copy frees itself, this layer's copies and every pending copy; copies
            // already linked into the list stay.
            if (!ok) {
                layer_node_free(y);
                release(&copies);
                release(&pending);
                return kCopyFailed;
            }
            copies.push_back(y);
        }
        merge(&pending, copies);
        // When not nested, each layer's copies go straight behind it. When nested, the whole
        // segment's copies wait in pending, merged by batch, and go behind the segment's last
        // layer.
        if (!nested && !insert_pending(list, node, &pending)) {
            return kCopyFailed;
        }
    }
    if (nested && !insert_pending(list, segment.back(), &pending)) {
        return kCopyFailed;
    }
    return RT_SUCCESS;
}

}  // namespace

// List print callback that model_layer_batch_copy installs; one line per layer.
void layer_node_print(void* item)
{
    const auto* l = static_cast<const layer_node*>(item);
    rt_log(RT_LOG_MODULE_DMA, RT_LOG_INFO, __func__, __FILE__, __LINE__, "  layer%u, pipeline%u, batch%u\n",
           l->layer_id, l->pipeline, l->batch);
}

// Moves every layer's DLC and ODSP slots and ODMA per-core parts from logical to physical cores,
// then refreshes the layer.
uint32_t model_layer_core_remap(model_node* m)
{
    if (m == nullptr || m->node == nullptr) {
        return kNoNode;
    }
    Node x(m);
    // A twin node maps only its first n / 2 logical cores; twin_copy fills the second half in
    // model_layer_cluster_src_update.
    const uint32_t mm = x.info->twin != 0 ? x.n / 2 : x.n;
    for (rt_list_node* it = m->layers != nullptr ? m->layers->first : nullptr; it != nullptr; it = it->next) {
        auto* l = static_cast<layer_node*>(it->item);
        move_slots(x, l, l->dlc, LAYER_KIND_DLC, mm);
        move_slots(x, l, l->odsp, LAYER_KIND_ODSP, mm);
        for (uint32_t e = 0; e < x.odma_num; ++e) {
            remap_odma(x, l, e, mm);
        }
        model_layer_update(l);
    }
    return RT_SUCCESS;
}

uint32_t model_layer_cluster_src_update(model_node* m)
{
    if (m == nullptr || m->node == nullptr) {
        return kNoNode;
    }
    if (m->device == nullptr || m->device->base == nullptr) {
        return RT_ERR_DEVICE;
    }
    Node x(m);
    const uint32_t twin = x.info->twin;
    // Only twin nodes, and devices whose dev_type is not 0, are remapped.
    if (twin == 0 && m->device->base->dev_type == 0) {
        return RT_SUCCESS;
    }
    if (uint32_t rc = model_layer_core_remap(m)) {
        return rc;
    }
    // The twin copy and the address update run only for a twin node with at least two model
    // batches.
    if (twin == 0 || x.B < 2) {
        return RT_SUCCESS;
    }
    for (rt_list_node* it = m->layers != nullptr ? m->layers->first : nullptr; it != nullptr; it = it->next) {
        auto* l = static_cast<layer_node*>(it->item);
        // twin_copy fails only for lack of memory, hence the fixed code; the layers before this
        // one are already copied.
        if (twin_copy(x, l) != RT_SUCCESS) {
            return RT_ERR_NO_MEMORY;
        }
        model_layer_update(l);
        if (m->device != nullptr && m->device->base != nullptr) {
            cluster_update(x, l);
        }
    }
    return RT_SUCCESS;
}

// Splits the layer list into segments that end where the transfer depth counted on physical core
// P[0] returns to 0, copies each segment for batches 1 to C - 1, then renumbers all layers in list
// order.
uint32_t model_layer_batch_copy(model_node* m)
{
    const char* fn = "model_layer_batch_copy";
    if (m == nullptr || m->layers == nullptr) {
        log_ret(fn, kNoNode);
        return kNoNode;
    }
    if (m->node == nullptr) {
        return kNoNode;
    }
    Node x(m);
    if (x.C == 1) {
        LOG_AT(fn, RT_LOG_INFO, "batch size is 1, no need to copy");
        return RT_SUCCESS;
    }
    if (x.C == 0) {
        log_ret(fn, RT_ERR_BATCH_SIZE);
        return RT_ERR_BATCH_SIZE;
    }
    rt_list* list = m->layers;
    list->print = layer_node_print;
    // d: the depth of transfers opened on core P[0] and not yet closed; nested: a transfer opened
    // inside another one within the current segment.
    int64_t d = 0;
    bool nested = false;
    std::vector<rt_list_node*> segment;
    Scratch scratch;
    const uint32_t p0 = x.P[0];
    for (rt_list_node* it = list->first; it != nullptr;) {
        rt_list_node* next = it->next;  // copies go in behind it and are never visited
        auto* l = static_cast<layer_node*>(it->item);
        segment.push_back(it);
        if (auto* s = slot<dlc_slot>(l, LAYER_KIND_DLC, p0)) {
            const uint32_t t = s->info.transfer_mask;
            // A DLC slot opens with transfer bits 0-1 and closes with bits 2-4, so both on one
            // layer leave d unchanged. An opening while d is already positive makes the segment
            // nested.
            if ((t & 3u) != 0) {
                nested = nested || d > 0;
            }
            d += ((t & 3u) != 0 ? 1 : 0) - ((t & 0x1Cu) != 0 ? 1 : 0);
        }
        if (auto* s = slot<odsp_slot>(l, LAYER_KIND_ODSP, p0)) {
            const uint32_t mask = s->words[0];
            // The ODSP counts words[1] transfers at once (1 when that is 0). Bits 2-4 of words[0]
            // raise d, nesting the segment once d exceeds 1, and bits 0-1 lower it.
            const int64_t w = s->words[1] != 0 ? s->words[1] : 1;
            if ((mask & 0x1Cu) != 0) {
                d += w;
                nested = nested || d > 1;
            }
            if ((mask & 3u) != 0) {
                d -= w;
            }
        }
        // Example: A (DLC bit 0) gives d = 1; B (ODSP bit 2, w = 1) gives d = 2, nested; C (ODSP
        // bit 0) gives d = 1; D (DLC bit 2) gives d = 0. A to D are then copied as one nested
        // segment. A layer without transfers at depth 0 is a segment of its own.
        if (d == 0) {
            if (copy_segment(x, list, segment, nested, &scratch) != RT_SUCCESS) {
                log_ret(fn, kCopyFailed);
                return kCopyFailed;
            }
            segment.clear();
            nested = false;
        }
        it = next;
    }
    // Segments closed earlier stay copied; the layers of the open one get no copies.
    if (d != 0 || !segment.empty()) {
        log_ret(fn, kOpenSegment);
        return kOpenSegment;
    }
    // Ids are handed out again over originals and copies alike, in list order.
    uint32_t id = 0;
    for (rt_list_node* it = list->first; it != nullptr; it = it->next) {
        static_cast<layer_node*>(it->item)->layer_id = id;
        if (id == kMaxLayerId) {
            LOG_AT(fn, RT_LOG_ERROR, "layer id is exceeding maximum limits");
            return RT_ERR_ASSERT;
        }
        ++id;
    }
    return RT_SUCCESS;
}
