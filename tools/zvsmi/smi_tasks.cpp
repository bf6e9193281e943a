/*
 * Builds the task object for each registered command word from the help table. Each constructor
 * looks up its usage and description, and for some commands a per-chip usage list, with
 * smi::HelpOf under the command word. It then passes fixed flags and a device level to its
 * category base (physical, capacity or monitor). TaskRegistry turns the rows of CommandWords()
 * that carry a create function into a process-wide list, built once, that keeps the table's order.
 */
#include "smi_tasks.h"

#include "smi_help.h"
#include "smi_words.h"

namespace {

// These helpers return references into the help record that HelpOf gives for the word, and the
// task constructors receive them by const reference.
const std::string& UsageOf(const char* word) { return smi::HelpOf(word).usage; }
const std::string& DescOf(const char* word) { return smi::HelpOf(word).desc; }
const std::vector<std::string>& ChipUsageOf(const char* word) { return smi::HelpOf(word).usageComp; }
// Shared empty per-chip usage list for tasks without chip-specific help; CMonitorTask does not use
// it and passes its own empty list instead.
const std::vector<std::string> kNoChipUsage;

}  // namespace

// Construction data: root required, no die ids, usage by chip kind, device level.

CDevList::CDevList() : CPhysicalTask(UsageOf("list"), DescOf("list"), false, false, kNoChipUsage, kLevelPackage) {}
CSummaryTask::CSummaryTask()
    : CPhysicalTask(UsageOf("summary"), DescOf("summary"), false, false, kNoChipUsage, kLevelPackage)
{}
// Die level with a per-chip usage list, so SetDevices fills the target lists down to dies before
// ExecCmd.
CGetFreqTask::CGetFreqTask()
    : CPhysicalTask(UsageOf("getfreq"), DescOf("getfreq"), false, false, ChipUsageOf("getfreq"), kLevelDie)
{}
// The only card-level getter built with noDieParam true, together with per-chip usage from the
// help of "getpwr".
CGetPower::CGetPower()
    : CPhysicalTask(UsageOf("getpwr"), DescOf("getpwr"), false, true, ChipUsageOf("getpwr"), kLevelCard)
{}
CGetPowerCurrent::CGetPowerCurrent()
    : CPhysicalTask(UsageOf("getpwrcur"), DescOf("getpwrcur"), false, false, kNoChipUsage, kLevelCard)
{}
CGetPowerCurrentThreshold::CGetPowerCurrentThreshold()
    : CPhysicalTask(UsageOf("getpwrcurth"), DescOf("getpwrcurth"), false, false, kNoChipUsage, kLevelCard)
{}
CGetPowerVoltage::CGetPowerVoltage()
    : CPhysicalTask(UsageOf("getpwrvolt"), DescOf("getpwrvolt"), false, false, ChipUsageOf("getpwrvolt"), kLevelCard)
{}
CGetAicPinVoltage::CGetAicPinVoltage()
    : CPhysicalTask(UsageOf("getaicpinvolt"), DescOf("getaicpinvolt"), false, false, kNoChipUsage, kLevelCard)
{}
CGetTemperature::CGetTemperature()
    : CPhysicalTask(UsageOf("gettemp"), DescOf("gettemp"), false, false, kNoChipUsage, kLevelDie)
{}
CGetTemperatureTh::CGetTemperatureTh()
    : CPhysicalTask(UsageOf("gettempth"), DescOf("gettempth"), false, false, kNoChipUsage, kLevelCard)
{}
CGetMemory::CGetMemory() : CPhysicalTask(UsageOf("getmem"), DescOf("getmem"), false, false, kNoChipUsage, kLevelPackage)
{}
CGetFwVersion::CGetFwVersion()
    : CPhysicalTask(UsageOf("getversion"), DescOf("getversion"), false, false, kNoChipUsage, kLevelCard)
{}
CGetGetBoardInfo::CGetGetBoardInfo()
    : CPhysicalTask(UsageOf("getboardinfo"), DescOf("getboardinfo"), false, false, kNoChipUsage, kLevelDie)
{}
CDeviceMonitor::CDeviceMonitor() : CMonitorTask(UsageOf("dmon"), DescOf("dmon"), false, kLevelPackage) {}
CProcessMonitor::CProcessMonitor() : CMonitorTask(UsageOf("pmon"), DescOf("pmon"), false, kLevelPackage) {}
CAIModelMonitor::CAIModelMonitor() : CMonitorTask(UsageOf("amon"), DescOf("amon"), false, kLevelPackage) {}
CGetFanSpeed::CGetFanSpeed()
    : CPhysicalTask(UsageOf("getfanspeed"), DescOf("getfanspeed"), false, false, kNoChipUsage, kLevelCard)
{}
CGetCardMode::CGetCardMode()
    : CPhysicalTask(UsageOf("getcardmode"), DescOf("getcardmode"), false, true, kNoChipUsage, kLevelCard)
{}
// A setter at kLevelSelection that also takes no die ids; it needs no root, unlike the two setters
// at 176 and 187.
CSetCardMode::CSetCardMode()
    : CPhysicalTask(UsageOf("setcardmode"), DescOf("setcardmode"), false, true, kNoChipUsage, kLevelSelection)
{}
CGetVideoMultiCoreTask::CGetVideoMultiCoreTask()
    : CPhysicalTask(UsageOf("getvideomulticore"), DescOf("getvideomulticore"), false, false, kNoChipUsage, kLevelDie)
{}
// Root required: Run's root check refuses this command for a non-root caller before ExecCmd is
// reached.
CSetVideoMultiCoreTask::CSetVideoMultiCoreTask()
    : CPhysicalTask(UsageOf("setvideomulticore"), DescOf("setvideomulticore"), true, false, kNoChipUsage,
                    kLevelSelection)
{}
CGetFanSpeedModel::CGetFanSpeedModel()
    : CCapacityTask(UsageOf("getfanmode"), DescOf("getfanmode"), false, false, kNoChipUsage, kLevelCard)
{}
CGetTopoTask::CGetTopoTask() : CCapacityTask(UsageOf("topo"), DescOf("topo"), false, false, kNoChipUsage, kLevelCard) {}
CGetUserCfg::CGetUserCfg()
    : CCapacityTask(UsageOf("getconfig"), DescOf("getconfig"), false, false, ChipUsageOf("getconfig"), kLevelDie)
{}
// Root required, no die ids, per-chip usage and selection level: the strictest combination of
// flags among these tasks.
CSetUserCfg::CSetUserCfg()
    : CCapacityTask(UsageOf("setconfig"), DescOf("setconfig"), true, true, ChipUsageOf("setconfig"), kLevelSelection)
{}
CGetCardStatusTask::CGetCardStatusTask()
    : CPhysicalTask(UsageOf("getcardstatus"), DescOf("getcardstatus"), false, false, kNoChipUsage, kLevelDie)
{}
CRefreshTask::CRefreshTask()
    : CPhysicalTask(UsageOf("refresh"), DescOf("refresh"), false, false, kNoChipUsage, kLevelSelection)
{}
CPcie::CPcie() : CCapacityTask(UsageOf("pcie"), DescOf("pcie"), false, false, ChipUsageOf("pcie"), kLevelSelection) {}
CGetErrInfoTask::CGetErrInfoTask()
    : CPhysicalTask(UsageOf("geterrinfo"), DescOf("geterrinfo"), false, false, kNoChipUsage, kLevelSelection)
{}
CEnableWinSriov::CEnableWinSriov()
    : CCapacityTask(UsageOf("setwinsriovon"), DescOf("setwinsriovon"), false, false, kNoChipUsage, kLevelSelection)
{}
// Selection level with noDieParam true, the same pair of flags as setcardmode.
CKr3bBoostTask::CKr3bBoostTask()
    : CPhysicalTask(UsageOf("kr3b_boost"), DescOf("kr3b_boost"), false, true, kNoChipUsage, kLevelSelection)
{}
CVGpuMonitor::CVGpuMonitor() : CMonitorTask(UsageOf("vgpu"), DescOf("vgpu"), false, kLevelPackage) {}
CVideoCommandTask::CVideoCommandTask()
    : CPhysicalTask(UsageOf("video"), DescOf("video"), false, false, kNoChipUsage, kLevelSelection)
{}

namespace smi {

// The list is built on the first call only, as a function-local static, and each call returns the
// same reference.
const std::vector<TTaskRegistration>& TaskRegistry()
{
    static const std::vector<TTaskRegistration> registry = [] {
        std::vector<TTaskRegistration> rows;
        for (const TCommandWord& w : CommandWords()) {
            // Words whose create function is null have no task object and get no row, so the
            // registry can be shorter than CommandWords() while keeping its order.
            if (w.create != nullptr) rows.push_back({w.word, w.create});
        }
        return rows;
    }();
    return registry;
}

}  // namespace smi
