// Helpers shared by the physical-information commands.
#include "smi_cmd_physical.h"

#include "smi_data_format.h"
#include "smi_device_select.h"
#include "smi_ic.h"
#include "zvtools_log.h"
#include "zvtools_smi.h"

namespace smi {

int PrintWithChip(int chipKind, const char* word, const std::shared_ptr<CSmiDataFormat>& format)
{
    // Kinds other than 0 and 1 are refused before the cast to unsigned, so a negative kind never
    // reaches PrintDataFor.
    if (chipKind != 0 && chipKind != 1) return -1;
    return PrintDataFor(static_cast<unsigned>(chipKind), word, format);
}

void LogGeneralError(bool extraBlank)
{
    // The two branches differ only in the number of blanks in the format.
    if (extraBlank) {
        ZV_LOG(zvtools::ERROR, "[%s:]  %s the function is catch. \n", "[General Error]  ");
    } else {
        ZV_LOG(zvtools::ERROR, "[%s:] %s the function is catch. \n", "[General Error]  ");
    }
}

zvtools::CSMI* RouteOf(zvtools::CSMI* smi, Route route)
{
    if (smi == nullptr) return nullptr;
    zvtools::CSMI* partner = nullptr;
    // Only kMaster and kAdmin look up a partner; kSelf and a missing partner both return smi
    // itself.
    if (route == Route::kMaster) partner = smi->GetMasterSMI();
    if (route == Route::kAdmin) partner = smi->GetAdminSMI();
    return partner != nullptr ? partner : smi;
}

// smi must not be null, since it is read without a check.
int ChipKindOf(const zvtools::CSMI* smi) { return static_cast<int>(smi->m_nChipType); }

bool JsonOutput() { return SmiDeviceSelect()->bJson; }

}  // namespace smi
