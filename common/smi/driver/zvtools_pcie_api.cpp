/*
 * Wraps the control node's system calls so that every exported entry point returns the library's
 * integer result and never throws. Firewall catches exceptions, TakeErrno turns errno into a
 * negative result and clears it, and RequestOnFd and RequestOnce apply each request's EPERM rule.
 * Most services open the node, issue one ioctl and close it, so no descriptor outlives the call;
 * the variants that take a descriptor leave opening and closing to the caller. The firmware
 * exchange splits a command's payload into blocks sent on one descriptor and splices the replies
 * behind one rebuilt header in the caller's output buffer. The PCIe exchange sends the caller's
 * record unchanged in a single request, and the event polls filter the returned entries in place.
 */
#include "zvtools_pcie_api.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <utility>
#include <sys/ioctl.h>
#include <unistd.h>

#include "zvtools_flavour.h"
#include "zvtools_log.h"

using namespace zvtools;

namespace {

// The source name that zvtools_read and zvtools_write pass to the brief pack dump.
const char kDumpTag[] = "zvtools_pcie_api";

// Every exported function runs behind this: no exception leaves the library.
template <typename Fn>
auto Firewall(decltype(std::declval<Fn>()()) failure, Fn&& fn) noexcept -> decltype(fn())
{
    // The failure value has the type fn returns, so zvtools_get_device_number gets 0u and the
    // other callers get -1 without any conversion.
    try {
        return fn();
    } catch (...) {
        // The log call has its own guard because the wrapper is noexcept: an exception thrown
        // while logging would otherwise end the process through std::terminate.
        try {
            ZV_LOG(ERROR, "[%s:] the function catch\n");
        } catch (...) {
        }
        return failure;
    }
}

// The negated errno of the last failed call; errno is cleared.
int TakeErrno()
{
    int e = errno;
    errno = 0;
    // An errno of 0 still maps to -1, so a failed call never reads as success.
    return e != 0 ? -e : -1;
}

// The record carries the buffer address as an integer; this turns it back into a pointer, which is
// null when the field is 0.
void* BufPtr(const SMI_IOCTL_BUF_s& b) { return reinterpret_cast<void*>(static_cast<uintptr_t>(b.buf)); }

// How a request wrapper treats a refusal with EPERM.
enum class Eperm { Success, Failure };

// One request on a given descriptor with the library's convention.
int RequestOnFd(int fd, unsigned long request, const void* arg, Eperm eperm, int errLevel, const char* errFmt)
{
    // A negative descriptor means the caller's open failed; the errno that open left, if still
    // set, becomes the result.
    if (fd < 0) return TakeErrno();
    int r = ioctl(fd, request, arg);
    if (r < 0) {
        int e = errno;
        errno = 0;
        // Under Eperm::Success a refusal is reported as 0 and not logged; every other failure
        // becomes the negated errno and is logged at the caller's level.
        if (e == EPERM && eperm == Eperm::Success) {
            r = 0;
        } else {
            r = e != 0 ? -e : -1;
            ZV_LOG(errLevel, errFmt, r);
        }
    }
    ZV_LOG(DEBUG, "[%s:] ret=%d\n", r);
    return r;
}

// Open, one request, close.
int RequestOnce(unsigned long request, const void* arg, Eperm eperm, int errLevel, const char* errFmt)
{
    int fd = zvtools_open();
    // An open failure gives a plain -1 and clears errno, so the open's errno is not mistaken for
    // the request's.
    if (fd < 0) {
        errno = 0;
        return -1;
    }
    int r = RequestOnFd(fd, request, arg, eperm, errLevel, errFmt);
    zvtools_close(fd);
    return r;
}

// Word dump through the sink, gated like the lines around it.
void WordDump(int level, const void* buf, unsigned size)
{
    // Skipped when the level is off, so a disabled dump costs no formatting.
    if (buf != nullptr && LogEnabled(level)) LogSink()->DumpData(buf, static_cast<int>(size));
}

// A buffer of the fetch record dump: word dump and byte dump at INFO.
void DumpBoth(const char* title, const void* buf, unsigned size)
{
    if (buf == nullptr) return;
    WordDump(INFO, buf, size);
    log_dump_byte(INFO, "", 0, title, buf, static_cast<int>(size));
}

void DumpRecord(const SMI_IOCTL_TRANS_DATA_s* r)
{
    // The whole dump, buffer walks included, is skipped unless INFO logging is on.
    if (!LogEnabled(INFO)) return;
    // Each caller buffer is dumped up to 1024 bytes; a 4000-byte write buffer shows only its first
    // 1024.
    const unsigned kMaxDump = 1024;
    ZV_LOG(INFO, "[%s:] dump { { { { { {\n");
    ZV_LOG(INFO, "[%s:] block_id=%u device_id=%u die_id=%u flag=0x%x addr=0x%llx errcode=%d\n", r->block_id,
           r->device_id, r->die_id, r->flag, static_cast<unsigned long long>(r->addr), r->errcode);
    ZV_LOG(INFO, "[%s:] data=%p read_buf=0x%p write_buf=0x%p\n", static_cast<const void*>(r),
           static_cast<const void*>(&r->read_buf), static_cast<const void*>(&r->write_buf));
    DumpBoth("data:", r, sizeof(*r));
    ZV_LOG(INFO, "[%s:] \nInputbuf buf_addr=%p buf_len=%u: (max dump 1024 bytes)\n", BufPtr(r->write_buf),
           r->write_buf.buf_size);
    DumpBoth("input_buf:", BufPtr(r->write_buf), std::min(r->write_buf.buf_size, kMaxDump));
    ZV_LOG(INFO, "[%s:] \nOutputbuf but_addr=%p buf_len=%u: (max dump 1024 bytes)\n", BufPtr(r->read_buf),
           r->read_buf.buf_size);
    DumpBoth("output_buf:", BufPtr(r->read_buf), std::min(r->read_buf.buf_size, kMaxDump));
    ZV_LOG(INFO, "[%s:] } } } } } } dump\n");
}

void DeriveIds(SMI_IOCTL_TRANS_DATA_s* r)
{
    // Both ids are derived from die_index and overwrite whatever the caller put in device_id and
    // die_id. Both buf_once entry points call this before the exchange; zvtools_ioctl_fetch_once
    // does not.
    r->device_id = zvtools_die_index_dev_id(r->die_index);
    r->die_id = zvtools_die_index_die_id(r->die_index);
    ZV_LOG(INFO, "[%s:] die_index=0x%08x dev_id=0x%x die_id=%x\n", r->die_index, r->device_id, r->die_id);
}

// Core identifiers by the firmware's core index, per chip kind.
constexpr unsigned kCoreIdKx9[] = {64,   65,   128,  129,  704, 705, 706, 707, 4096,
                                   4097, 4098, 4099, 4100, 960, 512, 513, 0};
constexpr unsigned kCoreIdKx5[] = {64,  65,  66,  67,  68,  69,  70,  71,  128, 129, 130, 131, 132, 133, 134,
                                   135, 704, 705, 706, 707, 640, 641, 642, 960, 512, 513, 514, 515, 0};
// The asserts pin the counts that zvtools_get_core_id checks against: index 17 on kx9 or 29 on kx5
// is past the end and yields 255.
static_assert(sizeof(kCoreIdKx9) / sizeof(unsigned) == 17, "kx9 core table");
static_assert(sizeof(kCoreIdKx5) / sizeof(unsigned) == 29, "kx5 core table");

// PCI identifiers (vendor low 16 bits, device high 16 bits) of the graphics-capable parts.
constexpr unsigned kGraphicsPciIds[] = {0x02001ec6, 0x02011ec6, 0x02021ec6, 0x02041ec6, 0x02051ec6, 0x020f1ec6};

// The driver interface version this tool is built for.
constexpr unsigned kDriverMajor = 3, kDriverMiddle = 6, kDriverMinor = 2;

// Event-code ranges the filter keeps, per filter type.
struct CodeRange {
    uint32_t first, last;
};
// Bounds are inclusive: reset keeps codes 0 and 1, and video keeps 12 through 47 and 62 through
// 70, so code 47 is kept and 48 dropped.
constexpr CodeRange kResetEvents[] = {{0, 1}};
constexpr CodeRange kVideoEvents[] = {{12, 47}, {62, 70}};

template <size_t N>
bool InRanges(const CodeRange (&ranges)[N], uint32_t code)
{
    // Linear scan; the first range that contains the code decides, and an empty match falls
    // through to false.
    for (const auto& r : ranges)
        if (code >= r.first && code <= r.last) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Node and plain wrappers
// ---------------------------------------------------------------------------

int zvtools_open(void)
{
    return Firewall(-1, [] {
        // Opened read-write on every call; the caller owns a successful descriptor and pairs it
        // with zvtools_close.
        int fd = open(ZVTOOLS_NODE_PATH, O_RDWR);
        if (fd < 0) {
            ZV_LOG(ERROR, "[%s:] ERROR: con not open %s. fd= %lld.\n", ZVTOOLS_NODE_PATH, static_cast<long long>(fd));
            return fd;
        }
        ZV_LOG(DEBUG, "[%s:] open %s successfully. fd= %lld\r\n", ZVTOOLS_NODE_PATH, static_cast<long long>(fd));
        // Only carriers other than libzvml log the process id with the descriptor.
        if constexpr (!kIsZvml)
            ZV_LOG(DEBUG, "[%s:] %s: fd %lld, pid %d\n", "zvtools_open", static_cast<long long>(fd),
                   static_cast<int>(getpid()));
        return fd;
    });
}

int zvtools_close(int fd)
{
    // The result of close is not examined, so this reports 0 for any descriptor.
    close(fd);
    return 0;
}

int zvtools_ioctl(int fd, unsigned long request, const void* arg)
{
    // No Firewall here: a negative descriptor gives -1 at once, a failed request gives the negated
    // errno, and a non-negative driver result passes through unchanged.
    if (fd < 0) return -1;
    int r = ioctl(fd, request, arg);
    return r < 0 ? TakeErrno() : r;
}

int zvtools_read(int fd, void* buf, size_t size)
{
    return Firewall(-1, [&] {
        // A zero size, a null buffer or a negative descriptor fails with -1 before any system
        // call.
        if (size == 0 || buf == nullptr || fd < 0) return -1;
        ssize_t r = read(fd, buf, size);
        // A short read returns the smaller count; the dump that follows covers size bytes of the
        // buffer whatever was read.
        int ret = r < 0 ? TakeErrno() : static_cast<int>(r);
        log_dump_brief_pack(DEBUG, kDumpTag, __LINE__, "zvtools_read", buf, static_cast<int>(size));
        return ret;
    });
}

int zvtools_write(int fd, const void* buf, size_t size)
{
    return Firewall(-1, [&] {
        if (size == 0 || buf == nullptr || fd < 0) return -1;
        // The outgoing bytes are dumped before the write, so they appear in the log even when the
        // write fails.
        log_dump_brief_pack(DEBUG, kDumpTag, __LINE__, "zvtools_write", buf, static_cast<int>(size));
        ssize_t r = write(fd, buf, size);
        return r < 0 ? TakeErrno() : static_cast<int>(r);
    });
}

int zvtools_read_once(void* buf, size_t size)
{
    return Firewall(-1, [&] {
        if (size == 0 || buf == nullptr) return -1;
        // Opens a descriptor of its own for this one read, so the caller never holds one; after a
        // successful open it is closed on every path.
        int fd = zvtools_open();
        if (fd < 0) {
            errno = 0;
            return -1;
        }
        int r = zvtools_read(fd, buf, size);
        if (r < 0) ZV_LOG(DEBUG, "[%s:] read err=%d\n", r);
        zvtools_close(fd);
        return r;
    });
}

int zvtools_write_once(const void* buf, size_t size)
{
    return Firewall(-1, [&] {
        if (size == 0 || buf == nullptr) return -1;
        // Same pattern as zvtools_read_once: its own descriptor, one write, then close.
        int fd = zvtools_open();
        if (fd < 0) {
            errno = 0;
            return -1;
        }
        int r = zvtools_write(fd, buf, size);
        if (r < 0) ZV_LOG(DEBUG, "[%s:] read err=%d\n", r);
        zvtools_close(fd);
        return r;
    });
}

// A refused read would leave the caller's record unread, and a refused write
// or fetch may be a change of the card: only the category request counts a
// refusal with EPERM as done.
int zvtools_ioctl_read(int fd, void* arg)
{
    return Firewall(-1, [&] {
        ZV_LOG(DEBUG, "[%s:] &data=0x%p \n", arg);
        return RequestOnFd(fd, req::kIoctlRead, arg, Eperm::Failure, DEBUG, "[%s:] read err=%d\n");
    });
}

int zvtools_ioctl_write(int fd, const void* arg)
{
    return Firewall(
        -1, [&] { return RequestOnFd(fd, req::kIoctlWrite, arg, Eperm::Failure, DEBUG, "[%s:] read err=%d\n"); });
}

int zvtools_ioctl_fetch(int fd, void* arg)
{
    return Firewall(-1,
                    [&] { return RequestOnFd(fd, req::kFetch, arg, Eperm::Failure, DEBUG, "[%s:] read err=%d\n"); });
}

int zvtools_set_app_category(int fd, const SMI_IOCTL_TRANS_CATEGORY_s* arg)
{
    // The only wrapper that counts EPERM as done, so a descriptor whose category is refused still
    // returns 0.
    return Firewall(
        -1, [&] { return RequestOnFd(fd, req::kSetAppCategory, arg, Eperm::Success, DEBUG, "[%s:] read err=%d\n"); });
}

int zvtools_ioctl_read_once(void* arg)
{
    return Firewall(-1,
                    [&] { return RequestOnce(req::kIoctlRead, arg, Eperm::Failure, DEBUG, "[%s:] read err=%d\n"); });
}

int zvtools_ioctl_write_once(const void* arg)
{
    return Firewall(-1,
                    [&] { return RequestOnce(req::kIoctlWrite, arg, Eperm::Failure, DEBUG, "[%s:] read err=%d\n"); });
}

int zvtools_ioctl_fetch_once__only_1_block(void* arg)
{
    // One request with the caller's record as it stands: the payload is not split into blocks,
    // unlike zvtools_ioctl_fetch_once.
    return Firewall(-1, [&] { return RequestOnce(req::kFetch, arg, Eperm::Failure, DEBUG, "[%s:] fetch err=%d\n"); });
}

int zvtools_ioctl_once(unsigned request, void* arg, int length)
{
    (void)length;
    // length is ignored and any request number is passed through; failures are logged at ERROR,
    // where the other wrappers log at DEBUG.
    return Firewall(-1, [&] { return RequestOnce(request, arg, Eperm::Failure, ERROR, "[%s:] read err=%d\n"); });
}

// ---------------------------------------------------------------------------
// Single-request services
// ---------------------------------------------------------------------------

unsigned zvtools_get_device_number(void)
{
    return Firewall(0u, [] {
        int fd = zvtools_open();
        if (fd < 0) {
            errno = 0;
            ZV_LOG(DEBUG, "[%s:] can not open zvtools.\n");
            return 0u;
        }
        zvtools_device_number_s record;
        // Zeroed first, so the count stays 0 unless the driver writes one.
        memset(&record, 0, sizeof(record));
        if (ioctl(fd, req::kDeviceNumber, &record) < 0) {
            int e = errno;
            errno = 0;
            // A refusal with EPERM keeps whatever the record holds, which is zero unless the
            // driver filled it; any other failure forces the count to 0.
            if (e != EPERM) {
                record.count = 0;
                ZV_LOG(DEBUG, "[%s:] can not get device number, ret=%d\n", -e);
            }
        }
        zvtools_close(fd);
        ZV_LOG(DEBUG, "[%s:] device number=%u\n", record.count);
        return record.count;
    });
}

int zvtools_get_device_capability(zvtools_device_capability_s* record)
{
    return Firewall(-1, [&] {
        // A null record fails with -1 before the node is opened.
        if (record == nullptr) return -1;
        int fd = zvtools_open();
        if (fd < 0) {
            errno = 0;
            return -1;
        }
        int r = ioctl(fd, req::kDeviceCapability, record);
        if (r < 0) {
            r = TakeErrno();
            ZV_LOG(DEBUG, "[%s:] can not get device capability, ret=%d\n", r);
        }
        zvtools_close(fd);
        // The record is logged after the request on every path, so a failed request logs its
        // fields as they stand.
        ZV_LOG(DEBUG, "[%s:] device capability type=0x%x  cap=0x%x\n", record->type, record->bits);
        return r;
    });
}

int zvtools_get_sriov_enable_number(sriov_number_s* number)
{
    return Firewall(-1, [&] {
        if (number == nullptr) return -1;
        int fd = zvtools_open();
        if (fd < 0) {
            errno = 0;
            return -1;
        }
        // The fields are logged before and after the request, so the values the driver writes back
        // into number can be compared.
        ZV_LOG(DEBUG, "[%s:] Input device id=%d, sriov number=%d", number->dev_id, number->number);
        int r = ioctl(fd, req::kSriovNumber, number);
        if (r < 0) {
            r = TakeErrno();
            ZV_LOG(ERROR, "[%s:] can not get sriov number, ret=%d\n", r);
        }
        ZV_LOG(DEBUG, "[%s:] Input device id=%d, sriov number=%d", number->dev_id, number->number);
        zvtools_close(fd);
        return r;
    });
}

namespace {

// Sets category 7 on a fresh descriptor and polls with the given request.
int PollOnce(unsigned long request, event_data_s* events, int type, bool filter, int openFailure)
{
    // openFailure lets the unfiltered poll report an open failure as 0 and the filtered one report
    // it as -1.
    int fd = zvtools_open();
    if (fd < 0) {
        errno = 0;
        ZV_LOG(DEBUG, "[%s:] can not open zvtools.\n");
        return openFailure;
    }
    SMI_IOCTL_TRANS_CATEGORY_s category;
    memset(&category, 0, sizeof(category));
    category.category = kCategoryEvent;
    // The event category is set on the fresh descriptor before polling; a failed set only clears
    // errno and the poll goes ahead.
    if (ioctl(fd, req::kSetAppCategory, &category) < 0) errno = 0;  // polled anyway

    int r = ioctl(fd, request, events);
    if (r < 0) {
        int e = errno;
        errno = 0;
        // A refusal with EPERM counts as no error and returns 0, with the buffer left unfiltered
        // and its count unbounded.
        if (e == EPERM) {
            zvtools_close(fd);
            return 0;
        }
        r = e != 0 ? -e : -1;
        ZV_LOG(ERROR, "[%s:] can not get reset event. ret=%d\n", r);
    } else {
        // Type 0 keeps every entry and only bounds the driver's count.
        FilterDeviceEvents(events, filter ? type : 0);
    }
    zvtools_close(fd);
    return r;
}

}  // namespace

int zvtools_poll_device_event_once(event_data_s* events)
{
    return Firewall(-1, [&] {
        if (events == nullptr) return -1;
        // No filtering: type 0 only bounds the count, and an open failure gives 0.
        return PollOnce(req::kPollEvent, events, 0, false, 0);
    });
}

int zvtools_poll_device_event_once_select(event_data_s* events, int type)
{
    return Firewall(-1, [&] {
        if (events == nullptr) return -1;
        // Filtered by type; here an open failure gives -1.
        return PollOnce(req::kPollEventSelect, events, type, true, -1);
    });
}

int zvtools_poll_device_event(int fd, event_data_s* events)
{
    return Firewall(-1, [&] {
        // Uses the caller's descriptor as it stands, without setting a category, then only bounds
        // the count.
        if (fd < 0 || events == nullptr) return -1;
        int r = ioctl(fd, req::kPollEvent, events);
        if (r < 0) {
            r = TakeErrno();
            ZV_LOG(ERROR, "[%s:] can not get reset event. ret=%d\n", r);
        } else {
            FilterDeviceEvents(events, 0);  // bounds the driver's count
        }
        return r;
    });
}

void zvtools::FilterDeviceEvents(event_data_s* events, int type)
{
    if (events == nullptr) return;
    // The count comes from the driver: never walk past the buffer.
    uint32_t count = std::min(events->count, ZVTOOLS_EVENT_MAX);
    // Types other than 1 and 2 only bound the count: a driver count above ZVTOOLS_EVENT_MAX is cut
    // to that maximum and the entries are left as they are.
    if (type != 1 && type != 2) {
        events->count = count;
        return;
    }
    // Compacts in place and keeps order: codes [0, 5, 1] with type 1 become [0, 1] with count 2.
    // An entry is copied only when it moves down.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t code = events->entries[i].code;
        bool keep = type == 1 ? InRanges(kResetEvents, code) : InRanges(kVideoEvents, code);
        if (!keep) continue;
        if (kept != i) events->entries[kept] = events->entries[i];
        ++kept;
    }
    events->count = kept;
}

// ---------------------------------------------------------------------------
// Chip tables and version checks
// ---------------------------------------------------------------------------

unsigned zvtools_get_core_id(unsigned index, int kind)
{
    // Example: index 2 gives 128 for kind 1 and 66 for any other kind; index 20 gives 255 for kind
    // 1 and 640 otherwise.
    if (kind == 1) return index < std::size(kCoreIdKx9) ? kCoreIdKx9[index] : 255;
    return index < std::size(kCoreIdKx5) ? kCoreIdKx5[index] : 255;
}

int zvtools_pci_id_trans_to_icname(unsigned pci_id)
{
    // Needs an exact match against the six identifiers; the same device half with another vendor
    // half gives 0.
    return std::find(std::begin(kGraphicsPciIds), std::end(kGraphicsPciIds), pci_id) != std::end(kGraphicsPciIds) ? 1
                                                                                                                  : 0;
}

bool zvtools_check_func_support_by_pciid(unsigned pci_id, int flag)
{
    // For a graphics-capable part only flag 1 is unsupported, and for any other part only flag 0
    // is. For example, 0x02001ec6 gives false with flag 1 and true with flag 0.
    return zvtools_pci_id_trans_to_icname(pci_id) == 1 ? flag != 1 : flag != 0;
}

bool zvtools_check_driver_version_compatible(unsigned a, unsigned b, unsigned c)
{
    // True only for (1, 5, 1) and (3, 0, 1); for example, (3, 0, 2) is false.
    return c == 1 && ((a == 1 && b == 5) || (a == 3 && b == 0));
}

int zvtools_driver_version_check(unsigned major, unsigned middle, unsigned minor)
{
    return Firewall(-1, [&] {
        ZV_LOG(DEBUG, "[%s:] now driver version %d.%d.%d, compatible %d.%d.%d, need %d.%d.%d at least\n", major, middle,
               minor, kDriverMajor, kDriverMiddle, kDriverMinor, kDriverMajor, kDriverMiddle, kDriverMinor);
        // Only major and minor are compared, and middle appears only in the log. Against 3.6.2:
        // 3.x.3 and 4.x.0 are too new, 3.x.2 is accepted for any middle, 2.9.1 gets the warning
        // and -1, and 2.0.5 counts as too new because its minor exceeds 2.
        if (major > kDriverMajor || minor > kDriverMinor) {
            fputs("[System error] Please update tools version\n", stdout);
            fflush(stdout);
            // The management tool stops here with a failure status; a library
            // carrier hands the refusal back to its caller.
            if constexpr (kIsSmi) exit(1);
            // Reached only where kIsSmi is false, since exit does not return.
            return ZVTOOLS_DRIVER_TOO_NEW;
        }
        if (major == kDriverMajor && minor == kDriverMinor) return 0;
        ZV_LOG(WARN, "[%s:] [Warning] Please use an earlier version of the tool\n");
        return -1;
    });
}

void signal_handler(int signal)
{
    // Only async-signal-safe calls: format by hand, write(2), _exit.
    char text[48] = "Received signal: ";
    // n is 17, the length of the fixed text; with at most ten digits, a sign and a newline, the
    // message needs 29 of the 48 bytes.
    size_t n = strlen(text);
    char digits[12];
    size_t d = 0;
    // Negated as long so that INT_MIN does not overflow; its magnitude still fits in unsigned.
    unsigned v = signal < 0 ? static_cast<unsigned>(-static_cast<long>(signal)) : static_cast<unsigned>(signal);
    // Digits come out lowest first: 15 is stored as '5', '1' and copied back in reverse.
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && d < sizeof(digits));
    if (signal < 0) text[n++] = '-';
    while (d > 0) text[n++] = digits[--d];
    text[n++] = '\n';
    // The write result is dropped; the handler ends the process either way.
    ssize_t ignored = write(STDOUT_FILENO, text, n);
    (void)ignored;
    _exit(0);
}

// ---------------------------------------------------------------------------
// Firmware command exchange
// ---------------------------------------------------------------------------

int PackHeadToBuffer(s_SIM_CMD_REQ* header, unsigned char* buffer, unsigned size)
{
    // A raw memcpy of sizeof(s_SIM_CMD_REQ) bytes; the return value is that size, so a caller can
    // step past the header.
    if (header == nullptr || buffer == nullptr || size < sizeof(s_SIM_CMD_REQ)) {
        ZV_LOG(ERROR, "[%s:] buffer is null or buffer_size < sizeof(T_SMI_CMD_REQ) \n");
        return -1;
    }
    memcpy(buffer, header, sizeof(s_SIM_CMD_REQ));
    return sizeof(s_SIM_CMD_REQ);
}

int ExtractHeadFromBuffer(s_SIM_CMD_REQ* header, unsigned char* buffer, unsigned size)
{
    if (header == nullptr || buffer == nullptr || size < sizeof(s_SIM_CMD_REQ)) {
        ZV_LOG(ERROR, "[%s:] buffer is null or buffer_size < sizeof(T_SMI_CMD_REQ) \n");
        return -1;
    }
    memcpy(header, buffer, sizeof(s_SIM_CMD_REQ));
    return sizeof(s_SIM_CMD_REQ);
}

namespace {

// The firmware path. Per block: one ioctl; per exchange: one open and one
// close. Only the two stack buffers below are used; nothing is allocated.
int FetchInBlocks(SMI_IOCTL_TRANS_DATA_s* record)
{
    if (record == nullptr) {
        ZV_LOG(ERROR, "[%s:] Input parameter data is null. \n");
        return -1;
    }
    // in points to the caller's message, the header followed by the payload; out points to the
    // buffer that receives the assembled reply.
    unsigned char* in = static_cast<unsigned char*>(BufPtr(record->write_buf));
    const unsigned inSize = record->write_buf.buf_size;
    if (inSize < kCmdHeadSize) {
        ZV_LOG(ERROR, "[%s:] Data input buf length %u is short than T_SMI_CMD_REQ %d.\n", inSize,
               static_cast<int>(kCmdHeadSize));
        return -1;
    }
    // The caller's header supplies cmd, unit, addr and the total data_len for every block.
    s_SIM_CMD_REQ head;
    int er = ExtractHeadFromBuffer(&head, in, inSize);
    if (er < 0) {
        ZV_LOG(ERROR, "[%s:] extract cmdreq err=%d.\n", er);
        return -1;
    }
    unsigned char* out = static_cast<unsigned char*>(BufPtr(record->read_buf));
    const unsigned outSize = record->read_buf.buf_size;
    if (out == nullptr || outSize < kCmdHeadSize) {
        ZV_LOG(ERROR, "[%s:] Data output buf length %u is short than T_SMI_CMD_REQ %d.\n", outSize,
               static_cast<int>(kCmdHeadSize));
        return -1;
    }
    // data_len is the total payload to exchange and must be a multiple of 4; otherwise the result
    // is -EFAULT before the node is opened.
    const unsigned dataLen = head.data_len;
    if (dataLen % 4 != 0) {
        ZV_LOG(ERROR, "[%s:] data_len not align by 4 bytes. \n");
        return -EFAULT;
    }

    // Each block buffer holds one header plus at most kFetchBlockPayload payload bytes.
    unsigned char blockReq[kFetchBlockBuffer];
    unsigned char blockRep[kFetchBlockBuffer];
    memset(blockReq, 0, sizeof(blockReq));
    memset(blockRep, 0, sizeof(blockRep));

    int fd = zvtools_open();
    if (fd < 0) {
        errno = 0;
        ZV_LOG(DEBUG, "[%s:] can not open zvtools. fd= %lld.\n", static_cast<long long>(fd));
        return -1;
    }

    // Payload bytes the caller's message really holds: a header-only request
    // (data_len describing the reply) sends zeros instead of reading past it.
    const unsigned inPayload = inSize - kCmdHeadSize;
    // Neither subtraction can wrap, because both sizes were checked against the header size above.
    const unsigned outRoom = outSize - kCmdHeadSize;
    unsigned pos = 0;
    bool dropped = false;
    int ret = 0;
    s_SIM_CMD_REQ last;
    memset(&last, 0, sizeof(last));
    // The block record starts as a copy of the caller's, so the ids, flag and addr travel with
    // every block; only the two buffer descriptors are replaced per block.
    SMI_IOCTL_TRANS_DATA_s block = *record;

    // Example: data_len 2500 gives three blocks with o = 0, 1000, 2000 and n = 1000, 1000, 500;
    // each block header gets addr = head.addr + o and data_len = n.
    for (unsigned k = 0, o = 0; o < dataLen; ++k, o += kFetchBlockPayload) {
        const unsigned n = dataLen > o + kFetchBlockPayload ? kFetchBlockPayload : dataLen - o;
        s_SIM_CMD_REQ bh = head;
        bh.addr = head.addr + o;
        bh.data_len = static_cast<uint16_t>(n);
        memcpy(blockReq, &bh, kCmdHeadSize);
        // have is the part of this block that the caller supplied. With 1200 payload bytes and
        // data_len 2500, block 1 copies 200 bytes and pads 800 zeros, and block 2 sends only
        // zeros.
        const unsigned have = inPayload > o ? std::min(n, inPayload - o) : 0;
        if (have > 0) memcpy(blockReq + kCmdHeadSize, in + kCmdHeadSize + o, have);
        if (have < n) memset(blockReq + kCmdHeadSize + have, 0, n - have);
        // Clearing the reply header keeps a block the driver leaves unwritten from showing the
        // previous block's flag.
        memset(blockRep, 0, kCmdHeadSize);

        block.write_buf.buf_size = n + kCmdHeadSize;
        block.write_buf.buf = reinterpret_cast<uintptr_t>(blockReq);
        block.read_buf.buf_size = n + kCmdHeadSize;
        block.read_buf.buf = reinterpret_cast<uintptr_t>(blockRep);

        ZV_LOG(DEBUG, "[%s:] \nBlock[%u] Before ioctl, iputbuf buf_addr=%p buf_len=%u:\n", k,
               static_cast<void*>(blockReq), n + kCmdHeadSize);
        WordDump(DEBUG, blockReq, n + kCmdHeadSize);

        // A failed request ends the whole exchange with the negated errno, and the caller's output
        // header is not written on this path.
        int r = ioctl(fd, req::kFetch, &block);
        if (r < 0) {
            int e = TakeErrno();
            ZV_LOG(ERROR, "[%s:] Ioctl err=%d, fd=%lld.\n", e, static_cast<long long>(fd));
            zvtools_close(fd);
            return e;
        }
        ret = r;
        ZV_LOG(DEBUG, "[%s:] \nBlock[%u] after ioctl, Outputbuf but_addr=%p buf_len=%u, errcode=%d:\n", k,
               static_cast<void*>(blockRep), n + kCmdHeadSize, block.errcode);
        WordDump(DEBUG, blockRep, n + kCmdHeadSize);

        s_SIM_CMD_REQ rh;
        memcpy(&rh, blockRep, kCmdHeadSize);
        last = rh;
        // A reply whose flag is not the answered mark stops the loop, so later blocks are never
        // sent; the header assembled below still records that flag.
        if (rh.flag != kReplyAnswered) {
            ZV_LOG(ERROR, "[%s:] Block[%u] return tCmdReqReceived.flag=0x%x\n", k, rh.flag);
            break;
        }
        // A block's data must fit both its own reply buffer and the room left
        // in the caller's buffer; otherwise it is dropped and the exchange
        // reports the loss.
        const unsigned m = rh.data_len;
        // Example with 1500 bytes of room and two full 1000-byte replies: the first is spliced at
        // pos 0; the second would end at 2000, so it is dropped and later blocks still run.
        if (m <= n && pos + m <= outRoom) {
            memcpy(out + kCmdHeadSize + pos, blockRep + kCmdHeadSize, m);
            pos += m;
            ZV_LOG(
                DEBUG,
                "[%s:] \nBlock[%u] splice output data, outputbuf buf_size=%u pos=%u recv_data_len=%u fw_flag=0x%x \n",
                k, outSize, pos, m, rh.flag);
            WordDump(DEBUG, out, pos + kCmdHeadSize);
        } else {
            ZV_LOG(DEBUG, "[%s:] [%u]  data size (%u) larger than space room (%d)\n", k, pos + m,
                   static_cast<int>(outRoom));
            dropped = true;
        }
    }

    // The final header is the caller's, with flag and unit from the last reply and data_len set to
    // the bytes spliced; it is written even when the loop stopped early.
    s_SIM_CMD_REQ fin = head;
    fin.flag = last.flag;
    fin.unit = last.unit;
    fin.data_len = static_cast<uint16_t>(pos);
    memcpy(out, &fin, kCmdHeadSize);
    // errcode comes from the last block's request.
    record->errcode = block.errcode;
    ZV_LOG(DEBUG, "[%s:] \nFetch final output data:\n");
    WordDump(DEBUG, out, std::min(dataLen + kCmdHeadSize, outSize));

    zvtools_close(fd);
    ZV_LOG(DEBUG, "[%s:] ret=%d\n", ret);
    // Any dropped block turns the result into -EMSGSIZE, though the data already spliced stays in
    // place; otherwise the result is the last ioctl's return value.
    return dropped ? -EMSGSIZE : ret;
}

// How a refusal with EPERM is read.
enum class EpermRule {
    Refused,  // never counts as done: the driver's negative status, else -EPERM
    Answered  // libzvml's rule: the exchange counts as done, the status word is the result
};

// One exchange on the PCIe path through a descriptor of its own.
int PcieExchange(SMI_IOCTL_TRANS_DATA_s* record, EpermRule rule)
{
    int ret;
    int fd = zvtools_open();
    if (fd < 0) {
        errno = 0;
        ZV_LOG(DEBUG, "[%s:] can not open zvtools.\n");
        ret = -1;
    } else {
        // The caller's record goes to the driver unchanged, with its own buffers, in one request.
        int r = ioctl(fd, req::kPcieFetch, record);
        if (r < 0) {
            int e = errno;
            errno = 0;
            // Under Answered a refusal returns the status word as it is, even 0. Under Refused a
            // non-negative status becomes -EPERM, so the refusal never reads as done.
            if (e == EPERM && rule == EpermRule::Answered) {
                ret = record->errcode;
            } else if (e == EPERM) {
                ret = record->errcode < 0 ? record->errcode : -EPERM;
            } else {
                ret = e != 0 ? -e : -1;
                ZV_LOG(DEBUG, "[%s:] fetch err=%d\n", ret);
            }
        } else {
            // A zero result hands back the driver's status word; a positive result is returned as
            // it stands.
            ret = r == 0 ? record->errcode : r;
        }
        zvtools_close(fd);
    }
    ZV_LOG(DEBUG, "[%s:] errcode ret=%d\n", ret);
    return ret;
}

}  // namespace

#if ZVTOOLS_FLAVOUR == ZVTOOLS_FLAVOUR_ZVML
int zvtools_ioctl_pcie_fetch_once(SMI_IOCTL_TRANS_DATA_s* record)
{
    return Firewall(-1, [&] { return record == nullptr ? -1 : PcieExchange(record, EpermRule::Answered); });
}
#endif

int zvtools_ioctl_fetch_once(SMI_IOCTL_TRANS_DATA_s* record)
{
    // No id derivation and no dumps: the caller's device_id and die_id are used as given.
    return Firewall(-1, [&] { return FetchInBlocks(record); });
}

int zvtools_smi_fetch_buf_once(SMI_IOCTL_TRANS_DATA_s* record)
{
    return Firewall(-1, [&] {
        // A null record goes straight to FetchInBlocks, which logs and returns -1.
        if (record == nullptr) return FetchInBlocks(record);
        ZV_LOG(INFO, "[%s:] ~~~~~~~~ before call zvtools_ioctl_fetch_once data=0x%llx ~~~~~~~~\n",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record)));
        DeriveIds(record);
        // The record is dumped before and after the exchange, so the fields and buffers the driver
        // changed can be compared.
        DumpRecord(record);
        int r = FetchInBlocks(record);
        ZV_LOG(INFO, "[%s:] ******** after call zvtools_ioctl_fetch_once ret=%d ********  \n", r);
        DumpRecord(record);
        return r;
    });
}

int zvtools_pcie_fetch_buf_once(SMI_IOCTL_TRANS_DATA_s* record)
{
    return Firewall(-1, [&] {
        if (record == nullptr) {
            ZV_LOG(ERROR, "[%s:] Input parameter data is null. \n");
            return -1;
        }
        ZV_LOG(INFO, "[%s:] ~~~~~~~~ before call zvtools_ioctl_pcie_fetch_once data=0x%llx ~~~~~~~~\n",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record)));
        DeriveIds(record);
        DumpRecord(record);
        // Uses the Refused rule, unlike zvtools_ioctl_pcie_fetch_once, so an EPERM refusal with a
        // non-negative status gives -EPERM.
        int ret = PcieExchange(record, EpermRule::Refused);
        ZV_LOG(INFO, "[%s:] ******** after call zvtools_ioctl_pcie_fetch_once ret=%d ********\n", ret);
        DumpRecord(record);
        return ret;
    });
}
