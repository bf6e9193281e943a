// The internal twin of the exported lookup agrees with it for every code.
#include <gtest/gtest.h>

#include "rt_error.h"
#include "zvccrt.h"

namespace {

TEST(RtError, InternalAndExportedLookupsAgree)
{
    for (uint64_t code = 0; code <= 500200; code++) {
        ASSERT_EQ(rt_error_string(static_cast<uint32_t>(code)), zvccrt_error_string(static_cast<uint32_t>(code)))
            << code;
    }
    EXPECT_EQ(rt_error_string(0xFFFFFFFFu), zvccrt_error_string(0xFFFFFFFFu));
    EXPECT_STREQ("The key is invalid", rt_error_string(500008));
    EXPECT_EQ(nullptr, rt_error_string(500009));
    EXPECT_STREQ("others error", rt_error_string(500124));
    EXPECT_STREQ("undefined error", rt_error_string(500125));
}

}  // namespace
