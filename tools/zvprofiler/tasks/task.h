// CTask: the base of every unit of work of the profiler. A task carries its
// scheduling data (priority: creation time in milliseconds, the smallest
// leaves a queue first; worker hint: >= 0 picks worker hint mod count, < 0
// lets the pool take workers in turn) and two optional owned buffers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CTask {
public:
    // Takes ownership of both pointers (malloc'ed; either may be null).
    CTask(int nThreadId, void* pData, char* pTaskName);
    virtual ~CTask();
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    // Deletes the task; the pool calls it after Run and for every task it discards.
    virtual void Destroy();
    virtual void Run() = 0;
    // Command entry; the command tasks override it.
    virtual int Run(char* szCommand, std::vector<std::string>& params);

    void SetTaskName(const char* name);
    void SetProcessData(void* pData);
    const char* GetTaskName() const { return m_pTaskName; }
    void* GetProcessData() const { return m_pData; }

    int64_t GetPriority() const { return m_nPriority; }
    void SetPriority(int64_t priority) { m_nPriority = priority; }
    int GetThreadId() const { return m_nThreadId; }

    // Wall-clock milliseconds since the epoch.
    static long CurrentTimeMillis();

    // A flag the task clears when it is destroyed (run or discarded): a timer
    // sets it while the round it queued is still waiting or running.
    void SetPendingFlag(std::shared_ptr<std::atomic<bool>> flag) { m_pPending = std::move(flag); }

private:
    int64_t m_nPriority;
    int32_t m_nThreadId;
    char* m_pTaskName;
    void* m_pData;
    std::shared_ptr<std::atomic<bool>> m_pPending;
};
