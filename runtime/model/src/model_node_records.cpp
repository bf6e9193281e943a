// The records a model node keeps beside its layers: the weight-DMA firmware
// of each core with its firmware layers and locked weights, the ODMA weight
// sources, the SSRAM images with their inputs, and the VDSP operator records.
#include <cstdlib>
#include <cstring>

#include "model_data_internal.h"
#include "model_data_operations.h"
#include "rt_error.h"

using namespace model_data;

namespace {

// Status codes of this file. kNoFwLayer is returned by wdma_fw_layer_append for a null layer, and
// kVdspInsert, kModelName and kNoModelNode by model_node_vdsp_insert. The first three are also
// passed as template arguments to the OneMap instantiations below.
constexpr uint32_t kNoFwLayer = 500098;
constexpr uint32_t kNoLockedWeight = 500099;
constexpr uint32_t kNoOdmaSrc = 500096;
constexpr uint32_t kVdspInsert = 500093;
constexpr uint32_t kModelName = 500080;
constexpr uint32_t kNoModelNode = 500082;

using FwLayer = OneMap<wdma_fw_layer, kNoFwLayer>;
using Locked = OneMap<wdma_locked_weight, kNoLockedWeight>;
using Src = OneMap<odma_src_node, kNoOdmaSrc>;

// List comparator: it matches a record whose first four bytes equal the first four bytes of the
// key. Both are read with memcpy, so neither pointer has to be 4-byte aligned. The per-core
// locked-weight and firmware-layer lists use it.
int first_word_equal(void* item, void* key)
{
    uint32_t a, b;
    std::memcpy(&a, item, sizeof a);
    std::memcpy(&b, key, sizeof b);
    return a == b;
}

// Release callback of a core's fw_layers list. It destroys the op list, the CSR map and the
// firmware op list, then the record. wdma_fw_layer_new also calls it on a record it could not
// finish building.
void fw_layer_free(void* item)
{
    auto* f = static_cast<wdma_fw_layer*>(item);
    rt_list_destroy(f->ops);
    hashmap_destroy(f->csr);
    rt_list_destroy(f->fw_ops);
    std::free(f);
}
// Release callback of a core's locked_weights list. It matches fw_layer_free, except that locked
// weights have no firmware op list.
void locked_weight_free(void* item)
{
    auto* w = static_cast<wdma_locked_weight*>(item);
    rt_list_destroy(w->ops);
    hashmap_destroy(w->csr);
    std::free(w);
}

// Appends a new record to a list, or releases it when the list cannot take it.
template <typename Record>
Record* append_or_free(rt_list* list, Record* r, void (*release)(void*))
{
    // On failure the record has already been released, so the caller must not touch r again. A
    // null result therefore means no record exists and nothing is left allocated.
    if (rt_list_append(list, r) != 0) {
        release(r);
        return nullptr;
    }
    return r;
}

// These tables are copied into the fns field of each new record. The firmware-layer table has one
// more entry, the op appender wdma_fw_layer_append, which locked weights do not get.
const wdma_fw_layer_fns kFwLayerFns = {FwLayer::op_insert, FwLayer::field_set, FwLayer::field_update,
                                       FwLayer::field_get, wdma_fw_layer_append};
const wdma_locked_weight_fns kLockedFns = {Locked::op_insert, Locked::field_set, Locked::field_update,
                                           Locked::field_get};

}  // namespace

// Release callback of model_node::wdma_fw_cores. Destroying the two lists also releases every
// locked weight and firmware layer of the core through their own callbacks. A null item is
// ignored.
void wdma_fw_core_free(void* item)
{
    auto* c = static_cast<wdma_fw_core*>(item);
    if (c != nullptr) {
        rt_list_destroy(c->locked_weights);
        rt_list_destroy(c->fw_layers);
        std::free(c);
    }
}

// Release callback of model_node::odma_srcs, which hands the whole record to odma_slot_free.
void odma_src_node_free(void* item) { odma_slot_free(static_cast<odma_src_node*>(item)); }

// Release callback of model_node::ssram_images. The inputs list frees each input with std::free. A
// null item is ignored.
void ssram_image_free(void* item)
{
    auto* image = static_cast<ssram_image*>(item);
    if (image != nullptr) {
        rt_list_destroy(image->inputs);
        std::free(image);
    }
}

wdma_fw_core* wdma_fw_core_find(model_node* m, uint32_t core)
{
    if (m == nullptr || m->wdma_fw_cores == nullptr) {
        return nullptr;
    }
    // The key passed is &core, which the list's comparator matches against the first four bytes of
    // each core record.
    return static_cast<wdma_fw_core*>(rt_list_find(m->wdma_fw_cores, &core));
}

// Get-or-create. If a record for core already exists it is returned, and wdbuf_addr, wdbuf_size
// and word are ignored. Returns null for a null model, a missing core list or a failed allocation.
wdma_fw_core* wdma_fw_core_get(model_node* m, uint32_t core, uint32_t wdbuf_addr, uint32_t wdbuf_size, uint32_t word)
{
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
    // Only the low 8 bits are kept: core 0x105 is stored as core_id 5.
    c->core_id = core & 0xFF;
    c->wdbuf_addr = wdbuf_addr;
    c->wdbuf_size = wdbuf_size;
    // Both weight-buffer cursors start at the base of the buffer.
    c->wdbuf_cursor[0] = c->wdbuf_cursor[1] = wdbuf_addr;
    c->word = word;
    c->model = m;
    c->locked_weights = rt_list_create(locked_weight_free, first_word_equal, nullptr);
    c->fw_layers = rt_list_create(fw_layer_free, first_word_equal, nullptr);
    // If either list is missing, the partly built core is freed before anything is added to the
    // model.
    if (c->locked_weights == nullptr || c->fw_layers == nullptr) {
        wdma_fw_core_free(c);
        return nullptr;
    }
    return append_or_free(m->wdma_fw_cores, c, wdma_fw_core_free);
}

wdma_fw_layer* wdma_fw_layer_new(wdma_fw_core* c, uint32_t core)
{
    if (c == nullptr) {
        return nullptr;
    }
    auto* f = static_cast<wdma_fw_layer*>(std::calloc(1, sizeof(wdma_fw_layer)));
    if (f == nullptr) {
        return nullptr;
    }
    // The id is the number of layers the core already had, so ids run 0, 1, 2 in creation order
    // while nothing is removed.
    f->id = c->fw_layers->count;
    f->core = core;
    // word starts with all bits set, while a locked weight takes its word from the caller.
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
// Appends a copy of op, so the caller keeps ownership of op. Returns kNoFwLayer for a null layer,
// RT_ERR_LIST_NODE for a null op, and RT_ERR_NO_MEMORY when the copy or the append fails. A failed
// append frees the copy.
uint32_t wdma_fw_layer_append(wdma_fw_layer* f, const wdma_fw_op* op)
{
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
uint32_t wdma_fw_layer_csr_field_set(wdma_fw_layer* f, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift)
{
    return FwLayer::field_set(f, value, addr, mask, shift);
}
uint32_t wdma_fw_layer_csr_field_update(wdma_fw_layer* f, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift)
{
    return FwLayer::field_update(f, value, addr, mask, shift);
}
uint32_t wdma_fw_layer_csr_field_get(wdma_fw_layer* f, uint32_t* out, uint32_t addr, uint32_t mask, uint32_t shift)
{
    return FwLayer::field_get(f, out, addr, mask, shift);
}

wdma_locked_weight* wdma_locked_weight_new(wdma_fw_core* c, uint32_t word)
{
    if (c == nullptr) {
        return nullptr;
    }
    auto* w = static_cast<wdma_locked_weight*>(std::calloc(1, sizeof(wdma_locked_weight)));
    if (w == nullptr) {
        return nullptr;
    }
    // The id is the number of locked weights the core already had, counted the same way as
    // firmware-layer ids.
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
                                          uint32_t shift)
{
    return Locked::field_set(w, value, addr, mask, shift);
}
uint32_t wdma_locked_weight_csr_field_update(wdma_locked_weight* w, uint32_t value, uint32_t addr, uint32_t mask,
                                             uint32_t shift)
{
    return Locked::field_update(w, value, addr, mask, shift);
}
uint32_t wdma_locked_weight_csr_field_get(wdma_locked_weight* w, uint32_t* out, uint32_t addr, uint32_t mask,
                                          uint32_t shift)
{
    return Locked::field_get(w, out, addr, mask, shift);
}

// Creates an ODMA source record and appends it to m->odma_srcs. Unlike the per-core records, its
// CSR map is sized with LAYER_MAP_CAPACITY. It also holds ODMA_SLOT_ADDRS zeroed address
// descriptors.
odma_src_node* odma_src_node_new(model_node* m)
{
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
    // addrs_owned is set before the null checks, so the record carries it on the failure path as
    // well.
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
// When position is non-null it is always set to 0. The entry comes from the same lookup as
// odma_src_csr_get.
uint32_t odma_src_csr_get_position(odma_src_node* s, csr_entry* e, uint16_t* position)
{
    if (position != nullptr) {
        *position = 0;
    }
    return Src::get(s, e);
}
uint32_t odma_src_csr_set_bits(odma_src_node* s, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift)
{
    return Src::field_set(s, value, addr, mask, shift);
}
uint32_t odma_src_csr_update_bits(odma_src_node* s, uint32_t value, uint32_t addr, uint32_t mask, uint32_t shift)
{
    return Src::field_update(s, value, addr, mask, shift);
}
uint32_t odma_src_csr_get_bits(odma_src_node* s, uint32_t* out, uint32_t addr, uint32_t mask, uint32_t shift)
{
    return Src::field_get(s, out, addr, mask, shift);
}

// Adds an SSRAM image for ODMA odma of layer l to the model's image list. The image id is the
// number of images before it. Returns RT_SUCCESS, or RT_ERR_NO_MEMORY, which is also returned for
// a null layer, model or list.
uint32_t ssram_image_new(layer_node* l, uint32_t odma, uint64_t size, uint32_t input_index)
{
    if (l == nullptr || l->model == nullptr || l->model->ssram_images == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    uint32_t slice_l = 0, slice_s = 0;
    // Two full-width fields of that ODMA are read, at 320 and at 384. slice_size keeps the larger
    // one: 0x800 and 0x1000 give 0x1000.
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
    // Inputs are single heap blocks freed with std::free. The list has no comparator.
    image->inputs = rt_list_create(std::free, nullptr, nullptr);
    if (image->inputs == nullptr) {
        ssram_image_free(image);
        return RT_ERR_NO_MEMORY;
    }
    return append_or_free(l->model->ssram_images, image, ssram_image_free) != nullptr ? RT_SUCCESS
                                                                                      : uint32_t{RT_ERR_NO_MEMORY};
}

// Adds an input whose id is the number of inputs before it. Returns RT_ERR_NO_MEMORY for a null
// image or list, or when allocation or the append fails.
uint32_t ssram_image_add_input(ssram_image* image, uint64_t dst, uint32_t size, uint64_t offset)
{
    if (image == nullptr || image->inputs == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    auto* input = static_cast<ssram_input*>(std::calloc(1, sizeof(ssram_input)));
    if (input == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    input->id = image->inputs->count;
    // Only the low 32 bits of dst are kept: 0x1_2000_0000 becomes 0x2000_0000.
    input->dst_addr = static_cast<uint32_t>(dst);
    input->size = size;
    input->offset = offset;
    return append_or_free(image->inputs, input, std::free) != nullptr ? RT_SUCCESS : uint32_t{RT_ERR_NO_MEMORY};
}

// Appends record to m->vdsp_ops, then passes it to the device's model-node record, found by
// parsing m->name. Once appended, the record belongs to the list even if a later step fails.
uint32_t model_node_vdsp_insert(model_node* m, void* record)
{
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
    // The pipe length is the 32-bit word at byte offset 8 of the record, so the record must span
    // at least 12 bytes.
    std::memcpy(&length, static_cast<uint8_t*>(record) + 8, sizeof length);
    if (n->ops._insert_vdsp_pipe(n, record, length) != 0) {
        return kVdspInsert;
    }
    return RT_SUCCESS;
}
