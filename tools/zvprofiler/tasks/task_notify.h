// CNotifyTask: marks the start (the header records of the first profile file)
// and the stop of profiling; run directly by the application.
#pragma once

#include "task.h"

class CNotifyTask : public CTask {
public:
    CNotifyTask(int nThreadId, void* pData, char* pTaskName, bool bIsStart)
        : CTask(nThreadId, pData, pTaskName), m_bIsStart(bIsStart)
    {}
    ~CNotifyTask() override = default;
    void Run() override;

private:
    bool m_bIsStart;
};
