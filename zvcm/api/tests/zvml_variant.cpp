// A test-built management library with the four entries the compute runtime
// binds. Each answers the code of ZVCM_TEST_ML_<ENTRY>_RC (INIT, SHUTDOWN,
// AI, CODEC; default 0); the counts are ZVCM_TEST_ML_COUNT (default 3).
// Calls are recorded in order (zvml_test_take_calls).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {
std::mutex g_mutex;
std::string g_calls;

int call(const char* entry, const char* variable)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_calls += std::string(entry) + ";";
    }
    const char* v = std::getenv(variable);
    return v != nullptr ? static_cast<int>(std::strtol(v, nullptr, 10)) : 0;
}

int count(unsigned int* out, const char* entry, const char* variable)
{
    const int rc = call(entry, variable);
    if (rc == 0) {
        const char* v = std::getenv("ZVCM_TEST_ML_COUNT");
        *out = v != nullptr ? static_cast<unsigned int>(std::strtoul(v, nullptr, 10)) : 3u;
    }
    return rc;
}
}  // namespace

extern "C" {
#define ML_EXPORT __attribute__((visibility("default")))
ML_EXPORT void zvml_test_take_calls(char* out, size_t size)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::snprintf(out, size, "%s", g_calls.c_str());
    g_calls.clear();
}
ML_EXPORT int zvmlInit(void) { return call("zvmlInit", "ZVCM_TEST_ML_INIT_RC"); }
ML_EXPORT int zvmlShutDown(void) { return call("zvmlShutDown", "ZVCM_TEST_ML_SHUTDOWN_RC"); }
ML_EXPORT int zvmlGetAiDeviceCount(unsigned int* n) { return count(n, "zvmlGetAiDeviceCount", "ZVCM_TEST_ML_AI_RC"); }
ML_EXPORT int zvmlGetCodecDeviceCount(unsigned int* n)
{
    return count(n, "zvmlGetCodecDeviceCount", "ZVCM_TEST_ML_CODEC_RC");
}
}
