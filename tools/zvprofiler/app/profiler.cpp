// CProfilerApp: life cycle of a run (Init, Start, Loop, Stop, DeInit), the
// single-instance lock, the message queue and local endpoint, the device
// selection and the card configuration.
#include "profiler.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>

#include "profiler_guard.h"
#include "profiler_log.h"
#include "task_cmd.h"
#include "task_notify.h"
#include "thread_pool.h"
#include "timeline.h"
#include "timeline_lib.h"
#include "timeline_client.h"
#include "zvtools_console.h"
#include "zvtools_device.h"
#include "zvtools_singleton.h"
#include "zvtools_smi_api.h"
#include "zvtools_utils.h"

// Set from the stop signals' handler; StopSeen reads it at each check and turns it into
// RequestStop outside the handler.
std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

// A locking run holds an fcntl write lock on this file, and its content is the holder's pid.
const char* const kProfilerLockFile = "/dev/shm/zvprofiler.pid";

namespace {

// The stop signals' wait: the mask the main loop waits with, once the program
// has blocked them everywhere else.
std::atomic<bool> gStopSignalsBlocked{false};
// The program's mask with SIGINT, SIGTERM and SIGQUIT removed, so ppoll in WaitWhileRunning lets
// those stop signals in only while it waits.
sigset_t gStopWaitMask;

// Writes at most 31 characters and a terminator into the 32-byte field, cutting longer text; with
// naIfEmpty, an empty text is written as N/A.
void CopyText(char (&dst)[32], const std::string& text, bool naIfEmpty)
{
    const std::string& t = text.empty() && naIfEmpty ? std::string("N/A") : text;
    std::snprintf(dst, sizeof dst, "%s", t.c_str());
}

// Reads a fixed-size field that may lack a terminator: it stops at the first NUL or after size
// bytes.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Outcome of taking the lock file.
enum class LockTake { Taken, Skipped, Held, WriteFailed };

// fdOut stays -1 unless the result is Taken; the caller then owns the descriptor, and closing it
// releases the lock.
LockTake TakeLockFile(int& fdOut)
{
    fdOut = -1;
    // O_NOFOLLOW refuses a link at the lock path, and the checks below accept only a regular file
    // with one link; anything else lets the run go on without a lock.
    const int fd = ::open(kProfilerLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        if (fd >= 0) ::close(fd);
        std::printf("Open Single process lock file fail, skip lock\n");
        return LockTake::Skipped;
    }
    (void)::fchmod(fd, 0666);  // others may take it later; refused for a file of another owner
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    // F_SETLK does not wait: a lock held by another process fails at once with EAGAIN or EACCES.
    // l_len 0 covers the whole file, and the lock lasts as long as fd stays open.
    if (::fcntl(fd, F_SETLK, &fl) != 0 && (errno == EAGAIN || errno == EACCES)) {
        std::printf("Only one process can run in this condition!\n");
        std::printf("please stop the already running zvprofiler and retry!\n");
        ::close(fd);
        return LockTake::Held;
    }
    // Truncating first stops a shorter pid from leaving digits of a longer one, e.g. 987 written
    // over 12345 would read 98745.
    if (::ftruncate(fd, 0) != 0) std::printf("trucate Single process lock file fail, continue\n");
    char pid[24];
    const int len = std::snprintf(pid, sizeof pid, "%d", static_cast<int>(::getpid()));
    // snprintf gives the digit count; a short write counts as a failure, and the descriptor, with
    // its lock, is given up.
    if (::pwrite(fd, pid, static_cast<size_t>(len), 0) != len) {
        std::printf("Write Single process lock file fail, exit\n");
        ::close(fd);
        return LockTake::WriteFailed;
    }
    fdOut = fd;
    return LockTake::Taken;
}

}  // namespace

// Called once the program has blocked the stop signals; from then on WaitWhileRunning waits in
// ppoll, which unblocks them only for the wait.
void SetStopSignalWait(const sigset_t& waitMask)
{
    gStopWaitMask = waitMask;
    for (int signo : {SIGINT, SIGTERM, SIGQUIT}) sigdelset(&gStopWaitMask, signo);
    gStopSignalsBlocked = true;
}

// Looks for stop signals that are blocked but already delivered; a failing sigpending counts as
// none pending.
bool StopSignalPending()
{
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0) return false;
    for (int signo : {SIGINT, SIGTERM, SIGQUIT})
        if (sigismember(&pending, signo) == 1) return true;
    return false;
}

// There is one CProfilerApp per process, taken from the library's singleton.
CProfilerApp* ProfilerApp() { return zvtools::CSingleton<CProfilerApp>::GetInstance(); }

// A die without a device gives default facts. bVirtualFn holds only for a virtual function that is
// not also a physical one, and ucFlag is byte 1 of sys_cfg.room.
T_CARD_FACTS CardFactsOf(const T_DIE_INFO& die)
{
    T_CARD_FACTS f;
    if (die.pDevice == nullptr) return f;
    const zvtools_v2_device_info_s& d = die.pDevice->GetDeviceInfo();
    f.nType = d.board_type;
    f.bVirtualFn = d.dev_vfpf_flag.is_physfn == 0 && d.dev_vfpf_flag.is_virtfn == 1;
    f.ucFlag = d.sys_cfg.room[1];
    f.strCardType = FieldText(d.card_type, sizeof d.card_type);
    f.strBusId = FieldText(d.pcie_slot, sizeof d.pcie_slot);
    f.strUuid = FieldText(d.unid, sizeof d.unid);
    return f;
}

// Groups dies into cards. A new card starts whenever nDevId differs from the previous die's, so a
// card's dies must be adjacent in dies, and a card seen again later becomes a second entry. A card
// enters the list only when one of its dies is user-selected, and each selected die maps its own
// SMI to the admin SMI chosen so far.
std::vector<std::shared_ptr<T_DEV_INFO>> BuildDevInfo(const std::vector<T_DIE_INFO*>& dies,
                                                      T_CARD_FACTS (*facts)(const T_DIE_INFO&))
{
    std::vector<std::shared_ptr<T_DEV_INFO>> list;
    std::shared_ptr<T_DEV_INFO> card;
    T_CARD_FACTS cardFacts;
    zvtools::CSMI* admin = nullptr;
    // Adds a selected die and lists its card the first time; bEnable marks a card that is already
    // in the list.
    auto enter = [&](T_DIE_INFO* die) {
        card->nDieCnt += 1;
        card->vecDies.push_back(die);
        if (card->bEnable == 0) {
            card->bEnable = 1;
            list.push_back(card);
        }
    };
    for (T_DIE_INFO* die : dies) {
        if (card == nullptr || die->nDevId != card->nDevId) {
            // Facts are read from the card's first die and reused for its later dies.
            cardFacts = facts(*die);
            card = std::make_shared<T_DEV_INFO>();
            card->nType = cardFacts.nType;
            card->nDevId = die->nDevId;
            card->bEnable = 0;
            card->nDieCnt = 0;
            card->pSmi = die->pSmi;
            card->pFirstDie = die;
            zvtools::CSMI* const own = die->pSmi;  // packed field: copied, never referenced
            // The first die maps its own SMI to itself, whether it is selected or not.
            card->mapAdminSmi[own] = own;
            CopyText(card->szCardType, cardFacts.strCardType, true);
            CopyText(card->szBusId, cardFacts.strBusId, true);
            CopyText(card->szUuid, cardFacts.strUuid, true);
            const std::vector<std::string> fields = zvtools::splitString(cardFacts.strCardType, "-");
            // Takes the second dash-separated field of the card type, e.g. A-B-C gives B; a type
            // without a dash gives N/A.
            CopyText(card->szDdrSize, fields.size() < 2 ? std::string("N/A") : fields[1], false);
            // The first die's SMI stays the admin until a later die qualifies.
            admin = die->pSmi;
            if (die->bUserSelected) enter(die);
            continue;
        }
        // For type 1, the condition reads the first die's facts, so either each later die takes
        // over in turn or none does; for type 0, each even die id takes over. E.g. type 0 with die
        // 0 unselected and die 1 selected: 1 is odd, so die 1's SMI maps to die 0's, and the card
        // enters with one die.
        if (card->nType == 1) {
            if (!cardFacts.bVirtualFn && cardFacts.ucFlag == 0) admin = die->pSmi;
        } else if (card->nType == 0) {
            if (die->nDieId % 2 == 0) admin = die->pSmi;
        }
        if (die->bUserSelected) {
            zvtools::CSMI* const own = die->pSmi;
            card->mapAdminSmi[own] = admin;
            enter(die);
        }
    }
    return list;
}

// The eventfd wakes WaitWhileRunning's ppoll; when it cannot be made, m_nWakeFd is negative and
// the wait falls back to the condition variable.
CProfilerApp::CProfilerApp() : m_nWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CProfilerApp::~CProfilerApp()
{
    // DeInit does nothing when the app is not initialised; the process list and the wake
    // descriptor are freed either way.
    DeInit();
    ClearProcessList();
    if (m_nWakeFd >= 0) ::close(m_nWakeFd);
}

// ---------------------------------------------------------------------------
// Init
// ---------------------------------------------------------------------------

int CProfilerApp::Init(void* record)
{
    // An exception from any step is logged, and what was built is undone, as for a failing step.
    try {
        // A second Init returns 0 without reading the new record.
        if (m_bIsInited) {
            std::printf("the class is initialized already,return. \n");
            return 0;
        }
        const int r = InitSteps(record);
        // Each nonzero result, kProfilerLocked included, tears down what the steps built.
        if (r != 0) TearDownPartial();
        return r;
    } catch (...) {
        PROF_LOG(ERROR, "%s", guard::kAbnormal);
        TearDownPartial();
        return -1;
    }
}

void CProfilerApp::CopyRecord(const T_ARGV_INFO& rec)
{
    // The log level is set when the record flags it, or when not running as a client and the level
    // differs from 4; a level above 6 is ignored.
    if (rec.nLogLevelFlag != 0 || (!gStartClient && rec.nLogLevel != 4)) {
        if (rec.nLogLevel <= 6) zvtools::SetLogLevel(static_cast<int>(rec.nLogLevel));
    }
    if (rec.nVideo != 0) {
        m_nVideoOpt = rec.nVideoOpt;
        m_nVideoMode = 1;
    }
    // A zero field keeps the current value of its setting.
    if (rec.nIntervalTime != 0) nIntervalTime = static_cast<int32_t>(rec.nIntervalTime);
    if (rec.nLoopInterval != 0) m_nLoopInterval = static_cast<int32_t>(rec.nLoopInterval);
    if (rec.nPrint != 0) m_nPrint = rec.nPrint;
    if (rec.nDashboard != 0) m_nDashboard = rec.nDashboard;
    if (rec.nTypeFlag != 0) {
        m_nSignalType = rec.nSignalType;
        m_nTypeFlag = rec.nTypeFlag;
    }
    if (rec.nSignalFlag != 0) {
        m_nSignalFlag = rec.nSignalFlag;
        m_vecSignalIds = rec.vecSignalIds;
    }
    if (rec.nTimerMode != 0) m_nTimerMode = static_cast<int32_t>(rec.nTimerMode);
    if (rec.nUtilize != 0) m_nUtilize = 1;
    if (rec.nMaxAiPerf != 0) {
        m_nMaxAiPerf = rec.nMaxAiPerf;
        // A maximum-AI run forces a 20 ms interval over any interval given above.
        nIntervalTime = 20;
    }
    if (rec.nMaxAiPerfParam != 0) m_nMaxAiPerfParam = rec.nMaxAiPerfParam;
    if (rec.nDevFlag != 0) {
        m_nDevFlag = rec.nDevFlag;
        m_vecDevIds = rec.vecDevIds;
    }
    if (rec.nDieFlag != 0) {
        m_nDieFlag = rec.nDieFlag;
        m_vecDieIds = rec.vecDieIds;
    }
    // A loop count also takes the record's loop interval, even zero; Loop turns an interval below
    // 1 into 1000.
    if (!rec.vecLoop.empty()) {
        m_nLoopCnt = rec.vecLoop[0];
        m_nLoopInterval = static_cast<int32_t>(rec.nLoopInterval);
    }
    if (rec.nBandWidth != 0) m_nBandWidth = rec.nBandWidth;
    if (rec.nDetail != 0) m_nDetail = rec.nDetail;
    // These two are copied even when zero.
    m_ucJsonMask = rec.ucJsonMask;
    m_nKeepVideoData = static_cast<int32_t>(rec.nKeepVideoData);
    if (rec.nSilentUtil != 0) m_nSilentUtil = rec.nSilentUtil;
    if (!rec.strWorkCmd.empty()) m_strWorkCmd = rec.strWorkCmd;
    if (rec.nJsonFlags & 1) gWriteJson = true;
    if (rec.nJsonFlags & 2) gSendMessage = true;
    if (rec.nLoopGiven != 0) m_nLoopGiven = rec.nLoopGiven;
    T_PERFMON_FLAG flag{};
    // Words 3 and 5 of the perf-monitor flag carry the video options; the other words stay zero.
    flag.word[3] = rec.nVideo;
    flag.word[5] = rec.nVideoAux;
    FirmwareData()->SetPerfMonFlag(flag);
    // The command and its parameters are copied: the caller's record is not
    // read again after Init.
    m_strCommand = FieldText(rec.szCommand, sizeof rec.szCommand);
    m_vecCommandParams.clear();
    // At most kMaxCommandParams parameters are kept, each read up to kCommandParamSize bytes
    // without needing a terminator.
    const uint32_t count = std::min<uint32_t>(rec.strParams.nCnt, kMaxCommandParams);
    for (uint32_t i = 0; i < count; ++i)
        m_vecCommandParams.push_back(FieldText(rec.strParams[static_cast<int>(i)], kCommandParamSize));
}

int CProfilerApp::InitSteps(void* record)
{
    // Clears what a failed or earlier run may have left before the record is copied.
    m_strWorkCmd.clear();
    m_strTimelineFile.clear();
    m_strFormat.clear();
    m_strOutDir = ".";
    m_nLockFd = -1;
    {
        // A workload of an earlier run that is still going no longer counts.
        std::lock_guard<std::mutex> lock(m_cmdMutex);
        ++m_nCmdRun;
        m_bCmdDone = false;
    }
    m_nExitCode = 0;
    m_bRunFailed = false;

    // The log configuration file is not read: the threshold starts silent.
    zvtools::SetLogLevel(zvtools::LOG_OFF);

    // Registered before anything else, so Start can find enable, disable and query by name.
    RegisterCommands();
    // The data model reads this run's settings, stop and message outlet
    // until its DeInit.
    FirmwareData()->Init(*this);

    const T_ARGV_INFO* rec = static_cast<const T_ARGV_INFO*>(record);
    if (rec != nullptr) CopyRecord(*rec);

    // Taken after the record is copied, because which modes lock depends on it; kProfilerLocked
    // reaches the caller unchanged.
    const int lock = SingleProcessCheck();
    if (lock != 0) return lock;

    FirmwareData()->ClearDieList();
    ClearProcessList();
    std::memset(m_szWorkPath, 0, sizeof m_szWorkPath);
    zvtools::GetWorkPath(m_szWorkPath, sizeof m_szWorkPath);

    if (DeviceFileInit() != 0) return -1;
    // SetPcieInfo runs only while the die list is still empty after DeviceFileInit.
    if (FirmwareData()->DieCount() == 0 && FirmwareData()->SetPcieInfo() != 0) return -1;
    // Checked before anything below indexes the fixed tables.
    if (CheckTableBounds() != 0) return -1;

    // pDieInfo is read as nDieInfoCnt packed T_DIE_INFO records; only nCoreUsed is taken from
    // each, and a record whose nDieIndex is past the known dies is skipped. Without the records,
    // every core is marked used.
    if (rec != nullptr && rec->pDieInfo != nullptr) {
        const unsigned char* bytes = static_cast<const unsigned char*>(rec->pDieInfo);
        for (uint32_t i = 0; i < rec->nDieInfoCnt; ++i) {
            T_DIE_INFO given;
            std::memcpy(&given, bytes + static_cast<size_t>(i) * sizeof(T_DIE_INFO), sizeof given);
            if (given.nDieIndex < static_cast<uint32_t>(FirmwareData()->DieCount()))
                std::memcpy(FirmwareData()->DieList()[given.nDieIndex]->nCoreUsed, given.nCoreUsed,
                            sizeof given.nCoreUsed);
        }
        // With no process records, SetProInfo returns -1 and the list stays empty.
        SetProInfo(rec->pProcInfo, static_cast<int>(rec->nProcCnt));
    } else {
        FirmwareData()->SetALLCoreUsedFLag(1);
    }

    if (rec != nullptr && rec->nTimeline != 0) {
        m_nTimeline = 1;
        // --format takes one or two values: csv, traceview or all, then an optional timeline file,
        // and none means csv. E.g. {traceview, out.json} sets both, while three values fail Init.
        if (rec->vecFormat.empty()) {
            m_strFormat = "csv";
        } else if (rec->vecFormat.size() <= 2) {
            const std::string& f = rec->vecFormat[0];
            if (f != "csv" && f != "traceview" && f != "all") {
                PROF_LOG(ERROR, " unknown format");
                return -1;
            }
            m_strFormat = f;
            if (rec->vecFormat.size() == 2) m_strTimelineFile = rec->vecFormat[1];
        } else {
            PROF_LOG(ERROR, " invalid param for --format");
            return -1;
        }
    }
    if (rec != nullptr && InitConfigureParam(rec->pProfConfig) != 0) return -1;

    PROF_LOG(INFO, "  the  program start pid [%d] ", static_cast<int>(::getpid()));
    zvtools::SetCoreLimit();

    // DeviceCheck runs before ConfigDevInfo, which builds the cards from the dies' selection.
    if (DeviceCheck() != 0) return -1;
    ConfigDevInfo();

    CFirmwareData* data = FirmwareData();
    data->SetCoreListInfo(true);
    data->SetModelListInfo();
    data->CheckJsonPath();
    data->SetFreqList();
    data->SetPerfList();
    data->SetAIPerfDataTab();
    data->SetBandWidthList();
    data->SetCoreTimeSync();
    data->SetDieIndexMap();
    TimeLineClientInstance()->Init(*this);

    // The pool comes last; when it fails, Init tears down everything before it.
    const int pool = ThreadPoolInit();
    if (pool != 0) {
        PROF_LOG(ERROR, " thread pool init error nRet = [%d] .", pool);
        return pool;
    }
    // Set only after every step succeeded; Start, Stop and DeInit check it.
    m_bIsInited = true;
    return 0;
}

// The fixed tables of the data model hold 512 dies, and (for the maximum-AI
// figures) 32 card numbers of 16 die ids each: a host beyond them is refused
// before anything indexes them.
int CProfilerApp::CheckTableBounds()
{
    CFirmwareData* data = FirmwareData();
    if (data->DieCount() > kMaxDies) {
        std::printf("too many dies [%d], at most %d are supported\n", data->DieCount(), kMaxDies);
        return -1;
    }
    for (const T_DIE_INFO* die : data->DieList()) {
        if (die->nDieId >= static_cast<uint32_t>(kMaxDieIds)) {
            std::printf("die id [%u] of dev%u out of range, at most %d dies per card are supported\n", die->nDieId,
                        die->nDevId, kMaxDieIds);
            return -1;
        }
        // The card-number bound applies only to a maximum-AI run.
        if (m_nMaxAiPerf != 0 && die->nDevNo >= static_cast<uint32_t>(kMaxCardNumbers)) {
            std::printf("card number [%u] out of range, at most %d cards are supported\n", die->nDevNo,
                        kMaxCardNumbers);
            return -1;
        }
    }
    return 0;
}

// Back to the constructor's settings: nothing of one run leaks into the next.
void CProfilerApp::ResetSettings()
{
    m_nUtilize = 0;
    nIntervalTime = 50;
    m_nLoopInterval = 1000;
    m_nPrint = m_nDashboard = 0;
    m_nSignalType = m_nTypeFlag = m_nSignalFlag = 0;
    m_nTimerMode = 0;
    m_vecSignalIds.clear();
    m_nVideoOpt = m_nVideoMode = 0;
    m_nMaxAiPerf = m_nMaxAiPerfParam = 0;
    m_nDevFlag = m_nDieFlag = 0;
    m_vecDevIds.clear();
    m_vecDieIds.clear();
    m_nLoopCnt = 0;
    m_nBandWidth = m_nDetail = 0;
    m_ucJsonMask = 0xff;
    m_nKeepVideoData = 1;
    m_nTimeline = m_nSilentUtil = 0;
    m_strWorkCmd.clear();
    m_strFormat.clear();
    m_strTimelineFile.clear();
    m_nLoopGiven = 0;
    m_strCommand.clear();
    m_vecCommandParams.clear();
}

void CProfilerApp::TearDownPartial()
{
    // The pool goes first, before the data its tasks may walk.
    ThreadPoolDeInit();
    ResetSettings();
    ClearConfig();
    DeviceFileDeInit();
    FirmwareData()->DeInit();
    ClearProcessList();
    // Closing the descriptor releases the lock file for another run.
    CloseFlock();
}

int CProfilerApp::RegisterCommands()
{
    // Cleared first, so a second Init builds fresh tasks bound to this app.
    m_mapCmd.clear();
    m_mapCmd["enable"] = std::make_shared<CCmdEnableTask>(*this);
    m_mapCmd["disable"] = std::make_shared<CCmdDisableTask>(*this);
    m_mapCmd["query"] = std::make_shared<CCmdQueryTask>(*this);
    return 0;
}

int CProfilerApp::DeviceFileInit()
{
    zvsmiInit();
    return 0;
}

int CProfilerApp::DeviceFileDeInit()
{
    zvsmiDeInit();
    return 0;
}

// ---------------------------------------------------------------------------
// Device selection and card configuration
// ---------------------------------------------------------------------------

int CProfilerApp::DeviceCheck()
{
    CFirmwareData* data = FirmwareData();
    std::set<uint32_t> knownDevs, knownDies;
    for (const T_DIE_INFO* die : data->DieList()) {
        knownDevs.insert(uint32_t{die->nDevId});
        // Die ids are gathered across all cards, so an id is valid when any card has it.
        knownDies.insert(uint32_t{die->nDieId});
    }
    // With no device or die flag, every known device and die id is chosen; each given id must be
    // known, or the whole check fails.
    std::set<uint32_t> devs = knownDevs, dieIds = knownDies;
    if (m_nDevFlag != 0) {
        devs.clear();
        for (uint32_t id : m_vecDevIds) {
            if (knownDevs.count(id) == 0) {
                std::printf("invalid device id :%d\n", static_cast<int>(id));
                return -1;
            }
            devs.insert(id);
        }
    }
    if (m_nDieFlag != 0) {
        dieIds.clear();
        for (uint32_t id : m_vecDieIds) {
            if (knownDies.count(id) == 0) {
                std::printf("invalid die id :%d\n", static_cast<int>(id));
                return -1;
            }
            dieIds.insert(id);
        }
    }
    // Each device is paired with each die id, e.g. devices {0,1} and die ids {0,2} make four
    // setUserDieInfo calls.
    for (uint32_t dev : devs)
        for (uint32_t die : dieIds)
            if (data->setUserDieInfo(static_cast<int>(dev), static_cast<int>(die), m_nDieFlag != 0) != 0) return -1;
    return 0;
}

int CProfilerApp::ConfigDevInfo()
{
    // Rebuilt from the whole die list on each Init; the data model gets the same shared cards.
    m_vecDevInfo = BuildDevInfo(FirmwareData()->DieList(), CardFactsOf);
    // The card table is printed only when INFO messages are enabled.
    if (zvtools::LogEnabled(zvtools::INFO)) {
        for (const auto& dev : m_vecDevInfo) {
            std::printf(" dev%d, type=%d, enable=%d, cardtype=%s, ddrSz=%s, busid=%s, uuid=%s, pSmi=%p\n",
                        static_cast<int>(dev->nDevId), static_cast<int>(dev->nType), dev->bEnable, dev->szCardType,
                        dev->szDdrSize, dev->szBusId, dev->szUuid, static_cast<void*>(dev->pSmi));
            for (const T_DIE_INFO* die : dev->vecDies) {
                zvtools::CSMI* const own = die->pSmi;
                auto it = dev->mapAdminSmi.find(own);
                std::printf(" ==== pfn=%d, dieid=%d, dieindex=0x%08x, nIndex=%d, dev=%d, adminSmi=%p\n",
                            static_cast<int>(die->nDevNo), static_cast<int>(die->nDieId), die->nSysDieIndex,
                            static_cast<int>(die->nDieIndex), static_cast<int>(die->nDevId),
                            static_cast<void*>(it == dev->mapAdminSmi.end() ? nullptr : it->second));
            }
        }
    }
    FirmwareData()->SetDevInfoList(m_vecDevInfo);
    return 0;
}

// ---------------------------------------------------------------------------
// Single-instance lock
// ---------------------------------------------------------------------------

int CProfilerApp::SingleProcessCheck()
{
    // Video runs never lock. Otherwise a run locks for bandwidth, maximum-AI or timeline, or when
    // it is neither a utilisation nor a silent utilisation run; e.g. a plain utilisation run can
    // go beside a running profiler.
    if (m_nVideoMode != 0) return 0;
    const bool locks =
        m_nBandWidth != 0 || m_nMaxAiPerf != 0 || m_nTimeline != 0 || (m_nUtilize == 0 && m_nSilentUtil == 0);
    if (!locks) return 0;
    int fd = -1;
    switch (TakeLockFile(fd)) {
        case LockTake::Held:
            return kProfilerLocked;
        case LockTake::WriteFailed:
            return -1;
        case LockTake::Taken:
            m_nLockFd = fd;
            return 0;
        // Without a usable lock file, the run goes on unlocked.
        case LockTake::Skipped:
            return 0;
    }
    return 0;
}

// Unlike SingleProcessCheck, takes the lock whatever the mode; it is also true when the lock file
// could not be used, and false when another process holds the lock or the pid could not be
// written.
bool CProfilerApp::IsSingleProcess()
{
    int fd = -1;
    const LockTake t = TakeLockFile(fd);
    if (t == LockTake::Taken) m_nLockFd = fd;
    return t == LockTake::Taken || t == LockTake::Skipped;
}

int CProfilerApp::CloseFlock()
{
    PROF_LOG(TRACE, "  begin");
    if (m_nLockFd >= 0) {
        ::close(m_nLockFd);
        m_nLockFd = -1;
    }
    PROF_LOG(TRACE, "  end");
    return 0;
}

// ---------------------------------------------------------------------------
// Run
// ---------------------------------------------------------------------------

int CProfilerApp::Start()
{
    return Guarded(guard::kAbnormal, -1, [&]() -> int {
        if (!m_bIsInited) {
            std::printf("profiler is not inited, start fail and return. \n");
            return -1;
        }
        // The queue opens and the run begins first, since Put and the send calls refuse anything
        // while the run is not going.
        m_msgQueue.Open();
        m_run.Begin();
        // A known command runs instead of the timers and its result is Start's; an unknown name
        // falls through to a normal start.
        if (!m_strCommand.empty()) {
            auto it = m_mapCmd.find(m_strCommand);
            if (it == m_mapCmd.end()) {
                PROF_LOG(DEBUG, " No find the command %s. \n", m_strCommand.c_str());
            } else {
                // A command run starts no timer; a refused command fails the call.
                PROF_LOG(DEBUG, " ptArgvInfo.strParams.nCnt = %d \n", static_cast<int>(m_vecCommandParams.size()));
                // Run gets a copy, so the stored parameters stay as given.
                std::vector<std::string> params = m_vecCommandParams;
                const int r = it->second->Run(&m_strCommand[0], params);
                if (r != 0) PROF_LOG(ERROR, " [ERROR] pTask Run failed. ");
                return r;
            }
        }
        // Video mode starts neither the notification nor the timers.
        if (m_nVideoMode != 0) return 0;
        // The notification runs with true here and false in Stop.
        CTask* notify = new CNotifyTask(-1, nullptr, nullptr, true);
        notify->Run();
        notify->Destroy();
        return StartTimer();
    });
}

std::vector<T_TIMER_PLAN> CProfilerApp::TimerPlan() const
{
    const long I = nIntervalTime;
    std::vector<T_TIMER_PLAN> plan;
    auto util = [&] {
        plan.push_back({TimerKind::Util, 50});
        plan.push_back({TimerKind::Freq, 200 * I});
    };
    if (m_nTimerMode == 0) {
        if (m_nBandWidth != 0) {
        } else if (m_nMaxAiPerf != 0) {
            plan.push_back({TimerKind::Hardware, I});
        } else if (m_nTimeline != 0) {
        } else if (m_nUtilize != 0 || m_nSilentUtil != 0) {
            util();
        } else {
            plan.push_back({TimerKind::Hardware, I});
        }
    } else if (m_nTimerMode == 1) {
        if (m_nBandWidth != 0) {
            plan.push_back({TimerKind::BandWidth, 10 * I});
        } else if (m_nMaxAiPerf != 0) {
            plan.push_back({TimerKind::Hardware, I});
        } else if (m_nTimeline != 0) {
        } else if (m_nUtilize != 0) {
            util();
        } else {
            plan.push_back({TimerKind::Hardware, I});
        }
    } else if (m_nTimerMode == 2) {
        plan.push_back({TimerKind::Lib, I});
    }
    if (gWriteJson) plan.push_back({TimerKind::WriteJson, 100 * I});
    return plan;
}

int CProfilerApp::StartTimer()
{
    return Guarded(guard::kAbnormalShort, -1, [&]() -> int {
        m_vecTimers.clear();
        PROF_LOG(TRACE, " StartTimer begin ");
        PROF_LOG(TRACE, " StartTimer nIntervalTime = %d", nIntervalTime);
        // The timeline start takes the place of the sampling timers in timer
        // modes 0 and 1 (when no bandwidth or maximum-AI run comes first).
        const bool timeline = (m_nTimerMode == 0 || m_nTimerMode == 1) && m_nBandWidth == 0 && m_nMaxAiPerf == 0 &&
                              m_nTimeline != 0 && m_strTimelineFile.empty();
        // The timeline thread starts only when no timeline file was given; with a file, neither it
        // nor a sampling timer runs.
        if (timeline && StartPrfilerTimelineThread(*this) != 0) return -1;
        for (const T_TIMER_PLAN& t : TimerPlan()) {
            // The factory may give no timer for a kind; such an entry is skipped.
            std::shared_ptr<zvtools::CTimer> timer = m_timerFactory(t.kind, t.nPeriodMs);
            if (timer != nullptr) m_vecTimers.push_back(std::move(timer));
        }
        // The workload command starts after the timers, so sampling already runs when it begins.
        if (!m_strWorkCmd.empty()) StartCmd();
        PROF_LOG(TRACE, " StartTimer end");
        return 0;
    });
}

bool CProfilerApp::StopSeen()
{
    // Turns the handler's flag into RequestStop here, since RequestStop does more than a handler
    // should.
    if (gStopRequested.load()) {
        RequestStop();
        return true;
    }
    return !m_run.IsRunning();
}

// Returns true when ms passed with the run still going, and false as soon as a stop is seen; each
// wake-up rechecks, so a spurious wake or an eventfd read only shortens one wait.
bool CProfilerApp::WaitWhileRunning(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (StopSeen()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
        if (gStopSignalsBlocked.load() && m_nWakeFd >= 0) {
            // The program's main loop: the stop signals are taken only here
            // (their handler sets the flag and the wait ends); RequestStop
            // wakes it through the descriptor.
            pollfd wake{m_nWakeFd, POLLIN, 0};
            // E.g. 1.5 s left gives {1, 500000000}.
            timespec span{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
            // The eventfd is drained after a wake so the next ppoll blocks again; a signal that
            // makes ppoll fail with EINTR also just loops back to StopSeen.
            if (::ppoll(&wake, 1, &span, &gStopWaitMask) > 0) {
                uint64_t count = 0;
                (void)!::read(m_nWakeFd, &count, sizeof count);
            }
            continue;
        }
        // Nothing but RequestStop ends the run here: no polling.
        std::unique_lock<std::mutex> lock(m_waitMutex);
        // The predicate is read on each wake, and RequestStop's notify ends the wait early.
        m_waitCond.wait_for(lock, left, [this] { return !m_run.IsRunning(); });
    }
}

int CProfilerApp::TimelinePass() { return TimeLineClientInstance()->PrintTimeLine(); }

bool CProfilerApp::ViewOutputFailed()
{
    // Flushes what the view wrote: a write that fails now, or failed before,
    // ends the run at this refresh rather than when a signal comes. The
    // program says why once the run is torn down.
    int error = 0;
    if (!zvtools::StandardOutputFailed(error)) return false;
    FailRun();
    return true;
}

void CProfilerApp::EndRun(int code)
{
    int none = 0;
    // Only the first code is kept: it is stored only while m_nExitCode is still 0, e.g. EndRun(3)
    // then EndRun(5) leaves 3. Each call still requests the stop.
    m_nExitCode.compare_exchange_strong(none, code);
    RequestStop();
}

void CProfilerApp::RequestStop()
{
    m_bCmdDone = true;
    m_run.End();
    m_msgQueue.Close();
    // Not under m_waitMutex: the waiting loop itself may be the caller. A
    // wake-up lost between its check and its wait costs one poll period.
    m_waitCond.notify_all();
    if (m_nWakeFd >= 0) {
        // Adds 1 to the eventfd counter, making it readable so a waiting ppoll returns at once;
        // the result is ignored.
        const uint64_t one = 1;
        (void)!::write(m_nWakeFd, &one, sizeof one);
    }
    // Timeline consumers pausing on an empty ring, and producers sleeping
    // while their die's lead polls, see the end at once.
    ring_buffer_s::WakeAllReaders();
    CTableWatch::WakeAll();
    CRunEndWake::WakeAll();
}

int CProfilerApp::Loop()
{
    return Guarded(guard::kAbnormal, -1, [&]() -> int {
        PROF_LOG(TRACE, "  begin");
        // An interval below 1 becomes 1000 ms, e.g. when a loop count was given with no interval.
        if (m_nLoopInterval < 1) m_nLoopInterval = 1000;
        const bool video = m_nVideoMode != 0;
        if (m_nPrint != 0 && m_nDashboard != 0) {
            // The full-screen dashboard takes the place of the passes: the
            // monitor rows under their header line, refreshed every second.
            // It ends when the run stops (a stop request, a signal, a
            // collector ending the run), which ends this loop too, or when
            // its page could not be written.
            char header[160];
            // The header matches the monitor rows: device and die, type, signal name, then
            // maximum, minimum and average.
            std::snprintf(header, sizeof header, "%5s %10s  %-45s  %10s  %10s  %10s |", " D:D ", "Type", "SignalName",
                          "MAX", "MIN", "AVG");
            zvtools::zvtoolsTerminalDashboard(
                {header}, [](int) { return FirmwareData()->RefreshMonitor(); }, 1, false, &zvtools::TerminalRows,
                [this](unsigned int seconds) {
                    // The dashboard goes on while this is true: false once the view's output
                    // failed or a stop came during the wait.
                    return !ViewOutputFailed() && WaitWhileRunning(ProfilerWaitMs(static_cast<int>(seconds) * 1000));
                });
            // Turns a signal seen after the dashboard's last wait into RequestStop.
            StopSeen();
            return m_bRunFailed ? -1 : 0;
        }
        // pass counts from 1, so with m_nLoopCnt 3 the third pass ends the run. In video mode the
        // first pass prints without waiting and later waits come at the end, and m_nLoopGiven 0
        // makes a single pass.
        for (uint64_t pass = 1;; ++pass) {
            if (StopSeen()) return m_bRunFailed ? -1 : 0;
            if (!video && !WaitWhileRunning(m_nLoopInterval)) return m_bRunFailed ? -1 : 0;
            if (m_nPrint != 0) FirmwareData()->PrintfMonitor(nullptr, 0);
            if (m_bRunFailed) return -1;
            // The views stop at the pass whose output could not be written
            // (the timeline prints no view: its output is its profile).
            if (m_nPrint != 0 && m_nTimeline == 0 && ViewOutputFailed()) return -1;
            if (m_nLoopCnt != 0 && pass >= m_nLoopCnt) {
                RequestStop();
                return 0;
            }
            if (video) {
                if (m_nLoopGiven == 0) {
                    RequestStop();
                    return 0;
                }
                if (!WaitWhileRunning(m_nLoopInterval)) return 0;
            }
        }
    });
}

int CProfilerApp::StopTimer()
{
    return Guarded(guard::kAbnormalShort, -1, [&]() -> int {
        PROF_LOG(TRACE, " StopTimer begin ");
        // Stopping a timer waits until its running expiries have finished, so
        // no event can reach a released timer: no pause is needed between
        // stopping and releasing them.
        for (auto& t : m_vecTimers) t->StopTimer();
        m_vecTimers.clear();
        PROF_LOG(TRACE, " StopTimer end");
        return 0;
    });
}

int CProfilerApp::Stop()
{
    // The mutex is recursive because DeInit calls Stop while already holding it.
    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    if (!m_bIsInited) {
        std::printf("profiler is not inited, no need to stop and return. \n");
        return 0;
    }
    // Only the timers, the notification and the queue stop here; the threads, devices and lock
    // stay for DeInit.
    StopTimer();
    CTask* notify = new CNotifyTask(-1, nullptr, nullptr, false);
    notify->Run();
    notify->Destroy();
    // Messages left unread are dropped.
    ClearMesgQueue();
    return 0;
}

int CProfilerApp::ClearConfig()
{
    // Other holders of these shared cards, such as the data model given them in ConfigDevInfo, see
    // them disabled and without dies.
    for (auto& dev : m_vecDevInfo) {
        dev->bEnable = 0;
        dev->nDieCnt = 0;
        dev->vecDies.clear();
    }
    m_vecDevInfo.clear();
    return 0;
}

int CProfilerApp::DeInit()
{
    return Guarded(guard::kAbnormal, -1, [&]() -> int {
        std::lock_guard<std::recursive_mutex> lock(m_appMutex);
        if (!m_bIsInited) {
            std::printf("profiler is not inited, no need deinit and return. \n");
            return 0;
        }
        // Every mode is torn down, the video mode too: the next Init starts afresh.
        Stop();
        // Stop does not end the run; RequestStop wakes every waiter and collector before the
        // threads below are ended.
        RequestStop();
        // The collectors end before the tree and the data model they use go.
        StopPrfilerTimelineThread();
        // The pool ends before the card configuration is cleared: a sampling
        // round still queued or running walks it.
        ThreadPoolDeInit();
        PROF_LOG(INFO, "  ThreadPoolDeInit is ok \n");
        ClearConfig();
        m_bIsInited = false;
        PROF_LOG(INFO, "  MonitorDeInit is ok \n");
        DeviceFileDeInit();
        PROF_LOG(INFO, "  DeviceFileDeInit is ok \n");
        // The JSON file is written while the data model still holds the run's data, before its
        // DeInit.
        FirmwareData()->WriteJson2File();
        TimeLineClientInstance()->DeInit();
        FirmwareData()->DeInit();
        ClearProcessList();
        // The UDP endpoint and the lock go last, and ResetSettings makes the next Init start from
        // the defaults.
        CloseSocket();
        CloseFlock();
        ResetSettings();
        PROF_LOG(INFO, " This program terminates with the exit main. \n");
        PROF_LOG(INFO, "  Bye  !\n");
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Process list
// ---------------------------------------------------------------------------

int CProfilerApp::SetProInfo(void* records, int count)
{
    std::printf("Parser command ... \n");
    // With no records, nothing is replaced: the old list stays.
    if (records == nullptr || count <= 0) return -1;
    ClearProcessList();
    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    const unsigned char* bytes = static_cast<const unsigned char*>(records);
    for (int i = 0; i < count; ++i) {
        auto* p = new T_PROCESSS_INFO;
        // Each record is copied byte for byte, and its name is cut to stay terminated whatever the
        // caller put in the last byte.
        std::memcpy(p, bytes + static_cast<size_t>(i) * sizeof(T_PROCESSS_INFO), sizeof *p);
        p->szName[sizeof p->szName - 1] = '\0';
        m_vecProcInfo.push_back(p);
    }
    m_nProcCnt = count;
    // The data model gets value copies, not the owned pointers.
    FirmwareData()->SetProcessList(ProcessList());
    return 0;
}

int CProfilerApp::ClearProcessList()
{
    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    for (T_PROCESSS_INFO* p : m_vecProcInfo) delete p;
    m_vecProcInfo.clear();
    m_nProcCnt = 0;
    FirmwareData()->SetProcessList({});
    return 0;
}

std::vector<T_PROCESSS_INFO> CProfilerApp::ProcessList()
{
    std::lock_guard<std::recursive_mutex> lock(m_appMutex);
    std::vector<T_PROCESSS_INFO> out;
    if (m_nProcCnt <= 0) return out;
    for (const T_PROCESSS_INFO* p : m_vecProcInfo) out.push_back(*p);
    return out;
}

int CProfilerApp::ThreadPoolInit()
{
    return Guarded(guard::kAbnormal, -1, [&]() -> int {
        // Video mode runs no pool.
        if (m_nVideoMode != 0) return 0;
        // Two threads per online CPU; timer mode 0 caps them at 5, other modes at the core count
        // when known. E.g. 8 CPUs in mode 1 with 12 cores gives 12, and with no cores reported,
        // 16.
        const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
        int count = static_cast<int>(cpus > 0 ? cpus : 1) * 2;
        const int cores = FirmwareData()->CoreCount();
        if (m_nTimerMode == 0)
            count = std::min(count, 5);
        else if (cores != 0 && cores < count)
            count = cores;
        PROF_LOG(TRACE, "  nThreadNum = %d", count);
        return ThreadManage()->Init(count, true) ? 0 : -1;
    });
}

int CProfilerApp::ThreadPoolDeInit()
{
    return Guarded(guard::kAbnormal, -1, [&]() -> int {
        // DeInit runs only when the pool is initialised, so the teardown paths may call this
        // repeatedly.
        if (ThreadManage()->IsInitialized()) ThreadManage()->DeInit();
        return 0;
    });
}

int CProfilerApp::GetPcieInfo(void* dies, int count)
{
    // A query before Init builds the device tree first (once).
    if (FirmwareData()->DieCount() == 0) DeviceFileInit();
    return FirmwareData()->GetPcieInfo(dies, count);
}

// ---------------------------------------------------------------------------
// Message queue and local endpoint
// ---------------------------------------------------------------------------

int CProfilerApp::Put(std::string&& text)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        PROF_LOG(TRACE, " put str=%s", text.c_str());
        // Refused while no run is going, so nothing queues between runs.
        if (!m_run.IsRunning()) return -1;
        return m_msgQueue.Put(std::move(text)) ? 0 : -1;
    });
}

int CProfilerApp::SendToMesgQueue(std::string& text)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        if (!m_run.IsRunning()) return -1;
        PROF_LOG(TRACE, " send message= %s", text.c_str());
        // As a client, or without message sending, a message is dropped and 0 returned.
        if (gStartClient || !gSendMessage) return 0;
        if (!m_msgQueue.Put(text)) return -1;
        PROF_LOG(TRACE, " message put size=%ld", static_cast<long>(m_msgQueue.Size()));
        return 0;
    });
}

int CProfilerApp::SendToMesgQueue(char* buffer, int length)
{
    if (!m_run.IsRunning()) return -1;
    // The first 8 bytes are a header and are skipped, and a shorter buffer is accepted as empty;
    // the text ends at the first NUL or at length.
    if (buffer == nullptr || length < 8) return 0;
    std::string text(buffer + 8, strnlen(buffer + 8, static_cast<size_t>(length) - 8));
    return SendToMesgQueue(text);
}

int CProfilerApp::SendOnce(char* buffer, int length) { return gSendMessage ? SendToMesgQueue(buffer, length) : 0; }

int CProfilerApp::GetMesgFromQueue(char* out, int nLen)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        if (!m_run.IsRunning() || out == nullptr) return -1;
        std::string text;
        size_t need = 0;
        // The predicate sees the front message before it is removed, and it is taken only if it
        // fits with its 8-byte header, e.g. a 100-byte text needs nLen of at least 108.
        const zvtools::QueueTake t = m_msgQueue.Take(text, [&](const std::string& front) {
            need = front.size() + 8;
            return nLen >= 0 && need <= static_cast<size_t>(nLen);
        });
        PROF_LOG(TRACE, " message take size=%ld", static_cast<long>(m_msgQueue.Size()));
        if (t == zvtools::QueueTake::Closed) return -1;
        if (t == zvtools::QueueTake::Refused) {
            // The message stays queued for a larger buffer.
            PROF_LOG(ERROR, " message length=%d > nLen=%d sizeof=%ld", static_cast<int>(need - 8), nLen, 8L);
            return -1;
        }
        // The header is a zero word then the text length, in host byte order; the text follows
        // without a terminator, and its length is returned.
        const uint32_t head[2] = {0, static_cast<uint32_t>(text.size())};
        std::memcpy(out, head, sizeof head);
        std::memcpy(out + 8, text.data(), text.size());
        return static_cast<int>(text.size());
    });
}

int CProfilerApp::RecvOnce(char* out, int nLen) { return GetMesgFromQueue(out, nLen); }

int CProfilerApp::GetMsgFromQueue(std::vector<std::string>& out)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        PROF_LOG(TRACE, " GetMsgFromQueue m_bIsRuning=%d", m_run.IsRunning() ? 1 : 0);
        if (!m_run.IsRunning()) return -1;
        // Moves every queued message into out and returns how many.
        return static_cast<int>(m_msgQueue.TakeAll(out));
    });
}

void CProfilerApp::ClearMesgQueue() { m_msgQueue.Clear(); }

int CProfilerApp::CreateSocket(int port)
{
    // Any earlier socket is closed first, even when the new port is refused.
    m_udp.ClosetSocket();
    // A number that names no UDP port binds nothing (it would otherwise be
    // cut to 16 bits and bind some other port).
    if (port <= 0 || port > 65535) {
        PROF_LOG(ERROR, " invalid port %d", port);
        return -1;
    }
    m_udp.m_nPort = port;
    if (m_udp.CreateSocket() != 0) return -1;
    // Bind's result is the call's result.
    return m_udp.Bind();
}

int CProfilerApp::CloseSocket() { return m_udp.ClosetSocket(); }
