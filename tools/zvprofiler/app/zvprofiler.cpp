// The program entry of zvprofiler.
#include "zvprofiler.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <cxxopts.hpp>

#include "profiler.h"
#include "profiler_log.h"
#include "timeline.h"
#include "zvtools_console.h"

namespace {

const char kVersion[] = "zvprofiler 3.1.0";
const char kBuildText[] =
    "zvprofiler: sw_v3_1 94f24c7 2024-02-28 10:24:33 +0800\n"
    "common: sw_v3_1 38bed7c 2024-02-28 18:20:38 +0800\n"
    "Build: 20240304_200217 On: aarch64 CentOS Linux 7 (AltArch) Release";

const char* const kHelpLines[] = {
    "--help                       print help information",
    "--version                    print version information",
    "--video         -v           trace video information",
    "                             usage: ./zvprofiler -v <opt> [-d] <device> [-i] <die>",
    "                             <opt>: 0:basic param; 1:encode param; 2:decode param;",
    "                             3:RC param; 4:all param; 5:video utilization;",
    "                             example: ./zvprofiler -v 0",
    "--utilize       -f           show utilization & performance",
    "                             usage: ./zvprofiler -f [-d] <device> [-i] <die>",
    "                             example: ./zvprofiler -f -d 0,1 -i 0,1",
};

const char kParseError[] = "[ERROR]: parse command error,please query information.";

// The options library quotes names typographically; ours are plain apostrophes.
std::string PlainQuotes(std::string text)
{
    for (const char* q : {"\xe2\x80\x98", "\xe2\x80\x99"}) {
        for (size_t at = text.find(q); at != std::string::npos; at = text.find(q, at + 1)) text.replace(at, 3, "'");
    }
    return text;
}

cxxopts::Options MakeOptions()
{
    cxxopts::Options options("zvprofiler", "profiler - command line options");
    options.add_options()("command", "", cxxopts::value<std::string>())(
        "positional", "", cxxopts::value<std::vector<std::string>>())("help", "Print help")(
        "version", "Print version information")("version-build", "Print build version information")(
        "v,video", "show video trace information", cxxopts::value<uint32_t>()->default_value("0"))(
        "d,deviceid", "Device ID, default is 0", cxxopts::value<std::vector<uint32_t>>()->default_value("0"))(
        "i,dieid", "Die index, default is 0", cxxopts::value<std::vector<uint32_t>>()->default_value("0"))(
        "loop", "set max loop times", cxxopts::value<std::vector<uint32_t>>()->default_value("0,1000"))(
        "f,utilize", "show utilization & performance")(
        "json", "set write json format", cxxopts::value<int32_t>()->default_value("0"))("x,timeline",
                                                                                        "read model info from ddr");
    options.parse_positional({"command", "positional"});
    return options;
}

ParseOutcome StoreCommand(T_ARGV_INFO* rec, const cxxopts::ParseResult& r)
{
    const std::string word = r.count("command") != 0 ? r["command"].as<std::string>() : std::string();
    if (word.empty()) {
        std::printf("[ERROR]: missing valid command or command is unknown!\n");
        help();
        return ParseOutcome::Refused;
    }
    if (word.size() >= kCommandWordSize) {
        std::printf(" The parameter is too large for [%s] \n", word.c_str());
        return ParseOutcome::Error;
    }
    std::snprintf(rec->szCommand, sizeof rec->szCommand, "%s", word.c_str());
    std::vector<std::string> params;
    if (r.count("positional") != 0) params = r["positional"].as<std::vector<std::string>>();
    rec->strParams.nCnt = static_cast<uint32_t>(std::min<size_t>(params.size(), kMaxCommandParams));
    for (size_t i = 0; i < params.size(); ++i) {
        if (i >= static_cast<size_t>(kMaxCommandParams)) {
            std::printf("  Too many parameters   [%d]   \n", static_cast<int>(params.size()));
            return ParseOutcome::Error;
        }
        if (params[i].size() >= static_cast<size_t>(kCommandParamSize)) {
            std::printf(" The parameter is too large for [%s] \n", params[i].c_str());
            return ParseOutcome::Error;
        }
        std::snprintf(rec->strParams[static_cast<int>(i)], kCommandParamSize, "%s", params[i].c_str());
    }
    return ParseOutcome::Run;
}

ParseOutcome Parse(T_ARGV_INFO* rec, int argc, char** argv)
{
    cxxopts::Options options = MakeOptions();
    const cxxopts::ParseResult r = options.parse(argc, argv);
    rec->nLogLevel = 6;
    if (r.count("help") != 0) {
        help();
        return ParseOutcome::Done;
    }
    rec->vecLoop = r["loop"].as<std::vector<uint32_t>>();
    rec->vecDevIds = r["deviceid"].as<std::vector<uint32_t>>();
    rec->vecDieIds = r["dieid"].as<std::vector<uint32_t>>();
    rec->nVideoOpt = r["video"].as<uint32_t>();
    rec->nJsonFlags = r["json"].as<int32_t>();
    if (r.count("loop") != 0) {
        rec->nLoopGiven = 1;
        if (rec->vecLoop.size() == 1) {
            rec->nLoopInterval = 1000;
        } else if (rec->vecLoop.size() == 2) {
            rec->nLoopInterval = rec->vecLoop[1];
        } else {
            std::printf("invalid parameter for --loop\n");
            help();
            return ParseOutcome::Refused;
        }
    }
    if (r.count("deviceid") != 0) rec->nDevFlag = 1;
    if (r.count("dieid") != 0) rec->nDieFlag = 1;
    if (r.count("version") != 0) {
        std::printf("version: %s\n", kVersion);
        return ParseOutcome::Done;
    }
    if (r.count("version-build") != 0) {
        std::printf("version: %s\n", kVersion);
        std::printf("build:   %s\n", kBuildText);
        return ParseOutcome::Done;
    }
    if (r.count("video") != 0) {
        rec->nVideo = rec->nVideoTrace = rec->nPrint = 1;
        if (rec->nVideoOpt > 5) {
            std::printf("invalid param for --video\n");
            help();
            return ParseOutcome::Refused;
        }
        return ParseOutcome::Run;
    }
    if (r.count("utilize") != 0) {
        rec->nUtilize = 1;
        rec->nPrint = 1;
        return ParseOutcome::Run;
    }
    if (r.count("timeline") != 0) {
        rec->nJsonFlags = 3;
        rec->nTimeline = 1;
        rec->nPrint = 1;
        return ParseOutcome::Run;
    }
    return StoreCommand(rec, r);
}

}  // namespace

void help()
{
    std::string text;
    for (const char* line : kHelpLines) text.append(line).append("\n");
    std::puts(text.c_str());
}

ParseOutcome ParseCommandLine(T_ARGV_INFO* record, int argc, char** argv)
{
    if (record == nullptr) return ParseOutcome::Error;
    try {
        return Parse(record, argc, argv);
    } catch (const cxxopts::exceptions::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "[ERROR]: %s\n", PlainQuotes(e.what()).c_str());
    } catch (...) {
        std::printf("[ERROR]: unknown command,exit \n");
    }
    return ParseOutcome::Error;
}

int ParseCommand(T_ARGV_INFO* record, int argc, char** argv)
{
    switch (ParseCommandLine(record, argc, argv)) {
        case ParseOutcome::Run:
            return 0;
        case ParseOutcome::Done:
        case ParseOutcome::Refused:
            return 1;
        case ParseOutcome::Error:
            break;
    }
    return -1;
}

void SignalHandler(int)
{
    // Only the flag: the main loop sees it, ends the run and tears it down.
    gStopRequested.store(true);
}

void InitSignalHandler()
{
    struct sigaction sa {};
    sa.sa_handler = SignalHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM, SIGQUIT}) sigaction(signo, &sa, nullptr);
    // Blocked in this thread and in every thread started after it: the main
    // loop takes them while it waits, so a stop ends its wait at once.
    sigset_t stop, previous;
    sigemptyset(&stop);
    for (int signo : {SIGINT, SIGTERM, SIGQUIT}) sigaddset(&stop, signo);
    if (pthread_sigmask(SIG_BLOCK, &stop, &previous) == 0) SetStopSignalWait(previous);
}

namespace {

// The process status of a finished program: output that did not reach
// standard output is reported on standard error, with the reason of the first
// write that failed, and makes a failure of a program that would otherwise
// end with 0 (help and version included).
int FinishProgram(int status)
{
    int error = 0;
    if (!zvtools::StandardOutputFailed(error)) return status;
    std::fprintf(stderr, "zvprofiler: writing the standard output failed%s%s\n", error != 0 ? ": " : "",
                 error != 0 ? std::strerror(error) : "");
    std::fflush(stderr);
    return status == 0 ? 1 : status;
}

int RunProgram(int argc, char** argv)
{
    try {
        zvtools::SetLogLevel(zvtools::LOG_OFF);
        auto record = std::make_unique<T_ARGV_INFO>();
        gStartClient = true;
        switch (ParseCommandLine(record.get(), argc, argv)) {
            case ParseOutcome::Error:
                std::printf("%s\n", kParseError);
                return 1;
            case ParseOutcome::Done:
                return 0;
            case ParseOutcome::Refused:
                return 1;
            case ParseOutcome::Run:
                break;
        }
        if (argc == 1 || record->nPrint != 1) {
            std::printf("Invalid input parameter\n");
            help();
            return 1;
        }
        if (record->nTimeline != 0) KeepFreedHeapForReuse();
        InitSignalHandler();
        // A refused lock, an unknown id or a failed preparation: Init has
        // printed why and torn down what it had built.
        if (init_profiler(record.get()) != 0) return 1;
        profiler_setport(0);
        if (start_profiler() != 0) {
            // A collector that did not start (it has said why): the run is
            // torn down. A stop by a signal while the collectors started is
            // no failure.
            const bool stopped = gStopRequested.load() || StopSignalPending();
            deinit_profiler();
            return stopped ? 0 : 1;
        }
        // A run a collector ended leaves with the collector's code; a run
        // that ends as a failure ("Find no PF and exit!") is torn down like
        // any other and then ends with status 1.
        const int loop = loop_profiler();
        const int code = ProfilerApp()->ExitCode();
        deinit_profiler();
        if (code != 0) {
            return code & 0xFF;
        }
        return loop == 0 ? 0 : 1;
    } catch (...) {
        std::printf("[ERROR]: the application is abnormal stoped  !\n");
        deinit_profiler();
        return 1;
    }
}

}  // namespace

int ProfilerMain(int argc, char** argv)
{
    zvtools::KeepStandardOutputReasons();
    // The run is torn down (profile written, checkpoints off, lock released)
    // before standard output is checked.
    return FinishProgram(RunProgram(argc, argv));
}
