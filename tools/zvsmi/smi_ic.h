// Chip support: per chip kind, a map from command word to its parameter
// check and a map from command word to its printer.
//
// A task builds the chip object of a die's kind for one call:
//
//     CKX9 chip("gettemp", pDataFormat);   // kind 1
//     chip.PrintData();
//
// or uses the helpers below, which pick the class from the channel's chip
// kind (0 kx5, 1 kx9; any other kind gets no chip object).
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CSmiDataFormat;
namespace zvtools {
class CSMI;
}

// Checks the positional parameters of a set command, sets bits of the
// selection mask and fills slots of the value array (unsigned 32-bit words).
// 0 accepts; -1 reports a conversion the check could not complete (the
// caller must then send nothing). Malformed or out-of-range input is refused
// with a message and ends the process with a non-zero status.
using ParamCheckFunc = int (*)(std::vector<std::string> args, std::bitset<32>& mask, void* values);
// Formats and prints the entries of a result document.
using DataPrintFunc = int (*)(std::shared_ptr<CSmiDataFormat> doc);

using CheckTable = std::vector<std::pair<const char*, ParamCheckFunc>>;
using PrintTable = std::vector<std::pair<const char*, DataPrintFunc>>;

// The command maps, as rows in insertion order.
const CheckTable& Kx9CheckTable();
const CheckTable& Kx5CheckTable();
const PrintTable& Kx9PrintTable();
const PrintTable& Kx5PrintTable();

class CIcBase {
public:
    CIcBase(const char* name, std::shared_ptr<CSmiDataFormat> doc);
    virtual ~CIcBase();

    std::string strName;
    std::shared_ptr<CSmiDataFormat> spDataFormat;
};

class CKX9 : public CIcBase {
public:
    CKX9(const char* name, std::shared_ptr<CSmiDataFormat> doc);
    ~CKX9() override;

    void InitCommandMaps();
    int CheckParam(std::vector<std::string> args, std::bitset<32>& mask, void* values);
    int PrintData();

    std::unordered_map<std::string, DataPrintFunc> mapPrint;
    std::unordered_map<std::string, ParamCheckFunc> mapCheck;
};

class CKX5 : public CIcBase {
public:
    CKX5(const char* name, std::shared_ptr<CSmiDataFormat> doc);
    ~CKX5() override;

    void InitCommandMaps();
    int CheckParam(std::vector<std::string> args, std::bitset<32>& mask, void* values);
    virtual int PrintData();

    std::unordered_map<std::string, DataPrintFunc> mapPrint;
    std::unordered_map<std::string, ParamCheckFunc> mapCheck;
};

namespace smi {
constexpr unsigned kChipKx5 = 0;
constexpr unsigned kChipKx9 = 1;
// Result of the helpers when the chip kind has no chip class.
constexpr int kNoChip = -2;

// The chip kind of a die's firmware channel.
unsigned ChipKind(const zvtools::CSMI* smi);
// CheckParam / PrintData of the chip object of `kind` for `word`.
int CheckParamFor(unsigned kind, const char* word, const std::shared_ptr<CSmiDataFormat>& doc,
                  const std::vector<std::string>& args, std::bitset<32>& mask, void* values);
// The same with a value vector: it is first grown to the slots the check
// of `word` may write (smi::CheckValueSlots), so no check writes past it.
int CheckParamFor(unsigned kind, const char* word, const std::shared_ptr<CSmiDataFormat>& doc,
                  const std::vector<std::string>& args, std::bitset<32>& mask, std::vector<uint32_t>& values);
int PrintDataFor(unsigned kind, const char* word, const std::shared_ptr<CSmiDataFormat>& doc);
}  // namespace smi
