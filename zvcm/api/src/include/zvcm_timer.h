// tarnwick::zvcm::Timer: a scope timer that logs the duration of a piece of
// work on the process channel when it exceeds a threshold read from an
// environment variable the application names.
#ifndef ZVCM_TIMER_H
#define ZVCM_TIMER_H

#include <stdint.h>

#if defined(__GNUC__)
#define ZVCM_EXPORT __attribute__((visibility("default")))
#else
#define ZVCM_EXPORT
#endif

// 0 seconds, 1 milliseconds, 2 microseconds; anything else nanoseconds.
typedef uint32_t zvcmClockUnit;
enum {
    ZVCM_CLOCK_SECONDS = 0,
    ZVCM_CLOCK_MILLISECONDS = 1,
    ZVCM_CLOCK_MICROSECONDS = 2,
    ZVCM_CLOCK_NANOSECONDS = 3,
};

#ifdef __cplusplus
namespace tarnwick {
namespace zvcm {

class ZVCM_EXPORT Timer {
public:
    // Without `envName`, or with the variable unset, the timer is created
    // stopped and never logs.
    Timer(const char* name, const char* envName, zvcmClockUnit unit);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void start();
    void stop();
    void log();

private:
    struct State;
    State* state_;
};

}  // namespace zvcm
}  // namespace tarnwick
#endif

#endif
