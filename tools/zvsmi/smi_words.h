// The command words of zvsmi, written once.
//
// Every word the tool knows stands in one row of CommandWords(), in the order
// of the help table: first the registered commands in registration order,
// then the words that only have help texts, then the words that only the
// chip maps know. A row names its task (registered commands only) and the
// tables keyed by command word that hold it. The table test compares every
// such table with this list, so a word missing from a table, a table row
// without a word here, or a misspelt key fails the build's tests instead of
// leaving a silent gap.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CTask;

namespace smi {

// The tables keyed by command word, as bits of TCommandWord::tables.
enum WordTable : unsigned {
    kInTasks = 1u << 0,        // TaskRegistry(): a registered command
    kInHelp = 1u << 1,         // HelpTable()
    kInValueFormat = 1u << 2,  // tCmdValueFormat
    kInKx5Checks = 1u << 3,    // Kx5CheckTable() (and CheckValueSlots)
    kInKx9Checks = 1u << 4,    // Kx9CheckTable() (and CheckValueSlots)
    kInKx5Prints = 1u << 5,    // Kx5PrintTable()
    kInKx9Prints = 1u << 6,    // Kx9PrintTable()
};

struct TCommandWord {
    const char* word;
    unsigned tables;                     // WordTable bits
    std::shared_ptr<CTask> (*create)();  // the task of a registered command, else null
};

// Every command word, in help-table order.
const std::vector<TCommandWord>& CommandWords();

// The row of a word; null when the tool does not know the word.
const TCommandWord* FindCommandWord(const std::string& word);

}  // namespace smi
