// Runtime-library manager with the accelerator runtime of this system
// (build/lib/libzvccrt.so), which exports init, de-init and version of the
// manager's twelve entry points. Its opens and closes of the runtime node
// are counted through the simulator's trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvcc_test_output.h"
#include "zvtools_zvcc.h"

using namespace zvtools;
using zvcctest::Output;

namespace {

// A host whose one die carries a runtime record, so the card answers by itself: the first test
// reads ddr_total 4096 as the physical size and expects 1024, the first figure of the second zone
// pair, as the total.
const char kAnswering[] = R"({"cards": [{"chip": "kx5", "card_type": "KR3B", "sn": "S1", "pci_bus": "0000:01:00.0",
  "dies": [{"runtime": {"version": "zvcc 2.0", "ddr_total": 4096,
            "zones": [[0, 0], [1024, 512], [0, 0], [0, 0], [0, 0]]}}]}]})";
// SetUp loads this host before every test: two dies without runtime records and a fault on request
// 0xa119, so the card's own answer fails and the manager turns to the runtime library.
const char kRefusing[] = R"({"cards": [{"chip": "kx5", "card_type": "KR3B", "sn": "S1", "pci_bus": "0000:01:00.0",
  "dies": [{}, {}]}], "faults": [{"request": "0xa119", "sub": 21, "errcode": -19}]})";

// Opens (the runtime's driver-version read) and closes of /dev/zvcc<dev>.
int Opens(const std::string& trace, unsigned dev)
{
    // The trailing space keeps dev=1 from also counting the lines of dev=10 or dev=11.
    const std::string key = "0x80045614 dev=" + std::to_string(dev) + " ";
    int n = 0;
    // The search resumes one character past each hit; for a key that cannot overlap itself this
    // counts each occurrence once.
    for (size_t p = trace.find(key); p != std::string::npos; p = trace.find(key, p + 1)) ++n;
    return n;
}
int Closes(const std::string& trace, unsigned dev)
{
    // The trailing newline keeps "close zvcc1" from counting "close zvcc10".
    const std::string key = "close zvcc" + std::to_string(dev) + "\n";
    int n = 0;
    for (size_t p = trace.find(key); p != std::string::npos; p = trace.find(key, p + 1)) ++n;
    return n;
}

class ZvccReal : public testing::Test {
protected:
    void SetUp() override
    {
        SetLogLevel(LOG_OFF);
        // Releasing first drops the symbols and per-device use counts an earlier test left loaded.
        // Clearing the trace afterwards makes every count start from zero.
        CZvccrtLibManager::ZvccrtLibRelease();
        zvsim::LoadHost(kRefusing);
        zvsim::ClearTrace();
    }
    void TearDown() override { SetLogLevel(LOG_OFF); }

    void Load(const char* host)
    {
        // The trace is cleared after the load, so only the test's own calls show up in it.
        zvsim::LoadHost(host);
        zvsim::ClearTrace();
    }
};

// All four queries are answered from the card's record. No open of device 0 shows that the runtime
// library was never asked.
TEST_F(ZvccReal, CardAnswersWithoutTheRuntime)
{
    Load(kAnswering);
    unsigned long physical = 0, reserved = 0, total = 0, free = 0;
    CZvccrtLibManager::SmiLibGetDdrSize(0, physical, reserved);
    CZvccrtLibManager::SmiLibGetDdrUsage(0, total, free);
    std::vector<ZvccProcInfo_s> procs;
    CZvccrtLibManager::SmiLibGetAllProcInfo(0, procs);
    std::string version;
    CZvccrtLibManager::SmiLibZvccVersionGet(version);
    EXPECT_EQ(physical, 4096u);
    EXPECT_EQ(total, 1024u);
    // The manager prefixes the record's version text with "AIVersion: ".
    EXPECT_EQ(version, "AIVersion: zvcc 2.0");
    EXPECT_EQ(Opens(zvsim::Trace(), 0), 0);
}

TEST_F(ZvccReal, CardRefusingOpensTheDeviceForTheProcessListAndClosesIt)
{
    // Two entries are passed in, so the empty result shows the failed query clears the vector
    // rather than leaving it as given.
    std::vector<ZvccProcInfo_s> procs(2);
    std::string out = Output(ERROR, [&] { CZvccrtLibManager::SmiLibGetAllProcInfo(1, procs); });
    EXPECT_TRUE(procs.empty());
    EXPECT_EQ(out, "[ERROR:] ZvccrtGetAllProcDdrFunc ret=0, pro_num=0, or proc_ddrs=NULL.\n");
    const std::string trace = zvsim::Trace();
    EXPECT_EQ(Opens(trace, 1), 1) << trace;
    EXPECT_EQ(Closes(trace, 1), 1);
    EXPECT_EQ(Opens(trace, 0), 0);
    // Zero uses left after the query means the process-list path balanced its own init and
    // de-init.
    EXPECT_EQ(CZvccrtLibManager::InitCount(1), 0u);
}

TEST_F(ZvccReal, CardRefusingDdrQueriesLeaveTheFiguresAsPassed)
{
    // Sentinel values: each must come back unchanged when the runtime's DDR entry points cannot be
    // resolved.
    unsigned long physical = 11, reserved = 12, total = 13, free = 14;
    std::string out = Output(ERROR, [&] {
        CZvccrtLibManager::SmiLibGetDdrSize(0, physical, reserved);
        CZvccrtLibManager::SmiLibGetDdrUsage(0, total, free);
    });
    EXPECT_EQ(physical, 11u);
    EXPECT_EQ(reserved, 12u);
    EXPECT_EQ(total, 13u);
    EXPECT_EQ(free, 14u);
    EXPECT_EQ(out,
              "[ERROR:] CTextException The zvccrt lib version is error.\n"
              "[ERROR:] CTextException ZvccGetDdrMemUage function is nullptr\n");
}

TEST_F(ZvccReal, PerProcessFormWithoutItsEntryPoints)
{
    std::vector<ZvccProcInfo_s> procs(1);
    // The threshold is off, yet "Error: 01" is still printed, so that message does not go through
    // the log threshold.
    std::string out = Output(LOG_OFF, [&] { CZvccrtLibManager::SmiLibGetProcInfo(0, procs); });
    EXPECT_TRUE(procs.empty());
    EXPECT_EQ(out, "Error: 01\n");
}

TEST_F(ZvccReal, ModelQueryAlwaysAsksTheRuntime)
{
    // The card answers here too, yet the model list still costs exactly one open and one close of
    // device 0.
    Load(kAnswering);
    std::vector<ZvccModelInfo_s> models(1);
    CZvccrtLibManager::SmiLibGetAllModelInfo(0, models);
    EXPECT_TRUE(models.empty());
    const std::string trace = zvsim::Trace();
    EXPECT_EQ(Opens(trace, 0), 1);
    EXPECT_EQ(Closes(trace, 0), 1);
}

TEST_F(ZvccReal, VersionFromTheRuntimeWhenTheCardRefuses)
{
    std::string version;
    CZvccrtLibManager::SmiLibZvccVersionGet(version);
    EXPECT_EQ(version, "libzvccrt.so 1.1.0 rel_beta_2_1 63f95fbd Wed 31 Jan 2024 18:17:53");
    EXPECT_EQ(Opens(zvsim::Trace(), 0), 0);  // no device on this path
    // The version path released the library: the next fallback resolves again.
    std::string out = Output(WARN, [] { CZvccrtLibManager::ZvccLoadSymble(); });
    EXPECT_EQ(out, "");
    out = Output(WARN, [] { CZvccrtLibManager::ZvccLoadSymble(); });
    EXPECT_EQ(out, "[WARN:] ZvccLib symble has load. \n");
}

TEST_F(ZvccReal, RuntimeIsInitialisedAndReleasedOncePerDevice)
{
    CZvccrtLibManager::ZvccLoadSymble();
    for (unsigned dev : {0u, 1u}) {
        // The two inits count two uses, but device 1 and device 0 are each opened only once. The
        // first de-init leaves the device open and the second closes it.
        CZvccrtLibManager::ZvccrtLibInitDev(dev);
        CZvccrtLibManager::ZvccrtLibInitDev(dev);
        EXPECT_EQ(CZvccrtLibManager::InitCount(dev), 2u);
        CZvccrtLibManager::ZvccrtLibDeInitDev(dev);
        EXPECT_EQ(Closes(zvsim::Trace(), dev), 0);
        CZvccrtLibManager::ZvccrtLibDeInitDev(dev);
        CZvccrtLibManager::ZvccrtLibDeInitDev(dev);  // no use left: nothing happens
        const std::string trace = zvsim::Trace();
        EXPECT_EQ(Opens(trace, dev), 1) << dev;
        EXPECT_EQ(Closes(trace, dev), 1) << dev;
    }
}

TEST_F(ZvccReal, InitOfADeviceThatCannotOpenIsLoggedAndStillCounted)
{
    CZvccrtLibManager::ZvccLoadSymble();
    // Device 4 cannot be opened, so the init is logged with the runtime's return value but still
    // counted as a use. A de-init is therefore needed to bring the count back to 0.
    std::string out = Output(ERROR, [] { CZvccrtLibManager::ZvccrtLibInitDev(4); });
    EXPECT_EQ(out, "[ERROR:] zvccrt_init exec fail, return value 500020 \n");
    EXPECT_EQ(CZvccrtLibManager::InitCount(4), 1u);
    out = Output(ERROR, [] { CZvccrtLibManager::ZvccrtLibDeInitDev(4); });
    EXPECT_EQ(out, "");  // the runtime's de-init always succeeds
    EXPECT_EQ(CZvccrtLibManager::InitCount(4), 0u);
}

TEST_F(ZvccReal, ReleaseForgetsUsesWithoutDeInit)
{
    CZvccrtLibManager::ZvccLoadSymble();
    CZvccrtLibManager::ZvccrtLibInitDev(0);
    // Release resets the count to 0 without a matching de-init. After reloading, a new init opens
    // device 0 a second time, which gives two opens in the trace.
    CZvccrtLibManager::ZvccrtLibRelease();
    EXPECT_EQ(CZvccrtLibManager::InitCount(0), 0u);
    // The unloaded runtime closed its device; the next use opens it again.
    CZvccrtLibManager::ZvccLoadSymble();
    CZvccrtLibManager::ZvccrtLibInitDev(0);
    EXPECT_EQ(Opens(zvsim::Trace(), 0), 2);
    CZvccrtLibManager::ZvccrtLibDeInitDev(0);
}

// Uses no fixture: only the video library's version text and return code are checked.
TEST(ZvccVideo, VersionOfTheVideoDriver)
{
    std::string v;
    EXPECT_EQ(CVideoLibManager::SmiGetLibVideoVersion(v), 0);
    EXPECT_EQ(v, "zuvuri_drv_video 2.3.1 stub");
}

}  // namespace
