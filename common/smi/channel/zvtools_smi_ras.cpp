// RAS error information: record parsers, code-to-text tables and the batch
// read of the die channel.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "zvtools_ras.h"
#include "zvtools_smi.h"

// The parsed record has fixed text fields; a line longer than its field is cut
// at the field's end by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif

namespace zvtools {

// Indexed by the subcomponent code of core-exception records. ParseCoreErrInfo maps codes at or
// above kRasCoreNames to the unknown-core text. The 29 names run from SMCU at 0 to VDSP3 at 28.
const char* const ras_core_name[kRasCoreNames] = {
    "SMCU",   "CMCU",   "LMCU0",  "LMCU1",  "LMCU2",  "LMCU3", "LMCU4", "LMCU5", "LMCU6",  "LMCU7",
    "ODSP0",  "ODSP1",  "ODSP2",  "ODSP3",  "ODSP4",  "ODSP5", "ODSP6", "ODSP7", "VDMCU0", "VDMCU1",
    "VDMCU2", "VEMCU0", "VEMCU1", "VEMCU2", "VEMCU3", "VDSP0", "VDSP1", "VDSP2", "VDSP3",
};

namespace {

// Code-to-text pair. The tables have gaps (for example, 19 and 21 to 23 are missing in the core
// causes), so they are searched rather than indexed.
struct CodeText {
    unsigned char code;
    const char* text;
};

// Returns the text of the first row with the code, or fallback for any code not listed. Example:
// TransCoreCauseToStr(19) returns "INVALID CAUSE".
template <size_t N>
const char* Lookup(const CodeText (&table)[N], unsigned char code, const char* fallback)
{
    for (const CodeText& row : table)
        if (row.code == code) return row.text;
    return fallback;
}

const CodeText kCoreCause[] = {
    {0, "ILLEGAL_INSTRUCTION_CAUSE"},
    {1, "SYSCALL_CAUSE"},
    {2, "INSTRUCTION_FETCH_ERROR_CAUSE"},
    {3, "LOAD_STORE_ERROR_CAUSE"},
    {4, "LEVEL1_INTERRUPT_CAUSE"},
    {5, "ALLOCA_CAUSE"},
    {6, "INTEGER_DIVIDE_BY_ZERO_CAUSE"},
    {7, "PC_VAULE_ERROR_CAUSE"},
    {8, "PRIVILEGED_CAUSE"},
    {9, "LOAD_STORE_ALIGNMENT_CAUSE"},
    {10, "EXTERNAL_REG_PRIVILEGE_CAUSE"},
    {11, "EXCLUSIVE_ERROR_CAUSE"},
    {12, "INSTR_PIF_DATA_ERROR_CAUSE"},
    {13, "LOAD_STORE_PIF_DATA_ERROR_CAUSE"},
    {14, "INSTR_PIF_ADDR_ERROR_CAUSE"},
    {15, "LOAD_STORE_PIF_ADDR_ERROR_CAUSE"},
    {16, "INST_TLB_MISS_CAUSE"},
    {17, "INST_TLB_MULTI_HIT_CAUSE"},
    {18, "INST_FETCH_PRIVILEGE_CAUSE"},
    {20, "INST_FETCH_PROHIBITED_CAUSE"},
    {24, "LOAD_STORE_TLB_MISS_CAUSE"},
    {25, "LOAD_STORE_TLB_MULTI_HIT_CAUSE"},
    {26, "LOAD_STORE_PRIVILEGE_CAUSE"},
    {28, "LOAD_PROHIBITED_CAUSE"},
    {29, "STORE_PROHIBITED_CAUSE"},
    {32, "COPROCESSOR_0_DISABLED"},
    {33, "COPROCESSOR_1_DISABLED"},
    {34, "COPROCESSOR_2_DISABLED"},
    {35, "COPROCESSOR_3_DISABLED"},
    {36, "COPROCESSOR_4_DISABLED"},
    {37, "COPROCESSOR_5_DISABLED"},
    {38, "COPROCESSOR_6_DISABLED"},
    {39, "COPROCESSOR_7_DISABLED"},
};

const CodeText kAiSubComp[] = {
    {0, "OAK0"}, {1, "OAK1"}, {2, "OAK2"}, {3, "OAK3"},  {4, "OAK4"},
    {5, "OAK5"}, {6, "OAK6"}, {7, "OAK7"}, {8, "ODMA0"}, {9, "ODMA1"},
};

const CodeText kAiCause[] = {
    {0, "WDDMA_AXI_SLV"},    {1, "WDDMA_AXI_DEC"},      {2, "WDDMA_ECC_DBE"},
    {3, "CTRANS_AXI_SLV"},   {4, "CTRANS_AXI_DEC"},     {5, "CTRANS_FIFI_UNDERFLOW"},
    {6, "SEP_LUT_ECC_DBE"},  {7, "SEP_SCALE_ECC_DBE"},  {8, "DATA_EXP_AXI_SLV"},
    {9, "DATA_EXP_AXI_DEC"}, {10, "DATA_EXP_OVERFLOW"}, {11, "DEC_RD"},
    {12, "SLV_RD"},          {13, "PARIRY_RD"},         {14, "DEC_WR"},
    {15, "SLV_WR"},          {16, "PARITY_WR"},         {17, "WDDMA_ECC_SBE"},
    {18, "SEP_LUT_ECC_SBE"}, {19, "SEP_SCALE_ECC_SBE"},
};

// These codes match the positions of VDMCU0 to VEMCU3 in ras_core_name (18 to 24).
const CodeText kVideoSubComp[] = {
    {18, "VDMCU0"}, {19, "VDMCU1"}, {20, "VDMCU2"}, {21, "VEMCU0"}, {22, "VEMCU1"}, {23, "VEMCU2"}, {24, "VEMCU3"},
};

const CodeText kVideoHandle[] = {
    {0, "NOTHING"},
    {1, "RESET_VIDEO_SYS"},
    {2, "RESET_VEMCU_SUB_SYS"},
    {3, "RESET_VDMCU_SUB_SYS"},
};

const CodeText kVideoHandleStatus[] = {
    {0, "UNKNOWN"},
    {1, "RESET_START"},
    {2, "RESET_END"},
    {3, "RESET_FAILE"},
};

const CodeText kDdrReason[] = {
    {0, "ECC 1bit err"},
    {1, "ECC 2bit err"},
};

const CodeText kVideoErrReason[] = {
    {12, "VCENC_EXCEPTION_NULL_ARGUMENT"},
    {13, "VCENC_EXCEPTION_INVALID_ARGUMENT"},
    {14, "VCENC_EXCEPTION_INVALID_STATUS"},
    {15, "VCENC_EXCEPTION_INVALID_GOPSIZE"},
    {16, "VCENC_EXCEPTION_NOTCODED_FRAME"},
    {17, "VCENC_EXCEPTION_STREAM_BUFFER"},
    {18, "VCENC_EXCEPTION_TOO_SMALL_OUTPUT_STREAM_BUFFER"},
    {19, "VCENC_EXCEPTION_NOT_SUPPORT_MULTI_CORE"},
    {20, "VCENC_EXCEPTION_INVALID_BASELINE_PROFILE"},
    {21, "VCENC_EXCEPTION_INVALID_INPUT_BUS_CHROMAV"},
    {22, "VCENC_EXCEPTION_INVALID_INPUT_BUS_CHROMAU"},
    {23, "VCENC_EXCEPTION_INVALID_INPUT_BUSLUMA"},
    {24, "VCENC_EXCEPTION_INVALID_INPUT_FORMAT"},
    {25, "VCENC_EXCEPTION_INVALID_INPUT_BUSLUMASTAB"},
    {26, "VCENC_EXCEPTION_MEMORY_ERROR"},
    {27, "VCENC_EXCEPTION_EWL_ERROR"},
    {28, "VCENC_EXCEPTION_EWL_MEMORY_ERROR"},
    {29, "VCENC_EXCEPTION_OUTPUT_BUFFER_OVERFLOW"},
    {30, "VCENC_EXCEPTION_HW_BUS_ERROR"},
    {31, "VCENC_EXCEPTION_HW_DATA_ERROR"},
    {32, "VCENC_EXCEPTION_HW_TIMEOUT"},
    {33, "VCENC_EXCEPTION_HW_RESERVED"},
    {34, "VCENC_EXCEPTION_SYSTEM_ERROR"},
    {35, "VCENC_EXCEPTION_INSTANCE_ERROR"},
    {36, "VCENC_EXCEPTION_HRD_ERROR"},
    {37, "VCENC_EXCEPTION_HW_RESET"},
    {38, "VCENC_EXCEPTION_HASH_LEN_MISMATCH"},
    {39, "VCENC_EXCEPTION_FW_RESET"},
    {40, "VCENC_EXCEPTION_INSATANCE_CHECK_MISMATCH"},
    {41, "VCENC_EXCEPTION_IM_RESET"},
    {42, "VCENC_EXCEPTION_ENCODE_EXT_MCU_V2"},
    {43, "VCENC_EXCEPTION_HANDLE_ENCODER_ISR"},
    {44, "VCENC_EXCEPTION_HANG_ZUVURI_RESET_ISR_FAILED"},
    {45, "VCENC_EXCEPTION_ZUVURI_VCMD_ISR_TIMEOUT"},
    {46, "VCENC_EXCEPTION_HALT_MODE_TIME_OUT"},
    {47, "VCENC_EXCEPTION_NOT_RECV_IRQ"},
    {61, "VCDEC_EXCEPTION_RESERVED"},
    {62, "VCDEC_EXCEPTION_SMCU_START_DEC_TIMEOUT"},
    {63, "VCDEC_EXCEPTION_DECODER_INIT_FAILED"},
    {64, "VCDEC_EXCEPTION_DECODER_RINGBUFF_ADDRESS_NULL"},
    {65, "VCDEC_EXCEPTION_DECODER_RINGBUFF_FULL"},
    {66, "VCDEC_EXCEPTION_DECODER_RECV_ERROR_DATA"},
    {67, "VCDEC_EXCEPTION_DECODER_NULL_PARAM"},
    {68, "VCDEC_EXCEPTION_DECODER_HANDLE_EXCEPTION"},
    {69, "VCDEC_EXCEPTION_DECODER_RESET"},
    {70, "VCDEC_EXCEPTION_DECODER_RINGBUFF_EMPTY"},
};

const char* const kUnknownCore = "Unknown core";

template <size_t N>
void CopyText(char (&field)[N], const char* text)
{
    // The field size N is taken from the array type, so the text is cut to N - 1 characters and
    // always terminated.
    snprintf(field, N, "%s", text);
}

// Common fields of every parser: time, severity and component word.
void ParseCommon(const tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out, const char* component)
{
    // Every parser calls this first, so its text line can print out->time and out->severity.
    ParseErrInfoTimestamp(in->time, out);
    ParseErrSeverity(RasSeverity(*in), out);
    CopyText(out->component, component);
}

unsigned char PayloadByte(const tarnwick_ras_err_info* in, unsigned offset)
{
    // offset counts from the start of the raw record; payload starts at 8
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    return p[offset];
}

}  // namespace

// Each translator returns a string literal: the table text, or its own fallback for an unlisted
// code. Callers copy the result and never free it.
const char* TransCoreCauseToStr(unsigned char code) { return Lookup(kCoreCause, code, "INVALID CAUSE"); }
const char* TransAISubCompToStr(unsigned char code) { return Lookup(kAiSubComp, code, kUnknownCore); }
const char* TransAiCauseToStr(unsigned char code) { return Lookup(kAiCause, code, "Unknown err"); }
const char* TransVideoSubCompToStr(unsigned char code) { return Lookup(kVideoSubComp, code, kUnknownCore); }
const char* TransVideoHandleStr(unsigned char code) { return Lookup(kVideoHandle, code, "Unknown process"); }
const char* TransVideoHandleStatusStr(unsigned char code) { return Lookup(kVideoHandleStatus, code, "Unknown status"); }
const char* TransVideoErrReasonToStr(unsigned char code) { return Lookup(kVideoErrReason, code, "Unknown err"); }
const char* TransDDRReasonToStr(unsigned char code) { return Lookup(kDdrReason, code, "unkonwn cause"); }

void ParseErrInfoTimestamp(unsigned seconds, zvtools_ras_err_info_parse* out)
{
    // China Standard Time: UTC+8, printed as a UTC calendar time.
    time_t t = static_cast<time_t>(seconds) + 28800;
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    gmtime_r(&t, &tmv);
    snprintf(out->time, sizeof out->time, "%04d-%02d-%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
             tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
}

void ParseErrSeverity(unsigned severity, zvtools_ras_err_info_parse* out)
{
    // Only bit 1 is tested: severities 2 and 3 print fatal, 0 and 1 print non-fatal.
    CopyText(out->severity, (severity & 0x2) ? "fatal" : "non-fatal");
}

int ParseCoreErrInfo(const tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out)
{
    ParseCommon(in, out, "core exception");
    unsigned sub = RasSubcomp(*in);
    CopyText(out->subcomp, sub < kRasCoreNames ? ras_core_name[sub] : kUnknownCore);
    CopyText(out->cause, TransCoreCauseToStr(static_cast<unsigned char>(RasCause(*in))));
    // The first two payload words print in hex as PC and PS.
    snprintf(out->pc, sizeof out->pc, "0x%x", in->payload[0]);
    snprintf(out->ps, sizeof out->ps, "0x%x", in->payload[1]);
    snprintf(out->text, sizeof out->text, "[CST %s] %s error, %s core exception: %s, PC %s, PS %s\n", out->time,
             out->severity, out->subcomp, out->cause, out->pc, out->ps);
    return 0;
}

int ParseAIErrInfo(const tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out)
{
    ParseCommon(in, out, "AI");
    CopyText(out->subcomp, TransAISubCompToStr(static_cast<unsigned char>(RasSubcomp(*in))));
    CopyText(out->cause, TransAiCauseToStr(static_cast<unsigned char>(RasCause(*in))));
    snprintf(out->text, sizeof out->text, "[CST %s] %s error, ai %s err: %s\n", out->time, out->severity, out->subcomp,
             out->cause);
    return 0;
}

int ParseVideoErrInfo(const tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out)
{
    ZV_LOG(DEBUG, "[%s:] enter video errinfo parse.");
    ParseCommon(in, out, "video");
    unsigned cause = RasCause(*in);
    // For cause 11, the cause field stays as the caller left it (zeroed by ParseErrInfoBatch), and
    // the line is built from payload bytes 8 and 12 instead.
    if (cause == 11) {
        // Reset event: byte 8 names the core, byte 12 the reset status.
        CopyText(out->subcomp, TransVideoSubCompToStr(PayloadByte(in, 8)));
        snprintf(out->text, sizeof out->text, "[CST %s] reset event, core: %s, status: %s\n", out->time, out->subcomp,
                 TransVideoHandleStatusStr(PayloadByte(in, 12)));
    } else {
        CopyText(out->subcomp, TransVideoSubCompToStr(static_cast<unsigned char>(RasSubcomp(*in))));
        CopyText(out->cause, TransVideoErrReasonToStr(static_cast<unsigned char>(cause)));
        // The longer fatal line, with the handling step from byte 8, is used only when severity
        // equals 2. Any other value gets the non-fatal line.
        if (RasSeverity(*in) == 2)
            snprintf(out->text, sizeof out->text, "[CST %s] %s error, video %s err: %s, handle: %s\n", out->time,
                     "fatal", out->subcomp, out->cause, TransVideoHandleStr(PayloadByte(in, 8)));
        else
            snprintf(out->text, sizeof out->text, "[CST %s] %s error, video %s err: %s\n", out->time, "non-fatal",
                     out->subcomp, out->cause);
    }
    ZV_LOG(DEBUG, "[%s:] leave video errinfo parse. %s", out->text);
    return 0;
}

int ParseDdrErrInfo(const tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out)
{
    ParseCommon(in, out, "DDR");
    CopyText(out->cause, TransDDRReasonToStr(static_cast<unsigned char>(RasCause(*in))));
    // The six payload words print in hex in the order addr_l, addr_h, axi_id, axi_data_l,
    // axi_data_h and err_bit.
    snprintf(out->text, sizeof out->text,
             "[CST %s] %s error, DDR %s: \t\t\t\taddr_l 0x%x, addr_h 0x%x, axi_id 0x%x, \t\t\t\taxi_data_l 0x%x, "
             "axi_data_h 0x%x, err_bit 0x%x\n",
             out->time, out->severity, out->cause, in->payload[0], in->payload[1], in->payload[2], in->payload[3],
             in->payload[4], in->payload[5]);
    return 0;
}

int ParsePcieErrInfo(const tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out)
{
    ParseCommon(in, out, "PCIe");
    // The PCIe line prints the subcomponent, severity and cause fields as ep_or_rc, err_type and
    // err_idx.
    snprintf(out->text, sizeof out->text, "[CST %s] %s error, PCIe err: ep_or_rc %d, err_type %d, err_idx %d\n",
             out->time, out->severity, static_cast<int>(RasSubcomp(*in)), static_cast<int>(RasSeverity(*in)),
             static_cast<int>(RasCause(*in)));
    return 0;
}

int ParseDmaErrInfo(const tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out)
{
    ParseCommon(in, out, "DMA");
    snprintf(out->text, sizeof out->text, "[CST %s] %s error, DMA err: cor_cnt %d, uncor_cnt %d\n", out->time,
             out->severity, static_cast<int>(in->payload[0]), static_cast<int>(in->payload[1]));
    return 0;
}

// Returns the component number, which the batch parser uses as a counter slot. Component 3 and any
// value above 8 return kRasInvalidSlot and leave out untouched. Components 4 and 8 are accepted
// but have no parser, so they are counted with out left as passed in.
int ParseErrInfo(const tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out)
{
    using Parser = int (*)(const tarnwick_ras_err_info*, zvtools_ras_err_info_parse*);
    // Indexed by component; null entries (4, 8) carry no text.
    static const Parser kParsers[9] = {ParseCoreErrInfo, ParseAIErrInfo,   ParseVideoErrInfo, nullptr, nullptr,
                                       ParseDdrErrInfo,  ParsePcieErrInfo, ParseDmaErrInfo,   nullptr};
    unsigned component = RasComponentOf(*in);
    if (component == 3 || component > 8) {
        ZV_LOG(ERROR, "[%s:] Invalid component %d", static_cast<int>(component));
        return static_cast<int>(kRasInvalidSlot);
    }
    if (kParsers[component] != nullptr) kParsers[component](in, out);
    return static_cast<int>(component);
}

// Parses at most kRasParsedRecords records. Each one is parsed into a scratch record zeroed for
// that pass, so no text from the previous record can remain, and then copied into out. The
// counters are only incremented, so the caller must zero them, and they must have room for the
// kRasInvalidSlot index. Returns -1 only when the scratch allocation fails.
int ParseErrInfoBatch(const zvtools_err_info_t* in, zvtools_err_info_parse_t* out)
{
    unsigned count = in->err_count;
    if (count > kRasParsedRecords) {
        ZV_LOG(ERROR, "[%s:] err_count %u larger than %u entries, the rest is left for the next read\n", count,
               kRasParsedRecords);
        count = kRasParsedRecords;
    }
    out->count = static_cast<uint8_t>(count);
    auto* work = static_cast<zvtools_ras_err_info_parse*>(malloc(sizeof(zvtools_ras_err_info_parse)));
    if (work == nullptr) {
        ZV_LOG(ERROR, "[%s:] malloc buffer failed.");
        return -1;
    }
    for (unsigned i = 0; i < count; ++i) {
        memset(work, 0, sizeof *work);
        unsigned slot = static_cast<unsigned>(ParseErrInfo(&in->records[i], work));
        memcpy(&out->records[i], work, sizeof *work);
        ++out->counters[slot];
    }
    free(work);
    return 0;
}

}  // namespace zvtools

// ---------------------------------------------------------------------------
// Channel methods
// ---------------------------------------------------------------------------
namespace zvtools {

int CSMI::ParseErrInfo(tarnwick_ras_err_info* in, zvtools_ras_err_info_parse* out)
{
    // The qualified name is needed because an unqualified call would resolve to this member and
    // call itself.
    return zvtools::ParseErrInfo(in, out);
}

// Fetches the whole record block into in, dumps it, parses it into out and returns the fetch
// result. A null input returns -997 and a null output returns -1, both before any request.
int CSMI::GetErrorInfo(zvtools_err_info_t* in, zvtools_err_info_parse_t* out)
{
    if (in == nullptr) {
        ZV_LOG(ERROR, "[%s:] err_info buffer is NULL.");
        return -997;
    }
    if (out == nullptr) {
        ZV_LOG(ERROR, "[%s:] err_info parse buffer is NULL.");
        return -1;
    }
    SMI_IOCTL_TRANS_DATA_s rec = MakeRecord();
    rec.flag = fw::kPcieRasRecords;
    rec.read_buf.buf_size = sizeof *in;
    rec.read_buf.buf = reinterpret_cast<uint64_t>(in);
    int ret = zvtools_pcie_fetch_buf_once(&rec);
    log_dump_byte(DEBUG, "", 0, " Data", in, static_cast<int>(sizeof *in));
    // The records are parsed whatever the fetch returned: the driver's count
    // stands as it is.
    if (ParseErrInfoBatch(in, out) != 0) return -1;
    return ret;
}

}  // namespace zvtools
