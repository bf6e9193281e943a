// CProfilerApp's operations for a program that embeds the profiler: the
// one-call timeline run with its workload command, the configuration record,
// the default parameter record, the process list and the thin queries
// (version, PCIe information, video utilisation, export, console text).
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

#include "profiler.h"
#include "profiler_guard.h"
#include "profiler_log.h"
#include "timeline_client.h"
#include "zvtools_smi_api.h"
#include "zvtools_utils.h"

extern char** environ;

namespace {

// How often a one-call run looks at its workload and the stop flags when
// nothing wakes it earlier.
constexpr int kCmdPollMs = 1000;

// A text of the configuration record; false when it fills its field without
// a terminating NUL (256 characters or more).
bool ConfigText(const char (&field)[kProfConfigTextSize], std::string& out)
{
    const size_t n = strnlen(field, sizeof field);
    if (n >= sizeof field) return false;
    out.assign(field, n);
    return true;
}

// Runs the command line through /bin/sh -c, started directly (no system()),
// and waits for it. Descriptors the profiler holds (lock file, local
// endpoint, card nodes) are not passed on. Returns the wait status, or -1
// when the shell could not be started.
int RunShell(const std::string& command)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    std::string sh = "sh", dashC = "-c", text = command;
    char* argv[] = {&sh[0], &dashC[0], &text[0], nullptr};
    pid_t pid = -1;
    const int err = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return -1;
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return status;
        // ECHILD: the caller's process reaps its children itself; the
        // workload has ended either way.
        if (errno != EINTR) return 0;
    }
}

// Clears a run's parameter record back to the library defaults; the command
// word, its parameters and the video loop flag are left as they are.
void SetLibraryDefaults(T_ARGV_INFO& r)
{
    r.nVideo = r.nVideoTrace = r.nPrint = r.nDashboard = r.nVideoAux = 0;
    r.nLoopInterval = 1000;
    r.nIntervalTime = 50;
    r.nAuxPeriod = 50000;
    r.nTimerMode = r.nDieInfoCnt = 0;
    r.pDieInfo = nullptr;
    r.nProcCnt = 0;
    r.pProcInfo = nullptr;
    r.nSignalType = r.nSignalFlag = r.nTypeFlag = r.nUtilize = 0;
    r.vecSignalIds.clear();
    r.nVideoOpt = r.nMaxAiPerf = r.nMaxAiPerfParam = r.nDevFlag = r.nDieFlag = 0;
    r.vecDevIds.clear();
    r.vecDieIds.clear();
    r.nLogLevelFlag = 0;
    r.nLogLevel = 4;
    r.vecLoop.clear();
    r.nReserved = r.nBandWidth = r.nDetail = 0;
    r.ucJsonMask = 0xff;
    r.nKeepVideoData = 1;
    r.nTimeline = 0;
    r.strWorkCmd.clear();
    r.nSilentUtil = 0;
    r.nJsonFlags = 0;
    r.vecFormat.clear();
    r.pProfConfig = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Workload command
// ---------------------------------------------------------------------------

int CProfilerApp::StartCmd()
{
    return Guarded(guard::kAbnormal, -1, [&]() -> int {
        if (m_strWorkCmd.empty()) return -1;
        uint64_t run = 0;
        {
            std::lock_guard<std::mutex> lock(m_cmdMutex);
            run = m_nCmdRun;
        }
        // The thread takes its own copy: the run may end (and its settings be
        // cleared) while the workload still runs.
        std::thread(&CProfilerApp::RunCmd, this, m_strWorkCmd, run).detach();
        return 0;
    });
}

void CProfilerApp::RunCmd(const std::string& command, uint64_t run)
{
    Guarded(guard::kAbnormal, [&] {
        if (command.empty()) return;
        if (RunShell(command) < 0) PROF_LOG(ERROR, " cmd fail\n");
        {
            std::lock_guard<std::mutex> lock(m_cmdMutex);
            if (run != m_nCmdRun) return;  // a later run is not this workload's
            m_bCmdDone = true;
        }
        {
            // Taken once so that a waiting run cannot miss the wake-up.
            std::lock_guard<std::mutex> lock(m_waitMutex);
        }
        m_waitCond.notify_all();
    });
}

// ---------------------------------------------------------------------------
// Process list from the dies
// ---------------------------------------------------------------------------

int CProfilerApp::GetPidInfo()
{
    return Guarded(guard::kThisAbnormal, -1, [&]() -> int {
        std::lock_guard<std::recursive_mutex> lock(m_appMutex);
        const uint32_t pid = static_cast<uint32_t>(::getpid());
        // Keyed by (process id, die id, card number): one record per key.
        std::map<std::tuple<uint32_t, int32_t, int32_t>, T_PROCESSS_INFO> records;
        for (const T_DIE_INFO* die : FirmwareData()->DieList()) {
            T_PROCESSS_INFO r;
            std::memset(&r, 0, sizeof r);
            r.nPid = pid;
            r.nDevNo = static_cast<int32_t>(die->nDevNo);
            r.nDieId = static_cast<int32_t>(die->nDieId);
            r.nSysDieIndex = static_cast<int32_t>(die->nSysDieIndex);
            records.emplace(std::make_tuple(pid, int32_t{r.nDieId}, int32_t{r.nDevNo}), r);
        }
        ClearProcessList();
        for (const auto& entry : records) {
            auto p = std::make_unique<T_PROCESSS_INFO>(entry.second);
            std::snprintf(p->szName, sizeof p->szName, "pid-%u", static_cast<unsigned>(p->nPid));
            m_vecProcInfo.push_back(p.get());
            p.release();
            m_nProcCnt += 1;
        }
        FirmwareData()->SetProcessList(ProcessList());
        return 0;
    });
}

int CProfilerApp::GetPidInfo(void* out, int count)
{
    return Guarded(guard::kThisAbnormal, -1, [&]() -> int {
        if (out == nullptr) return -1;
        std::lock_guard<std::recursive_mutex> lock(m_appMutex);
        if (GetPidInfo() != 0) return -1;
        if (count <= 0 || m_vecProcInfo.empty()) return 0;
        const size_t n = std::min(static_cast<size_t>(count), m_vecProcInfo.size());
        unsigned char* bytes = static_cast<unsigned char*>(out);
        for (size_t i = 0; i < n; ++i)
            std::memcpy(bytes + i * sizeof(T_PROCESSS_INFO), m_vecProcInfo[i], sizeof(T_PROCESSS_INFO));
        return static_cast<int>(n);
    });
}

// ---------------------------------------------------------------------------
// The one-call run and the configuration record
// ---------------------------------------------------------------------------

int CProfilerApp::StartProfiler(zvmlProfConfig_t* config)
{
    // One one-call run at a time, and none inside a run driven step by step:
    // the tear-down at its end would end that run too.
    if (m_bOneCallRun.exchange(true)) {
        std::printf("Only one process can run in this condition!\n");
        std::printf("please stop the already running zvprofiler and retry!\n");
        return kProfilerLocked;
    }
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } release{m_bOneCallRun};
    try {
        if (m_bIsInited) {
            std::printf("the class is initialized already,return. \n");
            return -1;
        }
        // Over-long texts are refused before anything is created.
        std::string text;
        if (config != nullptr && !ConfigText(config->folder, text)) {
            PROF_LOG(ERROR, " folder too long");
            return -1;
        }
        if (config != nullptr && !ConfigText(config->command, text)) {
            PROF_LOG(ERROR, " cmd too long");
            return -1;
        }
        auto rec = std::make_unique<T_ARGV_INFO>();
        rec->nTimeline = 1;
        rec->nPrint = 1;
        rec->pProfConfig = config;
        gWriteJson = true;
        const int init = Init(rec.get());
        if (init != 0) return init;
        CreateSocket(kProfilerPort);
        if (Start() != 0 && m_run.IsRunning()) {
            // Nothing collects and no workload was started: the run would
            // wait for a stop that may never come. (A start cut short by a
            // stop ends as a stopped run.)
            DeInit();
            return -1;
        }
        for (;;) {
            if (!m_run.IsRunning()) break;
            if (m_bCmdDone.load()) {
                RequestStop();
                break;
            }
            std::unique_lock<std::mutex> lock(m_waitMutex);
            m_waitCond.wait_for(lock, std::chrono::milliseconds(kCmdPollMs),
                                [this] { return !m_run.IsRunning() || m_bCmdDone.load(); });
        }
        // A collector that ended the run leaves its code (a ring fault), a
        // failed pass -1.
        const int code = ExitCode();
        const bool failed = RunFailed();
        DeInit();
        if (code != 0) return code;
        return failed ? -1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[ERROR]: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[ERROR]: unknown exception\n");
    }
    if (m_bIsInited) DeInit();
    return -1;
}

int CProfilerApp::InitConfigureParam(void* config)
{
    if (config == nullptr) return 0;
    const zvmlProfConfig_t* c = static_cast<const zvmlProfConfig_t*>(config);
    std::string folder, command;
    if (!ConfigText(c->folder, folder)) {
        PROF_LOG(ERROR, " folder too long");
        return -1;
    }
    if (!ConfigText(c->command, command)) {
        PROF_LOG(ERROR, " cmd too long");
        return -1;
    }
    static const char* const kFormats[] = {"csv", "traceview", "all"};
    if (c->format >= 0 && c->format < 3) m_strFormat = kFormats[c->format];
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!folder.empty()) {
        m_strOutDir = folder;
        if (!zvtools::IsExistFile(folder.c_str())) {
            zvtools::InternalCreateDirectory(folder.c_str());
            if (!zvtools::IsExistFile(folder.c_str())) PROF_LOG(ERROR, " create folder %s fail", folder.c_str());
        }
    }
    m_strWorkCmd = command;
    gSendMessage = false;
    return 0;
}

int CProfilerApp::GetDefaultParam(void* record)
{
    return Guarded(guard::kThisAnbormal, -1, [&]() -> int {
        if (record == nullptr) return -1;
        SetLibraryDefaults(*static_cast<T_ARGV_INFO*>(record));
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Queries and export
// ---------------------------------------------------------------------------

int CProfilerApp::GetVideoUtilize(char* out, int len)
{
    return Guarded(guard::kAbnormal, -1, [&]() -> int {
        if (out == nullptr || len <= 0) {
            PROF_LOG(ERROR, " pcData buf is null. ");
            return -1;
        }
        return FirmwareData()->GetVideoMonitorData(5, out, len);
    });
}

int CProfilerApp::ExportJsonFile(const char* data, const char* format, const char* folder, int dataKind)
{
    if (data == nullptr || format == nullptr || folder == nullptr) return -1;
    return TimeLineClientInstance()->ExportJsonFile(data, format, folder, dataKind);
}

int CProfilerApp::StopProfiler()
{
    RequestStop();
    return 0;
}

int CProfilerApp::GetProductionVersion(char* out, int len)
{
    return Guarded(guard::kAbnormal, -1, [&]() -> int {
        if (out == nullptr || len <= 0) PROF_LOG(ERROR, " GetProductionVersion buf is null. ");
        // A negative length is passed on as no room at all.
        return zvsmiGetReleaseVersion(out, len > 0 ? static_cast<unsigned>(len) : 0u);
    });
}

int CProfilerApp::PrintfProfiler(char* out, int len)
{
    if (m_nPrint == 0) return 0;
    return FirmwareData()->PrintfMonitor(out, len);
}
