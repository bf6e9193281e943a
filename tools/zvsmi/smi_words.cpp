// The command words of zvsmi and the tables that hold each one.
#include "smi_words.h"

#include "smi_tasks.h"

namespace smi {

namespace {

// Each instantiation is a separate function with no parameters that returns shared_ptr<CTask>, so
// its address fits the create pointer of TCommandWord. Each call builds a new default-constructed
// T, so every caller gets its own task object rather than a shared one.
template <typename T>
std::shared_ptr<CTask> Create()
{
    // T must be default-constructible, and its shared_ptr must convert to shared_ptr<CTask>, or
    // the row that names Create<T> will not compile.
    return std::make_shared<T>();
}

// A registered command has both a task and a help text, so its row always carries both bits
// together.
constexpr unsigned kCommand = kInTasks | kInHelp;
// Words with this mask alone have help text but no task, and their rows pair it with a null
// create.
constexpr unsigned kDocumented = kInHelp;
constexpr unsigned kValues = kInValueFormat;
// This mask sets the check bits of both chips. A word that is in only one chip's table, such as
// getvcc (kx9 checks) or getsriov (kx5 prints), uses the single bit directly.
constexpr unsigned kChecks = kInKx5Checks | kInKx9Checks;
constexpr unsigned kPrints = kInKx5Prints | kInKx9Prints;

}  // namespace

// The vector is a function-local static, built once on the first call. The language makes that
// first construction thread-safe. The returned reference stays valid for the rest of the program.
const std::vector<TCommandWord>& CommandWords()
{
    // The rows fall into three groups: registered commands, help-only words and chip-map-only
    // words. Only the first group has a non-null create, so a caller must test create before
    // calling it. FindCommandWord returns the first match, so a repeated word in a later row could
    // never be found.
    static const std::vector<TCommandWord> words = {
        // Registered commands, in registration order.
        {"list", kCommand | kPrints, Create<CDevList>},
        {"summary", kCommand | kPrints, Create<CSummaryTask>},
        {"getfreq", kCommand | kValues | kPrints, Create<CGetFreqTask>},
        {"getpwr", kCommand | kValues | kChecks | kPrints, Create<CGetPower>},
        {"getpwrcur", kCommand | kValues | kPrints, Create<CGetPowerCurrent>},
        {"getpwrcurth", kCommand | kValues | kPrints, Create<CGetPowerCurrentThreshold>},
        {"getpwrvolt", kCommand | kValues | kPrints, Create<CGetPowerVoltage>},
        {"getaicpinvolt", kCommand | kValues | kPrints, Create<CGetAicPinVoltage>},
        {"gettemp", kCommand | kValues | kPrints, Create<CGetTemperature>},
        {"gettempth", kCommand | kValues | kPrints, Create<CGetTemperatureTh>},
        {"getmem", kCommand | kValues | kPrints, Create<CGetMemory>},
        {"getversion", kCommand | kValues | kPrints, Create<CGetFwVersion>},
        {"getboardinfo", kCommand | kValues | kPrints, Create<CGetGetBoardInfo>},
        {"dmon", kCommand | kPrints, Create<CDeviceMonitor>},
        {"pmon", kCommand, Create<CProcessMonitor>},
        {"amon", kCommand, Create<CAIModelMonitor>},
        {"getfanspeed", kCommand | kValues | kPrints, Create<CGetFanSpeed>},
        {"getcardmode", kCommand | kPrints, Create<CGetCardMode>},
        {"setcardmode", kCommand, Create<CSetCardMode>},
        {"getvideomulticore", kCommand, Create<CGetVideoMultiCoreTask>},
        {"setvideomulticore", kCommand, Create<CSetVideoMultiCoreTask>},
        {"getfanmode", kCommand | kValues | kPrints, Create<CGetFanSpeedModel>},
        {"topo", kCommand, Create<CGetTopoTask>},
        {"getconfig", kCommand, Create<CGetUserCfg>},
        {"setconfig", kCommand | kChecks, Create<CSetUserCfg>},
        {"getcardstatus", kCommand, Create<CGetCardStatusTask>},
        {"refresh", kCommand, Create<CRefreshTask>},
        {"pcie", kCommand | kValues | kPrints, Create<CPcie>},
        {"geterrinfo", kCommand, Create<CGetErrInfoTask>},
        {"setwinsriovon", kCommand, Create<CEnableWinSriov>},
        {"kr3b_boost", kCommand, Create<CKr3bBoostTask>},
        {"vgpu", kCommand, Create<CVGpuMonitor>},
        {"video", kCommand, Create<CVideoCommandTask>},
        // Words with help texts and no registered task.
        {"getpvtvolt", kDocumented | kValues | kPrints, nullptr},
        {"getpinvolt", kDocumented | kValues | kPrints, nullptr},
        {"getbmcustat", kDocumented | kValues | kPrints, nullptr},
        {"getbmcuversion", kDocumented | kValues | kPrints, nullptr},
        {"getsriov", kDocumented | kValues | kInKx5Prints, nullptr},
        {"getringbufutili", kDocumented | kPrints, nullptr},
        {"setfreq", kDocumented | kChecks | kPrints, nullptr},
        {"setpwrcurth", kDocumented | kChecks, nullptr},
        {"setpinvolt", kDocumented | kChecks, nullptr},
        {"setaicpinvolt", kDocumented, nullptr},
        {"setpwrvolt", kDocumented | kChecks, nullptr},
        {"settempth", kDocumented | kChecks, nullptr},
        {"setfanspeed", kDocumented, nullptr},
        {"getevent", kDocumented, nullptr},
        {"getvcc", kDocumented | kInKx9Checks, nullptr},
        {"setvcc", kDocumented | kInKx9Checks, nullptr},
        {"getrdmabw", kDocumented, nullptr},
        {"spiprotectctl", kDocumented, nullptr},
        {"enable", kDocumented | kChecks, nullptr},
        {"disable", kDocumented | kChecks, nullptr},
        {"query", kDocumented | kValues | kChecks | kPrints, nullptr},
        {"setpsmmod", kDocumented | kChecks, nullptr},
        {"psmdisable", kDocumented | kChecks, nullptr},
        {"getpsm", kDocumented | kValues | kPrints, nullptr},
        {"ecc", kDocumented, nullptr},
        {"setfanmode", kDocumented, nullptr},
        {"getalarminfo", kDocumented, nullptr},
        {"getmoninfo", kDocumented, nullptr},
        {"emon", kDocumented, nullptr},
        {"read", kDocumented, nullptr},
        {"pcieread", kDocumented, nullptr},
        {"write", kDocumented, nullptr},
        {"pciewrite", kDocumented, nullptr},
        {"bitset", kDocumented, nullptr},
        {"batchread", kDocumented, nullptr},
        {"batchwrite", kDocumented, nullptr},
        {"spiread", kDocumented, nullptr},
        {"spiwrite", kDocumented, nullptr},
        {"periread", kDocumented, nullptr},
        {"periwrite", kDocumented, nullptr},
        {"periprotctl", kDocumented, nullptr},
        {"ddrread", kDocumented, nullptr},
        {"ddrwrite", kDocumented, nullptr},
        {"pvp", kDocumented, nullptr},
        {"fct", kDocumented, nullptr},
        // Words of the chip maps only: the check behind kr3b_boost.
        {"kr3bboost", kChecks, nullptr},
    };
    // The reference points at the static, so callers can keep pointers into it without copying the
    // table.
    return words;
}

// The lookup is a linear scan over the rows in help-table order. The match is exact and
// case-sensitive, so "kr3b_boost" and "kr3bboost" find different rows. The returned pointer points
// into the static vector, which is never changed after it is built.
const TCommandWord* FindCommandWord(const std::string& word)
{
    for (const TCommandWord& row : CommandWords()) {
        // Comparing std::string with const char* compares the characters, not the pointers. For
        // example, "getpwr" matches only its own row and not "getpwrcur".
        if (word == row.word) return &row;
    }
    // This is reached for every word not in the table, including the empty string and words that
    // differ only in case.
    return nullptr;
}

}  // namespace smi
