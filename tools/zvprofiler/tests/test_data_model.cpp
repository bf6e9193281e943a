// The data model and the card configuration on synthetic die lists: which
// channel administers each selected die, the core list, the checkpoint types,
// the die index map, the core-used flags and the copy-out of die records.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "firmware_data.h"
#include "profiler.h"
#include "zvtools_log.h"

namespace {

// Packed fields are compared by value: a reference to one may be misaligned.
template <typename T>
T V(T value)
{
    return value;
}

// The library's own trace lines stay out of the test output.
const bool kSilent = (zvtools::SetLogLevel(zvtools::LOG_OFF), true);

// Channels are only compared, never used: distinct fake addresses will do.
zvtools::CSMI* Smi(int n) { return reinterpret_cast<zvtools::CSMI*>(static_cast<uintptr_t>(0x1000 + 0x10 * n)); }

// Per device id, the facts that Facts hands to BuildDevInfo: type, virtual-function flag, flag
// byte and card type text.
struct Card {
    uint32_t type;
    bool vf;
    uint8_t flag;
    const char* cardType;
};
// A single map is shared by every test in the binary, so each test that builds cards assigns it
// first.
std::map<uint32_t, Card>& Cards()
{
    static std::map<uint32_t, Card> cards;
    return cards;
}
// at() throws if a die names a device id missing from Cards(), failing the test.
T_CARD_FACTS Facts(const T_DIE_INFO& die)
{
    const Card& c = Cards().at(V(die.nDevId));
    T_CARD_FACTS f;
    f.nType = c.type;
    f.bVirtualFn = c.vf;
    f.ucFlag = c.flag;
    f.strCardType = c.cardType;
    return f;
}

// Dies of (device id, die id) in list order; every die selected unless listed in `unselected`.
std::vector<T_DIE_INFO> Dies(const std::vector<std::pair<uint32_t, uint32_t>>& ids,
                             const std::vector<size_t>& unselected = {})
{
    // Each record is zeroed first, so any field not set below reads as 0.
    std::vector<T_DIE_INFO> dies(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        std::memset(&dies[i], 0, sizeof dies[i]);
        dies[i].nDevId = ids[i].first;
        dies[i].nDevNo = ids[i].first;
        dies[i].nDieId = ids[i].second;
        dies[i].nDieIndex = static_cast<uint32_t>(i);
        // For example, (0, 1) gives 1 and (1, 0) gives 0x100.
        dies[i].nSysDieIndex = (ids[i].first << 8) | ids[i].second;
        dies[i].pSmi = Smi(static_cast<int>(i));
        dies[i].bUserSelected = 1;
    }
    for (size_t u : unselected) dies[u].bUserSelected = 0;
    return dies;
}

// The pointers point into `dies`, which must not be resized while they are in use.
std::vector<T_DIE_INFO*> Pointers(std::vector<T_DIE_INFO>& dies)
{
    std::vector<T_DIE_INFO*> p;
    for (T_DIE_INFO& d : dies) p.push_back(&d);
    return p;
}

}  // namespace

// Type 0 cards pair dies 0/1 through die 0 and 2/3 through die 2. An unselected die 0 still
// administers die 1. Type 1 dies administer themselves unless the card is a virtual function or
// its flag byte is 1, in which case all go through the first die. pFirstDie is dies[0] even when
// that die is unselected, and nDieCnt counts only selected dies.
TEST(CardConfiguration, AdministeringChannels)
{
    Cards() = {{0, {0, false, 0, "KR38-16GB"}},
               {1, {1, false, 0, "KP3888"}},
               {2, {1, true, 0, "KP3888"}},
               {3, {1, false, 1, "KP3888"}}};
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> ids;
        std::vector<size_t> unselected;
        std::vector<int> admin;  // per selected die: the position of the die administering it
    } cases[] = {
        {"kx5 pairs through the even die", {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, {}, {0, 0, 2, 2}},
        {"kx5 die 1 alone goes through die 0", {{0, 0}, {0, 1}}, {0}, {0}},
        {"kx9 physical function: every die itself", {{1, 0}, {1, 1}, {1, 2}}, {}, {0, 1, 2}},
        {"kx9 virtual function: through the first", {{2, 0}, {2, 1}, {2, 2}}, {}, {0, 0, 0}},
        {"kx9 with the flag byte set: through the first", {{3, 0}, {3, 1}}, {}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<T_DIE_INFO> dies = Dies(c.ids, c.unselected);
        const auto list = BuildDevInfo(Pointers(dies), Facts);
        ASSERT_EQ(list.size(), 1u);
        const T_DEV_INFO& card = *list[0];
        EXPECT_EQ(card.pFirstDie, &dies[0]);
        EXPECT_EQ(V(card.pSmi), V(dies[0].pSmi));
        ASSERT_EQ(card.nDieCnt, c.admin.size());
        ASSERT_EQ(card.vecDies.size(), c.admin.size());
        // mapAdminSmi is keyed by each selected die's own channel.
        for (size_t i = 0; i < card.vecDies.size(); ++i)
            EXPECT_EQ(card.mapAdminSmi.at(V(card.vecDies[i]->pSmi)), V(dies[static_cast<size_t>(c.admin[i])].pSmi))
                << i;
    }
}

TEST(CardConfiguration, CardsWithoutSelectedDiesStayOutAndTextsAreFilled)
{
    Cards() = {{0, {0, false, 0, "KR3B-16GB"}}, {1, {0, false, 0, "KR38"}}, {2, {0, false, 0, ""}}};
    // Device 1's only die is unselected, so that card is left out. The list keeps devices 0 and 2.
    // The DDR size is the part after the dash, and an empty card type reads "N/A".
    std::vector<T_DIE_INFO> dies = Dies({{0, 0}, {0, 1}, {1, 0}, {2, 0}}, {2});
    const auto list = BuildDevInfo(Pointers(dies), Facts);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(V(list[0]->nDevId), 0u);
    EXPECT_EQ(list[0]->bEnable, 1);
    EXPECT_STREQ(list[0]->szCardType, "KR3B-16GB");
    EXPECT_STREQ(list[0]->szDdrSize, "16GB");
    EXPECT_STREQ(list[0]->szBusId, "N/A");
    EXPECT_EQ(V(list[1]->nDevId), 2u);
    EXPECT_STREQ(list[1]->szCardType, "N/A");
    EXPECT_STREQ(list[1]->szDdrSize, "N/A");
}

// Three dies of 29 cores each, plus one driver entry (id 0x7C0) per card, gives 89 entries. Each
// entry's nCoreIndex equals its position. Drivers sit after card 0's first die (29) and after card
// 1's first die: 29 + 1 + 29 + 29 = 88.
TEST(DataModel, CoreListHasOneDriverPerCard)
{
    CFirmwareData data;
    for (const T_DIE_INFO& d : Dies({{0, 0}, {0, 1}, {1, 0}})) data.AppendDie(d);
    data.SetCoreListInfo(true);
    ASSERT_EQ(data.CoreCount(), 3 * 29 + 2);
    std::vector<std::string> drivers;
    std::vector<int> driverIndex;
    for (size_t i = 0; i < data.CoreList().size(); ++i) {
        const T_CORE_INFO* c = data.CoreList()[i];
        EXPECT_EQ(V(c->nCoreIndex), static_cast<int>(i));
        if (c->nCoreId == 0x7C0) {
            drivers.push_back(c->szName);
            driverIndex.push_back(V(c->nCoreIndex));
        }
    }
    EXPECT_EQ(drivers, (std::vector<std::string>{"DRIVER_0", "DRIVER_0"}));
    // Right after the first die's CMCU_0, and after the second card's first die.
    EXPECT_EQ(driverIndex, (std::vector<int>{29, 2 * 29 + 1 + 29}));
    const T_CORE_INFO* c = data.CoreList()[0];
    EXPECT_STREQ(c->szName, "LMCU_0");
    EXPECT_EQ(V(c->nCoreId), 0x40);
    const T_CORE_INFO* vdsp3 = data.CoreList()[8 + 8 + 4 + 3 + 1 + 3];
    EXPECT_STREQ(vdsp3->szName, "VDSP_3");
    EXPECT_EQ(V(vdsp3->nCoreId), 0x203);
    EXPECT_EQ(V(vdsp3->nCoreNo), 3);
    // Die (0, 1) starts at 30, after the first die's 29 cores and the driver at 29. Its system
    // index is (0 << 8) | 1 = 1.
    const T_CORE_INFO* secondDie = data.CoreList()[30];
    EXPECT_EQ(V(secondDie->nDieId), 1);
    EXPECT_EQ(V(secondDie->nSysDieIndex), 1);
    data.ClearCoreList();
    EXPECT_EQ(data.CoreCount(), 0);
}

// Positions 4 and 19 share type 117 under different names, so a type does not pick out one entry.
TEST(DataModel, TwentyEightCheckpointTypes)
{
    CFirmwareData data;
    data.SetModelListInfo();
    ASSERT_EQ(data.ModelCount(), 28);
    const auto& m = data.ModelList();
    EXPECT_EQ(m[0]->nType, 0);
    EXPECT_STREQ(m[0]->szName, "unknown");
    EXPECT_EQ(m[4]->nType, 117);
    EXPECT_STREQ(m[4]->szName, "checkpoint_ping_model_duty");
    EXPECT_EQ(m[19]->nType, 117);
    EXPECT_STREQ(m[19]->szName, "model_duty(ping)");
    EXPECT_EQ(m[27]->nIndex, 27);
    EXPECT_EQ(m[27]->nType, 246);
    EXPECT_STREQ(m[27]->szName, "layer_duty(pong)");
}

TEST(DataModel, DieIndexMapKeepsTheFirstDie)
{
    CFirmwareData data;
    std::vector<T_DIE_INFO> dies = Dies({{0, 0}, {0, 1}, {1, 0}});
    // Die (1, 0) takes system index 1, which die (0, 1) already has. The map keeps the first
    // holder, so 0x100 is absent and looks up as -1.
    dies[2].nSysDieIndex = dies[1].nSysDieIndex;
    for (const T_DIE_INFO& d : dies) data.AppendDie(d);
    data.SetDieIndexMap();
    EXPECT_EQ(data.GetDieNindex(0), 0);
    EXPECT_EQ(data.GetDieNindex(1), 1);
    EXPECT_EQ(data.GetDieNindex(0x100), -1);
}

// Both dies start unselected. Valid positions are die 0..1 and core 0..31, and anything outside
// gives -1. SetALLCoreUsedFLag marks cores 0..31 only. UserDieList returns records, not pointers.
TEST(DataModel, CoreUsedFlagsAndUserSelection)
{
    CFirmwareData data;
    for (const T_DIE_INFO& d : Dies({{0, 0}, {0, 1}}, {0, 1})) data.AppendDie(d);
    EXPECT_EQ(data.SetCoreUsedFlag(1, 31, 1), 0);
    EXPECT_EQ(V(data.DieList()[1]->nCoreUsed[31]), 1);
    EXPECT_EQ(data.SetCoreUsedFlag(1, 32, 1), -1);
    EXPECT_EQ(data.SetCoreUsedFlag(2, 0, 1), -1);
    EXPECT_EQ(data.SetCoreUsedFlag(-1, 0, 1), -1);
    data.SetALLCoreUsedFLag(1);
    EXPECT_EQ(V(data.DieList()[0]->nCoreUsed[0]), 1);
    EXPECT_EQ(V(data.DieList()[0]->nCoreUsed[31]), 1);
    EXPECT_EQ(V(data.DieList()[0]->nCoreUsed[32]), 0);

    EXPECT_EQ(data.setUserDieInfo(0, 1, true), 0);
    EXPECT_EQ(V(data.DieList()[1]->bUserSelected), 1);
    EXPECT_EQ(V(data.DieList()[0]->bUserSelected), 0);
    ASSERT_EQ(data.UserDieList().size(), 1u);
    EXPECT_EQ(V(data.UserDieList()[0].nDieId), 1u);
    // An unmatched pair is refused only when die ids were given.
    EXPECT_EQ(data.setUserDieInfo(0, 2, false), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(data.setUserDieInfo(0, 2, true), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid dieid:2 for dev0\n");
}

// The return value is the number of records copied. Count 0 gives -1, a negative count gives 0,
// and a null buffer gives -1. The copy marks cores 0..31 as used, while the model's own record
// keeps 0.
TEST(DataModel, GetPcieInfoCopiesAtMostCountRecords)
{
    CFirmwareData data;
    for (const T_DIE_INFO& d : Dies({{0, 0}, {0, 1}, {1, 0}})) data.AppendDie(d);
    // One record of room and a guard record behind it.
    std::vector<unsigned char> buf(3 * sizeof(T_DIE_INFO), 0xAB);
    EXPECT_EQ(data.GetPcieInfo(buf.data(), 1), 1);
    T_DIE_INFO first;
    std::memcpy(&first, buf.data(), sizeof first);
    EXPECT_EQ(V(first.nDevId), 0u);
    EXPECT_EQ(V(first.nCoreUsed[0]), 1);
    EXPECT_EQ(V(first.nCoreUsed[31]), 1);
    EXPECT_EQ(V(first.nCoreUsed[32]), 0);
    for (size_t i = sizeof(T_DIE_INFO); i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAB) << i;
    EXPECT_EQ(data.GetPcieInfo(buf.data(), 3), 3);
    EXPECT_EQ(data.GetPcieInfo(buf.data(), 0), -1);
    EXPECT_EQ(data.GetPcieInfo(buf.data(), -2), 0);
    EXPECT_EQ(data.GetPcieInfo(nullptr, 2), -1);
    // The data model's own record is not changed by the copy.
    EXPECT_EQ(V(data.DieList()[0]->nCoreUsed[0]), 0);
}
