// The result document of one command task, and the value formatting its
// printers use.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CSmiDataFormat {
public:
    CSmiDataFormat();
    virtual ~CSmiDataFormat();

    // Value formatting (no state of the object is used).
    void FormatDataString(unsigned type, std::string& out, const std::string& in);
    void GetValueUnit(unsigned type, float& divisor, std::string& unit);
    void FormatValueWithUnit(unsigned type, int value, int precision, std::string& out);
    void FormatUnsignedValueWithUnit(unsigned type, unsigned value, int precision, std::string& out);
    int CheckValueRange(unsigned type, int32_t value);
    std::string FormatCheckedValue(unsigned type, int value, int precision);
    void GetRangeDivisor(unsigned type, float& divisor);
    std::string FormatByteSize(uint64_t bytes);
    std::string FormatByteSizeByUnit(uint64_t bytes, int unit);
    std::string FormatBandwidth(uint64_t mbPerSecond);
    std::string FormatUsagePercent(uint64_t total, uint64_t free);
    std::string FormatTimestampNs(uint64_t ns);
    std::string TransVideoEncErrToStr(unsigned code);
    std::vector<std::string> GetCoreNames(unsigned index);
    std::vector<std::string> BytesToHexStrings(const std::vector<std::string>& list);
    void PrintBytes(const std::vector<uint8_t>& bytes);
};
