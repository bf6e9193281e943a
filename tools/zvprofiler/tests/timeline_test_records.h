// The timeline records in the data model's current profile buffer, as
// compact texts (unit tests of the collectors' record workers).
#pragma once

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "firmware_data.h"
#include "profiler.h"
#include "timeline_lib.h"

inline std::vector<std::string> BufferedTimelineRecords()
{
    rapidjson::Document d;
    d.Parse(FirmwareData()->CurrentBufferText().c_str());
    std::vector<std::string> out;
    if (!d.IsArray()) return out;
    for (const rapidjson::Value& v : d.GetArray())
        if (v.IsObject() && v.HasMember("cat") && v["cat"] == "__checkpointtimelinedata")
            out.push_back(TimeLine::rapidjson2string(v));
    return out;
}
