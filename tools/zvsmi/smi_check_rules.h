// Parsing rules and refusals the parameter checks of both chip kinds share.
#pragma once

#include <bitset>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "smi_names.h"
#include "zvtools_exception.h"

namespace smi_check {

// A range row: smallest and largest accepted value of a position.
struct Range {
    uint32_t min;
    uint32_t max;
};

// Prints "[Function Error] " and text (with a line end when `newline`) and
// ends the process. A refusal is a failure: status 0 becomes 1.
[[noreturn]] void Refuse(const std::string& text, bool newline, int status);

// "Arg: <p> error. Please input correct parameters.\n"
std::string ArgError(const std::string& param);
// Refuses a malformed parameter (the shared format error).
[[noreturn]] void FormatError(const std::string& param);

// The pieces of "name=value".
std::vector<std::string> SplitPair(const std::string& param);
// name=value with exactly two pieces, else the format error.
void SplitNameValue(const std::string& param, std::string& name, std::string& value);
// The numbers of "a/b" (a lone number counts twice); more than two is the
// format error.
std::vector<std::string> TwoNumbers(const std::string& value, const std::string& param);

// First position whose entry equals `name` without regard to case; -1 none.
int FirstMatch(const NameList& list, const std::string& name);

// Refuses a number with anything but decimal digits.
void RequireDigits(const std::string& number, const std::string& name);
// Length, then (unless --force) range of a number; refuses a failure with
// the out-of-range text.
void RangeTest(const std::string& entry, size_t position, const std::string& number, Range range,
               const std::string& param);
// Refuses a number whose value times `scale` does not fit 32 bits (also with --force).
uint32_t Scaled(const std::string& number, uint32_t scale, const std::string& param);

uint32_t ToU32(std::string number);
bool Force();
inline uint32_t* Slots(void* values) { return static_cast<uint32_t*>(values); }

// setfreq-style encoding: per name=a[/b] parameter, bit j and slots 2j, 2j+1
// in Hz. `ranges` null: no range test (boost). Unknown names are refused
// with `unknownNewline` and `unknownStatus`.
void EncodeClocks(const std::vector<std::string>& params, const NameList& clocks, const Range* ranges,
                  std::bitset<32>& mask, uint32_t* slots, bool unknownNewline, int unknownStatus);

// The enable, disable and query checks: one module name, bits of CONTROL_MODULE.
void CheckModule(const std::vector<std::string>& params, std::bitset<32>& mask, const char* emptyText,
                 bool unmatchedNewline, int unmatchedStatus);

// name=value over a list, first match, digits test, optional range test,
// slot j = value (setpinvolt, settempth).
void CheckNamedValues(const std::vector<std::string>& params, const NameList& names, const Range* ranges,
                      std::bitset<32>& mask, uint32_t* slots, bool unknownNewline, int unknownStatus);

// The end of setconfig once no settable key took the first parameter:
// "restore all" or "restore <key>..." sets bits 30 and 31 and slot 0 (all ones,
// or the listed keys' bits); any other name is refused.
int SetConfigRestore(const std::vector<std::string>& args, const std::string& name, const NameList& keys,
                     std::bitset<32>& mask, uint32_t* slots);

// Runs a check body, turning a caught exception into -1 (a text exception
// is shown after "[Function Error] ").
template <typename Body>
int Guarded(Body body)
{
    try {
        body();
        return 0;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << "\n";
        return -1;
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace smi_check
