// Display transport costs beside their bare peers.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "buffer_queue.h"
#include "gpu_fd_sync.h"
#include "socket_ipc.h"

namespace {

// The session and bare round trips both move this many body bytes each way, so their times compare
// like for like.
constexpr size_t kBody = 40;

// ---- request and reply, 40-byte body, one descriptor -----------------------

void BM_SessionRoundTrip(benchmark::State& state)
{
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    // The peer echoes each body back under the received header's id and closes the descriptors it
    // got; it stops when Recv returns 0 or less, which the main thread's shutdown causes.
    std::thread peer([fd = sv[1]] {
        zvgfx::Session s(1024, 4);
        s.bind(fd);
        s.setRemoteInfo({1024, 4});
        std::vector<int> fds;
        char body[kBody];
        for (;;) {
            fds.clear();
            if (s.Recv(body, sizeof body, fds) <= 0) break;
            s.Send(body, sizeof body, fds, s.header().id);
            for (int f : fds) close(f);
        }
    });
    zvgfx::Session s(1024, 4);
    s.bind(sv[0]);
    s.setRemoteInfo({1024, 4});
    // This one eventfd travels with every request; each side receives a new descriptor for it, so
    // each received copy is closed or the process would run out of descriptors over many
    // iterations.
    int fence = eventfd(0, EFD_CLOEXEC);
    char body[kBody] = {};
    std::vector<int> out{fence};
    std::vector<int> in;
    for (auto _ : state) {
        s.Send(body, sizeof body, out, 3);
        in.clear();
        s.Recv(body, sizeof body, in);
        for (int f : in) close(f);
    }
    // Shutdown comes before join: it ends the peer's blocking Recv, so join can return.
    shutdown(sv[0], SHUT_RDWR);
    peer.join();
    close(sv[0]);
    close(sv[1]);
    close(fence);
}
BENCHMARK(BM_SessionRoundTrip)->UseRealTime();

// One message of a body and one descriptor's room, as plain sendmsg and
// recvmsg see it.
struct BareMessage {
    iovec iov;
    // CMSG_SPACE leaves room for exactly one descriptor plus its alignment padding.
    char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    // msg points at this object's own iov and control, so the object has to stay in place while
    // msg is used.
    BareMessage(void* body, size_t size) : iov{body, size}
    {
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
};

bool BareSend(int sock, void* body, size_t size, int fd)
{
    BareMessage m(body, size);
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    // Success only when the whole body went out in one call; MSG_NOSIGNAL turns a closed peer into
    // an error instead of SIGPIPE.
    return sendmsg(sock, &m.msg, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

int BareRecv(int sock, void* body, size_t size)
{
    BareMessage m(body, size);
    // MSG_WAITALL waits for the full body; end of stream or an error gives -1, which the peer loop
    // takes as its signal to stop, and a message without a descriptor also gives -1.
    if (recvmsg(sock, &m.msg, MSG_WAITALL) <= 0) return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    int fd = -1;
    if (c != nullptr) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

void BM_BareRoundTrip(benchmark::State& state)
{
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    std::thread peer([fd = sv[1]] {
        char body[kBody];
        for (;;) {
            int got = BareRecv(fd, body, sizeof body);
            if (got < 0) break;
            // The received descriptor is sent back, then the peer closes its own copy.
            BareSend(fd, body, sizeof body, got);
            close(got);
        }
    });
    int fence = eventfd(0, EFD_CLOEXEC);
    char body[kBody] = {};
    for (auto _ : state) {
        BareSend(sv[0], body, sizeof body, fence);
        int got = BareRecv(sv[0], body, sizeof body);
        if (got >= 0) close(got);
    }
    shutdown(sv[0], SHUT_RDWR);
    peer.join();
    close(sv[0]);
    close(sv[1]);
    close(fence);
}
BENCHMARK(BM_BareRoundTrip)->UseRealTime();

// ---- fence create, advance, signalled poll, close ----------------------------

bool Readable(int fd)
{
    // A zero timeout makes poll a check without waiting: true only if the descriptor is already
    // readable.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

void BM_SimFenceCycle(benchmark::State& state)
{
    int timeline = GPUFDSyncOpen("bench");
    if (timeline < 0) {
        state.SkipWithError("no /dev/zv_sync: run under the simulator");
        return;
    }
    for (auto _ : state) {
        // Creating a fence on the timeline and then advancing the timeline by one should leave it
        // signalled at once, which Readable checks.
        int fence = GPUFDSWSyncFenceCreateI(timeline, "bench", "bench");
        GPUFDSWSyncTimelineIncI(timeline, nullptr, "bench");
        if (!Readable(fence)) state.SkipWithError("fence did not signal");
        close(fence);
    }
    GPUFDSyncClose(timeline);
}
BENCHMARK(BM_SimFenceCycle);

void BM_EventfdCycle(benchmark::State& state)
{
    for (auto _ : state) {
        // The same four steps as the fence cycle, with a bare eventfd: create, make readable by
        // writing 1, check, close.
        int fd = eventfd(0, EFD_CLOEXEC);
        uint64_t one = 1;
        if (write(fd, &one, sizeof one) != sizeof one) state.SkipWithError("write");
        if (!Readable(fd)) state.SkipWithError("not readable");
        close(fd);
    }
}
BENCHMARK(BM_EventfdCycle);

// ---- buffer queue: dequeue, queue, acquire, release without fences ----------

void BM_QueueCycle(benchmark::State& state)
{
    zvgfx::BufferQueue q;
    q.setBufferNumber(3);
    q.setBufferFormat(0x1);
    q.setBufferUsage(0x33);
    q.setBufferDimension(64, 64);
    for (auto _ : state) {
        android::GraphicBuffer* b = nullptr;
        int fence = -1;
        if (q.dequeueBuffer(&b, &fence) != 0) {
            state.SkipWithError("dequeue");
            break;
        }
        // Passing -1 as the fence to queue and release means no fence accompanies the buffer, as
        // this section measures.
        q.queueBuffer(b, -1);
        q.acquireBuffer(&b, &fence);
        q.releaseBuffer(b, -1);
    }
}
BENCHMARK(BM_QueueCycle);

}  // namespace

BENCHMARK_MAIN();
