// Endpoints talking to each other: a server endpoint in a second process (or
// in this one where both sides must be watched), requests with descriptors,
// the connection rules, the event thread's life, callers that stall, and
// endpoints that never let a connection set-up finish.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc_test_util.h"
#include "log_capture.h"
#include "socket_ipc.h"
#include "zv_test_case.h"

namespace zvgfx {
namespace {

using zvgfx_test::LogCapture;
using zvgfx_test::Pipe;
using zvgfx_test::ShutdownGuard;
using zvgfx_test::UniqueName;

// Replies with the request's body and descriptors, then closes its copies.
class Echo : public Handler {
public:
    bool handle(void* data, unsigned long size, std::vector<int>& fds, const ReplyFn& reply) override
    {
        long r = reply(data, size, fds);
        for (int fd : fds) close(fd);
        fds.clear();
        return r >= 0;
    }
};

constexpr unsigned kEchoId = 7;
constexpr unsigned kOtherReplyId = 8;  // served, but its replies carry id 9

// A server endpoint (bufSize 64, maxFDs 4, one connection) in a child process.
class ServerProcess {
public:
    ServerProcess() : name(UniqueName("srv")), back(UniqueName("srvback"))
    {
        int ready[2];
        int stop[2];
        if (pipe(ready) != 0 || pipe(stop) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(stop[1]);
            char ok = 0;
            {
                Echo echo;
                SocketManager m(64, 4, 1, 16, 50);
                m.RegistHandler(kEchoId, {&echo, kEchoId});
                m.RegistHandler(kOtherReplyId, {&echo, 9});
                ok = m.Init(name.c_str(), back.c_str()) ? 1 : 0;
                m.Run();
                (void)!write(ready[1], &ok, 1);
                char c;
                (void)!read(stop[0], &c, 1);
                m.Stop();
            }
            _exit(ok ? 0 : 1);
        }
        close(ready[1]);
        close(stop[0]);
        stop_ = stop[1];
        char ok = 0;
        started = read(ready[0], &ok, 1) == 1 && ok == 1;
        close(ready[0]);
    }
    ~ServerProcess()
    {
        if (stop_ >= 0) close(stop_);
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
    }

    const std::string name;
    const std::string back;
    bool started = false;

private:
    pid_t pid_ = -1;
    int stop_ = -1;
};

TEST(SocketManagerTwoProcesses, RequestsCarryBodiesAndDescriptorsBothWays)
{
    LogCapture log;
    ServerProcess srv;
    ASSERT_TRUE(srv.started);
    SocketManager client(64, 4, 1, 16, 50);
    ASSERT_TRUE(client.Connect(srv.name.c_str(), Simplex));
    const int fd = client.getDefaultCalleeFD();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(client.CheckConnection(fd));
    EXPECT_TRUE(log.Has("ZvGfxSocketIPC", "connectCallee: remote buffer info, size: 64, max FDs: 4"));

    Pipe p;
    char body[40];
    for (int i = 0; i < 40; ++i) body[i] = static_cast<char>(i * 3);
    ASSERT_EQ(client.SendFDs(body, sizeof body, {p.w}, fd, kEchoId), 41);
    char reply[40] = {};
    std::vector<int> fds{-1};  // appended to, never replaced
    ASSERT_EQ(client.RecvFDs(reply, sizeof reply, fds, fd, kEchoId), 41);
    EXPECT_EQ(std::memcmp(reply, body, sizeof body), 0);
    ASSERT_EQ(fds.size(), 2u);
    // The descriptor that came back is the pipe sent, through the other process.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    char c = 0;
    EXPECT_EQ(read(p.r, &c, 1), 1);
    EXPECT_EQ(c, 'x');
    close(fds[1]);

    // Empty body: the descriptor count alone.
    std::vector<int> one;
    ASSERT_EQ(client.SendFDs(nullptr, 0, {p.w}, fd, kEchoId), 1);
    EXPECT_EQ(client.RecvFDs(nullptr, 0, one, fd, kEchoId), 1);
    ASSERT_EQ(one.size(), 1u);
    close(one[0]);

    // A reply larger than the buffer given arrives cut, with the full count.
    ASSERT_EQ(client.SendData(body, sizeof body, fd, kEchoId), 40);
    char small[8] = {};
    EXPECT_EQ(client.RecvData(small, sizeof small, fd, kEchoId), 40);
    EXPECT_EQ(std::memcmp(small, body, sizeof small), 0);

    // Refused before sending: the peer's limits (64 bytes, 4 descriptors).
    std::vector<char> big(65);
    EXPECT_EQ(client.SendData(big.data(), big.size(), fd, kEchoId), -1);
    EXPECT_EQ(client.SendFDs(body, 4, {p.w, p.w, p.w, p.w, p.w}, fd, kEchoId), -1);

    // A reply with another handler id is -1, and its descriptors are closed.
    Pipe q;
    ASSERT_EQ(client.SendFDs(body, 4, {q.w}, fd, kOtherReplyId), 5);
    EXPECT_EQ(client.RecvData(reply, sizeof reply, fd, kOtherReplyId), -1);

    // An id without a handler gets no reply; its descriptors are closed there.
    Pipe r;
    ASSERT_EQ(client.SendFDs(body, 4, {r.w}, fd, 99), 5);
    ASSERT_EQ(client.SendData(body, 12, fd, kEchoId), 12);
    EXPECT_EQ(client.RecvData(reply, sizeof reply, fd, kEchoId), 12);
    EXPECT_EQ(client.getCalleeSession(fd).header().id, kEchoId);
    q.CloseWrite();
    r.CloseWrite();
    EXPECT_TRUE(q.AllWritersClosed());
    EXPECT_TRUE(r.AllWritersClosed());
    EXPECT_TRUE(client.Disconnect(fd));
    EXPECT_EQ(client.getDefaultCalleeFD(), -1);
}

TEST(SocketManagerTwoProcesses, ConnectionBeyondTheLimitIsClosed)
{
    ServerProcess srv;
    ASSERT_TRUE(srv.started);
    SocketManager first(64, 4, 1, 16, 50);
    SocketManager second(64, 4, 1, 16, 50);
    ASSERT_TRUE(first.Connect(srv.name.c_str(), Simplex));
    // The server accepts the handshake, then refuses the caller and closes it.
    second.Connect(srv.name.c_str(), Simplex);
    const int fd2 = second.getDefaultCalleeFD();
    if (fd2 >= 0) {
        char body[4] = {1, 2, 3, 4};
        second.SendData(body, sizeof body, fd2, kEchoId);
        EXPECT_LE(second.RecvData(body, sizeof body, fd2, kEchoId), 0);
    }
    // The first connection still works.
    const int fd1 = first.getDefaultCalleeFD();
    char body[4] = {5, 6, 7, 8};
    ASSERT_EQ(first.SendData(body, sizeof body, fd1, kEchoId), 4);
    EXPECT_EQ(first.RecvData(body, sizeof body, fd1, kEchoId), 4);
    // This endpoint's own limit holds for callees too.
    LogCapture log;
    EXPECT_FALSE(first.Connect(srv.name.c_str(), Simplex));
    EXPECT_TRUE(log.Has("ZvGfxSocketIPC", "SocketManager addCallee"));
}

TEST(SocketManagerTwoProcesses, DuplexBeforeInitFails)
{
    LogCapture log;
    ServerProcess srv;
    ASSERT_TRUE(srv.started);
    SocketManager client(64, 4, 1, 16, 50);
    EXPECT_FALSE(client.Connect(srv.name.c_str(), Duplex));
    EXPECT_TRUE(log.Has("ZvGfxSocketIPC", "duplex connection must be executed after m_ConnectBackFD is initialized"));
    EXPECT_EQ(client.getDefaultCalleeFD(), -1);
    EXPECT_FALSE(client.Connect(srv.name.c_str(), static_cast<CommunicationType>(0)));
    EXPECT_TRUE(log.Has("ZvGfxSocketIPC", "SocketManager::Connect invalid type"));
}

TEST(SocketManager, NamesOf107CharactersAreRefused)
{
    LogCapture log;
    SocketManager m(64, 4, 1, 16, 50);
    std::string tooLong(107, 'x');
    std::string back = UniqueName("back");
    EXPECT_FALSE(m.Init(tooLong.c_str(), back.c_str()));
    EXPECT_TRUE(log.Has("ZvGfxSocketIPC", "server init bind error"));
    EXPECT_FALSE(m.Connect(tooLong.c_str(), Simplex));
    EXPECT_TRUE(log.Has("ZvGfxSocketIPC", "client connect error"));
}

TEST(SocketManager, DuplexConnectionServesRequestsInBothDirections)
{
    Echo echo;
    SocketManager a(64, 4, 1, 16, 50);
    SocketManager b(64, 4, 1, 16, 50);
    const std::string an = UniqueName("a"), ab = UniqueName("aback");
    const std::string bn = UniqueName("b"), bb = UniqueName("bback");
    ASSERT_TRUE(a.RegistHandler(kEchoId, {&echo, kEchoId}));
    ASSERT_TRUE(b.RegistHandler(kEchoId, {&echo, kEchoId}));
    EXPECT_FALSE(b.RegistHandler(3, {nullptr, 3}));
    EXPECT_EQ(b.getHandlerInfo(3).handler, nullptr);
    ASSERT_TRUE(a.Init(an.c_str(), ab.c_str()));
    ASSERT_TRUE(b.Init(bn.c_str(), bb.c_str()));
    a.Run();
    b.Run();
    ASSERT_TRUE(b.Connect(an.c_str(), Duplex));
    char body[16] = "from b";
    const int toA = b.getDefaultCalleeFD();
    ASSERT_EQ(b.SendData(body, sizeof body, toA, kEchoId), 16);
    char in[16] = {};
    EXPECT_EQ(b.RecvData(in, sizeof in, toA, kEchoId), 16);
    EXPECT_STREQ(in, "from b");
    // a connected back to b's back address and sends its own requests there.
    int toB = a.getDefaultCalleeFD();
    ASSERT_GE(toB, 0);
    std::strcpy(body, "from a");
    ASSERT_EQ(a.SendData(body, sizeof body, toB, kEchoId), 16);
    EXPECT_EQ(a.RecvData(in, sizeof in, toB, kEchoId), 16);
    EXPECT_STREQ(in, "from a");
    EXPECT_GE(b.getDefaultCallerFD(), 0);
    b.Stop();
    a.Stop();
}

TEST(SocketManager, StopThenRunStartsANewEventThread)
{
    LogCapture log;
    Echo echo;
    SocketManager server(64, 4, 1, 16, 50);
    const std::string name = UniqueName("srv"), back = UniqueName("back");
    server.RegistHandler(kEchoId, {&echo, kEchoId});
    ASSERT_TRUE(server.Init(name.c_str(), back.c_str()));
    server.Run();
    server.Run();  // one thread only
    EXPECT_EQ(log.Count("ZvGfxSocketIPC") > 0, true);
    auto exchange = [&](SocketManager& c) {
        const int fd = c.getDefaultCalleeFD();
        char body[8] = "ping";
        if (c.SendData(body, sizeof body, fd, kEchoId) != 8) return false;
        return c.RecvData(body, sizeof body, fd, kEchoId) == 8;
    };
    {
        SocketManager c1(64, 4, 1, 16, 50);
        ASSERT_TRUE(c1.Connect(name.c_str(), Simplex));
        EXPECT_TRUE(exchange(c1));
        EXPECT_TRUE(server.Stop());
        EXPECT_EQ(server.getDefaultCallerFD(), -1);
        EXPECT_FALSE(exchange(c1)) << "a stopped endpoint closed its callers";
    }
    server.Run();
    SocketManager c2(64, 4, 1, 16, 50);
    ASSERT_TRUE(c2.Connect(name.c_str(), Simplex));
    EXPECT_TRUE(exchange(c2));
    size_t runs = 0;
    for (const auto& l : log.Copy()) runs += l.text == "Run server thread";
    EXPECT_EQ(runs, 2u);
}

// A server that notices its callers going away.
class Watching : public SocketManager {
public:
    explicit Watching(int maxConnections = 1) : SocketManager(64, 4, maxConnections, 16, 50) {}
    ~Watching() override { Stop(); }
    void onDisconnect(int fd) override { gone.store(fd); }
    std::atomic<int> gone{-1};
};

TEST(SocketManager, CallerGoingAwayIsRemovedAndReported)
{
    Watching server;
    const std::string name = UniqueName("srv"), back = UniqueName("back");
    ASSERT_TRUE(server.Init(name.c_str(), back.c_str()));
    server.Run();
    {
        SocketManager c(64, 4, 1, 16, 50);
        ASSERT_TRUE(c.Connect(name.c_str(), Simplex));
        // The caller is registered once the event thread took the type record.
        for (int i = 0; i < 6000 && server.getDefaultCallerFD() < 0; ++i) usleep(5000);  // at most 30 s
        ASSERT_GE(server.getDefaultCallerFD(), 0);
    }
    for (int i = 0; i < 6000 && server.gone.load() < 0; ++i) usleep(5000);  // at most 30 s
    EXPECT_GE(server.gone.load(), 0);
    EXPECT_EQ(server.getDefaultCallerFD(), -1);
}

TEST(SocketManager, PeersOfAnotherUserAreClosed)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    LogCapture log;
    SocketManager server(64, 4, 1, 16, 50);
    const std::string name = UniqueName("srv"), back = UniqueName("back");
    ASSERT_TRUE(server.Init(name.c_str(), back.c_str()));
    server.Run();
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        SocketManager c(64, 4, 1, 16, 50);
        _exit(c.Connect(name.c_str(), Simplex) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's connection was refused";
    server.Stop();
    EXPECT_TRUE(log.Has("ZvGfxSocketIPC", "runs as uid 65534"));
    EXPECT_EQ(server.getDefaultCallerFD(), -1);
}

// ---- callers that stall -------------------------------------------------------

using zvgfx_test::Clock;
using zvgfx_test::MsSince;
using zvgfx_test::WaitFor;

size_t CallersEstablished()
{
    size_t n = 0;
    for (const auto& l : LogCapture::Copy())
        n += l.text.find("established simplex communication, caller") != std::string::npos;
    return n;
}

// What a registered caller does to the event thread once it is served.
enum class Stall {
    HeaderCutShort,    // 10 bytes of a header, then nothing
    BodyCutShort,      // a header promising 40 bytes and 10 of them
    RepliesNeverRead,  // requests and more requests, never a reply taken
};

struct StallCase : zvtest::NamedCase<StallCase> {
    Stall stall;
};

// A server taking two callers, a well-behaved client and a stalling one
// (handshake and type record made by a client endpoint, then raw bytes on
// its socket). The stalling socket is closed at the latest after a guard
// time, so that a server that never gives up cannot hold the test.
class StallingCaller : public testing::TestWithParam<StallCase> {
protected:
    static constexpr int kGuardMs = 8000;
    static constexpr int kClientWaitMs = 4000;

    void SetUp() override
    {
        server.RegistHandler(kEchoId, {&echo, kEchoId});
        ASSERT_TRUE(server.Init(name.c_str(), back.c_str()));
        server.Run();
        ASSERT_TRUE(good.Connect(name.c_str(), Simplex));
        ASSERT_TRUE(staller.Connect(name.c_str(), Simplex));
        ASSERT_TRUE(WaitFor([] { return CallersEstablished() >= 2; }, 10000));
        stallFd = staller.getDefaultCalleeFD();
        ASSERT_GE(stallFd, 0);
    }
    void TearDown() override
    {
        guard.reset();
        server.Stop();
    }

    // Starts the row's stall; returns once the event thread is caught in it.
    void StartStall()
    {
        SessionHeader h{40, 0, kEchoId, {0, 0, 0, 0}};
        char bytes[sizeof h + 10] = {};
        std::memcpy(bytes, &h, sizeof h);
        switch (GetParam().stall) {
            case Stall::HeaderCutShort:
            case Stall::BodyCutShort: {
                const size_t n = GetParam().stall == Stall::HeaderCutShort ? 10 : sizeof bytes;
                ASSERT_EQ(send(stallFd, bytes, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
                // The event thread has read what there is and waits for more.
                ASSERT_TRUE(WaitFor([this] { return zvgfx_test::UnreadBySocketPeer(stallFd) == 0; }, 5000));
                break;
            }
            case Stall::RepliesNeverRead: {
                // Whole requests until one cannot go for a while: the server
                // then reads nothing more, blocked on a reply that is never
                // read.
                timeval tv{0, 200000};
                ASSERT_EQ(setsockopt(stallFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv), 0);
                SessionHeader full{40, 0, kEchoId, {0, 0, 0, 0}};
                char request[sizeof full + 40] = {};
                std::memcpy(request, &full, sizeof full);
                int sent = 0;
                while (sent < 100000 &&
                       send(stallFd, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request)) {
                    ++sent;
                }
                ASSERT_LT(sent, 100000) << "the server kept taking requests whose replies nobody reads";
                break;
            }
        }
        stallStart = Clock::now();
        guard = std::make_unique<ShutdownGuard>(stallFd, kGuardMs);
    }

    // One request and its reply on the good client.
    bool Exchange()
    {
        const int fd = good.getDefaultCalleeFD();
        // The client waits for the message limit and time to spare, well
        // short of the guard.
        timeval tv{kClientWaitMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char body[16] = "still served";
        if (good.SendData(body, sizeof body, fd, kEchoId) != 16) return false;
        std::memset(body, 0, sizeof body);
        return good.RecvData(body, sizeof body, fd, kEchoId) == 16 && std::strcmp(body, "still served") == 0;
    }

    // True once the server closed its end of the stalling connection.
    bool StallerDropped(int timeoutMs)
    {
        pollfd p{stallFd, POLLRDHUP, 0};
        return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLHUP) != 0;
    }

    LogCapture log;
    const std::string name = UniqueName("srv"), back = UniqueName("back");
    Echo echo;
    Watching server{2};
    SocketManager good{64, 4, 1, 16, 50};
    SocketManager staller{64, 4, 1, 16, 50};
    int stallFd = -1;
    Clock::time_point stallStart;
    std::unique_ptr<ShutdownGuard> guard;
};

TEST_P(StallingCaller, IsDroppedWhileTheOtherCallerIsServed)
{
    StartStall();
    EXPECT_TRUE(Exchange()) << "the other caller is served while one stalls";
    EXPECT_TRUE(StallerDropped(std::max(0, kGuardMs - static_cast<int>(MsSince(stallStart)))));
    const int64_t took = MsSince(stallStart);
    EXPECT_LT(took, kGuardMs) << "given up by the server, not by the test's guard";
    EXPECT_TRUE(WaitFor([this] { return server.gone.load() >= 0; }, 5000)) << "reported as gone";
    EXPECT_TRUE(Exchange()) << "and still served afterwards";
}

TEST_P(StallingCaller, StopReturnsWithinTheMessageLimit)
{
    StartStall();
    const auto start = Clock::now();
    EXPECT_TRUE(server.Stop());
    // The message limit, and time to spare for a loaded machine.
    EXPECT_LT(MsSince(start), SocketManager::kMessageLimitMs + 2000);
}

INSTANTIATE_TEST_SUITE_P(Stalls, StallingCaller,
                         testing::Values(StallCase{{"header_cut_short"}, Stall::HeaderCutShort},
                                         StallCase{{"body_cut_short"}, Stall::BodyCutShort},
                                         StallCase{{"replies_never_read"}, Stall::RepliesNeverRead}),
                         zvtest::CaseName());

TEST(SocketManager, IdleCallerIsKeptPastTheMessageLimit)
{
    Watching server;
    Echo echo;
    server.RegistHandler(kEchoId, {&echo, kEchoId});
    const std::string name = UniqueName("srv"), back = UniqueName("back");
    ASSERT_TRUE(server.Init(name.c_str(), back.c_str()));
    server.Run();
    SocketManager c(64, 4, 1, 16, 50);
    ASSERT_TRUE(c.Connect(name.c_str(), Simplex));
    const int fd = c.getDefaultCalleeFD();
    // Silent between messages for longer than a message may take.
    std::this_thread::sleep_for(std::chrono::milliseconds(SocketManager::kMessageLimitMs + 300));
    char body[8] = "ping";
    ASSERT_EQ(c.SendData(body, sizeof body, fd, kEchoId), 8);
    EXPECT_EQ(c.RecvData(body, sizeof body, fd, kEchoId), 8);
    EXPECT_EQ(server.gone.load(), -1);
}

TEST(SocketManager, StopWakesTheEventThreadAtOnce)
{
    // An epoll time-out far beyond any bound of the test: only the wake-up
    // ends the wait.
    SocketManager server(64, 4, 1, 16, 60000);
    const std::string name = UniqueName("srv"), back = UniqueName("back");
    ASSERT_TRUE(server.Init(name.c_str(), back.c_str()));
    server.Run();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into its wait
    const auto start = Clock::now();
    EXPECT_TRUE(server.Stop());
    EXPECT_LT(MsSince(start), 2000);
}

// ---- endpoints that never let a connection set-up finish ---------------------

// The hostile endpoint gives up on its own well after the set-up limit.
constexpr int kSetUpLimitMs = SocketManager::kSetUpLimitMs;
constexpr int kHostileLifeMs = 8000;

struct HostileCase : zvtest::NamedCase<HostileCase> {
    zvgfx_test::BackAddress kind;
};

class HostileListener : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileListener, ConnectGivesUpWithinTheSetUpLimit)
{
    const std::string name = UniqueName("hostile");
    zvgfx_test::HostileBackAddress hostile(GetParam().kind, name, kHostileLifeMs);
    ASSERT_TRUE(hostile.ok);
    SocketManager client(64, 4, 1, 16, 50);
    const auto start = Clock::now();
    EXPECT_FALSE(client.Connect(name.c_str(), Simplex));
    // The limit, and time to spare for a loaded machine.
    EXPECT_LT(MsSince(start), kSetUpLimitMs + 2000);
    EXPECT_EQ(client.getDefaultCalleeFD(), -1);
}

INSTANTIATE_TEST_SUITE_P(Listeners, HostileListener,
                         testing::Values(HostileCase{{"full_backlog"}, zvgfx_test::BackAddress::FullBacklog},
                                         HostileCase{{"trickling"}, zvgfx_test::BackAddress::Trickling}),
                         zvtest::CaseName());

TEST(SocketManager, ConnectWaitsForRoomInAFullBacklog)
{
    // An endpoint that listens but serves nothing yet, its backlog full of
    // connections that went away unaccepted.
    SocketManager server(64, 4, 1, 16, 50);
    const std::string name = UniqueName("srv"), back = UniqueName("back");
    ASSERT_TRUE(server.Init(name.c_str(), back.c_str()));
    std::vector<int> fillers;
    bool full = false;
    for (int i = 0; i < 64 && !full; ++i) {
        const int fd = zvgfx_test::ConnectTo(name, true);
        if (fd >= 0) fillers.push_back(fd);
        full = fd < 0 && errno == EAGAIN;
    }
    for (int fd : fillers) close(fd);
    ASSERT_TRUE(full);
    // The event thread starts well within the client's set-up limit and
    // takes the dead connections first.
    std::thread later([&server] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        server.Run();
    });
    SocketManager client(64, 4, 1, 16, 50);
    EXPECT_TRUE(client.Connect(name.c_str(), Simplex));
    later.join();
}

// ---- callers that draw their own set-up out ------------------------------------

// A caller asking for duplex communication whose set-up records (buffer
// information, type, back address) each come whole just inside the set-up
// limit: all of a record but its last byte at once, the last one after
// kHoldMs. It stops on its own once the endpoint closes the connection or
// when dismissed.
class DrawnOutCaller {
public:
    static constexpr int kHoldMs = 2500;

    explicit DrawnOutCaller(const std::string& endpoint)
    {
        fd_ = zvgfx_test::ConnectTo(endpoint);
        if (fd_ < 0) return;
        const zvgfx::RemoteBufferInfo info{64, 4};
        const uint32_t type = Duplex;
        const std::string back = UniqueName("nobody");
        std::string r;
        zvgfx_test::AppendRecord(&r, &info, sizeof info);
        records_.push_back(r);
        r.clear();
        zvgfx_test::AppendRecord(&r, &type, sizeof type);
        records_.push_back(r);
        r.clear();
        zvgfx_test::AppendRecord(&r, back.data(), back.size());
        records_.push_back(r);
        thread_ = std::thread([this] { Send(); });
    }
    ~DrawnOutCaller()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dismissed_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    DrawnOutCaller(const DrawnOutCaller&) = delete;
    DrawnOutCaller& operator=(const DrawnOutCaller&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    void Send()
    {
        for (const std::string& r : records_) {
            if (send(fd_, r.data(), r.size() - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(r.size() - 1)) return;
            std::unique_lock<std::mutex> lock(mutex_);
            if (cv_.wait_for(lock, std::chrono::milliseconds(kHoldMs), [this] { return dismissed_; })) return;
            lock.unlock();
            if (send(fd_, &r.back(), 1, MSG_NOSIGNAL) != 1) return;
        }
    }

    int fd_ = -1;
    std::vector<std::string> records_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool dismissed_ = false;
    std::thread thread_;
};

// The whole set-up of a connection has one limit: a caller that sends each
// of its records just inside it is dropped once the set-up as a whole runs
// out, the next caller is served, and a Stop meanwhile does not wait for
// the rest of its records.
TEST(SocketManager, CallerDrawingOutItsSetUpIsDroppedAtTheSetUpLimit)
{
    Watching server;
    const std::string name = UniqueName("srv"), back = UniqueName("back");
    ASSERT_TRUE(server.Init(name.c_str(), back.c_str()));
    server.Run();
    DrawnOutCaller slow(name);
    ASSERT_TRUE(slow.ok());
    const auto start = Clock::now();
    // The next caller comes while the event thread is in the slow set-up; its
    // own set-up limit runs out well before the slow caller's three records
    // could be whole.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    SocketManager next(64, 4, 1, 16, 50);
    EXPECT_TRUE(next.Connect(name.c_str(), Simplex)) << "the next caller is served";
    EXPECT_TRUE(zvgfx_test::PeerClosed(slow.fd(), 1000)) << "the slow caller is dropped";
    EXPECT_LT(MsSince(start), kSetUpLimitMs + 2000);
}

TEST(SocketManager, StopDoesNotWaitForTheRestOfASetUp)
{
    SocketManager server(64, 4, 1, 16, 50);
    const std::string name = UniqueName("srv"), back = UniqueName("back");
    ASSERT_TRUE(server.Init(name.c_str(), back.c_str()));
    server.Run();
    DrawnOutCaller slow(name);
    ASSERT_TRUE(slow.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the first record
    const auto start = Clock::now();
    EXPECT_TRUE(server.Stop());
    // At most what is left of the set-up limit, with time to spare for a
    // loaded machine; never the slow caller's three records.
    EXPECT_LT(MsSince(start), kSetUpLimitMs + 1000);
}

// A handler that stops its own endpoint, then replies: the reply reaches its
// caller, whose connection is closed once the handler has returned.
class StopThenReply : public Handler {
public:
    explicit StopThenReply(SocketManager* endpoint) : endpoint_(endpoint) {}
    bool handle(void* data, unsigned long size, std::vector<int>& fds, const ReplyFn& reply) override
    {
        endpoint_->Stop();
        for (int fd : fds) close(fd);
        fds.clear();
        return reply(data, size, kNoFds) >= 0;
    }

private:
    SocketManager* endpoint_;
    const std::vector<int> kNoFds;
};

TEST(SocketManager, HandlerThatStopsItsEndpointStillRepliesToItsCaller)
{
    // The endpoint outlives the test: its event thread, stopped from a
    // handler, runs out on its own and nothing here can wait for it.
    static SocketManager* const server = new SocketManager(64, 4, 1, 16, 50);
    static StopThenReply handler(server);
    server->RegistHandler(kEchoId, {&handler, kEchoId});
    const std::string name = UniqueName("srv"), back = UniqueName("back");
    ASSERT_TRUE(server->Init(name.c_str(), back.c_str()));
    server->Run();
    SocketManager client(64, 4, 1, 16, 50);
    ASSERT_TRUE(client.Connect(name.c_str(), Simplex));
    const int fd = client.getDefaultCalleeFD();
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char body[16] = "last words";
    ASSERT_EQ(client.SendData(body, sizeof body, fd, kEchoId), 16);
    std::memset(body, 0, sizeof body);
    EXPECT_EQ(client.RecvData(body, sizeof body, fd, kEchoId), 16);
    EXPECT_STREQ(body, "last words");
    EXPECT_TRUE(zvgfx_test::PeerClosed(fd, 5000)) << "closed once the handler returned";
}

// An endpoint in this process serving one handler under kEchoId (one
// caller), and a client connected to it that waits at most replyLimitS
// seconds for each reply.
struct EndpointAndClient {
    EndpointAndClient(Handler* handler, int replyLimitS)
    {
        server.RegistHandler(kEchoId, {handler, kEchoId});
        if (!server.Init(name.c_str(), back.c_str())) return;
        server.Run();
        if (!client.Connect(name.c_str(), Simplex)) return;
        fd = client.getDefaultCalleeFD();
        timeval tv{replyLimitS, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    const std::string name = UniqueName("srv");
    const std::string back = UniqueName("back");
    SocketManager server{64, 4, 1, 16, 50};
    SocketManager client{64, 4, 1, 16, 50};
    int fd = -1;  // the client's connection; -1 when it could not be made
};

// A handler that stops its endpoint, then takes its time before it replies
// while a later Stop comes (from another thread, or from the handler
// itself), and opens a socket pair just before the reply: a caller closed
// too early would give that pair its number and the reply.
enum class LaterStop { FromAnotherThread, AgainInTheHandler };

class StopsAndLingers : public Handler {
public:
    explicit StopsAndLingers(LaterStop later) : later_(later) {}
    bool handle(void* data, unsigned long size, std::vector<int>& fds, const ReplyFn& reply) override
    {
        endpoint->Stop();
        if (later_ == LaterStop::AgainInTheHandler) {
            endpoint->Stop();
        } else {
            stopped = true;
            zvgfx_test::WaitFor([this] { return laterStopCalled.load(); }, 5000);
        }
        // Time for a Stop that closes the callers at once to have done so.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pair = std::make_unique<zvgfx_test::SocketPair>();
        for (int fd : fds) close(fd);
        fds.clear();
        const long sent = reply(data, size, kNoFds);
        returned = true;
        return sent >= 0;
    }

    SocketManager* endpoint = nullptr;
    std::atomic<bool> stopped{false};
    std::atomic<bool> laterStopCalled{false};
    std::atomic<bool> returned{false};
    std::unique_ptr<zvgfx_test::SocketPair> pair;

private:
    LaterStop later_;
    const std::vector<int> kNoFds;
};

struct LaterStopCase : zvtest::NamedCase<LaterStopCase> {
    LaterStop later;
};

class StopAfterAHandlersStop : public testing::TestWithParam<LaterStopCase> {};

// Whichever Stop comes later, the callers are closed only once the handler
// has returned: its reply reaches its caller and nothing else, and a later
// Stop from another thread returns after the handler.
TEST_P(StopAfterAHandlersStop, ClosesTheCallersOnlyOnceTheHandlerReturned)
{
    StopsAndLingers handler(GetParam().later);
    EndpointAndClient ends(&handler, 5);
    SocketManager& server = ends.server;
    SocketManager& client = ends.client;
    const int fd = ends.fd;
    handler.endpoint = &server;
    ASSERT_GE(fd, 0);
    char body[16] = "last words";
    ASSERT_EQ(client.SendData(body, sizeof body, fd, kEchoId), 16);
    std::atomic<bool> returnedAfterHandler{false};
    std::thread later;
    if (GetParam().later == LaterStop::FromAnotherThread) {
        ASSERT_TRUE(zvgfx_test::WaitFor([&] { return handler.stopped.load(); }, 5000));
        later = std::thread([&] {
            handler.laterStopCalled = true;
            EXPECT_TRUE(server.Stop());
            returnedAfterHandler = handler.returned.load();
        });
    }
    std::memset(body, 0, sizeof body);
    EXPECT_EQ(client.RecvData(body, sizeof body, fd, kEchoId), 16);
    EXPECT_STREQ(body, "last words");
    EXPECT_TRUE(zvgfx_test::PeerClosed(fd, 5000)) << "closed once the handler returned";
    if (later.joinable()) {
        later.join();
        EXPECT_TRUE(returnedAfterHandler) << "the later Stop returned while the handler still ran";
    }
    // The endpoint is freed only after its thread has run out.
    EXPECT_TRUE(server.Stop());
    ASSERT_NE(handler.pair, nullptr);
    char c;
    for (int end : {handler.pair->a, handler.pair->b}) {
        EXPECT_EQ(recv(end, &c, 1, MSG_DONTWAIT), -1) << "the reply went to a descriptor opened after the Stop";
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, StopAfterAHandlersStop,
                         testing::Values(LaterStopCase{{"from_another_thread"}, LaterStop::FromAnotherThread},
                                         LaterStopCase{{"again_in_the_handler"}, LaterStop::AgainInTheHandler}),
                         zvtest::CaseName());

// ---- one connection's set-up and the other connections' limits ---------------

struct OtherSetUpCase : zvtest::NamedCase<OtherSetUpCase> {
    zvgfx_test::OtherSetUp kind;
};

class OtherConnectionSetUp : public testing::TestWithParam<OtherSetUpCase> {};

// The registered caller's replies are checked against what it announced
// itself, whatever another connection's set-up announced or left undone.
TEST_P(OtherConnectionSetUp, LeavesTheRegisteredCallersLimitsAlone)
{
    Echo echo;
    EndpointAndClient ends(&echo, 3);
    SocketManager& client = ends.client;
    const int fd = ends.fd;
    ASSERT_GE(fd, 0);
    // A 40-byte request and a descriptor, echoed.
    auto echoed = [&] {
        Pipe p;
        char body[40] = "with a descriptor";
        if (client.SendFDs(body, sizeof body, {p.w}, fd, kEchoId) != 41) return false;
        std::vector<int> fds;
        const long got = client.RecvFDs(body, sizeof body, fds, fd, kEchoId);
        const size_t n = fds.size();
        for (int f : fds) close(f);
        return got == 41 && n == 1;
    };
    ASSERT_TRUE(echoed());
    ASSERT_TRUE(zvgfx_test::SetUpAnotherConnection(GetParam().kind, ends.name, SocketManager::kSetUpLimitMs + 3000));
    EXPECT_TRUE(echoed()) << "the registered caller's reply was refused";
    EXPECT_TRUE(echoed());
}

INSTANTIATE_TEST_SUITE_P(SetUps, OtherConnectionSetUp,
                         testing::Values(OtherSetUpCase{{"silent"}, zvgfx_test::OtherSetUp::Silent},
                                         OtherSetUpCase{{"cut_short"}, zvgfx_test::OtherSetUp::CutShort},
                                         OtherSetUpCase{{"refused_without_descriptors"},
                                                        zvgfx_test::OtherSetUp::RefusedNoDescriptors}),
                         zvtest::CaseName());

// The application's requests on a callee go on while the event thread
// connects back to duplex peers that take smaller messages and no
// descriptors: each connection keeps the limits of its own peer.
TEST(SocketManager, DuplexConnectBacksBesideTheApplicationsRequestsKeepEachConnectionsLimits)
{
    Echo echo;
    SocketManager server(64, 4, 32, 16, 50);
    SocketManager other(64, 4, 1, 16, 50);
    const std::string name = UniqueName("srv"), back = UniqueName("back");
    const std::string otherName = UniqueName("other"), otherBack = UniqueName("otherback");
    server.RegistHandler(kEchoId, {&echo, kEchoId});
    other.RegistHandler(kEchoId, {&echo, kEchoId});
    ASSERT_TRUE(server.Init(name.c_str(), back.c_str()));
    ASSERT_TRUE(other.Init(otherName.c_str(), otherBack.c_str()));
    server.Run();
    other.Run();
    ASSERT_TRUE(server.Connect(otherName.c_str(), Simplex));
    const int toOther = server.getDefaultCalleeFD();
    ASSERT_GE(toOther, 0);
    std::atomic<bool> done{false};
    std::atomic<int> exchanges{0};
    std::atomic<int> failures{0};
    std::thread application([&] {
        while (!done && failures == 0) {
            Pipe p;
            char body[40] = "to the other endpoint";
            std::vector<int> fds;
            if (server.SendFDs(body, sizeof body, {p.w}, toOther, kEchoId) != 41 ||
                server.RecvFDs(body, sizeof body, fds, toOther, kEchoId) != 41) {
                ++failures;
            } else {
                ++exchanges;
            }
            for (int f : fds) close(f);
        }
    });
    constexpr int kPeers = 12;
    int connected = 0;
    for (int i = 0; i < kPeers; ++i) {
        SocketManager peer(32, 0, 1, 16, 50);
        const std::string peerName = UniqueName("peer"), peerBack = UniqueName("pb");
        if (!peer.Init(peerName.c_str(), peerBack.c_str())) continue;
        connected += peer.Connect(name.c_str(), Duplex) ? 1 : 0;
    }
    // The application has had its turn after the last set-up too.
    const int after = exchanges.load();
    zvgfx_test::WaitFor([&] { return exchanges.load() > after + 2 || failures > 0; }, 5000);
    done = true;
    application.join();
    EXPECT_EQ(connected, kPeers);
    EXPECT_EQ(failures.load(), 0) << "a request on the other connection was refused or lost";
    EXPECT_GT(exchanges.load(), 0);
    server.Stop();
    other.Stop();
}
}  // namespace
}  // namespace zvgfx
