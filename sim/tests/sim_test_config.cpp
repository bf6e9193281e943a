// Host descriptions: validation messages, the sample hosts and pass-through
// of everything the simulator does not own.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <gtest/gtest.h>

#include "sim_support.h"
#include "zv_scratch.h"

using namespace simtest;

namespace {

// Every test refuses to run unless the simulator library is loaded, so no request can reach a real
// driver.
class SimConfig : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(zvsim::Available()) << "run with libzvsim.so preloaded"; }
};

// The first word filled by 0xa112 is the number of device records. EXPECT_EQ reports a failed call
// but lets the function go on, returning 0 from the zeroed buffer.
uint32_t DeviceCount()
{
    uint32_t c[4] = {};
    EXPECT_EQ(Ctl().Io(0xa112, c), 0);
    return c[0];
}

TEST_F(SimConfig, MalformedDescriptionsAreRefusedWithTheReason)
{
    struct Case {
        const char* json;
        // Matched as a substring, so several entries give only the start or the end of the full
        // text.
        const char* message;  // the text after "zvsim: config: "
    };
    // Each entry should break exactly one rule. In the die-index case the second card's dev_id 0
    // gives its first die the same index as the first card's default.
    const Case cases[] = {
        {"{", "not valid JSON"},
        {"13e2993", "not valid JSON"},  // a number out of range
        {"[]", "expected an object"},
        {"{}", "missing \"cards\""},
        {R"({"cards": {}})", "cards: expected an array"},
        {R"({"cards": [{}]})", "cards[0]: missing \"chip\""},
        {R"({"cards": [{"chip": "kx7"}]})", "cards[0].chip: expected \"kx5\" or \"kx9\""},
        {R"({"cards": [{"chip": "kx9", "dies": []}]})", "cards[0].dies: expected 1 to 4 dies"},
        {R"({"cards": [{"chip": "kx9", "dies": [{},{},{},{},{}]}]})", "expected 1 to 4 dies"},
        {R"({"cards": [{"chip": "kx9", "dies": [{"firmware": {"x7": [1]}}]}]})",
         "cards[0].dies[0].firmware.x7: expected a command code 0 to 255"},
        {R"({"cards": [{"chip": "kx9", "dies": [{"firmware": {"256": [1]}}]}]})",
         "firmware.256: expected a command code"},
        {R"({"cards": [{"chip": "kx9", "dies": [{"firmware": {"7": [-1]}}]}]})",
         "firmware.7[0]: expected a non-negative integer"},
        {R"({"cards": [{"chip": "kx9", "dies": [{"firmware": {"7": [4294967296]}}]}]})",
         "firmware.7[0]: value does not fit 32 bits"},
        {R"({"cards": [{"chip": "kx9", "dies": [{"firmware": {"7": 5}}]}]})", "firmware.7: expected an array"},
        {R"({"cards": [{"chip": "kx5", "sn": "12345678901234567"}]})", "cards[0].sn: longer than 16 characters (kx5)"},
        {R"({"cards": [{"chip": "kx9", "card_type": "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}]})",
         "cards[0].card_type: longer than 31 characters"},
        {R"({"cards": [{"chip": "kx9", "dev_id": 65536}]})", "cards[0].dev_id: value 65536 above"},
        {R"({"cards": [{"chip": "kx9", "pfn": 4}]})", "cards[0].pfn: value 4 above 3"},
        {R"({"cards": [{"chip": "kx9", "vf": 1}]})", "cards[0].vf: expected true or false"},
        {R"({"cards": [{"chip": "kx9"}, {"chip": "kx9", "dev_id": 0}]})", "cards[1].dies[0]: die index already used"},
        {R"({"cards": [{"chip": "kx9", "inventory": {"Colour": "red"}}]})",
         "cards[0].inventory.Colour: unknown inventory item"},
        {R"({"cards": [{"chip": "kx9", "nodes": {"ctrl": {"name": "../etc/passwd"}}}]})",
         "cards[0].nodes.ctrl.name: expected a node name under /dev"},
        {R"({"driver": {"generation": "v3"}, "cards": []})", "driver.generation: expected \"v2\", \"v1.5\" or \"v1\""},
        {R"({"driver": {"version": "3.6"}, "cards": []})", "driver.version: expected a version"},
        {R"({"driver": {"version": "3.-6.2"}, "cards": []})", "driver.version: expected a version"},
        {R"({"driver": {"device_info_size": 60000}, "cards": []})", "driver.device_info_size: value 60000 above 51200"},
        {R"({"cards": [], "faults": [{"request": "0xa116"}]})", "faults[0]: no effect"},
        {R"({"cards": [], "events": [{"words": [1]}]})", "events[0]: missing \"code\""},
        {R"({"cards": [], "events": [{"code": 1, "words": [1, 2, 3, 4, 5]}]})",
         "events[0].words: expected up to 4 words"},
        {R"({"driver": {"event_wait_ms": 60000}, "cards": []})", "driver.event_wait_ms: value 60000 above 10000"},
        {R"({"cards": [], "faults": [{"request": "0xa116", "reply": "odd"}]})",
         "faults[0].reply: expected \"short\", \"long\", \"bad_header\" or \"dropped\""},
        {R"({"cards": [], "faults": [{"request": "a116", "errno": 1}]})",
         "faults[0].request: expected a request number"},
        {R"({"cards": [], "faults": [{"request": "0xa116", "errno": 0}]})", "faults[0].errno: value out of range"},
        {R"({"cards": [], "faults": [{"request": "0xa116", "skip": -1, "errno": 5}]})",
         "faults[0].skip: value out of range"},
        {R"({"cards": [], "faults": [{"request": "0xa116", "addr": "0x10", "errno": 5}]})",
         "faults[0].addr: expected a non-negative integer"},
        {R"({"cards": [{"chip": "kx9", "nodes": {"ctrl": {"in_dev": true, "name": "x"}}}, {"chip": "kx9", "nodes": {"tools": {"in_dev": 3}}}]})",
         "cards[1].nodes.tools.in_dev: expected false or an object"},
        {R"({"cards": [{"chip": "kx9", "nodes": {"ctrl": {"in_dev": {"major": 4096}}}}]})",
         "cards[0].nodes.ctrl.in_dev.major: value out of range"},
        {R"({"cards": [{"chip": "kx5", "mainboard": {"Colour": "red"}}]})",
         "cards[0].mainboard.Colour: unknown inventory item"},
        {R"({"cards": [{"chip": "kx5", "mainboard": true}]})",
         "cards[0].mainboard: expected an object of items, or false"},
        {R"({"cards": [], "faults": [{"request": "0xa116", "cmd": 7, "errno": 1, "answered": true}]})",
         "faults[0].answered: needs \"errno\" and no selector"},
        {R"({"driver": {"records_magic": -1}, "cards": []})", "driver.records_magic: expected a non-negative integer"},
        {R"({"driver": {"device_count": 4294967296}, "cards": []})", "driver.device_count: value 4294967296 above"},
        {R"({"cards": [{"chip": "kx5", "dies": [{"runtime_node": {"version": "9.2"}}]}]})",
         "cards[0].dies[0].runtime_node.version: expected a version such as \"9.2.0\""},
        {R"({"cards": [{"chip": "kx5", "dies": [{"runtime_node": {"colour": 1}}]}]})",
         "cards[0].dies[0].runtime_node.colour: unknown runtime node field"},
        {R"({"cards": [{"chip": "kx5", "dies": [{"runtime_node": {"core_num": 256}}]}]})",
         "cards[0].dies[0].runtime_node.core_num: value 256 above 255"},
        {R"({"cards": [{"chip": "kx5", "dies": [{"runtime_node": {"zones": [{"banks": [[1, 2, 3]]}]}}]}]})",
         "cards[0].dies[0].runtime_node.zones[0].banks[0]: expected 2 numbers"},
        {R"({"cards": [], "cgroup": 5})", "cgroup: expected a string"},
    };
    // A known two-card host is loaded first, so the check after each case can show that the
    // refused text left it in place.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9"}, {"chip": "kx5"}]})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            // A refused description must throw std::runtime_error. Any other exception type
            // escapes the catch and fails the whole test.
            zvsim::LoadHost(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            const std::string msg = e.what();
            // rfind with position 0 only matches at the start, so this checks that the message
            // begins with the prefix.
            EXPECT_EQ(msg.rfind("zvsim: config: ", 0), 0u) << msg;
            EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
        }
        // Run after every case: the device count must still match the baseline host.
        EXPECT_EQ(DeviceCount(), 2u) << "a refused description leaves the host unchanged";
    }
}

TEST_F(SimConfig, FileErrorsNameTheFile)
{
    try {
        zvsim::LoadHostFile("/nonexistent/host.json");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        // The exact text shows the file name and the system error text for the failed open.
        EXPECT_STREQ(e.what(), "zvsim: /nonexistent/host.json: cannot open: No such file or directory");
    }
}

TEST_F(SimConfig, SampleHostsLoadWithTheirRecordCounts)
{
    struct Sample {
        const char* file;
        uint32_t records;
    };
    // The counts are device records, not cards. One split kx5 card gives three records and a kx9
    // card with functions gives one per function.
    const Sample samples[] = {
        {"none.json", 0},        {"kx5-1card-1die.json", 1},  {"kx5-1card-4die.json", 1},
        {"kx9-kp3888.json", 1},  {"kx5-split-12die.json", 3}, {"kx5-16die.json", 4},
        {"kx9-2pf-3vf.json", 5}, {"mixed-kx5-kx9.json", 4},   {"kx9-64cards.json", 64},
        {"kx5-v1.5.json", 2},    {"kx5-v1.json", 2},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.file);
        // Each load replaces the previous host, so the counts do not add up across samples.
        zvsim::LoadHostFile(HostFile(s.file));
        EXPECT_EQ(DeviceCount(), s.records);
    }
}

TEST_F(SimConfig, UnknownFieldsAreKept)
{
    // Later handlers read fields the current ones do not know.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9", "future": {"x": 1},
      "dies": [{"later": [1, 2]}]}], "extra": true})");
    // Unknown keys at the top, card and die level neither fail the load nor stop the known card
    // from being counted.
    EXPECT_EQ(DeviceCount(), 1u);
}

// Ordinary files, a FIONREAD ioctl on a regular file, /dev/null, /proc and a /dev name the host
// does not describe must all go to the real system. An empty trace shows none of them were seen by
// the simulator.
TEST_F(SimConfig, OtherPathsAndDescriptorsPassThrough)
{
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9"}]})");
    // The trace is cleared first, so only calls made in this test can show up in it.
    zvsim::ClearTrace();
    zvtest::ScratchDir dir("zvsim-pass-");
    const std::string file = dir / "plain";
    const char* path = file.c_str();
    int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    char buf[4] = {};
    ASSERT_EQ(::read(fd, buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    int avail = -1;
    EXPECT_EQ(::ioctl(fd, FIONREAD, &avail), 0);
    ::close(fd);
    int fd2 = ::openat(AT_FDCWD, path, O_RDONLY);
    ASSERT_GE(fd2, 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd2, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 3);
    ::close(fd2);
    ::unlink(path);

    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // Major 1 is the real kernel number for /dev/null; a simulated node would report its own
    // numbers.
    EXPECT_EQ(::major(st.st_rdev), 1u);
    // /dev/zvtools2 is not among the simulated names, so the lookup falls through and fails.
    EXPECT_EQ(::stat("/dev/zvtools2", &st), -1);
    EXPECT_EQ(::open("/dev/zvtools2", O_RDWR), -1);
    FILE* f = std::fopen("/proc/self/status", "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(zvsim::Trace(), "") << "nothing of this reached the simulator";

    // A simulated descriptor is a real one: fstat shows a character device,
    // and after close its number is a plain descriptor again.
    int c = ::open("/dev/zvtools", O_RDWR | O_CLOEXEC);
    ASSERT_GE(c, 0);
    ASSERT_EQ(::fstat(c, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ::close(c);
    // open returns the lowest free descriptor, so this normally reuses the number just closed. The
    // ioctl then shows whether the simulator still claims it.
    int again = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(again, 0);
    int n = 0;
    EXPECT_EQ(::ioctl(again, 0xa112, &n), -1);
    EXPECT_EQ(errno, ENOTTY) << "the kernel answered, not the simulator";
    ::close(again);
    EXPECT_EQ(zvsim::Trace(), "");
}

}  // namespace
