// Red-black tree rebalancing and walks.
#include "rt_rbtree.h"

namespace {

constexpr uintptr_t kBlack = 1;

bool IsBlack(const rt_rb_node* n) {
    return n == nullptr || (n->parent_color & kBlack) != 0;
}
bool IsRed(const rt_rb_node* n) {
    return !IsBlack(n);
}
void SetBlack(rt_rb_node* n) {
    n->parent_color |= kBlack;
}
void SetRed(rt_rb_node* n) {
    n->parent_color &= ~kBlack;
}
void CopyColour(rt_rb_node* to, const rt_rb_node* from) {
    to->parent_color = (to->parent_color & ~kBlack) | (from->parent_color & kBlack);
}
void SetParent(rt_rb_node* n, rt_rb_node* parent) {
    n->parent_color = reinterpret_cast<uintptr_t>(parent) | (n->parent_color & kBlack);
}

// Puts v where u is in u's parent (or at the root).
void Transplant(rt_rb_root* root, rt_rb_node* u, rt_rb_node* v) {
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

void RotateLeft(rt_rb_root* root, rt_rb_node* x, rt_rb_rotate_fn rotated) {
    rt_rb_node* y = x->right;
    x->right = y->left;
    if (y->left != nullptr) {
        SetParent(y->left, x);
    }
    Transplant(root, x, y);
    y->left = x;
    SetParent(x, y);
    if (rotated != nullptr) {
        rotated(x, y);
    }
}

void RotateRight(rt_rb_root* root, rt_rb_node* x, rt_rb_rotate_fn rotated) {
    rt_rb_node* y = x->left;
    x->left = y->right;
    if (y->right != nullptr) {
        SetParent(y->right, x);
    }
    Transplant(root, x, y);
    y->right = x;
    SetParent(x, y);
    if (rotated != nullptr) {
        rotated(x, y);
    }
}

rt_rb_node* Leftmost(rt_rb_node* n) {
    while (n != nullptr && n->left != nullptr) {
        n = n->left;
    }
    return n;
}

rt_rb_node* Rightmost(rt_rb_node* n) {
    while (n != nullptr && n->right != nullptr) {
        n = n->right;
    }
    return n;
}

// The first node of a subtree in post-order: its deepest leftmost leaf.
rt_rb_node* DeepestFirst(rt_rb_node* n) {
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

void EraseFixup(rt_rb_root* root, rt_rb_node* x, rt_rb_node* parent, rt_rb_rotate_fn rotated) {
    while (x != root->node && IsBlack(x)) {
        if (x == parent->left) {
            rt_rb_node* w = parent->right;
            if (IsRed(w)) {
                SetBlack(w);
                SetRed(parent);
                RotateLeft(root, parent, rotated);
                w = parent->right;
            }
            if (IsBlack(w->left) && IsBlack(w->right)) {
                SetRed(w);
                x = parent;
                parent = rt_rb_parent(x);
            } else {
                if (IsBlack(w->right)) {
                    SetBlack(w->left);
                    SetRed(w);
                    RotateRight(root, w, rotated);
                    w = parent->right;
                }
                CopyColour(w, parent);
                SetBlack(parent);
                SetBlack(w->right);
                RotateLeft(root, parent, rotated);
                x = root->node;
                break;
            }
        } else {
            rt_rb_node* w = parent->left;
            if (IsRed(w)) {
                SetBlack(w);
                SetRed(parent);
                RotateRight(root, parent, rotated);
                w = parent->left;
            }
            if (IsBlack(w->left) && IsBlack(w->right)) {
                SetRed(w);
                x = parent;
                parent = rt_rb_parent(x);
            } else {
                if (IsBlack(w->left)) {
                    SetBlack(w->right);
                    SetRed(w);
                    RotateLeft(root, w, rotated);
                    w = parent->left;
                }
                CopyColour(w, parent);
                SetBlack(parent);
                SetBlack(w->left);
                RotateRight(root, parent, rotated);
                x = root->node;
                break;
            }
        }
    }
    if (x != nullptr) {
        SetBlack(x);
    }
}

}  // namespace

void rt_rb_link_node(rt_rb_node* node, rt_rb_node* parent, rt_rb_node** link) {
    node->parent_color = reinterpret_cast<uintptr_t>(parent);  // red
    node->left = node->right = nullptr;
    *link = node;
}

void rt_rb_insert_color_with(rt_rb_node* z, rt_rb_root* root, rt_rb_rotate_fn rotated) {
    rt_rb_node* p;
    while ((p = rt_rb_parent(z)) != nullptr && IsRed(p)) {
        rt_rb_node* g = rt_rb_parent(p);
        if (p == g->left) {
            rt_rb_node* u = g->right;
            if (IsRed(u)) {
                SetBlack(p);
                SetBlack(u);
                SetRed(g);
                z = g;
                continue;
            }
            if (z == p->right) {
                RotateLeft(root, p, rotated);
                z = p;
                p = rt_rb_parent(z);
            }
            SetBlack(p);
            SetRed(g);
            RotateRight(root, g, rotated);
        } else {
            rt_rb_node* u = g->left;
            if (IsRed(u)) {
                SetBlack(p);
                SetBlack(u);
                SetRed(g);
                z = g;
                continue;
            }
            if (z == p->left) {
                RotateRight(root, p, rotated);
                z = p;
                p = rt_rb_parent(z);
            }
            SetBlack(p);
            SetRed(g);
            RotateLeft(root, g, rotated);
        }
    }
    SetBlack(root->node);
}

void rt_rb_insert_color(rt_rb_node* node, rt_rb_root* root) {
    rt_rb_insert_color_with(node, root, nullptr);
}

void rt_rb_erase_with(rt_rb_node* z, rt_rb_root* root, rt_rb_rotate_fn rotated) {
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
        removed_black = IsBlack(y);
        x = y->right;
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
    z->parent_color = 0;
    z->left = z->right = nullptr;
}

void rt_rb_erase(rt_rb_node* node, rt_rb_root* root) {
    rt_rb_erase_with(node, root, nullptr);
}

void rt_rb_replace_node(rt_rb_node* victim, rt_rb_node* replacement, rt_rb_root* root) {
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

rt_rb_node* rt_rb_first(const rt_rb_root* root) {
    return Leftmost(root->node);
}

rt_rb_node* rt_rb_last(const rt_rb_root* root) {
    return Rightmost(root->node);
}

rt_rb_node* rt_rb_next(const rt_rb_node* node) {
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

rt_rb_node* rt_rb_prev(const rt_rb_node* node) {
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

rt_rb_node* rt_rb_first_postorder(const rt_rb_root* root) {
    return root->node != nullptr ? DeepestFirst(root->node) : nullptr;
}

rt_rb_node* rt_rb_next_postorder(const rt_rb_node* node) {
    rt_rb_node* p = rt_rb_parent(node);
    if (p != nullptr && node == p->left && p->right != nullptr) {
        return DeepestFirst(p->right);
    }
    return p;
}
