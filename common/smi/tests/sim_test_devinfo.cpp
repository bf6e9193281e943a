// Device-information loading against the simulated driver in its three
// generations: the same host gives the same v2 records, the control-node
// check, version rules, overrides and the driver's counts kept in bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_arg_info.h"
#include "zvtools_device_info.h"
#include "zvtools_log.h"

namespace {

// Two cards: a one-die KR3B and a four-die KR38, in the driver generation given.
std::string Host(const std::string& generation, const std::string& version = "3.6.2", int tools_feature = 3)
{
    // The die indices come out as (card << 8) | die. tools_feature defaults to 3.
    std::ostringstream s;
    s << R"({"driver": {"generation": ")" << generation << R"(", "version": ")" << version << R"(", "tools_feature": )"
      << tools_feature << R"(},
      "cards": [
        {"chip": "kx5", "card_type": "KR3B", "sn": "SN-ONE", "pci_bus": "0000:01:00.0"},
        {"chip": "kx5", "card_type": "KR38", "sn": "SN-TWO", "pci_bus": "0000:02:00.0",
         "dies": [{}, {}, {}, {}]}]})";
    return s.str();
}

struct Records {
    // The records start zeroed. count and result start at -7, so a call that never writes them is
    // visible.
    std::unique_ptr<zvtools_v2_device_info_u[]> devs{new zvtools_v2_device_info_u[4]()};
    int count = -7;
    int result = -7;
};

// Room is given for four records. Null args means no overrides.
Records Load(T_ARG_INFO* args = nullptr)
{
    Records r;
    r.result = zvtools_get_device_info(r.devs.get(), &r.count, 4, args);
    return r;
}

std::string Text(const char* field, size_t n) { return std::string(field, strnlen(field, n)); }

class DevInfoTest : public testing::Test {
protected:
    void SetUp() override { zvtools::SetLogLevel(zvtools::LOG_OFF); }
    void TearDown() override { zvsim::Reset(); }
};

}  // namespace

TEST_F(DevInfoTest, EveryGenerationGivesTheSameRecords)
{
    struct Gen {
        const char* name;
        const char* version;
        const char* request;  // the records request of that generation
    } gens[] = {{"v2", "3.6.2", "0xa202"}, {"v1.5", "3.6.2", "0xa202"}, {"v1", "1.5.1", "0xa12d"}};
    for (const auto& g : gens) {
        SCOPED_TRACE(g.name);
        zvsim::LoadHost(Host(g.name, g.version));
        // The trace is cleared so only this load's requests are searched.
        zvsim::ClearTrace();
        Records r = Load();
        ASSERT_GE(r.result, 0);
        ASSERT_EQ(r.count, 2);
        EXPECT_NE(zvsim::Trace().find(g.request), std::string::npos);
        const char* cards[] = {"KR3B", "KR38"};
        const char* sns[] = {"SN-ONE", "SN-TWO"};
        const uint32_t dies[] = {1, 4};
        for (int i = 0; i < 2; ++i) {
            const zvtools_v2_device_info_s& rec = r.devs[i].info;
            EXPECT_EQ(rec.dev_id, static_cast<uint32_t>(i));
            EXPECT_EQ(Text(rec.card_type, 32), cards[i]);
            EXPECT_EQ(Text(rec.unid, 32), sns[i]);
            ASSERT_EQ(rec.die_num, dies[i]);
            for (uint32_t d = 0; d < rec.die_num; ++d)
                EXPECT_EQ(rec.die_info[d].info.die_index.value, (static_cast<uint32_t>(i) << 8) | d);
            EXPECT_EQ(rec.dev_vfpf_flag.is_physfn, 1u);
        }
        if (std::string(g.name) != "v2") {
            // Translated records carry unknown link figures.
            EXPECT_EQ(r.devs[1].info.die_info[3].info.pcie_nls, 0xFFFFFFFFu);
            EXPECT_EQ(r.devs[1].info.die_info[3].info.pcie_nlw_pkg2pkg, 0xFFFFFFFFu);
        }
        if (std::string(g.name) == "v1.5") {
            // v1.5 records come with an empty bbox_type.
            EXPECT_EQ(Text(r.devs[0].info.bbox_type, 32), "");
        }
    }
}

// These cases show 3.6.1 and 2.9.9 refused with -999, while 3.6.2, 3.0.1, 1.5.1 and 4.0.2 are
// accepted.
TEST_F(DevInfoTest, BaseInformationVersionRule)
{
    struct Case {
        const char* version;
        bool accepted;
    } cases[] = {{"3.6.2", true},  {"3.0.1", true},  {"1.5.1", true},
                 {"3.6.1", false}, {"2.9.9", false}, {"4.0.2", true}};
    for (const auto& c : cases) {
        zvsim::LoadHost(Host("v2", c.version));
        zvtools_v2_base_info_u base;
        memset(&base, 0, sizeof(base));
        int r = zvtools_v2_get_base_info(&base);
        if (c.accepted) {
            EXPECT_GE(r, 0) << c.version;
            // An accepted answer carries the magic number.
            EXPECT_EQ(base.magic_number, ZVTOOLS_DEVINFO_MAGIC);
        } else {
            EXPECT_EQ(r, -999) << c.version;
        }
    }
}

TEST_F(DevInfoTest, RecordWithoutItsControlNodeIsDropped)
{
    // The first record names the tool node as its control node: the name
    // exists under /dev with another device number, so the record goes and
    // the second moves up.
    zvsim::LoadHost(R"({"cards": [
      {"chip": "kx5", "card_type": "KR3B", "sn": "SN-GONE", "nodes": {"ctrl": {"name": "zvtools"}}},
      {"chip": "kx5", "card_type": "KR3B", "sn": "SN-KEPT"}]})");
    Records r = Load();
    EXPECT_EQ(r.result, 1);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(Text(r.devs[0].info.unid, 32), "SN-KEPT");
    // The kept record moves to position 0 but keeps the driver's dev_id 1.
    EXPECT_EQ(r.devs[0].info.dev_id, 1u);
}

TEST_F(DevInfoTest, DriverCountIsBoundedByTheRoomGiven)
{
    zvsim::LoadHost(Host("v2"));
    // The host has two cards, but the room given is one record. Slot 1 is a guard that must keep
    // its 0x5A fill.
    std::unique_ptr<zvtools_v2_device_info_u[]> devs(new zvtools_v2_device_info_u[2]);
    memset(devs.get(), 0x5A, 2 * sizeof(zvtools_v2_device_info_u));
    int count = -1;
    int r = zvtools_v2_get_device_info(devs.get(), &count, 1, nullptr);
    EXPECT_LE(count, 1);
    EXPECT_LE(r, 1);
    const uint8_t* guard = devs[1].room;
    bool untouched = true;
    for (size_t i = 0; i < sizeof(zvtools_v2_device_info_u); ++i) untouched = untouched && guard[i] == 0x5A;
    EXPECT_TRUE(untouched);

    // A room of 0, or one above ZVTOOLS_MAX_DEVICE_NUM, is refused with -1.
    EXPECT_EQ(zvtools_v2_get_device_info(devs.get(), &count, 0, nullptr), -1);
    EXPECT_EQ(zvtools_v2_get_device_info(devs.get(), &count, ZVTOOLS_MAX_DEVICE_NUM + 1, nullptr), -1);
}

TEST_F(DevInfoTest, ToolsFeatureDecidesDiePositions)
{
    // Both records share serial "S" and have two dies each. Only tools_feature changes between the
    // cases.
    const char* split = R"({"driver": {"tools_feature": %d}, "cards": [
      {"chip": "kx5", "card_type": "KR38", "sn": "S", "dies": [{}, {}]},
      {"chip": "kx5", "card_type": "KR38", "sn": "S", "dies": [{}, {}]}]})";
    struct Case {
        int feature;
        uint32_t second_record_positions[2];
    } cases[] = {{3, {2, 3}}, {2, {0, 1}}};
    for (const auto& c : cases) {
        char json[512];
        snprintf(json, sizeof(json), split, c.feature);
        zvsim::LoadHost(json);
        Records r = Load();
        ASSERT_EQ(r.count, 2) << c.feature;
        for (int d = 0; d < 2; ++d)
            EXPECT_EQ(r.devs[1].info.die_info[d].info.die_id_in_card, c.second_record_positions[d]) << c.feature;
    }
}

TEST_F(DevInfoTest, BoardTypeOverrideTakesTheKx9Path)
{
    zvsim::LoadHost(Host("v2"));
    auto args = std::make_unique<T_ARG_INFO>();
    memset(args.get(), 0, sizeof(T_ARG_INFO));
    // The override is given in mixed case, "kX9", and still selects board type 1.
    strcpy(args->zBoardType, "kX9");
    Records r = Load(args.get());
    ASSERT_EQ(r.count, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.devs[i].info.board_type, 1u);
        // A kx5 die-0 flash holds no tagged inventory: the driver's texts stay.
        EXPECT_EQ(Text(r.devs[i].info.unid, 32), i == 0 ? "SN-ONE" : "SN-TWO");
    }
}

TEST_F(DevInfoTest, Kx9IdentityComesFromTheTaggedInventory)
{
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9", "card_type": "KP3888", "sn": "NINE-1"}]})");
    Records r = Load();
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.devs[0].info.board_type, 1u);
    EXPECT_EQ(Text(r.devs[0].info.card_type, 32), "KP3888");
    EXPECT_EQ(Text(r.devs[0].info.unid, 32), "NINE-1");
}

TEST_F(DevInfoTest, SpiReadArguments)
{
    zvsim::LoadHost(Host("v2"));
    char buf[1100];
    zvtools_die_index_data_u die;
    die.value = 0;
    // A null buffer or a zero length returns -14.
    EXPECT_EQ(zvtools_spi_reg_read(die, 0, nullptr, 4, 4), -14);
    EXPECT_EQ(zvtools_spi_reg_read(die, 0, buf, 0, 4), -14);
    zvsim::ClearTrace();
    // A length of 1009 is refused before any 0xa116 request goes out, while 1008 is accepted.
    EXPECT_EQ(zvtools_spi_reg_read(die, 0, buf, 1009, 4), -14);
    EXPECT_EQ(zvsim::Trace().find("0xa116"), std::string::npos);
    EXPECT_EQ(zvtools_spi_reg_read(die, 0, buf, 1008, 4), 0);
    EXPECT_EQ(zvtools_spi_reg_read(die, 0, buf, 112, 4), 0);
    // The die's fixed inventory: file version, then the card type.
    EXPECT_EQ(std::string(buf, 2), "V2");
    EXPECT_EQ(std::string(buf + 4, 4), "KR3B");
}

TEST_F(DevInfoTest, DriverTooNewEndsTheToolWithFailure)
{
    zvsim::LoadHost(Host("v2", "4.0.2"));
    // Base information accepts 4.0.2; the record load refuses it and the
    // management tool ends with a failure status.
    EXPECT_EXIT(
        {
            Records r = Load();
            exit(r.result == 0 ? 0 : 3);
        },
        testing::ExitedWithCode(1), "");
}

TEST_F(DevInfoTest, RoomAfterTheInformationPartReadsZero)
{
    // The driver reports an information part of 39964 bytes. The union's bytes from there to its
    // end were filled with 0x5A and must read zero after the load.
    zvsim::LoadHost(R"({"driver": {"device_info_size": 39964},
      "cards": [{"chip": "kx5", "card_type": "KR3B", "sn": "SN-ROOM"}]})");
    std::unique_ptr<zvtools_v2_device_info_u[]> devs(new zvtools_v2_device_info_u[1]);
    memset(devs.get(), 0x5A, sizeof(zvtools_v2_device_info_u));
    int count = 0;
    ASSERT_GE(zvtools_v2_get_device_info_all(devs.get(), &count, 1, nullptr), 0);
    ASSERT_EQ(count, 1);
    bool zero = true;
    for (size_t i = 39964; i < sizeof(zvtools_v2_device_info_u); ++i) zero = zero && devs[0].room[i] == 0;
    EXPECT_TRUE(zero);
    EXPECT_EQ(Text(devs[0].info.unid, 32), "SN-ROOM");
}

TEST_F(DevInfoTest, Kx5InventoryCompletesTheRecord)
{
    struct Case {
        const char* what;
        const char* card;  // one kx5 entry, its extra JSON members
        const char* card_type_override;
        const char* card_type;
        const char* unid;
        const char* bbox_mode;  // nullptr: not checked
    } cases[] = {
        {"defaults", R"("card_type": "KR3B", "sn": "DRV")", "", "KR3B", "DRV", "Decoder-AI"},
        // KR38 is a prefix of the KR388 row, whose 8-die entries answer first.
        {"four dies", R"("card_type": "KR38", "sn": "DRV", "dies": [{}, {}, {}, {}])", "", "KR38", "DRV", "AI-Only"},
        {"flash items win", R"("card_type": "KR3B", "sn": "DRV", "inventory": {"CardType": "KR3J", "S/N": "FLASH-SN"})",
         "", "KR3J", "FLASH-SN", nullptr},
        {"unburned flash keeps the driver's texts", R"("card_type": "KR3B", "sn": "DRV", "inventory": false)", "",
         "KR3B", "DRV", nullptr},
        {"mainboard card type given", R"("card_type": "KR3B", "sn": "DRV")", "kr388-X", "kr388-X", "N/A", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is one kx5 card whose extra members are spliced into the entry.
        zvsim::LoadHost(std::string(R"({"cards": [{"chip": "kx5", )") + c.card + "}]}");
        auto args = std::make_unique<T_ARG_INFO>();
        memset(args.get(), 0, sizeof(T_ARG_INFO));
        // An empty override string means no card-type override.
        strcpy(args->zCardType, c.card_type_override);
        Records r = Load(args.get());
        ASSERT_EQ(r.count, 1);
        const auto& rec = r.devs[0].info;
        EXPECT_EQ(Text(rec.card_type, 32), c.card_type);
        EXPECT_EQ(Text(rec.unid, 32), c.unid);
        if (c.bbox_mode != nullptr) {
            EXPECT_EQ(Text(rec.bbox_mode, 32), c.bbox_mode);
        }
        // In the cases where bbox_mode is checked, die 0's flash card type must match the expected
        // card type.
        if (c.bbox_mode != nullptr) {
            EXPECT_EQ(Text(rec.die_info[0].info.flash_card_type, 32), c.card_type);
        }
    }
}
