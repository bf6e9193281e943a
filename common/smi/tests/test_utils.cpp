/*
 * Checks the zvtools string, number, byte, hex, checksum, dump and file helpers, mostly through
 * tables of inputs and expected results. Several cases also check what a call leaves in the
 * caller's buffer, string or vector, not just what it returns. One glob case bounds the run time
 * of a pattern with many stars. The file tests run inside a ScratchDir path and also compare
 * against /proc and sysconf.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "zvtools_utils.h"
#include "capture_stdout.h"
#include "zv_scratch.h"

using namespace zvtools;

namespace {

using Bytes = std::vector<unsigned char>;
using Strings = std::vector<std::string>;

}  // namespace

// The trim functions change the buffer in place and return a pointer into it. For Trim on "  ab
// ", the returned pointer skips the two leading spaces while a terminator cuts the trailing ones,
// so the buffer reads "  ab".
TEST(UtilsTrim, TrimFamily)
{
    struct Case {
        const char* fn;
        const char* in;
        const char* result;  // text at the returned pointer
        const char* buffer;  // text left at the start of the caller's buffer
    } cases[] = {
        {"Trim", "  ab  ", "ab", "  ab"},
        {"Trim", "   ", "", "   "},
        {"Trim", "", "", ""},
        {"Trim", "\tx\n", "x", "\tx"},
        {"LTrim", "  ab  ", "ab  ", "  ab  "},
        {"LTrim", " \t ", "", " \t "},
        {"RTrim", " ", " ", " "},  // the first character is never touched
        {"RTrim", "ab \t\n", "ab", "ab"},
        {"RTrim", "  ", " ", " "},
    };
    for (const auto& c : cases) {
        char buf[32];
        // A writable copy is needed because the functions write terminators into their argument.
        snprintf(buf, sizeof(buf), "%s", c.in);
        char* r = strcmp(c.fn, "Trim") == 0 ? Trim(buf) : strcmp(c.fn, "LTrim") == 0 ? LTrim(buf) : RTrim(buf);
        EXPECT_STREQ(r, c.result) << c.fn << "(\"" << c.in << "\")";
        EXPECT_STREQ(buf, c.buffer) << c.fn << "(\"" << c.in << "\")";
    }
}

TEST(UtilsCompare, CaseInsensitiveComparisons)
{
    struct IncCase {
        const char* a;
        const char* b;
        int n;
        bool want;
    } inc[] = {
        {"AB", "abc", 5, false},  {"ABCD", "abc", 5, true},  {"x", "", 3, true},  {"abc", "xyz", 0, true},
        {"KR3B", "kr3", 3, true}, {"KR3B", "kr4", 3, false}, {"", "a", 1, false},
    };
    for (const auto& c : inc) EXPECT_EQ(incasecompare(c.a, c.b, c.n), c.want) << c.a << " / " << c.b << " / " << c.n;

    struct IcaseCase {
        const char* a;
        const char* b;
        bool want;
    } ica[] = {{"KR3B", "kr3b", true}, {"KR3B", "kr3", false}, {"", "", true}, {"a1", "A2", false}};
    for (const auto& c : ica) EXPECT_EQ(icasecompare(c.a, c.b), c.want) << c.a << " / " << c.b;

    // StrCompare is case-insensitive and treats null like an empty string, so null against "" or
    // against null is true, while "" against "aB" is false.
    char ab[] = "aB", empty[] = "", abc[] = "abc";
    EXPECT_TRUE(StrCompare(nullptr, empty));
    EXPECT_TRUE(StrCompare(nullptr, nullptr));
    EXPECT_TRUE(StrCompare("Ab", ab));
    EXPECT_FALSE(StrCompare("Ab", abc));
    EXPECT_FALSE(StrCompare("", ab));

    char x[] = "abcd", y[] = "abcd", z[] = "abce";
    EXPECT_FALSE(CompareMemory(x, y, 0));  // 0 bytes of a non-null block
    EXPECT_TRUE(CompareMemory(nullptr, y, 0));
    EXPECT_FALSE(CompareMemory(nullptr, y, 4));
    EXPECT_TRUE(CompareMemory(x, z, -1));
    EXPECT_TRUE(CompareMemory(x, y, 4));
    EXPECT_FALSE(CompareMemory(x, z, 4));
    // Only the first three bytes are compared, and "abc" matches in both blocks.
    EXPECT_TRUE(CompareMemory(x, z, 3));

    const char* hay = "Card KR3B found";
    EXPECT_EQ(zvtools_strcasestr(hay, "kr3b"), hay + 5);
    // An empty needle returns the haystack's start, but an empty haystack gives null even for an
    // empty needle.
    EXPECT_EQ(zvtools_strcasestr(hay, ""), hay);
    EXPECT_EQ(zvtools_strcasestr("", ""), nullptr);
    EXPECT_EQ(zvtools_strcasestr(hay, "kr9"), nullptr);
    EXPECT_EQ(zvtools_strcasestr(nullptr, "a"), nullptr);
    EXPECT_EQ(zvtools_strcasestr(hay, nullptr), nullptr);
}

// string_match_re returns 1 on a match and 0 otherwise, and nocase 1 folds letter case, ranges
// included.
TEST(UtilsGlob, PatternTable)
{
    struct Case {
        const char* pattern;
        const char* text;
        int nocase;
        int want;
    } cases[] = {
        {"*.log", "a.LOG", 1, 1},
        {"*.log", "a.LOG", 0, 0},
        {"[^a-c]x", "dx", 0, 1},
        {"[^a-c]x", "bx", 0, 0},
        {"*", "", 0, 1},
        {"***", "", 0, 1},
        {"?", "", 0, 0},
        {"a\\*", "a*", 0, 1},
        {"a\\*", "ab", 0, 0},
        {"", "", 0, 1},
        {"", "a", 0, 0},
        {"a*", "a", 0, 1},
        {"*a", "", 0, 0},
        {"h?llo", "hello", 0, 1},
        {"h[ae]llo", "hallo", 0, 1},
        {"h[ae]llo", "hillo", 0, 0},
        {"[c-a]", "b", 0, 1},  // reversed range bounds
        {"[A-C]", "b", 1, 1},  // range lower-cased when ignoring case
        {"[A-C]", "b", 0, 0},
        {"[\\]]", "]", 0, 1},  // escaped character inside a set
        {"[\\A]", "a", 1, 0},  // the escaped one compares exactly
        {"[abc", "b", 0, 1},   // a set without ']' ends at the pattern's end
        {"x\\", "x\\", 0, 1},  // a lone trailing backslash is itself
        {"*b*", "aaab", 0, 1},
        {"a*b*c", "axxbyyc", 0, 1},
        {"a*b*c", "axxbyy", 0, 0},
        {"zv*_ctl", "zvtools0_ctl", 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(string_match_re(c.pattern, c.text, c.nocase), c.want)
            << "pattern \"" << c.pattern << "\" text \"" << c.text << "\" nocase " << c.nocase;
    // Lengths bound both texts.
    EXPECT_EQ(string_match_len_re("abXX", 2, "abYY", 2, 0), 1);
}

// 4096 'a's can never match a pattern ending in 'b'. Retrying each of nine stars at every position
// would grow steeply, so the match must finish within 100 ms.
TEST(UtilsGlob, ManyStarsStayFast)
{
    std::string text(4096, 'a');
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(string_match_re("*a*a*a*a*a*a*a*a*a*b", text.c_str(), 0), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 100);
}

// splitString keeps inner empty fields, drops a trailing empty one and gives nothing for empty
// text. splitStringEx keeps the trailing empty field and gives one empty field for empty text.
TEST(UtilsSplit, SplitForms)
{
    struct Case {
        const char* text;
        const char* sep;
        Strings plain;
        Strings ex;
    } cases[] = {
        {"a,,b,", ",", {"a", "", "b"}, {"a", "", "b", ""}},
        {",a", ",", {"", "a"}, {"", "a"}},
        {"a", ",", {"a"}, {"a"}},
        {"", ",", {}, {""}},
        {"pci_name:[x]*numa:[0]", "*", {"pci_name:[x]", "numa:[0]"}, {"pci_name:[x]", "numa:[0]"}},
        {"a::b::", "::", {"a", "b"}, {"a", "b", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitString(c.text, c.sep), c.plain) << "\"" << c.text << "\"";
        std::string text = c.text, sep = c.sep;
        EXPECT_EQ(splitStringEx(text, sep), c.ex) << "\"" << c.text << "\"";
        // The separator is appended to the caller's string, so "a,,b," becomes "a,,b,,".
        EXPECT_EQ(text, std::string(c.text) + c.sep);  // the caller's text keeps the separator
    }
}

// Needs "0x" plus at least one hex digit for hex. Note that an empty text counts as a digit string
// but not as decimal.
TEST(UtilsNumbers, Classification)
{
    struct Case {
        const char* text;
        bool hex, bin, dec, digit, any;
    } cases[] = {
        {"0x1F", true, false, false, false, true},  {"0X1f", true, false, false, false, true},
        {"0x", false, false, false, false, false},  {"0x1g", false, false, false, false, false},
        {"0b101", false, true, false, false, true}, {"0B2", false, false, false, false, false},
        {"0b", false, false, false, false, false},  {"123", false, false, true, true, true},
        {"", false, false, false, true, false},     {"-5", false, false, false, false, false},
        {"12a", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isHexString(c.text), c.hex) << c.text;
        EXPECT_EQ(isBinString(c.text), c.bin) << c.text;
        EXPECT_EQ(isDecString(c.text), c.dec) << c.text;
        EXPECT_EQ(isDigitString(c.text), c.digit) << c.text;
        EXPECT_EQ(isHexAndDigitString(c.text), c.any) << c.text;
    }
}

// String2Int and String2Int64 give 0 for text they reject, including leading spaces and signs, and
// -1 for null. "0x1ffffffff" fits only the 64-bit form, so String2Int gives -1 for it.
TEST(UtilsNumbers, Conversions)
{
    struct IntCase {
        const char* text;
        int i32;
        long long i64;
    } ints[] = {
        {"0x1F", 31, 31},
        {"0b101", 5, 5},
        {"-5", 0, 0},
        {"12a", 0, 0},
        {"0x", 0, 0},
        {"", 0, 0},
        {"42", 42, 42},
        {" 42", 0, 0},
        {"0x1ffffffff", -1, 0x1ffffffffLL},
        {"0xffffffffffffffff", -1, -1},
    };
    for (const auto& c : ints) {
        EXPECT_EQ(String2Int(c.text), c.i32) << c.text;
        EXPECT_EQ(String2Int64(c.text), c.i64) << c.text;
    }
    EXPECT_EQ(String2Int(nullptr), -1);
    EXPECT_EQ(String2Int64(nullptr), -1);

    struct PackCase {
        const char* text;
        unsigned long long u64;
        unsigned u32;
    } packs[] = {
        {"0x1ffffffff", 0x1ffffffffULL, 0xFFFFFFFFu},
        {" 42", 42, 42},
        {"12ab", 12, 12},
        {"0b1012", 5, 5},
        {"0B11", 3, 3},
        {"-1", 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFu},
        {"xyz", 0, 0},
        {"0XfF", 255, 255},
    };
    for (const auto& c : packs) {
        std::string t = c.text;
        EXPECT_EQ(PackStringToU64(t), c.u64) << c.text;
        EXPECT_EQ(PackStringToU32(t), c.u32) << c.text;
    }

    struct StrictCase {
        const char* text;
        int ret;
        unsigned long long value;
    } strict[] = {
        {"0B11", 0, 3}, {"0x10", 0, 16}, {"99", 0, 99}, {"", -1, 7}, {" 1", -1, 7}, {"0x", -1, 7}, {"1.5", -1, 7},
    };
    for (const auto& c : strict) {
        // v starts at 7, so each failing case (ret -1) can show the value was left untouched.
        unsigned long long v = 7;
        EXPECT_EQ(PackStringToU64Strictly(c.text, v), c.ret) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(UtilsNumbers, ByteTextsToBytes)
{
    // Each text becomes bytes, least significant first. Decimal text pairs its digits as decimal
    // values: "1234" gives 34 then 12. A first index past the end adds nothing.
    struct Case {
        Strings texts;
        unsigned first;
        Bytes want;
    } cases[] = {
        {{"0x1234"}, 0, {0x34, 0x12}},
        {{"0x123"}, 0, {0x23, 0x01}},  // odd digit count: pairs, then the leading digit
        {{"1234"}, 0, {34, 12}},
        {{""}, 0, {}},
        {{"cmd", "0X0a", "7"}, 1, {0x0a, 7}},
        {{"0x1"}, 5, {}},
    };
    for (const auto& c : cases) {
        Strings texts = c.texts;
        Bytes out{0xEE};  // appended to, never cleared
        // The return value is out's final size, so the expected count includes the pre-filled
        // byte.
        EXPECT_EQ(PackStringVectorToU8Vector(texts, c.first, out), static_cast<int>(c.want.size() + 1));
        EXPECT_EQ(Bytes(out.begin() + 1, out.end()), c.want);
    }
    Strings bad{"0xzz"};
    Bytes out;
    // Text with non-hex digits after "0x" throws instead of returning a count.
    EXPECT_THROW(PackStringVectorToU8Vector(bad, 0, out), std::invalid_argument);
}

TEST(UtilsBytes, LittleEndianPacking)
{
    Bytes b;
    // Each value is appended lowest byte first. PackU8ToU8Vector keeps only the low byte, 0x34 of
    // 0x1234.
    PackU64ToU8Vector(0x0102030405060708ULL, b);
    PackU32ToU8Vector(0xA1B2C3D4u, b);
    PackU16ToU8Vector(0xBEEF, b);
    PackU8ToU8Vector(0x1234, b);
    EXPECT_EQ(b, (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 0xD4, 0xC3, 0xB2, 0xA1, 0xEF, 0xBE, 0x34}));

    // Reads back from offsets 0, 8 and 12 in both the vector and raw-pointer forms.
    EXPECT_EQ(PackU8ToU64(b, 0), 0x0102030405060708ULL);
    EXPECT_EQ(PackU8ToU32(b, 8), 0xA1B2C3D4u);
    EXPECT_EQ(PackU8ToU16(b, 12), 0xBEEF);
    EXPECT_EQ(PackU8ToU64(b.data(), 0), 0x0102030405060708ULL);
    EXPECT_EQ(PackU8ToU32(b.data(), 8), 0xA1B2C3D4u);
    EXPECT_EQ(PackU8ToU16(b.data(), 12), 0xBEEF);

    unsigned char le[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(PackU8ToU32(le, 0), 0x12345678u);
    // Positions that would wrap the 32-bit index read nothing.
    EXPECT_EQ(PackU8ToU32(le, 0xFFFFFFFCu), 0u);
    EXPECT_EQ(PackU8ToU64(le, 0xFFFFFFF8u), 0u);
    EXPECT_EQ(PackU8ToU16(le, 0xFFFFFFFEu), 0u);
    // The vector forms stop at the vector's end.
    Bytes four(le, le + 4);
    // Four bytes starting at offset 1 run past the end, so the read gives 0.
    EXPECT_EQ(PackU8ToU32(four, 1), 0u);
    EXPECT_EQ(PackU8ToU64(four, 0), 0u);

    Bytes text{'K', 'R', '3', 'B', 0, 'x', 'y'};
    // The end index is exclusive and is clamped to the size. Text stops at the first NUL, so 0..7
    // yields "KR3B". An equal start and end gives "".
    EXPECT_EQ(PackU8ToCharString(text, 0, 7), "KR3B");
    EXPECT_EQ(PackU8ToCharString(text, 1, 3), "R3");
    EXPECT_EQ(PackU8ToCharString(text, 5, 7), "xy");
    EXPECT_EQ(PackU8ToCharString(text, 3, 3), "");
    EXPECT_EQ(PackU8ToCharString(text, 5, 100), "xy");
}

TEST(UtilsHex, HexTexts)
{
    // Fixed width, lowercase, zero padded, with a 0x prefix.
    EXPECT_EQ(u32ToHexString(0xAB), "0x000000ab");
    EXPECT_EQ(u64ToHexString(0x1234), "0x0000000000001234");
    EXPECT_EQ(u64ToHexString(~0ULL), "0xffffffffffffffff");

    struct NibbleCase {
        unsigned char v;
        char hb, hc;
    } nibbles[] = {{0, '0', '0'}, {9, '9', '9'}, {10, 'a', 'A'}, {15, 'f', 'F'}, {0x1F, 'f', static_cast<char>(-1)}};
    for (const auto& c : nibbles) {
        // hb2hex uses the low four bits (0x1F gives 'f'). hex2char gives uppercase and -1 above
        // 15.
        EXPECT_EQ(hb2hex(c.v), c.hb) << int(c.v);
        EXPECT_EQ(hex2char(c.v), c.hc) << int(c.v);
    }
    struct CharCase {
        unsigned char c;
        int v;
    } chars[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'f', 15}, {'g', -1}, {' ', -1}};
    for (const auto& c : chars) EXPECT_EQ(char2int(c.c), c.v) << c.c;

    unsigned char bytes[] = {0x0A, 0xFF};
    // A separator of 0 means none. A length of zero or below gives an empty string.
    EXPECT_EQ(byteArray2HexString(bytes, 2, ':'), "0a:ff");
    EXPECT_EQ(byteArray2HexString(bytes, 2, 0), "0aff");
    EXPECT_EQ(byteArray2HexString(bytes, 0, ':'), "");
    EXPECT_EQ(byteArray2Hex(bytes, 2), "0aff");
    EXPECT_EQ(byteArray2Hex(bytes, -1), "");

    unsigned char out[4] = {};
    char t1[] = "0aff";
    // Returns the count of bytes written, two hex digits per byte.
    EXPECT_EQ(hex2ByteArray(t1, out), 2);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    char t2[] = "";
    EXPECT_EQ(hex2ByteArray(t2, out), 0);
}

TEST(UtilsChecks, ChecksumsAndRatios)
{
    const unsigned char check[] = "123456789";
    EXPECT_EQ(crc32(check, 9), 0xCBF43926u);  // the standard check value
    // A zero length gives 0.
    EXPECT_EQ(crc32(check, 0), 0u);
    const unsigned char a[] = "a";
    EXPECT_EQ(crc32(a, 1), 0xE8B7BE43u);

    // MurmurHash2: empty with seed 0 mixes to 0; the tail bytes count unsigned.
    EXPECT_EQ(zvtools_murmur_hash32("", 0, 0), 0u);
    unsigned char hi[] = {0x80}, lo[] = {0x00};
    EXPECT_NE(zvtools_murmur_hash32(hi, 1, 0), zvtools_murmur_hash32(lo, 1, 0));
    EXPECT_NE(zvtools_murmur_hash32("abcd", 4, 0), zvtools_murmur_hash32("abcd", 4, 1));
    // The same input and seed always give the same hash.
    EXPECT_EQ(zvtools_murmur_hash32("abcdefg", 7, 42), zvtools_murmur_hash32("abcdefg", 7, 42));

    struct RingCase {
        unsigned r, w, n;
        float want;
    } rings[] = {{10, 5, 20, 0.75f}, {5, 5, 20, 0.0f}, {0, 10, 20, 0.5f}, {3, 4, 0, 0.0f}, {0xFFFFFFFFu, 1, 4, 0.5f}};
    for (const auto& c : rings)
        EXPECT_FLOAT_EQ(CalculateRingBufUtilization(c.r, c.w, c.n), c.want) << c.r << "," << c.w << "," << c.n;

    std::vector<unsigned> v{1, 0xFFFFFFFFu, 2};
    remove_unwanted_data(v);
    // Entries equal to 0xFFFFFFFF become 0 in place, and the size stays the same.
    EXPECT_EQ(v, (std::vector<unsigned>{1, 0, 2}));
}

TEST(UtilsDumps, ConsoleDumps)
{
    // Hex bytes are padded to 64 columns, then the characters follow with non-printables shown as
    // '.'. Seventeen bytes take two lines, which means 16 bytes per line.
    std::string out = CaptureStdout([] { PrintMemory("AB\x01", 3); });
    char want[128];
    snprintf(want, sizeof(want), "%-64s%s \n", "41 42 01 ", "AB.");
    EXPECT_EQ(out, want);
    EXPECT_EQ(CaptureStdout([] { PrintMemory("x", 0); }), "");
    std::string seventeen(17, 'z');
    out = CaptureStdout([&] { PrintMemory(seventeen.c_str(), 17); });
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);

    unsigned words[9] = {1, 2, 3, 4, 5, 6, 7, 8, 0xdeadbeef};
    out = CaptureStdout([&] { dump_data("T", words, 38); });  // 38 bytes: 9 whole words
    // Eight words per line. Each line starts with its byte offset in hex, so the second line
    // starts at 0x20 = 32.
    EXPECT_EQ(out,
              "\nT\n\n[00000000] 00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008 "
              "\n[00000020] deadbeef \n\n");
}

TEST(UtilsFiles, DirectoriesAndPaths)
{
    zvtest::ScratchDir scratch("zvutils-");
    std::string root = scratch.path();
    std::string deep = root + "/a/b/c";
    EXPECT_EQ(InternalCreateDirectory(deep.c_str()), 0);
    EXPECT_TRUE(IsExistFile(deep.c_str()));
    struct stat st;
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0002, 0u);  // not world-writable
    // A null path returns 0 and creates nothing.
    EXPECT_EQ(InternalCreateDirectory(nullptr), 0);

    std::ofstream(root + "/a/f1") << "x";
    std::ofstream(root + "/a/b/c/f2") << "y";
    ASSERT_EQ(symlink("/nonexistent", (root + "/a/link").c_str()), 0);
    std::vector<std::string> files;
    // ForeachDir takes a mutable char*, so the path is copied into a NUL-terminated vector.
    std::vector<char> dir(root.begin(), root.end());
    dir.push_back('\0');
    // Files are collected recursively with full paths and directories left out. The dangling
    // symlink is still listed.
    EXPECT_EQ(ForeachDir(dir.data(), &files), 0);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (Strings{root + "/a/b/c/f2", root + "/a/f1", root + "/a/link"}));
    // A null output vector or a missing directory both return -1.
    EXPECT_EQ(ForeachDir(dir.data(), nullptr), -1);
    char missing[] = "/nonexistent-zv-dir";
    EXPECT_EQ(ForeachDir(missing, &files), -1);

    EXPECT_EQ(RenameFile((root + "/a/f1").c_str(), (root + "/a/f3").c_str()), 0);
    EXPECT_EQ(RenameFile(nullptr, "x"), -1);
    EXPECT_EQ(RemoveFile((root + "/a/f3").c_str()), 0);
    EXPECT_FALSE(IsExistFile((root + "/a/f3").c_str()));
    EXPECT_EQ(RemoveFile(nullptr), -1);

    char path[] = "/opt/bin/tool";
    EXPECT_STREQ(GetBaseName(path), "tool");
    char path2[] = "/opt/bin/tool";
    EXPECT_STREQ(GetDirName(path2), "/opt/bin");

    char work[512];
    // Expected to be the directory of the running executable, which is /proc/self/exe with its
    // last component removed.
    GetWorkPath(work, sizeof(work));
    char exe[512] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    std::string exeDir(exe);
    exeDir.resize(exeDir.rfind('/'));
    EXPECT_STREQ(work, exeDir.c_str());

    EXPECT_EQ(RandStr(0), "");
    std::string r = RandStr(12);
    EXPECT_EQ(r.size(), 12u);
    // RandStr uses lowercase letters only.
    EXPECT_EQ(r.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(zvtoolsGetPageSize(), static_cast<int>(sysconf(_SC_PAGESIZE)));
}
