// A missing runtime library or entry point: drm_zuvuri_bufmgr_open prints
// the message and answers null; the process goes on. Each case runs a child
// program whose library path holds a runtime without that entry point.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zv_test_case.h"

namespace {

struct MissingCase : zvtest::NamedCase<MissingCase> {
    const char* folder;   // under the build's lib folder
    const char* message;  // the start of what is printed
};

class Missing : public ::testing::TestWithParam<MissingCase> {};

TEST_P(Missing, OpenPrintsAndAnswersNull)
{
    const MissingCase& c = GetParam();
    const char* lib = std::getenv("VIDEO_RT_LIB_DIR");
    ASSERT_NE(lib, nullptr);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const char* child = std::getenv("VIDEO_OPEN_CHILD");
    ASSERT_NE(child, nullptr);
    // The child's library path holds the runtime of the case.
    const std::string path = std::string("LD_LIBRARY_PATH=") + lib + "/" + c.folder;
    char* const argv[] = {const_cast<char*>(child), nullptr};
    char* const envp[] = {const_cast<char*>(path.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, child, &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a manager was made";
    EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Runtimes, Missing,
    ::testing::Values(
        MissingCase{{"no_library"}, "video-rt-none", "failed to dlopen libzvccrt.so\n"},
        MissingCase{{"no_init"}, "video-rt-no-init", "failed to dlsym zvccrt_init, err: "},
        MissingCase{{"no_malloc"}, "video-rt-no-malloc", "failed to dlsym zvccrt_malloc_video, err: "},
        MissingCase{{"no_free"}, "video-rt-no-free", "failed to dlsym zvccrt_free_video, err: "},
        MissingCase{{"no_pid"}, "video-rt-no-pid", "failed to dlsym zvccrt_get_current_pid, err: "},
        MissingCase{{"no_status"}, "video-rt-no-status", "failed to dlsym zvccrt_get_process_status, err: "},
        MissingCase{{"no_reserver"}, "video-rt-no-reserver", "failed to dlsym zvccrt_get_video_reserver_ddr, err: "}),
    zvtest::CaseName());

}  // namespace
