#include <gtest/gtest.h>

#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

#include "zvtools_thread_mutex.h"

using zvtools::CThreadMutex;

namespace {
CThreadMutex g_mutex;
long g_counter = 0;

// Locks recursively through the pthread calls on the object itself.
void AddTwice()
{
    pthread_mutex_t* m = reinterpret_cast<pthread_mutex_t*>(&g_mutex);
    ASSERT_EQ(pthread_mutex_lock(m), 0);
    ASSERT_EQ(g_mutex.Lock(), 0);  // recursive: the owner may lock again
    ++g_counter;
    ASSERT_EQ(g_mutex.Unlock(), 0);
    ++g_counter;
    ASSERT_EQ(pthread_mutex_unlock(m), 0);
}
}  // namespace

TEST(ThreadMutex, RecursiveAndExclusive)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) AddTwice();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(g_counter, 4 * 2000 * 2);

    // Usable with the standard guards too, and free again afterwards.
    {
        std::lock_guard<CThreadMutex> guard(g_mutex);
        std::lock_guard<CThreadMutex> again(g_mutex);
    }
    EXPECT_EQ(pthread_mutex_trylock(g_mutex.Native()), 0);
    EXPECT_EQ(pthread_mutex_unlock(g_mutex.Native()), 0);
}
