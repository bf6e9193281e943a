// Hostile calls: every export with null pointers, zero and huge sizes and
// counts, unknown and foreign handles, before the first init and after the
// last shutdown (with the handles of the released table). Each row names the
// status it must return initialised and uninitialised; every call returns
// within a second.
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zvml_test_util.h"

using zvmltest::Sample;

namespace {

// What a row may hand the library: handles (valid, or stale after the
// shutdown) and room for every record.
struct Env {
    // The handles rows pass as the card and die: real ones from the fixture, made-up values before
    // init, or handles of the released table after shutdown; rows that swap them (die_as_card,
    // card_as_die) expect kNoCard, so each handle is accepted only for its own kind.
    zvmlCardHandle_t card = 0;
    zvmlDieHandle_t die = 0;
    // Scratch outputs: n takes counts, die indexes and the fan speed, and n with m takes the two
    // multicore values.
    unsigned n = 0, m = 0;
    unsigned capability[2] = {};
    // Destinations for lookups that return a card or die handle; rows overwrite them freely, and
    // no row reads them back.
    zvmlCardHandle_t handle = 0;
    zvmlDieHandle_t dieHandle = 0;
    // 256 bytes is more than any positive length a row passes (64 at most), so a call that stays
    // within the length it was given stays within the buffer.
    char text[256] = {};
    zvmlPciInfo_struct pci{};
    zvmlNodeAttr_struct node{};
    // Record arrays sized to the capacities the rows pass: 4 cards, 4 dies, 16 device nodes, 8
    // processes and 8 models.
    zvmlCardInfo_struct cards[4]{};
    zvmlDieInfo_struct dies[4]{};
    zvmlDevNode_struct devs[16]{};
    zvmlPllClock_struct clock{};
    zvmlTemperature_struct temperature{};
    zvmlTempThreshold_struct threshold{};
    zvmlPower_struct power{};
    zvmlPowerCurrent_struct current{};
    zvmlPowerVolt_struct powerVolt{};
    zvmlPinVolt_struct pinVolt{};
    zvmlCardAndCpuTopo_struct topology{};
    zvmlMemory_struct memory{};
    zvmlMcuUtilizationRate_struct rates{};
    zvmlUtilizationRate_struct util{};
    zvmlProcessInfo_struct processes[8]{};
    zvmlNetWorkInfo_struct models[8]{};
    // Room for a 4-byte card-state header and four 8-byte card entries.
    uint8_t cardState[4 + 8 * 4] = {};
    // A non-null 0x200000-byte event buffer, so the null-callback row tests the callback check
    // alone.
    std::vector<uint8_t> events = std::vector<uint8_t>(0x200000);
    // 4096 characters of 'a', far longer than any UUID or bus id; the lookup rows that pass it
    // expect kNoCard.
    std::string longText = std::string(4096, 'a');
    int local = 0;  // its address is a handle the library never gave out
    // A real address in this process that the library never issued; every foreign row expects
    // kNoCard, so a handle must match one the library gave out.
    zvmlCardHandle_t foreign() const { return reinterpret_cast<uintptr_t>(&local); }
};

// A do-nothing callback with the registration signature; it lets the null-buffer row pass a
// non-null callback, so only the buffer is missing.
int OnEvent(unsigned, unsigned, unsigned, unsigned, void*) { return 0; }

// kUnknown is a small nonzero value and kHuge has all 64 bits set; their rows expect kNoCard when
// initialised, so neither may be taken as an issued handle.
constexpr zvmlCardHandle_t kUnknown = 0x1000;
constexpr zvmlCardHandle_t kHuge = ~0ull;

// One hostile call with the status it must return in each library state.
struct Row {
    const char* name;
    // Takes the Env by reference, so one table serves all three tests, each of which fills in its
    // own handles.
    std::function<int(Env&)> call;
    int initialised;    // status with the library initialised
    int uninitialised;  // before the first init and after the last shutdown
};

// Short names for the four statuses most rows expect.
constexpr int kUninit = ZVML_ERROR_UNINITIALIZED;
constexpr int kNull = ZVML_ERROR_PARAM_EMPTY;
constexpr int kNoCard = ZVML_ERROR_NOT_FIND_CARD;
constexpr int kRoom = ZVML_ERROR_MEMORY_INSUFFICIENT;

// Builds a Row whose call is a captureless lambda that returns the body expression, with e naming
// the Env; the body is evaluated only when RunRows invokes it.
#define ROW(name, init, uninit, body)                          \
    Row                                                        \
    {                                                          \
        name, [](Env& e) -> int { return body; }, init, uninit \
    }
// A query: the status check comes first, so every row gives 70001 uninitialised.
#define Q(name, init, body) ROW(name, init, kUninit, body)

// Expected statuses follow the sample's layout. With three cards, capacity 2 gives kRoom and card
// index 3 gives kNoCard, and die index 2 on card0 already lies past its dies. Negative and INT_MIN
// lengths count as too small (kRoom), except for the driver version, which answers PARAM_ERROR for
// every length tried below 64. A null log format answers kUninit in both columns. The error-string
// rows compare with strcmp, so the expected 0 means both extreme codes give the default string.
const Row kRows[] = {
    Q("card_count_null", kNull, zvmlGetCardCount(nullptr)),
    Q("card_info_count_null", kNull, zvmlGetCardInfo(nullptr, e.cards, 4)),
    Q("card_info_records_null", kNull, zvmlGetCardInfo(&e.n, nullptr, 4)),
    Q("card_info_capacity_0", kRoom, zvmlGetCardInfo(&e.n, e.cards, 0)),
    Q("card_info_capacity_short", kRoom, zvmlGetCardInfo(&e.n, e.cards, 2)),
    Q("pci_null", kNull, zvmlGetPciInfo(e.card, nullptr)),
    Q("pci_handle_0", kNoCard, zvmlGetPciInfo(0, &e.pci)),
    Q("pci_unknown", kNoCard, zvmlGetPciInfo(kUnknown, &e.pci)),
    Q("pci_huge", kNoCard, zvmlGetPciInfo(kHuge, &e.pci)),
    Q("pci_foreign", kNoCard, zvmlGetPciInfo(e.foreign(), &e.pci)),
    Q("pci_die_as_card", kNoCard, zvmlGetPciInfo(e.die, &e.pci)),
    Q("manage_node_null", kNull, zvmlGetManageNodeAttribute(nullptr)),
    Q("uuid_lookup_key_null", kNull, zvmlGetHandleByUUID(nullptr, &e.handle)),
    Q("uuid_lookup_out_null", kNull, zvmlGetHandleByUUID("x", nullptr)),
    Q("uuid_lookup_empty", kNoCard, zvmlGetHandleByUUID("", &e.handle)),
    Q("uuid_lookup_long", kNoCard, zvmlGetHandleByUUID(e.longText.c_str(), &e.handle)),
    Q("bus_lookup_key_null", kNull, zvmlGetHandleByPciBusId(nullptr, &e.handle)),
    Q("bus_lookup_out_null", kNull, zvmlGetHandleByPciBusId("0000:3b:00.0", nullptr)),
    Q("bus_lookup_empty", kNoCard, zvmlGetHandleByPciBusId("", &e.handle)),
    Q("bus_lookup_long", kNoCard, zvmlGetHandleByPciBusId(e.longText.c_str(), &e.handle)),
    Q("card_by_index_null", kNull, zvmlGetCardHandleByIndex(0, nullptr)),
    Q("card_by_index_past_end", kNoCard, zvmlGetCardHandleByIndex(3, &e.handle)),
    Q("card_by_index_huge", kNoCard, zvmlGetCardHandleByIndex(UINT_MAX, &e.handle)),
    Q("card_by_id_null", kNull, zvmlGetCardHandleByCardId(0, nullptr)),
    Q("card_by_id_unknown", kNoCard, zvmlGetCardHandleByCardId(7, &e.handle)),
    Q("card_by_id_huge", kNoCard, zvmlGetCardHandleByCardId(UINT_MAX, &e.handle)),
    Q("uuid_null", kNull, zvmlGetUUID(e.card, nullptr, 64)),
    Q("uuid_unknown", kNoCard, zvmlGetUUID(kUnknown, e.text, 64)),
    Q("uuid_length_0", kRoom, zvmlGetUUID(e.card, e.text, 0)),
    Q("uuid_length_negative", kRoom, zvmlGetUUID(e.card, e.text, -1)),
    Q("uuid_length_min", kRoom, zvmlGetUUID(e.card, e.text, INT_MIN)),
    Q("type_null", kNull, zvmlGetCardType(e.card, nullptr, 64)),
    Q("type_unknown", kNoCard, zvmlGetCardType(kHuge, e.text, 64)),
    Q("type_length_0", kRoom, zvmlGetCardType(e.card, e.text, 0)),
    Q("type_length_min", kRoom, zvmlGetCardType(e.card, e.text, INT_MIN)),
    Q("capability_null", kNull, zvmlGetCapability(e.card, nullptr)),
    Q("capability_unknown", kNoCard, zvmlGetCapability(e.foreign(), e.capability)),
    Q("codec_count_null", kNull, zvmlGetCodecDeviceCount(nullptr)),
    Q("ai_count_null", kNull, zvmlGetAiDeviceCount(nullptr)),
    Q("codec_nodes_null", kNull, zvmlGetCodecDevInfo(nullptr, 16)),
    Q("codec_nodes_capacity_0", kRoom, zvmlGetCodecDevInfo(e.devs, 0)),
    Q("codec_nodes_capacity_min", kRoom, zvmlGetCodecDevInfo(e.devs, INT_MIN)),
    Q("ai_nodes_null", kNull, zvmlGetAiDevInfo(nullptr, 16)),
    Q("ai_nodes_capacity_0", kRoom, zvmlGetAiDevInfo(e.devs, 0)),
    Q("ai_nodes_capacity_min", kRoom, zvmlGetAiDevInfo(e.devs, INT_MIN)),
    Q("die_count_null", kNull, zvmlGetDieCount(e.card, nullptr)),
    Q("die_count_unknown", kNoCard, zvmlGetDieCount(0, &e.n)),
    Q("die_info_records_null", kNull, zvmlGetDieInfo(e.card, nullptr, &e.n, 4)),
    Q("die_info_count_null", kNull, zvmlGetDieInfo(e.card, e.dies, nullptr, 4)),
    Q("die_info_unknown", kNoCard, zvmlGetDieInfo(kUnknown, e.dies, &e.n, 4)),
    Q("die_info_capacity_0", kRoom, zvmlGetDieInfo(e.card, e.dies, &e.n, 0)),
    Q("die_index_null", kNull, zvmlGetDieIndexByDevIndex(0, nullptr)),
    Q("die_index_negative", kNoCard, zvmlGetDieIndexByDevIndex(-1, &e.n)),
    Q("die_index_min", kNoCard, zvmlGetDieIndexByDevIndex(INT_MIN, &e.n)),
    Q("die_index_max", kNoCard, zvmlGetDieIndexByDevIndex(INT_MAX, &e.n)),
    Q("die_handle_null", kNull, zvmlGetDieHandleByIndex(e.card, 0, nullptr)),
    Q("die_handle_unknown_card", kNoCard, zvmlGetDieHandleByIndex(kUnknown, 0, &e.dieHandle)),
    Q("die_handle_negative", kNoCard, zvmlGetDieHandleByIndex(e.card, -1, &e.dieHandle)),
    Q("die_handle_past_dies", kNoCard, zvmlGetDieHandleByIndex(e.card, 2, &e.dieHandle)),
    Q("die_handle_past_entries", kNoCard, zvmlGetDieHandleByIndex(e.card, 4, &e.dieHandle)),
    Q("die_handle_max", kNoCard, zvmlGetDieHandleByIndex(e.card, INT_MAX, &e.dieHandle)),
    Q("die_by_index_null", kNull, zvmlGetDieHandleByDieIndex(0, nullptr)),
    Q("die_by_index_unknown", kNoCard, zvmlGetDieHandleByDieIndex(-1, &e.dieHandle)),
    Q("die_by_index_max", kNoCard, zvmlGetDieHandleByDieIndex(INT_MAX, &e.dieHandle)),
    Q("clocks_null", kNull, zvmlGetPllClocks(e.die, nullptr)),
    Q("clocks_die_0", kNoCard, zvmlGetPllClocks(0, &e.clock)),
    Q("clocks_unknown", kNoCard, zvmlGetPllClocks(kHuge, &e.clock)),
    Q("clocks_card_as_die", kNoCard, zvmlGetPllClocks(e.card, &e.clock)),
    Q("temperature_null", kNull, zvmlGetTemperature(e.die, nullptr)),
    Q("temperature_unknown", kNoCard, zvmlGetTemperature(kUnknown, &e.temperature)),
    Q("threshold_null", kNull, zvmlGetTempThreshold(e.die, nullptr)),
    Q("threshold_unknown", kNoCard, zvmlGetTempThreshold(e.foreign(), &e.threshold)),
    Q("power_null", kNull, zvmlGetPower(e.die, nullptr)),
    Q("power_unknown", kNoCard, zvmlGetPower(kUnknown, &e.power)),
    Q("power_current_null", kNull, zvmlGetPowerCur(e.die, nullptr)),
    Q("power_current_unknown", kNoCard, zvmlGetPowerCur(kUnknown, &e.current)),
    Q("power_volt_null", kNull, zvmlGetPowerVolt(e.die, nullptr)),
    Q("power_volt_unknown", kNoCard, zvmlGetPowerVolt(kUnknown, &e.powerVolt)),
    Q("pin_volt_null", kNull, zvmlGetPinVolt(e.die, nullptr)),
    Q("pin_volt_unknown", kNoCard, zvmlGetPinVolt(kUnknown, &e.pinVolt)),
    Q("card_power_null", kNull, zvmlGetCardPower(e.card, nullptr)),
    Q("card_power_unknown", kNoCard, zvmlGetCardPower(kUnknown, &e.power)),
    Q("card_power_die_as_card", kNoCard, zvmlGetCardPower(e.die, &e.power)),
    Q("fan_null", kNull, zvmlGetFanSpeedInfo(e.card, nullptr)),
    Q("fan_unknown", kNoCard, zvmlGetFanSpeedInfo(kHuge, &e.n)),
    Q("topology_null", kNull, zvmlGetCardAndCPUTopology(e.card, nullptr)),
    Q("topology_unknown", kNoCard, zvmlGetCardAndCPUTopology(kUnknown, &e.topology)),
    Q("reboot_die_0", kNoCard, zvmlSetPcieReboot(0)),
    Q("reboot_unknown", kNoCard, zvmlSetPcieReboot(kHuge)),
    Q("reboot_card_as_die", kNoCard, zvmlSetPcieReboot(e.card)),
    Q("set_multicore_unknown", kNoCard, zvmlSetVideoMultiCore(kUnknown, UINT_MAX)),
    Q("get_multicore_first_null", kNull, zvmlGetVideoMultiCore(e.die, nullptr, &e.m)),
    Q("get_multicore_second_null", kNull, zvmlGetVideoMultiCore(e.die, &e.n, nullptr)),
    Q("get_multicore_unknown", kNoCard, zvmlGetVideoMultiCore(kUnknown, &e.n, &e.m)),
    Q("memory_null", kNull, zvmlGetMemUtilizationRate(e.die, nullptr)),
    Q("memory_unknown", kNoCard, zvmlGetMemUtilizationRate(kUnknown, &e.memory)),
    Q("mcu_rates_null", kNull, zvmlGetMcuUtilizationRate(e.die, nullptr)),
    Q("mcu_rates_unknown", kNoCard, zvmlGetMcuUtilizationRate(kUnknown, &e.rates)),
    Q("rates_null", kNull, zvmlGetUtilizationRate(e.die, nullptr)),
    Q("rates_unknown", kNoCard, zvmlGetUtilizationRate(e.foreign(), &e.util)),
    Q("processes_records_null", kNull, zvmlGetRunningProcesses(e.die, nullptr, &e.n, 8)),
    Q("processes_count_null", kNull, zvmlGetRunningProcesses(e.die, e.processes, nullptr, 8)),
    Q("processes_unknown", kNoCard, zvmlGetRunningProcesses(kUnknown, e.processes, &e.n, 8)),
    Q("processes_capacity_0", kRoom, zvmlGetRunningProcesses(e.die, e.processes, &e.n, 0)),
    Q("models_records_null", kNull, zvmlGetNetWorkRunningInfo(e.die, nullptr, &e.n, 8)),
    Q("models_count_null", kNull, zvmlGetNetWorkRunningInfo(e.die, e.models, nullptr, 8)),
    Q("models_unknown", kNoCard, zvmlGetNetWorkRunningInfo(kHuge, e.models, &e.n, 8)),
    Q("prof_stop", 0, zvmlProfStop()),
    Q("register_callback_null", kNull, zvmlRegisterErrorCallBack(nullptr, e.events.data())),
    Q("register_buffer_null", kNull, zvmlRegisterErrorCallBack(OnEvent, nullptr)),
    Q("unregister_unregistered", ZVML_ERROR_CALLBACK_UNINITIALIZED, zvmlUnRegisterErrorCallBack()),
    Q("card_state_null", kNull, zvmlDeviceCardState(nullptr)),
    Q("driver_version_null", kNull, zvmlGetDriverSWVersion(nullptr, 64)),
    Q("driver_version_length_0", ZVML_ERROR_PARAM_ERROR, zvmlGetDriverSWVersion(e.text, 0)),
    Q("driver_version_length_short", ZVML_ERROR_PARAM_ERROR, zvmlGetDriverSWVersion(e.text, 32)),
    Q("driver_version_length_negative", ZVML_ERROR_PARAM_ERROR, zvmlGetDriverSWVersion(e.text, -1)),
    Q("driver_version_length_min", ZVML_ERROR_PARAM_ERROR, zvmlGetDriverSWVersion(e.text, INT_MIN)),
    // The calls that do not look at the status.
    ROW("prof_start_null", 0, 0, zvmlProfStart(nullptr)),
    ROW("version_all_null", 0, 0, zvmlGetVersion(nullptr, nullptr, nullptr, nullptr, nullptr)),
    ROW("log_level_huge", 0, 0, zvmlSetLogLevel(UINT_MAX)),
    ROW("log_message_format_null", kUninit, kUninit, zvmlLogMsg(4, nullptr)),
    ROW("log_message_level_min", 0, 0, zvmlLogMsg(INT_MIN, "%s", "x")),
    ROW("log_message_level_max", 0, 0, zvmlLogMsg(INT_MAX, "%s", "x")),
    ROW("error_string_min", 0, 0, std::strcmp(zvmlErrorString(INT_MIN), "Default string, will be done later.")),
    ROW("error_string_max", 0, 0, std::strcmp(zvmlErrorString(INT_MAX), "Default string, will be done later.")),
};
#undef Q
#undef ROW

// Runs every row; `initialised` picks the column. The log threshold goes
// back to 6 after each row (a row may change it).
void RunRows(Env& env, bool initialised)
{
    // Rows run in table order against one Env, so later rows see whatever earlier rows wrote into
    // its output fields; no row reads those back.
    for (const Row& row : kRows) {
        // The steady clock times only the call itself, and wall-clock changes cannot skew it.
        const auto start = std::chrono::steady_clock::now();
        const int r = row.call(env);
        const auto took = std::chrono::steady_clock::now() - start;
        // This runs after the clock stops, so it does not count against the row's second;
        // log_level_huge leaves the level at UINT_MAX, and this brings later rows back to 6.
        zvmlSetLogLevel(6);
        // EXPECT rather than ASSERT: a wrong status is reported with the row's name, and the
        // remaining rows still run.
        EXPECT_EQ(r, initialised ? row.initialised : row.uninitialised) << row.name;
        // A call that hangs or stalls is reported here by name instead of passing silently.
        EXPECT_LT(took, std::chrono::seconds(1)) << row.name;
    }
}

}  // namespace

// zvmlInit has not run: the sample host is loaded, but the library has no handle table, so every
// status-checking row must answer kUninit.
TEST(ZvmlHostile, BeforeTheFirstInit)
{
    // Without the simulator the library has no sample host to talk to, so the test stops here.
    ASSERT_TRUE(zvsim::Available());
    // Level 6 is the threshold RunRows restores after each row; setting it first gives the first
    // row the same starting point.
    zvmlSetLogLevel(6);
    // Loads the sample host without initialising the library.
    zvmltest::LoadSample();
    Env env;
    // With no table yet, card and die take two distinct arbitrary values, so the die-as-card rows
    // still pass something other than card.
    env.card = kUnknown;
    env.die = kUnknown + 32;
    RunRows(env, false);
    // Clears the simulator's state so the next test starts from a fresh host.
    zvsim::Reset();
}

// The fixture has initialised the library and supplies real handles; the rows are checked against
// the initialised column.
TEST_F(Sample, HostileCalls)
{
    Env env;
    env.card = card0;
    env.die = die0;
    RunRows(env, true);
    // Nothing of the above registered a callback or started a listener.
    EXPECT_EQ(zvmlUnRegisterErrorCallBack(), ZVML_ERROR_CALLBACK_UNINITIALIZED);
}

// Queries must answer kUninit even when given handles that were valid before the shutdown.
TEST(ZvmlHostile, AfterTheLastShutdownWithTheReleasedHandles)
{
    ASSERT_TRUE(zvsim::Available());
    zvmlSetLogLevel(6);
    zvmltest::LoadSample();
    Env env;
    // Init twice, then shut down twice, with both shutdowns succeeding: the handles taken in
    // between stay in env as handles of the released table.
    ASSERT_EQ(zvmlInit(), ZVML_SUCCESS);
    ASSERT_EQ(zvmlInit(), ZVML_SUCCESS);
    // Card index 0 and its die index 0 give the handles the rows will pass after the shutdown.
    ASSERT_EQ(zvmlGetCardHandleByIndex(0, &env.card), ZVML_SUCCESS);
    ASSERT_EQ(zvmlGetDieHandleByIndex(env.card, 0, &env.die), ZVML_SUCCESS);
    ASSERT_EQ(zvmlShutDown(), ZVML_SUCCESS);
    ASSERT_EQ(zvmlShutDown(), ZVML_SUCCESS);
    // Every row expects the uninitialised column, the released handles included.
    RunRows(env, false);
    // Further shutdowns have nothing to undo.
    EXPECT_EQ(zvmlShutDown(), ZVML_ERROR_UNINITIALIZED);
    // Clears the simulator's state so the next test starts from a fresh host.
    zvsim::Reset();
}
