// Test helper: what the process writes to standard output while a callable runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

template <typename Fn>
std::string CaptureStdout(Fn fn)
{
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
