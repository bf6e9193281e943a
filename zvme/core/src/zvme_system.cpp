/*
 * Keeps the library's process-wide state in one heap object built at load: the runtime binding,
 * the initialised flag, the profiling switch read from the environment, and the version text.
 * Initialisation runs under the recursive lock. It opens the accelerator runtime with dlopen and
 * binds six entry points by name. It then hands one init record (runtime pointers, log callback
 * and log level) to the decoder library and after it to the encoder library, and reaches the
 * channel manager. Uninitialisation destroys the channels through the manager before the runtime
 * is closed. The codec libraries' messages come back through codecLog, with their levels turned
 * into logger levels.
 */
#include "zvme_system.h"

#include <dlfcn.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "zmpp_dec.h"
#include "zmpp_enc.h"
#include "zvccrt.h"
#include "zvme_channel_manager.h"
#include "zvme_log.h"

namespace tarnwick {
namespace zvme {
namespace {

constexpr char kRuntimeLibrary[] = "libzvccrt.so";
// These are the codes initialisation and uninitialisation return. A library that is already
// initialised also answers with kDecoderInitFailed.
constexpr uint32_t kRuntimeInvalid = 402012;
constexpr uint32_t kNotInitialized = 402009;
constexpr uint32_t kDecoderInitFailed = 403004;
constexpr uint32_t kEncoderInitFailed = 404003;

// The version number text is empty in this build.
constexpr char kVersionNumber[] = "";
constexpr char kCommit[] = "sw_2_3_kx9:eb260ca";
constexpr char kBuilt[] = "Wed 17 Jan 2024 05:53:44";

// The runtime's entry points handed to the codec libraries, in the order of
// their runtime instance record.
struct RuntimeBinding {
    // The dlopen handle, which is null whenever no runtime is bound.
    void* library = nullptr;
    zvccrt_init_t init = nullptr;
    zvccrt_malloc_video_t mallocVideo = nullptr;
    zvccrt_free_video_t freeVideo = nullptr;
    zvccrt_get_video_reserver_ddr_t getVideoReserved = nullptr;
    zvccrt_get_current_pid_t getCurrentPid = nullptr;
    zvccrt_get_process_status_t getProcessStatus = nullptr;
};

// dlsym gives null for a name the runtime lacks; openRuntime checks all six slots only after
// binding every one.
template <typename T>
void bindSymbol(void* library, const char* name, T* slot)
{
    *slot = reinterpret_cast<T>(dlsym(library, name));
}

struct SystemState {
    std::recursive_mutex lock;  // held through initialisation and uninitialisation
    bool initialized = false;
    RuntimeBinding runtime;
    std::atomic<bool> forcedProfiling{false};
    std::string version;

    SystemState()
    {
        // With the empty number text, the result reads "ZVME API , Commit: ..." with nothing
        // between API and the comma.
        version = std::string("ZVME API ") + kVersionNumber + ", Commit: " + kCommit + ", Built: " + kBuilt;
        // The variable is read once here, at load; reloadSettings reads it again.
        forcedProfiling.store(envSwitchOn("ZVME_FORCE_ENCPROFILING"));
    }
};

SystemState& state()
{
    static SystemState* s = new SystemState;  // lives until the process ends
    return *s;
}

// Made when the library is loaded, before any call.
[[maybe_unused]] const bool kLoaded = (state(), true);

// Opens the runtime and binds its six entry points; false (logged) when
// the library or one of them is missing.
bool openRuntime(RuntimeBinding* rt)
{
    void* library = dlopen(kRuntimeLibrary, RTLD_LAZY);
    if (library == nullptr) {
        const char* why = dlerror();
        // dlerror's text is copied into a 256-byte buffer and cut at 255 characters; a null answer
        // becomes an empty reason.
        char reason[256] = {0};
        std::snprintf(reason, sizeof reason, "%s", why != nullptr ? why : "");
        ZVME_LOG(kLevelError, "zvmeUtilsOpenRuntime", "Failed to load module %s. (%s).", kRuntimeLibrary, reason);
        return false;
    }
    // The entry points are bound into a local record, and *rt is written only when all six are
    // present, so a failure leaves it untouched.
    RuntimeBinding b;
    b.library = library;
    bindSymbol(library, "zvccrt_init", &b.init);
    bindSymbol(library, "zvccrt_malloc_video", &b.mallocVideo);
    bindSymbol(library, "zvccrt_free_video", &b.freeVideo);
    bindSymbol(library, "zvccrt_get_video_reserver_ddr", &b.getVideoReserved);
    bindSymbol(library, "zvccrt_get_current_pid", &b.getCurrentPid);
    bindSymbol(library, "zvccrt_get_process_status", &b.getProcessStatus);
    if (b.init == nullptr || b.mallocVideo == nullptr || b.freeVideo == nullptr || b.getVideoReserved == nullptr ||
        b.getCurrentPid == nullptr || b.getProcessStatus == nullptr) {
        ZVME_LOG(kLevelError, "zvmeUtilsOpenRuntime",
                 "Failed to initialize RT functions. Make sure the correct version of RT module be available");
        // The runtime is closed again so that a failed bind leaves no handle open.
        dlclose(library);
        return false;
    }
    *rt = b;
    return true;
}

// Pointers go into the init record as 64-bit integers. Function pointers pass through void* first.
uint64_t slot(const void* p) { return reinterpret_cast<uintptr_t>(p); }

template <typename F>
uint64_t slotOf(F f)
{
    return reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(f));
}

zmppInitParam initRecord(const RuntimeBinding& rt)
{
    // Zeroing the whole record leaves every field not set below, and any padding, at zero; the
    // card test checks bytes 68-71 and from 84 on.
    zmppInitParam init;
    std::memset(&init, 0, sizeof init);
    init.runtime.library = slot(rt.library);
    init.runtime.init = slotOf(rt.init);
    // The slot between init and mallocVideo stays zero, which is the one null slot the card test
    // allows.
    init.runtime.unused = 0;
    init.runtime.mallocVideo = slotOf(rt.mallocVideo);
    init.runtime.freeVideo = slotOf(rt.freeVideo);
    init.runtime.getVideoReserved = slotOf(rt.getVideoReserved);
    init.runtime.getCurrentPid = slotOf(rt.getCurrentPid);
    init.runtime.getProcessStatus = slotOf(rt.getProcessStatus);
    init.logEnable = 1;
    init.logCallback = codecLog;
    init.logLevel = codecLogLevel();
    return init;
}

bool levelEnabled(int level)
{
    int enabled = 0;
    // A failed query counts as disabled.
    return zvcmLogLevelEnabled(kLogModule, level, &enabled) == 0 && enabled != 0;
}

}  // namespace

bool envSwitchOn(const char* name)
{
    const char* v = std::getenv(name);
    // strcasecmp lets "Y" match as well as "y". Values such as "yes", "true" or "0" leave the
    // switch off.
    return v != nullptr && (strcasecmp(v, "1") == 0 || strcasecmp(v, "y") == 0);
}

void reloadSettings() { state().forcedProfiling.store(envSwitchOn("ZVME_FORCE_ENCPROFILING")); }

bool forcedProfiling() { return state().forcedProfiling.load(std::memory_order_relaxed); }

uint32_t codecLogLevel()
{
    // The first enabled of the logger levels 0, 1, 2 and 4 is the library's
    // level as it is; else level 6 enabled gives 5, anything else 4.
    for (int level : {0, 1, 2, 4}) {
        if (levelEnabled(level)) return static_cast<uint32_t>(level);
    }
    // With a threshold of warn, levels 0-2 are off and level 4 is the first enabled, so 4 is
    // returned. With alarm or fatal, none of 0-4 is on but level 6 is, which gives 5.
    return levelEnabled(6) ? 5 : 4;
}

int loggerLevel(int codecLevel)
{
    static constexpr int kLevels[] = {0, 1, 2, 3, 4, 6};
    // Codec levels 0-5 become logger levels 0, 1, 2, 3, 4 and 6, so 5 becomes 6. Anything outside
    // that range, such as 9 or -1, becomes 2.
    return codecLevel >= 0 && codecLevel <= 5 ? kLevels[codecLevel] : 2;
}

// Null strings are replaced by empty ones. The line is "LL_<tag>: <message>" on module 4, logged
// under the library's own function, file and line.
void codecLog(void* /*context*/, int level, const char* tag, const char* file, const char* function, int line,
              const char* message)
{
    (void)zvcmLogMessage(kLogModule, loggerLevel(level), function != nullptr ? function : "",
                         file != nullptr ? file : "", line, "LL_%s: %s", tag != nullptr ? tag : "",
                         message != nullptr ? message : "");
}

uint32_t zvmeUtilsSystemInitialize()
{
    SystemState& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // A second call changes nothing, logs the refusal and answers kDecoderInitFailed.
    if (s.initialized) {
        ZVME_LOG(kLevelError, "zvmeUtilsSystemInitialize", "zvme has been initialized");
        return kDecoderInitFailed;
    }
    RuntimeBinding rt;
    // A missing runtime returns before any state changes.
    if (!openRuntime(&rt)) return kRuntimeInvalid;
    if (s.runtime.library != nullptr) dlclose(s.runtime.library);  // opened by a failed earlier attempt
    s.runtime = rt;
    // The encoder gets a copy of the decoder's record, so both libraries see identical bytes.
    const zmppInitParam decoderInit = initRecord(rt);
    const zmppInitParam encoderInit = decoderInit;
    int32_t r = zmppInitDecoder(&decoderInit);
    // After a failure of either library, the runtime stays bound and initialized stays false; the
    // next attempt closes that runtime at the dlclose above.
    if (r != 0) {
        ZVME_LOG(kLevelError, "zvmeUtilsSystemInitialize", "zmppInitDecoder failed %d", r);
        return kDecoderInitFailed;
    }
    r = zmppInitEncoder(&encoderInit);
    if (r != 0) {
        ZVME_LOG(kLevelError, "zvmeUtilsSystemInitialize", "zmppInitEncoder failed %d", r);
        return kEncoderInitFailed;
    }
    // This is set only after both libraries have succeeded.
    s.initialized = true;
    ChannelManager::instance();
    return 0;
}

uint32_t zvmeUtilsSystemUninitialize()
{
    SystemState& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!s.initialized) {
        ZVME_LOG(kLevelError, "zvmeUtilsSystemUninitialize", "zvme has not been initialized");
        return kNotInitialized;
    }
    // Channels are destroyed while the runtime handed to the codec libraries is still open.
    ChannelManager::instance().uninitialize();
    if (s.runtime.library != nullptr) {
        dlclose(s.runtime.library);
        // The binding is reset so that a later initialisation finds no handle to close.
        s.runtime = RuntimeBinding{};
    }
    s.initialized = false;
    return 0;
}

bool initialized()
{
    SystemState& s = state();
    // The flag is read under the same lock that initialisation holds, so a reader on another
    // thread waits for an initialisation in progress to finish.
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return s.initialized;
}

// The text is built once at load and never changes afterwards.
const char* versionString() { return state().version.c_str(); }

void versionNumbers(uint32_t* major, uint32_t* minor, uint32_t* patch, uint32_t* build)
{
    int n[4] = {0, 0, 0, 0};
    // With the empty number text, sscanf answers EOF, which is below 1, so every output is left as
    // it was. A partial parse such as "2.3" would write 2, 3, 0 and 0.
    if (std::sscanf(kVersionNumber, "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]) < 1) return;
    uint32_t* out[4] = {major, minor, patch, build};
    for (int i = 0; i < 4; ++i) {
        if (out[i] != nullptr) *out[i] = static_cast<uint32_t>(n[i]);
    }
}

}  // namespace zvme
}  // namespace tarnwick
