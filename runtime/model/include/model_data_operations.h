// Layer nodes of a model node: per layer, one engine slot per ODMA engine,
// DLC core and ODSP core, each with its ordered micro-op list and register
// maps. Translation, DSP packing, batch copy and the scheduling passes fill
// layers only through these operations.
#ifndef MODEL_DATA_OPERATIONS_H
#define MODEL_DATA_OPERATIONS_H

#include <stddef.h>
#include <stdint.h>

#include "hashmap.h"
#include "rt_list.h"
#include "tarnwick_model.h"

enum { LAYER_KIND_ODMA = 0, LAYER_KIND_DLC = 1, LAYER_KIND_ODSP = 2 };

// Order keys of the register-write shortcuts.
enum { LAYER_KEY_CSR_CFG = 4, LAYER_KEY_CSR_RANGE_27 = 27, LAYER_KEY_CSR_RANGE_19 = 19 };

// Group flags of a layer.
enum { LAYER_GROUP_DLC_DONE = 1, LAYER_GROUP_ODSP_DONE = 2, LAYER_GROUP_MODEL_DONE = 3 };

// One MCU micro-op: runs in ascending key order within its list.
typedef struct layer_op {
    uint32_t key;
    uint32_t reserved;
    uint64_t word;  // bits 56-63: opcode
} layer_op;

// One register setting, keyed by its offset from the engine's register base.
typedef struct csr_entry {
    uint32_t addr;
    uint32_t value;
} csr_entry;

enum { ODMA_SLOT_ADDRS = 32, DLC_SLOT_ADDRS = 40, LAYER_MAP_CAPACITY = 64 };

// Words of an ODMA slot: the reference branch and source of the ODMA load,
// then the address masks of scheduling (bit i: address record i of the
// sources, of the branches, of the destinations got an address op).
enum {
    ODMA_WORD_REF_BRANCH = 0,
    ODMA_WORD_REF_SOURCE = 1,
    ODMA_WORD_SRC_MASK = 2,
    ODMA_WORD_BRANCH_MASK = 3,
    ODMA_WORD_DST_MASK = 4,
};

// A slot's address records live outside the layer's block, so that a walk
// over the layers' flags, lists and maps stays on few cache lines: an active
// slot has its place in its layer's array (odma_addrs, dlc_addrs), in a deep
// copy's block, or an array of its own (addrs_owned: a stand-alone slot); an
// inactive slot points at slot_no_addrs(), all zero and read-only.
typedef struct odma_slot {
    uint8_t active;
    uint8_t addrs_owned;  // addrs is this slot's own allocation
    // Map 4 has been handed out for writing (layer_node_slot_map); while it
    // is 0 the map has never held an item, so a walk that empties the maps
    // passes it over without reading it.
    uint8_t prefetch_written;
    uint32_t index;
    uint32_t words[6];  // ODMA_WORD_*
    rt_list* ops;
    struct hashmap* csr;       // k = 1
    struct hashmap* prefetch;  // k = 4
    addr_desc* addrs;          // [ODMA_SLOT_ADDRS]
} odma_slot;

// What instruction translation notes in a DLC slot besides its registers.
typedef struct dlc_slot_info {
    uint8_t precision;  // 1: the 8-bit layout
    uint8_t group_conv;
    uint8_t lut_precision;
    uint8_t quant;    // quantization parameters loaded
    uint8_t lut;      // LUT loaded
    uint8_t lut_3rd;  // third-order LUT
    uint8_t prelu;
    uint32_t transfer_mask;  // bit q - 1 for each transfer-queue kind q
    uint32_t input_channels;
    uint32_t throttle_case;
    uint32_t throttle;     // the read throttling takes the rate register's step
    uint32_t tieq_enable;  // the slot sends its transfer-queue messages
    uint32_t pooling;
    uint32_t lut_table_sel;
    uint32_t tieq_ctrans_id;
    uint32_t tieq_data_id;
    uint32_t tieq_weight_id;
    // Set by scheduling: bit j of a source mask for a source-0 or source-1
    // slice j that got an address op, the output flag for an export that did.
    uint32_t src0_mask;
    uint32_t src1_mask;
    uint32_t output_flag;
} dlc_slot_info;

// Address records of a DLC slot by use.
enum {
    DLC_ADDR_SRC1 = 16,  // 0-15: source-0 slots, 16-31: source-1 slots
    DLC_ADDR_QUANT = 32,
    DLC_ADDR_LUT = 33,
    DLC_ADDR_WEIGHT = 34,
    DLC_ADDR_TIEQ_CTRANS = 36,
    DLC_ADDR_TIEQ_DATA = 37,
    DLC_ADDR_TIEQ_WEIGHT = 38,
    DLC_ADDR_EXPORT = 39,
};

typedef struct dlc_slot {
    uint8_t active;
    uint8_t index;
    uint8_t bytes[6];
    rt_list* ops;
    struct hashmap* csr;          // k = 1
    struct hashmap* tieq_data;    // k = 2; NULL until its first write
    struct hashmap* tieq_weight;  // k = 3; NULL until its first write
    addr_desc* addrs;             // [DLC_SLOT_ADDRS], as in odma_slot
    dlc_slot_info info;
    uint8_t addrs_owned;
} dlc_slot;

typedef struct odsp_slot {
    uint8_t active;
    uint32_t index;
    uint32_t words[2];  // 0: transfer-queue mask, 1: ODSP value
    rt_list* ops;       // k = 0
    rt_list* records;   // k = 1: DSP operator records, owned
} odsp_slot;

struct layer_node;

typedef struct layer_node_fns {
    void* (*layer_node_slot_get)(struct layer_node* l, uint32_t kind, uint32_t index);
    void* (*layer_node_first_slot)(struct layer_node* l, uint32_t kind);
    uint32_t (*model_layer_update)(struct layer_node* l);
    uint32_t (*layer_node_op_insert)(struct layer_node* l, uint32_t kind, uint32_t index, const layer_op* op);
    uint32_t (*layer_node_op_append)(struct layer_node* l, uint32_t kind, uint32_t index, const layer_op* op);
    uint32_t (*layer_node_op_find)(struct layer_node* l, uint32_t kind, uint32_t index, layer_op* probe);
    uint32_t (*layer_odsp_record_push)(struct layer_node* l, uint32_t core, void* record);
    uint32_t (*layer_odsp_record_first)(struct layer_node* l, uint32_t core, void** record);
    uint32_t (*layer_node_csr_field_set)(struct layer_node* l, uint32_t kind, uint32_t k, uint32_t index,
                                         uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift);
    uint32_t (*layer_node_csr_field_update)(struct layer_node* l, uint32_t kind, uint32_t k, uint32_t index,
                                            uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift);
    uint32_t (*layer_node_csr_field_get)(struct layer_node* l, uint32_t kind, uint32_t k, uint32_t index, uint32_t* out,
                                         uint32_t addr, uint32_t mask, uint32_t shift);
} layer_node_fns;

typedef struct layer_node {
    uint32_t layer_id;
    uint32_t pipeline;
    uint32_t batch;
    uint32_t group;
    uint32_t group_flag;
    uint32_t odma_mask;
    uint32_t odma_load_mask;  // bit e: ODMA engine e named by a load of this layer
    uint32_t dlc_mask;
    uint32_t weight_soft_set_mask;
    uint32_t read_engine_mask;
    uint32_t data_export_mask;
    uint32_t odsp_mask;
    uint32_t hw_flag;
    uint32_t hw_value;
    uint32_t virtual_layer;
    uint32_t flat_copy;   // a batch copy of a layer whose segment was flat
    uint32_t flags;       // bit 0: converted from WDMA firmware
    uint32_t odma_count;  // slots in the ODMA array
    uint32_t core_count;  // slots in the DLC and ODSP arrays
    uint32_t sched[3];
    uint32_t ping_only;                // the weight buffer runs ping-only
    uint32_t chunk_bytes;              // largest ODMA chunk, accumulated
    uint64_t input_size;               // ODMA source bytes of the layer
    uint32_t wdbuf_partition_data_wg;  // input-data banks of the weight buffer
    uint32_t channel_limit;            // the wider input-channel limits apply
    odma_slot* odma;                   // [odma_num]
    dlc_slot* dlc;                     // [core_num]
    odsp_slot* odsp;                   // [core_num]
    void* sched_link;
    layer_node_fns fns;
    model_node* model;
    // The address records of the ODMA and DLC slots, made at the first
    // activation of each kind (a deep copy keeps its slots' in its block).
    addr_desc* odma_addrs;  // [odma_count * ODMA_SLOT_ADDRS]
    addr_desc* dlc_addrs;   // [core_count * DLC_SLOT_ADDRS]
    // The region of the block, the address-record arrays and the slots'
    // lists and maps (its model node's), or NULL: the heap.
    rt_region* region;
    // Bytes of a deep copy's block in a region (its slots' lists, maps and
    // address records inside); 0: the block of layer_node_new.
    size_t block_bytes;
} layer_node;

static_assert(sizeof(layer_op) == 16, "layer_op");
static_assert(offsetof(layer_op, word) == 8, "layer_op");
static_assert(sizeof(csr_entry) == 8, "csr_entry");
static_assert(offsetof(layer_node, odma_mask) == 20, "layer_node");
static_assert(offsetof(layer_node, hw_flag) == 48, "layer_node");
static_assert(offsetof(layer_node, flags) == 64, "layer_node");
static_assert(offsetof(odma_slot, index) == 4, "odma_slot");
static_assert(offsetof(odsp_slot, index) == 4, "odsp_slot");
static_assert(offsetof(dlc_slot, index) == 1, "dlc_slot");

// DSP operator record header as the layer sees it: size L + (n1 + n2) * 72.
size_t dsp_record_size(const void* record);

// The address records of every slot without any: DLC_SLOT_ADDRS records, all
// zero, in read-only memory.
addr_desc* slot_no_addrs(void);

// ---------------------------------------------------------------- layers
// A new layer node in front of the first layer whose id is not lower (the
// tail when there is none); its list node becomes the layer list's cursor.
uint32_t model_layer_insert(model_node* m, uint32_t layer_id, uint32_t pipeline);
uint32_t model_layer_create(model_node* m, uint32_t pipeline);
uint32_t model_layer_end(model_node* m);
layer_node* layer_node_new(model_node* m, uint32_t layer_id, uint32_t pipeline);
layer_node* layer_node_deep_copy(const layer_node* l);
// The same, the copy's block in `region` (NULL: the heap); it goes with the
// region, so only a layer of the region's owner is copied there.
layer_node* layer_node_deep_copy_in(const layer_node* l, rt_region* region);
void layer_node_free(layer_node* l);
// Item release of a model node's layer list.
void model_layer_list_free(void* item);
uint32_t model_layer_update(layer_node* l);

// Empty stand-alone slots (active, no ops or registers) with the given index.
odma_slot* odma_slot_new(uint32_t index);
dlc_slot* dlc_slot_new(uint32_t index);
odsp_slot* odsp_slot_new(uint32_t index);
odma_slot* odma_slot_copy(const odma_slot* s);
dlc_slot* dlc_slot_copy(const dlc_slot* s);
odsp_slot* odsp_slot_copy(const odsp_slot* s);
void odma_slot_free(odma_slot* s);
void dlc_slot_free(dlc_slot* s);
void odsp_slot_free(odsp_slot* s);
// Releases slot (kind, index) of the layer in place (lists, maps, records)
// and leaves it zeroed and inactive; nothing for a bad kind or index.
void layer_node_slot_release(layer_node* l, uint32_t kind, uint32_t index);

// ------------------------------------------------------------ slots, ops
void* layer_node_slot_get(layer_node* l, uint32_t kind, uint32_t index);
void* layer_node_first_slot(layer_node* l, uint32_t kind);
// List or map k of slot (kind, index). slot_map is for writing: it
// activates the slot and makes a DLC transfer-queue map at its first use;
// get_map is for reading: NULL for an inactive slot or a map not made yet.
void* layer_node_slot_map(layer_node* l, uint32_t kind, uint32_t index, uint32_t k);
void* layer_node_get_map(layer_node* l, uint32_t kind, uint32_t index, uint32_t k);
// Asks the memory system for one level of what reading map k of slot (kind,
// index) goes through, a hint only (nothing is changed, nothing activated):
// LAYER_PREFETCH_SLOTS the layer's slot pointers, _SLOT the slot, _MAP the
// map record, _BUCKETS its bucket array. Each level reads the one before
// it, so a walk over many layers asks for the levels a few layers apart
// (the slot pointers furthest ahead): the misses of several layers then
// overlap instead of following one another.
enum { LAYER_PREFETCH_SLOTS = 0, LAYER_PREFETCH_SLOT = 1, LAYER_PREFETCH_MAP = 2, LAYER_PREFETCH_BUCKETS = 3 };
void layer_node_prefetch(const layer_node* l, uint32_t kind, uint32_t index, uint32_t k, uint32_t level);

// What a walk over the layers reads of each active slot, for the lookahead
// helpers below: bit k of a kind's mask for the slot's member k (0: the op
// list; a register map; of an ODSP slot 1: the DSP record list). A walk
// that reads them whole (`whole`) is also given the maps' occupied buckets
// and the lists' end nodes (the whole of a short op list); one that looks up
// a few registers would only crowd the cache with them.
struct LayerReads {
    uint32_t odma;
    uint32_t dlc;
    uint32_t odsp;
    bool whole;
    // Register map odma_k of the ODMA slots and dlc_k of the DLC slots (0:
    // not that kind).
    static LayerReads maps(uint32_t odma_k, uint32_t dlc_k, bool whole)
    {
        return LayerReads{odma_k != 0 ? 1u << odma_k : 0u, dlc_k != 0 ? 1u << dlc_k : 0u, 0u, whole};
    }
};

namespace layer_lookahead {
// The record of a map (the lines a lookup or a walk reads: up to its group
// shift), or the head of a list.
inline void record(const struct hashmap* m)
{
    if (m != nullptr) {
        const auto* b = reinterpret_cast<const uint8_t*>(m);
        __builtin_prefetch(b);
        __builtin_prefetch(b + 64);
        __builtin_prefetch(b + offsetof(struct hashmap, group_shift));
    }
}
inline void record(const rt_list* list)
{
    if (list != nullptr) {
        __builtin_prefetch(list);
    }
}
// What a whole read of a map or a list goes on with: the occupied buckets,
// the end nodes.
inline void items(const struct hashmap* m) { hashmap_prefetch(m); }
inline void items(const rt_list* list)
{
    if (list != nullptr && list->first != nullptr) {
        __builtin_prefetch(list->first);
        __builtin_prefetch(list->last);
    }
}
template <uint32_t Level, typename Member>
inline void member(const Member* x)
{
    if (Level == LAYER_PREFETCH_MAP) {
        record(x);
    } else {
        items(x);
    }
}
template <uint32_t Level>
inline void members(const odma_slot& s, uint32_t mask)
{
    if ((mask & 1u) != 0) {
        member<Level>(s.ops);
    }
    if ((mask & 2u) != 0) {
        member<Level>(s.csr);
    }
    if ((mask & 16u) != 0) {
        member<Level>(s.prefetch);
    }
}
template <uint32_t Level>
inline void members(const dlc_slot& s, uint32_t mask)
{
    if ((mask & 1u) != 0) {
        member<Level>(s.ops);
    }
    if ((mask & 2u) != 0) {
        member<Level>(s.csr);
    }
    if ((mask & 4u) != 0) {
        member<Level>(s.tieq_data);
    }
    if ((mask & 8u) != 0) {
        member<Level>(s.tieq_weight);
    }
}
template <uint32_t Level>
inline void members(const odsp_slot& s, uint32_t mask)
{
    if ((mask & 1u) != 0) {
        member<Level>(s.ops);
    }
    if ((mask & 2u) != 0) {
        member<Level>(s.records);
    }
}
// The bytes of a slot that walks read: its flag, lists, maps and the
// pointer to its address records (not the records themselves).
inline size_t read_bytes(const odma_slot*) { return offsetof(odma_slot, addrs) + sizeof(addr_desc*); }
inline size_t read_bytes(const dlc_slot*) { return offsetof(dlc_slot, addrs) + sizeof(addr_desc*); }
inline size_t read_bytes(const odsp_slot*) { return sizeof(odsp_slot); }
// One slot at one level (`mask` not 0).
template <uint32_t Level, typename Slot>
inline void slot(const Slot& s, uint32_t mask)
{
    if (Level == LAYER_PREFETCH_SLOT) {
        // It may straddle two lines.
        __builtin_prefetch(&s);
        __builtin_prefetch(reinterpret_cast<const uint8_t*>(&s) + read_bytes(&s) - 1);
    } else if (s.active == 1) {
        members<Level>(s, mask);
    }
}
}  // namespace layer_lookahead

// One level of what a walk reads of a layer (see LayerReads): at
// LAYER_PREFETCH_SLOTS the layer node up to its slot-array pointers, at
// _SLOT the slots of the kinds read, at _MAP the records of their members
// read, at _BUCKETS (a whole read only) the members' buckets and nodes.
template <uint32_t Level>
inline void layer_slots_prefetch_at(const layer_node* l, const LayerReads& r)
{
    if (Level == LAYER_PREFETCH_SLOTS) {
        const auto* b = reinterpret_cast<const uint8_t*>(l);
        for (size_t at = 0; at < offsetof(layer_node, odsp); at += 64) {
            __builtin_prefetch(b + at);
        }
        __builtin_prefetch(b + offsetof(layer_node, odsp));
        return;
    }
    if (Level == LAYER_PREFETCH_BUCKETS && !r.whole) {
        return;
    }
    for (uint32_t c = 0; r.odma != 0 && c < l->odma_count && c < 32; ++c) {
        layer_lookahead::slot<Level>(l->odma[c], r.odma);
    }
    for (uint32_t c = 0; (r.dlc | r.odsp) != 0 && c < l->core_count && c < 32; ++c) {
        if (r.dlc != 0) {
            layer_lookahead::slot<Level>(l->dlc[c], r.dlc);
        }
        if (r.odsp != 0) {
            layer_lookahead::slot<Level>(l->odsp[c], r.odsp);
        }
    }
}
inline void layer_slots_prefetch(const layer_node* l, const LayerReads& r, uint32_t level)
{
    switch (level) {
        case LAYER_PREFETCH_SLOTS:
            layer_slots_prefetch_at<LAYER_PREFETCH_SLOTS>(l, r);
            break;
        case LAYER_PREFETCH_SLOT:
            layer_slots_prefetch_at<LAYER_PREFETCH_SLOT>(l, r);
            break;
        case LAYER_PREFETCH_MAP:
            layer_slots_prefetch_at<LAYER_PREFETCH_MAP>(l, r);
            break;
        case LAYER_PREFETCH_BUCKETS:
            layer_slots_prefetch_at<LAYER_PREFETCH_BUCKETS>(l, r);
            break;
        default:
            break;
    }
}
// layer_slots_prefetch for register map odma_k of every ODMA slot and dlc_k
// of every DLC slot (0: not that kind), the maps looked up by key.
inline void layer_slots_prefetch(const layer_node* l, uint32_t odma_k, uint32_t dlc_k, uint32_t level)
{
    layer_slots_prefetch(l, LayerReads::maps(odma_k, dlc_k, false), level);
}

// Lookahead distances (layers) of the levels: each level is asked for one
// layer nearer than the level it reads.
enum { LAYER_AHEAD_SLOTS = 5, LAYER_AHEAD_SLOT = 4, LAYER_AHEAD_MAP = 3, LAYER_AHEAD_BUCKETS = 2 };

// For a walk over an array of layers that visits layers[i] now and goes on
// in direction `step` (1 or -1): what LayerLookahead::step asks for, with the
// same distances.
inline void layers_prefetch_ahead(layer_node* const* layers, size_t count, size_t i, int step, uint32_t odma_k,
                                  uint32_t dlc_k, bool whole_maps)
{
    static const struct {
        size_t ahead;
        uint32_t level;
    } kLevels[] = {{LAYER_AHEAD_SLOTS, LAYER_PREFETCH_SLOTS},
                   {LAYER_AHEAD_SLOT, LAYER_PREFETCH_SLOT},
                   {LAYER_AHEAD_MAP, LAYER_PREFETCH_MAP},
                   {LAYER_AHEAD_BUCKETS, LAYER_PREFETCH_BUCKETS}};
    const LayerReads reads = LayerReads::maps(odma_k, dlc_k, whole_maps);
    for (const auto& x : kLevels) {
        const size_t at = step > 0 ? i + x.ahead : i - x.ahead;
        if (step > 0 ? at < count : i >= x.ahead) {
            layer_slots_prefetch(layers[at], reads, x.level);
        }
    }
}

// Asks ahead, during a walk over the layer list, for what the visits of the
// next layers will read (LayerReads): their list nodes, their headers, their
// slots and the members read of each active one. Each level reads the one
// before it, so each is asked for a layer nearer than the level before: the
// misses of several layers overlap instead of following one another. The
// nearest level (the buckets and nodes of a whole read) is asked for
// `nearest` layers ahead, LAYER_AHEAD_BUCKETS unless the walk's visits take
// long enough for a nearer one. Only for walks that change no links of the
// list (the nodes ahead are read). A hint: nothing is changed or activated.
class LayerLookahead {
public:
    // For a walk whose first visit is `first`.
    LayerLookahead(const rt_list_node* first, const LayerReads& reads, uint32_t nearest = LAYER_AHEAD_BUCKETS)
        : reads_(reads),
          nearest_(nearest < 1             ? 1
                   : nearest > kMaxNearest ? kMaxNearest
                                           : nearest),
          depth_(nearest_ + 4)
    {
        const rt_list_node* n = first;
        for (uint32_t d = 1; d <= depth_; ++d) {
            n = n != nullptr ? n->next : nullptr;
            ring_[d % kRing] = n;
        }
    }
    // Register map odma_k of the ODMA slots and dlc_k of the DLC slots (0:
    // not that kind), the maps' buckets too for a walk that reads them whole.
    LayerLookahead(const rt_list_node* first, uint32_t odma_k, uint32_t dlc_k, bool whole_maps)
        : LayerLookahead(first, LayerReads::maps(odma_k, dlc_k, whole_maps))
    {}

    // Called once per visited layer, before its visit.
    void step()
    {
        each_slot<LAYER_PREFETCH_SLOTS>(nearest_ + 3);
        each_slot<LAYER_PREFETCH_SLOT>(nearest_ + 2);
        each_slot<LAYER_PREFETCH_MAP>(nearest_ + 1);
        if (reads_.whole) {
            each_slot<LAYER_PREFETCH_BUCKETS>(nearest_);
        }
        const rt_list_node* last = at(depth_);
        const rt_list_node* far = last != nullptr ? last->next : nullptr;
        __builtin_prefetch(far);
        ring_[(pos_ + depth_ + 1) % kRing] = far;  // no longer needed there: the next visit's or before
        ++pos_;
    }

private:
    static constexpr uint32_t kMaxNearest = 4;
    static constexpr uint32_t kRing = 8;  // at least the deepest depth_
    static_assert(kMaxNearest + 4 <= kRing, "the ring holds the list nodes ahead");

    // The node `ahead` (1 to depth_) layers after the one about to be
    // visited (the walk's visit number pos_), or null past the end of the
    // list; ring_ keeps the node of visit number v at v % kRing.
    const rt_list_node* at(uint32_t ahead) const { return ring_[(pos_ + ahead) % kRing]; }
    template <uint32_t Level>
    void each_slot(uint32_t ahead) const
    {
        if (const rt_list_node* n = at(ahead)) {
            layer_slots_prefetch_at<Level>(static_cast<const layer_node*>(n->item), reads_);
        }
    }

    const LayerReads reads_;
    const uint32_t nearest_;
    const uint32_t depth_;  // the list node furthest ahead
    const rt_list_node* ring_[kRing] = {};
    uint32_t pos_ = 0;
};
uint32_t layer_node_op_insert(layer_node* l, uint32_t kind, uint32_t index, const layer_op* op);
uint32_t layer_node_op_append(layer_node* l, uint32_t kind, uint32_t index, const layer_op* op);
uint32_t layer_node_op_find(layer_node* l, uint32_t kind, uint32_t index, layer_op* probe);
uint32_t layer_node_op_exists(layer_node* l, uint32_t kind, uint32_t index, const layer_op* probe);
uint32_t layer_node_op_remove(layer_node* l, uint32_t kind, uint32_t index, const layer_op* probe);
uint32_t layer_odma_op_remove(layer_node* l, const layer_op* probe);
uint32_t layer_odsp_record_push(layer_node* l, uint32_t core, void* record);
// As layer_odsp_record_push for a record built in a list node of its own
// (rt_list_node_new), so that it costs no further allocation; on failure the
// node stays the caller's.
uint32_t layer_odsp_record_link(layer_node* l, uint32_t core, rt_list_node* node);
uint32_t layer_odsp_record_first(layer_node* l, uint32_t core, void** record);
bool layer_op_key_before(void* existing, void* op);

// ---------------------------------------------------------- register maps
uint32_t layer_node_csr_set(layer_node* l, uint32_t kind, uint32_t index, const csr_entry* e, uint32_t k);
uint32_t layer_node_csr_remove(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr, uint32_t k);
uint32_t layer_odma_csr_remove(layer_node* l, uint32_t index, uint32_t addr);
uint32_t layer_node_csr_get(layer_node* l, uint32_t kind, uint32_t index, csr_entry* e, uint32_t k);
uint32_t layer_node_csr_position(layer_node* l, uint32_t kind, uint32_t index, csr_entry* e, uint16_t* position);
uint32_t layer_node_csr_field_set(layer_node* l, uint32_t kind, uint32_t k, uint32_t index, uint32_t value,
                                  uint32_t addr, uint32_t mask, uint32_t shift);
uint32_t layer_node_csr_field_update(layer_node* l, uint32_t kind, uint32_t k, uint32_t index, uint32_t value,
                                     uint32_t addr, uint32_t mask, uint32_t shift);
uint32_t layer_node_csr_field_get(layer_node* l, uint32_t kind, uint32_t k, uint32_t index, uint32_t* out,
                                  uint32_t addr, uint32_t mask, uint32_t shift);

// The field operations above on one register map itself (a slot's that the
// caller holds): set creates the register, update leaves an absent one
// alone, get reads 0 for an absent one. RT_ERR_LIST_NODE for a NULL map, an
// absent register (update, get) or a NULL out.
uint32_t csr_map_field_set(struct hashmap* map, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift);
uint32_t csr_map_field_update(struct hashmap* map, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift);
uint32_t csr_map_field_get(struct hashmap* map, uint32_t* out, uint32_t addr, uint32_t mask, uint32_t shift);

// Register base of ODMA engine or DLC core `index` on the model node's
// device; 0 (logged) for another kind, an index out of range or no device.
uint64_t node_csr_base(model_node* m, uint32_t kind, uint32_t index);

// ------------------------------------------------------------- shortcuts
uint32_t layer_odma_csr_cfg(layer_node* l);
uint32_t layer_dlc_csr_cfg(layer_node* l, uint32_t core);
uint32_t layer_dlc_csr_cfg_range_4(layer_node* l, uint32_t core, uint32_t reg_begin, uint32_t reg_len);
uint32_t layer_dlc_csr_cfg_range_27(layer_node* l, uint32_t core, uint32_t reg_begin, uint32_t reg_len);
uint32_t layer_dlc_csr_cfg_range_19(layer_node* l, uint32_t core, uint32_t reg_begin, uint32_t reg_len);

// ------------------------------------------------ weight-DMA firmware records
enum {
    WDMA_FW_START = 1,
    WDMA_FW_END = 2,
    WDMA_FW_LOAD = 3,
    WDMA_FW_LOOP = 4,
    WDMA_FW_WAIT = 5,
    WDMA_FW_RELOAD = 6,
};

// A 128-bit firmware op of a core's weight DMA: bits 0-7 are the opcode.
typedef struct wdma_fw_op {
    uint64_t low;
    uint64_t high;
} wdma_fw_op;

struct wdma_fw_layer;
struct wdma_locked_weight;

typedef struct wdma_fw_core {
    uint32_t core_id;
    uint32_t wdbuf_addr;
    uint32_t wdbuf_size;
    uint32_t wdbuf_cursor[2];  // start at wdbuf_addr; scheduling moves them
    rt_list* locked_weights;
    rt_list* fw_layers;
    uint32_t words[4];
    uint32_t word;
    model_node* model;
} wdma_fw_core;

typedef struct wdma_fw_layer_fns {
    uint32_t (*wdma_fw_layer_op_insert)(struct wdma_fw_layer* f, const layer_op* op);
    uint32_t (*wdma_fw_layer_csr_field_set)(struct wdma_fw_layer* f, uint32_t value, uint32_t addr, uint32_t mask,
                                            uint32_t shift);
    uint32_t (*wdma_fw_layer_csr_field_update)(struct wdma_fw_layer* f, uint32_t value, uint32_t addr, uint32_t mask,
                                               uint32_t shift);
    uint32_t (*wdma_fw_layer_csr_field_get)(struct wdma_fw_layer* f, uint32_t* out, uint32_t addr, uint32_t mask,
                                            uint32_t shift);
    uint32_t (*wdma_fw_layer_append)(struct wdma_fw_layer* f, const wdma_fw_op* op);
} wdma_fw_layer_fns;

typedef struct wdma_fw_layer {
    uint32_t id;
    uint32_t core;
    uint32_t word;  // 0xFFFFFFFF at creation
    void* link;
    layer_node* start_layer;  // receives the registers starting the firmware
    rt_list* ops;
    struct hashmap* csr;
    rt_list* fw_ops;
    wdma_fw_layer_fns fns;
    wdma_fw_core* owner;
} wdma_fw_layer;

typedef struct wdma_locked_weight_fns {
    uint32_t (*wdma_locked_weight_op_insert)(struct wdma_locked_weight* w, const layer_op* op);
    uint32_t (*wdma_locked_weight_csr_field_set)(struct wdma_locked_weight* w, uint32_t value, uint32_t addr,
                                                 uint32_t mask, uint32_t shift);
    uint32_t (*wdma_locked_weight_csr_field_update)(struct wdma_locked_weight* w, uint32_t value, uint32_t addr,
                                                    uint32_t mask, uint32_t shift);
    uint32_t (*wdma_locked_weight_csr_field_get)(struct wdma_locked_weight* w, uint32_t* out, uint32_t addr,
                                                 uint32_t mask, uint32_t shift);
} wdma_locked_weight_fns;

typedef struct wdma_locked_weight {
    uint32_t id;
    uint32_t word;
    rt_list* ops;
    struct hashmap* csr;
    wdma_locked_weight_fns fns;
    wdma_fw_core* owner;
} wdma_locked_weight;

// An ODMA weight source: laid out as an ODMA slot, `index` holding the
// pipeline id; the prefetch map stays unused.
typedef odma_slot odma_src_node;

typedef struct ssram_input {
    uint32_t id;
    uint32_t dst_addr;
    uint32_t size;
    uint64_t offset;
} ssram_input;

typedef struct ssram_image {
    uint32_t id;
    uint32_t odma;
    uint32_t layer_id;
    uint32_t slice_size;
    uint32_t input_index;
    uint32_t word_a;
    uint64_t size;
    rt_list* inputs;
    uint32_t word_b;
} ssram_image;

static_assert(sizeof(wdma_fw_op) == 16, "wdma_fw_op");
static_assert(offsetof(wdma_fw_core, locked_weights) == 24, "wdma_fw_core");
static_assert(offsetof(ssram_image, size) == 24, "ssram_image");
static_assert(offsetof(ssram_input, offset) == 16, "ssram_input");

// Item releases of the model node's lists.
void wdma_fw_core_free(void* core);
void odma_src_node_free(void* src);
void ssram_image_free(void* image);

wdma_fw_core* wdma_fw_core_find(model_node* m, uint32_t core);
wdma_fw_core* wdma_fw_core_get(model_node* m, uint32_t core, uint32_t wdbuf_addr, uint32_t wdbuf_size, uint32_t word);

wdma_fw_layer* wdma_fw_layer_new(wdma_fw_core* c, uint32_t core);
uint32_t wdma_fw_layer_op_insert(wdma_fw_layer* f, const layer_op* op);
uint32_t wdma_fw_layer_append(wdma_fw_layer* f, const wdma_fw_op* op);
uint32_t wdma_fw_layer_csr_set(wdma_fw_layer* f, const csr_entry* e);
uint32_t wdma_fw_layer_csr_remove(wdma_fw_layer* f, uint32_t addr);
uint32_t wdma_fw_layer_csr_update(wdma_fw_layer* f, const csr_entry* e);
uint32_t wdma_fw_layer_csr_get(wdma_fw_layer* f, csr_entry* e);
uint32_t wdma_fw_layer_csr_field_set(wdma_fw_layer* f, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift);
uint32_t wdma_fw_layer_csr_field_update(wdma_fw_layer* f, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift);
uint32_t wdma_fw_layer_csr_field_get(wdma_fw_layer* f, uint32_t* out, uint32_t addr, uint32_t mask, uint32_t shift);

wdma_locked_weight* wdma_locked_weight_new(wdma_fw_core* c, uint32_t word);
uint32_t wdma_locked_weight_op_insert(wdma_locked_weight* w, const layer_op* op);
uint32_t wdma_locked_weight_csr_set(wdma_locked_weight* w, const csr_entry* e);
uint32_t wdma_locked_weight_csr_remove(wdma_locked_weight* w, uint32_t addr);
uint32_t wdma_locked_weight_csr_update(wdma_locked_weight* w, const csr_entry* e);
uint32_t wdma_locked_weight_csr_get(wdma_locked_weight* w, csr_entry* e);
uint32_t wdma_locked_weight_csr_field_set(wdma_locked_weight* w, uint32_t value, uint32_t addr, uint32_t mask,
                                          uint32_t shift);
uint32_t wdma_locked_weight_csr_field_update(wdma_locked_weight* w, uint32_t value, uint32_t addr, uint32_t mask,
                                             uint32_t shift);
uint32_t wdma_locked_weight_csr_field_get(wdma_locked_weight* w, uint32_t* out, uint32_t addr, uint32_t mask,
                                          uint32_t shift);

odma_src_node* odma_src_node_new(model_node* m);
uint32_t odma_src_op_insert(odma_src_node* s, const layer_op* op);
uint32_t odma_src_csr_set(odma_src_node* s, const csr_entry* e);
uint32_t odma_src_csr_remove(odma_src_node* s, uint32_t addr);
uint32_t odma_src_csr_update(odma_src_node* s, const csr_entry* e);
uint32_t odma_src_csr_get(odma_src_node* s, csr_entry* e);
// odma_src_csr_get that also reports a position, always 0.
uint32_t odma_src_csr_get_position(odma_src_node* s, csr_entry* e, uint16_t* position);
uint32_t odma_src_csr_set_bits(odma_src_node* s, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift);
uint32_t odma_src_csr_update_bits(odma_src_node* s, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift);
uint32_t odma_src_csr_get_bits(odma_src_node* s, uint32_t* out, uint32_t addr, uint32_t mask, uint32_t shift);

uint32_t ssram_image_new(layer_node* l, uint32_t odma, uint64_t size, uint32_t input_index);
uint32_t ssram_image_add_input(ssram_image* image, uint64_t dst, uint32_t size, uint64_t offset);

// ------------------------------------------------------------ debug output
// One block per micro-op / firmware op through the runtime logger.
void model_node_print_opcode(const rt_list* ops);
void model_node_print_opcode_fw(const rt_list* fw_ops);

// The name of a register offset in a register set (1 DLC core, 0 ODMA), or
// NULL for an offset without one.
const char* csr_register_name(uint32_t set, uint32_t offset);
// For every entry whose offset has a name, in the order of the set's names:
// the register's name, then one line per field ("0x%08x" for addresses).
void model_node_print_csr_detail(const csr_entry* entries, uint32_t count, uint32_t set);

enum { CSR_ORDERED_MAX = 512 };
// The map's entries sorted by address into this thread's array; the entry
// count, or -1 (logged) when the map holds more than the array.
int csr_hashmap_to_ordered_array(struct hashmap* map);
const csr_entry* csr_ordered_array(void);

// The model printers of a scheduled model node (saving on): structure and
// micro-ops, then register maps and DSP records. 0, or 500082 without the
// model-node record or the layer list.
uint32_t zvccrt_model_print_model_info(model_node* m);
uint32_t zvccrt_model_print_csr(model_node* m);

// After a run with ZVCC_RT_SSRAM2DDR_EN = 3: every exported region of the
// node's layers (DLC data exports, DSP records' address records whose third
// scheduling word is 1) into "<name>_bs<batch>/" (model name with "/" as
// "_"). 0, or -1 (logged) without a node or folder, or when a write fails.
int model_node_dump_ddr(model_node* m);

// Appends a VDSP operator record (owned from then on) to the model node's
// list and hands its bytes to the model node record.
uint32_t model_node_vdsp_insert(model_node* m, void* record);

#endif
