// Help texts of zvsmi: the general usage block, the help-group headings and,
// per command word, its one-line description and usage text(s).
#pragma once

#include <string>
#include <vector>

namespace smi {

extern const std::string SMI_USAGE_HEAD;
extern const std::string SMI_USAGE_COMMON;
extern const std::string SMI_USAGE_TAIL;

constexpr int kHelpGroups = 5;
// Headings indexed by help group (a task's category).
extern const std::string SMI_CATEGORY_HELP[kHelpGroups];

// One command word's texts. `usage` is what the task shows by default;
// commands whose usage depends on the chip kind also carry `usageComp`
// (element 0 for kx5 cards, element 1 for kx9 cards).
struct THelpEntry {
    std::string word;
    std::string desc;
    std::string usage;
    std::vector<std::string> usageComp;
};

// Every documented command word, registered or not, in table order.
const std::vector<THelpEntry>& HelpTable();

// The entry of a command word; a default (empty) entry when the word is unknown.
const THelpEntry& HelpOf(const std::string& word);

}  // namespace smi
