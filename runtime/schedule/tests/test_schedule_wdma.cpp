// Weight DMA scheduling on a test model node: weights copied into on-chip
// SRAM (grouping, slices, chunk registers, descriptor and register rewrites),
// the firmware ring of a core (placement, capacity, waits, owners, ODSP
// hand-over, branches), the firmware layers' own layer nodes, the start
// registers filled at image time, and locked weights (ordinal runs, window
// top). Codes and log lines are checked where a case fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "rt_test_log.h"
#include "schedule_ops.h"
#include "schedule_passes.h"
#include "schedule_test_model.h"
#include "schedule_wdma.h"
#include "zv_test_case.h"

namespace {

using sched_test::TestModel;

// Builds small models through TestModel, runs one weight scheduling pass per case, and reads the
// results back through register getters that return kAbsent when an entry is missing. Loader gives
// a DLC layer the soft-set registers that the ring pass consumes. Its sizes count 128-byte units,
// so 0x20 units is 0x1000 bytes, and its default window is the 0x10000 bytes from kW. SetUp binds
// a recording logger, and TakeLogLines drains it, so a case drains the log before the call it
// checks and the lines it reads come only from that call. SramTest plugs in a resolver backed by a
// static map, which its SetUp clears because the map outlives each test.
constexpr uint32_t kAbsent = 0xDEADBEEF;
constexpr uint32_t kW = 0x10000;  // window start of the ring cases
// Pipeline id of every Loader layer. Failure messages quote it as "pipeline 7", and inserted
// firmware nodes copy it.
constexpr uint32_t kPipeline = 7;

// DLC registers the cases set and read.
enum : uint32_t {
    // Register offsets inside a DLC slot. The same offsets are used on firmware layers and locked
    // weights.
    MODE = 0x0,
    WMIN = 0x2C,
    WMAX = 0x30,
    INUSE_START = 0x38,
    INUSE_END = 0x3C,
    ORDINAL = 0x200,
    BRANCH_SEL = 0x2B8,
    DISABLE = 0x230,
    SRC_H4 = 0x400,
    SRC_L32 = 0x404,
    DST_H4 = 0x408,
    DST_L32 = 0x40C,
    NUM = 0x410,
    OBJ = 0x414,
    MST = 0x430,
    TIEQ_BASE = 0x454,
    TIEQ_SIZE = 0x460,
    PARTITION = 0x600,
    EXPORT = 0x1800,
};

// Reads one register of core `core` in a layer's DLC slot and passes `k` through to the getter. A
// failed lookup becomes kAbsent, so an expectation can tell a missing entry from a zero value.
uint32_t Reg(layer_node* l, uint32_t core, uint32_t addr, uint32_t k = 1)
{
    csr_entry e{addr, 0};
    return layer_node_csr_get(l, LAYER_KIND_DLC, core, &e, k) == 0 ? e.value : kAbsent;
}
// Same lookup on a firmware layer's own register set. kAbsent means the entry was never created.
uint32_t FwReg(wdma_fw_layer* f, uint32_t addr)
{
    csr_entry e{addr, 0};
    return wdma_fw_layer_csr_get(f, &e) == 0 ? e.value : kAbsent;
}
// Same lookup on a locked weight's register set.
uint32_t LockedReg(wdma_locked_weight* w, uint32_t addr)
{
    csr_entry e{addr, 0};
    return wdma_locked_weight_csr_get(w, &e) == 0 ? e.value : kAbsent;
}
// Same lookup on an ODMA source record. The offsets here are positions in that record, not DLC
// offsets.
uint32_t SrcReg(odma_src_node* s, uint32_t addr)
{
    csr_entry e{addr, 0};
    return odma_src_csr_get(s, &e) == 0 ? e.value : kAbsent;
}

// A 128-bit firmware op assembled field by field from bit positions.
struct Bits128 {
    uint64_t w[2] = {0, 0};
    // ORs the low `width` bits of v into the 128-bit pair, bit by bit. Higher bits of v are
    // dropped, and a field that crosses bit 64 is split across w[0] and w[1] by b / 64.
    Bits128& put(unsigned lo, unsigned width, uint64_t v)
    {
        for (unsigned i = 0; i < width; ++i) {
            const unsigned b = lo + i;
            if (((v >> i) & 1u) != 0) {
                w[b / 64] |= uint64_t{1} << (b % 64);
            }
        }
        return *this;
    }
};
// Expected load op: type 3 in bits 0-7, num in 15 bits from 8, dst in 36 bits from 23, src in 36
// bits from 59 (crossing into the high word) and pipeline in 16 bits from 95. Bits 111-127 stay 0.
Bits128 LoadBits(uint64_t num, uint64_t dst, uint64_t src, uint64_t pipeline)
{
    return Bits128().put(0, 8, 3).put(8, 15, num).put(23, 36, dst).put(59, 36, src).put(95, 16, pipeline);
}
// Low byte of each op in list order, which is the field the tests treat as the op type.
std::vector<uint32_t> FwTypes(const wdma_fw_layer* f)
{
    std::vector<uint32_t> out;
    for (rt_list_node* n = f->fw_ops->first; n != nullptr; n = n->next) {
        out.push_back(static_cast<uint32_t>(static_cast<wdma_fw_op*>(n->item)->low & 0xFF));
    }
    return out;
}
// Walks i links from the first op. Returns nullptr when the list is shorter than i + 1, so a
// missing op makes the expectation fail instead of crashing.
const wdma_fw_op* FwOp(const wdma_fw_layer* f, size_t i)
{
    rt_list_node* n = f->fw_ops->first;
    while (i-- > 0 && n != nullptr) {
        n = n->next;
    }
    return n != nullptr ? static_cast<const wdma_fw_op*>(n->item) : nullptr;
}
// Takes the 36-bit destination field at bits 23-58 of a load op, matching LoadBits.
uint64_t LoadDst(const wdma_fw_op* op) { return (op->low >> 23) & ((uint64_t{1} << 36) - 1); }
// Firmware layers of one core in ring order. Empty when the core has no wdma_fw_core.
std::vector<wdma_fw_layer*> FwLayers(model_node* m, uint32_t core)
{
    std::vector<wdma_fw_layer*> out;
    wdma_fw_core* r = wdma_fw_core_find(m, core);
    for (rt_list_node* n = r != nullptr ? r->fw_layers->first : nullptr; n != nullptr; n = n->next) {
        out.push_back(static_cast<wdma_fw_layer*>(n->item));
    }
    return out;
}
// True when the DLC slot of `core` holds an op with this key and exactly this 64-bit word.
bool HasOp(layer_node* l, uint32_t core, uint32_t key, uint64_t word)
{
    for (const sched_test::Op& op : sched_test::SlotOps(l, LAYER_KIND_DLC, core)) {
        if (op.key == key && op.word == word) {
            return true;
        }
    }
    return false;
}
// Expected csr-enable word: opcode in bits 56-63, act from bit 40, bit index from bit 32, and the
// absolute register address (DLC CSR base + core * stride + reg) in the low bits.
uint64_t CsrEn(uint32_t core, uint32_t reg, uint32_t bit, uint32_t act)
{
    return uint64_t{opcode_csr_en} << 56 | uint64_t{act} << 40 | uint64_t{bit} << 32 |
           (sched_test::kDlcCsrBase + core * sched_test::kDlcCsrStride + reg);
}
// Expected poll word, laid out like CsrEn but with the poll opcode.
uint64_t Poll(uint32_t core, uint32_t reg, uint32_t bit, uint32_t act)
{
    return uint64_t{opcode_poll} << 56 | uint64_t{act} << 40 | uint64_t{bit} << 32 |
           (sched_test::kDlcCsrBase + core * sched_test::kDlcCsrStride + reg);
}

class WdmaTest : public ::testing::Test {
protected:
    // Drains lines left by earlier tests, so Logged and Log see only what this test produced.
    void SetUp() override
    {
        rt_test::BindRecordingLogger();
        rt_test::TakeLogLines();
    }
    std::vector<std::string> Logged(const std::string& text)
    {
        // Returns the matching lines and drains the log, so a second call only sees newer lines.
        return rt_test::LinesWith(rt_test::TakeLogLines(), text);
    }
    // What the passes logged, for the message of a failed expectation.
    static std::string Log()
    {
        // Drains the log as well. It is only called when an ASSERT fails, so draining has no
        // effect on later checks.
        std::string out;
        for (const std::string& line : rt_test::TakeLogLines()) {
            out += line + "\n";
        }
        return out;
    }

    // A layer whose weights core `core` fetches by soft set: u 128-byte units
    // from src into a window [min, max], MST burst 16 / outstanding 4.
    layer_node* Loader(TestModel& m, uint32_t core, uint32_t u, uint64_t src = 0x812345600ull, uint32_t group = 0,
                       uint32_t min = kW, uint32_t max = kW + 0xFFFF)
    {
        // DISABLE, the SRC/DST halves, NUM, OBJ and MST are the soft-set entries the ring pass
        // removes from the layer (see the ring case). Keeping them here lets a case check that
        // they are gone afterwards.
        layer_node* l = m.AddLayer(kPipeline)
                            .Dlc(core, {{MODE, 0},
                                        {WMIN, min},
                                        {WMAX, max},
                                        {DISABLE, 1},
                                        {SRC_H4, static_cast<uint32_t>(src >> 32)},
                                        {SRC_L32, static_cast<uint32_t>(src)},
                                        {DST_H4, 0},
                                        {DST_L32, 0x100},
                                        {NUM, u},
                                        {OBJ, 0},
                                        {MST, 16 | 4 << 8}})
                            .Group(group)
                            .Update();
        return l;
    }
    void Producer(layer_node* l, uint32_t core)
    {
        // Weight descriptor with sched1 set. The ring pass treats such a weight as produced by
        // another layer, so its load is preceded by a firmware WAIT.
        addr_desc d = sched_test::Desc(1, 0xA000, 0);
        d.sched1 = 1;  // produced by a DLC layer
        auto* s = static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, core));
        s->addrs[DLC_ADDR_WEIGHT] = d;
    }
    void WeightType(layer_node* l, uint32_t core, uint32_t type)
    {
        // Overwrites the weight descriptor's type. The branch and locked cases use types 3 and 4,
        // and type 2 makes a locked layer fail.
        auto* s = static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, core));
        s->addrs[DLC_ADDR_WEIGHT].type = type;
    }
};

// ------------------------------------------------------------ firmware ops
struct LoadCase : zvtest::NamedCase<LoadCase> {
    // Inputs for one load op. The expected bits are computed by LoadBits after masking each input
    // to its field width.
    uint32_t num;
    uint64_t dst, src;
    uint32_t pipeline;
};

TEST_F(WdmaTest, LoadOpsPackTheirFieldsAtTheFirmwareBitPositions)
{
    // Case "over-wide inputs" checks truncation. For example num 0x18001 keeps only 0x0001 under
    // the 0x7FFF mask, and pipeline 0x1FFFF keeps 0xFFFF. Case "straddles" puts src 0x3F at bits
    // 59-64, so bit 64 lands in bit 0 of the high word.
    const LoadCase cases[] = {
        {{"small"}, 0x80, 0x10000, 0x812345600ull, 7},
        {{"widest fields"}, 0x7FFF, 0xFFFFFFFFFull, 0xFFFFFFFFFull, 0xFFFF},
        {{"over-wide inputs keep their field widths"}, 0x18001, 0x1F00000001ull, 0x3000000002ull, 0x1FFFF},
        {{"src straddles the two words"}, 1, 0, 0x1Full | 0x20ull, 0},
    };
    for (const LoadCase& c : cases) {
        const wdma_fw_op op = wdma_fw_op_load(c.num, c.dst, c.src, c.pipeline);
        const Bits128 want =
            LoadBits(c.num & 0x7FFF, c.dst & 0xFFFFFFFFFull, c.src & 0xFFFFFFFFFull, c.pipeline & 0xFFFF);
        EXPECT_EQ(op.low, want.w[0]) << c.name;
        EXPECT_EQ(op.high, want.w[1]) << c.name;
        // Pipeline ends at bit 110, and 110 - 64 = 46, so high >> 47 covers the unused top 17
        // bits.
        EXPECT_EQ(op.high >> 47, 0u) << c.name << ": bits 111-127 stay 0";
    }
    // Start, end and wait ops carry only their type value in low, with nothing in high.
    for (uint32_t type : {WDMA_FW_START, WDMA_FW_END, WDMA_FW_WAIT}) {
        const wdma_fw_op op = wdma_fw_op_make(type);
        EXPECT_EQ(op.low, type);
        EXPECT_EQ(op.high, 0u);
    }
}

// --------------------------------------------------- start-register fills
TEST_F(WdmaTest, FirmwareLayerFillWritesAddressAndOpGroupsIntoExistingEntries)
{
    TestModel m;
    struct Row {
        uint32_t ops, want_num;
    };
    // The rows match NUM = ops rounded up to groups of eight: 1 and 8 give 1, 9 gives 2, 17 gives
    // 3, and no ops gives 0.
    for (const Row& r : {Row{0, 0}, Row{1, 1}, Row{8, 1}, Row{9, 2}, Row{17, 3}}) {
        wdma_fw_layer* f = m.FwLayer(2);
        // The fill only rewrites entries that already exist, so all three are created first with a
        // dummy value of 9.
        for (const csr_entry& e : {csr_entry{SRC_H4, 9}, csr_entry{SRC_L32, 9}, csr_entry{NUM, 9}}) {
            ASSERT_EQ(wdma_fw_layer_csr_set(f, &e), 0u);
        }
        const wdma_fw_op op = wdma_fw_op_make(WDMA_FW_WAIT);
        for (uint32_t i = 0; i < r.ops; ++i) {
            ASSERT_EQ(wdma_fw_layer_append(f, &op), 0u);
        }
        // Arguments are the high and low halves of the start address. 0x123 masked to four bits
        // leaves 0x3.
        EXPECT_EQ(wdma_fw_layer_csr_fill(f, 0x123, 0xCAFE0080), 0u);
        EXPECT_EQ(FwReg(f, SRC_H4), 0x3u) << "high word masked to 4 bits";
        EXPECT_EQ(FwReg(f, SRC_L32), 0xCAFE0080u);
        EXPECT_EQ(FwReg(f, NUM), r.want_num) << r.ops << " ops";
    }
    // An absent entry stops the fill there and is not created.
    wdma_fw_layer* f = m.FwLayer(3);
    const csr_entry low{SRC_L32, 5};
    ASSERT_EQ(wdma_fw_layer_csr_set(f, &low), 0u);
    // SRC_H4 is filled first. Its absence returns 500006 before SRC_L32 is touched, which is why
    // the later check still reads 5.
    EXPECT_EQ(wdma_fw_layer_csr_fill(f, 1, 2), 500006u);
    EXPECT_EQ(FwReg(f, SRC_H4), kAbsent);
    EXPECT_EQ(FwReg(f, SRC_L32), 5u);
    // A null firmware layer returns 500098 instead of failing at the first entry.
    EXPECT_EQ(wdma_fw_layer_csr_fill(nullptr, 1, 2), 500098u);
}

TEST_F(WdmaTest, LayerFillUpdatesTheSlotOfTheFirmwareCoreAndStopsAtAMissingEntry)
{
    TestModel m;
    // Core 1's slot holds all three entries. Core 2's slot lacks SRC_H4, so it shows where the
    // fill stops.
    layer_node* n = m.AddLayer().Dlc(1, {{SRC_H4, 0xF0}, {SRC_L32, 0}, {NUM, 0}}).Dlc(2, {{SRC_L32, 0}, {NUM, 7}});
    wdma_fw_layer* f = m.FwLayer(1);
    const wdma_fw_op op = wdma_fw_op_make(WDMA_FW_WAIT);
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(wdma_fw_layer_append(f, &op), 0u);
    }
    // With 9 ops appended, NUM becomes 2. SRC_H4 keeps its top nibble: 0xF0 with 0x15 & 0xF gives
    // 0xF5.
    layer_wdma_fw_csr_fill(n, f, 0x15, 0x80001000);
    EXPECT_EQ(Reg(n, 1, SRC_H4), 0xF5u) << "only bits 0-3 change";
    EXPECT_EQ(Reg(n, 1, SRC_L32), 0x80001000u);
    EXPECT_EQ(Reg(n, 1, NUM), 2u);
    EXPECT_EQ(Reg(n, 2, NUM), 7u) << "another core's slot is left alone";

    wdma_fw_layer* g = m.FwLayer(2);
    layer_wdma_fw_csr_fill(n, g, 1, 2);
    EXPECT_EQ(Reg(n, 2, SRC_H4), kAbsent) << "no entry is created";
    EXPECT_EQ(Reg(n, 2, SRC_L32), 0u) << "nothing after the first failure";
    // These calls return nothing to check. They only have to return without touching any slot when
    // either argument is null.
    layer_wdma_fw_csr_fill(nullptr, g, 1, 2);
    layer_wdma_fw_csr_fill(n, nullptr, 1, 2);
}

// ------------------------------------------------------------ firmware ring
TEST_F(WdmaTest, TwoSuccessiveLoadsShareOneFirmwareLayerAndFollowEachOtherInTheRing)
{
    TestModel m;
    layer_node* a = Loader(m, 0, 0x80, 0x812345600ull);
    layer_node* b = Loader(m, 0, 0x80, 0x800000000ull);
    // Both loaders are on core 0 with group 0 and the default window. The pass places their
    // weights one after the other from kW.
    ASSERT_EQ(model_schedule_wdma_fw(m), 0u) << Log();

    const auto layers = FwLayers(m, 0);
    ASSERT_EQ(layers.size(), 1u);
    wdma_fw_layer* f = layers[0];
    EXPECT_EQ(FwTypes(f), (std::vector<uint32_t>{WDMA_FW_START, WDMA_FW_LOAD, WDMA_FW_LOAD, WDMA_FW_END}));
    // 0x80 units is 0x4000 bytes, so the second load's destination follows at kW + 0x4000.
    const Bits128 first = LoadBits(0x80, kW, 0x812345600ull, kPipeline);
    const Bits128 second = LoadBits(0x80, kW + 0x4000, 0x800000000ull, kPipeline);
    EXPECT_EQ(FwOp(f, 1)->low, first.w[0]);
    EXPECT_EQ(FwOp(f, 1)->high, first.w[1]);
    EXPECT_EQ(FwOp(f, 2)->low, second.w[0]);
    EXPECT_EQ(FwOp(f, 2)->high, second.w[1]);

    // Each loader's in-use range covers its own bytes in the window: [kW, kW+0x3FFF] and
    // [kW+0x4000, kW+0x7FFF].
    EXPECT_EQ(Reg(a, 0, INUSE_START), kW);
    EXPECT_EQ(Reg(a, 0, INUSE_END), kW + 0x3FFF);
    EXPECT_EQ(Reg(b, 0, INUSE_START), kW + 0x4000);
    EXPECT_EQ(Reg(b, 0, INUSE_END), kW + 0x7FFF);
    for (layer_node* l : {a, b}) {
        for (uint32_t r : {DISABLE, SRC_H4, SRC_L32, DST_H4, DST_L32, NUM, OBJ, MST}) {
            EXPECT_EQ(Reg(l, 0, r), kAbsent) << std::hex << r << " is left to the firmware";
        }
    }
    // The firmware layer's own registers and owner.
    EXPECT_EQ(f->link, a);
    // The firmware layer records the owning layer and copies its group.
    EXPECT_EQ(f->word, a->group);
    for (const auto& [r, v] : std::vector<std::pair<uint32_t, uint32_t>>{{SRC_H4, 0},
                                                                         {SRC_L32, 0},
                                                                         {NUM, 0},
                                                                         {OBJ, 1},
                                                                         {MST, 0},
                                                                         {INUSE_START, kW},
                                                                         {INUSE_END, kW},
                                                                         {WMIN, kW},
                                                                         {WMAX, kW + 0xFFFF}}) {
        // The firmware layer's fetch entries start at zero (OBJ 1) until the image-time fill
        // writes its address and op count. Its in-use range is the single address kW.
        EXPECT_EQ(FwReg(f, r), v) << std::hex << r;
    }
    const wdma_fw_core* r = wdma_fw_core_find(m, 0);
    // The per-core record keeps the window base and its size, WMAX - WMIN + 1 = 0x10000, plus the
    // MST word taken from the loaders.
    EXPECT_EQ(r->wdbuf_addr, kW);
    EXPECT_EQ(r->wdbuf_size, 0x10000u);
    EXPECT_EQ(r->word, 16u | 4u << 8);
    EXPECT_EQ(wdma_fw_core_find(m, 1), nullptr) << "cores without weights get no firmware";
}

TEST_F(WdmaTest, WeightLargerThanTheWindowLessTheReserveFails)
{
    TestModel m;
    // 0x1E1 units is 0xF080 bytes, more than 0x10000 - 0x1000 = 0xF000.
    Loader(m, 0, 0x1E1);  // 0xF080 bytes + 0x1000 > 0x10000
    EXPECT_EQ(model_schedule_wdma_fw(m), 500098u);
    EXPECT_EQ(Logged("layer 0, pipeline 7, core 0, this layer weight is greater than the total size - 0x1000.").size(),
              1u);
}

TEST_F(WdmaTest, RingRefusesTwoSuccessiveWeightsThatOverlapTheReadCursor)
{
    TestModel m;
    // Each is 0x8000 bytes. Two successive weights sum to 0x10000, which exceeds the 0xF000
    // allowed.
    Loader(m, 0, 0x100);  // 0x8000 bytes
    Loader(m, 0, 0x100);
    EXPECT_EQ(model_schedule_wdma_fw(m), 500098u);
    EXPECT_EQ(Logged("the sum of weight(two successive layers) is greater than the total size - 0x1000.").size(), 1u);
}

TEST_F(WdmaTest, FullFirmwareLayerIsClosedAndTheNextLoadRestartsAtTheWindowStart)
{
    TestModel m;
    m.dlc(0).wdma_fw_entry = 4;  // start + 2 loads reach capacity - 1
    Loader(m, 0, 0x20);
    Loader(m, 0, 0x20);
    layer_node* c = Loader(m, 0, 0x20);
    // Marks layer 1 as exporting. The walk back from the new firmware layer's owner then emits a
    // poll on it, which is checked at the end of the case.
    m.Edit(1).Dlc(0, {{EXPORT, 1}}).Update();  // the walk back polls an exporting owner
    ASSERT_EQ(model_schedule_wdma_fw(m), 0u) << Log();
    const auto layers = FwLayers(m, 0);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(FwTypes(layers[0]), (std::vector<uint32_t>{WDMA_FW_START, WDMA_FW_LOAD, WDMA_FW_LOAD, WDMA_FW_END}));
    EXPECT_EQ(FwTypes(layers[1]), (std::vector<uint32_t>{WDMA_FW_START, WDMA_FW_LOAD, WDMA_FW_END}));
    // In the first firmware layer the second 0x1000-byte load sits right after the first one.
    EXPECT_EQ(LoadDst(FwOp(layers[0], 2)), kW + 0x1000);
    EXPECT_EQ(LoadDst(FwOp(layers[1], 1)), kW) << "the new firmware layer starts at the window start";
    EXPECT_EQ(Reg(c, 0, INUSE_START), kW);
    EXPECT_EQ(Reg(c, 0, INUSE_END), kW + 0xFFF);
    // Layer 0 owns the first firmware layer and gets LAYER_FLAG_FW_END when the layer fills up.
    EXPECT_NE(m.Layer(0)->flags & LAYER_FLAG_FW_END, 0u) << "the full layer's owner ends it";
    EXPECT_EQ(layers[1]->link, c) << "the layer after the last loader owns the next one";
    // The exporting layer 1 carries a key-38 poll of register 0x7C, bit 0, act 1 on core 0.
    EXPECT_TRUE(HasOp(m.Layer(1), 0, 38, Poll(0, 0x7C, 0, 1)));
}

struct OwnerCase : zvtest::NamedCase<OwnerCase> {
    // When true, the middle layer's LAYER_FLAG_FW_END stops the walk back, so the second loader
    // itself becomes the owner.
    bool marked;  // the layer between the loaders already ends a firmware layer
    size_t owner;
};

TEST_F(WdmaTest, TheNextFirmwareLayerBelongsToTheLayerAfterTheLastLoader)
{
    const OwnerCase cases[] = {{{"walk back to the last loader"}, false, 1}, {{"stopped by a mark"}, true, 2}};
    for (const OwnerCase& c : cases) {
        TestModel m;
        // Capacity 3 allows start and one load, so the second loader always opens a new firmware
        // layer.
        m.dlc(0).wdma_fw_entry = 3;  // start + one load
        Loader(m, 0, 0x20);
        // A non-loading DLC layer between the two loaders. Without the mark, the walk back from
        // the second loader gives ownership to this layer (index 1).
        m.AddLayer(kPipeline).Dlc(0).Update().get()->flags = c.marked ? LAYER_FLAG_FW_END : 0;
        Loader(m, 0, 0x20);
        ASSERT_EQ(model_schedule_wdma_fw(m), 0u) << Log();
        const auto layers = FwLayers(m, 0);
        ASSERT_EQ(layers.size(), 2u) << c.name;
        EXPECT_EQ(layers[1]->link, m.Layer(c.owner)) << c.name;
        // Both loaders are in group 0, so the new firmware layer's word is 0.
        EXPECT_EQ(layers[1]->word, 0u) << c.name;
    }
}

TEST_F(WdmaTest, AGroupChangeClosesTheFirmwareLayerOfThePreviousGroup)
{
    TestModel m;
    // Same core and window but different groups. The group change alone closes the first firmware
    // layer, with no capacity involved.
    layer_node* a = Loader(m, 0, 0x20, 0x1000, 0);
    layer_node* b = Loader(m, 0, 0x20, 0x2000, 1);
    ASSERT_EQ(model_schedule_wdma_fw(m), 0u) << Log();
    const auto layers = FwLayers(m, 0);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0]->link, a);
    EXPECT_EQ(layers[1]->link, b);
    EXPECT_EQ(layers[1]->word, 1u);
    EXPECT_NE(a->flags & LAYER_FLAG_FW_END, 0u);
    // The new group's layer restarts placement at the window start instead of following a's 0x1000
    // bytes.
    EXPECT_EQ(LoadDst(FwOp(layers[1], 1)), kW);
}

TEST_F(WdmaTest, ProducedWeightsWaitFirstAndAWaitNearCapacityOpensTheNextLayer)
{
    TestModel m;
    // Capacity 4 leaves room for start plus three ops. a's load takes one. b needs a WAIT and a
    // LOAD, which would leave no room for END, so b opens a second layer.
    m.dlc(0).wdma_fw_entry = 4;
    Loader(m, 0, 0x20);
    layer_node* b = Loader(m, 0, 0x20);
    Producer(b, 0);
    ASSERT_EQ(model_schedule_wdma_fw(m), 0u) << Log();
    const auto layers = FwLayers(m, 0);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(FwTypes(layers[0]), (std::vector<uint32_t>{WDMA_FW_START, WDMA_FW_LOAD, WDMA_FW_END}));
    EXPECT_EQ(FwTypes(layers[1]), (std::vector<uint32_t>{WDMA_FW_START, WDMA_FW_WAIT, WDMA_FW_LOAD, WDMA_FW_END}));
    // The DLC polls the wait and pulses the weight fetch.
    EXPECT_TRUE(HasOp(b, 0, 1, Poll(0, 0x424, 0, 1)));
    EXPECT_TRUE(HasOp(b, 0, 3, CsrEn(0, 0x424, 0, 1)));
    EXPECT_TRUE(HasOp(b, 0, 10, CsrEn(0, 0x42C, 0, 0)));
    EXPECT_TRUE(HasOp(b, 0, 10, CsrEn(0, 0x42C, 0, 1)));
}

TEST_F(WdmaTest, AFirmwareLayerEndingOnAWaitIsRefused)
{
    TestModel m;
    // With room for START and WAIT only, the layer would close right after the WAIT. The pass
    // rejects that with a logged error.
    m.dlc(0).wdma_fw_entry = 3;  // start + wait, then the load finds the layer full
    layer_node* a = Loader(m, 0, 0x20);
    Producer(a, 0);
    EXPECT_EQ(model_schedule_wdma_fw(m), 500098u);
    EXPECT_EQ(Logged("wdma fw op error: wdma_fw_wait before wdma_fw_end").size(), 1u);
}

struct BadLoad : zvtest::NamedCase<BadLoad> {
    std::vector<csr_entry> regs;
    const char* message;
};

TEST_F(WdmaTest, BadWindowsMasterSettingsAndCountsFailWithTheirMessages)
{
    // Each case breaks one register of an otherwise valid loader. Every failure returns 500098 and
    // also logs the generic "Schedule wdma FW error" line.
    const BadLoad cases[] = {
        {{"min 0"}, {{WMIN, 0}}, "weight min or max addr"},
        {{"min not below max"}, {{WMIN, kW + 0xFFFF}}, "weight min or max addr"},
        {{"no burst"}, {{MST, 4 << 8}}, "outstand_num_rd or burst_len"},
        {{"no outstanding"}, {{MST, 16}}, "outstand_num_rd or burst_len"},
        {{"no transfers"}, {{NUM, 0}}, "error: soft_set_num for wdma."},
    };
    for (const BadLoad& c : cases) {
        TestModel m;
        layer_node* l = Loader(m, 0, 0x20);
        for (const csr_entry& e : c.regs) {
            ASSERT_EQ(layer_node_csr_set(l, LAYER_KIND_DLC, 0, &e, 1), 0u);
        }
        // Drains any log lines from building the model, so only lines from the pass are matched.
        rt_test::TakeLogLines();
        EXPECT_EQ(model_schedule_wdma_fw(m), 500098u) << c.name;
        const auto lines = rt_test::TakeLogLines();
        EXPECT_FALSE(rt_test::LinesWith(lines, c.message).empty()) << c.name;
        EXPECT_FALSE(rt_test::LinesWith(lines, "ret:500098, Schedule wdma FW error").empty()) << c.name;
    }
    // A null model gives 500082, not the scheduling failure code 500098.
    EXPECT_EQ(model_schedule_wdma_fw(nullptr), 500082u);
}

TEST_F(WdmaTest, ACoreBeyondTheDevicesTableGetsNoFirmwareCapacity)
{
    TestModel m;
    // core_num 2, yet layers 0 and 1 also get core 3 slots with loader registers. Inserting
    // firmware ops for core 3 fails with 500098.
    m.base().soc.core_num = 2;  // the device lists cores 0 and 1 only
    Loader(m, 0, 0x20);
    m.Edit(0)
        .Dlc(3, {{MODE, 0}, {WMIN, kW}, {WMAX, kW + 0xFFFF}, {SRC_H4, 0}, {NUM, 0x20}, {MST, 16 | 4 << 8}})
        .Update();
    Loader(m, 0, 0x20);
    m.Edit(1)
        .Dlc(3, {{MODE, 0}, {WMIN, kW}, {WMAX, kW + 0xFFFF}, {SRC_H4, 0}, {NUM, 0x20}, {MST, 16 | 4 << 8}})
        .Update();
    EXPECT_EQ(model_schedule_wdma_fw(m), 500098u);
    EXPECT_FALSE(Logged("schedule_wdma_fw_node_insert_fw_op: ret:500098").empty());
}

TEST_F(WdmaTest, LockedLayersAreLeftOutOfTheRing)
{
    TestModel m;
    Loader(m, 0, 0x20);
    layer_node* locked = Loader(m, 0, 0x20);
    // A nonzero hw_value marks the layer's weight as locked. The ring pass skips it, so only the
    // first loader gets a LOAD.
    locked->hw_value = 1;
    ASSERT_EQ(model_schedule_wdma_fw(m), 0u) << Log();
    const auto layers = FwLayers(m, 0);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(FwTypes(layers[0]), (std::vector<uint32_t>{WDMA_FW_START, WDMA_FW_LOAD, WDMA_FW_END}));
    EXPECT_EQ(Reg(locked, 0, NUM), 0x20u) << "the locked layer keeps its own fetch";
}

TEST_F(WdmaTest, OdspHandOverReservesItsSizeAtTheWindowStartAndPulsesForTheNextLoader)
{
    TestModel m;
    Loader(m, 0, 0x20);  // the first layer of core 0 gives the window
    // A hand-over layer exports and has a window. Its TIEQ_SIZE lives in the slot's third register
    // set, selected by k = 3 on write and read.
    layer_node* h = m.AddLayer(kPipeline)
                        .Dlc(0, {{EXPORT, 1}, {WMIN, kW}, {WMAX, kW + 0xFFFF}})
                        .Dlc(0, {{TIEQ_SIZE, 0xFC002000}}, 3)
                        .Update();
    // The ODSP weight bit in transfer_mask is what makes this layer a hand-over instead of a plain
    // DLC layer.
    static_cast<dlc_slot*>(layer_node_slot_get(h, LAYER_KIND_DLC, 0))->info.transfer_mask = DLC_SLOT_ODSP_WEIGHT;
    layer_node* next = Loader(m, 0, 0x20);
    Producer(next, 0);  // its wait is the hand-over's own
    ASSERT_EQ(model_schedule_wdma_fw(m), 0u) << Log();
    // The hand-over reserves 0x2000 bytes from kW, overlapping the first loader's range at kW.
    EXPECT_EQ(Reg(h, 0, INUSE_START), kW);
    EXPECT_EQ(Reg(h, 0, INUSE_END), kW + 0x1FFF) << "0x460 bits 0-25 give the size";
    // The third register set's TIEQ_BASE gets the window start ORed with 0x70000000.
    EXPECT_EQ(Reg(h, 0, TIEQ_BASE, 3), kW | 0x70000000u);
    // Key-47 enables of 0x42C on the hand-over pulse the fetch for the next loader. The key-1 poll
    // of 0x424 is the produced weight's wait.
    EXPECT_TRUE(HasOp(h, 0, 47, CsrEn(0, 0x42C, 0, 0)));
    EXPECT_TRUE(HasOp(h, 0, 47, CsrEn(0, 0x42C, 0, 1)));
    EXPECT_TRUE(HasOp(h, 0, 1, Poll(0, 0x424, 0, 1)));
    const auto layers = FwLayers(m, 0);
    ASSERT_EQ(layers.size(), 1u);
    // One firmware layer: the first load, then the next loader's WAIT and LOAD, placed after the
    // reserved size.
    EXPECT_EQ(FwTypes(layers[0]),
              (std::vector<uint32_t>{WDMA_FW_START, WDMA_FW_LOAD, WDMA_FW_WAIT, WDMA_FW_LOAD, WDMA_FW_END}));
    EXPECT_EQ(LoadDst(FwOp(layers[0], 3)), kW + 0x2000) << "the next load follows the reserved size";

    // A hand-over larger than the window less the reserve fails.
    TestModel big;
    Loader(big, 0, 0x20);
    layer_node* g = big.AddLayer(kPipeline)
                        .Dlc(0, {{EXPORT, 1}, {WMIN, kW}, {WMAX, kW + 0xFFFF}})
                        .Dlc(0, {{TIEQ_SIZE, 0xF001}}, 3)
                        .Update();
    static_cast<dlc_slot*>(layer_node_slot_get(g, LAYER_KIND_DLC, 0))->info.transfer_mask = DLC_SLOT_ODSP_WEIGHT;
    rt_test::TakeLogLines();
    EXPECT_EQ(model_schedule_wdma_fw(big), 500098u);
    EXPECT_EQ(Logged("error: pipeline 7, core 0, this layer weight is greater than the total size - 0x1000.").size(),
              1u);
}

TEST_F(WdmaTest, ABranchOfALaterBatchReusesTheBranchSourcesWeights)
{
    sched_test::Shape shape;
    shape.model_batch = 2;
    TestModel m(shape);
    // Two loaders in one cluster of two batches. The batch-0 layer with weight type 3 is the
    // branch source, and the batch-1 layer with type 4 reuses its weights.
    layer_node* b = Loader(m, 0, 0x20);
    WeightType(b, 0, 3);
    layer_node* l = Loader(m, 0, 0x20);
    l->batch = 1;
    WeightType(l, 0, 4);
    ASSERT_EQ(model_schedule_wdma_fw(m), 0u) << Log();
    EXPECT_EQ(Reg(l, 0, INUSE_START), Reg(b, 0, INUSE_START));
    // The reusing layer gets the source's 0x1000-byte range [kW, kW+0xFFF] and no fetch of its own
    // (NUM absent), so the ring holds one load.
    EXPECT_EQ(Reg(l, 0, INUSE_END), kW + 0x0FFF);
    EXPECT_EQ(Reg(l, 0, NUM), kAbsent);
    EXPECT_EQ(Reg(l, 0, BRANCH_SEL), 0u) << "the last batch of the cluster";
    EXPECT_EQ(Reg(b, 0, BRANCH_SEL), 1u);
    ASSERT_EQ(FwLayers(m, 0).size(), 1u);
    EXPECT_EQ(FwTypes(FwLayers(m, 0)[0]), (std::vector<uint32_t>{WDMA_FW_START, WDMA_FW_LOAD, WDMA_FW_END}));
}

TEST_F(WdmaTest, AnOddBatchSplitComparesTheTwinHalfWithTheBatchBeforeTheLast)
{
    sched_test::Shape shape;
    shape.model_batch = 3;
    TestModel m(shape);
    // With three batches and two per cluster, the expected BRANCH_SEL values differ between core 0
    // and the twin core 4.
    m->cluster_batch = 2;  // batches 0 and 1 on the first half, batch 2 beside batch 0 on the twin half
    const std::initializer_list<csr_entry> core4 = {{MODE, 0},   {WMIN, kW},  {WMAX, kW + 0xFFFF},
                                                    {SRC_H4, 0}, {NUM, 0x20}, {MST, 16 | 4 << 8}};
    layer_node* b = Loader(m, 0, 0x20);
    m.Edit(0).Dlc(4, core4).Update();
    WeightType(b, 0, 3);
    layer_node* l = Loader(m, 0, 0x20);
    m.Edit(1).Dlc(4, core4).Update();
    l->batch = 1;
    WeightType(l, 0, 4);
    ASSERT_EQ(model_schedule_wdma_fw(m), 0u) << Log();
    EXPECT_EQ(Reg(l, 0, BRANCH_SEL), 0u) << "core 0: batch 1 is the cluster's last";
    EXPECT_EQ(Reg(b, 0, BRANCH_SEL), 1u);
    EXPECT_EQ(Reg(l, 4, BRANCH_SEL), 1u) << "core 4 (twin half): batch 0 is its last here";
    // Layer b has no BRANCH_SEL entry on core 4.
    EXPECT_EQ(Reg(b, 4, BRANCH_SEL), kAbsent);
}

// --------------------------------------------------- firmware layer nodes
TEST_F(WdmaTest, EachFirmwareOwnerGetsItsOwnLayerNodeBeforeIt)
{
    TestModel m;
    // Layer 0 has no weight fetch, so it keeps its position and no firmware node is put before it.
    m.AddLayer(kPipeline).Dlc(0).Update();
    layer_node* a = Loader(m, 0, 0x20, 0x1000, 0);
    // The partition value on a is expected to appear in the node inserted before a.
    m.Edit(1).Dlc(0, {{PARTITION, 0x44}}).Update();
    // The first core decides what the firmware does with a layer: b loads on
    // core 0 (into a's firmware layer) and on core 1 (a firmware of its own).
    layer_node* b = Loader(m, 0, 0x20, 0x2000, 0);
    m.Edit(2)
        .Dlc(1, {{MODE, 0},
                 {WMIN, kW},
                 {WMAX, kW + 0xFFFF},
                 {SRC_H4, 0},
                 {SRC_L32, 0x2000},
                 {NUM, 0x20},
                 {MST, 16 | 4 << 8}})
        .Update();
    // The ring pass must run first: the insert pass works on the firmware layers that it builds.
    ASSERT_EQ(model_schedule_wdma_fw(m), 0u) << Log();
    ASSERT_EQ(model_schedule_insert_wdma_fw_layer(m), 0u) << Log();

    const auto layers = m.Layers();
    // Two firmware owners (a on core 0, b on core 1) give two inserted nodes, so 3 layers become
    // 5, with each node directly before its owner.
    ASSERT_EQ(layers.size(), 5u);
    layer_node* na = layers[1];
    layer_node* nb = layers[3];
    EXPECT_EQ(layers[2], a);
    EXPECT_EQ(layers[4], b);
    for (size_t i = 0; i < layers.size(); ++i) {
        EXPECT_EQ(layers[i]->layer_id, i) << "renumbered in list order";
    }
    // Each owner links to the node inserted for it, and that node becomes the firmware layer's
    // start_layer.
    EXPECT_EQ(a->sched_link, na);
    EXPECT_EQ(b->sched_link, nb);
    EXPECT_EQ(na->flags & LAYER_FLAG_FW_NODE, LAYER_FLAG_FW_NODE);
    EXPECT_EQ(na->pipeline, kPipeline);
    EXPECT_EQ(na->batch, 0u);
    EXPECT_EQ(Reg(na, 0, PARTITION), 0x44u);
    wdma_fw_layer* f = FwLayers(m, 0)[0];
    EXPECT_EQ(f->start_layer, na);
    // The node's core-0 slot carries the firmware layer's ops and registers: OBJ 1 and the
    // window's WMAX.
    EXPECT_EQ(sched_test::SlotOps(na, LAYER_KIND_DLC, 0), sched_test::Ops(f->ops));
    EXPECT_EQ(Reg(na, 0, OBJ), 1u);
    EXPECT_EQ(Reg(na, 0, WMAX), kW + 0xFFFF);
    EXPECT_NE(na->dlc_mask & 1u, 0u) << "the node's masks are recomputed";
    EXPECT_EQ(FwLayers(m, 1)[0]->start_layer, nb);

    // The image fill then finds the registers in the node.
    layer_wdma_fw_csr_fill(na, f, 0, 0x1000);
    EXPECT_EQ(Reg(na, 0, SRC_L32), 0x1000u);
    EXPECT_EQ(model_schedule_insert_wdma_fw_layer(nullptr), 500082u);
}

// ------------------------------------------------------------ locked weights
TEST_F(WdmaTest, LockedOrdinalsFormTwoRunsAndEveryLayerOfTheCoreLearnsThem)
{
    TestModel m;
    // Layer 0 has no DLC work, so ordinals begin at 1 with the first loader.
    m.AddLayer().Update();  // no DLC work: no ordinal
    for (uint32_t ordinal = 1; ordinal <= 10; ++ordinal) {
        layer_node* l = Loader(m, 0, 0x10);
        // Layers 3, 4 and 9 are locked. They form the runs 3-4 and 9-9, stored as four words.
        l->hw_value = ordinal == 3 || ordinal == 4 || ordinal == 9;
        WeightType(l, 0, 3);
    }
    ASSERT_EQ(model_schedule_locked_weight(m), 0u) << Log();
    const wdma_fw_core* r = wdma_fw_core_find(m, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(r->words, r->words + 4), (std::vector<uint32_t>{3, 4, 9, 9}));
    EXPECT_EQ(r->locked_weights->count, 3u);
    for (size_t i = 1; i <= 10; ++i) {
        layer_node* l = m.Layer(i);
        // Every DLC layer of core 0 gets its own ordinal and the same run bounds in 0x20C-0x218.
        // Both 0x208 and 0x21C read 1.
        EXPECT_EQ(Reg(l, 0, ORDINAL), i) << "layer " << i;
        EXPECT_EQ(Reg(l, 0, 0x20C), 3u);
        EXPECT_EQ(Reg(l, 0, 0x210), 4u);
        EXPECT_EQ(Reg(l, 0, 0x214), 9u);
        EXPECT_EQ(Reg(l, 0, 0x218), 9u);
        EXPECT_EQ(Reg(l, 0, 0x208), 1u);
        EXPECT_EQ(Reg(l, 0, 0x21C), 1u);
    }
    EXPECT_EQ(Reg(m.Layer(0), 0, ORDINAL), kAbsent);
}

TEST_F(WdmaTest, ALockedWeightTakesTheTopOfTheWindowWhichShrinks)
{
    TestModel m;
    // An unlocked 0x800-byte loader, used to check that the window shrink also reaches layers that
    // are not locked.
    layer_node* other = Loader(m, 0, 0x10);
    layer_node* l = Loader(m, 0, 0x80, 0x812345600ull);
    l->hw_value = 1;
    WeightType(l, 0, 3);
    ASSERT_EQ(model_schedule_locked_weight(m), 0u) << Log();
    const wdma_fw_core* r = wdma_fw_core_find(m, 0);
    // 0x80 units is 0x4000 bytes, taken from the top of the 0x10000 window. The ring keeps 0x10000
    // - 0x4000 = 0xC000 bytes.
    EXPECT_EQ(r->wdbuf_size, 0xC000u);
    EXPECT_EQ(Reg(l, 0, INUSE_START), kW + 0xC000);
    EXPECT_EQ(Reg(l, 0, INUSE_END), kW + 0xFFFF);
    for (uint32_t reg : {DISABLE, SRC_H4, SRC_L32, NUM, MST}) {
        EXPECT_EQ(Reg(l, 0, reg), kAbsent);
    }
    // WMAX drops to kW + 0xBFFF on the locked layer and on the unlocked one, so later ring
    // placement stays below the locked copy.
    EXPECT_EQ(Reg(l, 0, WMAX), kW + 0xBFFF);
    EXPECT_EQ(Reg(other, 0, WMAX), kW + 0xBFFF);
    auto* w = static_cast<wdma_locked_weight*>(r->locked_weights->first->item);
    // The locked weight record stores its layer's id.
    EXPECT_EQ(w->word, l->layer_id);
    // The locked weight holds the fetch the layer lost: src 0x812345600 split into high 8 and low
    // 0x12345600, a destination at the window top, NUM 0x80, and OBJ 2.
    for (const auto& [reg, v] : std::vector<std::pair<uint32_t, uint32_t>>{{DST_H4, 0},
                                                                           {DST_L32, kW + 0xC000},
                                                                           {SRC_L32, 0x12345600},
                                                                           {SRC_H4, 8},
                                                                           {NUM, 0x80},
                                                                           {OBJ, 2},
                                                                           {MST, 16 | 4 << 8},
                                                                           {WMAX, kW + 0xBFFF}}) {
        EXPECT_EQ(LockedReg(w, reg), v) << std::hex << reg;
    }
    EXPECT_FALSE(sched_test::Ops(w->ops).empty()) << "the locked weight's copy ops";
}

TEST_F(WdmaTest, ALockedBatchCopyReusesTheFirstBatchRange)
{
    TestModel m;
    layer_node* p = Loader(m, 0, 0x80);
    // Both layers are locked with weight type 3. l belongs to batch 1, so it reuses p's range
    // instead of taking another window slice.
    p->hw_value = 1;
    WeightType(p, 0, 3);
    layer_node* l = Loader(m, 0, 0x80);
    l->hw_value = 1;
    l->batch = 1;
    WeightType(l, 0, 3);
    ASSERT_EQ(model_schedule_locked_weight(m), 0u) << Log();
    EXPECT_EQ(Reg(l, 0, INUSE_START), Reg(p, 0, INUSE_START));
    EXPECT_EQ(Reg(l, 0, INUSE_END), Reg(p, 0, INUSE_END));
    EXPECT_EQ(Reg(l, 0, NUM), kAbsent);
    const wdma_fw_core* r = wdma_fw_core_find(m, 0);
    EXPECT_EQ(r->locked_weights->count, 1u);
    // Only p gets a locked weight. The layers at ordinals 1 and 2 form the first run, and the
    // second run stays 0, 0.
    EXPECT_EQ(std::vector<uint32_t>(r->words, r->words + 4), (std::vector<uint32_t>{1, 2, 0, 0}));
}

struct BadLock : zvtest::NamedCase<BadLock> {
    std::vector<csr_entry> regs;
    uint32_t weight_type;
    uint32_t code;
    const char* message;
};

TEST_F(WdmaTest, BadLockedLayersFailWithTheirCodesAndMessages)
{
    // Type 2 fails with 500001 before the register checks. Each register fault returns 500099.
    // 0x201 units is 0x10080 bytes, more than the 0x10000 window.
    const BadLock cases[] = {
        {{"weight from a model buffer"}, {}, 2, 500001, "weight_locked flag and wdma source depend"},
        {{"bad window"}, {{WMAX, kW}}, 3, 500099, "weight min or max addr"},
        {{"no master settings"}, {{MST, 0}}, 3, 500099, "hw_config outstand_num_rd or burst_len"},
        {{"no transfers"}, {{NUM, 0}}, 3, 500099, "error: soft_set_num for wdma."},
        {{"larger than the window"}, {{NUM, 0x201}}, 3, 500099, "locked weight is greater than the wdbuf window"},
    };
    for (const BadLock& c : cases) {
        TestModel m;
        layer_node* l = Loader(m, 0, 0x10);
        l->hw_value = 1;
        WeightType(l, 0, c.weight_type);
        for (const csr_entry& e : c.regs) {
            ASSERT_EQ(layer_node_csr_set(l, LAYER_KIND_DLC, 0, &e, 1), 0u);
        }
        rt_test::TakeLogLines();
        EXPECT_EQ(model_schedule_locked_weight(m), c.code) << c.name;
        EXPECT_FALSE(rt_test::LinesWith(rt_test::TakeLogLines(), c.message).empty()) << c.name;
        const wdma_fw_core* r = wdma_fw_core_find(m, 0);
        // Whatever the failure, the core record may be missing but its window size must not grow
        // past 0x10000.
        EXPECT_TRUE(r == nullptr || r->wdbuf_size <= 0x10000u) << c.name << ": the window never wraps";
    }
    TestModel empty;
    // A model with no layers gives 500090. A null model gives 500082.
    EXPECT_EQ(model_schedule_locked_weight(empty), 500090u);
    EXPECT_EQ(model_schedule_locked_weight(nullptr), 500082u);
}

// ------------------------------------------------------------ SRAM weights
// Resolver answers of the SRAM cases: address and size per (key, core).
struct Answer {
    // Resolver result for one (key, core): source address, copy size, and the return code handed
    // back to the pass.
    uint64_t addr;
    uint64_t size;
    uint32_t rc;
};
// Static so that the plain function `answer` can reach it. Every SRAM case clears it before
// filling it.
std::map<std::tuple<uint64_t, uint32_t>, Answer>& answers()
{
    static std::map<std::tuple<uint64_t, uint32_t>, Answer> a;
    return a;
}
// Resolver plugged into the model. It looks up the 64-bit key rebuilt from its halves together
// with the core and returns the stored address, size and rc, with type 4.
uint32_t answer(model_node*, uint32_t key_low, uint32_t key_high, uint32_t core, addr_desc* out)
{
    addr_desc_default(out);
    out->key_low = key_low;
    out->key_high = key_high;
    auto it = answers().find({uint64_t{key_high} << 32 | key_low, core});
    if (it == answers().end()) {
        // Leaves the defaulted descriptor with only the key set. The pass treats that as no copy
        // for this core.
        return 0;  // base 0: no copy for this core
    }
    out->type = 4;
    out->addr = it->second.addr;
    out->size = it->second.size;
    return it->second.rc;
}

// The tests only compare these keys, and read back the high 32 bits (0x9000 for kSramKey) where
// the substitution writes the SRAM key.
constexpr uint64_t kWeightKey = 0x100000000005ull;  // a model weight
constexpr uint64_t kSramKey = 0x900000000001ull;    // its SRAM copy

// A weight copied to SRAM for `cores` cores of a model (its list made on first
// use), entry i of the per-core table at dst + i * 0x40000.
model_mem_attr* SramWeight(TestModel& m, uint64_t key, uint64_t sram, uint32_t cores, uint32_t twin = 0,
                           uint32_t dst = 0x1000000)
{
    // Creates the model's SRAM weight list on first use. A failure returns nullptr, which the
    // cases assert against.
    if (m.info()->ssram_weights == nullptr && mem_attr_group_list_init(&m.info()->ssram_weights) != 0) {
        return nullptr;
    }
    std::vector<uint32_t> sizes(cores, 0x100);
    // The weight key's low and high halves go in words 2 and 3. The other words are 0.
    const uint32_t words[6] = {0, 0, static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32), 0, 0};
    model_mem_attr* a = insert_model_mem_attr(m.info()->ssram_weights, -1, sram, cores, sizes.data(),
                                              MEM_TYPE_WEIGHT_SSRAM, twin, words);
    // Rewrites each entry's SRAM destination. With twin set the table holds 16 entries for 8
    // cores, as checked in the twin case.
    for (uint32_t i = 0; a != nullptr && i < a->entry_num; ++i) {
        a->entries[i].addr = dst + i * 0x40000;
    }
    return a;
}

class SramTest : public WdmaTest {
protected:
    void SetUp() override
    {
        WdmaTest::SetUp();
        answers().clear();
        // Every SramTest model resolves addresses through `answer`.
        m_->fns.model_addr_resolve = answer;
    }
    // Frees the SRAM weight list built through Weight/SramWeight, which the cases do not free
    // themselves.
    void TearDown() override { rt_list_destroy(m_.info()->ssram_weights); }

    // A weight copied to SRAM for `cores` cores, core c's copy at dst + c * 0x40000.
    model_mem_attr* Weight(uint64_t key, uint64_t sram, uint32_t cores) { return SramWeight(m_, key, sram, cores); }
    std::vector<odma_src_node*> Sources()
    {
        std::vector<odma_src_node*> out;
        for (rt_list_node* n = m_->odma_srcs->first; n != nullptr; n = n->next) {
            out.push_back(static_cast<odma_src_node*>(n->item));
        }
        return out;
    }
    TestModel m_;
};

TEST_F(SramTest, FourContiguousCopiesBecomeOneMultiDestinationTransfer)
{
    ASSERT_NE(Weight(kWeightKey, kSramKey, 4), nullptr);
    for (uint32_t c = 0; c < 4; ++c) {
        // Each core's copy is 0x30000 bytes and starts right where the previous one ends, all
        // under high word 2.
        answers()[{kWeightKey, c}] = {0x280000000ull + c * 0x30000, 0x30000, 0};
    }
    ASSERT_EQ(model_schedule_odma_load_weight_in_sram(m_), 0u) << Log();
    const auto srcs = Sources();
    // The four cores share one ODMA source record with four destinations.
    ASSERT_EQ(srcs.size(), 1u);
    odma_src_node* s = srcs[0];
    struct Row {
        uint32_t reg, value;
    };
    // 0x30000 splits into two 0x18000 slices, which gives the loop and last loop of 2 and one
    // chunk. The source low words follow the answers, and the destinations follow the SramWeight
    // table at 0x40000 steps.
    const Row rows[] = {
        {0, 1u << 1 | 1u << 8 | 1u << 15},  // DMA_EN, DST_TYPE 1, MULTI_DST
        {8, 0xFFF0},                        // SRC_MSK: four entries
        {12, 1},
        {16, 1},
        {20, 2},  // CHUNK_LOOP
        {24, 0},
        {28, 0},
        {0x20, 0},
        {36, 0x0808},
        {40, 12},
        {44, 2},  // SRC_ADDRH
        {48, 0},
        {64, 0x80000000},
        {68, 0x80030000},
        {72, 0x80060000},
        {76, 0x80090000},
        {128, 0},
        {192, 2},  // LAST_LOOP00
        {256, 1},  // CHUNK_NUM00
        {320, 0x18000},
        {384, 0x18000},
        {448, 0xF},
        {512, 0},
        {576, 0x1000000},
        {580, 0x1040000},
        {584, 0x1080000},
        {588, 0x10C0000},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(SrcReg(s, r.reg), r.value) << "register " << r.reg;
    }
    // Expected op list: a key-4 op with word 0, a key-11 cached enable at the ODMA base, a key-37
    // poll of base + 4, and the key-41 poll of base + 4 that only the last transfer gets.
    const uint64_t odma0 = sched_test::kOdmaCsrBase;
    EXPECT_EQ(
        sched_test::Ops(s->ops),
        (std::vector<sched_test::Op>{{4, 0},
                                     {11, uint64_t{opcode_csr_en_cache} << 56 | uint64_t{1} << 40 | odma0},
                                     {37, uint64_t{opcode_poll} << 56 | uint64_t{1} << 40 | 6ull << 32 | (odma0 + 4)},
                                     {41, uint64_t{opcode_poll} << 56 | (odma0 + 4)}}));
}

struct SliceCase : zvtest::NamedCase<SliceCase> {
    uint32_t total;
    uint32_t loop, last_loop, chunks, slice;
};

TEST_F(SramTest, SlicesAndChunkRegistersFollowTheCopySize)
{
    // Each slice divides the total: 0x30000 is 2 × 0x18000, 0x100000 is 8 × 0x20000 in chunks of
    // four, 0x140000 is 10 slices in chunks of 4, 4 and 2, and 0xA8000 is 6 × 0x1C000 in chunks of
    // 4 and 2.
    const SliceCase cases[] = {
        {{"exactly 0x20000"}, 0x20000, 1, 1, 1, 0x20000},
        {{"small"}, 0x1000, 1, 1, 1, 0x1000},
        {{"0x30000"}, 0x30000, 2, 2, 1, 0x18000},
        {{"0x100000: eight slices in two chunks of four"}, 0x100000, 4, 4, 2, 0x20000},
        {{"0x140000: ten slices, a short last chunk"}, 0x140000, 4, 2, 3, 0x20000},
        {{"0xA8000: the largest dividing slice below 0x20000"}, 0xA8000, 4, 2, 2, 0x1C000},
    };
    for (const SliceCase& c : cases) {
        TestModel m;
        // A fresh model per case, so each one starts with an empty source list and an empty SRAM
        // list.
        m->fns.model_addr_resolve = answer;
        answers().clear();
        ASSERT_NE(SramWeight(m, kWeightKey, kSramKey, 1), nullptr);
        answers()[{kWeightKey, 0}] = {0x90000000, c.total, 0};
        EXPECT_EQ(model_schedule_odma_load_weight_in_sram(m), 0u) << c.name;
        odma_src_node* s = static_cast<odma_src_node*>(m->odma_srcs->first->item);
        EXPECT_EQ(SrcReg(s, 20), c.loop) << c.name;
        EXPECT_EQ(SrcReg(s, 192), c.last_loop) << c.name;
        EXPECT_EQ(SrcReg(s, 256), c.chunks) << c.name;
        EXPECT_EQ(SrcReg(s, 320), c.slice) << c.name;
        // One core gives one destination entry, so only bit 0 of the mask is cleared.
        EXPECT_EQ(SrcReg(s, 8), 0xFFFEu) << c.name;
        rt_list_destroy(m.info()->ssram_weights);
    }
}

TEST_F(SramTest, CoresOutsideTheGroupsHighWordOrWithoutACopyAreLeftOut)
{
    ASSERT_NE(Weight(kWeightKey, kSramKey, 4), nullptr);
    // Core 0 sets the group's high word to 2. Core 1 answers under high word 3 and core 2 has no
    // answer, so only cores 0 and 3 join.
    answers()[{kWeightKey, 0}] = {0x280000000ull, 0x1000, 0};
    answers()[{kWeightKey, 1}] = {0x380001000ull, 0x1000, 0};  // another high word
    answers()[{kWeightKey, 3}] = {0x280003000ull, 0x1000, 0};  // core 2: base 0
    ASSERT_EQ(model_schedule_odma_load_weight_in_sram(m_), 0u) << Log();
    const auto srcs = Sources();
    ASSERT_EQ(srcs.size(), 1u);
    // Two entries clear two mask bits. The second entry carries core 3's source and its own
    // destination slot at 580.
    EXPECT_EQ(SrcReg(srcs[0], 8), 0xFFFCu);
    EXPECT_EQ(SrcReg(srcs[0], 64), 0x80000000u);
    EXPECT_EQ(SrcReg(srcs[0], 68), 0x80003000u);
    EXPECT_EQ(SrcReg(srcs[0], 580), 0x10C0000u) << "core 3's SRAM part";
}

TEST_F(SramTest, CoresPastTheWeightsTableAreLeftOut)
{
    // The answers cover four cores, but the SRAM table has entries for two, so the transfer gets
    // two entries.
    ASSERT_NE(Weight(kWeightKey, kSramKey, 2), nullptr);  // parts for cores 0 and 1 only
    for (uint32_t c = 0; c < 4; ++c) {
        answers()[{kWeightKey, c}] = {0x80000000ull + c * 0x1000, 0x1000, 0};
    }
    ASSERT_EQ(model_schedule_odma_load_weight_in_sram(m_), 0u) << Log();
    const auto srcs = Sources();
    ASSERT_EQ(srcs.size(), 1u);
    EXPECT_EQ(SrcReg(srcs[0], 8), 0xFFFCu);
}

TEST_F(SramTest, GroupsCloseWhenFullAtTheBoundaryOrOnAThirdSliceSize)
{
    // Eight cores of one weight, at most four per transfer.
    ASSERT_NE(Weight(kWeightKey, kSramKey, 8), nullptr);
    for (uint32_t c = 0; c < 8; ++c) {
        answers()[{kWeightKey, c}] = {0x80000000ull + c * 0x1000, 0x1000, 0};
    }
    // A second weight whose third core would cross the ODMA boundary from the
    // group's lowest base.
    constexpr uint64_t kKey2 = 0x100000000006ull;
    // The third core of this weight sits at 0x2FFFF000. Added to the group starting at 0x10000000
    // it would cross the ODMA boundary, so cores 0 and 1 close one transfer and core 2 gets
    // another.
    ASSERT_NE(Weight(kKey2, 0x900000000002ull, 3), nullptr);
    answers()[{kKey2, 0}] = {0x10000000, 0x1000, 0};
    answers()[{kKey2, 1}] = {0x10001000, 0x1000, 0};
    answers()[{kKey2, 2}] = {0x2FFFF000, 0x1000, 0};
    // A third weight with three slice sizes.
    constexpr uint64_t kKey3 = 0x100000000007ull;
    ASSERT_NE(Weight(kKey3, 0x900000000003ull, 3), nullptr);
    answers()[{kKey3, 0}] = {0x40000000, 0x1000, 0};
    // Sizes 0x1000, 0x2000 and 0x4000. The third distinct size closes the group after cores 0 and
    // 1.
    answers()[{kKey3, 1}] = {0x40010000, 0x2000, 0};
    answers()[{kKey3, 2}] = {0x40020000, 0x4000, 0};
    ASSERT_EQ(model_schedule_odma_load_weight_in_sram(m_), 0u) << Log();
    const auto srcs = Sources();
    ASSERT_EQ(srcs.size(), 6u);
    // In order: eight cores in two transfers of four, the kKey2 pair and its single, then the
    // kKey3 pair and its single.
    const uint32_t masks[] = {0xFFF0, 0xFFF0, 0xFFFC, 0xFFFE, 0xFFFC, 0xFFFE};
    for (size_t i = 0; i < srcs.size(); ++i) {
        EXPECT_EQ(SrcReg(srcs[i], 8), masks[i]) << "record " << i;
    }
    EXPECT_EQ(SrcReg(srcs[1], 64), 0x80004000u) << "the walk resumes at the core that closed the group";
    // Record 4 (kKey3's pair) holds the pair's two sizes in the slice-size registers at 320 and
    // 384.
    EXPECT_EQ(SrcReg(srcs[4], 320), 0x2000u);
    EXPECT_EQ(SrcReg(srcs[4], 384), 0x1000u);
    EXPECT_EQ(SrcReg(srcs[4], 448), 0x1u);
    // Only the last transfer waits.
    for (size_t i = 0; i < srcs.size(); ++i) {
        const auto ops = sched_test::Ops(srcs[i]->ops);
        // The key-41 poll ends only the last record, however many weights produced records.
        EXPECT_EQ(ops.back().key == 41, i + 1 == srcs.size()) << "record " << i;
    }
}

TEST_F(SramTest, AWeightWithoutAnyCopyIsSkippedAndTheLastBuiltTransferWaits)
{
    ASSERT_NE(Weight(kWeightKey, kSramKey, 2), nullptr);
    answers()[{kWeightKey, 0}] = {0x80000000, 0x1000, 0};
    // The second weight has no answers at all. It builds no record, so the first weight's transfer
    // is the last one and gets the poll.
    ASSERT_NE(Weight(0x100000000009ull, 0x900000000009ull, 2), nullptr);  // every base 0
    ASSERT_EQ(model_schedule_odma_load_weight_in_sram(m_), 0u) << Log();
    const auto srcs = Sources();
    ASSERT_EQ(srcs.size(), 1u);
    EXPECT_EQ(sched_test::Ops(srcs[0]->ops).back().key, 41u);
}

struct SramFailure : zvtest::NamedCase<SramFailure> {
    Answer answer;
    uint32_t code;
    const char* message;
};

TEST_F(SramTest, ResolverSizeAndSliceFailuresReturnTheirCodes)
{
    // A nonzero resolver rc is returned as is. A size of 0, or a size that no slice can split,
    // returns 500001.
    const SramFailure cases[] = {
        {{"resolver fails"}, {0x80000000, 0x1000, 500008}, 500008, "ret:500008"},
        {{"size 0"}, {0x80000000, 0, 0}, 500001, "total_size is 0"},
        {{"no slice divides"}, {0x80000000, 0x20001, 0}, 500001, "slice_size is 0"},
    };
    ASSERT_NE(Weight(kWeightKey, kSramKey, 1), nullptr);
    for (const SramFailure& c : cases) {
        answers()[{kWeightKey, 0}] = c.answer;
        rt_test::TakeLogLines();
        EXPECT_EQ(model_schedule_odma_load_weight_in_sram(m_), c.code) << c.name;
        EXPECT_FALSE(rt_test::LinesWith(rt_test::TakeLogLines(), c.message).empty()) << c.name;
    }
    EXPECT_EQ(model_schedule_odma_load_weight_in_sram(nullptr), 500082u);
}

TEST_F(SramTest, LayersWithTheSubstituteFlagReadTheSramCopy)
{
    ASSERT_NE(Weight(kWeightKey, kSramKey, 8), nullptr);
    // The layer's descriptors reference the model weight (type 4). The pass swaps in the SRAM copy
    // only on layers whose hw_flag is set.
    addr_desc w = sched_test::Desc(static_cast<uint32_t>(kWeightKey), static_cast<uint32_t>(kWeightKey >> 32), 4);
    w.offset = 0x40;
    // SLICE_NUM 31: only the 16 records of each source exist.
    layer_node* l =
        m_.AddLayer()
            .Dlc(0, {{MODE, 0}, {0x10D8, 31}, {0x1020 + 4 * 2, 0}, {0x1084 + 4 * 1, 0}, {0x10F4, 0xFFFFFFFF}})
            .Dlc(1, {{MODE, 0}, {0x10D8, 31}, {0x1020 + 4 * 2, 0}, {SRC_H4, 0xF0}, {SRC_L32, 0}})
            .DlcDesc(0, 2, w)
            .DlcDesc(0, DLC_ADDR_SRC1 + 1, w)
            .DlcDesc(0, DLC_ADDR_WEIGHT, w)
            .DlcDesc(1, 2, w)
            .Update();
    l->hw_flag = 1;
    // The same weight without hw_flag set: its descriptor key and register 0x77 must stay
    // unchanged.
    layer_node* keep = m_.AddLayer().Dlc(0, {{MODE, 0}, {0x1020 + 4 * 2, 0x77}}).DlcDesc(0, 2, w).Update();
    ASSERT_EQ(model_schedule_weight_store_substitute_address(m_), 0u) << Log();

    const auto* s0 = static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, 0));
    const auto* s1 = static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, 1));
    // Descriptor 2 of each core points to that core's SRAM part (0x1000000 + core × 0x40000) and
    // carries the SRAM key.
    EXPECT_EQ(s0->addrs[2].addr, 0x1000000u);
    EXPECT_EQ(s0->addrs[2].key_high, 0x9000u);
    EXPECT_EQ(s1->addrs[2].addr, 0x1040000u) << "core 1's part";
    // Registers get the part's address plus the descriptor offset of 0x40.
    EXPECT_EQ(Reg(l, 0, 0x1020 + 8), 0x1000040u);
    EXPECT_EQ(Reg(l, 1, 0x1020 + 8), 0x1040040u);
    EXPECT_EQ(Reg(l, 0, 0x10F4), 0xFF00FFFFu) << "high nibbles of both sources cleared";
    EXPECT_EQ(Reg(l, 0, 0x1084 + 4), 0x1000040u);
    EXPECT_EQ(Reg(l, 1, 0x1084 + 4), kAbsent) << "updates existing entries only";
    EXPECT_EQ(Reg(l, 0, SRC_L32), 0x1000040u) << "the soft-set source is set";
    EXPECT_EQ(Reg(l, 1, SRC_L32), 0x1040000u) << "every core takes its own descriptor, offset 0 here";
    EXPECT_EQ(Reg(l, 1, SRC_H4), 0xF0u);
    const auto* k0 = static_cast<dlc_slot*>(layer_node_slot_get(keep, LAYER_KIND_DLC, 0));
    EXPECT_EQ(uint64_t{k0->addrs[2].key_high} << 32 | k0->addrs[2].key_low, kWeightKey);
    EXPECT_EQ(Reg(keep, 0, 0x1020 + 8), 0x77u);
}

// A DSP record: header, two tensor entries (one input, one output), then
// their descriptors.
void* DspRecord(const addr_desc& in, const addr_desc& out, uint32_t in_offset = 28)
{
    // Record layout: a 28-byte header, two 64-byte tensor entries at 28 and 92 (kLen = 156), then
    // the input and output descriptors at 156 and 156 + sizeof(addr_desc).
    constexpr uint32_t kLen = 28 + 2 * 64;
    auto* r = static_cast<uint8_t*>(std::calloc(1, kLen + 2 * sizeof(addr_desc)));
    // Header word 2 is the record length and word 4 the input entry's offset. The last word places
    // the output entry at 92.
    const uint32_t header[7] = {0xFF, 0, kLen, 1, in_offset, 1, 28 + 64};
    std::memcpy(r, header, sizeof header);
    // Known first 8 bytes of each tensor entry, used to see whether the pass rewrote them.
    const uint64_t marks[2] = {0x1111, 0x2222};
    std::memcpy(r + 28, &marks[0], 8);
    std::memcpy(r + 92, &marks[1], 8);
    std::memcpy(r + kLen, &in, sizeof in);
    std::memcpy(r + kLen + sizeof in, &out, sizeof out);
    return r;
}

TEST_F(SramTest, OdspOperatorsReadTheSramCopyThroughDescriptorAndTensorEntry)
{
    ASSERT_NE(Weight(kWeightKey, kSramKey, 8), nullptr);
    addr_desc w = sched_test::Desc(static_cast<uint32_t>(kWeightKey), static_cast<uint32_t>(kWeightKey >> 32), 4);
    w.offset = 0x10;
    const addr_desc other = sched_test::Desc(5, 0xA000, 1);
    void* good = DspRecord(w, other);
    // The input entry offset 0x1000 lies past the 156-byte record, so core 3's record must not be
    // rewritten.
    void* bad = DspRecord(w, other, 0x1000);  // tensor entries past the record: left alone
    layer_node* l = m_.AddLayer().Odsp(2, good).Odsp(3, bad).Update();
    l->hw_flag = 1;
    ASSERT_EQ(model_schedule_weight_store_substitute_address(m_), 0u) << Log();
    const auto* g = static_cast<const uint8_t*>(good);
    addr_desc d;
    // The input descriptor at byte 156 now points to core 2's SRAM part: 0x1000000 + 2 × 0x40000 =
    // 0x1080000.
    std::memcpy(&d, g + 156, sizeof d);
    EXPECT_EQ(d.addr, 0x1080000u) << "core 2's part";
    EXPECT_EQ(uint64_t{d.key_high} << 32 | d.key_low, kSramKey);
    uint64_t entry = 0;
    // The input tensor entry gets the part address plus the descriptor offset: 0x1080000 + 0x10.
    std::memcpy(&entry, g + 28, 8);
    EXPECT_EQ(entry, 0x1080010u);
    std::memcpy(&entry, g + 92, 8);
    EXPECT_EQ(entry, 0x2222u) << "the output reads another buffer";
    std::memcpy(&d, static_cast<const uint8_t*>(bad) + 156, sizeof d);
    EXPECT_EQ(uint64_t{d.key_high} << 32 | d.key_low, kWeightKey);
}

struct TwinCase : zvtest::NamedCase<TwinCase> {
    uint32_t model_batch, cluster_batch;
    // Cleared low bits count the transfer's entries: 0xFFF0 is four, 0xFF00 is eight.
    uint32_t mask;  // SRC_MSK of the one transfer
    uint32_t dst4;  // DST_ADDRL04: core 4's part, 0 when left out
};

TEST_F(SramTest, TwinCoresTakeTheSecondHalfOfTheCopyOrAreLeftToTheirTwin)
{
    const TwinCase cases[] = {
        {{"batches side by side: the twin half copies nothing"}, 1, 1, 0xFFF0, kAbsent},
        {{"cluster mode: every core, the twin half from the second half"}, 2, 1, 0xFF00, 0x1200000},
    };
    for (const TwinCase& c : cases) {
        TestModel m;
        m->fns.model_addr_resolve = answer;
        m->model_batch = c.model_batch;
        m->cluster_batch = c.cluster_batch;
        // Twin mode with eight ODMA source slots, so one transfer can hold eight destinations.
        m.info()->twin = 1;
        m.base().soc.odma_snum = 8;
        answers().clear();
        model_mem_attr* a = SramWeight(m, kWeightKey, kSramKey, 8, 1);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->entry_num, 16u);
        for (uint32_t t = 0; t < 8; ++t) {
            // Each of the eight cores answers with a 0x1000-byte copy at a distinct address.
            answers()[{kWeightKey, t}] = {0x80000000 + t * 0x1000, 0x1000, 0};
        }
        // Core 5 is in the twin half: its part of the copy is entry 5 - 4 + 8.
        addr_desc w = sched_test::Desc(static_cast<uint32_t>(kWeightKey), static_cast<uint32_t>(kWeightKey >> 32), 4);
        layer_node* l = m.AddLayer().Dlc(0, {{MODE, 0}}).Dlc(5, {{MODE, 0}}).DlcDesc(0, DLC_ADDR_WEIGHT, w).Update();
        l->hw_flag = 1;
        ASSERT_EQ(model_schedule_odma_load_weight_in_sram(m), 0u) << Log();
        odma_src_node* s = static_cast<odma_src_node*>(m->odma_srcs->first->item);
        EXPECT_EQ(m->odma_srcs->count, 1u) << c.name;
        EXPECT_EQ(SrcReg(s, 8), c.mask) << c.name;
        // Offset 576 + 16 is destination slot 4. In cluster mode it holds entry 8, 0x1000000 + 8 ×
        // 0x40000 = 0x1200000.
        EXPECT_EQ(SrcReg(s, 576 + 16), c.dst4) << c.name;
        EXPECT_EQ(Reg(l, 0, SRC_L32), 0x1000000u) << c.name;
        // Core 0 reads entry 0. Core 5 reads entry 9: 0x1000000 + 9 × 0x40000.
        EXPECT_EQ(Reg(l, 5, SRC_L32), 0x1000000u + 9 * 0x40000) << c.name;
        rt_list_destroy(m.info()->ssram_weights);
    }
}

}  // namespace
