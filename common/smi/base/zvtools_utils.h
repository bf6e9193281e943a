// String, number and byte utilities shared by the library and the tools.
// Multi-byte integers are packed and unpacked least significant byte first,
// independent of the host. White space is what isspace accepts.
#pragma once

#include <string>
#include <vector>

namespace zvtools {

// ---------------------------------------------------------------------------
// Process and file helpers
// ---------------------------------------------------------------------------
void SetCoreLimit();
void InitDeamon();
// Directory of the running program, from /proc/self/exe.
void GetWorkPath(char* buffer, int size);
char* GetDirName(char* path);
char* GetBaseName(char* path);
bool IsExistFile(const char* path);
// open(2) of a file that must be a regular one: the open never waits (a FIFO
// or a device at the name is not read from or written to) and anything but a
// regular file is closed again and refused with errno EINVAL. `flags` are
// open's flags (O_CLOEXEC is added); returns the descriptor or -1.
int OpenRegularFile(const char* path, int flags, unsigned mode = 0644);
// Creates every missing directory along the path (mode 0755); returns 0.
int InternalCreateDirectory(const char* path);
int RemoveFile(const char* path);
int RenameFile(const char* from, const char* to);
// Appends every non-directory entry below the directory, recursively.
int ForeachDir(char* directory, std::vector<std::string>* files);
int zvtoolsGetPageSize();
// `length` random lower-case letters (rand(), not seeded); not for file names.
std::string RandStr(int length);

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------
char* LTrim(char* text);
char* RTrim(char* text);
char* Trim(char* text);
bool icompare_pred(unsigned char a, unsigned char b);
bool icasecompare(const std::string& a, const std::string& b);
bool incasecompare(const std::string& a, const std::string& b, int n);
bool StrCompare(const char* a, char* b);
bool CompareMemory(void* a, void* b, int length);
const char* zvtools_strcasestr(const char* haystack, const char* needle);
// Glob match: '*', '?', sets "[...]" with ranges and '^', '\' escapes.
int string_match_len_re(const char* pattern, int patternLength, const char* text, int textLength, int ignoreCase);
int string_match_re(const char* pattern, const char* text, int ignoreCase);
std::vector<std::string> splitString(std::string text, std::string separator);
std::vector<std::string> splitStringEx(std::string& text, std::string& separator);

// ---------------------------------------------------------------------------
// Number parsing and classification
// ---------------------------------------------------------------------------
bool isHexString(std::string text);
bool isBinString(std::string text);
bool isDecString(std::string text);
bool isDigitString(std::string text);
bool isHexAndDigitString(std::string text);
int String2Int(const char* text);
long long String2Int64(const char* text);
unsigned long long PackStringToU64(std::string& text);
unsigned PackStringToU32(std::string& text);
int PackStringToU64Strictly(std::string text, unsigned long long& value);
// A decimal number of digits only that fits 32 bits; false (value untouched)
// for anything else, a number too large included.
bool ParseDecimalU32(const std::string& text, unsigned& value);
// Throws std::invalid_argument / std::out_of_range for chunks that are not numbers.
int PackStringVectorToU8Vector(std::vector<std::string>& texts, unsigned first, std::vector<unsigned char>& bytes);

// ---------------------------------------------------------------------------
// Byte packing (little-endian)
// ---------------------------------------------------------------------------
void PackU64ToU8Vector(unsigned long long value, std::vector<unsigned char>& bytes);
void PackU32ToU8Vector(unsigned value, std::vector<unsigned char>& bytes);
void PackU16ToU8Vector(unsigned short value, std::vector<unsigned char>& bytes);
void PackU8ToU8Vector(unsigned short value, std::vector<unsigned char>& bytes);
unsigned long long PackU8ToU64(unsigned char* bytes, unsigned position);
unsigned long long PackU8ToU64(std::vector<unsigned char>& bytes, unsigned position);
unsigned PackU8ToU32(unsigned char* bytes, unsigned position);
unsigned PackU8ToU32(std::vector<unsigned char>& bytes, unsigned position);
unsigned short PackU8ToU16(unsigned char* bytes, unsigned position);
unsigned short PackU8ToU16(std::vector<unsigned char>& bytes, unsigned position);
std::string PackU8ToCharString(std::vector<unsigned char>& bytes, unsigned first, unsigned end);

// ---------------------------------------------------------------------------
// Hexadecimal text
// ---------------------------------------------------------------------------
std::string u64ToHexString(unsigned long long value);
std::string u32ToHexString(unsigned value);
char hb2hex(unsigned char value);
char hex2char(unsigned char value);
int char2int(unsigned char c);
std::string byteArray2HexString(unsigned char* bytes, unsigned long count, char separator);
std::string byteArray2Hex(unsigned char* bytes, int count);
int hex2ByteArray(char* text, unsigned char* bytes);

// ---------------------------------------------------------------------------
// Dumps, checksums and arithmetic
// ---------------------------------------------------------------------------
void PrintMemory(const char* bytes, int count);
void dump_data(const char* title, const void* data, int size);
unsigned crc32(const unsigned char* data, unsigned length);
unsigned zvtools_murmur_hash32(const void* data, int length, unsigned seed);
float CalculateRingBufUtilization(unsigned readIndex, unsigned writeIndex, unsigned elementCount);
void remove_unwanted_data(std::vector<unsigned int>& values);

}  // namespace zvtools
