// The process-wide selection and run-settings context of zvsmi: the selected
// channels, cards and dies, the output mode and the option flags.
#pragma once

#include <vector>

#include "zvtools_arg_info.h"

namespace zvtools {
class CDevice;
class CDie;
class CSMI;
}  // namespace zvtools

class CSmiDeviceSelect {
public:
    CSmiDeviceSelect();
    ~CSmiDeviceSelect();
    CSmiDeviceSelect(const CSmiDeviceSelect&) = delete;
    CSmiDeviceSelect& operator=(const CSmiDeviceSelect&) = delete;

    int Init(T_ARG_INFO* args);
    int DeInit();
    int ClearLists();
    int __LoadDevInfo(T_ARG_INFO* args);
    int LoadDevInfoForKx5(T_ARG_INFO* args);

    std::vector<zvtools::CSMI*> m_pSmiList__;
    std::vector<zvtools::CDevice*> m_pDevList__;
    std::vector<zvtools::CDevice*> m_pDevListDevParam;
    std::vector<zvtools::CDie*> m_pDieList__;
    bool bDieParam = false;
    bool bDevParam = false;
    bool bDevFnParam = false;
    bool bInited = false;
    bool bPlain = false;
    bool bJson = false;
    T_ARG_INFO& m_tArgInfo = *zvtools::NewArgRecord();  // zeroed, owned
    bool bYes = false;
    bool bLoop = false;
    bool bOutFile = false;
    char zOutFileName[zvtools::kArgOutFileSize] = {0};
    bool bPciSelect = false;
};

// The context singleton.
CSmiDeviceSelect* SmiDeviceSelect();
