// The control node's fetch requests answered from fuzz input (see fake_driver.h).
#include "fake_driver.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <set>
#include <string>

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

// Reply areas are encoded in runs, so that the large, mostly zero records
// (a device record is 50 KiB) make inputs of a few KiB: an input's size is
// what the fuzzer copies, hashes and mutates for every run. A tag byte t
// below 0x80 is followed by t + 1 literal bytes; a tag of 0x80 or more
// stands for ((t & 0x7F) + 1) * 64 zero bytes. Every byte string decodes to
// some reply, and every reply has an encoding (zeros may also be literal).
constexpr uint8_t kZeroTag = 0x80;
constexpr size_t kZeroUnit = 64;
constexpr size_t kMaxLiteral = 128;
constexpr size_t kMaxZeroUnits = 128;

// Fills n bytes at dst from the input's runs; what the input does not reach
// is cleared. A run longer than the rest of the area ends with the area (a
// literal's extra bytes are used up with it).
void Fill(uint64_t dst, uint32_t n)
{
    if (dst == 0 || n == 0) return;
    auto* p = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(dst));
    size_t at = 0;
    uint8_t tag = 0;
    while (at < n && Take(&tag, 1)) {
        const size_t room = n - at;
        if (tag >= kZeroTag) {
            const size_t zeros = std::min(room, (size_t{tag} - kZeroTag + 1) * kZeroUnit);
            memset(p + at, 0, zeros);
            at += zeros;
            continue;
        }
        const size_t literal = std::min<size_t>(size_t{tag} + 1, gLeft);
        memcpy(p + at, gData, std::min(literal, room));
        at += std::min(literal, room);
        gData += literal;
        gLeft -= literal;
    }
    memset(p + at, 0, n - at);
}

// Appends the run encoding of n bytes at p (the inverse of Fill).
void Encode(const uint8_t* p, size_t n, std::string& out)
{
    size_t at = 0;
    while (at < n) {
        size_t zeros = 0;
        while (at + zeros < n && p[at + zeros] == 0) ++zeros;
        if (zeros >= kZeroUnit) {
            const size_t units = std::min(zeros / kZeroUnit, kMaxZeroUnits);
            out.push_back(static_cast<char>(kZeroTag + units - 1));
            at += units * kZeroUnit;
            continue;
        }
        // A literal run up to the next stretch of zeros that a zero run takes.
        size_t end = at;
        while (end < n && end - at < kMaxLiteral) {
            size_t z = 0;
            while (end + z < n && p[end + z] == 0 && z < kZeroUnit) ++z;
            if (z >= kZeroUnit) break;
            end += z == 0 ? 1 : z;
        }
        end = std::min(end, at + kMaxLiteral);
        out.push_back(static_cast<char>(end - at - 1));
        out.append(reinterpret_cast<const char*>(p + at), end - at);
        at = end;
    }
}

bool IsFetch(unsigned long request) { return request == zvtools::req::kFetch || request == zvtools::req::kPcieFetch; }

uint8_t* At(uint64_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }

// Records a 0xa202 reply fills at most (a larger count still stands in the
// reply; the records past it keep what the caller's array held).
constexpr size_t kMaxRecords = 16;

// The device count of the last 0xa112 reply: the size of the next 0xa12d reply.
uint32_t gDeviceCount = 0;

// The reply areas of one request, in frame order; `count` is the record count
// of a 0xa202 reply (its records follow the areas).
struct Area {
    uint8_t* p;
    size_t n;
};

// Bytes of the 0xa202 request buffer the driver answers in, by layout: a v1.5
// request carries its record address at 136, inside a v2 request's base
// information (which the caller leaves zero there).
size_t DeviceInfoHead(const uint8_t* req, bool* v15)
{
    uint64_t v15Address = 0;
    memcpy(&v15Address, req + offsetof(zvtools_v15_devinfo_req_s, dev_info_addr), sizeof(v15Address));
    *v15 = v15Address != 0;
    return *v15 ? offsetof(zvtools_v15_devinfo_req_s, dev_info_addr) : sizeof(zvtools_v2_base_info_u);
}

bool Known(unsigned long request)
{
    return IsFetch(request) || request == zvtools::req::kBaseInfo || request == zvtools::req::kDeviceInfo ||
           request == zvtools::req::kDeviceNumber || request == zvtools::req::kV1DeviceInfo;
}

// Runs `body(area)` over the request's reply areas; for 0xa202 `records`
// gives the record area's address, size and record size.
template <typename Body>
void ForEachArea(unsigned long request, void* arg, Body body)
{
    if (request == zvtools::req::kFetch || request == zvtools::req::kPcieFetch) {
        auto* r = static_cast<SMI_IOCTL_TRANS_DATA_s*>(arg);
        body(Area{reinterpret_cast<uint8_t*>(&r->errcode), sizeof(r->errcode)});
        body(Area{reinterpret_cast<uint8_t*>(&r->addr), sizeof(r->addr)});
        if (r->read_buf.buf != 0) body(Area{At(r->read_buf.buf), r->read_buf.buf_size});
        if (request == zvtools::req::kPcieFetch && r->write_buf.buf != 0)
            body(Area{At(r->write_buf.buf), r->write_buf.buf_size});
    } else if (request == zvtools::req::kBaseInfo) {
        auto* a = static_cast<ioctl_arg*>(arg);
        body(Area{At(a->buf_addr), a->size});
    } else if (request == zvtools::req::kDeviceNumber) {
        body(Area{static_cast<uint8_t*>(arg), 2 * sizeof(uint32_t)});
    } else if (request == zvtools::req::kV1DeviceInfo) {
        body(Area{static_cast<uint8_t*>(arg),
                  sizeof(zvtools_ioctl_arg_header_t) + static_cast<size_t>(gDeviceCount) * ZVTOOLS_V1_RECORD_SIZE});
    } else if (request == zvtools::req::kDeviceInfo) {
        auto* a = static_cast<ioctl_arg*>(arg);
        bool v15 = false;
        uint8_t* req = At(a->buf_addr);
        body(Area{reinterpret_cast<uint8_t*>(&a->count), sizeof(a->count)});
        body(Area{req, DeviceInfoHead(req, &v15)});
        uint64_t records = 0;
        memcpy(&records,
               req + (v15 ? offsetof(zvtools_v15_devinfo_req_s, dev_info_addr)
                          : offsetof(zvtools_v2_devinfo_req_s, dev_info_addr)),
               sizeof(records));
        const size_t room = a->size > sizeof(zvtools_v2_base_info_u) ? a->size - sizeof(zvtools_v2_base_info_u) : 0;
        const size_t stride = v15 ? ZVTOOLS_V15_RECORD_SIZE : ZVTOOLS_V2_RECORD_SIZE;
        const size_t filled = std::min<size_t>(a->count, kMaxRecords) * stride;
        body(Area{At(records), std::min(room, filled)});
    }
}

int Replay(unsigned long request, void* arg)
{
    uint8_t outcome = 0;
    if (!Known(request) || arg == nullptr) {
        errno = ENOTTY;
        return -1;
    }
    if (!Take(&outcome, 1) || (outcome & 1) == 0) {
        // A failed count request leaves no count: the v1 records that follow
        // are as many as the caller read (none), not a count of an earlier
        // request.
        if (request == zvtools::req::kDeviceNumber) gDeviceCount = 0;
        errno = (outcome & 2) != 0 ? EPERM : EIO;
        return -1;
    }
    ForEachArea(request, arg,
                [](const Area& a) { Fill(reinterpret_cast<uintptr_t>(a.p), static_cast<uint32_t>(a.n)); });
    if (request == zvtools::req::kDeviceNumber) memcpy(&gDeviceCount, arg, sizeof(gDeviceCount));
    return 0;
}

void Record(unsigned long request, void* arg, int result)
{
    if (!Known(request) || arg == nullptr) return;
    const uint8_t outcome = result < 0 ? (errno == EPERM ? 2 : 0) : 1;
    gRecorded.append(1, static_cast<char>(outcome));
    if (result < 0) {
        if (request == zvtools::req::kDeviceNumber) gDeviceCount = 0;
        return;
    }
    ForEachArea(request, arg, [](const Area& a) { Encode(a.p, a.n, gRecorded); });
    if (request == zvtools::req::kDeviceNumber) memcpy(&gDeviceCount, arg, sizeof(gDeviceCount));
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
        if (node)
            gNodeFds.insert(fd);
        else
            gNodeFds.erase(fd);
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
    if (gNodeFds.count(fd) != 0 && gMode == Mode::Replay) return Replay(request, arg);
    const int r = __real_ioctl(fd, request, arg);
    if (gNodeFds.count(fd) != 0 && gMode == Mode::Record) {
        const int saved = errno;
        Record(request, arg, r);
        errno = saved;
    }
    return r;
}
