// The Zuvuri driver's requests on the card video node and the render node,
// keyed on their raw numbers (no direction or size bits). Each row says how
// the request carries its argument (a record of known size, the caller's
// pointer passed through, the value itself, nothing) and, where the
// simulator answers more than the default result 0, its handler. A request
// the die's "video_node.answers" scripts is answered from there instead.
// The trace line carries the record's bytes as passed (bytes=<hex>), or the
// argument (arg=0x...).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "handler_util.h"
#include "video_node.h"
#include "zuvuri_uapi.h"
#include "zvcc_node.h"

namespace zvsim {
namespace {

namespace zr = zuvuri::req;

// kRecord: the argument points to a record of the row's size, which is traced and may be read and
// written. kPointer: the argument must be non-null but is not read. kValue: the argument is the
// value itself and is never dereferenced.
enum class Arg { kRecord, kPointer, kValue };

// A request, how its argument travels and what answers it (null: result 0).
struct ZuvuriRow {
    unsigned long request;
    const char* name;
    Arg arg;
    size_t size;  // bytes of a record
    int (*answer)(Call& call, VideoDie& video);
};

// Throws when the descriptor's die index has no entry in the host description.
const DieSpec& DieOf(const Call& call)
{
    const DieSpec* die = DieAt(call.rt.host(), call.fds.die);
    if (die == nullptr) throw std::runtime_error("no die behind the video node");
    return *die;
}

// Copies sizeof(T) bytes from call.arg. Callers rely on Serve having refused a null record and on
// the row size matching T.
template <typename T>
T In(const Call& call)
{
    T r;
    std::memcpy(&r, call.arg, sizeof r);
    return r;
}

// The (device, inode) pair identifies the open file rather than the descriptor number, so a
// duplicated descriptor maps to the same buffer. When fstat fails, ok is false and the zeroed pair
// must not be used.
std::pair<dev_t, ino_t> FileKey(int fd, bool* ok)
{
    struct stat st {};
    *ok = ::fstat(fd, &st) == 0;
    return {st.st_dev, st.st_ino};
}

// ---- buffers ----

// A record naming a handle: the object's answer filled in, or ENOENT.
template <typename R, typename Fill>
int OnObject(Call& call, VideoDie& v, Fill fill)
{
    // An unknown handle returns -ENOENT without writing the record back.
    auto r = In<R>(call);
    auto it = v.objects.find(r.handle);
    if (it == v.objects.end()) return -ENOENT;
    fill(r, it->second);
    WriteArg(call, r);
    return 0;
}

int Flink(Call& call, VideoDie& v)
{
    return OnObject<zuvuri::GemName>(call, v, [&](zuvuri::GemName& r, VideoDie::Object& o) {
        // A name is assigned once per object, so repeated flinks return the same name. Names
        // already taken, for example from the spec, are skipped: with next_name 5 and names 5 and
        // 6 in use, the object gets 7 and next_name becomes 8.
        if (o.name == 0) {
            while (v.names.count(v.next_name) != 0) ++v.next_name;
            o.name = v.next_name++;
            v.names[o.name] = r.handle;
        }
        r.name = o.name;
    });
}

int OpenZuvuri(Call& call, VideoDie& v)
{
    auto r = In<zuvuri::GemOpen>(call);
    auto it = v.names.find(r.name);
    if (it == v.names.end()) return -ENOENT;
    r.handle = it->second;
    r.size = v.objects[it->second].size;
    WriteArg(call, r);
    return 0;
}

// A new descriptor naming the buffer of handle h.
int NewPrime(VideoDie& v, uint32_t h, bool cloexec)
{
    // Each export gets its own memfd and therefore its own inode, whose key maps back to the
    // handle in primes. The file's contents are never sized or written here.
    const int fd = memfd_create("zvsim-prime", cloexec ? MFD_CLOEXEC : 0);
    if (fd < 0) return -errno;
    bool ok = false;
    const auto key = FileKey(fd, &ok);
    if (!ok) {
        // errno is saved before close, which may overwrite it.
        const int err = errno;
        ::close(fd);
        return -err;
    }
    v.primes[key] = h;
    return fd;
}

// Handle 0 (memory the runtime allocated, which the driver does not hold)
// is exported as a buffer of its own.
int Export(Call& call, VideoDie& v)
{
    auto r = In<zuvuri::PrimeHandle>(call);
    uint32_t h = r.handle;
    // Each export of handle 0 creates a new, default object under the next free handle.
    if (h == 0) {
        h = v.next_handle++;
        v.objects[h] = VideoDie::Object{};
    } else if (v.objects.count(h) == 0) {
        return -ENOENT;
    }
    // O_CLOEXEC in the request's flags becomes MFD_CLOEXEC on the new descriptor.
    const int fd = NewPrime(v, h, (r.flags & O_CLOEXEC) != 0);
    if (fd < 0) return fd;
    r.fd = fd;
    WriteArg(call, r);
    return 0;
}

// The handle a descriptor names, or 0.
uint32_t HandleOf(VideoDie& v, int fd)
{
    bool ok = false;
    const auto key = FileKey(fd, &ok);
    // Import and FdAddress treat 0 as failure: fstat failed, or the descriptor was not made by
    // NewPrime.
    if (!ok) return 0;
    auto it = v.primes.find(key);
    return it == v.primes.end() ? 0 : it->second;
}

int Import(Call& call, VideoDie& v)
{
    auto r = In<zuvuri::PrimeHandle>(call);
    const uint32_t h = HandleOf(v, r.fd);
    if (h == 0) return -EINVAL;
    r.handle = h;
    WriteArg(call, r);
    return 0;
}

int Address(Call& call, VideoDie& v)
{
    return OnObject<zuvuri::GemAddress>(
        call, v, [](zuvuri::GemAddress& r, const VideoDie::Object& o) { r.address = o.address; });
}

int Busy(Call& call, VideoDie& v)
{
    return OnObject<zuvuri::GemBusy>(call, v,
                                     [](zuvuri::GemBusy& r, const VideoDie::Object& o) { r.busy = o.busy ? 1 : 0; });
}

int FdAddress(Call& call, VideoDie& v)
{
    auto fd = In<uint64_t>(call);
    // Values above INT32_MAX are refused before the narrowing cast to int. The 8-byte address is
    // written back over the descriptor number.
    const uint32_t h = fd > INT32_MAX ? 0 : HandleOf(v, static_cast<int>(fd));
    if (h == 0) return -EINVAL;
    const uint64_t address = v.objects[h].address;
    WriteArg(call, address);
    return 0;
}

int PtrAddress(Call&, VideoDie&) { return -EINVAL; }  // no user pointer has a device address here

// The configured value is the request's return value; no record is written (kValue rows).
int HwConfig(Call& call, VideoDie&) { return DieOf(call).video_node.hwcfg; }
int SliceCount(Call& call, VideoDie&) { return DieOf(call).video_node.slices; }

// ---- metadata ----

// The descriptor of h's metadata buffer kept for queries (still open and
// still naming it), or a new one.
int MetaBufferFd(VideoDie& v, uint32_t buffer)
{
    auto it = v.exported.find(buffer);
    // A cached number may have been closed, or reused by an unrelated file. It is reused only if
    // it is still open and its inode still maps to this buffer; otherwise a new close-on-exec
    // descriptor replaces it in the cache.
    if (it != v.exported.end() && fcntl(it->second, F_GETFD) >= 0 && HandleOf(v, it->second) == buffer) {
        return it->second;
    }
    const int fd = NewPrime(v, buffer, true);
    if (fd >= 0) v.exported[buffer] = fd;
    return fd;
}

int MetaQuery(Call& call, VideoDie& v)
{
    auto r = In<zuvuri::GemMeta>(call);
    auto it = v.metas.find(r.handle);
    if (it == v.metas.end()) return -ENOENT;
    // The stored descriptor words are copied first. When the slot has a metadata buffer, word
    // kMetaDescFd is then overwritten with a live descriptor for it.
    std::copy(it->second.desc.begin(), it->second.desc.end(), r.desc);
    if (it->second.buffer != 0) {
        const int fd = MetaBufferFd(v, it->second.buffer);
        if (fd < 0) return fd;
        r.desc[zuvuri::kMetaDescFd] = static_cast<uint32_t>(fd);
    }
    WriteArg(call, r);
    return 0;
}

int MetaUpdate(Call& call, VideoDie& v)
{
    // Builds a fresh Meta from the record's descriptor words only, so its other members keep
    // Meta's defaults. It accepts any handle and writes nothing back.
    auto r = In<zuvuri::GemMeta>(call);
    VideoDie::Meta m;
    std::copy(r.desc, r.desc + zuvuri::kMetaDescWords, m.desc.begin());
    v.metas[r.handle] = m;
    return 0;
}

// ---- clients ----

int AddClient(Call& call, VideoDie& v)
{
    // The new id is the request's return value and is also traced; the record is neither read nor
    // written.
    const uint32_t id = v.next_client++;
    v.clients.insert(id);
    call.Field("client=" + std::to_string(id));
    return static_cast<int>(id);
}

int RemoveClient(Call& call, VideoDie& v)
{
    auto r = In<zuvuri::ClientRemove>(call);
    // An unknown id, or one already removed, gives -EINVAL.
    return v.clients.erase(r.id) != 0 ? 0 : -EINVAL;
}

// ---- card memory ----

int DeviceMemory(Call& call, VideoDie&)
{
    auto r = In<zuvuri::DeviceMemory>(call);
    const DieSpec& die = DieOf(call);
    // Direction 0 copies host memory into the card and 1 copies card memory into the host.
    if (r.direction > 1) return -EINVAL;
    const uint64_t total = die.zvcc_node.soc.ddr_total_size;
    // Written as a subtraction so that address plus size cannot overflow. With total 0x1000,
    // address 0xF00 and size 0x200, 0x200 > 0x100 gives -EFAULT.
    if (r.device_address > total || r.size > total - r.device_address) return -EFAULT;
    int err = 0;
    std::shared_ptr<ZvccDie> mem = DieMemory(call.rt, die, &err);
    if (!mem) return -err;
    auto* p = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(r.host_pointer));
    size_t left = r.size;
    off_t off = static_cast<off_t>(r.device_address);
    // Loops over short transfers and retries on EINTR. A zero-byte transfer means the backing file
    // ended early and gives -EFAULT.
    while (left > 0) {
        const ssize_t n =
            r.direction == 0 ? pwrite(CardMemoryFd(*mem), p, left, off) : pread(CardMemoryFd(*mem), p, left, off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        if (n == 0) return -EFAULT;
        p += n;
        off += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

// ---- register windows: a base and a size per core ----

// Window bases: encoder cores from 0x10000000, DEC400 cores from 0x20000000,
// 1 MiB apart; every window is 64 KiB.
constexpr uint64_t kEncWindows = 0x10000000, kDec400Windows = 0x20000000, kWindowStride = 0x100000;
constexpr uint32_t kWindowSize = 0x10000;

// Reads a 64-bit core number and writes back the 8-byte base. Encoder core 3 gives 0x10000000 + 3
// * 0x100000 = 0x10300000. Only cores 0 to 255 are accepted.
template <uint64_t Base>
int WindowBase(Call& call, VideoDie&)
{
    const auto core = In<uint64_t>(call);
    if (core >= 256) return -EINVAL;
    const uint64_t base = Base + core * kWindowStride;
    WriteArg(call, base);
    return 0;
}

// Reads a 32-bit core number and writes the 4-byte window size over it; encoder and DEC400 rows
// share this handler.
int WindowSize(Call& call, VideoDie&)
{
    const auto core = In<uint32_t>(call);
    if (core >= 256) return -EINVAL;
    WriteArg(call, kWindowSize);
    return 0;
}

int DecRegSize(Call& call, VideoDie&)
{
    auto r = In<zuvuri::RegSize>(call);
    r.size = kWindowSize;
    WriteArg(call, r);
    return 0;
}

// Record sizes of requests whose argument is a bare 32- or 64-bit word.
constexpr size_t kU32 = 4, kU64 = 8;

// The size of a kRecord row fixes how many bytes are traced and bounds scripted writes. A row
// without a handler returns 0 and leaves its argument untouched, unless a script answers it.
const ZuvuriRow kZuvuri[] = {
    {zr::kGemFlink, "global name", Arg::kRecord, sizeof(zuvuri::GemName), Flink},
    {zr::kGemOpen, "open by name", Arg::kRecord, sizeof(zuvuri::GemOpen), OpenZuvuri},
    {zr::kPrimeExport, "PRIME export", Arg::kRecord, sizeof(zuvuri::PrimeHandle), Export},
    {zr::kPrimeImport, "PRIME import", Arg::kRecord, sizeof(zuvuri::PrimeHandle), Import},
    {zr::kGemAddress, "device address", Arg::kRecord, sizeof(zuvuri::GemAddress), Address},
    {zr::kHwConfig, "hardware configuration", Arg::kValue, 0, HwConfig},
    {zr::kGemBusy, "busy", Arg::kRecord, sizeof(zuvuri::GemBusy), Busy},
    {zr::kFdAddress, "descriptor to address", Arg::kRecord, kU64, FdAddress},
    {zr::kPtrAddress, "pointer to address", Arg::kRecord, kU64, PtrAddress},
    {zr::kMetaQuery, "metadata query", Arg::kRecord, sizeof(zuvuri::GemMeta), MetaQuery},
    {zr::kMetaUpdate, "metadata update", Arg::kRecord, sizeof(zuvuri::GemMeta), MetaUpdate},
    {zr::kClientAdd, "add client", Arg::kRecord, sizeof(zuvuri::ClientAdd), AddClient},
    {zr::kClientRemove, "remove client", Arg::kRecord, sizeof(zuvuri::ClientRemove), RemoveClient},
    {zr::kSliceCount, "slice count", Arg::kValue, 0, SliceCount},
    {zr::kDeviceMemory, "device memory", Arg::kRecord, sizeof(zuvuri::DeviceMemory), DeviceMemory},

    {zr::kEncCoreCount, "encoder cores", Arg::kPointer, 0, nullptr},
    {zr::kEncRegBase, "encoder window base", Arg::kRecord, kU64, WindowBase<kEncWindows>},
    {zr::kEncRegSize, "encoder window size", Arg::kRecord, kU32, WindowSize},
    {zr::kEncReserve, "encoder reserve", Arg::kPointer, 0, nullptr},
    {zr::kEncRelease, "encoder release", Arg::kPointer, 0, nullptr},

    {zr::kDecRegSize, "decoder register size", Arg::kRecord, sizeof(zuvuri::RegSize), DecRegSize},
    {zr::kDecMulticoreBase, "decoder multicore base", Arg::kPointer, 0, nullptr},
    {zr::kDecCoreCount, "decoder cores", Arg::kPointer, 0, nullptr},
    {zr::kDecPushRegs, "decoder push registers", Arg::kRecord, sizeof(zuvuri::RegTransfer), nullptr},
    {zr::kDecReserve, "decoder reserve", Arg::kRecord, kU32, nullptr},
    {zr::kDecRelease, "decoder release", Arg::kPointer, 0, nullptr},
    {zr::kDecWaitPull, "decoder wait and pull", Arg::kRecord, sizeof(zuvuri::RegTransfer), nullptr},
    {zr::kDecPullRegs, "decoder pull registers", Arg::kRecord, sizeof(zuvuri::RegTransfer), nullptr},
    {zr::kDecWaitIrq, "decoder wait interrupt", Arg::kPointer, 0, nullptr},
    {zr::kDecAsicId, "decoder ASIC id", Arg::kRecord, sizeof(zuvuri::AsicId), nullptr},
    {zr::kDecCoreId, "decoder core id", Arg::kPointer, 0, nullptr},
    {zr::kDecWriteRegs, "decoder write registers", Arg::kPointer, 0, nullptr},
    {zr::kDecReadRegs, "decoder read registers", Arg::kRecord, sizeof(zuvuri::RegRead), nullptr},
    {zr::kDecHwBuildId, "decoder build id", Arg::kPointer, 0, nullptr},
    {zr::kDecPollIrq, "decoder poll interrupt", Arg::kPointer, 0, nullptr},

    {zr::kVcmdSetDecoder, "set decoder", Arg::kValue, 0, nullptr},
    {zr::kVcmdBufParams, "command buffer parameters", Arg::kPointer, 0, nullptr},
    {zr::kVcmdParams, "command parameters", Arg::kPointer, 0, nullptr},
    {zr::kVcmdReserve, "reserve command buffer", Arg::kPointer, 0, nullptr},
    {zr::kVcmdLinkRun, "link and run command buffer", Arg::kPointer, 0, nullptr},
    {zr::kVcmdWait, "wait command buffer", Arg::kPointer, 0, nullptr},
    {zr::kVcmdRelease, "release command buffer", Arg::kPointer, 0, nullptr},
    {zr::kVcmdPoll, "poll command buffer", Arg::kPointer, 0, nullptr},
    {zr::kVcmdConfig, "command buffer configuration", Arg::kRecord, kU32, nullptr},
    {zr::kVcmdFrameBuf, "frame buffer", Arg::kPointer, 0, nullptr},
    {zr::kVcmdIdParams, "command id parameters", Arg::kPointer, 0, nullptr},
    {zr::kChannelConfig, "configure core channel", Arg::kPointer, 0, nullptr},
    {zr::kDieId, "die id", Arg::kPointer, 0, nullptr},
    {zr::kWorkMode, "work mode", Arg::kPointer, 0, nullptr},
    {zr::kChannelRelease, "release core channel", Arg::kValue, 0, nullptr},

    {zr::kCacheIoConfig, "cache I/O configuration", Arg::kPointer, 0, nullptr},
    {zr::kCacheMulticoreBase, "cache multicore base", Arg::kPointer, 0, nullptr},
    {zr::kCacheRegSize, "cache register size", Arg::kValue, 0, nullptr},
    {zr::kCacheReserve, "cache reserve", Arg::kRecord, kU64, nullptr},
    {zr::kCacheRelease, "cache release", Arg::kValue, 0, nullptr},
    {zr::kCacheCoreCount, "cache cores", Arg::kValue, 0, nullptr},
    {zr::kCacheAbortWait, "cache abort wait", Arg::kValue, 0, nullptr},

    {zr::kDec400RegSize, "DEC400 window size", Arg::kRecord, kU32, WindowSize},
    {zr::kDec400WriteReg, "DEC400 write register", Arg::kRecord, sizeof(zuvuri::Dec400Reg), nullptr},
    {zr::kDec400ReadReg, "DEC400 read register", Arg::kRecord, sizeof(zuvuri::Dec400Reg), nullptr},
    {zr::kDec400PushReg, "DEC400 push register", Arg::kRecord, sizeof(zuvuri::Dec400Push), nullptr},
    {zr::kDec400RegBase, "DEC400 window base", Arg::kRecord, kU64, WindowBase<kDec400Windows>},
};

// Serve is registered only with this table's request numbers, so a miss throws logic_error.
const ZuvuriRow& RowOf(unsigned long request)
{
    for (const ZuvuriRow& row : kZuvuri) {
        if (row.request == request) return row;
    }
    throw std::logic_error("request without a row");
}

// Two lowercase digits per byte in memory order; bytes 0x0a, 0x00 give "0a00".
std::string HexBytes(const void* p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    const auto* b = static_cast<const uint8_t*>(p);
    std::string out(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kDigits[b[i] >> 4];
        out[2 * i + 1] = kDigits[b[i] & 0xf];
    }
    return out;
}

// A scripted answer: its bytes into the record (never past a known record),
// then its result.
int Scripted(Call& call, const ZuvuriRow& row, const VideoAnswer& a)
{
    // kValue rows are never written. kRecord rows are bounded by their size: with size 8 and at 4,
    // four bytes fit but five give -EINVAL. kPointer rows have no known size and take any offset
    // and length.
    if (!a.out.empty() && row.arg != Arg::kValue) {
        const size_t limit = row.arg == Arg::kRecord ? row.size : SIZE_MAX;
        if (a.at > limit || a.out.size() > limit - a.at) return -EINVAL;
        std::memcpy(static_cast<uint8_t*>(call.arg) + a.at, a.out.data(), a.out.size());
    }
    call.Field("scripted");
    return a.result;
}

int Serve(Call& call)
{
    // The trace field is added before any check, so failing calls are traced too.
    const ZuvuriRow& row = RowOf(call.request);
    if (row.arg == Arg::kRecord) {
        if (call.arg == nullptr) return -EFAULT;
        call.Field("bytes=" + HexBytes(call.arg, row.size));
    } else {
        call.Field("arg=" + Hex(reinterpret_cast<uintptr_t>(call.arg)));
    }
    // kValue rows accept a null argument, because the argument is a number.
    if (row.arg == Arg::kPointer && call.arg == nullptr) return -EFAULT;
    const VideoNodeSpec& spec = DieOf(call).video_node;
    // A scripted answer overrides the handler, and also the default 0 of rows without one.
    if (auto a = spec.answers.find(call.request); a != spec.answers.end()) return Scripted(call, row, a->second);
    if (row.answer == nullptr) return 0;
    int err = 0;
    std::shared_ptr<VideoDie> video = VideoOf(call.rt, call.fds.die, &err);
    if (!video) return -err;
    // Handlers share the die's objects, names, primes and counters, so each runs under the die's
    // mutex.
    std::lock_guard<std::mutex> lock(video->mu);
    return row.answer(call, *video);
}

// The table's rows for the registry: every request is served by Serve.
const std::vector<RequestRow>& Rows()
{
    // The function-local static builds the rows on first use, whatever the order in which files'
    // static objects are initialized.
    static const std::vector<RequestRow>* rows = [] {
        auto* v = new std::vector<RequestRow>;  // never destroyed: the registry points into it
        for (const ZuvuriRow& row : kZuvuri) v->push_back({row.request, row.name, Serve});
        return v;
    }();
    return *rows;
}

struct Register {
    Register()
    {
        // The same rows serve both the card video node and the render node.
        for (const char* node : {"zv_video", "renderD"}) Registry::Get().AddRows(node, Rows().data(), Rows().size());
    }
} const kRegister;

}  // namespace
}  // namespace zvsim
