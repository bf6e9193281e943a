// The worker pool of the profiler's periodic work. Timers hand tasks to the
// process-wide CThreadManage; its CThreadPool keeps one shared priority queue
// (oldest task first) that a dispatcher thread empties into the workers'
// own queues: a task with hint h >= 0 always goes to worker h mod count, a
// task with a negative hint to the workers in turn. A task queued while the
// shared queue is empty and the dispatcher is not handing one on goes to its
// worker at once (the order is the same; the dispatcher is not woken for it).
// Each CWorkerThread runs its tasks one after the other and destroys each
// after it has run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <queue>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "task.h"
#include "zvtools_condition.h"
#include "zvtools_thread.h"
#include "zvtools_thread_mutex.h"

class CThreadPool;

using TaskQueue = std::priority_queue<CTask*, std::vector<CTask*>, zvtools::T_CONTAIN_CMP<CTask>>;

class CWorkerThread : public CThread {
public:
    CWorkerThread();
    // Tasks still queued here are destroyed unrun.
    ~CWorkerThread() override;

    void SetThreadPool(CThreadPool* pool) { m_pThreadPool = pool; }
    void AddTask(CTask* task);
    CTask* GetTask();
    void ProTask();
    void ProAllTask();
    int WaitQueue(int ms);
    void Process();
    void Run() override;
    // Asks the worker to end after its current task.
    void SetIsEndState();
    bool IsEnd();

private:
    CThreadPool* m_pThreadPool = nullptr;
    zvtools::CThreadMutex m_TaskMutex;
    bool m_bIsEnd = false;  // under m_TaskMutex
    zvtools::CCondition m_TaskCond;
    TaskQueue m_TaskList;
};

class CThreadPool {
public:
    CThreadPool();
    CThreadPool(int nThreadNum, bool bDetach);
    // Stops the dispatcher, waits until it has left its loop, ends the workers.
    virtual ~CThreadPool();
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    bool Init();
    bool StartThread();
    // Queues a task; a non-zero priority replaces the task's own. A task the
    // pool cannot take (not running, null) is destroyed unrun.
    void AddTask(CTask* task, int priority);
    CTask* GetTask();
    void Run(CTask* task);
    void ProSingleTask();
    void ProcessTask();
    void ProAllTask();
    int WaitQueue(int ms);
    void AppendToIdleList(CWorkerThread* worker);
    bool StopThread();
    void TerminateAll();

    bool IsRun() const { return m_bIsRun.load(); }
    long QueueSize();
    int WorkerCount() const { return MaxThreadNum; }
    // Waits up to ms for the dispatcher to report running.
    bool WaitRunning(int ms);

private:
    // Shared with the dispatcher thread, so that the pool can wait for its
    // end without the thread touching a released pool.
    struct Dispatcher {
        std::mutex mutex;
        std::condition_variable cond;
        bool running = false;
        bool done = false;
    };

    // The worker a task goes to (under m_QueueMutex; null when there is none).
    CWorkerThread* PickWorker(CTask* task);

    zvtools::CThreadMutex m_IdleMutex;
    zvtools::CThreadMutex m_QueueMutex;
    zvtools::CCondition m_QueueCond;
    std::vector<CWorkerThread*> m_IdleList;
    TaskQueue m_TaskContainer;
    int MaxThreadNum = 10;
    int m_nNextThread = 0;        // under m_QueueMutex
    bool m_bDispatching = false;  // under m_QueueMutex: the dispatcher hands a task on
    std::thread m_ThreadId;
    bool m_bIsDetach = true;
    std::atomic<bool> m_bIsRun{false};
    bool m_bStopped = false;  // under m_QueueMutex: the dispatcher must not (re)start
    bool m_bStarted = false;
    std::shared_ptr<Dispatcher> m_pDispatcher = std::make_shared<Dispatcher>();
};

// The dispatcher thread's body.
void* Start(void* pool);

class CThreadManage {
public:
    CThreadManage() = default;
    ~CThreadManage();
    CThreadManage(const CThreadManage&) = delete;
    CThreadManage& operator=(const CThreadManage&) = delete;

    // Creates the pool and waits until it runs; false when already
    // initialised (the first pool stays) or when it did not start in time.
    bool Init(int nThreadNum, bool bDetach);
    // Hands a task to the pool; without a running pool the task is destroyed unrun.
    void AddQueue(CTask* task);
    long GetQueueSize();
    // Waits (bounded) until the shared queue is empty, then releases the pool.
    bool DeInit();
    void TerminateAll();
    bool IsInitialized();

private:
    std::mutex m_Mutex;             // serialises Init, DeInit and TerminateAll
    std::shared_mutex m_PoolGuard;  // producers read m_pThreadPool under it
    CThreadPool* m_pThreadPool = nullptr;
    bool m_bIsInitialized = false;
};

CThreadManage* ThreadManage();

// Time limit of DeInit's wait for the shared queue.
constexpr int kPoolDrainLimitMs = 10000;
