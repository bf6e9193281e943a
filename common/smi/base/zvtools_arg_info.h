// The parsed zvsmi command line. A plain record of fixed size: the option
// parser zeroes it and fills it, the application and the device-selection
// context copy it whole, and the device tree reads its id lists and overrides.
//
// Id lists (device, die, function ids) hold ascending values without
// duplicates; a single value of -1 means "all". PCI bus ids are sorted
// byte-wise and de-duplicated. Every text is NUL-terminated within its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zvtools {

constexpr int kArgMaxDevIds = 128;
constexpr int kArgMaxDieIds = 16;
constexpr int kArgMaxDevFnIds = 128;
constexpr int kArgMaxPcis = 64;
constexpr int kArgMaxParams = 256;
constexpr std::size_t kArgTextSize = 1024;   // one PCI id or positional argument
constexpr std::size_t kArgCmdSize = 256;     // command word
constexpr std::size_t kArgFormatSize = 256;  // --outputformat text
constexpr std::size_t kArgOutFileSize = 64;  // output file name
constexpr std::size_t kArgAppendFileSize = 256;
constexpr std::size_t kArgTypeSize = 32;  // card-type / board-type override

}  // namespace zvtools

struct T_ARG_ID {
    int32_t nVal;
};

struct T_ARG_TEXT {
    char zcVal[zvtools::kArgTextSize];
};

// A counted list: `list.nCnt` entries are valid, reached as `list[i]`.
template <typename T, int N>
struct T_ARG_LIST {
    int32_t nCnt;
    T atItems[N];

    static constexpr int kCapacity = N;
    T& operator[](std::size_t i) { return atItems[i]; }
    const T& operator[](std::size_t i) const { return atItems[i]; }
};

struct T_ARG_INFO {
    int32_t bIsHelpCmd;                                        // 1 when -h/--help was given
    int32_t nLoop;                                             // number of passes; 0 = until stopped
    int32_t nTime;                                             // pause between passes, milliseconds
    int32_t nLogLevel;                                         // log threshold handed to the log manager
    T_ARG_LIST<T_ARG_ID, zvtools::kArgMaxDevIds> nDevIds;      // -d
    T_ARG_LIST<T_ARG_ID, zvtools::kArgMaxDieIds> nDieIds;      // -i
    char zCmd[zvtools::kArgCmdSize];                           // command word
    char zOutputFormat[zvtools::kArgFormatSize];               // as typed
    T_ARG_LIST<T_ARG_TEXT, zvtools::kArgMaxPcis> strPcis;      // -p
    T_ARG_LIST<T_ARG_TEXT, zvtools::kArgMaxParams> strParams;  // after the command word
    bool bForce;                                               // --force
    bool bString;                                              // -s/--string
    bool bYes;                                                 // -y/-Y
    bool bLoop;                                                // --loop given on the command line
    bool bOutFile;                                             // an output file is named
    char zOutFileName[zvtools::kArgOutFileSize];
    T_ARG_LIST<T_ARG_ID, zvtools::kArgMaxDevFnIds> nDevFnIds;  // -n
    char zAppendFile[zvtools::kArgAppendFileSize];             // --outputfile
    char zCardType[zvtools::kArgTypeSize];                     // --cardtype
    bool bRefresh;                                             // set only by the refresh operation
    char zBoardType[zvtools::kArgTypeSize];                    // no option sets it
};

static_assert(std::is_trivially_copyable<T_ARG_INFO>::value, "T_ARG_INFO is copied with memcpy");
static_assert(std::is_standard_layout<T_ARG_INFO>::value, "T_ARG_INFO is a plain record");
static_assert(sizeof(T_ARG_ID) == 4, "one id is an int32");
static_assert(offsetof(T_ARG_INFO, nDevIds) == 16, "id lists follow the four int32 settings");

namespace zvtools {

// The record is about 320 KiB, nearly all of it text lists that hold a few
// entries. A record made here is zeroed by calloc, which leaves the pages
// nothing is written to unmapped; CopyArgInfo writes only the entries that
// are in use. Both keep a record's unused list entries zero, so a copy is
// byte-for-byte the same as a memcpy of the whole record.
T_ARG_INFO* NewArgRecord();  // throws std::bad_alloc
void DeleteArgRecord(T_ARG_INFO* record);
void CopyArgInfo(T_ARG_INFO& dst, const T_ARG_INFO& src);

}  // namespace zvtools
