/*
 * Makes and removes the scratch folders of tests. ScratchDir takes a fresh mkdtemp folder under
 * ScratchRoot, and on Remove or destruction hands it to RemoveTree. RemoveTree opens the folder
 * without following a link, and EmptyFolder walks it through descriptors: it lists a folder's
 * names, then removes each entry relative to the open folder, recursing into subfolders on the
 * same device. ScratchWorkDir records the working folder before its ScratchDir member makes the
 * folder, enters it, and goes back in its destructor before the member removes it.
 */
#include "zv_scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zvtest {

namespace {

// Deeper trees than this are not made by any test; the bound keeps the
// walk's open folders finite.
constexpr int kMaxDepth = 64;

// Builds a text of the form: what 'path': the errno's reason.
std::string Reason(const std::string& what, const std::string& path, int err)
{
    return what + " '" + path + "': " + std::strerror(err);
}

// Empties the folder open at `fd` (device `dev`); `path` names it in errors.
bool EmptyFolder(int fd, dev_t dev, const std::string& path, int depth, std::string* error)
{
    // fdopendir takes over fd, so from here closedir closes it; when fdopendir fails, fd is closed
    // by hand so the caller never has to.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        *error = Reason("cannot read", path, errno);
        ::close(fd);
        return false;
    }
    // Every name is gathered before anything is removed, so the listing is not read while entries
    // are being unlinked under it.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0) names.emplace_back(n);
    }
    bool ok = true;
    for (const std::string& name : names) {
        const std::string child = path + "/" + name;
        struct stat st;
        // Each entry is looked at relative to fd without following links, so a symbolic link is
        // removed as a file and its target is left alone; a name already gone (ENOENT) counts as
        // removed.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            *error = Reason("cannot look at", child, errno);
            // A failure is recorded and the walk goes on with the other names; *error holds the
            // reason of the last failure.
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // A folder on another device is a mount point: nothing in it is touched, and since
            // this folder then stays unemptied, it and each parent up to path stay too.
            if (st.st_dev != dev) {
                *error = "not entering '" + child + "': another file system is mounted there";
                ok = false;
                continue;
            }
            // Depth 1 is path's own listing, so at most 64 folders are open at once and a folder
            // 64 levels below path is not entered.
            if (depth >= kMaxDepth) {
                *error = "not entering '" + child + "': deeper than a scratch folder goes";
                ok = false;
                continue;
            }
            // A folder the test made unreadable or unwritable still goes.
            ::fchmodat(fd, name.c_str(), 0700, 0);
            // O_NOFOLLOW refuses a symbolic link that took the folder's place after fstatat looked
            // at it.
            const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                *error = Reason("cannot open", child, errno);
                ok = false;
                continue;
            }
            // The child's descriptor is handed over and closed inside; a child that was not fully
            // emptied keeps its own folder.
            if (!EmptyFolder(sub, dev, child, depth + 1, error)) {
                ok = false;
                continue;
            }
            // ENOENT counts as success: the folder went away by other means.
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                *error = Reason("cannot remove", child, errno);
                ok = false;
            }
        } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            *error = Reason("cannot remove", child, errno);
            ok = false;
        }
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

std::string ScratchRoot()
{
    // Without TMPDIR the system's temporary folder is only the parent of the
    // fresh folder made in it (P_tmpdir, <stdio.h>), never the folder itself.
    const char* root = std::getenv("TMPDIR");
    return root != nullptr && *root != '\0' ? root : P_tmpdir;
}

bool RemoveTree(const std::string& path, std::string* error)
{
    std::string ignored;
    // Callers that want no reason still give EmptyFolder a place to write one.
    if (error == nullptr) error = &ignored;
    // O_NOFOLLOW makes a symbolic link at path fail to open, and O_DIRECTORY refuses a plain file,
    // so neither a link's target nor a file is emptied.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A path that does not exist counts as removed, so removing twice succeeds.
        if (errno == ENOENT) return true;
        *error = Reason("cannot open", path, errno);
        return false;
    }
    struct stat st;
    // The device of path itself is the one every folder below must match to be entered.
    if (::fstat(fd, &st) != 0) {
        *error = Reason("cannot look at", path, errno);
        ::close(fd);
        return false;
    }
    // EmptyFolder owns fd from here and closes it on every return.
    if (!EmptyFolder(fd, st.st_dev, path, 1, error)) return false;
    // The folder is removed by name after its descriptor was closed.
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
        *error = Reason("cannot remove", path, errno);
        return false;
    }
    return true;
}

ScratchDir::ScratchDir(const std::string& prefix)
{
    // A slash would place the folder somewhere other than directly under the root.
    if (prefix.find('/') != std::string::npos) throw ScratchError("scratch prefix '" + prefix + "' names a folder");
    const std::string root = ScratchRoot();
    // mkdtemp replaces the six X's in place, e.g. /tmp/zvtest-XXXXXX becomes a name like
    // /tmp/zvtest-a1B2c3, made with mode 0700.
    std::string tmpl = root + "/" + prefix + "XXXXXX";
    if (::mkdtemp(&tmpl[0]) == nullptr)
        throw ScratchError(Reason("cannot make a scratch folder under", root, errno) + " (TMPDIR)");
    m_path = tmpl;
}

// Remove's result is dropped here: a folder that cannot be removed stays on disk.
ScratchDir::~ScratchDir() { Remove(); }

bool ScratchDir::Remove(std::string* error)
{
    // An empty m_path means an earlier Remove succeeded.
    if (m_path.empty()) return true;
    if (!RemoveTree(m_path, error)) return false;
    // m_path is cleared only on success, so a failed Remove is tried again by the destructor.
    m_path.clear();
    return true;
}

namespace {

std::string WorkingFolder()
{
    std::vector<char> buf(4096);
    if (::getcwd(buf.data(), buf.size()) == nullptr) throw ScratchError(Reason("cannot read", ".", errno));
    return buf.data();
}

}  // namespace

// Members are made in declaration order, so the working folder is read before m_dir makes the new
// folder.
ScratchWorkDir::ScratchWorkDir(const std::string& prefix) : m_previous(WorkingFolder()), m_dir(prefix)
{
    // When chdir fails, the throw destroys the finished m_dir, which removes the fresh folder.
    if (::chdir(m_dir.path().c_str()) != 0) throw ScratchError(Reason("cannot enter", m_dir.path(), errno));
}

// This body runs before m_dir's destructor; when the previous folder cannot be entered, / is
// entered so the process does not stay in the folder being removed.
ScratchWorkDir::~ScratchWorkDir()
{
    // Leave the folder before it is removed.
    if (::chdir(m_previous.c_str()) != 0) (void)::chdir("/");
}

}  // namespace zvtest
