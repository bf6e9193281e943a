// What the layer operations (model_data_operations.cpp) and the records a
// model node keeps beside its layers (model_node_records.cpp) share: the
// key and register-map callbacks, the op lists and maps they create, and
// the register operations on one map. Internal to runtime/model/src.
#ifndef MODEL_DATA_INTERNAL_H
#define MODEL_DATA_INTERNAL_H

#include <cstdlib>
#include <cstring>

#include "model_data_operations.h"
#include "rt_error.h"

namespace model_data {

inline int op_key_equal(void* item, void* key)
{
    return static_cast<layer_op*>(item)->key == static_cast<layer_op*>(key)->key;
}
inline int first_byte_equal(void* item, void* key)
{
    return *static_cast<uint8_t*>(item) == *static_cast<uint8_t*>(key);
}

inline uint64_t csr_hash(const void* item, uint64_t, uint64_t) { return static_cast<const csr_entry*>(item)->addr; }
inline int csr_compare(const void* a, const void* b, void*)
{
    return static_cast<const csr_entry*>(a)->addr == static_cast<const csr_entry*>(b)->addr ? 0 : 1;
}

// A layer's maps and op lists lie in its region (NULL: the heap).
inline hashmap* new_map(uint32_t capacity, rt_region* region = nullptr)
{
    return hashmap_create_deferred_in(region, sizeof(csr_entry), capacity, 0, 0, csr_hash, csr_compare, nullptr,
                                      nullptr);
}
inline rt_list* new_op_list(rt_region* region = nullptr)
{
    return rt_list_create_embedded_in(region, sizeof(layer_op), op_key_equal, layer_op_key_before);
}
// Records pushed by pointer and records built or copied in their own nodes.
inline rt_list* new_record_list() { return rt_list_create_mixed(std::free, first_byte_equal, nullptr); }

// Every op list stays in ascending key order, equal keys first in, first out.
inline uint32_t push_op(rt_list* list, const layer_op* op)
{
    return rt_list_push_copy(list, op, true) == 0 ? RT_SUCCESS : uint32_t{RT_ERR_NO_MEMORY};
}

inline uint32_t store(hashmap* map, const csr_entry& e)
{
    hashmap_insert(map, &e);
    return hashmap_oom(map) ? RT_ERR_NO_MEMORY : RT_SUCCESS;
}

// Register operations on one map; a NULL map is a missing one.
inline uint32_t map_set(hashmap* map, const csr_entry* e)
{
    return map == nullptr || e == nullptr ? uint32_t{RT_ERR_LIST_NODE} : store(map, *e);
}
inline uint32_t map_remove(hashmap* map, uint32_t addr)
{
    const csr_entry key{addr, 0};
    if (map != nullptr) {
        hashmap_remove(map, &key);
    }
    return RT_SUCCESS;
}
inline const csr_entry* map_find(hashmap* map, uint32_t addr)
{
    const csr_entry key{addr, 0};
    return map != nullptr ? static_cast<const csr_entry*>(hashmap_find(map, &key)) : nullptr;
}
inline uint32_t map_update(hashmap* map, const csr_entry* e)
{
    if (e == nullptr || map_find(map, e->addr) == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    return store(map, *e);
}
inline uint32_t map_get(hashmap* map, csr_entry* e)
{
    if (e == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    const csr_entry* found = map_find(map, e->addr);
    e->value = found != nullptr ? found->value : 0;
    return found != nullptr ? RT_SUCCESS : uint32_t{RT_ERR_LIST_NODE};
}
inline uint32_t merged(uint32_t old, uint32_t value, uint32_t mask, uint32_t shift)
{
    return ((value << (shift & 31)) & mask) | (old & ~mask);
}
// An entry found is changed in place: only its value, never its key (the
// address), so the map's order stays as it is.
inline uint32_t map_field_set(hashmap* map, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift)
{
    if (map == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    if (auto* found = const_cast<csr_entry*>(map_find(map, addr))) {
        found->value = merged(found->value, value, mask, shift);
        return RT_SUCCESS;
    }
    return store(map, csr_entry{addr, merged(0, value, mask, shift)});
}
inline uint32_t map_field_update(hashmap* map, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift)
{
    auto* found = const_cast<csr_entry*>(map_find(map, addr));
    if (found == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    found->value = merged(found->value, value, mask, shift);
    return RT_SUCCESS;
}
inline uint32_t map_field_get(hashmap* map, uint32_t* out, uint32_t addr, uint32_t mask, uint32_t shift)
{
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
    static uint32_t op_insert(Record* r, const layer_op* op)
    {
        return r == nullptr ? Null : op == nullptr ? uint32_t{RT_ERR_LIST_NODE} : push_op(r->ops, op);
    }
    static uint32_t set(Record* r, const csr_entry* e) { return r == nullptr ? Null : map_set(r->csr, e); }
    static uint32_t remove(Record* r, uint32_t addr) { return r == nullptr ? Null : map_remove(r->csr, addr); }
    static uint32_t update(Record* r, const csr_entry* e) { return r == nullptr ? Null : map_update(r->csr, e); }
    static uint32_t get(Record* r, csr_entry* e) { return r == nullptr ? Null : map_get(r->csr, e); }
    static uint32_t field_set(Record* r, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift)
    {
        return r == nullptr ? Null : map_field_set(r->csr, value, addr, mask, shift);
    }
    static uint32_t field_update(Record* r, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift)
    {
        return r == nullptr ? Null : map_field_update(r->csr, value, addr, mask, shift);
    }
    static uint32_t field_get(Record* r, uint32_t* out, uint32_t addr, uint32_t mask, uint32_t shift)
    {
        return r == nullptr ? Null : map_field_get(r->csr, out, addr, mask, shift);
    }
};

}  // namespace model_data

#endif
