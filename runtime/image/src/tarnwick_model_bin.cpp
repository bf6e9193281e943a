// The model info image and the weight-DMA firmware image of a scheduled
// model node: sized in one pass, written in a second pass of the same code
// (the layers' elements from what the first pass noted of them) into one
// zeroed buffer each, copied to their card blocks and loaded; then the runs
// of the loaded model.
//
// Model info image (little-endian; E = the entry address, every address in
// the image is E plus an offset): a 96-byte header, the node's name, the
// directory block (directories S, W, M, then four tables of one directory per
// core: locked weights, reserved, DLC, ODSP), and the sections, each at the
// next address that is a multiple of 64: pong table, SSRAM images, ODMA weight
// sources, ODMA layers, then per core its locked weights and its DLC layers,
// then per core its ODSP layers, the input/output table and the end mark.
// The elements of a section are chained through their "next" fields.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model_image.h"
#include "rt_api.h"
#include "rt_driver.h"
#include "rt_error.h"
#include "rt_file.h"
#include "rt_log.h"
#include "rt_stream.h"
#include "zvccrt.h"

namespace {

#define LOG_AT(fn, level, ...) rt_log(RT_LOG_MODULE, (level), (fn), __FILE__, __LINE__, __VA_ARGS__)

constexpr uint32_t kNoModelNode = 500082;
constexpr uint32_t kBadName = 500080;
constexpr uint32_t kScheduleError = 500095;
constexpr uint32_t kCopyFailed = 500048;
constexpr uint32_t kLoadFailed = 500083;
constexpr uint32_t kRunFailed = 500084;
constexpr uint32_t kNoAddress = 500086;
constexpr uint32_t kNone = 0xFFFFFFFFu;

void log_ret(const char* fn, uint32_t rc)
{
    LOG_AT(fn, RT_LOG_ERROR, "ret:%d, %s", static_cast<int>(rc), rt_error_string(rc));
}

template <typename T>
T* item(rt_list_node* n)
{
    return static_cast<T*>(n->item);
}
uint32_t count_of(const rt_list* l) { return l != nullptr ? l->count : 0; }
uint32_t count_of(const hashmap* m) { return m != nullptr ? m->count : 0; }

// ------------------------------------------------------------ the writer
// A section of the image: where it starts, where its next bytes go and the
// chain of its elements.
struct Section {
    static constexpr uint64_t kNoElement = ~uint64_t{0};
    uint64_t start = 0;
    uint64_t pos = 0;
    uint64_t first = kNoElement;
    uint64_t last_next = kNoElement;
    uint32_t count = 0;
    uint64_t length = 0;  // as measured
    void reset(uint64_t at)
    {
        start = pos = at;
        first = last_next = kNoElement;
        count = 0;
    }
    uint64_t size() const { return pos - start; }
};

// Writes into the sections of one image. Without a buffer it only measures
// (and checks that every count fits its field): the layout runs once to
// measure every section, then, with the sections placed, once to write.
class Image {
public:
    Image(uint8_t* buf, uint32_t entry, bool value_only) : buf_(buf), entry_(entry), value_only_(value_only) {}

    uint32_t addr(uint64_t at) const { return entry_ + static_cast<uint32_t>(at); }
    bool fits() const { return fits_; }
    void refuse() { fits_ = false; }
    bool writing() const { return buf_ != nullptr; }
    bool value_only() const { return value_only_; }
    // The first offset from `at` whose address is a multiple of 64.
    uint64_t aligned(uint64_t at) const
    {
        const uint64_t a = MODEL_IMAGE_SECTION_ALIGN;
        return (entry_ + at + a - 1) / a * a - entry_;
    }
    static uint64_t take(Section& s, uint64_t n)
    {
        const uint64_t at = s.pos;
        s.pos += n;
        return at;
    }
    void put8(uint64_t at, uint32_t v) { put(at, v, 1, 0xFF); }
    void put16(uint64_t at, uint32_t v) { put(at, v, 2, 0xFFFF); }
    void put32(uint64_t at, uint32_t v) { put(at, v, 4, kNone); }
    void bytes(uint64_t at, const void* p, size_t n)
    {
        if (buf_ != nullptr && n != 0) {
            std::memcpy(buf_ + at, p, n);
        }
    }
    // Op words of a list, in order.
    void ops(Section& s, const rt_list* list)
    {
        const uint32_t count = count_of(list);
        op_nodes(s, count != 0 ? list->first : nullptr, count);
    }
    // The words of `count` ops from list node `first` on.
    void op_nodes(Section& s, const rt_list_node* first, uint32_t count)
    {
        uint64_t p = take(s, 8ull * count);
        if (buf_ == nullptr) {
            return;
        }
        for (const rt_list_node* n = first; n != nullptr && count > 0; n = n->next, p += 8, --count) {
            std::memcpy(buf_ + p, &static_cast<const layer_op*>(n->item)->word, 8);
        }
    }
    // Register entries of a map in its iteration order: address (plus the
    // engine's base) and value, or the value alone.
    void regs(Section& s, const hashmap* map, uint32_t base, bool value_only)
    {
        if (buf_ == nullptr) {
            take(s, (value_only ? 4ull : 8ull) * count_of(map));
            return;
        }
        map_items(s, hashmap_view_of(map), base, value_only);
    }
    // The same from a view of the map (writing only).
    void map_items(Section& s, const hashmap_view& v, uint32_t base, bool value_only)
    {
        constexpr uint32_t kBatch = 16;
        const void* items[kBatch];
        uint32_t cursor = 0;
        for (uint32_t n = kBatch; n == kBatch;) {  // fewer than asked: the last
            n = hashmap_view_items(&v, &cursor, items, kBatch);
            uint8_t* p = buf_ + take(s, (value_only ? 4ull : 8ull) * n);
            for (uint32_t i = 0; i < n; ++i) {
                const auto* e = static_cast<const csr_entry*>(items[i]);
                if (!value_only) {
                    const uint32_t a = e->addr + base;
                    std::memcpy(p, &a, 4);
                    p += 4;
                }
                std::memcpy(p, &e->value, 4);
                p += 4;
            }
        }
    }
    // A new element of the section's chain: the previous one's "next" field
    // (at `next_at` in each element) gets its address.
    uint64_t element(Section& s, uint64_t header, uint64_t next_at)
    {
        const uint64_t at = take(s, header);
        if (s.last_next != Section::kNoElement) {
            put32(s.last_next, addr(at));
        }
        if (s.first == Section::kNoElement) {
            s.first = at;
        }
        s.last_next = at + next_at;
        ++s.count;
        if (s.count > 0xFFFF) {
            fits_ = false;  // the directory's count
        }
        return at;
    }
    // The section's directory.
    void directory(uint64_t at, const Section& s, uint32_t index, uint32_t flag)
    {
        put16(at, index);
        put16(at + 2, s.count);
        put32(at + 4, flag);
        put32(at + 12, s.count != 0 ? static_cast<uint32_t>(s.pos - s.first) : 0);
        put32(at + 16, s.count != 0 ? addr(s.first) : 0);
    }

private:
    void put(uint64_t at, uint32_t v, int n, uint32_t max)
    {
        if (v > max) {
            fits_ = false;
        }
        if (buf_ != nullptr) {
            const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                                   static_cast<uint8_t>(v >> 24)};
            std::memcpy(buf_ + at, le, static_cast<size_t>(n));
        }
    }
    uint8_t* buf_;
    uint32_t entry_;
    bool value_only_;
    bool fits_ = true;
};

// A block for a buffer written from its start. One that spans at least a
// large page is asked for large pages: its first writing then takes a few
// faults instead of one per 4 KiB page (a fault costs tens of microseconds
// on a virtual machine), and a smaller one keeps small pages (a large page
// would cost more to clear than their faults). Only a hint: nothing changes
// when the system declines it; std::free releases either.
constexpr uint64_t kLargePage = uint64_t{2} << 20;
void* large_block(uint64_t size)
{
    if (size < kLargePage) {
        return std::malloc(size);
    }
    const uint64_t whole = (size + kLargePage - 1) / kLargePage * kLargePage;
    void* p = std::aligned_alloc(kLargePage, whole);
    if (p != nullptr) {
        madvise(p, whole, MADV_HUGEPAGE);
    }
    return p;
}

// ------------------------------------------------------------ the layout
// What the image carries of each kind of slot (bit k: member k): the op
// lists; ODMA register map 1 and prefetch map 4; DLC register map 1 and the
// transfer-queue maps 2 and 3; the ODSP slots' DSP records (1).
constexpr uint32_t kOdmaMembers = 1u << 0 | 1u << 1 | 1u << 4;
constexpr uint32_t kDlcMembers = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 3;
constexpr uint32_t kOdspMembers = 1u << 0 | 1u << 1;

class Layout {
public:
    explicit Layout(model_node* node) : m(node), n(node->node)
    {
        C = m->core_num;
        O = m->odma_num;
        B = m->model_batch;
        IO = n->inout_index;
        PP = n->pingpong_index;
        N = m->name_size;
        dir = MODEL_IMAGE_HEADER_SIZE + uint64_t{N};
        locked.resize(C);
        dlc.resize(C);
        odsp.resize(C);
        for (uint32_t c = 0; c < C; ++c) {
            dlc_base.push_back(base(LAYER_KIND_DLC, c));
        }
        for (uint32_t e = 0; e < O; ++e) {
            odma_base.push_back(base(LAYER_KIND_ODMA, e));
        }
        sections_.push_back(&cmcu);
        for (uint32_t c = 0; c < C; ++c) {
            sections_.push_back(&dlc[c]);
        }
        for (uint32_t c = 0; c < C; ++c) {
            sections_.push_back(&odsp[c]);
        }
    }
    ~Layout() { std::free(steps_); }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    bool out_of_memory() const { return no_memory_; }

    // Measures every section and places them; the image's size, or 0 when a
    // count does not fit its field or the image not 32 bits.
    uint64_t measure()
    {
        Image w(nullptr, 0, m->idma == 2);
        fill(w);
        if (!w.fits() || no_memory_) {
            return 0;
        }
        each_section([](Section& x) { x.length = x.size(); });
        place(0);
        return size_ <= kNone ? size_ : 0;
    }
    // Writes the image for entry address E (sections placed for it again).
    void write(uint8_t* buf, uint32_t E)
    {
        place(E);
        Image w(buf, E, m->idma == 2);
        fill(w);
        header(w);
        w.directory(dir_s(), ssram, 0, 0);
        w.directory(dir_w(), sources, 0, 0);
        w.directory(dir_m(), cmcu, 0, 0);
        for (uint32_t c = 0; c < C; ++c) {
            w.directory(dir_table(0, c), locked[c], c, twin_half(c));
            w.directory(dir_table(2, c), dlc[c], c, twin_half(c));
            w.directory(dir_table(3, c), odsp[c], c, twin_half(c));
        }
        w.put32(inout.pos, MODEL_IMAGE_MARK);
    }

private:
    uint64_t dir_s() const { return dir; }
    uint64_t dir_w() const { return dir + 24; }
    uint64_t dir_m() const { return dir + 48; }
    uint64_t dir_table(uint32_t table, uint32_t c) const { return dir + 72 + 24ull * (uint64_t{table} * C + c); }
    uint32_t base(uint32_t kind, uint32_t index) const { return static_cast<uint32_t>(node_csr_base(m, kind, index)); }

    // Bit 0 of a per-core directory: the core belongs to the twin half.
    uint32_t twin_half(uint32_t c) const
    {
        const uint32_t e = m->enabled_core_num;
        if (n->twin == 0 || e >= 16) {
            return 0;
        }
        for (uint32_t j = e / 2; j < e && j <= 7; ++j) {
            if (n->core_map[j] == c) {
                return 1;
            }
        }
        return 0;
    }

    // The sections in image order, each at the next 64-byte boundary, from
    // the sizes the last fill left; then the end mark.
    void place(uint32_t E)
    {
        Image a(nullptr, E, false);
        uint64_t at = dir + 72 + 96ull * C;
        each_section([&](Section& s) {
            at = a.aligned(at);
            s.reset(at);
            at += s.length;
        });
        size_ = at + 4;
    }
    template <typename Visit>
    void each_section(Visit visit)
    {
        visit(pong);
        visit(ssram);
        visit(sources);
        visit(cmcu);
        for (uint32_t c = 0; c < C; ++c) {
            visit(locked[c]);
            visit(dlc[c]);
        }
        for (uint32_t c = 0; c < C; ++c) {
            visit(odsp[c]);
        }
        visit(inout);
    }

    void fill(Image& w)
    {
        fill_pong(w);
        fill_ssram(w);
        fill_sources(w);
        if (w.writing()) {
            write_layers(w);
        } else if (!plan_layers(w)) {
            no_memory_ = true;
        }
        for (uint32_t c = 0; c < C; ++c) {
            fill_locked(w, c);
        }
        fill_inout(w);
    }

    void header(Image& w) const
    {
        w.put32(4, MODEL_IMAGE_MARK);
        w.put32(8, static_cast<uint32_t>(size_));
        w.put32(12, MODEL_IMAGE_VERSION);
        w.put32(16, MODEL_IMAGE_ODSP_VERSION);
        w.put32(20, w.addr(MODEL_IMAGE_HEADER_SIZE));
        w.put16(40, m->dlc_core_count);
        w.put16(42, m->odsp_core_count);
        w.put32(44, (n->twin & 3u) | (m->model_group & 0xFFu) << 8 | (B & 0xFFu) << 16 | (m->idma & 0xFFu) << 24);
        w.put16(48, m->dlc_core_flag);
        w.put16(50, m->odsp_core_flag);
        w.put8(52, m->dlc_group_num);
        w.put8(53, m->odsp_group_num);
        w.put8(54, IO);
        w.put8(55, PP);
        w.put32(56, m->model_group != 0 && pong.count != 0 ? w.addr(pong.start) : 0);
        w.put32(60, m->input_head);
        w.put32(64, w.addr(dir_s()));
        w.put32(68, w.addr(dir_w()));
        w.put32(72, w.addr(dir_m()));
        for (uint32_t t = 0; t < 4; ++t) {
            w.put32(76 + 4 * t, w.addr(dir_table(t, 0)));
        }
        w.put32(92, inout.count != 0 ? w.addr(inout.start) : 0);
        w.bytes(MODEL_IMAGE_HEADER_SIZE, m->name, std::strlen(m->name));
    }

    void fill_pong(Image& w)
    {
        const uint64_t total = uint64_t{B} * PP;
        const auto* p = static_cast<const model_pong_record*>(m->pong);
        for (uint64_t i = 0; i < total; ++i) {
            const uint64_t at = w.element(pong, 20, 12);
            w.put16(at, p[i].store_id);
            w.put32(at + 4, static_cast<uint32_t>(p[i].addr));
            w.put32(at + 8, static_cast<uint32_t>(p[i].addr >> 32));
        }
    }

    void fill_ssram(Image& w)
    {
        for (rt_list_node* it = m->ssram_images->first; it != nullptr; it = it->next) {
            const ssram_image* s = item<ssram_image>(it);
            const uint64_t at = w.element(ssram, 24, 16);
            w.put16(at, s->input_index);
            w.put16(at + 2, count_of(s->inputs));
            w.put32(at + 4, w.addr(at + 24));
            w.put32(at + 8, static_cast<uint32_t>(s->size));
            w.put32(at + 12, static_cast<uint32_t>(s->size >> 32));
            for (rt_list_node* i = s->inputs != nullptr ? s->inputs->first : nullptr; i != nullptr; i = i->next) {
                const ssram_input* in = item<ssram_input>(i);
                const uint64_t x = Image::take(ssram, 20);
                w.put32(x, in->id);
                w.put32(x + 4, in->dst_addr);
                w.put32(x + 8, in->size);
                w.put32(x + 12, static_cast<uint32_t>(in->offset));
                w.put32(x + 16, static_cast<uint32_t>(in->offset >> 32));
            }
        }
    }

    void fill_sources(Image& w)
    {
        const uint32_t odma0 = O != 0 ? odma_base[0] : 0;
        for (rt_list_node* it = m->odma_srcs->first; it != nullptr; it = it->next) {
            const odma_src_node* s = item<odma_src_node>(it);
            const uint64_t at = w.element(sources, 32, 24);
            w.put16(at + 2, s->index);
            w.put16(at + 4, count_of(s->ops));
            w.put16(at + 6, count_of(s->csr));
            w.put32(at + 16, w.addr(at + 32));
            w.ops(sources, s->ops);
            w.put32(at + 20, w.addr(sources.pos));
            w.regs(sources, s->csr, odma0, w.value_only());
        }
    }

    void fill_locked(Image& w, uint32_t c)
    {
        const wdma_fw_core* core = wdma_fw_core_find(m, c);
        if (core == nullptr) {
            return;
        }
        const uint32_t core_base = base(LAYER_KIND_DLC, core->core_id);
        Section& s = locked[c];
        for (rt_list_node* it = core->locked_weights->first; it != nullptr; it = it->next) {
            const wdma_locked_weight* lw = item<wdma_locked_weight>(it);
            const uint64_t at = w.element(s, 32, 24);
            w.put16(at, lw->id);
            w.put16(at + 2, lw->word);
            w.put16(at + 4, count_of(lw->ops));
            w.put16(at + 6, count_of(lw->csr));
            w.put32(at + 16, w.addr(at + 32));
            w.ops(s, lw->ops);
            w.put32(at + 20, w.addr(s.pos));
            w.regs(s, lw->csr, core_base, false);
        }
    }

    // The header that ODMA, DLC and ODSP layer elements share.
    static void layer_fields(Image& w, uint64_t at, const layer_node* l, uint32_t ops, uint32_t second)
    {
        w.put16(at, l->layer_id);
        w.put16(at + 2, l->pipeline);
        w.put8(at + 4, l->group);
        w.put8(at + 5, l->group_flag);
        w.put8(at + 6, l->batch);
        w.put16(at + 8, ops);
        w.put16(at + 10, second);
    }

    // ------------------------------------------------------ layer elements
    // One walk over the layers measures the ODMA section and every core's
    // DLC and ODSP sections at once. The layers lie far apart in memory, and
    // a second walk to write them would read the same layer nodes, slots,
    // list heads and map records again. So the measuring walk notes, element
    // by element in walk order, what writing each takes (Step): its header
    // fields, its first op node, a view of each non-empty register map, its
    // first DSP record. Writing goes through the steps in order and reads of
    // the layers only the op nodes, the buckets and the records, fetched a
    // few steps ahead. The firmware fill between the two only changes
    // register values in place, which the views see.
    struct Step {
        enum : uint8_t { kElement, kOps, kRegs, kValues, kPrefetchHeader, kRecords };
        uint8_t what;
        uint8_t arg;        // element: header bytes; map: its group shift
        uint16_t tag;       // element: index in sections_; map: its bucket bytes
        uint32_t word;      // element, prefetch header: two 16-bit counts; map: the engine's base; list: nodes
        const void* first;  // the first op node (a DLC or ODSP element) or record node; a map's buckets
        uint64_t rest;      // element: the layer's fields; map: its occupied bucket groups
    };
    static_assert(sizeof(Step) == 24, "a step is three words");

    // The most steps a layer takes: an ODMA element with its header of
    // prefetch counts and per engine an op list and two maps, per core a
    // DLC element with three maps and an ODSP element with its records.
    uint64_t steps_per_layer() const { return 2 + 3ull * O + 6ull * C; }

    void note(const Step& x)
    {
        if (n_ < cap_) {
            steps_[n_] = x;
        }
        ++n_;  // more than cap_ (not possible) fails the measure
    }
    static Step element_step(const layer_node* l, uint32_t section, uint64_t header, uint32_t ops, uint32_t second,
                             const rt_list* list)
    {
        Step x{};
        x.what = Step::kElement;
        x.arg = static_cast<uint8_t>(header);
        x.tag = static_cast<uint16_t>(section);
        x.word = (ops & 0xFFFFu) | (second & 0xFFFFu) << 16;
        x.first = list != nullptr ? list->first : nullptr;
        x.rest = (l->layer_id & 0xFFFFull) | (l->pipeline & 0xFFFFull) << 16 | (l->group & 0xFFull) << 32 |
                 (l->group_flag & 0xFFull) << 40 | (l->batch & 0xFFull) << 48;
        return x;
    }
    // Register entries of a map measured; a non-empty map noted.
    void plan_regs(Section& s, const hashmap* map, uint32_t base, bool value_only)
    {
        const uint32_t count = count_of(map);
        Image::take(s, (value_only ? 4ull : 8ull) * count);
        if (count == 0) {
            return;
        }
        const hashmap_view v = hashmap_view_of(map);
        Step x{};
        x.what = value_only ? Step::kValues : Step::kRegs;
        x.arg = static_cast<uint8_t>(v.group_shift);
        x.tag = static_cast<uint16_t>(v.bucket_size);  // the image's maps hold csr_entry items
        x.word = base;
        x.first = v.buckets;
        x.rest = v.occupied;
        note(x);
    }

    // Measures the layer sections and notes their steps; false when memory
    // for the steps runs out.
    bool plan_layers(Image& w)
    {
        n_ = 0;
        const uint64_t bound = uint64_t{count_of(m->layers)} * steps_per_layer();
        if (bound > cap_) {
            std::free(steps_);
            cap_ = 0;
            steps_ = static_cast<Step*>(large_block(bound * sizeof(Step)));
            if (steps_ == nullptr) {
                return false;
            }
            cap_ = bound;
        }
        // The measuring walk reads the counts of the lists and maps; what
        // the layers after the one measured need is fetched ahead.
        const LayerReads reads{kOdmaMembers, kDlcMembers, kOdspMembers, false};
        LayerLookahead ahead(m->layers->first, reads, 1);
        for (rt_list_node* it = m->layers->first; it != nullptr; it = it->next) {
            layer_node* l = item<layer_node>(it);
            ahead.step();
            if (l->odma_count > 0 && (l->odma[0].active == 1 || (l->odma_count > 1 && l->odma[1].active == 1))) {
                plan_odma_layer(w, l);
            }
            for (uint32_t c = 0; c < C && c < l->core_count; ++c) {
                if (l->dlc[c].active == 1) {
                    const dlc_slot& s = l->dlc[c];
                    Section& d = dlc[c];
                    const uint32_t ops = count_of(s.ops);
                    const uint32_t regs = count_of(s.csr) + count_of(s.tieq_data) + count_of(s.tieq_weight);
                    layer_fields(w, w.element(d, 36, 28), l, ops, regs);
                    Image::take(d, 8ull * ops);
                    note(element_step(l, 1 + c, 36, ops, regs, s.ops));
                    plan_regs(d, s.csr, dlc_base[c], false);
                    plan_regs(d, s.tieq_data, dlc_base[c], false);
                    plan_regs(d, s.tieq_weight, dlc_base[c], false);
                }
                if (l->odsp[c].active == 1) {
                    const odsp_slot& s = l->odsp[c];
                    Section& d = odsp[c];
                    const uint32_t ops = count_of(s.ops);
                    const uint32_t records = count_of(s.records);
                    layer_fields(w, w.element(d, 36, 28), l, ops, records);
                    Image::take(d, 8ull * ops);
                    note(element_step(l, 1 + C + c, 36, ops, records, s.ops));
                    for (rt_list_node* r = s.records->first; r != nullptr; r = r->next) {
                        Image::take(d, (uint64_t{record_length(r)} + 3) & ~uint64_t{3});
                    }
                    if (records != 0) {
                        Step x{};
                        x.what = Step::kRecords;
                        x.word = records;
                        x.first = s.records->first;
                        note(x);
                    }
                }
            }
        }
        if (n_ > cap_) {
            w.refuse();
        }
        return true;
    }

    void plan_odma_layer(Image& w, layer_node* l)
    {
        uint32_t ops = 0, regs = 0, pf_all = 0, pf_zero = 0;
        const uint32_t engines = O < l->odma_count ? O : l->odma_count;
        for (uint32_t e = 0; e < engines; ++e) {
            const odma_slot& s = l->odma[e];
            if (s.active == 1) {
                ops += count_of(s.ops);
                regs += count_of(s.csr);
                pf_all += count_of(s.prefetch);
                pf_zero += e == 0 ? count_of(s.prefetch) : 0;
            }
        }
        const uint64_t hsize = pf_all != 0 ? 48 : 40;
        const uint64_t at = w.element(cmcu, hsize, 28);
        layer_fields(w, at, l, ops, regs);
        note(element_step(l, 0, hsize, ops, regs, nullptr));
        for (uint32_t e = 0; e < engines; ++e) {
            const rt_list* list = l->odma[e].active == 1 ? l->odma[e].ops : nullptr;
            if (count_of(list) != 0) {
                Image::take(cmcu, 8ull * count_of(list));
                Step x{};
                x.what = Step::kOps;
                x.word = count_of(list);
                x.first = list->first;
                note(x);
            }
        }
        for (uint32_t e = 0; e < engines; ++e) {
            if (l->odma[e].active == 1) {
                plan_regs(cmcu, l->odma[e].csr, odma_base[e], w.value_only());
            }
        }
        if (pf_all != 0) {
            w.put16(at + 40, pf_zero);  // measured: the counts must fit their fields
            w.put16(at + 42, pf_all);
            Step x{};
            x.what = Step::kPrefetchHeader;
            x.word = (pf_zero & 0xFFFFu) | (pf_all & 0xFFFFu) << 16;
            note(x);
            for (uint32_t e = 0; e < engines; ++e) {
                if (l->odma[e].active == 1) {
                    plan_regs(cmcu, l->odma[e].prefetch, odma_base[e], w.value_only());
                }
            }
        }
    }

    // What the step `ahead` steps on from the one written reads first: its
    // op or record node, its map's buckets; a few steps later the node after
    // that first one.
    static void fetch(const Step& x)
    {
        if (x.what == Step::kRegs || x.what == Step::kValues) {
            const hashmap_view v{static_cast<const uint8_t*>(x.first), x.rest, x.tag, x.arg};
            hashmap_view_prefetch(&v);
        } else if (x.first != nullptr) {
            __builtin_prefetch(x.first);
        }
    }
    static void fetch_next(const Step& x)
    {
        if (x.what != Step::kRegs && x.what != Step::kValues && x.first != nullptr) {
            const auto* n = static_cast<const rt_list_node*>(x.first);
            __builtin_prefetch(n->next);
            if (x.what == Step::kRecords) {
                __builtin_prefetch(n->item);
            }
        }
    }

    // Writes the layer sections from the steps the measure noted.
    void write_layers(Image& w)
    {
        constexpr size_t kAhead = 16;  // steps: about one layer of eight cores
        Section* s = &cmcu;
        uint64_t at = 0;
        for (size_t i = 0; i < n_; ++i) {
            if (i + kAhead < n_) {
                fetch(steps_[i + kAhead]);
            }
            if (i + kAhead / 2 < n_) {
                fetch_next(steps_[i + kAhead / 2]);
            }
            const Step& x = steps_[i];
            switch (x.what) {
                case Step::kElement: {
                    s = sections_[x.tag];
                    const uint32_t ops = x.word & 0xFFFFu;
                    at = w.element(*s, x.arg, 28);
                    w.put16(at, static_cast<uint32_t>(x.rest & 0xFFFF));
                    w.put16(at + 2, static_cast<uint32_t>(x.rest >> 16 & 0xFFFF));
                    w.put8(at + 4, static_cast<uint32_t>(x.rest >> 32 & 0xFF));
                    w.put8(at + 5, static_cast<uint32_t>(x.rest >> 40 & 0xFF));
                    w.put8(at + 6, static_cast<uint32_t>(x.rest >> 48 & 0xFF));
                    w.put16(at + 8, ops);
                    w.put16(at + 10, x.word >> 16);
                    w.put32(at + 20, w.addr(at + x.arg));
                    // The registers (of a DLC or ODSP element, the records)
                    // follow the op words.
                    w.put32(at + 24, w.addr(at + x.arg + 8ull * ops));
                    if (s == &cmcu) {
                        w.put32(at + 36, x.arg == 48 ? 1 : 0);
                    }
                    w.op_nodes(*s, static_cast<const rt_list_node*>(x.first), x.first != nullptr ? ops : 0);
                    break;
                }
                case Step::kOps:
                    w.op_nodes(*s, static_cast<const rt_list_node*>(x.first), x.word);
                    break;
                case Step::kRegs:
                case Step::kValues: {
                    const hashmap_view v{static_cast<const uint8_t*>(x.first), x.rest, x.tag, x.arg};
                    w.map_items(*s, v, x.word, x.what == Step::kValues);
                    break;
                }
                case Step::kPrefetchHeader:
                    w.put16(at + 40, x.word & 0xFFFFu);
                    w.put16(at + 42, x.word >> 16);
                    w.put32(at + 44, w.addr(s->pos));
                    break;
                case Step::kRecords: {
                    const auto* r = static_cast<const rt_list_node*>(x.first);
                    for (uint32_t k = 0; k < x.word && r != nullptr; ++k, r = r->next) {
                        const uint32_t len = record_length(r);
                        w.bytes(Image::take(*s, (uint64_t{len} + 3) & ~uint64_t{3}), r->item, len);
                    }
                    break;
                }
                default:
                    break;
            }
        }
    }

    // The length of a DSP record (its word 2).
    static uint32_t record_length(const rt_list_node* r)
    {
        uint32_t len = 0;
        std::memcpy(&len, static_cast<const uint8_t*>(r->item) + 8, sizeof len);
        return len;
    }

    void fill_inout(Image& w)
    {
        const uint64_t total = uint64_t{IO} * B;
        const auto* p = static_cast<const model_inout_record*>(m->inout);
        for (uint64_t i = 0; i < total; ++i) {
            const uint64_t at = w.element(inout, 28, 20);
            w.put16(at, p[i].id);
            w.bytes(at + 4, p[i].data, sizeof p[i].data);
        }
    }

    model_node* m;
    model_node_info* n;
    uint32_t C, O, B, IO, PP, N;
    uint64_t dir;  // the directory block
    uint64_t size_ = 0;
    Section pong, ssram, sources, cmcu, inout;
    std::vector<Section> locked, dlc, odsp;
    std::vector<uint32_t> dlc_base, odma_base;
    std::vector<Section*> sections_;  // the layer sections: ODMA, DLC per core, ODSP per core
    Step* steps_ = nullptr;
    uint64_t n_ = 0, cap_ = 0;
    bool no_memory_ = false;
};

// Firmware layers in image order: cores ascending, each core's layers in list order.
template <typename Visit>
void for_each_fw_layer(model_node* m, Visit visit)
{
    for (uint32_t c = 0; c < m->core_num; ++c) {
        const wdma_fw_core* core = wdma_fw_core_find(m, c);
        for (rt_list_node* it = core != nullptr ? core->fw_layers->first : nullptr; it != nullptr; it = it->next) {
            visit(item<wdma_fw_layer>(it));
        }
    }
}
uint64_t fw_align(uint64_t v) { return (v + MODEL_FW_LAYER_ALIGN - 1) / MODEL_FW_LAYER_ALIGN * MODEL_FW_LAYER_ALIGN; }

// A zeroed buffer for the model image (a large one from large_block).
void* image_buffer(uint64_t size)
{
    if (size < kLargePage) {
        return std::calloc(1, size);
    }
    void* p = large_block(size);
    if (p != nullptr) {
        std::memset(p, 0, size);
    }
    return p;
}

void release_images(model_node* m)
{
    std::free(m->model_bin.host);
    std::free(m->wdma_fw.host);
    m->model_bin.host = nullptr;
    m->wdma_fw.host = nullptr;
}

// ---------------------------------------------------------- saved copies
std::string saved_name(const char* name, const char* suffix)
{
    std::string s(name, strnlen(name, 255));
    for (char& c : s) {
        c = c == '/' ? '_' : c;
    }
    return s + suffix;
}

// Writes a saved copy in the working folder (never through a link nor into
// anything but a regular file; an older copy is replaced); 0 or 500095 (logged).
uint32_t save(const char* fn, const std::string& file, const void* data, uint32_t size)
{
    const int fd = rt_create_file(fn, file.c_str());
    if (fd < 0) {
        return kScheduleError;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t left = size;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            LOG_AT(fn, RT_LOG_ERROR, "file:%s write error. :%s", file.c_str(), std::strerror(n < 0 ? errno : EIO));
            close(fd);
            return kScheduleError;
        }
        p += n;
        left -= static_cast<uint32_t>(n);
    }
    close(fd);
    return RT_SUCCESS;
}

bool modelsave_on() { return std::getenv("ZVCC_RT_MODELSAVE_EN") != nullptr; }

uint32_t save_images(model_node* m)
{
    const char* fn = "zvccrt_model_gen_model_info";
    char suffix[64];
    LOG_AT(fn, RT_LOG_DEBUG, "the size of model info is %d", static_cast<int>(m->model_bin.size));
    std::snprintf(suffix, sizeof suffix, "_info_0x%llx_0x%x.bin", static_cast<unsigned long long>(m->model_bin.addr),
                  m->model_bin.entry);
    std::string file = saved_name(m->name, suffix);
    LOG_AT(fn, RT_LOG_INFO, "model bin file:%s", file.c_str());
    if (uint32_t rc = save(fn, file, m->model_bin.host, m->model_bin.size)) {
        return rc;
    }
    LOG_AT(fn, RT_LOG_DEBUG, "the size of wdma fw bin is %d", static_cast<int>(m->wdma_fw.size));
    std::snprintf(suffix, sizeof suffix, "_wdma_fw_0x%llx.bin", static_cast<unsigned long long>(m->wdma_fw.addr));
    file = saved_name(m->name, suffix);
    LOG_AT(fn, RT_LOG_INFO, "model wdma fw file:%s", file.c_str());
    return save(fn, file, m->wdma_fw.host, m->wdma_fw.size);
}

// ------------------------------------------------------------ generation
// Card blocks of both images; 0, 500082, 500080 or 500095.
uint32_t card_blocks(model_node* m)
{
    const char* fn = "zvccrt_model_info_csr_addr";
    device_info* d = m->device;
    if (d == nullptr) {
        log_ret(fn, kNoModelNode);
        return kNoModelNode;
    }
    model_key key;
    if (model_name_parse(m->name, &key) != 0) {
        log_ret(fn, kBadName);
        return kBadName;
    }
    auto* n = static_cast<model_node_info*>(d->ops.find_model_node(d, &key));
    if (n == nullptr) {
        log_ret(fn, kNoModelNode);
        return kNoModelNode;
    }
    model_bin_record r{};
    const uint64_t addr = n->ops._malloc_model_bin(n, m->model_bin.size, 0, &r);
    // The image's sections are aligned for the card's DMA through the entry address.
    if (addr == 0 || r.fw_addr % MODEL_IMAGE_SECTION_ALIGN != 0) {
        log_ret(fn, kScheduleError);
        return kScheduleError;
    }
    m->model_bin.addr = addr;
    m->model_bin.entry = r.fw_addr;
    LOG_AT(fn, RT_LOG_INFO, "model_info_addr: 0x%llx", static_cast<unsigned long long>(addr));
    LOG_AT(fn, RT_LOG_INFO, "model_info_entry: 0x%x", r.fw_addr);
    if (m->wdma_fw.size == 0) {
        LOG_AT(fn, RT_LOG_WARN, "wdma fw size is 0");
        return RT_SUCCESS;
    }
    const uint64_t fw = n->ops._malloc_model_bin(n, m->wdma_fw.size, 1, nullptr);
    if (fw == 0) {
        log_ret(fn, kScheduleError);
        return kScheduleError;
    }
    m->wdma_fw.addr = fw;
    LOG_AT(fn, RT_LOG_INFO, "model_wdma_fw_addr: 0x%llx", static_cast<unsigned long long>(fw));
    return RT_SUCCESS;
}

// The firmware image: each firmware layer's start registers, then its ops.
void fill_firmware(model_node* m)
{
    uint64_t o = 0;
    auto* out = static_cast<uint8_t*>(m->wdma_fw.host);
    for_each_fw_layer(m, [&](wdma_fw_layer* f) {
        o = fw_align(o);
        const uint64_t card = m->wdma_fw.addr + o;
        const auto hi = static_cast<uint32_t>(card >> 32), lo = static_cast<uint32_t>(card);
        wdma_fw_layer_csr_fill(f, hi, lo);
        if (f->start_layer != nullptr) {
            layer_wdma_fw_csr_fill(f->start_layer, f, hi, lo);
        }
        for (rt_list_node* it = f->fw_ops->first; it != nullptr; it = it->next) {
            std::memcpy(out + o, it->item, sizeof(wdma_fw_op));
            o += sizeof(wdma_fw_op);
        }
    });
}

// The instance digest of the image at offset 24.
void digest(model_node* m)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    std::string input(m->name);
    const uint32_t words[5] = {static_cast<uint32_t>(tv.tv_sec), static_cast<uint32_t>(tv.tv_usec),
                               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m->model_bin.host)),
                               m->model_bin.entry, static_cast<uint32_t>(rt_rand())};
    input.append(reinterpret_cast<const char*>(words), sizeof words);
    uint8_t md5[16];
    rt_md5(input.data(), input.size(), md5);
    std::memcpy(static_cast<uint8_t*>(m->model_bin.host) + 24, md5, sizeof md5);
    uint32_t w[4];
    std::memcpy(w, md5, sizeof w);
    LOG_AT("zvccrt_model_info_cpy", RT_LOG_INFO, "model_name: %s  md5: %08x%08x%08x%08x .", m->name, w[0], w[1], w[2],
           w[3]);
}

uint32_t generate(model_node* m)
{
    const char* fn = "zvccrt_model_gen_model_info";
    if (m == nullptr || m->layers == nullptr || m->node == nullptr) {
        log_ret(fn, kNoModelNode);
        return kNoModelNode;
    }
    if ((m->node->pingpong_index != 0 && m->pong == nullptr) || (m->node->inout_index != 0 && m->inout == nullptr)) {
        log_ret(fn, kNoModelNode);
        return kNoModelNode;
    }
    uint64_t fw_size = 0;
    for_each_fw_layer(m, [&](wdma_fw_layer* f) { fw_size = fw_align(fw_size) + 16ull * count_of(f->fw_ops); });
    Layout layout(m);
    const uint64_t size = layout.measure();
    if (layout.out_of_memory()) {
        log_ret(fn, RT_ERR_NO_MEMORY);
        return RT_ERR_NO_MEMORY;
    }
    if (size == 0 || fw_size > kNone) {
        LOG_AT(fn, RT_LOG_ERROR, "the model does not fit the model binary's fields");
        log_ret(fn, kScheduleError);
        return kScheduleError;
    }
    release_images(m);
    m->model_bin.size = static_cast<uint32_t>(size);
    m->wdma_fw.size = static_cast<uint32_t>(fw_size);
    m->model_bin.host = image_buffer(m->model_bin.size);
    m->wdma_fw.host = fw_size != 0 ? std::calloc(1, fw_size) : nullptr;
    if (m->model_bin.host == nullptr || (fw_size != 0 && m->wdma_fw.host == nullptr)) {
        release_images(m);
        log_ret(fn, RT_ERR_NO_MEMORY);
        return RT_ERR_NO_MEMORY;
    }
    uint32_t rc = card_blocks(m);
    if (rc == RT_SUCCESS) {
        fill_firmware(m);
        digest(m);
        layout.write(static_cast<uint8_t*>(m->model_bin.host), m->model_bin.entry);
        if (modelsave_on()) {
            rc = save_images(m);
        }
    }
    if (rc != RT_SUCCESS) {
        release_images(m);
    }
    return rc;
}

// ------------------------------------------------------- load and run
uint32_t find_node(const char* fn, uint32_t dev_id, const char* name, device_info** d, model_node_info** n)
{
    LOG_AT(fn, RT_LOG_INFO, "[device:%u]  mod_name: %s .", dev_id, name != nullptr ? name : "(null)");
    void* node = nullptr;
    const uint32_t rc = get_model_node_info(dev_id, name, d, &node);
    *n = static_cast<model_node_info*>(node);
    return rc;
}

uint32_t copy_to_card(device_info* d, const model_image& img)
{
    return d->ops.memcpy_ddr(d, reinterpret_cast<uint64_t>(img.host), img.size, img.addr, 0) == 0 ? RT_SUCCESS
                                                                                                  : kCopyFailed;
}

}  // namespace

uint32_t zvccrt_model_gen_model_info(model_node* m) { return generate(m); }

uint32_t model_load(uint32_t dev_id, const char* name)
{
    const char* fn = "zvccrt_load_model";
    device_info* d = nullptr;
    model_node_info* n = nullptr;
    if (uint32_t rc = find_node(fn, dev_id, name, &d, &n)) {
        return rc;
    }
    if (d->base == nullptr) {
        LOG_AT(fn, RT_LOG_ERROR, "[device:%u] %s.", dev_id, rt_error_string(RT_ERR_DEVICE));
        return RT_ERR_DEVICE;
    }
    auto* m = static_cast<model_node*>(n->object);
    if (m == nullptr || m->model_bin.host == nullptr || m->model_bin.size == 0 || m->model_bin.addr == 0) {
        LOG_AT(fn, RT_LOG_ERROR, "[device:%u], load model: %s, %s", dev_id, name, rt_error_string(kNoModelNode));
        return kNoModelNode;
    }
    if (copy_to_card(d, m->model_bin) != RT_SUCCESS) {
        LOG_AT(fn, RT_LOG_ERROR, "[device:%u] copy model bin %s", dev_id, rt_error_string(kCopyFailed));
        return kCopyFailed;
    }
    if (m->wdma_fw.size != 0) {
        if (m->wdma_fw.host == nullptr || m->wdma_fw.addr == 0) {
            LOG_AT(fn, RT_LOG_ERROR, "[device:%u], load wdma fw: %s, %s", dev_id, name, rt_error_string(kNoModelNode));
            return kNoModelNode;
        }
        if (copy_to_card(d, m->wdma_fw) != RT_SUCCESS) {
            LOG_AT(fn, RT_LOG_ERROR, "[device:%u] copy wdma fw %s", dev_id, rt_error_string(kCopyFailed));
            return kCopyFailed;
        }
    }
    zvcc_load_model_s r;
    std::memset(&r, 0, sizeof r);
    r.entry = m->model_bin.entry;
    if (rt_driver::Request(d->base->fd, ZVCC_LOAD_MODEL, &r) < 0) {
        LOG_AT(fn, RT_LOG_ERROR, "[device:%u] ioctl ZVCC_LOAD_MODEL model: %s, error : %s", dev_id, name,
               std::strerror(errno));
        return kLoadFailed;
    }
    uint32_t word1 = 0;
    std::memcpy(&word1, reinterpret_cast<const uint8_t*>(&r) + 4, sizeof word1);
    LOG_AT(fn, RT_LOG_INFO, "[device:%u] ZVCC_LOAD_MODEL, pid:%u, model: %s, model_addr:0x%x", dev_id, word1, name,
           m->model_bin.entry);
    n->ops.set_state(n, 1);
    return RT_SUCCESS;
}

uint32_t model_schedule(uint32_t dev_id, const char* name)
{
    const char* fn = "zvccrt_model_schedule";
    device_info* d = nullptr;
    model_node_info* n = nullptr;
    if (uint32_t rc = find_node(fn, dev_id, name, &d, &n)) {
        return rc;
    }
    if (n->ops.get_state(n) == 1) {
        return RT_SUCCESS;
    }
    auto* m = static_cast<model_node*>(n->object);
    const bool save = modelsave_on();
    const long mode = rt_ssram2ddr_mode();
    uint32_t rc = m == nullptr ? kNoModelNode : model_schedule_opcode(m);
    if (rc != RT_SUCCESS) {
        log_ret(fn, rc);
    }
    if (rc == RT_SUCCESS && (rc = zvccrt_model_gen_model_info(m)) != RT_SUCCESS) {
        log_ret(fn, rc);
    }
    if (rc == RT_SUCCESS && save) {
        rc = zvccrt_model_print_model_info(m);
    }
    if (rc == RT_SUCCESS && (rc = model_load(dev_id, name)) != RT_SUCCESS) {
        log_ret(fn, rc);
    }
    if (rc == RT_SUCCESS && save) {
        rc = zvccrt_model_print_csr(m);
    }
    if (mode != 3) {
        n->ops.release_object(n);
    }
    return rc;
}

uint32_t model_run(uint32_t dev_id, const char* name, uint32_t timeout, int32_t* result)
{
    const char* fn = "zvccrt_run_model";
    RT_REQUIRE(fn, result, "result");
    device_info* d = nullptr;
    model_node_info* n = nullptr;
    if (uint32_t rc = find_node(fn, dev_id, name, &d, &n)) {
        return rc;
    }
    uint32_t id = 0;
    if (rt_id_get(&d->stream_ids, &id) != 0) {
        LOG_AT(fn, RT_LOG_ERROR, "device:%u, rt_id_get failed.", dev_id);
        return kRunFailed;
    }
    uint32_t rc = RT_SUCCESS;
    const model_bin_record* bin = n->main_bin != 0 ? n->ops.find_model_bin(n, n->main_bin) : nullptr;
    if (bin == nullptr) {
        LOG_AT(fn, RT_LOG_ERROR, "[device:%u] %s.", dev_id, rt_error_string(kRunFailed));
        rc = kRunFailed;
    }
    if (rc == RT_SUCCESS) {
        zvcc_run_model_s r;
        std::memset(&r, 0, sizeof r);
        r.run_id = id;
        r.entry = bin->fw_addr;
        if (rt_driver::Request(d->base->fd, ZVCC_RUN_MODEL, &r) < 0) {
            LOG_AT(fn, RT_LOG_ERROR, "[device:%u] ioctl ZVCC_RUN_MODEL model: %s, error : %s", dev_id, name,
                   std::strerror(errno));
            log_ret(fn, kRunFailed);
            rc = kRunFailed;
        }
    }
    if (rc == RT_SUCCESS) {
        rt_atomic_add(d->run_out, 1);
        uint32_t word = 0;
        if (get_runstream_result(d, timeout, id, &word) != 0) {
            LOG_AT(fn, RT_LOG_ERROR, "[device:%u] fail to get_runstream_result for model: %s.", dev_id, name);
            rc = kRunFailed;
        } else {
            *result = static_cast<int32_t>(word);
        }
    }
    if (rc == RT_SUCCESS && rt_ssram2ddr_mode() == 3) {
        model_node_dump_ddr(static_cast<model_node*>(n->object));
    }
    rt_id_put(&d->stream_ids, id);
    return rc;
}

uint32_t model_entry_addr(uint32_t dev_id, const char* name, uint64_t* out)
{
    const char* fn = "zvccrt_model_addr";
    RT_REQUIRE(fn, out, "addr");
    LOG_AT(fn, RT_LOG_INFO, "[device:%u] model_name: %s .", dev_id, name != nullptr ? name : "(null)");
    *out = 0;
    device_info* d = nullptr;
    void* node = nullptr;
    if (uint32_t rc = get_model_node_info(dev_id, name, &d, &node)) {
        return rc;
    }
    auto* n = static_cast<model_node_info*>(node);
    const model_bin_record* bin = n->main_bin != 0 ? n->ops.find_model_bin(n, n->main_bin) : nullptr;
    if (bin == nullptr) {
        LOG_AT(fn, RT_LOG_ERROR, "[device:%u] %s.", dev_id, rt_error_string(kNoAddress));
        return kNoAddress;
    }
    LOG_AT(fn, RT_LOG_INFO, "[device:%u] model_name: %s entry addr: 0x%x soc addr: 0x%llx size: 0x%zx", dev_id, name,
           bin->fw_addr, static_cast<unsigned long long>(bin->addr), static_cast<size_t>(bin->size));
    *out = bin->fw_addr;
    return RT_SUCCESS;
}

extern "C" {

ZVCCRT_EXPORT uint32_t zvccrt_model_schedule(uint32_t dev_id, const char* model_name)
{
    return rt_api(__func__, [&]() { return model_schedule(dev_id, model_name); });
}
ZVCCRT_EXPORT uint32_t zvccrt_load_model(uint32_t dev_id, const char* model_name)
{
    return rt_api(__func__, [&]() { return model_load(dev_id, model_name); });
}
ZVCCRT_EXPORT uint32_t zvccrt_run_model(uint32_t dev_id, const char* model_name, uint32_t timeout, int32_t* result)
{
    return rt_api(__func__, [&]() { return model_run(dev_id, model_name, timeout, result); });
}
ZVCCRT_EXPORT uint32_t zvccrt_model_addr(uint32_t dev_id, const char* model_name, uint64_t* addr)
{
    return rt_api(__func__, [&]() { return model_entry_addr(dev_id, model_name, addr); });
}

}  // extern "C"
