// The simulated device nodes as the file system shows them: stat results
// and /dev listing entries for the nodes named in the host's records.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zvsim {

// Major/minor of the control node /dev/zvtools itself.
constexpr uint32_t kZvtoolsMajor = 327;
constexpr uint32_t kZvtoolsMinor = 0;

// The path of a simulated node ("/dev/<name>"): fills *st and returns true.
bool DevStat(const char* path, struct stat* st);

// Character-device stat for a descriptor of a simulated node.
void FillCharStat(uint32_t major, uint32_t minor, struct stat* st);

// True when path names the /dev directory itself.
bool IsDevDir(const char* path);

// A numbered node path: prefix, then decimal digits (their value in *number,
// at most 0xFFFFFFF); false for anything else.
bool MatchNumberedPath(const char* path, const char* prefix, uint32_t* number);

// Names (no slashes) that the /dev listing gains.
std::vector<std::string> DevEntries();

}  // namespace zvsim
