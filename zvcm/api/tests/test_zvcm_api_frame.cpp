// The frame of every export of the C interface, as a table: the trace line
// each export writes (its exact form and argument renderings), the refusal
// of each bad argument with its "Invalid parameter: " text, and the code.
// Every row's arguments fail a check or need no device, so no runtime is
// reached. Also: with the trace channel above level 0 no trace line is built.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zvcm.h"
#include "zvcm_api_frame.h"
#include "zvcm_api_test.h"
#include "zvcm_log_capture.h"

using namespace zvcm_api_test;
using tarnwick::zvcm::CellKind;
using tarnwick::zvcm::liveCells;

namespace {

// One call of an export with everything it must produce: its code, its trace lines and its refusal
// line, if any.
struct FrameRow {
    const char* name;
    // Makes a single call and returns the export's code; exports that return other types are cast
    // to uint32_t.
    std::function<uint32_t()> call;
    // The exact code expected, for example 101011 for a refused argument.
    uint32_t code;
    std::vector<LogLine> traces;  // the API trace lines, in order
    std::string refusal;          // the "Invalid parameter: " text, "" for none
    const char* refusedBy;        // the function the refusal names, null: the row's name
};

// The refusals among the error lines.
std::vector<LogLine> refusalsOf(const std::vector<LogLine>& lines)
{
    // Keeps only the error lines whose text starts with "Invalid parameter: "; other error lines
    // are ignored.
    std::vector<LogLine> out;
    for (const LogLine& l : errorsOf(lines))
        if (l.text.rfind("Invalid parameter: ", 0) == 0) out.push_back(l);
    return out;
}

// Whether the lines are the expected ones; "Args:[*]" stands for any one address.
bool sameLines(const std::vector<LogLine>& expected, const std::vector<LogLine>& actual)
{
    // Different counts fail at once, so a missing or extra trace line is caught before any text is
    // compared.
    if (expected.size() != actual.size()) return false;
    for (size_t i = 0; i < expected.size(); ++i) {
        const LogLine& e = expected[i];
        const LogLine& a = actual[i];
        // Only the wildcard "Args:[*]" triggers the looser comparison below; any other expected
        // line must match in level, function and text.
        const size_t star = e.text.find("Args:[*]");
        if (star == std::string::npos) {
            if (!(e == a)) return false;
            continue;
        }
        // star + 6 keeps "Args:[" itself. Example: for "ZV_API: zvcmGetDevice Args:[*]", the
        // actual line must start "ZV_API: zvcmGetDevice Args:[0x", contain only lowercase hex
        // digits after that, and end with ']'.
        const std::string head = e.text.substr(0, star + 6);
        // Level and function must match exactly even when the arguments are a wildcard.
        if (a.level != e.level || a.function != e.function || a.text.rfind(head + "0x", 0) != 0 ||
            a.text.back() != ']' || a.text.find_first_not_of("0123456789abcdef", head.size() + 2) != a.text.size() - 1)
            return false;
    }
    // All lines matched, each in the same position.
    return true;
}

// Builds the common trace form "ZV_API: fn Args:[args]", with no comma after the name and no
// trailing space; rows whose export writes another form, such as zvcmGetVersion, build their line
// with traceLine directly.
LogLine t(const char* fn, const std::string& args)
{
    return traceLine(fn, std::string("ZV_API: ") + fn + " Args:[" + args + "]");
}

// Each row calls an export with arguments that fail its check or need no device, and must produce
// exactly the listed code, trace lines and refusal text.
TEST(ApiFrame, EveryExportTracesAndRefusesAsItsTableSays)
{
    // Captures every log line, so both trace lines and error lines can be checked per row.
    zvcm_test::LogCapture log;
    // Cells whose object is missing, and outputs that are never written.
    static zvcmDataBufferCell noBuffer{nullptr};
    static zvcmDatasetCell noDataset{nullptr};
    static zvcmTensorCell noTensor{nullptr};
    static zvcmEventCell noEvent{nullptr};
    static zvcmMutexCell noMutex{nullptr};
    static zvcmCondVariableCell noCond{nullptr};
    // The outputs are static so the capture-less lambdas can take their addresses, and those
    // addresses appear in the expected trace text through hex.
    static uint64_t u64 = 0;
    static uint32_t u32 = 0;
    static int32_t i32 = 0;
    static char text[16];
    static const char* version = nullptr;
    static zvcmDataBuffer buffer = nullptr;
    static zvcmDataset dataset = nullptr;
    static zvcmTensor tensor = nullptr;
    static zvcmDeviceInfo devInfo{};
    // Only ndims entries are rendered, so the 99 entries never show: this shape is traced as
    // "shapes:[2 3 ]".
    static zvcmShape shape{2, {2, 3, 99, 99, 99, 99}};
    static float f32 = 0;
    static void* ptr = nullptr;
    // The addresses of the empty cells, rendered the way trace lines render pointers.
    const std::string b = hex(&noBuffer), d = hex(&noDataset), tn = hex(&noTensor), e = hex(&noEvent),
                      m = hex(&noMutex), c = hex(&noCond);
    const std::string bufCond = "NULL != buffer && NULL != buffer->ptr_";
    const std::string dsCond = "NULL != dataset && NULL != dataset->ptr_";
    const std::string tCond = "NULL != tensor && NULL != tensor->ptr_";
    // The handle and the size must both be zero or both be nonzero, and the output must not be
    // null.
    const std::string condA = "((NULL == handle && 0 == size) || (NULL != handle && 0 != size)) && NULL != buffer";
    // The renderings of device info {14, 2} and {1, 0}.
    const std::string card = "zvcmDeviceInfo:[dev:14,devIdx:2]", host = "zvcmDeviceInfo:[dev:1,devIdx:0]";
    const std::string shape2x3 = "zvcmShape:[ndims:2,shapes:[2 3 ]]";
    const std::string handles = "NULL != handleSrc && NULL != handleDst";

    const FrameRow rows[] = {
        // library
        {"zvcmGetVersion",
         [] { return zvcmGetVersion(nullptr, &u32, nullptr, &u32, nullptr); },
         101011,
         {traceLine("zvcmGetVersion",
                    "ZV_API: zvcmGetVersion, Args:[0x0, " + hex(&u32) + ", 0x0, " + hex(&u32) + ", 0x0]")},
         "NULL != ver",
         nullptr},
        {"zvcmGetVersion",
         [] { return zvcmGetVersion(&version, nullptr, nullptr, nullptr, nullptr); },
         0,
         {traceLine("zvcmGetVersion", "ZV_API: zvcmGetVersion, Args:[" + hex(&version) + ", 0x0, 0x0, 0x0, 0x0]")},
         "",
         nullptr},
        {"zvcmGetErrDesc",
         [] { return zvcmGetErrDesc(101013, text, 0); },
         101011,
         {traceLine("zvcmGetErrDesc", "ZV_API: zvcmGetErrDesc, Args:[101013, " + hex(text) + ", 0] ")},
         "NULL != errDesc && 0 != bufSize",
         nullptr},
        {"zvcmGetErrDesc",
         [] { return zvcmGetErrDesc(123456, nullptr, 8); },
         101011,
         {traceLine("zvcmGetErrDesc", "ZV_API: zvcmGetErrDesc, Args:[123456, 0x0, 8] ")},
         "NULL != errDesc && 0 != bufSize",
         nullptr},
        {"zvcmInitialize",
         [] { return zvcmInitialize("/nonexistent/zvcm.json"); },
         101001,
         {traceLine("zvcmInitialize", "ZV_API: zvcmInitialize, Args:[/nonexistent/zvcm.json] ")},
         "",
         nullptr},
        {"zvcmInitialize",
         [] { return zvcmInitialize(nullptr); },
         101001,
         {traceLine("zvcmInitialize", "ZV_API: zvcmInitialize, Args:[(null)] ")},
         "",
         nullptr},
        {"zvcmUninitialize",
         [] { return zvcmUninitialize(); },
         0,
         {traceLine("zvcmUninitialize", "ZV_API: zvcmUninitialize, Args:[] ")},
         "",
         nullptr},
        // devices and contexts
        {"zvcmSetDevice",
         [] { return zvcmSetDevice(0xFFFFFFFFu); },
         101013,
         {t("zvcmSetDevice", "4294967295")},
         "",
         nullptr},
        {"zvcmResetDevice", [] { return zvcmResetDevice(77); }, 101013, {t("zvcmResetDevice", "77")}, "", nullptr},
        {"zvcmGetDevice",
         [] { return zvcmGetDevice(nullptr); },
         101011,
         {t("zvcmGetDevice", "0x0")},
         "NULL != devIdx",
         nullptr},
        {"zvcmGetDeviceIdInfo",
         [] { return zvcmGetDeviceIdInfo(0, &u32, &i32, nullptr); },
         101011,
         {},
         "NULL != hostDevIdx && NULL != renderIdx && NULL != videoIdx",
         nullptr},
        {"zvcmCreateContext",
         [] { return zvcmCreateContext(3, nullptr); },
         101011,
         {t("zvcmCreateContext", "3, 0x0")},
         "NULL != ctx",
         nullptr},
        {"zvcmDestroyContext",
         [] { return zvcmDestroyContext(nullptr); },
         101011,
         {t("zvcmDestroyContext", "0x0")},
         "NULL != ctx",
         nullptr},
        {"zvcmSetCurrentContext",
         [] { return zvcmSetCurrentContext(nullptr); },
         101011,
         {t("zvcmSetCurrentContext", "0x0")},
         "NULL != ctx",
         nullptr},
        {"zvcmGetCurrentContext",
         [] { return zvcmGetCurrentContext(nullptr); },
         101011,
         {t("zvcmGetCurrentContext", "0x0")},
         "NULL != ctx",
         nullptr},
        // data buffers
        {"zvcmCreateDataBuffer",
         [] {
             // A zero handle with size 16 fails the pairing half of condA; the device info is
             // still rendered in full in the trace.
             return zvcmCreateDataBuffer({14, 2}, 0, 16, &buffer);
         },
         101011,
         {t("zvcmCreateDataBuffer", card + ", 0x0, 16, " + hex(&buffer))},
         condA,
         nullptr},
        {"zvcmCreateDataBuffer",
         [] {
             // A nonzero handle with size 0 fails the pairing the other way round.
             return zvcmCreateDataBuffer({1, 0}, 0x1000, 0, &buffer);
         },
         101011,
         {t("zvcmCreateDataBuffer", host + ", 0x1000, 0, " + hex(&buffer))},
         condA,
         nullptr},
        {"zvcmCreateDataBuffer",
         [] {
             // A zero handle with size 0 passes the pairing, so only the null output fails condA.
             return zvcmCreateDataBuffer({1, 0}, 0, 0, nullptr);
         },
         101011,
         {t("zvcmCreateDataBuffer", host + ", 0x0, 0, 0x0")},
         condA,
         nullptr},
        {"zvcmCreateDataBufferFromContext",
         [] { return zvcmCreateDataBufferFromContext(1, 0x10, 0, nullptr); },
         101011,
         {t("zvcmCreateDataBufferFromContext", "1, 0x10, 0, 0x0"), t("zvcmCreateDataBuffer", host + ", 0x10, 0, 0x0")},
         condA,
         "zvcmCreateDataBuffer"},
        {"zvcmCreateDataBufferFromContext",
         [] { return zvcmCreateDataBufferFromContext(14, 0x10, 8, &buffer); },
         101013,
         {t("zvcmCreateDataBufferFromContext", "14, 0x10, 8, " + hex(&buffer)), t("zvcmGetDevice", "*")},
         "",
         nullptr},
        {"zvcmDestroyDataBuffer",
         [] { return zvcmDestroyDataBuffer(&noBuffer); },
         101011,
         {t("zvcmDestroyDataBuffer", b)},
         bufCond,
         nullptr},
        {"zvcmGetDataBufferAddr",
         [] { return zvcmGetDataBufferAddr(&noBuffer, &u64); },
         101011,
         {t("zvcmGetDataBufferAddr", b + ", " + hex(&u64))},
         bufCond + " && NULL != handle",
         nullptr},
        {"zvcmGetDataBufferSize",
         [] { return zvcmGetDataBufferSize(nullptr, &u64); },
         101011,
         {t("zvcmGetDataBufferSize", "0x0, " + hex(&u64))},
         bufCond + " && NULL != size",
         nullptr},
        {"zvcmGetDataBufferDeviceInfo",
         [] { return zvcmGetDataBufferDeviceInfo(&noBuffer, &devInfo); },
         101011,
         {t("zvcmGetDataBufferDeviceInfo", b + ", " + hex(&devInfo))},
         bufCond + " && NULL != devInfo",
         nullptr},
        {"zvcmUpdateDataBuffer",
         [] {
             // The null buffer fails bufCond; the device info that comes after it is still traced.
             return zvcmUpdateDataBuffer(nullptr, {14, 2}, 0x20, 32);
         },
         101011,
         {t("zvcmUpdateDataBuffer", "0x0, " + card + ", 0x20, 32")},
         bufCond,
         nullptr},
        // datasets
        {"zvcmCreateDataset",
         [] { return zvcmCreateDataset(2, &dataset); },
         101011,
         {t("zvcmCreateDataset", "2, " + hex(&dataset))},
         "NULL != dataset && (mode == zvcmDM_BUFFER || mode == zvcmDM_TENSOR)",
         nullptr},
        {"zvcmCreateDataset",
         [] { return zvcmCreateDataset(1, nullptr); },
         101011,
         {t("zvcmCreateDataset", "1, 0x0")},
         "NULL != dataset && (mode == zvcmDM_BUFFER || mode == zvcmDM_TENSOR)",
         nullptr},
        {"zvcmDestroyDataset",
         [] { return zvcmDestroyDataset(&noDataset); },
         101011,
         {t("zvcmDestroyDataset", d)},
         dsCond,
         nullptr},
        {"zvcmAddDatasetBuffer",
         [] { return zvcmAddDatasetBuffer(&noDataset, &noBuffer); },
         101011,
         {t("zvcmAddDatasetBuffer", d + ", " + b)},
         dsCond + " && NULL != buffer",
         nullptr},
        {"zvcmGetDatasetBufferCount",
         [] { return zvcmGetDatasetBufferCount(&noDataset, &u32); },
         101011,
         {t("zvcmGetDatasetBufferCount", d + ", " + hex(&u32))},
         dsCond + " && NULL != count",
         nullptr},
        {"zvcmGetDatasetBuffer",
         [] { return zvcmGetDatasetBuffer(&noDataset, -3, &buffer); },
         101011,
         {t("zvcmGetDatasetBuffer", d + ", -3, " + hex(&buffer))},
         dsCond + " && NULL != buffer",
         nullptr},
        {"zvcmAddDatasetTensor",
         [] { return zvcmAddDatasetTensor(&noDataset, nullptr); },
         101011,
         {t("zvcmAddDatasetTensor", d + ", 0x0")},
         dsCond + " && NULL != tensor",
         nullptr},
        {"zvcmGetDatasetTensorCount",
         [] { return zvcmGetDatasetTensorCount(nullptr, &u32); },
         101011,
         {t("zvcmGetDatasetTensorCount", "0x0, " + hex(&u32))},
         dsCond + " && NULL != count",
         nullptr},
        {"zvcmGetDatasetTensor",
         [] { return zvcmGetDatasetTensor(&noDataset, 5, &tensor); },
         101011,
         {t("zvcmGetDatasetTensor", d + ", 5, " + hex(&tensor))},
         dsCond + " && NULL != tensor",
         nullptr},
        {"zvcmGetDatasetMode",
         [] { return zvcmGetDatasetMode(&noDataset, &i32); },
         101011,
         {t("zvcmGetDatasetMode", d + ", " + hex(&i32))},
         dsCond + " && NULL != mode",
         nullptr},
        {"zvcmGetDatasetUserCtx",
         [] { return zvcmGetDatasetUserCtx(&noDataset, &u64); },
         101011,
         {t("zvcmGetDatasetUserCtx", d + ", " + hex(&u64))},
         dsCond + " && NULL != userCtx",
         nullptr},
        {"zvcmSetDatasetUserCtx",
         [] { return zvcmSetDatasetUserCtx(&noDataset, 0xabc); },
         101011,
         {t("zvcmSetDatasetUserCtx", d + ", 0xabc")},
         dsCond,
         nullptr},
        {"zvcmClearDataset",
         [] { return zvcmClearDataset(nullptr); },
         101011,
         {t("zvcmClearDataset", "0x0")},
         dsCond,
         nullptr},
        {"zvcmDestroyDatasetAll",
         [] { return zvcmDestroyDatasetAll(nullptr); },
         101011,
         {t("zvcmDestroyDatasetAll", "0x0")},
         "NULL != dataset",
         nullptr},
        // tensors
        {"zvcmCreateTensor",
         [] {
             // The shape is rendered before the null output is refused.
             return zvcmCreateTensor({1, 0}, &shape, 6, nullptr);
         },
         101011,
         {t("zvcmCreateTensor", host + ", " + shape2x3 + ", 6, 0x0")},
         "NULL != tensor",
         nullptr},
        {"zvcmCreateTensor",
         [] {
             // A null shape is rendered as "zvcmShape:(null)", and the refusal names only the
             // shape's condition.
             return zvcmCreateTensor({14, 2}, nullptr, 7, &tensor);
         },
         101011,
         {t("zvcmCreateTensor", card + ", zvcmShape:(null), 7, " + hex(&tensor))},
         "NULL != shape",
         nullptr},
        {"zvcmCreateTensorWithDataHandle",
         [] {
             // The data handle is traced as an address, 0x5000, and the owner flag as 1; only the
             // null output is refused.
             return zvcmCreateTensorWithDataHandle({14, 2}, &shape, 7, reinterpret_cast<void*>(0x5000), 1, nullptr);
         },
         101011,
         {t("zvcmCreateTensorWithDataHandle", card + ", " + shape2x3 + ", 7, 0x5000, 1, 0x0")},
         "NULL != tensor",
         nullptr},
        {"zvcmCreateTensorWithDataHandle",
         [] { return zvcmCreateTensorWithDataHandle({1, 0}, nullptr, 0, nullptr, 0, &tensor); },
         101011,
         {t("zvcmCreateTensorWithDataHandle", host + ", zvcmShape:(null), 0, 0x0, 0, " + hex(&tensor))},
         "NULL != shape",
         nullptr},
        {"zvcmDestroyTensor",
         [] { return zvcmDestroyTensor(&noTensor); },
         101011,
         {t("zvcmDestroyTensor", tn)},
         tCond,
         nullptr},
        {"zvcmGetTensorDataHandle",
         [] { return zvcmGetTensorDataHandle(&noTensor, &ptr); },
         101011,
         {t("zvcmGetTensorDataHandle", tn + ", " + hex(&ptr))},
         tCond + " && NULL != handle",
         nullptr},
        {"zvcmSetTensorDataHandle",
         [] { return zvcmSetTensorDataHandle(&noTensor, reinterpret_cast<void*>(0x6000), 2); },
         101011,
         {t("zvcmSetTensorDataHandle", tn + ", 0x6000, 2")},
         tCond + " && NULL != handle",
         nullptr},
        {"zvcmGetTensorDeviceInfo",
         [] { return zvcmGetTensorDeviceInfo(nullptr, &devInfo); },
         101011,
         {t("zvcmGetTensorDeviceInfo", "0x0, " + hex(&devInfo))},
         tCond + " && NULL != devInfo",
         nullptr},
        {"zvcmGetTensorShape",
         [] { return zvcmGetTensorShape(&noTensor, &shape); },
         101011,
         {t("zvcmGetTensorShape", tn + ", " + hex(&shape))},
         tCond + " && NULL != shape",
         nullptr},
        {"zvcmSetTensorShape",
         [] { return zvcmSetTensorShape(&noTensor, nullptr); },
         101011,
         {t("zvcmSetTensorShape", tn + ", 0x0")},
         tCond + " && NULL != shape",
         nullptr},
        {"zvcmGetTensorDataType",
         [] { return zvcmGetTensorDataType(&noTensor, &u32); },
         101011,
         {t("zvcmGetTensorDataType", tn + ", " + hex(&u32))},
         tCond + " && NULL != dType",
         nullptr},
        {"zvcmSetTensorDataType",
         [] { return zvcmSetTensorDataType(&noTensor, 3); },
         101011,
         {t("zvcmSetTensorDataType", "v" + tn + ", 3")},
         tCond,
         nullptr},
        {"zvcmGetTensorSize",
         [] { return zvcmGetTensorSize(&noTensor, &u64); },
         101011,
         {t("zvcmGetTensorSize", tn + ", " + hex(&u64))},
         tCond + " && NULL != size",
         nullptr},
        // data types
        {"zvcmGetDataTypeSize",
         [] { return zvcmGetDataTypeSize(9, nullptr); },
         101011,
         {t("zvcmGetDataTypeSize", "9, 0x0")},
         "NULL != size",
         nullptr},
        {"zvcmGetDataTypeSize",
         [] { return zvcmGetDataTypeSize(9, &i32); },
         101041,
         {t("zvcmGetDataTypeSize", "9, " + hex(&i32))},
         "",
         nullptr},
        {"zvcmFloat16ToFloat32",
         [] { return zvcmFloat16ToFloat32(15360, nullptr); },
         101011,
         {t("zvcmFloat16ToFloat32", "15360, 0x0")},
         "NULL != valOut",
         nullptr},
        {"zvcmFloat32ToFloat16",
         [] { return zvcmFloat32ToFloat16(1.5f, nullptr); },
         101011,
         {t("zvcmFloat32ToFloat16", "1.500000, 0x0")},
         "NULL != valOut",
         nullptr},
        {"zvcmFloat16ToFloat32Array",
         [] { return zvcmFloat16ToFloat32Array(nullptr, 4, &f32); },
         101011,
         {t("zvcmFloat16ToFloat32Array", "0x0, 4, " + hex(&f32))},
         "NULL != valIn && NULL != valOut",
         nullptr},
        {"zvcmFloat32ToFloat16Array",
         [] { return zvcmFloat32ToFloat16Array(&f32, 1, nullptr); },
         101011,
         {t("zvcmFloat32ToFloat16Array", hex(&f32) + ", 1, 0x0")},
         "NULL != valIn && NULL != valOut",
         nullptr},
        {"zvcmDLDataTypeToDataType",
         [] { return zvcmDLDataTypeToDataType(DLDataType{2, 16, 1}, nullptr); },
         101011,
         {},
         "NULL != dTypeOut",
         nullptr},
        {"zvcmDataTypeToDLDataType",
         [] { return zvcmDataTypeToDLDataType(6, nullptr); },
         101011,
         {},
         "NULL != dTypeOut",
         nullptr},
        // memory
        {"zvcmMalloc",
         [] { return zvcmMalloc(64, nullptr); },
         101011,
         {traceLine("zvcmMalloc", "ZV_API: zvcmMalloc Args:[64, 0x0] ret:101011")},
         "NULL != handle",
         nullptr},
        {"zvcmMalloc",
         [] { return zvcmMalloc(64, &u64); },
         101013,
         {traceLine("zvcmMalloc", "ZV_API: zvcmMalloc Args:[64, 0x0] ret:101013")},
         "",
         nullptr},
        {"zvcmFree", [] { return zvcmFree(0); }, 101011, {t("zvcmFree", "0x0")}, "NULL != handle", nullptr},
        {"zvcmMallocModelInOut",
         [] { return zvcmMallocModelInOut(32, nullptr); },
         101011,
         {traceLine("zvcmMallocModelInOut", "ZV_API: zvcmMallocModelInOut Args:[32, 0x0] ret:101011")},
         "NULL != handle",
         nullptr},
        {"zvcmFreeModelInOut",
         [] { return zvcmFreeModelInOut(0); },
         101011,
         {t("zvcmFreeModelInOut", "0x0")},
         "NULL != handle",
         nullptr},
        {"zvcmMallocStream",
         [] { return zvcmMallocStream(48, nullptr); },
         101011,
         {t("zvcmMallocStream", "48, 0x0")},
         "NULL != handle",
         nullptr},
        {"zvcmFreeStream",
         [] { return zvcmFreeStream(0); },
         101011,
         {t("zvcmFreeStream", "0x0")},
         "NULL != handle",
         nullptr},
        {"zvcmMemcpy",
         [] { return zvcmMemcpy(0, 0x20, 16, 1); },
         101011,
         {t("zvcmMemcpy", "0x0, 0x20, 16, 1")},
         handles,
         nullptr},
        // Any kind passes the check (a kind above the three copies device to host).
        {"zvcmMemcpy",
         [] { return zvcmMemcpy(0x10, 0x20, 16, 3); },
         101013,
         {t("zvcmMemcpy", "0x10, 0x20, 16, 3")},
         "",
         nullptr},
        {"zvcmMemcpyAsync",
         [] { return zvcmMemcpyAsync(0x10, 0, 8, 0, &noEvent); },
         101011,
         {t("zvcmMemcpyAsync", "0x10, 0x0, 8, 0, " + e)},
         handles,
         nullptr},
        {"zvcmMemcpyAsync",
         [] { return zvcmMemcpyAsync(0x10, 0x20, 8, 0, nullptr); },
         101011,
         {t("zvcmMemcpyAsync", "0x10, 0x20, 8, 0, 0x0")},
         "NULL != evt && NULL != evt->ptr_",
         nullptr},
        {"zvcmMemcpyDevices",
         [] { return zvcmMemcpyDevices(0, 0, 0x30, 1, 8); },
         101011,
         {t("zvcmMemcpyDevices", "0x0, 0, 0x30, 1, 8")},
         handles,
         nullptr},
        {"zvcmMemcpyDevices",
         [] { return zvcmMemcpyDevices(0x10, 0xFFFFFFFFu, 0x30, 1, 8); },
         101013,
         {t("zvcmMemcpyDevices", "0x10, 4294967295, 0x30, 1, 8")},
         "",
         nullptr},
        {"zvcmMemcpyDevicesAsync",
         [] { return zvcmMemcpyDevicesAsync(0x10, 0, 0x30, 1, 8, nullptr); },
         999991,
         {t("zvcmMemcpyDevicesAsync", "0x10, 0, 0x30, 1, 8, 0x0")},
         "",
         nullptr},
        {"zvcmMemcpyDevicesAsync",
         [] { return zvcmMemcpyDevicesAsync(0x10, 0, 0, 1, 8, &noEvent); },
         101011,
         {t("zvcmMemcpyDevicesAsync", "0x10, 0, 0x0, 1, 8, " + e)},
         handles,
         nullptr},
        {"zvcmMemset",
         [] { return zvcmMemset(0, -1, 8); },
         101011,
         {t("zvcmMemset", "0x0, -1, 8")},
         "NULL != handle",
         nullptr},
        {"zvcmMemsetAsync",
         [] { return zvcmMemsetAsync(0x40, 7, 8, nullptr); },
         999991,
         {t("zvcmMemsetAsync", "0x40, 7, 8, 0x0")},
         "",
         nullptr},
        {"zvcmMemsetAsync",
         [] { return zvcmMemsetAsync(0, 7, 8, &noEvent); },
         101011,
         {t("zvcmMemsetAsync", "0x0, 7, 8, " + e)},
         "NULL != handle",
         nullptr},
        {"zvcmMallocHost",
         [] { return zvcmMallocHost(16, nullptr); },
         101011,
         {traceLine("zvcmMallocHost", "ZV_API: zvcmMallocHost Args:[16, 0x0] ret:101011")},
         "NULL != handle",
         nullptr},
        {"zvcmFreeHost",
         [] { return zvcmFreeHost(nullptr); },
         101011,
         {t("zvcmFreeHost", "0x0")},
         "NULL != handle",
         nullptr},
        {"zvcmGetZoneInfo", [] { return zvcmGetZoneInfo(3, nullptr); }, 101011, {}, "NULL != zInfo", nullptr},
        {"zvcmFreeZoneInfo", [] { return zvcmFreeZoneInfo(nullptr); }, 101011, {}, "NULL != zInfo", nullptr},
        {"zvcmNormalizeErrorCode",
         [] { return zvcmNormalizeErrorCode(0x0305, nullptr); },
         101011,
         {},
         "NULL != errNorm",
         nullptr},
        // events, mutexes, condition variables
        {"zvcmCreateEvent",
         [] { return zvcmCreateEvent(1, nullptr); },
         101011,
         {t("zvcmCreateEvent", "1, 0x0")},
         "NULL != evt",
         nullptr},
        {"zvcmWaitEvent",
         [] { return zvcmWaitEvent(&noEvent, 5); },
         101011,
         {t("zvcmWaitEvent", e + ", 5")},
         "NULL != evt && NULL != evt->ptr_",
         nullptr},
        {"zvcmSetEvent",
         [] { return zvcmSetEvent(&noEvent); },
         101011,
         {t("zvcmSetEvent", e)},
         "NULL != evt && NULL != evt->ptr_",
         nullptr},
        {"zvcmResetEvent",
         [] { return zvcmResetEvent(nullptr); },
         101011,
         {t("zvcmResetEvent", "0x0")},
         "NULL != evt && NULL != evt->ptr_",
         nullptr},
        {"zvcmDestroyEvent",
         [] { return zvcmDestroyEvent(&noEvent); },
         101011,
         {t("zvcmDestroyEvent", e)},
         "NULL != evt && NULL != evt->ptr_",
         nullptr},
        {"zvcmCreateMutex",
         [] { return zvcmCreateMutex(nullptr); },
         101011,
         {t("zvcmCreateMutex", "0x0")},
         "NULL != mtx",
         nullptr},
        {"zvcmLockMutex",
         [] { return zvcmLockMutex(&noMutex); },
         101011,
         {t("zvcmLockMutex", m)},
         "NULL != mtx && NULL != mtx->ptr_",
         nullptr},
        {"zvcmTryLockMutex",
         [] { return zvcmTryLockMutex(&noMutex, &i32); },
         101011,
         {t("zvcmTryLockMutex", m + ", " + hex(&i32))},
         "NULL != mtx && NULL != mtx->ptr_ && NULL != locked",
         nullptr},
        {"zvcmUnlockMutex",
         [] { return zvcmUnlockMutex(nullptr); },
         101011,
         {t("zvcmUnlockMutex", "0x0")},
         "NULL != mtx && NULL != mtx->ptr_",
         nullptr},
        {"zvcmDestroyMutex",
         [] { return zvcmDestroyMutex(&noMutex); },
         101011,
         {t("zvcmDestroyMutex", m)},
         "NULL != mtx && NULL != mtx->ptr_",
         nullptr},
        {"zvcmCreateCondVariable",
         [] { return zvcmCreateCondVariable(nullptr); },
         101011,
         {t("zvcmCreateCondVariable", "0x0")},
         "NULL != cdv",
         nullptr},
        {"zvcmWaitCondVariable",
         [] { return zvcmWaitCondVariable(&noCond, &noMutex, 9); },
         101011,
         {t("zvcmWaitCondVariable", c + ", " + m + ", 9")},
         "NULL != cdv && NULL != cdv->ptr_ && NULL != mtx && NULL != mtx->ptr_",
         nullptr},
        {"zvcmNotifyCondVariable",
         [] { return zvcmNotifyCondVariable(&noCond); },
         101011,
         {t("zvcmNotifyCondVariable", c)},
         "NULL != cdv && NULL != cdv->ptr_",
         nullptr},
        {"zvcmNotifyAllCondVariable",
         [] { return zvcmNotifyAllCondVariable(nullptr); },
         101011,
         {t("zvcmNotifyAllCondVariable", "0x0")},
         "NULL != cdv && NULL != cdv->ptr_",
         nullptr},
        {"zvcmDestroyCondVariable",
         [] { return zvcmDestroyCondVariable(&noCond); },
         101011,
         {t("zvcmDestroyCondVariable", c)},
         "NULL != cdv && NULL != cdv->ptr_",
         nullptr},
        // customized operators and diagnostics: no trace
        {"zvcmLoadCustomizedOps",
         [] { return zvcmLoadCustomizedOps("/nonexistent/op", nullptr); },
         101011,
         {},
         "NULL != opInfo",
         nullptr},
        {"zvcmGetElfOpInfo", [] { return zvcmGetElfOpInfo(nullptr); }, 101011, {}, "NULL != opInfo", nullptr},
        {"zvcmOpInfoGetOpNameByIndex",
         [] { return zvcmOpInfoGetOpNameByIndex(nullptr, 0, nullptr, 4); },
         101011,
         {},
         "NULL != buf",
         nullptr},
        {"zvcmOpInfoIsValid",
         [] { return static_cast<uint32_t>(zvcmOpInfoIsValid(nullptr, nullptr)); },
         0,
         {},
         "NULL != name",
         nullptr},
        {"zvcmOpInfoGetOpAddress",
         [] { return static_cast<uint32_t>(zvcmOpInfoGetOpAddress(nullptr, nullptr)); },
         0,
         {},
         "NULL != name",
         nullptr},
        {"zvcmInternalCall", [] { return zvcmInternalCall(nullptr); }, 0, {}, "", nullptr},
    };
    // The rows run in table order in one process; rows are independent only because each takes the
    // log and the counter first.
    for (const FrameRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears lines left by the previous row.
        log.take();
        // apiTraceLinesBuilt counts trace lines built so far; the difference across the call shows
        // how many this row built.
        const uint64_t built = tarnwick::zvcm::apiTraceLinesBuilt();
        // The export runs once here; the log is read only after it returns.
        EXPECT_EQ(row.code, row.call());
        const std::vector<LogLine> lines = log.take();
        // On mismatch, prints the trace lines actually written.
        EXPECT_TRUE(sameLines(row.traces, tracesOf(lines))) << testing::PrintToString(tracesOf(lines));
        // zvcmMalloc hands its line to the logger without building it first.
        const size_t unasked = std::string(row.name) == "zvcmMalloc" ? 1 : 0;
        // Example: the first zvcmCreateDataBufferFromContext row writes two trace lines, so the
        // counter grows by 2; a zvcmMalloc row writes one line but builds none, so it grows by 0.
        EXPECT_EQ(row.traces.size() - unasked, tarnwick::zvcm::apiTraceLinesBuilt() - built);
        // The expected refusals: none when the row's refusal is empty, otherwise one ERROR line.
        std::vector<LogLine> refusals;
        if (!row.refusal.empty())
            refusals.push_back(LogLine{"ERROR", row.refusedBy != nullptr ? row.refusedBy : row.name,
                                       "Invalid parameter: " + row.refusal});
        // The refusal is compared by level, function and full text, so a wrong function name or
        // condition text fails the row.
        EXPECT_EQ(refusals, refusalsOf(lines));
    }
}

// A handle of each kind the interface creates, destroyed twice, used after
// its destroy, named again after another object of its kind took the place,
// and forged (a cell the library never handed out, pointing at something
// that is no object): each is refused as a handle without an object, with
// the handle's condition, and nothing behind it is read or freed (the
// sanitizer build reports any such access).
struct HandleKindRow {
    // The handle kind, shown in the trace of failures.
    const char* name;
    // Creates an object and writes its handle through the pointer, returning the export's code.
    std::function<uint32_t(void**)> create;
    std::function<uint32_t(void*)> destroy;
    std::function<uint32_t(void*)> use;  // a call that reads the object
    // The function the destroy's refusal line names.
    const char* destroyFn;
    // The function the use's refusal line names.
    const char* useFn;
    std::string condition;  // the destroy's refusal
    // The refusal of the use, which includes the check of its output pointer.
    std::string useCondition;
};

// Each kind is put through destroy, use after destroy, reuse of freed space and forging, and every
// refusal must return 101011 and log the kind's own condition.
TEST(ApiFrame, DestroyedAndForgedHandlesAreRefusedWithoutReadingThem)
{
    zvcm_test::LogCapture log;
    // Static so the capture-less lambdas can write into them.
    static uint64_t u64 = 0;
    static uint32_t u32 = 0;
    static zvcmShape shape{1, {4}};
    const HandleKindRow rows[] = {
        {"buffer",
         [](void** h) {
             // A nonzero handle with a nonzero size passes the pairing, so the buffer is really
             // created.
             return zvcmCreateDataBuffer({1, 0}, 0x1000, 16, reinterpret_cast<zvcmDataBuffer*>(h));
         },
         [](void* h) { return zvcmDestroyDataBuffer(static_cast<zvcmDataBuffer>(h)); },
         [](void* h) { return zvcmGetDataBufferSize(static_cast<zvcmDataBuffer>(h), &u64); }, "zvcmDestroyDataBuffer",
         "zvcmGetDataBufferSize", "NULL != buffer && NULL != buffer->ptr_",
         "NULL != buffer && NULL != buffer->ptr_ && NULL != size"},
        {"dataset", [](void** h) { return zvcmCreateDataset(zvcmDM_TENSOR, reinterpret_cast<zvcmDataset*>(h)); },
         [](void* h) { return zvcmDestroyDataset(static_cast<zvcmDataset>(h)); },
         [](void* h) { return zvcmGetDatasetTensorCount(static_cast<zvcmDataset>(h), &u32); }, "zvcmDestroyDataset",
         "zvcmGetDatasetTensorCount", "NULL != dataset && NULL != dataset->ptr_",
         "NULL != dataset && NULL != dataset->ptr_ && NULL != count"},
        {"tensor",
         [](void** h) {
             // A four-element float tensor on the host, enough for zvcmGetTensorSize to answer.
             return zvcmCreateTensor({1, 0}, &shape, zvcmDT_FLOAT32, reinterpret_cast<zvcmTensor*>(h));
         },
         [](void* h) { return zvcmDestroyTensor(static_cast<zvcmTensor>(h)); },
         [](void* h) { return zvcmGetTensorSize(static_cast<zvcmTensor>(h), &u64); }, "zvcmDestroyTensor",
         "zvcmGetTensorSize", "NULL != tensor && NULL != tensor->ptr_",
         "NULL != tensor && NULL != tensor->ptr_ && NULL != size"},
        {"event", [](void** h) { return zvcmCreateEvent(1, reinterpret_cast<zvcmEvent*>(h)); },
         [](void* h) { return zvcmDestroyEvent(static_cast<zvcmEvent>(h)); },
         [](void* h) { return zvcmSetEvent(static_cast<zvcmEvent>(h)); }, "zvcmDestroyEvent", "zvcmSetEvent",
         "NULL != evt && NULL != evt->ptr_", "NULL != evt && NULL != evt->ptr_"},
        {"mutex", [](void** h) { return zvcmCreateMutex(reinterpret_cast<zvcmMutex*>(h)); },
         [](void* h) { return zvcmDestroyMutex(static_cast<zvcmMutex>(h)); },
         [](void* h) { return zvcmLockMutex(static_cast<zvcmMutex>(h)); }, "zvcmDestroyMutex", "zvcmLockMutex",
         "NULL != mtx && NULL != mtx->ptr_", "NULL != mtx && NULL != mtx->ptr_"},
        {"condition_variable", [](void** h) { return zvcmCreateCondVariable(reinterpret_cast<zvcmCondVariable*>(h)); },
         [](void* h) { return zvcmDestroyCondVariable(static_cast<zvcmCondVariable>(h)); },
         [](void* h) { return zvcmNotifyCondVariable(static_cast<zvcmCondVariable>(h)); }, "zvcmDestroyCondVariable",
         "zvcmNotifyCondVariable", "NULL != cdv && NULL != cdv->ptr_", "NULL != cdv && NULL != cdv->ptr_"},
    };
    // The one refusal line a refused destroy or use must log.
    const auto refusal = [](const char* fn, const std::string& condition) {
        return std::vector<LogLine>{LogLine{"ERROR", fn, "Invalid parameter: " + condition}};
    };
    for (const HandleKindRow& r : rows) {
        SCOPED_TRACE(r.name);
        void* first = nullptr;
        // Each kind must create and answer a use first, so a later refusal can only come from the
        // destroy.
        ASSERT_EQ(0u, r.create(&first));
        ASSERT_EQ(0u, r.use(first));
        log.take();
        // A successful destroy logs no refusal.
        ASSERT_EQ(0u, r.destroy(first));
        EXPECT_TRUE(refusalsOf(log.take()).empty());

        // Destroyed: a second destroy and a use are refused.
        EXPECT_EQ(101011u, r.destroy(first));
        EXPECT_EQ(refusal(r.destroyFn, r.condition), refusalsOf(log.take()));
        // A use after the destroy is refused with the use's own condition, which includes its
        // output pointer.
        EXPECT_EQ(101011u, r.use(first));
        EXPECT_EQ(refusal(r.useFn, r.useCondition), refusalsOf(log.take()));

        // Objects made after it never answer to the old handle, and a
        // destroy through the old handle leaves them alone.
        std::vector<void*> later(8, nullptr);
        for (void*& h : later) ASSERT_EQ(0u, r.create(&h));
        // No new object is given the old handle's value.
        for (void* h : later) EXPECT_NE(first, h);
        // A destroy through the old handle is refused and leaves every new object usable.
        EXPECT_EQ(101011u, r.destroy(first));
        for (void* h : later) EXPECT_EQ(0u, r.use(h));
        // Each new object is destroyed, so the live-cell counts checked at the end can return to
        // zero.
        for (void* h : later) EXPECT_EQ(0u, r.destroy(h));
        log.take();

        // Forged: a cell whose field points at memory that holds no object.
        static uint64_t notAnObject[8] = {0xDEADBEEFu, 1, 2, 3};
        // A one-field cell whose field points at the array, passed as a handle the library never
        // created.
        void* forged[1] = {notAnObject};
        EXPECT_EQ(101011u, r.use(forged));
        EXPECT_EQ(101011u, r.destroy(forged));
        // The word is unchanged, so the refused destroy wrote nothing into the memory behind it.
        EXPECT_EQ(0xDEADBEEFu, notAnObject[0]);
        log.take();
    }
    // A handle of one kind is no handle of another.
    zvcmEvent evt = nullptr;
    // A real event, used below through the mutex and tensor exports.
    ASSERT_EQ(0u, zvcmCreateEvent(0, &evt));
    // A mutex export refuses the event's handle with 101011 instead of destroying the event.
    EXPECT_EQ(101011u, zvcmDestroyMutex(reinterpret_cast<zvcmMutex>(evt)));
    EXPECT_EQ(101011u, zvcmGetTensorSize(reinterpret_cast<zvcmTensor>(evt), &u64));
    // The event still works after being refused by other kinds' exports, and its destroy succeeds.
    EXPECT_EQ(0u, zvcmSetEvent(evt));
    EXPECT_EQ(0u, zvcmDestroyEvent(evt));
    // After all rows and the cross-kind checks, no cell of any kind is still live.
    for (auto kind : {CellKind::kBuffer, CellKind::kDataset, CellKind::kTensor, CellKind::kEvent, CellKind::kMutex,
                      CellKind::kCondVariable})
        EXPECT_EQ(0u, liveCells(kind));
}

// A dataset that still lists a destroyed member: its teardown stops at that
// member with the refusal's code and leaves the dataset in place.
TEST(ApiFrame, TeardownOfADatasetWithADestroyedMemberStopsThere)
{
    // A dataset with two tensors, one of them listed twice, whose teardown meets a tensor already
    // destroyed.
    zvcm_test::LogCapture log;
    zvcmDataset ds = nullptr;
    zvcmTensor kept = nullptr, gone = nullptr;
    zvcmShape shape{1, {2}};
    ASSERT_EQ(0u, zvcmCreateDataset(zvcmDM_TENSOR, &ds));
    ASSERT_EQ(0u, zvcmCreateTensor({1, 0}, &shape, zvcmDT_UINT8, &kept));
    ASSERT_EQ(0u, zvcmCreateTensor({1, 0}, &shape, zvcmDT_UINT8, &gone));
    ASSERT_EQ(0u, zvcmAddDatasetTensor(ds, kept));
    ASSERT_EQ(0u, zvcmAddDatasetTensor(ds, gone));
    // Adding the same tensor a second time is accepted, so the dataset lists three entries.
    ASSERT_EQ(0u, zvcmAddDatasetTensor(ds, gone));  // listed twice
    log.take();
    // Destroyed directly, while the dataset still lists it.
    EXPECT_EQ(0u, zvcmDestroyTensor(gone));
    // The teardown destroys the first entry, then stops at the destroyed one and returns the
    // refusal's code, 101011.
    EXPECT_EQ(101011u, zvcmDestroyDatasetAll(ds));
    // Two error lines in order: the refusal logged by zvcmDestroyTensor, then
    // zvcmDestroyDatasetAll naming the call that failed.
    EXPECT_EQ(
        errorLines({{"zvcmDestroyTensor", "Invalid parameter: NULL != tensor && NULL != tensor->ptr_"},
                    {"zvcmDestroyDatasetAll", "Failed to call zvcmDestroyTensor(tensor) : ZVCM_ERR: Bad parameter"}}),
        errorsOf(log.take()));
    uint64_t size = 0;
    // kept came first in the list, so the teardown destroyed it before it stopped.
    EXPECT_EQ(101011u, zvcmGetTensorSize(kept, &size)) << "destroyed by the teardown";
    uint32_t count = 0;
    ASSERT_EQ(0u, zvcmGetDatasetTensorCount(ds, &count)) << "the dataset survives";
    // Still 3: the stopped teardown removed no entries, not even the destroyed ones.
    EXPECT_EQ(3u, count);
    // The plain destroy frees the dataset even though it lists destroyed tensors.
    EXPECT_EQ(0u, zvcmDestroyDataset(ds));
}

// Rows with every field in place: the same forms around real values.
TEST(ApiFrame, DeviceWordsAndShapesAreRenderedInFull)
{
    // Every field is filled, so the trace shows how each value is rendered.
    zvcm_test::LogCapture log;
    // Negative values and values beyond 32 bits are rendered in full, for example -2 and
    // 3000000000.
    zvcmShape six{6, {1, -2, 3000000000LL, 0, 5, 6}};
    // An ndims above six is printed as given, but only the six stored entries are rendered.
    zvcmShape over{9, {1, 2, 3, 4, 5, 6}};
    // With ndims 0 no entries are rendered, so "shapes:[]" is empty.
    zvcmShape none{0, {7, 7, 7, 7, 7, 7}};
    zvcmTensor out = nullptr;
    for (const auto& c :
         std::vector<std::pair<zvcmShape*, std::string>>{{&six, "zvcmShape:[ndims:6,shapes:[1 -2 3000000000 0 5 6 ]]"},
                                                         {&over, "zvcmShape:[ndims:9,shapes:[1 2 3 4 5 6 ]]"},
                                                         {&none, "zvcmShape:[ndims:0,shapes:[]]"}}) {
        // Clears the previous shape's lines.
        log.take();
        // All-ones device words and type with a null output: the call is refused, and only the
        // trace line is checked.
        zvcmCreateTensor({4294967295u, 4294967295u}, c.first, 4294967295u, nullptr);
        // This export writes "Args:" directly after its name with no comma, and renders 4294967295
        // as an unsigned decimal.
        EXPECT_EQ(std::vector<LogLine>{traceLine("zvcmCreateTensor",
                                                 "ZV_API: zvcmCreateTensor Args:[zvcmDeviceInfo:[dev:4294967295,"
                                                 "devIdx:4294967295], " +
                                                     c.second + ", 4294967295, 0x0]")},
                  tracesOf(log.take()));
    }
    (void)out;
}

// With the trace channel above level 0 no export builds a trace line; the
// allocator's after-line still reaches the logger, which drops it.
TEST(ApiFrame, NoTraceLineIsBuiltWhileTheTraceIsOff)
{
    // Capturing at "info" puts the trace channel above level 0.
    zvcm_test::LogCapture log("info");
    // The counter before the calls; the check at the end requires it unchanged.
    const uint64_t before = tarnwick::zvcm::apiTraceLinesBuilt();
    uint32_t dev = 0;
    uint64_t addr = 0;
    zvcmShape shape{1, {4}};
    // Successful calls, refused calls and the allocator all run with the trace off.
    zvcmGetDevice(&dev);
    // The allocator's after-line still reaches the logger, but it is never built and the logger
    // drops it.
    zvcmMalloc(16, &addr);
    zvcmMemcpy(0x10, 0x20, 16, 0);
    zvcmCreateTensor({1, 0}, &shape, 0, nullptr);
    zvcmFloat32ToFloat16(2.0f, nullptr);
    zvcmSetDevice(0xFFFFFFFFu);
    // No export built a trace line while the channel was off.
    EXPECT_EQ(before, tarnwick::zvcm::apiTraceLinesBuilt());
    // No trace line reached the capture either.
    EXPECT_TRUE(tracesOf(log.take()).empty());
}

}  // namespace
