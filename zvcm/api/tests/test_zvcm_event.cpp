// Events of both kinds, mutexes and condition variables on one thread: the
// choice of kind, auto and manual reset, time limits, the deadline carry, a
// second set of a set event, the condition variable's remembered notification
// and the caller's mutex around its wait.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>

#include "zv_test_case.h"
#include "zvcm_errors.h"
#include "zvcm_event.h"

using namespace tarnwick::zvcm;

namespace {

// The value to put in ZVCM_USE_NATIVE_EVT before creating an event, and whether the result must be
// a NativeEvent.
struct KindCase : zvtest::NamedCase<KindCase> {
    const char* value;  // ZVCM_USE_NATIVE_EVT, null for unset
    bool native;
};

class EventKinds : public testing::TestWithParam<KindCase> {};

// The variable changes between cases within one process, so createEvent must read it on each call.
// Only "Y", "y" and "1" select the native kind; "yes", "0", the empty string and an unset variable
// all give WrapEvent.
TEST_P(EventKinds, AreChosenAtEveryCreation)
{
    if (GetParam().value != nullptr)
        setenv("ZVCM_USE_NATIVE_EVT", GetParam().value, 1);
    else
        unsetenv("ZVCM_USE_NATIVE_EVT");
    std::unique_ptr<Event> e(createEvent(false));
    EXPECT_EQ(GetParam().native, dynamic_cast<NativeEvent*>(e.get()) != nullptr);
    EXPECT_EQ(!GetParam().native, dynamic_cast<WrapEvent*>(e.get()) != nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventKinds,
                         testing::Values(KindCase{{"upper_y"}, "Y", true}, KindCase{{"one"}, "1", true},
                                         KindCase{{"lower_y"}, "y", true}, KindCase{{"yes"}, "yes", false},
                                         KindCase{{"zero"}, "0", false}, KindCase{{"empty"}, "", false},
                                         KindCase{{"unset"}, nullptr, false}),
                         zvtest::CaseName());

// Both kinds behave alike on one thread.
struct ImplCase : zvtest::NamedCase<ImplCase> {
    bool native;
};

// Builds the chosen kind directly rather than through the environment, so these tests do not
// depend on ZVCM_USE_NATIVE_EVT.
class Events : public testing::TestWithParam<ImplCase> {
protected:
    std::unique_ptr<Event> make(bool autoReset)
    {
        if (GetParam().native) return std::unique_ptr<Event>(new NativeEvent(autoReset));
        return std::unique_ptr<Event>(new WrapEvent(autoReset));
    }
};

TEST_P(Events, AutoResetIsConsumedByOneWait)
{
    auto e = make(true);
    EXPECT_FALSE(e->isSet());
    e->set();
    EXPECT_TRUE(e->isSet());
    // waitFor(0) does not block: it returns 0 when the event is set and kZvcmWaitTimeout
    // otherwise. On an auto-reset event a successful wait clears the state.
    EXPECT_EQ(0u, e->waitFor(0));
    EXPECT_FALSE(e->isSet());
    EXPECT_EQ(kZvcmWaitTimeout, e->waitFor(0));
    // Two sets without a waiter leave one set to consume, and return at once.
    e->set();
    e->set();
    // Returns at once because a set is pending. The following zero wait times out, which shows the
    // two sets were not counted as two.
    e->wait();
    EXPECT_EQ(kZvcmWaitTimeout, e->waitFor(0));
}

TEST_P(Events, ManualResetStaysSetUntilReset)
{
    auto e = make(false);
    e->set();
    e->set();  // a second set of a set event returns at once
    // Waits on a manual-reset event do not consume the set, so every one of them succeeds.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, e->waitFor(0));
    e->wait();
    EXPECT_TRUE(e->isSet());
    e->reset();
    EXPECT_FALSE(e->isSet());
    EXPECT_EQ(kZvcmWaitTimeout, e->waitFor(0));
}

TEST_P(Events, AWaitForASetThatNeverComesEndsAtItsLimit)
{
    auto e = make(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kZvcmWaitTimeout, e->waitFor(30));
    // Allows 1 ms of slack below the 30 ms limit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
}

TEST_P(Events, TheNativeBlockIsZeroedAndMarkedUsedOnce)
{
    auto e = make(false);
    // The handle points at a block of at least 1024 bytes that is all zero at creation. A second
    // markUsed changes nothing, and the handle keeps the same address.
    const unsigned char* block = static_cast<const unsigned char*>(e->nativeHandle());
    ASSERT_NE(nullptr, block);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(0, block[i]) << i;
    EXPECT_FALSE(e->isUsed());
    e->markUsed();
    e->markUsed();
    EXPECT_TRUE(e->isUsed());
    EXPECT_EQ(block, e->nativeHandle());
}

TEST_P(Events, AnUnusedEventIsWaitedForByItself)
{
    auto e = make(true);
    // An event that was never marked used is waited on through its own state, so waitEvent gives
    // the same results as waitFor.
    EXPECT_EQ(kZvcmWaitTimeout, waitEvent(e.get(), 0));
    e->set();
    EXPECT_EQ(0u, waitEvent(e.get(), 0));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Events, testing::Values(ImplCase{{"native"}, true}, ImplCase{{"wrap"}, false}),
                         zvtest::CaseName());

// Each row adds ms to a timeval and expects the seconds carried out of the nanoseconds. For
// example, 10 s 999999 us plus 999 ms is 999,999,000 + 999,000,000 = 1,998,999,000 ns, which gives
// 11 s and 998,999,000 ns.
TEST(NativeEventDeadline, CarriesWholeSecondsOutOfTheNanoseconds)
{
    const struct {
        timeval now;
        uint32_t ms;
        time_t sec;
        long nsec;
    } rows[] = {
        {{10, 999000}, 1, 11, 0},            // exactly one second of nanoseconds
        {{10, 500000}, 2500, 13, 0},         // 500 ms + 500 ms
        {{10, 999999}, 999, 11, 998999000},  // carried, remainder kept
        {{10, 0}, 0, 10, 0},
        {{10, 123456}, 4000, 14, 123456000},  // whole seconds only
    };
    for (const auto& r : rows) {
        const timespec ts = NativeEvent::deadline(r.now, r.ms);
        EXPECT_EQ(r.sec, ts.tv_sec) << r.now.tv_sec << "." << r.now.tv_usec << " + " << r.ms;
        EXPECT_EQ(r.nsec, ts.tv_nsec) << r.now.tv_sec << "." << r.now.tv_usec << " + " << r.ms;
    }
}

// Unlocking an unheld mutex returns false. lock followed by tryLock nests to depth 2, two unlocks
// succeed and a third fails. releaseAll on a mutex that is no longer held returns 0.
TEST(ZvcmMutex, IsRecursiveAndRefusesAnUnlockItDoesNotHold)
{
    Mutex m;
    EXPECT_FALSE(m.unlock());
    m.lock();
    EXPECT_TRUE(m.tryLock());
    EXPECT_TRUE(m.unlock());
    EXPECT_TRUE(m.unlock());
    EXPECT_FALSE(m.unlock());
    EXPECT_EQ(0u, m.releaseAll());
}

TEST(ZvcmCondVariable, RemembersItsFirstNotification)
{
    CondVariable cv;
    Mutex m;
    EXPECT_EQ(kZvcmWaitTimeout, cv.waitFor(&m, 5));
    cv.notifyOne();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, cv.waitFor(&m, 60000));
}

TEST(ZvcmCondVariable, GivesTheCallerItsMutexBackAtTheSameDepth)
{
    CondVariable cv;
    Mutex m;
    m.lock();
    m.lock();
    EXPECT_EQ(kZvcmWaitTimeout, cv.waitFor(&m, 5));
    EXPECT_TRUE(m.unlock());
    EXPECT_TRUE(m.unlock());
    EXPECT_FALSE(m.unlock());
}

}  // namespace
