// What the translators share: byte-wise little-endian reads of a record at
// any alignment, register writes on one engine slot of a layer, the device
// limits of the model node and the log lines.
#ifndef OAK_INTERNAL_H
#define OAK_INTERNAL_H

#include <stdint.h>
#include <string.h>

#include <cstring>
#include <initializer_list>

#include "oak_regs.h"
#include "rt_device.h"
#include "rt_error.h"
#include "rt_log.h"
#include "tarnwick_oak.h"

namespace oakx {

inline uint32_t u8(const uint8_t* r, size_t b) { return r[b]; }
inline uint32_t u16(const uint8_t* r, size_t b) { return uint32_t{r[b]} | uint32_t{r[b + 1]} << 8; }
inline uint32_t u32(const uint8_t* r, size_t b)
{
    return uint32_t{r[b]} | uint32_t{r[b + 1]} << 8 | uint32_t{r[b + 2]} << 16 | uint32_t{r[b + 3]} << 24;
}
inline uint64_t un(const uint8_t* r, size_t b, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v |= uint64_t{r[b + i]} << (8 * i);
    }
    return v;
}
inline uint64_t u48(const uint8_t* r, size_t b) { return un(r, b, 6); }
inline uint32_t bits(uint64_t v, unsigned lo, unsigned n)
{
    return static_cast<uint32_t>((v >> lo) & ((uint64_t{1} << n) - 1));
}
inline uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// The DLC core of a compute or transfer record: word 1 bits 10-15.
inline uint32_t record_core(const uint8_t* r) { return bits(u32(r, 4), 10, 6); }

#define OAK_LOG(fn, ...) rt_log(RT_LOG_MODULE, RT_LOG_ERROR, (fn), __FILE__, __LINE__, __VA_ARGS__)

inline uint32_t log_ret(const char* fn, uint32_t rc)
{
    OAK_LOG(fn, "ret:%d, %s", static_cast<int>(rc), rt_error_string(rc) != nullptr ? rt_error_string(rc) : "");
    return rc;
}
// "ret:%d, assert error: %s" with 500001.
inline uint32_t log_assert(const char* fn, const char* what)
{
    OAK_LOG(fn, "ret:%d, assert error: %s", static_cast<int>(RT_ERR_ASSERT), what);
    return RT_ERR_ASSERT;
}

// Register writes on one slot (kind, index) and register map k of a layer.
// The first failing write is kept in rc; reads of an absent register give 0.
struct Csr {
    layer_node* l;
    uint32_t kind;
    uint32_t index;
    uint32_t k = 1;
    uint32_t rc = 0;

    void set(csr_field f, uint64_t v)
    {
        const uint32_t r =
            layer_node_csr_field_set(l, kind, k, index, static_cast<uint32_t>(v), f.addr, csr_field_mask(f), f.lo);
        if (rc == 0) {
            rc = r;
        }
    }
    void update(csr_field f, uint64_t v)
    {
        layer_node_csr_field_update(l, kind, k, index, static_cast<uint32_t>(v), f.addr, csr_field_mask(f), f.lo);
    }
    bool get(csr_field f, uint32_t* out)
    {
        return layer_node_csr_field_get(l, kind, k, index, out, f.addr, csr_field_mask(f), f.lo) == RT_SUCCESS;
    }
    uint32_t val(csr_field f)
    {
        uint32_t v = 0;
        get(f, &v);
        return v;
    }
};
inline Csr dlc_csr(layer_node* l, uint32_t core, uint32_t k = 1) { return Csr{l, LAYER_KIND_DLC, core, k}; }
inline Csr odma_csr(layer_node* l, uint32_t engine) { return Csr{l, LAYER_KIND_ODMA, engine}; }

// The model node's SOC record, or NULL without a device.
inline const soc_info* soc_of(const model_node* m)
{
    return m != nullptr && m->device != nullptr && m->device->base != nullptr ? &m->device->base->soc : nullptr;
}

// Resolves a 48-bit key for a core through the model node.
inline uint32_t resolve(layer_node* l, uint64_t key, uint32_t core, addr_desc* out)
{
    model_node* m = l->model;
    if (m == nullptr || m->fns.model_addr_resolve == nullptr) {
        return RT_ERR_INVALID_KEY;
    }
    return m->fns.model_addr_resolve(m, static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32), core, out);
}

// A core index from a record is usable for the layer's slots.
inline bool core_ok(const layer_node* l, uint32_t core) { return core < l->core_count; }

// The DLC slot of a core, activated.
inline dlc_slot* dlc_slot_of(layer_node* l, uint32_t core)
{
    return layer_node_slot_map(l, LAYER_KIND_DLC, core, 0) != nullptr
               ? static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, core))
               : nullptr;
}

}  // namespace oakx

#endif
