// The model info image and the weight-DMA firmware image of a scheduled
// model node, their loading and the runs of the loaded model
// (tarnwick_model_bin.cpp); the scheduling itself is in model_schedule.h.
#ifndef MODEL_IMAGE_H
#define MODEL_IMAGE_H

#include <stdint.h>

#include "model_schedule.h"

// ------------------------------------------------------------ model image
enum {
    MODEL_IMAGE_MARK = 0xAAAAAAAAu,
    MODEL_IMAGE_VERSION = 0x00060102u,
    MODEL_IMAGE_ODSP_VERSION = 0x00030000u,
    MODEL_IMAGE_HEADER_SIZE = 96,
    MODEL_IMAGE_DIR_SIZE = 24,
    MODEL_IMAGE_SECTION_ALIGN = 64,
    MODEL_FW_LAYER_ALIGN = 128,
};

// Builds both images of a scheduled node, takes their card blocks and fills
// them: 0; 500082, 500080, 500095, 500000.
uint32_t zvccrt_model_gen_model_info(model_node* m);

// The exports' bodies (device id and model name first).
uint32_t model_schedule(uint32_t dev_id, const char* name);
uint32_t model_load(uint32_t dev_id, const char* name);
uint32_t model_run(uint32_t dev_id, const char* name, uint32_t timeout, int32_t* result);
uint32_t model_entry_addr(uint32_t dev_id, const char* name, uint64_t* addr);

#endif
