// Sensor reading commands: clocks, power, power-module currents and their
// thresholds, power-module and pin voltages, temperatures and their
// thresholds, one die (or card) per channel.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "smi_cmd_physical.h"
#include "smi_data_format.h"
#include "smi_names.h"
#include "smi_tasks.h"
#include "zvtools_exception.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"

namespace {

using smi::Route;
using Values = std::vector<unsigned long long>;

// One sensor-name list: position = position of the value in the reply and
// bit in the unit mask; an empty name is read but not shown.
struct SensorNames {
    // Points at a static name array that is not owned; `count` is that array's length, so
    // positions 0 to count-1 are the valid reply indices and mask bits.
    const char* const* names;
    unsigned count;
};

// N is deduced from the array type, so `count` always matches the array. For example,
// List(kTempTh) yields a count of 3.
template <unsigned N>
constexpr SensorNames List(const char* const (&names)[N])
{
    return SensorNames{names, N};
}

// There are 18 positions, so gettemp on a kx5 die reads with mask 0x3FFFF and count 18.
const char* const kTempKx5[] = {"Sysc", "Vnocv", "Vnec3", "Vnec2", "Vnec1", "Vnec0", "Smu_soc", "Oak6",   "Oak7",
                                "Oak3", "Oak5",  "Oak1",  "Oak0",  "Oak4",  "Oak2",  "Inlet",   "Outlet", "Pfx"};
const char* const kTempTh[] = {"Iftemp", "Dftemp", "Sdtemp"};
// There are 12 positions, so getfreq on a kx5 die reads with mask 0xFFF.
const char* const kFreqKx5[] = {"OCLK", "ODSPCLK", "VCLK", "ECLK",    "DCLK",   "VDSPCLK",
                                "UCLK", "V3DCLK",  "CCLK", "XSPICLK", "PERCLK", "CEDARCLK"};
const char* const kFreqKx9[] = {
    "VCLK",     "LCCLK",    "VDSPCLK",    "LUCLK",      "DCLK",      "LPVTCLK",    "RCCLK",   "ECLK",      "RUCLK",
    "GCLK",     "RPVTCLK",  "CEDARCLK",   "BCCLK",      "PERIPHCLK", "XPHYCLK",    "BPVTCLK", "DPI2S0CLK", "DPI2S1CLK",
    "DPAUXCLK", "APBDPCLK", "DP_PHY_CLK", "PIXCLK_DP0", "OCLK",      "PIXCLK_DP1", "ODSPCLK"};
const char* const kPwrKx5[] = {"Ddr", "Vid", "Dlc_Soc", "Total", "KRN3", "Aic_Total"};
// There are 9 positions but only position 0 has a name. PowerMask with no arguments still requests
// all nine (0x1FF), and the eight unnamed values are read but never shown.
const char* const kPwrKx9[] = {"TOTAL", "", "", "", "", "", "", "", ""};
const char* const kPwrCurKx5[] = {"Ddr", "Vid", "Dlc_Soc", "KRN2", "KRN3"};
const char* const kPwrCurKx9[] = {"Aux",           "Main",   "GFX_MC",        "MC_VID_DOMAIN", "MC_GFX_DOMAIN",
                                  "MC_SOC_DOMAIN", "GFX_SC", "SC_VID_DOMAIN", "SC_GFX_DOMAIN", "SC_SOC_DOMAIN"};
const char* const kPwrCurThKx5[] = {"Gf_Main_Threshold", "Ext_Aux_Threshold"};
const char* const kPwrCurThKx9[] = {"3V3_Threshold", "12V_Threshold"};
const char* const kPwrVoltKx5[] = {"Ddr", "Vid", "Dlc_Soc", "KRN2", "KRN3"};
// There are 26 positions, read with mask 0x3FFFFFF. The empty slots keep the named voltages at
// their reply positions.
const char* const kPinVoltKx5[] = {
    "M_Vid",  "S_Vid",     "M_Dlc",    "S_Dlc",  "M_Soc",  "S_Soc",   "", "", "", "", "", "", "M_VDDQ",
    "S_VDDQ", "Volt_VDD2", "Volt_0V8", "M_AVDD", "S_AVDD", "VCC_1V8", "", "", "", "", "", "", ""};

using Reader = Values (*)(zvtools::CSMI* smi, unsigned mask, unsigned count);

// Converts whatever element type a CSMI getter returns into unsigned long long, so every reader
// fits the single Reader signature.
template <typename T>
Values Widen(const std::vector<T>& v)
{
    return Values(v.begin(), v.end());
}

// Each reader adapts one CSMI getter: `m` is the unit mask and `n` is the number of values
// requested.
Values ReadTemp(zvtools::CSMI* s, unsigned m, unsigned n) { return Widen(s->GetTemperature(m, n)); }
Values ReadTempTh(zvtools::CSMI* s, unsigned m, unsigned n) { return Widen(s->GetTemperatureTh(m, n)); }
Values ReadFreq(zvtools::CSMI* s, unsigned m, unsigned n) { return Widen(s->GetFrequecy(m, n)); }
Values ReadPwr(zvtools::CSMI* s, unsigned m, unsigned n) { return Widen(s->GetPower(m, n)); }
Values ReadPwrCur(zvtools::CSMI* s, unsigned m, unsigned n) { return Widen(s->GetPowerCurrent(m, n)); }
Values ReadPwrCurTh(zvtools::CSMI* s, unsigned m, unsigned n) { return Widen(s->GetPowerCurrentThreshold(m, n)); }
Values ReadPwrVolt(zvtools::CSMI* s, unsigned m, unsigned n) { return Widen(s->GetPowerVoltage(m, n)); }
Values ReadPinVolt(zvtools::CSMI* s, unsigned m, unsigned n) { return Widen(s->GetAicPinVoltage(m, n)); }

// One command of the family.
struct SensorWord {
    const char* word;
    const char* title;
    // Index 0 is kx5 and index 1 is kx9, matching smi::ChipKindOf. RunSensors skips any other kind
    // before it indexes this array.
    SensorNames lists[2];  // by chip kind
    // Selects which channel serves the read. smi::RouteOf resolves it per die, while the entry
    // header still describes the die itself.
    Route route;
    bool refuseKx5Vf;  // virtual functions of kx5 cards are refused
    bool cardType;     // the channel's card-type name goes into the entry header
    // The single read RunSensors makes for the word. getpwrvolt additionally reads the kx5 pin
    // voltages through ReadPinVolt.
    Reader read;
};

const SensorWord kTemp{"gettemp", "Temperature", {List(kTempKx5), List(kKx9TemperatureNames)}, Route::kSelf, false,
                       false,     ReadTemp};
const SensorWord kTempThWord{
    "gettempth", "Temperature threshold", {List(kTempTh), List(kTempTh)}, Route::kSelf, false, false, ReadTempTh};
const SensorWord kFreq{"getfreq", "Pll clock", {List(kFreqKx5), List(kFreqKx9)}, Route::kSelf, false, false, ReadFreq};
// The power words read through the master channel and refuse kx5 virtual functions. Only getpwr
// also takes arguments, and those pick positions of the kx9 list.
const SensorWord kPwr{"getpwr", "Power", {List(kPwrKx5), List(kPwrKx9)}, Route::kMaster, true, false, ReadPwr};
const SensorWord kPwrCur{"getpwrcur", "Power current", {List(kPwrCurKx5), List(kPwrCurKx9)}, Route::kMaster, true,
                         true,        ReadPwrCur};
const SensorWord kPwrCurTh{
    "getpwrcurth", "Power current threshold", {List(kPwrCurThKx5), List(kPwrCurThKx9)}, Route::kMaster, true, true,
    ReadPwrCurTh};
const SensorWord kPwrVolt{
    "getpwrvolt", "Power voltage", {List(kPwrVoltKx5), List(kKx9PowerVoltageNames)}, Route::kAdmin, true,
    true,         ReadPwrVolt};
// This is a plain name list rather than a command: only getpwrvolt reads it, and only on kx5 dies.
const SensorNames kPinVolt = List(kPinVoltKx5);

// Sets one bit per position: count 9 gives 0x1FF, and count 26 gives 0x3FFFFFF. Counts of 32 or
// more return all ones, because shifting by the full width is undefined.
unsigned MaskOf(unsigned count) { return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1u; }

void FunctionError(const char* text) { std::cout << "[Function Error] " << text << std::endl; }

// Pairs every named position of `list` with its value; false (with the
// message) when fewer values than names arrived.
bool PairValues(const SensorNames& list, const Values& values, PairList& out)
{
    // A short reply pairs nothing at all, rather than pairing a prefix. The caller then clears the
    // die and counts it as failed.
    if (values.size() < list.count) {
        FunctionError("Get data failed.");
        return false;
    }
    for (unsigned i = 0; i < list.count; ++i) {
        // An unnamed position is skipped, but the index still advances, so later names stay
        // aligned with their reply positions.
        if (list.names[i][0] == '\0') continue;
        out.emplace_back(list.names[i], std::to_string(values[i]));
    }
    return true;
}

// Resets both the header and the pairs so the next die starts empty. This runs after every
// recorded die and after every refusal or failure.
void ClearDie(CTask& task, PairList& result)
{
    task.vecEntryHeader.clear();
    result.clear();
}

// Records the die's entry and lets its chip print it.
int RecordAndPrint(CTask& task, const char* word, int kind, PairList& result)
{
    // The entry has to be appended before PrintWithChip runs, because the chip prints from the
    // data format that holds it. This function always returns 0.
    task.pDataFormat->AppendEntry(word, task.vecEntryHeader, result, false);
    smi::PrintWithChip(kind, word, task.pDataFormat);
    ClearDie(task, result);
    return 0;
}

// The per-die printer of the single-list words.
int ShowSensorResult(CTask& task, const SensorWord& w, int kind, const Values& values, PairList& result)
{
    // Returns -1 when the reply is shorter than the die kind's list, and 0 once the die is
    // recorded.
    if (!PairValues(w.lists[kind], values, result)) {
        ClearDie(task, result);
        return -1;
    }
    return RecordAndPrint(task, w.word, kind, result);
}

// getpwr on kx9: only the positions picked by the mask are shown.
int ShowPowerKx9(CTask& task, unsigned mask, const Values& values, PairList& result)
{
    // Always pairs against the kx9 list. RunSensors calls this only for kx9 dies.
    const SensorNames& list = kPwr.lists[1];
    if (values.size() < list.count) {
        FunctionError("Power Error.");
        ClearDie(task, result);
        return -1;
    }
    for (unsigned i = 0; i < list.count; ++i) {
        // Keeps only positions that are both selected by the mask and named. For example, mask 0x1
        // shows TOTAL, and a mask without bit 0 shows nothing, yet the die is still recorded.
        if ((mask >> i & 1u) == 0 || list.names[i][0] == '\0') continue;
        result.emplace_back(list.names[i], std::to_string(values[i]));
    }
    return RecordAndPrint(task, kPwr.word, 1, result);
}

// getpwrvolt: power voltages, and on kx5 the pin voltages after them. -1
// when nothing was recorded, 1 when the die was recorded with one part
// missing.
int ShowVoltage(CTask& task, int kind, const Values& power, const Values& pins, PairList& result)
{
    // Power and pin values are paired into separate lists, so a short power reply leaves `result`
    // empty while the pins can still be shown.
    const bool powerOk = PairValues(kPwrVolt.lists[kind], power, result);
    bool pinsOk = true;
    if (kind == 0) {
        PairList pinPairs;
        pinsOk = PairValues(kPinVolt, pins, pinPairs);
        // A kx5 die is recorded when at least one part paired. The return value of 1 then still
        // counts as a failure in RunSensors, because it compares against 0.
        if (!powerOk && !pinsOk) {
            std::cout << "Get power voltage failed.\n" << std::flush;
            ClearDie(task, result);
            return -1;
        }
        result.insert(result.end(), pinPairs.begin(), pinPairs.end());
    } else if (!powerOk) {
        std::cout << "Get power voltage failed.\n" << std::flush;
        ClearDie(task, result);
        return -1;
    }
    RecordAndPrint(task, kPwrVolt.word, kind, result);
    return powerOk && pinsOk ? 0 : 1;
}

// The mask getpwr reads with: every kx9 power position without arguments,
// else the positions the arguments name. 0 when nothing was named.
unsigned PowerMask(const std::vector<std::string>& args)
{
    const SensorNames& list = kPwr.lists[1];
    if (args.empty()) return MaskOf(list.count);
    unsigned mask = 0;
    for (const std::string& a : args) {
        for (unsigned j = 0; j < list.count; ++j) {
            // Each argument is compared case-insensitively with every name and ORs in the matching
            // bits; an argument that matches nothing adds nothing. For example, {"total", "x"}
            // gives mask 0x1.
            if (zvtools::icasecompare(a, list.names[j])) mask |= 1u << j;
        }
    }
    return mask;
}

// The walk shared by the family: title, one read and one print per channel,
// then the JSON document.
int RunSensors(CTask& task, const SensorWord& w, std::vector<std::string>& args, unsigned powerMask = 0)
{
    try {
        // Only getpwr accepts arguments. For every other word, the thrown text is printed by the
        // handler below and the run returns -1.
        if (&w != &kPwr && !args.empty()) throw zvtools::CTextException("Input parameter should be empty.");
        const bool json = smi::JsonOutput();
        if (!json) std::cout << w.title << " get results of " << std::endl;
        const std::vector<zvtools::CSMI*> channels = task.vecSmiList;
        PairList result;
        // A nonzero count makes the whole run return -1, but the remaining channels are still
        // read.
        int failed = 0;  // dies refused or not read: the run reports a failure
        for (size_t i = 0; i < channels.size(); ++i) {
            zvtools::CSMI* smi = channels[i];
            // Null channels are skipped before any header is built.
            if (smi == nullptr) continue;
            task.vecEntryHeader.clear();
            task.BuildDieEntry(static_cast<unsigned>(i), &smi->GetDevInfo());
            const int kind = smi::ChipKindOf(smi);
            // A chip kind other than kx5 or kx9 is skipped silently and not counted as a failure.
            if (kind != 0 && kind != 1) {
                ClearDie(task, result);
                continue;
            }
            // Only kx5 virtual functions are refused; kx9 virtual functions are read.
            if (w.refuseKx5Vf && kind == 0 && smi->GetVfFlag()) {
                FunctionError("VF not support this command.");
                ClearDie(task, result);
                ++failed;
                continue;
            }
            if (w.cardType) task.vecEntryHeader.emplace_back("cardType", smi->GetCardText());
            zvtools::CSMI* via = smi::RouteOf(smi, w.route);
            const SensorNames& list = w.lists[kind];
            if (&w == &kPwr) {
                // Reads with the argument mask and the kx9 count of 9 even on kx5. There the six
                // kx5 names are paired from the first six values.
                const Values values = w.read(via, powerMask, kPwr.lists[1].count);
                if (kind == 1) {
                    failed += ShowPowerKx9(task, powerMask, values, result) != 0;
                } else {
                    failed += ShowSensorResult(task, w, 0, values, result) != 0;
                }
            } else if (&w == &kPwrVolt) {
                const Values power = w.read(via, MaskOf(list.count), list.count);
                Values pins;
                // Only kx5 dies read pins. On kx9 `pins` stays empty, and ShowVoltage never looks
                // at it.
                if (kind == 0) pins = ReadPinVolt(via, MaskOf(kPinVolt.count), kPinVolt.count);
                failed += ShowVoltage(task, kind, power, pins, result) != 0;
            } else if (&w == &kFreq) {
                const Values values = w.read(via, MaskOf(list.count), list.count);
                // For getfreq, an exception thrown while a die is being shown is contained to that
                // die: it is logged and counted, and the loop goes on. For the other words, the
                // same exception ends the run in the outer handler.
                try {
                    failed += ShowSensorResult(task, w, kind, values, result) != 0;
                } catch (const std::exception&) {
                    ClearDie(task, result);
                    smi::LogGeneralError(true);
                    ++failed;
                }
            } else {
                const Values values = w.read(via, MaskOf(list.count), list.count);
                failed += ShowSensorResult(task, w, kind, values, result) != 0;
            }
        }
        // The JSON document is output once, after every channel. The exception paths below skip
        // it.
        if (json) task.pDataFormat->OutputJson();
        return failed == 0 ? 0 : -1;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
    } catch (...) {
        smi::LogGeneralError();
    }
    // Only the header outlives this function, because `result` is local; it is cleared so a later
    // command does not see this run's header.
    task.vecEntryHeader.clear();
    return -1;
}

}  // namespace

int CGetTemperature::ExecCmd(std::vector<std::string>& args) { return RunSensors(*this, kTemp, args); }
int CGetTemperatureTh::ExecCmd(std::vector<std::string>& args) { return RunSensors(*this, kTempThWord, args); }
int CGetFreqTask::ExecCmd(std::vector<std::string>& args) { return RunSensors(*this, kFreq, args); }
int CGetPowerCurrent::ExecCmd(std::vector<std::string>& args) { return RunSensors(*this, kPwrCur, args); }
int CGetPowerCurrentThreshold::ExecCmd(std::vector<std::string>& args) { return RunSensors(*this, kPwrCurTh, args); }
int CGetPowerVoltage::ExecCmd(std::vector<std::string>& args) { return RunSensors(*this, kPwrVolt, args); }

// The argument check of getpwr runs before anything is read: arguments that
// name no power position refuse the command.
int CGetPower::ExecCmd(std::vector<std::string>& args)
{
    // The argument check runs before RunSensors, so a mask of 0 means no argument named a power
    // position and nothing is read.
    const unsigned mask = PowerMask(args);
    if (mask == 0) {
        std::cout << "[Function Error] "
                  << "Input param error!\n"
                  << std::endl;
        return -1;
    }
    return RunSensors(*this, kPwr, args, mask);
}

// Always refused, whatever the arguments; pin voltages are shown only through getpwrvolt on kx5.
int CGetAicPinVoltage::ExecCmd(std::vector<std::string>&)
{
    std::cout << "[Function Error] "
              << "Do not support to run this command.\n"
              << std::flush;
    return -1;
}
