// Helpers of the socket-layer tests: unique abstract names, pipes that show
// whether every copy of their write end was closed, and a raw socket pair.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace zvgfx_test {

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

inline bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace zvgfx_test
