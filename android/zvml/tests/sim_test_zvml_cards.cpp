// Initialisation counting, the card table and its handles, card and die
// records with the numbers of their device nodes, and bad input.
#include <cstring>
#include <vector>

#include "zvml_test_util.h"

using zvmltest::Sample;

namespace {

// Packs the major into the upper 16 bits and the minor into the lower 16 bits, so Numbers(320, 0)
// is 20971520.
uint32_t Numbers(uint32_t major, uint32_t minor) { return (major << 16) | minor; }

}  // namespace

// Each successful init adds one to a count and each shutdown takes one off. Queries work only
// while the count is above zero.
TEST(ZvmlInit, CountsCallsAndReleasesAtTheLastShutdown)
{
    ASSERT_TRUE(zvsim::Available());
    zvmlSetLogLevel(6);
    zvmltest::LoadSample();
    unsigned count = 0;
    EXPECT_EQ(zvmlGetCardCount(&count), ZVML_ERROR_UNINITIALIZED);
    EXPECT_EQ(zvmlInit(), ZVML_SUCCESS);
    EXPECT_EQ(zvmlInit(), ZVML_SUCCESS);  // only counted
    EXPECT_EQ(zvmlShutDown(), ZVML_SUCCESS);
    EXPECT_EQ(zvmlGetCardCount(&count), ZVML_SUCCESS);  // still initialised
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(zvmlShutDown(), ZVML_SUCCESS);
    EXPECT_EQ(zvmlGetCardCount(&count), ZVML_ERROR_UNINITIALIZED);
    // A shutdown without an init has nothing to undo: it says so and leaves
    // the count at 0, so the next init initialises.
    EXPECT_EQ(zvmlShutDown(), ZVML_ERROR_UNINITIALIZED);
    EXPECT_EQ(zvmlShutDown(), ZVML_ERROR_UNINITIALIZED);
    EXPECT_EQ(zvmlInit(), ZVML_SUCCESS);
    EXPECT_EQ(zvmlGetCardCount(&count), ZVML_SUCCESS);
    EXPECT_EQ(zvmlInit(), ZVML_SUCCESS);  // only counted
    EXPECT_EQ(zvmlShutDown(), ZVML_SUCCESS);
    EXPECT_EQ(zvmlGetCardCount(&count), ZVML_SUCCESS);
    EXPECT_EQ(zvmlShutDown(), ZVML_SUCCESS);
    EXPECT_EQ(zvmlGetCardCount(&count), ZVML_ERROR_UNINITIALIZED);
    // Resets the simulator so later tests start from their own host file.
    zvsim::Reset();
}

// A failed init is not counted: the count never says initialised while
// nothing is, and the next init scans again.
TEST(ZvmlInit, FailedInitIsNotCounted)
{
    ASSERT_TRUE(zvsim::Available());
    zvmlSetLogLevel(6);
    unsigned count = 0;
    // A host file with no cards makes init fail with ZVML_ERROR_CARD_EMPTY.
    zvsim::LoadHostFile(zvmltest::HostPath("none.json"));
    EXPECT_EQ(zvmlInit(), ZVML_ERROR_CARD_EMPTY);
    EXPECT_EQ(zvmlInit(), ZVML_ERROR_CARD_EMPTY);  // scanned again, still no card
    EXPECT_EQ(zvmlGetCardCount(&count), ZVML_ERROR_UNINITIALIZED);
    zvmltest::LoadSample();
    EXPECT_EQ(zvmlInit(), ZVML_SUCCESS);  // the cards are there now
    EXPECT_EQ(zvmlGetCardCount(&count), ZVML_SUCCESS);
    EXPECT_EQ(count, 3u);
    // One shutdown undoes the one init that succeeded.
    EXPECT_EQ(zvmlShutDown(), ZVML_SUCCESS);
    EXPECT_EQ(zvmlGetCardCount(&count), ZVML_ERROR_UNINITIALIZED);
    EXPECT_EQ(zvmlShutDown(), ZVML_ERROR_UNINITIALIZED);
    zvsim::Reset();
}

// After an init that found no card, a shutdown must report uninitialised, and a later init with
// cards present must succeed.
TEST(ZvmlInit, NoCardIsCountedAndScannedAgain)
{
    ASSERT_TRUE(zvsim::Available());
    zvmlSetLogLevel(6);
    zvsim::LoadHostFile(zvmltest::HostPath("none.json"));
    EXPECT_EQ(zvmlInit(), ZVML_ERROR_CARD_EMPTY);
    unsigned count = 0;
    EXPECT_EQ(zvmlGetCardCount(&count), ZVML_ERROR_UNINITIALIZED);
    EXPECT_EQ(zvmlShutDown(), ZVML_ERROR_UNINITIALIZED);
    zvmltest::LoadSample();
    EXPECT_EQ(zvmlInit(), ZVML_SUCCESS);
    EXPECT_EQ(zvmlGetCardCount(&count), ZVML_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(zvmlShutDown(), ZVML_SUCCESS);
    zvsim::Reset();
}

TEST_F(Sample, PciRecordNamesTheCardsNodes)
{
    zvmlPciInfo_struct pci;
    // Filled with 0xAB so every field checked below must have been written by the call.
    std::memset(&pci, 0xAB, sizeof pci);
    ASSERT_EQ(zvmlGetPciInfo(card0, &pci), ZVML_SUCCESS);
    EXPECT_STREQ(pci.busId, "0000:3b:00.0");
    EXPECT_EQ(pci.domain, 0u);
    EXPECT_EQ(pci.bus, 0x3bu);
    EXPECT_EQ(pci.device, 0u);
    EXPECT_EQ(pci.pciId, 33561286u);
    EXPECT_EQ(pci.pciSubId, 4660u);
    EXPECT_STREQ(pci.pcieCardBaseInfo.name, "kchar:0");
    EXPECT_EQ(pci.pcieCardBaseInfo.majorMinor.value, Numbers(320, 0));
    EXPECT_STREQ(pci.versionNode.name, "tarnwick0_version");
    EXPECT_EQ(pci.versionNode.majorMinor.value, Numbers(326, 0));
    EXPECT_STREQ(pci.controlNode.name, "tarnwick0_ctl");
    EXPECT_EQ(pci.controlNode.majorMinor.value, Numbers(321, 0));
    // Card 2's kchar node is missing from /dev.
    EXPECT_EQ(zvmlGetPciInfo(card2, &pci), ZVML_ERROR_PCIE_MAJOR);

    zvmlNodeAttr_struct manage;
    // The manage node is asked for without any card handle.
    ASSERT_EQ(zvmlGetManageNodeAttribute(&manage), ZVML_SUCCESS);
    EXPECT_STREQ(manage.name, "zvtools");
    EXPECT_EQ(manage.majorMinor.value, Numbers(327, 0));
}

TEST_F(Sample, CardInfoStopsAtTheCardWithoutItsNode)
{
    std::vector<zvmlCardInfo_struct> info(3);
    unsigned count = 77;
    // With too little capacity the call fails before writing and leaves the count at 77.
    // zvmlGetDieInfo differs: it reports the count needed.
    EXPECT_EQ(zvmlGetCardInfo(&count, info.data(), 2), ZVML_ERROR_MEMORY_INSUFFICIENT);
    EXPECT_EQ(count, 77u);
    // With room for all three cards, cards 0 and 1 are filled and the count is set to 3. Card 2's
    // missing node then ends the call with ZVML_ERROR_PCIE_MAJOR.
    EXPECT_EQ(zvmlGetCardInfo(&count, info.data(), 3), ZVML_ERROR_PCIE_MAJOR);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(info[0].cardId, 0);
    EXPECT_STREQ(info[0].uuid, "ZV5ML00000001");
    EXPECT_STREQ(info[0].cardType, "KR3B");
    EXPECT_STREQ(info[0].manageNode.name, "zvtools");
    EXPECT_EQ(info[0].dieCount, 2u);
    EXPECT_EQ(info[0].dieInfo[1].dieIndex, 0x1000001u);
    EXPECT_EQ(info[1].cardId, 1);
    EXPECT_STREQ(info[1].cardType, "KT3N");
    EXPECT_STREQ(info[1].pciInfo.busId, "0000:5e:00.0");
}

TEST_F(Sample, DieRecordsNameTheirNodes)
{
    zvmlDieInfo_struct dies[2];
    unsigned count = 0;
    // A capacity of 1 for two dies fails, but 2 is still reported as the count needed.
    EXPECT_EQ(zvmlGetDieInfo(card0, dies, &count, 1), ZVML_ERROR_MEMORY_INSUFFICIENT);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(zvmlGetDieInfo(card0, dies, &count, 2), ZVML_SUCCESS);
    struct Case {
        unsigned index;
        const char* first;
        const char* render;
        const char* video;
        unsigned minor;
    } cases[] = {{0x0, "zvcc0", "zvrender0", "tarnwick_video0", 0},
                 {0x1000001, "zvcc1", "zvrender1", "tarnwick_video1", 1}};
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(dies[i].dieIndex, c.index);
        EXPECT_STREQ(dies[i].firstNode.name, c.first);
        EXPECT_EQ(dies[i].firstNode.majorMinor.value, Numbers(322, c.minor));
        EXPECT_STREQ(dies[i].renderNode.name, c.render);
        EXPECT_EQ(dies[i].renderNode.majorMinor.value, Numbers(324, c.minor));
        EXPECT_STREQ(dies[i].videoNode.name, c.video);
        EXPECT_EQ(dies[i].videoNode.majorMinor.value, Numbers(323, c.minor));
    }
}

TEST_F(Sample, DeviceNodeListsSkipVirtualFunctionsAndClearWhatTheyDoNotWrite)
{
    unsigned count = 0;
    ASSERT_EQ(zvmlGetCodecDeviceCount(&count), ZVML_SUCCESS);
    EXPECT_EQ(count, 4u);  // the virtual function's die counts
    ASSERT_EQ(zvmlGetAiDeviceCount(&count), ZVML_SUCCESS);
    EXPECT_EQ(count, 4u);
    zvmlDevNode_struct nodes[5];
    // A capacity of 3 is one short of the four codec devices.
    EXPECT_EQ(zvmlGetCodecDevInfo(nodes, 3), ZVML_ERROR_MEMORY_INSUFFICIENT);
    // The 0xAB fill shows which entries the call writes: three AI nodes are named, and the fourth
    // must come back all zero.
    std::memset(nodes, 0xAB, sizeof nodes);
    ASSERT_EQ(zvmlGetAiDevInfo(nodes, 5), ZVML_SUCCESS);
    EXPECT_STREQ(nodes[0].node.name, "zvcc0");
    EXPECT_STREQ(nodes[1].node.name, "zvcc1");
    EXPECT_STREQ(nodes[2].node.name, "zvcc2");
    EXPECT_EQ(nodes[2].dieIndex, 0x2000100u);
    EXPECT_EQ(nodes[2].node.majorMinor.value, Numbers(322, 2));
    const zvmlDevNode_struct zero{};
    EXPECT_EQ(std::memcmp(&nodes[3], &zero, sizeof zero), 0);
    ASSERT_EQ(zvmlGetCodecDevInfo(nodes, 4), ZVML_SUCCESS);
    EXPECT_STREQ(nodes[1].node.name, "tarnwick_video1");
    EXPECT_EQ(nodes[1].node.majorMinor.value, Numbers(323, 1));
}

TEST_F(Sample, Lookups)
{
    zvmlCardHandle_t h = 0;
    // A UUID matches regardless of case, but a UUID one character short matches nothing.
    ASSERT_EQ(zvmlGetHandleByUUID("zv5ml00000002", &h), ZVML_SUCCESS);
    EXPECT_EQ(h, card1);
    EXPECT_EQ(zvmlGetHandleByUUID("ZV5ML0000000", &h), ZVML_ERROR_NOT_FIND_CARD);
    // A bus id with upper-case hexadecimal digits matches too.
    ASSERT_EQ(zvmlGetHandleByPciBusId("0000:AF:00.1", &h), ZVML_SUCCESS);
    EXPECT_EQ(h, card2);
    // 65537 resolves to card1, as 65536 resolves to card0 in the C API test, while 7 matches no
    // card.
    ASSERT_EQ(zvmlGetCardHandleByCardId(65537, &h), ZVML_SUCCESS);
    EXPECT_EQ(h, card1);
    EXPECT_EQ(zvmlGetCardHandleByCardId(7, &h), ZVML_ERROR_NOT_FIND_CARD);
    EXPECT_EQ(zvmlGetCardHandleByIndex(3, &h), ZVML_ERROR_NOT_FIND_CARD);

    unsigned index = 0;
    // Device indexes 0 to 3 map to these die indexes in order; 4 and -1 are out of range.
    const unsigned expected[] = {0x0, 0x1000001, 0x2000100, 0x3000200};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(zvmlGetDieIndexByDevIndex(i, &index), ZVML_SUCCESS);
        EXPECT_EQ(index, expected[i]);
    }
    EXPECT_EQ(zvmlGetDieIndexByDevIndex(4, &index), ZVML_ERROR_NOT_FIND_CARD);
    EXPECT_EQ(zvmlGetDieIndexByDevIndex(-1, &index), ZVML_ERROR_NOT_FIND_CARD);

    zvmlDieHandle_t d = 0;
    // Only an exact die index matches: 0x2000101 is one above a known die and is refused.
    ASSERT_EQ(zvmlGetDieHandleByDieIndex(0x2000100, &d), ZVML_SUCCESS);
    EXPECT_EQ(d, kt3n);
    EXPECT_EQ(zvmlGetDieHandleByDieIndex(0x2000101, &d), ZVML_ERROR_NOT_FIND_CARD);
    // card0 has two dies, so positions 2 and -1 are refused.
    EXPECT_EQ(zvmlGetDieHandleByIndex(card0, 2, &d), ZVML_ERROR_NOT_FIND_CARD);
    EXPECT_EQ(zvmlGetDieHandleByIndex(card0, -1, &d), ZVML_ERROR_NOT_FIND_CARD);

    unsigned dies = 0;
    ASSERT_EQ(zvmlGetDieCount(card0, &dies), ZVML_SUCCESS);
    EXPECT_EQ(dies, 2u);
}

TEST_F(Sample, IdentityTextsAndCapability)
{
    const char uuid[] = "ZV5ML00000001";
    char buf[sizeof uuid];
    // The length must count the terminator: the 13-character UUID needs 14, and 13 is refused as
    // too small.
    EXPECT_EQ(zvmlGetUUID(card0, buf, static_cast<int>(sizeof uuid) - 1), ZVML_ERROR_MEMORY_INSUFFICIENT);
    ASSERT_EQ(zvmlGetUUID(card0, buf, static_cast<int>(sizeof uuid)), ZVML_SUCCESS);
    EXPECT_STREQ(buf, uuid);
    char type[8];
    ASSERT_EQ(zvmlGetCardType(card1, type, sizeof type), ZVML_SUCCESS);
    EXPECT_STREQ(type, "KT3N");
    // A negative length is refused as too small, not as a parameter error.
    EXPECT_EQ(zvmlGetCardType(card1, type, -1), ZVML_ERROR_MEMORY_INSUFFICIENT);
    unsigned cap[2] = {};
    ASSERT_EQ(zvmlGetCapability(card0, cap), ZVML_SUCCESS);
    EXPECT_EQ(cap[0], 3u);
    EXPECT_EQ(cap[1], 5u);
    // card2 answers the capability query with ZVML_ERROR_VF_NOT_SUPPORT.
    EXPECT_EQ(zvmlGetCapability(card2, cap), ZVML_ERROR_VF_NOT_SUPPORT);
}

TEST_F(Sample, BogusHandlesAreRefusedWithoutReadingThem)
{
    unsigned dies = 0;
    zvmlTemperature_struct t;
    // Each entry must be refused as a card handle: zero, small and arbitrary values, an offset
    // from a valid card, a die handle, and all ones.
    const zvmlCardHandle_t bogus[] = {0, 1, 0xdeadbeef, card0 + 8, die0, ~0ull};
    for (zvmlCardHandle_t h : bogus) {
        EXPECT_EQ(zvmlGetDieCount(h, &dies), ZVML_ERROR_NOT_FIND_CARD) << h;
        // die0 is left out of the temperature check because it is a valid die handle for that
        // call.
        if (h != die0) {
            EXPECT_EQ(zvmlGetTemperature(h, &t), ZVML_ERROR_NOT_FIND_CARD) << h;
        }
    }
    EXPECT_EQ(zvmlGetTemperature(card0, &t), ZVML_ERROR_NOT_FIND_CARD);  // a card handle is no die handle
    // An offset from a valid die handle is refused just as an offset card handle is.
    EXPECT_EQ(zvmlGetTemperature(die0 + 4, &t), ZVML_ERROR_NOT_FIND_CARD);
}

TEST_F(Sample, NullArgumentsAreRefused)
{
    zvmlCardHandle_t h;
    zvmlDieHandle_t d;
    unsigned u, u2;
    // Every call runs in order while the array is built. Each must answer ZVML_ERROR_PARAM_EMPTY,
    // and the message gives the position of any call that did not.
    const int results[] = {
        zvmlGetCardCount(nullptr),
        zvmlGetCardInfo(nullptr, nullptr, 3),
        zvmlGetCardInfo(&u, nullptr, 3),
        zvmlGetPciInfo(card0, nullptr),
        zvmlGetManageNodeAttribute(nullptr),
        zvmlGetHandleByUUID(nullptr, &h),
        zvmlGetHandleByUUID("x", nullptr),
        zvmlGetHandleByPciBusId(nullptr, &h),
        zvmlGetCardHandleByIndex(0, nullptr),
        zvmlGetCardHandleByCardId(0, nullptr),
        zvmlGetUUID(card0, nullptr, 10),
        zvmlGetCardType(card0, nullptr, 10),
        zvmlGetCapability(card0, nullptr),
        zvmlGetCodecDeviceCount(nullptr),
        zvmlGetAiDevInfo(nullptr, 4),
        zvmlGetDieCount(card0, nullptr),
        zvmlGetDieInfo(card0, nullptr, &u, 4),
        zvmlGetDieIndexByDevIndex(0, nullptr),
        zvmlGetDieHandleByIndex(card0, 0, nullptr),
        zvmlGetDieHandleByDieIndex(0, nullptr),
        zvmlGetPllClocks(die0, nullptr),
        zvmlGetTemperature(die0, nullptr),
        zvmlGetPower(die0, nullptr),
        zvmlGetCardPower(card0, nullptr),
        zvmlGetFanSpeedInfo(card0, nullptr),
        zvmlGetCardAndCPUTopology(card0, nullptr),
        zvmlGetVideoMultiCore(die0, nullptr, &u2),
        zvmlGetVideoMultiCore(die0, &u, nullptr),
        zvmlGetMemUtilizationRate(die0, nullptr),
        zvmlGetMcuUtilizationRate(die0, nullptr),
        zvmlGetUtilizationRate(die0, nullptr),
        zvmlGetRunningProcesses(die0, nullptr, &u, 1),
        zvmlGetNetWorkRunningInfo(die0, nullptr, &u, 1),
        zvmlRegisterErrorCallBack(nullptr, &u),
        zvmlDeviceCardState(nullptr),
        zvmlGetDriverSWVersion(nullptr, 64),
    };
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i)
        EXPECT_EQ(results[i], ZVML_ERROR_PARAM_EMPTY) << "call " << i;
    (void)d;
}
