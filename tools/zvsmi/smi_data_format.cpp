// The result document of a command task: entries, plain tables and JSON.
#include "smi_data_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "smi_device_select.h"

using rapidjson::Document;
using rapidjson::Value;

// Each row pairs a command name with a value type and a count of pairs per table line.
// GetCmdValueType reads the value type on an exact name match. GetCmdItemsPerRow reads the count
// from the first row whose name is a case-insensitive prefix of the command, so row order matters
// there. "getpwrcurth" sits before "getpwrcur" and "getpwr", so the command "getpwrcurth" gets 1
// pair per line instead of the 3 of the shorter names.
const T_CMD_VALUE_FORMAT tCmdValueFormat[21] = {
    {"getfreq", 7, 3},       {"getpwrcurth", 8, 1},     {"getpwrcur", 2, 3},    {"getpwr", 0, 3},
    {"getpvtvolt", 3, 3},    {"gettemp", 5, 3},         {"gettempth", 6, 3},    {"getpinvolt", 4, 3},
    {"getaicpinvolt", 4, 3}, {"getpwrvolt", 1, 3},      {"getmem", 11, 3},      {"getbmcustat", 21, 3},
    {"getboardinfo", 13, 1}, {"getbmcuversion", 14, 1}, {"getversion", 15, 1},  {"query", 16, 1},
    {"pcie", 17, 1},         {"getfanmode", 18, 1},     {"getfanspeed", 19, 1}, {"getsriov", 20, 1},
    {"getpsm", 21, 3},
};

namespace {

// Set once "Smi_version" has been written into some working document.
bool g_bSmiVersionWritten = false;

// This is the starting line width for AddTableItemFitted, before the gaps between columns are
// taken off and before it is widened to hold the longest row.
constexpr int kLineBudget = 70;

// The document of a handle, created (with a null root) when it has none.
Document& DocOf(zvtools::CZvtoolsJson& json)
{
    // Every helper below reaches its document through here, so a handle that has none still gets
    // an allocator to build values in.
    if (json.GetDocument() == nullptr) json._CreateDocument();
    return *json.GetDocument();
}

Value TextValue(const std::string& s, Document::AllocatorType& alloc)
{
    // The explicit length keeps embedded NUL bytes, and the characters are copied into `alloc`, so
    // `s` may go away afterwards.
    return Value(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), alloc);
}

// Sets member `name` of `object`: a repeated name keeps its place and takes the new value.
void SetMember(Value& object, const std::string& name, Value value, Document::AllocatorType& alloc)
{
    // The lookup key only refers to `name`, so searching allocates nothing; only a new member
    // copies the name into `alloc`.
    const auto it = object.FindMember(Value(rapidjson::StringRef(name.c_str(), name.size())));
    if (it != object.MemberEnd()) {
        // rapidjson assignment moves: `value` is left null, and the member keeps its position in
        // the object.
        it->value = value;
        return;
    }
    object.AddMember(TextValue(name, alloc), value, alloc);
}

// An object of the pairs in their order; a name given again replaces the
// value in its first place. The members array is made once at its final size
// (grown member by member, every outgrown array stayed in the pool).
template <typename Pairs>
Value ObjectOf(const Pairs& pairs, Document::AllocatorType& alloc)
{
    // These are pointers into `pairs`, so `pairs` must outlive the build below. For example,
    // (a,1),(b,2),(a,3) ends as a→3, b→2.
    std::vector<std::pair<const std::string*, const std::string*>> members;
    members.reserve(pairs.size());
    for (const auto& p : pairs) {
        // A map input has no duplicate names, so its members come out in the map's iteration
        // order.
        auto same = std::find_if(members.begin(), members.end(), [&](const auto& m) { return *m.first == p.first; });
        if (same != members.end()) {
            same->second = &p.second;
        } else {
            members.emplace_back(&p.first, &p.second);
        }
    }
    auto build = [&](Document& out) {
        out.StartObject();
        for (const auto& m : members) {
            // The trailing true makes the writer copy names and values into the pool instead of
            // referring to the caller's strings.
            out.Key(m.first->c_str(), static_cast<rapidjson::SizeType>(m.first->size()), true);
            out.String(m.second->c_str(), static_cast<rapidjson::SizeType>(m.second->size()), true);
        }
        return out.EndObject(static_cast<rapidjson::SizeType>(members.size()));
    };
    Document builder(&alloc);  // builds in `alloc`, which it does not own
    builder.Populate(build);
    Value object;
    // Swap moves the built root into a plain Value. Its storage stays in `alloc`, so the result
    // lives as long as the document that owns that allocator.
    object.Swap(builder);
    return object;
}

// Appends an entry {header..., "cmd", "data"} to the array held by `entries`.
void PushEntry(zvtools::CZvtoolsJson& entries, const char* cmd, Value header, Value data)
{
    Document& doc = DocOf(entries);
    auto& alloc = doc.GetAllocator();
    Value* array = entries.GetValue();
    // A fresh or null root becomes an empty array, so the first entry starts the list.
    if (!array->IsArray()) array->SetArray();
    // These are set after the header pairs, so a header pair named "cmd" or "data" is overwritten
    // in its place rather than duplicated.
    SetMember(header, "cmd", Value(cmd, alloc), alloc);
    SetMember(header, "data", std::move(data), alloc);
    array->PushBack(header, alloc);
}

std::string MemberText(const Value& object, const char* name)
{
    const auto it = object.FindMember(name);
    // A missing member and a non-string value both read as empty text.
    if (it == object.MemberEnd() || !it->value.IsString()) return "";
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

bool PrefixNoCase(const std::string& text, const char* prefix, size_t limit)
{
    // With the table's 32-byte names, `limit` never cuts a prefix, since strlen is at most 31.
    // Text shorter than the prefix cannot match.
    const size_t n = std::min(std::strlen(prefix), limit);
    if (text.size() < n) return false;
    return ::strncasecmp(text.c_str(), prefix, n) == 0;
}

}  // namespace

void PrintJson(zvtools::CZvtoolsJson& json)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    const Document* doc = json.GetDocument();
    // With no document the buffer stays empty, and only a blank line is printed.
    if (doc != nullptr) doc->Accept(writer);
    std::cout << buffer.GetString() << std::endl;
}

int Kx9PrintEntryHeader(unsigned entry, const char* aicId, const char* sn, const char* pciBus)
{
    if (SmiDeviceSelect()->bJson) return 0;
    std::cout << std::string(73, '=') << "\n";
    std::ostringstream s;
    s << "Appointed Device Entry:" << entry << " Aic_Id:" << aicId << " SN:" << sn << " Pci_Bus:" << pciBus << "\n"
      << std::string(73, '-') << "\n";
    std::cout << s.str();
    return 0;
}

int Kx5PrintEntryHeader(unsigned entry, const char* devId, const char* dieId, const char* dieIndex)
{
    if (SmiDeviceSelect()->bJson) return 0;
    std::cout << std::string(69, '=') << "\n";
    std::ostringstream s;
    s << "Appointed Device Entry:" << entry << " Device_Id:" << devId << " Die_Id:" << dieId
      << " Die_Index:" << std::right << std::setfill('0') << std::setw(8) << dieIndex << "\n"
      << std::string(69, '-') << "\n";
    std::cout << s.str();
    return 0;
}

CSmiDataFormat::CSmiDataFormat() = default;
CSmiDataFormat::~CSmiDataFormat() = default;

std::string CSmiDataFormat::TakePassDocument()
{
    zvtools::CZvtoolsJson doc;
    zvtools::CZvtoolsJson& data = doc["data"];
    data.Size();  // a null value becomes an empty list
    // Entries are copied only when there are some, so an empty pass still yields {"data":[]}.
    if (!jsonEntries.Empty()) data = jsonEntries;
    std::string text = doc.ToString();
    jsonEntries.Clear();
    return text;
}

void CSmiDataFormat::AppendEntry(const char* cmd, const PairList& header, const PairList& data, bool skip)
{
    // Nothing is added when the data pairs are empty, the command is null or `skip` is set.
    if (data.empty() || cmd == nullptr || skip) return;
    auto& alloc = DocOf(jsonEntries).GetAllocator();
    PushEntry(jsonEntries, cmd, ObjectOf(header, alloc), ObjectOf(data, alloc));
}

void CSmiDataFormat::AppendEntryFromMaps(const char* cmd, const TextMap& header, const TextMap& data, bool skip)
{
    // Unlike AppendEntry, empty data maps still add an entry, whose "data" is an empty object.
    if (cmd == nullptr || skip) return;
    auto& alloc = DocOf(jsonEntries).GetAllocator();
    PushEntry(jsonEntries, cmd, ObjectOf(header, alloc), ObjectOf(data, alloc));
}

void CSmiDataFormat::AddDataMember(const char* name, const PairList& pairs)
{
    // Named objects collect in jsonCurData until CommitEntry turns them into one entry's data. A
    // name given twice keeps its first place and takes the newer pairs.
    if (pairs.empty() || name == nullptr) return;
    Document& doc = DocOf(jsonCurData);
    Value* cur = jsonCurData.GetValue();
    if (!cur->IsObject()) cur->SetObject();
    SetMember(*cur, name, ObjectOf(pairs, doc.GetAllocator()), doc.GetAllocator());
}

void CSmiDataFormat::CommitEntry(const char* cmd, const PairList& header)
{
    if (cmd == nullptr) return;
    auto& alloc = DocOf(jsonEntries).GetAllocator();
    Value data(rapidjson::kObjectType);
    const Value* cur = jsonCurData.GetValue();
    // The collected members are deep-copied into the entries' allocator. With no AddDataMember
    // call, the entry gets an empty "data" object.
    if (cur != nullptr && cur->IsObject()) data.CopyFrom(*cur, alloc);
    PushEntry(jsonEntries, cmd, ObjectOf(header, alloc), std::move(data));
    // Clearing here means the next entry starts collecting from nothing.
    jsonCurData.Clear();
}

unsigned char CSmiDataFormat::AddRecord(const char* name, const std::vector<std::string>& values,
                                        const std::vector<std::string>& keys, bool print)
{
    unsigned char result = 0;
    // "Smi_version" is written only once per process, across all objects, because
    // g_bSmiVersionWritten is global. Later calls still return 1 but change nothing. Any other
    // name appends a flat record that pairs keys[i] with values[i], up to the shorter list.
    if (name != nullptr && std::strcmp(name, "Smi_version") == 0) {
        if (!g_bSmiVersionWritten && !values.empty()) {
            Document& doc = DocOf(jsonDoc);
            if (!doc.IsObject()) doc.SetObject();
            SetMember(doc, "Smi_version", TextValue(values[0], doc.GetAllocator()), doc.GetAllocator());
            g_bSmiVersionWritten = true;
        }
        result = 1;
    } else {
        auto& alloc = DocOf(jsonEntries).GetAllocator();
        Value record(rapidjson::kObjectType);
        for (size_t i = 0; i < values.size() && i < keys.size(); ++i)
            SetMember(record, keys[i], TextValue(values[i], alloc), alloc);
        Value* array = jsonEntries.GetValue();
        if (!array->IsArray()) array->SetArray();
        array->PushBack(record, alloc);
    }
    if (print) {
        Document& doc = DocOf(jsonDoc);
        if (!doc.IsObject()) doc.SetObject();
        Value moved;
        // The entries are copied into jsonDoc's allocator and then cleared, so a later print does
        // not repeat them.
        if (jsonEntries.GetValue() != nullptr) moved.CopyFrom(*jsonEntries.GetValue(), doc.GetAllocator());
        doc.AddMember("data", moved, doc.GetAllocator());  // a second "data" is added, not replaced
        jsonEntries.Clear();
        PrintJson(jsonDoc);
        return 0;
    }
    return result;
}

void CSmiDataFormat::AttachData()
{
    const bool entriesEmpty = jsonEntries.Empty();
    // This runs only when jsonDoc is empty, or when it lacks "data" and entries are pending. For
    // example, a jsonDoc holding just "Smi_version" with no pending entries is left as it is.
    if (!(jsonDoc.Empty() || (!jsonDoc.HasMember("data") && !entriesEmpty))) return;
    Document& doc = DocOf(jsonDoc);
    if (!doc.IsObject()) doc.SetObject();
    Value copy;
    // With no entries root the copy stays null, so "data" is set to null.
    if (jsonEntries.GetValue() != nullptr) copy.CopyFrom(*jsonEntries.GetValue(), doc.GetAllocator());
    SetMember(doc, "data", std::move(copy), doc.GetAllocator());
}

void CSmiDataFormat::PrintDeviceEntries(int json)
{
    if (!jsonDoc.HasMember("data")) {
        std::cout << "There is no member named 'data'." << std::endl;
        return;
    }
    const bool jsonMode = SmiDeviceSelect()->bJson;
    Value& entries = (*jsonDoc.GetValue())["data"];
    if (entries.IsNull()) entries.SetArray();
    const rapidjson::SizeType n = entries.IsArray() ? entries.Size() : 0;
    for (rapidjson::SizeType i = 0; i < n; ++i) {
        Value& entry = entries[i];
        if (!entry.IsObject() || !entry.HasMember("data")) {
            std::cout << "Member 'data' not found." << std::endl;
            continue;
        }
        if (json == 0) {
            // Every entry in this call gets the same number, nEntryIndex, which nothing here
            // changes.
            const unsigned index = static_cast<unsigned>(nEntryIndex);
            // A board_type beginning with "1" picks the 73-column header with AIC id, SN and PCI
            // bus. Any other value, including a missing one, picks the 69-column header.
            if (MemberText(entry, "board_type").rfind("1", 0) == 0) {
                Kx9PrintEntryHeader(index, MemberText(entry, "aicId").c_str(), MemberText(entry, "SN").c_str(),
                                    MemberText(entry, "pci_bus").c_str());
            } else {
                Kx5PrintEntryHeader(index, MemberText(entry, "devId").c_str(), MemberText(entry, "dieId").c_str(),
                                    MemberText(entry, "dieIndex").c_str());
            }
        }
        int valueType = -1;
        int perRow = 0;
        if (entry.HasMember("cmd")) {
            const std::string cmd = MemberText(entry, "cmd");
            valueType = GetCmdValueType(cmd);
            perRow = GetCmdItemsPerRow(cmd);
            // An unknown command stops the whole call, so later entries and the JSON print at the
            // end are skipped.
            if (valueType == -1) {
                std::cout << "get map index failed.\n";
                return;
            }
        } else {
            std::cout << "not find 'cmd' member.\n";
        }
        Value& data = entry["data"];
        if (!data.IsObject()) continue;
        auto& alloc = jsonDoc.GetDocument()->GetAllocator();
        for (auto m = data.MemberBegin(); m != data.MemberEnd(); ++m) {
            std::string text = "N/A";
            const std::string input = m->value.IsString() ? m->value.GetString() : "";
            // Each value is replaced in the document by its formatted text, which starts as "N/A".
            // The JSON printed at the end therefore carries formatted values.
            FormatDataString(static_cast<unsigned>(valueType), text, input);
            m->value.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), alloc);
            if (jsonMode) continue;
            if (perRow < 1) {
                std::cout << "Get number of data print in every row failed." << std::endl;
                return;
            }
            // The entry's last member flushes the table, so each entry prints as its own block.
            const bool last = (m + 1) == data.MemberEnd();
            AddTableItem(perRow, i, m->name.GetString(), text, last);
        }
    }
    if (json == 1) {
        AttachData();
        PrintJson(jsonDoc);
    }
}

void CSmiDataFormat::AddTableItem(int perRow, unsigned long, std::string name, std::string value, bool flush)
{
    if (perRow == 0) return;
    // These widths only grow and are never reset here, so later tables align to the widest name
    // and value this object has seen. The name is measured before the colon is added, and the +1
    // below leaves room for it.
    nMaxValueLen = std::max<int32_t>(nMaxValueLen, static_cast<int32_t>(value.size()));
    nMaxNameLen = std::max<int32_t>(nMaxNameLen, static_cast<int32_t>(name.size()));
    // A nameless pair prints as a blank name and a blank value.
    if (name.empty()) {
        name = " ";
        value = " ";
    } else {
        name += ":";
    }
    vecTableItems.emplace_back(name, value);
    if (!flush) return;
    if (perRow == 1) {
        for (size_t k = 0; k < vecTableItems.size(); ++k) {
            // With one item per line, the name takes 15 columns, then four spaces, then the value
            // in 50 columns, then nPadWidth trailing spaces.
            if (k != 0) std::cout << "\n";
            std::cout << std::left << std::setw(15) << vecTableItems[k].first << "    " << std::setw(50)
                      << vecTableItems[k].second << std::left << std::setw(static_cast<int>(nPadWidth)) << " ";
        }
    } else {
        for (size_t k = 0; k < vecTableItems.size(); ++k) {
            // A line break comes before every perRow-th item: perRow 3 with seven items prints
            // lines of 3, 3 and 1.
            if (k != 0 && k % static_cast<size_t>(perRow) == 0) std::cout << "\n";
            std::cout << std::left << std::setw(nMaxNameLen + 1) << vecTableItems[k].first << std::right
                      << std::setw(nMaxValueLen + 1) << vecTableItems[k].second << "     ";
        }
    }
    std::cout << "\n";
    vecTableItems.clear();
}

void CSmiDataFormat::AddTableItemFitted(int perRow, unsigned long index, std::string name, std::string value,
                                        bool flush)
{
    if (perRow == 0) return;
    // The length is measured before the colon is added.
    const int len = static_cast<int>(value.size() + name.size());
    // A nameless pair prints as a blank name and a blank value.
    if (name.empty()) {
        name = " ";
        value = " ";
    } else {
        name += ":";
    }
    vecTableItems.emplace_back(name, value);

    int budget = 0;
    if (perRow == 1) {
        budget = kLineBudget - 1;
        nPadWidth = 0;
        nRowLen += len;
        nTotalLen += static_cast<uint64_t>(len);
        nMaxRowLen = std::max(nMaxRowLen, nRowLen);
        nRowLen = 0;
    } else {
        // An even count gives a budget of 70 - perRow with 8-space gaps; an odd count gives 69 -
        // perRow with 6. For example, perRow 3 gives 66 and 6.
        if (perRow % 2 == 0) {
            budget = kLineBudget - perRow;
            nPadWidth = 8;
        } else {
            budget = kLineBudget - 1 - perRow;
            nPadWidth = 6;
        }
        nRowLen += len;
        nTotalLen += static_cast<uint64_t>(len);
        // A row closes at every perRow-th `index`, so row lengths come out right only when callers
        // number the items 0, 1, 2, … for each table.
        if ((index + 1) % static_cast<unsigned long>(perRow) == 0) {
            nMaxRowLen = std::max(nMaxRowLen, nRowLen);
            nRowLen = 0;
        }
    }
    if (!flush) return;

    if (perRow == 1) {
        for (size_t k = 0; k < vecTableItems.size(); ++k) {
            if (k != 0) std::cout << "\n";
            std::cout << std::left << std::setw(15) << vecTableItems[k].first << "    " << std::setw(50)
                      << vecTableItems[k].second << std::left << std::setw(static_cast<int>(nPadWidth)) << " ";
        }
    } else {
        const int pad = static_cast<int>(nPadWidth);
        int width = 0;
        for (;;) {
            while ((budget - perRow * pad) % perRow != 0) ++budget;
            width = budget - perRow * pad;
            // If the width does not exceed the longest row, the budget becomes that row plus twice
            // the gaps and is rounded again, and that always fits. Example: perRow 3, pad 6,
            // longest row 50. The budget 66 gives width 48, which is too small; 86 rounds to 87,
            // giving width 69 and column 23.
            if (width > nMaxRowLen) break;
            budget = nMaxRowLen + 2 * perRow * pad;
        }
        const int column = width / perRow;
        for (size_t k = 0; k < vecTableItems.size(); ++k) {
            if (k != 0 && k % static_cast<size_t>(perRow) == 0) std::cout << "\n";
            // The name is padded so that name plus value fill one column: with column 16 and value
            // "3.30", the name gets 12 columns.
            const int nameWidth = column - static_cast<int>(vecTableItems[k].second.size());
            std::cout << std::left << std::setw(std::max(nameWidth, 0)) << vecTableItems[k].first
                      << vecTableItems[k].second << std::left << std::setw(pad) << " ";
        }
    }
    std::cout << "\n";
    vecTableItems.clear();
}

int CSmiDataFormat::GetCmdValueType(const std::string& cmd)
{
    for (const T_CMD_VALUE_FORMAT& row : tCmdValueFormat) {
        // The match is exact and case-sensitive, and the result is -1 for a command not in the
        // table.
        if (cmd == row.name) return row.valueType;
    }
    return -1;
}

int CSmiDataFormat::GetCmdItemsPerRow(const std::string& cmd)
{
    for (const T_CMD_VALUE_FORMAT& row : tCmdValueFormat) {
        if (PrefixNoCase(cmd, row.name, sizeof(row.name))) return row.itemsPerRow;
    }
    // PrintDeviceEntries treats any result below 1 as a failure.
    return -1;
}

void CSmiDataFormat::OutputJson()
{
    // The document is rebuilt each call as {"data":{"data":[...]}}, holding a copy of
    // jsonOutArray, or an empty list when that holds no array.
    jsonOutput.Clear();
    Document& doc = DocOf(jsonOutput);
    auto& alloc = doc.GetAllocator();
    doc.SetObject();
    Value inner(rapidjson::kObjectType);
    Value entries(rapidjson::kArrayType);
    if (jsonOutArray.GetValue() != nullptr && jsonOutArray.GetValue()->IsArray())
        entries.CopyFrom(*jsonOutArray.GetValue(), alloc);
    inner.AddMember("data", entries, alloc);
    doc.AddMember("data", inner, alloc);
    jsonOutArray.Clear();
    PrintJson(jsonOutput);
}
