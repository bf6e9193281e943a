// Control-node helpers and the command channel without a driver: chip tables,
// version checks, event filter, header copies, argument checks and the
// behaviour when /dev/zvtools does not exist.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "zvtools_smi.h"
#include "capture_stdout.h"

using namespace zvtools;

namespace {

// Uses access with F_OK, so only the node's existence is checked, not whether it can be opened.
bool NodeExists() { return access(ZVTOOLS_NODE_PATH, F_OK) == 0; }

class PcieHelpers : public testing::Test {
protected:
    // Level 6 is the baseline each test starts and ends at. Tests that switch to WARN, ERROR or
    // DEBUG rely on TearDown to put it back for the next test.
    void SetUp() override { SetLogLevel(6); }
    void TearDown() override { SetLogLevel(6); }
};

// The same tests, for paths that need the node to be missing.
class NoDriver : public PcieHelpers {
protected:
    void SetUp() override
    {
        PcieHelpers::SetUp();
        // Skipped rather than failed, because every NoDriver expectation assumes that opening the
        // node fails.
        if (NodeExists()) GTEST_SKIP() << ZVTOOLS_NODE_PATH << " exists on this machine";
    }
};

}  // namespace

// For kind 1 the table gives 0 at index 16 and 255 from index 17 upward. For kind 0 it gives 0 at
// index 28 and 255 from 29 upward. Kind 2 gives the same 512 as kind 0 at index 24.
TEST_F(PcieHelpers, CoreIdTables)
{
    struct Case {
        unsigned index;
        int kind;
        unsigned id;
    } cases[] = {
        {0, 1, 64},   {13, 1, 960}, {16, 1, 0},   {17, 1, 255}, {1000, 1, 255}, {0, 0, 64},
        {24, 0, 512}, {28, 0, 0},   {29, 0, 255}, {20, 0, 640}, {24, 2, 512},  // any kind other than 1 is kx5
    };
    for (const auto& c : cases) EXPECT_EQ(zvtools_get_core_id(c.index, c.kind), c.id) << c.index << "/" << c.kind;
}

TEST_F(PcieHelpers, GraphicsPartsAndFunctionSupport)
{
    // These six IDs map to icname 1, and their support answer is the reverse of the others': false
    // for argument 1 and true for argument 0.
    const unsigned graphics[] = {0x02001ec6, 0x02011ec6, 0x02021ec6, 0x02041ec6, 0x02051ec6, 0x020f1ec6};
    for (unsigned id : graphics) {
        EXPECT_EQ(zvtools_pci_id_trans_to_icname(id), 1) << std::hex << id;
        EXPECT_FALSE(zvtools_check_func_support_by_pciid(id, 1)) << std::hex << id;
        EXPECT_TRUE(zvtools_check_func_support_by_pciid(id, 0)) << std::hex << id;
    }
    // 0x02031ec6 lies between listed IDs but is not one of them. 0x02001ec7 differs from the first
    // graphics ID only in its last digit. Both show that the match is on the exact value.
    const unsigned others[] = {0x02031ec6, 0x00001ec6, 0, 0x02001ec7};
    for (unsigned id : others) {
        EXPECT_EQ(zvtools_pci_id_trans_to_icname(id), 0) << std::hex << id;
        EXPECT_TRUE(zvtools_check_func_support_by_pciid(id, 1)) << std::hex << id;
        EXPECT_FALSE(zvtools_check_func_support_by_pciid(id, 0)) << std::hex << id;
    }
}

TEST_F(PcieHelpers, DriverVersions)
{
    struct Compat {
        unsigned a, b, c;
        bool want;
    } compat[] = {{1, 5, 1, true}, {3, 0, 1, true}, {3, 0, 2, false}, {1, 5, 0, false}, {2, 0, 1, false}};
    for (const auto& c : compat)
        EXPECT_EQ(zvtools_check_driver_version_compatible(c.a, c.b, c.c), c.want) << c.a << "." << c.b << "." << c.c;

    struct Check {
        unsigned major, middle, minor;
        int want;
        bool warns;
    } checks[] = {{3, 6, 2, 0, false}, {3, 0, 2, 0, false}, {3, 6, 1, -1, true}, {2, 9, 2, -1, true}};
    for (const auto& c : checks) {
        // Set inside the loop so the warning line is printed and captured on every pass.
        SetLogLevel(WARN);
        int r = 0;
        std::string out = CaptureStdout([&] { r = zvtools_driver_version_check(c.major, c.middle, c.minor); });
        EXPECT_EQ(r, c.want) << c.major << "." << c.middle << "." << c.minor;
        EXPECT_EQ(out, c.warns ? "[WARN:] [Warning] Please use an earlier version of the tool\n" : "");
    }
}

TEST_F(PcieHelpers, DriverTooNewEndsTheToolWithFailure)
{
    // The threadsafe style re-runs the test binary for the child, so fixture state such as the log
    // level is set up again there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const unsigned versions[][3] = {{4, 0, 0}, {3, 0, 3}};
    for (const auto& v : versions) {
        // 4.0.0 and 3.0.3 are newer than the tool accepts, so the check ends the process with exit
        // code 1 instead of returning.
        EXPECT_EXIT(
            {
                dup2(2, 1);  // the message goes to standard output
                zvtools_driver_version_check(v[0], v[1], v[2]);
            },
            testing::ExitedWithCode(1), "\\[System error\\] Please update tools version\n");
    }
}

// Signal 15 prints exactly one line; the anchored pattern rejects extra output. The process then
// ends with exit code 0.
TEST_F(PcieHelpers, SignalHandlerPrintsAndEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            signal_handler(15);
        },
        testing::ExitedWithCode(0), "^Received signal: 15\n$");
}

TEST_F(PcieHelpers, EventFilter)
{
    struct Case {
        std::vector<uint32_t> codes;
        int type;
        std::vector<uint32_t> kept;
    } cases[] = {
        {{1, 30, 50}, 2, {30}},
        {{1, 30, 50}, 1, {1}},
        {{1, 30, 50}, 0, {1, 30, 50}},
        {{0, 12, 48, 47, 61, 62, 70, 71, 1, 11}, 2, {12, 47, 62, 70}},
        {{0, 12, 48, 47, 61, 62, 70, 71, 1, 11}, 1, {0, 1}},
        {{}, 2, {}},
    };
    auto events = std::make_unique<event_data_s>();
    for (const auto& c : cases) {
        events->count = static_cast<uint32_t>(c.codes.size());
        for (size_t i = 0; i < c.codes.size(); ++i) {
            // data[0] records each entry's starting index, so the EXPECT_LT below can check that
            // kept entries stay in their original order.
            events->entries[i].data[0] = static_cast<uint32_t>(i);  // marks the original order
            events->entries[i].code = c.codes[i];
        }
        FilterDeviceEvents(events.get(), c.type);
        std::vector<uint32_t> kept;
        for (uint32_t i = 0; i < events->count; ++i) {
            kept.push_back(events->entries[i].code);
            if (i > 0) {
                EXPECT_LT(events->entries[i - 1].data[0], events->entries[i].data[0]);
            }
        }
        EXPECT_EQ(kept, c.kept) << "type " << c.type;
    }
    // A count beyond the buffer is bounded before it is used.
    events->count = 0xFFFFFFFFu;
    FilterDeviceEvents(events.get(), 0);
    EXPECT_EQ(events->count, ZVTOOLS_EVENT_MAX);
    // A null pointer must simply return.
    FilterDeviceEvents(nullptr, 2);
}

TEST_F(PcieHelpers, HeaderCopies)
{
    // The fields are 0x3, 8, 1, 7 and a 64-bit value. They pack into 16 little-endian bytes: 4
    // bytes of 3, 2 bytes of 8, one byte each of 1 and 7, then 0x88 down to 0x11.
    s_SIM_CMD_REQ head{0x3, 8, 1, 7, 0x1122334455667788ULL};
    unsigned char buf[16];
    EXPECT_EQ(PackHeadToBuffer(&head, buf, sizeof(buf)), 16);
    const unsigned char want[16] = {3, 0, 0, 0, 8, 0, 1, 7, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(memcmp(buf, want, 16), 0);
    s_SIM_CMD_REQ back{};
    EXPECT_EQ(ExtractHeadFromBuffer(&back, buf, 16), 16);
    // The round trip must give back the same 16 bytes as the original header.
    EXPECT_EQ(memcmp(&back, &head, 16), 0);

    SetLogLevel(ERROR);
    // One message covers all three refusals here: a 15-byte buffer that is one byte short, a null
    // buffer and a null header. Each refusal returns -1.
    const std::string line = "[ERROR:] buffer is null or buffer_size < sizeof(T_SMI_CMD_REQ) \n";
    int r = 0;
    EXPECT_EQ(CaptureStdout([&] { r = ExtractHeadFromBuffer(&back, buf, 15); }), line);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(CaptureStdout([&] { r = PackHeadToBuffer(&head, nullptr, 16); }), line);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(CaptureStdout([&] { r = PackHeadToBuffer(nullptr, buf, 16); }), line);
    EXPECT_EQ(r, -1);
}

TEST_F(PcieHelpers, RequestTable)
{
    std::set<unsigned long> seen;
    for (const auto& row : kRequestTable) {
        // set::insert returns false for a repeat, so each request code in the table must be unique
        // and must have a name.
        EXPECT_TRUE(seen.insert(row.request).second) << std::hex << row.request;
        EXPECT_NE(row.name, nullptr);
    }
    EXPECT_STREQ(RequestName(0xa116), "firmware command fetch");
    // A code absent from the table gives nullptr, not an empty name.
    EXPECT_EQ(RequestName(0xa1ff), nullptr);
    // Checked at compile time, so a change to either shared-memory encoding stops the build.
    static_assert(req::kSharedMem == 0xc048a163 && req::kSharedMemOld == 0xc038a163, "shared-memory encodings");
    // The sequence number 2 goes in the top byte, the device 0x1234 in the middle 16 bits and the
    // die 5 in the low byte, giving 0x02123405. The union read below confirms the bit-fields
    // agree.
    EXPECT_EQ(zvtools_make_die_index(0x1234, 5, 2), 0x02123405u);
    zvtools_die_index_data_u u;
    u.value = 0x02123405u;
    EXPECT_EQ(u.bits.die_id, 5u);
    EXPECT_EQ(u.bits.dev_id, 0x1234u);
    EXPECT_EQ(u.bits.seq, 2u);
}

TEST_F(PcieHelpers, PlainWrapperArguments)
{
    char buf[8];
    // Zero size, null buffer and negative descriptor are each refused with -1 before any system
    // call.
    EXPECT_EQ(zvtools_read(0, buf, 0), -1);
    EXPECT_EQ(zvtools_read(0, nullptr, 8), -1);
    EXPECT_EQ(zvtools_read(-1, buf, 8), -1);
    EXPECT_EQ(zvtools_write(-1, buf, 8), -1);
    EXPECT_EQ(zvtools_read_once(buf, 0), -1);
    EXPECT_EQ(zvtools_write_once(nullptr, 8), -1);
    EXPECT_EQ(zvtools_ioctl(-1, req::kFetch, buf), -1);

    // A request on a failed descriptor reports the open's error and clears errno.
    errno = ENOENT;
    // The errno left by the failed open comes back negated, -ENOENT here, and errno is reset to 0.
    EXPECT_EQ(zvtools_ioctl_read(-1, buf), -ENOENT);
    EXPECT_EQ(errno, 0);
    errno = EACCES;
    SMI_IOCTL_TRANS_CATEGORY_s category{};
    EXPECT_EQ(zvtools_set_app_category(-1, &category), -EACCES);
    // Without a recorded error it is still a failure.
    errno = 0;
    EXPECT_EQ(zvtools_ioctl_write(-1, buf), -1);
    EXPECT_EQ(zvtools_ioctl_fetch(-1, buf), -1);
}

TEST_F(PcieHelpers, MalformedExchangesAreRefusedBeforeTheDriver)
{
    unsigned char in[64] = {}, out[64] = {};
    // Builds a transfer record whose write buffer begins with a header. dataLen is the header's
    // payload length, and the two sizes are the buffer lengths the fetch calls check.
    auto record = [&](unsigned inSize, unsigned outSize, uint16_t dataLen) {
        s_SIM_CMD_REQ head{0, dataLen, 1, 7, 0};
        memcpy(in, &head, sizeof(head));
        SMI_IOCTL_TRANS_DATA_s r{};
        r.write_buf.buf_size = inSize;
        r.write_buf.buf = reinterpret_cast<uintptr_t>(in);
        r.read_buf.buf_size = outSize;
        r.read_buf.buf = reinterpret_cast<uintptr_t>(out);
        return r;
    };
    struct Case {
        const char* what;
        unsigned inSize, outSize;
        uint16_t dataLen;
        int want;
    } cases[] = {
        {"short request message", 15, 64, 0, -1},
        {"reply buffer without room for a header", 64, 15, 4, -1},
        {"payload length not a multiple of 4", 64, 64, 6, -14},
    };
    for (const auto& c : cases) {
        SMI_IOCTL_TRANS_DATA_s r = record(c.inSize, c.outSize, c.dataLen);
        EXPECT_EQ(zvtools_ioctl_fetch_once(&r), c.want) << c.what;
        EXPECT_EQ(zvtools_smi_fetch_buf_once(&r), c.want) << c.what;
    }
    // All three entry points refuse a null record with -1.
    EXPECT_EQ(zvtools_ioctl_fetch_once(nullptr), -1);
    EXPECT_EQ(zvtools_smi_fetch_buf_once(nullptr), -1);
    EXPECT_EQ(zvtools_pcie_fetch_buf_once(nullptr), -1);
}

// At level 6 even the open error is suppressed. The count is 0, and errno is left at 0 after the
// failed open.
TEST_F(NoDriver, DeviceNumberIsZeroAndSilentAtThreshold6)
{
    unsigned n = 1;
    EXPECT_EQ(CaptureStdout([&] { n = zvtools_get_device_number(); }), "");
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(errno, 0);

    // At DEBUG both the open error and the debug line appear, in that order.
    SetLogLevel(DEBUG);
    std::string out = CaptureStdout([&] { n = zvtools_get_device_number(); });
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(out,
              "[ERROR:] ERROR: con not open /dev/zvtools. fd= -1.\n"
              "[DEBUG:] can not open zvtools.\n");
}

TEST_F(NoDriver, ServicesReportTheMissingNode)
{
    auto events = std::make_unique<event_data_s>();
    zvtools_device_capability_s cap{};
    sriov_number_s sriov{};
    char buf[16] = {};
    unsigned char in[32] = {}, out[32] = {};
    s_SIM_CMD_REQ head{1, 16, 1, 7, 0};
    memcpy(in, &head, sizeof(head));
    SMI_IOCTL_TRANS_DATA_s rec{};
    rec.write_buf.buf_size = sizeof(in);
    rec.write_buf.buf = reinterpret_cast<uintptr_t>(in);
    rec.read_buf.buf_size = sizeof(out);
    rec.read_buf.buf = reinterpret_cast<uintptr_t>(out);

    struct Case {
        const char* what;
        int got;
        int want;
    } cases[] = {
        {"capability", zvtools_get_device_capability(&cap), -1},
        {"sriov", zvtools_get_sriov_enable_number(&sriov), -1},
        {"event poll", zvtools_poll_device_event_once(events.get()), 0},
        {"event poll with filter", zvtools_poll_device_event_once_select(events.get(), 1), -1},
        {"read once", zvtools_read_once(buf, sizeof(buf)), -1},
        {"write once", zvtools_write_once(buf, sizeof(buf)), -1},
        {"ioctl read once", zvtools_ioctl_read_once(buf), -1},
        {"ioctl write once", zvtools_ioctl_write_once(buf), -1},
        {"single block fetch", zvtools_ioctl_fetch_once__only_1_block(&rec), -1},
        {"any request once", zvtools_ioctl_once(0xa11d, buf, 0), -1},
        {"firmware path", zvtools_smi_fetch_buf_once(&rec), -1},
        {"PCIe path", zvtools_pcie_fetch_buf_once(&rec), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // After every failed open, errno must still be 0.
    EXPECT_EQ(errno, 0);
}

TEST_F(NoDriver, ChannelLifecycleWithoutNode)
{
    CSMI* smi = new CSMI;
    EXPECT_FALSE(smi->IsOpen());
    // With sequence 0, make_die_index(2, 1) is 0x201: device 2 above die 1. SetDev stores all
    // three values in the device info.
    EXPECT_EQ(smi->SetDev(s_device{2, 1}, zvtools_make_die_index(2, 1)), 1);
    EXPECT_EQ(smi->GetDevInfo().dev_id, 2u);
    EXPECT_EQ(smi->GetDevInfo().die_id, 1u);
    EXPECT_EQ(smi->GetDevInfo().die_index, 0x201u);

    SetLogLevel(ERROR);
    struct Case {
        const char* what;
        std::function<int()> call;
        int want;
        const char* printed;
    } cases[] = {
        {"null parent", [&] { return smi->SetParentNode(nullptr); }, 0, "[ERROR:] ptParent buf is null.\n"},
        {"null admin", [&] { return smi->SetAdminSMI(nullptr); }, 0, "[ERROR:] ptMasterSmi buf is null.\n"},
        {"null master", [&] { return smi->SetMasterSMI(nullptr, 2, nullptr); }, 0,
         "[ERROR:] ptMasterSmi buf is null.\n"},
        {"deinit never opened", [&] { return smi->DeInit(); }, 1, ""},
        {"ioctl while closed", [&] { return smi->IoCtl(0xa151, nullptr, 0); }, 0, " file cannot open IOCtl error. \n"},
        {"fw version buffer short",
         [&] {
             // A 4095-byte buffer is refused with -1 and no output.
             std::vector<char> b(4095);
             return smi->GetFwVersion(b.data(), 4095);
         },
         -1, ""},
        {"category without node", [&] { return smi->SetAppCategory(3, 0); }, 0,
         "[ERROR:] ERROR: con not open /dev/zvtools. fd= -1.\n[ERROR:] open node failed ret = -1\n"},
    };
    for (const auto& c : cases) {
        int r = 0;
        EXPECT_EQ(CaptureStdout([&] { r = c.call(); }), c.printed) << c.what;
        EXPECT_EQ(r, c.want) << c.what;
    }
    // The failed open inside SetAppCategory must not leave the channel marked open.
    EXPECT_FALSE(smi->IsOpen());

    int self = 0;
    // The parent is taken as a plain pointer and returned unchanged, so any object's address works
    // here.
    EXPECT_EQ(smi->SetParentNode(&self), 1);
    EXPECT_EQ(smi->GetParentNode(), &self);
    char card[] = "KR3B";
    // The channel may be its own master; the die count and card text passed in are read back
    // unchanged.
    EXPECT_EQ(smi->SetMasterSMI(smi, 4, card), 1);
    EXPECT_EQ(smi->GetCardText(), "KR3B");
    EXPECT_EQ(smi->GetDieCount(), 4);
    EXPECT_FALSE(smi->GetVfFlag());
    smi->SetVfFlag();
    EXPECT_TRUE(smi->GetVfFlag());

    SetLogLevel(6);
    // Without the node no command runs, so the result is empty and the last result is -1.
    std::vector<unsigned> values = smi->GetCmdValues<unsigned>(7, 3, 2);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(smi->GetLastResult(), -1);
    smi->Destroy();
}
