// Runtime and memory queries of the per-die channel: DDR mode-register
// decoders, and the memory, process and model queries answered by the
// runtime-library manager for the die's AI device.
#include "zvtools_smi.h"
#include "zvtools_zvcc.h"

namespace zvtools {

namespace {

// DDR die density in Gbit by mode-register code (bits 2-5).
constexpr int kDdrDensity[] = {2, 3, 4, 6, 8, 12, 16, 24, 32};

// The runtime's device number of a die: the sequence byte of its index.
inline unsigned RuntimeDevice(unsigned die_index) { return die_index >> 24; }

}  // namespace

int CSMI::GetDdrDieDensity(unsigned value)
{
    unsigned code = (value >> 2) & 0xF;
    return code < sizeof(kDdrDensity) / sizeof(kDdrDensity[0]) ? kDdrDensity[code] : 0;
}

int CSMI::GetDdrDieIoWidth(unsigned value) { return ((value >> 6) & 0x3) == 1 ? 8 : 16; }

std::vector<ZvccModelInfo_s> CSMI::GetModelInfo()
{
    std::vector<ZvccModelInfo_s> models;
    CZvccrtLibManager::SmiLibGetAllModelInfo(RuntimeDevice(GetDieIndex()), models);
    return models;
}

std::vector<ZvccProcInfo_s> CSMI::GetProcessInfo()
{
    std::vector<ZvccProcInfo_s> procs;
    CZvccrtLibManager::SmiLibGetAllProcInfo(RuntimeDevice(GetDieIndex()), procs);
    return procs;
}

int CSMI::GetMemory(memory_info_s& info)
{
    return CZvccrtLibManager::GetDieMemory(RuntimeDevice(GetDieIndex()), m_nChipType == 1, info);
}

}  // namespace zvtools
