// Stop requests from SIGINT, SIGTERM and SIGQUIT. The handler only sets a flag;
// the command loop and the pauses between passes watch it.
#pragma once

namespace smi {

// The handler: sets the stop flag for SIGINT, SIGTERM and SIGQUIT, ignores
// every other number.
void SmiSignalHandler(int signo);
// Installs SmiSignalHandler for the three signals (sigaction, no restart, so
// a blocking read returns early).
void InstallSignalHandlers();

bool StopRequested();
void RequestStop();
void ClearStopRequest();

// Sleeps `ms` milliseconds in short slices; returns early (false) when a stop
// is requested.
bool SleepUnlessStopped(int ms);
// The dashboards' pause between pages and passes: SleepUnlessStopped of
// `seconds` whole seconds.
bool PauseUnlessStopped(unsigned int seconds);

}  // namespace smi
