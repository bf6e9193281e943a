// Test helper: leaves the process-wide logger engine stopped and unconfigured.
#pragma once

#include "log_engine.h"

namespace zvlog_test {

// Stops the engine when it runs and drops its configuration, so that the
// next test starts from a clear engine.
inline void ResetEngine()
{
    zvlog::LogEngine& e = zvlog::Engine();
    if (e.state.load() == zvlog::kEngineRunning) {
        zvlog::StopEngine(e);
    }
    zvlog::ClearEngineConfig(e);
}

}  // namespace zvlog_test
