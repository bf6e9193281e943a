// The thread pool and its C interface.
#include "rt_thread_pool.h"

#include <new>

// Starts n workers. If creating one throws, those already running are stopped and joined before
// the exception leaves, so no joinable std::thread is destroyed.
ThreadPool::ThreadPool(size_t n)
{
    try {
        workers_.reserve(n);
        for (size_t i = 0; i < n; i++) {
            workers_.emplace_back([this] { Work(); });
        }
    } catch (...) {
        Stop();
        throw;
    }
}

ThreadPool::~ThreadPool() { Stop(); }

// stop_ is set under the lock, so a worker between its predicate check and its wait cannot miss
// it.
void ThreadPool::Stop()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
}

void ThreadPool::Work()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [this] { return stop_ || !tasks_.empty(); });
            // Stopping does not drop work: a worker exits only once the queue is also empty, so
            // queued tasks still run.
            if (stop_ && tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs outside the lock, so other workers can take tasks while this one runs.
        task();
    }
}

int rt_thread_pool_create(rt_thread_pool_t* slot, size_t n)
{
    *slot = nullptr;
    // Any exception from construction, such as allocation or thread start, becomes -1 with *slot
    // left null.
    try {
        *slot = new ThreadPool(n);
        return 0;
    } catch (...) {
        return -1;
    }
}

int rt_thread_pool_enqueue(rt_thread_pool_t* slot, int (*function)(void*), void* argument)
{
    if (slot == nullptr || *slot == nullptr || function == nullptr) {
        return -1;
    }
    try {
        (*slot)->enqueue(function, argument);
        return 0;
    } catch (...) {
        return -1;
    }
}

void rt_thread_pool_destroy(rt_thread_pool_t* slot)
{
    if (slot != nullptr) {
        // Deleting runs Stop, which waits for the queued tasks and joins every worker.
        delete *slot;
        *slot = nullptr;
    }
}
