// CJsonTask: rolls the profile JSON file over.
#include "task_json.h"

#include "firmware_data.h"
#include "profiler_guard.h"
#include "profiler_log.h"

void CJsonTask::Run()
{
    PROF_LOG(TRACE, "  begin");
    Guarded(guard::kCrash, [&] { FirmwareData()->ChangeJsonFile(); });
    PROF_LOG(TRACE, "  end");
}
