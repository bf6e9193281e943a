#include "smi_task.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>

#include "smi_data_format.h"
#include "smi_device_select.h"
#include "zvtools_log.h"

namespace smi {

namespace {
UidProvider g_uidProvider = nullptr;
}

void SetUidProvider(UidProvider provider) { g_uidProvider = provider; }
uid_t CurrentUid() { return g_uidProvider != nullptr ? g_uidProvider() : ::getuid(); }

}  // namespace smi

CTask::CTask(const std::string& usage, const std::string& description, bool rootRequired, int category,
             bool noDieParam, const std::vector<std::string>& chipUsage, int deviceLevel)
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
        if (!sel->m_tArgInfo.bForce && bRootRequired && smi::CurrentUid() != 0) {
            std::printf("[System Error]   zvsmi: cannot %s: Permission denied\n\n", cmd);
            return -1;
        }
        ZV_LOG(zvtools::DEBUG, "[%s:] Run ... begin. \n");
        const int r = ParseParam(args);
        if (r != 0) return r;
        ZV_LOG(zvtools::DEBUG, "[%s:] SetDevices ... begin.\n");
        SetDevices();
        ZV_LOG(zvtools::DEBUG, "[%s:] ExecCmd ... begin. \n");
        return ExecCmd(args);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return -1;
    } catch (...) {
        return -1;
    }
}

int CTask::BuildDeviceEntry(int, const void*, const void*) { return 0; }

int CTask::BuildDieEntry(unsigned, const void*) { return 0; }

int CTask::ParseParam(std::vector<std::string>&) { return 0; }

void CTask::Destroy() { delete this; }

void CTask::SetDevices()
{
    std::vector<zvtools::CDevice*>().swap(vecDevList);
    std::vector<zvtools::CDie*>().swap(vecDieList);
    std::vector<zvtools::CSMI*>().swap(vecSmiList);
    ZV_LOG(zvtools::DEBUG, "[%s:] device list size:%zu, die list size:%zu, smi list size: %zu\n", vecDevList.size(),
           vecDieList.size(), vecSmiList.size());
}

bool CTask::ConfirmCommand(const std::string& cmd)
{
    if (SmiDeviceSelect()->bYes) return true;
    std::cout << "Are you sure you want to run command '" << cmd << "', Y/YES or N/NO?: " << std::flush;
    std::string answer;
    if (!(std::cin >> answer)) return false;
    return answer == "Y" || answer == "YES";
}

bool CTask::CheckDieNumByCardType(const char*, int)
{
    return SmiDeviceSelect()->m_tArgInfo.bForce;
}

const std::string* CTask::GetUsage()
{
    if (vecChipUsage.empty()) return &strUsage;
    return &strUsage;
}
