// The intrusive red-black tree: random inserts and erases keep the colouring
// rules and the order; the walks visit every node once.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "rt_rbtree.h"

namespace {

struct Node {
    int key;
    rt_rb_node rb;
};

Node* Of(rt_rb_node* n) { return RT_RB_ENTRY(n, Node, rb); }

// A null child counts as black; a set low bit of parent_color marks a black node.
bool Black(const rt_rb_node* n) { return n == nullptr || (n->parent_color & 1) != 0; }

// Black height of a subtree; checks order, parents and the red rule.
int Check(const rt_rb_node* n, const rt_rb_node* parent)
{
    if (n == nullptr) {
        return 1;
    }
    // Each node's parent link must match the node the walk came from.
    EXPECT_EQ(parent, rt_rb_parent(n));
    if (!Black(n)) {
        EXPECT_TRUE(Black(n->left) && Black(n->right)) << "red node with a red child";
    }
    if (n->left != nullptr) {
        EXPECT_LE(Of(const_cast<rt_rb_node*>(n->left))->key, Of(const_cast<rt_rb_node*>(n))->key);
    }
    if (n->right != nullptr) {
        EXPECT_GE(Of(const_cast<rt_rb_node*>(n->right))->key, Of(const_cast<rt_rb_node*>(n))->key);
    }
    int l = Check(n->left, n), r = Check(n->right, n);
    EXPECT_EQ(l, r) << "unequal black heights";
    // Leaves count one, and each black node adds one to the equal height of its two subtrees.
    return l + (Black(n) ? 1 : 0);
}

// The allocator's rule: a key that is not larger goes left, so later equal keys come first.
void Insert(rt_rb_root* root, Node* node)
{
    rt_rb_node** link = &root->node;
    rt_rb_node* parent = nullptr;
    while (*link != nullptr) {
        parent = *link;
        link = Of(parent)->key < node->key ? &parent->right : &parent->left;
    }
    rt_rb_link_node(&node->rb, parent, link);
    rt_rb_insert_color(&node->rb, root);
}

std::vector<int> InOrder(const rt_rb_root* root)
{
    std::vector<int> out;
    for (rt_rb_node* n = rt_rb_first(root); n != nullptr; n = rt_rb_next(n)) {
        out.push_back(Of(n)->key);
    }
    return out;
}

TEST(RbTree, RandomInsertsAndErasesKeepTheRules)
{
    std::mt19937 rng(3);
    std::vector<Node> nodes(2000);
    for (size_t i = 0; i < nodes.size(); i++) {
        // 2000 keys drawn from 500 values force many duplicates and exercise the equal-key path.
        nodes[i].key = static_cast<int>(rng() % 500);  // many equal keys
    }
    rt_rb_root root{nullptr};
    std::multiset<int> model;
    std::vector<Node*> in_tree;
    for (Node& n : nodes) {
        Insert(&root, &n);
        model.insert(n.key);
        in_tree.push_back(&n);
        // About one insert in three is followed by erasing a random node still in the tree.
        if (rng() % 3 == 0) {
            size_t victim = rng() % in_tree.size();
            rt_rb_erase(&in_tree[victim]->rb, &root);
            // find then erase removes one copy of the key, not all of them.
            model.erase(model.find(in_tree[victim]->key));
            in_tree.erase(in_tree.begin() + static_cast<long>(victim));
        }
    }
    Check(root.node, nullptr);
    EXPECT_TRUE(Black(root.node));
    EXPECT_EQ(std::vector<int>(model.begin(), model.end()), InOrder(&root));
    // Backwards from the last.
    std::vector<int> back;
    for (rt_rb_node* n = rt_rb_last(&root); n != nullptr; n = rt_rb_prev(n)) {
        back.push_back(Of(n)->key);
    }
    EXPECT_EQ(std::vector<int>(model.rbegin(), model.rend()), back);
    // Post-order visits every node once, children before parents.
    std::set<rt_rb_node*> seen;
    // A node is visited only after both its children, and no node twice.
    for (rt_rb_node* n = rt_rb_first_postorder(&root); n != nullptr; n = rt_rb_next_postorder(n)) {
        EXPECT_TRUE(n->left == nullptr || seen.count(n->left));
        EXPECT_TRUE(n->right == nullptr || seen.count(n->right));
        EXPECT_TRUE(seen.insert(n).second);
    }
    EXPECT_EQ(in_tree.size(), seen.size());
    // Erasing everything leaves an empty tree.
    for (Node* n : in_tree) {
        rt_rb_erase(&n->rb, &root);
    }
    EXPECT_EQ(nullptr, root.node);
}

TEST(RbTree, EqualKeysInsertedLaterComeFirst)
{
    // Three equal keys inserted a, b, c must be walked c, b, a, as each new one goes left of the
    // others.
    Node a{5, {}}, b{5, {}}, c{5, {}};
    rt_rb_root root{nullptr};
    for (Node* n : {&a, &b, &c}) {
        Insert(&root, n);
    }
    rt_rb_node* first = rt_rb_first(&root);
    EXPECT_EQ(&c.rb, first);
    EXPECT_EQ(&b.rb, rt_rb_next(first));
    EXPECT_EQ(&a.rb, rt_rb_next(rt_rb_next(first)));
}

// The rotation callbacks are captureless lambdas, so they count through a global.
int g_rotations = 0;

TEST(RbTree, ReplaceAndRotationCallback)
{
    std::vector<Node> nodes(64);
    rt_rb_root root{nullptr};
    for (size_t i = 0; i < nodes.size(); i++) {
        nodes[i].key = static_cast<int>(i);
        rt_rb_node** link = &root.node;
        rt_rb_node* parent = nullptr;
        while (*link != nullptr) {
            parent = *link;
            link = Of(parent)->key < nodes[i].key ? &parent->right : &parent->left;
        }
        rt_rb_link_node(&nodes[i].rb, parent, link);
        rt_rb_insert_color_with(&nodes[i].rb, &root, [](rt_rb_node*, rt_rb_node*) { g_rotations++; });
    }
    EXPECT_GT(g_rotations, 0);  // ascending inserts must rotate
    Node twin{30, {}};
    // twin takes nodes[30]'s place with the same key, so the order and colours must hold
    // unchanged.
    rt_rb_replace_node(&nodes[30].rb, &twin.rb, &root);
    Check(root.node, nullptr);
    std::vector<int> expected(64);
    for (int i = 0; i < 64; i++) {
        expected[static_cast<size_t>(i)] = i;
    }
    EXPECT_EQ(expected, InOrder(&root));
    const int before = g_rotations;
    for (int i = 0; i < 64; i += 2) {
        // Key 30 is erased through twin, because nodes[30] left the tree when it was replaced.
        rt_rb_erase_with(i == 30 ? &twin.rb : &nodes[static_cast<size_t>(i)].rb, &root,
                         [](rt_rb_node*, rt_rb_node*) { g_rotations++; });
        Check(root.node, nullptr);
    }
    EXPECT_GT(g_rotations, before);
}

}  // namespace
