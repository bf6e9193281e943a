// Layer nodes: engine slots with their op lists and register maps, the
// layer list of a model node, deep copies and the mask recomputation.
#include "model_data_operations.h"

#include <algorithm>
#include <iterator>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "model_data_internal.h"
#include "rt_error.h"
#include "rt_log.h"

using namespace model_data;

namespace {

#define LOG_AT(fn, level, ...) rt_log(RT_LOG_MODULE, (level), (fn), __FILE__, __LINE__, __VA_ARGS__)

constexpr uint32_t kNoLayer = 500090;
constexpr uint32_t kNoModelNode = 500082;
constexpr uint32_t kPipeSequence = 500120;

void log_ret(const char* fn, uint32_t rc)
{
    LOG_AT(fn, RT_LOG_ERROR, "ret:%d, %s", static_cast<int>(rc), rt_error_string(rc));
}

// ------------------------------------------------------- a layer's memory
// A layer's block, address-record arrays, lists and maps come from its
// model node's region when it has one, else from the heap.
void* layer_calloc(rt_region* region, size_t size)
{
    return region != nullptr ? rt_region_calloc(region, size) : std::calloc(1, size);
}
void layer_release(rt_region* region, void* block, size_t size)
{
    if (region != nullptr) {
        rt_region_free(region, block, size);
    } else {
        std::free(block);
    }
}

// ------------------------------------------------------- address records
// What an inactive slot reads as its address records (const: in read-only
// memory, so a write through an inactive slot faults instead of leaking
// into every other one).
const addr_desc kNoAddrs[DLC_SLOT_ADDRS] = {};

// Gives an activated slot n address records in their default state: at
// `place` (its layer's array) or, without one, in an array of its own. false
// when memory runs out.
template <typename Slot>
bool take_addrs(Slot* s, addr_desc* place, uint32_t n)
{
    s->addrs = place != nullptr ? place : static_cast<addr_desc*>(std::malloc(sizeof(addr_desc) * n));
    s->addrs_owned = place == nullptr ? 1 : 0;
    for (uint32_t i = 0; s->addrs != nullptr && i < n; ++i) {
        addr_desc_default(&s->addrs[i]);
    }
    return s->addrs != nullptr;
}
// A slot's own copy of n records.
addr_desc* copy_addrs(const addr_desc* from, uint32_t n)
{
    auto* a = static_cast<addr_desc*>(std::malloc(sizeof(addr_desc) * n));
    if (a != nullptr) {
        std::memcpy(a, from, sizeof(addr_desc) * n);
    }
    return a;
}
template <typename Slot>
void no_addrs(Slot* s)
{
    s->addrs = slot_no_addrs();
    s->addrs_owned = 0;
}
// A zero slot reads the shared zero records.
void empty_slot(odma_slot* s) { no_addrs(s); }
void empty_slot(dlc_slot* s) { no_addrs(s); }
void empty_slot(odsp_slot*) {}
template <typename Slot>
void zero_slot(Slot* s)
{
    if (s->addrs_owned != 0) {
        std::free(s->addrs);
    }
    std::memset(s, 0, sizeof *s);
    no_addrs(s);
}

// ------------------------------------------------------------ slot release
void release_odma(odma_slot* s)
{
    rt_list_destroy(s->ops);
    hashmap_destroy(s->csr);
    hashmap_destroy(s->prefetch);
    zero_slot(s);
}
void release_dlc(dlc_slot* s)
{
    rt_list_destroy(s->ops);
    hashmap_destroy(s->csr);
    hashmap_destroy(s->tieq_data);
    hashmap_destroy(s->tieq_weight);
    zero_slot(s);
}
void release_odsp(odsp_slot* s)
{
    rt_list_destroy(s->ops);
    rt_list_destroy(s->records);
    std::memset(s, 0, sizeof *s);
}

// ------------------------------------------------------------ activation
// The address records come first, so that the lists and maps of a layer's
// slots (and a map's buckets, made at its first insert) lie together.
bool activate_odma(odma_slot* s, uint32_t index, addr_desc* place, rt_region* region)
{
    const bool addrs = take_addrs(s, place, ODMA_SLOT_ADDRS);
    s->ops = new_op_list(region);
    s->csr = new_map(LAYER_MAP_CAPACITY, region);
    s->prefetch = new_map(LAYER_MAP_CAPACITY, region);
    if (s->ops == nullptr || s->csr == nullptr || s->prefetch == nullptr || !addrs) {
        release_odma(s);
        return false;
    }
    s->index = index;
    s->active = 1;
    return true;
}
// A DLC slot's transfer-queue maps are made at their first write (see
// layer_node_slot_map): most slots never hold a transfer-queue register, and
// a walk over the layers then reads no record for them.
bool activate_dlc(dlc_slot* s, uint32_t index, addr_desc* place, rt_region* region)
{
    const bool addrs = take_addrs(s, place, DLC_SLOT_ADDRS);
    s->ops = new_op_list(region);
    s->csr = new_map(LAYER_MAP_CAPACITY, region);
    s->tieq_data = s->tieq_weight = nullptr;
    if (s->ops == nullptr || s->csr == nullptr || !addrs) {
        release_dlc(s);
        return false;
    }
    s->index = static_cast<uint8_t>(index);
    s->active = 1;
    return true;
}
bool activate_own_odma(odma_slot* s, uint32_t index) { return activate_odma(s, index, nullptr, nullptr); }
bool activate_own_dlc(dlc_slot* s, uint32_t index) { return activate_dlc(s, index, nullptr, nullptr); }
bool activate_odsp(odsp_slot* s, uint32_t index, rt_region* region)
{
    s->ops = new_op_list(region);
    s->records = new_record_list();
    if (s->ops == nullptr || s->records == nullptr) {
        release_odsp(s);
        return false;
    }
    s->index = index;
    s->active = 1;
    return true;
}

bool activate_own_odsp(odsp_slot* s, uint32_t index) { return activate_odsp(s, index, nullptr); }

// The slot of kind and index (active or not), or NULL for a bad kind or index.
void* slot_at(const layer_node* l, uint32_t kind, uint32_t index)
{
    switch (kind) {
        case LAYER_KIND_ODMA:
            return index < l->odma_count ? &l->odma[index] : nullptr;
        case LAYER_KIND_DLC:
            return index < l->core_count ? &l->dlc[index] : nullptr;
        case LAYER_KIND_ODSP:
            return index < l->core_count ? &l->odsp[index] : nullptr;
        default:
            return nullptr;
    }
}
bool is_active(const void* slot) { return slot != nullptr && *static_cast<const uint8_t*>(slot) == 1; }

// The place of slot `index`'s address records in its layer's array for the
// kind (made at the kind's first activation, for all its slots), or NULL
// (the slot gets its own) when memory runs out or another slot, moved there,
// still uses that place.
template <typename Slot>
addr_desc* addrs_place(rt_region* region, addr_desc** array, const Slot* slots, uint32_t count, uint32_t index,
                       uint32_t n)
{
    if (*array == nullptr) {
        const size_t bytes = sizeof(addr_desc) * n * count;  // seldom read whole: apart from the rest
        *array = static_cast<addr_desc*>(region != nullptr ? rt_region_alloc_in(region, RT_REGION_APART, bytes)
                                                           : std::malloc(bytes));
    }
    addr_desc* place = *array != nullptr ? *array + size_t{index} * n : nullptr;
    for (uint32_t i = 0; place != nullptr && i < count; ++i) {
        place = slots[i].addrs == place ? nullptr : place;
    }
    return place;
}

// The slot, activated when asked; NULL when bad or not activatable.
void* slot_use(layer_node* l, uint32_t kind, uint32_t index, bool activate)
{
    void* s = slot_at(l, kind, index);
    if (s == nullptr || is_active(s)) {
        return s != nullptr && is_active(s) ? s : nullptr;
    }
    if (!activate) {
        return nullptr;
    }
    bool ok = false;
    if (kind == LAYER_KIND_ODMA) {
        ok = activate_odma(static_cast<odma_slot*>(s), index,
                           addrs_place(l->region, &l->odma_addrs, l->odma, l->odma_count, index, ODMA_SLOT_ADDRS),
                           l->region);
    } else if (kind == LAYER_KIND_DLC) {
        ok = activate_dlc(static_cast<dlc_slot*>(s), index,
                          addrs_place(l->region, &l->dlc_addrs, l->dlc, l->core_count, index, DLC_SLOT_ADDRS),
                          l->region);
    } else {
        ok = activate_odsp(static_cast<odsp_slot*>(s), index, l->region);
    }
    return ok ? s : nullptr;
}

// List or map k of an active slot (no activation), or NULL.
void* member(void* s, uint32_t kind, uint32_t k)
{
    if (!is_active(s)) {
        return nullptr;
    }
    switch (kind) {
        case LAYER_KIND_ODMA: {
            auto* o = static_cast<odma_slot*>(s);
            return k == 0 ? static_cast<void*>(o->ops) : k == 1 ? o->csr : k == 4 ? o->prefetch : nullptr;
        }
        case LAYER_KIND_DLC: {
            auto* d = static_cast<dlc_slot*>(s);
            return k == 0   ? static_cast<void*>(d->ops)
                   : k == 1 ? d->csr
                   : k == 2 ? d->tieq_data
                   : k == 3 ? d->tieq_weight
                            : nullptr;
        }
        case LAYER_KIND_ODSP: {
            auto* p = static_cast<odsp_slot*>(s);
            return k == 0 ? p->ops : k == 1 ? p->records : nullptr;
        }
        default:
            return nullptr;
    }
}
bool has_member(uint32_t kind, uint32_t k)
{
    switch (kind) {
        case LAYER_KIND_ODMA:
            return k == 0 || k == 1 || k == 4;
        case LAYER_KIND_DLC:
            return k <= 3;
        case LAYER_KIND_ODSP:
            return k <= 1;
        default:
            return false;
    }
}
bool is_map(uint32_t kind, uint32_t k) { return k != 0 && kind != LAYER_KIND_ODSP && has_member(kind, k); }

// Map k of the slot, activating it; NULL (nothing activated) when the slot
// or the map does not exist.
hashmap* map_for_write(layer_node* l, uint32_t kind, uint32_t index, uint32_t k)
{
    if (!is_map(kind, k)) {
        return nullptr;
    }
    return static_cast<hashmap*>(layer_node_slot_map(l, kind, index, k));
}
hashmap* map_for_read(layer_node* l, uint32_t kind, uint32_t index, uint32_t k)
{
    return is_map(kind, k) ? static_cast<hashmap*>(layer_node_get_map(l, kind, index, k)) : nullptr;
}

// ------------------------------------------------------------------ copies
// A slot copy first takes every field of its source as it is but none of its
// lists and maps (so it can be released at any point); then it gets lists and
// maps of its own holding copies of the source's.
// The address records go too: fill_* gives the copy its own array unless the
// caller has placed one.
void drop_links(odma_slot* s)
{
    s->ops = nullptr;
    s->csr = s->prefetch = nullptr;
    s->addrs = nullptr;
    s->addrs_owned = 0;
}
void drop_links(dlc_slot* s)
{
    s->ops = nullptr;
    s->csr = s->tieq_data = s->tieq_weight = nullptr;
    s->addrs = nullptr;
    s->addrs_owned = 0;
}
void drop_links(odsp_slot* s) { s->ops = s->records = nullptr; }
template <typename Slot>
void take_fields(Slot* to, const Slot* from)
{
    std::memcpy(to, from, sizeof *to);
    drop_links(to);
}
size_t aligned(size_t n) { return (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1); }
// The room a copy of a map or an op list takes in a deep copy's block.
size_t room_of(const hashmap* m) { return aligned(hashmap_clone_size(m)); }
size_t room_of(const rt_list* l) { return aligned(rt_list_copy_embedded_size(l)); }
// Where the copies of a slot's lists and maps go: each in an allocation of
// its own (no room: a stand-alone slot), or one after the other in the room
// a deep copy's block keeps for them. A map copy keeps the bucket order of
// its source, so both iterate alike; an op list copy has the list and all its
// ops together.
struct Place {
    uint8_t* room = nullptr;

    hashmap* map(const hashmap* from, uint32_t capacity)
    {
        if (room == nullptr) {
            return hashmap_clone(from, capacity);
        }
        hashmap* m = hashmap_clone_in(from, capacity, room);
        room += room_of(from);
        return m;
    }
    rt_list* ops(const rt_list* from)
    {
        if (room == nullptr) {
            return rt_list_copy_embedded(from);
        }
        rt_list* l = rt_list_copy_embedded_in(from, room);
        room += room_of(from);
        return l;
    }
};
// The room Place takes for the copies of an active slot's lists and maps.
size_t slot_room(const odma_slot& s) { return room_of(s.ops) + room_of(s.csr) + room_of(s.prefetch); }
size_t slot_room(const dlc_slot& s)
{
    return room_of(s.ops) + room_of(s.csr) + room_of(s.tieq_data) + room_of(s.tieq_weight);
}
size_t slot_room(const odsp_slot& s) { return room_of(s.ops); }

// The copy's own address records unless it has some in its layer's block.
template <typename Slot>
bool fill_addrs(Slot* to, const Slot* from, uint32_t n)
{
    if (to->addrs == nullptr) {
        to->addrs = copy_addrs(from->addrs, n);
        to->addrs_owned = 1;
    }
    return to->addrs != nullptr;
}
bool fill_odma(odma_slot* to, const odma_slot* from, Place* at)
{
    if (!fill_addrs(to, from, ODMA_SLOT_ADDRS)) {
        release_odma(to);
        return false;
    }
    to->ops = at->ops(from->ops);
    to->csr = at->map(from->csr, LAYER_MAP_CAPACITY);
    to->prefetch = at->map(from->prefetch, LAYER_MAP_CAPACITY);
    if (to->ops == nullptr || to->csr == nullptr || to->prefetch == nullptr) {
        release_odma(to);
        return false;
    }
    return true;
}
bool fill_dlc(dlc_slot* to, const dlc_slot* from, Place* at)
{
    if (!fill_addrs(to, from, DLC_SLOT_ADDRS)) {
        release_dlc(to);
        return false;
    }
    to->ops = at->ops(from->ops);
    to->csr = at->map(from->csr, LAYER_MAP_CAPACITY);
    to->tieq_data = from->tieq_data != nullptr ? at->map(from->tieq_data, 0) : nullptr;
    to->tieq_weight = from->tieq_weight != nullptr ? at->map(from->tieq_weight, 0) : nullptr;
    if (to->ops == nullptr || to->csr == nullptr || (from->tieq_data != nullptr && to->tieq_data == nullptr) ||
        (from->tieq_weight != nullptr && to->tieq_weight == nullptr)) {
        release_dlc(to);
        return false;
    }
    return true;
}
bool fill_odsp(odsp_slot* to, const odsp_slot* from, Place* at)
{
    to->ops = at->ops(from->ops);
    to->records = new_record_list();
    bool ok = to->ops != nullptr && to->records != nullptr;
    for (rt_list_node* n = from->records->first; ok && n != nullptr; n = n->next) {
        const size_t size = dsp_record_size(n->item);
        rt_list_node* copy = rt_list_node_new(size);
        ok = copy != nullptr;
        if (ok) {
            std::memcpy(copy->item, n->item, size);
            ok = rt_list_link(to->records, copy, false) == 0;
            if (!ok) {
                rt_list_node_free(copy);
            }
        }
    }
    if (!ok) {
        release_odsp(to);
    }
    return ok;
}
// A stand-alone copy: lists and maps of its own.
template <typename Slot, bool (*Fill)(Slot*, const Slot*, Place*)>
bool fill_own(Slot* to, const Slot* from)
{
    Place own;
    return Fill(to, from, &own);
}
template <typename Slot, bool (*Fill)(Slot*, const Slot*)>
bool copy_into(Slot* to, const Slot* from)
{
    take_fields(to, from);
    return Fill(to, from);
}
bool copy_odma_into(odma_slot* to, const odma_slot* from)
{
    return copy_into<odma_slot, fill_own<odma_slot, fill_odma>>(to, from);
}
bool copy_dlc_into(dlc_slot* to, const dlc_slot* from)
{
    return copy_into<dlc_slot, fill_own<dlc_slot, fill_dlc>>(to, from);
}
bool copy_odsp_into(odsp_slot* to, const odsp_slot* from)
{
    return copy_into<odsp_slot, fill_own<odsp_slot, fill_odsp>>(to, from);
}

template <typename Slot, bool (*Copy)(Slot*, const Slot*)>
Slot* standalone_copy(const Slot* s)
{
    if (s == nullptr) {
        return nullptr;
    }
    auto* out = static_cast<Slot*>(std::calloc(1, sizeof(Slot)));
    if (out != nullptr && is_active(s) && !Copy(out, s)) {
        std::free(out);
        return nullptr;
    }
    if (out != nullptr && !is_active(s)) {
        empty_slot(out);
        out->index = s->index;
    }
    return out;
}

// The address records of a copy's active slots, one after the other in its
// block. The copies go in runs whose sources lie one after the other too (a
// layer's slots have theirs in one array), each run one long copy.
struct RecordCopies {
    addr_desc* next;  // where the next slot's records go
    addr_desc* to = nullptr;
    const addr_desc* from = nullptr;
    size_t n = 0;  // records in the run

    addr_desc* take(const addr_desc* source, size_t count)
    {
        if (n != 0 && from + n != source) {
            flush();
        }
        if (n == 0) {
            to = next;
            from = source;
        }
        n += count;
        addr_desc* at = next;
        next += count;
        return at;
    }
    void flush()
    {
        if (n != 0) {
            std::memcpy(to, from, sizeof(addr_desc) * n);
        }
        n = 0;
    }
};

// The slots of a copied layer, copied with the layer's block: the active ones
// keep their fields (their lists and maps come afterwards; their address
// records go to the block through `records`), the others and the spare slot
// behind them are zero as in a new layer.
void place_addrs(odma_slot* to, const odma_slot* from, RecordCopies* records)
{
    to->addrs = records->take(from->addrs, ODMA_SLOT_ADDRS);
}
void place_addrs(dlc_slot* to, const dlc_slot* from, RecordCopies* records)
{
    to->addrs = records->take(from->addrs, DLC_SLOT_ADDRS);
}
void place_addrs(odsp_slot*, const odsp_slot*, RecordCopies*) {}
template <typename Slot>
void settle_slots(Slot* s, const Slot* from, uint32_t count, RecordCopies* records)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (is_active(&s[i])) {
            drop_links(&s[i]);
            place_addrs(&s[i], &from[i], records);
        } else {
            std::memset(&s[i], 0, sizeof(Slot));
            empty_slot(&s[i]);
        }
    }
    std::memset(&s[count], 0, sizeof(Slot));
    empty_slot(&s[count]);
}
template <typename Slot, bool (*Fill)(Slot*, const Slot*, Place*)>
bool fill_slots(Slot* to, const Slot* from, uint32_t count, Place* at)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (is_active(&from[i]) && !Fill(&to[i], &from[i], at)) {
            return false;
        }
    }
    return true;
}

// A layer node and its slot arrays are one block: the node, then the ODMA,
// DLC and ODSP arrays, each with one slot more than the engines it serves.
// A deep copy's block goes on with the lists and maps of its active slots,
// then their address records.
struct LayerBlock {
    size_t odma, dlc, odsp, size;  // where each array starts; the block's bytes
};
LayerBlock layer_block(uint32_t odma_count, uint32_t core_count)
{
    LayerBlock b{};
    b.odma = aligned(sizeof(layer_node));
    b.dlc = aligned(b.odma + (size_t{odma_count} + 1) * sizeof(odma_slot));
    b.odsp = aligned(b.dlc + (size_t{core_count} + 1) * sizeof(dlc_slot));
    b.size = b.odsp + (size_t{core_count} + 1) * sizeof(odsp_slot);
    return b;
}
// The node of a block (fresh from calloc, or from malloc to be filled whole).
layer_node* layer_in_block(void* block, const LayerBlock& b, uint32_t odma_count, uint32_t core_count)
{
    if (block == nullptr) {
        return nullptr;
    }
    auto* bytes = static_cast<uint8_t*>(block);
    auto* l = static_cast<layer_node*>(block);
    l->odma = reinterpret_cast<odma_slot*>(bytes + b.odma);
    l->dlc = reinterpret_cast<dlc_slot*>(bytes + b.dlc);
    l->odsp = reinterpret_cast<odsp_slot*>(bytes + b.odsp);
    l->odma_count = odma_count;
    l->core_count = core_count;
    return l;
}

void layer_list_free(void* item) { layer_node_free(static_cast<layer_node*>(item)); }

uint32_t op_shortcut(layer_node* l, uint32_t kind, uint32_t index, uint32_t key, uint64_t word, bool insert)
{
    const layer_op op{key, 0, word};
    return insert ? layer_node_op_insert(l, kind, index, &op) : layer_node_op_append(l, kind, index, &op);
}
uint64_t range_word(uint32_t reg_begin, uint32_t reg_len)
{
    return (uint64_t{1} << 56) | (uint64_t{reg_len} << 16) | reg_begin;
}

const layer_node_fns kLayerFns = {layer_node_slot_get,         layer_node_first_slot,   model_layer_update,
                                  layer_node_op_insert,        layer_node_op_append,    layer_node_op_find,
                                  layer_odsp_record_push,      layer_odsp_record_first, layer_node_csr_field_set,
                                  layer_node_csr_field_update, layer_node_csr_field_get};

}  // namespace

addr_desc* slot_no_addrs(void) { return const_cast<addr_desc*>(kNoAddrs); }

size_t dsp_record_size(const void* record)
{
    uint32_t h[6];
    std::memcpy(h, record, sizeof h);
    return size_t{h[2]} + (size_t{h[3]} + h[5]) * 72;
}

bool layer_op_key_before(void* existing, void* op)
{
    return static_cast<layer_op*>(existing)->key > static_cast<layer_op*>(op)->key;
}

// ------------------------------------------------------------------ layers
layer_node* layer_node_new(model_node* m, uint32_t layer_id, uint32_t pipeline)
{
    if (m == nullptr) {
        return nullptr;
    }
    const LayerBlock b = layer_block(m->odma_num, m->core_num);
    layer_node* l = layer_in_block(layer_calloc(m->region, b.size), b, m->odma_num, m->core_num);
    if (l == nullptr) {
        return nullptr;
    }
    l->region = m->region;
    for (uint32_t i = 0; i <= l->odma_count; ++i) {
        empty_slot(&l->odma[i]);
    }
    for (uint32_t i = 0; i <= l->core_count; ++i) {
        empty_slot(&l->dlc[i]);
    }
    l->layer_id = layer_id;
    l->pipeline = pipeline;
    l->fns = kLayerFns;
    return l;
}

void layer_node_free(layer_node* l)
{
    if (l == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < l->odma_count; ++i) {
        release_odma(&l->odma[i]);
    }
    for (uint32_t i = 0; i < l->core_count; ++i) {
        release_dlc(&l->dlc[i]);
        release_odsp(&l->odsp[i]);
    }
    rt_region* region = l->region;
    if (l->odma_addrs != nullptr) {
        layer_release(region, l->odma_addrs, sizeof(addr_desc) * ODMA_SLOT_ADDRS * l->odma_count);
    }
    if (l->dlc_addrs != nullptr) {
        layer_release(region, l->dlc_addrs, sizeof(addr_desc) * DLC_SLOT_ADDRS * l->core_count);
    }
    // The slot arrays live in the node's block.
    layer_release(region, l, l->block_bytes != 0 ? l->block_bytes : layer_block(l->odma_count, l->core_count).size);
}

void odma_slot_free(odma_slot* s)
{
    if (s != nullptr) {
        release_odma(s);
        std::free(s);
    }
}
void dlc_slot_free(dlc_slot* s)
{
    if (s != nullptr) {
        release_dlc(s);
        std::free(s);
    }
}
void odsp_slot_free(odsp_slot* s)
{
    if (s != nullptr) {
        release_odsp(s);
        std::free(s);
    }
}

void layer_node_slot_release(layer_node* l, uint32_t kind, uint32_t index)
{
    void* s = l != nullptr ? slot_at(l, kind, index) : nullptr;
    if (s == nullptr) {
        return;
    }
    if (kind == LAYER_KIND_ODMA) {
        release_odma(static_cast<odma_slot*>(s));
    } else if (kind == LAYER_KIND_DLC) {
        release_dlc(static_cast<dlc_slot*>(s));
    } else {
        release_odsp(static_cast<odsp_slot*>(s));
    }
}

namespace {
template <typename Slot, bool (*Activate)(Slot*, uint32_t)>
Slot* standalone_new(uint32_t index)
{
    auto* out = static_cast<Slot*>(std::calloc(1, sizeof(Slot)));
    if (out != nullptr && !Activate(out, index)) {
        std::free(out);
        return nullptr;
    }
    return out;
}
}  // namespace

odma_slot* odma_slot_new(uint32_t index) { return standalone_new<odma_slot, activate_own_odma>(index); }
dlc_slot* dlc_slot_new(uint32_t index) { return standalone_new<dlc_slot, activate_own_dlc>(index); }
odsp_slot* odsp_slot_new(uint32_t index) { return standalone_new<odsp_slot, activate_own_odsp>(index); }
odma_slot* odma_slot_copy(const odma_slot* s) { return standalone_copy<odma_slot, copy_odma_into>(s); }
dlc_slot* dlc_slot_copy(const dlc_slot* s) { return standalone_copy<dlc_slot, copy_dlc_into>(s); }
odsp_slot* odsp_slot_copy(const odsp_slot* s) { return standalone_copy<odsp_slot, copy_odsp_into>(s); }

layer_node* layer_node_deep_copy(const layer_node* l) { return layer_node_deep_copy_in(l, nullptr); }

layer_node* layer_node_deep_copy_in(const layer_node* l, rt_region* region)
{
    if (l == nullptr || l->model == nullptr || l->model->odma_num != l->odma_count ||
        l->model->core_num != l->core_count) {
        return nullptr;
    }
    // The block's lists, maps and records are sized first.
    const LayerBlock b = layer_block(l->odma_count, l->core_count);
    size_t records = 0, room = 0;
    for (uint32_t i = 0; i < l->odma_count; ++i) {
        if (is_active(&l->odma[i])) {
            records += ODMA_SLOT_ADDRS;
            room += slot_room(l->odma[i]);
        }
    }
    for (uint32_t i = 0; i < l->core_count; ++i) {
        if (is_active(&l->dlc[i])) {
            records += DLC_SLOT_ADDRS;
            room += slot_room(l->dlc[i]);
        }
        room += is_active(&l->odsp[i]) ? slot_room(l->odsp[i]) : 0;
    }
    const size_t at = aligned(b.size);
    const size_t bytes = at + room + records * sizeof(addr_desc);
    void* block = region != nullptr ? rt_region_alloc(region, bytes) : std::malloc(bytes);
    if (block == nullptr) {
        return nullptr;
    }
    // The source's node and slot arrays whole in one pass (every layer is one
    // block laid out by layer_block), then the node's links and each slot put
    // right, the active slots' lists and maps and their address records
    // behind them. The block is memory that is in no cache: a long copy or
    // fill writes whole lines without reading them first, the short copies of
    // the lists and maps would read every line they write. So the part before
    // the address records is cleared in one pass first (then it is in the
    // cache for those copies), and the records go in long runs.
    std::memset(block, 0, at + room);
    std::memcpy(block, l, b.size);
    layer_node* c = layer_in_block(block, b, l->odma_count, l->core_count);
    c->odma_addrs = c->dlc_addrs = nullptr;
    c->region = region;
    c->block_bytes = region != nullptr ? bytes : 0;
    c->sched_link = nullptr;
    c->fns = kLayerFns;
    Place place{static_cast<uint8_t*>(block) + at};
    RecordCopies copies{reinterpret_cast<addr_desc*>(place.room + room)};
    settle_slots(c->odma, l->odma, c->odma_count, &copies);
    settle_slots(c->dlc, l->dlc, c->core_count, &copies);
    settle_slots(c->odsp, l->odsp, c->core_count, &copies);
    copies.flush();
    const char* failed = nullptr;
    if (!fill_slots<odma_slot, fill_odma>(c->odma, l->odma, l->odma_count, &place)) {
        failed = "layer_node_deep_copy, odma_node_copy failed.";
    } else if (!fill_slots<dlc_slot, fill_dlc>(c->dlc, l->dlc, l->core_count, &place)) {
        failed = "layer_node_deep_copy, dlc_node_copy failed.";
    } else if (!fill_slots<odsp_slot, fill_odsp>(c->odsp, l->odsp, l->core_count, &place)) {
        failed = "layer_node_deep_copy, odsp_node_copy failed.";
    }
    if (failed != nullptr) {
        LOG_AT("layer_node_deep_copy", RT_LOG_ERROR, "%s", failed);
        layer_node_free(c);
        return nullptr;
    }
    return c;
}

namespace {

uint32_t id_of(const rt_list_node* node) { return static_cast<const layer_node*>(node->item)->layer_id; }

// Where a new layer with this id goes: in front of the first layer whose id
// is not lower (the tail when there is none). The layer list stays sorted by
// layer id (each insert keeps the order, renumbering keeps it), so the search
// starts at the list's cursor, the place of the previous insert, and moves
// from there: a pass that inserts layers while it walks the list pays a few
// steps per insert instead of a walk from the head.
rt_list_node* layer_place(const rt_list* list, uint32_t id)
{
    rt_list_node* at = list->cursor != nullptr ? list->cursor : list->first;
    if (at != nullptr && id_of(at) >= id) {
        while (at->prev != nullptr && id_of(at->prev) >= id) {
            at = at->prev;
        }
        return at;
    }
    while (at != nullptr && id_of(at) < id) {
        at = at->next;
    }
    return at;
}

}  // namespace

uint32_t model_layer_insert(model_node* m, uint32_t layer_id, uint32_t pipeline)
{
    uint32_t rc = RT_SUCCESS;
    layer_node* l = nullptr;
    if (m == nullptr || m->layers == nullptr) {
        rc = kNoModelNode;
    } else if ((l = layer_node_new(m, layer_id, pipeline)) == nullptr) {
        rc = RT_ERR_NO_MEMORY;
    } else if (rt_list_insert_before(m->layers, layer_place(m->layers, layer_id), l) == nullptr) {
        layer_node_free(l);
        rc = RT_ERR_NO_MEMORY;
    } else {
        l->model = m;
    }
    if (rc != RT_SUCCESS) {
        log_ret("model_layer_insert", rc);
    }
    return rc;
}

uint32_t model_layer_create(model_node* m, uint32_t pipeline)
{
    uint32_t rc = RT_SUCCESS;
    layer_node* l = nullptr;
    if (m == nullptr || m->layers == nullptr) {
        rc = kNoModelNode;
    } else if (m->layer_open != 0) {
        rc = kPipeSequence;
    } else if ((l = layer_node_new(m, m->layers->count, pipeline)) == nullptr) {
        rc = RT_ERR_NO_MEMORY;
    } else if (rt_list_append(m->layers, l) != 0) {
        layer_node_free(l);
        rc = RT_ERR_NO_MEMORY;
    } else {
        l->model = m;
        m->layer_open = 1;
    }
    if (rc != RT_SUCCESS) {
        log_ret("model_layer_create", rc);
    }
    return rc;
}

uint32_t model_layer_end(model_node* m)
{
    uint32_t rc = RT_SUCCESS;
    if (m == nullptr || m->layers == nullptr) {
        rc = kNoModelNode;
    } else if (m->layer_open == 0) {
        rc = kPipeSequence;
    } else {
        m->layer_open = 0;
        rt_list_node* last = m->layers->last;
        auto* l = last != nullptr ? static_cast<layer_node*>(last->item) : nullptr;
        if (l != nullptr && l->odma_mask == 0 && l->dlc_mask == 0 && l->odsp_mask == 0) {
            rt_list_remove_node(m->layers, last);
        }
    }
    if (rc != RT_SUCCESS) {
        log_ret("model_layer_end", rc);
    }
    return rc;
}

uint32_t model_layer_update(layer_node* l)
{
    if (l == nullptr || l->model == nullptr) {
        log_ret("model_layer_update", kNoLayer);
        return kNoLayer;
    }
    l->odma_mask = l->dlc_mask = l->weight_soft_set_mask = l->read_engine_mask = l->data_export_mask = l->odsp_mask = 0;
    for (uint32_t i = 0; i < l->odma_count; ++i) {
        if (is_active(&l->odma[i])) {
            l->odma_mask |= 1u << (i & 31);
        }
    }
    struct Probe {
        uint32_t k;
        uint32_t addr;
        uint32_t layer_node::*mask;
    };
    static const Probe kProbes[] = {{1, 0, nullptr},
                                    {1, 1024, &layer_node::weight_soft_set_mask},
                                    {1, 4192, &layer_node::read_engine_mask},
                                    {1, 4292, &layer_node::read_engine_mask},
                                    {1, 4300, &layer_node::read_engine_mask},
                                    {1, 4308, &layer_node::read_engine_mask},
                                    {1, 6144, &layer_node::data_export_mask},
                                    {1, 1104, nullptr},
                                    {1, 1108, nullptr},
                                    {1, 4328, nullptr},
                                    {2, 1104, nullptr},
                                    {2, 4328, nullptr}};
    for (uint32_t c = 0; c < l->core_count; ++c) {
        dlc_slot* s = &l->dlc[c];
        if (!is_active(s)) {
            continue;
        }
        const uint32_t b = 1u << (c & 31);
        uint32_t u = 0;
        for (const Probe& p : kProbes) {
            const csr_entry key{p.addr, 0};
            if (hashmap_find(p.k == 1 ? s->csr : s->tieq_data, &key) != nullptr) {
                u |= b;
                if (p.mask != nullptr) {
                    l->*p.mask |= b;
                }
            }
        }
        const csr_entry weight{1104, 0};
        if (hashmap_find(s->tieq_weight, &weight) != nullptr) {
            l->dlc_mask |= u | b;
        } else {
            l->dlc_mask |= u;
            if (u == 0) {
                release_dlc(s);
            }
        }
    }
    for (uint32_t c = 0; c < l->core_count; ++c) {
        if (is_active(&l->odsp[c])) {
            l->odsp_mask |= 1u << (l->odsp[c].index & 31);
        }
    }
    return RT_SUCCESS;
}

// ------------------------------------------------------------ slots, ops
void* layer_node_slot_get(layer_node* l, uint32_t kind, uint32_t index)
{
    return l != nullptr ? slot_use(l, kind, index, false) : nullptr;
}

void* layer_node_first_slot(layer_node* l, uint32_t kind)
{
    const uint32_t count = l == nullptr ? 0 : kind == LAYER_KIND_ODMA ? l->odma_count : l->core_count;
    for (uint32_t i = 0; i < count; ++i) {
        if (void* s = slot_use(l, kind, i, false)) {
            return s;
        }
    }
    return nullptr;
}

void* layer_node_slot_map(layer_node* l, uint32_t kind, uint32_t index, uint32_t k)
{
    if (l == nullptr || !has_member(kind, k)) {
        return nullptr;
    }
    void* s = slot_use(l, kind, index, true);
    if (s != nullptr && kind == LAYER_KIND_DLC && (k == 2 || k == 3)) {  // a transfer-queue map, made now
        auto* d = static_cast<dlc_slot*>(s);
        hashmap*& queue = k == 2 ? d->tieq_data : d->tieq_weight;
        queue = queue != nullptr ? queue : new_map(0, l->region);
        return queue;
    }
    if (s != nullptr && kind == LAYER_KIND_ODMA && k == 4) {
        static_cast<odma_slot*>(s)->prefetch_written = 1;
    }
    return member(s, kind, k);
}

void layer_node_prefetch(const layer_node* l, uint32_t kind, uint32_t index, uint32_t k, uint32_t level)
{
    if (l == nullptr) {
        return;
    }
    if (level == LAYER_PREFETCH_SLOTS) {
        __builtin_prefetch(&l->dlc);  // the three slot-array pointers share a line
        return;
    }
    const void* s = slot_at(l, kind, index);
    if (s == nullptr) {
        return;
    }
    if (level == LAYER_PREFETCH_SLOT) {
        __builtin_prefetch(s);  // a slot's flag, list and map pointers may straddle two lines
        __builtin_prefetch(static_cast<const uint8_t*>(s) + offsetof(dlc_slot, addrs));
        return;
    }
    if (!is_active(s) || !is_map(kind, k)) {
        return;
    }
    const auto* map = static_cast<const struct hashmap*>(member(const_cast<void*>(s), kind, k));
    if (map == nullptr) {
        return;
    }
    if (level == LAYER_PREFETCH_MAP) {
        __builtin_prefetch(map);
        __builtin_prefetch(reinterpret_cast<const uint8_t*>(map) + 64);
    } else if (level == LAYER_PREFETCH_BUCKETS) {
        hashmap_prefetch(map);
    }
}

void* layer_node_get_map(layer_node* l, uint32_t kind, uint32_t index, uint32_t k)
{
    if (l == nullptr || !has_member(kind, k)) {
        return nullptr;
    }
    return member(slot_use(l, kind, index, false), kind, k);
}

uint32_t layer_node_op_insert(layer_node* l, uint32_t kind, uint32_t index, const layer_op* op)
{
    if (l == nullptr) {
        return kNoLayer;
    }
    auto* list = static_cast<rt_list*>(layer_node_slot_map(l, kind, index, 0));
    return list == nullptr || op == nullptr ? RT_ERR_LIST_NODE : push_op(list, op);
}

uint32_t layer_node_op_append(layer_node* l, uint32_t kind, uint32_t index, const layer_op* op)
{
    if (l == nullptr) {
        return kNoLayer;
    }
    auto* list = static_cast<rt_list*>(layer_node_get_map(l, kind, index, 0));
    return list == nullptr || op == nullptr ? RT_ERR_LIST_NODE : push_op(list, op);
}

uint32_t layer_node_op_find(layer_node* l, uint32_t kind, uint32_t index, layer_op* probe)
{
    if (l == nullptr) {
        return kNoLayer;
    }
    if (probe == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    auto* list = static_cast<rt_list*>(layer_node_get_map(l, kind, index, 0));
    auto* found = list != nullptr ? static_cast<layer_op*>(rt_list_find(list, probe)) : nullptr;
    if (found == nullptr) {
        probe->key = 0;
        return list == nullptr ? RT_ERR_LIST_NODE : RT_SUCCESS;
    }
    probe->word = found->word;
    return RT_SUCCESS;
}

uint32_t layer_node_op_exists(layer_node* l, uint32_t kind, uint32_t index, const layer_op* probe)
{
    if (l == nullptr) {
        return kNoLayer;
    }
    auto* list = static_cast<rt_list*>(layer_node_get_map(l, kind, index, 0));
    for (rt_list_node* n = list != nullptr && probe != nullptr ? list->first : nullptr; n != nullptr; n = n->next) {
        auto* op = static_cast<layer_op*>(n->item);
        if (op->key == probe->key && op->word == probe->word) {
            return RT_SUCCESS;
        }
    }
    return RT_ERR_LIST_NODE;
}

uint32_t layer_node_op_remove(layer_node* l, uint32_t kind, uint32_t index, const layer_op* probe)
{
    if (l == nullptr) {
        return kNoLayer;
    }
    auto* list = static_cast<rt_list*>(layer_node_get_map(l, kind, index, 0));
    if (list == nullptr || probe == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    rt_list_remove(list, const_cast<layer_op*>(probe));
    return RT_SUCCESS;
}

uint32_t layer_odma_op_remove(layer_node* l, const layer_op* probe)
{
    if (l == nullptr) {
        return kNoLayer;
    }
    auto* list = static_cast<rt_list*>(layer_node_get_map(l, LAYER_KIND_ODMA, 0, 0));
    if (list == nullptr || probe == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    for (rt_list_node* n = list->first; n != nullptr; n = n->next) {
        auto* op = static_cast<layer_op*>(n->item);
        if (op->key == probe->key && static_cast<uint32_t>(op->word) == static_cast<uint32_t>(probe->word)) {
            rt_list_remove_node(list, n);
            break;
        }
    }
    return RT_SUCCESS;
}

namespace {
// Adds `given` to the record list of ODSP slot `core`, activating the slot.
template <typename Add>
uint32_t add_record(layer_node* l, uint32_t core, const void* given, Add add)
{
    if (l == nullptr) {
        return kNoLayer;
    }
    auto* list = static_cast<rt_list*>(layer_node_slot_map(l, LAYER_KIND_ODSP, core, 1));
    return list == nullptr || given == nullptr ? uint32_t{RT_ERR_LIST_NODE} : add(list);
}
}  // namespace

uint32_t layer_odsp_record_push(layer_node* l, uint32_t core, void* record)
{
    return add_record(l, core, record, [&](rt_list* list) {
        return rt_list_append(list, record) == 0 ? RT_SUCCESS : uint32_t{RT_ERR_NO_MEMORY};
    });
}

uint32_t layer_odsp_record_link(layer_node* l, uint32_t core, rt_list_node* node)
{
    return add_record(l, core, node, [&](rt_list* list) {
        return rt_list_link(list, node, false) == 0 ? RT_SUCCESS : uint32_t{RT_ERR_LIST_NODE};
    });
}

uint32_t layer_odsp_record_first(layer_node* l, uint32_t core, void** record)
{
    if (l == nullptr) {
        return kNoLayer;
    }
    auto* list = static_cast<rt_list*>(layer_node_get_map(l, LAYER_KIND_ODSP, core, 1));
    if (list == nullptr || record == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    *record = list->first != nullptr ? list->first->item : nullptr;
    return RT_SUCCESS;
}

// ---------------------------------------------------------- register maps
uint32_t layer_node_csr_set(layer_node* l, uint32_t kind, uint32_t index, const csr_entry* e, uint32_t k)
{
    return l == nullptr ? kNoLayer : map_set(e != nullptr ? map_for_write(l, kind, index, k) : nullptr, e);
}

uint32_t layer_node_csr_remove(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr, uint32_t k)
{
    return l == nullptr ? kNoLayer : map_remove(map_for_read(l, kind, index, k), addr);
}

uint32_t layer_odma_csr_remove(layer_node* l, uint32_t index, uint32_t addr)
{
    if (l == nullptr) {
        return kNoLayer;
    }
    hashmap* map = map_for_read(l, LAYER_KIND_ODMA, index, 1);
    return map == nullptr ? uint32_t{RT_ERR_LIST_NODE} : map_remove(map, addr);
}

uint32_t layer_node_csr_get(layer_node* l, uint32_t kind, uint32_t index, csr_entry* e, uint32_t k)
{
    return l == nullptr ? kNoLayer : map_get(map_for_read(l, kind, index, k), e);
}

uint32_t layer_node_csr_position(layer_node* l, uint32_t kind, uint32_t index, csr_entry* e, uint16_t* position)
{
    if (l == nullptr) {
        return kNoLayer;
    }
    hashmap* map = kind == LAYER_KIND_ODSP ? nullptr : map_for_read(l, kind, index, 1);
    if (map == nullptr || e == nullptr || position == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    uint32_t cursor = 0;
    void* item = nullptr;
    uint16_t before = 0;
    while (hashmap_iterate(map, &cursor, &item)) {
        auto* entry = static_cast<csr_entry*>(item);
        if (entry->addr == e->addr) {
            e->value = entry->value;
            *position = before;
            return RT_SUCCESS;
        }
        ++before;
    }
    return RT_ERR_LIST_NODE;
}

uint32_t layer_node_csr_field_set(layer_node* l, uint32_t kind, uint32_t k, uint32_t index, uint32_t value,
                                  uint32_t addr, uint32_t mask, uint32_t shift)
{
    return l == nullptr ? kNoLayer : map_field_set(map_for_write(l, kind, index, k), value, addr, mask, shift);
}

uint32_t layer_node_csr_field_update(layer_node* l, uint32_t kind, uint32_t k, uint32_t index, uint32_t value,
                                     uint32_t addr, uint32_t mask, uint32_t shift)
{
    return l == nullptr ? kNoLayer : map_field_update(map_for_read(l, kind, index, k), value, addr, mask, shift);
}

uint32_t layer_node_csr_field_get(layer_node* l, uint32_t kind, uint32_t k, uint32_t index, uint32_t* out,
                                  uint32_t addr, uint32_t mask, uint32_t shift)
{
    return l == nullptr ? kNoLayer : map_field_get(map_for_read(l, kind, index, k), out, addr, mask, shift);
}

uint32_t csr_map_field_set(hashmap* map, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift)
{
    return map_field_set(map, value, addr, mask, shift);
}
uint32_t csr_map_field_update(hashmap* map, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift)
{
    return map_field_update(map, value, addr, mask, shift);
}
uint32_t csr_map_field_get(hashmap* map, uint32_t* out, uint32_t addr, uint32_t mask, uint32_t shift)
{
    return map_field_get(map, out, addr, mask, shift);
}

uint64_t node_csr_base(model_node* m, uint32_t kind, uint32_t index)
{
    const dev_base* b = m != nullptr && m->device != nullptr ? m->device->base : nullptr;
    if (b == nullptr) {
        log_ret("node_csr_base", kNoModelNode);
        return 0;
    }
    if (kind == LAYER_KIND_DLC && index < b->soc.core_num && b->dlc != nullptr) {
        return b->dlc[index].csr_base;
    }
    if (kind == LAYER_KIND_ODMA && index < b->soc.odma_num && b->odma != nullptr) {
        return b->odma[index].base;
    }
    LOG_AT("node_csr_base", RT_LOG_ERROR, "ret:%d, %s", static_cast<int>(kNoModelNode),
           "error:the CSR register is out of range.");
    return 0;
}

// ------------------------------------------------------------- shortcuts
uint32_t layer_odma_csr_cfg(layer_node* l) { return op_shortcut(l, LAYER_KIND_ODMA, 0, LAYER_KEY_CSR_CFG, 0, true); }
uint32_t layer_dlc_csr_cfg(layer_node* l, uint32_t core)
{
    return op_shortcut(l, LAYER_KIND_DLC, core, LAYER_KEY_CSR_CFG, 0, false);
}
uint32_t layer_dlc_csr_cfg_range_4(layer_node* l, uint32_t core, uint32_t reg_begin, uint32_t reg_len)
{
    return op_shortcut(l, LAYER_KIND_DLC, core, LAYER_KEY_CSR_CFG, range_word(reg_begin, reg_len), false);
}
uint32_t layer_dlc_csr_cfg_range_27(layer_node* l, uint32_t core, uint32_t reg_begin, uint32_t reg_len)
{
    return op_shortcut(l, LAYER_KIND_DLC, core, LAYER_KEY_CSR_RANGE_27, range_word(reg_begin, reg_len), false);
}
uint32_t layer_dlc_csr_cfg_range_19(layer_node* l, uint32_t core, uint32_t reg_begin, uint32_t reg_len)
{
    return op_shortcut(l, LAYER_KIND_DLC, core, LAYER_KEY_CSR_RANGE_19, range_word(reg_begin, reg_len), false);
}

void model_layer_list_free(void* item) { layer_list_free(item); }
