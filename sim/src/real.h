// The next definitions (normally libc's) of the functions the simulator
// interposes, looked up once with dlsym(RTLD_NEXT).
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

struct statx;

namespace zvsim {
namespace real {

int open(const char* path, int flags, mode_t mode);
int openat(int dirfd, const char* path, int flags, mode_t mode);
int close(int fd);
ssize_t read(int fd, void* buf, size_t n);
ssize_t write(int fd, const void* buf, size_t n);
int ioctl(int fd, unsigned long request, void* arg);
// fcntl(fd, F_DUPFD_CLOEXEC, low): a copy of the simulator's own.
int dup_cloexec(int fd, int low);

}  // namespace real

// A memory file (memfd) of `size` bytes standing for card memory or a
// driver buffer: a descriptor, or -errno. Such memory is the driver's, not a
// file the process writes to disk: a file-size limit of the process (which
// tests set) below `size` is raised to it (within the hard limit), since the
// memory's writes count against that limit.
int MemoryFile(const char* name, off_t size, bool cloexec);

namespace real {}  // namespace real
}  // namespace zvsim
