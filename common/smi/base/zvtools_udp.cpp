#include "zvtools_udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "zvtools_log.h"

namespace zvtools {

namespace {
constexpr int kDefaultPort = 54321;
// Also used as SO_RCVTIMEO, so a single recvfrom blocks for at most this long, while RecvOnce's
// own deadline bounds its loop over datagrams from other senders.
constexpr int kRecvTimeoutSec = 1;

void FillLoopback(sockaddr_in& addr, int port)
{
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
}
}  // namespace

CUdp::CUdp() : m_nPort(kDefaultPort) {}

CUdp::~CUdp() = default;

int CUdp::SetAddr(int port)
{
    FillLoopback(m_recvAddr, port);
    FillLoopback(m_sendAddr, port);
    return 0;
}

int CUdp::CreateSocket()
{
    m_nSendSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_nSendSocket < 0) return -1;
    m_nRecvSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_nRecvSocket < 0) return -1;
    return SetAddr(m_nPort);
}

int CUdp::Bind()
{
    if (m_nRecvSocket == -1) return -1;
    timeval timeout{kRecvTimeoutSec, 0};
    if (bind(m_nRecvSocket, reinterpret_cast<const sockaddr*>(&m_recvAddr), sizeof m_recvAddr) != 0 ||
        setsockopt(m_nRecvSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        // errno is saved before logging and closing, because either may overwrite it, so the
        // caller still sees why bind or setsockopt failed.
        int err = errno;
        ZV_LOG(ERROR, "[%s:] bind 127.0.0.1:%d failed: %s\n", m_nPort, strerror(err));
        ClosetSocket();
        errno = err;
        return -1;
    }
    return 0;
}

int CUdp::RecvOnce(unsigned char* buffer, int size)
{
    if (m_nRecvSocket == -1 || size <= 0 || buffer == nullptr) return -1;
    // Only the loopback address may talk to this channel; anything else is
    // dropped, within the same overall second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRecvTimeoutSec);
    // Each recvfrom waits up to the socket time-out. When it times out, -1 is returned with
    // recvfrom's errno. A steady stream of foreign datagrams instead ends at the deadline with
    // EAGAIN.
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n =
            recvfrom(m_nRecvSocket, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) return -1;
        if (from.sin_family == AF_INET && from.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) return static_cast<int>(n);
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = EAGAIN;
            return -1;
        }
    }
}

int CUdp::SendOnce(const unsigned char* data, int length)
{
    if (m_nSendSocket == -1 || length <= 0 || data == nullptr) return -1;
    return static_cast<int>(sendto(m_nSendSocket, data, static_cast<size_t>(length), 0,
                                   reinterpret_cast<const sockaddr*>(&m_sendAddr), sizeof m_sendAddr));
}

int CUdp::ClosetSocket()
{
    if (m_nRecvSocket != -1) {
        close(m_nRecvSocket);
        m_nRecvSocket = -1;
    }
    if (m_nSendSocket != -1) {
        close(m_nSendSocket);
        m_nSendSocket = -1;
    }
    return 0;
}

}  // namespace zvtools
