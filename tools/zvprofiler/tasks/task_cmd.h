// The one-shot commands enable, disable and query: each switches or reports
// the timeline units of every selected die and then ends the run.
#pragma once

#include <string>
#include <vector>

#include "profiler_run.h"
#include "task.h"

namespace zvtools {
class CDie;
}

// The profiler's module names, in order: bit i of a selection is entry i.
extern const std::vector<std::string> PROFILER_SUBSYS_TYPE;

class CCmdTask : public CTask {
public:
    // A command of `run`, which it ends when it is done.
    explicit CCmdTask(CProfilerRun& run) : CTask(-1, nullptr, nullptr), m_run(run) {}
    ~CCmdTask() override = default;
    void Run() override {}
    // Ends the run; 0.
    int Run(char* szCommand, std::vector<std::string>& params) override;

protected:
    CProfilerRun& m_run;

    using Operation = int (*)(zvtools::CDie*, unsigned int);
    // Checks the parameters, then runs the operation on every unit of every
    // selected die: 0; -1 after the error text of bad parameters or when an
    // exception was caught.
    int RunOperation(const char* szCommand, std::vector<std::string>& params, Operation op);
};

class CCmdEnableTask : public CCmdTask {
public:
    using CCmdTask::CCmdTask;
    void Run() override {}
    int Run(char* szCommand, std::vector<std::string>& params) override;
};

class CCmdDisableTask : public CCmdTask {
public:
    using CCmdTask::CCmdTask;
    void Run() override {}
    int Run(char* szCommand, std::vector<std::string>& params) override;
};

class CCmdQueryTask : public CCmdTask {
public:
    using CCmdTask::CCmdTask;
    void Run() override {}
    int Run(char* szCommand, std::vector<std::string>& params) override;
};

// The six units of one die with the operation, their lines printed; the
// DMA/MSG unit's result.
int RunTimelineOperation(zvtools::CDie* die, int (*op)(zvtools::CDie*, unsigned int));
