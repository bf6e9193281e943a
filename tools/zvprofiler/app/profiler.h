// CProfilerApp: the profiler's application object. It copies a run's
// parameter record, takes the single-instance lock where the mode needs it,
// builds the device tree and the data model, narrows the run to the selected
// devices and dies, paces the main loop and tears everything down again. It
// also owns the message queue for a calling program and the local endpoint.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <unordered_map>
#include <vector>

#include "firmware_data.h"
#include "profiler_lib.h"
#include "profiler_run.h"
#include "profiler_settings.h"
#include "profiler_timer.h"
#include "zvtools_bounded_queue.h"
#include "zvtools_timer.h"
#include "zvtools_udp.h"

namespace zvtools {
class CSMI;
}

// Set by the program's signal handler (nothing else happens there); the main
// loop stops the run on it.
extern std::atomic<bool> gStopRequested;
// The program blocks its stop signals in every thread and has the main loop
// take them while it waits (with `waitMask` as the signal mask), so that a
// stop ends the wait at once without the loop polling the flag.
void SetStopSignalWait(const sigset_t& waitMask);
// Whether a stop signal waits to be taken (the run was stopped).
bool StopSignalPending();

// What the card configuration reads of a die's card.
struct T_CARD_FACTS {
    uint32_t nType = 0;
    bool bVirtualFn = false;
    uint8_t ucFlag = 0;  // second per-card flag byte
    std::string strCardType, strBusId, strUuid;
};
T_CARD_FACTS CardFactsOf(const T_DIE_INFO& die);

struct T_TIMER_PLAN {
    TimerKind kind;
    long nPeriodMs;
};

class CTask;

class CProfilerApp : public ProfilerSettings, public CProfilerRun {
public:
    CProfilerApp();
    virtual ~CProfilerApp();
    CProfilerApp(const CProfilerApp&) = delete;
    CProfilerApp& operator=(const CProfilerApp&) = delete;

    int Init(void* record);
    int Start();
    int StartTimer();
    int Loop();
    int Stop();
    int StopTimer();
    int ClearConfig();
    int DeInit();

    // The single-instance lock.
    int SingleProcessCheck();
    bool IsSingleProcess();
    int CloseFlock();

    // Message queue and local endpoint.
    int Put(std::string&& text);
    int SendToMesgQueue(std::string& text) override;
    int SendToMesgQueue(char* buffer, int length);
    int SendOnce(char* buffer, int length) override;
    int GetMesgFromQueue(char* out, int nLen);
    int RecvOnce(char* out, int nLen);
    int GetMsgFromQueue(std::vector<std::string>& out);
    int CreateSocket(int port);
    int CloseSocket();
    void ClearMesgQueue();

    // Device selection and card configuration: 0, or -1 after the message
    // of an unknown device or die id.
    int DeviceCheck();
    int ConfigDevInfo();

    // Process list.
    int SetProInfo(void* records, int count);
    int ClearProcessList();
    std::vector<T_PROCESSS_INFO> ProcessList();
    // Rebuilds the list from the die list: one record per die.
    int GetPidInfo();
    // Rebuilds the list and copies at most `count` records out.
    int GetPidInfo(void* out, int count);

    // The workload command of a library run: started beside the sampling,
    // its end ends a one-call run.
    int StartCmd();
    void RunCmd(const std::string& command, uint64_t run);

    // Library-mode operations.
    int StartProfiler(zvmlProfConfig_t* config);
    int InitConfigureParam(void* config);
    int GetDefaultParam(void* record);
    int GetVideoUtilize(char* out, int len);
    int ExportJsonFile(const char* data, const char* format, const char* folder, int dataKind);
    int StopProfiler();
    int GetProductionVersion(char* out, int len);
    int PrintfProfiler(char* out, int len);

    // The worker pool of the run.
    int ThreadPoolInit();
    int ThreadPoolDeInit();
    // The timers are created through this factory (MakeProfilerTimer unless set).
    void SetTimerFactory(TimerFactory factory) { m_timerFactory = factory; }

    int GetPcieInfo(void* dies, int count);

    // Ends the run: the keep-going flag drops and waiters wake.
    void RequestStop() override;
    // Ends the run for a fault a collector cannot go on from: the first code
    // is kept (the program's exit status; the library loop's result).
    void EndRun(int code) override;
    int ExitCode() const { return m_nExitCode.load(); }
    // Ends the run as a failure: Loop returns -1 once it sees the stop.
    void FailRun() override
    {
        m_bRunFailed = true;
        RequestStop();
    }
    bool CmdDone() const override { return m_bCmdDone.load(); }
    // The converter's pass over the profile file the run names.
    int TimelinePass() override;
    bool RunFailed() const { return m_bRunFailed.load(); }
    bool IsInited() const { return m_bIsInited; }

    // The timers of the run's mode, as StartTimer creates them.
    std::vector<T_TIMER_PLAN> TimerPlan() const;

    const std::vector<std::shared_ptr<T_DEV_INFO>>& DevInfoList() const { return m_vecDevInfo; }

    // The run's settings (the mode members, inherited from ProfilerSettings)
    // and its stop token, for the parts the application builds.
    const ProfilerSettings& Settings() const override { return *this; }
    const CStopToken& StopToken() const override { return m_run; }

    std::atomic<bool> m_bCmdDone{false};

private:
    int InitSteps(void* record);
    void CopyRecord(const T_ARGV_INFO& rec);
    int CheckTableBounds();
    void TearDownPartial();
    void ResetSettings();
    int RegisterCommands();
    int DeviceFileInit();
    int DeviceFileDeInit();
    // Waits up to `ms` or until the run stops; false when it stopped.
    bool WaitWhileRunning(int ms);
    bool StopSeen();
    // A console view whose standard output can no longer be written (a full
    // disk, a reader that went away) ends the run as a failure: true then.
    bool ViewOutputFailed();

    std::recursive_mutex m_appMutex;
    bool m_bIsInited = false;
    CStopToken m_run;
    std::atomic<bool> m_bRunFailed{false};
    char m_szWorkPath[256] = {};
    std::vector<std::shared_ptr<zvtools::CTimer>> m_vecTimers;
    TimerFactory m_timerFactory = MakeProfilerTimer;
    zvtools::CUdp m_udp;
    zvtools::BoundedBlockingQueue<std::string> m_msgQueue{500000};
    int32_t m_nProcCnt = 0;
    std::vector<T_PROCESSS_INFO*> m_vecProcInfo;
    int32_t m_nLockFd = -1;
    std::unordered_map<std::string, std::shared_ptr<CTask>> m_mapCmd;
    std::string m_strCommand;
    std::vector<std::string> m_vecCommandParams;
    std::vector<std::shared_ptr<T_DEV_INFO>> m_vecDevInfo;
    std::mutex m_waitMutex;
    std::condition_variable m_waitCond;
    // Written by RequestStop: wakes the program's main loop from its wait.
    int m_nWakeFd = -1;
    std::atomic<int> m_nExitCode{0};
    // The workload of the current run: a workload thread whose run has
    // ended (its number no longer current) leaves m_bCmdDone alone.
    std::mutex m_cmdMutex;
    uint64_t m_nCmdRun = 0;
    std::atomic<bool> m_bOneCallRun{false};
};

CProfilerApp* ProfilerApp();

// Card configuration from a die list (also used on synthetic lists): one entry
// per card with a selected die, and each selected die's administering channel.
std::vector<std::shared_ptr<T_DEV_INFO>> BuildDevInfo(const std::vector<T_DIE_INFO*>& dies,
                                                      T_CARD_FACTS (*facts)(const T_DIE_INFO&));

// The lock file's path.
extern const char* const kProfilerLockFile;
