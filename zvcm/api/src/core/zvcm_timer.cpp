/*
 * Times a span on the monotonic clock and writes one debug line on the process channel when it ran
 * longer than a threshold. The threshold comes from the environment variable named at
 * construction, and its presence alone arms the timer: without it the timer is born stopped, so
 * neither stop nor destruction logs anything. The span ends at the first stop or, failing that, at
 * destruction; a later stop does nothing.
 */
#include "zvcm_timer.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "zvcm_utils.h"

namespace tarnwick {
namespace zvcm {

// Kept behind a pointer so the destructor can still read the name and times while it logs.
struct Timer::State {
    int64_t start = 0;
    int64_t end = 0;
    zvcmClockUnit unit = ZVCM_CLOCK_NANOSECONDS;
    int64_t threshold = 0;
    std::string name;
    bool stopped = false;
};

namespace {

int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct UnitRow {
    int64_t divisor;
    const char* text;
};
constexpr UnitRow kUnits[] = {
    {1000000000LL, "seconds"},
    {1000000LL, "milli seconds"},
    {1000LL, "micro seconds"},
    {1LL, "nano seconds"},
};

// Units up to microseconds index the table by their value; any other unit falls to the nanosecond
// row.
const UnitRow& unitRow(zvcmClockUnit unit) { return kUnits[unit <= ZVCM_CLOCK_MICROSECONDS ? unit : 3]; }

}  // namespace

Timer::Timer(const char* name, const char* envName, zvcmClockUnit unit) : state_(new State)
{
    state_->unit = unit;
    state_->name = name != nullptr ? name : "";
    const char* value = envName != nullptr ? std::getenv(envName) : nullptr;
    if (value != nullptr) {
        // Text that is not a number gives 0, so any span longer than one whole unit is logged.
        state_->threshold = std::strtoll(value, nullptr, 10);
        state_->start = nowNs();
    } else {
        state_->stopped = true;
    }
}

Timer::~Timer()
{
    // Nothing may leave a destructor; a failed log line is dropped.
    try {
        if (state_ != nullptr && !state_->stopped) {
            state_->stopped = true;
            state_->end = nowNs();
            log();
        }
    } catch (...) {
    }
    delete state_;
    state_ = nullptr;
}

void Timer::start()
{
    // Once stopped, a timer cannot be restarted.
    if (!state_->stopped) state_->start = nowNs();
}

void Timer::stop()
{
    if (state_->stopped) return;
    state_->stopped = true;
    state_->end = nowNs();
    log();
}

void Timer::log()
{
    const UnitRow& unit = unitRow(state_->unit);
    // Truncates: 2,500,000 ns in milliseconds is 2, logged only when the threshold is below 2.
    const int64_t elapsed = (state_->end - state_->start) / unit.divisor;
    if (elapsed > state_->threshold) {
        (void)zvcmLogMessage(kLogProcess, ZVCM_LOG_DEBUG, "log", __FILE__, __LINE__, "Time cost of %s is %llu %s",
                             state_->name.c_str(), static_cast<unsigned long long>(elapsed), unit.text);
    }
}

}  // namespace zvcm
}  // namespace tarnwick
