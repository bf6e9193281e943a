// The records a model node keeps beside its layers: weight-DMA firmware
// cores with their firmware layers and locked weights, ODMA weight sources,
// SSRAM images with their inputs and VDSP operator records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "model_data_operations.h"
#include "rt_error.h"
#include "rt_test_log.h"
#include "zv_test_case.h"

namespace {

// Matches items whose first four bytes equal the key's.
int first_word_equal(void* item, void* key) { return std::memcmp(item, key, 4) == 0; }

// Every test starts from one layer with id 7 and empty record lists. This layer list has no
// ordering callback.
class ModelRecords : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        std::memset(&model_, 0, sizeof model_);
        model_.odma_num = 2;
        model_.core_num = 2;
        model_.layers = rt_list_create(model_layer_list_free, first_word_equal, nullptr);
        model_.wdma_fw_cores = rt_list_create(wdma_fw_core_free, first_word_equal, nullptr);
        model_.odma_srcs = rt_list_create(odma_src_node_free, first_word_equal, nullptr);
        model_.vdsp_ops = rt_list_create(std::free, nullptr, nullptr);
        model_.ssram_images = rt_list_create(ssram_image_free, nullptr, nullptr);
        ASSERT_EQ(model_layer_insert(&model_, 7, 0), 0u);
        layer_ = static_cast<layer_node*>(model_.layers->first->item);
    }
    void TearDown() override
    {
        for (rt_list* l :
             {model_.layers, model_.wdma_fw_cores, model_.odma_srcs, model_.vdsp_ops, model_.ssram_images}) {
            rt_list_destroy(l);
        }
    }
    model_node model_;
    layer_node* layer_ = nullptr;
};

// Getting the same core a second time returns the existing record and keeps its first wdbuf
// values, with both cursors starting at wdbuf_addr. Core 0x102 is stored as core 2. Firmware-layer
// ids count from 0 for each core, locked weights keep a counter of their own, and a null core
// gives a null record.
TEST_F(ModelRecords, FirmwareCoresAreFoundByCoreAndNumberTheirLayers)
{
    wdma_fw_core* c = wdma_fw_core_get(&model_, 1, 0x1000, 0x200, 9);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(wdma_fw_core_get(&model_, 1, 0x5000, 0x600, 3), c);
    EXPECT_EQ(c->wdbuf_addr, 0x1000u);
    EXPECT_EQ(c->wdbuf_size, 0x200u);
    EXPECT_EQ(c->wdbuf_cursor[0], 0x1000u);
    EXPECT_EQ(c->wdbuf_cursor[1], 0x1000u);
    EXPECT_EQ(c->word, 9u);
    EXPECT_EQ(wdma_fw_core_find(&model_, 1), c);
    EXPECT_EQ(wdma_fw_core_find(&model_, 0), nullptr);
    wdma_fw_core* other = wdma_fw_core_get(&model_, 0x102, 0, 0, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->core_id, 2u);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
        wdma_fw_layer* f = wdma_fw_layer_new(c, 1);
        ASSERT_NE(f, nullptr);
        ids.push_back(f->id);
        EXPECT_EQ(f->word, 0xFFFFFFFFu);
        EXPECT_EQ(f->owner, c);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(wdma_fw_layer_new(other, 2)->id, 0u);
    EXPECT_EQ(wdma_locked_weight_new(c, 4)->id, 0u);
    EXPECT_EQ(wdma_locked_weight_new(c, 5)->id, 1u);
    EXPECT_EQ(wdma_fw_layer_new(nullptr, 0), nullptr);
    EXPECT_EQ(wdma_locked_weight_new(nullptr, 0), nullptr);
}

// Firmware ops keep their append order, so the low words read 1, 3, 2. Micro ops inserted through
// the fns table come out sorted by key, and both ops with key 9 are kept.
TEST_F(ModelRecords, FirmwareOpsKeepAppendOrderAndMicroOpsKeyOrder)
{
    wdma_fw_layer* f = wdma_fw_layer_new(wdma_fw_core_get(&model_, 0, 0, 0, 0), 0);
    ASSERT_NE(f, nullptr);
    for (uint64_t code : {WDMA_FW_START, WDMA_FW_LOAD, WDMA_FW_END}) {
        const wdma_fw_op op{code, code << 8};
        ASSERT_EQ(wdma_fw_layer_append(f, &op), 0u);
    }
    std::vector<uint64_t> codes;
    for (rt_list_node* n = f->fw_ops->first; n != nullptr; n = n->next) {
        codes.push_back(static_cast<wdma_fw_op*>(n->item)->low);
    }
    EXPECT_EQ(codes, (std::vector<uint64_t>{1, 3, 2}));
    for (uint32_t key : {9u, 3u, 9u}) {
        const layer_op op{key, 0, key};
        ASSERT_EQ(f->fns.wdma_fw_layer_op_insert(f, &op), 0u);
    }
    std::vector<uint32_t> keys;
    for (rt_list_node* n = f->ops->first; n != nullptr; n = n->next) {
        keys.push_back(static_cast<layer_op*>(n->item)->key);
    }
    EXPECT_EQ(keys, (std::vector<uint32_t>{3, 9, 9}));
}

// One row per record family: the same register contract, its own code for
// a missing record.
struct FamilyCase : zvtest::NamedCase<FamilyCase> {
    uint32_t null_code;
    std::function<void*(model_node*)> make;
    std::function<uint32_t(void*, const csr_entry*)> set, update;
    std::function<uint32_t(void*, csr_entry*)> get;
    std::function<uint32_t(void*, uint32_t)> remove;
    std::function<uint32_t(void*, uint32_t, uint32_t, uint32_t, uint32_t)> field_set, field_update;
    std::function<uint32_t(void*, uint32_t*, uint32_t, uint32_t, uint32_t)> field_get;
    std::function<uint32_t(void*, const layer_op*)> op_insert;
};

template <typename R>
R* As(void* r)
{
    return static_cast<R*>(r);
}

// The macro takes its functions in a different order from the struct's fields (op, set, remove,
// update, get, then the field calls) and places each one into the right field. The lambdas capture
// nothing and are stored as std::function.
#define FAMILY(name, code, make, Type, op, set, remove, update, get, fset, fupdate, fget)                             \
    FamilyCase                                                                                                        \
    {                                                                                                                 \
        {name}, code, make, [](void* r, const csr_entry* e) { return set(As<Type>(r), e); },                          \
            [](void* r, const csr_entry* e) { return update(As<Type>(r), e); },                                       \
            [](void* r, csr_entry* e) { return get(As<Type>(r), e); },                                                \
            [](void* r, uint32_t a) { return remove(As<Type>(r), a); },                                               \
            [](void* r, uint32_t v, uint32_t a, uint32_t m, uint32_t s) { return fset(As<Type>(r), v, a, m, s); },    \
            [](void* r, uint32_t v, uint32_t a, uint32_t m, uint32_t s) { return fupdate(As<Type>(r), v, a, m, s); }, \
            [](void* r, uint32_t* o, uint32_t a, uint32_t m, uint32_t s) { return fget(As<Type>(r), o, a, m, s); },   \
            [](void* r, const layer_op* o) {                                                                          \
                return op(As<Type>(r), o);                                                                            \
            }                                                                                                         \
    }

class Family : public ModelRecords, public testing::WithParamInterface<FamilyCase> {};

// Worked values: field_set(0x12, mask 0xFF00, shift 8) on address 0x34, which has no entry yet,
// creates it as 0x1200. On 0x30, which holds 0xAB, it gives 0x12AB, and field_update with 3 at
// shift 16 then gives 0x312AB. A failed get clears the value to 0. Removing an address that is
// already gone still returns 0.
TEST_P(Family, RegistersBehaveLikeOneLayerMap)
{
    const FamilyCase& c = GetParam();
    void* r = c.make(&model_);
    ASSERT_NE(r, nullptr);
    csr_entry e{0x30, 0xAB};
    EXPECT_EQ(c.update(r, &e), RT_ERR_LIST_NODE);
    EXPECT_EQ(c.get(r, &e), RT_ERR_LIST_NODE);
    EXPECT_EQ(e.value, 0u);
    EXPECT_EQ(c.field_update(r, 1, 0x30, 0xFF, 0), RT_ERR_LIST_NODE);
    EXPECT_EQ(c.field_set(r, 0x12, 0x34, 0xFF00, 8), 0u);
    e = {0x34, 0};
    EXPECT_EQ(c.get(r, &e), 0u);
    EXPECT_EQ(e.value, 0x1200u);
    e = {0x30, 0xAB};
    EXPECT_EQ(c.set(r, &e), 0u);
    EXPECT_EQ(c.field_set(r, 0x12, 0x30, 0xFF00, 8), 0u);
    EXPECT_EQ(c.field_update(r, 0x3, 0x30, 0xF0000, 16), 0u);
    uint32_t out = 0;
    EXPECT_EQ(c.field_get(r, &out, 0x30, 0xFFFFFFFF, 0), 0u);
    EXPECT_EQ(out, 0x312ABu);
    e = {0x30, 5};
    EXPECT_EQ(c.update(r, &e), 0u);
    EXPECT_EQ(c.field_get(r, &out, 0x30, 0xF, 0), 0u);
    EXPECT_EQ(out, 5u);
    EXPECT_EQ(c.remove(r, 0x30), 0u);
    EXPECT_EQ(c.remove(r, 0x30), 0u);
    EXPECT_EQ(c.field_get(r, &out, 0x30, 0xF, 0), RT_ERR_LIST_NODE);
    const layer_op op{1, 0, 2};
    EXPECT_EQ(c.op_insert(r, &op), 0u);
    // A missing record.
    EXPECT_EQ(c.set(nullptr, &e), c.null_code);
    EXPECT_EQ(c.update(nullptr, &e), c.null_code);
    EXPECT_EQ(c.get(nullptr, &e), c.null_code);
    EXPECT_EQ(c.remove(nullptr, 1), c.null_code);
    EXPECT_EQ(c.field_set(nullptr, 1, 1, 1, 0), c.null_code);
    EXPECT_EQ(c.field_update(nullptr, 1, 1, 1, 0), c.null_code);
    EXPECT_EQ(c.field_get(nullptr, &out, 1, 1, 0), c.null_code);
    EXPECT_EQ(c.op_insert(nullptr, &op), c.null_code);
}

// The three families differ only in their functions and in the code they return for a null record.
// ODMA sources use the *_bits names for their field calls.
INSTANTIATE_TEST_SUITE_P(
    Records, Family,
    testing::Values(
        FAMILY(
            "fw_layer", 500098u,
            [](model_node* m) -> void* { return wdma_fw_layer_new(wdma_fw_core_get(m, 0, 0, 0, 0), 0); }, wdma_fw_layer,
            wdma_fw_layer_op_insert, wdma_fw_layer_csr_set, wdma_fw_layer_csr_remove, wdma_fw_layer_csr_update,
            wdma_fw_layer_csr_get, wdma_fw_layer_csr_field_set, wdma_fw_layer_csr_field_update,
            wdma_fw_layer_csr_field_get),
        FAMILY(
            "locked_weight", 500099u,
            [](model_node* m) -> void* { return wdma_locked_weight_new(wdma_fw_core_get(m, 1, 0, 0, 0), 0); },
            wdma_locked_weight, wdma_locked_weight_op_insert, wdma_locked_weight_csr_set, wdma_locked_weight_csr_remove,
            wdma_locked_weight_csr_update, wdma_locked_weight_csr_get, wdma_locked_weight_csr_field_set,
            wdma_locked_weight_csr_field_update, wdma_locked_weight_csr_field_get),
        FAMILY(
            "odma_src", 500096u, [](model_node* m) -> void* { return odma_src_node_new(m); }, odma_src_node,
            odma_src_op_insert, odma_src_csr_set, odma_src_csr_remove, odma_src_csr_update, odma_src_csr_get,
            odma_src_csr_set_bits, odma_src_csr_update_bits, odma_src_csr_get_bits)),
    zvtest::CaseName());

// has_l and has_s say whether registers 320 and 384 of ODMA slot 1 get set; slice is the
// slice_size expected as a result.
struct SliceCase : zvtest::NamedCase<SliceCase> {
    bool has_l, has_s;
    uint32_t l, s, slice;
};

class SsramSlice : public ModelRecords, public testing::WithParamInterface<SliceCase> {};

// slice_size is the larger of the two registers, or 0 when neither is set. The unsigned_compare
// row has 0x80000000 beat 1, which it would not under a signed comparison. The 64-bit size is kept
// whole, and the second image gets id 1.
TEST_P(SsramSlice, TakesTheLargerSliceRegister)
{
    const SliceCase& c = GetParam();
    if (c.has_l) {
        const csr_entry e{320, c.l};
        ASSERT_EQ(layer_node_csr_set(layer_, LAYER_KIND_ODMA, 1, &e, 1), 0u);
    }
    if (c.has_s) {
        const csr_entry e{384, c.s};
        ASSERT_EQ(layer_node_csr_set(layer_, LAYER_KIND_ODMA, 1, &e, 1), 0u);
    }
    ASSERT_EQ(ssram_image_new(layer_, 1, 0x123456789ull, 4), 0u);
    ASSERT_EQ(ssram_image_new(layer_, 0, 16, 5), 0u);
    auto* image = static_cast<ssram_image*>(model_.ssram_images->first->item);
    EXPECT_EQ(image->id, 0u);
    EXPECT_EQ(image->odma, 1u);
    EXPECT_EQ(image->layer_id, 7u);
    EXPECT_EQ(image->slice_size, c.slice);
    EXPECT_EQ(image->input_index, 4u);
    EXPECT_EQ(image->size, 0x123456789ull);
    EXPECT_EQ(static_cast<ssram_image*>(model_.ssram_images->last->item)->id, 1u);
}

INSTANTIATE_TEST_SUITE_P(Slices, SsramSlice,
                         testing::Values(SliceCase{"large_wins", true, true, 0x100, 0x80, 0x100},
                                         SliceCase{"small_wins", true, true, 0x80, 0x100, 0x100},
                                         SliceCase{"only_small", false, true, 0, 0x40, 0x40},
                                         SliceCase{"neither", false, false, 0, 0, 0},
                                         SliceCase{"unsigned_compare", true, true, 0x80000000u, 1, 0x80000000u}),
                         zvtest::CaseName());

// A null layer and a layer that was never inserted into the model both give RT_ERR_NO_MEMORY. An
// input's dst_addr keeps only the low 32 bits (0x1'2345'6789 becomes 0x23456789), while its offset
// keeps all 64.
TEST_F(ModelRecords, SsramInputsKeepTheLowDestinationWord)
{
    EXPECT_EQ(ssram_image_new(nullptr, 0, 0, 0), RT_ERR_NO_MEMORY);
    layer_node* loose = layer_node_new(&model_, 1, 0);
    EXPECT_EQ(ssram_image_new(loose, 0, 0, 0), RT_ERR_NO_MEMORY);
    layer_node_free(loose);
    ASSERT_EQ(ssram_image_new(layer_, 0, 64, 0), 0u);
    auto* image = static_cast<ssram_image*>(model_.ssram_images->first->item);
    ASSERT_EQ(ssram_image_add_input(image, 0x1'2345'6789ull, 0x40, 0x1'0000'0000ull), 0u);
    ASSERT_EQ(ssram_image_add_input(image, 0x10, 0x20, 0), 0u);
    auto* first = static_cast<ssram_input*>(image->inputs->first->item);
    auto* second = static_cast<ssram_input*>(image->inputs->last->item);
    EXPECT_EQ(first->id, 0u);
    EXPECT_EQ(first->dst_addr, 0x23456789u);
    EXPECT_EQ(first->size, 0x40u);
    EXPECT_EQ(first->offset, 0x1'0000'0000ull);
    EXPECT_EQ(second->id, 1u);
    EXPECT_EQ(ssram_image_add_input(nullptr, 0, 0, 0), RT_ERR_NO_MEMORY);
}

// Once a record has been handed over, it stays in vdsp_ops even when the insert fails, so the list
// frees it. The pointer to the local device is cleared before the local goes out of scope.
TEST_F(ModelRecords, VdspRecordStaysListedWhenTheNodeCannotTakeIt)
{
    EXPECT_EQ(model_node_vdsp_insert(nullptr, nullptr), 500082u);
    EXPECT_EQ(model_node_vdsp_insert(&model_, nullptr), RT_ERR_NO_MEMORY);
    auto* record = static_cast<uint32_t*>(std::calloc(4, sizeof(uint32_t)));
    record[2] = 16;
    EXPECT_EQ(model_node_vdsp_insert(&model_, record), 500082u);  // no device
    EXPECT_EQ(model_.vdsp_ops->count, 1u);
    device_info device{};
    model_.device = &device;
    std::strcpy(model_.name, "single");
    auto* second = static_cast<uint32_t*>(std::calloc(4, sizeof(uint32_t)));
    EXPECT_EQ(model_node_vdsp_insert(&model_, second), 500080u);
    EXPECT_EQ(model_.vdsp_ops->count, 2u);
    EXPECT_EQ(model_.vdsp_ops->last->item, second);
    model_.device = nullptr;
}

// The position is written as 0 both when the address is found and when it is missing, and the
// return code matches a plain get.
TEST_F(ModelRecords, OdmaSourceGetWithPositionReportsPositionZero)
{
    odma_src_node* s = odma_src_node_new(&model_);
    ASSERT_NE(s, nullptr);
    const csr_entry e{0x40, 9};
    ASSERT_EQ(odma_src_csr_set(s, &e), 0u);
    csr_entry probe{0x40, 0};
    uint16_t position = 77;
    EXPECT_EQ(odma_src_csr_get_position(s, &probe, &position), 0u);
    EXPECT_EQ(probe.value, 9u);
    EXPECT_EQ(position, 0u);
    position = 77;
    probe = {0x44, 0};
    EXPECT_EQ(odma_src_csr_get_position(s, &probe, &position), odma_src_csr_get(s, &probe));
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(odma_src_csr_get_position(nullptr, &probe, &position), 500096u);
}

}  // namespace
