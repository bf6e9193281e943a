// Every table keyed by a command word holds exactly the words that the word
// list (smi_words.h) assigns to it: a word missing from a table, a row
// without a known word, or a key written twice fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "smi_check.h"
#include "smi_data_format.h"
#include "smi_help.h"
#include "smi_ic.h"
#include "smi_tasks.h"
#include "smi_words.h"

namespace {

using Words = std::vector<std::string>;

// The listed words of a table, in list order.
Words Listed(unsigned table)
{
    Words w;
    for (const smi::TCommandWord& row : smi::CommandWords()) {
        if ((row.tables & table) != 0) w.push_back(row.word);
    }
    return w;
}

template <typename Rows, typename Key>
Words KeysOf(const Rows& rows, Key key)
{
    Words w;
    for (const auto& row : rows) w.push_back(key(row));
    return w;
}

Words Sorted(Words w)
{
    std::sort(w.begin(), w.end());
    return w;
}

// Equal as sets, and no key twice in the table.
void ExpectSameWords(const Words& table, const Words& listed, const char* what)
{
    EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), table.size()) << what << ": a key twice";
    EXPECT_EQ(Sorted(table), Sorted(listed)) << what;
}

TEST(CommandWords, EachWordOnceAndFoundByName)
{
    std::set<std::string> seen;
    for (const smi::TCommandWord& row : smi::CommandWords()) {
        EXPECT_TRUE(seen.insert(row.word).second) << row.word;
        EXPECT_NE(row.tables, 0u) << row.word;
        EXPECT_EQ(row.create != nullptr, (row.tables & smi::kInTasks) != 0) << row.word;
        EXPECT_EQ(smi::FindCommandWord(row.word), &row);
    }
    EXPECT_EQ(smi::FindCommandWord("gettemp "), nullptr);
    EXPECT_EQ(smi::FindCommandWord(""), nullptr);
}

TEST(CommandWords, TasksAndHelpFollowTheListInOrder)
{
    const Words tasks = KeysOf(smi::TaskRegistry(), [](const smi::TTaskRegistration& r) { return r.word; });
    EXPECT_EQ(tasks, Listed(smi::kInTasks));
    EXPECT_EQ(tasks.size(), 33u);
    const Words help = KeysOf(smi::HelpTable(), [](const smi::THelpEntry& e) { return e.word; });
    EXPECT_EQ(help, Listed(smi::kInHelp));
}

TEST(CommandWords, EveryTableHoldsExactlyItsListedWords)
{
    ExpectSameWords(KeysOf(tCmdValueFormat, [](const T_CMD_VALUE_FORMAT& r) { return std::string(r.name); }),
                    Listed(smi::kInValueFormat), "value formats");
    const auto first = [](const auto& row) {
        return std::string(row.first);
    };
    ExpectSameWords(KeysOf(Kx5CheckTable(), first), Listed(smi::kInKx5Checks), "kx5 checks");
    ExpectSameWords(KeysOf(Kx9CheckTable(), first), Listed(smi::kInKx9Checks), "kx9 checks");
    ExpectSameWords(KeysOf(Kx5PrintTable(), first), Listed(smi::kInKx5Prints), "kx5 printers");
    ExpectSameWords(KeysOf(Kx9PrintTable(), first), Listed(smi::kInKx9Prints), "kx9 printers");
    ExpectSameWords(KeysOf(smi::CheckSlotTable(), [](const smi::TCheckSlots& r) { return std::string(r.word); }),
                    Listed(smi::kInKx5Checks | smi::kInKx9Checks), "check value slots");
}

}  // namespace
