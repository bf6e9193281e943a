// CFirmwareData: the profiler's one store of what it knows about the selected
// hardware and of what it has sampled: the die list with the dies' command
// channels, the map from the device tree's die index to the die position,
// the core list per die, the list of checkpoint types, the hardware signal
// sets with their statistics, the sample stores and time-sync records, and
// the record buffers of the profile JSON files.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "profiler_run.h"
#include "zvtools_json.h"
#include "zvtools_uapi.h"

namespace zvtools {
class CSMI;
class CDie;
class CDevice;
}  // namespace zvtools

#pragma pack(push, 1)
// A profiled process on a die; byte-copied to and from library callers.
struct T_PROCESSS_INFO {
    uint32_t nPid;
    int32_t nDevNo;
    int32_t nDieId;
    int32_t nSysDieIndex;
    char szName[32];
};
#pragma pack(pop)
static_assert(sizeof(T_PROCESSS_INFO) == 48, "T_PROCESSS_INFO");
static_assert(offsetof(T_PROCESSS_INFO, nDevNo) == 4, "nDevNo");
static_assert(offsetof(T_PROCESSS_INFO, nDieId) == 8, "nDieId");
static_assert(offsetof(T_PROCESSS_INFO, nSysDieIndex) == 12, "nSysDieIndex");
static_assert(offsetof(T_PROCESSS_INFO, szName) == 16, "szName");

#pragma pack(push, 1)
// One die of the data model. Library callers receive byte copies of it and may
// hand records back to select cores, so its layout is fixed.
struct T_DIE_INFO {
    uint32_t nChipType;  // 0 kx5, 1 kx9
    uint32_t nDevId;
    uint8_t bUserSelected;
    uint32_t nDieIndex;     // position in the die list
    uint32_t nDieId;        // die id within its card (low 8 bits)
    uint32_t nSysDieIndex;  // the device tree's die index
    uint32_t nDevNo;        // card number
    zvtools::CSMI* pSmi;
    zvtools::CDie* pDie;
    zvtools::CDevice* pDevice;
    uint8_t baseInfo[256];  // the card's configuration block held by the die's channel
    int32_t nCoreUsed[36];  // 1: the core slot is used; slots 0-31 are used
};
#pragma pack(pop)
static_assert(sizeof(T_DIE_INFO) == 449, "T_DIE_INFO");
static_assert(offsetof(T_DIE_INFO, nDevId) == 4, "nDevId");
static_assert(offsetof(T_DIE_INFO, bUserSelected) == 8, "bUserSelected");
static_assert(offsetof(T_DIE_INFO, nDieIndex) == 9, "nDieIndex");
static_assert(offsetof(T_DIE_INFO, nDieId) == 13, "nDieId");
static_assert(offsetof(T_DIE_INFO, nSysDieIndex) == 17, "nSysDieIndex");
static_assert(offsetof(T_DIE_INFO, nDevNo) == 21, "nDevNo");
static_assert(offsetof(T_DIE_INFO, pSmi) == 25, "pSmi");
static_assert(offsetof(T_DIE_INFO, pDie) == 33, "pDie");
static_assert(offsetof(T_DIE_INFO, pDevice) == 41, "pDevice");
static_assert(offsetof(T_DIE_INFO, baseInfo) == 49, "baseInfo");
static_assert(offsetof(T_DIE_INFO, nCoreUsed) == 305, "nCoreUsed");

// Card configuration: one per card with at least one selected die. Holds
// containers, so it keeps its natural alignment.
struct T_DEV_INFO {
    uint32_t nType;  // 0 kx5, 1 kx9
    uint32_t nDevId;
    uint8_t bEnable;
    uint32_t nDieCnt;
    zvtools::CSMI* pSmi;  // channel of the card's first die
    T_DIE_INFO* pFirstDie;
    std::map<zvtools::CSMI*, zvtools::CSMI*> mapAdminSmi;  // die channel -> administering channel
    std::vector<T_DIE_INFO*> vecDies;                      // selected dies, in die-list order
    char szCardType[32];
    char szUuid[32];
    char szBusId[32];
    char szDdrSize[32];
};

// Core slots a die record carries, and those the profiler uses.
constexpr int kCoreSlots = 36;
constexpr int kUsedCoreSlots = 32;

// Fixed capacities of the per-die, per-card and per-die-id tables.
constexpr int kMaxDies = 512;
constexpr int kMaxCardNumbers = 32;
constexpr int kMaxDieIds = 16;

// One core of the core list. The record carries only the fields the
// profiler reads: the 1 MiB area that followed them was never read or
// written, and placing the records a MiB apart cost one page fault per core
// (thousands on a large host) at every start.
#pragma pack(push, 1)
struct T_CORE_INFO {
    int32_t nCoreIndex;  // running number over all dies
    uint16_t nCoreId;    // kind code
    int32_t nDieId;
    int32_t nDevNo;
    int32_t nSysDieIndex;
    int32_t nCoreNo;  // number within its kind
    char szName[32];  // "LMCU_0"
};
#pragma pack(pop)
static_assert(sizeof(T_CORE_INFO) == 54, "T_CORE_INFO");

struct T_MODEL_INFO {
    int32_t nIndex;
    int32_t nType;  // checkpoint type code
    char szName[32];
};

// One row of the core kinds every die has.
struct T_CORE_KIND {
    const char* szKind;
    int nCount;
    uint16_t nFirstId;
};
extern const T_CORE_KIND kCoreKinds[7];
// The core that stands for the card's driver, once per card.
extern const T_CORE_KIND kDriverCore;

// One row of the checkpoint-type list.
struct T_MODEL_ROW {
    int nType;
    const char* szName;
};
extern const T_MODEL_ROW kModelRows[28];

// Memory of the data model's buffers: zero pages mapped on demand, so what is
// never written is never resident.
struct ZeroPagesDeleter {
    size_t size;
    void operator()(void* p) const;
};
using ZeroPages = std::unique_ptr<void, ZeroPagesDeleter>;
ZeroPages MapZeroPages(size_t size);
// Zeroes bytes inside a zero mapping: whole pages are handed back (they read
// as zeros again without being touched), only the partial pages at the two
// ends are cleared by writing.
void ClearZeroPages(void* at, size_t size);

// ---- sample stores --------------------------------------------------------

#pragma pack(push, 1)
struct T_FREQ_INFO {
    int32_t nDevId;
    int32_t nIndex;  // position in the frequency list
    int32_t nDevNo;
    int32_t nDieId;
    int32_t nSysDieIndex;
    int64_t freqData[32];  // Hz, in the order of the chip's clock-name list
};
#pragma pack(pop)
static_assert(sizeof(T_FREQ_INFO) == 276, "T_FREQ_INFO");

// Snapshot of a die's counters over PCIe: ring counters at 0, AI utilisation
// counters at 48 (512 bytes kx5, 256 bytes kx9).
struct zvtools_performance_info {
    uint32_t ring[8];
    uint8_t reserved[16];
    uint8_t ai[512];
};
static_assert(offsetof(zvtools_performance_info, ai) == 48, "zvtools_performance_info");

// One utilisation sample of a die: the counters (raw in a die's first sample
// and in its base, increments otherwise), the four clocks in kHz (AI/control
// clock, VDSPCLK, DCLK, ECLK), the time stamp (ms since 1970) and the
// milliseconds since the die's previous sample (0 in its first).
struct T_PERF_DATA {
    zvtools_performance_info sample;
    uint32_t clocks[4];
    uint64_t nTimeStamp;
    int64_t nInterval;
};
static_assert(sizeof(T_PERF_DATA) == 592, "T_PERF_DATA");
static_assert(offsetof(T_PERF_DATA, clocks) == 560, "clocks");
static_assert(offsetof(T_PERF_DATA, nTimeStamp) == 576, "nTimeStamp");

// The samples a die keeps: at most this many, the oldest dropped first.
constexpr uint32_t kPerfListCap = 1201;

// A die's performance list: a ring of kPerfListCap slots in the data model's
// sample area (the slots of all dies side by side, slot by slot), so that a
// sample costs no allocation and the dies' newest samples share pages.
struct T_PERF_INFO {
    int32_t nDieIndex;
    int32_t nDevNo;
    int32_t nDieId;
    int32_t nSysDieIndex;
    uint32_t nFirst = 0;  // the ring slot of the oldest sample
    uint32_t nCount = 0;  // samples held
    // Sampling rounds in a row whose counter read failed (since the die's
    // last stored sample).
    uint32_t nFailedRounds = 0;
};

#pragma pack(push, 1)
// What GetPerfListInfo returns.
struct T_PERF_LIST_INFO {
    uint64_t nCount;   // samples queued
    uint32_t freq[4];  // kx5 CCLK, VDSPCLK, DCLK, ECLK; kx9 LCCLK, VDSPCLK, DCLK, ECLK
    T_PERF_DATA base;  // the die's base sample
};
#pragma pack(pop)
static_assert(sizeof(T_PERF_LIST_INFO) == 616, "T_PERF_LIST_INFO");

// The figures of one window: message counts per window, utilisation in
// hundredths of a percent (at most 10000).
struct T_AI_PERF_VDSP {
    uint64_t nUtil;
    uint64_t nHost2VdspAtVdsp;
    uint64_t nVdsp2HostAtVdsp;
};
struct T_AI_PERF {
    uint64_t nHost2Vdsp[4];  // counted at the host
    uint64_t nVdsp2Host[4];  // counted at the host
    uint64_t nVdsp2Ai;       // counted at the AI engine
    T_AI_PERF_VDSP vdsp[4];
    uint64_t nAiUtil;
    uint64_t nDecUtil[3];
    uint64_t nEncUtil[4];
};
static_assert(sizeof(T_AI_PERF) == 29 * 8, "T_AI_PERF");

// The windows of a die: 1, 20, 100 and 1200 samples.
constexpr int kAiPerfWindows[4] = {1, 20, 100, 1200};
struct T_AI_PERF_TAB {
    T_AI_PERF win[4];
};

struct T_BANDWIDTH {
    uint64_t counters[40];  // port p owns counters 8p to 8p+7
    uint64_t sampleTime;
    uint64_t elapsed;  // this sample's time minus the die's previous one
};
using T_DBANDWIDTH = std::vector<T_BANDWIDTH>;

// A stored previous memory-controller sample: four 24-byte blocks.
struct T_PERFMON_MC_DATA {
    uint32_t block[4][6];
};
static_assert(sizeof(T_PERFMON_MC_DATA) == 96, "T_PERFMON_MC_DATA");

struct T_BANDWIDTH_BASE {
    T_PERFMON_MC_DATA previous[10];  // slot side + 2 x port
    uint64_t sampleTime;             // the die's previous sample time
    uint64_t unused;
};
static_assert(sizeof(T_BANDWIDTH_BASE) == 976, "T_BANDWIDTH_BASE");

// The application's monitor selection: six words (3: video, 5: video aux).
struct T_PERFMON_FLAG {
    uint32_t word[6];
};
static_assert(sizeof(T_PERFMON_FLAG) == 24, "T_PERFMON_FLAG");

// Clock-name lists and the defaults of clocks that read 0 Hz.
extern const char* const kKx5ClockNames[12];
extern const char* const kKx9ClockNames[25];
struct T_CLOCK_DEFAULT {
    int nKx5Index;
    int nKx9Index;
    int64_t nHz;
};
extern const T_CLOCK_DEFAULT kClockDefaults[5];

// ---- hardware signal tables -----------------------------------------------

struct T_SIGNAL_INFO {
    uint32_t nType;         // 0 ODMA, 1 DLC, 2 memory controller, 3 encoder, 4 decoder
    uint32_t nSignalIndex;  // the counter select value (memory controller: port, half, counter)
    uint64_t nTotal;
    uint32_t nMin;  // smallest nonzero sample
    uint32_t nMax;
    uint32_t nSamples;
    char szTypeName[16];
    char szSignalName[128];
};

constexpr int kMaxSignalsPerSet = 1024;
struct T_HWSIGNAL_INFO {
    int32_t nDieVecIndex;
    int32_t nDieId;
    int32_t nSysDieIndex;
    int32_t nDevNo;
    int32_t nOdmaEnd;
    int32_t nOakEnd;
    int32_t nMCEnd;
    int32_t nEncodeEnd;
    int32_t nDecodeEnd;
    int32_t nCount;
    T_SIGNAL_INFO* ptSignal[kMaxSignalsPerSet];
};
static_assert(sizeof(T_HWSIGNAL_INFO) == 8232, "T_HWSIGNAL_INFO");

// (card << 26) | (die id << 22) | (group << 16) | signal index.
int SignalKey(int devNo, int dieId, uint32_t type, uint32_t index);

// One row of a fixed signal table.
struct T_SIGNAL_ROW {
    uint32_t nIndex;
    const char* szName;
};

// ---- profile JSON records -------------------------------------------------

#pragma pack(push, 1)
struct T_BDINFO {
    int32_t nDieIndex;
    uint64_t port[5];
    uint64_t begin;
    uint64_t end;
};
struct T_VIDEO_INFO {
    int32_t nDieIndex;
    int32_t nChannel;
    int32_t nVideoType;
    int32_t nBitrate;
    int64_t begin;
    int64_t end;
};
struct T_INTERRUPT_INFO {
    int32_t id;
    int32_t nDieIndex;
    int32_t nHardwareType;
    int32_t cnt;
    int64_t begin;
    int64_t end;
};
#pragma pack(pop)
static_assert(sizeof(T_BDINFO) == 60, "T_BDINFO");

// The send buffer's size and the longest record text it takes.
constexpr size_t kSendBufSize = 1u << 20;
constexpr size_t kMaxSendText = kSendBufSize - 8;

// Time-sync slots, and the bytes of all of them.
constexpr size_t kTimeSyncAllBytes = sizeof(core_time_sync_data_s) * 512;

// The video utilisation of a die: decoders 0-2, a slot nothing writes,
// encoders 0-3 (hundredths of a percent).
struct zvmlDieUtilize_struct {
    int32_t value[8];
};

struct zvtools_csramInfo_s;
struct zvtools_kx9_csramInfo_s;

// The figures of windows of counts[0..n-1] samples (each at most 4) over a
// performance list, with the die's current clocks.
void ComputeAiPerfWindows(const std::vector<T_PERF_DATA>& list, const int* counts, int nWindows,
                          const T_FREQ_INFO& freq, int chipType, T_AI_PERF* out);

// Two CSRAM snapshots 100 ms apart: the video cores' utilisation. Clocks of 0
// or less take 1000, 650 and 850 MHz. -1 when `out` is null, else 0.
int __GetAIUtilize(T_DIE_INFO* die, zvmlDieUtilize_struct* out, int vclkMHz, int dclkMHz, int eclkMHz);
// Replaces each video counter of `second` by its increment over `first`.
int __CalcCsramDeviation(const zvtools_csramInfo_s* first, zvtools_csramInfo_s* second);
int __CalcCsramDeviation(const zvtools_kx9_csramInfo_s* first, zvtools_kx9_csramInfo_s* second);
// The computation of __GetAIUtilize on the increments (CSRAM words).
void VideoUtilisationFromSnapshots(const uint32_t* delta, int chipType, int64_t elapsedNs, int vclkMHz, int dclkMHz,
                                   int eclkMHz, zvmlDieUtilize_struct* out);

class CFirmwareData {
public:
    CFirmwareData();
    ~CFirmwareData();
    CFirmwareData(const CFirmwareData&) = delete;
    CFirmwareData& operator=(const CFirmwareData&) = delete;

    // Clears the model for a run and binds the run it reads its settings,
    // stop and message outlet through; DeInit clears it and binds the
    // detached run again.
    int Init(CProfilerRun& run);
    int DeInit();
    // The run the model is bound to (the detached run when none is).
    CProfilerRun& Run() const { return *m_pRun.load(std::memory_order_acquire); }
    const ProfilerSettings& Settings() const { return Run().Settings(); }

    // Builds the die list from the device tree: 0, or -1 after its message
    // when a card, die or channel is missing.
    int SetPcieInfo();
    int ClearDieList();
    // Appends a copy of the record as the next die (its nDieIndex is set to
    // the position). For building a die list without a device tree.
    int AppendDie(const T_DIE_INFO& die);
    // Copies at most `count` die records into `dst`; the number copied or -1.
    int GetPcieInfo(void* dst, int count);

    int SetDieIndexMap();
    int GetDieNindex(unsigned long long sysDieIndex);

    // Marks the dies of (devId, dieId) selected. 0, or -1 after "invalid
    // dieid:%d for dev%d" when none matched and die ids were given.
    int setUserDieInfo(int devId, int dieId, bool dieIdsGiven);

    int SetCoreListInfo(bool withSignals);
    int ClearCoreList();
    int SetCoreUsedFlag(int die, int core, int value);
    int SetALLCoreUsedFLag(int value);

    int SetModelListInfo();
    int ClearModelList();

    // The card configuration list of the run (shared entries).
    void SetDevInfoList(const std::vector<std::shared_ptr<T_DEV_INFO>>& list);

    // Read access for the application and the tests.
    int DieCount() const { return nDieCount; }
    int CoreCount() const { return nCoreCount; }
    int ModelCount() const { return nModelCount; }
    std::vector<T_DIE_INFO*>& DieList() { return m_vecDies; }
    const std::vector<T_CORE_INFO*>& CoreList() const { return m_vecCores; }
    const std::vector<T_MODEL_INFO*>& ModelList() const { return m_vecModels; }
    const std::vector<T_DIE_INFO>& UserDieList() const { return m_vecUserDies; }
    const std::vector<std::shared_ptr<T_DEV_INFO>>& DevInfoList() const { return m_vecDevInfo; }
    bool BuffersMapped() const { return m_pShareMem != nullptr; }

    // ---- sample stores ----------------------------------------------------
    int SetFreqList();
    int UpdateFreqData(int die, T_FREQ_INFO* src, int chipType);
    int ClearFreqList();
    int SetPerfList();
    int UpdatePerfList(int die, T_PERF_DATA& sample);
    // A sampling round whose counter read of the die failed (it stores no
    // sample); the next stored sample ends the run of failures.
    void NotePerfReadFailed(int die);
    uint32_t PerfFailedRounds(int die);
    int UpdatePerfBase(int die, T_PERF_DATA* sample, unsigned long len);
    T_PERF_LIST_INFO GetPerfListInfo(int die, int chipType);
    int SetAIPerfDataTab();
    int GetPerformanceData(int dieIndex, zvtools_performance_info* out, int chipType);
    int SetBandWidthList();
    int SetBandWidthInitFlag();
    int UpdateBandWidth(int die, int jsonDie, T_BANDWIDTH& sample);
    int InitMCData();
    int SetMCDataInited();
    int UpdateMCBackupBuf(char* buf, T_PERFMON_MC_DATA* mc, int dir);
    T_PERFMON_MC_DATA* MCData(int set);
    T_BANDWIDTH_BASE* BandWidthBase(int die);
    int SetMaxAiPerfData(int dlc, unsigned value, int sysDieIndex);
    int PrintfMaxSignal();
    void SetPerfMonFlag(T_PERFMON_FLAG flag);
    int SetCoreTimeSync();
    int updateCoreTimeSyncData(core_time_sync_data_s& rec, int die);
    int getCoreTimeSyncByIndex(core_time_sync_data_s& rec, int die);
    int getPcieTimeSync(core_time_sync_data_s* out, int len);
    std::vector<std::string> RefreshMonitor();
    int CheckVideoVersion(const void* data, int len);

    // ---- video statistics console (print_profile.cpp) ----------------------
    // One screen of the video mode; -1 (the run fails) when the area is refused.
    int PrintfConsoleVideoMonitor();
    // The library form: the load entries of `cmd` 5 into `out`; -1 when the
    // area is refused, else 0.
    int GetVideoMonitorData(int cmd, char* out, int length);
    // Parses and sorts an area read into the statistics buffer (0 on refusal).
    int sortEncodeBusiStatisBuf(char* buf, int len, int* version);

    // ---- AI performance figures and the console ----------------------------
    // One window of `count` samples over the die's list into `out`; -1 for
    // another chip kind than 0 and 1.
    int GetPerformancebyCount(int count, T_AI_PERF* out, int die, int chipType);
    // The four windows of every watched die into the result table.
    int GetPerformance();
    // A copy of a die's result row (under the lock).
    T_AI_PERF_TAB AiPerfTab(int die);
    // A copy of a die's frequency record; false (all zero) when it has none.
    bool FreqOf(int die, T_FREQ_INFO& out);
    // The columns of the utilisation screen (1s, 5s) whose window holds no
    // counter that was read: the die's reads failed for the whole window, or
    // it has no increment yet and its reads fail.
    void UnreadColumns(int die, bool (&unread)[2]);
    int PrintAiPerformance();
    int PrintResnet50();
    // One console pass of the run's view; a null buffer prints to standard output.
    int PrintfMonitor(char* buffer, int length);
    void PrintBandWidth();
    void PrintBandWidthDebug();

    // Copies for the console and the tests, taken under the data mutex.
    size_t PerfQueueSize(int die);
    std::deque<T_PERF_DATA> PerfQueue(int die);
    std::vector<T_FREQ_INFO> FreqList();
    std::vector<T_BANDWIDTH> BandWidthList(int die);
    uint32_t MaxAiPerfCell(int card, int dieId, int dlc);

    // ---- hardware signal tables -------------------------------------------
    int SetHardwareSignalList();
    int ClearHardwareSignalList();
    T_HWSIGNAL_INFO* GetHWSignalByDieIndex(int sysDieIndex);
    void SetODMASignal(T_HWSIGNAL_INFO* set, int devNo, int dieId);
    void SetDLCSignal(T_HWSIGNAL_INFO* set, int devNo, int dieId);
    void SetMCSignal(T_HWSIGNAL_INFO* set, int devNo, int dieId);
    void SetEncodeSignal(T_HWSIGNAL_INFO* set, int devNo, int dieId);
    void SetDecodeSignal(T_HWSIGNAL_INFO* set, int devNo, int dieId);
    int SetSignalData(int key, unsigned value, int reset);
    const std::vector<T_HWSIGNAL_INFO*>& HWSignalList() const { return m_vecHWSignal; }
    // The programming round counter of the hardware monitors (0 to 99,999,999).
    int SignalRound() const { return nCurIndex; }
    void AdvanceSignalRound() { nCurIndex = nCurIndex >= 99999999 ? 0 : nCurIndex + 1; }
    void SetSignalRound(int round) { nCurIndex = round; }
    bool McDataInited()
    {
        Lock lock(m_mutex);
        return bMcDataInited;
    }
    bool BandWidthInited()
    {
        Lock lock(m_mutex);
        return bBandWidthInited;
    }
    int HwSignalCount() const { return nHwSignalCount; }
    // The record under a key, or null; statistics are read under the lock.
    const T_SIGNAL_INFO* FindSignal(int key);
    bool SignalStats(int key, T_SIGNAL_INFO& out);

    // ---- profile JSON file ------------------------------------------------
    // The profiled processes whose header records lead the files (the
    // application hands its list over whenever it changes).
    void SetProcessList(const std::vector<T_PROCESSS_INFO>& list);
    int CheckJsonPath();
    // Sets the output folder and the base file name directly.
    void SetJsonPath(const std::string& folder, const std::string& name);
    const std::string& JsonPath() const { return strJsonPath; }
    const std::string& JsonName() const { return strJsonName; }
    int AppendJsonValue(zvtools::CZvtoolsJson& record, bool send);
    // Appends a copy of one record to the current buffer (not sent).
    int AppendRecord(const rapidjson::Value& record);
    int SetJsonHeader();
    int ChangeJsonFile();
    int WriteJson2File();
    int WriteJsonFile(const char* fileName, const rapidjson::Value& records);
    int SetCurIndex();
    int SetJsonValue(T_BANDWIDTH* sample, int dieIndex);
    int SetJsonValue(const void* chan, const void* stat, int dieIndex, long time);
    int SetJsonValue(T_INTERRUPT_INFO* info, int, void*, int sysDieIndex);
    int CurIndex() const { return cur_index; }
    bool RecordsWanted() const;
    // Records in the current buffer (under the lock).
    size_t CurrentRecordCount();
    // The current buffer as compact JSON text (under the lock).
    std::string CurrentBufferText();

private:
    struct Lock {
        explicit Lock(pthread_mutex_t& m) : mutex(m) { pthread_mutex_lock(&mutex); }
        ~Lock() { pthread_mutex_unlock(&mutex); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        pthread_mutex_t& mutex;
    };

    int nCoreCount = 0;
    std::vector<T_CORE_INFO*> m_vecCores;
    std::vector<ZeroPages> m_vecCoreBlocks;  // the mappings the core records live in
    int nDieCount = 0;
    std::vector<T_DIE_INFO*> m_vecDies;
    int nModelCount = 0;
    std::vector<T_MODEL_INFO*> m_vecModels;
    std::vector<T_DIE_INFO> m_vecUserDies;
    std::map<unsigned long long, int> m_mapDieIndex;
    std::vector<std::shared_ptr<T_DEV_INFO>> m_vecDevInfo;
    pthread_mutex_t m_mutex;
    pthread_mutexattr_t m_mutexAttr;
    std::atomic<CProfilerRun*> m_pRun{&DetachedRun()};
    ZeroPages m_pSendBuf;   // 1 MiB
    ZeroPages m_pShareMem;  // 64 MiB, device shared-memory reads
    ZeroPages m_pPcieBuf;   // 1 MiB

    // Hardware signal sets and the statistics map (not owning).
    int nHwSignalCount = 0;
    int nCurIndex = 0;
    std::vector<T_HWSIGNAL_INFO*> m_vecHWSignal;
    std::map<int, T_SIGNAL_INFO*> m_mapSignalInfo;
    void AppendSignals(T_HWSIGNAL_INFO* set, int devNo, int dieId, uint32_t type, const char* typeName,
                       const T_SIGNAL_ROW* rows, size_t count);
    int AppendSignal(T_HWSIGNAL_INFO* set, int devNo, int dieId, uint32_t type, const char* typeName, uint32_t index,
                     const char* name);

    // Sample stores.
    int nPerfListCount = 0;
    std::vector<T_PERF_INFO> m_vecPerf;
    // The dies' sample rings: slot k of die d at k x dies + d.
    ZeroPages m_perfArea;
    size_t m_nPerfAreaDies = 0;
    T_PERF_DATA& PerfSlot(size_t die, uint32_t slot);
    void MapPerfArea();
    int nFreqCount = 0;
    std::vector<T_FREQ_INFO*> m_vecFreq;
    int nAiPerfTabCount = 0;
    std::vector<T_AI_PERF_TAB> m_vecAiPerfTab;
    std::vector<T_DBANDWIDTH> m_vecBandWidth;
    struct Stores;
    // The fixed per-die arrays, on a zero mapping of their own: only the
    // slots of the dies in use ever become resident.
    ZeroPages m_storesPages;
    Stores* m_pStores = nullptr;
    void ResetStores();
    bool bMcDataInited = false;
    bool bBandWidthInited = false;
    T_PERFMON_FLAG tPerfMonFlag{};
    bool DieSlotOk(int die, const char* what);
    void WindowsOfDie(const T_DIE_INFO& die);
    const std::vector<T_PERF_DATA>& PerfListCopy(int die);
    int PrintSignalTable(char* buffer, int length);

    // Profile JSON file.
    int cur_index = 0;
    std::unique_ptr<zvtools::CZvtoolsJson> m_pJsonBuf[2];
    size_t m_nLeadHeaders[2] = {0, 0};  // header records at the start of each buffer
    size_t m_nHeaderAppends = 0;        // header records appended so far
    bool bHeaderWritten = false;
    bool bChangeIdle = true;
    std::string strJsonPath, strJsonName;
    std::vector<T_PROCESSS_INFO> m_vecProcesses;
    int SetJsonHeaderByModel();
    int SetJsonHeaderByHardware(zvtools::CZvtoolsJson& scratch);
    int SetJsonHeaderByModelType(zvtools::CZvtoolsJson& scratch);
    int AppendHeader(zvtools::CZvtoolsJson& scratch);
    zvtools::CZvtoolsJson& CurrentBuffer() { return *m_pJsonBuf[cur_index % 2]; }
    void ResetJsonState();
};

// The fixed per-die arrays of the data model (512 die slots; the maximum-AI
// table 32 card numbers x 16 die ids x 8 DLC units).
struct CFirmwareData::Stores {
    T_PERF_DATA perfBase[kMaxDies];
    T_BANDWIDTH_BASE bandWidthBase[kMaxDies];
    T_PERFMON_MC_DATA mcData[kMaxDies];
    uint32_t maxAiPerf[kMaxCardNumbers][kMaxDieIds][8];
    core_time_sync_data_s timeSync[kMaxDies];
};

// The profiler's data model (one per process).
CFirmwareData* FirmwareData();
