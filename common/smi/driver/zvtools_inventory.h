// Card inventories: the tagged EEPROM inventory ("Inventory" followed by
// items of variable length) and the fixed-layout flash inventory, their
// parsers, the item-name and type-code tables, and the KR388 mainboard EEPROM.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of an inventory block as the driver copies it into a device record.
constexpr size_t ZVTOOLS_INVENTORY_BLOCK_SIZE = 1000;
constexpr int ZVTOOLS_EEPROM_ITEMS = 27;

#pragma pack(push, 1)

struct zvtools_inventory_entry_s {
    uint32_t length;
    char value[256];
};
static_assert(sizeof(zvtools_inventory_entry_s) == 260, "inventory entry");

// Parsed EEPROM inventory: entry k holds item id k (1 to 27); entry 0 stays zero.
struct zvtools_eeprom_inventory_s {
    uint32_t cursor;  // item bytes consumed after the 12-byte header
    zvtools_inventory_entry_s entry[ZVTOOLS_EEPROM_ITEMS + 1];
};
static_assert(sizeof(zvtools_eeprom_inventory_s) == 7284, "EEPROM inventory record");
static_assert(offsetof(zvtools_eeprom_inventory_s, entry) == 4, "first entry");

// Parsed flash inventory: one entry per boardInfoV2 row.
struct zvtools_flash_inventory_s {
    uint32_t reserved;
    zvtools_inventory_entry_s entry[11];
};
static_assert(sizeof(zvtools_flash_inventory_s) == 2864, "flash inventory record");

// Single-item query: name in, length and value out.
struct zvtools_inventory_item_s {
    char name[32];
    uint32_t length;
    uint8_t unused[4];
    char value[256];
};
static_assert(offsetof(zvtools_inventory_item_s, length) == 32, "item length");
static_assert(offsetof(zvtools_inventory_item_s, value) == 40, "item value");

// Row of the type-code tables.
struct zvtools_code_info_s {
    uint32_t type_code;
    char name[64];
    uint32_t flag;
};
static_assert(sizeof(zvtools_code_info_s) == 72, "code info row");

#pragma pack(pop)

// One field of the fixed flash layout.
struct zvtools_board_info_field_s {
    const char* name;
    uint32_t offset;
    uint32_t length;
};

// Rows of boardInfoV2, by index.
enum ZvtoolsFlashItem {
    kFlashFileVersion = 0,
    kFlashCardType = 1,
    kFlashCardRevision = 2,
    kFlashMfgVendor = 3,
    kFlashPN = 4,
    kFlashSN = 5,
    kFlashMfgDate = 6,
    kFlashDie0Bbox = 7,
    kFlashDie1Bbox = 8,
    kFlashDie2Bbox = 9,
    kFlashDie3Bbox = 10,
};
// Item ids of the EEPROM inventory that the loaders read.
constexpr int ZVTOOLS_EEPROM_MODEL_NAME = 1;
constexpr int ZVTOOLS_EEPROM_PRODUCT_SN = 3;

extern const zvtools_board_info_field_s boardInfoV2[11];
extern const zvtools_code_info_s tCodeInfo[34];
extern const zvtools_code_info_s tCodeInfoName[33];

// 1 when the card type begins with "KR388" (any case), else 0.
int zvtools_card_has_mainboard_eeprom(const char* card_type);
// The sysfs node of the KR388 mainboard EEPROM.
const char* zvtools_get_rk_eeprom_write_nodes();
// First tCodeInfo row with the code; row 0 when none.
const zvtools_code_info_s* zvtools_codeinfo_by_typecode(int type_code);
// First tCodeInfoName row matching the name (two-way case-blind prefix); row 0 when none.
const zvtools_code_info_s* zvtools_get_typecode_by_name(const char* name);
int zvtools_get_item_id_by_name(const char* name);

// Parsers. block_len is the size of the block; parsing never reads past it.
// EEPROM items that lie inside the block are read; an item that would run past
// it, and every later item, stays empty. 0 on success, -1 on failure.
int zvtools_eeprom_mem_parse(const unsigned char* block, zvtools_eeprom_inventory_s* out,
                             size_t block_len = ZVTOOLS_INVENTORY_BLOCK_SIZE);
// kind 1: EEPROM block into a zvtools_eeprom_inventory_s; kind 0: flash block
// into a zvtools_flash_inventory_s.
int zvtools_inventory_mem_parse_all(const unsigned char* block, void* out, int kind,
                                    size_t block_len = ZVTOOLS_INVENTORY_BLOCK_SIZE);
int zvtools_inventory_buffer_parse(const unsigned char* block, zvtools_inventory_item_s* item, int kind,
                                   size_t block_len = ZVTOOLS_INVENTORY_BLOCK_SIZE);
