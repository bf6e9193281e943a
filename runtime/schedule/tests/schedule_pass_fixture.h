// Helpers of the scheduling passes' tests over the test model node
// (schedule_test_model.h): register fields written and read back in a line,
// slots activated with their masks, op words as the builders make them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rt_error.h"
#include "rt_test_log.h"
#include "schedule_test_model.h"

namespace sched_test {

constexpr uint32_t kMissing = 0xDEADBEEFu;

// A layer behind the last one, in `group`.
inline layer_node* Add(TestModel& m, uint32_t group = 0) { return m.AddLayer().Group(group); }

// Register fields of map 1 of slot (kind, index); Get gives kMissing for an
// absent register.
inline void Set(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr, uint32_t value, uint32_t lo = 0,
                uint32_t width = 32)
{
    const uint32_t mask = width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1) << lo;
    ASSERT_EQ(layer_node_csr_field_set(l, kind, 1, index, value, addr, mask, lo), 0u);
}
inline uint32_t Get(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr, uint32_t lo = 0, uint32_t width = 32)
{
    const uint32_t mask = width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1) << lo;
    uint32_t v = 0;
    return layer_node_csr_field_get(l, kind, 1, index, &v, addr, mask, lo) == 0 ? v : kMissing;
}
inline bool Has(layer_node* l, uint32_t kind, uint32_t index, uint32_t addr)
{
    return Get(l, kind, index, addr) != kMissing;
}
inline uint32_t Dlc(layer_node* l, uint32_t c, uint32_t addr, uint32_t lo = 0, uint32_t width = 32)
{
    return Get(l, LAYER_KIND_DLC, c, addr, lo, width);
}
inline uint32_t Odma(layer_node* l, uint32_t e, uint32_t addr, uint32_t lo = 0, uint32_t width = 32)
{
    return Get(l, LAYER_KIND_ODMA, e, addr, lo, width);
}

// An active DLC slot on core c (holding OAK_LAYER_MODE_CONFIG), masks
// recomputed.
inline dlc_slot* DlcSlot(layer_node* l, uint32_t c)
{
    Set(l, LAYER_KIND_DLC, c, 0x0, 1);
    model_layer_update(l);
    return static_cast<dlc_slot*>(layer_node_slot_get(l, LAYER_KIND_DLC, c));
}
// An active ODMA slot e holding ODMA_ODMA_EN = en, masks recomputed.
inline void OdmaSlot(layer_node* l, uint32_t e, uint32_t en = 0)
{
    Set(l, LAYER_KIND_ODMA, e, 0x0, en);
    model_layer_update(l);
}

// Op words as the builders make them.
inline uint64_t EnWord(uint32_t opcode, uint64_t addr, uint32_t bit, uint32_t act)
{
    return uint64_t{opcode} << 56 | uint64_t{act} << 40 | uint64_t{bit} << 32 | addr;
}

class PassTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        rt_test::TakeLogLines();
    }
    // The lines logged since the last call that contain `text`.
    static std::vector<std::string> Logged(const std::string& text)
    {
        return rt_test::LinesWith(rt_test::TakeLogLines(), text);
    }
};

}  // namespace sched_test
