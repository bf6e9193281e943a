// zvsim-run [--config FILE] [--trace FILE] COMMAND [ARGS...]
//
// Runs COMMAND with the card simulator preloaded. The host description is
// checked here first, so a broken one stops before the command starts.
#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"

namespace {

const char kUsage[] =
    "usage: zvsim-run [--config FILE] [--trace FILE] COMMAND [ARGS...]\n"
    "Runs COMMAND with the card simulator preloaded.\n"
    "  --config FILE  host description (JSON); default: $ZVSIM_CONFIG or the built-in host\n"
    "  --trace FILE   append one line per driver request to FILE; default: $ZVSIM_TRACE\n";

// What keeps the loader from reading `path` as the name of one preloaded
// file, or "" when nothing does: it splits LD_PRELOAD at spaces and colons
// (with no way to escape them) and replaces its own names ($ORIGIN, ${LIB},
// ...) in each entry.
std::string PreloadObstacle(const std::string& path)
{
    const size_t split = path.find_first_of(" :");
    if (split != std::string::npos) return std::string("'") + path[split] + "', where the loader splits LD_PRELOAD";
    static const char* const kLoaderNames[] = {"ORIGIN", "PLATFORM", "LIB"};
    for (size_t at = path.find('$'); at != std::string::npos; at = path.find('$', at + 1)) {
        for (const char* name : kLoaderNames) {
            const std::string braced = std::string("{") + name + "}";
            const size_t n = std::strlen(name), end = at + 1 + n;
            const bool bare = path.compare(at + 1, n, name) == 0 &&
                              !(std::isalnum(static_cast<unsigned char>(path[end])) || path[end] == '_');
            if (bare) return "$" + std::string(name) + ", a name the loader replaces";
            if (path.compare(at + 1, braced.size(), braced) == 0) return "$" + braced + ", a name the loader replaces";
        }
    }
    return "";
}

// The simulator library next to this program, <dir>/../lib/libzvsim.so, as
// the loader can preload it: its real path, or else the path through this
// program's folder when the library is reached through a link. Empty, with
// the reason in *error, when neither names it to the loader.
std::string LibraryPath(std::string* error)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "libzvsim.so";
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    std::string lib = dir + "/../lib/libzvsim.so";
    char resolved[PATH_MAX];
    if (realpath(lib.c_str(), resolved) == nullptr) {
        *error = "no simulator library at " + lib + ": " + std::strerror(errno);
        return "";
    }
    const std::string obstacle = PreloadObstacle(resolved);
    if (obstacle.empty()) return resolved;
    if (PreloadObstacle(lib).empty()) return lib;
    std::string folder(resolved);
    folder.erase(folder.rfind('/'));
    *error = "cannot preload the simulator library from the folder " + folder + ": its path holds " + obstacle +
             "; use the tree from a folder without it";
    return "";
}

// An absolute form of a file name, so that the command may change its
// working directory before it first touches the driver.
std::string Absolute(const std::string& path)
{
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

void Prepend(const char* name, const std::string& value, const char* sep)
{
    const char* old = std::getenv(name);
    std::string v = value;
    if (old != nullptr && *old != '\0') v += sep + std::string(old);
    setenv(name, v.c_str(), 1);
}

void Append(const char* name, const std::string& value, const char* sep)
{
    const char* old = std::getenv(name);
    std::string v = (old != nullptr && *old != '\0') ? std::string(old) + sep + value : value;
    setenv(name, v.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string config, trace;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* opt, std::string* out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zvsim: %s needs a file name\n%s", opt, kUsage);
                std::exit(2);
            }
            *out = argv[++i];
        };
        if (a == "--config") {
            value("--config", &config);
        } else if (a.rfind("--config=", 0) == 0) {
            config = a.substr(9);
        } else if (a == "--trace") {
            value("--trace", &trace);
        } else if (a.rfind("--trace=", 0) == 0) {
            trace = a.substr(8);
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--") {
            ++i;
            break;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "zvsim: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else {
            break;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "zvsim: no command given\n%s", kUsage);
        return 2;
    }
    if (config.empty()) {
        const char* env = std::getenv("ZVSIM_CONFIG");
        if (env != nullptr) config = env;
    }
    if (!config.empty()) {
        try {
            zvsim::ParseHostFile(config);
        } catch (const zvsim::ConfigError& e) {
            std::fprintf(stderr, "zvsim: %s\n", e.what());
            return 2;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zvsim: %s: %s\n", config.c_str(), e.what());
            return 2;
        }
        setenv("ZVSIM_CONFIG", Absolute(config).c_str(), 1);
    }
    if (!trace.empty()) setenv("ZVSIM_TRACE", Absolute(trace).c_str(), 1);
    // The launched program reads no in-memory trace unless it asks for one
    // through the control API; until then the library keeps none.
    setenv("ZVSIM_MEMORY_TRACE", "0", 1);
    std::string error;
    const std::string library = LibraryPath(&error);
    if (library.empty()) {
        // The command would run without the simulator: it is not started.
        std::fprintf(stderr, "zvsim: %s\n", error.c_str());
        return 2;
    }
    Prepend("LD_PRELOAD", library, ":");
    Append("ASAN_OPTIONS", "verify_asan_link_order=0", ":");
    execvp(argv[i], argv + i);
    std::fprintf(stderr, "zvsim: cannot run %s: %s\n", argv[i], std::strerror(errno));
    return 127;
}
