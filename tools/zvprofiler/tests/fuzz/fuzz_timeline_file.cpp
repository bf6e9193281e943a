// The timeline converter's reading of a profile file: the bytes are a file,
// read as a stream; the same bytes read as one document give the same lists
// (or both fail: also a document without a "profilerEvents" array). Codes
// lists stay within their 32 bytes (checked by the sanitizers) and records
// of unknown dies never reach a list. The whole-file
// conversion of the library's export fails exactly when the reading fails,
// and then writes no file.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "firmware_data.h"
#include "profiler.h"
#include "timeline_client.h"
#include "zv_fuzz.h"
#include "zv_scratch.h"
#include "zvtools_log.h"

void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    std::ifstream in(std::string(ZV_SOURCE_DIR) + "/tools/zvprofiler/tests/timeline/profile.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    seeds.Add("profile", s.str());
    seeds.Add(
        "layer",
        R"j({"profilerEvents":[{"type":115,"die_index":1,"pid":1,"detail":{"model_id":"00000001000000020000000300000004","opcode":[{"a(01)":1,"b(02)":2},{"c(99)":3}]}}]})j");
    seeds.Add("lone mark byte",
              "\xBB"
              "8");  // passed over alike by both readings
    seeds.Add(
        "vdsp",
        R"({"profilerEvents":[{"type":9,"die_index":256,"pid":2,"detail":{"loop_index":70000}},{"type":18,"die_index":9}]})");
}

namespace {

template <typename L>
size_t Count(const L& lists)
{
    size_t n = 0;
    for (const auto& die : lists)
        for (const auto& p : die) n += p.second.size();
    return n;
}

struct Counts {
    size_t cmcu, vdsp, dma, msg;
    bool operator!=(const Counts& o) const { return cmcu != o.cmcu || vdsp != o.vdsp || dma != o.dma || msg != o.msg; }
};

Counts Take(TimeLineClient& c)
{
    Counts n{Count(c.CmcuLists()), Count(c.VdspLists()), 0, 0};
    for (const auto& p : c.DmaLists()) n.dma += p.second.size();
    for (const auto& p : c.MsgLists()) n.msg += p.second.size();
    return n;
}

bool Prepared()
{
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    CFirmwareData* data = FirmwareData();
    data->Init(*ProfilerApp());
    data->ClearDieList();
    const uint32_t ids[3][3] = {{0, 0, 0x000}, {0, 1, 0x001}, {1, 0, 0x100}};
    for (const auto& id : ids) {
        T_DIE_INFO die;
        std::memset(&die, 0, sizeof die);
        die.nDevNo = id[0];
        die.nDieId = id[1];
        die.nSysDieIndex = id[2];
        data->AppendDie(die);
    }
    data->SetDieIndexMap();
    TimeLineClientInstance()->Init(*ProfilerApp());
    return true;
}

// The file each input is written to, in a scratch folder removed when the
// run ends.
zvtest::ScratchDir MakeScratch()
{
    try {
        return zvtest::ScratchDir("zvprofiler-fuzz-timeline-");
    } catch (const zvtest::ScratchError& e) {
        std::fprintf(stderr, "zvprofiler_fuzz_timeline_file: %s\n", e.what());
        std::abort();
    }
}

const zvtest::ScratchDir& Scratch()
{
    static const zvtest::ScratchDir scratch = MakeScratch();
    return scratch;
}

const std::string& InputPath()
{
    static const std::string path = Scratch() / "profile.json";
    return path;
}

// The files the export left in its CSV folder, removed on the way.
size_t TakeOutputs(const std::string& folder)
{
    size_t n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            ++n;
            ::unlink((folder + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool prepared = Prepared();
    const std::string& path = InputPath();
    (void)prepared;
    TimeLineClient& c = *TimeLineClientInstance();
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const int streamed = c.ParseJsonStream(path.c_str());
    c.Sort();
    const Counts fromStream = Take(c);

    // The whole-file conversion: it fails exactly when the reading does, and
    // a failed one writes nothing.
    static const std::string out = Scratch() / "export";
    const int exported = c.ExportJsonFile(path.c_str(), "csv", out, 0);
    const size_t written = TakeOutputs(out + "/csv");
    if ((exported == 0) != (streamed == 0)) __builtin_trap();
    if (written != (exported == 0 ? 1u : 0u)) __builtin_trap();
    // The export read the file again: the lists are those of the reading.
    c.ParseJsonStream(path.c_str());
    c.Sort();

    // The stream ends where a NUL byte stands; the text reading needs none.
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) return 0;
    zvtools::CZvtoolsJson doc;
    const bool parsed = doc.Parse(text.c_str());
    if (!parsed) {
        // A document that does not parse holds no records either way.
        if (fromStream.cmcu + fromStream.vdsp + fromStream.dma + fromStream.msg != 0) __builtin_trap();
        return 0;
    }
    // A profile is an object whose first "profilerEvents" member is an array;
    // any other document fails the reading without records.
    const rapidjson::Value* root = doc.GetValue();
    bool profile = false;
    if (root != nullptr && root->IsObject()) {
        const auto events = root->FindMember("profilerEvents");
        profile = events != root->MemberEnd() && events->value.IsArray();
    }
    const int whole = profile ? c.ParseJsonValue(doc["profilerEvents"]) : -1;
    if (whole != streamed) __builtin_trap();
    if (Take(c) != fromStream) __builtin_trap();
    return 0;
}
