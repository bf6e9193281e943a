// The property store (see cutils/properties.h).
#include <cutils/properties.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace {

constexpr size_t kMaxName = 255;
// The largest store file read: far more lines than any device sets.
constexpr off_t kMaxFile = 1 << 20;

std::mutex g_mutex;
// Used when no file is named; looked up by the caller's text as it is.
std::map<std::string, std::string, std::less<>> g_local;

const char* store_file()
{
    const char* f = std::getenv("ZV_PROPERTY_FILE");
    return (f != nullptr && f[0] != '\0') ? f : nullptr;
}

// The characters a property name may hold: letters, digits and ". _ - @ :".
constexpr std::array<bool, 256> kNameChars = [] {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (char c : {'.', '_', '-', '@', ':'}) t[static_cast<unsigned char>(c)] = true;
    return t;
}();

bool valid_name(const char* key)
{
    if (key == nullptr || key[0] == '\0') return false;
    size_t n = 0;
    for (const char* p = key; *p != '\0'; ++p, ++n) {
        if (!kNameChars[static_cast<unsigned char>(*p)] || n >= kMaxName) return false;
    }
    return true;
}

bool valid_value(const char* value)
{
    const size_t n = std::strlen(value);
    return n < PROPERTY_VALUE_MAX && std::strchr(value, '\n') == nullptr;
}

// Reads the whole file behind fd into a table of name -> value; false when
// it is larger than a store file can be (nothing is taken from it then).
bool parse(int fd, std::map<std::string, std::string>& table)
{
    std::string text;
    char buf[4096];
    off_t off = 0;
    for (;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, off);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        off += n;
        if (off > kMaxFile) return false;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        if (!valid_name(name.c_str())) continue;
        table[name] = line.substr(eq + 1);
    }
    return true;
}

class FileLock {
public:
    FileLock(const char* path, bool write)
    {
        // Never waits for a writer of a FIFO; only a regular file is a store.
        fd_ = open(path, (write ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NONBLOCK, 0644);
        struct stat st;
        if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0 && flock(fd_, write ? LOCK_EX : LOCK_SH) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock()
    {
        if (fd_ >= 0) close(fd_);  // closing drops the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

int copy_out(char* value, std::string_view text)
{
    const size_t n = std::min(text.size(), static_cast<size_t>(PROPERTY_VALUE_MAX - 1));
    std::memcpy(value, text.data(), n);
    value[n] = '\0';
    return static_cast<int>(n);
}

// Copies the value of `key` into `value` when it is set and not empty and
// returns its length; -1 otherwise (`value` untouched).
int lookup(const char* key, char* value)
{
    if (!valid_name(key)) return -1;
    if (const char* path = store_file()) {
        FileLock lock(path, false);
        std::map<std::string, std::string> table;
        if (lock.fd() < 0 || !parse(lock.fd(), table)) return -1;
        const auto it = table.find(key);
        if (it == table.end() || it->second.empty()) return -1;
        return copy_out(value, it->second);
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    const auto it = g_local.find(std::string_view(key));
    if (it == g_local.end() || it->second.empty()) return -1;
    return copy_out(value, it->second);
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value)
{
    if (value == nullptr) return -1;
    try {
        const int n = lookup(key, value);
        if (n >= 0) return n;
        return copy_out(value, default_value != nullptr ? default_value : "");
    } catch (...) {
        value[0] = '\0';
        return -1;
    }
}

extern "C" int property_set(const char* key, const char* value)
{
    if (value == nullptr) value = "";
    if (!valid_name(key) || !valid_value(value)) return -1;
    try {
        if (const char* path = store_file()) {
            FileLock lock(path, true);
            std::map<std::string, std::string> table;
            if (lock.fd() < 0 || !parse(lock.fd(), table)) return -1;
            table[key] = value;
            std::string text;
            for (const auto& [name, val] : table) text += name + "=" + val + "\n";
            if (ftruncate(lock.fd(), 0) != 0) return -1;
            size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = pwrite(lock.fd(), text.data() + done, text.size() - done, static_cast<off_t>(done));
                if (n <= 0) return -1;
                done += static_cast<size_t>(n);
            }
            return 0;
        }
        std::lock_guard<std::mutex> guard(g_mutex);
        g_local[key] = value;
        return 0;
    } catch (...) {
        return -1;
    }
}
