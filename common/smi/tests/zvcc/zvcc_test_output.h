// What the runtime manager prints: fn run with the common log threshold at
// `level`, its standard output returned (the threshold back to off).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "zvtools_log.h"

namespace zvcctest {

template <typename Fn>
std::string Output(int level, Fn fn)
{
    zvtools::SetLogLevel(level);
    testing::internal::CaptureStdout();
    fn();
    std::string out = testing::internal::GetCapturedStdout();
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    return out;
}

}  // namespace zvcctest
