#include "smi_device_select.h"

#include <cstring>

#include "zvtools_log.h"
#include "zvtools_singleton.h"

CSmiDeviceSelect::CSmiDeviceSelect() { std::memset(&m_tArgInfo, 0, sizeof(m_tArgInfo)); }

CSmiDeviceSelect* SmiDeviceSelect() { return zvtools::CSingleton<CSmiDeviceSelect>::GetInstance(); }

int CSmiDeviceSelect::Init(T_ARG_INFO* args)
{
    if (bInited) {
        ZV_LOG(zvtools::ERROR, "[%s:] initialize is  ready. \n");
        return -1;
    }
    // The device tree is not part of this build yet: no card can be found.
    (void)args;
    return -1;
}

int CSmiDeviceSelect::DeInit()
{
    if (!bInited) {
        ZV_LOG(zvtools::ERROR, "[%s:] initialize is not  ready. \n");
        return -1;
    }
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
    std::memcpy(&m_tArgInfo, args, sizeof(m_tArgInfo));
    return -1;
}

int CSmiDeviceSelect::LoadDevInfoForKx5(T_ARG_INFO* args)
{
    std::memcpy(&m_tArgInfo, args, sizeof(m_tArgInfo));
    return -1;
}
