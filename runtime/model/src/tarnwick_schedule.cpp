// The scheduling driver of a translated model node: the passes in their
// fixed order, each on the result of all before it, and the grouping of the
// layers into maximal runs of one side (DLC with ODMA, or ODSP). The passes
// themselves live in this unit's other files and in the CSR-transfer, ODMA
// and weight-DMA units; they reach the model only through the model
// representation's operations.
#include <cstring>

#include "model_schedule.h"
#include "rt_error.h"
#include "rt_log.h"
#include "schedule_passes.h"
#include "tarnwick_schedule.h"

namespace {

#define LOG_AT(fn, level, ...) rt_log(RT_LOG_MODULE, (level), (fn), __FILE__, __LINE__, __VA_ARGS__)

// Return codes used directly by this file: missing model node, a partition granularity other than
// 4 or 8, and a missing weight-DMA firmware layer.
constexpr uint32_t kNoModelNode = 500082;
constexpr uint32_t kBadInput = 500122;
constexpr uint32_t kNoFwLayer = 500098;

// The registers that start a core's weight DMA.
constexpr uint32_t kSrcH4 = 1024, kSrcL32 = 1028, kNum = 1040;

// Counts the firmware ops in groups of eight, rounding up, and the result is written as the NUM
// register. A layer without an op list counts as zero ops. For example, 9 ops give (9 + 7) / 8 = 2
// and 8 ops give 1.
uint32_t fw_op_groups(const wdma_fw_layer* f) {
    const uint32_t n = f->fw_ops != nullptr ? f->fw_ops->count : 0;
    return (n + 7) / 8;
}

}  // namespace

// Only checks the node and changes nothing in the model. The weight-buffer partition granularity
// must be 4 or 8. Any other value is logged, and the nonzero code stops the opcode driver.
uint32_t model_schedule_partition(model_node* m) {
    if (m == nullptr) {
        return kNoModelNode;
    }
    const uint32_t wg = m->wdbuf_partition_data_wg;
    if (wg != 4 && wg != 8) {
        LOG_AT(__func__, RT_LOG_ERROR, "error: wdbuf_partition_data_wg");
        return kBadInput;
    }
    return RT_SUCCESS;
}

namespace {

// A previous layer that hands its output to the other side must have placed
// it in a ping-pong buffer (the record's second address): the first output of
// an ODSP layer's operator record, the export record of a DLC layer's first
// DLC slot.
bool hands_over(layer_node* l, int kind) {
    using namespace tarnwick_schedule;
    // On the ODSP side, the operator record must exist and have an output. The descriptor at index
    // inputs is the first output, because outputs follow the inputs. A failed descriptor lookup
    // also counts as no hand-over.
    if (kind == 1) {
        void* r = first_odsp_record(l);
        if (r == nullptr || odsp_record_outputs(r) == 0) {
            return false;
        }
        addr_desc d;
        return odsp_record_desc(r, odsp_record_inputs(r), &d) && d.addr2 != 0;
    }
    // On the DLC side, a layer with an empty DLC mask or no first slot is accepted without an
    // export check. An ODMA-only layer is one such case.
    const dlc_slot* s = l->dlc_mask != 0 ? first_dlc(l) : nullptr;
    return s == nullptr || s->addrs[DLC_ADDR_EXPORT].addr2 != 0;
}

}  // namespace

// Walks the layers in list order and gives each the current model_group, advancing it when the
// side changes. The final increment leaves model_group one past the last group used. Example,
// starting from model_group 0: DLC, DLC, ODSP, DLC gives groups 0, 0, 1, 2 and leaves model_group
// at 3.
uint32_t model_schedule_group_gen(model_node* m) {
    using namespace tarnwick_schedule;
    static const char* fn = "model_schedule_group_gen";
    if (m == nullptr || m->layers == nullptr || m->node == nullptr) {
        return fail(fn, tarnwick_schedule::kNoModelNode);
    }
    // Without ping-pong buffers no layer can hand over, so the layers' groups and model_group stay
    // as they are. If model_group is still 0, the driver then skips the group address step.
    if (m->node->pingpong_index == 0) {
        return RT_SUCCESS;
    }
    int previous = 0;  // 0 none, 1 ODSP side, 2 DLC side
    layer_node* before = nullptr;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        layer_node* l = layer_of(n);
        const dlc_slot* s = first_dlc(l);
        // A layer whose first DLC slot has a transfer mask fails the whole pass, even in the
        // middle of the list. Layers already visited keep the group they were given.
        if (s != nullptr && s->info.transfer_mask != 0) {
            return fail(fn, kGroupConfig);
        }
        // Layers with ODMA or DLC work count as the DLC side. So do layers with no work mask at
        // all. ODSP work mixed with either is rejected.
        int kind = 2;
        if (l->odma_mask != 0 || l->dlc_mask != 0) {
            if (l->odsp_mask != 0) {
                return fail(fn, kGroupConfig);
            }
        } else if (l->odsp_mask != 0) {
            kind = 1;
        }
        // A side change needs the previous layer's output in a ping-pong buffer; without it the
        // run cannot be split at this point.
        if (previous != 0 && previous != kind) {
            if (!hands_over(before, previous)) {
                return fail(fn, kGroupConfig);
            }
            ++m->model_group;
        }
        l->group = m->model_group;
        previous = kind;
        before = l;
    }
    ++m->model_group;
    return RT_SUCCESS;
}

// Runs the steps in table order and stops at the first nonzero code. Each step sees every earlier
// step's changes to the model. Each step's condition is tested just before that step runs, so the
// group address step sees the model_group left by group_gen. The two dependence runs, with flags 1
// and 0, come before and after virtual layer insertion.
uint32_t model_schedule_opcode(model_node* m) {
    static const char* fn = "model_schedule_opcode";
    if (m == nullptr || m->layers == nullptr) {
        return tarnwick_schedule::fail(fn, kNoModelNode);
    }
    struct Step {
        uint32_t (*pass)(model_node*);
        bool (*when)(const model_node*);
    };
    // Captureless lambdas convert to the plain function pointers that Step holds.
    static const auto always = [](const model_node*) { return true; };
    static const Step kSteps[] = {
        {model_layer_cluster_src_update, always},
        {model_schedule_odma_load_weight_in_sram, always},
        {model_schedule_group_gen, always},
        {model_layer_batch_copy, always},
        {model_schedule_odsp_duplicate_layer_remove, always},
        {model_schedule_partition, always},
        {[](model_node* x) { return model_schedule_dependence(x, 1); }, always},
        {model_schedule_virtual_layer_insertion, always},
        {[](model_node* x) { return model_schedule_dependence(x, 0); }, always},
        {model_schedule_odma_src_mask, always},
        {model_schedule_odma_cfg_rewrite, always},
        {model_schedule_odma_pingpong, always},
        {model_schedule_odma_reset, always},
        {model_schedule_odma_csr_zero_fill, always},
        {model_schedule_cdma_prefetch, always},
        {model_schedule_cdma_csr_load, always},
        {model_schedule_cdma_pingpong, always},
        {model_schedule_locked_weight, always},
        {model_schedule_wdma_fw, always},
        {model_schedule_insert_wdma_fw_layer, always},
        {model_schedule_group_addr, [](const model_node* x) { return x->model_group != 0; }},
        {model_schedule_input_ouput_addr,
         [](const model_node* x) { return x->node != nullptr && x->node->inout_index != 0; }},
        {model_schedule_input_in_sram, always},
        {model_schedule_odsp_tieq, always},
        {model_schedule_unused_csr_clean, always},
        {model_schedule_shadow, always},
        {model_schedule_send_recv, always},
        {model_schedule_all_csr_reset, always},
        {model_schedule_constraint_output_throttle_num, always},
        {model_schedule_duplicate_csr_remove, always},
        {model_schedule_done, always},
        {model_schedule_cfg_en, always},
    };
    // Adding or removing a step means changing this count as well.
    static_assert(sizeof kSteps / sizeof kSteps[0] == 32, "the driver runs 32 steps");
    for (const Step& step : kSteps) {
        if (!step.when(m)) {
            continue;
        }
        if (uint32_t rc = step.pass(m)) {
            return tarnwick_schedule::fail(fn, rc);
        }
    }
    return RT_SUCCESS;
}

// Writes the three weight-DMA start registers into the firmware layer: the low four bits of high,
// all of low, and the op group count. Example: high 0x12 is written as 0x2. The first failing
// update's code is returned, and the registers after it stay unwritten.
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

// Finds the first active DLC slot whose index is the firmware layer's core and updates the same
// three fields there. Here high is limited through the field mask rather than by masking the
// value. With no matching slot, or on the first failed update, it returns without telling the
// caller.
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
