// Whole-process tests of the summary: which channel each reading goes
// through, the values recorded per chip kind, the process entries and the
// refusal.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "physical_support.h"

using physical::RunTraced;
using physical::SampleHost;
using physical::Scratch;
using physical::Traced;

namespace {

// "index=.. cmd=.. unit=.." of a firmware trace line.
std::string Request(const std::string& line)
{
    const size_t at = line.find("index=");
    const size_t end = line.find(" flag=");
    return line.substr(at, end - at);
}

std::vector<std::string> Requests(const Traced& t)
{
    std::vector<std::string> out;
    for (const std::string& line : t.firmware) out.push_back(Request(line));
    return out;
}

struct Summary {
    Traced t;
    rapidjson::Document doc;
};

void RunJson(const std::string& host, Summary& s)
{
    s.t = RunTraced({"summary", "--outputformat", "json"}, host);
    ASSERT_EQ(s.t.run.status, 0) << s.t.run.out;
    s.doc.Parse(s.t.run.out.c_str());
    ASSERT_FALSE(s.doc.HasParseError()) << s.t.run.out;
    ASSERT_TRUE(s.doc["data"].IsArray());
}

std::string Text(const rapidjson::Value& entry, const char* key)
{
    const rapidjson::Value& data = entry["data"];
    if (!data.HasMember(key)) return "<missing>";
    return data[key].GetString();
}

// A kx5 card whose second die reads everything through die 0's channel; a
// fan-controlled card type (whose power readings "Ddr" and "Total" the
// channel lowers by 4 W); no process on a die. The simulated firmware answers
// a unit mask with the values of its set bits, so the switches read the
// values at bits 7 to 10 and the pin voltages those of bits 0 to 2.
const char kKx5TwoDies[] = R"({"cards": [{"chip": "kx5", "card_type": "KT3Y", "dies": [
  {"firmware": {"21": [25000000, 5000000, 0, 40000000], "7": [4523, 4294966796, 15001], "17": [800, 1, 750],
                "28": [1500, 2600], "48": [0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0]}},
  {}]}]})";

TEST(Summary, Kx5DiesReadThroughDieZero)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    Summary s;
    RunJson(scratch.Write("host.json", kKx5TwoDies), s);
    if (HasFatalFailure()) return;
    const std::vector<std::string> perDie = {
        "cmd=21 unit=0x0000003f", "cmd=7 unit=0x0003ffff",  "cmd=17 unit=0x00000007",
        "cmd=28 unit=0x00000003", "cmd=48 unit=0x00000080", "cmd=48 unit=0x00000100",
        "cmd=48 unit=0x00000200", "cmd=48 unit=0x00000400", "cmd=19 unit=0x0000003f"};
    std::vector<std::string> expected;
    for (int die = 0; die < 2; ++die)
        for (const std::string& r : perDie) expected.push_back("index=0x00000000 " + r);
    EXPECT_EQ(Requests(s.t), expected);

    const rapidjson::Value& data = s.doc["data"];
    ASSERT_EQ(data.Size(), 3u);  // two dies and the no-process entry
    const rapidjson::Value& die0 = data[0];
    EXPECT_EQ(Text(die0, "P_Ddr"), "21 W");
    EXPECT_EQ(Text(die0, "P_Vid"), "5 W");
    EXPECT_EQ(Text(die0, "P_Total"), "36 W");
    EXPECT_EQ(Text(die0, "Sysc"), "45");
    EXPECT_EQ(Text(die0, "Vnocv"), "-5");
    EXPECT_EQ(Text(die0, "Vnec3"), "N/A");
    EXPECT_EQ(Text(die0, "T-Max"), "-5");  // compared unsigned: the negative reading is the largest
    EXPECT_EQ(Text(die0, "Vid"), "800");
    EXPECT_EQ(Text(die0, "Dlc"), "750");
    EXPECT_EQ(Text(die0, "Soc"), "0");
    EXPECT_EQ(Text(die0, "Fan"), "2600");
    EXPECT_EQ(Text(die0, "ECC"), "off");
    EXPECT_EQ(Text(die0, "DPM"), "on");
    EXPECT_EQ(Text(die0, "Auto_Idle"), "on");
    EXPECT_EQ(Text(die0, "SRIOV"), "on");
    EXPECT_EQ(Text(die0, "die_id"), "0");
    EXPECT_EQ(Text(data[1], "die_id"), "1");
    EXPECT_EQ(Text(data[1], "vfPf"), "PF");
    EXPECT_EQ(Text(data[2], "PID"), "N/A");
    EXPECT_EQ(Text(data[2], "die_id"), "1") << "the last entry carries every key of the pass";
    EXPECT_STREQ(s.doc.MemberBegin()->name.GetString(), "Smi_version");
}

const char kKx9Cards[] = R"({"cards": [
  {"chip": "kx9", "dies": [{"firmware": {"7": [0, 4294967295, 0], "21": [1000000001]}}, {}]},
  {"chip": "kx9", "pkg_id": 2, "dies": [{"firmware": {"7": [455, 400]}}]},
  {"chip": "kx9", "vf": true, "vfn": 1}]})";

TEST(Summary, Kx9DiesAndFunctionTypes)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    Summary s;
    RunJson(scratch.Write("host.json", kKx9Cards), s);
    if (HasFatalFailure()) return;
    const rapidjson::Value& data = s.doc["data"];
    ASSERT_EQ(data.Size(), 5u);
    struct Row {
        const char* dieIndex;  // of the die's own channel
        const char* vfPf;
        const char* adminPf;
        const char* maxTemp;
        bool eeprom;
    };
    const Row rows[] = {{"0x00000000", "PF**", "1", "N/A", true},
                        {"0x00000001", "PF**", "1", "N/A", true},
                        {"0x00000100", "PF*", "0", "45.5 C", true},
                        {"0x00000200", "VF", "0", "N/A", false}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Text(data[i], "vfPf"), rows[i].vfPf) << i;
        EXPECT_EQ(Text(data[i], "admin_pf"), rows[i].adminPf) << i;
        EXPECT_EQ(Text(data[i], "max_temp"), rows[i].maxTemp) << i;
        const std::string eeprom = std::string("index=") + rows[i].dieIndex + " cmd=33 unit=0x00000020";
        int reads = 0;
        for (const std::string& r : Requests(s.t)) reads += r == eeprom;
        EXPECT_EQ(reads, rows[i].eeprom ? 1 : 0) << i;
    }
    EXPECT_EQ(Text(data[0], "Pwr_TOTAL"), "N/A");
    EXPECT_EQ(Text(data[0], "GFX0T1"), "N/A");
    EXPECT_EQ(Text(data[0], "GFX0T0"), "0.0 C");
    EXPECT_EQ(Text(data[3], "max_power"), "");

    // Die 1 reads power, temperatures and voltages through die 0, the EEPROM
    // and the switches through its own channel.
    std::vector<std::string> die1;
    for (const std::string& r : Requests(s.t))
        if (r.find("cmd=21 ") != std::string::npos || r.find("cmd=48 unit=0x00000001") != std::string::npos)
            die1.push_back(r);
    ASSERT_GE(die1.size(), 4u);
    EXPECT_EQ(die1[2], "index=0x00000000 cmd=21 unit=0x000001ff");
    EXPECT_EQ(die1[3], "index=0x00000001 cmd=48 unit=0x00000001");
}

// The summary reads the first 188 bytes of the inventory EEPROM; Max_Power
// (item 11) lies inside them even when later items run past them.
TEST(Summary, MaxPowerFromTheEepromWindow)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const std::string longItem(150, 'c');
    struct Case {
        const char* what;
        std::string inventory;
        const char* want;
    } cases[] = {
        {"items inside the window", R"({"Max_Power": "300W"})", "300W"},
        {"later items past the window", R"({"Max_Power": "75W", "Single_Memory_Chip_Capacity": ")" + longItem + R"("})",
         "75W"},
        {"no such item", "{}", ""},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        Summary s;
        RunJson(scratch.Write("host.json", R"({"cards": [{"chip": "kx9", "inventory": )" + c.inventory + "}]}"), s);
        if (HasFatalFailure()) return;
        const rapidjson::Value& data = s.doc["data"];
        ASSERT_GE(data.Size(), 1u) << c.what;
        for (rapidjson::SizeType i = 0; i < data.Size(); ++i) EXPECT_EQ(Text(data[i], "max_power"), c.want) << c.what;
    }
}

const char kProcesses[] = R"({"cards": [{"chip": "kx5", "dies": [
  {"runtime": {"processes": [{"pid": 4000001, "vpid": 4000001, "level": 0, "ns": 1,
                              "zones": [0, 268435456, 0, 134217728, 0]},
                             {"pid": 4000002, "vpid": 4000002, "level": 0, "ns": 1,
                              "zones": [0, 1024, 0, 0, 0]}]}}]}]})";

TEST(Summary, ProcessesFollowTheDies)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    Scratch scratch;
    Summary s;
    RunJson(scratch.Write("host.json", kProcesses), s);
    if (HasFatalFailure()) return;
    const rapidjson::Value& data = s.doc["data"];
    ASSERT_EQ(data.Size(), 3u);
    EXPECT_EQ(Text(data[0], "PID"), "<missing>");
    const char* const pids[] = {"4000001", "4000002"};
    const char* const memory[] = {"384.00MB", "1024.00B"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Text(data[i + 1], "PID"), pids[i]);
        EXPECT_EQ(Text(data[i + 1], "AIC/DIE"), "0/0");
        EXPECT_EQ(Text(data[i + 1], "Proces Name"), "N/A");
        EXPECT_EQ(Text(data[i + 1], "Memory Usage"), memory[i]);
    }
}

// Three cards, processes on the dies of the first two: each process entry
// names its own card, not the last card of the pass. (Each die has its own
// runtime device: the sequence byte of its die index.)
TEST(Summary, ProcessEntriesNameTheirOwnCard)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    auto card = [](const char* sn, unsigned d, const char* processes) {
        return std::string(R"({"chip": "kx5", "sn": ")") + sn + R"(", "dies": [{"die_index": )" +
               std::to_string(d << 24 | d << 8) + R"(, "runtime": {"processes": [)" + processes + "]}}]}";
    };
    const std::string host = R"({"cards": [)" +
                             card("ZVS0", 0, R"({"pid": 4000011, "vpid": 4000011, "level": 0, "ns": 1,
                                                "zones": [0, 1024, 0, 0, 0]})") +
                             "," + card("ZVS1", 1, R"({"pid": 4000021, "vpid": 4000021, "level": 0, "ns": 1,
                                                "zones": [0, 2048, 0, 0, 0]})") +
                             "," + card("ZVS2", 2, "") + "]}";
    Scratch scratch;
    Summary s;
    RunJson(scratch.Write("host.json", host), s);
    if (HasFatalFailure()) return;
    const rapidjson::Value& data = s.doc["data"];
    ASSERT_EQ(data.Size(), 5u) << s.t.run.out;  // three dies, two processes
    EXPECT_EQ(Text(data[2], "dev_id"), "2");
    const char* const pids[] = {"4000011", "4000021"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Text(data[3 + i], "PID"), pids[i]);
        EXPECT_EQ(Text(data[3 + i], "AIC/DIE"), std::to_string(i) + "/0");
        EXPECT_EQ(Text(data[3 + i], "aic_id"), std::to_string(i));
        EXPECT_EQ(Text(data[3 + i], "dev_id"), std::to_string(i)) << "process " << pids[i];
    }
}

// A process entry is the entry of its own die with the process pairs added:
// every card member (identity, sensors, switches) is that die's, none is
// carried over from the last die of the pass.
TEST(Summary, ProcessEntriesCarryTheirOwnDiesMembers)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const char* const processKeys[] = {"AIC/DIE", "PID", "Proces Name", "Memory Usage"};
    struct Case {
        const char* host;
        size_t processes;
    } cases[] = {
        {"zvml-sample.json", 3},       // processes on the first of three cards, the last a kx9
        {"kx5-runtime-2die.json", 1},  // a process on die 0 of a card of two dies
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        Summary s;
        RunJson(SampleHost(c.host), s);
        if (HasFatalFailure()) return;
        const rapidjson::Value& data = s.doc["data"];
        size_t seen = 0;
        for (const rapidjson::Value& process : data.GetArray()) {
            if (!process["data"].HasMember("PID")) continue;
            ++seen;
            const std::string place = Text(process, "dev_id") + "/" + Text(process, "die_id");
            EXPECT_EQ(Text(process, "AIC/DIE"), place) << "PID " << Text(process, "PID");
            const rapidjson::Value* die = nullptr;
            for (const rapidjson::Value& e : data.GetArray())
                if (!e["data"].HasMember("PID") && Text(e, "dev_id") + "/" + Text(e, "die_id") == place) die = &e;
            ASSERT_NE(die, nullptr) << "no entry of die " << place;
            for (const auto& m : (*die)["data"].GetObject())
                EXPECT_EQ(Text(process, m.name.GetString()), m.value.GetString())
                    << m.name.GetString() << " of PID " << Text(process, "PID");
            for (const char* key : processKeys) EXPECT_NE(Text(process, key), "<missing>") << key;
            EXPECT_EQ(process["data"].MemberCount(), (*die)["data"].MemberCount() + 4)
                << "PID " << Text(process, "PID");
        }
        EXPECT_EQ(seen, c.processes);
    }
}

TEST(Summary, ArgumentIsRefusedBeforeAnyRead)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    for (const char* format : {"plain", "json"}) {
        const Traced t = RunTraced({"summary", "x", "--outputformat", format}, SampleHost("kx9-kp3888.json"));
        EXPECT_NE(t.run.status, 0);
        EXPECT_EQ(t.run.out, "[System Error]   Input parameter of 'summary' should be empty.\n\n");
        EXPECT_TRUE(t.firmware.empty());
    }
}

}  // namespace
