// Fixtures of the libzvme tests: a channel on the stand-ins with the
// switches read from a clean environment, and the library on the card
// (libzvcm started with device 0 set in legacy op mode, libzvme initialised).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "zvcm.h"
#include "zvcm_log_capture.h"
#include "zvme.h"
#include "zvme_system.h"
#include "zvme_test_support.h"

namespace zvme_test {

class StandinFixture : public testing::Test {
protected:
    void SetUp() override
    {
        resetStandins();
        unsetenv("ZVME_DUMP_CFG");
        unsetenv("ZVME_FORCE_ENCPROFILING");
        tarnwick::zvme::reloadSettings();
    }
    zvcm_test::LogCapture log;
};

class CardFixture : public testing::Test {
protected:
    explicit CardFixture(const char* apiTracePriority = "trace") : log(apiTracePriority) {}
    void SetUp() override
    {
        setenv("ZVCM_ENABLE_LEGACY_OPMODE", "1", 1);
        resetStandins();
        ASSERT_EQ(0u, zvcmInitialize(nullptr));
        ASSERT_EQ(0u, zvcmSetDevice(0));
        ASSERT_EQ(0u, zvmeSystemInitialize());
        log.take();
    }
    void TearDown() override
    {
        zvmeSystemUninitialize();
        zvcmUninitialize();
    }
    zvcm_test::LogCapture log;
};

}  // namespace zvme_test
