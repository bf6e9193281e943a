// The runtime module over a stand-in runtime that has the entries the real
// one lacks and answers with a scripted code: copy directions, the
// cross-die record, the operator "already loaded" answer, failure texts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zv_test_case.h"
#include "zvcm_log_capture.h"
#include "zvcm_module.h"
#include "zvcm_standin_entry.h"

using tarnwick::zvcm::RTModule;

namespace {

// Looks a function up in libzvccrt.so only if the library is already loaded in the process
// (RTLD_NOLOAD). If it is not loaded, the EXPECT fails and dlsym is given a null handle.
template <typename Fn>
Fn recorder(const char* name)
{
    void* lib = dlopen("libzvccrt.so", RTLD_NOLOAD | RTLD_LAZY);
    EXPECT_NE(nullptr, lib);
    return reinterpret_cast<Fn>(dlsym(lib, name));
}

uint32_t lastDirection() { return recorder<uint32_t (*)()>("zvcm_test_last_direction")(); }

struct KindCase : zvtest::NamedCase<KindCase> {
    uint32_t kind;
    uint32_t direction;
};

class CopyKinds : public testing::TestWithParam<KindCase> {};

// Both copy forms must record the same direction, and the async form must pass the caller's
// 1024-byte block through as the same pointer.
TEST_P(CopyKinds, ReachTheRuntimeAsItsDirections)
{
    RTModule& rt = RTModule::instance();
    ASSERT_EQ(0u, rt.memcpy(0, 0x10, 0x20, 8, GetParam().kind));
    EXPECT_EQ(GetParam().direction, lastDirection());
    std::string block(1024, '\0');
    ASSERT_EQ(0u, rt.memcpyAsync(0, 0x10, 0x20, 8, GetParam().kind, &block[0]));
    EXPECT_EQ(GetParam().direction, lastDirection());
    EXPECT_EQ(static_cast<void*>(&block[0]), recorder<void* (*)()>("zvcm_test_last_block")());
}

// Kind 0 maps to direction 1, kind 1 to 0 and kind 2 to 3. Any other kind, here 3 and 7, falls
// back to direction 1, the same as kind 0.
INSTANTIATE_TEST_SUITE_P(Cases, CopyKinds,
                         testing::Values(KindCase{{"card_to_host"}, 0, 1}, KindCase{{"host_to_card"}, 1, 0},
                                         KindCase{{"card_to_card"}, 2, 3}, KindCase{{"kind_3"}, 3, 1},
                                         KindCase{{"kind_7"}, 7, 1}),
                         zvtest::CaseName());

// The expected record is little-endian: source die 2 in bytes 0-3, destination die 3 in bytes 4-7,
// and size 0xFFFFFFF0 in bytes 8-11 with bytes 12-15 zero. The source address 0xAB12345678 fills
// bytes 16-20 (78 56 34 12 AB) and the destination address 0x0123456789 fills bytes 24-28.
TEST(StandInRuntime, CrossDieRecordBytes)
{
    RTModule& rt = RTModule::instance();
    ASSERT_EQ(0u, rt.copyDevices(0xAB12345678ull, 2, 0x0123456789ull, 3, 0xFFFFFFF0ull));
    const unsigned char* got = recorder<const unsigned char* (*)()>("zvcm_test_last_die2die")();
    const unsigned char expected[32] = {2,    0,    0,    0,    3,    0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0,    0, 0, 0,
                                        0x78, 0x56, 0x34, 0x12, 0xAB, 0, 0, 0, 0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(expected, got, sizeof(expected)));
}

// A size beyond the record's 32 bits or an address beyond its 40 would be
// cut to another copy: refused with 500002, the runtime not asked.
TEST(StandInRuntime, CrossDieCopiesTheRecordCannotHoldAreRefused)
{
    // Collects the log lines written during the test, so that the messages can be counted at the
    // end.
    zvcm_test::LogCapture log;
    RTModule& rt = RTModule::instance();
    const unsigned char* got = recorder<const unsigned char* (*)()>("zvcm_test_last_die2die")();
    std::string block(1024, '\0');
    const struct {
        const char* name;
        uint64_t src, dst, size;
    } rows[] = {
        {"size_beyond_32_bits", 0x1000, 0x2000, 0x100000010ull},
        {"source_beyond_40_bits", 0x1000 | (0x5Dull << 40), 0x2000, 16},
        {"destination_beyond_40_bits", 0x1000, 1ull << 40, 16},
    };
    for (const auto& r : rows) {
        // A valid 4-byte copy first leaves a known record. If the record is unchanged after a
        // refused copy, the runtime was never called.
        ASSERT_EQ(0u, rt.copyDevices(0x10, 0, 0x20, 1, 4)) << r.name;
        const std::vector<unsigned char> before(got, got + 32);
        EXPECT_EQ(500002u, rt.copyDevices(r.src, 0, r.dst, 1, r.size)) << r.name;
        EXPECT_EQ(500002u, rt.copyDevicesAsync(r.src, 0, r.dst, 1, r.size, &block[0])) << r.name;
        EXPECT_EQ(before, std::vector<unsigned char>(got, got + 32)) << r.name << ": the runtime was not called";
    }
    std::vector<std::string> texts;
    for (const zvcm_test::LogLine& l : log.take()) texts.push_back(l.text);
    const auto count = [&](const std::string& text) {
        return std::count(texts.begin(), texts.end(), text);
    };
    // The size is printed in decimal: 0x100000010 is 4294967312. Both address rows copy 16 bytes,
    // so each of their messages appears twice.
    EXPECT_EQ(1, count("Failed to copy memory (4294967312 bytes) across devices 0 -> 1, rc=500002 "
                       "(ZVRT_ERR: Incorrect argument)."));
    EXPECT_EQ(1, count("Failed to copy memory async (4294967312 bytes) across devices 0 -> 1, rc=500002 "
                       "(ZVRT_ERR: Incorrect argument)."));
    EXPECT_EQ(2, count("Failed to copy memory (16 bytes) across devices 0 -> 1, rc=500002 "
                       "(ZVRT_ERR: Incorrect argument)."));
    EXPECT_EQ(2, count("Failed to copy memory async (16 bytes) across devices 0 -> 1, rc=500002 "
                       "(ZVRT_ERR: Incorrect argument)."));
}

TEST(StandInRuntime, OperatorAlreadyLoadedIsSuccess)
{
    zvcm_test::LogCapture log;
    setenv("ZVCM_TEST_RT_RC", "1", 1);
    uint32_t base = 0;
    EXPECT_EQ(0u, RTModule::instance().createOperator(4, "op", 64, &base));
    const auto lines = log.take();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("INFO ", lines[0].level);
    EXPECT_EQ("createOperator", lines[0].function);
    EXPECT_EQ("Op already loaded in device 4", lines[0].text);
}

struct FailCase : zvtest::NamedCase<FailCase> {
    const char* rc;
    const char* text;  // the message of a failed memcpy from 0x10 to 0x20 of 8 bytes via device 3
};

class RuntimeFailures : public testing::TestWithParam<FailCase> {};

TEST_P(RuntimeFailures, AreLoggedWithTheirTextAndReturnedUnchanged)
{
    zvcm_test::LogCapture log;
    setenv("ZVCM_TEST_RT_RC", GetParam().rc, 1);
    // Parsing the same string gives the expected return value, so the failing code must pass
    // through unchanged.
    EXPECT_EQ(std::stoul(GetParam().rc), RTModule::instance().memcpy(3, 0x10, 0x20, 8, 1));
    const auto lines = log.take();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("ERROR", lines[0].level);
    EXPECT_EQ("memcpy", lines[0].function);
    EXPECT_EQ(GetParam().text, lines[0].text);
}

// 500048 has a table text. 70001 has none, so the parentheses after it stay empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeFailures,
    testing::Values(
        FailCase{{"runtime_code"},
                 "500048",
                 "Failed to copy memory (0x10 -> 0x20 with 8 bytes) via device 3, rc=500048 (ZVRT_ERR: Failed to copy "
                 "data from host to device(DDR))."},
        FailCase{{"code_without_text"},
                 "70001",
                 "Failed to copy memory (0x10 -> 0x20 with 8 bytes) via device 3, rc=70001 ()."}),
    zvtest::CaseName());

}  // namespace

// The management module over the stand-in management library: each code is
// logged with its (empty) text and returned; the codec count is not asked
// for when the AI count failed.
namespace {

std::string takeMlCalls()
{
    std::string out(512, '\0');
    zvcm_test::StandInEntry<void (*)(char*, size_t)>("libzvml.so", "zvml_test_take_calls")(&out[0], out.size());
    return out.c_str();
}

TEST(StandInManagementLibrary, CodesAreLoggedAndReturned)
{
    using tarnwick::zvcm::MLModule;
    zvcm_test::LogCapture log;
    MLModule& ml = MLModule::instance();
    // The first pass runs with every code left at success: both counts come back as 3, the four
    // calls happen in order and nothing is logged.
    ASSERT_TRUE(ml.open());
    uint32_t ai = 0, codec = 0;
    ASSERT_EQ(0u, ml.init());
    ASSERT_EQ(0u, ml.getDeviceCount(&ai, &codec));
    ASSERT_EQ(0u, ml.shutdown());
    EXPECT_EQ(3u, ai);
    EXPECT_EQ(3u, codec);
    EXPECT_EQ("zvmlInit;zvmlGetAiDeviceCount;zvmlGetCodecDeviceCount;zvmlShutDown;", takeMlCalls());
    EXPECT_TRUE(log.take().empty());

    // In each row, setting the variable to the code makes that one entry fail, and the row lists
    // the calls and the log line expected.
    const struct {
        const char* variable;
        const char* code;
        std::function<uint32_t()> call;
        const char* calls;
        const char* message;
    } rows[] = {
        {"ZVCM_TEST_ML_INIT_RC", "70002", [&] { return ml.init(); }, "zvmlInit;",
         "Failed to init ZVML env, rc=70002 ()."},
        {"ZVCM_TEST_ML_SHUTDOWN_RC", "70001", [&] { return ml.shutdown(); }, "zvmlShutDown;",
         "Failed to shutdown ZVML env, rc=70001 ()."},
        {"ZVCM_TEST_ML_AI_RC", "70007", [&] { return ml.getDeviceCount(&ai, &codec); }, "zvmlGetAiDeviceCount;",
         "Failed to get AI device count, rc=70007 ()."},
        {"ZVCM_TEST_ML_CODEC_RC", "70019", [&] { return ml.getDeviceCount(&ai, &codec); },
         "zvmlGetAiDeviceCount;zvmlGetCodecDeviceCount;", "Failed to get codec device count, rc=70019 ()."},
    };
    // Each variable is unset right after its call, so later rows see only their own failure. In
    // the AI row only zvmlGetAiDeviceCount is recorded, which shows the codec count is not asked
    // for once the AI count has failed.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.variable);
        setenv(row.variable, row.code, 1);
        EXPECT_EQ(std::stoul(row.code), row.call());
        unsetenv(row.variable);
        EXPECT_EQ(row.calls, takeMlCalls());
        const auto lines = log.take();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ("ERROR", lines[0].level);
        EXPECT_EQ(row.message, lines[0].text);
    }
}

}  // namespace
