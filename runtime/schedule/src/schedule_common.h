// What the dependence, address and input passes of the scheduling unit
// share besides schedule_shared.h (log line, codes, walkers): the layer list
// as an array, the renumbering of the layers, and the access to the buffer
// descriptors of engine slots and DSP operator records. Internal to runtime/schedule/src.
#ifndef SCHEDULE_COMMON_H
#define SCHEDULE_COMMON_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "model_data_operations.h"
#include "rt_error.h"
#include "rt_log.h"
#include "schedule_passes.h"
#include "schedule_shared.h"

namespace tarnwick_schedule {

// Layer serials (layer_node.sched[0]) are given once per layer, 1 upwards;
// a model never holds more layers than its ids allow.
constexpr uint32_t kMaxSerial = 1u << 20;

inline void log_ret(const char* fn, uint32_t rc) { (void)fail(fn, rc); }

inline uint32_t bits(uint32_t mask) { return static_cast<uint32_t>(__builtin_popcount(mask)); }

// The list nodes of the layer list in list order.
inline std::vector<rt_list_node*> layer_nodes(const model_node* m)
{
    std::vector<rt_list_node*> out;
    out.reserve(m->layers->count);
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        out.push_back(n);
    }
    return out;
}

// What make() returns (an array a walk asks ahead through), or an empty one
// when memory runs out: the walk then follows the layer list alone.
template <typename Make>
inline auto or_empty(Make&& make) -> decltype(make())
{
    try {
        return make();
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// Asks ahead, during a walk over an array of layers that visits entry i now
// and goes up, for what the next visits will read, level by level:
// ask(entry, k) asks for level k of an entry's layer (0: the layer node's
// header; each further level is read through the one before it). Level k is
// asked for (levels - k) x spacing entries ahead, so each level has had
// `spacing` visits to arrive before the level read through it is asked for,
// and the cache misses of a dozen layers overlap instead of following one
// another (a miss of the address translation itself still waits its turn:
// see bench/schedule/README.md). The walks that use it do little per layer;
// unlike LayerLookahead (one layer between levels) it does not follow list
// nodes, so a walk may drop entries ahead of it (null entries are passed
// over). Hints only.
template <typename T, typename Ask>
inline void ask_ahead(const std::vector<T*>& entries, size_t i, uint32_t levels, uint32_t spacing, Ask&& ask)
{
    for (uint32_t k = 0; k < levels; ++k) {
        const size_t at = i + size_t{levels - k} * spacing;
        if (at < entries.size() && entries[at] != nullptr) {
            ask(entries[at], k);
        }
    }
}

// Asks for the line of a member of a record.
template <typename T>
inline void ask_line(const T* p)
{
    __builtin_prefetch(p);
}
// Asks for the lines of the `bytes` bytes from `p` on (ask_lines: of `n`
// records).
inline void ask_bytes(const void* p, size_t bytes)
{
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t at = 0; at < bytes; at += 64) {
        __builtin_prefetch(b + at);
    }
    if (bytes != 0) {
        __builtin_prefetch(b + bytes - 1);
    }
}
template <typename T>
inline void ask_lines(const T* p, size_t n)
{
    ask_bytes(p, sizeof(T) * n);
}

// Level k of what a walk reads of an ODSP slot's DSP records (ask_ahead):
// 1 the slot's flag and list pointer, 2 the list head, 3 its first node, 4
// the first record. At a deeper level it asks for nothing and gives the
// first record (null when there is none), for a walk that reads into it.
inline void* ask_odsp_records(const odsp_slot& s, uint32_t level)
{
    if (level == 1) {
        ask_line(&s.active);
        ask_line(&s.records);
        return nullptr;
    }
    const rt_list* list = s.active == 1 ? s.records : nullptr;
    if (list == nullptr) {
        return nullptr;
    }
    if (level == 2) {
        ask_line(list);
        return nullptr;
    }
    const rt_list_node* first = list->first;
    if (first == nullptr) {
        return nullptr;
    }
    if (level == 3) {
        ask_line(first);
        return nullptr;
    }
    if (level == 4) {
        ask_line(first->item);
        return nullptr;
    }
    return first->item;
}

// What a walk that sets a few registers of a layer's engine slots reads of
// the layer, level by level (ask_ahead): 0 the header; 1 the slots; 2 their
// register-map records; 3 the registers' buckets. The DLC slots are those of
// the cores of `cores` in the layer's DLC mask (in its data-export mask with
// `exporters`), the ODMA slots every active one. With `first_dlc` level 1
// also asks for the DLC slots a search for the first active one reads (up to
// the first core of the DLC mask, all of them when it is empty), with
// `odma_dlc_flags` for every DLC slot's flags of a layer with ODMA work.
struct AskRegisters {
    static constexpr uint32_t kLevels = 4, kSpacing = 2;
    static constexpr uint32_t kCsrMap = 1u << 1;  // member 1 of a slot (LayerReads)
    const uint32_t* dlc_regs = nullptr;
    size_t dlc_count = 0;
    uint32_t cores = 0;
    const uint32_t* odma_regs = nullptr;
    size_t odma_count = 0;
    bool exporters = false;
    bool first_dlc = false;
    bool odma_dlc_flags = false;

    template <typename Slot>
    static void ask_slot(const Slot& s, uint32_t level, const uint32_t* regs, size_t count)
    {
        if (level == 1) {
            layer_lookahead::slot<LAYER_PREFETCH_SLOT>(s, kCsrMap);
        } else if (level == 2) {
            layer_lookahead::slot<LAYER_PREFETCH_MAP>(s, kCsrMap);
        } else if (s.active == 1) {
            for (size_t i = 0; i < count; ++i) {
                const csr_entry key{regs[i], 0};
                hashmap_prefetch_insert(s.csr, &key);
            }
        }
    }
    void operator()(const layer_node* l, uint32_t level) const
    {
        if (level == 0) {
            layer_slots_prefetch_at<LAYER_PREFETCH_SLOTS>(l, LayerReads{});
            return;
        }
        if (level == 1 && (first_dlc || odma_dlc_flags)) {
            const uint32_t n = std::min(l->core_count, 32u);
            const uint32_t upto = (odma_dlc_flags && l->odma_mask != 0) || l->dlc_mask == 0
                                      ? n
                                      : static_cast<uint32_t>(__builtin_ctz(l->dlc_mask)) + 1;
            for (uint32_t k = 0; k < std::min(upto, n); ++k) {
                ask_line(&l->dlc[k].active);
            }
        }
        const uint32_t mask = (exporters ? l->data_export_mask : l->dlc_mask) & cores;
        for (uint32_t k = 0; dlc_count != 0 && k < l->core_count && k < 32; ++k) {
            if (((mask >> k) & 1u) != 0) {
                ask_slot(l->dlc[k], level, dlc_regs, dlc_count);
            }
        }
        for (uint32_t e = 0; odma_count != 0 && e < l->odma_count && e < 32; ++e) {
            ask_slot(l->odma[e], level, odma_regs, odma_count);
        }
    }
};

// A walk over the layers in list order that changes no links of the list:
// fn(layer) for each, the first failure (not 0) ends it. It goes through an
// array of the layers and asks ahead (ask_ahead: ask(layer, level) for
// `levels` levels, `spacing` layers apart), or follows the list alone when
// there is no memory for the array.
template <typename Ask, typename Fn>
inline uint32_t each_layer_asking(const model_node* m, uint32_t levels, uint32_t spacing, const Ask& ask, Fn&& fn)
{
    const std::vector<layer_node*> layers = or_empty([m] { return layer_vector(m); });
    if (layers.size() != m->layers->count) {
        for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
            if (uint32_t rc = fn(static_cast<layer_node*>(n->item))) {
                return rc;
            }
        }
        return RT_SUCCESS;
    }
    for (size_t i = 0; i < layers.size(); ++i) {
        ask_ahead(layers, i, levels, spacing, ask);
        if (uint32_t rc = fn(layers[i])) {
            return rc;
        }
    }
    return RT_SUCCESS;
}
// each_layer_asking for a walk that reads and sets a few registers.
template <typename Fn>
inline uint32_t each_layer_setting(const model_node* m, const AskRegisters& ask, Fn&& fn)
{
    return each_layer_asking(m, AskRegisters::kLevels, AskRegisters::kSpacing, ask, fn);
}

// Asks ahead with an AskRegisters during a walk over the layer list that
// changes no links of it: at(i) at the visit of the list's i-th layer. It
// asks for nothing when there is no memory for the array of the layers.
class RegisterLookahead {
public:
    RegisterLookahead(const model_node* m, const AskRegisters& ask)
        : layers_(or_empty([m] { return layer_vector(m); })), ask_(ask), on_(layers_.size() == m->layers->count)
    {}
    void at(size_t i) const
    {
        if (on_) {
            ask_ahead(layers_, i, AskRegisters::kLevels, AskRegisters::kSpacing, ask_);
        }
    }

private:
    std::vector<layer_node*> layers_;
    AskRegisters ask_;
    bool on_;
};

// Layer ids 0, 1, 2 ... in list order; the layer that would get `limit`
// fails with 500001 (logged under fn).
uint32_t renumber_layers(model_node* m, uint32_t limit, const char* fn);

// Core i's bit in the mask (false for an index past the mask's width).
inline bool has_bit(uint32_t mask, uint32_t i) { return i < 32 && ((mask >> i) & 1u) != 0; }

// ----------------------------------------------------------- descriptors
// A buffer descriptor inside an engine slot or behind a DSP operator record;
// the latter need not be aligned, so every field goes through memcpy.
struct Desc {
    uint8_t* at = nullptr;

    template <typename T>
    T get(size_t offset) const
    {
        T v;
        std::memcpy(&v, at + offset, sizeof v);
        return v;
    }
    template <typename T>
    void put(size_t offset, T v) const
    {
        std::memcpy(at + offset, &v, sizeof v);
    }
    uint64_t key() const
    {
        return uint64_t{get<uint32_t>(offsetof(addr_desc, key_low))} |
               uint64_t{get<uint32_t>(offsetof(addr_desc, key_high))} << 32;
    }
    uint32_t key_high() const { return get<uint32_t>(offsetof(addr_desc, key_high)); }
    uint32_t type() const { return get<uint32_t>(offsetof(addr_desc, type)); }
    bool valid() const { return type() < 6; }
    uint32_t producer() const { return get<uint32_t>(offsetof(addr_desc, sched0)); }
    uint32_t producer_kind() const { return get<uint32_t>(offsetof(addr_desc, sched1)); }
    void set_link(uint32_t serial, uint32_t kind) const
    {
        put<uint32_t>(offsetof(addr_desc, sched0), serial);
        put<uint32_t>(offsetof(addr_desc, sched1), kind);
    }
    void drop_link() const { set_link(0, SCHEDULE_PRODUCER_NONE); }
    void set_flag(uint8_t v) const { put<uint8_t>(offsetof(addr_desc, sched2), v); }
    uint32_t store_id() const { return get<uint32_t>(offsetof(addr_desc, index)); }
    uint32_t core() const { return get<uint32_t>(offsetof(addr_desc, core)); }
    // The address fields as scheduling reads them.
    uint64_t io_addr() const { return get<uint64_t>(offsetof(addr_desc, size)); }
    uint64_t compiled() const { return get<uint64_t>(offsetof(addr_desc, addr)); }
    uint64_t assigned() const { return get<uint64_t>(offsetof(addr_desc, addr2)); }
    uint64_t offset() const { return get<uint64_t>(offsetof(addr_desc, offset)); }
};

inline Desc desc_of(addr_desc* a) { return Desc{reinterpret_cast<uint8_t*>(a)}; }

// The first DSP operator record of an ODSP slot: its operator word and its
// input and output descriptors (inputs first).
struct OdspRecord {
    uint8_t* base = nullptr;
    uint32_t inputs = 0;
    uint32_t outputs = 0;
    uint32_t header = 0;

    explicit operator bool() const { return base != nullptr; }
    uint32_t word() const
    {
        uint32_t w;
        std::memcpy(&w, base, sizeof w);
        return w;
    }
    void set_word(uint32_t w) const { std::memcpy(base, &w, sizeof w); }
    Desc input(uint32_t i) const { return Desc{base + header + size_t{72} * i}; }
    Desc output(uint32_t i) const { return Desc{base + header + size_t{72} * (inputs + i)}; }
};

// A DSP operator record read through its header; empty for a null record.
OdspRecord odsp_record_at(void* record);
// The first operator record of ODSP core `core` of the layer, or an empty one.
OdspRecord odsp_record(layer_node* l, uint32_t core);

// The index of the first active slot of the kind, or the slot count.
uint32_t first_slot(const layer_node* l, uint32_t kind);

}  // namespace tarnwick_schedule

#endif
