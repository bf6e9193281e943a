// Local datagram channel: a send and a receive socket on 127.0.0.1, both
// addressed by one port, so that the object sends to its own receive address.
#pragma once

#include <netinet/in.h>

namespace zvtools {

class CUdp {
public:
    CUdp();
    ~CUdp();
    CUdp(const CUdp&) = delete;
    CUdp& operator=(const CUdp&) = delete;

    // Fills both addresses with 127.0.0.1 and the port; m_nPort is unchanged.
    int SetAddr(int port);
    // Opens both sockets and fills the addresses from m_nPort.
    int CreateSocket();
    // Binds the receive socket to 127.0.0.1:m_nPort with a 1-second receive
    // time-out. A failure is logged and closes both sockets.
    int Bind();
    // One datagram from 127.0.0.1 into the buffer (truncated to size); -1
    // after about one second without one. Datagrams from any other sender
    // are dropped.
    int RecvOnce(unsigned char* buffer, int size);
    int SendOnce(const unsigned char* data, int length);
    // Closes both sockets (each only when open).
    int ClosetSocket();

    int m_nPort;  // written by the owner before CreateSocket

private:
    int m_nSendSocket = -1;
    int m_nRecvSocket = -1;
    sockaddr_in m_recvAddr{};
    sockaddr_in m_sendAddr{};
};

}  // namespace zvtools
