/*
 * Builds the description of one die's runtime node. Defaults fills every table and the SOC record
 * with fixed values, then ParseZvccNode lets the die's "runtime_node" object replace whole tables,
 * scalar fields and single SOC fields. Number, Field and Rows check each JSON value's type and
 * bound and throw ConfigError naming the path of the bad value, so a bad description never yields
 * a spec. SocFields gives each overridable SOC field's byte offset and width, and SetSoc writes
 * the record through that table. Counts in the record follow the table sizes unless a SOC key
 * names them.
 */
#include "zvcc_spec.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host.h"

namespace zvsim {
namespace {

[[noreturn]] void ZvccFail(const std::string& where, const std::string& what)
{
    throw ConfigError(where + ": " + what);
}

// Only JSON unsigned integers pass, so a negative or fractional number or a string fails. A value
// above max also fails, e.g. 10001 for out_wait_ms, whose max is 10000.
uint64_t Number(const Json& j, const std::string& where, uint64_t max)
{
    if (!j.is_number_unsigned()) ZvccFail(where, "expected a non-negative integer");
    const uint64_t v = j.get<uint64_t>();
    if (v > max) ZvccFail(where, "value " + std::to_string(v) + " above " + std::to_string(max));
    return v;
}

// A missing key yields def without any check; a present key is checked against max and reported at
// where.key.
uint64_t Field(const Json& obj, const char* key, const std::string& where, uint64_t max, uint64_t def)
{
    auto it = obj.find(key);
    return it == obj.end() ? def : Number(*it, where + "." + key, max);
}

// [[a, b, ...], ...]: each entry exactly `width` numbers.
std::vector<std::vector<uint64_t>> Rows(const Json& j, const std::string& where, size_t width, size_t max_rows)
{
    if (!j.is_array()) ZvccFail(where, "expected an array");
    // The row cap is checked before any entry is read, so a fifth bank fails even when every row
    // is well formed.
    if (j.size() > max_rows) ZvccFail(where, "more than " + std::to_string(max_rows) + " entries");
    std::vector<std::vector<uint64_t>> out;
    for (size_t i = 0; i < j.size(); ++i) {
        const std::string w = where + "[" + std::to_string(i) + "]";
        if (!j[i].is_array() || j[i].size() != width) {
            ZvccFail(w, "expected " + std::to_string(width) + " numbers");
        }
        std::vector<uint64_t> row;
        // Entries have no bound beyond 64 bits, and a bad element is reported at its row's path.
        for (size_t k = 0; k < width; ++k) row.push_back(Number(j[i][k], w, UINT64_MAX));
        out.push_back(row);
    }
    return out;
}

zvcc_zone_s Zone(uint32_t id, uint32_t type, uint32_t align, uint32_t entry, uint32_t entry2,
                 std::vector<std::pair<uint64_t, uint64_t>> banks)
{
    zvcc_zone_s z{};
    z.id = id;
    z.zone_type = type;
    z.alig_ddr_start = align;
    z.entry = entry;
    z.entry2 = entry2;
    // bank_num is the vector size cut to 8 bits; ParseZvccNode caps banks at four through Rows,
    // and Defaults uses at most two.
    z.bank_num = static_cast<uint8_t>(banks.size());
    for (size_t b = 0; b < banks.size(); ++b) z.banks[b] = {banks[b].first, banks[b].second};
    return z;
}

zvcc_range_s Range(uint32_t id, uint64_t base, uint64_t size)
{
    zvcc_range_s r{};
    r.id = id;
    r.base = base;
    r.size = size;
    return r;
}

zvcc_dlc_s Dlc(uint32_t i)
{
    zvcc_dlc_s d{};
    d.id = i;
    d.core_flag = 1;
    // Each core gets its own stride per block; for core 3 this gives wdma_fw_entry 0x86300000,
    // csr_base 0xF0030000 and wdbuf_base 0xE8180000.
    d.wdma_fw_entry = 0x86000000u + i * 0x100000u;
    d.csr_base = 0xF0000000ull + i * 0x10000ull;
    d.csr_size = 0x10000;
    d.wdbuf_bank_num = 4;
    d.wdbuf_bank_size = 0x20000;
    d.wdbuf_base = 0xE8000000ull + i * 0x80000ull;
    d.wdbuf_size = 0x80000;
    return d;
}

// The default die: 4 GiB of DDR with five zones below it, the video region
// (bus address = card address), five SSRAM banks, eight DLC and ODSP cores,
// four VDSP cores, two ODMA engines and two bars (the second one's bus
// address above 4 GiB).
ZvccNodeSpec Defaults(bool kx9, uint32_t ai_id)
{
    ZvccNodeSpec s;
    // Zone ids run 0 to 4; zone 1 has two banks and a second entry, and zone 3's bank spans
    // 0x20000000 to 0xC0000000, where the video region starts.
    s.zones = {Zone(0, 0, 0x1000, 0x80000000u, 0, {{0x01000000, 0x03000000}}),
               Zone(1, 1, 0x1000, 0x81000000u, 0x82000000u, {{0x04000000, 0x02000000}, {0x06000000, 0x02000000}}),
               Zone(2, 2, 0x10000, 0x83000000u, 0, {{0x08000000, 0x04000000}}),
               Zone(3, 3, 0x1000, 0x84000000u, 0, {{0x20000000, 0xA0000000}}),
               Zone(4, 4, 0x10000, 0x85000000u, 0, {{0x0C000000, 0x04000000}})};
    for (uint32_t i = 0; i < 8; ++i) s.dlc.push_back(Dlc(i));
    for (uint32_t i = 0; i < 5; ++i) s.ssram.push_back(Range(i, 0xE0000000ull + i * 0x400000ull, 0x200000));
    for (uint32_t i = 0; i < 2; ++i) s.odma.push_back(Range(i, 0xF1000000ull + i * 0x1000ull, 0x1000));
    for (uint32_t i = 0; i < 4; ++i) s.vdsp.push_back(Range(i, 0x08000000ull + i * 0x01000000ull, 0x01000000));
    zvcc_bar_s bar0{0, 0, 0x20000000, 0x90000000, 0x40000000};
    zvcc_bar_s bar1{1, 0, 0x0, 0x4000000000ull, 0x20000000};
    s.bars = {bar0, bar1};
    soc_info& c = s.soc;
    // zvcc_id and render_id both take ai_id cut to 16 bits.
    c.dev_type = kx9 ? 2 : 0;
    c.zvcc_id = static_cast<uint16_t>(ai_id);
    c.render_id = static_cast<uint16_t>(ai_id);
    c.enabled_core_num = 8;
    c.odma_snum = 8;
    c.odma_bnum = 16;
    c.ctrans_bnum = 4;
    c.alig_ssram = 0x100;
    c.alig_wdbuf_conv = 0x40;
    c.alig_wdbuf_fc_gemm = 0x80;
    c.wdma_bud = 0x2000000;
    c.odma_bud = 0x20000000;
    c.throttle_max_bound = 0x400;
    c.capacity_ratio = 3;
    c.capacity_base = 0x100;
    c.wdbuf_broadcast_base = 0xEC000000ull;
    c.ddr_total_size = 0x100000000ull;
    c.ddr_2_bit_ecc_start = 0xF0000000ull;
    c.video_phys_addr = 0xC0000000ull;
    c.video_soc_addr = 0xC0000000ull;
    c.video_size = 0x10000000ull;
    c.prop_word0 = 1;
    c.prop_word1 = 2;
    c.prop_value = 0x10;
    return s;
}

void SetSoc(soc_info* soc, const SocField& f, uint64_t v)
{
    // Writes the low f.width bytes of v at the field's offset, least significant byte first, e.g.
    // width 2 and v 0x1234 give 0x34 then 0x12. Byte writes also reach fields at odd offsets such
    // as 11 or 26.
    uint8_t* p = reinterpret_cast<uint8_t*>(soc) + f.offset;
    for (size_t b = 0; b < f.width; ++b) p[b] = static_cast<uint8_t>(v >> (8 * b));
}

uint32_t ParseZvccVersion(const Json& j, const std::string& where)
{
    if (!j.is_string()) ZvccFail(where, "expected a version such as \"9.2.0\"");
    unsigned a = 0, b = 0, c = 0;
    char extra = 0;
    const std::string t = j.get<std::string>();
    // The trailing %c catches extra text: "9.2.0x" matches four items and fails, "9.2" matches two
    // and fails.
    if (std::sscanf(t.c_str(), "%u.%u.%u%c", &a, &b, &c, &extra) != 3 || a > 255 || b > 255 || c > 255) {
        ZvccFail(where, "expected a version such as \"9.2.0\" (each number up to 255)");
    }
    // "9.2.0" packs to 0x090200, the struct's default.
    return a << 16 | b << 8 | c;
}

}  // namespace

const std::vector<SocField>& SocFields()
{
    // The fields lie back to back: each offset is the previous offset plus its width, e.g.
    // harvest_core_flag covers bytes 6 to 9 and enabled_core_num starts at 10. The last field ends
    // at byte 106.
    static const std::vector<SocField> fields = {{"dev_type", 0, 2},
                                                 {"zvcc_id", 2, 2},
                                                 {"render_id", 4, 2},
                                                 {"harvest_core_flag", 6, 4},
                                                 {"enabled_core_num", 10, 1},
                                                 {"core_num", 11, 1},
                                                 {"bar_num", 12, 1},
                                                 {"zone_num", 13, 1},
                                                 {"vdsp_num", 14, 1},
                                                 {"ssram_num", 15, 1},
                                                 {"odma_num", 16, 1},
                                                 {"odma_snum", 17, 1},
                                                 {"odma_bnum", 18, 1},
                                                 {"ctrans_bnum", 19, 1},
                                                 {"alig_ssram", 20, 2},
                                                 {"alig_wdbuf_conv", 22, 2},
                                                 {"alig_wdbuf_fc_gemm", 24, 2},
                                                 {"wdma_bud", 26, 4},
                                                 {"odma_bud", 30, 4},
                                                 {"throttle_max_bound", 34, 4},
                                                 {"capacity_ratio", 38, 4},
                                                 {"capacity_base", 42, 4},
                                                 {"wdbuf_broadcast_base", 46, 8},
                                                 {"ddr_total_size", 54, 8},
                                                 {"ddr_2_bit_ecc_start", 62, 8},
                                                 {"video_phys_addr", 70, 8},
                                                 {"video_soc_addr", 78, 8},
                                                 {"video_size", 86, 8},
                                                 {"prop_word0", 94, 2},
                                                 {"prop_word1", 96, 2},
                                                 {"prop_value", 98, 8}};
    return fields;
}

ZvccNodeSpec ParseZvccNode(const Json& die, const std::string& where, bool kx9, uint32_t ai_id)
{
    ZvccNodeSpec s = Defaults(kx9, ai_id);
    auto it = die.find("runtime_node");
    // A missing runtime_node acts as an empty object, so the die gets the defaults alone.
    const Json node = it == die.end() ? Json::object() : *it;
    const std::string w = where + ".runtime_node";
    if (!node.is_object()) ZvccFail(w, "expected an object");
    if (auto v = node.find("version"); v != node.end()) s.version = ParseZvccVersion(*v, w + ".version");
    if (auto z = node.find("zones"); z != node.end()) {
        // A zones array replaces the whole default table. The cap of 255 lets zone_num, an 8-bit
        // count, hold the size.
        if (!z->is_array() || z->size() > 255) ZvccFail(w + ".zones", "expected an array of up to 255 zones");
        s.zones.clear();
        for (size_t i = 0; i < z->size(); ++i) {
            const std::string wz = w + ".zones[" + std::to_string(i) + "]";
            const Json& zj = (*z)[i];
            if (!zj.is_object()) ZvccFail(wz, "expected an object");
            std::vector<std::pair<uint64_t, uint64_t>> banks;
            if (auto b = zj.find("banks"); b != zj.end()) {
                // Without "banks" the zone has no banks.
                for (const auto& row : Rows(*b, wz + ".banks", 2, 4)) banks.emplace_back(row[0], row[1]);
            }
            // Zone ids are array positions; type defaults to the position, align to 0x1000 and
            // both entries to 0, and each value must fit 32 bits.
            s.zones.push_back(Zone(static_cast<uint32_t>(i),
                                   static_cast<uint32_t>(Field(zj, "type", wz, UINT32_MAX, i)),
                                   static_cast<uint32_t>(Field(zj, "align", wz, UINT32_MAX, 0x1000)),
                                   static_cast<uint32_t>(Field(zj, "entry", wz, UINT32_MAX, 0)),
                                   static_cast<uint32_t>(Field(zj, "entry2", wz, UINT32_MAX, 0)), banks));
        }
    }
    if (auto d = node.find("dlc"); d != node.end()) {
        // dlc is a core count, not a table: every core comes from Dlc(i), so its addresses cannot
        // be set here.
        const uint64_t n = Number(*d, w + ".dlc", 255);
        s.dlc.clear();
        for (uint32_t i = 0; i < n; ++i) s.dlc.push_back(Dlc(i));
    }
    const struct {
        const char* key;
        std::vector<zvcc_range_s>* table;
    } ranges[] = {{"ssram", &s.ssram}, {"odma", &s.odma}, {"vdsp", &s.vdsp}, {"odsp", &s.odsp}};
    // The four range tables share one loop: each row is [base, size], the id is its position, and
    // a present key replaces the table even when empty.
    for (const auto& r : ranges) {
        auto j = node.find(r.key);
        if (j == node.end()) continue;
        r.table->clear();
        uint32_t i = 0;
        for (const auto& row : Rows(*j, w + "." + r.key, 2, 255)) r.table->push_back(Range(i++, row[0], row[1]));
    }
    // The default ODSP table follows the final DLC count, so it must come after dlc. With dlc 4 it
    // gets four 0x800000 ranges at 0x0C000000, 0x0C800000, 0x0D000000 and 0x0D800000. An empty
    // "odsp" array leaves the table empty.
    if (node.find("odsp") == node.end()) {  // one ODSP core per DLC core
        for (uint32_t i = 0; i < s.dlc.size(); ++i)
            s.odsp.push_back(Range(i, 0x0C000000ull + i * 0x800000ull, 0x800000));
    }
    if (auto b = node.find("bars"); b != node.end()) {
        s.bars.clear();
        uint32_t i = 0;
        // Each bar row gives three numbers, stored after the bar's position and a zero.
        for (const auto& row : Rows(*b, w + ".bars", 3, 255)) s.bars.push_back({i++, 0, row[0], row[1], row[2]});
    }
    // pid falls back to 0, while the fields below fall back to their struct defaults.
    s.pid = static_cast<uint32_t>(Field(node, "pid", w, UINT32_MAX, 0));
    s.fw_status = static_cast<uint32_t>(Field(node, "fw_status", w, UINT32_MAX, s.fw_status));
    // Both waits are capped at 10000 ms.
    s.out_wait_ms = static_cast<uint32_t>(Field(node, "out_wait_ms", w, 10000, s.out_wait_ms));
    s.run_result = static_cast<uint32_t>(Field(node, "run_result", w, UINT32_MAX, s.run_result));
    s.run_delay_ms = static_cast<uint32_t>(Field(node, "run_delay_ms", w, 10000, s.run_delay_ms));
    s.register_status = static_cast<uint32_t>(Field(node, "register_status", w, UINT32_MAX, s.register_status));
    // Counts follow the tables unless named.
    s.soc.core_num = static_cast<uint8_t>(s.dlc.size());
    // Every table is capped at 255 rows, so these 8-bit casts never cut a count.
    s.soc.bar_num = static_cast<uint8_t>(s.bars.size());
    s.soc.zone_num = static_cast<uint8_t>(s.zones.size());
    s.soc.vdsp_num = static_cast<uint8_t>(s.vdsp.size());
    s.soc.ssram_num = static_cast<uint8_t>(s.ssram.size());
    s.soc.odma_num = static_cast<uint8_t>(s.odma.size());
    // Named SOC keys are applied after the derived counts and so win over them: "core_num": 2 with
    // dlc 8 leaves the record at 2 while the table holds 8 cores.
    for (const SocField& f : SocFields()) {
        auto j = node.find(f.name);
        if (j == node.end()) continue;
        // A shift by 64 bits is undefined, so width 8 takes UINT64_MAX directly. Width 1 gives 255
        // and width 2 gives 65535.
        const uint64_t max = f.width == 8 ? UINT64_MAX : (1ull << (8 * f.width)) - 1;
        SetSoc(&s.soc, f, Number(*j, w + "." + f.name, max));
    }
    static const char* const kKnown[] = {
        "version", "zones", "dlc",       "ssram",       "odma",       "vdsp",         "odsp",
        "bars",    "pid",   "fw_status", "out_wait_ms", "run_result", "run_delay_ms", "register_status"};
    // Unknown keys are checked only after every known value has been parsed, so a bad value in a
    // known field is reported before a misspelled key.
    for (const auto& [key, value] : node.items()) {
        bool known = false;
        for (const char* k : kKnown) known = known || key == k;
        for (const SocField& f : SocFields()) known = known || key == f.name;
        if (!known) ZvccFail(w + "." + key, "unknown runtime node field");
    }
    return s;
}

}  // namespace zvsim
