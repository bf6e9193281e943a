// The runtime node /dev/zvcc<a> of each die (a: the die's position among all
// dies of the host). Its descriptor is the die's card memory, a sparse memfd
// shared by every open in the process: positioned reads and writes at offset
// = card address and the mapping of the video region need no interception.
// Only the requests are answered here, one row each.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "handler_util.h"
#include "real.h"
#include "zvcc_uapi.h"

namespace zvsim {

// Behind one die's runtime node: its card memory and the driver's
// sub-allocators of the shared-memory zones (guarded by mu).
struct ZvccDie {
  explicit ZvccDie(int fd) : memfd(fd) {}
  ~ZvccDie() { real::close(memfd); }
  const int memfd;
  std::mutex mu;
  std::map<uint32_t, std::map<uint64_t, uint64_t>> used;  // zone -> {address, size}
  uint32_t next_vdsp = 0;
};

namespace {

bool MatchZvcc(const char* path, uint32_t* minor) {
  const size_t n = sizeof(ZVCC_NODE_PREFIX) - 1;
  if (std::strncmp(path, ZVCC_NODE_PREFIX, n) != 0 || path[n] == '\0') return false;
  uint64_t v = 0;
  for (const char* p = path + n; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || v > 0xFFFFFFF) return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  *minor = static_cast<uint32_t>(v);
  return true;
}

const DieSpec* FindDie(const Host& host, uint32_t ai_id) {
  for (const DeviceSpec& d : host.devices) {
    for (const DieSpec& die : d.dies) {
      if (die.ai_id == ai_id) return &die;
    }
  }
  return nullptr;
}

std::shared_ptr<ZvccDie> DieMemory(HostRuntime& rt, const DieSpec& die, int* err) {
  DieState& s = rt.State(die);
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.zvcc) {
    const std::string name = "zvcc" + std::to_string(die.ai_id);
    const int fd = memfd_create(name.c_str(), MFD_CLOEXEC);
    if (fd < 0) {
      *err = errno;
      return nullptr;
    }
    if (ftruncate(fd, static_cast<off_t>(die.zvcc_node.soc.ddr_total_size)) != 0) {
      *err = errno;
      real::close(fd);
      return nullptr;
    }
    s.zvcc = std::make_shared<ZvccDie>(fd);
  }
  return s.zvcc;
}

int OpenZvcc(HostRuntime& rt, uint32_t minor, int flags) {
  const DieSpec* die = FindDie(rt.host(), minor);
  if (die == nullptr || !die->zvcc.in_dev || die->zvcc.name != "zvcc" + std::to_string(minor)) return -ENOENT;
  int err = 0;
  std::shared_ptr<ZvccDie> mem = DieMemory(rt, *die, &err);
  if (!mem) return -err;
  const int fd = fcntl(mem->memfd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
  return fd < 0 ? -errno : fd;
}

const NodeType kZvccNode = {"zvcc", MatchZvcc, OpenZvcc, true};
const NodeRegistrar kRegisterNode(&kZvccNode);

// The die and its node description behind the call's descriptor.
const DieSpec& Die(const Call& call) {
  const DieSpec* die = FindDie(call.rt.host(), call.fds.minor);
  if (die == nullptr) throw std::runtime_error("no die behind the runtime node");
  return *die;
}
const ZvccNodeSpec& Node(const Call& call) { return Die(call).zvcc_node; }

std::shared_ptr<ZvccDie> Memory(const Call& call) {
  int err = 0;
  std::shared_ptr<ZvccDie> mem = DieMemory(call.rt, Die(call), &err);
  if (!mem) throw std::runtime_error("no card memory: " + std::string(std::strerror(err)));
  return mem;
}

template <typename T>
int Reply(const Call& call, const T& record) {
  if (call.arg == nullptr) return -EFAULT;
  WriteArg(call, record);
  return 0;
}

int RdVersion(Call& call) {
  const uint32_t v = Node(call).version;
  call.Field("dev=" + std::to_string(call.fds.minor));
  call.Field("version=" + std::to_string(v >> 16 & 0xFF) + "." + std::to_string(v >> 8 & 0xFF) + "." +
             std::to_string(v & 0xFF));
  return Reply(call, v);
}

int RdFwStatus(Call& call) { return Reply(call, Node(call).fw_status); }

int RdSoc(Call& call) {
  call.Field("dev_type=" + std::to_string(Node(call).soc.dev_type));
  return Reply(call, Node(call).soc);
}

// One row of a resource table by the index in the record's first word.
template <typename T, std::vector<T> ZvccNodeSpec::*Table>
int ReadRow(Call& call) {
  if (call.arg == nullptr) return -EFAULT;
  uint32_t index = 0;
  std::memcpy(&index, call.arg, sizeof index);
  call.Field("index=" + std::to_string(index));
  const std::vector<T>& table = Node(call).*Table;
  if (index >= table.size()) return -EINVAL;
  return Reply(call, table[index]);
}

uint64_t RoundUp(uint64_t v, uint64_t unit) { return unit <= 1 ? v : (v + unit - 1) / unit * unit; }

// First fit inside [lo, hi) that keeps the alignment and does not cross a
// boundary multiple.
bool Fit(const std::map<uint64_t, uint64_t>& used, uint64_t lo, uint64_t hi, uint64_t size,
         uint64_t align, uint64_t boundary, uint64_t* out) {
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

int ShmreAlloc(Call& call) {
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
    if (Fit(used, zone.banks[b].base, zone.banks[b].base + zone.banks[b].size, r.size, r.alignment,
            r.boundary, &addr)) {
      used[addr] = r.size;
      r.addr = addr;
      call.note = "addr=" + Hex(addr);
      return Reply(call, r);
    }
  }
  return -ENOMEM;
}

int ShmreFree(Call& call) {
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

int DdrToBar(Call& call) {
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
  return Reply(call, r);
}

int VdspGet(Call& call) {
  const size_t n = Node(call).vdsp.size();
  std::shared_ptr<ZvccDie> mem = Memory(call);
  uint32_t index = 0;
  {
    std::lock_guard<std::mutex> lock(mem->mu);
    if (n != 0) index = mem->next_vdsp++ % static_cast<uint32_t>(n);
  }
  call.note = "vdsp=" + std::to_string(index);
  return Reply(call, index);
}

int VdspPut(Call& call) {
  uint32_t index = 0;
  if (!ReadArg(call, &index)) return -EFAULT;
  call.Field("vdsp=" + std::to_string(index));
  return index < Node(call).vdsp.size() ? 0 : -EINVAL;
}

int GetCurrentPid(Call& call) {
  zvcc_current_pid_s r{};
  const uint32_t pid = Node(call).pid;
  r.pid = pid != 0 ? pid : static_cast<uint32_t>(getpid());
  r.word1 = r.pid;
  r.identity = 0xEFFFFFFCull;  // the initial pid namespace
  r.word4 = 0;
  call.note = "pid=" + std::to_string(r.pid);
  return Reply(call, r);
}

// Status 1 (running) for the process that asks, 0 for any other pid.
int GetProcess(Call& call) {
  zvcc_get_process_s r;
  if (!ReadArg(call, &r)) return -EFAULT;
  call.Field("pid=" + std::to_string(r.pid));
  const uint32_t own = Node(call).pid != 0 ? Node(call).pid : static_cast<uint32_t>(getpid());
  r.status = r.pid == own ? 1 : 0;
  return Reply(call, r);
}

// Nothing is queued on this node: the request waits, then says "again".
int GetOutDesc(Call& call) {
  zvcc_out_desc_s r;
  if (!ReadArg(call, &r)) return -EFAULT;
  call.Field("stream=" + Hex(r.stream_id));
  std::this_thread::sleep_for(std::chrono::milliseconds(Node(call).out_wait_ms));
  return -EAGAIN;
}

int AllocDmaBuf(Call& call) {
  zvcc_alloc_dma_buf_s r;
  if (!ReadArg(call, &r)) return -EFAULT;
  call.Field("size=" + Hex(r.size));
  if (r.size == 0) return -EINVAL;
  const int fd = memfd_create("zvcc-dmabuf", MFD_CLOEXEC);
  if (fd < 0) return -errno;
  if (ftruncate(fd, r.size) != 0) {
    const int e = errno;
    real::close(fd);
    return -e;
  }
  r.fd = fd;
  call.note = "fd=" + std::to_string(fd);
  return Reply(call, r);
}

// Moves size bytes between a dma buffer and card memory.
int TriggerDmaBuf(Call& call) {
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

const RequestRow kRows[] = {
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
    {ZVCC_ALLOC_DMA_BUF, "dma buffer", AllocDmaBuf},
    {ZVCC_TRIGGER_DMA_BUF, "dma buffer transfer", TriggerDmaBuf},
};
const RequestRegistrar kRegisterRows("zvcc", kRows);

}  // namespace
}  // namespace zvsim
