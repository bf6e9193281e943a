// Arbitrary byte streams as a peer would send them: Session::Recv frames
// them and the record parsers read whatever bodies arrive.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "display_protocol.h"
#include "socket_ipc.h"
#include "zv_fuzz.h"

namespace {

void ParseBody(const char* body, size_t size)
{
    zvgfx::ImportBufferView import{};
    if (zvgfx::ParseImportBufferReq(body, size, &import)) {
        volatile int sum = 0;
        for (int32_t i = 0; i < import.head.numInts; ++i) sum = sum + import.ints[4 * i];
    }
    zvgfx::PresentBufferReq present;
    zvgfx::ParsePresentBufferReq(body, size, &present);
    zvgfx::BufferRsp rsp;
    zvgfx::ParseBufferRsp(body, size, &rsp);
    zvgfx::DisplayInfoRsp info;
    zvgfx::ParseDisplayInfoRsp(body, size, &info);
    zvgfx::DisplayChangedEventRsp changed;
    zvgfx::ParseDisplayChangedEventRsp(body, size, &changed);
}

// One message as a peer frames it: the header, then `body_size` bytes.
std::string Message(uint32_t id, uint64_t body_size, uint64_t nfds = 0)
{
    zvgfx::SessionHeader h{};
    h.size = body_size;
    h.nfds = nfds;
    h.id = id;
    std::string out(reinterpret_cast<const char*>(&h), sizeof h);
    out.append(body_size, '\0');
    return out;
}

}  // namespace

// Messages of each protocol id with small bodies, two in one stream, and a
// header that announces more than it carries.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    for (uint32_t id = 1; id <= 4; ++id) seeds.Add("id" + std::to_string(id), Message(id, 16 * id));
    seeds.Add("two", Message(1, 8) + Message(4, 32));
    seeds.Add("short", Message(2, 64).substr(0, 40));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 100000) return 0;  // stays within one socket buffer
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    size_t off = 0;
    while (off < size) {
        ssize_t n = send(sv[0], data + off, size - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    shutdown(sv[0], SHUT_WR);
    // The same stream into a session's scratch buffer and into a small buffer
    // of the caller's own.
    zvgfx::Session session(64, 4);
    session.bind(sv[1]);
    std::vector<int> fds;
    char small[16];
    for (int i = 0; i < 64; ++i) {
        session.clearScratch();
        long r = (i % 2 == 0) ? session.Recv(session.scratch(), session.bufSize(), fds)
                              : session.Recv(small, sizeof small, fds);
        if (r < 0 || (r == 0 && session.peerClosed())) break;
        const size_t body = session.header().size;  // read by value: the header may sit unaligned
        ParseBody(i % 2 == 0 ? session.scratch() : small, i % 2 == 0 ? body : std::min(sizeof small, body));
    }
    for (int fd : fds) close(fd);
    close(sv[0]);
    close(sv[1]);
    return 0;
}
