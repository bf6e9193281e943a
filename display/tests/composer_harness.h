// Test stand-in for Android's composer service: loads the composer module
// from the HAL folder by its record, opens the device, registers the
// callbacks, composes frames into GraphicBuffers of the gralloc module and
// hands them over with prepare and set. Also: a network namespace of the
// test's own for the fixed socket names, and a consumer program driven
// through its standard input and output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <hardware/gralloc1.h>
#include <hardware/hwcomposer.h>
#include <ui/GraphicBuffer.h>

#include "display_protocol.h"
#include "zv_scratch.h"

extern char** environ;

namespace zvgfx_test {

// The display path's socket names are global per network namespace: a test
// process that may have its own namespace takes one (else the tests of this
// kind run one at a time).
inline void OwnNetworkNamespace()
{
    static const bool done = (unshare(CLONE_NEWNET), true);
    (void)done;
}

// A property file of the test's own, named by ZV_PROPERTY_FILE for this
// process and the programs it starts.
class PropertyFile {
public:
    explicit PropertyFile(const std::string& lines) : m_path(m_dir / "props")
    {
        std::ofstream(m_path) << lines;
        setenv("ZV_PROPERTY_FILE", m_path.c_str(), 1);
    }
    ~PropertyFile() { unsetenv("ZV_PROPERTY_FILE"); }

private:
    zvtest::ScratchDir m_dir{"zv-display-props-"};
    std::string m_path;
};

class ComposerHarness {
public:
    static constexpr int32_t kRgba8888 = 0x1;

    ComposerHarness()
    {
        m_procs.procs.invalidate = &ComposerHarness::OnInvalidate;
        m_procs.procs.vsync = &ComposerHarness::OnVsync;
        m_procs.procs.hotplug = nullptr;
        m_procs.self = this;
    }
    ~ComposerHarness() { Close(); }
    ComposerHarness(const ComposerHarness&) = delete;
    ComposerHarness& operator=(const ComposerHarness&) = delete;

    // Finds the module record, opens the "composer" device.
    int Open()
    {
        const hw_module_t* module = nullptr;
        int r = hw_get_module(HWC_HARDWARE_MODULE_ID, &module);
        if (r != 0) return r;
        m_module = module;
        hw_device_t* device = nullptr;
        r = module->methods->open(module, HWC_HARDWARE_COMPOSER, &device);
        if (r == 0) dev = reinterpret_cast<hwc_composer_device_1_t*>(device);
        return r;
    }
    void RegisterProcs() { dev->registerProcs(dev, &m_procs.procs); }
    void Close()
    {
        if (dev != nullptr) dev->common.close(&dev->common);
        dev = nullptr;
    }

    // Framebuffers the frames are composed into.
    bool AllocateTargets(int n, uint32_t width, uint32_t height)
    {
        for (int i = 0; i < n; ++i) {
            android::sp<android::GraphicBuffer> b = new android::GraphicBuffer(
                width, height, kRgba8888, 1, GRALLOC1_USAGE_CPU_READ_OFTEN | GRALLOC1_USAGE_CPU_WRITE_OFTEN, "harness");
            if (b->initCheck() != android::NO_ERROR || b->handle == nullptr) return false;
            targets.push_back(b);
        }
        return true;
    }
    uint64_t BufferId(int i) const { return zvgfx::BufferIdFromHandle(targets[i]->handle); }

    // Composes a frame into target i (with one more layer the GPU composed
    // into it) and hands it over with the acquire fence, which the module
    // takes. Returns the target's release fence (the caller owns it) or -1.
    int Present(int i, int acquireFence = -1)
    {
        return PresentHandle(targets[i]->handle, static_cast<int>(targets[i]->getWidth()),
                             static_cast<int>(targets[i]->getHeight()), acquireFence);
    }
    // The same with a framebuffer target handle of the caller's own.
    int PresentHandle(const native_handle_t* handle, int w, int h, int acquireFence = -1)
    {
        std::unique_ptr<char[]> storage(new char[sizeof(hwc_display_contents_1_t) + 2 * sizeof(hwc_layer_1_t)]());
        auto* list = reinterpret_cast<hwc_display_contents_1_t*>(storage.get());
        list->retireFenceFd = -1;
        list->numHwLayers = 2;
        hwc_layer_1_t& app = list->hwLayers[0];
        app.compositionType = 1;  // anything but the target: the GPU composes it
        app.acquireFenceFd = -1;
        app.releaseFenceFd = -1;
        hwc_layer_1_t& target = list->hwLayers[1];
        target.compositionType = HWC_FRAMEBUFFER_TARGET;
        target.handle = handle;
        target.sourceCropi = {0, 0, w, h};
        target.displayFrame = {0, 0, w, h};
        target.acquireFenceFd = acquireFence;
        target.releaseFenceFd = -1;
        hwc_display_contents_1_t* displays[1] = {list};
        dev->prepare(dev, 1, displays);
        lastAppComposition = app.compositionType;
        dev->set(dev, 1, displays);
        lastAcquireAfterSet = target.acquireFenceFd;
        if (list->retireFenceFd >= 0) close(list->retireFenceFd);
        return target.releaseFenceFd;
    }

    // Waits until the framework's invalidate callback has run `count` times.
    bool WaitInvalidates(int count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return invalidates >= count; });
    }
    std::vector<int64_t> Vsyncs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vsyncs;
    }
    // When each vsync event arrived (CLOCK_MONOTONIC, ns).
    std::vector<int64_t> VsyncArrivals()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrivals;
    }
    bool WaitVsyncs(size_t count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_vsyncs.size() >= count; });
    }

    hwc_composer_device_1_t* dev = nullptr;
    std::vector<android::sp<android::GraphicBuffer>> targets;
    int invalidates = 0;
    int lastAppComposition = -1;
    int lastAcquireAfterSet = -1;

private:
    struct Procs {
        hwc_procs_t procs;  // first: the module sees only this
        ComposerHarness* self;
    };
    static ComposerHarness* Self(const hwc_procs_t* p) { return reinterpret_cast<const Procs*>(p)->self; }
    static void OnInvalidate(const hwc_procs_t* p)
    {
        ComposerHarness* h = Self(p);
        std::lock_guard<std::mutex> lock(h->m_mutex);
        ++h->invalidates;
        h->m_cond.notify_all();
    }
    static void OnVsync(const hwc_procs_t* p, int disp, int64_t timestamp)
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        ComposerHarness* h = Self(p);
        std::lock_guard<std::mutex> lock(h->m_mutex);
        h->m_arrivals.push_back(static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
        h->m_vsyncs.push_back(timestamp);
        h->m_cond.notify_all();
    }

    const hw_module_t* m_module = nullptr;
    Procs m_procs{};
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<int64_t> m_vsyncs;
    std::vector<int64_t> m_arrivals;
};

#ifdef ZV_CONSUMER_PROGRAM
// The consumer program, started with arguments; lines in, lines out.
class ConsumerProcess {
public:
    explicit ConsumerProcess(const std::vector<std::string>& args)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);  // its log lines too
        std::vector<char*> argv;
        std::string program = ZV_CONSUMER_PROGRAM;
        argv.push_back(&program[0]);
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~ConsumerProcess() { Stop(); }

    // The next line of output; false after timeoutMs or at its end.
    bool ReadLine(std::string* out, int timeoutMs = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                *out = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0 || m_out < 0) return false;
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char chunk[512];
            ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0) return false;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    // Reads lines until one starts with `prefix` (its log lines are passed
    // over); that line, or "" after timeoutMs. What was passed over is kept.
    std::string ReadUntil(const std::string& prefix, int timeoutMs = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            std::string line;
            if (left <= 0 || !ReadLine(&line, static_cast<int>(left))) return "";
            if (line.compare(0, prefix.size(), prefix) == 0) return line;
            m_passed += line + "\n";
        }
    }
    // Every line passed over, and what is left unread.
    std::string Output() const { return m_passed + m_buffer; }
    void Send(const std::string& line) { (void)!write(m_in, line.data(), line.size()); }
    // Ends its input and waits (bounded) for it to exit; its exit status.
    int Stop()
    {
        if (m_in >= 0) close(m_in);
        m_in = -1;
        int status = -1;
        if (m_pid > 0) {
            for (int i = 0; i < 1000; ++i) {
                if (waitpid(m_pid, &status, WNOHANG) == m_pid) break;
                if (i == 999) {
                    kill(m_pid, SIGKILL);
                    waitpid(m_pid, &status, 0);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            m_pid = -1;
        }
        if (m_out >= 0) {
            std::string rest;
            char chunk[512];
            ssize_t n;
            while ((n = read(m_out, chunk, sizeof chunk)) > 0) m_buffer.append(chunk, static_cast<size_t>(n));
            close(m_out);
            m_out = -1;
        }
        return status;
    }
    // Ends it at once.
    void Kill()
    {
        if (m_pid > 0) kill(m_pid, SIGKILL);
        Stop();
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    std::string m_passed;
};
#endif

}  // namespace zvgfx_test
