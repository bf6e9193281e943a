// The frame of every libFuzzer target: seed writing and shared helpers.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "zv_fuzz.h"

#ifndef ZV_SOURCE_DIR
#error "ZV_SOURCE_DIR must name the source tree"
#endif

namespace zvfuzz {

namespace {
// InputScope sets this and __wrap_exit reads it through InInput.
bool gInInput = false;

bool WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // This is false if the file could not be opened or a write failed; an existing file is
    // truncated.
    return static_cast<bool>(out);
}
}  // namespace

void Seeds::Add(const std::string& name, const std::string& bytes) { m_seeds.emplace_back(name, bytes); }

void Seeds::Add(const std::string& name, const void* bytes, size_t size)
{
    // The string is built from an explicit size, so embedded NUL bytes are kept.
    Add(name, std::string(static_cast<const char*>(bytes), size));
}

// The folder is fixed when this file is built; if it cannot be opened the list is empty.
std::vector<std::string> SampleHostFiles()
{
    const std::string dir = std::string(ZV_SOURCE_DIR) + "/sim/hosts";
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // Only names longer than five characters ending in ".json" count.
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    // readdir order is unspecified, so sorting gives targets a stable seed order.
    std::sort(files.begin(), files.end());
    return files;
}

std::string HostName(const std::string& path)
{
    // With no slash, npos + 1 wraps to 0 and the whole path is kept; "/x/kx5.json" gives "kx5".
    std::string name = path.substr(path.find_last_of('/') + 1);
    return name.substr(0, name.rfind(".json"));
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool InInput() { return gInInput; }

InputScope::InputScope() { gInInput = true; }
InputScope::~InputScope() { gInInput = false; }

// "a\0\0b" gives {"a", "", "b"}, and a trailing NUL adds no empty word, so "a\0" gives {"a"}.
std::vector<std::string> SplitWords(const uint8_t* data, size_t size)
{
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

std::string JoinWords(const std::vector<std::string>& words)
{
    std::string bytes;
    for (const std::string& w : words) {
        bytes += w;
        bytes += '\0';
    }
    return bytes;
}

CommandLine::CommandLine(const std::string& program, std::vector<std::string> words)
{
    m_words.push_back(program);
    m_words.insert(m_words.end(), words.begin(), words.end());
    // m_words is complete before its addresses are taken, so no later growth moves the strings
    // that m_argv points into.
    for (std::string& w : m_words) m_argv.push_back(&w[0]);
    m_argv.push_back(nullptr);
}

}  // namespace zvfuzz

// With ZV_FUZZ_SEEDS set, writes the target's seeds into that folder and ends.
// Standard output goes to /dev/null in both modes: the parsers' messages and
// log lines (whose printing is exercised too) would only slow the run;
// libFuzzer reports on standard error.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("stdout to /dev/null");
    const char* dir = std::getenv("ZV_FUZZ_SEEDS");
    if (dir == nullptr) return 0;
    // A failed mkdir is not checked here; it shows up as seed write errors below.
    mkdir(dir, 0755);
    zvfuzz::Seeds seeds;
    ZvFuzzSeeds(seeds);
    // A target that yields no seeds counts as failed.
    int failed = seeds.All().empty() ? 1 : 0;
    for (const auto& s : seeds.All()) {
        if (!zvfuzz::WriteAll(std::string(dir) + "/seed-" + s.first, s.second)) {
            std::fprintf(stderr, "cannot write seed %s into %s\n", s.first.c_str(), dir);
            failed = 1;
        }
    }
    std::fprintf(stderr, "%zu seeds written into %s\n", seeds.All().size(), dir);
    // _Exit ends before fuzzing starts, with status 1 if any seed was missing or not written.
    std::_Exit(failed);
}
