// Logical to physical cores of each die kind, twin or not, and the harvest
// flags that cannot give enough large or tiny cores.
#include <gtest/gtest.h>

#include <array>

#include "rt_test_log.h"
#include "tarnwick_model.h"
#include "zv_test_case.h"

namespace {

// Each expected table entry that a case marks X means model_core_map wrote 0xFFFFFFFF there
// itself, because the tables it fills start zeroed.
constexpr uint32_t X = 0xFFFFFFFFu;
using Table = std::array<uint32_t, 8>;

// The first five fields are the inputs in model_core_map's argument order, and result is its
// expected return. The physical and logical tables are compared only when result is 0. message
// must appear in exactly one log line, and an empty one skips that check.
struct MapCase : zvtest::NamedCase<MapCase> {
    uint32_t dev_type, enabled, cores, flag, twin;
    int result;
    Table physical, logical;
    const char* message;
};

class CoreMap : public testing::TestWithParam<MapCase> {
protected:
    void SetUp() override
    {
        // The recording logger is bound and drained here so that each case counts only the log
        // lines of its own call.
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        rt_test::TakeLogLines();
    }
};

TEST_P(CoreMap, Tables)
{
    const MapCase& c = GetParam();
    Table p{}, l{};
    EXPECT_EQ(model_core_map(c.dev_type, c.enabled, c.cores, c.flag, c.twin, p.data(), l.data()), c.result);
    const auto lines = rt_test::TakeLogLines();
    // A failing map leaves the tables unchecked, which is why the failing cases give {} for both.
    if (c.result == 0) {
        EXPECT_EQ(p, c.physical);
        EXPECT_EQ(l, c.logical);
    }
    if (c.message[0] != '\0') {
        EXPECT_EQ(rt_test::LinesWith(lines, c.message).size(), 1u) << c.message;
    }
}

// In twin mode the logical numbers restart for the second half: kx5_twin maps physical
// {0,1,4,5,2,3,6,7} to logical {0,1,2,3,0,1,2,3}. The failing cases show that flag needs two set
// bits in its upper 16 bits and two in its lower 16. 0x000400C0 has one upper bit and fails for
// large cores, 0x000000C0 has none, and 0x000C0000 has no lower bits and fails for tiny cores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CoreMap,
    testing::Values(
        MapCase{{"kx5"}, 0, 8, 8, 0, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, ""},
        MapCase{{"kx5_twin"}, 0, 8, 8, 0, 1, 0, {0, 1, 4, 5, 2, 3, 6, 7}, {0, 1, 2, 3, 0, 1, 2, 3}, ""},
        MapCase{{"kx9"}, 2, 8, 8, 0, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, ""},
        MapCase{{"kx9_twin"}, 2, 8, 8, 0, 1, 0, {0, 1, 2, 3, X, X, X, X}, {0, 1, 2, 3, 0, 1, 2, 3}, ""},
        MapCase{{"harvest"},
                1,
                4,
                8,
                0x000C00C0,
                0,
                0,
                {2, 3, 6, 7, X, X, X, X},
                {0, 1, 2, 3, X, X, X, X},
                "harvest core flag: 0x000c00c0"},
        MapCase{{"harvest_twin"}, 1, 4, 8, 0x000C00C0, 1, 0, {2, 6, 3, 7, X, X, X, X}, {0, 1, 0, 1, X, X, X, X}, ""},
        MapCase{{"harvest_one_large"},
                1,
                4,
                8,
                0x000400C0,
                0,
                -1,
                {},
                {},
                "must had 2 large core in harvest mode, harvest core flag: 0x000400c0."},
        MapCase{{"harvest_no_large"},
                1,
                4,
                8,
                0x000000C0,
                0,
                -1,
                {},
                {},
                "must had 2 large core in harvest mode, harvest core flag: 0x000000c0."},
        MapCase{{"harvest_no_tiny"},
                1,
                4,
                8,
                0x000C0000,
                0,
                -1,
                {},
                {},
                "must had 2 tiny core in harvest mode, harvest core flag: 0x000c0000."},
        MapCase{{"unknown_kind"}, 3, 8, 8, 0, 0, -1, {}, {}, "unsupported device"}),
    zvtest::CaseName());

}  // namespace
