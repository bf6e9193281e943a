// An intrusive red-black tree. The node lives inside the record; the parent
// word holds the parent's address with the colour in bit 0 (1 = black).
// Callers descend and link new nodes themselves (so that they choose the
// order), then let the tree rebalance.
#ifndef RT_RBTREE_H
#define RT_RBTREE_H

#include <stddef.h>
#include <stdint.h>

typedef struct rt_rb_node {
    uintptr_t parent_color;
    struct rt_rb_node* right;
    struct rt_rb_node* left;
} rt_rb_node;

typedef struct rt_rb_root {
    rt_rb_node* node;
} rt_rb_root;

// Called after every rotation with the node that went down and the one that
// took its place (for trees that keep per-subtree data); may be NULL.
typedef void (*rt_rb_rotate_fn)(rt_rb_node* old_top, rt_rb_node* new_top);

inline rt_rb_node* rt_rb_parent(const rt_rb_node* node)
{
    return reinterpret_cast<rt_rb_node*>(node->parent_color & ~uintptr_t{3});
}

// Links a new (red) node as the child `*link` of parent (NULL for the root).
void rt_rb_link_node(rt_rb_node* node, rt_rb_node* parent, rt_rb_node** link);
// Rebalances after rt_rb_link_node.
void rt_rb_insert_color(rt_rb_node* node, rt_rb_root* root);
void rt_rb_insert_color_with(rt_rb_node* node, rt_rb_root* root, rt_rb_rotate_fn rotated);
void rt_rb_erase(rt_rb_node* node, rt_rb_root* root);
void rt_rb_erase_with(rt_rb_node* node, rt_rb_root* root, rt_rb_rotate_fn rotated);
// Puts `replacement` where `victim` is, without rebalancing (same key).
void rt_rb_replace_node(rt_rb_node* victim, rt_rb_node* replacement, rt_rb_root* root);

// In-order walk.
rt_rb_node* rt_rb_first(const rt_rb_root* root);
rt_rb_node* rt_rb_last(const rt_rb_root* root);
rt_rb_node* rt_rb_next(const rt_rb_node* node);
rt_rb_node* rt_rb_prev(const rt_rb_node* node);
// Post-order walk: children before their parent (safe for releasing nodes).
rt_rb_node* rt_rb_first_postorder(const rt_rb_root* root);
rt_rb_node* rt_rb_next_postorder(const rt_rb_node* node);

#define RT_RB_ENTRY(node, type, member) reinterpret_cast<type*>(reinterpret_cast<char*>(node) - offsetof(type, member))

#endif
