// getfanmode and topo: the fan-speed mode of the dies whose card has fan
// control, and which host CPUs and NUMA node each selected card is attached to.
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "smi_cmd_physical.h"
#include "smi_data_format.h"
#include "smi_tasks.h"
#include "smi_tree.h"
#include "zvtools_device.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_log.h"
#include "zvtools_property_check.h"
#include "zvtools_services.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"

namespace {

constexpr unsigned kTopoRecords = 128;

// Copies a fixed-size char array field into a string, stopping at the first NUL or after N
// characters. A field that fills its array with no terminator still yields at most N characters;
// e.g. a char[16] holding "abc" gives "abc".
template <size_t N>
std::string TopoText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Fan-mode value as text.
const char* FanModeText(int mode)
{
    // Modes 0 and 1 index the table; any other value, negative included, reads as "unknown" rather
    // than indexing out of range.
    static const char* const kModes[] = {"auto", "manual"};
    return mode == 0 || mode == 1 ? kModes[mode] : "unknown";
}

// Appends one getfanspeedmode entry, made of the die header already in vecEntryHeader plus the
// mode pair. It then empties both vectors so the next die starts clean, and always returns 0.
int ShowFanMode(CTask& task, int mode)
{
    task.vecEntryData.emplace_back("FanspeedModel", FanModeText(mode));
    task.pDataFormat->AppendEntry("getfanspeedmode", task.vecEntryHeader, task.vecEntryData, false);
    task.vecEntryHeader.clear();
    task.vecEntryData.clear();
    return 0;
}

// Topology attributes of a card.
struct TopoCard {
    bool aic;         // one device of a multi-device board
    int aicIndex;     // its board's index
    int deviceIndex;  // device number on the board, or the card's extended number
    int cardIndex;    // grouping value
    std::string pci, type, sn;
};

// aicIndex and cardIndex both come from GetCardIndex. The text fields go through TopoText, so
// unterminated info arrays stay bounded.
TopoCard TopoOf(zvtools::CDevice* card)
{
    const zvtools_v2_device_info_s& info = card->GetDeviceInfo();
    TopoCard t;
    t.aic = card->IsAicMember();
    t.aicIndex = card->GetCardIndex();
    t.deviceIndex = card->GetFunctionId();
    t.cardIndex = card->GetCardIndex();
    t.pci = TopoText(info.pcie_slot);
    t.type = TopoText(info.card_type);
    t.sn = TopoText(info.unid);
    return t;
}

}  // namespace

int CGetFanSpeedModel::ExecCmd(std::vector<std::string>& args)
{
    try {
        if (!args.empty()) throw zvtools::CTextException("Input parameter should be empty.\n");
        if (!smi::JsonOutput()) std::cout << "Get fan speed mode of " << std::endl;
        const std::vector<zvtools::CSMI*> channels = vecSmiList;
        // A die that cannot answer (no fan control, or a failed read) is
        // reported and makes the command fail; the others are still shown.
        bool failed = false;
        zvtools::CSMI* lastShown = nullptr;
        for (size_t i = 0; i < channels.size(); ++i) {
            zvtools::CSMI* smi = channels[i];
            if (smi == nullptr) continue;
            // Each die starts from empty vectors; BuildDieEntry then fills the header that
            // ShowFanMode consumes.
            vecEntryHeader.clear();
            vecEntryData.clear();
            BuildDieEntry(static_cast<unsigned>(i), &smi->GetDevInfo());
            zvtools::CDevice* card = Tree()->GetDevicePtrByID(static_cast<int>(smi->GetDevId()));
            const std::string type = card != nullptr ? TopoText(card->GetDeviceInfo().card_type) : std::string();
            // The card is looked up by the channel's device id. When there is no card, the type is
            // empty and is passed to the support check like any other type.
            if (zvtools_get_fan_func_support_flag(type.c_str()) == 0) {
                std::cout << "[Function Error] "
                          << "Current cardType is: " << type << " in device " << smi->GetDevId()
                          << ". Only KT3/KT3Y/KT3K/KT3M card support this command.\n";
                // The header built for this die is dropped so that it is not carried into the next
                // die's entry.
                vecEntryHeader.clear();
                failed = true;
                continue;
            }
            // Only a negative mode counts as a failed read. Modes 0 and 1 are named, and any other
            // non-negative value shows as "unknown".
            const int mode = smi->GetFanSpeedMode(0);
            if (mode < 0) {
                std::cout << "[Function Error] Get fan speed mode failed in device " << smi->GetDevId() << " die "
                          << smi->GetDieId() << ".\n";
                vecEntryHeader.clear();
                failed = true;
                continue;
            }
            ShowFanMode(*this, mode);
            lastShown = smi;
        }
        // The entries gathered so far are printed once, after the last die.
        if (lastShown != nullptr) smi::PrintWithChip(smi::ChipKindOf(lastShown), "getfanmode", pDataFormat);
        vecEntryHeader.clear();
        vecEntryData.clear();
        // A single failed die makes the result -1, even though the other dies were printed.
        return failed ? -1 : 0;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
        return -1;
    } catch (...) {
        return -1;
    }
}

int CGetTopoTask::ExecCmd(std::vector<std::string>& args)
{
    try {
        if (!args.empty()) throw zvtools::CTextException("Input parameter of 'topo' should be empty.");
        const std::string equals(77, '='), dashes(77, '-');
        std::cout << "Card and cpu topology get result of" << std::endl << equals << std::endl;

        // The trailing () value-initialises all 128 records, so any field the call does not fill
        // reads as an empty string.
        std::unique_ptr<zvtools_card_and_cpu_topo_s[]> records(new zvtools_card_and_cpu_topo_s[kTopoRecords]());
        int count = 0;
        int ret = -1;
        // The card-to-CPU table is read once, through the first die of device 0. Without that die
        // or its channel, ret stays -1 and the failure branch runs.
        zvtools::CDevice* first = Tree()->GetDevicePtr(0);
        zvtools::CDie* firstDie = first != nullptr ? first->GetDiePtr(0) : nullptr;
        if (firstDie != nullptr && firstDie->GetSmi() != nullptr)
            ret = firstDie->GetSmi()->PcieGetCardCpuTopo(records.get(), kTopoRecords, count);
        if (ret != 0) {
            std::cout << dashes << std::endl << "Get topology information failed\n";
            std::cout << equals << std::endl;
            return -1;
        } else {
            // The reported count is clamped to 0..128 so the loop below never reads past the
            // buffer.
            if (count < 0) count = 0;
            if (count > static_cast<int>(kTopoRecords)) count = kTopoRecords;
            std::cout << std::right;
            int previous = -1;
            bool headerDone = false;
            for (zvtools::CDevice* card : vecDevList) {
                if (card == nullptr) continue;
                const TopoCard t = TopoOf(card);
                // The column layout is chosen from the first non-null card alone: an AIC member
                // adds a 5-wide AIC column before DevId.
                if (!headerDone) {
                    if (t.aic)
                        std::cout << std::setw(5) << "AIC" << std::setw(7) << "DevId";
                    else
                        std::cout << std::setw(6) << "DevId";
                    std::cout << std::setw(16) << "CardType" << std::setw(16) << "SN" << std::setw(15) << "CPU_Affinity"
                              << std::setw(18) << "NUMA_Affinity" << std::endl;
                    headerDone = true;
                }
                // Each record whose pci_name equals the card's PCIe slot, compared
                // case-insensitively, prints one row. A card with no matching record prints
                // nothing, and one with several matches prints several rows.
                for (int r = 0; r < count; ++r) {
                    const std::string name = TopoText(records[r].pci_name);
                    ZV_LOG(zvtools::DEBUG, "[%s:] pci_bus:%s,comp:%s\n", t.pci.c_str(), name.c_str());
                    if (!zvtools::icasecompare(t.pci, name)) continue;
                    // A plain card opens a full separator for each row. An AIC member whose card
                    // index equals the previous card's gets only a short inner separator and a
                    // blank AIC column, so devices of one board stay grouped. A new board gets the
                    // full separator and its index.
                    if (!t.aic) {
                        std::cout << dashes << std::endl << std::setw(6) << t.deviceIndex;
                    } else if (t.aicIndex == previous) {
                        std::cout << std::setw(7) << " " << std::string(70, '-') << std::endl
                                  << std::setw(5) << " " << std::setw(7) << t.deviceIndex;
                    } else {
                        std::cout << dashes << std::endl << std::setw(5) << t.aicIndex << std::setw(7) << t.deviceIndex;
                    }
                    std::cout << std::setw(16) << t.type << std::setw(16) << t.sn << std::setw(15)
                              << TopoText(records[r].node_cpus) << std::setw(18) << TopoText(records[r].numa_node)
                              << std::endl;
                }
                // Updated for every card, matched or not, so grouping always compares against the
                // card visited just before.
                previous = t.cardIndex;
            }
        }
        std::cout << equals << std::endl;
        return 0;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
        return -1;
    } catch (...) {
        return -1;
    }
}
