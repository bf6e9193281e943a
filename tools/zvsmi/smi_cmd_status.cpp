// getcardstatus: per die, whether each processor core's heartbeat still moves.
// refresh: asks the driver to collect the device information again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "smi_app.h"
#include "smi_cmd_physical.h"
#include "smi_tasks.h"
#include "zvtools_device.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_property_check.h"
#include "zvtools_runtime_info.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"

namespace {

// The cores of a die, in the order of their heartbeat counters.
const char* const kCores[] = {"SMCU_THREAD", "SMCU",   "CMCU",  "LMCU0",  "LMCU1",  "LMCU2",  "LMCU3",  "LMCU4",
                              "LMCU5",       "LMCU6",  "LMCU7", "ODSP0",  "ODSP1",  "ODSP2",  "ODSP3",  "ODSP4",
                              "ODSP5",       "ODSP6",  "ODSP7", "VDMCU0", "VDMCU1", "VDMCU2", "VEMCU0", "VEMCU1",
                              "VEMCU2",      "VEMCU3", "VDSP0", "VDSP1",  "VDSP2",  "VDSP3"};
// Keeps the name table and the heartbeat counter table the same length, so kCores[core] is valid
// for every counter column.
static_assert(sizeof(kCores) / sizeof(kCores[0]) == ZVTOOLS_HEARTBEAT_CORES, "one name per core");

// Samples are 3 seconds apart, the newest first.
constexpr int kSample3s = 1;
// Sample 20 is 20 × 3 = 60 seconds older than sample 0.
constexpr int kSample60s = 20;

// The refresh items, by index.
const char* const kRefreshItems[] = {"devinfo"};
// A status that ShowRefresh reports as an unknown parameter rather than as a failed refresh.
constexpr int kUnknownItem = -10000;

// The counts buffer comes from std::malloc, so it has to be released with std::free rather than
// delete.
struct CountsDeleter {
    void operator()(void* p) const { std::free(p); }
};

int ShowCardStatus(int status, const zvtools_heartbeat_count_s* counts)
{
    if (status < 0) {
        std::cout << "Get card status failed" << std::endl;
        return -1;
    }
    if (counts == nullptr) {
        std::cout << "heartbeat count is NULL" << std::endl;
        return -1;
    }
    std::ostringstream s;
    s << std::right << std::setw(12) << "Core_Name" << std::setw(14) << "Core_Status"
      << "\n";
    for (int core = 0; core < ZVTOOLS_HEARTBEAT_CORES; ++core) {
        const uint32_t now = counts->count[0][core];
        // A core is reported as a hang only when its counter matches both the 3-second and the
        // 60-second samples. For example, 500, 500, 500 is Hang, while 500, 500, 480 is Normal
        // because the counter moved within the minute.
        const bool hang = now == counts->count[kSample3s][core] && now == counts->count[kSample60s][core];
        s << std::setw(12) << kCores[core] << std::setw(14) << (hang ? "Hang" : "Normal") << "\n";
    }
    s << "\nIf you suspect that the card status is abnormal, wait 60 seconds and try again.\n"
      << "\n";
    std::cout << s.str() << std::flush;
    return 0;
}

// One result line; false for a failed or unknown item.
bool ShowRefresh(int status, const std::string& item)
{
    if (status == kUnknownItem) {
        std::cout << "[ERROR] Unknown parameter: " << item << std::endl;
    } else if (status < 0) {
        std::cout << "[ERROR] Refresh " << item << " fail" << std::endl;
    } else {
        std::cout << "[OK] Refresh " << item << " success" << std::endl;
    }
    return status >= 0;
}

}  // namespace

int CGetCardStatusTask::ExecCmd(std::vector<std::string>&)
{
    try {
        const std::vector<zvtools::CSMI*> channels = vecSmiList;
        // One buffer serves every die. It is zeroed before each read so a die never shows the
        // previous die's counters.
        std::unique_ptr<zvtools_heartbeat_count_s, CountsDeleter> counts(
            static_cast<zvtools_heartbeat_count_s*>(std::malloc(sizeof(zvtools_heartbeat_count_s))));
        if (!counts) {
            std::cout << "malloc heartbeat buffer failed" << std::endl;
            return -1;
        }
        zvtools::CDeviceFileManage* tree = zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance();
        int failed = 0;  // dies refused or not read
        for (size_t i = 0; i < channels.size(); ++i) {
            zvtools::CSMI* smi = channels[i];
            if (smi == nullptr) continue;
            std::memset(counts.get(), 0, sizeof(zvtools_heartbeat_count_s));
            // A channel whose device is missing from the device tree is skipped without counting
            // as a failure.
            zvtools::CDevice* card = tree->GetDevicePtrByID(static_cast<int>(smi->GetDevId()));
            if (card == nullptr) continue;
            // The entry pairs the chip kind with the card index.
            const int32_t entry[2] = {smi::ChipKindOf(smi), card->GetCardIndex()};
            BuildDeviceEntry(static_cast<int>(i), &smi->GetDevInfo(), entry);
            const zvtools_v2_device_info_s& info = card->GetDeviceInfo();
            // A die counts as a virtual function only when it is marked as not physical and as
            // virtual.
            const bool vf = info.dev_vfpf_flag.is_physfn == 0 && info.dev_vfpf_flag.is_virtfn == 1;
            std::string reason;
            // Support is checked per board type and function kind. A refused die prints the reason
            // and counts as a failure.
            if (!zvtools_check_func_surpport(static_cast<int>(info.board_type), "getcardstatus", reason, vf)) {
                std::cout << "[Function Error] " << reason << " not support this function." << std::endl;
                ++failed;
                continue;
            }
            const int status = smi->GetCardStatus(smi->GetDieIndex(), counts.get());
            failed += ShowCardStatus(status, counts.get()) != 0;
        }
        return failed == 0 ? 0 : -1;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
    } catch (...) {
        smi::LogGeneralError();
    }
    return -1;
}

int CRefreshTask::ExecCmd(std::vector<std::string>& args)
{
    try {
        if (args.empty()) throw zvtools::CTextException("Input too few parameters.\n");
        if (!smi::JsonOutput()) std::cout << "Refresh: " << std::endl;
        // With no channels, the command succeeds without refreshing anything.
        if (vecSmiList.empty()) return 0;
        bool ok = true;
        for (const std::string& arg : args) {
            bool known = false;
            for (size_t item = 0; item < sizeof(kRefreshItems) / sizeof(kRefreshItems[0]); ++item) {
                if (!zvtools::icasecompare(arg, kRefreshItems[item])) continue;
                known = true;
                // The call comes before `&& ok`, so every item is still refreshed and reported
                // after an earlier failure.
                ok = ShowRefresh(SmiApp()->RefreshItem(static_cast<int>(item)), kRefreshItems[item]) && ok;
            }
            // An argument that matches no item is reported as unknown and makes the command return
            // -1.
            if (!known) ok = ShowRefresh(kUnknownItem, arg) && ok;
        }
        return ok ? 0 : -1;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
    } catch (...) {
        smi::LogGeneralError();
    }
    return -1;
}
