// Helpers shared by the physical-information commands.
#include "smi_cmd_physical.h"

#include <string>

#include "smi_data_format.h"
#include "smi_device_select.h"
#include "zvtools_log.h"
#include "zvtools_smi.h"

// Set to 1 once the chip classes are linked into zvsmi.
#ifndef ZVSMI_HAVE_CHIP_CLASSES
#define ZVSMI_HAVE_CHIP_CLASSES 1
#endif
#if ZVSMI_HAVE_CHIP_CLASSES
#include "smi_ic.h"
#endif

namespace smi {

#if ZVSMI_HAVE_CHIP_CLASSES

int PrintWithChip(int chipKind, const char* word, const std::shared_ptr<CSmiDataFormat>& format)
{
    if (chipKind != 0 && chipKind != 1) return -1;
    return smi::PrintDataFor(static_cast<unsigned>(chipKind), word, format);
}

bool ChipPrintersBuilt() { return true; }

#else

// Without the chip classes the recorded entries are listed as they are and
// moved into the output array, so that the JSON document stays complete.
int PrintWithChip(int chipKind, const char* word, const std::shared_ptr<CSmiDataFormat>& format)
{
    if (chipKind != 0 && chipKind != 1) return -1;
    format->AttachData();
    const std::string w = word;
    if (w == "list" || w == "summary" || w == "getversion" || w == "getmem") {
        // These prints write their working document themselves.
        if (JsonOutput()) PrintJson(format->jsonDoc);
        format->jsonDoc.Clear();
        format->jsonEntries.Clear();
        return 0;
    }
    if (!JsonOutput()) format->PrintDeviceEntries(0);
    zvtools::CZvtoolsJson& doc = format->jsonDoc;
    if (doc.GetValue() != nullptr && doc.GetValue()->IsObject() && doc.HasMember("data")) {
        const rapidjson::Value& entries = (*doc.GetValue())["data"];
        if (entries.IsArray() && !entries.Empty()) {
            zvtools::CZvtoolsJson& out = format->jsonOutArray;
            if (out.GetDocument() == nullptr) out._CreateDocument();
            rapidjson::Document& outDoc = *out.GetDocument();
            if (!out.GetValue()->IsArray()) out.GetValue()->SetArray();
            rapidjson::Value copy(entries[0], outDoc.GetAllocator());
            out.GetValue()->PushBack(copy, outDoc.GetAllocator());
        }
    }
    format->jsonDoc.Clear();
    format->jsonEntries.Clear();
    return 0;
}

bool ChipPrintersBuilt() { return false; }

#endif

void LogGeneralError(bool extraBlank)
{
    if (extraBlank) {
        ZV_LOG(zvtools::ERROR, "[%s:]  %s the function is catch. \n", "[General Error]  ");
    } else {
        ZV_LOG(zvtools::ERROR, "[%s:] %s the function is catch. \n", "[General Error]  ");
    }
}

zvtools::CSMI* RouteOf(zvtools::CSMI* smi, Route route)
{
    if (smi == nullptr) return nullptr;
    zvtools::CSMI* partner = nullptr;
    if (route == Route::kMaster) partner = smi->GetMasterSMI();
    if (route == Route::kAdmin) partner = smi->GetAdminSMI();
    return partner != nullptr ? partner : smi;
}

int ChipKindOf(const zvtools::CSMI* smi) { return static_cast<int>(smi->m_nChipType); }

bool JsonOutput() { return SmiDeviceSelect()->bJson; }

}  // namespace smi
