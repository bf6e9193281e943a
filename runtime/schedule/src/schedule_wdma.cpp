// Weight DMA scheduling of a model node.
//
// SRAM weights: layers that read a weight the runtime placed in on-chip SRAM
// get that copy's address in their descriptors and source registers, and ODMA
// source records copy the weights from memory into SRAM before the run, the
// cores of one copy grouped into multi-destination transfers.
//
// Firmware: instead of letting each layer's DLC fetch its own weights, every
// core gets a firmware program for its weight DMA that loads the weights of
// successive layers into a ring inside the core's weight-buffer window,
// waits where a producer must finish first, and is cut into firmware layers
// that the DLC starts one by one; each firmware layer then gets a layer node
// of its own in the layer list. The two fill routines write the firmware's
// card address into the registers that start it once the image is laid out.
//
// Locked weights: layers marked locked keep their weights at the top of the
// core's window for the whole run; the window shrinks by what they take and
// every layer learns which layer ordinals are locked.
//
// Everything runs on the caller's thread on the model node's records; nothing
// here keeps state between calls.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "rt_error.h"
#include "rt_log.h"
#include "schedule_common.h"
#include "schedule_ops.h"
#include "schedule_passes.h"
#include "schedule_wdma.h"

namespace {

using tarnwick_schedule::ask_ahead;
using tarnwick_schedule::ask_line;
using tarnwick_schedule::ask_lines;
using tarnwick_schedule::ask_odsp_records;
using tarnwick_schedule::AskRegisters;
using tarnwick_schedule::layer_vector;
using tarnwick_schedule::or_empty;
using tarnwick_schedule::RegisterLookahead;

constexpr uint32_t kNoModelNode = 500082;
constexpr uint32_t kNoLayer = 500090;
constexpr uint32_t kFwError = 500098;
constexpr uint32_t kLockedError = 500099;
constexpr uint32_t kAllBits = 0xFFFFFFFFu;
constexpr uint32_t kMaskCores = 32;  // cores a 32-bit engine mask can name

// DLC registers.
namespace dlc {
constexpr uint32_t LAYER_MODE_CONFIG = 0x0, FC_GEMM_MODE = 0x30;  // FC_MODE_EN bit 4, GEMM_MODE_EN bit 5
constexpr uint32_t WGHT_MIN = 0x2C, WGHT_MAX = 0x30, INUSE_START = 0x38, INUSE_END = 0x3C;
constexpr uint32_t LAYER_ORDINAL = 0x200, LOCKED_VALID0 = 0x208, LOCKED_FIRST = 0x20C, LOCKED_END1 = 0x210,
                   LOCKED_START2 = 0x214, LOCKED_END2 = 0x218, LOCKED_VALID1 = 0x21C, ORDINAL_MASK = 0x7FF;
constexpr uint32_t DISABLE_WDDMA = 0x230, BRANCH_SEL = 0x2B8;
constexpr uint32_t SOFT_SRC_H4 = 0x400, SOFT_SRC_L32 = 0x404, SOFT_DST_H4 = 0x408, SOFT_DST_L32 = 0x40C,
                   SOFT_NUM = 0x410, SOFT_OBJ = 0x414, MST_CFG = 0x430;
constexpr uint32_t TIEQ_WEIGHT_BASE = 0x454, TIEQ_WEIGHT_SIZE = 0x460;  // map 3
constexpr uint32_t WDBUF_PARTITION = 0x600;
constexpr uint32_t SRC0_BASE = 0x1020, SRC1_BASE = 0x1084, QUANT_BASE = 0x10C8, LUT_BASE = 0x10D0, SRC_CONFIG = 0x10D8,
                   SRC_HIGH = 0x10F4;
}  // namespace dlc

// ODMA registers of a source record.
namespace odma {
constexpr uint32_t EN = 0, SRC_MSK = 8, BRANCH_NUM = 12, SECTION_NUM = 16, CHUNK_LOOP = 20, DST_PONG = 24,
                   DST_ADDRH = 28, REG_20 = 0x20, OUTSTAND_NUM = 36, BURST_BOUND = 40, SRC_ADDRH = 44, WR_USER = 48,
                   SRC_BASE = 64, BRANCH_BASE = 128, LAST_LOOP = 192, CHUNK_NUM = 256, SLICE_L = 320, SLICE_S = 384,
                   SLICE_SEL = 448, LAST_CHUNK_SKIP = 512, DST_ADDRL = 576;
constexpr uint32_t kMaxEntries = 16;  // SRC_BASE0k below BRANCH_BASE00; 16 source-mask bits
}  // namespace odma

// Weight soft-set registers a layer loses once the firmware loads its weights.
constexpr uint32_t kSoftSetRegs[] = {dlc::DISABLE_WDDMA, dlc::SOFT_SRC_H4, dlc::SOFT_SRC_L32, dlc::SOFT_DST_H4,
                                     dlc::SOFT_DST_L32,  dlc::SOFT_NUM,    dlc::SOFT_OBJ,     dlc::MST_CFG};

constexpr uint32_t kRingReserve = 0x1000;  // kept free in every window
constexpr uint32_t kMaxLayerId = 65536;

const char* text(uint32_t rc)
{
    const char* s = rt_error_string(rc);
    return s != nullptr ? s : "undefined error";
}
void log_ret(const char* fn, uint32_t rc) { RT_LOG(fn, RT_LOG_ERROR, "ret:%d, %s", static_cast<int>(rc), text(rc)); }
void log_assert(const char* fn, const char* what)
{
    RT_LOG(fn, RT_LOG_ERROR, "ret:%d, assert error: %s", static_cast<int>(RT_ERR_ASSERT), what);
}

template <typename T>
T* item(rt_list_node* n)
{
    return static_cast<T*>(n->item);
}

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint64_t key_of(const addr_desc& a) { return uint64_t{a.key_high} << 32 | a.key_low; }
void set_key(addr_desc* a, uint64_t key)
{
    a->key_low = lo32(key);
    a->key_high = hi32(key);
}
// A resolved producer link: kind 3 means none.
bool has_producer(const addr_desc& a) { return a.sched1 != 3; }

// Cores of a layer's engine mask that its slot arrays hold.
template <typename Fn>
uint32_t for_each_core(const layer_node* l, uint32_t mask, Fn fn)
{
    const uint32_t n = std::min(l->core_count, kMaskCores);
    for (uint32_t k = 0; k < n; ++k) {
        if (((mask >> k) & 1u) != 0) {
            if (uint32_t rc = fn(k)) {
                return rc;
            }
        }
    }
    return RT_SUCCESS;
}
bool in_mask(uint32_t mask, uint32_t core) { return core < kMaskCores && ((mask >> core) & 1u) != 0; }

dlc_slot* dlc_of(layer_node* l, uint32_t core)
{
    return l != nullptr ? static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, core)) : nullptr;
}
bool odsp_weight(layer_node* l, uint32_t core)
{
    const dlc_slot* s = dlc_of(l, core);
    return s != nullptr && (s->info.transfer_mask & DLC_SLOT_ODSP_WEIGHT) != 0;
}

// Register access on a layer's DLC map k of a core; an absent entry reads 0.
uint32_t reg(layer_node* l, uint32_t core, uint32_t addr, uint32_t mask = kAllBits, uint32_t shift = 0, uint32_t k = 1)
{
    uint32_t v = 0;
    layer_node_csr_field_get(l, LAYER_KIND_DLC, k, core, &v, addr, mask, shift);
    return v;
}
uint32_t put(layer_node* l, uint32_t core, uint32_t addr, uint32_t value, uint32_t mask = kAllBits, uint32_t shift = 0,
             uint32_t k = 1)
{
    return layer_node_csr_field_set(l, LAYER_KIND_DLC, k, core, value, addr, mask, shift);
}

// The weight-DMA master configuration of a layer's core: BURST_LEN | OUTSTAND << 8.
uint32_t mst_of(layer_node* l, uint32_t core)
{
    return reg(l, core, dlc::MST_CFG, 0xFF) | reg(l, core, dlc::MST_CFG, 0x700, 8) << 8;
}
uint32_t align_of(layer_node* l, uint32_t core)
{
    return reg(l, core, dlc::LAYER_MODE_CONFIG, dlc::FC_GEMM_MODE) != 0 ? 256 : 128;
}

const soc_info* soc_of(model_node* m)
{
    return m != nullptr && m->device != nullptr && m->device->base != nullptr ? &m->device->base->soc : nullptr;
}
// The first core: entry 0 of the physical core table.
uint32_t first_core(model_node* m) { return m->node->core_map[0]; }

// Whether core c is one of the twin half's physical cores (entries
// enabled/2 .. enabled-1 of the core table, none past entry 7 or above 15
// enabled cores).
bool twin_half_core(const model_node* m, uint32_t c)
{
    const uint32_t enabled = m->enabled_core_num;
    if (enabled > 15) {
        return false;
    }
    for (uint32_t i = enabled / 2; i < enabled && i < 8; ++i) {
        if (m->node->core_map[i] == c) {
            return true;
        }
    }
    return false;
}

// Every list node of the layer list, so that the firmware walk can step back
// from any layer.
struct LayerIndex {
    std::unordered_map<const layer_node*, rt_list_node*> node;
    explicit LayerIndex(model_node* m)
    {
        for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
            node.emplace(item<layer_node>(n), n);
        }
    }
    rt_list_node* of(const layer_node* l) const
    {
        auto it = node.find(l);
        return it != node.end() ? it->second : nullptr;
    }
    // Links `l` in front of `at` (the list has no insert-before: the new node
    // goes behind `at`, then the two swap their items).
    bool insert_before(rt_list* list, rt_list_node* at, layer_node* l)
    {
        if (at->prev != nullptr) {
            return rt_list_insert_after(list, at->prev, l) != nullptr;
        }
        rt_list_node* n = rt_list_insert_after(list, at, l);
        if (n == nullptr) {
            return false;
        }
        std::swap(at->item, n->item);
        node[item<layer_node>(n)] = n;
        return true;
    }
};

// ---------------------------------------------------------------- SRAM weights
// One weight placed in SRAM: a type-3 attribute of the model-node record.
struct SramWeight {
    model_mem_attr* attr;
    uint64_t key() const { return uint64_t{attr->word[3]} << 32 | attr->word[2]; }  // the weight's memory key
    uint64_t sram() const { return attr->key; }                                     // the SRAM copy's key
    uint32_t second_half() const { return attr->core_num; }
    // The third word of entry j of the per-core table; false past the table.
    bool entry(uint32_t j, uint32_t* out) const
    {
        if (attr->entries == nullptr || j >= attr->entry_num) {
            return false;
        }
        *out = attr->entries[j].addr;
        return true;
    }
};

template <typename Fn>
uint32_t for_each_sram_weight(model_node_info* n, Fn fn)
{
    for (rt_list_node* g = n->ssram_weights != nullptr ? n->ssram_weights->first : nullptr; g != nullptr; g = g->next) {
        const mem_attr_group* group = item<mem_attr_group>(g);
        for (rt_list_node* a = group->attrs != nullptr ? group->attrs->first : nullptr; a != nullptr; a = a->next) {
            model_mem_attr* attr = item<model_mem_attr>(a);
            if (attr->type == MEM_TYPE_WEIGHT_SSRAM) {
                if (uint32_t rc = fn(SramWeight{attr})) {
                    return rc;
                }
            }
        }
    }
    return RT_SUCCESS;
}

// The offset of core c's part of an SRAM copy, as the layers read it.
bool core_offset(model_node* m, const SramWeight& r, uint32_t c, uint32_t* out)
{
    const uint32_t* table = m->node->core_map;
    uint32_t p = c;
    for (uint32_t i = 0; i < 8; ++i) {
        if (table[i] == c) {
            p = i;
            break;
        }
    }
    if (m->node->twin != 0 && twin_half_core(m, c)) {
        p = p + r.second_half() - m->enabled_core_num / 2;
    }
    return r.entry(p, out);
}

// ODSP operators of core c: the descriptors that read R's weight take the
// SRAM copy, and so do the tensor entries beside them.
void substitute_odsp(model_node* m, layer_node* l, uint32_t c, const SramWeight& r)
{
    void* record = nullptr;
    if (layer_odsp_record_first(l, c, &record) != RT_SUCCESS || record == nullptr) {
        return;
    }
    auto* bytes = static_cast<uint8_t*>(record);
    uint32_t h[7];
    std::memcpy(h, bytes, sizeof h);
    const uint32_t len = h[2], inputs = h[3], in_at = h[4], outputs = h[5], out_at = h[6];
    constexpr uint64_t kEntry = 64;
    const auto fits = [len](uint64_t at, uint64_t count) {
        return at + count * kEntry <= len;
    };
    if (len < sizeof h || !fits(in_at, inputs) || !fits(out_at, outputs)) {
        return;
    }
    uint32_t offset = 0;
    if (!core_offset(m, r, c, &offset)) {
        return;
    }
    for (uint64_t i = 0; i < uint64_t{inputs} + outputs; ++i) {
        addr_desc d;
        uint8_t* at = bytes + len + i * sizeof(addr_desc);
        std::memcpy(&d, at, sizeof d);
        if (key_of(d) != r.key()) {
            continue;
        }
        d.addr = offset;
        set_key(&d, r.sram());
        std::memcpy(at, &d, sizeof d);
        const uint64_t param = uint64_t{lo32(d.offset + d.addr)};
        const uint64_t entry = i < inputs ? in_at + i * kEntry : out_at + (i - inputs) * kEntry;
        std::memcpy(bytes + entry, &param, sizeof param);
    }
}

// One DLC source register set: descriptor, low register, high nibble.
struct DlcSource {
    uint32_t desc, reg, high_reg, high_shift;
    bool update;  // existing register entries only
};

// Descriptor `s.desc` of the first core reads R's weight: every core of the
// layer takes the SRAM copy in its own descriptor and registers.
uint32_t substitute_dlc(model_node* m, layer_node* l, const dlc_slot* first, const DlcSource& s, const SramWeight& r)
{
    if (key_of(first->addrs[s.desc]) != r.key()) {
        return RT_SUCCESS;
    }
    return for_each_core(l, l->dlc_mask, [&](uint32_t k) -> uint32_t {
        dlc_slot* slot = dlc_of(l, k);
        uint32_t offset = 0;
        if (slot == nullptr || !core_offset(m, r, k, &offset)) {
            return RT_SUCCESS;
        }
        addr_desc* d = &slot->addrs[s.desc];
        d->addr = offset;
        set_key(d, r.sram());
        const uint64_t sum = d->addr + d->offset;
        const auto write = s.update ? layer_node_csr_field_update : layer_node_csr_field_set;
        write(l, LAYER_KIND_DLC, 1, k, lo32(sum), s.reg, kAllBits, 0);
        write(l, LAYER_KIND_DLC, 1, k, hi32(sum), s.high_reg, 0xFu << s.high_shift, s.high_shift);
        return RT_SUCCESS;
    });
}

void substitute_layer(model_node* m, layer_node* l, const SramWeight& r)
{
    for_each_core(l, l->odsp_mask, [&](uint32_t c) -> uint32_t {
        substitute_odsp(m, l, c, r);
        return RT_SUCCESS;
    });
    const dlc_slot* first = dlc_of(l, first_core(m));
    if (first == nullptr) {
        return;
    }
    // Source 0 has records 0-15, source 1 records 16-31: no more slices than that.
    const uint32_t slices = std::min(reg(l, first_core(m), dlc::SRC_CONFIG, 0x1F), uint32_t{DLC_ADDR_SRC1});
    for (uint32_t i = 0; i < slices; ++i) {
        substitute_dlc(m, l, first, {i, dlc::SRC0_BASE + 4 * i, dlc::SRC_HIGH, 16, true}, r);
        substitute_dlc(m, l, first, {DLC_ADDR_SRC1 + i, dlc::SRC1_BASE + 4 * i, dlc::SRC_HIGH, 20, true}, r);
    }
    static const DlcSource kSingles[] = {{DLC_ADDR_QUANT, dlc::QUANT_BASE, dlc::SRC_HIGH, 24, false},
                                         {DLC_ADDR_LUT, dlc::LUT_BASE, dlc::SRC_HIGH, 28, false},
                                         {DLC_ADDR_WEIGHT, dlc::SOFT_SRC_L32, dlc::SOFT_SRC_H4, 0, false}};
    for (const DlcSource& s : kSingles) {
        substitute_dlc(m, l, first, s, r);
    }
}

// What the substitution reads of a layer, level by level (ask_ahead): 0 the
// header; 1 the first core's DLC slot and the ODSP slots; 2 the DLC slot's
// register-map record and the descriptors it compares, the DSP record
// lists; 3 the source-configuration register's bucket, the lists' first
// nodes; 4 the first DSP records.
struct AskSubstitution {
    static constexpr uint32_t kLevels = 5, kSpacing = 2;
    uint32_t first;  // the core whose descriptors are compared
    void operator()(const layer_node* l, uint32_t level) const
    {
        if (level == 0) {
            layer_slots_prefetch_at<LAYER_PREFETCH_SLOTS>(l, LayerReads{});
            return;
        }
        if (first < l->core_count) {
            dlc(l->dlc[first], level);
        }
        for (uint32_t k = 0; k < l->core_count && k < kMaskCores; ++k) {
            if (((l->odsp_mask >> k) & 1u) != 0) {
                ask_odsp_records(l->odsp[k], level);
            }
        }
    }
    static void dlc(const dlc_slot& s, uint32_t level)
    {
        if (level == 1) {
            ask_line(&s.active);
            ask_line(&s.addrs);
        } else if (s.active == 1 && level == 2) {
            layer_lookahead::record(s.csr);
            for (uint32_t d : {0u, uint32_t{DLC_ADDR_SRC1}, uint32_t{DLC_ADDR_QUANT}, uint32_t{DLC_ADDR_LUT},
                               uint32_t{DLC_ADDR_WEIGHT}}) {
                ask_lines(s.addrs + d, 1);
            }
        } else if (s.active == 1 && level == 3) {
            const csr_entry key{dlc::SRC_CONFIG, 0};
            hashmap_prefetch_key(s.csr, &key);
        }
    }
};

// One core's part of an SRAM copy.
struct CopyEntry {
    uint32_t src, dst, slice, total;
};

// The cores of one weight collected into one multi-destination copy.
struct CopyGroup {
    std::vector<CopyEntry> entries;
    uint32_t high = 0;
    uint64_t min_base = 0;
    uint32_t small = 0, large = 0;  // S and M: smallest and largest slice so far
    void clear()
    {
        entries.clear();
        high = 0;
        min_base = 0;
        small = large = 0;
    }
};

constexpr uint32_t kSliceMax = 0x20000, kSliceStep = 128, kChunkBytes = 0x80000;

uint32_t slice_of(uint32_t total)
{
    if (total <= kSliceMax) {
        return total;
    }
    for (uint32_t s = kSliceMax; s > 0; s -= kSliceStep) {
        if (total % s == 0) {
            return s;
        }
    }
    return 0;
}

// The ODMA source record that copies one group into SRAM.
uint32_t emit_copy(model_node* m, const CopyGroup& g, odma_src_node** made)
{
    constexpr const char* fn = "model_schedule_odma_load_weight_in_sram";
    odma_src_node* s = odma_src_node_new(m);
    if (s == nullptr) {
        log_ret(fn, RT_ERR_NO_MEMORY);
        return RT_ERR_NO_MEMORY;
    }
    *made = s;
    if (uint32_t rc = schedule_odma_src_start(m, s)) {
        log_ret(fn, rc);
        return rc;
    }
    const CopyEntry& last = g.entries.back();
    const uint32_t u = last.slice, v = last.total;
    uint32_t loop = 1, last_loop = 1, chunks = 1;
    if (u != v) {
        const uint32_t q = v / u;
        loop = std::min(q, kChunkBytes / u);
        const uint32_t r = q % loop;
        last_loop = r != 0 ? r : loop;
        chunks = q / loop + (r != 0 ? 1 : 0);
    }
    uint32_t sel = 0;
    for (size_t k = 0; k < g.entries.size(); ++k) {
        sel |= g.entries[k].slice == g.small ? 1u << k : 0;
    }
    struct Field {
        uint32_t addr, value, mask, shift;
    };
    const auto count = static_cast<uint32_t>(g.entries.size());
    std::vector<Field> fields = {
        {odma::EN, 0, 1u << 14, 14},  // EVEN_ODD
        {odma::EN, 0, 1u << 13, 13},  // COWORK
        {odma::EN, 0, 1u << 12, 12},  // SRC_CHUNK_SKIP
        {odma::EN, 1, 1u << 1, 1},    // DMA_EN
        {odma::EN, 0, 0xFu << 4, 4},  // SRC_TYPE
        {odma::EN, 1, 0xFu << 8, 8},  // DST_TYPE
        {odma::EN, 1, 1u << 15, 15},  // MULTI_DST
        {odma::SECTION_NUM, 1, kAllBits, 0},
        {odma::REG_20, 0, kAllBits, 0},
        {odma::OUTSTAND_NUM, 8, 0xFF, 0},    // RD
        {odma::OUTSTAND_NUM, 8, 0xFF00, 8},  // WR
        {odma::BURST_BOUND, 12, kAllBits, 0},
        {odma::BRANCH_NUM, 1, kAllBits, 0},
        {odma::CHUNK_LOOP, loop, kAllBits, 0},
        {odma::LAST_LOOP, last_loop, kAllBits, 0},
        {odma::CHUNK_NUM, chunks, kAllBits, 0},
        {odma::DST_PONG, 0, kAllBits, 0},
        {odma::LAST_CHUNK_SKIP, 0, kAllBits, 0},
        {odma::SRC_MSK, (0xFFFFu << count) & 0xFFFFu, 0xFFFF, 0},
        {odma::SLICE_L, g.large, kAllBits, 0},
        {odma::SLICE_S, g.small, kAllBits, 0},
        {odma::SLICE_SEL, sel, kAllBits, 0},
    };
    for (uint32_t k = 0; k < count; ++k) {
        fields.push_back({odma::SRC_BASE + 4 * k, g.entries[k].src, kAllBits, 0});
        fields.push_back({odma::DST_ADDRL + 4 * k, g.entries[k].dst, kAllBits, 0});
    }
    fields.push_back({odma::BRANCH_BASE, 0, kAllBits, 0});
    fields.push_back({odma::WR_USER, 0, kAllBits, 0});
    fields.push_back({odma::SRC_ADDRH, g.high, kAllBits, 0});
    fields.push_back({odma::DST_ADDRH, 0, kAllBits, 0});
    for (const Field& f : fields) {
        if (uint32_t rc = odma_src_csr_set_bits(s, f.value, f.addr, f.mask, f.shift)) {
            log_ret(fn, rc);
            return rc;
        }
    }
    return RT_SUCCESS;
}

// The copies of one SRAM weight: up to one entry per core per group.
uint32_t copy_weight(model_node* m, const SramWeight& r, odma_src_node** last)
{
    constexpr const char* fn = "model_schedule_odma_load_weight_in_sram";
    const soc_info* soc = soc_of(m);
    const uint32_t capacity = std::min(uint32_t{soc->odma_snum}, odma::kMaxEntries);
    const uint64_t boundary = soc->odma_bud;
    const uint32_t half = m->enabled_core_num / 2;
    const bool twin = m->node->twin != 0;
    const bool skip_half = twin && m->model_batch == m->cluster_batch;
    // The core tables have eight entries.
    const uint32_t cores = std::min(m->core_num, 8u);
    CopyGroup g;
    const auto close = [&]() -> uint32_t {
        if (g.entries.empty()) {
            return RT_SUCCESS;
        }
        const uint32_t rc = emit_copy(m, g, last);
        g.clear();
        return rc;
    };
    for (uint32_t t = 0; t < cores;) {
        if (skip_half && t >= half) {
            ++t;
            continue;
        }
        addr_desc d;
        if (m->fns.model_addr_resolve == nullptr ||
            m->fns.model_addr_resolve(m, lo32(r.key()), hi32(r.key()), m->node->logical_map[t], &d) != RT_SUCCESS) {
            log_ret(fn, RT_ERR_INVALID_KEY);
            return RT_ERR_INVALID_KEY;
        }
        const uint64_t base = d.addr;
        if (base == 0 || (!g.entries.empty() && hi32(base) != g.high)) {
            ++t;
            continue;
        }
        uint32_t dst = 0;
        const uint32_t j = twin && t >= half ? t - half + r.second_half() : t;
        if (!r.entry(j, &dst)) {
            ++t;  // no part of the copy for this core
            continue;
        }
        if (d.size == 0) {
            log_assert(fn, "total_size is 0");
            return RT_ERR_ASSERT;
        }
        if (d.size > kAllBits) {  // the copy registers hold 32 bits
            log_assert(fn, "total_size exceeds 32 bits");
            return RT_ERR_ASSERT;
        }
        const auto total = static_cast<uint32_t>(d.size);
        if (g.entries.size() >= capacity && capacity != 0) {
            if (uint32_t rc = close()) {
                return rc;
            }
            continue;
        }
        const uint64_t min_base = g.entries.empty() ? base : std::min(g.min_base, base);
        if (!g.entries.empty() && (base - min_base) + total >= boundary) {
            if (uint32_t rc = close()) {
                return rc;
            }
            continue;
        }
        const uint32_t slice = slice_of(total);
        if (slice == 0) {
            log_assert(fn, "slice_size is 0");
            return RT_ERR_ASSERT;
        }
        const bool fits = g.small == 0 || slice == g.small || g.large == g.small || g.large == 0 || slice == g.large;
        if (!fits) {
            if (uint32_t rc = close()) {
                return rc;
            }
            continue;
        }
        if (g.entries.empty()) {
            g.high = hi32(base);
        }
        g.min_base = min_base;
        g.small = g.small == 0 ? slice : std::min(g.small, slice);
        g.large = std::max(g.large, slice);
        g.entries.push_back({lo32(base), dst, slice, total});
        ++t;
        if (capacity == 0) {
            if (uint32_t rc = close()) {
                return rc;
            }
        }
    }
    return close();
}

// ------------------------------------------------------------ firmware ring
// The first layer of the list with the core in its weight soft-set mask, per
// core (found once per walk; the masks do not change while it runs).
struct FirstSoftSet {
    std::vector<layer_node*> layer;
    explicit FirstSoftSet(model_node* m) : layer(kMaskCores, nullptr)
    {
        uint32_t open = 0;
        for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
            layer_node* l = item<layer_node>(n);
            const uint32_t fresh = l->weight_soft_set_mask & ~open;
            for (uint32_t k = 0; k < kMaskCores; ++k) {
                if (((fresh >> k) & 1u) != 0) {
                    layer[k] = l;
                }
            }
            open |= fresh;
            if (open == kAllBits) {
                break;
            }
        }
    }
    layer_node* of(uint32_t core) const { return core < kMaskCores ? layer[core] : nullptr; }
};

// What the firmware routines share during one walk over the layers.
struct FwWalk {
    model_node* m;
    LayerIndex index;
    FirstSoftSet first;
    explicit FwWalk(model_node* model) : m(model), index(model), first(model) {}
};

uint32_t fw_op_count(const wdma_fw_layer* f) { return f->fw_ops != nullptr ? f->fw_ops->count : 0; }
const wdma_fw_op* fw_last_op(const wdma_fw_layer* f)
{
    return f->fw_ops != nullptr && f->fw_ops->last != nullptr ? static_cast<const wdma_fw_op*>(f->fw_ops->last->item)
                                                              : nullptr;
}
wdma_fw_layer* last_fw_layer(const wdma_fw_core* r)
{
    return r->fw_layers != nullptr && r->fw_layers->last != nullptr ? item<wdma_fw_layer>(r->fw_layers->last) : nullptr;
}
layer_node* owner_of(const wdma_fw_layer* f) { return static_cast<layer_node*>(f->link); }

// The firmware capacity of a core; false when the device has no entry for it.
bool fw_capacity(model_node* m, uint32_t core, uint64_t* cap)
{
    const dev_base* b = m != nullptr && m->device != nullptr ? m->device->base : nullptr;
    if (b == nullptr || b->dlc == nullptr || core >= b->soc.core_num) {
        return false;
    }
    *cap = b->dlc[core].wdma_fw_entry;
    return true;
}

// The layer that owns the next firmware layer when the current one ends at L.
layer_node* next_owner(const FwWalk& w, layer_node* l, uint32_t core)
{
    rt_list_node* at = w.index.of(l);
    for (rt_list_node* n = at != nullptr ? at->prev : nullptr; n != nullptr; n = n->prev) {
        layer_node* h = item<layer_node>(n);
        if (h->weight_soft_set_mask != 0 || odsp_weight(h, core) || h->group != l->group) {
            if (in_mask(h->data_export_mask, core)) {
                schedule_dlc_poll_7c_once(h, core);
            }
            return n->next != nullptr ? item<layer_node>(n->next) : l;
        }
        if ((h->flags & LAYER_FLAG_FW_END) != 0) {
            return l;
        }
    }
    return l;
}

wdma_fw_layer* open_fw_layer(const FwWalk& w, wdma_fw_core* r, layer_node* owner, uint32_t core, wdma_fw_op* op)
{
    constexpr const char* fn = "schedule_wdma_fw_node_insert_fw_op";
    r->wdbuf_cursor[WDMA_CURSOR_READ] = r->wdbuf_cursor[WDMA_CURSOR_WRITE] = r->wdbuf_addr;
    if (wdma_fw_op_type(op) == WDMA_FW_LOAD) {
        constexpr uint64_t kDst = ((uint64_t{1} << 36) - 1) << 23;
        op->low = (op->low & ~kDst) | (uint64_t{r->wdbuf_addr} << 23 & kDst);
    }
    wdma_fw_layer* g = wdma_fw_layer_new(r, core);
    if (g == nullptr) {
        log_ret(fn, RT_ERR_NO_MEMORY);
        return nullptr;
    }
    g->word = owner->group;
    g->link = owner;
    uint32_t rc = schedule_wdma_fw_start_ops(g, core, r->word);
    const csr_entry fixed[] = {
        {dlc::SOFT_SRC_H4, 0}, {dlc::SOFT_SRC_L32, 0}, {dlc::SOFT_NUM, 0}, {dlc::SOFT_OBJ, 1}, {dlc::MST_CFG, 0}};
    for (const csr_entry& e : fixed) {
        rc = rc != RT_SUCCESS ? rc : wdma_fw_layer_csr_set(g, &e);
    }
    layer_node* first = w.first.of(core);
    const uint32_t min = first != nullptr ? reg(first, core, dlc::WGHT_MIN) : 0;
    const uint32_t max = first != nullptr ? reg(first, core, dlc::WGHT_MAX) : 0;
    const csr_entry window[] = {
        {dlc::INUSE_START, min}, {dlc::INUSE_END, min}, {dlc::WGHT_MIN, min}, {dlc::WGHT_MAX, max}};
    for (const csr_entry& e : window) {
        rc = rc != RT_SUCCESS ? rc : wdma_fw_layer_csr_set(g, &e);
    }
    rc = rc != RT_SUCCESS ? rc : schedule_wdma_fw_set_428(g, core, fw_op_count(g));
    const wdma_fw_op start = wdma_fw_op_make(WDMA_FW_START);
    rc = rc != RT_SUCCESS ? rc : wdma_fw_layer_append(g, &start);
    if (rc != RT_SUCCESS) {
        log_ret(fn, rc);
        return nullptr;
    }
    return g;
}

wdma_fw_layer* insert_fw_op(const FwWalk& w, wdma_fw_core* r, layer_node* l, uint32_t core, const wdma_fw_op* in)
{
    constexpr const char* fn = "schedule_wdma_fw_node_insert_fw_op";
    if (r == nullptr || l == nullptr || in == nullptr) {
        log_ret(fn, kFwError);
        return nullptr;
    }
    wdma_fw_op op = *in;
    layer_node* owner = l;
    if (wdma_fw_layer* f = last_fw_layer(r)) {
        uint64_t cap = 0;
        if (!fw_capacity(w.m, core, &cap)) {
            log_ret(fn, kFwError);
            return nullptr;
        }
        const uint64_t n = fw_op_count(f);
        const bool wait = wdma_fw_op_type(&op) == WDMA_FW_WAIT;
        layer_node* fo = owner_of(f);
        if (n + 1 >= cap || (wait && n + 2 >= cap) || f->word != l->group) {
            if (fo != nullptr) {
                fo->flags |= LAYER_FLAG_FW_END;
            }
        } else if (fo == nullptr || (fo->flags & LAYER_FLAG_FW_END) == 0) {
            const uint32_t rc = wdma_fw_layer_append(f, &op);
            if (rc != RT_SUCCESS) {
                log_ret(fn, rc);
                return nullptr;
            }
            return f;
        }
        const wdma_fw_op* tail = fw_last_op(f);
        if (tail != nullptr && wdma_fw_op_type(tail) == WDMA_FW_WAIT) {
            RT_LOG(fn, RT_LOG_ERROR, "wdma fw op error: wdma_fw_wait before wdma_fw_end");
            return nullptr;
        }
        const wdma_fw_op end = wdma_fw_op_make(WDMA_FW_END);
        if (uint32_t rc = wdma_fw_layer_append(f, &end)) {
            log_ret(fn, rc);
            return nullptr;
        }
        owner = next_owner(w, l, core);
    }
    wdma_fw_layer* g = open_fw_layer(w, r, owner, core, &op);
    if (g == nullptr) {
        return nullptr;
    }
    if (uint32_t rc = wdma_fw_layer_append(g, &op)) {
        log_ret(fn, rc);
        return nullptr;
    }
    return g;
}

// 0 < min < max for the layer's window on the core.
bool window_of(layer_node* l, uint32_t core, uint32_t* min, uint32_t* max)
{
    *min = reg(l, core, dlc::WGHT_MIN);
    *max = reg(l, core, dlc::WGHT_MAX);
    return *min > 0 && *min < *max;
}

// How a caller reports a bad window or master setting of a layer's core.
struct RecordChecks {
    const char* fn;
    const char* mst_text;
    uint32_t bad;        // code of a failed check
    uint32_t no_record;  // code when the record cannot be made
};

// The firmware record of core k for the layer's window and weight-DMA master
// settings, both checked first; NULL with *rc set (logged) on failure.
wdma_fw_core* checked_record(model_node* m, layer_node* l, uint32_t k, const RecordChecks& c, uint32_t* rc)
{
    uint32_t min = 0, max = 0;
    const uint32_t burst = reg(l, k, dlc::MST_CFG, 0xFF), outstand = reg(l, k, dlc::MST_CFG, 0x700, 8);
    if (!window_of(l, k, &min, &max) || burst == 0 || outstand == 0) {
        log_assert(c.fn, min > 0 && min < max ? c.mst_text : "weight min or max addr");
        *rc = c.bad;
        return nullptr;
    }
    wdma_fw_core* r = wdma_fw_core_get(m, k, min, max - min + 1, burst | outstand << 8);
    if (r == nullptr) {
        log_ret(c.fn, RT_ERR_NO_MEMORY);
        *rc = c.no_record;
    }
    return r;
}

// The soft-set source address of a layer's core (36 bits).
uint64_t soft_src(layer_node* l, uint32_t k)
{
    return uint64_t{reg(l, k, dlc::SOFT_SRC_H4, 0xF)} << 32 | reg(l, k, dlc::SOFT_SRC_L32);
}

uint32_t weight_wait(const FwWalk& w, layer_node* l, uint32_t core)
{
    constexpr const char* fn = "schedule_wdma_fw_weight_wait";
    uint32_t min = 0, max = 0;
    if (!window_of(l, core, &min, &max)) {
        log_assert(fn, "weight min or max addr");
        return kFwError;
    }
    wdma_fw_core* r = wdma_fw_core_get(w.m, core, min, max - min + 1, mst_of(l, core));
    const wdma_fw_op wait = wdma_fw_op_make(WDMA_FW_WAIT);
    if (r == nullptr || insert_fw_op(w, r, l, core, &wait) == nullptr) {
        log_ret(fn, kFwError);
        return kFwError;
    }
    return schedule_dlc_poll_en_424(l, core);
}

// The ring load of layer L's weights on core k.
uint32_t weight2fw(const FwWalk& w, layer_node* l, uint32_t k)
{
    constexpr const char* fn = "schedule_wdma_fw_weight2fw";
    uint32_t rc = RT_SUCCESS;
    wdma_fw_core* r = checked_record(w.m, l, k, {fn, "outstand_num_rd or burst_len", kFwError, kFwError}, &rc);
    if (r == nullptr) {
        return rc;
    }
    const uint64_t src = soft_src(l, k);
    const uint32_t u = reg(l, k, dlc::SOFT_NUM);
    if (u == 0) {
        RT_LOG(fn, RT_LOG_ERROR, "error: soft_set_num for wdma.");
        return kFwError;
    }
    const uint64_t bytes = uint64_t{u} * 128;
    const uint64_t need = bytes + kRingReserve;
    const uint64_t start = r->wdbuf_addr, size = r->wdbuf_size;
    if (size < need) {
        RT_LOG(fn, RT_LOG_ERROR,
               "error: layer %d, pipeline %d, core %d, this layer weight is greater than the total size - 0x1000.",
               static_cast<int>(l->layer_id), static_cast<int>(l->pipeline), static_cast<int>(k));
        return kFwError;
    }
    const uint64_t align = align_of(l, k);
    uint64_t at = (uint64_t{r->wdbuf_cursor[WDMA_CURSOR_WRITE]} + align - 1) / align * align;
    at = start + (at - start) % size;
    const uint64_t read = r->wdbuf_cursor[WDMA_CURSOR_READ];
    const uint64_t end = at >= read ? read + size : read;
    if (at + need > end) {
        RT_LOG(fn, RT_LOG_ERROR,
               "error: layer %d, pipeline %d, core %d, the sum of weight(two successive layers) is greater than the "
               "total size - 0x1000.",
               static_cast<int>(l->layer_id), static_cast<int>(l->pipeline), static_cast<int>(k));
        return kFwError;
    }
    r->wdbuf_cursor[WDMA_CURSOR_READ] = r->wdbuf_cursor[WDMA_CURSOR_WRITE] = lo32(at);
    const wdma_fw_op load = wdma_fw_op_load(u, at, src, l->pipeline);
    if (insert_fw_op(w, r, l, k, &load) == nullptr) {
        log_ret(fn, kFwError);
        return kFwError;
    }
    const uint64_t cursor = r->wdbuf_cursor[WDMA_CURSOR_WRITE];
    rc = put(l, k, dlc::INUSE_START, lo32(cursor));
    r->wdbuf_cursor[WDMA_CURSOR_WRITE] = lo32(start + (bytes + cursor - start) % size);
    rc = rc != RT_SUCCESS ? rc : put(l, k, dlc::INUSE_END, r->wdbuf_cursor[WDMA_CURSOR_WRITE] - 1);
    rc = rc != RT_SUCCESS ? rc : schedule_wdma_csr_remove(l, k);
    if (rc != RT_SUCCESS) {
        log_ret(fn, rc);
        return kFwError;
    }
    return RT_SUCCESS;
}

// Weights handed over by the ODSP (class 2): the ring restarts at the window
// start and the hand-over's size is reserved.
uint32_t weight_tieq(const FwWalk& w, layer_node* l, uint32_t k)
{
    constexpr const char* fn = "schedule_wdma_fw_weight_tieq";
    layer_node* h = w.first.of(k);
    h = h != nullptr ? h : l;
    uint32_t min = 0, max = 0;
    if (!window_of(h, k, &min, &max)) {
        log_assert(fn, "weight min or max addr");
        return kFwError;
    }
    wdma_fw_core* r = wdma_fw_core_get(w.m, k, min, max - min + 1, mst_of(h, k));
    if (r == nullptr) {
        log_ret(fn, RT_ERR_NO_MEMORY);
        return kFwError;
    }
    const uint32_t z = reg(l, k, dlc::TIEQ_WEIGHT_SIZE, 0x3FFFFFF, 0, 3);
    if (uint64_t{r->wdbuf_size} < uint64_t{z} + kRingReserve) {
        RT_LOG(fn, RT_LOG_ERROR,
               "error: pipeline %d, core %d, this layer weight is greater than the total size - 0x1000.",
               static_cast<int>(l->pipeline), static_cast<int>(k));
        return kFwError;
    }
    const soc_info* soc = soc_of(w.m);
    const uint32_t broadcast = soc != nullptr ? lo32(soc->wdbuf_broadcast_base) : 0;
    r->wdbuf_cursor[WDMA_CURSOR_READ] = r->wdbuf_cursor[WDMA_CURSOR_WRITE] = r->wdbuf_addr;
    uint32_t rc = put(l, k, dlc::INUSE_START, r->wdbuf_addr);
    rc = rc != RT_SUCCESS ? rc : put(l, k, dlc::TIEQ_WEIGHT_BASE, r->wdbuf_addr | broadcast, kAllBits, 0, 3);
    r->wdbuf_cursor[WDMA_CURSOR_WRITE] += z;
    rc = rc != RT_SUCCESS ? rc : put(l, k, dlc::INUSE_END, r->wdbuf_cursor[WDMA_CURSOR_WRITE] - 1);
    if (rc != RT_SUCCESS) {
        log_ret(fn, rc);
        return kFwError;
    }
    return RT_SUCCESS;
}

// Class of a layer's DLC slot on a core: 0 soft-set weights without producer,
// 1 with one, 2 handed over by the ODSP, 3 nothing for the firmware.
uint32_t class_of(layer_node* l, uint32_t core)
{
    const dlc_slot* s = dlc_of(l, core);
    if (s == nullptr) {
        return 3;
    }
    if (in_mask(l->weight_soft_set_mask, s->index)) {
        return has_producer(s->addrs[DLC_ADDR_WEIGHT]) ? 1 : 0;
    }
    return (s->info.transfer_mask & DLC_SLOT_ODSP_WEIGHT) != 0 ? 2 : 3;
}

// The next layer of L's group whose class on the first core is not 3.
layer_node* next_scheduled(rt_list_node* at, uint32_t core, uint32_t* t)
{
    const layer_node* l = item<layer_node>(at);
    for (rt_list_node* n = at->next; n != nullptr; n = n->next) {
        layer_node* x = item<layer_node>(n);
        if (x->group != l->group) {
            break;
        }
        const dlc_slot* s = dlc_of(x, core);
        if (s == nullptr) {
            continue;
        }
        if ((s->info.transfer_mask & DLC_SLOT_ODSP_WEIGHT) != 0) {
            *t = 2;
            return x;
        }
        if (in_mask(x->weight_soft_set_mask, s->index)) {
            *t = has_producer(s->addrs[DLC_ADDR_WEIGHT]) ? 1 : 0;
            return x;
        }
    }
    *t = 3;
    return nullptr;
}

// The batch compared with a branch layer's batch on core k.
uint32_t branch_last_batch(const model_node* m, uint32_t k)
{
    const bool odd_split = (m->model_batch & 1u) != 0 && m->model_batch != m->cluster_batch;
    return odd_split && twin_half_core(m, k) ? m->cluster_batch - 2 : m->cluster_batch - 1;
}

uint32_t wdma_fw_walk(model_node* m)
{
    FwWalk w(m);
    const uint32_t s0 = first_core(m);
    uint32_t d = 3, e = 3;
    layer_node* E = nullptr;
    layer_node* branch = nullptr;
    // Most visits read, set and remove several registers of each core's map:
    // the maps are asked for whole. The walk changes no links of the list.
    LayerLookahead ahead(m->layers->first, 0, 1, true);
    for (rt_list_node* at = m->layers->first; at != nullptr; at = at->next) {
        ahead.step();
        layer_node* l = item<layer_node>(at);
        if (layer_weight_locked(l)) {
            if (d != 3) {
                E = l;
                e = d;
            }
            continue;
        }
        if (E != nullptr && E->group != l->group) {
            E = nullptr;
            e = 3;
        }
        const uint32_t h = class_of(l, s0);
        const dlc_slot* s = dlc_of(l, s0);
        if (s != nullptr) {
            const uint32_t type = s->addrs[DLC_ADDR_WEIGHT].type;
            if (type == 3 || type == 4) {
                branch = l->batch == 0 ? l : branch != nullptr && branch->pipeline == l->pipeline ? branch : nullptr;
            }
        }
        if (h == 3) {
            d = 3;
            continue;
        }
        uint32_t t = 3;
        layer_node* next = next_scheduled(at, s0, &t);
        // The producer's hand-over already waits for the weights on k.
        const auto waited = [&](uint32_t k) {
            return e == 2 && in_mask(E->data_export_mask, k) && odsp_weight(E, k);
        };
        uint32_t rc = RT_SUCCESS;
        if (h == 1) {
            rc = for_each_core(l, l->weight_soft_set_mask, [&](uint32_t k) -> uint32_t {
                uint32_t r = waited(k) ? RT_SUCCESS : weight_wait(w, l, k);
                return r != RT_SUCCESS ? r : schedule_dlc_pulse_42c_k10(l, k);
            });
        } else if (h == 2) {
            rc = for_each_core(l, l->data_export_mask, [&](uint32_t k) -> uint32_t {
                if (!odsp_weight(l, k)) {
                    return RT_SUCCESS;
                }
                uint32_t r = weight_tieq(w, l, k);
                r = r != RT_SUCCESS || waited(k) ? r : weight_wait(w, l, k);
                const bool pulse = (t == 2 && odsp_weight(next, k) && in_mask(next->data_export_mask, k)) ||
                                   (t == 1 && in_mask(next->weight_soft_set_mask, k));
                return r != RT_SUCCESS || !pulse ? r : schedule_dlc_pulse_42c_k47(l, k);
            });
        }
        if (rc == RT_SUCCESS && branch != nullptr && branch != l && branch->pipeline == l->pipeline) {
            rc = for_each_core(l, l->weight_soft_set_mask, [&](uint32_t k) -> uint32_t {
                uint32_t r = schedule_branch_wdma_copy(branch, l, k);
                if (r == RT_SUCCESS && l->batch == branch_last_batch(m, k)) {
                    r = put(l, k, dlc::BRANCH_SEL, 0, 1);
                    r = r != RT_SUCCESS ? r : put(branch, k, dlc::BRANCH_SEL, 1, 1);
                } else if (r == RT_SUCCESS) {
                    r = put(l, k, dlc::BRANCH_SEL, 1, 1);
                }
                return r;
            });
        } else if (rc == RT_SUCCESS) {
            rc = for_each_core(l, l->weight_soft_set_mask, [&](uint32_t k) { return weight2fw(w, l, k); });
        }
        if (rc != RT_SUCCESS) {
            return kFwError;
        }
        d = h;
        E = l;
        e = h;
    }
    return RT_SUCCESS;
}

// ------------------------------------------------------------ locked weights
uint32_t ordinal_of(layer_node* l, uint32_t core) { return reg(l, core, dlc::LAYER_ORDINAL, dlc::ORDINAL_MASK); }

// Notes ordinal d in a core's locked runs; a batch copy extends them only.
void note_locked(wdma_fw_core* r, uint32_t d, bool first_batch)
{
    uint32_t* run = r->words;
    if (first_batch && run[WDMA_LOCKED_FIRST] == 0) {
        run[WDMA_LOCKED_FIRST] = d;
    }
    if (first_batch && run[WDMA_LOCKED_END1] == 0) {
        run[WDMA_LOCKED_END1] = d;
    } else if (run[WDMA_LOCKED_END1] + 2 < d) {
        if (first_batch && run[WDMA_LOCKED_START2] == 0) {
            run[WDMA_LOCKED_START2] = d;
        }
        run[WDMA_LOCKED_END2] = d;
    } else {
        run[WDMA_LOCKED_END1] = d;
    }
}

uint32_t lock_core(model_node* m, layer_node* l, uint32_t k)
{
    constexpr const char* fn = "schedule_wdma_locked_weight";
    uint32_t rc = RT_SUCCESS;
    wdma_fw_core* r =
        checked_record(m, l, k, {fn, "hw_config outstand_num_rd or burst_len", kLockedError, RT_ERR_NO_MEMORY}, &rc);
    if (r == nullptr) {
        return rc;
    }
    const uint32_t burst = reg(l, k, dlc::MST_CFG, 0xFF), outstand = reg(l, k, dlc::MST_CFG, 0x700, 8);
    note_locked(r, ordinal_of(l, k), true);
    wdma_locked_weight* lw = wdma_locked_weight_new(r, l->layer_id);
    if (lw == nullptr) {
        return RT_ERR_NO_MEMORY;
    }
    rc = schedule_wdma_locked_ops(lw, k);
    if (rc != RT_SUCCESS) {
        return rc;
    }
    const uint32_t u = reg(l, k, dlc::SOFT_NUM);
    if (u == 0) {
        RT_LOG(fn, RT_LOG_ERROR, "error: soft_set_num for wdma.");
        return kLockedError;
    }
    const uint64_t src = soft_src(l, k);
    const uint64_t bytes = uint64_t{u} * 128;
    const uint64_t align = align_of(l, k);
    const uint64_t limit = uint64_t{r->wdbuf_addr} + r->wdbuf_size;
    // Weights larger than what is left of the window cannot be locked in it.
    if (bytes > limit || (limit - bytes) / align * align < r->wdbuf_addr) {
        RT_LOG(fn, RT_LOG_ERROR,
               "error: layer %d, pipeline %d, core %d, locked weight is greater than the wdbuf window.",
               static_cast<int>(l->layer_id), static_cast<int>(l->pipeline), static_cast<int>(k));
        return kLockedError;
    }
    const uint32_t top = lo32((limit - bytes) / align * align);
    r->wdbuf_size = top - r->wdbuf_addr;
    struct Field {
        uint32_t addr, value, mask, shift;
    };
    const Field fields[] = {
        {dlc::SOFT_DST_H4, 0, 0xF, 0},
        {dlc::SOFT_DST_L32, top, kAllBits, 0},
        {dlc::SOFT_SRC_L32, lo32(src), kAllBits, 0},
        {dlc::SOFT_SRC_H4, hi32(src), 0xF, 0},
        {dlc::SOFT_NUM, u, kAllBits, 0},
        {dlc::SOFT_OBJ, 2, 0x3, 0},
        {dlc::MST_CFG, outstand, 0x700, 8},
        {dlc::MST_CFG, burst, 0xFF, 0},
    };
    for (const Field& f : fields) {
        rc = rc != RT_SUCCESS ? rc : wdma_locked_weight_csr_field_set(lw, f.value, f.addr, f.mask, f.shift);
    }
    rc = rc != RT_SUCCESS ? rc : put(l, k, dlc::INUSE_START, top);
    rc = rc != RT_SUCCESS ? rc : put(l, k, dlc::INUSE_END, lo32(top + bytes - 1));
    return rc != RT_SUCCESS ? rc : schedule_wdma_csr_remove(l, k);
}

uint32_t lock_copy(model_node* m, layer_node* p, layer_node* l, uint32_t k)
{
    if (uint32_t rc = schedule_branch_wdma_copy(p, l, k)) {
        return rc;
    }
    wdma_fw_core* r = wdma_fw_core_find(m, k);
    if (r != nullptr && r->words[WDMA_LOCKED_FIRST] != 0) {
        note_locked(r, ordinal_of(l, k), false);
    }
    return RT_SUCCESS;
}

// Every layer of a core learns the locked ordinals and the reduced window.
uint32_t locked_end(model_node* m)
{
    constexpr const char* fn = "schedule_wdma_locked_weight_end";
    if (m->layers == nullptr) {
        log_ret(fn, kNoModelNode);
        return kNoModelNode;
    }
    if (m->layers->count == 0) {
        log_ret(fn, kNoLayer);
        return kNoLayer;
    }
    // The cores with locked weights: their records take the reduced window
    // first; then one walk over the layers gives each layer's slots of those
    // cores what they learn, the cores of a layer in the firmware list's order.
    struct Core {
        uint32_t k, top;
        uint32_t fields[4][2];
    };
    std::vector<Core> cores;
    uint32_t mask = 0;
    for (rt_list_node* c = m->wdma_fw_cores != nullptr ? m->wdma_fw_cores->first : nullptr; c != nullptr; c = c->next) {
        wdma_fw_core* r = item<wdma_fw_core>(c);
        if (r->words[WDMA_LOCKED_FIRST] == 0) {
            continue;
        }
        const uint32_t top = r->wdbuf_addr + r->wdbuf_size - 1;
        for (rt_list_node* n = r->locked_weights->first; n != nullptr; n = n->next) {
            if (uint32_t rc =
                    wdma_locked_weight_csr_field_set(item<wdma_locked_weight>(n), top, dlc::WGHT_MAX, kAllBits, 0)) {
                log_ret(fn, rc);
                return rc;
            }
        }
        if (!in_mask(~0u, r->core_id)) {
            continue;  // no layer's mask names it
        }
        const Core core{r->core_id,
                        top,
                        {{dlc::LOCKED_FIRST, r->words[WDMA_LOCKED_FIRST]},
                         {dlc::LOCKED_END1, r->words[WDMA_LOCKED_END1]},
                         {dlc::LOCKED_START2, r->words[WDMA_LOCKED_START2]},
                         {dlc::LOCKED_END2, r->words[WDMA_LOCKED_END2]}}};
        if (!or_empty([&] {
                cores.push_back(core);
                return true;
            })) {
            log_ret(fn, RT_ERR_NO_MEMORY);
            return RT_ERR_NO_MEMORY;
        }
        mask |= 1u << core.k;
    }
    if (cores.empty()) {
        return RT_SUCCESS;
    }
    static const uint32_t kRegs[] = {dlc::LOCKED_FIRST,  dlc::LOCKED_END1,   dlc::LOCKED_START2, dlc::LOCKED_END2,
                                     dlc::LOCKED_VALID0, dlc::LOCKED_VALID1, dlc::WGHT_MAX};
    const RegisterLookahead ahead(m, AskRegisters{kRegs, sizeof kRegs / sizeof kRegs[0], mask});
    size_t i = 0;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next, ++i) {
        ahead.at(i);
        layer_node* l = item<layer_node>(n);
        for (const Core& c : cores) {
            const uint32_t k = c.k;
            if (!in_mask(l->dlc_mask, k) || k >= l->core_count) {
                continue;
            }
            uint32_t rc = RT_SUCCESS;
            for (const auto& f : c.fields) {
                rc = rc != RT_SUCCESS ? rc : put(l, k, f[0], f[1], dlc::ORDINAL_MASK);
            }
            rc = rc != RT_SUCCESS ? rc : put(l, k, dlc::LOCKED_VALID0, 1, 1);
            rc = rc != RT_SUCCESS ? rc : put(l, k, dlc::LOCKED_VALID1, 1, 1);
            rc = rc != RT_SUCCESS ? rc : put(l, k, dlc::WGHT_MAX, c.top);
            if (rc != RT_SUCCESS) {
                log_ret(fn, rc);
                return rc;
            }
        }
    }
    return RT_SUCCESS;
}

}  // namespace

// ------------------------------------------------------------ firmware ops
wdma_fw_op wdma_fw_op_make(uint32_t type) { return wdma_fw_op{type & 0xFFu, 0}; }

wdma_fw_op wdma_fw_op_load(uint32_t num_trans, uint64_t dst, uint64_t src, uint32_t pipeline)
{
    constexpr uint64_t k36 = (uint64_t{1} << 36) - 1;
    dst &= k36;
    src &= k36;
    wdma_fw_op op{};
    op.low = WDMA_FW_LOAD | uint64_t{num_trans & 0x7FFFu} << 8 | dst << 23 | src << 59;
    op.high = src >> 5 | uint64_t{pipeline & 0xFFFFu} << 31;
    return op;
}

// ------------------------------------------------------------ SRAM weights
uint32_t model_schedule_weight_store_substitute_address(model_node* m)
{
    constexpr const char* fn = "model_schedule_weight_store_substitute_address";
    if (m == nullptr || m->node == nullptr || m->layers == nullptr) {
        log_ret(fn, kNoModelNode);
        return kNoModelNode;
    }
    std::vector<layer_node*> layers;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        if (layer_weight_substitute(item<layer_node>(n))) {
            layers.push_back(item<layer_node>(n));
        }
    }
    if (layers.empty()) {
        return RT_SUCCESS;
    }
    std::vector<SramWeight> weights;
    for_each_sram_weight(m->node, [&](const SramWeight& r) -> uint32_t {
        weights.push_back(r);
        return RT_SUCCESS;
    });
    // A layer's rewrites depend on that layer alone: each layer takes every
    // weight in list order while its slots are at hand.
    const AskSubstitution ask{first_core(m)};
    for (size_t i = 0; i < layers.size(); ++i) {
        ask_ahead(layers, i, AskSubstitution::kLevels, AskSubstitution::kSpacing, ask);
        for (const SramWeight& r : weights) {
            substitute_layer(m, layers[i], r);
        }
    }
    return RT_SUCCESS;
}

uint32_t model_schedule_odma_load_weight_in_sram(model_node* m)
{
    constexpr const char* fn = "model_schedule_odma_load_weight_in_sram";
    if (m == nullptr || m->node == nullptr || soc_of(m) == nullptr) {
        log_ret(fn, kNoModelNode);
        return kNoModelNode;
    }
    model_schedule_weight_store_substitute_address(m);
    odma_src_node* last = nullptr;
    const uint32_t rc =
        for_each_sram_weight(m->node, [&](const SramWeight& r) -> uint32_t { return copy_weight(m, r, &last); });
    if (rc != RT_SUCCESS) {
        return rc;
    }
    // The layers run once the last copy has landed.
    if (last != nullptr) {
        if (uint32_t w = schedule_odma_src_wait(m, last)) {
            log_ret(fn, w);
            return w;
        }
    }
    return RT_SUCCESS;
}

// ------------------------------------------------------------ firmware
uint32_t schedule_wdma_csr_remove(layer_node* l, uint32_t core)
{
    for (uint32_t addr : kSoftSetRegs) {
        if (uint32_t rc = layer_node_csr_remove(l, LAYER_KIND_DLC, core, addr, 1)) {
            log_ret("schedule_wdma_csr_remove", rc);
            return rc;
        }
    }
    return RT_SUCCESS;
}

uint32_t schedule_branch_wdma_copy(layer_node* src, layer_node* dst, uint32_t core)
{
    constexpr const char* fn = "schedule_branch_wdma_copy";
    if (src == nullptr || dst == nullptr) {
        log_ret(fn, kNoLayer);
        return kNoLayer;
    }
    for (uint32_t addr : {dlc::INUSE_START, dlc::INUSE_END}) {
        if (uint32_t rc = put(dst, core, addr, reg(src, core, addr))) {
            log_ret(fn, rc);
            return rc;
        }
    }
    return schedule_wdma_csr_remove(dst, core);
}

uint32_t schedule_wdma_fw_weight_wait(model_node* m, layer_node* l, uint32_t core)
{
    if (m == nullptr || m->layers == nullptr || l == nullptr) {
        log_ret("schedule_wdma_fw_weight_wait", kFwError);
        return kFwError;
    }
    return weight_wait(FwWalk(m), l, core);
}

wdma_fw_layer* schedule_wdma_fw_node_insert_fw_op(wdma_fw_core* r, layer_node* l, uint32_t core, const wdma_fw_op* op)
{
    model_node* m = r != nullptr ? r->model : nullptr;
    if (m == nullptr || m->layers == nullptr) {
        log_ret("schedule_wdma_fw_node_insert_fw_op", kFwError);
        return nullptr;
    }
    return insert_fw_op(FwWalk(m), r, l, core, op);
}

uint32_t model_schedule_wdma_fw(model_node* m)
{
    constexpr const char* fn = "model_schedule_wdma_fw";
    if (m == nullptr || m->layers == nullptr || m->node == nullptr) {
        log_ret(fn, kNoModelNode);
        return kNoModelNode;
    }
    if (uint32_t rc = wdma_fw_walk(m)) {
        log_ret(fn, rc);
        return rc;
    }
    const wdma_fw_op end = wdma_fw_op_make(WDMA_FW_END);
    for (rt_list_node* c = m->wdma_fw_cores != nullptr ? m->wdma_fw_cores->first : nullptr; c != nullptr; c = c->next) {
        wdma_fw_layer* f = last_fw_layer(item<wdma_fw_core>(c));
        if (f == nullptr) {
            continue;
        }
        if (uint32_t rc = wdma_fw_layer_append(f, &end)) {
            log_ret("schedule_wdma_fw_weight2fw_end", rc);
            log_ret(fn, kFwError);
            return kFwError;
        }
    }
    return RT_SUCCESS;
}

uint32_t model_schedule_insert_wdma_fw_layer(model_node* m)
{
    constexpr const char* fn = "model_schedule_insert_wdma_fw_layer";
    if (m == nullptr || m->layers == nullptr) {
        log_ret(fn, kNoModelNode);
        return kNoModelNode;
    }
    LayerIndex index(m);
    for (rt_list_node* c = m->wdma_fw_cores != nullptr ? m->wdma_fw_cores->first : nullptr; c != nullptr; c = c->next) {
        wdma_fw_core* r = item<wdma_fw_core>(c);
        for (rt_list_node* fl = r->fw_layers->first; fl != nullptr; fl = fl->next) {
            wdma_fw_layer* f = item<wdma_fw_layer>(fl);
            layer_node* o = owner_of(f);
            rt_list_node* at = index.of(o);
            if (o == nullptr || at == nullptr) {
                continue;
            }
            auto* n = static_cast<layer_node*>(o->sched_link);
            if (n == nullptr) {
                n = layer_node_new(m, o->layer_id, o->pipeline);
                // Before the first layer whose id is not lower: the list is in
                // ascending id order, so that is O or an equal-id layer before it.
                while (at->prev != nullptr && item<layer_node>(at->prev)->layer_id >= o->layer_id) {
                    at = at->prev;
                }
                if (n == nullptr || !index.insert_before(m->layers, at, n)) {
                    layer_node_free(n);
                    log_ret(fn, RT_ERR_NO_MEMORY);
                    return RT_ERR_NO_MEMORY;
                }
                n->model = m;
                n->batch = 0;
                n->group = o->group;
                n->flags |= LAYER_FLAG_FW_NODE;
                for (uint32_t k = 0; k < o->core_count; ++k) {
                    csr_entry e{dlc::WDBUF_PARTITION, 0};
                    if (layer_node_csr_get(o, LAYER_KIND_DLC, k, &e, 1) == RT_SUCCESS &&
                        layer_node_csr_set(n, LAYER_KIND_DLC, k, &e, 1) != RT_SUCCESS) {
                        log_ret(fn, RT_ERR_NO_MEMORY);
                        return RT_ERR_NO_MEMORY;
                    }
                }
                o->sched_link = n;
            }
            f->start_layer = n;
            uint32_t rc =
                layer_node_slot_map(n, LAYER_KIND_DLC, f->core, 0) != nullptr ? RT_SUCCESS : uint32_t{RT_ERR_LIST_NODE};
            for (rt_list_node* op = f->ops->first; rc == RT_SUCCESS && op != nullptr; op = op->next) {
                rc = layer_node_op_append(n, LAYER_KIND_DLC, f->core, static_cast<const layer_op*>(op->item));
            }
            uint32_t cursor = 0;
            void* e = nullptr;
            while (rc == RT_SUCCESS && hashmap_iterate(f->csr, &cursor, &e)) {
                rc = layer_node_csr_set(n, LAYER_KIND_DLC, f->core, static_cast<const csr_entry*>(e), 1);
            }
            rc = rc != RT_SUCCESS ? rc : model_layer_update(n);
            if (rc != RT_SUCCESS) {
                log_ret(fn, rc);
                return rc;
            }
        }
    }
    uint32_t id = 0;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        if (id >= kMaxLayerId) {
            RT_LOG(fn, RT_LOG_ERROR, "layer id is exceeding maximum limits");
            return RT_ERR_ASSERT;
        }
        item<layer_node>(n)->layer_id = id++;
    }
    return RT_SUCCESS;
}

// ------------------------------------------------------------ locked weights
uint32_t model_schedule_locked_weight(model_node* m)
{
    constexpr const char* fn = "model_schedule_locked_weight";
    if (m == nullptr || m->layers == nullptr || m->node == nullptr) {
        log_ret(fn, kNoModelNode);
        return kNoModelNode;
    }
    const uint32_t s0 = first_core(m);
    layer_node* p = nullptr;
    uint32_t ordinal = 0;
    // The walk changes no links of the list: an array of its layers lets it
    // ask ahead for the slots and registers it sets.
    static const uint32_t kOrdinal[] = {dlc::LAYER_ORDINAL};
    const RegisterLookahead ahead(m, AskRegisters{kOrdinal, 1, ~0u});
    size_t i = 0;
    for (rt_list_node* at = m->layers->first; at != nullptr; at = at->next, ++i) {
        layer_node* l = item<layer_node>(at);
        ahead.at(i);
        if (l->dlc_mask != 0) {
            ++ordinal;
            const uint32_t rc = for_each_core(
                l, l->dlc_mask, [&](uint32_t k) { return put(l, k, dlc::LAYER_ORDINAL, ordinal, dlc::ORDINAL_MASK); });
            if (rc != RT_SUCCESS) {
                log_ret(fn, rc);
                return rc;
            }
        }
        if (!layer_weight_locked(l)) {
            continue;
        }
        const dlc_slot* s = dlc_of(l, s0);
        if (s != nullptr && s->addrs[DLC_ADDR_WEIGHT].type <= 2) {
            log_assert(fn, "weight_locked flag and wdma source depend");
            return RT_ERR_ASSERT;
        }
        const bool first_batch = l->batch == 0;
        const uint32_t rc = for_each_core(l, l->weight_soft_set_mask, [&](uint32_t k) {
            return first_batch ? lock_core(m, l, k) : lock_copy(m, p, l, k);
        });
        if (rc != RT_SUCCESS) {
            log_ret("schedule_wdma_locked_weight", rc);
            log_ret(fn, rc);
            return rc;
        }
        if (first_batch) {
            p = l;
        }
    }
    return locked_end(m);
}

// ------------------------------------------------------- firmware start registers
uint32_t wdma_fw_layer_csr_fill(wdma_fw_layer* f, uint32_t high, uint32_t low)
{
    if (f == nullptr) {
        return kFwError;
    }
    const csr_entry entries[] = {
        {dlc::SOFT_SRC_H4, high & 0xFu}, {dlc::SOFT_SRC_L32, low}, {dlc::SOFT_NUM, (fw_op_count(f) + 7) / 8}};
    for (const csr_entry& e : entries) {
        if (uint32_t rc = wdma_fw_layer_csr_update(f, &e)) {
            return rc;
        }
    }
    return RT_SUCCESS;
}

void layer_wdma_fw_csr_fill(layer_node* l, wdma_fw_layer* f, uint32_t high, uint32_t low)
{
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
    const Field fields[] = {{dlc::SOFT_SRC_H4, high, 0xFu},
                            {dlc::SOFT_SRC_L32, low, kAllBits},
                            {dlc::SOFT_NUM, (fw_op_count(f) + 7) / 8, kAllBits}};
    for (const Field& x : fields) {
        if (layer_node_csr_field_update(l, LAYER_KIND_DLC, 1, core, x.value, x.addr, x.mask, 0) != RT_SUCCESS) {
            return;
        }
    }
}
