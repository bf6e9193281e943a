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
}  // namespace zvsim
