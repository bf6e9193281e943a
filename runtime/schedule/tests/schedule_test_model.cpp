// The scheduling passes' test model: a model node with its device and
// records in memory, layers filled through the runtime's own operations.
#include "schedule_test_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace sched_test {

namespace {

// The node's operations find their test model by the node's address.
std::unordered_map<const model_node*, TestModel*>& registry()
{
    // Each TestModel enters its node's address here in Init and removes it in its destructor, so
    // the plain function pointers in the node's function table can reach the C++ object that owns
    // that node.
    static std::unordered_map<const model_node*, TestModel*> r;
    return r;
}
// Gives nullptr for a node that no TestModel has registered, or one whose model is already
// destroyed.
TestModel* owner_of(const model_node* m)
{
    auto it = registry().find(m);
    return it != registry().end() ? it->second : nullptr;
}

// An unregistered node gets offset 0; otherwise the answer comes from TestModel::CoreOffset,
// including its per-core default.
uint32_t core_offset_op(model_node* m, uint32_t key_low, uint32_t key_high, uint32_t core)
{
    TestModel* t = owner_of(m);
    return t != nullptr ? t->CoreOffset(key_low, key_high, core) : 0;
}
// An unregistered node gets a nonzero error code and `out` is left untouched.
uint32_t resolve_op(model_node* m, uint32_t key_low, uint32_t key_high, uint32_t core, addr_desc* out)
{
    TestModel* t = owner_of(m);
    return t != nullptr ? t->Resolve(key_low, key_high, core, out) : 500082;
}
// Batch offsets and their differences are always 0, so batch arithmetic in the passes adds nothing
// to any address.
uint32_t batch_offset_op(model_node*, uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t batch_offset_diff_op(model_node*, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
// Reports the model's core_num whatever the key. A null `out` is skipped and the call still
// returns 0.
uint32_t mem_core_num_op(model_node* m, uint32_t, uint32_t, uint32_t* out)
{
    if (out != nullptr) {
        *out = m->core_num;
    }
    return 0;
}

// List equality compares only the first 4 bytes of item and key; never_equal makes every search of
// the ssram_images list miss.
int first_word_equal(void* item, void* key) { return std::memcmp(item, key, 4) == 0; }
int never_equal(void*, void*) { return 0; }
// Layers by id, as the runtime keeps them: a new layer goes in front of the
// first layer whose id is not lower.
bool layer_order(void* existing, void* item)
{
    // With >=, a new layer goes ahead of existing layers with the same id; inserting id 2 into ids
    // 0, 1, 3 places it before 3.
    return static_cast<layer_node*>(existing)->layer_id >= static_cast<layer_node*>(item)->layer_id;
}

// Setup failures abort the whole test process rather than fail one gtest case; pointer failures
// report code 0.
[[noreturn]] void broken(const char* what, uint32_t rc)
{
    std::fprintf(stderr, "schedule test model: %s failed (%u)\n", what, rc);
    std::abort();
}
void check(const char* what, uint32_t rc)
{
    if (rc != 0) {
        broken(what, rc);
    }
}
// Returns the pointer so a call can be wrapped inline.
template <typename T>
T* check_ptr(const char* what, T* p)
{
    if (p == nullptr) {
        broken(what, 0);
    }
    return p;
}

}  // namespace

// Starts from addr_desc_default so fields other than the keys and type keep their defaults.
addr_desc Desc(uint32_t key_low, uint32_t key_high, uint32_t type)
{
    addr_desc d;
    addr_desc_default(&d);
    d.key_low = key_low;
    d.key_high = key_high;
    d.type = type;
    return d;
}

// Copies key and word of each op in list order. A null list gives an empty vector.
std::vector<Op> Ops(const rt_list* ops)
{
    std::vector<Op> out;
    for (rt_list_node* n = ops != nullptr ? ops->first : nullptr; n != nullptr; n = n->next) {
        const auto* op = static_cast<const layer_op*>(n->item);
        out.push_back(Op{op->key, op->word});
    }
    return out;
}

// Map 0 of a slot is its op list.
std::vector<Op> SlotOps(layer_node* l, uint32_t kind, uint32_t index)
{
    return Ops(static_cast<rt_list*>(layer_node_get_map(l, kind, index, 0)));
}

// ------------------------------------------------------------- layers
LayerBuilder& LayerBuilder::Dlc(uint32_t core, std::initializer_list<csr_entry> regs, uint32_t k)
{
    // With no registers and no slot yet, register 0x0 = 0 is written once so the DLC slot exists.
    // A slot that already exists is left alone, and each given register is written with `k`.
    if (regs.size() == 0 && layer_node_slot_get(l_, LAYER_KIND_DLC, core) == nullptr) {
        const csr_entry mode{0x0, 0};
        check("dlc register", layer_node_csr_set(l_, LAYER_KIND_DLC, core, &mode, 1));
    }
    for (const csr_entry& e : regs) {
        check("dlc register", layer_node_csr_set(l_, LAYER_KIND_DLC, core, &e, k));
    }
    return *this;
}

LayerBuilder& LayerBuilder::Odma(uint32_t channel, std::initializer_list<csr_entry> regs, uint32_t k)
{
    // The slot is mapped first, so the channel is active even when `regs` is empty.
    check_ptr("odma slot", layer_node_slot_map(l_, LAYER_KIND_ODMA, channel, k));
    for (const csr_entry& e : regs) {
        check("odma register", layer_node_csr_set(l_, LAYER_KIND_ODMA, channel, &e, k));
    }
    return *this;
}

LayerBuilder& LayerBuilder::Odsp(uint32_t core, void* record, uint32_t mask, uint32_t value)
{
    // Mapping the op list activates the slot; the slot itself comes after.
    check_ptr("odsp slot", layer_node_slot_map(l_, LAYER_KIND_ODSP, core, 0));
    // The slot is fetched only after the mapping. Mask and value are then written whether or not a
    // record was pushed.
    auto* s = static_cast<odsp_slot*>(check_ptr("odsp slot", layer_node_slot_get(l_, LAYER_KIND_ODSP, core)));
    if (record != nullptr) {
        check("odsp record", layer_odsp_record_push(l_, core, record));
    }
    s->words[0] = mask;
    s->words[1] = value;
    return *this;
}

LayerBuilder& LayerBuilder::OdmaDesc(uint32_t channel, uint32_t slot, const addr_desc& d)
{
    auto* s = static_cast<odma_slot*>(check_ptr("odma slot", layer_node_slot_get(l_, LAYER_KIND_ODMA, channel)));
    // An out-of-range descriptor index aborts, reporting the index as the code.
    if (slot >= ODMA_SLOT_ADDRS) {
        broken("odma descriptor index", slot);
    }
    s->addrs[slot] = d;
    return *this;
}

LayerBuilder& LayerBuilder::DlcDesc(uint32_t core, uint32_t slot, const addr_desc& d)
{
    auto* s = static_cast<dlc_slot*>(check_ptr("dlc slot", layer_node_slot_get(l_, LAYER_KIND_DLC, core)));
    if (slot >= DLC_SLOT_ADDRS) {
        broken("dlc descriptor index", slot);
    }
    s->addrs[slot] = d;
    return *this;
}

LayerBuilder& LayerBuilder::Op(uint32_t kind, uint32_t index, uint32_t key, uint64_t word)
{
    // The op carries the key and word, with 0 in the middle field; a failed insert aborts.
    const layer_op op{key, 0, word};
    check("op insert", layer_node_op_insert(l_, kind, index, &op));
    return *this;
}

LayerBuilder& LayerBuilder::Group(uint32_t group, uint32_t flag)
{
    // Only the fields are set. Masks are not recomputed until Update.
    l_->group = group;
    l_->group_flag = flag;
    return *this;
}

LayerBuilder& LayerBuilder::Batch(uint32_t batch)
{
    l_->batch = batch;
    return *this;
}

LayerBuilder& LayerBuilder::Update()
{
    check("model_layer_update", model_layer_update(l_));
    return *this;
}

// ------------------------------------------------------------ the model
TestModel::TestModel(const Shape& shape) { Init(shape); }

TestModel::TestModel(uint32_t odma_num, uint32_t core_num)
{
    Shape s;
    s.odma_num = odma_num;
    s.core_num = core_num;
    Init(s);
}

void TestModel::Init(const Shape& shape)
{
    // One DLC entry per core. Core c's CSR window starts c strides above kDlcCsrBase, and its
    // weight buffer sits at 0x60000000 + c*0x100000 with size 0x100000, so core 1 starts at
    // 0x60100000 and the buffers do not overlap.
    dlc_.resize(shape.core_num);
    odma_.resize(shape.odma_num);
    for (uint32_t c = 0; c < shape.core_num; ++c) {
        zvcc_dlc_s& d = dlc_[c];
        d.id = c;
        d.csr_base = kDlcCsrBase + uint64_t{c} * kDlcCsrStride;
        d.csr_size = kDlcCsrStride;
        d.wdma_fw_entry = 64;
        d.wdbuf_bank_num = 8;
        d.wdbuf_bank_size = 0x20000;
        d.wdbuf_base = 0x60000000ull + uint64_t{c} * 0x100000;
        d.wdbuf_size = 0x100000;
    }
    for (uint32_t i = 0; i < shape.odma_num; ++i) {
        odma_[i].id = i;
        odma_[i].base = kOdmaCsrBase + uint64_t{i} * kOdmaCsrStride;
        odma_[i].size = kOdmaCsrStride;
    }
    // The SoC counts are stored as bytes.
    base_.soc.core_num = static_cast<uint8_t>(shape.core_num);
    base_.soc.enabled_core_num = static_cast<uint8_t>(shape.core_num);
    base_.soc.odma_num = static_cast<uint8_t>(shape.odma_num);
    base_.soc.odma_snum = 4;
    base_.soc.odma_bnum = 16;
    base_.soc.ssram_num = 5;
    base_.soc.wdma_bud = 0x2000000;
    base_.soc.odma_bud = 0x20000000;
    base_.soc.wdbuf_broadcast_base = 0x70000000;
    base_.dlc = dlc_.data();
    base_.odma = odma_.data();
    // calloc leaves every field not set below at zero. Both blocks are freed in the destructor.
    device_ = static_cast<device_info*>(std::calloc(1, sizeof(device_info)));
    info_ = static_cast<model_node_info*>(std::calloc(1, sizeof(model_node_info)));
    if (device_ == nullptr || info_ == nullptr) {
        broken("allocation", 0);
    }
    device_->base = &base_;
    // All 8 map entries are filled. Cores below core_num map to themselves and the rest to
    // 0xFFFFFFFF, so core_num 2 gives 0, 1, then six all-ones entries; the logical map is a copy.
    for (uint32_t c = 0; c < 8; ++c) {
        info_->core_map[c] = c < shape.core_num ? c : 0xFFFFFFFFu;
        info_->logical_map[c] = info_->core_map[c];
    }
    info_->device = device_;

    // strncpy leaves the last byte as the terminator. name_size is (length + 4) & ~3, the string
    // plus its terminator rounded up to 4 bytes: "sched_test 0" has 12 characters, giving 16.
    std::strncpy(m_.name, "sched_test 0", sizeof m_.name - 1);
    m_.name_size = static_cast<uint32_t>((std::strlen(m_.name) + 4) & ~3u);
    m_.odma_num = shape.odma_num;
    m_.core_num = shape.core_num;
    m_.enabled_core_num = shape.core_num;
    // cluster_batch also takes shape.model_batch.
    m_.model_batch = shape.model_batch;
    m_.cluster_batch = shape.model_batch;
    m_.word_a = m_.word_b = 1;
    m_.fp16_throttle = 1;
    m_.wdbuf_partition_data_wg = shape.wdbuf_partition;
    m_.device = device_;
    m_.node = info_;
    // These table entries are the file's static ops, which find this object through the registry.
    m_.fns.model_addr_resolve = resolve_op;
    m_.fns.model_get_mem_core_num = mem_core_num_op;
    m_.fns.model_get_core_offset = core_offset_op;
    m_.fns.model_get_batch_offset = batch_offset_op;
    m_.fns.model_get_batch_offset_diff = batch_offset_diff_op;
    m_.region = check_ptr("region", rt_region_create());
    // The layer list orders insertions with layer_order and compares items by their first word.
    m_.layers = check_ptr("list", rt_list_create_pooled(model_layer_list_free, first_word_equal, layer_order));
    m_.wdma_fw_cores = check_ptr("list", rt_list_create(wdma_fw_core_free, first_word_equal, nullptr));
    m_.odma_srcs = check_ptr("list", rt_list_create(odma_src_node_free, first_word_equal, nullptr));
    m_.vdsp_ops = check_ptr("list", rt_list_create(std::free, nullptr, nullptr));
    m_.ssram_images = check_ptr("list", rt_list_create(ssram_image_free, never_equal, nullptr));
    // Registration comes last, keyed by the address of m_.
    registry()[&m_] = this;
}

TestModel::~TestModel()
{
    // Unregistering comes first. Each list is then destroyed with its own free callback, then the
    // region; free on a pointer that was never set does nothing.
    registry().erase(&m_);
    for (rt_list* l : {m_.layers, m_.wdma_fw_cores, m_.odma_srcs, m_.vdsp_ops, m_.ssram_images}) {
        rt_list_destroy(l);
    }
    rt_region_destroy(m_.region);
    std::free(m_.pong);
    std::free(m_.inout);
    std::free(info_);
    std::free(device_);
}

LayerBuilder TestModel::AddLayer(uint32_t pipeline)
{
    // The id is the current count, so ids run 0, 1, 2 in the order layers are added.
    const auto id = static_cast<uint32_t>(m_.layers->count);
    layer_node* l = check_ptr("layer_node_new", layer_node_new(&m_, id, pipeline));
    l->model = &m_;
    // Ids only grow, so the layer goes behind the last one.
    if (rt_list_append(m_.layers, l) != 0) {
        layer_node_free(l);
        broken("layer append", 0);
    }
    return LayerBuilder(l);
}

void TestModel::AddLayers(size_t n, uint32_t pipeline)
{
    for (size_t i = 0; i < n; ++i) {
        AddLayer(pipeline);
    }
}

layer_node* TestModel::Layer(size_t i) const
{
    rt_list_node* n = m_.layers->first;
    // Walks i steps; an index past the end gives nullptr.
    while (i-- > 0 && n != nullptr) {
        n = n->next;
    }
    return n != nullptr ? static_cast<layer_node*>(n->item) : nullptr;
}

size_t TestModel::LayerCount() const { return m_.layers->count; }

std::vector<layer_node*> TestModel::Layers() const
{
    std::vector<layer_node*> out;
    for (rt_list_node* n = m_.layers->first; n != nullptr; n = n->next) {
        out.push_back(static_cast<layer_node*>(n->item));
    }
    return out;
}

wdma_fw_core* TestModel::FwCore(uint32_t core, uint32_t wdbuf_addr, uint32_t wdbuf_size, uint32_t mst_cfg)
{
    return check_ptr("wdma_fw_core_get", wdma_fw_core_get(&m_, core, wdbuf_addr, wdbuf_size, mst_cfg));
}

wdma_fw_layer* TestModel::FwLayer(uint32_t core)
{
    // Reuses the FW core already recorded for `core`, or else creates one with FwCore's default
    // arguments.
    wdma_fw_core* c = wdma_fw_core_find(&m_, core);
    return check_ptr("wdma_fw_layer_new", wdma_fw_layer_new(c != nullptr ? c : FwCore(core), core));
}

wdma_locked_weight* TestModel::LockedWeight(uint32_t core, uint32_t layer_id)
{
    wdma_fw_core* c = wdma_fw_core_find(&m_, core);
    return check_ptr("wdma_locked_weight_new", wdma_locked_weight_new(c != nullptr ? c : FwCore(core), layer_id));
}

odma_src_node* TestModel::OdmaSrc() { return check_ptr("odma_src_node_new", odma_src_node_new(&m_)); }

void TestModel::SetCoreOffset(uint32_t key_low, uint32_t key_high, uint32_t core, uint32_t offset)
{
    // A later call for the same key, core triple replaces the earlier offset.
    core_offsets_[Key{key_low, key_high, core}] = offset;
}

void TestModel::SetAddress(uint32_t key_low, uint32_t key_high, uint32_t core, uint64_t addr, uint32_t type)
{
    addresses_[Key{key_low, key_high, core}] = {addr, type};
}

uint32_t TestModel::CoreOffset(uint32_t key_low, uint32_t key_high, uint32_t core)
{
    // Counts every call, hits and defaults alike. Without an override, core 3 gets 3 *
    // kCoreOffsetStride.
    ++core_offset_calls_;
    auto it = core_offsets_.find(Key{key_low, key_high, core});
    return it != core_offsets_.end() ? it->second : core * kCoreOffsetStride;
}

uint32_t TestModel::Resolve(uint32_t key_low, uint32_t key_high, uint32_t core, addr_desc* out)
{
    // A null `out` gives an error code instead of 0.
    if (out == nullptr) {
        return 500002;
    }
    *out = Desc(key_low, key_high, 0);
    out->core = core;
    auto it = addresses_.find(Key{key_low, key_high, core});
    if (it != addresses_.end()) {
        out->addr = it->second.first;
        out->type = it->second.second;
    } else {
        out->addr = kAddrBase + key_low + uint64_t{core} * kCoreOffsetStride;
    }
    return 0;
}

}  // namespace sched_test
