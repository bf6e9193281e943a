// getversion: the version texts of the firmware parts and the driver from the
// version blocks of the device tree. getboardinfo: the board's identity from
// the card's flash blocks (also run in box mode by getcardmode).
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "smi_cmd_physical.h"
#include "smi_data_format.h"
#include "smi_names.h"
#include "smi_tasks.h"
#include "smi_tree.h"
#include "zvtools_device.h"
#include "zvtools_exception.h"
#include "zvtools_hardware.h"
#include "zvtools_inventory.h"
#include "zvtools_log.h"
#include "zvtools_property_check.h"
#include "zvtools_singleton.h"
#include "zvtools_smi.h"
#include "zvtools_utils.h"

namespace {

// Size of a version block; every text read from a block stays within these bytes.
constexpr size_t kVersionBlock = 4096;
constexpr size_t kVersionValue = 64;  // a value holds at most 63 characters
constexpr unsigned kBoardRecord = 256;
constexpr uint64_t kBoxTypeAddress = 32;
constexpr unsigned kBoxTypeBytes = 4;

// The text at `offset` of a version block, at most `limit` - 1 characters.
std::string BlockText(const char* block, size_t offset, size_t limit = kVersionValue)
{
    // room keeps the read inside the block and limit - 1 caps its length. E.g. offset 160 with the
    // default limit reads at most 63 characters, while driver_ver at 896 with limit 3201 may run
    // to the block's last byte (3200 characters).
    const size_t room = kVersionBlock - offset;
    return std::string(block + offset, strnlen(block + offset, std::min(room, limit - 1)));
}

// ---- getversion --------------------------------------------------------------

void VersionEntry(CTask& task, int kind, unsigned dieId, const char* block)
{
    PairList& d = task.vecEntryData;
    d.clear();
    // A kx9 block gives four fixed texts. For other chips, die 0 also contributes the card-wide
    // firmware, driver and bmcu texts, and every die adds "DieN" and "DieN Bk" from offsets 160
    // and 736.
    if (kind == 1) {
        d.emplace_back("driver_ver", BlockText(block, 896, kVersionBlock - 896 + 1));
        d.emplace_back("BMCU", BlockText(block, 0));
        d.emplace_back("BL0", BlockText(block, 704));
        d.emplace_back("BL0_BK", BlockText(block, 768));
    } else {
        if (dieId == 0) {
            d.emplace_back("Fwversion", BlockText(block, 0));
            d.emplace_back("DriverVersion", BlockText(block, 576));
            d.emplace_back("bmcu", BlockText(block, 128));
        }
        const std::string die = "Die" + std::to_string(dieId);
        d.emplace_back(die, BlockText(block, 160));
        d.emplace_back(die + " Bk", BlockText(block, 736));
    }
    task.pDataFormat->AppendEntry("getversion", task.vecEntryHeader, d, false);
    // Only the header is cleared after appending; the data vector is reset at the start of the
    // next call.
    task.vecEntryHeader.clear();
}

// ---- getboardinfo --------------------------------------------------------------

// One field of the kx5 product-information record.
struct RecordField {
    const char* key;
    unsigned offset;
    unsigned length;
};
// V1 product record layout: the byte offset and width of each field in the 256-byte board record.
const RecordField kProductV1[] = {{"FileVersion", 0, 4}, {"CardType", 4, 8}, {"CardRevision", 12, 8},
                                  {"MfgVendor", 20, 16}, {"P/N", 36, 16},    {"S/N", 52, 16},
                                  {"MfgDate", 68, 8}};
// V2 widens CardType to 16 bytes, which shifts the later fields by 8, and adds four 4-byte Bbox
// fields at 92..104. Kx5 reaches those as entries 7 to 10 and CardType as entry 1.
const RecordField kProductV2[] = {{"FileVersion", 0, 4}, {"CardType", 4, 16}, {"CardRevision", 20, 8},
                                  {"MfgVendor", 28, 16}, {"P/N", 44, 16},     {"S/N", 60, 16},
                                  {"MfgDate", 76, 8},    {"Die0Bbox", 92, 4}, {"Die1Bbox", 96, 4},
                                  {"Die2Bbox", 100, 4},  {"Die3Bbox", 104, 4}};

// kx9 inventory items shown by getboardinfo, by item id.
struct InventoryItem {
    const char* key;
    int item;
};
// Each item id indexes the parsed inventory's entry array, and the items are shown in this order.
const InventoryItem kInventoryItems[] = {{"HW_Version", 2}, {"Model_Name", 1},   {"SN", 3},
                                         {"PN", 4},         {"Manufacturer", 7}, {"MfgDate", 8}};

std::string FieldText(const std::vector<uint8_t>& record, const RecordField& f)
{
    // Reads at most f.length bytes from the field offset, stopping early at a NUL.
    const char* p = reinterpret_cast<const char*>(record.data()) + f.offset;
    return std::string(p, strnlen(p, f.length));
}

std::string ItemText(const zvtools_eeprom_inventory_s& inv, int item)
{
    const zvtools_inventory_entry_s& e = inv.entry[item];
    // An empty entry reads as "0". Otherwise the length is capped at the value array size; e.g. a
    // length of 40 against a 32-byte array would yield at most 32 characters.
    if (e.length == 0) return "0";
    const size_t n = std::min<size_t>(e.length, sizeof(e.value));
    return std::string(e.value, strnlen(e.value, n));
}

class BoardInfo {
public:
    BoardInfo(CTask& task, bool boxMode) : task_(task), boxMode_(boxMode) {}

    // The flash block of the board record of a chip kind; false when the
    // block-name list has no such block.
    bool SelectBoardBlock(int kind)
    {
        // selector_ becomes the single bit of the last block-name entry, among the first 32, that
        // matches the name case-insensitively; e.g. a match at index 3 gives 0x8. With no match it
        // stays 0 and the method returns false.
        const std::string name = kind == 1 ? "Inventory" : "productinfo";
        selector_ = 0;
        for (size_t i = 0; i < SPI_BLOCK_NAME.size() && i < 32; ++i)
            if (zvtools::icasecompare(SPI_BLOCK_NAME[i], name)) selector_ = 1u << i;
        return selector_ != 0;
    }

    // Dies whose board record could not be shown.
    int Failed() const { return failed_; }

    void Channel(unsigned index, zvtools::CSMI* smi)
    {
        // The box type is the first 4 bytes at address 32 of the flash block selected by bit 1,
        // ending at the first NUL. box is zeroed, so a short or failed read gives empty text.
        char box[16] = {0};
        smi->SpiRegRead(kBoxTypeAddress, box, kBoxTypeBytes, 1u << 1);
        boxType_ = std::string(box, strnlen(box, kBoxTypeBytes));
        const int kind = smi::ChipKindOf(smi);
        // A chip kind whose block name is absent throws, which ends the run for all later
        // channels.
        if (!SelectBoardBlock(kind)) throw zvtools::CTextException("Please input correct module name.\n");
        zvtools::CSMI* reader = smi;
        // In box mode, a die other than 0 reads the record through its master route. The entry
        // header still names the die itself.
        if (boxMode_ && smi->GetDieId() != 0) reader = smi::RouteOf(smi, smi::Route::kMaster);
        task_.vecEntryHeader.clear();
        task_.BuildDieEntry(index, &smi->GetDevInfo());
        // Zeroed before each read so that a previous die's bytes never carry over into this one.
        record_.assign(kBoardRecord, 0);
        const int status = reader->SpiRegRead(0, reinterpret_cast<char*>(record_.data()), kBoardRecord, selector_);
        // This die number is printed in the error and passed on as dieCount. It is the reader's
        // die id, or in box mode the reader's die count.
        int die = static_cast<int>(reader->GetDieId());
        if (boxMode_) {
            die = reader->GetDieCount();
            ZV_LOG(zvtools::TRACE, "[%s:] pSmi->GetDieCnt() = %d \n", die);
        }
        // A die counts as failed when nothing was printed for it: a failed read, a failed buffer
        // allocation, or a kx5 record version that box mode does not accept.
        if (ShowResult(status >= 0, reader->GetDevId(), die, kind) != 0 || !shown_) ++failed_;
    }

private:
    // Only a kx9 allocation failure returns -1. The other failures return 0 but leave shown_
    // false, which Channel also counts. On success the entry is appended and printed at once, one
    // die at a time.
    int ShowResult(bool ok, unsigned long devId, int die, int kind)
    {
        PairList& d = task_.vecEntryData;
        d.clear();
        shown_ = false;
        if (!ok) {
            std::cout << "[Function Error] "
                      << "Device " << devId << " die " << die << ":Board hardware information failed " << std::endl;
            task_.vecEntryHeader.clear();
            return 0;
        }
        if (kind == 1) {
            if (!Kx9(die)) return -1;
        } else if (!Kx5(die)) {
            return 0;
        }
        task_.pDataFormat->AppendEntry("getboardinfo", task_.vecEntryHeader, d, false);
        smi::PrintWithChip(kind, "getboardinfo", task_.pDataFormat);
        task_.vecEntryHeader.clear();
        d.clear();
        shown_ = true;
        return 0;
    }

    bool Kx9(int dieCount)
    {
        // nothrow turns an allocation failure into a printed message instead of an exception.
        std::unique_ptr<zvtools_eeprom_inventory_s> inv(new (std::nothrow) zvtools_eeprom_inventory_s());
        if (!inv) {
            std::cout << "malloc eeprom data buffer failed" << std::endl;
            task_.vecEntryHeader.clear();
            return false;
        }
        zvtools_eeprom_mem_parse(record_.data(), inv.get(), record_.size());
        PairList& d = task_.vecEntryData;
        // The first pair is the column-title row, and the items follow it.
        d.emplace_back("Field Name", "Value");
        for (const InventoryItem& item : kInventoryItems) d.emplace_back(item.key, ItemText(*inv, item.item));
        if (boxMode_) {
            const std::string model = ItemText(*inv, 1);
            // Box mode reports a mode looked up from the die count, box type and model name, or
            // UNKNOWN(boxtype) when the lookup returns null. Normal mode shows the raw box type
            // instead.
            const char* mode = zvtools_get_bbox_mode_forsmi(dieCount, boxType_.c_str(), model.c_str());
            d.emplace_back("Bbox_Mode", mode != nullptr ? std::string(mode) : "UNKNOWN(" + boxType_ + ")");
        } else {
            d.emplace_back("Bbox_Type", boxType_);
        }
        return true;
    }

    bool Kx5(int dieCount)
    {
        if (zvtools::LogEnabled(zvtools::DEBUG)) zvtools::LogSink()->DumpData(record_.data(), kBoardRecord);
        // The version tag is the first 4 bytes of the record, up to the first NUL.
        const std::string version(reinterpret_cast<const char*>(record_.data()),
                                  strnlen(reinterpret_cast<const char*>(record_.data()), 4));
        // In normal mode, exactly "V1" (case-sensitive) selects the V1 layout; any other tag is
        // read with the V2 layout.
        const bool v1 = version == "V1";
        PairList& d = task_.vecEntryData;
        if (!boxMode_) {
            d.emplace_back("bboxMode", "0");
            if (v1) {
                for (const RecordField& f : kProductV1) d.emplace_back(f.key, FieldText(record_, f));
            } else {
                for (const RecordField& f : kProductV2) d.emplace_back(f.key, FieldText(record_, f));
            }
            return true;
        }
        // Box mode accepts only a V2 record, compared case-insensitively.
        if (!zvtools::icasecompare(version, "V2")) {
            std::cout << "The version " << version << " is unsuppot." << std::endl;
            task_.vecEntryHeader.clear();
            return false;
        }
        d.emplace_back("bboxMode", "1");
        std::string boxes;
        for (const RecordField& f : kProductV2) {
            const std::string key = f.key;
            if (key == "FileVersion" || key == "CardType" || key == "S/N") d.emplace_back(key, FieldText(record_, f));
        }
        // The Bbox fields of the first dieCount dies, at most four, are concatenated. E.g.
        // dieCount 2 with texts "A" and "B" gives "AB", which is then looked up together with the
        // card type.
        for (int j = 0; j < dieCount && j < 4; ++j) {
            const std::string v = FieldText(record_, kProductV2[7 + j]);
            ZV_LOG(zvtools::TRACE, "[%s:]  tabInfo = %s \n", v.c_str());
            boxes += v;
        }
        const std::string cardType = FieldText(record_, kProductV2[1]);
        ZV_LOG(zvtools::TRACE, "[%s:]  die_id = %d ,strbbox_type = %s \n", dieCount, boxes.c_str());
        const char* mode = zvtools_get_bbox_mode_forsmi(dieCount, boxes.c_str(), cardType.c_str());
        const std::string name = mode != nullptr ? std::string(mode) : "UNKNOWN(" + boxes + ")";
        ZV_LOG(zvtools::TRACE, "[%s:] strvar = %s \n", name.c_str());
        d.emplace_back("BboxMode", name);
        return true;
    }

    CTask& task_;
    bool boxMode_;
    uint32_t selector_ = 0;
    int failed_ = 0;
    bool shown_ = false;
    std::string boxType_;
    std::vector<uint8_t> record_;
};

}  // namespace

namespace smi {

int RunBoardInfo(CTask& task, std::vector<std::string>& args, bool boxMode)
{
    try {
        if (!args.empty()) throw zvtools::CTextException("Input parameter of 'getboardinfo' should be empty.");
        const bool json = JsonOutput();
        if (!json) {
            std::cout << (boxMode ? "SPI production for Bbox mode information of" : "Board hardware information of")
                      << std::endl;
        }
        if (boxMode) {
            // Box mode works at card level, and SetDevices runs before vecSmiList is copied, so
            // the channel list follows that level.
            task.nDeviceLevel = kLevelCard;
            task.SetDevices();
        }
        const std::vector<zvtools::CSMI*> channels = task.vecSmiList;
        BoardInfo board(task, boxMode);
        for (size_t i = 0; i < channels.size(); ++i) {
            if (channels[i] != nullptr) board.Channel(static_cast<unsigned>(i), channels[i]);
        }
        // In JSON mode, output is written once after all channels; in text mode, each die was
        // printed as it was shown.
        if (json) task.pDataFormat->OutputJson();
        // Any die counted by Failed makes the result -1.
        return board.Failed() == 0 ? 0 : -1;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
    } catch (...) {
    }
    // Reached only after an exception; the entries are cleared so that nothing half-built remains.
    task.vecEntryHeader.clear();
    task.vecEntryData.clear();
    return -1;
}

}  // namespace smi

int CGetGetBoardInfo::ExecCmd(std::vector<std::string>& args) { return smi::RunBoardInfo(*this, args, false); }

int CGetFwVersion::ExecCmd(std::vector<std::string>& args)
{
    try {
        if (!args.empty()) throw zvtools::CTextException("Input parameter should be empty.");
        const std::vector<zvtools::CSMI*> channels = vecSmiList;
        // kind ends as the kind of the last non-null channel and selects the printer. With no
        // channel it stays -1, and nothing is printed.
        int kind = -1;
        for (size_t i = 0; i < channels.size(); ++i) {
            zvtools::CSMI* smi = channels[i];
            if (smi == nullptr) continue;
            kind = smi::ChipKindOf(smi);
            zvtools::CDevice* card = Tree()->GetDevicePtrByID(static_cast<int>(smi->GetDevId()));
            if (card == nullptr) continue;
            // On kx9, each channel gets one entry, built from its card's version block under the
            // channel's die id.
            if (kind == 1) {
                vecEntryHeader.clear();
                BuildDieEntry(static_cast<unsigned>(i), &smi->GetDevInfo());
                VersionEntry(*this, 1, smi->GetDieId(), card->GetDeviceInfo().fw_ver);
                continue;
            }
            // Other chips walk every die of the channel's card and build one entry per die from
            // that die's own block, under the header of the die's own channel. A die without a
            // channel is logged and skipped.
            for (zvtools::CDie* die : card->DieListUnlocked()) {
                if (die == nullptr) continue;
                zvtools::CSMI* own = die->GetSmi();
                if (own == nullptr) {
                    ZV_LOG(zvtools::ERROR, "[%s:] die 0x%08x has no channel.\n", die->GetDieIndex());
                    continue;
                }
                vecEntryHeader.clear();
                BuildDieEntry(static_cast<unsigned>(i), &own->GetDevInfo());
                // Only the low 8 bits of the die index serve as the die id, so die 0 also adds the
                // card-wide texts.
                VersionEntry(*this, kind, die->GetDieIndex() & 0xFFu, die->GetDieInfo().fw_ver);
            }
        }
        if (kind == 0 || kind == 1) smi::PrintWithChip(kind, "getversion", pDataFormat);
        vecEntryHeader.clear();
        vecEntryData.clear();
        // Missing cards or die channels do not change the 0 result.
        return 0;
    } catch (const zvtools::CTextException& e) {
        std::cout << "[Function Error] " << e.what() << std::endl;
    } catch (...) {
    }
    vecEntryHeader.clear();
    vecEntryData.clear();
    return -1;
}
