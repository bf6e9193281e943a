// The runtime's view of one opened die: the device base read from the
// runtime node at open (dev_base), the device record that ties it to the
// calling process's record, the host buffers and the operation table through
// which the other parts reach the card, and the process-wide device list.
#ifndef RT_DEVICE_H
#define RT_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "hashmap.h"
#include "rt_id_manager.h"
#include "rt_list.h"
#include "rt_wrappers.h"
#include "shmthread_alloc.h"
#include "zvcc_uapi.h"
#include "zvccrt.h"

// ------------------------------------------------------------- device base
typedef struct dev_base {
    uint32_t dev_type;  // after the harvest override
    uint32_t dev_id;
    int fd;
    char* name;  // "zvcc<N>"
    char* path;  // "/dev/zvcc<N>"
    uint32_t version;
    soc_info soc;
    zvcc_bar_s* bars;
    zvcc_zone_s* zones;
    zvcc_range_s* vdsp;
    zvcc_range_s* odsp;
    zvcc_dlc_s* dlc;
    zvcc_range_s* ssram;
    zvcc_range_s* odma;
    void* video;  // mapping of the video region, NULL when it could not be made
    uint32_t ssram_stride;
    uint32_t ssram_base;
    uint32_t ssram_bank4_base;
    uint32_t ssram_bank_size;
    uint32_t dlc_align;
} dev_base;

// The runtime's own driver version, 9.2.0.
#define RT_AI_VERSION_MAJOR 9
#define RT_AI_VERSION_MINOR 2
#define RT_AI_VERSION_PATCH 0

// Opens /dev/zvcc<id> and reads the device base; NULL on failure (logged;
// a refused driver version or device type also prints its lines).
dev_base* device_from_driver(uint32_t id);
// Unmaps, closes and frees; NULL does nothing.
void dev_base_free(dev_base* base);
// Diagnostic dump of the device base through the logger.
void PrintZvccDeviceBase(const dev_base* base);

// ----------------------------------------------------------- process record
struct device_info;
struct process_info;
struct stream_info;

// The output callback of a stream: (callback argument 1, output record,
// callback argument 2).
typedef zvccrt_stream_callback rt_output_fn;

typedef struct stream_info {
    struct process_info* process;
    uint32_t stream_id;
    uint32_t vdsp_index;
    uint32_t balance_mode;
    rt_mutex_t mutex;
    void* arg1;  // the device id, as the stream API passes it
    void* arg2;  // the caller's user data
    rt_output_fn output;
    std::atomic<uint8_t> stop;
    rt_thread_t thread;
    std::atomic<uint8_t> free_desc;  // set by asynchronous runs
    void (*destroy)(struct stream_info* stream);
    // Firmware addresses (u32 items) of the blocks that asynchronous runs built
    // for this stream, under `mutex`: only these are freed by the output
    // thread, never a block a caller built and runs on the same stream.
    struct hashmap* built;
    // Runs started on this stream whose final output has not arrived yet,
    // under `wake_mutex`. The output thread asks the driver only while one is
    // due; otherwise it sleeps on `wake` until a run starts or it is stopped.
    uint32_t due;
    std::mutex wake_mutex;
    std::condition_variable wake;
} stream_info;

// Binding of one shared-memory thread allocator to the driver.
typedef struct dev_alloc_info {
    int fd;
    uint32_t zone;
} dev_alloc_info;

typedef struct process_ops {
    void (*destroy)(struct process_info* p);
    stream_info* (*insert_stream)(struct process_info* p, uint32_t stream_id, uint32_t balance_mode, void* arg1,
                                  void* arg2, rt_output_fn output);
    stream_info* (*find_stream)(struct process_info* p, uint32_t stream_id);
    void (*remove_stream)(struct process_info* p, uint32_t stream_id);
    // Card addresses come back whole (0 on failure); the exports refuse
    // one that does not fit their 32-bit output.
    uint64_t (*malloc_inout)(struct process_info* p, uint32_t size);
    void (*free_inout)(struct process_info* p, uint32_t addr);
    uint64_t (*malloc_stream)(struct process_info* p, uint32_t size);
    void (*free_stream)(struct process_info* p, uint32_t addr);
    uint64_t (*malloc_video)(struct process_info* p, uint64_t size);
    void (*free_video)(struct process_info* p, uint64_t addr);
    uint64_t (*malloc_ddr_share)(struct process_info* p, uint32_t size);
    void (*free_ddr_share)(struct process_info* p, uint32_t addr);
} process_ops;

typedef struct process_info {
    struct device_info* device;
    uint64_t identity;
    char container_id[13];
    uint32_t pid;
    uint32_t identity_word1;
    uint32_t identity_word4;
    shmth_allocator stream_alloc;
    shmth_allocator inout_alloc;
    shmth_allocator video_alloc;
    shmth_allocator share_alloc;
    rt_list* streams;
    rt_mutex_t stream_mutex;
    process_ops ops;
    // Runs still due per stream id of streams removed before their final
    // outputs arrived ({u32 id, u32 count} items, under the stream list
    // mutex): a later stream of the same id collects those outputs first.
    struct hashmap* due_left;
} process_info;

// 0, or -1 when an allocator cannot be bound (nothing is left set up).
int process_info_init(process_info* p, struct device_info* device);
// The container id of the first line of a cgroup file ("" outside a container).
void rt_container_id(const char* first_line, char out[13]);
// The output thread's body (exposed for the tests).
int stream_output_thread(void* stream);
// Counts a run the driver accepted for stream `id`, whose final output the
// stream's output thread is to collect, and wakes that thread. A stream that
// is no longer listed leaves the count to a later stream of the same id.
void stream_run_started(process_info* p, uint32_t id);

// ------------------------------------------------------------ device record
typedef struct dma_buf_info {
    uint64_t fd;
    uint64_t addr;  // mapped host address
    uint32_t size;
    struct device_info* device;
} dma_buf_info;

typedef struct device_ops {
    // Slots 7-9 (operators): rt_operator.h.
    void* (*insert_model)(struct device_info* d, void* key, int* result);
    int (*remove_model)(struct device_info* d, void* key);
    void* (*find_model)(struct device_info* d, void* key);
    void* (*insert_model_node)(struct device_info* d, void* key, int* result, uint32_t index);
    int (*remove_model_node)(struct device_info* d, void* key);
    void* (*find_model_node)(struct device_info* d, void* key);
    void* (*insert_operator)(struct device_info* d, void* key);
    int (*remove_operator)(struct device_info* d, void* key);
    void* (*find_operator)(struct device_info* d, void* key);
    int (*memcpy_ddr)(struct device_info* d, uint64_t src, uint64_t size, uint64_t dst, uint32_t direction);
    dma_buf_info* (*alloc_dma_buf)(struct device_info* d, uint32_t size);
    int (*trigger_dma_buf)(struct device_info* d, int fd, uint64_t addr, uint32_t size, uint32_t direction);
    void (*free_dma_buf)(dma_buf_info* buf);
    dma_buf_info* (*find_host_buf)(rt_list* list, void* addr);
    void (*ddr_overflow)(struct device_info* d);
    uint32_t (*get_vdsp)(struct device_info* d);
    int (*put_vdsp)(struct device_info* d, uint32_t index);
} device_ops;

typedef struct device_info {
    uint32_t dev_id;
    dev_base* base;
    process_info process;
    rt_mutex_t model_mutex;
    rt_mutex_t operator_mutex;
    rt_list* models;
    rt_list* operators;
    rt_atomic_t run_out;
    int ref;
    uint32_t next_vdsp;
    uint32_t vdsp_mode;
    rt_mutex_t vdsp_mutex;
    rt_list* host_bufs;
    rt_mutex_t host_mutex;
    rt_id_manager stream_ids;
    device_ops ops;
} device_info;

device_info* device_info_new(uint32_t id, dev_base* base);
// Tears the record down and frees it (the device list's item-free).
void device_info_free(void* record);

// Copies between host memory and card DDR through the node: direction 0
// host (src) to card (dst), otherwise card (src) to host (dst). At most
// 0xFFFFF000 bytes per call. 0, or -1 (logged; a call that moves nothing fails).
int memcpy_ddr(int fd, uint64_t src, uint64_t size, uint64_t dst, uint32_t direction);
// Card memory to a file (direction 0) or a file to card memory; 0 or -1.
int zvccrt_dump_data(int fd, uint64_t addr, uint64_t size, const char* path, uint32_t direction);

// Prepares one allocator bound to zone `zone` of the node; 0 or -1.
int device_thread_allocator_init(int fd, uint32_t zone, shmth_allocator* a, uint64_t chunk_unit, uint32_t granularity);
uint64_t dev_alloc(uint64_t size, uint64_t alignment, uint64_t boundary, void* binding);
void dev_free(uint64_t addr, void* binding);

// ------------------------------------------------- model and node records
// What the model and model-node records give the device's insert, find and
// remove operations (slots 1-6). The model records install theirs when the
// first device record is made, unless other records were set before.
typedef struct rt_record_ops {
    // A new record for the key (a node also gets its index and its model as
    // the owner), or NULL when memory runs out; *result is its set-up result
    // (at most 1 keeps it).
    void* (*create)(struct device_info* d, void* owner, const struct model_key* key, uint32_t index, int* result);
    void (*release)(void* record);  // destroy and free
    int (*state)(void* record);     // 1 ready, -1 failed, anything else: not ready yet
    void (*ref)(void* record);
    int (*unref)(void* record);                               // the count left
    int (*match)(void* record, const struct model_key* key);  // models by name, nodes by digest
    uint32_t (*batch_size)(void* node);
    rt_list* (*nodes)(void* model);         // a model's node list ...
    rt_mutex_t (*node_mutex)(void* model);  // ... and its mutex
} rt_record_ops;

void rt_device_set_record_ops(const rt_record_ops* models, const rt_record_ops* nodes);
// Fills a new device record's model list and slots 1-6.
void rt_device_model_slots(struct device_info* d);

// Insert results: 0 created, 1 found ready, 3 failed or timed out, 4 out of memory.
enum { RT_INSERT_CREATED = 0, RT_INSERT_FOUND = 1, RT_INSERT_FAILED = 3, RT_INSERT_NO_MEMORY = 4 };
// Attempts of the wait for a record that is not ready yet, 10 ms apart.
#define RT_INSERT_ATTEMPTS 2500

// -------------------------------------------------------------- device list
// The opened device with this id, or NULL (also before the first init).
device_info* g_dev_list_find(uint32_t id);

// The model key (184 bytes, zeroed before it is filled): the model name
// (at most 32 characters, unterminated when 32 long), the third token (at
// most 127), the MD5 digest of the second token at byte 164.
#pragma pack(push, 1)
typedef struct model_key {
    char name[33];
    char third[127];
    uint8_t zero0[4];
    uint8_t digest[16];
    uint8_t zero1[4];
} model_key;
#pragma pack(pop)
static_assert(sizeof(model_key) == 184, "model key size");
static_assert(offsetof(model_key, third) == 33, "model key third token");
static_assert(offsetof(model_key, digest) == 164, "model key digest");
// 0 and the key, or -1 when the text has no name or no second token.
int rt_model_key_parse(const char* text, model_key* key);
// RFC 1321 digest.
void rt_md5(const void* data, size_t size, uint8_t digest[16]);

// The device and the model (or model node) a model name string names:
// 0, 500020 (no device), 500080 (the name does not parse), 500081 (no such
// model) or 500082 (no such node).
uint32_t get_model_info(uint32_t dev_id, const char* name, device_info** device, void** model);
uint32_t get_model_node_info(uint32_t dev_id, const char* name, device_info** device, void** node);

#endif
