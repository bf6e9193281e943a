// Register maps of consecutive layers on one engine: what the previous user
// of an engine programmed and the current layer leaves alone is put back to
// its reset value, writes that repeat what the engine already holds are
// dropped, the read-throttling and input-channel constraints are applied,
// and finally every layer's maps become its configuration, enable and wait
// ops. The previous user of an engine by a layer is the nearest earlier
// layer of the same group that uses that engine.
#include <cstring>

#include "schedule_ops.h"
#include "schedule_passes.h"
#include "schedule_shared.h"

using namespace tarnwick_schedule;

namespace {

// DLC registers.
constexpr uint32_t kLayerMode = 0x0, kOtfWghtMin = 0x2C, kOtfWghtMax = 0x30, kWdbufDataCfg = 0x34, kInuseStart = 0x38,
                   kInuseEnd = 0x3C, kReg228 = 0x228, kSctrlLayer = 0x234, kMstCfg = 0x430, kReg450 = 0x450,
                   kWdbufPartition = 0x600, kRdCtrlThrottling = 0x810, kSrc0Config8 = 4128, kSrc1Config8 = 4228,
                   kCtransSrcConfig = 0x10D8, kCtransConfig = 0x10DC, kReg4324 = 4324, kReg4336 = 4336, kReg4340 = 4340,
                   kReg4612 = 4612, kSepCfg = 0x1200, kDataExpAddrH = 6148, kDataExpAddrL = 6152;
// ODMA registers.
constexpr uint32_t kOdmaEn = 0, kBranchNum = 12, kSectionNum = 16, kChunkLoop = 20, kDstAddrH = 28, kOutstandNum = 36,
                   kBurstBound = 40, kSrcAddrH = 44, kSrcBase00 = 64, kBranchBase00 = 128, kLastLoop00 = 192,
                   kChunkNum00 = 256, kLastChunkSkip00 = 512, kDstAddrL00 = 576;

// Asks, while layer i is visited, for what the visits of the layers just
// before it will read of engine c's register map (a walk from the last
// layer): each level a layer further ahead than the one it leads to, so
// that the map's bucket array is on its way two layers before its visit.
void prefetch_ahead(const std::vector<layer_node*>& layers, size_t i, uint32_t kind, uint32_t c)
{
    // Each row gives how far before i to ask and at which level; the deeper the level, the nearer
    // the layer. At i = 10 this asks for the slots of layer 4 and the buckets of layer 8. Rows
    // whose layer would lie before index 0 are skipped.
    static constexpr struct {
        size_t ahead;
        uint32_t level;
    } kLevels[] = {
        {6, LAYER_PREFETCH_SLOTS}, {4, LAYER_PREFETCH_SLOT}, {3, LAYER_PREFETCH_MAP}, {2, LAYER_PREFETCH_BUCKETS}};
    for (const auto& x : kLevels) {
        if (i >= x.ahead) {
            layer_node_prefetch(layers[i - x.ahead], kind, c, 1, x.level);
        }
    }
}

// The engines of one kind a layer uses.
struct Users {
    uint32_t kind;
    // Bit c of the returned mask means the layer uses engine c; only engines 0 to 31 are walked.
    uint32_t (*mask)(const layer_node*);
};

// Calls f(L, E) for every layer L using engine c and its previous user E:
// engines in order, layers from the last to the first.
template <typename F>
uint32_t each_previous_user(const std::vector<layer_node*>& layers, uint32_t engines_count, const Users& users, F f)
{
    // For the engine in hand, prev[i] holds the index of layer i's previous user. It is -1 when
    // layer i does not use the engine or has no earlier user, and it is refilled for every engine.
    std::vector<int64_t> prev(layers.size());
    for (uint32_t c = 0; c < engines_count && c < 32; ++c) {
        int64_t last = -1;
        for (size_t i = 0; i < layers.size(); ++i) {
            // A group change between neighbours ends the search. The previous user therefore lies
            // in the same run of consecutive layers of one group, and a group that reappears later
            // in the list starts afresh.
            if (i > 0 && layers[i - 1]->group != layers[i]->group) {
                last = -1;
            }
            const bool uses = (users.mask(layers[i]) & (1u << c)) != 0;
            prev[i] = uses ? last : -1;
            // last keeps the latest user so far; layers not using the engine leave it unchanged.
            last = uses ? static_cast<int64_t>(i) : last;
        }
        // Calls run from the last layer back. So when f reads E's maps, E has not yet been changed
        // as the L of its own pair, and every comparison sees what E held before the pass. The
        // first failure ends the walk for all engines.
        for (size_t i = layers.size(); i-- > 0;) {
            prefetch_ahead(layers, i, users.kind, c);
            if (prev[i] >= 0) {
                if (uint32_t rc = f(layers[i], layers[static_cast<size_t>(prev[i])], c)) {
                    return rc;
                }
            }
        }
    }
    return RT_SUCCESS;
}

// Mask readers for the two engine kinds, in the form Users takes.
uint32_t dlc_mask_of(const layer_node* l) { return l->dlc_mask; }
uint32_t odma_mask_of(const layer_node* l) { return l->odma_mask; }
constexpr Users kDlcUsers{LAYER_KIND_DLC, dlc_mask_of};
constexpr Users kOdmaUsers{LAYER_KIND_ODMA, odma_mask_of};

// Returns map k of the slot; map 1 is the one both kinds share, and callers treat null as no map.
struct hashmap* map_of(layer_node* l, uint32_t kind, uint32_t index, uint32_t k)
{
    return static_cast<struct hashmap*>(layer_node_get_map(l, kind, index, k));
}

// Calls f(entry) for every entry of the map (none for no map); f changes
// other maps only (an earlier layer's map is read, a later one's written).
template <typename F>
uint32_t each_entry(struct hashmap* map, F f)
{
    uint32_t cursor = 0;
    void* item = nullptr;
    // A null map ends at once with success. Otherwise the first non-zero result of f stops the
    // iteration and is returned.
    while (map != nullptr && hashmap_iterate(map, &cursor, &item)) {
        if (uint32_t rc = f(*static_cast<const csr_entry*>(item))) {
            return rc;
        }
    }
    return RT_SUCCESS;
}

// Tells whether the map holds addr, copying the value out only when value is not null. A null map
// holds nothing.
bool lookup(struct hashmap* map, uint32_t addr, uint32_t* value)
{
    if (map == nullptr) {
        return false;
    }
    const csr_entry key{addr, 0};
    const auto* e = static_cast<const csr_entry*>(hashmap_find(map, &key));
    if (e != nullptr && value != nullptr) {
        *value = e->value;
    }
    return e != nullptr;
}

// The value a DLC register the current layer does not program gets back.
uint32_t dlc_reset_value(uint32_t addr)
{
    // Every DLC register not listed here resets to 0.
    switch (addr) {
        case kSctrlLayer:
            return 7;
        case kCtransSrcConfig:
            return 0x11E00;
        case kReg4324:
            return 0x2000040;
        case kSepCfg:
            return 0x80000;
        default:
            return 0;
    }
}

// DLC registers that are never put back to a reset value when a later layer leaves them out.
bool dlc_not_carried(uint32_t addr)
{
    static const uint32_t kList[] = {kOtfWghtMin, kOtfWghtMax, kWdbufDataCfg,   kInuseStart,
                                     kInuseEnd,   kMstCfg,     kWdbufPartition, kReg4612};
    for (uint32_t a : kList) {
        if (a == addr) {
            return true;
        }
    }
    return false;
}

// True for the 16 word registers base, base+4 ... base+60. With base 4128, address 4136 is entry
// 2, while 4130 and 4192 fall outside.
bool in_table(uint32_t addr, uint32_t base) { return addr >= base && addr < base + 64 && (addr - base) % 4 == 0; }

uint32_t odma_reset_value(uint32_t addr)
{
    // Branch, section and chunk-loop counts, and every entry of the last-loop, chunk-number and
    // last-chunk-skip tables, reset to 1. All other ODMA registers reset to 0.
    const bool one = addr == kBranchNum || addr == kSectionNum || addr == kChunkLoop || in_table(addr, kLastLoop00) ||
                     in_table(addr, kChunkNum00) || in_table(addr, kLastChunkSkip00);
    return one ? 1 : 0;
}

// ODMA registers that are never put back to a reset value.
bool odma_not_carried(uint32_t addr) { return addr == kOdmaEn || addr == kOutstandNum || addr == kBurstBound; }

}  // namespace

// Runs over DLC engines first, then ODMA engines, each through the pairs each_previous_user gives.
// The first failure stops it and is logged once under fn.
uint32_t model_schedule_unused_csr_clean(model_node* m)
{
    static const char* fn = "model_schedule_unused_csr_clean";
    if (m == nullptr || m->layers == nullptr) {
        return fail(fn, kNoModelNode);
    }
    const std::vector<layer_node*> layers = layer_vector(m);
    uint32_t rc = each_previous_user(layers, m->core_num, kDlcUsers, [&](layer_node* L, layer_node* E, uint32_t c) {
        // Main map: every register E programmed that L neither programs nor names in
        // dlc_not_carried is written into L's map 1 with its reset value.
        struct hashmap* l1 = map_of(L, LAYER_KIND_DLC, c, 1);
        uint32_t r = each_entry(map_of(E, LAYER_KIND_DLC, c, 1), [&](const csr_entry& e) -> uint32_t {
            if (dlc_not_carried(e.addr) || lookup(l1, e.addr, nullptr)) {
                return RT_SUCCESS;
            }
            const csr_entry set{e.addr, dlc_reset_value(e.addr)};
            uint32_t s = layer_node_csr_set(L, LAYER_KIND_DLC, c, &set, 1);
            // The map is fetched again after each write, so later lookups go through the map L
            // holds after layer_node_csr_set and not a pointer taken before it.
            l1 = map_of(L, LAYER_KIND_DLC, c, 1);
            return s;
        });
        // For maps 2 and 3, an entry of E's map k that L holds in neither map 2 nor map 3 is
        // written as 0 into L's map k; kReg450 is never carried. Both of L's maps are looked up
        // afresh for each entry because the writes go into them.
        for (uint32_t k = 2; k <= 3 && r == RT_SUCCESS; ++k) {
            struct hashmap* from = map_of(E, LAYER_KIND_DLC, c, k);
            if (from == nullptr) {  // a transfer-queue map never written
                continue;
            }
            r = each_entry(from, [&](const csr_entry& e) -> uint32_t {
                if (e.addr == kReg450 || lookup(map_of(L, LAYER_KIND_DLC, c, 2), e.addr, nullptr) ||
                    lookup(map_of(L, LAYER_KIND_DLC, c, 3), e.addr, nullptr)) {
                    return RT_SUCCESS;
                }
                const csr_entry set{e.addr, 0};
                return layer_node_csr_set(L, LAYER_KIND_DLC, c, &set, k);
            });
        }
        return r;
    });
    if (rc == RT_SUCCESS) {
        rc = each_previous_user(layers, m->odma_num, kOdmaUsers, [&](layer_node* L, layer_node* E, uint32_t c) {
            uint32_t r = RT_SUCCESS;
            // Entries of E's ODMA maps 1 and 4 that L's map 1 lacks are all written into L's map 1
            // with their reset value. When E has no map 1, the loop stops before map 4 as well.
            for (uint32_t k : {1u, 4u}) {
                struct hashmap* from = map_of(E, LAYER_KIND_ODMA, c, k);
                if (from == nullptr || r != RT_SUCCESS) {
                    break;
                }
                r = each_entry(from, [&](const csr_entry& e) -> uint32_t {
                    if (odma_not_carried(e.addr) || lookup(map_of(L, LAYER_KIND_ODMA, c, 1), e.addr, nullptr)) {
                        return RT_SUCCESS;
                    }
                    const csr_entry set{e.addr, odma_reset_value(e.addr)};
                    return layer_node_csr_set(L, LAYER_KIND_ODMA, c, &set, 1);
                });
            }
            return r;
        });
    }
    return rc != RT_SUCCESS ? fail(fn, rc) : RT_SUCCESS;
}

// ----------------------------------------------------------- constraints
uint32_t model_schedule_constraint_check(model_node* m)
{
    static const char* fn = "model_schedule_constraint_check";
    if (m == nullptr || m->layers == nullptr) {
        return fail(fn, kNoModel);
    }
    const std::vector<layer_node*> layers = layer_vector(m);
    // Fatal check: on a core in the upper half of the model's cores (index at least core_num / 2,
    // e.g. cores 4 to 7 of 8), a DLC slot with input channels must have precision 1. Any other
    // precision there ends the pass with kScheduleError.
    for (layer_node* l : layers) {
        for (uint32_t i = 0; i < l->core_count; ++i) {
            const dlc_slot* s = dlc_at(l, i);
            if (s != nullptr && s->info.input_channels != 0 && i >= m->core_num / 2 && s->info.precision != 1) {
                SCHED_LOG(fn, RT_LOG_ERROR, "pipeline %d layer %d's tiny core %d ce precision is fp16",
                          static_cast<int>(l->pipeline), static_cast<int>(l->layer_id), static_cast<int>(i));
                return kScheduleError;
            }
        }
    }
    // Input-channel limits by channel-limit mode, both ODMA channels, the
    // channel-limit flag and precision (not fp16, fp16).
    struct Limit {
        uint32_t mode;
        bool both;
        bool flag;
        uint32_t limit[2];
    };
    // The eight rows hold each combination of mode 8 or 4, both and flag exactly once, so at most
    // one row matches a layer.
    static const Limit kLimits[] = {
        {8, true, false, {4096, 2048}},  {8, true, true, {8192, 4096}},  {8, false, true, {16384, 8192}},
        {8, false, false, {8192, 4096}}, {4, true, true, {4096, 2048}},  {4, true, false, {2048, 1024}},
        {4, false, false, {4096, 2048}}, {4, false, true, {8192, 4096}},
    };
    for (layer_node* l : layers) {
        if (l->odma_mask == 0) {
            continue;
        }
        const Limit* row = nullptr;
        // both means the ODMA mask is exactly 3. A layer whose wdbuf_partition_data_wg is neither
        // 8 nor 4 finds no row.
        for (const Limit& x : kLimits) {
            if (x.mode == l->wdbuf_partition_data_wg && x.both == (l->odma_mask == 3) &&
                x.flag == (l->channel_limit != 0)) {
                row = &x;
            }
        }
        for (uint32_t i = 0; i < l->core_count; ++i) {
            const dlc_slot* s = dlc_at(l, i);
            if (s == nullptr) {
                continue;
            }
            // A throttle case above 25, or no matching row, stops the check of this layer's
            // remaining cores.
            if (s->info.throttle_case > 25 || row == nullptr) {
                break;
            }
            // Column 0 is used for precision 1 and column 1 otherwise. For example, mode 8, ODMA
            // mask 3, flag clear and precision 1 give a limit of 4096.
            const uint32_t limit = row->limit[s->info.precision == 1 ? 0 : 1];
            // An excess is only warned about, at most once per layer, and the pass still succeeds;
            // only the first check can fail it.
            if (s->info.input_channels > limit) {
                SCHED_LOG(fn, RT_LOG_WARN, "layer %d's input channel number %d exceed constraint %d",
                          static_cast<int>(l->layer_id), static_cast<int>(s->info.input_channels),
                          static_cast<int>(limit));
                break;
            }
        }
    }
    return RT_SUCCESS;
}

// Adjusts two throttling registers in map 1 of every active DLC slot, then runs
// model_schedule_constraint_check and logs its failure under fn.
uint32_t model_schedule_constraint_output_throttle_num(model_node* m)
{
    static const char* fn = "model_schedule_constraint_output_throttle_num";
    if (m == nullptr || m->layers == nullptr) {
        return fail(fn, kNoModel);
    }
    LayerLookahead ahead(m->layers->first, 0, 1, false);
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        ahead.step();
        layer_node* l = layer_of(n);
        for (uint32_t c = 0; c < l->core_count; ++c) {
            const dlc_slot* s = dlc_at(l, c);
            if (s == nullptr) {
                continue;
            }
            const uint32_t type = s->info.throttle_case;
            // mode starts at 0 and is read from bit 9 of kLayerMode.
            uint32_t mode = 0;
            layer_node_csr_field_get(l, LAYER_KIND_DLC, 1, c, &mode, kLayerMode, 1u << 9, 9);
            // With that bit set and a throttle case of at most 25 whose bit is set in 0x3FFD7FF,
            // bits 21 to 27 of kReg4324 become the low byte of kReg4340.
            if (mode != 0 && type <= 25 && ((0x3FFD7FFu >> type) & 1u) != 0) {
                uint32_t rate = 0;
                layer_node_csr_field_get(l, LAYER_KIND_DLC, 1, c, &rate, kReg4324, 0x7Fu << 21, 21);
                layer_node_csr_field_update(l, LAYER_KIND_DLC, 1, c, rate, kReg4340, 0xFFu, 0);
            }
            if (s->info.throttle != 0) {
                uint32_t t = 0, r = 0;
                layer_node_csr_field_get(l, LAYER_KIND_DLC, 1, c, &t, kReg4336, 0xFF00u, 8);
                layer_node_csr_field_get(l, LAYER_KIND_DLC, 1, c, &r, kRdCtrlThrottling, 0xFFFu, 0);
                // A non-zero step from bits 8 to 15 of kReg4336 is added to the 12-bit value of
                // kRdCtrlThrottling, and bit 12 is then set; throttle case 12 uses four times the
                // step. For example, value 100 with step 5 in case 12 gives 120.
                if (t != 0) {
                    const uint32_t step = type == 12 ? t * 4 : t;
                    layer_node_csr_field_update(l, LAYER_KIND_DLC, 1, c, r + step, kRdCtrlThrottling, 0xFFFu, 0);
                    layer_node_csr_field_update(l, LAYER_KIND_DLC, 1, c, 1, kRdCtrlThrottling, 1u << 12, 12);
                }
            }
        }
    }
    if (uint32_t rc = model_schedule_constraint_check(m)) {
        return fail(fn, rc);
    }
    return RT_SUCCESS;
}

// ------------------------------------------------------ duplicate writes
namespace {

// Names the addresses never dropped as repeats from a DLC map, judged by the earlier user's slot
// e. These are source-config entries whose bit is set in e's src0 or src1 mask, kReg4340 when
// either mask is non-zero, the data-export address pair when e's output_flag is set, and four
// fixed registers. A null e has no masks and no output flag.
bool dlc_kept(uint32_t a, const dlc_slot* e)
{
    const uint32_t s0 = e != nullptr ? e->info.src0_mask : 0;
    const uint32_t s1 = e != nullptr ? e->info.src1_mask : 0;
    if (in_table(a, kSrc0Config8) && ((s0 >> ((a - kSrc0Config8) / 4)) & 1u) != 0) {
        return true;
    }
    if (in_table(a, kSrc1Config8) && ((s1 >> ((a - kSrc1Config8) / 4)) & 1u) != 0) {
        return true;
    }
    if (a == kReg4340 && (s0 != 0 || s1 != 0)) {
        return true;
    }
    if ((a == kDataExpAddrH || a == kDataExpAddrL) && e != nullptr && e->info.output_flag != 0) {
        return true;
    }
    return a == kCtransConfig || a == kReg228 || a == kMstCfg || a == kReg450;
}

// ODMA counterpart: the enable register is always kept. The high destination and source addresses
// are kept when the matching mask is non-zero, and table entries when their bit is set in the
// source, branch or destination mask.
bool odma_kept(uint32_t a, const odma_slot* e)
{
    const uint32_t src = e != nullptr ? e->words[ODMA_WORD_SRC_MASK] : 0;
    const uint32_t branch = e != nullptr ? e->words[ODMA_WORD_BRANCH_MASK] : 0;
    const uint32_t dst = e != nullptr ? e->words[ODMA_WORD_DST_MASK] : 0;
    if (a == kOdmaEn || (a == kDstAddrH && dst != 0) || (a == kSrcAddrH && src != 0)) {
        return true;
    }
    const struct {
        uint32_t base, mask;
    } tables[] = {{kSrcBase00, src}, {kBranchBase00, branch}, {kDstAddrL00, dst}};
    for (const auto& t : tables) {
        if (in_table(a, t.base) && ((t.mask >> ((a - t.base) / 4)) & 1u) != 0) {
            return true;
        }
    }
    return false;
}

// Removes from `later` every entry that `earlier` holds with the same value,
// except addresses `keep` names.
template <typename Remove, typename Keep>
uint32_t drop_repeats(struct hashmap* earlier, struct hashmap* later, Keep keep, Remove remove)
{
    // Entries are removed from later while earlier is iterated, so the iterated map is not
    // changed. A null earlier removes nothing, and a null later matches nothing.
    return each_entry(earlier, [&](const csr_entry& e) -> uint32_t {
        uint32_t v = 0;
        if (!keep(e.addr) && lookup(later, e.addr, &v) && v == e.value) {
            return remove(e.addr);
        }
        return RT_SUCCESS;
    });
}

template <typename Record>
std::vector<Record*> record_vector(const rt_list* list)
{
    // Collects the list's items in order; a null list gives an empty vector.
    std::vector<Record*> v;
    for (const rt_list_node* n = list != nullptr ? list->first : nullptr; n != nullptr; n = n->next) {
        v.push_back(static_cast<Record*>(n->item));
    }
    return v;
}

}  // namespace

uint32_t model_schedule_duplicate_csr_remove(model_node* m)
{
    static const char* fn = "model_schedule_duplicate_csr_remove";
    if (m == nullptr || m->layers == nullptr) {
        return fail(fn, kNoModelNode);
    }
    const std::vector<layer_node*> layers = layer_vector(m);
    // DLC: an entry of L's map 1 equal in address and value to one in E's map 1 is removed, unless
    // dlc_kept keeps it for E's slot.
    uint32_t rc = each_previous_user(layers, m->core_num, kDlcUsers, [&](layer_node* L, layer_node* E, uint32_t c) {
        const dlc_slot* es = dlc_at(E, c);
        return drop_repeats(
            map_of(E, LAYER_KIND_DLC, c, 1), map_of(L, LAYER_KIND_DLC, c, 1),
            [&](uint32_t a) { return dlc_kept(a, es); },
            [&](uint32_t a) { return layer_node_csr_remove(L, LAYER_KIND_DLC, c, a, 1); });
    });
    // The ODMA maps, and further down the ODMA source records, are deduplicated only when the
    // model's idma is 0.
    if (rc == RT_SUCCESS && m->idma == 0) {
        rc = each_previous_user(layers, m->odma_num, kOdmaUsers, [&](layer_node* L, layer_node* E, uint32_t c) {
            const auto* es = static_cast<const odma_slot*>(layer_node_slot_get(E, LAYER_KIND_ODMA, c));
            struct hashmap* e1 = map_of(E, LAYER_KIND_ODMA, c, 1);
            struct hashmap* e4 = map_of(E, LAYER_KIND_ODMA, c, 4);
            auto kept = [&](uint32_t a) {
                return odma_kept(a, es);
            };
            // Removes a from L's map k when L holds it there with value w.
            auto drop = [&](uint32_t a, uint32_t w, uint32_t k) -> uint32_t {
                uint32_t v = 0;
                if (lookup(map_of(L, LAYER_KIND_ODMA, c, k), a, &v) && v == w) {
                    return layer_node_csr_remove(L, LAYER_KIND_ODMA, c, a, k);
                }
                return RT_SUCCESS;
            };
            // When E's map 4 has entries, the only candidates are registers E holds with one value
            // in both map 1 and map 4. Each is removed from L's maps 1 and 4 wherever L holds that
            // same value.
            if (e4 != nullptr && hashmap_count(e4) != 0) {
                return each_entry(e4, [&](const csr_entry& e) -> uint32_t {
                    uint32_t v = 0;
                    if (kept(e.addr) || !lookup(e1, e.addr, &v) || v != e.value) {
                        return RT_SUCCESS;
                    }
                    uint32_t r = drop(e.addr, e.value, 1);
                    return r != RT_SUCCESS ? r : drop(e.addr, e.value, 4);
                });
            }
            // Otherwise every entry of E's map 1 is checked against L's maps 1 and 4 alike.
            return each_entry(e1, [&](const csr_entry& e) -> uint32_t {
                if (kept(e.addr)) {
                    return RT_SUCCESS;
                }
                uint32_t r = drop(e.addr, e.value, 1);
                return r != RT_SUCCESS ? r : drop(e.addr, e.value, 4);
            });
        });
    }
    // Locked weights of every core's weight-DMA firmware, and ODMA sources:
    // each record against the one before it, from the last.
    for (const rt_list_node* n = m->wdma_fw_cores != nullptr ? m->wdma_fw_cores->first : nullptr;
         n != nullptr && rc == RT_SUCCESS; n = n->next) {
        // For each core, record i is compared with record i - 1, from the last record down to
        // record 1, so each earlier record is still whole when compared. Lists of fewer than two
        // records are left alone, and six fixed addresses are never dropped.
        const auto* core = static_cast<const wdma_fw_core*>(n->item);
        const std::vector<wdma_locked_weight*> w = record_vector<wdma_locked_weight>(core->locked_weights);
        for (size_t i = w.size(); i-- > 1 && rc == RT_SUCCESS;) {
            rc = drop_repeats(
                w[i - 1]->csr, w[i]->csr,
                [](uint32_t a) {
                    return a == 0x418 || a == 0x41C || a == 0x420 || a == 0x428 || a == 0x42C || a == 0x22C;
                },
                [&](uint32_t a) { return wdma_locked_weight_csr_remove(w[i], a); });
        }
    }
    if (rc == RT_SUCCESS && m->idma == 0) {
        const std::vector<odma_src_node*> s = record_vector<odma_src_node>(m->odma_srcs);
        // ODMA source records are handled the same way, keeping only address 0.
        for (size_t i = s.size(); i-- > 1 && rc == RT_SUCCESS;) {
            rc = drop_repeats(
                s[i - 1]->csr, s[i]->csr, [](uint32_t a) { return a == 0; },
                [&](uint32_t a) { return odma_src_csr_remove(s[i], a); });
        }
    }
    return rc != RT_SUCCESS ? fail(fn, rc) : RT_SUCCESS;
}

// ------------------------------------------------------------- cfg and en
uint32_t model_schedule_cfg_en(model_node* m)
{
    static const char* fn = "model_schedule_cfg_en";
    if (m == nullptr || m->layers == nullptr) {
        return fail(fn, kNoModelNode);
    }
    uint32_t previous = 0;  // ODMA mask of the last layer that had one
    LayerLookahead ahead(m->layers->first, 1, 1, false);
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        ahead.step();
        layer_node* l = layer_of(n);
        // ordered holds when an earlier layer had ODMA work and this layer's mask is numerically
        // greater than that one's, e.g. previous 1 and now 3. It selects the ordered variants of
        // the ODMA enable and poll ops.
        const uint32_t odma = engines(l->odma_mask, l->odma_count);
        const bool ordered = previous != 0 && odma > previous;
        // Ops per layer come in this order: ODMA configuration, DLC configuration, ODMA enable,
        // data-export enable, ODSP clear, ODMA poll. Each step runs only when every step before it
        // succeeded.
        uint32_t rc = odma != 0 ? layer_odma_csr_cfg(l) : RT_SUCCESS;
        rc = rc != RT_SUCCESS ? rc : each_bit(engines(l->dlc_mask, l->core_count), [&](uint32_t c) {
            uint32_t count[4] = {0, 0, 0, 0};
            for (uint32_t k = 1; k <= 3; ++k) {
                struct hashmap* map = map_of(l, LAYER_KIND_DLC, c, k);
                count[k] = map != nullptr ? hashmap_count(map) : 0;
            }
            // The three DLC maps become consecutive ranges with counts cut to 16 bits: map 1 from
            // 0, map 2 after it, and map 3 after both. Counts 10, 4 and 2 give ranges at 0 of
            // length 10, at 10 of length 4 and at 14 of length 2. An empty map adds no op.
            const uint32_t a = count[1], b = count[2], cc = count[3];
            uint32_t r = a > 0 ? layer_dlc_csr_cfg_range_4(l, c, 0, a & 0xFFFFu) : RT_SUCCESS;
            r = r != RT_SUCCESS || b == 0 ? r : layer_dlc_csr_cfg_range_27(l, c, a & 0xFFFFu, b & 0xFFFFu);
            r = r != RT_SUCCESS || cc == 0 ? r : layer_dlc_csr_cfg_range_19(l, c, (a + b) & 0xFFFFu, cc & 0xFFFFu);
            return r;
        });
        rc = rc != RT_SUCCESS ? rc : each_bit(odma, [&](uint32_t c) {
            return ordered ? schedule_odma_csr_en_cache_ordered(l, c) : schedule_odma_csr_en_cache(l, c);
        });
        rc = rc != RT_SUCCESS ? rc : each_bit(engines(l->data_export_mask, l->core_count), [&](uint32_t c) {
            return schedule_dlc_en_228(l, c);
        });
        rc = rc != RT_SUCCESS ? rc : each_bit(engines(l->odsp_mask, l->core_count), [&](uint32_t c) {
            return schedule_odsp_en_clear(l, c);
        });
        rc = rc != RT_SUCCESS ? rc : each_bit(odma, [&](uint32_t c) {
            return ordered ? schedule_odma_poll_4_ordered(l, c) : schedule_odma_poll_4(l, c);
        });
        if (rc != RT_SUCCESS) {
            return fail(fn, rc);
        }
        // Layers without ODMA work leave previous unchanged, so the comparison reaches back to the
        // last layer that had some.
        if (odma != 0) {
            previous = odma;
        }
    }
    return RT_SUCCESS;
}
