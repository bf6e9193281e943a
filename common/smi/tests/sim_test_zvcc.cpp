// The runtime-library manager answering from the card's runtime information
// (sub-command 21), and the paths taken when neither the card nor the
// accelerator runtime library can answer (no libzvccrt.so on the path here).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_smi.h"
#include "zvtools_zvcc.h"

using namespace zvtools;

namespace {

// Two dies with runtime bookkeeping: runtime devices 0 and 1. Zones are
// [total, free] in the order stream, model, VDSP operator, share, ODSP operator.
const char kHost[] = R"({
  "cards": [
    {"chip": "CHIP", "card_type": "KR3B", "sn": "ZV5KR3B00000001", "pci_bus": "0000:01:00.0",
     "dies": [{"runtime": {"version": "", "ddr_total": 100000,
                "zones": [[1000, 400], [20000, 5000], [10000, 2500], [30000, 10000], [8000, 8000]],
                "processes": [{"pid": PID, "vpid": 3, "level": 0, "ns": 11, "zones": [1, 10, 20, 30, 40]},
                              {"pid": 999999, "vpid": 4, "level": 1, "ns": 22, "zones": [0, 1, 1, 1, 1]}]}},
              {"die_index": 16777217, "runtime": {"version": "zvcc 1.1.0 tag", "ddr_total": 50000,
                "zones": [[0, 0], [60000, 1000], [0, 0], [0, 0], [0, 0]]}}]}
  ],
  "runtime": {"current_process": {"level": LEVEL, "ns": 22}}
})";

std::string Host(const char* chip = "kx5", int level = 0, const std::string& faults = "[]")
{
    std::string host = kHost;
    host.replace(host.find("CHIP"), 4, chip);
    host.replace(host.find("PID"), 3, std::to_string(getpid()));
    host.replace(host.find("LEVEL"), 5, std::to_string(level));
    host.insert(host.rfind('}'), ", \"faults\": " + faults);
    return host;
}

bool RuntimeLoaded() { return dlopen("libzvccrt.so", RTLD_NOLOAD | RTLD_LAZY) != nullptr; }

class ZvccSim : public testing::Test {
protected:
    void SetUp() override
    {
        SetLogLevel(LOG_OFF);
        zvsim::LoadHost(Host());
        zvsim::ClearTrace();
    }
};

TEST_F(ZvccSim, DdrFiguresComeFromTheCard)
{
    unsigned long physical = 7, reserved = 7;
    CZvccrtLibManager::SmiLibGetDdrSize(0, physical, reserved);
    EXPECT_EQ(physical, 100000u);
    EXPECT_EQ(reserved, 100000u - (20000 + 10000 + 30000 + 8000));

    unsigned long total = 1, free = 2;  // added to what the caller passes
    CZvccrtLibManager::SmiLibGetDdrUsage(0, total, free);
    EXPECT_EQ(total, 1u + 68000u);
    EXPECT_EQ(free, 2u + 25500u);

    unsigned long share_total = 0, share_free = 0;
    CZvccrtLibManager::SmiLibGetEntryMemInfo(0, share_total, share_free, 3);
    EXPECT_EQ(share_total, 30000u);
    EXPECT_EQ(share_free, 10000u);
    unsigned long none_total = 0, none_free = 0;
    CZvccrtLibManager::SmiLibGetEntryMemInfo(0, none_total, none_free, 5);
    EXPECT_EQ(none_total + none_free, 0u);

    // Zones 1 to 4 above the physical size: no reserved part.
    physical = reserved = 0;
    CZvccrtLibManager::SmiLibGetDdrSize(1, physical, reserved);
    EXPECT_EQ(physical, 50000u);
    EXPECT_EQ(reserved, 0u);

    // A device without entries keeps the incoming physical figure.
    physical = 1234;
    reserved = 0;
    CZvccrtLibManager::SmiLibGetDdrSize(9, physical, reserved);
    EXPECT_EQ(physical, 1234u);
    EXPECT_EQ(reserved, 1234u);
    EXPECT_FALSE(RuntimeLoaded());
}

TEST_F(ZvccSim, UsageDetailFillsEveryZone)
{
    memory_info_s m{};
    CZvccrtLibManager::SmiLibGetDdrUsageDetail(0, m);
    EXPECT_EQ(m.stream_total, 1000u);
    EXPECT_EQ(m.stream_used, 600u);
    EXPECT_EQ(m.model_used, 15000u);
    EXPECT_EQ(m.vdsp_used, 7500u);
    EXPECT_EQ(m.share_used, 20000u);
    EXPECT_EQ(m.odsp_used, 0u);  // free not below total
    EXPECT_EQ(m.total, 68000u);  // stream zone not counted
    EXPECT_EQ(m.free, 25500u);
}

struct MemoryCase {
    const char* chip;
    unsigned die;  // sequence byte of the die index = runtime device
    memory_info_s expect;
};

TEST_F(ZvccSim, ChannelMemoryQueryPerChipKind)
{
    memory_info_s kx5{};
    kx5.physical = 100000;
    kx5.total = 68000;
    kx5.free = 25500;
    kx5.used = 100000 - 25500;
    kx5.model_total = 20000, kx5.model_free = 5000, kx5.model_used = 15000;
    kx5.vdsp_total = 10000, kx5.vdsp_free = 2500, kx5.vdsp_used = 7500;
    kx5.stream_total = 1000, kx5.stream_free = 400, kx5.stream_used = 600;
    kx5.odsp_total = 8000, kx5.odsp_free = 8000, kx5.odsp_used = 0;
    kx5.share_total = 30000, kx5.share_free = 10000, kx5.share_used = 20000;
    memory_info_s kx9{};
    kx9.physical = 100000;
    kx9.total = 30000, kx9.free = 10000, kx9.used = 20000;  // the share zone
    kx9.model_total = 20000, kx9.model_free = 5000, kx9.model_used = 15000;
    kx9.vdsp_total = 10000, kx9.vdsp_free = 2500, kx9.vdsp_used = 7500;
    memory_info_s kx9dev1{};
    kx9dev1.physical = 50000;
    kx9dev1.model_total = 60000, kx9dev1.model_free = 1000, kx9dev1.model_used = 59000;
    const MemoryCase cases[] = {{"kx5", 0, kx5}, {"kx9", 0, kx9}, {"kx9", 1, kx9dev1}};
    for (const MemoryCase& c : cases) {
        zvsim::LoadHost(Host(c.chip));
        zvsim::ClearTrace();
        CSMI smi;
        smi.SetDev(s_device{0, c.die}, (c.die << 24) | c.die);
        smi.m_nChipType = std::string(c.chip) == "kx9" ? 1 : 0;
        memory_info_s m;
        std::memset(&m, 0xEE, sizeof(m));
        EXPECT_EQ(smi.GetMemory(m), 0);
        EXPECT_EQ(std::memcmp(&m, &c.expect, sizeof(m)), 0) << c.chip << " device " << c.die;
        // One runtime-information fetch answers the whole query.
        std::string trace = zvsim::Trace();
        size_t fetches = 0;
        for (size_t p = trace.find("sub=21"); p != std::string::npos; p = trace.find("sub=21", p + 1)) ++fetches;
        EXPECT_EQ(fetches, 1u) << trace;
    }
}

TEST_F(ZvccSim, VersionIsTheFirstNonEmptyHeadText)
{
    std::string v = "x";
    CZvccrtLibManager::SmiLibZvccVersionGet(v);
    EXPECT_EQ(v, "AIVersion: zvcc 1.1.0 tag");
    EXPECT_FALSE(RuntimeLoaded());
}

TEST_F(ZvccSim, ProcessListFromTheCard)
{
    std::vector<ZvccProcInfo_s> procs(3);
    CZvccrtLibManager::SmiLibGetAllProcInfo(0, procs);
    ASSERT_EQ(procs.size(), 2u);
    EXPECT_EQ(procs[0].id, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(procs[0].Mem, 100u);  // stream zone not counted
    EXPECT_EQ(procs[0].ns, 11u);
    EXPECT_FALSE(procs[0].Name.empty());
    EXPECT_NE(procs[0].Name, "N/A");
    EXPECT_EQ(procs[1].Name, "N/A");  // no such process
    EXPECT_EQ(procs[1].level, 1u);

    // In a container only the tool's own namespace, under the inner pids.
    zvsim::LoadHost(Host("kx5", 2));
    CZvccrtLibManager::SmiLibGetAllProcInfo(0, procs);
    ASSERT_EQ(procs.size(), 1u);
    EXPECT_EQ(procs[0].id, 4u);
    EXPECT_EQ(procs[0].ns, 22u);

    // The older form: every entry, host pids, no namespace figures.
    CZvccrtLibManager::SmiLibGetProcInfo(0, procs);
    ASSERT_EQ(procs.size(), 2u);
    EXPECT_EQ(procs[1].id, 999999u);
    EXPECT_EQ(procs[1].level, 0u);
    EXPECT_EQ(procs[1].Mem, 4u);
    EXPECT_FALSE(RuntimeLoaded());
}

TEST_F(ZvccSim, ChannelQueriesUseTheSequenceByteAsRuntimeDevice)
{
    CSMI die1;
    die1.SetDev(s_device{0, 1}, (1u << 24) | 1u);
    EXPECT_TRUE(die1.GetProcessInfo().empty());  // runtime device 1 has no process
    CSMI die0;
    die0.SetDev(s_device{0, 0}, 0);
    EXPECT_EQ(die0.GetProcessInfo().size(), 2u);
    EXPECT_TRUE(die0.GetModelInfo().empty());  // models come from the runtime library only
}

TEST(ZvccProcName, StatusLineRules)
{
    EXPECT_EQ(CZvccrtLibManager::GetProcName(999999), "N/A");
    std::string self = CZvccrtLibManager::GetProcName(static_cast<unsigned>(getpid()));
    EXPECT_FALSE(self.empty());
    EXPECT_EQ(self.find_first_of(" \t\r\n"), std::string::npos);
}

TEST_F(ZvccSim, CountsBeyondTheArraysAreRefused)
{
    std::string host = Host();
    host.replace(host.find("\"runtime\": {\"current_process\""), 12, "\"runtime\": {\"extra_counts\": 200000, ");
    zvsim::LoadHost(host);
    EXPECT_NE(CZvccrtLibManager::LoadRuntimeInfo(), 0);
    EXPECT_EQ(CZvccrtLibManager::RuntimeStats().process_info_num, 0);
    // Small excess within the capacities is accepted as the driver says.
    host = Host();
    host.replace(host.find("\"runtime\": {\"current_process\""), 12, "\"runtime\": {\"extra_counts\": 1, ");
    zvsim::LoadHost(host);
    EXPECT_EQ(CZvccrtLibManager::LoadRuntimeInfo(), 0);
}

TEST_F(ZvccSim, CardRefusingAndNoRuntimeLibrary)
{
    zvsim::LoadHost(Host("kx5", 0, R"([{"request": "0xa119", "sub": 21, "errcode": -19}])"));
    SetLogLevel(ERROR);
    testing::internal::CaptureStdout();
    unsigned long physical = 5, reserved = 6;
    CZvccrtLibManager::SmiLibGetDdrSize(0, physical, reserved);
    std::vector<ZvccProcInfo_s> procs(1);
    CZvccrtLibManager::SmiLibGetAllProcInfo(0, procs);
    std::string v = "x";
    CZvccrtLibManager::SmiLibZvccVersionGet(v);
    memory_info_s m{};
    CZvccrtLibManager::SmiLibGetDdrUsageDetail(0, m);
    std::string out = testing::internal::GetCapturedStdout();
    SetLogLevel(LOG_OFF);
    EXPECT_EQ(physical, 5u);
    EXPECT_EQ(reserved, 6u);
    EXPECT_TRUE(procs.empty());
    EXPECT_EQ(v, "");
    EXPECT_EQ(m.total, 0u);
    EXPECT_NE(out.find("[ERROR:] CTextException libzvccrt.so"), std::string::npos) << out;
    EXPECT_NE(out.find("[ERROR:] CTextException The zvccrt lib version is error.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[ERROR:] ZvccrtGetAllProcDdrFunc ret=0, pro_num=0, or proc_ddrs=NULL.\n"), std::string::npos)
        << out;
    EXPECT_EQ(CZvccrtLibManager::InitCount(0), 0u);
}

// Callers tell an empty answer of the card from a library that could not be
// loaded: each query names the library it needed and could not load, and
// only then.
TEST_F(ZvccSim, QueriesNameTheLibraryTheyCouldNotLoad)
{
    ASSERT_FALSE(RuntimeLoaded()) << "this test needs libzvccrt.so off the library path";
    std::vector<ZvccModelInfo_s> models(1);
    CZvccrtLibManager::SmiLibGetAllModelInfo(0, models);  // asks the library only
    EXPECT_TRUE(models.empty());
    LibraryLoadError e = LastLibraryLoadError();
    EXPECT_TRUE(e.failed());
    EXPECT_EQ(e.library, "libzvccrt.so");
    EXPECT_NE(e.reason.find("libzvccrt.so"), std::string::npos) << e.reason;  // dlerror()'s text

    // Answered by the card: nothing was missing.
    unsigned long physical = 0, reserved = 0;
    CZvccrtLibManager::SmiLibGetDdrSize(0, physical, reserved);
    EXPECT_FALSE(LastLibraryLoadError().failed());
    std::vector<ZvccProcInfo_s> procs;
    CZvccrtLibManager::SmiLibGetAllProcInfo(0, procs);
    EXPECT_FALSE(LastLibraryLoadError().failed());

    // The card refuses: every query that falls back to the library says so.
    zvsim::LoadHost(Host("kx5", 0, R"([{"request": "0xa119", "sub": 21, "errcode": -19}])"));
    struct Query {
        const char* name;
        std::function<void()> run;
    } queries[] = {
        {"ddr size",
         [] {
             unsigned long p = 0, r = 0;
             CZvccrtLibManager::SmiLibGetDdrSize(0, p, r);
         }},
        {"ddr usage",
         [] {
             unsigned long t = 0, f = 0;
             CZvccrtLibManager::SmiLibGetDdrUsage(0, t, f);
         }},
        {"die memory",
         [] {
             memory_info_s m{};
             CZvccrtLibManager::GetDieMemory(0, false, m);
         }},
        {"processes",
         [] {
             std::vector<ZvccProcInfo_s> p;
             CZvccrtLibManager::SmiLibGetAllProcInfo(0, p);
         }},
        {"process ids",
         [] {
             std::vector<ZvccProcInfo_s> p;
             CZvccrtLibManager::SmiLibGetProcInfo(0, p);
         }},
        {"version",
         [] {
             std::string v;
             CZvccrtLibManager::SmiLibZvccVersionGet(v);
         }},
    };
    testing::internal::CaptureStdout();  // the per-process query writes its "Error:" line
    for (const Query& q : queries) {
        q.run();
        EXPECT_EQ(LastLibraryLoadError().library, "libzvccrt.so") << q.name;
    }
    // The record is the calling thread's own.
    bool otherFailed = true;
    std::thread([&otherFailed] { otherFailed = LastLibraryLoadError().failed(); }).join();
    EXPECT_FALSE(otherFailed);
    // Queries without a library path leave nothing missing.
    memory_info_s m{};
    CZvccrtLibManager::SmiLibGetDdrUsageDetail(0, m);
    EXPECT_FALSE(LastLibraryLoadError().failed());
    testing::internal::GetCapturedStdout();

    std::string v;
    CVideoLibManager::SmiGetLibVideoVersion(v);
    EXPECT_EQ(LastLibraryLoadError().library, "zuvuri_drv_video.so");
    EXPECT_NE(LastLibraryLoadError().reason.find("zuvuri_drv_video.so"), std::string::npos);
}

TEST(ZvccVideo, MissingDriverGivesAnEmptyText)
{
    SetLogLevel(ERROR);
    testing::internal::CaptureStdout();
    std::string v = "x";
    EXPECT_EQ(CVideoLibManager::SmiGetLibVideoVersion(v), 0);
    std::string out = testing::internal::GetCapturedStdout();
    SetLogLevel(LOG_OFF);
    EXPECT_EQ(v, "");
    EXPECT_EQ(out, "[ERROR:] CTextException dlerror open dll lib\n");
}

}  // namespace
