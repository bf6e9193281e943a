// Helpers of the socket-layer tests: bounded waits, unique abstract names, pipes that show
// whether every copy of their write end was closed, a raw socket pair, the
// bytes a socket's peer has not read yet, and a guard that shuts a socket
// down after a while.
#pragma once

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zvgfx_test {

using Clock = std::chrono::steady_clock;

inline int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits (bounded) until `done` holds; false after timeoutMs.
template <typename F>
bool WaitFor(F done, int timeoutMs)
{
    const auto start = Clock::now();
    while (!done()) {
        if (MsSince(start) > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// An abstract socket name no other test uses.
inline std::string UniqueName(const std::string& what)
{
    static std::atomic<int> counter{0};
    return "zvgfx-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + what;
}

// A pipe whose read end tells whether every copy of the write end is gone.
struct Pipe {
    int r = -1;
    int w = -1;
    Pipe()
    {
        int p[2];
        if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
            r = p[0];
            w = p[1];
        }
    }
    ~Pipe()
    {
        if (r >= 0) close(r);
        if (w >= 0) close(w);
    }
    void CloseWrite()
    {
        if (w >= 0) close(w);
        w = -1;
    }
    // True when no write end is open anywhere (read gives end of file).
    bool AllWritersClosed() const
    {
        char c;
        return read(r, &c, 1) == 0;
    }
};

struct SocketPair {
    int a = -1;
    int b = -1;
    SocketPair()
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            a = sv[0];
            b = sv[1];
        }
    }
    ~SocketPair()
    {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
    }
};

// Shuts a socket down after ms unless the guard is gone first: a test whose
// peer is never given up by the code under test ends all the same.
class ShutdownGuard {
public:
    ShutdownGuard(int fd, int ms)
        : m_thread([this, fd, ms] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_dismissed; })) {
                  shutdown(fd, SHUT_RDWR);
              }
          })
    {}
    ~ShutdownGuard()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_dismissed = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    ShutdownGuard(const ShutdownGuard&) = delete;
    ShutdownGuard& operator=(const ShutdownGuard&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_dismissed = false;
    std::thread m_thread;  // last: it starts once the rest is made
};

// Bytes sent on a Unix socket that its peer has not read yet (-1 on error).
inline int UnreadBySocketPeer(int fd)
{
    int bytes = -1;
    return ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

inline bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace zvgfx_test
