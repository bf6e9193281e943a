// The library's counted start and stop.
#include <sys/types.h>
#include <unistd.h>

#include <mutex>

#include "zvcm_config.h"
#include "zvcm_device.h"
#include "zvcm_module.h"
#include "zvcm_utils.h"

namespace tarnwick {
namespace zvcm {
namespace {

// Serialises start and stop; taken before the device manager's mutex.
std::recursive_mutex g_initMutex;
// True from a successful first start until a stop succeeds; read and written only under
// g_initMutex.
bool g_initialized = false;

long threadIdForLog() { return static_cast<long>(currentThreadId()); }

}  // namespace

bool zvcmUtilsInitialize(const char* path)
{
    std::lock_guard<std::recursive_mutex> lock(g_initMutex);
    // Once started, each further start goes to the device manager with false, and its answer is
    // returned.
    if (g_initialized) return DeviceMgr::instance().initialize(false);
    // The device manager is started only after the configuration at `path` loads; if either step
    // fails, the library stays stopped.
    if (Config::instance().init(path)) g_initialized = DeviceMgr::instance().initialize(true);
    if (!g_initialized) return false;
    // The monitor starts only when the configuration asks for it and it is not already running.
    if (Config::instance().monitor && !zvcmUtilsMonitorRunning()) zvcmUtilsStartMonitor();
    ZVCM_LOG(ZVCM_LOG_INFO, "zvcmUtilsInitialize", "[%ld/%ld]: Initialize ZVCM API success: %s.", threadIdForLog(),
             static_cast<long>(getpid()), zvcmUtilsGetVersion(nullptr, nullptr, nullptr, nullptr));
    const char* rtVersion = RTModule::instance().getVersion();
    ZVCM_LOG(ZVCM_LOG_INFO, "zvcmUtilsInitialize", "RT version: %s", rtVersion != nullptr ? rtVersion : "(null)");
    return true;
}

bool zvcmUtilsUninitialize()
{
    std::lock_guard<std::recursive_mutex> lock(g_initMutex);
    // Only when the device manager reports a full stop are the configuration, the monitor and the
    // flag reset. Either way the call answers true.
    if (g_initialized && DeviceMgr::instance().uninitialize()) {
        Config::instance().reset();
        zvcmUtilsStopMonitor();
        ZVCM_LOG(ZVCM_LOG_INFO, "zvcmUtilsUninitialize", "[%ld/%ld]: Uninitialize ZVCM API success.", threadIdForLog(),
                 static_cast<long>(getpid()));
        g_initialized = false;
    }
    return true;
}

bool zvcmUtilsInitialized()
{
    std::lock_guard<std::recursive_mutex> lock(g_initMutex);
    return g_initialized;
}

}  // namespace zvcm
}  // namespace tarnwick
