// zvsmi's command-line parser.
#include "smi_options.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include <cxxopts.hpp>

#include "smi_version.h"
#include "zvtools_console.h"
#include "zvtools_utils.h"

namespace smi {

namespace {

// One %s receives the text that exceeded its field.
const char kTooLarge[] = " The parameter is too large for [%s] \n";

template <size_t N>
void CopyText(char (&dst)[N], const std::string& src)
{
    // At most N-1 bytes are copied and a terminator is always written. Longer text is cut and an
    // empty source gives "". Callers check lengths first where cutting must not happen.
    const size_t n = std::min(src.size(), N - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// An id-list option: converts, sorts, bounds and stores it. Returns kParseOk
// or the refusal code after printing its message.
template <int N>
int StoreIds(const cxxopts::ParseResult& result, const char* option, const char* tooMany, T_ARG_LIST<T_ARG_ID, N>& list)
{
    // An absent option leaves the list, including nCnt, as it was.
    if (result.count(option) == 0) return kParseOk;
    std::vector<int> ids;
    std::string message;
    long long count = 0;
    // N bounds the number of distinct ids; count receives that distinct count whatever the limit.
    const int rc = ParseIdList(result[option].as<std::vector<std::string>>(), N, ids, message, count);
    // Code 1 is a text that did not convert; its message is printed as it is.
    if (rc == 1) {
        std::fputs(message.c_str(), stdout);
        return kParseReported;
    }
    if (rc == 2) {
        // The count is clamped before it is printed through %d.
        std::printf(tooMany, static_cast<int>(std::min<long long>(count, INT_MAX)));
        return kParseRefused;
    }
    // The ids are stored sorted and without duplicates, the way ParseIdList returns them.
    list.nCnt = static_cast<int32_t>(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) list[i].nVal = ids[i];
    return kParseOk;
}

// Creates the output file empty when it does not exist; an existing file keeps
// its contents, and a symbolic link at the name is refused.
bool CreateOutputFile(const char* name)
{
    // O_NOFOLLOW makes the open fail when the last path part is a symbolic link. Without O_TRUNC
    // an existing file is opened but not emptied.
    const int fd = zvtools::OpenRegularFile(name, O_WRONLY | O_CREAT | O_NOFOLLOW);
    if (fd < 0) {
        std::printf("[ERROR] Can not create the output file [%s]: %s \n", name,
                    errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return false;
    }
    ::close(fd);
    // Only the file's existence is wanted here; its descriptor is closed before this returns.
    return true;
}

// Short options that take a value, with their long names.
struct ShortWithValue {
    char name;
    const char* longName;
};
// These letters must be exactly the short options that Parse declares with a value.
constexpr ShortWithValue kShortWithValue[] = {{'d', "deviceid"}, {'i', "dieid"}, {'p', "pcibus"}, {'n', "devfnid"}};
// Short options without a value; 'o' is outramdonfile.
constexpr char kShortFlags[] = "hsyYo";

// The parser's plain matcher takes a group of short options ("-yd0") only
// when it is all letters and digits; "-d0-2" and "-i0,1" it would take for a
// positional word. Such a group is spelt out the way the group is meant: its
// flags one by one, and the first option with a value as "--name=rest".
std::vector<std::string> SpellOutShortGroups(int argc, char** argv)
{
    std::vector<std::string> out;
    for (int a = 0; a < argc; ++a) {
        const std::string arg = argv[a] != nullptr ? argv[a] : "";
        // a > 0 skips the program name. Groups that are all letters and digits, such as "-yd0",
        // pass unchanged. "-d0-2" qualifies; "--x", "-d" and "-,x" do not.
        const bool group = a > 0 && arg.size() > 2 && arg[0] == '-' && arg[1] != '-' &&
                           std::isalnum(static_cast<unsigned char>(arg[1])) &&
                           !std::all_of(arg.begin() + 1, arg.end(),
                                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
        if (!group) {
            out.push_back(arg);
            continue;
        }
        std::vector<std::string> spelt;
        bool whole = true;
        // Trace "-yd0-2": 'y' gives "-y" and is a flag, so the scan continues; 'd' gives
        // "--deviceid=0-2" and stops. The parser then receives two words.
        for (size_t i = 1; i < arg.size(); ++i) {
            const char c = arg[i];
            // For example "-y-d0" reaches '-' before any value option. The whole word is then
            // passed unchanged.
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                whole = false;  // no option name: left to the parser's refusal
                break;
            }
            const auto* v = std::find_if(std::begin(kShortWithValue), std::end(kShortWithValue),
                                         [c](const ShortWithValue& o) { return o.name == c; });
            if (v == std::end(kShortWithValue)) {
                spelt.push_back(std::string("-") + c);
                // An unknown letter, as in "-x0-2", yields only "-x". The rest of the word is
                // dropped, and the parser reports -x.
                if (std::strchr(kShortFlags, c) == nullptr) break;  // the parser names the unknown option
                continue;
            }
            // Everything after the value option's letter becomes its value, commas and dashes
            // included: "-i0,1" gives "--dieid=0,1".
            spelt.push_back(i + 1 < arg.size() ? std::string("--") + v->longName + "=" + arg.substr(i + 1)
                                               : std::string("-") + c);
            break;
        }
        if (whole) {
            out.insert(out.end(), spelt.begin(), spelt.end());
        } else {
            out.push_back(arg);
        }
    }
    return out;
}

int Parse(T_ARG_INFO* rec, int argc, char** argv)
{
    std::string command;
    std::vector<std::string> positional;
    std::string outName;  // shared by --outfile and --outputfile

    cxxopts::Options options("zvsmi", "smi - command line options");
    options.positional_help("[optional args]");
    options.add_options()("command", "Execute a command", cxxopts::value<std::string>(command))(
        "positional", "Positional arguments: these are the arguments that are enteredwithout an option",
        cxxopts::value<std::vector<std::string>>(positional),
        "parameters")("d,deviceid", "Device ID, default is 0", cxxopts::value<std::vector<std::string>>())(
        "i,dieid", "Die index, default is 0", cxxopts::value<std::vector<std::string>>())(
        "p,pcibus", "Pci bus id, default is empty", cxxopts::value<std::vector<std::string>>())(
        "loop", "Loop run this cmd", cxxopts::value<std::vector<int>>()->default_value("1,0"))(
        "version", "Get version")("version-build", "Get build version")(
        "outputformat", "Output format: plain, terminal. default is terminal", cxxopts::value<std::string>())(
        "force", "Force execute command, do not care limitation")("h,help", "Print help")(
        "s,string", "Input or output as string")("y,yes", "Be sure to execute this command")(
        "Y,YES", "Be sure to execute this command")("debug", "Debug for pvp to save all original data")(
        "outfile", "Save data to xxx.txt", cxxopts::value<std::string>(outName))(
        "o,outramdonfile", "Save data to xxx.txt")("n,devfnid", "Device function ID, default is 0",
                                                   cxxopts::value<std::vector<std::string>>())(
        "timestamp", "Print current timestamp")("outputfile", "Append data to the named file.",
                                                cxxopts::value<std::string>(outName))("cardtype", "Specify card type.",
                                                                                      cxxopts::value<std::string>());
    options.parse_positional({"command", "positional"});

    std::vector<std::string> spelt = SpellOutShortGroups(argc, argv);
    std::vector<char*> words;
    // The pointers point into the strings of spelt. spelt is not changed afterwards and lives
    // until Parse returns, so they stay valid during options.parse.
    for (std::string& w : spelt) words.push_back(&w[0]);
    // A null final entry, as argv has.
    words.push_back(nullptr);
    const cxxopts::ParseResult result = options.parse(static_cast<int>(spelt.size()), words.data());

    // --version and --version-build print and return at once, before any field of rec is written.
    if (result.count("version")) {
        std::printf("version: %s\n", kVersionText);
        return kParseServed;
    }
    if (result.count("version-build")) {
        std::printf("version: %s\n", kVersionText);
        std::printf("build:   %s\n", kBuildText);
        return kParseServed;
    }
    // The timestamp is printed in UTC and parsing then continues.
    if (result.count("timestamp")) {
        const time_t now = std::time(nullptr);
        struct tm utc {};
        char stamp[64] = {0};
        gmtime_r(&now, &utc);
        std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H-%M-%S", &utc);
        std::printf("timestamp: %s\n", stamp);
    }

    if (result.count("outputformat")) {
        const std::string format = result["outputformat"].as<std::string>();
        // A text as long as the field is refused, since one byte is kept for the terminator.
        // Without the option, zOutputFormat is left as it was.
        if (format.size() >= zvtools::kArgFormatSize) {
            std::printf(kTooLarge, format.c_str());
            return kParseRefused;
        }
        CopyText(rec->zOutputFormat, format);
    }

    // The card type, refresh flag and board type are cleared on every parse, whether or not
    // --cardtype is given.
    rec->zCardType[0] = '\0';
    rec->bRefresh = false;
    if (result.count("cardtype")) {
        const std::string type = result["cardtype"].as<std::string>();
        if (type.size() >= zvtools::kArgTypeSize) {
            std::printf(kTooLarge, type.c_str());
            return kParseRefused;
        }
        CopyText(rec->zCardType, type);
    }
    rec->zBoardType[0] = '\0';

    rec->bForce = result.count("force") != 0;
    rec->bString = result.count("string") != 0;
    rec->bYes = result.count("yes") != 0 || result.count("YES") != 0;
    rec->nLogLevel = 6;
    // bIsHelpCmd is only set here, never cleared.
    if (result.count("help")) rec->bIsHelpCmd = 1;

    // Devices, dies and functions are stored in that order. The first refusal returns, leaving the
    // later lists untouched.
    int rc = StoreIds(result, "deviceid", "  Too many parameters of card [%d]   \n", rec->nDevIds);
    if (rc != kParseOk) return rc;
    rc = StoreIds(result, "dieid", "  Too many parameters of die  [%d]   \n", rec->nDieIds);
    if (rc != kParseOk) return rc;
    rc = StoreIds(result, "devfnid", "  Too many parameters of devfn  [%d]   \n", rec->nDevFnIds);
    if (rc != kParseOk) return rc;

    if (result.count("pcibus")) {
        std::vector<std::string> pcis = result["pcibus"].as<std::vector<std::string>>();
        // Sorting and removing duplicates make a repeated bus id count once against kArgMaxPcis.
        std::sort(pcis.begin(), pcis.end());
        pcis.erase(std::unique(pcis.begin(), pcis.end()), pcis.end());
        if (pcis.size() > static_cast<size_t>(zvtools::kArgMaxPcis)) {
            std::printf("  Too many parameters of pci  [%d]   \n", static_cast<int>(pcis.size()));
            return kParseRefused;
        }
        // Every length is checked before anything is copied, so a refusal leaves strPcis
        // unchanged.
        for (const std::string& p : pcis) {
            if (p.size() >= zvtools::kArgTextSize) {
                std::printf(" The parameter of pci is too large for [%s] \n", p.c_str());
                return kParseRefused;
            }
        }
        rec->strPcis.nCnt = static_cast<int32_t>(pcis.size());
        for (size_t i = 0; i < pcis.size(); ++i) CopyText(rec->strPcis[i].zcVal, pcis[i]);
    }

    // "loop" has a default of "1,0", so reading it always succeeds; bLoop tells whether the user
    // gave it. The default gives nLoop 1 and nTime 0. "--loop 5" gives nTime 1000, and three
    // values are refused.
    rec->bLoop = result.count("loop") != 0;
    const std::vector<int> loop = result["loop"].as<std::vector<int>>();
    if (loop.size() == 2) {
        rec->nLoop = loop[0];
        rec->nTime = loop[1];
    } else if (loop.size() == 1) {
        rec->nLoop = loop[0];
        rec->nTime = 1000;
    } else {
        std::printf("--loop has one or two parameters, please query --help for detail usage. \n");
        return kParseRefused;
    }
    // Zero is allowed for both values; only negatives are refused.
    if (rec->nLoop < 0 || rec->nTime < 0) {
        std::printf("--loop parameters error, please query --help for detail usage. \n");
        return kParseRefused;
    }

    // outName holds whatever --outfile or --outputfile wrote, since both are bound to it.
    if (result.count("outputfile")) {
        if (outName.size() >= zvtools::kArgAppendFileSize) {
            std::printf(kTooLarge, outName.c_str());
            return kParseRefused;
        }
        CopyText(rec->zAppendFile, outName);
    }

    // With no command, "summary" runs. A help request keeps the command empty.
    if (command.empty() && rec->bIsHelpCmd != 1) command = "summary";
    if (command.size() >= zvtools::kArgCmdSize) {
        std::printf(kTooLarge, command.c_str());
        return kParseRefused;
    }
    CopyText(rec->zCmd, command);

    // The count and every length are checked before strParams is written, so a refusal leaves it
    // unchanged.
    if (positional.size() > static_cast<size_t>(zvtools::kArgMaxParams)) {
        std::printf("  Too many parameters   [%d]   \n", static_cast<int>(positional.size()));
        return kParseRefused;
    }
    for (const std::string& p : positional) {
        if (p.size() >= zvtools::kArgTextSize) {
            std::printf(kTooLarge, p.c_str());
            return kParseRefused;
        }
    }
    rec->strParams.nCnt = static_cast<int32_t>(positional.size());
    for (size_t i = 0; i < positional.size(); ++i) CopyText(rec->strParams[i].zcVal, positional[i]);

    // The output file comes last, so that a refused command line creates nothing.
    std::string fileName;
    // -o takes precedence over --outfile. With nLoop 1 and nTime 0 on day 5 at 13:07:09 local
    // time, the name is "data_looptime_1_sletime_0ms_5_13_7_9.txt".
    if (result.count("outramdonfile")) {
        const time_t now = std::time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        fileName = MakeLoopFileName(rec->nLoop, rec->nTime, local);
    } else if (result.count("outfile")) {
        fileName = outName;
    }
    // "--outfile" given with an empty value still enters this branch. It is refused with an empty
    // name in the message.
    if (!fileName.empty() || result.count("outfile")) {
        if (fileName.empty() || fileName.size() >= zvtools::kArgOutFileSize) {
            std::printf(kTooLarge, fileName.c_str());
            return kParseRefused;
        }
        // The file is created only after every other check has passed.
        if (!CreateOutputFile(fileName.c_str())) return kParseRefused;
        rec->bOutFile = true;
        CopyText(rec->zOutFileName, fileName);
    } else {
        rec->bOutFile = false;
    }
    return kParseOk;
}

}  // namespace

int ParseIdList(const std::vector<std::string>& texts, int limit, std::vector<int>& ids, std::string& message,
                long long& count)
{
    count = 0;
    // Returns 1 with message filled when the texts do not convert to ids.
    if (zvtools::zvtools_parse_identity_parameter(texts, ids, message) != 0) return 1;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    count = static_cast<long long>(ids.size());
    // For example, "0,0,1" with limit 1 becomes ids {0, 1}, count 2, and the call returns 2.
    return count > limit ? 2 : 0;
}

std::string MakeLoopFileName(int loops, int timeMs, const struct tm& local)
{
    char name[96];
    // snprintf cuts the name to fit the 96-byte buffer and always terminates it.
    std::snprintf(name, sizeof(name), "data_looptime_%d_sletime_%dms_%d_%d_%d_%d.txt", loops, timeMs, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

}  // namespace smi

int ParseSmiCommand(T_ARG_INFO* record, int argc, char** argv)
{
    using namespace smi;
    // A null record is refused without printing anything.
    if (record == nullptr) return kParseRefused;
    try {
        return Parse(record, argc, argv);
    } catch (const cxxopts::exceptions::exception& e) {
        std::printf("\n[ERROR] %s\n\n", e.what());
    } catch (...) {
        std::printf("\n[ERROR] oops. error occured.\n\n");
    }
    return kParseRefused;
}
