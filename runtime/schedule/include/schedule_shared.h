// Shared parts of the scheduling unit (schedule_*.cpp): the group-end
// synchronisation that done layers use, and the small walkers and message-id
// helpers every pass of the unit shares. All log lines of the unit name the
// unit "tarnwick_schedule.cpp", whichever of its files writes them.
#ifndef SCHEDULE_SHARED_H
#define SCHEDULE_SHARED_H

#include <stdint.h>

#include <vector>

#include "model_schedule.h"
#include "rt_error.h"
#include "rt_log.h"

// The end of a group on the layer before a done layer: ODMA idle polls when
// `last` runs only ODMA channels, else a done message per exporting core on
// `last` itself. 0; 500082 for a missing argument; 500095 when `last`
// exports nothing; a builder's code.
uint32_t group_end_sync(model_node* m, layer_node* last, layer_node* done);
// Every register that the nearest earlier user of each core in the done
// layer's group programmed, put back to its reset value in the done layer,
// then configured and synchronised on that core.
uint32_t model_reset_csr_default_and_sync(model_node* m, rt_list_node* done);

namespace tarnwick_schedule {

#define SCHED_LOG(fn, level, ...) rt_log(RT_LOG_MODULE, (level), (fn), "tarnwick_schedule.cpp", __LINE__, __VA_ARGS__)

constexpr uint32_t kNoMemory = 500000;
constexpr uint32_t kAssert = 500001;
constexpr uint32_t kNoNode = 500006;
constexpr uint32_t kNoModel = 500081;
constexpr uint32_t kNoModelNode = 500082;
constexpr uint32_t kScheduleError = 500095;
constexpr uint32_t kGroupConfig = 500100;

// Logs "ret:%d, %s" under `fn` and hands the code back.
inline uint32_t fail(const char* fn, uint32_t rc)
{
    SCHED_LOG(fn, RT_LOG_ERROR, "ret:%d, %s", static_cast<int>(rc), rt_error_string(rc));
    return rc;
}

inline uint32_t assert_fail(const char* fn, const char* what)
{
    SCHED_LOG(fn, RT_LOG_ERROR, "ret:%d, assert error: %s", static_cast<int>(kAssert), what);
    return kAssert;
}

inline layer_node* layer_of(const rt_list_node* n) { return static_cast<layer_node*>(n->item); }

// The layers in list order (the walks index into it).
inline std::vector<layer_node*> layer_vector(const model_node* m)
{
    std::vector<layer_node*> v;
    if (m->layers != nullptr) {
        v.reserve(m->layers->count);
        for (const rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
            v.push_back(layer_of(n));
        }
    }
    return v;
}

// Bits of an engine mask within `count` engines (16 at most).
inline uint32_t engines(uint32_t mask, uint32_t count)
{
    return count >= 16 ? (mask & 0xFFFFu) : (mask & ((1u << count) - 1u));
}

// Calls f(i) for each set bit i of mask, lowest first, until f fails.
template <typename F>
uint32_t each_bit(uint32_t mask, F f)
{
    for (uint32_t i = 0; i < 32 && mask != 0; ++i) {
        if ((mask & (1u << i)) != 0) {
            mask &= ~(1u << i);
            if (uint32_t rc = f(i)) {
                return rc;
            }
        }
    }
    return RT_SUCCESS;
}

// One send/receive pair under the model's next message id; the id is used up
// even when a builder refuses it, so no id is ever handed out twice.
template <typename Send, typename Recv>
uint32_t message_pair(model_node* m, Send send, Recv recv)
{
    const uint32_t id = m->word_a++;
    if (uint32_t rc = send(id)) {
        return rc;
    }
    return recv(id);
}

inline dlc_slot* first_dlc(layer_node* l) { return static_cast<dlc_slot*>(layer_node_first_slot(l, LAYER_KIND_DLC)); }

inline dlc_slot* dlc_at(layer_node* l, uint32_t core)
{
    return static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, core));
}

// The operator record of the first active ODSP slot, or null.
void* first_odsp_record(layer_node* l);
// Inputs and outputs of an operator record, bounded by what the record holds.
uint32_t odsp_record_inputs(const void* record);
uint32_t odsp_record_outputs(const void* record);
// A copy of address record i of an operator record (inputs first, then
// outputs; the records need not be aligned there); false past the last.
bool odsp_record_desc(const void* record, uint32_t i, addr_desc* out);

}  // namespace tarnwick_schedule

#endif
