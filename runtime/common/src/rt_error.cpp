// The table of status texts and its two lookups.
#include "rt_error.h"

#include "zvccrt.h"

namespace {

// Pairs one code with its text. Each listed code must lie in RT_ERR_FIRST..RT_ERR_LAST, because
// the constant-evaluated constructor below indexes by code - RT_ERR_FIRST, so an entry outside
// that range stops the build. If a code is listed twice, the later entry wins.
struct ErrorText {
    uint32_t code;
    const char* text;
};

// Every code of 500000..500124 that this table does not list has no text.
constexpr ErrorText kErrorTexts[] = {
    {500000, "Failed to allocate memory"},
    {500001, "assert error"},
    {500002, "Incorrect argument"},
    {500003, "Incorrect batch size"},
    {500004, "pthread error"},
    {500005, "pthread create error"},
    {500006, "Can't find node from list"},
    {500007, "Dlc simulator is NULL"},
    {500008, "The key is invalid"},
    {500020, "The device does not exist or failed to initialize the device"},
    {500021, "Incorrect storage type"},
    {500022, "Incorrect sram base offset"},
    {500023, "Can't find the process"},
    {500024, "Failed get the process status"},
    {500025, "Failed to get fw status"},
    {500040, "Failed to allocate memory for model"},
    {500041, "Failed to allocate ddr share"},
    {500042, "Failed to allocate weight"},
    {500043, "weight addr is not in a 32M boundary"},
    {500044, "Failed to allocate input/output"},
    {500045, "Failed to allocate video"},
    {500046, "Failed to allocate stream info"},
    {500047, "Failed to allocate host memory"},
    {500048, "Failed to copy data from host to device(DDR)"},
    {500049, "Failed to copy data from device(DDR) to host"},
    {500050, "Failed to copy memory from die to die"},
    {500051, "Failed to get memory soc address to bar address"},
    {500080, "Incorrect model name"},
    {500081, "Failed to create model"},
    {500082, "Failed to create model node"},
    {500083, "Failed to load model"},
    {500084, "Failed to run model"},
    {500085, "Failed to create stream"},
    {500086, "Failed to run stream"},
    {500087, "Incorrect operator name"},
    {500088, "Failed to create operator"},
    {500089, "Failed to load operator"},
    {500090, "Failed to initialize model layer"},
    {500091, "Failed to copy model layers"},
    {500092, "Incorrect model hardware config"},
    {500093, "Failed to insert vdsp to model"},
    {500094, "Can't find the vdsp node"},
    {500095, "Schedule error"},
    {500096, "Schedule odma SRC error"},
    {500097, "Schedule ctrans SRC error"},
    {500098, "Schedule wdma FW error"},
    {500099, "Schedule wdma locked weight error"},
    {500100, "Schedule group dlc and odsp pipeline config error"},
    {500101, "Incorrect bit config"},
    {500102, "Incorrect wdma mst config"},
    {500120, "Incorrect pipe sequence"},
    {500121, "(ISA) Incorrect type"},
    {500122, "(ISA) Incorrect parameter content"},
    {500123, "(ISA) Incorrect instruction was inserted to layer"},
    {500124, "others error"},
};

// Both range ends are included, so one slot is added to the difference.
constexpr uint32_t kSlots = RT_ERR_LAST - RT_ERR_FIRST + 1;

// The constant table of 125 slots indexed by code - 500000, built once.
struct SlotTable {
    // Every slot starts as nullptr, so a code in range that is not listed reads back as a null
    // pointer rather than a text. For example, 500010 gives nullptr.
    const char* slot[kSlots] = {};
    // Runs during compilation, because kSlotTable is constexpr. The lookup is then one index into
    // a filled array, with no search and no initialization at startup.
    constexpr SlotTable()
    {
        for (const ErrorText& e : kErrorTexts) {
            slot[e.code - RT_ERR_FIRST] = e.text;
        }
    }
};
constexpr SlotTable kSlotTable;

}  // namespace

// Success and ready are tested before the range, so they win even if their values fall inside it.
// An example in range: 500084 gives slot[84], "Failed to run model". Above the range, 600000 gives
// "undefined error". Each text returned is a string literal with static storage, so callers must
// not free or change it.
const char* rt_error_string(uint32_t code)
{
    if (code == RT_SUCCESS) {
        return "Success";
    }
    if (code == RT_READY) {
        return "Ready";
    }
    if (code >= RT_ERR_FIRST && code <= RT_ERR_LAST) {
        return kSlotTable.slot[code - RT_ERR_FIRST];
    }
    return "undefined error";
}

// Exports the same lookup with C linkage, so a caller outside C++ gets the same pointer
// rt_error_string returns.
extern "C" ZVCCRT_EXPORT const char* zvccrt_error_string(uint32_t code) { return rt_error_string(code); }
