// CJsonTask: one rollover of the profile JSON file, queued by the JSON timer.
#pragma once

#include "task.h"

class CJsonTask : public CTask {
public:
    CJsonTask(int nThreadId, void* pData, char* pTaskName) : CTask(nThreadId, pData, pTaskName) {}
    ~CJsonTask() override = default;
    void Run() override;
};
