// Group and input/output addresses: every ping-pong buffer a layer reads or
// writes gets its entry in the pong address table and a group address op,
// every model input and output (descriptor type 2) its entry in the
// input/output table and a plain address op, through which the engines learn
// the buffer's run-time address. The slots' address masks record which
// registers those ops feed.
#include <algorithm>
#include <cstdlib>

#include "schedule_ops.h"
#include "tarnwick_schedule_common.h"

using namespace tarnwick_schedule;

namespace {

// ODMA registers (map 1 of an ODMA slot).
constexpr uint32_t kOdmaEn = 0x00, kSrcMsk = 0x08, kBranchNum = 0x0C, kBranchBase = 0x80;
// Bit 15 of the ODMA enable register turns on multi-destination mode. In that mode the sections
// named in SRC_MSK are skipped as destinations, and destination section 0 may get a repeated op.
constexpr uint32_t kMultiDst = 1u << 15;
// DLC read-engine configuration: SLICE_NUM bits 0-4, SRC_MASK bits 9-12.
constexpr uint32_t kSrcConfig = 0x10D8;

// The number of sections walked is the SoC's ODMA section count, capped at eight. Destination
// records start at 24.
constexpr uint32_t kOdmaSections = 8;   // source and destination records
constexpr uint32_t kOdmaBranches = 16;  // branch records 8-23
constexpr uint32_t kDlcSlices = 16;     // source-0 records 0-15, source-1 16-31
// A table of more than 256 entries switches its ops to the descriptors' own store ids; see
// Table::own_ids.
constexpr uint32_t kStoreIdOps = 256;   // an op's store id is one byte

// Address op types.
constexpr uint32_t kTypeBranch = 16, kTypeDst = 32, kTypeSrc0 = 48, kTypeSrc1 = 49, kTypeExport = 80;
constexpr uint32_t kTypeOdspIn = 96, kTypeOdspOut = 97;

// Reads one field from map 1 of the layer's slot of this kind. v starts at 0 and the getter's
// return code is not consulted, so callers see only the value.
uint32_t csr(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr, uint32_t mask, uint32_t shift) {
    uint32_t v = 0;
    layer_node_csr_field_get(l, kind, 1, index, &v, addr, mask, shift);
    return v;
}

// Keeps the low 32 bits. The address deltas built from it wrap modulo 2^32, which is why the
// branch path first checks that the upper halves agree.
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }

// One 24-byte table entry: the entry's index, then its address at byte 16.
struct TableEntry {
    uint32_t store_id;
    uint32_t zero[3];
    uint64_t addr;
};
// Both model record types must match this layout, because one calloc'd block is handled as either
// table through TableEntry.
static_assert(sizeof(TableEntry) == sizeof(model_pong_record), "table entry");
static_assert(sizeof(TableEntry) == sizeof(model_inout_record), "table entry");

// A table of the model node (pong or input/output) and the rules its ops follow.
struct Table {
    TableEntry* entries = nullptr;
    uint32_t size = 0;  // entries
    bool own_ids = false;  // more entries than a store id reaches: ops carry the descriptors' ids

    // Entry i = {i, addr}; false for an index past the table.
    bool put(uint64_t i, uint64_t addr) const {
        if (i >= size) {
            return false;
        }
        // The index is kept to 16 bits, so index 70000 is stored as 4464.
        entries[i].store_id = static_cast<uint16_t>(i);
        entries[i].addr = addr;
        return true;
    }
    // Within 256 entries, an op names its table index. Beyond that, an index no longer fits the
    // op's one-byte store id, so the op carries the descriptor's store id instead.
    uint32_t op_id(uint64_t i, const Desc& d) const { return own_ids ? d.store_id() : static_cast<uint32_t>(i); }
};

// Replaces the table held in *slot by a zeroed one of n entries.
uint32_t new_table(void** slot, uint64_t n, Table* t) {
    // The old table is released with std::free before anything else, so the slot must hold a
    // C-allocated block or null. On a zero size or any failure, the slot ends up null and t->size
    // is 0.
    std::free(*slot);
    *slot = nullptr;
    t->size = 0;
    if (n == 0) {
        return RT_SUCCESS;
    }
    // A size above 32 bits returns RT_ERR_NO_MEMORY. calloc leaves every entry zeroed.
    if (n > UINT32_MAX || (*slot = std::calloc(n, sizeof(TableEntry))) == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    t->entries = static_cast<TableEntry*>(*slot);
    t->size = static_cast<uint32_t>(n);
    // Example: a table of 256 entries keeps own_ids false, while 257 entries set it.
    t->own_ids = n > kStoreIdOps;
    return RT_SUCCESS;
}

// Both passes need the device's SoC data and the node's core map and indices. Without them, the
// passes return kNoModelNode without logging.
bool records_ready(const model_node* m) {
    return m->device != nullptr && m->device->base != nullptr && m->node != nullptr;
}

uint32_t core_offset(model_node* m, const Desc& d) {
    const uint64_t k = d.key();
    // The descriptor key is split into its low and high 32-bit halves for the callback. With no
    // callback, every core offset is 0.
    return m->fns.model_get_core_offset != nullptr
               ? m->fns.model_get_core_offset(m, static_cast<uint32_t>(k), static_cast<uint32_t>(k >> 32), d.core())
               : 0;
}

// The ODMA channels of a layer with a slot, up to the first mask bit without one.
template <typename F>
uint32_t for_each_odma(layer_node* l, F&& f) {
    // Visits at most 32 channels and skips those outside the mask. It stops without error at the
    // first masked channel that has no slot, and returns the first nonzero code from f.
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
uint32_t first_core(const model_node* m, const layer_node* l) {
    // Needs m->node, which both passes check first through records_ready.
    const uint32_t t0 = m->node->core_map[0];
    return t0 < l->core_count ? t0 : l->core_count;
}

// ------------------------------------------------------------ group pass
class GroupPass {
public:
    // The table is held by reference. It lives in model_schedule_group_addr for the whole walk.
    GroupPass(model_node* m, const Table& t) : m_(m), t_(t), pp_(m->node->pingpong_index) {}

    // Handles the ODMA channels first, then the DLC side of the first core if it has a slot, then
    // ODSP from that core. Each later part is skipped once an earlier one fails. b_ holds the
    // layer's batch for every entry index.
    uint32_t layer(layer_node* l) {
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

private:
    // Example: store id 3, batch 2 and pingpong_index 5 give entry 13. This stays within the
    // model_batch * 5 entries when batch < model_batch and store id < 5.
    uint64_t index(const Desc& d) const { return d.store_id() + uint64_t{b_} * pp_; }

    // Pong entry of the descriptor; 500001 for a store id past the table.
    uint32_t entry(const Desc& d, uint64_t addr, uint64_t* i) const {
        *i = index(d);
        return t_.put(*i, addr) ? RT_SUCCESS : RT_ERR_ASSERT;
    }

    uint32_t odma(layer_node* l, uint32_t c, odma_slot* s) {
        // The branch count is bits 0-4 of BRANCH_NUM, capped at 16. Branch b uses address record 8
        // + b.
        const uint32_t branches = std::min(csr(l, LAYER_KIND_ODMA, c, kBranchNum, 0x1F, 0), kOdmaBranches);
        const uint32_t src_msk = csr(l, LAYER_KIND_ODMA, c, kSrcMsk, 0xFFFF, 0);
        const bool multi = csr(l, LAYER_KIND_ODMA, c, kOdmaEn, kMultiDst, 15) != 0;
        for (uint32_t b = 0; b < branches; ++b) {
            const Desc d = desc_of(&s->addrs[8 + b]);
            if (d.assigned() == 0) {
                continue;
            }
            // The op carries only a 32-bit value, so the assigned and compiled addresses, each
            // plus the offset, must share their upper 32 bits.
            if ((d.assigned() + d.offset()) >> 32 != (d.compiled() + d.offset()) >> 32) {
                return kGroupConfig;
            }
            // Branch ops add no pong entry and use store id 255. The value moves the compiled
            // branch base by the relocation delta. Example: compiled 0x1000, assigned 0x5000 and
            // base 0x1200 give 0x5200.
            const uint32_t base = csr(l, LAYER_KIND_ODMA, c, kBranchBase + 4 * b, 0xFFFFFFFFu, 0);
            if (uint32_t rc = schedule_addr_odma_group(l, 255, kTypeBranch + c, b,
                                                       lo(d.assigned()) + base - lo(d.compiled()))) {
                return rc;
            }
            s->words[ODMA_WORD_BRANCH_MASK] |= 1u << b;
        }
        const uint32_t sections = std::min<uint32_t>(m_->device->base->soc.odma_snum, kOdmaSections);
        bool first = true;
        uint64_t first_i = 0;
        uint32_t first_s = 0;
        for (uint32_t n = 0; n < sections; ++n) {
            const Desc d = desc_of(&s->addrs[24 + n]);
            // In multi-destination mode, the sections named in SRC_MSK are not treated as
            // destinations here. Unassigned sections are skipped too.
            if ((multi && has_bit(src_msk, n)) || d.assigned() == 0) {
                continue;
            }
            const uint32_t co = core_offset(m_, d);
            uint64_t i = 0;
            // The pong entry keeps the assigned address minus the core offset. The op adds the
            // core offset back together with the descriptor offset.
            uint32_t rc = entry(d, d.assigned() - co, &i);
            if (rc == RT_SUCCESS) {
                rc = schedule_addr_odma_group(l, t_.op_id(i, d), kTypeDst + c, n, co + lo(d.offset()));
            }
            if (rc != RT_SUCCESS) {
                return rc;
            }
            s->words[ODMA_WORD_DST_MASK] |= 1u << n;
            // The first written section is remembered for the repeated op below.
            if (first) {
                first = false;
                first_i = i;
                first_s = n;
            }
        }
        // This extra op is made only in multi-destination mode, when at least one section was
        // written and record 24 is unresolved. Section 0 then gets one more op with the first
        // written section's entry and offset, and its mask bit is not set here.
        if (multi && !first && s->addrs[24].type == ADDR_TYPE_UNRESOLVED) {
            const Desc d = desc_of(&s->addrs[24 + first_s]);
            return schedule_addr_odma_group(l, t_.op_id(first_i, d), kTypeDst + c, 0,
                                            core_offset(m_, d) + lo(d.offset()));
        }
        return RT_SUCCESS;
    }

    // For each slice whose first-core descriptor is assigned, one pong entry holds that core's
    // address. Each DLC core in the mask then gets an op whose value is its compiled address plus
    // offset, minus the first core's compiled address. The core walk for a slice ends at the first
    // core whose stop bit is set, and cores without a slot are passed over.
    uint32_t dlc_slices(layer_node* l, uint32_t t0, uint32_t slices, uint32_t first, uint32_t stop_bit,
                        uint32_t type, uint32_t dlc_slot_info::*mask) {
        for (uint32_t j = 0; j < slices; ++j) {
            const Desc d0 = desc_of(&l->dlc[t0].addrs[first + j]);
            if (d0.assigned() == 0) {
                continue;
            }
            uint64_t i = 0;
            if (uint32_t rc = entry(d0, d0.assigned(), &i)) {
                return rc;
            }
            for (uint32_t c = 0; c < l->core_count && c < 32; ++c) {
                if (!has_bit(l->dlc_mask, c)) {
                    continue;
                }
                if (csr(l, LAYER_KIND_DLC, c, kSrcConfig, 1u << stop_bit, stop_bit) != 0) {
                    break;
                }
                if (layer_node_slot_get(l, LAYER_KIND_DLC, c) == nullptr) {
                    continue;
                }
                const Desc d = desc_of(&l->dlc[c].addrs[first + j]);
                if (uint32_t rc = schedule_addr_dlc_group(l, c, t_.op_id(i, d), type, j,
                                                          lo(d.compiled()) + lo(d.offset()) - lo(d0.compiled()))) {
                    return rc;
                }
                // The slice's bit goes into the given mask, src0_mask or src1_mask, to record
                // which register was fed.
                l->dlc[c].info.*mask |= 1u << j;
            }
        }
        return RT_SUCCESS;
    }

    uint32_t dlc(layer_node* l, uint32_t t0) {
        // The slice count is SLICE_NUM, capped at 16. Source 0 uses stop bit 9 and records from 0,
        // and source 1 uses stop bit 10 and records from DLC_ADDR_SRC1.
        const uint32_t slices = std::min(csr(l, LAYER_KIND_DLC, t0, kSrcConfig, 0x1F, 0), kDlcSlices);
        uint32_t rc = dlc_slices(l, t0, slices, 0, 9, kTypeSrc0, &dlc_slot_info::src0_mask);
        if (rc == RT_SUCCESS) {
            rc = dlc_slices(l, t0, slices, DLC_ADDR_SRC1, 10, kTypeSrc1, &dlc_slot_info::src1_mask);
        }
        const Desc out0 = desc_of(&l->dlc[t0].addrs[DLC_ADDR_EXPORT]);
        // No export entry is made when the first core's export record is unassigned, even if other
        // cores have one.
        if (rc != RT_SUCCESS || out0.assigned() == 0) {
            return rc;
        }
        uint64_t i = 0;
        if ((rc = entry(out0, out0.assigned(), &i)) != RT_SUCCESS) {
            return rc;
        }
        // Only cores that are in the data export mask, have a slot and have an assigned export
        // record get an export op. Each op is relative to the first core's compiled address, and
        // each such core is flagged as output.
        for (uint32_t c = 0; c < l->core_count && c < 32; ++c) {
            if (!has_bit(l->data_export_mask, c) || layer_node_slot_get(l, LAYER_KIND_DLC, c) == nullptr) {
                continue;
            }
            const Desc d = desc_of(&l->dlc[c].addrs[DLC_ADDR_EXPORT]);
            if (d.assigned() == 0) {
                continue;
            }
            if ((rc = schedule_addr_dlc_group(l, c, t_.op_id(i, d), kTypeExport, 0,
                                              lo(d.compiled()) + lo(d.offset()) - lo(out0.compiled()))) !=
                RT_SUCCESS) {
                return rc;
            }
            l->dlc[c].info.output_flag = 1;
        }
        return RT_SUCCESS;
    }

    uint32_t odsp(layer_node* l, uint32_t t0) {
        // Pass 0 walks the inputs of the first core's operator record and pass 1 its outputs. Each
        // assigned descriptor gets one pong entry. Then every core in the ODSP mask whose record
        // has index k gets an op relative to the first core's address.
        const OdspRecord r0 = odsp_record(l, t0);
        if (!r0) {
            return RT_SUCCESS;
        }
        for (uint32_t pass = 0; pass < 2; ++pass) {
            const uint32_t count = pass == 0 ? r0.inputs : r0.outputs;
            for (uint32_t k = 0; k < count; ++k) {
                const Desc d0 = pass == 0 ? r0.input(k) : r0.output(k);
                if (d0.assigned() == 0) {
                    continue;
                }
                uint64_t i = 0;
                if (uint32_t rc = entry(d0, d0.assigned(), &i)) {
                    return rc;
                }
                for (uint32_t c = 0; c < l->core_count && c < 32; ++c) {
                    const OdspRecord r = has_bit(l->odsp_mask, c) ? odsp_record(l, c) : OdspRecord{};
                    if (!r || k >= (pass == 0 ? r.inputs : r.outputs)) {
                        continue;
                    }
                    const Desc d = pass == 0 ? r.input(k) : r.output(k);
                    if (d.assigned() == 0) {
                        continue;
                    }
                    if (uint32_t rc = schedule_addr_odsp_group(l, c, t_.op_id(i, d),
                                                               pass == 0 ? kTypeOdspIn : kTypeOdspOut, k,
                                                               lo(d.compiled()) + lo(d.offset()) - lo(d0.compiled()))) {
                        return rc;
                    }
                }
            }
        }
        return RT_SUCCESS;
    }

    model_node* m_;
    const Table& t_;
    uint32_t pp_;
    uint32_t b_ = 0;
};

// ----------------------------------------------------- input/output pass
class InoutPass {
public:
    // Cluster mode is on when the cluster batch differs from the model batch. per_cluster_ is the
    // model batch divided by the cluster batch, rounded up. Example: model batch 8 and cluster
    // batch 2 give 4, and a cluster batch of 0 gives 0.
    InoutPass(model_node* m, const Table& t) : m_(m), t_(t), io_(m->node->inout_index) {
        cluster_ = m->model_batch != m->cluster_batch;
        per_cluster_ = m->cluster_batch != 0 ? (m->model_batch + m->cluster_batch - 1) / m->cluster_batch : 0;
    }

    uint32_t layer(layer_node* l) {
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

private:
    // The batch of a buffer: in cluster mode the layer's cluster batch spread
    // over the model batch, plus the channel or the core's cluster half.
    uint64_t batch(uint32_t k) const { return cluster_ ? uint64_t{b_} * per_cluster_ + k : b_; }
    // A core is in the upper half when the core map lists it at an index from enabled/2 up to
    // min(enabled, 8) - 1. Example: with 4 enabled cores, a core equal to core_map[2] or
    // core_map[3] gives 1. More than 15 enabled cores give 0 for every core.
    uint32_t core_half(uint32_t core) const {
        const uint32_t enabled = m_->enabled_core_num;
        if (enabled > 15) {
            return 0;
        }
        for (uint32_t e = enabled / 2; e < std::min<uint32_t>(enabled, 8); ++e) {
            if (m_->node->core_map[e] == core) {
                return 1;
            }
        }
        return 0;
    }

    // Table entry of an input/output descriptor; its op's store id and offset.
    uint32_t entry(const Desc& d, uint32_t k, uint32_t* id, uint32_t* offset) const {
        // Example without cluster mode: store id 2, batch 1 and inout_index 4 give entry 6. In
        // cluster mode with 4 per cluster and k = 1, batch 1 becomes 5 and the entry becomes 22.
        const uint64_t i = d.store_id() + batch(k) * io_;
        // The table keeps the descriptor's input/output address. The op gets the core offset plus
        // the descriptor offset.
        if (!t_.put(i, d.io_addr())) {
            return RT_ERR_ASSERT;
        }
        *id = t_.op_id(i, d);
        *offset = core_offset(m_, d) + lo(d.offset());
        return RT_SUCCESS;
    }

    template <typename Add>
    uint32_t sections(odma_slot* s, uint32_t c, uint32_t first, uint32_t skip, bool multi, uint32_t* mask, Add&& add) {
        const uint32_t n = std::min<uint32_t>(m_->device->base->soc.odma_snum, kOdmaSections);
        bool any = false;
        uint32_t first_id = 0, first_off = 0;
        for (uint32_t x = 0; x < n; ++x) {
            const Desc d = desc_of(&s->addrs[first + x]);
            if (has_bit(skip, x) || d.type() != 2) {
                continue;
            }
            uint32_t id = 0, off = 0;
            uint32_t rc = entry(d, c, &id, &off);
            if (rc == RT_SUCCESS) {
                rc = add(id, x, off);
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
            return add(first_id, 0, first_off);
        }
        return RT_SUCCESS;
    }

    uint32_t odma(layer_node* l, uint32_t c, odma_slot* s) {
        // The channel number c serves as the k of batch(), so in cluster mode it picks the batch
        // for the entry.
        const uint32_t src_msk = csr(l, LAYER_KIND_ODMA, c, kSrcMsk, 0xFFFF, 0);
        const bool multi = csr(l, LAYER_KIND_ODMA, c, kOdmaEn, kMultiDst, 15) != 0;
        // Sources start at record 0 and always skip the SRC_MSK sections. Destinations start at
        // record 24 and skip them only in multi-destination mode.
        uint32_t rc = sections(s, c, 0, src_msk, multi, &s->words[ODMA_WORD_SRC_MASK],
                               [&](uint32_t id, uint32_t x, uint32_t off) { return schedule_addr_odma(l, id, c, x, off); });
        if (rc == RT_SUCCESS) {
            rc = sections(s, c, 24, multi ? src_msk : 0, multi, &s->words[ODMA_WORD_DST_MASK],
                          [&](uint32_t id, uint32_t x, uint32_t off) {
                              return schedule_addr_odma(l, id, kTypeDst + c, x, off);
                          });
        }
        return rc;
    }

    uint32_t dlc_slices(layer_node* l, uint32_t t0, uint32_t slices, uint32_t first, uint32_t skip_bit,
                        uint32_t type, uint32_t dlc_slot_info::*mask) {
        for (uint32_t j = 0; j < slices; ++j) {
            // Only slices whose first-core record is of type 2 are considered. Unlike the group
            // pass, a core with its skip bit set is passed over and later cores are still visited.
            if (l->dlc[t0].addrs[first + j].type != 2) {
                continue;
            }
            for (uint32_t c = 0; c < l->core_count && c < 32; ++c) {
                if (!has_bit(l->dlc_mask, c) || layer_node_slot_get(l, LAYER_KIND_DLC, c) == nullptr ||
                    csr(l, LAYER_KIND_DLC, c, kSrcConfig, 1u << skip_bit, skip_bit) != 0) {
                    continue;
                }
                const Desc d = desc_of(&l->dlc[c].addrs[first + j]);
                if (d.type() != 2) {
                    continue;
                }
                uint32_t id = 0, off = 0;
                // In cluster mode, the core's cluster half picks the batch for the entry.
                uint32_t rc = entry(d, core_half(c), &id, &off);
                if (rc == RT_SUCCESS) {
                    rc = schedule_addr_dlc(l, c, id, type, j, off);
                }
                if (rc != RT_SUCCESS) {
                    return rc;
                }
                l->dlc[c].info.*mask |= 1u << j;
            }
        }
        return RT_SUCCESS;
    }

    uint32_t dlc(layer_node* l, uint32_t t0) {
        const uint32_t slices = std::min(csr(l, LAYER_KIND_DLC, t0, kSrcConfig, 0x1F, 0), kDlcSlices);
        uint32_t rc = dlc_slices(l, t0, slices, 0, 9, kTypeSrc0, &dlc_slot_info::src0_mask);
        if (rc == RT_SUCCESS) {
            rc = dlc_slices(l, t0, slices, DLC_ADDR_SRC1, 10, kTypeSrc1, &dlc_slot_info::src1_mask);
        }
        // As in the group pass, the first core's export record decides whether any export op is
        // made.
        if (rc != RT_SUCCESS || l->dlc[t0].addrs[DLC_ADDR_EXPORT].type != 2) {
            return rc;
        }
        for (uint32_t c = 0; c < l->core_count && c < 32; ++c) {
            if (!has_bit(l->data_export_mask, c) || layer_node_slot_get(l, LAYER_KIND_DLC, c) == nullptr) {
                continue;
            }
            const Desc d = desc_of(&l->dlc[c].addrs[DLC_ADDR_EXPORT]);
            if (d.type() != 2) {
                continue;
            }
            uint32_t id = 0, off = 0;
            if ((rc = entry(d, core_half(c), &id, &off)) != RT_SUCCESS ||
                (rc = schedule_addr_dlc(l, c, id, kTypeExport, 0, off)) != RT_SUCCESS) {
                return rc;
            }
            l->dlc[c].info.output_flag = 1;
        }
        return RT_SUCCESS;
    }

    // Works like the group pass's ODSP walk but keys on descriptors of type 2. Each core gets its
    // own table entry, whose batch its cluster half chooses in cluster mode. The first core's
    // record only selects which k are walked.
    uint32_t odsp(layer_node* l, uint32_t t0) {
        const OdspRecord r0 = odsp_record(l, t0);
        if (!r0) {
            return RT_SUCCESS;
        }
        for (uint32_t pass = 0; pass < 2; ++pass) {
            const uint32_t count = pass == 0 ? r0.inputs : r0.outputs;
            for (uint32_t k = 0; k < count; ++k) {
                if ((pass == 0 ? r0.input(k) : r0.output(k)).type() != 2) {
                    continue;
                }
                for (uint32_t c = 0; c < l->core_count && c < 32; ++c) {
                    const OdspRecord r = has_bit(l->odsp_mask, c) ? odsp_record(l, c) : OdspRecord{};
                    if (!r || k >= (pass == 0 ? r.inputs : r.outputs)) {
                        continue;
                    }
                    const Desc d = pass == 0 ? r.input(k) : r.output(k);
                    if (d.type() != 2) {
                        continue;
                    }
                    uint32_t id = 0, off = 0;
                    uint32_t rc = entry(d, core_half(c), &id, &off);
                    if (rc == RT_SUCCESS) {
                        rc = schedule_addr_odsp(l, c, id, pass == 0 ? kTypeOdspIn : kTypeOdspOut, k, off);
                    }
                    if (rc != RT_SUCCESS) {
                        return rc;
                    }
                }
            }
        }
        return RT_SUCCESS;
    }

    model_node* m_;
    const Table& t_;
    uint32_t io_;
    bool cluster_ = false;
    uint32_t per_cluster_ = 0;
    uint32_t b_ = 0;
};

// Visits the layers in list order. It logs and returns the first failing layer's code, and the
// layers after it are left untouched.
template <typename Pass>
uint32_t walk_layers(model_node* m, Pass* pass, const char* fn) {
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        if (uint32_t rc = pass->layer(layer_of(n))) {
            log_ret(fn, rc);
            return rc;
        }
    }
    return RT_SUCCESS;
}

}  // namespace

// Rebuilds the pong table at model_batch * pingpong_index entries and fills it with the group
// pass. A node without ping-pong buffers returns success and keeps any previous table.
uint32_t model_schedule_group_addr(model_node* m) {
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
    // Any old pong table is freed first, so a failure here leaves the model with no pong table.
    if (uint32_t rc = new_table(&m->pong, uint64_t{m->model_batch} * pp, &t)) {
        log_ret(fn, rc);
        return rc;
    }
    GroupPass pass(m, t);
    return walk_layers(m, &pass, fn);
}

uint32_t model_schedule_input_ouput_addr(model_node* m) {
    const char* fn = "model_schedule_input_ouput_addr";
    if (m == nullptr || m->layers == nullptr) {
        log_ret(fn, kNoModelNode);
        return kNoModelNode;
    }
    if (!records_ready(m)) {
        return kNoModelNode;
    }
    Table t;
    // The input/output table is rebuilt at model_batch * inout_index entries before the checks
    // below.
    if (uint32_t rc = new_table(&m->inout, uint64_t{m->model_batch} * m->node->inout_index, &t)) {
        log_ret(fn, rc);
        return rc;
    }
    // With an empty table, or with per-batch inputs and outputs, the freshly zeroed table is kept
    // and no address ops are made.
    if (t.size == 0 || m->node->per_batch_inout != 0) {
        return RT_SUCCESS;
    }
    InoutPass pass(m, t);
    return walk_layers(m, &pass, fn);
}
