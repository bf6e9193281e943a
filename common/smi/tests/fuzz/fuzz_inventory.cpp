// The card's inventory windows: the tagged EEPROM block (item walk), the
// fixed-layout flash block, the single-item queries and the card-type texts,
// on blocks of any length (the driver's 1,000-byte block, the 188-byte window
// and anything shorter or longer). Nothing may be read past the block.
#include <cstring>
#include <memory>
#include <vector>

#include "sim_records.h"
#include "zvtools_inventory.h"
#include "zvtools_property_check.h"

namespace {

void CheckEeprom(const zvtools_eeprom_inventory_s& inv, size_t block_len)
{
    size_t sum = 0;
    for (int k = 1; k <= ZVTOOLS_EEPROM_ITEMS; ++k) {
        if (inv.entry[k].length > 255) __builtin_trap();
        sum += 2 + inv.entry[k].length;
    }
    if (inv.cursor > sum || 12 + static_cast<size_t>(inv.cursor) > block_len) __builtin_trap();
}

void ParseWindow(const uint8_t* data, size_t size)
{
    // A heap copy of exactly `size` bytes: a read past it is reported.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) memcpy(block.get(), data, size);

    auto eeprom = std::make_unique<zvtools_eeprom_inventory_s>();
    if (zvtools_eeprom_mem_parse(block.get(), eeprom.get(), size) == 0) CheckEeprom(*eeprom, size);
    if (zvtools_inventory_mem_parse_all(block.get(), eeprom.get(), 1, size) == 0) CheckEeprom(*eeprom, size);
    auto flash = std::make_unique<zvtools_flash_inventory_s>();
    zvtools_inventory_mem_parse_all(block.get(), flash.get(), 0, size);

    zvtools_inventory_item_s item;
    for (const auto& row : tCodeInfoName) {
        memset(&item, 0, sizeof(item));
        strncpy(item.name, row.name, sizeof(item.name));
        if (zvtools_inventory_buffer_parse(block.get(), &item, 1, size) == 0 && item.length > sizeof(item.value))
            __builtin_trap();
    }
    for (const auto& row : boardInfoV2) {
        memset(&item, 0, sizeof(item));
        strncpy(item.name, row.name, sizeof(item.name));
        zvtools_inventory_buffer_parse(block.get(), &item, 0, size);
    }
}

}  // namespace

// Seeds: the flash and EEPROM blocks of the sample hosts' cards as the
// simulated driver hands them over.
void ZvFuzzSeeds(zvfuzz::Seeds& seeds)
{
    for (const zvfuzz::HostRecords& h : zvfuzz::SimulatedRecords()) {
        if (h.generation != 2) continue;
        for (size_t i = 0; i < h.records.size() && i < 4; ++i) {
            const auto* rec = reinterpret_cast<const zvtools_v2_device_info_u*>(h.records[i].data());
            const std::string name = h.host + "-" + std::to_string(i);
            seeds.Add(name + "-spi", rec->info.die_info[0].info.spi_buf, ZVTOOLS_INVENTORY_BLOCK_SIZE);
            seeds.Add(name + "-spi188", rec->info.die_info[0].info.spi_buf, 188);
            seeds.Add(name + "-mb", rec->info.mb_spi_buf, sizeof(rec->info.mb_spi_buf));
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ParseWindow(data, size);
    // The same bytes as card-type, box-type and item-name texts.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    zvtools_card_has_mainboard_eeprom(text.c_str());
    zvtools_get_typecode_by_name(text.c_str());
    for (int dies = 1; dies <= 16; dies *= 2) zvtools_get_bbox_mode_forsmi(dies, text.c_str(), text.c_str());
    return 0;
}
