// A small program for launcher tests: asks the control node for the device
// count and the first record's card type, and prints what it got.
// --clear-trace first clears the simulator's in-memory trace (which makes
// the probe an in-process reader); --memtrace finally prints that trace's
// length as "memtrace=N".
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
bool HasArg(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return true;
    }
    return false;
}
}  // namespace

int main(int argc, char** argv)
{
    using Clear = void (*)();
    using Copy = size_t (*)(char*, size_t);
    auto clear = reinterpret_cast<Clear>(dlsym(RTLD_DEFAULT, "zvsim_trace_clear"));
    auto copy = reinterpret_cast<Copy>(dlsym(RTLD_DEFAULT, "zvsim_trace_copy"));
    if (HasArg(argc, argv, "--clear-trace") && clear != nullptr) clear();
    int fd = open("/dev/zvtools", O_RDWR);
    if (fd < 0) {
        std::printf("open errno=%d\n", errno);
        return 1;
    }
    uint32_t count[4] = {};
    if (ioctl(fd, 0xa112, count) != 0) {
        std::printf("count errno=%d\n", errno);
        return 1;
    }
    std::printf("count=%u\n", count[0]);
    std::vector<uint8_t> base(264, 0), records(51200, 0), arg(116, 0);
    uint64_t addr = reinterpret_cast<uintptr_t>(records.data());
    std::memcpy(&base[256], &addr, 8);
    uint32_t size = 51200 + 256;
    std::memcpy(&arg[56], &size, 4);
    uint64_t baddr = reinterpret_cast<uintptr_t>(base.data());
    std::memcpy(&arg[60], &baddr, 8);
    if (ioctl(fd, 0xa202, arg.data()) == 0 && arg[40] > 0) {
        std::printf("card_type=%.31s\n", reinterpret_cast<const char*>(&records[196]));
    }
    close(fd);
    if (HasArg(argc, argv, "--memtrace")) {
        std::printf("memtrace=%zu\n", copy != nullptr ? copy(nullptr, 0) : static_cast<size_t>(-1));
    }
    return 0;
}
