// zvprofiler's command line as NUL-separated words: the options and their
// lists (-d, -i, --loop, -v, --json), the command word and its parameters.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zv_fuzz.h"
#include "zvprofiler.h"

// Seeds: the documented forms of each mode, with the sample hosts' id ranges.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    const std::vector<std::vector<std::string>> lines = {{"-f", "-d", "0,1", "-i", "0,1"},
                                                         {"-v", "0"},
                                                         {"-v", "5", "-d", "0"},
                                                         {"-x", "--json", "3"},
                                                         {"--loop", "10,500", "-f"},
                                                         {"--loop", "3"},
                                                         {"--version"},
                                                         {"--version-build"},
                                                         {"--help"},
                                                         {"aiperf", "0", "1"},
                                                         {"-d", "0", "-i", "0", "-f", "--loop", "1,1000"}};
    for (size_t i = 0; i < lines.size(); ++i) seeds.Add("line-" + std::to_string(i), zvfuzz::JoinWords(lines[i]));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words = zvfuzz::SplitWords(data, size);
    if (words.size() > 64) return 0;
    zvfuzz::CommandLine line("zvprofiler", words);
    auto record = std::make_unique<T_ARGV_INFO>();
    const ParseOutcome outcome = ParseCommandLine(record.get(), line.argc(), line.argv());
    if (outcome == ParseOutcome::Run) {
        const T_ARGV_INFO& r = *record;
        // A run's record holds a terminated command word and at most the table's parameters.
        if (strnlen(r.szCommand, sizeof(r.szCommand)) == sizeof(r.szCommand)) __builtin_trap();
        if (r.nLoopGiven != 0 && r.vecLoop.size() != 1 && r.vecLoop.size() != 2) __builtin_trap();
    }
    return 0;
}
