/*
 * Checks the four command-name sets from zvtools_common.h against lists written out here. The two
 * physical-function sets are rebuilt as the shared list joined with each kind's own words, so a
 * word added to a set but to neither list fails the equality. The two virtual-function sets are
 * compared literally. A case table then probes single words, including upper-case and truncated
 * spellings, against all four sets at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "zvtools_common.h"

namespace {

// The sets written a second way: words common to both chip kinds plus the
// words only one kind has.
const std::vector<std::string> kSharedPf = {
    "setfreq",      "setpwrcurth", "setpinvolt",     "settempth",       "getfreq",
    "getpwr",       "getpwrcur",   "getpwrcurth",    "getpwrvolt",      "gettemp",
    "gettempth",    "getmem",      "getversion",     "getboardinfo",    "getpvtvolt",
    "refresh",      "getbmcustat", "getbmcuversion", "getringbufutili", "getpinvolt",
    "read",         "write",       "pcieread",       "pciewrite",       "spiread",
    "spiwrite",     "batchread",   "batchwrite",     "getconfig",       "pcie",
    "getalarminfo", "setpsmmod",   "psmdisable",     "getpsm",          "dmon",
    "pmon",         "test",        "write_test",     "toptest",         "fct",
    "periread",     "periwrite",   "setconfig",      "setpwrvolt"};
// Four words, so with the 44 shared words the kx9 set must hold 44 + 4 = 48.
const std::vector<std::string> kKx9Only = {"emon", "pmcu_update", "setwinsriovon", "vgpu"};
// Twenty-one words, so the kx5 set must hold 44 + 21 = 65.
const std::vector<std::string> kKx5Only = {"setaicpinvolt",
                                           "setcardmode",
                                           "getcardmode",
                                           "getfanspeed",
                                           "getfanmode",
                                           "setfanspeed",
                                           "setfanmode",
                                           "amon",
                                           "getvideomilticore",
                                           "setvideomilticore",
                                           "ecc",
                                           "kr3b_boost",
                                           "getevent",
                                           "enable",
                                           "disable",
                                           "query",
                                           "spiprotectctl",
                                           "getmoninfo",
                                           "getcardstatus",
                                           "getsriov",
                                           "geterrinfo"};

// Builds a std::set, which drops duplicates. A word repeated between the shared and own lists
// would therefore still pass the equality checks; only the size checks below would catch it.
std::set<std::string> Union(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::set<std::string> s(a.begin(), a.end());
    s.insert(b.begin(), b.end());
    return s;
}

}  // namespace

TEST(NameSets, PhysicalFunctionSetsAreSharedPlusOwnWords)
{
    // Guards the shared list itself. If a word were dropped from both this list and a set, the
    // equalities would still hold, but this count would fail.
    ASSERT_EQ(kSharedPf.size(), 44u);
    EXPECT_EQ(KX9FuncSupport, Union(kSharedPf, kKx9Only));
    EXPECT_EQ(KX5FuncSupport, Union(kSharedPf, kKx5Only));
    // 48 holds only when the kx9-only words and the shared words do not overlap; the same
    // reasoning gives 65 below.
    EXPECT_EQ(KX9FuncSupport.size(), 48u);
    EXPECT_EQ(KX5FuncSupport.size(), 65u);
}

TEST(NameSets, VirtualFunctionSets)
{
    // Both virtual-function sets have twelve words. They differ only in ecc for kx9 and amon for
    // kx5, which the membership table also checks.
    const std::set<std::string> kx9vf = {"list",   "summary",    "getfreq", "getpvtvolt", "gettemp", "gettempth",
                                         "getmem", "getversion", "pcie",    "ecc",        "dmon",    "pmon"};
    const std::set<std::string> kx5vf = {"list",   "summary",    "getfreq", "getpvtvolt", "gettemp", "gettempth",
                                         "getmem", "getversion", "pcie",    "dmon",       "pmon",    "amon"};
    EXPECT_EQ(KX9VFFuncSupport, kx9vf);
    EXPECT_EQ(KX5VFFuncSupport, kx5vf);
}

TEST(NameSets, MembershipIsExactAndCaseSensitive)
{
    struct Case {
        const char* word;
        bool kx9, kx5, kx9vf, kx5vf;
    } cases[] = {
        {"gettemp", true, true, true, true},
        {"GETTEMP", false, false, false, false},
        {"ecc", false, true, true, false},
        {"list", false, false, true, true},
        {"summary", false, false, true, true},
        {"vgpu", true, false, false, false},
        {"getringbufutili", true, true, false, false},
        {"gettem", false, false, false, false},
        {"amon", false, true, false, true},
    };
    for (const auto& c : cases) {
        // std::set::count compares whole std::string values by their bytes. So "GETTEMP" and the
        // prefix "gettem" both miss, with no case folding or prefix match.
        EXPECT_EQ(KX9FuncSupport.count(c.word) == 1, c.kx9) << c.word;
        EXPECT_EQ(KX5FuncSupport.count(c.word) == 1, c.kx5) << c.word;
        EXPECT_EQ(KX9VFFuncSupport.count(c.word) == 1, c.kx9vf) << c.word;
        EXPECT_EQ(KX5VFFuncSupport.count(c.word) == 1, c.kx5vf) << c.word;
    }
}
