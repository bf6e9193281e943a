// Parsing and validation of host descriptions, and the defaults that fill
// in what a description leaves out.
#include "host.h"
#include "zvsim_default_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace zvsim {
namespace {

// Default majors for the nodes ParseCard fills in when a card or die gives none: card nodes take
// the card's index as minor, and die nodes take the die's host-wide ai_id.
constexpr uint32_t kMajorKchar = 320;
constexpr uint32_t kMajorCtrl = 321;  // control nodes; the oldest loader scans /dev for it
constexpr uint32_t kMajorZvcc = 322;
constexpr uint32_t kMajorVideo = 323;
constexpr uint32_t kMajorRender = 324;
constexpr uint32_t kMajorTools = 325;
constexpr uint32_t kMajorVersion = 326;
constexpr uint32_t kMajorZvVideo = 328;
constexpr uint32_t kMajorDrm = 226;  // DRM nodes: primary minors below 128, render from 128
// DRM card nodes use the die's ai_id as minor, and render nodes use this base plus the ai_id. For
// ai_id 3 that gives "dri/card3" with minor 3 and "dri/renderD131" with minor 131.
constexpr uint32_t kRenderMinorBase = 128;
// Upper bound on the "cards" array, checked by ParseHost before any card is read.
constexpr size_t kMaxDevices = 2048;
// An event buffer holds 2 MiB: a count and 20-byte entries.
constexpr size_t kMaxEvents = ((2u << 20) - 4) / 20;
// Size of every inventory image built here. Bytes no layout writes stay 0xFF, as an unburned
// flash.
constexpr size_t kFlashSize = 4096;
// A tagged block must end within these bytes, a main-board copy is cut to them, and a die's kept
// flash never gets shorter than them.
constexpr size_t kSpiCopy = 1000;  // what a record carries of the flash

// Default PCI ids: a graphics part for kx9, a plain accelerator for kx5.
constexpr uint32_t kPciIdKx9 = 0x02001ec6;
constexpr uint32_t kPciIdKx5 = 0x01001ec6;

// Firmware commands whose values travel as 64-bit words.
const std::set<int> kWideCommands = {8};

// Version slot names of a die, in slot order.
const char* const kDieVersionSlots[] = {"ver",      "smcu_ver", "bmcu_ver", "vdmcu_ver",  "vemcu_ver", "vdsp_ver",
                                        "cmcu_ver", "lmcu_ver", "odsp_ver", "driver_ver", "phy_ver"};
// Version slots of a device: name -> slot.
const std::pair<const char*, int> kDeviceVersionSlots[] = {{"ver", 0}, {"smcu_ver", 1}, {"driver_ver", 14}};

// Items of the tagged inventory, in block order (item ids 1 to 27) with their type code.
struct TaggedItem {
    // The key looked up in the description's inventory object; type is the tag byte written ahead
    // of the item's length and text.
    const char* name;
    uint8_t type;
};
// The order here is the order of blocks in the image. CheckKeys accepts exactly these names for
// kx9 inventories.
const TaggedItem kTaggedItems[] = {{"Model_Name", 0x01},
                                   {"HW_Version", 0x02},
                                   {"Product_SN", 0x03},
                                   {"MFG_PN", 0x04},
                                   {"PCB_Supplier", 0x05},
                                   {"Mech_Supplier", 0x06},
                                   {"Manufacturer", 0x07},
                                   {"MFG_Date", 0x08},
                                   {"Main_Chip_PN", 0x09},
                                   {"Main_Chip_Version", 0x0A},
                                   {"Max_Power", 0x0B},
                                   {"Main_Chip_Quantity", 0x0C},
                                   {"Single_Memory_Chip_Capacity", 0x0D},
                                   {"Memory_Chip_Quantity_Per_Main_Chip", 0x0E},
                                   {"Input_Clock_Type", 0x0F},
                                   {"Input_Clock_Frequency", 0x10},
                                   {"PCIe_Max_Lane_Num", 0x11},
                                   {"PCIe_Max_Speed", 0x12},
                                   {"Core_OT_Throttling_Threshold", 0x13},
                                   {"Core_OT_Shutdown_Threshold", 0x14},
                                   {"Inlet_OT_Throttling_Threshold", 0x15},
                                   {"Inlet_OT_Shutdown_Threshold", 0x16},
                                   {"Outlet_OT_Throttling_Threshold", 0x17},
                                   {"Outlet_OT_Shutdown_Threshold", 0x18},
                                   {"GF_OC_Throttling_Threshold", 0x19},
                                   {"GF_OC_Shutdown_Threshold", 0x1A},
                                   {"DP_Interface_Support", 0x1F}};

// Items of the fixed inventory layout: name, offset, width.
struct FixedItem {
    // FixedInventory copies at most width bytes at offset with no terminator. A shorter value
    // leaves the rest of its field as the zeros filled beforehand.
    const char* name;
    size_t offset;
    size_t width;
};
// The layout ends at byte 108. Bytes 84 to 91 and 108 to 111 belong to no item and stay zero
// within the 112-byte area FixedInventory clears.
const FixedItem kFixedItems[] = {{"FileVersion", 0, 4}, {"CardType", 4, 16}, {"CardRevision", 20, 8},
                                 {"MfgVendor", 28, 16}, {"P/N", 44, 16},     {"S/N", 60, 16},
                                 {"MfgDate", 76, 8},    {"Die0Bbox", 92, 4}, {"Die1Bbox", 96, 4},
                                 {"Die2Bbox", 100, 4},  {"Die3Bbox", 104, 4}};

// Every parse error goes through here as a ConfigError. An empty path gives the bare message,
// otherwise it reads like "cards[2].sn: longer than 31 characters".
[[noreturn]] void Fail(const std::string& where, const std::string& what)
{
    throw ConfigError(where.empty() ? what : where + ": " + what);
}

// Builds the path used in error messages: Sub("", "driver") is "driver", Sub("driver", "version")
// is "driver.version", and Sub("cards", 2) is "cards[2]".
std::string Sub(const std::string& where, const std::string& key) { return where.empty() ? key : where + "." + key; }
std::string Sub(const std::string& where, size_t index) { return where + "[" + std::to_string(index) + "]"; }

void ExpectObject(const Json& j, const std::string& where)
{
    if (!j.is_object()) Fail(where, "expected an object");
}

// A missing key returns def without checking it against max, so a caller's default is never
// rejected. A present value must be an integer JSON number at or above zero: floats and negatives
// fail.
uint64_t GetUint(const Json& obj, const char* key, const std::string& where, uint64_t max, uint64_t def)
{
    auto it = obj.find(key);
    if (it == obj.end()) return def;
    const std::string w = Sub(where, key);
    if (!it->is_number_integer() || (it->is_number_integer() && !it->is_number_unsigned() && it->get<int64_t>() < 0)) {
        Fail(w, "expected a non-negative integer");
    }
    uint64_t v = it->get<uint64_t>();
    if (v > max) Fail(w, "value " + std::to_string(v) + " above " + std::to_string(max));
    return v;
}

// Returns nullopt when the key is absent, so callers can tell "not given" from zero. An unsigned
// value above INT64_MAX is clamped first so get<int64_t> does not wrap, and the range check then
// rejects it for any max below INT64_MAX.
std::optional<int64_t> GetInt(const Json& obj, const char* key, const std::string& where, int64_t min, int64_t max)
{
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    const std::string w = Sub(where, key);
    if (!it->is_number_integer()) Fail(w, "expected an integer");
    int64_t v = it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX ? INT64_MAX : it->get<int64_t>();
    if (v < min || v > max) {
        Fail(w, "value out of range " + std::to_string(min) + " to " + std::to_string(max));
    }
    return v;
}

bool GetBool(const Json& obj, const char* key, const std::string& where, bool def)
{
    auto it = obj.find(key);
    if (it == obj.end()) return def;
    if (!it->is_boolean()) Fail(Sub(where, key), "expected true or false");
    return it->get<bool>();
}

// The default is returned unchecked. max_len counts bytes of the stored string, and an embedded
// NUL is refused so the text holds no early terminator.
std::string GetText(const Json& obj, const char* key, const std::string& where, size_t max_len, const std::string& def)
{
    auto it = obj.find(key);
    if (it == obj.end()) return def;
    const std::string w = Sub(where, key);
    if (!it->is_string()) Fail(w, "expected a string");
    std::string s = it->get<std::string>();
    if (s.size() > max_len) {
        Fail(w, "longer than " + std::to_string(max_len) + " characters");
    }
    if (s.find('\0') != std::string::npos) Fail(w, "contains a NUL character");
    return s;
}

void ParseVersion(const std::string& text, const std::string& where, DriverSpec* d)
{
    unsigned a = 0, b = 0, c = 0;
    char tail = 0;
    const bool plain = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
    if (!plain || std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) != 3) {
        Fail(where, "expected a version \"major.middle.minor\", got \"" + text + "\"");
    }
    d->major = a;
    d->middle = b;
    d->minor = c;
}

// Without a "driver" object the DriverSpec is returned as constructed. The defaults passed below
// apply only to keys missing from a given object.
DriverSpec ParseDriver(const Json& root)
{
    DriverSpec d;
    auto it = root.find("driver");
    if (it == root.end()) return d;
    const std::string where = "driver";
    ExpectObject(*it, where);
    const Json& j = *it;
    d.present = GetBool(j, "present", where, true);
    std::string gen = GetText(j, "generation", where, 8, "v2");
    if (gen == "v2") {
        d.generation = Generation::kV2;
    } else if (gen == "v1.5") {
        d.generation = Generation::kV15;
    } else if (gen == "v1") {
        d.generation = Generation::kV1;
    } else {
        Fail(Sub(where, "generation"), "expected \"v2\", \"v1.5\" or \"v1\", got \"" + gen + "\"");
    }
    std::string ver = GetText(j, "version", where, 32, "3.6.2");
    ParseVersion(ver, Sub(where, "version"), &d);
    d.tools_feature = static_cast<uint32_t>(GetUint(j, "tools_feature", where, UINT32_MAX, 3));
    // device_info_size may not exceed 51200, which is also its default.
    d.device_info_size = static_cast<uint32_t>(GetUint(j, "device_info_size", where, 51200, 51200));
    d.card_change_count = static_cast<uint32_t>(GetUint(j, "card_change_count", where, UINT32_MAX, 0));
    d.capability_type = static_cast<uint8_t>(GetUint(j, "capability_type", where, 255, 0));
    d.capability_bits = static_cast<uint8_t>(GetUint(j, "capability_bits", where, 255, 0));
    // event_wait_ms ranges from 0 to 10000 with a default of 50.
    d.event_wait_ms = static_cast<uint32_t>(GetUint(j, "event_wait_ms", where, 10000, 50));
    // base_magic and device_count are set only when given, so otherwise DriverSpec's own initial
    // values stay. records_magic does the same by passing its current value as the default.
    if (j.contains("base_magic")) {
        d.base_magic = static_cast<uint32_t>(GetUint(j, "base_magic", where, UINT32_MAX, 0));
    }
    d.records_magic = static_cast<uint32_t>(GetUint(j, "records_magic", where, UINT32_MAX, d.records_magic));
    if (j.contains("device_count")) {
        d.device_count = static_cast<uint32_t>(GetUint(j, "device_count", where, UINT32_MAX, 0));
    }
    return d;
}

// A missing key returns def unchanged. For a given object, name, major and minor fall back to
// def's, while the in_dev fields start from a fresh NodeSpec rather than from def.
NodeSpec ParseNode(const Json& parent, const char* key, const std::string& where, NodeSpec def)
{
    auto it = parent.find(key);
    if (it == parent.end()) return def;
    const std::string w = Sub(where, key);
    ExpectObject(*it, w);
    NodeSpec n;
    n.name = GetText(*it, "name", w, 31, def.name);
    // Keeps the name a relative path under /dev: empty, absolute and any ".." names fail. Inner
    // slashes stay allowed, as in the default "dri/card0".
    if (n.name.empty() || n.name.find("..") != std::string::npos || n.name[0] == '/') {
        Fail(Sub(w, "name"), "expected a node name under /dev");
    }
    n.major = static_cast<uint32_t>(GetUint(*it, "major", w, 0xFFF, def.major));
    n.minor = static_cast<uint32_t>(GetUint(*it, "minor", w, 0xFFFFF, def.minor));
    auto dev = it->find("in_dev");
    if (dev != it->end()) {
        const std::string wd = Sub(w, "in_dev");
        // true or false sets in_dev. An object instead overrides the major and/or minor
        // separately, each checked to the same widths as the node's own numbers.
        if (dev->is_boolean()) {
            n.in_dev = dev->get<bool>();
        } else if (dev->is_object()) {
            if (auto v = GetInt(*dev, "major", wd, 0, 0xFFF)) n.dev_major = static_cast<uint32_t>(*v);
            if (auto v = GetInt(*dev, "minor", wd, 0, 0xFFFFF)) n.dev_minor = static_cast<uint32_t>(*v);
        } else {
            Fail(wd, "expected false or an object with \"major\" and/or \"minor\"");
        }
    }
    return n;
}

// slots arrives by value holding the defaults, and each given key overwrites its slot. With no
// "versions" the defaults come back as they are, and any unknown name fails the whole description.
std::vector<std::string> ParseVersions(const Json& parent, const std::string& where, std::vector<std::string> slots,
                                       const std::map<std::string, int>& names)
{
    auto it = parent.find("versions");
    if (it == parent.end()) return slots;
    const std::string w = Sub(where, "versions");
    ExpectObject(*it, w);
    for (auto& [k, v] : it->items()) {
        auto n = names.find(k);
        if (n == names.end()) Fail(Sub(w, k), "unknown version slot");
        if (!v.is_string()) Fail(Sub(w, k), "expected a string");
        std::string s = v.get<std::string>();
        if (s.size() > 63) Fail(Sub(w, k), "longer than 63 characters");
        slots[static_cast<size_t>(n->second)] = s;
    }
    return slots;
}

// Object keys are command codes written in decimal, since JSON keys are strings. Checking end
// against the terminator rejects partial numbers: "8" gives code 8, while "0x8" stops at 'x' and
// fails.
std::map<int, std::vector<uint64_t>> ParseFirmware(const Json& die, const std::string& where)
{
    std::map<int, std::vector<uint64_t>> out;
    auto it = die.find("firmware");
    if (it == die.end()) return out;
    const std::string w = Sub(where, "firmware");
    ExpectObject(*it, w);
    for (auto& [k, v] : it->items()) {
        const std::string wk = Sub(w, k);
        char* end = nullptr;
        errno = 0;
        long code = std::strtol(k.c_str(), &end, 10);
        if (k.empty() || *end != '\0' || errno != 0 || code < 0 || code > 255) {
            Fail(wk, "expected a command code 0 to 255 (decimal)");
        }
        if (!v.is_array()) Fail(wk, "expected an array of values");
        if (v.size() > 64) Fail(wk, "more than 64 values");
        // Commands listed in kWideCommands take any 64-bit value; every other command is bounded
        // to 32 bits.
        const uint64_t max = IsWideCommand(static_cast<int>(code)) ? UINT64_MAX : UINT32_MAX;
        std::vector<uint64_t> values;
        values.reserve(v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            const Json& e = v[i];
            if (!e.is_number_integer() || (!e.is_number_unsigned() && e.get<int64_t>() < 0)) {
                Fail(Sub(wk, i), "expected a non-negative integer");
            }
            uint64_t x = e.get<uint64_t>();
            if (x > max) Fail(Sub(wk, i), "value does not fit 32 bits");
            values.push_back(x);
        }
        // Results are keyed by command code, up to 64 values each, and are later stored as the
        // die's firmware answers.
        out[static_cast<int>(code)] = std::move(values);
    }
    return out;
}

// Copies up to width bytes with no terminator. Callers reject longer values before calling, so
// nothing is cut here.
void PutText(std::vector<uint8_t>& buf, size_t offset, size_t width, const std::string& s)
{
    std::memcpy(buf.data() + offset, s.data(), std::min(width, s.size()));
}

// Fixed inventory layout (kx5 cards): items at fixed places, no terminators.
std::vector<uint8_t> FixedInventory(const DeviceSpec& d, const Json& inv, const std::string& where)
{
    std::vector<uint8_t> flash(kFlashSize, 0xFF);
    // Clears the fixed area that holds every item, so a short or absent value reads as zero bytes
    // while the rest of the image stays 0xFF.
    std::fill(flash.begin(), flash.begin() + 112, 0);
    // Defaults for a card without inventory items. Keys given in the description override these
    // one by one; CheckKeys has already limited them to kFixedItems names.
    std::map<std::string, std::string> values = {{"FileVersion", "V2"},        {"CardType", d.card_type},
                                                 {"CardRevision", "A"},        {"MfgVendor", "ZV"},
                                                 {"P/N", "ZV-" + d.card_type}, {"S/N", d.sn},
                                                 {"MfgDate", "20260101"}};
    // Bbox slots follow the card's dies. A card with fewer than 4 dies gets empty values for the
    // rest, which write nothing and leave zeros.
    for (size_t k = 0; k < 4; ++k) {
        values["Die" + std::to_string(k) + "Bbox"] = k < d.dies.size() ? d.dies[k].bbox : "";
    }
    if (inv.is_object()) {
        for (auto& [k, v] : inv.items()) {
            if (!v.is_string()) Fail(Sub(where, k), "expected a string");
            values[k] = v.get<std::string>();
        }
    }
    for (const FixedItem& item : kFixedItems) {
        auto it = values.find(item.name);
        if (it == values.end()) continue;
        // The field width caps each value. A kx5 serial number is held to 16 in ParseCard, so it
        // always fits the 16-byte "S/N" field.
        if (it->second.size() > item.width) {
            Fail(Sub(where, item.name), "longer than " + std::to_string(item.width) + " bytes");
        }
        PutText(flash, item.offset, item.width, it->second);
    }
    return flash;
}

// Tagged inventory ("Inventory" block, kx9 cards).
std::vector<uint8_t> TaggedInventory(const DeviceSpec& d, const Json& inv, const std::string& where)
{
    // Defaults for the tagged layout. Items named in neither this map nor the description are
    // still written, with length 0.
    std::map<std::string, std::string> values = {{"Model_Name", d.card_type},
                                                 {"HW_Version", "V1.0"},
                                                 {"Product_SN", d.sn},
                                                 {"Manufacturer", "ZV"},
                                                 {"MFG_Date", "20260101"}};
    if (inv.is_object()) {
        for (auto& [k, v] : inv.items()) {
            if (!v.is_string()) Fail(Sub(where, k), "expected a string");
            values[k] = v.get<std::string>();
        }
    }
    std::vector<uint8_t> flash(kFlashSize, 0xFF);
    size_t pos = 0;
    // The header is the 9 letters without their terminator, then the bytes 1, 0, 0; items start at
    // offset 12.
    const char magic[] = "Inventory";
    std::memcpy(flash.data(), magic, 9);
    flash[9] = 1;
    flash[10] = 0;
    flash[11] = 0;
    pos = 12;
    // Each item takes a type byte, a length byte and its text. With all 27 items empty the block
    // ends at 12 + 27 × 2 = 66. The fit check keeps the block within the first 1000 bytes.
    for (const TaggedItem& item : kTaggedItems) {
        std::string v;
        auto it = values.find(item.name);
        if (it != values.end()) v = it->second;
        if (v.size() > 255) Fail(Sub(where, item.name), "longer than 255 bytes");
        if (pos + 2 + v.size() > kSpiCopy) Fail(where, "inventory does not fit 1000 bytes");
        flash[pos++] = item.type;
        flash[pos++] = static_cast<uint8_t>(v.size());
        std::memcpy(flash.data() + pos, v.data(), v.size());
        pos += v.size();
    }
    // The rest of the copied area reads as zero, the flash beyond it as unburned.
    std::fill(flash.begin() + static_cast<long>(pos), flash.begin() + kSpiCopy, 0);
    return flash;
}

// Inventories other than objects have no keys to check. tagged selects which item table supplies
// the allowed names.
void CheckKeys(const Json& inv, const std::string& where, bool tagged)
{
    if (!inv.is_object()) return;
    for (auto& [k, v] : inv.items()) {
        bool known = false;
        if (tagged) {
            for (const TaggedItem& t : kTaggedItems) known = known || k == t.name;
        } else {
            for (const FixedItem& f : kFixedItems) known = known || k == f.name;
        }
        if (!known) Fail(Sub(where, k), "unknown inventory item");
    }
}

// "inventory": false gives a fully unburned 4096-byte image. An absent inventory, or true, builds
// the chip's layout from defaults only, and an object overrides items. Any other value fails.
std::vector<uint8_t> BuildFlash(const DeviceSpec& d, const std::string& where)
{
    auto it = d.raw.find("inventory");
    Json inv = it == d.raw.end() ? Json() : *it;
    const std::string w = Sub(where, "inventory");
    if (inv.is_boolean() && !inv.get<bool>()) {
        return std::vector<uint8_t>(kFlashSize, 0xFF);  // never written
    }
    if (!inv.is_null() && !inv.is_object() && !inv.is_boolean()) {
        Fail(w, "expected an object of items, or false for an unburned flash");
    }
    // The chip decides both the allowed names and the layout: tagged for kx9, fixed for kx5.
    CheckKeys(inv, w, d.chip == Chip::kKx9);
    return d.chip == Chip::kKx9 ? TaggedInventory(d, inv, w) : FixedInventory(d, inv, w);
}

// The main-board inventory copy of a record: clear (none: the record's bytes
// stay zero) by default, unburned (0xFF) for "mainboard": false, or a tagged
// block of the items given.
std::vector<uint8_t> BuildMainboard(const DeviceSpec& d, const std::string& where)
{
    auto it = d.raw.find("mainboard");
    if (it == d.raw.end()) return {};
    const std::string w = Sub(where, "mainboard");
    if (it->is_boolean() && !it->get<bool>()) return std::vector<uint8_t>(kSpiCopy, 0xFF);
    if (!it->is_object()) Fail(w, "expected an object of items, or false for an unburned copy");
    CheckKeys(*it, w, true);
    // TaggedInventory returns 4096 bytes. Its block ends within the first 1000, so cutting to 1000
    // drops only unburned 0xFF bytes.
    std::vector<uint8_t> image = TaggedInventory(d, *it, w);
    image.resize(kSpiCopy);
    return image;
}

// Reads one card entry, then moves it (and its dies' entries) into the
// result rather than copying them: the entry is left with null dies.
DeviceSpec ParseCard(Json& c, size_t index, uint32_t kx9_position, std::map<std::string, uint32_t>* dies_per_sn,
                     uint32_t* ai_next, const DriverSpec& driver)
{
    const std::string where = Sub("cards", index);
    ExpectObject(c, where);
    DeviceSpec d;
    auto chip = c.find("chip");
    if (chip == c.end()) Fail(where, "missing \"chip\"");
    if (*chip == "kx5") {
        d.chip = Chip::kKx5;
    } else if (*chip == "kx9") {
        d.chip = Chip::kKx9;
    } else {
        Fail(Sub(where, "chip"), "expected \"kx5\" or \"kx9\"");
    }
    const bool kx9 = d.chip == Chip::kKx9;
    // dev_id defaults to the card's position in "cards".
    d.dev_id = static_cast<uint32_t>(GetUint(c, "dev_id", where, 0xFFFF, index));
    d.card_type = GetText(c, "card_type", where, 31, kx9 ? "KP3888" : "KR3B");
    char sn[32];
    // The default serial encodes chip and position, e.g. "ZVSIM9000003" for a kx9 card at index 3.
    // It is 12 characters, within the kx5 limit below.
    std::snprintf(sn, sizeof sn, "ZVSIM%s%06zu", kx9 ? "9" : "5", index);
    d.sn = GetText(c, "sn", where, 31, sn);
    // The 16-character kx5 limit matches the width of the fixed layout's "S/N" field.
    if (!kx9 && d.sn.size() > 16) Fail(Sub(where, "sn"), "longer than 16 characters (kx5)");
    char bus[32];
    // The default bus number is index + 1 kept to one byte: index 0 gives "0000:01:00.0", and
    // index 255 wraps to "0000:00:00.0".
    std::snprintf(bus, sizeof bus, "0000:%02zx:00.0", (index + 1) & 0xFF);
    d.pci_bus = GetText(c, "pci_bus", where, 31, bus);
    // aic_id defaults to the number of kx9 cards that come before this one, as counted by
    // ParseHost.
    d.aic_id = static_cast<uint32_t>(GetUint(c, "aic_id", where, UINT32_MAX, kx9_position));
    d.pkg_id = static_cast<uint32_t>(GetUint(c, "pkg_id", where, 3, 0));
    d.pfn = static_cast<uint32_t>(GetUint(c, "pfn", where, 3, 0));
    d.is_vf = GetBool(c, "vf", where, false);
    d.vfn = static_cast<uint32_t>(GetUint(c, "vfn", where, 6, 0));
    d.fn_mode = static_cast<uint32_t>(GetUint(c, "fn_mode", where, 255, kx9 ? 2 : 0));
    // Defaults to true only for a physical function numbered 0.
    d.is_admin_pf = GetBool(c, "is_admin_pf", where, !d.is_vf && d.pfn == 0);
    d.pciid = static_cast<uint32_t>(GetUint(c, "pciid", where, UINT32_MAX, kx9 ? kPciIdKx9 : kPciIdKx5));
    d.pcisubid = static_cast<uint32_t>(GetUint(c, "pcisubid", where, UINT32_MAX, 0));
    d.sriov_num = static_cast<uint32_t>(GetUint(c, "sriov_num", where, 7, 0));

    // Default card node names and minors come from the index: card 2 gets "tarnwick2",
    // "tarnwick2_tools", "tarnwick2_ctl" and "tarnwick2_version", all with minor 2.
    const std::string idx = std::to_string(index);
    const uint32_t i32 = static_cast<uint32_t>(index);
    auto nodes = c.find("nodes");
    Json no = nodes == c.end() ? Json::object() : *nodes;
    ExpectObject(no, Sub(where, "nodes"));
    const std::string wn = Sub(where, "nodes");
    d.kchar = ParseNode(no, "kchar", wn, {"tarnwick" + idx, kMajorKchar, i32});
    d.tools = ParseNode(no, "tools", wn, {"tarnwick" + idx + "_tools", kMajorTools, i32});
    d.ctrl = ParseNode(no, "ctrl", wn, {"tarnwick" + idx + "_ctl", kMajorCtrl, i32});
    d.version = ParseNode(no, "version", wn, {"tarnwick" + idx + "_version", kMajorVersion, i32});

    const std::string drv =
        std::to_string(driver.major) + "." + std::to_string(driver.middle) + "." + std::to_string(driver.minor);
    // Device version slots: only 0, 1 and 14 can be named. The others stay empty, and driver_ver
    // defaults to the driver's version, e.g. "3.6.2".
    std::vector<std::string> dev_slots(15);
    dev_slots[0] = "1.0.0";
    dev_slots[1] = "1.0.0";
    dev_slots[14] = drv;
    std::map<std::string, int> dev_names;
    for (auto& [n, s] : kDeviceVersionSlots) dev_names[n] = s;
    d.versions = ParseVersions(c, where, dev_slots, dev_names);

    // A card without "dies" reads as one die with every default. The shared entry is const, so it
    // is only ever copied, never moved from.
    static const Json* const kOneDie = new Json(Json::array({Json::object()}));  // never destroyed
    const Json* dies_given = kOneDie;
    Json* dies_own = nullptr;  // the entry's own dies, moved out once read
    auto di = c.find("dies");
    if (di != c.end()) {
        if (!di->is_array()) Fail(Sub(where, "dies"), "expected an array");
        // Points at the card's own array so each die's entry can be moved out once it has been
        // read.
        dies_given = dies_own = &*di;
    }
    const Json& dies = *dies_given;
    // A card must hold 1 to 4 dies, which also matches the 4 bbox slots of the fixed layout.
    if (dies.empty() || dies.size() > 4) Fail(Sub(where, "dies"), "expected 1 to 4 dies");
    std::map<std::string, int> die_names;
    for (int s = 0; s < 11; ++s) die_names[kDieVersionSlots[s]] = s;
    for (size_t k = 0; k < dies.size(); ++k) {
        const std::string wd = Sub(Sub(where, "dies"), k);
        ExpectObject(dies[k], wd);
        const Json& dj = dies[k];
        DieSpec die;
        die.die_id = static_cast<uint32_t>(GetUint(dj, "die_id", wd, 0xFF, k));
        // The default die_index packs dev_id above die_id: dev_id 2 with die_id 1 gives 0x201.
        // ParseHost rejects duplicates across the host.
        die.die_index = static_cast<uint32_t>(GetUint(dj, "die_index", wd, UINT32_MAX, (d.dev_id << 8) | die.die_id));
        // The count runs per serial number across all cards. By default kx5 dies number on across
        // cards sharing a serial: two one-die cards with the same sn get 0 and 1. kx9 dies use
        // their position in the card instead.
        uint32_t& seen = (*dies_per_sn)[d.sn];
        die.die_id_in_card = static_cast<uint32_t>(GetUint(dj, "die_id_in_card", wd, 15, kx9 ? k : seen));
        ++seen;
        // ai_id is host-wide and sequential and cannot be set in the description: if card 0 has 2
        // dies (0 and 1), card 1's first die is 2.
        die.ai_id = (*ai_next)++;
        // The bbox is held to 4 characters, which fits the 4-byte Die*Bbox fields.
        die.bbox = GetText(dj, "bbox", wd, 4, kx9 ? "P883" : "R883");
        const std::string ai = std::to_string(die.ai_id);
        auto dn = dj.find("nodes");
        Json dno = dn == dj.end() ? Json::object() : *dn;
        ExpectObject(dno, Sub(wd, "nodes"));
        die.zvcc = ParseNode(dno, "zvcc", Sub(wd, "nodes"), {"zvcc" + ai, kMajorZvcc, die.ai_id});
        die.render = ParseNode(dno, "render", Sub(wd, "nodes"), {"zvrender" + ai, kMajorRender, die.ai_id});
        die.video = ParseNode(dno, "video", Sub(wd, "nodes"), {"zvvideo" + ai, kMajorVideo, die.ai_id});
        die.zv_video = ParseNode(dno, "zv_video", Sub(wd, "nodes"), {"zv_video" + ai, kMajorZvVideo, die.ai_id});
        const uint32_t render_minor = kRenderMinorBase + die.ai_id;
        die.drm_render = ParseNode(dno, "drm_render", Sub(wd, "nodes"),
                                   {"dri/renderD" + std::to_string(render_minor), kMajorDrm, render_minor});
        die.drm_card = ParseNode(dno, "drm_card", Sub(wd, "nodes"), {"dri/card" + ai, kMajorDrm, die.ai_id});
        die.firmware = ParseFirmware(dj, wd);
        die.zvcc_node = ParseZvccNode(dj, wd, kx9, die.ai_id);
        die.video_node = ParseVideoNode(dj, wd);
        // There are 12 die slots but only the 11 names in kDieVersionSlots map to 0 to 10, so slot
        // 11 stays empty. Slot 9 carries the driver version.
        std::vector<std::string> slots(12, "1.0.0");
        slots[9] = drv;
        slots[11] = "";
        die.versions = ParseVersions(dj, wd, slots, die_names);
        // Moves the die's own entry out, or copies the shared empty object when the card gave no
        // dies.
        die.raw = dies_own != nullptr ? std::move((*dies_own)[k]) : dj;
        die.raw.erase("firmware");  // read once above: the values live in die.firmware
        d.dies.push_back(std::move(die));
    }
    // Moved only after every read from c. BuildFlash and BuildMainboard read d.raw and d.dies from
    // here on, so both must already be filled.
    d.raw = std::move(c);
    std::vector<uint8_t> flash = BuildFlash(d, where);
    // Each die keeps the image up to its last burned byte (at least the part a
    // record carries): the unburned rest reads the same from its length.
    size_t burned = flash.size();
    while (burned > kSpiCopy && flash[burned - 1] == 0xFF) --burned;
    // burned never drops below 1000. A tagged image, with 0xFF from byte 1000 on, and a fixed
    // image, 0xFF from byte 112 on, both keep exactly 1000 bytes, while flash_size keeps the full
    // 4096.
    for (DieSpec& die : d.dies) {
        die.flash.assign(flash.begin(), flash.begin() + static_cast<long>(burned));
        die.flash_size = flash.size();
    }
    // Stays empty when the card has no "mainboard" key.
    d.mb_flash = BuildMainboard(d, where);
    return d;
}

// A string request is read with base 0, so "0xa116" (hex), "41238" (decimal) and leading-zero
// octal are all accepted. A number must be an unsigned JSON integer.
FaultSpec ParseFault(const Json& f, size_t index)
{
    const std::string where = Sub("faults", index);
    ExpectObject(f, where);
    FaultSpec s;
    auto req = f.find("request");
    if (req == f.end()) Fail(where, "missing \"request\"");
    if (req->is_string()) {
        const std::string t = req->get<std::string>();
        char* end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(t.c_str(), &end, 0);
        if (t.empty() || *end != '\0' || errno != 0) {
            Fail(Sub(where, "request"), "expected a request number such as \"0xa116\"");
        }
        s.request = static_cast<unsigned long>(v);
    } else if (req->is_number_unsigned()) {
        s.request = req->get<unsigned long>();
    } else {
        Fail(Sub(where, "request"), "expected a request number such as \"0xa116\"");
    }
    if (auto v = GetInt(f, "cmd", where, 0, 255)) s.cmd = static_cast<int>(*v);
    if (auto v = GetInt(f, "sub", where, 0, UINT32_MAX)) s.sub = static_cast<int>(*v);
    if (auto v = GetInt(f, "die_index", where, 0, UINT32_MAX)) {
        s.die_index = static_cast<uint32_t>(*v);
    }
    if (auto v = GetInt(f, "errno", where, 1, 4095)) s.err = static_cast<int>(*v);
    if (auto v = GetInt(f, "reply_flag", where, 0, 255)) s.reply_flag = static_cast<int>(*v);
    if (auto v = GetInt(f, "errcode", where, INT32_MIN, INT32_MAX)) {
        s.errcode = static_cast<int>(*v);
    }
    if (auto v = GetInt(f, "count", where, 1, INT32_MAX)) s.count = static_cast<int>(*v);
    if (auto v = GetInt(f, "skip", where, 0, INT32_MAX)) s.skip = static_cast<int>(*v);
    // addr is only set when given, so "absent" keeps FaultSpec's own value.
    if (f.contains("addr")) s.addr = GetUint(f, "addr", where, UINT64_MAX, 0);
    s.answered = GetBool(f, "answered", where, false);
    // An answered fault must carry an errno and no die, command, sub or address selector.
    if (s.answered && (s.err == 0 || s.cmd || s.sub || s.die_index || s.addr)) {
        Fail(Sub(where, "answered"), "needs \"errno\" and no selector");
    }
    const std::string reply = GetText(f, "reply", where, 16, "");
    // Each reply text selects a malformed-reply kind. "dropped" sets a separate flag instead, and
    // an empty text leaves the reply as it was.
    if (reply == "short") {
        s.reply = FaultSpec::Reply::kShort;
    } else if (reply == "long") {
        s.reply = FaultSpec::Reply::kLong;
    } else if (reply == "bad_header") {
        s.reply = FaultSpec::Reply::kBadHeader;
    } else if (reply == "dropped") {
        s.dropped = true;
    } else if (!reply.empty()) {
        Fail(Sub(where, "reply"), "expected \"short\", \"long\", \"bad_header\" or \"dropped\"");
    }
    // Rejects a fault that would change nothing: at least one effect must be given.
    if (s.err == 0 && !s.reply_flag && !s.errcode && s.reply == FaultSpec::Reply::kNone && !s.dropped) {
        Fail(where, "no effect (give \"errno\", \"reply_flag\", \"errcode\" or \"reply\")");
    }
    return s;
}

// The code is required. Up to 4 words each take a 32-bit unsigned value, and words not given keep
// EventSpec's values.
EventSpec ParseEvent(const Json& e, size_t index)
{
    const std::string where = Sub("events", index);
    ExpectObject(e, where);
    EventSpec ev;
    auto code = e.find("code");
    if (code == e.end()) Fail(where, "missing \"code\"");
    ev.code = static_cast<uint32_t>(GetUint(e, "code", where, UINT32_MAX, 0));
    auto words = e.find("words");
    if (words != e.end()) {
        if (!words->is_array() || words->size() > 4) Fail(Sub(where, "words"), "expected up to 4 words");
        for (size_t i = 0; i < words->size(); ++i) {
            const Json& w = (*words)[i];
            if (!w.is_number_unsigned() || w.get<uint64_t>() > UINT32_MAX) {
                Fail(Sub(Sub(where, "words"), i), "expected a 32-bit unsigned value");
            }
            ev.words[i] = w.get<uint32_t>();
        }
    }
    return ev;
}

}  // namespace

bool IsWideCommand(int cmd) { return kWideCommands.count(cmd) != 0; }

const char* DefaultHostJson() { return kDefaultHostText; }

// die_lookup maps die_index to (card position, die position). The returned pointers point into
// devices, so they stay valid only while that vector is unchanged. device may be null.
const DieSpec* Host::FindDie(uint32_t die_index, const DeviceSpec** device) const
{
    auto it = die_lookup.find(die_index);
    if (it == die_lookup.end()) return nullptr;
    const DeviceSpec& d = devices[it->second.first];
    if (device != nullptr) *device = &d;
    return &d.dies[it->second.second];
}

Host ParseHost(const std::string& text)
{
    Json root;
    // Parse errors from the JSON library, including numbers out of range, become ConfigErrors with
    // its message attached.
    try {
        root = Json::parse(text);
    } catch (const Json::exception& e) {
        // Syntax errors and numbers out of range alike.
        Fail("", std::string("not valid JSON: ") + e.what());
    }
    ExpectObject(root, "");
    Host host;
    host.driver = ParseDriver(root);
    auto cards = root.find("cards");
    if (cards == root.end()) Fail("", "missing \"cards\" (use [] for a host without cards)");
    if (!cards->is_array()) Fail("cards", "expected an array");
    if (cards->size() > kMaxDevices) Fail("cards", "more than 2048 entries");
    uint32_t kx9_position = 0;
    uint32_t ai_next = 0;
    std::map<std::string, uint32_t> dies_per_sn;
    std::set<std::string> ctrl_names;
    for (size_t i = 0; i < cards->size(); ++i) {
        Json& c = (*cards)[i];
        // The chip is checked before ParseCard, because ParseCard moves the entry out of the
        // array. c is non-const, but the contains check keeps operator[] from adding a key.
        const bool kx9 = c.is_object() && c.contains("chip") && c["chip"] == "kx9";
        // The position is passed before incrementing, so the first kx9 card gets aic_id 0 by
        // default.
        host.devices.push_back(ParseCard(c, i, kx9_position, &dies_per_sn, &ai_next, host.driver));
        if (kx9) ++kx9_position;
        const DeviceSpec& d = host.devices.back();
        for (size_t k = 0; k < d.dies.size(); ++k) {
            // A die_index may appear only once in the host; the error names the later die.
            if (!host.die_lookup.emplace(d.dies[k].die_index, std::make_pair(i, k)).second) {
                Fail(Sub(Sub(Sub("cards", i), "dies"), k), "die index already used by another die");
            }
        }
        // Control node names must be unique across cards.
        if (!ctrl_names.insert(d.ctrl.name).second) {
            Fail(Sub(Sub("cards", i), "nodes"), "control node name already used");
        }
    }
    auto events = root.find("events");
    if (events != root.end()) {
        if (!events->is_array()) Fail("events", "expected an array");
        // The event limit works out to (2 097 152 − 4) / 20 = 104 857 entries.
        if (events->size() > kMaxEvents) Fail("events", "more than " + std::to_string(kMaxEvents));
        for (size_t i = 0; i < events->size(); ++i) {
            host.events.push_back(ParseEvent((*events)[i], i));
        }
    }
    // cgroup is set only when given, up to 65536 characters.
    if (root.contains("cgroup")) host.cgroup = GetText(root, "cgroup", "", 65536, "");
    auto faults = root.find("faults");
    if (faults != root.end()) {
        if (!faults->is_array()) Fail("faults", "expected an array");
        for (size_t i = 0; i < faults->size(); ++i) {
            host.faults.push_back(ParseFault((*faults)[i], i));
        }
    }
    host.raw = std::move(root);  // last: the cards above were read from it
    return host;
}

Host ParseHostFile(const std::string& path)
{
    // Never waits for the writer of a FIFO; only a regular file is a description.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw ConfigError(path + ": cannot open: " + std::strerror(errno));
    struct stat st;
    // Only a regular file passes; a directory or device fails after the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ConfigError(path + ": not a regular file");
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read cut short by a signal is retried, not reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            throw ConfigError(path + ": cannot read: " + std::strerror(e));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        // The cap is checked after each append, so text can reach up to one buffer past 64 MiB
        // before the error.
        if (text.size() > (64u << 20)) {
            ::close(fd);
            throw ConfigError(path + ": larger than 64 MiB");
        }
    }
    ::close(fd);
    try {
        return ParseHost(text);
    } catch (const ConfigError& e) {
        throw ConfigError(path + ": " + e.what());
    }
}

}  // namespace zvsim
