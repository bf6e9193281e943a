// Every file libzvcm reads from outside, given as what it must not wait on or
// read whole: a FIFO without a writer, /dev/zero, a folder, a symbolic link
// to each of those, an empty file, a file one byte longer than its bound, a
// name that does not exist. Each call comes back within a second (a watchdog
// ends the process naming the call otherwise) with its error and its message;
// a link to a good file is followed. The readers: the JSON configuration
// (zvcmInitialize), and op files loaded by path (zvcmLoadCustomizedOps,
// through the runtime and through the library's own ELF loader) and by
// zvcmSetDevice from KESTRELON_VDSP_OP. On the simulator's two-die host.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "op_test_image.h"
#include "zv_scratch.h"
#include "zvcm.h"
#include "zvcm_config.h"
#include "zvcm_elf.h"
#include "zvcm_file_kinds.h"
#include "zvcm_log_capture.h"
#include "zvcm_watchdog.h"

using tarnwick::zvcm::kMaxConfigFile;
using tarnwick::zvcm::kMaxOpFileSize;

namespace {

constexpr uint32_t kBadEnvironment = 101001;
constexpr uint32_t kOpLoadFailed = 200011;

using zvcm_test::FileKind;
using zvcm_test::kFileKinds;
using zvcm_test::MakeFileOfKind;

size_t countOf(const std::vector<zvcm_test::LogLine>& lines, const std::string& text)
{
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const zvcm_test::LogLine& l) { return l.text == text; }));
}

class Files : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("KESTRELON_HOME");
        unsetenv("ZVCM_ENABLE_PARSE_ELF");
        setenv("ZVCM_ENABLE_LEGACY_OPMODE", "1", 1);
    }

    zvcm_test::LogCapture log_{"warn"};
    zvcm_test::Watchdog dog_;
};

TEST_F(Files, TheConfigurationIsReadOnlyFromARegularFileWithinItsBound)
{
    const std::string good = "{\"dump_model\": 1}";
    for (const auto& k : kFileKinds) {
        SCOPED_TRACE(k.name);
        zvtest::ScratchDir dir("zvcm-files-");
        const std::string path = MakeFileOfKind(dir, "zvcm.json", k.kind, kMaxConfigFile, good);
        log_.take();
        const uint32_t rc =
            dog_.within(std::string("zvcmInitialize: ") + k.name, [&] { return zvcmInitialize(path.c_str()); });
        const auto lines = log_.take();
        switch (k.kind) {
            case FileKind::kLinkToGood:
                EXPECT_EQ(0u, rc);
                EXPECT_EQ(0u, zvcmUninitialize());
                break;
            case FileKind::kEmpty:
                // An empty text is no object: refused without a message.
                EXPECT_EQ(kBadEnvironment, rc);
                EXPECT_EQ(0u, countOf(lines, "Failed to open config file: " + path + "."));
                break;
            case FileKind::kOverBound:
                EXPECT_EQ(kBadEnvironment, rc);
                EXPECT_EQ(1u, countOf(lines, "Config file " + path + " is larger than 1048576 bytes."));
                break;
            default:
                EXPECT_EQ(kBadEnvironment, rc);
                EXPECT_EQ(1u, countOf(lines, "Failed to open config file: " + path + "."));
        }
    }
}

// Op files: by path for the current device, through the runtime's program
// interface and through the ELF loader; and the op file zvcmSetDevice loads.
class OpFiles : public Files, public testing::WithParamInterface<bool> {};

TEST_P(OpFiles, AreReadOnlyFromARegularFileWithinTheirBound)
{
    const bool parseElf = GetParam();
    if (parseElf) setenv("ZVCM_ENABLE_PARSE_ELF", "1", 1);
    ASSERT_EQ(0u, zvcmInitialize(nullptr));
    ASSERT_EQ(0u, zvcmSetDevice(0));
    const std::vector<uint8_t> image = optest::MakeOperatorImage().file;
    const std::string good(image.begin(), image.end());
    for (const auto& k : kFileKinds) {
        SCOPED_TRACE(k.name);
        zvtest::ScratchDir dir("zvcm-files-");
        const std::string path = MakeFileOfKind(dir, "vdsp_op", k.kind, kMaxOpFileSize, good);
        log_.take();
        zvcmOpInfo ops = nullptr;
        const uint32_t rc = dog_.within(std::string("zvcmLoadCustomizedOps: ") + k.name,
                                        [&] { return zvcmLoadCustomizedOps(path.c_str(), &ops); });
        const auto lines = log_.take();
        if (k.kind == FileKind::kLinkToGood) {
            EXPECT_EQ(0u, rc);
            EXPECT_GT(zvcmOpInfoGetOpCount(ops), 0);
            EXPECT_EQ(0u, zvcmOpInfoDelete(ops));
            continue;
        }
        EXPECT_EQ(kOpLoadFailed, rc);
        EXPECT_EQ(nullptr, ops);
        EXPECT_EQ(
            1u, countOf(lines, k.kind == FileKind::kMissing ? "Open file " + path + " failed!" : " File size error!"));
        EXPECT_EQ(1u, countOf(lines, "Failed to load OpInfo from " + path + " on device 0"));
    }
    EXPECT_EQ(0u, zvcmResetDevice(0));
    EXPECT_EQ(0u, zvcmUninitialize());
}

INSTANTIATE_TEST_SUITE_P(Loaders, OpFiles, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "elf" : "runtime"; });

// The op file of the environment: the device is set all the same, and the
// load's code answers.
TEST_F(Files, TheOpFileOfTheEnvironmentIsReadOnlyFromARegularFile)
{
    unsetenv("ZVCM_ENABLE_LEGACY_OPMODE");
    ASSERT_EQ(0u, zvcmInitialize(nullptr));
    const std::vector<uint8_t> image = optest::MakeOperatorImage().file;
    const std::string good(image.begin(), image.end());
    for (const auto& k : kFileKinds) {
        SCOPED_TRACE(k.name);
        zvtest::ScratchDir dir("zvcm-files-");
        const std::string path = MakeFileOfKind(dir, "vdsp_op", k.kind, kMaxOpFileSize, good);
        setenv("KESTRELON_VDSP_OP", path.c_str(), 1);
        const uint32_t rc = dog_.within(std::string("zvcmSetDevice: ") + k.name, [] { return zvcmSetDevice(1); });
        uint32_t dev = 0;
        EXPECT_EQ(0u, zvcmGetDevice(&dev));
        EXPECT_EQ(1u, dev);
        zvcmOpInfo ops = nullptr;
        if (k.kind == FileKind::kLinkToGood) {
            EXPECT_EQ(0u, rc);
            ASSERT_EQ(0u, zvcmGetElfOpInfo(&ops));
        } else {
            EXPECT_EQ(kOpLoadFailed, rc);
            EXPECT_EQ(200012u, zvcmGetElfOpInfo(&ops));
        }
        EXPECT_EQ(0u, zvcmResetDevice(1));
        if (ops != nullptr) {
            EXPECT_EQ(0u, zvcmOpInfoDelete(ops));
        }
    }
    EXPECT_EQ(0u, zvcmUninitialize());
}

}  // namespace
