// The DSP record printer: golden text for one record of every kind of the
// kind table (tests/golden/dsp_records.txt; ZV_UPDATE_GOLDEN=1 rewrites it),
// the exceptions of the layout, host addresses of the dimension arrays, and
// nothing for an unknown kind or with saving off. The kind table's own
// checks: sorted, carriers, title and end-line prefixes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsp_kinds.h"
#include "rt_test_log.h"
#include "tarnwick_dsp.h"

namespace {

using Lines = std::vector<std::string>;

constexpr uint32_t kInputs = 300;   // tensor entries start here
constexpr uint32_t kTables = 1000;  // quantisation tables and arrays from here

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void PutF(std::vector<uint8_t>& b, size_t at, float v) { std::memcpy(&b[at], &v, 4); }

// Elements of a fixed array field.
uint32_t Width(const dsp_field& f)
{
    switch (f.fmt) {
        case DSP_FIX_F32:
            return f.aux;
        case DSP_F32X3:
            return 3;
        case DSP_F32X4:
        case DSP_DECODE:
            return 4;
        case DSP_F32X8:
            return 8;
        case DSP_ANCHOR4:
            return 32;
        case DSP_ANCHOR3D:
            return 24;
        default:
            return 1;
    }
}

// A record of kind k: two inputs, two outputs (six for preprocess), every
// field of its row filled with a value derived from its offset.
std::vector<uint8_t> Record(const dsp_kind& k)
{
    const uint32_t outputs = (k.header & DSP_HDR_SIX_OUTPUTS) != 0 ? 6 : 2;
    // Record length is kTables + 512 = 1512 = 0x5e8, the value the layout test expects on every
    // "len:" line; all tables are laid out below it.
    const uint32_t len = kTables + 512;
    std::vector<uint8_t> b(len, 0);
    // Word 0: byte 0 is 0xFF, byte 1 is the kind (Print and the unknown-kind test read or patch
    // record[1]), bits 16-19 hold 5 and bits 20 and up hold 0x2B; the layout test finds these as
    // "p: 0x5" and "is_static: 0x2b" (43 for kind 29).
    Put32(b, 0, 0xFFu | uint32_t{k.kind} << 8 | 0x5u << 16 | 0x2Bu << 20);
    Put32(b, 4, 0x8000 + k.kind);
    // Header words: length at 8, input count 2 at 12, input entries at 16, output count at 20,
    // output entries at 24; dsp_op_header_read in Print reads the counts and offsets back from
    // here.
    Put32(b, 8, len);
    Put32(b, 12, 2);
    Put32(b, 16, kInputs);
    Put32(b, 20, outputs);
    Put32(b, 24, kInputs + 128);
    // Entries are 64 bytes and the outputs start at kInputs + 128, right after the two inputs, so
    // kInputs + 64 * t reaches inputs and outputs alike; with six outputs the last entry (t = 7)
    // spans 748..811, below kTables.
    for (uint32_t t = 0; t < 2 + outputs; ++t) {
        const size_t at = kInputs + 64 * t;
        // A distinct address per entry, e.g. t = 0 gives 0x80000000 and t = 1 gives 0x100000001.
        const uint64_t addr = 0x80000000ull * (t + 1) + t;
        std::memcpy(&b[at], &addr, 8);
        const uint16_t msg = t == 1 ? 0x8012 : 0;
        const uint16_t precision = static_cast<uint16_t>(t);
        std::memcpy(&b[at + 8], &msg, 2);
        std::memcpy(&b[at + 10], &precision, 2);
        // Entry 2, the first output, gets dims_num 0; the signed-quant test checks that it prints
        // the two pointer lines but no element lines.
        Put32(b, at + 12, t == 2 ? 0 : t + 1);
        // Two six-element arrays at +16 and +40, e.g. entry 1 gets 20..25 and 200..205; Print
        // expects the host addresses of exactly these two offsets.
        for (uint32_t d = 0; d < 6; ++d) {
            Put32(b, at + 16 + 4 * d, 10 * (t + 1) + d);
            Put32(b, at + 40 + 4 * d, 100 * (t + 1) + d);
        }
    }
    // Bump cursor for out-of-line data: each table, array or buffer field stores the current area
    // in the record and then advances it past its data.
    uint32_t area = kTables;
    for (uint8_t i = 0; i < k.field_count; ++i) {
        const dsp_field& f = k.fields[i];
        switch (f.fmt) {
            // Quant formats get one 16-byte entry per output: 1, scale 0.5 + e, -1.25, then bytes
            // 12 and 13. With two outputs this advances area by 32.
            case DSP_QUANT:
            case DSP_QUANT_OUT:
            case DSP_DEQ:
            case DSP_DEQ_IN:
            case DSP_DEQ_T:
            case DSP_DEQ_IN_T:
            case DSP_DEQ_T_DEC:
                Put32(b, f.offset, area);
                for (uint32_t e = 0; e < outputs; ++e, area += 16) {
                    Put32(b, area, 1);
                    PutF(b, area + 4, 0.5f + e);
                    PutF(b, area + 8, -1.25f);
                    b[area + 12] = 0x80;  // -128
                    b[area + 13] = 0x7F;
                    // Dequant formats replace bytes 12-15 with the word 3, so only the quant
                    // formats keep the -128 / 127 bounds the softmax test looks for.
                    if (f.fmt != DSP_QUANT && f.fmt != DSP_QUANT_OUT) Put32(b, area + 12, 3);
                }
                break;
            case DSP_ARR_F32:
            case DSP_ARR_I32:
                // aux is the offset of the word holding the array's data offset. Odd-indexed
                // fields get count 0 and an offset far beyond len; their 12 bytes are still
                // written and area still advances, so later offsets do not depend on parity.
                Put32(b, f.offset, i % 2 == 0 ? 3 : 0);  // every other array is empty
                Put32(b, f.aux, i % 2 == 0 ? area : 0xFFFFFF00u);
                for (uint32_t e = 0; e < 3; ++e, area += 4) {
                    if (f.fmt == DSP_ARR_F32)
                        PutF(b, area, 1.5f * (e + 1));
                    else
                        Put32(b, area, 7 * (e + 1));
                }
                break;
            case DSP_F32:
            case DSP_EPS:
                // A value tied to the offset, e.g. offset 40 gives 5.000001, so each scalar line
                // in the golden text is distinguishable.
                PutF(b, f.offset, f.offset / 8.0f + 0.000001f);
                break;
            case DSP_FIX_F32:
            case DSP_F32X3:
            case DSP_F32X4:
            case DSP_F32X8:
            case DSP_DECODE:
            case DSP_ANCHOR4:
            case DSP_ANCHOR3D:
                // Element e gets offset + 0.25 e, e.g. an F32X3 field at offset 60 gets 60, 60.25
                // and 60.5.
                for (uint32_t e = 0; e < Width(f); ++e) {
                    PutF(b, f.offset + 4 * e, f.offset + e * 0.25f);
                }
                if (f.fmt == DSP_ANCHOR3D) {
                    // Also fills 16 floats at bytes 140..203, 0 to 1.875 in steps of 0.125, at
                    // that fixed place whatever the field's offset.
                    for (uint32_t e = 0; e < 16; ++e) PutF(b, 140 + 4 * e, 0.125f * e);
                }
                break;
            case DSP_STRIDES:
                Put32(b, f.offset, area);
                for (uint32_t e = 0; e < 3; ++e, area += 4) PutF(b, area, 8.0f * (e + 1));
                break;
            case DSP_BUFFER_SIZE: {
                Put32(b, f.offset, area);
                // Buffer-size data is a 64-bit key followed by a 64-bit size, 16 bytes in all.
                const uint64_t key = 0x123456789ull;
                const uint64_t size = 0x4000;
                std::memcpy(&b[area], &key, 8);
                std::memcpy(&b[area + 8], &size, 8);
                area += 16;
                break;
            }
            case DSP_FIX_I32:
                for (uint32_t e = 0; e < f.aux; ++e) Put32(b, f.offset + 4 * e, f.offset + e);
                break;
            default:
                // Plain fields get offset * 3 + 1 (offset 44 gives 133). For kinds 16, 31 and 200
                // the field at 36 is left zero, and kind 200's field at 68 gets 3 instead.
                if (f.offset != 36 || (k.kind != 16 && k.kind != 31 && k.kind != 200)) {
                    Put32(b, f.offset, f.offset == 68 && k.kind == 200 ? 3 : static_cast<uint32_t>(f.offset) * 3 + 1);
                }
                break;
        }
    }
    // Anchor counts of the kinds that print per anchor rows.
    if (k.kind == 16) Put32(b, 40, 2);
    // Written after the field loop so these counts override whatever the loop put at 40 and 36.
    if (k.kind == 31) Put32(b, 36, 3);
    return b;
}

// Each test starts with a recording logger, saving enabled through ZVCC_RT_MODELSAVE_EN, and no
// leftover log lines.
class DspPrint : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        setenv("ZVCC_RT_MODELSAVE_EN", "1", 1);
        // Drains lines logged before the test so that Print sees only its own output.
        rt_test::TakeLogLines();
    }
    // Saving is switched off again so that the setting does not leak into later tests.
    void TearDown() override { unsetenv("ZVCC_RT_MODELSAVE_EN"); }

    // The lines printed for `record`, dims array addresses replaced by <dims>
    // and <align_dims> once checked against the record.
    static Lines Print(const std::vector<uint8_t>& record)
    {
        // The record is printed first; the expected addresses below are computed from the same
        // buffer afterwards.
        dsp_op_print_info(record.data());
        Lines out;
        const std::string prefix = "9/2 dsp_op_print_info: ";
        std::vector<std::string> expected_ptrs;
        const dsp_op_header h = dsp_op_header_read(record.data());
        // Kind 198 is counted with six outputs regardless of output_num, in step with the six
        // entries Record lays out for it.
        const uint32_t outputs = record[1] == 198 ? 6 : h.output_num;
        // Expected addresses in printing order, dims then align dims per entry, e.g. entry 0 at
        // 300 gives record.data() + 316 and + 340; ptr matches them one by one as the lines
        // arrive.
        for (uint32_t t = 0; t < h.input_num + outputs; ++t) {
            const size_t at = (t < h.input_num ? h.input_offset + 64 * t : h.output_offset + 64 * (t - h.input_num));
            for (size_t off : {16, 40}) {
                char text[64];
                std::snprintf(text, sizeof text, "%p", static_cast<const void*>(record.data() + at + off));
                expected_ptrs.emplace_back(text);
            }
        }
        size_t ptr = 0;
        for (const std::string& line : rt_test::TakeLogLines()) {
            // A blank line right after output stands for a message ending in its own newline and
            // is folded into that line as a literal \n. A leading blank line falls through to the
            // prefix check and fails it.
            if (line.empty() && !out.empty()) {
                out.back() += "\\n";  // a message that ends in a newline of its own
                continue;
            }
            EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
            std::string text = line.substr(prefix.size());
            for (const char* name : {"dims_ptr:", "align_dims_ptr:"}) {
                if (text.rfind(name, 0) == 0) {
                    // Names are padded so values start at column 30; the pointer value is checked
                    // and then replaced by a placeholder, which keeps heap addresses out of the
                    // golden text.
                    const std::string value = text.substr(30);
                    // Surplus pointer lines are reported but still counted, so their placeholders
                    // are applied too.
                    EXPECT_LT(ptr, expected_ptrs.size());
                    if (ptr < expected_ptrs.size()) {
                        EXPECT_EQ(value, expected_ptrs[ptr]) << text;
                    }
                    ++ptr;
                    text = text.substr(0, 30) + (name[0] == 'd' ? "<dims>" : "<align_dims>");
                }
            }
            out.push_back(text);
        }
        return out;
    }
};

// ZV_DSP_GOLDEN_DIR comes from the build as a string literal.
std::string GoldenPath() { return std::string(ZV_DSP_GOLDEN_DIR) + "/dsp_records.txt"; }

TEST_F(DspPrint, EveryKindMatchesItsGoldenText)
{
    size_t n = 0;
    const dsp_kind* rows = dsp_kind_rows(&n);
    std::ostringstream all;
    for (size_t i = 0; i < n; ++i) {
        // A "== kind N" header before each kind's lines; the comparison below uses it to name the
        // failing kind.
        all << "== kind " << int{rows[i].kind} << "\n";
        for (const std::string& line : Print(Record(rows[i]))) {
            all << line << "\n";
        }
    }
    if (std::getenv("ZV_UPDATE_GOLDEN") != nullptr) {
        // With ZV_UPDATE_GOLDEN set the file is rewritten first and then compared against the same
        // output, so the test passes on that run.
        std::ofstream(GoldenPath()) << all.str();
    }
    std::ifstream in(GoldenPath());
    std::stringstream golden;
    golden << in.rdbuf();
    // A missing or empty golden file fails here rather than comparing nothing.
    ASSERT_FALSE(golden.str().empty()) << GoldenPath();
    // Compare kind by kind so that a failure names its kind.
    std::istringstream want(golden.str());
    std::istringstream got(all.str());
    std::string a;
    std::string b;
    std::string kind;
    size_t lineno = 0;
    while (std::getline(want, a)) {
        ++lineno;
        if (a.rfind("== ", 0) == 0) kind = a;
        ASSERT_TRUE(std::getline(got, b)) << kind << ": output ends before golden line " << lineno;
        ASSERT_EQ(b, a) << kind << ", golden line " << lineno;
    }
    // Output lines beyond the end of the golden file fail too.
    EXPECT_FALSE(std::getline(got, b)) << "output goes on: " << b;
}

TEST_F(DspPrint, LayoutExceptionsOfTheKindTable)
{
    size_t n = 0;
    const dsp_kind* rows = dsp_kind_rows(&n);
    auto print = [&](uint8_t kind) {
        const dsp_kind* k = dsp_kind_find(kind);
        EXPECT_NE(k, nullptr);
        return k != nullptr ? Print(Record(*k)) : Lines{};
    };
    // Titles and end lines differ per kind in prefix and in trailing space, so each string is
    // exact.
    EXPECT_EQ(print(197).front(), "op space to depth member : ");
    EXPECT_EQ(print(197).back(), "-----vdsp space to depth member end------ ");
    EXPECT_EQ(print(19).front(), "op softmax member : ");
    EXPECT_EQ(print(196).front(), "dsp proposal member : ");
    EXPECT_EQ(print(196).back(), "-----odsp proposal member end------");
    EXPECT_EQ(print(204).front(), "vdsp embeddings member : ");
    EXPECT_EQ(print(6).back(), "-----odsp dsp_rearrange_t member end------ ");
    EXPECT_EQ(print(33).back(), "-----odsp zvcc_dsp_prelu member end------ ");
    EXPECT_EQ(print(220).back(), "-----dsp zvcc_qkstore member end------");
    EXPECT_EQ(print(217).back(), "-----op crop_add member end------ ");
    // The header line widths: len wide for dsp/vdsp titles (not proposal) and the listed kinds.
    for (size_t i = 0; i < n; ++i) {
        const Lines lines = Print(Record(rows[i]));
        const std::string title = lines.front();
        const bool dsp = title.rfind("dsp ", 0) == 0 || title.rfind("vdsp ", 0) == 0;
        const uint8_t k = rows[i].kind;
        // Wide means a zero-padded eight-digit value, as in 0x000005e8 versus 0x5e8 for the length
        // 1512.
        const bool wide = (dsp && k != 196) || k == 29 || k == 31 || k == 32 || k == 201 || k == 197 || k == 4;
        bool found = false;
        for (const std::string& l : lines) {
            if (l.rfind("len:", 0) == 0) {
                found = true;
                EXPECT_EQ(l.substr(30), wide ? "0x000005e8" : "0x5e8") << int{k};
            }
        }
        EXPECT_TRUE(found) << int{k};
    }
    // The header lines of p, is_static and align_corners.
    const Lines store = print(203);
    EXPECT_EQ(store[4], "p:                            0x5");
    EXPECT_EQ(store[5], "is_static:                    0x2b");
    EXPECT_EQ(print(29)[4], "is_static:                    43");
    EXPECT_EQ(print(202)[5], "align_corners:                0x3");
    EXPECT_EQ(print(216)[4], "align_corners:                0x1");
}

TEST_F(DspPrint, SignedQuantBoundsZeroDimsAndSixPreprocessOutputs)
{
    const Lines softmax = Print(Record(*dsp_kind_find(19)));
    const std::string all = [&] {
        std::string s;
        for (const std::string& l : softmax) s += l + "\n";
        return s;
    }();
    // Byte 0x80 prints as -128, so the lower bound is read as signed; 0x7F prints as 127.
    EXPECT_NE(all.find("quant_min[1]:                 -128\n"), std::string::npos);
    EXPECT_NE(all.find("quant_max[1]:                 127\n"), std::string::npos);
    // Output 0 (entry 2) has dims_num 0: its array lines and no element lines.
    EXPECT_NE(all.find("dims_num:                     0x00\ndims_ptr:                     <dims>\n"
                       "align_dims_ptr:               <align_dims>\naddr:"),
              std::string::npos);
    size_t entries = 0;
    for (const std::string& l : Print(Record(*dsp_kind_find(198)))) {
        entries += l.rfind("addr:", 0) == 0 ? 1 : 0;
    }
    // Two inputs and six outputs, one "addr:" line per entry.
    EXPECT_EQ(entries, 2u + 6u);
}

TEST_F(DspPrint, NothingForAnUnknownKindOrWithSavingOff)
{
    std::vector<uint8_t> r = Record(*dsp_kind_find(19));
    // 100 is not in the kind table (the table test checks this), so nothing is printed.
    r[1] = 100;
    dsp_op_print_info(r.data());
    EXPECT_TRUE(rt_test::TakeLogLines().empty());
    r[1] = 19;
    // A known kind with saving off prints nothing either; switching it back on proves the record
    // itself prints.
    unsetenv("ZVCC_RT_MODELSAVE_EN");
    dsp_op_print_info(r.data());
    EXPECT_TRUE(rt_test::TakeLogLines().empty());
    setenv("ZVCC_RT_MODELSAVE_EN", "1", 1);
    dsp_op_print_info(r.data());
    EXPECT_FALSE(rt_test::TakeLogLines().empty());
}

TEST_F(DspPrint, ReadsStayInsideTheRecord)
{
    // Offsets and counts pointing past len: the lines that would need them are left out.
    size_t n = 0;
    const dsp_kind* rows = dsp_kind_rows(&n);
    for (size_t i = 0; i < n; ++i) {
        std::vector<uint8_t> r = Record(rows[i]);
        // Every header word from 28 to 296 becomes 0xFFFFFFF0; since all field offsets lie in [28,
        // 300), every field's offset or count points far past len.
        for (size_t at = 28; at < kInputs; at += 4) {
            Put32(r, at, 0xFFFFFFF0u);
        }
        Put32(r, 20, 0x7FFFFFFF);  // outputs past len
        // An exact-size heap block, so that any read beyond len falls outside the allocation and
        // is reported by ASan.
        auto* exact = static_cast<uint8_t*>(std::malloc(r.size()));
        std::memcpy(exact, r.data(), r.size());
        dsp_op_print_info(exact);  // ASan: no read past the block
        std::free(exact);
        // Lines that need no out-of-range data, such as the title, must still be printed.
        EXPECT_FALSE(rt_test::TakeLogLines().empty());
    }
}

TEST(DspKinds, TableRowsAgreeWithTheirCarriersAndPrefixes)
{
    size_t n = 0;
    const dsp_kind* rows = dsp_kind_rows(&n);
    // 61 rows in the kind table.
    ASSERT_EQ(n, 61u);
    for (size_t i = 0; i < n; ++i) {
        const dsp_kind& k = rows[i];
        const std::string prefix = k.prefix;
        EXPECT_TRUE(prefix == "op " || prefix == "dsp " || prefix == "vdsp ") << int{k.kind};
        for (uint8_t f = 0; f < k.field_count; ++f) {
            // Fields must lie in [28, kInputs): clear of the header words Record writes and of the
            // tensor entries, and inside the range the overwrite test clobbers.
            EXPECT_GE(k.fields[f].offset, 28u) << int{k.kind} << " " << k.fields[f].name;
            EXPECT_LT(k.fields[f].offset, static_cast<unsigned>(kInputs)) << int{k.kind};
        }
    }
    // These kinds must be flagged vdsp.
    for (uint8_t v : {4, 35, 195, 197, 198, 201, 204}) {
        EXPECT_TRUE(dsp_kind_find(v)->vdsp) << int{v};
    }
    EXPECT_EQ(dsp_kind_find(100), nullptr);
    EXPECT_EQ(dsp_kind_find(0), nullptr);
}

}  // namespace
