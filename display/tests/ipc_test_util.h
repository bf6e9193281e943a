// Helpers of the socket-layer tests: bounded waits, unique abstract names, pipes that show
// whether every copy of their write end was closed, a raw socket pair, the
// bytes a socket's peer has not read yet, a guard that shuts a socket
// down after a while, connections whose set-up never makes them callers, and
// a peer asking for duplex communication with a back address that never lets
// the connect-back finish.
#pragma once

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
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
#include <vector>

#include "socket_ipc.h"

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

// True once the peer of a socket closed its end (within timeoutMs).
inline bool PeerClosed(int fd, int timeoutMs)
{
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLHUP) != 0;
}

// A socket connected to an abstract name, or -1 (nonBlocking: EAGAIN when
// the listener's backlog is full).
inline int ConnectTo(const std::string& name, bool nonBlocking = false)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_un addr{};
    unsigned len = 0;
    if (fd < 0 || !zvgfx::Session::MakeAbstractAddr(name.c_str(), &addr, &len) ||
        connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        const int err = errno;
        if (fd >= 0) close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// A connection record as an endpoint sends it (handler id 0).
inline void AppendRecord(std::string* out, const void* body, size_t size)
{
    const zvgfx::SessionHeader h{size, 0, 0, {0, 0, 0, 0}};
    out->append(reinterpret_cast<const char*>(&h), sizeof h);
    out->append(static_cast<const char*>(body), size);
}

// Connects to an endpoint as a peer asking for duplex communication with
// `back` as its back address: its buffer information, the type and the
// name, sent at once (nothing is read). The socket, or -1.
inline int AskDuplex(const std::string& endpoint, const std::string& back)
{
    const int fd = ConnectTo(endpoint);
    if (fd < 0) return -1;
    std::string records;
    const zvgfx::RemoteBufferInfo info{64, 4};
    AppendRecord(&records, &info, sizeof info);
    const uint32_t type = zvgfx::Duplex;
    AppendRecord(&records, &type, sizeof type);
    AppendRecord(&records, back.data(), back.size());
    if (send(fd, records.data(), records.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(records.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// A connection to an endpoint whose set-up never makes it a caller of that
// endpoint.
enum class OtherSetUp {
    Silent,                // connects and sends nothing: dropped at the set-up limit
    CutShort,              // part of its buffer information, then gone
    RefusedNoDescriptors,  // whole records announcing no descriptors, refused by a full endpoint
};

// Makes such a connection to `endpoint` and returns once the endpoint is done
// with it or busy ending it (whatever the endpoint's event thread serves
// after this is served after that set-up); false when that did not happen
// within timeoutMs.
inline bool SetUpAnotherConnection(OtherSetUp kind, const std::string& endpoint, int timeoutMs)
{
    const int fd = ConnectTo(endpoint);
    if (fd < 0) return false;
    bool done = false;
    switch (kind) {
        case OtherSetUp::Silent:
            done = PeerClosed(fd, timeoutMs);
            break;
        case OtherSetUp::CutShort: {
            const zvgfx::SessionHeader h{sizeof(zvgfx::RemoteBufferInfo), 0, 0, {0, 0, 0, 0}};
            done = send(fd, &h, 10, MSG_NOSIGNAL) == 10 &&
                   WaitFor([fd] { return UnreadBySocketPeer(fd) == 0; }, timeoutMs);
            break;
        }
        case OtherSetUp::RefusedNoDescriptors: {
            std::string records;
            const zvgfx::RemoteBufferInfo info{64, 0};
            AppendRecord(&records, &info, sizeof info);
            const uint32_t type = zvgfx::Simplex;
            AppendRecord(&records, &type, sizeof type);
            done = send(fd, records.data(), records.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(records.size()) &&
                   PeerClosed(fd, timeoutMs);
            break;
        }
    }
    close(fd);
    return done;
}

// What a back address does with an endpoint connecting back to it.
enum class BackAddress {
    FullBacklog,  // listens with a full backlog and never accepts
    Trickling,    // accepts and answers one byte of its buffer information every kTrickleMs
};

// Such a back address under a name. It gives up on its own after lifeMs
// (a test of an endpoint that never gives up ends all the same), and at once
// when destroyed.
class HostileBackAddress {
public:
    static constexpr int kTrickleMs = 2500;

    HostileBackAddress(BackAddress kind, const std::string& name, int lifeMs)
        : m_kind(kind), m_deadline(Clock::now() + std::chrono::milliseconds(lifeMs))
    {
        sockaddr_un addr{};
        unsigned len = 0;
        m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_dismiss = eventfd(0, EFD_CLOEXEC);
        if (m_listen < 0 || m_dismiss < 0 || !zvgfx::Session::MakeAbstractAddr(name.c_str(), &addr, &len) ||
            bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(m_listen, 0) != 0) {
            return;
        }
        if (kind == BackAddress::FullBacklog) {
            // Connections that are never accepted, until one more finds no room.
            for (int i = 0; i < 16 && !ok; ++i) {
                const int fd = ConnectTo(name, true);
                if (fd >= 0) m_fillers.push_back(fd);
                ok = fd < 0 && errno == EAGAIN;
            }
        } else {
            ok = true;
        }
        if (ok) m_thread = std::thread(&HostileBackAddress::Serve, this);
    }
    ~HostileBackAddress()
    {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            (void)!write(m_dismiss, &one, sizeof one);
            m_thread.join();
        }
        for (int fd : m_fillers) close(fd);
        if (m_listen >= 0) close(m_listen);
        if (m_dismiss >= 0) close(m_dismiss);
    }
    HostileBackAddress(const HostileBackAddress&) = delete;
    HostileBackAddress& operator=(const HostileBackAddress&) = delete;

    bool ok = false;

private:
    // Waits up to ms (and the life left) for fd's events; false once
    // dismissed, out of life, or the wait failed.
    bool Wait(int fd, short events, int ms)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p[2] = {{fd, events, 0}, {m_dismiss, POLLIN, 0}};
        const int n = poll(p, 2, static_cast<int>(std::min<int64_t>(left, ms)));
        return n >= 0 && p[1].revents == 0;
    }

    void Serve()
    {
        if (m_kind == BackAddress::FullBacklog) {
            while (Wait(-1, 0, INT32_MAX)) {
            }
        } else if (Wait(m_listen, POLLIN, INT32_MAX)) {
            const int conn = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            // A whole, well-formed answer, were it given time.
            std::string reply;
            const zvgfx::RemoteBufferInfo info{64, 4};
            AppendRecord(&reply, &info, sizeof info);
            for (size_t i = 0; conn >= 0 && i < reply.size(); ++i) {
                if (i > 0) {
                    pollfd p{conn, POLLRDHUP, 0};
                    if (!Wait(conn, POLLRDHUP, kTrickleMs) || (poll(&p, 1, 0) == 1 && p.revents != 0)) break;
                }
                if (send(conn, &reply[i], 1, MSG_NOSIGNAL) != 1) break;
            }
            if (conn >= 0) close(conn);
        }
        // Out of life or dismissed: nothing more is held (a connect waiting
        // for room is refused).
        for (int fd : m_fillers) close(fd);
        m_fillers.clear();
        close(m_listen);
        m_listen = -1;
    }

    BackAddress m_kind;
    Clock::time_point m_deadline;
    int m_listen = -1;
    int m_dismiss = -1;
    std::vector<int> m_fillers;
    std::thread m_thread;
};

}  // namespace zvgfx_test
