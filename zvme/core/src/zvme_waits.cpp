/*
 * Sleeps one poll step: kPollMs scaled by the ZVME_WAIT_PERCENT build setting.
 */
#include "zvme_waits.h"

#include <chrono>
#include <thread>

#ifndef ZVME_WAIT_PERCENT
#define ZVME_WAIT_PERCENT 100
#endif

namespace tarnwick {
namespace zvme {

void pollPause()
{
    // At 100 percent this is 10,000 µs, and at 5 percent it is 500 µs. A result of 0 is raised to
    // 1 µs.
    constexpr long kMicros = 1000L * kPollMs * ZVME_WAIT_PERCENT / 100;
    std::this_thread::sleep_for(std::chrono::microseconds(kMicros < 1 ? 1 : kMicros));
}

}  // namespace zvme
}  // namespace tarnwick
