// Stop requests from SIGINT, SIGTERM and SIGQUIT. The handler only sets a flag;
// the command loop and the pauses between passes watch it.
#pragma once

#include <cstddef>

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

// Large clears and copies (the 64 MiB sample areas of the monitors) in
// slices, so that a stop is seen while they run; false, with the work left
// unfinished, when a stop is requested.
bool ClearUnlessStopped(void* target, size_t bytes);
bool CopyUnlessStopped(void* target, const void* source, size_t bytes);

}  // namespace smi
