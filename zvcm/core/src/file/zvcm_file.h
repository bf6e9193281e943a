// The one way libzvlog and libzvcm read a file that comes from outside the
// process (the logger's kslog.cfg, the compute library's JSON configuration,
// VDSP operator files): opened without blocking, so that a FIFO, a device or
// a folder at the name never holds the caller; accepted only when it is a
// regular file; read up to a bound the caller gives (the largest size its
// format can have), a longer file being refused before a byte of it is read.
#ifndef ZVCM_FILE_H
#define ZVCM_FILE_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zvcmfile {

enum class ReadStatus {
    kOk,
    kOpenFailed,  // no such file, no permission, a link where none is taken, ...
    kNotRegular,  // a folder, a FIFO, a device or a socket
    kTooLarge,    // longer than the bound
    kReadFailed,  // a read error
    kNoMemory,    // no room for the bytes
};

// Whether a symbolic link at the name is followed (the link's target must
// still be a regular file) or refused.
enum class Links { kFollow, kRefuse };

// A regular file open for reading.
class BoundedFile {
public:
    BoundedFile() = default;
    ~BoundedFile();
    BoundedFile(const BoundedFile&) = delete;
    BoundedFile& operator=(const BoundedFile&) = delete;

    // Opens `path` read-only with O_NONBLOCK (and O_NOFOLLOW when links are
    // refused) and checks it with fstat: kOk, kOpenFailed or kNotRegular
    // (errno says why it did not open).
    ReadStatus open(const char* path, Links links);
    // The file's status as fstat gave it at the open.
    const struct stat& info() const { return info_; }
    // The whole file (at most maxBytes bytes, else kTooLarge with *out
    // empty), read from its start.
    ReadStatus read(size_t maxBytes, std::string* out);
    ReadStatus read(size_t maxBytes, std::vector<uint8_t>* out);
    void close();

private:
    template <typename Buffer>
    ReadStatus readAll(size_t maxBytes, Buffer* out);

    int fd_ = -1;
    struct stat info_ {};
};

// open() and read() in one; *info (when not null) receives the file's status.
ReadStatus ReadFile(const char* path, size_t maxBytes, Links links, std::string* out, struct stat* info = nullptr);
ReadStatus ReadFile(const char* path, size_t maxBytes, Links links, std::vector<uint8_t>* out,
                    struct stat* info = nullptr);

// "ok", "cannot be opened", "is not a regular file", ... for messages.
const char* StatusText(ReadStatus status);

}  // namespace zvcmfile

#endif
