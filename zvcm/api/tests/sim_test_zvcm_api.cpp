// The C interface on the real runtime and management library, with the
// simulator's two-die host answering (runtime nodes /dev/zvcc0 and
// /dev/zvcc1). Each case runs in a process of its own, so every case starts
// with fresh singletons; operators are in legacy mode unless a case ships an
// op file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "zv_test_case.h"
#include "zvcm.h"
#include "zvcm_api_test.h"
#include "zvcm_device.h"
#include "zvcm_log_capture.h"

using namespace zvcm_api_test;

namespace {

class Api : public testing::Test {
protected:
    void SetUp() override { setenv("ZVCM_ENABLE_LEGACY_OPMODE", "1", 1); }
    void start() {
        ASSERT_EQ(0u, zvcmInitialize(nullptr));
        log_.take();
    }
    zvcm_test::LogCapture log_;
};

// ------------------------------------------------------------ current device

TEST_F(Api, GetDeviceWithoutADeviceWritesNoDeviceWithoutNotFound) {
    start();
    uint32_t dev = 7;
    EXPECT_EQ(101013u, zvcmGetDevice(&dev));
    EXPECT_EQ(0xFFFFFFFFu, dev);
    const auto lines = log_.take();
    ASSERT_EQ(1u, lines.size()) << "the trace line only";
    EXPECT_EQ(traceLine("zvcmGetDevice", "ZV_API: zvcmGetDevice Args:[" + hex(&dev) + "]"), lines[0]);

    EXPECT_EQ(101011u, zvcmGetDevice(nullptr));
    EXPECT_EQ(errorLines({{"zvcmGetDevice", "Invalid parameter: NULL != devIdx"}}), errorsOf(log_.take()));
}

TEST_F(Api, GetDeviceAnswersTheThreadsDeviceAndSetsNothing) {
    start();
    ASSERT_EQ(0u, zvcmSetDevice(1));
    uint32_t dev = 0;
    EXPECT_EQ(0u, zvcmGetDevice(&dev));
    EXPECT_EQ(1u, dev);
    EXPECT_EQ(1u, tarnwick::zvcm::DeviceMgr::instance().setCount(1));
    EXPECT_EQ(0u, tarnwick::zvcm::DeviceMgr::instance().setCount(0));

    // A thread without a context of its own sees the lowest device set.
    ASSERT_EQ(0u, zvcmSetDevice(0));
    uint32_t other = 9, code = 9;
    std::thread([&] { code = zvcmGetDevice(&other); }).join();
    EXPECT_EQ(0u, code);
    EXPECT_EQ(0u, other);
    EXPECT_EQ(0u, zvcmGetDevice(&dev));
    EXPECT_EQ(0u, dev) << "the last set device is the thread's";

    ASSERT_EQ(0u, zvcmResetDevice(0));
    ASSERT_EQ(0u, zvcmResetDevice(1));
    EXPECT_EQ(101013u, zvcmGetDevice(&dev));
    EXPECT_EQ(0xFFFFFFFFu, dev);
    for (const auto& l : log_.take()) EXPECT_NE("ERROR", l.level) << l.text;
}

// ----------------------------------------------------------- device identity

TEST_F(Api, DeviceIdInfoAsksTheRuntimeWithoutTrace) {
    uint32_t host = 55;
    int32_t render = -5, video = -5;
    // Before anything opened the device the runtime refuses it: its code,
    // the outputs untouched.
    EXPECT_EQ(500020u, zvcmGetDeviceIdInfo(1, &host, &render, &video));
    EXPECT_EQ(55u, host);
    EXPECT_EQ(-5, render);
    EXPECT_EQ(-5, video);
    EXPECT_EQ(101013u, zvcmGetDeviceIdInfo(0xFFFFFFFFu, &host, &render, &video));
    EXPECT_EQ(55u, host);
    EXPECT_EQ(-5, render);
    EXPECT_EQ(-5, video);

    start();
    ASSERT_EQ(0u, zvcmSetDevice(1));
    ASSERT_EQ(0u, zvcmGetDeviceIdInfo(1, &host, &render, &video));
    EXPECT_EQ(1u, host);
    EXPECT_EQ(1, render);
    EXPECT_EQ(1, video);
    // Device 0 was never set, yet the runtime has it open now: answered too.
    ASSERT_EQ(0u, zvcmSetDevice(0));
    ASSERT_EQ(0u, zvcmResetDevice(0));
    ASSERT_EQ(0u, zvcmGetDeviceIdInfo(0, &host, &render, &video));
    EXPECT_EQ(0u, host);
    for (const auto& l : log_.take()) EXPECT_NE("zvcmGetDeviceIdInfo", l.function) << l.text;
}

TEST_F(Api, DeviceIdInfoRefusesEachNullOutput) {
    uint32_t host = 0;
    int32_t render = 0, video = 0;
    EXPECT_EQ(101011u, zvcmGetDeviceIdInfo(0, nullptr, &render, &video));
    EXPECT_EQ(101011u, zvcmGetDeviceIdInfo(0, &host, nullptr, &video));
    EXPECT_EQ(101011u, zvcmGetDeviceIdInfo(0, &host, &render, nullptr));
    const std::string condition = "Invalid parameter: NULL != hostDevIdx && NULL != renderIdx && NULL != videoIdx";
    EXPECT_EQ(errorLines({{"zvcmGetDeviceIdInfo", condition},
                          {"zvcmGetDeviceIdInfo", condition},
                          {"zvcmGetDeviceIdInfo", condition}}),
              errorsOf(log_.take()));
}

}  // namespace
