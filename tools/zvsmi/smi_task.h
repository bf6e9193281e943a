// Base of every zvsmi command: the run sequence, the target lists and the
// services the commands share.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zvtools {
class CDevice;
class CDie;
class CSMI;
}  // namespace zvtools

class CSmiDataFormat;

// Device levels: how SetDevices fills the target lists.
enum DeviceLevel { kLevelSelection = 0, kLevelCard = 1, kLevelDie = 2, kLevelPackage = 3 };

// Help groups (the task's category).
enum Category {
    kCategoryPhysical = 0,
    kCategoryRegister = 1,
    kCategoryCapacity = 2,
    kCategoryMonitor = 3,
    kCategoryTest = 4
};

using PairList = std::vector<std::pair<std::string, std::string>>;

namespace smi {
// User id of the caller; tests replace it to check the root refusal.
using UidProvider = uid_t (*)();
void SetUidProvider(UidProvider provider);  // null restores getuid
uid_t CurrentUid();
}  // namespace smi

class CTask {
public:
    CTask(const std::string& usage, const std::string& description, bool rootRequired, int category, bool noDieParam,
          const std::vector<std::string>& chipUsage, int deviceLevel);
    virtual ~CTask();

    // Root check, parameter hook, target lists, then ExecCmd. A failure the
    // command reports (an exception included) gives a non-zero result.
    virtual int Run(const char* cmd, std::vector<std::string>& args);
    virtual int BuildDeviceEntry(int entryIndex, const void* identity, const void* cardRecord);
    virtual int BuildDieEntry(unsigned entryIndex, const void* identity);
    virtual int ExecCmd(std::vector<std::string>& args) = 0;
    virtual int ParseParam(std::vector<std::string>& args);
    virtual void Destroy();

    void SetDevices();
    bool ConfirmCommand(const std::string& cmd);
    bool CheckDieNumByCardType(const char* cardType, int dieCount);
    const std::string* GetUsage();

    std::shared_ptr<CSmiDataFormat> pDataFormat;
    std::string strUsage;
    std::string strDescription;
    bool bRootRequired;
    int32_t nCategory;
    bool bNoDieParam;
    int32_t nDieParamCount = 0;
    std::unordered_map<std::string, std::string> mapEntryHeader;
    PairList vecEntryHeader;
    std::unordered_map<std::string, std::string> mapEntryData;
    PairList vecEntryData;
    std::vector<std::string> vecChipUsage;
    int32_t nDeviceLevel;
    std::vector<zvtools::CDevice*> vecDevList;
    std::vector<zvtools::CDie*> vecDieList;
    std::vector<zvtools::CSMI*> vecSmiList;

private:
    // Adds a card's dies (unless die ids were given) and their channels, or the
    // channels of already listed dies that belong to the card.
    void CardPass(zvtools::CDevice* card, bool dieParam);
};

class CPhysicalTask : public CTask {
public:
    CPhysicalTask(const std::string& usage, const std::string& description, bool rootRequired, bool noDieParam,
                  const std::vector<std::string>& chipUsage, int deviceLevel)
        : CTask(usage, description, rootRequired, kCategoryPhysical, noDieParam, chipUsage, deviceLevel)
    {}
};

class CCapacityTask : public CTask {
public:
    CCapacityTask(const std::string& usage, const std::string& description, bool rootRequired, bool noDieParam,
                  const std::vector<std::string>& chipUsage, int deviceLevel)
        : CTask(usage, description, rootRequired, kCategoryCapacity, noDieParam, chipUsage, deviceLevel)
    {}
};

class CMonitorTask : public CTask {
public:
    CMonitorTask(const std::string& usage, const std::string& description, bool rootRequired, int deviceLevel)
        : CTask(usage, description, rootRequired, kCategoryMonitor, false, {}, deviceLevel)
    {}
};
