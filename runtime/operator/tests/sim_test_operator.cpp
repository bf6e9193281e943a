// Operators on the simulator: programs made from the synthetic operator
// image are registered, relocated and loaded (the card memory holds the
// relocated image byte for byte) and expose their functions; operators
// created, loaded and destroyed by name, counted by reference; the
// refusals with their codes and what reaches the driver.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "op_test_image.h"
#include "rt_device.h"
#include "rt_operator.h"
#include "zv_test_case.h"
#include "zvccrt.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;
using devtest::Requests;
using optest::ImageOptions;
using optest::MakeOperatorImage;
using optest::OperatorImage;

// Formats a request number as lowercase hex with a 0x prefix, the spelling that Requests is given
// to count in the simulator trace; 24 bytes hold "0x", 16 hex digits and the terminator.
std::string Request(unsigned long number)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", number);
    return text;
}
// Each request string is built once, during static initialisation, from the driver's request
// macros; the tests only ever search for these strings as substrings of a trace.
const std::string kRegister = Request(ZVCC_REGISTER_OPERATOR);
const std::string kUnregister = Request(ZVCC_UNREGISTER_OPERATOR);
const std::string kLoad = Request(ZVCC_LOAD_OPERATOR);
const std::string kShmreAlloc = Request(ZVCC_SHMRE_ALLOC);
const std::string kShmreFree = Request(ZVCC_SHMRE_FREE);

// A 32-character hex id; the vdsp test expects the trace to show it as four 32-bit words, and %x
// drops the leading zero of the first word (0x1234567).
const char kId[] = "0123456789abcdef0011223344556677";

// True if any log line taken now contains text; Open also takes the lines once to discard what
// init logged, so a check covers only lines logged since the previous take.
bool Logged(const std::string& text) { return !rt_test::LinesWith(rt_test::TakeLogLines(), text).empty(); }

// The operator record of an id on device 0 (no reference taken).
const operator_info* Record(const char* id)
{
    // With no device 0 in the list, the function returns nullptr before any key is built into a
    // lookup.
    device_info* d = g_dev_list_find(0);
    operator_key key;
    // The key is zeroed so the bytes after the id are defined for the lookup; snprintf cuts an id
    // longer than key.id and always terminates it.
    std::memset(&key, 0, sizeof key);
    std::snprintf(key.id, sizeof key.id, "%s", id);
    return d == nullptr ? nullptr : static_cast<const operator_info*>(d->ops.find_operator(d, &key));
}

std::vector<uint8_t> CardBytes(uint64_t addr, uint32_t size)
{
    // On a failed copy only a non-fatal expectation fails, and the zero-filled vector is still
    // returned to the caller.
    std::vector<uint8_t> out(size);
    EXPECT_EQ(zvccrt_memcpy(0, reinterpret_cast<void*>(addr), size, out.data(), ZVCCRT_DEVICE_TO_HOST), 0u);
    return out;
}

// Opens device 0 per test and closes it in TearDown; every test must call Open first.
class Operators : public DeviceTest {
protected:
    void Open(const std::string& host)
    {
        // Load applies the host configuration before init, so it decides the device type and the
        // driver's answers.
        Load(host);
        ASSERT_EQ(zvccrt_init(0), 0u);
        // The trace and log are cleared after init, so request counts and log checks see only what
        // the test itself causes.
        zvsim::ClearTrace();
        rt_test::TakeLogLines();
    }
    void TearDown() override { zvccrt_deinit(0); }

    // Creates a program from the image; checks the card memory, the version
    // record and every function; returns the trace.
    std::string CreateAndCheck(const OperatorImage& image, uint32_t kind, uint64_t expect_dst_zone_base,
                               uint64_t expect_dst_zone_size)
    {
        zvccrt_op_version version;
        // Zeroed first so the byte comparison below sees no stale bytes where create leaves fields
        // unset.
        std::memset(&version, 0, sizeof version);
        EXPECT_EQ(zvccrt_program_create(0, image.file.data(), image.file.size(), kId, kind, &version), 0u);
        const std::string trace = zvsim::Trace();
        // The whole version struct must equal, byte for byte, the record the synthetic image
        // carries.
        EXPECT_EQ(std::memcmp(&version, optest::VersionRecord().data(), sizeof version), 0);
        const operator_info* op = Record(kId);
        if (op == nullptr) {
            ADD_FAILURE() << "no operator record";
            return trace;
        }
        EXPECT_EQ(op->image_size, optest::kImageSize);
        // The image must lie wholly in [base, base + size); for example, a base of 0x08000000 and
        // a size of 64 MiB allow a dst up to 0x0C000000 - kImageSize.
        const uint64_t dst = rt_operator_place(op).dst;
        EXPECT_GE(dst, expect_dst_zone_base);
        EXPECT_LE(dst + optest::kImageSize, expect_dst_zone_base + expect_dst_zone_size);
        // The card holds the image as relocated for this op_addr; op_addr is printed in hex when
        // the check fails.
        EXPECT_EQ(CardBytes(dst, optest::kImageSize), image.Memory(op->op_addr)) << std::hex << op->op_addr;
        char line[96];
        std::snprintf(line, sizeof line, "op_addr=0x%x size=0x%x dst=0x%llx", op->op_addr, optest::kImageSize,
                      static_cast<unsigned long long>(dst));
        // The load line in the trace must name the same op_addr, image size and destination.
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;

        for (uint32_t i = 0; i < image.options.functions; ++i) {
            uint32_t value = 0;
            // A function is looked up as "<id>/<function name>".
            const std::string name = std::string(kId) + "/" + optest::FunctionName(i);
            EXPECT_EQ(zvccrt_program_get_function(0, name.c_str(), &value), 0u) << name;
            EXPECT_EQ(value, OperatorImage::FunctionValue(op->op_addr, i)) << name;
        }
        zvccrt_function_list list = {0, nullptr};
        EXPECT_EQ(zvccrt_program_get_function_list(0, kId, &list), 0u);
        std::map<std::string, uint32_t> listed;
        // Records have a fixed size that depends on kind: the value is in the first 4 bytes, and
        // the name starts at offset 4 for kind 0 and at offset 8 otherwise; record i starts at i *
        // RecordSize(kind).
        const size_t record = optest::RecordSize(kind);
        for (uint32_t i = 0; i < list.count; ++i) {
            const uint8_t* r = static_cast<const uint8_t*>(list.records) + i * record;
            uint32_t value;
            // memcpy reads the value without assuming the record is aligned.
            std::memcpy(&value, r, 4);
            listed[reinterpret_cast<const char*>(r + (kind == 0 ? 4 : 8))] = value;
        }
        EXPECT_EQ(list.count, image.options.functions);
        for (uint32_t i = 0; i < image.options.functions; ++i) {
            // operator[] inserts 0 for a name missing from the list, so a missing function fails
            // this comparison unless its expected value is 0.
            EXPECT_EQ(listed[optest::FunctionName(i)], OperatorImage::FunctionValue(op->op_addr, i));
        }
        EXPECT_EQ(zvccrt_program_free_function_list(&list), 0u);
        // Freeing the list resets records to nullptr.
        EXPECT_EQ(list.records, nullptr);
        return trace;
    }
};

TEST_F(Operators, VdspProgramIsRelocatedLoadedAndFindsItsFunctions)
{
    Open(Host({""}));
    ImageOptions o;
    o.functions = 6;
    const OperatorImage image = MakeOperatorImage(o);
    // Kind 0 on the default device; the image must land in the 64 MiB zone starting at 0x08000000.
    const std::string trace = CreateAndCheck(image, 0, 0x08000000, 64 << 20);
    EXPECT_EQ(Requests(trace, kRegister), 1) << trace;
    EXPECT_EQ(Requests(trace, kLoad), 1);
    EXPECT_EQ(Requests(trace, kShmreAlloc), 0);  // a device of type 0 loads straight into the operator's memory
    // The register request carries the kind, the id as four words and the size 0x20000.
    EXPECT_NE(trace.find("kind=0 id=0x1234567:0x89abcdef:0x112233:0x44556677 size=0x20000"), std::string::npos)
        << trace;
    // The DSP sees the operator in zone 2's firmware window.
    const operator_info* op = Record(kId);
    const auto* base = static_cast<const dev_base*>(zvccrt_get_device_base(0));
    // op_addr keeps dev_addr's offset into the bank; for example, dev_addr = bank base + 0x1000
    // gives op_addr = entry + 0x1000.
    EXPECT_EQ(op->op_addr, op->dev_addr - PACKED(base->zones[2].banks[0].base) + PACKED(base->zones[2].entry));

    zvsim::ClearTrace();
    EXPECT_EQ(zvccrt_program_destroy(0, kId), 0u);
    EXPECT_EQ(Requests(zvsim::Trace(), kUnregister), 1);
    // Preset to 7 so the check below proves the failing lookup writes 0.
    uint32_t value = 7;
    // Once the operator is destroyed, a lookup of its function fails with 500088.
    EXPECT_EQ(zvccrt_program_get_function(0, (std::string(kId) + "/op_fn_0").c_str(), &value), 500088u);
    EXPECT_EQ(value, 0u);
}

TEST_F(Operators, OdspProgramOnATypeTwoDeviceLoadsThroughItsZoneThreeBlock)
{
    // The "kx9" host gives a type-two device, which loads through a shared-memory block; the
    // expected zone spans 0x20000000 up to 0xC0000000.
    Open(Host({""}, "kx9"));
    ImageOptions o;
    o.kind = 1;
    const OperatorImage image = MakeOperatorImage(o);
    const std::string trace = CreateAndCheck(image, 1, 0x20000000, 0xA0000000ull);
    EXPECT_EQ(Requests(trace, kShmreAlloc), 1) << trace;
    const operator_info* op = Record(kId);
    const auto* base = static_cast<const dev_base*>(zvccrt_get_device_base(0));
    // A kind-1 operator maps into zone 4 in the same way a kind-0 operator maps into zone 2.
    EXPECT_EQ(op->op_addr, op->dev_addr - PACKED(base->zones[4].banks[0].base) + PACKED(base->zones[4].entry));
    // The shared block and the operator's device address differ, so the block is a separate
    // allocation.
    EXPECT_NE(op->share_addr, op->dev_addr);

    zvsim::ClearTrace();
    EXPECT_EQ(zvccrt_program_destroy(0, kId), 0u);
    const std::string after = zvsim::Trace();
    EXPECT_EQ(Requests(after, kUnregister), 1) << after;
    // Destroy releases both the registration and the shared block.
    EXPECT_EQ(Requests(after, kShmreFree), 1);
}

TEST_F(Operators, AnotherProgramOfTheSameIdKeepsTheFirstFunctionTable)
{
    Open(Host({""}));
    // The default image has three functions, as the list count below shows.
    const OperatorImage first = MakeOperatorImage();
    ImageOptions o;
    o.functions = 5;
    const OperatorImage second = MakeOperatorImage(o);
    zvccrt_op_version version;
    ASSERT_EQ(zvccrt_program_create(0, first.file.data(), first.file.size(), kId, 0, &version), 0u);
    ASSERT_EQ(zvccrt_program_create(0, second.file.data(), second.file.size(), kId, 0, &version), 0u);
    zvccrt_function_list list = {0, nullptr};
    ASSERT_EQ(zvccrt_program_get_function_list(0, kId, &list), 0u);
    // The second create leaves the table at three entries, not five.
    EXPECT_EQ(list.count, 3u);
    zvccrt_program_free_function_list(&list);
    uint32_t value = 0;
    // op_fn_4 exists only in the second image, so it is not found (500002).
    EXPECT_EQ(zvccrt_program_get_function(0, (std::string(kId) + "/op_fn_4").c_str(), &value), 500002u);
    // Two references: the first destroy keeps the operator registered.
    zvsim::ClearTrace();
    EXPECT_EQ(zvccrt_program_destroy(0, kId), 0u);
    EXPECT_EQ(Requests(zvsim::Trace(), kUnregister), 0);
    EXPECT_EQ(zvccrt_program_destroy(0, kId), 0u);
    // The trace is not cleared after the first destroy, so this count is the total of both
    // destroys.
    EXPECT_EQ(Requests(zvsim::Trace(), kUnregister), 1);
}

TEST_F(Operators, VersionOf87BytesOnlyWarns)
{
    Open(Host({""}));
    ImageOptions o;
    o.version_bytes = 87;
    const OperatorImage image = MakeOperatorImage(o);
    zvccrt_op_version version;
    // Filled with 0xCD so the check below proves create leaves the struct unwritten when the
    // version section is 87 bytes.
    std::memset(&version, 0xCD, sizeof version);
    EXPECT_EQ(zvccrt_program_create(0, image.file.data(), image.file.size(), kId, 0, &version), 0u);
    EXPECT_TRUE(Logged("zvccrt_program_create, can not get dsp version info."));
    EXPECT_EQ(version.version, 0xCDCDCDCDu);
    uint32_t value = 0;
    // The functions are still usable despite the warning.
    EXPECT_EQ(zvccrt_program_get_function(0, (std::string(kId) + "/op_fn_1").c_str(), &value), 0u);
}

// A program that fails after its registration is unregistered and
// forgotten; one that fails before or at it keeps its reference (a destroy
// releases it).
struct Failure : zvtest::NamedCase<Failure> {
    // Image options for MakeOperatorImage.
    ImageOptions options;
    bool strip_segments;  // no program headers
    // Kind passed to zvccrt_program_create.
    uint32_t kind;
    // Expected return code.
    uint32_t code;
    // Expected number of register and unregister requests in the trace.
    int registers, unregisters;
    // A substring one of the logged lines must contain.
    const char* log;
};

class ProgramFailure : public Operators, public testing::WithParamInterface<Failure> {};

TEST_P(ProgramFailure, GivesItsCodeAndReleasesWhatItRegistered)
{
    const Failure& c = GetParam();
    Open(Host({""}));
    std::vector<uint8_t> file = MakeOperatorImage(c.options).file;
    if (c.strip_segments) {
        const uint32_t zero = 0;
        // A zero e_phoff in the ELF32 header leaves the loader no program headers to find.
        std::memcpy(&file[offsetof(Elf32_Ehdr, e_phoff)], &zero, 4);
    }
    zvccrt_op_version version;
    EXPECT_EQ(zvccrt_program_create(0, file.data(), file.size(), kId, c.kind, &version), c.code);
    const std::string trace = zvsim::Trace();
    EXPECT_TRUE(Logged(c.log)) << c.log;
    EXPECT_EQ(Requests(trace, kRegister), c.registers) << trace;
    EXPECT_EQ(Requests(trace, kUnregister), c.unregisters) << trace;
    // The record is gone exactly when create unregistered it.
    EXPECT_EQ(Record(kId) == nullptr, c.unregisters == 1);
    uint32_t value = 0;
    EXPECT_NE(zvccrt_program_get_function(0, (std::string(kId) + "/op_fn_0").c_str(), &value), 0u);
    // Destroy returns 0 both when it drops a kept reference and when no record is left, so either
    // way no record remains afterwards.
    EXPECT_EQ(zvccrt_program_destroy(0, kId), 0u);
    EXPECT_EQ(Record(kId), nullptr);
}

Failure Fail(const char* name, ImageOptions o, bool strip, uint32_t kind, uint32_t code, int registers, int unregisters,
             const char* log)
{
    Failure f;
    f.name = name;
    f.options = o;
    f.strip_segments = strip;
    f.kind = kind;
    f.code = code;
    f.registers = registers;
    f.unregisters = unregisters;
    f.log = log;
    return f;
}

std::vector<Failure> Failures()
{
    ImageOptions many, odsp73, type36;
    // 201 functions is one more than the 200 the error message talks about.
    many.functions = 201;
    odsp73.kind = 1;
    odsp73.functions = 1;
    // A function table of 73 bytes for a kind-1 image.
    odsp73.table_bytes = 73;
    // Adds a text relocation of type 36, which the loader refuses.
    type36.extra_text_reloc = 36;
    const ImageOptions plain;
    // Failures after registration give 500089 and one unregister; a missing segment fails before
    // registering; kind 2 is refused by the driver (500088) and keeps its record until destroy.
    return {
        Fail("more_than_200_functions", many, false, 0, 500089, 1, 1, "Input op buffer is not enough!"),
        Fail("odsp_table_of_73_bytes", odsp73, false, 1, 500089, 1, 1, "ODSP, Op struct number in elf file is wrong!"),
        Fail("vdsp_table_as_odsp", plain, false, 1, 500089, 1, 1, "ODSP, Op struct number in elf file is wrong!"),
        Fail("unknown_relocation", type36, false, 0, 500089, 1, 1, "zvccrt_program_create, can not load operator."),
        Fail("no_program_headers", plain, true, 0, 500089, 0, 0, "Can not find segment info in this elf!"),
        Fail("kind_2", plain, false, 2, 500088, 1, 0, "ioctl ZVCC_REGISTER_OPERATOR operator id: "),
    };
}

// Each instance is named after its Failure::name.
INSTANTIATE_TEST_SUITE_P(Images, ProgramFailure, testing::ValuesIn(Failures()), zvtest::CaseName());

TEST_F(Operators, ProgramCallsRefuseBadArguments)
{
    Open(Host({""}));
    const OperatorImage image = MakeOperatorImage();
    zvccrt_op_version version;
    const void* img = image.file.data();
    const uint64_t n = image.file.size();
    // A null image, a null id, a null version or a zero size each give 500002; an unknown device
    // gives 500020.
    EXPECT_EQ(zvccrt_program_create(0, nullptr, n, kId, 0, &version), 500002u);
    EXPECT_EQ(zvccrt_program_create(0, img, n, nullptr, 0, &version), 500002u);
    EXPECT_EQ(zvccrt_program_create(0, img, n, kId, 0, nullptr), 500002u);
    EXPECT_EQ(zvccrt_program_create(0, img, 0, kId, 0, &version), 500002u);
    EXPECT_EQ(zvccrt_program_create(5, img, n, kId, 0, &version), 500020u);
    EXPECT_TRUE(Logged("device:5, zvccrt_program_create error : "));
    // None of the refused calls reached the driver.
    EXPECT_EQ(Requests(zvsim::Trace(), kRegister), 0);

    ASSERT_EQ(zvccrt_program_create(0, img, n, kId, 0, &version), 0u);
    uint32_t value = 0;
    const std::string id(kId);
    // One lookup per row: the name, the expected code and a substring that must be logged.
    struct {
        std::string name;
        uint32_t code;
        const char* log;
    } lookups[] = {
        {id + "/", 500087, "op_name is null. "},
        {id + "/op_fn_0/0", 500087, "operator_name error. "},
        {"", 500087, "operator_name error. "},
        {"ffff/op_fn_0", 500088, "zvccrt_program_get_function error : Failed to create operator"},
        {id + "/op_fn_9", 500002, "func_name: op_fn_9, can not be find the operator in op list."},
        {id + "/" + std::string(40, 'x'), 500002, "can not be find the operator in op list."},
    };
    for (const auto& l : lookups) {
        // Preset to 99 so each row proves the failed lookup writes 0.
        value = 99;
        EXPECT_EQ(zvccrt_program_get_function(0, l.name.c_str(), &value), l.code) << l.name;
        EXPECT_EQ(value, 0u) << l.name;
        EXPECT_TRUE(Logged(l.log)) << l.name;
    }
    // A null output pointer or an unknown device is refused before any lookup takes place.
    EXPECT_EQ(zvccrt_program_get_function(0, (id + "/op_fn_0").c_str(), nullptr), 500002u);
    EXPECT_EQ(zvccrt_program_get_function(3, (id + "/op_fn_0").c_str(), &value), 500020u);
    zvccrt_function_list list = {0, nullptr};
    EXPECT_EQ(zvccrt_program_get_function_list(0, "ffff", &list), 500088u);
    EXPECT_TRUE(Logged("zvccrt_program_get_function_list error : Failed to create operator"));
    EXPECT_EQ(zvccrt_program_get_function_list(0, kId, nullptr), 500002u);
    EXPECT_EQ(zvccrt_program_free_function_list(nullptr), 500002u);
    // A name with colons is refused (500087), while an unknown id only logs and still returns 0.
    EXPECT_EQ(zvccrt_program_destroy(0, "a:b:1"), 500087u);
    EXPECT_EQ(zvccrt_program_destroy(0, "ffff"), 0u);
    EXPECT_TRUE(Logged("operator_info is not found"));
}

TEST_F(Operators, ARecordOfAnotherKindHasNoFunctions)
{
    Open(Host({""}));
    const OperatorImage image = MakeOperatorImage();
    zvccrt_op_version version;
    // The driver refuses kind 2; the record keeps the reference the call took.
    ASSERT_EQ(zvccrt_program_create(0, image.file.data(), image.file.size(), "abcd", 2, &version), 500088u);
    uint32_t value = 0;
    // Lookups on a kind-2 record fail with 500002 and log a dsp type error.
    EXPECT_EQ(zvccrt_program_get_function(0, "abcd/op_fn_0", &value), 500002u);
    EXPECT_TRUE(Logged("device:0, zvccrt_program_get_function error : dsp type error."));
    zvccrt_function_list list = {0, nullptr};
    EXPECT_EQ(zvccrt_program_get_function_list(0, "abcd", &list), 500002u);
    EXPECT_TRUE(Logged("device:0, zvccrt_program_get_function_list error : dsp type error."));
    // A list request that fails leaves records null.
    EXPECT_EQ(list.records, nullptr);
    EXPECT_EQ(zvccrt_program_destroy(0, "abcd"), 0u);
    EXPECT_EQ(Record("abcd"), nullptr);
}

// ---------------------------------------------------------- operators by name
struct Flavour : zvtest::NamedCase<Flavour> {
    // Create, load and destroy calls of one flavour, all with the same shapes.
    uint32_t (*create)(uint32_t, const char*, uint32_t, uint32_t*);
    uint32_t (*load)(uint32_t, const char*, uint64_t, uint32_t);
    uint32_t (*destroy)(uint32_t, const char*);
    // Zone whose firmware window op_addr maps into.
    uint32_t zone;
    // Kind expected in the operator record.
    uint32_t kind;
    // Name label expected in the create log line.
    const char* label;
};

class NamedOperators : public Operators, public testing::WithParamInterface<Flavour> {};

TEST_P(NamedOperators, AreCreatedLoadedAndDestroyedByReference)
{
    const Flavour& f = GetParam();
    Open(Host({""}));
    const auto* base = static_cast<const dev_base*>(zvccrt_get_device_base(0));
    uint32_t addr = 0;
    // The record is found under "abcd" below, so the part after the slash is not part of the key.
    ASSERT_EQ(f.create(0, "abcd/any", 0x10000, &addr), 0u);
    // The log prints the size in decimal: 0x10000 is 65536.
    EXPECT_TRUE(Logged(std::string("[device:0]  ") + f.label + ":abcd/any  size: 65536 ."));
    const operator_info* op = Record("abcd");
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->kind, f.kind);
    EXPECT_EQ(addr, op->op_addr);
    // addr and dev_addr sit at the same offset from the zone's entry and from its bank base.
    EXPECT_EQ(addr - PACKED(base->zones[f.zone].entry), op->dev_addr - PACKED(base->zones[f.zone].banks[0].base));
    // Because of the equal offsets above, this holds only if dev_addr - bank base is a multiple of
    // 64 KiB.
    EXPECT_EQ(addr % 0x10000, PACKED(base->zones[f.zone].entry) % 0x10000);

    std::vector<uint8_t> bytes(0x10000);
    // Bytes i * 13 + 5 mod 256 (5, 18, 31, ...), so a shifted or short copy does not match.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    zvsim::ClearTrace();
    // The source is passed as a host address in a 64-bit integer.
    ASSERT_EQ(f.load(0, "abcd", reinterpret_cast<uint64_t>(bytes.data()), 0x10000), 0u);
    EXPECT_EQ(CardBytes(op->dev_addr, 0x10000), bytes);
    char line[64];
    std::snprintf(line, sizeof line, "op_addr=0x%x size=0x10000 dst=0x%llx", addr,
                  static_cast<unsigned long long>(op->dev_addr));
    EXPECT_NE(zvsim::Trace().find(line), std::string::npos) << zvsim::Trace();

    // Refused loads: larger than the operator, an unreadable source, no such operator, a bad name.
    EXPECT_EQ(f.load(0, "abcd", reinterpret_cast<uint64_t>(bytes.data()), 0x10001), 500089u);
    EXPECT_EQ(f.load(0, "abcd", 16, 0x100), 500089u);
    EXPECT_TRUE(Logged("ioctl ZVCC_LOAD_OPERATOR "));
    // An unknown id gives 500088, a colon name 500087 and an unknown device 500020.
    EXPECT_EQ(f.load(0, "beef", reinterpret_cast<uint64_t>(bytes.data()), 0x100), 500088u);
    EXPECT_EQ(f.load(0, "abcd:x:1", reinterpret_cast<uint64_t>(bytes.data()), 0x100), 500087u);
    EXPECT_EQ(f.load(4, "abcd", reinterpret_cast<uint64_t>(bytes.data()), 0x100), 500020u);

    // A second create registers again and holds a second reference.
    uint32_t again = 0;
    ASSERT_EQ(f.create(0, "abcd", 0x10000, &again), 0u);
    // A second create of the same name returns the same address.
    EXPECT_EQ(again, addr);
    zvsim::ClearTrace();
    EXPECT_EQ(f.destroy(0, "abcd"), 0u);
    // Two references are held, so the first destroy sends no unregister and the load below still
    // works.
    EXPECT_EQ(Requests(zvsim::Trace(), kUnregister), 0);
    EXPECT_EQ(f.load(0, "abcd", reinterpret_cast<uint64_t>(bytes.data()), 0x100), 0u);
    EXPECT_EQ(f.destroy(0, "abcd"), 0u);
    // The trace was not cleared after the first destroy, so this single unregister is the total of
    // both destroys.
    EXPECT_EQ(Requests(zvsim::Trace(), kUnregister), 1);
    // Once the last reference is gone, loads fail with 500088.
    EXPECT_EQ(f.load(0, "abcd", reinterpret_cast<uint64_t>(bytes.data()), 0x100), 500088u);
    EXPECT_EQ(f.destroy(0, "abcd"), 0u);  // unknown: logged, still 0
    EXPECT_TRUE(Logged("operator_info is not found"));
    // A name with semicolons is refused (500087).
    EXPECT_EQ(f.destroy(0, "a;b;2"), 500087u);
}

TEST_P(NamedOperators, RefusedRegistrationDropsTheReference)
{
    const Flavour& f = GetParam();
    Open(Host({""}));
    uint32_t addr = 5;
    EXPECT_EQ(f.create(0, "abcd", 0, &addr), 500088u);  // the driver refuses an empty image
    // On failure the output address is reset to 0.
    EXPECT_EQ(addr, 0u);
    EXPECT_TRUE(Logged("can not register_operator_bin."));
    // After the refused registration the reference is dropped and no record is left.
    EXPECT_EQ(Record("abcd"), nullptr);
    // An empty name and a name with two slashes give 500087, a null output 500002 and an unknown
    // device 500020, with the create function of the flavour's kind named in the log.
    EXPECT_EQ(f.create(0, "", 0x10000, &addr), 500087u);
    EXPECT_EQ(f.create(0, "a/b/3", 0x10000, &addr), 500087u);
    EXPECT_TRUE(Logged("operator_name error. "));
    EXPECT_EQ(f.create(0, "abcd", 0x10000, nullptr), 500002u);
    EXPECT_EQ(f.create(9, "abcd", 0x10000, &addr), 500020u);
    EXPECT_TRUE(Logged(std::string("device:9, ") +
                       (f.kind == 0 ? "zvccrt_create_operator" : "zvccrt_create_odsp_operator") + " error : "));
    // Only the empty-image create reached the driver.
    EXPECT_EQ(Requests(zvsim::Trace(), kRegister), 1);
}

Flavour Named(const char* name, decltype(Flavour::create) c, decltype(Flavour::load) l, decltype(Flavour::destroy) d,
              uint32_t zone, uint32_t kind, const char* label)
{
    Flavour f;
    f.name = name;
    f.create = c;
    f.load = l;
    f.destroy = d;
    f.zone = zone;
    f.kind = kind;
    f.label = label;
    return f;
}

// vdsp maps into zone 2 as kind 0, and odsp into zone 4 as kind 1.
INSTANTIATE_TEST_SUITE_P(Kinds, NamedOperators,
                         testing::Values(Named("vdsp", zvccrt_create_operator, zvccrt_load_operator,
                                               zvccrt_destroy_operator, 2, 0, "operator_name"),
                                         Named("odsp", zvccrt_create_odsp_operator, zvccrt_load_odsp_operator,
                                               zvccrt_destroy_odsp_operator, 4, 1, "odsp_operator_name")),
                         zvtest::CaseName());

TEST_F(Operators, ResetBeforeRegistrationIsOnlyWarned)
{
    // The host reports register status 3, which the runtime logs as a reset before registration
    // and does not treat as an error.
    Open(Host({"{\"register_status\": 3}"}));
    uint32_t addr = 0;
    EXPECT_EQ(zvccrt_create_operator(0, "abcd", 0x10000, &addr), 0u);
    EXPECT_TRUE(Logged("[device:0] reseted before register operator bin."));
    const OperatorImage image = MakeOperatorImage();
    zvccrt_op_version version;
    EXPECT_EQ(zvccrt_program_create(0, image.file.data(), image.file.size(), kId, 0, &version), 0u);
    // Logged took the lines at the first check, so this match is the program create logging the
    // warning again.
    EXPECT_TRUE(Logged("[device:0] reseted before register operator bin."));
}

TEST_F(Operators, ClosingTheDeviceUnregistersEveryOperator)
{
    Open(Host({""}, "kx9"));
    uint32_t addr = 0;
    ASSERT_EQ(zvccrt_create_operator(0, "abcd", 0x10000, &addr), 0u);
    ASSERT_EQ(zvccrt_create_odsp_operator(0, "beef", 0x20000, &addr), 0u);
    // A type-2 device: the second registration of an id keeps its block when the image fits.
    ASSERT_EQ(zvccrt_create_operator(0, "abcd", 0x10000, &addr), 0u);
    // Three creates but two allocations, because the second "abcd" reuses its block.
    EXPECT_EQ(Requests(zvsim::Trace(), kShmreAlloc), 2);
    zvsim::ClearTrace();
    zvccrt_deinit(0);
    const std::string trace = zvsim::Trace();
    // One unregister for each distinct id; abcd's two references do not double it.
    EXPECT_EQ(Requests(trace, kUnregister), 2) << trace;
    EXPECT_GE(Requests(trace, kShmreFree), 2) << trace;  // the operators' blocks (and the allocators' chunks)
    // Re-opened so that TearDown's deinit runs on an initialised device.
    ASSERT_EQ(zvccrt_init(0), 0u);
}

}  // namespace
