// The device tree built by the profiler's carrier: dies copied in the earlier
// layout, lookups by PCI identity on the device record, kx5 cards selectable
// by PCI identity, and a too-new driver refused without ending the process.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_arg_info.h"
#include "zvtools_device.h"
#include "zvtools_device_info.h"
#include "zvtools_flavour.h"
#include "zvtools_log.h"

using namespace zvtools;

// The file builds only with the profiler's carrier.
static_assert(kIsProfiler, "these tests run against the profiler's carrier");

namespace {

// A four-die kx5 card on bus 01 and a one-die kx9 card on bus 02.
const char kMixed[] = R"({"cards": [
  {"chip": "kx5", "card_type": "KR38", "sn": "K5", "pci_bus": "0000:01:00.0", "dies": [{}, {}, {}, {}]},
  {"chip": "kx9", "card_type": "KP3888", "sn": "K9", "pci_bus": "0000:02:00.0"}]})";

std::string Text(const char* field, size_t n) { return std::string(field, strnlen(field, n)); }

class ProfilerTree : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
        SetLogLevel(LOG_OFF);
    }
    void TearDown() override
    {
        zvsim::Reset();
        SetLogLevel(6);
    }
};

}  // namespace

TEST_F(ProfilerTree, DiesCarryTheirCardFieldsAtTheEarlierOffsets)
{
    zvsim::LoadHost(kMixed);
    auto manager = std::make_unique<CDeviceFileManage>();
    // Init reports success as 1.
    ASSERT_EQ(manager->Init(nullptr), 1);
    struct Case {
        int device_id;
        unsigned dies;
        uint32_t board_type;
        const char* pci;
        uint32_t inventory_done;  // set by the extended-die building of kx5 cards
    } cases[] = {{0, 4, 0, "0000:01:00.0", 1}, {1, 1, 1, "0000:02:00.0", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device_id);
        ASSERT_EQ(manager->GetDieNumByDevID(c.device_id), static_cast<int>(c.dies));
        for (unsigned d = 0; d < c.dies; ++d) {
            // The die index combines the device id with the die's position on its card.
            CDie* die = manager->GetDiePtrByIndex(static_cast<int>(zvtools_make_die_index(c.device_id, d)));
            ASSERT_NE(die, nullptr) << d;
            const zvtools_v2_die_info_s& info = die->GetDieInfo();
            EXPECT_EQ(info.board_type, c.board_type) << d;
            EXPECT_EQ(Text(info.pcie_slot, sizeof(info.pcie_slot)), c.pci) << d;
            EXPECT_EQ(info.inventory_done, c.inventory_done) << d;
        }
        CDevice* node = manager->GetDevicePtrByPci(c.pci);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetDeviceInfo().dev_id, static_cast<uint32_t>(c.device_id));
    }
    // A bus with no card yields a null device, not a fallback.
    EXPECT_EQ(manager->GetDevicePtrByPci("0000:03:00.0"), nullptr);
    manager->DeInit();
}

TEST_F(ProfilerTree, Kx5CardIsSelectableByPci)
{
    zvsim::LoadHost(kMixed);
    auto manager = std::make_unique<CDeviceFileManage>();
    ASSERT_EQ(manager->Init(nullptr), 1);
    auto args = std::make_unique<T_ARG_INFO>();
    memset(args.get(), 0, sizeof(T_ARG_INFO));
    // One PCI identity in the selection list, naming the kx5 card.
    args->strPcis.nCnt = 1;
    strcpy(args->strPcis[0].zcVal, "0000:01:00.0");
    std::vector<CSMI*> smis;
    std::vector<CDevice*> devices, params;
    std::vector<CDie*> dies;
    // Out-flags that LoadDevInfo sets.
    bool die_ids = false, dev_ids = false, fn_ids = false;
    testing::internal::CaptureStdout();
    // Stdout is captured so a failed expectation prints what the loader wrote.
    int r = manager->LoadDevInfo(*args, smis, devices, dies, params, die_ids, dev_ids, fn_ids);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0) << out;
    ASSERT_EQ(devices.size(), 1u) << out;
    EXPECT_EQ(devices[0]->GetDeviceInfo().dev_id, 0u);
    manager->DeInit();
}

TEST_F(ProfilerTree, DriverTooNewIsRefusedWithoutEndingTheProcess)
{
    zvsim::LoadHost(R"({"driver": {"version": "4.0.2"}, "cards": [{"chip": "kx9"}]})");
    // Value-initialized so the records start zeroed.
    std::unique_ptr<zvtools_v2_device_info_u[]> devs(new zvtools_v2_device_info_u[2]());
    int count = -7;
    testing::internal::CaptureStdout();
    // The call must return a negative value and print the update message; because the process goes
    // on, the assertions after it still run.
    int r = zvtools_v2_get_device_info(devs.get(), &count, 2, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LT(r, 0);
    EXPECT_NE(out.find("[System error] Please update tools version\n"), std::string::npos) << out;
}
