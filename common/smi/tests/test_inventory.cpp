/*
 * Tests the inventory code: the type-code and flash-layout tables, the name and type-code lookups,
 * and the parsers that read a block either as a flash record or as a tagged EEPROM item list.
 * EepromBlock builds the EEPROM form: a 12-byte header, then items whose type bytes run 1, 2, 3 in
 * order, cut or zero-padded to the requested size. Records are pre-filled with a byte pattern
 * before parsing, so the tests can see which fields a parser wrote and that a refused block writes
 * nothing. Logging is off from load time and raised to ERROR only where a message is checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zvtools_inventory.h"
#include "zvtools_log.h"

namespace {

// A tagged block: "Inventory", three filler bytes, then (type, length, value) items.
std::vector<unsigned char> EepromBlock(const std::vector<std::string>& values,
                                       size_t size = ZVTOOLS_INVENTORY_BLOCK_SIZE)
{
    // 12 + 27 × 257 bytes hold the header plus 27 items of the largest size a one-byte length
    // allows, 2 + 255.
    std::vector<unsigned char> b(12 + 27 * 257, 0);
    memcpy(b.data(), "Inventory\x01\x02\x03", 12);
    size_t pos = 12;
    for (size_t i = 0; i < values.size(); ++i) {
        // Item i gets type code i + 1, so values[0] is item 1 and lands in entry[1] after parsing.
        b.at(pos) = static_cast<unsigned char>(i + 1);
        b.at(pos + 1) = static_cast<unsigned char>(values[i].size());
        memcpy(&b.at(pos + 2), values[i].data(), values[i].size());
        pos += 2 + values[i].size();
    }
    // With the default size the items fit; a smaller size cuts the block, and a larger one pads it
    // with zeros.
    b.resize(size);  // the driver's copy may end before the items do
    return b;
}

std::vector<std::string> ItemValues()
{
    std::vector<std::string> v;
    for (int k = 1; k <= 27; ++k) v.push_back("item" + std::to_string(k));
    return v;
}

// A namespace-scope object whose constructor turns logging off before any test runs.
struct QuietLog {
    QuietLog() { zvtools::SetLogLevel(zvtools::LOG_OFF); }
};
QuietLog g_quiet;

}  // namespace

TEST(InventoryTables, CodeTablesRowByRow)
{
    struct Row {
        unsigned code;
        const char* name;
        const char* item_name;  // nullptr: no tCodeInfoName row
        unsigned flag;
    } rows[] = {
        {0x00, "NONE", "NONE", 0},
        {0x01, "Model Name", "Model_Name", 1},
        {0x02, "HW Version", "HW_Version", 1},
        {0x03, "Product SN", "Product_SN", 1},
        {0x04, "MFG PN", "MFG_PN", 1},
        {0x05, "PCB Supplier", "PCB_Supplier", 0},
        {0x06, "Mech Supplier", "Mech_Supplier", 0},
        {0x07, "Manufacturer", "Manufacturer", 1},
        {0x08, "MFG Date", "MFG_Date", 1},
        {0x09, "Main Chip PN", "Main_Chip_PN", 0},
        {0x0A, "Main Chip Version", "Main_Chip_Version", 0},
        {0x0B, "Max Power", "Max_Power", 1},
        {0x0C, "Main Chip Quantity", "Main_Chip_Quantity", 0},
        {0x0D, "Single Memory Chip Capacity", "Single_Memory_Chip_Capacity", 0},
        {0x0E, "Memory Chip Quantity Per Main Chip", "Memory_Chip_Quantity_Per_Main_Chip", 0},
        {0x0F, "Input Clock Type", "Input_Clock_Type", 0},
        {0x10, "Input Clock Frequency", "Input_Clock_Frequency", 0},
        {0x11, "PCIe Max Lane Num", "PCIe_Max_Lane_Num", 0},
        {0x12, "PCIe Max Speed", "PCIe_Max_Speed", 0},
        {0x13, "Core OT Throttling Threshold", "Core_OT_Throttling_Threshold", 0},
        {0x14, "Core OT Shutdown Threshold", "Core_OT_Shutdown_Threshold", 0},
        {0x15, "Inlet OT Throttling Threshold", "Inlet_OT_Throttling_Threshold", 0},
        {0x16, "Inlet OT Shutdown Threshold", "Inlet_OT_Shutdown_Threshold", 0},
        {0x17, "Outlet OT Throttling Threshold", "Outlet_OT_Throttling_Threshold", 0},
        {0x18, "Outlet OT Shutdown Threshold", "Outlet_OT_Shutdown_Threshold", 0},
        {0x19, "GF OC Throttling Threshold", "GF_OC_Throttling_Threshold", 0},
        {0x1A, "GF OC Shutdown Threshold", "GF_OC_Shutdown_Threshold", 0},
        {0x1F, "DP Interface Support", "DP_Interface_Support", 0},
        {0x23, "UUID0", "UUID0", 0},
        {0x20, "PCBA SN", "PCBA_SN", 0},
        {0x21, "FCT Result", "FCT_Result", 0},
        {0x22, "FCT History", nullptr, 0},
        {0x24, "ETH MAC Address 0", "ETH_MAC_Address 0", 0},
        {0x25, "ETH MAC Address 1", "ETH_MAC_Address 1", 0},
    };
    // tCodeInfoName has no row for FCT History (0x22), so from there on its index runs one behind
    // tCodeInfo, ending at 33 rows against 34. In both tables 0x23 sits between 0x1F and 0x20.
    int named = 0;
    for (size_t i = 0; i < 34; ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(tCodeInfo[i].type_code, r.code) << i;
        EXPECT_STREQ(tCodeInfo[i].name, r.name) << i;
        EXPECT_EQ(tCodeInfo[i].flag, r.flag) << i;
        if (r.item_name == nullptr) continue;
        EXPECT_EQ(tCodeInfoName[named].type_code, r.code) << i;
        EXPECT_STREQ(tCodeInfoName[named].name, r.item_name) << i;
        EXPECT_EQ(tCodeInfoName[named].flag, r.flag) << i;
        ++named;
    }
    EXPECT_EQ(named, 33);
}

TEST(InventoryTables, FlashLayoutRows)
{
    struct Row {
        const char* name;
        unsigned offset, length;
    } rows[] = {{"FileVersion", 0, 4}, {"CardType", 4, 16},  {"CardRevision", 20, 8}, {"MfgVendor", 28, 16},
                {"P/N", 44, 16},       {"S/N", 60, 16},      {"MfgDate", 76, 8},      {"Die0Bbox", 92, 4},
                {"Die1Bbox", 96, 4},   {"Die2Bbox", 100, 4}, {"Die3Bbox", 104, 4}};
    // The layout leaves bytes 84 to 91 unnamed, between the end of MfgDate and Die0Bbox.
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_STREQ(boardInfoV2[i].name, rows[i].name);
        EXPECT_EQ(boardInfoV2[i].offset, rows[i].offset) << rows[i].name;
        EXPECT_EQ(boardInfoV2[i].length, rows[i].length) << rows[i].name;
    }
}

TEST(InventoryLookups, NamesAndCodes)
{
    struct Case {
        const char* name;
        int id;
    } cases[] = {
        {"model_name", 1},         {"Model", 1}, {"Model_Name_and_more", 1}, {"ETH_MAC_Address", 31},
        {"ETH_MAC_Address 1", 32}, {"", 0},      {"Nothing_like_this", 0},   {"Product_SN", 3},
    };
    // Matching ignores case and accepts a name that is a prefix of a table name or has one as its
    // prefix. "ETH_MAC_Address" finds index 31, ETH MAC 0, the first match. An empty or unknown
    // name gives 0, the NONE row, and the pointer lookup returns the tCodeInfoName row at the same
    // index.
    for (const auto& c : cases) {
        EXPECT_EQ(zvtools_get_item_id_by_name(c.name), c.id) << c.name;
        EXPECT_EQ(zvtools_get_typecode_by_name(c.name), &tCodeInfoName[c.id]) << c.name;
    }
    EXPECT_STREQ(zvtools_codeinfo_by_typecode(0x22)->name, "FCT History");
    // A type code with no row, here 0x1B, yields the NONE row at index 0.
    EXPECT_EQ(zvtools_codeinfo_by_typecode(0x1B), &tCodeInfo[0]);

    struct Card {
        const char* type;
        int want;
    } cards[] = {{"kr388", 1}, {"KR388-A1", 1}, {"KR38", 0}, {"KR3B", 0}, {"", 0}};
    // Only card types beginning with KR388, in any letter case, report a mainboard EEPROM; KR38 is
    // too short to match.
    for (const auto& c : cards) EXPECT_EQ(zvtools_card_has_mainboard_eeprom(c.type), c.want) << c.type;
    EXPECT_STREQ(zvtools_get_rk_eeprom_write_nodes(), "/sys/devices/platform/fec90000.i2c/i2c-7/7-0052/eeprom");
}

TEST(EepromParse, ItemsInBlockOrder)
{
    std::vector<std::string> values = ItemValues();
    values[4] = "";  // an empty item
    auto block = EepromBlock(values);
    zvtools_eeprom_inventory_s inv;
    // The 0xAB fill shows that the parser writes every length and value checked below, including
    // the empty entry 0.
    memset(&inv, 0xAB, sizeof(inv));
    ASSERT_EQ(zvtools_eeprom_mem_parse(block.data(), &inv), 0);
    size_t consumed = 0;
    for (const auto& v : values) consumed += 2 + v.size();
    // cursor ends at the number of bytes consumed after the 12-byte header, that is, 2 plus the
    // value length summed over all items.
    EXPECT_EQ(inv.cursor, consumed);
    EXPECT_EQ(inv.entry[0].length, 0u);
    EXPECT_STREQ(inv.entry[0].value, "");
    for (int k = 1; k <= 27; ++k) {
        EXPECT_EQ(inv.entry[k].length, values[k - 1].size()) << k;
        EXPECT_EQ(std::string(inv.entry[k].value), values[k - 1]) << k;
    }
}

TEST(EepromParse, RefusedBlocksLeaveTheRecordUntouched)
{
    auto good = EepromBlock(ItemValues());
    // An unburned block is all 0xFF, and the parser reports its first eight bytes as two words.
    auto unburned = std::vector<unsigned char>(ZVTOOLS_INVENTORY_BLOCK_SIZE, 0xFF);
    auto lower = good;
    memcpy(lower.data(), "inventory", 9);
    // 11 bytes cannot hold the 12-byte header, so the tag check fails just as it does for a wrong
    // tag.
    auto header_cut = EepromBlock(ItemValues(), 11);  // shorter than its own header

    struct Case {
        const char* what;
        const std::vector<unsigned char>* block;
        size_t len;
        const char* message;
    } cases[] = {
        {"unburned", &unburned, unburned.size(),
         "[ERROR:] No inventory info. Beginning data is 0xffffffff 0xffffffff . Exit pasrse.\n"},
        {"lower-case tag", &lower, lower.size(),
         "[ERROR:] No correct inventory info. Beginning data is not \"Inventory\" . Exit pasrse.\n"},
        {"header cut short", &header_cut, 11,
         "[ERROR:] No correct inventory info. Beginning data is not \"Inventory\" . Exit pasrse.\n"},
    };
    for (const auto& c : cases) {
        zvtools_eeprom_inventory_s inv;
        memset(&inv, 0x5A, sizeof(inv));
        zvtools::SetLogLevel(zvtools::ERROR);
        testing::internal::CaptureStdout();
        EXPECT_EQ(zvtools_eeprom_mem_parse(c.block->data(), &inv, c.len), -1) << c.what;
        std::string out = testing::internal::GetCapturedStdout();
        zvtools::SetLogLevel(zvtools::LOG_OFF);
        if (c.message != nullptr) {
            EXPECT_EQ(out, c.message) << c.what;
        }
        // Every byte must still hold 0x5A, so a refused block writes nothing into the record.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(&inv);
        bool untouched = true;
        for (size_t i = 0; i < sizeof(inv); ++i) untouched = untouched && p[i] == 0x5A;
        EXPECT_TRUE(untouched) << c.what;
    }
    EXPECT_EQ(zvtools_eeprom_mem_parse(nullptr, nullptr), -1);
}

TEST(InventoryParse, KindsAndQueries)
{
    std::vector<unsigned char> flash(ZVTOOLS_INVENTORY_BLOCK_SIZE, 0);
    // The card type starts at 4 and S/N at 60, and the four die bbox fields of 4 bytes start at
    // 92, so "R883R884" fills Die0Bbox and Die1Bbox.
    memcpy(flash.data(), "V2\0\0", 4);
    memcpy(flash.data() + 4, "KR3J-0123456789A", 16);
    memcpy(flash.data() + 60, "SN00000000000042", 16);
    memcpy(flash.data() + 92, "R883R884", 8);

    zvtools_flash_inventory_s fl;
    // Kind 0 parses as flash and kind 1 as EEPROM; kind 2 fails with -1, as does a null block.
    ASSERT_EQ(zvtools_inventory_mem_parse_all(flash.data(), &fl, 0), 0);
    EXPECT_EQ(fl.reserved, 0u);
    EXPECT_EQ(fl.entry[kFlashCardType].length, 16u);
    EXPECT_EQ(std::string(fl.entry[kFlashCardType].value), "KR3J-0123456789A");
    EXPECT_EQ(std::string(fl.entry[kFlashDie1Bbox].value), "R884");

    auto eeprom = EepromBlock(ItemValues());
    zvtools_eeprom_inventory_s ee;
    ASSERT_EQ(zvtools_inventory_mem_parse_all(eeprom.data(), &ee, 1), 0);
    EXPECT_EQ(std::string(ee.entry[ZVTOOLS_EEPROM_PRODUCT_SN].value), "item3");
    EXPECT_EQ(zvtools_inventory_mem_parse_all(eeprom.data(), &ee, 2), -1);
    EXPECT_EQ(zvtools_inventory_mem_parse_all(nullptr, &ee, 1), -1);

    std::vector<unsigned char> unburned(ZVTOOLS_INVENTORY_BLOCK_SIZE, 0xFF);
    zvtools::SetLogLevel(zvtools::ERROR);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zvtools_inventory_mem_parse_all(unburned.data(), &fl, 0), -1);
    // The unburned flash message has no trailing newline.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR:] flash inventory is unburned!");
    zvtools::SetLogLevel(zvtools::LOG_OFF);

    struct Query {
        const char* name;
        int kind;
        int ret;
        const char* value;  // nullptr: record left unchanged
    } queries[] = {
        {"S/N", 0, 0, "SN00000000000042"}, {"s/n", 0, 0, "SN00000000000042"}, {"S", 0, 0, nullptr},
        {"Product_SN", 1, 0, "item3"},     {"model", 1, 0, "item1"},          {"Nope", 1, -1, nullptr},
        {"UUID0", 1, -1, nullptr},
    };
    // Flash field names match in any letter case. "S" finds no field, yet the call returns 0 and
    // leaves the record untouched, while an unknown EEPROM name returns -1. UUID0 fails because
    // its code is 0x23 and the built block only holds item types 1 to 27.
    for (const auto& q : queries) {
        zvtools_inventory_item_s item;
        memset(&item, 0, sizeof(item));
        strcpy(item.name, q.name);
        strcpy(item.value, "before");
        const auto& block = q.kind == 0 ? flash : eeprom;
        EXPECT_EQ(zvtools_inventory_buffer_parse(block.data(), &item, q.kind), q.ret) << q.name;
        // The value is copied with its length, not terminated.
        if (q.value != nullptr)
            EXPECT_EQ(std::string(item.value, item.length), q.value) << q.name;
        else
            EXPECT_STREQ(item.value, "before") << q.name;
    }
}

// A window shorter than the items (the summary reads the first 188 bytes)
// yields every item that lies wholly inside it; the item that crosses its end
// and all later ones stay empty, and nothing past the window is read.
TEST(EepromParse, ItemsPastTheWindowStayEmpty)
{
    // ItemValues: items 1-9 take 7 bytes each, items 10-27 take 8; item 9 ends at 75.
    std::vector<std::string> long_last = ItemValues();
    // Item 27 now claims 255 bytes. Items 1 to 26 end at 75 + 17 × 8 = 211, and 211 + 2 + 255 =
    // 468, so a 400-byte window cannot hold item 27.
    long_last[26] = std::string(255, 'x');
    // In the 188-byte case, 14 items of 8 bytes after byte 75 end at 187. Only item 24's type byte
    // lies inside the window, so 23 items are read.
    struct Case {
        const char* what;
        std::vector<std::string> values;
        size_t window;
        int parsed;  // items 1..parsed are read
    } cases[] = {
        {"188-byte window", ItemValues(), 188, 23},
        {"window ends right after an item", ItemValues(), 75, 9},
        {"only the next type byte inside", ItemValues(), 76, 9},
        {"next value cut short", ItemValues(), 80, 9},
        {"last item claims more than is left", long_last, 400, 26},
        {"header alone", ItemValues(), 12, 0},
    };
    for (const auto& c : cases) {
        // An exactly sized heap copy, so a read past the window is a read past the allocation.
        const auto full = EepromBlock(c.values);
        // The window is an exactly sized heap copy, so any read past the window is a read past the
        // allocation.
        std::vector<unsigned char> window(full.begin(), full.begin() + static_cast<long>(c.window));
        zvtools_eeprom_inventory_s inv;
        memset(&inv, 0x5A, sizeof(inv));
        ASSERT_EQ(zvtools_eeprom_mem_parse(window.data(), &inv, window.size()), 0) << c.what;
        size_t consumed = 0;
        for (int k = 1; k <= 27; ++k) {
            const bool inside = k <= c.parsed;
            // consumed sums only the items that fit, so cursor stops at the start of the first
            // item that does not.
            if (inside) consumed += 2 + c.values[k - 1].size();
            EXPECT_EQ(inv.entry[k].length, inside ? c.values[k - 1].size() : 0u) << c.what << " item " << k;
            EXPECT_EQ(std::string(inv.entry[k].value), inside ? c.values[k - 1] : "") << c.what << " item " << k;
        }
        EXPECT_EQ(inv.cursor, consumed) << c.what;
        // entry[0] stays empty because no item has type 0.
        EXPECT_EQ(inv.entry[0].length, 0u) << c.what;
    }

    // The summary's item: Max_Power (item 11) lies inside a 188-byte window.
    std::vector<std::string> values = ItemValues();
    // Item 11 starts at 75 + 8 = 83, and with "300W" it ends at 89, well inside 188 bytes.
    values[10] = "300W";
    const auto full = EepromBlock(values);
    std::vector<unsigned char> window(full.begin(), full.begin() + 188);
    zvtools_eeprom_inventory_s inv;
    ASSERT_EQ(zvtools_eeprom_mem_parse(window.data(), &inv, window.size()), 0);
    EXPECT_STREQ(inv.entry[11].value, "300W");
}
