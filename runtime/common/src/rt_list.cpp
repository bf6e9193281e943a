// The runtime's doubly linked list.
#include "rt_list.h"

#include <cstdlib>
#include <cstring>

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

namespace {

// Links a new node at the end, or before the first item it goes in front of.
void Link(rt_list* list, rt_list_node* node, bool ordered) {
    rt_list_node* at = list->first;
    while (ordered && at != nullptr && !GoesBefore(list, at->item, node->item)) {
        at = at->next;
    }
    if (!ordered || at == nullptr) {
        node->prev = list->last;
        if (list->last != nullptr) {
            list->last->next = node;
        } else {
            list->first = node;
        }
        list->last = node;
    } else {
        node->next = at;
        node->prev = at->prev;
        if (at->prev != nullptr) {
            at->prev->next = node;
        } else {
            list->first = node;
        }
        at->prev = node;
    }
    list->count++;
}

int Push(rt_list* list, void* item, bool ordered) {
    if (list->item_size != 0) {
        return -1;  // its items live in their nodes: rt_list_push_copy
    }
    rt_list_node* node = NewNode(item);
    if (node == nullptr) {
        return -1;
    }
    Link(list, node, ordered);
    return 0;
}

}  // namespace

int rt_list_append(rt_list* list, void* item) { return Push(list, item, false); }

int rt_list_insert_ordered(rt_list* list, void* item) { return Push(list, item, true); }

rt_list_node* rt_list_insert_after(rt_list* list, rt_list_node* at, void* item) {
    if (list == nullptr || at == nullptr || list->item_size != 0) {
        return nullptr;
    }
    rt_list_node* node = NewNode(item);
    if (node == nullptr) {
        return nullptr;
    }
    node->prev = at;
    node->next = at->next;
    if (at->next != nullptr) {
        at->next->prev = node;
    } else {
        list->last = node;
    }
    at->next = node;
    list->count++;
    return node;
}

rt_list* rt_list_create_embedded(uint32_t item_size, rt_list_cmp_fn compare, rt_list_order_fn order) {
    rt_list* list = item_size != 0 ? rt_list_create(nullptr, compare, order) : nullptr;
    if (list != nullptr) {
        list->item_size = item_size;
    }
    return list;
}

int rt_list_push_copy(rt_list* list, const void* item, bool ordered) {
    if (list == nullptr || list->item_size == 0 || item == nullptr) {
        return -1;
    }
    auto* node = static_cast<rt_list_node*>(std::malloc(sizeof(rt_list_node) + list->item_size));
    if (node == nullptr) {
        return -1;
    }
    node->prev = nullptr;
    node->next = nullptr;
    node->item = node + 1;
    std::memcpy(node->item, item, list->item_size);
    Link(list, node, ordered);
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
    if (list->item_free != nullptr && list->item_size == 0) {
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
