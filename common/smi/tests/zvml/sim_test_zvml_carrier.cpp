// libzvml's carrier against the simulated driver: one device node per
// record (no regrouping) loaded with a refresh, a driver too new leaves the tree empty without
// ending the process, 30 heartbeat words on every chip, the KT3N current
// rule, and the single PCIe exchange that counts a refusal with EPERM as done.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_device.h"
#include "zvtools_flavour.h"
#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"

using namespace zvtools;

static_assert(kIsZvml, "these tests run against libzvml's carrier");

namespace {

class ZvmlCarrierSim : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
        SetLogLevel(LOG_OFF);
    }
    void TearDown() override
    {
        Tree()->DeInit();
        zvsim::Reset();
    }
    static CDeviceFileManage* Tree() { return CSingleton<CDeviceFileManage>::GetInstance(); }
    static std::string Source(const char* name) { return std::string(getenv("ZV_SOURCE_DIR")) + "/sim/hosts/" + name; }
};

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(ZvmlCarrierSim, EveryRecordIsADeviceNodeOfItsOwn)
{
    // One card of 12 dies reported as three records: the tools regroup it
    // into one card, libzvml's tree keeps three nodes of four dies.
    zvsim::LoadHostFile(Source("kx5-split-12die.json"));
    zvsim::ClearTrace();
    ASSERT_EQ(Tree()->Init(), 1);
    // Without an argument record the loader asks the driver for a refresh.
    const std::string trace = zvsim::Trace();
    EXPECT_NE(trace.find("refresh=1"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("refresh=0"), std::string::npos) << trace;
    ASSERT_EQ(Tree()->GetDeviceNum(), 3);
    for (int i = 0; i < 3; ++i) {
        CDevice* node = Tree()->GetDevicePtr(i);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetDieNum(), 4);
        EXPECT_EQ(node->GetDeviceInfo().dev_id, static_cast<uint32_t>(i));
    }
    EXPECT_EQ(Tree()->Init(), 1);  // already built
}

TEST_F(ZvmlCarrierSim, Kx9IdentityComesFromTheTaggedInventory)
{
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9", "card_type": "KP3888", "sn": "SN-RECORD",
                                   "inventory": {"Model_Name": "KP3888-INV", "Product_SN": "SN-FLASH"}}]})");
    ASSERT_EQ(Tree()->Init(), 1);
    const zvtools_v2_device_info_s& info = Tree()->GetDevicePtr(0)->GetDeviceInfo();
    EXPECT_EQ(std::string(info.card_type, strnlen(info.card_type, sizeof info.card_type)), "KP3888-INV");
    EXPECT_EQ(std::string(info.unid, strnlen(info.unid, sizeof info.unid)), "SN-FLASH");
}

TEST_F(ZvmlCarrierSim, ADriverTooNewLeavesTheTreeEmpty)
{
    zvsim::LoadHost(R"({"driver": {"version": "4.6.9"}, "cards": [{"chip": "kx5"}]})");
    EXPECT_EQ(Tree()->Init(), 0);
    EXPECT_EQ(Tree()->GetDeviceNum(), 0);
}

TEST_F(ZvmlCarrierSim, HeartBeatAsksThirtyWordsOnEveryChip)
{
    for (const char* chip : {"kx5", "kx9"}) {
        zvsim::LoadHost(std::string(R"({"cards": [{"chip": ")") + chip + R"("}]})");
        ASSERT_EQ(Tree()->Init(), 1) << chip;
        CSMI* smi = Tree()->GetDevicePtr(0)->GetDiePtr(0)->GetSmi();
        zvsim::ClearTrace();
        EXPECT_EQ(smi->GetHeartBeat(0x7fff).size(), 30u) << chip;
        const std::string trace = zvsim::Trace();
        EXPECT_EQ(Count(trace, "cmd=241"), 1u) << trace;
        EXPECT_NE(trace.find("len=120"), std::string::npos) << trace;
        Tree()->DeInit();
    }
}

TEST_F(ZvmlCarrierSim, Kt3nReportsItsSecondCurrentAlone)
{
    struct Case {
        const char* card;
        std::vector<unsigned> expected;
    };
    for (const Case& c : {Case{"KT3N", {3200}}, Case{"kt3n", {3200}}, Case{"KR3B", {2100, 3200, 4100}}}) {
        zvsim::LoadHost(std::string(R"({"cards": [{"chip": "kx5", "card_type": ")") + c.card +
                        R"(", "dies": [{"firmware": {"20": [2100, 3200, 4100]}}]}]})");
        ASSERT_EQ(Tree()->Init(), 1);
        EXPECT_EQ(Tree()->GetDevicePtr(0)->GetDiePtr(0)->GetSmi()->GetPowerCurrent(7, 3), c.expected) << c.card;
        Tree()->DeInit();
    }
}

TEST_F(ZvmlCarrierSim, PcieFetchOnceCountsEpermAsDone)
{
    struct Case {
        const char* fault;
        int32_t status;  // the record's status word before the exchange
        int expected;
    };
    const Case cases[] = {
        {"", 5, 0},                                                    // answered: the driver's status word
        {R"({"request": "0xa119", "sub": 12, "errno": 1})", 7, 7},     // refused with EPERM: the status word
        {R"({"request": "0xa119", "sub": 12, "errno": 5})", 7, -EIO},  // another errno
        {R"({"request": "0xa119", "sub": 12, "errcode": -22})", 0, -22},
    };
    for (const Case& c : cases) {
        std::string host = R"({"cards": [{"chip": "kx5"}], "faults": [)" + std::string(c.fault) + "]}";
        zvsim::LoadHost(host);
        SMI_IOCTL_TRANS_DATA_s record{};
        record.flag = 12;
        record.errcode = c.status;
        EXPECT_EQ(zvtools_ioctl_pcie_fetch_once(&record), c.expected) << c.fault;
    }
    EXPECT_EQ(zvtools_ioctl_pcie_fetch_once(nullptr), -1);
}

TEST_F(ZvmlCarrierSim, VideoMultiCoreReadAfterAnAnsweredRefusal)
{
    zvsim::LoadHost(R"({"cards": [{"chip": "kx5"}],
                        "faults": [{"request": "0xa119", "errno": 1, "answered": true}]})");
    ASSERT_EQ(Tree()->Init(), 1);
    CSMI* smi = Tree()->GetDevicePtr(0)->GetDiePtr(0)->GetSmi();
    unsigned high = 99, low = 99;
    EXPECT_EQ(smi->GetVideoMultiCore(high, low), 0);
    EXPECT_NE(high, 99u);
}

TEST_F(ZvmlCarrierSim, DriverVersionRuleOfTheOlderCopy)
{
    // Major and minor not 0 and middle above 4; a driver too new stays refused.
    struct Case {
        const char* version;
        int cards;
    };
    for (const Case& c :
         {Case{"3.6.2", 1}, Case{"3.5.2", 1}, Case{"3.9.2", 1}, Case{"3.4.2", 0}, Case{"3.0.2", 0}, Case{"4.6.9", 0}}) {
        zvsim::LoadHost(std::string(R"({"driver": {"version": ")") + c.version + R"("}, "cards": [{"chip": "kx5"}]})");
        EXPECT_EQ(Tree()->Init(), c.cards) << c.version;
        EXPECT_EQ(Tree()->GetDeviceNum(), c.cards) << c.version;
        Tree()->DeInit();
    }
}

TEST_F(ZvmlCarrierSim, RecordsAreKeptByTheControlNodesListedInDev)
{
    // Only nodes named tarnwick*_ctl count, and only with the record's numbers:
    // the second card's node has another name, the third's other numbers.
    zvsim::LoadHost(R"({"cards": [
        {"chip": "kx5", "sn": "A"},
        {"chip": "kx5", "sn": "B", "nodes": {"ctrl": {"name": "zvctl1"}}},
        {"chip": "kx5", "sn": "C", "nodes": {"ctrl": {"in_dev": {"major": 321, "minor": 77}}}},
        {"chip": "kx5", "sn": "D"}]})");
    ASSERT_EQ(Tree()->Init(), 1);
    ASSERT_EQ(Tree()->GetDeviceNum(), 2);
    EXPECT_EQ(Tree()->GetDevicePtr(0)->GetDeviceInfo().dev_id, 0u);
    EXPECT_EQ(Tree()->GetDevicePtr(1)->GetDeviceInfo().dev_id, 3u);
}
