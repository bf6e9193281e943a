// Group and input/output addresses: every ping-pong buffer a layer reads or
// writes gets its entry in the pong address table and a group address op,
// every model input and output (descriptor type 2) its entry in the
// input/output table and a plain address op, through which the engines learn
// the buffer's run-time address. The slots' address masks record which
// registers those ops feed.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "schedule_common.h"
#include "schedule_ops.h"

using namespace tarnwick_schedule;

namespace {

// ODMA registers (map 1 of an ODMA slot).
constexpr uint32_t kOdmaEn = 0x00, kSrcMsk = 0x08, kBranchNum = 0x0C, kBranchBase = 0x80;
constexpr uint32_t kMultiDst = 1u << 15;
// DLC read-engine configuration: SLICE_NUM bits 0-4, SRC_MASK bits 9-12.
constexpr uint32_t kSrcConfig = 0x10D8;

constexpr uint32_t kOdmaSections = 8;   // source and destination records
constexpr uint32_t kOdmaBranches = 16;  // branch records 8-23
constexpr uint32_t kDlcSlices = 16;     // source-0 records 0-15, source-1 16-31
constexpr uint32_t kStoreIdOps = 256;   // an op's store id is one byte

// Address op types.
constexpr uint32_t kTypeBranch = 16, kTypeDst = 32, kTypeSrc0 = 48, kTypeSrc1 = 49, kTypeExport = 80;
constexpr uint32_t kTypeOdspIn = 96, kTypeOdspOut = 97;

uint32_t csr(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr, uint32_t mask, uint32_t shift)
{
    uint32_t v = 0;
    layer_node_csr_field_get(l, kind, 1, index, &v, addr, mask, shift);
    return v;
}

uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }

// One 24-byte table entry: the entry's index, then its address at byte 16.
struct TableEntry {
    uint32_t store_id;
    uint32_t zero[3];
    uint64_t addr;
};
static_assert(sizeof(TableEntry) == sizeof(model_pong_record), "table entry");
static_assert(sizeof(TableEntry) == sizeof(model_inout_record), "table entry");

// A table of the model node (pong or input/output) and the rules its ops follow.
struct Table {
    TableEntry* entries = nullptr;
    uint32_t size = 0;     // entries
    bool own_ids = false;  // more entries than a store id reaches: ops carry the descriptors' ids

    // Entry i = {i, addr}; false for an index past the table.
    bool put(uint64_t i, uint64_t addr) const
    {
        if (i >= size) {
            return false;
        }
        entries[i].store_id = static_cast<uint16_t>(i);
        entries[i].addr = addr;
        return true;
    }
    uint32_t op_id(uint64_t i, const Desc& d) const { return own_ids ? d.store_id() : static_cast<uint32_t>(i); }
};

// Replaces the table held in *slot by a zeroed one of n entries.
uint32_t new_table(void** slot, uint64_t n, Table* t)
{
    std::free(*slot);
    *slot = nullptr;
    t->size = 0;
    if (n == 0) {
        return RT_SUCCESS;
    }
    if (n > UINT32_MAX || (*slot = std::calloc(n, sizeof(TableEntry))) == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    t->entries = static_cast<TableEntry*>(*slot);
    t->size = static_cast<uint32_t>(n);
    t->own_ids = n > kStoreIdOps;
    return RT_SUCCESS;
}

bool records_ready(const model_node* m)
{
    return m->device != nullptr && m->device->base != nullptr && m->node != nullptr;
}

uint32_t core_offset(model_node* m, const Desc& d)
{
    const uint64_t k = d.key();
    return m->fns.model_get_core_offset != nullptr
               ? m->fns.model_get_core_offset(m, static_cast<uint32_t>(k), static_cast<uint32_t>(k >> 32), d.core())
               : 0;
}

// The ODMA channels of a layer with a slot, up to the first mask bit without one.
template <typename F>
uint32_t for_each_odma(layer_node* l, F&& f)
{
    for (uint32_t c = 0; c < l->odma_count && c < 32; ++c) {
        if (!has_bit(l->odma_mask, c)) {
            continue;
        }
        if (layer_node_slot_get(l, LAYER_KIND_ODMA, c) == nullptr) {
            break;
        }
        if (uint32_t rc = f(c, &l->odma[c])) {
            return rc;
        }
    }
    return RT_SUCCESS;
}

// The first DLC/ODSP core of the model (entry 0 of the core table), or the
// core count when the table names none of the layer's cores.
uint32_t first_core(const model_node* m, const layer_node* l)
{
    const uint32_t t0 = m->node->core_map[0];
    return t0 < l->core_count ? t0 : l->core_count;
}

// ------------------------------------------------------------ the walk
// Both passes walk the layers alike. The group pass places the ping-pong
// buffers (descriptors with an assigned address) in the pong table and adds
// group address ops; the input/output pass places the model's inputs and
// outputs (descriptors of type 2) in the input/output table and adds plain
// address ops.
class AddrPass {
public:
    AddrPass(model_node* m, const Table& t, bool group)
        : m_(m),
          t_(t),
          group_(group),
          per_batch_(group ? m->node->pingpong_index : m->node->inout_index),
          cluster_(!group && m->model_batch != m->cluster_batch),
          per_cluster_(m->cluster_batch != 0 ? (m->model_batch + m->cluster_batch - 1) / m->cluster_batch : 0)
    {}

    uint32_t layer(layer_node* l)
    {
        b_ = l->batch;
        uint32_t rc = for_each_odma(l, [&](uint32_t c, odma_slot* s) { return odma(l, c, s); });
        const uint32_t t0 = first_core(m_, l);
        if (rc == RT_SUCCESS && t0 < l->core_count && layer_node_slot_get(l, LAYER_KIND_DLC, t0) != nullptr) {
            rc = dlc(l, t0);
        }
        if (rc == RT_SUCCESS && t0 < l->core_count) {
            rc = odsp(l, t0);
        }
        return rc;
    }

    // What a visit reads of a layer, level by level (ask_ahead): 0 the
    // header; 1 the ODMA slots and the first core's DLC and ODSP slots; 2
    // their register-map records, the ODMA address records the pass reads,
    // the first core's export record and DSP record list; 3 the buckets of
    // the registers looked up, the list's first node; 4 the first core's DSP
    // record; 5 its buffer descriptors.
    static constexpr uint32_t kLevels = 6, kSpacing = 2;
    void ask(const layer_node* l, uint32_t level) const
    {
        if (level == 0) {
            layer_slots_prefetch_at<LAYER_PREFETCH_SLOTS>(l, LayerReads{});
            return;
        }
        for (uint32_t c = 0; c < l->odma_count && c < 32; ++c) {
            if (has_bit(l->odma_mask, c)) {
                ask_odma(l->odma[c], level);
            }
        }
        const uint32_t t0 = first_core(m_, l);
        if (t0 < l->core_count) {
            ask_dlc(l->dlc[t0], level);
            ask_odsp(l->odsp[t0], level);
        }
    }

private:
    static constexpr uint32_t kNoStop = 32;

    void ask_odma(const odma_slot& s, uint32_t level) const
    {
        if (level == 1) {
            ask_line(&s.active);
            ask_line(&s.addrs);
            return;
        }
        if (s.active != 1) {
            return;
        }
        if (level == 2) {
            ask_line(s.csr);
            const uint32_t n = std::min<uint32_t>(m_->device->base->soc.odma_snum, kOdmaSections);
            ask_lines(s.addrs + (group_ ? 8 : 0), group_ ? 2 : n);
            ask_lines(s.addrs + 24, n);
        } else if (level == 3) {
            for (uint32_t addr : {kOdmaEn, kSrcMsk, group_ ? kBranchNum : kSrcMsk}) {
                const csr_entry key{addr, 0};
                hashmap_prefetch_key(s.csr, &key);
            }
        }
    }
    static void ask_dlc(const dlc_slot& s, uint32_t level)
    {
        if (level == 1) {
            ask_line(&s.active);
            ask_line(&s.addrs);
            return;
        }
        if (s.active != 1) {
            return;
        }
        if (level == 2) {
            ask_line(s.csr);
            ask_lines(s.addrs + DLC_ADDR_EXPORT, 1);
        } else if (level == 3) {
            const csr_entry key{kSrcConfig, 0};
            hashmap_prefetch_key(s.csr, &key);
        }
    }
    static void ask_odsp(const odsp_slot& s, uint32_t level)
    {
        if (void* first = ask_odsp_records(s, level)) {
            if (const OdspRecord r = odsp_record_at(first)) {
                ask_bytes(r.base + r.header, sizeof(addr_desc) * std::min(r.inputs + r.outputs, 8u));
            }
        }
    }

    bool placed(const Desc& d) const { return group_ ? d.assigned() != 0 : d.type() == 2; }

    // The batch of an input or output: in cluster mode the layer's cluster
    // batch spread over the model batch, plus k (the ODMA channel, or the
    // core's half of the core table).
    uint64_t batch(uint32_t k) const { return cluster_ ? uint64_t{b_} * per_cluster_ + k : b_; }
    uint32_t core_half(uint32_t core) const
    {
        const uint32_t enabled = m_->enabled_core_num;
        for (uint32_t e = enabled / 2; enabled <= 15 && e < std::min<uint32_t>(enabled, 8); ++e) {
            if (m_->node->core_map[e] == core) {
                return 1;
            }
        }
        return 0;
    }

    // Table entry of the descriptor in batch `batch`: its index in *i;
    // 500001 for an index past the table.
    uint32_t put(const Desc& d, uint64_t batch, uint64_t addr, uint64_t* i) const
    {
        *i = d.store_id() + batch * per_batch_;
        return t_.put(*i, addr) ? RT_SUCCESS : RT_ERR_ASSERT;
    }

    uint32_t add(layer_node* l, uint32_t kind, uint32_t core, uint32_t id, uint32_t type, uint32_t num,
                 uint32_t offset) const
    {
        switch (kind) {
            case LAYER_KIND_ODMA:
                return (group_ ? schedule_addr_odma_group : schedule_addr_odma)(l, id, type, num, offset);
            case LAYER_KIND_DLC:
                return (group_ ? schedule_addr_dlc_group : schedule_addr_dlc)(l, core, id, type, num, offset);
            default:
                return (group_ ? schedule_addr_odsp_group : schedule_addr_odsp)(l, core, id, type, num, offset);
        }
    }

    // Sections of an ODMA channel (sources from record 0, destinations from
    // record 24), skipping the sections of `skip`; with multi-destination
    // the first section placed is named once more as section 0 when record
    // `first` itself is unresolved.
    uint32_t sections(layer_node* l, odma_slot* s, uint32_t c, uint32_t first, uint32_t skip, bool multi, uint32_t type,
                      uint32_t* mask) const
    {
        const uint32_t n = std::min<uint32_t>(m_->device->base->soc.odma_snum, kOdmaSections);
        bool any = false;
        uint32_t first_id = 0, first_off = 0;
        for (uint32_t x = 0; x < n; ++x) {
            const Desc d = desc_of(&s->addrs[first + x]);
            if (has_bit(skip, x) || !placed(d)) {
                continue;
            }
            const uint32_t co = core_offset(m_, d);
            uint64_t i = 0;
            uint32_t rc = put(d, group_ ? b_ : batch(c), group_ ? d.assigned() - co : d.io_addr(), &i);
            const uint32_t id = t_.op_id(i, d), off = co + lo(d.offset());
            if (rc == RT_SUCCESS) {
                rc = add(l, LAYER_KIND_ODMA, 0, id, type, x, off);
            }
            if (rc != RT_SUCCESS) {
                return rc;
            }
            *mask |= 1u << x;
            if (!any) {
                any = true;
                first_id = id;
                first_off = off;
            }
        }
        if (multi && any && s->addrs[first].type == ADDR_TYPE_UNRESOLVED) {
            return add(l, LAYER_KIND_ODMA, 0, first_id, type, 0, first_off);
        }
        return RT_SUCCESS;
    }

    uint32_t odma(layer_node* l, uint32_t c, odma_slot* s) const
    {
        const uint32_t src_msk = csr(l, LAYER_KIND_ODMA, c, kSrcMsk, 0xFFFF, 0);
        const bool multi = csr(l, LAYER_KIND_ODMA, c, kOdmaEn, kMultiDst, 15) != 0;
        uint32_t rc =
            group_ ? branches(l, c, s) : sections(l, s, c, 0, src_msk, multi, c, &s->words[ODMA_WORD_SRC_MASK]);
        if (rc == RT_SUCCESS) {
            rc = sections(l, s, c, 24, multi ? src_msk : 0, multi, kTypeDst + c, &s->words[ODMA_WORD_DST_MASK]);
        }
        return rc;
    }

    uint32_t branches(layer_node* l, uint32_t c, odma_slot* s) const
    {
        const uint32_t n = std::min(csr(l, LAYER_KIND_ODMA, c, kBranchNum, 0x1F, 0), kOdmaBranches);
        for (uint32_t b = 0; b < n; ++b) {
            const Desc d = desc_of(&s->addrs[8 + b]);
            if (d.assigned() == 0) {
                continue;
            }
            if ((d.assigned() + d.offset()) >> 32 != (d.compiled() + d.offset()) >> 32) {
                return kGroupConfig;
            }
            const uint32_t base = csr(l, LAYER_KIND_ODMA, c, kBranchBase + 4 * b, 0xFFFFFFFFu, 0);
            if (uint32_t rc =
                    add(l, LAYER_KIND_ODMA, 0, 255, kTypeBranch + c, b, lo(d.assigned()) + base - lo(d.compiled()))) {
                return rc;
            }
            s->words[ODMA_WORD_BRANCH_MASK] |= 1u << b;
        }
        return RT_SUCCESS;
    }

    // One buffer of the first core (d0) and the same buffer of each core c
    // of `cores` (at(c, &d) gives it; false: the core has none): the table
    // entry (the group pass: d0's; the input/output pass: each core's own)
    // and an op per core, then mark(c). A core with bit `stop_bit` of its
    // read-engine configuration ends the walk (group pass) or is passed
    // over (input/output pass). With `each_placed` a core's own descriptor
    // must be placed too.
    template <typename At, typename Mark>
    uint32_t spread(layer_node* l, uint32_t kind, uint32_t cores, uint32_t stop_bit, bool each_placed, const Desc& d0,
                    uint32_t type, uint32_t num, At&& at, Mark&& mark) const
    {
        if (!placed(d0)) {
            return RT_SUCCESS;
        }
        uint64_t i0 = 0;
        if (group_ && put(d0, b_, d0.assigned(), &i0) != RT_SUCCESS) {
            return RT_ERR_ASSERT;
        }
        for (uint32_t c = 0; c < l->core_count && c < 32; ++c) {
            if (!has_bit(cores, c)) {
                continue;
            }
            if (stop_bit != kNoStop && csr(l, LAYER_KIND_DLC, c, kSrcConfig, 1u << stop_bit, stop_bit) != 0) {
                if (group_) {
                    break;
                }
                continue;
            }
            Desc d;
            if (!at(c, &d) || (each_placed && !placed(d))) {
                continue;
            }
            uint32_t id = 0, off = 0;
            if (group_) {
                id = t_.op_id(i0, d);
                off = lo(d.compiled()) + lo(d.offset()) - lo(d0.compiled());
            } else {
                uint64_t i = 0;
                if (put(d, batch(core_half(c)), d.io_addr(), &i) != RT_SUCCESS) {
                    return RT_ERR_ASSERT;
                }
                id = t_.op_id(i, d);
                off = core_offset(m_, d) + lo(d.offset());
            }
            if (uint32_t rc = add(l, kind, c, id, type, num, off)) {
                return rc;
            }
            mark(c);
        }
        return RT_SUCCESS;
    }

    uint32_t dlc(layer_node* l, uint32_t t0) const
    {
        const uint32_t slices = std::min(csr(l, LAYER_KIND_DLC, t0, kSrcConfig, 0x1F, 0), kDlcSlices);
        struct Source {
            uint32_t first, stop_bit, type;
            uint32_t dlc_slot_info::*mask;
        };
        const Source sources[] = {{0, 9, kTypeSrc0, &dlc_slot_info::src0_mask},
                                  {DLC_ADDR_SRC1, 10, kTypeSrc1, &dlc_slot_info::src1_mask}};
        for (const Source& src : sources) {
            for (uint32_t j = 0; j < slices; ++j) {
                const uint32_t rc = spread(
                    l, LAYER_KIND_DLC, l->dlc_mask, src.stop_bit, !group_, desc_of(&l->dlc[t0].addrs[src.first + j]),
                    src.type, j, [&](uint32_t c, Desc* d) { return dlc_desc(l, c, src.first + j, d); },
                    [&](uint32_t c) { l->dlc[c].info.*src.mask |= 1u << j; });
                if (rc != RT_SUCCESS) {
                    return rc;
                }
            }
        }
        return spread(
            l, LAYER_KIND_DLC, l->data_export_mask, kNoStop, true, desc_of(&l->dlc[t0].addrs[DLC_ADDR_EXPORT]),
            kTypeExport, 0, [&](uint32_t c, Desc* d) { return dlc_desc(l, c, DLC_ADDR_EXPORT, d); },
            [&](uint32_t c) { l->dlc[c].info.output_flag = 1; });
    }

    static bool dlc_desc(layer_node* l, uint32_t c, uint32_t i, Desc* d)
    {
        if (layer_node_slot_get(l, LAYER_KIND_DLC, c) == nullptr) {
            return false;
        }
        *d = desc_of(&l->dlc[c].addrs[i]);
        return true;
    }

    uint32_t odsp(layer_node* l, uint32_t t0) const
    {
        const OdspRecord r0 = odsp_record(l, t0);
        for (uint32_t out = 0; r0 && out < 2; ++out) {
            const uint32_t count = out != 0 ? r0.outputs : r0.inputs;
            for (uint32_t k = 0; k < count; ++k) {
                auto at = [&](uint32_t c, Desc* d) {
                    const OdspRecord r = odsp_record(l, c);
                    if (!r || k >= (out != 0 ? r.outputs : r.inputs)) {
                        return false;
                    }
                    *d = out != 0 ? r.output(k) : r.input(k);
                    return true;
                };
                const uint32_t rc =
                    spread(l, LAYER_KIND_ODSP, l->odsp_mask, kNoStop, true, out != 0 ? r0.output(k) : r0.input(k),
                           out != 0 ? kTypeOdspOut : kTypeOdspIn, k, at, [](uint32_t) {});
                if (rc != RT_SUCCESS) {
                    return rc;
                }
            }
        }
        return RT_SUCCESS;
    }

    model_node* m_;
    const Table& t_;
    const bool group_;
    const uint32_t per_batch_;  // slots per batch: pingpong or input/output number
    const bool cluster_;
    const uint32_t per_cluster_;
    uint32_t b_ = 0;
};

template <typename Pass>
uint32_t walk_layers(model_node* m, Pass* pass, const char* fn)
{
    const uint32_t rc = each_layer_asking(
        m, Pass::kLevels, Pass::kSpacing, [pass](const layer_node* l, uint32_t k) { pass->ask(l, k); },
        [pass](layer_node* l) { return pass->layer(l); });
    if (rc != RT_SUCCESS) {
        log_ret(fn, rc);
    }
    return rc;
}

}  // namespace

uint32_t model_schedule_group_addr(model_node* m)
{
    const char* fn = "model_schedule_group_addr";
    if (m == nullptr || m->layers == nullptr) {
        log_ret(fn, kNoModelNode);
        return kNoModelNode;
    }
    if (!records_ready(m)) {
        return kNoModelNode;
    }
    const uint32_t pp = m->node->pingpong_index;
    if (pp == 0) {
        return RT_SUCCESS;
    }
    Table t;
    if (uint32_t rc = new_table(&m->pong, uint64_t{m->model_batch} * pp, &t)) {
        log_ret(fn, rc);
        return rc;
    }
    AddrPass pass(m, t, true);
    return walk_layers(m, &pass, fn);
}

uint32_t model_schedule_input_ouput_addr(model_node* m)
{
    const char* fn = "model_schedule_input_ouput_addr";
    if (m == nullptr || m->layers == nullptr) {
        log_ret(fn, kNoModelNode);
        return kNoModelNode;
    }
    if (!records_ready(m)) {
        return kNoModelNode;
    }
    Table t;
    if (uint32_t rc = new_table(&m->inout, uint64_t{m->model_batch} * m->node->inout_index, &t)) {
        log_ret(fn, rc);
        return rc;
    }
    if (t.size == 0 || m->node->per_batch_inout != 0) {
        return RT_SUCCESS;
    }
    AddrPass pass(m, t, false);
    return walk_layers(m, &pass, fn);
}
