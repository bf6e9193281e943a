// The profiler's library entry functions and the parameter record of a run.
//
// The program entry (zvprofiler.cpp) fills a T_ARGV_INFO from its command
// line and drives a run through these functions; a program built with the
// profiler's core drives it the same way. They are internal to the program:
// the executable exports none of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Command parameters: up to 256 texts of at most 1,023 characters each.
constexpr int kMaxCommandParams = 256;
constexpr int kCommandParamSize = 1024;
constexpr int kCommandWordSize = 256;

struct T_CMD_PARAMS {
    uint32_t nCnt;
    char szParam[kMaxCommandParams][kCommandParamSize];
    char* operator[](int i) { return szParam[i]; }
    const char* operator[](int i) const { return szParam[i]; }
};

// The parameter record of a run. It holds containers, so it keeps its natural
// alignment; it never crosses a process boundary.
struct T_ARGV_INFO {
    uint32_t nVideo;
    uint32_t nVideoTrace;
    uint32_t nPrint;
    uint32_t nDashboard;
    uint32_t nVideoAux;
    uint32_t nLoopInterval;
    uint32_t nIntervalTime;
    uint32_t nAuxPeriod;
    uint32_t nTimerMode;
    uint32_t nDieInfoCnt;
    void* pDieInfo;  // T_DIE_INFO[nDieInfoCnt]
    uint32_t nProcCnt;
    void* pProcInfo;  // T_PROCESSS_INFO[nProcCnt]
    uint32_t nSignalType;
    uint32_t nSignalFlag;
    uint32_t nTypeFlag;
    uint32_t nUtilize;
    std::vector<uint32_t> vecSignalIds;
    uint32_t nVideoOpt;
    uint32_t nMaxAiPerf;
    uint32_t nMaxAiPerfParam;
    uint32_t nDevFlag;
    uint32_t nDieFlag;
    std::vector<uint32_t> vecDevIds;
    std::vector<uint32_t> vecDieIds;
    uint32_t nLogLevelFlag;
    uint32_t nLogLevel;
    std::vector<uint32_t> vecLoop;
    uint32_t nReserved;
    uint32_t nBandWidth;
    uint32_t nDetail;
    uint8_t ucJsonMask;
    uint32_t nKeepVideoData;
    uint32_t nTimeline;
    std::string strWorkCmd;
    uint32_t nSilentUtil;
    int32_t nJsonFlags;
    std::vector<std::string> vecFormat;
    void* pProfConfig;
    uint32_t nLoopGiven;
    char szCommand[kCommandWordSize];
    T_CMD_PARAMS strParams;

    // Zero-filled, then the entry's initial values: log level 4, every
    // monitor kind in the JSON mask, video statistics kept.
    T_ARGV_INFO();
};

// The library configuration record of a one-call run (ProfilerStart).
constexpr int kProfConfigTextSize = 256;
struct zvmlProfConfig_t {
    int32_t format;                     // 0 "csv", 1 "traceview", 2 "all"; other values keep the format
    char folder[kProfConfigTextSize];   // output folder, NUL-terminated
    char command[kProfConfigTextSize];  // workload command line, NUL-terminated
};

// Result of init_profiler (and ProfilerStart) when another profiler holds the
// single-instance lock.
constexpr int kProfilerLocked = 0x20000;
// The local endpoint's default port.
constexpr int kProfilerPort = 54320;

extern "C" {
int init_profiler(void* record);
int deinit_profiler();
const char* get_version_profiler();
int start_profiler();
int loop_profiler();
int stop_profiler();
int profiler_read(char* buffer, int length);
int profiler_put(const char* text);
int profiler_setport(int port);
int profiler_write(char* buffer, int length);
int profiler_get_pcie_info(void* dies, int count);
int profiler_getPidInfo(void* records, int count);
int profiler_get_default_param(void* record);
int profiler_version(char* buffer, int length);
int get_video_utilize(char* buffer, int length);
// dataKind 0: `data` names a profile JSON file; 1: `data` is the JSON text.
int export_json_file(const char* data, const char* format, const char* folder, int dataKind);
// One whole timeline run (with the configuration's workload); blocks until
// the workload ends or ProfilerStop (or stop_profiler) is called.
int ProfilerStart(zvmlProfConfig_t* config);
int ProfilerStop();
// Takes every queued message (a C++ argument, a plain symbol all the same).
int profiler_read_vec(std::vector<std::string>& out);
}
// The one entry whose symbol keeps its argument types.
int profiler_printf(char* buffer, int length);
