// zvprofiler: the profiler program. Everything but this entry lives in the
// profiler's core library.
#include "zvprofiler.h"

int main(int argc, char** argv) { return ProfilerMain(argc, argv); }
