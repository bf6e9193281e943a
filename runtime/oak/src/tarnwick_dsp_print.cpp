// The DSP operator record printer: one packed record, field by field, to the
// runtime log, laid out by the record's row of the kind table. Every read is
// checked against the record's `len` (tensor entries, parameter words, tables
// and arrays); what does not fit is left out.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dsp_kinds.h"
#include "rt_log.h"
#include "tarnwick_dsp.h"

namespace {

// Labels are left-justified to this width with "%-*s"; a longer label is not cut but pushes its
// value further right.
constexpr int kValueColumn = 30;

// Holds the record and a copy of its header; every reader below copies bytes with memcpy, so
// fields may sit at any alignment, but the readers do no bounds check themselves: each caller must
// first ask fits for the bytes it will touch.
struct Printer {
    const uint8_t* r;
    dsp_op_header h;

    // Summed in 64 bits, so an offset word near 0xFFFFFFFF cannot wrap: at 0xFFFFFFFE with width 4
    // gives 0x100000002, which exceeds any 32-bit len and so fails.
    bool fits(uint64_t at, uint64_t width) const { return at + width <= h.len; }
    uint32_t u32(uint64_t at) const
    {
        uint32_t v;
        std::memcpy(&v, r + at, sizeof v);
        return v;
    }
    int32_t i32(uint64_t at) const { return static_cast<int32_t>(u32(at)); }
    // Widened to double so the value can go straight into the variadic %f formats.
    double f32(uint64_t at) const
    {
        float v;
        std::memcpy(&v, r + at, sizeof v);
        return v;
    }

    // Text longer than 511 bytes is cut by vsnprintf; it is then logged through "%s", so any '%'
    // in a label or value is not read as a format again.
    __attribute__((format(printf, 2, 3))) void line(const char* format, ...) const
    {
        char text[512];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        rt_log(RT_LOG_MODULE_MODEL, RT_LOG_INFO, "dsp_op_print_info", __FILE__, __LINE__, "%s", text);
    }
    // "name:" padded to the value column, then the value.
    __attribute__((format(printf, 3, 4))) void field(const char* name, const char* format, ...) const
    {
        char label[96];
        std::snprintf(label, sizeof label, "%s:", name);
        char value[384];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(value, sizeof value, format, ap);
        va_end(ap);
        line("%-*s%s", kValueColumn, label, value);
    }
    // The value travels through field's varargs as a double, so the format must be a double
    // conversion such as "%f".
    void indexed(const char* name, uint32_t i, const char* format, double v) const
    {
        char label[96];
        std::snprintf(label, sizeof label, "%s[%u]", name, i);
        field(label, format, v);
    }
    // Integers are passed as long long to match the "%lld" formats of the dimension and array
    // printers.
    void indexed_int(const char* name, uint32_t i, const char* format, long long v) const
    {
        char label[96];
        std::snprintf(label, sizeof label, "%s[%u]", name, i);
        field(label, format, v);
    }

    // The caller has already checked that a whole DSP_TENSOR_SIZE entry at `at` lies within len.
    // At most six dimensions and six aligned dimensions are printed, whatever dims_num says:
    // dims_num 9 still shows indices 0 to 5.
    void tensor(uint64_t at) const
    {
        field("addr", "0x%016" PRIx64, [&] {
            uint64_t v;
            std::memcpy(&v, r + at, sizeof v);
            return v;
        }());
        uint16_t msg;
        uint16_t precision;
        std::memcpy(&msg, r + at + DSP_TENSOR_MSG_ID, 2);
        std::memcpy(&precision, r + at + DSP_TENSOR_PRECISION, 2);
        const uint32_t dims_num = u32(at + DSP_TENSOR_DIMS_NUM);
        field("msg_id", "0x%02x", msg);
        field("precision", "0x%02x", precision);
        field("dims_num", "0x%02x", dims_num);
        const uint32_t shown = dims_num < 6 ? dims_num : 6;
        // Prints the host address of the dimension array inside this record, so it differs from
        // run to run.
        field("dims_ptr", "%p", static_cast<const void*>(r + at + DSP_TENSOR_DIMS));
        for (uint32_t d = 0; d < shown; ++d) {
            indexed_int("dims_ptr", d, "%lld", i32(at + DSP_TENSOR_DIMS + 4 * d));
        }
        field("align_dims_ptr", "%p", static_cast<const void*>(r + at + DSP_TENSOR_ALIGN_DIMS));
        for (uint32_t d = 0; d < shown; ++d) {
            indexed_int("align_dims_ptr", d, "%lld", i32(at + DSP_TENSOR_ALIGN_DIMS + 4 * d));
        }
    }

    // Each loop stops at the first entry that no longer fits in len, so a count larger than the
    // record prints only the entries that are present.
    void tensors(const dsp_kind& k) const
    {
        field("input_num", "0x%02x", h.input_num);
        field("input_offset", "0x%02x", h.input_offset);
        for (uint32_t i = 0; i < h.input_num && fits(h.input_offset + uint64_t{i} * DSP_TENSOR_SIZE, DSP_TENSOR_SIZE);
             ++i) {
            if ((k.header & DSP_HDR_INDEX) != 0) {
                field("index", "0x%02x", i);
            }
            tensor(h.input_offset + uint64_t{i} * DSP_TENSOR_SIZE);
        }
        field("output_num", "0x%02x", h.output_num);
        field("output_offset", "0x%02x", h.output_offset);
        // Kinds with the six-outputs flag show six output entries even when output_num is smaller,
        // each still bounded by len.
        const uint32_t outputs = (k.header & DSP_HDR_SIX_OUTPUTS) != 0 ? 6 : h.output_num;
        for (uint32_t j = 0; j < outputs && fits(h.output_offset + uint64_t{j} * DSP_TENSOR_SIZE, DSP_TENSOR_SIZE);
             ++j) {
            tensor(h.output_offset + uint64_t{j} * DSP_TENSOR_SIZE);
        }
    }

    // A quantisation or dequantisation table at the offset held in word `at`.
    void table(const dsp_field& f) const
    {
        // f.offset names the word that holds the table's offset; when that word lies beyond len
        // nothing of the table is printed, not even its name.
        if (!fits(f.offset, 4)) {
            return;
        }
        const bool quant = f.fmt == DSP_QUANT || f.fmt == DSP_QUANT_OUT;
        const bool per = f.fmt == DSP_QUANT_OUT || f.fmt == DSP_DEQ_IN || f.fmt == DSP_DEQ_IN_T;
        const bool dtype = f.fmt == DSP_DEQ_T || f.fmt == DSP_DEQ_IN_T || f.fmt == DSP_DEQ_T_DEC;
        const uint32_t base = u32(f.offset);
        field(f.name, "0x%02x", base);
        // Per-tensor formats print one entry per output (DSP_QUANT_OUT) or per input (DSP_DEQ_IN,
        // DSP_DEQ_IN_T); others print one. With DSP_DEQ_IN and input_num 3 the labels run
        // is_dequant[0] to is_dequant[2].
        const uint32_t n = !per ? 1 : f.fmt == DSP_QUANT_OUT ? h.output_num : h.input_num;
        for (uint32_t e = 0; e < n && fits(base + uint64_t{e} * DSP_QUANT_ENTRY_SIZE, DSP_QUANT_ENTRY_SIZE); ++e) {
            const uint64_t at = base + uint64_t{e} * DSP_QUANT_ENTRY_SIZE;
            // The thread_local buffer is reused by every call; this works because field copies
            // each label before name is called again.
            auto name = [&](const char* base_name) {
                static thread_local char text[64];
                if (per) {
                    std::snprintf(text, sizeof text, "%s[%u]", base_name, e);
                } else {
                    std::snprintf(text, sizeof text, "%s", base_name);
                }
                return text;
            };
            // Both layouts hold a flag word, a float scale at +4 and a float bias at +8; quant
            // adds signed byte limits at +12 and +13, dequant an optional dtype word at +12.
            if (quant) {
                field(name("is_quant"), "0x%02x", u32(at));
                field(name("quant_scale"), "%f", f32(at + 4));
                field(name("quant_bias"), "%f", f32(at + 8));
                field(name("quant_min"), "%d", static_cast<int>(static_cast<int8_t>(r[at + 12])));
                field(name("quant_max"), "%d", static_cast<int>(static_cast<int8_t>(r[at + 13])));
            } else {
                field(name("is_dequant"), "0x%02x", u32(at));
                field(name("dequant_scale"), "%f", f32(at + 4));
                field(name("dequant_bias"), "%f", f32(at + 8));
                if (dtype) {
                    field(name("dequant_dtype"), f.fmt == DSP_DEQ_T_DEC ? "%d" : "0x%02x", u32(at + 12));
                }
            }
        }
    }

    // Counted array: count word at f.offset, offset word at f.aux.
    void counted(const dsp_field& f, const dsp_kind& k) const
    {
        // Both the count word and the offset word must lie within len before either is used.
        if (!fits(f.offset, 4) || !fits(f.aux, 4)) {
            return;
        }
        const uint32_t count = u32(f.offset);
        // Kinds 208 and 4 print the count in hex, all others in decimal.
        const bool hex = k.kind == 208 || k.kind == 4;
        field(f.name, hex ? "0x%02x" : "%d", count);
        if (k.kind == 4) {  // pre_norm shows its offsets
            char name[64];
            std::snprintf(name, sizeof name, "%s_offset", f.elem);
            field(name, "0x%02x", u32(f.aux));
        }
        if (count == 0) {
            return;  // its offset word is not read
        }
        const uint32_t base = u32(f.aux);
        // Elements are 4 bytes from the base; with count 3, base 0x80 and len 0x88, elements at
        // 0x80 and 0x84 print and the loop stops at 0x88.
        for (uint32_t e = 0; e < count && fits(base + uint64_t{e} * 4, 4); ++e) {
            if (f.fmt == DSP_ARR_F32) {
                indexed(f.elem, e, "%f", f32(base + uint64_t{e} * 4));
            } else {
                indexed_int(f.elem, e, "%lld", i32(base + uint64_t{e} * 4));
            }
        }
    }

    void param(const dsp_field& f, const dsp_kind& k) const
    {
        // Tables and counted arrays do their own bounds checks, so they return before the width
        // check below.
        switch (f.fmt) {
            case DSP_QUANT:
            case DSP_QUANT_OUT:
            case DSP_DEQ:
            case DSP_DEQ_IN:
            case DSP_DEQ_T:
            case DSP_DEQ_IN_T:
            case DSP_DEQ_T_DEC:
                table(f);
                return;
            case DSP_ARR_F32:
            case DSP_ARR_I32:
                counted(f, k);
                return;
            default:
                break;
        }
        // Fixed arrays take their element count from f.aux, so aux 5 means 20 bytes; anchor,
        // stride and buffer-size fields only need their first word here and check the rest
        // themselves.
        const uint32_t width = f.fmt == DSP_FIX_F32 || f.fmt == DSP_FIX_I32 ? 4u * f.aux
                               : f.fmt == DSP_F32X4 || f.fmt == DSP_DECODE  ? 16u
                               : f.fmt == DSP_F32X3                         ? 12u
                               : f.fmt == DSP_F32X8                         ? 32u
                                                                            : 4u;
        // One check covers the whole fixed-width value, so a value that runs past len is left out
        // entirely rather than printed in part.
        if (!fits(f.offset, width)) {
            return;
        }
        switch (f.fmt) {
            case DSP_I32:
                field(f.name, "%d", i32(f.offset));
                break;
            case DSP_HEX:
                field(f.name, "0x%x", u32(f.offset));
                break;
            case DSP_HEX2:
                field(f.name, "0x%02x", u32(f.offset));
                break;
            case DSP_HEX3:
                field(f.name, "0x%03x", u32(f.offset));
                break;
            case DSP_F32:
                field(f.name, "%f", f32(f.offset));
                break;
            case DSP_EPS:
                field(f.name, "%.15lf", f32(f.offset));
                break;
            case DSP_FIX_F32:
                for (uint32_t e = 0; e < f.aux; ++e) {
                    indexed(f.name, e, "%f", f32(f.offset + 4u * e));
                }
                break;
            case DSP_FIX_I32:
                for (uint32_t e = 0; e < f.aux; ++e) {
                    indexed_int(f.name, e, "%lld", i32(f.offset + 4u * e));
                }
                break;
            case DSP_F32X4:
                field(f.name, "%f,%f,%f,%f", f32(f.offset), f32(f.offset + 4), f32(f.offset + 8), f32(f.offset + 12));
                break;
            case DSP_F32X3:
                field(f.name, "%f,%f,%f", f32(f.offset), f32(f.offset + 4), f32(f.offset + 8));
                break;
            case DSP_F32X8:
                field(f.name, "%f,%f,%f,%f,%f,%f,%f,%f", f32(f.offset), f32(f.offset + 4), f32(f.offset + 8),
                      f32(f.offset + 12), f32(f.offset + 16), f32(f.offset + 20), f32(f.offset + 24),
                      f32(f.offset + 28));
                break;
            // The trailing newline is part of the logged text, so this line ends with an empty
            // line break.
            case DSP_DECODE:
                field(f.name, "[%f, %f, %f, %f]\n", f32(f.offset), f32(f.offset + 4), f32(f.offset + 8),
                      f32(f.offset + 12));
                break;
            case DSP_ANCHOR4:
                anchors4(f);
                break;
            case DSP_ANCHOR3D:
                anchors3d(f);
                break;
            case DSP_STRIDES:
                strides(f);
                break;
            case DSP_BUFFER_SIZE:
                buffer_size(f);
                break;
            default:
                break;
        }
    }

    uint32_t anchor_count(uint16_t at) const
    {
        // A count word beyond len counts as zero; the value is then clamped into 0 to 8, so -3
        // gives 0 and 12 gives 8.
        const int32_t n = fits(at, 4) ? i32(at) : 0;
        return n < 0 ? 0u : n > 8 ? 8u : static_cast<uint32_t>(n);
    }
    void anchors4(const dsp_field& f) const
    {
        // The heading is printed even when the count is zero.
        line("anchor_shape: ");
        const uint32_t n = anchor_count(f.aux);
        for (uint32_t a = 0; a < n && fits(f.offset + 16u * a, 16); ++a) {
            const uint32_t at = f.offset + 16u * a;
            line("[%10.5f, %10.5f, %10.5f, %10.5f]", f32(at), f32(at + 4), f32(at + 8), f32(at + 12));
        }
    }
    void anchors3d(const dsp_field& f) const
    {
        // Each cycle a reads a three-float shape at f.offset + 12a and one float each at 140 + 4a
        // and 172 + 4a; for a = 2 those are f.offset + 24, 148 and 180. The loop ends at the first
        // cycle with any of the three out of range.
        const uint32_t n = anchor_count(f.aux);
        for (uint32_t a = 0; a < n; ++a) {
            const uint32_t shape = f.offset + 12u * a;
            const uint32_t rotation = 140 + 4u * a;
            const uint32_t height = 172 + 4u * a;
            if (!fits(shape, 12) || !fits(rotation, 4) || !fits(height, 4)) {
                break;
            }
            line("dsp cycle:                        %u", a);
            field(f.name, "%f,%f,%f", f32(shape), f32(shape + 4), f32(shape + 8));
            field("anchor_units_rotations", "%f", f32(rotation));
            field("anchor_units_heights", "%f", f32(height));
        }
    }
    void strides(const dsp_field& f) const
    {
        if (!fits(f.aux, 4)) {
            return;
        }
        // The word at f.offset was checked by param's 4-byte width; the count word at f.aux is
        // unbounded, but the loop stops at the first stride past len.
        const uint32_t base = u32(f.offset);
        const uint32_t count = u32(f.aux);
        for (uint32_t e = 0; e < count && fits(base + uint64_t{e} * 4, 4); ++e) {
            indexed("strides", e, "%f", f32(base + uint64_t{e} * 4));
        }
    }
    void buffer_size(const dsp_field& f) const
    {
        // The word at f.offset points at a 16-byte record; only its second 8-byte word, the size
        // half of a {key, size} buffer record, is printed, and only when the full 16 bytes lie
        // within len.
        const uint32_t base = u32(f.offset);
        if (!fits(uint64_t{base} + 8, 8)) {
            return;
        }
        uint64_t size;
        std::memcpy(&size, r + base + 8, sizeof size);
        field(f.name, "0x%02" PRIx64, size);
    }

    void header(const dsp_kind& k) const
    {
        // Fields come from word0: opcode bits 0-7, opcode_ext bits 8-15, p bits 16-19, is_static
        // bits 20-25, and align_corners as two bits at 20 or at 16, chosen by the kind's header
        // flags.
        const uint32_t w = h.word0;
        field("opcode", "0x%x", w & 0xFF);
        field("opcode_ext", "0x%x", (w >> 8) & 0xFF);
        field("op_entry_addr", "0x%x", h.op_entry_addr);
        if ((k.header & DSP_HDR_P) != 0) {
            field("p", "0x%x", (w >> 16) & 0xF);
        }
        if ((k.header & DSP_HDR_STATIC_HEX) != 0) {
            field("is_static", "0x%x", (w >> 20) & 0x3F);
        }
        if ((k.header & DSP_HDR_STATIC_DEC) != 0) {
            field("is_static", "%d", static_cast<int>((w >> 20) & 0x3F));
        }
        if ((k.header & DSP_HDR_ALIGN_20) != 0) {
            field("align_corners", "0x%x", (w >> 20) & 0x3);
        }
        if ((k.header & DSP_HDR_ALIGN_16) != 0) {
            field("align_corners", "0x%x", (w >> 16) & 0x3);
        }
        field("len", (k.header & DSP_HDR_LEN_WIDE) != 0 ? "0x%08x" : "0x%03x", h.len);
    }
};

}  // namespace

void dsp_op_print_info(const void* record)
{
    // getenv only tests that the variable exists, so any value, including an empty one, turns
    // printing on.
    if (record == nullptr || std::getenv("ZVCC_RT_MODELSAVE_EN") == nullptr) {
        return;  // a debugging aid of saved models only
    }
    const auto* r = static_cast<const uint8_t*>(record);
    // Byte 1 of the record is the kind; on a little-endian host it equals the opcode_ext bits 8-15
    // that header prints. An unknown kind prints nothing.
    const dsp_kind* k = dsp_kind_find(r[1]);
    if (k == nullptr) {
        return;
    }
    const Printer p{r, dsp_op_header_read(record)};
    // A record shorter than its header prints nothing, not even the title line.
    if (p.h.len < DSP_HEADER_SIZE) {
        return;
    }
    p.line("%s%s member : ", k->prefix, k->title);
    p.header(*k);
    p.tensors(*k);
    // Parameters print in the order of the kind's field table, after the header and the tensor
    // entries.
    for (uint8_t i = 0; i < k->field_count; ++i) {
        p.param(k->fields[i], *k);
    }
    // The closing line ends with one trailing space unless the kind sets DSP_HDR_END_NO_BLANK.
    p.line("-----%s%s member end------%s", k->end_prefix, k->end_title,
           (k->header & DSP_HDR_END_NO_BLANK) != 0 ? "" : " ");
}
