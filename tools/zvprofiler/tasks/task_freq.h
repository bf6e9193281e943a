// CFreqTask: refreshes the clock frequencies of the profiled dies. Each
// selected die of a kx5 card and the first die of a kx9 card is asked for all
// clocks of its chip; an answer replaces the die's frequency record (clocks
// that read 0 take their defaults), no answer leaves it as it was.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "task.h"

class CFreqTask : public CTask {
public:
    CFreqTask(int nThreadId, int nLoop);
    ~CFreqTask() override;
    void Run() override;

private:
    [[maybe_unused]] int32_t m_nLoop;  // the period count it was made for (kept, not read)
    pthread_mutex_t m_mutex;
    pthread_mutexattr_t m_mutexAttr;
};

CTask* MakeFreqTask(int hint, int loop);
