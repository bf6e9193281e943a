// zvsmi's command-line parser: fills the argument record T_ARG_INFO.
#pragma once

#include <string>
#include <vector>

#include "zvtools_arg_info.h"

namespace smi {

// Results of ParseSmiCommand.
constexpr int kParseOk = 0;         // the record is filled
constexpr int kParseServed = 1;     // a version option was served; exit 0
constexpr int kParseRefused = -1;   // refused; the caller prints its failure line
constexpr int kParseReported = -2;  // refused with its own message already printed; exit 1

// Converts id texts (decimal numbers, "a-b" ranges, or "all" for {-1}) into a
// sorted list without duplicates. Results: 0 done; 1 malformed or beyond the
// converter's bound (message set); 2 more than `limit` ids (count set).
int ParseIdList(const std::vector<std::string>& texts, int limit, std::vector<int>& ids, std::string& message,
                long long& count);

// Name of the file that -o creates: loop values and local time.
std::string MakeLoopFileName(int loops, int timeMs, const struct tm& local);

}  // namespace smi

// Parses argv into *record (which the caller has zeroed); returns one of the
// smi::kParse* results. Messages go to standard output. The output file named
// by -o/--outfile is created here, after every other check has passed.
int ParseSmiCommand(T_ARG_INFO* record, int argc, char** argv);
