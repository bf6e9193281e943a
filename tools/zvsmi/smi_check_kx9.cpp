// Parameter checks of the kx9 chip.
#include <string>

#include "smi_check.h"
#include "smi_check_rules.h"
#include "zvtools_utils.h"

using namespace smi_check;

namespace {

// Unknown names end the process with 255 and no line end of their own.
constexpr int kUnknown = 255;

// One row per position of Kx9Clocks(), handed to EncodeClocks for the range test; every position
// accepts 10 to 1000 except position 9, which accepts up to 1500.
const Range kKx9FreqRanges[25] = {{10, 1000}, {10, 1000}, {10, 1000}, {10, 1000}, {10, 1000}, {10, 1000}, {10, 1000},
                                  {10, 1000}, {10, 1000}, {10, 1500}, {10, 1000}, {10, 1000}, {10, 1000}, {10, 1000},
                                  {10, 1000}, {10, 1000}, {10, 1000}, {10, 1000}, {10, 1000}, {10, 1000}, {10, 1000},
                                  {10, 1000}, {10, 1000}, {10, 1000}, {10, 1000}};
// Indexed by the position matched in POWER_CURRENT_THRESHOLD_COMP[1], so that list must hold no
// more than two names; both rows accept 1 to 15.
const Range kCurrentRanges[2] = {{1, 15}, {1, 15}};
// Indexed by the position matched in SET_POWER_VOLTAGE_GROUP; the {0, 0} rows at positions 0 and 1
// pass only 0 unless --force lifts the range test.
const Range kKx9GroupRanges[5] = {{0, 0}, {0, 0}, {675, 1200}, {675, 1200}, {675, 1200}};
// Rails 26 to 29 have no row: they are blank and never match a given name.
const Range kRailRanges[30] = {
    {0, 0}, {0, 0}, {675, 1200}, {675, 1200}, {675, 1200}, {675, 1200}, {675, 1200}, {675, 1200}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0},      {0, 0},      {450, 550},  {945, 1155}, {100, 1000}, {500, 2000}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {500, 2500}, {100, 1500}, {100, 1500}, {100, 1500}, {0, 0},      {0, 0},      {0, 0}, {0, 0}};
// One row per name of TEMPERATURE_THRESHOLD_MODULE_COMP[1], in list order.
const Range kKx9TempRanges[3] = {{31, 120}, {50, 140}, {70, 150}};

const NameList& Kx9Clocks() { return PLL_CLOCK_MODULE_COMP[1]; }
const NameList& Rails() { return SET_POWER_VOLTAGE_MODULE_COMP[1]; }

// Shared body of setpsmmod (disable false) and psmdisable (disable true). With no arguments
// setpsmmod is refused, while psmdisable just sets bit 0. Otherwise the first argument must name a
// mode, and its position becomes the bit. Each later name=value whose name is in PSM_PARAM writes
// its value to the slot of that position: a match at position 2 with value 40 gives slot 2 = 40.
int Psm(std::vector<std::string>& args, std::bitset<32>& mask, void* values, bool disable)
{
    return Guarded([&] {
        if (args.empty()) {
            if (!disable) Refuse("Insert data collection model\n", true, 0);
            mask.set(0);
            return;
        }
        const int j = FirstMatch(PSM_MODE_COMP[1], args[0]);
        if (j < 0) Refuse(ArgError(args[0]), false, kUnknown);
        mask.set(static_cast<size_t>(j));
        uint32_t* slots = Slots(values);
        for (size_t i = 1; i < args.size(); ++i) {
            const auto pieces = SplitPair(args[i]);
            const int key = FirstMatch(PSM_PARAM, pieces.empty() ? std::string() : pieces[0]);
            if (key < 0) continue;  // other names are ignored
            // Only a recognised name is held to the name=value form, so a malformed parameter with
            // an unknown name passes.
            if (pieces.size() != 2) FormatError(args[i]);
            // The digit test keeps letters and signs away from std::stoi; a number too large for
            // int still makes stoi throw, which Guarded turns into -1.
            if (!zvtools::isDigitString(pieces[1])) Refuse("Input error\n", true, 0);
            slots[key] = static_cast<uint32_t>(std::stoi(pieces[1]));
        }
    });
}

}  // namespace

// Each name=a[/b] sets bit j and slots 2j and 2j+1, so position 3 fills slots 6 and 7; an unknown
// name is refused with status 1 here rather than 255.
int Kx9Check_setfreq(CheckArgs args, CheckMask& mask, void* values)
{
    return Guarded([&] {
        if (args.empty()) Refuse("Input parameter is empty!\n", true, 0);
        EncodeClocks(args, Kx9Clocks(), kKx9FreqRanges, mask, Slots(values), false, 1);
    });
}

// Builds the read mask of the power entries: no argument selects every name, otherwise each
// argument sets the bit of every name equal to it without regard to case.
int Kx9Check_getpwr(CheckArgs args, CheckMask& mask, void*)
{
    return Guarded([&] {
        const NameList& names = POWER_MODULE_COMP[1];
        if (args.empty()) {
            // Sets all bits below the list size, e.g. five names give 0x1F; the list must stay
            // under 32 names for the shift to be defined.
            mask = CheckMask((1u << names.size()) - 1);
            return;
        }
        for (const std::string& p : args) {
            for (size_t i = 0; i < names.size(); ++i) {
                if (zvtools::icasecompare(p, names[i])) mask.set(i);
            }
        }
        // Arguments that match nothing are dropped silently and only an empty mask is refused; the
        // mask is not cleared here, so bits already set by the caller count as a match.
        if (mask.none()) Refuse("Input param error!\n", true, 0);
    });
}

// Takes exactly one name=value; pieces after the second are ignored. The matched name's bit is set
// before the range test, and its slot j is written after it.
int Kx9Check_setpwrcurth(CheckArgs args, CheckMask& mask, void* values)
{
    return Guarded([&] {
        if (args.empty()) Refuse("Input parameter is empty!\n", true, 0);
        if (args.size() > 1) Refuse("Input parameter is only one!\n", true, 0);
        const std::string& p = args[0];
        const auto pieces = SplitPair(p);
        if (pieces.size() < 2) Refuse("The value  of parameter " + p + " error.", true, 0);
        const NameList& names = POWER_CURRENT_THRESHOLD_COMP[1];
        uint32_t* slots = Slots(values);
        for (size_t j = 0; j < names.size(); ++j) {
            if (!zvtools::icasecompare(pieces[0], names[j])) continue;
            mask.set(j);
            // The range test runs before the conversion, so a refused value never reaches the
            // slot; an accepted value of 2 is stored as 2000.
            RangeTest(names[j], j, pieces[1], kCurrentRanges[j], p);
            // Amperes as a decimal fraction; the firmware takes mA.
            slots[j] = static_cast<uint32_t>(std::stof(pieces[1]) * 1000);
        }
        if (mask.none()) Refuse("Please input correct parameters!", true, kUnknown);
    });
}

// No range rows are passed, so values get only the digit test before slot j is written.
int Kx9Check_setpinvolt(CheckArgs args, CheckMask& mask, void* values)
{
    return Guarded(
        [&] { CheckNamedValues(args, PIN_VOLTAGE_MODULE_COMP[1], nullptr, mask, Slots(values), false, kUnknown); });
}

// Each name=value names either a group or a single rail, and groups are tried first. A group takes
// a/b, or one number used for both, sets only bit j and fills slot j with the first number and
// slot j+3 with the second: group 2 with 800/900 gives slot 2 = 800 and slot 5 = 900, and 800
// alone puts 800 in both. Group bits and rail bits share one mask, and both count from 0.
int Kx9Check_setpwrvolt(CheckArgs args, CheckMask& mask, void* values)
{
    return Guarded([&] {
        uint32_t* slots = Slots(values);
        for (const std::string& p : args) {
            std::string name, value;
            SplitNameValue(p, name, value);
            const int group = FirstMatch(SET_POWER_VOLTAGE_GROUP, name);
            if (group >= 0) {
                const size_t j = static_cast<size_t>(group);
                mask.set(j);
                const auto numbers = TwoNumbers(value, p);
                for (const auto& n : numbers) {
                    RequireDigits(n, name);
                    // Both numbers of a group are tested against the same group row.
                    RangeTest(SET_POWER_VOLTAGE_GROUP[j], j, n, kKx9GroupRanges[j], p);
                }
                // The MC_ and SC_ rails of the group.
                slots[j] = ToU32(numbers[0]);
                slots[j + 3] = ToU32(numbers[1]);
                continue;
            }
            const int rail = FirstMatch(Rails(), name);
            // A name found in neither list ends the process here; no later parameter is looked at.
            if (rail < 0)
                Refuse("Can not set power voltage of module " + p + ". Please input correct parameters.\n", false,
                       kUnknown);
            const size_t i = static_cast<size_t>(rail);
            mask.set(i);
            RequireDigits(value, name);
            // Rail i is tested against row i, so Rails() must hold no more than 30 names.
            RangeTest(Rails()[i], i, value, kRailRanges[i], p);
            slots[i] = ToU32(value);
        }
    });
}

// Digit test and the range row of the matched position, then slot j = value.
int Kx9Check_settempth(CheckArgs args, CheckMask& mask, void* values)
{
    return Guarded([&] {
        CheckNamedValues(args, TEMPERATURE_THRESHOLD_MODULE_COMP[1], kKx9TempRanges, mask, Slots(values), false,
                         kUnknown);
    });
}

int Kx9Check_enable(CheckArgs args, CheckMask& mask, void*)
{
    return Guarded([&] { CheckModule(args, mask, "Input parameter is empty!\n", false, kUnknown); });
}

int Kx9Check_disable(CheckArgs args, CheckMask& mask, void*)
{
    return Guarded([&] { CheckModule(args, mask, "Input parameter is empty!\n", false, kUnknown); });
}

// Enable, disable and query share CheckModule; query differs only in a refusal text that carries
// no line end of its own.
int Kx9Check_query(CheckArgs args, CheckMask& mask, void*)
{
    return Guarded([&] { CheckModule(args, mask, "Input parameter is empty!", false, kUnknown); });
}

int Kx9Check_setpsmmod(CheckArgs args, CheckMask& mask, void* values) { return Psm(args, mask, values, false); }

int Kx9Check_psmdisable(CheckArgs args, CheckMask& mask, void* values) { return Psm(args, mask, values, true); }

// Takes no arguments. Encodes the fixed oclk=350 and odspclk=350 against
// kx9_define::PLL_CLOCK_MODULE with no range test, filling their bits and slot pairs.
int Kx9Check_kr3bboost(CheckArgs args, CheckMask& mask, void* values)
{
    return Guarded([&] {
        if (!args.empty()) Refuse("Input parameter should be empty!\n", true, 0);
        EncodeClocks({"oclk=350", "odspclk=350"}, kx9_define::PLL_CLOCK_MODULE, nullptr, mask, Slots(values), false,
                     kUnknown);
    });
}

// With no argument, sets the bit of every non-empty VCC_MODULE name. Given arguments are not
// matched against any list: they are refused unless the caller's mask already holds a bit.
int Kx9Check_getvcc(CheckArgs args, CheckMask& mask, void*)
{
    return Guarded([&] {
        if (args.empty()) {
            for (size_t i = 0; i < VCC_MODULE.size(); ++i) {
                if (!VCC_MODULE[i].empty()) mask.set(i);
            }
            return;
        }
        if (mask.none()) Refuse("Please input correct module name.\n", false, kUnknown);
    });
}

// Accepts any arguments and sets neither bits nor slots.
int Kx9Check_setvcc(CheckArgs, CheckMask&, void*) { return 0; }

// Only the first argument is read here. It must be key=value with the key among the first 17 names
// of USER_CONFIG_COMP[1]. The value is looked up at the same position v of that key's two value
// lists, and v goes to slot 0: a value equal to entry 1 of either list gives slot 0 = 1. Not
// wrapped in Guarded, so an exception from a helper reaches the caller.
int Kx9Check_setconfig(CheckArgs args, CheckMask& mask, void* values)
{
    constexpr size_t kSettableKeys = 17;  // Minor_version and Major_version are read-only
    if (args.empty()) Refuse("Input parameter of 'setconfig' should be empty.", true, 0);
    const NameList& keys = USER_CONFIG_COMP[1];
    uint32_t* slots = Slots(values);
    // Cleared so that any bit set below means this call matched a key.
    mask.reset();
    const auto pieces = SplitPair(args[0]);
    const std::string name = pieces.empty() ? std::string() : pieces[0];
    bool matched = false;
    for (size_t j = 0; j < kSettableKeys; ++j) {
        if (!zvtools::icasecompare(name, keys[j])) continue;
        if (pieces.size() < 2) Refuse("Input parameter of 'setconfig' should be empty.", true, 0);
        mask.set(j);
        const NameList& first = USER_CONFIG_VALUE_KX9[j];
        const NameList& second = USER_CONFIG_SWITCH_KX9[j];
        // Both lists are read at v, so the switch list must be at least as long as the value list;
        // a later match overwrites slot 0.
        for (size_t v = 0; v < first.size(); ++v) {
            if (zvtools::icasecompare(pieces[1], first[v]) || zvtools::icasecompare(pieces[1], second[v])) {
                slots[0] = static_cast<uint32_t>(v);
                matched = true;
            }
        }
    }
    // A key whose value matched nothing falls through with its bit still set, as does any name
    // that is not a settable key.
    if (mask.any() && matched) return 0;
    return SetConfigRestore(args, name, keys, mask, slots);
}
