/*
 * Tests the parser for card and CPU topology text and the check on interface names. ParseTopo runs
 * ParseCardCpuTopo into zeroed records and copies each field out as a string. Entries are
 * separated by ';' and hold '*'-separated key:[value] groups for pci_name, numa_node and
 * node_cpus. The tests cover accepted layouts, text that must be refused because it does not fit,
 * the character set of interface names, and a random-text test in which a guard record catches
 * writes past the records given.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zvtools_log.h"
#include "zvtools_services.h"

using namespace zvtools;

namespace {

struct Rec {
    std::string pci, cpus, numa;
};

struct Parsed {
    int ret;
    int count;
    std::vector<Rec> recs;
};

// Every record is read back, even past the parsed count, so that the tests can show which records
// were left untouched.
Parsed ParseTopo(const std::string& text, unsigned capacity = 4)
{
    std::vector<zvtools_card_and_cpu_topo_s> raw(capacity);
    memset(raw.data(), 0, raw.size() * sizeof raw[0]);
    Parsed p;
    // -7 is a sentinel: if it survives the call, the parser did not write the count.
    p.count = -7;
    p.ret = ParseCardCpuTopo(text.c_str(), raw.data(), capacity, &p.count);
    for (const auto& r : raw)
        p.recs.push_back({std::string(r.pci_name, strnlen(r.pci_name, sizeof r.pci_name)),
                          std::string(r.node_cpus, strnlen(r.node_cpus, sizeof r.node_cpus)),
                          std::string(r.numa_node, strnlen(r.numa_node, sizeof r.numa_node))});
    return p;
}

class TopologyTest : public testing::Test {
protected:
    void SetUp() override { SetLogLevel(LOG_OFF); }
};

}  // namespace

TEST_F(TopologyTest, ParsesEntriesIntoRecords)
{
    struct Case {
        const char* name;
        const char* text;
        int count;
        std::vector<Rec> want;  // first records
    } cases[] = {
        {"two cards",
         "pci_name:[0000:01:00.0]*numa_node:[0]*node_cpus:[0-15];"
         "pci_name:[0000:81:00.0]*numa_node:[1]*node_cpus:[16-31];",
         2,
         {{"0000:01:00.0", "0-15", "0"}, {"0000:81:00.0", "16-31", "1"}}},
        {"no numa before cpus",
         "pci_name:[a]*numa_node:[0]*node_cpus:[0-3];pci_name:[b]*numa_node:[-1]*node_cpus:[4-7]",
         2,
         {{"a", "0-3", "0"}, {"b", "N/A", "N/A"}}},
        {"no numa after cpus", "pci_name:[a]*node_cpus:[4-7]*numa_node:[-1];", 1, {{"a", "4-7", "N/A"}}},
        {"keys ignore case", "PCI_NAME:[x]*Numa_Node:[2]*NODE_CPUS:[8]", 1, {{"x", "8", "2"}}},
        {"group without bracket is ignored", "pci_name:[x]*garbage*numa_node:[3];", 1, {{"x", "", "3"}}},
        {"entry without any key writes nothing", "nothing here;pci_name:[y]", 2, {{"", "", ""}, {"y", "", ""}}},
        {"trailing separator counts no entry", "pci_name:[x];", 1, {{"x", "", ""}, {"", "", ""}}},
        {"empty text", "", 0, {{"", "", ""}}},
        {"longest values that fit",
         "pci_name:[0123456789012345678901234567890]*numa_node:[1234567]",
         1,
         {{"0123456789012345678901234567890", "", "1234567"}}},
    };
    // A numa_node of -1 turns the numa field into "N/A". If it comes before node_cpus, the CPU
    // list reads "N/A" as well, but after the CPUs it leaves them alone. Keys match without regard
    // to case, a trailing ';' adds no entry, and an entry with no known key still counts.
    for (const auto& c : cases) {
        Parsed p = ParseTopo(c.text);
        EXPECT_EQ(p.ret, 0) << c.name;
        EXPECT_EQ(p.count, c.count) << c.name;
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(p.recs[i].pci, c.want[i].pci) << c.name << " record " << i;
            EXPECT_EQ(p.recs[i].cpus, c.want[i].cpus) << c.name << " record " << i;
            EXPECT_EQ(p.recs[i].numa, c.want[i].numa) << c.name << " record " << i;
        }
    }
}

TEST_F(TopologyTest, RefusesWhatDoesNotFit)
{
    struct Case {
        const char* name;
        std::string text;
        unsigned capacity;
    } cases[] = {
        {"unknown key", "pci_name:[x]*numa:[0];", 4},
        {"more entries than records", "pci_name:[a];pci_name:[b];pci_name:[c]", 2},
        {"pci name of 32 characters", "pci_name:[" + std::string(32, 'p') + "]", 4},
        {"cpu list of 32 characters", "node_cpus:[" + std::string(32, '1') + "]", 4},
        {"numa node of 8 characters", "numa_node:[12345678]", 4},
    };
    // Limits taken from these cases: a pci name of 31 characters fits and 32 does not, a numa node
    // of 7 fits and 8 does not, and a CPU list of 32 is refused. An unknown key also refuses the
    // whole text.
    for (const auto& c : cases) {
        Parsed p = ParseTopo(c.text, c.capacity);
        EXPECT_EQ(p.ret, -1) << c.name;
    }
    // Nothing is written when the entry count does not fit the records.
    Parsed p = ParseTopo("pci_name:[a];pci_name:[b];pci_name:[c]", 2);
    // More entries than records are refused before any record or the count is written.
    EXPECT_EQ(p.recs[0].pci, "");
    EXPECT_EQ(p.count, -7);
}

TEST_F(TopologyTest, InterfaceNameCharacterSet)
{
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"eth0", true},
        {"enp1s0f0.100", true},
        {"ib0:1", true},
        {"mlx5_0-x", true},
        {std::string(31, 'a'), true},
        {std::string(32, 'a'), false},
        {"", false},
        {"-S", false},
        {"eth0;reboot", false},
        {"eth0 lo", false},
        {"$(id)", false},
        {"a|b", false},
        {"a/b", false},
    };
    // Accepted names use letters, digits, '.', ':', '_' and '-', and are 1 to 31 characters long.
    // A leading '-' is refused even though '-' is allowed later in the name.
    for (const auto& c : cases) EXPECT_EQ(IsSafeIfName(c.name.c_str()), c.safe) << c.name;
    EXPECT_FALSE(IsSafeIfName(nullptr));
}

TEST_F(TopologyTest, ArbitraryTextStaysInsideTheRecords)
{
    // Driver text is untrusted: whatever it holds, the parser writes only into
    // the records it was given and leaves every field terminated.
    const std::string alphabet = "pci_name:numa_node:node_cpus:[]*;-1 0x";
    std::vector<std::string> keys = {"pci_name:[", "numa_node:[", "node_cpus:[", "]", "*", ";", "-1"};
    uint32_t seed = 12345;
    auto next = [&seed] {
        // A fixed-seed linear congruential generator, so every round repeats from run to run. The
        // low 8 bits are dropped.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Texts are up to 199 characters. A third of the pieces are whole keys or separators,
        // which makes parseable structure likely.
        size_t len = next() % 200;
        while (text.size() < len)
            text += next() % 3 == 0 ? keys[next() % keys.size()] : std::string(1, alphabet[next() % alphabet.size()]);
        const unsigned capacity = 3;
        std::vector<zvtools_card_and_cpu_topo_s> recs(capacity + 1);
        memset(recs.data(), 0, recs.size() * sizeof recs[0]);
        memset(&recs[capacity], 0x5A, sizeof recs[capacity]);  // guard record
        int count = -1;
        int ret = ParseCardCpuTopo(text.c_str(), recs.data(), capacity, &count);
        // Any text must end in success or -1. On success, the count may not exceed the three
        // records given.
        ASSERT_TRUE(ret == 0 || ret == -1) << text;
        if (ret == 0) {
            ASSERT_LE(count, static_cast<int>(capacity)) << text;
        }
        for (unsigned i = 0; i < capacity; ++i) {
            // The last byte of every field must stay zero, so a value that fills its field still
            // ends in a terminator.
            ASSERT_EQ(recs[i].pci_name[sizeof recs[i].pci_name - 1], 0) << text;
            ASSERT_EQ(recs[i].node_cpus[sizeof recs[i].node_cpus - 1], 0) << text;
            ASSERT_EQ(recs[i].numa_node[sizeof recs[i].numa_node - 1], 0) << text;
        }
        const uint8_t* guard = reinterpret_cast<const uint8_t*>(&recs[capacity]);
        // The guard record after the three records given must keep its 0x5A fill.
        for (size_t b = 0; b < sizeof recs[capacity]; ++b) ASSERT_EQ(guard[b], 0x5A) << text;
    }
}
