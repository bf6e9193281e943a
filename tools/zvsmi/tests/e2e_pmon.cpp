// Whole-process tests of the process monitor: headers by chip kind, the
// kx5 process row, the placeholder row, the JSON documents (of kx5, kx9 and
// container processes) and the argument check.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "json_passes.h"
#include "physical_support.h"
#include "tool_runner.h"

using physical::RunTraced;
using physical::SampleHost;
using physical::Traced;

namespace {

const std::string kRule(119, '-');

using smitest::JsonMember;

TEST(ProcessMonitor, Screens)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    struct Case {
        const char* name;
        const char* host;
        std::vector<std::string> args;
        bool ok;
        std::vector<std::string> pieces;  // in order in standard output
        std::string absent = "\033";      // text that must not be there (a file gets no screen codes)
    } cases[] = {
        {"kx5 process row",
         "kx5-runtime-2die.json",
         {"pmon", "--loop", "1"},
         true,
         {"Process Monitor of AIC\naic  pck_id(die)  devid      pid                         command             "
          "%using_memory   in_container   %enc   %dec\n" +
              kRule + "\n",
          // pid 1 holds 256 MiB + 128 MiB of the die's memory; the host's ECLK and DCLK read 0
          "  0           0    N/A         1", "                      2.34             NO    N/A    N/A\n\n<1/1>\n"}},
        {"kx9 header and no process",
         "kx9-kp3888.json",
         {"pmon", "--loop", "1"},
         true,
         {"aic  pck_id(die)  devid      pid                         command              using_memory   "
          "in_container   %enc   %dec\n" +
          kRule + "\nNo process runing !!!\n<1/1>\n"}},
        {"json without header, placeholder or page marker",
         "kx9-kp3888.json",
         {"pmon", "--loop", "1", "--outputformat", "json"},
         true,
         {},
         "<1/0>"},
        {"parameters refused",
         "kx9-kp3888.json",
         {"pmon", "x", "--loop", "1"},
         false,
         {"[Function Error] Input parameter of 'pmon' should be empty.\n"}},
    };
    for (const Case& c : cases) {
        const Traced t = RunTraced(c.args, SampleHost(c.host));
        EXPECT_EQ(t.run.status == 0, c.ok) << c.name << "\n" << t.run.out;
        EXPECT_EQ(t.run.out.find(c.absent), std::string::npos) << c.name << "\n" << t.run.out;
        EXPECT_EQ(t.run.out.find('\033'), std::string::npos) << c.name << "\n" << t.run.out;
        size_t at = 0;
        for (const std::string& piece : c.pieces) {
            at = t.run.out.find(piece, at);
            ASSERT_NE(at, std::string::npos) << c.name << ": " << piece << "\n" << t.run.out;
        }
    }
}

// JSON mode: every pass writes one document and a newline, holding that
// pass's entries only: the pairs of each kx5 host process, or "N/A" for a
// kx5 die without one; a pass without kx5 dies holds none.
TEST(ProcessMonitor, JsonPassesAreDocumentsOfTheirEntries)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    struct Entry {
        const char* die;
        const char* pid;
        const char* memory;  // the process name comes from the host's process table
    };
    const std::vector<Entry> twoDies = {{"0/0", "1", "384.00MB"}, {"0/1", "N/A", "N/A"}};
    const std::vector<Entry> sample = {{"0/0", "1", "12.00KB"},
                                       {"0/0", "2", "1024.00B"},
                                       {"0/0", "3", "16.00B"},
                                       {"0/1", "N/A", "N/A"},
                                       {"1/0", "N/A", "N/A"}};
    struct Case {
        const char* host;
        const char* loop;
        int passes;
        std::vector<Entry> entries;  // of each pass
    } cases[] = {
        {"kx5-runtime-2die.json", "1,0", 1, twoDies},
        {"kx5-runtime-2die.json", "2,0", 2, twoDies},
        {"zvml-sample.json", "1,0", 1, sample},  // two kx5 cards and a kx9 card without processes
        {"kx9-kp3888.json", "1,0", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " --loop " + c.loop);
        const Traced t = RunTraced({"pmon", "--outputformat", "json", "--loop", c.loop}, SampleHost(c.host));
        EXPECT_EQ(t.run.status, 0) << t.run.err;
        const std::vector<rapidjson::Document> passes = smitest::PassDocuments(t.run.out, "pmon");
        for (const rapidjson::Document& doc : passes) {
            const rapidjson::Value& data = doc["data"];
            ASSERT_EQ(data.Size(), c.entries.size()) << t.run.out;
            for (rapidjson::SizeType i = 0; i < data.Size(); ++i) {
                const rapidjson::Value& pairs = data[i]["data"];
                EXPECT_EQ(JsonMember(pairs, "devId/dieId"), c.entries[i].die) << i;
                EXPECT_EQ(JsonMember(pairs, "procId"), c.entries[i].pid) << i;
                EXPECT_NE(JsonMember(pairs, "procName"), "<missing>") << i;
                EXPECT_EQ(JsonMember(pairs, "memUtil"), c.entries[i].memory) << i;
            }
        }
        EXPECT_EQ(passes.size(), static_cast<size_t>(c.passes)) << t.run.out;
    }
}

// JSON mode: the processes of kx9 dies and the container processes are
// entries of the pass's document too, with the values of their table rows;
// standard output holds nothing but the documents.
TEST(ProcessMonitor, JsonEntriesOfKx9AndContainerProcesses)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    physical::Scratch scratch;
    // A kx5 die with a host process and clocks, a kx5 die without either (its
    // runtime device is the sequence byte of the die index), a kx9 function
    // (AIC 0, package 2, device 1) with a host and a container process, and
    // the video window naming two processes of other pid namespaces.
    const std::string host = R"({"cards": [
      {"chip": "kx5", "dies": [
        {"firmware": {"8": [0, 0, 1000000000, 1000000000, 1000000000]},
         "runtime": {"ddr_total": 17179869184, "zones": [[1073741824, 536870912]],
                     "processes": [{"pid": 1, "level": 0, "ns": 1, "zones": [0, 4096, 0, 0, 0]}]}},
        {"die_index": 16777217}]},
      {"chip": "kx9", "pkg_id": 2, "dies": [
        {"die_index": 33554688,
         "runtime": {"ddr_total": 17179869184, "zones": [[1073741824, 536870912]],
                     "processes": [{"pid": 999991, "level": 0, "ns": 1, "zones": [0, 4096, 0, 0, 0]},
                                   {"pid": 999992, "vpid": 5, "level": 1, "ns": 2, "zones": [0, 1024, 0, 1024, 0]}]}}]}],
     "sharedmem": {"version": 2, "records": [{"header": true, "vpid": 77, "ns": 4026532999, "level": 1},
                                             {"header": true, "vpid": 78, "ns": 4026533000, "level": 2}]}})";
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const std::string anyName = "<any name>";  // the runtime's processes: named by the host's process table
    auto container = [](const char* die, const char* pid, const char* share) {
        return Pairs{{"devId/dieId", die},   {"procId", pid},    {"procName", "N/A"}, {"memUtil", "N/A"},
                     {"inContainer", "YES"}, {"encUtil", share}, {"decUtil", share}};
    };
    auto kx9 = [&anyName](const char* pid, const char* memory, const char* inContainer) {
        return Pairs{{"aicId", "0"},
                     {"pkgId", "2"},
                     {"devId", "1"},
                     {"procId", pid},
                     {"procName", anyName},
                     {"memUtil", memory},
                     {"inContainer", inContainer},
                     {"encUtil", "N/A"},
                     {"decUtil", "N/A"}};
    };
    // The clocks of die 0/0 make its shares figures; die 0/1 has none. A die
    // with container processes only gets no placeholder entry.
    const std::vector<Pairs> entries = {
        {{"devId/dieId", "0/0"}, {"procId", "1"}, {"procName", anyName}, {"memUtil", "4.00KB"}},
        container("0/0", "77", "0.00"),
        container("0/0", "78", "0.00"),
        container("0/1", "77", "N/A"),
        container("0/1", "78", "N/A"),
        kx9("999991", "4.00KB", "NO"),
        kx9("999992", "2.00KB", "YES"),
    };
    const std::string path = scratch.Write("host.json", host);
    for (const char* loop : {"1,0", "2,0"}) {
        SCOPED_TRACE(std::string("--loop ") + loop);
        const Traced t = RunTraced({"pmon", "--outputformat", "json", "--loop", loop}, path);
        EXPECT_EQ(t.run.status, 0) << t.run.err;
        const std::vector<rapidjson::Document> passes = smitest::PassDocuments(t.run.out, "pmon");
        EXPECT_EQ(passes.size(), loop[0] == '1' ? 1u : 2u) << t.run.out;
        for (const rapidjson::Document& doc : passes) {
            const rapidjson::Value& data = doc["data"];
            ASSERT_EQ(data.Size(), entries.size()) << t.run.out;
            for (rapidjson::SizeType i = 0; i < data.Size(); ++i) {
                const rapidjson::Value& pairs = data[i]["data"];
                EXPECT_EQ(pairs.MemberCount(), entries[i].size()) << i << ": " << t.run.out;
                for (const auto& pair : entries[i]) {
                    const std::string value = JsonMember(pairs, pair.first.c_str());
                    if (pair.second == anyName)
                        EXPECT_NE(value, "<missing>") << i << " " << pair.first;
                    else
                        EXPECT_EQ(value, pair.second) << i << " " << pair.first;
                }
            }
        }
    }
}

TEST(ProcessMonitor, Kx9RowsShowEachCardOnce)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    physical::Scratch scratch;
    const std::string die = R"({"runtime": {"ddr_total": 17179869184, "zones": [[1073741824, 536870912]],
        "processes": [{"pid": 999991, "vpid": 999991, "level": 0, "ns": 1, "zones": [0, 0, 0, 0, 0]},
                      {"pid": 999992, "vpid": 5, "level": 1, "ns": 2, "zones": [0, 0, 0, 0, 0]}]}})";
    const std::string host = R"({"cards": [{"chip": "kx9", "sn": "ZVP1", "aic_id": 0, "dies": [)" + die +
                             R"(]}, {"chip": "kx9", "sn": "ZVP2", "aic_id": 1, "pkg_id": 2, "dies": [)" + die + "]}]}";
    const Traced t = RunTraced({"pmon", "-d", "0,1", "--loop", "1"}, scratch.Write("host.json", host));
    EXPECT_EQ(t.run.status, 0) << t.run.out;
    // The first row of a card names it (after a rule unless its AIC id is 0);
    // later rows of the same card start with blanks.
    const std::vector<std::string> pieces = {
        kRule + "\n  0           0      0    999991", "NO    N/A    N/A\n                     0    999992",
        "YES    N/A    N/A\n\n" + kRule + "\n  1           2      1    999991", "\n                     1    999992"};
    size_t at = 0;
    for (const std::string& piece : pieces) {
        at = t.run.out.find(piece, at);
        ASSERT_NE(at, std::string::npos) << piece << "\n" << t.run.out;
    }
}

}  // namespace
