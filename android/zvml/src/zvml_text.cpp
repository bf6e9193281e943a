// Status texts, version, log level, log messages and the driver version.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "zvml_internal.h"
#include "zvtools_smi_api.h"

namespace zvml {
namespace {

struct StatusText {
    int code;
    const char* text;
};

// Looked up by a linear scan in zvmlErrorString. Entry 0 is the success text, 70001 to 70019 are
// the errors, and 79999 marks the upper bound of the error codes rather than a failure.
const StatusText kStatusTexts[] = {
    {0, "The operation of system is success."},
    {70001, "The operation of system is  uninitialized."},
    {70002, "The operation of system is already initialized."},
    {70003, "The operation of system is api crash."},
    {70004, "The operation of system is card empty."},
    {70005, "The operation of system is failed for initialized."},
    {70006, "The operation of system is not find the card."},
    {70007, "The operation of system is input of parameter empty."},
    {70008, "The operation of system is input of parameter error."},
    {70009, "The operation of system is pcie of major error."},
    {70010, "The operation of system is the memory insufficient by the user. "},
    {70011, "The operation of system is function with callback already initialized. "},
    {70012, "The operation of system is function with callback uninitialized. "},
    {70013, "The operation of system is function with profiler export files already running. "},
    {70014, "The operation of system is function with profiler export files already stoped. "},
    {70015, "The operation of system is function with profiler export file type invalid. "},
    {70016, "The operation of system is function with profiler export folder full path invalid. "},
    {70017, "The operation of system is function with profiler AI script full path invalid. "},
    {70018, "The operation of system is function with AI script must be run as root. "},
    {70019, "The operation of system is function with VF feature no support. "},
    {79999, "The max of zvml error enum. "},
};

// Returned by zvmlErrorString for any code missing from kStatusTexts, such as 70020 or a negative
// value, so the caller never gets a null pointer.
const char kDefaultText[] = "Default string, will be done later.";

const char kVersionText[] =
    "zvml: sw_v2_2 18f77e1 2023-12-08 10:36:10 +0800\n"
    "common: sw_v2_2 f82e2ed 2023-12-08 15:30:58 +0800\n"
    "Build: 20231208_174942 On:  ANDROID Release\n"
    "zvml 2.2.8";

// Handed out by zvmlGetVersion. They must agree with the last line of kVersionText, which the C
// API test searches for.
constexpr int kMajor = 2, kMinor = 2, kPatch = 8, kBuild = 0;
// Highest level zvmlSetLogLevel accepts; any larger request is clamped to it.
constexpr unsigned kLevelOff = 6;

}  // namespace
}  // namespace zvml

using namespace zvml;

extern "C" {

const char* zvmlErrorString(int code)
{
    for (const StatusText& row : kStatusTexts)
        if (row.code == code) return row.text;
    return kDefaultText;
}

int zvmlGetVersion(const char** detail, int* major, int* minor, int* patch, int* build)
{
    // Each output pointer is optional and checked on its own, so a caller may ask for the detail
    // text alone with all four numbers NULL.
    return Guard([&] {
        if (detail != nullptr) *detail = kVersionText;
        if (major != nullptr) {
            *major = kMajor;
            Msg(zvtools::DEBUG, "The version detail verMajor= %d \n", kMajor);
        }
        if (minor != nullptr) *minor = kMinor;
        if (patch != nullptr) *patch = kPatch;
        if (build != nullptr) *build = kBuild;
        return ZVML_SUCCESS;
    });
}

int zvmlSetLogLevel(unsigned int level)
{
    return Guard([&] {
        // The level is unsigned, so only the upper bound needs a check: 9 is logged and becomes 6,
        // while 0 through 6 pass unchanged.
        if (level > kLevelOff) {
            Msg(zvtools::DEBUG, "The logLevel %d exceeds the range of LogLevel[0-6], so set default value is %d\n",
                static_cast<int>(level), static_cast<int>(kLevelOff));
            level = kLevelOff;
        }
        zvtools::SetLogLevel(static_cast<int>(level));
        return ZVML_SUCCESS;
    });
}

int zvmlLogMsg(int level, const char* format, ...)
{
    if (format == nullptr) return ZVML_ERROR_UNINITIALIZED;
    va_list ap;
    va_start(ap, format);
    char* text = nullptr;
    // vasprintf allocates the formatted text itself, so a message of any length fits. On failure n
    // is negative and the function returns without printing or freeing text.
    int n = vasprintf(&text, format, ap);
    va_end(ap);
    if (n < 0) return ZVML_ERROR_UNINITIALIZED;
    // The message is formatted even for a disabled level. stdout gets it, plus a newline, only
    // when zvtools reports the level enabled.
    if (zvtools::LogEnabled(level)) {
        std::fputs(text, stdout);
        std::putchar('\n');
    }
    std::free(text);
    return ZVML_SUCCESS;
}

int zvmlGetDriverSWVersion(char* version, int length)
{
    return Query([&] {
        if (version == nullptr) return NullParam("version");
        // Checked before the cast to unsigned, where -1 would become a huge buffer size.
        if (length < 0) return ZVML_ERROR_PARAM_ERROR;
        int r = zvsmiGetReleaseVersion(version, static_cast<unsigned>(length));
        // The buffer is printed only when the read returned 0, since otherwise it may hold no
        // text.
        Msg(zvtools::DEBUG, "Version is %s, length is %d nRet=%d\n", r == 0 ? version : "", length, r);
        // Every nonzero result of the read, whatever its cause, is reported as
        // ZVML_ERROR_PARAM_ERROR.
        return r != 0 ? ZVML_ERROR_PARAM_ERROR : ZVML_SUCCESS;
    });
}

}  // extern "C"
