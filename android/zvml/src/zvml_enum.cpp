// Cards and dies: counts, identity and PCI records with the numbers of their
// device nodes, lookups and die handles.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zvml_internal.h"
#include "zvtools_utils.h"

namespace zvml {
namespace {

using zvtools::CDevice;
using zvtools::CDie;

// The path buffer holds 128 bytes with the terminator, so a longer dir + name is cut by snprintf
// before stat.
constexpr size_t kPathMax = 127;

const zvtools_v2_device_info_s& Info(CDevice* device) { return device->GetDeviceInfo(); }

// Text of a fixed-size field of the driver's record (not necessarily terminated).
template <size_t N>
std::string Field(const char (&text)[N])
{
    // strnlen is bounded by N, so a field filled with no terminator yields N characters without
    // reading past the array.
    return std::string(text, strnlen(text, N));
}

// The numbers of dir + name: 0, or 70009 when the node cannot be stat-ed.
int SetNodeMajorMinor(const char* dir, const char* name, zvmlNodeMajorMinor_union* out)
{
    if (dir == nullptr || name == nullptr || out == nullptr) return ZVML_ERROR_PARAM_EMPTY;
    char path[kPathMax + 1];
    std::snprintf(path, sizeof path, "%s%s", dir, name);
    struct stat st;
    if (stat(path, &st) != 0) {
        Msg(zvtools::ERROR, "Pcie major error,pcieNodePath = [%s]\n", path);
        return ZVML_ERROR_PCIE_MAJOR;
    }
    // The major number goes in the high 16 bits and the minor in the low 16, as in
    // zvmlNodeMajorMinor_union. Example: major 226, minor 128 gives 0x00E20080.
    out->value = static_cast<uint32_t>((static_cast<uint64_t>(major(st.st_rdev)) << 16) | minor(st.st_rdev));
    return ZVML_SUCCESS;
}

// A node record named by fmt and filled from /dev/ + name.
template <typename... Args>
int FillNode(zvmlNodeAttr_struct& node, const char* dir, const char* fmt, Args... args)
{
    // Clearing first leaves unused name bytes zero and majorMinor 0 when stat fails. The name
    // stays set even then.
    std::memset(&node, 0, sizeof node);
    std::snprintf(node.name, sizeof node.name, fmt, args...);
    return SetNodeMajorMinor(dir, node.name, &node.majorMinor);
}

// Example: die index 0x02000001 gives 2, the number used in the per-die node names.
unsigned Seq(unsigned die_index) { return die_index >> 24; }

int PciInfo(zvmlCardHandle_t card, zvmlPciInfo_struct* pci)
{
    if (pci == nullptr) return NullParam("pci");
    CDevice* device = CheckCardHandle(card);
    if (device == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
    Msg(zvtools::DEBUG, "zvmlGetPciInfo card prt = %p \n", static_cast<void*>(device));
    const zvtools_v2_device_info_s& info = Info(device);
    const std::string bus = Field(info.pcie_slot);
    // busId must also hold the terminator, so at most 15 characters fit. Longer text gives 70010
    // before anything is written.
    if (bus.size() >= sizeof pci->busId) return ZVML_ERROR_MEMORY_INSUFFICIENT;
    // An empty bus text leaves busId, domain, bus and device as the caller had them.
    if (!bus.empty()) {
        std::memcpy(pci->busId, bus.c_str(), bus.size() + 1);
        std::vector<std::string> parts = zvtools::splitString(bus, ":");
        if (parts.size() <= 3) Msg(zvtools::DEBUG, "Device bus id is %s", bus.c_str());
        // The form is domain:bus:device.function; fewer parts are refused.
        if (parts.size() < 3) return ZVML_ERROR_PARAM_ERROR;
        // Fields are parsed as hex and the function number is dropped. Example: "0000:3b:00.0"
        // gives domain 0, bus 0x3b, device 0.
        pci->domain = static_cast<uint32_t>(std::strtoul(parts[0].c_str(), nullptr, 16));
        pci->bus = static_cast<uint32_t>(std::strtoul(parts[1].c_str(), nullptr, 16));
        std::vector<std::string> dev = zvtools::splitString(parts[2], ".");
        pci->device = dev.empty() ? 0 : static_cast<uint32_t>(std::strtoul(dev[0].c_str(), nullptr, 16));
    }
    pci->pciId = info.pciid;
    pci->pciSubId = info.pcisubid;
    const int id = static_cast<int>(info.dev_id);
    // The three nodes are filled in order. The first one that cannot be stat-ed ends the call with
    // 70009 and leaves the later records untouched.
    int r = FillNode(pci->pcieCardBaseInfo, "/dev/", "kchar:%d", id);
    if (r != ZVML_SUCCESS) return r;
    Msg(zvtools::DEBUG, "1 pci->pcieCardBaseInfo.name = %s\n", pci->pcieCardBaseInfo.name);
    r = FillNode(pci->versionNode, "/dev/", "tarnwick%d_version", id);
    if (r != ZVML_SUCCESS) return r;
    r = FillNode(pci->controlNode, "/dev/", "tarnwick%d_ctl", id);
    if (r != ZVML_SUCCESS) return r;
    Msg(zvtools::DEBUG, "PCIE bus id is %s\n", pci->busId);
    return ZVML_SUCCESS;
}

int ManageNode(zvmlNodeAttr_struct* node)
{
    if (node == nullptr) return NullParam("manCardBaseAttri");
    return FillNode(*node, "/dev/", "%s", "zvtools");
}

// The node of a die's driver record when its name fits 64 characters.
bool DieNode(zvmlNodeAttr_struct& out, const node_base_info_s& node, const char* dir)
{
    // A name of 64 or more characters returns false and leaves out as the caller set it. A stat
    // failure is ignored.
    const std::string name = Field(node.name);
    if (name.size() >= sizeof out.name) return false;
    std::memcpy(out.name, name.c_str(), name.size() + 1);
    SetNodeMajorMinor(dir, out.name, &out.majorMinor);  // a missing node keeps 0
    return true;
}

// *dieCount is written before the capacity check, so a caller can learn the size it needs.
// Example: 2 dies and capacity 1 give *dieCount 2 and 70010.
int DieInfo(zvmlCardHandle_t card, zvmlDieInfo_struct* dieInfo, unsigned* dieCount, unsigned capacity)
{
    if (dieCount == nullptr) return NullParam("dieCount");
    if (dieInfo == nullptr) return NullParam("dieInfo");
    CDevice* device = CheckCardHandle(card);
    if (device == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
    const int dies = device->GetDieNum();
    *dieCount = static_cast<unsigned>(dies);
    if (static_cast<unsigned>(dies) > capacity) return ZVML_ERROR_MEMORY_INSUFFICIENT;
    for (int d = 0; d < dies; ++d) {
        zvmlDieInfo_struct& rec = dieInfo[d];
        // Clearing before the driver lookup makes a missing die an all-zero record.
        std::memset(&rec, 0, sizeof rec);
        CDie* die = device->GetDiePtr(d);
        if (die == nullptr) continue;
        const zvtools_v2_die_info_s& info = die->GetDieInfo();
        rec.dieIndex = die->GetDieIndex();
        DieNode(rec.firstNode, info.node_zvcc, "/dev/");
        // The video node is filled only when the render node's name fits. Its result is not
        // checked.
        if (DieNode(rec.renderNode, info.node_render, "/dev/dri/"))
            FillNode(rec.videoNode, "/dev/", "tarnwick_video%u", Seq(rec.dieIndex));
    }
    return ZVML_SUCCESS;
}

// Cards of every kind are counted, virtual functions included.
int DieTotal()
{
    int total = 0;
    for (const zvmlCardPtr_struct& card : S().cardVector) total += card.dieCount;
    return total;
}

// Codec and AI counts both come from here, so they are always equal.
int DeviceCount(unsigned* count)
{
    if (count == nullptr) return NullParam("count");
    *count = static_cast<unsigned>(DieTotal());
    return ZVML_SUCCESS;
}

// One record per die of every physical-function card: "tarnwick_video%u" or "zvcc%u".
int DevInfo(zvmlDevNode_struct* devInfo, int capacity, const char* fmt, const char* function)
{
    if (devInfo == nullptr) return NullParam("devInfo");
    const int total = DieTotal();
    // The capacity must cover the dies of virtual-function cards too, even though those cards get
    // no records.
    if (capacity < total) return ZVML_ERROR_MEMORY_INSUFFICIENT;
    int written = 0;
    for (const zvmlCardPtr_struct& card : S().cardVector) {
        // A card with no master is treated as a physical function.
        if (card.master != nullptr && card.master->GetVfFlag()) {
            Msg(zvtools::DEBUG, "VF not support for deviceId=%d in %s.\n", static_cast<int>(card.master->GetDevId()),
                function);
            continue;
        }
        // The loop uses GetDieNum rather than dieCount. The written < capacity test keeps writes
        // inside the caller's array.
        for (int d = 0; d < card.device->GetDieNum() && written < capacity; ++d) {
            CDie* die = card.device->GetDiePtr(d);
            if (die == nullptr) continue;
            // Dies with no object take no record, so the written records are packed.
            zvmlDevNode_struct& rec = devInfo[written++];
            std::memset(&rec, 0, sizeof rec);
            rec.dieIndex = die->GetDieIndex();
            FillNode(rec.node, "/dev/", fmt, Seq(rec.dieIndex));  // a missing node keeps 0
        }
    }
    // Records the capacity holds beyond those written (skipped cards) are cleared.
    for (int i = written; i < total; ++i) std::memset(&devInfo[i], 0, sizeof devInfo[i]);
    return ZVML_SUCCESS;
}

// Searches cardVector in order and returns the first match. An empty table gives 70004, no match
// gives 70006.
template <typename Match>
int FindCard(const char* key, const char* keyName, zvmlCardHandle_t* cardHandle, Match match)
{
    if (key == nullptr) return NullParam(keyName);
    if (cardHandle == nullptr) return NullParam("cardHandle");
    if (S().cardVector.empty()) {
        Msg(zvtools::ERROR, "card is empty.");
        return ZVML_ERROR_CARD_EMPTY;
    }
    for (const zvmlCardPtr_struct& card : S().cardVector) {
        if (match(Info(card.device))) {
            *cardHandle = CardHandleOf(card);
            return ZVML_SUCCESS;
        }
    }
    return ZVML_ERROR_NOT_FIND_CARD;
}

bool SameText(const std::string& field, const char* key)
{
    // A mutable copy of key is handed to StrCompare, and its result decides the match.
    std::string k(key);
    return zvtools::StrCompare(field.c_str(), &k[0]);
}

// Copies a card's text when it is shorter than the buffer.
int CardText(zvmlCardHandle_t card, char* buf, int length, const char* name, const char* what,
             std::string (*pick)(const zvtools_v2_device_info_s&))
{
    if (buf == nullptr) return NullParam(name);
    CDevice* device = CheckCardHandle(card);
    if (device == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
    const std::string text = pick(Info(device));
    // The buffer must hold the text plus its terminator. Example: "ABC" with length 3 gives 70010,
    // with length 4 it is copied. A negative length also gives 70010.
    if (length < 0 || text.size() >= static_cast<size_t>(length)) return ZVML_ERROR_MEMORY_INSUFFICIENT;
    std::memcpy(buf, text.c_str(), text.size() + 1);
    Msg(zvtools::DEBUG, "%s uuidLen = %d uuid=%s\n", what, length, buf);
    return ZVML_SUCCESS;
}

}  // namespace
}  // namespace zvml

using namespace zvml;

extern "C" {

int zvmlGetCardCount(unsigned int* cardCount)
{
    return Query([&] {
        if (cardCount == nullptr) return NullParam("cardCount");
        *cardCount = static_cast<unsigned>(S().cardVector.size());
        return ZVML_SUCCESS;
    });
}

// Records are filled in table order. On the first failing card its code is returned, and the
// earlier records and *cardCount are already written.
int zvmlGetCardInfo(unsigned int* cardCount, zvmlCardInfo_struct* cardInfo, unsigned int capacity)
{
    return Query([&] {
        if (cardCount == nullptr) return NullParam("cardCount");
        if (cardInfo == nullptr) return NullParam("cardInfo");
        const std::vector<zvmlCardPtr_struct>& table = S().cardVector;
        if (table.empty()) {
            Msg(zvtools::ERROR, "card is empty.");
            return ZVML_ERROR_CARD_EMPTY;
        }
        if (capacity < table.size()) {
            Msg(zvtools::ERROR, "user space is %u card num is %ld ,memory insuffucient.\n", capacity,
                static_cast<long>(table.size()));
            return ZVML_ERROR_MEMORY_INSUFFICIENT;
        }
        *cardCount = static_cast<unsigned>(table.size());
        for (size_t i = 0; i < table.size(); ++i) {
            zvmlCardInfo_struct& rec = cardInfo[i];
            std::memset(&rec, 0, sizeof rec);
            const zvtools_v2_device_info_s& info = Info(table[i].device);
            rec.cardId = static_cast<uint16_t>(info.dev_id);
            const std::string uuid = Field(info.unid), type = Field(info.card_type);
            // At most 31 characters are copied into a cleared 32-byte field, so these texts are
            // always terminated.
            if (!uuid.empty()) std::memcpy(rec.uuid, uuid.c_str(), std::min<size_t>(uuid.size(), 31));
            std::memcpy(rec.cardType, type.c_str(), std::min<size_t>(type.size(), 31));
            const zvmlCardHandle_t handle = CardHandleOf(table[i]);
            int r = PciInfo(handle, &rec.pciInfo);
            if (r != ZVML_SUCCESS) {
                Msg(zvtools::ERROR, "zvmlGetPciInfo [%zu] error", i);
                return r;
            }
            r = ManageNode(&rec.manageNode);
            if (r != ZVML_SUCCESS) {
                Msg(zvtools::ERROR, "zvmlGetManageNodeAttribute [%zu] error", i);
                return r;
            }
            // Die records are capped at kDieEntries, so a card with more dies fails the whole
            // query with 70010.
            r = DieInfo(handle, rec.dieInfo, &rec.dieCount, kDieEntries);
            if (r != ZVML_SUCCESS) {
                Msg(zvtools::ERROR, "zvmlGetDieInfo [%zu]error", i);
                return r;
            }
        }
        return ZVML_SUCCESS;
    });
}

int zvmlGetPciInfo(zvmlCardHandle_t card, zvmlPciInfo_struct* pci)
{
    return Query([&] { return PciInfo(card, pci); });
}

int zvmlGetManageNodeAttribute(zvmlNodeAttr_struct* manCardBaseAttri)
{
    return Query([&] { return ManageNode(manCardBaseAttri); });
}

int zvmlGetHandleByUUID(const char* uuid, zvmlCardHandle_t* cardHandle)
{
    return Query([&] {
        return FindCard(uuid, "uuid", cardHandle,
                        [&](const zvtools_v2_device_info_s& info) { return SameText(Field(info.unid), uuid); });
    });
}

int zvmlGetHandleByPciBusId(const char* pciBusId, zvmlCardHandle_t* cardHandle)
{
    return Query([&] {
        return FindCard(pciBusId, "pciBusId", cardHandle, [&](const zvtools_v2_device_info_s& info) {
            return SameText(Field(info.pcie_slot), pciBusId);
        });
    });
}

int zvmlGetCardHandleByIndex(unsigned int index, zvmlCardHandle_t* cardHandle)
{
    return Query([&] {
        if (cardHandle == nullptr) return NullParam("cardHandle");
        const std::vector<zvmlCardPtr_struct>& table = S().cardVector;
        if (index >= table.size()) {
            Msg(zvtools::ERROR, "user need index is %u card num is %ld , no find the index.\n", index,
                static_cast<long>(table.size()));
            return ZVML_ERROR_NOT_FIND_CARD;
        }
        *cardHandle = CardHandleOf(table[index]);
        return ZVML_SUCCESS;
    });
}

int zvmlGetCardHandleByCardId(unsigned int cardId, zvmlCardHandle_t* cardHandle)
{
    return Query([&] {
        if (cardHandle == nullptr) return NullParam("cardHandle");
        for (const zvmlCardPtr_struct& card : S().cardVector) {
            // Only the low 16 bits of cardId are compared. Example: 0x10003 matches dev_id 3.
            if (Info(card.device).dev_id == (cardId & 0xFFFFu)) {
                *cardHandle = CardHandleOf(card);
                return ZVML_SUCCESS;
            }
        }
        return ZVML_ERROR_NOT_FIND_CARD;
    });
}

int zvmlGetUUID(zvmlCardHandle_t card, char* uuid, int length)
{
    return Query([&] {
        return CardText(card, uuid, length, "uuid", "zvmlGetUUID",
                        [](const zvtools_v2_device_info_s& i) { return Field(i.unid); });
    });
}

int zvmlGetCardType(zvmlCardHandle_t card, char* card_type, int length)
{
    return Query([&] {
        return CardText(card, card_type, length, "card_type", "zvmlGetCardType",
                        [](const zvtools_v2_device_info_s& i) { return Field(i.card_type); });
    });
}

int zvmlGetCapability(zvmlCardHandle_t card, unsigned int capability[2])
{
    return Query([&] {
        if (capability == nullptr) return NullParam("capability");
        CDevice* device = CheckCardHandle(card);
        if (device == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
        const zvtools_v2_device_info_s& info = Info(device);
        // Virtual-function cards are refused with 70019 before the capability words are touched.
        if (info.dev_vfpf_flag.is_virtfn != 0) {
            Msg(zvtools::DEBUG, "VF not support for deviceId=%d in %s\n", static_cast<int>(info.dev_id),
                "zvmlGetCapability");
            return ZVML_ERROR_VF_NOT_SUPPORT;
        }
        // Word 0 is the AI capability and word 1 is the video capability.
        capability[0] = info.cap.ai_cap;
        capability[1] = info.cap.video_cap;
        return ZVML_SUCCESS;
    });
}

int zvmlGetCodecDeviceCount(unsigned int* count)
{
    return Query([&] { return DeviceCount(count); });
}

int zvmlGetAiDeviceCount(unsigned int* count)
{
    return Query([&] { return DeviceCount(count); });
}

// One record per die, named "tarnwick_video" plus the die's Seq number.
int zvmlGetCodecDevInfo(zvmlDevNode_struct* devInfo, int capacity)
{
    return Query([&] { return DevInfo(devInfo, capacity, "tarnwick_video%u", "zvmlGetCodecDevInfo"); });
}

// Same walk as the codec records, with node names "zvcc" plus the Seq number.
int zvmlGetAiDevInfo(zvmlDevNode_struct* devInfo, int capacity)
{
    return Query([&] { return DevInfo(devInfo, capacity, "zvcc%u", "zvmlGetAiDevInfo"); });
}

int zvmlGetDieCount(zvmlCardHandle_t card, unsigned int* dieCnt)
{
    return Query([&] {
        if (dieCnt == nullptr) return NullParam("dieCnt");
        CDevice* device = CheckCardHandle(card);
        if (device == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
        *dieCnt = static_cast<unsigned>(device->GetDieNum());
        return ZVML_SUCCESS;
    });
}

int zvmlGetDieInfo(zvmlCardHandle_t card, zvmlDieInfo_struct* dieInfo, unsigned int* dieCount, unsigned int capacity)
{
    return Query([&] { return DieInfo(card, dieInfo, dieCount, capacity); });
}

// Positions run across all cards in table order. Example: cards with 2 and 3 dies, position 3
// gives the second card's die at offset 1.
int zvmlGetDieIndexByDevIndex(int position, unsigned int* dieIndex)
{
    return Query([&] {
        if (dieIndex == nullptr) return NullParam("dieIndex");
        if (position < 0) return ZVML_ERROR_NOT_FIND_CARD;
        int base = 0;
        for (const zvmlCardPtr_struct& card : S().cardVector) {
            if (position < base + card.dieCount) {
                const int offset = position - base;
                // A position inside dieCount still fails when it is past the dies array or names
                // no die object.
                if (offset >= kDieEntries || card.dies[offset].die == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
                *dieIndex = card.dies[offset].die->GetDieIndex();
                return ZVML_SUCCESS;
            }
            base += card.dieCount;
        }
        return ZVML_ERROR_NOT_FIND_CARD;
    });
}

int zvmlGetDieHandleByIndex(zvmlCardHandle_t card, int position, zvmlDieHandle_t* dieHandle)
{
    return Query([&] {
        if (dieHandle == nullptr) return NullParam("dieHandle");
        zvmlCardPtr_struct* record = CardRecord(card);
        if (record == nullptr) return ZVML_ERROR_NOT_FIND_CARD;
        // The position must fall below both the card's dieCount and kDieEntries.
        if (record->dieCount == 0 || position < 0 || position >= record->dieCount || position >= kDieEntries)
            return ZVML_ERROR_NOT_FIND_CARD;
        *dieHandle = DieHandleOf(record->dies[position]);
        return ZVML_SUCCESS;
    });
}

int zvmlGetDieHandleByDieIndex(int dieIndexValue, zvmlDieHandle_t* dieHandle)
{
    return Query([&] {
        if (dieHandle == nullptr) return NullParam("dieHandle");
        for (const zvmlCardPtr_struct& card : S().cardVector) {
            for (int d = 0; d < card.dieCount && d < kDieEntries; ++d) {
                const zvmlDiePtr_struct& entry = card.dies[d];
                // The first die whose index matches wins. The value is compared as unsigned, so a
                // negative argument matches only die indices of that bit pattern.
                if (entry.die != nullptr && entry.die->GetDieIndex() == static_cast<unsigned>(dieIndexValue)) {
                    *dieHandle = DieHandleOf(entry);
                    return ZVML_SUCCESS;
                }
            }
        }
        return ZVML_ERROR_NOT_FIND_CARD;
    });
}

}  // extern "C"
