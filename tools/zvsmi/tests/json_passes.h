// The JSON output of the monitors' loops: one pass document per line,
// {"data":[{"cmd":<command>,"data":{<pairs>}}, ...]}.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <sstream>
#include <string>
#include <vector>

namespace smitest {

// A text member of a JSON object, "<missing>" when there is none.
inline std::string JsonMember(const rapidjson::Value& object, const char* key)
{
    if (!object.IsObject() || !object.HasMember(key) || !object[key].IsString()) return "<missing>";
    return object[key].GetString();
}

// Each line of `out` as a pass document whose entries all name `cmd`; the
// output must end with a line end. A line that is no such document fails the
// test and is left out.
inline std::vector<rapidjson::Document> PassDocuments(const std::string& out, const char* cmd)
{
    std::vector<rapidjson::Document> passes;
    EXPECT_TRUE(!out.empty() && out.back() == '\n') << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        rapidjson::Document doc;
        doc.Parse(line.c_str());
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("data") || !doc["data"].IsArray()) {
            ADD_FAILURE() << "no pass document: " << line;
            continue;
        }
        bool entries = true;
        for (const rapidjson::Value& e : doc["data"].GetArray()) {
            entries = entries && e.IsObject() && e.HasMember("data") && JsonMember(e, "cmd") == cmd;
        }
        if (!entries) {
            ADD_FAILURE() << "an entry that is no " << cmd << " entry: " << line;
            continue;
        }
        passes.push_back(std::move(doc));
    }
    return passes;
}

}  // namespace smitest
