// libzvccrt: the accelerator runtime's exported C API.
//
// Callers that bind the runtime by name (dlopen + dlsym) declare their
// function pointers with the typedefs below, so that the signatures live in
// one place. Status codes are 0 for success or 500000..500124.
#ifndef ZVCCRT_H
#define ZVCCRT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZVCCRT_EXPORT __attribute__((visibility("default")))
#else
#define ZVCCRT_EXPORT
#endif

// ---------------------------------------------------------------- status texts
// The constant text of a status code: "Success" for 0, "Ready" for 1, the
// table's text for 500000..500124 (NULL for a code of that range that has no
// text) and "undefined error" for every other code. Never freed by the caller.
ZVCCRT_EXPORT const char* zvccrt_error_string(uint32_t code);
typedef const char* (*zvccrt_error_string_t)(uint32_t code);

// ------------------------------------------------------- set-up and versions
// Opens device `dev_id` (/dev/zvcc<dev_id>) for this process, or takes one
// more reference on it. 0, or 500020 when the device cannot be opened.
ZVCCRT_EXPORT uint32_t zvccrt_init(uint32_t dev_id);
typedef uint32_t (*zvccrt_init_t)(uint32_t dev_id);
// Drops one reference; the last one closes the device. Always 0.
ZVCCRT_EXPORT uint32_t zvccrt_deinit(uint32_t dev_id);
typedef uint32_t (*zvccrt_deinit_t)(uint32_t dev_id);
// Version texts in static buffers (never freed by the caller).
ZVCCRT_EXPORT const char* get_version(void);
typedef const char* (*get_version_t)(void);
ZVCCRT_EXPORT const char* get_ai_version(void);
typedef const char* (*get_ai_version_t)(void);
ZVCCRT_EXPORT const char* get_shm_version(void);
typedef const char* (*get_shm_version_t)(void);

// -------------------------------------------------------- device information
// Five words: device id, zvcc id (twice), render node id (twice).
typedef struct zvccrt_device_id_info {
    uint32_t dev_id;
    uint32_t zvcc_id;
    uint32_t zvcc_id2;
    uint32_t render_id;
    uint32_t render_id2;
} zvccrt_device_id_info;

// The device's properties; the caller's record holds at least 382 bytes.
#pragma pack(push, 1)
typedef struct zvccrt_dev_properties {
    char name[256];
    uint16_t dev_type;
    uint16_t prop_word1;
    uint16_t prop_word0;
    uint16_t zvcc_id;
    uint16_t core_num;
    uint16_t vdsp_num;
    uint8_t kept0[12];
    uint64_t prop_value;
    uint16_t alig_ssram;
    uint16_t alig_wdbuf_conv;
    uint16_t alig_wdbuf_fc_gemm;
    uint8_t kept1[2];
    uint32_t wdma_bud;
    uint32_t odma_bud;
    uint64_t wdbuf_broadcast_base;
    uint64_t ddr_total_size;
    uint64_t ddr_2_bit_ecc_start;
    uint64_t video_phys_addr;
    uint64_t video_soc_addr;
    uint64_t video_size;
    uint32_t ssram_stride;
    uint32_t ssram_base;
    uint32_t ssram_bank4_base;
    uint32_t ssram_bank_size;
    uint32_t dlc_align;
    uint32_t const_mask;  // all bits but 8-15
    uint16_t const_255a;
    uint8_t kept2[2];
    uint16_t const_255b;
} zvccrt_dev_properties;
#pragma pack(pop)

// The device's base record (opaque here); NULL when the device is not open.
ZVCCRT_EXPORT void* zvccrt_get_device_base(uint32_t dev_id);
typedef void* (*zvccrt_get_device_base_t)(uint32_t dev_id);
ZVCCRT_EXPORT uint32_t zvccrt_get_device_id_info(uint32_t dev_id, zvccrt_device_id_info* info);
typedef uint32_t (*zvccrt_get_device_id_info_t)(uint32_t dev_id, zvccrt_device_id_info* info);
ZVCCRT_EXPORT uint32_t zvccrt_get_current_pid(uint32_t dev_id, uint32_t* pid);
typedef uint32_t (*zvccrt_get_current_pid_t)(uint32_t dev_id, uint32_t* pid);
ZVCCRT_EXPORT uint32_t zvccrt_get_process_status(uint32_t dev_id, uint32_t pid, uint32_t* status);
typedef uint32_t (*zvccrt_get_process_status_t)(uint32_t dev_id, uint32_t pid, uint32_t* status);
ZVCCRT_EXPORT uint32_t zvccrt_get_fw_status(uint32_t dev_id, uint32_t* status);
typedef uint32_t (*zvccrt_get_fw_status_t)(uint32_t dev_id, uint32_t* status);
ZVCCRT_EXPORT uint32_t zvccrt_get_dev_properties(uint32_t dev_id, zvccrt_dev_properties* props);
typedef uint32_t (*zvccrt_get_dev_properties_t)(uint32_t dev_id, zvccrt_dev_properties* props);
// Counts the /dev entries whose names begin with "zvcc".
ZVCCRT_EXPORT uint32_t zvccrt_get_dev_count(int* count);
typedef uint32_t (*zvccrt_get_dev_count_t)(int* count);

// -------------------------------------------------------------------- memory
// Out of zvccrt_get_video_reserver_ddr: the video-reserved region.
typedef struct addr_ext {
    uint64_t soc_addr;  // card-side address
    uint64_t bar_addr;  // host-side bus address
    void* vir_addr;     // this process's mapping; NULL when it could not be made
} addr_ext;

typedef struct zvccrt_zone_entry {
    uint64_t size;
    uint64_t base;
    uint32_t entry;  // firmware address of the bank
    uint32_t pad;
} zvccrt_zone_entry;

typedef struct zvccrt_zone_info {
    uint32_t count;
    zvccrt_zone_entry* entries;  // freed by zvccrt_free_zone_info
} zvccrt_zone_info;

// Copy types of zvccrt_memcpy.
enum { ZVCCRT_HOST_TO_DEVICE = 0, ZVCCRT_DEVICE_TO_HOST = 1, ZVCCRT_HOST_TO_HOST = 2, ZVCCRT_DEVICE_TO_DEVICE = 3 };
// Storage types of zvccrt_get_storage_type.
enum { ZVCCRT_STORAGE_DDR = 0, ZVCCRT_STORAGE_SSRAM = 1, ZVCCRT_STORAGE_NONE = 4 };

ZVCCRT_EXPORT uint32_t zvccrt_malloc_ddr_share(uint32_t dev_id, uint32_t unused, uint32_t size, uint32_t* addr);
typedef uint32_t (*zvccrt_malloc_ddr_share_t)(uint32_t dev_id, uint32_t unused, uint32_t size, uint32_t* addr);
ZVCCRT_EXPORT uint32_t zvccrt_free_ddr_share(uint32_t dev_id, uint32_t addr);
typedef uint32_t (*zvccrt_free_ddr_share_t)(uint32_t dev_id, uint32_t addr);
ZVCCRT_EXPORT uint32_t zvccrt_malloc_inout(uint32_t dev_id, uint32_t unused, uint32_t size, uint32_t* addr);
typedef uint32_t (*zvccrt_malloc_inout_t)(uint32_t dev_id, uint32_t unused, uint32_t size, uint32_t* addr);
ZVCCRT_EXPORT uint32_t zvccrt_free_inout(uint32_t dev_id, uint32_t addr);
typedef uint32_t (*zvccrt_free_inout_t)(uint32_t dev_id, uint32_t addr);
ZVCCRT_EXPORT uint32_t zvccrt_malloc_video(uint32_t dev_id, uint32_t alignment, uint32_t size, uint32_t* addr);
typedef uint32_t (*zvccrt_malloc_video_t)(uint32_t dev_id, uint32_t alignment, uint32_t size, uint32_t* addr);
ZVCCRT_EXPORT uint32_t zvccrt_free_video(uint32_t dev_id, uint32_t addr);
typedef uint32_t (*zvccrt_free_video_t)(uint32_t dev_id, uint32_t addr);
ZVCCRT_EXPORT uint32_t zvccrt_malloc_video_32bit(uint32_t dev_id, uint32_t alignment, uint64_t size, uint64_t* addr);
typedef uint32_t (*zvccrt_malloc_video_32bit_t)(uint32_t dev_id, uint32_t alignment, uint64_t size, uint64_t* addr);
ZVCCRT_EXPORT uint32_t zvccrt_free_video_32bit(uint32_t dev_id, uint64_t addr);
typedef uint32_t (*zvccrt_free_video_32bit_t)(uint32_t dev_id, uint64_t addr);
ZVCCRT_EXPORT uint32_t zvccrt_malloc_stream(uint32_t dev_id, uint32_t alignment, uint32_t size, uint32_t* addr);
typedef uint32_t (*zvccrt_malloc_stream_t)(uint32_t dev_id, uint32_t alignment, uint32_t size, uint32_t* addr);
ZVCCRT_EXPORT uint32_t zvccrt_free_stream(uint32_t dev_id, uint32_t addr);
typedef uint32_t (*zvccrt_free_stream_t)(uint32_t dev_id, uint32_t addr);
ZVCCRT_EXPORT uint32_t zvccrt_malloc_host(uint32_t dev_id, uint32_t size, void** addr);
typedef uint32_t (*zvccrt_malloc_host_t)(uint32_t dev_id, uint32_t size, void** addr);
ZVCCRT_EXPORT uint32_t zvccrt_free_host(uint32_t dev_id, void* addr);
typedef uint32_t (*zvccrt_free_host_t)(uint32_t dev_id, void* addr);
// A card address travels in a pointer argument as its value.
ZVCCRT_EXPORT uint32_t zvccrt_memcpy(uint32_t dev_id, void* addr_from, uint32_t size, void* addr_to, uint32_t type);
typedef uint32_t (*zvccrt_memcpy_t)(uint32_t dev_id, void* addr_from, uint32_t size, void* addr_to, uint32_t type);
ZVCCRT_EXPORT uint32_t zvccrt_memset(uint32_t dev_id, uint32_t addr, int value, uint32_t size);
typedef uint32_t (*zvccrt_memset_t)(uint32_t dev_id, uint32_t addr, int value, uint32_t size);
ZVCCRT_EXPORT uint32_t zvccrt_get_video_reserver_ddr(uint32_t dev_id, addr_ext* ext);
typedef uint32_t (*zvccrt_get_video_reserver_ddr_t)(uint32_t dev_id, addr_ext* ext);
ZVCCRT_EXPORT uint32_t zvccrt_query_bar_addr(uint32_t dev_id, uint32_t addr, uint32_t* bar_addr);
typedef uint32_t (*zvccrt_query_bar_addr_t)(uint32_t dev_id, uint32_t addr, uint32_t* bar_addr);
// kind 0: zone 0, 1: zone 1, 2: zone 3.
ZVCCRT_EXPORT uint32_t zvccrt_get_zone_info(uint32_t dev_id, uint32_t kind, zvccrt_zone_info* info);
typedef uint32_t (*zvccrt_get_zone_info_t)(uint32_t dev_id, uint32_t kind, zvccrt_zone_info* info);
ZVCCRT_EXPORT uint32_t zvccrt_free_zone_info(zvccrt_zone_info* info);
typedef uint32_t (*zvccrt_free_zone_info_t)(zvccrt_zone_info* info);
ZVCCRT_EXPORT uint32_t zvccrt_get_storage_type(uint32_t dev_id, uint32_t addr);
typedef uint32_t (*zvccrt_get_storage_type_t)(uint32_t dev_id, uint32_t addr);
// 1 when the memory key names DDR memory, else 0.
ZVCCRT_EXPORT uint32_t zvccrt_is_ddr(uint64_t key);
typedef uint32_t (*zvccrt_is_ddr_t)(uint64_t key);

// ----------------------------------------------------------------- operators
// An operator name is "<id>" or "<id>/<second name>" ('/', ':' or ';' split
// the fields); the id is up to 32 characters, eight hexadecimal digits for
// each of the four words the driver knows it by. A third field makes the
// name invalid (500087). Operators are counted by reference: as many
// destroys as creates release one.

// A function an operator image offers, as its function table stores it.
typedef struct zvccrt_vdsp_function {
    uint32_t value;  // what zvccrt_program_get_function returns
    char name[32];   // NUL-terminated
} zvccrt_vdsp_function;
typedef struct zvccrt_odsp_function {
    uint32_t value;
    uint32_t reserved;
    char name[64];
} zvccrt_odsp_function;

// An operator image's version record.
typedef struct zvccrt_op_version {
    uint32_t reserved;
    uint32_t version;  // major in bits 16-31, minor in bits 8-15, patch in bits 0-7
    char git_hash[48];
    char build_time[32];
} zvccrt_op_version;

// Out of zvccrt_program_get_function_list: `count` records of the
// operator's kind (zvccrt_vdsp_function or zvccrt_odsp_function), freed by
// zvccrt_program_free_function_list.
typedef struct zvccrt_function_list {
    uint32_t count;
    void* records;
} zvccrt_function_list;

// Registers card memory of `size` bytes for a VDSP (ODSP) operator and
// writes the address the DSP sees it at. 0, 500087, 500088.
ZVCCRT_EXPORT uint32_t zvccrt_create_operator(uint32_t dev_id, const char* name, uint32_t size, uint32_t* addr);
typedef uint32_t (*zvccrt_create_operator_t)(uint32_t dev_id, const char* name, uint32_t size, uint32_t* addr);
// Copies `size` bytes from host address `src` into the operator's memory
// (at most its registered size). 0, 500087, 500088 (not created), 500089.
ZVCCRT_EXPORT uint32_t zvccrt_load_operator(uint32_t dev_id, const char* name, uint64_t src, uint32_t size);
typedef uint32_t (*zvccrt_load_operator_t)(uint32_t dev_id, const char* name, uint64_t src, uint32_t size);
// Drops one reference. 0 (also for an unknown operator), 500087.
ZVCCRT_EXPORT uint32_t zvccrt_destroy_operator(uint32_t dev_id, const char* name);
typedef uint32_t (*zvccrt_destroy_operator_t)(uint32_t dev_id, const char* name);
ZVCCRT_EXPORT uint32_t zvccrt_create_odsp_operator(uint32_t dev_id, const char* name, uint32_t size, uint32_t* addr);
typedef uint32_t (*zvccrt_create_odsp_operator_t)(uint32_t dev_id, const char* name, uint32_t size, uint32_t* addr);
ZVCCRT_EXPORT uint32_t zvccrt_load_odsp_operator(uint32_t dev_id, const char* name, uint64_t src, uint32_t size);
typedef uint32_t (*zvccrt_load_odsp_operator_t)(uint32_t dev_id, const char* name, uint64_t src, uint32_t size);
ZVCCRT_EXPORT uint32_t zvccrt_destroy_odsp_operator(uint32_t dev_id, const char* name);
typedef uint32_t (*zvccrt_destroy_odsp_operator_t)(uint32_t dev_id, const char* name);

// Creates the operator `identifier` (kind 0 VDSP, 1 ODSP) from an operator
// image (copied; the caller keeps its buffer): registers it, relocates it to
// its card memory, loads it, keeps its functions and writes its version
// record (a missing version is only warned about). 0, 500000, 500002,
// 500088 (record or registration), 500089 (image, relocation or load).
ZVCCRT_EXPORT uint32_t zvccrt_program_create(uint32_t dev_id, const void* image, uint64_t size, const char* identifier,
                                             uint32_t kind, zvccrt_op_version* version);
typedef uint32_t (*zvccrt_program_create_t)(uint32_t dev_id, const void* image, uint64_t size, const char* identifier,
                                            uint32_t kind, zvccrt_op_version* version);
// The value of function "<id>/<function>". 0, 500002 (no such function),
// 500087, 500088 (no such operator).
ZVCCRT_EXPORT uint32_t zvccrt_program_get_function(uint32_t dev_id, const char* name, uint32_t* value);
typedef uint32_t (*zvccrt_program_get_function_t)(uint32_t dev_id, const char* name, uint32_t* value);
ZVCCRT_EXPORT uint32_t zvccrt_program_get_function_list(uint32_t dev_id, const char* identifier,
                                                        zvccrt_function_list* list);
typedef uint32_t (*zvccrt_program_get_function_list_t)(uint32_t dev_id, const char* identifier,
                                                       zvccrt_function_list* list);
ZVCCRT_EXPORT uint32_t zvccrt_program_free_function_list(zvccrt_function_list* list);
typedef uint32_t (*zvccrt_program_free_function_list_t)(zvccrt_function_list* list);
ZVCCRT_EXPORT uint32_t zvccrt_program_destroy(uint32_t dev_id, const char* name);
typedef uint32_t (*zvccrt_program_destroy_t)(uint32_t dev_id, const char* name);
// -------------------------------------------------------------- model memory
// Models are named by a model name string: the model's name, then one of
// '/', ':' or ';', then the text that identifies the model node, then
// optional further text. Memory keys: 0x1000..0x8FFF in the high word are
// model weights, 0x9000..0x9FFF node SSRAM, 0xA000 and up node DDR.
typedef struct zvccrt_model_bin_entry {
    uint64_t addr;    // card address
    uint32_t offset;  // the address under which the firmware reaches it
    uint32_t size;
} zvccrt_model_bin_entry;

// Flags of zvccrt_malloc_dlc: medium (bits 0-1), ping-pong, ODMA access, weight.
enum {
    ZVCCRT_DLC_DDR = 0,
    ZVCCRT_DLC_SSRAM = 1,
    ZVCCRT_DLC_SSRAM_ELSE_DDR = 2,
    ZVCCRT_DLC_PINGPONG = 4,
    ZVCCRT_DLC_ODMA = 8,
    ZVCCRT_DLC_WEIGHT = 16
};

ZVCCRT_EXPORT uint32_t zvccrt_malloc_weight(uint32_t dev_id, const char* model_name, uint64_t key, uint32_t core_num,
                                            uint32_t* size_arr);
typedef uint32_t (*zvccrt_malloc_weight_t)(uint32_t dev_id, const char* model_name, uint64_t key, uint32_t core_num,
                                           uint32_t* size_arr);
// direction 0: host to card, 1: card to host.
ZVCCRT_EXPORT uint32_t zvccrt_copy_weight(uint32_t dev_id, const char* model_name, uint64_t key, void* addr_host,
                                          uint32_t size, uint32_t direction);
typedef uint32_t (*zvccrt_copy_weight_t)(uint32_t dev_id, const char* model_name, uint64_t key, void* addr_host,
                                         uint32_t size, uint32_t direction);
ZVCCRT_EXPORT uint32_t zvccrt_malloc_inout_model(uint32_t dev_id, const char* model_name, uint32_t core_num,
                                                 uint32_t* size_arr, uint64_t* key);
typedef uint32_t (*zvccrt_malloc_inout_model_t)(uint32_t dev_id, const char* model_name, uint32_t core_num,
                                                uint32_t* size_arr, uint64_t* key);
ZVCCRT_EXPORT uint32_t zvccrt_free_inout_model(uint32_t dev_id, const char* model_name, uint64_t key);
typedef uint32_t (*zvccrt_free_inout_model_t)(uint32_t dev_id, const char* model_name, uint64_t key);
ZVCCRT_EXPORT uint32_t zvccrt_copy_inout_model(uint32_t dev_id, const char* model_name, uint64_t key, uint32_t batch,
                                               void* addr_host, uint32_t size, uint32_t direction);
typedef uint32_t (*zvccrt_copy_inout_model_t)(uint32_t dev_id, const char* model_name, uint64_t key, uint32_t batch,
                                              void* addr_host, uint32_t size, uint32_t direction);
ZVCCRT_EXPORT uint32_t zvccrt_dlc_new_pipeline_group_set(uint32_t dev_id, const char* model_name);
typedef uint32_t (*zvccrt_dlc_new_pipeline_group_set_t)(uint32_t dev_id, const char* model_name);
ZVCCRT_EXPORT uint32_t zvccrt_malloc_dlc(uint32_t dev_id, const char* model_name, uint32_t core_num, uint32_t* size_arr,
                                         int32_t group_id, uint32_t flags, uint64_t* key);
typedef uint32_t (*zvccrt_malloc_dlc_t)(uint32_t dev_id, const char* model_name, uint32_t core_num, uint32_t* size_arr,
                                        int32_t group_id, uint32_t flags, uint64_t* key);
ZVCCRT_EXPORT uint32_t zvccrt_free_dlc(uint32_t dev_id, const char* model_name, uint64_t key);
typedef uint32_t (*zvccrt_free_dlc_t)(uint32_t dev_id, const char* model_name, uint64_t key);
ZVCCRT_EXPORT uint32_t zvccrt_reset_dlc(uint32_t dev_id, const char* model_name);
typedef uint32_t (*zvccrt_reset_dlc_t)(uint32_t dev_id, const char* model_name);
// batch_size 1..255.
ZVCCRT_EXPORT uint32_t zvccrt_malloc_batch_model(uint32_t dev_id, const char* model_name, uint32_t batch_size);
typedef uint32_t (*zvccrt_malloc_batch_model_t)(uint32_t dev_id, const char* model_name, uint32_t batch_size);
ZVCCRT_EXPORT uint32_t zvccrt_malloc_weight_in_ssram(uint32_t dev_id, const char* model_name, uint64_t value,
                                                     uint32_t core_num, uint32_t* size_arr);
typedef uint32_t (*zvccrt_malloc_weight_in_ssram_t)(uint32_t dev_id, const char* model_name, uint64_t value,
                                                    uint32_t core_num, uint32_t* size_arr);
ZVCCRT_EXPORT uint32_t zvccrt_malloc_model_bin(uint32_t dev_id, const char* model_name, uint32_t size,
                                               zvccrt_model_bin_entry* modelz_entry);
typedef uint32_t (*zvccrt_malloc_model_bin_t)(uint32_t dev_id, const char* model_name, uint32_t size,
                                              zvccrt_model_bin_entry* modelz_entry);
ZVCCRT_EXPORT uint32_t zvccrt_free_model_bin(uint32_t dev_id, const char* model_name, uint32_t modelz_soc_addr);
typedef uint32_t (*zvccrt_free_model_bin_t)(uint32_t dev_id, const char* model_name, uint32_t modelz_soc_addr);
// The card address of core 0 of the memory a key names.
ZVCCRT_EXPORT uint32_t zvccrt_get_malloc_addr(uint32_t dev_id, const char* model_name, uint64_t key, uint32_t* addr);
typedef uint32_t (*zvccrt_get_malloc_addr_t)(uint32_t dev_id, const char* model_name, uint64_t key, uint32_t* addr);

// ---------------------------------------------------- DLC memory simulation
// One simulation per thread.
ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_create(uint32_t dev_id, uint32_t offset_kib, uint32_t twin);
typedef uint32_t (*zvccrt_dlc_simulation_create_t)(uint32_t dev_id, uint32_t offset_kib, uint32_t twin);
ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_create_for_build_model_suit(uint32_t type, uint32_t size);
typedef uint32_t (*zvccrt_dlc_simulation_create_for_build_model_suit_t)(uint32_t type, uint32_t size);
ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_destroy(void);
typedef uint32_t (*zvccrt_dlc_simulation_destroy_t)(void);
ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_reset(void);
typedef uint32_t (*zvccrt_dlc_simulation_reset_t)(void);
ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_new_pipeline_group_set(void);
typedef uint32_t (*zvccrt_dlc_simulation_new_pipeline_group_set_t)(void);
ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_alloc(uint32_t core_num, uint32_t* size_arr, uint32_t flags,
                                                   uint64_t* key);
typedef uint32_t (*zvccrt_dlc_simulation_alloc_t)(uint32_t core_num, uint32_t* size_arr, uint32_t flags, uint64_t* key);
ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_alloc_weight_in_ssram(uint32_t core_num, uint32_t* size_arr);
typedef uint32_t (*zvccrt_dlc_simulation_alloc_weight_in_ssram_t)(uint32_t core_num, uint32_t* size_arr);
ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_free(uint64_t key);
typedef uint32_t (*zvccrt_dlc_simulation_free_t)(uint64_t key);
ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_max_batch_size_get(uint32_t* max_batch);
typedef uint32_t (*zvccrt_dlc_simulation_max_batch_size_get_t)(uint32_t* max_batch);
ZVCCRT_EXPORT uint32_t zvccrt_dlc_simulation_active_size_get(uint32_t* active);
typedef uint32_t (*zvccrt_dlc_simulation_active_size_get_t)(uint32_t* active);

// -------------------------------------------------------------------- models
// 0 created (the caller builds it), 1 present and ready; 500080, 500081/500082, 500020.
ZVCCRT_EXPORT uint32_t zvccrt_create_model(uint32_t dev_id, const char* model_name);
typedef uint32_t (*zvccrt_create_model_t)(uint32_t dev_id, const char* model_name);
ZVCCRT_EXPORT uint32_t zvccrt_create_model_node(uint32_t dev_id, const char* model_name, uint32_t offset_kib,
                                                uint32_t twin, uint8_t per_batch_inout);
typedef uint32_t (*zvccrt_create_model_node_t)(uint32_t dev_id, const char* model_name, uint32_t offset_kib,
                                               uint32_t twin, uint8_t per_batch_inout);
ZVCCRT_EXPORT uint32_t zvccrt_destroy_model(uint32_t dev_id, const char* model_name);
typedef uint32_t (*zvccrt_destroy_model_t)(uint32_t dev_id, const char* model_name);
ZVCCRT_EXPORT uint32_t zvccrt_destroy_model_node(uint32_t dev_id, const char* model_name);
typedef uint32_t (*zvccrt_destroy_model_node_t)(uint32_t dev_id, const char* model_name);
ZVCCRT_EXPORT uint32_t zvccrt_set_fp16_throttle_flag(uint32_t dev_id, const char* model_name, uint32_t value);
typedef uint32_t (*zvccrt_set_fp16_throttle_flag_t)(uint32_t dev_id, const char* model_name, uint32_t value);
ZVCCRT_EXPORT uint32_t zvccrt_set_model_ready(uint32_t dev_id, const char* model_name);
typedef uint32_t (*zvccrt_set_model_ready_t)(uint32_t dev_id, const char* model_name);

// Scheduling turns a translated model node into the model info image and
// the weight-DMA firmware image, writes both to the card and loads them; the
// node is ready from then on (a later schedule returns 0 at once).
ZVCCRT_EXPORT uint32_t zvccrt_model_schedule(uint32_t dev_id, const char* model_name);
typedef uint32_t (*zvccrt_model_schedule_t)(uint32_t dev_id, const char* model_name);
ZVCCRT_EXPORT uint32_t zvccrt_load_model(uint32_t dev_id, const char* model_name);
typedef uint32_t (*zvccrt_load_model_t)(uint32_t dev_id, const char* model_name);
// One run of a loaded model; waits at most timeout / 10 driver requests for
// its result word.
ZVCCRT_EXPORT uint32_t zvccrt_run_model(uint32_t dev_id, const char* model_name, uint32_t timeout, int32_t* result);
typedef uint32_t (*zvccrt_run_model_t)(uint32_t dev_id, const char* model_name, uint32_t timeout, int32_t* result);
// The entry address of the model's main model binary (zero-extended).
ZVCCRT_EXPORT uint32_t zvccrt_model_addr(uint32_t dev_id, const char* model_name, uint64_t* addr);
typedef uint32_t (*zvccrt_model_addr_t)(uint32_t dev_id, const char* model_name, uint64_t* addr);

// Hardware tuning written into a translated model node's layers (read only).
typedef struct hw_global_params {
    uint32_t word0;               // not read
    uint32_t idma;                // input DMA mode of the model
    uint32_t prefetch_threshold;  // data export
    uint32_t dlc_reg120_b8;       // DLC register 120, bits 8-11
    uint32_t odma_outstand_rd;
    uint32_t odma_outstand_wr;
    uint32_t odma_burst_bound;
    uint32_t dlc_reg120_b0;  // bits 0-3
    uint32_t wdma_outstand;
    uint32_t wdma_burst_len;
    uint32_t dlc_reg120_b4;  // bits 4-7
    uint32_t rd_engine_src;  // read engine, bits 13-17 of its source configuration
    uint32_t word12;         // not read
    uint32_t flag_a;         // requires hw_value 0
    uint32_t flag_b;
    uint32_t flag_c;
    uint32_t hw_value;
} hw_global_params;
typedef struct hw_pipeline_params {
    uint32_t pipeline;  // the layer to change
    uint32_t flag_a;
    uint32_t flag_b;
    uint32_t flag_c;
    uint32_t hw_value;
    uint32_t prefetch_threshold;
    uint32_t dlc_reg120_b8;
    uint32_t odma_outstand_rd;
    uint32_t odma_outstand_wr;
    uint32_t odma_burst_bound;
    uint32_t dlc_reg120_b0;
    uint32_t wdma_outstand;
    uint32_t wdma_burst_len;
    uint32_t dlc_reg120_b4;
    uint32_t rd_engine_src;
} hw_pipeline_params;
#ifdef __cplusplus
static_assert(sizeof(hw_global_params) == 68, "hw_global_params");
static_assert(sizeof(hw_pipeline_params) == 60, "hw_pipeline_params");
#endif
ZVCCRT_EXPORT uint32_t zvccrt_model_get_batchsize(uint32_t dev_id, const char* model_name, uint32_t* batch_size);
typedef uint32_t (*zvccrt_model_get_batchsize_t)(uint32_t dev_id, const char* model_name, uint32_t* batch_size);
ZVCCRT_EXPORT uint32_t zvccrt_model_global_params(uint32_t dev_id, const char* model_name,
                                                  const hw_global_params* params);
typedef uint32_t (*zvccrt_model_global_params_t)(uint32_t dev_id, const char* model_name,
                                                 const hw_global_params* params);
ZVCCRT_EXPORT uint32_t zvccrt_model_pipeline_params(uint32_t dev_id, const char* model_name,
                                                    const hw_pipeline_params* params);
typedef uint32_t (*zvccrt_model_pipeline_params_t)(uint32_t dev_id, const char* model_name,
                                                   const hw_pipeline_params* params);

// ------------------------------------------------------ instruction translation
// The layer descriptor of zvccrt_layer_split (read only).
#pragma pack(push, 1)
typedef struct zvccrt_layer_desc {
    uint32_t wdbuf_partition_data_wg;  // input-data banks of the DLC weight buffer
    uint8_t reserved[32];
    uint32_t pipeline;  // at most 0xFFFF
} zvccrt_layer_desc;
#pragma pack(pop)
#ifdef __cplusplus
static_assert(sizeof(zvccrt_layer_desc) == 40, "zvccrt_layer_desc");
#endif
// begin != 0 opens the model node's next layer (the key and offset arrays and
// core_num_in_use are not read); begin == 0 finishes and closes it, with one
// export key and offset per DLC core. The model node becomes the calling
// thread's current one.
ZVCCRT_EXPORT uint32_t zvccrt_layer_split(uint32_t dev_id, const char* model_name, uint32_t begin, uint32_t unused,
                                          const uint64_t* export_keys, const uint64_t* export_offsets,
                                          uint32_t core_num_in_use, const zvccrt_layer_desc* desc);
typedef uint32_t (*zvccrt_layer_split_t)(uint32_t dev_id, const char* model_name, uint32_t begin, uint32_t unused,
                                         const uint64_t* export_keys, const uint64_t* export_offsets,
                                         uint32_t core_num_in_use, const zvccrt_layer_desc* desc);
// `count` instruction records from `commands` (any alignment) into the most
// recent layer of the calling thread's current model node (500006 when the
// thread has none, or it has been released since).
ZVCCRT_EXPORT uint32_t zvccrt_isa2csr(uint32_t unused0, uint32_t unused1, const void* commands, uint32_t count);
typedef uint32_t (*zvccrt_isa2csr_t)(uint32_t unused0, uint32_t unused1, const void* commands, uint32_t count);

// ------------------------------------------------------------------- streams
// Stream ids 0..0x7FFFFFFF belong to the application; 0x80000000 and above
// are the run tags of synchronous runs.

// The output record of a run (32 bytes, as the driver gives it).
typedef struct zvccrt_stream_output {
    uint32_t word0;
    uint32_t word1;
    uint32_t stream_id;  // the stream id or run tag of the run
    uint32_t word3;
    uint32_t desc_addr;  // firmware address of the run's descriptor block
    int32_t final_mark;  // negative on the last output of a run
    uint32_t result;     // the run's result value
    uint32_t word7;
} zvccrt_stream_output;

// Called on the stream's own output thread with (device id as a pointer-sized
// value, the output record, the stream's user data). Callbacks of different
// streams run concurrently; a callback should not block for long.
typedef void (*zvccrt_stream_callback)(void* dev_id, zvccrt_stream_output* out, void* user_data);

typedef struct zvccrt_stream_param {
    int32_t stream_id;
    uint32_t balance_mode;  // 0: one VDSP core of its own; 1: runs rotate over all cores
    uint32_t word2;         // not read
    uint32_t word3;         // not read
    void* user_data;
    zvccrt_stream_callback callback;
} zvccrt_stream_param;

// The run record (32 bytes): word 0 the VDSP index (set by the runtime), word 2
// the stream id, word 4 the firmware address of the descriptor block, the
// others the caller's.
typedef struct zvccrt_run_record {
    uint32_t word[8];
} zvccrt_run_record;

typedef struct zvccrt_sub_buffer {
    void* addr;
    uint32_t size;
} zvccrt_sub_buffer;

// One operator call of a run. The parameter bytes hold at least 24 bytes and,
// unless op_kind is ZVCCRT_OP_NO_SUB_BUFFERS, room at 24 + 8 * j for the
// firmware address of sub-buffer j.
typedef struct zvccrt_run_item {
    uint32_t op_kind;
    uint32_t word1;
    uint32_t word2;
    void* param;
    uint32_t param_size;
    zvccrt_sub_buffer* subs;
    uint32_t sub_count;
} zvccrt_run_item;

enum { ZVCCRT_OP_NO_SUB_BUFFERS = 20000 };

// A copy between two dies: from the address on device A to the address on
// device B (the driver of the die with the lower index carries it out).
typedef struct zvccrt_die2die_copy {
    uint32_t dev_a;
    uint32_t dev_b;
    uint32_t size;
    uint32_t unused;
    uint64_t addr_a;
    uint64_t addr_b;
} zvccrt_die2die_copy;

// A model node's VDSP pipe descriptors; freed with zvccrt_free_vdsp_ops.
typedef struct zvccrt_vdsp_ops {
    uint32_t count;
    void* buffer;
} zvccrt_vdsp_ops;

ZVCCRT_EXPORT uint32_t zvccrt_create_stream(uint32_t dev_id, const zvccrt_stream_param* param);
typedef uint32_t (*zvccrt_create_stream_t)(uint32_t dev_id, const zvccrt_stream_param* param);
ZVCCRT_EXPORT uint32_t zvccrt_destroy_stream(uint32_t dev_id, int32_t stream_id);
typedef uint32_t (*zvccrt_destroy_stream_t)(uint32_t dev_id, int32_t stream_id);
// Builds the run's descriptor block and starts it on the stream of word 2;
// its outputs reach the stream's callback.
ZVCCRT_EXPORT uint32_t zvccrt_async_run_stream(uint32_t dev_id, const zvccrt_run_record* run,
                                               const zvccrt_run_item* items, uint32_t count);
typedef uint32_t (*zvccrt_async_run_stream_t)(uint32_t dev_id, const zvccrt_run_record* run,
                                              const zvccrt_run_item* items, uint32_t count);
// Builds the block, runs it under a run tag of its own and waits for its
// result; the time-out allows timeout / 10 waits of the driver.
ZVCCRT_EXPORT uint32_t zvccrt_sync_run_stream(uint32_t dev_id, const zvccrt_run_item* items, uint32_t count,
                                              uint32_t timeout, uint32_t* result);
typedef uint32_t (*zvccrt_sync_run_stream_t)(uint32_t dev_id, const zvccrt_run_item* items, uint32_t count,
                                             uint32_t timeout, uint32_t* result);
// Starts a block the caller built (word 4) on the stream of word 2.
ZVCCRT_EXPORT uint32_t zvccrt_run_stream(uint32_t dev_id, const zvccrt_run_record* run);
typedef uint32_t (*zvccrt_run_stream_t)(uint32_t dev_id, const zvccrt_run_record* run);
// Runs a block the caller built, at its firmware address, and waits for it.
ZVCCRT_EXPORT uint32_t zvccrt_run_stream_sync(uint32_t dev_id, uint32_t block, uint32_t timeout, uint32_t* result);
typedef uint32_t (*zvccrt_run_stream_sync_t)(uint32_t dev_id, uint32_t block, uint32_t timeout, uint32_t* result);
ZVCCRT_EXPORT uint32_t zvccrt_copy_die2die(const zvccrt_die2die_copy* copy);
typedef uint32_t (*zvccrt_copy_die2die_t)(const zvccrt_die2die_copy* copy);
ZVCCRT_EXPORT uint32_t zvccrt_get_vdsp_ops(uint32_t dev_id, const char* model_name, zvccrt_vdsp_ops* ops);
typedef uint32_t (*zvccrt_get_vdsp_ops_t)(uint32_t dev_id, const char* model_name, zvccrt_vdsp_ops* ops);
ZVCCRT_EXPORT void zvccrt_free_vdsp_ops(zvccrt_vdsp_ops* ops);
typedef void (*zvccrt_free_vdsp_ops_t)(zvccrt_vdsp_ops* ops);

#ifdef __cplusplus
}
#endif

#endif
