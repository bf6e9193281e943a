// The files the runtime reads and writes by name, given as what they must
// not be: a FIFO, /dev/zero, a folder, a symbolic link to something else, an
// empty file, a file one byte longer than its bound. Each call ends within a
// second with its result, and a refused read leaves the card as it was.
//
// The runtime reads one kind of file: the file a card range is restored from
// (zvccrt_dump_data, file to card; its bound is the range). It writes DDR
// dumps (card to file) and the saved model images; the model image tests
// cover the latter, this table the dump in both directions.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "rt_device.h"
#include "zv_scratch.h"
#include "zvccrt.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;

constexpr uint64_t kCard = 0x20000000u;
constexpr uint32_t kBound = 4096;  // the card range restored or dumped

// What stands at the path handed to the runtime.
enum class Kind {
    kFifo,
    kDevZero,
    kFolder,
    kLinkToFifo,
    kLinkToDevZero,
    kLinkToFolder,
    kLinkToFile,
    kEmpty,
    kOneOver,
    kAtBound,
    kMissing,
};

struct Row {
    const char* what;
    Kind kind;
    int restore;  // zvccrt_dump_data, file to card
    int dump;     // zvccrt_dump_data, card to file
};

// Reads follow a link to a regular file; writes never go through a link, and
// replace a regular file whatever it held.
const Row kRows[] = {
    {"FIFO", Kind::kFifo, -1, -1},
    {"/dev/zero", Kind::kDevZero, -1, -1},
    {"folder", Kind::kFolder, -1, -1},
    {"link to a FIFO", Kind::kLinkToFifo, -1, -1},
    {"link to /dev/zero", Kind::kLinkToDevZero, -1, -1},
    {"link to a folder", Kind::kLinkToFolder, -1, -1},
    {"link to a regular file", Kind::kLinkToFile, 0, -1},
    {"empty file", Kind::kEmpty, -1, 0},
    {"one byte over the bound", Kind::kOneOver, -1, 0},
    {"file at the bound", Kind::kAtBound, 0, 0},
    {"missing", Kind::kMissing, -1, 0},
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + seed);
    return p;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes what the row names in `dir`; the path to hand over, and in *fifo the
// FIFO behind it (if any).
std::string Make(const zvtest::ScratchDir& dir, Kind kind, std::string* fifo)
{
    const std::string path = dir / "input.bin";
    const std::string target_fifo = dir / "fifo";
    const std::string target_dir = dir / "folder";
    const std::string target_file = dir / "file.bin";
    fifo->clear();
    switch (kind) {
        case Kind::kFifo:
            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
            *fifo = path;
            return path;
        case Kind::kDevZero:
            return "/dev/zero";
        case Kind::kFolder:
            EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
            return path;
        case Kind::kLinkToFifo:
            EXPECT_EQ(mkfifo(target_fifo.c_str(), 0600), 0);
            EXPECT_EQ(symlink(target_fifo.c_str(), path.c_str()), 0);
            *fifo = target_fifo;
            return path;
        case Kind::kLinkToDevZero:
            EXPECT_EQ(symlink("/dev/zero", path.c_str()), 0);
            return path;
        case Kind::kLinkToFolder:
            EXPECT_EQ(mkdir(target_dir.c_str(), 0700), 0);
            EXPECT_EQ(symlink(target_dir.c_str(), path.c_str()), 0);
            return path;
        case Kind::kLinkToFile:
            WriteFile(target_file, Pattern(kBound, 3));
            EXPECT_EQ(symlink(target_file.c_str(), path.c_str()), 0);
            return path;
        case Kind::kEmpty:
            WriteFile(path, {});
            return path;
        case Kind::kOneOver:
            WriteFile(path, Pattern(kBound + 1, 3));
            return path;
        case Kind::kAtBound:
            WriteFile(path, Pattern(kBound, 3));
            return path;
        case Kind::kMissing:
            return path;
    }
    return path;
}

// Runs `call` for at most a second. A call that still waits then is freed by
// opening the FIFO's other end without blocking (so that the test ends), and
// the test fails.
int Bounded(const std::string& fifo, const std::function<int()>& call)
{
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(std::chrono::seconds(1)) == std::future_status::ready) {
        return result.get();
    }
    ADD_FAILURE() << "the call still waits after a second";
    for (int i = 0; i < 100 && result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++i) {
        if (!fifo.empty()) {
            for (int flags : {O_RDONLY | O_NONBLOCK, O_WRONLY | O_NONBLOCK}) {
                const int fd = open(fifo.c_str(), flags | O_CLOEXEC);
                if (fd >= 0) close(fd);
            }
        }
    }
    return result.get();
}

class OutsideFiles : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // A write that a FIFO's reader left fails with EPIPE instead of ending the test.
        signal(SIGPIPE, SIG_IGN);
        Load(Host({""}));
        ASSERT_EQ(zvccrt_init(0), 0u);
        fd_ = static_cast<const dev_base*>(zvccrt_get_device_base(0))->fd;
    }
    void TearDown() override { zvccrt_deinit(0); }
    void PutCard(const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ(pwrite(fd_, bytes.data(), bytes.size(), kCard), static_cast<ssize_t>(bytes.size()));
    }
    std::vector<uint8_t> Card()
    {
        std::vector<uint8_t> bytes(kBound + 1);
        EXPECT_EQ(pread(fd_, bytes.data(), bytes.size(), kCard), static_cast<ssize_t>(bytes.size()));
        return bytes;
    }
    int fd_ = -1;
};

TEST_F(OutsideFiles, RestoringACardRangeFromAFile)
{
    const std::vector<uint8_t> before = Pattern(kBound + 1, 100);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        zvtest::ScratchDir dir("zvccrt-files-");
        std::string fifo;
        const std::string path = Make(dir, r.kind, &fifo);
        PutCard(before);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Bounded(fifo, [&] { return zvccrt_dump_data(fd_, kCard, kBound, path.c_str(), 1); }), r.restore);
        testing::internal::GetCapturedStderr();
        std::vector<uint8_t> want = before;
        if (r.restore == 0) {
            const std::vector<uint8_t> file = Pattern(kBound, 3);
            std::copy(file.begin(), file.end(), want.begin());  // the byte past the range stays
        }
        EXPECT_EQ(Card(), want);
    }
}

TEST_F(OutsideFiles, DumpingACardRangeToAFile)
{
    const std::vector<uint8_t> card = Pattern(kBound + 1, 50);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        zvtest::ScratchDir dir("zvccrt-files-");
        std::string fifo;
        const std::string path = Make(dir, r.kind, &fifo);
        PutCard(card);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Bounded(fifo, [&] { return zvccrt_dump_data(fd_, kCard, kBound, path.c_str(), 0); }), r.dump);
        testing::internal::GetCapturedStderr();
        struct stat st;
        if (r.dump == 0) {
            EXPECT_EQ(ReadFile(path), std::vector<uint8_t>(card.begin(), card.begin() + kBound));
        } else if (r.kind == Kind::kLinkToFile) {
            EXPECT_EQ(ReadFile(dir / "file.bin"), Pattern(kBound, 3));  // nothing written through the link
        } else if (!fifo.empty()) {
            ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
    }
}

}  // namespace
