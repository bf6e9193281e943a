// Runtime-library manager with the stand-in runtime that exports only what
// the accelerator runtime of this system exports (init, de-init, version).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvcc_stub_access.h"
#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_zvcc.h"

using namespace zvtools;

namespace {

// The card answers with a runtime version, ddr_total 4096 and zone pairs. The second pair supplies
// the total of 1024.
const char kAnswering[] = R"({"cards": [{"chip": "kx5", "card_type": "KR3B", "sn": "S1", "pci_bus": "0000:01:00.0",
  "dies": [{"runtime": {"version": "zvcc 2.0", "ddr_total": 4096,
            "zones": [[0, 0], [1024, 512], [0, 0], [0, 0], [0, 0]]}}]}]})";
const char kRefusing[] = R"({"cards": [{"chip": "kx5", "card_type": "KR3B", "sn": "S1", "pci_bus": "0000:01:00.0",
  "dies": [{}]}], "faults": [{"request": "0xa119", "sub": 21, "errcode": -19}]})";

class ZvccMin : public testing::Test {
protected:
    void SetUp() override
    {
        SetLogLevel(LOG_OFF);
        // No host is loaded here. Each test loads the one it needs.
        CZvccrtLibManager::ZvccrtLibRelease();
        stub.Reset();
    }
    // Resets the log level even when a test fails inside Output.
    void TearDown() override { SetLogLevel(LOG_OFF); }

    // Runs fn with the log threshold at `level` and returns standard output.
    template <typename Fn>
    std::string Output(int level, Fn fn)
    {
        // The threshold applies only while fn runs and is set back to LOG_OFF before returning.
        SetLogLevel(level);
        testing::internal::CaptureStdout();
        fn();
        std::string out = testing::internal::GetCapturedStdout();
        SetLogLevel(LOG_OFF);
        return out;
    }

    zvcctest::Stub stub;
};

TEST_F(ZvccMin, CardAnswersWithoutTheRuntime)
{
    zvsim::LoadHost(kAnswering);
    unsigned long physical = 0, reserved = 0, total = 0, free = 0;
    CZvccrtLibManager::SmiLibGetDdrSize(0, physical, reserved);
    CZvccrtLibManager::SmiLibGetDdrUsage(0, total, free);
    std::vector<ZvccProcInfo_s> procs;
    CZvccrtLibManager::SmiLibGetAllProcInfo(0, procs);
    std::string version;
    CZvccrtLibManager::SmiLibZvccVersionGet(version);
    EXPECT_EQ(physical, 4096u);
    EXPECT_EQ(total, 1024u);
    // The card's version is returned with an "AIVersion: " prefix.
    EXPECT_EQ(version, "AIVersion: zvcc 2.0");
    // When the card answers, the runtime library is never called: every entry's counter stays 0.
    for (int e = 0; e < ZVCC_STUB_ENTRY_COUNT; ++e) EXPECT_EQ(stub.Calls(e), 0) << "entry " << e;
}

TEST_F(ZvccMin, CardRefusingLogsAndReturnsAnEmptyProcessList)
{
    zvsim::LoadHost(kRefusing);
    // Pre-sized to 2 to show that the refusal empties it. The log reports ret=0 and pro_num=0, and
    // device 3 is still initialised and released once, leaving its count at 0.
    std::vector<ZvccProcInfo_s> procs(2);
    std::string out = Output(ERROR, [&] { CZvccrtLibManager::SmiLibGetAllProcInfo(3, procs); });
    EXPECT_TRUE(procs.empty());
    EXPECT_EQ(out, "[ERROR:] ZvccrtGetAllProcDdrFunc ret=0, pro_num=0, or proc_ddrs=NULL.\n");
    EXPECT_EQ(stub.DeviceCalls(ZVCC_STUB_INIT, 3), 1);
    EXPECT_EQ(stub.DeviceCalls(ZVCC_STUB_DEINIT, 3), 1);
    EXPECT_EQ(CZvccrtLibManager::InitCount(3), 0u);
}

TEST_F(ZvccMin, CardRefusingDdrQueriesLeaveTheFiguresAsPassed)
{
    zvsim::LoadHost(kRefusing);
    // Preset values show that neither query writes its outputs on this path.
    unsigned long physical = 11, reserved = 12, total = 13, free = 14;
    std::string out = Output(ERROR, [&] {
        CZvccrtLibManager::SmiLibGetDdrSize(0, physical, reserved);
        CZvccrtLibManager::SmiLibGetDdrUsage(0, total, free);
    });
    EXPECT_EQ(physical, 11u);
    EXPECT_EQ(reserved, 12u);
    EXPECT_EQ(total, 13u);
    EXPECT_EQ(free, 14u);
    // The two queries fail differently: the size query reports a version error, the usage query a
    // null function.
    EXPECT_EQ(out,
              "[ERROR:] CTextException The zvccrt lib version is error.\n"
              "[ERROR:] CTextException ZvccGetDdrMemUage function is nullptr\n");
}

TEST_F(ZvccMin, PerProcessFormWithoutItsEntryPoints)
{
    zvsim::LoadHost(kRefusing);
    std::vector<ZvccProcInfo_s> procs(1);
    // Without the per-process entry points, the list is emptied and only "Error: 01" appears on
    // standard output.
    std::string out = Output(LOG_OFF, [&] { CZvccrtLibManager::SmiLibGetProcInfo(0, procs); });
    EXPECT_TRUE(procs.empty());
    EXPECT_EQ(out, "Error: 01\n");
}

TEST_F(ZvccMin, ModelQueryAlwaysAsksTheRuntime)
{
    zvsim::LoadHost(kAnswering);
    std::vector<ZvccModelInfo_s> models(1);
    // Even with an answering card, the model list comes from the runtime, which yields none here.
    // Device 2 is initialised and released once around that call.
    CZvccrtLibManager::SmiLibGetAllModelInfo(2, models);
    EXPECT_TRUE(models.empty());
    EXPECT_EQ(stub.DeviceCalls(ZVCC_STUB_INIT, 2), 1);
    EXPECT_EQ(stub.DeviceCalls(ZVCC_STUB_DEINIT, 2), 1);
}

TEST_F(ZvccMin, VersionFromTheRuntimeWhenTheCardRefuses)
{
    zvsim::LoadHost(kRefusing);
    std::string version;
    // When the card refuses, the version is read from the runtime library without initialising any
    // device.
    CZvccrtLibManager::SmiLibZvccVersionGet(version);
    EXPECT_EQ(version, "libzvccrt.so 1.1.0 stub-min 2026-12-13");
    EXPECT_EQ(stub.Calls(ZVCC_STUB_INIT), 0);  // no device on this path
    // The version path released the library: the next fallback resolves again.
    std::string out = Output(WARN, [] { CZvccrtLibManager::ZvccLoadSymble(); });
    EXPECT_EQ(out, "");
    out = Output(WARN, [] { CZvccrtLibManager::ZvccLoadSymble(); });
    EXPECT_EQ(out, "[WARN:] ZvccLib symble has load. \n");
}

TEST_F(ZvccMin, RuntimeIsInitialisedAndReleasedOncePerDevice)
{
    CZvccrtLibManager::ZvccLoadSymble();
    for (unsigned dev : {0u, 1u}) {
        CZvccrtLibManager::ZvccrtLibInitDev(dev);
        CZvccrtLibManager::ZvccrtLibInitDev(dev);
        // Two inits give a count of 2 but call the runtime's init only once. The first de-init
        // only lowers the count, the second calls the runtime's de-init, and a third has nothing
        // left to release.
        EXPECT_EQ(CZvccrtLibManager::InitCount(dev), 2u);
        CZvccrtLibManager::ZvccrtLibDeInitDev(dev);
        EXPECT_EQ(stub.DeviceCalls(ZVCC_STUB_DEINIT, dev), 0);
        CZvccrtLibManager::ZvccrtLibDeInitDev(dev);
        CZvccrtLibManager::ZvccrtLibDeInitDev(dev);  // no use left: nothing happens
        EXPECT_EQ(stub.DeviceCalls(ZVCC_STUB_INIT, dev), 1) << dev;
        EXPECT_EQ(stub.DeviceCalls(ZVCC_STUB_DEINIT, dev), 1) << dev;
    }
}

TEST_F(ZvccMin, FailedInitIsLoggedAndStillCounted)
{
    CZvccrtLibManager::ZvccLoadSymble();
    stub.SetResult(ZVCC_STUB_INIT, 500020);
    stub.SetResult(ZVCC_STUB_DEINIT, 3);
    std::string out = Output(ERROR, [] { CZvccrtLibManager::ZvccrtLibInitDev(4); });
    EXPECT_EQ(out, "[ERROR:] zvccrt_init exec fail, return value 500020 \n");
    EXPECT_EQ(CZvccrtLibManager::InitCount(4), 1u);
    out = Output(ERROR, [] { CZvccrtLibManager::ZvccrtLibDeInitDev(4); });
    EXPECT_EQ(out, "[ERROR:] zvccrt_init exec fail, return value 3");
    EXPECT_EQ(CZvccrtLibManager::InitCount(4), 0u);
}

TEST_F(ZvccMin, ReleaseForgetsUsesWithoutDeInit)
{
    CZvccrtLibManager::ZvccLoadSymble();
    CZvccrtLibManager::ZvccrtLibInitDev(6);
    // Release sets the count to 0 without calling the runtime's de-init.
    CZvccrtLibManager::ZvccrtLibRelease();
    EXPECT_EQ(CZvccrtLibManager::InitCount(6), 0u);
    EXPECT_EQ(stub.Calls(ZVCC_STUB_DEINIT), 0);
}

TEST(ZvccVideo, VersionOfTheVideoDriver)
{
    std::string v;
    // Returns 0 and fills v with the video driver's version string.
    EXPECT_EQ(CVideoLibManager::SmiGetLibVideoVersion(v), 0);
    EXPECT_EQ(v, "zuvuri_drv_video 2.3.1 stub");
}

}  // namespace
