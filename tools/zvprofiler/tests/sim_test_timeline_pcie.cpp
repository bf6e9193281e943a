// The PCIe collector in process against the card simulator: with no die's
// PCIe slots used, its six source threads end at once while the start still
// succeeds, and the unit is switched on and off around them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "firmware_data.h"
#include "profiler.h"
#include "profiler_lib.h"
#include "timeline.h"
#include "zv_scratch.h"
#include "zvsim_client.h"

namespace {

TEST(TimelinePcieInProcess, EmptyDieSetsEndEverySourceThreadWhileTheStartSucceeds)
{
    ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
    // The run's profile folder goes below a working folder of the test's own.
    const zvtest::ScratchWorkDir work("zvprofiler-pcie-");
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "dies": [{}]}],
                        "pcie_checkpoints": {"msg": {"records": [{"die_index": 0, "send_ns": 1, "recv_ns": 2}]}}})");
    zvsim::ClearTrace();
    T_DIE_INFO die;
    std::memset(&die, 0, sizeof die);  // die position 0, no core slot used
    auto rec = std::make_unique<T_ARGV_INFO>();
    rec->nTimeline = 1;
    rec->pDieInfo = &die;
    rec->nDieInfoCnt = 1;
    ASSERT_EQ(init_profiler(rec.get()), 0);
    ASSERT_EQ(start_profiler(), 0);
    EXPECT_TRUE(ProfilerApp()->IsRunning());
    // Every collector thread ends on its own while the run goes on.
    EXPECT_EQ(StopPrfilerTimelineThread(), 0);
    EXPECT_TRUE(ProfilerApp()->IsRunning());
    ProfilerApp()->RequestStop();
    EXPECT_EQ(deinit_profiler(), 0);

    const std::string trace = zvsim::Trace();
    const size_t on = trace.find("0xa152 index=0x00000000 type=1 addr=0x1d");
    const size_t off = trace.find("0xa152 index=0x00000000 type=0 addr=0x1d");
    ASSERT_NE(on, std::string::npos) << trace;
    ASSERT_NE(off, std::string::npos) << trace;
    EXPECT_LT(on, off);
    EXPECT_EQ(trace.find(" type=7 "), std::string::npos) << "no source polled: " << trace;
    EXPECT_EQ(trace.find(" type=2 "), std::string::npos) << "no VDSP or CMCU collector: " << trace;
    zvsim::Reset();
}

}  // namespace
