// Fixed version texts of the zvsmi build.
#pragma once

#include <string>

namespace smi {

// Printed by --version after "version: ".
constexpr const char kVersionText[] = "zvsmi 3.1.1";
// Printed by --version-build after "build:   ": tool branch and commit, common
// library branch and commit, build stamp and build platform.
constexpr const char kBuildText[] =
    "zvsmi: sw_v3_1 7e6a90b 2024-04-17 11:11:54 +0800\n"
    "common: sw_v3_1 82f0a89 2024-04-16 17:43:25 +0800\n"
    "Build: 20240417_163359 On: aarch64 CentOS Linux 7 (AltArch) Release";
// Printed after "Smi version:" when no output format is given.
constexpr const char kBannerVersion[] = "3.1.1";
// Version record stored in the first result document of a process.
constexpr const char kToolBanner[] =
    "tool_smi: sw_v3_1 7e6a90b 2024-04-17 11:11:54 +0800\n"
    "common: sw_v3_1 82f0a89 2024-04-16 17:43:25 +0800\n"
    "Build: 20240417_163359 On: aarch64 CentOS Linux 7 (AltArch) Release";

inline std::string GetVersionText() { return kVersionText; }
inline std::string GetBuildText() { return kBuildText; }

}  // namespace smi
