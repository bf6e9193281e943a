// The worker pool: queue order, worker choice by hint, start and release,
// and that every task is destroyed exactly once (run or unrun), also while
// producers keep queueing during the shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "thread_pool.h"
#include "zvtools_timer.h"

namespace {

constexpr auto kBound = std::chrono::seconds(30);  // a hang guard, never a speed check

std::atomic<int> g_live{0};

// Records where and in which order it ran; counts the live tasks.
struct Journal {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
};

class ProbeTask : public CTask {
public:
    ProbeTask(int hint, int tag, Journal* journal, std::shared_future<void> gate = {}, bool throws = false)
        : CTask(hint, nullptr, nullptr), m_tag(tag), m_journal(journal), m_gate(std::move(gate)), m_throws(throws)
    {
        g_live += 1;
    }
    ~ProbeTask() override { g_live -= 1; }
    void Run() override
    {
        if (m_gate.valid()) m_gate.wait_for(kBound);
        if (m_slow) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (m_journal != nullptr) {
            std::lock_guard<std::mutex> lock(m_journal->mutex);
            m_journal->order.push_back(m_tag);
            m_journal->threads.push_back(std::this_thread::get_id());
        }
        if (m_done) m_done->set_value();
        if (m_throws) throw std::runtime_error("task failed");
    }
    void SetSlow() { m_slow = true; }
    std::future<void> Done()
    {
        m_done = std::make_unique<std::promise<void>>();
        return m_done->get_future();
    }

private:
    int m_tag;
    Journal* m_journal;
    std::shared_future<void> m_gate;
    bool m_throws;
    bool m_slow = false;
    std::unique_ptr<std::promise<void>> m_done;
};

// Queues one task and waits until it has run; the thread it ran on.
std::thread::id RunOne(CThreadManage& pool, int hint, Journal& journal)
{
    auto* task = new ProbeTask(hint, hint, &journal);
    std::future<void> done = task->Done();
    pool.AddQueue(task);
    EXPECT_EQ(done.wait_for(kBound), std::future_status::ready);
    std::lock_guard<std::mutex> lock(journal.mutex);
    return journal.threads.back();
}

class ProfilerPool : public testing::Test {
protected:
    void SetUp() override { g_live = 0; }
    void TearDown() override
    {
        m_pool.DeInit();
        EXPECT_EQ(g_live.load(), 0) << "tasks left allocated";
    }
    CThreadManage m_pool;
};

TEST_F(ProfilerPool, QueuesReleaseTheSmallestPriorityFirst)
{
    // The shared queue's order.
    TaskQueue queue;
    std::vector<std::unique_ptr<ProbeTask>> tasks;
    for (int64_t p : {30, 10, 20, 10}) {
        tasks.push_back(std::make_unique<ProbeTask>(0, static_cast<int>(p), nullptr));
        tasks.back()->SetPriority(p);
        queue.push(tasks.back().get());
    }
    std::vector<int64_t> out;
    while (!queue.empty()) {
        out.push_back(queue.top()->GetPriority());
        queue.pop();
    }
    EXPECT_EQ(out, (std::vector<int64_t>{10, 10, 20, 30}));
    tasks.clear();

    // A worker's own queue: tasks that gathered before it ran leave oldest
    // first, whatever order they were added in.
    Journal journal;
    auto* worker = new CWorkerThread();
    std::future<void> last;
    for (int64_t p : {300, 100, 200}) {
        auto* t = new ProbeTask(0, static_cast<int>(p), &journal);
        t->SetPriority(p);
        if (p == 300) last = t->Done();
        worker->AddTask(t);
    }
    ASSERT_TRUE(worker->Start());
    ASSERT_EQ(last.wait_for(kBound), std::future_status::ready);
    worker->SetIsEndState();
    worker->Join();
    worker->Destroy();
    std::lock_guard<std::mutex> lock(journal.mutex);
    EXPECT_EQ(journal.order, (std::vector<int>{100, 200, 300}));
}

TEST_F(ProfilerPool, HintPicksItsWorkerAndNegativeHintsTakeWorkersInTurn)
{
    ASSERT_TRUE(m_pool.Init(3, true));
    Journal journal;
    std::map<int, std::thread::id> worker;
    for (int h = 0; h < 3; ++h) worker[h] = RunOne(m_pool, h, journal);
    EXPECT_NE(worker[0], worker[1]);
    EXPECT_NE(worker[1], worker[2]);
    EXPECT_NE(worker[0], worker[2]);
    for (int h : {3, 4, 5, 7, 31}) EXPECT_EQ(RunOne(m_pool, h, journal), worker[h % 3]) << "hint " << h;
    for (int k = 0; k < 7; ++k) EXPECT_EQ(RunOne(m_pool, -1, journal), worker[k % 3]) << "task " << k << " of hint -1";
}

TEST_F(ProfilerPool, SecondInitFailsAndKeepsTheFirstPool)
{
    ASSERT_TRUE(m_pool.Init(2, true));
    EXPECT_FALSE(m_pool.Init(5, true));
    Journal journal;
    // Hint 2 lands on worker 0 of two workers, not on worker 2 of five.
    EXPECT_EQ(RunOne(m_pool, 2, journal), RunOne(m_pool, 0, journal));
    EXPECT_TRUE(m_pool.DeInit());
    EXPECT_FALSE(m_pool.DeInit());
}

TEST_F(ProfilerPool, TasksOutsideARunningPoolAreDestroyedUnrun)
{
    Journal journal;
    m_pool.AddQueue(new ProbeTask(0, 1, &journal));  // before Init
    EXPECT_EQ(g_live.load(), 0);
    ASSERT_TRUE(m_pool.Init(2, true));
    RunOne(m_pool, 0, journal);
    ASSERT_TRUE(m_pool.DeInit());
    m_pool.AddQueue(new ProbeTask(-1, 2, &journal));  // after DeInit
    EXPECT_EQ(g_live.load(), 0);
    std::lock_guard<std::mutex> lock(journal.mutex);
    EXPECT_EQ(journal.order, std::vector<int>{0});
}

TEST_F(ProfilerPool, ThrowingTaskIsDestroyedAndItsWorkerGoesOn)
{
    ASSERT_TRUE(m_pool.Init(1, true));
    Journal journal;
    auto* bad = new ProbeTask(0, 1, &journal, {}, true);
    std::future<void> ran = bad->Done();
    m_pool.AddQueue(bad);
    ASSERT_EQ(ran.wait_for(kBound), std::future_status::ready);
    RunOne(m_pool, 0, journal);
    ASSERT_TRUE(m_pool.DeInit());
    EXPECT_EQ(g_live.load(), 0);
}

// A timer that queues one task per expiry into a pool.
class QueueingTimer : public zvtools::CTimer {
public:
    explicit QueueingTimer(CThreadManage* pool) : zvtools::CTimer(0, SIGRTMIN), m_pool(pool)
    {
        StartMs(1, zvtools::TIMER_PERIODIC);  // armed once complete
    }
    ~QueueingTimer() override { StopTimer(); }
    void TimerEvent() override { m_pool->AddQueue(new ProbeTask(-1, 0, nullptr)); }

private:
    CThreadManage* m_pool;
};

TEST_F(ProfilerPool, ShutdownWhileProducersQueueLeavesNoTaskAllocated)
{
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(m_pool.Init(3, true));
        std::atomic<bool> stop{false};
        std::atomic<int> produced{0};
        std::vector<std::thread> producers;
        // Producers at a timer's pace; the tasks of one of them are slow and
        // pile up at their worker.
        for (int p = 0; p < 3; ++p)
            producers.emplace_back([&, p] {
                while (!stop) {
                    auto* task = new ProbeTask(p - 1, p, nullptr);
                    if (p == 1) task->SetSlow();  // hint 0: its worker falls behind
                    m_pool.AddQueue(task);
                    produced += 1;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        auto timer = std::make_unique<QueueingTimer>(&m_pool);
        while (produced.load() < 300) std::this_thread::yield();
        EXPECT_TRUE(m_pool.DeInit());
        stop = true;
        for (auto& t : producers) t.join();
        timer.reset();
        EXPECT_EQ(g_live.load(), 0) << "round " << round;
    }
}

}  // namespace
