// The profiler's device-information loader against the simulated driver:
// the record sizes it accepts, the refresh it asks for without an argument
// record, the driver's board type taken as given, and the earlier die layout
// of translated records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_arg_info.h"
#include "zvtools_device_info.h"
#include "zvtools_flavour.h"
#include "zvtools_log.h"

// The file builds only with the profiler's carrier.
static_assert(zvtools::kIsProfiler, "these tests run against the profiler's carrier");

namespace {

// Splices the given driver object into a two-card host: the first card lists no dies and the
// second lists four.
std::string Host(const std::string& driver)
{
    return R"({"driver": )" + driver + R"(, "cards": [
        {"chip": "kx5", "card_type": "KR3B", "sn": "SN-ONE", "pci_bus": "0000:01:00.0"},
        {"chip": "kx5", "card_type": "KR38", "sn": "SN-TWO", "pci_bus": "0000:02:00.0",
         "dies": [{}, {}, {}, {}]}]})";
}

// Four record slots; count and result start at -7 so a loader that never set them is caught.
struct Records {
    std::unique_ptr<zvtools_v2_device_info_u[]> devs{new zvtools_v2_device_info_u[4]};
    int count = -7;
    int result = -7;
};

Records Load(T_ARG_INFO* args = nullptr)
{
    Records r;
    // Filling with 0xAB lets the record-size test tell bytes the loader cleared from bytes it left
    // as the caller had them.
    memset(r.devs.get(), 0xAB, 4 * sizeof(zvtools_v2_device_info_u));
    r.result = zvtools_get_device_info(r.devs.get(), &r.count, 4, args);
    return r;
}

// Reads a fixed-width field up to its first NUL, or all n bytes when none is present.
std::string Text(const char* field, size_t n) { return std::string(field, strnlen(field, n)); }

// Scans the simulator trace for lines that start with "0xa202 " and returns the word after "
// refresh="; later lines override earlier ones, and the result is empty when there is no such
// line.
std::string LastRefresh()
{
    std::istringstream in(zvsim::Trace());
    std::string found;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 7, "0xa202 ") != 0) continue;
        size_t p = line.find(" refresh=");
        // Nine is the length of " refresh="; for "0xa202 refresh=1 dev=0" the value taken is "1".
        if (p != std::string::npos) found = line.substr(p + 9, line.find(' ', p + 9) - p - 9);
    }
    return found;
}

class ProfilerDevInfo : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
        zvtools::SetLogLevel(zvtools::LOG_OFF);
    }
    void TearDown() override
    {
        zvsim::Reset();
        zvtools::SetLogLevel(6);
    }
};

}  // namespace

TEST_F(ProfilerDevInfo, AcceptsTheEarlierAndTheFullRecordSize)
{
    // 39628 and 51200 are accepted silently; 39964 still loads but logs the size mismatch.
    struct Case {
        int size;
        bool mismatch_logged;
    } cases[] = {{39628, false}, {51200, false}, {39964, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        zvsim::LoadHost(Host(R"({"device_info_size": )" + std::to_string(c.size) + "}"));
        // DEBUG logging is on only around the load, so the captured text holds just the loader's
        // messages.
        zvtools::SetLogLevel(zvtools::DEBUG);
        testing::internal::CaptureStdout();
        Records r = Load();
        fflush(stdout);
        std::string log = testing::internal::GetCapturedStdout();
        zvtools::SetLogLevel(zvtools::LOG_OFF);
        ASSERT_EQ(r.count, 2);
        EXPECT_GE(r.result, 0);
        EXPECT_EQ(Text(r.devs[1].info.card_type, 32), "KR38");
        EXPECT_EQ(Text(r.devs[1].info.unid, 32), "SN-TWO");
        EXPECT_EQ(r.devs[1].info.die_num, 4u);
        EXPECT_EQ(log.find("device_info_size not match") != std::string::npos, c.mismatch_logged) << log.substr(0, 400);
        // The loader logs its expected-size line for every case, whatever the driver reports.
        EXPECT_NE(log.find("device_info_size =  39628 should equal 39628"), std::string::npos);
        if (c.size == 39628) {
            // The driver filled the information part only: the rest of each
            // record is cleared, not left as the caller's array held it.
            for (int i = 0; i < r.count; ++i)
                for (size_t b = 39628; b < sizeof(zvtools_v2_device_info_u); ++b)
                    ASSERT_EQ(r.devs[i].room[b], 0) << "record " << i << " byte " << b;
        }
    }
}

TEST_F(ProfilerDevInfo, RefreshIsAskedForWithoutAnArgumentRecord)
{
    zvsim::LoadHost(Host("{}"));
    auto args = std::make_unique<T_ARG_INFO>();
    memset(args.get(), 0, sizeof(T_ARG_INFO));
    struct Case {
        const char* what;
        T_ARG_INFO* args;
        bool refresh;
        const char* want;
    } cases[] = {
        {"no argument record", nullptr, false, "1"},
        {"argument record without refresh", args.get(), false, "0"},
        {"argument record with refresh", args.get(), true, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one argument record, so bRefresh is set again on every pass.
        if (c.args != nullptr) c.args->bRefresh = c.refresh;
        zvsim::ClearTrace();
        Records r = Load(c.args);
        EXPECT_EQ(r.count, 2);
        // Without an argument record the request carries refresh 1; with one it carries that
        // record's bRefresh.
        EXPECT_EQ(LastRefresh(), c.want);
    }
}

TEST_F(ProfilerDevInfo, BoardTypeIsTheDriversOwn)
{
    // A board-type override naming the other chip kind changes nothing: the
    // kx5 cards keep board type 0 and their identity from the kx5 inventory.
    zvsim::LoadHost(Host("{}"));
    auto args = std::make_unique<T_ARG_INFO>();
    memset(args.get(), 0, sizeof(T_ARG_INFO));
    // An override naming the other chip kind, which the expectations below show is ignored.
    strcpy(args->zBoardType, "kx9");
    Records r = Load(args.get());
    ASSERT_EQ(r.count, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.devs[i].info.board_type, 0u) << i;
        EXPECT_EQ(Text(r.devs[i].info.die_info[0].info.flash_card_type, 32), i == 0 ? "KR3B" : "KR38") << i;
    }
    // The four-die KR38 card gets four "R883" groups.
    EXPECT_EQ(Text(r.devs[1].info.bbox_type, 32), "R883R883R883R883");
}

TEST_F(ProfilerDevInfo, TranslatedRecordsMarkOnlyTheirTwoLinkWordsUnknown)
{
    for (const char* generation : {"v1.5", "v1"}) {
        SCOPED_TRACE(generation);
        // The v1 host reports driver version 1.5.1 and the v1.5 host reports 3.6.2.
        zvsim::LoadHost(Host(std::string(R"({"generation": ")") + generation + R"(", "version": ")" +
                             (std::string(generation) == "v1" ? "1.5.1" : "3.6.2") + R"("})"));
        Records r = Load();
        ASSERT_EQ(r.count, 2);
        // Only the second card is checked, across each of its four translated dies.
        for (uint32_t d = 0; d < r.devs[1].info.die_num; ++d) {
            const zvtools_v2_die_info_s& die = r.devs[1].info.die_info[d].info;
            EXPECT_EQ(die.pcie_nls, 0xFFFFFFFFu);
            EXPECT_EQ(die.pcie_nlw, 0xFFFFFFFFu);
            EXPECT_EQ(die.pcie_rc_swap_nls, 0xFFFFFFFFu);
            EXPECT_EQ(die.pcie_rc_swap_nlw, 0xFFFFFFFFu);
            // The words that follow belong to the card index and board type.
            EXPECT_NE(die.card_index, 0xFFFFFFFFu);
            EXPECT_NE(die.board_type, 0xFFFFFFFFu);
        }
    }
}
