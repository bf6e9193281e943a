// Runtime-library manager with the stand-in runtime that exports all twelve
// entry points, the card refusing the runtime-information fetch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "zvcc_stub_access.h"
#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvcc_test_output.h"
#include "zvtools_zvcc.h"

using namespace zvtools;
using zvcctest::Output;

namespace {

// One card with a single die that carries no runtime data, plus a fault entry for one request, so
// the figures in these tests come from the runtime library rather than the card.
const char kRefusing[] = R"({"cards": [{"chip": "kx5", "card_type": "KR3B", "sn": "S1", "pci_bus": "0000:01:00.0",
  "dies": [{}]}], "faults": [{"request": "0xa119", "sub": 21, "errcode": -19}]})";

// The record is zero-filled first, and at most size - 1 bytes of the container id are copied, so
// the id always ends in a terminator.
ZvccStubProc Proc(uint32_t host, uint32_t inner, uint64_t bytes, const char* container = "")
{
    ZvccStubProc p{};
    p.host_pid = host;
    p.container_pid = inner;
    std::memcpy(p.container_id, container, std::min(std::strlen(container), sizeof(p.container_id) - 1));
    p.ddr_bytes = bytes;
    return p;
}

ZvccStubModel Model(const char* md5, const std::string& name, uint64_t total, uint64_t active)
{
    ZvccStubModel m{};
    std::memcpy(m.md5, md5, std::min(std::strlen(md5), sizeof(m.md5) - 1));
    // Unlike md5, the name may fill its whole field with no terminator, which ModelList relies on.
    std::memcpy(m.name, name.data(), std::min(name.size(), sizeof(m.name)));
    m.total = total;
    m.active = active;
    return m;
}

class ZvccFull : public testing::Test {
protected:
    void SetUp() override
    {
        SetLogLevel(LOG_OFF);
        // Order matters: the host description is loaded, then the manager drops its loaded symbols
        // and per-device counts, then the library's results and call counters are cleared, so no
        // test inherits another's state.
        zvsim::LoadHost(kRefusing);
        CZvccrtLibManager::ZvccrtLibRelease();
        stub.Reset();
    }
    void SetProcs(unsigned dev, const std::vector<ZvccStubProc>& p) const
    {
        // Get looks up the named exported function in the runtime library and calls it. This one
        // replaces the process list of one device.
        stub.Get<void (*)(unsigned, const ZvccStubProc*, size_t)>("zvccrt_stub_set_processes")(dev, p.data(), p.size());
    }
    // The tests expect this count to be 0 after each list query, which shows the runtime's list
    // was destroyed.
    int LiveLists() const { return stub.Get<int (*)()>("zvccrt_stub_live_lists")(); }

    zvcctest::Stub stub;
};

TEST_F(ZvccFull, ForcedInitAndDeInitFailuresAreLoggedAndStillCounted)
{
    // Symbols are loaded explicitly because InitDev and DeInitDev are called directly here, not
    // through a query.
    CZvccrtLibManager::ZvccLoadSymble();
    // A non-zero init or de-init result is only logged. The use count still rises to 1 and falls
    // back to 0.
    stub.SetResult(ZVCC_STUB_INIT, 500020);
    stub.SetResult(ZVCC_STUB_DEINIT, 3);
    std::string out = Output(ERROR, [] { CZvccrtLibManager::ZvccrtLibInitDev(4); });
    EXPECT_EQ(out, "[ERROR:] zvccrt_init exec fail, return value 500020 \n");
    EXPECT_EQ(CZvccrtLibManager::InitCount(4), 1u);
    out = Output(ERROR, [] { CZvccrtLibManager::ZvccrtLibDeInitDev(4); });
    EXPECT_EQ(out, "[ERROR:] zvccrt_init exec fail, return value 3");
    EXPECT_EQ(CZvccrtLibManager::InitCount(4), 0u);
}

TEST_F(ZvccFull, DdrFiguresFromTheRuntime)
{
    stub.Get<void (*)(unsigned, uint64_t, uint64_t)>("zvccrt_stub_set_ddr_size")(1, 8000, 1000);
    // The values are (total, free) pairs for zones 0–4. Zones 1–4 give total 100+200+300+400 =
    // 1000 and free 40+50+100+500 = 690. Zone 4's free value of 500 is summed as given, and zone 0
    // is ignored.
    const uint64_t usage[10] = {5, 5, 100, 40, 200, 50, 300, 100, 400, 500};  // odsp free above total
    stub.Get<void (*)(unsigned, const uint64_t*)>("zvccrt_stub_set_ddr_usage")(1, usage);
    unsigned long physical = 0, reserved = 0, total = 0, free = 0;
    CZvccrtLibManager::SmiLibGetDdrSize(1, physical, reserved);
    CZvccrtLibManager::SmiLibGetDdrUsage(1, total, free);
    EXPECT_EQ(physical, 8000u);
    EXPECT_EQ(reserved, 1000u);
    EXPECT_EQ(total, 1000u);  // zones 1 to 4
    EXPECT_EQ(free, 690u);
    // Each query takes the device and gives it back.
    EXPECT_EQ(stub.DeviceCalls(ZVCC_STUB_INIT, 1), 2);
    EXPECT_EQ(stub.DeviceCalls(ZVCC_STUB_DEINIT, 1), 2);
    EXPECT_EQ(CZvccrtLibManager::InitCount(1), 0u);
}

TEST_F(ZvccFull, RuntimeErrorCodesAreLogged)
{
    stub.SetResult(ZVCC_STUB_GET_DDR_SIZE, 7);
    stub.SetResult(ZVCC_STUB_GET_DDR_USAGE, 8);
    unsigned long physical = 1, reserved = 2, total = 3, free = 4;
    std::string out = Output(ERROR, [&] {
        CZvccrtLibManager::SmiLibGetDdrSize(0, physical, reserved);
        CZvccrtLibManager::SmiLibGetDdrUsage(0, total, free);
    });
    EXPECT_EQ(out,
              "[ERROR:] CTextException Get ddr size error, error code 7.\n"
              "[ERROR:] CTextException Get zvcc ddr memeory usage error, error code is 8\n");
    EXPECT_EQ(physical, 1u);
    EXPECT_EQ(total, 3u);
}

TEST_F(ZvccFull, ProcessListOnTheHost)
{
    const unsigned own = static_cast<unsigned>(getpid());
    // The first entry is this process on the host. The second has a host pid 999999 inside
    // container "c1".
    SetProcs(0, {Proc(own, own, 4096), Proc(999999, 12, 100, "c1")});
    std::vector<ZvccProcInfo_s> procs;
    CZvccrtLibManager::SmiLibGetAllProcInfo(0, procs);
    ASSERT_EQ(procs.size(), 2u);
    EXPECT_EQ(procs[0].id, own);
    EXPECT_EQ(procs[0].Mem, 4096u);
    // This process gets a real name. Pid 999999 is reported as "N/A" with level and ns both 0.
    EXPECT_NE(procs[0].Name, "N/A");
    EXPECT_EQ(procs[1].id, 999999u);
    EXPECT_EQ(procs[1].Name, "N/A");
    EXPECT_EQ(procs[1].level + procs[1].ns, 0u);
    EXPECT_EQ(LiveLists(), 0);  // the runtime's list was destroyed
    // The runtime's list is destroyed exactly once.
    EXPECT_EQ(stub.Calls(ZVCC_STUB_DESTROY_ALL_PROC_DDR), 1);
}

TEST_F(ZvccFull, ProcessListInAContainerUsesTheInnerPids)
{
    // No host pid here equals this process, so the container pids 7 and 8 are reported instead.
    SetProcs(0, {Proc(5001, 7, 1), Proc(5002, 8, 2)});  // no entry is this process on the host
    std::vector<ZvccProcInfo_s> procs;
    CZvccrtLibManager::SmiLibGetAllProcInfo(0, procs);
    ASSERT_EQ(procs.size(), 2u);
    EXPECT_EQ(procs[0].id, 7u);
    EXPECT_EQ(procs[1].id, 8u);
}

TEST_F(ZvccFull, ProcessListFailureStillDestroysAndDeInits)
{
    stub.SetResult(ZVCC_STUB_GET_ALL_PROC_DDR, 9);
    // Pre-filled with one entry to show that a failure empties the vector.
    std::vector<ZvccProcInfo_s> procs(1);
    std::string out = Output(ERROR, [&] { CZvccrtLibManager::SmiLibGetAllProcInfo(2, procs); });
    EXPECT_TRUE(procs.empty());
    EXPECT_EQ(out, "[ERROR:] ZvccrtGetAllProcDdrFunc ret=9, pro_num=0, or proc_ddrs=NULL.\n");
    // Even after the failed fetch, device 2 is still de-initialised once.
    EXPECT_EQ(stub.DeviceCalls(ZVCC_STUB_DEINIT, 2), 1);
}

TEST_F(ZvccFull, PerProcessForm)
{
    SetProcs(0, {Proc(31, 31, 300), Proc(32, 32, 400)});
    std::vector<ZvccProcInfo_s> procs;
    CZvccrtLibManager::SmiLibGetProcInfo(0, procs);
    ASSERT_EQ(procs.size(), 2u);
    EXPECT_EQ(procs[1].id, 32u);
    EXPECT_EQ(procs[1].Mem, 400u);

    // A non-zero per-process result empties the list and is logged.
    stub.SetResult(ZVCC_STUB_GET_DDR_OF_PROCESS, 4);
    std::string out = Output(ERROR, [&] { CZvccrtLibManager::SmiLibGetProcInfo(0, procs); });
    EXPECT_TRUE(procs.empty());
    EXPECT_EQ(out, "[ERROR:] CTextException m_pZvccrtGetDdrOfProcessFunc call error, ret 4\n");

    SetProcs(0, {});
    // An empty process list prints "Error: 01" on standard output even with logging off, so that
    // line does not go through the log.
    out = Output(LOG_OFF, [&] { CZvccrtLibManager::SmiLibGetProcInfo(0, procs); });
    EXPECT_EQ(out, "Error: 01\n");
}

TEST_F(ZvccFull, ModelList)
{
    std::vector<ZvccStubModel> nodes = {Model("0123456789abcdef0123456789abcdef", "resnet50", 1000, 600),
                                        Model("fedcba9876543210fedcba9876543210", "", 5, 5),
                                        Model("aa", std::string(295, 'n'), 7, 3)};
    stub.Get<void (*)(unsigned, const ZvccStubModel*, size_t)>("zvccrt_stub_set_models")(0, nodes.data(), nodes.size());
    std::vector<ZvccModelInfo_s> models;
    CZvccrtLibManager::SmiLibGetAllModelInfo(0, models);
    ASSERT_EQ(models.size(), 3u);
    // Each entry's name is built as md5 followed by the model name in parentheses.
    EXPECT_STREQ(models[0].name, "0123456789abcdef0123456789abcdef(resnet50)");
    EXPECT_EQ(models[0].active, 600u);
    EXPECT_EQ(models[0].total, 1000u);
    ZvccModelInfo_s zero{};
    // A node with an empty name comes back as an all-zero entry, including its total and active
    // figures.
    EXPECT_EQ(std::memcmp(&models[1], &zero, sizeof(zero)), 0);  // a node without a name
    // A name that fills its field without a terminator stays within it.
    EXPECT_EQ(std::string(models[2].name), "aa(" + std::string(295, 'n') + ")");
    EXPECT_EQ(LiveLists(), 0);
}

}  // namespace
