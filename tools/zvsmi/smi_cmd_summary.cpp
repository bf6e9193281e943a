// Summary: per die its power, temperatures, voltages, fan, card switches and
// identity, then the processes on the dies' AI devices; printed by the
// summary layout of the last card's chip.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "smi_cmd_physical.h"
#include "smi_data_format.h"
#include "smi_device_select.h"
#include "smi_names.h"
#include "smi_output.h"
#include "smi_tasks.h"
#include "smi_version.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_inventory.h"
#include "zvtools_property_check.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"
#include "zvtools_zvcc.h"

namespace {

using Readings = std::vector<unsigned>;

const char* const kPowerKx5[] = {"Ddr", "Vid", "Dlc_Soc", "Total", "KRN3", "Aic_Total"};
const char* const kPowerKx9[] = {"TOTAL", "", "", "", "", "", "", "", ""};
const char* const kSummaryTempKx5[] = {"Sysc", "Vnocv", "Vnec3", "Vnec2", "Vnec1", "Vnec0", "Smu_soc", "Oak6",   "Oak7",
                                       "Oak3", "Oak5",  "Oak1",  "Oak0",  "Oak4",  "Oak2",  "Inlet",   "Outlet", "Pfx"};

// Pin voltages of a kx5 die: name and reply position.
struct PinVolt {
    const char* name;
    unsigned position;
};
const PinVolt kPinVolts[] = {{"Vid", 0}, {"Dlc", 2}, {"Soc", 4}};

// Card switches: name, kx9 unit, kx5 unit and the first reading that means "on".
struct Switch {
    const char* name;
    unsigned kx9Unit;
    unsigned kx5Unit;
    unsigned onValue;
};
const Switch kSwitches[] = {
    {"ECC", 0x1, 0x80, 0}, {"DPM", 0x2, 0x100, 0}, {"Auto_Idle", 0x4, 0x200, 1}, {"SRIOV", 0x8, 0x400, 0}};

constexpr unsigned kEepromBytes = 188;
constexpr int kMaxPowerItem = 11;
constexpr size_t kMaxPowerField = 12;

template <size_t N>
std::string SummaryField(const char (&text)[N])
{
    return std::string(text, strnlen(text, N));
}

// A reading that was not read: every formatter below shows it as "N/A".
constexpr unsigned kNotRead = 0xFFFFFFFFu;

// A read's readings, with every reading it did not return marked as not read.
Readings Padded(Readings values, size_t count)
{
    if (values.size() < count) values.resize(count, kNotRead);
    return values;
}

bool SummaryIsVirtualFunction(const zvtools_v2_device_info_s& info)
{
    return info.dev_vfpf_flag.is_physfn == 0 && info.dev_vfpf_flag.is_virtfn != 0;
}

class SummaryPass {
public:
    SummaryPass(CTask& task) : task_(task), fmt_(*task.pDataFormat) {}

    void Die(zvtools::CDevice* card, zvtools::CDie* die);
    // The process entries of a die: 1 when it has processes, 0 when none,
    // -1 when they could not be read (the reason is already printed).
    int Processes(zvtools::CDevice* card, zvtools::CDie* die);
    void NoProcess()
    {
        Add("PID", "N/A");
        Append();
    }

private:
    // The pairs of a pass accumulate over its entries; a key keeps its first
    // position and takes the value added last, as the entry objects show it.
    // Keeping the list free of repeats spares every entry the repeated keys.
    void Add(const std::string& key, const std::string& value)
    {
        PairList& pairs = task_.vecEntryData;
        const auto found = position_.find(key);
        if (found != position_.end()) {
            pairs[found->second].second = value;
            return;
        }
        position_.emplace(key, pairs.size());
        pairs.emplace_back(key, value);
    }
    void Append() { fmt_.AppendEntry("summary", task_.vecEntryHeader, task_.vecEntryData, false); }
    // The pairs become those of `entry` again, each key at its place there.
    void Restore(const PairList& entry)
    {
        task_.vecEntryData = entry;
        position_.clear();
        for (size_t i = 0; i < entry.size(); ++i) position_.emplace(entry[i].first, i);
    }
    // The pairs of the entry of `die`, or else of the last entry of its card;
    // null when neither has one.
    const PairList* EntryOf(zvtools::CDevice* card, zvtools::CDie* die) const
    {
        const auto own = dieEntry_.find(die);
        if (own != dieEntry_.end()) return &own->second;
        const auto last = cardEntry_.find(card);
        return last != cardEntry_.end() ? &dieEntry_.at(last->second) : nullptr;
    }

    std::string Typed(unsigned type, unsigned raw)
    {
        std::string out = "N/A";
        fmt_.FormatDataString(type, out, std::to_string(raw));
        return out;
    }
    static bool TempInRange(unsigned raw)
    {
        const int32_t v = static_cast<int32_t>(raw);
        return v >= -15000 && v <= 15000;
    }

    bool Kx9Readings(zvtools::CDevice* card, zvtools::CSMI* own, zvtools::CSMI* main, std::string& fn);
    void Kx5Readings(zvtools::CDevice* card, zvtools::CDie* die, zvtools::CSMI* main, zvtools::CSMI* second);
    void Switches(zvtools::CSMI* smi, bool kx9);
    void Identity(zvtools::CDevice* card, zvtools::CDie* die, const std::string& fn);

    CTask& task_;
    CSmiDataFormat& fmt_;
    std::unordered_map<std::string, size_t> position_;
    // The pairs of each die's entry and the last die entered of each card: a
    // process entry carries the card members of its own card.
    std::unordered_map<const zvtools::CDie*, PairList> dieEntry_;
    std::unordered_map<const zvtools::CDevice*, const zvtools::CDie*> cardEntry_;
};

void SummaryPass::Switches(zvtools::CSMI* smi, bool kx9)
{
    for (const Switch& s : kSwitches) {
        const Readings r = smi->GetUserConfig(2, kx9 ? s.kx9Unit : s.kx5Unit);
        Add(s.name, r.empty() ? "N/A" : r[0] == s.onValue ? "on" : "off");
    }
}

// The board's maximum power from the inventory EEPROM of a physical function
// 0; empty when it is not read or not present.
std::string MaxPower(zvtools::CDevice* card, zvtools::CSMI* own, bool& allocated)
{
    const zvtools_v2_device_info_s& info = card->GetDeviceInfo();
    unsigned char buffer[kEepromBytes] = {0};
    if (info.dev_vfpf_flag.is_physfn != 0 && info.sys_cfg.pfn == 0)
        own->SpiRegRead(0, reinterpret_cast<char*>(buffer), kEepromBytes, 32);
    std::unique_ptr<zvtools_eeprom_inventory_s> record(new (std::nothrow) zvtools_eeprom_inventory_s());
    allocated = record != nullptr;
    if (!allocated) return "";
    zvtools_eeprom_mem_parse(buffer, record.get(), kEepromBytes);
    const zvtools_inventory_entry_s& item = record->entry[kMaxPowerItem];
    const size_t n = std::min<size_t>({item.length, sizeof(item.value), kMaxPowerField - 1});
    return std::string(item.value, strnlen(item.value, n));
}

bool SummaryPass::Kx9Readings(zvtools::CDevice* card, zvtools::CSMI* own, zvtools::CSMI* main, std::string& fn)
{
    const zvtools_v2_device_info_s& info = card->GetDeviceInfo();
    const Readings power = Padded(main->GetPower(0x1FF, 9), 9);
    for (size_t i = 0; i < 9; ++i)
        Add(std::string("Pwr_") + kPowerKx9[i], power[i] > 1000000000u ? "N/A" : Typed(0, power[i]));

    const Readings raw = main->GetTemperature(0x1FFFFFF, 25);
    const Readings temps = Padded(raw, 25);
    for (size_t i = 0; i < 25; ++i) Add(kKx9TemperatureNames[i], TempInRange(temps[i]) ? Typed(10, temps[i]) : "N/A");
    Readings cleaned = raw;
    zvtools::remove_unwanted_data(cleaned);
    unsigned max = cleaned.empty() ? 0 : *std::max_element(cleaned.begin(), cleaned.end());
    Add("max_temp", max == 0 ? "N/A" : Typed(10, max));

    const Readings volts = Padded(main->GetPowerVoltage(0x3FFFFFFF, 30), 30);
    for (size_t i = 0; i < 30; ++i)
        Add(std::string("Vol_") + kKx9PowerVoltageNames[i], volts[i] >= 100001u ? "N/A" : Typed(4, volts[i]));

    if (info.dev_vfpf_flag.is_physfn != 0) {
        if (info.sys_cfg.pfn != 0) {
            fn = "PF";
        } else {
            fn = info.sys_cfg.pkg_id != 0 ? "PF*" : "PF**";
        }
    }
    bool allocated = true;
    const std::string maxPower = MaxPower(card, own, allocated);
    if (!allocated) {
        std::cout << "malloc eeprom data buffer failed" << std::endl;
        return false;
    }
    Add("admin_pf", info.sys_cfg.devfn == 0 && info.sys_cfg.pkg_id == 0 ? "1" : "0");
    Add("max_power", maxPower);
    Add("pack_id", std::to_string(info.sys_cfg.pkg_id));
    Switches(own, true);
    return true;
}

void SummaryPass::Kx5Readings(zvtools::CDevice* card, zvtools::CDie* die, zvtools::CSMI* main, zvtools::CSMI* second)
{
    const zvtools_v2_die_info_s& di = die->GetDieInfo();
    const Readings power = Padded(main->GetPower(0x3F, 6), 6);
    for (size_t i = 0; i < 6; ++i) {
        std::string text = "N/A";
        if (power[i] <= 1000000000u) fmt_.FormatValueWithUnit(11, static_cast<int>(power[i]), 0, text);
        Add(std::string("P_") + kPowerKx5[i], text);
    }
    const Readings temps = Padded(main->GetTemperature(0x3FFFF, 18), 18);
    for (size_t i = 0; i < 18; ++i) Add(kSummaryTempKx5[i], fmt_.FormatCheckedValue(5, static_cast<int>(temps[i]), 0));
    const unsigned max = *std::max_element(temps.begin(), temps.end());
    Add("T-Max", fmt_.FormatCheckedValue(5, static_cast<int>(max), 0));

    const Readings pins = Padded(second->GetAicPinVoltage(0x7, 6), 6);
    for (const PinVolt& p : kPinVolts) Add(p.name, fmt_.FormatCheckedValue(4, static_cast<int>(pins[p.position]), 0));

    const std::string cardType = SummaryField(card->GetDeviceInfo().card_type);
    if (zvtools_get_fan_func_support_flag(cardType.c_str()) != 0) {
        const Readings fan = main->GetFanSpeed(3);
        Add("Fan", fan.size() < 2 ? "N/A" : std::to_string(fan[1]));
    } else {
        Add("Fan", "N/A");
    }
    Add("State", "On");
    Add("Pkg_Id", std::to_string(di.pkg_id));
    Add("Pkg_SN", SummaryField(di.product_sn));
    Switches(main, false);

    const Readings volts = Padded(second->GetPowerVoltage(0x3F, 6), 6);
    for (size_t i = 0; i < 6; ++i)
        Add(std::string("V_") + kPowerKx5[i], fmt_.FormatCheckedValue(4, static_cast<int>(volts[i]), 0));
    for (int k = 0; k < 4; ++k)
        Add("die" + std::to_string(k) + "bboxtype", std::string(di.bbox_code[k], strnlen(di.bbox_code[k], 4)));
}

void SummaryPass::Identity(zvtools::CDevice* card, zvtools::CDie* die, const std::string& fn)
{
    const zvtools_v2_device_info_s& info = card->GetDeviceInfo();
    Add("devBusId", SummaryField(die->GetDieInfo().pcie_slot));
    Add("die_id", std::to_string(die->GetDieIndex() & 0xFFu));
    Add("dev_id", std::to_string(info.dev_id));
    Add("cardType", SummaryField(info.card_type));
    Add("vfPf", fn);
    Add("busNum", std::to_string(info.pci_bus.number));
    Add("bboxMode", SummaryField(info.bbox_mode));
    Add("aic_id", std::to_string(static_cast<unsigned>(card->GetCardIndex())));
    Add("MB_SN", SummaryField(info.unid));
}

void SummaryPass::Die(zvtools::CDevice* card, zvtools::CDie* die)
{
    zvtools::CSMI* own = die->GetSmi();
    if (own == nullptr) return;
    zvtools::CSMI* main = own;
    zvtools::CSMI* second = own;
    if ((die->GetDieIndex() & 0xFFu) != 0) {
        main = smi::RouteOf(own, smi::Route::kMaster);
        second = smi::RouteOf(main, smi::Route::kAdmin);
    }
    std::string fn = SummaryIsVirtualFunction(card->GetDeviceInfo()) ? "VF" : "PF";
    if (card->GetDeviceInfo().board_type == 1) {
        if (!Kx9Readings(card, own, main, fn)) return;
    } else {
        Kx5Readings(card, die, main, second);
    }
    Identity(card, die, fn);
    Append();
    dieEntry_[die] = task_.vecEntryData;
    cardEntry_[card] = die;
}

int SummaryPass::Processes(zvtools::CDevice* card, zvtools::CDie* die)
{
    std::vector<zvtools::ZvccProcInfo_s> procs;
    zvtools::CZvccrtLibManager::SmiLibGetAllProcInfo(die->GetDieIndex() >> 24, procs);
    if (smi::ReportLibraryLoadFailure("summary")) return -1;
    const std::string aic = std::to_string(static_cast<unsigned>(card->GetCardIndex()));
    const std::string place =
        std::to_string(static_cast<unsigned>(die->GetCardId())) + "/" + std::to_string(die->GetDieIndex() & 0xFFu);
    // A process entry names its own card: it carries the pairs of its die's
    // entry (or of its card's last one), not those of the last die entered.
    const std::string devId = std::to_string(card->GetDeviceInfo().dev_id);
    const PairList* own = procs.empty() ? nullptr : EntryOf(card, die);
    if (own != nullptr) Restore(*own);
    for (const zvtools::ZvccProcInfo_s& p : procs) {
        Add("aic_id", aic);
        Add("dev_id", devId);
        Add("AIC/DIE", place);
        Add("PID", std::to_string(static_cast<int32_t>(p.id)));
        Add("Proces Name", p.Name);
        Add("Memory Usage", fmt_.FormatByteSize(p.Mem));
        Append();
    }
    return procs.empty() ? 0 : 1;
}

// The dies of the pass for one card: those of the task's die list that
// belong to it, in list order.
std::vector<zvtools::CDie*> DiesOf(const CTask& task, const zvtools::CDevice* card)
{
    std::vector<zvtools::CDie*> dies;
    for (zvtools::CDie* die : task.vecDieList)
        if (die != nullptr && static_cast<unsigned>(die->GetCardId()) == card->GetDeviceInfo().dev_id)
            dies.push_back(die);
    return dies;
}

}  // namespace

int CSummaryTask::ExecCmd(std::vector<std::string>& args)
{
    if (!args.empty()) throw zvtools::CTextException("Input parameter of 'summary' should be empty.");
    vecEntryData.clear();
    if (smi::JsonOutput()) pDataFormat->AddRecord("Smi_version", {smi::kToolBanner}, {"smi version"}, false);
    const std::vector<zvtools::CDevice*> cards = vecDevList;
    SummaryPass pass(*this);
    for (zvtools::CDevice* card : cards) {
        if (card == nullptr) continue;
        for (zvtools::CDie* die : DiesOf(*this, card)) pass.Die(card, die);
    }
    int busy = 0;
    int kind = 0;
    bool unread = false;
    for (zvtools::CDevice* card : cards) {
        if (card == nullptr) continue;
        kind = static_cast<int>(card->GetDeviceInfo().board_type);
        for (zvtools::CDie* die : DiesOf(*this, card)) {
            if (unread) break;
            const int found = pass.Processes(card, die);
            if (found < 0)
                unread = true;
            else
                busy += found;
        }
    }
    // Processes that could not be read are not shown as none.
    if (busy == 0 && !unread) pass.NoProcess();
    if (kind == 0 || kind == 1) smi::PrintWithChip(kind, "summary", pDataFormat);
    vecEntryHeader.clear();
    vecEntryData.clear();
    return unread ? -1 : 0;
}
