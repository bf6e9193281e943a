// The host-side model node object that translation and scheduling fill: its
// lists of layers and of the records the scheduler builds, the mapping of
// logical to physical cores, and the address and offset operations through
// which the scheduling passes find a memory key's card memory.
#ifndef TARNWICK_MODEL_H
#define TARNWICK_MODEL_H

#include <stdint.h>

#include "rt_device.h"
#include "rt_list.h"
#include "rt_model.h"
#include "rt_region.h"

// Address record: a key (or literal address) and what the resolvers found.
enum { ADDR_TYPE_LITERAL = 6, ADDR_TYPE_UNRESOLVED = 7 };

typedef struct addr_desc {
    uint32_t key_low;
    uint32_t key_high;
    uint32_t sched0;
    uint32_t sched1;  // 3 by default
    uint32_t sched2;  // handled as a byte
    uint32_t type;
    int32_t index;
    uint32_t core;
    uint64_t alloc_size;
    uint64_t size;
    uint64_t addr;
    uint64_t addr2;
    uint64_t offset;
} addr_desc;

void addr_desc_default(addr_desc* a);

struct model_node;

typedef struct model_node_fns {
    uint32_t (*model_addr_resolve)(struct model_node* m, uint32_t key_low, uint32_t key_high, uint32_t core,
                                   addr_desc* out);
    uint32_t (*model_get_mem_core_num)(struct model_node* m, uint32_t key_low, uint32_t key_high, uint32_t* out);
    uint32_t (*model_get_core_offset)(struct model_node* m, uint32_t key_low, uint32_t key_high, uint32_t core);
    uint32_t (*model_get_batch_offset)(struct model_node* m, uint32_t key_low, uint32_t key_high, uint32_t batch);
    uint32_t (*model_get_batch_offset_diff)(struct model_node* m, uint32_t key_low, uint32_t key_high, uint32_t first,
                                            uint32_t second);
} model_node_fns;

typedef struct model_image {
    void* host;
    uint32_t size;
    uint32_t entry;  // the address under which the card reaches the image
    uint64_t addr;
} model_image;

typedef struct model_node {
    char name[256];
    uint32_t name_size;
    uint32_t model_batch;
    uint32_t cluster_batch;
    uint32_t model_group;
    uint8_t dlc_group_num;
    uint8_t odsp_group_num;
    uint32_t idma;
    uint32_t odma_num;
    uint32_t core_num;
    uint32_t dlc_core_count;
    uint32_t odsp_core_count;
    uint32_t enabled_core_num;
    uint16_t dlc_core_flag;
    uint16_t odsp_core_flag;
    uint32_t word_a;  // 1 at creation
    uint32_t layer_open;
    uint32_t word_b;  // 1 at creation
    uint32_t input_head;
    uint32_t fp16_throttle;
    uint32_t wdbuf_partition_data_wg;  // largest of the layers'
    model_image model_bin;
    model_image wdma_fw;
    rt_list* layers;
    rt_list* wdma_fw_cores;
    rt_list* odma_srcs;
    rt_list* vdsp_ops;
    rt_list* ssram_images;
    void* pong;
    void* inout;
    model_node_fns fns;
    device_info* device;
    model_info* model;
    model_node_info* node;
    // Where the node's layers keep their records (layer blocks, address
    // records, op lists and register maps), released with the node; NULL:
    // the heap.
    struct rt_region* region;
} model_node;

// The model name string into a zeroed key: 0, or -1 without two tokens.
int model_name_parse(const char* name, model_key* key);

// Physical (P) and logical (L) core tables of a die; 0, or -1 (logged) for an
// unknown device kind or a harvest flag without enough large or tiny cores.
int model_core_map(uint32_t dev_type, uint32_t enabled_core_num, uint32_t core_num, uint32_t harvest_flag,
                   uint32_t twin, uint32_t physical[8], uint32_t logical[8]);

uint32_t create_model(uint32_t dev_id, const char* name);
uint32_t create_model_node(uint32_t dev_id, const char* name, uint32_t offset_kib, uint32_t twin,
                           uint8_t per_batch_inout);
uint32_t destroy_model(uint32_t dev_id, const char* name);
uint32_t destroy_model_node(uint32_t dev_id, const char* name);
uint32_t model_set_throttle_flag(uint32_t dev_id, const char* name, uint32_t value);
// Releases the object and everything it owns.
void model_node_free(void* node);

// Live model node objects. Every object made by create_model_node gets a
// serial that is never reused; state kept elsewhere (a thread's translation
// context) holds the object with its serial and asks here whether it is
// still the same live object. 0: not (or no longer) alive.
uint64_t model_node_register(const model_node* m);
uint64_t model_node_serial(const model_node* m);

#endif
