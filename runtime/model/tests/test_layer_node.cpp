// Layer nodes: op order within a slot, finds, register fields, the masks
// that model_layer_update recomputes (and the DLC slots it drops), the
// create/end pairing of the layer split and deep copies that share nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "model_data_operations.h"
#include "rt_error.h"
#include "rt_test_log.h"
#include "zv_test_case.h"

namespace {

// This is the list's match callback. Two items match when their first four bytes are equal, and it
// returns nonzero on a match.
int first_word_equal(void* item, void* key) { return std::memcmp(item, key, 4) == 0; }
// This is the list's order callback. Judged by LayersInsertInIdOrderNewBeforeEqual, a new layer
// goes before the first existing layer whose id is at least its own, so a new layer lands ahead of
// layers with an equal id.
bool id_order(void* existing, void* item)
{
    return static_cast<layer_node*>(existing)->layer_id >= static_cast<layer_node*>(item)->layer_id;
}

class LayerNode : public testing::Test {
protected:
    // core_num 4 and odma_num 2 bound the valid slot indices: DLC index 4 and ODMA index 2 are
    // rejected below. Every test starts with one layer, id 0 and pipeline 0, which layer_ points
    // at.
    void SetUp() override
    {
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        rt_test::TakeLogLines();
        std::memset(&model_, 0, sizeof model_);
        model_.odma_num = 2;
        model_.core_num = 4;
        model_.layers = rt_list_create(model_layer_list_free, first_word_equal, id_order);
        ASSERT_NE(model_.layers, nullptr);
        ASSERT_EQ(model_layer_insert(&model_, 0, 0), 0u);
        layer_ = static_cast<layer_node*>(model_.layers->first->item);
    }
    // Destroying the list frees every layer still linked through model_layer_list_free. A test
    // that destroys the list itself must create a new one so that this call has a list to destroy.
    void TearDown() override { rt_list_destroy(model_.layers); }

    // Map 0 of a slot is its op list. The list is walked head to tail, so the pairs come out in
    // stored order. An inactive slot gives a null map and therefore an empty vector.
    std::vector<std::pair<uint32_t, uint64_t>> Ops(uint32_t kind, uint32_t index)
    {
        std::vector<std::pair<uint32_t, uint64_t>> out;
        auto* list = static_cast<rt_list*>(layer_node_get_map(layer_, kind, index, 0));
        for (rt_list_node* n = list != nullptr ? list->first : nullptr; n != nullptr; n = n->next) {
            auto* op = static_cast<layer_op*>(n->item);
            out.emplace_back(op->key, op->word);
        }
        return out;
    }
    std::vector<uint32_t> LayerIds()
    {
        std::vector<uint32_t> ids;
        for (rt_list_node* n = model_.layers->first; n != nullptr; n = n->next) {
            ids.push_back(static_cast<layer_node*>(n->item)->layer_id);
        }
        return ids;
    }
    // Writes one register entry {addr, value} into map k of the slot. Note that csr_set takes the
    // index before k, while the csr_field_* calls below take k before the index.
    void Set(uint32_t kind, uint32_t index, uint32_t k, uint32_t addr, uint32_t value)
    {
        const csr_entry e{addr, value};
        ASSERT_EQ(layer_node_csr_set(layer_, kind, index, &e, k), 0u);
    }

    model_node model_;
    layer_node* layer_ = nullptr;
};

TEST_F(LayerNode, OpsRunInKeyOrderAndEqualKeysKeepArrivalOrder)
{
    // Keys 4,2,4,7 with words 1..4 must come out as (2,2),(4,1),(4,3),(7,4): sorted by key, with
    // the two key-4 ops kept in arrival order.
    for (auto [key, word] : {std::pair{4u, 1u}, {2u, 2u}, {4u, 3u}, {7u, 4u}}) {
        const layer_op op{key, 0, word};
        ASSERT_EQ(layer_node_op_insert(layer_, LAYER_KIND_DLC, 1, &op), 0u);
    }
    using V = std::vector<std::pair<uint32_t, uint64_t>>;
    EXPECT_EQ(Ops(LAYER_KIND_DLC, 1), (V{{2, 2}, {4, 1}, {4, 3}, {7, 4}}));
    // Insert activates the slot; append does not.
    EXPECT_NE(layer_node_slot_get(layer_, LAYER_KIND_DLC, 1), nullptr);
    // With slot 1 the only active DLC slot, it is also the kind's first slot.
    EXPECT_EQ(layer_node_first_slot(layer_, LAYER_KIND_DLC), layer_node_slot_get(layer_, LAYER_KIND_DLC, 1));
    const layer_op late{1, 0, 9};
    // Append keeps the key order as insert does.
    EXPECT_EQ(layer_node_op_append(layer_, LAYER_KIND_DLC, 1, &late), 0u);
    EXPECT_EQ(Ops(LAYER_KIND_DLC, 1), (V{{1, 9}, {2, 2}, {4, 1}, {4, 3}, {7, 4}}));
    // Append needs an already active slot. On inactive slot 2 it fails and, as the next check
    // shows, leaves the slot inactive.
    EXPECT_EQ(layer_node_op_append(layer_, LAYER_KIND_DLC, 2, &late), RT_ERR_LIST_NODE);
    EXPECT_EQ(layer_node_slot_get(layer_, LAYER_KIND_DLC, 2), nullptr);
    EXPECT_EQ(layer_node_op_insert(layer_, LAYER_KIND_DLC, 4, &late), RT_ERR_LIST_NODE);   // beyond core_num
    EXPECT_EQ(layer_node_op_insert(layer_, LAYER_KIND_ODMA, 2, &late), RT_ERR_LIST_NODE);  // beyond odma_num
    // Kind 3 is outside the three kinds, so it is rejected like an index that is out of range.
    EXPECT_EQ(layer_node_op_insert(layer_, 3, 0, &late), RT_ERR_LIST_NODE);
}

TEST_F(LayerNode, FindExistsAndRemoveMatchOnTheKey)
{
    layer_op probe{5, 0, 0};
    // A failed find on an inactive slot also clears probe.key.
    EXPECT_EQ(layer_node_op_find(layer_, LAYER_KIND_ODSP, 0, &probe), RT_ERR_LIST_NODE);
    EXPECT_EQ(probe.key, 0u);
    const layer_op a{5, 0, 0x11}, b{5, 0, 0x22};
    ASSERT_EQ(layer_node_op_insert(layer_, LAYER_KIND_ODSP, 0, &a), 0u);
    ASSERT_EQ(layer_node_op_insert(layer_, LAYER_KIND_ODSP, 0, &b), 0u);
    probe = {5, 0, 0};
    EXPECT_EQ(layer_node_op_find(layer_, LAYER_KIND_ODSP, 0, &probe), 0u);
    EXPECT_EQ(probe.word, 0x11u);
    probe = {6, 0, 0};
    // A missing key in an active slot returns 0 but clears probe.key, so callers must test the key
    // rather than the return code.
    EXPECT_EQ(layer_node_op_find(layer_, LAYER_KIND_ODSP, 0, &probe), 0u);
    EXPECT_EQ(probe.key, 0u);
    // exists compares the whole op. b matches, while other has the same key but a different word
    // and does not.
    EXPECT_EQ(layer_node_op_exists(layer_, LAYER_KIND_ODSP, 0, &b), 0u);
    const layer_op other{5, 0, 0x33};
    EXPECT_EQ(layer_node_op_exists(layer_, LAYER_KIND_ODSP, 0, &other), RT_ERR_LIST_NODE);
    // remove matches on the key alone, so it takes away a, the first op with key 5, even though
    // other's word differs from a's.
    EXPECT_EQ(layer_node_op_remove(layer_, LAYER_KIND_ODSP, 0, &other), 0u);  // first op with key 5
    EXPECT_EQ(Ops(LAYER_KIND_ODSP, 0), (std::vector<std::pair<uint32_t, uint64_t>>{{5, 0x22}}));
    EXPECT_EQ(layer_node_op_remove(layer_, LAYER_KIND_ODSP, 1, &other), RT_ERR_LIST_NODE);
}

TEST_F(LayerNode, OdmaRemoveMatchesKeyAndLowWord)
{
    // A null probe is rejected before any slot is looked at.
    EXPECT_EQ(layer_odma_op_remove(layer_, nullptr), RT_ERR_LIST_NODE);
    const layer_op a{3, 0, 0xAA00000001ull}, b{3, 0, 0x0000000002ull};
    ASSERT_EQ(layer_node_op_insert(layer_, LAYER_KIND_ODMA, 0, &a), 0u);
    ASSERT_EQ(layer_node_op_insert(layer_, LAYER_KIND_ODMA, 0, &b), 0u);
    const layer_op probe{3, 0, 0x0000000002ull};
    EXPECT_EQ(layer_odma_op_remove(layer_, &probe), 0u);
    const layer_op high_differs{3, 0, 0xBB00000001ull};
    // Only the key and the low 32 bits of the word are compared. This probe's high byte 0xBB
    // differs from a's 0xAA, yet it still removes a.
    EXPECT_EQ(layer_odma_op_remove(layer_, &high_differs), 0u);
    EXPECT_TRUE(Ops(LAYER_KIND_ODMA, 0).empty());
}

TEST_F(LayerNode, ShortcutsWriteTheirKeysAndWords)
{
    // dlc_csr_cfg needs an active DLC slot, whereas odma_csr_cfg succeeds on a fresh layer and
    // leaves op (4,0) in ODMA slot 0.
    EXPECT_EQ(layer_dlc_csr_cfg(layer_, 0), RT_ERR_LIST_NODE);  // slot not active
    EXPECT_EQ(layer_odma_csr_cfg(layer_), 0u);
    Set(LAYER_KIND_DLC, 0, 1, 0, 1);
    EXPECT_EQ(layer_dlc_csr_cfg(layer_, 0), 0u);
    // Each range shortcut uses the number in its name as the op key. Traced from range_4(0x40, 3),
    // the word carries the address in its low 16 bits and the count from bit 16 upward:
    // 0x0100000000030040.
    EXPECT_EQ(layer_dlc_csr_cfg_range_4(layer_, 0, 0x40, 3), 0u);
    EXPECT_EQ(layer_dlc_csr_cfg_range_27(layer_, 0, 0x41, 4), 0u);
    EXPECT_EQ(layer_dlc_csr_cfg_range_19(layer_, 0, 0x42, 5), 0u);
    using V = std::vector<std::pair<uint32_t, uint64_t>>;
    EXPECT_EQ(Ops(LAYER_KIND_ODMA, 0), (V{{4, 0}}));
    // The appended ops take their places by key like inserted ones.
    EXPECT_EQ(Ops(LAYER_KIND_DLC, 0),
              (V{{4, 0}, {4, 0x0100000000030040ull}, {19, 0x0100000000050042ull}, {27, 0x0100000000040041ull}}));
}

// present says whether register 0x100 already exists before the update. stored is the whole word
// expected after both the update and the set.
struct FieldCase : zvtest::NamedCase<FieldCase> {
    bool present;
    uint32_t old_value, value, mask, shift, stored;
};

class CsrField : public LayerNode, public testing::WithParamInterface<FieldCase> {};

TEST_P(CsrField, SetMergesUpdateNeedsTheEntryGetReadsBack)
{
    const FieldCase& c = GetParam();
    if (c.present) {
        Set(LAYER_KIND_DLC, 2, 1, 0x100, c.old_value);
    }
    // The update runs before the set, so in the present cases it has already merged the field and
    // the later set writes the same bits again. Absent cases fail here with RT_ERR_LIST_NODE.
    EXPECT_EQ(layer_node_csr_field_update(layer_, LAYER_KIND_DLC, 1, 2, c.value, 0x100, c.mask, c.shift),
              c.present ? 0u : uint32_t{RT_ERR_LIST_NODE});
    EXPECT_EQ(layer_node_slot_get(layer_, LAYER_KIND_DLC, 2) != nullptr, c.present);  // update never activates
    // The set creates the entry when it is missing, so "absent" ends with only the field bits,
    // 0x12 << 8 = 0x1200.
    ASSERT_EQ(layer_node_csr_field_set(layer_, LAYER_KIND_DLC, 1, 2, c.value, 0x100, c.mask, c.shift), 0u);
    csr_entry e{0x100, 0};
    ASSERT_EQ(layer_node_csr_get(layer_, LAYER_KIND_DLC, 2, &e, 1), 0u);
    EXPECT_EQ(e.value, c.stored);
    uint32_t out = 1;
    EXPECT_EQ(layer_node_csr_field_get(layer_, LAYER_KIND_DLC, 1, 2, &out, 0x100, c.mask, c.shift), 0u);
    // The read back is (word & mask) >> shift. For "existing" that is (0x12AB & 0xFF00) >> 8 =
    // 0x12.
    EXPECT_EQ(out, (c.stored & c.mask) >> c.shift);
    // Reading a register that is not in the map fails and zeroes out, which was 1 before the call.
    EXPECT_EQ(layer_node_csr_field_get(layer_, LAYER_KIND_DLC, 1, 2, &out, 0x104, c.mask, c.shift), RT_ERR_LIST_NODE);
    EXPECT_EQ(out, 0u);
}

// In value_wider_than_mask, 0x1FF << 4 is cut to 0x0FF0 by the mask. It then fills the cleared
// middle of 0xF00F, giving 0xFFFF, so bits outside the mask are never touched.
INSTANTIATE_TEST_SUITE_P(Fields, CsrField,
                         testing::Values(FieldCase{"existing", true, 0xAB, 0x12, 0xFF00, 8, 0x12AB},
                                         FieldCase{"absent", false, 0, 0x12, 0xFF00, 8, 0x1200},
                                         FieldCase{"value_wider_than_mask", true, 0xF00F, 0x1FF, 0x0FF0, 4, 0xFFFF},
                                         FieldCase{"whole_word", true, 0xDEAD, 0xBEEF, 0xFFFFFFFF, 0, 0xBEEF}),
                         zvtest::CaseName());

// k selects the map within a slot. As these cases show, ODMA accepts register maps 1 and 4 only,
// DLC accepts 1 to 3, ODSP has none, and map 0 is the op list rather than a register map.
struct NoMapCase : zvtest::NamedCase<NoMapCase> {
    uint32_t kind, index, k;
};

class CsrNoMap : public LayerNode, public testing::WithParamInterface<NoMapCase> {};

TEST_P(CsrNoMap, StoresNothingAndActivatesNothing)
{
    const NoMapCase& c = GetParam();
    const csr_entry e{0x10, 1};
    EXPECT_EQ(layer_node_csr_set(layer_, c.kind, c.index, &e, c.k), RT_ERR_LIST_NODE);
    EXPECT_EQ(layer_node_csr_field_set(layer_, c.kind, c.k, c.index, 1, 0x10, 0xFF, 0), RT_ERR_LIST_NODE);
    // A prefetch of it at every level reads nothing outside the layer (ASan).
    for (uint32_t level = LAYER_PREFETCH_SLOTS; level <= LAYER_PREFETCH_BUCKETS + 1; ++level) {
        layer_node_prefetch(layer_, c.kind, c.index, c.k, level);
    }
    // The failed writes above must not leave any kind with an active slot.
    for (uint32_t kind = 0; kind < 3; ++kind) {
        EXPECT_EQ(layer_node_first_slot(layer_, kind), nullptr) << kind;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Maps, CsrNoMap,
    testing::Values(NoMapCase{"odma_beyond_count", LAYER_KIND_ODMA, 2, 1}, NoMapCase{"odma_k2", LAYER_KIND_ODMA, 0, 2},
                    NoMapCase{"odma_ops_list", LAYER_KIND_ODMA, 0, 0},
                    NoMapCase{"dlc_beyond_count", LAYER_KIND_DLC, 4, 1}, NoMapCase{"dlc_k4", LAYER_KIND_DLC, 0, 4},
                    NoMapCase{"odsp_has_no_map", LAYER_KIND_ODSP, 0, 1}, NoMapCase{"unknown_kind", 3, 0, 1}),
    zvtest::CaseName());

TEST_F(LayerNode, MapsActivateOnWriteAndGetMapDoesNot)
{
    // get_map on an inactive slot returns null and does not activate the slot. slot_map, by
    // contrast, activates the slot and hands out the map.
    EXPECT_EQ(layer_node_get_map(layer_, LAYER_KIND_ODMA, 1, 4), nullptr);
    EXPECT_EQ(layer_node_slot_get(layer_, LAYER_KIND_ODMA, 1), nullptr);
    EXPECT_NE(layer_node_slot_map(layer_, LAYER_KIND_ODMA, 1, 4), nullptr);
    auto* s = static_cast<odma_slot*>(layer_node_slot_get(layer_, LAYER_KIND_ODMA, 1));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->index, 1u);
    // A freshly activated slot's address records hold the default values, checked here through the
    // last ODMA record, 31.
    EXPECT_EQ(s->addrs[31].type, uint32_t{ADDR_TYPE_UNRESOLVED});
    EXPECT_EQ(s->addrs[31].sched1, 3u);
    // odma_csr_remove takes a slot index and an address. It fails both for inactive slot 0 and for
    // index 2, which is beyond odma_num.
    EXPECT_EQ(layer_odma_csr_remove(layer_, 0, 4), RT_ERR_LIST_NODE);
    EXPECT_EQ(layer_odma_csr_remove(layer_, 2, 4), RT_ERR_LIST_NODE);
    Set(LAYER_KIND_ODMA, 1, 1, 4, 7);
    EXPECT_EQ(layer_odma_csr_remove(layer_, 1, 4), 0u);
    csr_entry e{4, 9};
    // After the removal, the lookup of register 4 fails and resets e.value from 9 to 0.
    EXPECT_EQ(layer_node_csr_get(layer_, LAYER_KIND_ODMA, 1, &e, 1), RT_ERR_LIST_NODE);
    EXPECT_EQ(e.value, 0u);
}

// A prefetch is a hint: it activates no slot, makes no map or bucket array
// and changes no register, at any level, for every slot and map of a layer
// with an active DLC core (one transfer-queue map made, still without
// buckets, the other not made yet).
TEST_F(LayerNode, PrefetchChangesNothing)
{
    // Slot 1 is active with one register in map 1. Map 2 exists but still has no bucket array, and
    // map 3 has not been made, so the prefetch can be seen touching neither.
    Set(LAYER_KIND_DLC, 1, 1, 0x10, 5);
    auto* tieq = static_cast<struct hashmap*>(layer_node_slot_map(layer_, LAYER_KIND_DLC, 1, 2));
    ASSERT_NE(tieq, nullptr);
    ASSERT_EQ(tieq->buckets, nullptr);
    ASSERT_EQ(layer_node_get_map(layer_, LAYER_KIND_DLC, 1, 3), nullptr);
    // A null layer must be accepted without a fault.
    layer_node_prefetch(nullptr, LAYER_KIND_DLC, 1, 1, LAYER_PREFETCH_BUCKETS);
    for (uint32_t kind = 0; kind < 3; ++kind) {
        // The indices and map numbers go up to 4, beyond core_num, odma_num and the valid map
        // numbers, so out-of-range arguments are covered as well.
        for (uint32_t index = 0; index < 5; ++index) {
            for (uint32_t k = 0; k < 5; ++k) {
                for (uint32_t level = LAYER_PREFETCH_SLOTS; level <= LAYER_PREFETCH_BUCKETS; ++level) {
                    layer_node_prefetch(layer_, kind, index, k, level);
                }
            }
        }
    }
    EXPECT_EQ(tieq->buckets, nullptr);
    EXPECT_EQ(layer_node_get_map(layer_, LAYER_KIND_DLC, 1, 3), nullptr);
    EXPECT_EQ(layer_node_first_slot(layer_, LAYER_KIND_ODMA), nullptr);
    EXPECT_EQ(layer_node_first_slot(layer_, LAYER_KIND_ODSP), nullptr);
    EXPECT_EQ(layer_node_first_slot(layer_, LAYER_KIND_DLC), layer_node_slot_get(layer_, LAYER_KIND_DLC, 1));
    csr_entry e{0x10, 0};
    EXPECT_EQ(layer_node_csr_get(layer_, LAYER_KIND_DLC, 1, &e, 1), 0u);
    EXPECT_EQ(e.value, 5u);
    EXPECT_EQ(hashmap_count(static_cast<struct hashmap*>(layer_node_get_map(layer_, LAYER_KIND_DLC, 1, 1))), 1u);
}

// A walk asking ahead reaches every layer of lists of any length (shorter
// and longer than its lookahead), for one map of a kind or every member of
// every kind, read whole or by key, at every distance, and leaves every slot
// as it was (ASan checks that nothing past the list's end is read).
TEST_F(LayerNode, LookaheadWalksAnyListAndChangesNothing)
{
    // Each layer count is larger than the previous one, so every pass writes its three slots on a
    // new last layer. That makes the expected active total exactly three per pass.
    uint32_t written = 0;  // active slots: three on each last layer
    const layer_op op{1, 0, 0};
    // Layers are appended until the list reaches the count, always with ids equal to their
    // positions.
    for (uint32_t layers : {1u, 2u, 5u, 6u, 7u, 8u, 9u, 13u}) {
        while (model_.layers->count < layers) {
            ASSERT_EQ(model_layer_insert(&model_, model_.layers->count, 0), 0u);
        }
        layer_ = static_cast<layer_node*>(model_.layers->last->item);
        Set(LAYER_KIND_DLC, layers % 4, 1, 0x10, layers);
        Set(LAYER_KIND_ODMA, layers % 2, 1, 0x20, layers);
        ASSERT_EQ(layer_node_op_insert(layer_, LAYER_KIND_ODSP, layers % 3, &op), 0u);
        written += 3;
        struct Shape {
            const char* name;
            LayerReads reads;
        };
        const Shape shapes[] = {{"map_1_by_key", LayerReads::maps(1, 1, false)},
                                {"map_1_whole", LayerReads::maps(1, 1, true)},
                                {"every_member_by_key", LayerReads{0x1F, 0xF, 0x3, false}},
                                {"every_member_whole", LayerReads{0x1F, 0xF, 0x3, true}}};
        for (const Shape& shape : shapes) {
            // The lookahead is stepped exactly once per layer while the test walks the list
            // itself. The check compares the ids met in that walk with the ids read fresh from the
            // list, so any reorder or loss made by the lookahead would show.
            for (uint32_t nearest = 0; nearest <= 6; ++nearest) {
                SCOPED_TRACE(testing::Message() << layers << " layers, " << shape.name << ", nearest " << nearest);
                LayerLookahead ahead(model_.layers->first, shape.reads, nearest);
                std::vector<uint32_t> ids;
                for (rt_list_node* n = model_.layers->first; n != nullptr; n = n->next) {
                    ahead.step();
                    ids.push_back(static_cast<layer_node*>(n->item)->layer_id);
                }
                EXPECT_EQ(ids, LayerIds());
            }
        }
        for (bool whole_maps : {false, true}) {
            SCOPED_TRACE(testing::Message() << layers << " layers, whole maps " << whole_maps);
            // This second constructor form is checked for both values of whole_maps. Afterwards
            // the test counts active slots over every layer, so a slot activated by the lookahead
            // would make active exceed written.
            LayerLookahead ahead(model_.layers->first, 1, 1, whole_maps);
            std::vector<uint32_t> ids;
            for (rt_list_node* n = model_.layers->first; n != nullptr; n = n->next) {
                ahead.step();
                ids.push_back(static_cast<layer_node*>(n->item)->layer_id);
            }
            EXPECT_EQ(ids, LayerIds());
            uint32_t active = 0;
            for (rt_list_node* n = model_.layers->first; n != nullptr; n = n->next) {
                auto* l = static_cast<layer_node*>(n->item);
                for (uint32_t kind = 0; kind < 3; ++kind) {
                    for (uint32_t i = 0; i < 4; ++i) {
                        active += layer_node_slot_get(l, kind, i) != nullptr ? 1 : 0;
                    }
                }
            }
            EXPECT_EQ(active, written);
        }
    }
}

TEST_F(LayerNode, PositionFollowsTheMapsIterationOrder)
{
    // The addresses are written out of numeric order, and each value is its address plus one. This
    // lets the loop check both the position and the value returned.
    const uint32_t addrs[] = {0x40, 0x8, 0x1000, 0x44, 0x0};
    for (uint32_t a : addrs) {
        Set(LAYER_KIND_DLC, 3, 1, a, a + 1);
    }
    auto* map = static_cast<hashmap*>(layer_node_get_map(layer_, LAYER_KIND_DLC, 3, 1));
    uint32_t cursor = 0;
    void* item = nullptr;
    uint16_t expected = 0;
    // The expected position is the visit count of hashmap_iterate, so csr_position must report an
    // entry's place in iteration order, not in address order. It also fills in the entry's value.
    while (hashmap_iterate(map, &cursor, &item)) {
        csr_entry e{static_cast<csr_entry*>(item)->addr, 0};
        uint16_t position = 0xFFFF;
        ASSERT_EQ(layer_node_csr_position(layer_, LAYER_KIND_DLC, 3, &e, &position), 0u);
        EXPECT_EQ(position, expected++);
        EXPECT_EQ(e.value, e.addr + 1);
    }
    EXPECT_EQ(expected, 5u);
    csr_entry missing{0x4, 0};
    uint16_t position = 0;
    EXPECT_EQ(layer_node_csr_position(layer_, LAYER_KIND_DLC, 3, &missing, &position), RT_ERR_LIST_NODE);
    // ODSP has no register map, so any position lookup there fails.
    EXPECT_EQ(layer_node_csr_position(layer_, LAYER_KIND_ODSP, 0, &missing, &position), RT_ERR_LIST_NODE);
}

// k and addr name the single register written into DLC slot 2. kept says whether
// model_layer_update keeps that slot. The other three fields say which masks should get bit 2.
struct MaskCase : zvtest::NamedCase<MaskCase> {
    uint32_t k, addr;
    bool kept;
    uint32_t soft_set, read_engine, data_export;
};

class LayerUpdate : public LayerNode, public testing::WithParamInterface<MaskCase> {};

TEST_P(LayerUpdate, RegistersDecideTheMasksAndWhetherTheSlotStays)
{
    const MaskCase& c = GetParam();
    const layer_op op{1, 0, 0};
    // The op alone does not keep the DLC slot: in the dropped cases it is present and the slot
    // still goes.
    ASSERT_EQ(layer_node_op_insert(layer_, LAYER_KIND_DLC, 2, &op), 0u);
    Set(LAYER_KIND_DLC, 2, c.k, c.addr, 0);
    ASSERT_EQ(layer_node_op_insert(layer_, LAYER_KIND_ODMA, 1, &op), 0u);
    ASSERT_EQ(layer_node_op_insert(layer_, LAYER_KIND_ODSP, 3, &op), 0u);
    // Each mask holds one bit per slot index. For DLC slot 2 that is 1 << 2 = 4. The ODMA slot 1
    // and ODSP slot 3, holding only an op, give 2 and 8.
    ASSERT_EQ(model_layer_update(layer_), 0u);
    const uint32_t b = 1u << 2;
    EXPECT_EQ(layer_->dlc_mask, c.kept ? b : 0u);
    EXPECT_EQ(layer_node_slot_get(layer_, LAYER_KIND_DLC, 2) != nullptr, c.kept);
    EXPECT_EQ(layer_->weight_soft_set_mask, c.soft_set ? b : 0u);
    EXPECT_EQ(layer_->read_engine_mask, c.read_engine ? b : 0u);
    EXPECT_EQ(layer_->data_export_mask, c.data_export ? b : 0u);
    EXPECT_EQ(layer_->odma_mask, 2u);
    EXPECT_EQ(layer_->odsp_mask, 8u);
}

// Which map the register sits in matters. Register 1104 keeps the slot in maps 1, 2 and 3.
// Register 4328 keeps it in maps 1 and 2 but not in map 3. Register 1108 keeps it only in map 1,
// and register 8 not at all.
INSTANTIATE_TEST_SUITE_P(
    Registers, LayerUpdate,
    testing::Values(
        MaskCase{"reg0", 1, 0, true, 0, 0, 0}, MaskCase{"soft_set", 1, 1024, true, 1, 0, 0},
        MaskCase{"read_4192", 1, 4192, true, 0, 1, 0}, MaskCase{"read_4292", 1, 4292, true, 0, 1, 0},
        MaskCase{"read_4300", 1, 4300, true, 0, 1, 0}, MaskCase{"read_4308", 1, 4308, true, 0, 1, 0},
        MaskCase{"export_6144", 1, 6144, true, 0, 0, 1}, MaskCase{"reg1104", 1, 1104, true, 0, 0, 0},
        MaskCase{"reg1108", 1, 1108, true, 0, 0, 0}, MaskCase{"reg4328", 1, 4328, true, 0, 0, 0},
        MaskCase{"tieq_data_1104", 2, 1104, true, 0, 0, 0}, MaskCase{"tieq_data_4328", 2, 4328, true, 0, 0, 0},
        MaskCase{"tieq_weight_1104", 3, 1104, true, 0, 0, 0}, MaskCase{"other_register", 1, 8, false, 0, 0, 0},
        MaskCase{"tieq_data_1108", 2, 1108, false, 0, 0, 0}, MaskCase{"tieq_weight_4328", 3, 4328, false, 0, 0, 0}),
    zvtest::CaseName());

TEST_F(LayerNode, NullLayerAndUnlinkedLayerGive500090)
{
    const layer_op op{};
    layer_op probe{};
    csr_entry e{};
    uint32_t out = 0;
    void* record = nullptr;
    // Every call that takes a layer returns 500090 for a null one, before reading any of its other
    // arguments.
    const uint32_t results[] = {
        layer_node_op_insert(nullptr, 0, 0, &op),
        layer_node_op_append(nullptr, 0, 0, &op),
        layer_node_op_find(nullptr, 0, 0, &probe),
        layer_node_op_exists(nullptr, 0, 0, &op),
        layer_node_op_remove(nullptr, 0, 0, &op),
        layer_odma_op_remove(nullptr, &op),
        layer_odsp_record_push(nullptr, 0, &record),
        layer_odsp_record_first(nullptr, 0, &record),
        layer_node_csr_set(nullptr, 0, 0, &e, 1),
        layer_node_csr_remove(nullptr, 0, 0, 0, 1),
        layer_odma_csr_remove(nullptr, 0, 0),
        layer_node_csr_get(nullptr, 0, 0, &e, 1),
        layer_node_csr_field_set(nullptr, 0, 1, 0, 0, 0, 0, 0),
        layer_node_csr_field_update(nullptr, 0, 1, 0, 0, 0, 0, 0),
        layer_node_csr_field_get(nullptr, 0, 1, 0, &out, 0, 0, 0),
        model_layer_update(nullptr),
    };
    for (uint32_t rc : results) {
        EXPECT_EQ(rc, 500090u);
    }
    // layer_node_new makes a layer that is not linked into the model's list. model_layer_update
    // refuses it with 500090 and logs that code exactly once.
    layer_node* loose = layer_node_new(&model_, 3, 0);
    ASSERT_NE(loose, nullptr);
    rt_test::TakeLogLines();
    EXPECT_EQ(model_layer_update(loose), 500090u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "ret:500090").size(), 1u);
    // The unlinked layer belongs to no list, so the test frees it itself.
    layer_node_free(loose);
}

TEST_F(LayerNode, LayersInsertInIdOrderNewBeforeEqual)
{
    // The third argument is the pipeline, used here as a tag to tell the two layers with id 5
    // apart.
    ASSERT_EQ(model_layer_insert(&model_, 5, 0), 0u);
    ASSERT_EQ(model_layer_insert(&model_, 2, 1), 0u);
    ASSERT_EQ(model_layer_insert(&model_, 5, 2), 0u);
    EXPECT_EQ(LayerIds(), (std::vector<uint32_t>{0, 2, 5, 5}));
    auto* third = static_cast<layer_node*>(model_.layers->first->next->next->item);
    // The later insert of id 5 (pipeline 2) stands before the earlier one (pipeline 0), as
    // id_order places a new layer before an equal id.
    EXPECT_EQ(third->pipeline, 2u);  // the newer layer 5 comes first
    EXPECT_EQ(third->model, &model_);
    EXPECT_EQ(model_layer_insert(nullptr, 1, 0), 500082u);
}

// Inserts start their search at the place of the previous one; the places
// must stay those of a search from the head, whatever order the inserts
// come in and whatever left the list in between.
TEST_F(LayerNode, InsertPlacesMatchASearchFromTheHead)
{
    // expect and pipes model the list by inserting before the first id that is at least the new
    // one, which is the order a search from the head gives. Each pipeline value is step + 1, so
    // every insert can be identified.
    std::vector<uint32_t> expect{0};  // layer ids in list order
    std::vector<uint32_t> pipes{0};
    uint32_t seed = 12345;
    // A fixed-seed pseudo-random generator makes the jumping ids the same on every run.
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (uint32_t step = 0; step < 400; ++step) {
        if (step % 50 == 49) {  // a removal makes the list forget its cursor
            // The node at the cursor (or the head when there is none) is removed, and then the
            // model is rebuilt from the list. This is because the removed node could be any of
            // several layers with the same id.
            rt_list_remove_node(model_.layers,
                                model_.layers->cursor != nullptr ? model_.layers->cursor : model_.layers->first);
            expect.clear();
            pipes.clear();
            for (rt_list_node* n = model_.layers->first; n != nullptr; n = n->next) {
                expect.push_back(static_cast<layer_node*>(n->item)->layer_id);
                pipes.push_back(static_cast<layer_node*>(n->item)->pipeline);
            }
        }
        // Walks up, walks down and jumps, with ids already present and new ones.
        const uint32_t id = step < 150 ? step / 2 : step < 300 ? 300 - step : next(200);
        const size_t at = static_cast<size_t>(
            std::find_if(expect.begin(), expect.end(), [id](uint32_t e) { return e >= id; }) - expect.begin());
        expect.insert(expect.begin() + static_cast<std::ptrdiff_t>(at), id);
        pipes.insert(pipes.begin() + static_cast<std::ptrdiff_t>(at), step + 1);
        ASSERT_EQ(model_layer_insert(&model_, id, step + 1), 0u);
        // After each insert the list's cursor rests on the new layer, which is the place the next
        // insert starts its search from.
        ASSERT_EQ(static_cast<layer_node*>(model_.layers->cursor->item)->pipeline, step + 1);
        std::vector<uint32_t> got_pipes;
        for (rt_list_node* n = model_.layers->first; n != nullptr; n = n->next) {
            got_pipes.push_back(static_cast<layer_node*>(n->item)->pipeline);
        }
        ASSERT_EQ(LayerIds(), expect) << "step " << step;
        ASSERT_EQ(got_pipes, pipes) << "step " << step;
    }
}

TEST_F(LayerNode, CreateAndEndPairUpAndEndDropsAnEmptyLayer)
{
    // end without a pending create fails with 500120, and so does a second create before end. Each
    // failure logs one "ret:500120" line, so two are counted below.
    EXPECT_EQ(model_layer_end(&model_), 500120u);
    ASSERT_EQ(model_layer_create(&model_, 0), 0u);
    EXPECT_EQ(model_layer_create(&model_, 0), 500120u);
    auto* created = static_cast<layer_node*>(model_.layers->last->item);
    // The created layer takes id 1, one past the only existing layer, and is appended last.
    EXPECT_EQ(created->layer_id, 1u);
    // Work that was never counted by model_layer_update does not keep it.
    const csr_entry reg0{0, 1};
    ASSERT_EQ(layer_node_csr_set(created, LAYER_KIND_DLC, 0, &reg0, 1), 0u);
    // Register 0 was set, but model_layer_update never ran, so the layer's masks are still zero
    // and end removes it.
    EXPECT_EQ(model_layer_end(&model_), 0u);
    EXPECT_EQ(LayerIds(), (std::vector<uint32_t>{0}));
    ASSERT_EQ(model_layer_create(&model_, 0), 0u);
    created = static_cast<layer_node*>(model_.layers->last->item);
    ASSERT_EQ(layer_node_csr_set(created, LAYER_KIND_DLC, 0, &reg0, 1), 0u);
    ASSERT_EQ(model_layer_update(created), 0u);
    EXPECT_EQ(model_layer_end(&model_), 0u);
    // Once update has counted DLC slot 0, end keeps the layer.
    EXPECT_EQ(LayerIds(), (std::vector<uint32_t>{0, 1}));
    const auto lines = rt_test::TakeLogLines();
    EXPECT_EQ(rt_test::LinesWith(lines, "ret:500120").size(), 2u);
    EXPECT_EQ(model_layer_create(nullptr, 0), 500082u);
    EXPECT_EQ(model_layer_end(nullptr), 500082u);
}

void* NewRecord(uint8_t tag, uint32_t header, uint32_t inputs, uint32_t outputs)
{
    // For the record a, header 32 with 2 inputs and 1 output gives 32 + 3 * 72 = 248 bytes. The
    // pattern filling the rest lets byte comparisons of copies detect any difference.
    const size_t size = header + size_t{inputs + outputs} * 72;
    auto* r = static_cast<uint8_t*>(std::malloc(size));
    for (size_t i = 0; i < size; ++i) {
        r[i] = static_cast<uint8_t>(i * 7 + tag);
    }
    const uint32_t h[6] = {tag, 0, header, inputs, 0, outputs};
    // The first six words hold tag, 0, header, inputs, 0 and outputs, which dsp_record_size reads
    // back.
    std::memcpy(r, h, sizeof h);
    return r;
}

TEST_F(LayerNode, RecordsAreOwnedByTheOdspSlot)
{
    void* first = nullptr;
    // ODSP slot 1 is not active yet, so there is no first record. The push to index 4 fails
    // because 4 is past the last ODSP index.
    EXPECT_EQ(layer_odsp_record_first(layer_, 1, &first), RT_ERR_LIST_NODE);
    EXPECT_EQ(layer_odsp_record_push(layer_, 4, &first), RT_ERR_LIST_NODE);
    void* a = NewRecord(1, 32, 2, 1);
    // Pushing activates the slot and hands over the malloc'd record. The test never frees a or the
    // second record, which the slot releases together with the layer.
    ASSERT_EQ(layer_odsp_record_push(layer_, 1, a), 0u);
    ASSERT_EQ(layer_odsp_record_push(layer_, 1, NewRecord(2, 40, 0, 0)), 0u);
    // record_first gives the earliest pushed record, a.
    EXPECT_EQ(layer_odsp_record_first(layer_, 1, &first), 0u);
    EXPECT_EQ(first, a);
    EXPECT_EQ(dsp_record_size(a), 32u + 3 * 72);
}

TEST_F(LayerNode, DeepCopySharesNothingWithItsSource)
{
    layer_->batch = 3;
    layer_->group_flag = LAYER_GROUP_MODEL_DONE;
    layer_->hw_value = 0x55;
    for (uint32_t key = 1; key <= 3; ++key) {
        const layer_op op{key, 0, key * 0x101ull};
        ASSERT_EQ(layer_node_op_insert(layer_, LAYER_KIND_ODMA, 1, &op), 0u);
        ASSERT_EQ(layer_node_op_insert(layer_, LAYER_KIND_DLC, 3, &op), 0u);
        ASSERT_EQ(layer_node_op_insert(layer_, LAYER_KIND_ODSP, 2, &op), 0u);
    }
    Set(LAYER_KIND_ODMA, 1, 1, 0x10, 1);
    Set(LAYER_KIND_ODMA, 1, 4, 0x14, 2);
    Set(LAYER_KIND_DLC, 3, 1, 0x20, 3);
    Set(LAYER_KIND_DLC, 3, 2, 1104, 4);
    Set(LAYER_KIND_DLC, 3, 3, 1104, 5);
    layer_->dlc[3].addrs[7].addr = 0x1234;
    ASSERT_EQ(layer_odsp_record_push(layer_, 2, NewRecord(9, 24, 1, 2)), 0u);
    ASSERT_EQ(model_layer_update(layer_), 0u);

    layer_node* copy = layer_node_deep_copy(layer_);
    ASSERT_NE(copy, nullptr);
    // Everything before the odma field, including the masks set by the update, the model pointer
    // and the function table, is copied byte for byte.
    EXPECT_EQ(std::memcmp(copy, layer_, offsetof(layer_node, odma)), 0);
    EXPECT_EQ(copy->model, &model_);
    EXPECT_EQ(copy->fns.model_layer_update, layer_->fns.model_layer_update);
    EXPECT_EQ(copy->dlc[3].addrs[7].addr, 0x1234u);
    // ODMA slot 0 was never active in the source, and it stays inactive in the copy.
    EXPECT_EQ(layer_node_slot_get(copy, LAYER_KIND_ODMA, 0), nullptr);
    // Ops reads layer_, so layer_ is swapped with copy to read the copy's op lists, and then
    // swapped back.
    std::swap(layer_, copy);
    const auto ops_odma = Ops(LAYER_KIND_ODMA, 1), ops_dlc = Ops(LAYER_KIND_DLC, 3), ops_odsp = Ops(LAYER_KIND_ODSP, 2);
    std::swap(layer_, copy);
    EXPECT_EQ(ops_odma, Ops(LAYER_KIND_ODMA, 1));
    EXPECT_EQ(ops_dlc, Ops(LAYER_KIND_DLC, 3));
    EXPECT_EQ(ops_odsp, Ops(LAYER_KIND_ODSP, 2));
    struct Probe {
        uint32_t kind, k, addr, value;
    };
    for (const Probe& p : {Probe{0, 1, 0x10, 1}, {0, 4, 0x14, 2}, {1, 1, 0x20, 3}, {1, 2, 1104, 4}, {1, 3, 1104, 5}}) {
        csr_entry e{p.addr, 0};
        const uint32_t index = p.kind == LAYER_KIND_ODMA ? 1 : 3;
        EXPECT_EQ(layer_node_csr_get(copy, p.kind, index, &e, p.k), 0u);
        EXPECT_EQ(e.value, p.value);
        // Equal contents but distinct map pointers show that each map is a new one, not shared
        // with the source.
        EXPECT_NE(layer_node_get_map(copy, p.kind, index, p.k), layer_node_get_map(layer_, p.kind, index, p.k));
    }
    void* original = nullptr;
    void* copied = nullptr;
    ASSERT_EQ(layer_odsp_record_first(layer_, 2, &original), 0u);
    ASSERT_EQ(layer_odsp_record_first(copy, 2, &copied), 0u);
    ASSERT_NE(copied, original);
    // The ODSP record is duplicated into new memory of the same size and bytes.
    EXPECT_EQ(std::memcmp(copied, original, dsp_record_size(original)), 0);

    // The source goes away first: the copy stays whole (ASan checks the rest).
    rt_list_destroy(model_.layers);
    model_.layers = rt_list_create(model_layer_list_free, first_word_equal, id_order);
    csr_entry e{0x20, 0};
    EXPECT_EQ(layer_node_csr_get(copy, LAYER_KIND_DLC, 3, &e, 1), 0u);
    EXPECT_EQ(e.value, 3u);
    // The copied update function works on the copy alone and sets bit 3 for DLC slot 3.
    EXPECT_EQ(copy->fns.model_layer_update(copy), 0u);
    EXPECT_EQ(copy->dlc_mask, 8u);

    // A stand-alone slot copy also gets its own register map and keeps the source index.
    dlc_slot* alone = dlc_slot_copy(&copy->dlc[3]);
    ASSERT_NE(alone, nullptr);
    EXPECT_NE(alone->csr, copy->dlc[3].csr);
    EXPECT_EQ(alone->index, 3);
    dlc_slot_free(alone);
    odsp_slot* dsp = odsp_slot_copy(&copy->odsp[2]);
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(dsp->records->count, 1u);
    odsp_slot_free(dsp);
    // Copying an inactive slot gives an inactive copy.
    odma_slot* idle = odma_slot_copy(&copy->odma[0]);
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->active, 0);
    odma_slot_free(idle);
    layer_node_free(copy);
}

// A DLC slot's transfer-queue maps are made at their first write; until then
// every read sees an empty map, and copies of the slot (deep and stand-alone)
// have exactly the queue maps of their source.
TEST_F(LayerNode, TransferQueueMapsAreMadeAtTheirFirstWrite)
{
    Set(LAYER_KIND_DLC, 1, 1, 0x20, 1);
    for (uint32_t k : {2u, 3u}) {
        SCOPED_TRACE(k);
        // Maps 2 and 3 of a DLC slot do not exist until written, even though the slot is active
        // through map 1.
        EXPECT_EQ(layer_node_get_map(layer_, LAYER_KIND_DLC, 1, k), nullptr);
        csr_entry e{1104, 9};
        // Reads of a missing queue map fail and reset their outputs, e.value from 9 and out from
        // 7, to 0.
        EXPECT_EQ(layer_node_csr_get(layer_, LAYER_KIND_DLC, 1, &e, k), RT_ERR_LIST_NODE);
        EXPECT_EQ(e.value, 0u);
        uint32_t out = 7;
        EXPECT_EQ(layer_node_csr_field_get(layer_, LAYER_KIND_DLC, k, 1, &out, 1104, 0xFF, 0), RT_ERR_LIST_NODE);
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(layer_node_csr_field_update(layer_, LAYER_KIND_DLC, k, 1, 1, 1104, 0xFF, 0), RT_ERR_LIST_NODE);
        // A removal from a missing queue map returns success without making the map.
        EXPECT_EQ(layer_node_csr_remove(layer_, LAYER_KIND_DLC, 1, 1104, k), 0u);
        EXPECT_EQ(layer_node_get_map(layer_, LAYER_KIND_DLC, 1, k), nullptr);  // reads made nothing
    }
    Set(LAYER_KIND_DLC, 1, 2, 1104, 5);
    ASSERT_NE(layer_node_get_map(layer_, LAYER_KIND_DLC, 1, 2), nullptr);
    EXPECT_EQ(layer_node_get_map(layer_, LAYER_KIND_DLC, 1, 3), nullptr);
    csr_entry e{1104, 0};
    EXPECT_EQ(layer_node_csr_get(layer_, LAYER_KIND_DLC, 1, &e, 2), 0u);
    EXPECT_EQ(e.value, 5u);
    // update must run before the copies, so that the copies start from counted masks.
    ASSERT_EQ(model_layer_update(layer_), 0u);

    layer_node* copy = layer_node_deep_copy(layer_);
    ASSERT_NE(copy, nullptr);
    dlc_slot* alone = dlc_slot_copy(&layer_->dlc[1]);
    ASSERT_NE(alone, nullptr);
    // The deep copy and the stand-alone copy each get their own map 2 with the one entry, and no
    // map 3, just as the source has none.
    for (dlc_slot* s : {&copy->dlc[1], alone}) {
        ASSERT_NE(s->tieq_data, nullptr);
        EXPECT_NE(s->tieq_data, layer_->dlc[1].tieq_data);
        EXPECT_EQ(hashmap_count(s->tieq_data), 1u);
        EXPECT_EQ(s->tieq_weight, nullptr);
    }
    dlc_slot_free(alone);
    const csr_entry weight{4328, 3};
    // Writing map 3 in the copy makes the map there only, so the source's map 3 stays null.
    ASSERT_EQ(layer_node_csr_set(copy, LAYER_KIND_DLC, 1, &weight, 3), 0u);  // made in the copy only
    EXPECT_NE(layer_node_get_map(copy, LAYER_KIND_DLC, 1, 3), nullptr);
    EXPECT_EQ(layer_node_get_map(layer_, LAYER_KIND_DLC, 1, 3), nullptr);
    layer_node_free(copy);
}

// An ODMA slot's prefetch map (map 4) is marked when it is first handed out
// for writing, by any of the writing operations; reads, removals and the
// other maps leave the mark alone. The mark goes with copies of the slot
// (deep and stand-alone) and leaves with the slot's release: a walk that
// empties the prefetch maps passes over the unmarked ones.
TEST_F(LayerNode, PrefetchMapIsMarkedAtItsFirstWrite)
{
    Set(LAYER_KIND_ODMA, 0, 1, 0x40, 1);
    Set(LAYER_KIND_ODMA, 1, 1, 0x40, 1);
    const odma_slot& zero = layer_->odma[0];
    const odma_slot& one = layer_->odma[1];
    // prefetch_written starts at 0 even though map 1 of the slot was written.
    EXPECT_EQ(zero.prefetch_written, 0);
    csr_entry e{0x48, 0};
    EXPECT_EQ(layer_node_csr_get(layer_, LAYER_KIND_ODMA, 0, &e, 4), RT_ERR_LIST_NODE);
    uint32_t out = 0;
    // The return codes of these two calls are not checked. Only their effect on the mark and on
    // the map's count is.
    layer_node_csr_field_get(layer_, LAYER_KIND_ODMA, 4, 0, &out, 0x48, 0xFF, 0);
    layer_node_csr_field_update(layer_, LAYER_KIND_ODMA, 4, 0, 1, 0x48, 0xFF, 0);  // absent: dropped
    EXPECT_EQ(layer_node_csr_remove(layer_, LAYER_KIND_ODMA, 0, 0x48, 4), 0u);
    // The map already exists here and is handed out for reading, yet it stays unmarked and empty.
    // So marking follows the first write, not the map's existence.
    EXPECT_NE(layer_node_get_map(layer_, LAYER_KIND_ODMA, 0, 4), nullptr);
    EXPECT_EQ(zero.prefetch_written, 0);
    EXPECT_EQ(hashmap_count(zero.prefetch), 0u);

    // Each way of writing marks the slot it writes, and only that one.
    const struct {
        const char* how;
        uint32_t (*write)(layer_node* l, uint32_t index);
    } writes[] = {
        {"set",
         [](layer_node* l, uint32_t i) {
             const csr_entry w{0x48, 2};
             return layer_node_csr_set(l, LAYER_KIND_ODMA, i, &w, 4);
         }},
        {"field set",
         [](layer_node* l, uint32_t i) {
             return layer_node_csr_field_set(l, LAYER_KIND_ODMA, 4, i, 3, 0x4C, 0xFF, 0);
         }},
        {"slot map",
         [](layer_node* l, uint32_t i) {
             return layer_node_slot_map(l, LAYER_KIND_ODMA, i, 4) != nullptr ? 0u : 1u;
         }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.how);
        // Releasing slot 0 clears its mark, and re-activating it through map 1 does not set the
        // mark again. Each writer therefore starts from an unmarked slot.
        layer_node_slot_release(layer_, LAYER_KIND_ODMA, 0);
        Set(LAYER_KIND_ODMA, 0, 1, 0x40, 1);
        EXPECT_EQ(zero.prefetch_written, 0);
        // slot_map counts as a write because it hands the map out for writing, even though no
        // entry is stored.
        ASSERT_EQ(w.write(layer_, 0), 0u);
        EXPECT_EQ(zero.prefetch_written, 1);
        EXPECT_EQ(one.prefetch_written, 0);
    }
    // update runs before copying so that both copies start from the same state as the source.
    ASSERT_EQ(model_layer_update(layer_), 0u);

    layer_node* copy = layer_node_deep_copy(layer_);
    ASSERT_NE(copy, nullptr);
    odma_slot* alone = odma_slot_copy(&layer_->odma[0]);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(copy->odma[0].prefetch_written, 1);
    EXPECT_EQ(copy->odma[1].prefetch_written, 0);
    EXPECT_EQ(alone->prefetch_written, 1);
    odma_slot_free(alone);
    layer_node_free(copy);
}

// The maps of a copy iterate as the source's (the image follows that order)
// and every active slot has its address records (the source's slots have
// them in two arrays, DLC core 1 not among them); its maps and lists go on
// growing, shrinking and being released like a new layer's, while the source
// keeps what it had (ASan checks every free).
TEST_F(LayerNode, DeepCopyIteratesAsItsSourceAndGrowsOnItsOwn)
{
    struct Member {
        uint32_t kind, index, k, entries;
    };
    // Each entry is one register map of one slot with the number of registers to write. Map 4 of
    // ODMA and maps 2 and 3 of DLC are included, so grown maps and transfer-queue maps are copied
    // too.
    const Member maps[] = {{LAYER_KIND_ODMA, 0, 1, 30}, {LAYER_KIND_ODMA, 0, 4, 2}, {LAYER_KIND_DLC, 2, 1, 40},
                           {LAYER_KIND_DLC, 2, 2, 3},   {LAYER_KIND_DLC, 0, 1, 1},  {LAYER_KIND_DLC, 3, 3, 2}};
    for (const Member& m : maps) {
        for (uint32_t i = 0; i < m.entries; ++i) {
            // The address step grows with the slot index, for example 8 bytes apart in slot 1 and
            // 12 bytes apart in slot 2. This gives each slot a different set of addresses.
            Set(m.kind, m.index, m.k, 0x1000 + 4 * i * (m.index + 1), i);
        }
    }
    for (uint32_t key = 0; key < 6; ++key) {
        // key % 3 gives each key twice, so the copies must also keep the arrival order within
        // equal keys.
        const layer_op op{key % 3, 0, key};
        ASSERT_EQ(layer_node_op_insert(layer_, LAYER_KIND_DLC, 2, &op), 0u);
        ASSERT_EQ(layer_node_op_insert(layer_, LAYER_KIND_ODSP, 3, &op), 0u);
    }
    auto entries = [](layer_node* l, const Member& m) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        auto* map = static_cast<hashmap*>(layer_node_get_map(l, m.kind, m.index, m.k));
        uint32_t cursor = 0;
        void* item = nullptr;
        while (hashmap_iterate(map, &cursor, &item)) {
            out.emplace_back(static_cast<csr_entry*>(item)->addr, static_cast<csr_entry*>(item)->value);
        }
        return out;
    };
    auto records = [](layer_node* l, const Member& m) {
        auto* slot = layer_node_slot_get(l, m.kind, m.index);
        const addr_desc* a =
            m.kind == LAYER_KIND_ODMA ? static_cast<odma_slot*>(slot)->addrs : static_cast<dlc_slot*>(slot)->addrs;
        const size_t n = m.kind == LAYER_KIND_ODMA ? ODMA_SLOT_ADDRS : DLC_SLOT_ADDRS;
        const auto* bytes = reinterpret_cast<const uint8_t*>(a);
        return std::vector<uint8_t>(bytes, bytes + n * sizeof(addr_desc));
    };
    for (const Member& m : maps) {
        auto* slot = layer_node_slot_get(layer_, m.kind, m.index);
        addr_desc* a =
            m.kind == LAYER_KIND_ODMA ? static_cast<odma_slot*>(slot)->addrs : static_cast<dlc_slot*>(slot)->addrs;
        for (uint32_t i = 0; i < (m.kind == LAYER_KIND_ODMA ? ODMA_SLOT_ADDRS : DLC_SLOT_ADDRS); ++i) {
            // Every address record gets a value built from kind, index and position, so a record
            // copied to the wrong place or slot shows in the byte comparison.
            a[i].addr = uint64_t{m.kind} << 40 | uint64_t{m.index} << 32 | i;
            a[i].offset = i * 3;
        }
    }
    layer_node* copy = layer_node_deep_copy(layer_);
    ASSERT_NE(copy, nullptr);
    for (const Member& m : maps) {
        SCOPED_TRACE(testing::Message() << "kind " << m.kind << " index " << m.index << " k " << m.k);
        // Equal iteration order, not just equal contents, is required, which is why the entry
        // vectors are compared in sequence.
        EXPECT_EQ(entries(copy, m), entries(layer_, m));
        EXPECT_EQ(entries(copy, m).size(), m.entries);
        EXPECT_EQ(records(copy, m), records(layer_, m));
    }
    const auto source_ops = Ops(LAYER_KIND_DLC, 2);
    const auto source_dsp = Ops(LAYER_KIND_ODSP, 3);
    // From here until the next swap, layer_ is the copy, so the helpers act on it.
    std::swap(layer_, copy);
    EXPECT_EQ(Ops(LAYER_KIND_DLC, 2), source_ops);
    EXPECT_EQ(Ops(LAYER_KIND_ODSP, 3), source_dsp);

    // Now on the copy: the register map grows far past what it was, ops come
    // and go, a slot is released and taken up again.
    for (uint32_t i = 0; i < 300; ++i) {
        Set(LAYER_KIND_DLC, 2, 1, 0x8000 + 4 * i, i);
    }
    for (uint32_t i = 0; i < 300; ++i) {
        ASSERT_EQ(layer_node_csr_remove(layer_, LAYER_KIND_DLC, 2, 0x8000 + 4 * i, 1), 0u);
    }
    for (uint32_t key = 0; key < 20; ++key) {
        const layer_op op{key, 0, key};
        ASSERT_EQ(layer_node_op_insert(layer_, LAYER_KIND_DLC, 2, &op), 0u);
    }
    layer_op first{0, 0, 0};
    // key 0 appears in both the earlier ops and the 20 new ones, and only the first of them goes.
    ASSERT_EQ(layer_node_op_remove(layer_, LAYER_KIND_DLC, 2, &first), 0u);
    layer_node_slot_release(layer_, LAYER_KIND_ODMA, 0);
    EXPECT_EQ(layer_node_slot_get(layer_, LAYER_KIND_ODMA, 0), nullptr);
    Set(LAYER_KIND_ODMA, 0, 1, 0x10, 7);
    csr_entry e{0x1000, 0};
    // The release dropped the ODMA slot's old registers, so 0x1000 is gone even though the slot is
    // active again.
    EXPECT_EQ(layer_node_csr_get(layer_, LAYER_KIND_ODMA, 0, &e, 1), RT_ERR_LIST_NODE);
    std::swap(layer_, copy);

    // layer_ is the source again, and every map still holds its original count.
    for (const Member& m : maps) {  // the source as it was
        EXPECT_EQ(entries(layer_, m).size(), m.entries);
    }
    EXPECT_EQ(Ops(LAYER_KIND_DLC, 2), source_ops);
    // Freeing the copy must not touch the source's op list.
    layer_node_free(copy);
    EXPECT_EQ(Ops(LAYER_KIND_DLC, 2), source_ops);
}

TEST_F(LayerNode, EmptyStandAloneSlotsAreActiveWithTheirIndex)
{
    // Slots made alone start active with the given index, empty lists and maps, and default
    // address records.
    odma_slot* o = odma_slot_new(1);
    dlc_slot* d = dlc_slot_new(7);
    odsp_slot* p = odsp_slot_new(3);
    ASSERT_TRUE(o != nullptr && d != nullptr && p != nullptr);
    EXPECT_EQ(o->active, 1);
    EXPECT_EQ(o->index, 1u);
    EXPECT_EQ(d->index, 7);
    EXPECT_EQ(p->index, 3u);
    EXPECT_EQ(o->ops->count + d->ops->count + p->ops->count + p->records->count, 0u);
    EXPECT_EQ(hashmap_count(o->csr) + hashmap_count(o->prefetch) + hashmap_count(d->csr), 0u);
    EXPECT_EQ(o->addrs[31].type, uint32_t{ADDR_TYPE_UNRESOLVED});
    EXPECT_EQ(o->addrs[31].sched1, 3u) << "addresses start as the default record";
    dlc_slot* copy = dlc_slot_copy(d);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->index, 7);
    EXPECT_NE(copy->csr, d->csr);
    dlc_slot_free(copy);
    odma_slot_free(o);
    dlc_slot_free(d);
    odsp_slot_free(p);
}

TEST_F(LayerNode, CsrBaseComesFromTheDevicesTables)
{
    zvcc_dlc_s dlc[2] = {};
    dlc[1].csr_base = 0x40100000;
    zvcc_range_s odma[1] = {};
    odma[0].base = 0x30000000;
    dev_base base{};
    base.soc.core_num = 2;
    base.soc.odma_num = 1;
    base.dlc = dlc;
    base.odma = odma;
    device_info device{};
    device.base = &base;
    // Without a device the base is 0, and "ret:500082" is logged once.
    EXPECT_EQ(node_csr_base(&model_, LAYER_KIND_DLC, 1), 0u);  // no device yet
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "ret:500082").size(), 1u);
    model_.device = &device;
    // The base comes from dlc[index].csr_base for DLC and odma[index].base for ODMA.
    EXPECT_EQ(node_csr_base(&model_, LAYER_KIND_DLC, 1), 0x40100000u);
    EXPECT_EQ(node_csr_base(&model_, LAYER_KIND_ODMA, 0), 0x30000000u);
    struct Bad {
        uint32_t kind, index;
    };
    // ODSP has no table. Index 2 is past core_num 2 and index 1 is past odma_num 1. Each returns 0
    // and logs the range error once.
    for (const Bad& b : {Bad{LAYER_KIND_ODSP, 0}, Bad{LAYER_KIND_DLC, 2}, Bad{LAYER_KIND_ODMA, 1}}) {
        EXPECT_EQ(node_csr_base(&model_, b.kind, b.index), 0u);
        EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "error:the CSR register is out of range.").size(), 1u);
    }
    // device lives on this test's stack, so the pointer is cleared before it goes out of scope.
    model_.device = nullptr;
}

// A model node with a region: its layers' blocks, address records, maps (also
// grown ones and transfer-queue maps) and op lists lie there, every byte goes
// back to it as slots, ops and layers go, and a deep copy is a heap layer of
// its own that outlives the region.
TEST(LayerRegion, LayersLiveInTheNodesRegionAndGiveEverythingBack)
{
    ASSERT_TRUE(rt_test::BindRecordingLogger());
    model_node m{};
    m.odma_num = 2;
    m.core_num = 4;
    // Layers inserted while m.region is set take their memory from that region.
    m.region = rt_region_create();
    m.layers = rt_list_create(model_layer_list_free, first_word_equal, id_order);
    ASSERT_TRUE(m.region != nullptr && m.layers != nullptr);
    for (uint32_t id = 0; id < 3; ++id) {
        ASSERT_EQ(model_layer_insert(&m, id, 0), 0u);
    }
    auto* l = static_cast<layer_node*>(m.layers->first->item);
    EXPECT_EQ(l->region, m.region);
    EXPECT_EQ(rt_region_of(l), m.region);
    for (uint32_t reg = 0; reg < 200; ++reg) {  // grows the register map past its 64 buckets
        const csr_entry e{reg * 4, reg};
        ASSERT_EQ(layer_node_csr_set(l, LAYER_KIND_DLC, 1, &e, 1), 0u);
    }
    // 200 registers go in and 190 come out (addresses 0 to 189 * 4), leaving 10, with register 199
    // * 4 still holding 199.
    for (uint32_t reg = 0; reg < 190; ++reg) {  // and shrinks it again
        ASSERT_EQ(layer_node_csr_remove(l, LAYER_KIND_DLC, 1, reg * 4, 1), 0u);
    }
    // These set map 2 of DLC slot 1 and map 4 of ODMA slot 1, so a transfer-queue map and a
    // prefetch map are made in the region too.
    ASSERT_EQ(layer_node_csr_field_set(l, LAYER_KIND_DLC, 2, 1, 7, 1104, 0xFF, 0), 0u);
    ASSERT_EQ(layer_node_csr_field_set(l, LAYER_KIND_ODMA, 4, 1, 9, 0x14, 0xFF, 0), 0u);
    for (uint32_t key = 1; key <= 20; ++key) {
        const layer_op op{key % 7, 0, key};
        ASSERT_EQ(layer_node_op_insert(l, LAYER_KIND_ODSP, 3, &op), 0u);
        ASSERT_EQ(layer_node_op_insert(l, LAYER_KIND_DLC, 1, &op), 0u);
    }
    layer_op probe{3, 0, 0};
    // Keys 3, 10 and 17 all give key 3. The removal takes only the first of them, so 20 ops become
    // 19.
    ASSERT_EQ(layer_node_op_remove(l, LAYER_KIND_DLC, 1, &probe), 0u);
    l->dlc[1].addrs[DLC_ADDR_EXPORT].addr = 0x4321;
    auto* dlc = static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, 1));
    ASSERT_NE(dlc, nullptr);
    for (const void* p : {static_cast<const void*>(dlc->csr), static_cast<const void*>(dlc->csr->buckets),
                          static_cast<const void*>(dlc->tieq_data), static_cast<const void*>(dlc->ops),
                          static_cast<const void*>(dlc->ops->first), static_cast<const void*>(dlc->addrs)}) {
        EXPECT_EQ(rt_region_of(p), m.region);
    }
    EXPECT_EQ(hashmap_count(dlc->csr), 10u);
    const uint32_t ops = dlc->ops->count;
    EXPECT_EQ(ops, 19u);
    // Releasing ODMA slot 1 must give its memory back to the region, which the zero in-use count
    // at the end depends on.
    layer_node_slot_release(l, LAYER_KIND_ODMA, 1);

    layer_node* copy = layer_node_deep_copy(l);
    ASSERT_NE(copy, nullptr);
    // A plain deep copy lives on the heap, and its maps and lists are marked as not regional.
    EXPECT_EQ(copy->region, nullptr);
    auto* copied = static_cast<dlc_slot*>(layer_node_slot_get(copy, LAYER_KIND_DLC, 1));
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->csr->regional, 0);
    EXPECT_EQ(copied->ops->regional, 0);
    // A slot the copy activates later takes heap memory too.
    ASSERT_EQ(layer_node_csr_field_set(copy, LAYER_KIND_DLC, 1, 3, 5, 0x20, 0xFF, 0), 0u);
    EXPECT_EQ(static_cast<dlc_slot*>(layer_node_slot_get(copy, LAYER_KIND_DLC, 3))->csr->regional, 0);

    // A copy in the region (as the batch copy makes them) lies there whole,
    // holds what its source holds, grows there, and gives every byte back
    // with the layer list.
    const size_t before = rt_region_in_use(m.region);
    // The region copy must add to the region's in-use bytes. Its counts, op list and address
    // records must equal the source's.
    layer_node* kept = layer_node_deep_copy_in(l, m.region);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->region, m.region);
    EXPECT_EQ(rt_region_of(kept), m.region);
    EXPECT_GT(rt_region_in_use(m.region), before);
    auto* inside = static_cast<dlc_slot*>(layer_node_slot_get(kept, LAYER_KIND_DLC, 1));
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(inside->addrs[DLC_ADDR_EXPORT].addr, 0x4321u);
    EXPECT_EQ(inside->ops->count, ops);
    EXPECT_EQ(hashmap_count(inside->csr), 10u);
    ASSERT_EQ(layer_node_csr_field_set(kept, LAYER_KIND_DLC, 1, 3, 5, 0x20, 0xFF, 0), 0u);
    EXPECT_EQ(rt_region_of(static_cast<dlc_slot*>(layer_node_slot_get(kept, LAYER_KIND_DLC, 3))->csr), m.region);
    // Ten ops added to kept raise only kept's count, while the source keeps 19.
    for (uint32_t key = 30; key < 40; ++key) {
        const layer_op op{key % 7, 0, key};
        ASSERT_EQ(layer_node_op_insert(kept, LAYER_KIND_DLC, 1, &op), 0u);
    }
    EXPECT_EQ(inside->ops->count, ops + 10);
    EXPECT_EQ(l->dlc[1].ops->count, ops);
    // kept is given id 3 and the model and linked into the list, so destroying the list frees it
    // as well. Only then does the region's in-use count reach zero.
    kept->layer_id = 3;
    kept->model = &m;
    ASSERT_NE(rt_list_insert_before(m.layers, nullptr, kept), nullptr);

    EXPECT_GT(rt_region_in_use(m.region), 0u);
    rt_list_destroy(m.layers);
    EXPECT_EQ(rt_region_in_use(m.region), 0u);
    rt_region_destroy(m.region);
    // copy is on the heap, so it still reads register 199 * 4, its address record and its 19 ops
    // after the region is gone.
    csr_entry e{199 * 4, 0};
    EXPECT_EQ(layer_node_csr_get(copy, LAYER_KIND_DLC, 1, &e, 1), 0u);
    EXPECT_EQ(e.value, 199u);
    EXPECT_EQ(copy->dlc[1].addrs[DLC_ADDR_EXPORT].addr, 0x4321u);
    EXPECT_EQ(copy->dlc[1].ops->count, ops);
    layer_node_free(copy);
}

}  // namespace
