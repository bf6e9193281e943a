// The video driver's nodes of each die: /dev/zv_video<a>, /dev/dri/renderD<128+a>
// and /dev/dri/card<a> open, close and stat as character devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "sim_support.h"

namespace {

// A node path and the device numbers its stat must report.
struct NodeCase {
    std::string path;
    unsigned major, minor;
};

// Two cards: dies 0 and 1 on the first, die 2 on the second.
const char kTwoCards[] = R"({"cards": [{"chip": "kx5", "dies": [{}, {}]}, {"chip": "kx9"}]})";

class SimVideoNodes : public ::testing::Test {
protected:
    void SetUp() override { zvsim::LoadHost(kTwoCards); }
};

TEST_F(SimVideoNodes, EveryDieHasItsThreeNodes)
{
    // For die a: zv_video<a> is 328:a, renderD<128+a> is 226:128+a, and card<a> is 226:a. Die 2 is
    // on the second card.
    const NodeCase cases[] = {
        {"/dev/zv_video0", 328, 0},        {"/dev/zv_video2", 328, 2}, {"/dev/dri/renderD128", 226, 128},
        {"/dev/dri/renderD130", 226, 130}, {"/dev/dri/card0", 226, 0}, {"/dev/dri/card1", 226, 1},
    };
    std::set<dev_t> seen;
    for (const NodeCase& c : cases) {
        struct stat by_path {};
        ASSERT_EQ(::stat(c.path.c_str(), &by_path), 0) << c.path;
        EXPECT_TRUE(S_ISCHR(by_path.st_mode)) << c.path;
        EXPECT_EQ(::major(by_path.st_rdev), c.major) << c.path;
        EXPECT_EQ(::minor(by_path.st_rdev), c.minor) << c.path;
        // A failed insert means two nodes share a device number.
        EXPECT_TRUE(seen.insert(by_path.st_rdev).second) << c.path << ": numbers shared";

        // Each node must also open; fstat on the descriptor must agree with stat on the path.
        const int fd = ::open(c.path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << c.path << ": " << std::strerror(errno);
        struct stat by_fd {};
        ASSERT_EQ(::fstat(fd, &by_fd), 0);
        EXPECT_TRUE(S_ISCHR(by_fd.st_mode));
        EXPECT_EQ(by_fd.st_rdev, by_path.st_rdev) << c.path << ": fstat and stat differ";
        EXPECT_EQ(::close(fd), 0);
    }
    // Render minors carry bit 7, primary minors do not.
    struct stat render {
    }, card{};
    // Minor 129 is 0x81, so bit 7 is set; card2's minor 2 leaves it clear.
    ASSERT_EQ(::stat("/dev/dri/renderD129", &render), 0);
    ASSERT_EQ(::stat("/dev/dri/card2", &card), 0);
    EXPECT_NE(render.st_rdev & 0x80, 0u);
    EXPECT_EQ(card.st_rdev & 0x80, 0u);
}

TEST_F(SimVideoNodes, NodesOfNoDieAreMissing)
{
    // Die 3 does not exist, renderD0 is below 128, and a name with no number or a non-digit suffix
    // names no node.
    for (const char* path : {"/dev/zv_video3", "/dev/dri/renderD131", "/dev/dri/renderD0", "/dev/dri/card3",
                             "/dev/zv_video", "/dev/dri/renderDx"}) {
        struct stat st {};
        EXPECT_NE(::stat(path, &st), 0) << path;
        // Cleared so the check sees open's errno rather than one left over from stat.
        errno = 0;
        EXPECT_LT(::open(path, O_RDWR), 0) << path;
        EXPECT_EQ(errno, ENOENT) << path;
    }
}

TEST_F(SimVideoNodes, AHostFieldLeavesANodeOut)
{
    // in_dev false on die 0 removes only its zv_video and render nodes.
    zvsim::LoadHost(R"({"cards": [{"chip": "kx9", "dies": [{"nodes": {
      "zv_video": {"in_dev": false}, "drm_render": {"in_dev": false}}}, {}]}]})");
    for (const char* path : {"/dev/zv_video0", "/dev/dri/renderD128"}) {
        struct stat st {};
        EXPECT_NE(::stat(path, &st), 0) << path;
        EXPECT_LT(::open(path, O_RDWR), 0) << path;
        EXPECT_EQ(errno, ENOENT) << path;
    }
    // The die's primary node and the other die's nodes stay.
    for (const char* path : {"/dev/dri/card0", "/dev/zv_video1", "/dev/dri/renderD129"}) {
        // The die's primary node and die 1's nodes still open.
        const int fd = ::open(path, O_RDWR);
        EXPECT_GE(fd, 0) << path;
        if (fd >= 0) ::close(fd);
    }
}

TEST_F(SimVideoNodes, ClosesShowInTheTrace)
{
    zvsim::ClearTrace();
    const int fd = ::open("/dev/dri/renderD129", O_RDWR);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Closing a node leaves a trace line naming it.
    EXPECT_NE(zvsim::Trace().find("close renderD129"), std::string::npos) << zvsim::Trace();
}

}  // namespace

namespace {

// A bad host description and text its error message must contain.
struct BadVideoNode {
    const char* json;
    const char* where;
};

TEST(SimVideoNodeDescription, MistakesAreNamed)
{
    const BadVideoNode cases[] = {
        {R"({"cards": [{"chip": "kx9", "dies": [{"video_node": {"colour": 1}}]}]})", "video_node.colour"},
        {R"({"cards": [{"chip": "kx9", "dies": [{"video_node": {"buffers": [{"handle": 0}]}}]}]})", "handle"},
        {R"({"cards": [{"chip": "kx9", "dies": [{"video_node": {"buffers": [{"handle": 1, "meta_buffer": 2}]}}]}]})",
         "meta_buffer"},
        {R"({"cards": [{"chip": "kx9", "dies": [{"video_node": {"answers": {"0x6b08": {"out": "0g"}}}}]}]})", "out"},
        {R"({"cards": [{"chip": "kx9", "dies": [{"video_node": {"answers": {"nope": {}}}}]}]})", "answers.nope"},
        {R"({"cards": [{"chip": "kx9", "dies": [{"video_node": {"version": [1, 2]}}]}]})", "version"},
    };
    // Each description has one faulty field; LoadHost must throw a std::runtime_error whose
    // message names that field, and a description that is accepted counts as a failure.
    for (const BadVideoNode& c : cases) {
        try {
            zvsim::LoadHost(c.json);
            ADD_FAILURE() << c.json << " was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
        }
    }
}

}  // namespace
