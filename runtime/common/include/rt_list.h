// rt_list: the runtime's doubly linked list. Its behaviour is set by the
// functions stored in its head; it has no lock of its own (every owner guards
// its list with its own mutex).
#ifndef RT_LIST_H
#define RT_LIST_H

#include <stdint.h>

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

typedef struct rt_list {
    rt_list_node* first;
    rt_list_node* last;
    uint32_t count;
    rt_list_free_fn item_free;
    rt_list_cmp_fn compare;
    rt_list_order_fn order;
    rt_list_print_fn print;
    uint32_t item_size;  // non-zero: each item lives in its node (rt_list_push_copy)
} rt_list;

// A new empty list; NULL when memory runs out. order may be NULL (ordered
// inserts then go by item address).
rt_list* rt_list_create(rt_list_free_fn item_free, rt_list_cmp_fn compare, rt_list_order_fn order);
// 0, or -1 when no node can be allocated or the list keeps its items in its
// nodes (the list is unchanged).
int rt_list_append(rt_list* list, void* item);
int rt_list_insert_ordered(rt_list* list, void* item);
// Links the item directly behind node `at` of the list: its new node, or
// NULL when no node can be allocated or the list embeds its items.
rt_list_node* rt_list_insert_after(rt_list* list, rt_list_node* at, void* item);
// A list whose items of item_size bytes (not 0) are copied into their nodes:
// one allocation per item, released with its node.
rt_list* rt_list_create_embedded(uint32_t item_size, rt_list_cmp_fn compare, rt_list_order_fn order);
// Appends (or inserts in order) a copy of the item; 0, or -1 when the list
// does not embed its items or no node can be allocated.
int rt_list_push_copy(rt_list* list, const void* item, bool ordered);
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
