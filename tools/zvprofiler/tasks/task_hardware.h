// CHardwareTask: one tick of the hardware performance monitors. Every
// twentieth loop programs the ODMA engines, the DLC cores and the memory
// controllers of every die (which counters each counts); the loops between
// read the monitors back and hand the counts to the data model as
// "__interruptdata" records (memory controllers as differences to the
// previous read). Every tick ends with the video step: the channel records
// of the shared-memory statistics area become "__videodata" records.
#pragma once

#include <cstdint>
#include <memory>

#include "firmware_data.h"
#include "task.h"

#pragma pack(push, 1)
// One ODMA engine's or DLC core's monitor, as programmed and as read back.
struct T_PERFMON_BLOCK {
    uint8_t control;
    uint8_t reserved[3];
    uint8_t n_data_sel[4];
    uint32_t timer;
    uint32_t counts[4];
};
#pragma pack(pop)
static_assert(sizeof(T_PERFMON_BLOCK) == 28, "T_PERFMON_BLOCK");
static_assert(offsetof(T_PERFMON_BLOCK, n_data_sel) == 4, "n_data_sel");
static_assert(offsetof(T_PERFMON_BLOCK, timer) == 8, "timer");
static_assert(offsetof(T_PERFMON_BLOCK, counts) == 12, "counts");

// The monitor read-back: sections and the bytes a complete one holds.
constexpr int kMonitorBufferBytes = 65536;
constexpr int kOdmaSection = 0;
constexpr int kDlcSection = 56;
constexpr int kMcSection = 280;
constexpr int kReadBackBytes = 376;
// Rounds between two programming rounds.
constexpr int kProgramEvery = 20;

// The memory-controller control word of round `remainder` for controller `mc`.
uint32_t McControlWord(int remainder, int mc);
// A 16-bit counter half's increment: below its previous value it wrapped
// once and counts current + 0xFFFF - previous.
uint32_t HalfIncrement(uint32_t current, uint32_t previous);

class CHardwareTask : public CTask {
public:
    CHardwareTask(int nThreadId, int nLoop);
    ~CHardwareTask() override = default;
    void Run() override;
    int GetLoop() const { return m_nLoop; }

    void StartMonitorInfo();
    void StartODMAMonitor(int sysDieIndex, int vecIndex, int begin, int count);
    void StartOAKMonitor(int sysDieIndex, int vecIndex, int begin, int count);
    void StartMCMonitor(int sysDieIndex);
    int SetEnableClrMode(int remainder, int mcIndex);
    void GetMonitorInfo();
    void EnCodeMonitorInfo(char* buf, int size, int sysDieIndex, T_PERFMON_MC_DATA* previous);
    void EnCodeODMAMonitor(char* buf, int sysDieIndex);
    void EnCodeDLCMonitor(char* buf, int sysDieIndex);
    void EnCodeMCMonitor(char* buf, int sysDieIndex, T_PERFMON_MC_DATA* previous);

    // The video step.
    void GetVideoMonitorInfo();
    void EnCodeVideoMonitorInfo();
    int sortEncodeBusiStatisBuf(char* buf, int len);
    int SetVideoData(char* buf, int count);

private:
    void StartGroupMonitor(int group, int sysDieIndex, int vecIndex, int begin, int count);
    int32_t m_nLoop;
    std::unique_ptr<char[]> m_pBuffer;  // 64 KiB, zero-filled with the task
};

CTask* MakeHardwareTask(int hint, int loop);
