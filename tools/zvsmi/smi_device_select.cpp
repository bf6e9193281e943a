/*
 * Keeps, in one shared instance, the cards, dies and SMI handles a command should act on, picked
 * from the parsed argument record. Init must succeed once before use, and DeInit undoes it.
 * __LoadDevInfo copies the arguments and lets the device tree fill the lists and id flags; it
 * falls back to LoadDevInfoForKx5 when the tree reports kLoadDevKx5Only. That fallback throws text
 * exceptions for bad or missing ids and turns them into a printed message and -1, so callers only
 * ever see a return code.
 */
#include "smi_device_select.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "smi_tree.h"
#include "zvtools_device.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_log.h"
#include "zvtools_singleton.h"

namespace {

// The card key: the card's device id as the tree defines it for its chip kind.
unsigned CardKey(zvtools::CDevice* card) { return card->GetDeviceInfo().dev_id; }

const char* DiePci(zvtools::CDie* die) { return die->GetDieInfo().pcie_slot; }

// Every selection error passes through here and is caught at the end of LoadDevInfoForKx5.
[[noreturn]] void Fail(const std::string& message) { throw zvtools::CTextException(message); }

}  // namespace

CSmiDeviceSelect::CSmiDeviceSelect() = default;

// This frees the argument record that CopyArgInfo filled in the load methods.
CSmiDeviceSelect::~CSmiDeviceSelect() { zvtools::DeleteArgRecord(&m_tArgInfo); }

CSmiDeviceSelect* SmiDeviceSelect() { return zvtools::CSingleton<CSmiDeviceSelect>::GetInstance(); }

int CSmiDeviceSelect::Init(T_ARG_INFO* args)
{
    // A second Init without DeInit returns -1. A zero from the tree's Init also fails, leaving
    // bInited false.
    if (bInited) {
        ZV_LOG(zvtools::ERROR, "[%s:] initialize is  ready. \n");
        return -1;
    }
    if (Tree()->Init(args) == 0) return -1;
    bDieParam = false;
    bDevParam = false;
    bPciSelect = false;
    // Swapping with an empty vector drops the capacity as well as the pointers.
    std::vector<zvtools::CSMI*>().swap(m_pSmiList__);
    std::vector<zvtools::CDevice*>().swap(m_pDevList__);
    m_pDieList__.clear();
    bInited = true;
    bPlain = false;
    return 0;
}

int CSmiDeviceSelect::DeInit()
{
    if (!bInited) {
        ZV_LOG(zvtools::ERROR, "[%s:] initialize is not  ready. \n");
        return -1;
    }
    Tree()->DeInit();
    ClearLists();
    bInited = false;
    return 0;
}

int CSmiDeviceSelect::ClearLists()
{
    bDieParam = false;
    bDevParam = false;
    bPciSelect = false;
    std::vector<zvtools::CSMI*>().swap(m_pSmiList__);
    std::vector<zvtools::CDevice*>().swap(m_pDevList__);
    std::vector<zvtools::CDie*>().swap(m_pDieList__);
    return 0;
}

int CSmiDeviceSelect::__LoadDevInfo(T_ARG_INFO* args)
{
    zvtools::CopyArgInfo(m_tArgInfo, *args);
    const int rc = Tree()->LoadDevInfo(m_tArgInfo, m_pSmiList__, m_pDevList__, m_pDieList__, m_pDevListDevParam,
                                       bDieParam, bDevParam, bDevFnParam);
    // The fallback copies the arguments again and rebuilds the lists by its own rules.
    if (rc == zvtools::kLoadDevKx5Only) return LoadDevInfoForKx5(args);
    return rc;
}

int CSmiDeviceSelect::LoadDevInfoForKx5(T_ARG_INFO* args)
{
    try {
        zvtools::CopyArgInfo(m_tArgInfo, *args);
        const T_ARG_INFO& a = m_tArgInfo;
        zvtools::CDeviceFileManage* tree = Tree();
        // Any -n id fails the whole selection.
        if (a.nDevFnIds.nCnt > 0) Fail("KX5 not support to input -n parameter.");

        // Which ids were given is taken from the record itself.
        bDieParam = a.nDieIds.nCnt > 0;
        if (a.strPcis.nCnt > 0) {
            bPciSelect = true;
            if (a.nDevIds.nCnt > 0) Fail("Pci and device cannot be set at the same time.");
            std::set<unsigned> seen;
            for (int i = 0; i < a.strPcis.nCnt; ++i) {
                zvtools::CDevice* card = tree->GetDevicePtrByPci(a.strPcis[i].zcVal);
                if (card == nullptr) Fail(std::string("Input  Pci ") + a.strPcis[i].zcVal + " is not in system.");
                // Two PCI addresses on the same card add that card once, keyed by its device id.
                if (seen.insert(CardKey(card)).second) m_pDevList__.push_back(card);
            }
        } else if (a.nDevIds.nCnt > 0) {
            bDevParam = true;
            // A lone id of -1 selects every card; null slots are skipped.
            if (a.nDevIds.nCnt == 1 && a.nDevIds[0].nVal == -1) {
                for (int i = 0; i < tree->GetDeviceNum(); ++i) {
                    if (zvtools::CDevice* card = tree->GetDevicePtr(i)) m_pDevList__.push_back(card);
                }
            } else {
                for (int i = 0; i < a.nDevIds.nCnt; ++i) {
                    zvtools::CDevice* card = tree->GetDevicePtrByAicId(a.nDevIds[i].nVal);
                    if (card == nullptr)
                        Fail(" Device id " + std::to_string(a.nDevIds[i].nVal) + " can not find in system. ");
                    m_pDevList__.push_back(card);
                }
            }
        } else {
            bDevParam = false;
            // With neither PCI nor device ids given, only the card at position 0 is selected.
            zvtools::CDevice* card = tree->GetDevicePtr(0);
            if (card == nullptr) Fail("No card found in system. Please check driver version. ");
            m_pDevList__.push_back(card);
        }
        if (m_pDevList__.empty()) Fail("No card found in system.  Please check driver version");

        ZV_LOG(zvtools::DEBUG, "[%s:] die cnt =%d \n", a.nDieIds.nCnt);
        // Each die and its SMI handle are pushed together, so the two lists stay aligned by index.
        auto take = [this](zvtools::CDie* die) {
            m_pDieList__.push_back(die);
            m_pSmiList__.push_back(die->GetSmi());
        };
        for (zvtools::CDevice* card : m_pDevList__) {
            const std::vector<zvtools::CDie*>& dies = card->DieListUnlocked();
            if (bDieParam) {
                // A lone die id of -1 takes every die of each selected card.
                if (a.nDieIds.nCnt == 1 && a.nDieIds[0].nVal == -1) {
                    for (zvtools::CDie* die : dies) take(die);
                    continue;
                }
                for (int i = 0; i < a.nDieIds.nCnt; ++i) {
                    zvtools::CDie* die = card->GetDiePtrByID(a.nDieIds[i].nVal);
                    // A listed die id must exist on every selected card, or the whole selection
                    // fails.
                    if (die == nullptr)
                        Fail("Input  die id " + std::to_string(a.nDieIds[i].nVal) + " is not in device id " +
                             std::to_string(CardKey(card)));
                    if (!bPciSelect) {
                        take(die);
                        continue;
                    }
                    // A listed die is kept only if its slot equals an input address, ignoring
                    // case. It is kept once per matching address, so a repeated address adds it
                    // again.
                    for (int p = 0; p < a.strPcis.nCnt; ++p) {
                        ZV_LOG(zvtools::DEBUG, "[%s:] inpu pciebusid: %s, current : %s.\n", a.strPcis[p].zcVal,
                               DiePci(die));
                        if (::strcasecmp(a.strPcis[p].zcVal, DiePci(die)) == 0) take(die);
                    }
                }
            } else if (bPciSelect) {
                // With PCI addresses but no die ids, each die whose slot matches any address is
                // taken once.
                for (zvtools::CDie* die : dies) {
                    for (int p = 0; p < a.strPcis.nCnt; ++p) {
                        if (::strcasecmp(a.strPcis[p].zcVal, DiePci(die)) == 0) {
                            take(die);
                            break;
                        }
                    }
                }
            } else {
                // With no die ids and no PCI addresses, only the card's first inited die is taken.
                zvtools::CDie* die = card->GetInitedFirstDiePtr();
                if (die == nullptr) Fail("No die found in system.");
                take(die);
            }
        }
        if (m_pDieList__.empty() || m_pSmiList__.empty()) Fail("No die found in system. ");
        return 0;
    } catch (const zvtools::CTextException& e) {
        std::printf("[System Error]   %s\n\n", e.what());
        return -1;
    } catch (...) {
        std::printf("%s the function is catch. \n", "[General Error]  ");
        return -1;
    }
}
