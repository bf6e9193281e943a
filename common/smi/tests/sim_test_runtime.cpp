// Runtime, current-process and heartbeat fetches and the shared-memory read
// against the simulated driver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_runtime_info.h"

namespace {

// LEVEL is not valid JSON, and Host() replaces it before loading. The second die's index 16777217
// = 0x01000001 carries runtime device number 1 in its top byte. Die 0 lists five zone pairs, read
// below as [total, free], and one process with five zone values.
const char kHost[] = R"({
  "cards": [
    {"chip": "kx5", "card_type": "KR3B", "sn": "ZV5KR3B00000001", "pci_bus": "0000:01:00.0",
     "dies": [{"die_index": 0, "runtime": {"version": "zvcc 1.1.0", "ddr_total": 1000,
                "zones": [[10, 5], [100, 40], [200, 50], [300, 100], [50, 25]],
                "processes": [{"pid": 100, "vpid": 7, "level": 1, "ns": 9, "zones": [1, 2, 3, 4, 5]}]}},
              {"die_index": 16777217, "runtime": {"ddr_total": 2000}}]}
  ],
  "runtime": {"current_process": {"pid": 4242, "vpid": 12, "level": LEVEL, "ns": 77}},
  "sharedmem": {"channels": [{"dev": 0, "die": 0, "core": 1, "width": 2, "height": 3, "rate": 4}]}
})";

std::string Host(int level = 0, const std::string& faults = "[]", const std::string& extra = "")
{
    // Host(2) gives "level": 2. The faults member, followed by any extra text, is inserted before
    // the last '}', which closes the top-level object.
    std::string host = kHost;
    host.replace(host.find("LEVEL"), 5, std::to_string(level));
    host.insert(host.rfind('}'), ", \"faults\": " + faults + extra);
    return host;
}

class RuntimeSim : public testing::Test {
protected:
    void SetUp() override
    {
        zvtools::SetLogLevel(zvtools::LOG_OFF);
        zvsim::LoadHost(Host());
        zvsim::ClearTrace();
    }
};

// Arrays of the given capacities, all-die request.
struct RuntimeRecord {
    std::vector<zvtools_runtime_info_head_s> heads;
    std::vector<zvtools_runtime_zone_usage_s> zones;
    std::vector<zvtools_runtime_process_info_s> procs;
    zvtools_runtime_info_s info{};
    // info points into the record's own vectors, so each record is used where it was built; a copy
    // would still point at the original's arrays.
    RuntimeRecord(int h, int z, int p) : heads(h), zones(z), procs(p)
    {
        info.info_head_max_num = h;
        info.info_head = heads.data();
        info.zone_usage_max_num = z;
        info.zone_usage = zones.data();
        info.process_info_max_num = p;
        info.process_info = procs.data();
    }
};

TEST_F(RuntimeSim, RuntimeInfoFillsTheCallersArrays)
{
    RuntimeRecord r(4, 4, 4);
    // The capacities are 4 each, but the host has two dies, two zone entries and one process, so
    // the counts come back as 2, 2 and 1. ZVTOOLS_ALL_DIES goes out as index 0xffffffff with sub
    // 21.
    ASSERT_EQ(zvtools_get_runtime_info(ZVTOOLS_ALL_DIES, &r.info), 0);
    EXPECT_EQ(r.info.info_head_num, 2);
    EXPECT_EQ(r.info.zone_usage_num, 2);
    EXPECT_EQ(r.info.process_info_num, 1);
    EXPECT_STREQ(r.heads[0].version_str, "zvcc 1.1.0");
    EXPECT_EQ(uint64_t{r.zones[0].ddr_total_size}, 1000u);  // packed field: copy
    // The fourth pair of die 0, [300, 100], is the zone share. Below, zone_odsp_operator is the
    // process's fifth zone value, 5.
    EXPECT_EQ(uint64_t{r.zones[0].runtime_zone_share.total}, 300u);
    EXPECT_EQ(r.zones[1].die_index >> 24, 1u);  // runtime device number of the second die
    EXPECT_EQ(r.procs[0].vpid, 7u);
    EXPECT_EQ(uint64_t{r.procs[0].zone_odsp_operator}, 5u);
    EXPECT_EQ(r.info.current_process_info.pid, 4242u);
    EXPECT_NE(zvsim::Trace().find("index=0xffffffff sub=21"), std::string::npos) << zvsim::Trace();
}

TEST_F(RuntimeSim, DebugListingShowsTheCountedEntriesOnly)
{
    RuntimeRecord r(4, 4, 4);
    zvtools::SetLogLevel(zvtools::DEBUG);
    testing::internal::CaptureStdout();
    // The DEBUG listing prints entries up to the counts, heads [0] to [1] and a single process,
    // not up to the capacity of 4.
    zvtools_get_runtime_info(ZVTOOLS_ALL_DIES, &r.info);
    std::string out = testing::internal::GetCapturedStdout();
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    EXPECT_NE(out.find("[DEBUG:] info_head_max_num = 4\n[DEBUG:] info_head_num = 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("info_head_num[1] die_index=0x01000001"), std::string::npos) << out;
    EXPECT_EQ(out.find("info_head_num[2]"), std::string::npos);
    EXPECT_NE(out.find("zone_usage_num[1]"), std::string::npos);
    EXPECT_EQ(out.find("zone_usage_num[2]"), std::string::npos);
    EXPECT_NE(out.find("process_info_num[   0] die_index=0x0 pid=100 vpid=7 level=1 ns=9\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("process_info_num[   1]"), std::string::npos);
    EXPECT_NE(
        out.find("[DEBUG:]             runtime_zone_share: total=          300 (0x         12c)  free=          100 "
                 "(0x          64)\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("current process_info die_inex= 0xffffffff pid=4242 vpid=12 level=0 ns=77\n"), std::string::npos)
        << out;
}

// A reply that writes other capacities over the caller's: the caller's
// capacities stay, and the debug listing reads only the caller's arrays.
TEST_F(RuntimeSim, RepliedCapacitiesDoNotReplaceTheCallers)
{
    std::string host = Host();
    // The first 12 characters, "\"runtime\": {", are replaced with the same text plus two new
    // members, so current_process stays in place.
    host.replace(host.find("\"runtime\": {\"current_process\""), 12,
                 "\"runtime\": {\"extra_counts\": 1000, \"reported_capacity\": 100000, ");
    zvsim::LoadHost(host);
    RuntimeRecord r(2, 2, 2);
    zvtools::SetLogLevel(zvtools::DEBUG);
    testing::internal::CaptureStdout();
    const int ret = zvtools_get_runtime_info(ZVTOOLS_ALL_DIES, &r.info);
    std::string out = testing::internal::GetCapturedStdout();
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(r.info.info_head_max_num, 2);
    EXPECT_EQ(r.info.zone_usage_max_num, 2);
    EXPECT_EQ(r.info.process_info_max_num, 2);
    EXPECT_EQ(r.info.info_head, r.heads.data());
    // One real process plus the 1000 extra the reply reports. The capacities and array pointers
    // keep the caller's values, and the listing stops at the caller's capacity of 2.
    EXPECT_EQ(r.info.process_info_num, 1001);  // the count stays the driver's; its users bound it
    EXPECT_NE(out.find("info_head_num[1] "), std::string::npos) << out;
    EXPECT_EQ(out.find("info_head_num[2] "), std::string::npos);
    EXPECT_EQ(out.find("process_info_num[   2]"), std::string::npos);
}

TEST_F(RuntimeSim, FetchFailuresAreMinusSix)
{
    // errcode -19 on subs 21, 22 and 23 fails all three fetches with -6, and so does errno 5 on
    // any 0xa119 request.
    zvsim::LoadHost(Host(0, R"([{"request": "0xa119", "sub": 21, "errcode": -19},
                                {"request": "0xa119", "sub": 22, "errcode": -19},
                                {"request": "0xa119", "sub": 23, "errcode": -19}])"));
    RuntimeRecord r(1, 1, 1);
    zvtools_current_process_info_s cur{};
    zvtools_heartbeat_count_s hb{};
    EXPECT_EQ(zvtools_get_runtime_info(ZVTOOLS_ALL_DIES, &r.info), -6);
    EXPECT_EQ(zvtools_get_current_process_info(0, &cur), -6);
    EXPECT_EQ(zvtools_get_heartbeat_counts(0, &hb), -6);
    zvsim::LoadHost(Host(0, R"([{"request": "0xa119", "errno": 5}])"));
    EXPECT_EQ(zvtools_get_heartbeat_counts(0, &hb), -6);
}

TEST_F(RuntimeSim, DockerCheckHasThreeAnswers)
{
    struct {
        int level;
        const char* faults;
        int answer;
    } cases[] = {{0, "[]", 0}, {2, "[]", 1}, {0, R"([{"request": "0xa119", "sub": 22, "errcode": -1}])", -6}};
    for (const auto& c : cases) {
        // Level 0 answers 0, level 2 answers 1, and a failed current-process fetch (sub 22)
        // answers -6.
        zvsim::LoadHost(Host(c.level, c.faults));
        EXPECT_EQ(zvtools_current_process_is_in_docker(), c.answer) << "level " << c.level << " " << c.faults;
    }
}

TEST_F(RuntimeSim, HeartbeatHistoryIsSampleMajor)
{
    zvtools_heartbeat_count_s hb{};
    ASSERT_EQ(zvtools_get_heartbeat_counts(0, &hb), 0);
    EXPECT_EQ(hb.die_index, 0u);
    // The simulated counter of core k in sample s is (100 - s) * 100 + k + 1.
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&hb);
    for (int s : {0, 1, 2, 20, 99}) {
        uint32_t v;
        // After the 4-byte die_index, each sample holds 30 four-byte counters. Sample 20, core 5
        // sits at 4 + (20 * 30 + 5) * 4 = 2424 and holds (100 - 20) * 100 + 6 = 8006. hb.count
        // must agree, which makes the layout sample-major.
        std::memcpy(&v, raw + 4 + (s * 30 + 5) * 4, 4);
        EXPECT_EQ(v, static_cast<uint32_t>((100 - s) * 100 + 6)) << "sample " << s;
        EXPECT_EQ(hb.count[s][5], v);
    }
}

TEST_F(RuntimeSim, HeartbeatTableShowsSamples0_1_2_20_99)
{
    zvtools::SetLogLevel(zvtools::DEBUG);
    zvtools_heartbeat_count_s hb{};
    testing::internal::CaptureStdout();
    zvtools_get_heartbeat_counts(0, &hb);
    std::string out = testing::internal::GetCapturedStdout();
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    // Core 5: 10006, 9906, 9806, 8006, 106 at columns 10, 33, 56, 79 and 102.
    size_t at = out.find("[DEBUG:] [core:  5]");
    ASSERT_NE(at, std::string::npos) << out;
    // Skips "[DEBUG:] " (9 characters). Each sample column is 23 characters wide from column 10,
    // for example 10006 = 0x2716 for sample 0 and 106 = 0x6a for sample 99.
    std::string line = out.substr(at + 9, out.find('\n', at) - at - 9);
    EXPECT_EQ(line.substr(10, 23), " 0x00002716 (   10006) ");
    EXPECT_EQ(line.substr(33, 23), " 0x000026b2 (    9906) ");
    EXPECT_EQ(line.substr(56, 23), " 0x0000264e (    9806) ");
    EXPECT_EQ(line.substr(79, 23), " 0x00001f46 (    8006) ");
    EXPECT_EQ(line.substr(102, 23), " 0x0000006a (     106) ");
    EXPECT_EQ(line.size(), 255u + 1u);  // the 255-character line and one blank
}

struct SharedMemResult {
    int ret;
    std::vector<unsigned char> buf;
};

SharedMemResult ReadShared(int size)
{
    SharedMemResult r;
    // Eight 0xAB guard bytes follow the requested size, and a negative size gets only the guard,
    // so any write past size changes a guard byte.
    r.buf.assign(static_cast<size_t>(size > 0 ? size : 0) + 8, 0xAB);
    r.ret = zvtools_read_device_sharedmem_once(r.buf.data(), size, 3);
    return r;
}

TEST_F(RuntimeSim, SharedMemoryMovesTheDataToTheStart)
{
    SharedMemResult r = ReadShared(4096);
    // The caller's buffer receives 452 from the single published channel, with its core (1) in
    // word 7 and its width (2) in word 64.
    ASSERT_EQ(r.ret, 452);
    uint32_t core, width;
    std::memcpy(&core, r.buf.data() + 7 * 4, 4);
    std::memcpy(&width, r.buf.data() + 64 * 4, 4);
    EXPECT_EQ(core, 1u);
    EXPECT_EQ(width, 2u);
    std::string trace = zvsim::Trace();
    EXPECT_NE(trace.find("category=6"), std::string::npos) << trace;
    EXPECT_NE(trace.find("form=72 category=6 param=3 size=4096"), std::string::npos) << trace;
}

TEST_F(RuntimeSim, SharedMemoryFallsBackToTheShortRequest)
{
    SharedMemResult modern = ReadShared(4096);
    // errno 22 on the first request form makes the read retry with the shorter form (form=56),
    // which yields the same count and bytes. When both forms are refused the result is -1.
    zvsim::LoadHost(Host(0, R"([{"request": "0xc048a163", "errno": 22}])"));
    zvsim::ClearTrace();
    SharedMemResult old = ReadShared(4096);
    EXPECT_EQ(old.ret, modern.ret);
    EXPECT_EQ(old.buf, modern.buf);
    EXPECT_NE(zvsim::Trace().find("form=56"), std::string::npos) << zvsim::Trace();

    zvsim::LoadHost(Host(0, R"([{"request": "0xc048a163", "errno": 22}, {"request": "0xc038a163", "errno": 22}])"));
    EXPECT_EQ(ReadShared(4096).ret, -1);
}

TEST_F(RuntimeSim, SharedMemoryEdgeCases)
{
    // Nothing published: 0 and the buffer after the count word unchanged.
    zvsim::LoadHost(Host(0, "[]", R"(, "sharedmem": {"channels": []})"));
    SharedMemResult empty = ReadShared(64);
    // With no channels the result is 0, and buf[4], the first byte after the count word, keeps its
    // guard value.
    EXPECT_EQ(empty.ret, 0);
    EXPECT_EQ(empty.buf[4], 0xAB);

    // Category refused: nothing read.
    zvsim::LoadHost(Host(0, R"([{"request": "0xa111", "errno": 13}])"));
    // A refused category request (0xa111 with errno 13) reads nothing and returns 0 rather than an
    // error.
    EXPECT_EQ(ReadShared(4096).ret, 0);

    // A count that does not fit the buffer is refused and nothing is moved.
    zvsim::LoadHost(Host(0, "[]", R"(, "sharedmem": {"count": 61, "channels": []})"));
    SharedMemResult over = ReadShared(64);
    // The count is checked against the space after the 4-byte count word. 60 + 4 fills 64 exactly
    // and is returned, while 61 + 4 would need 65, so the result is -EMSGSIZE and neither buf[4]
    // nor guard byte buf[64] changes.
    EXPECT_EQ(over.ret, -EMSGSIZE);
    EXPECT_EQ(over.buf[4], 0xAB);
    EXPECT_EQ(over.buf[64], 0xAB);
    zvsim::LoadHost(Host(0, "[]", R"(, "sharedmem": {"count": 60, "channels": []})"));
    EXPECT_EQ(ReadShared(64).ret, 60);

    // A buffer without room for the count word: no request at all.
    zvsim::ClearTrace();
    // Size 3 leaves no room for the count word, so -1 comes back before any request is traced.
    EXPECT_EQ(ReadShared(3).ret, -1);
    EXPECT_EQ(zvsim::Trace(), "");
}

}  // namespace
