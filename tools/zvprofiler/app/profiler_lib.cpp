// The library entry functions: thin facades over the one CProfilerApp. Each
// catches every exception and returns its failure value.
#include "profiler_lib.h"

#include <cstring>

#include "profiler.h"
#include "profiler_guard.h"
#include "profiler_log.h"
#include "zvprofiler_stamp.h"

T_ARGV_INFO::T_ARGV_INFO()
    : nVideo(0),
      nVideoTrace(0),
      nPrint(0),
      nDashboard(0),
      nVideoAux(0),
      nLoopInterval(0),
      nIntervalTime(0),
      nAuxPeriod(0),
      nTimerMode(0),
      nDieInfoCnt(0),
      pDieInfo(nullptr),
      nProcCnt(0),
      pProcInfo(nullptr),
      nSignalType(0),
      nSignalFlag(0),
      nTypeFlag(0),
      nUtilize(0),
      nVideoOpt(0),
      nMaxAiPerf(0),
      nMaxAiPerfParam(0),
      nDevFlag(0),
      nDieFlag(0),
      nLogLevelFlag(0),
      nLogLevel(4),
      nReserved(0),
      nBandWidth(0),
      nDetail(0),
      ucJsonMask(0xff),
      nKeepVideoData(1),
      nTimeline(0),
      nSilentUtil(0),
      nJsonFlags(0),
      pProfConfig(nullptr),
      nLoopGiven(0)
{
    // The member initializers leave the two fixed arrays untouched, so the body zeroes them: an
    // empty command word, and strParams with nCnt 0 and every parameter text empty.
    std::memset(szCommand, 0, sizeof szCommand);
    std::memset(&strParams, 0, sizeof strParams);
}

namespace {

// This has static storage, so the pointer get_version_profiler returns stays valid for the whole
// program. One source stamp fills both the tool line and the common line.
const char kVersionText[] =
    "tool_profiler 3.1.0\n"
    "tool_profiler: " ZVPROFILER_SOURCE_STAMP
    "\n"
    "common: " ZVPROFILER_SOURCE_STAMP
    "\n"
    "Build: " ZVPROFILER_BUILD_STAMP " Release";

// Adapts any callable to the int-returning form that Guarded takes, always with the kCrash
// category. The failure value is what the entry returns in place of f's result.
template <typename F>
int Guard(int failure, F&& f)
{
    return Guarded(guard::kCrash, failure, [&]() -> int { return f(); });
}

}  // namespace

int init_profiler(void* record)
{
    return Guard(-1, [&] { return ProfilerApp()->Init(record); });
}

int deinit_profiler()
{
    return Guard(-1, [] { return ProfilerApp()->DeInit(); });
}

const char* get_version_profiler() { return kVersionText; }

int start_profiler()
{
    return Guard(-1, [] {
        // Queued messages are dropped before Start, so readers of this run do not receive any left
        // over from an earlier one.
        ProfilerApp()->ClearMesgQueue();
        return ProfilerApp()->Start();
    });
}

int loop_profiler()
{
    return Guard(-1, [] {
        const int r = ProfilerApp()->Loop();
        // A run a collector ended returns the collector's code.
        const int code = ProfilerApp()->ExitCode();
        // For example, if Loop returns 0 after a collector set code 3, the result is 3; with no
        // collector code, Loop's -1 passes through unchanged.
        return code != 0 ? code : r;
    });
}

int stop_profiler()
{
    // Both the lambda's result and the failure value are 0, so stop_profiler returns 0 whether or
    // not anything throws.
    return Guard(0, [] {
        CProfilerApp* app = ProfilerApp();
        app->RequestStop();
        // A run without a timeline returns right after the request. A timeline run pauses first,
        // then drops whatever reached the queue in the meantime.
        if (app->IsTimeline() == 0) return 0;
        ProfilerPause(1000);
        app->ClearMesgQueue();
        return 0;
    });
}

int profiler_read(char* buffer, int length)
{
    return Guard(-1, [&] { return ProfilerApp()->RecvOnce(buffer, length); });
}

int profiler_read_vec(std::vector<std::string>& out)
{
    return Guard(-1, [&] { return ProfilerApp()->GetMsgFromQueue(out); });
}

int profiler_put(const char* text)
{
    // A null text gives -1 without touching the app; otherwise the text is copied into a
    // std::string for Put.
    return Guard(-1, [&] { return text == nullptr ? -1 : ProfilerApp()->Put(std::string(text)); });
}

int profiler_setport(int port)
{
    return Guard(0, [&] {
        // Port 0 selects kProfilerPort, so profiler_setport(0) uses 54320. CreateSocket's result
        // is ignored, and the entry returns 0 even on an exception.
        ProfilerApp()->CreateSocket(port == 0 ? kProfilerPort : port);
        return 0;
    });
}

int profiler_write(char* buffer, int length)
{
    return Guard(-1, [&] { return ProfilerApp()->SendOnce(buffer, length); });
}

int profiler_get_pcie_info(void* dies, int count)
{
    return Guard(-1, [&] { return ProfilerApp()->GetPcieInfo(dies, count); });
}

int profiler_getPidInfo(void* records, int count)
{
    return Guard(-1, [&] { return ProfilerApp()->GetPidInfo(records, count); });
}

int profiler_get_default_param(void* record)
{
    return Guard(-1, [&] { return ProfilerApp()->GetDefaultParam(record); });
}

int profiler_version(char* buffer, int length)
{
    return Guard(-1, [&] { return ProfilerApp()->GetProductionVersion(buffer, length); });
}

int get_video_utilize(char* buffer, int length)
{
    return Guard(-1, [&] { return ProfilerApp()->GetVideoUtilize(buffer, length); });
}

int export_json_file(const char* data, const char* format, const char* folder, int dataKind)
{
    return Guard(-1, [&] { return ProfilerApp()->ExportJsonFile(data, format, folder, dataKind); });
}

int profiler_printf(char* buffer, int length)
{
    return Guard(-1, [&] { return ProfilerApp()->PrintfProfiler(buffer, length); });
}

int ProfilerStart(zvmlProfConfig_t* config)
{
    return Guard(-1, [&] { return ProfilerApp()->StartProfiler(config); });
}

int ProfilerStop()
{
    // The failure value is 0, as for stop_profiler, so a stop request reports no failure even if
    // it throws.
    return Guard(0, [] { return ProfilerApp()->StopProfiler(); });
}
