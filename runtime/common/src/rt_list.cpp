// The runtime's doubly linked list.
#include "rt_list.h"

#include <cstdlib>

namespace {

rt_list_node* NewNode(void* item) {
    auto* node = static_cast<rt_list_node*>(std::calloc(1, sizeof(rt_list_node)));
    if (node != nullptr) {
        node->item = item;
    }
    return node;
}

bool Matches(const rt_list* list, rt_list_node* node, void* key) {
    return list->compare != nullptr ? list->compare(node->item, key) != 0 : node->item == key;
}

rt_list_node* FindNode(rt_list* list, void* key) {
    for (rt_list_node* node = list->first; node != nullptr; node = node->next) {
        if (Matches(list, node, key)) {
            return node;
        }
    }
    return nullptr;
}

bool GoesBefore(const rt_list* list, void* existing, void* new_item) {
    if (list->order != nullptr) {
        return list->order(existing, new_item);
    }
    return reinterpret_cast<uintptr_t>(new_item) < reinterpret_cast<uintptr_t>(existing);
}

}  // namespace

rt_list* rt_list_create(rt_list_free_fn item_free, rt_list_cmp_fn compare, rt_list_order_fn order) {
    auto* list = static_cast<rt_list*>(std::calloc(1, sizeof(rt_list)));
    if (list != nullptr) {
        list->item_free = item_free;
        list->compare = compare;
        list->order = order;
    }
    return list;
}

int rt_list_append(rt_list* list, void* item) {
    rt_list_node* node = NewNode(item);
    if (node == nullptr) {
        return -1;
    }
    node->prev = list->last;
    if (list->last != nullptr) {
        list->last->next = node;
    } else {
        list->first = node;
    }
    list->last = node;
    list->count++;
    return 0;
}

int rt_list_insert_ordered(rt_list* list, void* item) {
    rt_list_node* at = list->first;
    while (at != nullptr && !GoesBefore(list, at->item, item)) {
        at = at->next;
    }
    if (at == nullptr) {
        return rt_list_append(list, item);
    }
    rt_list_node* node = NewNode(item);
    if (node == nullptr) {
        return -1;
    }
    node->next = at;
    node->prev = at->prev;
    if (at->prev != nullptr) {
        at->prev->next = node;
    } else {
        list->first = node;
    }
    at->prev = node;
    list->count++;
    return 0;
}

void* rt_list_find(rt_list* list, void* key) {
    rt_list_node* node = list != nullptr ? FindNode(list, key) : nullptr;
    return node != nullptr ? node->item : nullptr;
}

void rt_list_remove_node(rt_list* list, rt_list_node* node) {
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        list->first = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        list->last = node->prev;
    }
    list->count--;
    if (list->item_free != nullptr) {
        list->item_free(node->item);
    }
    std::free(node);
}

int rt_list_remove(rt_list* list, void* key) {
    rt_list_node* node = list != nullptr ? FindNode(list, key) : nullptr;
    if (node == nullptr) {
        return -1;
    }
    rt_list_remove_node(list, node);
    return 0;
}

void rt_list_destroy(rt_list* list) {
    if (list == nullptr) {
        return;
    }
    while (list->first != nullptr) {
        rt_list_remove_node(list, list->first);
    }
    std::free(list);
}
