// The runtime list: ordered insertion, find and remove by key, ownership.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "rt_list.h"

namespace {

struct Item {
    int key;
    int seq;
};

int g_freed = 0;
int g_compares = 0;
void CountFree(void*) { g_freed++; }
int ByKey(void* item, void* key)
{
    g_compares++;
    return static_cast<Item*>(item)->key == *static_cast<int*>(key);
}
bool SmallerKeyFirst(void* existing, void* new_item)
{
    return static_cast<Item*>(new_item)->key < static_cast<Item*>(existing)->key;
}

std::vector<int> Seqs(const rt_list* list)
{
    std::vector<int> out;
    for (rt_list_node* n = list->first; n != nullptr; n = n->next) {
        out.push_back(static_cast<Item*>(n->item)->seq);
    }
    return out;
}

// Every case runs on a list of single-node allocations and on a pooled list
// (rt_list_create_pooled): the two behave alike in everything but where
// their nodes lie.
class RtList : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        g_freed = g_compares = 0;
        list_ = Create(CountFree, ByKey, SmallerKeyFirst);
        ASSERT_NE(nullptr, list_);
    }
    void TearDown() override { rt_list_destroy(list_); }
    static rt_list* Create(rt_list_free_fn item_free, rt_list_cmp_fn compare, rt_list_order_fn order)
    {
        return GetParam() ? rt_list_create_pooled(item_free, compare, order)
                          : rt_list_create(item_free, compare, order);
    }
    rt_list* list_ = nullptr;
};

TEST_P(RtList, OrderedInsertKeepsEqualKeysFirstInFirstOut)
{
    Item items[] = {{5, 0}, {2, 1}, {5, 2}, {9, 3}, {5, 4}, {1, 5}};
    for (Item& i : items) {
        ASSERT_EQ(0, rt_list_insert_ordered(list_, &i));
    }
    EXPECT_EQ((std::vector<int>{5, 1, 0, 2, 4, 3}), Seqs(list_));
    EXPECT_EQ(6u, list_->count);
    EXPECT_EQ(&items[5], list_->first->item);
    EXPECT_EQ(&items[3], list_->last->item);
}

TEST_P(RtList, WithoutAnOrderFunctionItemsGoByAddress)
{
    rt_list* plain = Create(nullptr, nullptr, nullptr);
    Item items[3] = {};
    for (int i : {2, 0, 1}) {
        rt_list_insert_ordered(plain, &items[i]);
    }
    EXPECT_EQ(&items[0], plain->first->item);
    EXPECT_EQ(&items[1], plain->first->next->item);
    EXPECT_EQ(&items[2], plain->last->item);
    // Find without a compare function matches the item itself.
    EXPECT_EQ(&items[1], rt_list_find(plain, &items[1]));
    rt_list_destroy(plain);
}

TEST_P(RtList, FindRemoveAndLinks)
{
    Item items[] = {{1, 0}, {2, 1}, {3, 2}};
    for (Item& i : items) {
        rt_list_append(list_, &i);
    }
    int key = 2;
    EXPECT_EQ(&items[1], rt_list_find(list_, &key));
    EXPECT_EQ(0, rt_list_remove(list_, &key));
    EXPECT_EQ(1, g_freed);
    EXPECT_EQ(nullptr, rt_list_find(list_, &key));
    EXPECT_EQ(-1, rt_list_remove(list_, &key));
    EXPECT_EQ(list_->first->next, list_->last);
    EXPECT_EQ(list_->last->prev, list_->first);
    key = 1;
    rt_list_remove(list_, &key);
    EXPECT_EQ(nullptr, list_->first->prev);
    key = 3;
    rt_list_remove(list_, &key);
    // Removing the only node leaves first, last and count all 0.
    EXPECT_EQ(nullptr, list_->first);
    EXPECT_EQ(nullptr, list_->last);
    EXPECT_EQ(0u, list_->count);
    EXPECT_EQ(3, g_freed);
}

TEST_P(RtList, InsertAfterLinksBehindTheNodeAndMovesTheTail)
{
    Item items[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}};
    rt_list_append(list_, &items[0]);
    rt_list_append(list_, &items[1]);
    rt_list_node* mid = rt_list_insert_after(list_, list_->first, &items[2]);
    ASSERT_NE(nullptr, mid);
    EXPECT_EQ((std::vector<int>{0, 2, 1}), Seqs(list_));
    EXPECT_EQ(mid->prev, list_->first);
    EXPECT_EQ(mid->next->prev, mid);
    rt_list_node* tail = rt_list_insert_after(list_, list_->last, &items[3]);
    EXPECT_EQ(tail, list_->last);
    EXPECT_EQ(nullptr, tail->next);
    EXPECT_EQ((std::vector<int>{0, 2, 1, 3}), Seqs(list_));
    EXPECT_EQ(4u, list_->count);
    EXPECT_EQ(nullptr, rt_list_insert_after(list_, nullptr, &items[0]));
    rt_list* embedded = rt_list_create_embedded(sizeof(Item), ByKey, nullptr);
    ASSERT_EQ(0, rt_list_push_copy(embedded, &items[0], false));
    EXPECT_EQ(nullptr, rt_list_insert_after(embedded, embedded->first, &items[1]));  // items live in nodes
    EXPECT_EQ(1u, embedded->count);
    rt_list_destroy(embedded);
}

TEST_P(RtList, InsertBeforeLinksInFrontAndTheCursorFollowsUntilItsNodeLeaves)
{
    Item items[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}};
    EXPECT_EQ(nullptr, list_->cursor);
    rt_list_node* tail = rt_list_insert_before(list_, nullptr, &items[0]);  // empty list: the only node
    ASSERT_NE(nullptr, tail);
    EXPECT_EQ(tail, list_->first);
    EXPECT_EQ(tail, list_->last);
    rt_list_node* head = rt_list_insert_before(list_, tail, &items[1]);
    EXPECT_EQ(head, list_->first);
    rt_list_node* mid = rt_list_insert_before(list_, tail, &items[2]);
    rt_list_node* last = rt_list_insert_before(list_, nullptr, &items[3]);
    EXPECT_EQ((std::vector<int>{1, 2, 0, 3}), Seqs(list_));
    EXPECT_EQ(last, list_->last);
    EXPECT_EQ(mid->prev, head);
    EXPECT_EQ(mid->next, tail);
    EXPECT_EQ(tail->prev, mid);
    EXPECT_EQ(4u, list_->count);
    EXPECT_EQ(last, list_->cursor);
    rt_list_remove_node(list_, head);  // another node: the cursor stays
    EXPECT_EQ(last, list_->cursor);
    rt_list_remove_node(list_, last);
    EXPECT_EQ(nullptr, list_->cursor);
    rt_list_insert_before(list_, list_->first, &items[1]);
    int key = 2;  // items[1], the cursor's
    EXPECT_EQ(0, rt_list_remove(list_, &key));
    EXPECT_EQ(nullptr, list_->cursor);
    rt_list* embedded = rt_list_create_embedded(sizeof(Item), ByKey, nullptr);
    EXPECT_EQ(nullptr, rt_list_insert_before(embedded, nullptr, &items[0]));  // items live in nodes
    rt_list_destroy(embedded);
}

TEST_P(RtList, FindOnAnEmptyListCallsNoCompare)
{
    int key = 1;
    EXPECT_EQ(nullptr, rt_list_find(list_, &key));
    EXPECT_EQ(0, g_compares);
}

TEST_P(RtList, DestroyReleasesEveryItem)
{
    Item items[4] = {};
    for (Item& i : items) {
        rt_list_append(list_, &i);
    }
    rt_list_destroy(list_);
    list_ = nullptr;
    EXPECT_EQ(4, g_freed);
    rt_list_destroy(nullptr);
}

// A long run of appends, inserts before and after and removals (a fixed
// pseudo-random sequence) leaves the list with the same items in the same
// order as a plain vector given the same steps, with every back link right;
// on a pooled list the removed nodes are taken again.
TEST_P(RtList, LongMixOfInsertsAndRemovalsMatchesAVector)
{
    std::vector<Item> items(3000);
    std::vector<int> expect;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto node_at = [this](size_t i) {
        rt_list_node* n = list_->first;
        while (i-- > 0) {
            n = n->next;
        }
        return n;
    };
    int made = 0, removed = 0;
    for (Item& it : items) {
        it = {made, made};
        const uint32_t op = expect.empty() ? 0 : next(4);
        const size_t at = expect.empty() ? 0 : next(static_cast<uint32_t>(expect.size()));
        if (op == 0) {
            ASSERT_EQ(0, rt_list_append(list_, &it));
            expect.push_back(made);
        } else if (op == 1) {
            ASSERT_NE(nullptr, rt_list_insert_before(list_, node_at(at), &it));
            expect.insert(expect.begin() + static_cast<long>(at), made);
        } else if (op == 2) {
            ASSERT_NE(nullptr, rt_list_insert_after(list_, node_at(at), &it));
            expect.insert(expect.begin() + static_cast<long>(at) + 1, made);
        } else {
            rt_list_remove_node(list_, node_at(at));
            expect.erase(expect.begin() + static_cast<long>(at));
            ++removed;
        }
        ++made;
    }
    ASSERT_GT(removed, 500);
    EXPECT_EQ(expect, Seqs(list_));
    EXPECT_EQ(expect.size(), list_->count);
    EXPECT_EQ(removed, g_freed);
    const rt_list_node* prev = nullptr;
    for (const rt_list_node* n = list_->first; n != nullptr; prev = n, n = n->next) {
        ASSERT_EQ(prev, n->prev);
    }
    EXPECT_EQ(prev, list_->last);
}

INSTANTIATE_TEST_SUITE_P(NodesByAllocation, RtList, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Pooled" : "Plain"; });

// A pooled list's nodes: made one after another in runs of growing chunks
// (each node right behind the one before within a chunk), and a removed node
// is the next one taken.
TEST(RtListPooled, NodesLieInRunsAndRemovedNodesAreTakenAgain)
{
    g_freed = 0;
    rt_list* list = rt_list_create_pooled(CountFree, ByKey, nullptr);
    ASSERT_NE(nullptr, list);
    std::vector<Item> items(200);
    std::vector<rt_list_node*> nodes;
    for (Item& i : items) {
        ASSERT_EQ(0, rt_list_append(list, &i));
        nodes.push_back(list->last);
    }
    // Chunks of 32, 64 and 128 nodes: a jump only where a chunk ends.
    size_t jumps = 0;
    for (size_t i = 1; i < nodes.size(); ++i) {
        jumps += nodes[i] != nodes[i - 1] + 1 ? 1 : 0;
    }
    EXPECT_EQ(2u, jumps);
    EXPECT_NE(nodes[31] + 1, nodes[32]);
    EXPECT_NE(nodes[95] + 1, nodes[96]);
    Item extra[2] = {};
    rt_list_remove_node(list, nodes[10]);
    rt_list_remove_node(list, nodes[150]);
    EXPECT_EQ(nodes[150], rt_list_insert_before(list, list->first, &extra[0]));  // the last one given back first
    EXPECT_EQ(nodes[10], rt_list_insert_after(list, list->first, &extra[1]));
    EXPECT_EQ(&extra[0], list->first->item);
    EXPECT_EQ(&extra[1], list->first->next->item);
    EXPECT_EQ(&items[0], list->first->next->next->item);
    EXPECT_EQ(200u, list->count);
    rt_list_destroy(list);
    EXPECT_EQ(202, g_freed);
}

}  // namespace

namespace {

TEST(RtListEmbedded, CopiesItemsIntoTheirNodesInOrderAndRefusesForeignItems)
{
    rt_list* list = rt_list_create_embedded(sizeof(Item), ByKey, SmallerKeyFirst);
    ASSERT_NE(nullptr, list);
    Item items[] = {{5, 0}, {2, 1}, {5, 2}, {1, 3}};
    ASSERT_EQ(0, rt_list_push_copy(list, &items[0], true));
    ASSERT_EQ(0, rt_list_push_copy(list, &items[1], true));
    ASSERT_EQ(0, rt_list_push_copy(list, &items[2], true));
    ASSERT_EQ(0, rt_list_push_copy(list, &items[3], false));  // appended whatever its key
    EXPECT_EQ((std::vector<int>{1, 0, 2, 3}), Seqs(list));
    items[0].seq = 99;  // the list holds copies
    EXPECT_EQ((std::vector<int>{1, 0, 2, 3}), Seqs(list));
    EXPECT_EQ(static_cast<void*>(list->first + 1), list->first->item);
    EXPECT_EQ(-1, rt_list_append(list, &items[0]));
    EXPECT_EQ(-1, rt_list_insert_ordered(list, &items[0]));
    EXPECT_EQ(4u, list->count);
    int key = 5;
    EXPECT_EQ(0, rt_list_remove(list, &key));  // released with its node (ASan: no leak, no bad free)
    EXPECT_EQ((std::vector<int>{1, 2, 3}), Seqs(list));
    rt_list_destroy(list);
    rt_list* plain = rt_list_create(nullptr, nullptr, nullptr);
    EXPECT_EQ(-1, rt_list_push_copy(plain, &items[0], false));
    rt_list_destroy(plain);
    EXPECT_EQ(nullptr, rt_list_create_embedded(0, nullptr, nullptr));
}

}  // namespace

namespace {

// A bulk copy lands in one block: its nodes are unlinked one by one without
// being freed and go back with the list (ASan reports a bad or missing free).
TEST(RtListEmbedded, AppendCopiesKeepsOrderAndUnlinksBlockNodesSafely)
{
    rt_list* from = rt_list_create_embedded(sizeof(Item), ByKey, SmallerKeyFirst);
    rt_list* to = rt_list_create_embedded(sizeof(Item), ByKey, SmallerKeyFirst);
    ASSERT_NE(nullptr, from);
    ASSERT_NE(nullptr, to);
    EXPECT_EQ(0, rt_list_append_copies(to, from));  // nothing to copy
    EXPECT_EQ(nullptr, to->block);
    for (int i = 0; i < 5; ++i) {
        const Item item{i % 2, i};
        ASSERT_EQ(0, rt_list_push_copy(from, &item, false));
    }
    ASSERT_EQ(0, rt_list_append_copies(to, from));
    EXPECT_EQ(Seqs(from), Seqs(to));
    EXPECT_EQ(5u, to->count);
    for (rt_list_node* n = to->first; n != nullptr; n = n->next) {
        EXPECT_EQ(static_cast<void*>(n + 1), n->item);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(n->item) % 8);
    }
    static_cast<Item*>(from->first->item)->seq = 99;  // nothing shared
    EXPECT_EQ(0, static_cast<Item*>(to->first->item)->seq);
    int key = 1;
    ASSERT_EQ(0, rt_list_remove(to, &key));  // seq 1, inside the block
    const Item later{7, 7};
    ASSERT_EQ(0, rt_list_push_copy(to, &later, true));  // its own node among block nodes
    EXPECT_EQ((std::vector<int>{0, 2, 3, 4, 7}), Seqs(to));
    // A second bulk copy into the same list goes node by node.
    ASSERT_EQ(0, rt_list_append_copies(to, from));
    EXPECT_EQ((std::vector<int>{0, 2, 3, 4, 7, 99, 1, 2, 3, 4}), Seqs(to));
    while (to->first != nullptr) rt_list_remove_node(to, to->first);
    EXPECT_EQ(0u, to->count);
    rt_list_destroy(to);

    rt_list* other = rt_list_create_embedded(sizeof(int), nullptr, nullptr);
    rt_list* plain = rt_list_create(nullptr, nullptr, nullptr);
    EXPECT_EQ(-1, rt_list_append_copies(other, from));  // another item size
    EXPECT_EQ(-1, rt_list_append_copies(plain, from));
    EXPECT_EQ(0u, other->count);
    rt_list_destroy(other);
    rt_list_destroy(plain);
    rt_list_destroy(from);
}

// A list copied whole holds its nodes in its own allocation: they are
// unlinked one by one without being freed and go back with the list (ASan
// reports a bad or missing free).
TEST(RtListEmbedded, CopyEmbeddedIsOneBlockLikeACreatedListWithCopies)
{
    rt_list* from = rt_list_create_embedded(sizeof(Item), ByKey, SmallerKeyFirst);
    ASSERT_NE(nullptr, from);
    rt_list* empty = rt_list_copy_embedded(from);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, empty->count);
    EXPECT_EQ(nullptr, empty->block);
    const Item first{4, 40};
    ASSERT_EQ(0, rt_list_push_copy(empty, &first, true));  // an empty copy takes items as any list
    rt_list_destroy(empty);
    for (int i = 0; i < 5; ++i) {
        const Item item{i % 3, i};
        ASSERT_EQ(0, rt_list_push_copy(from, &item, true));
    }
    rt_list* copy = rt_list_copy_embedded(from);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(Seqs(from), Seqs(copy));
    EXPECT_EQ(5u, copy->count);
    EXPECT_EQ(from->item_size, copy->item_size);
    EXPECT_EQ(from->compare, copy->compare);
    EXPECT_EQ(from->order, copy->order);
    EXPECT_EQ(nullptr, copy->item_free);
    for (rt_list_node* n = copy->first; n != nullptr; n = n->next) {
        EXPECT_EQ(static_cast<void*>(n + 1), n->item);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(n->item) % 8);
    }
    static_cast<Item*>(from->first->item)->seq = 99;  // nothing shared
    EXPECT_NE(99, static_cast<Item*>(copy->first->item)->seq);
    int key = 1;
    ASSERT_EQ(0, rt_list_remove(copy, &key));  // inside the block
    const Item later{2, 7};
    ASSERT_EQ(0, rt_list_push_copy(copy, &later, true));  // its own node among block nodes, in order
    ASSERT_EQ(0, rt_list_append_copies(copy, from));      // node by node: the list has its block
    EXPECT_EQ(10u, copy->count);
    while (copy->first != nullptr && copy->first->next != nullptr) rt_list_remove_node(copy, copy->first);
    rt_list_destroy(copy);  // one node left, the block with the list

    rt_list* plain = rt_list_create(nullptr, nullptr, nullptr);
    rt_list* mixed = rt_list_create_mixed(nullptr, nullptr, nullptr);
    EXPECT_EQ(nullptr, rt_list_copy_embedded(plain));
    EXPECT_EQ(nullptr, rt_list_copy_embedded(mixed));
    EXPECT_EQ(nullptr, rt_list_copy_embedded(nullptr));
    rt_list_destroy(plain);
    rt_list_destroy(mixed);
    rt_list_destroy(from);
}

// A mixed list releases items pushed by pointer through its item-free and
// items built in their own nodes with those nodes.
TEST(RtListMixed, PointerItemsAndItemsInTheirNodesLiveSideBySide)
{
    g_freed = 0;
    rt_list* list = rt_list_create_mixed(CountFree, ByKey, nullptr);
    ASSERT_NE(nullptr, list);
    Item outside[2] = {{1, 0}, {3, 2}};
    ASSERT_EQ(0, rt_list_append(list, &outside[0]));
    rt_list_node* node = rt_list_node_new(sizeof(Item) + 40);  // an item of its own size
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(node->item) % 16);
    *static_cast<Item*>(node->item) = Item{2, 1};
    ASSERT_EQ(0, rt_list_link(list, node, false));
    ASSERT_EQ(0, rt_list_append(list, &outside[1]));
    EXPECT_EQ((std::vector<int>{0, 1, 2}), Seqs(list));
    EXPECT_EQ(&outside[0], list->first->item);  // pointer items stay where they are
    EXPECT_EQ(-1, rt_list_push_copy(list, &outside[0], false));

    int key = 2;
    ASSERT_EQ(0, rt_list_remove(list, &key));
    EXPECT_EQ(0, g_freed);  // its node held it
    key = 1;
    ASSERT_EQ(0, rt_list_remove(list, &key));
    EXPECT_EQ(1, g_freed);

    // Nodes go only into mixed lists and only as rt_list_node_new made them.
    rt_list* plain = rt_list_create(nullptr, nullptr, nullptr);
    rt_list_node* spare = rt_list_node_new(sizeof(Item));
    ASSERT_NE(nullptr, spare);
    EXPECT_EQ(-1, rt_list_link(plain, spare, false));
    rt_list_node foreign{nullptr, nullptr, &outside[0]};
    EXPECT_EQ(-1, rt_list_link(list, &foreign, false));
    EXPECT_EQ(-1, rt_list_link(list, nullptr, false));
    rt_list_node_free(spare);
    rt_list_node_free(nullptr);
    rt_list_destroy(plain);
    rt_list_destroy(list);
    EXPECT_EQ(2, g_freed);
}

}  // namespace

namespace {

// A whole copy built in memory of its owner: its bytes end where
// rt_list_copy_embedded_size says, it holds copies in the source's order,
// takes nodes of its own later, and destroying it frees only those (ASan
// reports a free of the owner's memory or a leak).
TEST(RtListEmbedded, CopyInPlaceLivesInItsOwnersMemory)
{
    constexpr uint8_t kGuard = 0x5A;
    for (int n : {0, 1, 6}) {
        SCOPED_TRACE(n);
        rt_list* from = rt_list_create_embedded(sizeof(Item), ByKey, SmallerKeyFirst);
        ASSERT_NE(nullptr, from);
        for (int i = 0; i < n; ++i) {
            const Item item{i % 3, i};
            ASSERT_EQ(0, rt_list_push_copy(from, &item, true));
        }
        const size_t size = rt_list_copy_embedded_size(from);
        ASSERT_GE(size, sizeof(rt_list));
        std::vector<uint64_t> memory(size / 8 + 8);
        auto* place = reinterpret_cast<uint8_t*>(memory.data());
        std::memset(place, kGuard, memory.size() * 8);

        rt_list* copy = rt_list_copy_embedded_in(from, place);
        ASSERT_EQ(static_cast<void*>(copy), static_cast<void*>(place));
        for (size_t i = size; i < memory.size() * 8; ++i) {
            ASSERT_EQ(place[i], kGuard) << "byte " << i << " behind the copy";
        }
        EXPECT_EQ(Seqs(from), Seqs(copy));
        EXPECT_EQ(static_cast<uint32_t>(n), copy->count);
        EXPECT_EQ(from->compare, copy->compare);
        EXPECT_EQ(from->order, copy->order);
        for (rt_list_node* node = copy->first; node != nullptr; node = node->next) {
            EXPECT_GE(reinterpret_cast<uint8_t*>(node), place);
            EXPECT_LT(reinterpret_cast<uint8_t*>(node), place + size);
        }
        if (n > 0) {
            static_cast<Item*>(from->first->item)->seq = 99;  // nothing shared
            EXPECT_NE(99, static_cast<Item*>(copy->first->item)->seq);
            rt_list_remove_node(copy, copy->first);  // a node in the owner's memory
        }
        const Item later{1, 50};
        ASSERT_EQ(0, rt_list_push_copy(copy, &later, true));  // a node of its own
        EXPECT_EQ(static_cast<uint32_t>(n > 0 ? n : 1), copy->count);
        rt_list_destroy(copy);
        for (size_t i = size; i < memory.size() * 8; ++i) {
            ASSERT_EQ(place[i], kGuard) << "byte " << i << " behind the copy";
        }
        EXPECT_EQ(static_cast<uint32_t>(n), from->count);  // the source outlives its copy
        rt_list_destroy(from);
    }
    uint64_t memory[16] = {};
    rt_list* plain = rt_list_create(nullptr, nullptr, nullptr);
    rt_list* mixed = rt_list_create_mixed(nullptr, nullptr, nullptr);
    for (rt_list* refused : {plain, mixed, static_cast<rt_list*>(nullptr)}) {
        EXPECT_EQ(0u, rt_list_copy_embedded_size(refused));
        EXPECT_EQ(nullptr, rt_list_copy_embedded_in(refused, memory));
    }
    rt_list* fixed = rt_list_create_embedded(sizeof(Item), nullptr, nullptr);
    EXPECT_EQ(nullptr, rt_list_copy_embedded_in(fixed, nullptr));
    rt_list_destroy(fixed);
    rt_list_destroy(plain);
    rt_list_destroy(mixed);
}

}  // namespace
