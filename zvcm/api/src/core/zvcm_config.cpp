#include "zvcm_config.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "zvcm_file.h"
#include "zvcm_log.h"
#include "zvcm_utils.h"

namespace tarnwick {
namespace zvcm {
namespace {

struct EnvSwitch {
    const char* name;
    bool Config::*field;
};
constexpr EnvSwitch kEnvSwitches[] = {
    {"ZVCM_INIT_DEV", &Config::initDevice},       {"ZVCM_ENABLE_MONITOR", &Config::monitor},
    {"ZVCM_ENABLE_IOMMU", &Config::iommu},        {"ZVCM_ENABLE_LEGACY_OPMODE", &Config::legacyOpMode},
    {"ZVCM_ENABLE_PARSE_ELF", &Config::parseElf},
};

// A signed integer from a number or a boolean (true counts as 1); a fraction
// is cut towards zero. A number outside the signed 64-bit range (or not
// finite) is refused like any other kind the parser cannot convert.
int64_t readInteger(const nlohmann::json& value)
{
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        throw std::out_of_range("number out of range");
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // -2^63 is exact in a double; 2^63 is the first value past the range.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) throw std::out_of_range("number out of range");
        return static_cast<int64_t>(d);
    }
    return value.get<int64_t>();
}

}  // namespace

Config& Config::instance()
{
    static Config config;
    return config;
}

void Config::readEnvironment()
{
    // A switch turns its field on, never off.
    for (const EnvSwitch& s : kEnvSwitches)
        if (envSwitchOn(s.name)) this->*s.field = true;
    if (const char* v = std::getenv("ZVCM_ENABLE_HOST_MEM")) hostMemory = std::strtol(v, nullptr, 10) == 1;
}

bool Config::reset()
{
    initDevice = true;
    dumpModel = false;
    dumpModelResult.clear();
    unhandledExceptionBehavior = 0;
    readEnvironment();
    return true;
}

bool Config::init(const char* path)
{
    std::string text = "{}";
    if (path != nullptr && path[0] != '\0') {
        // Only a regular file is read (a FIFO, a device or a folder at the
        // name is refused without waiting on it), and at most kMaxConfigFile
        // bytes of it.
        const zvcmfile::ReadStatus read = zvcmfile::ReadFile(path, kMaxConfigFile, zvcmfile::Links::kFollow, &text);
        if (read == zvcmfile::ReadStatus::kTooLarge) {
            ZVCM_LOG(ZVCM_LOG_ERROR, "init", "Config file %s is larger than %zu bytes.", path, kMaxConfigFile);
            return false;
        }
        if (read != zvcmfile::ReadStatus::kOk) {
            ZVCM_LOG(ZVCM_LOG_ERROR, "init", "Failed to open config file: %s.", path);
            return false;
        }
    }
    return parseCfg(text.data(), text.size());
}

bool Config::parseCfg(const char* text, size_t length)
{
    if (text == nullptr || length == 0 || text[0] != '{') return false;
    try {
        const nlohmann::json doc = nlohmann::json::parse(text, text + length);
        if (!doc.is_object()) return true;
        // Keys in this order; a bad value stops here, keeping what was applied.
        if (auto it = doc.find("init_device"); it != doc.end()) initDevice = readInteger(*it) != 0;
        if (auto it = doc.find("dump_model"); it != doc.end()) dumpModel = readInteger(*it) != 0;
        if (auto it = doc.find("dump_model_result"); it != doc.end()) dumpModelResult = it->get<std::string>();
        if (auto it = doc.find("unhandled_exception_behavior"); it != doc.end())
            unhandledExceptionBehavior = static_cast<int32_t>(readInteger(*it));
        return true;
    } catch (const std::exception& e) {
        ZVCM_LOG(ZVCM_LOG_ERROR, "parseCfg", "Failed to parse config data: %s.", e.what());
        return false;
    }
}

// ------------------------------------------------------------------ monitor

namespace {

struct Monitor {
    std::mutex mutex;  // guards the thread object
    std::thread thread;
    std::atomic<bool> running{false};

    ~Monitor() { stop(); }

    void start()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (thread.joinable()) return;
        running.store(true);  // before the thread exists: a stop at once is never lost
        thread = std::thread([this] {
            ZVCM_LOG(ZVCM_LOG_INFO, "monitorThread", "ZVCM monitor started.");
            while (running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ZVCM_LOG(ZVCM_LOG_INFO, "monitorThread", "ZVCM monitor exited.");
        });
    }

    void stop()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!thread.joinable()) return;
        ZVCM_LOG(ZVCM_LOG_INFO, "zvcmUtilsStopMonitor", "Waiting ZVCM monitor to exit.");
        running.store(false);
        thread.join();
    }
};

Monitor& monitor()
{
    static Monitor m;
    return m;
}

}  // namespace

void zvcmUtilsStartMonitor() { monitor().start(); }
void zvcmUtilsStopMonitor() { monitor().stop(); }
bool zvcmUtilsMonitorRunning() { return monitor().running.load(); }

// ------------------------------------------------------------------ version

namespace {
constexpr char kVersion[] = "2.3.1.206";
const std::string kVersionText =
    std::string("ZVCM API ") + kVersion + ", Commit: " + ":d7708f0" + ", Built: " + "Wed 17 Jan 2024 05:53:28";

std::recursive_mutex g_apiMutex;
uint32_t g_versionNumbers[4] = {};
bool g_versionParsed = false;
}  // namespace

const char* zvcmUtilsGetVersion(uint32_t* major, uint32_t* minor, uint32_t* patch, uint32_t* build)
{
    std::lock_guard<std::recursive_mutex> lock(g_apiMutex);
    if (!g_versionParsed) {
        std::istringstream in(kVersion);
        std::string part;
        for (uint32_t& n : g_versionNumbers) {
            std::getline(in, part, '.');
            n = static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 10));
        }
        g_versionParsed = true;
    }
    uint32_t* outs[] = {major, minor, patch, build};
    for (size_t i = 0; i < 4; ++i)
        if (outs[i] != nullptr) *outs[i] = g_versionNumbers[i];
    return kVersionText.c_str();
}

}  // namespace zvcm
}  // namespace tarnwick
