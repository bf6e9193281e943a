// kr3b_boost: runs OCLK and ODSPCLK of KR3B cards at 350 MHz. The clocks and
// values come from the chip check of the die's kind.
#include <bitset>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "smi_cmd_physical.h"
#include "smi_ic.h"
#include "smi_tasks.h"
#include "zvtools_device.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"

namespace {

// Values passed to SetFrequecy: slots 2j and 2j+1 for each of up to 25 clock positions, so the
// buffer must reach slot 49.
constexpr unsigned kClockValues = 50;  // two per clock of the longer clock list

// The clocks and values of the task; the check only adds to them.
std::bitset<32> g_clockMask;
std::vector<uint32_t> g_clockValues;

}  // namespace

int CKr3bBoostTask::ExecCmd(std::vector<std::string>& args)
{
    try {
        // Only grows the vector to 50 zeros; values from an earlier call stay and are sent again
        // unless the check overwrites them.
        g_clockValues.resize(kClockValues, 0);
        std::cout << "kr3b boost"
                  << " set results of " << std::endl;
        const std::vector<zvtools::CSMI*> channels = vecSmiList;
        zvtools::CDeviceFileManage* tree = zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance();
        int failed = 0;
        for (zvtools::CSMI* smi : channels) {
            if (smi == nullptr) continue;
            const std::string cardType = smi->GetCardText();
            // Only the first four characters count, without regard to case, so any card type
            // beginning with KR3B passes.
            if (!zvtools::incasecompare(cardType, "KR3B", 4)) {
                std::cout << "[Function Error] "
                          << "Card " << cardType << " not support this function." << std::endl;
                ++failed;
                continue;
            }
            const int kind = smi::ChipKindOf(smi);
            // A refused check sends nothing.
            if (smi::CheckParamFor(static_cast<unsigned>(kind), "kr3bboost", pDataFormat, args, g_clockMask,
                                   g_clockValues) != 0 ||
                !args.empty()) {
                ++failed;
                continue;
            }
            zvtools::CDevice* card = tree->GetDevicePtrByID(static_cast<int>(smi->GetDevId()));
            // An unknown card gives no dies: nothing is sent and the card is not counted as
            // failed.
            const int dies = card != nullptr ? static_cast<int>(card->GetDeviceInfo().die_num) : 0;
            const int32_t entry[2] = {kind, card != nullptr ? card->GetCardIndex() : 0};
            // At most four dies per card, and every die gets the same mask and values.
            for (int i = 0; i < dies && i < 4; ++i) {
                BuildDeviceEntry(i, &smi->GetDevInfo(), entry);
                const int status =
                    smi->SetFrequecy(static_cast<unsigned>(g_clockMask.to_ulong()), kClockValues, g_clockValues.data());
                if (status != 0) {
                    std::cout << "Failed to set frequency!" << std::endl;
                    ++failed;
                } else {
                    std::cout << "Success!" << std::endl;
                }
            }
        }
        // -1 when any card was refused or any die's send failed.
        return failed == 0 ? 0 : -1;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
    } catch (...) {
        smi::LogGeneralError();
    }
    return -1;
}
