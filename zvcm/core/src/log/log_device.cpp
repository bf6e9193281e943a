// Log devices: the screen (Android's log), rolling files and UDP.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "log_engine.h"

#if defined(__ANDROID__)
#include <android/log.h>
#else
// Android's log is present when the process provides it; otherwise screen
// lines go to standard error.
extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) __attribute__((weak));
#endif

namespace zvlog {

namespace {

constexpr int kAndroidDefaultPriority = 1;
constexpr const char* kScreenTag = "SDK";
constexpr int64_t kSecondsPerDay = 86400;
constexpr int kRetryOpenSeconds = 5;
constexpr size_t kMaxFullPath = 250;

__attribute__((noinline)) void WriteScreen(int level, const char* text)
{
    const char* colour = (level >= 0 && level < kLevelCount) ? kLevels[level].colour : "";
#if defined(__ANDROID__)
    if (level == 0 || level == 1) {
        __android_log_print(level + 2, kScreenTag, "%s", text);
    } else {
        __android_log_print(kAndroidDefaultPriority, kScreenTag, "%s%s\x1b[0m", colour, text);
    }
#else
    if (__android_log_print != nullptr) {
        if (level == 0 || level == 1) {
            __android_log_print(level + 2, kScreenTag, "%s", text);
        } else {
            __android_log_print(kAndroidDefaultPriority, kScreenTag, "%s%s\x1b[0m", colour, text);
        }
        return;
    }
    if (level == 0 || level == 1) {
        fprintf(stderr, "%s", text);
    } else {
        fprintf(stderr, "%s%s\x1b[0m", colour, text);
    }
#endif
}

__attribute__((noinline)) void WriteUdp(LogEngine& e, const LogDevice& dv, int entry, const LogSlot& s)
{
    SocketEntry& se = e.sockets[entry];
    if (se.fd < 0) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return;
        }
        se.fd = fd;
    }
    struct sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = static_cast<in_port_t>(dv.udp_port.load(std::memory_order_relaxed) & 0xFFFF);
    to.sin_addr.s_addr = static_cast<in_addr_t>(dv.udp_address.load(std::memory_order_relaxed) & 0xFFFFFFFF);
    ssize_t sent = sendto(se.fd, s.text, static_cast<size_t>(s.length), MSG_DONTWAIT,
                          reinterpret_cast<const struct sockaddr*>(&to), sizeof(to));
    (void)sent;
}

bool IsDirectory(const std::string& path)
{
    DIR* d = opendir(path.c_str());
    if (d == nullptr) {
        return false;
    }
    closedir(d);
    return true;
}

// Whether the message must go to another file than the open one: its day
// is not the file's, or it would take the file over its size limit.
inline bool FileIsOver(const LogDevice& dv, const LogSlot& s)
{
    int64_t day_start = dv.day_start.load();
    bool day_over = s.seconds < day_start || s.seconds - day_start >= kSecondsPerDay;
    int64_t limit = dv.limit.load();
    bool full = limit >= 1 && dv.rollback.load() >= 1 && dv.file_size.load() + s.length > limit;
    return day_over || full;
}

// Opens the file for the message when the entry has none or the open one is
// over (then it is closed first and the files roll).
void OpenOrRollFile(const LogChannel& c, LogDevice& dv, FileEntry& fe, const LogSlot& s)
{
    if (FileIsOver(dv, s)) {
        dv.file_size.store(0);
        CloseFileEntry(fe);
    } else if (fe.file != nullptr) {
        return;
    }
    int64_t limit = dv.limit.load();
    int64_t rollback = dv.rollback.load();
    time_t t = static_cast<time_t>(s.seconds);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) {
        dv.failed_open_time.store(s.seconds);
        return;
    }
    int64_t new_day_start = LocalMidnight(s.seconds, local);

    std::string name = BuildFileName(dv.file, c.id, dv.id, local);
    std::string dir = dv.path;
    if (!dir.empty()) {
        if (dir.back() != '/') {
            dir += '/';
        }
        if (!IsDirectory(dir)) {
            MakeDirectories(dir);
        }
    }
    std::string full_path = dir + name;
    if (full_path.size() >= kMaxFullPath) {
        dv.failed_open_time.store(s.seconds);
        return;
    }
    if (rollback > 0 || limit >= 1) {
        RollBackFiles(full_path, 1, rollback > 1 ? rollback : 1);
    }
    CloseFileEntry(fe);
    // Appending, never through a symbolic link at the log file's place.
    FILE* f = OpenRegularFile(full_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, "ab");
    struct stat st;
    if (f == nullptr || fstat(fileno(f), &st) != 0) {
        if (f != nullptr) {
            fclose(f);
        }
        dv.failed_open_time.store(s.seconds);
        return;
    }
    dv.failed_open_time.store(0);
    dv.day_start.store(new_day_start);
    dv.file_size.store(static_cast<int64_t>(st.st_size));
    fe.file = f;
    fe.fd = fileno(f);
    fe.buffered = false;
}

// Appends to a log file with a system call of its own. The C library's
// write() is a cancellation point: in a process with several threads it
// switches the thread to asynchronous cancellation and back around the call
// (two atomic updates of the thread's record, touched right after the
// system call). A message write is no place for a thread to be cancelled
// anyway: it holds its channel's lock.
//
// On x86-64 the instruction is issued in place, so that the first code run
// after the kernel returns is the logger's own, already mapped, rather than
// a page of the C library's; and it is a positional write at `offset`, the
// file's end as far as the device knows it. Log files are opened for
// appending, and Linux appends every write to such a file at its current
// end, whatever the offset given (so bytes other writers appended are never
// overwritten); a positional write only spares the kernel the lock of the
// file position that a write() takes in a process with several threads.
inline ssize_t KernelAppend(int fd, const void* data, size_t length, int64_t offset)
{
#if defined(__x86_64__) && defined(__linux__)
    long result;
    register long position __asm__("r10") = static_cast<long>(offset);
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "0"(static_cast<long>(SYS_pwrite64)), "D"(static_cast<long>(fd)), "S"(data), "d"(length),
                       "r"(position)
                     : "rcx", "r11", "memory");
    if (result < 0 && result > -4096) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return static_cast<ssize_t>(result);
#else
    (void)offset;
    return static_cast<ssize_t>(syscall(SYS_write, fd, data, length));
#endif
}

// Writes to the file's descriptor, bypassing its stream buffer, which must
// be empty; `end` is the file's size as the device knows it (the file is
// open for appending: the bytes go to its end in any case). The number of
// bytes written (fewer on an error).
ZVLOG_INLINE size_t WriteLogFileDirect(const void* data, size_t length, int fd, int64_t end)
{
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = KernelAppend(fd, p + done, length - done, end + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

ZVLOG_HOT void WriteFile(LogEngine& e, LogChannel& c, LogDevice& dv, int entry, const LogSlot& s, bool last)
{
    FileEntry& fe = e.files[entry];
    if (fe.file == nullptr && s.seconds < dv.failed_open_time.load() + kRetryOpenSeconds) {
        return;
    }
    if (fe.file == nullptr || FileIsOver(dv, s)) {
        OpenOrRollFile(c, dv, fe, s);
        if (fe.file == nullptr) {
            return;
        }
    }
    if (s.length > 0) {
        size_t length = static_cast<size_t>(s.length);
        size_t written;
        if (last && !fe.buffered) {
            written = WriteLogFileDirect(s.text, length, fe.fd, dv.file_size.load(std::memory_order_relaxed));
        } else {
            written = WriteLogFile(s.text, length, fe.file);
            fe.buffered = true;
            c.files_buffered = true;
        }
        if (written < length) {
            CloseFileEntry(fe);
        }
    }
    // Changed only under the device lock: no read-modify-write needed.
    dv.file_size.store(dv.file_size.load(std::memory_order_relaxed) + s.length, std::memory_order_relaxed);
}

struct Placeholder {
    const char* name;
    size_t length;
};
// For "M", "MON" comes before "MIN"; for "P", "PNAME" before "PID".
constexpr Placeholder kPlaceholders[] = {
    {"YEAR", 4}, {"MON", 3}, {"MIN", 3}, {"DAY", 3}, {"HOUR", 4}, {"SEC", 3}, {"PNAME", 5}, {"PID", 3},
};

}  // namespace

void WriteToDevice(LogEngine& e, int channel, int device, const LogSlot& slot)
{
    if (channel < 0 || channel >= kMaxChannels || device < 0 || device >= kMaxDevices) {
        return;
    }
    std::lock_guard<DeviceLock> guard(e.device_locks[channel]);
    WriteToDeviceLocked(e, channel, device, slot);
}

ZVLOG_HOT void WriteToDeviceLocked(LogEngine& e, int channel, int device, const LogSlot& slot, bool last)
{
    LogChannel& c = e.channels[channel];
    if (c.run_state.load() == kRunIdle) {
        return;  // the channel has been stopped and its outputs closed
    }
    LogDevice& dv = c.devices[device];
    int entry = channel * kMaxDevices + device;
    switch (dv.out_type) {
        case kOutScreen: {
            std::lock_guard<std::mutex> screen(e.screen_lock);
            WriteScreen(slot.level, slot.text);
            break;
        }
        case kOutUdp:
            WriteUdp(e, dv, entry, slot);
            break;
        case kOutFile:
            WriteFile(e, c, dv, entry, slot, last);
            break;
        default:
            break;
    }
}

std::string BuildFileName(const char* pattern, int channel, int device, const struct tm& local, const char* pname)
{
    std::string name;
    if (pattern != nullptr && pattern[0] != '\0') {
        name = pattern;
    } else {
        name = "$PNAME_$YEAR$MON$DAY_$PID." + std::to_string(channel) + std::to_string(device);
    }
    name += ".log";
    size_t pos = 0;
    while ((pos = name.find('$', pos)) != std::string::npos) {
        if (name.size() - pos < 8) {
            break;
        }
        const Placeholder* hit = nullptr;
        for (const auto& ph : kPlaceholders) {
            if (name.compare(pos + 1, ph.length, ph.name) == 0) {
                hit = &ph;
                break;
            }
        }
        if (hit == nullptr) {
            ++pos;
            continue;
        }
        char number[16];
        std::string value;
        switch (hit - kPlaceholders) {
            case 0:
                snprintf(number, sizeof(number), "%04d", local.tm_year + 1900);
                break;
            case 1:
                snprintf(number, sizeof(number), "%02d", local.tm_mon + 1);
                break;
            case 2:
                snprintf(number, sizeof(number), "%02d", local.tm_min);
                break;
            case 3:
                snprintf(number, sizeof(number), "%02d", local.tm_mday);
                break;
            case 4:
                snprintf(number, sizeof(number), "%02d", local.tm_hour);
                break;
            case 5:
                snprintf(number, sizeof(number), "%02d", local.tm_sec);
                break;
            case 6:
                number[0] = '\0';
                value = pname != nullptr ? std::string(pname) : GetProcessName();
                break;
            default:
                snprintf(number, sizeof(number), "%06d", static_cast<int>(getpid()));
                break;
        }
        if (value.empty()) {
            value = number;
        }
        name.replace(pos, hit->length + 1, value);
        // Scanning goes on after the inserted value, so a value that holds
        // a "$" is never expanded again.
        pos += value.size();
    }
    return name;
}

void RollBackFiles(const std::string& path, int64_t generation, int64_t keep)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (keep < generation) {
        remove(path.c_str());
        return;
    }
    std::string base = path;
    size_t i = base.size();
    while (i > 0 && base[i - 1] >= '0' && base[i - 1] <= '9') {
        --i;
    }
    if (i < base.size() && i > 0 && base[i - 1] == '.') {
        base.resize(i - 1);
    }
    std::string target = base + "." + std::to_string(generation);
    RollBackFiles(target, generation + 1, keep);
    rename(path.c_str(), target.c_str());
}

int MakeDirectories(const std::string& path)
{
    for (size_t pos = path.find('/'); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string part = path.substr(0, pos);
        if (part.empty() || IsDirectory(part)) {
            continue;
        }
        if (mkdir(part.c_str(), 0755) != 0 && !(errno == EEXIST && IsDirectory(part))) {
            return 0;
        }
    }
    return 1;
}

std::string GetProcessName()
{
    char proc[64];
    snprintf(proc, sizeof(proc), "/proc/%d/cmdline", static_cast<int>(getpid()));
    FILE* f = fopen(proc, "rb");
    struct stat st;
    if (f == nullptr || fstat(fileno(f), &st) != 0) {
        if (f != nullptr) {
            fclose(f);
        }
        return "process";
    }
    char line[500];
    std::string program;
    if (fgets(line, sizeof(line), f) != nullptr) {
        program = line;  // up to the first NUL
    }
    fclose(f);
    size_t slash = program.rfind('/');
    return slash == std::string::npos ? program : program.substr(slash + 1);
}

void CloseFileEntry(FileEntry& fe)
{
    if (fe.file != nullptr) {
        CloseLogFile(fe.file);
        fe.file = nullptr;
    }
    fe.fd = -1;
    fe.buffered = false;
}

void CloseLogFile(FILE* f)
{
    if (f == nullptr) {
        return;
    }
    fflush(f);
    int fd = fileno(f);
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    fflush(f);
    fclose(f);
}

}  // namespace zvlog
