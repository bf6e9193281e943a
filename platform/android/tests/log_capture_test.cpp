// Log lines written through Debian's liblog are captured by the tests'
// helper through liblog's hook, at every priority and with their tags.
#include <log/log.h>

#include <gtest/gtest.h>
#include <zv_android_log.h>

namespace {

TEST(AndroidLog, CaptureSeesEveryPriorityWithItsTag)
{
    zvtest::AndroidLogCapture log;
    __android_log_print(ANDROID_LOG_DEBUG, "ZvGfxSync", "fence %d", 7);
    __android_log_print(ANDROID_LOG_ERROR, "ZvGfxHwcomposer", "bad name %s", "x");
    EXPECT_TRUE(log.contains("ZvGfxSync", "fence 7"));
    EXPECT_TRUE(log.contains("ZvGfxHwcomposer", "bad name x"));
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].priority, ANDROID_LOG_DEBUG);
}

}  // namespace
