// In-process library runs against the card simulator: the path of a file of
// the source tree, and a fixture that loads a sample host, works in a fresh
// working folder and stops and tears down whatever run a test left.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "profiler_lib.h"
#include "zv_scratch.h"
#include "zvsim_client.h"

namespace proftest {

inline std::string Source(const std::string& rest)
{
    const char* src = std::getenv("ZV_SOURCE_DIR");
    return std::string(src != nullptr ? src : ".") + "/" + rest;
}

class SimRunTest : public testing::Test {
protected:
    explicit SimRunTest(std::string host) : m_strHost(std::move(host)) {}
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
        zvsim::LoadHostFile(Source("sim/hosts/" + m_strHost));
        m_work.emplace("zvprofiler-run-");
    }
    void TearDown() override
    {
        stop_profiler();
        deinit_profiler();
        zvsim::Reset();
        m_work.reset();
    }

private:
    std::string m_strHost;
    std::optional<zvtest::ScratchWorkDir> m_work;
};

}  // namespace proftest
