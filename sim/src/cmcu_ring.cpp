/*
 * Simulates the firmware filling the CMCU checkpoint ring in card memory. CmcuRingTableRead locks
 * extra.mu and creates the die's CmcuRingState on the first read where the "cmcu_ring" member is
 * an object. It copies the pointer table to the caller before it adds this read's scripted and
 * generated records, so those records appear in the next read's answer. MakeRecord and Generated
 * share one running sequence number and cycle counter, Append stores each record and wraps the
 * offset, and WriteEntry republishes the lap and offset.
 */
#include "cmcu_ring.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zvtools_uapi.h"

namespace zvsim {

struct CmcuRingState {
  bool started = false;
  uint64_t reads = 0;    // pointer-table reads answered
  uint64_t lap = 0;      // entry 28: lap counter
  uint64_t wp = 0;       // entry 28: write offset
  uint32_t next_sn = 1;  // sequence number of the next record not given one
  uint32_t counter = 0;  // CMCU cycle counter of the last record
  // Records made by the generator so far; this value mod 5 picks the next kind, and the value
  // divided by 5 gives the model number.
  uint64_t generated = 0;
};

namespace {

// Pointer-table entries are 16 bytes apart, each a lap counter followed by a write offset, as
// WriteEntry stores them.
constexpr uint64_t kEntry28 = ZVTOOLS_CKPT_TABLE_ADDR + 16u * ZVTOOLS_CKPT_CMCU_CORE;

// A number given as a JSON number or as text ("0x70").
uint64_t Num(const Json& obj, const char* key, uint64_t dflt) {
  auto it = obj.find(key);
  if (it == obj.end()) return dflt;
  if (it->is_number_unsigned() || it->is_number_integer()) return it->get<uint64_t>();
  if (it->is_string()) return std::strtoull(it->get<std::string>().c_str(), nullptr, 0);
  return dflt;
}

std::vector<uint64_t> Words(const Json& obj, const char* key) {
  std::vector<uint64_t> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const Json& v : *it) out.push_back(v.is_number() ? v.get<uint64_t>() : 0);
  return out;
}

s_profiler_cmcu_section MakeRecord(const Json& r, CmcuRingState& st) {
  s_profiler_cmcu_section s;
  std::memset(&s, 0, sizeof s);
  s.kind = static_cast<uint8_t>(Num(r, "kind", 0));
  // An unset sn or counter continues from the previous record: after sn 7 with counter 5000, the
  // next record defaults to sn 8 and counter 6000, and an explicit value restarts the run from
  // there.
  s.sn = static_cast<uint32_t>(Num(r, "sn", st.next_sn));
  st.next_sn = s.sn + 1;
  s.counter = static_cast<uint32_t>(Num(r, "counter", st.counter + 1000u));
  st.counter = s.counter;
  s.counter_after = static_cast<uint32_t>(Num(r, "counter_after", 0));
  s.pid = static_cast<int32_t>(Num(r, "pid", 1));
  s.packed_time = static_cast<uint32_t>(Num(r, "packed_time", 0));
  // Only the low seven bits of kind choose which fields are filled; the top bit does not matter
  // here.
  const uint8_t low = s.kind & 0x7F;
  if (low == 0x70 || low == 0x71 || low == 0x72 || low == 0x73) {
    s.model.model_name = static_cast<int32_t>(Num(r, "model_name", 0));
    const std::vector<uint64_t> id = Words(r, "model_id");
    for (size_t i = 0; i < 4 && i < id.size(); ++i) s.model.model_id[i] = static_cast<uint32_t>(id[i]);
  }
  if (low == 0x70 || low == 0x71) {
    s.model.layer_count = static_cast<int32_t>(Num(r, "layer_count", 0));
    s.model.batch_size = static_cast<uint16_t>(Num(r, "batch_size", 0));
    s.model.req_src = static_cast<uint16_t>(Num(r, "req_src", 0));
    s.model.vdsp_total_msg_index = static_cast<uint16_t>(Num(r, "vdsp_msg_index", 0));
    auto it = r.find("name");
    if (it != r.end() && it->is_string()) {
      const std::string t = it->get<std::string>();
      // Exactly as given, also without room for the terminating zero.
      std::memcpy(s.model.name_text, t.data(), std::min(t.size(), sizeof s.model.name_text));
    }
  } else if (low == 0x72 || low == 0x73) {
    s.layer.real_layer_id = static_cast<uint16_t>(Num(r, "real_layer_id", 0));
    s.layer.pipeline_id = static_cast<uint16_t>(Num(r, "pipeline_id", 0));
    s.layer.group_id = static_cast<uint8_t>(Num(r, "group_id", 0));
    s.layer.group_flag = static_cast<uint8_t>(Num(r, "group_flag", 0));
    s.layer.batch_id = static_cast<uint8_t>(Num(r, "batch_id", 0));
  } else if (low == 0x77) {
    const std::vector<uint64_t> ops = Words(r, "opcodes");
    const size_t n = std::min(ops.size(), sizeof s.op.bytes);
    for (size_t i = 0; i < n; ++i) s.op.bytes[i] = static_cast<uint8_t>(ops[i]);
    s.op.count = static_cast<uint8_t>(Num(r, "count", n));
    s.op.cycles = static_cast<uint16_t>(Num(r, "cycles", 0));
  }
  return s;
}

// The record goes at the current offset before the wrap test. Once the offset reaches or passes
// the ring size it restarts at 0 and the lap rises: with room for exactly four records, the fourth
// append from offset 0 leaves offset 0 and a lap one higher.
void Append(DieExtra& extra, CmcuRingState& st, const s_profiler_cmcu_section& s) {
  extra.memory.Write(ZVTOOLS_CKPT_CMCU_RING_ADDR + st.wp, &s, sizeof s);
  st.wp += ZVTOOLS_CMCU_RECORD_BYTES;
  if (st.wp >= ZVTOOLS_CMCU_RING_BYTES) {
    st.wp = 0;
    st.lap += 1;
  }
}

// The generator's records: model start, layer start, opcode record, layer
// end, model end, over and over.
s_profiler_cmcu_section Generated(CmcuRingState& st) {
  static const uint8_t kKinds[5] = {0x70, 0x72, 0x77, 0x73, 0x71};
  s_profiler_cmcu_section s;
  std::memset(&s, 0, sizeof s);
  s.kind = kKinds[st.generated % 5];
  s.sn = st.next_sn++;
  st.counter += 1000;
  s.counter = st.counter;
  s.pid = 1;
  if (s.kind == 0x77) {
    s.op.count = 2;
    s.op.bytes[0] = 20;
    s.op.bytes[1] = 21;
    s.op.cycles = 10;
  } else if (s.kind == 0x70 || s.kind == 0x71) {
    // The model start and model end of one five-record cycle share a number: generated values 5
    // and 9 both give 1.
    s.model.model_name = static_cast<int32_t>(st.generated / 5);
    s.model.req_src = 1;
    std::memcpy(s.model.name_text, "generated", 10);
  }
  st.generated += 1;
  return s;
}

void WriteEntry(DieExtra& extra, const CmcuRingState& st) {
  const uint64_t entry[2] = {st.lap, st.wp};
  extra.memory.Write(kEntry28, entry, sizeof entry);
}

}  // namespace

void CmcuRingTableRead(const DieSpec& die, DieExtra& extra, void* out, uint32_t size) {
  auto it = die.raw.find("cmcu_ring");
  std::lock_guard<std::mutex> lock(extra.mu);
  const bool scripted = it != die.raw.end() && it->is_object();
  if (scripted && !extra.cmcu_ring) extra.cmcu_ring = std::make_shared<CmcuRingState>();
  CmcuRingState* st = extra.cmcu_ring.get();
  // Only the first read sets the start offset, reduced modulo the ring size, and the lap, and it
  // publishes them before the table is copied out.
  if (st != nullptr && !st->started) {
    st->started = true;
    st->wp = Num(*it, "start_wp", 0) % ZVTOOLS_CMCU_RING_BYTES;
    st->lap = Num(*it, "lap", 0);
    WriteEntry(extra, *st);
  }
  extra.memory.Read(ZVTOOLS_CKPT_TABLE_ADDR, out, size);
  if (st == nullptr) return;
  st->reads += 1;
  auto script = it->find("script");
  if (script != it->end() && script->is_array()) {
    for (const Json& step : *script) {
      // Steps fire on an exact read count. The first read is 1, so a step without after_read never
      // fires, and several steps with the same count apply in script order.
      if (!step.is_object() || Num(step, "after_read", 0) != st->reads) continue;
      auto records = step.find("records");
      if (records != step.end() && records->is_array())
        for (const Json& r : *records) Append(extra, *st, MakeRecord(r, *st));
      if (step.contains("lap")) st->lap = Num(step, "lap", 0);
    }
  }
  // The count is capped at one record short of a full ring, so one read's generated records cannot
  // carry the offset all the way back to where they began.
  const uint64_t n = std::min<uint64_t>(Num(*it, "generate", 0), ZVTOOLS_CMCU_RING_BYTES / ZVTOOLS_CMCU_RECORD_BYTES - 1);
  for (uint64_t i = 0; i < n; ++i) Append(extra, *st, Generated(*st));
  WriteEntry(extra, *st);
}

}  // namespace zvsim
