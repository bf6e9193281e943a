// The scheduling tests' model node: what the builder and the generator put
// into a model node, read back through the runtime's own operations.
#include <gtest/gtest.h>

#include "rt_error.h"
#include "schedule_test_model.h"

namespace {

using sched_test::GenShape;
using sched_test::TestModel;

TEST(ScheduleTestModel, GeneratedModelAlternatesDlcAndOdspGroups) {
    TestModel m;
    GenShape g;
    g.layers = 100;
    sched_test::GenerateModel(m, g);
    ASSERT_EQ(m.LayerCount(), 100u);
    const auto layers = m.Layers();
    for (uint32_t n = 0; n < 100; ++n) {
        const bool dlc = n % (g.dlc_group + g.odsp_group) < g.dlc_group;
        EXPECT_EQ(layers[n]->layer_id, n);
        EXPECT_EQ(layers[n]->dlc_mask, dlc ? 0xFFu : 0u) << n;
        EXPECT_EQ(layers[n]->odsp_mask, dlc ? 0u : 0xFu) << n;
        EXPECT_EQ(layers[n]->odma_mask & 1u, dlc ? 1u : 0u) << n;
    }
}

}  // namespace
