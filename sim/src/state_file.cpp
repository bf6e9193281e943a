// State file: a JSON object {"<die index>": {"<code>": [values],
// "flash:<unit>": "<image as hex>"}} rewritten under an exclusive lock on
// every store.
#include "state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host.h"
#include "real.h"

namespace zvsim {
namespace {

const char* StatePath()
{
    // Without ZVSIM_STATE, every load reports nothing and every store does nothing.
    const char* p = std::getenv("ZVSIM_STATE");
    return p != nullptr && *p != '\0' ? p : nullptr;
}

std::string ReadAll(int fd)
{
    std::string text;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        ssize_t n = real::read(fd, buf, sizeof buf);
        // Reading stops at end of file or on any error; partial text that does not parse becomes
        // an empty object in Parse.
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

Json Parse(const std::string& text)
{
    // Parses without exceptions, so a damaged or non-object file counts as empty and is
    // overwritten by the next store.
    Json j = Json::parse(text, nullptr, false);
    return j.is_object() ? j : Json::object();
}

// The die's object of the state file, or null when there is none.
Json LoadDie(uint32_t die_index)
{
    const char* path = StatePath();
    if (path == nullptr) return nullptr;
    int fd = real::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return nullptr;
    // A shared lock keeps a reader from seeing a file that StoreMember has truncated and only
    // partly rewritten.
    flock(fd, LOCK_SH);
    Json state = Parse(ReadAll(fd));
    flock(fd, LOCK_UN);
    real::close(fd);
    auto die = state.find(std::to_string(die_index));
    if (die == state.end() || !die->is_object()) return nullptr;
    return *die;
}

// Sets one member of the die's object and rewrites the file.
void StoreMember(uint32_t die_index, const std::string& key, Json value)
{
    const char* path = StatePath();
    if (path == nullptr) return;
    int fd = real::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // The exclusive lock covers the whole read-modify-write, so concurrent processes storing
    // different members do not lose each other's changes.
    flock(fd, LOCK_EX);
    Json state = Parse(ReadAll(fd));
    Json& die = state[std::to_string(die_index)];
    if (!die.is_object()) die = Json::object();
    die[key] = std::move(value);
    std::string text = state.dump();
    // If truncation fails, nothing is written and the old contents remain; a failed write leaves
    // the file short, which later parses as empty.
    if (ftruncate(fd, 0) == 0) {
        lseek(fd, 0, SEEK_SET);
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = real::write(fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    flock(fd, LOCK_UN);
    real::close(fd);
}

// Example: unit 3 gives "flash:3", which cannot collide with the purely numeric getter codes in
// the same die object.
std::string FlashKey(uint32_t unit) { return "flash:" + std::to_string(unit); }

int HexDigit(char c)
{
    // Only lowercase digits are accepted, matching what StateFileStoreFlash writes.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool StateFileLoad(uint32_t die_index, int code, std::vector<uint64_t>* values)
{
    Json die = LoadDie(die_index);
    if (!die.is_object()) return false;
    auto v = die.find(std::to_string(code));
    if (v == die.end() || !v->is_array()) return false;
    values->clear();
    // Elements that are not unsigned numbers load as 0; an empty array clears *values and returns
    // false.
    for (const Json& x : *v) values->push_back(x.is_number_unsigned() ? x.get<uint64_t>() : 0);
    return !values->empty();
}

void StateFileStore(uint32_t die_index, int code, const std::vector<uint64_t>& values)
{
    StoreMember(die_index, std::to_string(code), values);
}

bool StateFileLoadFlash(uint32_t die_index, uint32_t unit, std::vector<uint8_t>* image)
{
    Json die = LoadDie(die_index);
    if (!die.is_object()) return false;
    auto v = die.find(FlashKey(unit));
    if (v == die.end() || !v->is_string()) return false;
    const std::string& hex = v->get_ref<const std::string&>();
    // An odd-length string cannot hold whole bytes, so it counts as no image.
    if (hex.size() % 2 != 0) return false;
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        int hi = HexDigit(hex[2 * i]);
        int lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;  // a damaged entry counts as none
        bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    *image = std::move(bytes);
    return true;
}

void StateFileStoreFlash(uint32_t die_index, uint32_t unit, const std::vector<uint8_t>& image)
{
    // Each byte is written as two lowercase digits, high nibble first: 0xA5 becomes "a5".
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(image.size() * 2);
    for (uint8_t b : image) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    StoreMember(die_index, FlashKey(unit), std::move(hex));
}

}  // namespace zvsim
