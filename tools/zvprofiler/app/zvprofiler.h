// The program entry of zvprofiler: command line, help text, signal handling,
// and the fixed order in which it drives a run through the library entry
// functions.
#pragma once

#include "profiler_lib.h"

// Result of the parser: the run is complete after printing (help, version)
// or refused after printing (a bad value, no command), or the profiler runs,
// or the command line could not be parsed.
enum class ParseOutcome { Run, Done, Refused, Error };

ParseOutcome ParseCommandLine(T_ARGV_INFO* record, int argc, char** argv);
// The parser's classic form: 1 complete or refused after printing, 0 run, -1
// parse error.
int ParseCommand(T_ARGV_INFO* record, int argc, char** argv);
void help();
void InitSignalHandler();
void SignalHandler(int signo);

// The whole program: the process status.
int ProfilerMain(int argc, char** argv);
