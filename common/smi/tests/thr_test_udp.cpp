#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "zvtools_log.h"
#include "zvtools_udp.h"

using zvtools::CUdp;
using Clock = std::chrono::steady_clock;

namespace {

// A port on 127.0.0.1 that is free right now, so parallel runs do not collide.
int FreePort()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding with the zeroed port lets the kernel choose a free port, and getsockname reads back
    // which one it chose.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Sends one datagram to 127.0.0.1:port from a socket bound to `from`.
void SendFrom(const char* from, int port, const std::string& text)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from, &src.sin_addr);
    // Binding to a chosen loopback source is what lets a test send from an address other than the
    // peer's 127.0.0.1.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src), 0) << from;
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(static_cast<uint16_t>(port));
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst),
              static_cast<ssize_t>(text.size()));
    close(fd);
}

class UdpTest : public testing::Test {
protected:
    void SetUp() override
    {
        zvtools::SetLogLevel(zvtools::LOG_OFF);
        // Set before any CreateSocket, because CreateSocket takes the port from this field, as
        // CreateSocketTakesThePortField shows.
        m_udp.m_nPort = FreePort();
    }
    // Closing an already closed object also returns 0, so this is harmless after tests that close
    // the socket themselves.
    void TearDown() override { m_udp.ClosetSocket(); }
    void Open()
    {
        ASSERT_EQ(m_udp.CreateSocket(), 0);
        ASSERT_EQ(m_udp.Bind(), 0);
    }
    int Send(const std::string& text)
    {
        // A send goes to the object's own port, so the following RecvOnce receives it.
        return m_udp.SendOnce(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    }
    CUdp m_udp;
};

}  // namespace

TEST_F(UdpTest, SendsToItselfAndTruncatesToTheBuffer)
{
    CUdp fresh;
    // An object that is never opened keeps the default port 54321.
    EXPECT_EQ(fresh.m_nPort, 54321);

    Open();
    unsigned char buf[64];
    ASSERT_EQ(Send("enable timeline"), 15);
    ASSERT_EQ(m_udp.RecvOnce(buf, sizeof buf), 15);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 15), "enable timeline");

    ASSERT_EQ(Send("0123456789"), 10);
    // A 4-byte buffer receives the first 4 bytes of the 10-byte datagram, and RecvOnce returns 4,
    // not 10.
    ASSERT_EQ(m_udp.RecvOnce(buf, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "0123");

    // A closed object opens again.
    EXPECT_EQ(m_udp.ClosetSocket(), 0);
    Open();
    ASSERT_EQ(Send("again"), 5);
    EXPECT_EQ(m_udp.RecvOnce(buf, sizeof buf), 5);
}

TEST_F(UdpTest, ReceiveTimesOutAfterAboutOneSecond)
{
    Open();
    unsigned char buf[16];
    auto start = Clock::now();
    // With nothing sent, RecvOnce gives up with -1. The bounds allow 0.9 to 2.5 s for the wait.
    EXPECT_EQ(m_udp.RecvOnce(buf, sizeof buf), -1);
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
}

TEST_F(UdpTest, DropsDatagramsFromOtherSenders)
{
    Open();
    unsigned char buf[32];
    SendFrom("127.0.0.2", m_udp.m_nPort, "intruder");
    SendFrom("127.0.0.1", m_udp.m_nPort, "peer");
    ASSERT_EQ(m_udp.RecvOnce(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "peer");

    SendFrom("127.0.0.2", m_udp.m_nPort, "intruder");
    // With only a foreign sender, the wait ends in the timeout.
    EXPECT_EQ(m_udp.RecvOnce(buf, sizeof buf), -1);
}

TEST_F(UdpTest, RefusesCallsOutOfOrderOrWithoutData)
{
    unsigned char buf[8] = {1};
    struct Case {
        const char* what;
        std::function<int()> call;
    } closed[] = {
        {"send before create",
         [&] {
             return m_udp.SendOnce(buf, 1);
         }},
        {"receive before create",
         [&] {
             return m_udp.RecvOnce(buf, sizeof buf);
         }},
        {"bind before create",
         [&] {
             return m_udp.Bind();
         }},
    };
    // Before CreateSocket, all three calls return -1.
    for (const auto& c : closed) EXPECT_EQ(c.call(), -1) << c.what;

    Open();
    Case open[] = {
        {"send length 0",
         [&] {
             return m_udp.SendOnce(buf, 0);
         }},
        {"send negative length",
         [&] {
             return m_udp.SendOnce(buf, -1);
         }},
        {"send null data",
         [&] {
             return m_udp.SendOnce(nullptr, 4);
         }},
        {"receive size 0",
         [&] {
             return m_udp.RecvOnce(buf, 0);
         }},
        {"receive null buffer",
         [&] {
             return m_udp.RecvOnce(nullptr, 8);
         }},
    };
    // Once open, a zero or negative length or a null pointer is still refused with -1 before any
    // I/O.
    for (const auto& c : open) EXPECT_EQ(c.call(), -1) << c.what;

    EXPECT_EQ(m_udp.ClosetSocket(), 0);
    EXPECT_EQ(m_udp.ClosetSocket(), 0);
    EXPECT_EQ(m_udp.SendOnce(buf, 1), -1);
}

TEST_F(UdpTest, CreateSocketTakesThePortField)
{
    // SetAddr succeeds, but Open fills the addresses again from m_nPort, so the echo below still
    // uses the fixture's port.
    EXPECT_EQ(m_udp.SetAddr(40000), 0);
    Open();  // refills the addresses from m_nPort
    unsigned char buf[8];
    ASSERT_EQ(Send("port"), 4);
    EXPECT_EQ(m_udp.RecvOnce(buf, sizeof buf), 4);
}

TEST_F(UdpTest, FailedBindIsReportedAndClosesBothSockets)
{
    CUdp squatter;
    squatter.m_nPort = m_udp.m_nPort;
    ASSERT_EQ(squatter.CreateSocket(), 0);
    // The squatter holds the port first, so the fixture's Bind runs into EADDRINUSE.
    ASSERT_EQ(squatter.Bind(), 0);

    ASSERT_EQ(m_udp.CreateSocket(), 0);
    zvtools::SetLogLevel(zvtools::ERROR);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_udp.Bind(), -1);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    // The log line gives the address, the port and the system's error text.
    EXPECT_EQ(out, "[ERROR:] bind 127.0.0.1:" + std::to_string(m_udp.m_nPort) + " failed: Address already in use\n");
    unsigned char buf[4] = {0};
    // After the failed bind both sockets are closed, so sending and receiving return -1 like calls
    // made before CreateSocket.
    EXPECT_EQ(m_udp.SendOnce(buf, 1), -1);  // both sockets closed
    EXPECT_EQ(m_udp.RecvOnce(buf, 4), -1);
    squatter.ClosetSocket();
}
