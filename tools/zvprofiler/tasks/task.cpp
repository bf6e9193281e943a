// CTask: scheduling data and owned buffers of a profiler task.
#include "task.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "profiler_log.h"

// Priority is the creation time, so among queued tasks the oldest leaves first. Both buffers must
// come from malloc, since the destructor frees them.
CTask::CTask(int nThreadId, void* pData, char* pTaskName)
    : m_nPriority(CurrentTimeMillis()), m_nThreadId(nThreadId), m_pTaskName(pTaskName), m_pData(pData)
{}

CTask::~CTask()
{
    std::free(m_pTaskName);
    std::free(m_pData);
    // The flag is cleared on every path that ends in destruction, run or discarded, which lets the
    // owning timer queue its next round.
    if (m_pPending != nullptr) m_pPending->store(false);
    PROF_LOG(DEBUG, " ~CTask.");
}

// delete this requires every task to be created with new and never used after Destroy.
void CTask::Destroy() { delete this; }

int CTask::Run(char*, std::vector<std::string>&) { return 0; }

void CTask::SetTaskName(const char* name)
{
    // The old name is freed first. A null name, or a failed allocation, leaves the task with no
    // name.
    std::free(m_pTaskName);
    m_pTaskName = nullptr;
    if (name == nullptr) return;
    const size_t len = std::strlen(name);
    m_pTaskName = static_cast<char*>(std::malloc(len + 1));
    if (m_pTaskName != nullptr) std::memcpy(m_pTaskName, name, len + 1);
}

void CTask::SetProcessData(void* pData)
{
    PROF_LOG(TRACE, " SetProcessData begin");
    // A null pointer is rejected and the current buffer is kept.
    if (pData == nullptr) {
        PROF_LOG(ERROR, " pData is null");
        return;
    }
    // Passing the buffer already held is allowed: it is not freed, so the task never keeps a freed
    // pointer.
    if (pData != m_pData) std::free(m_pData);
    m_pData = pData;
    PROF_LOG(TRACE, " SetProcessData end");
}

// Uses system_clock, so a wall-clock change shifts the priorities of tasks created afterwards.
long CTask::CurrentTimeMillis()
{
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    PROF_LOG(TRACE, " CurrentTimeMillis timems = [%ld].", ms);
    return ms;
}
