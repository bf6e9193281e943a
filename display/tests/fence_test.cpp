// Timelines and fences on the simulated sync node: the sync-node layer, the
// display server's fence operations, FenceRecorder and the composer's dump,
// with fences crossing into a second process over the socket layer.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fence_dump.h"
#include "fence_ops.h"
#include "fence_recorder.h"
#include "gpu_fd_sync.h"
#include "ipc_test_util.h"
#include "log_capture.h"
#include "socket_ipc.h"
#include "sync/sync.h"
#include "zv_scratch.h"
#include "zvsim_client.h"

namespace zvgfx {
namespace {

using zvgfx_test::LogCapture;
using zvgfx_test::SocketPair;

bool Signalled(int fence)
{
    pollfd p{fence, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

class Fences : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available()) << "runs with the simulator preloaded";
        zvsim::ClearTrace();
        timeline = GPUFDSyncOpen("test");
        ASSERT_GE(timeline, 0);
    }
    void TearDown() override
    {
        if (timeline >= 0) GPUFDSyncClose(timeline);
    }
    int timeline = -1;
};

TEST_F(Fences, TimelineNameCarriesThePidAndIsCut)
{
    const std::string trace = zvsim::Trace();
    EXPECT_NE(trace.find("0x40206441 name=test-" + std::to_string(getpid())), std::string::npos) << trace;
    EXPECT_NE(trace.find("0x6442"), std::string::npos);

    zvsim::ClearTrace();
    int longer = GPUFDSyncOpen("a-timeline-name-of-thirty-chars");
    ASSERT_GE(longer, 0);
    std::string expected = ("a-timeline-name-of-thirty-chars-" + std::to_string(getpid())).substr(0, 31);
    EXPECT_NE(zvsim::Trace().find("name=" + expected + "\n"), std::string::npos) << zvsim::Trace();
    GPUFDSyncClose(longer);
}

TEST_F(Fences, FenceNameIsCutTo31Characters)
{
    std::string name(40, 'f');
    int fence = GPUFDSWSyncFenceCreateI(timeline, name.c_str(), "test");
    ASSERT_GE(fence, 0);
    struct sync_file_info* info = sync_file_info(fence);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->name), std::string(31, 'f'));
    sync_file_info_free(info);
    GPUFDSyncCloseFenceI(fence);
}

TEST_F(Fences, SignalInCreationOrderOnePerAdvance)
{
    int a = GPUFDSWSyncFenceCreateI(timeline, "a", "test");
    int b = GPUFDSWSyncFenceCreateI(timeline, "b", "test");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(GPUFDSyncFenceStatus(a), 0);
    uint64_t value = 0;
    ASSERT_TRUE(GPUFDSWSyncTimelineIncI(timeline, &value, "test"));
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(Signalled(a));
    EXPECT_FALSE(Signalled(b));
    EXPECT_EQ(GPUFDSyncFenceStatus(a), 1);
    EXPECT_EQ(GPUFDSyncFenceStatus(b), 0);
    ASSERT_TRUE(GPUFDSWSyncTimelineIncI(timeline, nullptr, "test"));
    EXPECT_TRUE(Signalled(b));
    // An advance with nothing pending does not signal a later fence early.
    ASSERT_TRUE(GPUFDSWSyncTimelineIncI(timeline, nullptr, "test"));
    int c = GPUFDSWSyncFenceCreateI(timeline, "c", "test");
    EXPECT_FALSE(Signalled(c));
    ASSERT_TRUE(GPUFDSWSyncTimelineIncI(timeline, nullptr, "test"));
    EXPECT_TRUE(Signalled(c));
    for (int f : {a, b, c}) GPUFDSyncCloseFenceI(f);
    const std::string trace = zvsim::Trace();
    EXPECT_NE(trace.find("0xc0306443 name=a fence="), std::string::npos) << trace;
    EXPECT_NE(trace.find("0x80086444 value=1 signalled=1"), std::string::npos) << trace;
}

// One thread makes fences while another advances the same timeline, and a
// third runs a timeline of its own: the signalled fences are always the
// oldest ones, each fence's status matches its descriptor, and the other
// timeline's fences signal at their own advance.
TEST_F(Fences, ThreadsCreateAndAdvanceConcurrently)
{
    constexpr int kFences = 100;
    std::vector<int> made;
    std::thread maker([&] {
        for (int i = 0; i < kFences; ++i) made.push_back(GPUFDSWSyncFenceCreateI(timeline, "made", "test"));
    });
    std::thread advancer([&] {
        for (int i = 0; i < kFences; ++i) GPUFDSWSyncTimelineIncI(timeline, nullptr, "test");
    });
    int ownFailures = 0;
    std::thread other([&] {
        int own = GPUFDSyncOpen("other");
        for (int i = 0; i < kFences; ++i) {
            int fence = GPUFDSWSyncFenceCreateI(own, "own", "test");
            if (fence < 0 || Signalled(fence)) ++ownFailures;
            GPUFDSWSyncTimelineIncI(own, nullptr, "test");
            if (!Signalled(fence) || GPUFDSyncFenceStatus(fence) != 1) ++ownFailures;
            GPUFDSyncCloseFenceI(fence);
        }
        GPUFDSyncClose(own);
    });
    maker.join();
    advancer.join();
    other.join();
    EXPECT_EQ(ownFailures, 0);
    ASSERT_EQ(made.size(), static_cast<size_t>(kFences));
    bool pendingSeen = false;
    for (int i = 0; i < kFences; ++i) {
        ASSERT_GE(made[i], 0) << i;
        const bool signalled = Signalled(made[i]);
        EXPECT_EQ(GPUFDSyncFenceStatus(made[i]), signalled ? 1 : 0) << i;
        EXPECT_FALSE(signalled && pendingSeen) << "fence " << i << " signalled before an older one";
        pendingSeen = pendingSeen || !signalled;
    }
    // Advances that ran ahead of the maker signal none of the later fences;
    // as many more advances signal them all.
    for (int i = 0; i < kFences; ++i) GPUFDSWSyncTimelineIncI(timeline, nullptr, "test");
    for (int i = 0; i < kFences; ++i) {
        EXPECT_TRUE(Signalled(made[i])) << i;
        GPUFDSyncCloseFenceI(made[i]);
    }
}

// A request on a descriptor right after this thread made a fence answers
// for that descriptor: a duplicate of the new fence is that fence, another
// thread's fence and an eventfd that is no fence are not taken for it.
TEST_F(Fences, RequestsAfterMakingAFenceAnswerForTheirOwnDescriptor)
{
    int other = GPUFDSyncOpen("other");
    ASSERT_GE(other, 0);
    int theirs = -1;
    std::thread([&] {
        theirs = GPUFDSWSyncFenceCreateI(other, "theirs", "test");
        GPUFDSWSyncTimelineIncI(other, nullptr, "test");
    }).join();
    ASSERT_GE(theirs, 0);
    const int plain = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(plain, 0);

    const int made = GPUFDSWSyncFenceCreateI(timeline, "made", "test");
    ASSERT_GE(made, 0);
    const int copy = fcntl(made, F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(copy, 0);
    struct {
        const char* what;
        int fd;
        int status;
        const char* name;  // null: no fence
    } rows[] = {
        {"copy of the fence just made", copy, 0, "made"},
        {"the fence just made", made, 0, "made"},
        {"another thread's signalled fence", theirs, 1, "theirs"},
        {"an eventfd that is no fence", plain, -1, nullptr},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(GPUFDSyncFenceStatus(row.fd), row.status) << row.what;
        struct sync_file_info* info = sync_file_info(row.fd);
        EXPECT_EQ(info != nullptr, row.name != nullptr) << row.what;
        if (info != nullptr) {
            if (row.name != nullptr) {
                EXPECT_EQ(std::string(info->name), row.name) << row.what;
            }
            sync_file_info_free(info);
        }
    }
    // A copy's number that the program closed or replaced answers for what
    // it holds then, while the fence just made is still owed.
    const int closed = dup(made);
    ASSERT_GE(closed, 0);
    close(closed);
    const int reopened = eventfd(0, EFD_CLOEXEC);
    ASSERT_EQ(reopened, closed);
    EXPECT_EQ(GPUFDSyncFenceStatus(reopened), -1) << "an eventfd at a closed copy's number";
    EXPECT_EQ(sync_file_info(reopened), nullptr);
    const int replaced = fcntl(made, F_DUPFD, 0);
    ASSERT_GE(replaced, 0);
    ASSERT_EQ(dup2(theirs, replaced), replaced);
    EXPECT_EQ(GPUFDSyncFenceStatus(replaced), 1) << "another fence put at a copy's number";
    if (struct sync_file_info* info = sync_file_info(replaced)) {
        EXPECT_EQ(std::string(info->name), "theirs");
        sync_file_info_free(info);
    }
    EXPECT_EQ(GPUFDSyncFenceStatus(made), 0);
    close(reopened);
    close(replaced);

    ASSERT_TRUE(GPUFDSWSyncTimelineIncI(timeline, nullptr, "test"));
    EXPECT_EQ(GPUFDSyncFenceStatus(copy), 1) << "once signalled";
    for (int fd : {copy, made, theirs}) GPUFDSyncCloseFenceI(fd);
    close(plain);
    GPUFDSyncClose(other);
}

// Descriptors of this process whose link names a /proc information file
// (what the simulated driver keeps open to recognise fences).
std::vector<int> KeptInformationFiles()
{
    std::vector<int> out;
    for (int fd = 3; fd < 1024; ++fd) {
        char link[128] = {};
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        if (readlink(path.c_str(), link, sizeof link - 1) > 0 && std::strstr(link, "/fdinfo/") != nullptr) {
            out.push_back(fd);
        }
    }
    return out;
}

// A descriptor number that held a fence and was asked about answers for
// what it holds later: another fence, an eventfd that is no fence, nothing.
// Also when the program puts descriptors of its own where the driver kept
// its information files: the answers stay right and those descriptors are
// left open.
TEST_F(Fences, ARecognisedNumberAnswersForWhatItHoldsLater)
{
    int other = GPUFDSyncOpen("other");
    ASSERT_GE(other, 0);
    const struct {
        const char* what;
        bool takeOverKeptFiles;
    } passes[] = {{"kept files untouched", false}, {"kept files taken over", true}};
    std::vector<int> takenOver;
    for (const auto& pass : passes) {
        SCOPED_TRACE(pass.what);
        const int first = GPUFDSWSyncFenceCreateI(timeline, "first", "test");
        ASSERT_GE(first, 0);
        // Asked from a thread that did not make it, so its number is looked up.
        int status = -2;
        std::thread([&] { status = GPUFDSyncFenceStatus(first); }).join();
        ASSERT_EQ(status, 0);
        if (pass.takeOverKeptFiles) {
            for (int kept : KeptInformationFiles()) {
                const int plain = eventfd(0, EFD_CLOEXEC);
                ASSERT_GE(plain, 0);
                ASSERT_EQ(dup2(plain, kept), kept);
                close(plain);
                takenOver.push_back(kept);
            }
            ASSERT_FALSE(takenOver.empty()) << "no kept information file found";
        }
        const int number = first;
        const struct {
            const char* what;
            int (*make)(int other);  // a descriptor for the number, or -1 to leave it closed
            int status;
            const char* name;  // null: no fence
        } rows[] = {
            {"another timeline's signalled fence",
             [](int tl) {
                 const int f = GPUFDSWSyncFenceCreateI(tl, "second", "test");
                 GPUFDSWSyncTimelineIncI(tl, nullptr, "test");
                 return f;
             },
             1, "second"},
            {"an eventfd that is no fence", [](int) { return eventfd(0, EFD_CLOEXEC); }, -1, nullptr},
            {"nothing", [](int) { return -1; }, -1, nullptr},
        };
        ASSERT_EQ(close(first), 0);
        for (const auto& row : rows) {
            const int made = row.make(other);
            if (made >= 0 && made != number) {
                ASSERT_EQ(dup2(made, number), number) << row.what;
                close(made);
            }
            int got = -2;
            std::string name = "(none)";
            std::thread([&] {
                got = GPUFDSyncFenceStatus(number);
                if (struct sync_file_info* info = sync_file_info(number)) {
                    name = info->name;
                    sync_file_info_free(info);
                }
            }).join();
            EXPECT_EQ(got, row.status) << row.what;
            EXPECT_EQ(name, row.name != nullptr ? row.name : "(none)") << row.what;
            if (made >= 0) close(number);
        }
    }
    for (int fd : takenOver) {
        char link[128] = {};
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        EXPECT_GT(readlink(path.c_str(), link, sizeof link - 1), 0) << fd;
        EXPECT_EQ(std::string(link), "anon_inode:[eventfd]") << "descriptor " << fd << " of the program was closed";
        close(fd);
    }
    GPUFDSyncClose(other);
}

TEST_F(Fences, ClosingTheTimelineSignalsPendingFencesWithAnError)
{
    int fence = GPUFDSWSyncFenceCreateI(timeline, "owed", "test");
    ASSERT_GE(fence, 0);
    GPUFDSyncClose(timeline);
    timeline = -1;
    EXPECT_TRUE(GPUFDSyncWaitFenceI(fence, 0, "test"));
    EXPECT_LT(GPUFDSyncFenceStatus(fence), 0);
    GPUFDSyncCloseFenceI(fence);
}

// The program may close or replace the number of a fence its timeline
// still owes: a copy it made before still signals at the advance, a
// descriptor that took the number is left alone, and the next descriptor
// the program opens comes out at the lowest free number.
TEST_F(Fences, AnOwedFenceWhoseNumberGoesStillSignalsItsCopies)
{
    const struct {
        const char* what;
        void (*go)(int fence);
    } ways[] = {
        {"close",
         [](int fence) {
             close(fence);
         }},
        {"dup2 over it",
         [](int fence) {
             const int other = eventfd(0, EFD_CLOEXEC);
             dup2(other, fence);
             close(other);
             close(fence);
         }},
        {"dup3 over it",
         [](int fence) {
             const int other = eventfd(0, EFD_CLOEXEC);
             dup3(other, fence, O_CLOEXEC);
             close(other);
             close(fence);
         }},
        {"close_range",
         [](int fence) {
             close_range(fence, fence, 0);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        const int fence = GPUFDSWSyncFenceCreateI(timeline, "owed", "test");
        ASSERT_GE(fence, 0);
        const int next = eventfd(0, EFD_CLOEXEC);
        EXPECT_EQ(next, fence + 1) << "the driver took no number of the program's";
        close(next);
        const int copy = dup(fence);
        ASSERT_GE(copy, 0);
        way.go(fence);
        // Whatever takes the number now is not the fence.
        const int taker = eventfd(0, EFD_CLOEXEC);
        EXPECT_EQ(taker, fence);
        EXPECT_FALSE(Signalled(copy));
        EXPECT_EQ(GPUFDSyncFenceStatus(copy), 0);
        ASSERT_TRUE(GPUFDSWSyncTimelineIncI(timeline, nullptr, "test"));
        EXPECT_TRUE(Signalled(copy));
        EXPECT_EQ(GPUFDSyncFenceStatus(copy), 1);
        EXPECT_FALSE(Signalled(taker)) << "the advance wrote to the descriptor that took the number";
        close(taker);
        close(copy);
    }
}

// The sync node is the one file the display server opens from outside. A
// path that holds anything but the sync driver's node makes no timeline, at
// once: nothing blocks in the open, nothing is read from a plain file.
TEST(SyncNode, OnlyTheSyncDriversNodeMakesATimeline)
{
    ASSERT_TRUE(zvsim::Available());
    zvtest::ScratchDir dir("zv-sync-node-");
    const std::string fifo = dir / "fifo", regular = dir / "regular", empty = dir / "empty", folder = dir / "folder",
                      link = dir / "link", toNode = dir / "link-to-node";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    {
        const int fd = open(regular.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(1, write(fd, "x", 1));
        close(fd);
        const int e = open(empty.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(e, 0);
        close(e);
    }
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    ASSERT_EQ(0, symlink(regular.c_str(), link.c_str()));
    struct Row {
        std::string path;
        bool timeline;
    };
    // /dev/zero is a character device, but not the sync driver's: its
    // requests are refused.
    const Row rows[] = {{fifo, false}, {regular, false},     {empty, false},           {folder, false},
                        {link, false}, {"/dev/zero", false}, {dir / "missing", false}, {"/dev/zv_sync", true}};
    LogCapture log;
    for (const Row& row : rows) {
        const auto start = std::chrono::steady_clock::now();
        const int fd = GPUFDSyncOpenAt(row.path.c_str(), "node");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << row.path;
        EXPECT_EQ(row.timeline, fd >= 0) << row.path;
        if (fd >= 0) {
            EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK) << row.path;
            GPUFDSyncClose(fd);
        }
    }
    EXPECT_TRUE(log.Has("ZvGfxSync", "GPUFDSyncOpen: Failed to open " + fifo + " ("));
    std::string error;
    EXPECT_TRUE(dir.Remove(&error)) << error;
}

TEST_F(Fences, RefusalsAreLogged)
{
    LogCapture log;
    EXPECT_EQ(GPUFDSWSyncFenceCreateI(-1, "x", "caller"), -1);
    EXPECT_TRUE(log.Has("ZvGfxSync", "caller: iSWTimelineFd (-1) invalid"));
    EXPECT_FALSE(GPUFDSWSyncTimelineIncI(-5, nullptr, "caller"));
    EXPECT_TRUE(log.Has("ZvGfxSync", "caller: SW fence (fd=-5) inc failed"));
    EXPECT_EQ(GPUFDSyncFenceStatus(-1), -1);
    EXPECT_TRUE(log.Has("ZvGfxSync", "GPUFDSyncFenceStatus: sync_fence_info failed, fd: -1"));
    // A wait on something that is no descriptor is an error, not a time-out.
    EXPECT_FALSE(GPUFDSyncWaitFenceI(-1, 0, "caller"));
    EXPECT_TRUE(log.Has("ZvGfxSync", "caller: sync_wait failed on fence -1"));
}

TEST_F(Fences, DriverRefusalOfACreateIsLogged)
{
    zvsim::LoadHost(R"({"cards": [], "faults": [{"request": "0xc0306443", "errno": 12, "count": 1}]})");
    LogCapture log;
    EXPECT_EQ(GPUFDSWSyncFenceCreateI(timeline, "refused", "present"), -1);
    EXPECT_TRUE(log.Has(
        "ZvGfxSync", "present: SW fence create failed fd=" + std::to_string(timeline) + " (Cannot allocate memory)"));
    EXPECT_NE(zvsim::Trace().find("0xc0306443 errno=12"), std::string::npos) << zvsim::Trace();
    int fence = GPUFDSWSyncFenceCreateI(timeline, "next", "present");
    EXPECT_GE(fence, 0) << "the fault fired once";
    GPUFDSyncCloseFenceI(fence);
}

// A timeline closed and another opened at its number: the same thread's
// next requests on that number are the new timeline's (its own name, points
// from 1, fences signalled by its advances), never the closed one's.
TEST_F(Fences, ANumberReopenedAsAnotherTimelineIsThatTimeline)
{
    const struct {
        const char* name;
        int advances;  // of the first timeline before it is closed
    } rows[] = {{"first-owed", 0}, {"first-advanced", 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int first = GPUFDSyncOpen("first");
        ASSERT_GE(first, 0);
        const int old = GPUFDSWSyncFenceCreateI(first, row.name, "test");
        ASSERT_GE(old, 0);
        for (int i = 0; i < row.advances; ++i) ASSERT_TRUE(GPUFDSWSyncTimelineIncI(first, nullptr, "test"));
        ASSERT_EQ(GPUFDSyncClose(first), 0);
        const int second = GPUFDSyncOpen("second");
        ASSERT_EQ(second, first) << "the lowest free number is taken again";
        const int fence = GPUFDSWSyncFenceCreateI(second, "new", "test");
        ASSERT_GE(fence, 0);
        EXPECT_EQ(GPUFDSyncFenceStatus(fence), 0);
        struct sync_file_info* info = sync_file_info(fence);
        ASSERT_NE(info, nullptr);
        ASSERT_EQ(info->num_fences, 1u);
        EXPECT_EQ(std::string(sync_get_fence_info(info)->obj_name), "second-" + std::to_string(getpid()));
        sync_file_info_free(info);
        uint64_t value = 0;
        ASSERT_TRUE(GPUFDSWSyncTimelineIncI(second, &value, "test"));
        EXPECT_EQ(value, 1u);
        EXPECT_TRUE(Signalled(fence));
        EXPECT_EQ(GPUFDSyncFenceStatus(fence), 1);
        for (int fd : {old, fence}) GPUFDSyncCloseFenceI(fd);
        GPUFDSyncClose(second);
    }
}

TEST_F(Fences, WaitThatTimesOutAnswersFalseWithoutAMessage)
{
    int fence = GPUFDSWSyncFenceCreateI(timeline, "slow", "test");
    LogCapture log;
    EXPECT_FALSE(GPUFDSyncWaitFenceI(fence, 20, "test"));
    EXPECT_EQ(log.Count("ZvGfxSync"), 0u);
    // A negative time-out waits without limit: here until another thread advances.
    std::thread advance([&] { GPUFDSWSyncTimelineIncI(timeline, nullptr, "test"); });
    EXPECT_TRUE(GPUFDSyncWaitFenceI(fence, -1, "test"));
    advance.join();
    errno = 0;
    EXPECT_EQ(sync_wait(fence, 0), 0);
    GPUFDSyncCloseFenceI(fence);
}

// Reads what a child process wrote to a pipe until it closes it.
std::string ReadAllFrom(int fd)
{
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// A fence made here travels over the socket layer to another process, which
// waits on it, merges, queries and dumps it; an advance here signals it there.
TEST_F(Fences, FenceCrossesIntoAnotherProcess)
{
    SocketPair sp;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    int fence = GPUFDSWSyncFenceCreateI(timeline, "crossing", "test");
    ASSERT_GE(fence, 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        std::string out;
        auto check = [&](bool ok, const char* what) {
            if (!ok) out += std::string("FAILED: ") + what + "\n";
        };
        {
            LogCapture log;
            Session s(64, 4);
            s.bind(sp.b);
            std::vector<int> fds;
            char body[8];
            check(s.Recv(body, sizeof body, fds) == 9 && fds.size() == 1, "received the fence");
            int got = fds.empty() ? -1 : fds[0];
            check(!GPUFDSyncWaitFenceI(got, 10, "child"), "not signalled before the advance");
            check(GPUFDSyncFenceStatus(got) == 0, "active before the advance");
            // An own timeline and fence, merged with the received one.
            int own = GPUFDSyncOpen("child");
            int mine = GPUFDSWSyncFenceCreateI(own, "mine", "child");
            int merged = sync_merge("acquireFence", got, mine);
            check(merged >= 0, "merged");
            GPUFDSWSyncTimelineIncI(own, nullptr, "child");
            check(!GPUFDSyncWaitFenceI(merged, 10, "child"), "merge waits for both");
            char go = 'g';
            s.setRemoteInfo({64, 4});
            check(s.Send(&go, 1, {}, 1) == 1, "asked for the advance");
            check(GPUFDSyncWaitFenceI(got, 5000, "child"), "signalled by the other process");
            check(GPUFDSyncWaitFenceI(merged, 5000, "child"), "merge signalled");
            check(GPUFDSyncFenceStatus(got) == 1, "status signalled");
            struct sync_file_info* info = sync_file_info(merged);
            check(info != nullptr && info->num_fences == 2 && std::string(info->name) == "acquireFence",
                  "merged fence has both points");
            if (info != nullptr) sync_file_info_free(info);
            char link[64] = {};
            std::string path = "/proc/self/fd/" + std::to_string(got);
            ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
            check(n > 0 && std::string(link) == "anon_inode:sync_file", "readlink names a sync file");
            GPUFDSyncDumpFence(got, "child", "buffer %d", 7);
            GPUFDSyncDumpFence(merged, "child", "merged");
            out += log.Text("ZvGfxSync");
            for (int f : {got, mine, merged}) GPUFDSyncCloseFenceI(f);
            GPUFDSyncClose(own);
        }
        (void)!write(report[1], out.data(), out.size());
        close(report[1]);
        _exit(0);
    }
    close(report[1]);
    Session s(64, 4);
    s.bind(sp.a);
    s.setRemoteInfo({64, 4});
    char body[8] = "fence";
    ASSERT_EQ(s.Send(body, sizeof body, {fence}, 1), 9);
    GPUFDSyncCloseFenceI(fence);  // the copy sent belongs to the other process
    std::vector<int> fds;
    char go = 0;
    ASSERT_EQ(s.Recv(&go, 1, fds), 1);
    ASSERT_TRUE(GPUFDSWSyncTimelineIncI(timeline, nullptr, "parent"));
    std::string out = ReadAllFrom(report[0]);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
    const std::string tl = "test-" + std::to_string(getpid());
    EXPECT_NE(out.find("mod=child desc='buffer 7' fd="), std::string::npos) << out;
    EXPECT_NE(out.find("cnt=1 name=crossing state=signalled"), std::string::npos) << out;
    EXPECT_NE(out.find("  nr=0 type=zv_sync id="), std::string::npos) << out;
    EXPECT_NE(out.find(" fw_addr=0x0 curr=1 next=1 tl_taken=1 state=signalled parent=" + tl), std::string::npos) << out;
    EXPECT_NE(out.find("cnt=2 name=acquireFence state=signalled"), std::string::npos) << out;
    EXPECT_NE(out.find("  nr=1 type=zv_sync"), std::string::npos) << out;
}

// Eventfds in the descriptor table of each thread of this process.
std::vector<size_t> EventfdsPerThread()
{
    std::vector<size_t> out;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return out;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        size_t count = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            char link[64] = {};
            const std::string path = std::string("/proc/self/task/") + task->d_name + "/fd/" + std::to_string(fd);
            if (readlink(path.c_str(), link, sizeof link - 1) > 0 && std::string(link) == "anon_inode:[eventfd]")
                ++count;
        }
        out.push_back(count);
    }
    closedir(tasks);
    return out;
}

// Until some thread holds at least four eventfds more than the others, in a
// table of its own: fences the driver made ahead (at most 2 s).
bool FencesMadeAhead()
{
    for (int i = 0; i < 200; ++i) {
        const std::vector<size_t> counts = EventfdsPerThread();
        if (!counts.empty() &&
            *std::max_element(counts.begin(), counts.end()) >= *std::min_element(counts.begin(), counts.end()) + 4) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Whether every number below fd is open: fd was the lowest free one.
bool NothingFreeBelow(int fd)
{
    for (int n = 0; n < fd; ++n) {
        if (fcntl(n, F_GETFD) < 0) return false;
    }
    return true;
}

// Fences made one after another while the driver makes more ahead, each
// followed at once by a descriptor of the program's own: every one of them
// comes out at the lowest free number, as a kernel hands them out.
TEST_F(Fences, NumbersStayTheLowestFreeWhileFencesAreMadeAhead)
{
    int failures = 0;
    for (int i = 0; i < 300; ++i) {
        const int fence = GPUFDSWSyncFenceCreateI(timeline, "next", "test");
        const bool fenceLowest = fence >= 0 && NothingFreeBelow(fence);
        const int own = eventfd(0, EFD_CLOEXEC);
        if (!fenceLowest || own < 0 || !NothingFreeBelow(own)) ++failures;
        GPUFDSWSyncTimelineIncI(timeline, nullptr, "test");
        close(own);
        GPUFDSyncCloseFenceI(fence);
    }
    EXPECT_EQ(failures, 0);
}

// A fence signals at its own timeline's advance only: fences made in a child
// of fork and advanced there never show in fences the parent makes after it,
// whatever the driver had made ahead when the process forked.
TEST_F(Fences, FencesOfAForkedChildAreNotItsParents)
{
    const int first = GPUFDSWSyncFenceCreateI(timeline, "first", "test");
    ASSERT_GE(first, 0);
    GPUFDSyncCloseFenceI(GPUFDSWSyncFenceCreateI(timeline, "second", "test"));
    ASSERT_TRUE(FencesMadeAhead());
    constexpr int kFences = 8;
    pid_t pid = fork();
    if (pid == 0) {
        int failures = 0;
        int own = GPUFDSyncOpen("child");
        std::vector<int> made;
        for (int i = 0; i < kFences; ++i) made.push_back(GPUFDSWSyncFenceCreateI(own, "child", "child"));
        for (int i = 0; i < kFences; ++i) GPUFDSWSyncTimelineIncI(own, nullptr, "child");
        for (int f : made) {
            if (f < 0 || !Signalled(f)) ++failures;
            GPUFDSyncCloseFenceI(f);
        }
        GPUFDSyncClose(own);
        _exit(failures == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's own fences";
    std::vector<int> made;
    for (int i = 0; i < kFences; ++i) {
        made.push_back(GPUFDSWSyncFenceCreateI(timeline, "parent", "test"));
        ASSERT_GE(made.back(), 0);
        EXPECT_FALSE(Signalled(made.back())) << "fence " << i << " signalled before its advance";
        EXPECT_EQ(GPUFDSyncFenceStatus(made.back()), 0) << i;
    }
    ASSERT_TRUE(GPUFDSWSyncTimelineIncI(timeline, nullptr, "test"));  // "first"
    ASSERT_TRUE(GPUFDSWSyncTimelineIncI(timeline, nullptr, "test"));  // "second"
    EXPECT_TRUE(Signalled(first));
    for (int i = 0; i < kFences; ++i) {
        EXPECT_FALSE(Signalled(made[i])) << i;
        ASSERT_TRUE(GPUFDSWSyncTimelineIncI(timeline, nullptr, "test"));
        EXPECT_TRUE(Signalled(made[i])) << i;
        EXPECT_EQ(GPUFDSyncFenceStatus(made[i]), 1) << i;
    }
    for (int f : made) GPUFDSyncCloseFenceI(f);
    GPUFDSyncCloseFenceI(first);
}

TEST_F(Fences, ScreenRelayFenceOperations)
{
    struct Server : ScreenRelayFences {
        explicit Server(int tl) { m_Timeline = tl; }
    } server(timeline);
    LogCapture log;
    int fence = server.createFence();
    ASSERT_GE(fence, 0);
    EXPECT_NE(zvsim::Trace().find("0xc0306443 name=ScreenRelay"), std::string::npos);
    EXPECT_EQ(server.getFenceStatus(fence), FenceStatus::Active);
    EXPECT_TRUE(server.checkFenceStatus(fence, FenceStatus::Signalled, false));
    EXPECT_FALSE(server.checkFenceStatus(fence, FenceStatus::Signalled, true));
    EXPECT_TRUE(log.Has("ZvGfxScreenRelay", "is not equal 1"));
    EXPECT_TRUE(server.signalFence(fence));
    EXPECT_EQ(server.timelineValue(), 1u);
    EXPECT_EQ(server.getFenceStatus(fence), FenceStatus::Signalled);
    EXPECT_TRUE(server.checkFenceStatus(fence, FenceStatus::Signalled, true));
    EXPECT_TRUE(server.waitFenceInternal(fence, "present", 5));
    EXPECT_EQ(server.getSymbolicLink(fence), "anon_inode:sync_file");
    EXPECT_EQ(server.CloseFence(fence), 0);
    EXPECT_EQ(server.CloseFence(-1), 0);
    EXPECT_EQ(server.CloseTimeline(-1), 0);
    EXPECT_EQ(ToFenceStatus(-3), FenceStatus::Error);

    EXPECT_TRUE(server.waitFenceInternal(-1, "present", 9));
    EXPECT_TRUE(log.Has("ZvGfxScreenRelay", "present(9) invalid fence: -1"));

    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    server.DumpFenceInfo(pipes[0], "notafence");
    EXPECT_TRUE(log.Has("ZvGfxScreenRelay", "notafence " + std::to_string(pipes[0]) + " not sync_file, skip dump"));
    EXPECT_EQ(log.Count("ZvGfxSync"), 0u);
    close(pipes[0]);
    close(pipes[1]);
}

TEST_F(Fences, WaitThatRunsOutLogsTheStateAndDumps)
{
    struct Server : ScreenRelayFences {
        explicit Server(int tl) { m_Timeline = tl; }
    } server(timeline);
    int fence = server.createFence();
    LogCapture log;
    EXPECT_FALSE(server.waitFenceInternal(fence, "acquire", 77));
    EXPECT_TRUE(
        log.Has("ZvGfxScreenRelay", "acquire waited on fence " + std::to_string(fence) + " for 3000 ms, status: 2"));
    EXPECT_TRUE(
        log.Has("ZvGfxScreenRelay", "acquire-77 " + std::to_string(fence) + " symbolic link: anon_inode:sync_file"));
    EXPECT_TRUE(log.Has("ZvGfxSync", "mod=ScreenRelay desc='acquire-77'"));
    EXPECT_TRUE(log.Has("ZvGfxSync", "name=ScreenRelay state=active"));
    server.CloseFence(fence);
}

TEST(FenceRecorder, RecordsWhenDebuggingIsOn)
{
    LogCapture log;
    FenceRecorder off("off", false);
    off.Add(3, "caller", 10);
    off.Del(4, "caller", 11);
    off.Dump("caller", 12);
    EXPECT_EQ(log.Count("FenceRecorder"), 1u) << "only the construction line";
    EXPECT_TRUE(log.Has("FenceRecorder", "name: off, m_IsEnableDebug: 0"));

    log.Clear();
    FenceRecorder on("held", true);
    on.Add(5, "present", 20);
    EXPECT_TRUE(log.Has("FenceRecorder", "present(20): name held add fence, m_HeldFenceNum: 1, fence: 5"));
    on.Add(5, "present", 21);
    EXPECT_TRUE(log.Has("FenceRecorder", "present(21): record existed fence 5"));
    EXPECT_TRUE(log.Has("FenceRecorder", "present(21): name held m_HeldFenceNum: 1, [5 ]"));
    on.Add(-1, "present", 22);
    EXPECT_TRUE(log.Has("FenceRecorder", "present(22): record invalid fence -1"));
    on.Del(6, "release", 30);
    EXPECT_TRUE(log.Has("FenceRecorder", "release(30): delete unexisted fence 6"));
    on.Del(5, "release", 31);
    EXPECT_TRUE(log.Has("FenceRecorder", "release(31): name held del fence, m_HeldFenceNum: 0, fence: 5"));
    on.Dump("dump", 40);
    EXPECT_TRUE(log.Has("FenceRecorder", "dump(40): name held m_HeldFenceNum: 0, []"));
}

TEST_F(Fences, ComposerDumpPrintsTheFenceAndItsPoints)
{
    int fence = GPUFDSWSyncFenceCreateI(timeline, "frame", "test");
    GPUFDSWSyncTimelineIncI(timeline, nullptr, "test");
    LogCapture log;
    dumpFenceInfo(fence, "release", 42);
    dumpFenceInfo(-1, "release", 42);
    const std::string text = log.Text("ZvGfxHwcomposer");
    EXPECT_NE(text.find("================42:release===============\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  fence frame 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    pt test-" + std::to_string(getpid()) + " zv_sync 1 "), std::string::npos) << text;
    EXPECT_NE(text.find("===============42:release===============\n"), std::string::npos) << text;
    EXPECT_NE(text.find("release invalid fence: -1, bufferID: 42"), std::string::npos) << text;
    GPUFDSyncCloseFenceI(fence);
}

}  // namespace
}  // namespace zvgfx
