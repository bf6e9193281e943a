// Linked into fuzz targets built with -Wl,--wrap=exit: a process end asked
// for while one input runs becomes an exception the target catches; any
// other keeps its meaning.
#include <cstdlib>

#include "zv_fuzz.h"

extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status)
{
    if (zvfuzz::InInput()) throw zvfuzz::ExitCaught{status};
    __real_exit(status);
}
