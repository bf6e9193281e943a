// The library's settings (a JSON file named by the application and the
// ZVCM_* environment switches), the monitor thread and the version text.
#ifndef ZVCM_CONFIG_H
#define ZVCM_CONFIG_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick {
namespace zvcm {

// The largest configuration file read: far beyond any set of the keys
// above, yet a bound on what a file can make the library hold.
constexpr size_t kMaxConfigFile = size_t{1} << 20;

class Config {
public:
    // The one instance, created (and the environment read) on first access.
    static Config& instance();

    // Reads the file (null or empty: "{}") and applies it. A name that is no
    // regular file, or a file of more than kMaxConfigFile bytes, fails.
    bool init(const char* path);
    // Applies a configuration text; it must start with '{'.
    bool parseCfg(const char* text, size_t length);
    // Back to the file defaults, then the environment again.
    bool reset();

    bool initDevice = true;
    bool dumpModel = false;
    bool monitor = false;
    bool iommu = false;
    bool hostMemory = true;
    bool legacyOpMode = false;
    bool parseElf = false;
    std::string dumpModelResult;
    int32_t unhandledExceptionBehavior = 0;

private:
    Config() { readEnvironment(); }
    void readEnvironment();
};

// The library's counted start and stop. The first start reads the file
// (null or empty: "{}") and discovers the devices; further starts only count.
// The stop that undoes the last start destroys every device and context,
// resets the Config and stops the monitor. Stop always answers true.
bool zvcmUtilsInitialize(const char* path);
bool zvcmUtilsUninitialize();
// Whether the library is started (for tests).
bool zvcmUtilsInitialized();

// The monitor thread: started once, stopped and joined on request or at exit.
void zvcmUtilsStartMonitor();
void zvcmUtilsStopMonitor();
bool zvcmUtilsMonitorRunning();

// The version text; the numbers are written where the pointers are not null.
const char* zvcmUtilsGetVersion(uint32_t* major, uint32_t* minor, uint32_t* patch, uint32_t* build);

}  // namespace zvcm
}  // namespace tarnwick

#endif
