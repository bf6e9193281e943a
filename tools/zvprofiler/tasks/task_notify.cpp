// CNotifyTask: start and stop notification.
#include "task_notify.h"

#include "profiler.h"
#include "profiler_log.h"

void CNotifyTask::Run()
{
    PROF_LOG(TRACE, "  begin");
    try {
        PROF_LOG(TRACE, "  notify fw flag stat size = %d", 4);
        if (m_bIsStart) FirmwareData()->SetJsonHeader();
    } catch (...) {
        PROF_LOG(ERROR, " the function crash !");
    }
    PROF_LOG(TRACE, "  end");
}
