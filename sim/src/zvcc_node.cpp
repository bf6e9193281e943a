// The runtime node /dev/zvcc<a> of each die (a: the die's position among all
// dies of the host). Its descriptor is the die's card memory, a sparse memfd
// shared by every open in the process: positioned reads and writes at offset
// = card address and the mapping of the video region need no interception.
// Only the requests are answered here, one row each.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "devfs.h"
#include "handler_util.h"
#include "real.h"
#include "zvcc_node.h"
#include "zvcc_uapi.h"

namespace zvsim {

// A queued run output and when it is there.
struct ZvccOutput {
    zvcc_out_desc_s desc;
    std::chrono::steady_clock::time_point ready;
};

// Behind one die's runtime node: its card memory, the driver's
// sub-allocators of the shared-memory zones, the registered operators and
// the queued run outputs (all guarded by mu; `out` is signalled when an
// output is queued).
struct ZvccDie {
    explicit ZvccDie(int fd) : memfd(fd) {}
    ~ZvccDie() { real::close(memfd); }
    const int memfd;
    std::mutex mu;
    std::condition_variable out;
    std::map<uint32_t, std::map<uint64_t, uint64_t>> used;  // zone -> {address, size}
    uint32_t next_vdsp = 0;
    // (kind, id words) -> {device address, size}
    std::map<std::array<uint32_t, 5>, std::pair<uint64_t, uint64_t>> operators;
    std::deque<ZvccOutput> outputs;
    std::set<uint32_t> models;  // entry addresses of the loaded model images
};

namespace {

bool MatchZvcc(const char* path, uint32_t* minor) { return MatchNumberedPath(path, ZVCC_NODE_PREFIX, minor); }

const DieSpec* FindDie(const Host& host, uint32_t ai_id) { return DieAt(host, ai_id); }

}  // namespace

const DieSpec* DieAt(const Host& host, uint32_t ai_id)
{
    for (const DeviceSpec& d : host.devices) {
        for (const DieSpec& die : d.dies) {
            if (die.ai_id == ai_id) return &die;
        }
    }
    return nullptr;
}

int CardMemoryFd(const ZvccDie& die) { return die.memfd; }

std::shared_ptr<ZvccDie> DieMemory(HostRuntime& rt, const DieSpec& die, int* err)
{
    DieState& s = rt.State(die);
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.zvcc) {
        const std::string name = "zvcc" + std::to_string(die.ai_id);
        const int fd = MemoryFile(name.c_str(), static_cast<off_t>(die.zvcc_node.soc.ddr_total_size), true);
        if (fd < 0) {
            *err = -fd;
            return nullptr;
        }
        s.zvcc = std::make_shared<ZvccDie>(fd);
    }
    return s.zvcc;
}

namespace {

int OpenZvcc(HostRuntime& rt, uint32_t minor, int flags)
{
    const DieSpec* die = FindDie(rt.host(), minor);
    if (die == nullptr || !die->zvcc.in_dev || die->zvcc.name != "zvcc" + std::to_string(minor)) return -ENOENT;
    int err = 0;
    std::shared_ptr<ZvccDie> mem = DieMemory(rt, *die, &err);
    if (!mem) return -err;
    const int fd = fcntl(mem->memfd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
    return fd < 0 ? -errno : fd;
}

const NodeType kZvccNode = {"zvcc", MatchZvcc, OpenZvcc, true};
const NodeRegistrar kRegisterZvccNode(&kZvccNode);

// The die and its node description behind the call's descriptor.
const DieSpec& Die(const Call& call)
{
    const DieSpec* die = FindDie(call.rt.host(), call.fds.minor);
    if (die == nullptr) throw std::runtime_error("no die behind the runtime node");
    return *die;
}
const ZvccNodeSpec& Node(const Call& call) { return Die(call).zvcc_node; }

std::shared_ptr<ZvccDie> Memory(const Call& call)
{
    int err = 0;
    std::shared_ptr<ZvccDie> mem = DieMemory(call.rt, Die(call), &err);
    if (!mem) throw std::runtime_error("no card memory: " + std::string(std::strerror(err)));
    return mem;
}

template <typename T>
int ReplyRecord(const Call& call, const T& record)
{
    if (call.arg == nullptr) return -EFAULT;
    WriteArg(call, record);
    return 0;
}

int RdVersion(Call& call)
{
    const uint32_t v = Node(call).version;
    call.Field("dev=" + std::to_string(call.fds.minor));
    call.Field("version=" + std::to_string(v >> 16 & 0xFF) + "." + std::to_string(v >> 8 & 0xFF) + "." +
               std::to_string(v & 0xFF));
    return ReplyRecord(call, v);
}

int RdFwStatus(Call& call) { return ReplyRecord(call, Node(call).fw_status); }

int RdSoc(Call& call)
{
    call.Field("dev_type=" + std::to_string(Node(call).soc.dev_type));
    return ReplyRecord(call, Node(call).soc);
}

// One row of a resource table by the index in the record's first word.
template <typename T, std::vector<T> ZvccNodeSpec::*Table>
int ReadRow(Call& call)
{
    if (call.arg == nullptr) return -EFAULT;
    uint32_t index = 0;
    std::memcpy(&index, call.arg, sizeof index);
    call.Field("index=" + std::to_string(index));
    const std::vector<T>& table = Node(call).*Table;
    if (index >= table.size()) return -EINVAL;
    return ReplyRecord(call, table[index]);
}

uint64_t RoundUp(uint64_t v, uint64_t unit) { return unit <= 1 ? v : (v + unit - 1) / unit * unit; }

// First fit inside [lo, hi) that keeps the alignment and does not cross a
// boundary multiple.
bool Fit(const std::map<uint64_t, uint64_t>& used, uint64_t lo, uint64_t hi, uint64_t size, uint64_t align,
         uint64_t boundary, uint64_t* out)
{
    if (boundary != 0 && size > boundary) return false;
    uint64_t start = lo;
    for (;;) {
        start = RoundUp(start, align);
        if (boundary != 0 && start / boundary != (start + size - 1) / boundary) {
            start = RoundUp(start + 1, boundary);
            continue;
        }
        if (start < lo || start > hi || hi - start < size) return false;
        auto next = used.upper_bound(start);
        if (next != used.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second > start) {
                start = prev->first + prev->second;
                continue;
            }
        }
        if (next != used.end() && next->first < start + size) {
            start = next->first + next->second;
            continue;
        }
        *out = start;
        return true;
    }
}

int ShmreAlloc(Call& call)
{
    zvcc_shmre_alloc_s r;
    if (!ReadArg(call, &r)) return -EFAULT;
    call.Field("zone=" + std::to_string(r.zone) + " size=" + Hex(r.size) + " align=" + Hex(r.alignment) +
               " boundary=" + Hex(r.boundary));
    const ZvccNodeSpec& node = Node(call);
    if (r.zone >= node.zones.size() || r.size == 0) return -EINVAL;
    std::shared_ptr<ZvccDie> mem = Memory(call);
    std::lock_guard<std::mutex> lock(mem->mu);
    const uint32_t zone_id = r.zone;
    std::map<uint64_t, uint64_t>& used = mem->used[zone_id];
    const zvcc_zone_s& zone = node.zones[zone_id];
    for (uint8_t b = 0; b < zone.bank_num && b < 4; ++b) {
        uint64_t addr = 0;
        if (Fit(used, zone.banks[b].base, zone.banks[b].base + zone.banks[b].size, r.size, r.alignment, r.boundary,
                &addr)) {
            used[addr] = r.size;
            r.addr = addr;
            call.note = "addr=" + Hex(addr);
            return ReplyRecord(call, r);
        }
    }
    return -ENOMEM;
}

int ShmreFree(Call& call)
{
    zvcc_shmre_free_s r;
    if (!ReadArg(call, &r)) return -EFAULT;
    call.Field("zone=" + std::to_string(r.zone) + " addr=" + Hex(r.addr));
    std::shared_ptr<ZvccDie> mem = Memory(call);
    std::lock_guard<std::mutex> lock(mem->mu);
    const uint32_t zone_id = r.zone;
    const uint64_t addr = r.addr;  // the record is packed: keys are copied out
    auto zone = mem->used.find(zone_id);
    if (zone == mem->used.end() || zone->second.erase(addr) == 0) return -EINVAL;
    return 0;
}

int DdrOverflow(Call&) { return 0; }

int DdrToBar(Call& call)
{
    zvcc_ddr_to_bar_s r;
    if (!ReadArg(call, &r)) return -EFAULT;
    call.Field("addr=" + Hex(r.ddr_addr));
    r.bar_addr = 0;
    for (const zvcc_bar_s& bar : Node(call).bars) {
        if (r.ddr_addr >= bar.ddr_base && r.ddr_addr - bar.ddr_base < bar.size) {
            r.bar_addr = bar.base + (r.ddr_addr - bar.ddr_base);
            break;
        }
    }
    return ReplyRecord(call, r);
}

int VdspGet(Call& call)
{
    const size_t n = Node(call).vdsp.size();
    std::shared_ptr<ZvccDie> mem = Memory(call);
    uint32_t index = 0;
    {
        std::lock_guard<std::mutex> lock(mem->mu);
        if (n != 0) index = mem->next_vdsp++ % static_cast<uint32_t>(n);
    }
    call.note = "vdsp=" + std::to_string(index);
    return ReplyRecord(call, index);
}

int VdspPut(Call& call)
{
    uint32_t index = 0;
    if (!ReadArg(call, &index)) return -EFAULT;
    call.Field("vdsp=" + std::to_string(index));
    return index < Node(call).vdsp.size() ? 0 : -EINVAL;
}

int GetCurrentPid(Call& call)
{
    zvcc_current_pid_s r{};
    const uint32_t pid = Node(call).pid;
    r.pid = pid != 0 ? pid : static_cast<uint32_t>(getpid());
    r.word1 = r.pid;
    r.identity = 0xEFFFFFFCull;  // the initial pid namespace
    r.word4 = 0;
    call.note = "pid=" + std::to_string(r.pid);
    return ReplyRecord(call, r);
}

// Status 1 (running) for the process that asks, 0 for any other pid.
int GetProcess(Call& call)
{
    zvcc_get_process_s r;
    if (!ReadArg(call, &r)) return -EFAULT;
    call.Field("pid=" + std::to_string(r.pid));
    const uint32_t own = Node(call).pid != 0 ? Node(call).pid : static_cast<uint32_t>(getpid());
    r.status = r.pid == own ? 1 : 0;
    return ReplyRecord(call, r);
}

std::string IdText(const uint32_t (&id)[4])
{
    return Hex(id[0]) + ":" + Hex(id[1]) + ":" + Hex(id[2]) + ":" + Hex(id[3]);
}

std::array<uint32_t, 5> OperatorKey(uint32_t kind, const uint32_t (&id)[4])
{
    return {kind, id[0], id[1], id[2], id[3]};
}

// Operators live in bank 0 of zone 2 (VDSP, kind 0) or zone 4 (ODSP, kind 1).
const zvcc_zone_s* OperatorZone(const ZvccNodeSpec& node, uint32_t kind)
{
    const size_t zone = kind == 0 ? 2 : kind == 1 ? 4 : SIZE_MAX;
    if (zone >= node.zones.size() || node.zones[zone].bank_num == 0) return nullptr;
    return &node.zones[zone];
}

constexpr uint64_t kOperatorAlign = 0x10000;

// A registration of an id already registered answers its address when the
// image fits the place it has.
int RegisterOperator(Call& call)
{
    zvcc_register_operator_s r;
    if (!ReadArg(call, &r)) return -EFAULT;
    call.Field("kind=" + std::to_string(r.kind) + " id=" + IdText(r.id) + " size=" + Hex(r.size));
    const ZvccNodeSpec& node = Node(call);
    const zvcc_zone_s* zone = OperatorZone(node, r.kind);
    if (zone == nullptr || r.size == 0) return -EINVAL;
    std::shared_ptr<ZvccDie> mem = Memory(call);
    std::lock_guard<std::mutex> lock(mem->mu);
    const auto key = OperatorKey(r.kind, r.id);
    auto known = mem->operators.find(key);
    uint64_t addr = 0;
    if (known != mem->operators.end()) {
        if (known->second.second < r.size) return -EINVAL;
        addr = known->second.first;
    } else {
        std::map<uint64_t, uint64_t>& used = mem->used[zone->id];
        if (!Fit(used, zone->banks[0].base, zone->banks[0].base + zone->banks[0].size, r.size, kOperatorAlign, 0,
                 &addr)) {
            return -ENOMEM;
        }
        used[addr] = r.size;
        mem->operators[key] = {addr, r.size};
    }
    r.dev_addr = addr;
    r.status = node.register_status;
    call.note = "addr=" + Hex(addr) + " status=" + std::to_string(node.register_status);
    return ReplyRecord(call, r);
}

int UnregisterOperator(Call& call)
{
    zvcc_unregister_operator_s r;
    if (!ReadArg(call, &r)) return -EFAULT;
    call.Field("kind=" + std::to_string(r.kind) + " id=" + IdText(r.id));
    const zvcc_zone_s* zone = OperatorZone(Node(call), r.kind);
    if (zone == nullptr) return -EINVAL;
    std::shared_ptr<ZvccDie> mem = Memory(call);
    std::lock_guard<std::mutex> lock(mem->mu);
    auto known = mem->operators.find(OperatorKey(r.kind, r.id));
    if (known == mem->operators.end()) return -ENOENT;
    mem->used[zone->id].erase(known->second.first);
    mem->operators.erase(known);
    return 0;
}

// Copies size bytes from the caller's memory into card memory; the kernel
// refuses an unreadable source with EFAULT.
int LoadOperator(Call& call)
{
    zvcc_load_operator_s r;
    if (!ReadArg(call, &r)) return -EFAULT;
    call.Field("kind=" + std::to_string(r.kind) + " id=" + IdText(r.id) + " op_addr=" + Hex(r.op_addr) +
               " size=" + Hex(r.size) + " dst=" + Hex(r.dst));
    const ZvccNodeSpec& node = Node(call);
    const uint64_t total = node.soc.ddr_total_size;
    if (r.kind > 1 || r.size == 0 || r.dst > total || total - r.dst < r.size) return -EINVAL;
    std::shared_ptr<ZvccDie> mem = Memory(call);
    const uint8_t* src = static_cast<const uint8_t*>(Ptr(r.src));
    size_t left = r.size;
    off_t off = static_cast<off_t>(r.dst);
    while (left > 0) {
        const ssize_t n = pwrite(mem->memfd, src, left, off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? -errno : -EIO;
        src += n;
        off += n;
        left -= static_cast<size_t>(n);
    }
    r.pid = node.pid != 0 ? node.pid : static_cast<uint32_t>(getpid());
    call.note = "pid=" + std::to_string(r.pid);
    return ReplyRecord(call, r);
}

// Card address of a firmware address of zone 0's bank 0, or false.
bool StreamCardAddress(const ZvccNodeSpec& node, uint32_t fw, uint64_t* card)
{
    if (node.zones.empty() || node.zones[0].bank_num == 0) return false;
    const zvcc_zone_s& z = node.zones[0];
    if (fw < z.entry || fw - z.entry >= z.banks[0].size) return false;
    *card = z.banks[0].base + (fw - z.entry);
    return true;
}

// Queues a run's one final output for run id `id` after the die's run delay.
// A fault on the request selected by die_index refuses the run (with its
// errno) or, with "reply": "dropped", accepts it and drops the output.
int QueueRunOutput(Call& call, const DieSpec& die, ZvccDie& mem, uint32_t id, uint32_t addr)
{
    const auto fault = call.rt.TakeFault(call.request, std::nullopt, std::nullopt, die.die_index);
    if (fault && fault->err != 0) return -fault->err;
    if (fault && fault->dropped) {
        call.note = "dropped";
        return 0;
    }
    ZvccOutput o{};
    o.desc.stream_id = id;
    o.desc.desc_addr = addr;
    o.desc.final_mark = -1;
    o.desc.result = die.zvcc_node.run_result;
    o.ready = std::chrono::steady_clock::now() + std::chrono::milliseconds(die.zvcc_node.run_delay_ms);
    {
        std::lock_guard<std::mutex> lock(mem.mu);
        mem.outputs.push_back(o);
    }
    mem.out.notify_all();
    return 0;
}

// Checks the descriptor block's first header and queues the run's one
// output (see QueueRunOutput).
int RunStream(Call& call)
{
    zvcc_run_stream_s r;
    if (!ReadArg(call, &r)) return -EFAULT;
    call.Field("vdsp=" + std::to_string(r.word[0]) + " stream=" + Hex(r.word[2]) + " block=" + Hex(r.word[4]));
    const DieSpec& die = Die(call);
    const ZvccNodeSpec& node = die.zvcc_node;
    if (r.word[0] >= node.vdsp.size()) return -EINVAL;
    uint64_t card = 0;
    if (!StreamCardAddress(node, r.word[4], &card)) return -EINVAL;
    std::shared_ptr<ZvccDie> mem = Memory(call);
    uint32_t magic = 0;
    if (pread(mem->memfd, &magic, sizeof magic, static_cast<off_t>(card)) != static_cast<ssize_t>(sizeof magic) ||
        magic != ZVCC_RUN_BLOCK_MAGIC) {
        call.note = "bad_magic=" + Hex(magic);
        return -EINVAL;
    }
    return QueueRunOutput(call, die, *mem, r.word[2], r.word[4]);
}

// The first output there for the stream id of word 2; with none, waits up to
// out_wait_ms for one, then says "again".
int GetOutDesc(Call& call)
{
    zvcc_out_desc_s r;
    if (!ReadArg(call, &r)) return -EFAULT;
    const uint32_t id = r.stream_id;
    call.Field("stream=" + Hex(id));
    std::shared_ptr<ZvccDie> mem = Memory(call);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Node(call).out_wait_ms);
    std::unique_lock<std::mutex> lock(mem->mu);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        auto wake = deadline;
        for (auto it = mem->outputs.begin(); it != mem->outputs.end(); ++it) {
            if (it->desc.stream_id != id) continue;
            if (it->ready <= now) {
                r = it->desc;
                mem->outputs.erase(it);
                lock.unlock();
                call.note = "block=" + Hex(r.desc_addr) + " result=" + std::to_string(r.result);
                return ReplyRecord(call, r);
            }
            wake = std::min(wake, it->ready);
            break;  // outputs of one id come in order
        }
        if (now >= deadline) return -EAGAIN;
        mem->out.wait_until(lock, wake);
    }
}

// Card address of a firmware address of zone 1 (bank 0 through `entry`,
// bank 1 through `entry2`) and the bytes left in its bank, or false.
bool ModelCardAddress(const ZvccNodeSpec& node, uint32_t fw, uint64_t* card, uint64_t* room)
{
    if (node.zones.size() < 2) return false;
    const zvcc_zone_s& z = node.zones[1];
    const uint32_t entries[2] = {z.entry, z.entry2};
    for (uint8_t b = 0; b < 2 && b < z.bank_num; ++b) {
        if (fw >= entries[b] && fw - entries[b] < z.banks[b].size) {
            *card = z.banks[b].base + (fw - entries[b]);
            *room = z.banks[b].size - (fw - entries[b]);
            return true;
        }
    }
    return false;
}

// Every byte of a record outside the given (offset, length) fields is
// reserved: when any is not zero, the trace shows the record
// ("reserved=<hex bytes>").
void ReservedField(Call& call, const void* record, size_t size, size_t at0, size_t n0, size_t at1 = 0, size_t n1 = 0)
{
    const auto* b = static_cast<const uint8_t*>(record);
    bool clean = true;
    for (size_t i = 0; i < size; ++i) {
        const bool used = (i >= at0 && i < at0 + n0) || (i >= at1 && i < at1 + n1);
        clean = clean && (used || b[i] == 0);
    }
    if (clean) return;
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += kDigits[b[i] >> 4];
        hex += kDigits[b[i] & 15];
    }
    call.Field("reserved=" + hex);
}

// The model info image at the entry address must start with the mark at +4,
// give a size between its header and the end of its bank at +8 and the
// image version at +12. A fault on this request refuses the load.
int LoadModel(Call& call)
{
    zvcc_load_model_s r;
    if (!ReadArg(call, &r)) return -EFAULT;
    const uint32_t entry = r.entry;
    call.Field("entry=" + Hex(entry));
    ReservedField(call, &r, sizeof r, 16, 4);
    const DieSpec& die = Die(call);
    uint64_t card = 0, room = 0;
    if (!ModelCardAddress(die.zvcc_node, entry, &card, &room)) return -EINVAL;
    std::shared_ptr<ZvccDie> mem = Memory(call);
    uint32_t head[4] = {};
    if (pread(mem->memfd, head, sizeof head, static_cast<off_t>(card)) != static_cast<ssize_t>(sizeof head)) {
        return -EIO;
    }
    constexpr uint32_t kMark = 0xAAAAAAAAu, kVersion = 0x00060102u, kHeader = 96;
    if (head[1] != kMark || head[2] < kHeader + 4 || head[2] > room || head[3] != kVersion) {
        call.note = "mark=" + Hex(head[1]) + " size=" + Hex(head[2]) + " version=" + Hex(head[3]);
        return -EINVAL;
    }
    const auto fault = call.rt.TakeFault(call.request, std::nullopt, std::nullopt, die.die_index);
    if (fault && fault->err != 0) return -fault->err;
    call.note = "size=" + Hex(head[2]);
    std::lock_guard<std::mutex> lock(mem->mu);
    mem->models.insert(entry);
    return 0;
}

// Queues the run's one output as a stream run does (word 2 the run id, word 4
// the model's entry address); a model that was never loaded is refused.
int RunModel(Call& call)
{
    zvcc_run_model_s r;
    if (!ReadArg(call, &r)) return -EFAULT;
    const uint32_t id = r.run_id, entry = r.entry;
    call.Field("run=" + Hex(id) + " entry=" + Hex(entry));
    ReservedField(call, &r, sizeof r, 8, 4, 16, 4);
    const DieSpec& die = Die(call);
    std::shared_ptr<ZvccDie> mem = Memory(call);
    {
        std::lock_guard<std::mutex> lock(mem->mu);
        if (mem->models.count(entry) == 0) return -EINVAL;
    }
    return QueueRunOutput(call, die, *mem, id, entry);
}

uint64_t Get40(const uint8_t (&b)[5])
{
    uint64_t v = 0;
    for (int i = 4; i >= 0; --i) v = v << 8 | b[i];
    return v;
}

// Copies between this die's card memory and the remote die's: direction 1
// local to remote, 0 remote to local.
int CpDie2Die(Call& call)
{
    zvcc_cp_die2die_s r;
    if (!ReadArg(call, &r)) return -EFAULT;
    const uint64_t local = Get40(r.local_addr), remote = Get40(r.remote_addr);
    call.Field("remote=" + std::to_string(r.remote_die) + " size=" + Hex(r.size) +
               " dir=" + std::to_string(r.direction) + " local=" + Hex(local) + " remote_addr=" + Hex(remote));
    const DieSpec* other = FindDie(call.rt.host(), r.remote_die);
    if (other == nullptr || !other->zvcc.in_dev || r.direction > 1 || r.size == 0) return -EINVAL;
    const uint64_t local_total = Node(call).soc.ddr_total_size, remote_total = other->zvcc_node.soc.ddr_total_size;
    if (local > local_total || local_total - local < r.size || remote > remote_total ||
        remote_total - remote < r.size) {
        return -EINVAL;
    }
    int err = 0;
    std::shared_ptr<ZvccDie> far = DieMemory(call.rt, *other, &err);
    if (!far) return -err;
    std::shared_ptr<ZvccDie> near = Memory(call);
    const int from = r.direction == 1 ? near->memfd : far->memfd, to = r.direction == 1 ? far->memfd : near->memfd;
    off_t in = static_cast<off_t>(r.direction == 1 ? local : remote);
    off_t out = static_cast<off_t>(r.direction == 1 ? remote : local);
    std::vector<uint8_t> buf(std::min<size_t>(r.size, 1u << 20));
    size_t left = r.size;
    while (left > 0) {
        const size_t chunk = std::min(left, buf.size());
        const ssize_t n = pread(from, buf.data(), chunk, in);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? -errno : -EIO;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = pwrite(to, buf.data() + done, static_cast<size_t>(n - done), out + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? -errno : -EIO;
            done += w;
        }
        in += n;
        out += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

int AllocDmaBuf(Call& call)
{
    zvcc_alloc_dma_buf_s r;
    if (!ReadArg(call, &r)) return -EFAULT;
    call.Field("size=" + Hex(r.size));
    if (r.size == 0) return -EINVAL;
    const int fd = MemoryFile("zvcc-dmabuf", static_cast<off_t>(r.size), true);
    if (fd < 0) return fd;
    r.fd = fd;
    call.note = "fd=" + std::to_string(fd);
    return ReplyRecord(call, r);
}

// Moves size bytes between a dma buffer and card memory.
int TriggerDmaBuf(Call& call)
{
    zvcc_trigger_dma_buf_s r;
    if (!ReadArg(call, &r)) return -EFAULT;
    call.Field("dir=" + std::to_string(r.direction) + " addr=" + Hex(r.ddr_addr) + " size=" + Hex(r.size));
    const uint64_t total = Node(call).soc.ddr_total_size;
    if (r.direction > 1 || r.size == 0 || r.ddr_addr > total || total - r.ddr_addr < r.size) return -EINVAL;
    struct stat st;
    if (fstat(r.fd, &st) != 0) return -EBADF;
    if (static_cast<uint64_t>(st.st_size) < r.size) return -EINVAL;
    std::shared_ptr<ZvccDie> mem = Memory(call);
    // The kernel copies between the two memfds; a kernel that cannot falls
    // back to a mapping of the buffer.
    {
        loff_t buf_off = 0, card_off = static_cast<loff_t>(r.ddr_addr);
        size_t left = r.size;
        while (left > 0) {
            const ssize_t n = r.direction == 0 ? copy_file_range(r.fd, &buf_off, mem->memfd, &card_off, left, 0)
                                               : copy_file_range(mem->memfd, &card_off, r.fd, &buf_off, left, 0);
            if (n <= 0) break;
            left -= static_cast<size_t>(n);
        }
        if (left == 0) return 0;
    }
    void* map = mmap(nullptr, r.size, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0);
    if (map == MAP_FAILED) return -errno;
    uint8_t* p = static_cast<uint8_t*>(map);
    size_t left = r.size;
    off_t off = static_cast<off_t>(r.ddr_addr);
    int result = 0;
    while (left > 0) {
        const ssize_t n = r.direction == 0 ? pwrite(mem->memfd, p, left, off) : pread(mem->memfd, p, left, off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result = n < 0 ? -errno : -EIO;
            break;
        }
        p += n;
        off += n;
        left -= static_cast<size_t>(n);
    }
    munmap(map, r.size);
    return result;
}

const RequestRow kZvccRows[] = {
    {ZVCC_RD_VERSION, "driver version", RdVersion},
    {ZVCC_RD_FW_STATUS, "firmware status", RdFwStatus},
    {ZVCC_RD_SOC, "SOC record", RdSoc},
    {CMD_RD_ZONE, "zone", ReadRow<zvcc_zone_s, &ZvccNodeSpec::zones>},
    {CMD_RD_DLC, "DLC core", ReadRow<zvcc_dlc_s, &ZvccNodeSpec::dlc>},
    {CMD_RD_SSRAM, "SSRAM bank", ReadRow<zvcc_range_s, &ZvccNodeSpec::ssram>},
    {CMD_RD_ODAM, "ODMA engine", ReadRow<zvcc_range_s, &ZvccNodeSpec::odma>},
    {ZVCC_RD_VDSP, "VDSP core", ReadRow<zvcc_range_s, &ZvccNodeSpec::vdsp>},
    {ZVCC_RD_ODSP, "ODSP core", ReadRow<zvcc_range_s, &ZvccNodeSpec::odsp>},
    {CMD_RD_BAR, "bar", ReadRow<zvcc_bar_s, &ZvccNodeSpec::bars>},
    {ZVCC_SHMRE_ALLOC, "shared-memory chunk", ShmreAlloc},
    {ZVCC_SHMRE_FREE, "shared-memory chunk back", ShmreFree},
    {ZVCC_DDR_OVERFLOW, "out-of-memory notice", DdrOverflow},
    {ZVCC_DDR_TO_BAR, "bus address of card memory", DdrToBar},
    {ZVCC_VDSP_GET, "VDSP core", VdspGet},
    {ZVCC_VDSP_PUT, "VDSP core back", VdspPut},
    {ZVCC_GET_CURRENT_PID, "caller's identity", GetCurrentPid},
    {ZVCC_GET_PROCESS, "process status", GetProcess},
    {ZVCC_GET_OUT_DESC, "stream output", GetOutDesc},
    {ZVCC_RUN_STREAM, "stream run", RunStream},
    {ZVCC_LOAD_MODEL, "model load", LoadModel},
    {ZVCC_RUN_MODEL, "model run", RunModel},
    {ZVCC_CP_DIE2DIE, "die-to-die copy", CpDie2Die},
    {ZVCC_REGISTER_OPERATOR, "operator registration", RegisterOperator},
    {ZVCC_UNREGISTER_OPERATOR, "operator registration back", UnregisterOperator},
    {ZVCC_LOAD_OPERATOR, "operator image", LoadOperator},
    {ZVCC_ALLOC_DMA_BUF, "dma buffer", AllocDmaBuf},
    {ZVCC_TRIGGER_DMA_BUF, "dma buffer transfer", TriggerDmaBuf},
};
const RequestRegistrar kRegisterZvccRows("zvcc", kZvccRows);

}  // namespace
}  // namespace zvsim
