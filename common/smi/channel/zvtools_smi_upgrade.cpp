// Channel methods of the firmware upgrade.
#include <cstring>

#include "zvtools_exception.h"
#include "zvtools_services.h"
#include "zvtools_smi.h"

namespace zvtools {
namespace {

// Only the BMCU/XSPI update path compares its return against this value.
constexpr int kBusy = -16;  // -EBUSY: an upgrade is already running

// The callers pass kind 0 for BMCU and 1 for SPI. A busy return becomes an exception carrying a
// message for the user, and every other return, negative ones included, goes back unchanged.
int UpgradeBmcuXspi(CSMI& smi, int kind, void* image)
{
    int ret = zvtools_update_bmcu_xspi_version(kind, static_cast<flash_bmcu_xspi*>(image));
    if (ret == kBusy) throw CTextException("Current firmware is busy, please wait!");
    return ret;
}

// The status word of the request, or the request's failure.
int UpgradeStatusOf(CSMI& smi, uint32_t kind)
{
    // The record starts with the die index, the kind and a zero status, which the driver call
    // fills in.
    zvtools_upgrade_status_s rec = {smi.GetDieIndex(), kind, 0};
    // Kind 0 selects the BMCU query and any other kind selects the XSPI query.
    int ret = kind == 0 ? zvtools_get_bmcu_upgrade_status(&rec) : zvtools_get_xspi_upgrade_status(&rec);
    return ret < 0 ? ret : static_cast<int>(rec.status);
}

}  // namespace

int CSMI::UpgradeBmcuVersion(void* image) { return UpgradeBmcuXspi(*this, 0, image); }

int CSMI::UpgradeSpiVersion(void* image) { return UpgradeBmcuXspi(*this, 1, image); }

int CSMI::GetUpgradeBmcuStatus() { return UpgradeStatusOf(*this, 0); }

int CSMI::GetUpgradeSpiStatus() { return UpgradeStatusOf(*this, 1); }

int CSMI::UpgradePmcuVersion(flash_bmcu_xspi* image)
{
    // Unlike the BMCU and SPI paths, a busy return is not turned into an exception here. Firmware
    // kind 5 goes to this call and kind 6 to the BL0 one.
    return zvtools_update_fw_version(static_cast<int>(GetDieIndex()), 5, image);
}

int CSMI::UpgradeBl0FullVersion(flash_bmcu_xspi* image)
{
    return zvtools_update_fw_version(static_cast<int>(GetDieIndex()), 6, image);
}

int CSMI::GetBmcuXspiVersion(bmcu_xspi_ver& record) { return zvtools_get_bmcu_xspi_version(&record); }

}  // namespace zvtools
