// The process's device tree (the common library's singleton), as the command
// sources reach it.
#pragma once

#include "zvtools_device.h"
#include "zvtools_singleton.h"

inline zvtools::CDeviceFileManage* Tree() { return zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance(); }
