// Scratch folders of tests and benchmarks.
//
// Every test or benchmark that needs files of its own takes a folder from
// here: a fresh folder made with mkdtemp under $TMPDIR (scripts/test.sh and
// CTest point it into the build folder; /tmp only when it is unset), never a
// shared folder in its place. When the folder cannot be made the constructor
// throws ScratchError naming the reason, so the test fails at once. The
// folder is removed when its owner ends: only that folder, without a shell,
// removing symbolic links instead of following them and leaving alone what is
// mounted below it.
//
//     zvtest::ScratchDir dir("zvlog-");
//     WriteFile(dir / "kslog.cfg", text);
#pragma once

#include <stdexcept>
#include <string>

namespace zvtest {

struct ScratchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The folder under which scratch folders are made: $TMPDIR, or /tmp when
// TMPDIR is unset or empty.
std::string ScratchRoot();

class ScratchDir {
public:
    // Makes <root>/<prefix>XXXXXX; throws ScratchError when it cannot.
    explicit ScratchDir(const std::string& prefix = "zvtest-");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    // Removes the folder now (the destructor then does nothing). False, with
    // the reason in *error, when something in it could not be removed.
    bool Remove(std::string* error = nullptr);

private:
    std::string m_path;
};

// A scratch folder that is the process's working folder while it lives: the
// previous working folder is entered again before the folder is removed.
class ScratchWorkDir {
public:
    explicit ScratchWorkDir(const std::string& prefix = "zvtest-work-");
    ~ScratchWorkDir();
    ScratchWorkDir(const ScratchWorkDir&) = delete;
    ScratchWorkDir& operator=(const ScratchWorkDir&) = delete;

    const std::string& path() const { return m_dir.path(); }
    std::string operator/(const std::string& name) const { return m_dir / name; }

private:
    std::string m_previous;
    ScratchDir m_dir;
};

// Removes `path` and everything below it without a shell. Symbolic links
// are removed, never followed; a folder on another file system than `path`
// is not entered (and then `path` stays, with the reason in *error). `path`
// itself must be a folder, not a link to one.
bool RemoveTree(const std::string& path, std::string* error = nullptr);

}  // namespace zvtest
