// The device tree built from the simulated driver: kx5 cards assembled from
// several records, kx9 functions filed into the physical-card tree, mixed
// hosts, lookups, node lists and rebuilding.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "zvsim_client.h"
#include "zvtools_device.h"
#include "zvtools_log.h"
#include "zvtools_smi.h"

using namespace zvtools;

namespace {

// When ZV_SOURCE_DIR is unset, host files are looked for under ./sim/hosts relative to the working
// directory.
std::string HostFile(const char* name)
{
    const char* src = getenv("ZV_SOURCE_DIR");
    return std::string(src != nullptr ? src : ".") + "/sim/hosts/" + name;
}

class DeviceTreeTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetLogLevel(LOG_OFF);
        // Every test gets a fresh manager with logging off, so no tree carries over between tests.
        manager.reset(new CDeviceFileManage);
    }
    void TearDown() override
    {
        // The manager is released while the host it was built from is still loaded. The simulator
        // is reset afterwards, so the next test starts with no host.
        manager.reset();
        zvsim::Reset();
    }
    void BuildFromFile(const char* name)
    {
        zvsim::LoadHostFile(HostFile(name));
        // Init returns 1 when a tree was built and 0 when there is no device. An ASSERT in a
        // helper only leaves the helper, so the calling test carries on after a failure.
        ASSERT_EQ(manager->Init(nullptr), 1) << name;
    }
    void BuildFromJson(const std::string& json)
    {
        zvsim::LoadHost(json);
        ASSERT_EQ(manager->Init(nullptr), 1);
    }
    std::unique_ptr<CDeviceFileManage> manager;
};

// The field may fill all n bytes with no terminator, so strnlen bounds the copy at n.
std::string Text(const char* field, size_t n) { return std::string(field, strnlen(field, n)); }

// Whether the page holding `p` is in memory (anonymous pages come in on
// their first read or write).
bool PageResident(const void* p)
{
    // The address is rounded down to its page. mincore then reports that one page, and bit 0 of
    // the result byte is set when the page is resident.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    unsigned char in = 0;
    EXPECT_EQ(mincore(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~(page - 1)), page, &in), 0);
    return (in & 1) != 0;
}

}  // namespace

TEST_F(DeviceTreeTest, ThreeRecordsOfOneSerialMakeOneTwelveDieCard)
{
    BuildFromFile("kx5-split-12die.json");
    ASSERT_EQ(manager->GetDeviceNum(), 1);
    EXPECT_EQ(manager->GetTotalDieNum(), 12);
    CDevice* card = manager->GetDevicePtr(0);
    ASSERT_NE(card, nullptr);
    const auto& ext = card->GetExtendInfo();
    EXPECT_EQ(ext.die_num, 12u);
    // multi_record is set because the card was assembled from more than one driver record.
    EXPECT_EQ(ext.multi_record, 1u);
    EXPECT_EQ(ext.card_index, 0u);
    // Header fields come from the record whose die 0 sits at position 0.
    EXPECT_EQ(Text(ext.pcie_slot, sizeof(ext.pcie_slot)), "0000:01:00.0");
    ASSERT_EQ(card->GetDieNum(), 12);
    for (int p = 0; p < 12; ++p) {
        CDie* die = card->GetDiePtr(p);
        ASSERT_NE(die, nullptr);
        EXPECT_EQ(die->GetDieInfo().die_id_in_card, static_cast<uint32_t>(p));
        EXPECT_EQ(die->GetDieInfo().inventory_done, 1u);
        EXPECT_EQ(die->GetCardId(), 0);  // dies of records 1 and 2 belong to card 0 too
        EXPECT_EQ(card->GetDiePtrByID(p), die);
        // Each die's index leads back to that same die object through the manager's lookup.
        EXPECT_EQ(manager->GetDiePtrByIndex(static_cast<int>(die->GetDieIndex())), die);
        CSMI* smi = die->GetSmi();
        ASSERT_NE(smi, nullptr);
        // Every die shares die 0's master SMI. The admin SMI is that of the even die of its pair,
        // for example position 5 gets position 4's.
        EXPECT_EQ(smi->GetMasterSMI(), card->GetDiePtr(0)->GetSmi());
        EXPECT_EQ(smi->GetAdminSMI(), card->GetDiePtr(p & ~1)->GetSmi());
        EXPECT_EQ(smi->m_nChipType, 0u);
    }
    // The die of record 2, die 3 (die index 0x203) is position 11 of card 0.
    EXPECT_EQ(manager->GetDevicePtrByDieIndex(0x203), card);
    EXPECT_EQ(manager->GetDeviceIndex(0), 0);
    EXPECT_EQ(manager->GetDieNumByDevID(0), 12);
}

TEST_F(DeviceTreeTest, Kx9CardWithTwoPfsAndThreeVfs)
{
    BuildFromFile("kx9-2pf-3vf.json");
    const zvtools_v2_device_in_host_info* host = manager->GetHostInfo();
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->card_num, 1u);
    // Five functions: two PFs and three VFs.
    EXPECT_EQ(host->fn_num, 5);
    EXPECT_EQ(host->pf_num, 2);
    EXPECT_EQ(host->vf_num, 3);
    const zvtools_v2_aic_info& card = host->aic_info[0];
    EXPECT_EQ(card.package_num, 1u);
    EXPECT_EQ(card.fn_num, 5u);
    EXPECT_EQ(card.packages[0].pfs[0].has_vf, 1u);
    EXPECT_EQ(card.packages[0].pfs[0].vf_num, 3u);
    EXPECT_EQ(card.packages[0].pfs[1].has_vf, 0u);
    for (int v = 0; v < 3; ++v) EXPECT_EQ(card.packages[0].pfs[0].vfs[v].valid, 1u) << v;

    // Device list: PF 0, its three VFs, then PF 1.
    ASSERT_EQ(manager->GetDeviceNum(), 5);
    CDevice* pf0 = manager->GetDevicePtr(0);
    EXPECT_EQ(card.primary_device, pf0);
    EXPECT_EQ(card.packages[0].primary_device, pf0);
    EXPECT_EQ(card.packages[0].pfs[0].pf.device, pf0);
    EXPECT_EQ(manager->GetDevicePtr(4), card.packages[0].pfs[1].pf.device);
    for (int i = 0; i < 5; ++i) {
        CDevice* node = manager->GetDevicePtr(i);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetCardIndex(), 0);
        // Positions 1 to 3 are PF 0's VFs, so only those report the VF flag.
        const bool vf = i >= 1 && i <= 3;
        ASSERT_GE(node->GetDieNum(), 1);
        EXPECT_EQ(node->GetDiePtr(0)->GetSmi()->GetVfFlag(), vf) << i;
        EXPECT_EQ(node->GetDiePtr(0)->GetSmi()->m_nChipType, 1u);
    }
    EXPECT_EQ(manager->GetDevicePtrByAicId(0), pf0);
}

TEST_F(DeviceTreeTest, MixedHostKeepsBothKinds)
{
    BuildFromFile("mixed-kx5-kx9.json");
    // kx5 cards first in record order, then the kx9 functions.
    ASSERT_EQ(manager->GetDeviceNum(), 4);
    // board_type 0 marks a kx5 device and 1 a kx9 one.
    EXPECT_EQ(manager->GetDevicePtr(0)->GetDeviceInfo().board_type, 0u);
    EXPECT_EQ(manager->GetDevicePtr(0)->GetDieNum(), 1);
    EXPECT_EQ(manager->GetDevicePtr(1)->GetDeviceInfo().board_type, 0u);
    EXPECT_EQ(manager->GetDevicePtr(1)->GetDieNum(), 4);
    EXPECT_EQ(manager->GetDevicePtr(2)->GetDeviceInfo().board_type, 1u);
    EXPECT_EQ(manager->GetDevicePtr(3)->GetDeviceInfo().board_type, 1u);
    EXPECT_EQ(manager->GetHostInfo()->card_num, 2u);
}

TEST_F(DeviceTreeTest, SplitKx5CardBesideKx9Card)
{
    BuildFromJson(R"({"cards": [
      {"chip": "kx5", "card_type": "KR38", "sn": "SPLIT", "pci_bus": "0000:01:00.0", "dies": [{}, {}]},
      {"chip": "kx5", "card_type": "KR38", "sn": "SPLIT", "pci_bus": "0000:02:00.0", "dies": [{}, {}]},
      {"chip": "kx9", "card_type": "KP3888", "sn": "NINE", "pci_bus": "0000:03:00.0"}]})");
    // The two SPLIT records, with two dies each, merge into one four-die device. The kx9 card
    // becomes device 1.
    ASSERT_EQ(manager->GetDeviceNum(), 2);
    EXPECT_EQ(manager->GetDevicePtr(0)->GetDieNum(), 4);
    EXPECT_EQ(manager->GetDevicePtr(1)->GetDeviceInfo().board_type, 1u);
    // unid holds the card's serial number.
    EXPECT_EQ(Text(manager->GetDevicePtr(1)->GetDeviceInfo().unid, 32), "NINE");
}

TEST_F(DeviceTreeTest, SixtyFourCards)
{
    BuildFromFile("kx9-64cards.json");
    EXPECT_EQ(manager->GetDeviceNum(), 64);
    EXPECT_EQ(manager->GetHostInfo()->card_num, 64u);
    // Steps of 21 check cards 0, 21, 42 and 63, so both the first and the last card are covered.
    for (int c = 0; c < 64; c += 21) {
        CDevice* node = manager->GetDevicePtrByAicId(c);
        ASSERT_NE(node, nullptr) << c;
        EXPECT_EQ(node->GetCardIndex(), c);
        EXPECT_EQ(manager->GetDevicePtrByID(c), node);
    }
}

// A card's function slots are tens of KiB each: building the tree must not
// bring in the pages of the virtual-function slots of an entry that filed
// none (each page costs a fault; 64 cards with seven empty slots each were
// 448 of the 64-card summary's faults).
TEST_F(DeviceTreeTest, EmptyVirtualFunctionSlotsAreNotRead)
{
    BuildFromFile("kx9-64cards.json");
    const zvtools_v2_device_in_host_info* host = manager->GetHostInfo();
    ASSERT_NE(host, nullptr);
    // Steps of 9 sample cards 0, 9, …, 63.
    for (uint32_t c = 0; c < host->card_num; c += 9) {
        const zvtools_v2_pf_info& entry = host->aic_info[c].packages[0].pfs[0];
        ASSERT_EQ(entry.pf.valid, 1u) << c;
        ASSERT_EQ(entry.has_vf, 0u) << c;
        // Slot 0's first page may hold the end of the filed function's record.
        for (int v = 1; v < ZVTOOLS_TREE_VFS; ++v) EXPECT_FALSE(PageResident(&entry.vfs[v].valid)) << c << "/" << v;
    }
    // The virtual functions of a host that has them are all in the tree.
    manager.reset(new CDeviceFileManage);
    zvsim::Reset();
    BuildFromFile("kx9-2pf-3vf.json");
    EXPECT_EQ(manager->GetDeviceNum(), 5);
}

TEST_F(DeviceTreeTest, LookupsAndTheirRefusals)
{
    BuildFromJson(R"({"cards": [
      {"chip": "kx9", "card_type": "KP3888", "sn": "A", "pci_bus": "0000:0a:00.0", "dies": [{}, {}]},
      {"chip": "kx9", "card_type": "KP3888", "sn": "B", "pci_bus": "0000:0b:00.0", "dies": [{}, {}]}]})");
    ASSERT_EQ(manager->GetDeviceNum(), 2);
    CDevice* second = manager->GetDevicePtr(1);

    struct Case {
        const char* what;
        std::function<bool()> holds;
        const char* log;  // ERROR line printed, or "" for none
    } cases[] = {
        {"unknown id", [&] { return manager->GetDevicePtrByID(7) == nullptr; },
         "[ERROR:] Parameter [-1] out of range.\n"},
        {"no second die on device 0... of a one-die position", [&] { return manager->GetDieIndxByID(0, 2) == -1; },
         "[ERROR:] Parameter [2] out of range.\n"},
        {"die index of device 1, die 1", [&] { return manager->GetDieIndxByID(1, 1) == 0x101; }, ""},
        {"PCI text in other case", [&] { return manager->GetDevicePtrByPci("0000:0B:00.0") == second; }, ""},
        {"empty PCI text", [&] { return manager->GetDevicePtrByPci("") == nullptr; }, ""},
        {"PCI id 0", [&] { return manager->GetDevicePtrByPci(0u) == nullptr; }, ""},
        {"negative position", [&] { return manager->GetDevicePtr(-1) == nullptr; },
         "[ERROR:] Parameter [-1] out of range.\n"},
        {"card index past the end", [&] { return manager->GetDevicePtrByAicId(2) == nullptr; },
         "[ERROR:] Parameter [2] out of range.\n"},
        {"die by position", [&] { return manager->GetDiePtrById(1, 1) == second->GetDiePtr(1); }, ""},
        {"unknown die index", [&] { return manager->GetDiePtrByIndex(0x305) == nullptr; }, ""},
    };
    for (const auto& c : cases) {
        // ERROR logging is on only for the call, and stdout is captured around it, so each case's
        // error line is compared exactly and nothing else is printed.
        SetLogLevel(ERROR);
        testing::internal::CaptureStdout();
        bool ok = c.holds();
        std::string out = testing::internal::GetCapturedStdout();
        SetLogLevel(LOG_OFF);
        EXPECT_TRUE(ok) << c.what;
        EXPECT_EQ(out, c.log) << c.what;
    }

    auto video = manager->GetVideoNodeList();
    auto zvcc = manager->GetZvccNodeList();
    ASSERT_EQ(video.size(), 4u);
    ASSERT_EQ(zvcc.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Node lists hold one entry per die in device order. For example, entry 3 is device 1, die
        // 1.
        const CDie* die = manager->GetDevicePtr(static_cast<int>(i / 2))->GetDiePtr(static_cast<int>(i % 2));
        EXPECT_EQ(std::string(video[i].name), Text(die->GetDieInfo().node_video.name, 32));
        EXPECT_EQ(std::string(zvcc[i].name), Text(die->GetDieInfo().node_zvcc.name, 32));
        // Each returned name must end within its own array.
        EXPECT_NE(memchr(video[i].name, '\0', sizeof(video[i].name)), nullptr);
    }
}

TEST_F(DeviceTreeTest, DeInitReleasesAndInitRebuilds)
{
    BuildFromFile("kx5-1card-4die.json");
    EXPECT_EQ(manager->GetDeviceNum(), 1);
    EXPECT_NE(manager->GetHost(), nullptr);
    EXPECT_EQ(manager->Init(nullptr), 1);  // already built
    // The first DeInit releases the tree and returns 1. A second call has nothing to release and
    // returns 0.
    EXPECT_EQ(manager->DeInit(), 1);
    EXPECT_EQ(manager->DeInit(), 0);
    EXPECT_EQ(manager->GetHost(), nullptr);
    EXPECT_EQ(manager->GetDeviceNum(), 0);

    // The same manager object can be built again from another host after DeInit.
    zvsim::LoadHostFile(HostFile("kx9-2pf-3vf.json"));
    ASSERT_EQ(manager->Init(nullptr), 1);
    EXPECT_EQ(manager->GetDeviceNum(), 5);
}

TEST_F(DeviceTreeTest, NoDeviceGivesNoTree)
{
    zvsim::LoadHostFile(HostFile("none.json"));
    // With no device, Init returns 0 and leaves no host.
    EXPECT_EQ(manager->Init(nullptr), 0);
    EXPECT_EQ(manager->GetDeviceNum(), 0);
    EXPECT_EQ(manager->GetHost(), nullptr);
}
