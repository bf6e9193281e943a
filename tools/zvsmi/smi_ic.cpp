// Chip support: the chip base and the dispatch shared by both chip kinds.
#include "smi_ic.h"

#include <iostream>

#include "smi_check.h"
#include "smi_data_format.h"
#include "zvtools_smi.h"

namespace {

using rapidjson::Document;
using rapidjson::Value;

// Looks the word up in the chip's check map. An unknown word prints a message and returns -1
// without touching `mask` or `values`; otherwise the check's own result is returned.
int RunCheck(const std::unordered_map<std::string, ParamCheckFunc>& map, const std::string& word,
             const std::vector<std::string>& args, std::bitset<32>& mask, void* values)
{
    const auto it = map.find(word);
    if (it == map.end()) {
        std::cout << "Not support this function." << std::endl;
        return -1;
    }
    return it->second(args, mask, values);
}

// Runs the word's printer, then moves the printed entry from `jsonDoc` into `jsonOutArray`. An
// unknown word prints a message and returns -1, and nothing is added to the output.
int RunPrint(const std::unordered_map<std::string, DataPrintFunc>& map, const std::string& word,
             const std::shared_ptr<CSmiDataFormat>& doc)
{
    const auto it = map.find(word);
    if (it == map.end()) {
        std::cout << "Not support this function." << std::endl;
        return -1;
    }
    // The printer runs even when `doc` is null; in that case the JSON step is skipped. The
    // printer's own return value is not passed on.
    it->second(doc);
    if (!doc) return 0;
    // Move the printed entry into the JSON output, then start afresh.
    Document& out = doc->jsonOutArray.GetDocument()
                        ? *doc->jsonOutArray.GetDocument()
                        : (doc->jsonOutArray._CreateDocument(), *doc->jsonOutArray.GetDocument());
    if (!out.IsArray()) out.SetArray();
    // Starts out as a JSON null. It stays null when `jsonDoc` has no non-empty "data" array, so
    // every successful print still pushes exactly one element.
    Value first;
    const Value* root = doc->jsonDoc.GetValue();
    if (root != nullptr && root->IsObject()) {
        const auto data = root->FindMember("data");
        if (data != root->MemberEnd() && data->value.IsArray() && !data->value.Empty())
            first.CopyFrom(data->value[0], out.GetAllocator());
    }
    out.PushBack(first, out.GetAllocator());
    if (!doc->jsonDoc.Empty()) doc->jsonDoc.Clear();
    if (!doc->jsonEntries.Empty()) doc->jsonEntries.Clear();
    // Both documents are emptied and the index advanced, so the next print fills a fresh entry.
    ++doc->nEntryIndex;
    return 0;
}

}  // namespace

int CKX9::CheckParam(std::vector<std::string> args, std::bitset<32>& mask, void* values)
{
    return RunCheck(mapCheck, strName, args, mask, values);
}

int CKX9::PrintData() { return RunPrint(mapPrint, strName, spDataFormat); }

int CKX5::CheckParam(std::vector<std::string> args, std::bitset<32>& mask, void* values)
{
    return RunCheck(mapCheck, strName, args, mask, values);
}

int CKX5::PrintData() { return RunPrint(mapPrint, strName, spDataFormat); }

CIcBase::CIcBase(const char* name, std::shared_ptr<CSmiDataFormat> doc)
    : strName(name != nullptr ? name : ""), spDataFormat(std::move(doc))
{}

CIcBase::~CIcBase() = default;

namespace smi {

// A null channel gives ~0u, which is neither kChipKx5 nor kChipKx9, so the helpers below return
// kNoChip for it.
unsigned ChipKind(const zvtools::CSMI* smi) { return smi != nullptr ? smi->m_nChipType : ~0u; }

int CheckParamFor(unsigned kind, const char* word, const std::shared_ptr<CSmiDataFormat>& doc,
                  const std::vector<std::string>& args, std::bitset<32>& mask, void* values)
{
    // A new chip object is built for each call; its constructor fills both command maps before
    // CheckParam runs.
    if (kind == kChipKx9) return CKX9(word, doc).CheckParam(args, mask, values);
    if (kind == kChipKx5) return CKX5(word, doc).CheckParam(args, mask, values);
    return kNoChip;
}

int CheckParamFor(unsigned kind, const char* word, const std::shared_ptr<CSmiDataFormat>& doc,
                  const std::vector<std::string>& args, std::bitset<32>& mask, std::vector<uint32_t>& values)
{
    // A null word is looked up as the empty string.
    const std::size_t slots = CheckValueSlots(kind, word != nullptr ? word : "");
    // Only grows and never shrinks, so values the caller placed in existing slots are kept.
    if (values.size() < slots) values.resize(slots, 0);
    // At least one slot is kept, so data() points to real storage even when the word needs no
    // slots.
    if (values.empty()) values.resize(1, 0);
    return CheckParamFor(kind, word, doc, args, mask, values.data());
}

int PrintDataFor(unsigned kind, const char* word, const std::shared_ptr<CSmiDataFormat>& doc)
{
    if (kind == kChipKx9) return CKX9(word, doc).PrintData();
    if (kind == kChipKx5) return CKX5(word, doc).PrintData();
    return kNoChip;
}

}  // namespace smi
