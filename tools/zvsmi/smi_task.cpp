/*
 * Runs one command through a fixed sequence and decides which cards, dies and SMI channels it acts
 * on. Run checks root rights unless the selection forces, then calls ParseParam, SetDevices and
 * ExecCmd in that order, turning every exception into -1. SetDevices rebuilds vecDevList,
 * vecDieList and vecSmiList from the shared device selection according to nDeviceLevel, falling
 * back to every card when the selection yields none. BuildDeviceEntry and BuildDieEntry fill the
 * header map and the ordered header list used for output. The uid source can be replaced through
 * SetUidProvider.
 */
#include "smi_task.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>

#include <cinttypes>
#include <cstdlib>
#include <sstream>
#include <unordered_set>

#include "smi_data_format.h"
#include "smi_tree.h"
#include "smi_version.h"
#include "zvtools_device.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_property_check.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "smi_device_select.h"
#include "zvtools_log.h"

namespace smi {

namespace {
// When this is null, CurrentUid asks the operating system through getuid.
UidProvider g_uidProvider = nullptr;
}

// Passing nullptr restores getuid as the source.
void SetUidProvider(UidProvider provider) { g_uidProvider = provider; }
uid_t CurrentUid() { return g_uidProvider != nullptr ? g_uidProvider() : ::getuid(); }

}  // namespace smi

namespace {

// Tree indices that yield a null device are skipped, so the result can hold fewer than
// GetDeviceNum entries.
std::vector<zvtools::CDevice*> AllCards()
{
    std::vector<zvtools::CDevice*> cards;
    zvtools::CDeviceFileManage* tree = Tree();
    const int n = tree->GetDeviceNum();
    for (int i = 0; i < n; ++i) {
        if (zvtools::CDevice* card = tree->GetDevicePtr(i)) cards.push_back(card);
    }
    return cards;
}

// Board type 1 is treated as kx9, and any other value as kx5.
bool IsKx9(const zvtools::CDevice* card) { return card->GetDeviceInfo().board_type == 1; }

// A kx9 card passes when it is a physical function with function number 0;
// a kx5 card always passes.
bool IsPrimaryFunction(const zvtools::CDevice* card)
{
    if (!IsKx9(card)) return true;
    const zvtools_v2_device_info_s& info = card->GetDeviceInfo();
    // Virtual functions and functions other than 0 are rejected, so callers that apply this filter
    // keep one entry per kx9 card.
    return info.dev_vfpf_flag.is_virtfn == 0 && info.sys_cfg.pfn == 0;
}

unsigned CardDeviceId(const zvtools::CDevice* card) { return card->GetDeviceInfo().dev_id; }

// The index is written as eight hex digits, so 26 becomes 0x0000001a. Those 10 characters and the
// terminator fit the buffer.
std::string DieIndexText(uint32_t dieIndex)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", dieIndex);
    return text;
}

}  // namespace

// GetUsage reads vecChipUsage with entry 0 for kx5 cards and entry 1 for kx9 cards.
CTask::CTask(const std::string& usage, const std::string& description, bool rootRequired, int category, bool noDieParam,
             const std::vector<std::string>& chipUsage, int deviceLevel)
    : strUsage(usage),
      strDescription(description),
      bRootRequired(rootRequired),
      nCategory(category),
      bNoDieParam(noDieParam),
      mapEntryHeader(10),
      mapEntryData(10),
      nDeviceLevel(deviceLevel)
{
    mapEntryHeader.max_load_factor(1.0f);
    mapEntryData.max_load_factor(1.0f);
    pDataFormat = std::make_shared<CSmiDataFormat>();
    vecChipUsage = chipUsage;
}

CTask::~CTask() = default;

int CTask::Run(const char* cmd, std::vector<std::string>& args)
{
    try {
        CSmiDeviceSelect* sel = SmiDeviceSelect();
        // The force flag skips the root check.
        if (!sel->m_tArgInfo.bForce && bRootRequired && smi::CurrentUid() != 0)
            throw zvtools::CCommandRootAuthority(std::string(cmd));
        ZV_LOG(zvtools::DEBUG, "[%s:] Run ... begin. \n");
        const int r = ParseParam(args);
        // A nonzero ParseParam result is returned as is, before any device list is built.
        if (r != 0) return r;
        ZV_LOG(zvtools::DEBUG, "[%s:] SetDevices ... begin.\n");
        SetDevices();
        ZV_LOG(zvtools::DEBUG, "[%s:] ExecCmd ... begin. \n");
        return ExecCmd(args);
    } catch (const zvtools::CTextException& e) {
        // A refusal the user sees is a failed pass.
        std::cout << "[System Error]   " << e.what() << "\n\n" << std::flush;
        return -1;
    } catch (const std::exception& e) {
        // Other standard exceptions go to stderr, and anything else fails silently with -1.
        std::cerr << e.what() << '\n';
        return -1;
    } catch (...) {
        return -1;
    }
}

// identity is read as a T_SMI_DEV_INFO and cardRecord as int32 words. Word 0 equal to 1 selects
// the card banner, with word 1 as its Aic_Id. A device missing from the tree returns -1 before any
// header is written.
int CTask::BuildDeviceEntry(int entryIndex, const void* identity, const void* cardRecord)
{
    const auto* id = static_cast<const zvtools::T_SMI_DEV_INFO*>(identity);
    const auto* record = static_cast<const int32_t*>(cardRecord);
    zvtools::CDevice* card = Tree()->GetDevicePtrByID(static_cast<int>(id->dev_id));
    if (card == nullptr) {
        std::cout << "[System Error]   Device " << id->dev_id << " can not find in the system" << std::endl;
        return -1;
    }
    const std::string sn = card->GetDeviceInfo().unid;
    const std::string pci = card->GetDeviceInfo().pcie_slot;
    // The version record is added on every call.
    pDataFormat->AddRecord("Smi_version", {smi::kToolBanner}, {"smi version"}, false);

    const std::string index = DieIndexText(id->die_index);
    // The map keeps only the latest values, while the ordered list appends on each call, so
    // repeated calls make the list grow.
    mapEntryHeader["dieIndex"] = index;
    mapEntryHeader["devId"] = std::to_string(id->dev_id);
    mapEntryHeader["dieId"] = std::to_string(id->die_id);
    vecEntryHeader.emplace_back("dieIndex", index);
    vecEntryHeader.emplace_back("devId", std::to_string(id->dev_id));
    vecEntryHeader.emplace_back("dieId", std::to_string(id->die_id));

    const CSmiDeviceSelect* sel = SmiDeviceSelect();
    // The banner is printed only for text output, not when JSON or plain output is selected.
    if (!sel->bJson && !sel->bPlain) {
        std::ostringstream s;
        if (record[0] == 1) {
            const uint32_t aicId = static_cast<uint32_t>(record[1]);
            s << std::string(73, '=') << "\n"
              << "Appointed Device Entry:" << entryIndex << " Aic_Id:" << aicId << " SN:" << sn << " Pci_Bus:" << pci
              << "\n"
              << std::string(73, '-') << "\n";
        } else {
            s << std::string(69, '=') << "\n"
              << "Appointed Device Entry:" << entryIndex << " Device_Id:" << id->dev_id << " Die_Id:" << id->die_id
              << " Die_Index:" << index << "\n"
              << std::string(69, '-') << "\n";
        }
        std::cout << s.str();
    }
    return 0;
}

// Unlike BuildDeviceEntry, the map keys are written before the card lookup. A missing device
// therefore still leaves them set, while the ordered list gets nothing.
int CTask::BuildDieEntry(unsigned, const void* identity)
{
    const auto* id = static_cast<const zvtools::T_SMI_DEV_INFO*>(identity);
    const std::string index = DieIndexText(id->die_index);
    mapEntryHeader["dieIndex"] = index;
    mapEntryHeader["devId"] = std::to_string(id->dev_id);
    mapEntryHeader["dieId"] = std::to_string(id->die_id);
    zvtools::CDevice* card = Tree()->GetDevicePtrByID(static_cast<int>(id->dev_id));
    if (card == nullptr) {
        std::cout << "[System Error]   Device " << id->dev_id << " can not find in the system" << std::endl;
        return -1;
    }
    const zvtools_v2_device_info_s& info = card->GetDeviceInfo();
    // The eight fields are appended in a fixed order, and that is the order in which they reach
    // the output.
    vecEntryHeader.emplace_back("SN", info.unid);
    vecEntryHeader.emplace_back("pci_bus", info.pcie_slot);
    vecEntryHeader.emplace_back("dieIndex", index);
    vecEntryHeader.emplace_back("devId", std::to_string(id->dev_id));
    vecEntryHeader.emplace_back("dieId", std::to_string(id->die_id));
    vecEntryHeader.emplace_back("cardType", info.card_type);
    vecEntryHeader.emplace_back("board_type", std::to_string(static_cast<int32_t>(info.board_type)));
    vecEntryHeader.emplace_back("aicId", std::to_string(static_cast<uint32_t>(card->GetCardIndex())));
    return 0;
}

// The base accepts any arguments. Tasks with options override it.
int CTask::ParseParam(std::vector<std::string>&) { return 0; }

// The task must have been created with new and must not be used after this call.
void CTask::Destroy() { delete this; }

// Without a die parameter, a card with dies contributes all its dies and their SMI channels. With
// a die parameter, or for a card without dies, it instead adds the SMI of each die already in
// vecDieList whose card id equals the card's dev_id. On that path nothing is added to vecDieList.
void CTask::CardPass(zvtools::CDevice* card, bool dieParam)
{
    if (!dieParam) {
        const std::vector<zvtools::CDie*>& dies = card->DieListUnlocked();
        ZV_LOG(zvtools::DEBUG, "[%s:] dieListInDevList size:%zu\n", dies.size());
        if (!dies.empty()) {
            vecDieList.insert(vecDieList.end(), dies.begin(), dies.end());
            for (zvtools::CDie* die : dies) vecSmiList.push_back(die->GetSmi());
            return;
        }
    }
    for (zvtools::CDie* die : vecDieList) {
        if (static_cast<unsigned>(die->GetCardId()) == CardDeviceId(card)) vecSmiList.push_back(die->GetSmi());
    }
}

void CTask::SetDevices()
{
    // Swapping with empty vectors also releases their capacity, so each call starts from empty
    // lists.
    std::vector<zvtools::CDevice*>().swap(vecDevList);
    std::vector<zvtools::CDie*>().swap(vecDieList);
    std::vector<zvtools::CSMI*>().swap(vecSmiList);
    const CSmiDeviceSelect* sel = SmiDeviceSelect();
    const bool dieParam = sel->bDieParam;
    const bool devParam = sel->bDevParam;
    const bool fnParam = sel->bDevFnParam;
    const bool pciSelect = sel->bPciSelect;

    // An unknown level leaves all three lists empty.
    switch (nDeviceLevel) {
        case kLevelSelection:
            // A card or die selection without a function selection takes the devices named by -d,
            // falling back to the full selected list when that is empty.
            if ((devParam || dieParam) && !fnParam) {
                vecDevList = sel->m_pDevListDevParam;
                if (vecDevList.empty()) vecDevList = sel->m_pDevList__;
                vecDieList = sel->m_pDieList__;
            } else {
                vecDevList = sel->m_pDevList__;
            }
            vecSmiList = sel->m_pSmiList__;
            break;
        case kLevelCard:
            if ((devParam || dieParam || pciSelect) && !fnParam) {
                vecDevList = sel->m_pDevListDevParam;
                vecSmiList = sel->m_pSmiList__;
            } else if (fnParam) {
                vecDevList = sel->m_pDevList__;
                vecSmiList = sel->m_pSmiList__;
            } else {
                vecDevList = AllCards();
            }
            // When the chosen source gave no cards, an explicit device or PCI selection falls back
            // to the selection's full list, and otherwise every card is used.
            if (vecDevList.empty()) {
                if (devParam || pciSelect) {
                    vecDevList = sel->m_pDevList__;
                    vecSmiList = sel->m_pSmiList__;
                } else {
                    vecDevList = AllCards();
                }
            }
            // With no SMI list from the selection, each card contributes one channel: its first
            // die's master SMI, or that die's own SMI when it has no master.
            if (vecSmiList.empty()) {
                for (zvtools::CDevice* card : vecDevList) {
                    if (!fnParam && !IsPrimaryFunction(card)) continue;
                    const std::vector<zvtools::CDie*>& dies = card->DieListUnlocked();
                    if (dies.empty() || dies.front()->GetSmi() == nullptr) continue;  // no first-die channel
                    zvtools::CSMI* master = dies.front()->GetSmi()->GetMasterSMI();
                    vecSmiList.push_back(master != nullptr ? master : dies.front()->GetSmi());
                }
            }
            break;
        case kLevelDie: {
            // The die level starts from the selection only when devices, PCI slots or functions
            // were named.
            vecDevList = (devParam || pciSelect || fnParam) ? sel->m_pDevList__ : AllCards();
            if (vecDevList.empty()) vecDevList = (devParam || pciSelect) ? sel->m_pDevList__ : AllCards();
            if (dieParam || pciSelect) {
                vecDieList = sel->m_pDieList__;
                vecSmiList = sel->m_pSmiList__;
                ZV_LOG(zvtools::DEBUG, "[%s:] Input die parameter\n");
            }
            // The first pass takes primary functions only, unless functions were selected.
            if (vecSmiList.empty()) {
                for (zvtools::CDevice* card : vecDevList) {
                    if (!fnParam && !IsPrimaryFunction(card)) continue;
                    CardPass(card, dieParam);
                }
            }
            // If that gave nothing, each card index is visited once, this time without the
            // primary-function filter. For example, of two functions sharing index 3, only the
            // first is visited.
            if (vecSmiList.empty()) {
                std::unordered_set<unsigned> seen(10);
                for (zvtools::CDevice* card : vecDevList) {
                    if (!seen.insert(static_cast<unsigned>(card->GetCardIndex())).second) continue;
                    CardPass(card, dieParam);
                }
            }
            break;
        }
        case kLevelPackage:
            if ((devParam || pciSelect) && !fnParam) {
                vecDevList = sel->m_pDevListDevParam;
                ZV_LOG(zvtools::DEBUG, "[%s:] size of device list in only -d param: %zu.\n", vecDevList.size());
            } else if (fnParam) {
                vecDevList = sel->m_pDevList__;
            } else {
                vecDevList = AllCards();
            }
            if (vecDevList.empty()) vecDevList = (devParam || pciSelect) ? sel->m_pDevList__ : AllCards();
            // At package level, the die ids given on the command line are matched against package
            // ids. A kx9 card supplies one package id for all its dies, while a kx5 die supplies
            // its own.
            if (dieParam) {
                const T_ARG_INFO& a = sel->m_tArgInfo;
                for (int i = 0; i < a.nDieIds.nCnt; ++i) {
                    const int package = a.nDieIds[i].nVal;
                    for (zvtools::CDevice* card : vecDevList) {
                        for (zvtools::CDie* die : card->DieListUnlocked()) {
                            const int id =
                                IsKx9(card) ? card->GetDeviceInfo().sys_cfg.pkg_id : die->GetDieInfo().pkg_id;
                            if (id != package) continue;
                            vecDieList.push_back(die);
                            vecSmiList.push_back(die->GetSmi());
                        }
                    }
                }
                ZV_LOG(zvtools::DEBUG, "[%s:] Input die parameter\n");
            }
            // Without a package match, a die selection falls back to the selection's SMI list, and
            // otherwise each card adds all its dies.
            if (vecSmiList.empty()) {
                if (dieParam) {
                    vecSmiList = sel->m_pSmiList__;
                } else {
                    for (zvtools::CDevice* card : vecDevList) CardPass(card, false);
                }
            }
            break;
        default:
            break;
    }
    ZV_LOG(zvtools::DEBUG, "[%s:] device list size:%zu, die list size:%zu, smi list size: %zu\n", vecDevList.size(),
           vecDieList.size(), vecSmiList.size());
}

bool CTask::ConfirmCommand(const std::string& cmd)
{
    // The yes flag skips the prompt.
    if (SmiDeviceSelect()->bYes) return true;
    std::cout << "Are you sure you want to run command '" << cmd << "', Y/YES or N/NO?: " << std::flush;
    std::string answer;
    // End of input counts as a refusal. Only the exact uppercase tokens Y and YES confirm, so y or
    // yes refuse.
    if (!(std::cin >> answer)) return false;
    return answer == "Y" || answer == "YES";
}

bool CTask::CheckDieNumByCardType(const char* cardType, int dieCount)
{
    // The force flag skips the check. Otherwise the count must equal the die number expected for
    // the card type.
    if (SmiDeviceSelect()->m_tArgInfo.bForce) return true;
    return dieCount == static_cast<int>(zvtools_get_die_num_by_cardtype(cardType));
}

const std::string* CTask::GetUsage()
{
    // Without chip-specific texts, the shared usage is returned.
    if (vecChipUsage.empty()) return &strUsage;
    const CSmiDeviceSelect* sel = SmiDeviceSelect();
    const T_ARG_INFO& a = sel->m_tArgInfo;
    const bool byDevice = sel->bDevParam && a.nDevIds.nCnt > 0;
    // The chip is judged from the first device named by -d, or from device 0 when none was given.
    const int id = byDevice ? a.nDevIds[0].nVal : 0;
    zvtools::CDevice* card = Tree()->GetDevicePtrByID(id);
    // A missing device ends the process with status 1.
    if (card == nullptr) {
        std::cout << "[System Error]   "
                  << "Device " << id << " can not find in the system" << std::endl;
        std::exit(1);
    }
    if (!IsKx9(card)) return &vecChipUsage[0];
    // A kx9 card needs a second entry. Without one, the process prints an error and exits with
    // status 1.
    if (vecChipUsage.size() >= 2) return &vecChipUsage[1];
    std::cout << "[Function Error] "
              << "KXGPU9"
              << " not support this function." << std::endl;
    std::exit(1);
}
