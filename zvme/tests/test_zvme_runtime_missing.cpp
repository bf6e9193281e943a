// Initialisation when the accelerator runtime cannot serve the codec
// libraries: the library is missing from the search path (ZVME_NO_RUNTIME),
// or a test-built one lacks an entry point. Either fails with 402012, leaves
// the library uninitialised and never reaches the codec libraries.
#include <gtest/gtest.h>

#include "zvcm_log_capture.h"
#include "zvme.h"
#include "zvme_test_support.h"

namespace {

TEST(ZvmeRuntime, InitialisationFailsWithoutItsEntryPoints)
{
    zvcm_test::LogCapture log;
    zvme_test::resetStandins();
    EXPECT_EQ(402012u, zvmeSystemInitialize());
    const auto lines = log.take();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("zvmeUtilsOpenRuntime", lines[1].function);
    EXPECT_EQ("ERROR", lines[1].level);
#ifdef ZVME_NO_RUNTIME
    EXPECT_EQ(0u, lines[1].text.rfind("Failed to load module libzvccrt.so. (", 0)) << lines[1].text;
    EXPECT_EQ(").", lines[1].text.substr(lines[1].text.size() - 2));
#else
    EXPECT_EQ("Failed to initialize RT functions. Make sure the correct version of RT module be available",
              lines[1].text);
#endif
    EXPECT_TRUE(zvme_test::decCalls().empty());
    EXPECT_TRUE(zvme_test::encCalls().empty());
    EXPECT_EQ(402009u, zvmeSystemUninitialize());  // not initialised
    EXPECT_EQ(402012u, zvmeSystemInitialize());    // and the next attempt looks again
}

}  // namespace
