// ODMA loads: an array of load instructions, one per source s and branch b,
// becomes the registers of the ODMA engines it names (engine mode, source
// base and branch offset tables, slice tables, chunk loops and destination
// addresses) and the address records of their slots.
#include <algorithm>
#include <vector>

#include "oak_internal.h"

using namespace oakx;

namespace {

// These limits size the [s][b] tables below, and op_odma_load clamps snum and bnum to them, so a
// load that passes in_range always indexes inside those tables.
constexpr uint32_t kMaxSources = 8, kMaxBranches = 16;

struct Load {
    uint32_t src_type, dst_type, s, b, dst_core, engine, reserved, src_core;
    uint64_t length, src_key, src_offset, dst_key, dst_offset;
    int64_t loop_size;
    uint32_t chunk_unit, chunk, sections, section_stride;
};
// Unpacks one fixed-layout record. The first two 32-bit words hold the bit fields. s has 8 bits
// and b has 4, so both can exceed the device limits until in_range checks them. engine has 2 bits,
// so it is 0 to 3. The 48-bit fields follow at 6-byte steps from byte 6, and the 32/16-bit chunk
// and section fields come after them.
Load load_of(const uint8_t* r)
{
    const uint32_t w0 = u32(r, 0), w1 = u32(r, 4);
    Load x;
    x.src_type = bits(w0, 8, 4);
    x.dst_type = bits(w0, 14, 4);
    x.s = bits(w0, 20, 8);
    x.b = bits(w0, 28, 4);
    x.dst_core = bits(w1, 0, 4);
    x.engine = bits(w1, 4, 2);
    x.reserved = bits(w1, 6, 4);
    x.src_core = bits(w1, 10, 6);
    x.length = u48(r, 6);
    x.src_key = u48(r, 12);
    x.src_offset = u48(r, 18);
    x.dst_key = u48(r, 24);
    x.dst_offset = u48(r, 30);
    const uint64_t loop = u48(r, 36);
    // Shifting left by 16 puts bit 47 in the sign position, and the arithmetic right shift copies
    // it back down. For example, 0xFFFFFFFFFFFF becomes -1 and 0x7FFFFFFFFFFF stays positive.
    x.loop_size = static_cast<int64_t>(loop << 16) >> 16;  // 48-bit signed
    x.chunk_unit = u32(r, 42);
    x.chunk = u32(r, 46);
    x.sections = u16(r, 50);
    x.section_stride = u32(r, 52);
    return x;
}

// One array of loads with the device limits it is checked against.
struct Array {
    layer_node* l;
    std::vector<Load> loads;
    uint32_t snum, bnum;  // at most 8 sources and 16 branches
    uint32_t bud;
    uint64_t bank_size;
    // Requires at least one load. op_odma_load only calls the helpers after pushing every record
    // of a non-zero count.
    const Load& first() const { return loads.front(); }
    bool in_range(const Load& x) const { return x.s < snum && x.b < bnum; }
};

// Rounds x up to a multiple of b, so round_up(5, 4) is 8. A zero b leaves x unchanged.
uint64_t round_up(uint64_t x, uint64_t b) { return b != 0 ? (x + b - 1) / b * b : x; }

// For engine e, resolves each load's source key into table[s][b] and checks that every source
// address shares one upper 32-bit half and one bud-aligned window. It then picks a reference
// branch rb, where all sources 0..max_s are present, and a reference source rs, where all branches
// are present. Each source base is programmed as its address at rb, and each branch offset as the
// rs address at b minus the one at rb. The slot keeps rb in words[0] for fill_dst_addr.
uint32_t calc_source_shift(Array& a, uint32_t e)
{
    constexpr const char* fn = "calc_source_shift";
    layer_node* l = a.l;
    addr_desc table[kMaxSources][kMaxBranches];
    std::memset(table, 0, sizeof table);
    uint32_t max_s = 0, max_b = 0, high = 0;
    bool have_high = false;
    uint64_t lo = 0, largest = 0, largest_len = 0;
    for (const Load& x : a.loads) {
        if (x.engine != e) {
            continue;
        }
        if (!a.in_range(x)) {
            return log_ret(fn, ISA_ERR_CONTENT);
        }
        addr_desc& entry = table[x.s][x.b];
        // Zero-length loads still reset their table cell but do not widen max_s or max_b.
        if (x.length == 0) {
            addr_desc_default(&entry);
            continue;
        }
        max_s = std::max(max_s, x.s);
        max_b = std::max(max_b, x.b);
        if (!core_ok(l, x.src_core)) {
            return ISA_ERR_CONTENT;
        }
        if (resolve(l, x.src_key, x.src_core, &entry) != 0 || entry.type > 4) {
            return RT_ERR_INVALID_KEY;
        }
        entry.core = x.src_core;
        entry.offset = x.src_offset;
        const uint64_t A = entry.addr + x.src_offset;
        const uint32_t h = static_cast<uint32_t>(A >> 32);
        if (have_high && h != high) {
            OAK_LOG(fn, "error: all src addr should be have same src_addrH, last:0x%x, now:0x%x", high, h);
            return ISA_ERR_CONTENT;
        }
        high = h;
        have_high = true;
        // lo is the smallest non-zero address. largest is the highest address seen, with the
        // length of the load at that address, so hi is the end of that load.
        if (A != 0 && (lo == 0 || A < lo)) {
            lo = A;
        }
        if (A >= largest) {
            largest = A;
            largest_len = x.length;
        }
        const uint64_t hi = largest + largest_len;
        // Both ends must round up to the same bud multiple. The +1 on the lower end puts an
        // address lying exactly on a boundary into the window above it. For example, with bud
        // 0x1000, lo 0x1000 and hi 0x1800 both give 0x2000 and pass, while hi 0x2001 gives 0x3000
        // and fails.
        if (lo != 0 && round_up(std::max(lo, hi), a.bud) != round_up(std::min(lo, hi) + 1, a.bud)) {
            OAK_LOG(fn, "error: all source space should be within a 512MB boundary, end:0x%llx, start:0x%llx",
                    static_cast<unsigned long long>(hi), static_cast<unsigned long long>(lo));
            return ISA_ERR_CONTENT;
        }
    }
    Csr w = odma_csr(l, e);
    // Sets every mask bit above the highest used source. For example, max_s 2 gives 0xFFFF << 3 =
    // 0x7FFF8.
    w.set(odma::SRC_MSK, 0xFFFFu << (max_s + 1));
    auto present = [&](uint32_t s, uint32_t b) {
        return table[s][b].size + table[s][b].addr != 0;
    };
    auto at = [&](uint32_t s, uint32_t b) {
        return table[s][b].addr + table[s][b].offset;
    };
    uint32_t rb = kMaxBranches, rs = kMaxSources;
    // The loop stops at the lowest branch where every source is present. rb stays kMaxBranches
    // only if no branch qualifies.
    for (uint32_t b = 0; b <= max_b && rb == kMaxBranches; ++b) {
        bool all = true;
        for (uint32_t s = 0; s <= max_s; ++s) {
            all = all && present(s, b);
        }
        rb = all ? b : rb;
    }
    if (rb == kMaxBranches) {
        OAK_LOG(fn, "error: could not find any branch, all sources are valid data");
        return ISA_ERR_CONTENT;
    }
    for (uint32_t s = 0; s <= max_s && rs == kMaxSources; ++s) {
        bool all = true;
        for (uint32_t b = 0; b <= max_b; ++b) {
            all = all && present(s, b);
        }
        rs = all ? s : rs;
    }
    if (rs == kMaxSources) {
        OAK_LOG(fn, "error: could not find any source, all branch are valid data");
        return ISA_ERR_CONTENT;
    }
    for (uint32_t s = 0; s <= max_s; ++s) {
        w.set(odma::src_base(s), at(s, rb));
    }
    for (uint32_t b = 0; b <= max_b; ++b) {
        // delta is the 32-bit distance from rb to b on the reference source. Every other source
        // with a non-zero size at b must move by the same distance, so one branch offset added to
        // each source base gives every address. For example, if rs sits at 0x1000 for rb and
        // 0x1400 for b, then delta is 0x400, and a source at 0x8000 for rb must be at 0x8400 for
        // b.
        const uint32_t delta = static_cast<uint32_t>(at(rs, b) - at(rs, rb));
        for (uint32_t s = 0; s <= max_s; ++s) {
            if (table[s][b].size != 0 && static_cast<uint32_t>(at(s, b) - at(s, rb)) != delta) {
                return log_assert(fn, "diff offset in the same branch");
            }
        }
        w.set(odma::branch_base(b), delta);
    }
    w.set(odma::BRANCH_NUM, max_b + 1);
    w.set(odma::SRC_ADDRH, high);
    auto* slot = static_cast<odma_slot*>(layer_node_slot_get(l, LAYER_KIND_ODMA, e));
    // The registers are already written at this point. A failed write code takes precedence over
    // the missing-slot error.
    if (slot == nullptr) {
        return w.rc != 0 ? w.rc : RT_ERR_LIST_NODE;
    }
    // addrs 0..7 hold each source's descriptor at rb, and addrs 8..23 hold each branch's
    // descriptor at rs. fill_dst_addr then fills addrs 24 and up.
    slot->words[0] = rb;
    slot->words[1] = rs;
    for (uint32_t s = 0; s <= max_s; ++s) {
        slot->addrs[s] = table[s][rb];
    }
    for (uint32_t b = 0; b <= max_b; ++b) {
        slot->addrs[8 + b] = table[rs][b];
    }
    return w.rc;
}

// For each branch, every source's chunk must equal either the longest or the shortest chunk in
// that branch. The sel bitmask marks the sources that use the short value. For example, chunks 4,
// 8, 4 give long 8, short 4 and sel 0b101, while 4, 6, 8 fail because 6 is neither.
uint32_t fill_slice_table(Array& a, uint32_t e)
{
    constexpr const char* fn = "fill_slice_table";
    uint32_t v[kMaxSources][kMaxBranches] = {};
    uint32_t max_s = 0, max_b = 0;
    for (const Load& x : a.loads) {
        if (!a.in_range(x)) {
            return ISA_ERR_CONTENT;
        }
        v[x.s][x.b] = x.chunk;
        max_s = std::max(max_s, x.s);
        max_b = std::max(max_b, x.b);
    }
    Csr w = odma_csr(a.l, e);
    for (uint32_t b = 0; b <= max_b; ++b) {
        uint32_t longest = 0, shortest = v[0][b], select = 0;
        for (uint32_t s = 0; s <= max_s; ++s) {
            longest = std::max(longest, v[s][b]);
        }
        for (uint32_t s = 1; s <= max_s; ++s) {
            // A shortest of 0 is always replaced by the next source's value, so a zero chunk only
            // wins when it is the last one scanned.
            if (shortest == 0 || v[s][b] < shortest) {
                shortest = v[s][b];
            }
        }
        for (uint32_t s = 0; s <= max_s; ++s) {
            if (v[s][b] == shortest) {
                select |= 1u << s;
            } else if (v[s][b] != longest) {
                OAK_LOG(fn, "error: the slice long is %x, short is %x, current error is %x", longest, shortest,
                        v[s][b]);
                return ISA_ERR_CONTENT;
            }
        }
        // Both slice lengths are capped at 0x20000.
        if (shortest > 0x20000 || longest > 0x20000) {
            OAK_LOG(fn, "slice size out of range: the slice long is %x, short is %x", longest, shortest);
            return ISA_ERR_CONTENT;
        }
        w.set(odma::slice_long(b), longest);
        w.set(odma::slice_short(b), shortest);
        w.set(odma::slice_sel(b), select);
    }
    return w.rc;
}

// Builds per-branch totals F (chunk bytes) and S (load bytes) for engine e. When dst_type is 2 or
// 3, sources are combined by max, and otherwise they are summed. With src_type 1, all branches
// share one combined total. o is the largest per-branch chunk in bytes and sizes one chunk. The
// function then splits the K = S/G loops of each branch into chunks of at most o/F loops, or twice
// that when two engines cowork.
uint32_t calc_chunk_loop(Array& a, uint32_t e, bool cowork)
{
    constexpr const char* fn = "calc_chunk_loop";
    layer_node* l = a.l;
    uint64_t size[kMaxSources][kMaxBranches] = {};
    uint64_t chunk[kMaxSources][kMaxBranches] = {};
    uint32_t max_s = 0, max_b = 0;
    for (const Load& x : a.loads) {
        if (x.engine != e) {
            continue;
        }
        if (!a.in_range(x)) {
            return ISA_ERR_CONTENT;
        }
        size[x.s][x.b] = x.length;
        chunk[x.s][x.b] = x.chunk;
        max_s = std::max(max_s, x.s);
        max_b = std::max(max_b, x.b);
        // input_size and chunk_bytes accumulate on the layer, so each engine's call adds to them.
        l->input_size += x.length;
    }
    const Load& f0 = a.first();
    const bool widest = f0.dst_type == 2 || f0.dst_type == 3;
    auto combine = [widest](uint64_t acc, uint64_t v) {
        return widest ? std::max(acc, v) : acc + v;
    };
    uint64_t F[kMaxBranches] = {}, S[kMaxBranches] = {};
    for (uint32_t b = 0; b <= max_b; ++b) {
        for (uint32_t s = 0; s <= max_s; ++s) {
            F[b] = combine(F[b], chunk[s][b]);
            S[b] = combine(S[b], size[s][b]);
        }
    }
    if (f0.src_type == 1) {
        uint64_t f_all = 0, s_all = 0;
        for (uint32_t b = 0; b <= max_b; ++b) {
            f_all = combine(f_all, F[b]);
            s_all = combine(s_all, S[b]);
        }
        for (uint32_t b = 0; b <= max_b; ++b) {
            F[b] = f_all;
            S[b] = s_all;
        }
    }
    uint64_t o = 0;
    for (uint32_t b = 0; b <= max_b; ++b) {
        o = std::max(o, F[b] * f0.chunk_unit);
    }
    l->chunk_bytes += static_cast<uint32_t>(o);
    // pong is the partition size times the bank size, halved for one engine or quartered when
    // cowork splits it.
    const uint64_t pong = (uint64_t{l->wdbuf_partition_data_wg} * a.bank_size) >> (cowork ? 2 : 1);
    Csr w = odma_csr(l, e);
    for (uint32_t b = 0; b <= max_b; ++b) {
        const uint64_t Fb = F[b];
        if (Fb == 0) {  // a branch without chunk bytes cannot be divided into loops
            return log_ret(fn, ISA_ERR_CONTENT);
        }
        uint64_t G = Fb;
        if (f0.src_type == 2 || f0.src_type == 3 || f0.src_type == 5) {
            if (f0.sections == 0) {
                return log_assert(fn, "section_num is 0");
            }
            G = uint64_t{f0.sections} * Fb;
        }
        const uint64_t K = S[b] / G;
        if (!cowork) {
            if (o < Fb) {
                return log_assert(fn, "loop_in_chunk is 0");
            }
            // J is the number of loops that fit in one chunk, M the number of chunks, and N the
            // loops per full chunk. For example, o 64 and Fb 16 give J 4. With S 160 and G 16, K
            // is 10, so M is 3, N is 4, and the last chunk holds 10 % 4 = 2 loops.
            const uint64_t J = o / Fb, M = ceil_div(K, J), N = M == 1 ? K : J;
            w.set(odma::last_loop(b), M == 1 ? K : (K % N != 0 ? K % N : N));
            w.set(odma::chunk_num(b), M);
            w.set(odma::CHUNK_LOOP, N);
            continue;
        }
        // Under cowork, each chunk covers both engines, so J doubles and each engine runs half of
        // it.
        const uint64_t J = 2 * (o / Fb);
        if (J == 0) {
            return log_assert(fn, "loop_in_chunk is 0");
        }
        int64_t M = static_cast<int64_t>(ceil_div(K, J));
        const int64_t Jp = static_cast<int64_t>(M == 1 ? K : J), Ki = static_cast<int64_t>(K);
        if (Jp / 2 == 0) {
            return log_assert(fn, "loop_in_subchunk is 0");
        }
        // Drops chunks until the last one holds at least two loops, so both engines get at least
        // one. For example, J 8 and K 17 give M 3 and a last chunk of 1. M then falls to 2 and the
        // last chunk becomes 9.
        while (M >= 2 && (Ki - (M - 1) * Jp) / 2 == 0) {
            --M;
        }
        const int64_t last = Ki - (M - 1) * Jp;
        if (last / 2 == 0) {
            return log_assert(fn, "loop_in_last_chunk is 0");
        }
        int64_t h = 0, loop = Jp / 2;
        if (e == 0) {
            // Engine 0 takes the larger half of the last chunk and engine 1 the smaller. With last
            // 9, engine 0 gets 5 and engine 1 gets 4, and last_chunk_skip is the other engine's
            // share.
            h = last - last / 2;
            // loop size < h * F, without forming the product (h >= 1)
            if (f0.loop_size < 0 || static_cast<uint64_t>(f0.loop_size) / Fb < static_cast<uint64_t>(h)) {
                return log_assert(fn, "loop_in_last_chunk loop_size ");
            }
            loop = M == 1 ? h : Jp / 2;
        } else {
            h = last / 2;
        }
        w.set(odma::last_loop(b), static_cast<uint64_t>(h));
        w.set(odma::last_chunk_skip(b), static_cast<uint64_t>(last - h));
        w.set(odma::chunk_num(b), static_cast<uint64_t>(M));
        w.set(odma::CHUNK_LOOP, static_cast<uint64_t>(loop));
    }
    // Only dst_type 0 or 2 gets a pong offset. Under cowork it is doubled back to the
    // half-partition.
    w.set(odma::DST_PONG, f0.dst_type == 0 || f0.dst_type == 2 ? pong * (cowork ? 2 : 1) : 0);
    // If a pong buffer that fits in 32 bits is smaller than one chunk, the layer falls back to a
    // single buffer.
    if (pong <= 0xFFFFFFFFu && pong < o) {
        l->ping_only = 1;
        w.set(odma::DST_PONG, 0);
    }
    return w.rc;
}

// Reads rb from the slot that calc_source_shift filled, so it must run after that function for the
// same engine. Only the engine's non-empty loads at branch rb supply destinations.
uint32_t fill_dst_addr(Array& a, uint32_t e)
{
    constexpr const char* fn = "fill_dst_addr";
    layer_node* l = a.l;
    auto* slot = static_cast<odma_slot*>(layer_node_slot_get(l, LAYER_KIND_ODMA, e));
    if (slot == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    const uint32_t rb = slot->words[0];
    uint32_t low[kMaxSources] = {}, high = 0, max_s = 0, last_type = 0;
    bool have_high = false;
    for (const Load& x : a.loads) {
        if (x.engine != e || x.length == 0) {
            continue;
        }
        if (!a.in_range(x)) {
            return log_ret(fn, ISA_ERR_CONTENT);
        }
        if (x.b != rb) {
            continue;
        }
        // The destination core is checked against the layer's core count rather than through
        // core_ok as source cores are.
        if (x.dst_core >= l->core_count) {
            return ISA_ERR_CONTENT;
        }
        addr_desc rec;
        if (resolve(l, x.dst_key, x.dst_core, &rec) != 0 || rec.type == MEM_TYPE_WEIGHT_SSRAM ||
            rec.type == MEM_TYPE_WEIGHT_DDR) {
            return RT_ERR_INVALID_KEY;
        }
        const uint64_t D = rec.addr + x.dst_offset;
        const uint32_t h = static_cast<uint32_t>(D >> 32);
        if (have_high && h != high) {
            OAK_LOG(fn, "error: all dst addr should be have same dst_addrH, last:0x%x, now:0x%x", high, h);
            return ISA_ERR_CONTENT;
        }
        high = h;
        have_high = true;
        low[x.s] = static_cast<uint32_t>(D);
        max_s = std::max(max_s, x.s);
        last_type = x.dst_type;
        rec.offset = x.dst_offset;
        rec.core = x.dst_core;
        // A single-destination type keeps one descriptor at addrs[24], and the later loads
        // overwrite it. Types 2 and 3 keep one descriptor per source at 24 + s.
        if (x.dst_type <= 1) {
            slot->addrs[24] = rec;
        } else if (x.dst_type <= 3) {
            slot->addrs[24 + x.s] = rec;
        }
    }
    Csr w = odma_csr(l, e);
    // The dst_type of the last accepted load decides between per-source low addresses and a single
    // one. Every destination still shares the one DST_ADDRH.
    if (last_type == 2 || last_type == 3) {
        w.set(odma::MULTI_DST, 1);
        for (uint32_t s = 0; s <= max_s; ++s) {
            w.set(odma::dst_addrl(s), low[s]);
        }
        w.set(odma::WR_USER, 0);
    } else if (last_type > 3) {
        return log_ret(fn, ISA_ERR_CONTENT);
    } else {
        w.set(odma::MULTI_DST, 0);
        w.set(odma::dst_addrl(0), low[0]);
    }
    w.set(odma::DST_ADDRH, high);
    return w.rc;
}

}  // namespace

// Decodes count records spaced ISA_TRANSFER bytes apart and checks them. It enables engines 0 and
// 1 when they have loads, setting cowork when both do, and then runs the four register builders in
// order for each engine.
uint32_t op_odma_load(layer_node* l, const uint8_t* records, uint32_t count)
{
    constexpr const char* fn = "op_odma_load";
    if (count == 0) {
        return RT_SUCCESS;
    }
    model_node* m = l->model;
    const soc_info* soc = soc_of(m);
    // Fails with a fixed code when the device has no SoC info or no dlc array, because bank_size
    // is read from dlc[0].
    if (soc == nullptr || m->device->base->dlc == nullptr) {
        return log_ret(fn, 500082);
    }
    Array a{l,
            {},
            std::min<uint32_t>(soc->odma_snum, kMaxSources),
            std::min<uint32_t>(soc->odma_bnum, kMaxBranches),
            soc->odma_bud,
            m->device->base->dlc[0].wdbuf_bank_size};
    a.loads.reserve(count);
    // src_run and dst_run start at 0, and a second change of type is an error. For example, types
    // 0,1,1 pass, while 1,2 or 0,1,0 fail.
    uint32_t src_run = 0, dst_run = 0, src_changes = 0, dst_changes = 0;
    bool present[2] = {false, false};
    uint32_t sections[2] = {}, strides[2] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const Load x = load_of(records + size_t{i} * ISA_TRANSFER);
        if (x.src_type != src_run) {
            src_run = x.src_type;
            if (++src_changes == 2) {
                return log_ret(fn, ISA_ERR_CONTENT);
            }
        }
        if (x.dst_type != dst_run) {
            dst_run = x.dst_type;
            if (++dst_changes == 2) {
                return log_ret(fn, ISA_ERR_CONTENT);
            }
        }
        if (x.reserved != 0) {
            return log_ret(fn, ISA_ERR_CONTENT);
        }
        // The engine must be below both the model's and the layer's ODMA counts. The mask records
        // every engine, but only engines 0 and 1 are programmed below.
        if (x.engine >= m->odma_num || x.engine >= l->odma_count) {
            return log_assert(fn, "ins[i].seid is greater than model_odmas");
        }
        l->odma_load_mask |= 1u << x.engine;
        if (x.engine < 2) {
            present[x.engine] = true;
            // When one engine appears in several records, the last record's section count and
            // stride are used.
            sections[x.engine] = x.sections;
            strides[x.engine] = x.section_stride;
        }
        a.loads.push_back(x);
    }
    const bool cowork = present[0] && present[1];
    if (!present[0] && !present[1]) {
        return RT_SUCCESS;
    }
    for (uint32_t e = 0; e < 2; ++e) {
        if (!present[e]) {
            continue;
        }
        Csr w = odma_csr(l, e);
        w.set(odma::EVEN_ODD, cowork && e == 1);
        w.set(odma::COWORK, cowork);
        w.set(odma::SRC_CHUNK_SKIP, cowork);
    }
    const Load& f0 = a.first();
    for (uint32_t e = 0; e < 2; ++e) {
        if (!present[e]) {
            continue;
        }
        Csr w = odma_csr(l, e);
        w.set(odma::DMA_EN, 1);
        // src_type 5 is programmed as 2. dst_types 2 and 3 are programmed as 0 and 1, and the
        // multi-destination part goes through MULTI_DST in fill_dst_addr.
        w.set(odma::SRC_TYPE, f0.src_type == 5 ? 2 : f0.src_type);
        w.set(odma::DST_TYPE, f0.dst_type == 2 ? 0 : f0.dst_type == 3 ? 1 : f0.dst_type);
        w.set(odma::SECTION_NUM, sections[e]);
        w.set(odma::SECTION_STRIDE, strides[e]);
        w.set(odma::OUTSTAND_RD, 8);
        w.set(odma::OUTSTAND_WR, 8);
        w.set(odma::BURST_BOUND, 12);
        // Each step runs only if the previous one succeeded, and the first failure stops both
        // engines. calc_source_shift must come before fill_dst_addr because it stores rb in the
        // slot.
        uint32_t rc = w.rc;
        if (rc == RT_SUCCESS) {
            rc = calc_source_shift(a, e);
        }
        if (rc == RT_SUCCESS) {
            rc = fill_slice_table(a, e);
        }
        if (rc == RT_SUCCESS) {
            rc = calc_chunk_loop(a, e, cowork);
        }
        if (rc == RT_SUCCESS) {
            rc = fill_dst_addr(a, e);
        }
        if (rc != RT_SUCCESS) {
            return log_ret(fn, rc);
        }
    }
    return RT_SUCCESS;
}
