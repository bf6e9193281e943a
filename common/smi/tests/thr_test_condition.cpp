// zvtools::CCondition: a signal wakes the waiter; a wait with a deadline
// ends with ETIMEDOUT; T_CONTAIN_CMP puts the smallest priority on top.
#include <gtest/gtest.h>

#include <cerrno>
#include <pthread.h>
#include <queue>
#include <thread>
#include <vector>

#include "zvtools_condition.h"

namespace {

TEST(Condition, SignalWakesTheWaiterAndADeadlineEndsTheWait)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    zvtools::CCondition cond;
    bool ready = false;
    std::thread waiter([&] {
        pthread_mutex_lock(&mutex);
        while (!ready) cond.Wait(&mutex, 0);  // no deadline: only the signal ends it
        pthread_mutex_unlock(&mutex);
    });
    pthread_mutex_lock(&mutex);
    ready = true;
    cond.Signal();
    pthread_mutex_unlock(&mutex);
    waiter.join();

    // Nobody signals: the deadline passes (a spurious wake-up waits again).
    pthread_mutex_lock(&mutex);
    for (int ms : {1, 5}) {
        int r = 0;
        for (int tries = 0; tries < 100 && r == 0; ++tries) r = cond.Wait(&mutex, ms);
        EXPECT_EQ(r, ETIMEDOUT) << ms;
    }
    pthread_mutex_unlock(&mutex);
}

struct Item {
    long long priority;
    long long GetPriority() const { return priority; }
};

TEST(Condition, ContainerOrderPutsTheSmallestPriorityOnTop)
{
    std::vector<Item> items = {{5}, {-2}, {9}, {0}};
    std::priority_queue<Item*, std::vector<Item*>, zvtools::T_CONTAIN_CMP<Item>> q;
    for (Item& i : items) q.push(&i);
    std::vector<long long> out;
    for (; !q.empty(); q.pop()) out.push_back(q.top()->priority);
    EXPECT_EQ(out, (std::vector<long long>{-2, 0, 5, 9}));
}

}  // namespace
