// Test driver of the profiler's library mode: fills a T_ARGV_INFO from its
// arguments, calls the library entry functions in the order given and prints
// each result as "<call>=<result>".
//
//   zvprofiler_driver [field=value ...] -- step [step ...]
//
// Fields: the numeric fields of the record by name (nUtilize=1, nVideo=1,
// nTimeline=1, nLoopInterval=10, nJsonFlags=2, ucJsonMask=3, ...), the lists
// vecLoop, vecDevIds, vecDieIds and vecSignalIds as comma lists, szCommand=word, param=text (one
// command parameter more each time).
// Steps: init, setport[:port], start, loop, stop, deinit, put:text,
// write:text, read[:length], readvec, pcieinfo:count, cmd:word (the command
// word of the next init). A step written
// "step@ms" runs on a second thread, ms milliseconds after the driver reaches
// it, and "step@name" on a second thread once a file of that name exists in
// the working folder (at most 30 s); the driver goes on at once and joins it
// at the end.
#include <unistd.h>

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

bool SetField(T_ARGV_INFO& rec, const std::string& name, const std::string& value)
{
    static const std::map<std::string, uint32_t T_ARGV_INFO::*> kNumbers = {
        {"nVideo", &T_ARGV_INFO::nVideo},           {"nPrint", &T_ARGV_INFO::nPrint},
        {"nDashboard", &T_ARGV_INFO::nDashboard},   {"nLoopInterval", &T_ARGV_INFO::nLoopInterval},
        {"nIntervalTime", &T_ARGV_INFO::nIntervalTime}, {"nTimerMode", &T_ARGV_INFO::nTimerMode},
        {"nUtilize", &T_ARGV_INFO::nUtilize},       {"nVideoOpt", &T_ARGV_INFO::nVideoOpt},
        {"nMaxAiPerf", &T_ARGV_INFO::nMaxAiPerf},   {"nDevFlag", &T_ARGV_INFO::nDevFlag},
        {"nDieFlag", &T_ARGV_INFO::nDieFlag},       {"nLogLevelFlag", &T_ARGV_INFO::nLogLevelFlag},
        {"nLogLevel", &T_ARGV_INFO::nLogLevel},     {"nBandWidth", &T_ARGV_INFO::nBandWidth},
        {"nTimeline", &T_ARGV_INFO::nTimeline},     {"nSilentUtil", &T_ARGV_INFO::nSilentUtil},
        {"nLoopGiven", &T_ARGV_INFO::nLoopGiven},   {"nSignalType", &T_ARGV_INFO::nSignalType},
        {"nSignalFlag", &T_ARGV_INFO::nSignalFlag}, {"nTypeFlag", &T_ARGV_INFO::nTypeFlag},
        {"nMaxAiPerfParam", &T_ARGV_INFO::nMaxAiPerfParam}, {"nKeepVideoData", &T_ARGV_INFO::nKeepVideoData},
        {"nDetail", &T_ARGV_INFO::nDetail},
    };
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
        std::vector<T_DIE_INFO> dies(static_cast<size_t>(count > 0 ? count : 1));
        const int r = profiler_get_pcie_info(dies.data(), count);
        std::string line = "profiler_get_pcie_info=" + std::to_string(r);
        for (int i = 0; i < r; ++i) {
            T_DIE_INFO d;
            std::memcpy(&d, &dies[static_cast<size_t>(i)], sizeof d);
            line += " " + std::to_string(d.nDevId) + ":" + std::to_string(d.nDieId);
        }
        Print(line);
    } else {
        Print("unknown step " + step);
    }
}

}  // namespace

int main(int argc, char** argv)
{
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
