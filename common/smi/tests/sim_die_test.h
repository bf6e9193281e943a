// Test fixture: die 0 of device 0 on a simulated host that is loaded afresh,
// with the trace cleared and logging off, before every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_smi.h"

class SimDieTest : public testing::Test {
protected:
    explicit SimDieTest(std::string host) : m_host(std::move(host)) {}

    void SetUp() override
    {
        zvtools::SetLogLevel(zvtools::LOG_OFF);
        zvsim::LoadHost(m_host);
        zvsim::ClearTrace();
        m_smi.SetDev(s_device{0, 0}, 0);
    }

    zvtools::CSMI m_smi;

private:
    std::string m_host;
};
