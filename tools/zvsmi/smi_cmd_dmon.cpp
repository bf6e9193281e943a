// dmon: the live device monitor, one row per selected die with power,
// hottest sensor, clocks, memory use and the busy shares of the engines.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "smi_data_format.h"
#include "smi_device_select.h"
#include "smi_output.h"
#include "smi_sampler.h"
#include "smi_signal.h"
#include "smi_tasks.h"
#include "smi_tree.h"
#include "zvtools_console.h"
#include "zvtools_device.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_log.h"
#include "zvtools_services.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"
#include "zvtools_zvcc.h"

namespace {

const char kTitle[] = "Device Monitor of AIC";
const char kHeadKx5[] =
    "aic   pwr(W)  |  die   temp(C)   oclk(MHz)   dclk(MHz)   eclk(MHz)    %mem    %dec    %enc    %ai     %dsp";
const char kRuleKx5[] =
    "--------------*-------------------------------------------------------------------------------------------";
const char kHeadKx9[] =
    "aic   pwr(W) | dev_id  die_id  temp(C)  oclk(MHz)  dclk(MHz)  eclk(MHz)  gclk(MHz)  %ai_video_mem   %gpu   "
    "%dec   %enc   %ai   %gfx_mem   %vdsp";
const char kRuleKx9[] =
    "-------------*-------------------------------------------------------------------------------------------------"
    "--------------------------------";
// Each rule line must be as wide as its header; the asserts make an edit to one without the other
// fail to build.
static_assert(sizeof(kHeadKx5) - 1 == 106 && sizeof(kRuleKx5) - 1 == 106, "kx5 header width");
static_assert(sizeof(kHeadKx9) - 1 == 143 && sizeof(kRuleKx9) - 1 == 143, "kx9 header width");

// Low 25 bits set, one for each clock position read.
constexpr unsigned kClockMask = 0x1FFFFFF;
constexpr unsigned kClockCount = 25;
constexpr unsigned kTempMask = 0xFFFF;
constexpr unsigned kTempCount = 25;

// Clock positions in the chips' clock lists.
enum Kx5Clock { kKx5Oclk = 0, kKx5Odspclk = 1, kKx5Vclk = 2, kKx5Eclk = 3, kKx5Dclk = 4, kKx5Vdspclk = 5 };
// Positions used by this file: oclk, dclk, eclk and gclk are shown, and vclk only feeds the
// utilization.
enum Kx9Clock { kKx9Vclk = 0, kKx9Dclk = 4, kKx9Eclk = 7, kKx9Gclk = 9, kKx9Oclk = 22 };

// Value n of a reading; a failed or short reading counts as 0.
template <typename T>
T At(const std::vector<T>& v, size_t n)
{
    // E.g. a reading of 3 values gives T{} for n = 5.
    return n < v.size() ? v[n] : T{};
}

uint64_t ClockHz(const std::vector<unsigned long long>& clocks, size_t n)
{
    // The cast keeps only the low 32 bits of the reading before widening it back.
    return static_cast<uint32_t>(At(clocks, n));
}

// A clock in MHz, or "N/A" when the reading did not return it.
std::string ClockText(CSmiDataFormat& fmt, const std::vector<unsigned long long>& clocks, size_t n)
{
    // A position the reading did not reach shows N/A, while a returned 0 is still formatted as a
    // figure.
    return n < clocks.size() ? fmt.FormatCheckedValue(7, static_cast<int>(ClockHz(clocks, n)), 0) : "N/A";
}

std::string Percent(double share)
{
    std::ostringstream s;
    // A share of 0.1234 gives "12.34".
    s << std::fixed << std::setprecision(2) << share * 100.0;
    return s.str();
}

// Largest reading, compared unsigned (0 for none).
unsigned Hottest(const std::vector<unsigned>& values)
{
    // Empty gives 0, which Kx9Row turns into -1 before formatting.
    unsigned top = 0;
    for (unsigned v : values) top = std::max(top, v);
    return top;
}

// Appends one kx5 row to the output file: header block, row, empty line.
// The file is opened for appending without following a symbolic link; one
// that cannot be opened is skipped.
void AppendToOutputFile(const char* path, const std::string& row)
{
    // Each call writes the title, header and rule again before the row, so the file holds one
    // block per row.
    const int fd = zvtools::OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW);
    if (fd < 0) return;
    std::string text = std::string(kTitle) + "\n" + kHeadKx5 + "\n" + kRuleKx5 + "\n" + row + "\n\n";
    const char* p = text.data();
    size_t left = text.size();
    // Loops over partial writes; a failed or zero-length write drops the rest of the text.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

// One refresh's producer state: the entries and their last snapshots.
struct DeviceMonitorState {
    // Non-null dies only. kx5Slots and kx9Slots have one element per entry at the same index, and
    // each entry uses only the slot of its own kind.
    std::vector<zvtools::CSMI*> entries;
    std::vector<zvtools_csramInfo_s> kx5Slots;
    std::vector<zvtools_kx9_csramInfo_s> kx9Slots;
    // Chip type of the entry being drawn, set by Refresh before each row.
    int currentKind = 0;
    // The command task, which supplies the data format and, for kx9, the JSON record.
    CTask* task = nullptr;
};

std::string JsonObject(const std::vector<std::pair<const char*, std::string>>& members)
{
    // Writes the members in order with quoted values: {"a","1"},{"b","2"} gives {"a":"1","b":"2"}.
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i != 0) out += ",";
        out += "\"" + std::string(members[i].first) + "\":\"" + members[i].second + "\"";
    }
    return out + "}";
}

// A kx5 row (plain output), or its values as one JSON object.
std::string Kx5Row(DeviceMonitorState& st, size_t n, int& previousCard)
{
    CSmiDataFormat& fmt = *st.task->pDataFormat;
    const CSmiDeviceSelect* sel = SmiDeviceSelect();
    zvtools::CSMI* smi = st.entries[n];
    std::ostringstream s;
    s << std::right;
    const int devId = static_cast<int>(smi->GetDevId());
    const bool sameCard = devId == previousCard;
    if (sameCard)
        s << std::setw(3) << " ";
    else
        s << std::setw(3) << devId;

    std::string power = "N/A";
    try {
        // Power is read from the master SMI when there is one; the fourth of the six readings is
        // shown, and a throw leaves N/A.
        zvtools::CSMI* master = smi->GetMasterSMI() != nullptr ? smi->GetMasterSMI() : smi;
        const std::vector<unsigned> pw = master->GetPower(0x3F, 6);
        if (pw.size() > 3) power = fmt.FormatCheckedValue(0, static_cast<int>(pw[3]), 1);
    } catch (...) {
        ZV_LOG(zvtools::WARN, "[%s:] Power exception catch.\n");
    }
    s << std::setw(9) << (sameCard ? std::string(" ") : power) << "  |  ";
    s << std::setw(3) << smi->GetDieId();
    previousCard = devId;

    // A temperature read that returned nothing shows no figure, not 0.
    const std::vector<unsigned> temps = smi->GetTemperature(kTempMask, kTempCount);
    const std::string temp =
        temps.empty() ? std::string("N/A") : fmt.FormatCheckedValue(5, static_cast<int>(Hottest(temps)), 1);
    s << std::setw(10) << temp;

    const std::vector<unsigned long long> clocks = smi->GetFrequecy(kClockMask, kClockCount);
    const uint64_t dclk = ClockHz(clocks, kKx5Dclk);
    const uint64_t eclk = ClockHz(clocks, kKx5Eclk), vclk = ClockHz(clocks, kKx5Vclk);
    const uint64_t vdspclk = ClockHz(clocks, kKx5Vdspclk), odspclk = ClockHz(clocks, kKx5Odspclk);
    const std::string o = ClockText(fmt, clocks, kKx5Oclk);
    const std::string d = ClockText(fmt, clocks, kKx5Dclk);
    const std::string e = ClockText(fmt, clocks, kKx5Eclk);
    s << std::setw(12) << o << std::setw(12) << d << std::setw(12) << e;

    std::string mem = "N/A";
    memory_info_s info{};
    smi->GetMemory(info);
    // The physical size is preferred; when both sizes are zero the cell stays N/A.
    const uint64_t total = info.physical != 0 ? info.physical : info.total;
    if (total != 0) mem = fmt.FormatUsagePercent(total, info.free);
    s << std::setw(8) << mem;

    zvtools_csramInfo_s fresh{};
    const bool snapshotRead = smi->GetAIUtilize(fresh) == 0;
    uint32_t mask = 0;
    // The die's odsp_as_vdsp field goes to the computation, or 0 when the die is not found.
    if (zvtools::CDie* die = Tree()->GetDiePtrByIndex(static_cast<int>(smi->GetDieIndex())))
        mask = die->GetDieInfo().odsp_as_vdsp;
    double ai = 0, dec = 0, enc = 0, dsp = 0;
    // Copies are passed so the computation cannot change what is stored. The slot then takes the
    // fresh record even after a failed read, so the next share is measured against a zeroed
    // record.
    zvtools_csramInfo_s previous = st.kx5Slots[n];
    zvtools_csramInfo_s current = fresh;
    smi::ComputeKx5Utilization(previous, current, vclk, dclk, eclk, vdspclk, odspclk, mask, ai, dec, enc, dsp);
    st.kx5Slots[n] = fresh;

    // Shares are figures only when the counters and the clocks they are
    // measured with were read; otherwise they were never computed.
    const bool measured = snapshotRead && clocks.size() > kKx5Vdspclk;
    // A zero clock also gives N/A for the engine it drives.
    const std::string decCell = !measured || dclk == 0 ? "N/A" : Percent(dec);
    const std::string encCell = !measured || eclk == 0 ? "N/A" : Percent(enc);
    const std::string dspCell = !measured || vdspclk == 0 ? "N/A" : Percent(dsp);
    const std::string aiCell = measured ? Percent(ai) : "N/A";
    s << std::setw(8) << decCell << std::setw(8) << encCell << std::setw(8) << aiCell << std::setw(8) << dspCell;

    // The plain row is appended to the output file in JSON mode too.
    if (sel->bOutFile) AppendToOutputFile(sel->zOutFileName, s.str());
    if (!sel->bJson) return s.str();
    return JsonObject({{"aic/die", std::to_string(devId) + "/" + std::to_string(smi->GetDieId())},
                       {"pwr", power},
                       {"temp", temp},
                       {"OCLK", o},
                       {"DCLK", d},
                       {"ECLK", e},
                       {"mem", mem},
                       {"ai", aiCell},
                       {"dec", decCell},
                       {"enc", encCell},
                       {"dsp", dspCell}});
}

// Walks the same columns as Kx5Row for kx9 dies, but the card column uses the card index, or the
// dev id when the card is unknown. The text row is returned even in JSON mode, where only the AI
// memory share goes into the task's record.
std::string Kx9Row(DeviceMonitorState& st, size_t n, int& previousCard)
{
    CSmiDataFormat& fmt = *st.task->pDataFormat;
    const bool json = SmiDeviceSelect()->bJson;
    zvtools::CSMI* smi = st.entries[n];
    std::ostringstream s;
    s << std::right;
    zvtools::CDevice* card = Tree()->GetDevicePtrByID(static_cast<int>(smi->GetDevId()));
    const int aicId = card != nullptr ? card->GetCardIndex() : static_cast<int>(smi->GetDevId());
    if (aicId == previousCard)
        s << std::setw(3) << " ";
    else
        s << std::setw(3) << aicId;
    previousCard = aicId;

    try {
        zvtools::CSMI* master = smi->GetMasterSMI() != nullptr ? smi->GetMasterSMI() : smi;
        // Shows the first of nine power readings. A nonzero m_zcSysCfg[0] prints 12 blanks and no
        // separator instead, and a throw leaves the whole power column out of the row.
        const std::vector<unsigned> pw = master->GetPower(0x1FF, 9);
        std::string power = "N/A";
        if (!pw.empty()) fmt.FormatDataString(0, power, std::to_string(pw[0]));
        if (smi->m_zcSysCfg[0] == 0)
            s << std::setw(9) << power << " | ";
        else
            s << std::setw(12) << " ";
    } catch (...) {
        ZV_LOG(zvtools::WARN, "[%s:] Power exception catch.\n");
    }

    s << std::setw(6) << smi->GetDevId() << std::setw(8) << static_cast<unsigned>(smi->m_zcSysCfg[8]);

    std::vector<unsigned> temps = smi->GetTemperature(kTempMask, kTempCount);
    zvtools::remove_unwanted_data(temps);
    const unsigned hottest = Hottest(temps);
    std::string temp = "N/A";
    // A zero maximum is passed on as -1.
    fmt.FormatDataString(10, temp, hottest == 0 ? std::string("-1") : std::to_string(hottest));
    s << std::setw(9) << temp;

    const std::vector<unsigned long long> clocks = smi->GetFrequecy(kClockMask, kClockCount);
    const uint64_t vclk = ClockHz(clocks, kKx9Vclk), dclk = ClockHz(clocks, kKx9Dclk);
    const uint64_t eclk = ClockHz(clocks, kKx9Eclk);
    // The order matches the header: oclk, dclk, eclk, gclk.
    for (size_t pos : {size_t{kKx9Oclk}, size_t{kKx9Dclk}, size_t{kKx9Eclk}, size_t{kKx9Gclk}})
        s << std::setw(11) << ClockText(fmt, clocks, pos);

    std::string aiMem = "N/A";
    memory_info_s info{};
    smi->GetMemory(info);
    if (info.total != 0) aiMem = fmt.FormatUsagePercent(info.total, info.free);
    if (json)
        st.task->mapEntryData["mem"] = aiMem;
    else
        s << std::setw(15) << aiMem;

    unsigned gpu = 0;
    if (smi->GetGfxUtilization(gpu) == 0) {
        s << std::setw(7) << gpu;
    } else {
        ZV_LOG(zvtools::ERROR, "[%s:] Gfx utilization get failed\n");
        s << std::setw(7) << "N/A";
    }

    zvtools_kx9_csramInfo_s fresh{};
    // A readResult below 0 marks the counters as unread; the fresh record is stored either way.
    const int readResult = smi->GetAIUtilize(fresh);
    double ai = 0, dec[2] = {0, 0}, enc[4] = {0, 0, 0, 0};
    zvtools_kx9_csramInfo_s previous = st.kx9Slots[n];
    zvtools_kx9_csramInfo_s current = fresh;
    smi::ComputeKx9Utilization(previous, current, vclk, dclk, eclk, ai, dec, enc, smi->m_zcSysCfg[10]);
    st.kx9Slots[n] = fresh;

    // Unit 0 or 1 picks dec[0] and any other unit dec[1]; units 0 to 3 pick enc[unit], so unit 2
    // gives dec[1] and enc[2].
    const unsigned unit = smi->m_zcSysCfg[1];
    const bool failed = readResult < 0;
    std::string decCell = dclk == 0 || failed ? "N/A" : Percent(unit <= 1 ? dec[0] : dec[1]);
    // A unit byte above 3 names no encoder.
    std::string encCell = eclk == 0 || failed || unit > 3 ? "N/A" : Percent(enc[unit]);
    // The AI share is a figure only when its counters and the clocks were read.
    const bool measured = !failed && clocks.size() > kKx9Eclk;
    s << std::setw(7) << decCell << std::setw(7) << encCell << std::setw(7) << (measured ? Percent(ai) : "N/A");

    // Used GPU memory against the card's GPU memory size; a failed read shows
    // no figure rather than an unread zero.
    std::string gfxMem = "N/A";
    const uint64_t size = card != nullptr ? card->GetGpuMemSize() : 0;
    std::unique_ptr<memory_usage_info_s> usage(new memory_usage_info_s());
    float heap = 0, unused = 0;
    if (smi->GetGfxMemory(usage.get(), heap, unused) == 0 && size != 0) {
        // A negative count is taken as 0, and use beyond the size as no free memory: a size of 8
        // GiB with 2 GiB used passes 6 GiB free. Only entry[0] is read.
        const int64_t usedBytes = usage->entry[0].MemoryUsageAllocGPUMemLMA;
        const uint64_t used = usedBytes > 0 ? static_cast<uint64_t>(usedBytes) : 0;
        gfxMem = fmt.FormatUsagePercent(size, used < size ? size - used : 0);
    }
    // The %vdsp column is always N/A.
    s << std::setw(10) << gfxMem << std::setw(8) << "N/A";
    return s.str();
}

// One refresh: a row per entry, each entry by its own chip kind.
std::vector<std::string> Refresh(DeviceMonitorState& st)
{
    std::vector<std::string> rows;
    // Separate trackers per kind, so blanking a repeated card compares only rows of the same kind.
    int previousKx5 = -1, previousKx9 = -1;
    for (size_t n = 0; n < st.entries.size(); ++n) {
        st.currentKind = static_cast<int>(st.entries[n]->m_nChipType);
        // Chip type 1 selects the kx9 row, and any other type the kx5 row.
        if (st.currentKind == 1)
            rows.push_back(Kx9Row(st, n, previousKx9));
        else
            rows.push_back(Kx5Row(st, n, previousKx5));
    }
    return rows;
}

// Priming snapshot: one record per entry into the slot of the entry's kind.
void Prime(DeviceMonitorState& st)
{
    // Samples are packed in entry order, kKx9CsramBytes for each kx9 entry and kKx5CsramBytes for
    // each other entry. The copy loop walks the buffer with the same sizes, so the two must agree.
    std::vector<uint8_t> buffer(smi::SampleBytes(st.entries, smi::kSampleAiUtilization) + 1);
    smi::CollectDieSamples(st.entries, buffer.data(), buffer.size(), smi::kSampleAiUtilization, 100);
    size_t offset = 0;
    for (size_t n = 0; n < st.entries.size(); ++n) {
        if (st.entries[n]->m_nChipType == 1) {
            std::memcpy(&st.kx9Slots[n], buffer.data() + offset, smi::kKx9CsramBytes);
            offset += smi::kKx9CsramBytes;
        } else {
            std::memcpy(&st.kx5Slots[n], buffer.data() + offset, smi::kKx5CsramBytes);
            offset += smi::kKx5CsramBytes;
        }
    }
}

}  // namespace

int CDeviceMonitor::ExecCmd(std::vector<std::string>& args)
{
    try {
        if (!args.empty()) throw zvtools::CTextException("Input parameter of 'dmon' should be empty.");
        DeviceMonitorState st;
        st.task = this;
        st.entries = vecSmiList;
        // Nulls are removed before the slots are sized, so slot n always belongs to entry n and
        // every entry can be dereferenced.
        st.entries.erase(std::remove(st.entries.begin(), st.entries.end(), nullptr), st.entries.end());
        st.kx5Slots.assign(st.entries.size(), zvtools_csramInfo_s{});
        st.kx9Slots.assign(st.entries.size(), zvtools_kx9_csramInfo_s{});
        // Priming gives the first refresh a previous snapshot to measure against.
        if (!st.entries.empty()) Prime(st);

        std::vector<std::string> header;
        const CSmiDeviceSelect* sel = SmiDeviceSelect();
        if (!sel->bJson && !st.entries.empty()) {
            // The first entry's kind picks the single header used for all rows.
            const bool kx9 = st.entries.front()->m_nChipType == 1;
            header = {kTitle, kx9 ? kHeadKx9 : kHeadKx5, kx9 ? kRuleKx9 : kRuleKx5};
        }
        // Captures st by reference; st outlives the dashboard, which returns before ExecCmd does.
        std::function<std::vector<std::string>(int)> producer = [&st](int) {
            return Refresh(st);
        };
        smi::RunMonitorDashboard(header, producer);
        return 0;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << "\n";
        return -1;
    } catch (...) {
        return -1;
    }
}
