// Render-thread pinning with real affinity calls: who is pinned, to which
// CPU, once per process, and from both swap entries.
#include "egl_swap.h"
#include "render_thread_pinning.h"

#include <gpu_services/fake_gpu_services.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zvgfx {
namespace {

// Returns the calling thread's affinity as an ascending CPU list (pid 0 means the caller). The
// list is empty when the query fails.
std::vector<int> affinity()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// Runs `f` on a new thread named `name`; returns the thread's affinity
// before and after.
struct ThreadRun {
    std::vector<int> before, after;
};

template <typename F>
ThreadRun on_thread(const char* name, F f)
{
    ThreadRun r;
    // The lambda captures r and name by reference, and the join before returning keeps both alive
    // while the thread runs.
    std::thread t([&] {
        // The thread is named before f runs so that the name seen by OnSwap can match or miss the
        // hint.
        pthread_setname_np(pthread_self(), name);
        r.before = affinity();
        f();
        r.after = affinity();
    });
    t.join();
    return r;
}

class Pinning : public testing::Test {
protected:
    void configure(const char* hint)
    {
        if (hint != nullptr) fake_.set_hint("IsolateThreadName", hint);
        pinning_.ReadHints();
        // Cleared after ReadHints so that each test sees only what OnSwap prints.
        fake_.clear_log();
    }
    gpusvc::FakeGpuServices fake_;
    // Declared after fake_, so the services it refers to are constructed first.
    RenderThreadPinning pinning_{fake_};
};

TEST_F(Pinning, EmptyHintPinsNobodyAndLogsNothing)
{
    configure(nullptr);
    EXPECT_EQ(pinning_.threadName(), nullptr);
    const ThreadRun r = on_thread("RenderThread", [&] { pinning_.OnSwap(); });
    EXPECT_EQ(r.after, r.before);
    EXPECT_FALSE(pinning_.done());
    EXPECT_TRUE(fake_.log().empty());
}

TEST_F(Pinning, NamedThreadIsBoundToItsHighestCpuAtItsFirstSwap)
{
    configure("Render");
    // A thread that does not match may swap twice: it is not pinned, nothing is logged and done
    // stays unset.
    const ThreadRun other = on_thread("GLThread", [&] {
        pinning_.OnSwap();
        pinning_.OnSwap();
    });
    EXPECT_EQ(other.after, other.before);
    EXPECT_FALSE(pinning_.done()) << "other threads leave the flag alone";
    EXPECT_TRUE(fake_.log().empty());

    int tid = 0;
    const ThreadRun render = on_thread("RenderThread", [&] {
        tid = static_cast<int>(syscall(SYS_gettid));
        pinning_.OnSwap();
    });
    ASSERT_FALSE(render.before.empty());
    // Only the highest CPU of the earlier set remains. For example, a set of {0,1,2,3} before
    // gives {3} after.
    EXPECT_EQ(render.after, std::vector<int>{render.before.back()});
    EXPECT_TRUE(pinning_.done());
    // The expected log is the tid line, then one line per CPU in ascending order, then the bind
    // line.
    std::vector<std::string> expected{"Current thread is " + std::to_string(tid) + "."};
    for (int cpu : render.before) expected.push_back("Current cpuset has cpu " + std::to_string(cpu) + ".");
    expected.push_back("Bind thread to cpu " + std::to_string(render.before.back()) + ".");
    EXPECT_EQ(fake_.log(), expected);

    // Once per process: neither a second swap nor a second matching thread.
    fake_.clear_log();
    // RenderThread2 also begins with the hint, but done is already set, so its affinity is
    // unchanged.
    const ThreadRun again = on_thread("RenderThread2", [&] { pinning_.OnSwap(); });
    EXPECT_EQ(again.after, again.before);
    EXPECT_TRUE(fake_.log().empty());
}

TEST_F(Pinning, NameMustBeginWithTheHint)
{
    configure("RenderThread");
    const ThreadRun r = on_thread("Render", [&] { pinning_.OnSwap(); });
    EXPECT_EQ(r.after, r.before);
    EXPECT_FALSE(pinning_.done());
}

TEST_F(Pinning, HintIsCutAt255Characters)
{
    // The hint buffer holds 256 bytes, so a 400-character hint is read back as its first 255
    // characters.
    configure(std::string(400, 'R').c_str());
    ASSERT_NE(pinning_.threadName(), nullptr);
    EXPECT_EQ(std::string(pinning_.threadName()), std::string(255, 'R'));
}

// Each swap entry pins in a fresh process (the library's state is per process).
int swap_in_child(bool withDamage)
{
    // The hint is set before the child's first swap, because the process-wide pinning reads hints
    // once, when it is first used.
    gpusvc::process_fake().set_hint("IsolateThreadName", "Render");
    int result = 1;
    std::thread t([&] {
        pthread_setname_np(pthread_self(), "RenderThread");
        const std::vector<int> before = affinity();
        // Addresses of locals serve as non-null handles, since the entries only compare them with
        // null.
        int display = 0, surface = 0;
        const KITEGLBoolean ok = withDamage ? KITeglSwapBuffersWithDamageKHR(&display, &surface, nullptr, 0)
                                            : KITeglSwapBuffers(&display, &surface);
        const std::vector<int> after = affinity();
        // Returns 0 only when the swap returned 1 and the thread ends bound to the highest CPU it
        // had before; otherwise returns 2.
        result = (ok == 1 && !before.empty() && after == std::vector<int>{before.back()}) ? 0 : 2;
    });
    t.join();
    return result;
}

TEST(SwapEntries, BothSwapCallsPinTheThread)
{
    for (const bool withDamage : {false, true}) {
        // Each entry runs in its own forked child because pinning happens once per process; a
        // second entry in the same process would find it already done.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // _exit ends the child without running the atexit handlers and static destructors it
        // inherited from the parent.
        if (child == 0) _exit(swap_in_child(withDamage));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (withDamage ? "with damage" : "plain");
    }
    int surface = 0;
    // In the parent, which never swapped, a null display still makes the swap fail.
    EXPECT_EQ(KITeglSwapBuffers(nullptr, &surface), 0u) << "the kit's display check still runs";
}

}  // namespace
}  // namespace zvgfx
