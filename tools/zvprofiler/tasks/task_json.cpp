// CJsonTask: rolls the profile JSON file over.
#include "task_json.h"

#include "profiler.h"
#include "profiler_log.h"

void CJsonTask::Run()
{
    PROF_LOG(TRACE, "  begin");
    try {
        FirmwareData()->ChangeJsonFile();
    } catch (...) {
        PROF_LOG(ERROR, " the function crash !");
    }
    PROF_LOG(TRACE, "  end");
}
