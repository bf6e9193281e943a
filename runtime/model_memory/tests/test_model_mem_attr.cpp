// Attribute records: entry sizes and totals per type, groups by id, lookups
// and removal, and the allocation history in call order.
#include <gtest/gtest.h>

#include <vector>

#include "model_mem_attr.h"
#include "zv_test_case.h"

namespace {

// One size case: the type, twin flag and DDR alignment given, the per-core sizes, the expected
// alloc_size of every entry and the expected total.
struct SizeCase : zvtest::NamedCase<SizeCase> {
    uint32_t type;
    uint32_t twin;
    uint32_t align;
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> allocated;  // per entry
    uint32_t total;
};

class AttrSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(AttrSizes, EntriesAndTotal)
{
    const SizeCase& c = GetParam();
    // The alignment goes in words[5], the only word model_mem_attr_new reads; every other type
    // ignores it.
    const uint32_t words[6] = {0, 0, 0, 0, 0, c.align};
    model_mem_attr* a =
        model_mem_attr_new(1, static_cast<uint32_t>(c.sizes.size()), c.sizes.data(), c.type, c.twin, words);
    ASSERT_NE(a, nullptr);
    // The expected entry count is the length of allocated, so the twin doubling is checked here.
    ASSERT_EQ(a->entry_num, c.allocated.size());
    EXPECT_EQ(a->entry_num2, a->entry_num);
    for (uint32_t i = 0; i < a->entry_num; ++i) {
        // Requested sizes repeat modulo the core count in the twin half.
        EXPECT_EQ(a->entries[i].size, c.sizes[i % c.sizes.size()]) << i;
        EXPECT_EQ(a->entries[i].alloc_size, c.allocated[i]) << i;
        EXPECT_EQ(a->entries[i].addr, 0u);
    }
    EXPECT_EQ(a->total_size, c.total);
    model_mem_attr_free(a);
}

// For example, ddr_twin_repeats has sizes {100, 600} at alignment 512, giving 512 and 1024 twice,
// for 3072. inout_as_asked_twin_ignored keeps 2 entries because type 2 is not doubled.
INSTANTIATE_TEST_SUITE_P(
    Types, AttrSizes,
    testing::Values(SizeCase{{"ssram_largest_per_core"}, 0, 0, 0, {100, 300, 200}, {300, 300, 300}, 900},
                    SizeCase{{"ssram_twin_doubles"}, 0, 1, 0, {100, 300, 200}, {300, 300, 300, 300, 300, 300}, 1800},
                    SizeCase{{"ddr_rounded_to_alignment"}, 1, 0, 512, {100, 600}, {512, 1024}, 1536},
                    SizeCase{{"ddr_twin_repeats"}, 1, 1, 512, {100, 600}, {512, 1024, 512, 1024}, 3072},
                    SizeCase{{"ddr_no_alignment"}, 1, 0, 0, {100, 600}, {100, 600}, 700},
                    SizeCase{{"inout_as_asked_twin_ignored"}, 2, 1, 0, {10, 20}, {10, 20}, 30},
                    SizeCase{{"ssram_weight_twin"}, 3, 1, 0, {8, 4}, {8, 8, 8, 8}, 32},
                    SizeCase{{"ddr_weight_as_asked"}, 4, 0, 0, {7, 9}, {7, 9}, 16}),
    zvtest::CaseName());

// Type 5 is past MEM_TYPE_WEIGHT_DDR and is refused. The -1 group made for it stays behind, and
// destroying the list frees it.
TEST(AttrRecords, UnknownTypeIsRefused)
{
    const uint32_t sizes[] = {1};
    const uint32_t words[6] = {};
    rt_list* groups = nullptr;
    ASSERT_EQ(mem_attr_group_list_init(&groups), 0);
    EXPECT_EQ(insert_model_mem_attr(groups, -1, 1, 1, sizes, 5, 0, words), nullptr);
    rt_list_destroy(groups);
}

TEST(AttrRecords, GroupsByIdAndType)
{
    const uint32_t sizes[] = {64};
    const uint32_t words[6] = {};
    rt_list* groups = nullptr;
    ASSERT_EQ(mem_attr_group_list_init(&groups), 0);
    // Two attributes with group id 7 and the same type share one group.
    model_mem_attr* a = insert_model_mem_attr(groups, 7, 1, 1, sizes, 1, 0, words);
    model_mem_attr* b = insert_model_mem_attr(groups, 7, 2, 1, sizes, 1, 0, words);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->group, b->group);
    EXPECT_EQ(b->group->attr_count, 2u);
    EXPECT_EQ(b->group->allocated, 0u);
    // Type 0 into group 7, whose type is 1, is refused without adding a group, so the count stays
    // at 1.
    EXPECT_EQ(insert_model_mem_attr(groups, 7, 3, 1, sizes, 0, 0, words), nullptr);  // other type
    EXPECT_EQ(groups->count, 1u);
    // Group id -1 is never looked up, so c and d each get a new group, making three in all.
    model_mem_attr* c = insert_model_mem_attr(groups, -1, 4, 1, sizes, 1, 0, words);
    model_mem_attr* d = insert_model_mem_attr(groups, -1, 5, 1, sizes, 1, 0, words);
    EXPECT_NE(c->group, d->group);  // no id: a group each
    EXPECT_EQ(groups->count, 3u);
    rt_list_destroy(groups);
}

// Key 9 is in groups 1 and 2. Find returns the one in group 2, the later group, while remove takes
// the one in group 1 first.
TEST(AttrRecords, FindsTheLastAndRemovesTheFirst)
{
    const uint32_t sizes[] = {64};
    const uint32_t words[6] = {};
    rt_list* groups = nullptr;
    ASSERT_EQ(mem_attr_group_list_init(&groups), 0);
    model_mem_attr* first = insert_model_mem_attr(groups, 1, 9, 1, sizes, 0, 0, words);
    model_mem_attr* last = insert_model_mem_attr(groups, 2, 9, 1, sizes, 0, 0, words);
    EXPECT_EQ(find_model_mem_attr(groups, 9), last);
    mem_attr_group* g1 = first->group;
    remove_model_mem_attr(groups, 9);
    // Removing the attribute leaves its group in place with an empty list.
    EXPECT_EQ(g1->attrs->count, 0u);  // the group stays, empty
    EXPECT_EQ(groups->count, 2u);
    EXPECT_EQ(find_model_mem_attr(groups, 9), last);
    remove_model_mem_attr(groups, 9);
    // The second remove takes the attribute in group 2; the third finds nothing and changes
    // nothing.
    remove_model_mem_attr(groups, 9);  // nothing left: nothing happens
    EXPECT_EQ(find_model_mem_attr(groups, 9), nullptr);
    EXPECT_EQ(groups->count, 2u);
    rt_list_destroy(groups);
}

// The history records allocations and frees in append order and may point at the same attribute
// more than once.
TEST(AttrRecords, HistoryKeepsCallOrder)
{
    const uint32_t sizes[] = {64};
    const uint32_t words[6] = {};
    rt_list *groups = nullptr, *history = nullptr;
    ASSERT_EQ(mem_attr_group_list_init(&groups), 0);
    ASSERT_EQ(mem_node_list_init(&history), 0);
    model_mem_attr* a = insert_model_mem_attr(groups, -1, 1, 1, sizes, 1, 0, words);
    model_mem_attr* b = insert_model_mem_attr(groups, -1, 2, 1, sizes, 1, 0, words);
    append_mem_node(history, NODE_TYPE_ALLOC, a);
    append_mem_node(history, NODE_TYPE_ALLOC, b);
    append_mem_node(history, NODE_TYPE_FREE, a);
    const struct {
        uint32_t type;
        model_mem_attr* attr;
    } expected[] = {{NODE_TYPE_ALLOC, a}, {NODE_TYPE_ALLOC, b}, {NODE_TYPE_FREE, a}};
    rt_list_node* n = history->first;
    for (const auto& e : expected) {
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(static_cast<mem_node*>(n->item)->node_type, e.type);
        EXPECT_EQ(static_cast<mem_node*>(n->item)->attr, e.attr);
        n = n->next;
    }
    // The attributes survive this because their groups own them; the group list frees them next.
    rt_list_destroy(history);  // frees the nodes only
    rt_list_destroy(groups);
}

}  // namespace
