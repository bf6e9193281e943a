// JSON codecs of the profiler, and the writer of one profile file: a new
// file (never following a symbolic link, never truncating one that exists)
// streamed with RapidJSON's compact writer; a failed write is reported.
#pragma once

#include <string>

#include <rapidjson/document.h>

#include "zvtools_json.h"

class CJsonCodec {
public:
    virtual ~CJsonCodec() = default;
    virtual bool ReadJson(char* context, zvtools::CZvtoolsJson& json, const char* mode) = 0;
    virtual bool WriteJson(char* context, zvtools::CZvtoolsJson& json) = 0;
};

// Reads and writes whole files; the context is the file name.
class CJsonFileCodec : public CJsonCodec {
public:
    bool ReadJson(char* fileName, zvtools::CZvtoolsJson& json, const char* mode) override;
    // Writes the value into a new file; false when the name is null, the file
    // exists or cannot be created, or a write fails.
    bool WriteJson(char* fileName, zvtools::CZvtoolsJson& json) override;
};

// Writes the value as compact text into a new file at `path`; with a
// non-null `wrapKey` the file holds {"<wrapKey>": value}. The file is created
// exclusively without following links; a failed write removes it again.
// Returns 0, or -1 with the reason in `error`.
int WriteJsonValueFile(const char* path, const rapidjson::Value& value, const char* wrapKey, std::string& error);
