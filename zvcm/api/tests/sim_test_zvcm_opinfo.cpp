// Customized VDSP operators on the real runtime (the simulator's two-die
// host): the op file's location, loading through the runtime's program
// interface and by the library's own ELF loader, the registry with its
// reference counts, and the operator set's lookups by current device. Op
// files are written by the runtime's test image writer. Each case runs in a
// process of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "op_test_image.h"
#include "zv_test_case.h"
#include "zvcm.h"
#include "zvcm_config.h"
#include "zvcm_device.h"
#include "zvcm_errors.h"
#include "zvcm_log_capture.h"
#include "zvcm_op_file.h"
#include "zvcm_opinfo.h"
#include "zvcm_runtime.h"

using namespace tarnwick::zvcm;
using zvcm_test::OpFile;

namespace {

// Counts lines whose text matches exactly. Each comparison adds 0 or 1.
size_t countIn(const std::vector<zvcm_test::LogLine>& lines, const std::string& text)
{
    size_t n = 0;
    for (const auto& l : lines) n += l.text == text;
    return n;
}

// The file with the first occurrence of `from` replaced by `to` (same length).
std::vector<uint8_t> patched(std::vector<uint8_t> f, const std::string& from, const std::string& to)
{
    // The replacement must have the same length, so all other offsets in the image stay put. If
    // the text is missing, the test records a failure and gets the file back unchanged.
    auto it = std::search(f.begin(), f.end(), from.begin(), from.end());
    if (it == f.end())
        ADD_FAILURE() << from;
    else
        std::copy(to.begin(), to.end(), it);
    return f;
}

// The test image with its version word replaced.
std::vector<uint8_t> withVersion(uint32_t version)
{
    std::vector<uint8_t> f = optest::MakeOperatorImage().file;
    const std::string hash = "3f2a9c1";
    auto it = std::search(f.begin(), f.end(), hash.begin(), hash.end());
    // Overwrites the 4 bytes just before the git hash text with the version, in host byte order.
    std::memcpy(&*(it - 4), &version, 4);
    return f;
}

// Walks the operators by index and maps each name to its card address. This lets two loads be
// compared as whole maps.
std::map<std::string, uint64_t> opsOf(zvcmOpInfo h)
{
    std::map<std::string, uint64_t> out;
    const int32_t n = zvcmUtilsOpInfoGetOpCount(h);
    for (int32_t i = 0; i < n; ++i) {
        std::string name;
        EXPECT_TRUE(zvcmUtilsOpInfoGetOpNameByIndex(h, i, &name));
        out[name] = zvcmUtilsOpInfoGetOpAddress(h, name.c_str());
    }
    return out;
}

class OpInfo : public testing::Test {
protected:
    // Clears the three variables so the default op path and default version check apply. It then
    // initializes the utilities, makes die 0 current and drains the start-up log.
    void SetUp() override
    {
        unsetenv("KESTRELON_VDSP_OP");
        unsetenv("KESTRELON_HOME");
        unsetenv("ZVCM_CHECK_ELF_VERSION");
        ASSERT_TRUE(zvcmUtilsInitialize(nullptr));
        ASSERT_TRUE(zvcmUtilsSetDevice(0));
        log_.take();
    }
    zvcm_test::LogCapture log_;
};

// ---------------------------------------------------------------- location

struct PathCase : zvtest::NamedCase<PathCase> {
    const char* op;    // KESTRELON_VDSP_OP, null: unset
    const char* home;  // KESTRELON_HOME, null: unset
    const char* path;
};

class OpFilePath : public testing::TestWithParam<PathCase> {};

// A non-empty op path is used as it stands. An empty op path falls back to home plus
// "/lib/op/vdsp_op", and an empty or unset home falls back to the fixed install prefix.
TEST_P(OpFilePath, FollowsTheEnvironment)
{
    const PathCase& c = GetParam();
    c.op != nullptr ? setenv("KESTRELON_VDSP_OP", c.op, 1) : unsetenv("KESTRELON_VDSP_OP");
    c.home != nullptr ? setenv("KESTRELON_HOME", c.home, 1) : unsetenv("KESTRELON_HOME");
    EXPECT_EQ(c.path, zvcmOpFilePath());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpFilePath,
    testing::Values(PathCase{{"neither"}, nullptr, nullptr, "/opt/tarnwick/kestrelon/lib/op/vdsp_op"},
                    PathCase{{"empty_op_and_home"}, "", "/h", "/h/lib/op/vdsp_op"},
                    PathCase{{"empty_both"}, "", "", "/opt/tarnwick/kestrelon/lib/op/vdsp_op"},
                    PathCase{{"op_as_it_stands"}, "/x/my.op", "/h", "/x/my.op"}),
    zvtest::CaseName());

// ----------------------------------------------------------------- loading

TEST_F(OpInfo, BothLoadPathsRegisterTheSameOperators)
{
    // The image is loaded twice. The first load uses the runtime's program interface, the default,
    // which logs with an "(RT)" suffix. The second uses the library's ELF loader once parseElf is
    // set.
    OpFile file(optest::MakeOperatorImage().file);
    zvcmOpInfo byRuntime = nullptr, byElf = nullptr;
    ASSERT_EQ(0u, zvcmLoadVdspOps(0, file.path().c_str(), &byRuntime));
    auto lines = log_.take();
    EXPECT_EQ(1u, countIn(lines, "Loading OpInfo from " + file.path() + " on device 0 (RT)"));
    EXPECT_EQ(1u, countIn(lines, "Found ops: 3"));
    EXPECT_EQ(1u, countIn(lines, "VDSP version: 1.2.3, git_hash=3f2a9c1, build_time=Dec 14 2026 01:02:03"));
    Config::instance().parseElf = true;
    ASSERT_EQ(0u, zvcmLoadVdspOps(0, file.path().c_str(), &byElf));
    lines = log_.take();
    EXPECT_EQ(1u, countIn(lines, "Loading OpInfo from " + file.path() + " on device 0"));
    EXPECT_EQ(1u, countIn(lines, "Found ops: 3"));
    const auto ops = opsOf(byRuntime);
    ASSERT_EQ(3u, ops.size());
    // Both loaders must give the same names and the same card addresses.
    EXPECT_EQ(ops, opsOf(byElf));
    // Each operator sits at its place in one operator image on the card.
    const uint64_t base = ops.at("op_fn_0");
    // The image base is aligned to 0x10000, e.g. a base of 0x80020000 passes.
    EXPECT_EQ(0u, base % 0x10000);
    for (uint32_t i = 0; i < 3; ++i) {
        // FunctionValue gives the address expected for operator i in an image placed at base. The
        // base is cut to 32 bits for it.
        EXPECT_EQ(optest::OperatorImage::FunctionValue(static_cast<uint32_t>(base), i),
                  ops.at(optest::FunctionName(i)));
    }
    // Reads the operator set behind the handle to see the version word and the hash that the ELF
    // loader parsed.
    auto* info = static_cast<CustomizedOpInfo*>(byElf->ptr_);
    EXPECT_EQ(0x00010203u, info->version().version);
    EXPECT_STREQ("3f2a9c1", info->version().git_hash);
    EXPECT_EQ(0, zvcmUtilsOpInfoGetOpDevice(byElf));
    zvcmUtilsOpInfoDelete(byRuntime);
    zvcmUtilsOpInfoDelete(byElf);
}

// (The real runtime keeps one function per name in its list, so the op
// table's duplicate reaches this library only through its own loader.)
TEST_F(OpInfo, DuplicateNameRegistersTheFirstAndStillLoads)
{
    // The NUL is part of both strings, so the name op_fn_1 is renamed exactly. The table then
    // holds op_fn_0 twice.
    OpFile file(patched(optest::MakeOperatorImage().file, std::string("op_fn_1\0", 8), std::string("op_fn_0\0", 8)));
    {
        Config::instance().parseElf = true;
        zvcmOpInfo h = nullptr;
        ASSERT_EQ(0u, zvcmLoadVdspOps(0, file.path().c_str(), &h));
        // The second op_fn_0 is refused with one log line, yet the load succeeds with two
        // operators.
        EXPECT_EQ(1u, log_.count("this op has been registered on current device. [0,op_fn_0]"));
        EXPECT_EQ(2, zvcmUtilsOpInfoGetOpCount(h));
        const auto ops = opsOf(h);
        // op_fn_2 keeps its own slot, the third, relative to the first operator's address.
        EXPECT_EQ(optest::OperatorImage::FunctionValue(static_cast<uint32_t>(ops.at("op_fn_0")), 2), ops.at("op_fn_2"));
        zvcmUtilsOpInfoDelete(h);
    }
}

// elf picks the loader. waiver is the ZVCM_CHECK_ELF_VERSION value, or null for unset. rc is the
// expected result.
struct VersionCase : zvtest::NamedCase<VersionCase> {
    bool elf;
    const char* waiver;
    uint32_t rc;
};

class OpVersion : public OpInfo, public testing::WithParamInterface<VersionCase> {};

TEST_P(OpVersion, TooOldFailsUnlessWaived)
{
    const VersionCase& c = GetParam();
    if (c.waiver != nullptr) setenv("ZVCM_CHECK_ELF_VERSION", c.waiver, 1);
    Config::instance().parseElf = c.elf;
    // The image's version, 0x10000, is below the 0x10100 that the check requires.
    OpFile file(withVersion(0x10000));
    zvcmOpInfo h = nullptr;
    EXPECT_EQ(c.rc, zvcmLoadVdspOps(0, file.path().c_str(), &h));
    const auto lines = log_.take();
    // Both loaders log the version complaint whether or not the check is waived.
    EXPECT_EQ(1u, countIn(lines, "VDSP Op version is not supported: current: 0x10000, expected: 0x10100"));
    if (c.rc == 0) {
        EXPECT_EQ(3, zvcmUtilsOpInfoGetOpCount(h));
        zvcmUtilsOpInfoDelete(h);
    } else {
        EXPECT_EQ(nullptr, h);
        EXPECT_EQ(1u, countIn(lines, "Failed to load OpInfo from " + file.path() + " on device 0"));
    }
}

// "n" waives the check on the runtime path and "N" on the ELF path. Without a waiver, both loaders
// fail the load.
INSTANTIATE_TEST_SUITE_P(Cases, OpVersion,
                         testing::Values(VersionCase{{"runtime"}, false, nullptr, kZvcmOpLoadFailed},
                                         VersionCase{{"runtime_waived"}, false, "n", 0},
                                         VersionCase{{"elf"}, true, nullptr, kZvcmOpLoadFailed},
                                         VersionCase{{"elf_waived"}, true, "N", 0}),
                         zvtest::CaseName());

TEST_F(OpInfo, BadPathsAreRefused)
{
    zvcmOpInfo h = nullptr;
    // Empty and null paths are refused before any file is touched. Each logs one line.
    EXPECT_EQ(kZvcmOpBadParameter, zvcmLoadVdspOps(0, "", &h));
    EXPECT_EQ(kZvcmOpBadParameter, zvcmLoadVdspOps(0, nullptr, &h));
    EXPECT_EQ(2u, log_.count("OpInfo path is emtpy"));
    // Both loaders report a missing file with the same two lines.
    for (bool elf : {false, true}) {
        Config::instance().parseElf = elf;
        EXPECT_EQ(kZvcmOpLoadFailed, zvcmLoadVdspOps(0, "/nonexistent/vdsp_op", &h));
        const auto lines = log_.take();
        EXPECT_EQ(1u, countIn(lines, "Open file /nonexistent/vdsp_op failed!"));
        EXPECT_EQ(1u, countIn(lines, "Failed to load OpInfo from /nonexistent/vdsp_op on device 0"));
    }
    EXPECT_EQ(nullptr, h);
}

// ---------------------------------------------------------------- registry

TEST_F(OpInfo, RegistryLoadsOncePerDeviceAndCountsReferences)
{
    OpFile file(optest::MakeOperatorImage().file);
    setenv("KESTRELON_VDSP_OP", file.path().c_str(), 1);
    zvcmOpInfo h = nullptr;
    // Before any load the registry holds nothing for die 0, and the lookup logs a handle of 0x0.
    EXPECT_EQ(kZvcmOpGeneral, zvcmUtilsGetElfOpInfo(&h));
    EXPECT_EQ(1u, log_.count("Not found OpInfo 0x0 on device 0"));
    ASSERT_EQ(0u, zvcmUtilsLoadCustomizedOps(0));
    // The second load finds the set already registered and only raises its reference count to 2.
    // The file is read once.
    ASSERT_EQ(0u, zvcmUtilsLoadCustomizedOps(0));
    ASSERT_EQ(0u, zvcmUtilsGetElfOpInfo(&h));
    char addr[32];
    // Formats the handle the way the log does: "0x" followed by lowercase hex.
    snprintf(addr, sizeof addr, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
    auto lines = log_.take();
    EXPECT_EQ(1u, countIn(lines, "Loading OpInfo from " + file.path() + " on device 0 (RT)"));
    EXPECT_EQ(1u, countIn(lines, "Loaded OpInfo " + std::string(addr) + " on device 0."));
    EXPECT_EQ(1u, countIn(lines, "OpInfo in " + file.path() + " already loaded on device 0: " + addr +
                                     ", reference count: 2"));
    EXPECT_EQ(1u, countIn(lines, "Found OpInfo " + std::string(addr) + " on device 0"));
    EXPECT_EQ(2, static_cast<CustomizedOpInfo*>(h->ptr_)->refCount.load());
    // The first delete drops the count to 1 and the set stays findable. The second destroys it,
    // and the lookup then fails.
    EXPECT_EQ(0u, zvcmUtilsOpInfoDelete(h));
    EXPECT_EQ(1u, log_.count("OpInfo delete: reference count: 1."));
    EXPECT_EQ(0u, zvcmUtilsGetElfOpInfo(&h));
    EXPECT_EQ(0u, zvcmUtilsOpInfoDelete(h));
    EXPECT_EQ(1u, log_.count("OpInfo deleting."));
    EXPECT_EQ(kZvcmOpGeneral, zvcmUtilsGetElfOpInfo(&h));
    // The next load reads the file again.
    ASSERT_EQ(0u, zvcmUtilsLoadCustomizedOps(0));
    EXPECT_EQ(1u, log_.count("Loading OpInfo from " + file.path() + " on device 0 (RT)"));
    // A failed load leaves the registry as it was.
    setenv("KESTRELON_VDSP_OP", "/nonexistent/op", 1);
    // Die 1's load fails on the missing file, and die 0's entry is untouched.
    EXPECT_EQ(kZvcmOpLoadFailed, zvcmUtilsLoadCustomizedOps(1));
    EXPECT_EQ(0u, zvcmUtilsLoadCustomizedOps(0));  // counted, not read
    ASSERT_EQ(0u, zvcmUtilsGetElfOpInfo(&h));
    // The count is 2: one from the reload and one from the counted call above.
    EXPECT_EQ(2, static_cast<CustomizedOpInfo*>(h->ptr_)->refCount.load());
    zvcmUtilsOpInfoDelete(h);
    // Two deletes release both references, leaving the registry empty.
    zvcmUtilsOpInfoDelete(h);
    EXPECT_EQ(kZvcmOpGeneral, zvcmUtilsGetElfOpInfo(&h));
}

TEST_F(OpInfo, LegacyModeLoadsNothing)
{
    // With legacyOpMode set, the load returns 0 without reading the missing file and registers
    // nothing.
    Config::instance().legacyOpMode = true;
    setenv("KESTRELON_VDSP_OP", "/nonexistent/op", 1);
    EXPECT_EQ(0u, zvcmUtilsLoadCustomizedOps(0));
    EXPECT_EQ(1u, log_.count("Legacy op mode is enabled."));
    zvcmOpInfo h = nullptr;
    EXPECT_EQ(kZvcmOpGeneral, zvcmUtilsGetElfOpInfo(&h));
}

// -------------------------------------------------------- operator lookups

TEST_F(OpInfo, OperatorsAreSeenOnlyFromTheirDevice)
{
    OpFile file(optest::MakeOperatorImage().file);
    zvcmOpInfo h = nullptr;
    ASSERT_EQ(0u, zvcmLoadVdspOps(0, file.path().c_str(), &h));
    EXPECT_TRUE(zvcmUtilsOpInfoIsValid(h, "op_fn_1"));
    EXPECT_FALSE(zvcmUtilsOpInfoIsValid(h, "op_fn_9"));
    EXPECT_EQ(1u, log_.count("Customized opName \"op_fn_9\" is not valid in current device 0."));
    EXPECT_EQ(0u, zvcmUtilsOpInfoGetOpAddress(h, "op_fn_9"));
    EXPECT_EQ(1u, log_.count("Not found op op_fn_9 in OpInfo on current device 0"));
    std::string name;
    // Index 3 equals the count and is refused with a log line. -1 is refused too.
    EXPECT_FALSE(zvcmUtilsOpInfoGetOpNameByIndex(h, 3, &name));
    EXPECT_EQ(1u, log_.count("index must be less than opCount. opCount=3,index=3"));
    EXPECT_FALSE(zvcmUtilsOpInfoGetOpNameByIndex(h, -1, &name));

    // With die 1 current, the lookups find no operators (count 0, address 0), but the set still
    // reports die 0 as its device.
    ASSERT_TRUE(zvcmUtilsSetDevice(1));
    log_.take();
    EXPECT_EQ(0, zvcmUtilsOpInfoGetOpCount(h));
    EXPECT_EQ(1u, log_.count("no customized op in current device=1"));
    EXPECT_EQ(0u, zvcmUtilsOpInfoGetOpAddress(h, "op_fn_1"));
    EXPECT_EQ(1u, log_.count("Not found op op_fn_1 because no OpInfo registered on current device 1 "));
    EXPECT_EQ(0, zvcmUtilsOpInfoGetOpDevice(h));

    ASSERT_TRUE(zvcmUtilsSetDevice(0));
    // Destroying the operators succeeds once and is refused the second time. The emptied set still
    // needs its delete.
    EXPECT_TRUE(zvcmUtilsOpInfoDestroyOp(h));
    EXPECT_FALSE(zvcmUtilsOpInfoDestroyOp(h));
    EXPECT_EQ(1u, log_.count("repeat destroyOp in CustomizedOpInfo"));
    EXPECT_EQ(0, zvcmUtilsOpInfoGetOpCount(h));  // an empty set until deleted
    zvcmUtilsOpInfoDelete(h);
}

struct NullCase : zvtest::NamedCase<NullCase> {
    bool nullCell;  // a cell whose ptr_ is null, else a null handle
};

class NullHandles : public testing::TestWithParam<NullCase> {};

TEST_P(NullHandles, LogAndGiveTheNullAnswer)
{
    zvcm_test::LogCapture log;
    // A cell whose object pointer is null must be treated like a null handle.
    zvcmOpInfoCell cell{nullptr};
    zvcmOpInfo h = GetParam().nullCell ? &cell : nullptr;
    std::string name;
    // Each call logs "<name>: OpInfo is null" once and gives false, -1 or 0.
    EXPECT_FALSE(zvcmUtilsOpInfoDestroyOp(h));
    EXPECT_EQ(-1, zvcmUtilsOpInfoGetOpDevice(h));
    EXPECT_EQ(-1, zvcmUtilsOpInfoGetOpCount(h));
    EXPECT_FALSE(zvcmUtilsOpInfoGetOpNameByIndex(h, 0, &name));
    EXPECT_FALSE(zvcmUtilsOpInfoIsValid(h, "x"));
    EXPECT_EQ(0u, zvcmUtilsOpInfoGetOpAddress(h, "x"));
    const auto lines = log.take();
    for (const char* text :
         {"DestroyOp: OpInfo is null", "GetOpDevice: OpInfo is null", "GetOpCount: OpInfo is null",
          "GetOpNameByIndex: OpInfo is null", "OpInfoIsValid: OpInfo is null", "GetOpAddress: OpInfo is null"}) {
        EXPECT_EQ(1u, countIn(lines, text)) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NullHandles,
                         testing::Values(NullCase{{"null_handle"}, false}, NullCase{{"null_cell"}, true}),
                         zvtest::CaseName());

// ------------------------------------------------------------ C interface

TEST_F(OpInfo, InterfaceAnswersWithItsCodes)
{
    // The set is built directly and wrapped in a handle, so it is never in the registry.
    // registerOp adds a name with its address.
    zvcmOpInfo h = zvcmUtilsNewOpInfoHandle(new CustomizedOpInfo(0, "/p"));
    auto* info = static_cast<CustomizedOpInfo*>(h->ptr_);
    ASSERT_TRUE(info->registerOp("resize", 0x80001230u));
    char buf[8] = "xxxxxxx";
    ASSERT_EQ(0u, zvcmOpInfoGetOpNameByIndex(h, 0, buf, 4));
    EXPECT_STREQ("re", buf);  // bufSize - 2 characters
    std::memcpy(buf, "xxxxxxx", 8);
    // Sizes 0 and 1 report success but write nothing into the buffer.
    EXPECT_EQ(0u, zvcmOpInfoGetOpNameByIndex(h, 0, buf, 0));
    EXPECT_EQ(0u, zvcmOpInfoGetOpNameByIndex(h, 0, buf, 1));
    EXPECT_STREQ("xxxxxxx", buf);
    // With one operator, index 1 is out of range, and so is the huge index. Both give
    // kZvcmBadEnvironment.
    EXPECT_EQ(kZvcmBadEnvironment, zvcmOpInfoGetOpNameByIndex(h, 1, buf, 8));
    EXPECT_EQ(kZvcmBadEnvironment, zvcmOpInfoGetOpNameByIndex(h, 0x80000000u, buf, 8));
    EXPECT_EQ(kZvcmBadParameter, zvcmOpInfoGetOpNameByIndex(h, 0, nullptr, 8));
    EXPECT_EQ(1u, log_.count("Invalid parameter: NULL != buf"));
    EXPECT_EQ(1, zvcmOpInfoIsValid(h, "resize"));
    EXPECT_EQ(0, zvcmOpInfoIsValid(h, "crop"));
    // A null name gives 0 and logs once. Together with the null address lookup below, that makes
    // the two log lines.
    EXPECT_EQ(0, zvcmOpInfoIsValid(h, nullptr));
    EXPECT_EQ(0x80001230u, zvcmOpInfoGetOpAddress(h, "resize"));
    EXPECT_EQ(0u, zvcmOpInfoGetOpAddress(h, nullptr));
    EXPECT_EQ(2u, log_.count("Invalid parameter: NULL != name"));
    EXPECT_EQ(0, zvcmOpInfoGetOpDevice(h));
    EXPECT_EQ(1, zvcmOpInfoGetOpCount(h));
    // Through the C interface, the first destroy returns 0 and the repeat returns
    // kZvcmBadEnvironment.
    EXPECT_EQ(0u, zvcmOpInfoDestroyOp(h));
    EXPECT_EQ(kZvcmBadEnvironment, zvcmOpInfoDestroyOp(h));
    EXPECT_EQ(0, zvcmOpInfoGetOpCount(h));
    EXPECT_EQ(-1, zvcmOpInfoGetOpCount(nullptr));
    EXPECT_EQ(kZvcmBadParameter, zvcmGetElfOpInfo(nullptr));
    zvcmOpInfo registered = h;
    // This handle was never registered, so the registry lookup fails with kZvcmOpGeneral and sets
    // the output to null.
    EXPECT_EQ(kZvcmOpGeneral, zvcmGetElfOpInfo(&registered));
    EXPECT_EQ(nullptr, registered);
    // The last reference destroys the set; the handle then names nothing,
    // and a second delete is refused as a handle without an object.
    EXPECT_EQ(0u, zvcmOpInfoDelete(h));
    EXPECT_EQ(kZvcmBadParameter, zvcmOpInfoDelete(h));
    EXPECT_EQ(1u, log_.count("Invalid parameter: NULL != opInfo->ptr_"));
    EXPECT_EQ(-1, zvcmOpInfoGetOpCount(h));
    // Deleting a null handle returns 0.
    EXPECT_EQ(0u, zvcmOpInfoDelete(nullptr));

    OpFile file(optest::MakeOperatorImage().file);
    zvcmOpInfo loaded = nullptr;
    // zvcmLoadCustomizedOps loads the file for the current device, die 0 here. A null output
    // pointer is refused.
    ASSERT_EQ(0u, zvcmLoadCustomizedOps(file.path().c_str(), &loaded));
    EXPECT_EQ(3, zvcmOpInfoGetOpCount(loaded));
    EXPECT_EQ(kZvcmBadParameter, zvcmLoadCustomizedOps(file.path().c_str(), nullptr));
    EXPECT_EQ(0u, zvcmOpInfoDelete(loaded));
}

// Without the fixture, no initialize or current device precedes the load, so it fails with
// kZvcmBadDevice and the handle stays null.
TEST(OpInterface, LoadingNeedsACurrentDevice)
{
    zvcm_test::LogCapture log;
    zvcmOpInfo h = nullptr;
    EXPECT_EQ(kZvcmBadDevice, zvcmLoadCustomizedOps("/nonexistent/op", &h));
    EXPECT_EQ(nullptr, h);
}

}  // namespace
