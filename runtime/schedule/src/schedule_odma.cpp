// ODMA and weight-buffer set-up of a model node's layers: the weight-buffer
// partition of every DLC core, the link from data-exporting DLC layers to the
// next ODMA consumer, the merge of small ODMA slices, the ping-pong halves of
// the weight buffer, the ODMA restarts where the configuration changes, and
// the defaults of missing ODMA registers. Every pass walks the layer list head
// to tail, changes it in place and keeps what it changed before a failure.
#include <algorithm>
#include <vector>

#include "model_schedule.h"
#include "rt_error.h"
#include "rt_log.h"
#include "schedule_common.h"
#include "schedule_dlc_slot.h"
#include "schedule_fields.h"
#include "schedule_odma.h"
#include "schedule_ops.h"
#include "schedule_passes.h"

namespace {

using tarnwick_schedule::AskRegisters;
using tarnwick_schedule::each_layer_asking;
using tarnwick_schedule::each_layer_setting;

#define ODMA_LOG(fn, ...) rt_log(RT_LOG_MODULE, RT_LOG_ERROR, (fn), __FILE__, __LINE__, __VA_ARGS__)
#define ODMA_FAIL(fn, rc) (ODMA_LOG((fn), "ret:%d, %s", static_cast<int>(rc), sched_error_text(rc)), (rc))
#define ODMA_ASSERT(fn, text) (ODMA_LOG((fn), "ret:%d, assert error: %s", static_cast<int>(kAssert), (text)), kAssert)

constexpr uint32_t kAssert = RT_ERR_ASSERT;
constexpr uint32_t kNoModelNode = 500082;
constexpr uint32_t kNoLayer = 500090;
constexpr uint32_t kBadInput = 500122;
constexpr uint32_t kMaskBits = 32;
constexpr uint32_t kNoCore = 0xFFFFFFFFu;
constexpr uint32_t kCoreTable = 8;

// ------------------------------------------------------------- registers
using Field = sched_field;

// ODMA channel registers.
constexpr Field kOdmaEn{0x0, 0xFFFFFFFFu, 0};
constexpr Field kSrcType{0x0, 0xF0, 4};
constexpr Field kCowork{0x0, 1u << 13, 13};
constexpr Field kSkipLastSect{0x0, 1u << 17, 17};
constexpr Field kEnBit16{0x0, 1u << 16, 16};
constexpr Field kSrcMskHigh{0x8, 0xFFFF0000u, 16};
constexpr Field kBranchNum{0xC, 0x1F, 0};
constexpr Field kSectionNum{0x10, 0xFFFF, 0};
constexpr Field kChunkLoop{0x14, 0xFFFFFFFFu, 0};
constexpr uint32_t kDstTypeMask = 0xF00;
constexpr uint32_t kSrcTypeChunks = 1;

// Per-branch registers: branch k at 4 k above branch 0's.
constexpr uint32_t kSrcBase = 0x40, kBranchBase = 0x80, kLastLoop = 0xC0, kChunkNum = 0x100, kSliceL = 0x140,
                   kSliceS = 0x180, kSliceSel = 0x1C0, kLastChunkSkip = 0x200, kDstAddrL = 0x240;
constexpr Field branch(uint32_t base, uint32_t k, uint32_t mask = 0xFFFFFFFFu) { return {base + 4 * k, mask, 0}; }

// DLC core registers.
constexpr Field kDataWght{0x600, 0x3, 0};
constexpr Field kSlv0Slv1{0x600, 0x3FFFC, 2};
constexpr Field kWghtMin{0x2C, 0xFFFFFFFFu, 0};
constexpr Field kWghtMax{0x30, 0xFFFFFFFFu, 0};
constexpr Field kExpAddrH31{0x1804, 1u << 31, 31};
constexpr Field kNxtFromPing{0x34, 1u << 3, 3};
constexpr Field kCurFromPing{0x34, 1u << 4, 4};
constexpr Field kDataCfg5{0x34, 1u << 5, 5};
constexpr Field kDataCfg6{0x34, 1u << 6, 6};

uint32_t get(layer_node* l, uint32_t kind, uint32_t i, Field f, bool* present = nullptr)
{
    return sched_field_get(l, kind, i, f, present);
}
uint32_t set(layer_node* l, uint32_t kind, uint32_t i, Field f, uint32_t v)
{
    return sched_field_set(l, kind, i, f, v);
}

// ------------------------------------------------------------ model walks
bool model_ready(const model_node* m)
{
    return m != nullptr && m->layers != nullptr && m->node != nullptr && m->device != nullptr &&
           m->device->base != nullptr;
}

template <typename Fn>
uint32_t each_layer(model_node* m, Fn fn)
{
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        if (uint32_t rc = fn(static_cast<layer_node*>(n->item))) {
            return rc;
        }
    }
    return RT_SUCCESS;
}

uint32_t core_bound(const layer_node* l) { return std::min(l->core_count, kMaskBits); }
uint32_t odma_bound(const layer_node* l) { return std::min(l->odma_count, kMaskBits); }
bool has(uint32_t mask, uint32_t i) { return i < kMaskBits && (mask >> i & 1u) != 0; }

dlc_slot* dlc_at(layer_node* l, uint32_t c)
{
    return static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, c));
}
dlc_slot* first_dlc(layer_node* l) { return static_cast<dlc_slot*>(layer_node_first_slot(l, LAYER_KIND_DLC)); }
bool odma_active(layer_node* l, uint32_t e) { return layer_node_slot_get(l, LAYER_KIND_ODMA, e) != nullptr; }

// A field set on every core of `cores` (within the layer's cores).
uint32_t set_cores(layer_node* l, uint32_t cores, Field f, uint32_t v)
{
    for (uint32_t c = 0; c < core_bound(l); ++c) {
        if (has(cores, c)) {
            if (uint32_t rc = set(l, LAYER_KIND_DLC, c, f, v)) {
                return rc;
            }
        }
    }
    return RT_SUCCESS;
}

// A builder on every ODMA channel of the layer's mask; the first failure.
uint32_t each_channel(layer_node* l, uint32_t (*builder)(layer_node*, uint32_t))
{
    for (uint32_t i = 0; i < odma_bound(l); ++i) {
        if (has(l->odma_mask, i)) {
            if (uint32_t rc = builder(l, i)) {
                return rc;
            }
        }
    }
    return RT_SUCCESS;
}

// ------------------------------------------------------- ODMA summaries
uint32_t channel_chunks(layer_node* l, uint32_t e)
{
    const uint32_t t = get(l, LAYER_KIND_ODMA, e, kSrcType);
    const uint32_t n = std::min<uint32_t>(get(l, LAYER_KIND_ODMA, e, kBranchNum), ODMA_BRANCH_REGS);
    auto chunk = [&](uint32_t k) {
        return get(l, LAYER_KIND_ODMA, e, branch(kChunkNum, k, 0xFFFF));
    };
    if (t == kSrcTypeChunks) {
        return n != 0 ? chunk(0) : 0;
    }
    const uint32_t s = t == 2 || t == 3 ? get(l, LAYER_KIND_ODMA, e, kSectionNum) : 1;
    uint32_t sum = 0;
    for (uint32_t k = 0; k < n; ++k) {
        sum += s * chunk(k);
    }
    if ((t == 2 || t == 3) && n != 0 && get(l, LAYER_KIND_ODMA, e, kSkipLastSect) != 0) {
        sum -= chunk(n - 1);
    }
    return sum;
}

// The walk that the ping-pong and reset passes share: the previous layer with
// ODMA work and its summary, cleared by a new group (both) and by a weight
// buffer change on the layer's first DLC core (the summary).
struct OdmaWalk {
    layer_node* prev_layer = nullptr;
    odma_summary prev{};
    bool started = false;
    uint32_t group = 0;

    void enter(layer_node* l)
    {
        if (started && l->group != group) {
            prev_layer = nullptr;
            prev = odma_summary{};
        }
        started = true;
        group = l->group;
        const dlc_slot* d = first_dlc(l);
        if (d != nullptr && (dlc_slot_flags(d) & DLC_FLAG_WDBUF_CHANGE) != 0) {
            prev = odma_summary{};
        }
    }
    // The summary of a layer with ODMA work; 500001 (logged under fn) when
    // ODMA 0 and 1 both run with different destination types.
    uint32_t summary(const char* fn, layer_node* l, odma_summary* s) const
    {
        layer_odma_summary(l, s);
        if ((s->mask & 3u) == 3u && s->dst0 != s->dst1) {
            return ODMA_ASSERT(fn, "odma0_pingpong didn't equal odma1_pingpong");
        }
        return RT_SUCCESS;
    }
    bool same_as_prev(const odma_summary& s) const
    {
        const bool uneven_prev = (prev.mask & 3u) == 3u && prev.chunks0 != prev.chunks1;
        return s.mask == prev.mask && s.dst0 == prev.dst0 && s.dst1 == prev.dst1 && !uneven_prev;
    }
    void leave(layer_node* l, const odma_summary& s)
    {
        prev_layer = l;
        prev = s;
    }
};

// The walk over the layers with ODMA work: body(layer, its summary, the walk)
// before the walk moves on to the layer; the first failure ends it. It asks
// ahead for the registers a summary reads (not the whole maps: a map holds
// many more) and the first DLC slot's flags, every DLC slot's flags of the
// layers with ODMA work when the body reads them (`reads_dlc_flags`).
template <typename Body>
uint32_t odma_walk(const char* fn, model_node* m, bool reads_dlc_flags, Body body)
{
    if (!model_ready(m)) {
        return ODMA_FAIL(fn, kNoModelNode);
    }
    OdmaWalk walk;
    static const uint32_t kSummary[] = {kOdmaEn.addr, kBranchNum.addr, kSectionNum.addr, kChunkNum};
    AskRegisters ask{nullptr, 0, 0, kSummary, sizeof kSummary / sizeof kSummary[0]};
    ask.first_dlc = true;  // OdmaWalk::enter reads the first DLC slot
    ask.odma_dlc_flags = reads_dlc_flags;
    return each_layer_setting(m, ask, [&](layer_node* l) -> uint32_t {
        walk.enter(l);
        if (l->odma_mask == 0) {
            return RT_SUCCESS;
        }
        odma_summary s;
        uint32_t rc = walk.summary(fn, l, &s);
        if (rc == RT_SUCCESS) {
            rc = body(l, s, walk);
        }
        if (rc == RT_SUCCESS) {
            walk.leave(l, s);
        }
        return rc;
    });
}

// ------------------------------------------------------ slice-merge search
// Prime factors of n (n > 0), smallest first, with repetition.
std::vector<uint64_t> prime_factors(uint64_t n)
{
    std::vector<uint64_t> out;
    for (uint64_t p = 2; p * p <= n; ++p) {
        while (n % p == 0) {
            out.push_back(p);
            n /= p;
        }
    }
    if (n > 1) {
        out.push_back(n);
    }
    return out;
}

// Every divisor of n that is at most `limit`, largest first.
std::vector<uint64_t> divisors_up_to(const std::vector<uint64_t>& primes, uint64_t limit)
{
    std::vector<uint64_t> out{1};
    for (size_t i = 0; i < primes.size();) {
        size_t j = i;
        while (j < primes.size() && primes[j] == primes[i]) {
            ++j;
        }
        const size_t count = out.size();
        uint64_t power = 1;
        for (size_t e = i; e < j; ++e) {
            power *= primes[i];
            for (size_t k = 0; k < count; ++k) {
                if (out[k] <= limit / power) {
                    out.push_back(out[k] * power);
                }
            }
        }
        i = j;
    }
    std::sort(out.rbegin(), out.rend());
    return out;
}

// The split of `total` chunks into loops of b chunks of c slices: the
// largest divisor d of total not above `loop` (counting down from loop),
// reduced by its smallest prime factors until c slices of `slice` bytes fit
// in 0x20000 bytes. c = 1 when nothing larger fits.
void merge_split(uint64_t total, uint64_t loop, uint64_t slice, uint64_t* c_out, uint64_t* b_out)
{
    const std::vector<uint64_t> primes = prime_factors(total);
    for (uint64_t d : divisors_up_to(primes, loop)) {
        uint64_t c = d, b = 1;
        while (c * slice > 0x1FFFF) {
            uint64_t j = c;
            for (uint64_t p : primes) {
                if (c % p == 0) {
                    j = p;
                    break;
                }
            }
            if (j == c) {
                break;
            }
            c /= j;
            b *= j;
        }
        if (c * slice < 0x20000) {
            *c_out = c;
            *b_out = b;
            return;
        }
    }
    *c_out = 1;
    *b_out = 1;
}

// Whether the slice merge looks at the layer's ODMA registers: its first
// DLC slot runs a grouped convolution of 4 input channels (8 in the 8-bit
// layout).
bool merge_candidate(const dlc_slot* d)
{
    return d != nullptr && d->info.group_conv != 0 && d->info.input_channels == (d->info.precision == 1 ? 8u : 4u);
}

// What the slice merge reads of a layer, level by level (ask_ahead): 0 the
// header; 1 the first DLC slot (by the layer's DLC mask) and the ODMA slots
// of a layer with ODMA work; 2 the ODMA register-map records of a candidate;
// 3 the buckets of the registers the merge reads.
void ask_slice_merge(const layer_node* l, uint32_t level)
{
    if (level == 0) {
        layer_slots_prefetch_at<LAYER_PREFETCH_SLOTS>(l, LayerReads{});
        return;
    }
    if (l->odma_mask == 0 || l->dlc_mask == 0) {
        return;
    }
    const uint32_t first = static_cast<uint32_t>(__builtin_ctz(l->dlc_mask));
    if (first >= l->core_count) {
        return;
    }
    const dlc_slot& d = l->dlc[first];
    if (level == 1) {
        tarnwick_schedule::ask_bytes(&d, sizeof d);
        tarnwick_schedule::ask_lines(l->odma, std::min(l->odma_count, kMaskBits));
        return;
    }
    if (d.active != 1 || !merge_candidate(&d)) {
        return;
    }
    static const uint32_t kRead[] = {kSrcType.addr, kChunkLoop.addr, kLastLoop, kChunkNum, kSliceL, kSliceS};
    for (uint32_t e = 0; e < l->odma_count && e < kMaskBits; ++e) {
        AskRegisters::ask_slot(l->odma[e], level, kRead, sizeof kRead / sizeof kRead[0]);
    }
}

uint32_t cfg_rewrite_layer(const char* fn, layer_node* l)
{
    if (l->odma_mask == 0 || !merge_candidate(first_dlc(l))) {
        return RT_SUCCESS;
    }
    const uint32_t o = LAYER_KIND_ODMA;
    const uint64_t loop = get(l, o, 0, kChunkLoop);
    const uint64_t last = get(l, o, 0, branch(kLastLoop, 0));
    const uint64_t n = get(l, o, 0, branch(kChunkNum, 0, 0xFFFF));
    const bool cowork = get(l, o, 0, kCowork) != 0;
    // No chunk loop (nothing to divide by), no chunks or nothing to move:
    // the layer stays as it is.
    if (get(l, o, 0, kSrcType) != 0 || loop == 0 || n == 0) {
        return RT_SUCCESS;
    }
    const uint64_t total = last + loop * (n - 1);
    if (cowork) {
        const int64_t last1 = get(l, o, 1, branch(kLastLoop, 0));
        const int64_t n1 = get(l, o, 1, branch(kChunkNum, 0, 0xFFFF));
        if (last1 + static_cast<int64_t>(loop) * (n1 - 1) != static_cast<int64_t>(total)) {
            return RT_SUCCESS;
        }
    }
    const uint64_t sl = get(l, o, 0, branch(kSliceL, 0));
    const uint64_t ss = get(l, o, 0, branch(kSliceS, 0));
    if (sl > 2047 || total == 0) {
        return RT_SUCCESS;
    }
    uint64_t c = 1, b = 1;
    merge_split(total, loop, sl, &c, &b);
    if (c < 2) {
        return RT_SUCCESS;
    }
    for (uint32_t e = 0; e < odma_bound(l); ++e) {
        if (!has(l->odma_mask, e)) {
            continue;
        }
        struct Write {
            Field f;
            uint64_t v;
            bool cowork_only;
        };
        const Write writes[] = {
            {branch(kSliceL, 0), c * sl, false},
            {branch(kSliceS, 0), c * ss, false},
            {kChunkLoop, b, false},
            {branch(kLastLoop, 0), b, false},
            {branch(kLastChunkSkip, 0), b, true},
            {branch(kChunkNum, 0, 0xFFFF), total / (c * b), false},
        };
        for (const Write& w : writes) {
            if (w.cowork_only && !cowork) {
                continue;
            }
            if (uint32_t rc = sched_field_update(l, o, e, w.f, static_cast<uint32_t>(w.v))) {
                return ODMA_FAIL(fn, rc);
            }
        }
    }
    return RT_SUCCESS;
}

// ------------------------------------------------ data-export source masks
// The cores of the oak core table that feed ODMA channel i in cluster mode.
uint32_t cluster_cores(const model_node* m, uint32_t i)
{
    const uint32_t enabled = m->enabled_core_num;
    uint32_t from = 0, to = 0;
    if (i == 0) {
        to = enabled / 2;
    } else if (i == 1) {
        from = enabled / 2;
        to = enabled;
    }
    uint32_t bits = 0;
    for (uint32_t j = from; j < to && j < kMaskBits; ++j) {
        const uint32_t core = j < kCoreTable ? m->node->core_map[j] : j;
        if (core != kNoCore && core < kMaskBits) {
            bits |= 1u << core;
        }
    }
    return bits;
}

// The enable bit 16 of every active ODMA of a layer.
uint32_t enable_channels(const char* fn, layer_node* l)
{
    for (uint32_t e = 0; e < l->odma_count; ++e) {
        if (odma_active(l, e)) {
            if (uint32_t rc = set(l, LAYER_KIND_ODMA, e, kEnBit16, 1)) {
                return ODMA_FAIL(fn, rc);
            }
        }
    }
    return RT_SUCCESS;
}

// One walk linking exporters to the next ODMA consumer of their group:
// channel < 0 takes every active ODMA of a layer with ODMA work. With
// `enable` it first sets each layer's enable bits (enable_channels), so
// that the pass reads every layer once: a layer's enable bits are set
// before its links, and a failure keeps what the layers before it got.
uint32_t export_walk(const char* fn, model_node* m, uint32_t bits, int channel, bool enable)
{
    static const uint32_t kExport[] = {kExpAddrH31.addr}, kSource[] = {kEnBit16.addr, kSrcMskHigh.addr};
    const AskRegisters ask{kExport, 1, bits, kSource, 2, true};
    layer_node* pending = nullptr;
    return each_layer_setting(m, ask, [&](layer_node* l) -> uint32_t {
        if (enable) {
            if (uint32_t rc = enable_channels(fn, l)) {
                return rc;
            }
        }
        layer_node* p = pending != nullptr && pending->group == l->group ? pending : nullptr;
        const bool consumes = channel < 0 ? l->odma_mask != 0 : has(l->odma_mask, static_cast<uint32_t>(channel));
        if (consumes) {
            const uint32_t exporters = p != nullptr ? p->data_export_mask & bits : 0;
            for (uint32_t e = 0; e < odma_bound(l); ++e) {
                if ((channel < 0 ? odma_active(l, e) : e == static_cast<uint32_t>(channel))) {
                    if (uint32_t rc = set(l, LAYER_KIND_ODMA, e, kSrcMskHigh, ~exporters)) {
                        return ODMA_FAIL(fn, rc);
                    }
                }
            }
            if (p != nullptr) {
                if (uint32_t rc = set_cores(p, p->data_export_mask & bits, kExpAddrH31, 0)) {
                    return ODMA_FAIL(fn, rc);
                }
            }
            p = nullptr;
        }
        if ((l->data_export_mask & bits) != 0) {
            if (uint32_t rc = set_cores(l, l->data_export_mask & bits, kExpAddrH31, 1)) {
                return ODMA_FAIL(fn, rc);
            }
            pending = l;
        } else {
            pending = p;
        }
        return RT_SUCCESS;
    });
}

// --------------------------------------------------- missing ODMA registers
struct Fill {
    uint32_t addr;
    uint32_t value;
};

// Mode 1: the registers' defaults (outstanding reads and writes 15 each,
// burst bound 11, one branch, one section, one chunk loop).
constexpr Fill kDefaults[] = {{0x0, 0},  {0x4, 0},  {0x8, 0},       {0xC, 1},   {0x10, 1}, {0x14, 1}, {0x18, 0},
                              {0x1C, 0}, {0x20, 0}, {0x24, 0x0F0F}, {0x28, 11}, {0x2C, 0}, {0x30, 0}, {0x34, 0}};
// Mode 2: the channel registers that become 0, then the branch registers.
constexpr uint32_t kZeroed[] = {0x0, 0x4, 0x8, 0xC, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x2C, 0x30};
constexpr uint32_t kBranchRegs[] = {kSrcBase, kBranchBase, kLastLoop,      kChunkNum, kSliceL,
                                    kSliceS,  kSliceSel,   kLastChunkSkip, kDstAddrL};

// Every ODMA register map of the node: the ODMA source records', then the
// active slots' of every layer. Each gets the registers of `fills` it lacks.
uint32_t fill_missing(const char* fn, model_node* m, const std::vector<Fill>& fills)
{
    for (rt_list_node* n = m->odma_srcs != nullptr ? m->odma_srcs->first : nullptr; n != nullptr; n = n->next) {
        auto* s = static_cast<odma_src_node*>(n->item);
        for (const Fill& f : fills) {
            uint32_t v = 0;
            if (odma_src_csr_get_bits(s, &v, f.addr, 0xFFFFFFFFu, 0) != RT_SUCCESS) {
                if (uint32_t rc = odma_src_csr_set_bits(s, f.value, f.addr, 0xFFFFFFFFu, 0)) {
                    return ODMA_FAIL(fn, rc);
                }
            }
        }
    }
    return each_layer(m, [&](layer_node* l) -> uint32_t {
        for (uint32_t e = 0; e < l->odma_count; ++e) {
            if (!odma_active(l, e)) {
                continue;
            }
            for (const Fill& f : fills) {
                bool present = false;
                get(l, LAYER_KIND_ODMA, e, Field{f.addr, 0xFFFFFFFFu, 0}, &present);
                if (!present) {
                    if (uint32_t rc = set(l, LAYER_KIND_ODMA, e, Field{f.addr, 0xFFFFFFFFu, 0}, f.value)) {
                        return ODMA_FAIL(fn, rc);
                    }
                }
            }
        }
        return RT_SUCCESS;
    });
}

}  // namespace

uint32_t layer_odma_summary(layer_node* l, odma_summary* out)
{
    if (l == nullptr || out == nullptr) {
        return kNoLayer;
    }
    *out = odma_summary{};
    out->mask = l->odma_mask;
    out->dst0 = get(l, LAYER_KIND_ODMA, 0, kOdmaEn) & kDstTypeMask;
    out->chunks0 = channel_chunks(l, 0);
    out->dst1 = get(l, LAYER_KIND_ODMA, 1, kOdmaEn) & kDstTypeMask;
    out->chunks1 = channel_chunks(l, 1);
    return RT_SUCCESS;
}

uint32_t model_schedule_partition(model_node* m)
{
    static const char* const fn = "model_schedule_partition";
    if (!model_ready(m)) {
        return ODMA_FAIL(fn, kNoModelNode);
    }
    static const uint32_t kMode4[3] = {0, 15, 10}, kMode8[3] = {0, 63, 44};
    const uint32_t* table = nullptr;
    uint32_t data_wght = 0, min_addr = 0;
    if (m->wdbuf_partition_data_wg == 4) {
        table = kMode4;
        min_addr = 0x80000;
    } else if (m->wdbuf_partition_data_wg == 8) {
        table = kMode8;
        data_wght = 1;
        min_addr = 0x100000;
    } else {
        ODMA_LOG(fn, "error: wdbuf_partition_data_wg");
        return kBadInput;
    }
    const dev_base* base = m->device->base;
    const bool cluster = m->model_batch != m->cluster_batch;
    uint32_t last[kMaskBits];
    std::fill(std::begin(last), std::end(last), 10u);
    bool started = false;
    uint32_t group = 0;
    static const uint32_t kRegs[] = {kDataWght.addr, kWghtMin.addr, kWghtMax.addr};
    const AskRegisters ask{kRegs, sizeof kRegs / sizeof kRegs[0], ~0u};
    return each_layer_setting(m, ask, [&](layer_node* l) -> uint32_t {
        if (started && l->group != group) {
            std::fill(std::begin(last), std::end(last), 10u);
        }
        started = true;
        group = l->group;
        for (uint32_t c = 0; c < core_bound(l); ++c) {
            const dlc_slot* d = has(l->dlc_mask, c) ? dlc_at(l, c) : nullptr;
            if (d == nullptr) {
                continue;
            }
            uint32_t k = l->odma_mask;
            if (k != 0 && cluster) {
                k = 1;
                const uint32_t enabled = m->enabled_core_num;
                for (uint32_t j = enabled / 2; j < enabled && j < kCoreTable; ++j) {
                    if (m->node->core_map[j] == c) {
                        k = 2;
                        break;
                    }
                }
            } else if ((dlc_slot_flags(d) & DLC_FLAG_WDBUF_CHANGE) != 0) {
                k = 1;
            }
            const uint32_t v = k >= 1 && k <= 3 ? table[k - 1] : last[c];
            if (c >= base->soc.core_num || base->dlc == nullptr) {
                return ODMA_FAIL(fn, kNoModelNode);
            }
            const uint64_t size = base->dlc[c].wdbuf_size;
            if ((size >> 32) != 0) {
                return ODMA_ASSERT(fn, "wdbuf size from driver is exceeding maximum limits");
            }
            const struct {
                Field f;
                uint32_t v;
            } writes[] = {{kDataWght, data_wght},
                          {kSlv0Slv1, v},
                          {kWghtMin, min_addr},
                          {kWghtMax, static_cast<uint32_t>(size - 1)}};
            for (const auto& w : writes) {
                if (uint32_t rc = set(l, LAYER_KIND_DLC, c, w.f, w.v)) {
                    return ODMA_FAIL(fn, rc);
                }
            }
            last[c] = get(l, LAYER_KIND_DLC, c, kSlv0Slv1);
        }
        return RT_SUCCESS;
    });
}

uint32_t model_schedule_odma_src_mask(model_node* m)
{
    static const char* const fn = "model_schedule_odma_src_mask";
    if (!model_ready(m)) {
        return ODMA_FAIL(fn, kNoModelNode);
    }
    if (m->model_batch == m->cluster_batch) {
        return export_walk(fn, m, 0xFFFFFFFFu, -1, true);
    }
    // Cluster mode: one walk per channel, the first with the enable bits.
    if (m->odma_num == 0) {
        return each_layer(m, [](layer_node* l) { return enable_channels(fn, l); });
    }
    uint32_t rc = RT_SUCCESS;
    for (uint32_t i = 0; i < m->odma_num && i < kMaskBits && rc == RT_SUCCESS; ++i) {
        rc = export_walk(fn, m, cluster_cores(m, i), static_cast<int>(i), i == 0);
    }
    return rc;
}

uint32_t model_schedule_odma_cfg_rewrite(model_node* m)
{
    static const char* const fn = "model_schedule_odma_cfg_rewrite";
    if (!model_ready(m)) {
        return ODMA_FAIL(fn, kNoModelNode);
    }
    // The merge does so little for most layers that its levels are asked for
    // six layers apart (two left its misses waiting at 10,000 layers).
    constexpr uint32_t kMergeSpacing = 6;
    return each_layer_asking(m, AskRegisters::kLevels, kMergeSpacing, ask_slice_merge,
                             [&](layer_node* l) { return cfg_rewrite_layer(fn, l); });
}

uint32_t model_schedule_odma_pingpong(model_node* m)
{
    static const char* const fn = "model_schedule_odma_pingpong";
    uint32_t h = 0;
    return odma_walk(fn, m, true, [&](layer_node* l, const odma_summary& s, const OdmaWalk& walk) -> uint32_t {
        if ((s.dst0 | s.dst1 | walk.prev.dst0 | walk.prev.dst1) != 0) {
            h = 0;
        }
        const uint32_t w = walk.same_as_prev(s) ? h : 0;
        if (layer_node* p = walk.prev_layer) {
            uint32_t rc = set_cores(p, p->data_export_mask, kNxtFromPing, w ^ 1u);
            if (rc == RT_SUCCESS) {
                rc = set_cores(p, p->data_export_mask, kDataCfg5, w);
            }
            if (rc != RT_SUCCESS) {
                return ODMA_FAIL(fn, rc);
            }
        }
        const bool fresh = ((s.mask & 1u) != 0 && s.dst0 == 0) || ((s.mask & 2u) != 0 && s.dst1 == 0);
        if (l->ping_only != 0 || fresh) {
            const uint32_t cur = l->ping_only != 0 ? 1u : w ^ 1u;
            const uint32_t bit6 = l->ping_only != 0 ? 0u : w;
            for (uint32_t c = 0; c < core_bound(l); ++c) {
                const dlc_slot* d = dlc_at(l, c);
                if (d == nullptr || !(has(l->data_export_mask, c) || (dlc_slot_flags(d) & DLC_FLAG_WDBUF_WRITE) != 0)) {
                    continue;
                }
                uint32_t rc = set(l, LAYER_KIND_DLC, c, kCurFromPing, cur);
                if (rc == RT_SUCCESS) {
                    rc = set(l, LAYER_KIND_DLC, c, kDataCfg6, bit6);
                }
                if (rc != RT_SUCCESS) {
                    return ODMA_FAIL(fn, rc);
                }
            }
        }
        if ((s.mask & 1u) != 0) {
            h = ((s.chunks0 & 0xFF) + w) & 1u;
        } else if ((s.mask & 2u) != 0) {
            h = ((s.chunks1 & 0xFF) + w) & 1u;
        } else {
            h = w;
        }
        return RT_SUCCESS;
    });
}

uint32_t model_schedule_odma_reset(model_node* m)
{
    static const char* const fn = "model_schedule_odma_reset";
    return odma_walk(fn, m, false, [&](layer_node* l, const odma_summary& s, const OdmaWalk& walk) -> uint32_t {
        const bool kept = walk.same_as_prev(s) && (s.dst0 | s.dst1 | walk.prev.dst0 | walk.prev.dst1) == 0;
        if (kept) {
            return RT_SUCCESS;
        }
        uint32_t rc = walk.prev_layer != nullptr ? each_channel(walk.prev_layer, schedule_odma_poll_idle) : 0;
        if (rc == RT_SUCCESS) {
            rc = each_channel(l, schedule_odma_dma_dis);
        }
        return rc != RT_SUCCESS ? ODMA_FAIL(fn, rc) : rc;
    });
}

uint32_t model_schedule_odma_csr_default(model_node* m)
{
    static const char* const fn = "model_schedule_odma_csr_default";
    if (!model_ready(m)) {
        return ODMA_FAIL(fn, kNoModelNode);
    }
    if (m->idma != 1) {
        return RT_SUCCESS;
    }
    return fill_missing(fn, m, std::vector<Fill>(std::begin(kDefaults), std::end(kDefaults)));
}

uint32_t model_schedule_odma_csr_zero_fill(model_node* m)
{
    static const char* const fn = "model_schedule_odma_csr_zero_fill";
    if (!model_ready(m)) {
        return ODMA_FAIL(fn, kNoModelNode);
    }
    if (uint32_t rc = model_schedule_odma_csr_default(m)) {
        return rc;
    }
    if (m->idma != 2) {
        return RT_SUCCESS;
    }
    std::vector<Fill> fills;
    for (uint32_t addr : kZeroed) {
        fills.push_back({addr, 0});
    }
    const uint32_t branches = std::min<uint32_t>(m->device->base->soc.odma_bnum, ODMA_BRANCH_REGS);
    for (uint32_t k = 0; k < branches; ++k) {
        for (uint32_t reg : kBranchRegs) {
            fills.push_back({reg + 4 * k, 0});
        }
    }
    return fill_missing(fn, m, fills);
}
