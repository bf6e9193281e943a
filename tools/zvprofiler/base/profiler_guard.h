// The guard of the profiler's calls: a call whose body ends in an exception
// prints its guard text (a line at level ERROR) and gives its failure value
// instead; no exception leaves a guarded call. The texts are the ones the
// profiler has always printed, spelling included: outputs are compared
// against them.
#pragma once

#include <utility>

#include "profiler_log.h"

namespace guard {

constexpr char kCrash[] = " the function crash !";
constexpr char kAbnormal[] = " the function is abnomal return. ";
constexpr char kAbnormalShort[] = " the function is abnomal return.";     // the timers' start and stop
constexpr char kAbnormalUnspaced[] = "the function is abnomal return. ";  // the die records' copy
constexpr char kThisCrash[] = " this function crash !";                   // the collectors' threads
constexpr char kThisCarsh[] = " this function carsh";                     // the die index map, time sync
constexpr char kThisAbnormal[] = " this function abnormal return";        // the process list
constexpr char kThisAnbormal[] = " this function anbormal return";        // the default parameters

}  // namespace guard

// Runs `body`; on an exception prints `text` and returns `failure`,
// converted to the body's result type as a `return failure;` of the guarded
// function would be.
template <typename R, typename F>
auto Guarded(const char* text, R failure, F&& body) -> decltype(std::forward<F>(body)())
{
    try {
        return std::forward<F>(body)();
    } catch (...) {
        PROF_LOG(ERROR, "%s", text);
        return failure;
    }
}

// Runs `body` (which gives nothing); on an exception prints `text`.
template <typename F>
void Guarded(const char* text, F&& body)
{
    try {
        std::forward<F>(body)();
    } catch (...) {
        PROF_LOG(ERROR, "%s", text);
    }
}
