/* An application of the C interface, built only against libzvcm.so and
 * zvcm.h, run under zvsim-run on the two-die runtime host. It reaches every
 * export. Modes (first argument):
 *   real     the real runtime: start, set a device (its op file named by
 *            KESTRELON_VDSP_OP), allocate, copy round trips, fill, free,
 *            buffers, datasets, tensors, events, data types, operators
 *   absent   a runtime without most entries (the stand-in "noidinfo"): what
 *            is missing answers 999991, host memory comes from the heap
 *   failing  a runtime whose every entry fails (the stand-in "full" with
 *            ZVCM_TEST_RT_RC set): the codes come back unchanged
 * Exit status 0 when every answer is the expected one. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zvcm.h"

/* Counts every failed expectation across all modes; main turns a nonzero count into exit status 1. */
static int failures = 0;

/* Records a failed condition with its location and its own text, then carries on, so one run
   reports every unexpected answer rather than stopping at the first. */
#define EXPECT(cond)                                                       \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "line %d: unexpected: %s\n", __LINE__, #cond); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

/* Turns a host pointer into the 64-bit address form that the memory and buffer exports take, so a
   host block can be passed where a card address goes, for example as the source of a
   host-to-device copy. */
static uint64_t addr(const void* p) { return (uint64_t)(uintptr_t)p; }

/* The library's own answers: version, texts, data types, half precision,
 * handle-level refusals; no runtime involved. */
static void library(void)
{
    const char* ver = NULL;
    /* type starts at 99, which is no data type, so a conversion that wrote nothing would show. */
    uint32_t major = 0, minor = 0, patch = 0, build = 0, norm = 0, type = 99;
    char text[32];
    int32_t size = 0;
    float f = 0, fa[3];
    uint16_t h = 0, ha[3];
    /* 0x3C00 is checked below to read as 1.0. 0x7FFF has the all-ones exponent, which the library
       reads as the finite 131008. 0x0001 is the smallest subnormal. The array round trip must give
       all three back bit for bit. */
    const uint16_t halves[3] = {0x3C00, 0x7FFF, 0x0001};
    DLDataType dl;

    EXPECT(zvcmGetVersion(&ver, &major, &minor, &patch, &build) == 0 && ver != NULL && major == 2 && build == 206);
    /* 32 bytes hold the whole text. An unknown code answers 101002 and leaves an empty string. */
    EXPECT(zvcmGetErrDesc(101013, text, sizeof text) == 0 && strcmp(text, "ZVCM_ERR: Bad device") == 0);
    EXPECT(zvcmGetErrDesc(123456, text, sizeof text) == 101002 && text[0] == '\0');
    EXPECT(zvcmNormalizeErrorCode(0x0A00, &norm) == 0 && norm == 803010);
    EXPECT(zvcmGetDataTypeSize(zvcmDT_FLOAT32, &size) == 0 && size == 4);
    /* bfloat16 maps to DLPack's bfloat code 4 with 16 bits, and the reverse conversion must give
       the same zvcm type back. */
    EXPECT(zvcmDataTypeToDLDataType(zvcmDT_BFLOAT16, &dl) == 0 && dl.code == 4 && dl.bits == 16);
    EXPECT(zvcmDLDataTypeToDataType(dl, &type) == 0 && type == zvcmDT_BFLOAT16);
    EXPECT(zvcmFloat16ToFloat32(0x3C00, &f) == 0 && f == 1.0f);
    /* 65504 is the largest value with exponent 30: 2^15 × 2047/1024. It encodes as 0x7BFF, which
       is exponent 30 with every mantissa bit set. */
    EXPECT(zvcmFloat32ToFloat16(65504.0f, &h) == 0 && h == 0x7BFF);
    /* Trace of 0x7FFF: exponent 31 minus bias 15 gives 2^16, and mantissa 1023 gives 2047/1024, so
       65536 × 2047/1024 = 131008. */
    EXPECT(zvcmFloat16ToFloat32Array(halves, 3, fa) == 0 && fa[1] == 131008.0f);
    EXPECT(zvcmFloat32ToFloat16Array(fa, 3, ha) == 0 && memcmp(ha, halves, sizeof ha) == 0);
    EXPECT(zvcmGetProcessId() > 0 && zvcmGetThreadId() > 0 && zvcmGetCurrentTickCountMIs() > 0);
    {
        const int32_t one = 1, two = 2;
        /* Each value tried, null included, answers 0. */
        EXPECT(zvcmInternalCall(&one) == 0 && zvcmInternalCall(&two) == 0 && zvcmInternalCall(NULL) == 0);
    }
    /* Operator sets without a device, and through null handles. */
    {
        /* name is preset to "abc" so the check can see that a refused lookup leaves the caller's
           buffer unwritten. */
        char name[8] = "abc";
        zvcmOpInfo h = NULL;
        /* With no device set, the load answers Bad device and leaves the handle null. */
        EXPECT(zvcmLoadCustomizedOps("/nonexistent/op", &h) == 101013 && h == NULL);
        EXPECT(zvcmGetElfOpInfo(&h) == 200012);
        EXPECT(zvcmOpInfoGetOpCount(NULL) == -1 && zvcmOpInfoGetOpDevice(NULL) == -1);
        EXPECT(zvcmOpInfoDestroyOp(NULL) == 101001);
        EXPECT(zvcmOpInfoGetOpNameByIndex(NULL, 0, name, sizeof name) == 101001 && name[0] == 'a');
        EXPECT(zvcmOpInfoIsValid(NULL, "x") == 0 && zvcmOpInfoGetOpAddress(NULL, "x") == 0);
        EXPECT(zvcmOpInfoDelete(NULL) == 0);
    }
}

/* Events, mutexes and condition variables. */
static void synchronisation(void)
{
    zvcmEvent evt = NULL;
    zvcmMutex mtx = NULL;
    zvcmCondVariable cdv = NULL;
    int32_t locked = 0;
    /* The event is made with 1. One set satisfies exactly one wait, so a second zero-timeout wait
       again gets 101033, the answer of a wait on an unset event. */
    EXPECT(zvcmCreateEvent(1, &evt) == 0);
    EXPECT(zvcmWaitEvent(evt, 0) == 101033);
    EXPECT(zvcmSetEvent(evt) == 0 && zvcmWaitEvent(evt, 0) == 0 && zvcmWaitEvent(evt, 0) == 101033);
    /* A reset clears a set event before anyone waits, so the wait finds nothing. */
    EXPECT(zvcmSetEvent(evt) == 0 && zvcmResetEvent(evt) == 0 && zvcmWaitEvent(evt, 0) == 101033);
    EXPECT(zvcmDestroyEvent(evt) == 0);
    EXPECT(zvcmCreateMutex(&mtx) == 0 && zvcmLockMutex(mtx) == 0);
    /* The mutex is recursive: a second lock from the owning thread succeeds, so it is now held
       twice. */
    EXPECT(zvcmTryLockMutex(mtx, &locked) == 0 && locked == 1);
    EXPECT(zvcmCreateCondVariable(&cdv) == 0);
    /* No notification is pending, so a 1 ms wait ends with the unsignalled answer. */
    EXPECT(zvcmWaitCondVariable(cdv, mtx, 1) == 101033);
    EXPECT(zvcmNotifyCondVariable(cdv) == 0 && zvcmNotifyAllCondVariable(cdv) == 0);
    /* The notifications given just before satisfy this wait, so it answers 0 even though it began
       after them. */
    EXPECT(zvcmWaitCondVariable(cdv, mtx, 1) == 0);
    /* Two unlocks match the two locks. The third finds the mutex not held and answers 101034. */
    EXPECT(zvcmUnlockMutex(mtx) == 0 && zvcmUnlockMutex(mtx) == 0 && zvcmUnlockMutex(mtx) == 101034);
    EXPECT(zvcmDestroyCondVariable(cdv) == 0 && zvcmDestroyMutex(mtx) == 0);
}

/* Buffers, datasets and tensors; card memory on the current device. */
static void data(uint32_t dev)
{
    zvcmDataBuffer onCard = NULL, onHost = NULL, got = NULL;
    zvcmDataset buffers = NULL, tensors = NULL;
    zvcmTensor tensor = NULL, other = NULL, back = NULL;
    /* The shape is 2×3. Entries past ndims are ignored, so the trailing zeros do not count. */
    zvcmShape shape = {2, {2, 3, 0, 0, 0, 0}}, seen;
    zvcmDeviceInfo info;
    uint64_t card = 0, value = 0;
    void* host = NULL;
    void* storage = NULL;
    uint32_t count = 0, type = 0;
    int32_t mode = -1;
    /* static because the tensor other keeps pointing into it. Six bytes hold the 2×3 UINT8
       elements. */
    static uint8_t mine[6];

    /* A 64-byte card block on the current device and a 64-byte host block. Both are handed to
       buffers below and given back by zvcmDestroyDatasetAll, not by the test. */
    EXPECT(zvcmMalloc(64, &card) == 0);
    EXPECT(zvcmMallocHost(64, &host) == 0 && host != NULL);
    /* A buffer made from the context takes its device index from the current device, which the
       next check compares with dev. */
    EXPECT(zvcmCreateDataBufferFromContext(ZVCM_DEVICE_CARD, card, 64, &onCard) == 0);
    EXPECT(zvcmGetDataBufferDeviceInfo(onCard, &info) == 0 && info.dev == 14 && info.devIdx == dev);
    /* The buffer starts empty and is then pointed at the host block. Its kind, host, makes the
       teardown free it with zvcmFreeHost. */
    EXPECT(zvcmCreateDataBuffer((zvcmDeviceInfo){1, 0}, 0, 0, &onHost) == 0);
    EXPECT(zvcmUpdateDataBuffer(onHost, (zvcmDeviceInfo){1, 0}, addr(host), 64) == 0);
    EXPECT(zvcmGetDataBufferAddr(onHost, &value) == 0 && value == addr(host));
    EXPECT(zvcmGetDataBufferSize(onHost, &value) == 0 && value == 64);
    EXPECT(zvcmCreateDataset(zvcmDM_BUFFER, &buffers) == 0);
    EXPECT(zvcmAddDatasetBuffer(buffers, onCard) == 0 && zvcmAddDatasetBuffer(buffers, onHost) == 0);
    EXPECT(zvcmGetDatasetBufferCount(buffers, &count) == 0 && count == 2);
    EXPECT(zvcmGetDatasetBuffer(buffers, 1, &got) == 0 && got == onHost);
    EXPECT(zvcmGetDatasetMode(buffers, &mode) == 0 && mode == zvcmDM_BUFFER);
    EXPECT(zvcmSetDatasetUserCtx(buffers, 42) == 0 && zvcmGetDatasetUserCtx(buffers, &value) == 0 && value == 42);
    /* Frees the card block, the host block, both buffers and the dataset. */
    EXPECT(zvcmDestroyDatasetAll(buffers) == 0);
    /* The teardown already gave the host block back, so freeing it again answers Bad host memory
       (101024). */
    EXPECT(zvcmFreeHost(host) == 101024);

    /* FLOAT16 over 2×3 gives 6 × 2 = 12 bytes of card storage. */
    EXPECT(zvcmCreateTensor((zvcmDeviceInfo){ZVCM_DEVICE_CARD, dev}, &shape, zvcmDT_FLOAT16, &tensor) == 0);
    EXPECT(zvcmGetTensorSize(tensor, &value) == 0 && value == 12);
    EXPECT(zvcmGetTensorDataHandle(tensor, &storage) == 0 && storage != NULL);
    /* The type now reads back as FLOAT32. */
    EXPECT(zvcmSetTensorDataType(tensor, zvcmDT_FLOAT32) == 0 && zvcmGetTensorDataType(tensor, &type) == 0 &&
           type == zvcmDT_FLOAT32);
    /* Only the first dimension, 2, stays in force. The same shape is reused for the host tensor
       below. */
    shape.ndims = 1;
    EXPECT(zvcmSetTensorShape(tensor, &shape) == 0 && zvcmGetTensorShape(tensor, &seen) == 0 && seen.ndims == 1);
    EXPECT(zvcmGetTensorDeviceInfo(tensor, &info) == 0 && info.dev == 14);
    /* Two UINT8 elements over the static array, given with offset 0. */
    EXPECT(zvcmCreateTensorWithDataHandle((zvcmDeviceInfo){1, 0}, &shape, zvcmDT_UINT8, mine, 0, &other) == 0);
    /* The data handle moves one byte in. The second and third bytes still lie inside mine. */
    EXPECT(zvcmSetTensorDataHandle(other, mine + 1, 0) == 0);
    EXPECT(zvcmCreateDataset(zvcmDM_TENSOR, &tensors) == 0);
    EXPECT(zvcmAddDatasetTensor(tensors, tensor) == 0 && zvcmAddDatasetTensor(tensors, other) == 0);
    EXPECT(zvcmGetDatasetTensorCount(tensors, &count) == 0 && count == 2);
    EXPECT(zvcmGetDatasetTensor(tensors, 0, &back) == 0 && back == tensor);
    /* Clearing empties the dataset without destroying its tensors, which are destroyed separately
       afterwards. */
    EXPECT(zvcmClearDataset(tensors) == 0 && zvcmGetDatasetTensorCount(tensors, &count) == 0 && count == 0);
    EXPECT(zvcmDestroyDataset(tensors) == 0);
    EXPECT(zvcmDestroyTensor(tensor) == 0 && zvcmDestroyTensor(other) == 0);
    /* got is reused for a buffer that is made and destroyed at once. */
    EXPECT(zvcmCreateDataBuffer((zvcmDeviceInfo){1, 0}, 0, 0, &got) == 0 && zvcmDestroyDataBuffer(got) == 0);
}

static void real(void)
{
    uint32_t dev = 0, hostIdx = 0;
    int32_t render = -1, video = -1;
    zvcmContext ctx = NULL, cur = NULL;
    uint64_t a = 0, b = 0, inout = 0, stream = 0;
    uint8_t out[256], back[256];
    unsigned i;
    zvcmEvent evt = NULL;
    zvcmOpInfo ops = NULL, own = NULL;
    char name[16];
    /* Laid out as a count followed by an entries pointer. zvcmGetZoneInfo fills it and
       zvcmFreeZoneInfo gives it back. */
    struct {
        uint32_t count;
        void* entries;
    } zone = {0, NULL};
    uint32_t runOut = 0;
    /* Names the op file. Setting a device loads it, and the explicit load below reads it again
       into a set of its own. */
    const char* opFile = getenv("KESTRELON_VDSP_OP");

    EXPECT(zvcmInitialize(NULL) == 0);
    /* Before any device is set, the answer is Bad device and the index written is 0xFFFFFFFF. */
    EXPECT(zvcmGetDevice(&dev) == 101013 && dev == 0xFFFFFFFFu);
    EXPECT(zvcmSetDevice(1) == 0);
    EXPECT(zvcmGetDevice(&dev) == 0 && dev == 1);
    /* On this host, device 1's host and video indices are both 1. */
    EXPECT(zvcmGetDeviceIdInfo(1, &hostIdx, &render, &video) == 0 && hostIdx == 1 && video == 1);
    /* The new context becomes the thread's current one. */
    EXPECT(zvcmCreateContext(1, &ctx) == 0 && zvcmGetCurrentContext(&cur) == 0 && cur == ctx);
    EXPECT(zvcmSetCurrentContext(ctx) == 0);

    /* Operators of the op file, loaded when the device was set. */
    EXPECT(zvcmGetElfOpInfo(&ops) == 0 && zvcmOpInfoGetOpCount(ops) == 3 && zvcmOpInfoGetOpDevice(ops) == 1);
    /* The registry holds the set loaded when device 1 was set: three operators, all on device 1.
       The first name must start with op_fn_ and fit 16 bytes, and it is then looked up by name. */
    EXPECT(zvcmOpInfoGetOpNameByIndex(ops, 0, name, sizeof name) == 0 && strncmp(name, "op_fn_", 6) == 0);
    EXPECT(zvcmOpInfoIsValid(ops, name) == 1 && zvcmOpInfoGetOpAddress(ops, name) != 0);
    /* A set of its own from the same file, separate from the registry's. Its operators are
       destroyed and then its handle is deleted, each answering 0. */
    EXPECT(opFile != NULL && zvcmLoadCustomizedOps(opFile, &own) == 0 && zvcmOpInfoGetOpCount(own) == 3);
    EXPECT(zvcmOpInfoDestroyOp(own) == 0 && zvcmOpInfoDelete(own) == 0);

    /* Card memory: a round trip through two blocks, a fill, the other kinds. */
    for (i = 0; i < sizeof out; ++i) out[i] = (uint8_t)(i * 13 + 5);
    /* out holds i × 13 + 5 in 8 bits; byte 20, for example, is 265 mod 256 = 9. Each copy passes
       the block through a and then b. */
    EXPECT(zvcmMalloc(sizeof out, &a) == 0 && zvcmMalloc(sizeof out, &b) == 0);
    EXPECT(zvcmMemcpy(addr(out), a, sizeof out, zvcmMK_HOST_TO_DEVICE) == 0);
    EXPECT(zvcmMemcpy(a, b, sizeof out, zvcmMK_DEVICE_TO_DEVICE) == 0);
    /* Only the value's low byte, 0x77, fills the first four bytes of b. */
    EXPECT(zvcmMemset(b, 0x100 | 0x77, 4) == 0);
    memset(back, 0, sizeof back);
    EXPECT(zvcmMemcpy(b, addr(back), sizeof back, zvcmMK_DEVICE_TO_HOST) == 0);
    /* Bytes 0 to 3 carry the fill. Bytes 4 to 255 must still match what went through a into b. */
    EXPECT(back[0] == 0x77 && back[3] == 0x77 && memcmp(back + 4, out + 4, sizeof out - 4) == 0);
    EXPECT(zvcmCreateEvent(0, &evt) == 0);
    /* The real runtime lacks asynchronous copies and fills, which answer 999991, Not implemented. */
    EXPECT(zvcmMemcpyAsync(a, addr(back), 16, zvcmMK_DEVICE_TO_HOST, evt) == 999991);
    EXPECT(zvcmMemsetAsync(a, 0, 16, evt) == 999991);
    EXPECT(zvcmMemcpyDevicesAsync(a, 1, b, 0, 16, evt) == 999991);
    EXPECT(zvcmDestroyEvent(evt) == 0);
    EXPECT(zvcmMallocModelInOut(64, &inout) == 0 && zvcmFreeModelInOut(inout) == 0);
    EXPECT(zvcmMallocStream(64, &stream) == 0 && zvcmFreeStream(stream) == 0);
    /* Zone 2 must list at least one entry before it is given back. */
    EXPECT(zvcmGetZoneInfo(2, &zone) == 0 && zone.count > 0 && zvcmFreeZoneInfo(&zone) == 0);

    /* A copy to the other die (setting it makes it the thread's device). */
    EXPECT(zvcmSetDevice(0) == 0);
    {
        /* Allocated on die 0, now the current device. */
        uint64_t onZero = 0;
        EXPECT(zvcmMalloc(64, &onZero) == 0);
        /* Copies 64 bytes from a on die 1 to onZero on die 0, in the order source address and die,
           then destination address and die. */
        EXPECT(zvcmMemcpyDevices(a, 1, onZero, 0, 64) == 0);
        memset(back, 0, sizeof back);
        EXPECT(zvcmMemcpy(onZero, addr(back), 64, zvcmMK_DEVICE_TO_HOST) == 0 && memcmp(back, out, 64) == 0);
        EXPECT(zvcmFree(onZero) == 0);
        /* Setting device 0 loaded its operators too: the registry's set of
         * the current device. */
        EXPECT(zvcmGetElfOpInfo(&own) == 0 && own != ops && zvcmOpInfoGetOpDevice(own) == 0);
        /* Gives back the reference to die 0's set taken just above. */
        EXPECT(zvcmOpInfoDelete(own) == 0);
    }
    /* Makes the context on device 1 current again, so a and b are freed on the die that gave them. */
    EXPECT(zvcmSetCurrentContext(ctx) == 0);
    EXPECT(zvcmFree(a) == 0 && zvcmFree(b) == 0);

    /* Stream runs with records the runtime refuses. */
    EXPECT(zvcmRunStreamSync(0, 0, &runOut) != 0);
    /* Zeroed records are refused by the runtime; only a nonzero answer is required. */
    EXPECT(zvcmRunStreamWithOpInfoSync(0, 0, 0, &runOut) != 0);
    EXPECT(zvcmRunStream(NULL) != 0);
    EXPECT(zvcmRunStreamWithOpInfo(NULL, 0, 0) != 0);

    /* The data checks run on device 1, the context's device. */
    data(1);
    synchronisation();

    /* The second destroy finds the context gone and answers 101012. */
    EXPECT(zvcmDestroyContext(ctx) == 0 && zvcmDestroyContext(ctx) == 101012);
    /* Gives back the reference to device 1's set taken from the registry. */
    EXPECT(zvcmOpInfoDelete(ops) == 0);
    /* Both dies were set, so both are reset before the last stop. */
    EXPECT(zvcmResetDevice(1) == 0 && zvcmResetDevice(0) == 0);
    EXPECT(zvcmUninitialize() == 0);
}

static void absent(void)
{
    /* The outputs are preset so the checks can see that a missing entry leaves them untouched. */
    uint32_t dev = 0, hostIdx = 55;
    int32_t render = -5, video = -5;
    void* host = NULL;
    uint64_t card = 0;
    struct {
        uint32_t count;
        void* entries;
    } zone = {0, NULL};
    EXPECT(zvcmInitialize(NULL) == 0);
    EXPECT(zvcmSetDevice(0) == 0);
    EXPECT(zvcmGetDevice(&dev) == 0 && dev == 0);
    /* The missing entry answers 999991 and writes none of the three outputs. */
    EXPECT(zvcmGetDeviceIdInfo(0, &hostIdx, &render, &video) == 999991 && hostIdx == 55 && render == -5);
    /* Card allocation still hands out a nonzero address. */
    EXPECT(zvcmMalloc(16, &card) == 0 && card != 0);
    EXPECT(zvcmMallocModelInOut(16, &card) == 0);
    /* These entries are absent here and answer 999991. */
    EXPECT(zvcmMallocStream(16, &card) == 999991);
    EXPECT(zvcmGetZoneInfo(2, &zone) == 999991);
    EXPECT(zvcmRunStream(NULL) == 999991);
    /* A copy between devices answers 0 on this runtime. */
    EXPECT(zvcmMemcpyDevices(0x10, 0, 0x20, 1, 8) == 0);
    EXPECT(zvcmMallocHost(32, &host) == 0 && host != NULL && zvcmFreeHost(host) == 0);
    EXPECT(zvcmUninitialize() == 0);
}

static void failing(const char* code)
{
    /* The code that every runtime entry returns, read in decimal. Each call that reaches the
       runtime must answer it unchanged. */
    const uint32_t rc = (uint32_t)strtoul(code, NULL, 10);
    uint32_t dev = 0, hostIdx = 55;
    int32_t render = -5, video = -5;
    EXPECT(zvcmInitialize(NULL) == 0);
    EXPECT(zvcmSetDevice(0) == 101013) /* the runtime refused to start it */;
    /* The refused set leaves no device, so the index is written as 0xFFFFFFFF. */
    EXPECT(zvcmGetDevice(&dev) == 101013 && dev == 0xFFFFFFFFu);
    /* The outputs stay untouched on failure. */
    EXPECT(zvcmGetDeviceIdInfo(0, &hostIdx, &render, &video) == rc && hostIdx == 55);
    EXPECT(zvcmMemset(0x1000, 0, 8) == rc);
    EXPECT(zvcmRunStream(NULL) == rc);
    EXPECT(zvcmFreeZoneInfo(&dev) == rc);
    EXPECT(zvcmUninitialize() == 0);
}

int main(int argc, char** argv)
{
    /* With no argument the mode is empty and ends in the usage message. */
    const char* mode = argc > 1 ? argv[1] : "";
    /* The library and synchronisation checks run in every mode, before any runtime is started. */
    library();
    synchronisation();
    if (strcmp(mode, "real") == 0) {
        real();
    } else if (strcmp(mode, "absent") == 0) {
        absent();
    } else if (strcmp(mode, "failing") == 0 && getenv("ZVCM_TEST_RT_RC") != NULL) {
        /* The failing mode needs ZVCM_TEST_RT_RC; without it the run counts as a usage error. */
        failing(getenv("ZVCM_TEST_RT_RC"));
    } else {
        fprintf(stderr, "usage: %s real|absent|failing\n", argv[0]);
        /* Exit status 2 tells a usage error apart from failed expectations, which give 1. */
        return 2;
    }
    if (failures != 0) fprintf(stderr, "%d unexpected answers\n", failures);
    return failures == 0 ? 0 : 1;
}
