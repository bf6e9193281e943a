// getconfig, setconfig and setwinsriovon: the card firmware's persistent
// user configuration, read and written field by field.
#include <bitset>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "smi_data_format.h"
#include "smi_device_select.h"
#include "smi_ic.h"
#include "smi_names.h"
#include "smi_tasks.h"
#include "smi_tree.h"
#include "zvtools_device.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_log.h"
#include "zvtools_property_check.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"

namespace {

// Number of value words requested by each read and sent by each setconfig write.
constexpr unsigned kReadWords = 4;
constexpr int kChipKx9 = 1;
constexpr unsigned kDpmUtilField = 12;       // kx5: two numbers, min and max
constexpr unsigned kMinorVersionField = 17;  // kx9: shown as numbers
constexpr unsigned kMajorVersionField = 18;
// kx9 fields that the full listing leaves out.
constexpr unsigned kKx9Unlisted[] = {5, 6, 14, 16};

// The settings that switch SR-IOV on with seven VFs per PF, in write order.
const char* const kWinSriovSettings[] = {"VDMCU_Mode=2xVEMCU_To_2xVDMCU", "sriov=enable", "vf_num=7xVF_Per_PF",
                                         "vf_ddr_bar_size=512MB"};

// m_nChipType 1 maps to the kx9 kind (1); every other chip type is treated as kx5 (0).
int KindOf(const zvtools::CSMI* smi) { return smi->m_nChipType == 1 ? kChipKx9 : 0; }

template <size_t N>
std::string ConfigText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Device-entry header of a die (chip kind and card index).
void ConfigDeviceEntry(CTask& task, int position, zvtools::CSMI* smi)
{
    zvtools::CDevice* card = Tree()->GetDevicePtrByID(static_cast<int>(smi->GetDevId()));
    // Two-word block for BuildDeviceEntry: the chip kind, then the card index, or 0 when the
    // device id finds no card.
    const int32_t block[2] = {KindOf(smi), card != nullptr ? card->GetCardIndex() : 0};
    task.BuildDeviceEntry(position, &smi->GetDevInfo(), block);
}

// Field-name table for the chip kind: USER_CONFIG_COMP[1] for kx9 and [0] otherwise. A field's
// position in this table is also its bit in the request mask.
const NameList& Fields(int kind) { return USER_CONFIG_COMP[kind == kChipKx9 ? 1 : 0]; }

bool Listed(int kind, unsigned field)
{
    // The caller must keep field below the table size. Unnamed slots are never listed, and for kx9
    // the four fields in kKx9Unlisted are hidden too; e.g. field 14 returns false only on kx9.
    if (Fields(kind)[field].empty()) return false;
    if (kind != kChipKx9) return true;
    for (unsigned skipped : kKx9Unlisted)
        if (field == skipped) return false;
    return true;
}

void PrintTableHeader(int kind)
{
    // Leaves the stream left-aligned for the rows; the ExecCmd paths restore std::right
    // afterwards.
    std::cout << std::left;
    if (kind == kChipKx9) {
        std::cout << std::setw(19) << "Field" << std::setw(20) << "Current Value" << std::setw(20) << "Setting Value"
                  << "\n"
                  << std::string(58, '-') << "\n";
    } else {
        std::cout << std::setw(26) << "Field" << std::setw(20) << "Current Value" << std::setw(20) << "Setting Value"
                  << "\n"
                  << std::string(59, '-') << "\n";
    }
}

// One column of a kx9 row: the display word of the reply word.
void Kx9Column(unsigned field, const std::vector<unsigned>& reply, size_t word)
{
    // Word 0 fills the Current Value column and word 1 the Setting Value column. A reply too short
    // to hold the word prints N/A.
    if (reply.size() <= word) {
        std::cout << std::setw(20) << "N/A";
        return;
    }
    const unsigned w = reply[word];
    const NameList& words = USER_CONFIG_SWITCH_KX9[field];
    // The two version fields print the raw word. Other fields name the word through
    // USER_CONFIG_SWITCH_KX9[field]; e.g. a word of 5 against a three-name list prints
    // "Unknown(5)".
    if (field == kMinorVersionField || field == kMajorVersionField)
        std::cout << std::setw(20) << w;
    else if (w < words.size())
        std::cout << std::setw(20) << words[w];
    else
        std::cout << std::setw(20) << "Unknown(" << w << ")";
}

// One table row (two for DPM_Util) of a field from its reply words.
int ShowUserConfig(unsigned field, int kind, const std::vector<unsigned>& reply)
{
    const NameList& fields = Fields(kind);
    // Out-of-range or unnamed fields print nothing. Every path returns 0, and the caller judges
    // failure from an empty reply.
    if (field >= fields.size() || fields[field].empty()) return 0;
    const std::string& name = fields[field];
    if (kind == kChipKx9) {
        std::cout << std::left << std::setw(19) << name;
        Kx9Column(field, reply, 0);
        Kx9Column(field, reply, 1);
        std::cout << "\n";
        return 0;
    }
    // kx5 has no setting column, so that column is always N/A. DPM_Util prints as two rows: min
    // from reply[0] and max from reply[1], each N/A when the reply is shorter.
    if (field == kDpmUtilField) {
        const char* const labels[] = {" min: ", " max: "};
        for (size_t k = 0; k < 2; ++k) {
            std::cout << std::left << std::setw(24) << name + labels[k] << std::right << std::setw(15)
                      << (k < reply.size() ? std::to_string(reply[k]) : std::string("N/A")) << std::setw(20) << "N/A"
                      << "\n";
        }
        return 0;
    }
    std::cout << std::left << std::setw(24) << name + ": " << std::right;
    const NameList& words = USER_CONFIG_VALUE_KX5[field];
    // A kx5 value word indexes USER_CONFIG_VALUE_KX5[field]; an index past the end of the list
    // prints as "Unknown index(n)".
    if (reply.empty())
        std::cout << std::setw(15) << "N/A";
    else if (reply[0] < words.size())
        std::cout << std::setw(15) << words[reply[0]];
    else
        std::cout << std::setw(15) << "Unknown index(" << reply[0] << ")";
    std::cout << std::setw(20) << "N/A"
              << "\n";
    return 0;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    // Compares only the first strlen(prefix) characters through zvtools::incasecompare, so "KR3N"
    // matches any type text that begins with it.
    return zvtools::incasecompare(text, prefix, static_cast<int>(std::strlen(prefix)));
}

void ShowSetResult(int result)
{
    // -4228 and -4229 get the unsupported-option message; any other non-zero result prints a plain
    // "Failed!".
    if (result == 0)
        std::cout << "Success!" << std::endl;
    else if (result == -4228 || result == -4229)
        std::cout << "Failed! The device does not support this option!" << std::endl;
    else
        std::cout << "Failed!" << std::endl;
}

// Field and value positions of one "field=word" setting in the kx9 tables;
// both empty when the setting names nothing known.
void EncodeSetting(const std::string& setting, std::bitset<32>& mask, std::vector<uint32_t>& values)
{
    mask.reset();
    values.clear();
    // Only the first two pieces of the split are used. A setting with no "=" leaves right empty.
    const std::vector<std::string> pieces = zvtools::splitString(setting, "=");
    const std::string left = pieces.empty() ? std::string() : pieces[0];
    const std::string right = pieces.size() > 1 ? pieces[1] : std::string();
    // Names are always looked up in the kx9 tables, whatever chip the setting will be written to.
    const NameList& fields = USER_CONFIG_COMP[1];
    for (size_t j = 0; j < fields.size() && j < 32; ++j) {
        if (!zvtools::icasecompare(left, fields[j])) continue;
        mask.set(j);
        const NameList& set = USER_CONFIG_VALUE_KX9[j];
        const NameList& shown = USER_CONFIG_SWITCH_KX9[j];
        // The value may match either the raw value name or the display name at the same index k.
        // Every matching index is appended, so values can hold more than one entry. E.g.
        // "sriov=enable" sets the bit at the position of "sriov" and pushes the index of "enable".
        for (size_t k = 0; k < set.size(); ++k) {
            if (zvtools::icasecompare(right, set[k]) || (k < shown.size() && zvtools::icasecompare(right, shown[k])))
                values.push_back(static_cast<uint32_t>(k));
        }
    }
}

}  // namespace

int CGetUserCfg::ExecCmd(std::vector<std::string>& args)
{
    try {
        const std::vector<zvtools::CSMI*> channels = vecSmiList;
        // A read that returns no words shows "N/A" and makes the command fail.
        bool failed = false;
        for (size_t i = 0; i < channels.size(); ++i) {
            zvtools::CSMI* smi = channels[i];
            if (smi == nullptr) continue;
            const int kind = KindOf(smi);
            bool unread = false;
            ConfigDeviceEntry(*this, static_cast<int>(i), smi);
            PrintTableHeader(kind);
            const NameList& fields = Fields(kind);
            std::bitset<32> mask;
            // With an argument, every field whose name matches it sets its bit, and row keeps the
            // last match; one read then covers the whole mask. An unknown name throws, which ends
            // the command for all remaining dies.
            if (!args.empty()) {
                int row = -1;
                for (size_t j = 0; j < fields.size() && j < 32; ++j) {
                    if (!zvtools::icasecompare(args[0], fields[j])) continue;
                    mask.set(j);
                    row = static_cast<int>(j);
                }
                if (row < 0) throw zvtools::CTextException("Input parameter error.");
                const std::vector<unsigned> reply =
                    smi->GetUserConfig(kReadWords, static_cast<unsigned>(mask.to_ulong()));
                ShowUserConfig(static_cast<unsigned>(row), kind, reply);
                unread = reply.empty();
            } else {
                // Without an argument, each listed field is read on its own with a single-bit
                // mask; e.g. field 3 is read with mask 0x8. j stays below 32 so the shift is
                // defined.
                for (unsigned j = 0; j < fields.size() && j < 32; ++j) {
                    if (!Listed(kind, j)) continue;
                    const std::vector<unsigned> reply = smi->GetUserConfig(kReadWords, 1u << j);
                    ShowUserConfig(j, kind, reply);
                    unread = unread || reply.empty();
                }
            }
            if (unread) {
                std::cout << std::right << "[Function Error] "
                          << "Get data failed." << std::endl;
                failed = true;
            }
        }
        // Restores the right alignment that the table printing left switched off, so later output
        // is not left-justified.
        std::cout << std::right;
        return failed ? -1 : 0;
    } catch (const zvtools::CTextException& e) {
        std::cout << std::right << "[Function Error] " << e.what() << std::endl;
        return -1;
    } catch (...) {
        std::cout << std::right;
        return -1;
    }
}

int CSetUserCfg::ExecCmd(std::vector<std::string>& args)
{
    try {
        std::vector<uint32_t> values(kReadWords, 0);
        bool failed = false;
        int position = 0;
        // Works per card rather than per channel. position counts only the cards that pass the
        // die-number check and serves as the entry index.
        const std::vector<zvtools::CDevice*> cards = SmiDeviceSelect()->m_pDevList__;
        for (zvtools::CDevice* card : cards) {
            if (card == nullptr) continue;
            const std::string type = ConfigText(card->GetDeviceInfo().card_type);
            if (!CheckDieNumByCardType(type.c_str(), card->GetDieNum())) {
                std::cout << "[Function Error] "
                          << "Card type " << type << " check die number failed. " << std::endl;
                failed = true;
                continue;
            }
            // Every die of the card is written separately from the same args.
            for (int d = 0; d < card->GetDieNum(); ++d) {
                zvtools::CDie* die = card->GetDiePtr(d);
                zvtools::CSMI* smi = die != nullptr ? die->GetSmi() : nullptr;
                if (smi == nullptr) continue;
                const int kind = KindOf(smi);
                std::bitset<32> mask;
                // Keeps values at kReadWords words, because the write below always sends that
                // many.
                values.resize(kReadWords, 0);
                smi::CheckParamFor(static_cast<unsigned>(kind), "setconfig", pDataFormat, args, mask, values);
                const bool firstDie = d == 0;
                // The device header is built once per card, on its first die.
                if (firstDie) ConfigDeviceEntry(*this, position, smi);
                // Bit 8 is refused on KR3N and KR3B cards. Only this die is skipped, and the
                // command will return -1.
                if ((StartsWith(type, "KR3N") || StartsWith(type, "KR3B")) && mask.test(8)) {
                    std::cout << "[Function Error] "
                              << "Card type " << type << " not support to set dpm option." << std::endl;
                    failed = true;
                    continue;
                }
                std::string reason;
                if (!zvtools_check_func_surpport(kind, "setconfig", reason, smi->GetVfFlag())) {
                    std::cout << "[Function Error] " << reason << " not support this function." << std::endl;
                    failed = true;
                    continue;
                }
                // Cards whose type starts with KT3N, KRN or KR388 get no warning. For other cards
                // the warning prints once per card when bit 8, 9 or 12 is set.
                const bool keeps = StartsWith(type, "KT3N") || StartsWith(type, "KRN") || StartsWith(type, "KR388");
                if (!keeps && firstDie && (mask.test(8) || mask.test(9) || mask.test(12)))
                    std::cout << "[WARNING] The configuration will be reset after the system restart." << std::endl;
                const int result =
                    smi->SetUserConfig(values.data(), kReadWords, static_cast<unsigned>(mask.to_ulong()));
                if (result != 0) failed = true;
                // The first die's result is always printed, under the card header. Later dies
                // print only on failure, each with its own Device/Die label.
                if (firstDie) {
                    ShowSetResult(result);
                } else if (result != 0) {
                    std::cout << "\nDevice " << card->GetCardIndex() << " Die " << smi->GetDieId() << ":\n";
                    ShowSetResult(result);
                }
            }
            ++position;
        }
        return failed ? -1 : 0;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
        return -1;
    } catch (...) {
        return -1;
    }
}

int CEnableWinSriov::ExecCmd(std::vector<std::string>& args)
{
    try {
        if (!args.empty()) throw zvtools::CTextException("Input parameter of 'setwinsriovon' should be empty.");
        // The -n selection is refused before any die is touched.
        if (SmiDeviceSelect()->bDevFnParam) {
            std::cout << "[Function Error] "
                      << "This command not support '-n' parameter" << std::endl;
            return -1;
        }
        bool anyFailed = false;
        const std::vector<zvtools::CSMI*> channels = vecSmiList;
        for (size_t i = 0; i < channels.size(); ++i) {
            zvtools::CSMI* smi = channels[i];
            if (smi == nullptr) continue;
            ConfigDeviceEntry(*this, static_cast<int>(i), smi);
            std::string reason;
            if (!zvtools_check_func_surpport(KindOf(smi), "setwinsriovon", reason, smi->GetVfFlag())) {
                std::cout << "[Function Error] " << reason << " does not support this function." << std::endl;
                anyFailed = true;
                continue;
            }
            bool failed = false;
            // The four settings are written in order, each with its own one-bit mask. A failed
            // write is logged and the remaining settings still run; the die then reports a single
            // Success or Failed line.
            for (const char* setting : kWinSriovSettings) {
                std::bitset<32> mask;
                std::vector<uint32_t> values;
                EncodeSetting(setting, mask, values);
                // A setting missing from the kx9 tables throws, which stops the command for every
                // remaining die.
                if (mask.none() || values.empty()) throw zvtools::CTextException("Input parameter error.");
                // The write carries two value words; the second is sent as 0.
                values.resize(2, 0);
                if (smi->SetUserConfig(values.data(), 2, static_cast<unsigned>(mask.to_ulong())) != 0) {
                    ZV_LOG(zvtools::ERROR, "[%s:] parameter %s run failed.\n", setting);
                    failed = true;
                }
            }
            std::cout << (failed ? "Failed!" : "Success!") << std::endl;
            anyFailed = anyFailed || failed;
        }
        return anyFailed ? -1 : 0;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
        return -1;
    } catch (...) {
        return -1;
    }
}
