// What zvsmi writes to standard output as a whole: whether the writes
// reached it, and how the live monitors present their pages.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace smi {

// Flushes standard output (the C stream and std::cout) and tells whether any
// write to it has failed so far (a full disk, a closed descriptor).
bool OutputFailed();
// Writes the reason of a failed standard output on standard error, once.
void ReportOutputFailure();
// Has every way out of the process (also those that end it with a refusal)
// report a failed standard output on standard error.
void ReportOutputFailureAtExit();

// When the last runtime-library query of this thread needed a library that
// could not be loaded: writes on standard error which library `command`
// needed and why it could not be loaded, and returns true.
bool ReportLibraryLoadFailure(const char* command);

// Runs a live monitor's dashboard: a refresh every second, one pass with the
// loop option, stopped by a stop request or a failed output. The screen codes
// and page markers go only where they belong: none of them in JSON mode, no
// control codes when standard output is not a terminal.
int RunMonitorDashboard(const std::vector<std::string>& header, std::function<std::vector<std::string>(int)> producer);

}  // namespace smi
