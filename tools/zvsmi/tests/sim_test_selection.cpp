// Die selection of zvsmi against simulated hosts: the selection context and
// the task levels that turn it into target channels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "smi_device_select.h"
#include "smi_options.h"
#include "smi_task.h"
#include "zvsim_client.h"
#include "zvtools_hardware.h"
#include "zvtools_log.h"
#include "zvtools_smi.h"
#include "zv_test_case.h"

namespace {

// The comma expression silences the tool's log at static initialisation, before any selection
// runs; the value is unused.
const bool kQuiet = (zvtools::SetLogLevel(zvtools::LOG_OFF), true);

// One kx5 card of four dies; its PCI text has lower-case hexadecimal digits.
const char kKx5FourDies[] = R"({"cards": [
  {"chip": "kx5", "card_type": "KR38", "sn": "ZV5SEL0000001", "pci_bus": "0000:0a:00.0",
   "dies": [{}, {}, {}, {}]}]})";

// Two kx5 cards of one die each.
const char kKx5TwoCards[] = R"({"cards": [
  {"chip": "kx5", "card_type": "KR3B", "sn": "ZV5SEL0000002", "pci_bus": "0000:01:00.0"},
  {"chip": "kx5", "card_type": "KR3B", "sn": "ZV5SEL0000003", "pci_bus": "0000:02:00.0"}]})";

// A concrete task whose command does nothing. It has an empty usage and description, both flags
// false and no chip usage texts, so the tests exercise only the base class's level-driven
// selection and entry builders.
class Probe : public CPhysicalTask {
public:
    explicit Probe(int level) : CPhysicalTask("", "", false, false, {}, level) {}
    int ExecCmd(std::vector<std::string>&) override { return 0; }
};

struct Selected {
    int rc = 0;
    std::string out;
    std::vector<unsigned> dies;  // die indexes of the selected channels
};

// A null channel maps to 0xffffffff, so it shows up as a mismatch in the comparison instead of
// being dereferenced. The expected values put the card above the low byte and the die in it: card
// 1, die 0 gives 0x100.
std::vector<unsigned> DieIndexes(const std::vector<zvtools::CSMI*>& smis)
{
    std::vector<unsigned> v;
    for (zvtools::CSMI* s : smis) v.push_back(s != nullptr ? s->GetDieIndex() : 0xffffffffu);
    return v;
}

// Loads the host, builds the tree afresh and selects with the command line.
Selected Select(const char* host, std::vector<std::string> args)
{
    // The simulated host is loaded first, and then the selection singleton is reset so no earlier
    // test's tree or device parameters carry into this one.
    zvsim::LoadHost(host);
    CSmiDeviceSelect* sel = SmiDeviceSelect();
    if (sel->bInited) sel->DeInit();
    sel->m_pDevListDevParam.clear();
    sel->bDevFnParam = false;

    // The parser needs a program name and a command word. gettemp is appended only so the line
    // parses; its task is never run here.
    args.insert(args.begin(), "zvsmi");
    args.push_back("gettemp");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    std::unique_ptr<T_ARG_INFO> rec(new T_ARG_INFO);
    std::memset(rec.get(), 0, sizeof(T_ARG_INFO));
    Selected s;
    EXPECT_EQ(ParseSmiCommand(rec.get(), static_cast<int>(argv.size()), argv.data()), smi::kParseOk);
    EXPECT_EQ(sel->Init(rec.get()), 0);
    testing::internal::CaptureStdout();
    // The loader's return code and everything it prints are kept, because the error cases compare
    // both.
    s.rc = sel->__LoadDevInfo(rec.get());
    s.out = testing::internal::GetCapturedStdout();
    // The selected channels are copied out of the singleton now, since the next Select replaces
    // them.
    s.dies = DieIndexes(sel->m_pSmiList__);
    return s;
}

// Each row begins with the case name that CaseName turns into the test's name, followed by the
// host, the arguments and the expected code, output and die indexes.
struct Kx5Case : zvtest::NamedCase<Kx5Case> {
    const char* host;
    std::vector<std::string> args;
    int rc;
    std::string out;
    std::vector<unsigned> dies;
};

class Kx5Selection : public testing::TestWithParam<Kx5Case> {};

TEST_P(Kx5Selection, ChoosesTheNamedDies)
{
    ASSERT_TRUE(zvsim::Available());
    const Kx5Case& c = GetParam();
    const Selected s = Select(c.host, c.args);
    EXPECT_EQ(s.rc, c.rc);
    EXPECT_EQ(s.out, c.out);
    EXPECT_EQ(s.dies, c.dies);
}

std::vector<Kx5Case> Kx5Cases()
{
    return {
        {"first_die_by_default", kKx5FourDies, {}, 0, "", {0x000}},
        {"die_ids_select_dies", kKx5FourDies, {"-i", "2"}, 0, "", {0x002}},
        {"two_die_ids", kKx5FourDies, {"-d", "0", "-i", "3,1"}, 0, "", {0x001, 0x003}},
        {"all_dies_of_all_cards", kKx5FourDies, {"-d", "all", "-i", "all"}, 0, "", {0x000, 0x001, 0x002, 0x003}},
        {"pci_text_ignores_case", kKx5FourDies, {"-p", "0000:0A:00.0"}, 0, "", {0x000, 0x001, 0x002, 0x003}},
        {"pci_with_die_id", kKx5FourDies, {"-p", "0000:0A:00.0", "-i", "2"}, 0, "", {0x002}},
        {"second_card", kKx5TwoCards, {"-d", "1"}, 0, "", {0x100}},
        {"both_cards", kKx5TwoCards, {"-d", "0,1"}, 0, "", {0x000, 0x100}},
        {"missing_die",
         kKx5FourDies,
         {"-i", "7"},
         -1,
         "[System Error]   Input  die id 7 is not in device id 0\n\n",
         {}},
        {"function_ids_refused",
         kKx5FourDies,
         {"-n", "0"},
         -1,
         "[System Error]   KX5 not support to input -n parameter.\n\n",
         {}},
        // Unknown device and PCI ids are refused by the tree's own selection.
        {"missing_device", kKx5TwoCards, {"-d", "5"}, -1, "[System Error]  Input  dev 5 is not in system.\n", {}},
        {"missing_pci",
         kKx5TwoCards,
         {"-p", "0000:09:00.0"},
         -1,
         "[System Error]  Input  Pci 0000:09:00.0 is not in system.\n",
         {}},
    };
}

// CaseName is the name generator, so each instance is reported under its row's name.
INSTANTIATE_TEST_SUITE_P(Selection, Kx5Selection, testing::ValuesIn(Kx5Cases()), zvtest::CaseName());

TEST(TaskLevels, DieLevelTakesTheSelectedDiesOrEveryDieOfTheCards)
{
    ASSERT_TRUE(zvsim::Available());
    // SetDevices reads the selection singleton that Select leaves behind, so every SetDevices call
    // here must follow the Select it depends on.
    Probe die(kLevelDie);
    Select(kKx5FourDies, {"-i", "1,2"});
    die.SetDevices();
    EXPECT_EQ(DieIndexes(die.vecSmiList), (std::vector<unsigned>{0x001, 0x002}));

    Select(kKx5FourDies, {});
    die.SetDevices();  // no ids: every die of every card
    EXPECT_EQ(DieIndexes(die.vecSmiList), (std::vector<unsigned>{0x000, 0x001, 0x002, 0x003}));
    // The four dies share one card, so the device list holds a single entry.
    EXPECT_EQ(die.vecDevList.size(), 1u);
}

TEST(TaskLevels, CardLevelTakesOneChannelPerCard)
{
    ASSERT_TRUE(zvsim::Available());
    Probe card(kLevelCard);
    Select(kKx5TwoCards, {});
    card.SetDevices();
    // Card level keeps only the first channel of each card, die 0 of cards 0 and 1.
    EXPECT_EQ(DieIndexes(card.vecSmiList), (std::vector<unsigned>{0x000, 0x100}));
}

TEST(TaskLevels, UnknownLevelLeavesTheListsEmpty)
{
    ASSERT_TRUE(zvsim::Available());
    // 7 is not one of the level constants, and SetDevices fills none of the three lists for it.
    Probe odd(7);
    Select(kKx5TwoCards, {});
    odd.SetDevices();
    EXPECT_TRUE(odd.vecSmiList.empty());
    EXPECT_TRUE(odd.vecDevList.empty());
    EXPECT_TRUE(odd.vecDieList.empty());
}

const char kKx9One[] = R"({"cards": [
  {"chip": "kx9", "card_type": "KP3888", "sn": "ZV9SEL0000001", "pci_bus": "0000:02:00.0", "aic_id": 0}]})";

// A kx9 card with two physical functions and one virtual function.
const char kKx9Functions[] = R"({"cards": [
  {"chip": "kx9", "card_type": "KP3888", "sn": "ZV9FN00000001", "pci_bus": "0000:01:00.0", "aic_id": 0, "pfn": 0,
   "sriov_num": 1, "total_pf_per_card": 2},
  {"chip": "kx9", "card_type": "KP3888", "sn": "ZV9FN00000001", "pci_bus": "0000:01:00.1", "aic_id": 0, "pfn": 1,
   "total_pf_per_card": 2},
  {"chip": "kx9", "card_type": "KP3888", "sn": "ZV9FN00000001", "pci_bus": "0000:01:00.2", "aic_id": 0, "pfn": 0,
   "vf": true, "vfn": 0}]})";

// The kx9 tree has three entries for one card: two physical functions, one of them secondary, and
// one virtual function. Card level yields a single channel while the device list still takes all
// three.
TEST(TaskLevels, CardLevelSkipsSecondaryAndVirtualFunctions)
{
    ASSERT_TRUE(zvsim::Available());
    Probe card(kLevelCard);
    const Selected s = Select(kKx9Functions, {});
    ASSERT_EQ(s.rc, 0) << s.out;
    card.SetDevices();
    ASSERT_EQ(card.vecSmiList.size(), 1u);
    EXPECT_EQ(card.vecDevList.size(), 3u);  // every function of the tree
}

// Two kx9 cards whose package ids run against their order.
const char kKx9Packages[] = R"({"cards": [
  {"chip": "kx9", "card_type": "KP3888", "sn": "ZV9PKG0000001", "pci_bus": "0000:01:00.0", "aic_id": 0, "pkg_id": 1},
  {"chip": "kx9", "card_type": "KP3888", "sn": "ZV9PKG0000002", "pci_bus": "0000:02:00.0", "aic_id": 1, "pkg_id": 0}]})";

TEST(TaskLevels, PackageLevelSelectsDiesByPackageId)
{
    ASSERT_TRUE(zvsim::Available());
    Probe package(kLevelPackage);
    // The package ids run against the card order, so die id 0 at package level matches card 1,
    // whose pkg_id is 0. Its channel is 0x100 rather than card 0's 0x000.
    const Selected s = Select(kKx9Packages, {"-d", "all", "-i", "0"});
    ASSERT_EQ(s.rc, 0) << s.out;
    package.SetDevices();
    EXPECT_EQ(DieIndexes(package.vecSmiList), (std::vector<unsigned>{0x100}));  // the card of package 0

    Select(kKx9Packages, {});
    package.SetDevices();  // no ids: every die of every card
    EXPECT_EQ(DieIndexes(package.vecSmiList), (std::vector<unsigned>{0x000, 0x100}));
}

TEST(EntryBuilders, DieEntryCarriesTheCardIdentity)
{
    ASSERT_TRUE(zvsim::Available());
    Probe task(kLevelDie);
    const Selected s = Select(kKx9One, {});
    ASSERT_EQ(s.rc, 0) << s.out;
    zvtools::CSMI* smi = SmiDeviceSelect()->m_pSmiList__.at(0);
    // The die entry writes eight identity pairs in a fixed order into the header list, and each
    // pair is also looked up through the map.
    EXPECT_EQ(task.BuildDieEntry(0, &smi->GetDevInfo()), 0);
    const PairList expected = {
        {"SN", "ZV9SEL0000001"}, {"pci_bus", "0000:02:00.0"}, {"dieIndex", "0x00000000"}, {"devId", "0"},
        {"dieId", "0"},          {"cardType", "KP3888"},      {"board_type", "1"},        {"aicId", "0"}};
    EXPECT_EQ(task.vecEntryHeader, expected);
    EXPECT_EQ(task.mapEntryHeader.at("dieIndex"), "0x00000000");

    // A second die entry without emptying the list in between appends again.
    task.BuildDieEntry(1, &smi->GetDevInfo());
    // BuildDieEntry appends without clearing, so a second call doubles the list: 2 × 8 = 16 pairs.
    EXPECT_EQ(task.vecEntryHeader.size(), 16u);
}

TEST(EntryBuilders, DeviceEntryPrintsItsHeaderOnlyInTableMode)
{
    ASSERT_TRUE(zvsim::Available());
    Probe task(kLevelDie);
    const Selected s = Select(kKx5FourDies, {"-i", "2"});
    ASSERT_EQ(s.rc, 0) << s.out;
    zvtools::CSMI* smi = SmiDeviceSelect()->m_pSmiList__.at(0);
    const int32_t kx5Card[2] = {0, 0};
    testing::internal::CaptureStdout();
    // With the card array {0, 0}, the header names device, die and die index between rules of '='
    // and '-', and the entry header keeps only those three pairs.
    EXPECT_EQ(task.BuildDeviceEntry(3, &smi->GetDevInfo(), kx5Card), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(69, '=') + "\nAppointed Device Entry:3 Device_Id:0 Die_Id:2 Die_Index:0x00000002\n" +
                  std::string(69, '-') + "\n");
    EXPECT_EQ(task.vecEntryHeader, (PairList{{"dieIndex", "0x00000002"}, {"devId", "0"}, {"dieId", "2"}}));

    const Selected k9 = Select(kKx9One, {});
    ASSERT_EQ(k9.rc, 0) << k9.out;
    zvtools::CSMI* smi9 = SmiDeviceSelect()->m_pSmiList__.at(0);
    const int32_t kx9Card[2] = {1, 7};
    testing::internal::CaptureStdout();
    // With {1, 7}, the header names the 7 as Aic_Id along with the card's serial number and PCI
    // address, using wider rules.
    task.BuildDeviceEntry(0, &smi9->GetDevInfo(), kx9Card);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(73, '=') + "\nAppointed Device Entry:0 Aic_Id:7 SN:ZV9SEL0000001 Pci_Bus:0000:02:00.0\n" +
                  std::string(73, '-') + "\n");

    // In JSON or plain mode nothing is printed. Both flags live on the shared singleton, so they
    // are reset afterwards for later tests.
    for (bool json : {true, false}) {
        SmiDeviceSelect()->bJson = json;
        SmiDeviceSelect()->bPlain = !json;
        testing::internal::CaptureStdout();
        task.BuildDeviceEntry(0, &smi9->GetDevInfo(), kx9Card);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << json;
    }
    SmiDeviceSelect()->bJson = false;
    SmiDeviceSelect()->bPlain = false;
}

TEST(EntryBuilders, UnknownCardIsReportedNotRead)
{
    ASSERT_TRUE(zvsim::Available());
    Probe task(kLevelDie);
    Select(kKx9One, {});
    // Device 42 is absent from the one-card tree. BuildDieEntry returns nonzero and prints the
    // error instead of reading the card.
    const zvtools::T_SMI_DEV_INFO ghost{42, 0, 42u << 8};
    testing::internal::CaptureStdout();
    EXPECT_NE(task.BuildDieEntry(0, &ghost), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[System Error]   Device 42 can not find in the system\n");
}

}  // namespace
