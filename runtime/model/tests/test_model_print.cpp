// The op printers give one block per op with the fields of its opcode;
// register maps come out sorted by address, per thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "model_data_operations.h"
#include "rt_test_log.h"

namespace {

using Lines = std::vector<std::string>;

class ModelPrint : public testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT inside SetUp stops the test before its body runs, so no test goes on to
        // compare log lines that were never recorded.
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        // Drains whatever was logged while binding, so that Printed later returns only the lines
        // written by the printer call under test.
        rt_test::TakeLogLines();
    }
    // Copies each element into its own malloc'd block and appends the copy, so the caller's vector
    // can go out of scope while the list is in use. The copy is a plain assignment into raw
    // memory, and the element types used here are plain structs.
    template <typename T>
    static rt_list* ListOf(const std::vector<T>& items)
    {
        // std::free is the first argument, the deallocator that matches the malloc below, and each
        // test releases the list with rt_list_destroy right after printing.
        rt_list* list = rt_list_create(std::free, nullptr, nullptr);
        for (const T& item : items) {
            auto* copy = static_cast<T*>(std::malloc(sizeof(T)));
            *copy = item;
            rt_list_append(list, copy);
        }
        return list;
    }
    // Takes every recorded line, requires each to start with "9/2 <fn>: " and returns the rest.
    // For fn "model_node_print_opcode" the prefix is 4 + 23 + 2 = 29 characters. A line without
    // the prefix fails the EXPECT but is still pushed with 29 characters cut off, so the list
    // comparison that follows shows it.
    static Lines Printed(const std::string& fn)
    {
        Lines out;
        const std::string prefix = "9/2 " + fn + ": ";
        for (const std::string& line : rt_test::TakeLogLines()) {
            // rfind with start position 0 can only match at index 0, which makes this a
            // starts-with test.
            EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
            out.push_back(line.substr(prefix.size()));
        }
        return out;
    }
};

// Puts the opcode in the top byte and ORs the fields into the lower 56 bits without masking them.
// Example: Op(1, (7 << 16) | 300) is 0x010000000007012c, the second hex line expected below.
uint64_t Op(uint64_t opcode, uint64_t fields) { return (opcode << 56) | fields; }

TEST_F(ModelPrint, MicroOpsByOpcode)
{
    // The field values are chosen so that each field can be read back from the text. Opcode 11:
    // 0x7FF << 45 gives reg_index 2047, bit 40 gives reg_act 1, 0xFF << 32 gives reg_bit 255 and
    // the low word gives reg_addr, for a total of 0x0bffe1ffdeadbeef. Opcode 20: bits 0-15 hold
    // msg_id 0xBEEF, bits 16-21 src_cid 63, bits 22-25 src_typ 9, bits 26-31 dst_cid 5 and bits 32
    // and up dst_typ 3.
    const std::vector<uint64_t> words = {
        Op(0, 0),
        Op(1, (7ull << 16) | 300),
        Op(11, (1ull << 45) * 0x7FF | (1ull << 40) | (0xFFull << 32) | 0xDEADBEEF),
        Op(12, (3ull << 32) | 0x10),
        Op(13, (1ull << 40) | 0x20),
        Op(20, (3ull << 32) | (5ull << 26) | (9ull << 22) | (0x3Full << 16) | 0xBEEF),
        Op(21, 0x1),
        Op(30, (2ull << 32) | 0xABC),
        Op(31, (0xFFFull << 44) | (0x123ull << 32) | 0x40),
        Op(40, (0xABCDEFull << 32) | 0x44),
        Op(50, (4ull << 48) | (6ull << 40) | (2ull << 32) | 0x100),
        Op(51, (1ull << 48) | (1ull << 40) | (7ull << 32) | 0x80000000),
        Op(61, 0),
        Op(70, 0),
        Op(2, 0x55),   // no fields of its own
        Op(71, 0x66),  // beyond the op set
    };
    // The word goes in the third member. Every op gets key 1, so the expected lines follow the
    // order of the words rather than any key order.
    std::vector<layer_op> ops;
    for (uint64_t w : words) {
        ops.push_back(layer_op{1, 0, w});
    }
    rt_list* list = ListOf(ops);
    model_node_print_opcode(list);
    rt_list_destroy(list);
    // Opcode 31 shows a wider layout than opcode 30: reg_bit takes bits 32-43 (0x123 = 291) and
    // reg_act takes bits 44 and up (4095). Opcode 50 prints store_id from bits 32-39, type from
    // bits 48 and up and num from bits 40-47. The spacing inside each expected string, such as the
    // three spaces after "opcode_poll,", is compared exactly.
    EXPECT_EQ(Printed("model_node_print_opcode"),
              (Lines{"op hex:0000000000000000",
                     "  op:opcode_csr_cfg",
                     "op hex:010000000007012c",
                     "  op:opcode_csr_cfg_range, reg_begin:300 reg_len:7",
                     "op hex:0bffe1ffdeadbeef",
                     "  op:opcode_csr_en_cache, reg_addr:DEADBEEF, reg_bit:255, reg_act:1, reg_index:2047",
                     "op hex:0c00000300000010",
                     "  op:opcode_csr_rc, reg_addr:00000010, reg_bit:3, reg_act:0",
                     "op hex:0d00010000000020",
                     "  op:opcode_csr_wc, reg_addr:00000020, reg_bit:0, reg_act:1",
                     "op hex:14000003167fbeef",
                     "  op:opcode_send, msg_id:0xBEEF, src_typ:9, src_cid:63, dst_typ:3, dst_cid:5",
                     "op hex:1500000000000001",
                     "  op:opcode_recv, msg_id:0x0001, src_typ:0, src_cid:0, dst_typ:0, dst_cid:0",
                     "op hex:1e00000200000abc",
                     "  op:opcode_poll,   reg_addr:00000ABC, reg_bit:2, reg_act:0",
                     "op hex:1ffff12300000040",
                     "  op:opcode_poll_or,   reg_addr:00000040, reg_bit:291, reg_act:4095",
                     "op hex:28abcdef00000044",
                     "  op:opcode_set_val, reg_addr:00000044, reg_val:00ABCDEF",
                     "op hex:3204060200000100",
                     "  op:opcode_addr, store_id:2, type:4, num:6, offset:0x00000100",
                     "op hex:3301010780000000",
                     "  op:opcode_addr_propo, store_id:7, type:1, num:1, offset:0x80000000",
                     "op hex:3d00000000000000",
                     "  op:opcode_jump_propo",
                     "op hex:4600000000000000",
                     "  op:opcode_input_done",
                     "op hex:0200000000000055",
                     "op hex:4700000000000066"}));
}

// Each wdma_fw_op holds the low and then the high 64 bits. The hex line prints the high half
// first, and the opcode sits in the low byte: 1 start, 3 load, 4 loop, 5 wait, 6 reload and 2 end.
TEST_F(ModelPrint, FirmwareOpsOverTheirHundredTwentyEightBits)
{
    // load: num_trans 0x7FFF, dst 0xF12345678 (bits 23-58), src 0x9ABCDEF01 (bits 59-94), pipeline 0xBEEF (95-110).
    const unsigned __int128 load = (static_cast<unsigned __int128>(0xBEEF) << 95) |
                                   (static_cast<unsigned __int128>(0x9ABCDEF01ull) << 59) |
                                   (static_cast<unsigned __int128>(0xF12345678ull) << 23) | (0x7FFFull << 8) | 3;
    // loop: opcode 4, num_loops 12 at bit 8, pc_end 0x155 = 341 at bit 23 and pc_begin 0x2AA = 682
    // at bit 33, which together make 0x554aa800c04.
    const uint64_t loop = (0x2AAull << 33) | (0x155ull << 23) | (12ull << 8) | 4;
    // The load's src field runs across the boundary of the two halves, so the printer has to join
    // bits from both words. The last op has opcode 7 with high word 1, and only its hex line is
    // expected.
    const std::vector<wdma_fw_op> ops = {
        {1, 0},  {static_cast<uint64_t>(load), static_cast<uint64_t>(load >> 64)}, {loop, 0}, {5, 0}, {6, 0}, {2, 0},
        {7, 0x1}};
    rt_list* list = ListOf(ops);
    model_node_print_opcode_fw(list);
    rt_list_destroy(list);
    EXPECT_EQ(
        Printed("model_node_print_opcode_fw"),
        (Lines{
            "op hex:00000000000000000000000000000001", "  op:wdma_fw_start", "op hex:00005f77cd5e6f780f891a2b3c7fff03",
            "  op:wdma_fw_load, num_trans:32767, dst:0xf12345678, src:0x9abcdef01, pipeline:48879",
            "op hex:000000000000000000000554aa800c04", "  op:wdma_fw_loop, num_loops:12, pc_end:341, pc_begin:682",
            "op hex:00000000000000000000000000000005", "  op:wdma_fw_wait", "op hex:00000000000000000000000000000006",
            "  op:wdma_fw_reload", "op hex:00000000000000000000000000000002", "  op:wdma_fw_end",
            "op hex:00000000000000010000000000000007"}));
}

// The hash is the entry's own addr, and both seed arguments are ignored.
uint64_t AddrHash(const void* item, uint64_t, uint64_t) { return static_cast<const csr_entry*>(item)->addr; }
// Returns 0 when the two addresses match, so the map treats entries with the same addr as equal.
int AddrCompare(const void* a, const void* b, void*)
{
    return static_cast<const csr_entry*>(a)->addr != static_cast<const csr_entry*>(b)->addr;
}

TEST_F(ModelPrint, RegisterMapsSortByAddressInEachThreadsOwnArray)
{
    hashmap* map = hashmap_create(sizeof(csr_entry), 0, 0, 0, AddrHash, AddrCompare, nullptr, nullptr);
    // The addresses are inserted out of order so that sorting shows. Each value is addr + 1, which
    // lets the check below confirm that values move together with their addresses.
    for (uint32_t a : {0x400u, 0x10u, 0x2000u, 0x0u, 0x44u}) {
        const csr_entry e{a, a + 1};
        hashmap_insert(map, &e);
    }
    // On success the conversion returns the number of entries it wrote into the ordered array.
    ASSERT_EQ(csr_hashmap_to_ordered_array(map), 5);
    // A second thread converts its own one-entry map. Because the main thread reads its array only
    // after the join, the five sorted entries that survive show that each thread has a separate
    // ordered array.
    std::thread other([] {
        hashmap* small = hashmap_create(sizeof(csr_entry), 0, 0, 0, AddrHash, AddrCompare, nullptr, nullptr);
        const csr_entry e{0x9, 9};
        hashmap_insert(small, &e);
        EXPECT_EQ(csr_hashmap_to_ordered_array(small), 1);
        hashmap_destroy(small);
    });
    other.join();
    // Reads the calling thread's array as left by that thread's last successful conversion.
    const csr_entry* sorted = csr_ordered_array();
    const uint32_t expected[] = {0x0, 0x10, 0x44, 0x400, 0x2000};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sorted[i].addr, expected[i]);
        EXPECT_EQ(sorted[i].value, expected[i] + 1);
    }
    // Adds entries 4 apart from 0x3000 until the count passes CSR_ORDERED_MAX. The log line
    // expected below gives the count as 513 and the array length as 512, which means 508 new
    // entries on top of the first 5.
    for (uint32_t a = 0x3000; hashmap_count(map) <= CSR_ORDERED_MAX; a += 4) {
        const csr_entry e{a, 0};
        hashmap_insert(map, &e);
    }
    // Drains earlier lines so that LinesWith counts only the message from the failing call.
    rt_test::TakeLogLines();
    // Once the map holds more entries than the array can take, the conversion returns -1 and logs
    // the two numbers.
    EXPECT_EQ(csr_hashmap_to_ordered_array(map), -1);
    EXPECT_EQ(rt_test::LinesWith(rt_test::TakeLogLines(),
                                 "hashmap_to_ordered_array failed, csr_map count[513] exceed array len[512]")
                  .size(),
              1u);
    hashmap_destroy(map);
}

}  // namespace

namespace {

// The third argument selects the register table: 1 gives the OAK names, 0 the ODMA names and 2
// neither. Registers come out in the order of the table, not the input order (0, 28, 44, 4128),
// and offset 100 has no name, so it is left out. Each field value is padded to a 40-column name.
// The mode word decodes to CONV_PRECISION_MODE 2 from bits 0-3, FC_MODE_EN 1 from bit 4,
// ROUNDING_MODE 5 from bit 17 and SPARE 0xAB = 171 from bit 24.
TEST_F(ModelPrint, RegisterDetailNamesFieldsInTableOrderAndSkipsUnnamedOffsets)
{
    const csr_entry dlc[] = {
        {4128, 0x82000040},  // one field over the whole register, an address
        {100, 7},            // no name
        {28, 300},           // printed whole
        {0, (1u << 4) | (5u << 17) | (0xABu << 24) | 2},
        {44, 0x1000},
    };
    model_node_print_csr_detail(dlc, 5, 1);
    EXPECT_EQ(Printed("model_node_print_csr_detail"),
              (Lines{"  OAK_LAYER_MODE_CONFIG",
                     "    CONV_PRECISION_MODE                     2",
                     "    EP_PRECISION_MODE                       0",
                     "    FC_MODE_EN                              1",
                     "    GEMM_MODE_EN                            0",
                     "    DECONV_MODE_EN                          0",
                     "    DWCONV_MODE_EN                          0",
                     "    GRP_CONV_MODE_EN                        0",
                     "    CONV_ELW_MODE_EN                        0",
                     "    SINGLE_ELW_MODE_EN                      0",
                     "    ELW_ELW_MODE_EN                         0",
                     "    GEMM_WITH_C_MODE_EN                     0",
                     "    CONV_MODE_EN                            0",
                     "    SEP_EN                                  0",
                     "    PEP_EN                                  0",
                     "    CTRANS_EN                               0",
                     "    ROUNDING_MODE                           5",
                     "    UPSAMPLE_MODE                           0",
                     "    GEMM_BOOST_EN                           0",
                     "    SPARE                                   171",
                     "  OAK_CONV_INPUT_IMAGE_DEPTH",
                     "    OAK_CONV_INPUT_IMAGE_DEPTH              300",
                     "  OAK_OTF_WGHT_MIN_ADDR",
                     "    OAK_OTF_WGHT_MIN_ADDR                   0x00001000",
                     "  OAK_CTRANS_RD_ENGINE_SRC0_CONFIG8",
                     "    src_base0                               0x82000040"}));
    // 0x20003 sets bits 0, 1 and 17, which show as CSR_EN, DMA_EN and SKIP_LAST_SECT. 0x0A05
    // splits by byte into OUTSTAND_NUM_RD 5 and OUTSTAND_NUM_WR 10. Offset 132 has no name in set
    // 0, so it prints nothing.
    const csr_entry odma[] = {{132, 1}, {64, 0x40}, {0, 0x20003}, {36, 0x0A05}};
    model_node_print_csr_detail(odma, 4, 0);
    EXPECT_EQ(Printed("model_node_print_csr_detail"),
              (Lines{"  ODMA_ODMA_EN", "    CSR_EN                                  1",
                     "    DMA_EN                                  1", "    SPARE0                                  0",
                     "    SRC_TYPE                                0", "    DST_TYPE                                0",
                     "    SRC_CHUNK_SKIP                          0", "    COWORK                                  0",
                     "    EVEN_ODD                                0", "    MULTI_DST                               0",
                     "    SKIP_LAST_SECT                          1", "  ODMA_ODMA_OUTSTAND_NUM",
                     "    OUTSTAND_NUM_RD                         5", "    OUTSTAND_NUM_WR                         10",
                     "  ODMA_ODMA_SRC_BASE00", "    ODMA_ODMA_SRC_BASE00                    0x00000040"}));
    // A set with no table gives no output at all, not even register headers.
    model_node_print_csr_detail(dlc, 5, 2);
    EXPECT_TRUE(Printed("model_node_print_csr_detail").empty());
}

TEST_F(ModelPrint, RegisterNamesOfBothSets)
{
    struct Row {
        uint32_t set;
        uint32_t offset;
        const char* name;
    };
    const Row rows[] = {{1, 0, "OAK_LAYER_MODE_CONFIG"},
                        {1, 564, "OAK_SCTRL_LAYER"},
                        {1, 1072, "OAK_WDDMA_MST_CFG"},
                        {1, 2064, "OAK_WDBUF_RD_CTRL_THROTTLING"},
                        {1, 4316, "OAK_CTRANS_RD_ENGINE_CONFIG"},
                        {1, 6152, "OAK_DATA_EXP_ADDR_L"},
                        {0, 0, "ODMA_ODMA_EN"},
                        {0, 76, "ODMA_ODMA_SRC_BASE03"},
                        {0, 576, "ODMA_ODMA_DST_ADDRL00"},
                        {0, 448, "ODMA_ODMA_SLICE_SEL00"}};
    for (const Row& r : rows) {
        // ASSERT_NE comes first so that EXPECT_STREQ is never handed a null pointer.
        ASSERT_NE(csr_register_name(r.set, r.offset), nullptr) << r.name;
        EXPECT_STREQ(csr_register_name(r.set, r.offset), r.name);
    }
    for (uint32_t off : {4u, 80u, 132u, 580u}) {
        EXPECT_EQ(csr_register_name(0, off), nullptr) << off;  // later members of a group have no name
    }
    // Offset 8 falls between named registers of set 1, and set 2 has no names at all; both lookups
    // give nullptr.
    EXPECT_EQ(csr_register_name(1, 8), nullptr);
    EXPECT_EQ(csr_register_name(2, 0), nullptr);
}

}  // namespace
