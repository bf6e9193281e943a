// Parameter fetches of the DLC cores' CTRANS read engines over a model node's
// layer list: fetches that an earlier layer of the pipeline already made are
// dropped, every remaining fetch moves one layer earlier (into a new layer
// when the predecessor cannot take it) so that it overlaps the previous
// layer's compute, the read engines get their CSR-load handshake, and the
// parameter buffer halves alternate within a group.
#include <algorithm>
#include <iterator>

#include "model_schedule.h"
#include "rt_error.h"
#include "rt_log.h"
#include "schedule_common.h"
#include "schedule_ctrans.h"
#include "schedule_dlc_slot.h"
#include "schedule_fields.h"
#include "schedule_ops.h"
#include "schedule_passes.h"

namespace {

using tarnwick_schedule::AskRegisters;
using tarnwick_schedule::RegisterLookahead;

// Logs at error level with the caller's name plus this file and line, so a failure names the
// public entry point that was running rather than the helper that hit it.
#define CTRANS_LOG(fn, ...) rt_log(RT_LOG_MODULE, RT_LOG_ERROR, (fn), __FILE__, __LINE__, __VA_ARGS__)
// The comma expression logs the code and its text, then evaluates to rc, so callers can write
// `return CTRANS_FAIL(fn, rc);` in one step.
#define CTRANS_FAIL(fn, rc) (CTRANS_LOG((fn), "ret:%d, %s", static_cast<int>(rc), sched_error_text(rc)), (rc))

// Returned when the model node or its layer list is missing; kNoLayer covers a null layer
// argument, and kBadSource a source index above 1.
constexpr uint32_t kNoModelNode = 500082;
constexpr uint32_t kNoLayer = 500090;
constexpr uint32_t kBadSource = 500097;
// Per-core masks are 32-bit words, so cores at index 32 or above are never visited; core_bound
// caps every core loop here.
constexpr uint32_t kMaskBits = 32;
// Layer ids run from 0 to 65535, so a list of 65537 layers fails renumbering on its last one.
constexpr uint32_t kLayerIdLimit = 65536;
constexpr uint32_t kDescSource0 = DLC_ADDR_QUANT;  // buffer record of source 0
constexpr uint32_t kDescSource1 = DLC_ADDR_LUT;    // ... and of source 1

// ------------------------------------------------------------- registers
using Field = sched_field;
// The range is inclusive at both ends, so lo == hi names one bit: kSrcMask0 is bit 11 alone, while
// kSrcMaskBoth spans bits 11 and 12.
constexpr Field bits(uint32_t addr, uint32_t lo, uint32_t hi) { return sched_bits(addr, lo, hi); }

constexpr uint32_t kSrcConfig = 0x10D8;  // OAK_CTRANS_RD_ENGINE_SRC_CONFIG
constexpr uint32_t kConfig = 0x10DC;     // OAK_CTRANS_RD_ENGINE_CONFIG
constexpr Field kSliceNum = bits(kSrcConfig, 0, 4);
// Four bits, 9 through 12, so writing 15 sets all of them, which move_into does on cores a layer
// has no DLC slot for.
constexpr Field kSrcMaskAll = bits(kSrcConfig, 9, 12);
constexpr Field kSrcMask0 = bits(kSrcConfig, 11, 11);
constexpr Field kSrcMask1 = bits(kSrcConfig, 12, 12);
// In the two-bit value, bit 0 is source 0's mask and bit 1 is source 1's, so 3 means neither
// source is fetched.
constexpr Field kSrcMaskBoth = bits(kSrcConfig, 11, 12);
constexpr Field kSrcConfigHigh = bits(kSrcConfig, 13, 17);
constexpr Field kAddrHigh0 = bits(0x10F4, 24, 27);
constexpr Field kAddrHigh1 = bits(0x10F4, 28, 31);
constexpr Field kAddr0 = bits(0x10C8, 0, 31);
constexpr Field kAddr1 = bits(0x10D0, 0, 31);
constexpr Field kLength0 = bits(0x10CC, 0, 15);
constexpr Field kLength1 = bits(0x10D4, 0, 15);
constexpr Field kNextLayerOc = bits(kConfig, 0, 11);
constexpr Field kQuantFetch = bits(kConfig, 19, 21);
constexpr Field kPreluFetch = bits(kConfig, 22, 22);
constexpr Field kLutFetch = bits(kConfig, 23, 23);
constexpr Field kLut3rd = bits(kConfig, 24, 24);
// Overlaps kPreluFetch, kLutFetch and kLut3rd (bits 22 to 24), so writing 0 here clears all three
// in one step.
constexpr Field kSource1Fetch = bits(kConfig, 22, 24);
constexpr Field kRdEngineEn = bits(kConfig, 25, 25);
constexpr Field kRdEngineCsrLoad = bits(kConfig, 26, 26);
constexpr Field kScaleFactorMask = bits(0x234, 1, 1);
constexpr Field kScaleLutMask = bits(0x234, 2, 2);
constexpr Field kReluEn = bits(0x1200, 9, 9);
constexpr Field kLutEn = bits(0x1200, 11, 11);
constexpr Field kLutPoly1st = bits(0x1200, 14, 14);
constexpr Field kBufSource0 = bits(0x1204, 0, 0);
constexpr Field kBufHalf0 = bits(0x1204, 1, 1);
constexpr Field kBufSource1 = bits(0x1204, 2, 2);
constexpr Field kBufHalf1 = bits(0x1204, 3, 3);
constexpr Field kBufPrelu = bits(0x1204, 6, 6);
// Whole 32-bit registers that schedule_cdma_csr_cpy hands over only when the destination lacks
// them and the source has them.
constexpr Field kWhole[] = {bits(0x600, 0, 31), bits(0x2C, 0, 31), bits(0x30, 0, 31)};

// When present is given, it reports whether the layer's DLC record for core c holds this register
// at all.
uint32_t get(layer_node* l, uint32_t c, Field f, bool* present = nullptr)
{
    return sched_field_get(l, LAYER_KIND_DLC, c, f, present);
}
uint32_t set(layer_node* l, uint32_t c, Field f, uint32_t v) { return sched_field_set(l, LAYER_KIND_DLC, c, f, v); }
uint32_t update(layer_node* l, uint32_t c, Field f, uint32_t v)
{
    return sched_field_update(l, LAYER_KIND_DLC, c, f, v);
}

// What masks off one source: each field with the value it gets.
struct Clear {
    Field f;
    uint32_t v;
};
// The scale-factor mask must stay the last entry, because schedule_cdma_csr_cpy moves every entry
// except the final one.
constexpr Clear kClear0[] = {{kSrcMask0, 1},    {kAddrHigh0, 0},  {kAddr0, 0},          {kLength0, 0},
                             {kNextLayerOc, 0}, {kQuantFetch, 0}, {kScaleFactorMask, 1}};
// Masks source 1 and zeroes its address, length and the three fetch bits together, then sets the
// scale LUT mask.
constexpr Clear kClear1[] = {{kSrcMask1, 1}, {kAddrHigh1, 0},    {kAddr1, 0},
                             {kLength1, 0},  {kSource1Fetch, 0}, {kScaleLutMask, 1}};

// ------------------------------------------------------------ the layers
bool has(uint32_t mask, uint32_t i) { return i < kMaskBits && (mask >> i & 1u) != 0; }
// Keeps indexes into the kMaskBits-sized arrays and mask shifts in range even when a layer reports
// more than 32 cores.
uint32_t core_bound(const layer_node* l) { return std::min(l->core_count, kMaskBits); }
// Accepts a null layer and returns null, so asking for the first layer's predecessor slot needs no
// separate check.
dlc_slot* dlc_at(layer_node* l, uint32_t c)
{
    return l != nullptr ? static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, c)) : nullptr;
}
layer_node* layer_of(rt_list_node* n) { return n != nullptr ? static_cast<layer_node*>(n->item) : nullptr; }

// Sources 0 and 1 fetched on core c (SRC_MASK bits 11 and 12 clear); an
// absent source register fetches both.
uint32_t fetched(layer_node* l, uint32_t c) { return get(l, c, kSrcMaskBoth) ^ 3u; }

// Where a layer of the walk sits against its group: `boundary` is the
// position of the nearest earlier layer of another group, so that a layer
// seen at position q is in the current layer's group when q > boundary.
struct GroupWalk {
    uint64_t position = 0;
    int64_t boundary = -1;
    bool started = false;
    uint32_t group = 0;

    // Call once per layer, before asking in_group about it, and pair it with leave(). Example:
    // positions 0 and 1 in group A and position 2 in group B set boundary to 1, so a layer seen at
    // 1 is out of group and one seen at 2 is in.
    void enter(const layer_node* l)
    {
        if (started && l->group != group) {
            boundary = static_cast<int64_t>(position) - 1;
        }
        started = true;
        group = l->group;
    }
    // Only the last group change counts, so if the walk returns to a group it left earlier, layers
    // from before that change are treated as another group.
    bool in_group(int64_t seen) const { return seen > boundary; }
    void leave() { ++position; }
};

// ------------------------------------------------------ duplicate removal
// The nearest earlier layer with a source-1 tag on each core.
struct TagSeen {
    layer_node* layer = nullptr;
    int64_t position = -1;
};

// A source-0 fetch is dropped only when the immediately preceding layer, whatever its group,
// fetched source 0 on the same core, in the same pipeline, at an earlier batch. A source-1 fetch
// is dropped when the nearest earlier tagged layer on that core is in the same group and matches
// on tag and both key parts.
uint32_t drop_duplicates(const char* fn, model_node* m)
{
    GroupWalk walk;
    TagSeen tags[kMaskBits];
    layer_node* prev = nullptr;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        layer_node* l = layer_of(n);
        walk.enter(l);
        for (uint32_t c = 0; c < core_bound(l); ++c) {
            dlc_slot* d = has(l->dlc_mask, c) ? dlc_at(l, c) : nullptr;
            if (d == nullptr) {
                continue;
            }
            const dlc_slot* p = dlc_at(prev, c);
            if (dlc_source0_flag(d) != 0 && p != nullptr && dlc_source0_flag(p) != 0 && prev->pipeline == l->pipeline &&
                prev->batch < l->batch && d->addrs[kDescSource0].type >= 3) {
                // Masks the source in the registers and resets its buffer record, so neither this
                // pass nor move_up sees the fetch again.
                if (uint32_t rc = schedule_cdma_csr_clear(l, c, 0)) {
                    return CTRANS_FAIL(fn, rc);
                }
                addr_desc_default(&d->addrs[kDescSource0]);
            }
            const TagSeen& t = tags[c];
            // t.position is checked against the current group boundary, so a matching tag left
            // over from an earlier group never suppresses a fetch.
            if (dlc_source1_tag(d) != 0 && t.layer != nullptr && walk.in_group(t.position)) {
                const dlc_slot* e = dlc_at(t.layer, c);
                if (e != nullptr && dlc_source1_tag(e) == dlc_source1_tag(d) &&
                    dlc_source1_key_word(e) == dlc_source1_key_word(d) &&
                    dlc_source1_key_byte(e) == dlc_source1_key_byte(d) && dlc_no_merge(d) == 0) {
                    if (uint32_t rc = schedule_cdma_csr_clear(l, c, 1)) {
                        return CTRANS_FAIL(fn, rc);
                    }
                    addr_desc_default(&d->addrs[kDescSource1]);
                }
            }
        }
        // Runs after this layer's clears and before the next layer is visited, so the layer is
        // updated before its tags are recorded and before it becomes prev.
        if (uint32_t rc = model_layer_update(l)) {
            return CTRANS_FAIL(fn, rc);
        }
        // Recorded after the duplicate check, so a layer is compared only with strictly earlier
        // layers, never with itself.
        for (uint32_t c = 0; c < core_bound(l); ++c) {
            const dlc_slot* d = dlc_at(l, c);
            if (d != nullptr && dlc_source1_tag(d) != 0) {
                tags[c] = TagSeen{l, static_cast<int64_t>(walk.position)};
            }
        }
        prev = l;
        walk.leave();
    }
    return RT_SUCCESS;
}

// --------------------------------------------------------------- move-up
struct Need {
    // need holds bit 0 for source 0 and bit 1 for source 1 on each core; hold keeps the source-1
    // hold value that goes with it.
    uint32_t need[kMaskBits] = {};
    uint32_t hold[kMaskBits] = {};
};

// Whether the predecessor p of s can take s's fetches.
bool predecessor_takes(layer_node* p, layer_node* s, const Need& now, const Need& before)
{
    // A fetch never crosses into a different group, and the first layer has no predecessor to take
    // it.
    if (p == nullptr || p->group != s->group) {
        return false;
    }
    // Cores missing a slot on either side put no limit on the move.
    for (uint32_t c = 0; c < std::min(core_bound(p), core_bound(s)); ++c) {
        const dlc_slot* dp = dlc_at(p, c);
        const dlc_slot* ds = dlc_at(s, c);
        if (dp == nullptr || ds == nullptr) {
            continue;
        }
        // The predecessor cannot take a source-1 fetch when it also fetches source 1 and either
        // layer holds its LUT parameters.
        const bool lut_held =
            (now.need[c] & 2u) != 0 && (before.need[c] & 2u) != 0 && (now.hold[c] != 0 || before.hold[c] != 0);
        // A source-0 buffer record with a producer keeps the fetch out of an existing predecessor;
        // move_into carries that producer along only into a new layer.
        const bool produced = (now.need[c] & 1u) != 0 && addr_has_producer(&ds->addrs[kDescSource0]);
        if ((dlc_slot_flags(dp) & DLC_FLAG_WDBUF_WRITE) != 0 || lut_held || produced) {
            return false;
        }
    }
    return true;
}

// A new layer with s's id and pipeline where the layer list's order puts it:
// directly in front of s when every layer before s has a lower id (the walk
// knows), else through the list's ordered insert. The layer in front of s
// afterwards, or NULL (code in *rc).
layer_node* insert_before(model_node* m, rt_list_node* at, uint32_t max_id_before, bool any_before, uint32_t* rc)
{
    layer_node* s = layer_of(at);
    // The direct link is used only when the walk has proved that every earlier id is below s's;
    // otherwise the list's ordered insert places the new layer, and the layer then in front of s
    // is returned. Example: earlier ids up to 4 and s at id 5 take the direct link.
    if (at->prev == nullptr || (any_before && max_id_before >= s->layer_id)) {
        *rc = model_layer_insert(m, s->layer_id, s->pipeline);
        return *rc == RT_SUCCESS ? layer_of(at->prev) : nullptr;
    }
    // The new layer reuses s's id, so the ids stay non-decreasing until renumber assigns new ones.
    layer_node* t = layer_node_new(m, s->layer_id, s->pipeline);
    rt_list_node* node = nullptr;
    if (t != nullptr) {
        t->model = m;
        node = rt_list_insert_after(m->layers, at->prev, t);
    }
    if (node == nullptr) {
        // Frees t when linking failed; when allocation itself failed, t is already null.
        layer_node_free(t);
        *rc = RT_ERR_NO_MEMORY;
        return nullptr;
    }
    *rc = RT_SUCCESS;
    return t;
}

// Every core of t outside its dlc_mask is masked first, so a new layer fetches only what is moved
// into it.
uint32_t move_into(layer_node* t, layer_node* s, const Need& now)
{
    t->group = s->group;
    for (uint32_t c = 0; c < core_bound(t); ++c) {
        if (!has(t->dlc_mask, c)) {
            if (uint32_t rc = set(t, c, kSrcMaskAll, 15)) {
                return rc;
            }
        }
        if (c >= core_bound(s)) {
            continue;
        }
        // The register copy resets s's source-0 fields to their cleared values, so s no longer
        // fetches them.
        if ((now.need[c] & 1u) != 0) {
            if (uint32_t rc = schedule_cdma_csr_cpy(t, s, c, 0)) {
                return rc;
            }
            dlc_slot* ds = dlc_at(s, c);
            dlc_slot* dt = dlc_at(t, c);
            // Moves the producer from s's buffer record to t's, so only t still names it.
            if (ds != nullptr && dt != nullptr && addr_has_producer(&ds->addrs[kDescSource0])) {
                dt->addrs[kDescSource0] = ds->addrs[kDescSource0];
                addr_drop_producer(&ds->addrs[kDescSource0]);
            }
        }
        if ((now.need[c] & 2u) != 0) {
            if (uint32_t rc = schedule_cdma_csr_cpy(t, s, c, 1)) {
                return rc;
            }
        }
    }
    // Both layers are updated, t first, and the first failing code is returned.
    if (uint32_t rc = model_layer_update(t)) {
        return rc;
    }
    return model_layer_update(s);
}

// Walks the layers once, from front to back. A fetch moved into t is not looked at again, because
// t is already behind the walk, so each fetch moves at most one layer.
uint32_t move_up(const char* fn, model_node* m)
{
    Need before;
    uint32_t max_id = 0;
    bool any = false;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        layer_node* s = layer_of(n);
        Need now;
        bool needed = false;
        for (uint32_t c = 0; c < core_bound(s); ++c) {
            // Only read-engine cores have fetches to move; on the others need stays 0.
            if (has(s->read_engine_mask, c)) {
                now.need[c] = fetched(s, c);
                now.hold[c] = get(s, c, kLut3rd);
                needed = needed || now.need[c] != 0;
            }
        }
        if (needed) {
            layer_node* t = layer_of(n->prev);
            // t is null for the first layer, and predecessor_takes then refuses, so a new front
            // layer is inserted.
            if (!predecessor_takes(t, s, now, before)) {
                uint32_t rc = RT_SUCCESS;
                t = insert_before(m, n, max_id, any, &rc);
                if (t == nullptr) {
                    return CTRANS_FAIL(fn, rc != RT_SUCCESS ? rc : uint32_t{RT_ERR_NO_MEMORY});
                }
            }
            if (uint32_t rc = move_into(t, s, now)) {
                return CTRANS_FAIL(fn, rc);
            }
            // The id of the layer that took the move joins the running maximum that insert_before
            // checks later layers against.
            max_id = std::max(max_id, t->layer_id);
            any = true;
        }
        // Rebuilds now from s's slot flags after the move, so the next layer's predecessor_takes
        // sees what s will still fetch, together with the bits just moved out.
        for (uint32_t c = 0; c < core_bound(s); ++c) {
            if (const dlc_slot* d = dlc_at(s, c)) {
                now.hold[c] = dlc_source1_hold(d);
                now.need[c] |= (dlc_source0_flag(d) != 0 ? 1u : 0u) | (dlc_source1_tag(d) != 0 ? 2u : 0u);
            }
        }
        before = now;
        // After this, max_id is the largest id of every layer up to and including s.
        max_id = any ? std::max(max_id, s->layer_id) : s->layer_id;
        any = true;
    }
    return RT_SUCCESS;
}

// Assigns ids 0, 1, 2 and so on in list order. On overflow it stops, and the layers already
// visited keep their new ids.
uint32_t renumber(const char* fn, model_node* m)
{
    uint32_t id = 0;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next, ++id) {
        if (id >= kLayerIdLimit) {
            CTRANS_LOG(fn, "ret:%d, assert error: %s", static_cast<int>(RT_ERR_ASSERT),
                       "layer id is exceeding maximum limits");
            return RT_ERR_ASSERT;
        }
        layer_of(n)->layer_id = id;
    }
    return RT_SUCCESS;
}

bool model_ready(const model_node* m) { return m != nullptr && m->layers != nullptr; }

}  // namespace

// Writes the source's Clear table for core c in order and stops at the first failing write,
// leaving the earlier writes in place.
uint32_t schedule_cdma_csr_clear(layer_node* l, uint32_t c, uint32_t s)
{
    static const char* const fn = "schedule_cdma_csr_clear";
    if (l == nullptr) {
        return CTRANS_FAIL(fn, kNoLayer);
    }
    if (s > 1) {
        return CTRANS_FAIL(fn, kBadSource);
    }
    // The source is 0 or 1 here, checked above.
    const Clear* first = s == 0 ? std::begin(kClear0) : std::begin(kClear1);
    const Clear* last = s == 0 ? std::end(kClear0) : std::end(kClear1);
    for (const Clear* x = first; x != last; ++x) {
        if (uint32_t rc = set(l, c, x->f, x->v)) {
            return CTRANS_FAIL(fn, rc);
        }
    }
    return RT_SUCCESS;
}

// Moves the listed fields from src to dst and resets them in src. Fields that only go along are
// copied and stay in src, and some dst fields are filled only when dst has no value of its own.
uint32_t schedule_cdma_csr_cpy(layer_node* dst, layer_node* src, uint32_t c, uint32_t s)
{
    static const char* const fn = "schedule_cdma_csr_cpy";
    if (dst == nullptr || src == nullptr) {
        return CTRANS_FAIL(fn, kNoLayer);
    }
    if (s > 1) {
        return CTRANS_FAIL(fn, kBadSource);
    }
    // Read from src, written into dst, src reset.
    auto move = [&](Field f, uint32_t reset) -> uint32_t {
        // Leaves src untouched when the write to dst fails.
        uint32_t rc = set(dst, c, f, get(src, c, f));
        return rc != RT_SUCCESS ? rc : set(src, c, f, reset);
    };
    auto copy = [&](Field f) {
        return set(dst, c, f, get(src, c, f));
    };
    uint32_t rc = RT_SUCCESS;
    // Source 0 moves the mask bit, the address high bits, the address, the length, the next-layer
    // OC count and the quant fetch bits.
    if (s == 0) {
        // Every field the clear touches but the scale-factor mask.
        for (const Clear* x = std::begin(kClear0); x + 1 != std::end(kClear0); ++x) {
            if ((rc = move(x->f, x->v)) != RT_SUCCESS) {
                return CTRANS_FAIL(fn, rc);
            }
        }
    } else {
        // NEXT_LAYER_OC_NUM goes along only with PReLU parameters of a layer
        // that fetches no quantization parameters.
        const dlc_slot* d = dlc_at(src, c);
        // The slot is read before any move, so the flags describe src as it stood.
        const bool oc_too = d != nullptr && dlc_no_merge(d) != 0 && dlc_source0_flag(d) == 0;
        // Read before the moves, because the kLut3rd move resets it in src to 0.
        const uint32_t lut_3rd = get(src, c, kLut3rd);
        const struct {
            Clear x;
            bool wanted;
        } moves[] = {{{kSrcMask1, 1}, true}, {{kAddrHigh1, 0}, true},  {{kAddr1, 0}, true},
                     {{kLength1, 0}, true},  {{kPreluFetch, 0}, true}, {{kNextLayerOc, 0}, oc_too},
                     {{kLutFetch, 0}, true}, {{kLut3rd, 0}, true}};
        for (const auto& mv : moves) {
            if (mv.wanted && (rc = move(mv.x.f, mv.x.v)) != RT_SUCCESS) {
                return CTRANS_FAIL(fn, rc);
            }
        }
        if ((rc = copy(kLutPoly1st)) != RT_SUCCESS) {
            return CTRANS_FAIL(fn, rc);
        }
        // The LUT enable is copied only when src's LUT-3rd bit was clear and dst already enables
        // ReLU.
        if (lut_3rd == 0 && get(dst, c, kReluEn) != 0 && (rc = copy(kLutEn)) != RT_SUCCESS) {
            return CTRANS_FAIL(fn, rc);
        }
    }
    // A zero slice count in dst is raised to 1.
    if (get(dst, c, kSliceNum) == 0 && (rc = set(dst, c, kSliceNum, 1)) != RT_SUCCESS) {
        return CTRANS_FAIL(fn, rc);
    }
    // Zero in dst, whether the field is unset or the register absent, takes src's value; a nonzero
    // value in dst is kept.
    if (get(dst, c, kSrcConfigHigh) == 0 && (rc = copy(kSrcConfigHigh)) != RT_SUCCESS) {
        return CTRANS_FAIL(fn, rc);
    }
    // Never overwrites a register dst already has, even one holding zero.
    for (const Field& f : kWhole) {
        bool in_dst = false, in_src = false;
        get(dst, c, f, &in_dst);
        const uint32_t v = get(src, c, f, &in_src);
        if (!in_dst && in_src && (rc = set(dst, c, f, v)) != RT_SUCCESS) {
            return CTRANS_FAIL(fn, rc);
        }
    }
    return RT_SUCCESS;
}

// The passes run in this order, so only fetches that survive duplicate removal move earlier, and
// the ids shared by inserted layers are rewritten last. The first failing pass stops the run, and
// changes made by earlier passes stay.
uint32_t model_schedule_cdma_prefetch(model_node* m)
{
    static const char* const fn = "model_schedule_cdma_prefetch";
    if (!model_ready(m)) {
        return CTRANS_FAIL(fn, kNoModelNode);
    }
    if (uint32_t rc = drop_duplicates(fn, m)) {
        return rc;
    }
    if (uint32_t rc = move_up(fn, m)) {
        return rc;
    }
    return renumber(fn, m);
}

uint32_t model_schedule_cdma_csr_load(model_node* m)
{
    static const char* const fn = "model_schedule_cdma_csr_load";
    if (!model_ready(m)) {
        return CTRANS_FAIL(fn, kNoModelNode);
    }
    GroupWalk walk;
    layer_node* exporter[kMaskBits] = {};
    int64_t exported_at[kMaskBits];
    std::fill(std::begin(exported_at), std::end(exported_at), int64_t{-1});
    static const uint32_t kRegs[] = {kConfig};
    // Asks ahead only for the CONFIG register; at(i) is given each layer's index in list order.
    const RegisterLookahead ahead(m, AskRegisters{kRegs, 1, ~0u});
    size_t i = 0;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next, ++i) {
        ahead.at(i);
        layer_node* l = layer_of(n);
        walk.enter(l);
        for (uint32_t c = 0; c < core_bound(l); ++c) {
            if (!has(l->dlc_mask, c)) {
                continue;
            }
            const dlc_slot* d = dlc_at(l, c);
            // A read engine stays enabled on a core outside read_engine_mask when its slot carries
            // the read-engine-on flag.
            const bool kept_on = d != nullptr && (dlc_slot_flags(d) & DLC_FLAG_READ_ENGINE_ON) != 0;
            uint32_t rc = update(l, c, kRdEngineEn, has(l->read_engine_mask, c) || kept_on ? 1u : 0u);
            if (rc == RT_SUCCESS) {
                rc = update(l, c, kRdEngineCsrLoad, 0);
            }
            if (rc != RT_SUCCESS) {
                return CTRANS_FAIL(fn, rc);
            }
        }
        for (uint32_t c = 0; c < core_bound(l); ++c) {
            // The load handshake is issued only on read-engine cores that fetch at least one
            // source and are not themselves exporting data.
            if (!has(l->read_engine_mask, c) || fetched(l, c) == 0 || has(l->data_export_mask, c)) {
                continue;
            }
            uint32_t rc = schedule_dlc_csr_load_en(l, c);
            if (rc == RT_SUCCESS) {
                rc = schedule_dlc_csr_load_dis(l, c);
            }
            // Polls the nearest earlier exporting layer on this core once, but only when that
            // layer lies in the current group.
            if (rc == RT_SUCCESS && exporter[c] != nullptr && walk.in_group(exported_at[c])) {
                rc = schedule_dlc_poll_7c_once(exporter[c], c);
            }
            if (rc != RT_SUCCESS) {
                return CTRANS_FAIL(fn, rc);
            }
        }
        // Recorded after this layer's own handshakes, so a layer that exports is never polled for
        // itself.
        for (uint32_t c = 0; c < core_bound(l); ++c) {
            if (has(l->data_export_mask, c)) {
                exporter[c] = l;
                exported_at[c] = static_cast<int64_t>(walk.position);
            }
        }
        walk.leave();
    }
    return RT_SUCCESS;
}

// Per core and group, each source's buffer half starts at 0 and flips after every layer that
// fetches that source. Example: source 0 fetched in a group's first and third layers writes half
// 0, then 1, then 1, and flips back to 0 afterwards.
uint32_t model_schedule_cdma_pingpong(model_node* m)
{
    static const char* const fn = "model_schedule_cdma_pingpong";
    if (!model_ready(m)) {
        return CTRANS_FAIL(fn, kNoModelNode);
    }
    // used gathers, per core, the sources fetched so far in the current group; hold keeps the
    // LUT-3rd value from the latest source-1 fetch.
    uint32_t used[kMaskBits] = {}, hold[kMaskBits] = {};
    uint8_t half0[kMaskBits] = {}, half1[kMaskBits] = {};
    uint32_t group = 0;
    // The walk changes no links of the list: it asks ahead through an array
    // of the layers for the two registers it reads (asking for the one it
    // sets as well made it slower at both sizes).
    static const uint32_t kRegs[] = {kConfig, kSrcConfig};
    const RegisterLookahead ahead(m, AskRegisters{kRegs, 2, ~0u});
    size_t i = 0;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next, ++i) {
        ahead.at(i);
        layer_node* l = layer_of(n);
        // All per-core state restarts at each group change. The first layer, when in group 0,
        // needs no reset because the arrays start at zero.
        if (l->group != group) {
            std::fill(std::begin(used), std::end(used), 0u);
            std::fill(std::begin(hold), std::end(hold), 0u);
            std::fill(std::begin(half0), std::end(half0), uint8_t{0});
            std::fill(std::begin(half1), std::end(half1), uint8_t{0});
            group = l->group;
        }
        for (uint32_t c = 0; c < core_bound(l); ++c) {
            if (!has(l->dlc_mask, c)) {
                continue;
            }
            const uint32_t v = get(l, c, kLut3rd);
            bool present = false;
            const uint32_t masks = get(l, c, kSrcMaskBoth, &present);
            uint32_t on = 0;
            // An absent source-config register counts as fetching nothing here, unlike fetched(),
            // which reads an absent register as both sources.
            if (present && masks != 3u) {
                on = masks ^ 3u;
                used[c] |= on;
                if ((on & 2u) != 0) {
                    hold[c] = v;
                }
            }
            // At most five writes: two for source 0 and up to three for source 1.
            Clear writes[5];
            size_t count = 0;
            if ((used[c] & 1u) != 0) {
                writes[count++] = {kBufSource0, 1};
                writes[count++] = {kBufHalf0, half0[c]};
            }
            // Once the group's latest source-1 fetch held its parameters, source 1 is switched off
            // the buffer and no half is written.
            if ((used[c] & 2u) != 0 && hold[c] != 0) {
                writes[count++] = {kBufSource1, 0};
            } else if ((used[c] & 2u) != 0) {
                writes[count++] = {kBufSource1, 1};
                writes[count++] = {kBufHalf1, half1[c]};
                if (get(l, c, kPreluFetch) != 0) {
                    writes[count++] = {kBufPrelu, 1};
                }
            }
            for (size_t i = 0; i < count; ++i) {
                if (uint32_t rc = set(l, c, writes[i].f, writes[i].v)) {
                    return CTRANS_FAIL(fn, rc);
                }
            }
            // Flips only for sources this layer fetched itself, so later layers that do not fetch
            // keep the half this fetch left.
            half0[c] ^= static_cast<uint8_t>(on & 1u);
            half1[c] ^= static_cast<uint8_t>(on >> 1 & 1u);
        }
    }
    return RT_SUCCESS;
}
