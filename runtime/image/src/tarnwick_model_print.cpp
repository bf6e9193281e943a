// The model printers of a scheduled model node when saving is on: its
// structure and micro-ops (zvccrt_model_print_model_info) and its register
// maps and DSP records (zvccrt_model_print_csr), through the runtime logger
// (module 9, information) under the printer's name.
#include <cstring>

#include "model_data_operations.h"
#include "rt_log.h"
#include "tarnwick_dsp.h"

namespace {

// Both printers return this before logging anything when the model, its node info or its layer
// list is null; on success they return 0.
constexpr uint32_t kNoModelNode = 500082;

// Sends each line to the model module at info level, tagged with the printer's name and this
// source position; the rest are printf-style format and arguments.
#define SAY(fn, ...) rt_log(RT_LOG_MODULE_MODEL, RT_LOG_INFO, (fn), __FILE__, __LINE__, __VA_ARGS__)

// A pong record of the scheduler: store id, three further words, card address.
struct pong_record {
    uint32_t store_id;
    uint32_t words[3];
    // Follows the store id and three 32-bit words, so it sits at byte 16 with no padding before
    // it.
    uint64_t addr;
};
// Indexing m->pong with this type steps over whole records, so the layout must stay exactly 24
// bytes.
static_assert(sizeof(pong_record) == 24, "pong_record");

// Walks the list from its first node and casts each item to T*; a null list counts as empty. A
// return inside f only skips that item; the walk itself cannot be stopped early.
template <typename T, typename F>
void each(const rt_list* list, F&& f)
{
    for (rt_list_node* n = list != nullptr ? list->first : nullptr; n != nullptr; n = n->next) {
        f(static_cast<T*>(n->item));
    }
}

// Both overloads count a null container as empty, so slot fields can be tested without a separate
// null check.
bool empty(const rt_list* list) { return list == nullptr || list->first == nullptr; }
bool empty(hashmap* map) { return map == nullptr || hashmap_count(map) == 0; }

// Prints a layer's identity. The group lines appear only when with_group is set, which the
// structure printer uses and the register printer does not.
void layer_lines(const char* fn, const layer_node* l, bool with_group)
{
    SAY(fn, "layer %d ", static_cast<int>(l->layer_id));
    SAY(fn, "pipeline %d ", static_cast<int>(l->pipeline));
    SAY(fn, "batch %d", static_cast<int>(l->batch));
    if (with_group) {
        SAY(fn, "group %d", static_cast<int>(l->group));
        SAY(fn, "group_flag %d", static_cast<int>(l->group_flag));
    }
    if (l->virtual_layer != 0) {
        SAY(fn, "virtual layer");
    }
    // Indexed directly by group_flag, so slot 0 is never read and flag 2 prints "odsp done layer";
    // any flag outside 1..3 prints no label.
    static const char* const kDone[] = {nullptr, "dlc done layer", "odsp done layer", "model done layer"};
    if (l->group_flag >= 1 && l->group_flag <= 3) {
        SAY(fn, "%s", kDone[l->group_flag]);
    }
}

// The entries of a map in address order, as register base + offset.
void entries(const char* fn, hashmap* map, uint64_t base)
{
    // The count comes from this call and the entries from the next one, so the two calls must stay
    // paired, and the array must be read before another map is ordered.
    const int n = csr_hashmap_to_ordered_array(map);
    const csr_entry* e = csr_ordered_array();
    for (int i = 0; i < n; ++i) {
        // The printed address is the base plus the entry offset, cut to 32 bits: base 0x10000000
        // with offset 0x40 prints 10000040.
        SAY(fn, "%08x  %08x ", static_cast<unsigned>(base + e[i].addr), e[i].value);
    }
}

}  // namespace

uint32_t zvccrt_model_print_model_info(model_node* m)
{
    constexpr const char* fn = "zvccrt_model_print_model_info";
    if (m == nullptr || m->node == nullptr || m->layers == nullptr) {
        return kNoModelNode;
    }
    const model_node_info* n = m->node;
    SAY(fn, "start print model bin info. ----model bin info----");
    // Both versions are fixed constants here; they are not read from the model.
    SAY(fn, "model bin version: 0x%x, odsp instruction version: 0x%x", 0x60102u, 0x30000u);
    SAY(fn, "model name: %s, model size: 0x%x", m->name, m->model_bin.size);
    // Cluster mode is reported whenever the cluster batch differs from the model batch.
    SAY(fn, "model cluster mode enabled: %s", m->cluster_batch != m->model_batch ? "yes" : "no");
    // Exactly eight core_map entries are read, whatever the enabled core count.
    const uint32_t* p = n->core_map;
    SAY(fn, "model oak core phys index: %d %d %d %d %d %d %d %d", static_cast<int>(p[0]), static_cast<int>(p[1]),
        static_cast<int>(p[2]), static_cast<int>(p[3]), static_cast<int>(p[4]), static_cast<int>(p[5]),
        static_cast<int>(p[6]), static_cast<int>(p[7]));
    SAY(fn, "model group: %d, model batchsize: %d, model idma: %d", static_cast<int>(m->model_group),
        static_cast<int>(m->model_batch), static_cast<int>(m->idma));
    SAY(fn, "dlc core flag: 0x%x, odsp core flag: 0x%x", unsigned{m->dlc_core_flag}, unsigned{m->odsp_core_flag});
    SAY(fn, "dlc group number: %d, odsp group number: %d", int{m->dlc_group_num}, int{m->odsp_group_num});
    SAY(fn, "input output number: %d, pingpong number: %d in one batch", static_cast<int>(n->inout_index),
        static_cast<int>(n->pingpong_index));

    SAY(fn, "start print image in ssram. ----image in ssram info----");
    SAY(fn, "input head address: 0x%x", m->input_head);
    each<ssram_image>(m->ssram_images, [&](ssram_image* s) {
        SAY(fn, "input %d size 0x%llx layer %d ", static_cast<int>(s->input_index),
            static_cast<unsigned long long>(s->size), static_cast<int>(s->layer_id));
        each<ssram_input>(s->inputs, [&](ssram_input* i) {
            SAY(fn, "cedar node %d dst_addr 0x%x size 0x%x offset 0x%llx", static_cast<int>(i->id), i->dst_addr,
                i->size, static_cast<unsigned long long>(i->offset));
        });
    });

    SAY(fn, "start print all pong address. ----pong address info----");
    // Records are stored batch-major with pingpong_index records per batch, so batch b, slot s is
    // at b*PP+s; with PP 3, batch 1, slot 2 is record 5. The size_t widening happens before the
    // multiply.
    if (m->pong != nullptr) {
        const auto* pong = static_cast<const pong_record*>(m->pong);
        for (uint32_t b = 0; b < m->cluster_batch; ++b) {
            for (uint32_t s = 0; s < n->pingpong_index; ++s) {
                const pong_record& r = pong[size_t{b} * n->pingpong_index + s];
                SAY(fn, "batch_id:%u store_id:%u address:0x%llx", b, r.store_id,
                    static_cast<unsigned long long>(r.addr));
            }
        }
    }

    SAY(fn, "start print all the %d layer of model. ----model info----", static_cast<int>(m->layers->count));
    each<layer_node>(m->layers, [&](layer_node* l) {
        layer_lines(fn, l, true);
        // The "cmcu" heading appears once per layer with a non-zero ODMA mask; only the active
        // ODMA slots then print their ops.
        if (l->odma_mask != 0) {
            SAY(fn, "cmcu");
            for (uint32_t e = 0; e < l->odma_count; ++e) {
                if (l->odma[e].active) {
                    model_node_print_opcode(l->odma[e].ops);
                }
            }
        }
        // The DLC and ODSP cores run as two loops, so every DLC core of a layer is printed before
        // any of its ODSP cores.
        for (uint32_t c = 0; c < l->core_count; ++c) {
            if (l->dlc[c].active) {
                SAY(fn, "lmcu %d", static_cast<int>(c));
                model_node_print_opcode(l->dlc[c].ops);
            }
        }
        for (uint32_t c = 0; c < l->core_count; ++c) {
            if (l->odsp[c].active) {
                SAY(fn, "odsp %d", static_cast<int>(c));
                model_node_print_opcode(l->odsp[c].ops);
            }
        }
    });
    SAY(fn, "the latest layer has been printed. ----model info----");

    // A missing core list gives 0, and this count is reused in both wdma section headings.
    const int cores = m->wdma_fw_cores != nullptr ? static_cast<int>(m->wdma_fw_cores->count) : 0;
    SAY(fn, "start print all the %d core of model. ----model locked weight----", cores);
    each<wdma_fw_core>(m->wdma_fw_cores, [&](wdma_fw_core* c) {
        // A core with no locked weights prints nothing, not even its heading.
        if (empty(c->locked_weights)) {
            return;
        }
        SAY(fn, "wdma core %d", static_cast<int>(c->core_id));
        each<wdma_locked_weight>(c->locked_weights, [&](wdma_locked_weight* w) {
            SAY(fn, "wdma locked weight %d", static_cast<int>(w->id));
            model_node_print_opcode(w->ops);
        });
    });
    SAY(fn, "the latest core has been printed. ----model locked weight----");

    SAY(fn, "start print all the %d core of model. ----model wdma fw opcode----", cores);
    each<wdma_fw_core>(m->wdma_fw_cores, [&](wdma_fw_core* c) {
        // The total restarts at 0 for each core, so a core without firmware layers still prints
        // "has 0 entries".
        uint32_t total = 0;
        if (!empty(c->fw_layers)) {
            SAY(fn, "wdma core %d", static_cast<int>(c->core_id));
            SAY(fn, "wdbuf_addr 0x%08x, wdbuf_size 0x%08x", c->wdbuf_addr, c->wdbuf_size);
            each<wdma_fw_layer>(c->fw_layers, [&](wdma_fw_layer* f) {
                SAY(fn, "wdma fw %d", static_cast<int>(f->id));
                model_node_print_opcode_fw(f->fw_ops);
                total += f->fw_ops != nullptr ? f->fw_ops->count : 0;
            });
        }
        SAY(fn, "wdma firmware has %d entries.", static_cast<int>(total));
    });
    SAY(fn, "the latest core has been printed. ----model wdma fw opcode----");

    SAY(fn, "start print odma opcode of model. ----model weight in sram opcode----");
    each<odma_src_node>(m->odma_srcs, [&](odma_src_node* s) {
        // The label is always "odma 0", whichever source node is printed.
        SAY(fn, "odma 0");
        model_node_print_opcode(s->ops);
    });
    SAY(fn, "odma opcode of model end. ----model weight in sram opcode----");
    return 0;
}

uint32_t zvccrt_model_print_csr(model_node* m)
{
    constexpr const char* fn = "zvccrt_model_print_csr";
    if (m == nullptr || m->node == nullptr || m->layers == nullptr) {
        return kNoModelNode;
    }
    SAY(fn, "start print all the %d layer of model. ----csr----", static_cast<int>(m->layers->count));
    each<layer_node>(m->layers, [&](layer_node* l) {
        layer_lines(fn, l, false);
        if ((l->flags & 1u) != 0) {
            SAY(fn, "<layer converted from wdma fw>");
        }
        for (uint32_t c = 0; c < l->core_count; ++c) {
            const dlc_slot& d = l->dlc[c];
            // The base is looked up only when at least one of the three maps has entries; all
            // three maps of a DLC slot share this base.
            const uint64_t base =
                !empty(d.csr) || !empty(d.tieq_data) || !empty(d.tieq_weight) ? node_csr_base(m, LAYER_KIND_DLC, c) : 0;
            if (!empty(d.csr)) {
                SAY(fn, "dlc%d ", static_cast<int>(c));
                entries(fn, d.csr, base);
            } else {
                SAY(fn, "lmcu dlc%d no used.", static_cast<int>(c));
            }
            if (!empty(d.tieq_data)) {
                SAY(fn, "tieq pop data csr");
                entries(fn, d.tieq_data, base);
            }
            if (!empty(d.tieq_weight)) {
                SAY(fn, "tieq pop weight csr");
                entries(fn, d.tieq_weight, base);
            }
        }
        // The main ODMA registers of every slot are printed first, then the prefetch registers in
        // a second pass. Both passes use the slot's ODMA base.
        for (uint32_t e = 0; e < l->odma_count; ++e) {
            if (l->odma[e].active) {
                SAY(fn, "odma%d ", static_cast<int>(e));
                entries(fn, l->odma[e].csr, node_csr_base(m, LAYER_KIND_ODMA, e));
            } else {
                SAY(fn, "cmcu omda no used.");
            }
        }
        for (uint32_t e = 0; e < l->odma_count; ++e) {
            if (!empty(l->odma[e].prefetch)) {
                SAY(fn, "odma%d prefetch csr", static_cast<int>(e));
                entries(fn, l->odma[e].prefetch, node_csr_base(m, LAYER_KIND_ODMA, e));
            }
        }
    });
    SAY(fn, "the latest layer has been printed. ----csr----");
    const int cores = m->wdma_fw_cores != nullptr ? static_cast<int>(m->wdma_fw_cores->count) : 0;
    SAY(fn, "start print all the %d core of model. ----locked weight csr----", cores);
    each<wdma_fw_core>(m->wdma_fw_cores, [&](wdma_fw_core* c) {
        if (empty(c->locked_weights)) {
            return;
        }
        SAY(fn, "wdma core %d", static_cast<int>(c->core_id));
        // Locked-weight registers use the DLC base of the core's own id.
        const uint64_t base = node_csr_base(m, LAYER_KIND_DLC, c->core_id);
        each<wdma_locked_weight>(c->locked_weights, [&](wdma_locked_weight* w) {
            SAY(fn, "wdma locked weight %d", static_cast<int>(w->id));
            entries(fn, w->csr, base);
        });
    });
    SAY(fn, "the latest core has been printed. ----locked weight csr----");

    SAY(fn, "start print odma processing weight info of model. ----odma weight in sram----");
    each<odma_src_node>(m->odma_srcs, [&](odma_src_node* s) {
        SAY(fn, "odma 0");
        SAY(fn, "pipeline id %d", static_cast<int>(s->index));
        // Every source node uses the base of ODMA slot 0.
        entries(fn, s->csr, node_csr_base(m, LAYER_KIND_ODMA, 0));
    });
    SAY(fn, "print odma processing weight info end. ----odma weight in sram----");

    SAY(fn, "start print dsp info of model. ----odsp----");
    each<layer_node>(m->layers, [&](layer_node* l) {
        // A layer with a zero ODSP mask is skipped without its layer heading.
        if (l->odsp_mask == 0) {
            return;
        }
        SAY(fn, "layer %d ", static_cast<int>(l->layer_id));
        SAY(fn, "pipeline %d ", static_cast<int>(l->pipeline));
        for (uint32_t c = 0; c < l->core_count; ++c) {
            if (!l->odsp[c].active || empty(l->odsp[c].records)) {
                continue;
            }
            SAY(fn, "odsp%d", static_cast<int>(c));
            // Records are passed to dsp_op_print_info as opaque pointers.
            each<void>(l->odsp[c].records, [](void* r) { dsp_op_print_info(r); });
        }
    });
    SAY(fn, "print dsp info end. ----odsp----");
    SAY(fn, "start print dsp info of model. ----vdsp----");
    each<void>(m->vdsp_ops, [](void* r) { dsp_op_print_info(r); });
    SAY(fn, "print dsp info end. ----vdsp----");
    return 0;
}
