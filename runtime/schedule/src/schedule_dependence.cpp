// Producer dependences, ODSP batch merging and virtual layers: the per-batch
// copies of an ODSP layer folded into one layer, the producer link of every
// buffer a layer reads, and the virtual DLC layers that hand an ODSP result
// to an ODMA reader or change a core's weight-buffer configuration.
//
// Producer search. For a descriptor read by layer L the producer is found by
// walking back from the layer before L; a layer that holds the descriptor's
// memory key in none of its engines only widens the walk's widest engine
// count. So each pass builds, once, the list of layers touching each key
// (with what each does with it) and a range maximum of the engine counts:
// the walk visits only the layers of its key and takes the widest count of
// the layers in between in one step.
#include <algorithm>
#include <new>
#include <utility>

#include "schedule_common.h"

using namespace tarnwick_schedule;

namespace {

constexpr uint32_t kLayerLimit = 65536;

// DLC registers of the weight buffer and of the virtual layers.
constexpr uint32_t kWdbufPartition = 0x600;
constexpr uint32_t kWdbufDataCfg = 0x34;
constexpr uint32_t kSctrlLayer = 0x234;
constexpr uint32_t kSrcConfig = 0x10D8;
constexpr uint32_t kExpOutputCfg = 0x1800;
constexpr uint32_t kPartitionDefault = 40;
constexpr uint32_t kWeightChange = 1u << 3;  // DLC slot flags: weight-buffer change

constexpr uint32_t kOdmaSources = 24;  // sources 0-7 and branches 8-23; destinations from 24
constexpr uint32_t kDlcOutput = DLC_ADDR_EXPORT;
constexpr uint32_t kDlcCarrier = 35;  // the descriptor a virtual layer hands on

enum Role : uint32_t { kRoleWeight = 0, kRoleSource = 1, kRoleQuant = 2, kRoleOther = 3 };

// What a layer does with a memory key.
enum Use : uint8_t {
    kOdmaRead = 1,
    kOdmaWritten = 2,
    kDlcRead = 4,
    kDlcWritten = 8,
    kOdspRead = 16,
    kOdspWritten = 32,
};

struct Occurrence {
    uint32_t pos;
    uint8_t use;
};

// The layers touching each memory key, in list order. Keys get dense ids
// through an open-addressed table; the occurrences of all keys lie in one
// array, each key's run in position order, so a look-up is one probe and
// one contiguous run instead of a bucket, a node and a vector apart.
class KeyIndex {
public:
    // Records that the layer at `pos` does `use` with `key`; positions come
    // in non-decreasing order.
    void note(uint64_t key, uint32_t pos, uint8_t use)
    {
        const uint32_t id = intern(key);
        uint32_t& last = last_[id];
        if (last != kNone && pending_[last].pos == pos) {
            pending_[last].use |= use;
            return;
        }
        last = static_cast<uint32_t>(pending_.size());
        pending_.push_back(Pending{id, pos, use});
    }

    // Groups the noted occurrences by key; no note after it.
    void finish()
    {
        start_.assign(last_.size() + 1, 0);
        for (const Pending& p : pending_) {
            ++start_[p.id + 1];
        }
        for (size_t i = 1; i < start_.size(); ++i) {
            start_[i] += start_[i - 1];
        }
        occ_.resize(pending_.size());
        std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
        for (const Pending& p : pending_) {
            occ_[fill[p.id]++] = Occurrence{p.pos, p.use};
        }
        std::vector<Pending>().swap(pending_);
        std::vector<uint32_t>().swap(last_);
    }

    // The occurrences of `key` as [first, last); empty for a key never noted.
    std::pair<const Occurrence*, const Occurrence*> find(uint64_t key) const
    {
        if (!table_.empty()) {
            for (size_t i = home(key);; i = (i + 1) & (table_.size() - 1)) {
                const Entry& e = table_[i];
                if (e.id == kNone) {
                    break;
                }
                if (e.key == key) {
                    return {occ_.data() + start_[e.id], occ_.data() + start_[e.id + 1]};
                }
            }
        }
        return {nullptr, nullptr};
    }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    struct Entry {
        uint64_t key;
        uint32_t id;
    };
    struct Pending {
        uint32_t id;
        uint32_t pos;
        uint8_t use;
    };

    size_t home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }

    uint32_t intern(uint64_t key)
    {
        if (2 * (last_.size() + 1) > table_.size()) {
            grow();
        }
        size_t i = home(key);
        for (;; i = (i + 1) & (table_.size() - 1)) {
            Entry& e = table_[i];
            if (e.id == kNone) {
                break;
            }
            if (e.key == key) {
                return e.id;
            }
        }
        const uint32_t id = static_cast<uint32_t>(last_.size());
        table_[i] = Entry{key, id};
        last_.push_back(kNone);
        return id;
    }

    // Doubles the table (at most half full after it).
    void grow()
    {
        const size_t size = table_.empty() ? 256 : 2 * table_.size();
        std::vector<Entry> old(size, Entry{0, kNone});
        old.swap(table_);
        shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(size));
        for (const Entry& e : old) {
            if (e.id == kNone) {
                continue;
            }
            size_t i = home(e.key);
            while (table_[i].id != kNone) {
                i = (i + 1) & (size - 1);
            }
            table_[i] = e;
        }
    }

    std::vector<Entry> table_;
    unsigned shift_ = 64;
    std::vector<uint32_t> last_;  // per key id: its latest pending occurrence
    std::vector<Pending> pending_;
    std::vector<uint32_t> start_;  // per key id: its run in occ_
    std::vector<Occurrence> occ_;
};

// Range maximum over the layers' engine counts (sparse table).
class RangeMax {
public:
    void build(const std::vector<uint8_t>& v)
    {
        levels_.assign(1, v);
        for (size_t w = 1; 2 * w <= v.size(); w *= 2) {
            const std::vector<uint8_t>& prev = levels_.back();
            std::vector<uint8_t> next(v.size() - 2 * w + 1);
            for (size_t i = 0; i < next.size(); ++i) {
                next[i] = std::max(prev[i], prev[i + w]);
            }
            levels_.push_back(std::move(next));
        }
    }
    // Largest value of positions lo .. hi (lo <= hi).
    uint8_t max(size_t lo, size_t hi) const
    {
        const size_t k = 63 - static_cast<size_t>(__builtin_clzll(hi - lo + 1));
        return std::max(levels_[k][lo], levels_[k][hi + 1 - (size_t{1} << k)]);
    }

private:
    std::vector<std::vector<uint8_t>> levels_;
};

// The layers of one pass with their serials, the key index and the counts.
class Walk {
public:
    explicit Walk(model_node* m) : nodes_(layer_nodes(m)) {}

    // Gives every layer without a serial the next free one.
    void stamp()
    {
        uint32_t next = 0;
        for (rt_list_node* n : nodes_) {
            next = std::max(next, layer_of(n)->sched[0] <= kMaxSerial ? layer_of(n)->sched[0] : 0);
        }
        std::vector<bool> seen(size_t{next} + 1, false);
        for (rt_list_node* n : nodes_) {
            uint32_t& s = layer_of(n)->sched[0];
            if (s == 0 || s > kMaxSerial || seen[s]) {
                s = ++next;  // a copy of a stamped layer gets one of its own
            } else {
                seen[s] = true;
            }
        }
    }

    // The serial table; with `keys` also the key index and the engine counts.
    void build(bool keys = true)
    {
        const size_t n = nodes_.size();
        by_serial_.clear();
        std::vector<uint8_t> dlc(n), odsp(n);
        for (size_t p = 0; p < n; ++p) {
            layer_node* l = layer_of(nodes_[p]);
            dlc[p] = static_cast<uint8_t>(bits(l->dlc_mask));
            odsp[p] = static_cast<uint8_t>(bits(l->odsp_mask));
            const uint32_t s = l->sched[0];
            if (s != 0 && s <= kMaxSerial) {
                if (s >= by_serial_.size()) {
                    by_serial_.resize(size_t{s} + 1, nullptr);
                }
                by_serial_[s] = l;
            }
            if (keys) {
                index_layer(static_cast<uint32_t>(p), l);
            }
        }
        if (keys) {
            keys_.finish();
        }
        if (keys && n != 0) {
            dlc_width_.build(dlc);
            odsp_width_.build(odsp);
        }
    }

    const std::vector<rt_list_node*>& nodes() const { return nodes_; }
    layer_node* producer(const Desc& d) const
    {
        const uint32_t s = d.producer();
        return d.producer_kind() != SCHEDULE_PRODUCER_NONE && s < by_serial_.size() ? by_serial_[s] : nullptr;
    }

    // Sets the producer link of descriptor d read by the layer after `start`
    // (position) with `w` engines of the consumer kind.
    void resolve(const Desc& d, uint32_t w, uint32_t kind, uint32_t role, uint32_t start) const
    {
        const uint32_t type = d.type();
        if (type == 3 || type == 4 || type > 5) {
            return;
        }
        const auto [first, last] = keys_.find(d.key());
        if (first != last) {
            const Occurrence* occ = first;
            size_t i = static_cast<size_t>(
                std::upper_bound(first, last, start, [](uint32_t pos, const Occurrence& o) { return pos < o.pos; }) -
                first);
            uint32_t widest = 0;
            size_t cur = start;  // the nearest layer not yet walked over
            while (i > 0) {
                const Occurrence& o = occ[--i];
                if (o.pos < cur) {
                    widest = std::max(widest, width(kind, o.pos + 1, cur));
                }
                const Step step = visit(d, w, kind, role, o, &widest);
                if (step == Step::kProducer) {
                    return;
                }
                if (step == Step::kEnd || o.pos == 0) {
                    break;
                }
                cur = o.pos - 1;
            }
        }
        // Walked to the head of the list or stopped without a producer.
        layer_node* s = layer_of(nodes_[start]);
        if (kind == LAYER_KIND_ODMA && s->dlc_mask != 0) {
            d.set_link(s->sched[0], SCHEDULE_PRODUCER_DLC);
        }
    }

private:
    enum class Step { kOn, kProducer, kEnd };

    uint32_t width(uint32_t kind, size_t lo, size_t hi) const
    {
        switch (kind) {
            case LAYER_KIND_DLC:
                return dlc_width_.max(lo, hi);
            case LAYER_KIND_ODSP:
                return odsp_width_.max(lo, hi);
            default:
                return 0;
        }
    }

    static uint32_t engines(const layer_node* l, uint32_t kind)
    {
        return kind == LAYER_KIND_DLC ? bits(l->dlc_mask) : kind == LAYER_KIND_ODSP ? bits(l->odsp_mask) : 0;
    }

    // One layer of the walk that holds the key.
    Step visit(const Desc& d, uint32_t w, uint32_t kind, uint32_t role, const Occurrence& o, uint32_t* widest) const
    {
        layer_node* p = layer_of(nodes_[o.pos]);
        const uint32_t serial = p->sched[0];
        const uint32_t pw = engines(p, kind);
        const uint8_t u = o.use;
        if (kind == LAYER_KIND_ODMA) {
            if ((u & (kOdmaRead | kOdmaWritten)) != 0) {
                return Step::kEnd;
            }
        } else if (kind == LAYER_KIND_DLC) {
            if ((u & kDlcRead) != 0 && pw >= w) {
                return Step::kEnd;
            }
            if ((u & kDlcWritten) != 0) {
                bool link = role == kRoleWeight || pw != w;
                if (pw == w && role != kRoleSource) {
                    if (*widest < w) {
                        link = true;
                    } else if (role == kRoleWeight) {
                        d.set_flag(1);
                    }
                }
                if (link) {
                    d.set_link(serial, SCHEDULE_PRODUCER_DLC);
                }
                return link ? Step::kProducer : Step::kEnd;
            }
        } else {
            if ((u & (kOdspRead | kOdspWritten)) != 0 && pw == w) {
                return Step::kEnd;
            }
            if ((u & kOdspWritten) != 0) {
                d.set_link(serial, SCHEDULE_PRODUCER_ODSP);
                return Step::kProducer;
            }
        }
        // The other engines of the layer.
        if (kind != LAYER_KIND_ODMA && (u & kOdmaWritten) != 0) {
            d.set_link(serial, SCHEDULE_PRODUCER_ODMA);
            return Step::kProducer;
        }
        if (kind != LAYER_KIND_DLC && (u & kDlcWritten) != 0) {
            d.set_link(serial, SCHEDULE_PRODUCER_DLC);
            return Step::kProducer;
        }
        if (kind != LAYER_KIND_ODSP && (u & kOdspWritten) != 0) {
            d.set_link(serial, SCHEDULE_PRODUCER_ODSP);
            return Step::kProducer;
        }
        *widest = std::max(*widest, pw);
        return Step::kOn;
    }

    void note(uint32_t pos, const Desc& d, uint8_t use)
    {
        if (!d.valid()) {
            return;
        }
        keys_.note(d.key(), pos, use);
    }

    void index_layer(uint32_t pos, layer_node* l)
    {
        const uint32_t o = first_slot(l, LAYER_KIND_ODMA);
        if (o < l->odma_count) {
            for (uint32_t i = 0; i < ODMA_SLOT_ADDRS; ++i) {
                note(pos, desc_of(&l->odma[o].addrs[i]), i < kOdmaSources ? kOdmaRead : kOdmaWritten);
            }
        }
        const uint32_t c = first_slot(l, LAYER_KIND_DLC);
        if (c < l->core_count) {
            for (uint32_t i = 0; i <= kDlcCarrier; ++i) {
                if (i != DLC_ADDR_LUT) {
                    note(pos, desc_of(&l->dlc[c].addrs[i]), kDlcRead);
                }
            }
            if (l->data_export_mask != 0) {
                note(pos, desc_of(&l->dlc[c].addrs[kDlcOutput]), kDlcWritten);
            }
        }
        const uint32_t s = first_slot(l, LAYER_KIND_ODSP);
        if (const OdspRecord r = s < l->core_count ? odsp_record(l, s) : OdspRecord{}) {
            for (uint32_t i = 0; i < r.inputs; ++i) {
                note(pos, r.input(i), kOdspRead);
            }
            for (uint32_t i = 0; i < r.outputs; ++i) {
                note(pos, r.output(i), kOdspWritten);
            }
        }
    }

    std::vector<rt_list_node*> nodes_;
    std::vector<layer_node*> by_serial_;
    KeyIndex keys_;
    RangeMax dlc_width_, odsp_width_;
};

// Keeps one producer per kind among the descriptors: of two linked to the
// same kind the earlier loses its link to a later one whose producer is
// another layer with a layer id not smaller, else the later one loses it.
// `keep` never loses its link this way and is never compared as a later one;
// descriptors of `skip_kind` are left alone.
void keep_one_per_kind(const Walk& walk, const std::vector<Desc>& ds, uint32_t skip_kind, size_t keep)
{
    for (size_t i = 0; i + 1 < ds.size(); ++i) {
        const layer_node* pi = walk.producer(ds[i]);
        const uint32_t ki = ds[i].producer_kind();
        if (pi == nullptr || ki == skip_kind) {
            continue;
        }
        for (size_t j = i + 1; j < ds.size(); ++j) {
            if (j == keep) {
                continue;
            }
            const layer_node* pj = walk.producer(ds[j]);
            if (pj == nullptr || ds[j].producer_kind() != ki) {
                continue;
            }
            if (pj != pi && pj->layer_id >= pi->layer_id) {
                if (i != keep) {
                    ds[i].drop_link();
                }
                break;
            }
            ds[j].drop_link();
        }
    }
}

void dependence_odma(const Walk& walk, layer_node* l, uint32_t start, std::vector<Desc>& ds)
{
    const uint32_t o = first_slot(l, LAYER_KIND_ODMA);
    if (o >= l->odma_count) {
        return;
    }
    ds.clear();
    for (uint32_t i = 0; i < kOdmaSources; ++i) {
        ds.push_back(desc_of(&l->odma[o].addrs[i]));
        walk.resolve(ds.back(), 0, LAYER_KIND_ODMA, kRoleOther, start);
    }
    keep_one_per_kind(walk, ds, SCHEDULE_PRODUCER_ODMA, ds.size());
}

void copy_link(const Desc& from, const Desc& to) { to.set_link(from.producer(), from.producer_kind()); }

void dependence_dlc(const Walk& walk, layer_node* l, uint32_t start, std::vector<Desc>& ds)
{
    const uint32_t c = first_slot(l, LAYER_KIND_DLC);
    if (c >= l->core_count) {
        return;
    }
    const uint32_t w = bits(l->dlc_mask);
    addr_desc* a = l->dlc[c].addrs;
    walk.resolve(desc_of(&a[DLC_ADDR_WEIGHT]), w, LAYER_KIND_DLC, kRoleWeight, start);
    walk.resolve(desc_of(&a[DLC_ADDR_QUANT]), w, LAYER_KIND_DLC, kRoleQuant, start);
    for (uint32_t i : {DLC_ADDR_TIEQ_CTRANS, DLC_ADDR_TIEQ_DATA, DLC_ADDR_TIEQ_WEIGHT}) {
        walk.resolve(desc_of(&a[i]), w, LAYER_KIND_DLC, kRoleOther, start);
    }
    for (uint32_t i = 0; i < DLC_ADDR_QUANT; ++i) {
        walk.resolve(desc_of(&a[i]), w, LAYER_KIND_DLC, kRoleSource, start);
    }
    ds.clear();
    for (uint32_t i = 0; i <= DLC_ADDR_TIEQ_WEIGHT; ++i) {
        ds.push_back(desc_of(&a[i]));
    }
    keep_one_per_kind(walk, ds, SCHEDULE_PRODUCER_DLC, DLC_ADDR_WEIGHT);
    for (uint32_t k = 0; k < l->core_count; ++k) {
        if (k == c || layer_node_slot_get(l, LAYER_KIND_DLC, k) == nullptr) {
            continue;
        }
        addr_desc* b = l->dlc[k].addrs;
        for (uint32_t i :
             {DLC_ADDR_QUANT, DLC_ADDR_WEIGHT, DLC_ADDR_TIEQ_CTRANS, DLC_ADDR_TIEQ_DATA, DLC_ADDR_TIEQ_WEIGHT}) {
            copy_link(desc_of(&a[i]), desc_of(&b[i]));
        }
        for (uint32_t i = 0; i < DLC_ADDR_QUANT; ++i) {
            if (b[i].type < 6) {
                copy_link(desc_of(&a[i]), desc_of(&b[i]));
            }
        }
    }
}

void dependence_odsp(const Walk& walk, layer_node* l, uint32_t start, std::vector<Desc>& ds)
{
    const uint32_t c = first_slot(l, LAYER_KIND_ODSP);
    const OdspRecord r = c < l->core_count ? odsp_record(l, c) : OdspRecord{};
    if (!r) {
        return;
    }
    const uint32_t w = bits(l->odsp_mask);
    ds.clear();
    for (uint32_t i = 0; i < r.inputs; ++i) {
        ds.push_back(r.input(i));
        walk.resolve(ds.back(), w, LAYER_KIND_ODSP, kRoleOther, start);
    }
    keep_one_per_kind(walk, ds, SCHEDULE_PRODUCER_ODSP, ds.size());
    for (uint32_t k = 0; k < l->core_count; ++k) {
        if (k == c || !has_bit(l->odsp_mask, k)) {
            continue;
        }
        const OdspRecord o = odsp_record(l, k);
        for (uint32_t i = 0; o && i < std::min(o.inputs, r.inputs); ++i) {
            copy_link(r.input(i), o.input(i));
        }
    }
}

bool missing_list(model_node* m, const char* fn)
{
    if (m == nullptr || m->layers == nullptr) {
        log_ret(fn, kNoModelNode);
        return true;
    }
    return false;
}

// Runs a pass that allocates its working tables: 500082 (logged) without a
// layer list, 500000 (logged) when memory runs out.
template <typename Body>
uint32_t guarded(model_node* m, const char* fn, Body&& body)
{
    if (missing_list(m, fn)) {
        return kNoModelNode;
    }
    try {
        return body();
    } catch (const std::bad_alloc&) {
        log_ret(fn, RT_ERR_NO_MEMORY);
        return RT_ERR_NO_MEMORY;
    }
}

// ------------------------------------------------------------ ODSP batches
// The batch count of ODSP core i: the cluster batch, one fewer for the cores
// of the second cluster when an odd model batch is split.
uint32_t odsp_batches(const model_node* m, uint32_t core)
{
    const uint32_t enabled = m->enabled_core_num;
    if (m->model_batch % 2 == 1 && m->model_batch != m->cluster_batch && enabled <= 15) {
        for (uint32_t e = enabled / 2; e < std::min<uint32_t>(enabled, 8); ++e) {
            if (m->node->core_map[e] == core) {
                return m->cluster_batch - 1;
            }
        }
    }
    return m->cluster_batch;
}

constexpr uint32_t kBatchShift = 20, kBatchMask = 0x3Fu << kBatchShift;

// ------------------------------------------------------------ virtual layers
// A new virtual layer in front of `at` (same layer id, pipeline, batch and
// group as at's layer); NULL with the code in *rc.
layer_node* insert_virtual(model_node* m, rt_list_node* at, uint32_t* rc)
{
    const layer_node* l = layer_of(at);
    *rc = model_layer_insert(m, l->layer_id, l->pipeline);
    rt_list_node* v = m->layers->cursor;
    if (*rc == RT_SUCCESS && (v == nullptr || v->next != at)) {
        *rc = RT_ERR_ASSERT;  // the list was not in layer-id order
    }
    if (*rc != RT_SUCCESS) {
        return nullptr;
    }
    layer_node* n = layer_of(v);
    n->batch = l->batch;
    n->group = l->group;
    n->virtual_layer = 1;
    return n;
}

// Core c of a virtual layer: runs nothing, exports nothing.
uint32_t idle_core(layer_node* v, uint32_t c)
{
    uint32_t rc = layer_node_csr_field_set(v, LAYER_KIND_DLC, 1, c, 7, kSctrlLayer, 0xF, 0);
    if (rc == RT_SUCCESS) {
        rc = layer_node_csr_field_set(v, LAYER_KIND_DLC, 1, c, 15, kSrcConfig, 0xFu << 9, 9);
    }
    if (rc == RT_SUCCESS) {
        rc = layer_node_csr_field_set(v, LAYER_KIND_DLC, 1, c, 0, kExpOutputCfg, 0xFFFFFFFFu, 0);
    }
    return rc;
}

uint32_t odsp_send_remove(model_node* m, const char* fn)
{
    Walk walk(m);
    walk.build(false);
    for (rt_list_node* n : walk.nodes()) {
        layer_node* l = layer_of(n);
        const uint32_t o = first_slot(l, LAYER_KIND_ODMA);
        if (o >= l->odma_count) {
            continue;
        }
        for (uint32_t i = 0; i < kOdmaSources; ++i) {
            const Desc d = desc_of(&l->odma[o].addrs[i]);
            if (d.producer_kind() != SCHEDULE_PRODUCER_ODSP) {
                continue;
            }
            uint32_t rc = RT_SUCCESS;
            layer_node* v = insert_virtual(m, n, &rc);
            const layer_node* p = walk.producer(d);
            for (uint32_t c = 0; v != nullptr && p != nullptr && c < v->core_count && rc == RT_SUCCESS; ++c) {
                if (!has_bit(p->odsp_mask, c)) {
                    continue;
                }
                rc = idle_core(v, c);
                if (rc == RT_SUCCESS) {
                    addr_desc& a = v->dlc[c].addrs[kDlcCarrier];
                    a.key_low = l->odma[o].addrs[i].key_low;
                    a.key_high = l->odma[o].addrs[i].key_high;
                    a.type = l->odma[o].addrs[i].type;
                    copy_link(d, desc_of(&a));
                }
            }
            if (rc == RT_SUCCESS && v != nullptr) {
                rc = model_layer_update(v);
            }
            if (rc != RT_SUCCESS) {
                log_ret(fn, rc);
                return rc;
            }
            break;  // one virtual layer per layer
        }
    }
    return renumber_layers(m, kLayerLimit, fn);
}

uint32_t lmcu_send_remove(model_node* m, const char* fn)
{
    const uint32_t cores = std::min<uint32_t>(m->core_num, 32);
    std::vector<uint32_t> part(cores, kPartitionDefault), data(cores, 0);  // last read
    std::vector<uint32_t> prev_part(cores, kPartitionDefault), prev_data(cores, 0);
    std::vector<layer_node*> last_virtual(cores, nullptr);
    uint32_t done = 0;
    const layer_node* before = nullptr;
    // Virtual layers go in front of the visited layer: the nodes ahead keep
    // their links, so the walk may ask for them early.
    LayerLookahead ahead(m->layers->first, 1, 1, false);
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        ahead.step();
        layer_node* l = layer_of(n);
        if (before != nullptr && before->group != l->group) {
            std::fill(prev_part.begin(), prev_part.end(), kPartitionDefault);
            std::fill(prev_data.begin(), prev_data.end(), 0);
        }
        uint32_t flagged = 0;
        for (uint32_t c = 0; c < cores && c < l->core_count; ++c) {
            uint32_t v = 0;
            if (layer_node_csr_field_get(l, LAYER_KIND_DLC, 1, c, &v, kWdbufPartition, 0xFFFFFFFFu, 0) == RT_SUCCESS) {
                part[c] = v;
            }
            if (layer_node_csr_field_get(l, LAYER_KIND_DLC, 1, c, &v, kWdbufDataCfg, 0x7, 0) == RT_SUCCESS) {
                data[c] = v;
            }
            if (layer_node_slot_get(l, LAYER_KIND_DLC, c) != nullptr &&
                (l->dlc[c].info.transfer_mask & kWeightChange) != 0) {
                flagged |= 1u << c;
            }
        }
        uint32_t change = 0;
        if (l->odma_mask != 0 && first_slot(l, LAYER_KIND_ODMA) < l->odma_count) {
            for (uint32_t c = 0; c < cores; ++c) {
                if (part[c] != prev_part[c] || data[c] != prev_data[c] || has_bit(flagged, c)) {
                    change |= 1u << c;
                }
            }
            for (uint32_t c = 0; c < cores; ++c) {
                if (has_bit(flagged, c)) {
                    l->dlc[c].info.transfer_mask &= ~kWeightChange;
                }
            }
        }
        if (change != 0) {
            layer_node* v = nullptr;
            layer_node* p = n->prev != nullptr ? layer_of(n->prev) : nullptr;
            if (p != nullptr && p->virtual_layer != 0) {
                change |= p->data_export_mask & ((cores < 32 ? 1u << cores : 0u) - 1u);
                v = p;
            } else if ((change & ~done) != 0) {
                uint32_t rc = RT_SUCCESS;
                v = insert_virtual(m, n, &rc);
                if (v == nullptr) {
                    log_ret(fn, rc);
                    return rc;
                }
            }
            const uint32_t used = v != nullptr ? v->dlc_mask : 0;
            for (uint32_t c = 0; c < cores; ++c) {
                if (!has_bit(change, c)) {
                    continue;
                }
                layer_node* into = nullptr;
                uint32_t rc = RT_SUCCESS;
                if (has_bit(done, c)) {
                    into = last_virtual[c];
                } else if (v != nullptr) {
                    into = v;
                    if (!has_bit(used, c)) {
                        rc = idle_core(v, c);
                    }
                    done |= 1u << c;
                }
                if (into != nullptr && rc == RT_SUCCESS && part[c] != prev_part[c]) {
                    rc = layer_node_csr_field_set(into, LAYER_KIND_DLC, 1, c, part[c], kWdbufPartition, 0xFFFFFFFFu, 0);
                }
                if (into != nullptr && rc == RT_SUCCESS && data[c] != prev_data[c]) {
                    rc = layer_node_csr_field_set(into, LAYER_KIND_DLC, 1, c, data[c], kWdbufDataCfg, 0x7, 0);
                }
                if (rc != RT_SUCCESS) {
                    log_ret(fn, rc);
                    return rc;
                }
            }
            if (v != nullptr) {
                if (uint32_t rc = model_layer_update(v)) {
                    log_ret(fn, rc);
                    return rc;
                }
                for (uint32_t c = 0; c < cores; ++c) {
                    if (has_bit(v->dlc_mask, c)) {
                        last_virtual[c] = v;
                    }
                }
            }
        }
        if (l->virtual_layer != 0) {
            for (uint32_t c = 0; c < cores; ++c) {
                if (has_bit(l->dlc_mask, c)) {
                    last_virtual[c] = l;
                }
            }
        }
        prev_part = part;
        prev_data = data;
        done &= ~l->dlc_mask;
        before = l;
    }
    return renumber_layers(m, kLayerLimit, fn);
}

// ------------------------------------------------------ ODSP batch merging
// The layer list as the merging walk goes over it: a position, the next one,
// its list node, and the removal of a node behind the walk's own position.
// On the array of the list nodes the walk asks ahead; a removed node's entry
// becomes null and is passed over from then on.
struct ArrayWalk {
    rt_list* list;
    std::vector<rt_list_node*>& nodes;

    size_t next(size_t p) const
    {
        while (++p < nodes.size() && nodes[p] == nullptr) {
        }
        return p;
    }
    size_t first() const { return nodes.empty() || nodes[0] != nullptr ? 0 : next(0); }
    bool end(size_t p) const { return p >= nodes.size(); }
    rt_list_node* node(size_t p) const { return nodes[p]; }
    void remove(size_t p) const
    {
        rt_list_remove_node(list, nodes[p]);
        nodes[p] = nullptr;
    }
    void ask(size_t p) const;
};
struct ListWalk {
    rt_list* list;

    rt_list_node* first() const { return list->first; }
    static rt_list_node* next(rt_list_node* n) { return n->next; }
    static bool end(rt_list_node* n) { return n == nullptr; }
    static rt_list_node* node(rt_list_node* n) { return n; }
    void remove(rt_list_node* n) const { rt_list_remove_node(list, n); }
    static void ask(rt_list_node*) {}
};

// What the merging walk reads of a layer, level by level (ask_ahead): the
// header (masks, group, pipeline, slot arrays), the slots of its DSP cores,
// their record lists, the lists' first nodes, the first records' words.
constexpr uint32_t kMergeLevels = 5, kMergeSpacing = 2;
void ask_merge(const rt_list_node* n, uint32_t level)
{
    const layer_node* l = layer_of(n);
    if (level == 0) {
        ask_line(&l->odsp_mask);
        ask_line(&l->core_count);
        ask_line(&l->odsp);
        return;
    }
    const uint32_t cores = l->odsp_mask & (l->core_count < 32 ? (1u << l->core_count) - 1 : ~0u);
    for (uint32_t left = cores; left != 0; left &= left - 1) {
        ask_odsp_records(l->odsp[__builtin_ctz(left)], level);
    }
}

void ArrayWalk::ask(size_t p) const { ask_ahead(nodes, p, kMergeLevels, kMergeSpacing, ask_merge); }

// The first record of each DSP core of a layer that runs batch 1 takes the
// core's batch count, and the layers behind it in the same group and
// pipeline whose record on that core runs a batch leave the list.
template <typename Walk>
void merge_batches(model_node* m, const Walk& w)
{
    for (auto p = w.first(); !w.end(p); p = w.next(p)) {
        w.ask(p);
        layer_node* l = layer_of(w.node(p));
        for (uint32_t i = 0; i < l->core_count; ++i) {
            const OdspRecord r = has_bit(l->odsp_mask, i) ? odsp_record(l, i) : OdspRecord{};
            if (!r || ((r.word() & kBatchMask) >> kBatchShift) != 1) {
                continue;
            }
            r.set_word((r.word() & ~kBatchMask) | ((odsp_batches(m, i) << kBatchShift) & kBatchMask));
            for (auto f = w.next(p); !w.end(f);) {
                layer_node* x = layer_of(w.node(f));
                const OdspRecord q =
                    x->group == l->group && x->pipeline == l->pipeline ? odsp_record(x, i) : OdspRecord{};
                if (!q) {
                    break;
                }
                const auto next = w.next(f);
                if ((q.word() & kBatchMask) != 0) {
                    w.remove(f);
                }
                f = next;
            }
        }
    }
}

}  // namespace

uint32_t schedule_odsp_send_remove(model_node* m)
{
    const char* fn = "schedule_odsp_send_remove";
    return guarded(m, fn, [&] { return odsp_send_remove(m, fn); });
}

uint32_t schedule_lmcu_send_remove(model_node* m)
{
    const char* fn = "schedule_lmcu_send_remove";
    return guarded(m, fn, [&] { return lmcu_send_remove(m, fn); });
}

uint32_t model_schedule_odsp_duplicate_layer_remove(model_node* m)
{
    const char* fn = "model_schedule_odsp_duplicate_layer_remove";
    if (missing_list(m, fn)) {
        return kNoModelNode;
    }
    if (m->node == nullptr) {
        return kNoModelNode;
    }
    if (m->cluster_batch < 2) {
        return RT_SUCCESS;
    }
    std::vector<rt_list_node*> nodes = or_empty([m] { return layer_nodes(m); });
    if (nodes.size() == m->layers->count) {
        merge_batches(m, ArrayWalk{m->layers, nodes});
    } else {
        merge_batches(m, ListWalk{m->layers});
    }
    return renumber_layers(m, kLayerLimit, fn);
}

uint32_t model_schedule_dependence(model_node* m, uint32_t odma)
{
    return guarded(m, "model_schedule_dependence", [&] {
        Walk walk(m);
        walk.stamp();
        walk.build();
        const std::vector<rt_list_node*>& nodes = walk.nodes();
        std::vector<Desc> ds;  // a layer's descriptors, the same vector for every layer
        for (uint32_t p = 1; p < nodes.size(); ++p) {
            layer_node* l = layer_of(nodes[p]);
            if (l->flat_copy == 1 && l->virtual_layer == 0) {
                continue;
            }
            if (odma != 0) {
                dependence_odma(walk, l, p - 1, ds);
            } else {
                dependence_dlc(walk, l, p - 1, ds);
                dependence_odsp(walk, l, p - 1, ds);
            }
        }
        return uint32_t{RT_SUCCESS};
    });
}

uint32_t model_schedule_virtual_layer_insertion(model_node* m)
{
    if (missing_list(m, "model_schedule_virtual_layer_insertion")) {
        return kNoModelNode;
    }
    const uint32_t rc = schedule_odsp_send_remove(m);
    return rc != RT_SUCCESS ? rc : schedule_lmcu_send_remove(m);
}
