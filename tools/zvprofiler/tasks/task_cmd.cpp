// The command tasks enable, disable and query.
#include "task_cmd.h"

#include <cstdio>

#include "firmware_data.h"
#include "profiler_guard.h"
#include "profiler_log.h"
#include "timeline.h"
#include "zvtools_utils.h"

// A single module, so "timeline" is bit 0 of a selection.
const std::vector<std::string> PROFILER_SUBSYS_TYPE = {"timeline"};

namespace {

struct T_TIMELINE_UNIT {
    const char* szName;
    unsigned int nCode;
};
// In the order they are handled and printed.
const T_TIMELINE_UNIT kUnits[] = {
    {"CMCU", 28}, {"VDSP0", 24}, {"VDSP1", 25}, {"VDSP2", 26}, {"VDSP3", 27}, {"DMA/MSG", 29},
};

const char kSeparator[] = "===============================================================";

// Returns -1 so a caller can record the failure in one assignment.
int ParamError(const char* text)
{
    std::printf("[Function Error] %s\n", text);
    std::fflush(stdout);
    return -1;
}

}  // namespace

// Every unit is tried even when one fails. Only the last unit's result is returned: 0 prints
// "stop", 1 prints "start", any other value prints "N/A".
int RunTimelineOperation(zvtools::CDie* die, int (*op)(zvtools::CDie*, unsigned int))
{
    int last = -1;
    for (const T_TIMELINE_UNIT& unit : kUnits) {
        last = op(die, unit.nCode);
        const char* state = last == 0 ? "stop" : last == 1 ? "start" : "N/A";
        std::printf("%7s timeline status: %s\n", unit.szName, state);
        std::fflush(stdout);
    }
    return last;
}

int CCmdTask::Run(char*, std::vector<std::string>&)
{
    m_run.RequestStop();
    return 0;
}

int CCmdTask::RunOperation(const char* szCommand, std::vector<std::string>& params, Operation op)
{
    return Guarded(guard::kCrash, -1, [&]() -> int {
        PROF_LOG(TRACE, "  begin");
        int bad = 0;
        // The checks run in order, so only the first problem found is printed.
        if (params.empty()) {
            bad = ParamError("Input parameter is empty!");
        } else if (params.size() > 1) {
            bad = ParamError("Only one module name can be entered!");
        } else if (params[0].empty()) {
            bad = ParamError("Input module name can't be black space!");
        }
        unsigned mask = 0;
        if (bad == 0) {
            for (size_t i = 0; i < PROFILER_SUBSYS_TYPE.size(); ++i)
                if (zvtools::icasecompare(params[0], PROFILER_SUBSYS_TYPE[i])) mask |= 1u << i;
            if (mask == 0) bad = ParamError("Please input correct module name.\n");
        }
        if (bad != 0) {
            // The run is ended on bad parameters too, so a failed command still lets the run
            // finish.
            m_run.RequestStop();
            return -1;
        }
        if ((mask & 1u) != 0) {
            // Each die of each device gets a separator-framed header, then the six unit lines.
            for (const auto& dev : FirmwareData()->DevInfoList()) {
                for (const T_DIE_INFO* die : dev->vecDies) {
                    PROF_LOG(TRACE, " dev_id=%d die_id=%d cmd=%s rest.size=%d\n", static_cast<int>(dev->nDevId),
                             static_cast<int>(die->nDieId), szCommand == nullptr ? "" : szCommand,
                             static_cast<int>(params.size()));
                    std::printf("%s\n", kSeparator);
                    std::printf("AIC: %d Die_index: 0x%08x \n", static_cast<int>(dev->nDevId),
                                static_cast<unsigned>(die->nSysDieIndex));
                    std::printf("%s\n", kSeparator);
                    std::fflush(stdout);
                    zvtools::CDie* const handle = die->pDie;
                    // The per-die result is not checked; a die's failure does not stop the
                    // remaining dies.
                    RunTimelineOperation(handle, op);
                }
            }
        }
        m_run.RequestStop();
        PROF_LOG(TRACE, "  end");
        return 0;
    });
}

int CCmdEnableTask::Run(char* szCommand, std::vector<std::string>& params)
{
    return RunOperation(szCommand, params, EnableProfilerTimeline);
}

int CCmdDisableTask::Run(char* szCommand, std::vector<std::string>& params)
{
    return RunOperation(szCommand, params, DisableProfilerTimeline);
}

int CCmdQueryTask::Run(char* szCommand, std::vector<std::string>& params)
{
    return RunOperation(szCommand, params, QueryProfilerTimeline);
}
