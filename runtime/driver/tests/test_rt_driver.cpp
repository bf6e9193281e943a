// The door to the driver hands the driver's answer back unchanged: -1 with
// the driver's errno for a descriptor that is not open.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <cerrno>

#include "rt_driver.h"

TEST(RtDriver, RefusalOfTheDriverComesBackWithItsErrno)
{
    int value = 0;
    errno = 0;
    EXPECT_EQ(rt_driver::Request(-1, FIONREAD, &value), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(RtDriver, AnswerIsTheSameAsTheDirectCall)
{
    int direct = 0;
    int through = 0;
    errno = 0;
    const int want = ioctl(-1, FIONREAD, &direct);
    const int want_errno = errno;
    errno = 0;
    EXPECT_EQ(rt_driver::Request(-1, FIONREAD, &through), want);
    EXPECT_EQ(errno, want_errno);
}
