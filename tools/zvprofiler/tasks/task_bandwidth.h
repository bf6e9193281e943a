// CBandWidthTask: one sweep of the memory controllers' bandwidth counters of
// every die: for each of the five AXI ports and both sides (read, write) the
// four controllers are programmed and read back at once; the counts are
// differences to the previous sweep's counts of the same port and side, one
// T_BANDWIDTH record per die. The first sweep after start only stores the
// counts it read.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>

#include "firmware_data.h"
#include "task.h"

// The control word of a port (0-4) and side (0 read, 1 write):
// 0x1 | (side << 14) | (port << 17).
uint32_t BandWidthControlWord(int port, int side);
// The counters entry of a port, side and controller.
inline int BandWidthEntry(int port, int side, int mc) { return (port * 2 + side) * 4 + mc; }

class CBandWidthTask : public CTask {
public:
    CBandWidthTask(int nThreadId, int nLoop);
    ~CBandWidthTask() override;
    void Run() override;

    void StartMonitorInfo();
    void StartMCMonitor(int sysDieIndex, int vecIndex);
    int SetEnableClrModebyParam(int port, int side);
    void EnCodeMCMonitor(char* buf, int sysDieIndex, int vecIndex, int port, int side, T_BANDWIDTH* record);

private:
    int32_t m_nLoop;  // used in log lines only
    pthread_mutex_t m_mutex;
    pthread_mutexattr_t m_mutexAttr;
    std::unique_ptr<char[]> m_pBuffer;  // 64 KiB, zero-filled with the task
};

CTask* MakeBandWidthTask(int hint, int loop);
