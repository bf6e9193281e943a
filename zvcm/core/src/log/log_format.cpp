// Message formatting: a direct path for the conversions messages mostly use,
// the C library's formatter for everything else.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

#include "log_engine.h"

namespace zvlog {

namespace {

// Bounded output into a caller's buffer; `full` once a character did not fit.
struct Out {
    char* p;
    char* end;  // one past the last character that may be written
    bool full;

    void Put(const char* s, size_t n)
    {
        if (static_cast<size_t>(end - p) < n) {
            full = true;
            return;
        }
        CopyText(p, s, n);
        p += n;
    }
    void Put(char c)
    {
        if (p == end) {
            full = true;
            return;
        }
        *p++ = c;
    }
};

// Number of decimal digits of v.
inline size_t DecimalDigits(unsigned long long v)
{
    size_t n = 1;
    for (;;) {
        if (v < 10) {
            return n;
        }
        if (v < 100) {
            return n + 1;
        }
        if (v < 1000) {
            return n + 2;
        }
        if (v < 10000) {
            return n + 3;
        }
        v /= 10000;
        n += 4;
    }
}

// Decimal digits, two at a time (divisions by a constant), written in place
// from the last one back.
ZVLOG_HOT void PutDecimal(Out& out, unsigned long long v)
{
    const size_t n = DecimalDigits(v);
    if (static_cast<size_t>(out.end - out.p) < n) {
        out.full = true;
        return;
    }
    char* q = out.p + n;
    while (v >= 100) {
        unsigned pair = static_cast<unsigned>(v % 100);
        v /= 100;
        q -= 2;
        q[0] = kTwoDigits[2 * pair];
        q[1] = kTwoDigits[2 * pair + 1];
    }
    if (v >= 10) {
        q -= 2;
        q[0] = kTwoDigits[2 * v];
        q[1] = kTwoDigits[2 * v + 1];
    } else {
        *--q = static_cast<char>('0' + v);
    }
    out.p += n;
}

ZVLOG_HOT void PutHex(Out& out, unsigned long long v, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char buf[24];
    char* q = buf + sizeof(buf);
    do {
        *--q = digits[v & 15];
        v >>= 4;
    } while (v != 0);
    out.Put(q, static_cast<size_t>(buf + sizeof(buf) - q));
}

ZVLOG_HOT void PutSigned(Out& out, long long v)
{
    if (v < 0) {
        out.Put('-');
        // Negated as unsigned, so the smallest value has no overflow.
        PutDecimal(out, 0ULL - static_cast<unsigned long long>(v));
    } else {
        PutDecimal(out, static_cast<unsigned long long>(v));
    }
}

enum Length { kInt, kLong, kLongLong, kSize };

// Formats with conversions %d %i %u %x %X %s %c and %%, optionally with the
// length l, ll or z, and nothing else (no flags, width or precision). The
// number of characters written; -1 when the format needs something else or
// the text does not fit into `size` characters.
ZVLOG_HOT int FormatDirect(char* buffer, size_t size, const char* format, va_list args)
{
    Out out{buffer, buffer + size, false};
    const char* f = format;
    for (;;) {
        const char* run = f;
        f = FindPercentOrEnd(f);
        out.Put(run, static_cast<size_t>(f - run));
        if (*f == '\0') {
            break;
        }
        ++f;  // the '%'
        Length length = kInt;
        if (*f == 'l') {
            ++f;
            length = kLong;
            if (*f == 'l') {
                ++f;
                length = kLongLong;
            }
        } else if (*f == 'z') {
            ++f;
            length = kSize;
        }
        switch (*f) {
            case 'd':
            case 'i':
                switch (length) {
                    case kInt:
                        PutSigned(out, va_arg(args, int));
                        break;
                    case kLong:
                        PutSigned(out, va_arg(args, long));
                        break;
                    case kLongLong:
                        PutSigned(out, va_arg(args, long long));
                        break;
                    case kSize:
                        PutSigned(out, va_arg(args, ssize_t));
                        break;
                }
                break;
            case 'u':
            case 'x':
            case 'X': {
                unsigned long long v = 0;
                switch (length) {
                    case kInt:
                        v = va_arg(args, unsigned int);
                        break;
                    case kLong:
                        v = va_arg(args, unsigned long);
                        break;
                    case kLongLong:
                        v = va_arg(args, unsigned long long);
                        break;
                    case kSize:
                        v = va_arg(args, size_t);
                        break;
                }
                if (*f == 'u') {
                    PutDecimal(out, v);
                } else {
                    PutHex(out, v, *f == 'X');
                }
                break;
            }
            case 's': {
                if (length != kInt) {
                    return -1;  // wide strings
                }
                const char* s = va_arg(args, const char*);
                if (s == nullptr) {
                    return -1;  // the library's own spelling of a null string
                }
                out.Put(s, TextLength(s));
                break;
            }
            case 'c':
                if (length != kInt) {
                    return -1;  // wide characters
                }
                out.Put(static_cast<char>(static_cast<unsigned char>(va_arg(args, int))));
                break;
            case '%':
                if (length != kInt) {
                    return -1;
                }
                out.Put('%');
                break;
            default:
                return -1;
        }
        if (out.full) {
            return -1;
        }
        ++f;
    }
    // Room for the terminating zero as well.
    if (out.full || out.p == out.end) {
        return -1;
    }
    *out.p = '\0';
    return static_cast<int>(out.p - buffer);
}

}  // namespace

ZVLOG_HOT int FormatText(char* buffer, size_t size, const char* format, va_list args)
{
    if (size > 0 && size <= static_cast<size_t>(INT32_MAX)) {
        va_list direct;
        va_copy(direct, args);
        int n = FormatDirect(buffer, size, format, direct);
        va_end(direct);
        if (n >= 0) {
            return n;
        }
    }
    return vsnprintf(buffer, size, format, args);
}

}  // namespace zvlog
