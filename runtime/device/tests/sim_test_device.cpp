// Opening devices on the simulator: counting users, the driver-version and
// device-type gates, the harvest override, the tables and derived fields,
// the device information exports and failed opens.
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "rt_device.h"
#include "zv_scratch.h"
#include "zv_test_case.h"
#include "zvccrt.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;
using devtest::Requests;

// Counts the entries of /proc/self/fd, which include ".", ".." and the descriptor opendir holds
// itself. The count is only compared with another count taken the same way, so those extras cancel
// out. If opendir fails, the result is 0.
int OpenDescriptors()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d != nullptr && readdir(d) != nullptr) ++n;
    if (d != nullptr) closedir(d);
    return n;
}

// The open's request mix is checked two ways. Each request number must appear the listed number of
// times, and the trace must hold exactly their total of 37 lines, so any extra request would break
// the count. Further inits and deinits only move a user count.
TEST_F(DeviceTest, InitAndDeinitCountUsersAndAnOpenCostsOneReadPerTableRow)
{
    Load(Host({""}));
    // A null output pointer gives 500002 before any device is looked up, so the argument check
    // comes first even though no device is open.
    EXPECT_EQ(zvccrt_malloc_ddr_share(0, 0, 4096, nullptr), 500002u);  // argument first
    uint32_t addr = 0;
    EXPECT_EQ(zvccrt_malloc_ddr_share(0, 0, 4096, &addr), 500020u);  // before any init
    ASSERT_EQ(zvccrt_init(0), 0u);
    const std::string trace = zvsim::Trace();
    // RD_VERSION, RD_SOC, 5 zones, 8 DLC, 5 SSRAM, 2 ODMA, 4 VDSP, 8 ODSP, 2 bars, GET_CURRENT_PID.
    const struct {
        const char* request;
        int count;
    } reads[] = {{"0x80045614", 1}, {"0x80985621", 1}, {"0xc0585622", 5}, {"0xc0405624", 8}, {"0xc0185625", 5},
                 {"0xc0185626", 2}, {"0xc0185623", 4}, {"0xc0185629", 8}, {"0xc0205628", 2}, {"0x80205608", 1}};
    int total = 0;
    for (const auto& r : reads) {
        EXPECT_EQ(Requests(trace, r.request), r.count) << r.request;
        total += r.count;
    }
    // The total is 1+1+5+8+5+2+4+8+2+1 = 37. Equality with the trace's newline count means the
    // open made no request beyond the ten kinds listed.
    EXPECT_EQ(static_cast<int>(std::count(trace.begin(), trace.end(), '\n')), total) << trace;

    zvsim::ClearTrace();
    ASSERT_EQ(zvccrt_init(0), 0u);
    EXPECT_EQ(zvsim::Trace(), "");  // a second user costs no request
    // Two inits mean two users. The first deinit only drops the count, so the base pointer
    // survives until the second.
    EXPECT_EQ(zvccrt_deinit(0), 0u);
    EXPECT_NE(zvccrt_get_device_base(0), nullptr);
    EXPECT_EQ(zvccrt_deinit(0), 0u);
    EXPECT_EQ(zvccrt_get_device_base(0), nullptr);
    rt_test::TakeLogLines();
    // A third deinit on a closed device still returns 0, but it logs the lookup failure exactly
    // once.
    EXPECT_EQ(zvccrt_deinit(0), 0u);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "Find device[0] failed").size(), 1u);
    EXPECT_EQ(zvccrt_malloc_ddr_share(0, 0, 4096, &addr), 500020u);
}

// One driver version given to the simulator, the status init must return, and the exact standard
// output expected.
struct VersionCase : zvtest::NamedCase<VersionCase> {
    const char* version;
    uint32_t result;
    const char* out;
};

class VersionGate : public DeviceTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionGate, OpensOnlyOnDriverNineTwoOrLater)
{
    const VersionCase& c = GetParam();
    // The default host takes no version, so the die's node carries it as a quoted string.
    Load(Host({std::string("{\"version\": \"") + c.version + "\"}"}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(zvccrt_init(0), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    // A device base exists exactly when init returned 0, so a refused open leaves nothing
    // registered.
    EXPECT_EQ(zvccrt_get_device_base(0) != nullptr, c.result == 0);
}

// From these cases, a driver opens only with major 9 and minor 2 or above. A higher major (10.2.0)
// is refused as well as a lower one. A lower minor (9.1.7) gets its own two-line message, and any
// patch or large minor (9.255.9) passes.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionGate,
    testing::Values(
        VersionCase{{"v9_1_7"},
                    "9.1.7",
                    500020,
                    "ERROR tarnwick driver version is insufficient for tarnwick runtime version.\n"
                    "ERROR: driver's minor version must greater than runtime's, driver:9.1.7, runtime:9.2.0\n"},
        VersionCase{{"v10_2_0"},
                    "10.2.0",
                    500020,
                    "ERROR: tarnwick driver version is insufficient for tarnwick runtime version, driver:10.2.0, "
                    "runtime:9.2.0\n"},
        VersionCase{{"v8_9_0"},
                    "8.9.0",
                    500020,
                    "ERROR: tarnwick driver version is insufficient for tarnwick runtime version, driver:8.9.0, "
                    "runtime:9.2.0\n"},
        VersionCase{{"v9_2_0"}, "9.2.0", 0, ""}, VersionCase{{"v9_3_0"}, "9.3.0", 0, ""},
        VersionCase{{"v9_255_9"}, "9.255.9", 0, ""}),
    zvtest::CaseName());

TEST_F(DeviceTest, UnknownDeviceTypeFailsTheOpenNotTheProcess)
{
    // dev_type 3 is not a known type. Init must return 500020 rather than end the process, print
    // one stdout line and log both the cause and the failed lookup for id 0.
    Load(Host({"{\"dev_type\": 3}"}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(zvccrt_init(0), 500020u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: unsupported device\n");
    const auto lines = rt_test::TakeLogLines();
    EXPECT_EQ(rt_test::LinesWith(lines, "unsupported device").size(), 1u);
    EXPECT_EQ(rt_test::LinesWith(lines, "Failed to get device from driver with id 0 ").size(), 1u);
}

// `flag` is the text put into ZVCC_RT_HARVEST_FLAG. `type`, `harvest` and `enabled` are the
// dev_type, harvest_core_flag and enabled_core_num expected after the open.
struct HarvestCase : zvtest::NamedCase<HarvestCase> {
    const char* chip;
    const char* flag;  // null: unset
    uint32_t type;
    uint32_t harvest;
    uint8_t enabled;
};

class Harvest : public DeviceTest, public testing::WithParamInterface<HarvestCase> {};

TEST_P(Harvest, VariableOverridesOnlyAKx5Die)
{
    const HarvestCase& c = GetParam();
    Load(Host({""}, c.chip));
    // The variable is set before init because the override is read during the open. It is removed
    // right afterwards so later tests open without it.
    if (c.flag != nullptr) setenv("ZVCC_RT_HARVEST_FLAG", c.flag, 1);
    ASSERT_EQ(zvccrt_init(0), 0u);
    unsetenv("ZVCC_RT_HARVEST_FLAG");
    const auto* b = static_cast<const dev_base*>(zvccrt_get_device_base(0));
    EXPECT_EQ(b->dev_type, c.type);
    EXPECT_EQ(PACKED(b->soc.harvest_core_flag), c.harvest);
    EXPECT_EQ(PACKED(b->soc.enabled_core_num), c.enabled);
    zvccrt_dev_properties props;
    ASSERT_EQ(zvccrt_get_dev_properties(0, &props), 0u);
    // The properties export must report the same dev_type as the base record.
    EXPECT_EQ(PACKED(props.dev_type), c.type);
}

// Only a kx5 die with a value written as "0x" plus eight hex digits takes the override. There,
// 0x000C00C0 has four bits set and the enabled count drops from 8 to 4. A short value ("0xC"), a
// value without the prefix, or a kx9 chip leaves harvest 0 and 8 cores.
INSTANTIATE_TEST_SUITE_P(Flags, Harvest,
                         testing::Values(HarvestCase{{"kx5_unset"}, "kx5", nullptr, 0, 0, 8},
                                         HarvestCase{{"kx5_set"}, "kx5", "0x000C00C0", 1, 0x000C00C0, 4},
                                         HarvestCase{{"kx5_three_characters"}, "kx5", "0xC", 0, 0, 8},
                                         HarvestCase{{"kx5_no_prefix"}, "kx5", "000C00C0", 0, 0, 8},
                                         HarvestCase{{"kx9_not_read"}, "kx9", "0x000C00C0", 2, 0, 8}),
                         zvtest::CaseName());

TEST_F(DeviceTest, TablesAndDerivedSsramFields)
{
    // Die 0 uses the simulator's default tables. Die 1 has one SSRAM bank (base 4096, size 8192),
    // no VDSP or bar rows and no video memory, which exercises the derived fields' one-bank and
    // empty cases.
    Load(Host({"", "{\"ssram\": [[4096, 8192]], \"vdsp\": [], \"bars\": [], \"video_size\": 0}"}));
    ASSERT_EQ(zvccrt_init(0), 0u);
    ASSERT_EQ(zvccrt_init(1), 0u);
    const auto* a = static_cast<const dev_base*>(zvccrt_get_device_base(0));
    EXPECT_STREQ(a->name, "zvcc0");
    EXPECT_STREQ(a->path, "/dev/zvcc0");
    EXPECT_EQ(a->version, 0x090200u);
    EXPECT_EQ(PACKED(a->zones[1].entry2), 0x82000000u);
    EXPECT_EQ(PACKED(a->zones[1].banks[1].base), 0x06000000u);
    EXPECT_EQ(PACKED(a->dlc[7].csr_base), 0xF0070000u);
    EXPECT_EQ(PACKED(a->bars[1].base), 0x4000000000u);
    EXPECT_EQ(a->ssram_base, 0xE0000000u);
    EXPECT_EQ(a->ssram_stride, 0x400000u);  // bank 1 base minus bank 0 base
    EXPECT_EQ(a->ssram_bank_size, 0x200000u);
    // With base 0xE0000000 and stride 0x400000, the fifth bank (index 4) starts at 0xE0000000 + 4
    // × 0x400000 = 0xE1000000.
    EXPECT_EQ(a->ssram_bank4_base, 0xE1000000u);
    EXPECT_EQ(a->dlc_align, 512u);
    // The video mapping and positioned writes at the card address see the same memory.
    ASSERT_NE(a->video, nullptr);
    const uint32_t word = 0x5a5a1234;
    // A positioned write on the device descriptor at the card address of the video memory, offset
    // 64, must show up at the same offset in the process's mapping.
    ASSERT_EQ(pwrite(a->fd, &word, sizeof word, static_cast<off_t>(PACKED(a->soc.video_soc_addr) + 64)), 4);
    EXPECT_EQ(std::memcmp(static_cast<const char*>(a->video) + 64, &word, 4), 0);

    const auto* b = static_cast<const dev_base*>(zvccrt_get_device_base(1));
    EXPECT_EQ(b->ssram_stride, 8192u);  // one bank: its size
    // With a single bank there is no fifth bank, so its base stays 0.
    EXPECT_EQ(b->ssram_bank4_base, 0u);
    EXPECT_EQ(PACKED(b->soc.vdsp_num), 0u);
    EXPECT_EQ(PACKED(b->soc.bar_num), 0u);
    EXPECT_EQ(b->video, nullptr);  // video_size 0: no mapping, the die still opens
    addr_ext ext;
    EXPECT_EQ(zvccrt_get_video_reserver_ddr(1, &ext), 0u);
    EXPECT_EQ(ext.vir_addr, nullptr);
    EXPECT_EQ(zvccrt_get_video_reserver_ddr(0, &ext), 0u);
    EXPECT_EQ(ext.vir_addr, a->video);
    // For die 0, the video reservation reports the mapping together with equal SoC and bar
    // addresses, 0xC0000000.
    EXPECT_EQ(ext.soc_addr, 0xC0000000u);
    EXPECT_EQ(ext.bar_addr, 0xC0000000u);
}

TEST_F(DeviceTest, DeviceInformationExports)
{
    // The host file comes from the source tree named by ZV_SOURCE_DIR. It describes two dies, but
    // only die 1 is opened here.
    zvsim::LoadHostFile(std::string(std::getenv("ZV_SOURCE_DIR")) + "/sim/hosts/kx5-runtime-node-2die.json");
    ASSERT_EQ(zvccrt_init(1), 0u);
    zvccrt_device_id_info ids;
    ASSERT_EQ(zvccrt_get_device_id_info(1, &ids), 0u);
    EXPECT_EQ(ids.dev_id, 1u);
    EXPECT_EQ(ids.zvcc_id, 1u);
    EXPECT_EQ(ids.zvcc_id2, 1u);
    EXPECT_EQ(ids.render_id, 1u);
    uint32_t pid = 0, status = 9, fw = 0;
    ASSERT_EQ(zvccrt_get_current_pid(1, &pid), 0u);
    EXPECT_EQ(pid, 4242u);
    // The status is 1 for 4242, the pid the simulator reports as current, and 0 for an unknown pid
    // such as 17.
    ASSERT_EQ(zvccrt_get_process_status(1, 4242, &status), 0u);
    EXPECT_EQ(status, 1u);
    ASSERT_EQ(zvccrt_get_process_status(1, 17, &status), 0u);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(zvccrt_get_fw_status(1, &fw), 0u);
    EXPECT_EQ(fw, 7u);
    const auto* d = g_dev_list_find(1);
    EXPECT_STREQ(d->process.container_id, "0123456789ab");
    zvccrt_dev_properties props;
    ASSERT_EQ(zvccrt_get_dev_properties(1, &props), 0u);
    EXPECT_STREQ(props.name, "zvcc1");
    EXPECT_EQ(PACKED(props.odma_bud), 0x20000000u);
    EXPECT_EQ(PACKED(props.prop_word0), 1u);
    EXPECT_EQ(PACKED(props.prop_word1), 2u);
    EXPECT_EQ(PACKED(props.const_mask), 0xFFFF00FFu);
    EXPECT_EQ(PACKED(props.dlc_align), 512u);
    int count = 0;
    ASSERT_EQ(zvccrt_get_dev_count(&count), 0u);
    EXPECT_EQ(count, 2);
    // Null output pointers are rejected with 500002, as in the first test.
    EXPECT_EQ(zvccrt_get_dev_count(nullptr), 500002u);
    // Die 0 exists on the host but was never opened, so its queries fail with 500020.
    EXPECT_EQ(zvccrt_get_current_pid(0, &pid), 500020u);  // die 0 not opened
    EXPECT_EQ(zvccrt_get_fw_status(1, nullptr), 500002u);
}

TEST_F(DeviceTest, FailedStatusRequestsGiveTheirCodes)
{
    // Neither failing request belongs to the open's sequence, so init succeeds. Each status query
    // then turns the driver's failure into its own code: 500024 for process status and 500025 for
    // firmware status.
    Load(Host({""}, "kx5",
              ", \"faults\": [{\"request\": \"0xc0205609\", \"errno\": 5}, "
              "{\"request\": \"0x80045615\", \"errno\": 5}]"));
    ASSERT_EQ(zvccrt_init(0), 0u);
    uint32_t v = 0;
    EXPECT_EQ(zvccrt_get_process_status(0, 1, &v), 500024u);
    EXPECT_EQ(zvccrt_get_fw_status(0, &v), 500025u);
}

TEST_F(DeviceTest, VersionTexts)
{
    const char* v = get_version();
    EXPECT_STREQ(v, "libzvccrt.so 1.1.0 rel_beta_2_1 63f95fbd Wed 31 Jan 2024 18:17:53");
    // Repeated calls return the same pointer, so the text is built once and kept.
    EXPECT_EQ(get_version(), v);
    EXPECT_STREQ(get_ai_version(), "9.2.0");
    EXPECT_STREQ(get_shm_version(), "7.0.0");
}

// Every request of an open, failing once: the open fails with 500020 and
// leaves no descriptor or mapping behind; the next open succeeds.
struct RequestCase : zvtest::NamedCase<RequestCase> {
    const char* request;
};

class FailedOpen : public DeviceTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(FailedOpen, GivesDeviceErrorAndLeaksNothing)
{
    // With count 1 and skip 1, the request's first occurrence succeeds and its second fails, once
    // only. The second open then sees no failure.
    Load(Host({""}, "kx5",
              std::string(", \"faults\": [{\"request\": \"") + GetParam().request +
                  "\", \"errno\": 5, \"count\": 1, \"skip\": 1}]"));
    // Descriptors are counted before the failed open, so a descriptor left behind by it would show
    // up as a difference at the end.
    const int before = OpenDescriptors();
    EXPECT_EQ(zvccrt_init(0), 500020u);
    EXPECT_EQ(zvccrt_get_device_base(0), nullptr);
    EXPECT_EQ(zvccrt_init(0), 0u);  // the fault fired once
    EXPECT_EQ(zvccrt_deinit(0), 0u);
    zvsim::Reset();  // the simulator lets go of the die's memory
    EXPECT_EQ(OpenDescriptors(), before);
}

// The second read of each table fails (ASan's leak check covers the memory).
INSTANTIATE_TEST_SUITE_P(Requests, FailedOpen,
                         testing::Values(RequestCase{{"zone"}, "0xc0585622"}, RequestCase{{"dlc"}, "0xc0405624"},
                                         RequestCase{{"ssram"}, "0xc0185625"}, RequestCase{{"odma"}, "0xc0185626"},
                                         RequestCase{{"vdsp"}, "0xc0185623"}, RequestCase{{"odsp"}, "0xc0185629"},
                                         RequestCase{{"bar"}, "0xc0205628"}),
                         zvtest::CaseName());

TEST_F(DeviceTest, FailedSingleReadsAndMissingNode)
{
    // The version read and the SoC read each happen once per open, so failing either one alone
    // must fail the whole open.
    for (const char* request : {"0x80045614", "0x80985621"}) {
        Load(Host({""}, "kx5", std::string(", \"faults\": [{\"request\": \"") + request + "\", \"errno\": 5}]"));
        EXPECT_EQ(zvccrt_init(0), 500020u) << request;
    }
    Load(Host({""}));
    EXPECT_EQ(zvccrt_init(5), 500020u);  // no such die
    // A die number with no node fails at the open of its device path, which is logged with that
    // path.
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(), "[file:/dev/zvcc5] open error").size(), 1u);
}

TEST_F(DeviceTest, FailedPidQueryStillOpens)
{
    // A failing pid query does not stop the open. The stored pid stays 0, and the later query
    // returns 0 with that value instead of an error.
    Load(Host({""}, "kx5", ", \"faults\": [{\"request\": \"0x80205608\", \"errno\": 5}]"));
    ASSERT_EQ(zvccrt_init(0), 0u);
    uint32_t pid = 99;
    ASSERT_EQ(zvccrt_get_current_pid(0, &pid), 0u);
    EXPECT_EQ(pid, 0u);
}

TEST_F(DeviceTest, TooFewZonesFailTheOpen)
{
    // The open reads five zones by default. A host giving only one zone must make the open fail
    // rather than leave zones unset.
    Load(Host({"{\"zones\": [{\"banks\": [[16777216, 16777216]]}]}"}));
    EXPECT_EQ(zvccrt_init(0), 500020u);
}

TEST(ContainerId, FirstLineOnly)
{
    // The id is the text after "docker-" or "docker/", cut to 12 characters to fit the 13-byte
    // buffer. A cgroup path without a docker part, or with nothing after "docker", gives an empty
    // id.
    const struct {
        const char* line;
        const char* id;
    } rows[] = {{"0::/docker-0123456789abcdef.scope\n", "0123456789ab"},
                {"12:cpu:/docker/abcdef\n", "abcdef"},
                {"0::/system.slice/ssh.service\n", ""},
                {"0::/docker\n", ""}};
    for (const auto& r : rows) {
        char id[13];
        rt_container_id(r.line, id);
        EXPECT_STREQ(id, r.id) << r.line;
    }
    // A 1000-character id still yields only its first 12 characters, with no overrun of the
    // buffer.
    std::string long_line = "0::/docker-" + std::string(1000, 'f');
    char id[13];
    rt_container_id(long_line.c_str(), id);
    EXPECT_STREQ(id, "ffffffffffff");
}

TEST(ModelKey, TokensAndDigest)
{
    const struct {
        const char* text;
        const char* digest;  // of "", "a", "abc", "message digest" (RFC 1321)
    } vectors[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                   {"a", "0cc175b9c0f1b6a831c399e269772661"},
                   {"abc", "900150983cd24fb0d6963f7d28e17f72"},
                   {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                   {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                    "57edf4a22be3c955ac49da2e2107b67a"}};
    for (const auto& v : vectors) {
        uint8_t d[16];
        rt_md5(v.text, std::strlen(v.text), d);
        char hex[33];
        // Each byte becomes two hex digits. A size of 3 leaves room for the terminator, which the
        // next byte's digits then overwrite, so the last one ends the 32-character string.
        for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
        EXPECT_STREQ(hex, v.digest) << v.text;
    }
    model_key a, b;
    // "/" and ":" both separate the name from the key, and ";" starts a third field. Both inputs
    // therefore give name "net" and the same digest.
    ASSERT_EQ(rt_model_key_parse("net/key", &a), 0);
    ASSERT_EQ(rt_model_key_parse("net:key;extra", &b), 0);
    EXPECT_STREQ(a.name, "net");
    EXPECT_STREQ(b.name, "net");
    EXPECT_EQ(std::memcmp(a.digest, b.digest, 16), 0);
    EXPECT_STREQ(b.third, "extra");
    uint8_t key_digest[16];
    rt_md5("key", 3, key_digest);
    // The stored digest is the MD5 of the key text alone, here "key".
    EXPECT_EQ(std::memcmp(a.digest, key_digest, 16), 0);
    // Text with no separator is refused with -1.
    EXPECT_EQ(rt_model_key_parse("net", &a), -1);
}

}  // namespace

namespace {

TEST_F(DeviceTest, DumpsBetweenCardAndFile)
{
    Load(Host({""}));
    ASSERT_EQ(zvccrt_init(0), 0u);
    const auto* b = static_cast<const dev_base*>(zvccrt_get_device_base(0));
    zvtest::ScratchDir dir("zvccrt-dump-");
    const std::string file = dir / "card.bin";
    std::vector<uint8_t> pattern(10000);
    // The byte i*13 cycles through all 256 values, so a shifted or truncated copy would not match.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 13);
    ASSERT_EQ(pwrite(b->fd, pattern.data(), pattern.size(), 0x20000000), static_cast<ssize_t>(pattern.size()));
    // Mode 0 copies card memory at 0x20000000 to the file. Mode 1 then copies the file back to
    // 0x30000000, and the read-back must match the pattern.
    ASSERT_EQ(zvccrt_dump_data(b->fd, 0x20000000, pattern.size(), file.c_str(), 0), 0);
    ASSERT_EQ(zvccrt_dump_data(b->fd, 0x30000000, 1 << 20, file.c_str(), 1), 0);  // the file's size decides
    std::vector<uint8_t> back(pattern.size());
    ASSERT_EQ(pread(b->fd, back.data(), back.size(), 0x30000000), static_cast<ssize_t>(back.size()));
    EXPECT_EQ(back, pattern);
    // A link in the dump's place is not followed.
    const std::string link = dir / "link.bin";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // Standard error is captured only to keep the refusal's message out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(zvccrt_dump_data(b->fd, 0x20000000, 16, link.c_str(), 0), -1);
    testing::internal::GetCapturedStderr();
    // A zero length is refused with -1.
    EXPECT_EQ(zvccrt_dump_data(b->fd, 0x20000000, 0, file.c_str(), 0), -1);
}

TEST_F(DeviceTest, DeviceBaseDump)
{
    Load(Host({""}));
    ASSERT_EQ(zvccrt_init(0), 0u);
    // Lines logged by the open are dropped first, so only the dump's lines are counted.
    rt_test::TakeLogLines();
    PrintZvccDeviceBase(static_cast<const dev_base*>(zvccrt_get_device_base(0)));
    const auto lines = rt_test::TakeLogLines();
    for (const char* text : {"================ device information <start> ================", "ai version: 9.2.0",
                             "dev_type: kx5", "zone number: 5", "    bank_id = 1, base = 0x6000000, size = 0x2000000",
                             "core number: 8", "-------- odsp --------", "  ddr base = 0x20000000",
                             "================ device information <end> ================"}) {
        EXPECT_EQ(rt_test::LinesWith(lines, text).size(), 1u) << text;
    }
    // The count is 2, plus 5 per zone for 5 zones, plus 1 per bank for 6 banks: 2 + 25 + 6 = 33.
    EXPECT_EQ(rt_test::LinesWith(lines, "tarnwick_zone_print").size(), 33u);  // 2, 5 a zone, 1 a bank (6 banks)
}

}  // namespace
