// Framing of one message on one socket: what Session sends on the wire and
// how it takes messages that a peer framed badly.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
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
using zvgfx_test::SocketPair;

// Sends raw bytes with descriptors attached, the way a foreign peer might.
void RawSend(int fd, const void* data, size_t size, const std::vector<int>& fds)
{
    // The data pointer is cast away from const only because iovec needs a non-const pointer;
    // sendmsg only reads from it.
    iovec iov{const_cast<void*>(data), size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // The control buffer is sized for every descriptor, but it is attached only when there are
    // descriptors, so an empty list sends plain bytes with no SCM_RIGHTS message.
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    if (!fds.empty()) {
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE. The
    // assert fails the calling test if sendmsg sends fewer bytes than asked.
    ASSERT_EQ(sendmsg(fd, &msg, MSG_NOSIGNAL), static_cast<ssize_t>(size));
}

void RawHeader(int fd, uint64_t size, uint64_t nfds, uint32_t id)
{
    // Packs a 24-byte header, 8 + 8 + 4 + 4 with the zeroed tail, and sends it with no
    // descriptors, so a test can announce any size and count it likes.
    SessionHeader h{size, nfds, id, {0, 0, 0, 0}};
    RawSend(fd, &h, sizeof h, {});
}

std::vector<uint8_t> ReadAll(int fd, size_t n)
{
    std::vector<uint8_t> out(n);
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, out.data() + got, n - got, 0);
        // On EOF or error the loop stops early, and the returned vector is shorter than n; callers
        // check its size.
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

TEST(Session, SendsHeaderThenBodyWithDescriptors)
{
    SocketPair sp;
    Session s(64, 4);
    s.bind(sp.a);
    s.setRemoteInfo({64, 4});
    Pipe p;
    char body[40];
    for (int i = 0; i < 40; ++i) body[i] = static_cast<char>(i);
    // Send returns body bytes plus descriptors: 40 + 1 = 41.
    EXPECT_EQ(s.Send(body, sizeof body, {p.w}, 7), 41);

    // Only the header is read here, so the following recvmsg starts exactly at the body.
    std::vector<uint8_t> head = ReadAll(sp.b, 24);
    ASSERT_EQ(head.size(), 24u);
    SessionHeader h;
    std::memcpy(&h, head.data(), sizeof h);
    EXPECT_EQ(h.size, 40u);
    EXPECT_EQ(h.nfds, 1u);
    EXPECT_EQ(h.id, 7u);

    // The descriptor rides on the body, not on the header.
    char in[40];
    iovec iov{in, sizeof in};
    char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_WAITALL gathers all 40 body bytes in one call, and the control buffer has room for
    // exactly one descriptor.
    ASSERT_EQ(recvmsg(sp.b, &msg, MSG_WAITALL), 40);
    EXPECT_EQ(std::memcmp(in, body, sizeof body), 0);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cmsg_len, CMSG_LEN(sizeof(int)));
    int got;
    std::memcpy(&got, CMSG_DATA(c), sizeof got);
    // The received descriptor is a new one in this process and is closed so the test does not leak
    // it.
    close(got);
}

TEST(Session, EmptyBodyTravelsAsOneFillerByteWithItsControlMessage)
{
    SocketPair sp;
    Session s(64, 4);
    s.bind(sp.a);
    s.setRemoteInfo({64, 4});
    // With no body and no descriptors the count is 0 + 0 = 0, even though 25 bytes go on the wire.
    EXPECT_EQ(s.Send(nullptr, 0, {}, 3), 0);
    EXPECT_EQ(ReadAll(sp.b, 25).size(), 25u);  // header and filler, nothing more
}

TEST(Session, RefusesWhatThePeerCannotTakeBeforeSendingAnything)
{
    LogCapture log;
    SocketPair sp;
    Session s(1024, 8);
    s.bind(sp.a);
    // The local limits are 1024 and 8, but the peer's limits of 64 and 2 are the ones Send checks.
    s.setRemoteInfo({64, 2});
    std::vector<char> big(65);
    Pipe p1, p2, p3;
    EXPECT_EQ(s.Send(big.data(), big.size(), {}, 1), -1);
    // Ten bytes fit, but three descriptors exceed the peer's two. The logged line belongs to the
    // 65-byte call, which reports FDNum 0.
    EXPECT_EQ(s.Send(big.data(), 10, {p1.w, p2.w, p3.w}, 1), -1);
    EXPECT_TRUE(log.Has("ZvGfxSocketIPC",
                        "sendHeader error: remote buff size is not enough, size: 65, buffSize: 64, "
                        "FDNum: 0 maxFDs: 2"));
    // Nothing reached the wire: the next message is the first one read.
    EXPECT_EQ(s.Send(big.data(), 64, {}, 5), 64);
    std::vector<uint8_t> head = ReadAll(sp.b, 24);
    SessionHeader h;
    std::memcpy(&h, head.data(), sizeof h);
    EXPECT_EQ(h.size, 64u);
    EXPECT_EQ(h.id, 5u);
}

TEST(Session, BodyLargerThanTheCallersBufferArrivesCutWithFullCount)
{
    LogCapture log;
    SocketPair sp;
    Session tx(64, 4), rx(64, 4);
    tx.bind(sp.a);
    tx.setRemoteInfo({64, 4});
    rx.bind(sp.b);
    char body[40];
    for (int i = 0; i < 40; ++i) body[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(tx.Send(body, sizeof body, {}, 2), 40);
    // A second, 3-byte message is queued right behind the first to show where the receiver
    // resumes.
    ASSERT_EQ(tx.Send(body, 3, {}, 2), 3);
    char small[10] = {};
    std::vector<int> fds;
    // The count is the announced body size, 40, not the 10 bytes copied; only the first 10 bytes
    // land in small.
    EXPECT_EQ(rx.Recv(small, sizeof small, fds), 40);
    EXPECT_EQ(std::memcmp(small, body, sizeof small), 0);
    EXPECT_TRUE(log.Has("ZvGfxSocketIPC", "recvData warn: body size is smaller than header size"));
    // The rest of the body was taken with it: the next message is read whole.
    char next[10] = {};
    // Because the last 30 bytes were discarded, this call starts on the next header and returns 3.
    EXPECT_EQ(rx.Recv(next, sizeof next, fds), 3);
    EXPECT_EQ(std::memcmp(next, body, 3), 0);
}

TEST(Session, BodyIntoNoBufferIsStillDrainedWhole)
{
    SocketPair sp;
    Session tx(64, 4), rx(64, 4);
    tx.bind(sp.a);
    tx.setRemoteInfo({64, 4});
    rx.bind(sp.b);
    char body[30] = "first";
    Pipe p;
    ASSERT_EQ(tx.Send(body, sizeof body, {p.w}, 2), 31);
    ASSERT_EQ(tx.Send(body, 5, {}, 6), 5);
    std::vector<int> fds;
    // With no buffer the 30-byte body is discarded, but the descriptor is still delivered, and the
    // count is 30 + 1 = 31.
    EXPECT_EQ(rx.Recv(nullptr, 0, fds), 31);
    ASSERT_EQ(fds.size(), 1u);
    close(fds[0]);
    fds.clear();
    char next[8] = {};
    EXPECT_EQ(rx.Recv(next, sizeof next, fds), 5);
    EXPECT_EQ(rx.header().id, 6u);
    // next was zero-filled and only 5 bytes arrived, so it ends in a NUL and can be compared as a
    // C string.
    EXPECT_STREQ(next, "first");
}

TEST(Session, PeerClosingIsZeroAndAnEmptyMessageIsNot)
{
    SocketPair sp;
    Session tx(64, 4), rx(64, 4);
    tx.bind(sp.a);
    tx.setRemoteInfo({64, 4});
    rx.bind(sp.b);
    ASSERT_EQ(tx.Send(nullptr, 0, {}, 1), 0);
    std::vector<int> fds;
    // An empty message also returns 0; only peerClosed tells it apart from end of stream.
    EXPECT_EQ(rx.Recv(nullptr, 0, fds), 0);
    EXPECT_FALSE(rx.peerClosed());
    shutdown(sp.a, SHUT_WR);
    EXPECT_EQ(rx.Recv(nullptr, 0, fds), 0);
    EXPECT_TRUE(rx.peerClosed());
}

// Messages a receiver refuses: it drops the connection, closes whatever
// descriptors arrived and never writes past its buffers.
struct BadFrame : zvtest::NamedCase<BadFrame> {
    // Announced values go in the header; the two fields below say what actually follows it, so the
    // two can disagree.
    uint64_t announcedSize;
    uint64_t announcedFds;
    size_t bodyBytes;  // bytes actually sent after the header
    size_t sentFds;    // descriptors actually attached
};

class SessionBadFrame : public testing::TestWithParam<BadFrame> {};

TEST_P(SessionBadFrame, DropsTheConnectionAndClosesWhatArrived)
{
    const BadFrame& c = GetParam();
    LogCapture log;
    SocketPair sp;
    Session rx(64, 2);
    rx.bind(sp.b);
    Pipe p;
    // The same write end is attached sentFds times, so every copy that arrives must be closed for
    // the pipe's writers to count as gone.
    std::vector<int> attach(c.sentFds, p.w);
    RawHeader(sp.a, c.announcedSize, c.announcedFds, 1);
    std::vector<uint8_t> body(c.bodyBytes, 0x5a);
    // Descriptors ride on the body, so a case with no body sends none.
    if (c.bodyBytes > 0) RawSend(sp.a, body.data(), body.size(), attach);
    // Shutting down the write side gives the receiver EOF, so a short body ends the read instead
    // of blocking it.
    shutdown(sp.a, SHUT_WR);
    std::vector<char> buf(64);
    // The -1 already in fds must survive, which shows that a refused message neither clears the
    // vector nor adds to it.
    std::vector<int> fds{-1};  // descriptors of earlier messages stay
    EXPECT_EQ(rx.Recv(buf.data(), buf.size(), fds), -1);
    EXPECT_EQ(fds, std::vector<int>{-1});
    char c1;
    // A 0 from recv on the sending end means the receiver shut the connection down.
    EXPECT_EQ(recv(sp.a, &c1, 1, 0), 0) << "the receiver shut the connection down";
    // Its owner closes the dropped connection; nothing that arrived stays open.
    close(sp.b);
    sp.b = -1;
    // Once this end is closed too, any write end still open must be a received copy that Recv
    // failed to close.
    p.CloseWrite();
    EXPECT_TRUE(p.AllWritersClosed());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SessionBadFrame,
    testing::Values(BadFrame{{"body_above_bufSize"}, 65, 0, 65, 0}, BadFrame{{"huge_body"}, 1ull << 40, 0, 16, 0},
                    BadFrame{{"fds_above_maxFDs"}, 8, 3, 8, 2}, BadFrame{{"fewer_fds_than_announced"}, 8, 2, 8, 1},
                    BadFrame{{"fds_not_announced"}, 8, 0, 8, 1}, BadFrame{{"body_cut_short"}, 40, 1, 20, 1}),
    zvtest::CaseName());

TEST(Session, AbstractNamesUpTo106Characters)
{
    sockaddr_un addr{};
    unsigned len = 0;
    std::string ok(106, 'n');
    ASSERT_TRUE(Session::MakeAbstractAddr(ok.c_str(), &addr, &len));
    // 109 = 2 bytes of sun_family + 1 leading NUL + 106 name bytes.
    EXPECT_EQ(len, 109u);
    EXPECT_EQ(addr.sun_family, AF_UNIX);
    EXPECT_EQ(addr.sun_path[0], '\0');
    EXPECT_EQ(std::string(addr.sun_path + 1, 106), ok);

    LogCapture log;
    sockaddr_un refused{};
    unsigned refusedLen = 0;
    std::string tooLong(107, 'n');
    EXPECT_FALSE(Session::MakeAbstractAddr(tooLong.c_str(), &refused, &refusedLen));
    // A refused name leaves the length at 0 and logs the whole name.
    EXPECT_EQ(refusedLen, 0u);
    EXPECT_TRUE(log.Has("ZvGfxSocketIPC", "makeAbstractAddr, too long input name: " + tooLong));
}

}  // namespace
}  // namespace zvgfx
