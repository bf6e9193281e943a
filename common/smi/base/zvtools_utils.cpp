/*
 * Free-standing helpers: process and file utilities over POSIX calls, trimming and
 * case-insensitive comparison of text, a glob matcher, string splitting, parsing of decimal,
 * 0x-hex and 0b-binary text, little-endian byte packing, hex text conversion, memory dumps, a
 * CRC-32 and a MurmurHash2-style hash. The only shared state is the constant CRC table, built at
 * compile time, plus the C library's global rand generator used by RandStr. Many helpers answer
 * null or out-of-range input with 0, -1, false, nullptr or an empty string rather than failing.
 */
#include "zvtools_utils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libgen.h>  // after <cstring>: the POSIX basename

namespace zvtools {

// ---------------------------------------------------------------------------
// Process and file helpers
// ---------------------------------------------------------------------------

void SetCoreLimit()
{
    // Raising the hard limit to unlimited needs privilege; without it setrlimit fails, the result
    // is ignored and the old limits stay.
    struct rlimit limit;
    limit.rlim_cur = RLIM_INFINITY;
    limit.rlim_max = RLIM_INFINITY;
    (void)setrlimit(RLIMIT_CORE, &limit);
}

void InitDeamon() {}

void GetWorkPath(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0) return;
    memset(buffer, 0, static_cast<size_t>(size));
    // One byte stays free so the text is always terminated.
    ssize_t n = readlink("/proc/self/exe", buffer, static_cast<size_t>(size) - 1);
    if (n <= 0) return;
    // readlink gives the executable's full path, e.g. /opt/app/bin/tool, and cutting at the last
    // slash leaves /opt/app/bin. An executable directly under / keeps its whole path, since a
    // slash at the first character is not cut.
    char* slash = strrchr(buffer, '/');
    if (slash != nullptr && slash > buffer) *slash = '\0';
}

// POSIX dirname and basename may modify the argument and may return static storage, so pass a
// writable copy and use the result before the next call.
char* GetDirName(char* path) { return dirname(path); }

char* GetBaseName(char* path) { return basename(path); }

bool IsExistFile(const char* path) { return path != nullptr && access(path, F_OK) == 0; }

int OpenRegularFile(const char* path, int flags, unsigned mode)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Opening non-blocking keeps a FIFO or device from hanging the open before the regular-file
    // check; O_NONBLOCK is cleared afterwards unless the caller asked for it.
    const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return -1;
    struct stat st;
    // Anything but a regular file (directory, FIFO, device, socket) is closed and reported as
    // EINVAL; open follows symbolic links, so a link to a regular file passes.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    if ((flags & O_NONBLOCK) == 0) (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int InternalCreateDirectory(const char* path)
{
    if (path == nullptr) return 0;
    char copy[512];
    snprintf(copy, sizeof(copy), "%s", path);
    const mode_t mode = 0755;  // never world-writable
    // Each prefix that ends before a slash is created in turn: a/b/c makes a, then a/b, then a/b/c
    // after the loop. Starting at the second character keeps a leading / from being tried as an
    // empty name. snprintf cuts paths longer than 511 characters.
    for (char* p = copy + 1; *p != '\0'; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        if (access(copy, F_OK) != 0) (void)mkdir(copy, mode);
        *p = '/';
    }
    // mkdir failures are not reported; 0 comes back whether or not the directory now exists.
    if (access(copy, F_OK) != 0) (void)mkdir(copy, mode);
    return 0;
}

int RemoveFile(const char* path) { return path == nullptr ? -1 : remove(path); }

int RenameFile(const char* from, const char* to) { return from == nullptr || to == nullptr ? -1 : rename(from, to); }

int ForeachDir(char* directory, std::vector<std::string>* files)
{
    if (files == nullptr || directory == nullptr) return -1;
    DIR* dir = opendir(directory);
    if (dir == nullptr) return -1;
    while (struct dirent* entry = readdir(dir)) {
        char path[512];
        snprintf(path, sizeof(path), "%s/%s", directory, entry->d_name);
        struct stat st;
        // lstat does not follow links, so a symbolic link to a directory is listed as a file
        // rather than walked. Entries lstat cannot read are skipped, failures in sub-directories
        // are ignored, and paths appear in readdir order.
        if (lstat(path, &st) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            files->push_back(path);
        } else if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            (void)ForeachDir(path, files);
        }
    }
    closedir(dir);
    return 0;
}

int zvtoolsGetPageSize() { return getpagesize(); }

std::string RandStr(int length)
{
    std::string text;
    // Lowercase letters only. rand is not seeded here, and a zero or negative length gives an
    // empty string.
    for (int i = 0; i < length; ++i) text += static_cast<char>('a' + rand() % 26);
    return text;
}

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

namespace {
bool IsSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }
int Lower(char c) { return tolower(static_cast<unsigned char>(c)); }
}  // namespace

char* LTrim(char* text)
{
    // Returns a pointer into the same buffer past the leading spaces; nothing is written.
    if (text == nullptr) return text;
    while (*text != '\0' && IsSpace(*text)) ++text;
    return text;
}

char* RTrim(char* text)
{
    if (text == nullptr) return text;
    size_t n = strlen(text);
    // Walk back from the last character; the first is never touched.
    for (size_t i = n; i > 1 && IsSpace(text[i - 1]); --i) text[i - 1] = '\0';
    return text;
}

char* Trim(char* text)
{
    if (text == nullptr || *text == '\0') return text;
    // The result may point past the start of the buffer, so a caller that allocated the text must
    // release the original pointer, not this one.
    char* start = LTrim(text);
    return RTrim(start);
}

bool icompare_pred(unsigned char a, unsigned char b) { return tolower(a) == tolower(b); }

bool icasecompare(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!icompare_pred(static_cast<unsigned char>(a[i]), static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool incasecompare(const std::string& a, const std::string& b, int n)
{
    // Compares the first n characters, but no more than b holds: a="AB", b="abc", n=2 gives true;
    // n=5 compares 3 and fails since a has only 2. A negative n compares nothing and gives true.
    size_t m = n < 0 ? 0 : std::min(static_cast<size_t>(n), b.size());
    if (a.size() < m) return false;
    for (size_t i = 0; i < m; ++i)
        if (!icompare_pred(static_cast<unsigned char>(a[i]), static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool StrCompare(const char* a, char* b)
{
    const char* x = a != nullptr ? a : "";
    const char* y = b != nullptr ? b : "";
    size_t n = strlen(x);
    // Null counts as empty text, so two nulls, or null and "", compare equal.
    if (n == 0 && *y == '\0') return true;
    if (n != strlen(y)) return false;
    return strncasecmp(x, y, n) == 0;
}

bool CompareMemory(void* a, void* b, int length)
{
    // A null a matches only length 0, and length 0 matches only a null a, so a non-null a with
    // length 0 gives false. A negative length gives true without reading either block.
    if (a == nullptr || length == 0) return a == nullptr && length == 0;
    if (length < 0) return true;
    if (b == nullptr) return false;
    return memcmp(a, b, static_cast<size_t>(length)) == 0;
}

const char* zvtools_strcasestr(const char* haystack, const char* needle)
{
    // An empty haystack gives nullptr even for an empty needle. strncasecmp stops at the
    // haystack's terminator, so a short tail never reads past it.
    if (haystack == nullptr || needle == nullptr || *haystack == '\0') return nullptr;
    if (*needle == '\0') return haystack;
    size_t n = strlen(needle);
    for (const char* p = haystack; *p != '\0'; ++p)
        if (strncasecmp(p, needle, n) == 0) return p;
    return nullptr;
}

namespace {

// Glob matcher. A star tries the rest of the pattern from every later text
// position; once such a search has failed everywhere, an earlier star cannot
// succeed with a longer match either, so `giveUp` stops those retries (this
// keeps patterns with many stars from taking exponential time).
int GlobMatch(const char* p, int plen, const char* t, int tlen, bool nocase, bool* giveUp)
{
    while (plen > 0) {
        switch (p[0]) {
            case '*': {
                // Runs of stars collapse to one; a star left as the last pattern character matches
                // the rest of the text, empty or not.
                while (plen > 1 && p[1] == '*') {
                    ++p;
                    --plen;
                }
                if (plen == 1) return 1;
                // The rest of the pattern is tried at every remaining text position, e.g. "a*c" on
                // "abxc" tries "c" against "bxc", "xc" and then "c".
                while (tlen > 0) {
                    if (GlobMatch(p + 1, plen - 1, t, tlen, nocase, giveUp)) return 1;
                    if (*giveUp) return 0;
                    ++t;
                    --tlen;
                }
                *giveUp = true;
                // Returning with giveUp set makes every enclosing star return at once instead of
                // trying its next position.
                return 0;
            }
            case '?':
                if (tlen == 0) return 0;
                ++t;
                --tlen;
                break;
            // "[^a-c]" against 'd' finds no member, then the negation turns that into a match;
            // exactly one text character is consumed either way.
            case '[': {
                if (tlen == 0) return 0;
                ++p;
                --plen;
                bool negate = plen > 0 && p[0] == '^';
                if (negate) {
                    ++p;
                    --plen;
                }
                bool match = false;
                const unsigned char c = static_cast<unsigned char>(t[0]);
                for (;;) {
                    // An escaped character in a set is compared exactly, even when nocase is set.
                    if (plen >= 2 && p[0] == '\\') {
                        ++p;
                        --plen;
                        if (static_cast<unsigned char>(p[0]) == c) match = true;
                    } else if (plen == 0) {
                        // The set ran to the end of the pattern: it ends there.
                        --p;
                        // Backing up by one lets the step after the switch land at the pattern's
                        // end, so plen becomes 0 rather than negative.
                        ++plen;
                        break;
                    } else if (p[0] == ']') {
                        break;
                    } else if (plen >= 3 && p[1] == '-') {
                        int lo = static_cast<unsigned char>(p[0]);
                        int hi = static_cast<unsigned char>(p[2]);
                        int x = c;
                        if (lo > hi) std::swap(lo, hi);
                        if (nocase) {
                            lo = tolower(lo);
                            hi = tolower(hi);
                            x = tolower(x);
                        }
                        p += 2;
                        plen -= 2;
                        if (x >= lo && x <= hi) match = true;
                    } else if (nocase ? Lower(p[0]) == tolower(c) : static_cast<unsigned char>(p[0]) == c) {
                        match = true;
                    }
                    ++p;
                    --plen;
                }
                if (negate) match = !match;
                if (!match) return 0;
                ++t;
                --tlen;
                break;
            }
            // A backslash escapes the next character; a backslash that is the last pattern
            // character is matched literally.
            case '\\':
                if (plen >= 2) {
                    ++p;
                    --plen;
                }
                [[fallthrough]];
            default:
                if (tlen == 0) return 0;
                if (nocase ? Lower(p[0]) != Lower(t[0]) : p[0] != t[0]) return 0;
                ++t;
                --tlen;
                break;
        }
        ++p;
        --plen;
        // Once the text is used up only stars may remain: "ab*" matches "ab", "ab?" does not.
        if (tlen == 0) {
            while (plen > 0 && p[0] == '*') {
                ++p;
                --plen;
            }
            return plen == 0 ? 1 : 0;
        }
    }
    return tlen == 0 ? 1 : 0;
}

}  // namespace

// Returns 1 on a match and 0 otherwise, including for null pointers or negative lengths; any
// non-zero ignoreCase compares letters without case.
int string_match_len_re(const char* pattern, int patternLength, const char* text, int textLength, int ignoreCase)
{
    if (pattern == nullptr || text == nullptr || patternLength < 0 || textLength < 0) return 0;
    bool giveUp = false;
    return GlobMatch(pattern, patternLength, text, textLength, ignoreCase != 0, &giveUp);
}

int string_match_re(const char* pattern, const char* text, int ignoreCase)
{
    if (pattern == nullptr || text == nullptr) return 0;
    return string_match_len_re(pattern, static_cast<int>(strlen(pattern)), text, static_cast<int>(strlen(text)),
                               ignoreCase);
}

std::vector<std::string> splitString(std::string text, std::string separator)
{
    std::vector<std::string> pieces;
    if (separator.empty()) {
        if (!text.empty()) pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    // Empty pieces between adjacent separators are kept, a trailing empty piece is not: "a,,b,"
    // with "," gives "a", "", "b". An empty separator gives the whole text as one piece, or
    // nothing for empty text.
    for (size_t p = text.find(separator); p != std::string::npos; p = text.find(separator, start)) {
        pieces.push_back(text.substr(start, p - start));
        start = p + separator.size();
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

std::vector<std::string> splitStringEx(std::string& text, std::string& separator)
{
    std::vector<std::string> pieces;
    if (separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    // The separator is appended to the caller's own text, which stays changed, so every piece ends
    // at a separator: "a,b," gives "a", "b", "", and empty text gives one empty piece.
    text += separator;
    const size_t L = text.size();
    for (size_t i = 0; i < L;) {
        size_t p = text.find(separator, i);
        if (p == std::string::npos) break;
        pieces.push_back(text.substr(i, p - i));
        i = p + separator.size();
    }
    return pieces;
}

// ---------------------------------------------------------------------------
// Number parsing and classification
// ---------------------------------------------------------------------------

namespace {

bool AllOf(const std::string& text, size_t from, int (*pred)(int))
{
    // An empty range counts as true, which is why isDigitString("") is true while isDecString("")
    // is false.
    for (size_t i = from; i < text.size(); ++i)
        if (!pred(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

int IsBinDigit(int c) { return c == '0' || c == '1'; }
int IsDecDigit(int c) { return c >= '0' && c <= '9'; }
int IsHexDigit(int c) { return isxdigit(c); }

bool HasPrefix(const std::string& text, char lower)
{
    return text.size() >= 2 && text[0] == '0' && (text[1] == lower || text[1] == toupper(lower));
}

}  // namespace

// At least one digit must follow the prefix: "0x" alone and "0x1G" are both rejected; the prefix
// letter may be upper or lower case.
bool isHexString(std::string text) { return text.size() > 2 && HasPrefix(text, 'x') && AllOf(text, 2, IsHexDigit); }

bool isBinString(std::string text) { return text.size() > 2 && HasPrefix(text, 'b') && AllOf(text, 2, IsBinDigit); }

bool isDecString(std::string text) { return !text.empty() && AllOf(text, 0, IsDecDigit); }

bool isDigitString(std::string text) { return AllOf(text, 0, IsDecDigit); }

bool isHexAndDigitString(std::string text) { return isHexString(text) || isBinString(text) || isDecString(text); }

int String2Int(const char* text)
{
    if (text == nullptr) return -1;
    std::string s(text);
    // strtol in base 16 accepts the 0x prefix itself, while binary text is parsed from after its
    // 0b. Out-of-range values are clamped by strtol and then narrowed to int. Text with signs or
    // spaces gives 0; null gives -1.
    if (isHexString(s)) return static_cast<int>(strtol(text, nullptr, 16));
    if (isBinString(s)) return static_cast<int>(strtol(text + 2, nullptr, 2));
    if (isDecString(s)) return static_cast<int>(strtol(text, nullptr, 10));
    return 0;
}

long long String2Int64(const char* text)
{
    if (text == nullptr) return -1;
    std::string s(text);
    if (isHexString(s)) return static_cast<long long>(strtoull(text, nullptr, 16));
    if (isBinString(s)) return static_cast<long long>(strtoull(text + 2, nullptr, 2));
    if (isDecString(s)) return static_cast<long long>(strtoull(text, nullptr, 10));
    return 0;
}

// Digits are not checked: strtoull stops at the first invalid character, so "12ab" gives 12 and
// "xyz" gives 0, and a leading minus negates, so "-1" gives the largest 64-bit value.
unsigned long long PackStringToU64(std::string& text)
{
    if (HasPrefix(text, 'x')) return strtoull(text.c_str(), nullptr, 16);
    if (HasPrefix(text, 'b')) return strtoull(text.c_str() + 2, nullptr, 2);
    return strtoull(text.c_str(), nullptr, 10);
}

// Only the low 32 bits of the 64-bit parse are kept.
unsigned PackStringToU32(std::string& text) { return static_cast<unsigned>(PackStringToU64(text)); }

bool ParseDecimalU32(const std::string& text, unsigned& value)
{
    // Ten digits is the length of 4294967295, the largest 32-bit value, and ten digits still fit
    // the 64-bit accumulator, so the check below catches 4294967296 to 9999999999. Signs and
    // spaces are rejected, and value is untouched on failure.
    if (text.empty() || text.size() > 10) return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    value = static_cast<unsigned>(v);
    return true;
}

int PackStringToU64Strictly(std::string text, unsigned long long& value)
{
    // value is written only when the whole text is valid; strtoull clamps overlong digit strings
    // to its maximum instead of failing.
    if (isHexString(text)) {
        value = strtoull(text.c_str(), nullptr, 16);
    } else if (isBinString(text)) {
        value = strtoull(text.c_str() + 2, nullptr, 2);
    } else if (isDecString(text)) {
        value = strtoull(text.c_str(), nullptr, 10);
    } else {
        return -1;
    }
    return 0;
}

int PackStringVectorToU8Vector(std::vector<std::string>& texts, unsigned first, std::vector<unsigned char>& bytes)
{
    // Appends to bytes from texts[first] on and returns the total size of bytes, earlier contents
    // included. The first "0x" and then the first "0X" are removed wherever they occur and switch
    // to base 16; without them each digit pair is read in base 10.
    for (size_t i = first; i < texts.size(); ++i) {
        std::string s = texts[i];
        int base = 10;
        size_t at = s.find("0x");
        if (at != std::string::npos) {
            s.erase(at, 2);
            base = 16;
        }
        at = s.find("0X");
        if (at != std::string::npos) {
            s.erase(at, 2);
            base = 16;
        }
        // Pairs of digits from the right end: least significant byte first.
        for (size_t d = s.size(); d > 0; d = d >= 2 ? d - 2 : 0) {
            // "0x1234" pushes 0x34 then 0x12; an odd count leaves a lone leading digit, so "0x123"
            // pushes 0x23, 0x01. Decimal "1234" pushes 34 then 12. stoull throws
            // std::invalid_argument on a chunk with no valid digit.
            std::string chunk = d == 1 ? s.substr(0, 1) : s.substr(d - 2, 2);
            bytes.push_back(static_cast<unsigned char>(std::stoull(chunk, nullptr, base) & 0xff));
        }
    }
    return static_cast<int>(bytes.size());
}

// ---------------------------------------------------------------------------
// Byte packing (little-endian)
// ---------------------------------------------------------------------------

namespace {

template <typename T>
void PackLe(T value, unsigned width, std::vector<unsigned char>& bytes)
{
    // width bytes are pushed, lowest first: 0x0102 with width 2 pushes 0x02 then 0x01. The U8 form
    // keeps only the low byte.
    for (unsigned i = 0; i < width; ++i) bytes.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
}

template <typename T>
T UnpackLe(const unsigned char* bytes, unsigned position)
{
    T v = 0;
    // No bounds check here; each caller guards position itself.
    for (unsigned i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(bytes[position + i]) << (8 * i));
    return v;
}

// The vector forms also stop at the end of the vector.
template <typename T>
T UnpackLeVector(const std::vector<unsigned char>& bytes, unsigned position)
{
    // The first test keeps position + sizeof(T) from wrapping in 32 bits; an 8-byte read at
    // position 10 needs at least 18 bytes, else 0 is returned.
    if (position > 0xFFFFFFFFu - sizeof(T) || static_cast<size_t>(position) + sizeof(T) > bytes.size()) return 0;
    return UnpackLe<T>(bytes.data(), position);
}

}  // namespace

void PackU64ToU8Vector(unsigned long long value, std::vector<unsigned char>& bytes) { PackLe(value, 8, bytes); }
void PackU32ToU8Vector(unsigned value, std::vector<unsigned char>& bytes) { PackLe(value, 4, bytes); }
void PackU16ToU8Vector(unsigned short value, std::vector<unsigned char>& bytes) { PackLe<unsigned>(value, 2, bytes); }
void PackU8ToU8Vector(unsigned short value, std::vector<unsigned char>& bytes) { PackLe<unsigned>(value, 1, bytes); }

unsigned long long PackU8ToU64(unsigned char* bytes, unsigned position)
{
    // The pointer forms refuse only positions whose end would pass 2^32; the buffer's length is
    // unknown here, so the caller must make sure eight bytes exist at position.
    if (bytes == nullptr || position >= 0xFFFFFFF8u) return 0;
    return UnpackLe<unsigned long long>(bytes, position);
}

unsigned long long PackU8ToU64(std::vector<unsigned char>& bytes, unsigned position)
{
    return UnpackLeVector<unsigned long long>(bytes, position);
}

unsigned PackU8ToU32(unsigned char* bytes, unsigned position)
{
    if (bytes == nullptr || position >= 0xFFFFFFFCu) return 0;
    return UnpackLe<unsigned>(bytes, position);
}

unsigned PackU8ToU32(std::vector<unsigned char>& bytes, unsigned position)
{
    return UnpackLeVector<unsigned>(bytes, position);
}

unsigned short PackU8ToU16(unsigned char* bytes, unsigned position)
{
    if (bytes == nullptr || position >= 0xFFFFFFFEu) return 0;
    return UnpackLe<unsigned short>(bytes, position);
}

unsigned short PackU8ToU16(std::vector<unsigned char>& bytes, unsigned position)
{
    return UnpackLeVector<unsigned short>(bytes, position);
}

std::string PackU8ToCharString(std::vector<unsigned char>& bytes, unsigned first, unsigned end)
{
    std::string text;
    // Copies from first up to end (exclusive, cut to the vector's size) and stops at the first
    // zero byte, so a zero-padded field gives its text without padding; a first at or past that
    // limit gives an empty string.
    size_t stop = std::min(static_cast<size_t>(end), bytes.size());
    for (size_t i = first; i < stop && bytes[i] != 0; ++i) text += static_cast<char>(bytes[i]);
    return text;
}

// ---------------------------------------------------------------------------
// Hexadecimal text
// ---------------------------------------------------------------------------

std::string u64ToHexString(unsigned long long value)
{
    char text[24];
    // Always 16 zero-padded lowercase digits: 255 gives 0x00000000000000ff.
    snprintf(text, sizeof(text), "0x%016llx", value);
    return text;
}

std::string u32ToHexString(unsigned value)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

// Only the low nibble is used, so callers pass the high nibble shifted down; lowercase letters.
char hb2hex(unsigned char value) { return "0123456789abcdef"[value & 0x0f]; }

// Uppercase letters, unlike hb2hex; values above 15 give the char with value -1.
char hex2char(unsigned char value)
{
    if (value <= 9) return static_cast<char>('0' + value);
    if (value <= 15) return static_cast<char>('A' + value - 10);
    return static_cast<char>(-1);
}

int char2int(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A separator of 0 means none: bytes 0x0a, 0xff give "0a:ff" with ':' and "0aff" with 0.
std::string byteArray2HexString(unsigned char* bytes, unsigned long count, char separator)
{
    std::string text;
    if (bytes == nullptr) return text;
    for (unsigned long i = 0; i < count; ++i) {
        if (i > 0 && separator != 0) text += separator;
        text += hb2hex(bytes[i] >> 4);
        text += hb2hex(bytes[i]);
    }
    return text;
}

std::string byteArray2Hex(unsigned char* bytes, int count)
{
    return count <= 0 ? std::string() : byteArray2HexString(bytes, static_cast<unsigned long>(count), 0);
}

int hex2ByteArray(char* text, unsigned char* bytes)
{
    if (text == nullptr || bytes == nullptr) return 0;
    // Meant for lowercase hex digits; no character is rejected, each is mapped by this arithmetic
    // alone.
    auto value = [](char c) {
        return c >= 'a' && c <= 'f' ? c - 87 : c - 48;
    };
    int n = 0;
    // Pairs until the first character of a pair is the terminator; a lone
    // last character is taken with a zero low nibble (never read past the end).
    for (const char* p = text; *p != '\0'; p += 2) {
        // "1a2" gives 0x1a then 0x20 and returns 2, so bytes needs room for (strlen + 1) / 2
        // entries.
        int high = value(p[0]);
        int low = p[1] != '\0' ? value(p[1]) : 0;
        bytes[n++] = static_cast<unsigned char>(((high << 4) | low) & 0xff);
        if (p[1] == '\0') break;
    }
    return n;
}

// ---------------------------------------------------------------------------
// Dumps, checksums and arithmetic
// ---------------------------------------------------------------------------

void PrintMemory(const char* bytes, int count)
{
    if (bytes == nullptr || count <= 0) return;
    // Sixteen bytes per line: three characters each in the hex column, padded to 64 columns, then
    // the same bytes as text with '.' for anything not printable.
    char hex[16 * 3 + 1];
    char chars[16 + 1];
    size_t nh = 0, nc = 0;
    auto flush = [&] {
        hex[nh] = '\0';
        chars[nc] = '\0';
        char line[127];
        snprintf(line, sizeof(line), "%-64s%s \n", hex, chars);
        printf("%s", line);
        nh = nc = 0;
    };
    for (int i = 0; i < count; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        snprintf(hex + nh, sizeof(hex) - nh, "%02x ", b);
        nh += 3;
        chars[nc++] = isprint(b) ? static_cast<char>(b) : '.';
        if ((i + 1) % 16 == 0) flush();
    }
    if (nc > 0) flush();
}

void dump_data(const char* title, const void* data, int size)
{
    printf("\n%s\n", title != nullptr ? title : "");
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // Only whole 32-bit words are shown, eight per line after the byte offset; 1 to 3 trailing
    // bytes are left out. memcpy avoids unaligned reads, and words print in host byte order.
    int words = data != nullptr && size > 0 ? size / 4 : 0;
    for (int i = 0; i < words; ++i) {
        if (i % 8 == 0) printf("\n[%08lx] ", static_cast<unsigned long>(4 * i));
        uint32_t w;
        memcpy(&w, p + 4 * i, 4);
        printf("%08x ", w);
    }
    puts("\n");
}

namespace {

// The standard reflected CRC-32 table, one entry per byte value, computed at compile time so crc32
// needs no set-up call.
struct Crc32Table {
    uint32_t entry[256];
    constexpr Crc32Table() : entry()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[i] = c;
        }
    }
};
constexpr Crc32Table kCrc32Table;

}  // namespace

unsigned crc32(const unsigned char* data, unsigned length)
{
    // Empty input gives 0, which is also what the loop below yields for zero bytes.
    if (data == nullptr || length == 0) return 0;
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned i = 0; i < length; ++i) c = kCrc32Table.entry[(c ^ data[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

unsigned zvtools_murmur_hash32(const void* data, int length, unsigned seed)
{
    const uint32_t m = 0x5bd1e995u;
    const int r = 24;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    int len = data != nullptr && length > 0 ? length : 0;
    // Blocks are read as little-endian whatever the host, so hashes agree across machines. A null
    // pointer or a non-positive length hashes as empty, a value that depends only on the seed.
    uint32_t h = seed ^ static_cast<uint32_t>(len);
    while (len >= 4) {
        uint32_t k = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        p += 4;
        len -= 4;
    }
    switch (len) {
        case 3:
            h ^= static_cast<uint32_t>(p[2]) << 16;
            [[fallthrough]];
        case 2:
            h ^= static_cast<uint32_t>(p[1]) << 8;
            [[fallthrough]];
        case 1:
            h ^= p[0];
            h *= m;
            break;
        default:
            break;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

float CalculateRingBufUtilization(unsigned readIndex, unsigned writeIndex, unsigned elementCount)
{
    if (elementCount == 0) return 0.0f;
    // Indices must lie below elementCount. Adding elementCount before the modulo handles write
    // behind read: read 6, write 2, count 8 gives (2 - 6 + 8) % 8 = 4 used, 0.5. Equal indices
    // give 0.
    unsigned used = (writeIndex - readIndex + elementCount) % elementCount;
    return static_cast<float>(used) / static_cast<float>(elementCount);
}

void remove_unwanted_data(std::vector<unsigned int>& values)
{
    // Each all-ones entry is set to 0 in place; the vector keeps its size.
    for (auto& v : values)
        if (v == 0xFFFFFFFFu) v = 0;
}

}  // namespace zvtools
