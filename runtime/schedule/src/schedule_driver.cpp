// The scheduling driver of a translated model node: the passes in their
// fixed order, each on the result of all before it, and the grouping of the
// layers into maximal runs of one side (DLC with ODMA, or ODSP). The passes
// themselves live in this unit's other files and in the CSR-transfer, ODMA
// and weight-DMA units; they reach the model only through the model
// representation's operations.
#include "model_schedule.h"
#include "rt_error.h"
#include "rt_log.h"
#include "schedule_passes.h"
#include "schedule_shared.h"

namespace {

// A previous layer that hands its output to the other side must have placed
// it in a ping-pong buffer (the record's second address): the first output of
// an ODSP layer's operator record, the export record of a DLC layer's first
// DLC slot.
bool hands_over(layer_node* l, int kind)
{
    using namespace tarnwick_schedule;
    if (kind == 1) {
        void* r = first_odsp_record(l);
        if (r == nullptr || odsp_record_outputs(r) == 0) {
            return false;
        }
        addr_desc d;
        return odsp_record_desc(r, odsp_record_inputs(r), &d) && d.addr2 != 0;
    }
    const dlc_slot* s = l->dlc_mask != 0 ? first_dlc(l) : nullptr;
    return s == nullptr || s->addrs[DLC_ADDR_EXPORT].addr2 != 0;
}

}  // namespace

uint32_t model_schedule_group_gen(model_node* m)
{
    using namespace tarnwick_schedule;
    static const char* fn = "model_schedule_group_gen";
    if (m == nullptr || m->layers == nullptr || m->node == nullptr) {
        return fail(fn, tarnwick_schedule::kNoModelNode);
    }
    if (m->node->pingpong_index == 0) {
        return RT_SUCCESS;
    }
    int previous = 0;  // 0 none, 1 ODSP side, 2 DLC side
    layer_node* before = nullptr;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        layer_node* l = layer_of(n);
        const dlc_slot* s = first_dlc(l);
        if (s != nullptr && s->info.transfer_mask != 0) {
            return fail(fn, kGroupConfig);
        }
        int kind = 2;
        if (l->odma_mask != 0 || l->dlc_mask != 0) {
            if (l->odsp_mask != 0) {
                return fail(fn, kGroupConfig);
            }
        } else if (l->odsp_mask != 0) {
            kind = 1;
        }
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

uint32_t model_schedule_opcode(model_node* m)
{
    static const char* fn = "model_schedule_opcode";
    if (m == nullptr || m->layers == nullptr) {
        return tarnwick_schedule::fail(fn, tarnwick_schedule::kNoModelNode);
    }
    struct Step {
        uint32_t (*pass)(model_node*);
        bool (*when)(const model_node*);
    };
    static const auto always = [](const model_node*) {
        return true;
    };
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
        {model_schedule_group_addr,
         [](const model_node* x) {
             return x->model_group != 0;
         }},
        {model_schedule_input_ouput_addr,
         [](const model_node* x) {
             return x->node != nullptr && x->node->inout_index != 0;
         }},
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
