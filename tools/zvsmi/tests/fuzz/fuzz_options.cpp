// zvsmi's command line: options, identity lists (-d, -i, -n, -p), loop
// values and positional parameters, as NUL-separated words. Runs in a fresh
// private folder (an output-file option creates its file there); '/' in a
// word becomes '_' so that no file is created anywhere else.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "smi_options.h"
#include "smi_words.h"
#include "zv_fuzz.h"
#include "zv_scratch.h"

namespace {

// The private working folder: a scratch folder, entered at the first input,
// emptied after each one and removed when the run ends.
zvtest::ScratchWorkDir MakeWorkFolder()
{
    try {
        return zvtest::ScratchWorkDir("zvsmi-fuzz-options-");
    } catch (const zvtest::ScratchError& e) {
        std::fprintf(stderr, "zvsmi_fuzz_options: %s\n", e.what());
        std::abort();
    }
}

const std::string& WorkFolder()
{
    static const zvtest::ScratchWorkDir folder = MakeWorkFolder();
    return folder.path();
}

void EmptyFolder(const std::string& folder)
{
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink((folder + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
}

}  // namespace

// Seeds: every command word, alone and with the identity and loop options
// over the sample hosts' id ranges.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    const std::vector<std::vector<std::string>> options = {{},
                                                           {"-d", "0"},
                                                           {"-i", "0-3", "-y"},
                                                           {"-d", "0,1", "-i", "all"},
                                                           {"-n", "0-63", "--loop", "3", "-t", "100"},
                                                           {"-p", "0000:01:00.0", "--outputformat", "json"},
                                                           {"--outputformat", "plain", "--cardtype", "KR3B"}};
    for (const auto& w : smi::CommandWords()) {
        for (size_t i = 0; i < options.size(); ++i) {
            std::vector<std::string> words = {w.word};
            words.insert(words.end(), options[i].begin(), options[i].end());
            seeds.Add(std::string(w.word) + "-" + std::to_string(i), zvfuzz::JoinWords(words));
        }
    }
    seeds.Add("setconfig-params", zvfuzz::JoinWords({"setconfig", "ecc=enable", "dpm=off", "-y"}));
    seeds.Add("grouped", zvfuzz::JoinWords({"gettemp", "-yi0-2", "-d0,1", "-p0000:01:00.0"}));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& folder = WorkFolder();
    std::vector<std::string> words = zvfuzz::SplitWords(data, size);
    if (words.size() > 64) return 0;
    for (std::string& w : words)
        for (char& c : w)
            if (c == '/') c = '_';
    zvfuzz::CommandLine line("zvsmi", words);
    auto record = std::make_unique<T_ARG_INFO>();
    std::memset(record.get(), 0, sizeof(T_ARG_INFO));
    const int rc = ParseSmiCommand(record.get(), line.argc(), line.argv());
    if (rc != smi::kParseOk && rc != smi::kParseServed && rc != smi::kParseRefused && rc != smi::kParseReported)
        __builtin_trap();
    if (rc == smi::kParseOk) {
        // The record's lists and texts stay inside their fields.
        const T_ARG_INFO& a = *record;
        if (a.nDevIds.nCnt < 0 || a.nDieIds.nCnt < 0 || a.nDevFnIds.nCnt < 0 || a.strPcis.nCnt < 0 ||
            a.strParams.nCnt < 0)
            __builtin_trap();
        if (strnlen(a.zCmd, sizeof(a.zCmd)) == sizeof(a.zCmd) ||
            strnlen(a.zOutFileName, sizeof(a.zOutFileName)) == sizeof(a.zOutFileName))
            __builtin_trap();
    }
    EmptyFolder(folder);

    // The identity converter alone, on the same words.
    std::vector<int> ids;
    std::string message;
    long long count = 0;
    const int r = smi::ParseIdList(words, 64, ids, message, count);
    if (r == 0 && static_cast<long long>(ids.size()) != count) __builtin_trap();
    return 0;
}
