// Printers: the frame the sensor printers share, and the generic printers.
#include "smi_print.h"

#include <iostream>

#include "smi_data_format.h"
#include "smi_device_select.h"
#include "smi_print_frame.h"
#include "zvtools_log.h"

namespace smi_print {

std::string Text(const Value& object, const char* name)
{
    // An empty string comes back for a non-object, a missing member or a non-string value. The
    // copy uses the stored length, so embedded NUL bytes are kept.
    if (!object.IsObject()) return "";
    const auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString()) return "";
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

std::string DataText(const Value& entry, const char* name)
{
    if (!entry.IsObject()) return "";
    const auto it = entry.FindMember("data");
    if (it == entry.MemberEnd()) return "";
    return Text(it->value, name);
}

bool JsonMode() { return SmiDeviceSelect()->bJson; }

void PrintHeader(CSmiDataFormat& doc, Chip chip, const Value& entry)
{
    // Every entry in one RunFrame pass gets this same doc.nEntryIndex, because nothing here
    // changes it.
    const unsigned index = static_cast<unsigned>(doc.nEntryIndex);
    if (chip == Chip::kKx9) {
        Kx9PrintEntryHeader(index, Text(entry, "aicId").c_str(), Text(entry, "SN").c_str(),
                            Text(entry, "pci_bus").c_str());
    } else {
        Kx5PrintEntryHeader(index, Text(entry, "devId").c_str(), Text(entry, "dieId").c_str(),
                            Text(entry, "dieIndex").c_str());
    }
}

void ReportMissingData(OnMissing reaction)
{
    switch (reaction) {
        case OnMissing::kStdout:
            std::cout << "Member 'data' not found." << std::endl;
            break;
        case OnMissing::kErrorLog:
            ZV_LOG(zvtools::ERROR, "[%s:] Member 'data' not found.\n");
            break;
        case OnMissing::kNothing:
            break;
    }
}

std::string Formatted(CSmiDataFormat& doc, unsigned type, const std::string& raw)
{
    // The result stays "N/A" unless FormatDataString writes into `out`.
    std::string out = "N/A";
    doc.FormatDataString(type, out, raw);
    return out;
}

int RunFrame(const PrintDoc& ptr, const Frame& frame)
{
    CSmiDataFormat& doc = *ptr;
    // The JSON modes run in order. kPrintAndReturn prints the document untouched, kReturn prints
    // nothing, and a missing "data" is reported by frame.missing, though kFormatAndPrint still
    // prints the document.
    doc.AttachData();
    const bool json = JsonMode();
    if (json && frame.json == OnJson::kPrintAndReturn) {
        PrintJson(doc.jsonDoc);
        return 0;
    }
    if (json && frame.json == OnJson::kReturn) return 0;
    if (!doc.jsonDoc.HasMember("data")) {
        ReportMissingData(frame.missing);
        if (json && frame.json == OnJson::kFormatAndPrint) PrintJson(doc.jsonDoc);
        return 0;
    }
    Value& entries = (*doc.jsonDoc.GetValue())["data"];
    auto& alloc = doc.jsonDoc.GetDocument()->GetAllocator();
    // A "data" value that is not an array counts as zero entries.
    const rapidjson::SizeType n = entries.IsArray() ? entries.Size() : 0;
    for (rapidjson::SizeType e = 0; e < n; ++e) {
        Value& entry = entries[e];
        if (frame.headerFirst && !json) PrintHeader(doc, frame.chip, entry);
        if (frame.format && entry.IsObject()) {
            const auto data = entry.FindMember("data");
            if (data != entry.MemberEnd() && data->value.IsObject()) {
                size_t position = 0;
                // `position` counts every member, including those the format callback declines, so
                // it stays the member's index in "data".
                for (auto m = data->value.MemberBegin(); m != data->value.MemberEnd(); ++m, ++position) {
                    const std::string name(m->name.GetString(), m->name.GetStringLength());
                    // A member that is not a string reaches the callback as an empty text.
                    const std::string raw = m->value.IsString() ? m->value.GetString() : "";
                    std::string out;
                    // A false return leaves the member as it was; otherwise its value is replaced
                    // in place by a copy of `out` made with the document's allocator.
                    if (!frame.format(doc, entry, name, position, raw, out)) continue;
                    m->value.SetString(out.c_str(), static_cast<rapidjson::SizeType>(out.size()), alloc);
                }
            }
        }
        // In JSON mode nothing is printed per entry; the whole document is printed once after the
        // loop.
        if (json) continue;
        if (!frame.headerFirst) PrintHeader(doc, frame.chip, entry);
        if (frame.plain) frame.plain(entry);
    }
    if (json && frame.json == OnJson::kFormatAndPrint) PrintJson(doc.jsonDoc);
    return 0;
}

}  // namespace smi_print

int Kx9PrintGeneric(PrintDoc doc)
{
    doc->AttachData();
    // PrintDeviceEntries gets 1 in JSON mode and 0 otherwise; the Kx5 variant below does the same.
    doc->PrintDeviceEntries(smi_print::JsonMode() ? 1 : 0);
    return 0;
}

int Kx5PrintGeneric(PrintDoc doc)
{
    doc->AttachData();
    doc->PrintDeviceEntries(smi_print::JsonMode() ? 1 : 0);
    return 0;
}
