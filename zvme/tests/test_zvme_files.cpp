// What libzvme opens from outside: the video node of the thread's device
// (the library reads no configuration file; its settings are environment
// variables). A node path that holds something other than a character
// device is refused at once, without blocking and without handing the codec
// libraries a descriptor they would drive as a device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "zv_scratch.h"
#include "zvme_channel_manager.h"

namespace {

using tarnwick::zvme::openVideoNode;

TEST(ZvmeVideoNode, OnlyACharacterDeviceIsTaken)
{
    zvtest::ScratchDir dir("zvme-nodes-");
    const std::string fifo = dir / "fifo", regular = dir / "regular", empty = dir / "empty", folder = dir / "folder",
                      toRegular = dir / "link-to-regular", toDevice = dir / "link-to-zero", dangling = dir / "dangling";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::ofstream(regular) << "not a device\n";
    std::ofstream(empty).close();
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    ASSERT_EQ(0, symlink(regular.c_str(), toRegular.c_str()));
    ASSERT_EQ(0, symlink("/dev/zero", toDevice.c_str()));
    ASSERT_EQ(0, symlink((dir / "nothing").c_str(), dangling.c_str()));
    struct Row {
        std::string path;
        bool accepted;
    };
    // A node is not read: "one byte over a bound" has no counterpart. /dev/zero
    // is a character device like the card's node; the driver's requests on
    // it then fail in the codec library.
    const Row rows[] = {
        {fifo, false},     {regular, false},    {empty, false},   {folder, false},          {toRegular, false},
        {dangling, false}, {"/dev/zero", true}, {toDevice, true}, {dir / "missing", false},
    };
    for (const Row& row : rows) {
        const auto start = std::chrono::steady_clock::now();
        errno = 0;
        const int fd = openVideoNode(row.path.c_str());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << row.path;
        EXPECT_EQ(row.accepted, fd >= 0) << row.path;
        if (fd >= 0) {
            const int flags = fcntl(fd, F_GETFL);
            EXPECT_EQ(O_RDWR, flags & O_ACCMODE) << row.path;
            EXPECT_EQ(0, flags & O_NONBLOCK) << "handed on as a plain open gives it: " << row.path;
            close(fd);
        } else {
            EXPECT_NE(0, errno) << row.path;
        }
    }
    std::string error;
    EXPECT_TRUE(dir.Remove(&error)) << error;
}

}  // namespace
