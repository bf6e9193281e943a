// Device-information requests: base information (0xa213), the v2 and v1.5
// records (0xa202) and the v1 records (0xa12d), built from the host
// description for the driver generation it names.
#include <cstdio>

#include "handler_util.h"

namespace zvsim {
namespace {

// Distance between consecutive v2 records in the caller's record area, so record i starts at
// records + i * kV2Stride; it also divides the space left after the base information into record
// room.
constexpr size_t kV2Stride = sizeof(zvtools_v2_device_info_links_u);
// Each version string gets a 64-byte slot, and at most 63 bytes of text are copied so the last
// byte stays zero from the record's memset.
constexpr size_t kDevinfoVersionSlot = 64;
// Card DDR size used when the description has no "ddr_size": 16 << 30 = 17179869184 bytes.
constexpr uint64_t kDefaultDdr = 16ull << 30;
constexpr size_t kGpuHeapRegion = 7;  // VF_MANAGE ... RUNTIME, GPU_HEAP, GPU_DISPLAY

// Yields def both when the key is absent and when its value is not an unsigned number (negative,
// fractional or text).
uint32_t JsonU32(const Json& obj, const char* key, uint32_t def)
{
    auto it = obj.find(key);
    return it != obj.end() && it->is_number_unsigned() ? it->get<uint32_t>() : def;
}

uint64_t JsonU64(const Json& obj, const char* key, uint64_t def)
{
    auto it = obj.find(key);
    return it != obj.end() && it->is_number_unsigned() ? it->get<uint64_t>() : def;
}

// Writes slot s at byte s * 64 and stops at the first slot that would not fit whole, e.g. a
// 256-byte block takes four slots and a fifth is dropped; the block must already be zeroed for the
// texts to end in a zero.
void PutSlots(char* block, size_t block_size, const std::vector<std::string>& slots)
{
    for (size_t s = 0; s < slots.size() && (s + 1) * kDevinfoVersionSlot <= block_size; ++s) {
        std::memcpy(block + s * kDevinfoVersionSlot, slots[s].data(),
                    std::min(slots[s].size(), kDevinfoVersionSlot - 1));
    }
}

// Bus number of a "DDDD:BB:DD.F" text (0 when it does not parse).
void ParseBus(const std::string& text, uint32_t* domain, uint32_t* bus)
{
    // The outputs are set only when all four hex fields parse, e.g. "0000:3b:00.0" gives domain 0
    // and bus 0x3b (59); otherwise they keep what the caller passed in, which is 0 at the call
    // below.
    unsigned d = 0, b = 0, dev = 0, fn = 0;
    if (std::sscanf(text.c_str(), "%x:%x:%x.%x", &d, &b, &dev, &fn) == 4) {
        *domain = d;
        *bus = b;
    }
}

// Identity fields that every record generation carries under the same names.
template <typename Rec>
void FillIdentity(const DeviceSpec& d, Rec* r)
{
    // The template lets one body fill the v1, v1.5 and v2 records, since each names these fields
    // alike.
    r->dev_id = d.dev_id;
    SetText(r->unid, d.sn);
    SetText(r->pcie_slot, d.pci_bus);
    SetText(r->card_type, d.card_type);
    r->pciid = d.pciid;
    r->pcisubid = d.pcisubid;
    SetNode(r->node_kchar, d.kchar);
    SetNode(r->node_tools, d.tools);
    SetNode(r->node_ctrl, d.ctrl);
    SetNode(r->node_version, d.version);
    r->cap.ai_cap = JsonU32(d.raw, "ai_cap", 0);
    r->cap.video_cap = JsonU32(d.raw, "video_cap", 0);
    // die_num counts the description's dies, and the builders write one die_info entry for each of
    // them.
    r->die_num = static_cast<uint32_t>(d.dies.size());
}

// Fields shared by the v2 and v1.5 records (offsets 0 to 583 are identical).
template <typename Rec>
void FillHead(const DeviceSpec& d, Rec* r)
{
    FillIdentity(d, r);
    // The two flags are always opposite: a physical function gets 1/0, a virtual one 0/1.
    r->dev_vfpf_flag.is_physfn = d.is_vf ? 0 : 1;
    r->dev_vfpf_flag.is_virtfn = d.is_vf ? 1 : 0;
    r->sriov_number.dev_id = d.dev_id;
    r->sriov_number.sriov_num = d.sriov_num;
}

void BuildV2(const DeviceSpec& d, zvtools_v2_device_info_links_u* record)
{
    // Zeroing first leaves every field the description does not provide at 0 and terminates all
    // copied texts.
    std::memset(record, 0, sizeof *record);
    zvtools_v2_device_info_links_s* r = &record->info;
    FillHead(d, r);
    for (size_t k = 0; k < d.dies.size(); ++k) {
        const DieSpec& s = d.dies[k];
        zvtools_v2_die_info_links_s& x = r->die_info[k].info;
        x.die_index.value = s.die_index;
        SetNode(x.node_zvcc, s.zvcc);
        SetNode(x.node_render, s.render);
        SetNode(x.node_video, s.video);
        SetText(x.bbox_type, s.bbox);
        // Copies at most the buffer size; a shorter flash image leaves the tail zero.
        std::memcpy(x.spi_buf, s.flash.data(), std::min(sizeof x.spi_buf, s.flash.size()));
        // Link speed and width fall back to 4 and 16 when the die description lacks them.
        x.pcie_nls = JsonU32(s.raw, "pcie_nls", 4);
        x.pcie_nlw = JsonU32(s.raw, "pcie_nlw", 16);
        PutSlots(x.fw_ver, sizeof x.fw_ver, s.versions);
        x.pkg_id = static_cast<uint8_t>(d.pkg_id);
        x.die_id_in_card = s.die_id_in_card;
        x.odsp_as_vdsp = JsonU32(s.raw, "odsp_as_vdsp", 0);
        const auto super = s.raw.find("super");
        // Set only when "super" is the boolean true; a number or a string counts as 0.
        x.is_super_pf = super != s.raw.end() && super->is_boolean() && super->get<bool>() ? 1 : 0;
    }
    PutSlots(r->fw_ver, sizeof r->fw_ver, d.versions);
    zvtools_sys_cfg_u& c = r->sys_cfg;
    // A virtual function reports vfn + 1 (vfn 0 gives devfn 1), a physical function its pfn.
    c.devfn = static_cast<uint8_t>(d.is_vf ? d.vfn + 1 : d.pfn);
    c.pfn = static_cast<uint8_t>(d.pfn);
    c.vfn = static_cast<uint8_t>(d.vfn);
    c.vf_active = d.is_vf ? 1 : 0;
    c.pkg_id = static_cast<uint8_t>(d.pkg_id);
    c.fn_mode = static_cast<uint8_t>(d.fn_mode);
    c.is_admin_pf = d.is_admin_pf ? 1 : 0;
    c.card_id = d.aic_id;
    c.total_pf_per_card = static_cast<uint8_t>(JsonU32(d.raw, "total_pf_per_card", 1));
    c.total_vf_per_pf = static_cast<uint8_t>(d.sriov_num);
    uint32_t domain = 0, bus = 0;
    ParseBus(d.pci_bus, &domain, &bus);
    // Only the low 8 bits of the parsed bus fit the number field, while the full text goes into
    // name.
    r->pci_bus.number = static_cast<uint8_t>(bus);
    SetText(r->pci_bus.name, d.pci_bus);
    r->pci_bus.domain_id = domain;
    r->pci_bus.card_id = d.aic_id;
    r->ddr_info.card_ddr_size = JsonU64(d.raw, "ddr_size", kDefaultDdr);
    // The function is given the whole card's DDR as its own size.
    r->ddr_info.fn_ddr_size = r->ddr_info.card_ddr_size;
    r->ddr_info.entry[kGpuHeapRegion].size = JsonU64(d.raw, "gpu_heap_size", 0);
    r->board_type = static_cast<uint32_t>(d.chip);
    r->board_physical_id = d.aic_id;
    if (!d.mb_flash.empty())  // none: a clear copy, zero like the rest of the record
        std::memcpy(r->mb_spi_buf, d.mb_flash.data(), std::min(sizeof r->mb_spi_buf, d.mb_flash.size()));
}

// The v1.5 die entries keep fw_ver as a two-dimensional array, passed here as one flat block of
// 64-byte slots.
void BuildV15(const DeviceSpec& d, zvtools_device_info_s* r)
{
    std::memset(r, 0, sizeof *r);
    FillHead(d, r);
    for (size_t k = 0; k < d.dies.size(); ++k) {
        const DieSpec& s = d.dies[k];
        zvtools_v15_die_info_s& x = r->die_info[k];
        x.die_index.value = s.die_index;
        SetNode(x.node_zvcc, s.zvcc);
        SetNode(x.node_render, s.render);
        SetNode(x.node_video, s.video);
        SetText(x.bbox_type, s.bbox);
        std::memcpy(x.spi_buf, s.flash.data(), std::min(sizeof x.spi_buf, s.flash.size()));
        PutSlots(&x.fw_ver[0][0], sizeof x.fw_ver, s.versions);
        x.pcie_nls = JsonU32(s.raw, "pcie_nls", 4);
        x.pcie_nlw = JsonU32(s.raw, "pcie_nlw", 16);
    }
}

// The v1 record carries identity and per-die nodes only, with no VF/PF, SR-IOV or configuration
// fields.
void BuildV1(const DeviceSpec& d, zvtools_v1_dev_info_s* r)
{
    std::memset(r, 0, sizeof *r);
    FillIdentity(d, r);
    for (size_t k = 0; k < d.dies.size(); ++k) {
        const DieSpec& s = d.dies[k];
        zvtools_v1_die_info_s& x = r->die_info[k];
        x.die_index.value = s.die_index;
        SetNode(x.node_zvcc, s.zvcc);
        SetNode(x.node_render, s.render);
        SetNode(x.node_video, s.video);
        SetText(x.bbox_type, s.bbox);
    }
}

// Only the magic, version and count fields are set; any other field of *b, such as max_num, keeps
// what it held.
void FillBase(const DriverSpec& drv, zvtools_v2_base_info_u* b)
{
    b->magic_number = ZVTOOLS_DEVINFO_MAGIC;
    b->tools_ver_major = drv.major;
    b->tools_ver_middle = drv.middle;
    b->tools_ver_minor = drv.minor;
    b->device_info_size = drv.device_info_size;
    b->card_change_count = drv.card_change_count;
    b->tools_feature = drv.tools_feature;
}

// 0xa213: base information (v2 drivers only).
int BaseInfo(Call& call)
{
    ioctl_arg a;
    if (!ReadArg(call, &a)) return -EFAULT;
    call.Field("size=" + std::to_string(a.size));
    const DriverSpec& drv = call.rt.host().driver;
    // Drivers other than v2 answer only when the description gives them a base magic; otherwise
    // the request is unknown.
    if (drv.generation != Generation::kV2 && !drv.base_magic) {
        call.Field("unknown");
        return -ENOTTY;
    }
    if (a.buf_addr == 0 || a.size < sizeof(zvtools_v2_base_info_u)) return -EINVAL;
    zvtools_v2_base_info_u b;
    std::memset(&b, 0, sizeof b);
    FillBase(drv, &b);
    // The description's base_magic, when present, replaces the standard magic set by FillBase.
    if (drv.base_magic) b.magic_number = *drv.base_magic;
    std::memcpy(Ptr(a.buf_addr), &b, sizeof b);
    return 0;
}

// 0xa202: all device records, v2 or v1.5 by the driver generation. The room
// is what the size word allows (and max_num when the caller set it).
int DeviceInfo(Call& call)
{
    ioctl_arg a;
    if (!ReadArg(call, &a)) return -EFAULT;
    call.Field("refresh=" + std::to_string(a.refresh));
    call.Field("size=" + std::to_string(a.size));
    const Host& host = call.rt.host();
    if (host.driver.generation == Generation::kV1) {
        call.Field("unknown");
        return -ENOTTY;
    }
    if (a.buf_addr == 0) return -EFAULT;
    constexpr size_t kBase = sizeof(zvtools_v2_base_info_u);
    // Example: a.size = kBase + 3 * kV2Stride + 10 gives room 3; a size below kBase gives 0.
    size_t room = a.size >= kBase ? (a.size - kBase) / kV2Stride : 0;
    uint8_t* buf = static_cast<uint8_t*>(Ptr(a.buf_addr));
    // Both request layouts are at least as long as the v1.5 one. A v1.5
    // request carries the record address where a v2 request's base
    // information is still zero: a request of the generation this driver does
    // not serve is refused before anything past its end is read.
    uint64_t v15_records = 0;
    std::memcpy(&v15_records, buf + offsetof(zvtools_v15_devinfo_req_s, dev_info_addr), sizeof v15_records);
    const bool v15_layout = v15_records != 0;
    if (v15_layout != (host.driver.generation == Generation::kV15)) {
        call.Field(v15_layout ? "layout=v1.5" : "layout=v2");
        return -EINVAL;
    }
    uint64_t records = 0;
    size_t n = 0;
    if (host.driver.generation == Generation::kV2) {
        zvtools_v2_base_info_u b;
        std::memcpy(&b, buf, sizeof b);
        std::memcpy(&records, buf + offsetof(zvtools_v2_devinfo_req_s, dev_info_addr), sizeof records);
        // A max_num of 0 leaves the room unlimited by the caller.
        if (b.max_num != 0) room = std::min<size_t>(room, b.max_num);
        n = std::min(room, host.devices.size());
        // A null record address fails only when at least one record would be written, so zero
        // devices or zero room succeed with count 0.
        if (n > 0 && records == 0) return -EFAULT;
        for (size_t i = 0; i < n; ++i) {
            BuildV2(host.devices[i], reinterpret_cast<zvtools_v2_device_info_links_u*>(Ptr(records + i * kV2Stride)));
        }
        // b still holds the caller's header, so fields FillBase leaves alone go back unchanged;
        // the magic is then replaced by the records magic.
        FillBase(host.driver, &b);
        b.magic_number = host.driver.records_magic;
        std::memcpy(buf, &b, sizeof b);
    } else {
        zvtools_v15_devinfo_req_s h;
        // Only the bytes before dev_info_addr are read and written back, so the caller's record
        // address is never overwritten.
        std::memcpy(&h, buf, offsetof(zvtools_v15_devinfo_req_s, dev_info_addr));
        std::memcpy(&records, buf + offsetof(zvtools_v15_devinfo_req_s, dev_info_addr), sizeof records);
        n = std::min(room, host.devices.size());
        if (n > 0 && records == 0) return -EFAULT;
        for (size_t i = 0; i < n; ++i) {
            BuildV15(host.devices[i],
                     reinterpret_cast<zvtools_device_info_s*>(Ptr(records + i * sizeof(zvtools_device_info_s))));
        }
        h.magic_number = host.driver.records_magic;
        h.tools_ver_major = host.driver.major;
        h.tools_ver_middle = host.driver.middle;
        h.tools_ver_minor = host.driver.minor;
        std::memcpy(buf, &h, offsetof(zvtools_v15_devinfo_req_s, dev_info_addr));
    }
    // Only the count word is patched into the caller's argument at its offset; the rest of the
    // argument is left as the caller wrote it.
    a.count = static_cast<uint32_t>(n);
    std::memcpy(static_cast<uint8_t*>(call.arg) + offsetof(ioctl_arg, count), &a.count, sizeof a.count);
    call.Field("count=" + std::to_string(n));
    return 0;
}

// 0xa12d: v1 records after a 24-byte header, as many as 0xa112 counts (the
// caller sizes its buffer by that count).
int V1DeviceInfo(Call& call)
{
    if (call.arg == nullptr) return -EFAULT;
    const Host& host = call.rt.host();
    // Without a device_count in the description, the number of devices is not capped.
    const size_t n = std::min<size_t>(host.devices.size(), host.driver.device_count.value_or(UINT32_MAX));
    // Records follow the header back to back with no size check, relying on the caller having
    // sized the buffer from 0xa112.
    uint8_t* buf = static_cast<uint8_t*>(call.arg) + sizeof(zvtools_ioctl_arg_header_t);
    for (size_t i = 0; i < n; ++i) {
        BuildV1(host.devices[i], reinterpret_cast<zvtools_v1_dev_info_s*>(buf + i * sizeof(zvtools_v1_dev_info_s)));
    }
    call.Field("count=" + std::to_string(n));
    return 0;
}

// The three devinfo requests are registered under "ctl" when kRegisterDevinfoRows is constructed
// during static initialisation.
const RequestRow kDevinfoRows[] = {
    {zvtools::req::kBaseInfo, "base information", BaseInfo},
    {zvtools::req::kDeviceInfo, "device information", DeviceInfo},
    {zvtools::req::kV1DeviceInfo, "v1 device information", V1DeviceInfo},
};
const RequestRegistrar kRegisterDevinfoRows("ctl", kDevinfoRows);

}  // namespace
}  // namespace zvsim
