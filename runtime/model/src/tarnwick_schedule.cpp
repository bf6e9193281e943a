// Scheduling of a translated model node. For now it sets up the weight-buffer
// partition (schedule_odma.cpp), moves the layers to their physical cores (with the twin half of
// a twin node) and copies them for every batch; the passes that group the
// layers and add the engines' messages, polls and enables go here as well.
// It reaches the model only through the model representation's operations.
#include <cstring>

#include "model_schedule.h"
#include "rt_error.h"
#include "rt_log.h"

namespace {

#define LOG_AT(fn, level, ...) rt_log(RT_LOG_MODULE, (level), (fn), __FILE__, __LINE__, __VA_ARGS__)

constexpr uint32_t kNoModelNode = 500082;
constexpr uint32_t kNoFwLayer = 500098;

// The registers that start a core's weight DMA.
constexpr uint32_t kSrcH4 = 1024, kSrcL32 = 1028, kNum = 1040;

uint32_t fw_op_groups(const wdma_fw_layer* f) {
    const uint32_t n = f->fw_ops != nullptr ? f->fw_ops->count : 0;
    return (n + 7) / 8;
}

}  // namespace

uint32_t model_schedule_opcode(model_node* m) {
    if (m == nullptr) {
        return kNoModelNode;
    }
    if (uint32_t rc = model_schedule_partition(m)) {
        return rc;
    }
    if (uint32_t rc = model_layer_cluster_src_update(m)) {
        return rc;
    }
    return model_layer_batch_copy(m);
}

uint32_t wdma_fw_layer_csr_fill(wdma_fw_layer* f, uint32_t high, uint32_t low) {
    if (f == nullptr) {
        return kNoFwLayer;
    }
    const csr_entry entries[] = {{kSrcH4, high & 0xFu}, {kSrcL32, low}, {kNum, fw_op_groups(f)}};
    for (const csr_entry& e : entries) {
        if (uint32_t rc = wdma_fw_layer_csr_update(f, &e)) {
            return rc;
        }
    }
    return RT_SUCCESS;
}

void layer_wdma_fw_csr_fill(layer_node* l, wdma_fw_layer* f, uint32_t high, uint32_t low) {
    if (l == nullptr || f == nullptr) {
        return;
    }
    uint32_t core = l->core_count;
    for (uint32_t c = 0; c < l->core_count; ++c) {
        if (l->dlc[c].active == 1 && l->dlc[c].index == f->core) {
            core = c;
            break;
        }
    }
    if (core == l->core_count) {
        return;
    }
    struct Field {
        uint32_t addr, value, mask;
    };
    const Field fields[] = {{kSrcH4, high, 0xFu}, {kSrcL32, low, 0xFFFFFFFFu}, {kNum, fw_op_groups(f), 0xFFFFFFFFu}};
    for (const Field& x : fields) {
        if (layer_node_csr_field_update(l, LAYER_KIND_DLC, 1, core, x.value, x.addr, x.mask, 0) != RT_SUCCESS) {
            return;
        }
    }
}
