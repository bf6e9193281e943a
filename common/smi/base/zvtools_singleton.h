// Lazily created, process-wide singleton holder.
#pragma once

#include <atomic>
#include <mutex>

namespace zvtools {

template <typename T>
class CSingleton {
public:
    // Creates the instance on first use (double-checked under mutex_); later
    // calls take no lock. Instances live until the process ends.
    static T* GetInstance()
    {
        T* p = m_pInstance.load(std::memory_order_acquire);
        if (p == nullptr) {
            std::lock_guard<std::mutex> lock(mutex_);
            p = m_pInstance.load(std::memory_order_relaxed);
            if (p == nullptr) {
                p = new T;
                m_pInstance.store(p, std::memory_order_release);
            }
        }
        return p;
    }

protected:
    CSingleton() = default;

private:
    static std::atomic<T*> m_pInstance;
    static std::mutex mutex_;
};

template <typename T>
std::atomic<T*> CSingleton<T>::m_pInstance{nullptr};
template <typename T>
std::mutex CSingleton<T>::mutex_;

}  // namespace zvtools
