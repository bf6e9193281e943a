// Red-black tree rebalancing and walks.
#include "rt_rbtree.h"

namespace {

constexpr uintptr_t kBlack = 1;

// A null child counts as black, as absent leaves do in a red-black tree, so the fixup loops can
// test missing uncles and nephews without checking for null first.
bool IsBlack(const rt_rb_node* n) { return n == nullptr || (n->parent_color & kBlack) != 0; }
bool IsRed(const rt_rb_node* n) { return !IsBlack(n); }
void SetBlack(rt_rb_node* n) { n->parent_color |= kBlack; }
void SetRed(rt_rb_node* n) { n->parent_color &= ~kBlack; }
void CopyColour(rt_rb_node* to, const rt_rb_node* from)
{
    to->parent_color = (to->parent_color & ~kBlack) | (from->parent_color & kBlack);
}
void SetParent(rt_rb_node* n, rt_rb_node* parent)
{
    // Keeps the colour bit. The parent address must have bit 0 clear, and bit 1 too, since
    // rt_rb_parent masks both off.
    n->parent_color = reinterpret_cast<uintptr_t>(parent) | (n->parent_color & kBlack);
}

// Puts v where u is in u's parent (or at the root).
void Transplant(rt_rb_root* root, rt_rb_node* u, rt_rb_node* v)
{
    rt_rb_node* p = rt_rb_parent(u);
    if (p == nullptr) {
        root->node = v;
    } else if (u == p->left) {
        p->left = v;
    } else {
        p->right = v;
    }
    if (v != nullptr) {
        SetParent(v, p);
    }
}

// Children by side: 0 = left, 1 = right; the mirror image swaps them.
rt_rb_node*& Child(rt_rb_node* n, int side) { return side == 0 ? n->left : n->right; }

// Rotates x down towards `side`: its child on the other side takes its place.
void Rotate(rt_rb_root* root, rt_rb_node* x, int side, rt_rb_rotate_fn rotated)
{
    // For side 0 (a left rotation), y = x->right, y's left subtree becomes x's right, y takes x's
    // place and x becomes y's left child. Colours are unchanged, and the callback runs once all
    // links are set.
    rt_rb_node* y = Child(x, 1 - side);
    Child(x, 1 - side) = Child(y, side);
    if (Child(y, side) != nullptr) {
        SetParent(Child(y, side), x);
    }
    Transplant(root, x, y);
    Child(y, side) = x;
    SetParent(x, y);
    if (rotated != nullptr) {
        rotated(x, y);
    }
}

rt_rb_node* Leftmost(rt_rb_node* n)
{
    while (n != nullptr && n->left != nullptr) {
        n = n->left;
    }
    return n;
}

rt_rb_node* Rightmost(rt_rb_node* n)
{
    while (n != nullptr && n->right != nullptr) {
        n = n->right;
    }
    return n;
}

// The first node of a subtree in post-order: its deepest leftmost leaf.
rt_rb_node* DeepestFirst(rt_rb_node* n)
{
    // n must be non-null. The walk goes right only when there is no left child, so it ends on a
    // leaf.
    for (;;) {
        if (n->left != nullptr) {
            n = n->left;
        } else if (n->right != nullptr) {
            n = n->right;
        } else {
            return n;
        }
    }
}

void EraseFixup(rt_rb_root* root, rt_rb_node* x, rt_rb_node* parent, rt_rb_rotate_fn rotated)
{
    // x may be null, which is why its parent is passed separately. x carries an extra black that
    // the loop moves up the tree or removes with a rotation.
    while (x != root->node && IsBlack(x)) {
        const int side = x == parent->left ? 0 : 1;  // x's side; w is its sibling
        rt_rb_node* w = Child(parent, 1 - side);
        // A red sibling is recoloured and rotated above the parent, so x then has a black sibling.
        if (IsRed(w)) {
            SetBlack(w);
            SetRed(parent);
            Rotate(root, parent, side, rotated);
            w = Child(parent, 1 - side);
        }
        // With both nephews black, the sibling turns red and the deficit moves up to the parent. A
        // red parent ends the loop and is blackened at the end.
        if (IsBlack(w->left) && IsBlack(w->right)) {
            SetRed(w);
            x = parent;
            parent = rt_rb_parent(x);
            continue;
        }
        // Here the near nephew is red: rotating the sibling away from x leaves a black sibling
        // whose far child is red.
        if (IsBlack(Child(w, 1 - side))) {
            SetBlack(Child(w, side));
            SetRed(w);
            Rotate(root, w, 1 - side, rotated);
            w = Child(parent, 1 - side);
        }
        CopyColour(w, parent);
        SetBlack(parent);
        SetBlack(Child(w, 1 - side));
        Rotate(root, parent, side, rotated);
        // The final rotation restores the black height, and pointing x at the root ends the loop.
        x = root->node;
        break;
    }
    if (x != nullptr) {
        SetBlack(x);
    }
}

}  // namespace

void rt_rb_link_node(rt_rb_node* node, rt_rb_node* parent, rt_rb_node** link)
{
    // Bit 0 is clear, so the new node starts red.
    node->parent_color = reinterpret_cast<uintptr_t>(parent);  // red
    node->left = node->right = nullptr;
    *link = node;
}

void rt_rb_insert_color_with(rt_rb_node* z, rt_rb_root* root, rt_rb_rotate_fn rotated)
{
    rt_rb_node* p;
    while ((p = rt_rb_parent(z)) != nullptr && IsRed(p)) {
        rt_rb_node* g = rt_rb_parent(p);
        // g exists because a red node is never the root; the last line of this function keeps the
        // root black.
        const int side = p == g->left ? 0 : 1;  // p's side under g
        rt_rb_node* u = Child(g, 1 - side);
        // A red uncle is fixed by recolouring alone, which may move the red-red conflict two
        // levels up to g.
        if (IsRed(u)) {
            SetBlack(p);
            SetBlack(u);
            SetRed(g);
            z = g;
            continue;
        }
        // An inner grandchild is rotated to the outer position, and p and z swap roles.
        if (z == Child(p, 1 - side)) {
            Rotate(root, p, side, rotated);
            z = p;
            p = rt_rb_parent(z);
        }
        SetBlack(p);
        SetRed(g);
        Rotate(root, g, 1 - side, rotated);
    }
    SetBlack(root->node);
}

void rt_rb_insert_color(rt_rb_node* node, rt_rb_root* root) { rt_rb_insert_color_with(node, root, nullptr); }

void rt_rb_erase_with(rt_rb_node* z, rt_rb_root* root, rt_rb_rotate_fn rotated)
{
    rt_rb_node* x;
    rt_rb_node* x_parent;
    bool removed_black = IsBlack(z);
    if (z->left == nullptr) {
        x = z->right;
        x_parent = rt_rb_parent(z);
        Transplant(root, z, z->right);
    } else if (z->right == nullptr) {
        x = z->left;
        x_parent = rt_rb_parent(z);
        Transplant(root, z, z->left);
    } else {
        rt_rb_node* y = Leftmost(z->right);
        // y, the in-order successor, has no left child. It takes z's place and colour, so the
        // colour that leaves the tree is y's.
        removed_black = IsBlack(y);
        x = y->right;
        // When y is z's right child, x stays under y.
        if (rt_rb_parent(y) == z) {
            x_parent = y;
        } else {
            x_parent = rt_rb_parent(y);
            Transplant(root, y, y->right);
            y->right = z->right;
            SetParent(y->right, y);
        }
        Transplant(root, z, y);
        y->left = z->left;
        SetParent(y->left, y);
        CopyColour(y, z);
    }
    if (removed_black) {
        EraseFixup(root, x, x_parent, rotated);
    }
    // The erased node is unlinked and left red with no parent or children.
    z->parent_color = 0;
    z->left = z->right = nullptr;
}

void rt_rb_erase(rt_rb_node* node, rt_rb_root* root) { rt_rb_erase_with(node, root, nullptr); }

void rt_rb_replace_node(rt_rb_node* victim, rt_rb_node* replacement, rt_rb_root* root)
{
    *replacement = *victim;
    Transplant(root, victim, replacement);
    CopyColour(replacement, victim);
    if (victim->left != nullptr) {
        SetParent(victim->left, replacement);
    }
    if (victim->right != nullptr) {
        SetParent(victim->right, replacement);
    }
}

rt_rb_node* rt_rb_first(const rt_rb_root* root) { return Leftmost(root->node); }

rt_rb_node* rt_rb_last(const rt_rb_root* root) { return Rightmost(root->node); }

rt_rb_node* rt_rb_next(const rt_rb_node* node)
{
    // Example: root 5, left 3, 3's right 4. next(4) climbs from 4 to 3, then finds 3 is the left
    // child of 5 and returns 5. After the last node it returns null.
    if (node->right != nullptr) {
        return Leftmost(node->right);
    }
    rt_rb_node* p = rt_rb_parent(node);
    while (p != nullptr && node == p->right) {
        node = p;
        p = rt_rb_parent(p);
    }
    return p;
}

rt_rb_node* rt_rb_prev(const rt_rb_node* node)
{
    if (node->left != nullptr) {
        return Rightmost(node->left);
    }
    rt_rb_node* p = rt_rb_parent(node);
    while (p != nullptr && node == p->left) {
        node = p;
        p = rt_rb_parent(p);
    }
    return p;
}

rt_rb_node* rt_rb_first_postorder(const rt_rb_root* root)
{
    return root->node != nullptr ? DeepestFirst(root->node) : nullptr;
}

rt_rb_node* rt_rb_next_postorder(const rt_rb_node* node)
{
    rt_rb_node* p = rt_rb_parent(node);
    // A left child with a right sibling is followed by that sibling's subtree; otherwise the
    // parent comes next. Only the parent is read, so the caller may release the node once it has
    // the next one.
    if (p != nullptr && node == p->left && p->right != nullptr) {
        return DeepestFirst(p->right);
    }
    return p;
}
