// The run-time modules on the real runtime and management library, with the
// simulator's two-die host answering their device requests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "zvcm_errors.h"
#include "zvcm_log_capture.h"
#include "zvcm_module.h"

using tarnwick::zvcm::MLModule;
using tarnwick::zvcm::RTModule;

namespace {

// Turns a host buffer's pointer into the 64-bit address that memcpy takes for its host side, as in
// the kind 1 and kind 0 copies below.
uint64_t hostAddr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Before each case the fixture opens the runtime module singleton and initializes both dies, 0 and
// 1. A failed open or init aborts the case.
class RealModules : public testing::Test {
protected:
    void SetUp() override
    {
        rt_ = &RTModule::instance();
        ASSERT_TRUE(rt_->open());
        for (uint32_t dev : {0u, 1u}) ASSERT_EQ(0u, rt_->init(dev));
        log_.take();  // the runtime's own start-up lines
    }
    // The capture gathers log lines while the test runs. take() hands them over and drains them,
    // so each check sees only lines logged since the last take.
    zvcm_test::LogCapture log_;
    RTModule* rt_ = nullptr;
};

TEST_F(RealModules, CopiesReachTheCardInEveryDirection)
{
    uint64_t a = 0, b = 0;
    // Both 4096-byte buffers are on die 0. A nonzero address shows that the allocation handed back
    // a card address.
    ASSERT_EQ(0u, rt_->malloc(0, 4096, &a));
    ASSERT_EQ(0u, rt_->malloc(0, 4096, &b));
    EXPECT_NE(0u, a);
    std::vector<uint8_t> out(4096), back(4096, 0);
    // The pattern i*7+1 is cut to a byte, so i=37 gives 260, stored as 4. Shifted or reordered
    // bytes would then fail the comparison.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
    // Library kind 1 is host to card, kind 2 card to card, kind 0 card to host.
    ASSERT_EQ(0u, rt_->memcpy(0, hostAddr(out.data()), a, out.size(), 1));
    // The card-to-card copy from a to b puts b, not a, on the read path, so the final comparison
    // covers all three copy directions.
    ASSERT_EQ(0u, rt_->memcpy(0, a, b, out.size(), 2));
    ASSERT_EQ(0u, rt_->memcpy(0, b, hostAddr(back.data()), back.size(), 0));
    EXPECT_EQ(out, back);
    ASSERT_EQ(0u, rt_->memset(0, b, 0x1A5, 16));  // only the low byte is used
    ASSERT_EQ(0u, rt_->memcpy(0, b, hostAddr(back.data()), 16, 0));
    // Only the first 16 bytes were set, so only those are compared, each against 0xA5.
    EXPECT_EQ(std::vector<uint8_t>(16, 0xA5), std::vector<uint8_t>(back.begin(), back.begin() + 16));
    EXPECT_EQ(0u, rt_->free(0, a));
    EXPECT_EQ(0u, rt_->free(0, b));
    // The whole round trip must have logged no ERROR line.
    for (const auto& l : log_.take()) EXPECT_NE("ERROR", l.level) << l.text;
}

TEST_F(RealModules, CopyBetweenTwoDies)
{
    uint64_t src = 0, dst = 0;
    ASSERT_EQ(0u, rt_->malloc(0, 256, &src));
    // The destination sits on die 1. copyDevices takes source address and die, then destination
    // address and die, then the size, and the readback is issued to die 1.
    ASSERT_EQ(0u, rt_->malloc(1, 256, &dst));
    std::vector<uint8_t> data(256), back(256, 0);
    // A descending pattern, 255 down to 0, so the bytes differ from the first test's.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(255 - i);
    ASSERT_EQ(0u, rt_->memcpy(0, hostAddr(data.data()), src, data.size(), 1));
    ASSERT_EQ(0u, rt_->copyDevices(src, 0, dst, 1, data.size()));
    ASSERT_EQ(0u, rt_->memcpy(1, dst, hostAddr(back.data()), back.size(), 0));
    EXPECT_EQ(data, back);
}

TEST_F(RealModules, FailuresCarryTheirTextAndAddressesBeyond32BitsAreRefused)
{
    // This address needs more than 32 bits. free refuses it with the runtime's incorrect-argument
    // code, and the log line names that code and its text.
    const uint64_t bad = 0x1FFFFFF00ull;
    EXPECT_EQ(500002u, rt_->free(0, bad));
    EXPECT_EQ(1u, log_.count("Failed to free memory in device 0, rc=500002 (ZVRT_ERR: Incorrect argument)."));
    uint64_t addr = 0;
    // The simulated host has only dies 0 and 1, so die 9 fails with the missing-device code.
    EXPECT_EQ(500020u, rt_->malloc(9, 64, &addr));
    EXPECT_EQ(1u, log_.count("Failed to allocate memory (64 bytes) in device 9, rc=500020 (ZVRT_ERR: The device does "
                             "not exist or failed to initialize the device)."));
}

TEST_F(RealModules, EntriesTheRuntimeLacksAnswerNotImplemented)
{
    std::vector<uint8_t> block(1024);
    // Each async entry and unregisterGetOutput answers 999991 and logs one ERROR line naming
    // itself.
    EXPECT_EQ(999991u, rt_->memcpyAsync(0, 0, 0, 16, 1, block.data()));
    EXPECT_EQ(999991u, rt_->memcpyAsyncReturn(block.data(), 10));
    EXPECT_EQ(999991u, rt_->memsetAsync(0, 0, 0, 16, block.data()));
    EXPECT_EQ(999991u, rt_->copyDevicesAsync(0, 0, 0, 1, 16, block.data()));
    EXPECT_EQ(999991u, rt_->unregisterGetOutput(0));
    std::vector<std::string> texts;
    for (const auto& l : log_.take()) {
        // rfind at position 0 is a prefix test, so only the "Function ..." lines are checked.
        if (l.text.rfind("Function ", 0) != 0) continue;
        EXPECT_EQ("ERROR", l.level);
        texts.push_back(l.text);
        // "Function " is 9 characters long, so the substring runs from there to the next space.
        // For example, "memcpyAsync" must equal the line's function field.
        EXPECT_EQ(l.function, l.text.substr(9, l.text.find(' ', 9) - 9));
    }
    EXPECT_EQ((std::vector<std::string>{
                  "Function memcpyAsync not supported in RT.", "Function memcpyAsyncReturn not supported in RT.",
                  "Function memsetAsync not supported in RT.", "Function copyDevicesAsync not supported in RT.",
                  "Function unregisterGetOutput not supported in RT."}),
              texts);
    ASSERT_NE(nullptr, rt_->getVersion());
    // Compares the first 19 characters, the trailing space included, so only the library name and
    // its version are pinned.
    EXPECT_EQ(0, std::strncmp("libzvccrt.so 1.1.0 ", rt_->getVersion(), 19));
}

TEST_F(RealModules, DeviceIdentityAndTheNodeProbe)
{
    // Unset, "0" and "" leave the node probe off. "Y" and "1" turn it on.
    struct Case {
        const char* check;  // ZVCM_DEVICE_CHECK, null for unset
        bool probed;
    } cases[] = {{nullptr, false}, {"0", false}, {"", false}, {"Y", true}, {"1", true}};
    for (const Case& c : cases) {
        if (c.check != nullptr)
            setenv("ZVCM_DEVICE_CHECK", c.check, 1);
        else
            unsetenv("ZVCM_DEVICE_CHECK");
        // The -5 sentinels show that each output was written by the call.
        int32_t host = -5, render = -5, video = -5;
        ASSERT_EQ(0u, rt_->getDeviceIdInfo(1, &host, &render, &video));
        EXPECT_EQ(1, host);
        // The die's card video node /dev/zv_video1 opens; its render index is
        // the die's position, and /dev/dri/renderD1 is no node (render minors
        // start at 128): a probe turns only the render index to -1.
        EXPECT_EQ(c.probed ? -1 : 1, render) << (c.check ? c.check : "unset");
        EXPECT_EQ(1, video);
        size_t warnings = 0;
        for (const auto& l : log_.take())
            if (l.function == "zvcmUtilsOpenDevice" && l.level == "WARN ") ++warnings;
        EXPECT_EQ(c.probed ? 1u : 0u, warnings);
    }
}

// No fixture here. The management library is initialized, reports two AI devices to match the
// simulator's two dies, and is shut down.
TEST(RealManagementModule, CountsDevicesThroughTheLibrary)
{
    zvcm_test::LogCapture log;
    MLModule& ml = MLModule::instance();
    ASSERT_EQ(0u, ml.init());
    uint32_t ai = 0, codec = 0;
    EXPECT_EQ(0u, ml.getDeviceCount(&ai, &codec));
    EXPECT_EQ(2u, ai);
    EXPECT_EQ(0u, ml.shutdown());
}

}  // namespace
