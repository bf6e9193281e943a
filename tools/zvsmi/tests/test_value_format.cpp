// Value formatting of the result document.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdio>

#include <stdexcept>
#include <string>

#include "smi_data_format.h"
#include "smi_fixed.h"
#include "zvtools_log.h"

namespace {

// The comma expression switches logging off while the namespace is initialised, before any test
// runs, so formatter messages stay out of the captured output unless a test raises the level
// itself.
const bool kQuiet = (zvtools::SetLogLevel(zvtools::LOG_OFF), true);

// One formatter call: a value type, the raw field text and what should come back.
struct FormatCase {
    unsigned type;
    const char* in;
    const char* out;  // expected text (the caller presets "N/A")
    bool notNumber;   // "data string is not number" printed
};

TEST(ValueFormat, FormatDataStringByValueType)
{
    // Type 0 shows "12a" as "0.0 W": conversion keeps 12, and 12 / 1000 = 0.012 rounds to 0.0 at
    // one decimal.
    const FormatCase cases[] = {
        {0, "12345", "12.3 W", false},  {0, "4294967295", "N/A", false},  // the value -1
        {0, "-1", "N/A", false},        {0, "12a", "0.0 W", false},       // conversion stops at the letter
        {1, "3300", "3.300 V", false},  {2, "1500", "1.50 A", false},
        {2, "12a", "N/A", true},        {3, "905", "905.0 mV", false},
        {4, "905", "905 mV", false},    {5, "4567", "45.7 C", false},
        {5, "-2000", "-20.0 C", false}, {5, "20000", "N/A", false},  // outside -15000..15000
        {6, "-5", "-5.0 C", false},                                  // checked with the limits of type 5
        {6, "15001", "N/A", false},     {7, "1000000000", "1000 MHz", false},
        {8, "2500", "2.5 A", false},    {9, "5000", "5 KHz", false},
        {10, "456", "45.6 C", false},   {11, "7500000", "7.5 W", false},
        {12, "42", "42 mA", false},     {13, "text kept", "text kept", false},
        {21, "0x12", "0x12", false},
    };
    CSmiDataFormat f;
    for (const FormatCase& c : cases) {
        // Preset as the caller does, so a row expecting "N/A" passes whether the formatter writes
        // it or leaves the string untouched.
        std::string out = "N/A";
        // Only type 2 with a non-numeric field prints the notice; every other row must print
        // nothing.
        testing::internal::CaptureStdout();
        f.FormatDataString(c.type, out, c.in);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.out) << "type " << c.type << " input " << c.in;
        EXPECT_EQ(printed, c.notNumber ? "data string is not number\n" : "") << "type " << c.type;
    }
}

// A reading the card did not give reaches the formatter as an empty or
// non-numeric field: it shows as not available and never throws.
TEST(ValueFormat, FieldsWithoutANumberShowAsNotAvailable)
{
    CSmiDataFormat f;
    // 4294967296 is 2^32 and -2147483649 is one below the smallest int, so both fall outside any
    // 32-bit reading.
    for (const char* in : {"", "abc", " ", "999999999999999999999999", "4294967296", "-2147483649"}) {
        for (unsigned type : {0u, 1u, 5u, 10u, 11u}) {
            // Preset to a real reading, so "N/A" here can only come from the formatter itself.
            std::string out = "12.3 W";
            EXPECT_NO_THROW(f.FormatDataString(type, out, in)) << type << " '" << in << "'";
            EXPECT_EQ(out, "N/A") << type << " '" << in << "'";
        }
    }
}

// The range refusal is printed only at ERROR level, so the level is raised here and switched back
// off at the end for the later tests.
TEST(ValueFormat, RangeRefusalLogsAtErrorLevel)
{
    zvtools::SetLogLevel(zvtools::ERROR);
    CSmiDataFormat f;
    struct Case {
        unsigned type;
        int value;
        int precision;
        const char* text;
        bool logged;
    };
    // Type 0 and type 2 log their refusal, while type 5 takes -1 as in range and still shows it as
    // missing.
    const Case cases[] = {
        {0, -1, 1, "N/A", true},   // -1 is a huge unsigned reading
        {5, -1, 1, "N/A", false},  // accepted by the range, shown as missing
        {0, 2500000, 2, "2.50", false},    {5, -1500, 1, "-15.0", false},
        {7, 1500000000, 0, "1500", false}, {2, 200001, 1, "N/A", true},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const std::string text = f.FormatCheckedValue(c.type, c.value, c.precision);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(text, c.text) << c.type << " " << c.value;
        EXPECT_EQ(printed, c.logged ? "[ERROR:] the range check error.\n" : "") << c.type << " " << c.value;
    }
    zvtools::SetLogLevel(zvtools::LOG_OFF);
}

TEST(ValueFormat, ByteSizesAndBandwidth)
{
    CSmiDataFormat f;
    // A size moves up a unit only above 1024 of the lower one: 1024 stays "1024.00B", 1025 becomes
    // "1.00KB", and 1073741824 stays "1024.00MB".
    EXPECT_EQ(f.FormatByteSize(0), "0.00B");
    EXPECT_EQ(f.FormatByteSize(1024), "1024.00B");
    EXPECT_EQ(f.FormatByteSize(1025), "1.00KB");
    EXPECT_EQ(f.FormatByteSize(1048577), "1.00MB");
    EXPECT_EQ(f.FormatByteSize(1073741824), "1024.00MB");
    EXPECT_EQ(f.FormatByteSize(1073741825), "1.00GB");
    // The unit index runs 0 to 3 (B, KB, MB, GB); 4 and -1 give "N/A".
    EXPECT_EQ(f.FormatByteSizeByUnit(1536, 1), "1.50KB");
    EXPECT_EQ(f.FormatByteSizeByUnit(3ull << 30, 3), "3.00GB");
    EXPECT_EQ(f.FormatByteSizeByUnit(10, 0), "10.00B");
    EXPECT_EQ(f.FormatByteSizeByUnit(10, 4), "N/A");
    EXPECT_EQ(f.FormatByteSizeByUnit(10, -1), "N/A");
    // Bandwidth switches to GB/s only above 1000 MB/s, dividing by 1000: 12345 gives 12.345, shown
    // as 12.35.
    EXPECT_EQ(f.FormatBandwidth(1000), "1000 MB/s");
    EXPECT_EQ(f.FormatBandwidth(1001), "1.00 GB/s");
    EXPECT_EQ(f.FormatBandwidth(12345), "12.35 GB/s");
}

TEST(ValueFormat, UsagePercent)
{
    CSmiDataFormat f;
    // The arguments are total and free: (1000 - 250) / 1000 is 75.00 percent used, and a zero
    // total gives "N/A".
    EXPECT_EQ(f.FormatUsagePercent(1000, 250), "75.00");
    EXPECT_EQ(f.FormatUsagePercent(1000, 1000), "0.00");
    EXPECT_EQ(f.FormatUsagePercent(0, 5), "N/A");
    zvtools::SetLogLevel(zvtools::ERROR);
    testing::internal::CaptureStdout();
    // Only the start of the logged line is checked, since the rest carries the computed value.
    EXPECT_EQ(f.FormatUsagePercent(1000, 2000), "100.00");  // free above total wraps
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("[ERROR:] the use per is ", 0), 0u);
    zvtools::SetLogLevel(zvtools::LOG_OFF);
}

TEST(ValueFormat, TimestampIsShownInUtcPlusEight)
{
    CSmiDataFormat f;
    // Clock time is UTC plus 8 hours: 0 ns shows 08:00, and 57600 s (16 h) reaches midnight of the
    // next day.
    EXPECT_EQ(f.FormatTimestampNs(0), "1970-01-01:08:00:00");
    EXPECT_EQ(f.FormatTimestampNs(57600ull * 1000000000ull), "1970-01-02:00:00:00");
    EXPECT_EQ(f.FormatTimestampNs(1700000000123456789ull), "2023-11-15:06:13:20");
}

TEST(ValueFormat, CodeTables)
{
    CSmiDataFormat f;
    // Core codes 0 to 28 have names and 29 is past the table.
    EXPECT_EQ(f.GetCoreNames(0), std::vector<std::string>{"SMCU"});
    EXPECT_EQ(f.GetCoreNames(9), std::vector<std::string>{"LMCU7"});
    EXPECT_EQ(f.GetCoreNames(18), std::vector<std::string>{"VDMCU0"});
    EXPECT_EQ(f.GetCoreNames(28), std::vector<std::string>{"VDSP3"});
    EXPECT_EQ(f.GetCoreNames(29), std::vector<std::string>{"N/A"});
    // Codes 2 and 48 fall outside the table as "unknown", while 11 is inside it with an empty
    // text.
    EXPECT_EQ(f.TransVideoEncErrToStr(0), "Hardware reset begin");
    EXPECT_EQ(f.TransVideoEncErrToStr(11), "");
    EXPECT_EQ(f.TransVideoEncErrToStr(27), "ERROR Invalid argument");
    EXPECT_EQ(f.TransVideoEncErrToStr(25), "VCEncStrmEncodeExt: ERROR Invalid input busLumaStab");
    EXPECT_EQ(f.TransVideoEncErrToStr(70), "ERROR decoder ring buffer empty");
    EXPECT_EQ(f.TransVideoEncErrToStr(48), "unknown");
    EXPECT_EQ(f.TransVideoEncErrToStr(2), "unknown");
}

TEST(ValueFormat, UnitLookupLeavesUnknownTypesAlone)
{
    CSmiDataFormat f;
    float divisor = 7.0f;
    std::string unit = "keep";
    // Type 13 has no unit entry, so both outputs must keep what the caller put in them.
    f.GetValueUnit(13, divisor, unit);
    EXPECT_EQ(divisor, 7.0f);
    EXPECT_EQ(unit, "keep");
    f.GetValueUnit(11, divisor, unit);
    EXPECT_EQ(divisor, 1000000.0f);
    EXPECT_EQ(unit, " W");
    std::string out;
    // The reading becomes a float before dividing by 1000, and precision 0 then rounds 4294967.5
    // up to 4294968.
    f.FormatUnsignedValueWithUnit(0, 4294967295u, 0, out);  // single precision: 4294967.5
    EXPECT_EQ(out, "4294968 W");
}

TEST(ValueFormat, BytesToHexStringsReadsLastByteFirst)
{
    CSmiDataFormat f;
    // Each byte is written in hex without leading zeros, last byte first: {01, 0a} gives "a" then
    // "1".
    EXPECT_EQ(f.BytesToHexStrings({std::string("\x01\x0a", 2), std::string("\xff\x00\x10", 3)}),
              (std::vector<std::string>{"0xa1", "0x100ff"}));
    testing::internal::CaptureStdout();
    // The zero byte prints nothing, so only "ok" and the newline come out.
    f.PrintBytes({'o', 0, 'k'});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ok\n");
}

}  // namespace

// The fixed-point writer against printf itself: every reading a unit table
// row can show around its usual range, a spread over the whole int range, and
// the values that sit exactly on a rounding tie.
TEST(FixedText, SameTextAsPrintf)
{
    // The reference text: printf with the float widened to double at precision p.
    const auto printf_text = [](float v, int p) {
        char text[352];
        std::snprintf(text, sizeof(text), "%.*f", p, static_cast<double>(v));
        return std::string(text);
    };
    const float divisors[] = {1.0f, 10.0f, 100.0f, 1000.0f, 1024.0f, 1000000.0f, 1048576.0f, 1073741824.0f};
    int checked = 0;
    int mismatches = 0;
    const auto check = [&](float v, int p) {
        ++checked;
        const std::string want = printf_text(v, p);
        const std::string got = smi::FixedText(v, p);
        // Only the first ten mismatches are reported, to keep a broken writer's output readable,
        // and all are still counted.
        if (got != want && ++mismatches <= 10) ADD_FAILURE() << v << " at " << p << ": " << got << " != " << want;
    };
    for (float d : divisors)
        for (int p = 0; p <= 3; ++p) {
            // Every integer reading from -20000 to 20000 divided by each row's divisor.
            for (int i = -20000; i <= 20000; ++i) check(static_cast<float>(i) / d, p);
            // A stride of 104729 * 97 = 10158713 samples about 420 points over the 32-bit range,
            // and the cast to int makes the upper half negative.
            for (uint32_t x = 12345; x < 0xFFFF0000u; x += 104729u * 97u)
                check(static_cast<float>(static_cast<int>(x)) / d, p);
        }
    // Exact ties such as 0.5 and 2.5, signed zeros, denormals and values near the float limits, at
    // precisions up to 9.
    for (int p = 0; p <= 9; ++p)
        for (float v : {0.0f,        -0.0f,         0.5f,    1.5f,    2.5f,   -2.5f,   0.125f,
                        0.375f,      -0.0625f,      1e-30f,  -1e-30f, 1e-45f, 3.4e38f, -3.4e38f,
                        16777216.0f, 4294967296.0f, 1.8e16f, 0.05f,   0.15f,  0.25f,   999.9995f})
            check(v, p);
    // Any mismatch fails here too, with the number of values checked.
    EXPECT_EQ(mismatches, 0) << "of " << checked;
}
