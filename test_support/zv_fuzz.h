// Shared frame of the libFuzzer targets (linked by zv_add_fuzz).
//
// Every target defines LLVMFuzzerTestOneInput and ZvFuzzSeeds. Its seed
// corpus is written before each fuzz run by the target itself: the run's
// setup step starts the target with ZV_FUZZ_SEEDS=<folder> (and, for targets
// seeded from driver replies, with the card simulator preloaded); the target
// then calls ZvFuzzSeeds, writes each seed into the folder and ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zvfuzz {

// The seeds of one target, by file name.
class Seeds {
public:
    void Add(const std::string& name, const std::string& bytes);
    void Add(const std::string& name, const void* bytes, size_t size);
    const std::vector<std::pair<std::string, std::string>>& All() const { return m_seeds; }

private:
    std::vector<std::pair<std::string, std::string>> m_seeds;
};

// The sample host descriptions (sim/hosts/*.json), sorted by path.
std::vector<std::string> SampleHostFiles();
// "kx5-1card-4die" for ".../sim/hosts/kx5-1card-4die.json".
std::string HostName(const std::string& path);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// True while LLVMFuzzerTestOneInput runs (set by the frame around each input
// for targets that catch a product's process end, see ExitCaught).
bool InInput();

// Thrown in place of ending the process when a target links with
// -Wl,--wrap=exit (zv_add_fuzz ... CATCH_EXIT): a check that ends the process
// on a refusal is a valid outcome of one input, not a finding.
struct ExitCaught {
    int status;
};

// Marks the span of one input for InInput().
class InputScope {
public:
    InputScope();
    ~InputScope();
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;
};

// Splits bytes at NUL into words (a trailing piece without NUL counts too).
std::vector<std::string> SplitWords(const uint8_t* data, size_t size);
// Joins words with NUL separators (the inverse of SplitWords).
std::string JoinWords(const std::vector<std::string>& words);

// A command line: the program name, then the words (argv[argc] is null).
class CommandLine {
public:
    CommandLine(const std::string& program, std::vector<std::string> words);
    int argc() const { return static_cast<int>(m_argv.size()) - 1; }
    char** argv() { return m_argv.data(); }

private:
    std::vector<std::string> m_words;
    std::vector<char*> m_argv;
};

}  // namespace zvfuzz

// Defined by each target.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds);
