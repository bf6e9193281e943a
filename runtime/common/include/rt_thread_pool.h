// ThreadPool: a fixed number of workers running queued calls in arrival
// order, with a plain function interface for the rest of the runtime.
#ifndef RT_THREAD_POOL_H
#define RT_THREAD_POOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

class ThreadPool {
public:
    // Starts n workers (std::system_error when the system refuses one; the
    // workers started so far are stopped and joined first).
    explicit ThreadPool(size_t n);
    // Stops the workers after they have run every queued call, and joins them.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues function(argument); std::runtime_error "enqueue on stopped
    // ThreadPool" once the pool is stopping.
    template <class F, class A>
    auto enqueue(F&& function, A&& argument) -> std::future<std::invoke_result_t<F, A>>
    {
        using R = std::invoke_result_t<F, A>;
        auto task =
            std::make_shared<std::packaged_task<R()>>(std::bind(std::forward<F>(function), std::forward<A>(argument)));
        std::future<R> result = task->get_future();
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stop_) {
                throw std::runtime_error("enqueue on stopped ThreadPool");
            }
            tasks_.emplace_back([task] { (*task)(); });
        }
        wake_.notify_one();
        return result;
    }

private:
    void Work();
    void Stop();

    std::vector<std::thread> workers_;
    std::deque<std::function<void()>> tasks_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
};

typedef ThreadPool* rt_thread_pool_t;

// 0 and a new pool of n workers in the slot; -1 when it cannot be started.
int rt_thread_pool_create(rt_thread_pool_t* slot, size_t n);
// Queues function(argument); its result is discarded. 0, or -1 when refused.
int rt_thread_pool_enqueue(rt_thread_pool_t* slot, int (*function)(void*), void* argument);
// Runs what is queued, stops the pool and clears the slot.
void rt_thread_pool_destroy(rt_thread_pool_t* slot);

#endif
