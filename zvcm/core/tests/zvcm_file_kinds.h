// The kinds of name a reader of outside files is tested with (the logger's
// kslog.cfg, libzvcm's configuration and op files): what it must not wait on
// or read whole (a FIFO without a writer, /dev/zero, a folder, symbolic links
// to each), an empty file, a file one byte longer than the reader's bound (a
// sparse file: nothing of it is written to the disk), a name that does not
// exist, and a link to a good file, which is followed.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "zv_scratch.h"

namespace zvcm_test {

enum class FileKind {
    kFifo,
    kDevZero,
    kFolder,
    kLinkToDevZero,
    kLinkToFifo,
    kLinkToFolder,
    kEmpty,
    kOverBound,
    kMissing,
    kLinkToGood
};

struct FileKindRow {
    const char* name;
    FileKind kind;
};

constexpr FileKindRow kFileKinds[] = {
    {"fifo", FileKind::kFifo},
    {"dev_zero", FileKind::kDevZero},
    {"folder", FileKind::kFolder},
    {"link_to_dev_zero", FileKind::kLinkToDevZero},
    {"link_to_fifo", FileKind::kLinkToFifo},
    {"link_to_folder", FileKind::kLinkToFolder},
    {"empty", FileKind::kEmpty},
    {"one_byte_over_the_bound", FileKind::kOverBound},
    {"missing", FileKind::kMissing},
    {"link_to_a_good_file", FileKind::kLinkToGood},
};

// Makes a name of the kind as `dir`/`name` for a reader whose bound is
// `bound` and whose good content is `good`; the path the reader is given
// (/dev/zero and the folder itself where the reader takes any path, `dir`/
// `name` as a link to them where its name is fixed).
inline std::string MakeFileOfKind(const zvtest::ScratchDir& dir, const std::string& name, FileKind kind, uint64_t bound,
                                  const std::string& good, bool fixedName = false)
{
    const std::string path = dir / name;
    const auto write = [](const std::string& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    switch (kind) {
        case FileKind::kFifo:
            EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
            return path;
        case FileKind::kDevZero:
            if (!fixedName) return "/dev/zero";
            EXPECT_EQ(0, symlink("/dev/zero", path.c_str()));
            return path;
        case FileKind::kFolder:
            if (!fixedName) return dir.path();
            EXPECT_EQ(0, mkdir(path.c_str(), 0700));
            return path;
        case FileKind::kLinkToDevZero:
            EXPECT_EQ(0, symlink("/dev/zero", path.c_str()));
            return path;
        case FileKind::kLinkToFifo:
            EXPECT_EQ(0, mkfifo((dir / "a_fifo").c_str(), 0600));
            EXPECT_EQ(0, symlink((dir / "a_fifo").c_str(), path.c_str()));
            return path;
        case FileKind::kLinkToFolder:
            EXPECT_EQ(0, mkdir((dir / "a_folder").c_str(), 0700));
            EXPECT_EQ(0, symlink((dir / "a_folder").c_str(), path.c_str()));
            return path;
        case FileKind::kEmpty:
            write(path, "");
            return path;
        case FileKind::kOverBound:
            // The good content, then holes up to one byte past the bound.
            write(path, good);
            EXPECT_EQ(0, truncate(path.c_str(), static_cast<off_t>(bound + 1))) << "the test's file-size limit";
            return path;
        case FileKind::kMissing:
            return path;
        case FileKind::kLinkToGood:
            write(dir / "a_good_file", good);
            EXPECT_EQ(0, symlink((dir / "a_good_file").c_str(), path.c_str()));
            return path;
    }
    return path;
}

}  // namespace zvcm_test
