// Sensor and control queries: one firmware command of a die's or the card's
// channel each, answered into a record that starts with the mask it asked.
#include <algorithm>
#include <cstring>
#include <vector>

#include "zvml_internal.h"

namespace zvml {
namespace {

using zvtools::CSMI;

// Which channel of a die a reading asks.
enum class Channel { Own, Master, MasterNoVf };

// One row per die reading: mask, value words of the record, words asked,
// channel and the getter.
struct Reading {
    // Name that NullParam reports when the caller's record is null.
    const char* param;
    // Entry point named in the VF refusal message.
    const char* function;
    // Written as the record's first word and passed to the getter. It sets one bit per value
    // asked, so 0xfff asks for twelve values and 7 asks for three.
    unsigned mask;
    unsigned words;  // value words of the record
    // This may exceed words: the pin voltage asks for twelve values and Store keeps only the first
    // six.
    unsigned asked;  // values asked of the channel
    Channel channel;
    // The getter; an empty vector stands for a failed read.
    std::vector<unsigned> (*read)(CSMI&, unsigned mask, unsigned count);
};

std::vector<unsigned> Temperature(CSMI& s, unsigned m, unsigned n) { return s.GetTemperature(m, n); }
std::vector<unsigned> TempThreshold(CSMI& s, unsigned m, unsigned n) { return s.GetTemperatureTh(m, n); }
std::vector<unsigned> Power(CSMI& s, unsigned m, unsigned n) { return s.GetPower(m, n); }
std::vector<unsigned> PowerCurrent(CSMI& s, unsigned m, unsigned n) { return s.GetPowerCurrent(m, n); }
std::vector<unsigned> PowerVoltage(CSMI& s, unsigned m, unsigned n) { return s.GetPowerVoltage(m, n); }
std::vector<unsigned> PinVoltage(CSMI& s, unsigned m, unsigned n) { return s.GetAicPinVoltage(m, n); }
std::vector<unsigned> Clocks(CSMI& s, unsigned m, unsigned n)
{
    std::vector<unsigned long long> hz = s.GetFrequecy(m, n);
    return std::vector<unsigned>(hz.begin(), hz.end());  // each clock's low 32 bits
}

const Reading kClocks{"pllClock", "zvmlGetPllClocks", 0xfff, 12, 12, Channel::Own, Clocks};
const Reading kTemperature{"temperature", "zvmlGetTemperature", 0x7fff, 15, 15, Channel::Own, Temperature};
const Reading kTempThreshold{"tempThreshold", "zvmlGetTempThreshold", 7, 3, 3, Channel::Own, TempThreshold};
// Channel::MasterNoVf readings are refused on a VF die before any command is sent; Channel::Master
// readings are not refused.
const Reading kPower{"power", "zvmlGetPower", 15, 4, 4, Channel::MasterNoVf, Power};
const Reading kPowerCurrent{"pwrCurrent", "zvmlGetPowerCur", 7, 3, 3, Channel::MasterNoVf, PowerCurrent};
const Reading kPowerVoltage{"pwrVolt", "zvmlGetPowerVolt", 7, 3, 3, Channel::MasterNoVf, PowerVoltage};
const Reading kPinVoltage{"pinVolt", "zvmlGetPinVolt", 4095, 6, 12, Channel::Master, PinVoltage};

// Writes mask and at most `words` values into the record (mask first).
// A failed read leaves the values untouched and reports 70003.
int Store(const Reading& r, uint32_t* record, const std::vector<unsigned>& values)
{
    // The mask is written before the check, so a failed read leaves the new mask over the caller's
    // earlier values.
    record[0] = r.mask;
    if (values.empty()) return ZVML_ERROR_API_CRASH;
    // When there are fewer values than words, only those values are copied and the remaining words
    // keep what the caller had.
    const size_t n = std::min<size_t>(values.size(), r.words);
    std::copy(values.begin(), values.begin() + static_cast<long>(n), record + 1);
    return ZVML_SUCCESS;
}

int ReadDie(const Reading& r, zvmlDieHandle_t die, uint32_t* record)
{
    if (record == nullptr) return NullParam(r.param);
    CSMI* own = SmiByDieHandle(die);
    if (own == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
    // The VF flag is taken from the die's own channel, not from its master.
    if (r.channel == Channel::MasterNoVf && own->GetVfFlag()) {
        Msg(zvtools::DEBUG, "VF not support for deviceId=%d in %s.\n", static_cast<int>(own->GetDevId()), r.function);
        return ZVML_ERROR_VF_NOT_SUPPORT;
    }
    CSMI* smi = own;
    // Falls back to the die's own channel when it has no master.
    if (r.channel != Channel::Own && own->GetMasterSMI() != nullptr) smi = own->GetMasterSMI();
    const std::vector<unsigned> values = r.read(*smi, r.mask, r.asked);
    const int result = Store(r, record, values);
    // Pin voltages and fan speed are values a failed command never read: the
    // read fails. The other readings keep the mask and report success.
    if (result != ZVML_SUCCESS && &r != &kPinVoltage) return ZVML_SUCCESS;
    return result;
}

template <typename Record>
uint32_t* Words(Record* record)
{
    // This checks only that the record is made of whole words; it does not check that it holds the
    // mask plus `words` values.
    static_assert(sizeof(Record) % sizeof(uint32_t) == 0, "word record");
    return reinterpret_cast<uint32_t*>(record);
}

// The die handle's card record and die entry position.
const zvmlDiePtr_struct* EntryOf(const zvmlCardPtr_struct& card, int position)
{
    // Bounded by both the record's die count and the array size, so a count above four cannot
    // index past dies.
    if (position < 0 || position >= card.dieCount || position >= kDieEntries) return nullptr;
    return &card.dies[position];
}

}  // namespace

int ReadPllClocks(CSMI* smi, zvmlPllClock_struct* clock)
{
    if (smi == nullptr || clock == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
    // Store's result is not passed on: an empty read still returns 0, with only the first word set
    // to the mask.
    std::vector<unsigned> values = Clocks(*smi, kClocks.mask, kClocks.asked);
    Store(kClocks, Words(clock), values);
    return ZVML_SUCCESS;
}

}  // namespace zvml

using namespace zvml;

extern "C" {

int zvmlGetPllClocks(zvmlDieHandle_t die, zvmlPllClock_struct* pllClock)
{
    // A null record goes on as nullptr so that ReadDie reports the parameter name. Query has
    // already checked the status and holds the table shared.
    return Query([&] { return ReadDie(kClocks, die, pllClock ? Words(pllClock) : nullptr); });
}

int zvmlGetTemperature(zvmlDieHandle_t die, zvmlTemperature_struct* temperature)
{
    return Query([&] { return ReadDie(kTemperature, die, temperature ? Words(temperature) : nullptr); });
}

int zvmlGetTempThreshold(zvmlDieHandle_t die, zvmlTempThreshold_struct* tempThreshold)
{
    return Query([&] { return ReadDie(kTempThreshold, die, tempThreshold ? Words(tempThreshold) : nullptr); });
}

int zvmlGetPower(zvmlDieHandle_t die, zvmlPower_struct* power)
{
    return Query([&] { return ReadDie(kPower, die, power ? Words(power) : nullptr); });
}

int zvmlGetPowerCur(zvmlDieHandle_t die, zvmlPowerCurrent_struct* pwrCurrent)
{
    return Query([&] { return ReadDie(kPowerCurrent, die, pwrCurrent ? Words(pwrCurrent) : nullptr); });
}

int zvmlGetPowerVolt(zvmlDieHandle_t die, zvmlPowerVolt_struct* pwrVolt)
{
    return Query([&] { return ReadDie(kPowerVoltage, die, pwrVolt ? Words(pwrVolt) : nullptr); });
}

int zvmlGetPinVolt(zvmlDieHandle_t die, zvmlPinVolt_struct* pinVolt)
{
    return Query([&] { return ReadDie(kPinVoltage, die, pinVolt ? Words(pinVolt) : nullptr); });
}

int zvmlGetCardPower(zvmlCardHandle_t card, zvmlPower_struct* power)
{
    return Query([&] {
        if (power == nullptr) return NullParam("power");
        zvmlCardPtr_struct* record = CardRecord(card);
        if (record == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
        // GetDieNum equals dieCount here, because CardRecord refuses any record where the two
        // differ.
        const int dies = record->device->GetDieNum();
        // Dies are tried in order, and the first one whose reading channel is not a VF answers. If
        // every die is a VF, or there are no dies, success is returned with the record untouched.
        for (int d = 0; d < dies; ++d) {
            const zvmlDiePtr_struct* entry = EntryOf(*record, d);
            CSMI* smi = entry != nullptr ? SmiByDieHandle(DieHandleOf(*entry)) : nullptr;
            // An unresolved die stops the query before any later die is tried.
            if (smi == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
            CSMI* master = smi->GetMasterSMI() != nullptr ? smi->GetMasterSMI() : smi;
            if (master->GetVfFlag()) {
                Msg(zvtools::DEBUG, "VF not support for %s.\n", "zvmlGetCardPower");
                continue;
            }
            // Store's result is ignored, so an empty power read still returns success with only
            // the mask word written.
            Store(kPower, Words(power), master->GetPower(kPower.mask, kPower.asked));
            return ZVML_SUCCESS;
        }
        return ZVML_SUCCESS;
    });
}

int zvmlGetFanSpeedInfo(zvmlCardHandle_t card, unsigned int* speedInfo)
{
    return Query([&] {
        if (speedInfo == nullptr) return NullParam("speedInfo");
        zvmlCardPtr_struct* record = CardRecord(card);
        // Requires at least one die and the card's master channel, which BuildTable takes from die
        // 0.
        if (record == nullptr || record->dieCount == 0 || record->master == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
        if (record->master->GetVfFlag()) {
            Msg(zvtools::DEBUG, "VF not support for deviceId=%d in %s.\n", static_cast<int>(record->master->GetDevId()),
                "zvmlGetFanSpeedInfo");
            return ZVML_ERROR_VF_NOT_SUPPORT;
        }
        // Only the first word of the reply is used.
        const std::vector<unsigned> words = record->master->GetFanSpeed(0);
        if (words.empty()) return ZVML_ERROR_API_CRASH;  // a speed that was never read
        *speedInfo = words[0];
        return ZVML_SUCCESS;
    });
}

int zvmlGetCardAndCPUTopology(zvmlCardHandle_t card, zvmlCardAndCpuTopo_struct* pTopology)
{
    // Because the sizes are equal, the chosen driver entry can be copied whole into the caller's
    // record.
    static_assert(sizeof(zvmlCardAndCpuTopo_struct) == sizeof(zvtools_card_and_cpu_topo_s), "topology record");
    return Query([&] {
        if (pTopology == nullptr) return NullParam("pTopology");
        zvmlCardPtr_struct* record = CardRecord(card);
        if (record == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
        // A card without dies returns success and leaves the topology untouched.
        if (record->dieCount == 0) return ZVML_SUCCESS;
        CSMI* smi = SmiByDieHandle(DieHandleOf(record->dies[0]));
        if (smi == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
        // The driver describes every card; this card's entry is the one with
        // its bus id (the first entry when none names it).
        std::vector<zvtools_card_and_cpu_topo_s> entries(ZVTOOLS_MAX_DEVICE_NUM);
        int count = 0;
        // A failed call or an empty list gives 70003.
        if (smi->PcieGetCardCpuTopo(entries.data(), static_cast<unsigned>(entries.size()), count) != 0 || count <= 0) {
            Msg(zvtools::ERROR, "Could not get the topology for the environment of numa is disable.");
            return ZVML_ERROR_API_CRASH;
        }
        const zvtools_v2_device_info_s& info = record->device->GetDeviceInfo();
        // strnlen keeps the comparison inside the fixed field when the name has no terminator.
        const std::string slot(info.pcie_slot, strnlen(info.pcie_slot, sizeof info.pcie_slot));
        const zvtools_card_and_cpu_topo_s* pick = &entries[0];
        // Every match overwrites pick, so when several entries match, the last one is used.
        for (int i = 0; i < count; ++i)
            if (slot == std::string(entries[i].pci_name, strnlen(entries[i].pci_name, sizeof entries[i].pci_name)))
                pick = &entries[i];
        std::memcpy(pTopology, pick, sizeof *pTopology);
        return ZVML_SUCCESS;
    });
}

int zvmlSetPcieReboot(zvmlDieHandle_t die)
{
    return Query([&] {
        CSMI* smi = SmiByDieHandle(die);
        if (smi == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
        if (smi->SetPcieReboot(7) != 0) {
            Msg(zvtools::ERROR, "Reboot PCIE failed.");
            return ZVML_ERROR_API_CRASH;
        }
        return ZVML_SUCCESS;
    });
}

int zvmlSetVideoMultiCore(zvmlDieHandle_t die, unsigned int mode)
{
    return Query([&] {
        CSMI* smi = SmiByDieHandle(die);
        if (smi == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
        // mode is passed to the channel as given; no range is checked here.
        if (smi->SetVideoMultiCore(mode) != 0) {
            Msg(zvtools::ERROR, "Set VideoMultiCore failed.");
            return ZVML_ERROR_API_CRASH;
        }
        return ZVML_SUCCESS;
    });
}

int zvmlGetVideoMultiCore(zvmlDieHandle_t die, unsigned int* first, unsigned int* second)
{
    return Query([&] {
        if (first == nullptr) return NullParam("first");
        if (second == nullptr) return NullParam("second");
        CSMI* smi = SmiByDieHandle(die);
        if (smi == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
        unsigned high = 0, low = 0;
        // On failure the outputs keep their earlier content, because they are written only after
        // success.
        if (smi->GetVideoMultiCore(high, low) != 0) {
            Msg(zvtools::ERROR, "Get VideoMultiCore failed.");
            return ZVML_ERROR_API_CRASH;
        }
        *first = high;
        *second = low;
        return ZVML_SUCCESS;
    });
}

}  // extern "C"
