// Reading and creating files by name without blocking and within bounds.
#include "rt_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "rt_log.h"

namespace {

// Logs at error level under the caller's function name. The file and line recorded are those of
// this file.
#define LOG_AT(function, ...) rt_log(RT_LOG_MODULE, RT_LOG_ERROR, (function), __FILE__, __LINE__, __VA_ARGS__)

// Only called once a file is known not to be regular, so the final text covers the remaining
// kinds.
const char* Kind(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Reads up to `size` bytes; the count read (short only at the end of the file), or -1.
ssize_t ReadFull(int fd, uint8_t* p, size_t size)
{
    // Counts bytes already placed in p. Each read asks only for the rest, because a single read
    // may return fewer bytes than asked.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, p + done, size - done);
        // A signal that breaks into the read is not an error, so the same read is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        // End of file ends the loop early. The caller learns of it from the short count: for a
        // size of 10, reads of 4 and then 0 return 4.
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

// Returns 0 only when the whole file, regular and of 1 to max bytes, is in a malloc'd buffer that
// the caller then owns and must free. On every failure it returns -1, with *data null and *size 0.
// Both outputs are cleared first, so no failure path can leave a stale buffer behind.
int rt_read_file(const char* function, const char* path, uint64_t max, void** data, uint64_t* size)
{
    *data = nullptr;
    *size = 0;
    if (path == nullptr) {
        LOG_AT(function, "The param 'path' is NULL");
        return -1;
    }
    // Not blocking: opening a FIFO for reading would wait for a writer.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        LOG_AT(function, "file:%s open error. :%s", path, std::strerror(errno));
        return -1;
    }
    struct stat st;
    // Only the one success branch sets this to 0. All paths reach the single close below.
    int result = -1;
    if (fstat(fd, &st) != 0) {
        LOG_AT(function, "file:%s stat error. :%s", path, std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        LOG_AT(function, "file:%s is %s, not a regular file", path, Kind(st.st_mode));
    } else if (st.st_size <= 0) {
        LOG_AT(function, "file:%s is empty", path);
    } else if (static_cast<uint64_t>(st.st_size) > max) {
        LOG_AT(function, "file:%s has 0x%llx bytes, more than the 0x%llx it may have", path,
               static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(max));
    } else {
        // This cast cannot wrap: st_size was checked to be positive and no more than max.
        const auto length = static_cast<size_t>(st.st_size);
        auto* bytes = static_cast<uint8_t*>(std::malloc(length));
        uint8_t probe = 0;
        if (bytes == nullptr) {
            LOG_AT(function, "file:%s, 0x%zx bytes could not be allocated", path, length);
        } else if (ReadFull(fd, bytes, length) != static_cast<ssize_t>(length) || ReadFull(fd, &probe, 1) != 0) {
            // Shorter than it was, longer than it was, or unreadable.
            LOG_AT(function, "file:%s read error or changed while read", path);
            std::free(bytes);
        } else {
            *data = bytes;
            *size = length;
            result = 0;
        }
    }
    // Closed on every path after a successful open, success included.
    close(fd);
    return result;
}

// On success returns a descriptor open for writing on an emptied regular file, which the caller
// owns and must close. On failure returns -1 with errno set to the cause.
int rt_create_file(const char* function, const char* path)
{
    // Without O_TRUNC: nothing is emptied before it is known to be a regular file.
    const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        // errno is saved before logging, since the log call may change it, and is restored so the
        // caller sees the open's own error.
        const int e = errno;
        LOG_AT(function, "file:%s open error. :%s", path, std::strerror(e));
        errno = e;
        return -1;
    }
    struct stat st;
    int e = 0;
    if (fstat(fd, &st) != 0) {
        e = errno;
        LOG_AT(function, "file:%s stat error. :%s", path, std::strerror(e));
    } else if (!S_ISREG(st.st_mode)) {
        e = EINVAL;
        LOG_AT(function, "file:%s is %s, not a regular file", path, Kind(st.st_mode));
    } else if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
        e = errno;
        LOG_AT(function, "file:%s open error. :%s", path, std::strerror(e));
    }
    // close could also change errno, so the saved cause is written back after it.
    if (e != 0) {
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}
