// Message formatting: every format gives the C library's text and length,
// whether it takes the direct path or not, in buffers of every size.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <algorithm>

#include "log_engine.h"

namespace {

struct Result {
    int length;
    std::string text;  // the buffer up to its terminating zero (size > 0)
};

Result Ours(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = zvlog::FormatText(buffer, size, format, args);
    va_end(args);
    return {n, size > 0 && n >= 0 ? std::string(buffer, std::min(static_cast<size_t>(n), size - 1)) : ""};
}

Result Library(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    return {n, size > 0 && n >= 0 ? std::string(buffer, std::min(static_cast<size_t>(n), size - 1)) : ""};
}

// Runs both formatters with the same arguments in buffers of the full size,
// the exact size, one character short, a single character and none.
template <typename... Args>
void ExpectSameText(const char* format, Args... args)
{
    char probe[512];
    const int whole = snprintf(probe, sizeof(probe), format, args...);
    ASSERT_GE(whole, 0);
    ASSERT_LT(whole, static_cast<int>(sizeof(probe)));
    const size_t sizes[] = {sizeof(probe), static_cast<size_t>(whole) + 1, static_cast<size_t>(whole), 1, 0};
    for (size_t size : sizes) {
        SCOPED_TRACE(std::string(format) + " in " + std::to_string(size) + " bytes");
        char ours[512];
        char theirs[512];
        memset(ours, '#', sizeof(ours));
        memset(theirs, '#', sizeof(theirs));
        Result a = Ours(size == 0 ? nullptr : ours, size, format, args...);
        Result b = Library(size == 0 ? nullptr : theirs, size, format, args...);
        EXPECT_EQ(b.length, a.length);
        EXPECT_EQ(b.text, a.text);
        if (size > 0) {
            // Terminated where the library terminates, nothing written beyond.
            size_t end = std::min(static_cast<size_t>(whole), size - 1);
            EXPECT_EQ('\0', ours[end]);
            if (size < sizeof(ours)) {
                EXPECT_EQ('#', ours[size]);
            }
        }
    }
}

TEST(FormatText, IntegersOfEveryLength)
{
    const struct {
        const char* format;
        long long value;
    } ints[] = {
        {"%d", 0}, {"%d", 7},  {"%d", -1},  {"%d", INT_MAX},  {"%d", INT_MIN}, {"%i", -42},
        {"%u", 0}, {"%u", -1}, {"%x", 255}, {"%X", 0xABCDEF}, {"%x", -1},      {"[%d/%d]", 12},
    };
    for (const auto& c : ints) {
        ExpectSameText(c.format, static_cast<int>(c.value), static_cast<int>(c.value));
    }
    const struct {
        const char* format;
        long long value;
    } longs[] = {
        {"%ld", LONG_MIN}, {"%ld", LONG_MAX},      {"%lu", -1},  {"%lx", 0x1234567890abcdefLL}, {"%lld", LLONG_MIN},
        {"%llu", -1},      {"%llX", 0xfeedfaceLL}, {"%lli", -3},
    };
    for (const auto& c : longs) {
        // long and long long have the same size here; both lengths read 64 bits.
        ExpectSameText(c.format, c.value);
    }
    ExpectSameText("%zu", SIZE_MAX);
    ExpectSameText("%zd", static_cast<ssize_t>(-5));
    ExpectSameText("%zx", static_cast<size_t>(4096));
}

TEST(FormatText, TextCharactersAndPercent)
{
    const struct {
        const char* format;
        const char* value;
    } strings[] = {
        {"%s", "abc"},
        {"%s", ""},
        {"<%s>", "a payload of abcdefghijklmnopqrstuvwxyz"},
        {"%s%%", "100"},
        {"no conversion at all", ""},
        {"%s", nullptr},  // the library's own spelling of a null string
    };
    for (const auto& c : strings) {
        ExpectSameText(c.format, c.value);
    }
    const struct {
        const char* format;
        int value;
    } chars[] = {{"%c", 'A'}, {"[%c]", ' '}, {"%c|", 0xE9}};
    for (const auto& c : chars) {
        ExpectSameText(c.format, c.value);
    }
}

// Literal runs and texts of every short length, of distinct characters, so
// that a piece copied with a wrong overlap or length shows.
TEST(FormatText, PiecesOfEveryShortLength)
{
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (size_t n = 0; n <= 20; ++n) {
        const std::string run = letters.substr(0, n);
        const std::string text = std::string("abcdefghijklmnopqrstuvwxyz").substr(26 - n);
        ExpectSameText((run + "%s" + run + "|%d").c_str(), text.c_str(), 1234567);
    }
}

// Formats and texts placed at every offset from an eight-byte boundary, with
// the '%' or the end at every position of a word: the scans that read a
// word at a time find exactly the first one, and pieces longer than 16 bytes
// (up to and past 64) are copied whole.
TEST(FormatText, PiecesAtEveryAlignment)
{
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789()[]<>{}+-*/=,;:!?";
    alignas(16) char format_area[192];
    alignas(16) char text_area[192];
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t n : {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 70}) {
            const std::string run = letters.substr(0, n);
            const std::string format = run + "%s" + run;
            const std::string text = letters.substr(letters.size() - n);
            memset(format_area, '%', sizeof(format_area));
            memset(text_area, 'x', sizeof(text_area));
            memcpy(format_area + offset, format.c_str(), format.size() + 1);
            memcpy(text_area + offset, text.c_str(), text.size() + 1);
            SCOPED_TRACE("offset " + std::to_string(offset) + ", length " + std::to_string(n));
            ExpectSameText(format_area + offset, text_area + offset);
        }
    }
}

// Formats and texts that end right before a page the process may not read:
// the block-at-a-time scans and copies never read into it.
TEST(FormatText, PiecesEndingAtAPageBoundary)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char* area =
        static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(area));
    ASSERT_EQ(0, mprotect(area + page, page, PROT_NONE));
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (size_t n = 0; n <= 40; ++n) {
        const std::string format = letters.substr(0, n) + "%s" + letters.substr(0, n);
        const std::string text = letters.substr(letters.size() - n);
        // The format ends at the page's end; the text ends before the format.
        char* format_at = area + page - (format.size() + 1);
        char* text_at = format_at - (text.size() + 1);
        memcpy(format_at, format.c_str(), format.size() + 1);
        memcpy(text_at, text.c_str(), text.size() + 1);
        SCOPED_TRACE("length " + std::to_string(n));
        ExpectSameText(format_at, text_at);
        // The text alone at the page's end as well.
        char* last_text = area + page - (text.size() + 1);
        memcpy(last_text, text.c_str(), text.size() + 1);
        ExpectSameText("[%s]", last_text);
    }
    munmap(area, 2 * page);
}

// Formats the direct path does not take: the library's text, and the
// arguments are still read from the first one on.
TEST(FormatText, OtherFormatsGoToTheLibrary)
{
    ExpectSameText("%5d|%-4s|", 42, "ab");
    ExpectSameText("%05d %+d % d", 42, 7, 3);
    ExpectSameText("%.3s", "abcdef");
    ExpectSameText("%*d", 6, 9);
    ExpectSameText("%hd %hhu", 70000, 300);
    ExpectSameText("%.2f %e %g", 3.14159, 1e10, 0.5);
    ExpectSameText("%p", static_cast<void*>(nullptr));
    ExpectSameText("%o %#x", 8, 255);
    ExpectSameText("value %d then %s then %5.1f", -9, "text", 2.25);
    ExpectSameText("%s and %lld", "first", 123456789012345LL);
}

TEST(FormatText, LongTextIsCutLikeTheLibrary)
{
    const std::string word(300, 'w');
    ExpectSameText("%s|%d", word.c_str(), 12345);
    ExpectSameText("prefix %s suffix", word.c_str());
}

}  // namespace
