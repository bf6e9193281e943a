// JSON documents read from a file: any content, any size against the bound,
// through the whole file path (open, regular-file check, bounded read, parse).
// A file within the bound parses exactly as the same text given in memory.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "zv_fuzz.h"
#include "zv_scratch.h"
#include "zvtools_json.h"

// Seeds: documents of the kinds the tools read, an empty and a broken one.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    seeds.Add("object", std::string(1, '\3') + R"({"traceEvents":[{"name":"a","ph":"X","ts":1,"dur":2}]})");
    seeds.Add("array", std::string(1, '\2') + "[1, 2.5, \"x\", null, true, {\"k\": []}]");
    seeds.Add("truncated", std::string(1, '\3') + R"({"a": [1, 2)");
    seeds.Add("empty", std::string(1, '\0'));
}

namespace {

// The file every input is written to, in a scratch folder of the run
// (removed when the run ends).
const std::string& FilePath()
{
    static zvtest::ScratchDir dir("zvtools-fuzz-json-");
    static const std::string path = dir / "input.json";
    return path;
}

void WriteWhole(const std::string& path, const uint8_t* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) __builtin_trap();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) __builtin_trap();
        data += n;
        size -= static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace

// Input: one byte choosing the size bound (16, 256, 4096 bytes or the
// default), then the file's content.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const size_t kBounds[] = {16, 256, 4096, zvtools::CZvtoolsJson::kMaxFileBytes};
    const size_t bound = kBounds[data[0] % 4];
    const std::string& path = FilePath();
    WriteWhole(path, data + 1, size - 1);
    zvtools::CZvtoolsJson fromFile;
    std::string error;
    const bool parsed = fromFile.ParseFile(path.c_str(), bound, &error);
    if (parsed != error.empty()) __builtin_trap();
    const size_t length = size - 1;
    if (length > bound) {
        if (parsed) __builtin_trap();  // over the bound is never read
        return 0;
    }
    // Within the bound: the same answer as the text given in memory.
    const std::string text(reinterpret_cast<const char*>(data + 1), length);
    zvtools::CZvtoolsJson fromText;
    const bool textParsed = !text.empty() && std::strlen(text.c_str()) == length && fromText.Parse(text.c_str());
    if (std::strlen(text.c_str()) == length && parsed != textParsed) __builtin_trap();
    if (parsed && textParsed && std::strcmp(fromFile.ToString(), fromText.ToString()) != 0) __builtin_trap();
    return 0;
}
