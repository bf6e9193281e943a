// The scratch folders of the tests: made under $TMPDIR or not at all, and
// removed without touching anything outside them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zv_scratch.h"

namespace {

// lstat counts a symlink, even a dangling one, as existing without following it.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// An unreadable path yields an empty string.
std::string Read(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets TMPDIR for the life of the object.
class TmpdirIs {
public:
    // The prior value is kept so the destructor can restore it, or unset TMPDIR if it had none.
    explicit TmpdirIs(const std::string& value)
    {
        const char* old = std::getenv("TMPDIR");
        m_had = old != nullptr;
        if (m_had) m_old = old;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpdirIs()
    {
        if (m_had)
            ::setenv("TMPDIR", m_old.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    bool m_had = false;
    std::string m_old;
};

TEST(ScratchDir, IsMadeUnderTmpdirAndRemovesOnlyItself)
{
    zvtest::ScratchDir outer("outer-");
    // The sentinel sits beside the inner folder, so it shows whether removal stayed inside.
    const std::string sentinel = outer / "sentinel";
    std::ofstream(sentinel) << "keep";
    std::string made;
    {
        TmpdirIs tmp(outer.path());
        zvtest::ScratchDir dir("inner-");
        made = dir.path();
        // rfind with position 0 is a prefix test: the path must start with outer/inner-.
        EXPECT_EQ(made.rfind(outer.path() + "/inner-", 0), 0u) << made;
        ASSERT_EQ(::mkdir((dir / "a").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((dir / "a/b").c_str(), 0700), 0);
        std::ofstream(dir / "a/b/file") << "x";
        std::ofstream(dir / "top") << "y";
        // A folder the test locked itself out of goes too.
        ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0700), 0);
        std::ofstream(dir / "locked/file") << "z";
        // Mode 0 leaves the folder unreadable, yet removal at scope end must still take it and its
        // file.
        ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
    }
    EXPECT_FALSE(Exists(made));
    EXPECT_EQ(Read(sentinel), "keep");
}

TEST(ScratchDir, RemovalRemovesLinksWithoutFollowingThem)
{
    zvtest::ScratchDir outside("outside-");
    std::ofstream(outside / "file") << "keep";
    ASSERT_EQ(::mkdir((outside / "folder").c_str(), 0700), 0);
    std::ofstream(outside / "folder/file") << "keep";

    zvtest::ScratchDir dir("links-");
    ASSERT_EQ(::symlink((outside / "file").c_str(), (dir / "to-file").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "folder").c_str(), (dir / "to-folder").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "to-root").c_str()), 0);
    std::string error;
    // Remove reports failure through error and clears path() on success.
    ASSERT_TRUE(dir.Remove(&error)) << error;
    EXPECT_TRUE(dir.path().empty());

    // The link targets survive, so the links were removed as links and not followed.
    EXPECT_EQ(Read(outside / "file"), "keep");
    EXPECT_EQ(Read(outside / "folder/file"), "keep");

    // A link given as the tree itself is refused, and what it names stays.
    ASSERT_EQ(::symlink(outside.path().c_str(), (outside / "self").c_str()), 0);
    // A path that is itself a symlink is refused, the error names it, and the tree it points to
    // stays.
    EXPECT_FALSE(zvtest::RemoveTree(outside / "self", &error));
    EXPECT_NE(error.find("self"), std::string::npos) << error;
    EXPECT_EQ(Read(outside / "folder/file"), "keep");
    // A missing path counts as removed and returns true.
    EXPECT_TRUE(zvtest::RemoveTree(outside / "missing", &error)) << "nothing to remove is no failure";
}

TEST(ScratchDir, CannotBeMadeOutsideAFolderOfItsOwn)
{
    zvtest::ScratchDir outer("outer-");
    std::ofstream(outer / "plain") << "a file, not a folder";
    struct Row {
        const char* name;
        std::string tmpdir;
    } rows[] = {
        {"missing folder", outer / "missing"},
        {"a file", outer / "plain"},
        {"a folder nobody may write", "/proc"},
    };
    // Each row makes the constructor throw ScratchError with a message that names the TMPDIR value
    // in quotes.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TmpdirIs tmp(row.tmpdir);
        try {
            zvtest::ScratchDir dir("never-");
            ADD_FAILURE() << "made " << dir.path();
        } catch (const zvtest::ScratchError& e) {
            EXPECT_NE(std::string(e.what()).find("cannot make a scratch folder under '" + row.tmpdir + "'"),
                      std::string::npos)
                << e.what();
        }
    }
    // The failed attempts create nothing: the missing folder stays missing and the plain file is
    // unchanged.
    EXPECT_FALSE(Exists(outer / "missing"));
    EXPECT_EQ(Read(outer / "plain"), "a file, not a folder");
    // A prefix containing a slash is refused.
    EXPECT_THROW(zvtest::ScratchDir("a/b-"), zvtest::ScratchError) << "a prefix names no folder";
}

TEST(ScratchWorkDir, IsTheWorkingFolderWhileItLives)
{
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    std::string made;
    {
        zvtest::ScratchWorkDir work("work-");
        made = work.path();
        char now[4096];
        ASSERT_NE(::getcwd(now, sizeof now), nullptr);
        // The working folder must match path() exactly as getcwd reports it, so relative writes
        // land inside.
        EXPECT_EQ(std::string(now), made);
        std::ofstream("relative") << "x";
        EXPECT_TRUE(Exists(work / "relative"));
    }
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    // The previous working folder is restored and the folder removed when work goes out of scope.
    EXPECT_STREQ(after, before);
    EXPECT_FALSE(Exists(made));
}

// Started by the next test in a child process (ZV_SCRATCH_CHILD set): a test
// whose scratch folder cannot be made.
TEST(ScratchChild, NeedsAFolder)
{
    // Skipped unless started by the test below, so a normal run passes it.
    if (std::getenv("ZV_SCRATCH_CHILD") == nullptr) GTEST_SKIP() << "run by ATestWhoseFolderCannotBeMadeFailsAtOnce";
    zvtest::ScratchDir dir("child-");
    std::ofstream(dir / "file") << "never";
}

TEST(ScratchDir, ATestWhoseFolderCannotBeMadeFailsAtOnce)
{
    zvtest::ScratchDir outer("outer-");
    std::ofstream(outer / "sentinel") << "keep";
    const std::string out = outer / "child.out";
    // The child sends its output to child.out, points TMPDIR at a missing folder and re-runs this
    // test binary filtered to ScratchChild; exit codes 120 and 121 mark a failed open or exec,
    // unlike gtest's 1.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) ::_exit(120);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::setenv("TMPDIR", (outer / "missing").c_str(), 1);
        ::setenv("ZV_SCRATCH_CHILD", "1", 1);
        ::execl("/proc/self/exe", "test", "--gtest_filter=ScratchChild.*", static_cast<char*>(nullptr));
        ::_exit(121);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // gtest exits with 1 when a test has failed.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = Read(out);
    EXPECT_NE(text.find("cannot make a scratch folder under '" + outer.path() + "/missing'"), std::string::npos)
        << text;
    // The FAILED line shows the child test ended as a test failure and not as a crash.
    EXPECT_NE(text.find("[  FAILED  ] ScratchChild.NeedsAFolder"), std::string::npos) << text;
    EXPECT_EQ(Read(outer / "sentinel"), "keep");
    EXPECT_FALSE(Exists(outer / "missing"));
}

TEST(TestLimits, EveryTestProcessHasAFileSizeLimit)
{
    struct rlimit lim;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &lim), 0);
    EXPECT_NE(lim.rlim_cur, RLIM_INFINITY);
    // The limit must be finite and at most 2 GiB (2 << 30 bytes).
    EXPECT_LE(lim.rlim_cur, rlim_t{2} << 30);
}

}  // namespace
