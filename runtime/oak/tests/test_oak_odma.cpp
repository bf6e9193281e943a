// ODMA loads: type changes, engines, source bases and branch offsets, slice
// tables, chunk loops with and without cowork, destination addresses and
// the ping-only decision.
#include "oak_fixture.h"
#include "zv_test_case.h"

namespace {

using oaktest::OakTest;
using oaktest::Record;

constexpr uint64_t kSrc = 0xA00000000001ull;  // DDR data, at 0x1'0000'0000
constexpr uint64_t kDst = 0x900000000001ull;  // SSRAM data, at 0xE000'0000

struct Load {
    uint32_t s = 0, b = 0, engine = 0;
    uint64_t length = 160, src_offset = 0, dst_offset = 0;
    uint32_t chunk = 16, unit = 4, src_type = 0, dst_type = 0, sections = 1;
    int64_t loop_size = 1000;
    Record build() const
    {
        Record r(56, 0x81);
        r.bits(0, 8, 4, src_type).bits(0, 14, 4, dst_type).bits(0, 20, 8, s).bits(0, 28, 4, b);
        r.bits(4, 4, 2, engine).core(1);
        r.put(6, length, 6).put(12, kSrc, 6).put(18, src_offset, 6).put(24, kDst, 6).put(30, dst_offset, 6);
        r.put(36, static_cast<uint64_t>(loop_size), 6).put(42, unit, 4).put(46, chunk, 4).put(50, sections, 2);
        r.put(52, 0x777, 4);
        return r;
    }
};

class Odma : public OakTest {
protected:
    void SetUp() override
    {
        OakTest::SetUp();
        Key(kSrc, MEM_TYPE_DLC_DDR, 0x1'0000'0000ull);
        Key(kDst, MEM_TYPE_DLC_SSRAM, 0xE0000000ull);
    }
    uint32_t Run(const std::vector<Load>& loads)
    {
        std::vector<uint8_t> bytes;
        for (const Load& l : loads) {
            const Record r = l.build();
            bytes.insert(bytes.end(), r.b.begin(), r.b.end());
        }
        return Translate(bytes, static_cast<uint32_t>(loads.size()));
    }
    std::optional<uint32_t> R(uint32_t e, uint32_t addr) { return Reg(LAYER_KIND_ODMA, e, addr); }
};

TEST_F(Odma, OneEngineGolden)
{
    // Two sources of two branches: source s at s * 0x1000, branch b at b * 0x100.
    std::vector<Load> loads;
    for (uint32_t b = 0; b < 2; ++b) {
        for (uint32_t s = 0; s < 2; ++s) {
            Load l;
            l.s = s;
            l.b = b;
            l.src_offset = s * 0x1000 + b * 0x100;
            l.dst_offset = s * 0x40;
            loads.push_back(l);
        }
    }
    ASSERT_EQ(Run(loads), 0u);
    // DMA on, source and destination type 0, no cowork.
    EXPECT_EQ(R(0, 0x00), 0x2u);
    EXPECT_EQ(R(0, 0x08), 0xFFFCu);
    EXPECT_EQ(R(0, 0x0C), 2u);
    EXPECT_EQ(R(0, 0x10), 1u);
    EXPECT_EQ(R(0, 0x20), 0x777u);
    EXPECT_EQ(R(0, 0x24), 0x0808u);
    EXPECT_EQ(R(0, 0x28), 12u);
    EXPECT_EQ(R(0, 0x2C), 1u);
    EXPECT_EQ(R(0, 0x40), 0u);
    EXPECT_EQ(R(0, 0x44), 0x1000u);
    EXPECT_EQ(R(0, 0x80), 0u);
    EXPECT_EQ(R(0, 0x84), 0x100u);
    // Slices: 16 everywhere (long = short, every source selected).
    EXPECT_EQ(R(0, 0x140), 16u);
    EXPECT_EQ(R(0, 0x180), 16u);
    EXPECT_EQ(R(0, 0x1C0), 0x3u);
    // Chunks: F = 32 per branch (two sources summed), o = 32 x 4, J = 4,
    // K = 320 / 32 = 10: 3 chunks of 4, last 2.
    EXPECT_EQ(R(0, 0x100), 3u);
    EXPECT_EQ(R(0, 0xC0), 2u);
    EXPECT_EQ(R(0, 0x14), 4u);
    // Pong: 4 banks of 0x8000, halved; destination of the reference branch.
    EXPECT_EQ(R(0, 0x18), 0x10000u);
    EXPECT_EQ(R(0, 0x240), 0xE0000000u);
    EXPECT_EQ(R(0, 0x1C), 0u);
    EXPECT_EQ(layer_->odma_load_mask, 1u);
    EXPECT_EQ(layer_->input_size, 640u);
    EXPECT_EQ(layer_->chunk_bytes, 128u);
    EXPECT_EQ(layer_->ping_only, 0u);
    odma_slot* slot = OdmaSlot(0);
    EXPECT_EQ(slot->words[0], 0u);
    EXPECT_EQ(slot->words[1], 0u);
    EXPECT_EQ(slot->addrs[1].offset, 0x1000u);
    EXPECT_EQ(slot->addrs[9].offset, 0x100u);
    EXPECT_EQ(slot->addrs[24].addr, 0xE0000000u);
    EXPECT_EQ(slot->addrs[24].core, 0u);
    EXPECT_EQ(OdmaSlot(1), nullptr);
}

TEST_F(Odma, CoworkSplitsTheLastChunkBetweenTheEngines)
{
    Load a, b;
    a.unit = b.unit = 2;  // o / F = 2: J = 4
    b.engine = 1;
    ASSERT_EQ(Run({a, b}), 0u);
    for (uint32_t e : {0u, 1u}) {
        EXPECT_EQ(R(e, 0x00), 0x3002u | (e == 1 ? 1u << 14 : 0u)) << e;  // DMA, chunk skip, cowork, even/odd
        EXPECT_EQ(R(e, 0x100), 3u) << e;
        EXPECT_EQ(R(e, 0xC0), 1u) << e;
        EXPECT_EQ(R(e, 0x200), 1u) << e;
        EXPECT_EQ(R(e, 0x14), 2u) << e;
        EXPECT_EQ(R(e, 0x18), 0x10000u) << e;  // a quarter, doubled
    }
    // The first engine's last half needs loop size >= h x F.
    a.loop_size = 15;
    EXPECT_EQ(Run({a, b}), 500001u);
    EXPECT_EQ(Logged("assert error: loop_in_last_chunk loop_size "), 1);
}

TEST_F(Odma, TypeChangesEnginesAndReservedBits)
{
    auto typed = [](uint32_t src_type, uint32_t s) {
        Load l;
        l.src_type = src_type;
        l.s = s;
        return l;
    };
    EXPECT_EQ(Run({typed(0, 0), typed(0, 1), typed(3, 2), typed(3, 3)}), 0u);  // one change
    EXPECT_EQ(Run({typed(3, 0), typed(4, 1)}), 500122u);
    EXPECT_EQ(R(0, 0x00), 0x2u);  // the accepted array: source type of its first load (0)
    Load engine2;
    engine2.engine = 2;
    layer_->odma_load_mask = 0;
    const auto before = Map(LAYER_KIND_ODMA, 0);
    EXPECT_EQ(Run({engine2}), 0u);
    EXPECT_EQ(layer_->odma_load_mask, 0b100u);
    EXPECT_EQ(Map(LAYER_KIND_ODMA, 0), before);
    EXPECT_EQ(OdmaSlot(2), nullptr);
    base_.soc.odma_num = 2;
    model_.odma_num = 2;
    EXPECT_EQ(Run({engine2}), 500001u);
    EXPECT_EQ(Logged("assert error: ins[i].seid is greater than model_odmas"), 1);
    Record reserved = Load{}.build();
    reserved.bits(4, 6, 4, 1);
    EXPECT_EQ(Translate(reserved), 500122u);
}

struct SliceCase : zvtest::NamedCase<SliceCase> {
    uint32_t first, second;
    uint32_t rc;
    uint32_t longest, shortest, select;
};
class Slices : public Odma, public testing::WithParamInterface<SliceCase> {};

TEST_P(Slices, LongShortAndSelectMask)
{
    const SliceCase& c = GetParam();
    Load a, b;
    a.chunk = c.first;
    a.unit = 0x40000;
    b.s = 1;
    b.chunk = c.second;
    b.src_offset = 0x1000;
    EXPECT_EQ(Run({a, b}), c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(R(0, 0x140), c.longest);
        EXPECT_EQ(R(0, 0x180), c.shortest);
        EXPECT_EQ(R(0, 0x1C0), c.select);
    } else {
        EXPECT_EQ(R(0, 0x140), std::nullopt);
    }
}
INSTANTIATE_TEST_SUITE_P(Odma, Slices,
                         testing::Values(SliceCase{{"equal"}, 16, 16, 0, 16, 16, 0b11},
                                         SliceCase{{"long_then_short"}, 32, 16, 0, 32, 16, 0b10},
                                         SliceCase{{"trailing_zero"}, 5, 0, 0, 5, 0, 0b10},
                                         SliceCase{{"leading_zero"}, 0, 5, 500122, 0, 0, 0},
                                         SliceCase{{"too_long"}, 0x20001, 0x20001, 500122, 0, 0, 0}),
                         zvtest::CaseName());

TEST_F(Odma, SourceAddressRules)
{
    // Branch offsets must agree across sources.
    Load a, b, c, d;
    b.s = 1;
    b.src_offset = 0x1000;
    c.b = 1;
    c.src_offset = 0x100;
    d.s = 1;
    d.b = 1;
    d.src_offset = 0x1200;
    EXPECT_EQ(Run({a, b, c, d}), 500001u);
    EXPECT_EQ(Logged("assert error: diff offset in the same branch"), 1);
    // Sources across an odma_bud boundary, or with another high word.
    b.src_offset = 0x20000000;
    EXPECT_EQ(Run({a, b}), 500122u);
    EXPECT_EQ(Logged("error: all source space should be within a 512MB boundary"), 1);
    b.src_offset = 0x1'0000'0000ull;
    EXPECT_EQ(Run({a, b}), 500122u);
    EXPECT_EQ(Logged("error: all src addr should be have same src_addrH, last:0x1, now:0x2"), 1);
    // A source at address 0 is not checked against the boundary.
    Key(0xA00000000002ull, MEM_TYPE_DLC_DDR, 0);
    Record zero = a.build();
    zero.put(12, 0xA00000000002ull, 6).put(6, 0x30000000, 6).put(46, 0x1000, 4);
    zero.put(42, 0x40000, 4);
    EXPECT_EQ(Translate(zero), 0u);
    // Missing sources in every branch: no reference branch.
    Load hole;
    hole.s = 1;
    hole.length = 0;
    EXPECT_EQ(Run({hole, b}), 500122u);
}

TEST_F(Odma, MultiDestinationWritesOneAddressPerSource)
{
    Load a, b;
    a.dst_type = b.dst_type = 2;
    b.s = 1;
    b.src_offset = 0x1000;
    b.dst_offset = 0x800;
    ASSERT_EQ(Run({a, b}), 0u);
    EXPECT_EQ(R(0, 0x00).value_or(0) & 0x8F00u, 0x8000u);  // MULTI_DST, DST_TYPE 2 written as 0
    EXPECT_EQ(R(0, 0x240), 0xE0000000u);
    EXPECT_EQ(R(0, 0x244), 0xE0000800u);
    EXPECT_EQ(R(0, 0x30), 0u);
    EXPECT_EQ(OdmaSlot(0)->addrs[25].offset, 0x800u);
    // Weights are no destination.
    Key(kDst, MEM_TYPE_WEIGHT_SSRAM, 0xE0000000ull);
    EXPECT_EQ(Run({a, b}), 500008u);
}

TEST_F(Odma, ChunkRefusalsAndPingOnly)
{
    Load zero;
    zero.chunk = 0;
    EXPECT_EQ(Run({zero}), 500122u);  // no chunk bytes to divide by
    Load sections;
    sections.src_type = 2;
    sections.sections = 0;
    EXPECT_EQ(Run({sections}), 500001u);
    EXPECT_EQ(Logged("assert error: section_num is 0"), 1);
    Load small;
    small.unit = 0;  // o = 0 < F
    EXPECT_EQ(Run({small}), 500001u);
    EXPECT_EQ(Logged("assert error: loop_in_chunk is 0"), 1);
    Load big;
    big.unit = 0x2000;  // o = 0x20000 above the pong half of 0x10000
    ASSERT_EQ(Run({big}), 0u);
    EXPECT_EQ(layer_->ping_only, 1u);
    EXPECT_EQ(R(0, 0x18), 0u);
}

}  // namespace
