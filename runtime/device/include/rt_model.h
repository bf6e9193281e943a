// The device's per-model and per-model-node records: the memory requests a
// model node plans (attribute records in groups, with the allocation history
// as memory nodes: model_mem_attr.h), the model record with its weights in card DDR and the
// model-node record with its DLC working memory, inputs and outputs, model
// binaries, VDSP pipes and per-batch copies. Callers reach both records only
// through their operation tables.
#ifndef RT_MODEL_H
#define RT_MODEL_H

#include <stdint.h>

#include "dlc_alloc.h"
#include "hashmap.h"
#include "model_mem_attr.h"
#include "rt_device.h"
#include "rt_list.h"
#include "rt_wrappers.h"
#include "shmthread_alloc.h"

// ------------------------------------------------- core information record
typedef struct mem_core_info {
    uint32_t type;
    int32_t index;  // pipeline or input/output index, -1 when none
    uint64_t alloc_size;
    uint64_t size;
    uint64_t addr;
    uint64_t addr2;  // the ping-pong copy, 0 when none
} mem_core_info;

// ------------------------------------------------------------ model record
struct model_info;
struct model_node_info;

typedef struct model_info_ops {
    void (*destroy)(struct model_info* m);
    uint32_t (*add_ref)(struct model_info* m);
    uint32_t (*_sub_model_ref_num)(struct model_info* m);
    void (*set_state)(struct model_info* m, uint32_t state);
    uint32_t (*get_state)(struct model_info* m);
    int (*_malloc_weight)(struct model_info* m, uint64_t key, uint32_t core_num, const uint32_t* sizes);
    int (*_copy_weight)(struct model_info* m, uint64_t key, void* host, uint32_t size, uint32_t direction);
    int (*_get_mem_core_info)(struct model_info* m, uint64_t key, uint32_t core, mem_core_info* out);
} model_info_ops;

typedef struct model_info {
    device_info* device;
    char name[33];
    uint32_t ref;
    uint32_t state;
    rt_mutex_t ref_mutex;
    rt_list* nodes;
    rt_mutex_t weight_mutex;
    struct hashmap* weights;  // model_mem_attr records by key
    shmth_allocator ddr;      // zone 3, 32 MiB chunks
    model_info_ops ops;
} model_info;

// A new model record for the name (NULL when memory runs out).
model_info* model_info_new(device_info* d, const char* name);

// ------------------------------------------------------- model-node record
typedef struct vdsp_pipe_list {
    uint32_t count;
    void* buffer;
} vdsp_pipe_list;

typedef struct model_bin_record {
    uint32_t size;
    uint32_t fw_addr;
    uint64_t addr;
    uint64_t reserved;
} model_bin_record;

// The host-side model object a node carries: released once with the node,
// told the batch sizes that planning fixes.
typedef struct model_object_hooks {
    void (*release)(void* object);
    void (*set_batch)(void* object, uint32_t model_batch, uint32_t cluster_batch);
} model_object_hooks;

typedef struct model_node_ops {
    void (*destroy)(struct model_node_info* n);
    uint32_t (*add_ref)(struct model_node_info* n);
    uint32_t (*_sub_model_node_ref_num)(struct model_node_info* n);
    uint8_t (*get_batch_size)(struct model_node_info* n);
    void (*set_batch_size)(struct model_node_info* n, uint8_t size);
    void (*set_state)(struct model_node_info* n, uint32_t state);
    uint32_t (*get_state)(struct model_node_info* n);
    int (*_insert_vdsp_pipe)(struct model_node_info* n, const void* bytes, uint32_t length);
    int (*_get_vdsp_pipe)(struct model_node_info* n, vdsp_pipe_list* list);
    uint64_t (*_malloc_model_bin)(struct model_node_info* n, uint32_t size, uint32_t kind, model_bin_record* out);
    const model_bin_record* (*find_model_bin)(struct model_node_info* n, uint64_t addr);
    int (*free_model_bin)(struct model_node_info* n, uint64_t addr);
    void (*release_object)(struct model_node_info* n);
    void (*_new_pipeline_group)(struct model_node_info* n);
    int (*_malloc_dlc_memory)(struct model_node_info* n, uint32_t core_num, const uint32_t* sizes, int32_t group,
                              uint32_t flags, uint64_t* key);
    int (*_free_dlc_memory)(struct model_node_info* n, uint64_t key);
    int (*_reset_dlc_memory)(struct model_node_info* n);
    int (*_malloc_model_inout)(struct model_node_info* n, uint32_t core_num, const uint32_t* sizes, uint64_t* key);
    int (*_free_model_inout)(struct model_node_info* n, uint64_t key);
    int (*_copy_model_inout)(struct model_node_info* n, uint64_t key, uint32_t batch, void* host, uint32_t size,
                             uint32_t direction);
    int (*_try_malloc_batch)(struct model_node_info* n, uint32_t batch);
    int (*_malloc_weight_in_ssram)(struct model_node_info* n, uint32_t core_num, const uint32_t* sizes, uint64_t value);
    int (*_get_node_mem_core_info)(struct model_node_info* n, uint64_t key, uint32_t core, mem_core_info* out);
    int (*_get_mem_core_num)(struct model_node_info* n, uint64_t key, uint32_t* core_num);
    uint32_t (*_get_batch_region_free)(struct model_node_info* n);
} model_node_ops;

enum { DLC_BATCH_REGION = 0, DLC_GROUP0 = 1, DLC_GROUP1 = 2, DLC_PINGPONG = 3 };

#define SSRAM_KEY_BASE 0x900000000000ull
#define DDR_KEY_BASE 0xA00000000000ull

typedef struct model_node_info {
    device_info* device;
    model_info* model;
    uint8_t digest[16];
    uint8_t state;
    uint8_t batch_size;
    void* object;  // the host-side model object
    model_object_hooks object_hooks;
    model_mem_attr** ddr_mem_map;
    model_mem_attr** ssram_mem_map;
    uint64_t ddr_map_size;
    uint64_t ssram_map_size;
    rt_mutex_t ref_mutex;
    uint32_t ref;
    rt_mutex_t mem_mutex;
    rt_list* ssram_weights;  // groups of weight-in-SSRAM attributes
    rt_list* groups;         // groups of DLC and input/output attributes
    rt_list* history;        // memory nodes
    uint64_t ssram_key;
    uint64_t ddr_key;
    uint32_t inout_index;
    uint32_t pingpong_index;
    rt_mutex_t vdsp_mutex;
    rt_list* vdsp_pipes;
    rt_mutex_t bin_mutex;
    struct hashmap* bins;
    uint64_t main_bin;
    uint32_t core_map[8];
    uint32_t logical_map[8];
    uint32_t twin;
    uint8_t per_batch_inout;
    uint32_t bank_stride;
    uint32_t ssram_base;
    uint32_t ssram_base2;
    uint32_t bank_size;
    uint32_t alignment;
    uint32_t ddr_half[2];
    uint32_t pipeline_group;
    dlc_alloc_head dlc[4];
    shmth_allocator ddr;  // zone 3, wdma_bud chunks
    shmth_allocator bin;  // zone 1
    // Card blocks of the last plan, released with the node or the next plan.
    uint64_t* plan_blocks;
    uint32_t plan_block_count;
    uint32_t batch_block;  // batch-region block, DLC_ALLOC_FAILED when none
    uint32_t cluster_batch;
    model_node_ops ops;
} model_node_info;

// A new model-node record of `model` for the key, with the SSRAM offset in
// KiB. *result: 0, or 4 when the offset is not below the SSRAM bank size
// (the record is then returned for release).
model_node_info* model_node_info_new(model_info* model, const struct model_key* key, uint32_t offset_kib, int* result);
// The core map the model object fills at creation (eight physical indices).
void model_node_set_core_map(model_node_info* n, const uint32_t physical[8], const uint32_t logical[8], uint32_t twin,
                             uint8_t per_batch_inout);
void model_node_set_object(model_node_info* n, void* object, const model_object_hooks* hooks);

// The device's record operations for these two kinds (installed once).
void rt_model_records_install(void);

// ZVCC_RT_SSRAM2DDR_EN parsed in base 10 (0 when unset or not a number).
long rt_ssram2ddr_mode(void);

#endif
