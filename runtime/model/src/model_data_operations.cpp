// Layer nodes: engine slots with their op lists and register maps, the
// layer list of a model node, deep copies and the mask recomputation.
#include "model_data_operations.h"

#include <algorithm>
#include <iterator>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "rt_error.h"
#include "rt_log.h"

namespace {

#define LOG_AT(fn, level, ...) rt_log(RT_LOG_MODULE, (level), (fn), __FILE__, __LINE__, __VA_ARGS__)

constexpr uint32_t kNoLayer = 500090;
constexpr uint32_t kNoModelNode = 500082;
constexpr uint32_t kPipeSequence = 500120;

void log_ret(const char* fn, uint32_t rc) {
    LOG_AT(fn, RT_LOG_ERROR, "ret:%d, %s", static_cast<int>(rc), rt_error_string(rc));
}

int op_key_equal(void* item, void* key) {
    return static_cast<layer_op*>(item)->key == static_cast<layer_op*>(key)->key;
}
int first_byte_equal(void* item, void* key) { return *static_cast<uint8_t*>(item) == *static_cast<uint8_t*>(key); }

uint64_t csr_hash(const void* item, uint64_t, uint64_t) { return static_cast<const csr_entry*>(item)->addr; }
int csr_compare(const void* a, const void* b, void*) {
    return static_cast<const csr_entry*>(a)->addr == static_cast<const csr_entry*>(b)->addr ? 0 : 1;
}

// A layer's maps and op lists lie in its region (NULL: the heap).
hashmap* new_map(uint32_t capacity, rt_region* region = nullptr) {
    return hashmap_create_deferred_in(region, sizeof(csr_entry), capacity, 0, 0, csr_hash, csr_compare, nullptr,
                                      nullptr);
}
rt_list* new_op_list(rt_region* region = nullptr) {
    return rt_list_create_embedded_in(region, sizeof(layer_op), op_key_equal, layer_op_key_before);
}
// Records pushed by pointer and records built or copied in their own nodes.
rt_list* new_record_list() { return rt_list_create_mixed(std::free, first_byte_equal, nullptr); }

// ------------------------------------------------------- a layer's memory
// A layer's block, address-record arrays, lists and maps come from its
// model node's region when it has one, else from the heap.
void* layer_calloc(rt_region* region, size_t size) {
    return region != nullptr ? rt_region_calloc(region, size) : std::calloc(1, size);
}
void layer_release(rt_region* region, void* block, size_t size) {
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
bool take_addrs(Slot* s, addr_desc* place, uint32_t n) {
    s->addrs = place != nullptr ? place : static_cast<addr_desc*>(std::malloc(sizeof(addr_desc) * n));
    s->addrs_owned = place == nullptr ? 1 : 0;
    for (uint32_t i = 0; s->addrs != nullptr && i < n; ++i) {
        addr_desc_default(&s->addrs[i]);
    }
    return s->addrs != nullptr;
}
// A slot's own copy of n records.
addr_desc* copy_addrs(const addr_desc* from, uint32_t n) {
    auto* a = static_cast<addr_desc*>(std::malloc(sizeof(addr_desc) * n));
    if (a != nullptr) {
        std::memcpy(a, from, sizeof(addr_desc) * n);
    }
    return a;
}
template <typename Slot>
void no_addrs(Slot* s) {
    s->addrs = slot_no_addrs();
    s->addrs_owned = 0;
}
// A zero slot reads the shared zero records.
void empty_slot(odma_slot* s) { no_addrs(s); }
void empty_slot(dlc_slot* s) { no_addrs(s); }
void empty_slot(odsp_slot*) {}
template <typename Slot>
void zero_slot(Slot* s) {
    if (s->addrs_owned != 0) {
        std::free(s->addrs);
    }
    std::memset(s, 0, sizeof *s);
    no_addrs(s);
}

// ------------------------------------------------------------ slot release
void release_odma(odma_slot* s) {
    rt_list_destroy(s->ops);
    hashmap_destroy(s->csr);
    hashmap_destroy(s->prefetch);
    zero_slot(s);
}
void release_dlc(dlc_slot* s) {
    rt_list_destroy(s->ops);
    hashmap_destroy(s->csr);
    hashmap_destroy(s->tieq_data);
    hashmap_destroy(s->tieq_weight);
    zero_slot(s);
}
void release_odsp(odsp_slot* s) {
    rt_list_destroy(s->ops);
    rt_list_destroy(s->records);
    std::memset(s, 0, sizeof *s);
}

// ------------------------------------------------------------ activation
// The address records come first, so that the lists and maps of a layer's
// slots (and a map's buckets, made at its first insert) lie together.
bool activate_odma(odma_slot* s, uint32_t index, addr_desc* place, rt_region* region) {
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
bool activate_dlc(dlc_slot* s, uint32_t index, addr_desc* place, rt_region* region) {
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
bool activate_odsp(odsp_slot* s, uint32_t index, rt_region* region) {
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
void* slot_at(const layer_node* l, uint32_t kind, uint32_t index) {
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
                       uint32_t n) {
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
void* slot_use(layer_node* l, uint32_t kind, uint32_t index, bool activate) {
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
void* member(void* s, uint32_t kind, uint32_t k) {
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
bool has_member(uint32_t kind, uint32_t k) {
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
hashmap* map_for_write(layer_node* l, uint32_t kind, uint32_t index, uint32_t k) {
    if (!is_map(kind, k)) {
        return nullptr;
    }
    return static_cast<hashmap*>(layer_node_slot_map(l, kind, index, k));
}
hashmap* map_for_read(layer_node* l, uint32_t kind, uint32_t index, uint32_t k) {
    return is_map(kind, k) ? static_cast<hashmap*>(layer_node_get_map(l, kind, index, k)) : nullptr;
}

// Every op list stays in ascending key order, equal keys first in, first out.
uint32_t push_op(rt_list* list, const layer_op* op) {
    return rt_list_push_copy(list, op, true) == 0 ? RT_SUCCESS : uint32_t{RT_ERR_NO_MEMORY};
}

uint32_t store(hashmap* map, const csr_entry& e) {
    hashmap_insert(map, &e);
    return hashmap_oom(map) ? RT_ERR_NO_MEMORY : RT_SUCCESS;
}

// Register operations on one map; a NULL map is a missing one.
uint32_t map_set(hashmap* map, const csr_entry* e) {
    return map == nullptr || e == nullptr ? uint32_t{RT_ERR_LIST_NODE} : store(map, *e);
}
uint32_t map_remove(hashmap* map, uint32_t addr) {
    const csr_entry key{addr, 0};
    if (map != nullptr) {
        hashmap_remove(map, &key);
    }
    return RT_SUCCESS;
}
const csr_entry* map_find(hashmap* map, uint32_t addr) {
    const csr_entry key{addr, 0};
    return map != nullptr ? static_cast<const csr_entry*>(hashmap_find(map, &key)) : nullptr;
}
uint32_t map_update(hashmap* map, const csr_entry* e) {
    if (e == nullptr || map_find(map, e->addr) == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    return store(map, *e);
}
uint32_t map_get(hashmap* map, csr_entry* e) {
    if (e == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    const csr_entry* found = map_find(map, e->addr);
    e->value = found != nullptr ? found->value : 0;
    return found != nullptr ? RT_SUCCESS : uint32_t{RT_ERR_LIST_NODE};
}
uint32_t merged(uint32_t old, uint32_t value, uint32_t mask, uint32_t shift) {
    return ((value << (shift & 31)) & mask) | (old & ~mask);
}
// An entry found is changed in place: only its value, never its key (the
// address), so the map's order stays as it is.
uint32_t map_field_set(hashmap* map, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift) {
    if (map == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    if (auto* found = const_cast<csr_entry*>(map_find(map, addr))) {
        found->value = merged(found->value, value, mask, shift);
        return RT_SUCCESS;
    }
    return store(map, csr_entry{addr, merged(0, value, mask, shift)});
}
uint32_t map_field_update(hashmap* map, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift) {
    auto* found = const_cast<csr_entry*>(map_find(map, addr));
    if (found == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    found->value = merged(found->value, value, mask, shift);
    return RT_SUCCESS;
}
uint32_t map_field_get(hashmap* map, uint32_t* out, uint32_t addr, uint32_t mask, uint32_t shift) {
    if (out == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    const csr_entry* found = map_find(map, addr);
    *out = found != nullptr ? (found->value & mask) >> (shift & 31) : 0;
    return found != nullptr ? RT_SUCCESS : uint32_t{RT_ERR_LIST_NODE};
}

// The register and op operations of a record with one op list and one map;
// Null is the family's code for a missing record.
template <typename Record, uint32_t Null>
struct OneMap {
    static uint32_t op_insert(Record* r, const layer_op* op) {
        return r == nullptr ? Null : op == nullptr ? uint32_t{RT_ERR_LIST_NODE} : push_op(r->ops, op);
    }
    static uint32_t set(Record* r, const csr_entry* e) { return r == nullptr ? Null : map_set(r->csr, e); }
    static uint32_t remove(Record* r, uint32_t addr) { return r == nullptr ? Null : map_remove(r->csr, addr); }
    static uint32_t update(Record* r, const csr_entry* e) { return r == nullptr ? Null : map_update(r->csr, e); }
    static uint32_t get(Record* r, csr_entry* e) { return r == nullptr ? Null : map_get(r->csr, e); }
    static uint32_t field_set(Record* r, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift) {
        return r == nullptr ? Null : map_field_set(r->csr, value, addr, mask, shift);
    }
    static uint32_t field_update(Record* r, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift) {
        return r == nullptr ? Null : map_field_update(r->csr, value, addr, mask, shift);
    }
    static uint32_t field_get(Record* r, uint32_t* out, uint32_t addr, uint32_t mask, uint32_t shift) {
        return r == nullptr ? Null : map_field_get(r->csr, out, addr, mask, shift);
    }
};

// ------------------------------------------------------------------ copies
// A slot copy first takes every field of its source as it is but none of its
// lists and maps (so it can be released at any point); then it gets lists and
// maps of its own holding copies of the source's.
// The address records go too: fill_* gives the copy its own array unless the
// caller has placed one.
void drop_links(odma_slot* s) {
    s->ops = nullptr;
    s->csr = s->prefetch = nullptr;
    s->addrs = nullptr;
    s->addrs_owned = 0;
}
void drop_links(dlc_slot* s) {
    s->ops = nullptr;
    s->csr = s->tieq_data = s->tieq_weight = nullptr;
    s->addrs = nullptr;
    s->addrs_owned = 0;
}
void drop_links(odsp_slot* s) { s->ops = s->records = nullptr; }
template <typename Slot>
void take_fields(Slot* to, const Slot* from) {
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

    hashmap* map(const hashmap* from, uint32_t capacity) {
        if (room == nullptr) {
            return hashmap_clone(from, capacity);
        }
        hashmap* m = hashmap_clone_in(from, capacity, room);
        room += room_of(from);
        return m;
    }
    rt_list* ops(const rt_list* from) {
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
size_t slot_room(const dlc_slot& s) {
    return room_of(s.ops) + room_of(s.csr) + room_of(s.tieq_data) + room_of(s.tieq_weight);
}
size_t slot_room(const odsp_slot& s) { return room_of(s.ops); }

// The copy's own address records unless it has some in its layer's block.
template <typename Slot>
bool fill_addrs(Slot* to, const Slot* from, uint32_t n) {
    if (to->addrs == nullptr) {
        to->addrs = copy_addrs(from->addrs, n);
        to->addrs_owned = 1;
    }
    return to->addrs != nullptr;
}
bool fill_odma(odma_slot* to, const odma_slot* from, Place* at) {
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
bool fill_dlc(dlc_slot* to, const dlc_slot* from, Place* at) {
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
bool fill_odsp(odsp_slot* to, const odsp_slot* from, Place* at) {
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
bool fill_own(Slot* to, const Slot* from) {
    Place own;
    return Fill(to, from, &own);
}
template <typename Slot, bool (*Fill)(Slot*, const Slot*)>
bool copy_into(Slot* to, const Slot* from) {
    take_fields(to, from);
    return Fill(to, from);
}
bool copy_odma_into(odma_slot* to, const odma_slot* from) {
    return copy_into<odma_slot, fill_own<odma_slot, fill_odma>>(to, from);
}
bool copy_dlc_into(dlc_slot* to, const dlc_slot* from) { return copy_into<dlc_slot, fill_own<dlc_slot, fill_dlc>>(to, from); }
bool copy_odsp_into(odsp_slot* to, const odsp_slot* from) {
    return copy_into<odsp_slot, fill_own<odsp_slot, fill_odsp>>(to, from);
}

template <typename Slot, bool (*Copy)(Slot*, const Slot*)>
Slot* standalone_copy(const Slot* s) {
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

    addr_desc* take(const addr_desc* source, size_t count) {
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
    void flush() {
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
void place_addrs(odma_slot* to, const odma_slot* from, RecordCopies* records) {
    to->addrs = records->take(from->addrs, ODMA_SLOT_ADDRS);
}
void place_addrs(dlc_slot* to, const dlc_slot* from, RecordCopies* records) {
    to->addrs = records->take(from->addrs, DLC_SLOT_ADDRS);
}
void place_addrs(odsp_slot*, const odsp_slot*, RecordCopies*) {}
template <typename Slot>
void settle_slots(Slot* s, const Slot* from, uint32_t count, RecordCopies* records) {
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
bool fill_slots(Slot* to, const Slot* from, uint32_t count, Place* at) {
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
LayerBlock layer_block(uint32_t odma_count, uint32_t core_count) {
    LayerBlock b{};
    b.odma = aligned(sizeof(layer_node));
    b.dlc = aligned(b.odma + (size_t{odma_count} + 1) * sizeof(odma_slot));
    b.odsp = aligned(b.dlc + (size_t{core_count} + 1) * sizeof(dlc_slot));
    b.size = b.odsp + (size_t{core_count} + 1) * sizeof(odsp_slot);
    return b;
}
// The node of a block (fresh from calloc, or from malloc to be filled whole).
layer_node* layer_in_block(void* block, const LayerBlock& b, uint32_t odma_count, uint32_t core_count) {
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

uint32_t op_shortcut(layer_node* l, uint32_t kind, uint32_t index, uint32_t key, uint64_t word, bool insert) {
    const layer_op op{key, 0, word};
    return insert ? layer_node_op_insert(l, kind, index, &op) : layer_node_op_append(l, kind, index, &op);
}
uint64_t range_word(uint32_t reg_begin, uint32_t reg_len) {
    return (uint64_t{1} << 56) | (uint64_t{reg_len} << 16) | reg_begin;
}

const layer_node_fns kLayerFns = {layer_node_slot_get,     layer_node_first_slot,      model_layer_update,
                                  layer_node_op_insert,    layer_node_op_append,       layer_node_op_find,
                                  layer_odsp_record_push,  layer_odsp_record_first,    layer_node_csr_field_set,
                                  layer_node_csr_field_update, layer_node_csr_field_get};

}  // namespace

addr_desc* slot_no_addrs(void) { return const_cast<addr_desc*>(kNoAddrs); }

size_t dsp_record_size(const void* record) {
    uint32_t h[6];
    std::memcpy(h, record, sizeof h);
    return size_t{h[2]} + (size_t{h[3]} + h[5]) * 72;
}

bool layer_op_key_before(void* existing, void* op) {
    return static_cast<layer_op*>(existing)->key > static_cast<layer_op*>(op)->key;
}

// ------------------------------------------------------------------ layers
layer_node* layer_node_new(model_node* m, uint32_t layer_id, uint32_t pipeline) {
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

void layer_node_free(layer_node* l) {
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
    layer_release(region, l,
                  l->block_bytes != 0 ? l->block_bytes : layer_block(l->odma_count, l->core_count).size);
}

void odma_slot_free(odma_slot* s) {
    if (s != nullptr) {
        release_odma(s);
        std::free(s);
    }
}
void dlc_slot_free(dlc_slot* s) {
    if (s != nullptr) {
        release_dlc(s);
        std::free(s);
    }
}
void odsp_slot_free(odsp_slot* s) {
    if (s != nullptr) {
        release_odsp(s);
        std::free(s);
    }
}

void layer_node_slot_release(layer_node* l, uint32_t kind, uint32_t index) {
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
Slot* standalone_new(uint32_t index) {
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

layer_node* layer_node_deep_copy_in(const layer_node* l, rt_region* region) {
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
rt_list_node* layer_place(const rt_list* list, uint32_t id) {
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

uint32_t model_layer_insert(model_node* m, uint32_t layer_id, uint32_t pipeline) {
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

uint32_t model_layer_create(model_node* m, uint32_t pipeline) {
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

uint32_t model_layer_end(model_node* m) {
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

uint32_t model_layer_update(layer_node* l) {
    if (l == nullptr || l->model == nullptr) {
        log_ret("model_layer_update", kNoLayer);
        return kNoLayer;
    }
    l->odma_mask = l->dlc_mask = l->weight_soft_set_mask = l->read_engine_mask = l->data_export_mask =
        l->odsp_mask = 0;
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
    static const Probe kProbes[] = {
        {1, 0, nullptr},    {1, 1024, &layer_node::weight_soft_set_mask},
        {1, 4192, &layer_node::read_engine_mask}, {1, 4292, &layer_node::read_engine_mask},
        {1, 4300, &layer_node::read_engine_mask}, {1, 4308, &layer_node::read_engine_mask},
        {1, 6144, &layer_node::data_export_mask}, {1, 1104, nullptr}, {1, 1108, nullptr},
        {1, 4328, nullptr}, {2, 1104, nullptr},   {2, 4328, nullptr}};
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
void* layer_node_slot_get(layer_node* l, uint32_t kind, uint32_t index) {
    return l != nullptr ? slot_use(l, kind, index, false) : nullptr;
}

void* layer_node_first_slot(layer_node* l, uint32_t kind) {
    const uint32_t count = l == nullptr ? 0 : kind == LAYER_KIND_ODMA ? l->odma_count : l->core_count;
    for (uint32_t i = 0; i < count; ++i) {
        if (void* s = slot_use(l, kind, i, false)) {
            return s;
        }
    }
    return nullptr;
}

void* layer_node_slot_map(layer_node* l, uint32_t kind, uint32_t index, uint32_t k) {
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

void layer_node_prefetch(const layer_node* l, uint32_t kind, uint32_t index, uint32_t k, uint32_t level) {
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

void* layer_node_get_map(layer_node* l, uint32_t kind, uint32_t index, uint32_t k) {
    if (l == nullptr || !has_member(kind, k)) {
        return nullptr;
    }
    return member(slot_use(l, kind, index, false), kind, k);
}

uint32_t layer_node_op_insert(layer_node* l, uint32_t kind, uint32_t index, const layer_op* op) {
    if (l == nullptr) {
        return kNoLayer;
    }
    auto* list = static_cast<rt_list*>(layer_node_slot_map(l, kind, index, 0));
    return list == nullptr || op == nullptr ? RT_ERR_LIST_NODE : push_op(list, op);
}

uint32_t layer_node_op_append(layer_node* l, uint32_t kind, uint32_t index, const layer_op* op) {
    if (l == nullptr) {
        return kNoLayer;
    }
    auto* list = static_cast<rt_list*>(layer_node_get_map(l, kind, index, 0));
    return list == nullptr || op == nullptr ? RT_ERR_LIST_NODE : push_op(list, op);
}

uint32_t layer_node_op_find(layer_node* l, uint32_t kind, uint32_t index, layer_op* probe) {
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

uint32_t layer_node_op_exists(layer_node* l, uint32_t kind, uint32_t index, const layer_op* probe) {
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

uint32_t layer_node_op_remove(layer_node* l, uint32_t kind, uint32_t index, const layer_op* probe) {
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

uint32_t layer_odma_op_remove(layer_node* l, const layer_op* probe) {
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
uint32_t add_record(layer_node* l, uint32_t core, const void* given, Add add) {
    if (l == nullptr) {
        return kNoLayer;
    }
    auto* list = static_cast<rt_list*>(layer_node_slot_map(l, LAYER_KIND_ODSP, core, 1));
    return list == nullptr || given == nullptr ? uint32_t{RT_ERR_LIST_NODE} : add(list);
}
}  // namespace

uint32_t layer_odsp_record_push(layer_node* l, uint32_t core, void* record) {
    return add_record(l, core, record, [&](rt_list* list) {
        return rt_list_append(list, record) == 0 ? RT_SUCCESS : uint32_t{RT_ERR_NO_MEMORY};
    });
}

uint32_t layer_odsp_record_link(layer_node* l, uint32_t core, rt_list_node* node) {
    return add_record(l, core, node, [&](rt_list* list) {
        return rt_list_link(list, node, false) == 0 ? RT_SUCCESS : uint32_t{RT_ERR_LIST_NODE};
    });
}

uint32_t layer_odsp_record_first(layer_node* l, uint32_t core, void** record) {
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
uint32_t layer_node_csr_set(layer_node* l, uint32_t kind, uint32_t index, const csr_entry* e, uint32_t k) {
    return l == nullptr ? kNoLayer : map_set(e != nullptr ? map_for_write(l, kind, index, k) : nullptr, e);
}

uint32_t layer_node_csr_remove(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr, uint32_t k) {
    return l == nullptr ? kNoLayer : map_remove(map_for_read(l, kind, index, k), addr);
}

uint32_t layer_odma_csr_remove(layer_node* l, uint32_t index, uint32_t addr) {
    if (l == nullptr) {
        return kNoLayer;
    }
    hashmap* map = map_for_read(l, LAYER_KIND_ODMA, index, 1);
    return map == nullptr ? uint32_t{RT_ERR_LIST_NODE} : map_remove(map, addr);
}

uint32_t layer_node_csr_get(layer_node* l, uint32_t kind, uint32_t index, csr_entry* e, uint32_t k) {
    return l == nullptr ? kNoLayer : map_get(map_for_read(l, kind, index, k), e);
}

uint32_t layer_node_csr_position(layer_node* l, uint32_t kind, uint32_t index, csr_entry* e, uint16_t* position) {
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
                                  uint32_t addr, uint32_t mask, uint32_t shift) {
    return l == nullptr ? kNoLayer : map_field_set(map_for_write(l, kind, index, k), value, addr, mask, shift);
}

uint32_t layer_node_csr_field_update(layer_node* l, uint32_t kind, uint32_t k, uint32_t index, uint32_t value,
                                     uint32_t addr, uint32_t mask, uint32_t shift) {
    return l == nullptr ? kNoLayer : map_field_update(map_for_read(l, kind, index, k), value, addr, mask, shift);
}

uint32_t layer_node_csr_field_get(layer_node* l, uint32_t kind, uint32_t k, uint32_t index, uint32_t* out,
                                  uint32_t addr, uint32_t mask, uint32_t shift) {
    return l == nullptr ? kNoLayer : map_field_get(map_for_read(l, kind, index, k), out, addr, mask, shift);
}

uint32_t csr_map_field_set(hashmap* map, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift) {
    return map_field_set(map, value, addr, mask, shift);
}
uint32_t csr_map_field_update(hashmap* map, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift) {
    return map_field_update(map, value, addr, mask, shift);
}
uint32_t csr_map_field_get(hashmap* map, uint32_t* out, uint32_t addr, uint32_t mask, uint32_t shift) {
    return map_field_get(map, out, addr, mask, shift);
}

uint64_t node_csr_base(model_node* m, uint32_t kind, uint32_t index) {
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
uint32_t layer_dlc_csr_cfg(layer_node* l, uint32_t core) {
    return op_shortcut(l, LAYER_KIND_DLC, core, LAYER_KEY_CSR_CFG, 0, false);
}
uint32_t layer_dlc_csr_cfg_range_4(layer_node* l, uint32_t core, uint32_t reg_begin, uint32_t reg_len) {
    return op_shortcut(l, LAYER_KIND_DLC, core, LAYER_KEY_CSR_CFG, range_word(reg_begin, reg_len), false);
}
uint32_t layer_dlc_csr_cfg_range_27(layer_node* l, uint32_t core, uint32_t reg_begin, uint32_t reg_len) {
    return op_shortcut(l, LAYER_KIND_DLC, core, LAYER_KEY_CSR_RANGE_27, range_word(reg_begin, reg_len), false);
}
uint32_t layer_dlc_csr_cfg_range_19(layer_node* l, uint32_t core, uint32_t reg_begin, uint32_t reg_len) {
    return op_shortcut(l, LAYER_KIND_DLC, core, LAYER_KEY_CSR_RANGE_19, range_word(reg_begin, reg_len), false);
}

void model_layer_list_free(void* item) { layer_list_free(item); }

// ------------------------------------------------ weight-DMA firmware records
namespace {

constexpr uint32_t kNoFwLayer = 500098;
constexpr uint32_t kNoLockedWeight = 500099;
constexpr uint32_t kNoOdmaSrc = 500096;
constexpr uint32_t kVdspInsert = 500093;
constexpr uint32_t kModelName = 500080;

using FwLayer = OneMap<wdma_fw_layer, kNoFwLayer>;
using Locked = OneMap<wdma_locked_weight, kNoLockedWeight>;
using Src = OneMap<odma_src_node, kNoOdmaSrc>;

int first_word_equal(void* item, void* key) {
    uint32_t a, b;
    std::memcpy(&a, item, sizeof a);
    std::memcpy(&b, key, sizeof b);
    return a == b;
}

void fw_layer_free(void* item) {
    auto* f = static_cast<wdma_fw_layer*>(item);
    rt_list_destroy(f->ops);
    hashmap_destroy(f->csr);
    rt_list_destroy(f->fw_ops);
    std::free(f);
}
void locked_weight_free(void* item) {
    auto* w = static_cast<wdma_locked_weight*>(item);
    rt_list_destroy(w->ops);
    hashmap_destroy(w->csr);
    std::free(w);
}

// Appends a new record to a list, or releases it when the list cannot take it.
template <typename Record>
Record* append_or_free(rt_list* list, Record* r, void (*release)(void*)) {
    if (rt_list_append(list, r) != 0) {
        release(r);
        return nullptr;
    }
    return r;
}

const wdma_fw_layer_fns kFwLayerFns = {FwLayer::op_insert, FwLayer::field_set, FwLayer::field_update,
                                       FwLayer::field_get, wdma_fw_layer_append};
const wdma_locked_weight_fns kLockedFns = {Locked::op_insert, Locked::field_set, Locked::field_update,
                                           Locked::field_get};

}  // namespace

void wdma_fw_core_free(void* item) {
    auto* c = static_cast<wdma_fw_core*>(item);
    if (c != nullptr) {
        rt_list_destroy(c->locked_weights);
        rt_list_destroy(c->fw_layers);
        std::free(c);
    }
}

void odma_src_node_free(void* item) { odma_slot_free(static_cast<odma_src_node*>(item)); }

void ssram_image_free(void* item) {
    auto* image = static_cast<ssram_image*>(item);
    if (image != nullptr) {
        rt_list_destroy(image->inputs);
        std::free(image);
    }
}

wdma_fw_core* wdma_fw_core_find(model_node* m, uint32_t core) {
    if (m == nullptr || m->wdma_fw_cores == nullptr) {
        return nullptr;
    }
    return static_cast<wdma_fw_core*>(rt_list_find(m->wdma_fw_cores, &core));
}

wdma_fw_core* wdma_fw_core_get(model_node* m, uint32_t core, uint32_t wdbuf_addr, uint32_t wdbuf_size, uint32_t word) {
    if (m == nullptr || m->wdma_fw_cores == nullptr) {
        return nullptr;
    }
    if (wdma_fw_core* found = wdma_fw_core_find(m, core)) {
        return found;
    }
    auto* c = static_cast<wdma_fw_core*>(std::calloc(1, sizeof(wdma_fw_core)));
    if (c == nullptr) {
        return nullptr;
    }
    c->core_id = core & 0xFF;
    c->wdbuf_addr = wdbuf_addr;
    c->wdbuf_size = wdbuf_size;
    c->wdbuf_cursor[0] = c->wdbuf_cursor[1] = wdbuf_addr;
    c->word = word;
    c->model = m;
    c->locked_weights = rt_list_create(locked_weight_free, first_word_equal, nullptr);
    c->fw_layers = rt_list_create(fw_layer_free, first_word_equal, nullptr);
    if (c->locked_weights == nullptr || c->fw_layers == nullptr) {
        wdma_fw_core_free(c);
        return nullptr;
    }
    return append_or_free(m->wdma_fw_cores, c, wdma_fw_core_free);
}

wdma_fw_layer* wdma_fw_layer_new(wdma_fw_core* c, uint32_t core) {
    if (c == nullptr) {
        return nullptr;
    }
    auto* f = static_cast<wdma_fw_layer*>(std::calloc(1, sizeof(wdma_fw_layer)));
    if (f == nullptr) {
        return nullptr;
    }
    f->id = c->fw_layers->count;
    f->core = core;
    f->word = 0xFFFFFFFFu;
    f->fns = kFwLayerFns;
    f->owner = c;
    f->ops = new_op_list();
    f->csr = new_map(0);
    f->fw_ops = new_record_list();
    if (f->ops == nullptr || f->csr == nullptr || f->fw_ops == nullptr) {
        fw_layer_free(f);
        return nullptr;
    }
    return append_or_free(c->fw_layers, f, fw_layer_free);
}

uint32_t wdma_fw_layer_op_insert(wdma_fw_layer* f, const layer_op* op) { return FwLayer::op_insert(f, op); }
uint32_t wdma_fw_layer_append(wdma_fw_layer* f, const wdma_fw_op* op) {
    if (f == nullptr) {
        return kNoFwLayer;
    }
    if (op == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    auto* copy = static_cast<wdma_fw_op*>(std::malloc(sizeof(wdma_fw_op)));
    if (copy == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    *copy = *op;
    if (rt_list_append(f->fw_ops, copy) != 0) {
        std::free(copy);
        return RT_ERR_NO_MEMORY;
    }
    return RT_SUCCESS;
}
uint32_t wdma_fw_layer_csr_set(wdma_fw_layer* f, const csr_entry* e) { return FwLayer::set(f, e); }
uint32_t wdma_fw_layer_csr_remove(wdma_fw_layer* f, uint32_t addr) { return FwLayer::remove(f, addr); }
uint32_t wdma_fw_layer_csr_update(wdma_fw_layer* f, const csr_entry* e) { return FwLayer::update(f, e); }
uint32_t wdma_fw_layer_csr_get(wdma_fw_layer* f, csr_entry* e) { return FwLayer::get(f, e); }
uint32_t wdma_fw_layer_csr_field_set(wdma_fw_layer* f, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift) {
    return FwLayer::field_set(f, value, addr, mask, shift);
}
uint32_t wdma_fw_layer_csr_field_update(wdma_fw_layer* f, uint32_t value, uint32_t addr, uint32_t mask,
                                        uint32_t shift) {
    return FwLayer::field_update(f, value, addr, mask, shift);
}
uint32_t wdma_fw_layer_csr_field_get(wdma_fw_layer* f, uint32_t* out, uint32_t addr, uint32_t mask, uint32_t shift) {
    return FwLayer::field_get(f, out, addr, mask, shift);
}

wdma_locked_weight* wdma_locked_weight_new(wdma_fw_core* c, uint32_t word) {
    if (c == nullptr) {
        return nullptr;
    }
    auto* w = static_cast<wdma_locked_weight*>(std::calloc(1, sizeof(wdma_locked_weight)));
    if (w == nullptr) {
        return nullptr;
    }
    w->id = c->locked_weights->count;
    w->word = word;
    w->fns = kLockedFns;
    w->owner = c;
    w->ops = new_op_list();
    w->csr = new_map(0);
    if (w->ops == nullptr || w->csr == nullptr) {
        locked_weight_free(w);
        return nullptr;
    }
    return append_or_free(c->locked_weights, w, locked_weight_free);
}

uint32_t wdma_locked_weight_op_insert(wdma_locked_weight* w, const layer_op* op) { return Locked::op_insert(w, op); }
uint32_t wdma_locked_weight_csr_set(wdma_locked_weight* w, const csr_entry* e) { return Locked::set(w, e); }
uint32_t wdma_locked_weight_csr_remove(wdma_locked_weight* w, uint32_t addr) { return Locked::remove(w, addr); }
uint32_t wdma_locked_weight_csr_update(wdma_locked_weight* w, const csr_entry* e) { return Locked::update(w, e); }
uint32_t wdma_locked_weight_csr_get(wdma_locked_weight* w, csr_entry* e) { return Locked::get(w, e); }
uint32_t wdma_locked_weight_csr_field_set(wdma_locked_weight* w, uint32_t value, uint32_t addr, uint32_t mask,
                                          uint32_t shift) {
    return Locked::field_set(w, value, addr, mask, shift);
}
uint32_t wdma_locked_weight_csr_field_update(wdma_locked_weight* w, uint32_t value, uint32_t addr, uint32_t mask,
                                             uint32_t shift) {
    return Locked::field_update(w, value, addr, mask, shift);
}
uint32_t wdma_locked_weight_csr_field_get(wdma_locked_weight* w, uint32_t* out, uint32_t addr, uint32_t mask,
                                          uint32_t shift) {
    return Locked::field_get(w, out, addr, mask, shift);
}

odma_src_node* odma_src_node_new(model_node* m) {
    if (m == nullptr || m->odma_srcs == nullptr) {
        return nullptr;
    }
    auto* s = static_cast<odma_src_node*>(std::calloc(1, sizeof(odma_src_node)));
    if (s == nullptr) {
        return nullptr;
    }
    s->ops = new_op_list();
    s->csr = new_map(LAYER_MAP_CAPACITY);
    s->addrs = static_cast<addr_desc*>(std::calloc(ODMA_SLOT_ADDRS, sizeof(addr_desc)));
    s->addrs_owned = 1;
    if (s->ops == nullptr || s->csr == nullptr || s->addrs == nullptr) {
        odma_src_node_free(s);
        return nullptr;
    }
    return append_or_free(m->odma_srcs, s, odma_src_node_free);
}

uint32_t odma_src_op_insert(odma_src_node* s, const layer_op* op) { return Src::op_insert(s, op); }
uint32_t odma_src_csr_set(odma_src_node* s, const csr_entry* e) { return Src::set(s, e); }
uint32_t odma_src_csr_remove(odma_src_node* s, uint32_t addr) { return Src::remove(s, addr); }
uint32_t odma_src_csr_update(odma_src_node* s, const csr_entry* e) { return Src::update(s, e); }
uint32_t odma_src_csr_get(odma_src_node* s, csr_entry* e) { return Src::get(s, e); }
uint32_t odma_src_csr_get_position(odma_src_node* s, csr_entry* e, uint16_t* position) {
    if (position != nullptr) {
        *position = 0;
    }
    return Src::get(s, e);
}
uint32_t odma_src_csr_set_bits(odma_src_node* s, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift) {
    return Src::field_set(s, value, addr, mask, shift);
}
uint32_t odma_src_csr_update_bits(odma_src_node* s, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift) {
    return Src::field_update(s, value, addr, mask, shift);
}
uint32_t odma_src_csr_get_bits(odma_src_node* s, uint32_t* out, uint32_t addr, uint32_t mask, uint32_t shift) {
    return Src::field_get(s, out, addr, mask, shift);
}

uint32_t ssram_image_new(layer_node* l, uint32_t odma, uint64_t size, uint32_t input_index) {
    if (l == nullptr || l->model == nullptr || l->model->ssram_images == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    uint32_t slice_l = 0, slice_s = 0;
    layer_node_csr_field_get(l, LAYER_KIND_ODMA, 1, odma, &slice_l, 320, 0xFFFFFFFFu, 0);
    layer_node_csr_field_get(l, LAYER_KIND_ODMA, 1, odma, &slice_s, 384, 0xFFFFFFFFu, 0);
    auto* image = static_cast<ssram_image*>(std::calloc(1, sizeof(ssram_image)));
    if (image == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    image->id = l->model->ssram_images->count;
    image->odma = odma;
    image->layer_id = l->layer_id;
    image->slice_size = slice_l > slice_s ? slice_l : slice_s;
    image->input_index = input_index;
    image->size = size;
    image->inputs = rt_list_create(std::free, nullptr, nullptr);
    if (image->inputs == nullptr) {
        ssram_image_free(image);
        return RT_ERR_NO_MEMORY;
    }
    return append_or_free(l->model->ssram_images, image, ssram_image_free) != nullptr ? RT_SUCCESS
                                                                                       : uint32_t{RT_ERR_NO_MEMORY};
}

uint32_t ssram_image_add_input(ssram_image* image, uint64_t dst, uint32_t size, uint64_t offset) {
    if (image == nullptr || image->inputs == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    auto* input = static_cast<ssram_input*>(std::calloc(1, sizeof(ssram_input)));
    if (input == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    input->id = image->inputs->count;
    input->dst_addr = static_cast<uint32_t>(dst);
    input->size = size;
    input->offset = offset;
    return append_or_free(image->inputs, input, std::free) != nullptr ? RT_SUCCESS : uint32_t{RT_ERR_NO_MEMORY};
}

uint32_t model_node_vdsp_insert(model_node* m, void* record) {
    if (m == nullptr || m->vdsp_ops == nullptr) {
        return kNoModelNode;
    }
    if (record == nullptr || rt_list_append(m->vdsp_ops, record) != 0) {
        return RT_ERR_NO_MEMORY;
    }
    if (m->device == nullptr) {
        return kNoModelNode;
    }
    model_key key;
    if (model_name_parse(m->name, &key) != 0) {
        return kModelName;
    }
    auto* n = static_cast<model_node_info*>(m->device->ops.find_model_node(m->device, &key));
    if (n == nullptr) {
        return kNoModelNode;
    }
    uint32_t length;
    std::memcpy(&length, static_cast<uint8_t*>(record) + 8, sizeof length);
    if (n->ops._insert_vdsp_pipe(n, record, length) != 0) {
        return kVdspInsert;
    }
    return RT_SUCCESS;
}

// ------------------------------------------------------------ debug output
namespace {

#define PRINT_AT(fn, ...) rt_log(RT_LOG_MODULE_MODEL, RT_LOG_INFO, (fn), __FILE__, __LINE__, __VA_ARGS__)

struct OpField {
    uint8_t shift;
    uint8_t width;
};
// Op-word layouts by opcode: the printed text and its fields in print order.
struct OpLayout {
    uint8_t opcode;
    const char* text;
    OpField fields[5];
};
constexpr OpField kAddr{0, 32};
const OpLayout kOpLayouts[] = {
    {0, "  op:opcode_csr_cfg", {}},
    {1, "  op:opcode_csr_cfg_range, reg_begin:%d reg_len:%d", {{0, 16}, {16, 16}}},
    {10, "  op:opcode_csr_en, reg_addr:%08X, reg_bit:%d, reg_act:%d", {kAddr, {32, 8}, {40, 1}}},
    {11,
     "  op:opcode_csr_en_cache, reg_addr:%08X, reg_bit:%d, reg_act:%d, reg_index:%d",
     {kAddr, {32, 8}, {40, 1}, {45, 11}}},
    {12, "  op:opcode_csr_rc, reg_addr:%08X, reg_bit:%d, reg_act:%d", {kAddr, {32, 8}, {40, 1}}},
    {13, "  op:opcode_csr_wc, reg_addr:%08X, reg_bit:%d, reg_act:%d", {kAddr, {32, 8}, {40, 1}}},
    {20,
     "  op:opcode_send, msg_id:0x%04X, src_typ:%d, src_cid:%d, dst_typ:%d, dst_cid:%d",
     {{0, 16}, {22, 4}, {16, 6}, {32, 4}, {26, 6}}},
    {21,
     "  op:opcode_recv, msg_id:0x%04X, src_typ:%d, src_cid:%d, dst_typ:%d, dst_cid:%d",
     {{0, 16}, {22, 4}, {16, 6}, {32, 4}, {26, 6}}},
    {30, "  op:opcode_poll,   reg_addr:%08X, reg_bit:%d, reg_act:%d", {kAddr, {32, 8}, {40, 1}}},
    {31, "  op:opcode_poll_or,   reg_addr:%08X, reg_bit:%d, reg_act:%d", {kAddr, {32, 12}, {44, 12}}},
    {40, "  op:opcode_set_val, reg_addr:%08X, reg_val:%08X", {kAddr, {32, 24}}},
    {50, "  op:opcode_addr, store_id:%d, type:%d, num:%d, offset:0x%08x", {{32, 8}, {48, 8}, {40, 8}, kAddr}},
    {51, "  op:opcode_addr_propo, store_id:%d, type:%d, num:%d, offset:0x%08x", {{32, 8}, {48, 8}, {40, 8}, kAddr}},
    {61, "  op:opcode_jump_propo", {}},
    {70, "  op:opcode_input_done", {}},
};

unsigned field_of(uint64_t word, OpField f) {
    const uint64_t mask = f.width >= 64 ? ~uint64_t{0} : (uint64_t{1} << f.width) - 1;
    return static_cast<unsigned>((word >> f.shift) & mask);
}

thread_local csr_entry t_ordered[CSR_ORDERED_MAX];

}  // namespace

void model_node_print_opcode(const rt_list* ops) {
    for (rt_list_node* n = ops != nullptr ? ops->first : nullptr; n != nullptr; n = n->next) {
        const uint64_t word = static_cast<const layer_op*>(n->item)->word;
        PRINT_AT("model_node_print_opcode", "op hex:%016llx", static_cast<unsigned long long>(word));
        const unsigned opcode = static_cast<unsigned>(word >> 56);
        const auto* row = std::find_if(std::begin(kOpLayouts), std::end(kOpLayouts),
                                       [opcode](const OpLayout& r) { return r.opcode == opcode; });
        if (row == std::end(kOpLayouts)) {
            continue;
        }
        const OpField* f = row->fields;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        PRINT_AT("model_node_print_opcode", row->text, field_of(word, f[0]), field_of(word, f[1]),
                 field_of(word, f[2]), field_of(word, f[3]), field_of(word, f[4]));
#pragma GCC diagnostic pop
    }
}

void model_node_print_opcode_fw(const rt_list* fw_ops) {
    constexpr const char* fn = "model_node_print_opcode_fw";
    for (rt_list_node* n = fw_ops != nullptr ? fw_ops->first : nullptr; n != nullptr; n = n->next) {
        const auto* op = static_cast<const wdma_fw_op*>(n->item);
        PRINT_AT(fn, "op hex:%016llx%016llx", static_cast<unsigned long long>(op->high),
                 static_cast<unsigned long long>(op->low));
        // Fields over the 128 bits: bit b of the op is bit b of low (b < 64)
        // or bit b - 64 of high.
        auto bits = [op](unsigned first, unsigned width) {
            const unsigned __int128 all = (static_cast<unsigned __int128>(op->high) << 64) | op->low;
            return static_cast<unsigned long long>((all >> first) & ((static_cast<unsigned __int128>(1) << width) - 1));
        };
        switch (op->low & 0xFF) {
            case WDMA_FW_START:
                PRINT_AT(fn, "  op:wdma_fw_start");
                break;
            case WDMA_FW_END:
                PRINT_AT(fn, "  op:wdma_fw_end");
                break;
            case WDMA_FW_LOAD:
                PRINT_AT(fn, "  op:wdma_fw_load, num_trans:%d, dst:0x%09llx, src:0x%09llx, pipeline:%d",
                         static_cast<int>(bits(8, 15)), bits(23, 36), bits(59, 36), static_cast<int>(bits(95, 16)));
                break;
            case WDMA_FW_LOOP:
                PRINT_AT(fn, "  op:wdma_fw_loop, num_loops:%d, pc_end:%d, pc_begin:%d", static_cast<int>(bits(8, 15)),
                         static_cast<int>(bits(23, 10)), static_cast<int>(bits(33, 10)));
                break;
            case WDMA_FW_WAIT:
                PRINT_AT(fn, "  op:wdma_fw_wait");
                break;
            case WDMA_FW_RELOAD:
                PRINT_AT(fn, "  op:wdma_fw_reload");
                break;
            default:
                break;
        }
    }
}

int csr_hashmap_to_ordered_array(struct hashmap* map) {
    const uint32_t count = map != nullptr ? hashmap_count(map) : 0;
    if (count > CSR_ORDERED_MAX) {
        LOG_AT("csr_hashmap_to_ordered_array", RT_LOG_ERROR,
               "hashmap_to_ordered_array failed, csr_map count[%zu] exceed array len[512]", size_t{count});
        return -1;
    }
    std::memset(t_ordered, 0, sizeof t_ordered);
    uint32_t cursor = 0, at = 0;
    void* item = nullptr;
    while (at < count && hashmap_iterate(map, &cursor, &item)) {
        t_ordered[at++] = *static_cast<csr_entry*>(item);
    }
    std::sort(t_ordered, t_ordered + at, [](const csr_entry& a, const csr_entry& b) {
        return static_cast<int32_t>(a.addr - b.addr) < 0;
    });
    return static_cast<int>(at);
}

const csr_entry* csr_ordered_array(void) { return t_ordered; }
