// getmem: DDR figures per die from the runtime, and on kx9 dies the card's
// graphics and display memory with their usage.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "smi_cmd_physical.h"
#include "smi_data_format.h"
#include "smi_output.h"
#include "smi_tasks.h"
#include "zvtools_device.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_services.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"
#include "zvtools_zvcc.h"

namespace {

// Prints DDR memory per channel. ParseUnit turns an optional unit= argument into a size selector.
// For each channel ExecCmd gets the runtime's memory_info_s and, through the device tree, the
// card's memory block, and MemoryPrinter builds one entry per die and prints it at once with that
// die's chip kind. On chip kind 1 the card's physical size replaces the runtime's and the gfx
// usage buffer is filled; other dies show all nineteen runtime figures and six usage percentages.
// kUnitAuto leaves the unit of each value to the data format.
constexpr int kUnitAuto = -1;

// Unit names of the "unit=" argument and their selectors.
struct UnitName {
    const char* name;
    int unit;
};
// For example, "unit=MB" gives selector 2; the first name that icasecompare accepts wins.
const UnitName kUnits[] = {{"GB", 3}, {"MB", 2}, {"KB", 1}, {"byte", 0}};

// Keys of the 19 figures of memory_info_s, in field order.
const char* const kFigureKeys[19] = {"Physical",     "Total",       "Free",        "Used",       "model_total",
                                     "model_free",   "model_used",  "vdsp_total",  "vdsp_free",  "vdsp_used",
                                     "stream_total", "stream_free", "stream_used", "odsp_total", "odsp_free",
                                     "odsp_used",    "share_total", "share_free",  "share_used"};

// Usages shown for non-kx9 dies: key, total figure, free figure.
struct Usage {
    const char* key;
    int total;
    int free;
};
// total and free are indices in kFigureKeys order. For example, the stream row uses stream_total
// (10) and stream_free (11), and the first row uses Physical (0), not Total (1).
const Usage kUsages[] = {{"Using percent", 0, 2},        {"Stream Using percent", 10, 11},
                         {"Model Using percent", 4, 5},  {"Vdsp Using percent", 7, 8},
                         {"Odsp Using percent", 13, 14}, {"Share Using percent", 16, 17}};

// The card's memory sizes, at their byte offsets in the memory block of its
// device-information record: physical, total, graphics and display memory.
struct CardMemory {
    uint64_t physical = 0;
    uint64_t total = 0;
    uint64_t gfx = 0;
    uint64_t display = 0;
};

uint64_t BlockU64(const zvtools_ddr_info_s& block, size_t offset)
{
    uint64_t v = 0;
    // memcpy reads the eight bytes at any alignment; offset plus eight must stay inside the block.
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&block) + offset, sizeof(v));
    return v;
}

CardMemory CardMemoryOf(const zvtools::CDevice* card)
{
    CardMemory m;
    // A channel with no card in the device tree gets all zeros, and its gfx and display figures
    // then show as zero or N/A.
    if (card == nullptr) return m;
    const zvtools_ddr_info_s& block = card->GetDeviceInfo().ddr_info;
    m.physical = BlockU64(block, 0);
    m.total = BlockU64(block, 288);
    m.gfx = BlockU64(block, 328);
    m.display = BlockU64(block, 368);
    return m;
}

// The unit selector of the arguments; refusals are raised as text exceptions.
int ParseUnit(const std::vector<std::string>& args)
{
    // No argument means automatic units; at most one argument, of the form unit=NAME, is accepted.
    if (args.empty()) return kUnitAuto;
    if (args.size() > 1) throw zvtools::CTextException("Input more than one parameter \n");
    const std::string& arg = args[0];
    const std::vector<std::string> pieces = zvtools::splitString(arg, "=");
    if (pieces.size() < 2)
        throw zvtools::CTextException("Arg " + arg + " error,please input correct parameter like unit=GB");
    if (!zvtools::icasecompare(pieces[0], "unit"))
        throw zvtools::CTextException("Arg " + pieces[0] + " error,please input unit=xxx");
    for (const UnitName& u : kUnits)
        if (zvtools::icasecompare(pieces[1], u.name)) return u.unit;
    throw zvtools::CTextException("Arg " + arg + " error,please input correct unit like GB");
}

class MemoryPrinter {
public:
    MemoryPrinter(CTask& task, int unit) : task_(task), fmt_(*task.pDataFormat), unit_(unit) {}

    void Die(int kind, const memory_info_s& info, const memory_usage_info_s& gpu, const CardMemory& card)
    {
        PairList& d = task_.vecEntryData;
        d.clear();
        if (kind == 1) {
            Kx9(info, gpu, card);
        } else {
            // The loop reads the nineteen figures as consecutive uint64_t values starting at
            // physical, in kFigureKeys order.
            const uint64_t* figures = &info.physical;
            for (int i = 0; i < 19; ++i) d.emplace_back(kFigureKeys[i], Bytes(figures[i]));
            for (const Usage& u : kUsages) d.emplace_back(u.key, Percent(figures[u.total], figures[u.free]));
        }
        fmt_.AppendEntry("getmem", task_.vecEntryHeader, d, false);
        // Each die is printed at once, so its headers and data are cleared before the next die is
        // built.
        smi::PrintWithChip(kind, "getmem", task_.pDataFormat);
        task_.vecEntryHeader.clear();
        d.clear();
    }

private:
    std::string Bytes(uint64_t v)
    {
        return unit_ == kUnitAuto ? fmt_.FormatByteSize(v) : fmt_.FormatByteSizeByUnit(v, unit_);
    }
    // Usage of a total and a free figure; "N/A" when there is no total.
    std::string Percent(uint64_t total, uint64_t free)
    {
        // A zero total gives N/A without calling the formatter. The formatter may also return N/A,
        // and "%" is added only to a number.
        if (total == 0) return "N/A";
        const std::string p = fmt_.FormatUsagePercent(total, free);
        return p == "N/A" ? p : p + "%";
    }

    // What is left of `total` after `used`; nothing when more is used than there is.
    static uint64_t Remaining(uint64_t total, int64_t used)
    {
        // For example, total 100 and used 30 give 70, and used 150 gives 0; a zero or negative
        // used count leaves the whole total.
        if (used <= 0) return total;
        return static_cast<uint64_t>(used) >= total ? 0 : total - static_cast<uint64_t>(used);
    }

    void Kx9(const memory_info_s& info, const memory_usage_info_s& gpu, const CardMemory& card)
    {
        PairList& d = task_.vecEntryData;
        d.emplace_back("Physical memory", Bytes(card.physical));
        d.emplace_back("Total memory", Bytes(card.total));
        d.emplace_back("Free memory", Bytes(info.free));
        // ExecCmd has set info.physical to the card's physical size, so this percentage needs a
        // card record, though it is computed from the card total and the runtime's free figure.
        d.emplace_back("Using percent", info.physical != 0 ? Percent(card.total, info.free) : "N/A");
        d.emplace_back("Model Total memory", Bytes(info.model_total));
        d.emplace_back("Model Free memory", Bytes(info.model_free));
        d.emplace_back("Model Using percent", Percent(info.model_total, info.model_free));
        d.emplace_back("Vdsp Total memory", Bytes(info.vdsp_total));
        d.emplace_back("Vdsp Free memory", Bytes(info.vdsp_free));
        d.emplace_back("Vdsp Using percent", Percent(info.vdsp_total, info.vdsp_free));

        const memory_usage_info_entry_s& e = gpu.entry[0];
        // Without a gfx size the free figure is 0, and Percent then shows N/A.
        const uint64_t gfxFree = card.gfx != 0 ? Remaining(card.gfx, e.MemoryUsageAllocGPUMemLMA) : 0;
        d.emplace_back("GFX_total_memory", Bytes(card.gfx));
        d.emplace_back("Gfx free memory", Bytes(gfxFree));
        d.emplace_back("Gfx using percent", Percent(card.gfx, gfxFree));

        // The display figures are kilobyte counts; the totals are bytes.
        const bool shown = unit_ == kUnitAuto ? e.MemoryUsageDmaBufImport != 0 : e.MemoryUsageDisplay_Heap_Use != 0;
        // With automatic units the display free and usage rows are shown when the DmaBuf import
        // count is nonzero, and with a fixed unit when the display heap count is nonzero; in both
        // cases the used bytes come from the import count.
        const int64_t displayKb = e.MemoryUsageDmaBufImport;
        // The multiply by 1024 is capped at INT64_MAX so it cannot overflow, e.g. 2048 KB gives
        // 2097152 bytes.
        const int64_t displayUsed = displayKb > INT64_MAX / 1024 ? INT64_MAX : displayKb * 1024;
        const uint64_t disFree = card.display != 0 ? Remaining(card.display, displayUsed) : 0;
        d.emplace_back("Dis total memory", Bytes(card.display));
        d.emplace_back("Dis free memory", shown ? Bytes(disFree) : "N/A");
        d.emplace_back("Dis using percent", shown ? Percent(card.display, disFree) : "N/A");
    }

    CTask& task_;
    CSmiDataFormat& fmt_;
    int unit_;
};

// Frees the malloc'd usage buffer held by the unique_ptr in ExecCmd.
struct UsageDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

int CGetMemory::ExecCmd(std::vector<std::string>& args)
{
    try {
        const int unit = ParseUnit(args);
        // The heading is printed only for non-JSON output.
        if (!smi::JsonOutput()) std::cout << "Ddr memory info of" << std::endl;
        const std::vector<zvtools::CSMI*> channels = vecSmiList;
        std::unique_ptr<memory_usage_info_s, UsageDeleter> gpu(
            static_cast<memory_usage_info_s*>(std::malloc(sizeof(memory_usage_info_s))));
        if (!gpu) {
            std::cout << "malloc gfx memory buffer failed\n" << std::flush;
            return -1;
        }
        MemoryPrinter printer(*this, unit);
        zvtools::CDeviceFileManage* tree = zvtools::CSingleton<zvtools::CDeviceFileManage>::GetInstance();
        for (size_t i = 0; i < channels.size(); ++i) {
            zvtools::CSMI* smi = channels[i];
            if (smi == nullptr) continue;
            vecEntryHeader.clear();
            BuildDieEntry(static_cast<unsigned>(i), &smi->GetDevInfo());
            const CardMemory card = CardMemoryOf(tree->GetDevicePtrByID(static_cast<int>(smi->GetDevId())));
            memory_info_s info{};
            smi->GetMemory(info);
            // Figures the card could not give and the runtime could not be
            // asked for are not shown as the die's.
            if (smi::ReportLibraryLoadFailure("getmem")) {
                // The first channel whose runtime library failed to load ends the command with -1;
                // dies printed before it stay printed.
                vecEntryHeader.clear();
                vecEntryData.clear();
                return -1;
            }
            // After this zeroing, any die that is not chip kind 1 passes an empty usage record to
            // the printer.
            std::memset(gpu.get(), 0, sizeof(memory_usage_info_s));
            const int kind = smi::ChipKindOf(smi);
            if (kind == 1) {
                info.physical = card.physical;
                float heap = 0;
                float unused = 0;
                // heap and unused are filled by the call but not shown.
                smi->GetGfxMemory(gpu.get(), heap, unused);
            }
            printer.Die(kind, info, *gpu, card);
        }
        return 0;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
    } catch (...) {
        smi::LogGeneralError();
    }
    vecEntryHeader.clear();
    vecEntryData.clear();
    return -1;
}
