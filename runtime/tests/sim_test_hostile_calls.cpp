// Every export of libzvccrt called the way a careless or hostile caller would:
// NULL pointers, zero and huge sizes and counts, unknown ids, handles that were
// destroyed or released, and calls before the device is opened and after it
// was closed. Each row names the export, the case and the status the call must
// return; every call comes back within a second, and nothing else happens (no
// signal, no sanitizer report, no leak: the suite runs under ASan + UBSan).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "op_test_image.h"
#include "zvccrt.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;

// Statuses the rows expect. Each row compares its call's result with one of these exactly, so a
// status the runtime changes shows up as a failed row named by its export and case. kOk also
// serves as the "matched" result of Text and of the rows that test a pointer or a void call.
constexpr uint32_t kOk = 0;
// The status for a NULL pointer, a zero size or count, an alignment that is not a power of two,
// and other arguments refused before any work is done.
constexpr uint32_t kArgument = 500002;
constexpr uint32_t kNoNode = 500006;
constexpr uint32_t kNoSimulation = 500007;
constexpr uint32_t kDevice = 500020;
constexpr uint32_t kStorage = 500021;
constexpr uint32_t kOffset = 500022;
constexpr uint32_t kModelMemory = 500040;
constexpr uint32_t kShare = 500041;
constexpr uint32_t kWeight = 500042;
constexpr uint32_t kInout = 500044;
constexpr uint32_t kVideo = 500045;
constexpr uint32_t kStreamMemory = 500046;
constexpr uint32_t kHost = 500047;
constexpr uint32_t kToDevice = 500048;
constexpr uint32_t kFromDevice = 500049;
constexpr uint32_t kModelName = 500080;
constexpr uint32_t kModel = 500081;
constexpr uint32_t kNode = 500082;
constexpr uint32_t kStream = 500085;
constexpr uint32_t kRun = 500086;
constexpr uint32_t kOpName = 500087;
constexpr uint32_t kOpCreate = 500088;
constexpr uint32_t kOpLoad = 500089;
// The last code of the runtime's status range. The error_string row for kLast + 1 expects
// "undefined error", and zvccrt_dlc_simulation_free of an unknown key is expected to return this
// code itself.
constexpr uint32_t kLast = 500124;
// The all-ones 32-bit value, read as -1. It has the same bits as kHuge32 but is named for its
// meaning: zvccrt_get_malloc_addr returns it for a weight key it does not know.
constexpr uint32_t kMinusOne = 0xFFFFFFFFu;

// The largest values of each width, passed as sizes, counts, ids, kinds and keys to reach any
// overflow or bound check at its far end.
constexpr uint32_t kHuge32 = 0xFFFFFFFFu;
constexpr uint64_t kHuge64 = ~0ull;
// A card address inside zone 3 of the simulated die, one past its end, and
// one inside SSRAM bank 0.
constexpr uintptr_t kCard = 0x20000000u;
// kPastCard - 16 with 64 bytes starts inside the card and ends past it: 0xBFFFFFF0 + 64 =
// 0xC0000030, which is 48 bytes beyond the end. The runtime must therefore check the end of a
// range and not just its start.
constexpr uintptr_t kPastCard = 0xC0000000u;
constexpr uintptr_t kSsram = 0xE0000000u;

// The fixture's model and node share this name. Rows change the part before the slash ("other/a",
// "none/a") to reach a model that does not exist, or the part after it ("net/zz") to reach an
// unknown node.
const char kName[] = "net/a";

// What the rows' calls read and write: arguments and out values.
struct Scratch {
    // Per-core sizes, all set to 256 by ResetScratch. Rows that pass a core count above 64 with
    // this array can only stay clear of an out-of-bounds read under ASan if the call refuses the
    // count before reading that far.
    uint32_t sizes[64] = {};
    // One per-core size of the largest 32-bit value, for the row asking for more SSRAM than the
    // die has.
    uint32_t huge_sizes[1] = {0xFFFFFFFFu};
    // Out values the calls write. They are zeroed by ResetScratch and shared by every row, so a
    // value one row writes can be seen by the next.
    uint32_t u32;
    uint64_t u64;
    int32_t i32;
    int count;
    void* ptr;
    // Per-core keys, all set to one value by ResetScratch. offsets is left zeroed.
    uint64_t keys[64];
    uint64_t offsets[64];
    // A host buffer used as a copy source or destination, as parameter bytes and as an image that
    // does not parse. Its 4096 bytes bound every size a row may let the runtime actually read or
    // write.
    alignas(8) uint8_t buf[4096];
    zvccrt_device_id_info id_info;
    zvccrt_dev_properties props;
    addr_ext ext;
    zvccrt_zone_info zones;
    zvccrt_function_list list;
    zvccrt_op_version version;
    zvccrt_model_bin_entry bin;
    zvccrt_vdsp_ops vdsp;
    hw_global_params global;
    hw_pipeline_params pipeline;
    zvccrt_layer_desc desc;
    zvccrt_stream_param stream;
    zvccrt_run_record run;
    zvccrt_run_record run6;           // on a stream that was destroyed
    uint64_t inout_key;               // the fixture's input of 256 bytes
    zvccrt_run_item many_subs;        // more sub-buffers than its parameters hold
    hw_pipeline_params far_pipeline;  // a layer the node does not have
    zvccrt_layer_desc far_desc;       // a pipeline id beyond 0xFFFF
    // The one well-formed run item: 64 parameter bytes from buf with no sub-buffers. The good runs
    // and the count cases use it, so that only the count is wrong.
    zvccrt_run_item item;
    // 0xFFFFFFF0 bytes is 16 short of 2^32, so any header added to it in 32-bit arithmetic wraps.
    // The row expects kStreamMemory all the same.
    zvccrt_run_item huge_item;
    zvccrt_run_item big_item;  // below 4 GiB, beyond the stream memory
    // A NULL parameter pointer with a non-zero size. Its rows expect kArgument, with nothing read
    // from address 0.
    zvccrt_run_item null_item;
    // A copy between dies 0 and 1, which the HostileCalls fixture loads as two hosts. With neither
    // open it must give kDevice.
    zvccrt_die2die_copy copy;
    zvccrt_die2die_copy far_copy;
    // Dies 7 and 8, which the fixture does not have.
    zvccrt_die2die_copy lost_copy;
    // 300 + 1 + 300 = 601 characters, far beyond the 32 a model name is cut to according to the
    // create_model row.
    std::string long_name;
    // A well-formed operator image. The "unknown kind" row uses it so that the image passes and
    // only the kind can be refused.
    std::vector<uint8_t> image;  // a well-formed operator image
};
// The rows' calls are captureless lambdas turned into plain function pointers, so they reach their
// arguments only through objects with static storage like this one.
Scratch g;

// Called by every test's SetUp, so each test starts from the same arguments whatever the previous
// test's rows wrote.
void ResetScratch()
{
    // Value-initialising Scratch zeroes every field that has no initialiser of its own, the
    // structs included, before the loops below fill the arrays.
    g = Scratch();
    // 256 bytes per core. The weight and input that OpenWithHandles makes from these are the
    // 256-byte objects the copy rows overrun with 257 bytes.
    for (uint32_t& s : g.sizes) s = 256;
    for (uint64_t& k : g.keys) k = 0xA00000000000ull;
    // Stream 5, with no callback and no user data: the stream OpenWithHandles creates and the run
    // records below aim at.
    g.stream = zvccrt_stream_param{5, 0, 0, 0, nullptr, nullptr};
    // As RunOn in the stream fixture shows, word[2] of a run record names the stream the run goes
    // to.
    g.run.word[2] = 5;
    // Stream 6 is created and destroyed in DestroyedAndReleasedHandles before any row uses this
    // record.
    g.run6.word[2] = 6;
    g.item = zvccrt_run_item{ZVCCRT_OP_NO_SUB_BUFFERS, 0, 0, g.buf, 64, nullptr, 0};
    // Parameter bytes the caller cannot have: the runtime must refuse them
    // before reading any.
    g.huge_item = zvccrt_run_item{ZVCCRT_OP_NO_SUB_BUFFERS, 0, 0, g.buf, 0xFFFFFFF0u, nullptr, 0};
    // 0x7FFFFFF0 is 2147483632 bytes, below half the 32-bit range. Its row therefore covers an
    // oversize item that is nowhere near the wrap that huge_item sits at.
    g.big_item = zvccrt_run_item{ZVCCRT_OP_NO_SUB_BUFFERS, 0, 0, g.buf, 0x7FFFFFF0u, nullptr, 0};
    // Same as item but with a NULL parameter pointer.
    g.null_item = zvccrt_run_item{ZVCCRT_OP_NO_SUB_BUFFERS, 0, 0, nullptr, 64, nullptr, 0};
    // Static, so the pointer stored in many_subs stays valid after ResetScratch returns and across
    // every row. Only this one sub-buffer exists behind it.
    static zvccrt_sub_buffer sub{nullptr, 0};
    // Op kind 3 is the kind the thread test gives sub-buffers to. The count claims 0xFFFFFFFF
    // sub-buffers against 64 parameter bytes and a single element, so the runtime must refuse it
    // from the sizes before walking the array.
    g.many_subs = zvccrt_run_item{3, 0, 0, g.buf, 64, &sub, kHuge32};
    // A pipeline index the node does not have. Its row expects kOk and nothing changed, not a
    // refusal.
    g.far_pipeline.pipeline = kHuge32;
    // 0x10000 is one past 0xFFFF, the first pipeline id that no longer fits in 16 bits. Its row
    // expects status 500001.
    g.far_desc.pipeline = 0x10000;
    // Source and destination are the same card address in zone 3. Which die each side is on comes
    // from the first two fields.
    g.copy = zvccrt_die2die_copy{0, 1, 64, 0, kCard, kCard};
    g.far_copy = zvccrt_die2die_copy{0, 1, 64, 0, 1ull << 40, kCard};
    // Unknown dies on both sides: the row expects kDevice before any address is looked at.
    g.lost_copy = zvccrt_die2die_copy{7, 8, 64, 0, kCard, kCard};
    // Used twice in HostileRows, in order. The malloc_weight row runs first and finds no model
    // under the cut name. Only later does the create_model row make one from it, so swapping those
    // rows would change what the first one meets.
    g.long_name = std::string(300, 'n') + "/" + std::string(300, 'k');
    // Built fresh for each test, so the bytes a row passes are never left over from an earlier
    // test.
    g.image = optest::MakeOperatorImage().file;
}

// A text result as a status: 0 when it is the expected text (or both NULL).
uint32_t Text(const char* got, const char* want)
{
    if (got == nullptr || want == nullptr) return got == want ? 0 : 1;
    // Any difference in the text, including a shorter or longer string, gives 1.
    return std::strcmp(got, want) == 0 ? 0 : 1;
}

// zvccrt_memcpy takes its card side as a pointer, so a card address is cast to void* without being
// dereferenced on the host.
void* CardPtr(uintptr_t a) { return reinterpret_cast<void*>(a); }

// One case of the tables. fn is the name Covered compares with the export list, so it must be the
// export the call really exercises.
struct Row {
    const char* fn;    // the export called
    const char* what;  // the case
    uint32_t expect;
    // A plain function pointer, which is why ROW's lambdas capture nothing.
    uint32_t (*call)();
};

// #fn stringifies the export for the row's name. The call goes through __VA_ARGS__ so that its
// commas are not read as extra macro arguments.
#define ROW(fn, what, expect, ...)            \
    Row                                       \
    {                                         \
#fn, what, expect, []() -> uint32_t { \
            return __VA_ARGS__;               \
        }                                     \
    }
// A row whose call runs on a DLC memory simulation made for it by `create`
// (whose failure is the row's status) and destroyed after it.
#define ROW_IN_SIMULATION(fn, what, expect, create, ...)                               \
    Row                                                                                \
    {                                                                                  \
#fn, what, expect, []() -> uint32_t {                                          \
            const uint32_t made = (create);                                            \
            const uint32_t rc = made != 0 ? made : static_cast<uint32_t>(__VA_ARGS__); \
            zvccrt_dlc_simulation_destroy();                                           \
            return rc;                                                                 \
        }                                                                              \
    }

// Runs every row: its status, and its time (under a second each).
void RunRows(const std::vector<Row>& rows)
{
    // Every row runs even after a failure, because EXPECT (not ASSERT) is used. Rows run in table
    // order, so a row that creates or destroys something changes the state every later row meets.
    for (const Row& r : rows) {
        // Failures are labelled with the export and the case, since all rows share the lines
        // below.
        SCOPED_TRACE(std::string(r.fn) + ": " + r.what);
        // steady_clock cannot jump with the wall clock, so the bound below measures only the call
        // itself.
        const auto start = std::chrono::steady_clock::now();
        const uint32_t got = r.call();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(got, r.expect);
        // The one-second bound per row catches calls that hang or wait out a long time-out on a
        // refused argument. The time-out 0 rows must come back at once.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
    }
}

// The exported names, as the version script lists them.
std::set<std::string> Exports()
{
    // The version script is found from ZV_SOURCE_DIR. Without it the set is empty, and
    // TheTablesCoverEveryExport then stops at its size check instead of passing with nothing to
    // compare.
    const char* src = std::getenv("ZV_SOURCE_DIR");
    std::set<std::string> names;
    if (src == nullptr) return names;
    // A file that cannot be opened fails the first read, so the loop does not run and the set
    // stays empty.
    std::ifstream map(std::string(src) + "/runtime/zvccrt.map");
    std::string word;
    bool global = false;
    // Reads the script word by word at whitespace, so a name is only recognised when its semicolon
    // follows it directly, as in "zvccrt_init;".
    while (map >> word) {
        // Names count only between "global:" and "local:". A wildcard such as "*;" under local is
        // therefore never taken as an export.
        if (word == "global:") {
            global = true;
        } else if (word == "local:") {
            global = false;
        } else if (global && word.size() > 1 && word.back() == ';') {
            names.insert(word.substr(0, word.size() - 1));
        }
    }
    return names;
}

// The set of names a table covers. Repeated rows for one export collapse to a single entry.
std::set<std::string> Covered(const std::vector<Row>& rows)
{
    std::set<std::string> fns;
    for (const Row& r : rows) fns.insert(r.fn);
    return fns;
}

// ------------------------------------------------------------------ rows
// Every export with arguments that would do on an open device 0: the device
// is not open (never yet, or no longer).
std::vector<Row> UnopenedRows()
{
    // Run both before device 0 is ever opened and after it has been opened with handles and
    // closed, so every status here must be the same in both states.
    return {
        ROW(zvccrt_error_string, "code 500002", kOk, Text(zvccrt_error_string(kArgument), "Incorrect argument")),
        ROW(zvccrt_init, "a device the host does not have", kDevice, zvccrt_init(9)),
        ROW(zvccrt_deinit, "device never opened", kOk, zvccrt_deinit(0)),
        ROW(get_version, "text", kOk,
            Text(get_version(), "libzvccrt.so 1.1.0 rel_beta_2_1 63f95fbd Wed 31 Jan 2024 18:17:53")),
        ROW(get_ai_version, "text", kOk, get_ai_version() != nullptr ? kOk : 1),
        ROW(get_shm_version, "text", kOk, Text(get_shm_version(), "7.0.0")),
        ROW(zvccrt_get_device_base, "not open", kOk, zvccrt_get_device_base(0) == nullptr ? kOk : 1),
        ROW(zvccrt_get_device_id_info, "not open", kDevice, zvccrt_get_device_id_info(0, &g.id_info)),
        ROW(zvccrt_get_current_pid, "not open", kDevice, zvccrt_get_current_pid(0, &g.u32)),
        ROW(zvccrt_get_process_status, "not open", kDevice, zvccrt_get_process_status(0, 1, &g.u32)),
        ROW(zvccrt_get_fw_status, "not open", kDevice, zvccrt_get_fw_status(0, &g.u32)),
        ROW(zvccrt_get_dev_properties, "not open", kDevice, zvccrt_get_dev_properties(0, &g.props)),
        ROW(zvccrt_get_dev_count, "needs no open device", kOk, zvccrt_get_dev_count(&g.count)),
        ROW(zvccrt_malloc_ddr_share, "not open", kDevice, zvccrt_malloc_ddr_share(0, 0, 64, &g.u32)),
        ROW(zvccrt_free_ddr_share, "not open", kDevice, zvccrt_free_ddr_share(0, kCard)),
        ROW(zvccrt_malloc_inout, "not open", kDevice, zvccrt_malloc_inout(0, 0, 64, &g.u32)),
        ROW(zvccrt_free_inout, "not open", kDevice, zvccrt_free_inout(0, kCard)),
        ROW(zvccrt_malloc_video, "not open", kDevice, zvccrt_malloc_video(0, 0, 64, &g.u32)),
        ROW(zvccrt_free_video, "not open", kDevice, zvccrt_free_video(0, kCard)),
        ROW(zvccrt_malloc_video_32bit, "not open", kDevice, zvccrt_malloc_video_32bit(0, 0, 64, &g.u64)),
        ROW(zvccrt_free_video_32bit, "not open", kDevice, zvccrt_free_video_32bit(0, kCard)),
        ROW(zvccrt_malloc_stream, "not open", kDevice, zvccrt_malloc_stream(0, 0, 64, &g.u32)),
        ROW(zvccrt_free_stream, "not open", kDevice, zvccrt_free_stream(0, kCard)),
        // Without a device the host buffer is ordinary memory.
        Row{"zvccrt_malloc_host", "not open: ordinary memory, given back", kOk,
            []() -> uint32_t {
                // Without an open device the host buffer is expected to be ordinary memory. It is
                // given back to the same export so that ASan sees no leak.
                const uint32_t rc = zvccrt_malloc_host(0, 64, &g.ptr);
                // The status of whichever call fails first: the allocation's if it failed,
                // otherwise the free's.
                return rc != kOk ? rc : zvccrt_free_host(0, g.ptr);
            }},
        ROW(zvccrt_free_host, "not open, a pointer it never gave", kOk, zvccrt_free_host(0, g.buf)),
        ROW(zvccrt_memcpy, "not open", kDevice, zvccrt_memcpy(0, g.buf, 64, CardPtr(kCard), ZVCCRT_HOST_TO_DEVICE)),
        ROW(zvccrt_memset, "not open", kDevice, zvccrt_memset(0, kCard, 0, 64)),
        ROW(zvccrt_get_video_reserver_ddr, "not open", kDevice, zvccrt_get_video_reserver_ddr(0, &g.ext)),
        ROW(zvccrt_query_bar_addr, "not open", kDevice, zvccrt_query_bar_addr(0, kCard, &g.u32)),
        ROW(zvccrt_get_zone_info, "not open", kDevice, zvccrt_get_zone_info(0, 0, &g.zones)),
        ROW(zvccrt_free_zone_info, "nothing in it", kOk, zvccrt_free_zone_info(&g.zones)),
        ROW(zvccrt_get_storage_type, "not open", ZVCCRT_STORAGE_NONE, zvccrt_get_storage_type(0, kCard)),
        ROW(zvccrt_is_ddr, "needs no device", 1, zvccrt_is_ddr(0xA00000000000ull)),
        ROW(zvccrt_create_operator, "not open", kDevice, zvccrt_create_operator(0, "abcd", 0x10000, &g.u32)),
        ROW(zvccrt_load_operator, "not open", kDevice,
            zvccrt_load_operator(0, "abcd", reinterpret_cast<uint64_t>(g.buf), 64)),
        ROW(zvccrt_destroy_operator, "not open", kDevice, zvccrt_destroy_operator(0, "abcd")),
        ROW(zvccrt_create_odsp_operator, "not open", kDevice, zvccrt_create_odsp_operator(0, "abcd", 0x10000, &g.u32)),
        ROW(zvccrt_load_odsp_operator, "not open", kDevice,
            zvccrt_load_odsp_operator(0, "abcd", reinterpret_cast<uint64_t>(g.buf), 64)),
        ROW(zvccrt_destroy_odsp_operator, "not open", kDevice, zvccrt_destroy_odsp_operator(0, "abcd")),
        ROW(zvccrt_program_create, "not open", kDevice,
            zvccrt_program_create(0, g.buf, sizeof g.buf, "abcd", 0, &g.version)),
        ROW(zvccrt_program_get_function, "not open", kDevice, zvccrt_program_get_function(0, "abcd/fn", &g.u32)),
        ROW(zvccrt_program_get_function_list, "not open", kDevice,
            zvccrt_program_get_function_list(0, "abcd", &g.list)),
        ROW(zvccrt_program_free_function_list, "nothing in it", kOk, zvccrt_program_free_function_list(&g.list)),
        ROW(zvccrt_program_destroy, "not open", kDevice, zvccrt_program_destroy(0, "abcd")),
        ROW(zvccrt_malloc_weight, "not open", kDevice, zvccrt_malloc_weight(0, kName, 0x100000000000ull, 1, g.sizes)),
        ROW(zvccrt_copy_weight, "not open", kDevice, zvccrt_copy_weight(0, kName, 0x100000000000ull, g.buf, 64, 0)),
        ROW(zvccrt_malloc_inout_model, "not open", kDevice, zvccrt_malloc_inout_model(0, kName, 1, g.sizes, &g.u64)),
        ROW(zvccrt_free_inout_model, "not open", kDevice, zvccrt_free_inout_model(0, kName, 0xA00000000000ull)),
        ROW(zvccrt_copy_inout_model, "not open", kDevice,
            zvccrt_copy_inout_model(0, kName, 0xA00000000000ull, 0, g.buf, 64, 0)),
        ROW(zvccrt_dlc_new_pipeline_group_set, "not open", kDevice, zvccrt_dlc_new_pipeline_group_set(0, kName)),
        ROW(zvccrt_malloc_dlc, "not open", kDevice, zvccrt_malloc_dlc(0, kName, 1, g.sizes, -1, 1, &g.u64)),
        ROW(zvccrt_free_dlc, "not open", kDevice, zvccrt_free_dlc(0, kName, 0x900000000000ull)),
        ROW(zvccrt_reset_dlc, "not open", kDevice, zvccrt_reset_dlc(0, kName)),
        ROW(zvccrt_malloc_batch_model, "not open", kDevice, zvccrt_malloc_batch_model(0, kName, 1)),
        ROW(zvccrt_malloc_weight_in_ssram, "not open", kDevice, zvccrt_malloc_weight_in_ssram(0, kName, 0, 1, g.sizes)),
        ROW(zvccrt_malloc_model_bin, "not open", kDevice, zvccrt_malloc_model_bin(0, kName, 64, &g.bin)),
        ROW(zvccrt_free_model_bin, "not open", kDevice, zvccrt_free_model_bin(0, kName, 0x04000000u)),
        ROW(zvccrt_get_malloc_addr, "not open", kDevice, zvccrt_get_malloc_addr(0, kName, 0x900000000000ull, &g.u32)),
        ROW(zvccrt_dlc_simulation_create, "not open", kDevice, zvccrt_dlc_simulation_create(0, 0, 0)),
        ROW_IN_SIMULATION(zvccrt_dlc_simulation_create_for_build_model_suit, "needs no device", kOk,
                          zvccrt_dlc_simulation_create_for_build_model_suit(0, 0x200000), kOk),
        ROW(zvccrt_dlc_simulation_destroy, "no simulation", kNoSimulation, zvccrt_dlc_simulation_destroy()),
        ROW(zvccrt_dlc_simulation_reset, "no simulation", kNoSimulation, zvccrt_dlc_simulation_reset()),
        ROW(zvccrt_dlc_simulation_new_pipeline_group_set, "no simulation", kNoSimulation,
            zvccrt_dlc_simulation_new_pipeline_group_set()),
        ROW(zvccrt_dlc_simulation_alloc, "no simulation", kNoSimulation,
            zvccrt_dlc_simulation_alloc(1, g.sizes, 1, &g.u64)),
        ROW(zvccrt_dlc_simulation_alloc_weight_in_ssram, "no simulation", kNoSimulation,
            zvccrt_dlc_simulation_alloc_weight_in_ssram(1, g.sizes)),
        ROW(zvccrt_dlc_simulation_free, "no simulation", kNoSimulation, zvccrt_dlc_simulation_free(0)),
        ROW(zvccrt_dlc_simulation_max_batch_size_get, "no simulation", kNoSimulation,
            zvccrt_dlc_simulation_max_batch_size_get(&g.u32)),
        ROW(zvccrt_dlc_simulation_active_size_get, "no simulation", kNoSimulation,
            zvccrt_dlc_simulation_active_size_get(&g.u32)),
        ROW(zvccrt_create_model, "not open", kDevice, zvccrt_create_model(0, kName)),
        ROW(zvccrt_create_model_node, "not open", kDevice, zvccrt_create_model_node(0, kName, 0, 0, 0)),
        ROW(zvccrt_destroy_model, "not open: nothing to drop", kOk, zvccrt_destroy_model(0, kName)),
        ROW(zvccrt_destroy_model_node, "not open: nothing to drop", kOk, zvccrt_destroy_model_node(0, kName)),
        ROW(zvccrt_set_fp16_throttle_flag, "not open: no such node", kNode, zvccrt_set_fp16_throttle_flag(0, kName, 1)),
        ROW(zvccrt_set_model_ready, "not open", kDevice, zvccrt_set_model_ready(0, kName)),
        ROW(zvccrt_model_schedule, "not open", kDevice, zvccrt_model_schedule(0, kName)),
        ROW(zvccrt_load_model, "not open", kDevice, zvccrt_load_model(0, kName)),
        ROW(zvccrt_run_model, "not open", kDevice, zvccrt_run_model(0, kName, 100, &g.i32)),
        ROW(zvccrt_model_addr, "not open", kDevice, zvccrt_model_addr(0, kName, &g.u64)),
        ROW(zvccrt_model_get_batchsize, "not open", kDevice, zvccrt_model_get_batchsize(0, kName, &g.u32)),
        ROW(zvccrt_model_global_params, "not open", kDevice, zvccrt_model_global_params(0, kName, &g.global)),
        ROW(zvccrt_model_pipeline_params, "not open", kDevice, zvccrt_model_pipeline_params(0, kName, &g.pipeline)),
        ROW(zvccrt_layer_split, "not open", kDevice, zvccrt_layer_split(0, kName, 1, 0, g.keys, g.offsets, 1, &g.desc)),
        ROW(zvccrt_isa2csr, "no current model node", kNoNode, zvccrt_isa2csr(0, 0, g.buf, 1)),
        ROW(zvccrt_create_stream, "not open", kDevice, zvccrt_create_stream(0, &g.stream)),
        ROW(zvccrt_destroy_stream, "not open", kDevice, zvccrt_destroy_stream(0, 5)),
        ROW(zvccrt_async_run_stream, "not open", kDevice, zvccrt_async_run_stream(0, &g.run, &g.item, 1)),
        ROW(zvccrt_sync_run_stream, "not open", kDevice, zvccrt_sync_run_stream(0, &g.item, 1, 100, &g.u32)),
        ROW(zvccrt_run_stream, "not open", kDevice, zvccrt_run_stream(0, &g.run)),
        ROW(zvccrt_run_stream_sync, "not open", kDevice, zvccrt_run_stream_sync(0, 0x1000, 100, &g.u32)),
        ROW(zvccrt_copy_die2die, "neither die open", kDevice, zvccrt_copy_die2die(&g.copy)),
        ROW(zvccrt_get_vdsp_ops, "not open", kDevice, zvccrt_get_vdsp_ops(0, kName, &g.vdsp)),
        ROW(zvccrt_free_vdsp_ops, "nothing in it", kOk, (zvccrt_free_vdsp_ops(&g.vdsp), kOk)),
    };
}

// Device 0 open with model node "net/a", stream 5 and operator "abcd" made:
// bad pointers, sizes, counts and ids.
std::vector<Row> HostileRows()
{
    // Run on the state OpenWithHandles made: device 0 and die 1 open, model and node "net/a", node
    // "net/twin", stream 5 and operator "abcd". Several rows change that state (the stream id in
    // use, the cut long name, the destroy rows), so their place in the order matters.
    return {
        // status texts and set-up
        ROW(zvccrt_error_string, "largest code", kOk, Text(zvccrt_error_string(kHuge32), "undefined error")),
        ROW(zvccrt_error_string, "a code of the range without text", kOk, Text(zvccrt_error_string(500009), nullptr)),
        ROW(zvccrt_error_string, "one past the range", kOk, Text(zvccrt_error_string(kLast + 1), "undefined error")),
        ROW(zvccrt_init, "largest id", kDevice, zvccrt_init(kHuge32)),
        ROW(zvccrt_deinit, "unknown id", kOk, zvccrt_deinit(kHuge32)),
        // device information
        ROW(zvccrt_get_device_base, "unknown id", kOk, zvccrt_get_device_base(kHuge32) == nullptr ? kOk : 1),
        ROW(zvccrt_get_device_id_info, "NULL out", kArgument, zvccrt_get_device_id_info(0, nullptr)),
        ROW(zvccrt_get_device_id_info, "unknown id", kDevice, zvccrt_get_device_id_info(kHuge32, &g.id_info)),
        ROW(zvccrt_get_current_pid, "NULL out", kArgument, zvccrt_get_current_pid(0, nullptr)),
        ROW(zvccrt_get_process_status, "NULL out", kArgument, zvccrt_get_process_status(0, 1, nullptr)),
        ROW(zvccrt_get_process_status, "unknown device", kDevice, zvccrt_get_process_status(7, 1, &g.u32)),
        ROW(zvccrt_get_fw_status, "NULL out", kArgument, zvccrt_get_fw_status(0, nullptr)),
        ROW(zvccrt_get_dev_properties, "NULL out", kArgument, zvccrt_get_dev_properties(0, nullptr)),
        ROW(zvccrt_get_dev_count, "NULL out", kArgument, zvccrt_get_dev_count(nullptr)),
        // card memory
        ROW(zvccrt_malloc_ddr_share, "size 0", kArgument, zvccrt_malloc_ddr_share(0, 0, 0, &g.u32)),
        ROW(zvccrt_malloc_ddr_share, "NULL out", kArgument, zvccrt_malloc_ddr_share(0, 0, 64, nullptr)),
        ROW(zvccrt_malloc_ddr_share, "more than the card has", kShare, zvccrt_malloc_ddr_share(0, 0, kHuge32, &g.u32)),
        ROW(zvccrt_free_ddr_share, "address 0", kArgument, zvccrt_free_ddr_share(0, 0)),
        ROW(zvccrt_free_ddr_share, "never allocated", kOk, zvccrt_free_ddr_share(0, 0x30000000u)),
        ROW(zvccrt_malloc_inout, "size 0", kInout, zvccrt_malloc_inout(0, 0, 0, &g.u32)),
        ROW(zvccrt_malloc_inout, "NULL out", kArgument, zvccrt_malloc_inout(0, 0, 64, nullptr)),
        ROW(zvccrt_malloc_inout, "above the ODMA boundary", kInout, zvccrt_malloc_inout(0, 0, kHuge32, &g.u32)),
        ROW(zvccrt_free_inout, "address 0", kArgument, zvccrt_free_inout(0, 0)),
        ROW(zvccrt_free_inout, "never allocated", kOk, zvccrt_free_inout(0, 0x30000000u)),
        ROW(zvccrt_malloc_video, "alignment not a power of two", kArgument, zvccrt_malloc_video(0, 3, 64, &g.u32)),
        ROW(zvccrt_malloc_video, "size 0", kArgument, zvccrt_malloc_video(0, 0, 0, &g.u32)),
        ROW(zvccrt_malloc_video, "NULL out", kArgument, zvccrt_malloc_video(0, 0, 64, nullptr)),
        ROW(zvccrt_malloc_video, "more than the card has", kVideo, zvccrt_malloc_video(0, 0, kHuge32, &g.u32)),
        ROW(zvccrt_malloc_video, "rounding past 4 GiB", kVideo, zvccrt_malloc_video(0, 0x80000000u, kHuge32, &g.u32)),
        ROW(zvccrt_free_video, "address 0", kArgument, zvccrt_free_video(0, 0)),
        ROW(zvccrt_free_video, "never allocated", kOk, zvccrt_free_video(0, 0x30000000u)),
        ROW(zvccrt_malloc_video_32bit, "size 0", kArgument, zvccrt_malloc_video_32bit(0, 0, 0, &g.u64)),
        ROW(zvccrt_malloc_video_32bit, "NULL out", kArgument, zvccrt_malloc_video_32bit(0, 0, 64, nullptr)),
        ROW(zvccrt_malloc_video_32bit, "largest size", kVideo, zvccrt_malloc_video_32bit(0, 0, kHuge64, &g.u64)),
        ROW(zvccrt_malloc_video_32bit, "rounding past 2^64", kVideo,
            zvccrt_malloc_video_32bit(0, 0x80000000u, kHuge64, &g.u64)),
        ROW(zvccrt_malloc_video_32bit, "above 4 GiB", kVideo, zvccrt_malloc_video_32bit(0, 0, 1ull << 33, &g.u64)),
        ROW(zvccrt_free_video_32bit, "address 0", kArgument, zvccrt_free_video_32bit(0, 0)),
        ROW(zvccrt_free_video_32bit, "beyond the card", kOk, zvccrt_free_video_32bit(0, kHuge64)),
        ROW(zvccrt_malloc_stream, "size 0", kArgument, zvccrt_malloc_stream(0, 0, 0, &g.u32)),
        ROW(zvccrt_malloc_stream, "NULL out", kArgument, zvccrt_malloc_stream(0, 0, 64, nullptr)),
        ROW(zvccrt_malloc_stream, "alignment not a power of two", kArgument, zvccrt_malloc_stream(0, 5, 64, &g.u32)),
        ROW(zvccrt_malloc_stream, "more than the card has", kStreamMemory, zvccrt_malloc_stream(0, 0, kHuge32, &g.u32)),
        ROW(zvccrt_malloc_stream, "rounding past 4 GiB", kStreamMemory,
            zvccrt_malloc_stream(0, 0x80000000u, kHuge32, &g.u32)),
        ROW(zvccrt_free_stream, "address 0", kArgument, zvccrt_free_stream(0, 0)),
        ROW(zvccrt_free_stream, "never allocated", kOk, zvccrt_free_stream(0, 0x30000000u)),
        ROW(zvccrt_malloc_host, "size 0", kArgument, zvccrt_malloc_host(0, 0, &g.ptr)),
        ROW(zvccrt_malloc_host, "NULL out", kArgument, zvccrt_malloc_host(0, 64, nullptr)),
        // Rounded to a page it is 4 GiB, which no 32-bit size holds.
        ROW(zvccrt_malloc_host, "rounding past 4 GiB", kHost, zvccrt_malloc_host(0, kHuge32, &g.ptr)),
        ROW(zvccrt_free_host, "NULL", kArgument, zvccrt_free_host(0, nullptr)),
        ROW(zvccrt_free_host, "a pointer it never gave: left alone", kOk, zvccrt_free_host(0, g.buf)),
        ROW(zvccrt_memcpy, "NULL source", kArgument, zvccrt_memcpy(0, nullptr, 64, CardPtr(kCard), 0)),
        ROW(zvccrt_memcpy, "NULL destination", kArgument, zvccrt_memcpy(0, g.buf, 64, nullptr, 0)),
        ROW(zvccrt_memcpy, "size 0", kArgument, zvccrt_memcpy(0, g.buf, 0, CardPtr(kCard), 0)),
        ROW(zvccrt_memcpy, "unknown copy type", kDevice, zvccrt_memcpy(0, g.buf, 64, CardPtr(kCard), 5)),
        ROW(zvccrt_memcpy, "largest copy type", kDevice, zvccrt_memcpy(0, g.buf, 64, CardPtr(kCard), kHuge32)),
        ROW(zvccrt_memcpy, "to the card, beyond its memory", kStorage,
            zvccrt_memcpy(0, g.buf, kHuge32, CardPtr(kCard), ZVCCRT_HOST_TO_DEVICE)),
        ROW(zvccrt_memcpy, "from the card, past its end", kStorage,
            zvccrt_memcpy(0, CardPtr(kPastCard - 16), 64, g.buf, ZVCCRT_DEVICE_TO_HOST)),
        ROW(zvccrt_memcpy, "to SSRAM", kStorage, zvccrt_memcpy(0, g.buf, 64, CardPtr(kSsram), ZVCCRT_HOST_TO_DEVICE)),
        ROW(zvccrt_memcpy, "within the card, beyond its memory", kStorage,
            zvccrt_memcpy(0, CardPtr(kCard), kHuge32, CardPtr(kCard), ZVCCRT_DEVICE_TO_DEVICE)),
        ROW(zvccrt_memcpy, "unknown device", kDevice, zvccrt_memcpy(7, g.buf, 64, CardPtr(kCard), 0)),
        ROW(zvccrt_memset, "address 0", kArgument, zvccrt_memset(0, 0, 0, 64)),
        ROW(zvccrt_memset, "size 0", kArgument, zvccrt_memset(0, kCard, 0, 0)),
        ROW(zvccrt_memset, "more than the card has", kToDevice, zvccrt_memset(0, kCard, 0, kHuge32)),
        ROW(zvccrt_memset, "unknown device", kDevice, zvccrt_memset(7, kCard, 0, 64)),
        ROW(zvccrt_get_video_reserver_ddr, "NULL out", kArgument, zvccrt_get_video_reserver_ddr(0, nullptr)),
        ROW(zvccrt_query_bar_addr, "address 0", kArgument, zvccrt_query_bar_addr(0, 0, &g.u32)),
        ROW(zvccrt_query_bar_addr, "NULL out", kArgument, zvccrt_query_bar_addr(0, kCard, nullptr)),
        ROW(zvccrt_get_zone_info, "NULL out", kArgument, zvccrt_get_zone_info(0, 0, nullptr)),
        ROW(zvccrt_get_zone_info, "kind 3", kArgument, zvccrt_get_zone_info(0, 3, &g.zones)),
        ROW(zvccrt_get_zone_info, "largest kind", kArgument, zvccrt_get_zone_info(0, kHuge32, &g.zones)),
        ROW(zvccrt_free_zone_info, "NULL", kOk, zvccrt_free_zone_info(nullptr)),
        ROW(zvccrt_get_storage_type, "address 0", ZVCCRT_STORAGE_NONE, zvccrt_get_storage_type(0, 0)),
        ROW(zvccrt_get_storage_type, "beyond the card", ZVCCRT_STORAGE_NONE, zvccrt_get_storage_type(0, kHuge32)),
        ROW(zvccrt_get_storage_type, "unknown device", ZVCCRT_STORAGE_NONE, zvccrt_get_storage_type(7, kCard)),
        ROW(zvccrt_is_ddr, "largest key", 0, zvccrt_is_ddr(kHuge64)),
        ROW(zvccrt_is_ddr, "key 0", 0, zvccrt_is_ddr(0)),
        // operators
        ROW(zvccrt_create_operator, "NULL name", kOpName, zvccrt_create_operator(0, nullptr, 0x10000, &g.u32)),
        ROW(zvccrt_create_operator, "NULL out", kArgument, zvccrt_create_operator(0, "abcd", 0x10000, nullptr)),
        ROW(zvccrt_create_operator, "name with a third field", kOpName,
            zvccrt_create_operator(0, "abcd:x:1", 0x10000, &g.u32)),
        ROW(zvccrt_create_operator, "more than the card has", kOpCreate,
            zvccrt_create_operator(0, "0bad0001", kHuge32, &g.u32)),
        ROW(zvccrt_create_operator, "unknown device", kDevice, zvccrt_create_operator(7, "abcd", 0x10000, &g.u32)),
        ROW(zvccrt_load_operator, "NULL name", kOpName,
            zvccrt_load_operator(0, nullptr, reinterpret_cast<uint64_t>(g.buf), 64)),
        ROW(zvccrt_load_operator, "unknown operator", kOpCreate,
            zvccrt_load_operator(0, "0bad0002", reinterpret_cast<uint64_t>(g.buf), 64)),
        ROW(zvccrt_load_operator, "source address 0", kOpLoad, zvccrt_load_operator(0, "abcd", 0, 64)),
        ROW(zvccrt_load_operator, "more than it registered", kOpLoad,
            zvccrt_load_operator(0, "abcd", reinterpret_cast<uint64_t>(g.buf), kHuge32)),
        ROW(zvccrt_destroy_operator, "NULL name", kOpName, zvccrt_destroy_operator(0, nullptr)),
        ROW(zvccrt_destroy_operator, "unknown operator", kOk, zvccrt_destroy_operator(0, "0bad0003")),
        ROW(zvccrt_create_odsp_operator, "NULL name", kOpName,
            zvccrt_create_odsp_operator(0, nullptr, 0x10000, &g.u32)),
        ROW(zvccrt_create_odsp_operator, "NULL out", kArgument,
            zvccrt_create_odsp_operator(0, "abcd", 0x10000, nullptr)),
        ROW(zvccrt_create_odsp_operator, "more than the card has", kOpCreate,
            zvccrt_create_odsp_operator(0, "0bad0004", kHuge32, &g.u32)),
        ROW(zvccrt_load_odsp_operator, "unknown operator", kOpCreate,
            zvccrt_load_odsp_operator(0, "0bad0005", reinterpret_cast<uint64_t>(g.buf), 64)),
        ROW(zvccrt_destroy_odsp_operator, "name with a third field", kOpName,
            zvccrt_destroy_odsp_operator(0, "abcd;x;1")),
        ROW(zvccrt_program_create, "NULL image", kArgument,
            zvccrt_program_create(0, nullptr, 64, "abcd", 0, &g.version)),
        ROW(zvccrt_program_create, "NULL identifier", kArgument,
            zvccrt_program_create(0, g.buf, sizeof g.buf, nullptr, 0, &g.version)),
        ROW(zvccrt_program_create, "NULL version", kArgument,
            zvccrt_program_create(0, g.buf, sizeof g.buf, "abcd", 0, nullptr)),
        ROW(zvccrt_program_create, "size 0", kArgument, zvccrt_program_create(0, g.buf, 0, "abcd", 0, &g.version)),
        // No ELF32 image reaches 4 GiB: refused before a byte is read.
        ROW(zvccrt_program_create, "larger than any image", kArgument,
            zvccrt_program_create(0, g.buf, kHuge64, "0bad0006", 0, &g.version)),
        ROW(zvccrt_program_create, "not an image", kOpLoad,
            zvccrt_program_create(0, g.buf, sizeof g.buf, "0bad0007", 0, &g.version)),
        ROW(zvccrt_program_create, "unknown kind", kOpCreate,
            zvccrt_program_create(0, g.image.data(), g.image.size(), "0bad0008", 7, &g.version)),
        ROW(zvccrt_program_get_function, "NULL out", kArgument, zvccrt_program_get_function(0, "abcd/fn", nullptr)),
        ROW(zvccrt_program_get_function, "NULL name", kOpName, zvccrt_program_get_function(0, nullptr, &g.u32)),
        ROW(zvccrt_program_get_function, "no function name", kOpName, zvccrt_program_get_function(0, "abcd", &g.u32)),
        ROW(zvccrt_program_get_function, "unknown operator", kOpCreate,
            zvccrt_program_get_function(0, "0bad0009/fn", &g.u32)),
        ROW(zvccrt_program_get_function, "unknown function", kArgument,
            zvccrt_program_get_function(0, "abcd/nofn", &g.u32)),
        ROW(zvccrt_program_get_function_list, "NULL identifier", kArgument,
            zvccrt_program_get_function_list(0, nullptr, &g.list)),
        ROW(zvccrt_program_get_function_list, "NULL out", kArgument,
            zvccrt_program_get_function_list(0, "abcd", nullptr)),
        ROW(zvccrt_program_get_function_list, "unknown operator", kOpCreate,
            zvccrt_program_get_function_list(0, "0bad000a", &g.list)),
        ROW(zvccrt_program_free_function_list, "NULL", kArgument, zvccrt_program_free_function_list(nullptr)),
        ROW(zvccrt_program_destroy, "NULL name", kOpName, zvccrt_program_destroy(0, nullptr)),
        ROW(zvccrt_program_destroy, "unknown operator", kOk, zvccrt_program_destroy(0, "0bad000b")),
        // model memory
        ROW(zvccrt_malloc_weight, "NULL name", kArgument,
            zvccrt_malloc_weight(0, nullptr, 0x100000000000ull, 1, g.sizes)),
        ROW(zvccrt_malloc_weight, "no cores", kArgument, zvccrt_malloc_weight(0, kName, 0x100000000000ull, 0, g.sizes)),
        ROW(zvccrt_malloc_weight, "more cores than the die has", kWeight,
            zvccrt_malloc_weight(0, kName, 0x100000000001ull, 9, g.sizes)),
        ROW(zvccrt_malloc_weight, "largest core count", kWeight,
            zvccrt_malloc_weight(0, kName, 0x100000000002ull, kHuge32, g.sizes)),
        ROW(zvccrt_malloc_weight, "unknown model", kModel, zvccrt_malloc_weight(0, "other/a", 1ull << 44, 1, g.sizes)),
        ROW(zvccrt_malloc_weight, "name too long: cut to an unknown model", kModel,
            zvccrt_malloc_weight(0, g.long_name.c_str(), 1ull << 44, 1, g.sizes)),
        ROW(zvccrt_copy_weight, "NULL host", kArgument,
            zvccrt_copy_weight(0, kName, 0x100000000000ull, nullptr, 64, 0)),
        ROW(zvccrt_copy_weight, "unknown key", kToDevice,
            zvccrt_copy_weight(0, kName, 0x1000DEAD0000ull, g.buf, 64, 0)),
        ROW(zvccrt_copy_weight, "unknown key, any other direction", kFromDevice,
            zvccrt_copy_weight(0, kName, 0x1000DEAD0000ull, g.buf, 64, kHuge32)),
        // The weight of the fixture has 256 bytes.
        ROW(zvccrt_copy_weight, "more than the weight", kToDevice,
            zvccrt_copy_weight(0, kName, 0x100000000000ull, g.buf, 257, 0)),
        ROW(zvccrt_copy_weight, "more than the weight, to the host", kFromDevice,
            zvccrt_copy_weight(0, kName, 0x100000000000ull, g.buf, kHuge32, 1)),
        ROW(zvccrt_malloc_inout_model, "NULL sizes", kArgument,
            zvccrt_malloc_inout_model(0, kName, 1, nullptr, &g.u64)),
        ROW(zvccrt_malloc_inout_model, "no cores", kArgument, zvccrt_malloc_inout_model(0, kName, 0, g.sizes, &g.u64)),
        ROW(zvccrt_malloc_inout_model, "NULL key", kArgument, zvccrt_malloc_inout_model(0, kName, 1, g.sizes, nullptr)),
        ROW(zvccrt_malloc_inout_model, "more cores than the die has", kModelMemory,
            zvccrt_malloc_inout_model(0, kName, 9, g.sizes, &g.u64)),
        ROW(zvccrt_malloc_inout_model, "largest core count", kModelMemory,
            zvccrt_malloc_inout_model(0, kName, kHuge32, g.sizes, &g.u64)),
        ROW(zvccrt_free_inout_model, "unknown key", kOk, zvccrt_free_inout_model(0, kName, 0xA000DEAD0000ull)),
        ROW(zvccrt_free_inout_model, "NULL name", kArgument, zvccrt_free_inout_model(0, nullptr, 0xA00000000000ull)),
        ROW(zvccrt_copy_inout_model, "NULL host", kArgument,
            zvccrt_copy_inout_model(0, kName, 0xA00000000000ull, 0, nullptr, 64, 0)),
        ROW(zvccrt_copy_inout_model, "size 0", kArgument,
            zvccrt_copy_inout_model(0, kName, 0xA00000000000ull, 0, g.buf, 0, 0)),
        ROW(zvccrt_copy_inout_model, "unknown key", kToDevice,
            zvccrt_copy_inout_model(0, kName, 0xA000DEAD0000ull, 0, g.buf, 64, 0)),
        ROW(zvccrt_copy_inout_model, "largest batch", kFromDevice,
            zvccrt_copy_inout_model(0, kName, g.inout_key, kHuge32, g.buf, 64, 1)),
        // The input of the fixture has 256 bytes in each batch.
        ROW(zvccrt_copy_inout_model, "more than the input", kToDevice,
            zvccrt_copy_inout_model(0, kName, g.inout_key, 0, g.buf, 257, 0)),
        ROW(zvccrt_copy_inout_model, "more than the input, to the host", kFromDevice,
            zvccrt_copy_inout_model(0, kName, g.inout_key, 0, g.buf, kHuge32, 1)),
        ROW(zvccrt_dlc_new_pipeline_group_set, "NULL name", kArgument, zvccrt_dlc_new_pipeline_group_set(0, nullptr)),
        ROW(zvccrt_dlc_new_pipeline_group_set, "unknown node", kNode, zvccrt_dlc_new_pipeline_group_set(0, "net/zz")),
        ROW(zvccrt_malloc_dlc, "no cores", kArgument, zvccrt_malloc_dlc(0, kName, 0, g.sizes, -1, 1, &g.u64)),
        ROW(zvccrt_malloc_dlc, "NULL sizes", kArgument, zvccrt_malloc_dlc(0, kName, 1, nullptr, -1, 1, &g.u64)),
        ROW(zvccrt_malloc_dlc, "more cores than the die has", kModelMemory,
            zvccrt_malloc_dlc(0, kName, 9, g.sizes, -1, 1, &g.u64)),
        ROW(zvccrt_malloc_dlc, "largest core count", kModelMemory,
            zvccrt_malloc_dlc(0, kName, kHuge32, g.sizes, -1, 1, &g.u64)),
        ROW(zvccrt_malloc_dlc, "twin node: a core count whose double wraps", kModelMemory,
            zvccrt_malloc_dlc(0, "net/twin", 0x80000000u, g.sizes, -1, 1, &g.u64)),
        ROW(zvccrt_malloc_dlc, "medium 3", kModelMemory, zvccrt_malloc_dlc(0, kName, 1, g.sizes, -1, 3, &g.u64)),
        ROW(zvccrt_malloc_dlc, "more SSRAM than the die has", kModelMemory,
            zvccrt_malloc_dlc(0, kName, 1, g.huge_sizes, -1, 1, &g.u64)),
        ROW(zvccrt_free_dlc, "unknown key", kOk, zvccrt_free_dlc(0, kName, 0x9000DEAD0000ull)),
        ROW(zvccrt_reset_dlc, "NULL name", kArgument, zvccrt_reset_dlc(0, nullptr)),
        ROW(zvccrt_malloc_batch_model, "batch 0", kArgument, zvccrt_malloc_batch_model(0, kName, 0)),
        ROW(zvccrt_malloc_batch_model, "batch 256", kArgument, zvccrt_malloc_batch_model(0, kName, 256)),
        ROW(zvccrt_malloc_batch_model, "largest batch", kArgument, zvccrt_malloc_batch_model(0, kName, kHuge32)),
        ROW(zvccrt_malloc_weight_in_ssram, "NULL sizes", kArgument,
            zvccrt_malloc_weight_in_ssram(0, kName, 0, 1, nullptr)),
        ROW(zvccrt_malloc_weight_in_ssram, "largest core count", kModelMemory,
            zvccrt_malloc_weight_in_ssram(0, kName, 0, kHuge32, g.sizes)),
        ROW(zvccrt_malloc_weight_in_ssram, "twin node: a core count whose double wraps", kModelMemory,
            zvccrt_malloc_weight_in_ssram(0, "net/twin", 0, 0x80000000u, g.sizes)),
        ROW(zvccrt_malloc_model_bin, "NULL out", kArgument, zvccrt_malloc_model_bin(0, kName, 64, nullptr)),
        ROW(zvccrt_malloc_model_bin, "more than the card has", kModelMemory,
            zvccrt_malloc_model_bin(0, kName, kHuge32, &g.bin)),
        ROW(zvccrt_free_model_bin, "address 0", kArgument, zvccrt_free_model_bin(0, kName, 0)),
        ROW(zvccrt_free_model_bin, "never allocated", kModelMemory, zvccrt_free_model_bin(0, kName, 0x04000040u)),
        ROW(zvccrt_get_malloc_addr, "NULL out", kArgument,
            zvccrt_get_malloc_addr(0, kName, 0x900000000000ull, nullptr)),
        ROW(zvccrt_get_malloc_addr, "key out of range", kArgument,
            zvccrt_get_malloc_addr(0, kName, 0x0FFF00000000ull, &g.u32)),
        ROW(zvccrt_get_malloc_addr, "unknown weight key", kMinusOne,
            zvccrt_get_malloc_addr(0, kName, 0x1000DEAD0000ull, &g.u32)),
        // DLC memory simulation (each row leaves no simulation behind)
        ROW(zvccrt_dlc_simulation_create, "offset beyond the bank", kOffset,
            zvccrt_dlc_simulation_create(0, kHuge32, 0)),
        ROW(zvccrt_dlc_simulation_create, "unknown device", kDevice, zvccrt_dlc_simulation_create(7, 0, 0)),
        ROW_IN_SIMULATION(zvccrt_dlc_simulation_create_for_build_model_suit,
                          "unknown type, largest size: no cores to place on", kNoSimulation,
                          zvccrt_dlc_simulation_create_for_build_model_suit(kHuge32, kHuge32),
                          zvccrt_dlc_simulation_alloc(1, g.sizes, 1, &g.u64)),
        ROW_IN_SIMULATION(zvccrt_dlc_simulation_alloc, "twin: a core count whose double wraps", kNoSimulation,
                          zvccrt_dlc_simulation_create(0, 0, 1),
                          zvccrt_dlc_simulation_alloc(0x80000000u, g.sizes, 1, &g.u64)),
        ROW_IN_SIMULATION(zvccrt_dlc_simulation_alloc, "NULL sizes", kArgument, zvccrt_dlc_simulation_create(0, 0, 0),
                          zvccrt_dlc_simulation_alloc(1, nullptr, 1, &g.u64)),
        ROW_IN_SIMULATION(zvccrt_dlc_simulation_alloc, "NULL key", kArgument, zvccrt_dlc_simulation_create(0, 0, 0),
                          zvccrt_dlc_simulation_alloc(1, g.sizes, 1, nullptr)),
        ROW_IN_SIMULATION(zvccrt_dlc_simulation_alloc_weight_in_ssram, "largest core count", kNoSimulation,
                          zvccrt_dlc_simulation_create(0, 0, 0),
                          zvccrt_dlc_simulation_alloc_weight_in_ssram(kHuge32, g.sizes)),
        ROW_IN_SIMULATION(zvccrt_dlc_simulation_free, "unknown key", kLast, zvccrt_dlc_simulation_create(0, 0, 0),
                          zvccrt_dlc_simulation_free(kHuge64)),
        ROW_IN_SIMULATION(zvccrt_dlc_simulation_max_batch_size_get, "NULL out", kArgument,
                          zvccrt_dlc_simulation_create(0, 0, 0), zvccrt_dlc_simulation_max_batch_size_get(nullptr)),
        ROW_IN_SIMULATION(zvccrt_dlc_simulation_active_size_get, "NULL out", kArgument,
                          zvccrt_dlc_simulation_create(0, 0, 0), zvccrt_dlc_simulation_active_size_get(nullptr)),
        // models
        ROW(zvccrt_create_model, "NULL name", kModelName, zvccrt_create_model(0, nullptr)),
        ROW(zvccrt_create_model, "empty name", kModelName, zvccrt_create_model(0, "")),
        ROW(zvccrt_create_model, "name too long: cut to 32 characters", kOk,
            zvccrt_create_model(0, g.long_name.c_str())),
        ROW(zvccrt_create_model, "unknown device", kDevice, zvccrt_create_model(7, kName)),
        ROW(zvccrt_create_model_node, "NULL name", kModelName, zvccrt_create_model_node(0, nullptr, 0, 0, 0)),
        ROW(zvccrt_create_model_node, "offset beyond the bank", kNode,
            zvccrt_create_model_node(0, "net/far", kHuge32, 0, 0)),
        ROW(zvccrt_create_model_node, "model not created", kNode, zvccrt_create_model_node(0, "none/a", 0, 0, 0)),
        ROW(zvccrt_destroy_model, "NULL name", kModelName, zvccrt_destroy_model(0, nullptr)),
        ROW(zvccrt_destroy_model, "unknown model: nothing to drop", kOk, zvccrt_destroy_model(0, "none/a")),
        ROW(zvccrt_destroy_model_node, "NULL name", kModelName, zvccrt_destroy_model_node(0, nullptr)),
        ROW(zvccrt_destroy_model_node, "unknown node: nothing to drop", kOk, zvccrt_destroy_model_node(0, "net/zz")),
        ROW(zvccrt_set_fp16_throttle_flag, "NULL name", kModelName, zvccrt_set_fp16_throttle_flag(0, nullptr, 1)),
        ROW(zvccrt_set_fp16_throttle_flag, "unknown node", kNode, zvccrt_set_fp16_throttle_flag(0, "net/zz", 1)),
        ROW(zvccrt_set_model_ready, "NULL name", kModelName, zvccrt_set_model_ready(0, nullptr)),
        ROW(zvccrt_set_model_ready, "unknown model", kModel, zvccrt_set_model_ready(0, "none/a")),
        ROW(zvccrt_model_schedule, "NULL name", kModelName, zvccrt_model_schedule(0, nullptr)),
        ROW(zvccrt_model_schedule, "unknown node", kNode, zvccrt_model_schedule(0, "net/zz")),
        ROW(zvccrt_load_model, "NULL name", kModelName, zvccrt_load_model(0, nullptr)),
        ROW(zvccrt_load_model, "unknown node", kNode, zvccrt_load_model(0, "net/zz")),
        ROW(zvccrt_run_model, "NULL result", kArgument, zvccrt_run_model(0, kName, 100, nullptr)),
        ROW(zvccrt_run_model, "unknown node", kNode, zvccrt_run_model(0, "net/zz", 100, &g.i32)),
        ROW(zvccrt_model_addr, "NULL out", kArgument, zvccrt_model_addr(0, kName, nullptr)),
        ROW(zvccrt_model_addr, "unknown node", kNode, zvccrt_model_addr(0, "net/zz", &g.u64)),
        ROW(zvccrt_model_get_batchsize, "NULL out", kArgument, zvccrt_model_get_batchsize(0, kName, nullptr)),
        ROW(zvccrt_model_get_batchsize, "unknown node", kNode, zvccrt_model_get_batchsize(0, "net/zz", &g.u32)),
        ROW(zvccrt_model_global_params, "NULL parameters", kArgument, zvccrt_model_global_params(0, kName, nullptr)),
        ROW(zvccrt_model_global_params, "unknown node", kNode, zvccrt_model_global_params(0, "net/zz", &g.global)),
        ROW(zvccrt_model_pipeline_params, "NULL parameters", kArgument,
            zvccrt_model_pipeline_params(0, kName, nullptr)),
        ROW(zvccrt_model_pipeline_params, "a layer the node does not have: nothing changes", kOk,
            zvccrt_model_pipeline_params(0, kName, &g.far_pipeline)),
        ROW(zvccrt_model_pipeline_params, "unknown node", kNode,
            zvccrt_model_pipeline_params(0, "net/zz", &g.pipeline)),
        // translation
        ROW(zvccrt_layer_split, "NULL name", kModelName,
            zvccrt_layer_split(0, nullptr, 1, 0, g.keys, g.offsets, 1, &g.desc)),
        ROW(zvccrt_layer_split, "pipeline id beyond 0xFFFF", 500001,
            zvccrt_layer_split(0, kName, 1, 0, g.keys, g.offsets, 1, &g.far_desc)),
        ROW(zvccrt_layer_split, "unknown node", kNode,
            zvccrt_layer_split(0, "net/zz", 1, 0, g.keys, g.offsets, 1, &g.desc)),
        ROW(zvccrt_isa2csr, "no records", kOk, zvccrt_isa2csr(0, 0, nullptr, 0)),
        ROW(zvccrt_isa2csr, "NULL records", kArgument, zvccrt_isa2csr(0, 0, nullptr, 1)),
        ROW(zvccrt_isa2csr, "largest count, no current model node", kNoNode, zvccrt_isa2csr(0, 0, g.buf, kHuge32)),
        // streams
        ROW(zvccrt_create_stream, "NULL parameters", kArgument, zvccrt_create_stream(0, nullptr)),
        ROW(zvccrt_create_stream, "unknown device", kDevice, zvccrt_create_stream(7, &g.stream)),
        ROW(zvccrt_create_stream, "an id in use: the stream as it is", kOk, zvccrt_create_stream(0, &g.stream)),
        ROW(zvccrt_destroy_stream, "unknown stream", kOk, zvccrt_destroy_stream(0, 999)),
        ROW(zvccrt_destroy_stream, "negative id", kOk, zvccrt_destroy_stream(0, -1)),
        ROW(zvccrt_async_run_stream, "NULL run", kArgument, zvccrt_async_run_stream(0, nullptr, &g.item, 1)),
        ROW(zvccrt_async_run_stream, "NULL items", kArgument, zvccrt_async_run_stream(0, &g.run, nullptr, 1)),
        ROW(zvccrt_async_run_stream, "no items", kArgument, zvccrt_async_run_stream(0, &g.run, &g.item, 0)),
        // More items than the stream memory can describe: refused before any is read.
        ROW(zvccrt_async_run_stream, "largest count", kStreamMemory,
            zvccrt_async_run_stream(0, &g.run, &g.item, kHuge32)),
        ROW(zvccrt_async_run_stream, "more parameter bytes than the stream memory", kStreamMemory,
            zvccrt_async_run_stream(0, &g.run, &g.huge_item, 1)),
        ROW(zvccrt_async_run_stream, "2 GiB of parameters, more than the stream memory", kStreamMemory,
            zvccrt_async_run_stream(0, &g.run, &g.big_item, 1)),
        ROW(zvccrt_async_run_stream, "more sub-buffers than the parameters hold", kArgument,
            zvccrt_async_run_stream(0, &g.run, &g.many_subs, 1)),
        ROW(zvccrt_async_run_stream, "item without parameters", kArgument,
            zvccrt_async_run_stream(0, &g.run, &g.null_item, 1)),
        ROW(zvccrt_sync_run_stream, "no items", kArgument, zvccrt_sync_run_stream(0, &g.item, 0, 100, &g.u32)),
        ROW(zvccrt_sync_run_stream, "NULL items", kArgument, zvccrt_sync_run_stream(0, nullptr, 1, 100, &g.u32)),
        ROW(zvccrt_sync_run_stream, "NULL result", kArgument, zvccrt_sync_run_stream(0, &g.item, 1, 100, nullptr)),
        ROW(zvccrt_sync_run_stream, "largest count", kStreamMemory,
            zvccrt_sync_run_stream(0, &g.item, kHuge32, 100, &g.u32)),
        ROW(zvccrt_sync_run_stream, "more parameter bytes than the stream memory", kStreamMemory,
            zvccrt_sync_run_stream(0, &g.huge_item, 1, 100, &g.u32)),
        ROW(zvccrt_sync_run_stream, "time-out 0", kRun, zvccrt_sync_run_stream(0, &g.item, 1, 0, &g.u32)),
        ROW(zvccrt_run_stream, "NULL run", kRun, zvccrt_run_stream(0, nullptr)),
        ROW(zvccrt_run_stream_sync, "NULL result", kArgument, zvccrt_run_stream_sync(0, 0x1000, 100, nullptr)),
        ROW(zvccrt_run_stream_sync, "time-out 0", kRun, zvccrt_run_stream_sync(0, 0x1000, 0, &g.u32)),
        ROW(zvccrt_copy_die2die, "NULL", kArgument, zvccrt_copy_die2die(nullptr)),
        ROW(zvccrt_copy_die2die, "unknown dies", kDevice, zvccrt_copy_die2die(&g.lost_copy)),
        ROW(zvccrt_get_vdsp_ops, "NULL out", kArgument, zvccrt_get_vdsp_ops(0, kName, nullptr)),
        ROW(zvccrt_get_vdsp_ops, "NULL name", kModelName, zvccrt_get_vdsp_ops(0, nullptr, &g.vdsp)),
        ROW(zvccrt_get_vdsp_ops, "unknown node", kNode, zvccrt_get_vdsp_ops(0, "net/zz", &g.vdsp)),
        ROW(zvccrt_free_vdsp_ops, "NULL", kOk, (zvccrt_free_vdsp_ops(nullptr), kOk)),
    };
}

// ---------------------------------------------------------------- fixture
class HostileCalls : public DeviceTest {
protected:
    // Every test starts with two hosts with empty settings and fresh scratch, and nothing open.
    void SetUp() override
    {
        // The base fixture's set-up runs first, before the hosts are loaded.
        DeviceTest::SetUp();
        // Resets the scratch before any row can read it.
        ResetScratch();
        // Two dies: die-to-die copies have a peer.
        Load(Host({"", ""}));
    }
    // Closes both devices whether or not the test opened them. The rows show that deinit of a
    // device that is not open returns kOk.
    void TearDown() override
    {
        // Die 1 is closed before die 0.
        zvccrt_deinit(1);
        zvccrt_deinit(0);
    }
    // Device 0 open with a model node, a weight of 256 bytes, an input, a
    // stream and an operator: the handles the hostile rows aim past.
    void OpenWithHandles()
    {
        // A failed ASSERT here returns only from this helper, so the calling test carries on with
        // whatever handles were made before it.
        ASSERT_EQ(zvccrt_init(0), kOk);
        ASSERT_EQ(zvccrt_create_model(0, kName), kOk);
        // The node the hostile rows aim past. The rows expect zvccrt_isa2csr to find no current
        // model node after it is made.
        ASSERT_EQ(zvccrt_create_model_node(0, kName, 0, 0, 1), kOk);
        // One core of 256 bytes: the weight the copy_weight rows overrun with 257 bytes.
        ASSERT_EQ(zvccrt_malloc_weight(0, kName, 0x100000000000ull, 1, g.sizes), kOk);
        // Stores the key of the 256-byte input in g.inout_key, which the copy_inout_model rows
        // then aim past.
        ASSERT_EQ(zvccrt_malloc_inout_model(0, kName, 1, g.sizes, &g.inout_key), kOk);
        // A batch of 1, inside the range the malloc_batch_model rows probe with 0, 256 and the
        // largest value.
        ASSERT_EQ(zvccrt_malloc_batch_model(0, kName, 1), kOk);
        ASSERT_EQ(zvccrt_create_model_node(0, "net/twin", 0, 1, 0), kOk);  // twin: core counts are doubled
        // Stream 5, which the "an id in use" row creates again and the run rows send to.
        ASSERT_EQ(zvccrt_create_stream(0, &g.stream), kOk);
        // Operator "abcd" with 0x10000 bytes, which the load row overruns with the largest size.
        // g.u32 is overwritten by later rows.
        ASSERT_EQ(zvccrt_create_operator(0, "abcd", 0x10000, &g.u32), kOk);
    }
};

// Checks the tables themselves, not the runtime.
TEST_F(HostileCalls, TheTablesCoverEveryExport)
{
    const std::set<std::string> exports = Exports();
    // More than 90 names guards against an empty or truncated export list, which would otherwise
    // make the comparisons below meaningless.
    ASSERT_GT(exports.size(), 90u);
    // The unopened table alone must name every export, no more and no fewer.
    EXPECT_EQ(Covered(UnopenedRows()), exports);
    // Adding the hostile rows' names must still give exactly the exports, so no hostile row may
    // name anything the library does not export.
    std::set<std::string> all = Covered(HostileRows());
    const std::set<std::string> unopened = Covered(UnopenedRows());
    all.insert(unopened.begin(), unopened.end());
    EXPECT_EQ(all, exports);
    // Exports that take an argument a caller can get wrong have a hostile row.
    const std::set<std::string> hostile = Covered(HostileRows());
    // Each export outside the list below must have at least one hostile row.
    for (const std::string& name : exports) {
        // Exports whose cases appear in no hostile row; each is only in the unopened table.
        static const std::set<std::string> kNoArguments = {"get_version",
                                                           "get_ai_version",
                                                           "get_shm_version",
                                                           "zvccrt_dlc_simulation_destroy",
                                                           "zvccrt_dlc_simulation_reset",
                                                           "zvccrt_dlc_simulation_new_pipeline_group_set"};
        if (kNoArguments.count(name) == 0) {
            // Covered gives a set, so a count of 1 means "has at least one row".
            EXPECT_EQ(hostile.count(name), 1u) << name;
        }
    }
}

// The device has never been opened in this test.
TEST_F(HostileCalls, BeforeTheDeviceIsOpened) { RunRows(UnopenedRows()); }

TEST_F(HostileCalls, AfterTheDeviceIsClosed)
{
    // Opens device 0 with every handle first, so that closing it must drop them. After deinit, for
    // instance, set_fp16_throttle_flag on "net/a" must give kNode.
    OpenWithHandles();
    // Die 1 is opened and closed too, so the die-to-die row meets two closed dies.
    ASSERT_EQ(zvccrt_init(1), kOk);
    EXPECT_EQ(zvccrt_deinit(1), kOk);
    EXPECT_EQ(zvccrt_deinit(0), kOk);
    RunRows(UnopenedRows());
}

// Die 1 is opened so that die-to-die copies have an open peer.
TEST_F(HostileCalls, BadArgumentsOnAnOpenDevice)
{
    OpenWithHandles();
    ASSERT_EQ(zvccrt_init(1), kOk);
    // The rows run in order against the handles made above.
    RunRows(HostileRows());
    // The refused calls took nothing: the next requests still succeed.
    EXPECT_EQ(zvccrt_malloc_ddr_share(0, 0, 64, &g.u32), kOk);
    EXPECT_EQ(zvccrt_free_ddr_share(0, g.u32), kOk);
    // A synchronous run of the good item on the open device must still succeed with a time-out of
    // 1000 ms, so no refused run left the device stuck.
    EXPECT_EQ(zvccrt_sync_run_stream(0, &g.item, 1, 1000, &g.u32), kOk);
}

// Handles used after they were destroyed or released.
TEST_F(HostileCalls, DestroyedAndReleasedHandles)
{
    // Each handle below is made and then destroyed or released before the rows run, so each row
    // meets a handle that was valid once.
    OpenWithHandles();
    // A model and node destroyed.
    ASSERT_EQ(zvccrt_create_model(0, "gone/a"), kOk);
    ASSERT_EQ(zvccrt_create_model_node(0, "gone/a", 0, 0, 0), kOk);
    ASSERT_EQ(zvccrt_destroy_model_node(0, "gone/a"), kOk);
    ASSERT_EQ(zvccrt_destroy_model(0, "gone/a"), kOk);
    // A stream and an operator destroyed.
    zvccrt_stream_param six{6, 0, 0, 0, nullptr, nullptr};
    // Stream 6, which run6 aims at. The row sending to it afterwards expects kStream.
    ASSERT_EQ(zvccrt_create_stream(0, &six), kOk);
    ASSERT_EQ(zvccrt_destroy_stream(0, 6), kOk);
    // Operator "beef". Loading it afterwards expects kOpCreate, and destroying it again expects
    // kOk.
    ASSERT_EQ(zvccrt_create_operator(0, "beef", 0x10000, &g.u32), kOk);
    ASSERT_EQ(zvccrt_destroy_operator(0, "beef"), kOk);
    // A program whose function list, and a zone table, are freed.
    const optest::OperatorImage image = optest::MakeOperatorImage();
    // Program "cafe" stays in place until the end of the test; only its function list is freed
    // here.
    ASSERT_EQ(zvccrt_program_create(0, image.file.data(), image.file.size(), "cafe", 0, &g.version), kOk);
    ASSERT_EQ(zvccrt_program_get_function_list(0, "cafe", &g.list), kOk);
    // The row that frees this list again expects kOk, so the first free must leave the list in a
    // state a second free accepts.
    ASSERT_EQ(zvccrt_program_free_function_list(&g.list), kOk);
    // The zone table of kind 1, freed once here and again by a row.
    ASSERT_EQ(zvccrt_get_zone_info(0, 1, &g.zones), kOk);
    ASSERT_EQ(zvccrt_free_zone_info(&g.zones), kOk);
    // The vdsp list of "net/a", released here and again by a row.
    ASSERT_EQ(zvccrt_get_vdsp_ops(0, kName, &g.vdsp), kOk);
    zvccrt_free_vdsp_ops(&g.vdsp);
    // Translation on a node, which is then destroyed.
    ASSERT_EQ(zvccrt_create_model_node(0, "net/b", 0, 0, 0), kOk);
    // The later isa2csr row expects kNoNode once this node is destroyed.
    ASSERT_EQ(zvccrt_layer_split(0, "net/b", 1, 0, g.keys, g.offsets, 1, &g.desc), kOk);
    ASSERT_EQ(zvccrt_destroy_model_node(0, "net/b"), kOk);
    // Card memory, model memory and a simulation, each given back once.
    static uint32_t share, inout, video, stream_mem;
    static uint64_t video64, dlc_key, inout_key;
    static void* host;
    static zvccrt_model_bin_entry bin;
    // Each allocation is freed once here. The rows free it a second time and mostly expect kOk.
    ASSERT_EQ(zvccrt_malloc_ddr_share(0, 0, 64, &share), kOk);
    ASSERT_EQ(zvccrt_free_ddr_share(0, share), kOk);
    ASSERT_EQ(zvccrt_malloc_inout(0, 0, 64, &inout), kOk);
    ASSERT_EQ(zvccrt_free_inout(0, inout), kOk);
    ASSERT_EQ(zvccrt_malloc_video(0, 0, 64, &video), kOk);
    ASSERT_EQ(zvccrt_free_video(0, video), kOk);
    ASSERT_EQ(zvccrt_malloc_video_32bit(0, 0, 64, &video64), kOk);
    ASSERT_EQ(zvccrt_free_video_32bit(0, video64), kOk);
    ASSERT_EQ(zvccrt_malloc_stream(0, 0, 64, &stream_mem), kOk);
    ASSERT_EQ(zvccrt_free_stream(0, stream_mem), kOk);
    ASSERT_EQ(zvccrt_malloc_host(0, 64, &host), kOk);
    ASSERT_EQ(zvccrt_free_host(0, host), kOk);
    ASSERT_EQ(zvccrt_malloc_model_bin(0, kName, 64, &bin), kOk);
    // The bin's address is passed as the 32-bit value free_model_bin takes. Its second free is the
    // one expected to give kModelMemory, not kOk.
    ASSERT_EQ(zvccrt_free_model_bin(0, kName, static_cast<uint32_t>(bin.addr)), kOk);
    ASSERT_EQ(zvccrt_malloc_dlc(0, kName, 1, g.sizes, -1, 1, &dlc_key), kOk);
    ASSERT_EQ(zvccrt_free_dlc(0, kName, dlc_key), kOk);
    ASSERT_EQ(zvccrt_malloc_inout_model(0, kName, 1, g.sizes, &inout_key), kOk);
    ASSERT_EQ(zvccrt_free_inout_model(0, kName, inout_key), kOk);
    // A simulation made and destroyed, so the rows meet "no simulation" after one existed.
    ASSERT_EQ(zvccrt_dlc_simulation_create(0, 0, 0), kOk);
    ASSERT_EQ(zvccrt_dlc_simulation_destroy(), kOk);

    // These rows run after every release above, in this order.
    RunRows({
        ROW(zvccrt_malloc_dlc, "destroyed model", kNode, zvccrt_malloc_dlc(0, "gone/a", 1, g.sizes, -1, 1, &g.u64)),
        ROW(zvccrt_destroy_model_node, "destroyed node: nothing to drop", kOk, zvccrt_destroy_model_node(0, "gone/a")),
        ROW(zvccrt_destroy_model, "destroyed model: nothing to drop", kOk, zvccrt_destroy_model(0, "gone/a")),
        ROW(zvccrt_load_model, "destroyed node", kNode, zvccrt_load_model(0, "gone/a")),
        ROW(zvccrt_run_model, "destroyed node", kNode, zvccrt_run_model(0, "gone/a", 100, &g.i32)),
        ROW(zvccrt_async_run_stream, "destroyed stream", kStream, zvccrt_async_run_stream(0, &g.run6, &g.item, 1)),
        ROW(zvccrt_destroy_stream, "destroyed stream", kOk, zvccrt_destroy_stream(0, 6)),
        ROW(zvccrt_load_operator, "destroyed operator", kOpCreate,
            zvccrt_load_operator(0, "beef", reinterpret_cast<uint64_t>(g.buf), 64)),
        ROW(zvccrt_destroy_operator, "destroyed operator", kOk, zvccrt_destroy_operator(0, "beef")),
        ROW(zvccrt_program_free_function_list, "freed list", kOk, zvccrt_program_free_function_list(&g.list)),
        ROW(zvccrt_free_zone_info, "freed table", kOk, zvccrt_free_zone_info(&g.zones)),
        ROW(zvccrt_free_vdsp_ops, "freed list", kOk, (zvccrt_free_vdsp_ops(&g.vdsp), kOk)),
        ROW(zvccrt_isa2csr, "its model node destroyed", kNoNode, zvccrt_isa2csr(0, 0, g.buf, 1)),
        ROW(zvccrt_free_ddr_share, "freed twice", kOk, zvccrt_free_ddr_share(0, share)),
        ROW(zvccrt_free_inout, "freed twice", kOk, zvccrt_free_inout(0, inout)),
        ROW(zvccrt_free_video, "freed twice", kOk, zvccrt_free_video(0, video)),
        ROW(zvccrt_free_video_32bit, "freed twice", kOk, zvccrt_free_video_32bit(0, video64)),
        ROW(zvccrt_free_stream, "freed twice", kOk, zvccrt_free_stream(0, stream_mem)),
        ROW(zvccrt_free_host, "freed twice: left alone", kOk, zvccrt_free_host(0, host)),
        ROW(zvccrt_free_model_bin, "freed twice", kModelMemory,
            zvccrt_free_model_bin(0, kName, static_cast<uint32_t>(bin.addr))),
        ROW(zvccrt_free_dlc, "freed twice", kOk, zvccrt_free_dlc(0, kName, dlc_key)),
        ROW(zvccrt_free_inout_model, "freed twice", kOk, zvccrt_free_inout_model(0, kName, inout_key)),
        ROW(zvccrt_dlc_simulation_destroy, "destroyed", kNoSimulation, zvccrt_dlc_simulation_destroy()),
        ROW(zvccrt_dlc_simulation_alloc, "destroyed", kNoSimulation,
            zvccrt_dlc_simulation_alloc(1, g.sizes, 1, &g.u64)),
    });
    // Each of them still works when made again.
    EXPECT_EQ(zvccrt_create_stream(0, &six), kOk);
    // Stream 6 can be made again after its destroyed handle was used, and is then removed.
    EXPECT_EQ(zvccrt_destroy_stream(0, 6), kOk);
    // Program "cafe" still exists, so destroying it must give kOk.
    EXPECT_EQ(zvccrt_program_destroy(0, "cafe"), kOk);
}

}  // namespace
