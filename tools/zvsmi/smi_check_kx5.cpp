// Parameter checks of the kx5 chip.
#include <string>

#include "smi_check.h"
#include "smi_check_rules.h"
#include "zvtools_utils.h"

using namespace smi_check;

namespace {

// One range per position of Kx5Clocks, in MHz, since the number is tested before Scaled multiplies
// it. A range such as {50, 50} accepts only that one value unless --force is given.
const Range kKx5FreqRanges[12] = {{800, 1550}, {754, 1180}, {900, 1296}, {580, 887}, {600, 995}, {650, 1100},
                                  {600, 1072}, {60, 150},   {600, 1000}, {50, 50},   {100, 200}, {500, 500}};
// Indexed by position in PIN_VOLTAGE_MODULE.
const Range kPinRanges[3] = {{474, 1185}, {474, 1185}, {470, 1185}};
// Used by setpwrvolt for the first three positions of PIN_VOLTAGE_MODULE. Each of the two numbers
// of a group is tested against the same range.
const Range kKx5GroupRanges[3] = {{700, 1100}, {650, 1200}, {700, 1100}};
const Range kKx5TempRanges[3] = {{31, 120}, {50, 140}, {70, 150}};

// setconfig writes at most this many slots (the task sends four words).
constexpr size_t kConfigSlots = 4;

const NameList& Kx5Clocks() { return PLL_CLOCK_MODULE_COMP[0]; }

// Selects one psm mode: bit j and slot j = 1.
void SelectMode(const std::string& p, CheckMask& mask, uint32_t* slots)
{
    // p is matched as a whole mode name, not as name=value.
    const int j = FirstMatch(PSM_MODE_COMP[0], p);
    if (j < 0) Refuse(ArgError(p), true, 0);
    mask.set(static_cast<size_t>(j));
    slots[j] = 1;
}

}  // namespace

int Kx5Check_setfreq(CheckArgs args, CheckMask& mask, void* values)
{
    return Guarded([&] {
        if (args.empty()) Refuse("Input parameter is empty!\n", true, 0);
        EncodeClocks(args, Kx5Clocks(), kKx5FreqRanges, mask, Slots(values), true, 0);
    });
}

// Only one name=value is accepted. The name only chooses the slot; bit 0 is set for either name.
int Kx5Check_setpwrcurth(CheckArgs args, CheckMask& mask, void* values)
{
    return Guarded([&] {
        if (args.empty()) Refuse("Input parameter is empty!\n", true, 0);
        if (args.size() > 1) Refuse("Input parameter is only one!\n", true, 0);
        const std::string& p = args[0];
        const auto pieces = SplitPair(p);
        if (pieces.size() != 2) FormatError(p);
        const NameList& names = POWER_CURRENT_THRESHOLD_COMP[0];
        const int j = FirstMatch(names, pieces[0]);
        if (j < 0) Refuse("The value  of parameter " + p + " is not correct", true, 0);
        if (!zvtools::isDigitString(pieces[1]))
            Refuse("The value  of parameter " + p + " can't include dot or alphabet", true, 0);
        Slots(values)[j] = ToU32(pieces[1]);
        // The firmware takes the threshold command under bit 0 for either name.
        mask.set(0);
    });
}

int Kx5Check_setpinvolt(CheckArgs args, CheckMask& mask, void* values)
{
    return Guarded([&] { CheckNamedValues(args, PIN_VOLTAGE_MODULE, kPinRanges, mask, Slots(values), true, 0); });
}

// A name in the first three positions of PIN_VOLTAGE_MODULE takes one or two range-checked numbers
// into slots 2j and 2j+1 and ends the scan. For example, the name at position 1 with "700/1000"
// gives bit 1 and slots 2 and 3 equal to 700 and 1000. A rail name takes one number into slot j
// without a range test. Empty args return with nothing set.
int Kx5Check_setpwrvolt(CheckArgs args, CheckMask& mask, void* values)
{
    return Guarded([&] {
        const NameList& rails = kx5_define::SET_POWER_VOLTAGE_MODULE;
        constexpr size_t kGroups = 3;
        uint32_t* slots = Slots(values);
        for (const std::string& p : args) {
            std::string name, value;
            SplitNameValue(p, name, value);
            bool matched = false;
            bool group = false;
            // After a rail match the scan continues, so every rail position carrying the same name
            // sets its bit and slot.
            for (size_t j = 0; j < rails.size() && !group; ++j) {
                if (j < kGroups && zvtools::icasecompare(name, PIN_VOLTAGE_MODULE[j])) {
                    mask.set(j);
                    const auto numbers = TwoNumbers(value, p);
                    for (const auto& n : numbers) {
                        RequireDigits(n, name);
                        RangeTest(PIN_VOLTAGE_MODULE[j], j, n, kKx5GroupRanges[j], p);
                    }
                    slots[2 * j] = ToU32(numbers[0]);
                    slots[2 * j + 1] = ToU32(numbers[1]);
                    group = true;
                } else if (zvtools::icasecompare(name, rails[j])) {
                    mask.set(j);
                    RequireDigits(value, name);
                    slots[j] = ToU32(value);
                    matched = true;
                }
            }
            if (!group && !matched) Refuse(ArgError(p), true, 0);
        }
    });
}

int Kx5Check_settempth(CheckArgs args, CheckMask& mask, void* values)
{
    return Guarded(
        [&] { CheckNamedValues(args, TEMPERATURE_THRESHOLD_MODULE, kKx5TempRanges, mask, Slots(values), true, 0); });
}

// values is unused; enable, disable and query differ only in the empty-text newline.
int Kx5Check_enable(CheckArgs args, CheckMask& mask, void*)
{
    return Guarded([&] { CheckModule(args, mask, "Input parameter is empty!\n", true, 0); });
}

int Kx5Check_disable(CheckArgs args, CheckMask& mask, void*)
{
    return Guarded([&] { CheckModule(args, mask, "Input parameter is empty!\n", true, 0); });
}

int Kx5Check_query(CheckArgs args, CheckMask& mask, void*)
{
    return Guarded([&] { CheckModule(args, mask, "Input parameter is empty!", true, 0); });
}

// A second parameter passes the count check but is not read; only args[0] selects the mode.
int Kx5Check_setpsmmod(CheckArgs args, CheckMask& mask, void* values)
{
    return Guarded([&] {
        if (args.empty()) Refuse("Insert data collection model\n", true, 0);
        if (args.size() > 2) Refuse("Command can enable only one data collection model once\n", true, 0);
        SelectMode(args[0], mask, Slots(values));
    });
}

// With no parameter, mode 0 is selected.
int Kx5Check_psmdisable(CheckArgs args, CheckMask& mask, void* values)
{
    return Guarded([&] {
        if (args.size() >= 2) Refuse("Command can enable only one data collection model once\n", true, 0);
        if (args.empty()) {
            mask.set(0);
            Slots(values)[0] = 1;
            return;
        }
        SelectMode(args[0], mask, Slots(values));
    });
}

// Takes no parameters and sends fixed values. Passing no range table skips range tests, so both
// clocks get 350,000,000 Hz in both of their slots.
int Kx5Check_kr3bboost(CheckArgs args, CheckMask& mask, void* values)
{
    return Guarded([&] {
        if (!args.empty()) Refuse("Input parameter should be empty!\n", true, 0);
        EncodeClocks({"OCLK=350", "ODSPCLK=350"}, Kx5Clocks(), nullptr, mask, Slots(values), true, 0);
    });
}

int Kx5Check_getpwr(CheckArgs, CheckMask&, void*) { return 0; }

// Conversion errors of the named numbers are not caught here: they reach the task.
int Kx5Check_setconfig(CheckArgs args, CheckMask& mask, void* values)
{
    if (args.empty()) Refuse("Input parameter of 'setconfig' should be empty.", true, 0);
    const NameList& keys = USER_CONFIG_COMP[0];
    uint32_t* slots = Slots(values);
    // The caller's mask is cleared first, so only the bits this check sets are sent.
    mask.reset();
    const auto pieces = SplitPair(args[0]);
    const std::string name = pieces.empty() ? std::string() : pieces[0];
    bool success = false;
    for (size_t c = 0; c < keys.size(); ++c) {
        if (!zvtools::icasecompare(name, keys[c])) continue;
        mask.set(c);
        const NameList& words = USER_CONFIG_VALUE_KX5[c];
        // In the single-argument form "key=word", slot 0 becomes the index of word in the key's
        // value list. For example, a list {off,on} with "key=on" gives 1; if the word appears more
        // than once, the last index wins.
        if (args.size() == 1) {
            if (pieces.size() < 2) Refuse("Input parameter error.", true, 0);
            for (size_t v = 0; v < words.size(); ++v) {
                if (zvtools::icasecompare(pieces[1], words[v])) {
                    slots[0] = static_cast<uint32_t>(v);
                    success = true;
                }
            }
            continue;
        }
        // Named numbers: DPM_Util min=10 max=90.
        for (size_t i = 1; i < args.size(); ++i) {
            const auto pair = SplitPair(args[i]);
            if (pair.size() < 2) Refuse("Input parameter error.", true, 0);
            for (size_t v = 0; v < words.size(); ++v) {
                if (!zvtools::icasecompare(pair[0], words[v])) continue;
                // Only the caller's four words may be written.
                if (v >= kConfigSlots) Refuse("Input parameter error.", true, 0);
                // std::stoi throws on a non-number or on overflow, and that exception leaves this
                // function.
                slots[v] = static_cast<uint32_t>(std::stoi(pair[1]));
                success = true;
            }
        }
    }
    // If no key matched or no value was set, the restore path decides, and it refuses unless
    // args[0] names "restore".
    if (mask.any() && success) return 0;
    return SetConfigRestore(args, name, keys, mask, slots);
}
