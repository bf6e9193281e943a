// Flat management C API: build the device tree, count cards and dies, and
// reach one die's registers, SPI flash, EEPROM-ROM, clocks and PCIe counters.
//
// Results: 0 success unless stated; -2 no die with that index (also a bad
// address or length); -3 null record; -5 null or too small output buffer;
// -6 the device operation failed. No exception leaves these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zvtools_device.h"

#pragma pack(push, 1)
// Data record of the transfer calls, laid out in the caller's memory:
// address and length, then `length` data bytes.
struct zvsmi_data_record_s {
    uint32_t address;
    uint32_t length;
    uint8_t data[1];
};
#pragma pack(pop)
static_assert(offsetof(zvsmi_data_record_s, data) == 8, "data follows the two words");

namespace zvtools {
// The window of device memory that application checkpoints may be written
// to: the driver's application-checkpoint record area.
constexpr uint64_t kAppCheckpointBase = 0;
constexpr uint64_t kAppCheckpointBytes = 104858088;  // 100 MiB + 488
}  // namespace zvtools

extern "C" {

int zvsmiInit(void);
int zvsmiDeInit(void);
int zvsmiDevNum(void);
int zvsmiFindDevIndex(int die_index);
int zvsmiFindDieIndex(int device_id, int die_position);
int zvsmiGetDieNumByDevID(int device_id);
int zvsmiGetCardCategoryByDevID(int device_id);
int zvsmiGetPllClocks(int die_index, zvsmi_data_record_s* record);
int zvpcieBandWithRead(int die_index, zvsmi_data_record_s* record);
int zvpcieRingCntRead(int die_index, zvsmi_data_record_s* record);
int zvpcieAIUtilizationRead(int die_index, zvsmi_data_record_s* record);
int zvsmiSpiRead(int die_index, zvsmi_data_record_s* record, unsigned int unit);
int zvsmiSpiWrite(int die_index, zvsmi_data_record_s* record, unsigned int unit);
int zvsmiERomRead(int die_index, zvsmi_data_record_s* record, unsigned int unit);
int zvsmiERomWrite(int die_index, zvsmi_data_record_s* record, unsigned int unit);
int zvsmiGetFwVersion(unsigned int die_index, void* buffer, unsigned int size);
int zvsmiGetReleaseVersion(char* text, unsigned int size);
int zvsmiGetBboxInfo(int device_id, int32_t* answer);
// One 32-bit register; length 1 to 4 bytes of it.
int zvsmiRegRead(uint64_t address, void* destination, int length, int die_index);
int zvsmiRegWrite(uint64_t address, uint32_t* value, int length, unsigned int die_index);
// Copies up to `capacity` 36-byte video-node entries; builds and tears down
// the tree only when no tree exists yet.
int zvsmiGetVideoSeq(char* entries, unsigned int capacity);
// Writes an application checkpoint; the write must lie inside the
// application-checkpoint window.
int zvtools_profiler_timeline_app_checkpoint(uint64_t address, void* data, int size, int die_index);

}  // extern "C"

std::vector<zvtools::zvtools_video_node> zvsmiGetVideoNodeList();
std::vector<zvtools::zvtools_zvcc_node> zvsmiGetZvccNodeList();
