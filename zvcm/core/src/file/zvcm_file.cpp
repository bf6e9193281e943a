// Bounded reads of outside files (see zvcm_file.h).
#include "zvcm_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

namespace zvcmfile {

BoundedFile::~BoundedFile() { close(); }

void BoundedFile::close()
{
    // fd_ of -1 marks the object closed, so a second close or the destructor does nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

ReadStatus BoundedFile::open(const char* path, Links links)
{
    // Opening again first drops any descriptor already held.
    close();
    // A null or empty path is refused as ENOENT without a system call.
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return ReadStatus::kOpenFailed;
    }
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; on a
    // regular file it changes nothing.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == Links::kRefuse ? O_NOFOLLOW : 0);
    int fd;
    do {
        fd = ::open(path, flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ReadStatus::kOpenFailed;
    if (fstat(fd, &info_) != 0) {
        // errno is kept across close so the caller sees why fstat failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return ReadStatus::kOpenFailed;
    }
    if (!S_ISREG(info_.st_mode)) {
        ::close(fd);
        // A folder is reported as EISDIR; a FIFO, device or socket is reported as EINVAL.
        errno = S_ISDIR(info_.st_mode) ? EISDIR : EINVAL;
        return ReadStatus::kNotRegular;
    }
    fd_ = fd;
    return ReadStatus::kOk;
}

template <typename Buffer>
ReadStatus BoundedFile::readAll(size_t maxBytes, Buffer* out)
{
    // Clearing first means each early return leaves *out empty.
    out->clear();
    if (fd_ < 0) {
        errno = EBADF;
        return ReadStatus::kReadFailed;
    }
    // The length fstat gave refuses a long file before a byte is read; the
    // reads themselves stop one byte past the bound for a file that grows.
    if (info_.st_size < 0 || static_cast<uint64_t>(info_.st_size) > maxBytes) return ReadStatus::kTooLarge;
    // Reading up to one byte past the bound reveals a file that grew after fstat; SIZE_MAX keeps
    // maxBytes + 1 from wrapping.
    const size_t limit = maxBytes < SIZE_MAX ? maxBytes + 1 : SIZE_MAX;
    size_t filled = 0;
    try {
        // One byte beyond the stat size lets end of file show without a resize: for a 100-byte
        // file the buffer holds 101, the first pread returns 100, and the next asks for 1 byte at
        // offset 100 and gets 0.
        out->resize(static_cast<size_t>(info_.st_size) + 1);
        for (;;) {
            if (filled == out->size()) {
                if (filled >= limit) break;
                // A full buffer grows to 4096, then doubles, capped at limit. With maxBytes 10000
                // (limit 10001) a grown file goes 4096, 8192, then 10001.
                const size_t grown = filled < limit / 2 ? (filled < 4096 ? 4096 : filled * 2) : limit;
                out->resize(grown < limit ? grown : limit);
            }
            // pread at an explicit offset reads from the start whatever the descriptor's position.
            const ssize_t n = ::pread(fd_, &(*out)[filled], out->size() - filled, static_cast<off_t>(filled));
            if (n < 0) {
                if (errno == EINTR) continue;
                const int saved = errno;
                out->clear();
                errno = saved;
                return ReadStatus::kReadFailed;
            }
            if (n == 0) break;
            filled += static_cast<size_t>(n);
        }
    } catch (const std::bad_alloc&) {
        // Swapping with an empty buffer releases its memory, which clear() would keep.
        Buffer().swap(*out);
        errno = ENOMEM;
        return ReadStatus::kNoMemory;
    }
    if (filled > maxBytes) {
        Buffer().swap(*out);
        return ReadStatus::kTooLarge;
    }
    // Trims to the bytes actually read, since the file may have shrunk after fstat.
    out->resize(filled);
    return ReadStatus::kOk;
}

ReadStatus BoundedFile::read(size_t maxBytes, std::string* out) { return readAll(maxBytes, out); }

ReadStatus BoundedFile::read(size_t maxBytes, std::vector<uint8_t>* out) { return readAll(maxBytes, out); }

namespace {

template <typename Buffer>
ReadStatus readFile(const char* path, size_t maxBytes, Links links, Buffer* out, struct stat* info)
{
    out->clear();
    BoundedFile file;
    ReadStatus status = file.open(path, links);
    if (status == ReadStatus::kOk) status = file.read(maxBytes, out);
    // Copied even on failure: zeros when the open failed before fstat, the non-regular file's
    // status for kNotRegular.
    if (info != nullptr) *info = file.info();
    return status;
}

}  // namespace

ReadStatus ReadFile(const char* path, size_t maxBytes, Links links, std::string* out, struct stat* info)
{
    return readFile(path, maxBytes, links, out, info);
}

ReadStatus ReadFile(const char* path, size_t maxBytes, Links links, std::vector<uint8_t>* out, struct stat* info)
{
    return readFile(path, maxBytes, links, out, info);
}

const char* StatusText(ReadStatus status)
{
    switch (status) {
        case ReadStatus::kOk:
            return "ok";
        case ReadStatus::kOpenFailed:
            return "cannot be opened";
        case ReadStatus::kNotRegular:
            return "is not a regular file";
        case ReadStatus::kTooLarge:
            return "is larger than its bound";
        case ReadStatus::kReadFailed:
            return "cannot be read";
        case ReadStatus::kNoMemory:
            return "does not fit into memory";
    }
    // Reached only for a value outside the enumerators.
    return "cannot be read";
}

}  // namespace zvcmfile
