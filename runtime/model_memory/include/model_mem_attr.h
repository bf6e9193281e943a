// Model memory attribute records: one record per memory request of a model
// or model node, with one entry per core, grouped by the caller's group id,
// and the allocation history as memory nodes (model_mem_attr.cpp). The
// device's model and model-node records (rt_model.h) keep them.
#ifndef MODEL_MEM_ATTR_H
#define MODEL_MEM_ATTR_H

#include <stdint.h>

#include "rt_list.h"

// ------------------------------------------------------ attribute records
enum {
    MEM_TYPE_DLC_SSRAM = 0,
    MEM_TYPE_DLC_DDR = 1,
    MEM_TYPE_INOUT = 2,
    MEM_TYPE_WEIGHT_SSRAM = 3,
    MEM_TYPE_WEIGHT_DDR = 4,
};
enum { NODE_TYPE_ALLOC = 0, NODE_TYPE_FREE = 1 };

typedef struct mem_attr_entry {
    uint32_t size;        // requested
    uint32_t alloc_size;  // allocated
    uint32_t addr;        // card address, 0 until placed
} mem_attr_entry;

struct mem_attr_group;

// The six type-dependent words of an attribute, as their creator passes them:
//   type 0: pingpong index, wide, pingpong, allocator index
//   type 1: pingpong index, pingpong, weight, odma, allocator index, alignment
//   type 2: inout index
//   type 3: wide, -, 64-bit value in words 2 and 3
//   type 4: single block, second flag
typedef struct model_mem_attr {
    uint64_t key;
    uint32_t type;
    uint32_t core_num;
    uint32_t entry_num;
    uint32_t entry_num2;
    uint32_t total_size;
    uint32_t word[6];
    uint32_t batch_pair;      // DDR category pair (0, 1 or 2)
    uint32_t batch_category;  // category within the pair (0 or 1)
    mem_attr_entry* entries;
    uint32_t* batch_base;  // per cluster batch (types 0, 1) or model batch (type 2)
    struct mem_attr_group* group;
} model_mem_attr;

typedef struct mem_attr_group {
    int32_t id;  // -1: no group
    uint32_t allocated;
    uint32_t attr_count;
    uint32_t type;
    rt_list* attrs;
    uint32_t block;  // planned block of a placed group
} mem_attr_group;

typedef struct mem_node {
    uint32_t node_type;
    model_mem_attr* attr;
} mem_node;

// Sets up the group list (groups by id) and the memory-node list; 0 or -1.
int mem_attr_group_list_init(rt_list** list);
int mem_node_list_init(rt_list** list);
// A new attribute in the group `group_id` (a new group for -1 or an unknown
// id); NULL when the group has another type or memory runs out.
model_mem_attr* insert_model_mem_attr(rt_list* groups, int32_t group_id, uint64_t key, uint32_t core_num,
                                      const uint32_t* sizes, uint32_t type, uint32_t twin, const uint32_t words[6]);
// Builds an attribute on its own (no group); NULL on bad type or memory.
model_mem_attr* model_mem_attr_new(uint64_t key, uint32_t core_num, const uint32_t* sizes, uint32_t type, uint32_t twin,
                                   const uint32_t words[6]);
void model_mem_attr_free(model_mem_attr* attr);
// The last attribute with the key over all groups, or NULL.
model_mem_attr* find_model_mem_attr(rt_list* groups, uint64_t key);
// Frees the first attribute with the key; its group stays.
void remove_model_mem_attr(rt_list* groups, uint64_t key);
mem_node* append_mem_node(rt_list* nodes, uint32_t node_type, model_mem_attr* attr);

#endif
