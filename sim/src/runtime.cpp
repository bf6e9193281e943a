/*
 * Holds the simulator's process-wide machinery. A HostRuntime owns a parsed Host, one DieState per
 * die, per-fault firing and skip counters, and an event queue. FdTable maps simulated descriptor
 * numbers to FdState, using a lock-free bitmap and a per-thread cache so the common lookup of a
 * non-simulated number takes no lock. Trace collects request lines in memory, in a file, or both.
 * Sim::Get builds the singleton from environment variables, and Dispatch runs each ioctl through
 * Registry lookup, request-level faults, the handler and the trace, then returns the result in
 * ioctl convention.
 */
#include "runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "real.h"

namespace zvsim {

// ---- HostRuntime -----------------------------------------------------------

HostRuntime::HostRuntime(Host host) : host_(std::move(host))
{
    // state_index_ is keyed by the DieSpec's address inside host_, so State only accepts a die
    // taken from this runtime's own host(); a DieSpec from any other Host makes at() throw
    // std::out_of_range.
    for (const DeviceSpec& d : host_.devices) {
        for (const DieSpec& die : d.dies) {
            state_index_[&die] = states_.size();
            states_.push_back(std::make_unique<DieState>());
        }
    }
    // Reset also sizes fault_left_ and fault_skip_ to match host_.faults, and TakeFault indexes
    // both by fault position, so it must run before the first request.
    Reset();
}

DieState& HostRuntime::State(const DieSpec& die) { return *states_.at(state_index_.at(&die)); }

void HostRuntime::Reset()
{
    // Each die is cleared under its own lock; dropping zvcc and video only releases this runtime's
    // share, and they are made again at the next open of their node.
    for (const auto& [die, i] : state_index_) {
        DieState& s = *states_[i];
        std::lock_guard<std::mutex> lock(s.mu);
        s.stored.clear();
        s.registers.clear();
        s.flash.clear();
        s.video_multicore = 0;
        s.heartbeat_tick = 0;
        s.zvcc.reset();
        s.video.reset();
    }
    {
        std::lock_guard<std::mutex> lock(fault_mu_);
        fault_left_.clear();
        fault_skip_.clear();
        for (const FaultSpec& f : host_.faults) {
            // A fault without a count gets -1, which never reaches 0 because TakeFault only
            // decrements positive counts, so it fires without limit.
            fault_left_.push_back(f.count ? *f.count : -1);
            fault_skip_.push_back(f.skip);
        }
    }
    std::lock_guard<std::mutex> lock(event_mu_);
    // Refills the queue from the description and wakes any thread blocked in TakeEvents so it can
    // take the restored events.
    events_.assign(host_.events.begin(), host_.events.end());
    event_cv_.notify_all();
}

std::vector<EventSpec> HostRuntime::TakeEvents(size_t max, uint32_t wait_ms)
{
    std::unique_lock<std::mutex> lock(event_mu_);
    // The predicate returns at once when events are already queued; after wait_ms with none
    // queued, the loop below adds nothing and the result is empty.
    event_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return !events_.empty(); });
    std::vector<EventSpec> out;
    while (!events_.empty() && out.size() < max) {
        out.push_back(events_.front());
        events_.pop_front();
    }
    return out;
}

std::optional<FaultSpec> HostRuntime::TakeFault(unsigned long request, std::optional<int> cmd, std::optional<int> sub,
                                                std::optional<uint32_t> die_index, std::optional<uint64_t> addr)
{
    if (host_.faults.empty()) return std::nullopt;
    std::lock_guard<std::mutex> lock(fault_mu_);
    // Faults are tried in description order, and the first one passing every check below wins, so
    // an earlier fault can shadow a later one.
    for (size_t i = 0; i < host_.faults.size(); ++i) {
        const FaultSpec& f = host_.faults[i];
        if (f.request != request || fault_left_[i] == 0) continue;
        if (f.cmd && (!cmd || *f.cmd != *cmd)) continue;
        if (f.sub && (!sub || *f.sub != *sub)) continue;
        if (f.die_index && (!die_index || *f.die_index != *die_index)) continue;
        if (f.addr && (!addr || *f.addr != *addr)) continue;
        // Faults with an errno and no selector act on the request as a whole and
        // are taken at dispatch (no selector known); all others inside the handler.
        const bool request_level = f.err != 0 && !f.cmd && !f.sub && !f.die_index && !f.addr;
        // Example: a fault with err 5 and no selectors is request-level, so it matches only in
        // Dispatch's call with no selectors; when a handler later passes cmd, at_dispatch is false
        // and the same fault is skipped, so it fires once per request.
        const bool at_dispatch = !cmd && !sub && !die_index && !addr;
        if (request_level != at_dispatch) continue;
        // A skip counts matching requests, not firings: with skip 2 and count 1, the third
        // matching request gets the fault and later ones do not.
        if (fault_skip_[i] > 0) {
            --fault_skip_[i];
            continue;
        }
        if (fault_left_[i] > 0) --fault_left_[i];
        return f;
    }
    return std::nullopt;
}

// ---- FdTable ---------------------------------------------------------------

size_t FdTable::g_simulated_fds = 0;
// One bit per number below kMarkedFds: 65536 numbers in 1024 words.
uint64_t FdTable::g_marks[FdTable::kMarkedFds / 64] = {};

void FdTable::Mark(int fd, bool on)
{
    if (fd < 0 || fd >= kMarkedFds) return;
    // Example: fd 130 uses word 2 and bit 2.
    const uint64_t bit = uint64_t{1} << (fd % 64);
    if (on) {
        __atomic_fetch_or(&g_marks[fd / 64], bit, __ATOMIC_RELEASE);
    } else {
        __atomic_fetch_and(&g_marks[fd / 64], ~bit, __ATOMIC_RELEASE);
    }
}

// Numbers at or above kMarkedFds are always looked up in the table.
bool FdTable::Marked(int fd)
{
    if (fd < 0) return false;
    // Numbers past the bitmap cannot be ruled out cheaply, so they always fall through to the
    // locked map lookup.
    if (fd >= kMarkedFds) return true;
    return (__atomic_load_n(&g_marks[fd / 64], __ATOMIC_ACQUIRE) & (uint64_t{1} << (fd % 64))) != 0;
}

void FdTable::Add(int fd, std::shared_ptr<FdState> st)
{
    std::lock_guard<std::mutex> lock(mu_);
    map_[fd] = std::move(st);
    // Bumping changes_ makes every thread's cached LastEntry stale, since Find only matches an
    // equal change count.
    __atomic_fetch_add(&changes_, 1, __ATOMIC_ACQ_REL);
    Mark(fd, true);
    // Empty() reads this count without the lock, which lets Get and Remove return at once when no
    // simulated descriptor is open.
    __atomic_store_n(&g_simulated_fds, map_.size(), __ATOMIC_RELEASE);
}

namespace {
thread_local LastEntry<FdState> t_last_fd;
}  // namespace

std::shared_ptr<FdState> FdTable::Get(int fd) const
{
    if (Empty() || !Marked(fd)) return nullptr;
    // The cached entry points into map_, and an unordered_map node stays where it is until it is
    // erased; erasing bumps changes_, so a pointer whose count still matches is still valid.
    const uint64_t changes = __atomic_load_n(&changes_, __ATOMIC_ACQUIRE);
    if (const auto* entry = t_last_fd.Find(this, fd, changes)) return *entry;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = map_.find(fd);
    if (it == map_.end()) return nullptr;
    t_last_fd = {this, fd, changes, &it->second};  // as the table stood before the look-up
    return it->second;
}

void FdTable::Remove(int fd)
{
    // Closing one of the program's own descriptors returns here without taking the lock.
    if (Empty() || !Marked(fd)) return;
    std::lock_guard<std::mutex> lock(mu_);
    map_.erase(fd);
    __atomic_fetch_add(&changes_, 1, __ATOMIC_ACQ_REL);
    Mark(fd, false);
    __atomic_store_n(&g_simulated_fds, map_.size(), __ATOMIC_RELEASE);
}

FdTable& GlobalFds()
{
    static FdTable* t = new FdTable;  // never destroyed: close() may run at exit
    return *t;
}

// ---- Trace -----------------------------------------------------------------

namespace {
// The in-memory trace keeps at most this much; older lines are dropped first.
constexpr size_t kTraceCap = 64u << 20;
}  // namespace

void Trace::SetFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Any previous file is closed first; if the new open fails, fd_ stays -1 and file output stops
    // until a later SetFile succeeds.
    if (fd_ >= 0) real::close(fd_);
    // O_NONBLOCK: a FIFO without a reader is refused instead of waited for.
    fd_ = real::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    // Called after fd_ changes so Wanted() reflects whether a line still has somewhere to go.
    UpdateWanted();
    if (fd_ < 0) {
        std::fprintf(stderr, "zvsim: %s: cannot open the trace file: %s\n", path.c_str(), std::strerror(errno));
    }
}

void Trace::SetMemoryKept(bool keep)
{
    std::lock_guard<std::mutex> lock(mu_);
    keep_ = keep;
    UpdateWanted();
    // Turning memory off also drops what was kept, so a later Copy only returns lines added after
    // a reader appears.
    if (!keep_) text_.clear();
}

void Trace::Add(const std::string& line)
{
    std::string l = line + "\n";
    std::lock_guard<std::mutex> lock(mu_);
    if (keep_) {
        // Trim example: with about 64 MiB kept, the text is cut at the first newline after the 32
        // MiB mark, so whole lines remain; if no newline follows the midpoint, everything is
        // dropped.
        if (text_.size() + l.size() > kTraceCap) {
            size_t cut = text_.find('\n', text_.size() / 2);
            text_.erase(0, cut == std::string::npos ? text_.size() : cut + 1);
        }
        text_ += l;
    }
    if (fd_ >= 0) {
        // One write per line: O_APPEND keeps lines of several processes whole.
        const char* p = l.data();
        size_t left = l.size();
        while (left > 0) {
            ssize_t n = real::write(fd_, p, left);
            // Only EINTR is retried; any other error or a zero-byte write abandons the rest of
            // this line in the file, while the memory copy keeps it.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
}

void Trace::Clear()
{
    std::lock_guard<std::mutex> lock(mu_);
    keep_ = true;  // a reader exists from now on
    UpdateWanted();
    text_.clear();
}

std::string Trace::Copy() const
{
    std::lock_guard<std::mutex> lock(mu_);
    // Copy is const, so keep_ and wanted_ are mutable; lines added while keep_ was false were
    // never kept and are not returned.
    keep_ = true;
    UpdateWanted();
    return text_;
}

// ---- Registry --------------------------------------------------------------

Registry& Registry::Get()
{
    static Registry* r = new Registry;  // never destroyed: used until the process ends
    return *r;
}

void Registry::AddNode(const NodeType* node) { nodes_.push_back(node); }

void Registry::AddRows(const char* node, const RequestRow* rows, size_t n)
{
    // rows_[node] creates the node's table on first use; a repeated request code replaces the
    // earlier row, and the stored pointers point into the caller's array, which must outlive the
    // registry.
    auto& table = rows_[node];
    for (size_t i = 0; i < n; ++i) table[rows[i].request] = &rows[i];
}

const NodeType* Registry::MatchNode(const char* path, uint32_t* minor) const
{
    // Nodes are tried in registration order, and the first match decides the node type and minor.
    for (const NodeType* n : nodes_) {
        if (n->match(path, minor)) return n;
    }
    return nullptr;
}

const RequestRow* Registry::Find(const char* node, unsigned long request) const
{
    auto t = rows_.find(node);
    if (t == rows_.end()) return nullptr;
    auto r = t->second.find(request);
    return r == t->second.end() ? nullptr : r->second;
}

// ---- Sim -------------------------------------------------------------------

Sim& Sim::Get()
{
    static Sim* s = new Sim;  // never destroyed: descriptors may be closed at exit
    return *s;
}

Sim::Sim()
{
    // The trace file is used only when ZVSIM_TRACE is non-empty, and the memory copy is turned off
    // only by the exact value "0".
    const char* trace = std::getenv("ZVSIM_TRACE");
    if (trace != nullptr && *trace != '\0') trace_.SetFile(trace);
    const char* memory = std::getenv("ZVSIM_MEMORY_TRACE");
    if (memory != nullptr && std::strcmp(memory, "0") == 0) trace_.SetMemoryKept(false);
    const char* config = std::getenv("ZVSIM_CONFIG");
    std::string err;
    // When ZVSIM_CONFIG is unset or empty, the built-in default description is loaded instead; on
    // failure current_ stays null, so Dispatch answers ENODEV.
    bool ok = (config != nullptr && *config != '\0') ? LoadFile(config, &err) : Load(DefaultHostJson(), &err);
    if (!ok) {
        // Unusable description: say so once; the simulated nodes then fail.
        std::fprintf(stderr, "%s\n", err.c_str());
    }
}

std::shared_ptr<HostRuntime> Sim::Current() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return current_;
}

void Sim::Install(std::shared_ptr<HostRuntime> rt)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Requests already running keep the old host through the shared_ptr they copied from
    // Current().
    current_ = std::move(rt);
}

bool Sim::Load(const std::string& text, std::string* err)
{
    try {
        // The runtime is fully built before Install, so a parse failure throws first and leaves
        // the current host in place.
        Install(std::make_shared<HostRuntime>(ParseHost(text)));
        return true;
    } catch (const ConfigError& e) {
        *err = std::string("zvsim: config: ") + e.what();
    } catch (const std::exception& e) {
        *err = std::string("zvsim: config: ") + e.what();
    }
    return false;
}

bool Sim::LoadFile(const std::string& path, std::string* err)
{
    try {
        Install(std::make_shared<HostRuntime>(ParseHostFile(path)));
        return true;
    } catch (const ConfigError& e) {
        *err = std::string("zvsim: ") + e.what();
    } catch (const std::exception& e) {
        *err = std::string("zvsim: ") + path + ": " + e.what();
    }
    return false;
}

// ---- Dispatch --------------------------------------------------------------

std::string Hex(uint64_t v)
{
    char b[24];
    // Example: 255 gives "0xff"; Hex8 pads to eight digits, so 255 becomes "0x000000ff".
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

std::string Hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

int Dispatch(int fd, const std::shared_ptr<FdState>& st, unsigned long request, void* arg)
{
    Sim& sim = Sim::Get();
    std::shared_ptr<HostRuntime> rt = sim.Current();
    if (!rt) {
        errno = ENODEV;
        return -1;
    }
    // tracing comes from Wanted(), so handlers skip building fields when no line would be kept.
    Call call{fd, *st, *rt, request, arg, {}, {}, sim.trace().Wanted()};
    int result = 0;
    const RequestRow* row = Registry::Get().Find(st->node->name, request);
    if (row == nullptr) {
        call.Field("unknown");
        // An unregistered request fails with ENOTTY, the usual ioctl answer for an unsupported
        // request, and is traced as "unknown".
        result = -ENOTTY;
    } else if (auto f = rt->TakeFault(request, std::nullopt, std::nullopt, std::nullopt);
               f && f->err != 0 && !f->answered) {
        // An unanswered request-level fault fails the call before the handler runs; an answered
        // one lets the handler run, and the check below then turns its success into the fault's
        // errno.
        result = -f->err;
    } else {
        try {
            result = row->handler(call);
        } catch (const std::exception& e) {
            call.note = std::string("error=") + e.what();
            // Exceptions become EIO; a std::exception's message goes into the trace note.
            result = -EIO;
        } catch (...) {
            result = -EIO;
        }
        // The driver answered and still reports the failure.
        if (f && f->err != 0 && result >= 0) result = -f->err;
    }
    // Example line: request 0x1234 with fields "die=0" that failed with 5 gives "0x1234 die=0
    // errno=5".
    if (call.tracing) {
        std::string line = Hex(request);
        if (!call.fields.empty()) line += " " + call.fields;
        if (!call.note.empty()) line += " " + call.note;
        if (result < 0) line += " errno=" + std::to_string(-result);
        sim.trace().Add(line);
    }
    // Handlers return -errno; this converts that to the ioctl convention of -1 with errno set.
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

}  // namespace zvsim
