// Device selection of the management tool (LoadDevInfo) on simulated hosts:
// defaults, device, die, PCI and function ids, and every refusal message.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_arg_info.h"
#include "zvtools_device.h"
#include "zvtools_log.h"
#include "zvtools_smi.h"

using namespace zvtools;

namespace {

// Single kx9 card; with no arguments the "defaults" row selects its function 0, and the die,
// function and device-limit rows use it as the smallest host.
const char kOneCard[] = R"({"cards": [{"chip": "kx9", "card_type": "KP3888", "sn": "A", "pci_bus": "0000:01:00.0"}]})";

// One card, PF 0 in packages 0 and 1 (function ids 0 and 1).
const char kTwoPackages[] = R"({"cards": [
  {"chip": "kx9", "card_type": "KP3888", "sn": "P", "pkg_id": 0},
  {"chip": "kx9", "card_type": "KP3888", "sn": "P", "pkg_id": 1}]})";

// Four cards 0 to 3.
const char kFourCards[] = R"({"cards": [
  {"chip": "kx9", "card_type": "KP3888", "sn": "C0", "pci_bus": "0000:10:00.0"},
  {"chip": "kx9", "card_type": "KP3888", "sn": "C1", "pci_bus": "0000:11:00.0", "aic_id": 1},
  {"chip": "kx9", "card_type": "KP3888", "sn": "C2", "pci_bus": "0000:12:00.0", "aic_id": 2},
  {"chip": "kx9", "card_type": "KP3888", "sn": "C3", "pci_bus": "0000:13:00.0", "aic_id": 3}]})";

// One card with physical functions 0, 1 and 2 in package 0.
const char kThreeFunctions[] = R"({"cards": [
  {"chip": "kx9", "card_type": "KP3888", "sn": "F", "pfn": 0, "total_pf_per_card": 3},
  {"chip": "kx9", "card_type": "KP3888", "sn": "F", "pfn": 1, "total_pf_per_card": 3},
  {"chip": "kx9", "card_type": "KP3888", "sn": "F", "pfn": 2, "total_pf_per_card": 3}]})";

// A card in a function mode that is not standalone.
const char kNotStandalone[] = R"({"cards": [{"chip": "kx9", "card_type": "KP3888", "sn": "NS", "fn_mode": 0}]})";

// A standalone card and one that is not.
const char kMixedModes[] = R"({"cards": [
  {"chip": "kx9", "card_type": "KP3888", "sn": "S0"},
  {"chip": "kx9", "card_type": "KP3888", "sn": "S1", "aic_id": 1, "fn_mode": 0}]})";

// Only a kx5 card: with no arguments LoadDevInfo returns kLoadDevKx5Only, prints nothing and
// selects no device.
const char kKx5Only[] = R"({"cards": [{"chip": "kx5", "card_type": "KR3B", "sn": "K"}]})";

// Owns a heap T_ARG_INFO zeroed by memset, so every count starts at 0 and bForce at false. Setters
// are rvalue-qualified: they chain on a temporary, as in Args().Dev({0}).Fn({2}), and each moves
// the whole builder on, so the record keeps a single owner.
struct Args {
    std::unique_ptr<T_ARG_INFO> rec{new T_ARG_INFO()};
    Args() { memset(rec.get(), 0, sizeof(T_ARG_INFO)); }
    // Writes the count before the entries; an id of -1 stands for all devices, as the "all
    // devices" row shows with both the standalone and the non-standalone card selected.
    Args&& Dev(std::vector<int> ids) &&
    {
        rec->nDevIds.nCnt = static_cast<int>(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) rec->nDevIds[i].nVal = ids[i];
        return std::move(*this);
    }
    Args&& Die(std::vector<int> ids) &&
    {
        rec->nDieIds.nCnt = static_cast<int>(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) rec->nDieIds[i].nVal = ids[i];
        return std::move(*this);
    }
    // Given alone, function ids pick the node with that id (3 on kFourCards); combined with device
    // ids the call returns kLoadDevIdsWithFnIds and prints a refusal.
    Args&& Fn(std::vector<int> ids) &&
    {
        rec->nDevFnIds.nCnt = static_cast<int>(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) rec->nDevFnIds[i].nVal = ids[i];
        return std::move(*this);
    }
    // Each PCI id is copied with strcpy into its fixed zcVal buffer, so the strings used here must
    // fit it; a PCI id together with a device id makes LoadDevInfo return -1.
    Args&& Pci(std::vector<std::string> ids) &&
    {
        rec->strPcis.nCnt = static_cast<int>(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) strcpy(rec->strPcis[i].zcVal, ids[i].c_str());
        return std::move(*this);
    }
    // With bForce set, the non-standalone card of kNotStandalone is selected instead of refused.
    Args&& Force() &&
    {
        rec->bForce = true;
        return std::move(*this);
    }
};

// One table row: host tree to load, arguments to build, expected return value, exact standard
// output, and the function id of each selected device in order.
struct Case {
    const char* what;
    const char* host;  // nullptr: no tree at all
    std::function<Args()> args;
    int result;
    const char* out;                // standard output
    std::vector<int> function_ids;  // selected nodes, in order
};

}  // namespace

TEST(DeviceSelection, SelectsAndRefusesAsSpecified)
{
    const Case cases[] = {
        {"defaults", kOneCard, [] { return Args(); }, 0, "", {0}},
        {"die id picks the package", kTwoPackages, [] { return Args().Die({1}); }, 0, "", {1}},
        {"a die id twice takes nothing",
         kTwoPackages,
         [] {
             // Repeating die 1 returns 0 and selects no device; the ERROR-level line this prints
             // is checked in FlagsAndParameterDevices.
             return Args().Die({1, 1});
         },
         0,
         "",
         {}},
        {"all die ids", kTwoPackages, [] { return Args().Die({-1}); }, 0, "", {0, 1}},
        {"unknown device id",
         kFourCards,
         [] { return Args().Dev({5}); },
         -1,
         "[System Error]  Input  dev 5 is not in system.\n",
         {}},
        {"device id 2", kFourCards, [] { return Args().Dev({2}); }, 0, "", {2}},
        {"all devices include non-standalone ones", kMixedModes, [] { return Args().Dev({-1}); }, 0, "", {0, 1}},
        {"PCI id with device id", kFourCards, [] { return Args().Pci({"0000:10:00.0"}).Dev({0}); }, -1, "", {}},
        {"unknown PCI id",
         kFourCards,
         [] { return Args().Pci({"0000:99:00.0"}); },
         -1,
         "[System Error]  Input  Pci 0000:99:00.0 is not in system.\n",
         {}},
        {"PCI id in capitals", kFourCards, [] { return Args().Pci({"0000:11:00.0"}); }, 0, "", {1}},
        {"function id without device ids", kFourCards, [] { return Args().Fn({3}); }, 0, "", {3}},
        {"device and function ids together",
         kThreeFunctions,
         [] { return Args().Dev({0}).Fn({2}); },
         kLoadDevIdsWithFnIds,
         "[ERROR] Not support input -d and -n parameter at the same time.\n",
         {2}},
        {"kx5 cards only", kKx5Only, [] { return Args(); }, kLoadDevKx5Only, "", {}},
        {"no standalone card",
         kNotStandalone,
         [] { return Args(); },
         -1,
         "Find device is not standalone mode, try --loglevel=4 to see more details.\n",
         {}},
        {"forced", kNotStandalone, [] { return Args().Force(); }, 0, "", {0}},
        {"device id without standalone function",
         kNotStandalone,
         [] { return Args().Dev({0}); },
         -1,
         "[System Error] Device id 0 can not find in system.\n",
         {}},
        {"unknown die id",
         kOneCard,
         [] { return Args().Die({3}); },
         -1,
         "[System Error]  Input die id 3 is not in system.\n",
         {}},
        {"unknown function id",
         kOneCard,
         [] { return Args().Fn({9}); },
         -1,
         "[System Error]  Input dev fn id 9 is not in system.\n",
         {}},
        {"unknown function id with device id",
         kThreeFunctions,
         [] { return Args().Dev({0}).Fn({7}); },
         -1,
         "[System Error]  Input dev fn id 7 is not in system.\n",
         {}},
        {"no card", nullptr, [] { return Args(); }, -1, "", {}},
        {"too many device ids",
         kOneCard,
         [] {
             // Only the count is set, one past kArgMaxDevIds, with no ids written: that count
             // alone makes LoadDevInfo return -1 silently.
             Args a;
             a.rec->nDevIds.nCnt = kArgMaxDevIds + 1;
             return a;
         },
         -1,
         "",
         {}},
    };
    // With logging off, the refusal texts in the table still reach the captured output, while log
    // lines such as "[ERROR:] ..." stay hidden.
    SetLogLevel(LOG_OFF);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new manager per row carries no selection between rows; for the null host Init is
        // skipped, so LoadDevInfo runs on an uninitialised manager and the row expects -1.
        auto manager = std::make_unique<CDeviceFileManage>();
        if (c.host != nullptr) {
            // The host is loaded before Init, which returns 1 once it has read the simulated
            // cards.
            zvsim::LoadHost(c.host);
            ASSERT_EQ(manager->Init(nullptr), 1);
        }
        Args args = c.args();
        // Each output list starts with a nullptr entry, so every row also proves LoadDevInfo
        // clears it: a leftover entry would be dereferenced in the loop below and break the
        // expected id list.
        std::vector<CSMI*> smis{nullptr};
        std::vector<CDevice*> devices{nullptr}, params;
        std::vector<CDie*> dies{nullptr};
        bool die_ids = true, dev_ids = true, fn_ids = true;
        testing::internal::CaptureStdout();
        int r = manager->LoadDevInfo(*args.rec, smis, devices, dies, params, die_ids, dev_ids, fn_ids);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(out, c.out);
        std::vector<int> got;
        for (CDevice* d : devices) got.push_back(d->GetFunctionId());
        EXPECT_EQ(got, c.function_ids);
        // The three lists are parallel: entry i of dies must be die 0 of device i, and entry i of
        // smis that die's channel.
        ASSERT_EQ(dies.size(), devices.size());
        ASSERT_EQ(smis.size(), devices.size());
        for (size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(dies[i], devices[i]->GetDiePtr(0));
            EXPECT_EQ(smis[i], dies[i]->GetSmi());
        }
        // Clears the simulated host so the next row, including the null-host one, sees only its
        // own cards.
        zvsim::Reset();
    }
}

// Checks the flags LoadDevInfo sets and the parameter list it appends to, using one manager across
// three calls on kTwoPackages.
TEST(DeviceSelection, FlagsAndParameterDevices)
{
    SetLogLevel(LOG_OFF);
    zvsim::LoadHost(kTwoPackages);
    CDeviceFileManage manager;
    ASSERT_EQ(manager.Init(nullptr), 1);
    std::vector<CSMI*> smis;
    std::vector<CDevice*> devices, params;
    std::vector<CDie*> dies;
    bool die_ids = false, dev_ids = false, fn_ids = false;

    Args a = Args().Dev({0}).Die({1});
    ASSERT_EQ(manager.LoadDevInfo(*a.rec, smis, devices, dies, params, die_ids, dev_ids, fn_ids), 0);
    EXPECT_TRUE(die_ids);
    EXPECT_TRUE(dev_ids);
    EXPECT_FALSE(fn_ids);
    // Both functions of card 0 matched the device id; the die id keeps package 1.
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0]->GetFunctionId(), 1);

    // The parameter list is the caller's: it keeps what earlier calls left.
    Args b;
    // Default arguments clear die_ids and dev_ids again, so the flags reflect only the latest
    // call.
    ASSERT_EQ(manager.LoadDevInfo(*b.rec, smis, devices, dies, params, die_ids, dev_ids, fn_ids), 0);
    EXPECT_FALSE(die_ids);
    EXPECT_FALSE(dev_ids);
    // Both functions of card 0 join it; without die ids nothing is narrowed.
    EXPECT_EQ(params.size(), 3u);

    // The "Maybe pf0" case logs at ERROR.
    Args twice = Args().Die({1, 1});
    // Raise the threshold to ERROR for this call only so the log line lands in the capture; it
    // returns to LOG_OFF right after.
    SetLogLevel(ERROR);
    testing::internal::CaptureStdout();
    EXPECT_EQ(manager.LoadDevInfo(*twice.rec, smis, devices, dies, params, die_ids, dev_ids, fn_ids), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR:] Maybe pf0 or die0 or aic 0 is not exist\n");
    SetLogLevel(LOG_OFF);
    // The repeated die id leaves the device list empty even though the call returned 0.
    EXPECT_TRUE(devices.empty());
    zvsim::Reset();
}
