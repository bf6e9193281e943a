// Device-information loading when the driver or /dev do not look right:
// missing or renumbered control nodes, answers without the magic number,
// a device count beyond the room, and main-board inventories that are
// unburned or hold the card's identity.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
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

struct Records {
    std::unique_ptr<zvtools_v2_device_info_u[]> devs{new zvtools_v2_device_info_u[4]()};
    int count = -7;
    int result = -7;
};

Records Load(T_ARG_INFO* args = nullptr)
{
    Records r;
    r.result = zvtools_get_device_info(r.devs.get(), &r.count, 4, args);
    return r;
}

std::string Text(const char* field, size_t n) { return std::string(field, strnlen(field, n)); }

bool Traced(const std::string& request)
{
    std::istringstream in(zvsim::Trace());
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, request.size() + 1, request + " ") == 0 || line == request) return true;
    return false;
}

class DevInfoFaults : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
        zvtools::SetLogLevel(zvtools::LOG_OFF);
    }
    void TearDown() override { zvsim::Reset(); }
};

}  // namespace

TEST_F(DevInfoFaults, RecordsWhoseControlNodeIsNotInDevAreDropped)
{
    struct Case {
        const char* what;
        const char* inDev;  // the first record's control node under /dev
        int statErrno;      // stat of /dev/tarnwick0_ctl
        bool keptByV1;      // the v1 scan matches control nodes by name and major number only
    } cases[] = {
        {"node missing", "false", ENOENT, false},
        {"other minor number", R"({"minor": 9})", 0, true},
        {"other major number", R"({"major": 300})", 0, false},
    };
    for (const char* generation : {"v2", "v1.5", "v1"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(generation) + ": " + c.what);
            zvsim::LoadHost(std::string(R"({"driver": {"generation": ")") + generation +
                            R"(", "version": "3.6.2"}, "cards": [
              {"chip": "kx5", "card_type": "KR3B", "sn": "SN-GONE", "nodes": {"ctrl": {"in_dev": )" +
                            c.inDev + R"(}}},
              {"chip": "kx5", "card_type": "KR3B", "sn": "SN-KEPT"}]})");
            struct stat st;
            errno = 0;
            EXPECT_EQ(stat("/dev/tarnwick0_ctl", &st), c.statErrno == 0 ? 0 : -1);
            EXPECT_EQ(errno, c.statErrno);
            Records r = Load();
            EXPECT_GE(r.result, 0);
            if (c.keptByV1 && std::string(generation) == "v1") {
                EXPECT_EQ(r.count, 2);
                continue;
            }
            ASSERT_EQ(r.count, 1);
            EXPECT_EQ(Text(r.devs[0].info.unid, 32), "SN-KEPT");
            EXPECT_EQ(r.devs[0].info.dev_id, 1u);
        }
    }
}

TEST_F(DevInfoFaults, AnswersWithoutTheMagicNumber)
{
    const char* cards = R"("cards": [{"chip": "kx5", "card_type": "KR3B", "sn": "SN-M"}])";
    constexpr int kNotAsked = 1;  // that loader does not fit this driver generation
    struct Case {
        const char* what;
        const char* driver;
        int base;          // zvtools_v2_get_base_info: 0 accepted, or the failure
        int v2All;         // zvtools_v2_get_device_info_all on a v2 driver
        int v15All;        // zvtools_v1_5_get_device_info_all on a v1.5 driver: 0 loads
        bool v1Requested;  // the entry point fell back to the v1 records
    } cases[] = {
        // An older driver answering 0xa213 with something else: the v1.5 records load.
        {"base information without magic", R"({"generation": "v1.5", "base_magic": 305419896})", -998, kNotAsked, 0,
         false},
        {"v1.5 records without magic too", R"({"generation": "v1.5", "base_magic": 0, "records_magic": 0})", -998,
         kNotAsked, -998, true},
        {"v2 records without magic", R"({"records_magic": 3735928559})", 0, -998, kNotAsked, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zvsim::LoadHost(std::string(R"({"driver": )") + c.driver + ", " + cards + "}");
        zvtools_v2_base_info_u base;
        memset(&base, 0, sizeof(base));
        const int b = zvtools_v2_get_base_info(&base);
        if (c.base < 0) {
            EXPECT_EQ(b, c.base);
        } else {
            EXPECT_GE(b, 0);
        }

        int count = -1;
        if (c.v2All != kNotAsked) {
            std::unique_ptr<zvtools_v2_device_info_u[]> v2(new zvtools_v2_device_info_u[1]());
            EXPECT_EQ(zvtools_v2_get_device_info_all(v2.get(), &count, 1, nullptr), c.v2All);
        }
        if (c.v15All != kNotAsked) {
            std::unique_ptr<zvtools_device_info_s[]> v15(new zvtools_device_info_s[1]());
            const int r = zvtools_v1_5_get_device_info_all(v15.get(), &count, 1, false);
            if (c.v15All < 0) {
                EXPECT_EQ(r, c.v15All);
            } else {
                EXPECT_GE(r, 0);
            }
        }

        zvsim::ClearTrace();
        Records rec = Load();
        EXPECT_GE(rec.result, 0);
        ASSERT_EQ(rec.count, 1) << zvsim::Trace();
        EXPECT_EQ(Text(rec.devs[0].info.unid, 32), "SN-M");
        EXPECT_TRUE(Traced("0xa213"));
        EXPECT_TRUE(Traced("0xa202"));
        EXPECT_EQ(Traced("0xa12d"), c.v1Requested) << zvsim::Trace();
    }
}

TEST_F(DevInfoFaults, V1DeviceCountAboveTheRoomReadsNoRecord)
{
    zvsim::LoadHost(R"({"driver": {"generation": "v1", "version": "1.5.1", "device_count": 2049},
                        "cards": [{"chip": "kx5", "card_type": "KR3B", "sn": "SN-V1"}]})");
    std::unique_ptr<zvtools_v1_dev_info_s[]> v1(new zvtools_v1_dev_info_s[ZVTOOLS_MAX_DEVICE_NUM]());
    int count = -1;
    zvsim::ClearTrace();
    EXPECT_EQ(zvtools_v1_get_dev_info(v1.get(), &count, ZVTOOLS_MAX_DEVICE_NUM), -12);
    EXPECT_TRUE(Traced("0xa112"));
    EXPECT_FALSE(Traced("0xa12d")) << zvsim::Trace();

    zvsim::ClearTrace();
    Records r = Load();
    EXPECT_EQ(r.result, -12);
    EXPECT_FALSE(Traced("0xa12d"));
}

TEST_F(DevInfoFaults, V1RequestsRefusedWithEpermCountAsAnswered)
{
    struct Case {
        const char* what;
        const char* faults;
        int result;
        int count;
    } cases[] = {
        {"count refused after answering", R"([{"request": "0xa112", "errno": 1, "answered": true}])", 0, 2},
        {"records refused after answering", R"([{"request": "0xa12d", "errno": 1, "answered": true}])", 0, 2},
        {"count failing otherwise", R"([{"request": "0xa112", "errno": 5, "answered": true}])", -5, -1},
        {"records failing otherwise", R"([{"request": "0xa12d", "errno": 5, "answered": true}])", -5, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zvsim::LoadHost(std::string(R"({"driver": {"generation": "v1", "version": "1.5.1"}, "cards": [
            {"chip": "kx5", "card_type": "KR3B", "sn": "SN-1"}, {"chip": "kx5", "card_type": "KR3B", "sn": "SN-2"}],
            "faults": )") +
                        c.faults + "}");
        std::unique_ptr<zvtools_v1_dev_info_s[]> v1(new zvtools_v1_dev_info_s[ZVTOOLS_MAX_DEVICE_NUM]());
        int count = -1;
        EXPECT_EQ(zvtools_v1_get_dev_info(v1.get(), &count, ZVTOOLS_MAX_DEVICE_NUM), c.result);
        if (c.count >= 0) {
            ASSERT_EQ(count, c.count);
            EXPECT_EQ(Text(v1[1].unid, sizeof(v1[1].unid)), "SN-2");
        }
    }
}

TEST_F(DevInfoFaults, MainboardInventoryOfKx5Records)
{
    struct Case {
        const char* what;
        const char* mainboard;  // the card's "mainboard" member
        const char* override;   // card-type override
        const char* cardType;
        const char* unid;
    } cases[] = {
        // Unburned main board: the driver's texts stay, even with a die flash
        // that names another card.
        {"unburned", "false", "", "KR3B", "DRV"},
        {"unburned, override of another card", "false", "KR3C", "KR3B", "DRV"},
        {"unburned, main-board card override", "false", "kr388-Q", "kr388-Q", "DRV"},
        // A burned main board names the card itself.
        {"burned", R"({"Model_Name": "KR388-M", "Product_SN": "MB-SN"})", "", "KR388-M", "MB-SN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zvsim::LoadHost(std::string(R"({"cards": [{"chip": "kx5", "card_type": "KR3B", "sn": "DRV",
            "inventory": {"CardType": "KR3J", "S/N": "FLASH-SN"}, "mainboard": )") +
                        c.mainboard + "}]}");
        auto args = std::make_unique<T_ARG_INFO>();
        memset(args.get(), 0, sizeof(T_ARG_INFO));
        strcpy(args->zCardType, c.override);
        Records r = Load(args.get());
        ASSERT_EQ(r.count, 1);
        EXPECT_EQ(Text(r.devs[0].info.card_type, 32), c.cardType);
        EXPECT_EQ(Text(r.devs[0].info.unid, 32), c.unid);
        // Board-box codes come from the die flash in every case.
        EXPECT_EQ(Text(r.devs[0].info.die_info[0].info.flash_card_type, 32), "KR3J");
    }
}

// A driver that speaks the base-information request and then fails the
// records request is a failure: its v1 records cannot tell a kx9 card from a
// kx5 one, so the load does not fall back to them. A request of the layout
// the driver does not serve is refused, never read past its end.
TEST_F(DevInfoFaults, V2DriverFailingItsRecordsIsAFailureNotAnotherChip)
{
    const char* kx9Card = R"("cards": [{"chip": "kx9", "card_type": "KP3888", "sn": "SN-9"}])";
    struct Case {
        const char* what;
        const char* driverAndFaults;
        bool loads;  // the older loaders still read this driver's cards
    } cases[] = {
        {"base information refused", R"("faults": [{"request": "0xa213", "errno": 5}])", false},
        {"records refused", R"("faults": [{"request": "0xa202", "errno": 5}])", false},
        {"records refused with EPERM", R"("faults": [{"request": "0xa202", "errno": 1}])", false},
        {"version 3.6.1 not accepted", R"("driver": {"version": "3.6.1"})", false},
        {"version 2.9.2 not accepted", R"("driver": {"version": "2.9.2"})", false},
        // An older driver that does not know 0xa213 at all still loads.
        {"v1.5 driver", R"("driver": {"generation": "v1.5"})", true},
        {"v1 driver", R"("driver": {"generation": "v1", "version": "1.5.1"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zvsim::LoadHost(std::string("{") + c.driverAndFaults + ", " + kx9Card + "}");
        zvsim::ClearTrace();
        Records r = Load();
        if (c.loads) {
            EXPECT_GE(r.result, 0);
            EXPECT_EQ(r.count, 1);
            continue;
        }
        EXPECT_LT(r.result, 0) << zvsim::Trace();
        EXPECT_EQ(r.count, 0);
        EXPECT_FALSE(Traced("0xa12d")) << zvsim::Trace();
    }
}

TEST_F(DevInfoFaults, RequestOfTheOtherLayoutIsRefused)
{
    for (const char* generation : {"v2", "v1.5"}) {
        SCOPED_TRACE(generation);
        zvsim::LoadHost(std::string(R"({"driver": {"generation": ")") + generation +
                        R"("}, "cards": [{"chip": "kx5", "sn": "SN-L"}]})");
        int count = -1;
        if (std::string(generation) == "v2") {
            std::unique_ptr<zvtools_device_info_s[]> v15(new zvtools_device_info_s[1]());
            EXPECT_EQ(zvtools_v1_5_get_device_info_all(v15.get(), &count, 1, false), -EINVAL);
        } else {
            std::unique_ptr<zvtools_v2_device_info_u[]> v2(new zvtools_v2_device_info_u[1]());
            EXPECT_EQ(zvtools_v2_get_device_info_all(v2.get(), &count, 1, nullptr), -EINVAL);
        }
    }
}
