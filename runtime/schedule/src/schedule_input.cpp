// Input images and SSRAM: where the SSRAM input area of the die begins (the
// model node's input head address), the totals of SSRAM and of the input
// images, and, while the model's inputs stay in card DDR, the end of the
// SSRAM-specific ODMA configuration (map 4 of every ODMA slot).
#include <new>
#include <unordered_map>
#include <vector>

#include "schedule_common.h"

using namespace tarnwick_schedule;

namespace {

// Empties map 4 of each ODMA slot; a map never handed out for writing is
// empty as it was made and is passed over.
void clear_maps(layer_node* l)
{
    for (uint32_t c = 0; c < l->odma_count; ++c) {
        const auto* s = static_cast<odma_slot*>(layer_node_slot_get(l, LAYER_KIND_ODMA, c));
        if (s != nullptr && s->prefetch_written != 0) {
            hashmap_clear(s->prefetch, true);
        }
    }
}

// What the clearing walk reads of a layer first, level by level
// (ask_ahead): the ODMA slot count and array, then the slots. The walk does
// so little per layer that asking for more (the written maps' records, or
// levels closer together) costs it more than the misses it saves.
constexpr uint32_t kLevels = 2, kSpacing = 4;
void ask(const layer_node* l, uint32_t level)
{
    if (level == 0) {
        ask_line(&l->odma_count);
        ask_line(&l->odma);
        return;
    }
    for (uint32_t c = 0; c < l->odma_count && c < 32; ++c) {
        ask_line(&l->odma[c].active);
    }
}

}  // namespace

uint32_t model_schedule_input_in_sram(model_node* m)
{
    const char* fn = "model_schedule_input_in_sram";
    if (m == nullptr || m->device == nullptr || m->device->base == nullptr || m->node == nullptr) {
        return kNoModelNode;
    }
    model_node_info* n = m->node;
    const uint64_t area = n->ops._get_batch_region_free != nullptr ? n->ops._get_batch_region_free(n) : 0;
    const uint64_t base = uint64_t{n->ssram_base} + n->ssram_base2 - area;
    const uint32_t banks = m->device->base->soc.ssram_num;
    // Bank i's input area begins at base + i x stride; the head is bank 0's.
    m->input_head = static_cast<uint32_t>(base);

    uint64_t inputs = 0;
    if (m->ssram_images != nullptr) {
        std::unordered_map<uint32_t, uint32_t> last_layer;  // input index -> layer id of its latest image
        for (rt_list_node* it = m->ssram_images->first; it != nullptr;) {
            rt_list_node* next = it->next;
            const auto* image = static_cast<const ssram_image*>(it->item);
            auto seen = last_layer.find(image->input_index);
            if (seen == last_layer.end()) {
                inputs += image->size;
                last_layer.emplace(image->input_index, image->layer_id);
            } else if (seen->second == image->layer_id) {
                rt_list_remove_node(m->ssram_images, it);
            } else {
                seen->second = image->layer_id;
            }
            it = next;
        }
    }
    SCHED_LOG(fn, RT_LOG_DEBUG, "total_ssram_size:0x%08llx, total_input_size:0x%08llx",
              static_cast<unsigned long long>(uint64_t{banks} * area), static_cast<unsigned long long>(inputs));

    const uint32_t input_in_ddr = m->word_b;  // the input placement flag
    if (input_in_ddr != 0 && m->layers != nullptr) {
        each_layer_asking(m, kLevels, kSpacing, ask, [](layer_node* l) {
            clear_maps(l);
            return RT_SUCCESS;
        });
    }
    return RT_SUCCESS;
}
