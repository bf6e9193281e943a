// The op printers and the ordered view of a register map that the model
// printers use. Their log lines name the layer operations' file,
// model_data_operations.cpp, where they were first written.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "model_data_operations.h"
#include "rt_log.h"

namespace {

// Every line is logged under the file name in the string, with this file's line numbers.
#define LOG_AT(fn, level, ...) rt_log(RT_LOG_MODULE, (level), (fn), "model_data_operations.cpp", __LINE__, __VA_ARGS__)
#define PRINT_AT(fn, ...) \
    rt_log(RT_LOG_MODULE_MODEL, RT_LOG_INFO, (fn), "model_data_operations.cpp", __LINE__, __VA_ARGS__)

struct OpField {
    // Lowest bit position of the field inside the 64-bit op word.
    uint8_t shift;
    uint8_t width;
};
// Op-word layouts by opcode: the printed text and its fields in print order.
struct OpLayout {
    uint8_t opcode;
    const char* text;
    // Unused trailing fields stay {0, 0}. field_of returns 0 for them, so every row can be printed
    // with five arguments.
    OpField fields[5];
};
// The low 32 bits of the word, which carry the register address or offset in the rows that use
// them.
constexpr OpField kAddr{0, 32};
// Rows are chosen by the top byte of the op word (bits 56-63). For example, 0x0A000105_12345678 is
// opcode 10 and prints reg_addr 12345678, reg_bit 5 (bits 32-39) and reg_act 1 (bit 40).
const OpLayout kOpLayouts[] = {
    {0, "  op:opcode_csr_cfg", {}},
    {1, "  op:opcode_csr_cfg_range, reg_begin:%d reg_len:%d", {{0, 16}, {16, 16}}},
    {10, "  op:opcode_csr_en, reg_addr:%08X, reg_bit:%d, reg_act:%d", {kAddr, {32, 8}, {40, 1}}},
    {11,
     "  op:opcode_csr_en_cache, reg_addr:%08X, reg_bit:%d, reg_act:%d, reg_index:%d",
     {kAddr, {32, 8}, {40, 1}, {45, 11}}},
    {12, "  op:opcode_csr_rc, reg_addr:%08X, reg_bit:%d, reg_act:%d", {kAddr, {32, 8}, {40, 1}}},
    {13, "  op:opcode_csr_wc, reg_addr:%08X, reg_bit:%d, reg_act:%d", {kAddr, {32, 8}, {40, 1}}},
    {20,
     "  op:opcode_send, msg_id:0x%04X, src_typ:%d, src_cid:%d, dst_typ:%d, dst_cid:%d",
     {{0, 16}, {22, 4}, {16, 6}, {32, 4}, {26, 6}}},
    {21,
     "  op:opcode_recv, msg_id:0x%04X, src_typ:%d, src_cid:%d, dst_typ:%d, dst_cid:%d",
     {{0, 16}, {22, 4}, {16, 6}, {32, 4}, {26, 6}}},
    {30, "  op:opcode_poll,   reg_addr:%08X, reg_bit:%d, reg_act:%d", {kAddr, {32, 8}, {40, 1}}},
    {31, "  op:opcode_poll_or,   reg_addr:%08X, reg_bit:%d, reg_act:%d", {kAddr, {32, 12}, {44, 12}}},
    {40, "  op:opcode_set_val, reg_addr:%08X, reg_val:%08X", {kAddr, {32, 24}}},
    {50, "  op:opcode_addr, store_id:%d, type:%d, num:%d, offset:0x%08x", {{32, 8}, {48, 8}, {40, 8}, kAddr}},
    {51, "  op:opcode_addr_propo, store_id:%d, type:%d, num:%d, offset:0x%08x", {{32, 8}, {48, 8}, {40, 8}, kAddr}},
    {61, "  op:opcode_jump_propo", {}},
    {70, "  op:opcode_input_done", {}},
};

unsigned field_of(uint64_t word, OpField f)
{
    // Widths of 64 or more take every bit above shift. This avoids shifting 1 by 64 or more.
    const uint64_t mask = f.width >= 64 ? ~uint64_t{0} : (uint64_t{1} << f.width) - 1;
    return static_cast<unsigned>((word >> f.shift) & mask);
}

// Per-thread buffer. csr_hashmap_to_ordered_array fills it and csr_ordered_array returns it. Each
// call overwrites the calling thread's previous result.
thread_local csr_entry t_ordered[CSR_ORDERED_MAX];

}  // namespace

// Logs each op word in hex. If the opcode has a row in kOpLayouts, a decoded line follows; opcodes
// with no row get only the hex line.
void model_node_print_opcode(const rt_list* ops)
{
    for (rt_list_node* n = ops != nullptr ? ops->first : nullptr; n != nullptr; n = n->next) {
        const uint64_t word = static_cast<const layer_op*>(n->item)->word;
        PRINT_AT("model_node_print_opcode", "op hex:%016llx", static_cast<unsigned long long>(word));
        const unsigned opcode = static_cast<unsigned>(word >> 56);
        const auto* row = std::find_if(std::begin(kOpLayouts), std::end(kOpLayouts),
                                       [opcode](const OpLayout& r) { return r.opcode == opcode; });
        if (row == std::end(kOpLayouts)) {
            continue;
        }
        const OpField* f = row->fields;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        // All five fields are passed for every row. Each format takes them in table order, so the
        // fields of a row must be listed in the order of its conversions.
        PRINT_AT("model_node_print_opcode", row->text, field_of(word, f[0]), field_of(word, f[1]), field_of(word, f[2]),
                 field_of(word, f[3]), field_of(word, f[4]));
#pragma GCC diagnostic pop
    }
}

// Firmware ops are 128 bits wide, and their kind is the low byte of low. Some fields cross the two
// halves: the load's src spans bits 59-94. That is why bits joins the halves into one 128-bit
// value before shifting.
void model_node_print_opcode_fw(const rt_list* fw_ops)
{
    constexpr const char* fn = "model_node_print_opcode_fw";
    for (rt_list_node* n = fw_ops != nullptr ? fw_ops->first : nullptr; n != nullptr; n = n->next) {
        const auto* op = static_cast<const wdma_fw_op*>(n->item);
        PRINT_AT(fn, "op hex:%016llx%016llx", static_cast<unsigned long long>(op->high),
                 static_cast<unsigned long long>(op->low));
        // Fields over the 128 bits: bit b of the op is bit b of low (b < 64)
        // or bit b - 64 of high.
        auto bits = [op](unsigned first, unsigned width) {
            const unsigned __int128 all = (static_cast<unsigned __int128>(op->high) << 64) | op->low;
            return static_cast<unsigned long long>((all >> first) & ((static_cast<unsigned __int128>(1) << width) - 1));
        };
        switch (op->low & 0xFF) {
            case WDMA_FW_START:
                PRINT_AT(fn, "  op:wdma_fw_start");
                break;
            case WDMA_FW_END:
                PRINT_AT(fn, "  op:wdma_fw_end");
                break;
            case WDMA_FW_LOAD:
                PRINT_AT(fn, "  op:wdma_fw_load, num_trans:%d, dst:0x%09llx, src:0x%09llx, pipeline:%d",
                         static_cast<int>(bits(8, 15)), bits(23, 36), bits(59, 36), static_cast<int>(bits(95, 16)));
                break;
            case WDMA_FW_LOOP:
                PRINT_AT(fn, "  op:wdma_fw_loop, num_loops:%d, pc_end:%d, pc_begin:%d", static_cast<int>(bits(8, 15)),
                         static_cast<int>(bits(23, 10)), static_cast<int>(bits(33, 10)));
                break;
            case WDMA_FW_WAIT:
                PRINT_AT(fn, "  op:wdma_fw_wait");
                break;
            case WDMA_FW_RELOAD:
                PRINT_AT(fn, "  op:wdma_fw_reload");
                break;
            default:
                break;
        }
    }
}

// Copies the entries of map into the thread's buffer, sorted by address, and returns how many were
// copied. A null map gives 0. A map with more than CSR_ORDERED_MAX entries gives -1 and leaves the
// buffer untouched.
int csr_hashmap_to_ordered_array(struct hashmap* map)
{
    const uint32_t count = map != nullptr ? hashmap_count(map) : 0;
    if (count > CSR_ORDERED_MAX) {
        LOG_AT("csr_hashmap_to_ordered_array", RT_LOG_ERROR,
               "hashmap_to_ordered_array failed, csr_map count[%zu] exceed array len[512]", size_t{count});
        return -1;
    }
    // The buffer is cleared first, so slots past the returned count read as zero.
    std::memset(t_ordered, 0, sizeof t_ordered);
    uint32_t cursor = 0, at = 0;
    void* item = nullptr;
    // Copying stops when count entries are in, or earlier if the iteration runs out.
    while (at < count && hashmap_iterate(map, &cursor, &item)) {
        t_ordered[at++] = *static_cast<csr_entry*>(item);
    }
    std::sort(t_ordered, t_ordered + at,
              [](const csr_entry& a, const csr_entry& b) { return static_cast<int32_t>(a.addr - b.addr) < 0; });
    return static_cast<int>(at);
}

// The pointer stays valid for the life of the calling thread. Its contents change on that thread's
// next csr_hashmap_to_ordered_array call.
const csr_entry* csr_ordered_array(void) { return t_ordered; }
