// rt_list: the runtime's doubly linked list. Its behaviour is set by the
// functions stored in its head; it has no lock of its own (every owner guards
// its list with its own mutex).
#ifndef RT_LIST_H
#define RT_LIST_H

#include <stddef.h>
#include <stdint.h>

#include "rt_region.h"

typedef void (*rt_list_free_fn)(void* item);
// Non-zero when the item matches the key.
typedef int (*rt_list_cmp_fn)(void* item, void* key);
// True when new_item goes in front of existing.
typedef bool (*rt_list_order_fn)(void* existing, void* new_item);
typedef void (*rt_list_print_fn)(void* item);

typedef struct rt_list_node {
    struct rt_list_node* prev;
    struct rt_list_node* next;
    void* item;
} rt_list_node;

// item_size of a list that keeps items by pointer and also takes items that
// live in nodes of their own size (rt_list_node_new, rt_list_link).
enum { RT_LIST_MIXED = 0xFFFFFFFFu };

typedef struct rt_list {
    rt_list_node* first;
    rt_list_node* last;
    uint32_t count;
    uint8_t block_in_list;  // the block lies in the list's own allocation (rt_list_copy_embedded)
    uint8_t in_owner;       // the head lies in memory of its owner (rt_list_copy_embedded_in): never freed
    uint8_t pooled;         // the nodes come from a store of the list's own (rt_list_create_pooled)
    uint8_t regional;       // the head and its nodes lie in a region (rt_list_create_embedded_in)
    rt_list_free_fn item_free;
    rt_list_cmp_fn compare;
    rt_list_order_fn order;
    rt_list_print_fn print;
    uint32_t item_size;  // 0: items by pointer; RT_LIST_MIXED; else each item lives in its node
    // Nodes made together by rt_list_append_copies: one allocation, released
    // with the list, never node by node. A pooled list (its items are kept by
    // pointer, so it has no such block) keeps its node store here.
    void* block;
    size_t block_size;
    // The node that the last rt_list_insert_before linked; forgotten (NULL)
    // when that node leaves the list. Owners that keep their list sorted
    // start their searches for the next place there.
    rt_list_node* cursor;
} rt_list;

// A new empty list; NULL when memory runs out. order may be NULL (ordered
// inserts then go by item address).
rt_list* rt_list_create(rt_list_free_fn item_free, rt_list_cmp_fn compare, rt_list_order_fn order);
// A list as rt_list_create whose nodes come from chunks of its own instead of
// one allocation each: the nodes of a long list lie together in the order
// they were made (a walk over the list then reads a few contiguous runs, not
// one scattered line per item). A removed node goes back to the list's store
// for the next insert; the chunks are released with the list. For lists that
// are walked often and long-lived, such as a model's layers.
rt_list* rt_list_create_pooled(rt_list_free_fn item_free, rt_list_cmp_fn compare, rt_list_order_fn order);
// 0, or -1 when no node can be allocated or the list keeps its items in its
// nodes with a fixed size (the list is unchanged).
int rt_list_append(rt_list* list, void* item);
int rt_list_insert_ordered(rt_list* list, void* item);
// Links the item directly behind node `at` of the list: its new node, or
// NULL when no node can be allocated or the list embeds its items.
rt_list_node* rt_list_insert_after(rt_list* list, rt_list_node* at, void* item);
// Links the item directly in front of node `at` (at the tail when `at` is
// NULL) and makes its node the list's cursor: the node, or NULL when no node
// can be allocated or the list embeds its items.
rt_list_node* rt_list_insert_before(rt_list* list, rt_list_node* at, void* item);
// A list whose items of item_size bytes (not 0) are copied into their nodes:
// one allocation per item, released with its node.
rt_list* rt_list_create_embedded(uint32_t item_size, rt_list_cmp_fn compare, rt_list_order_fn order);
// As rt_list_create_embedded, the head and the node of every item pushed
// taken from `region` (the heap when it is NULL) and given back there; the
// region must outlive the list.
rt_list* rt_list_create_embedded_in(rt_region* region, uint32_t item_size, rt_list_cmp_fn compare,
                                    rt_list_order_fn order);
// Appends (or inserts in order) a copy of the item; 0, or -1 when the list
// does not embed its items with a fixed size or no node can be allocated.
int rt_list_push_copy(rt_list* list, const void* item, bool ordered);
// Appends copies of every item of `from` to `to`, both embedding items of the
// same fixed size, in one allocation for all of them (its nodes go back with
// the list). 0, or -1 with nothing appended.
int rt_list_append_copies(rt_list* to, const rt_list* from);
// A new list as rt_list_create_embedded with the item size, compare and order
// of `from` followed by rt_list_append_copies, the list and every node in one
// allocation; NULL when `from` does not embed items of a fixed size or
// memory runs out.
rt_list* rt_list_copy_embedded(const rt_list* from);
// The bytes rt_list_copy_embedded_in needs for a copy of `from`; 0 when
// `from` does not embed items of a fixed size.
size_t rt_list_copy_embedded_size(const rt_list* from);
// rt_list_copy_embedded built at `place` (rt_list_copy_embedded_size(from)
// bytes, 8-byte aligned), memory its owner gives: the list never frees it.
// rt_list_destroy frees only the nodes the list allocated itself later; the
// owner releases `place` after that. NULL when `from` does not embed items of
// a fixed size.
rt_list* rt_list_copy_embedded_in(const rt_list* from, void* place);
// A node not yet in a list whose item is `size` bytes inside it (unset,
// 16-byte aligned), for a list of RT_LIST_MIXED; NULL when memory runs out.
rt_list_node* rt_list_node_new(size_t size);
// Appends (or inserts in order) a node of rt_list_node_new: 0, or -1 when the
// list is not RT_LIST_MIXED (the node stays the caller's).
int rt_list_link(rt_list* list, rt_list_node* node, bool ordered);
// Releases a node of rt_list_node_new that is in no list; NULL does nothing.
void rt_list_node_free(rt_list_node* node);
// A list of RT_LIST_MIXED: items pushed by pointer go through item_free when
// they are removed; items in their own nodes go with their nodes.
rt_list* rt_list_create_mixed(rt_list_free_fn item_free, rt_list_cmp_fn compare, rt_list_order_fn order);
// The item of the first node that matches key, or NULL.
void* rt_list_find(rt_list* list, void* key);
// Unlinks the first node that matches key, releases its item through the
// item-free function and frees the node. 0, or -1 when nothing matched.
int rt_list_remove(rt_list* list, void* key);
// The same for a node of this list.
void rt_list_remove_node(rt_list* list, rt_list_node* node);
// Removes every node as above, then frees the head; NULL does nothing.
void rt_list_destroy(rt_list* list);

#endif
