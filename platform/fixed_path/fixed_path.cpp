// zv::FixedPath: which object holds an address, and where it runs from.
#include "zv_fixed_path.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zv {

namespace {

std::string RealPath(const char* path)
{
    char* real = realpath(path, nullptr);
    if (real == nullptr) return "";
    std::string resolved(real);
    std::free(real);
    return resolved;
}

struct Search {
    uintptr_t address;
    bool found;
    std::string file;  // empty for the program itself
};

int FindObject(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<Search*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (search->address >= start && search->address - start < segment.p_memsz) {
            search->found = true;
            search->file = info->dlpi_name != nullptr ? info->dlpi_name : "";
            return 1;
        }
    }
    return 0;
}

// The resolved folder of the object that holds `anchor`; empty if unknown.
std::string ObjectFolder(const void* anchor)
{
    Search search{reinterpret_cast<uintptr_t>(anchor), false, ""};
    dl_iterate_phdr(FindObject, &search);
    if (!search.found) return "";
    std::string file = search.file;
    if (file.empty()) {
        char self[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return "";
        file.assign(self, static_cast<size_t>(n));
    }
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return "";
    return RealPath(file.substr(0, slash == 0 ? 1 : slash).c_str());
}

// The object this copy of FixedPath is linked into (the library or program
// that uses it; the copy is hidden there), with its folder resolved when the
// object was loaded: its file name may be relative to the working folder of
// that moment (found through a relative LD_LIBRARY_PATH entry), which the
// program may leave later. Plain storage: nothing to free when the object
// is unloaded, nothing destroyed at exit while destructors of other objects
// may still ask.
struct OwnObject {
    const void* base;       // where the object is mapped; null if unknown
    char folder[PATH_MAX];  // empty if it could not be resolved
};

const void* BaseOf(const void* address)
{
    Dl_info info{};
    return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

OwnObject Resolve(const void* anchor)
{
    OwnObject own{BaseOf(anchor), {}};
    const std::string folder = ObjectFolder(anchor);
    if (folder.size() < sizeof own.folder) std::memcpy(own.folder, folder.c_str(), folder.size() + 1);
    return own;
}

const OwnObject& Own()
{
    static const OwnObject own = Resolve(reinterpret_cast<const void*>(&Own));
    return own;
}

// Resolves it while the object is loaded, before the program can change its
// working folder (static initialisers of the object that call FixedPath may
// come first; Own() resolves once). Kept in this file, so that it is linked
// wherever FixedPath is.
__attribute__((constructor)) void ResolveOwnObjectAtLoad() { Own(); }

bool InsideBuildTree(const std::string& folder)
{
    const std::string build = RealPath(ZV_FIXED_PATH_BUILD_DIR);
    return !build.empty() && (folder == build || folder.compare(0, build.size() + 1, build + "/") == 0);
}

}  // namespace

std::string FixedPath(const void* anchor, const char* fixed, const char* installed)
{
    if (installed == nullptr || installed[0] == '\0') return fixed;
    const OwnObject& own = Own();
    const void* base = BaseOf(anchor);
    std::string folder = base != nullptr && base == own.base ? own.folder : ObjectFolder(anchor);
    // A copy that cannot tell where it runs from may be an installed one:
    // it gets no folder rather than the build tree's.
    if (folder.empty()) return "";
    if (InsideBuildTree(folder)) return fixed;
    // "../" steps are taken here, so that the answer names no folder twice.
    const char* rest = installed;
    while (std::strncmp(rest, "../", 3) == 0 && folder.size() > 1) {
        const size_t slash = folder.rfind('/');
        folder.erase(slash == 0 ? 1 : slash);
        rest += 3;
    }
    if (std::strcmp(rest, ".") == 0 || rest[0] == '\0') return folder;
    return folder == "/" ? folder + rest : folder + "/" + rest;
}

}  // namespace zv
