// The task objects of zvsmi's registered command words. Each command's
// ExecCmd and printers belong to the command; the construction data (flags,
// device level, help texts) is fixed here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "smi_task.h"

// Package level with no root need and no per-chip usage, so Run fills the target lists at
// kLevelPackage before calling ExecCmd.
class CDevList : public CPhysicalTask {
public:
    CDevList();
    // CTask::Run calls this last, after the root check, ParseParam and the filling of the target
    // lists; a non-zero result or an exception makes Run return non-zero.
    int ExecCmd(std::vector<std::string>& args) override;
};

class CSummaryTask : public CPhysicalTask {
public:
    CSummaryTask();
    int ExecCmd(std::vector<std::string>& args) override;
};

// Die level with per-chip usage; its target lists are built down to dies.
class CGetFreqTask : public CPhysicalTask {
public:
    CGetFreqTask();
    int ExecCmd(std::vector<std::string>& args) override;
};

// Card level, noDieParam true, with per-chip usage from the help of "getpwr".
class CGetPower : public CPhysicalTask {
public:
    CGetPower();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetPowerCurrent : public CPhysicalTask {
public:
    CGetPowerCurrent();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetPowerCurrentThreshold : public CPhysicalTask {
public:
    CGetPowerCurrentThreshold();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetPowerVoltage : public CPhysicalTask {
public:
    CGetPowerVoltage();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetAicPinVoltage : public CPhysicalTask {
public:
    CGetAicPinVoltage();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetTemperature : public CPhysicalTask {
public:
    CGetTemperature();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetTemperatureTh : public CPhysicalTask {
public:
    CGetTemperatureTh();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetMemory : public CPhysicalTask {
public:
    CGetMemory();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetFwVersion : public CPhysicalTask {
public:
    CGetFwVersion();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetGetBoardInfo : public CPhysicalTask {
public:
    CGetGetBoardInfo();
    int ExecCmd(std::vector<std::string>& args) override;
};

// The four monitor tasks get noDieParam false and an empty chip usage list from CMonitorTask, so
// only their device level (package) is set here.
class CDeviceMonitor : public CMonitorTask {
public:
    CDeviceMonitor();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CProcessMonitor : public CMonitorTask {
public:
    CProcessMonitor();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CAIModelMonitor : public CMonitorTask {
public:
    CAIModelMonitor();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetFanSpeed : public CPhysicalTask {
public:
    CGetFanSpeed();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetCardMode : public CPhysicalTask {
public:
    CGetCardMode();
    int ExecCmd(std::vector<std::string>& args) override;
};

// Selection level with noDieParam true; no root is needed to run it.
class CSetCardMode : public CPhysicalTask {
public:
    CSetCardMode();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetVideoMultiCoreTask : public CPhysicalTask {
public:
    CGetVideoMultiCoreTask();
    int ExecCmd(std::vector<std::string>& args) override;
};

// One of only two tasks that require root (the other is CSetUserCfg), so Run refuses it for a
// non-root caller before ExecCmd.
class CSetVideoMultiCoreTask : public CPhysicalTask {
public:
    CSetVideoMultiCoreTask();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetFanSpeedModel : public CCapacityTask {
public:
    CGetFanSpeedModel();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetTopoTask : public CCapacityTask {
public:
    CGetTopoTask();
    int ExecCmd(std::vector<std::string>& args) override;
};

// Die level with per-chip usage from the help of "getconfig", the reading counterpart of
// CSetUserCfg.
class CGetUserCfg : public CCapacityTask {
public:
    CGetUserCfg();
    int ExecCmd(std::vector<std::string>& args) override;
};

// Root required, no die ids, per-chip usage, selection level.
class CSetUserCfg : public CCapacityTask {
public:
    CSetUserCfg();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetCardStatusTask : public CPhysicalTask {
public:
    CGetCardStatusTask();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CRefreshTask : public CPhysicalTask {
public:
    CRefreshTask();
    int ExecCmd(std::vector<std::string>& args) override;
};

// Capacity category at selection level with per-chip usage from the help of "pcie".
class CPcie : public CCapacityTask {
public:
    CPcie();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CGetErrInfoTask : public CPhysicalTask {
public:
    CGetErrInfoTask();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CEnableWinSriov : public CCapacityTask {
public:
    CEnableWinSriov();
    int ExecCmd(std::vector<std::string>& args) override;
};

// Selection level and noDieParam true, the same pair of flags as CSetCardMode.
class CKr3bBoostTask : public CPhysicalTask {
public:
    CKr3bBoostTask();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CVGpuMonitor : public CMonitorTask {
public:
    CVGpuMonitor();
    int ExecCmd(std::vector<std::string>& args) override;
};

class CVideoCommandTask : public CPhysicalTask {
public:
    CVideoCommandTask();
    int ExecCmd(std::vector<std::string>& args) override;
};

namespace smi {

// One registered command word and how to create its task object.
struct TTaskRegistration {
    // The command word from the CommandWords() row this entry was built from.
    const char* word;
    // Creates the word's task object as a shared pointer; it is never null in TaskRegistry's rows,
    // because rows without one are skipped.
    std::shared_ptr<CTask> (*create)();
};

// The registered command words, in registration order (the rows of
// CommandWords() that have a task, smi_words.h).
const std::vector<TTaskRegistration>& TaskRegistry();

}  // namespace smi
