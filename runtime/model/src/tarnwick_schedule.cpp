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
