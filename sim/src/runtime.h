// Process-wide simulator state: the loaded host with its mutable per-die
// state, the descriptor table, the request trace and the node and request
// registries that the handler files fill.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host.h"

namespace zvsim {

struct ZvccDie;   // memory and allocators behind the runtime node (zvcc_node.cpp)
struct VideoDie;  // buffers, clients and register space behind the video nodes (video_node.cpp)

// Mutable state of one die; every field is guarded by mu.
struct DieState {
    std::mutex mu;
    std::map<int, std::vector<uint64_t>> stored;  // values written by setters, per getter code
    std::map<uint64_t, uint32_t> registers;       // register words written, by address
    // Flash images by the unit word of the flash commands (SPI flash blocks,
    // EEPROM-ROM): a unit starts as the die's inventory image on its first
    // write, so a write through one unit never shows through another.
    std::map<uint32_t, std::vector<uint8_t>> flash;
    uint64_t video_multicore = 0;
    uint32_t heartbeat_tick = 0;
    std::shared_ptr<ZvccDie> zvcc;    // made at the first open of the runtime node
    std::shared_ptr<VideoDie> video;  // made at the first open of a video node
};

// A loaded host: the immutable description plus mutable state. Handlers hold
// a shared_ptr, so replacing the host never pulls it from under a request.
class HostRuntime {
public:
    explicit HostRuntime(Host host);

    const Host& host() const { return host_; }

    // Mutable state of a die of this host (die from host().FindDie).
    DieState& State(const DieSpec& die);

    // The first fault that matches and still fires; consumes one firing.
    // With no selector given (at dispatch) only faults that set an errno and
    // have no selector match; a handler passes what the request carries and
    // gets the remaining faults whose selectors agree.
    // A fault with "skip" lets that many matching requests pass first.
    std::optional<FaultSpec> TakeFault(unsigned long request, std::optional<int> cmd, std::optional<int> sub,
                                       std::optional<uint32_t> die_index, std::optional<uint64_t> addr = std::nullopt);

    // Back to the initial state.
    void Reset();

    // Takes up to max queued events; with none queued waits up to wait_ms for
    // one (holding no lock of the simulator but the queue's own).
    std::vector<EventSpec> TakeEvents(size_t max, uint32_t wait_ms);

private:
    std::mutex event_mu_;
    std::condition_variable event_cv_;
    std::deque<EventSpec> events_;

    Host host_;
    std::vector<std::unique_ptr<DieState>> states_;  // one per die in record order
    std::map<const DieSpec*, size_t> state_index_;
    std::mutex fault_mu_;
    std::vector<int> fault_left_;  // remaining firings, -1 = unlimited
    std::vector<int> fault_skip_;  // matching requests still to let pass
};

struct FdState;

// Kind of simulated node a descriptor belongs to.
struct NodeType {
    const char* name;  // also the key of its request table, e.g. "ctl"
    // True when the path names this node; minor receives the node's number.
    bool (*match)(const char* path, uint32_t* minor);
    // Opens the node's descriptor: a descriptor, or -errno. Null: an eventfd.
    int (*open)(HostRuntime& rt, uint32_t minor, int flags) = nullptr;
    // The descriptor maps like a file (mmap passes through).
    bool maps = false;
    // Fills what the new descriptor's state carries beyond node and minor
    // (its die, its device numbers). Null: nothing.
    void (*bind)(HostRuntime& rt, uint32_t minor, FdState& st) = nullptr;
};

// State kept per simulated descriptor.
struct FdState {
    const NodeType* node = nullptr;
    uint32_t minor = 0;
    uint32_t die = 0;          // the die's position among all dies (nodes of a die)
    bool own_numbers = false;  // fstat answers rdev_major/rdev_minor (else the control node's)
    uint32_t rdev_major = 0, rdev_minor = 0;
    std::atomic<int> category{0};
    std::atomic<int> category_mode{0};
    std::atomic<uint32_t> category_die{0};  // die index named by the last category request
};

// A thread's last answer from a map of descriptor numbers to shared states,
// standing while the map's count of changes is unchanged: the threads of a
// program each ask for their own few descriptors and need not take the
// map's lock in turn. It points at the map's own entry (which stays where it
// is until it is erased, a change) and has no destructor, since descriptors
// are closed at exit, after the thread's objects are gone.
template <typename T>
struct LastEntry {
    const void* map = nullptr;
    int fd = -1;
    uint64_t changes = 0;
    const std::shared_ptr<T>* entry = nullptr;

    const std::shared_ptr<T>* Find(const void* in, int number, uint64_t now) const
    {
        return map == in && fd == number && changes == now ? entry : nullptr;
    }
};

class FdTable {
public:
    void Add(int fd, std::shared_ptr<FdState> st);
    std::shared_ptr<FdState> Get(int fd) const;
    void Remove(int fd);
    bool Empty() const { return __atomic_load_n(&g_simulated_fds, __ATOMIC_ACQUIRE) == 0; }

    // Number of simulated descriptors open in the process; a plain global
    // (accessed with atomic builtins) so that the pass-through path needs no
    // initialisation and calls nothing.
    static size_t g_simulated_fds;

private:
    // One bit per descriptor number below kMarkedFds, set while the number is
    // in the table (written under mu_, read without it): a descriptor of the
    // program's own, the usual case on every close, read or write, is told
    // apart without taking the table's lock. Plain globals like the count.
    // This also keeps a thread that holds the lock from blocking calls that
    // code inside the C library or a sanitizer makes on its own files (a
    // sanitizer reading its symbols while it holds its report lock would
    // otherwise wait for a thread that waits on it).
    static constexpr int kMarkedFds = 1 << 16;
    static uint64_t g_marks[kMarkedFds / 64];
    static void Mark(int fd, bool on);
    static bool Marked(int fd);

    mutable std::mutex mu_;
    std::unordered_map<int, std::shared_ptr<FdState>> map_;
    uint64_t changes_ = 0;  // counts the changes of map_ (under mu_; read without it)
};

// One line per driver request, kept in memory and appended to a file. A
// process that nobody reads in memory (ZVSIM_MEMORY_TRACE=0, which zvsim-run
// sets) keeps no memory copy until its first Clear or Copy shows a reader.
class Trace {
public:
    void SetFile(const std::string& path);
    void SetMemoryKept(bool keep);
    void Add(const std::string& line);  // without the newline
    void Clear();
    std::string Copy() const;
    // Whether a line added now goes anywhere (memory or file): while nobody
    // reads the trace, requests need not build their lines.
    bool Wanted() const { return wanted_.load(std::memory_order_acquire); }

private:
    void UpdateWanted() const { wanted_.store(keep_ || fd_ >= 0, std::memory_order_release); }

    mutable std::mutex mu_;
    std::string text_;
    mutable bool keep_ = true;
    int fd_ = -1;
    mutable std::atomic<bool> wanted_{true};
};

// One driver request on a simulated descriptor, as seen by a handler.
struct Call {
    int fd;
    FdState& fds;
    HostRuntime& rt;
    unsigned long request;
    void* arg;
    std::string fields;   // decoded fields for the trace line (handler appends)
    std::string note;     // outcome appended after the fields (e.g. "reply_flag=132")
    bool tracing = true;  // false: the line goes nowhere, fields may be left out

    void Field(const std::string& kv)
    {
        if (!tracing) return;
        if (!fields.empty()) fields += ' ';
        fields += kv;
    }
};

// A handler returns a non-negative result or -errno.
using Handler = int (*)(Call& call);

struct RequestRow {
    unsigned long request;
    const char* name;
    Handler handler;
};

// Registration of node types and request tables; each handler file registers
// its table once with a static Registrar object.
class Registry {
public:
    static Registry& Get();
    void AddNode(const NodeType* node);
    void AddRows(const char* node, const RequestRow* rows, size_t n);
    const NodeType* MatchNode(const char* path, uint32_t* minor) const;
    const RequestRow* Find(const char* node, unsigned long request) const;

private:
    std::vector<const NodeType*> nodes_;
    std::map<std::string, std::map<unsigned long, const RequestRow*>> rows_;
};

struct NodeRegistrar {
    explicit NodeRegistrar(const NodeType* node) { Registry::Get().AddNode(node); }
};
struct RequestRegistrar {
    template <size_t N>
    RequestRegistrar(const char* node, const RequestRow (&rows)[N])
    {
        Registry::Get().AddRows(node, rows, N);
    }
};

// The descriptor table; usable before (and without) loading a host.
FdTable& GlobalFds();

// The simulator of this process.
class Sim {
public:
    static Sim& Get();

    // The current host; null when the description was unusable (every
    // simulated node then fails with ENODEV).
    std::shared_ptr<HostRuntime> Current() const;

    // Replaces the host; on failure keeps it and sets *err.
    bool Load(const std::string& text, std::string* err);
    bool LoadFile(const std::string& path, std::string* err);

    FdTable& fds() { return GlobalFds(); }
    Trace& trace() { return trace_; }

private:
    Sim();
    void Install(std::shared_ptr<HostRuntime> rt);

    mutable std::mutex mu_;
    std::shared_ptr<HostRuntime> current_;
    Trace trace_;
};

// Runs one request through the node's table: faults, handler, trace line.
// Returns the ioctl result, or -1 with errno set.
int Dispatch(int fd, const std::shared_ptr<FdState>& st, unsigned long request, void* arg);

// Small formatting helpers for trace fields.
std::string Hex(uint64_t v);
std::string Hex8(uint32_t v);

}  // namespace zvsim
