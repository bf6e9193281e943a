// An intrusive circular doubly linked list: the link lives inside the record
// and the head is a link of its own. The allocators keep their chunk lists
// and size-ordered free lists with it.
#ifndef RT_DLIST_H
#define RT_DLIST_H

#include <stddef.h>

struct rt_dlink {
    rt_dlink* next;
    rt_dlink* prev;
};

inline void rt_dlist_init(rt_dlink* head)
{
    head->next = head;
    head->prev = head;
}
inline bool rt_dlist_empty(const rt_dlink* head) { return head->next == head; }
// Links node just before `at` (at the tail when `at` is the head).
inline void rt_dlist_insert_before(rt_dlink* at, rt_dlink* node)
{
    node->next = at;
    node->prev = at->prev;
    at->prev->next = node;
    at->prev = node;
}
// Links node just after `at` (at the front when `at` is the head).
inline void rt_dlist_insert_after(rt_dlink* at, rt_dlink* node) { rt_dlist_insert_before(at->next, node); }
inline void rt_dlist_unlink(rt_dlink* node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = nullptr;
    node->prev = nullptr;
}
inline bool rt_dlist_linked(const rt_dlink* node) { return node->next != nullptr; }

// The record that holds a link.
#define RT_DLIST_ENTRY(link, type, member) \
    reinterpret_cast<type*>(reinterpret_cast<char*>(link) - offsetof(type, member))

#endif
