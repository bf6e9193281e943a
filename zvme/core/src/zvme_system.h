// The library's one-time set-up: the accelerator runtime bound by name, the
// codec libraries initialised with its entry points and a log callback, the
// channel manager made ready; the process-wide settings read at load and
// the version text.
#ifndef ZVME_SYSTEM_H
#define ZVME_SYSTEM_H

#include <cstdint>

namespace tarnwick {
namespace zvme {

uint32_t zvmeUtilsSystemInitialize();
uint32_t zvmeUtilsSystemUninitialize();

// "ZVME API <number>, Commit: <tag>, Built: <date>" (the number is empty).
const char* versionString();
// Writes the version numbers into the non-null outputs when the number text
// parses; otherwise leaves them.
void versionNumbers(uint32_t* major, uint32_t* minor, uint32_t* patch, uint32_t* build);

// Whether ZVME_FORCE_ENCPROFILING was "1" or "y" (any case) at load.
bool forcedProfiling();
// Whether the variable is set to "1" or "y", case ignored.
bool envSwitchOn(const char* name);
// Reads the load-time settings again (tests change the environment).
void reloadSettings();

// The level handed to the codec libraries, from the logger's module 4.
uint32_t codecLogLevel();
// The logger level of a codec-library level.
int loggerLevel(int codecLevel);
// The callback the codec libraries log through.
void codecLog(void* context, int level, const char* tag, const char* file, const char* function, int line,
              const char* message);

// Whether the library is initialised (for tests).
bool initialized();

}  // namespace zvme
}  // namespace tarnwick

#endif
