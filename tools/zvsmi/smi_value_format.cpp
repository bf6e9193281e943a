// Value formatting of the result document: units, range checks, byte sizes,
// percentages, time stamps and code tables.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

#include "smi_data_format.h"
#include "smi_fixed.h"
#include "zvtools_log.h"

namespace {

// Divisor, unit and display precision per value type.
struct TValueUnit {
    // The value is divided by this before printing; for example, type 0 with 12345 mW gives
    // 12.345, which prints as "12.3 W" at precision 1.
    float divisor;
    const char* unit;
    // The number of decimals FormatDataString uses; the FormatValueWithUnit pair take their
    // precision from the caller instead.
    int precision;
};

// Indexed by the type argument. For type 13 or above, FormatDataString copies its input through
// unchanged and GetValueUnit leaves the caller's divisor and unit as they were.
const TValueUnit kValueUnits[] = {
    {1000.0f, " W", 1},       // 0 power in mW
    {1000.0f, " V", 3},       // 1 voltage in mV
    {1000.0f, " A", 2},       // 2 current in mA
    {1.0f, " mV", 1},         // 3 voltage in mV
    {1.0f, " mV", 0},         // 4 voltage in mV
    {100.0f, " C", 1},        // 5 temperature in 0.01 degree
    {1.0f, " C", 1},          // 6 temperature in degrees
    {1000000.0f, " MHz", 0},  // 7 frequency in Hz
    {1000.0f, " A", 1},       // 8 current in mA
    {1000.0f, " KHz", 0},     // 9 frequency in Hz
    {10.0f, " C", 1},         // 10 temperature in 0.1 degree
    {1000000.0f, " W", 1},    // 11 power in microwatts
    {1.0f, " mA", 0},         // 12 current in mA
};
// 13 entries, so the valid types are 0 to 12.
constexpr unsigned kValueTypes = sizeof(kValueUnits) / sizeof(kValueUnits[0]);

// Divisors of the range-checked values, types 0 to 7.
const float kRangeDivisors[] = {1000000.0f, 1000.0f, 1000.0f, 1000.0f, 1.0f, 100.0f, 1.0f, 1000000.0f};
// 8 entries; GetRangeDivisor leaves the caller's divisor unchanged for type 8 and above.
constexpr unsigned kRangeTypes = sizeof(kRangeDivisors) / sizeof(kRangeDivisors[0]);

// 29 names, indexed 0 to 28 by GetCoreNames.
const char* const kCoreNames[] = {
    "SMCU",   "CMCU",   "LMCU0",  "LMCU1",  "LMCU2",  "LMCU3", "LMCU4", "LMCU5", "LMCU6",  "LMCU7",
    "ODSP0",  "ODSP1",  "ODSP2",  "ODSP3",  "ODSP4",  "ODSP5", "ODSP6", "ODSP7", "VDMCU0", "VDMCU1",
    "VDMCU2", "VEMCU0", "VEMCU1", "VEMCU2", "VEMCU3", "VDSP0", "VDSP1", "VDSP2", "VDSP3",
};

// Built on first use; TransVideoEncErrToStr gives "unknown" for any code not listed here, for
// example 2 to 10 or 48 to 60.
const std::map<unsigned, const char*>& VideoStatusTexts()
{
    static const std::map<unsigned, const char*> texts = {
        {0, "Hardware reset begin"},
        {1, "Hardware reset end"},
        {11, ""},
        {12, "ERROR Null argument"},
        {13, "ERROR Invalid argument"},
        {14, "VCEncStrmEncode: ERROR Invalid status"},
        {15, "VCEncStrmEncode: ERROR Invalid gopSize"},
        {16, "VCEncStrmEncode: ERROR Invalid coding type"},
        {17, "VCEncStrmEncode: ERROR Invalid output stream buffer"},
        {18, "VCEncStrmEncode: ERROR Too small output stream buffer"},
        {19, "VCEncStrmEncode: multi-segment not support multi-core"},
        {20, "VCEncSetCodingCtrl: ERROR Invalid frame type for baseline profile"},
        {21, "VCEncStrmEncode : ERROR Invalid input busChromaV"},
        {22, "VCEncStrmEncode: ERROR Invalid input busChromaU"},
        {23, "VCEncStrmEncodeExt: ERROR Invalid input busLumaStab"},
        {24, "VCEncStrmEncodeExt: ERROR Invalid input format"},
        {25, "VCEncStrmEncodeExt: ERROR Invalid input busLumaStab"},
        {26, "ERROR Memery error"},
        {27, "ERROR Invalid argument"},
        {28, "ERROR Ewl Memery error"},
        {29, "ERROR Revert FrameNum Update on output buffer overflow"},
        {30, "ERROR Hardware bus error"},
        {31, "ERROR Hardware data error"},
        {32, "ERROR hardware timeout"},
        {33, "ERROR Hardware reserved"},
        {34, "ERROR System error"},
        {35, "ERROR Instance error"},
        {36, "ERROR Hrd error"},
        {37, "ERROR Hardware reset"},
        {38, "ERROR Hash len mismatch"},
        {39, "ERROR FW reset"},
        {40, "ERROR Instance check mismatch"},
        {41, "ERROR zuvurivcmd_isr failed. im reset dev->hwregs"},
        {42, "ERROR  VCEncStrmEncodeExt_mcu_V2"},
        {43, "ERROR  HandleEncoderIsr failed"},
        {44, "FAILED hang reset zuvurivcmd_isr failed irq"},
        {45, "ERROR zuvurivcmd_isr error timeout"},
        {46, "ERROR vemcu halt mode time out"},
        {47, "Error vemcu not recv irq"},
        {61, "ERRORR decoder reserved"},
        {62, "ERROR smcu start decoder timeout"},
        {63, "ERROR decoder init failed"},
        {64, "ERROR ring buf address is null"},
        {65, "ERROR ring buffer full"},
        {66, "ERROR decoder recv error data"},
        {67, "ERROR decoder null param"},
        {68, "ERROR decoder dma handle exception"},
        {69, "ERROR decoder reset"},
        {70, "ERROR decoder ring buffer empty"},
    };
    return texts;
}

// `value` with `precision` decimals, as std::fixed prints it (the stream
// prints a float as a double with "%.*f"); without building a stream for
// every value.
template <typename T>
std::string Fixed(T value, int precision)
{
    char text[352];  // the widest double in "%f" with the widest precision used here
    const int n = std::snprintf(text, sizeof(text), "%.*f", precision, static_cast<double>(value));
    // An snprintf error or a truncated result falls back to a stream, which prints the same text
    // without a size limit.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(text)) {
        std::ostringstream s;
        s << std::fixed << std::setprecision(precision) << value;
        return s.str();
    }
    // The length comes from snprintf, so the buffer is not scanned again for its end.
    return std::string(text, static_cast<size_t>(n));
}

// Readings are floats: written without printf, to the same text.
std::string Fixed(float value, int precision) { return smi::FixedText(value, precision); }

// Also true for an empty string; a sign, a space or a decimal point makes it false, so "-5" and "
// 5" both fail.
bool DigitsOnly(const std::string& s)
{
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

// Example: type 0 with "12345" parses to 12345 and prints as "12.3 W". On the early returns below
// (a non-digit type 2 input, or a failed temperature range check) out is left as it was.
void CSmiDataFormat::FormatDataString(unsigned type, std::string& out, const std::string& in)
{
    if (type >= kValueTypes) {
        out = in;
        return;
    }
    // Only type 2 insists on digits; an empty text passes DigitsOnly and becomes "N/A" below.
    if (type == 2 && !DigitsOnly(in)) {
        std::cout << "data string is not number" << std::endl;
        return;
    }
    // The leading number of the text, as std::stoul reads it. A field that
    // holds none (a reading the card did not give) or one that does not fit
    // 32 bits shows as not available; no conversion failure leaves the command.
    errno = 0;
    char* end = nullptr;
    // strtoll stops at the first character that is not a digit, so "42abc" reads as 42; leading
    // spaces and a sign are accepted.
    const long long parsed = in.empty() ? 0 : std::strtoll(in.c_str(), &end, 10);
    // The accepted range is INT32_MIN to UINT32_MAX, so both signed and unsigned 32-bit readings
    // get through.
    if (in.empty() || end == in.c_str() || errno == ERANGE || parsed < INT32_MIN ||
        parsed > static_cast<long long>(UINT32_MAX)) {
        out = "N/A";
        return;
    }
    // Values above INT32_MAX wrap to negative numbers: 4294967295 becomes -1, which
    // FormatValueWithUnit then shows as "N/A".
    const int value = static_cast<int>(static_cast<uint32_t>(parsed));
    // Both temperature types are checked with rule 5 (-15000 to 15000), whatever their divisor;
    // type 6 with "20000" fails and leaves out unchanged.
    if ((type == 5 || type == 6) && CheckValueRange(5, value) != 0) return;
    FormatValueWithUnit(type, value, kValueUnits[type].precision, out);
}

// For an unknown type the caller's starting values (1.0 and an empty unit in this file's callers)
// stay in place.
void CSmiDataFormat::GetValueUnit(unsigned type, float& divisor, std::string& unit)
{
    if (type >= kValueTypes) return;
    divisor = kValueUnits[type].divisor;
    unit = kValueUnits[type].unit;
}

// -1 means not available. Example: type 5 with 2534 is 25.34 after dividing by 100, which prints
// as "25.3 C".
void CSmiDataFormat::FormatValueWithUnit(unsigned type, int value, int precision, std::string& out)
{
    float divisor = 1.0f;
    std::string unit;
    GetValueUnit(type, divisor, unit);
    if (value == -1) {
        out = "N/A";
        return;
    }
    out = Fixed(static_cast<float>(value) / divisor, precision) + unit;
}

// There is no -1 check here, so 4294967295 is printed as a number.
void CSmiDataFormat::FormatUnsignedValueWithUnit(unsigned type, unsigned value, int precision, std::string& out)
{
    float divisor = 1.0f;
    std::string unit;
    GetValueUnit(type, divisor, unit);
    out = Fixed(static_cast<float>(value) / divisor, precision) + unit;
}

// Returns 0 when the value is in range and 1 (with a log entry) when it is not; types outside 0 to
// 7 always pass. Every type except 5 compares the value as unsigned, so -1 becomes 4294967295 and
// fails.
int CSmiDataFormat::CheckValueRange(unsigned type, int32_t value)
{
    const uint32_t u = static_cast<uint32_t>(value);
    bool ok = true;
    switch (type) {
        case 0:
            ok = u <= 1000000000u;
            break;
        case 1:
        case 3:
        case 4:
            ok = u <= 100000u;
            break;
        case 2:
            ok = u <= 200000u;
            break;
        case 5:
            ok = value >= -15000 && value <= 15000;
            break;
        case 6:
            ok = u <= 15000u;
            break;
        case 7:
            ok = u <= 4000000000u;
            break;
        default:
            break;
    }
    if (ok) return 0;
    ZV_LOG(zvtools::ERROR, "[%s:] the range check error.\n");
    return 1;
}

std::string CSmiDataFormat::FormatCheckedValue(unsigned type, int value, int precision)
{
    // For type 5, -1 passes the range check and is caught by the second test; for the other
    // checked types it has already failed the range check. The divisors come from kRangeDivisors,
    // not kValueUnits (type 0 divides by 1000000 here, not 1000), and no unit is appended.
    if (CheckValueRange(type, value) != 0 || value == -1) return "N/A";
    float divisor = 1.0f;
    GetRangeDivisor(type, divisor);
    return Fixed(static_cast<float>(value) / divisor, precision);
}

void CSmiDataFormat::GetRangeDivisor(unsigned type, float& divisor)
{
    if (type < kRangeTypes) divisor = kRangeDivisors[type];
}

// The thresholds are strict: 1024 bytes prints as "1024.00B", while 1536 prints as "1.50KB".
std::string CSmiDataFormat::FormatByteSize(uint64_t bytes)
{
    constexpr uint64_t kGiB = 1ull << 30;
    constexpr uint64_t kMiB = 1ull << 20;
    constexpr uint64_t kKiB = 1ull << 10;
    const double n = static_cast<double>(bytes);
    if (bytes > kGiB) return Fixed(n / kGiB, 2) + "GB";
    if (bytes > kMiB) return Fixed(n / kMiB, 2) + "MB";
    if (bytes > kKiB) return Fixed(n / kKiB, 2) + "KB";
    return Fixed(n, 2) + "B";
}

std::string CSmiDataFormat::FormatByteSizeByUnit(uint64_t bytes, int unit)
{
    static const char* const kUnits[] = {"B", "KB", "MB", "GB"};
    // Example: unit 2 with 3145728 bytes divides by 1 << 20 and gives "3.00MB".
    if (unit < 0 || unit > 3) return "N/A";
    const double n = static_cast<double>(bytes) / static_cast<double>(1ull << (10 * unit));
    return Fixed(n, 2) + kUnits[unit];
}

std::string CSmiDataFormat::FormatBandwidth(uint64_t mbPerSecond)
{
    // Up to 1000 the value is printed as a whole number of MB/s; above that it is divided by 1000,
    // so 1500 gives "1.50 GB/s".
    if (mbPerSecond <= 1000) return std::to_string(mbPerSecond) + " MB/s";
    return Fixed(static_cast<float>(mbPerSecond) / 1000.0f, 2) + " GB/s";
}

// Returns the used share as a number with two decimals and no percent sign: total 200 and free 50
// give "75.00". If free exceeds total, the unsigned subtraction wraps, the share goes above 1, and
// the result is clamped to "100.00".
std::string CSmiDataFormat::FormatUsagePercent(uint64_t total, uint64_t free)
{
    if (total == 0) {
        ZV_LOG(zvtools::ERROR, "[%s:] Input totalSize is used as dividend, it can't be zero.\n");
        return "N/A";
    }
    const double share = static_cast<double>(total - free) / static_cast<double>(total);
    double percent = share * 100.0;
    if (share > 1.0) {
        ZV_LOG(zvtools::ERROR, "[%s:] the use per is %f error.\n", share);
        percent = 100.0;
    }
    return Fixed(percent, 2);
}

std::string CSmiDataFormat::FormatTimestampNs(uint64_t ns)
{
    // The sub-second part is dropped, and the fixed shift with gmtime_r makes the result
    // independent of the host's time zone: 0 ns gives "1970-01-01:08:00:00".
    const time_t seconds = static_cast<time_t>(ns / 1000000000ull) + 28800;  // shown in UTC+8
    struct tm parts {};
    gmtime_r(&seconds, &parts);
    // The 19-character stamp of a four-digit year and its terminator fit in 25 bytes.
    char text[25] = {0};
    std::strftime(text, sizeof(text), "%Y-%m-%d:%H:%M:%S", &parts);
    return text;
}

std::string CSmiDataFormat::TransVideoEncErrToStr(unsigned code)
{
    const auto& texts = VideoStatusTexts();
    const auto it = texts.find(code);
    return it == texts.end() ? "unknown" : it->second;
}

std::vector<std::string> CSmiDataFormat::GetCoreNames(unsigned index)
{
    // The result always holds exactly one element; an index of 29 or more gives "N/A".
    if (index < sizeof(kCoreNames) / sizeof(kCoreNames[0])) return {kCoreNames[index]};
    return {"N/A"};
}

std::vector<std::string> CSmiDataFormat::BytesToHexStrings(const std::vector<std::string>& list)
{
    std::vector<std::string> out;
    for (const std::string& bytes : list) {
        std::ostringstream s;
        s << "0x" << std::hex;
        // Bytes are printed from last to first and without zero padding: the string {0x01, 0x0A}
        // prints as "0xa1".
        for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) s << static_cast<unsigned>(static_cast<uint8_t>(*it));
        out.push_back(s.str());
    }
    return out;
}

void CSmiDataFormat::PrintBytes(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (uint8_t b : bytes) {
        // Zero bytes are dropped wherever they occur, not only at the end.
        if (b != 0) text.push_back(static_cast<char>(b));
    }
    std::cout << text << std::endl;
}
