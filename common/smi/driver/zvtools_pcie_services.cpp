// Plain driver services: register blocks, DMA, topology text, network counters.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "zvtools_runtime_info.h"
#include "zvtools_services.h"
#include "zvtools_utils.h"

// environ is handed to posix_spawnp, so ethtool runs with this process's environment, including
// the PATH it is searched on.
extern char** environ;

namespace zvtools {
namespace {

// Host page size, used to round DMA lengths so the mapped buffer covers whole pages.
uint64_t PageSize() { return static_cast<uint64_t>(zvtoolsGetPageSize()); }

// Rounds n up to a multiple of unit, which must be nonzero: RoundUp(5000, 4096) is 8192, and
// RoundUp(4096, 4096) is 4096.
uint64_t RoundUp(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

// The buffer allocation and the transfer request of one DMA of `length` bytes
// (direction 1: card to host, 0: host to card); the buffer fd is filled in later.
void FillDmaRequests(zvtools_dma_alloc_s* alloc, zvtools_dma_start_s* start, uint32_t direction, uint64_t card_addr,
                     uint32_t length, int die_index)
{
    // Both requests carry the same length and die. The buffer fd stays -1 in both until the
    // allocation request returns one, which callers then copy into start.
    memset(alloc, 0, sizeof *alloc);
    alloc->length = length;
    alloc->dma_buf_fd = -1;
    alloc->die_index = static_cast<uint32_t>(die_index);
    memset(start, 0, sizeof *start);
    start->direction = direction;
    start->dma_buf_fd = -1;
    start->card_addr = card_addr;
    start->length = length;
    start->die_index = static_cast<uint32_t>(die_index);
}

// One request on an open node; -errno on failure (errno cleared).
int Request(int fd, unsigned long request, void* arg)
{
    // Only a negative result is rewritten. A zero or positive driver result is returned as is, so
    // callers count any non-negative value as success.
    int ret = ioctl(fd, request, arg);
    if (ret < 0) {
        ret = -errno;
        errno = 0;
    }
    return ret;
}

// Copies `value` into a fixed field, refusing a value that leaves no room for
// the terminator.
template <size_t N>
bool CopyField(char (&field)[N], const std::string& value, const char* name)
{
    // The value must be strictly shorter than the field: a 16-byte field takes at most 15
    // characters. A longer value is logged and leaves the field untouched.
    if (value.size() >= N) {
        ZV_LOG(ERROR, "[%s:] %s value too long (%zu > %zu): %s\n", name, value.size(), N - 1, value.c_str());
        return false;
    }
    // The whole field is zeroed first, so the terminator and any padding after a shorter value are
    // zero.
    memset(field, 0, N);
    memcpy(field, value.data(), value.size());
    return true;
}

// The register-block transfer shared by the four request forms.
int RegBlockTransfer(unsigned long request, uint64_t addr, uint64_t buf, int len, int die_index)
{
    // The node is opened before the argument checks, so each early return closes it again.
    int fd = zvtools_open();
    if (fd < 0) {
        ZV_LOG(DEBUG, "[%s:] can not open zvtools.\n");
        return -1;
    }
    if (buf == 0) {
        ZV_LOG(ERROR, "[%s:] buf addr error, is NULL");
        zvtools_close(fd);
        return -1;
    }
    // len must be a multiple of 4. Zero, or a negative multiple of 4, passes the check, sends no
    // request and returns 0.
    if (len % 4 != 0) {
        ZV_LOG(ERROR, "[%s:] write_buf must be align with 4Byte");
        zvtools_close(fd);
        return -1;
    }
    int ret = 0;
    uint64_t offset = 0;
    // The block goes out in chunks of at most kRegChunkBytes, with the card address and host
    // buffer advancing by the same offset. The loop stops at the first failing chunk and returns
    // its -errno; earlier chunks have already been transferred.
    while (len > 0 && ret == 0) {
        // The last chunk takes what remains: len = kRegChunkBytes + 8 gives one full chunk, then
        // one of 8 bytes.
        uint32_t chunk = static_cast<uint32_t>(len) < kRegChunkBytes ? static_cast<uint32_t>(len) : kRegChunkBytes;
        zvtools_reg_buf_s rec;
        memset(&rec, 0, sizeof rec);
        rec.die_index = static_cast<uint32_t>(die_index);
        rec.addr = addr + offset;
        rec.len = chunk;
        rec.buf = buf + offset;
        ret = Request(fd, request, &rec);
        len -= static_cast<int>(chunk);
        offset += chunk;
    }
    zvtools_close(fd);
    return ret;
}

#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI  // zvsmi's carrier only
// Runs `ethtool -S <name>` without a shell and returns the first output line
// that contains `key` (with its line end), or "" when there is none.
// Returns false when the program cannot be started.
bool RunEthtoolFor(const char* name, const char* key, std::string& line)
{
    int pipefd[2];
    // O_CLOEXEC keeps both pipe ends out of the child. The dup2 action gives the child its own
    // stdout copy of the write end, which does not inherit the flag.
    if (pipe2(pipefd, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    // stderr goes to /dev/null, so ethtool's diagnostics cannot mix into the parsed output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char arg0[] = "ethtool";
    char arg1[] = "-S";
    // argv needs non-const char*, so the name is copied into a std::string whose buffer stays
    // alive across the spawn.
    std::string ifname(name);
    char* argv[] = {arg0, arg1, &ifname[0], nullptr};
    pid_t pid = -1;
    // posix_spawnp searches PATH for ethtool. No shell is involved, so the interface name arrives
    // as a single argument exactly as given.
    int rc = posix_spawnp(&pid, "ethtool", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end at once. Otherwise read() would never see end of file,
    // because this process's own copy would keep the pipe open.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return false;
    }
    // Read the whole output (bounded) so the child never blocks on a full pipe.
    constexpr size_t kMaxOutput = 1u << 20;
    std::string out;
    char buf[4096];
    ssize_t n;
    // read returns 0 only at end of file. EINTR retries; any other error ends the loop with what
    // was collected.
    while ((n = read(pipefd[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Once 1 MiB is held, later reads are discarded, but the loop still drains the pipe. The
        // last append can exceed the limit by less than one 4096-byte read.
        if (out.size() < kMaxOutput) out.append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    int status = 0;
    // The child is reaped, retrying on EINTR, so it does not remain a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // errno is cleared so a value left by the read or wait loops does not reach the caller.
    errno = 0;
    line.clear();
    size_t start = 0;
    // Lines are scanned in order with their trailing newline kept. The first line containing key,
    // cut to 1023 characters, is returned. A run with no match still returns true, with line
    // empty.
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        size_t stop = end == std::string::npos ? out.size() : end + 1;
        std::string candidate = out.substr(start, stop - start);
        if (candidate.find(key) != std::string::npos) {
            line = candidate.substr(0, 1023);
            break;
        }
        start = stop;
    }
    return true;
}

// One counter from the ethtool statistic line that holds `key`.
int ReadEthtoolCounter(const char* name, const char* key, const char* what, uint64_t* value)
{
    // cmd only names the equivalent shell pipeline in the failure log; the command actually run is
    // RunEthtoolFor's.
    std::string cmd = std::string("ethtool -S ") + name + "| grep " + key;
    std::string line;
    if (!RunEthtoolFor(name, key, line)) {
        ZV_LOG(ERROR, "[%s:] Exec %s failed.", cmd.c_str());
        return -1;
    }
    // A started ethtool that printed no matching line is treated as a failure here.
    if (line.empty()) {
        ZV_LOG(ERROR, "[%s:] Get empty buffer.\n");
        return -1;
    }
    std::vector<std::string> pieces = splitString(line, " ");
    for (const std::string& piece : pieces) ZV_LOG(DEBUG, "[%s:] args element %s.\n", piece.c_str());
    // The counter is the last space-separated piece of the line: "     rx_bytes_phy: 1234\n" gives
    // "1234\n", whose newline is dropped next.
    std::string last = pieces.empty() ? std::string() : pieces.back();
    if (!last.empty() && last.back() == '\n') last.pop_back();
    // Empty or longer than any 64-bit count: not a counter either.
    if (last.empty() || last.size() > 20 || !isDigitString(last)) {
        ZV_LOG(ERROR, "[%s:] Get no-digistal string %s.\n", last.c_str());
        return -1;
    }
    *value = PackStringToU64(last);
    // what is the caller's format string, filled with the parsed value.
    ZV_LOG(DEBUG, what, static_cast<long long>(*value));
    return 0;
}
#endif

}  // namespace

// Parses entries separated by ";" into records[i] for entry i; each entry holds groups separated
// by "*", each written key[value], as in "numa_node:[1]*node_cpus:[0-3]*pci_name:[ab]". Returns -1
// on null input, too many entries, an unknown key, or a value too long for its field.
int ParseCardCpuTopo(const char* text, zvtools_card_and_cpu_topo_s* records, unsigned capacity, int* count)
{
    if (text == nullptr || records == nullptr) return -1;
    std::vector<std::string> entries = splitString(text, ";");
    // Capacity is checked before any record is written, so too many entries leave every record
    // unchanged.
    if (entries.size() > capacity) {
        ZV_LOG(ERROR, "[%s:] topology has %zu entries, room for %u\n", entries.size(), capacity);
        return -1;
    }
    // count is the number of entries and is set before parsing. It therefore includes skipped
    // entries and is already set when a later entry fails.
    if (count != nullptr) *count = static_cast<int>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        zvtools_card_and_cpu_topo_s& rec = records[i];
        std::vector<std::string> groups = splitString(entries[i], "*");
        bool keyed = false;
        // A group is keyed when splitting it on "[" gives at least two pieces. An entry with no
        // such group leaves its record as it was.
        for (const std::string& g : groups) keyed = keyed || splitString(g, "[").size() >= 2;
        if (!keyed) continue;  // an entry without any key group writes nothing
        ZV_LOG(DEBUG, "[%s:] find input pci bus id\n");
        bool no_numa = false;
        for (const std::string& g : groups) {
            ZV_LOG(DEBUG, "[%s:] before parse:%s\n", g.c_str());
            std::vector<std::string> item = splitString(g, "[");
            if (item.size() < 2) continue;
            ZV_LOG(DEBUG, "[%s:] item[0] :%s\n", item[0].c_str());
            // item[1] is the text between the first "[" and any second one, so a value that itself
            // holds "[" is cut there; "[0-3]" gives "0-3".
            std::string value = item[1].substr(0, item[1].size() - 1);  // less the closing bracket
            if (icasecompare(item[0], "numa_node:")) {
                ZV_LOG(DEBUG, "[%s:] Get numa_node:%s\n", value.c_str());
                // A numa_node of -1 is stored as N/A and makes a node_cpus group that follows it
                // in the same entry store N/A too. A node_cpus group placed before it keeps its
                // given value; no_numa resets for each entry.
                if (value == "-1") {
                    ZV_LOG(DEBUG, "[%s:] Get numa_node is -1(%s)\n", value.c_str());
                    CopyField(rec.numa_node, "N/A", "numa_node");
                    no_numa = true;
                } else if (!CopyField(rec.numa_node, value, "numa_node")) {
                    return -1;
                }
            } else if (icasecompare(item[0], "node_cpus:")) {
                if (no_numa) {
                    ZV_LOG(DEBUG, "[%s:] Get node_cpus:N/A\n");
                    CopyField(rec.node_cpus, "N/A", "node_cpus");
                } else {
                    ZV_LOG(DEBUG, "[%s:] Get node_cpus:%s\n", item[1].c_str());
                    if (!CopyField(rec.node_cpus, value, "node_cpus")) return -1;
                }
            } else if (icasecompare(item[0], "pci_name:")) {
                ZV_LOG(DEBUG, "[%s:] Get pcie_name:%s\n", item[1].c_str());
                if (!CopyField(rec.pci_name, value, "pci_name")) return -1;
            } else {
                ZV_LOG(DEBUG, "[%s:] Elememt %s parse error\n", g.c_str());
                return -1;
            }
        }
    }
    return 0;
}

bool IsSafeIfName(const char* name)
{
    // A leading "-" is refused so ethtool cannot take the name as an option; a null or empty name
    // is refused too.
    if (name == nullptr || name[0] == '\0' || name[0] == '-') return false;
    size_t n = 0;
    for (const char* p = name; *p != '\0'; ++p, ++n) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                  c == ':' || c == '-';
        // n is the index of the current character, so a name of kIfNameMax characters passes and
        // one of kIfNameMax + 1 fails at its last character.
        if (!ok || n >= kIfNameMax) return false;
    }
    return true;
}

}  // namespace zvtools

using namespace zvtools;

extern "C" {

int zvtools_pcie_read_reg_buf(uint64_t addr, void* buf, int len, int die_index)
{
    // Read and write differ only in the request code; the buffer pointer is passed as a 64-bit
    // address.
    return RegBlockTransfer(req::kRegBufRead, addr, reinterpret_cast<uint64_t>(buf), len, die_index);
}

int zvtools_pcie_write_reg_buf(uint64_t addr, void* buf, int len, int die_index)
{
    return RegBlockTransfer(req::kRegBufWrite, addr, reinterpret_cast<uint64_t>(buf), len, die_index);
}

#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI  // zvsmi's carrier only
int zvtools_pcie_read_reg_buf2(uint64_t addr, uint64_t buf, int len, int die_index)
{
    // The "2" forms take the host buffer already as a 64-bit address rather than as a pointer.
    return RegBlockTransfer(req::kRegBufRead2, addr, buf, len, die_index);
}

int zvtools_pcie_write_reg_buf2(uint64_t addr, uint64_t buf, int len, int die_index)
{
    return RegBlockTransfer(req::kRegBufWrite2, addr, buf, len, die_index);
}

#endif

int zvtools_pcie_dma_read_buf(uint64_t addr, void* buf, int size, int die_index)
{
    // A null buffer, or a size of zero or less, is refused before the node is opened.
    if (size <= 0 || buf == nullptr) {
        ZV_LOG(DEBUG, "[%s:] parameter check failed. buf=0x%llx buf_size_byte=%d\n",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(buf)), size);
        return -1;
    }
    int fd = zvtools_open();
    if (fd < 0) {
        ZV_LOG(DEBUG, "[%s:] can not open zvtools.\n");
        return -1;
    }
    // The card address is aligned down to a card page and the offset kept, so the transfer starts
    // on a page and the caller's bytes are cut out at offset. With 4096-byte card and host pages,
    // addr 0x1010 and size 100 give base 0x1000, offset 0x10 and length 4096.
    uint64_t offset = addr % kCardPageBytes;
    uint64_t base = addr - offset;
    uint32_t length = static_cast<uint32_t>(RoundUp(offset + static_cast<uint64_t>(size), PageSize()));
    ZV_LOG(DEBUG, "[%s:] dma read address= 0x%llx buf_size_byte= %d buf_size_byte_align= %d \n",
           static_cast<unsigned long long>(addr), size, static_cast<int>(length));

    zvtools_dma_alloc_s alloc;
    zvtools_dma_start_s start;
    // Direction 1 moves data from card to host, into the allocated buffer.
    FillDmaRequests(&alloc, &start, 1, base, length, die_index);
    ZV_LOG(DEBUG, "[%s:] buf=0x%p, buf_size_byte=0x%x\n", buf, static_cast<unsigned>(size));

    // The order is allocate, transfer into the buffer, then map and copy out; each step runs only
    // if the one before it succeeded.
    int ret = Request(fd, req::kDmaAlloc, &alloc);
    if (ret < 0) {
        ZV_LOG(ERROR, "[%s:] dma alloc failed ret=%d\n", ret);
    } else if (alloc.dma_buf_fd < 0) {
        ZV_LOG(ERROR, "[%s:] dma alloc failed. alloc_cmd.dma_buf_fd=%d\n", alloc.dma_buf_fd);
        // An allocation that reported success without a valid fd yields that negative fd as the
        // result.
        ret = alloc.dma_buf_fd;
    } else {
        start.dma_buf_fd = alloc.dma_buf_fd;
        ret = Request(fd, req::kDmaTransfer, &start);
        if (ret < 0) {
            ZV_LOG(ERROR, "[%s:] dma start failed ret=%d\n", ret);
        } else {
            // The mapping covers the whole rounded length, which holds offset + size bytes, so the
            // copy below stays inside it.
            void* mem = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, alloc.dma_buf_fd, 0);
            if (mem == MAP_FAILED) {
                ZV_LOG(ERROR, "[%s:] dma map failed mem=0x%llx\n",
                       static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(mem)));
                ret = -1;
            } else {
                memcpy(buf, static_cast<unsigned char*>(mem) + offset, static_cast<size_t>(size));
                munmap(mem, length);
            }
        }
        // The DMA buffer fd is closed on every path that got one, after any mapping was released.
        close(alloc.dma_buf_fd);
    }
    zvtools_close(fd);
    return ret;
}

int zvtools_pcie_dma_write_buf(uint64_t addr, const void* buf, int size, int die_index)
{
    if (size <= 0 || buf == nullptr) {
        ZV_LOG(DEBUG, "[%s:] parameter check failed. buf=0x%llx buf_size_byte=%d\n",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(buf)), size);
        return -1;
    }
    // Unlike the read, the write takes no partial pages: size and addr must both be multiples of
    // kCardPageBytes.
    if (static_cast<uint64_t>(size) % kCardPageBytes != 0) {
        ZV_LOG(ERROR, "[%s:] dma_write_buf size must be align with 4K Byte");
        return -1;
    }
    if (addr % kCardPageBytes != 0) {
        ZV_LOG(ERROR, "[%s:] dma_write_buf address must be align with 4K Byte");
        return -1;
    }
    int fd = zvtools_open();
    if (fd < 0) {
        ZV_LOG(DEBUG, "[%s:] can not open zvtools.\n");
        return -1;
    }
    // Only host-page rounding applies here; when the page sizes are equal, length is size itself.
    uint32_t length = static_cast<uint32_t>(RoundUp(static_cast<uint64_t>(size), PageSize()));
    ZV_LOG(DEBUG, "[%s:] dma write buf_size_byte_align= %d \n", static_cast<int>(length));
    zvtools_dma_alloc_s alloc;
    zvtools_dma_start_s start;
    FillDmaRequests(&alloc, &start, 0, addr, length, die_index);
    ZV_LOG(DEBUG, "[%s:] buf=0x%p, buf_size_byte=0x%x", buf, static_cast<unsigned>(size));

    int ret = Request(fd, req::kDmaAlloc, &alloc);
    if (ret < 0) {
        ZV_LOG(ERROR, "[%s:] dma alloc failed ret=%d\n", ret);
    } else if (alloc.dma_buf_fd < 0) {
        ZV_LOG(ERROR, "[%s:] dma alloc failed. alloc_cmd.dma_buf_fd= %d\n", alloc.dma_buf_fd);
        ret = alloc.dma_buf_fd;
    } else {
        // The order is reversed from the read: map the buffer, fill it from the caller, then start
        // the host-to-card transfer. The mapping is released after the transfer returns.
        void* mem = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, alloc.dma_buf_fd, 0);
        if (mem == MAP_FAILED) {
            ZV_LOG(ERROR, "[%s:] dma map failed mem=0x%llx\n",
                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(mem)));
            ret = -1;
        } else {
            memcpy(mem, buf, static_cast<size_t>(size));
            start.dma_buf_fd = alloc.dma_buf_fd;
            ret = Request(fd, req::kDmaTransfer, &start);
            if (ret < 0) ZV_LOG(ERROR, "[%s:] dma start failed ret=%d\n", ret);
            munmap(mem, length);
        }
        close(alloc.dma_buf_fd);
    }
    zvtools_close(fd);
    return ret;
}

#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI  // zvsmi's carrier only
namespace {

// One direct transfer of `length` bytes between `bounce` and the card.
int DirectTransfer(int fd, uint32_t direction, uint64_t addr, void* bounce, uint32_t length, int die_index)
{
    // The host buffer address goes straight into the request, so no DMA buffer fd is used and
    // dma_buf_fd stays -1.
    zvtools_dma_trans_s rec;
    memset(&rec, 0, sizeof rec);
    rec.direction = direction;
    rec.host_buf = reinterpret_cast<uint64_t>(bounce);
    rec.card_addr = addr;
    rec.length = length;
    rec.die_index = static_cast<uint32_t>(die_index);
    rec.dma_buf_fd = -1;
    int ret = Request(fd, req::kDirectDma, &rec);
    if (ret < 0) ZV_LOG(ERROR, "[%s:] dma alloc failed ret=%d\n", ret);
    return ret;
}

int DirectDma(uint32_t direction, uint64_t addr, void* buf, int size, int die_index)
{
    if (buf == nullptr || size <= 0) {
        ZV_LOG(DEBUG, "[%s:] parameter check failed. buf=0x%llx buf_size_byte=%d\n",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(buf)), size);
        return -1;
    }
    int fd = zvtools_open();
    if (fd < 0) {
        ZV_LOG(DEBUG, "[%s:] can not open zvtools.\n");
        return -1;
    }
    // length covers the offset within the card page plus size, rounded to host pages, but the
    // transfer starts at addr itself. With 4096-byte pages, addr 0x1010 and size 100 give 4096
    // bytes starting at 0x1010.
    uint32_t length = static_cast<uint32_t>(RoundUp(addr % kCardPageBytes + static_cast<uint64_t>(size), PageSize()));
    if (direction == 1)
        ZV_LOG(DEBUG, "[%s:] dma trans read address= 0x%llx buf_size_byte= %d buf_size_byte_align= %d \n",
               static_cast<unsigned long long>(addr), size, static_cast<int>(length));
    ZV_LOG(DEBUG, "[%s:] buf=0x%p, buf_size_byte=%d\n", buf, size);
    // The driver moves the whole rounded length: give it a buffer that holds it.
    void* bounce = calloc(1, length);
    if (bounce == nullptr) {
        zvtools_close(fd);
        return -1;
    }
    int ret;
    if (direction == 1) {
        ret = DirectTransfer(fd, 1, addr, bounce, length, die_index);
        // Only size bytes reach the caller; the rest of the rounded read is dropped with the
        // bounce buffer.
        if (ret >= 0) memcpy(buf, bounce, static_cast<size_t>(size));
    } else {
        // Keep the card bytes behind the caller's data: read the rounded range
        // first and lay the data over it.
        ret = DirectTransfer(fd, 1, addr, bounce, length, die_index);
        if (ret >= 0) {
            // With size 100 and length 4096, bytes 0 to 99 become the caller's, and bytes 100 to
            // 4095 are written back with what the read returned.
            memcpy(bounce, buf, static_cast<size_t>(size));
            ret = DirectTransfer(fd, 0, addr, bounce, length, die_index);
        }
    }
    free(bounce);
    zvtools_close(fd);
    return ret;
}

}  // namespace

int zvtools_pcie_dma_trans_read_buf(uint64_t addr, void* buf, int size, int die_index)
{
    return DirectDma(1, addr, buf, size, die_index);
}

int zvtools_pcie_dma_trans_write_buf(uint64_t addr, const void* buf, int size, int die_index)
{
    // The const_cast is only read through: DirectDma's direction-0 path copies from buf and never
    // stores into it.
    return DirectDma(0, addr, const_cast<void*>(buf), size, die_index);
}

int zvtools_get_mac_address(const char* name, unsigned char* mac)
{
    if (mac == nullptr || name == nullptr) return -1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    size_t n = strlen(name);
    // The name must leave room in ifr_name for the terminator, which the memset has already
    // zeroed.
    if (n >= sizeof ifr.ifr_name) {
        ZV_LOG(ERROR, "[%s:] interface name too long: %s\n", name);
        return -1;
    }
    memcpy(ifr.ifr_name, name, n);
    // A datagram socket serves only as a handle for the SIOCGIFHWADDR request and is closed right
    // after it.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        int ret = -errno;
        errno = 0;
        return ret;
    }
    int ret = ioctl(sock, SIOCGIFHWADDR, &ifr);
    close(sock);
    // On failure the ioctl's own result is returned and mac is left untouched. On success, the
    // first 6 bytes of the hardware address are copied.
    if (ret < 0) return ret;
    memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

int zvtools_get_rdma_bytes(const char* name, uint64_t* rx, uint64_t* tx)
{
    if (name == nullptr) {
        ZV_LOG(ERROR, "[%s:] Input device string is null.\n");
        return -1;
    }
    size_t n = strlen(name);
    // The length is checked against kIfNameMax before IsSafeIfName walks the name.
    if (n == 0 || n > kIfNameMax || rx == nullptr || tx == nullptr) {
        ZV_LOG(ERROR, "[%s:] unkown device\n");
        return -1;
    }
    if (!IsSafeIfName(name)) {
        ZV_LOG(ERROR, "[%s:] invalid device name %s\n", name);
        return -1;
    }
    // rx is read before tx, so a tx failure returns -1 with rx already written.
    if (ReadEthtoolCounter(name, "rx_bytes_phy", "[%s:] Get recx data %lld.\n", rx) != 0) return -1;
    if (ReadEthtoolCounter(name, "tx_bytes_phy", "[%s:] Get sendx data %lld.\n", tx) != 0) return -1;
    return 0;
}

int zvtools_read_netdev_counters(FILE* stream, const char* name, uint64_t* first, uint64_t* second)
{
    if (stream == nullptr || name == nullptr || first == nullptr || second == nullptr) return -1;
    char buf[1024];
    // rewind makes each call parse the stream from its start. Only the first 1023 bytes are read
    // and searched.
    rewind(stream);
    size_t n = fread(buf, 1, sizeof buf - 1, stream);
    buf[n] = '\0';
    // The scan starts at the first occurrence of name anywhere in those bytes.
    const char* at = strstr(buf, name);
    if (at == nullptr) {
        // This miss is printed to standard output, not to the log.
        printf("Don't find device %s\n", name);
        return -1;
    }
    char f[12][16];
    memset(f, 0, sizeof f);
    // Up to 12 whitespace-separated tokens of at most 15 characters are taken from the match on,
    // with f[0] the token holding name. *first is token 1 and *second is token 9; a missing token
    // stays empty and converts to 0.
    sscanf(at, "%15s %15s %15s %15s %15s %15s %15s %15s %15s %15s %15s %15s", f[0], f[1], f[2], f[3], f[4], f[5], f[6],
           f[7], f[8], f[9], f[10], f[11]);
    *first = strtoull(f[1], nullptr, 10);
    *second = strtoull(f[9], nullptr, 10);
    return 0;
}

#endif

}  // extern "C"

// ---------------------------------------------------------------------------
// Firmware upgrade
// ---------------------------------------------------------------------------
// Every refusal of these requests is reported as -errno: an upgrade the
// driver refused did not happen, and a refused read delivered nothing.

extern "C" {

int zvtools_get_bmcu_xspi_version(bmcu_xspi_ver* record)
{
    if (record == nullptr) return -1;
    int fd = zvtools_open();
    if (fd < 0) {
        ZV_LOG(DEBUG, "[%s:] can not open zvtools.\n");
        return -1;
    }
    // record is both input and output: it is logged as sent, and again after the request whatever
    // the result.
    ZV_LOG(DEBUG,
           "[%s:] Input buf_size=%d, die_index=%d, bmcu_active=%s, bmcu_backup=%s, die_num=%d, xpi_ver1=%s, "
           "xpi_ver2=%s",
           record->buf_size, record->die_index, record->bmcu_active, record->bmcu_backup, record->die_num,
           record->xpi_ver1, record->xpi_ver2);
    int ret = Request(fd, req::kBmcuXspiVersion, record);
    if (ret < 0) ZV_LOG(ERROR, "[%s:] can not get bmcu-xspi version, ret=%d\n", ret);
    ZV_LOG(DEBUG,
           "[%s:] output buf_size=%d, die_index=%d, bmcu_active=%s, bmcu_backup=%s, die_num=%d, xpi_ver1=%s, "
           "xpi_ver2=%s",
           record->buf_size, record->die_index, record->bmcu_active, record->bmcu_backup, record->die_num,
           record->xpi_ver1, record->xpi_ver2);
    zvtools_close(fd);
    return ret;
}

int zvtools_update_bmcu_xspi_version(int kind, flash_bmcu_xspi* image)
{
    if (image == nullptr) return -1;
    int fd = zvtools_open();
    if (fd < 0) {
        ZV_LOG(DEBUG, "[%s:] can not open zvtools.\n");
        return -1;
    }
    ZV_LOG(DEBUG, "[%s:] Bmcu Xspi die_index=%d, buf_size=%d", image->die_index, image->buf_size);
    // The dump covers buf_size bytes counted from the start of image.
    log_dump_brief_pack(DEBUG, "", 0, "update bmcu xspi context", image, static_cast<int>(image->buf_size));
    unsigned long request;
    // kind 0 selects the bmcu update and kind 1 the xspi update; any other kind returns -10
    // without sending a request.
    if (kind == 0) {
        request = req::kBmcuUpdate;
    } else if (kind == 1) {
        ZV_LOG(DEBUG, "[%s:] UPDATE_FIRMWARE_XSPI_VERSION versionType=%d", kind);
        request = req::kXspiUpdate;
    } else {
        ZV_LOG(DEBUG, "[%s:] bmcu-xspi firmware type err ret=%d\n", -10);
        zvtools_close(fd);
        return -10;
    }
    int ret = Request(fd, request, image);
    if (ret < 0) ZV_LOG(ERROR, "[%s:] can not get bmcu-xspi version, ret=%d\n", ret);
    zvtools_close(fd);
    return ret;
}

// Both public status getters below call this helper, sending the same request with the caller's
// record.
static int UpgradeStatus(zvtools_upgrade_status_s* record)
{
    if (record == nullptr) return -1;
    int fd = zvtools_open();
    if (fd < 0) {
        ZV_LOG(DEBUG, "[%s:] can not open zvtools.\n");
        return -1;
    }
    int ret = Request(fd, req::kUpgradeStatus, record);
    // The request's result is logged as the status whether or not it failed.
    ZV_LOG(DEBUG, "[%s:] zvtools upgrade status=%d", ret);
    if (ret < 0) ZV_LOG(ERROR, "[%s:] can not get bmcu-xspi version, ret=%d\n", ret);
    zvtools_close(fd);
    return ret;
}

int zvtools_get_bmcu_upgrade_status(zvtools_upgrade_status_s* record) { return UpgradeStatus(record); }

int zvtools_get_xspi_upgrade_status(zvtools_upgrade_status_s* record) { return UpgradeStatus(record); }

int zvtools_update_fw_version(int die_index, uint32_t type, flash_bmcu_xspi* image)
{
    if (image == nullptr) {
        ZV_LOG(ERROR, "[%s:] Input buffer is nullptr.\n");
        return -1;
    }
    int fd = zvtools_open();
    if (fd < 0) {
        ZV_LOG(ERROR, "[%s:] Open zvtools node failed.\n");
        return -1;
    }
    zvtools_fw_update_s rec;
    memset(&rec, 0, sizeof rec);
    rec.type = type;
    rec.die_index = image->die_index;  // the image names its die
    rec.length = image->buf_size;
    // The driver gets the address of the image field inside the caller's struct, with buf_size as
    // its length. That memory must hold buf_size bytes for the duration of the call.
    rec.image = reinterpret_cast<uint64_t>(image) + offsetof(flash_bmcu_xspi, image);
    int ret = Request(fd, req::kFwUpdate, &rec);
    zvtools_close(fd);
    ZV_LOG(DEBUG, "[%s:] ret=%d\n", ret);
    return ret;
}

int zvtools_get_log_status(void* buffer, int die_index)
{
    int fd = zvtools_open();
    if (fd < 0) {
        ZV_LOG(DEBUG, "[%s:] can not open zvtools.\n");
        return -1;
    }
    SMI_IOCTL_TRANS_CATEGORY_s cat;
    memset(&cat, 0, sizeof cat);
    cat.category = kCategoryLogStatus;
    if (ioctl(fd, req::kSetAppCategory, &cat) < 0) errno = 0;  // a refused category is not fatal here
    zvtools_log_status_s rec;
    memset(&rec, 0, sizeof rec);
    rec.die_index = static_cast<uint32_t>(die_index);
    // The driver is told the caller's buffer holds 500 bytes, so buffer needs at least that much
    // room.
    rec.size = 500;
    rec.flags = 0x80000000u;
    rec.buf = reinterpret_cast<uint64_t>(buffer);
    // The category was set first; the log-status request then goes on the same descriptor.
    int ret = Request(fd, req::kLogStatus, &rec);
    if (ret < 0)
        ZV_LOG(DEBUG, "[%s:] can not get log status, die_index=0x%x, ret=%d\n", static_cast<unsigned>(die_index), ret);
    zvtools_close(fd);
    return ret;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// DDR bandwidth, GPU and VF figures, video and diagnostic commands, DDR test
// ---------------------------------------------------------------------------
namespace {

// One PCIe-path fetch for a die.
int DieFetch(uint32_t die_index, uint32_t flag, uint64_t addr, void* wbuf, uint32_t wsize, void* rbuf, uint32_t rsize)
{
    // Like FetchRecord, but addr carries a per-request word and both buffer pairs are set; a null
    // pointer with size 0 passes no buffer for that side.
    SMI_IOCTL_TRANS_DATA_s rec;
    memset(&rec, 0, sizeof rec);
    rec.device_id = zvtools_die_index_dev_id(die_index);
    rec.die_id = zvtools_die_index_die_id(die_index);
    rec.die_index = die_index;
    rec.addr = addr;
    rec.flag = flag;
    rec.write_buf.buf_size = wsize;
    rec.write_buf.buf = reinterpret_cast<uint64_t>(wbuf);
    rec.read_buf.buf_size = rsize;
    rec.read_buf.buf = reinterpret_cast<uint64_t>(rbuf);
    return zvtools_pcie_fetch_buf_once(&rec);
}

void FillPfList(zvtools_gfx_pf_list_s& list, uint32_t die_index, uint32_t pf_index)
{
    memset(&list, 0, sizeof list);
    // A die index of all ones asks for every PF, 0 to ZVTOOLS_GFX_PF_MAX - 1; any other die asks
    // for pf_index alone.
    if (die_index == 0xFFFFFFFFu) {
        list.count = ZVTOOLS_GFX_PF_MAX;
        for (uint32_t i = 0; i < ZVTOOLS_GFX_PF_MAX; ++i) list.pf[i] = i;
    } else {
        list.count = 1;
        list.pf[0] = pf_index;
    }
}

#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI  // zvsmi's carrier only
unsigned CountBits(uint32_t v)
{
    unsigned n = 0;
    // v &= v - 1 clears the lowest set bit, so the loop runs once per set bit; 0b1011 takes three
    // passes.
    for (; v != 0; v &= v - 1) ++n;
    return n;
}
#endif

}  // namespace

extern "C" {

int zvtools_get_ddr_bandwidth(uint32_t die_index, zvtools_ddr_bandwidth_s* record, uint64_t word)
{
    if (record == nullptr) return -1;
    // word travels in the request's addr field. The record is handed over as the write buffer with
    // no read buffer, and any failure becomes -6.
    int ret = DieFetch(die_index, zvtools::fw::kPcieDdrBandwidth, word, record, sizeof *record, nullptr, 0);
    if (ret < 0) {
        ZV_LOG(DEBUG, "[%s:] zvtools_get_ddr_bandwidth failed. ret = %d die_index=0x%x\n", ret, die_index);
        return -6;
    }
    if (LogEnabled(DEBUG)) {
        ZV_LOG(DEBUG, "[%s:] %s\n", "ddr bandwidth");
        for (unsigned mc = 0; mc < ZVTOOLS_DDR_MC; ++mc) {
            unsigned long long up = record->mc[mc].upstream, down = record->mc[mc].downstream;
            ZV_LOG(DEBUG,
                   "[%s:] DDR bandwidth: MC[%d] upstram(read from ddr)=%8llu MB/s  downstream(write to ddr)=%8llu "
                   "MB/s  total=%8llu MB/s\n",
                   static_cast<int>(mc), up, down, up + down);
        }
        ZV_LOG(DEBUG, "[%s:] DDR bandwidth detail: sample_interval_us= %lld \n",
               static_cast<long long>(record->sample_interval_us));
    }
    return ret;
}

int zvtools_get_ddr_bandwidth_kx5(uint32_t die_index, zvtools_ddr_bandwidth_kx5_s* record, uint64_t word)
{
    if (record == nullptr) return -1;
    // Same shape as the call above, using the kx5 counter request; only sample_interval_us is
    // logged.
    int ret = DieFetch(die_index, zvtools::fw::kPcieDdrCountersKx5, word, record, sizeof *record, nullptr, 0);
    if (ret < 0) {
        ZV_LOG(DEBUG, "[%s:] zvtools_get_ddr_bandwidth failed. ret = %d die_index=0x%x\n", ret, die_index);
        return -6;
    }
    ZV_LOG(DEBUG, "[%s:] DDR bandwidth detail: sample_interval_us= %lld \n",
           static_cast<long long>(record->sample_interval_us));
    return ret;
}

int zvtools_get_gfx_utilization(uint32_t die_index, uint32_t pf_index, zvtools_gfx_utilization_s* record)
{
    if (record == nullptr) return -1;
    zvtools_gfx_pf_list_s list;
    FillPfList(list, die_index, pf_index);
    // The PF list is sent and the figures are received into record. The addr word, 2 here and 3 in
    // the memory-usage call, selects between the two figures under the same request.
    int ret = DieFetch(die_index, zvtools::fw::kPcieGfxFigures, 2, &list, sizeof list, record, sizeof *record);
    if (ret < 0) {
        ZV_LOG(DEBUG, "[%s:] zvtools_get_gfx_utilization failed. ret = %d die_index=0x%x\n", ret, die_index);
        return -6;
    }
    if (LogEnabled(DEBUG)) {
        ZV_LOG(DEBUG, "[%s:] %s\n", "gfx_utilization");
        // pf_num comes from the driver and is capped at ZVTOOLS_GFX_PF_MAX, so the log never reads
        // past entry.
        uint32_t n = record->pf_num < ZVTOOLS_GFX_PF_MAX ? record->pf_num : ZVTOOLS_GFX_PF_MAX;
        for (uint32_t i = 0; i < n; ++i)
            ZV_LOG(DEBUG, "[%s:] gpu: [%02d] pf_index=%d utilization=%d\n", static_cast<int>(i),
                   static_cast<int>(record->entry[i].pf_index), static_cast<int>(record->entry[i].utilization));
    }
    return ret;
}

int zvtools_get_gfx_memory_usage(uint32_t die_index, uint32_t pf_index, memory_usage_info_s* record)
{
    if (record == nullptr) return -1;
    zvtools_gfx_pf_list_s list;
    FillPfList(list, die_index, pf_index);
    int ret = DieFetch(die_index, zvtools::fw::kPcieGfxFigures, 3, &list, sizeof list, record, sizeof *record);
    if (ret < 0) {
        ZV_LOG(DEBUG, "[%s:] zvtools_get_gfx_memory_usage failed. ret = %d die_index=0x%x\n", ret, die_index);
        return -6;
    }
    ZV_LOG(DEBUG, "[%s:] %s\n", "gfx_memory_usage (KBytes)");
    return ret;
}

#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_SMI  // zvsmi's carrier only
int zvtools_vf_perf_read(uint32_t die_index, zvtools_vf_perf_req_s* request, void* buffer, unsigned size)
{
    if (request == nullptr || buffer == nullptr) {
        ZV_LOG(DEBUG, "[%s:] input null err\n");
        return -1;
    }
    // One result slot is needed per bit set in vf_mask; mask 0x5 asks for two VFs.
    unsigned count = CountBits(request->vf_mask);
    ZV_LOG(DEBUG, "[%s:] real read vf count %d\n", static_cast<int>(count));
    uint32_t flag;
    if (request->info_type == 0) {
        // Graphics figures need a header plus one ZVTOOLS_VF_GFX_BYTES slot per VF. Video figures
        // need only the slots, with the product computed in 64 bits.
        if (size < count * ZVTOOLS_VF_GFX_BYTES + ZVTOOLS_VF_PERF_HEAD) {
            ZV_LOG(DEBUG, "[%s:] gfx vf perf outbuf too short\n");
            return -1;
        }
        flag = zvtools::fw::kPcieVfGfxFigures;
    } else if (request->info_type == 1) {
        if (static_cast<uint64_t>(size) < static_cast<uint64_t>(count) * ZVTOOLS_VF_VIDEO_BYTES) {
            ZV_LOG(DEBUG, "[%s:] video vf perf  outbuf too short\n");
            return -1;
        }
        flag = zvtools::fw::kPcieVfVideoFigures;
    } else {
        ZV_LOG(DEBUG, "[%s:] %s unknown info type\n", "zvtools_vf_perf_read");
        return -1;
    }
    // Unlike the other fetches, a failure is returned as the driver's value rather than -6, and
    // the buffer is still dumped, up to 2048 bytes.
    int ret = DieFetch(die_index, flag, 0, request, sizeof *request, buffer, size);
    if (ret < 0) {
        ZV_LOG(DEBUG, "[%s:] read err=%d\n", ret);
        errno = 0;
    }
    log_dump_byte(DEBUG, "", 0, "Debug data: ", buffer, static_cast<int>(size < 2048 ? size : 2048));
    ZV_LOG(DEBUG, "[%s:] ret=%d\n", ret);
    return ret;
}

int zvtools_get_pcie_bw_monitor(uint32_t die_index, zvtools_pcie_bw_monitor_s* record)
{
    if (record == nullptr) return -1;
    // The record is zeroed first, so any part the driver does not fill reads as zero. Nothing is
    // sent; the record is only received.
    memset(record, 0, sizeof *record);
    int ret = DieFetch(die_index, zvtools::fw::kPcieBwMonitor, 0, nullptr, 0, record, sizeof *record);
    if (ret < 0) {
        ZV_LOG(DEBUG, "[%s:] zvtools_get_pcie_bw_monitor failed. ret = %d die_index=0x%x\n", ret, die_index);
        return -6;
    }
    if (LogEnabled(DEBUG)) {
        ZV_LOG(DEBUG, "[%s:] %s\n", "pcie_bw_monitor");
        // Three links are logged, typed as the log text states: 0 host, 1 prev, 2 next.
        for (int l = 0; l < 3; ++l)
            ZV_LOG(DEBUG,
                   "[%s:] pcie_bw_monitor: die_index: 0x%08x type: %d (0:host 1:prev 2:next) upstream_count: 0x%10llx "
                   "(ret: %d)downstream_count: 0x%10llx (ret: %d) timestamp_ns: 0x%llx\n",
                   die_index, l, static_cast<unsigned long long>(record->link[l].up_count), record->link[l].up_result,
                   static_cast<unsigned long long>(record->link[l].down_count), record->link[l].down_result,
                   static_cast<unsigned long long>(record->timestamp_ns));
    }
    return ret;
}

int zvtools_get_sharememory(uint32_t die_index, int type, void* buffer, unsigned length, const uint32_t* words)
{
    if (buffer == nullptr || length == 0) return -1;
    int ret;
    if (type == 0) {
        // Type 0 reads the shared-memory window with words[1] as its parameter, so words needs at
        // least two entries; a null words sends 0.
        int word = words != nullptr ? static_cast<int>(words[1]) : 0;
        ret = zvtools_read_device_sharedmem_once(buffer, static_cast<int>(length), word);
        ZV_LOG(DEBUG, "[%s:] zvtools_get_sharememory zvtools_read_device_sharedmem_once ret=%d\n", ret);
    } else if (type == 1) {
        // The temporary holds the header plus length bytes, so length + ZVTOOLS_VF_PERF_HEAD must
        // fit in 32 bits.
        if (length > 0xFFFFFFFFu - ZVTOOLS_VF_PERF_HEAD) return -1;
        void* tmp = calloc(1, length + ZVTOOLS_VF_PERF_HEAD);
        if (tmp == nullptr) {
            ZV_LOG(ERROR, "[%s:] zvtools_get_sharememory malloc %u failed\n", length);
            return -1;
        }
        zvtools_vf_perf_req_s req = {0, 1, 0xFF};
        ret = zvtools_vf_perf_read(die_index, &req, tmp, length + ZVTOOLS_VF_PERF_HEAD);
        // The header is stripped by copying from behind it. The copy runs whether or not the read
        // succeeded, from a buffer that started zeroed.
        memcpy(buffer, static_cast<uint8_t*>(tmp) + ZVTOOLS_VF_PERF_HEAD, length);
        ZV_LOG(DEBUG, "[%s:] zvtools_get_sharememory zvtools_vf_perf_read ret=%d\n", ret);
        free(tmp);
    } else {
        return -1;
    }
    // Up to 2048 bytes of the caller's buffer are dumped, whatever the result.
    if (LogEnabled(DEBUG)) LogSink()->DumpData(buffer, static_cast<int>(length < 2048 ? length : 2048));
    return ret;
}

int zvtools_video_command(uint32_t die_index, zvtools_video_cmd_s* record)
{
    if (record == nullptr) return -1;
    // The record is both sent and received, and sub_cmd also travels in the addr field.
    int ret = DieFetch(die_index, zvtools::fw::kPcieVideoCommand, record->sub_cmd, record, sizeof *record, record,
                       sizeof *record);
    if (ret < 0) {
        ZV_LOG(DEBUG, "[%s:] zvtools_video_command subcmd=0x%x failed. ret = %d die_index=0x%x\n", record->sub_cmd, ret,
               die_index);
        return -6;
    }
    return ret;
}

int zvtools_diag_command(uint32_t die_index, zvtools_diag_cmd_s* record)
{
    if (record == nullptr) return -1;
    // Only sub_cmd is sent, in the addr field; no buffer goes either way, and the record is not
    // written.
    int ret = DieFetch(die_index, zvtools::fw::kPcieDiagCommand, record->sub_cmd, nullptr, 0, nullptr, 0);
    if (ret < 0) {
        ZV_LOG(DEBUG, "[%s:] zvtools_diag_command subcmd=0x%llx failed. ret = %d die_index=0x%x\n",
               static_cast<unsigned long long>(record->sub_cmd), ret, die_index);
        return -6;
    }
    return ret;
}

#endif

int zvtools_ddr_test_dma(SMI_IOCTL_TRANS_DATA_s* record)
{
    // The record goes to the driver as given, and the node is opened anew for each call.
    int fd = zvtools_open();
    if (fd < 0) return -1;
    // A refused test did not run: every refusal is a failure.
    int ret = Request(fd, req::kDdrTest, record);
    if (ret < 0) ZV_LOG(DEBUG, "[%s:] read err=%d\n", ret);
    zvtools_close(fd);
    ZV_LOG(DEBUG, "[%s:] ret=%d\n", ret);
    return ret;
}

}  // extern "C"
