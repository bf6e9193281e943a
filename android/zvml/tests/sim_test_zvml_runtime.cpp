// Processes and models through the carrier's runtime manager when the card
// cannot answer: the manager binds the accelerator runtime by name. The
// process and model entry points are ones the runtime of this system does not
// export, so the stand-in runtime (zvccrt-full) serves them.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "zvcc_stub_access.h"
#include "zvml_test_util.h"

using zvmltest::Sample;

namespace {

class SampleWithoutRuntimeInfo : public Sample {
protected:
    std::string Extra() const override { return R"("faults": [{"request": "0xa119", "sub": 21, "errno": 5}])"; }
    void SetUp() override
    {
        Sample::SetUp();
        stub.Reset();
    }
    zvcctest::Stub stub;
};

}  // namespace

TEST_F(SampleWithoutRuntimeInfo, ProcessesFromTheRuntime)
{
    const unsigned own = static_cast<unsigned>(getpid());
    ZvccStubProc procs[2] = {};
    procs[0] = ZvccStubProc{own, own, {}, 0x100000000ull + 4096};
    procs[1] = ZvccStubProc{999999, 12, {}, 100};
    stub.Get<void (*)(unsigned, const ZvccStubProc*, size_t)>("zvccrt_stub_set_processes")(0, procs, 2);
    zvmlProcessInfo_struct out[2];
    unsigned count = 0;
    ASSERT_EQ(zvmlGetRunningProcesses(die0, out, &count, 2), ZVML_SUCCESS);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(out[0].pid, own);
    EXPECT_EQ(out[0].memory, 4096u);  // the figure's low 32 bits
    EXPECT_EQ(std::string(out[0].name, strnlen(out[0].name, sizeof out[0].name)), "zvml_sim_tests");
    EXPECT_EQ(out[1].pid, 999999u);
    EXPECT_STREQ(out[1].name, "N/A");
    EXPECT_EQ(stub.Calls(ZVCC_STUB_GET_ALL_PROC_DDR), 1);
}

TEST_F(SampleWithoutRuntimeInfo, AFailingRuntimeListsNothing)
{
    stub.SetResult(ZVCC_STUB_GET_ALL_PROC_DDR, 500001);
    zvmlProcessInfo_struct out[2];
    unsigned count = 77;
    EXPECT_EQ(zvmlGetRunningProcesses(die0, out, &count, 2), ZVML_SUCCESS);
    EXPECT_EQ(count, 77u);  // the manager's empty list: the count is not written
    EXPECT_EQ(stub.Calls(ZVCC_STUB_GET_ALL_PROC_DDR), 1);
}

TEST_F(Sample, ModelNamesFillTheirFieldWithoutTerminator)
{
    zvcctest::Stub stub;
    stub.Reset();
    ZvccStubModel model{};
    std::memset(model.md5, 'a', 32);
    std::memset(model.name, 'n', 200);
    model.total = 5;
    model.active = 0x100000007ull;
    stub.Get<void (*)(unsigned, const ZvccStubModel*, size_t)>("zvccrt_stub_set_models")(0, &model, 1);
    struct {
        zvmlNetWorkInfo_struct rec[1];
        char guard[8];
    } out;
    std::memset(&out, 0x5A, sizeof out);
    unsigned count = 0;
    ASSERT_EQ(zvmlGetNetWorkRunningInfo(die0, out.rec, &count, 1), ZVML_SUCCESS);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(out.rec[0].reserved, 0u);
    EXPECT_EQ(out.rec[0].active, 7u);
    EXPECT_EQ(std::string(out.rec[0].name, 32), std::string(32, 'a'));
    EXPECT_NE(std::memchr(out.rec[0].name, '\0', sizeof out.rec[0].name), out.rec[0].name + 127);
    EXPECT_EQ(std::memchr(out.rec[0].name, '\0', sizeof out.rec[0].name), nullptr);  // 128 characters, no NUL
    EXPECT_EQ(out.guard[0], 0x5A);
    unsigned small = 0;
    EXPECT_EQ(zvmlGetNetWorkRunningInfo(die0, out.rec, &small, 0), ZVML_ERROR_MEMORY_INSUFFICIENT);
    EXPECT_EQ(small, 1u);
}
