// Parameter checks: the rules both chip kinds share, and the value-array
// size each check needs.
#include "smi_check.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "smi_check_rules.h"
#include "smi_device_select.h"
#include "smi_ic.h"
#include "zvtools_log.h"
#include "zvtools_utils.h"

namespace smi_check {

// Flushes both the iostream and the stdio buffers so the text appears before exit. A status of 0
// is turned into 1, so a refusal always exits non-zero and never returns.
void Refuse(const std::string& text, bool newline, int status)
{
    std::cout << "[Function Error] " << text;
    if (newline) std::cout << std::endl;
    std::cout << std::flush;
    std::fflush(stdout);
    std::exit(status == 0 ? 1 : status);
}

std::string ArgError(const std::string& param)
{
    return "Arg: " + param + " error. Please input correct parameters.\n";
}

void FormatError(const std::string& param) { Refuse(ArgError(param), true, 1); }

std::vector<std::string> SplitPair(const std::string& param) { return zvtools::splitString(param, "="); }

// The parameter must split on '=' into exactly two pieces; anything else is refused as a format
// error.
void SplitNameValue(const std::string& param, std::string& name, std::string& value)
{
    const auto pieces = SplitPair(param);
    if (pieces.size() != 2) FormatError(param);
    name = pieces[0];
    value = pieces[1];
}

// A value without '/' is used for both numbers: "900" gives {"900","900"} and "800/900" gives
// {"800","900"}.
std::vector<std::string> TwoNumbers(const std::string& value, const std::string& param)
{
    if (value.find('/') == std::string::npos) return {value, value};
    auto numbers = zvtools::splitString(value, "/");
    // Room for two numbers only: a third would land in another position's slots.
    if (numbers.size() != 2) FormatError(param);
    return numbers;
}

// The comparison ignores case and the first matching position wins; -1 means no name matched.
int FirstMatch(const NameList& list, const std::string& name)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (zvtools::icasecompare(name, list[i])) return static_cast<int>(i);
    }
    return -1;
}

void RequireDigits(const std::string& number, const std::string& name)
{
    if (!zvtools::isDigitString(number))
        Refuse("The value " + number + " of parameter " + name + " can't include dot or alphabet", true, 0);
}

uint32_t ToU32(std::string number) { return zvtools::PackStringToU32(number); }

// With --force, RangeTest skips the min/max test but still refuses a number longer than ten
// characters.
bool Force() { return SmiDeviceSelect()->m_tArgInfo.bForce; }

namespace {
[[noreturn]] void OutOfRange(const std::string& param)
{
    Refuse("Arg: " + param + " out of range. Please input correct parameters.\n", true, 0);
}
}  // namespace

// Both failures are raised as an exception and caught at once to produce one refusal text. For
// example, a range of {800, 1550} with "1600" ends the process with "Arg: <param> out of range".
void RangeTest(const std::string& entry, size_t position, const std::string& number, Range range,
               const std::string& param)
{
    ZV_LOG(zvtools::TRACE, "[%s:]  parameter modName %s \n modIndex %zu\n paramStr %s \n", entry.c_str(), position,
           number.c_str());
    try {
        bool failed = false;
        if (number.size() > 10) {
            ZV_LOG(zvtools::ERROR, "[%s:] the parameter is large 10 \n");
            failed = true;
        } else if (!Force()) {
            const uint32_t v = ToU32(number);
            if (v < range.min || v > range.max) {
                ZV_LOG(zvtools::ERROR, "[%s:] the parameter is not match \n");
                failed = true;
            }
        }
        if (failed) throw zvtools::CParameterOutofRange(entry, std::to_string(range.min), std::to_string(range.max));
    } catch (const zvtools::CTextException&) {
        OutOfRange(param);
    }
}

// The product is computed in 64 bits: 1550 MHz gives 1,550,000,000, which fits, while 5000 MHz
// gives 5,000,000,000, which is above 4,294,967,295 and is refused.
uint32_t Scaled(const std::string& number, uint32_t scale, const std::string& param)
{
    const uint64_t v = static_cast<uint64_t>(ToU32(number)) * scale;
    // Also with --force: a product past 32 bits would reach the firmware wrapped.
    if (v > std::numeric_limits<uint32_t>::max()) OutOfRange(param);
    return static_cast<uint32_t>(v);
}

// A clock at list position j takes slots 2j and 2j+1 in Hz. For example, "OCLK=350" at position 1
// gives bit 1 and slots 2 and 3 equal to 350,000,000. A name given twice keeps its last value, and
// a refusal partway through leaves the mask and slots unchanged.
void EncodeClocks(const std::vector<std::string>& params, const NameList& clocks, const Range* ranges,
                  std::bitset<32>& mask, uint32_t* slots, bool unknownNewline, int unknownStatus)
{
    constexpr uint32_t kHzPerMHz = 1000000;
    // Every parameter is checked before any slot is written.
    struct Clock {
        size_t j;
        uint32_t hz[2];
    };
    std::vector<Clock> accepted;
    for (const std::string& p : params) {
        std::string name, value;
        SplitNameValue(p, name, value);
        const int j = FirstMatch(clocks, name);
        if (j < 0) Refuse(ArgError(p), unknownNewline, unknownStatus);
        const auto numbers = TwoNumbers(value, p);
        Clock c{static_cast<size_t>(j), {0, 0}};
        for (size_t k = 0; k < 2; ++k) {
            RequireDigits(numbers[k], name);
            if (ranges != nullptr) RangeTest(clocks[c.j], c.j, numbers[k], ranges[c.j], p);
            c.hz[k] = Scaled(numbers[k], kHzPerMHz, p);
        }
        accepted.push_back(c);
    }
    for (const Clock& c : accepted) {
        mask.set(c.j);
        slots[2 * c.j] = c.hz[0];
        slots[2 * c.j + 1] = c.hz[1];
    }
}

// Every CONTROL_MODULE entry equal to the name sets its bit, not only the first one. values is
// never written.
void CheckModule(const std::vector<std::string>& params, std::bitset<32>& mask, const char* emptyText,
                 bool unmatchedNewline, int unmatchedStatus)
{
    if (params.empty()) Refuse(emptyText, true, 0);
    if (params.size() > 1) Refuse("Only one module name can be entered!", true, 0);
    if (params[0].empty()) Refuse("Input module name can't be black space!", true, 0);
    bool matched = false;
    for (size_t i = 0; i < CONTROL_MODULE.size(); ++i) {
        if (zvtools::icasecompare(params[0], CONTROL_MODULE[i])) {
            mask.set(i);
            matched = true;
        }
    }
    if (!matched) Refuse("Please input correct module name.\n", unmatchedNewline, unmatchedStatus);
}

// One slot per name, at its list position j. The range for that name is ranges[j], so the range
// table must follow the order of the name list.
void CheckNamedValues(const std::vector<std::string>& params, const NameList& names, const Range* ranges,
                      std::bitset<32>& mask, uint32_t* slots, bool unknownNewline, int unknownStatus)
{
    if (params.empty()) Refuse("Input parameter is empty!\n", true, 0);
    for (const std::string& p : params) {
        std::string name, value;
        SplitNameValue(p, name, value);
        const int j = FirstMatch(names, name);
        if (j < 0) Refuse(ArgError(p), unknownNewline, unknownStatus);
        mask.set(static_cast<size_t>(j));
        RequireDigits(value, name);
        if (ranges != nullptr) RangeTest(names[static_cast<size_t>(j)], static_cast<size_t>(j), value, ranges[j], p);
        slots[j] = ToU32(value);
    }
}

// Sets bits 30 and 31 for any restore. With "all", slot 0 becomes all ones; otherwise each key
// named among args[1..] sets bit j of slot 0. For example, keys {a,b,c} and args
// {"restore","a","c"} give 0b101, which is 5; unknown keys are ignored.
int SetConfigRestore(const std::vector<std::string>& args, const std::string& name, const NameList& keys,
                     std::bitset<32>& mask, uint32_t* slots)
{
    if (!zvtools::icasecompare(name, "restore")) Refuse("Please input correct parameters.", true, 0);
    if (args.size() < 2) Refuse("Input restore parameter error.", true, 0);
    mask.set(30);
    mask.set(31);
    if (zvtools::icasecompare(args[1], "all")) {
        slots[0] = 0xFFFFFFFFu;
        return 0;
    }
    uint32_t bits = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        for (size_t j = 0; j < keys.size(); ++j) {
            if (zvtools::icasecompare(args[i], keys[j])) bits |= 1u << j;
        }
    }
    slots[0] = bits;
    return 0;
}

}  // namespace smi_check

namespace smi {

// The table is built once on first call. Each row lists the word, then the kx5 count, then the kx9
// count, in the order of TCheckSlots.
const std::vector<TCheckSlots>& CheckSlotTable()
{
    // Slots a check may write: one per name of its list, two per clock,
    // four for setconfig; kx5 setpwrvolt reaches slot 15 of its rail list.
    static const std::vector<TCheckSlots> rows = {
        {"setfreq", 2 * 12, 2 * 25},
        {"kr3bboost", 2 * 12, 2 * 25},
        {"getpwr", 0, 0},
        {"setpwrcurth", 2, 2},
        {"setpinvolt", 3, 20},
        {"setpwrvolt", 16, 30},
        {"settempth", 3, 3},
        {"enable", 0, 0},
        {"disable", 0, 0},
        {"query", 0, 0},
        {"setpsmmod", 6, 2},
        {"psmdisable", 6, 2},
        {"getvcc", 0, 0},
        {"setvcc", 0, 0},
        {"setconfig", 4, 4},
    };
    return rows;
}

// The first row with the word decides. Any kind other than the two chip constants gets 0.
std::size_t CheckValueSlots(unsigned kind, const std::string& word)
{
    for (const TCheckSlots& r : CheckSlotTable()) {
        if (word == r.word) return kind == kChipKx9 ? r.kx9 : (kind == kChipKx5 ? r.kx5 : 0);
    }
    return 0;
}

}  // namespace smi
