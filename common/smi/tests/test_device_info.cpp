/*
 * Checks the device-information helpers: the packed major/minor device-number fields, the
 * die-index union, the fixed-size text setter, and the printers that write die and device records
 * line by line at INFO level. Records are built in zeroed memory and filled by hand. Each
 * printer's output is compared with the exact lines, including the two trailing spaces every line
 * ends with. CaptureAtInfo raises the log level only while the printer runs and turns logging off
 * again afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "zvtools_device_info.h"
#include "zvtools_log.h"

namespace {

template <typename Fn>
std::string CaptureAtInfo(Fn fn)
{
    zvtools::SetLogLevel(zvtools::INFO);
    testing::internal::CaptureStdout();
    fn();
    // The flush puts any buffered printer output into the capture before it is read.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Logging is left off for the tests that follow.
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    return out;
}

node_base_info_s Node(const char* name, unsigned major, unsigned minor)
{
    node_base_info_s n{};
    strcpy(n.name, name);
    // Packs the major number's low 12 bits into bits 16-27, the minor's low 16 bits into bits
    // 0-15, and minor bits 16-19 into bits 28-31. Minor 0x10002 thus becomes a low part of 2 with
    // 1 in the top nibble, which is why the printer shows 2.
    n.majormin = ((major & 0xFFF) << 16) | (minor & 0xFFFF) | (((minor >> 16) & 0xF) << 28);
    return n;
}

std::string NodeLines(const char* name, unsigned major, unsigned minor16)
{
    std::ostringstream s;
    s << "[INFO:] node_base_info.name           = " << name << "  \n"
      << "[INFO:] node_base_info.majormin.major = " << major << "  \n"
      << "[INFO:] node_base_info.majormin.minor = " << minor16 << "  \n";
    return s.str();
}

}  // namespace

TEST(DeviceInfoRecords, DeviceNumberFields)
{
    // 564 in bits 16-27, 5 in bits 0-15, 0xF in bits 28-31.
    uint32_t mm = (564u << 16) | 5u | (0xFu << 28);
    EXPECT_EQ(zvtools_node_major(mm), 564u);
    EXPECT_EQ(zvtools_node_minor16(mm), 5u);
    // zvtools_node_minor puts the top nibble back above the low 16 bits, giving 0xF0005, while
    // zvtools_node_minor16 returns only 5.
    EXPECT_EQ(zvtools_node_minor(mm), 0xF0005u);

    node_base_info_s n{};
    strcpy(n.name, "tarnwick0_ctl");
    n.majormin = mm;
    EXPECT_EQ(CaptureAtInfo([&] { zvtools_print_node_base(n); }), NodeLines("tarnwick0_ctl", 564, 5));

    zvtools_die_index_data_u idx;
    const unsigned char bytes[4] = {2, 1, 0, 10};
    // memcpy places the bytes in memory order, so the checks tie die_id to the first byte, dev_id
    // to the second and seq to the fourth.
    memcpy(&idx, bytes, 4);
    EXPECT_EQ(idx.bits.die_id, 2u);
    EXPECT_EQ(idx.bits.dev_id, 1u);
    EXPECT_EQ(idx.bits.seq, 10u);
}

TEST(DeviceInfoRecords, TextFieldsAreCutAndTerminated)
{
    char field[8];
    memset(field, 'x', sizeof(field));
    // An eight-byte field keeps seven characters and a terminator. A shorter text is followed by
    // zeros to the end of the field, which replaces all of the 'x' filler.
    zvtools_set_text_field(field, sizeof(field), "0123456789");
    EXPECT_STREQ(field, "0123456");
    zvtools_set_text_field(field, sizeof(field), "ab");
    EXPECT_EQ(std::string(field, sizeof(field)), std::string("ab\0\0\0\0\0\0", 8));
    zvtools_set_text_field(field, sizeof(field), "N/A");
    EXPECT_STREQ(field, "N/A");
}

TEST(DeviceInfoPrinters, DieRecord)
{
    auto die = std::make_unique<zvtools_v2_die_info_u>();
    // Zeroing the record makes every field not set below print as 0 or an empty name.
    memset(die.get(), 0, sizeof(*die));
    die->info.die_index.value = 0x0a000102;
    die->info.node_zvcc = Node("zvcc0", 500, 1);
    die->info.node_render = Node("renderD128", 226, 128);
    die->info.node_video = Node("zv_video0", 501, 0x10002);
    strcpy(die->info.bbox_type, "R883");
    die->info.pcie_nls = 4;
    die->info.pcie_nlw = 16;
    // The printer shows 0xFFFFFFFF as -1, so this field is printed as signed; die_index prints in
    // hex with no leading zeros.
    die->info.pcie_nls_die2die = 0xFFFFFFFF;
    die->info.pcie_nlw_die2die = 2;
    die->info.pcie_nls_pkg2pkg = 3;
    die->info.pcie_nlw_pkg2pkg = 4;
    die->info.odsp_as_vdsp = 0xab;
    std::string want = "[INFO:] die_info.die_index = 0xa000102  \n" + NodeLines("zvcc0", 500, 1) +
                       NodeLines("renderD128", 226, 128) + NodeLines("zv_video0", 501, 2) +
                       "[INFO:] die_info.bbox_type = R883  \n"
                       "[INFO:] die_info.pcie_nls  = 4  \n"
                       "[INFO:] die_info.pcie_nlw  = 16  \n"
                       "[INFO:] die_info.pcie_nls_die2die  = -1  \n"
                       "[INFO:] die_info.pcie_nlw_die2die  = 2  \n"
                       "[INFO:] die_info.pcie_nls_pkg2pkg  = 3  \n"
                       "[INFO:] die_info.pcie_nlw_pkg2pkg  = 4  \n"
                       "[INFO:] die_info.odsp_as_vdsp  = 0xab  \n";
    EXPECT_EQ(CaptureAtInfo([&] { zvtools_print_die_info(*die); }), want);
}

TEST(DeviceInfoPrinters, DeviceRecordWithOneDie)
{
    auto dev = std::make_unique<zvtools_v2_device_info_u>();
    memset(dev.get(), 0, sizeof(*dev));
    auto& r = dev->info;
    r.dev_id = 3;
    strcpy(r.unid, "SN-1");
    strcpy(r.pcie_slot, "0000:01:00.0");
    strcpy(r.card_type, "KR3B");
    strcpy(r.bbox_type, "K883");
    strcpy(r.bbox_mode, "Trans-Coding");
    // pciid 0x1234 is printed in decimal, as 4660.
    r.pciid = 0x1234;
    r.pcisubid = 7;
    r.node_kchar = Node("k0", 1, 2);
    r.node_tools = Node("t0", 3, 4);
    r.node_ctrl = Node("c0", 321, 5);
    r.node_version = Node("v0", 6, 7);
    r.cap.ai_cap = 9;
    r.cap.video_cap = 10;
    r.bar_address[1][1].begin = 0x1000;
    r.bar_address[1][1].end = 0x1fff;
    r.die_num = 1;
    r.die_info[0].info.die_index.value = 0x300;
    r.die_info[2].info.die_index.value = 0x302;  // printed although die_num is 1
    r.dev_vfpf_flag.is_physfn = 1;
    r.smcu_access_ddr_address_limit[1] = 0x80000000ull;
    r.sriov_number.dev_id = 3;
    r.sriov_number.sriov_num = 2;

    std::string out = CaptureAtInfo([&] { zvtools_print_device_info(*dev); });

    std::ostringstream want;
    const char* sep = "[INFO:] ===========================================================\n";
    want << sep << "[INFO:] dev_info.info.dev_id       = 3  \n"
         << "[INFO:] dev_info.info die_index0   = 0x300  \n"
         << "[INFO:] dev_info.info die_index1   = 0x0  \n"
         << "[INFO:] dev_info.info die_index2   = 0x302  \n"
         << "[INFO:] dev_info.info die_index3   = 0x0  \n"
         << "[INFO:] dev_info.info.unid         = SN-1  \n"
         << "[INFO:] dev_info.info.pcie_slot    = 0000:01:00.0  \n"
         << "[INFO:] dev_info.info.card_type    = KR3B  \n"
         << "[INFO:] dev_info.info.bbox_type    = K883  \n"
         << "[INFO:] dev_info.info.bbox_mode    = Trans-Coding  \n"
         << "[INFO:] dev_info.info.pciid.val    = 4660  \n"
         << "[INFO:] dev_info.info.pcisubid.val = 7  \n"
         << NodeLines("k0", 1, 2) << NodeLines("t0", 3, 4) << NodeLines("c0", 321, 5) << NodeLines("v0", 6, 7)
         << "[INFO:] dev_info.info.cap.ai_cap    = 9  \n"
         << "[INFO:] dev_info.info.cap.video_cap = 10  \n";
    // All eight bar_address slots (four rows of two) are printed in hex; only [1][1] holds
    // non-zero bounds.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j) {
            bool set = i == 1 && j == 1;
            want << "[INFO:] dev_info.info.bar_address[" << i << "][" << j << "].begin = 0x" << (set ? "1000" : "0")
                 << "  \n"
                 << "[INFO:] dev_info.info.bar_address[" << i << "][" << j << "].end   = 0x" << (set ? "1fff" : "0")
                 << "  \n";
        }
    want << "[INFO:] die_info.die_index = 0x300  \n";
    // The exact comparison ends at the first line of the one die block; the rest of that block is
    // checked only by the count below.
    std::string die_block_start = want.str();
    EXPECT_EQ(out.compare(0, die_block_start.size(), die_block_start), 0) << out;
    // Exactly one die block.
    size_t first = out.find("die_info.die_index");
    // A second die_info.die_index line would mean the printer went past die_num into the record
    // set at index 2.
    EXPECT_EQ(out.find("die_info.die_index", first + 1), std::string::npos);

    // The output must end with both vf/pf flags, both DDR limit slots, the SR-IOV numbers and the
    // closing separator.
    std::string tail = std::string("[INFO:] dev_info.info.dev_vfpf_flag.is_physfn = 1  \n") +
                       "[INFO:] dev_info.info.dev_vfpf_flag.is_virtfn = 0  \n"
                       "[INFO:] dev_info.info.smcu_access_ddr_address_limit[ 0 ] = 0x0  \n"
                       "[INFO:] dev_info.info.smcu_access_ddr_address_limit[ 1 ]  = 0x80000000  \n"
                       "[INFO:] dev_info.info.sriov_number.dev_id = 3  \n"
                       "[INFO:] dev_info.info.sriov_number.sriov_num = 2  \n" +
                       sep;
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

    // Above INFO nothing prints.
    zvtools::SetLogLevel(zvtools::WARN);
    testing::internal::CaptureStdout();
    zvtools_print_device_info(*dev);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    zvtools::SetLogLevel(zvtools::LOG_OFF);
}
