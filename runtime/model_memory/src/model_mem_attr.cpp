// Model memory attribute records: one record per memory request with one
// entry per core, grouped by the caller's group id, and the allocation
// history as memory nodes. No locks here: the owners hold theirs.
#include <cstdlib>
#include <cstring>

#include "model_mem_attr.h"

namespace {

// Item destructor of a group's attribute list: destroying that list frees each attribute together
// with its entries and batch_base.
void attr_item_free(void* item) { model_mem_attr_free(static_cast<model_mem_attr*>(item)); }
// Attribute lists are searched and removed from by key: the key argument points at a uint64_t, and
// the result is nonzero on a match.
int attr_compare(void* item, void* key)
{
    return static_cast<model_mem_attr*>(item)->key == *static_cast<uint64_t*>(key);
}

// Destroying the group list frees each group's attributes first, then the group itself.
void group_item_free(void* item)
{
    auto* g = static_cast<mem_attr_group*>(item);
    rt_list_destroy(g->attrs);
    std::free(g);
}
// Groups match by id. Lookups are only made for ids of 0 or more, so a group with id -1 is never
// found and every -1 request gets its own group.
int group_compare(void* item, void* key)
{
    return static_cast<mem_attr_group*>(item)->id == *static_cast<int32_t*>(key);
}

void node_item_free(void* item) { std::free(item); }
// Memory nodes match by identity. Freeing a node frees only the node and never the attribute it
// points to, which its group owns.
int node_compare(void* item, void* key) { return item == key; }

// Only these three types get a second set of entries when twin is set; inout and weight DDR keep
// one entry per core whatever twin says.
bool twinned(uint32_t type)
{
    return type == MEM_TYPE_DLC_SSRAM || type == MEM_TYPE_DLC_DDR || type == MEM_TYPE_WEIGHT_SSRAM;
}

// The group is appended to the caller's list with an empty attribute list. On any failure, nothing
// is left in the list and NULL is returned.
mem_attr_group* new_group(rt_list* groups, int32_t id, uint32_t type)
{
    auto* g = static_cast<mem_attr_group*>(std::calloc(1, sizeof(mem_attr_group)));
    if (g == nullptr) {
        return nullptr;
    }
    g->id = id;
    g->type = type;
    g->attrs = rt_list_create(attr_item_free, attr_compare, nullptr);
    if (g->attrs == nullptr || rt_list_append(groups, g) != 0) {
        rt_list_destroy(g->attrs);
        std::free(g);
        return nullptr;
    }
    return g;
}

}  // namespace

int mem_attr_group_list_init(rt_list** list)
{
    *list = rt_list_create(group_item_free, group_compare, nullptr);
    return *list != nullptr ? 0 : -1;
}

int mem_node_list_init(rt_list** list)
{
    *list = rt_list_create(node_item_free, node_compare, nullptr);
    return *list != nullptr ? 0 : -1;
}

model_mem_attr* model_mem_attr_new(uint64_t key, uint32_t core_num, const uint32_t* sizes, uint32_t type, uint32_t twin,
                                   const uint32_t words[6])
{
    // A die counts its cores in a byte: no request has more entries than that
    // (twice as many for a twin), whatever count its caller passed.
    if (type > MEM_TYPE_WEIGHT_DDR || core_num == 0 || core_num > UINT8_MAX || sizes == nullptr) {
        return nullptr;
    }
    // For example, core_num 3 with twin set on type 0 gives 6 entries; entry i takes sizes[i %
    // core_num], so the second half repeats the first.
    const uint32_t count = twin != 0 && twinned(type) ? core_num * 2 : core_num;
    auto* a = static_cast<model_mem_attr*>(std::calloc(1, sizeof(model_mem_attr)));
    auto* e = static_cast<mem_attr_entry*>(std::calloc(count, sizeof(mem_attr_entry)));
    if (a == nullptr || e == nullptr) {
        std::free(a);
        std::free(e);
        return nullptr;
    }
    a->key = key;
    a->type = type;
    a->core_num = core_num;
    // entry_num2 starts equal to entry_num.
    a->entry_num = a->entry_num2 = count;
    std::memcpy(a->word, words, sizeof a->word);
    a->entries = e;
    uint64_t total = 0;
    uint32_t largest = 0;
    // The largest size is taken over the core_num given sizes only, so twin entries add no new
    // values.
    for (uint32_t i = 0; i < core_num; ++i) {
        largest = sizes[i] > largest ? sizes[i] : largest;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = sizes[i % core_num];
        e[i].size = size;
        switch (type) {
            // SSRAM types give every entry the largest core size: sizes {100, 300, 200} become 300
            // each, for a total of 900 (1800 with twin).
            case MEM_TYPE_DLC_SSRAM:
            case MEM_TYPE_WEIGHT_SSRAM:
                e[i].alloc_size = largest;
                break;
            case MEM_TYPE_DLC_DDR: {
                const uint32_t align = words[5];
                // DDR entries are rounded up to the alignment in words[5], in 64 bits: with 512, a
                // size of 100 becomes 512 and 600 becomes 1024. An alignment of 0 keeps the size
                // as asked.
                const uint64_t rounded = align != 0 ? (uint64_t{size} + align - 1) / align * align : size;
                e[i].alloc_size = static_cast<uint32_t>(rounded);
                break;
            }
            default:
                e[i].alloc_size = size;
                break;
        }
        // The sum is kept in 64 bits so the overflow check below sees the true total.
        total += e[i].alloc_size;
    }
    // The total is a 32-bit size: entries that add up to more are refused,
    // never kept with a wrapped total that would place them over others.
    if (total > UINT32_MAX) {
        std::free(e);
        std::free(a);
        return nullptr;
    }
    a->total_size = static_cast<uint32_t>(total);
    return a;
}

// NULL is ignored. The attribute is not unlinked from its group's list, so the caller must not
// free one that a list still holds.
void model_mem_attr_free(model_mem_attr* attr)
{
    if (attr != nullptr) {
        std::free(attr->entries);
        std::free(attr->batch_base);
        std::free(attr);
    }
}

// An existing group is looked up only for ids of 0 or more, and it must have the same type.
// Otherwise a new group is made before the attribute is built, so if building then fails, that new
// group stays in the list, empty.
model_mem_attr* insert_model_mem_attr(rt_list* groups, int32_t group_id, uint64_t key, uint32_t core_num,
                                      const uint32_t* sizes, uint32_t type, uint32_t twin, const uint32_t words[6])
{
    mem_attr_group* g = nullptr;
    if (group_id >= 0) {
        g = static_cast<mem_attr_group*>(rt_list_find(groups, &group_id));
        if (g != nullptr && g->type != type) {
            return nullptr;
        }
    }
    if (g == nullptr) {
        g = new_group(groups, group_id, type);
        if (g == nullptr) {
            return nullptr;
        }
    }
    model_mem_attr* a = model_mem_attr_new(key, core_num, sizes, type, twin, words);
    if (a == nullptr) {
        return nullptr;
    }
    if (rt_list_append(g->attrs, a) != 0) {
        model_mem_attr_free(a);
        return nullptr;
    }
    a->group = g;
    // attr_count mirrors the list length. allocated is cleared because the group has changed and
    // must be placed again.
    g->attr_count = g->attrs->count;
    g->allocated = 0;
    return a;
}

// Every attribute of every group is scanned and the last match is kept, so with duplicate keys the
// one in the latest group in list order wins.
model_mem_attr* find_model_mem_attr(rt_list* groups, uint64_t key)
{
    model_mem_attr* found = nullptr;
    for (rt_list_node* g = groups != nullptr ? groups->first : nullptr; g != nullptr; g = g->next) {
        for (rt_list_node* n = static_cast<mem_attr_group*>(g->item)->attrs->first; n != nullptr; n = n->next) {
            auto* a = static_cast<model_mem_attr*>(n->item);
            found = a->key == key ? a : found;
        }
    }
    return found;
}

// The scan stops at the first group whose list removes the key; an emptied group stays in the
// group list.
void remove_model_mem_attr(rt_list* groups, uint64_t key)
{
    for (rt_list_node* g = groups != nullptr ? groups->first : nullptr; g != nullptr; g = g->next) {
        if (rt_list_remove(static_cast<mem_attr_group*>(g->item)->attrs, &key) == 0) {
            return;
        }
    }
}

// The node only points at attr and does not own it. Nodes are appended, so the list keeps call
// order.
mem_node* append_mem_node(rt_list* nodes, uint32_t node_type, model_mem_attr* attr)
{
    auto* m = static_cast<mem_node*>(std::malloc(sizeof(mem_node)));
    if (m == nullptr) {
        return nullptr;
    }
    m->node_type = node_type;
    m->attr = attr;
    if (rt_list_append(nodes, m) != 0) {
        std::free(m);
        return nullptr;
    }
    return m;
}
