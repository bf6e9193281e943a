// Linked into every test, fuzz and benchmark executable: before main, the
// process (and every program it starts) gets a bound on the size of any file
// it writes, so a runaway writer ends with "File size limit exceeded" instead
// of filling the disk. A lower bound already set (ulimit -f) is kept.
#include <sys/resource.h>

namespace {

constexpr rlim_t kFileSizeLimit = rlim_t{2} << 30;  // 2 GiB

__attribute__((constructor)) void LimitFileSize()
{
    struct rlimit lim;
    if (::getrlimit(RLIMIT_FSIZE, &lim) != 0) return;
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur <= kFileSizeLimit) return;
    lim.rlim_cur = kFileSizeLimit;
    ::setrlimit(RLIMIT_FSIZE, &lim);
}

}  // namespace
