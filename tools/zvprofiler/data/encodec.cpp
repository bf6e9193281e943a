// Builders of the profile JSON records.
#include "encodec.h"

#include <cstdio>

namespace {

// Sets the four keys every header record shares. A "cat" of "__descdata" marks it as a header
// record, "name" gives its kind, and "id" and "description" give what it describes.
void Desc(zvtools::CZvtoolsJson& json, const char* name, int id, const char* description)
{
    json["cat"] = "__descdata";
    json["name"] = name;
    json["id"] = id;
    json["description"] = description;
}

}  // namespace

int EncodeProfilerEvents(zvtools::CZvtoolsJson& doc, zvtools::CZvtoolsJson& records)
{
    doc["profilerEvents"] = records;
    return 1;
}

int EncodeCreateProcessHeader(zvtools::CZvtoolsJson& json, int pid, const char* name)
{
    Desc(json, "process_info", pid, name);
    return 1;
}

int EncodeCreateDieHeader(zvtools::CZvtoolsJson& json, int dieId)
{
    // 32 bytes fit "die_", any int (at most 11 characters) and the terminator; for example, dieId
    // 3 gives "die_3".
    char text[32];
    std::snprintf(text, sizeof text, "die_%d", dieId);
    Desc(json, "die_info", dieId, text);
    return 1;
}

int EncodeCreateCoreHeader(zvtools::CZvtoolsJson& json, const T_CORE_INFO& core)
{
    // szName may fill every byte with no terminator. The buffer one byte larger, together with the
    // %.* precision, stops the read at sizeof szName and always leaves the name terminated.
    char name[sizeof core.szName + 1] = {};
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof core.szName), core.szName);
    Desc(json, "core_info", core.nCoreId, name);
    // "die_index" here is the core's die id (nDieId), not its position in the die list.
    json["die_index"] = static_cast<int>(core.nDieId);
    return 1;
}

int EncodeCreateHWHeader(zvtools::CZvtoolsJson& json, const T_SIGNAL_INFO& signal, int dieId)
{
    // The id is the signal's group type, so every signal of one type maps to one hardware header;
    // the die comes from the caller.
    Desc(json, "hardware_info", static_cast<int>(signal.nType), signal.szTypeName);
    json["die_index"] = dieId;
    return 1;
}

int EncodeCreateSingleHeader(zvtools::CZvtoolsJson& json, const T_SIGNAL_INFO& signal)
{
    // The type goes into bits 16 and up and the signal index into the low 16 bits: type 2, index 5
    // gives 0x20005 = 131077.
    Desc(json, "signal_info", static_cast<int>(signal.nSignalIndex | (signal.nType << 16)), signal.szSignalName);
    return 1;
}

int EncodeCreateModelTypeHeader(zvtools::CZvtoolsJson& json, const T_MODEL_INFO& model)
{
    Desc(json, "profiler_checkpoint_info", model.nType, model.szName);
    return 1;
}

int EncodeBaseNodeBandWidth(zvtools::CZvtoolsJson& json, const T_BDINFO* info)
{
    // A null sample gives 0 and leaves the object unchanged; the same holds for the video and
    // interrupt builders.
    if (info == nullptr) return 0;
    static const char* const kPorts[5] = {"port0", "port1", "port2", "port3", "port4"};
    json["cat"] = "__ddrbandwidthdata";
    // The five port totals go under the keys "port0" to "port4", in port order.
    for (int p = 0; p < 5; ++p) json[kPorts[p]] = static_cast<unsigned long>(info->port[p]);
    json["die_index"] = static_cast<int>(info->nDieIndex);
    json["begin_ts"] = static_cast<long>(info->begin);
    json["end_ts"] = static_cast<long>(info->end);
    return 1;
}

int EncodeBaseNodeVideo(zvtools::CZvtoolsJson& json, const T_VIDEO_INFO* info)
{
    if (info == nullptr) return 0;
    json["cat"] = "__videodata";
    json["die_index"] = static_cast<int>(info->nDieIndex);
    json["video_type"] = static_cast<int>(info->nVideoType);
    json["channel"] = static_cast<int>(info->nChannel);
    json["bitrate"] = static_cast<int>(info->nBitrate);
    json["begin_ts"] = static_cast<long>(info->begin);
    json["end_ts"] = static_cast<long>(info->end);
    return 1;
}

int EncodeBaseNodeInterrupt(zvtools::CZvtoolsJson& json, const T_INTERRUPT_INFO* info)
{
    if (info == nullptr) return 0;
    json["cat"] = "__interruptdata";
    json["id"] = static_cast<int>(info->id);
    json["die_index"] = static_cast<int>(info->nDieIndex);
    json["hardware_type"] = static_cast<int>(info->nHardwareType);
    json["begin_ts"] = static_cast<long>(info->begin);
    json["end_ts"] = static_cast<long>(info->end);
    json["cnt"] = static_cast<int>(info->cnt);
    return 1;
}
