// The control node's fetch requests answered from fuzz input (see fake_driver.h).
#include "fake_driver.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <set>

#include "zvtools_uapi.h"

extern "C" int __real_open(const char* path, int flags, ...);
extern "C" int __real_ioctl(int fd, unsigned long request, ...);

namespace zvfuzz {
namespace {

enum class Mode { Off, Replay, Record };
Mode gMode = Mode::Off;
const uint8_t* gData = nullptr;
size_t gLeft = 0;
std::string gRecorded;
std::set<int> gNodeFds;

bool Take(void* dst, size_t n)
{
    if (gLeft < n) return false;
    memcpy(dst, gData, n);
    gData += n;
    gLeft -= n;
    return true;
}

// Copies up to n bytes of the input into dst; the rest of dst is cleared.
void Fill(uint64_t dst, uint32_t n)
{
    if (dst == 0 || n == 0) return;
    auto* p = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(dst));
    const size_t have = std::min<size_t>(n, gLeft);
    memcpy(p, gData, have);
    memset(p + have, 0, n - have);
    gData += have;
    gLeft -= have;
}

bool IsFetch(unsigned long request)
{
    return request == zvtools::req::kFetch || request == zvtools::req::kPcieFetch;
}

int Replay(unsigned long request, SMI_IOCTL_TRANS_DATA_s* r)
{
    uint8_t outcome = 0;
    if (!IsFetch(request) || r == nullptr) {
        errno = ENOTTY;
        return -1;
    }
    if (!Take(&outcome, 1) || (outcome & 1) == 0) {
        errno = (outcome & 2) != 0 ? EPERM : EIO;
        return -1;
    }
    int32_t errcode = 0;
    uint64_t addr = 0;
    Take(&errcode, sizeof(errcode));
    Take(&addr, sizeof(addr));
    r->errcode = errcode;
    r->addr = addr;
    Fill(r->read_buf.buf, r->read_buf.buf_size);
    if (request == zvtools::req::kPcieFetch) Fill(r->write_buf.buf, r->write_buf.buf_size);
    return 0;
}

void Append(const void* p, size_t n)
{
    if (n != 0 && p != nullptr) gRecorded.append(static_cast<const char*>(p), n);
    else if (n != 0) gRecorded.append(n, '\0');
}

void Record(unsigned long request, const SMI_IOCTL_TRANS_DATA_s* r, int result)
{
    if (!IsFetch(request) || r == nullptr) return;
    const uint8_t outcome = result < 0 ? (errno == EPERM ? 2 : 0) : 1;
    Append(&outcome, 1);
    if (result < 0) return;
    Append(&r->errcode, sizeof(r->errcode));
    Append(&r->addr, sizeof(r->addr));
    auto bytes = [](const SMI_IOCTL_BUF_s& b) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(b.buf)); };
    Append(bytes(r->read_buf), r->read_buf.buf ? r->read_buf.buf_size : 0);
    if (request == zvtools::req::kPcieFetch) Append(bytes(r->write_buf), r->write_buf.buf ? r->write_buf.buf_size : 0);
}

}  // namespace

void BeginReplay(const uint8_t* data, size_t size)
{
    gMode = Mode::Replay;
    gData = data;
    gLeft = size;
}

void EndReplay()
{
    gMode = Mode::Off;
    gData = nullptr;
    gLeft = 0;
}

void BeginRecording()
{
    gMode = Mode::Record;
    gRecorded.clear();
}

std::string EndRecording()
{
    gMode = Mode::Off;
    return std::move(gRecorded);
}

}  // namespace zvfuzz

extern "C" int __wrap_open(const char* path, int flags, ...)
{
    using namespace zvfuzz;
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    const bool node = path != nullptr && strcmp(path, ZVTOOLS_NODE_PATH) == 0;
    const int fd = node && gMode == Mode::Replay ? __real_open("/dev/null", O_RDWR) : __real_open(path, flags, mode);
    if (fd >= 0) {
        if (node) gNodeFds.insert(fd);
        else gNodeFds.erase(fd);
    }
    return fd;
}

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...)
{
    using namespace zvfuzz;
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    auto* record = static_cast<SMI_IOCTL_TRANS_DATA_s*>(arg);
    if (gNodeFds.count(fd) != 0 && gMode == Mode::Replay) return Replay(request, record);
    const int r = __real_ioctl(fd, request, arg);
    if (gNodeFds.count(fd) != 0 && gMode == Mode::Record) {
        const int saved = errno;
        Record(request, record, r);
        errno = saved;
    }
    return r;
}
