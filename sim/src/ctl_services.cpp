// Control-node requests of the driver services: register blocks, DMA buffers
// and transfers, performance-monitor writes, profiler checkpoints, core time
// sync, debugger messages, firmware upgrade, log status and the DDR test.
// Card-side addresses land in the die's sparse card memory (die_extra.h).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "ckpt_rings.h"
#include "ctl_pcie.h"
#include "die_extra.h"
#include "handler_util.h"
#include "host_queues.h"

namespace zvsim {
namespace {

// The cap is 1 GiB (1 << 30 bytes). Register blocks, DMA, checkpoint buffers and the DDR test
// reject larger lengths with -EINVAL.
constexpr uint32_t kMaxTransfer = 1u << 30;  // largest single transfer the model takes
// Core n's control byte is at this card address plus n; for example, core 3's byte is at
// 0x8CF4203.
constexpr uint64_t kCheckpointCtrl = 0x8CF4200;
// Checkpoint rejects a switch with core number 30 or above with -EINVAL.
constexpr unsigned kCheckpointCores = 30;  // cores 0-29 have a control byte
// With a step of 50, a started upgrade reports 0, then 50, then 100 on successive status queries.
constexpr int kUpgradeStep = 50;           // percent per status query

// The index field is logged before the result is known, so a call for a missing die still shows
// it. Callers turn nullptr into -ENODEV.
const DieSpec* DieOr(Call& call, uint32_t die_index)
{
    const DieSpec* die = call.rt.host().FindDie(die_index);
    call.Field("index=" + Hex8(die_index));
    return die;
}

// The category of the call's descriptor set is read atomically. Handlers return -EPERM on a
// mismatch.
bool HasCategory(const Call& call, int category) { return call.fds.category.load() == category; }

// ---- register blocks --------------------------------------------------------

int RegBlock(Call& call, bool read)
{
    zvtools_reg_buf_s rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    if (DieOr(call, rec.die_index) == nullptr) return -ENODEV;
    call.Field("addr=" + Hex(rec.addr));
    call.Field("len=" + std::to_string(rec.len));
    // The checks run after addr and len are logged, so rejected calls still show them.
    if (rec.buf == 0 || rec.len > kMaxTransfer) return -EINVAL;
    // The per-die state is created on first use. A read from never-written card addresses returns
    // zeros.
    CardMemory& mem = ExtraOf(call.rt, rec.die_index)->memory;
    if (read) {
        mem.Read(rec.addr, Ptr(rec.buf), rec.len);
    } else {
        mem.Write(rec.addr, Ptr(rec.buf), rec.len);
        // Only the first 16 bytes of the written data are logged.
        call.Field("data=" + Words(static_cast<const uint8_t*>(Ptr(rec.buf)), std::min<size_t>(rec.len, 16)));
    }
    return 0;
}

// Both request ids of each direction share RegBlock (see kServiceRows).
int RegBufRead(Call& call) { return RegBlock(call, true); }
int RegBufWrite(Call& call) { return RegBlock(call, false); }

// ---- DMA ---------------------------------------------------------------------

// The dma-buf of the last allocation of this thread, kept mapped. The library
// allocates, transfers, copies and closes its descriptor within one call, so
// when the same thread asks again that buffer is free: handing out a new
// descriptor of the same file spares the page allocation of a fresh one.
struct DmaBufCache {
    // fd is the memfd behind the cached buffer, -1 when there is none. length is its mapped size.
    // ino identifies the file, so a duplicated descriptor can be recognised in DmaTransfer.
    int fd = -1;
    uint32_t length = 0;
    void* map = nullptr;
    ino_t ino = 0;
    // Drop unmaps, closes and resets to the empty state. It runs before a buffer of a new length
    // is made and, through the destructor, at thread exit.
    void Drop()
    {
        if (map != nullptr) munmap(map, length);
        if (fd >= 0) close(fd);
        fd = -1;
        length = 0;
        map = nullptr;
        ino = 0;
    }
    ~DmaBufCache() { Drop(); }
};
// Each thread has its own cache, so DmaTransfer only finds a mapping for a buffer allocated by the
// same thread.
thread_local DmaBufCache t_dma_buf;

int DmaAllocate(Call& call)
{
    zvtools_dma_alloc_s rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    if (DieOr(call, rec.die_index) == nullptr) return -ENODEV;
    call.Field("len=" + std::to_string(rec.length));
    if (rec.length == 0 || rec.length > kMaxTransfer) return -EINVAL;
    DmaBufCache& c = t_dma_buf;
    // The cache is reused only on an exact length match. Any other length replaces it, e.g. a
    // cached 8192-byte buffer is dropped for a 4096-byte request.
    if (c.fd < 0 || c.length != rec.length) {
        c.Drop();
        int fd = memfd_create("zvsim-dma-buf", MFD_CLOEXEC);
        if (fd < 0) return -errno;
        struct stat st;
        void* map = MAP_FAILED;
        // st is filled only when ftruncate succeeds, and it supplies the inode. If ftruncate,
        // fstat or mmap fails, the memfd is closed and -ENOMEM is returned instead of errno.
        if (ftruncate(fd, rec.length) == 0 && fstat(fd, &st) == 0)
            map = mmap(nullptr, rec.length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
        if (map == MAP_FAILED) {
            close(fd);
            return -ENOMEM;
        }
        c.fd = fd;
        c.length = rec.length;
        c.map = map;
        c.ino = st.st_ino;
    } else {
        std::memset(c.map, 0, c.length);  // a new buffer reads as zeros
    }
    // The caller gets a duplicate descriptor. When it closes that descriptor, the cache's own fd
    // and mapping stay valid.
    int fd = fcntl(c.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -errno;
    rec.dma_buf_fd = fd;
    // The record goes back to the caller carrying the new dma_buf_fd.
    WriteArg(call, rec);
    return 0;
}

int DmaTransfer(Call& call)
{
    zvtools_dma_start_s rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    if (DieOr(call, rec.die_index) == nullptr) return -ENODEV;
    call.Field("dir=" + std::to_string(rec.direction));
    call.Field("addr=" + Hex(rec.card_addr));
    call.Field("len=" + std::to_string(rec.length));
    // The card address must be 4096-aligned, and direction must be 0 or 1.
    if (rec.card_addr % 4096 != 0 || rec.length == 0 || rec.length > kMaxTransfer || rec.direction > 1) return -EINVAL;
    // The buffer of this thread's last allocation is mapped already.
    struct stat st;
    const DmaBufCache& c = t_dma_buf;
    // The cached mapping is used when the descriptor's inode matches and the length fits.
    // Otherwise the given descriptor is mapped for this call only and unmapped afterwards.
    bool cached = c.map != nullptr && fstat(rec.dma_buf_fd, &st) == 0 && st.st_ino == c.ino && rec.length <= c.length;
    void* map = cached
                    ? c.map
                    : mmap(nullptr, rec.length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, rec.dma_buf_fd, 0);
    // A descriptor that cannot be mapped is reported as -EBADF.
    if (map == MAP_FAILED) return -EBADF;
    CardMemory& mem = ExtraOf(call.rt, rec.die_index)->memory;
    // Direction 1 copies card memory into the buffer, and direction 0 copies the buffer to the
    // card.
    if (rec.direction == 1) {
        mem.Read(rec.card_addr, map, rec.length);
    } else {
        mem.Write(rec.card_addr, map, rec.length);
    }
    if (!cached) munmap(map, rec.length);
    return 0;
}

int DmaDirectTransfer(Call& call)
{
    zvtools_dma_trans_s rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    if (DieOr(call, rec.die_index) == nullptr) return -ENODEV;
    call.Field("dir=" + std::to_string(rec.direction));
    call.Field("addr=" + Hex(rec.card_addr));
    call.Field("len=" + std::to_string(rec.length));
    // The host buffer pointer is used directly. Unlike DmaTransfer, no alignment is required of
    // card_addr.
    if (rec.host_buf == 0 || rec.length == 0 || rec.length > kMaxTransfer || rec.direction > 1) return -EINVAL;
    CardMemory& mem = ExtraOf(call.rt, rec.die_index)->memory;
    if (rec.direction == 1) {
        mem.Read(rec.card_addr, Ptr(rec.host_buf), rec.length);
    } else {
        mem.Write(rec.card_addr, Ptr(rec.host_buf), rec.length);
    }
    return 0;
}

// ---- performance monitors, checkpoints, time sync, debugger ------------------

int PerfMonitorWrite(Call& call)
{
    SMI_IOCTL_TRANS_DATA_s rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    if (DieOr(call, rec.die_index) == nullptr) return -ENODEV;
    if (!HasCategory(call, zvtools::kCategoryPerfMonitor)) return -EPERM;
    // Only the first tAddrVal in write_buf is read; it names the target card address, the length
    // and a host pointer to the data.
    if (rec.write_buf.buf == 0 || rec.write_buf.buf_size < sizeof(tAddrVal)) return -EINVAL;
    tAddrVal av;
    // The copy reads the record from a host buffer that may not be aligned.
    std::memcpy(&av, Ptr(rec.write_buf.buf), sizeof av);
    call.Field("addr=" + Hex(av.nAddr));
    call.Field("len=" + std::to_string(av.nLen));
    // At most 4096 bytes are taken from pcBuf.
    if (av.pcBuf == 0 || av.nLen == 0 || av.nLen > 4096) return -EINVAL;
    call.Field("value=" + Words(static_cast<const uint8_t*>(Ptr(av.pcBuf)), av.nLen));
    ExtraOf(call.rt, rec.die_index)->memory.Write(av.nAddr, Ptr(av.pcBuf), av.nLen);
    return 0;
}

// Switches bit 0 of control-block byte `core` of a die.
void SwitchCore(HostRuntime& rt, uint32_t die_index, uint64_t core, bool on)
{
    std::shared_ptr<DieExtra> extra = ExtraOf(rt, die_index);
    uint8_t b = 0;
    // This is a read-modify-write of one byte, so the byte's other bits are kept; for example,
    // 0x06 becomes 0x07 when switched on and stays 0x06 when switched off.
    extra->memory.Read(kCheckpointCtrl + core, &b, 1);
    b = on ? (b | 1u) : (b & ~1u);
    extra->memory.Write(kCheckpointCtrl + core, &b, 1);
    // The checkpoint rings are told only after the byte has been updated.
    CheckpointSwitched(*extra, static_cast<unsigned>(core), on);
}

int Checkpoint(Call& call)
{
    SMI_IOCTL_TRANS_DATA_s rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    const DieSpec* die = DieOr(call, rec.die_index);
    call.Field("type=" + std::to_string(rec.flag));
    call.Field("addr=" + Hex(rec.addr));
    // The PCIe checkpoints are the host's (its channel belongs to no die):
    // their switch applies to every die, their queues are host-wide.
    const bool hostWide = IsHostQueueKind(rec.flag) || (rec.flag <= 1 && rec.addr == ZVTOOLS_CKPT_PCIE_CORE);
    if (die == nullptr && !hostWide) return -ENODEV;
    if (!HasCategory(call, zvtools::kCategoryPerfMonitor)) return -EPERM;
    // Host queues are polled from the host-wide extra state, before any per-die state is looked
    // up.
    if (IsHostQueueKind(rec.flag)) {
        call.Field("len=" + std::to_string(rec.read_buf.buf_size));
        if (rec.read_buf.buf == 0) return -EINVAL;
        return HostQueuePoll(call.rt.host(), *HostExtraOf(call.rt), rec.flag, Ptr(rec.read_buf.buf),
                             rec.read_buf.buf_size);
    }
    std::shared_ptr<DieExtra> extra = ExtraOf(call.rt, rec.die_index);
    CardMemory& mem = extra->memory;
    // Flag 0 switches a core off and 1 switches it on. Flags 2, 4 and 5 read card memory, and
    // flags 3 and 8 write it. Any other flag is accepted and does nothing.
    switch (rec.flag) {
        case 0:
        case 1: {
            // For a switch, addr is a core number. The PCIe core is switched on each die in the
            // host's die_lookup, and any other core only on this die.
            if (rec.addr >= kCheckpointCores) return -EINVAL;
            if (rec.addr != ZVTOOLS_CKPT_PCIE_CORE) {
                SwitchCore(call.rt, rec.die_index, rec.addr, rec.flag == 1);
                return 0;
            }
            for (const auto& entry : call.rt.host().die_lookup)
                SwitchCore(call.rt, entry.first, rec.addr, rec.flag == 1);
            return 0;
        }
        case 2:
        case 4:
        case 5:
            call.Field("len=" + std::to_string(rec.read_buf.buf_size));
            if (rec.read_buf.buf == 0 || rec.read_buf.buf_size > kMaxTransfer) return -EINVAL;
            // Flag 2 is not host-wide unless it returned at the queue poll above, so die is
            // non-null here. The reader index that CheckpointTableRead returns is logged only when
            // it is non-negative.
            if (rec.flag == 2 && rec.addr == ZVTOOLS_CKPT_TABLE_ADDR) {
                const int reader = CheckpointTableRead(*die, *extra, Ptr(rec.read_buf.buf), rec.read_buf.buf_size);
                if (reader >= 0) call.Field("reader=" + std::to_string(reader));
                return 0;
            }
            // Other reads copy from sparse card memory, with never-written bytes read as zero.
            mem.Read(rec.addr, Ptr(rec.read_buf.buf), rec.read_buf.buf_size);
            return 0;
        case 3:
        case 8:
            call.Field("len=" + std::to_string(rec.write_buf.buf_size));
            if (rec.write_buf.buf == 0 || rec.write_buf.buf_size > kMaxTransfer) return -EINVAL;
            call.Field("data=" + Words(static_cast<const uint8_t*>(Ptr(rec.write_buf.buf)),
                                       std::min<size_t>(rec.write_buf.buf_size, 16)));
            mem.Write(rec.addr, Ptr(rec.write_buf.buf), rec.write_buf.buf_size);
            return 0;
        default:
            return 0;
    }
}

// The time-synchronisation record: the die's "time_sync" member gives values
// per core ("t0", "counter", "freq", "packed_time": arrays indexed by core 0
// to 28) and "host_ns"; everything not given follows the clock (cores at
// 1 GHz, all synchronised at the moment of the request).
std::vector<uint8_t> TimeSyncRecord(const DieSpec& die)
{
    // The record is zero-initialised before any field is filled.
    core_time_sync_data_s rec{};
    const auto mono =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const auto wall =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Default core values come from the monotonic clock, and the default host_ns from the wall
    // clock.
    const uint64_t ns = static_cast<uint64_t>(mono);
    // The packed value holds the low 16 bits of whole seconds in its upper half and the
    // milliseconds within the second in its lower half. For example, ns = 70,123,000,000 gives 70
    // << 16 | 123 = 0x0046007B.
    const uint32_t packed = static_cast<uint32_t>(((ns / 1000000000u) & 0xFFFFu) << 16 | (ns / 1000000u) % 1000u);
    const auto given = die.raw.find("time_sync");
    const Json none = Json::object();
    // A missing or non-object time_sync member is replaced by an empty object, so every lookup
    // falls to its default.
    const Json& ts = given != die.raw.end() && given->is_object() ? *given : none;
    const std::vector<uint64_t> t0 = JsonWords(ts, "t0"), counter = JsonWords(ts, "counter"),
                                freq = JsonWords(ts, "freq"), packed_time = JsonWords(ts, "packed_time");
    // Arrays shorter than the core count fall back to the default per core. Values are cut to 32
    // bits, and JsonWords has already turned non-unsigned entries into 0.
    auto pick = [](const std::vector<uint64_t>& v, size_t i, uint64_t dflt) {
        return static_cast<uint32_t>(i < v.size() ? v[i] : dflt);
    };
    for (size_t i = 0; i < ZVTOOLS_TIME_SYNC_CORES; ++i) {
        // The defaults are t0 = ns/100, counter = ns cut to 32 bits, and freq = 1,000,000,000.
        rec.core[i].t0 = pick(t0, i, ns / 100);
        rec.core[i].counter = pick(counter, i, ns);
        rec.core[i].freq = pick(freq, i, 1000000000u);
        rec.core[i].packed_time = pick(packed_time, i, packed);
    }
    const auto host = ts.find("host_ns");
    // host_ns is taken from the description only when it is an unsigned number.
    rec.host_ns = host != ts.end() && host->is_number_unsigned() ? host->get<uint64_t>() : static_cast<uint64_t>(wall);
    std::vector<uint8_t> out(sizeof rec);
    std::memcpy(out.data(), &rec, sizeof rec);
    return out;
}

int TimeSync(Call& call)
{
    SMI_IOCTL_TRANS_DATA_s rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    const DieSpec* die = DieOr(call, rec.die_index);
    if (die == nullptr) return -ENODEV;
    call.Field("sub=" + std::to_string(rec.flag));
    if (!HasCategory(call, zvtools::kCategoryPerfMonitor)) return -EPERM;
    if (rec.read_buf.buf == 0) return -EINVAL;
    const std::vector<uint8_t> out = TimeSyncRecord(*die);
    // Only as much of the record as fits in read_buf is copied, so a shorter buffer gets a prefix.
    std::memcpy(Ptr(rec.read_buf.buf), out.data(), std::min<size_t>(out.size(), rec.read_buf.buf_size));
    return 0;
}

int Debugger(Call& call)
{
    zvtools_debugger_msg_s rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    // No die is looked up, and the message payload is never touched. Only the category and a
    // non-null buffer are checked.
    call.Field("word=" + std::to_string(rec.word));
    if (!HasCategory(call, zvtools::kCategoryDebugger)) return -EPERM;
    return rec.buf == 0 ? -EINVAL : 0;
}

}  // namespace

namespace {

// ---- firmware upgrade and log status -----------------------------------------

std::string VersionText(const DieSpec& die, const char* key, const char* fallback)
{
    // The die description's string member is used; a missing or non-string member gives the
    // fallback.
    auto it = die.raw.find(key);
    return it != die.raw.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

int BmcuXspiVersion(Call& call)
{
    bmcu_xspi_ver rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    const DieSpec* die = DieOr(call, rec.die_index);
    if (die == nullptr) return -ENODEV;
    SetText(rec.bmcu_active, VersionText(*die, "bmcu_active", "BMCU 1.2.0"));
    SetText(rec.bmcu_backup, VersionText(*die, "bmcu_backup", "BMCU 1.1.9"));
    // The xpi_ver fields are filled from the "xspi_ver1" and "xspi_ver2" keys.
    SetText(rec.xpi_ver1, VersionText(*die, "xspi_ver1", "XSPI 2.0.1"));
    SetText(rec.xpi_ver2, VersionText(*die, "xspi_ver2", "XSPI 2.0.0"));
    WriteArg(call, rec);
    return 0;
}

int StartUpgrade(Call& call, int kind)
{
    // The image record's head; the image bytes that follow are not read.
    flash_bmcu_xspi head;
    if (call.arg == nullptr) return -EFAULT;
    // Only the bytes before the image member are copied into head.
    std::memcpy(&head, call.arg, offsetof(flash_bmcu_xspi, image));
    if (DieOr(call, head.die_index) == nullptr) return -ENODEV;
    call.Field("kind=" + std::to_string(kind));
    call.Field("len=" + std::to_string(head.buf_size));
    if (head.buf_size == 0) return -EINVAL;
    std::shared_ptr<DieExtra> extra = ExtraOf(call.rt, head.die_index);
    std::lock_guard<std::mutex> lock(extra->mu);
    // A running upgrade (0 to 99) makes a new start fail with -EBUSY. A negative value, or 100
    // when finished, lets it restart at 0.
    if (extra->upgrade_progress[kind] >= 0 && extra->upgrade_progress[kind] < 100) return -EBUSY;
    extra->upgrade_progress[kind] = 0;
    return 0;
}

// Kind 0 is the BMCU slot and kind 1 the XSPI slot of upgrade_progress.
int BmcuUpgrade(Call& call) { return StartUpgrade(call, 0); }
int XspiUpgrade(Call& call) { return StartUpgrade(call, 1); }

// Each query moves a running upgrade on; the status word is the percentage.
int UpgradeProgress(Call& call)
{
    zvtools_upgrade_status_s rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    if (DieOr(call, rec.die_index) == nullptr) return -ENODEV;
    call.Field("kind=" + std::to_string(rec.kind));
    // Only kinds 0 and 1 exist, matching the two upgrade slots.
    if (rec.kind > 1) return -EINVAL;
    std::shared_ptr<DieExtra> extra = ExtraOf(call.rt, rec.die_index);
    {
        std::lock_guard<std::mutex> lock(extra->mu);
        int& p = extra->upgrade_progress[rec.kind];
        // The status is reported before the step, so queries after a start return 0, 50, 100 and
        // then 100 again. A negative value reports 0 and does not advance.
        rec.status = p < 0 ? 0 : static_cast<uint32_t>(p);
        if (p >= 0 && p < 100) p = std::min(100, p + kUpgradeStep);
    }
    WriteArg(call, rec);
    return 0;
}

int FwImageUpdate(Call& call)
{
    zvtools_fw_update_s rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    if (DieOr(call, rec.die_index) == nullptr) return -ENODEV;
    call.Field("type=" + std::to_string(rec.type));
    call.Field("len=" + std::to_string(rec.length));
    // Only types 5 and 6 are accepted. The image bytes are never read; only the type and length
    // are kept, under the die's mutex.
    if (rec.image == 0 || rec.length == 0 || (rec.type != 5 && rec.type != 6)) return -EINVAL;
    std::shared_ptr<DieExtra> extra = ExtraOf(call.rt, rec.die_index);
    std::lock_guard<std::mutex> lock(extra->mu);
    extra->last_fw_type = rec.type;
    extra->last_fw_length = rec.length;
    return 0;
}

int LogStatusRead(Call& call)
{
    zvtools_log_status_s rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    if (DieOr(call, rec.die_index) == nullptr) return -ENODEV;
    if (!HasCategory(call, zvtools::kCategoryLogStatus)) return -EPERM;
    if (rec.buf == 0) return -EINVAL;
    static const char kText[] = "log status: ok";
    // sizeof includes the terminating NUL, so 15 bytes are written.
    std::memcpy(Ptr(rec.buf), kText, sizeof kText);
    return 0;
}

// ---- DDR test ------------------------------------------------------------------

int DdrTest(Call& call)
{
    SMI_IOCTL_TRANS_DATA_s rec;
    if (!ReadArg(call, &rec)) return -EFAULT;
    if (DieOr(call, rec.die_index) == nullptr) return -ENODEV;
    constexpr size_t kBuf = ZVTOOLS_DDR_TEST_BUF;
    if (rec.write_buf.buf == 0 || rec.read_buf.buf == 0 || rec.write_buf.buf_size < kBuf ||
        rec.read_buf.buf_size < kBuf)
        return -EINVAL;
    std::vector<uint8_t> cmd(kBuf);
    // The command is copied, edited in place and written to read_buf in full, which leaves
    // write_buf unchanged.
    std::memcpy(cmd.data(), Ptr(rec.write_buf.buf), kBuf);
    uint32_t kind = 0, size = 0;
    std::memcpy(&kind, cmd.data() + offsetof(zvtools_ddr_test_cmd_s, kind), 4);
    // size comes from the size member of block a inside the command.
    std::memcpy(&size, cmd.data() + offsetof(zvtools_ddr_test_cmd_s, a) + offsetof(zvtools_ddr_test_block_s, size), 4);
    call.Field("kind=" + std::to_string(kind));
    call.Field("size=" + std::to_string(size));
    // Kind 1 creates a memfd of size bytes and stores its descriptor at
    // ZVTOOLS_DDR_TEST_FD_OFFSET. The descriptor is left open for the caller.
    if (kind == 1) {
        if (size == 0 || size > kMaxTransfer) return -EINVAL;
        int fd = memfd_create("zvsim-ddr-test", MFD_CLOEXEC);
        if (fd < 0) return -errno;
        if (ftruncate(fd, size) != 0) {
            close(fd);
            return -EINVAL;
        }
        std::memcpy(cmd.data() + ZVTOOLS_DDR_TEST_FD_OFFSET, &fd, 4);
    } else if (kind == 3 || kind == 4 || kind == 5) {
        uint32_t suc = 1, fail = 0;
        std::memcpy(cmd.data() + offsetof(zvtools_ddr_test_cmd_s, suc_cnt), &suc, 4);
        std::memcpy(cmd.data() + offsetof(zvtools_ddr_test_cmd_s, fail_cnt), &fail, 4);
    } else {
        return -EINVAL;
    }
    std::memcpy(Ptr(rec.read_buf.buf), cmd.data(), kBuf);
    // errcode is cleared and the record written back, in addition to the reply in read_buf.
    rec.errcode = 0;
    WriteArg(call, rec);
    return 0;
}

// Read/write 2 reuse the handlers of read/write, and send and receive both go to Debugger.
const RequestRow kServiceRows[] = {
    {req::kRegBufRead, "register buffer read", RegBufRead},
    {req::kRegBufWrite, "register buffer write", RegBufWrite},
    {req::kRegBufRead2, "register buffer read 2", RegBufRead},
    {req::kRegBufWrite2, "register buffer write 2", RegBufWrite},
    {req::kDmaAlloc, "DMA buffer set-up", DmaAllocate},
    {req::kDmaTransfer, "DMA transfer", DmaTransfer},
    {req::kDirectDma, "direct DMA", DmaDirectTransfer},
    {req::kPerfMonitor, "performance monitor", PerfMonitorWrite},
    {req::kProfilerCheckpoint, "profiler checkpoint", Checkpoint},
    {req::kCoreTimeSync, "core time sync", TimeSync},
    {req::kDebuggerSend, "debugger message send", Debugger},
    {req::kDebuggerRecv, "debugger message receive", Debugger},
    {req::kBmcuXspiVersion, "BMCU/XSPI version", BmcuXspiVersion},
    {req::kBmcuUpdate, "BMCU upgrade", BmcuUpgrade},
    {req::kXspiUpdate, "XSPI upgrade", XspiUpgrade},
    {req::kUpgradeStatus, "upgrade status", UpgradeProgress},
    {req::kFwUpdate, "firmware upgrade", FwImageUpdate},
    {req::kLogStatus, "firmware log status", LogStatusRead},
    {req::kDdrTest, "DDR test", DdrTest},
};
// The rows are registered under "ctl" when this object is constructed during static
// initialisation.
const RequestRegistrar kRegisterServiceRows("ctl", kServiceRows);

}  // namespace
}  // namespace zvsim
