// The firmware command catalogue of the die channel against the simulated
// card: getters, setters, refusals, tool operations, snapshots, heartbeat
// and die status, encoder utilisation.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_smi.h"
#include "zv_scratch.h"

using namespace zvtools;

namespace {

// Card 0: one kx5 die (card "KR38"); card 1: one kx9 die (card "KR3B").
const char kHost[] = R"({
  "cards": [
    {"chip": "kx5", "card_type": "KR38", "sn": "ZV5KR3800000001", "pci_bus": "0000:01:00.0",
     "dies": [{"firmware": {"6": [801, 802, 803], "7": [41, 42, 43, 44], "8": [1000000000, 500000000],
                            "17": [1701, 1702], "18": [1801, 1802], "19": [1901, 1902, 1903],
                            "20": [2001, 2002], "21": [35000000, 12000000, 3, 9000000],
                            "25": [2501, 2502], "26": [2], "28": [3100, 3200], "31": [1], "32": [1],
                            "15": [1], "143": [0], "37": [3701], "38": [3801, 3802],
                            "48": [4801, 4802, 4803], "152": [95, 105]},
               "pcie_bandwidth": [123456789, 987654321],
               "ecc1": [[1, 2, 3], [4, 5, 6]],
               "bars": [4096, 8192, 12288, 16384, 20480, 24576],
               "tool_words": {"17": 77, "19": 1900, "20": 2000},
               "csram": [11, 12, 13],
               "ringbuf": [5, 6, 7]}]},
    {"chip": "kx9", "card_type": "KR3B", "sn": "ZV9KR3B00000001", "pci_bus": "0000:02:00.0",
     "dies": [{"firmware": {"21": [35000000, 12000000, 3, 9000000]},
               "bars": [1, 2, 3, 4, 5, 6, 7], "csram": [21, 22]}]}
  ],
  "sharedmem": {"channels": [
    {"dev": 0, "die": 0, "core": 0, "width": 1920, "height": 1080, "rate": 30, "a": 10000, "b": 1},
    {"dev": 0, "die": 0, "core": 2, "width": 1920, "height": 1080, "rate": 60, "a": 10000, "b": 1},
    {"dev": 1, "die": 0, "core": 1, "width": 1920, "height": 1080, "rate": 60, "a": 10000, "b": 1}]}
})";

// Puts a "faults" member into the top-level object of kHost, so everything else in the host stays
// the same. The last '}' of kHost closes the outer object, and the text starts with a comma
// because "sharedmem" comes before it. Example: WithFaults("[]") ends in `..."b": 1}]}, "faults":
// []}`.
std::string WithFaults(const std::string& faults)
{
    std::string host = kHost;
    host.insert(host.rfind('}'), ", \"faults\": " + faults);
    return host;
}

// A channel set up the way the device tree sets it.
struct Channel {
    CSMI smi;
    // Sets up the channel in three fixed steps: first the device and its die index, then itself as
    // master with the card type text, then the chip kind. The card type is the only thing the
    // PowerReadings test changes between its channels. const_cast is there only because the
    // parameter is a non-const char*.
    explicit Channel(uint32_t dev, uint32_t chip, const char* card)
    {
        smi.SetDev(s_device{dev, 0}, zvtools_make_die_index(dev, 0));
        smi.SetMasterSMI(&smi, 1, const_cast<char*>(card));
        // 0 goes with the kx5 card and 1 with the kx9 card. The heartbeat test shows that the
        // reply size depends on this value.
        smi.m_nChipType = chip;
    }
};

// Counts matches that may overlap, because each search restarts one byte after the last hit. For
// example, Count("aaa", "aa") gives 2. The tests count "\n" in the trace, one line per exchange,
// and repeated log lines in captured output.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Every test starts from kHost with no trace and logging off. TearDown turns logging off again
// because several tests raise the level to capture output. Any test that reloads the host with
// faults only changes that one test.
class CatalogueSim : public testing::Test {
protected:
    void SetUp() override
    {
        zvsim::LoadHost(kHost);
        zvsim::ClearTrace();
        SetLogLevel(LOG_OFF);
    }
    void TearDown() override { SetLogLevel(LOG_OFF); }
    // Both channels are built when the fixture object is constructed, before SetUp loads the host.
    // kx5 is device 0 with chip 0 and card "KR38"; kx9 is device 1 with chip 1 and card "KR3B",
    // matching the two cards of kHost.
    Channel kx5{0, 0, "KR38"};
    Channel kx9{1, 1, "KR3B"};
};

using Getter = std::function<std::vector<unsigned>(CSMI&)>;

struct GetterCase {
    const char* name;
    Getter get;
    std::vector<unsigned> expect;
};

TEST_F(CatalogueSim, VectorGettersReturnTheFirmwareValues)
{
    // A firmware key is a command number, and its list holds the words the mask can pick. The 0xA
    // case (bits 1 and 3) returns 42 and 44, entries 1 and 3 of the "7" list, so the mask chooses
    // which words come back, not only how many. GetUserConfig takes the count first and the mask
    // second. A zero mask and zero count give an empty vector.
    const GetterCase cases[] = {
        {"GetPvtVoltage", [](CSMI& s) { return s.GetPvtVoltage(0x7, 3); }, {801, 802, 803}},
        {"GetTemperature", [](CSMI& s) { return s.GetTemperature(0xF, 4); }, {41, 42, 43, 44}},
        {"GetTemperature unit bits", [](CSMI& s) { return s.GetTemperature(0xA, 2); }, {42, 44}},
        {"GetAicPinVoltage", [](CSMI& s) { return s.GetAicPinVoltage(0x3, 2); }, {1701, 1702}},
        {"GetPinVoltage", [](CSMI& s) { return s.GetPinVoltage(0x3, 2); }, {1801, 1802}},
        {"GetPowerVoltage", [](CSMI& s) { return s.GetPowerVoltage(0x7, 3); }, {1901, 1902, 1903}},
        {"GetPowerCurrent", [](CSMI& s) { return s.GetPowerCurrent(0x3, 2); }, {2001, 2002}},
        {"GetBmcuStatus", [](CSMI& s) { return s.GetBmcuStatus(0x3, 2); }, {2501, 2502}},
        {"GetPsm", [](CSMI& s) { return s.GetPsm(0x1, 1); }, {3701}},
        {"GetPowerCurrentThreshold", [](CSMI& s) { return s.GetPowerCurrentThreshold(0x3, 2); }, {3801, 3802}},
        {"GetUserConfig", [](CSMI& s) { return s.GetUserConfig(3, 0x7); }, {4801, 4802, 4803}},
        {"GetTemperatureTh", [](CSMI& s) { return s.GetTemperatureTh(0x3, 2); }, {95, 105}},
        {"GetFanSpeed", [](CSMI& s) { return s.GetFanSpeed(0); }, {3100, 3200}},
        {"GetTemperature none", [](CSMI& s) { return s.GetTemperature(0, 0); }, {}},
    };
    // Every case runs on the kx5 channel. The name is printed so a failing case can be found.
    for (const GetterCase& c : cases) EXPECT_EQ(c.get(kx5.smi), c.expect) << c.name;
}

TEST_F(CatalogueSim, FrequencyAndBmcuVersionUseTheirElementSizes)
{
    // Starts at 99 so the test proves GetFrequecy writes 0 on success. A null result pointer is
    // allowed and still returns both values.
    int result = 99;
    // The values come back as 64-bit elements, unlike the 32-bit getters above.
    EXPECT_EQ(kx5.smi.GetFrequecy(0x3, 2, &result), (std::vector<unsigned long long>{1000000000, 500000000}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(kx5.smi.GetFrequecy(0x3, 2, nullptr).size(), 2u);
    // Version bytes: the first configured word, little-endian, read as bytes.
    EXPECT_EQ(kx5.smi.GetBmcuVersion(1, 4), (std::vector<unsigned char>{0xC5, 0x09, 0, 0}));
}

// The single trace line is the whole request: unit mask 0xF and len=16, which is four 4-byte
// words, all sent in one exchange.
TEST_F(CatalogueSim, OneSensorReadIsOneExchange)
{
    kx5.smi.GetTemperature(0xF, 4);
    std::string trace = zvsim::Trace();
    EXPECT_EQ(Count(trace, "\n"), 1u) << trace;
    EXPECT_NE(trace.find("cmd=7 unit=0x0000000f flag=1 len=16"), std::string::npos) << trace;
}

TEST_F(CatalogueSim, PowerReadingsFollowTheCardModelRule)
{
    // The "21" list is {35000000, 12000000, 3, 9000000}. On the KR38 card, words 0 and 3 come back
    // 4000000 lower. The KR3B card and an empty card type get the raw words.
    EXPECT_EQ(kx5.smi.GetPower(0xF, 4), (std::vector<unsigned>{31000000, 12000000, 3, 5000000}));  // KR38
    EXPECT_EQ(kx9.smi.GetPower(0xF, 4), (std::vector<unsigned>{35000000, 12000000, 3, 9000000}));  // KR3B
    // Same device and chip as kx5. Only the card type differs, so any change in the result comes
    // from the card type alone.
    Channel blank(0, 0, "");
    EXPECT_EQ(blank.smi.GetPower(0xF, 4), (std::vector<unsigned>{35000000, 12000000, 3, 9000000}));
    // The KR38 change applies only to the four-word read. With mask 0x7 the same channel gets the
    // first three raw words.
    EXPECT_EQ(kx5.smi.GetPower(0x7, 3), (std::vector<unsigned>{35000000, 12000000, 3}));
}

// cmd is the command number the setter's request must show in the trace. It is not the getter's
// command; the threshold setter sends 24, while kHost keeps the threshold words under 152.
struct SetterCase {
    const char* name;
    std::function<int(CSMI&, const unsigned*)> set;
    int cmd;
    std::function<std::vector<unsigned>(CSMI&)> get;  // null: nothing reads it back
};

TEST_F(CatalogueSim, SettersSendTheirWordsAndTheGetterReturnsThem)
{
    // Two words, so every expected request has len=8 and lists both words in hex.
    const unsigned words[2] = {0x11223344, 0x55667788};
    const SetterCase cases[] = {
        {"SetTemperatureTh", [](CSMI& s, const unsigned* w) { return s.SetTemperatureTh(0x3, 2, w); }, 24,
         [](CSMI& s) {
             return s.GetTemperatureTh(0x3, 2);
         }},
        {"SetFanSpeedMode", [](CSMI& s, const unsigned* w) { return s.SetFanSpeedMode(0x3, 2, w); }, 27,
         [](CSMI& s) {
             // There is one single-word read per unit bit. Each int result is cast to unsigned, so
             // it can be compared with the words that were set.
             return std::vector<unsigned>{static_cast<unsigned>(s.GetFanSpeedMode(0x1)),
                                          static_cast<unsigned>(s.GetFanSpeedMode(0x2))};
         }},
        {"SetFanSpeed", [](CSMI& s, const unsigned* w) { return s.SetFanSpeed(0x3, 2, w); }, 29,
         [](CSMI& s) {
             return s.GetFanSpeed(0x3);
         }},
        {"SetPsmModel", [](CSMI& s, const unsigned* w) { return s.SetPsmModel(0x3, 2, w); }, 35,
         [](CSMI& s) {
             return s.GetPsm(0x3, 2);
         }},
        {"DisablePsm", [](CSMI& s, const unsigned* w) { return s.DisablePsm(0x3, 2, w); }, 36, nullptr},
        {"SetUserConfig", [](CSMI& s, const unsigned* w) { return s.SetUserConfig(w, 2, 0x3); }, 49,
         [](CSMI& s) {
             return s.GetUserConfig(2, 0x3);
         }},
        {"SetAicPinVoltage", [](CSMI& s, const unsigned* w) { return s.SetAicPinVoltage(0x3, 2, w); }, 145,
         [](CSMI& s) {
             return s.GetAicPinVoltage(0x3, 2);
         }},
        {"SetPinVoltage", [](CSMI& s, const unsigned* w) { return s.SetPinVoltage(0x3, 2, w); }, 146,
         [](CSMI& s) {
             return s.GetPinVoltage(0x3, 2);
         }},
        {"SetPowerCurrentThreshold", [](CSMI& s, const unsigned* w) { return s.SetPowerCurrentThreshold(0x3, 2, w); },
         166,
         [](CSMI& s) {
             return s.GetPowerCurrentThreshold(0x3, 2);
         }},
    };
    // Each case writes through kx5, checks the request text, and then reads the words back where a
    // getter exists.
    for (const SetterCase& c : cases) {
        // Reset drops words that earlier cases stored. ClearTrace lets find() match only this
        // case's request.
        zvsim::Reset();
        zvsim::ClearTrace();
        EXPECT_EQ(c.set(kx5.smi, words), 0) << c.name;
        std::string trace = zvsim::Trace();
        std::string sent =
            "cmd=" + std::to_string(c.cmd) + " unit=0x00000003 flag=1 len=8 addr=0x0 data=11223344 55667788";
        EXPECT_NE(trace.find(sent), std::string::npos) << c.name << "\n" << trace;
        // DisablePsm has no getter, so only its request is checked.
        if (c.get) {
            EXPECT_EQ(c.get(kx5.smi), (std::vector<unsigned>{0x11223344, 0x55667788})) << c.name;
        }
    }
}

TEST_F(CatalogueSim, SetterWordsReachAGetterOfAnotherProcess)
{
    // ZVSIM_STATE names a file in the scratch directory. There, setter words outlive the process
    // that stored them.
    zvtest::ScratchDir dir("zvsim-state-");
    const std::string path = dir / "state";
    setenv("ZVSIM_STATE", path.c_str(), 1);
    // The child inherits the fixture's kx5 channel and the environment variable. It reports the
    // setter's success through its exit status.
    pid_t child = fork();
    if (child == 0) {
        const unsigned words[2] = {88, 99};
        // _exit rather than exit, so the child does not run the parent's atexit handlers or test
        // framework teardown.
        _exit(kx5.smi.SetTemperatureTh(0x3, 2, words) == 0 ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // After Reset, this process holds no stored words. So reading 88 and 99 can only come from the
    // child's write to the state file.
    zvsim::Reset();  // nothing stored in this process
    EXPECT_EQ(kx5.smi.GetTemperatureTh(0x3, 2), (std::vector<unsigned>{88, 99}));
    unsetenv("ZVSIM_STATE");
    // The unlink must succeed, which proves the setter created the file at that path.
    ASSERT_EQ(unlink(path.c_str()), 0);
    zvsim::Reset();
    // With the variable unset and the file gone, the getter falls back to the "152" list in kHost.
    EXPECT_EQ(kx5.smi.GetTemperatureTh(0x3, 2), (std::vector<unsigned>{95, 105}));
}

TEST_F(CatalogueSim, SetFrequencyIsReadBackAsClock)
{
    const unsigned words[1] = {700000000};
    // The 32-bit word set here is read back by the 64-bit getter as the same clock value.
    EXPECT_EQ(kx5.smi.SetFrequecy(0x1, 1, words), 0);
    EXPECT_EQ(kx5.smi.GetFrequecy(0x1, 1, nullptr), (std::vector<unsigned long long>{700000000}));
}

TEST_F(CatalogueSim, SetterWithoutWordsSendsNothing)
{
    // Null words make the setter return -1 before any exchange, so the trace stays empty.
    EXPECT_EQ(kx5.smi.SetTemperatureTh(0x3, 2, nullptr), -1);
    EXPECT_EQ(zvsim::Trace(), "");
}

TEST_F(CatalogueSim, RefusalReachesTheCaller)
{
    // Each fault makes a request of kind 0xa116 with the given command answer with that
    // reply_flag. The commands are those of the calls below.
    zvsim::LoadHost(WithFaults(R"([{"request": "0xa116", "cmd": 19, "reply_flag": 132},
                                   {"request": "0xa116", "cmd": 20, "reply_flag": 5},
                                   {"request": "0xa116", "cmd": 26, "reply_flag": 132},
                                   {"request": "0xa116", "cmd": 15, "reply_flag": 132},
                                   {"request": "0xa116", "cmd": 24, "reply_flag": 132},
                                   {"request": "0xa116", "cmd": 32, "reply_flag": 132},
                                   {"request": "0xa116", "cmd": 8, "reply_flag": 132}])"));
    // At ERROR level the "not supported" message is printed, and it is captured so it can be
    // counted.
    SetLogLevel(ERROR);
    testing::internal::CaptureStdout();
    std::vector<unsigned> unsupported = kx5.smi.GetPowerVoltage(0x7, 3);
    int last = kx5.smi.GetLastResult();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(unsupported.empty());
    // The result is the negated reply flag with 0x1000 set. Flag 132 is 0x84, and 0x84 | 0x1000 =
    // 0x1084 = 4228, so the result is -4228.
    EXPECT_EQ(last, -4228);
    EXPECT_EQ(Count(out, "[ERROR:] Failed! The device does not support this option.\n"), 1u) << out;

    testing::internal::CaptureStdout();
    std::vector<unsigned> other = kx5.smi.GetPowerCurrent(0x3, 2);
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(other.empty());
    // Flag 5 gives -(5 | 0x1000) = -4101. The "does not support" message belongs to flag 132 only,
    // so nothing about support is printed.
    EXPECT_EQ(kx5.smi.GetLastResult(), -(5 | 0x1000));
    EXPECT_EQ(out.find("does not support"), std::string::npos);

    SetLogLevel(LOG_OFF);
    // One-word getters return a negative value on failure. A caller must not read a refused
    // command as a valid value of 0.
    EXPECT_LT(kx5.smi.GetFanSpeedMode(0x1), 0);  // a failed read is not a mode of 0
    EXPECT_LT(kx5.smi.SpiProtectControl(0x1), 0);
    // EnableControl reports any refusal as -1, while the threshold setter below passes on the full
    // -4228.
    EXPECT_EQ(kx5.smi.EnableControl(0x1), -1);
    int result = 0;
    EXPECT_TRUE(kx5.smi.GetFrequecy(0x3, 2, &result).empty());
    EXPECT_EQ(result, -4228);
    const unsigned w[1] = {90};
    EXPECT_EQ(kx5.smi.SetTemperatureTh(0x1, 1, w), -4228);
}

TEST_F(CatalogueSim, IncompleteReplyIsNotAReading)
{
    // Each kind reloads the host, so the fault on command 7 is the only one in place. A reply with
    // the wrong length gives an empty vector and a negative last result, while the frequency
    // command still works.
    for (const char* kind : {"short", "long"}) {
        zvsim::LoadHost(WithFaults(std::string(R"([{"request": "0xa116", "cmd": 7, "reply": ")") + kind + "\"}]"));
        int result = 0;
        EXPECT_TRUE(kx5.smi.GetTemperature(0xF, 4).empty()) << kind;
        EXPECT_LT(kx5.smi.GetLastResult(), 0) << kind;
        EXPECT_TRUE(kx5.smi.GetFrequecy(0x3, 2, &result).size() == 2) << kind;  // other commands unaffected
        EXPECT_EQ(result, 0);
    }
}

TEST_F(CatalogueSim, OneWordGettersReturnTheWord)
{
    // Each call returns the single firmware word for its command from kHost.
    EXPECT_EQ(kx5.smi.GetFanSpeedMode(0x1), 2);
    EXPECT_EQ(kx5.smi.SpiProtectControl(0x1), 1);
    EXPECT_EQ(kx5.smi.EnableControl(0x1), 1);
    EXPECT_EQ(kx5.smi.DisableControl(0x1), 0);
    EXPECT_EQ(kx5.smi.GetControlStatus(0x1), 1);
}

TEST_F(CatalogueSim, VccProcessAnswersIntoTheSameBuffer)
{
    unsigned char buf[48];
    // The bytes are numbered 1 to 48, so any byte the exchange changes would show up.
    for (int i = 0; i < 48; ++i) buf[i] = static_cast<unsigned char>(i + 1);
    // The buffer is both the request and the reply: 48 bytes go out as len=48, and whatever is
    // there afterwards is the answer. Here the answer matches what was sent.
    EXPECT_EQ(kx5.smi.VccProcess(0, buf), 0);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(buf[i], i + 1);
    EXPECT_NE(zvsim::Trace().find("cmd=41 unit=0x00000000 flag=1 len=48"), std::string::npos);
    // A null buffer is refused with -1.
    EXPECT_EQ(kx5.smi.VccProcess(0, nullptr), -1);
}

TEST_F(CatalogueSim, HeartbeatWordCountFollowsTheChipKind)
{
    // The word count comes from the channel's chip value: 17 words for chip 1 and 30 for chip 0.
    // The request lengths in the trace are 17 × 4 = 68 and 30 × 4 = 120 bytes.
    EXPECT_EQ(kx9.smi.GetHeartBeat(0x7fff).size(), 17u);
    EXPECT_EQ(kx5.smi.GetHeartBeat(0x7fff).size(), 30u);
    std::string trace = zvsim::Trace();
    EXPECT_NE(trace.find("sub=15 addr=0x0 cmd=241 len=68"), std::string::npos) << trace;
    EXPECT_NE(trace.find("sub=15 addr=0x0 cmd=241 len=120"), std::string::npos) << trace;
}

TEST_F(CatalogueSim, FailedHeartbeatIsNotAReadingOfZeros)
{
    // A fault on sub 15 of request kind 0xa119, the kind that the heartbeat's trace line shows as
    // sub=15, makes the call return errcode -5.
    zvsim::LoadHost(WithFaults(R"([{"request": "0xa119", "sub": 15, "errcode": -5}])"));
    SetLogLevel(WARN);
    testing::internal::CaptureStdout();
    std::vector<unsigned> words = kx5.smi.GetHeartBeat(0x7fff);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(words.empty());
    // The failed call returns an empty vector rather than zeros, and at WARN it prints exactly one
    // message followed by a blank line.
    EXPECT_EQ(out, "GetHeartBeat fail in ProcessCmd\n\n");
}

TEST_F(CatalogueSim, ToolOperations)
{
    EXPECT_EQ(kx5.smi.GetPcieBandWidth(0), (std::vector<unsigned long long>{123456789, 987654321}));
    // These three return the "tool_words" entries for keys 17, 19 and 20, unchanged.
    EXPECT_EQ(kx5.smi.SetBarReset(0), 77);
    EXPECT_EQ(kx5.smi.SetPcieRebootDdrbw(0), 1900);
    EXPECT_EQ(kx5.smi.SetPcieBandwidthTest(0), 2000);
    std::vector<unsigned long long> bars = kx5.smi.GetBarStatus(0);
    // The status has 10 words per BAR for the 6 BARs of the kx5 die. Word 4 of BAR b holds entry b
    // of "bars", which is 4096·(b+1).
    ASSERT_EQ(bars.size(), 60u);
    for (size_t b = 0; b < 6; ++b) EXPECT_EQ(bars[b * 10 + 4], 4096u * (b + 1)) << "BAR " << b;
    // The kx9 channel gets one struct per BAR, 7 in all from its own "bars" list. word[4] holds
    // b+1.
    std::vector<zvtools_kx9_bar_status_s> kx9bars = kx9.smi.GetKx9BarStatus(0);
    ASSERT_EQ(kx9bars.size(), 7u);
    for (size_t b = 0; b < 7; ++b) EXPECT_EQ(kx9bars[b].word[4], b + 1) << "BAR " << b;
    std::vector<unsigned char> perf = kx5.smi.GetPerformanceCnt(0, 32);
    ASSERT_EQ(perf.size(), 32u);
    EXPECT_EQ(perf[0], 1);
    EXPECT_EQ(perf[1], 8);
}

TEST_F(CatalogueSim, ToolWordFailurePrintsAndReturnsMinusOne)
{
    // Four tool requests fail with -5, but the captured output below has only three messages. So
    // not every failing call prints at WARN.
    zvsim::LoadHost(WithFaults(R"([{"request": "0xa119", "sub": 17, "errcode": -5},
                                   {"request": "0xa119", "sub": 18, "errcode": -5},
                                   {"request": "0xa119", "sub": 1, "errcode": -5},
                                   {"request": "0xa119", "sub": 10, "errcode": -5}])"));
    SetLogLevel(WARN);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kx5.smi.SetBarReset(0), -1);
    EXPECT_TRUE(kx5.smi.GetBarStatus(0).empty());
    EXPECT_TRUE(kx5.smi.GetPcieBandWidth(0).empty());
    EXPECT_TRUE(kx5.smi.GetPerformanceCnt(0, 16).empty());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "SetBarReset fail in ProcessCmd\n\nGetBarStatus fail in ProcessCmd\n\nget data failed [-5]\n");
}

TEST_F(CatalogueSim, ResetsNeedTheAdministratingFunction)
{
    // The indexes are named by the comments beside them. With pfn set, all three reset calls are
    // refused with -10001 before anything is sent, yet SetPcieExec still sends sub=4.
    kx5.smi.m_zcSysCfg[1] = 1;  // pfn
    EXPECT_EQ(kx5.smi.SetPcieReset(0), -10001);
    EXPECT_EQ(kx5.smi.SetPcieReboot(0), -10001);
    EXPECT_EQ(kx5.smi.SetPcieBoot(0), -10001);
    EXPECT_EQ(zvsim::Trace(), "");
    EXPECT_EQ(kx5.smi.SetPcieExec(0), 0);
    EXPECT_NE(zvsim::Trace().find("sub=4"), std::string::npos);

    kx5.smi.m_zcSysCfg[1] = 0;
    kx5.smi.m_zcSysCfg[3] = 1;  // vf_active
    // vf_active set on its own is refused in the same way.
    EXPECT_EQ(kx5.smi.SetPcieReset(0), -10001);

    kx5.smi.m_zcSysCfg[3] = 0;
    kx5.smi.m_zcSysCfg[0] = 1;  // devfn
    kx5.smi.m_zcSysCfg[2] = 1;  // vfn
    zvsim::ClearTrace();
    // With devfn and vfn set and the other two flags clear, the reset is sent as sub=2.
    EXPECT_EQ(kx5.smi.SetPcieReset(0), 0);
    EXPECT_EQ(kx5.smi.SetPcieExec(0), 0);
    std::string trace = zvsim::Trace();
    EXPECT_NE(trace.find("sub=2"), std::string::npos) << trace;
    EXPECT_NE(trace.find("sub=4"), std::string::npos) << trace;
}

TEST_F(CatalogueSim, EccListIsBoundedByTheReply)
{
    // Each entry holds the three words of one "ecc1" row, so entry 1 is {4, 5, 6}. The die has no
    // "ecc2", so that list is empty.
    std::vector<zvtools_ecc_entry> list = kx5.smi.GetEcc1Bit();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].word[0], 4u);
    EXPECT_EQ(list[1].word[2], 6u);
    EXPECT_TRUE(kx5.smi.GetEcc2Bit().empty());

    std::string host = kHost;
    // The length 6 covers the quoted key "ecc1" exactly, so the count is inserted just before it.
    // With this count, no entries are returned at all.
    host.replace(host.find("\"ecc1\""), 6, "\"ecc_count\": 43691, \"ecc1\"");
    zvsim::LoadHost(host);
    EXPECT_TRUE(kx5.smi.GetEcc1Bit().empty());

    zvsim::LoadHost(WithFaults(R"([{"request": "0xa119", "sub": 6, "errcode": -5}])"));
    // A driver failure on sub 6 also gives an empty list, not a partial one.
    EXPECT_TRUE(kx5.smi.GetEcc1Bit().empty());
}

TEST_F(CatalogueSim, CsramAndRingBufferSnapshots)
{
    zvtools_csramInfo_s kx5info;
    // 0xEE filler shows which words the call writes.
    std::memset(&kx5info, 0xEE, sizeof(kx5info));
    EXPECT_EQ(kx5.smi.GetAIUtilize(kx5info), 0);
    EXPECT_EQ(kx5info.data[0], 11u);
    EXPECT_EQ(kx5info.data[2], 13u);
    // Words past the three csram values are zeroed, not left at 0xEE. So the whole structure is
    // written on success.
    EXPECT_EQ(kx5info.data[127], 0u);
    zvtools_kx9_csramInfo_s kx9info{};
    // The kx9 channel fills its own structure type from its own csram list.
    EXPECT_EQ(kx9.smi.GetAIUtilize(kx9info), 0);
    EXPECT_EQ(kx9info.data[1], 22u);

    TARNWICK_FIFO_HEADER area{};
    EXPECT_EQ(kx5.smi.GetPerformanceCnt(0u, &area), 0);
    EXPECT_EQ(area.data[4], 6);
    // A null header is refused with -1.
    EXPECT_EQ(kx5.smi.GetPerformanceCnt(0u, nullptr), -1);

    zvsim::LoadHost(WithFaults(R"([{"request": "0xa119", "sub": 9, "errcode": -5}])"));
    std::memset(&kx5info, 0xEE, sizeof(kx5info));
    EXPECT_EQ(kx5.smi.GetAIUtilize(kx5info), -1);
    // On failure the structure is left exactly as the caller passed it.
    EXPECT_EQ(kx5info.data[0], 0xEEEEEEEEu);  // untouched
}

struct DieStatusCase {
    const char* name;
    // Each string ends with a comma, because it is inserted in front of the die's "firmware" key.
    const char* die_fields;  // extra fields of die 0 of card 0
    const char* faults;
    int ret;
    // Expected bit mask of stalled cores. -7 means the call must leave the caller's value
    // untouched.
    int stalled;
};

TEST_F(CatalogueSim, DieStatusJudgesTheHeartbeatHistory)
{
    const DieStatusCase cases[] = {
        {"advancing", "", "[]", 0, 0},
        {"one stalled core", R"("heartbeat_history": {"cores": {"5": [7, 7, 7]}},)", "[]", 0, 1 << 5},
        {"moved within the minute", R"("heartbeat_history": {"cores": {"5": [7, 7, 6]}},)", "[]", 0, 0},
        {"never counted", R"("heartbeat_history": {"cores": {"5": [0, 0, 0]}},)", "[]", 0, 0},
        {"other die's history", R"("heartbeat_history": {"die_index": 513},)", "[]", -1, -7},
        {"driver refuses", "", R"([{"request": "0xa119", "sub": 23, "errcode": -19}])", -6, -7},
    };
    for (const DieStatusCase& c : cases) {
        std::string host = WithFaults(c.faults);
        // find() hits the first "firmware", which belongs to die 0 of card 0. The faults were
        // appended at the end, so they do not move it.
        host.insert(host.find("\"firmware\""), c.die_fields);
        zvsim::LoadHost(host);
        // Set to -7 before each call, so the cases that expect -7 prove that nothing was written.
        int stalled = -7;
        EXPECT_EQ(kx5.smi.GetDieStatus(stalled), c.ret) << c.name;
        EXPECT_EQ(stalled, c.stalled) << c.name;
    }
}

TEST_F(CatalogueSim, CardStatusReadsTheNamedDie)
{
    zvtools_heartbeat_count_s counts{};
    // A channel on card 1 can read the counts of a die on card 0. The returned die_index shows
    // which die answered.
    EXPECT_EQ(kx9.smi.GetCardStatus(zvtools_make_die_index(0, 0), &counts), 0);
    EXPECT_EQ(counts.die_index, zvtools_make_die_index(0, 0));
}

TEST_F(CatalogueSim, EncoderUtilisationFromTheSharedWindow)
{
    // There is one value per core, four per die, from the shared-window channels of that die. The
    // two 1920×1080 channels give 5000 at rate 30 and 10000 at rate 60. Cores with no channel read
    // 0.
    EXPECT_EQ(kx5.smi.GetEncodeUtilize(), (std::vector<unsigned>{5000, 0, 10000, 0}));
    EXPECT_EQ(kx9.smi.GetEncodeUtilize(), (std::vector<unsigned>{0, 10000, 0, 0}));
    std::string host = kHost;
    // The length 14 covers `"sharedmem": {`, so a zero count becomes the first member. With that
    // count there is no utilisation at all.
    host.replace(host.find("\"sharedmem\": {"), 14, "\"sharedmem\": {\"count\": 0, ");
    zvsim::LoadHost(host);
    EXPECT_TRUE(kx5.smi.GetEncodeUtilize().empty());
}

TEST_F(CatalogueSim, TopologyStubSendsNothing)
{
    // Null arguments are accepted, and the call returns 0 without any exchange.
    EXPECT_EQ(kx5.smi.GetCardAndCpuTopo(nullptr, nullptr), 0);
    EXPECT_EQ(zvsim::Trace(), "");
}

}  // namespace
