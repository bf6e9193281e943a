// Every export of libzvcm called the way a careless or hostile caller would:
// NULL pointers, zero and huge sizes and counts, unknown ids, handles that
// were destroyed (or never handed out), and calls before the library is
// started and after it was stopped. Each row names the export, the case and
// the status the call must return; each call comes back within a second (a
// watchdog ends the process naming the row otherwise), and nothing else
// happens: no signal, no sanitizer report, no leak (the suite runs under
// ASan + UBSan). The real runtime and management library answer, on the
// simulator's two-die host; each phase is a case of its own process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "op_test_image.h"
#include "zvcm.h"
#include "zvcm_log_capture.h"
#include "zvcm_op_file.h"
#include "zvcm_watchdog.h"
#include "zvccrt.h"

namespace {

// Expected statuses, compared as plain numbers with each export's return. When the code differs,
// the row fails with its export and case named, so these values must match the library's numbering
// exactly.
constexpr uint32_t kOk = 0;
// Answer of the operator-set calls: zvcmOpInfoDestroyOp on a NULL, forged or destroyed set, and
// zvcmOpInfoGetOpNameByIndex on a forged or destroyed set or on an index past the set's end.
constexpr uint32_t kBadEnvironment = 101001;
// What zvcmGetErrDesc answers for a code it has no text for, checked with 0xFFFFFFFF; code 0 still
// has a text.
constexpr uint32_t kBadErrorCode = 101002;
// The most frequent answer: NULL out pointers, NULL handles, and handles of buffers, datasets,
// tensors, events, mutexes and condition variables that were destroyed, forged or belong to
// another kind of object.
constexpr uint32_t kBadParameter = 101011;
// Contexts answer forged and destroyed handles with this, not kBadParameter; only
// zvcmDestroyContext(NULL) gets kBadParameter, and zvcmGetCurrentContext gives this when no
// context is current.
constexpr uint32_t kBadContext = 101012;
// Device ids the library has not discovered (77, 0xFFFFFFFF), a device reset twice, and the device
// and memory calls made while no device is set.
constexpr uint32_t kBadDevice = 101013;
// Shape and placement errors: ndims outside the accepted range, negative dimensions, byte counts
// past 64 bits or past what the host or a 32-bit card can hold, and device kinds or card ids the
// host lacks.
constexpr uint32_t kBadTensorConfig = 101018;
// Host allocations too large to satisfy, such as 2^48 bytes (kWide << 8) or 2^64 - 1 bytes.
constexpr uint32_t kNoHostMemory = 101022;
// Freeing a host block that is not currently handed out: one freed already, or memory
// zvcmMallocHost never returned.
constexpr uint32_t kBadHostMemory = 101024;
// A 0 ms wait on an event never set or a condition variable never notified; the wait returns at
// once instead of blocking.
constexpr uint32_t kWaitTimeout = 101033;
// Unlocking a mutex the caller does not hold.
constexpr uint32_t kBadMutex = 101034;
// Data type ids outside the library's table, and DLPack types with no library equivalent, such as
// 64-bit float or type code 255.
constexpr uint32_t kBadDataType = 101041;
// The 2000xx codes come from customized-operator loading: a NULL or empty path, a missing file,
// and asking for the device's operator set when there is no device or no set.
constexpr uint32_t kOpBadParameter = 200003;
constexpr uint32_t kOpLoadFailed = 200011;
constexpr uint32_t kOpGeneral = 200012;
constexpr uint32_t kRtArgument = 500002;  // the runtime's "incorrect argument"
constexpr uint32_t kRtDevice = 500020;    // a device the runtime has not open
constexpr uint32_t kRtShare = 500041;     // shared memory the runtime cannot give or find
constexpr uint32_t kRtInout = 500044;     // model input/output memory
// zvcmMallocStream's answer for 0xFFFFFFFF bytes. kRtShare and kRtInout play the same part for
// zvcmMalloc and zvcmMallocModelInOut.
constexpr uint32_t kRtStreamMemory = 500046;
constexpr uint32_t kRtStorage = 500021;  // card memory of no storage the runtime knows
// A cross-device copy naming a device the runtime cannot reach (77), or card memory nothing holds
// once the library has stopped.
constexpr uint32_t kRtDie2Die = 500050;
// zvcmRunStream on a record naming no stream; a NULL record gets kRtRun instead.
constexpr uint32_t kRtStream = 500085;
// Run failures: a NULL record for zvcmRunStream, and an unknown stream id for zvcmRunStreamSync.
constexpr uint32_t kRtRun = 500086;
// The asynchronous cross-device copy and the asynchronous fill answer this whatever they are
// given, even a destroyed event and a size of 2^64 - 1.
constexpr uint32_t kNotProvided = 999991;
// Answers of the functions that return something else than a code.
constexpr uint32_t kNo = 0;
// zvcmOpInfoIsValid's answer for a name that is in the device's operator set ("op_fn_0").
constexpr uint32_t kYes = 1;
// An int -1 cast to uint32_t gives 0xFFFFFFFF; zvcmOpInfoGetOpDevice and zvcmOpInfoGetOpCount
// return -1 for a forged, destroyed or NULL set.
constexpr uint32_t kMinusOne = 0xFFFFFFFFu;

// The largest 32-bit value, passed as a count, mode, id, index or timeout that no valid call uses.
constexpr uint32_t kHuge32 = 0xFFFFFFFFu;
// 2^64 - 1: a size or address with every bit set.
constexpr uint64_t kHuge64 = ~0ull;
// 2^40 = 1099511627776. kWide << 8 is 2^48, and kWide | kNoCard is 0x100C0000000, an address that
// needs 41 bits.
constexpr uint64_t kWide = 1ull << 40;     // beyond every 32-bit card address and size
// Fits in 32 bits, so it passes the width checks and reaches the runtime's lookups; kNoCard + 64 =
// 0xC0000040 serves as a second such address.
constexpr uint64_t kNoCard = 0xC0000000u;  // a card address nothing was allocated at

// What the rows' calls read and write.
struct Scratch {
    uint64_t u64 = 0;
    uint32_t u32 = 0;
    int32_t i32 = 0;
    float f32 = 0;
    uint16_t f16 = 0;
    // Out slot of zvcmGetTensorDataHandle and zvcmMallocHost; the row after the refused host
    // allocations checks that it is still null.
    void* ptr = nullptr;
    const char* text = nullptr;
    // 64 bytes for error texts and operator names; rows pass sizeof buf, 0 or 1 as its size.
    char buf[64] = {};
    // Filled with 0..255 in SetUp. g->buffer and the run item point into it, and zvcmFreeHost is
    // handed it as memory the library never gave out.
    uint8_t host[256] = {};
    zvcmDeviceInfo devInfo{};
    zvcmShape shape{};
    DLDataType dl{};
    // Written by zvcmGetZoneInfo and released by zvcmFreeZoneInfo, which the running rows call
    // twice on the same struct.
    zvccrt_zone_info zones{};
    // Record handed to the zvcmRunStream family; SetUp sets one of its words.
    zvccrt_run_record run{};
    // One run item pointing at host; the synchronous operator-info run uses it with a count of 1.
    zvccrt_run_item item{};
    // Objects that live through the rows.
    zvcmDataBuffer buffer = nullptr;
    // Buffer mode, so adding a tensor to it is refused.
    zvcmDataset dataset = nullptr;
    // uint8 with shape 2 x 3; rows change its shape and restore it with the "back" row, while its
    // type stays uint8 because every type change is refused.
    zvcmTensor tensor = nullptr;
    // Created with 1 and never set by any row, so a 0 ms wait on it times out.
    zvcmEvent event = nullptr;
    // No row locks it, so unlocking it answers kBadMutex; it is also the mutex of the 0 ms
    // condition wait.
    zvcmMutex mutex = nullptr;
    zvcmCondVariable cond = nullptr;
    // Where creates that must be refused would write their handle.
    zvcmDataBuffer newBuffer = nullptr;
    zvcmDataset newDataset = nullptr;
    zvcmTensor newTensor = nullptr;
    zvcmContext newContext = nullptr;
    zvcmOpInfo newOps = nullptr;
    // Handles of objects destroyed before the rows.
    zvcmDataBuffer goneBuffer = nullptr;
    zvcmDataset goneDataset = nullptr;
    zvcmTensor goneTensor = nullptr;
    zvcmEvent goneEvent = nullptr;
    zvcmMutex goneMutex = nullptr;
    zvcmCondVariable goneCond = nullptr;
    zvcmContext goneContext = nullptr;
    zvcmOpInfo goneOps = nullptr;
    void* goneHost = nullptr;
    // Cells the library never handed out, pointing at memory that is no object.
    uint64_t notAnObject[16] = {0xDEADBEEF};
    // Taking a cell's address gives a pointer of the handle's type that the library never
    // returned, as in zvcmDestroyDataBuffer(&s.forgedBuffer).
    zvcmDataBufferCell forgedBuffer{notAnObject};
    zvcmDatasetCell forgedDataset{notAnObject};
    zvcmTensorCell forgedTensor{notAnObject};
    zvcmEventCell forgedEvent{notAnObject};
    zvcmMutexCell forgedMutex{notAnObject};
    zvcmCondVariableCell forgedCond{notAnObject};
    zvcmContextCell forgedContext{notAnObject};
    zvcmOpInfoCell forgedOps{notAnObject};
};
// The current test's Scratch, set by SetUp and deleted by TearDown; rows reach it through the
// reference s their lambdas capture.
Scratch* g = nullptr;

// Sets ndims apart from the listed dimensions, so the two may disagree: shapeOf(7, {1, 1}) gives
// ndims 7 with dimensions 1, 1 and zeros after them, and shapeOf(-1, {}) leaves every dimension
// zero.
zvcmShape shapeOf(int32_t ndims, std::initializer_list<int64_t> dims)
{
    // Value-initialized, so dimensions past the list stay zero.
    zvcmShape s{};
    s.ndims = ndims;
    int i = 0;
    // Writes the listed values from index 0 up; callers keep the list within the shapes array.
    for (int64_t d : dims) s.shapes[i++] = d;
    return s;
}

// A create that must be refused: its code, and 1 when it wrote a handle.
template <typename H, typename Create>
uint32_t refusedCreate(H* out, Create create)
{
    *out = nullptr;
    // Cleared first so that a handle left by an earlier row cannot pass for a newly written one.
    const uint32_t rc = create(out);
    // Returns 1 when a handle came back. No refusal row expects 1, so the row fails even when the
    // code was right.
    return *out == nullptr ? rc : 1;
}

// One call and its expected answer; fn and what only label failures and watchdog reports.
struct Row {
    const char* fn;
    const char* what;
    // Compared with the call's uint32_t result; rows that test a side effect return kOk or 1
    // themselves.
    uint32_t expect;
    // Type-erased so that rows built from different lambdas share one vector; copies of a Row
    // refer to the same captured objects.
    std::function<uint32_t()> call;
};

// #fn turns the export's name into the label. The call expression becomes the body of a [&]
// lambda, so it runs only when runRows reaches it, in row order, not when the vector is built. It
// is taken as __VA_ARGS__ because its own commas would otherwise split it into separate macro
// arguments.
#define ROW(fn, what, expect, ...)             \
    Row                                        \
    {                                          \
#fn, what, expect, [&]() -> uint32_t { \
            return __VA_ARGS__;                \
        }                                      \
    }

void runRows(const std::vector<Row>& rows)
{
    // One watchdog serves every row and is armed only while a call runs.
    zvcm_test::Watchdog dog;
    for (const Row& r : rows) {
        // The label "export: case" is used by the watchdog and by both failure messages.
        const std::string name = std::string(r.fn) + ": " + r.what;
        // Armed with the row's name before the call, so a call that never returns is reported as
        // this row.
        dog.arm(name);
        const auto start = std::chrono::steady_clock::now();
        // The row's expression runs here and nowhere else.
        const uint32_t got = r.call();
        const auto took = std::chrono::steady_clock::now() - start;
        // Disarmed before the checks, so only the call itself runs under the watchdog.
        dog.disarm();
        // EXPECT rather than ASSERT: a wrong code is recorded and the remaining rows still run.
        EXPECT_EQ(r.expect, got) << name;
        // A call over 1000 ms fails its row even when the watchdog did not end the process;
        // steady_clock keeps wall-clock changes out of the measurement.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000) << name;
    }
}

// Fixture for the three phases. gtest constructs it before SetUp, so log_ and ops_ already exist
// when SetUp reads ops_'s path.
class Hostile : public testing::Test {
protected:
    void SetUp() override
    {
        // Fresh state for each test, so no row sees values left by another phase.
        g = new Scratch;
        // Set before makeObjects and before any zvcmInitialize, so the library sees this
        // environment from its first call; the op-image variable names ops_'s file, the same file
        // start() loads.
        setenv("ZVCM_INIT_DEV", "1", 1);
        unsetenv("ZVCM_ENABLE_LEGACY_OPMODE");
        unsetenv("ZVCM_ENABLE_PARSE_ELF");
        unsetenv("KESTRELON_HOME");
        setenv("KESTRELON_VDSP_OP", ops_.path().c_str(), 1);
        // 2 x 3 elements; as uint8 that is the 6 bytes the zvcmGetTensorSize row expects once the
        // refused shape changes have left the tensor alone.
        g->shape = shapeOf(2, {2, 3});
        // Each of the 256 bytes holds its own index, 0 to 255.
        for (size_t i = 0; i < sizeof g->host; ++i) g->host[i] = static_cast<uint8_t>(i);
        g->run.word[2] = 9;
        // A single item with no sub-buffers, pointing at host.
        g->item = zvccrt_run_item{ZVCCRT_OP_NO_SUB_BUFFERS, 0, 0, g->host, 64, nullptr, 0};
        // A fatal failure inside makeObjects ends only makeObjects; gtest then skips the test body
        // but still runs TearDown.
        makeObjects();
    }

    // Destroys the six living objects, each of which must still be live.
    void TearDown() override
    {
        EXPECT_EQ(kOk, zvcmDestroyDataBuffer(g->buffer));
        EXPECT_EQ(kOk, zvcmDestroyDataset(g->dataset));
        EXPECT_EQ(kOk, zvcmDestroyTensor(g->tensor));
        EXPECT_EQ(kOk, zvcmDestroyEvent(g->event));
        EXPECT_EQ(kOk, zvcmDestroyMutex(g->mutex));
        EXPECT_EQ(kOk, zvcmDestroyCondVariable(g->cond));
        // Deleted last, after every call that reads its handles.
        delete g;
        g = nullptr;
    }

    // The objects the rows use, and the handles of objects destroyed at once.
    void makeObjects()
    {
        // A buffer describing all 256 bytes of host.
        ASSERT_EQ(kOk, zvcmCreateDataBuffer({1, 0}, reinterpret_cast<uintptr_t>(g->host), sizeof g->host, &g->buffer));
        ASSERT_EQ(kOk, zvcmCreateDataset(zvcmDM_BUFFER, &g->dataset));
        ASSERT_EQ(kOk, zvcmCreateTensor({1, 0}, &g->shape, zvcmDT_UINT8, &g->tensor));
        ASSERT_EQ(kOk, zvcmCreateEvent(1, &g->event));
        ASSERT_EQ(kOk, zvcmCreateMutex(&g->mutex));
        ASSERT_EQ(kOk, zvcmCreateCondVariable(&g->cond));
        // Address 0 with size 0 is accepted, although the rows refuse an address without a size
        // and a size without an address.
        ASSERT_EQ(kOk, zvcmCreateDataBuffer({1, 0}, 0, 0, &g->goneBuffer));
        ASSERT_EQ(kOk, zvcmDestroyDataBuffer(g->goneBuffer));
        // Tensor mode, unlike the living dataset, which holds buffers.
        ASSERT_EQ(kOk, zvcmCreateDataset(zvcmDM_TENSOR, &g->goneDataset));
        ASSERT_EQ(kOk, zvcmDestroyDataset(g->goneDataset));
        ASSERT_EQ(kOk, zvcmCreateTensor({1, 0}, &g->shape, zvcmDT_FLOAT32, &g->goneTensor));
        ASSERT_EQ(kOk, zvcmDestroyTensor(g->goneTensor));
        ASSERT_EQ(kOk, zvcmCreateEvent(0, &g->goneEvent));
        ASSERT_EQ(kOk, zvcmDestroyEvent(g->goneEvent));
        ASSERT_EQ(kOk, zvcmCreateMutex(&g->goneMutex));
        ASSERT_EQ(kOk, zvcmDestroyMutex(g->goneMutex));
        ASSERT_EQ(kOk, zvcmCreateCondVariable(&g->goneCond));
        ASSERT_EQ(kOk, zvcmDestroyCondVariable(g->goneCond));
        // Allocated and freed so that the "freed already" row gets an address zvcmMallocHost
        // really returned.
        ASSERT_EQ(kOk, zvcmMallocHost(64, &g->goneHost));
        ASSERT_EQ(kOk, zvcmFreeHost(g->goneHost));
    }

    // Starts the library with device 0 set (its op file loaded); a context
    // and an operator set made and destroyed.
    void start()
    {
        // NULL configuration path; the running rows later pass a path that does not exist and
        // still get kOk.
        ASSERT_EQ(kOk, zvcmInitialize(nullptr));
        // A device must be set first: without one, zvcmCreateContext refuses with kBadDevice, as
        // the stopped rows show.
        ASSERT_EQ(kOk, zvcmSetDevice(0));
        // This context is made only so that goneContext holds a destroyed handle.
        ASSERT_EQ(kOk, zvcmCreateContext(0, &g->goneContext));
        ASSERT_EQ(kOk, zvcmDestroyContext(g->goneContext));
        // The loaded set is deleted at once, leaving goneOps as a destroyed operator-set handle.
        ASSERT_EQ(kOk, zvcmLoadCustomizedOps(ops_.path().c_str(), &g->goneOps));
        ASSERT_EQ(kOk, zvcmOpInfoDelete(g->goneOps));
    }

    // The rows that answer the same whatever state the library is in: objects
    // that need no device, data types, half precision, texts.
    std::vector<Row> anyState()
    {
        // The lambdas capture this reference, so every row reads and writes the one Scratch of the
        // current test.
        Scratch& s = *g;
        // Order matters here. Rows assign s.shape as a side effect, so "data type 99" uses the
        // last shape set, shapeOf(1, {4}). The GetDatasetBuffer rows write newBuffer, and the next
        // row checks that it is null. Byte counts: {1 << 62, 8} as float16 is 2^62 * 8 * 2 = 2^66
        // bytes, and on the uint8 tensor {1 << 62, 4} is 2^64. {1 << 62} alone is 2^62 bytes and
        // is accepted, but switching it to int32 makes 2^64 bytes and is refused, before "back"
        // restores 2 x 3.
        return {
            // library
            ROW(zvcmGetVersion, "NULL text", kBadParameter, zvcmGetVersion(nullptr, &s.u32, &s.u32, &s.u32, &s.u32)),
            ROW(zvcmGetVersion, "NULL numbers", kOk, zvcmGetVersion(&s.text, nullptr, nullptr, nullptr, nullptr)),
            ROW(zvcmGetErrDesc, "NULL text", kBadParameter, zvcmGetErrDesc(101013, nullptr, 8)),
            ROW(zvcmGetErrDesc, "size 0", kBadParameter, zvcmGetErrDesc(101013, s.buf, 0)),
            ROW(zvcmGetErrDesc, "size 1", kOk, zvcmGetErrDesc(101013, s.buf, 1)),
            ROW(zvcmGetErrDesc, "unknown code", kBadErrorCode, zvcmGetErrDesc(kHuge32, s.buf, sizeof s.buf)),
            ROW(zvcmGetErrDesc, "code 0", kOk, zvcmGetErrDesc(0, s.buf, sizeof s.buf)),
            // data buffers
            ROW(zvcmCreateDataBuffer, "NULL out", kBadParameter, zvcmCreateDataBuffer({1, 0}, 0, 0, nullptr)),
            ROW(zvcmCreateDataBuffer, "address without size", kBadParameter,
                refusedCreate(&s.newBuffer,
                              [](zvcmDataBuffer* o) {
                                  // Address 0x1000 with size 0; refusedCreate also fails the row
                                  // if a handle was written.
                                  return zvcmCreateDataBuffer({1, 0}, 0x1000, 0, o);
                              })),
            ROW(zvcmCreateDataBuffer, "size without address", kBadParameter,
                refusedCreate(&s.newBuffer,
                              [](zvcmDataBuffer* o) {
                                  // The other half: address 0 with 2^64 - 1 bytes, under device
                                  // kind 14, which the rows elsewhere use for card memory.
                                  return zvcmCreateDataBuffer({14, 0}, 0, kHuge64, o);
                              })),
            ROW(zvcmDestroyDataBuffer, "NULL", kBadParameter, zvcmDestroyDataBuffer(nullptr)),
            ROW(zvcmDestroyDataBuffer, "destroyed", kBadParameter, zvcmDestroyDataBuffer(s.goneBuffer)),
            ROW(zvcmDestroyDataBuffer, "forged", kBadParameter, zvcmDestroyDataBuffer(&s.forgedBuffer)),
            ROW(zvcmDestroyDataBuffer, "a tensor's handle", kBadParameter,
                zvcmDestroyDataBuffer(reinterpret_cast<zvcmDataBuffer>(s.tensor))),
            ROW(zvcmGetDataBufferAddr, "destroyed", kBadParameter, zvcmGetDataBufferAddr(s.goneBuffer, &s.u64)),
            ROW(zvcmGetDataBufferAddr, "NULL out", kBadParameter, zvcmGetDataBufferAddr(s.buffer, nullptr)),
            ROW(zvcmGetDataBufferSize, "forged", kBadParameter, zvcmGetDataBufferSize(&s.forgedBuffer, &s.u64)),
            ROW(zvcmGetDataBufferDeviceInfo, "destroyed", kBadParameter,
                zvcmGetDataBufferDeviceInfo(s.goneBuffer, &s.devInfo)),
            ROW(zvcmUpdateDataBuffer, "destroyed", kBadParameter, zvcmUpdateDataBuffer(s.goneBuffer, {1, 0}, 0, 0)),
            ROW(zvcmUpdateDataBuffer, "huge size: a description only", kOk,
                zvcmUpdateDataBuffer(s.buffer, {14, kHuge32}, kHuge64, kHuge64)),
            ROW(zvcmUpdateDataBuffer, "back", kOk,
                zvcmUpdateDataBuffer(s.buffer, {1, 0}, reinterpret_cast<uintptr_t>(s.host), sizeof s.host)),
            // datasets
            ROW(zvcmCreateDataset, "mode 2", kBadParameter,
                refusedCreate(&s.newDataset, [](zvcmDataset* o) { return zvcmCreateDataset(2, o); })),
            ROW(zvcmCreateDataset, "mode 0xFFFFFFFF", kBadParameter, zvcmCreateDataset(kHuge32, &s.newDataset)),
            ROW(zvcmCreateDataset, "NULL out", kBadParameter, zvcmCreateDataset(zvcmDM_BUFFER, nullptr)),
            ROW(zvcmDestroyDataset, "destroyed", kBadParameter, zvcmDestroyDataset(s.goneDataset)),
            ROW(zvcmDestroyDataset, "forged", kBadParameter, zvcmDestroyDataset(&s.forgedDataset)),
            ROW(zvcmAddDatasetBuffer, "destroyed dataset", kBadParameter,
                zvcmAddDatasetBuffer(s.goneDataset, s.buffer)),
            ROW(zvcmAddDatasetBuffer, "NULL buffer", kBadParameter, zvcmAddDatasetBuffer(s.dataset, nullptr)),
            ROW(zvcmAddDatasetTensor, "to a dataset of buffers", 101016, zvcmAddDatasetTensor(s.dataset, s.tensor)),
            ROW(zvcmAddDatasetTensor, "forged dataset", kBadParameter,
                zvcmAddDatasetTensor(&s.forgedDataset, s.tensor)),
            ROW(zvcmGetDatasetBufferCount, "destroyed", kBadParameter,
                zvcmGetDatasetBufferCount(s.goneDataset, &s.u32)),
            ROW(zvcmGetDatasetBuffer, "index -1", kOk, zvcmGetDatasetBuffer(s.dataset, -1, &s.newBuffer)),
            ROW(zvcmGetDatasetBuffer, "index 0x7FFFFFFF", kOk,
                zvcmGetDatasetBuffer(s.dataset, 0x7FFFFFFF, &s.newBuffer)),
            ROW(zvcmGetDatasetBuffer, "index out of range gives null", kOk, s.newBuffer == nullptr ? kOk : 1),
            ROW(zvcmGetDatasetBuffer, "index INT32_MIN", kOk, zvcmGetDatasetBuffer(s.dataset, INT32_MIN, &s.newBuffer)),
            ROW(zvcmGetDatasetTensorCount, "forged", kBadParameter,
                zvcmGetDatasetTensorCount(&s.forgedDataset, &s.u32)),
            ROW(zvcmGetDatasetTensor, "destroyed", kBadParameter, zvcmGetDatasetTensor(s.goneDataset, 0, &s.newTensor)),
            ROW(zvcmGetDatasetMode, "NULL out", kBadParameter, zvcmGetDatasetMode(s.dataset, nullptr)),
            ROW(zvcmGetDatasetUserCtx, "destroyed", kBadParameter, zvcmGetDatasetUserCtx(s.goneDataset, &s.u64)),
            ROW(zvcmSetDatasetUserCtx, "destroyed", kBadParameter, zvcmSetDatasetUserCtx(s.goneDataset, kHuge64)),
            ROW(zvcmClearDataset, "destroyed", kBadParameter, zvcmClearDataset(s.goneDataset)),
            ROW(zvcmDestroyDatasetAll, "NULL", kBadParameter, zvcmDestroyDatasetAll(nullptr)),
            ROW(zvcmDestroyDatasetAll, "destroyed", kBadParameter, zvcmDestroyDatasetAll(s.goneDataset)),
            ROW(zvcmDestroyDatasetAll, "forged", kBadParameter, zvcmDestroyDatasetAll(&s.forgedDataset)),
            // tensors
            ROW(zvcmCreateTensor, "NULL out", kBadParameter, zvcmCreateTensor({1, 0}, &s.shape, 0, nullptr)),
            ROW(zvcmCreateTensor, "NULL shape", kBadParameter, zvcmCreateTensor({1, 0}, nullptr, 0, &s.newTensor)),
            ROW(zvcmCreateTensor, "seven dimensions", kBadTensorConfig,
                zvcmCreateTensor({1, 0}, &(s.shape = shapeOf(7, {1, 1})), 0, &s.newTensor)),
            ROW(zvcmCreateTensor, "ndims -1", kBadTensorConfig,
                zvcmCreateTensor({1, 0}, &(s.shape = shapeOf(-1, {})), 0, &s.newTensor)),
            ROW(zvcmCreateTensor, "ndims INT32_MIN", kBadTensorConfig,
                zvcmCreateTensor({1, 0}, &(s.shape = shapeOf(INT32_MIN, {})), 0, &s.newTensor)),
            ROW(zvcmCreateTensor, "negative dimension", kBadTensorConfig,
                zvcmCreateTensor({1, 0}, &(s.shape = shapeOf(2, {-4, -4})), 0, &s.newTensor)),
            ROW(zvcmCreateTensor, "bytes beyond 64 bits", kBadTensorConfig,
                zvcmCreateTensor({1, 0}, &(s.shape = shapeOf(2, {1ll << 62, 8})), zvcmDT_FLOAT16, &s.newTensor)),
            ROW(zvcmCreateTensor, "more host memory than the machine has", kBadTensorConfig,
                zvcmCreateTensor({1, 0}, &(s.shape = shapeOf(2, {1ll << 31, 1ll << 31})), 0, &s.newTensor)),
            ROW(zvcmCreateTensor, "data type 9", kBadDataType,
                zvcmCreateTensor({1, 0}, &(s.shape = shapeOf(1, {4})), 9, &s.newTensor)),
            ROW(zvcmCreateTensor, "data type 99", kBadDataType, zvcmCreateTensor({1, 0}, &s.shape, 99, &s.newTensor)),
            ROW(zvcmCreateTensor, "data type 1234", kBadDataType,
                zvcmCreateTensor({1, 0}, &s.shape, 1234, &s.newTensor)),
            ROW(zvcmCreateTensor, "device kind 3", kBadTensorConfig,
                zvcmCreateTensor({3, 0}, &s.shape, 0, &s.newTensor)),
            ROW(zvcmCreateTensor, "device kind 0xFFFFFFFF", kBadTensorConfig,
                zvcmCreateTensor({kHuge32, kHuge32}, &s.shape, 0, &s.newTensor)),
            ROW(zvcmCreateTensor, "nothing written on refusals", kOk, s.newTensor == nullptr ? kOk : 1),
            ROW(zvcmCreateTensorWithDataHandle, "NULL out", kBadParameter,
                zvcmCreateTensorWithDataHandle({1, 0}, &s.shape, 0, s.host, 0, nullptr)),
            ROW(zvcmCreateTensorWithDataHandle, "NULL shape", kBadParameter,
                zvcmCreateTensorWithDataHandle({1, 0}, nullptr, 0, s.host, 0, &s.newTensor)),
            ROW(zvcmCreateTensorWithDataHandle, "data type 99", kBadDataType,
                zvcmCreateTensorWithDataHandle({1, 0}, &s.shape, 99, s.host, 0, &s.newTensor)),
            ROW(zvcmCreateTensorWithDataHandle, "bytes beyond 64 bits", kBadTensorConfig,
                zvcmCreateTensorWithDataHandle({3, 0}, &(s.shape = shapeOf(3, {1ll << 40, 1ll << 40, 1ll << 40})), 0,
                                               s.host, 0, &s.newTensor)),
            ROW(zvcmDestroyTensor, "destroyed", kBadParameter, zvcmDestroyTensor(s.goneTensor)),
            ROW(zvcmDestroyTensor, "forged", kBadParameter, zvcmDestroyTensor(&s.forgedTensor)),
            ROW(zvcmDestroyTensor, "an event's handle", kBadParameter,
                zvcmDestroyTensor(reinterpret_cast<zvcmTensor>(s.event))),
            ROW(zvcmGetTensorDataHandle, "destroyed", kBadParameter, zvcmGetTensorDataHandle(s.goneTensor, &s.ptr)),
            ROW(zvcmSetTensorDataHandle, "destroyed", kBadParameter, zvcmSetTensorDataHandle(s.goneTensor, s.host, 0)),
            ROW(zvcmSetTensorDataHandle, "NULL data", kBadParameter, zvcmSetTensorDataHandle(s.tensor, nullptr, 1)),
            ROW(zvcmGetTensorDeviceInfo, "forged", kBadParameter, zvcmGetTensorDeviceInfo(&s.forgedTensor, &s.devInfo)),
            ROW(zvcmGetTensorShape, "destroyed", kBadParameter, zvcmGetTensorShape(s.goneTensor, &s.shape)),
            ROW(zvcmSetTensorShape, "destroyed", kBadParameter, zvcmSetTensorShape(s.goneTensor, &s.shape)),
            ROW(zvcmSetTensorShape, "NULL shape", kBadParameter, zvcmSetTensorShape(s.tensor, nullptr)),
            ROW(zvcmSetTensorShape, "seven dimensions", kBadTensorConfig,
                zvcmSetTensorShape(s.tensor, &(s.shape = shapeOf(7, {1})))),
            ROW(zvcmSetTensorShape, "bytes beyond 64 bits", kBadTensorConfig,
                zvcmSetTensorShape(s.tensor, &(s.shape = shapeOf(2, {1ll << 62, 4})))),
            ROW(zvcmSetTensorShape, "negative dimension", kBadTensorConfig,
                zvcmSetTensorShape(s.tensor, &(s.shape = shapeOf(1, {-1})))),
            ROW(zvcmGetTensorSize, "the shape stayed", kOk, zvcmGetTensorSize(s.tensor, &s.u64)),
            ROW(zvcmGetTensorSize, "6 bytes", kOk, s.u64 == 6 ? kOk : 1),
            ROW(zvcmSetTensorShape, "2^62 bytes: a shape over the storage", kOk,
                zvcmSetTensorShape(s.tensor, &(s.shape = shapeOf(1, {1ll << 62})))),
            ROW(zvcmSetTensorDataType, "wider: beyond 64 bits", kBadTensorConfig,
                zvcmSetTensorDataType(s.tensor, zvcmDT_INT32)),
            ROW(zvcmSetTensorShape, "back", kOk, zvcmSetTensorShape(s.tensor, &(s.shape = shapeOf(2, {2, 3})))),
            ROW(zvcmGetTensorDataType, "destroyed", kBadParameter, zvcmGetTensorDataType(s.goneTensor, &s.u32)),
            ROW(zvcmSetTensorDataType, "destroyed", kBadParameter, zvcmSetTensorDataType(s.goneTensor, 1)),
            ROW(zvcmSetTensorDataType, "data type 99", kBadDataType, zvcmSetTensorDataType(s.tensor, 99)),
            ROW(zvcmSetTensorDataType, "data type 0xFFFFFFFF", kBadDataType, zvcmSetTensorDataType(s.tensor, kHuge32)),
            ROW(zvcmGetTensorDataType, "unchanged", kOk, zvcmGetTensorDataType(s.tensor, &s.u32)),
            ROW(zvcmGetTensorDataType, "uint8", kOk, s.u32 == zvcmDT_UINT8 ? kOk : 1),
            ROW(zvcmGetTensorSize, "destroyed", kBadParameter, zvcmGetTensorSize(s.goneTensor, &s.u64)),
            ROW(zvcmGetTensorSize, "NULL out", kBadParameter, zvcmGetTensorSize(s.tensor, nullptr)),
            // data types and half precision
            ROW(zvcmGetDataTypeSize, "NULL out", kBadParameter, zvcmGetDataTypeSize(0, nullptr)),
            ROW(zvcmGetDataTypeSize, "type 99", kBadDataType, zvcmGetDataTypeSize(99, &s.i32)),
            ROW(zvcmGetDataTypeSize, "type 0xFFFFFFFF", kBadDataType, zvcmGetDataTypeSize(kHuge32, &s.i32)),
            ROW(zvcmFloat16ToFloat32, "NULL out", kBadParameter, zvcmFloat16ToFloat32(0x7FFF, nullptr)),
            ROW(zvcmFloat32ToFloat16, "NULL out", kBadParameter, zvcmFloat32ToFloat16(1e30f, nullptr)),
            ROW(zvcmFloat32ToFloat16, "infinity", kOk, zvcmFloat32ToFloat16(__builtin_inff(), &s.f16)),
            ROW(zvcmFloat16ToFloat32Array, "NULL input, huge count", kBadParameter,
                zvcmFloat16ToFloat32Array(nullptr, kHuge32, &s.f32)),
            ROW(zvcmFloat16ToFloat32Array, "NULL output, huge count", kBadParameter,
                zvcmFloat16ToFloat32Array(&s.f16, kHuge32, nullptr)),
            ROW(zvcmFloat16ToFloat32Array, "count 0", kOk, zvcmFloat16ToFloat32Array(&s.f16, 0, &s.f32)),
            ROW(zvcmFloat32ToFloat16Array, "NULL input, huge count", kBadParameter,
                zvcmFloat32ToFloat16Array(nullptr, kHuge32, &s.f16)),
            ROW(zvcmFloat32ToFloat16Array, "count 0", kOk, zvcmFloat32ToFloat16Array(&s.f32, 0, &s.f16)),
            ROW(zvcmDLDataTypeToDataType, "NULL out", kBadParameter,
                zvcmDLDataTypeToDataType(DLDataType{2, 16, 1}, nullptr)),
            ROW(zvcmDLDataTypeToDataType, "float64: no type", kBadDataType,
                zvcmDLDataTypeToDataType(DLDataType{kDLFloat, 64, 1}, &s.u32)),
            ROW(zvcmDLDataTypeToDataType, "code 255", kBadDataType,
                zvcmDLDataTypeToDataType(DLDataType{255, 8, 1}, &s.u32)),
            ROW(zvcmDataTypeToDLDataType, "NULL out", kBadParameter, zvcmDataTypeToDLDataType(0, nullptr)),
            ROW(zvcmDataTypeToDLDataType, "type 1234", kBadDataType, zvcmDataTypeToDLDataType(1234, &s.dl)),
            // events
            ROW(zvcmCreateEvent, "NULL out", kBadParameter, zvcmCreateEvent(kHuge32, nullptr)),
            ROW(zvcmWaitEvent, "destroyed", kBadParameter, zvcmWaitEvent(s.goneEvent, kHuge32)),
            ROW(zvcmWaitEvent, "forged", kBadParameter, zvcmWaitEvent(&s.forgedEvent, kHuge32)),
            ROW(zvcmWaitEvent, "never set, 0 ms", kWaitTimeout, zvcmWaitEvent(s.event, 0)),
            ROW(zvcmSetEvent, "destroyed", kBadParameter, zvcmSetEvent(s.goneEvent)),
            ROW(zvcmResetEvent, "forged", kBadParameter, zvcmResetEvent(&s.forgedEvent)),
            ROW(zvcmDestroyEvent, "destroyed", kBadParameter, zvcmDestroyEvent(s.goneEvent)),
            ROW(zvcmDestroyEvent, "a mutex's handle", kBadParameter,
                zvcmDestroyEvent(reinterpret_cast<zvcmEvent>(s.mutex))),
            // mutexes
            ROW(zvcmCreateMutex, "NULL out", kBadParameter, zvcmCreateMutex(nullptr)),
            ROW(zvcmLockMutex, "destroyed", kBadParameter, zvcmLockMutex(s.goneMutex)),
            ROW(zvcmTryLockMutex, "forged", kBadParameter, zvcmTryLockMutex(&s.forgedMutex, &s.i32)),
            ROW(zvcmTryLockMutex, "NULL out", kBadParameter, zvcmTryLockMutex(s.mutex, nullptr)),
            ROW(zvcmUnlockMutex, "not held", kBadMutex, zvcmUnlockMutex(s.mutex)),
            ROW(zvcmUnlockMutex, "destroyed", kBadParameter, zvcmUnlockMutex(s.goneMutex)),
            ROW(zvcmDestroyMutex, "destroyed", kBadParameter, zvcmDestroyMutex(s.goneMutex)),
            // condition variables
            ROW(zvcmCreateCondVariable, "NULL out", kBadParameter, zvcmCreateCondVariable(nullptr)),
            ROW(zvcmWaitCondVariable, "destroyed", kBadParameter, zvcmWaitCondVariable(s.goneCond, s.mutex, kHuge32)),
            ROW(zvcmWaitCondVariable, "destroyed mutex", kBadParameter,
                zvcmWaitCondVariable(s.cond, s.goneMutex, kHuge32)),
            ROW(zvcmWaitCondVariable, "an event as the mutex", kBadParameter,
                zvcmWaitCondVariable(s.cond, reinterpret_cast<zvcmMutex>(s.event), kHuge32)),
            ROW(zvcmWaitCondVariable, "never notified, 0 ms", kWaitTimeout, zvcmWaitCondVariable(s.cond, s.mutex, 0)),
            ROW(zvcmNotifyCondVariable, "forged", kBadParameter, zvcmNotifyCondVariable(&s.forgedCond)),
            ROW(zvcmNotifyAllCondVariable, "destroyed", kBadParameter, zvcmNotifyAllCondVariable(s.goneCond)),
            ROW(zvcmDestroyCondVariable, "destroyed", kBadParameter, zvcmDestroyCondVariable(s.goneCond)),
            // errors, diagnostics, process facts
            ROW(zvcmNormalizeErrorCode, "NULL out", kBadParameter, zvcmNormalizeErrorCode(0x305, nullptr)),
            ROW(zvcmNormalizeErrorCode, "0xFFFFFFFF", kOk, zvcmNormalizeErrorCode(kHuge32, &s.u32)),
            ROW(zvcmInternalCall, "NULL", kOk, zvcmInternalCall(nullptr)),
            ROW(zvcmInternalCall, "code -1", kOk, zvcmInternalCall(&(s.i32 = -1))),
            ROW(zvcmInternalCall, "code 1", kOk, zvcmInternalCall(&(s.i32 = 1))),
            ROW(zvcmGetProcessId, "the process", kOk, zvcmGetProcessId() == getpid() ? kOk : 1),
            ROW(zvcmGetThreadId, "the thread", kOk, zvcmGetThreadId() > 0 ? kOk : 1),
            ROW(zvcmGetCurrentTickCountMIs, "monotonic", kOk, zvcmGetCurrentTickCountMIs() > 0 ? kOk : 1),
            // host memory
            ROW(zvcmMallocHost, "NULL out", kBadParameter, zvcmMallocHost(64, nullptr)),
            ROW(zvcmMallocHost, "more than the machine has", kNoHostMemory, zvcmMallocHost(kWide << 8, &s.ptr)),
            ROW(zvcmMallocHost, "size 2^64 - 1", kNoHostMemory, zvcmMallocHost(kHuge64, &s.ptr)),
            ROW(zvcmMallocHost, "nothing written", kOk, s.ptr == nullptr ? kOk : 1),
            ROW(zvcmFreeHost, "NULL", kBadParameter, zvcmFreeHost(nullptr)),
            ROW(zvcmFreeHost, "freed already", kBadHostMemory, zvcmFreeHost(s.goneHost)),
            ROW(zvcmFreeHost, "not handed out", kBadHostMemory, zvcmFreeHost(s.host)),
            // customized operators: handles
            ROW(zvcmOpInfoDelete, "NULL", kOk, zvcmOpInfoDelete(nullptr)),
            ROW(zvcmOpInfoDelete, "forged", kBadParameter, zvcmOpInfoDelete(&s.forgedOps)),
            ROW(zvcmOpInfoDestroyOp, "NULL", kBadEnvironment, zvcmOpInfoDestroyOp(nullptr)),
            ROW(zvcmOpInfoDestroyOp, "forged", kBadEnvironment, zvcmOpInfoDestroyOp(&s.forgedOps)),
            ROW(zvcmOpInfoGetOpDevice, "forged", kMinusOne, static_cast<uint32_t>(zvcmOpInfoGetOpDevice(&s.forgedOps))),
            ROW(zvcmOpInfoGetOpCount, "NULL", kMinusOne, static_cast<uint32_t>(zvcmOpInfoGetOpCount(nullptr))),
            ROW(zvcmOpInfoGetOpNameByIndex, "forged", kBadEnvironment,
                zvcmOpInfoGetOpNameByIndex(&s.forgedOps, 0, s.buf, sizeof s.buf)),
            ROW(zvcmOpInfoGetOpNameByIndex, "NULL buffer", kBadParameter,
                zvcmOpInfoGetOpNameByIndex(nullptr, 0, nullptr, kHuge32)),
            ROW(zvcmOpInfoIsValid, "NULL name", kNo, static_cast<uint32_t>(zvcmOpInfoIsValid(&s.forgedOps, nullptr))),
            ROW(zvcmOpInfoIsValid, "forged", kNo, static_cast<uint32_t>(zvcmOpInfoIsValid(&s.forgedOps, "op_fn_0"))),
            ROW(zvcmOpInfoGetOpAddress, "forged", kNo,
                static_cast<uint32_t>(zvcmOpInfoGetOpAddress(&s.forgedOps, "op_fn_0"))),
            ROW(zvcmLoadCustomizedOps, "NULL out", kBadParameter, zvcmLoadCustomizedOps(ops_.path().c_str(), nullptr)),
            ROW(zvcmGetElfOpInfo, "NULL out", kBadParameter, zvcmGetElfOpInfo(nullptr)),
            // contexts
            ROW(zvcmCreateContext, "NULL out", kBadParameter, zvcmCreateContext(0, nullptr)),
            ROW(zvcmDestroyContext, "NULL", kBadParameter, zvcmDestroyContext(nullptr)),
            ROW(zvcmDestroyContext, "forged", kBadContext, zvcmDestroyContext(&s.forgedContext)),
            ROW(zvcmSetCurrentContext, "forged", kBadContext, zvcmSetCurrentContext(&s.forgedContext)),
            ROW(zvcmGetCurrentContext, "NULL out", kBadParameter, zvcmGetCurrentContext(nullptr)),
            ROW(zvcmGetDevice, "NULL out", kBadParameter, zvcmGetDevice(nullptr)),
            ROW(zvcmGetDeviceIdInfo, "NULL outs", kBadParameter, zvcmGetDeviceIdInfo(0, nullptr, nullptr, nullptr)),
            ROW(zvcmGetDeviceIdInfo, "no device", kBadDevice, zvcmGetDeviceIdInfo(kHuge32, &s.u32, &s.i32, &s.i32)),
        };
    }

    // The rows of a library that is not started (before the first start or
    // after the last stop) with no device set: every device call is refused.
    std::vector<Row> stopped()
    {
        // Same reference capture as in anyState; these rows run after the any-state rows in both
        // stopped phases.
        Scratch& s = *g;
        // Refusals can still write: the refused zvcmGetDevice leaves 0xFFFFFFFF in u32, which the
        // next row checks. zvcmMemset and the run calls are answered by the runtime rather than
        // the library, and zvcmRunStreamWithOpInfo with NULL items gets kRtArgument.
        // zvcmFreeZoneInfo on an empty struct and zvcmUninitialize on a library that is not
        // started both return kOk.
        return {
            ROW(zvcmResetDevice, "device 0", kBadDevice, zvcmResetDevice(0)),
            ROW(zvcmGetDevice, "none", kBadDevice, zvcmGetDevice(&s.u32)),
            ROW(zvcmGetDevice, "0xFFFFFFFF written", kOk, s.u32 == kHuge32 ? kOk : 1),
            ROW(zvcmCreateContext, "device 0", kBadDevice, zvcmCreateContext(0, &s.newContext)),
            ROW(zvcmGetCurrentContext, "none", kBadContext, zvcmGetCurrentContext(&s.newContext)),
            ROW(zvcmCreateDataBufferFromContext, "card memory without a device", kBadDevice,
                zvcmCreateDataBufferFromContext(14, 0x1000, 16, &s.newBuffer)),
            ROW(zvcmCreateTensor, "card memory of a device the host does not have", kBadTensorConfig,
                zvcmCreateTensor({14, 77}, &(s.shape = shapeOf(1, {4})), 0, &s.newTensor)),
            ROW(zvcmMalloc, "no device", kBadDevice, zvcmMalloc(64, &s.u64)),
            ROW(zvcmMalloc, "size 0, no device", kBadDevice, zvcmMalloc(0, &s.u64)),
            ROW(zvcmFree, "no device", kBadDevice, zvcmFree(kNoCard)),
            ROW(zvcmMallocModelInOut, "no device", kBadDevice, zvcmMallocModelInOut(kHuge64, &s.u64)),
            ROW(zvcmFreeModelInOut, "no device", kBadDevice, zvcmFreeModelInOut(kNoCard)),
            ROW(zvcmMallocStream, "no device", kBadDevice, zvcmMallocStream(64, &s.u64)),
            ROW(zvcmFreeStream, "no device", kBadDevice, zvcmFreeStream(kNoCard)),
            ROW(zvcmMemcpy, "no device", kBadDevice, zvcmMemcpy(kNoCard, kNoCard + 64, 64, 2)),
            ROW(zvcmMemcpyAsync, "no device", kBadDevice, zvcmMemcpyAsync(kNoCard, kNoCard + 64, 64, 2, s.event)),
            ROW(zvcmMemset, "no device: the runtime answers", kRtDevice, zvcmMemset(kNoCard, 0, 64)),
            ROW(zvcmGetZoneInfo, "no device", kBadDevice, zvcmGetZoneInfo(3, &s.zones)),
            ROW(zvcmFreeZoneInfo, "nothing in it", kOk, zvcmFreeZoneInfo(&s.zones)),
            ROW(zvcmRunStream, "no device", kRtDevice, zvcmRunStream(&s.run)),
            ROW(zvcmRunStreamSync, "no device", kRtDevice, zvcmRunStreamSync(0x1000, 0, s.host)),
            ROW(zvcmRunStreamWithOpInfo, "no device", kRtArgument, zvcmRunStreamWithOpInfo(&s.run, 0, 0)),
            ROW(zvcmRunStreamWithOpInfoSync, "no device", kRtDevice,
                zvcmRunStreamWithOpInfoSync(reinterpret_cast<uintptr_t>(&s.item), 1, 0, s.host)),
            ROW(zvcmLoadCustomizedOps, "no device", kBadDevice, zvcmLoadCustomizedOps(ops_.path().c_str(), &s.newOps)),
            ROW(zvcmGetElfOpInfo, "no device", kOpGeneral, zvcmGetElfOpInfo(&s.newOps)),
            ROW(zvcmUninitialize, "not started", kOk, zvcmUninitialize()),
        };
    }

    // Declared first, so it is constructed before ops_ and before any library call in the test.
    zvcm_test::LogCapture log_{"warn"};
    // Writes the generated operator image to a file; its path is what SetUp exports and what
    // start() and the zvcmLoadCustomizedOps rows load.
    zvcm_test::OpFile ops_{optest::MakeOperatorImage().file};
};

TEST_F(Hostile, BeforeTheLibraryStarts)
{
    // anyState() then stopped(), with three more rows appended; all of them run in one runRows
    // pass before any zvcmInitialize.
    std::vector<Row> rows = anyState();
    // The vector returned by stopped() lives until the loop ends; its rows are moved onto the end,
    // after the any-state rows.
    for (Row& r : stopped()) rows.push_back(std::move(r));
    // Unlike the library's own device calls, this one reaches the runtime, which answers that it
    // never opened those devices.
    rows.push_back(ROW(zvcmMemcpyDevices, "devices the runtime never opened", kRtDevice,
                       zvcmMemcpyDevices(kNoCard, 0, kNoCard, 1, 64)));
    // Nothing is discovered before the first start (the runtime opens the
    // device all the same).
    rows.push_back(ROW(zvcmSetDevice, "device 0: nothing discovered", kBadDevice, zvcmSetDevice(0)));
    // The refused zvcmSetDevice left no device set.
    rows.push_back(ROW(zvcmGetDevice, "still none", kBadDevice, zvcmGetDevice(&g->u32)));
    runRows(rows);
}

TEST_F(Hostile, WhileTheLibraryRuns)
{
    // The library is started with device 0 set; the any-state rows run first, then the running
    // rows.
    start();
    Scratch& s = *g;
    // Built after start(), but the calls run only inside runRows.
    std::vector<Row> rows = anyState();
    // Locals captured by reference; they outlive runRows, which returns before this scope ends.
    zvcmOpInfo ops = nullptr;
    uint64_t card = 0;
    void* hostBlock = nullptr;
    // Order carries state. The second zvcmInitialize is counted, so the zvcmUninitialize right
    // after it leaves the library running. card is allocated, freed, then freed again. zones is
    // filled for kind 0 and freed twice. zvcmGetElfOpInfo writes ops for the rows after it. The
    // first zvcmResetDevice(0) is the device's last reset; after it, memory calls see no device
    // and the set can be deleted only once.
    const std::vector<Row> running = {
        // library, devices and contexts
        ROW(zvcmInitialize, "again: counted", kOk, zvcmInitialize("/nonexistent/zvcm.json")),
        ROW(zvcmUninitialize, "undoes it", kOk, zvcmUninitialize()),
        ROW(zvcmSetDevice, "device 77", kBadDevice, zvcmSetDevice(77)),
        ROW(zvcmSetDevice, "device 0xFFFFFFFF", kBadDevice, zvcmSetDevice(kHuge32)),
        ROW(zvcmResetDevice, "device 77", kBadDevice, zvcmResetDevice(77)),
        ROW(zvcmResetDevice, "device never set", kBadDevice, zvcmResetDevice(1)),
        ROW(zvcmGetDeviceIdInfo, "device 77", kRtDevice, zvcmGetDeviceIdInfo(77, &s.u32, &s.i32, &s.i32)),
        ROW(zvcmCreateContext, "device 77", kBadDevice, zvcmCreateContext(77, &s.newContext)),
        ROW(zvcmCreateContext, "null written", kOk, s.newContext == nullptr ? kOk : 1),
        ROW(zvcmDestroyContext, "destroyed", kBadContext, zvcmDestroyContext(s.goneContext)),
        ROW(zvcmSetCurrentContext, "destroyed", kBadContext, zvcmSetCurrentContext(s.goneContext)),
        // data buffers and tensors of the current device
        ROW(zvcmCreateDataBufferFromContext, "huge size: a description only", kOk,
            zvcmCreateDataBufferFromContext(14, kHuge64, kHuge64, &s.newBuffer) == kOk
                ? zvcmDestroyDataBuffer(s.newBuffer)
                : 1),
        ROW(zvcmCreateTensor, "card memory beyond 32 bits", kBadTensorConfig,
            zvcmCreateTensor({14, 0}, &(s.shape = shapeOf(2, {1ll << 20, 1ll << 20})), 0, &s.newTensor)),
        ROW(zvcmCreateTensor, "card memory of device 77", kBadTensorConfig,
            zvcmCreateTensor({14, 77}, &(s.shape = shapeOf(1, {4})), 0, &s.newTensor)),
        // device memory
        ROW(zvcmMalloc, "NULL out", kBadParameter, zvcmMalloc(64, nullptr)),
        ROW(zvcmMalloc, "size beyond 32 bits", kRtArgument, zvcmMalloc(kWide, &s.u64)),
        ROW(zvcmMalloc, "size 2^64 - 1", kRtArgument, zvcmMalloc(kHuge64, &s.u64)),
        ROW(zvcmMalloc, "size 0xFFFFFFFF", kRtShare, zvcmMalloc(kHuge32, &s.u64)),
        ROW(zvcmMalloc, "size 0", kRtArgument, zvcmMalloc(0, &s.u64)),
        ROW(zvcmMalloc, "nothing written", kOk, s.u64 == 0 ? kOk : 1),
        ROW(zvcmFree, "0", kBadParameter, zvcmFree(0)),
        // The runtime answers 0 for a block it does not hold (its own rule).
        ROW(zvcmFree, "never allocated", kOk, zvcmFree(kNoCard)),
        ROW(zvcmFree, "beyond 32 bits", kRtArgument, zvcmFree(kWide)),
        ROW(zvcmMalloc, "64 bytes", kOk, zvcmMalloc(64, &card)),
        ROW(zvcmFree, "64 bytes", kOk, zvcmFree(card)),
        ROW(zvcmFree, "freed already", kOk, zvcmFree(card)),
        ROW(zvcmMallocModelInOut, "NULL out", kBadParameter, zvcmMallocModelInOut(64, nullptr)),
        ROW(zvcmMallocModelInOut, "size beyond 32 bits", kRtArgument, zvcmMallocModelInOut(kWide, &s.u64)),
        ROW(zvcmMallocModelInOut, "size 0xFFFFFFFF", kRtInout, zvcmMallocModelInOut(kHuge32, &s.u64)),
        ROW(zvcmFreeModelInOut, "0", kBadParameter, zvcmFreeModelInOut(0)),
        ROW(zvcmFreeModelInOut, "never allocated", kOk, zvcmFreeModelInOut(kNoCard)),
        ROW(zvcmFreeModelInOut, "beyond 32 bits", kRtArgument, zvcmFreeModelInOut(kHuge64)),
        ROW(zvcmMallocStream, "NULL out", kBadParameter, zvcmMallocStream(64, nullptr)),
        ROW(zvcmMallocStream, "size beyond 32 bits", kRtArgument, zvcmMallocStream(kHuge64, &s.u64)),
        ROW(zvcmMallocStream, "size 0xFFFFFFFF", kRtStreamMemory, zvcmMallocStream(kHuge32, &s.u64)),
        ROW(zvcmFreeStream, "0", kBadParameter, zvcmFreeStream(0)),
        ROW(zvcmFreeStream, "never allocated", kOk, zvcmFreeStream(kNoCard)),
        ROW(zvcmFreeStream, "beyond 32 bits", kRtArgument, zvcmFreeStream(kWide)),
        // copies and fills
        ROW(zvcmMemcpy, "NULL source", kBadParameter, zvcmMemcpy(0, kNoCard, 64, 2)),
        ROW(zvcmMemcpy, "size beyond 32 bits", kRtArgument, zvcmMemcpy(kNoCard, kNoCard + 64, kWide, 2)),
        ROW(zvcmMemcpy, "card memory nothing holds", kRtStorage, zvcmMemcpy(kNoCard, kNoCard + 64, 64, 2)),
        ROW(zvcmMemcpy, "kind 7 from card memory nothing holds", kRtStorage,
            zvcmMemcpy(kNoCard, reinterpret_cast<uintptr_t>(s.host), 64, 7)),
        ROW(zvcmMemcpy, "size 0", kRtArgument, zvcmMemcpy(kNoCard, kNoCard + 64, 0, 2)),
        ROW(zvcmMemcpyAsync, "destroyed event", kBadParameter, zvcmMemcpyAsync(kNoCard, kNoCard, 64, 2, s.goneEvent)),
        ROW(zvcmMemcpyAsync, "forged event", kBadParameter, zvcmMemcpyAsync(kNoCard, kNoCard, 64, 2, &s.forgedEvent)),
        ROW(zvcmMemcpyAsync, "NULL destination", kBadParameter, zvcmMemcpyAsync(kNoCard, 0, 64, 2, s.event)),
        ROW(zvcmMemcpyDevices, "NULL destination", kBadParameter, zvcmMemcpyDevices(kNoCard, 0, 0, 1, 64)),
        ROW(zvcmMemcpyDevices, "device 0xFFFFFFFF", kBadDevice, zvcmMemcpyDevices(kNoCard, kHuge32, kNoCard, 0, 64)),
        ROW(zvcmMemcpyDevices, "device 77", kRtDie2Die, zvcmMemcpyDevices(kNoCard, 0, kNoCard, 77, 64)),
        ROW(zvcmMemcpyDevices, "size beyond 32 bits", kRtArgument, zvcmMemcpyDevices(kNoCard, 0, kNoCard, 1, kWide)),
        ROW(zvcmMemcpyDevices, "address beyond 40 bits", kRtArgument,
            zvcmMemcpyDevices(kWide | kNoCard, 0, kNoCard, 1, 64)),
        ROW(zvcmMemcpyDevicesAsync, "not provided", kNotProvided,
            zvcmMemcpyDevicesAsync(kNoCard, 0, kNoCard, 1, kHuge64, s.goneEvent)),
        ROW(zvcmMemset, "NULL", kBadParameter, zvcmMemset(0, 0, 64)),
        ROW(zvcmMemset, "beyond 32 bits", kRtArgument, zvcmMemset(kWide, 0, 64)),
        ROW(zvcmMemset, "size beyond 32 bits", kRtArgument, zvcmMemset(kNoCard, 0, kWide)),
        // The runtime fills card memory without asking what holds it (its rule).
        ROW(zvcmMemset, "card memory nothing holds", kOk, zvcmMemset(kNoCard, -1, 64)),
        ROW(zvcmMemsetAsync, "not provided", kNotProvided, zvcmMemsetAsync(kNoCard, 0, kHuge64, s.goneEvent)),
        // host memory
        ROW(zvcmMallocHost, "size 0", kOk, zvcmMallocHost(0, &hostBlock)),
        ROW(zvcmFreeHost, "size 0", kOk, zvcmFreeHost(hostBlock)),
        ROW(zvcmFreeHost, "freed already", kBadHostMemory, zvcmFreeHost(hostBlock)),
        // zones
        ROW(zvcmGetZoneInfo, "NULL out", kBadParameter, zvcmGetZoneInfo(3, nullptr)),
        ROW(zvcmGetZoneInfo, "zone kind 0xFFFFFFFF", kRtArgument, zvcmGetZoneInfo(kHuge32, &s.zones)),
        ROW(zvcmGetZoneInfo, "zone kind 3", kRtArgument, zvcmGetZoneInfo(3, &s.zones)),
        ROW(zvcmGetZoneInfo, "zone kind 0", kOk, zvcmGetZoneInfo(0, &s.zones)),
        ROW(zvcmFreeZoneInfo, "zone kind 0", kOk, zvcmFreeZoneInfo(&s.zones)),
        ROW(zvcmFreeZoneInfo, "freed already", kOk, zvcmFreeZoneInfo(&s.zones)),
        ROW(zvcmFreeZoneInfo, "NULL", kBadParameter, zvcmFreeZoneInfo(nullptr)),
        // stream runs
        ROW(zvcmRunStream, "NULL record", kRtRun, zvcmRunStream(nullptr)),
        ROW(zvcmRunStream, "a stream that does not exist", kRtStream, zvcmRunStream(&s.run)),
        ROW(zvcmRunStreamSync, "NULL out", kRtArgument, zvcmRunStreamSync(0x1000, 0, nullptr)),
        ROW(zvcmRunStreamSync, "a stream that does not exist", kRtRun, zvcmRunStreamSync(kHuge32, 0, s.host)),
        ROW(zvcmRunStreamWithOpInfo, "NULL items, huge count", kRtArgument,
            zvcmRunStreamWithOpInfo(&s.run, 0, kHuge32)),
        ROW(zvcmRunStreamWithOpInfo, "count 0", kRtArgument,
            zvcmRunStreamWithOpInfo(&s.run, reinterpret_cast<uintptr_t>(&s.item), 0)),
        ROW(zvcmRunStreamWithOpInfoSync, "NULL items, huge count", kRtArgument,
            zvcmRunStreamWithOpInfoSync(0, kHuge32, 0, s.host)),
        ROW(zvcmRunStreamWithOpInfoSync, "NULL out", kRtArgument,
            zvcmRunStreamWithOpInfoSync(reinterpret_cast<uintptr_t>(&s.item), 1, 0, nullptr)),
        // customized operators
        ROW(zvcmLoadCustomizedOps, "NULL path", kOpBadParameter, zvcmLoadCustomizedOps(nullptr, &ops)),
        ROW(zvcmLoadCustomizedOps, "empty path", kOpBadParameter, zvcmLoadCustomizedOps("", &ops)),
        ROW(zvcmLoadCustomizedOps, "no file", kOpLoadFailed, zvcmLoadCustomizedOps("/nonexistent/op", &ops)),
        ROW(zvcmLoadCustomizedOps, "nothing written", kOk, ops == nullptr ? kOk : 1),
        ROW(zvcmOpInfoDelete, "destroyed", kBadParameter, zvcmOpInfoDelete(s.goneOps)),
        ROW(zvcmOpInfoDestroyOp, "destroyed", kBadEnvironment, zvcmOpInfoDestroyOp(s.goneOps)),
        ROW(zvcmOpInfoGetOpDevice, "destroyed", kMinusOne, static_cast<uint32_t>(zvcmOpInfoGetOpDevice(s.goneOps))),
        ROW(zvcmOpInfoGetOpCount, "destroyed", kMinusOne, static_cast<uint32_t>(zvcmOpInfoGetOpCount(s.goneOps))),
        ROW(zvcmOpInfoGetOpNameByIndex, "destroyed", kBadEnvironment,
            zvcmOpInfoGetOpNameByIndex(s.goneOps, 0, s.buf, sizeof s.buf)),
        ROW(zvcmOpInfoIsValid, "destroyed", kNo, static_cast<uint32_t>(zvcmOpInfoIsValid(s.goneOps, "op_fn_0"))),
        ROW(zvcmOpInfoGetOpAddress, "destroyed", kNo,
            static_cast<uint32_t>(zvcmOpInfoGetOpAddress(s.goneOps, "op_fn_0"))),
        ROW(zvcmGetElfOpInfo, "the device's set", kOk, zvcmGetElfOpInfo(&ops)),
        ROW(zvcmOpInfoGetOpNameByIndex, "index 0xFFFFFFFF", kBadEnvironment,
            zvcmOpInfoGetOpNameByIndex(ops, kHuge32, s.buf, sizeof s.buf)),
        ROW(zvcmOpInfoGetOpNameByIndex, "index 0x7FFFFFFF", kBadEnvironment,
            zvcmOpInfoGetOpNameByIndex(ops, 0x7FFFFFFF, s.buf, sizeof s.buf)),
        ROW(zvcmOpInfoGetOpNameByIndex, "size 0", kOk, zvcmOpInfoGetOpNameByIndex(ops, 0, s.buf, 0)),
        ROW(zvcmOpInfoIsValid, "unknown name", kNo, static_cast<uint32_t>(zvcmOpInfoIsValid(ops, "no such op"))),
        ROW(zvcmOpInfoIsValid, "known name", kYes, static_cast<uint32_t>(zvcmOpInfoIsValid(ops, "op_fn_0"))),
        ROW(zvcmOpInfoGetOpAddress, "NULL name", kNo, static_cast<uint32_t>(zvcmOpInfoGetOpAddress(ops, nullptr))),
        ROW(zvcmOpInfoGetOpCount, "the set's", kOk, zvcmOpInfoGetOpCount(ops) > 0 ? kOk : 1),
        ROW(zvcmOpInfoGetOpDevice, "device 0", kOk, static_cast<uint32_t>(zvcmOpInfoGetOpDevice(ops))),
        // the device's last reset; the set's references dropped
        ROW(zvcmResetDevice, "device 0", kOk, zvcmResetDevice(0)),
        ROW(zvcmResetDevice, "device 0 again", kBadDevice, zvcmResetDevice(0)),
        ROW(zvcmMalloc, "no device", kBadDevice, zvcmMalloc(64, &s.u64)),
        ROW(zvcmOpInfoDelete, "the device's set", kOk, zvcmOpInfoDelete(ops)),
        ROW(zvcmOpInfoDelete, "the device's set again", kBadParameter, zvcmOpInfoDelete(ops)),
        ROW(zvcmGetElfOpInfo, "no set left", kOpGeneral, zvcmGetElfOpInfo(&ops)),
    };
    // Copies rather than moves, since running is const; the copies capture the same locals.
    rows.insert(rows.end(), running.begin(), running.end());
    // One pass under one watchdog, with the any-state rows first.
    runRows(rows);
    // Balances the zvcmInitialize in start().
    EXPECT_EQ(kOk, zvcmUninitialize());
}

TEST_F(Hostile, AfterTheLibraryStopped)
{
    start();
    zvcmOpInfo ops = nullptr;
    // The device's own set, taken so that it can be deleted after the reset below.
    ASSERT_EQ(kOk, zvcmGetElfOpInfo(&ops));
    // The reset comes before deleting the set, the same order the running rows use.
    ASSERT_EQ(kOk, zvcmResetDevice(0));
    // Deletes the set after the reset; the same handle later answers kBadParameter.
    ASSERT_EQ(kOk, zvcmOpInfoDelete(ops));
    // Stops the library; the rows from here on expect a library that was started once and has
    // stopped.
    ASSERT_EQ(kOk, zvcmUninitialize());
    // The same rows as before the first start, in the same order.
    std::vector<Row> rows = anyState();
    for (Row& r : stopped()) rows.push_back(std::move(r));
    // The ids discovered at the start stay until the next start: a device
    // can be set again (its op file loaded again) and reset.
    zvcmOpInfo again = nullptr;
    // Appended after the stopped rows, which need no device set, because zvcmSetDevice(0) here
    // sets one. ops, the set deleted before the stop, stays refused, and again is deleted once,
    // after its device's reset.
    const std::vector<Row> setAgain = {
        // The runtime keeps its devices open: it answers for the memory.
        ROW(zvcmMemcpyDevices, "card memory nothing holds", kRtDie2Die, zvcmMemcpyDevices(kNoCard, 0, kNoCard, 1, 64)),
        ROW(zvcmSetDevice, "device 0: still discovered", kOk, zvcmSetDevice(0)),
        ROW(zvcmGetElfOpInfo, "its op file loaded again", kOk, zvcmGetElfOpInfo(&again)),
        ROW(zvcmResetDevice, "device 0", kOk, zvcmResetDevice(0)),
        ROW(zvcmResetDevice, "device 0 again", kBadDevice, zvcmResetDevice(0)),
        ROW(zvcmOpInfoDelete, "the set's last reference", kOk, zvcmOpInfoDelete(again)),
        ROW(zvcmOpInfoDelete, "the set destroyed", kBadParameter, zvcmOpInfoDelete(again)),
        ROW(zvcmOpInfoDelete, "the set of the first start", kBadParameter, zvcmOpInfoDelete(ops)),
    };
    rows.insert(rows.end(), setAgain.begin(), setAgain.end());
    runRows(rows);
}

}  // namespace
