// A runtime without the device identity entry never counts as loaded: the
// failure is reported at every access, yet the entries found keep working.
// A library that cannot be found at all leaves every slot empty.
#include <gtest/gtest.h>

#include "zvcm.h"
#include "zvcm_log_capture.h"
#include "zvcm_module.h"
#include "zvcm_runtime.h"

using tarnwick::zvcm::MLModule;
using tarnwick::zvcm::RTModule;

namespace {

const char kInitFailed[] =
    "Failed to initialize RT functions. Make sure the correct version of RT module be available.";

TEST(RuntimeWithoutIdentity, ReportsAtEveryAccessAndKeepsFoundEntries)
{
    zvcm_test::LogCapture log;
    for (int access = 0; access < 3; ++access) {
        RTModule& rt = RTModule::instance();
        EXPECT_FALSE(rt.open());
        uint64_t addr = 0;
        EXPECT_EQ(0u, rt.malloc(0, 64, &addr));
        EXPECT_EQ(0x1000u, addr);
        int32_t a = -5, b = -5, c = -5;
        EXPECT_EQ(999991u, rt.getDeviceIdInfo(0, &a, &b, &c));
        EXPECT_EQ(-5, a);
        const auto lines = log.take();
        size_t initFailed = 0, notSupported = 0;
        for (const auto& l : lines) {
            if (l.text == kInitFailed && l.function == "findFunc") ++initFailed;
            if (l.text == "Function getDeviceIdInfo not supported in RT.") ++notSupported;
        }
        EXPECT_EQ(2u, initFailed) << "instance() and open() each try again";
        EXPECT_EQ(1u, notSupported);
    }
}

TEST(MissingManagementLibrary, OperationsAnswerBadEnvironment)
{
    zvcm_test::LogCapture log;
    MLModule& ml = MLModule::instance();
    uint32_t ai = 0, codec = 0;
    EXPECT_EQ(101001u, ml.init());
    EXPECT_EQ(101001u, ml.getDeviceCount(&ai, &codec));
    EXPECT_EQ(101001u, ml.shutdown());
    MLModule::instance();
    size_t loadFailed = 0;
    for (const auto& l : log.take())
        if (l.function == "open" && l.text.rfind("Failed to load module libzvml.so. (", 0) == 0) ++loadFailed;
    EXPECT_EQ(2u, loadFailed) << "once per access";
}

}  // namespace

namespace {

// Host memory asked of a runtime that lacks the entry comes from the heap,
// and goes back there.
TEST(RuntimeWithoutHostMemory, HostMemoryComesFromTheHeap)
{
    setenv("ZVCM_ENABLE_HOST_MEM", "0", 1);
    setenv("ZVCM_ENABLE_IOMMU", "1", 1);
    zvcm_test::LogCapture log;
    void* p = nullptr;
    ASSERT_EQ(0u, tarnwick::zvcm::zvcmUtilsMallocHost(4097, &p));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 4096);
    static_cast<char*>(p)[4096] = 1;
    EXPECT_EQ(0u, tarnwick::zvcm::zvcmUtilsFreeHost(p));
}

}  // namespace

namespace {

// The C interface answers 999991 for a runtime without the device identity
// entry, with the outputs untouched.
TEST(RuntimeWithoutIdentity, DeviceIdInfoIsNotImplemented)
{
    zvcm_test::LogCapture log;
    uint32_t host = 55;
    int32_t render = -5, video = -5;
    EXPECT_EQ(999991u, zvcmGetDeviceIdInfo(0, &host, &render, &video));
    EXPECT_EQ(55u, host);
    EXPECT_EQ(-5, render);
    EXPECT_EQ(-5, video);
}

}  // namespace
