// The device's operator records: one per operator id, counted by reference,
// registered with the driver for the operator's card memory and holding the
// functions its image offers.
#ifndef RT_OPERATOR_H
#define RT_OPERATOR_H

#include <stdint.h>

#include <atomic>

#include "hashmap.h"
#include "rt_device.h"

// Operator kinds.
enum { RT_OPERATOR_VDSP = 0, RT_OPERATOR_ODSP = 1 };

// A parsed operator name "<id>[/<second name>]" (fields split at '/', ':'
// or ';'): the id (32 characters kept) and the second name (127 kept; a
// function name where the call looks one up). The kind is set by the caller.
typedef struct operator_key {
    uint32_t kind;
    char id[33];
    char name[128];
} operator_key;

// 0 and the key, or -1 when the text has no id or has a third field.
int rt_operator_key_parse(const char* text, operator_key* key);
// The id as the driver knows it: each 8-character group read as a
// hexadecimal number ("%8x"); a group that is missing or does not start
// with a hexadecimal digit gives 0.
void rt_operator_id_words(const char* id, uint32_t words[4]);

struct operator_info;

typedef struct operator_ops {
    void (*destroy)(struct operator_info* op);
    uint32_t (*add_ref)(struct operator_info* op);  // the count after
    uint32_t (*sub_ref)(struct operator_info* op);  // the count after; never below 0
    // Registers `size` bytes with the driver; *status is the driver's status
    // word (3: the device was reset before). 0 or 500088.
    uint32_t (*register_bin)(struct operator_info* op, uint32_t size, uint32_t* status);
    uint32_t (*unregister_bin)(struct operator_info* op);  // 0 or 500089
} operator_ops;

typedef struct operator_info {
    device_info* device;
    rt_mutex_t mutex;  // the count, the registration and storing the functions
    uint32_t ref;
    uint32_t kind;
    char id[33];
    char name[128];
    uint32_t image_size;
    uint32_t op_addr;     // where the DSP sees the operator's memory
    uint64_t dev_addr;    // the card address the driver placed it at
    uint64_t share_addr;  // devices of type 2: the zone-3 block the image is loaded through
    uint64_t share_size;
    struct hashmap* vdsp_functions;         // zvccrt_vdsp_function by name
    struct hashmap* odsp_functions;         // zvccrt_odsp_function by name
    std::atomic<uint8_t> functions_loaded;  // set once the maps are filled; they do not change afterwards
    operator_ops ops;
} operator_info;

// Where the operator is, read under its mutex (a registration again may
// change it): the DSP's address, the registered size, its card memory and
// the card address an image is loaded to (its zone-3 block on a device of
// type 2, else its own card memory).
typedef struct operator_place {
    uint32_t op_addr;
    uint32_t image_size;
    uint64_t dev_addr;
    uint64_t dst;
} operator_place;
operator_place rt_operator_place(const operator_info* op);

// Fills a new device record's operator list and slots 7-9.
void rt_device_operator_slots(device_info* d);

#endif
