// The settings of a run and its stop token. The application copies a run's
// mode from its parameter record into ProfilerSettings at init and clears it
// again at deinit; the lower folders only read it. CStopToken says whether
// the run goes on: the application begins and ends the run through it, the
// collectors and the views ask it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct ProfilerSettings {
    uint32_t m_nUtilize = 0;
    int32_t nIntervalTime = 50;
    int32_t m_nLoopInterval = 1000;
    uint32_t m_nPrint = 0;
    uint32_t m_nDashboard = 0;
    uint32_t m_nSignalType = 0, m_nTypeFlag = 0, m_nSignalFlag = 0;
    int32_t m_nTimerMode = 0;
    std::vector<uint32_t> m_vecSignalIds;
    uint32_t m_nVideoOpt = 0;
    uint32_t m_nVideoMode = 0;
    uint32_t m_nMaxAiPerf = 0, m_nMaxAiPerfParam = 0;
    uint32_t m_nDevFlag = 0, m_nDieFlag = 0;
    std::vector<uint32_t> m_vecDevIds, m_vecDieIds;
    uint32_t m_nLoopCnt = 0;
    uint32_t m_nBandWidth = 0;
    uint32_t m_nDetail = 0;
    uint8_t m_ucJsonMask = 0xff;
    int32_t m_nKeepVideoData = 1;
    uint32_t m_nTimeline = 0;
    uint32_t m_nSilentUtil = 0;
    std::string m_strWorkCmd, m_strFormat, m_strTimelineFile, m_strOutDir;
    uint32_t m_nLoopGiven = 0;

    uint32_t IsTimeline() const { return m_nTimeline; }
    int getSignalFlag() const { return static_cast<int>(m_nSignalFlag); }
    std::vector<uint32_t> getSignalSet() const { return m_vecSignalIds; }
    int getnType() const { return static_cast<int>(m_nSignalType); }
    int getnTypeFlag() const { return static_cast<int>(m_nTypeFlag); }
};

// Whether a run goes on: set when the run starts, dropped when it ends.
class CStopToken {
public:
    bool IsRunning() const { return m_bRunning.load(); }
    void Begin() { m_bRunning = true; }
    void End() { m_bRunning = false; }

private:
    std::atomic<bool> m_bRunning{false};
};
