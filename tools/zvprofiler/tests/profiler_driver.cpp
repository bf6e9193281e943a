// Test driver of the profiler's library mode: fills a T_ARGV_INFO (and a
// configuration record) from its arguments, calls the library entry functions
// in the order given and prints each result as "<call>=<result>".
//
//   zvprofiler_driver [field=value ...] -- step [step ...]
//
// Fields: the numeric fields of the record by name (nUtilize=1, nVideo=1,
// nTimeline=1, nLoopInterval=10, nJsonFlags=2, ucJsonMask=3, ...), the lists
// vecLoop, vecDevIds, vecDieIds and vecSignalIds as comma lists, szCommand=word, param=text (one
// command parameter more each time); the configuration record's format=n,
// folder=text and command=text (a text of 256 characters fills its field
// without a terminating NUL), and config=1 to hand it to init in pProfConfig.
// Steps: init, setport[:port], start, loop, stop, deinit, put:text,
// write:text, read[:length], readvec, pcieinfo:count, cmd:word (the command
// word of the next init), profilerstart (ProfilerStart with the configuration
// record), profilerstop, defaults (profiler_get_default_param on the record,
// then every field), pidinfo:count, version[:length], videoutil:length,
// export:data,format,folder,kind (the last three commas split), printf:length,
// state (the run's format, output folder and workload command). The record
// arrays of pcieinfo and pidinfo carry one guard record more, which must
// come back untouched ("guard=ok"). A step written
// "step@ms" runs on a second thread, ms milliseconds after the driver reaches
// it, and "step@name" on a second thread once a file of that name exists in
// the working folder (at most 30 s); the driver goes on at once and joins it
// at the end.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "profiler.h"
#include "profiler_lib.h"
#include "zvtools_log.h"

namespace {

std::vector<uint32_t> List(const std::string& text)
{
    std::vector<uint32_t> out;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!part.empty()) out.push_back(static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 0)));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

const std::map<std::string, uint32_t T_ARGV_INFO::*>& NumberFields()
{
    static const std::map<std::string, uint32_t T_ARGV_INFO::*> kNumbers = {
        {"nVideo", &T_ARGV_INFO::nVideo},
        {"nPrint", &T_ARGV_INFO::nPrint},
        {"nDashboard", &T_ARGV_INFO::nDashboard},
        {"nLoopInterval", &T_ARGV_INFO::nLoopInterval},
        {"nIntervalTime", &T_ARGV_INFO::nIntervalTime},
        {"nTimerMode", &T_ARGV_INFO::nTimerMode},
        {"nUtilize", &T_ARGV_INFO::nUtilize},
        {"nVideoOpt", &T_ARGV_INFO::nVideoOpt},
        {"nMaxAiPerf", &T_ARGV_INFO::nMaxAiPerf},
        {"nDevFlag", &T_ARGV_INFO::nDevFlag},
        {"nDieFlag", &T_ARGV_INFO::nDieFlag},
        {"nLogLevelFlag", &T_ARGV_INFO::nLogLevelFlag},
        {"nLogLevel", &T_ARGV_INFO::nLogLevel},
        {"nBandWidth", &T_ARGV_INFO::nBandWidth},
        {"nTimeline", &T_ARGV_INFO::nTimeline},
        {"nSilentUtil", &T_ARGV_INFO::nSilentUtil},
        {"nLoopGiven", &T_ARGV_INFO::nLoopGiven},
        {"nSignalType", &T_ARGV_INFO::nSignalType},
        {"nSignalFlag", &T_ARGV_INFO::nSignalFlag},
        {"nTypeFlag", &T_ARGV_INFO::nTypeFlag},
        {"nMaxAiPerfParam", &T_ARGV_INFO::nMaxAiPerfParam},
        {"nKeepVideoData", &T_ARGV_INFO::nKeepVideoData},
        {"nDetail", &T_ARGV_INFO::nDetail},
        {"nAuxPeriod", &T_ARGV_INFO::nAuxPeriod},
        {"nVideoTrace", &T_ARGV_INFO::nVideoTrace},
        {"nVideoAux", &T_ARGV_INFO::nVideoAux},
        {"nDieInfoCnt", &T_ARGV_INFO::nDieInfoCnt},
        {"nProcCnt", &T_ARGV_INFO::nProcCnt},
        {"nReserved", &T_ARGV_INFO::nReserved},
    };
    return kNumbers;
}

// The configuration record of profilerstart (and of init with config=1).
zvmlProfConfig_t gConfig = {};

void SetConfigText(char (&field)[kProfConfigTextSize], const std::string& value)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, value.data(), std::min(value.size(), sizeof field));
}

bool SetField(T_ARGV_INFO& rec, const std::string& name, const std::string& value)
{
    const auto& kNumbers = NumberFields();
    auto it = kNumbers.find(name);
    if (it != kNumbers.end()) {
        rec.*(it->second) = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        return true;
    }
    if (name == "nJsonFlags") {
        rec.nJsonFlags = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 0));
    } else if (name == "ucJsonMask") {
        rec.ucJsonMask = static_cast<uint8_t>(std::strtoul(value.c_str(), nullptr, 0));
    } else if (name == "vecSignalIds") {
        rec.vecSignalIds = List(value);
    } else if (name == "vecLoop") {
        rec.vecLoop = List(value);
    } else if (name == "vecDevIds") {
        rec.vecDevIds = List(value);
    } else if (name == "vecDieIds") {
        rec.vecDieIds = List(value);
    } else if (name == "format") {
        gConfig.format = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 0));
    } else if (name == "folder") {
        SetConfigText(gConfig.folder, value);
    } else if (name == "command") {
        SetConfigText(gConfig.command, value);
    } else if (name == "config") {
        rec.pProfConfig = value == "1" ? &gConfig : nullptr;
    } else if (name == "szCommand") {
        std::snprintf(rec.szCommand, sizeof rec.szCommand, "%s", value.c_str());
    } else if (name == "param") {
        // One command parameter more (repeatable).
        if (rec.strParams.nCnt >= static_cast<uint32_t>(kMaxCommandParams)) return false;
        std::snprintf(rec.strParams[static_cast<int>(rec.strParams.nCnt)], kCommandParamSize, "%s", value.c_str());
        rec.strParams.nCnt += 1;
    } else {
        return false;
    }
    return true;
}

void Print(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A record array of `count` records and one guard record more, all filled
// with a pattern; GuardText tells whether the guard kept it.
template <typename R>
std::vector<R> Guarded(int count)
{
    std::vector<R> out(static_cast<size_t>(count > 0 ? count : 0) + 1);
    std::memset(static_cast<void*>(out.data()), 0xA5, out.size() * sizeof(R));
    return out;
}

template <typename R>
std::string GuardText(const std::vector<R>& records, int count)
{
    const unsigned char* guard =
        reinterpret_cast<const unsigned char*>(&records[static_cast<size_t>(count > 0 ? count : 0)]);
    for (size_t i = 0; i < sizeof(R); ++i)
        if (guard[i] != 0xA5) return " guard=overwritten";
    return " guard=ok";
}

void RunStep(T_ARGV_INFO* rec, const std::string& step)
{
    const size_t colon = step.find(':');
    const std::string name = step.substr(0, colon);
    const std::string arg = colon == std::string::npos ? std::string() : step.substr(colon + 1);
    if (name == "init") {
        Print("init_profiler=" + std::to_string(init_profiler(rec)));
    } else if (name == "setport") {
        Print("profiler_setport=" + std::to_string(profiler_setport(std::atoi(arg.c_str()))));
    } else if (name == "start") {
        Print("start_profiler=" + std::to_string(start_profiler()));
    } else if (name == "loop") {
        Print("loop_profiler=" + std::to_string(loop_profiler()));
    } else if (name == "stop") {
        Print("stop_profiler=" + std::to_string(stop_profiler()));
    } else if (name == "deinit") {
        Print("deinit_profiler=" + std::to_string(deinit_profiler()));
    } else if (name == "put") {
        Print("profiler_put=" + std::to_string(profiler_put(arg.c_str())));
    } else if (name == "write") {
        std::vector<char> buf(8 + arg.size() + 1, '\0');
        std::memcpy(buf.data() + 8, arg.c_str(), arg.size() + 1);
        Print("profiler_write=" + std::to_string(profiler_write(buf.data(), static_cast<int>(buf.size()))));
    } else if (name == "read") {
        const int length = arg.empty() ? 4096 : std::atoi(arg.c_str());
        std::vector<char> buf(static_cast<size_t>(length > 0 ? length : 1) + 1, '\0');
        const int r = profiler_read(buf.data(), length);
        Print("profiler_read=" + std::to_string(r) + (r >= 0 ? " " + std::string(buf.data() + 8, r) : ""));
    } else if (name == "readvec") {
        std::vector<std::string> out;
        const int r = profiler_read_vec(out);
        std::string line = "profiler_read_vec=" + std::to_string(r);
        for (const std::string& m : out) line += " " + m;
        Print(line);
    } else if (name == "cmd") {
        std::snprintf(rec->szCommand, sizeof rec->szCommand, "%s", arg.c_str());
    } else if (name == "pcieinfo") {
        const int count = std::atoi(arg.c_str());
        std::vector<T_DIE_INFO> dies = Guarded<T_DIE_INFO>(count);
        const int r = profiler_get_pcie_info(dies.data(), count);
        std::string line = "profiler_get_pcie_info=" + std::to_string(r);
        for (int i = 0; i < r; ++i) {
            T_DIE_INFO d;
            std::memcpy(&d, &dies[static_cast<size_t>(i)], sizeof d);
            line += " " + std::to_string(d.nDevId) + ":" + std::to_string(d.nDieId);
        }
        Print(line + GuardText(dies, count));
    } else if (name == "pidinfo") {
        const int count = std::atoi(arg.c_str());
        std::vector<T_PROCESSS_INFO> procs = Guarded<T_PROCESSS_INFO>(count);
        const int r = profiler_getPidInfo(procs.data(), count);
        std::string line = "profiler_getPidInfo=" + std::to_string(r) + " self=" + std::to_string(::getpid());
        for (int i = 0; i < r; ++i) {
            T_PROCESSS_INFO p;
            std::memcpy(&p, &procs[static_cast<size_t>(i)], sizeof p);
            line += " " + std::to_string(p.nPid) + ":" + std::to_string(p.nDevNo) + ":" + std::to_string(p.nDieId) +
                    ":" + std::to_string(p.nSysDieIndex) + ":" +
                    std::string(p.szName, strnlen(p.szName, sizeof p.szName));
        }
        Print(line + GuardText(procs, count));
    } else if (name == "profilerstart") {
        Print("ProfilerStart=" + std::to_string(ProfilerStart(&gConfig)));
    } else if (name == "profilerstop") {
        Print("ProfilerStop=" + std::to_string(ProfilerStop()));
    } else if (name == "defaults") {
        std::string line = "profiler_get_default_param=" + std::to_string(profiler_get_default_param(rec));
        for (const auto& f : NumberFields()) line += " " + f.first + "=" + std::to_string(rec->*(f.second));
        line += " ucJsonMask=" + std::to_string(rec->ucJsonMask) + " nJsonFlags=" + std::to_string(rec->nJsonFlags);
        line += " lists=" + std::to_string(rec->vecSignalIds.size() + rec->vecDevIds.size() + rec->vecDieIds.size() +
                                           rec->vecLoop.size() + rec->vecFormat.size());
        line += " pointers=" + std::to_string((rec->pDieInfo != nullptr) + (rec->pProcInfo != nullptr) +
                                              (rec->pProfConfig != nullptr));
        line += " szCommand=" + std::string(rec->szCommand) + " params=" + std::to_string(rec->strParams.nCnt);
        Print(line);
    } else if (name == "version") {
        const int length = arg.empty() ? 4096 : std::atoi(arg.c_str());
        std::vector<char> buf(static_cast<size_t>(length > 0 ? length : 1) + 1, '\0');
        const int r = profiler_version(length > 0 ? buf.data() : nullptr, length);
        Print("profiler_version=" + std::to_string(r) + " " + std::string(buf.data()));
    } else if (name == "videoutil") {
        const int length = std::atoi(arg.c_str());
        std::vector<uint32_t> words(static_cast<size_t>(length > 0 ? length : 0) / 4 + 1, 0xEEEEEEEEu);
        const int r = get_video_utilize(reinterpret_cast<char*>(words.data()), length);
        std::string line = "get_video_utilize=" + std::to_string(r);
        for (size_t i = 0; r == 0 && i + 4 <= static_cast<size_t>(length) / 4; i += 4)
            line += " " + std::to_string(words[i]) + ":" + std::to_string(words[i + 1]) + ":" +
                    std::to_string(words[i + 2]) + ":" + std::to_string(words[i + 3]);
        // The word after the buffer (for a length that is a multiple of 4).
        if (length > 0 && length % 4 == 0) line += words.back() == 0xEEEEEEEEu ? " guard=ok" : " guard=overwritten";
        Print(line);
    } else if (name == "export") {
        // data,format,folder,kind: the data may hold commas itself.
        std::vector<std::string> parts;
        std::string rest = arg;
        for (int k = 0; k < 3; ++k) {
            const size_t comma = rest.rfind(',');
            if (comma == std::string::npos) break;
            parts.insert(parts.begin(), rest.substr(comma + 1));
            rest.resize(comma);
        }
        if (parts.size() != 3) {
            Print("bad export step " + step);
            return;
        }
        Print("export_json_file=" + std::to_string(export_json_file(rest.c_str(), parts[0].c_str(), parts[1].c_str(),
                                                                    std::atoi(parts[2].c_str()))));
    } else if (name == "printf") {
        const int length = std::atoi(arg.c_str());
        std::vector<char> buf(static_cast<size_t>(length > 0 ? length : 1), '\0');
        Print("profiler_printf=" + std::to_string(profiler_printf(buf.data(), length)));
    } else if (name == "state") {
        CProfilerApp* app = ProfilerApp();
        Print("state format=" + app->m_strFormat + " outdir=" + app->m_strOutDir + " workcmd=" + app->m_strWorkCmd);
    } else {
        Print("unknown step " + step);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Silent before init too, as the program entry is.
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    auto rec = std::make_unique<T_ARGV_INFO>();
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        if (eq == std::string::npos || !SetField(*rec, a.substr(0, eq), a.substr(eq + 1))) {
            std::fprintf(stderr, "unknown field %s\n", argv[i]);
            return 2;
        }
    }
    std::vector<std::thread> later;
    for (++i; i < argc; ++i) {
        std::string step = argv[i];
        const size_t at = step.find('@');
        if (at == std::string::npos) {
            RunStep(rec.get(), step);
            continue;
        }
        const std::string when = step.substr(at + 1);
        step.resize(at);
        later.emplace_back([r = rec.get(), step, when] {
            if (!when.empty() && std::isdigit(static_cast<unsigned char>(when[0]))) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(when.c_str())));
            } else {
                for (int i = 0; i < 6000 && ::access(when.c_str(), F_OK) != 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            RunStep(r, step);
        });
    }
    for (std::thread& t : later) t.join();
    return 0;
}
