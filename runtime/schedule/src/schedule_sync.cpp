// Order between the engines: transfer-queue enables, waits for registers
// without a shadow copy, send/receive pairs between producers and consumers,
// the done layers that close every group and the model, and the done polls
// of the DLC cores. Every walk is linear in the layer count: what a step
// would search for backwards is carried along a forward walk instead.
#include <cstring>

#include "schedule_common.h"
#include "schedule_ops.h"
#include "schedule_passes.h"
#include "schedule_shared.h"

using namespace tarnwick_schedule;

namespace {

// Places the ordering ops of a model's layer schedule: transfer-queue enables and register pulses
// on DLC cores, message pairs where a register change has no shadow copy or where a consumer reads
// what another engine made, done layers between groups and at the model end with their register
// resets, and done polls on the DLC cores. Each pass checks the model, walks the layers forward or
// from the tail, and reports its first failing op through fail under its own name. Producer
// lookups go through one Producers index per pass. model_schedule_done acts on the done layers
// that model_schedule_all_csr_reset inserts and flags.
constexpr uint32_t kReg450 = 0x450;
constexpr uint32_t kWdbufPartition = 0x600;
constexpr uint32_t kWdbufDataCfg = 0x34;
// Bit 2 (value 4) lets a layer start a transfer-queue pairing in model_schedule_odsp_tieq. Bits 3
// and 4 (8 and 16) choose its enable sequences. A layer with any of the three bits also gets
// transfer-queue messages in tieq_messages.
constexpr uint32_t kTieqBits = 0x1Cu;  // slot flags bits 2-4

bool same_group(const layer_node* a, const layer_node* b) { return a->group == b->group; }

// A nonzero group_flag is what marks a done layer. insert_done_layer sets it to one of the
// LAYER_GROUP_* values.
bool is_done_layer(const layer_node* l) { return l->group_flag != 0; }

// A core without a DLC slot reads as flags 0, so it takes part in no flag test.
uint32_t slot_flags(layer_node* l, uint32_t core)
{
    const dlc_slot* s = dlc_at(l, core);
    return s != nullptr ? s->info.transfer_mask : 0;
}

// Reads the flags of the layer's first DLC slot; the transfer-queue pairing tests its marks there
// rather than per core.
uint32_t first_slot_flags(layer_node* l)
{
    const dlc_slot* s = first_dlc(l);
    return s != nullptr ? s->info.transfer_mask : 0;
}

// Whether op list (kind, core) of the layer holds an op under order key 38.
bool holds_key_38(layer_node* l, uint32_t core)
{
    // The lookup fills the probe, so the key is checked again after a successful find instead of
    // trusting the return code alone.
    layer_op probe{38, 0, 0};
    return layer_node_op_find(l, LAYER_KIND_DLC, core, &probe) == RT_SUCCESS && probe.key == 38;
}

// The producers of the address records, through the dependence pass's index
// of the layers by serial; made once per pass.
class Producers {
public:
    // Owns the index for the whole pass and frees it once, so copies are deleted. Callers must
    // check ok() before any lookup.
    explicit Producers(model_node* m) : index_(schedule_layer_index_new(m)) {}
    ~Producers() { schedule_layer_index_free(index_); }
    Producers(const Producers&) = delete;
    Producers& operator=(const Producers&) = delete;
    bool ok() const { return index_ != nullptr; }
    // node() gives the producer's list node, so a caller can walk back through earlier layers with
    // prev. layer() gives the layer itself, or nullptr when no layer produces the record.
    rt_list_node* node(const addr_desc& d) const { return schedule_producer_node(index_, &d); }
    layer_node* layer(const addr_desc& d) const { return schedule_producer(index_, &d); }

private:
    schedule_layer_index* index_;
};

// Whether a memory key is one that no layer produces.
bool unproduced_key(const addr_desc& d)
{
    // Joins the two halves into one 64-bit key. For example, high 0 and low 0x9000 falls in the
    // range and is skipped. Any nonzero high half gives a key of at least 2^32, which is outside
    // it.
    const uint64_t key = (uint64_t{d.key_high} << 32) | d.key_low;
    return key >= 0x8000u && key <= 0xFFFFFFFEu;
}

}  // namespace

namespace tarnwick_schedule {

// Stops at the first core that has an ODSP slot. If that core's record lookup fails, the result is
// nullptr and later cores are not tried.
void* first_odsp_record(layer_node* l)
{
    for (uint32_t c = 0; c < l->core_count; ++c) {
        if (layer_node_slot_get(l, LAYER_KIND_ODSP, c) != nullptr) {
            void* r = nullptr;
            return layer_odsp_record_first(l, c, &r) == RT_SUCCESS ? r : nullptr;
        }
    }
    return nullptr;
}

uint32_t odsp_record_inputs(const void* record) { return odsp_record_at(const_cast<void*>(record)).inputs; }
uint32_t odsp_record_outputs(const void* record) { return odsp_record_at(const_cast<void*>(record)).outputs; }

bool odsp_record_desc(const void* record, uint32_t i, addr_desc* out)
{
    const OdspRecord r = odsp_record_at(const_cast<void*>(record));
    // A null record view or an index past inputs plus outputs gives false. The sum is taken in 64
    // bits so it cannot wrap. Callers in this file also bound i by the input count.
    if (!r || uint64_t{i} >= uint64_t{r.inputs} + r.outputs) {
        return false;
    }
    std::memcpy(out, r.input(i).at, sizeof(addr_desc));
    return true;
}

}  // namespace tarnwick_schedule

// ----------------------------------------------------------------- tieq
uint32_t model_schedule_odsp_tieq(model_node* m)
{
    static const char* fn = "model_schedule_odsp_tieq";
    if (m == nullptr || m->layers == nullptr) {
        return fail(fn, kNoModelNode);
    }
    // Two phases: per-core enable sequences chosen by flag bits 3 and 4, then a forward pairing
    // that sets tieq_enable on later layers of a group.
    const std::vector<layer_node*> layers = layer_vector(m);
    const Producers producers(m);
    if (!producers.ok()) {
        return fail(fn, kNoMemory);
    }
    // Each DLC core runs in turn. Flag 8 runs enable k28 and poll k30; flag 16 runs enable k20,
    // poll k22 and the pulse. Either flag then runs one disable k42. For example, flags 24 run
    // both sequences followed by a single disable. The pass stops at the first failing op.
    for (layer_node* l : layers) {
        for (uint32_t c = 0; c < l->core_count; ++c) {
            if (dlc_at(l, c) == nullptr) {
                continue;
            }
            const uint32_t f = slot_flags(l, c);
            uint32_t rc = RT_SUCCESS;
            if ((f & 8u) != 0 && rc == RT_SUCCESS) {
                rc = schedule_dlc_en_450_k28(l, c);
                rc = rc != RT_SUCCESS ? rc : schedule_dlc_poll_en_468_k30(l, c);
            }
            if ((f & 16u) != 0 && rc == RT_SUCCESS) {
                rc = schedule_dlc_en_450_k20(l, c);
                rc = rc != RT_SUCCESS ? rc : schedule_dlc_poll_en_468_k22(l, c);
                rc = rc != RT_SUCCESS ? rc : schedule_dlc_pulse_230_22c(l, c);
            }
            if ((f & 24u) != 0 && rc == RT_SUCCESS) {
                rc = schedule_dlc_dis_450_k42(l, c);
            }
            if (rc != RT_SUCCESS) {
                return fail(fn, rc);
            }
        }
    }
    size_t a = 0;
    while (a < layers.size()) {
        layer_node* A = layers[a];
        // Only a layer whose first DLC slot carries bit 2 opens a search; every other layer is
        // stepped over.
        if ((first_slot_flags(A) & 4u) == 0) {
            ++a;
            continue;
        }
        // The next layer of A's group with a transfer-queue mark, and whether
        // an ODSP layer in between reads what A or a later DLC layer made.
        bool reads_later_dlc = false;
        size_t b = a + 1;
        // The scan ends at the group's end or at the first layer carrying any of bits 2-4. That
        // layer becomes partner b.
        for (; b < layers.size() && same_group(layers[b], A); ++b) {
            layer_node* x = layers[b];
            if ((first_slot_flags(x) & kTieqBits) != 0) {
                break;
            }
            if (x->odsp_mask != 0) {
                void* r = first_odsp_record(x);
                addr_desc d;
                // Only inputs produced on a DLC engine count. Their producer's layer_id must be at
                // least A's, which means A itself or a later layer.
                for (uint32_t i = 0; odsp_record_desc(r, i, &d) && i < odsp_record_inputs(r); ++i) {
                    const layer_node* p = d.sched1 == LAYER_KIND_DLC ? producers.layer(d) : nullptr;
                    if (p != nullptr && p->layer_id >= A->layer_id) {
                        reads_later_dlc = true;
                    }
                }
            }
        }
        // When the group ends without a marked layer, A gets no partner and the walk moves on by
        // one layer.
        if (b >= layers.size() || !same_group(layers[b], A)) {
            ++a;
            continue;
        }
        // Every DLC slot of b is enabled, unless an ODSP layer in between reads such output. In
        // both cases the walk resumes at b, so b can open the next pairing. For example, with
        // layers 0-3 in one group, bit 2 on 0 and bit 3 on 2: layer 1 is scanned, b is 2, and the
        // walk continues from 2.
        if (!reads_later_dlc) {
            for (uint32_t c = 0; c < layers[b]->core_count; ++c) {
                if (dlc_slot* s = dlc_at(layers[b], c)) {
                    s->info.tieq_enable = 1;
                }
            }
        }
        a = b;
    }
    return RT_SUCCESS;
}

// --------------------------------------------------------------- shadow
namespace {

struct ShadowValues {
    // The defaults match the values that model_reset_csr_default_and_sync writes into a done layer
    // for the same three registers (40, 0, 0).
    uint32_t v[3] = {40, 0, 0};  // weight-buffer partition, data config bits 0-2, 0x450 bits 0 and 2
    bool operator!=(const ShadowValues& o) const { return std::memcmp(v, o.v, sizeof v) != 0; }
};

void read_shadow(layer_node* l, uint32_t core, ShadowValues* s)
{
    // A register missing from the core's map leaves its earlier value in place. Since cur is not
    // reset within a group, a value carries forward from the previous layer.
    if (dlc_at(l, core) == nullptr) {
        return;
    }
    csr_entry e{kWdbufPartition, 0};
    if (layer_node_csr_get(l, LAYER_KIND_DLC, core, &e, 1) == RT_SUCCESS) {
        s->v[0] = e.value;
    }
    e = {kWdbufDataCfg, 0};
    if (layer_node_csr_get(l, LAYER_KIND_DLC, core, &e, 1) == RT_SUCCESS) {
        s->v[1] = e.value & 7u;
    }
    e = {kReg450, 0};
    if (layer_node_csr_get(l, LAYER_KIND_DLC, core, &e, 1) == RT_SUCCESS) {
        // Packs bit 0 and bit 2 of the register into bits 0 and 1. For example, 0b101 gives 3 and
        // 0b100 gives 2.
        s->v[2] = (e.value & 1u) | (((e.value >> 2) & 1u) << 1);
    }
}

}  // namespace

uint32_t model_schedule_shadow(model_node* m)
{
    static const char* fn = "model_schedule_shadow";
    if (m == nullptr || m->layers == nullptr) {
        return fail(fn, kNoModelNode);
    }
    const std::vector<layer_node*> layers = layer_vector(m);
    const size_t n = layers.size();
    // At most 16 cores are tracked, matching the 16-bit (0xFFFF) core masks used elsewhere in this
    // file.
    const uint32_t cores = m->core_num < 16 ? m->core_num : 16;
    // In cluster mode each half of the cores is served by its own ODMA engine bit when the stop
    // layers are chosen.
    const bool cluster = m->model_batch != m->cluster_batch;
    // Next layer of the same group with an ODMA slot.
    std::vector<int64_t> next_odma(n, -1);
    // A backward walk fills next_odma in linear time. Each entry gets -1 at a group boundary, i
    // when layer i has ODMA, and otherwise the value carried from i. For example, in group [0,1,2]
    // with ODMA only on 2, entries 0 and 1 hold 2 and entry 2 holds -1. A layer's own ODMA never
    // counts for itself.
    for (size_t i = n; i-- > 1;) {
        const bool same = same_group(layers[i - 1], layers[i]);
        next_odma[i - 1] = !same ? -1 : layers[i]->odma_mask != 0 ? static_cast<int64_t>(i) : next_odma[i];
    }
    std::vector<ShadowValues> cur(cores), prev(cores);
    // Per core: the nearest earlier layer of the group where the backward
    // search for a due change stops.
    std::vector<int64_t> stop(cores, -1);
    for (size_t i = 0; i < n; ++i) {
        layers_prefetch_ahead(layers.data(), n, i, 1, 0, 1, false);  // a few registers of each core's map
        layer_node* l = layers[i];
        const bool same = i > 0 && same_group(layers[i - 1], l);
        // At a group start all three arrays go back to defaults, so no value or stop crosses a
        // group boundary.
        if (i > 0 && !same) {
            cur.assign(cores, ShadowValues{});
            prev.assign(cores, ShadowValues{});
            stop.assign(cores, -1);
        }
        for (uint32_t k = 0; k < cores; ++k) {
            read_shadow(l, k, &cur[k]);
        }
        for (uint32_t k = 0; k < cores; ++k) {
            // Only a change in the packed 0x450 bits leads to a no-shadow message. Changes to the
            // other two values only make a later stop poll due.
            if (cur[k].v[2] == prev[k].v[2]) {
                continue;
            }
            const bool uses = (l->dlc_mask & (1u << k)) != 0;
            uint32_t rc = RT_SUCCESS;
            // A layer with its own ODMA pairs on itself. A layer without ODMA sends done to the
            // next ODMA layer of its group, which receives. When no such layer follows, no message
            // is added.
            if (l->odma_mask != 0 && uses) {
                rc = message_pair(
                    m, [&](uint32_t id) { return schedule_send_no_shadow(l, k, id); },
                    [&](uint32_t id) { return schedule_recv_no_shadow(l, k, id); });
            } else if (l->odma_mask == 0 && uses && next_odma[i] >= 0) {
                layer_node* next = layers[static_cast<size_t>(next_odma[i])];
                rc = message_pair(
                    m, [&](uint32_t id) { return schedule_send_done(l, LAYER_KIND_DLC, k, id); },
                    [&](uint32_t id) { return schedule_recv_no_shadow(next, k, id); });
            }
            if (rc != RT_SUCCESS) {
                return fail(fn, rc);
            }
        }
        if (same) {
            layer_node* p = layers[i - 1];
            for (uint32_t c = 0; c < cores; ++c) {
                // A stop poll is due when either this layer or the previous one has flag 8 or 16
                // on the core, or any of the three values changed. It is placed only when an
                // earlier stop layer exists in the group.
                const bool due = ((slot_flags(l, c) | slot_flags(p, c)) & 24u) != 0 || cur[c] != prev[c];
                if (!due || stop[c] < 0) {
                    continue;
                }
                layer_node* s = layers[static_cast<size_t>(stop[c])];
                uint32_t rc = RT_SUCCESS;
                // An exporting stop layer gets one export poll. A stop layer that does not read on
                // the core gets idle polls on each ODMA engine plus a done pair. A stop layer that
                // only reads gets nothing.
                if ((s->data_export_mask & (1u << c)) != 0) {
                    rc = schedule_dlc_poll_7c_once(s, c);
                } else if ((s->read_engine_mask & (1u << c)) == 0) {
                    rc = each_bit(engines(s->odma_mask, s->odma_count),
                                  [&](uint32_t ch) { return schedule_odma_poll_idle(s, ch); });
                    if (rc == RT_SUCCESS) {
                        rc = message_pair(
                            m, [&](uint32_t id) { return schedule_send_done_odma(s, LAYER_KIND_DLC, c, id); },
                            [&](uint32_t id) { return schedule_recv_done_odma(s, LAYER_KIND_DLC, c, id); });
                    }
                }
                if (rc != RT_SUCCESS) {
                    return fail(fn, rc);
                }
            }
        }
        // This layer is where a later layer's backward search would stop.
        for (uint32_t c = 0; c < cores; ++c) {
            const uint32_t bit = 1u << c;
            // In cluster mode, cores in the upper half look at ODMA bit 1. For example, with
            // core_num 4, cores 2 and 3 test bit 1 and cores 0 and 1 test bit 0.
            const uint32_t q = cluster && c >= m->core_num / 2 ? 1u : 0u;
            const bool odma = cluster ? (l->odma_mask & (1u << q)) != 0 : l->odma_mask != 0;
            if ((l->data_export_mask & bit) != 0 || (l->read_engine_mask & bit) != 0 ||
                (odma && (l->dlc_mask & bit) != 0)) {
                stop[c] = static_cast<int64_t>(i);
            }
        }
        // prev takes this layer's values only now, after both the message and the stop checks have
        // compared against it.
        prev = cur;
    }
    return RT_SUCCESS;
}

// ------------------------------------------------------------ send/recv
namespace {

using MessageBuilder = uint32_t (*)(layer_node*, uint32_t, uint32_t, uint32_t);

// Per engine c of the mask, one pair under the next message id: the send on
// (from, send_kind, c), the receive on (to, recv_kind, c).
uint32_t pairs(model_node* m, uint32_t mask, MessageBuilder send, layer_node* from, uint32_t send_kind,
               MessageBuilder recv, layer_node* to, uint32_t recv_kind)
{
    // Stops at the first engine whose pair fails and returns that code.
    return each_bit(mask, [&](uint32_t c) {
        return message_pair(
            m, [&](uint32_t id) { return send(from, send_kind, c, id); },
            [&](uint32_t id) { return recv(to, recv_kind, c, id); });
    });
}

// Export-width syncs: a layer that exports without ODMA, followed in its
// group by another such layer, waits for a narrower earlier ODMA layer.
uint32_t export_width_syncs(model_node* m, const std::vector<layer_node*>& layers)
{
    // Groups are taken from the tail. begin backs up while the previous layer shares the group of
    // the layer at end - 1.
    size_t end = layers.size();
    while (end > 0) {
        size_t begin = end - 1;
        while (begin > 0 && same_group(layers[begin - 1], layers[end - 1])) {
            --begin;
        }
        std::vector<layer_node*> g;
        // Only layers with ODMA or data export are kept, in list order, so neighbours in g can be
        // apart in the layer list.
        for (size_t i = begin; i < end; ++i) {
            if (layers[i]->odma_mask != 0 || layers[i]->data_export_mask != 0) {
                g.push_back(layers[i]);
            }
        }
        for (size_t j = g.size(); j-- > 0;) {
            layer_node* B = g[j];
            const bool candidate =
                B->data_export_mask != 0 && B->odma_mask == 0 && j + 1 < g.size() && g[j + 1]->odma_mask == 0;
            if (!candidate || j == 0) {
                continue;
            }
            layer_node* A = g[j - 1];
            if (A->odma_mask == 0 || A->data_export_mask >= B->data_export_mask) {
                continue;
            }
            uint32_t rc = pairs(m, A->data_export_mask, schedule_send_done, A, LAYER_KIND_DLC, schedule_recv_done_sync,
                                B, LAYER_KIND_DLC);
            if (rc == RT_SUCCESS) {
                rc = pairs(m, B->data_export_mask, schedule_send_en, B, LAYER_KIND_DLC, schedule_recv_en, B,
                           LAYER_KIND_DLC);
            }
            if (rc != RT_SUCCESS) {
                // Returns the raw code; model_schedule_send_recv wraps it with fail.
                return rc;
            }
        }
        end = begin;
    }
    return RT_SUCCESS;
}

uint32_t poll_odma_idle(layer_node* p)
{
    return each_bit(engines(p->odma_mask, p->odma_count), [&](uint32_t c) { return schedule_odma_poll_idle(p, c); });
}

uint32_t poll_exports(layer_node* p)
{
    return each_bit(p->data_export_mask, [&](uint32_t c) { return schedule_dlc_poll_7c_once(p, c); });
}

// The ops that make consumer L (a DLC core when `dlc`, else an ODSP core)
// wait for producer P of one of its address records.
uint32_t producer_sync(model_node* m, layer_node* L, bool dlc, layer_node* P, const addr_desc& d)
{
    // sched1 names the engine kind that produced the record. It chooses the ops, and a kind other
    // than ODSP, DLC or ODMA adds nothing.
    const uint32_t kind = d.sched1;
    if (dlc) {
        if (kind == LAYER_KIND_ODSP) {
            // When the producer's ODSP cores equal the consumer's DLC cores, one direct pair per
            // core is enough. Otherwise done pairs go from each producer ODSP core to L's ODSP
            // side, followed by enable pairs on L's DLC cores.
            if (P->odsp_mask == L->dlc_mask) {
                return pairs(m, L->dlc_mask, schedule_send_done_oak, P, LAYER_KIND_ODSP, schedule_recv_done_oak_sync, L,
                             LAYER_KIND_DLC);
            }
            uint32_t rc = pairs(m, P->odsp_mask, schedule_send_done, P, LAYER_KIND_ODSP, schedule_recv_done_sync, L,
                                LAYER_KIND_ODSP);
            return rc != RT_SUCCESS ? rc
                                    : pairs(m, L->dlc_mask, schedule_send_en, L, LAYER_KIND_DLC, schedule_recv_en, L,
                                            LAYER_KIND_DLC);
        }
        if (kind == LAYER_KIND_DLC) {
            // A nonzero low byte of sched2 skips the export poll.
            return (d.sched2 & 0xFFu) == 0 ? poll_exports(P) : RT_SUCCESS;
        }
        if (kind == LAYER_KIND_ODMA) {
            // Both ends of the done pairs sit on the producer; the consumer's DLC mask only
            // chooses the cores.
            uint32_t rc = poll_odma_idle(P);
            return rc != RT_SUCCESS ? rc
                                    : pairs(m, L->dlc_mask, schedule_send_done_odma, P, LAYER_KIND_DLC,
                                            schedule_recv_done_odma, P, LAYER_KIND_DLC);
        }
        return RT_SUCCESS;
    }
    if (kind == LAYER_KIND_ODSP) {
        // For each consumer ODSP core b, every other producer ODSP core f pairs with it. Then P's
        // value k43 on b is set to the complement of those other cores, and L's value k8 on b is
        // cleared. For example, P mask 0b0111 and b = 1 give others 0b0101 and value 0xFFFA. If P
        // uses only core b, no pair is made but both values are still set.
        return each_bit(L->odsp_mask, [&](uint32_t b) {
            uint32_t rc = each_bit(P->odsp_mask & ~(1u << b), [&](uint32_t f) {
                return message_pair(
                    m,
                    [&](uint32_t id) {
                        return schedule_send_done_oak_multi(P, LAYER_KIND_ODSP, f, LAYER_KIND_ODSP, b, id);
                    },
                    [&](uint32_t id) {
                        return schedule_recv_done_oak_multi_sync(L, LAYER_KIND_ODSP, f, LAYER_KIND_ODSP, b, id);
                    });
            });
            if (rc == RT_SUCCESS) {
                rc = schedule_odsp_set_val_k43(P, b, (P->odsp_mask & ~(1u << b)) ^ 0xFFFFu);
            }
            return rc != RT_SUCCESS ? rc : schedule_odsp_set_val_k8(L, b, 0);
        });
    }
    if (kind == LAYER_KIND_DLC) {
        // A nonzero low byte of sched2 means no sync is needed for this record.
        if ((d.sched2 & 0xFFu) != 0) {
            return RT_SUCCESS;
        }
        uint32_t rc = poll_exports(P);
        if (rc != RT_SUCCESS) {
            return rc;
        }
        // Equal export and ODSP masks allow a direct DLC-to-ODSP pair per core. Otherwise done
        // pairs on P are followed by ODMA done pairs received on L's ODSP cores.
        if (P->data_export_mask == L->odsp_mask) {
            return each_bit(P->data_export_mask, [&](uint32_t c) {
                return message_pair(
                    m,
                    [&](uint32_t id) {
                        return schedule_send_done_oak_multi(P, LAYER_KIND_DLC, c, LAYER_KIND_ODSP, c, id);
                    },
                    [&](uint32_t id) {
                        return schedule_recv_done_oak_multi_sync(L, LAYER_KIND_DLC, c, LAYER_KIND_ODSP, c, id);
                    });
            });
        }
        rc =
            pairs(m, P->data_export_mask, schedule_send_done, P, LAYER_KIND_DLC, schedule_recv_done, P, LAYER_KIND_DLC);
        return rc != RT_SUCCESS ? rc
                                : pairs(m, L->odsp_mask, schedule_send_done_odma, P, LAYER_KIND_ODSP,
                                        schedule_recv_done_odma_sync, L, LAYER_KIND_ODSP);
    }
    if (kind == LAYER_KIND_ODMA) {
        uint32_t rc = poll_odma_idle(P);
        return rc != RT_SUCCESS ? rc
                                : pairs(m, L->odsp_mask, schedule_send_done_odma, P, LAYER_KIND_ODSP,
                                        schedule_recv_done_odma_sync, L, LAYER_KIND_ODSP);
    }
    return RT_SUCCESS;
}

uint32_t producer_syncs(model_node* m, const std::vector<layer_node*>& layers, const Producers& producers)
{
    for (layer_node* L : layers) {
        // Records with an unproduced key or without a producer add nothing; the first failing code
        // ends the pass.
        auto one = [&](const addr_desc& d, bool dlc) -> uint32_t {
            if (unproduced_key(d)) {
                return RT_SUCCESS;
            }
            layer_node* p = producers.layer(d);
            return p == nullptr ? RT_SUCCESS : producer_sync(m, L, dlc, p, d);
        };
        // Consumer records come from the first DLC slot's DLC_ADDR_EXPORT address entries and then
        // from the inputs of the first ODSP record.
        if (dlc_slot* s = first_dlc(L)) {
            for (uint32_t i = 0; i < DLC_ADDR_EXPORT; ++i) {
                if (uint32_t rc = one(s->addrs[i], true)) {
                    return rc;
                }
            }
        }
        void* r = first_odsp_record(L);
        addr_desc d;
        for (uint32_t i = 0; i < odsp_record_inputs(r) && odsp_record_desc(r, i, &d); ++i) {
            if (uint32_t rc = one(d, false)) {
                return rc;
            }
        }
    }
    return RT_SUCCESS;
}

// Clears the message-id field of every tensor entry of the core's operator record.
void clear_entry_batches(layer_node* l, uint32_t core)
{
    void* r = nullptr;
    if (layer_odsp_record_first(l, core, &r) != RT_SUCCESS || r == nullptr) {
        return;
    }
    // The record starts with seven 32-bit words. Word 2 is the record size, and words 3-4 and 5-6
    // hold (count, offset) pairs of 64-byte entries. Bytes 8-9 of each entry are zeroed.
    uint32_t h[7];
    std::memcpy(h, r, sizeof h);
    const uint64_t size = h[2];
    const uint32_t groups[2][2] = {{h[4], h[3]}, {h[6], h[5]}};
    for (const auto& g : groups) {
        const uint64_t offset = g[0], count = g[1];
        // A group that would run past the record size is skipped entirely. For example, size 512,
        // offset 128 and count 4 end at 384 and are cleared. The 64-bit values keep the multiply
        // from wrapping.
        if (offset + count * 64 > size) {
            continue;
        }
        for (uint64_t e = 0; e < count; ++e) {
            std::memset(static_cast<char*>(r) + offset + e * 64 + 8, 0, 2);
        }
    }
}

uint32_t tieq_messages(const std::vector<layer_node*>& layers, const Producers& producers)
{
    static const uint32_t kTieqAddrs[] = {DLC_ADDR_TIEQ_CTRANS, DLC_ADDR_TIEQ_DATA, DLC_ADDR_TIEQ_WEIGHT};
    for (layer_node* L : layers) {
        for (uint32_t c = 0; c < L->core_count; ++c) {
            dlc_slot* s = dlc_at(L, c);
            // Only DLC slots with any of bits 2-4 take part.
            if (s == nullptr || (s->info.transfer_mask & kTieqBits) == 0) {
                continue;
            }
            for (uint32_t a : kTieqAddrs) {
                const addr_desc& d = s->addrs[a];
                rt_list_node* p = producers.node(d);
                if (p == nullptr) {
                    continue;
                }
                const layer_node* P = layer_of(p);
                // The walk starts at the producer itself and goes back through earlier layers.
                for (rt_list_node* x = p; x != nullptr; x = x->prev) {
                    layer_node* y = layer_of(x);
                    // The walk ends at a layer of another pipeline or of a later batch than the
                    // producer. It also ends at a batch-0 layer when the slot is enabled, so that
                    // layer keeps its entries.
                    if (y->pipeline != P->pipeline || y->batch > P->batch ||
                        (y->batch == 0 && s->info.tieq_enable != 0)) {
                        break;
                    }
                    // Entries are cleared only when the layer has the consumer's core index.
                    if (c < y->core_count) {
                        clear_entry_batches(y, c);
                    }
                }
            }
            // Slots without tieq_enable only get the entries cleared. An enabled slot sends each
            // of the three messages whose id is nonzero.
            if (s->info.tieq_enable == 0) {
                continue;
            }
            struct Send {
                uint32_t (*fn)(layer_node*, uint32_t, uint32_t);
                uint32_t id;
            };
            const Send sends[] = {{schedule_send_tieq, s->info.tieq_ctrans_id},
                                  {schedule_send_tieq_data, s->info.tieq_data_id},
                                  {schedule_send_tieq_weight, s->info.tieq_weight_id}};
            for (const Send& x : sends) {
                if (x.id != 0) {
                    if (uint32_t rc = x.fn(L, c, x.id)) {
                        return rc;
                    }
                }
            }
        }
    }
    return RT_SUCCESS;
}

}  // namespace

uint32_t model_schedule_send_recv(model_node* m)
{
    static const char* fn = "model_schedule_send_recv";
    if (m == nullptr || m->layers == nullptr) {
        return fail(fn, kNoModelNode);
    }
    const std::vector<layer_node*> layers = layer_vector(m);
    const Producers producers(m);
    if (!producers.ok()) {
        return fail(fn, kNoMemory);
    }
    // Runs the export-width syncs, then the producer syncs, then the transfer-queue messages, and
    // stops at the first failure.
    uint32_t rc = export_width_syncs(m, layers);
    rc = rc != RT_SUCCESS ? rc : producer_syncs(m, layers, producers);
    rc = rc != RT_SUCCESS ? rc : tieq_messages(layers, producers);
    return rc != RT_SUCCESS ? fail(fn, rc) : RT_SUCCESS;
}

// ---------------------------------------------------------- done layers
uint32_t group_end_sync(model_node* m, layer_node* last, layer_node* done)
{
    if (m == nullptr || last == nullptr || done == nullptr) {
        return kNoModelNode;
    }
    // An ODMA-only last layer just waits for its ODMA engines to go idle.
    if (last->odma_mask != 0 && last->dlc_mask == 0 && last->odsp_mask == 0) {
        return poll_odma_idle(last);
    }
    // Without ODMA-only use or data export there is nothing to poll. kScheduleError returns to the
    // caller, which handles the model done layer this way.
    if (last->data_export_mask == 0) {
        return kScheduleError;
    }
    // Each exporting core is polled once, then gets a done pair on the last layer itself. done is
    // only checked for null.
    return each_bit(last->data_export_mask, [&](uint32_t c) {
        uint32_t rc = schedule_dlc_poll_7c_once(last, c);
        return rc != RT_SUCCESS ? rc
                                : message_pair(
                                      m, [&](uint32_t id) { return schedule_send_done(last, LAYER_KIND_DLC, c, id); },
                                      [&](uint32_t id) { return schedule_recv_done(last, LAYER_KIND_DLC, c, id); });
    });
}

namespace {

constexpr uint32_t kCtransSrcConfig = 0x10D8, kReg4324 = 4324, kSepCfg = 0x1200, kDataExpOutputCfg = 0x1800;

uint32_t reset_value(uint32_t addr)
{
    // Four registers are reset to fixed nonzero values; every other address resets to 0.
    switch (addr) {
        case kCtransSrcConfig:
            return 0x10000;
        case kReg4324:
            return 0x2000040;
        case kSepCfg:
            return 0x80000;
        case kDataExpOutputCfg:
            return 512;
        default:
            return 0;
    }
}

// Copies every address of map k of the source slot into map k of the done
// layer's slot, with the value `value(address)` gives.
template <typename Value>
uint32_t copy_addresses(layer_node* from, layer_node* to, uint32_t core, uint32_t k, Value value)
{
    // A core with no map k adds nothing. Otherwise every entry's address is written into map k of
    // the target with the value value(address) gives, stopping at the first failing write.
    auto* map = static_cast<struct hashmap*>(layer_node_get_map(from, LAYER_KIND_DLC, core, k));
    if (map == nullptr) {
        return RT_SUCCESS;
    }
    uint32_t cursor = 0;
    void* item = nullptr;
    while (hashmap_iterate(map, &cursor, &item)) {
        const csr_entry e{static_cast<const csr_entry*>(item)->addr, value(static_cast<const csr_entry*>(item)->addr)};
        if (uint32_t rc = layer_node_csr_set(to, LAYER_KIND_DLC, core, &e, k)) {
            return rc;
        }
    }
    return RT_SUCCESS;
}

}  // namespace

uint32_t model_reset_csr_default_and_sync(model_node* m, rt_list_node* done)
{
    static const char* fn = "model_reset_csr_default_and_sync";
    if (m == nullptr || done == nullptr) {
        return fail(fn, kNoModelNode);
    }
    // Per core, the source is the nearest earlier layer of D's group with DLC on that core. The
    // walk ends once every tracked core is found or the group ends.
    layer_node* D = layer_of(done);
    const uint32_t cores = m->core_num < 16 ? m->core_num : 16;
    std::vector<layer_node*> source(cores, nullptr);
    uint32_t missing = engines(0xFFFFu, cores);
    for (rt_list_node* n = done->prev; n != nullptr && missing != 0 && layer_of(n)->group == D->group; n = n->prev) {
        const uint32_t found = layer_of(n)->dlc_mask & missing;
        each_bit(found, [&](uint32_t i) {
            source[i] = layer_of(n);
            return RT_SUCCESS;
        });
        missing &= ~found;
    }
    // Written after the copied maps, so these values override whatever the copies set for the same
    // addresses in map 1.
    static const csr_entry kAfter[] = {{kWdbufPartition, 40},
                                       {0x30, 0xFFFFFFFFu},
                                       {0x2C, 0},
                                       {kWdbufDataCfg, 0},
                                       {0x38, 0},
                                       {0x3C, 0},
                                       {kReg450, 0},
                                       {4612, 0}};
    // Cores without a source in the group are left untouched. Every other core gets map 1 copied
    // with reset values, maps 2 and 3 copied with zeros, the fixed values, the config op, a config
    // pair and then a done pair.
    for (uint32_t i = 0; i < cores && i < D->core_count; ++i) {
        layer_node* S = source[i];
        if (S == nullptr) {
            continue;
        }
        uint32_t rc = copy_addresses(S, D, i, 1, reset_value);
        for (uint32_t k = 2; k <= 3 && rc == RT_SUCCESS; ++k) {
            rc = copy_addresses(S, D, i, k, [](uint32_t) { return 0u; });
        }
        for (const csr_entry& e : kAfter) {
            rc = rc != RT_SUCCESS ? rc : layer_node_csr_set(D, LAYER_KIND_DLC, i, &e, 1);
        }
        rc = rc != RT_SUCCESS ? rc : layer_dlc_csr_cfg(D, i);
        rc = rc != RT_SUCCESS ? rc
                              : message_pair(
                                    m, [&](uint32_t id) { return schedule_send_cfg(D, LAYER_KIND_DLC, i, id); },
                                    [&](uint32_t id) { return schedule_recv_cfg(D, LAYER_KIND_DLC, i, id); });
        rc = rc != RT_SUCCESS ? rc
                              : message_pair(
                                    m, [&](uint32_t id) { return schedule_send_done(D, LAYER_KIND_DLC, i, id); },
                                    [&](uint32_t id) { return schedule_recv_done(D, LAYER_KIND_DLC, i, id); });
        if (rc != RT_SUCCESS) {
            return fail(fn, rc);
        }
    }
    return RT_SUCCESS;
}

namespace {

// A done layer after `at`: next id, same pipeline, the given group and flag.
layer_node* insert_done_layer(model_node* m, rt_list_node* at, uint32_t group, uint32_t flag)
{
    layer_node* E = layer_of(at);
    // The id is provisional; model_schedule_all_csr_reset renumbers every layer after inserting. A
    // layer that cannot be linked into the list is freed, and nullptr is returned.
    layer_node* D = layer_node_new(m, E->layer_id + 1, E->pipeline);
    if (D == nullptr) {
        return nullptr;
    }
    D->model = m;
    D->group = group;
    D->group_flag = flag;
    if (rt_list_insert_after(m->layers, at, D) == nullptr) {
        layer_node_free(D);
        return nullptr;
    }
    return D;
}

uint32_t odsp_done_sync(model_node* m, layer_node* D)
{
    if (m->node == nullptr) {
        return kNoModelNode;
    }
    // Core o, the first entry of the core map, acts as the hub. It must be below 16 and within D's
    // cores.
    const uint32_t o = m->node->core_map[0];
    if (o >= 16 || o >= D->core_count) {
        return kScheduleError;
    }
    const uint32_t F = m->odsp_core_flag;
    const uint32_t others = F & ~(1u << o);
    // Each other ODSP core h exchanges a send and receive with o under an id taken directly from
    // word_a. Around the receive, h's value k44 is set to all cores but o and then cleared.
    uint32_t rc = each_bit(others, [&](uint32_t h) {
        const uint32_t id = m->word_a++;
        uint32_t r = schedule_send_done_oak_multi(D, LAYER_KIND_ODSP, o, LAYER_KIND_ODSP, h, id);
        r = r != RT_SUCCESS ? r : schedule_odsp_set_val_k44(D, h, 0xFFFFu ^ (1u << o));
        r = r != RT_SUCCESS ? r : schedule_recv_done_oak_multi(D, LAYER_KIND_ODSP, o, LAYER_KIND_ODSP, h, id);
        return r != RT_SUCCESS ? r : schedule_odsp_set_val_k44(D, h, 0);
    });
    // Core o's value is its own bit plus the cores outside F. For example, F = 0b0111 and o = 0
    // give others 0b0110, value 0xFFFE on each h and 0xFFF9 on o.
    rc = rc != RT_SUCCESS ? rc : schedule_odsp_set_val_k44(D, o, (1u << o) | (F ^ 0xFFFFu));
    rc = rc != RT_SUCCESS ? rc : each_bit(others, [&](uint32_t h) {
        return message_pair(
            m, [&](uint32_t id) { return schedule_recv_done_oak_multi(D, LAYER_KIND_ODSP, h, LAYER_KIND_ODSP, o, id); },
            [&](uint32_t id) { return schedule_send_done_oak_multi(D, LAYER_KIND_ODSP, h, LAYER_KIND_ODSP, o, id); });
    });
    return rc != RT_SUCCESS ? rc : schedule_odsp_set_val_k44(D, o, 0);
}

bool has_engine(const layer_node* l) { return l->odma_mask != 0 || l->dlc_mask != 0 || l->odsp_mask != 0; }

}  // namespace

uint32_t model_schedule_all_csr_reset(model_node* m)
{
    static const char* fn = "model_schedule_all_csr_reset";
    if (m == nullptr || m->layers == nullptr) {
        return fail(fn, kNoModelNode);
    }
    const uint32_t cores = m->core_num < 16 ? m->core_num : 16;
    // The union of every layer's masks, limited to the tracked cores, gives the model's DLC and
    // ODSP core flags and their counts.
    uint32_t dlc = 0, odsp = 0;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        dlc |= layer_of(n)->dlc_mask;
        odsp |= layer_of(n)->odsp_mask;
    }
    m->dlc_core_flag = static_cast<uint16_t>(engines(dlc, cores));
    m->odsp_core_flag = static_cast<uint16_t>(engines(odsp, cores));
    m->dlc_core_count = static_cast<uint32_t>(__builtin_popcount(m->dlc_core_flag));
    m->odsp_core_count = static_cast<uint32_t>(__builtin_popcount(m->odsp_core_flag));

    rt_list_node* last = m->layers->last;
    if (last == nullptr) {
        return fail(fn, kScheduleError);
    }
    // The model done layer: a group of its own after an ODSP-using model's
    // later groups, else part of the last group.
    const bool own_group = layer_of(last)->group != 0 && m->odsp_core_flag != 0;
    const uint32_t model_done_group = own_group ? m->model_group : layer_of(last)->group;
    if (insert_done_layer(m, last, model_done_group, LAYER_GROUP_MODEL_DONE) == nullptr) {
        return fail(fn, kNoMemory);
    }
    if (own_group) {
        ++m->model_group;
    }
    // Done layers between groups, from the tail.
    if (m->model_group >= 2) {
        bool last_odsp = true, last_dlc = true;
        for (rt_list_node* n = m->layers->last; n != nullptr && n->prev != nullptr; n = n->prev) {
            rt_list_node* e = n->prev;
            layer_node* E = layer_of(e);
            if (E->group == layer_of(n)->group) {
                continue;
            }
            const bool odsp_side = E->odsp_mask != 0;
            // The done layer goes after E, the last layer of its group, in E's group. The ODSP
            // side is chosen by E's ODSP use.
            layer_node* D = insert_done_layer(m, e, E->group, odsp_side ? LAYER_GROUP_ODSP_DONE : LAYER_GROUP_DLC_DONE);
            if (D == nullptr) {
                return fail(fn, kNoMemory);
            }
            uint32_t rc = RT_SUCCESS;
            // Walking from the tail, the first done layer of each side gets no jump on its cores;
            // every earlier one does. The DLC side always gets an ODMA jump.
            if (odsp_side) {
                if (!last_odsp) {
                    rc = each_bit(m->odsp_core_flag,
                                  [&](uint32_t c) { return schedule_jump_propo(D, LAYER_KIND_ODSP, c); });
                }
                last_odsp = false;
            } else {
                rc = schedule_jump_propo(D, LAYER_KIND_ODMA, 0);
                if (rc == RT_SUCCESS && !last_dlc) {
                    rc = each_bit(m->dlc_core_flag,
                                  [&](uint32_t c) { return schedule_jump_propo(D, LAYER_KIND_DLC, c); });
                }
                last_dlc = false;
            }
            if (rc != RT_SUCCESS) {
                return fail(fn, rc);
            }
            // n becomes the new done layer, so the loop step moves back to e and the next pair
            // compared is e with the layer before it.
            n = e->next;  // the walk goes on before E
        }
    }
    // Renumbering and the done-layer counts.
    uint32_t id = 0, dlc_groups = 0, odsp_groups = 0;
    // Ids restart from 0 in list order. Fewer than 0xFFFF layers and fewer than 255 done layers of
    // each side are allowed.
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next, ++id) {
        layer_node* l = layer_of(n);
        if (id >= 0xFFFFu) {
            return assert_fail(fn, "layer id is exceeding maximum limits");
        }
        l->layer_id = id;
        dlc_groups += l->group_flag == LAYER_GROUP_DLC_DONE ? 1 : 0;
        odsp_groups += l->group_flag == LAYER_GROUP_ODSP_DONE ? 1 : 0;
        if (dlc_groups >= 255 || odsp_groups >= 255) {
            return assert_fail(fn, "dlc or odsp group num is exceeding maximum limits");
        }
        m->dlc_group_num = static_cast<uint8_t>(dlc_groups);
        m->odsp_group_num = static_cast<uint8_t>(odsp_groups);
    }
    // Synchronisation and register reset of every done layer, from the tail.
    for (rt_list_node* n = m->layers->last; n != nullptr; n = n->prev) {
        layer_node* D = layer_of(n);
        if (!is_done_layer(D)) {
            continue;
        }
        rt_list_node* w = n->prev;
        uint32_t rc = RT_SUCCESS;
        if (D->group_flag == LAYER_GROUP_ODSP_DONE) {
            rc = odsp_done_sync(m, D);
        } else {
            // When the layer before a model done layer uses no ODMA, DLC or ODSP engine, the one
            // before it is synced instead. Only one step is taken.
            if (D->group_flag == LAYER_GROUP_MODEL_DONE && w != nullptr && !has_engine(layer_of(w))) {
                w = w->prev;
            }
            if (w == nullptr) {
                return fail(fn, kScheduleError);
            }
            layer_node* W = layer_of(w);
            rc = group_end_sync(m, W, D);
            // The model done layer falls back to ODSP done pairs from W, received on D, when W has
            // neither ODMA-only use nor data export.
            if (rc == kScheduleError && D->group_flag == LAYER_GROUP_MODEL_DONE) {
                rc = each_bit(W->odsp_mask, [&](uint32_t c) {
                    return message_pair(
                        m, [&](uint32_t id2) { return schedule_send_done(W, LAYER_KIND_ODSP, c, id2); },
                        [&](uint32_t id2) { return schedule_recv_done_model(D, LAYER_KIND_ODSP, c, id2); });
                });
            }
            rc = rc != RT_SUCCESS ? rc : model_reset_csr_default_and_sync(m, n);
            rc = rc != RT_SUCCESS ? rc : schedule_odma_pulse_100018(D, 0);
        }
        if (rc != RT_SUCCESS) {
            return fail(fn, rc);
        }
    }
    return RT_SUCCESS;
}

// ----------------------------------------------------------- done polls
uint32_t model_schedule_done(model_node* m)
{
    static const char* fn = "model_schedule_done";
    if (m == nullptr || m->layers == nullptr) {
        return fail(fn, kNoModelNode);
    }
    const std::vector<layer_node*> layers = layer_vector(m);
    const uint32_t cores = m->core_num < 16 ? m->core_num : 16;
    // 1. Each dlc or model done layer: the nearest earlier exporter per core.
    struct Poll {
        layer_node* layer;
        uint32_t core;
    };
    std::vector<std::vector<Poll>> polls;
    std::vector<layer_node*> exporter(cores, nullptr);
    for (layer_node* l : layers) {
        if (l->group_flag == LAYER_GROUP_DLC_DONE || l->group_flag == LAYER_GROUP_MODEL_DONE) {
            polls.emplace_back();
            for (uint32_t i = 0; i < cores; ++i) {
                if (exporter[i] != nullptr) {
                    polls.back().push_back({exporter[i], i});
                }
            }
        }
        // Updated after the done-layer check, so a layer's own exports only count for later done
        // layers.
        each_bit(engines(l->data_export_mask, cores), [&](uint32_t i) {
            exporter[i] = l;
            return RT_SUCCESS;
        });
    }
    // Polls are issued from the last done layer backwards.
    for (size_t d = polls.size(); d-- > 0;) {
        for (const Poll& p : polls[d]) {
            if (uint32_t rc = schedule_dlc_poll_7c_once(p.layer, p.core)) {
                return fail(fn, rc);
            }
        }
    }
    // 2. and 3. Per core a "fresh" mark, set at the start of every group.
    for (int walk = 0; walk < 2; ++walk) {
        uint32_t fresh = 0xFFFFu;
        for (size_t i = 0; i < layers.size(); ++i) {
            layer_node* l = layers[i];
            if (i > 0 && !same_group(layers[i - 1], l)) {
                fresh = 0xFFFFu;
            }
            uint32_t rc = RT_SUCCESS;
            if (walk == 0) {
                rc = each_bit(engines(l->dlc_mask, cores), [&](uint32_t c) {
                    uint32_t r = (fresh & (1u << c)) != 0 ? RT_SUCCESS : schedule_dlc_poll_228(l, c);
                    fresh &= ~(1u << c);
                    if ((l->data_export_mask & (1u << c)) != 0 && holds_key_38(l, c)) {
                        fresh |= 1u << c;
                    }
                    return r;
                });
            } else {
                rc = each_bit(engines(l->data_export_mask, cores), [&](uint32_t c) {
                    uint32_t r = (fresh & (1u << c)) != 0 ? RT_SUCCESS : schedule_dlc_poll_7c(l, c);
                    fresh = holds_key_38(l, c) ? (fresh | (1u << c)) : (fresh & ~(1u << c));
                    return r;
                });
            }
            if (rc != RT_SUCCESS) {
                return fail(fn, rc);
            }
        }
    }
    return RT_SUCCESS;
}
