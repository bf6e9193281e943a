// PCIe-path services of the firmware command catalogue and the runtime
// bookkeeping, and the shared-memory window of the video firmware.
//
// Host description fields read here (all optional):
//   host  "runtime": {"current_process": {"pid", "vpid", "level", "ns"},
//                     "extra_counts": n}      counts reported n above what was filled
//   host  "sharedmem": {"channels": [{"dev", "die", "core", "width", "height", "rate",
//                                     "a", "b", "flag", "module"}], "count": n}
//   die   "runtime": {"die_id", "ai_version", "version",
//                     "ddr_total", "zones": [[total, free] x 5],
//                     "processes": [{"pid", "vpid", "level", "ns", "zones": [5 values]}]}
//   die   "heartbeat_history": {"die_index": x, "cores": {"<core>": [s0, s1, s20]}}
//   die   "pcie_bandwidth": [up, down], "ecc1"/"ecc2": [[w0, w1, w2], ...],
//         "ecc_count": n, "bars": [address, ...], "tool_words": {"17": v, ...},
//         "ringbuf": [u32 words]
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "ctl_pcie.h"

namespace zvsim {
namespace {

constexpr uint32_t kAllDies = 0xFFFFFFFFu;

// Records the driver fills (layouts of the library's runtime records).
#pragma pack(push, 1)
struct RtInfo {
  int32_t head_max, head_num;
  uint64_t head;
  int32_t zone_max, zone_num;
  uint64_t zone;
  int32_t proc_max, proc_num;
  uint64_t proc;
  uint8_t current[40];
};
static_assert(sizeof(RtInfo) == 88, "runtime info");
struct RtHead {
  uint32_t die_index, die_id, ai_version, zone_count, process_count;
  char version[32];
};
static_assert(sizeof(RtHead) == 52, "runtime head");
struct RtZone {
  uint32_t die_index;
  uint64_t ddr_total;
  uint64_t zone[5][2];
};
static_assert(sizeof(RtZone) == 92, "zone usage");
struct RtProc {
  uint32_t die_index, pid, vpid, level;
  uint64_t ns;
  uint64_t zone[5];
};
static_assert(sizeof(RtProc) == 64, "process entry");
struct CurrentProc {
  uint32_t die_index, pid, vpid, level;
  uint64_t ns;
  uint8_t reserved[16];
};
static_assert(sizeof(CurrentProc) == 40, "current process");
struct HeartbeatHistory {
  uint32_t die_index;
  uint32_t count[100][30];
};
static_assert(sizeof(HeartbeatHistory) == 12004, "heartbeat history");
struct SharedMemReq {
  uint8_t reserved0[32];
  uint32_t param;
  uint32_t size;
  uint64_t buffer;
  uint8_t reserved1[24];
};
static_assert(sizeof(SharedMemReq) == 72, "shared-memory request");
#pragma pack(pop)

uint64_t U64(const Json& j, const char* key, uint64_t def = 0) {
  if (!j.is_object()) return def;
  auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<uint64_t>() : def;
}

const Json* Member(const Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// Reply data placed after a copy of the request header (flag 3, data_len =
// bytes), or from byte 0 when raw; never past read_buf.
void Reply(PcieCall& c, const std::vector<uint8_t>& data, bool after_header) {
  if (c.rec.read_ptr == 0) return;
  uint8_t* out = static_cast<uint8_t*>(Ptr(c.rec.read_ptr));
  size_t room = c.rec.read_size;
  size_t at = 0;
  if (after_header) {
    if (room < sizeof(wire::CmdHeader)) return;
    wire::CmdHeader h = c.head != nullptr ? *c.head : wire::CmdHeader{};
    h.flag = wire::kReplyAnswered;
    at = sizeof h;
    size_t n = std::min(data.size(), room - at);
    h.data_len = static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF));
    std::memcpy(out, &h, sizeof h);
  }
  std::memcpy(out + at, data.data(), std::min(data.size(), room - at));
}

void Put64(std::vector<uint8_t>& v, size_t at, uint64_t x) {
  for (size_t b = 0; b < 8 && at + b < v.size(); ++b) v[at + b] = static_cast<uint8_t>(x >> (8 * b));
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (size_t b = 0; b < 4 && at + b < v.size(); ++b) v[at + b] = static_cast<uint8_t>(x >> (8 * b));
}

// The reply length the caller asked for in its 241 header (the header's
// 16-bit data_len cannot carry the ECC list's length; the read buffer can).
size_t AskedLen(const PcieCall& c) {
  return c.rec.read_size > sizeof(wire::CmdHeader) ? c.rec.read_size - sizeof(wire::CmdHeader) : 0;
}

// ---- tool command 241 ----

int Accept(PcieCall& c) {
  Reply(c, std::vector<uint8_t>(16, 0), false);
  return 0;
}

int Ecc(PcieCall& c) {
  const char* key = c.rec.flag == 6 ? "ecc1" : "ecc2";
  std::vector<uint8_t> d(AskedLen(c), 0);
  uint32_t n = 0;
  if (const Json* list = Member(c.die.raw, key); list && list->is_array()) {
    for (const Json& e : *list) {
      size_t at = 16 + static_cast<size_t>(n) * 24;
      if (at + 24 > d.size()) break;
      for (size_t w = 0; w < 3 && e.is_array() && w < e.size(); ++w)
        Put64(d, at + w * 8, e[w].is_number_unsigned() ? e[w].get<uint64_t>() : 0);
      ++n;
    }
  }
  Put32(d, 0, static_cast<uint32_t>(U64(c.die.raw, "ecc_count", n)));
  Reply(c, d, true);
  return 0;
}

int Performance(PcieCall& c) {
  std::vector<uint8_t> d(AskedLen(c));
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 7 + 1);
  Reply(c, d, true);
  return 0;
}

int ToolWord(PcieCall& c) {
  std::vector<uint8_t> d(8, 0);
  if (const Json* w = Member(c.die.raw, "tool_words"))
    Put64(d, 0, U64(*w, std::to_string(c.rec.flag).c_str(), 0));
  Reply(c, d, false);
  return 0;
}

int BarStatus(PcieCall& c) {
  const bool kx9 = c.device.chip == Chip::kKx9;
  const size_t record = kx9 ? 208 : 80;
  const size_t count = kx9 ? 7 : 6;
  std::vector<uint8_t> d(record * count, 0);
  if (const Json* bars = Member(c.die.raw, "bars"); bars && bars->is_array()) {
    for (size_t i = 0; i < count && i < bars->size(); ++i)
      Put64(d, i * record + 4 * 8, (*bars)[i].is_number_unsigned() ? (*bars)[i].get<uint64_t>() : 0);
  }
  Reply(c, d, false);
  return 0;
}

// ---- runtime bookkeeping ----

// Fills the caller's arrays for one die or for all; writes into write_buf.
int RuntimeInfo(PcieCall& c) {
  if (c.rec.write_ptr == 0 || c.rec.write_size < sizeof(RtInfo)) return -EINVAL;
  RtInfo info;
  std::memcpy(&info, Ptr(c.rec.write_ptr), sizeof info);
  const Host& host = c.call.rt.host();
  int32_t heads = 0, zones = 0, procs = 0;
  for (const DeviceSpec& dev : host.devices) {
    for (const DieSpec& die : dev.dies) {
      if (c.rec.die_index != kAllDies && die.die_index != c.rec.die_index) continue;
      const Json* rt = Member(die.raw, "runtime");
      if (rt == nullptr) continue;
      const uint32_t index = (die.ai_id << 24) | (die.die_index & 0xFFFFFFu);
      const Json* plist = Member(*rt, "processes");
      const uint32_t nproc = plist && plist->is_array() ? static_cast<uint32_t>(plist->size()) : 0;
      if (heads < info.head_max && info.head != 0) {
        RtHead h{};
        h.die_index = die.die_index;
        h.die_id = static_cast<uint32_t>(U64(*rt, "die_id", die.ai_id));
        h.ai_version = static_cast<uint32_t>(U64(*rt, "ai_version", 0x01010000));
        h.zone_count = 5;
        h.process_count = nproc;
        if (const Json* v = Member(*rt, "version"); v && v->is_string()) SetText(h.version, v->get<std::string>());
        std::memcpy(reinterpret_cast<RtHead*>(Ptr(info.head)) + heads, &h, sizeof h);
        ++heads;
      }
      if (zones < info.zone_max && info.zone != 0) {
        RtZone z{};
        z.die_index = index;
        z.ddr_total = U64(*rt, "ddr_total", 0);
        if (const Json* zl = Member(*rt, "zones"); zl && zl->is_array()) {
          for (size_t k = 0; k < 5 && k < zl->size(); ++k) {
            const Json& pair = (*zl)[k];
            for (size_t m = 0; m < 2 && pair.is_array() && m < pair.size(); ++m)
              z.zone[k][m] = pair[m].is_number_unsigned() ? pair[m].get<uint64_t>() : 0;
          }
        }
        std::memcpy(reinterpret_cast<RtZone*>(Ptr(info.zone)) + zones, &z, sizeof z);
        ++zones;
      }
      for (uint32_t i = 0; i < nproc && procs < info.proc_max && info.proc != 0; ++i) {
        const Json& pj = (*plist)[i];
        RtProc p{};
        p.die_index = index;
        p.pid = static_cast<uint32_t>(U64(pj, "pid"));
        p.vpid = static_cast<uint32_t>(U64(pj, "vpid", p.pid));
        p.level = static_cast<uint32_t>(U64(pj, "level"));
        p.ns = U64(pj, "ns");
        if (const Json* zl = Member(pj, "zones"); zl && zl->is_array()) {
          for (size_t k = 0; k < 5 && k < zl->size(); ++k)
            p.zone[k] = (*zl)[k].is_number_unsigned() ? (*zl)[k].get<uint64_t>() : 0;
        }
        std::memcpy(reinterpret_cast<RtProc*>(Ptr(info.proc)) + procs, &p, sizeof p);
        ++procs;
      }
    }
  }
  const Json* hrt = Member(host.raw, "runtime");
  const int32_t extra = hrt ? static_cast<int32_t>(U64(*hrt, "extra_counts", 0)) : 0;
  info.head_num = heads + extra;
  info.zone_num = zones + extra;
  info.proc_num = procs + extra;
  CurrentProc cur{};
  cur.die_index = c.rec.die_index;
  cur.pid = cur.vpid = static_cast<uint32_t>(getpid());
  if (const Json* cp = hrt ? Member(*hrt, "current_process") : nullptr) {
    cur.pid = static_cast<uint32_t>(U64(*cp, "pid", cur.pid));
    cur.vpid = static_cast<uint32_t>(U64(*cp, "vpid", cur.vpid));
    cur.level = static_cast<uint32_t>(U64(*cp, "level", 0));
    cur.ns = U64(*cp, "ns", 0);
  }
  std::memcpy(info.current, &cur, sizeof cur);
  std::memcpy(Ptr(c.rec.write_ptr), &info, sizeof info);
  c.call.Field("heads=" + std::to_string(heads) + " zones=" + std::to_string(zones) +
               " processes=" + std::to_string(procs));
  return 0;
}

int CurrentProcess(PcieCall& c) {
  if (c.rec.write_ptr == 0 || c.rec.write_size < sizeof(CurrentProc)) return -EINVAL;
  CurrentProc cur{};
  cur.die_index = c.rec.die_index;
  cur.pid = cur.vpid = static_cast<uint32_t>(getpid());
  const Json* hrt = Member(c.call.rt.host().raw, "runtime");
  if (const Json* cp = hrt ? Member(*hrt, "current_process") : nullptr) {
    cur.pid = static_cast<uint32_t>(U64(*cp, "pid", cur.pid));
    cur.vpid = static_cast<uint32_t>(U64(*cp, "vpid", cur.vpid));
    cur.level = static_cast<uint32_t>(U64(*cp, "level", 0));
    cur.ns = U64(*cp, "ns", 0);
  }
  std::memcpy(Ptr(c.rec.write_ptr), &cur, sizeof cur);
  return 0;
}

// Every core advances by default: counter of core k in sample s is
// (100 - s) * 100 + k + 1. "cores" overrides samples 0, 1 and 20 of a core.
int HeartbeatCounts(PcieCall& c) {
  if (c.rec.write_ptr == 0 || c.rec.write_size < sizeof(HeartbeatHistory)) return -EINVAL;
  std::vector<HeartbeatHistory> h(1);
  HeartbeatHistory& hb = h[0];
  for (uint32_t s = 0; s < 100; ++s)
    for (uint32_t k = 0; k < 30; ++k) hb.count[s][k] = (100 - s) * 100 + k + 1;
  hb.die_index = c.rec.die_index;
  if (const Json* hh = Member(c.die.raw, "heartbeat_history")) {
    hb.die_index = static_cast<uint32_t>(U64(*hh, "die_index", c.rec.die_index));
    if (const Json* cores = Member(*hh, "cores"); cores && cores->is_object()) {
      for (auto it = cores->begin(); it != cores->end(); ++it) {
        int core = std::atoi(it.key().c_str());
        if (core < 0 || core >= 30 || !it->is_array() || it->size() != 3) continue;
        const int samples[3] = {0, 1, 20};
        for (size_t i = 0; i < 3; ++i)
          hb.count[samples[i]][core] = (*it)[i].is_number_unsigned() ? (*it)[i].get<uint32_t>() : 0;
      }
    }
  }
  std::memcpy(Ptr(c.rec.write_ptr), &hb, sizeof hb);
  return 0;
}

int RingBuffer(PcieCall& c) {
  std::vector<uint8_t> d(3200, 0);
  if (const Json* w = Member(c.die.raw, "ringbuf"); w && w->is_array()) {
    for (size_t i = 0; i < w->size() && i < 800; ++i)
      Put32(d, i * 4, (*w)[i].is_number_unsigned() ? (*w)[i].get<uint32_t>() : 0);
  }
  Reply(c, d, false);
  return 0;
}

const PcieRow kSubRows[] = {
    {2, "pcie reset", Accept},
    {3, "pcie reboot", Accept},
    {4, "pcie exec", Accept},
    {6, "ecc 1-bit list", Ecc},
    {7, "ecc 2-bit list", Ecc},
    {10, "performance counters", Performance},
    {16, "pcie boot", Accept},
    {17, "bar reset", ToolWord},
    {18, "bar status", BarStatus},
    {19, "reboot ddr bandwidth", ToolWord},
    {20, "bandwidth test", ToolWord},
    {21, "runtime info", RuntimeInfo},
    {22, "current process", CurrentProcess},
    {23, "heartbeat history", HeartbeatCounts},
    {27, "ring buffer", RingBuffer},
};
const PcieSubRegistrar kRegisterSubs(kSubRows);

// ---- shared-memory window ----

constexpr size_t kVideoRecord = 452;

std::vector<uint8_t> VideoChannels(const Json& host) {
  std::vector<uint8_t> out;
  const Json* sm = Member(host, "sharedmem");
  const Json* list = sm ? Member(*sm, "channels") : nullptr;
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& ch : *list) {
    std::vector<uint8_t> r(kVideoRecord, 0);
    auto word = [&](size_t i, uint64_t v) { Put32(r, i * 4, static_cast<uint32_t>(v)); };
    word(3, U64(ch, "die"));
    word(4, U64(ch, "dev"));
    word(6, U64(ch, "flag", 1));
    word(7, U64(ch, "core"));
    word(9, U64(ch, "module"));
    word(64, U64(ch, "width"));
    word(65, U64(ch, "height"));
    word(72, U64(ch, "rate"));
    word(85, U64(ch, "a", 1));
    word(86, U64(ch, "b", 1));
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// 0xc048a163 / 0xc038a163: needs category 6 on the descriptor; writes a
// count word and that many bytes of video-channel records (what fits).
int SharedMem(Call& call) {
  const size_t form = call.request == 0xc048a163ul ? sizeof(SharedMemReq) : 56;
  SharedMemReq req{};
  if (call.arg == nullptr) return -EFAULT;
  std::memcpy(&req, call.arg, form);
  call.Field("form=" + std::to_string(form));
  call.Field("category=" + std::to_string(call.fds.category.load()));
  call.Field("param=" + std::to_string(req.param));
  call.Field("size=" + std::to_string(req.size));
  if (call.fds.category.load() != 6) return -EACCES;
  if (req.buffer == 0 || req.size < 4) return -EINVAL;
  std::vector<uint8_t> data = VideoChannels(call.rt.host().raw);
  size_t n = std::min<size_t>(data.size(), req.size - 4);
  uint32_t count = static_cast<uint32_t>(n);
  if (const Json* sm = Member(call.rt.host().raw, "sharedmem")) count = static_cast<uint32_t>(U64(*sm, "count", n));
  uint8_t* out = static_cast<uint8_t*>(Ptr(req.buffer));
  std::memcpy(out, &count, 4);
  if (n > 0) std::memcpy(out + 4, data.data(), n);
  call.Field("count=" + std::to_string(count));
  return 0;
}

const RequestRow kRows[] = {
    {0xc048a163ul, "shared memory read", SharedMem},
    {0xc038a163ul, "shared memory read (short record)", SharedMem},
};
const RequestRegistrar kRegisterRows("ctl", kRows);

}  // namespace

}  // namespace zvsim
