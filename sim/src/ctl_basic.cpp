// The control node /dev/zvtools and its simple requests: application
// category and device count.
#include <fcntl.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstring>

#include "handler_util.h"

namespace zvsim {
namespace {

bool MatchCtl(const char* path, uint32_t* minor)
{
    if (std::strcmp(path, ZVTOOLS_NODE_PATH) != 0) return false;
    *minor = 0;
    return true;
}

// A control-node descriptor is a duplicate of one eventfd of the process:
// nothing reads, polls or identifies it by its file, and tools open and close
// the node for every fetch, which a duplicate makes cheap.
int OpenCtl(HostRuntime&, uint32_t, int flags)
{
    static const int base = eventfd(0, EFD_CLOEXEC);
    if (base < 0) return -EMFILE;
    const int fd = fcntl(base, (flags & O_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
    return fd < 0 ? -errno : fd;
}

const NodeType kCtlNode = {"ctl", MatchCtl, OpenCtl, false};
const NodeRegistrar kRegisterCtlNode(&kCtlNode);

// 0xa111: remember the category on the descriptor.
int SetCategory(Call& call)
{
    SMI_IOCTL_TRANS_CATEGORY_s c;
    if (!ReadArg(call, &c)) return -EFAULT;
    call.Field("category=" + std::to_string(c.category));
    call.Field("mode=" + std::to_string(c.mode));
    call.Field("index=" + Hex8(c.die_index));
    call.fds.category.store(c.category);
    call.fds.category_mode.store(c.mode);
    call.fds.category_die.store(c.die_index);
    return 0;
}

// 0xa112: the number of device records in the first u32.
int DeviceCount(Call& call)
{
    if (call.arg == nullptr) return -EFAULT;
    const Host& host = call.rt.host();
    uint32_t n = host.driver.device_count.value_or(static_cast<uint32_t>(host.devices.size()));
    std::memcpy(call.arg, &n, sizeof n);
    call.Field("count=" + std::to_string(n));
    return 0;
}

// 0xa114 / 0xa115: raw read and write requests; the record's layout is the
// caller's, nothing is answered.
int AcceptRaw(Call&) { return 0; }

// 0xa11d: capability type in byte 8, capability bits in byte 9.
int Capability(Call& call)
{
    if (call.arg == nullptr) return -EFAULT;
    const DriverSpec& drv = call.rt.host().driver;
    uint8_t* p = static_cast<uint8_t*>(call.arg);
    p[offsetof(zvtools_device_capability_s, type)] = drv.capability_type;
    p[offsetof(zvtools_device_capability_s, bits)] = drv.capability_bits;
    call.Field("type=" + std::to_string(drv.capability_type));
    call.Field("bits=" + std::to_string(drv.capability_bits));
    return 0;
}

// 0xa12f: number of enabled virtual functions of a device (u32 in, u32 out).
int SriovNumber(Call& call)
{
    sriov_number_s rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    call.Field("dev=" + std::to_string(rec.dev_id));
    for (const DeviceSpec& d : call.rt.host().devices) {
        if (d.dev_id == rec.dev_id) {
            rec.number = d.sriov_num;
            WriteArg(call, rec);
            call.Field("number=" + std::to_string(rec.number));
            return 0;
        }
    }
    return -ENODEV;
}

// 0xa12e / 0xa130: queued device events into the caller's 2 MiB buffer (a
// count, then 20-byte entries from offset 4); with none queued the poll
// waits and then times out like the driver.
int PollEvents(Call& call)
{
    if (call.arg == nullptr) return -EFAULT;
    const uint32_t wait_ms = call.rt.host().driver.event_wait_ms;
    std::vector<EventSpec> events = call.rt.TakeEvents(ZVTOOLS_EVENT_MAX, wait_ms);
    call.Field("count=" + std::to_string(events.size()));
    if (events.empty()) return -ETIMEDOUT;
    uint8_t* p = static_cast<uint8_t*>(call.arg);
    const uint32_t n = static_cast<uint32_t>(events.size());
    std::memcpy(p + offsetof(event_data_s, count), &n, sizeof n);
    for (size_t i = 0; i < events.size(); ++i) {
        uint8_t* e = p + offsetof(event_data_s, entries) + i * sizeof(zvtools_event_entry_s);
        std::memcpy(e + offsetof(zvtools_event_entry_s, data), events[i].words, sizeof events[i].words);
        std::memcpy(e + offsetof(zvtools_event_entry_s, code), &events[i].code, sizeof events[i].code);
    }
    return 0;
}

const RequestRow kBasicRows[] = {
    {req::kSetAppCategory, "set application category", SetCategory},
    {req::kDeviceNumber, "device count", DeviceCount},
    {req::kIoctlRead, "raw read", AcceptRaw},
    {req::kIoctlWrite, "raw write", AcceptRaw},
    {req::kDeviceCapability, "device capability", Capability},
    {req::kPollEvent, "event poll", PollEvents},
    {req::kSriovNumber, "sr-iov number", SriovNumber},
    {req::kPollEventSelect, "event poll with filter", PollEvents},
};
const RequestRegistrar kRegisterBasicRows("ctl", kBasicRows);

}  // namespace
}  // namespace zvsim
