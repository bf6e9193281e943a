// The shared-memory window of the video firmware (requests 0xc048a163 and
// 0xc038a163 on a descriptor of category 6): a count word, then the channel
// statistics area as the firmware publishes it, in format version 0 (452-byte
// records), 1 (452-byte records after header records) or 2 (628-byte
// records after header records).
//
//   host "sharedmem": {"version": 0, "records": [...], "generate": n,
//                      "count": n, "channels": [...]}
//
// A record is an object: {"header": true, "vpid", "ns", "level"} makes a
// header record (versions 1 and 2; both mark words set); any other object is
// a channel record with fields by name (table kFields: "chn", "die", "dev",
// "flag" (default 1), "core", "module", "width", "height", "rate", "a" and
// "b" (the two load words, default 1), and every column of the profiler's
// tables), placed at their offset in the area's version, and "words":
// {"<byte>": value} for raw words at a byte offset of the record. "channels"
// (older form) are records of a version 0 area. "generate" adds n channel
// records (channel i, card 0, die 0, core i mod 4, encoders and decoders in
// turn). The count word is the bytes delivered unless "count" names another.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ctl_pcie.h"

namespace zvsim {
namespace {

// The older request carries the first bytes of the record only.
constexpr size_t kSharedMemOldBytes = 56;
constexpr size_t kRecordV0 = 452, kRecordV2 = 628;
constexpr uint32_t kMarkV1 = 0x55AA55AB, kMarkV2 = 0x55AA55AA;

// Field names and their offsets in a version 2 record.
struct FieldRow {
    const char* name;
    size_t offset;
    uint32_t def;
};
const FieldRow kFields[] = {
    {"chn", 8, 0},        {"die", 12, 0},        {"dev", 16, 0},          {"flag", 24, 1},
    {"core", 28, 0},      {"module", 36, 0},     {"DecType", 80, 0},      {"DecFrameRate", 84, 0},
    {"DecWidth", 112, 0}, {"DecHeight", 116, 0}, {"DecInputCnt", 120, 0}, {"DecOutputCnt", 124, 0},
    {"FR", 212, 0},       {"BR", 216, 0},        {"AvgBR", 220, 0},       {"IDR", 224, 0},
    {"UserIDR", 228, 0},  {"InFrame", 232, 0},   {"OutFrame", 236, 0},    {"AvgCost", 244, 0},
    {"MaxCost", 248, 0},  {"width", 336, 0},     {"height", 340, 0},      {"EncType", 360, 0},
    {"Bitrate", 364, 0},  {"rate", 368, 0},      {"Profile", 376, 0},     {"Level", 380, 0},
    {"a", 420, 1},        {"b", 424, 1},         {"RcMode", 500, 0},      {"IMaxQP", 504, 0},
    {"IMinQP", 508, 0},   {"PBMaxQP", 512, 0},   {"PBMinQP", 516, 0},     {"InitQp", 532, 0},
    {"BrWindow", 548, 0}, {"MaxBr", 552, 0},     {"TargBr", 556, 0},      {"StatTime", 560, 0},
};

// Version 2 blocks that version 0 and 1 records carry: {v2 first, v2 last, v1 first}.
struct Block {
    size_t v2_first, v2_last, v1_first;
};
const Block kBlocks[] = {{0, 131, 0}, {172, 255, 132}, {296, 427, 216}, {460, 563, 348}};

// Where a version 2 offset lies in a record of the version; npos when nowhere.
size_t OffsetIn(size_t v2, int version)
{
    if (version == 2) return v2;
    for (const Block& b : kBlocks)
        if (v2 >= b.v2_first && v2 <= b.v2_last) return v2 - b.v2_first + b.v1_first;
    return std::string::npos;
}

const Json* SharedMemMember(const Json& j, const char* key)
{
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

uint64_t SharedMemNum(const Json& j, const char* key, uint64_t def)
{
    const Json* v = SharedMemMember(j, key);
    if (v == nullptr) return def;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    if (v->is_number_integer()) return static_cast<uint64_t>(v->get<int64_t>());
    return def;
}

void PutBytes(std::vector<uint8_t>& r, size_t at, uint64_t v, size_t bytes = 4)
{
    if (at == std::string::npos || at + bytes > r.size()) return;
    std::memcpy(r.data() + at, &v, bytes);
}

std::vector<uint8_t> SharedMemRecord(const Json& rec, int version)
{
    std::vector<uint8_t> r(version == 2 ? kRecordV2 : kRecordV0, 0);
    if (SharedMemNum(rec, "header", 0) != 0 ||
        (SharedMemMember(rec, "header") && SharedMemMember(rec, "header")->is_boolean() &&
         SharedMemMember(rec, "header")->get<bool>())) {
        const uint32_t mark = version == 2 ? kMarkV2 : kMarkV1;
        PutBytes(r, 12, mark);
        PutBytes(r, 16, mark);
        PutBytes(r, 44, SharedMemNum(rec, "vpid", 0));
        PutBytes(r, 52, SharedMemNum(rec, "ns", 0), 8);
        PutBytes(r, 60, SharedMemNum(rec, "level", 0));
        return r;
    }
    for (const FieldRow& f : kFields) PutBytes(r, OffsetIn(f.offset, version), SharedMemNum(rec, f.name, f.def));
    if (const Json* words = SharedMemMember(rec, "words"); words != nullptr && words->is_object()) {
        for (auto it = words->begin(); it != words->end(); ++it)
            if (it->is_number())
                PutBytes(r, std::stoul(it.key()),
                         it->is_number_unsigned() ? it->get<uint64_t>() : static_cast<uint64_t>(it->get<int64_t>()));
    }
    return r;
}

std::vector<uint8_t> Area(const Json& host)
{
    std::vector<uint8_t> out;
    const Json* sm = SharedMemMember(host, "sharedmem");
    if (sm == nullptr) return out;
    const int version = static_cast<int>(SharedMemNum(*sm, "version", 0));
    for (const char* key : {"channels", "records"}) {
        const Json* list = SharedMemMember(*sm, key);
        if (list == nullptr || !list->is_array()) continue;
        for (const Json& rec : *list) {
            const std::vector<uint8_t> r = SharedMemRecord(rec, version);
            out.insert(out.end(), r.begin(), r.end());
        }
    }
    const uint64_t generate = std::min<uint64_t>(SharedMemNum(*sm, "generate", 0), 1u << 20);
    if (generate != 0) {
        const Json base = {{"width", 1920}, {"height", 1080},   {"rate", 30},       {"FR", 30},
                           {"BR", 4000},    {"DecWidth", 1920}, {"DecHeight", 1080}};
        std::vector<uint8_t> made[2];
        for (int m = 0; m < 2; ++m) {
            Json rec = base;
            rec["module"] = m;
            made[m] = SharedMemRecord(rec, version);
        }
        out.reserve(out.size() + generate * made[0].size());
        for (uint64_t i = 0; i < generate; ++i) {
            std::vector<uint8_t>& r = made[i % 2];
            PutBytes(r, OffsetIn(8, version), (i * 7919) % 100000);
            PutBytes(r, OffsetIn(28, version), i % 4);
            out.insert(out.end(), r.begin(), r.end());
        }
    }
    return out;
}

// 0xc048a163 / 0xc038a163: needs category 6 on the descriptor; writes a
// count word and the area behind it (what fits the caller's size).
int SharedMem(Call& call)
{
    const size_t form = call.request == req::kSharedMem ? sizeof(zvtools_sharedmem_req_s) : kSharedMemOldBytes;
    zvtools_sharedmem_req_s window{};
    if (call.arg == nullptr) return -EFAULT;
    std::memcpy(&window, call.arg, form);
    call.Field("form=" + std::to_string(form));
    call.Field("category=" + std::to_string(call.fds.category.load()));
    call.Field("param=" + std::to_string(window.param));
    call.Field("size=" + std::to_string(window.size));
    if (call.fds.category.load() != zvtools::kCategorySharedMem) return -EACCES;
    if (window.buffer == 0 || window.size < 4) return -EINVAL;
    const std::vector<uint8_t> data = Area(call.rt.host().raw);
    const size_t n = std::min<size_t>(data.size(), window.size - 4);
    uint32_t count = static_cast<uint32_t>(n);
    if (const Json* sm = SharedMemMember(call.rt.host().raw, "sharedmem"))
        count = static_cast<uint32_t>(SharedMemNum(*sm, "count", n));
    uint8_t* out = static_cast<uint8_t*>(Ptr(window.buffer));
    std::memcpy(out, &count, 4);
    if (n > 0) std::memcpy(out + 4, data.data(), n);
    call.Field("count=" + std::to_string(count));
    return 0;
}

const RequestRow kSharedMemRows[] = {
    {req::kSharedMem, "shared memory read", SharedMem},
    {req::kSharedMemOld, "shared memory read (short record)", SharedMem},
};
const RequestRegistrar kRegisterSharedMemRows("ctl", kSharedMemRows);

}  // namespace
}  // namespace zvsim
