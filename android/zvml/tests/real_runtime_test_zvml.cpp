// The process fallback with the accelerator runtime of this system on the
// library path: the card refuses its runtime information, the runtime
// manager opens the die through the runtime and closes it again, and the
// runtime has no process list, so the caller's count is left as it was.
#include <string>

#include "zvml_test_util.h"

using zvmltest::Sample;

namespace {

class SampleWithTheRealRuntime : public Sample {
protected:
    std::string Extra() const override { return R"("faults": [{"request": "0xa119", "sub": 21, "errno": 5}])"; }
};

TEST_F(SampleWithTheRealRuntime, ProcessQueryOpensAndClosesTheDieAndListsNothing)
{
    zvmlProcessInfo_struct out[2];
    unsigned count = 77;
    EXPECT_EQ(zvmlGetRunningProcesses(die0, out, &count, 2), ZVML_SUCCESS);
    EXPECT_EQ(count, 77u);
    const std::string trace = zvsim::Trace();
    EXPECT_NE(trace.find("0x80045614 dev=0 version=9.2.0"), std::string::npos) << trace;
    EXPECT_NE(trace.find("close zvcc0\n"), std::string::npos) << trace;
}

}  // namespace
