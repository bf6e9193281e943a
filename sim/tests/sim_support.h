// Helpers for tests that run with the simulator preloaded: a control-node
// descriptor and request records laid out byte by byte (independently of
// the simulator's own structures, so that disagreements show).
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zvsim_client.h"

namespace simtest {

// Stores v least significant byte first at b[off..off+3]; for example 0x11223344 puts 0x44 at off
// and 0x11 at off+3. There is no bounds check, so the caller keeps off+4 within b.
inline void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Same byte order as Put32 over eight bytes, so Get64 reads back what this writes.
inline void Put64(std::vector<uint8_t>& b, size_t off, uint64_t v)
{
    for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Get32(const uint8_t* p)
{
    // Rebuilds the little-endian value that Put32 writes, so the byte order of the host CPU plays
    // no part.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t Get64(const uint8_t* p)
{
    // Low half first: the word at p is the low 32 bits and the word at p+4 the high 32 bits.
    return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}
inline uint32_t Get32(const std::vector<uint8_t>& b, size_t off) { return Get32(b.data() + off); }
inline uint64_t Get64(const std::vector<uint8_t>& b, size_t off) { return Get64(b.data() + off); }
// Returns at most width bytes and stops at the first NUL. For "A1" followed by zeros and width 32
// the result is "A1". A field with no NUL in range comes back as all width bytes.
inline std::string Text(const std::vector<uint8_t>& b, size_t off, size_t width)
{
    const char* p = reinterpret_cast<const char*>(b.data() + off);
    return std::string(p, strnlen(p, width));
}

// An open descriptor of /dev/zvtools.
class Ctl {
public:
    // A failed open leaves fd_ at -1 without complaint; Io then returns the error from ioctl on
    // that descriptor rather than throwing.
    Ctl() : fd_(::open("/dev/zvtools", O_RDWR)) {}
    ~Ctl()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Ctl(const Ctl&) = delete;
    Ctl& operator=(const Ctl&) = delete;
    int fd() const { return fd_; }
    // ioctl result, or -errno.
    int Io(unsigned long request, void* arg) const
    {
        int r = ::ioctl(fd_, request, arg);
        // Reads errno right after the ioctl and negates it, so tests can compare against values
        // such as -ENOTTY.
        return r < 0 ? -errno : r;
    }

private:
    int fd_;
};

// One firmware-path (0xa116) or PCIe-path (0xa119) exchange.
struct Exchange {
    // 56 bytes is enough for FillRecord, whose last field ends at 52, and for the four-byte error
    // code that errcode reads at 52.
    std::vector<uint8_t> record = std::vector<uint8_t>(56, 0);
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
    int result = 0;

    uint32_t errcode() const { return Get32(record, 52); }
    // These accessors read the header fields where Message places them: unit at 0, a two-byte
    // length at 4, flag at 6, data words from 16. They assume the reply holds at least the 16-byte
    // header.
    uint8_t reply_flag() const { return reply[6]; }
    uint16_t reply_len() const { return static_cast<uint16_t>(reply[4] | reply[5] << 8); }
    uint32_t reply_unit() const { return Get32(reply, 0); }
    uint32_t word(size_t i) const { return Get32(reply, 16 + 4 * i); }
    uint64_t word64(size_t i) const { return Get64(reply, 16 + 8 * i); }
};

// A request message: 16-byte header (unit, data_len, flag, cmd, addr) + payload.
inline std::vector<uint8_t> Message(uint8_t cmd, uint32_t unit, uint8_t flag, uint16_t len, uint64_t addr,
                                    const std::vector<uint32_t>& payload = {})
{
    // The payload loop stops at the end of the data area, so extra payload words are dropped. With
    // len 4 and three words, only the first is written.
    std::vector<uint8_t> m(16 + len, 0);
    Put32(m, 0, unit);
    // The length goes low byte first, which is the order reply_len reads back.
    m[4] = static_cast<uint8_t>(len);
    m[5] = static_cast<uint8_t>(len >> 8);
    m[6] = flag;
    m[7] = cmd;
    Put64(m, 8, addr);
    for (size_t i = 0; i < payload.size() && 16 + 4 * i + 4 <= m.size(); ++i) {
        Put32(m, 16 + 4 * i, payload[i]);
    }
    return m;
}

// Stores the die index three ways: bits 8 to 23 at 4, the low byte at 8 and the full value at 12
// (0x103 gives 1, 3 and 0x103). The record holds raw addresses of x.reply and x.request, so those
// vectors must not be resized before the ioctl. An empty request is sent as address 0.
inline void FillRecord(Exchange& x, uint32_t die_index, uint32_t flag, uint64_t addr)
{
    Put32(x.record, 4, (die_index >> 8) & 0xffff);
    Put32(x.record, 8, die_index & 0xff);
    Put32(x.record, 12, die_index);
    Put64(x.record, 16, addr);
    Put32(x.record, 24, flag);
    Put32(x.record, 28, static_cast<uint32_t>(x.reply.size()));
    Put64(x.record, 32, reinterpret_cast<uintptr_t>(x.reply.data()));
    Put32(x.record, 40, static_cast<uint32_t>(x.request.size()));
    Put64(x.record, 44, x.request.empty() ? 0 : reinterpret_cast<uintptr_t>(x.request.data()));
}

// Firmware command through 0xa116; reply buffer of read_size bytes
// (default: header + data_len).
inline Exchange Firmware(uint32_t die_index, uint8_t cmd, uint32_t unit, uint16_t len,
                         const std::vector<uint32_t>& payload = {}, uint8_t flag = 1, uint64_t addr = 0,
                         size_t read_size = SIZE_MAX)
{
    Exchange x;
    x.request = Message(cmd, unit, flag, len, addr, payload);
    // Filling with 0xEE makes bytes that the simulator never wrote stand out. The default size is
    // the 16-byte header plus len.
    x.reply.assign(read_size == SIZE_MAX ? 16u + len : read_size, 0xEE);
    // The record's address field stays 0 here; the address for a firmware command travels in the
    // message header instead.
    FillRecord(x, die_index, flag, 0);
    // Each exchange opens its own descriptor, which is closed when ctl goes out of scope after the
    // call.
    Ctl ctl;
    x.result = ctl.Io(0xa116, x.record.data());
    return x;
}

// PCIe-path sub-command through 0xa119 without a request message.
inline Exchange Pcie(uint32_t die_index, uint32_t sub, size_t read_size, uint64_t addr = 0)
{
    Exchange x;
    x.reply.assign(read_size, 0xEE);
    // The sub-command takes the flag slot at offset 24, and addr goes into the record itself.
    FillRecord(x, die_index, sub, addr);
    Ctl ctl;
    x.result = ctl.Io(0xa119, x.record.data());
    return x;
}

inline std::string HostFile(const std::string& name)
{
    const char* src = std::getenv("ZV_SOURCE_DIR");
    // Without ZV_SOURCE_DIR the path is relative to the current directory, so the tests must then
    // run from the source root.
    return std::string(src != nullptr ? src : ".") + "/sim/hosts/" + name;
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline splits on '\n' and drops the empty piece after a final newline: "a\nb\n" gives {"a",
    // "b"}.
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace simtest
