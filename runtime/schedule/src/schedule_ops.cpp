// The op and message builders of the scheduling passes. Every builder is a
// row of data: where its ops go (engine slot, insert or append, "once"), and
// for each op its order key, opcode, register (base engine and offset), bit
// and action. The rows are run by one routine per owner kind.
#include "schedule_ops.h"

#include <cstddef>
#include <iterator>

#include "rt_error.h"
#include "rt_log.h"

namespace {

// Builds 64-bit schedule op words and adds them to the op lists of layer nodes, firmware layers,
// locked weights and ODMA sources, and builds send and receive message ops between engines of a
// layer. Most layer builders wrap a constant Step table in a Row and hand it to run_row. run_row
// checks the layer, the engine index and the slot, looks up the engine's register base once, then
// encodes each step with step_op and adds it through put. put applies the row's "once" test before
// calling the node's insert or append, preferring the function pointers in the node's fns. Other
// owners go through owner_ops with their own insert, and messages go through message, which
// validates both endpoints first.
constexpr uint32_t kNoLayer = 500090;
constexpr uint32_t kNoModelNode = 500082;
constexpr uint32_t kOdmaSrcError = 500096;
constexpr uint32_t kWdmaFwError = 500098;
constexpr uint32_t kLockedWeightError = 500099;
constexpr uint32_t kBadMstConfig = 500102;

// addr_op keeps only 8 bits of the store id, at bit 32, so ids of 256 and above are refused rather
// than truncated.
constexpr uint32_t kStoreIdLimit = 256;
// Message ids fill the low 16 bits of a message word, so message refuses larger ids instead of
// masking them.
constexpr uint32_t kMsgIdMax = 0xFFFF;

// Register offsets.
constexpr uint32_t kOdmaEn = 0x0;                // ODMA_ODMA_EN
constexpr uint32_t kCtransRdConfig = 0x10DC;     // OAK_CTRANS_RD_ENGINE_CONFIG
constexpr uint32_t kRdEngineCsrLoadBit = 26;     // RD_ENGINE_CSR_LOAD
constexpr uint32_t kWddmaMstCfg = 0x430;         // OAK_WDDMA_MST_CFG
constexpr uint32_t kOdmaPulseReg = 0x100018;     // absolute
constexpr uint32_t kOdspValueBase = 0x08BC0000;  // absolute, or'ed with core << 4
constexpr uint32_t kOdspValueReg = 0x3C4;

// Which register base an op is relative to.
enum Base : uint8_t {
    kAbsolute,  // the offset is the address
    // step_addr adds the offset to the base from node_csr_base. Rows made only of absolute or bare
    // steps therefore never look that base up.
    kEngine,    // the builder's engine index (ODMA channel or DLC core)
};

// One op of a builder row.
struct Step {
    // Copied into the first field of layer_op. Several steps of one row may share a key; the pulse
    // rows pair two ops under each key.
    uint32_t key;
    uint8_t opcode;
    Base base;
    uint32_t offset;
    // reg_word keeps 8 bits of it, at bit 32.
    uint8_t bit;
    // Only the lowest bit survives, at bit 40 of the word.
    uint8_t act;
};

// How a row puts its ops into the list.
enum Routine : uint8_t { kInsert, kAppend };

// A builder row on a layer node: slot kind, whether the slot is ODMA 0
// (every ODMA channel's ops live in the program of ODMA slot 0) or the
// engine's own slot, the routine, the duplicate test, and the ops.
struct Row {
    // Passed unchanged as the list kind to insert, append and the exists test. For the
    // register-base lookup, run_row treats every kind other than ODMA as DLC.
    uint8_t kind;
    bool odma_slot0;
    Routine routine;
    // When set, put tests each op separately. If only some of a row's ops are already present,
    // only the absent ones are added.
    bool once;
    uint32_t missing;  // code for a missing layer node
    const Step* steps;
    size_t count;
};

// The opcode fills the top byte. For example, opcode 0x05 gives 0x0500000000000000.
constexpr uint64_t opcode_bits(uint32_t opcode) { return uint64_t{opcode} << 56; }

// csr_en, csr_en_cache and poll words.
constexpr uint64_t reg_word(uint32_t opcode, uint32_t addr, uint32_t bit, uint32_t act, uint32_t reg_index = 0)
{
    // Example: opcode 5, addr 0x1000, bit 26, act 1 and reg_index 3 give 0x0500611A00001000.
    // reg_index is cut to 11 bits at bit 45, and the address takes the low 32 bits unmasked.
    return opcode_bits(opcode) | (uint64_t{reg_index & 0x7FFu} << 45) | (uint64_t{act & 1u} << 40) |
           (uint64_t{bit & 0xFFu} << 32) | addr;
}
constexpr uint64_t set_val_word(uint32_t addr, uint32_t value)
{
    // The value is cut to 24 bits and placed above the 32-bit address. This is why
    // schedule_wdma_fw_start_ops range-checks mst_cfg before it builds this word.
    return opcode_bits(opcode_set_val) | (uint64_t{value & 0xFFFFFFu} << 32) | addr;
}

// The ops that take no operands.
bool bare(uint8_t opcode)
{
    // A bare op gets only its opcode bits, and row_has_engine_base skips it, so its base, offset,
    // bit and act fields have no effect.
    return opcode == opcode_csr_cfg || opcode == opcode_jump_propo || opcode == opcode_input_done;
}

uint32_t step_addr(const Step& s, uint64_t base)
{
    // For engine-relative steps, base plus offset is truncated to 32 bits.
    return s.base == kAbsolute ? s.offset : static_cast<uint32_t>(base + s.offset);
}

layer_op step_op(const Step& s, uint64_t base)
{
    // The second field of layer_op is always 0 for ops built from steps.
    const uint64_t word = bare(s.opcode) ? opcode_bits(s.opcode) : reg_word(s.opcode, step_addr(s, base), s.bit, s.act);
    return layer_op{s.key, 0, word};
}

uint32_t engine_count(const layer_node* l, uint32_t kind)
{
    // ODMA counts channels in odma_count. Every other kind, DLC and ODSP included, counts cores in
    // core_count.
    return kind == LAYER_KIND_ODMA ? l->odma_count : l->core_count;
}

bool row_has_engine_base(const Row& r)
{
    // True only when some step that carries operands is engine-relative. Otherwise run_row uses
    // base 0 and skips node_csr_base.
    for (size_t k = 0; k < r.count; ++k) {
        if (r.steps[k].base == kEngine && !bare(r.steps[k].opcode)) {
            return true;
        }
    }
    return false;
}

// Adds the op through the layer node's own operations.
uint32_t add(layer_node* l, uint32_t kind, uint32_t index, Routine routine, const layer_op& op)
{
    // A non-null pointer in the node's fns overrides the default routine. The choice is made
    // separately for insert and for append.
    auto insert = l->fns.layer_node_op_insert != nullptr ? l->fns.layer_node_op_insert : layer_node_op_insert;
    auto append = l->fns.layer_node_op_append != nullptr ? l->fns.layer_node_op_append : layer_node_op_append;
    return routine == kInsert ? insert(l, kind, index, &op) : append(l, kind, index, &op);
}

uint32_t put(layer_node* l, uint32_t kind, uint32_t index, Routine routine, bool once, const layer_op& op)
{
    // RT_SUCCESS from the exists test is taken to mean the op is present, and success is returned
    // without adding it. Any other result goes on to add the op.
    if (once && layer_node_op_exists(l, kind, index, &op) == RT_SUCCESS) {
        return RT_SUCCESS;
    }
    return add(l, kind, index, routine, op);
}

// Runs a row for engine i of the layer: ops in row order, stopping at the
// first failure. An engine index beyond the layer's slots is refused before
// anything is added (its register base would not exist).
uint32_t run_row(layer_node* l, const Row& r, uint32_t i)
{
    // A missing layer returns the row's own code, which is kNoLayer for most rows and kWdmaFwError
    // for the 0x42C and 0x424 rows.
    if (l == nullptr) {
        return r.missing;
    }
    // ODSP rows look up the DLC register base of core i.
    const uint32_t reg_kind = r.kind == LAYER_KIND_ODMA ? LAYER_KIND_ODMA : LAYER_KIND_DLC;
    // The index is checked against the count for r.kind before any op is added, for insert and
    // append rows alike.
    if (i >= engine_count(l, r.kind)) {
        return RT_ERR_LIST_NODE;
    }
    // Slot-0 rows put channel i's ops into slot 0 but still address channel i's own registers
    // through base.
    const uint32_t slot = r.odma_slot0 ? 0 : i;
    // Append rows need the target slot to exist already. Insert rows leave that case to the insert
    // routine.
    if (r.routine == kAppend && layer_node_slot_get(l, r.kind, slot) == nullptr) {
        return RT_ERR_LIST_NODE;
    }
    const uint64_t base = row_has_engine_base(r) ? node_csr_base(l->model, reg_kind, i) : 0;
    for (size_t k = 0; k < r.count; ++k) {
        // Stops at the first nonzero code. Ops added by earlier steps stay in the list.
        if (uint32_t rc = put(l, r.kind, slot, r.routine, r.once, step_op(r.steps[k], base))) {
            return rc;
        }
    }
    return RT_SUCCESS;
}

uint32_t add_one(layer_node* l, uint32_t kind, uint32_t index, Routine routine, bool once, uint32_t key, uint64_t word)
{
    return put(l, kind, index, routine, once, layer_op{key, 0, word});
}

// steps must be a true array, not a pointer, so that the sizeof division gives its element count.
#define ROW(kind, slot0, routine, once, missing, steps) \
    Row { kind, slot0, routine, once, missing, steps, sizeof(steps) / sizeof(steps[0]) }

// ---------------------------------------------------------- layer-node rows
constexpr uint8_t kCsrEn = opcode_csr_en;
constexpr uint8_t kPoll = opcode_poll;

constexpr Step kOdmaDmaDis[] = {{3, kCsrEn, kEngine, kOdmaEn, 1, 0}};
constexpr Step kOdmaPoll4[] = {{37, kPoll, kEngine, 0x4, 6, 1}};
constexpr Step kOdmaPollIdle[] = {{41, kPoll, kEngine, 0x4, 0, 0}};
// Bits 8 and 9 of the absolute register are set under key 50 and cleared under key 51.
constexpr Step kOdmaPulse[] = {{50, kCsrEn, kAbsolute, kOdmaPulseReg, 8, 1},
                               {50, kCsrEn, kAbsolute, kOdmaPulseReg, 9, 1},
                               {51, kCsrEn, kAbsolute, kOdmaPulseReg, 8, 0},
                               {51, kCsrEn, kAbsolute, kOdmaPulseReg, 9, 0}};
constexpr Step kInputDone[] = {{49, opcode_input_done, kAbsolute, 0, 0, 0}};
constexpr Step kDlcEn228[] = {{11, kCsrEn, kEngine, 0x228, 0, 1}};
constexpr Step kDlcPoll228[] = {{1, kPoll, kEngine, 0x228, 0, 0}};
constexpr Step kDlcEn450K28[] = {{28, kCsrEn, kEngine, 0x450, 1, 1}};
constexpr Step kDlcEn450K20[] = {{20, kCsrEn, kEngine, 0x450, 1, 1}};
constexpr Step kDlcDis450K42[] = {{42, kCsrEn, kEngine, 0x450, 1, 0}};
constexpr Step kDlcPoll7c[] = {{38, kPoll, kEngine, 0x7C, 0, 1}};
// Poll then enable of the same bit. dlc_poll_en_468 uses the first entry as its "already present"
// test.
constexpr Step kDlcPollEn468K30[] = {{30, kPoll, kEngine, 0x468, 0, 1}, {31, kCsrEn, kEngine, 0x468, 0, 1}};
constexpr Step kDlcPollEn468K22[] = {{22, kPoll, kEngine, 0x468, 0, 1}, {23, kCsrEn, kEngine, 0x468, 0, 1}};
constexpr Step kDlcCsrLoadEn[] = {{11, kCsrEn, kEngine, kCtransRdConfig, kRdEngineCsrLoadBit, 1}};
constexpr Step kDlcCsrLoadDis[] = {{16, kCsrEn, kEngine, kCtransRdConfig, kRdEngineCsrLoadBit, 0}};
// 0x230 is set first, then 0x22C, under key 24. They are cleared in reverse order under key 25.
constexpr Step kDlcPulse230[] = {{24, kCsrEn, kEngine, 0x230, 0, 1},
                                 {24, kCsrEn, kEngine, 0x22C, 0, 1},
                                 {25, kCsrEn, kEngine, 0x22C, 0, 0},
                                 {25, kCsrEn, kEngine, 0x230, 0, 0}};
// The bit is cleared and then set again, both under one key.
constexpr Step kDlcPulse42cK47[] = {{47, kCsrEn, kEngine, 0x42C, 0, 0}, {47, kCsrEn, kEngine, 0x42C, 0, 1}};
constexpr Step kDlcPulse42cK10[] = {{10, kCsrEn, kEngine, 0x42C, 0, 0}, {10, kCsrEn, kEngine, 0x42C, 0, 1}};
constexpr Step kDlcPollEn424[] = {{1, kPoll, kEngine, 0x424, 0, 1}, {3, kCsrEn, kEngine, 0x424, 0, 1}};
// An absolute step with address 0 and act 0, so row_has_engine_base is false and no register base
// is looked up.
constexpr Step kOdspEnClear[] = {{11, kCsrEn, kAbsolute, 0, 0, 0}};

// Short aliases used in the ROW calls and as message endpoint types below.
constexpr uint8_t O = LAYER_KIND_ODMA, D = LAYER_KIND_DLC, P = LAYER_KIND_ODSP;

// The ODMA cache index of channel i: the position of its enable register in
// the concatenation of the layer's ODMA register maps, in slot order.
uint32_t odma_cache_index(layer_node* l, uint32_t i)
{
    // Probe for channel i's enable register, used to find its position in that channel's register
    // map.
    csr_entry probe{kOdmaEn, 0};
    uint16_t position = 0;
    // A failed lookup counts as position 0 rather than failing the op.
    if (layer_node_csr_position(l, LAYER_KIND_ODMA, i, &probe, &position) != RT_SUCCESS) {
        position = 0;
    }
    uint16_t sum = position;
    // Adds the entry counts of the maps of all lower slots, and a null map adds nothing. Example:
    // position 3 with slots 0 and 1 holding 5 and 7 entries gives index 15 for channel 2.
    for (uint32_t j = 0; j < i; ++j) {
        if (auto* map = static_cast<hashmap*>(layer_node_get_map(l, LAYER_KIND_ODMA, j, 1))) {
            sum = static_cast<uint16_t>(sum + hashmap_count(map));
        }
    }
    // Cut to 11 bits to fit the reg_index field of reg_word. The 16-bit sum wraps past 65535
    // before that mask is applied.
    return sum & 0x7FFu;
}

uint32_t odma_csr_en_cache(layer_node* l, uint32_t i, uint32_t key)
{
    if (l == nullptr) {
        return kNoLayer;
    }
    if (i >= l->odma_count) {
        return RT_ERR_LIST_NODE;
    }
    const uint32_t addr = static_cast<uint32_t>(node_csr_base(l->model, LAYER_KIND_ODMA, i) + kOdmaEn);
    // Always inserted into slot 0 and never tested for duplicates, whatever channel is given.
    return add_one(l, LAYER_KIND_ODMA, 0, kInsert, false, key,
                   reg_word(opcode_csr_en_cache, addr, 0, 1, odma_cache_index(l, i)));
}

// Spaces channels by the channel count. With first 12 and four channels, channels 0, 1 and 2 get
// keys 12, 16 and 20.
uint32_t ordered_key(const layer_node* l, uint32_t first, uint32_t i) { return first + i * l->odma_count; }

// ------------------------------------------------------------ address ops
uint32_t addr_op(layer_node* l, const char* fn, uint32_t kind, uint32_t core, uint32_t opcode, Routine routine,
                 bool once, uint32_t store_id, uint32_t type, uint32_t num, uint32_t offset)
{
    if (l == nullptr) {
        return kNoLayer;
    }
    if (store_id >= kStoreIdLimit) {
        RT_LOG(fn, RT_LOG_ERROR, "store id is exceeding maximum limits");
        return RT_ERR_ASSERT;
    }
    // type and num are added as given: callers keep them below 256.
    const uint64_t fields = (uint64_t{type} << 48) | (uint64_t{num} << 40) | (uint64_t{store_id & 0xFFu} << 32);
    // The opcode bits are added to the fields rather than or'ed, and the offset fills the low 32
    // bits. Every address op uses order key 5.
    const uint64_t word = (opcode_bits(opcode) + fields) | offset;
    return add_one(l, kind, core, routine, once, 5, word);
}

// ------------------------------------------------ owners other than layers
// Ops of a firmware layer, locked weight or ODMA source: (key, word) pairs
// put in order with the owner's insert, stopping at the first failure.
template <typename Owner, typename Insert>
uint32_t owner_ops(Owner* o, Insert insert, const Step* steps, size_t count, uint64_t base)
{
    // Each step is encoded against the same base and inserted in table order. The first nonzero
    // code is returned, and earlier ops remain.
    for (size_t k = 0; k < count; ++k) {
        const layer_op op = step_op(steps[k], base);
        if (uint32_t rc = insert(o, &op)) {
            return rc;
        }
    }
    return RT_SUCCESS;
}

// The insert of a firmware layer and of a locked weight, through the record's
// own operations.
using FwInsert = uint32_t (*)(wdma_fw_layer*, const layer_op*);
using LockedInsert = uint32_t (*)(wdma_locked_weight*, const layer_op*);
FwInsert fw_insert(const wdma_fw_layer* f)
{
    // As with layers, a non-null pointer in the record's fns replaces the default insert.
    return f->fns.wdma_fw_layer_op_insert != nullptr ? f->fns.wdma_fw_layer_op_insert : wdma_fw_layer_op_insert;
}
LockedInsert locked_insert(const wdma_locked_weight* w)
{
    return w->fns.wdma_locked_weight_op_insert != nullptr ? w->fns.wdma_locked_weight_op_insert
                                                          : wdma_locked_weight_op_insert;
}

// DLC core i's register base on the firmware record's model node, or false
// when the record has no model node or the core is beyond it.
bool owner_dlc_base(const wdma_fw_core* owner, uint32_t i, uint64_t* base)
{
    // False on a null owner, a null model node, or a core index at or beyond core_num. Each caller
    // maps false to its own error code.
    if (owner == nullptr || owner->model == nullptr || i >= owner->model->core_num) {
        return false;
    }
    *base = node_csr_base(owner->model, LAYER_KIND_DLC, i);
    return true;
}

// Five ops in key order 3, 4, 11, 37, 40: disable 0x418, the bare config op, enable 0x418, poll
// 0x41C, then enable 0x41C.
constexpr Step kFwStart[] = {{3, kCsrEn, kEngine, 0x418, 0, 0},
                             {4, opcode_csr_cfg, kAbsolute, 0, 0, 0},
                             {11, kCsrEn, kEngine, 0x418, 0, 1},
                             {37, kPoll, kEngine, 0x41C, 0, 1},
                             {40, kCsrEn, kEngine, 0x41C, 0, 1}};
constexpr Step kFwSet428[] = {{46, kCsrEn, kEngine, 0x428, 0, 0}};
// The keys are not in table order. Insertion follows the table, and the owner's insert receives
// each key as given.
constexpr Step kLocked[] = {{3, kCsrEn, kEngine, 0x418, 0, 0},  {4, opcode_csr_cfg, kAbsolute, 0, 0, 0},
                            {11, kCsrEn, kEngine, 0x44C, 0, 1}, {40, kCsrEn, kEngine, 0x41C, 0, 1},
                            {11, kCsrEn, kEngine, 0x418, 0, 1}, {37, kPoll, kEngine, 0x41C, 0, 1},
                            {42, kCsrEn, kEngine, 0x44C, 0, 0}};
constexpr Step kSrcWait[] = {{41, kPoll, kEngine, 0x4, 0, 0}};

// ---------------------------------------------------------------- messages
enum MsgList : uint8_t {
    // The list of the sending engine; message uses it for send ops.
    kToSrc,  // the sender's slot
    kToDst,  // the receiver's slot
};

struct Engine {
    uint32_t type;
    uint32_t cid;
};

// Messages of type 0 belong to the program of ODMA slot 0 and carry cid 0.
Engine engine(uint32_t type, uint32_t cid) { return type == LAYER_KIND_ODMA ? Engine{0, 0} : Engine{type, cid}; }
constexpr Engine kOdma0{0, 0};

uint64_t msg_word(uint32_t opcode, Engine src, Engine dst, uint32_t m)
{
    // Example: dst {1, 2}, src {0, 0} and m 0x1234 give a low word of 0x108001234 under the opcode
    // byte. Types are cut to 4 bits and cids to 6.
    return opcode_bits(opcode) | (uint64_t{dst.type & 0xFu} << 32) | (uint64_t{dst.cid & 0x3Fu} << 26) |
           (uint64_t{src.type & 0xFu} << 22) | (uint64_t{src.cid & 0x3Fu} << 16) | (m & 0xFFFFu);
}

// An engine the layer has a slot for: a message to or from anything else is
// refused before an op is added.
bool engine_exists(const layer_node* l, Engine e)
{
    // Types above ODSP are refused. Any other type is bounded by engine_count, so DLC and ODSP
    // cids are both checked against core_count.
    return e.type <= LAYER_KIND_ODSP && e.cid < engine_count(l, e.type);
}

uint32_t message(layer_node* l, const char* fn, uint32_t opcode, uint32_t key, Engine src, Engine dst, MsgList to,
                 Routine routine, uint32_t m)
{
    if (l == nullptr) {
        return kNoLayer;
    }
    // The id is checked before the endpoints, so a too-large id is logged and reported even when
    // the endpoints are also invalid.
    if (m > kMsgIdMax) {
        RT_LOG(fn, RT_LOG_ERROR, "msg id is exceeding maximum limits");
        return RT_ERR_ASSERT;
    }
    if (!engine_exists(l, src) || !engine_exists(l, dst)) {
        return RT_ERR_LIST_NODE;
    }
    const layer_op op{key, 0, msg_word(opcode, src, dst, m)};
    // The op goes into the list of the sender or of the receiver, at that engine's type and cid.
    const Engine at = to == kToSrc ? src : dst;
    // A message already in the target list is not added again.
    return put(l, at.type, at.cid, routine, true, op);
}

bool oak_type(uint32_t t) { return t == LAYER_KIND_DLC || t == LAYER_KIND_ODSP; }
// Maps DLC to ODSP and every other type to DLC. Callers check oak_type first.
uint32_t partner(uint32_t t) { return t == LAYER_KIND_DLC ? LAYER_KIND_ODSP : LAYER_KIND_DLC; }

}  // namespace

// ------------------------------------------------------ store-id addresses
uint32_t schedule_addr_odma(layer_node* l, uint32_t store_id, uint32_t type, uint32_t num, uint32_t offset)
{
    // ODMA address ops always go into slot 0 by insert. Only this variant skips duplicates; the
    // group variant does not.
    return addr_op(l, __func__, O, 0, opcode_addr, kInsert, true, store_id, type, num, offset);
}
uint32_t schedule_addr_odma_group(layer_node* l, uint32_t store_id, uint32_t type, uint32_t num, uint32_t offset)
{
    return addr_op(l, __func__, O, 0, opcode_addr_propo, kInsert, false, store_id, type, num, offset);
}
uint32_t schedule_addr_dlc(layer_node* l, uint32_t core, uint32_t store_id, uint32_t type, uint32_t num,
                           uint32_t offset)
{
    // DLC and ODSP address ops are appended to the given core's slot. addr_op itself performs no
    // core range check.
    return addr_op(l, __func__, D, core, opcode_addr, kAppend, false, store_id, type, num, offset);
}
uint32_t schedule_addr_dlc_group(layer_node* l, uint32_t core, uint32_t store_id, uint32_t type, uint32_t num,
                                 uint32_t offset)
{
    return addr_op(l, __func__, D, core, opcode_addr_propo, kAppend, false, store_id, type, num, offset);
}
uint32_t schedule_addr_odsp(layer_node* l, uint32_t core, uint32_t store_id, uint32_t type, uint32_t num,
                            uint32_t offset)
{
    return addr_op(l, __func__, P, core, opcode_addr, kAppend, false, store_id, type, num, offset);
}
uint32_t schedule_addr_odsp_group(layer_node* l, uint32_t core, uint32_t store_id, uint32_t type, uint32_t num,
                                  uint32_t offset)
{
    return addr_op(l, __func__, P, core, opcode_addr_propo, kAppend, false, store_id, type, num, offset);
}

// ------------------------------------------------ one-register ops of layers
uint32_t schedule_jump_propo(layer_node* l, uint32_t kind, uint32_t index)
{
    // A bare op under key 48. The kind and index are passed straight to the insert without a range
    // check.
    return l == nullptr ? kNoLayer : add_one(l, kind, index, kInsert, false, 48, opcode_bits(opcode_jump_propo));
}
uint32_t schedule_odma_dma_dis(layer_node* l, uint32_t i)
{
    return run_row(l, ROW(O, true, kInsert, false, kNoLayer, kOdmaDmaDis), i);
}
uint32_t schedule_odma_csr_en_cache(layer_node* l, uint32_t i) { return odma_csr_en_cache(l, i, 11); }
uint32_t schedule_odma_csr_en_cache_ordered(layer_node* l, uint32_t i)
{
    // The null check runs before ordered_key, which reads odma_count.
    return l == nullptr ? kNoLayer : odma_csr_en_cache(l, i, ordered_key(l, 12, i));
}
uint32_t schedule_odma_poll_4(layer_node* l, uint32_t i)
{
    return run_row(l, ROW(O, true, kInsert, false, kNoLayer, kOdmaPoll4), i);
}
uint32_t schedule_odma_poll_4_ordered(layer_node* l, uint32_t i)
{
    if (l == nullptr) {
        return kNoLayer;
    }
    // Same poll as kOdmaPoll4, but its key is computed per channel, so the step table has to be
    // local.
    const Step step[] = {{ordered_key(l, 13, i), kPoll, kEngine, 0x4, 6, 1}};
    return run_row(l, ROW(O, true, kInsert, false, kNoLayer, step), i);
}
uint32_t schedule_odma_poll_idle(layer_node* l, uint32_t i)
{
    // The only ODMA row with "once", so repeated calls leave a single idle poll in slot 0.
    return run_row(l, ROW(O, true, kInsert, true, kNoLayer, kOdmaPollIdle), i);
}
uint32_t schedule_odma_pulse_100018(layer_node* l, uint32_t i)
{
    // Unlike the other ODMA rows, the pulse and input-done ops go into channel i's own slot.
    return run_row(l, ROW(O, false, kInsert, false, kNoLayer, kOdmaPulse), i);
}
uint32_t schedule_input_done(layer_node* l, uint32_t i)
{
    return run_row(l, ROW(O, false, kInsert, false, kNoLayer, kInputDone), i);
}
uint32_t schedule_dlc_en_228(layer_node* l, uint32_t i)
{
    return run_row(l, ROW(D, false, kAppend, false, kNoLayer, kDlcEn228), i);
}
uint32_t schedule_dlc_poll_228(layer_node* l, uint32_t i)
{
    return run_row(l, ROW(D, false, kAppend, false, kNoLayer, kDlcPoll228), i);
}
uint32_t schedule_dlc_en_450_k28(layer_node* l, uint32_t i)
{
    return run_row(l, ROW(D, false, kAppend, false, kNoLayer, kDlcEn450K28), i);
}
uint32_t schedule_dlc_en_450_k20(layer_node* l, uint32_t i)
{
    return run_row(l, ROW(D, false, kAppend, false, kNoLayer, kDlcEn450K20), i);
}
uint32_t schedule_dlc_dis_450_k42(layer_node* l, uint32_t i)
{
    return run_row(l, ROW(D, false, kAppend, false, kNoLayer, kDlcDis450K42), i);
}
uint32_t schedule_dlc_poll_7c(layer_node* l, uint32_t i)
{
    return run_row(l, ROW(D, false, kAppend, false, kNoLayer, kDlcPoll7c), i);
}
uint32_t schedule_dlc_poll_7c_once(layer_node* l, uint32_t i)
{
    // Same row as schedule_dlc_poll_7c, with the poll skipped when it is already in core i's list.
    return run_row(l, ROW(D, false, kAppend, true, kNoLayer, kDlcPoll7c), i);
}

namespace {
// The poll and the enable go in together, once: when the poll is there
// already, nothing is added.
uint32_t dlc_poll_en_468(layer_node* l, uint32_t i, const Step (&steps)[2])
{
    if (l == nullptr) {
        return kNoLayer;
    }
    // The "already present" test needs a valid core and an existing slot. Otherwise run_row
    // reports RT_ERR_LIST_NODE.
    if (i < l->core_count && layer_node_slot_get(l, D, i) != nullptr) {
        const layer_op poll = step_op(steps[0], node_csr_base(l->model, LAYER_KIND_DLC, i));
        // Only the poll is tested. If it is present, the enable is not added even when it is
        // absent.
        if (layer_node_op_exists(l, D, i, &poll) == RT_SUCCESS) {
            return RT_SUCCESS;
        }
    }
    // The row runs without "once", so both ops are added.
    return run_row(l, ROW(D, false, kAppend, false, kNoLayer, steps), i);
}
}  // namespace

uint32_t schedule_dlc_poll_en_468_k30(layer_node* l, uint32_t i) { return dlc_poll_en_468(l, i, kDlcPollEn468K30); }
uint32_t schedule_dlc_poll_en_468_k22(layer_node* l, uint32_t i) { return dlc_poll_en_468(l, i, kDlcPollEn468K22); }
uint32_t schedule_dlc_csr_load_en(layer_node* l, uint32_t i)
{
    return run_row(l, ROW(D, false, kAppend, false, kNoLayer, kDlcCsrLoadEn), i);
}
uint32_t schedule_dlc_csr_load_dis(layer_node* l, uint32_t i)
{
    return run_row(l, ROW(D, false, kAppend, false, kNoLayer, kDlcCsrLoadDis), i);
}
uint32_t schedule_dlc_pulse_230_22c(layer_node* l, uint32_t i)
{
    return run_row(l, ROW(D, false, kAppend, false, kNoLayer, kDlcPulse230), i);
}
uint32_t schedule_dlc_pulse_42c_k47(layer_node* l, uint32_t i)
{
    // These insert rows report a missing layer with kWdmaFwError instead of kNoLayer.
    return run_row(l, ROW(D, false, kInsert, false, kWdmaFwError, kDlcPulse42cK47), i);
}
uint32_t schedule_dlc_pulse_42c_k10(layer_node* l, uint32_t i)
{
    return run_row(l, ROW(D, false, kInsert, false, kWdmaFwError, kDlcPulse42cK10), i);
}
uint32_t schedule_dlc_poll_en_424(layer_node* l, uint32_t i)
{
    return run_row(l, ROW(D, false, kInsert, false, kWdmaFwError, kDlcPollEn424), i);
}
uint32_t schedule_odsp_en_clear(layer_node* l, uint32_t i)
{
    return run_row(l, ROW(P, false, kAppend, false, kNoLayer, kOdspEnClear), i);
}

namespace {
uint32_t odsp_set_val(layer_node* l, uint32_t i, uint32_t value, uint32_t key, bool once)
{
    if (l == nullptr) {
        return kNoLayer;
    }
    if (i >= l->core_count) {
        return RT_ERR_LIST_NODE;
    }
    // Example: core 2 gives (0x08BC0000 | 0x20) + 0x3C4 = 0x08BC03E4. The address does not come
    // from node_csr_base.
    const uint32_t addr = (kOdspValueBase | (i << 4)) + kOdspValueReg;
    // Always inserted into core i's ODSP slot, with value cut to 24 bits by set_val_word.
    return add_one(l, P, i, kInsert, once, key, set_val_word(addr, value));
}
}  // namespace

uint32_t schedule_odsp_set_val_k43(layer_node* l, uint32_t i, uint32_t value)
{
    return odsp_set_val(l, i, value, 43, true);
}
uint32_t schedule_odsp_set_val_k8(layer_node* l, uint32_t i, uint32_t value)
{
    return odsp_set_val(l, i, value, 8, true);
}
uint32_t schedule_odsp_set_val_k44(layer_node* l, uint32_t i, uint32_t value)
{
    // The only set-value variant that adds the op even if it is already present.
    return odsp_set_val(l, i, value, 44, false);
}

// ------------------------------- firmware layers, locked weights, ODMA sources
uint32_t schedule_wdma_fw_start_ops(wdma_fw_layer* f, uint32_t i, uint32_t mst_cfg)
{
    uint64_t base = 0;
    if (f == nullptr || !owner_dlc_base(f->owner, i, &base)) {
        return kWdmaFwError;
    }
    // The five start ops go in before the configuration word, and the first failing insert stops
    // the sequence.
    if (uint32_t rc = owner_ops(f, fw_insert(f), kFwStart, std::size(kFwStart), base)) {
        return rc;
    }
    // This check comes after the start ops are inserted, so a too-large mst_cfg leaves them in the
    // record and adds no configuration word.
    if (mst_cfg > 0xFFFFFFu) {
        return kBadMstConfig;
    }
    const layer_op op{45, 0, set_val_word(static_cast<uint32_t>(base + kWddmaMstCfg), mst_cfg)};
    return fw_insert(f)(f, &op);
}

uint32_t schedule_wdma_fw_set_428(wdma_fw_layer* f, uint32_t i, uint32_t v)
{
    uint64_t base = 0;
    if (f == nullptr || !owner_dlc_base(f->owner, i, &base)) {
        return kWdmaFwError;
    }
    if (uint32_t rc = owner_ops(f, fw_insert(f), kFwSet428, std::size(kFwSet428), base)) {
        return rc;
    }
    // The value is shifted left one bit with bit 0 forced on. Example: v = 5 gives 11, and bits
    // shifted past 24 are dropped.
    const layer_op op{46, 0, set_val_word(static_cast<uint32_t>(base + 0x428), ((v << 1) & 0xFFFFFEu) | 1u)};
    return fw_insert(f)(f, &op);
}

uint32_t schedule_wdma_locked_ops(wdma_locked_weight* w, uint32_t i)
{
    uint64_t base = 0;
    if (w == nullptr || !owner_dlc_base(w->owner, i, &base)) {
        return kLockedWeightError;
    }
    // The locked-weight ops use the DLC base of core i on the locked weight's owner model.
    return owner_ops(w, locked_insert(w), kLocked, std::size(kLocked), base);
}

namespace {
uint32_t odma_src_check(model_node* m, odma_src_node* s)
{
    // The model node is checked first, so both being null yields kNoModelNode.
    return m == nullptr ? kNoModelNode : s == nullptr ? kOdmaSrcError : RT_SUCCESS;
}
}  // namespace

uint32_t schedule_odma_src_start(model_node* m, odma_src_node* s)
{
    if (uint32_t rc = odma_src_check(m, s)) {
        return rc;
    }
    // Always channel 0's base, truncated to 32 bits.
    const auto base = static_cast<uint32_t>(node_csr_base(m, LAYER_KIND_ODMA, 0));
    // Cache-enable with cache index 0, the bare config op, then a poll of bit 6 at offset 0x4,
    // inserted in this order.
    const layer_op ops[] = {{11, 0, reg_word(opcode_csr_en_cache, base + kOdmaEn, 0, 1, 0)},
                            {4, 0, opcode_bits(opcode_csr_cfg)},
                            {37, 0, reg_word(opcode_poll, base + 0x4, 6, 1)}};
    for (const layer_op& op : ops) {
        if (uint32_t rc = odma_src_op_insert(s, &op)) {
            return rc;
        }
    }
    return RT_SUCCESS;
}

uint32_t schedule_odma_src_wait(model_node* m, odma_src_node* s)
{
    if (uint32_t rc = odma_src_check(m, s)) {
        return rc;
    }
    // Polls channel 0's 0x4 register for zero under key 41.
    return owner_ops(s, odma_src_op_insert, kSrcWait, std::size(kSrcWait), node_csr_base(m, LAYER_KIND_ODMA, 0));
}

// --------------------------------------------------------------- messages
uint32_t schedule_send_no_shadow(layer_node* l, uint32_t c, uint32_t m)
{
    // The send is appended to DLC core c's list. The matching receive below is inserted into ODMA
    // slot 0's list.
    return message(l, __func__, opcode_send, 6, Engine{D, c}, kOdma0, kToSrc, kAppend, m);
}
uint32_t schedule_recv_no_shadow(layer_node* l, uint32_t c, uint32_t m)
{
    return message(l, __func__, opcode_recv, 6, Engine{D, c}, kOdma0, kToDst, kInsert, m);
}
uint32_t schedule_send_cfg(layer_node* l, uint32_t a, uint32_t b, uint32_t m)
{
    // Configuration messages under key 2: the send is inserted into ODMA slot 0, and the receive
    // is appended to the target engine's list.
    return message(l, __func__, opcode_send, 2, kOdma0, engine(a, b), kToSrc, kInsert, m);
}
uint32_t schedule_recv_cfg(layer_node* l, uint32_t a, uint32_t b, uint32_t m)
{
    return message(l, __func__, opcode_recv, 2, kOdma0, engine(a, b), kToDst, kAppend, m);
}
uint32_t schedule_send_en(layer_node* l, uint32_t a, uint32_t b, uint32_t m)
{
    return message(l, __func__, opcode_send, 9, kOdma0, engine(a, b), kToSrc, kInsert, m);
}
uint32_t schedule_recv_en(layer_node* l, uint32_t a, uint32_t b, uint32_t m)
{
    return message(l, __func__, opcode_recv, 9, kOdma0, engine(a, b), kToDst, kAppend, m);
}
uint32_t schedule_send_tieq(layer_node* l, uint32_t c, uint32_t m)
{
    // The tieq sends pair DLC core c with ODSP core c, so both use one index and both endpoints
    // are checked against core_count.
    return message(l, __func__, opcode_send, 17, Engine{D, c}, Engine{P, c}, kToSrc, kAppend, m);
}
uint32_t schedule_send_tieq_data(layer_node* l, uint32_t c, uint32_t m)
{
    return message(l, __func__, opcode_send, 29, Engine{D, c}, Engine{P, c}, kToSrc, kAppend, m);
}
uint32_t schedule_send_tieq_weight(layer_node* l, uint32_t c, uint32_t m)
{
    return message(l, __func__, opcode_send, 21, Engine{D, c}, Engine{P, c}, kToSrc, kAppend, m);
}
uint32_t schedule_send_done(layer_node* l, uint32_t a, uint32_t b, uint32_t m)
{
    // Done messages under key 44 from an engine to ODMA slot 0. The send is appended, while the
    // receive variants are inserted.
    return message(l, __func__, opcode_send, 44, engine(a, b), kOdma0, kToSrc, kAppend, m);
}
uint32_t schedule_recv_done(layer_node* l, uint32_t a, uint32_t b, uint32_t m)
{
    return message(l, __func__, opcode_recv, 44, engine(a, b), kOdma0, kToDst, kInsert, m);
}
uint32_t schedule_recv_done_sync(layer_node* l, uint32_t a, uint32_t b, uint32_t m)
{
    return message(l, __func__, opcode_recv, 7, engine(a, b), kOdma0, kToDst, kInsert, m);
}
uint32_t schedule_recv_done_model(layer_node* l, uint32_t a, uint32_t b, uint32_t m)
{
    return message(l, __func__, opcode_recv, 0, engine(a, b), kOdma0, kToDst, kInsert, m);
}
uint32_t schedule_send_done_oak(layer_node* l, uint32_t t, uint32_t c, uint32_t m)
{
    // A type other than DLC or ODSP is refused with the missing-layer code. A null layer skips
    // this test, and message returns the same code.
    if (l != nullptr && !oak_type(t)) {
        return kNoLayer;
    }
    return message(l, __func__, opcode_send, 44, Engine{t, c}, Engine{partner(t), c}, kToSrc, kInsert, m);
}
uint32_t schedule_recv_done_oak_sync(layer_node* l, uint32_t t, uint32_t c, uint32_t m)
{
    if (l != nullptr && !oak_type(t)) {
        return kNoLayer;
    }
    // The partner type is the sender and t is the receiver, so the op lands in t's own list.
    return message(l, __func__, opcode_recv, 7, Engine{partner(t), c}, Engine{t, c}, kToDst, kInsert, m);
}
uint32_t schedule_send_done_oak_multi(layer_node* l, uint32_t a, uint32_t b, uint32_t d, uint32_t e, uint32_t m)
{
    // Both endpoints go through engine(), so an ODMA endpoint on either side collapses to slot 0.
    return message(l, __func__, opcode_send, 44, engine(a, b), engine(d, e), kToSrc, kInsert, m);
}
uint32_t schedule_recv_done_oak_multi(layer_node* l, uint32_t a, uint32_t b, uint32_t d, uint32_t e, uint32_t m)
{
    return message(l, __func__, opcode_recv, 44, engine(a, b), engine(d, e), kToDst, kInsert, m);
}
uint32_t schedule_recv_done_oak_multi_sync(layer_node* l, uint32_t a, uint32_t b, uint32_t d, uint32_t e, uint32_t m)
{
    return message(l, __func__, opcode_recv, 7, engine(a, b), engine(d, e), kToDst, kInsert, m);
}
uint32_t schedule_send_done_odma(layer_node* l, uint32_t a, uint32_t b, uint32_t m)
{
    // Done messages from ODMA slot 0 to an engine. All three variants are inserted, and the sync
    // variant uses key 7.
    return message(l, __func__, opcode_send, 44, kOdma0, engine(a, b), kToSrc, kInsert, m);
}
uint32_t schedule_recv_done_odma(layer_node* l, uint32_t a, uint32_t b, uint32_t m)
{
    return message(l, __func__, opcode_recv, 44, kOdma0, engine(a, b), kToDst, kInsert, m);
}
uint32_t schedule_recv_done_odma_sync(layer_node* l, uint32_t a, uint32_t b, uint32_t m)
{
    return message(l, __func__, opcode_recv, 7, kOdma0, engine(a, b), kToDst, kInsert, m);
}
