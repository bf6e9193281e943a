// The frame the sensor printers share: attach the entries, react to JSON
// mode and to a missing "data" member, format the readings in place, and in
// plain mode print each entry's header and values.
#pragma once

#include <functional>
#include <string>

#include <rapidjson/document.h>

#include "smi_print.h"

namespace smi_print {

using rapidjson::Value;

enum class Chip { kKx9, kKx5 };
enum class OnJson { kPrintAndReturn, kReturn, kFormatOnly, kFormatAndPrint };
enum class OnMissing { kStdout, kErrorLog, kNothing };

// Formats one member (position counted from 0); false leaves it unchanged.
using FormatMember = std::function<bool(CSmiDataFormat& doc, const Value& entry, const std::string& name,
                                        size_t position, const std::string& raw, std::string& out)>;
using PlainValues = std::function<void(const Value& entry)>;

struct Frame {
    Chip chip;
    OnJson json;
    OnMissing missing;
    FormatMember format;       // empty: no formatting
    PlainValues plain;         // values after the header, plain mode only
    bool headerFirst = false;  // header before formatting (getpwr)
};

int RunFrame(const PrintDoc& doc, const Frame& frame);

// Member text of an object ("" when absent or not a string).
std::string Text(const Value& object, const char* name);
// data[name] of an entry.
std::string DataText(const Value& entry, const char* name);
bool JsonMode();
void PrintHeader(CSmiDataFormat& doc, Chip chip, const Value& entry);
void ReportMissingData(OnMissing reaction);
// FormatDataString of `raw` with "N/A" as the starting text.
std::string Formatted(CSmiDataFormat& doc, unsigned type, const std::string& raw);

}  // namespace smi_print
