// The encoder's fixed waits: 10 ms pauses between tries. The product build
// keeps them; the test build compiles zvme_waits.cpp with a percentage below
// 100 so that the 1,000-try give-up runs quickly. Time limits given by a
// caller are never scaled.
#ifndef ZVME_WAITS_H
#define ZVME_WAITS_H

namespace tarnwick {
namespace zvme {

constexpr int kPollMs = 10;
constexpr int kPushTries = 1000;

// Sleeps one poll step.
void pollPause();

}  // namespace zvme
}  // namespace tarnwick

#endif
