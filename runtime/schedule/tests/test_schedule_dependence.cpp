// Producer links, the merge of an ODSP layer's batch copies and the virtual
// layers: the cases that decide each rule, a walk from the consumer back to
// the head written out plainly as the reference for random models, the
// layer-id limit and bad counts taken from the model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "rt_error.h"
#include "rt_test_log.h"
#include "schedule_passes.h"
#include "schedule_test_model.h"
#include "schedule_test_record.h"

namespace {

using sched_test::Desc;
using sched_test::TestModel;

constexpr uint32_t kKeyHigh = 0xA001;
constexpr uint32_t kExport = 0x1800, kMode = 0x0, kPartition = 0x600, kDataCfg = 0x34;
constexpr uint32_t kSctrl = 0x234, kSrcConfig = 0x10D8;

// Descriptor i of the first operator record of ODSP core c (inputs first).
addr_desc* RecordDesc(layer_node* l, uint32_t core, uint32_t i)
{
    // Looks up the first operator record of core `core`, takes the 4-byte word at byte 8 as the
    // header length, and places descriptor i right after the header. For example, with a header
    // length of 24 and i = 2 the result is rec + 24 + 2 * sizeof(addr_desc). Returns nullptr when
    // the record cannot be fetched, so callers that dereference the result must know the core
    // holds a record.
    void* rec = nullptr;
    if (layer_odsp_record_first(l, core, &rec) != 0 || rec == nullptr) {
        return nullptr;
    }
    uint32_t len = 0;
    // The length is copied byte-wise because the record is an untyped byte buffer with no
    // alignment promised at offset 8.
    std::memcpy(&len, static_cast<uint8_t*>(rec) + 8, 4);
    return reinterpret_cast<addr_desc*>(static_cast<uint8_t*>(rec) + len + i * sizeof(addr_desc));
}
// Copies byte-wise because RecordDesc can return an address at any byte offset inside a record,
// where a direct addr_desc read would not be aligned.
addr_desc ReadDesc(const addr_desc* at)
{
    addr_desc d;
    std::memcpy(&d, at, sizeof d);
    return d;
}
// Returns the first 4 bytes of a core's first record, which the batch tests compare against
// Word(n). The lookup result is not checked, so it is only called on cores that were given a
// record.
uint32_t RecordWord(layer_node* l, uint32_t core)
{
    void* rec = nullptr;
    layer_odsp_record_first(l, core, &rec);
    uint32_t w = 0;
    std::memcpy(&w, rec, 4);
    return w;
}

// Builds a test key whose high word is always kKeyHigh, so two Keys differ only in their low word
// and type.
addr_desc Key(uint32_t low, uint32_t type = 0) { return Desc(low, kKeyHigh, type); }

// A DLC layer on the cores of `mask`, each with the same descriptors.
sched_test::LayerBuilder DlcLayer(TestModel& m, uint32_t mask, const std::map<uint32_t, addr_desc>& descs, bool exports)
{
    // Each set bit of mask below core_num becomes a DLC core that gets kMode = 1, optionally
    // kExport = 1, and the same descriptor slots. For example, mask 0x3 gives cores 0 and 1, a
    // width of 2.
    sched_test::LayerBuilder l = m.AddLayer();
    for (uint32_t c = 0; c < m->core_num; ++c) {
        if ((mask >> c & 1u) == 0) {
            continue;
        }
        l.Dlc(c, {{kMode, 1}});
        if (exports) {
            l.Dlc(c, {{kExport, 1}});
        }
        for (const auto& [slot, d] : descs) {
            l.DlcDesc(c, slot, d);
        }
    }
    return l.Update();
}

// The default word 0xFF equals Word(0), so a record made without a word has no batch field for the
// merge pass.
sched_test::LayerBuilder OdspLayer(TestModel& m, uint32_t mask, const std::vector<addr_desc>& in,
                                   const std::vector<addr_desc>& out, uint32_t word = 0xFF)
{
    sched_test::LayerBuilder l = m.AddLayer();
    for (uint32_t c = 0; c < m->core_num; ++c) {
        if ((mask >> c & 1u) != 0) {
            l.Odsp(c, sched_test::DspRecord(in, out, word));
        }
    }
    return l.Update();
}

// The descriptors always go into ODMA slot 0. dlc_mask only adds DLC cores with kMode set, which
// is what decides the fallback link of an ODMA reader in the reference walk.
sched_test::LayerBuilder OdmaLayer(TestModel& m, const std::map<uint32_t, addr_desc>& descs, uint32_t dlc_mask = 0)
{
    sched_test::LayerBuilder l = m.AddLayer();
    l.Odma(0, {{0x0, 1}});
    for (const auto& [slot, d] : descs) {
        l.OdmaDesc(0, slot, d);
    }
    for (uint32_t c = 0; c < m->core_num; ++c) {
        if ((dlc_mask >> c & 1u) != 0) {
            l.Dlc(c, {{kMode, 1}});
        }
    }
    return l.Update();
}

// The producer of a descriptor as (layer index in the list, kind), (-1, 3) for none.
struct Link {
    // -1 is the "no producer" layer, so a default Link compares equal to a descriptor that took no
    // link.
    int layer = -1;
    uint32_t kind = SCHEDULE_PRODUCER_NONE;
    bool operator==(const Link& o) const { return layer == o.layer && kind == o.kind; }
};
// gtest calls this to print a Link in failure messages instead of raw bytes.
void PrintTo(const Link& l, std::ostream* os) { *os << "(layer " << l.layer << ", kind " << l.kind << ")"; }

// The kind comes from the descriptor's sched1 field and the layer is found by comparing pointers
// against the current layer list. The result therefore reflects the list as it stands after the
// pass has inserted or removed layers.
Link LinkOf(TestModel& m, const addr_desc* at)
{
    // A fresh index is built for each lookup and freed before the descriptor is read, so lookups
    // never share index state.
    schedule_layer_index* x = schedule_layer_index_new(m);
    const layer_node* p = schedule_producer(x, at);
    schedule_layer_index_free(x);
    const addr_desc d = ReadDesc(at);
    Link out;
    out.kind = d.sched1;
    const auto layers = m.Layers();
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i] == p) {
            out.layer = static_cast<int>(i);
        }
    }
    // When sched1 names a kind but no layer is found, the kind is reported as 99. The mismatch
    // then fails against any expected Link, including the default.
    if (p == nullptr) {
        out.kind = d.sched1 == SCHEDULE_PRODUCER_NONE ? d.sched1 : 99;  // a kind without a layer
    }
    return out;
}

class Dependence : public testing::Test {
protected:
    void SetUp() override
    {
        // The recording logger must be bound so that the log-line assertions in later tests can
        // count lines. Taking the lines clears anything left from setup.
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        rt_test::TakeLogLines();
    }
};

// ------------------------------------------------------------- ODMA readers
TEST_F(Dependence, OdmaSourcesKeepOneProducerPerKind)
{
    // When several descriptors of an ODMA layer resolve to ODSP producers, only one link survives.
    // In layer 2 the two writers differ and the later one, layer 1, keeps the link. In layer 4
    // both descriptors name layer 3 and the lower slot keeps it.
    TestModel m;
    OdspLayer(m, 0x1, {}, {Key(1)});           // 0
    OdspLayer(m, 0x1, {}, {Key(2)});           // 1
    OdmaLayer(m, {{0, Key(1)}, {3, Key(2)}});  // 2: two ODSP layers
    OdspLayer(m, 0x1, {}, {Key(3), Key(4)});   // 3
    OdmaLayer(m, {{1, Key(3)}, {6, Key(4)}});  // 4: one ODSP layer twice
    // The second argument is 1 in the ODMA-reader tests and 0 in the DLC and ODSP tests. The
    // random test builds ODMA expectations for 1 and DLC expectations for 0.
    ASSERT_EQ(model_schedule_dependence(m, 1), 0u);
    odma_slot* a = &m.Layer(2)->odma[0];
    EXPECT_EQ(LinkOf(m, &a->addrs[0]), Link{});  // the earlier ODSP layer loses
    EXPECT_EQ(LinkOf(m, &a->addrs[3]), (Link{1, SCHEDULE_PRODUCER_ODSP}));
    odma_slot* b = &m.Layer(4)->odma[0];
    EXPECT_EQ(LinkOf(m, &b->addrs[1]), (Link{3, SCHEDULE_PRODUCER_ODSP}));  // the first keeps it
    EXPECT_EQ(LinkOf(m, &b->addrs[6]), Link{});
}

// Key 7 is written through ODMA destination slot 24 in layer 0. An ODMA reader's walk stops
// without a link at the first layer that uses the key through ODMA, and layer 1 never touches key
// 7. The reader therefore links to the layer just before it, as DLC, only when that layer has DLC
// cores.
TEST_F(Dependence, OdmaReaderOfAnOdmaBufferWaitsForTheLayerBeforeIt)
{
    struct Case {
        const char* name;
        bool before_has_dlc;
        Link expect;
    };
    for (const Case& c : {Case{"layer before with DLC cores", true, Link{1, SCHEDULE_PRODUCER_DLC}},
                          Case{"layer before without", false, Link{}}}) {
        SCOPED_TRACE(c.name);
        TestModel m;
        OdmaLayer(m, {{24, Key(7)}});                             // writes key 7 by ODMA
        // 0x3 gives the start layer DLC cores 0 and 1, which is what turns on the fallback link.
        OdmaLayer(m, {{2, Key(8)}}, c.before_has_dlc ? 0x3 : 0);  // the start layer
        OdmaLayer(m, {{0, Key(7)}});
        ASSERT_EQ(model_schedule_dependence(m, 1), 0u);
        EXPECT_EQ(LinkOf(m, &m.Layer(2)->odma[0].addrs[0]), c.expect);
    }
}

// -------------------------------------------------------------- DLC readers
TEST_F(Dependence, DlcInputsFollowTheWidthRules)
{
    // Following RefResolve, a plain source slot links only to a writer of a different width. The
    // quantization slot also links to a same-width writer when no layer passed on the way is at
    // least as wide as the reader. The weight slot always links, and it sets the flag in the low
    // byte of sched2 only when a wider layer lies in between.
    struct Case {
        const char* name;
        uint32_t writer_mask;
        uint32_t between_mask;  // 0: no layer in between
        uint32_t slot;          // the reader's descriptor
        Link expect;
        uint8_t flag;
    };
    // The reader runs on cores 0-1 (w = 2); the writer exports key 5.
    const Case cases[] = {
        {"source, writer of another width", 0xF, 0, 0, {0, SCHEDULE_PRODUCER_DLC}, 0},
        {"source, writer of the same width", 0x3, 0, 0, {}, 0},
        {"quantization, same width, nothing wider between", 0x3, 0x1, 32, {0, SCHEDULE_PRODUCER_DLC}, 0},
        {"quantization, same width, a wider layer between", 0x3, 0xF, 32, {}, 0},
        {"weight, same width, a wider layer between", 0x3, 0xF, DLC_ADDR_WEIGHT, {0, SCHEDULE_PRODUCER_DLC}, 1},
        {"weight, same width, nothing wider between", 0x3, 0x1, DLC_ADDR_WEIGHT, {0, SCHEDULE_PRODUCER_DLC}, 0},
    };
    // Each case gets a fresh model, so links and flags from one case cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestModel m;
        DlcLayer(m, c.writer_mask, {{DLC_ADDR_EXPORT, Key(5)}}, true);
        if (c.between_mask != 0) {
            // The layer in between reads key 9, not key 5, so only its width takes part in the
            // walk; it is never a reader or writer of the key.
            DlcLayer(m, c.between_mask, {{0, Key(9)}}, false);
        }
        DlcLayer(m, 0x3, {{c.slot, Key(5)}}, false);
        ASSERT_EQ(model_schedule_dependence(m, 0), 0u);
        // The reader is always the last layer, whether or not a middle layer was added.
        layer_node* r = m.Layer(m.LayerCount() - 1);
        EXPECT_EQ(LinkOf(m, &r->dlc[0].addrs[c.slot]), c.expect);
        // Only the low byte of sched2 holds the flag; the upper bits are not checked here.
        EXPECT_EQ(r->dlc[0].addrs[c.slot].sched2 & 0xFF, c.flag);
        // The other core of the reader carries the same link.
        EXPECT_EQ(LinkOf(m, &r->dlc[1].addrs[c.slot]), c.expect);
    }
}

// Layer 1 reads key 5 on 4 cores, at least the width 2 of layer 2, so the walk from layer 2 stops
// there with no producer. Layer 1 itself walks back to a writer of width 1 versus its own 4 and
// takes the link.
TEST_F(Dependence, ADlcInputReadByAnEarlierLayerAtLeastAsWideHasNoProducer)
{
    TestModel m;
    DlcLayer(m, 0x1, {{DLC_ADDR_EXPORT, Key(5)}}, true);  // narrower writer
    DlcLayer(m, 0xF, {{0, Key(5)}}, false);               // wider reader
    DlcLayer(m, 0x3, {{0, Key(5)}}, false);
    ASSERT_EQ(model_schedule_dependence(m, 0), 0u);
    EXPECT_EQ(LinkOf(m, &m.Layer(2)->dlc[0].addrs[0]), Link{});
    EXPECT_EQ(LinkOf(m, &m.Layer(1)->dlc[0].addrs[0]), (Link{0, SCHEDULE_PRODUCER_DLC}));
}

// Layer 2's core 0 links slot 0 to the ODSP writer and the tieq slot to the wider DLC exporter. On
// core 1 both descriptors are rewritten as unresolved before the pass runs.
TEST_F(Dependence, DlcLinksReachOtherCoresOnlyWhereTheirSourcesAreValid)
{
    TestModel m;
    OdspLayer(m, 0x1, {}, {Key(1)});                      // 0
    DlcLayer(m, 0xF, {{DLC_ADDR_EXPORT, Key(2)}}, true);  // 1
    sched_test::LayerBuilder r = DlcLayer(m, 0x3, {{0, Key(1)}, {DLC_ADDR_TIEQ_DATA, Key(2)}}, false);
    r.DlcDesc(1, 0, Key(1, ADDR_TYPE_UNRESOLVED)).DlcDesc(1, DLC_ADDR_TIEQ_DATA, Key(2, ADDR_TYPE_UNRESOLVED));
    ASSERT_EQ(model_schedule_dependence(m, 0), 0u);
    layer_node* l = m.Layer(2);
    EXPECT_EQ(LinkOf(m, &l->dlc[0].addrs[0]), (Link{0, SCHEDULE_PRODUCER_ODSP}));
    EXPECT_EQ(LinkOf(m, &l->dlc[0].addrs[DLC_ADDR_TIEQ_DATA]), (Link{1, SCHEDULE_PRODUCER_DLC}));
    EXPECT_EQ(LinkOf(m, &l->dlc[1].addrs[0]), Link{}) << "a source slice of type 7 takes no link";
    EXPECT_EQ(LinkOf(m, &l->dlc[1].addrs[DLC_ADDR_TIEQ_DATA]), (Link{1, SCHEDULE_PRODUCER_DLC}))
        << "the tieq descriptors take theirs whatever their type";
}

// For producers of a kind other than DLC, a DLC reader keeps one link per kind. The two ODSP links
// go to the later producer layer, slot 5's layer 1, while the weight descriptor is exempt and
// keeps its link to layer 0.
TEST_F(Dependence, DlcInputsKeepOneProducerPerOtherKind)
{
    TestModel m;
    OdspLayer(m, 0x1, {}, {Key(1), Key(2)});  // 0
    OdspLayer(m, 0x1, {}, {Key(3)});          // 1
    DlcLayer(m, 0x3, {{0, Key(1)}, {5, Key(3)}, {DLC_ADDR_TIEQ_DATA, Key(2)}, {DLC_ADDR_WEIGHT, Key(1)}},
             false);  // 2
    ASSERT_EQ(model_schedule_dependence(m, 0), 0u);
    layer_node* l = m.Layer(2);
    EXPECT_EQ(LinkOf(m, &l->dlc[0].addrs[0]), Link{}) << "loses to the later layer on slice 5";
    EXPECT_EQ(LinkOf(m, &l->dlc[0].addrs[5]), (Link{1, SCHEDULE_PRODUCER_ODSP}));
    EXPECT_EQ(LinkOf(m, &l->dlc[0].addrs[DLC_ADDR_TIEQ_DATA]), Link{}) << "an older layer than slice 5's";
    EXPECT_EQ(LinkOf(m, &l->dlc[0].addrs[DLC_ADDR_WEIGHT]), (Link{0, SCHEDULE_PRODUCER_ODSP}))
        << "the weight descriptor keeps its link";
}

// ------------------------------------------------------------- ODSP readers
TEST_F(Dependence, OdspInputsFindOdspDlcAndOdmaWriters)
{
    // An ODSP reader ends its walk without a link at a layer of its own width that reads or writes
    // the key through ODSP. Otherwise it links to an ODSP writer of another width, a DLC exporter,
    // or an ODMA destination, each under its own kind.
    struct Case {
        const char* name;
        int writer;  // 0 ODSP on cores 0-1, 1 ODSP on core 0, 2 DLC export, 3 ODMA destination
        Link expect;
    };
    for (const Case& c : {Case{"ODSP writer of the same width", 0, Link{}},
                          Case{"ODSP writer of another width", 1, Link{0, SCHEDULE_PRODUCER_ODSP}},
                          Case{"DLC export", 2, Link{0, SCHEDULE_PRODUCER_DLC}},
                          Case{"ODMA destination", 3, Link{0, SCHEDULE_PRODUCER_ODMA}}}) {
        SCOPED_TRACE(c.name);
        TestModel m;
        switch (c.writer) {
            case 0:
                OdspLayer(m, 0x3, {}, {Key(4)});
                break;
            case 1:
                OdspLayer(m, 0x1, {}, {Key(4)});
                break;
            case 2:
                DlcLayer(m, 0xF, {{DLC_ADDR_EXPORT, Key(4)}}, true);
                break;
            default:
                // Slot 24 is the first ODMA destination slot; slots 0 to 23 count as reads in
                // UsesOf.
                OdmaLayer(m, {{24, Key(4)}});
        }
        OdspLayer(m, 0x3, {Key(4)}, {Key(6)});
        ASSERT_EQ(model_schedule_dependence(m, 0), 0u);
        // RecordDesc index 0 is the reader's single input, because inputs come first in the
        // record.
        EXPECT_EQ(LinkOf(m, RecordDesc(m.Layer(1), 0, 0)), c.expect);
        EXPECT_EQ(LinkOf(m, RecordDesc(m.Layer(1), 1, 0)), c.expect) << "copied to the other core";
    }
}

TEST_F(Dependence, DescriptorsOfWeightAndLiteralTypesAreLeftAlone)
{
    // Types 3, 4 and 6 are skipped as readers, while type 5 is resolved like types 0 to 2. The
    // writer is 1 core wide and the reader 2, so any counted descriptor would link.
    TestModel m;
    DlcLayer(m, 0x1, {{DLC_ADDR_EXPORT, Key(5)}}, true);
    DlcLayer(m, 0x3, {{0, Key(5, 3)}, {1, Key(5, 4)}, {2, Key(5, 6)}, {3, Key(5, 5)}}, false);
    ASSERT_EQ(model_schedule_dependence(m, 0), 0u);
    layer_node* r = m.Layer(1);
    for (uint32_t slot : {0u, 1u, 2u}) {
        EXPECT_EQ(LinkOf(m, &r->dlc[0].addrs[slot]), Link{}) << slot;
    }
    EXPECT_EQ(LinkOf(m, &r->dlc[0].addrs[3]), (Link{0, SCHEDULE_PRODUCER_DLC}));  // type 5 counts
}

TEST_F(Dependence, BatchCopiesAreSkippedUnlessVirtual)
{
    TestModel m;
    DlcLayer(m, 0x1, {{DLC_ADDR_EXPORT, Key(5)}}, true);
    // A batch copy that is not virtual is left without a link even though a writer of a different
    // width exists.
    DlcLayer(m, 0x3, {{0, Key(5)}}, false).get()->flat_copy = 1;
    // The virtual batch copy still resolves. Its width of 4 is greater than layer 1's width of 2,
    // so layer 1's read of key 5 does not end the walk.
    sched_test::LayerBuilder v = DlcLayer(m, 0xF, {{1, Key(5)}}, false);  // wider than layer 1
    v.get()->flat_copy = 1;
    v.get()->virtual_layer = 1;
    ASSERT_EQ(model_schedule_dependence(m, 0), 0u);
    EXPECT_EQ(LinkOf(m, &m.Layer(1)->dlc[0].addrs[0]), Link{});
    EXPECT_EQ(LinkOf(m, &m.Layer(2)->dlc[0].addrs[1]), (Link{0, SCHEDULE_PRODUCER_DLC}));
}

// ---------------------------------------------------- the plain reference
// The producer search written out step by step, walking every earlier
// layer; the pass must find the same links on random models.
struct Uses {
    // Records, for one key and one layer, whether each engine reads it and whether it writes it.
    bool odma_read = false, odma_written = false, dlc_read = false, dlc_written = false, odsp_read = false,
         odsp_written = false;
};

// Types 6 and above never match, so such descriptors neither read nor write a key in the
// reference. Types 3 and 4 do count here as uses.
bool Matches(const addr_desc& d, uint64_t key) { return d.type < 6 && (uint64_t{d.key_high} << 32 | d.key_low) == key; }

// ODMA slots 0 to 23 read and 24 to 31 write. DLC slots 0 to 35 other than 33 read, and slot 39
// writes only when the layer's export mask is non-zero. For ODSP only the record of the first core
// holding one is scanned.
Uses UsesOf(layer_node* p, uint64_t key)
{
    Uses u;
    auto* o = static_cast<odma_slot*>(layer_node_first_slot(p, LAYER_KIND_ODMA));
    for (uint32_t i = 0; o != nullptr && i < 32; ++i) {
        (i < 24 ? u.odma_read : u.odma_written) |= Matches(o->addrs[i], key);
    }
    auto* s = static_cast<dlc_slot*>(layer_node_first_slot(p, LAYER_KIND_DLC));
    for (uint32_t i = 0; s != nullptr && i <= 35; ++i) {
        u.dlc_read |= i != 33 && Matches(s->addrs[i], key);
    }
    u.dlc_written = s != nullptr && p->data_export_mask != 0 && Matches(s->addrs[39], key);
    for (uint32_t c = 0; c < p->core_count; ++c) {
        if (layer_node_slot_get(p, LAYER_KIND_ODSP, c) == nullptr) {
            continue;
        }
        void* rec = nullptr;
        layer_odsp_record_first(p, c, &rec);
        // Words 3 and 5 of the record header are taken as the input and output counts; inputs come
        // first, as in RecordDesc.
        uint32_t h[6];
        std::memcpy(h, rec, sizeof h);
        for (uint32_t i = 0; i < h[3] + h[5]; ++i) {
            (i < h[3] ? u.odsp_read : u.odsp_written) |= Matches(ReadDesc(RecordDesc(p, c, i)), key);
        }
        // Only one ODSP core is scanned, since each core of an ODSP layer carries the same
        // descriptors in these models.
        break;
    }
    return u;
}

struct RefLink {
    int layer = -1;
    uint32_t kind = SCHEDULE_PRODUCER_NONE;
    // flag mirrors the low byte of sched2 that the pass sets for weight descriptors.
    uint8_t flag = 0;
};

// Walks from layer `start` down to layer 0 for the reader's engine `kind` (0 ODMA, 1 DLC, 2 ODSP),
// with reader width w and, for DLC, the slot role. It stops at the first layer that settles the
// link or proves there is none.
void RefResolve(const std::vector<layer_node*>& ls, const addr_desc& d, uint32_t w, uint32_t kind, uint32_t role,
                int start, RefLink* out)
{
    // Descriptors of these types are never resolved, so out keeps its default of no producer.
    if (d.type == 3 || d.type == 4 || d.type > 5) {
        return;
    }
    const uint64_t key = uint64_t{d.key_high} << 32 | d.key_low;
    // widest is the greatest same-engine width among layers already passed; it is compared with w
    // only after a same-width writer is reached.
    uint32_t widest = 0;
    auto set = [out](int p, uint32_t k) {
        out->layer = p;
        out->kind = k;
    };
    for (int p = start; p >= 0; --p) {
        layer_node* l = ls[static_cast<size_t>(p)];
        // The width is counted in the reader's own engine, so ODMA readers always see 0.
        const uint32_t pw = kind == 1   ? __builtin_popcount(l->dlc_mask)
                            : kind == 2 ? __builtin_popcount(l->odsp_mask)
                                        : 0;
        const Uses u = UsesOf(l, key);
        if (kind == 0) {
            // An ODMA reader stops at any ODMA use of the key without linking, leaving only the
            // fallback below.
            if (u.odma_read || u.odma_written) {
                break;
            }
        } else if (kind == 1) {
            // An earlier layer that reads the key on at least as many cores ends the walk with no
            // producer.
            if (u.dlc_read && pw >= w) {
                return;
            }
            if (u.dlc_written) {
                // Role 0 links first; the checks below can then only set the same link again or
                // raise the flag.
                if (role == 0) {
                    set(p, 1);
                }
                // A writer of a different width always links. A same-width writer links only for
                // roles other than 1, and only if nothing wider was passed; otherwise role 0 gets
                // the flag.
                if (pw != w) {
                    set(p, 1);
                } else if (role != 1) {
                    if (widest < w) {
                        set(p, 1);
                    } else if (role == 0) {
                        out->flag = 1;
                    }
                }
                return;
            }
        } else {
            // For ODSP only an equal width ends the walk; a narrower or wider ODSP user is passed
            // over.
            if ((u.odsp_read || u.odsp_written) && pw == w) {
                return;
            }
            if (u.odsp_written) {
                set(p, 2);
                return;
            }
        }
        // Writers of another engine link at once, checked in the order ODMA, DLC, ODSP when one
        // layer writes the key several ways.
        if (kind != 0 && u.odma_written) {
            set(p, 0);
            return;
        }
        if (kind != 1 && u.dlc_written) {
            set(p, 1);
            return;
        }
        if (kind != 2 && u.odsp_written) {
            set(p, 2);
            return;
        }
        // Reached only by layers that neither decided the link nor wrote the key, so only their
        // widths feed widest.
        widest = std::max(widest, pw);
    }
    // Fallback for ODMA readers: when no decisive layer was found, or the walk stopped at an ODMA
    // use, the layer just before the reader is the DLC producer if it has DLC cores.
    if (kind == 0 && ls[static_cast<size_t>(start)]->dlc_mask != 0) {
        set(start, 1);
    }
}

// A random model of DLC, ODSP and ODMA layers over `keys` keys, so that
// keys recur and the widths between reader and writer vary. Keys past the
// first `low_keys` share their low word with earlier ones and differ in the
// high word only.
void RandomModel(TestModel& m, uint32_t seed, uint32_t layers, uint32_t keys = 10, uint32_t low_keys = 10)
{
    // A linear congruential step on the caller's seed, so the same seed always builds the same
    // model; both reader-kind runs of the random test rely on this.
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    // 0 and 1 appear twice so that resolvable types come up more often; 3, 6 and 7 exercise the
    // skipped and non-matching types.
    const uint32_t types[] = {0, 1, 2, 5, 0, 1, 3, 6, 7};
    // High words scattered, as memory keys are, rather than consecutive.
    auto high = [](uint32_t x) {
        // Index 0 keeps kKeyHigh, so the first low_keys keys share the high word of Key().
        if (x == 0) {
            return kKeyHigh;
        }
        x *= 0x9E3779B1u;
        x ^= x >> 15;
        x *= 0x85EBCA6Bu;
        return x ^ (x >> 13);
    };
    auto desc = [&] {
        // For example, with keys = 600 and low_keys = 1, every key has low word 0 and only high(k)
        // for k in 0 to 599 tells them apart.
        const uint32_t k = next(keys);
        return Desc(k % low_keys, high(k / low_keys), types[next(9)]);
    };
    for (uint32_t n = 0; n < layers; ++n) {
        // One to four contiguous cores, shifted by 0 or 1. For example, next(4) = 2 and next(2) =
        // 1 give 0b111 << 1 = 0xE.
        const uint32_t mask = ((1u << (1 + next(4))) - 1u) << next(2);
        switch (next(3)) {
            case 0: {
                // The map covers source slots 0 to 3 and 16 to 19, slot 32, the weight slot, one
                // of 36 to 38 and the export slot. Export is turned on half the time, so slot 39
                // sometimes writes.
                std::map<uint32_t, addr_desc> d{{next(4), desc()},      {16 + next(4), desc()},
                                                {32, desc()},           {DLC_ADDR_WEIGHT, desc()},
                                                {36 + next(3), desc()}, {DLC_ADDR_EXPORT, desc()}};
                DlcLayer(m, mask, d, next(2) == 0);
                break;
            }
            case 1:
                OdspLayer(m, mask, {desc(), desc()}, {desc()});
                break;
            default:
                // One read slot from 0 to 7, one from 8 to 23 and one destination from 24 to 31.
                // DLC cores are added half the time, so the ODMA fallback varies.
                OdmaLayer(m, {{next(8), desc()}, {8 + next(16), desc()}, {24 + next(8), desc()}}, next(2) ? mask : 0);
        }
    }
}

TEST_F(Dependence, RandomModelsGiveTheLinksOfAPlainWalk)
{
    const struct {
        // Each case sets the number of seeds, the layers per model, the distinct keys and how many
        // distinct low words the keys are spread over.
        uint32_t seeds, layers, keys, low_keys;
    } kCases[] = {
        {40, 40, 10, 10},      // few keys, each read and written many times
        {4, 300, 600, 1},      // many keys, all of one low word
        {2, 500, 4000, 4000},  // keys mostly seen once or twice
    };
    for (const auto& c : kCases) {
        for (uint32_t seed = 1; seed <= c.seeds; ++seed) {
            SCOPED_TRACE("layers " + std::to_string(c.layers) + ", keys " + std::to_string(c.keys) + ", seed " +
                         std::to_string(seed));
            // The model is rebuilt for each run, because each run resolves one reader kind and the
            // pass rewrites descriptors.
            for (uint32_t odma : {1u, 0u}) {
                TestModel m;
                RandomModel(m, seed, c.layers, c.keys, c.low_keys);
                const std::vector<layer_node*> ls = m.Layers();
                // The reference resolves every descriptor from the same state.
                std::vector<std::pair<const addr_desc*, RefLink>> expect;
                // Layer 0 has nothing before it, so it is never resolved as a reader.
                for (size_t p = 1; p < ls.size(); ++p) {
                    layer_node* l = ls[p];
                    const int start = static_cast<int>(p) - 1;
                    if (odma != 0) {
                        // Only ODMA read slots 0 to 23 are readers.
                        auto* o = static_cast<odma_slot*>(layer_node_first_slot(l, LAYER_KIND_ODMA));
                        for (uint32_t i = 0; o != nullptr && i < 24; ++i) {
                            RefLink r;
                            RefResolve(ls, o->addrs[i], 0, 0, 3, start, &r);
                            expect.emplace_back(&o->addrs[i], r);
                        }
                        continue;
                    }
                    auto* s = static_cast<dlc_slot*>(layer_node_first_slot(l, LAYER_KIND_DLC));
                    const uint32_t w = __builtin_popcount(l->dlc_mask);
                    for (uint32_t i = 0; s != nullptr && i <= 38; ++i) {
                        // Slots 33 and 35 are left out of the comparison, and slot 39 lies beyond
                        // the loop.
                        if (i == 33 || i == 35) {
                            continue;
                        }
                        // Slot 34 takes the flagging role 0, slot 32 role 2, slots 36 to 38 role
                        // 3, and every other slot role 1.
                        const uint32_t role = i == 34 ? 0 : i == 32 ? 2 : i >= 36 ? 3 : 1;
                        RefLink r;
                        RefResolve(ls, s->addrs[i], w, 1, role, start, &r);
                        expect.emplace_back(&s->addrs[i], r);
                    }
                }
                // The pass runs only after every expectation is recorded, since it writes the
                // sched fields that LinkOf and the flag check read.
                ASSERT_EQ(model_schedule_dependence(m, odma), 0u);
                // Only descriptors that kept their link or never had a rival of
                // the same kind are compared: the one-per-kind rule may drop links.
                for (const auto& [at, r] : expect) {
                    // A link the pass did produce must equal the reference exactly, layer and
                    // kind.
                    const Link got = LinkOf(m, at);
                    if (got.layer >= 0) {
                        EXPECT_EQ(got, (Link{r.layer, r.kind}));
                    } else if (r.layer >= 0) {
                        // Dropped: another descriptor of the layer holds a link of that kind.
                        EXPECT_NE(r.kind,
                                  odma != 0 ? uint32_t{SCHEDULE_PRODUCER_ODMA} : uint32_t{SCHEDULE_PRODUCER_DLC})
                            << "a link of the reader's own kind is never dropped";
                    }
                    // The flag is compared for every descriptor, including those whose links were
                    // dropped.
                    EXPECT_EQ(ReadDesc(at).sched2 & 0xFF, r.flag);
                }
            }
        }
    }
}

// ------------------------------------------------------ ODSP batch merging
void SetBatches(TestModel& m, uint32_t model_batch, uint32_t cluster_batch)
{
    // Stores model and cluster batch counts straight into the model record for the batch-merge
    // pass to read.
    m->model_batch = model_batch;
    m->cluster_batch = cluster_batch;
}

// The low byte is 0xFF and the batch count starts at bit 20. For example, Word(1) = 0x1000FF and
// Word(2) = 0x2000FF.
constexpr uint32_t Word(uint32_t batches) { return 0xFF | batches << 20; }

TEST_F(Dependence, BatchCopiesOfAnOdspLayerFoldIntoIt)
{
    TestModel m;
    SetBatches(m, 2, 2);
    // Layer 0 has one batch and is followed in its group by a copy holding a batch field, so the
    // copy folds into it and its word becomes Word(2) on both cores.
    OdspLayer(m, 0x3, {Key(1)}, {Key(2)}, Word(1)).Group(1);  // 0: batch 0
    OdspLayer(m, 0x3, {Key(1)}, {Key(2)}, Word(1)).Group(1);  // 1: its copy
    OdspLayer(m, 0x3, {Key(1)}, {Key(2)}, Word(0)).Group(1);  // 2: no batch field: stays
    OdspLayer(m, 0x3, {Key(1)}, {Key(2)}, Word(1)).Group(2);  // 3: another group: stays
    DlcLayer(m, 0x1, {}, false).Group(2);                     // 4
    const std::vector<layer_node*> before = m.Layers();
    ASSERT_EQ(model_schedule_odsp_duplicate_layer_remove(m), 0u);
    const std::vector<layer_node*> after = m.Layers();
    // Only the copy is removed; order is kept and the survivors are renumbered from 0.
    EXPECT_EQ(after, (std::vector<layer_node*>{before[0], before[2], before[3], before[4]}));
    for (uint32_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i]->layer_id, i);
    }
    EXPECT_EQ(RecordWord(after[0], 0), Word(2));
    EXPECT_EQ(RecordWord(after[0], 1), Word(2));
    // Layer 3 starts its own group with one batch, so its word is also raised to Word(2) even with
    // no copy after it.
    EXPECT_EQ(RecordWord(after[2], 0), Word(2));
}

// A long model with runs of batch copies, group changes and DLC layers in
// between: the walk asks ahead over layers that a merge then removes behind
// its position, so it must visit exactly the layers left, set the words and
// keep the layers that the rule applied to the list one layer at a time
// (below) sets and keeps.
TEST_F(Dependence, BatchMergingOfALongModelKeepsWhatTheRuleKeeps)
{
    // Mirrors each layer in the model so that the merge rule can be replayed on this list and
    // compared afterwards.
    struct Ref {
        layer_node* layer;
        uint32_t group;
        uint32_t mask;  // cores with a record
        std::vector<uint32_t> word;
    };
    // kMask covers bits 20 to 25, the batch field that Word writes.
    constexpr uint32_t kCores = 4, kMask = 0x3Fu << 20;
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        TestModel m;
        SetBatches(m, 2, 2);
        std::vector<Ref> ref;
        uint32_t group = 1;
        for (uint32_t n = 0; n < 400; ++n) {
            // About one layer in eight starts a new group.
            group += rng() % 8 == 0 ? 1 : 0;
            if (rng() % 6 == 0) {
                // A DLC layer has mask 0 in the reference, so it never merges and ends any run of
                // copies for every core.
                ref.push_back({DlcLayer(m, 0x1, {}, false).Group(group).get(), group, 0, {}});
                continue;
            }
            // The core mask ranges from 1 to 15, so every ODSP layer has at least one record.
            Ref r{nullptr, group, static_cast<uint32_t>(1 + rng() % ((1u << kCores) - 1)),
                  std::vector<uint32_t>(kCores)};
            sched_test::LayerBuilder l = m.AddLayer();
            for (uint32_t c = 0; c < kCores; ++c) {
                // A quarter of the words have no batch field, and the rest have 1 or 2 batches.
                // Words are drawn even for cores without a record, so the random stream does not
                // depend on the mask.
                r.word[c] = Word(rng() % 4 == 0 ? 0 : 1 + rng() % 2);
                if ((r.mask >> c & 1u) != 0) {
                    l.Odsp(c, sched_test::DspRecord({Key(1)}, {Key(2)}, r.word[c]));
                }
            }
            r.layer = l.Update().Group(group).get();
            ref.push_back(r);
        }
        // The rule: each record of exactly one batch becomes Word(2). Later layers of the same
        // group with a record on that core are erased when that record has a batch field and
        // skipped when it has none. The run ends at a group change or a layer without that core.
        for (size_t p = 0; p < ref.size(); ++p) {
            for (uint32_t c = 0; c < kCores; ++c) {
                if ((ref[p].mask >> c & 1u) == 0 || (ref[p].word[c] & kMask) != (Word(1) & kMask)) {
                    continue;
                }
                ref[p].word[c] = Word(2);
                for (size_t f = p + 1;
                     f < ref.size() && ref[f].group == ref[p].group && (ref[f].mask >> c & 1u) != 0;) {
                    if ((ref[f].word[c] & kMask) != 0) {
                        // Erasing shifts the next layer into position f, so f is only advanced
                        // past a kept layer.
                        ref.erase(ref.begin() + static_cast<std::ptrdiff_t>(f));
                    } else {
                        ++f;
                    }
                }
            }
        }
        // The pass runs once over the whole model and must match the one-layer-at-a-time replay
        // above.
        ASSERT_EQ(model_schedule_odsp_duplicate_layer_remove(m), 0u);
        const std::vector<layer_node*> after = m.Layers();
        ASSERT_EQ(after.size(), ref.size());
        for (size_t i = 0; i < ref.size(); ++i) {
            ASSERT_EQ(after[i], ref[i].layer) << "layer " << i;
            EXPECT_EQ(after[i]->layer_id, i);
            for (uint32_t c = 0; c < kCores; ++c) {
                if ((ref[i].mask >> c & 1u) != 0) {
                    EXPECT_EQ(RecordWord(after[i], c), ref[i].word[c]) << "layer " << i << " core " << c;
                }
            }
        }
    }
}

TEST_F(Dependence, SplitOddBatchGivesTheSecondClusterOneBatchFewer)
{
    struct Case {
        const char* name;
        uint32_t model_batch, cluster_batch;
        std::vector<uint32_t> batches;  // per core 0-7
    };
    // With model batch 3 and cluster batch 2, cores 0 to 3 get 2 batches and cores 4 to 7 get 1.
    // With cluster batch 1 nothing merges and both layers stay.
    for (const Case& c : {Case{"cluster batch 1: nothing changes", 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}},
                          Case{"batch 3 over 2", 3, 2, {2, 2, 2, 2, 1, 1, 1, 1}},
                          Case{"even batch 4 over 2", 4, 2, {2, 2, 2, 2, 2, 2, 2, 2}}}) {
        SCOPED_TRACE(c.name);
        TestModel m;
        SetBatches(m, c.model_batch, c.cluster_batch);
        OdspLayer(m, 0xFF, {Key(1)}, {Key(2)}, Word(1));
        OdspLayer(m, 0xFF, {Key(1)}, {Key(2)}, Word(1));
        ASSERT_EQ(model_schedule_odsp_duplicate_layer_remove(m), 0u);
        // Both layers have one batch in the same group, so the copy folds away only when the
        // cluster batch is at least 2.
        EXPECT_EQ(m.LayerCount(), c.cluster_batch < 2 ? 2u : 1u);
        for (uint32_t core = 0; core < 8; ++core) {
            EXPECT_EQ(RecordWord(m.Layer(0), core), Word(c.batches[core])) << "core " << core;
        }
    }
}

TEST_F(Dependence, PassesRefuseAModelWithoutItsRecords)
{
    TestModel m;
    // Clears lines logged while building the model, so only the passes' lines are counted.
    rt_test::TakeLogLines();
    EXPECT_EQ(model_schedule_odsp_duplicate_layer_remove(nullptr), 500082u);
    EXPECT_EQ(model_schedule_dependence(nullptr, 1), 500082u);
    EXPECT_EQ(model_schedule_virtual_layer_insertion(nullptr), 500082u);
    // Each null call logs exactly one line carrying its return code.
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "ret:500082").size(), 3u);
    // A model whose record pointer is null gets the same code but logs nothing.
    m->node = nullptr;  // the model record: refused without a line
    SetBatches(m, 2, 2);
    EXPECT_EQ(model_schedule_odsp_duplicate_layer_remove(m), 500082u);
    EXPECT_TRUE(rt_test::TakeLogLines().empty());
}

// ----------------------------------------------------------- virtual layers
TEST_F(Dependence, AnOdspResultReadByOdmaGetsOneVirtualLayer)
{
    TestModel m;
    // ODSP runs on cores 1 and 2 and writes keys 3 and 4, which the ODMA layer then reads.
    OdspLayer(m, 0x6, {}, {Key(3), Key(4)});                                  // 0: ODSP on cores 1, 2
    // Slot 1 reads key 8, which no ODSP layer writes, so it does not feed the virtual layer.
    OdmaLayer(m, {{5, Key(3)}, {6, Key(4)}, {1, Key(8)}}).Batch(1).Group(3);  // 1
    ASSERT_EQ(model_schedule_dependence(m, 1), 0u);
    ASSERT_EQ(model_schedule_virtual_layer_insertion(m), 0u);
    // Two ODSP-fed descriptors still give a single virtual layer, placed just before the reader.
    ASSERT_EQ(m.LayerCount(), 3u);
    layer_node* v = m.Layer(1);
    EXPECT_EQ(v->virtual_layer, 1u);
    // The virtual layer takes the reader's batch and group, and its DLC and export masks are the
    // ODSP cores.
    EXPECT_EQ(v->batch, 1u);
    EXPECT_EQ(v->group, 3u);
    EXPECT_EQ(v->dlc_mask, 0x6u);
    EXPECT_EQ(v->data_export_mask, 0x6u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m.Layer(i)->layer_id, i);
    }
    for (uint32_t c : {1u, 2u}) {
        // Each variable starts at a value different from the expected one, so a read that leaves
        // it untouched fails the check.
        uint32_t sctrl = 0, src_mask = 0, exp = 1;
        EXPECT_EQ(layer_node_csr_field_get(v, LAYER_KIND_DLC, 1, c, &sctrl, kSctrl, 0xF, 0), 0u);
        // The field is read under mask 0xF << 9 and shifted down by 9, giving a value from 0 to
        // 15.
        EXPECT_EQ(layer_node_csr_field_get(v, LAYER_KIND_DLC, 1, c, &src_mask, kSrcConfig, 0xF << 9, 9), 0u);
        EXPECT_EQ(layer_node_csr_field_get(v, LAYER_KIND_DLC, 1, c, &exp, kExport, 0xFFFFFFFF, 0), 0u);
        EXPECT_EQ(sctrl, 7u);
        EXPECT_EQ(src_mask, 15u);
        EXPECT_EQ(exp, 0u);
        const addr_desc& d = v->dlc[c].addrs[35];
        EXPECT_EQ(d.key_low, 3u);  // the first ODSP-fed source (descriptor 5)
        EXPECT_EQ(d.type, 0u);
        EXPECT_EQ(LinkOf(m, &d), (Link{0, SCHEDULE_PRODUCER_ODSP}));
    }
}

// Reads one DLC register field of a core. 0xDEAD is returned when the read leaves v unset, which
// no expected value in these tests equals.
uint32_t Csr(layer_node* l, uint32_t core, uint32_t addr, uint32_t mask = 0xFFFFFFFF)
{
    uint32_t v = 0xDEAD;
    layer_node_csr_field_get(l, LAYER_KIND_DLC, 1, core, &v, addr, mask, 0);
    return v;
}

TEST_F(Dependence, WeightBufferChangesGetAVirtualLayerOncePerCore)
{
    TestModel m;
    // Each layer has ODMA slot 0 and one DLC core. A partition of 0 leaves the partition register
    // unwritten.
    auto layer = [&m](uint32_t core, uint32_t partition, uint32_t group) {
        sched_test::LayerBuilder l = m.AddLayer().Odma(0, {{0, 1}}).Group(group);
        if (partition != 0) {
            l.Dlc(core, {{kMode, 1}, {kPartition, partition}});
        } else {
            l.Dlc(core, {{kMode, 1}});
        }
        return l.Update();
    };
    layer(0, 32, 0);  // A: core 0 leaves the default
    layer(0, 32, 0);  // A2: the same again: no virtual layer
    layer(1, 0, 1);   // B: a new group restarts from the defaults; core 0 still holds 32
    layer(0, 16, 1);  // C: core 0 changes again in B's group
    // The expected list is virtual, A, A2, virtual, B, C: one virtual layer before A and one
    // before B, where the new group restarts from the defaults.
    ASSERT_EQ(schedule_lmcu_send_remove(m), 0u);
    const std::vector<layer_node*> ls = m.Layers();
    ASSERT_EQ(ls.size(), 6u);
    for (uint32_t i = 0; i < ls.size(); ++i) {
        EXPECT_EQ(ls[i]->layer_id, i);
        EXPECT_EQ(ls[i]->virtual_layer, i == 0 || i == 3 ? 1u : 0u) << i;
    }
    EXPECT_EQ(ls[0]->dlc_mask, 0x1u);
    EXPECT_EQ(Csr(ls[0], 0, kSctrl, 0xF), 7u);
    EXPECT_EQ(Csr(ls[0], 0, kPartition), 32u);
    EXPECT_EQ(ls[3]->group, 1u);
    // The second virtual layer carries core 0 although B runs only on core 1, because the group's
    // first layer must set up core 0 for C.
    EXPECT_EQ(ls[3]->dlc_mask, 0x1u) << "B does not use core 0, which its group must set up";
    // No layer since used core 0: C's change goes into the same virtual layer.
    EXPECT_EQ(Csr(ls[3], 0, kPartition), 16u);
}

TEST_F(Dependence, AWeightChangeMarkIsConsumedAndACarrierVirtualLayerIsReused)
{
    TestModel m;
    OdspLayer(m, 0x1, {}, {Key(3)});                           // 0
    // The ODMA reader also has DLC core 2 with a data configuration of 5.
    sched_test::LayerBuilder c = OdmaLayer(m, {{0, Key(3)}});  // 1: reads the ODSP result
    c.Dlc(2, {{kMode, 1}, {kDataCfg, 5}}).Update();
    // Bit 3 of transfer_mask is set by hand as the weight-change mark the insertion pass should
    // consume.
    c.get()->dlc[2].info.transfer_mask = 1u << 3;
    ASSERT_EQ(model_schedule_dependence(m, 1), 0u);
    ASSERT_EQ(model_schedule_virtual_layer_insertion(m), 0u);
    const std::vector<layer_node*> ls = m.Layers();
    // Only one virtual layer is added: the one created for the ODSP result also carries core 2's
    // change, so its mask is cores 0 and 2.
    ASSERT_EQ(ls.size(), 3u) << "the ODSP carrier also takes the weight-buffer change";
    layer_node* v = ls[1];
    EXPECT_EQ(v->dlc_mask, 0x5u);
    EXPECT_EQ(Csr(v, 2, kDataCfg, 0x7), 5u);
    EXPECT_EQ(Csr(v, 2, kSctrl, 0xF), 7u);
    // The mark is cleared on the reader once a virtual layer has taken the change.
    EXPECT_EQ(ls[2]->dlc[2].info.transfer_mask & (1u << 3), 0u);
}

// --------------------------------------------------- limits and bad input
// Layers without engines (no slot arrays), so that 65,537 of them fit.
void AddBareLayers(TestModel& m, uint32_t n)
{
    // Each layer is zero-filled by calloc, so it has no slot arrays and engine masks of 0; only
    // its id and model are set.
    for (uint32_t i = 0; i < n; ++i) {
        auto* l = static_cast<layer_node*>(std::calloc(1, sizeof(layer_node)));
        l->layer_id = i;
        l->model = m;
        ASSERT_EQ(rt_list_append(m->layers, l), 0);
    }
}

TEST_F(Dependence, RenumberingStopsAtTheLayerIdLimit)
{
    struct Case {
        const char* name;
        uint32_t (*pass)(model_node*);
    };
    for (const Case& c : {Case{"batch merging", model_schedule_odsp_duplicate_layer_remove},
                          Case{"virtual layers", model_schedule_virtual_layer_insertion}}) {
        SCOPED_TRACE(c.name);
        // 65,536 layers pass. One more makes both renumbering passes return 500001 and log one
        // limit line.
        for (uint32_t n : {65536u, 65537u}) {
            TestModel m;
            SetBatches(m, 2, 2);
            AddBareLayers(m, n);
            rt_test::TakeLogLines();
            EXPECT_EQ(c.pass(m), n > 65536 ? 500001u : 0u) << n;
            EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "layer id is exceeding maximum limits").size(),
                      n > 65536 ? 1u : 0u);
        }
    }
}

TEST_F(Dependence, CountsFromTheModelStayInsideTheirTables)
{
    TestModel m;
    SetBatches(m, 3, 2);
    // A core count past the table and an all-ones core map entry check that the passes bound these
    // counts instead of indexing with them.
    m->enabled_core_num = 200;  // past the core table
    m.info()->core_map[4] = 0xFFFFFFFF;
    // An operator record whose second core lists fewer inputs than the first.
    sched_test::LayerBuilder w = m.AddLayer();
    // The writer's record on core 0 has two outputs and no batch field.
    w.Odsp(0, sched_test::DspRecord({}, {Key(1), Key(2)})).Update();
    sched_test::LayerBuilder r = m.AddLayer();
    // Core 0 has two inputs and one batch, while core 1 has one input and no batch field.
    r.Odsp(0, sched_test::DspRecord({Key(1), Key(2)}, {}, Word(1)))
        .Odsp(1, sched_test::DspRecord({Key(1)}, {}, Word(0)))
        .Update();
    // Both passes must succeed on these counts. With model batch 3 over cluster batch 2, core 0
    // keeps 2 batches, so layer 1's core 0 word becomes Word(2).
    ASSERT_EQ(model_schedule_odsp_duplicate_layer_remove(m), 0u);
    ASSERT_EQ(model_schedule_dependence(m, 0), 0u);
    EXPECT_EQ(RecordWord(m.Layer(1), 0), Word(2));
}

}  // namespace
