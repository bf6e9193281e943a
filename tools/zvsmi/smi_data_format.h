// The result document of one command task, and the value formatting its
// printers use.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zvtools_json.h"

// One row of the command format table: value type and pairs per table line.
struct T_CMD_VALUE_FORMAT {
    char name[32];
    int32_t valueType;
    int32_t itemsPerRow;
};
extern const T_CMD_VALUE_FORMAT tCmdValueFormat[21];

// Writes the whole document of `json` as compact text and a line end.
void PrintJson(zvtools::CZvtoolsJson& json);

// Plain-output headers of one die's block (nothing in JSON mode).
int Kx9PrintEntryHeader(unsigned entry, const char* aicId, const char* sn, const char* pciBus);
int Kx5PrintEntryHeader(unsigned entry, const char* devId, const char* dieId, const char* dieIndex);

class CSmiDataFormat {
public:
    using PairList = std::vector<std::pair<std::string, std::string>>;
    using TextMap = std::unordered_map<std::string, std::string>;

    CSmiDataFormat();
    virtual ~CSmiDataFormat();

    // Entry building.
    void AppendEntry(const char* cmd, const PairList& header, const PairList& data, bool skip);
    void AppendEntryFromMaps(const char* cmd, const TextMap& header, const TextMap& data, bool skip);
    void AddDataMember(const char* name, const PairList& pairs);
    void CommitEntry(const char* cmd, const PairList& header);
    unsigned char AddRecord(const char* name, const std::vector<std::string>& values,
                            const std::vector<std::string>& keys, bool print);
    void AttachData();

    // Output.
    void PrintDeviceEntries(int json);
    void AddTableItem(int perRow, unsigned long index, std::string name, std::string value, bool flush);
    void AddTableItemFitted(int perRow, unsigned long index, std::string name, std::string value, bool flush);
    int GetCmdValueType(const std::string& cmd);
    int GetCmdItemsPerRow(const std::string& cmd);
    // Prints the entries finished since the last call as one document, then
    // starts the next document empty.
    void OutputJson();
    // The JSON document of one live-monitor pass, {"data": [...]} with the
    // entries appended since the last pass (an empty list when there were
    // none); the next pass starts with none.
    std::string TakePassDocument();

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

    PairList vecTableItems;
    int32_t nRowLen = 0;
    uint64_t nTotalLen = 0;
    int32_t nMaxRowLen = 0;
    int64_t nPadWidth = 4;
    zvtools::CZvtoolsJson jsonDoc;
    zvtools::CZvtoolsJson jsonEntries;
    zvtools::CZvtoolsJson jsonCurData;
    int32_t nMaxValueLen = 0;
    int32_t nMaxNameLen = 0;
    int32_t nEntryIndex = 0;
    zvtools::CZvtoolsJson jsonOutput;
    zvtools::CZvtoolsJson jsonOutArray;
};
