// CThreadManage, CThreadPool and CWorkerThread: the profiler's worker pool.
#include "thread_pool.h"

#include <chrono>
#include <mutex>

#include "profiler_guard.h"
#include "profiler_log.h"
#include "zvtools_singleton.h"

namespace {

constexpr int kQueueWaitMs = 2000;  // bound of every queue wait
constexpr int kStartPolls = 101;    // reads of the running flag at Init
constexpr int kStartPollMs = 500;   // pause between them (a fixed wait)
constexpr int kDrainPollMs = 500;   // pause between DeInit's queue checks

// Scoped lock on a CThreadMutex. Copying is deleted, so each lock is released exactly once.
struct QueueLock {
    explicit QueueLock(zvtools::CThreadMutex& m) : mutex(m) { mutex.Lock(); }
    ~QueueLock() { mutex.Unlock(); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;
    zvtools::CThreadMutex& mutex;
};

// Runs a task and destroys it, also when its Run threw.
void RunAndDestroy(CTask* task)
{
    // Destroy runs after the guard returns, so the task is released whether Run finished or threw.
    Guarded(guard::kCrash, [&] { task->Run(); });
    task->Destroy();
}

// Pops in priority order and destroys each task without running it; callers hold the queue's
// mutex.
void DestroyAll(TaskQueue& queue)
{
    while (!queue.empty()) {
        CTask* t = queue.top();
        queue.pop();
        t->Destroy();
    }
}

}  // namespace

CThreadManage* ThreadManage() { return zvtools::CSingleton<CThreadManage>::GetInstance(); }

// ---------------------------------------------------------------------------
// CWorkerThread
// ---------------------------------------------------------------------------

CWorkerThread::CWorkerThread() : CThread(false, false) {}

// Tasks still queued when the worker is destroyed are destroyed without running.
CWorkerThread::~CWorkerThread()
{
    QueueLock lock(m_TaskMutex);
    DestroyAll(m_TaskList);
}

void CWorkerThread::AddTask(CTask* task)
{
    if (task == nullptr) {
        PROF_LOG(ERROR, " pTask is null,error.");
        return;
    }
    size_t size = 0;
    {
        QueueLock lock(m_TaskMutex);
        // Once the end state is set, no task is queued and the task is destroyed outside the lock
        // instead. Clearing the pointer marks that the queue now owns the task.
        if (!m_bIsEnd) {
            PROF_LOG(INFO, " AddTask task = %p", static_cast<void*>(task));
            m_TaskList.push(task);
            size = m_TaskList.size();
            // Only the change from empty to one entry signals. WaitQueue waits only on an empty
            // queue, and both sides check under m_TaskMutex, so no wakeup is lost.
            if (size == 1) m_TaskCond.Signal();
            task = nullptr;
        }
    }
    if (task != nullptr) {
        PROF_LOG(INFO, " CWorkerThread is end,no process task,");
        task->Destroy();
        return;
    }
    PROF_LOG(INFO, " m_TaskList.size = %d end ", static_cast<int>(size));
}

CTask* CWorkerThread::GetTask()
{
    QueueLock lock(m_TaskMutex);
    if (m_TaskList.empty()) return nullptr;
    CTask* t = m_TaskList.top();
    m_TaskList.pop();
    return t;
}

void CWorkerThread::ProTask()
{
    CTask* t = GetTask();
    if (t != nullptr) RunAndDestroy(t);
}

// Runs only as many tasks as were queued at the snapshot; tasks added in the meantime wait for
// later calls.
void CWorkerThread::ProAllTask()
{
    size_t n = 0;
    {
        QueueLock lock(m_TaskMutex);
        n = m_TaskList.size();
    }
    for (size_t i = 0; i < n; ++i) ProTask();
}

int CWorkerThread::WaitQueue(int ms)
{
    QueueLock lock(m_TaskMutex);
    // Returns 0 at once when work is queued or the end state is set. Otherwise it waits at most ms
    // for the signal from AddTask or SetIsEndState.
    if (!m_TaskList.empty() || m_bIsEnd) return 0;
    return m_TaskCond.Wait(m_TaskMutex.Native(), ms);
}

bool CWorkerThread::IsEnd()
{
    QueueLock lock(m_TaskMutex);
    return m_bIsEnd;
}

void CWorkerThread::SetIsEndState()
{
    QueueLock lock(m_TaskMutex);
    m_bIsEnd = true;
    m_TaskCond.Signal();
}

void CWorkerThread::Process()
{
    while (!IsEnd()) {
        WaitQueue(kQueueWaitMs);
        // The end state is checked again after the wait, so a worker told to end takes no further
        // task; whatever remains queued is destroyed by its destructor.
        if (IsEnd()) break;
        ProTask();
    }
}

void CWorkerThread::Run()
{
    PROF_LOG(TRACE, " CWorkerThread::Run ");
    Process();
    PROF_LOG(TRACE, " CWorkerThread::end ");
}

// ---------------------------------------------------------------------------
// CThreadPool
// ---------------------------------------------------------------------------

CThreadPool::CThreadPool() { Init(); }

// MaxThreadNum is at least 1, so the modulo in PickWorker never divides by zero.
CThreadPool::CThreadPool(int nThreadNum, bool bDetach)
    : MaxThreadNum(nThreadNum < 1 ? 1 : nThreadNum), m_bIsDetach(bDetach)
{
    Init();
}

CThreadPool::~CThreadPool()
{
    // Stops the dispatcher and the workers before destroying tasks the dispatcher never handed
    // out.
    Guarded(guard::kCrash, [&] { StopThread(); });
    QueueLock lock(m_QueueMutex);
    DestroyAll(m_TaskContainer);
}

bool CThreadPool::Init()
{
    return Guarded(guard::kCrash, false, [&]() -> bool {
        PROF_LOG(TRACE, "  Init begin MaxThreadNum = %d", MaxThreadNum);
        {
            QueueLock lock(m_QueueMutex);
            // Tasks left over from an earlier use are destroyed before any worker exists.
            DestroyAll(m_TaskContainer);
        }
        for (int i = 0; i < MaxThreadNum; ++i) {
            auto* worker = new CWorkerThread();
            // Each worker is listed before it starts, and its position in the list is the index
            // PickWorker maps thread ids to.
            worker->SetThreadPool(this);
            AppendToIdleList(worker);
            worker->Start();
        }
        return StartThread();
    });
}

bool CThreadPool::StartThread()
{
    try {
        // The thread holds its own shared_ptr to the dispatcher state, so its done report stays
        // valid even when it is detached.
        std::shared_ptr<Dispatcher> state = m_pDispatcher;
        m_ThreadId = std::thread([this, state] {
            Start(this);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
            state->cond.notify_all();
        });
        // Set only after the thread was created, since std::thread throws on failure into the
        // catch below. StopThread waits for the done report only when this is set.
        m_bStarted = true;
        if (m_bIsDetach) m_ThreadId.detach();
        return true;
    } catch (...) {
        PROF_LOG(ERROR, " StartThread error !");
        return false;
    }
}

void* Start(void* pool)
{
    if (pool != nullptr) static_cast<CThreadPool*>(pool)->ProcessTask();
    return nullptr;
}

// True only when the dispatcher reported running or done within ms and m_bIsRun is set. A
// dispatcher that ended without running, for example after an early StopThread, yields false.
bool CThreadPool::WaitRunning(int ms)
{
    std::unique_lock<std::mutex> lock(m_pDispatcher->mutex);
    return m_pDispatcher->cond.wait_for(lock, std::chrono::milliseconds(ms), [this] {
        return m_pDispatcher->running || m_pDispatcher->done;
    }) && m_bIsRun.load();
}

void CThreadPool::ProcessTask()
{
    {
        QueueLock lock(m_QueueMutex);
        // m_bStopped is checked under the queue mutex, so a StopThread that ran first keeps the
        // pool stopped.
        if (!m_bStopped) m_bIsRun = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_pDispatcher->mutex);
        m_pDispatcher->running = true;
        m_pDispatcher->cond.notify_all();
    }
    // Each wake dispatches at most one task. After the loop, tasks still in the central queue are
    // destroyed without running by ProAllTask.
    while (m_bIsRun) {
        WaitQueue(kQueueWaitMs);
        if (!m_bIsRun) {
            PROF_LOG(INFO, " CWorkerThread::ProcessTask break ");
            break;
        }
        ProSingleTask();
    }
    ProAllTask();
}

void CThreadPool::AddTask(CTask* task, int priority)
{
    if (task == nullptr) {
        PROF_LOG(ERROR, " IsRun is stop or task is null.return !");
        return;
    }
    // Priority 0 keeps the task's own priority.
    if (priority != 0) {
        PROF_LOG(INFO, " SetPriority = %d !", priority);
        task->SetPriority(static_cast<int64_t>(priority));
    }
    size_t size = 0;
    {
        QueueLock lock(m_QueueMutex);
        CWorkerThread* worker = nullptr;
        // The direct handoff needs an empty queue and no dispatch in flight, so a new task never
        // overtakes one the dispatcher popped but has not yet passed on. The worker's AddTask runs
        // under m_QueueMutex, so the pool queue mutex is always taken before a worker's task
        // mutex.
        if (m_bIsRun && m_TaskContainer.empty() && !m_bDispatching && (worker = PickWorker(task)) != nullptr) {
            // Nothing older waits: the task goes to its worker at once.
            worker->AddTask(task);
            task = nullptr;
        } else if (m_bIsRun) {
            m_TaskContainer.push(task);
            size = m_TaskContainer.size();
            if (size == 1) m_QueueCond.Signal();
            task = nullptr;
        }
    }
    // The pool is not running, so the task is destroyed here.
    if (task != nullptr) {
        PROF_LOG(ERROR, " IsRun is stop or task is null.return !");
        task->Destroy();
        return;
    }
    PROF_LOG(WARN, "  end m_TaskContainer.size() = %d.", static_cast<int>(size));
}

CTask* CThreadPool::GetTask()
{
    QueueLock lock(m_QueueMutex);
    if (m_TaskContainer.empty()) return nullptr;
    CTask* t = m_TaskContainer.top();
    m_TaskContainer.pop();
    return t;
}

CWorkerThread* CThreadPool::PickWorker(CTask* task)
{
    // Example with 4 workers: thread id 6 always goes to worker 2, which keeps one id's tasks on
    // one worker. Negative ids go round robin, so after 2 come 3 and then 0. Callers hold
    // m_QueueMutex, which covers m_nNextThread.
    int index;
    if (task->GetThreadId() < 0) {
        index = m_nNextThread % MaxThreadNum;
        m_nNextThread = index + 1;
    } else {
        index = task->GetThreadId() % MaxThreadNum;
    }
    QueueLock lock(m_IdleMutex);
    // Returns null when the idle list is shorter than the index, as it is after TerminateAll
    // clears it.
    return static_cast<size_t>(index) < m_IdleList.size() ? m_IdleList[static_cast<size_t>(index)] : nullptr;
}

// Skips the central queue and hands the task straight to its worker, so it can overtake tasks that
// are already queued.
void CThreadPool::Run(CTask* task)
{
    if (task == nullptr) {
        PROF_LOG(ERROR, " pTask is null return !");
        return;
    }
    if (!m_bIsRun) {
        PROF_LOG(ERROR, " m_bIsRun is false,threadpool is no work,destroy the case !");
        task->Destroy();
        return;
    }
    CWorkerThread* worker = nullptr;
    {
        QueueLock lock(m_QueueMutex);
        worker = PickWorker(task);
    }
    if (worker == nullptr) {
        task->Destroy();
        return;
    }
    worker->AddTask(task);
}

void CThreadPool::ProSingleTask()
{
    CTask* task = nullptr;
    CWorkerThread* worker = nullptr;
    {
        QueueLock lock(m_QueueMutex);
        if (m_TaskContainer.empty()) return;
        task = m_TaskContainer.top();
        m_TaskContainer.pop();
        worker = PickWorker(task);
        // Marks the popped task as in flight until the handoff below ends, which keeps AddTask
        // from handing a newer task over directly.
        m_bDispatching = true;
    }
    if (!m_bIsRun) {
        PROF_LOG(ERROR, " m_bIsRun is false,threadpool is no work,destroy the case !");
        task->Destroy();
    } else if (worker == nullptr) {
        task->Destroy();
    } else {
        worker->AddTask(task);
    }
    QueueLock lock(m_QueueMutex);
    m_bDispatching = false;
}

// Unlike the worker's ProAllTask, this destroys every queued task without running it.
void CThreadPool::ProAllTask()
{
    QueueLock lock(m_QueueMutex);
    while (!m_TaskContainer.empty()) {
        PROF_LOG(INFO, " CThreadPool::m_TaskContainer  [%d]", static_cast<int>(m_TaskContainer.size()));
        CTask* t = m_TaskContainer.top();
        m_TaskContainer.pop();
        t->Destroy();
    }
}

int CThreadPool::WaitQueue(int ms)
{
    QueueLock lock(m_QueueMutex);
    if (!m_TaskContainer.empty() || !m_bIsRun) return 0;
    return m_QueueCond.Wait(m_QueueMutex.Native(), ms);
}

void CThreadPool::AppendToIdleList(CWorkerThread* worker)
{
    QueueLock lock(m_IdleMutex);
    m_IdleList.push_back(worker);
}

long CThreadPool::QueueSize()
{
    QueueLock lock(m_QueueMutex);
    return static_cast<long>(m_TaskContainer.size());
}

bool CThreadPool::StopThread()
{
    PROF_LOG(TRACE, " StopThread begin");
    {
        QueueLock lock(m_QueueMutex);
        // m_bStopped keeps a dispatcher that has not started yet from setting m_bIsRun later. The
        // signal wakes a dispatcher that is waiting on an empty queue.
        m_bStopped = true;
        m_bIsRun = false;
        PROF_LOG(DEBUG, " m_QueueCond.Signal();");
        m_QueueCond.Signal();
    }
    if (m_bStarted) {
        // The dispatcher may be detached: its end is reported through the
        // shared state, after which it no longer touches the pool.
        std::unique_lock<std::mutex> lock(m_pDispatcher->mutex);
        m_pDispatcher->cond.wait(lock, [this] { return m_pDispatcher->done; });
    }
    // A detached thread is not joinable, so only an attached dispatcher is joined.
    if (m_ThreadId.joinable()) m_ThreadId.join();
    // Workers are ended only after the dispatcher is done, so the dispatcher hands no more tasks
    // to a worker that is ending.
    TerminateAll();
    PROF_LOG(TRACE, " StopThread end");
    return true;
}

void CThreadPool::TerminateAll()
{
    QueueLock lock(m_IdleMutex);
    // Every worker is told to end before any is joined, so they wind down together rather than one
    // after another; the idle mutex is held throughout.
    for (size_t i = 0; i < m_IdleList.size(); ++i) {
        PROF_LOG(DEBUG, " pWorkThread[%d]->SetIsEndState = true  ", static_cast<int>(i));
        m_IdleList[i]->SetIsEndState();
    }
    for (size_t i = 0; i < m_IdleList.size(); ++i) {
        PROF_LOG(DEBUG, " pWorkThread[%d]->Join() B ", static_cast<int>(i));
        m_IdleList[i]->Join();
        PROF_LOG(DEBUG, " pWorkThread[%d]->Join()  E", static_cast<int>(i));
        m_IdleList[i]->Destroy();
        PROF_LOG(DEBUG, " pWorkThread[%d]->Destroy()  end", static_cast<int>(i));
    }
    m_IdleList.clear();
}

// ---------------------------------------------------------------------------
// CThreadManage
// ---------------------------------------------------------------------------

CThreadManage::~CThreadManage() { DeInit(); }

bool CThreadManage::Init(int nThreadNum, bool bDetach)
{
    return Guarded(guard::kCrash, false, [&]() -> bool {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // A second Init fails without creating a pool.
        if (m_bIsInitialized) {
            PROF_LOG(ERROR, " initialized is areadly .return false!");
            return false;
        }
        auto* pool = new CThreadPool(nThreadNum, bDetach);
        {
            std::unique_lock<std::shared_mutex> guard(m_PoolGuard);
            // Published under the exclusive guard, so readers holding the shared guard see either
            // no pool or this one.
            m_pThreadPool = pool;
        }
        m_bIsInitialized = true;
        // Each read waits up to the poll pause for the dispatcher's report.
        for (int i = 0; i < kStartPolls; ++i) {
            // Each pass checks IsRun and then waits up to ProfilerWaitMs(kStartPollMs) for the
            // dispatcher's report; 101 passes without it make Init fail.
            if (pool->IsRun()) return true;
            PROF_LOG(TRACE, "  threadpool is  not  work ,please wait for 500ms.");
            if (pool->WaitRunning(ProfilerWaitMs(kStartPollMs))) return true;
        }
        PROF_LOG(ERROR, "  threadpool is  failed,end m_bIsInitialized = %d", m_bIsInitialized ? 1 : 0);
        return false;
    });
}

void CThreadManage::AddQueue(CTask* task)
{
    if (task == nullptr) return;
    {
        // The shared guard keeps DeInit from deleting the pool while AddTask runs. With no pool,
        // or a stopped one, the task is destroyed instead.
        std::shared_lock<std::shared_mutex> guard(m_PoolGuard);
        if (m_pThreadPool != nullptr && m_pThreadPool->IsRun()) {
            m_pThreadPool->AddTask(task, 0);
            return;
        }
    }
    task->Destroy();
}

long CThreadManage::GetQueueSize()
{
    std::shared_lock<std::shared_mutex> guard(m_PoolGuard);
    return m_pThreadPool == nullptr ? 0 : m_pThreadPool->QueueSize();
}

bool CThreadManage::IsInitialized()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bIsInitialized;
}

bool CThreadManage::DeInit()
{
    return Guarded(guard::kCrash, false, [&]() -> bool {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_bIsInitialized) {
            PROF_LOG(ERROR, " the operator is areadly .return false!");
            return false;
        }
        // Cleared first, so a second DeInit, including the destructor's call, returns false.
        m_bIsInitialized = false;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPoolDrainLimitMs);
        // Only the pool's central queue is counted; tasks already handed to workers are not waited
        // for here. GetQueueSize takes only the shared pool guard, not m_Mutex, so it does not
        // block on the lock held here.
        while (GetQueueSize() > 0) {
            if (std::chrono::steady_clock::now() >= limit) {
                // What is left is destroyed unrun with the pool.
                PROF_LOG(ERROR, " GetQueueSize wait time out, the tasks left are dropped");
                break;
            }
            PROF_LOG(INFO, " GetQueueSize wait for 500ms,sure data processing is complete");
            ProfilerPause(kDrainPollMs);
        }
        CThreadPool* pool = nullptr;
        {
            // The pointer is cleared under the exclusive guard, which waits for any AddQueue in
            // progress. The pool is deleted after the guard is released, and its destructor stops
            // the dispatcher and the workers.
            std::unique_lock<std::shared_mutex> guard(m_PoolGuard);
            pool = m_pThreadPool;
            m_pThreadPool = nullptr;
        }
        delete pool;
        return true;
    });
}

void CThreadManage::TerminateAll()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::shared_lock<std::shared_mutex> guard(m_PoolGuard);
    if (m_pThreadPool != nullptr) {
        PROF_LOG(INFO, "  the threadpool terminate.");
        // Ends and joins the workers but leaves the pool object and its dispatcher in place.
        m_pThreadPool->TerminateAll();
    }
}
