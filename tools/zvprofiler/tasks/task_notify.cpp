// CNotifyTask: start and stop notification.
#include "task_notify.h"

#include "firmware_data.h"
#include "profiler_guard.h"
#include "profiler_log.h"

void CNotifyTask::Run()
{
    PROF_LOG(TRACE, "  begin");
    Guarded(guard::kCrash, [&] {
        PROF_LOG(TRACE, "  notify fw flag stat size = %d", 4);
        // Only a start notification writes the JSON header records; a stop task runs the same
        // steps but changes nothing in the data model.
        if (m_bIsStart) FirmwareData()->SetJsonHeader();
    });
    PROF_LOG(TRACE, "  end");
}
