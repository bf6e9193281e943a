// The converter's output stream: text appended to a buffer that is written
// to a file descriptor in large blocks (or kept, when there is none). The
// first failed write is remembered; later output is dropped.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <rapidjson/internal/itoa.h>

class CTimelineSink {
public:
    explicit CTimelineSink(int fd = -1) : m_fd(fd) { m_buf.reserve(fd >= 0 ? kBlock + 4096 : 1024); }
    CTimelineSink(const CTimelineSink&) = delete;
    CTimelineSink& operator=(const CTimelineSink&) = delete;

    void Raw(const char* text, size_t n)
    {
        m_buf.append(text, n);
        if (m_fd >= 0 && m_buf.size() >= kBlock) Flush();
    }
    template <size_t N>
    void Lit(const char (&text)[N])
    {
        Raw(text, N - 1);
    }
    void Str(const std::string& text) { Raw(text.data(), text.size()); }
    void Str(const char* text) { Raw(text, std::strlen(text)); }
    void Char(char c)
    {
        m_buf.push_back(c);
        if (m_fd >= 0 && m_buf.size() >= kBlock) Flush();
    }
    void U64(uint64_t v)
    {
        char tmp[24];
        Raw(tmp, static_cast<size_t>(rapidjson::internal::u64toa(v, tmp) - tmp));
    }
    void I64(int64_t v)
    {
        char tmp[24];
        Raw(tmp, static_cast<size_t>(rapidjson::internal::i64toa(v, tmp) - tmp));
    }
    void Hex(uint64_t v)
    {
        char tmp[20];
        char* p = tmp + sizeof tmp;
        do {
            *--p = "0123456789abcdef"[v & 0xf];
            v >>= 4;
        } while (v != 0);
        Raw(p, static_cast<size_t>(tmp + sizeof tmp - p));
    }
    // A JSON string with its quotes; control characters, quotes and
    // backslashes escaped.
    void Quoted(const char* text)
    {
        Char('"');
        for (const char* p = text; *p != '\0'; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\') {
                Char('\\');
                Char(static_cast<char>(c));
            } else if (c < 0x20) {
                char tmp[8];
                tmp[0] = '\\';
                tmp[1] = 'u';
                tmp[2] = '0';
                tmp[3] = '0';
                tmp[4] = "0123456789abcdef"[c >> 4];
                tmp[5] = "0123456789abcdef"[c & 0xf];
                Raw(tmp, 6);
            } else {
                Char(static_cast<char>(c));
            }
        }
        Char('"');
    }
    void Flush()
    {
        if (m_fd < 0) return;
        const char* p = m_buf.data();
        size_t left = m_buf.size();
        while (left > 0 && m_errno == 0) {
            const ssize_t n = ::write(m_fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_errno = n < 0 ? errno : EIO;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        m_buf.clear();
    }
    int Error() const { return m_errno; }
    const std::string& Text() const { return m_buf; }

    // Events of a JSON array: the separator before every one but the first.
    void NextElement()
    {
        if (!m_bFirst) Char(',');
        m_bFirst = false;
    }

private:
    static constexpr size_t kBlock = 1 << 18;
    int m_fd;
    int m_errno = 0;
    bool m_bFirst = true;
    std::string m_buf;
};
