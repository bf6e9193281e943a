// The die video view's per-VF spread: the seeded jitter and the value each
// VF shows.
#include <gtest/gtest.h>

#include "smi_vgpu.h"

namespace {

TEST(VgpuJitter, SeededAndWithinHalfAPercent)
{
    for (uint32_t seed : {0u, 1u, 2u, 12345u, 1700000000u, 2147483646u, 4294967295u}) {
        const double j = smi::VgpuJitter(seed);
        EXPECT_GE(j, 0.0) << seed;
        EXPECT_LT(j, 0.5) << seed;
        EXPECT_EQ(j, smi::VgpuJitter(seed)) << "the same second gives the same jitter";
    }
    EXPECT_EQ(smi::VgpuJitter(0), smi::VgpuJitter(1)) << "seed 0 counts as 1";
    EXPECT_EQ(smi::VgpuJitter(2147483647u), smi::VgpuJitter(1)) << "seeds are taken modulo 2^31 - 1";
    EXPECT_NE(smi::VgpuJitter(1700000000u), smi::VgpuJitter(1700000001u));
}

TEST(VgpuVfShare, SpreadOfADieValue)
{
    struct Case {
        double die, jitter;
        unsigned vf;
        double shown;
    } cases[] = {
        {0.0, 0.3, 4, 0.0},     // an idle die shows 0 on every VF
        {10.0, 0.0, 2, 10.08},  // the upper end for VF 2
        {10.0, 0.5, 2, 9.58},   // the lower end for VF 2
        {0.1, 0.4, 0, 0.0},     // never below 0
        {50.0, 0.25, 6, 49.99},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(smi::VgpuVfShare(c.die, c.jitter, c.vf), c.shown, 1e-9) << c.die << " vf " << c.vf;
}

}  // namespace
