// Board inventory parsing: tagged EEPROM blocks and fixed-layout flash blocks.
#include <strings.h>

#include <cstring>
#include <memory>
#include <new>

#include "zvtools_inventory.h"
#include "zvtools_log.h"

using zvtools::DEBUG;
using zvtools::ERROR;
using zvtools::INFO;

// Fixed layout of a flash inventory block: each row is a field name, its byte offset and its byte
// length. ParseFlash copies row i into entry i, and zvtools_inventory_buffer_parse matches names
// against these rows in full, ignoring case. Bytes 84 to 91 belong to no field; the last row ends
// at byte 108, the minimum block length ParseFlash accepts.
const zvtools_board_info_field_s boardInfoV2[11] = {
    {"FileVersion", 0, 4}, {"CardType", 4, 16},  {"CardRevision", 20, 8}, {"MfgVendor", 28, 16},
    {"P/N", 44, 16},       {"S/N", 60, 16},      {"MfgDate", 76, 8},      {"Die0Bbox", 92, 4},
    {"Die1Bbox", 96, 4},   {"Die2Bbox", 100, 4}, {"Die3Bbox", 104, 4},
};

// Rows keyed by tag code and searched linearly by zvtools_codeinfo_by_typecode; row position is
// not code order (0x23 sits before 0x20), and codes with no row, such as 0x1B, resolve to the NONE
// row at index 0.
const zvtools_code_info_s tCodeInfo[34] = {
    {0x00, "NONE", 0},
    {0x01, "Model Name", 1},
    {0x02, "HW Version", 1},
    {0x03, "Product SN", 1},
    {0x04, "MFG PN", 1},
    {0x05, "PCB Supplier", 0},
    {0x06, "Mech Supplier", 0},
    {0x07, "Manufacturer", 1},
    {0x08, "MFG Date", 1},
    {0x09, "Main Chip PN", 0},
    {0x0A, "Main Chip Version", 0},
    {0x0B, "Max Power", 1},
    {0x0C, "Main Chip Quantity", 0},
    {0x0D, "Single Memory Chip Capacity", 0},
    {0x0E, "Memory Chip Quantity Per Main Chip", 0},
    {0x0F, "Input Clock Type", 0},
    {0x10, "Input Clock Frequency", 0},
    {0x11, "PCIe Max Lane Num", 0},
    {0x12, "PCIe Max Speed", 0},
    {0x13, "Core OT Throttling Threshold", 0},
    {0x14, "Core OT Shutdown Threshold", 0},
    {0x15, "Inlet OT Throttling Threshold", 0},
    {0x16, "Inlet OT Shutdown Threshold", 0},
    {0x17, "Outlet OT Throttling Threshold", 0},
    {0x18, "Outlet OT Shutdown Threshold", 0},
    {0x19, "GF OC Throttling Threshold", 0},
    {0x1A, "GF OC Shutdown Threshold", 0},
    {0x1F, "DP Interface Support", 0},
    {0x23, "UUID0", 0},
    {0x20, "PCBA SN", 0},
    {0x21, "FCT Result", 0},
    {0x22, "FCT History", 0},
    {0x24, "ETH MAC Address 0", 0},
    {0x25, "ETH MAC Address 1", 0},
};

// Here the row index, not the code, is the item id: zvtools_get_item_id_by_name returns it and the
// EEPROM parse stores item k in entry[k], so UUID0 has id 28 although its code is 0x23. Reordering
// or inserting rows changes which EEPROM item each name reads.
const zvtools_code_info_s tCodeInfoName[33] = {
    {0x00, "NONE", 0},
    {0x01, "Model_Name", 1},
    {0x02, "HW_Version", 1},
    {0x03, "Product_SN", 1},
    {0x04, "MFG_PN", 1},
    {0x05, "PCB_Supplier", 0},
    {0x06, "Mech_Supplier", 0},
    {0x07, "Manufacturer", 1},
    {0x08, "MFG_Date", 1},
    {0x09, "Main_Chip_PN", 0},
    {0x0A, "Main_Chip_Version", 0},
    {0x0B, "Max_Power", 1},
    {0x0C, "Main_Chip_Quantity", 0},
    {0x0D, "Single_Memory_Chip_Capacity", 0},
    {0x0E, "Memory_Chip_Quantity_Per_Main_Chip", 0},
    {0x0F, "Input_Clock_Type", 0},
    {0x10, "Input_Clock_Frequency", 0},
    {0x11, "PCIe_Max_Lane_Num", 0},
    {0x12, "PCIe_Max_Speed", 0},
    {0x13, "Core_OT_Throttling_Threshold", 0},
    {0x14, "Core_OT_Shutdown_Threshold", 0},
    {0x15, "Inlet_OT_Throttling_Threshold", 0},
    {0x16, "Inlet_OT_Shutdown_Threshold", 0},
    {0x17, "Outlet_OT_Throttling_Threshold", 0},
    {0x18, "Outlet_OT_Shutdown_Threshold", 0},
    {0x19, "GF_OC_Throttling_Threshold", 0},
    {0x1A, "GF_OC_Shutdown_Threshold", 0},
    {0x1F, "DP_Interface_Support", 0},
    {0x23, "UUID0", 0},
    {0x20, "PCBA_SN", 0},
    {0x21, "FCT_Result", 0},
    {0x24, "ETH_MAC_Address 0", 0},
    {0x25, "ETH_MAC_Address 1", 0},
};

namespace {

// Items begin at byte 12; the first 9 bytes must read "Inventory" for zvtools_eeprom_mem_parse to
// accept the block.
constexpr size_t kEepromHeader = 12;
constexpr size_t kFlashLayoutBytes = 108;  // end of the Die3Bbox field

// Case-blind equality of a and b over the first min(n, |b|) characters; false
// when a is shorter than that.
bool InventoryPrefixEqualNoCase(const char* a, const char* b, size_t n)
{
    size_t lb = strlen(b);
    size_t m = n < lb ? n : lb;
    if (strlen(a) < m) return false;
    return strncasecmp(a, b, m) == 0;
}

// True when every one of the n bytes equals v, and also when n is 0; used with 0xFF to spot a
// block that was never written.
bool AllBytes(const unsigned char* p, size_t n, unsigned char v)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != v) return false;
    return true;
}

// Reads the 27 items that follow the header. Items that lie wholly inside the
// block are taken; the first item whose length byte or value would run past
// the block ends the walk, and it and every later item stay empty (a reader
// of a short window, such as the first 188 bytes, still gets its leading
// items). Nothing past block_len is read.
void ParseEepromItems(const unsigned char* block, size_t block_len, zvtools_eeprom_inventory_s* out)
{
    memset(out, 0, sizeof(*out));
    size_t cursor = 0;
    // Each item is a two-byte head followed by its value, and only the head's second byte, the
    // value length, is read. Example with block_len 20: item 1's head ends at 12+0+2 = 14 ≤ 20; a
    // length byte of 4 gives 18 ≤ 20, so bytes 14..17 are copied and cursor becomes 6; item 2's
    // head then ends at 20, and any non-zero length stops the walk. Item k goes to entry[k];
    // entry[0] stays zero.
    for (int k = 1; k <= ZVTOOLS_EEPROM_ITEMS; ++k) {
        const bool lengthInside = kEepromHeader + cursor + 2 <= block_len;
        const unsigned len = lengthInside ? block[kEepromHeader + cursor + 1] : 0u;
        if (!lengthInside || kEepromHeader + cursor + 2 + len > block_len) {
            ZV_LOG(DEBUG, "[%s:] Item %d runs past the end of the %zu-byte block; it and later items are empty.\n", k,
                   block_len);
            break;
        }
        ZV_LOG(DEBUG, "[%s:] Get next value length is : %d\n", static_cast<int>(len));
        cursor += 2;
        memcpy(out->entry[k].value, block + kEepromHeader + cursor, len);
        out->entry[k].length = len;
        cursor += len;
        ZV_LOG(DEBUG, "[%s:] Get next value is : %s, item id: %d\n", out->entry[k].value, k);
    }
    // cursor counts the item bytes consumed after the header, 6 in the example above.
    out->cursor = static_cast<uint32_t>(cursor);
}

int ParseFlash(const unsigned char* block, size_t block_len, zvtools_flash_inventory_s* out)
{
    // An all-0xFF first word marks an unwritten block and is reported apart from a block that is
    // merely short.
    if (block_len < 4 || AllBytes(block, 4, 0xFF)) {
        ZV_LOG(ERROR, "[%s:] flash inventory is unburned!");
        return -1;
    }
    if (block_len < kFlashLayoutBytes) {
        ZV_LOG(ERROR, "[%s:] flash inventory block is too short: %zu bytes\n", block_len);
        return -1;
    }
    // Built in a value-initialised work record and copied out only at the end, so `out` is
    // untouched on every failure and the bytes of each entry past the field's length stay zero.
    std::unique_ptr<zvtools_flash_inventory_s> work(new (std::nothrow) zvtools_flash_inventory_s());
    if (!work) {
        ZV_LOG(ERROR, "[%s:] flash data buffer malloc failed\n");
        return -1;
    }
    for (int i = 0; i < 11; ++i) {
        // Row i of boardInfoV2 fills entry i; the length check above ensures every field lies
        // inside the block.
        memcpy(work->entry[i].value, block + boardInfoV2[i].offset, boardInfoV2[i].length);
        work->entry[i].length = boardInfoV2[i].length;
    }
    memcpy(out, work.get(), sizeof(*out));
    return 0;
}

}  // namespace

int zvtools_card_has_mainboard_eeprom(const char* card_type)
{
    if (card_type == nullptr) return 0;
    // Only the first five characters count: "kr388-a" gives 1, while "KR38" is shorter than five
    // and gives 0.
    return InventoryPrefixEqualNoCase(card_type, "KR388", 5) ? 1 : 0;
}

// The path is a string literal with static storage; callers must not free or modify it.
const char* zvtools_get_rk_eeprom_write_nodes() { return "/sys/devices/platform/fec90000.i2c/i2c-7/7-0052/eeprom"; }

const zvtools_code_info_s* zvtools_codeinfo_by_typecode(int type_code)
{
    // The first row with a matching code wins, and the result is never null.
    for (const auto& row : tCodeInfo)
        if (static_cast<int>(row.type_code) == type_code) return &row;
    return &tCodeInfo[0];
}

int zvtools_get_item_id_by_name(const char* name)
{
    // Matching runs over the shorter of the row name and the given name, so either may be a prefix
    // of the other and the first such row wins. "Model" and "Model_Name_X" both give 1;
    // "ETH_MAC_Address 1" differs from row 31 in its last character and gives 32; an empty name,
    // or one like "no", matches row 0. A result of 0 thus means both NONE and no match.
    if (name == nullptr) return 0;
    size_t given = strlen(name);
    for (int i = 0; i < 33; ++i) {
        size_t row = strlen(tCodeInfoName[i].name);
        size_t m = row < given ? row : given;
        if (strncasecmp(tCodeInfoName[i].name, name, m) == 0) return i;
    }
    return 0;
}

const zvtools_code_info_s* zvtools_get_typecode_by_name(const char* name)
{
    // Always a valid row: names with no match give the NONE row.
    return &tCodeInfoName[zvtools_get_item_id_by_name(name)];
}

int zvtools_eeprom_mem_parse(const unsigned char* block, zvtools_eeprom_inventory_s* out, size_t block_len)
{
    if (block == nullptr || out == nullptr) return -1;
    // At most the first 256 bytes are dumped, whatever the block length.
    zvtools::log_dump_brief_pack(INFO, "", 0, "EEPROM BUFFER:", block,
                                 static_cast<int>(block_len < 256 ? block_len : 256));
    // Blocks under 8 bytes, or starting with eight 0xFF bytes, hold no inventory.
    if (block_len < 8 || AllBytes(block, 8, 0xFF)) {
        ZV_LOG(ERROR, "[%s:] No inventory info. Beginning data is 0xffffffff 0xffffffff . Exit pasrse.\n");
        return -1;
    }
    // The 12-byte minimum ensures the header that ParseEepromItems skips is present; the items
    // themselves may still be absent.
    if (block_len < kEepromHeader || memcmp(block, "Inventory", 9) != 0) {
        ZV_LOG(ERROR, "[%s:] No correct inventory info. Beginning data is not \"Inventory\" . Exit pasrse.\n");
        return -1;
    }
    // Parse into a work record so that a failed allocation leaves `out` as it was.
    std::unique_ptr<zvtools_eeprom_inventory_s> work(new (std::nothrow) zvtools_eeprom_inventory_s);
    if (!work) return -1;
    ParseEepromItems(block, block_len, work.get());
    memcpy(out, work.get(), sizeof(*out));
    return 0;
}

int zvtools_inventory_mem_parse_all(const unsigned char* block, void* out, int kind, size_t block_len)
{
    if (block == nullptr || out == nullptr) {
        ZV_LOG(ERROR, "[%s:] Inventory buffer or tlv input buffer is null.\n");
        return -1;
    }
    // kind selects the layout and the type `out` must point to: 1 for zvtools_eeprom_inventory_s,
    // 0 for zvtools_flash_inventory_s.
    if (kind == 1) {
        std::unique_ptr<zvtools_eeprom_inventory_s> work(new (std::nothrow) zvtools_eeprom_inventory_s());
        if (!work) {
            ZV_LOG(ERROR, "[%s:] eeprom data buffer malloc failed\n");
            return -1;
        }
        // Parsing into its own record and copying only after success keeps `out` unchanged when
        // the block is rejected.
        if (zvtools_eeprom_mem_parse(block, work.get(), block_len) != 0) {
            ZV_LOG(ERROR, "[%s:] Parse eeprom failed.\n");
            return -1;
        }
        memcpy(out, work.get(), sizeof(*work));
        return 0;
    }
    if (kind == 0) return ParseFlash(block, block_len, static_cast<zvtools_flash_inventory_s*>(out));
    ZV_LOG(ERROR, "[%s:] Unknown input buffer type.\n");
    return -1;
}

int zvtools_inventory_buffer_parse(const unsigned char* block, zvtools_inventory_item_s* item, int kind,
                                   size_t block_len)
{
    if (block == nullptr || item == nullptr) {
        ZV_LOG(ERROR, "[%s:] Inventory buffer or tlv input buffer is null.\n");
        return -1;
    }
    // One byte longer than item->name, so a name filling the whole field still gets a terminator.
    char name[sizeof(item->name) + 1];
    memcpy(name, item->name, sizeof(item->name));
    name[sizeof(item->name)] = '\0';
    if (kind == 1) {
        std::unique_ptr<zvtools_eeprom_inventory_s> work(new (std::nothrow) zvtools_eeprom_inventory_s());
        if (!work) {
            ZV_LOG(ERROR, "[%s:] eeprom data buffer malloc failed\n");
            return -1;
        }
        if (zvtools_eeprom_mem_parse(block, work.get(), block_len) != 0) {
            ZV_LOG(ERROR, "[%s:] Parse eeprom failed.\n");
            return -1;
        }
        // The id comes from the prefix match of zvtools_get_item_id_by_name, so an abbreviated
        // name such as "HW" reads entry 2.
        int id = zvtools_get_item_id_by_name(name);
        // Ids past the last item (UUID0 and later rows) have no entry in the block.
        if (id == 0 || id > ZVTOOLS_EEPROM_ITEMS) {
            ZV_LOG(ERROR, "[%s:] Not found keyname %s in eeprom inventory.\n", name);
            return -1;
        }
        uint32_t len = work->entry[id].length;
        // Copies exactly the item's stored length; an item past the end of a short block has
        // length 0 and copies nothing.
        memcpy(item->value, work->entry[id].value, len);
        item->length = len;
        ZV_LOG(DEBUG, "[%s:] Get eeprom item value: %s\n", work->entry[id].value);
        return 0;
    }
    if (kind == 0) {
        for (const auto& row : boardInfoV2) {
            // Unlike the EEPROM path, flash names must match a row in full, ignoring case: "s/n"
            // matches S/N, "S" matches nothing.
            if (strlen(name) == strlen(row.name) && strcasecmp(name, row.name) == 0) {
                // Checked per field, so a block shorter than 108 bytes still serves the fields
                // that fit inside it.
                if (row.offset + row.length > block_len) {
                    ZV_LOG(ERROR, "[%s:] flash inventory block is too short: %zu bytes\n", block_len);
                    return -1;
                }
                memcpy(item->value, block + row.offset, row.length);
                item->length = row.length;
                break;
            }
        }
        ZV_LOG(DEBUG, "[%s:] Get flash item value: %.256s\n", item->value);
        // Returns 0 also when no row matched; `item` is then left as it was.
        return 0;
    }
    ZV_LOG(ERROR, "[%s:] Unknown input buffer type.\n");
    return -1;
}
