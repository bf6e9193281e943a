// zv_own_namespaces: runs a command in mount and network namespaces of its
// own, with an empty /dev/shm and the loopback interface up, so that the
// machine-wide names a test takes (a lock file in /dev/shm, a port on
// 127.0.0.1, an abstract socket) are its own: a program on the machine, or a
// test running beside it, that holds the same names neither sees them nor is
// seen.
//
//     zv_own_namespaces command [argument...]
//
// As root the namespaces are made directly; otherwise (or where root lacks
// the right) inside a user namespace of their own, which maps the caller's
// user and group ids onto themselves, so files keep their owners. The command
// replaces the launcher (no process in between): its status and signals are
// the command's, and its environment says ZV_OWN_NAMESPACES=1. When a
// namespace cannot be made the launcher says why and ends with 125, running
// nothing; a command that cannot be run ends it with 126 or 127. The launcher itself is built without the sanitizers (a
// user namespace can only be made by a single-threaded process).
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kNotMade = 125;
// The test's own /dev/shm: bounded like any writer of a test.
constexpr char kShmOptions[] = "size=64m,mode=1777";

[[noreturn]] void Fail(const char* what, int error)
{
    std::fprintf(stderr, "zv_own_namespaces: %s: %s\n", what, std::strerror(error));
    std::exit(kNotMade);
}

bool WriteProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::write(fd, text.data(), text.size());
    const int error = errno;
    ::close(fd);
    errno = error;
    return n == static_cast<ssize_t>(text.size());
}

void MakeNamespaces()
{
    const unsigned uid = ::geteuid(), gid = ::getegid();
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0) return;
    if (errno != EPERM) Fail("unshare", errno);
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) Fail("unshare with a user namespace", errno);
    // An unprivileged process maps its group only after giving up setgroups.
    if (!WriteProcFile("/proc/self/setgroups", "deny") && errno != ENOENT) Fail("/proc/self/setgroups", errno);
    if (!WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n"))
        Fail("/proc/self/uid_map", errno);
    if (!WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
        Fail("/proc/self/gid_map", errno);
}

void MountOwnShm()
{
    // Nothing mounted here reaches the machine's mount tree.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Fail("making the mounts private", errno);
    if (::mount("zv-test-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, kShmOptions) != 0)
        Fail("mounting /dev/shm", errno);
}

// A new network namespace has only the loopback interface, and it is down.
void LoopbackUp()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) Fail("socket", errno);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) Fail("reading the flags of lo", errno);
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) Fail("bringing lo up", errno);
    ::close(s);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zv_own_namespaces command [argument...]\n");
        return 2;
    }
    MakeNamespaces();
    MountOwnShm();
    LoopbackUp();
    if (::setenv("ZV_OWN_NAMESPACES", "1", 1) != 0) Fail("setenv", errno);
    ::execvp(argv[1], argv + 1);
    const int error = errno;
    std::fprintf(stderr, "zv_own_namespaces: %s: %s\n", argv[1], std::strerror(error));
    return error == ENOENT ? 127 : 126;
}
