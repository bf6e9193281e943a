// Heap allocations counted for a benchmark: malloc, calloc and realloc calls
// of the objects linked statically into it (the benchmark links with
// -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc). Include it in one
// source file of the benchmark only.
#pragma once

#include <cstddef>

namespace zvbench {
inline long g_allocs = 0;
}  // namespace zvbench

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t n, size_t m);
void* __real_realloc(void* p, size_t n);
void* __wrap_malloc(size_t n)
{
    ++zvbench::g_allocs;
    return __real_malloc(n);
}
void* __wrap_calloc(size_t n, size_t m)
{
    ++zvbench::g_allocs;
    return __real_calloc(n, m);
}
void* __wrap_realloc(void* p, size_t n)
{
    ++zvbench::g_allocs;
    return __real_realloc(p, n);
}
}
