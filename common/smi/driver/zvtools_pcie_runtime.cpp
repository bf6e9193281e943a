// Runtime, process and heartbeat fetches over the PCIe path, and the
// shared-memory read of the video firmware's statistics window.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>

#include "zvtools_log.h"
#include "zvtools_runtime_info.h"

namespace {

using zvtools::DEBUG;
using zvtools::ERROR;
using zvtools::TRACE;

// One PCIe-path fetch whose write buffer is the caller's record.
int FetchRecord(uint32_t die_index, uint32_t sub, void* record, uint32_t size)
{
    // Zeroing the whole transfer record first leaves addr, the read buffer and every other field
    // not set below at zero. The caller's record therefore travels as the only buffer, and sub,
    // placed in flag, picks which record the driver fills.
    SMI_IOCTL_TRANS_DATA_s data;
    std::memset(&data, 0, sizeof(data));
    // The die index is split into device and die ids by the two helpers and is also passed whole,
    // so the request carries all three forms.
    data.device_id = zvtools_die_index_dev_id(die_index);
    data.die_id = zvtools_die_index_die_id(die_index);
    data.die_index = die_index;
    data.flag = sub;
    data.write_buf.buf_size = size;
    data.write_buf.buf = reinterpret_cast<uint64_t>(record);
    // Returns whatever the single PCIe fetch returns. Each caller treats a negative value as
    // failure and maps it to its own code.
    return zvtools_pcie_fetch_buf_once(&data);
}

// Banner and Separator pass no argument for the leading [%s:], so ZV_LOG fills it itself.
// PrintZone's direct LogPrint call, by contrast, has to supply the level name.
void Banner(const char* words) { ZV_LOG(DEBUG, "[%s:] ==================== %s ====================\n", words); }

void Separator() { ZV_LOG(DEBUG, "[%s:] --------------------------------------------------------\n"); }

void PrintZone(const char* fmt, const zvtools_runtime_zone_s& z)
{
    // LogPrint bypasses ZV_LOG, so the level name for [%s:] is passed here. Total and free are
    // each passed twice, to fill the decimal and the 0x-hex field of every format in kZoneLines.
    zvtools::LogPrint(DEBUG, fmt, zvtools::g_zcLogLevelName[DEBUG], (unsigned long long)z.total,
                      (unsigned long long)z.total, (unsigned long long)z.free, (unsigned long long)z.free);
}

// Zone lines of one zone-usage entry, written once as data.
struct ZoneLine {
    // Each format has the [%s:] prefix and two decimal/hex pairs, matching the five arguments
    // PrintZone supplies.
    const char* fmt;
    // Zone selector handed to the usage entry's Zone() accessor.
    int zone;
};
// Table order is print order: each zone-usage entry prints its zones as stream, model, vdsp
// operator, share, odsp operator.
constexpr ZoneLine kZoneLines[] = {
    {"[%s:]            runtime_zone_stream: total= %12llu (0x%12llx)  free= %12llu (0x%12llx)\n", ZVTOOLS_ZONE_STREAM},
    {"[%s:]             runtime_zone_model: total= %12llu (0x%12llx)  free= %12llu (0x%12llx)\n", ZVTOOLS_ZONE_MODEL},
    {"[%s:]     runtime_zone_vdsp_operator: total= %12llu (0x%12llx)  free= %12llu (0x%12llx)\n",
     ZVTOOLS_ZONE_VDSP_OPERATOR},
    {"[%s:]             runtime_zone_share: total= %12llu (0x%12llx)  free= %12llu (0x%12llx)\n", ZVTOOLS_ZONE_SHARE},
    {"[%s:]     runtime_zone_odsp_operator: total= %12llu (0x%12llx)  free= %12llu (0x%12llx)\n",
     ZVTOOLS_ZONE_ODSP_OPERATOR},
};

// Counts printed are bounded by the capacities the caller gave.
int Bounded(int32_t num, int32_t max) { return num < 0 ? 0 : (num > max ? max : num); }

// Logs the current-process block, then the three arrays, each preceded by its count and capacity.
// A null array pointer prints only the header lines. Counts are clamped with Bounded:
// info_head_num 9 with info_head_max_num 4 prints entries 0 to 3, and a negative count prints
// none.
void PrintRuntimeInfo(const zvtools_runtime_info_s& r)
{
    const zvtools_current_process_info_s& c = r.current_process_info;
    Banner("current process info");
    ZV_LOG(DEBUG, "[%s:] current_process_info.die_index = 0x%x\n", c.die_index);
    ZV_LOG(DEBUG, "[%s:] current_process_info.pid       = %d\n", c.pid);
    ZV_LOG(DEBUG, "[%s:] current_process_info.vpid      = %d\n", c.vpid);
    ZV_LOG(DEBUG, "[%s:] current_process_info.level     = %d\n", c.level);
    ZV_LOG(DEBUG, "[%s:] current_process_info.ns        = %llu  0x%llx\n", (unsigned long long)c.ns,
           (unsigned long long)c.ns);
    Banner("runtime info");
    Banner("info_head");
    ZV_LOG(DEBUG, "[%s:] info_head_max_num = %d\n", r.info_head_max_num);
    ZV_LOG(DEBUG, "[%s:] info_head_num = %d\n", r.info_head_num);
    Separator();
    int heads = r.info_head ? Bounded(r.info_head_num, r.info_head_max_num) : 0;
    for (int i = 0; i < heads; ++i) {
        const zvtools_runtime_info_head_s& h = r.info_head[i];
        // version_str need not be terminated. Copying it into a zeroed buffer one byte longer
        // guarantees a terminator for the %s below.
        char version[sizeof(h.version_str) + 1] = {};
        std::memcpy(version, h.version_str, sizeof(h.version_str));
        ZV_LOG(DEBUG,
               "[%s:] info_head_num[%d] die_index=0x%08x die_id(zvcc)=% 2d process_count=%d zone_cout=%d "
               "ai_version=0x%08x %s\n",
               i, h.die_index, h.die_id, h.process_count, h.zone_count, h.ai_version, version);
    }
    Banner("zone_usage");
    ZV_LOG(DEBUG, "[%s:] zone_usage_max_num = %d\n", r.zone_usage_max_num);
    ZV_LOG(DEBUG, "[%s:] zone_usage_num = %d\n", r.zone_usage_num);
    Separator();
    int zones = r.zone_usage ? Bounded(r.zone_usage_num, r.zone_usage_max_num) : 0;
    for (int i = 0; i < zones; ++i) {
        const zvtools_runtime_zone_usage_s& z = r.zone_usage[i];
        ZV_LOG(DEBUG, "[%s:] zone_usage_num[%d] die_index=0x%08x ddr_total_size=%llu (0x%12llx)\n", i, z.die_index,
               (unsigned long long)z.ddr_total_size, (unsigned long long)z.ddr_total_size);
        // Zone() is dereferenced directly, so each selector in kZoneLines has to name a zone the
        // entry holds.
        for (const ZoneLine& line : kZoneLines) PrintZone(line.fmt, *z.Zone(line.zone));
    }
    Banner("process_info");
    ZV_LOG(DEBUG, "[%s:] process_info_max_num = %d\n", r.process_info_max_num);
    ZV_LOG(DEBUG, "[%s:] process_info_num = %d\n", r.process_info_num);
    Separator();
    int procs = r.process_info ? Bounded(r.process_info_num, r.process_info_max_num) : 0;
    for (int i = 0; i < procs; ++i) {
        const zvtools_runtime_process_info_s& p = r.process_info[i];
        Separator();
        ZV_LOG(DEBUG, "[%s:] process_info_num[% 4d] die_index=0x%x pid=%u vpid=%u level=%u ns=%llu\n", i, p.die_index,
               p.pid, p.vpid, p.level, (unsigned long long)p.ns);
        ZV_LOG(DEBUG, "[%s:]                         zone_used:        zone_stream=%12llu \n",
               (unsigned long long)p.zone_stream);
        ZV_LOG(DEBUG, "[%s:]                         zone_used:         zone_model=%12llu \n",
               (unsigned long long)p.zone_model);
        ZV_LOG(DEBUG, "[%s:]                         zone_used: zone_vdsp_operator=%12llu \n",
               (unsigned long long)p.zone_vdsp_operator);
        ZV_LOG(DEBUG, "[%s:]                         zone_used:         zone_share=%12llu \n",
               (unsigned long long)p.zone_share);
        ZV_LOG(DEBUG, "[%s:]                         zone_used: zone_odsp_operator=%12llu \n",
               (unsigned long long)p.zone_odsp_operator);
    }
    // The current-process record is printed a second time, as one line after the arrays, bracketed
    // by its own banners.
    Banner("runtime info done");
    Banner("current process_info");
    ZV_LOG(DEBUG, "[%s:] current process_info die_inex= 0x%x pid=%u vpid=%u level=%u ns=%llu\n", c.die_index, c.pid,
           c.vpid, c.level, (unsigned long long)c.ns);
    Banner("current process_info done");
}

// Prints the same five fields as the opening block of PrintRuntimeInfo; used when only the
// current-process record was fetched.
void PrintCurrentProcess(const zvtools_current_process_info_s& c)
{
    Banner("current process info");
    ZV_LOG(DEBUG, "[%s:] current_process_info_p->die_index = 0x%x\n", c.die_index);
    ZV_LOG(DEBUG, "[%s:] current_process_info_p->pid       = %d\n", c.pid);
    ZV_LOG(DEBUG, "[%s:] current_process_info_p->vpid      = %d\n", c.vpid);
    ZV_LOG(DEBUG, "[%s:] current_process_info_p->level     = %d\n", c.level);
    ZV_LOG(DEBUG, "[%s:] current_process_info_p->ns        = %llu  0x%llx\n", (unsigned long long)c.ns,
           (unsigned long long)c.ns);
}

// Samples shown in the heartbeat table, and the column each one starts at.
struct HeartbeatColumn {
    int sample;
    int column;
};
// Columns are 23 apart, the width of one " 0x%08x (% 8d) " cell whose decimal part fits its eight
// characters. The first column starts right after the 10-character "[core: %2d]" label. The
// header's second values 0, 3, 6, 60 and 297 are three times samples 0, 1, 2, 20 and 99.
constexpr HeartbeatColumn kHeartbeatColumns[] = {{0, 10}, {1, 33}, {2, 56}, {20, 79}, {99, 102}};

void PrintHeartbeat(const zvtools_heartbeat_count_s& h)
{
    Banner("heartbeat counts");
    ZV_LOG(DEBUG, "[%s:] heartbeat_count_p->die_index = 0x%x\n", h.die_index);
    ZV_LOG(DEBUG,
           "[%s:]            [%2d]s                  [%2d]s                  [%2d]s                  [%3d]s        "
           "          [%2d]s \n",
           0, 3, 6, 60, 297);
    for (int core = 0; core < ZVTOOLS_HEARTBEAT_CORES; ++core) {
        char line[256];
        // The line is pre-filled with spaces and terminated at its last byte. Gaps between cells
        // therefore print as blanks, and the line is one string even where no cell reaches.
        std::memset(line, ' ', sizeof(line) - 1);
        line[sizeof(line) - 1] = '\0';
        char cell[48];
        int n = std::snprintf(cell, sizeof(cell), "[core: %2d]", core);
        // Only the n characters snprintf produced are copied, leaving out its terminator, so the
        // spaces behind the label survive.
        std::memcpy(line, cell, static_cast<size_t>(n));
        for (const HeartbeatColumn& col : kHeartbeatColumns) {
            uint32_t v = h.count[col.sample][core];
            n = std::snprintf(cell, sizeof(cell), " 0x%08x (% 8d) ", v, static_cast<int>(v));
            // room is what is left from this column up to the terminator. The copy is cut to it,
            // so a wider cell cannot write past the line.
            size_t room = sizeof(line) - 1 - static_cast<size_t>(col.column);
            std::memcpy(line + col.column, cell, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
        }
        ZV_LOG(DEBUG, "[%s:] %s \n", line);
    }
    // The full sample-by-core dump, covering every sample rather than the five in the table, is
    // built only when TRACE logging is on.
    if (zvtools::LogEnabled(TRACE)) {
        for (int s = 0; s < ZVTOOLS_HEARTBEAT_SAMPLES; ++s)
            for (int core = 0; core < ZVTOOLS_HEARTBEAT_CORES; ++core)
                ZV_LOG(TRACE, "[%s:] [core: %d][%d]      = 0x%x %d \n", core, s, h.count[s][core],
                       static_cast<int>(h.count[s][core]));
    }
}

}  // namespace

extern "C" int zvtools_get_runtime_info(uint32_t die_index, zvtools_runtime_info_s* info)
{
    try {
        // The driver writes the whole record back; the arrays and their
        // capacities stay the caller's, whatever the reply holds there.
        const zvtools_runtime_info_s asked = info != nullptr ? *info : zvtools_runtime_info_s{};
        // A null info still reaches the fetch as a null write buffer with the record's size;
        // sizeof(*info) does not dereference it.
        int ret = FetchRecord(die_index, zvtools::fw::kPcieRuntimeInfo, info, sizeof(*info));
        // The array pointers and capacities are put back before ret is checked. The caller's
        // arrays are therefore restored on failure as well as on success.
        if (info != nullptr) {
            info->info_head = asked.info_head;
            info->info_head_max_num = asked.info_head_max_num;
            info->zone_usage = asked.zone_usage;
            info->zone_usage_max_num = asked.zone_usage_max_num;
            info->process_info = asked.process_info;
            info->process_info_max_num = asked.process_info_max_num;
        }
        // Any negative fetch result becomes ZVTOOLS_FETCH_FAILED; a non-negative result passes
        // through unchanged.
        if (ret < 0) {
            ZV_LOG(DEBUG, "[%s:] zvtools_get_runtime_info failed. ret = %d die_index=0x%x\n", ret, die_index);
            return ZVTOOLS_FETCH_FAILED;
        }
        // Printing walks the arrays through the restored pointers, so only the caller's buffers
        // are read, bounded by their capacities.
        if (zvtools::LogEnabled(DEBUG) && info != nullptr) PrintRuntimeInfo(*info);
        return ret;
    } catch (...) {
        // Any exception from the fetch or the logging becomes ZVTOOLS_FETCH_FAILED, so nothing
        // propagates across the C interface.
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        return ZVTOOLS_FETCH_FAILED;
    }
}

extern "C" int zvtools_get_current_process_info(uint32_t die_index, zvtools_current_process_info_s* info)
{
    try {
        // Unlike the runtime fetch, nothing is restored afterwards: the whole current-process
        // record is the driver's reply.
        int ret = FetchRecord(die_index, zvtools::fw::kPcieCurrentProcess, info, sizeof(*info));
        if (ret < 0) {
            ZV_LOG(DEBUG, "[%s:] zvtools_get_runtime_info failed. ret = %d die_index=0x%x\n", ret, die_index);
            return ZVTOOLS_FETCH_FAILED;
        }
        if (zvtools::LogEnabled(DEBUG) && info != nullptr) PrintCurrentProcess(*info);
        return ret;
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        return ZVTOOLS_FETCH_FAILED;
    }
}

extern "C" int zvtools_get_heartbeat_counts(uint32_t die_index, zvtools_heartbeat_count_s* counts)
{
    try {
        // The heartbeat record comes back whole. The table is printed only on success and only
        // with DEBUG on.
        int ret = FetchRecord(die_index, zvtools::fw::kPcieHeartbeatCounts, counts, sizeof(*counts));
        if (ret < 0) {
            ZV_LOG(DEBUG, "[%s:] zvtools_get_heartbeat_counts failed. ret = %d die_index=0x%x\n", ret, die_index);
            return ZVTOOLS_FETCH_FAILED;
        }
        if (zvtools::LogEnabled(DEBUG) && counts != nullptr) PrintHeartbeat(*counts);
        return ret;
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        return ZVTOOLS_FETCH_FAILED;
    }
}

extern "C" int zvtools_current_process_is_in_docker(void)
{
    try {
        ZV_LOG(DEBUG, "[%s:] Enter IsCurrentProcessInDocker.\n");
        zvtools_current_process_info_s info;
        std::memset(&info, 0, sizeof(info));
        // Always asks about die index 0. A failure returns the negative code as is, which keeps it
        // apart from the 0 and 1 answers.
        int ret = zvtools_get_current_process_info(0, &info);
        if (ret < 0) {
            ZV_LOG(DEBUG, "[%s:] Get current process info failed.\n");
            return ret;
        }
        ZV_LOG(DEBUG, "[%s:] Leave IsCurrentProcessInDocker.\n");
        // A nonzero level is reported as 1 and a zero level as 0.
        return info.level != 0 ? 1 : 0;
    } catch (...) {
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        return ZVTOOLS_FETCH_FAILED;
    }
}

extern "C" int zvtools_read_device_sharedmem_once(void* buffer, int size, int param)
{
    int fd = -1;
    try {
        // The buffer must hold at least the driver's leading 32-bit count word; for example, size
        // 3 is refused before the node is opened.
        if (buffer == nullptr || size < static_cast<int>(sizeof(uint32_t))) {
            ZV_LOG(ERROR, "[%s:] shared memory buffer %p of %d bytes is too small.\n", buffer, size);
            return -1;
        }
        // Every later return closes fd, and the catch closes it too if it was opened.
        fd = zvtools_open();
        if (fd < 0) {
            ZV_LOG(DEBUG, "[%s:] can not open zvtools.\n");
            return -1;
        }
        SMI_IOCTL_TRANS_CATEGORY_s category;
        std::memset(&category, 0, sizeof(category));
        // The category is set on this same descriptor before either read request is sent.
        category.category = zvtools::kCategorySharedMem;
        if (zvtools_set_app_category(fd, &category) < 0) {
            ZV_LOG(DEBUG, "[%s:] ioctl error.");
            zvtools_close(fd);
            return 0;
        }
        zvtools_sharedmem_req_s req;
        std::memset(&req, 0, sizeof(req));
        req.param = static_cast<uint32_t>(param);
        req.size = static_cast<uint32_t>(size);
        // The driver gets the caller's buffer address and full size. The code below reads a 32-bit
        // count from the start of the buffer and takes the data from behind it.
        req.buffer = reinterpret_cast<uint64_t>(buffer);
        // The management library's copy sends only the short request.
        int ret = -1;
        // Outside the management library, the newer request is tried first. Its failure, or the
        // library build (where ret stays -1), falls through to the older request with the same
        // arguments.
        if (!zvtools::kIsZvml) {
            ret = ioctl(fd, zvtools::req::kSharedMem, &req);
            if (ret == -1) {
                // ioctl's -1 is turned into -errno and errno is cleared, so the fallback test and
                // the log see the actual error.
                ret = -errno;
                errno = 0;
            }
        }
        if (ret < 0) {
            ret = ioctl(fd, zvtools::req::kSharedMemOld, &req);
            if (ret == -1) {
                ret = -errno;
                errno = 0;
            }
            if (ret < 0) {
                if (zvtools::kIsZvml)
                    ZV_LOG(DEBUG, "[%s:] ioctl error.");
                else
                    ZV_LOG(DEBUG, "[%s:] ioctl error ret %d\n", ret);
                zvtools_close(fd);
                return -1;
            }
        }
        // memcpy reads the count word without assuming the caller's buffer is aligned for int32_t.
        int32_t n = 0;
        std::memcpy(&n, buffer, sizeof(n));
        if (n >= 0) {
            // The driver's count must fit behind the count word it wrote.
            if (n > size - static_cast<int>(sizeof(uint32_t))) {
                ZV_LOG(ERROR, "[%s:] n_readlen = %d larger than the buffer room %d.\n", n,
                       size - static_cast<int>(sizeof(uint32_t)));
                zvtools_close(fd);
                return -EMSGSIZE;
            }
            unsigned char* bytes = static_cast<unsigned char*>(buffer);
            // The data slides down four bytes over the count word, so source and destination
            // overlap and memmove is required; afterwards the first n bytes are the payload.
            std::memmove(bytes, bytes + sizeof(uint32_t), static_cast<size_t>(n));
            if (zvtools::LogEnabled(DEBUG)) zvtools::log_dump_byte(DEBUG, "", 0, "buf", bytes, n);
        } else {
            // A negative count is logged and then returned unchanged as the result.
            ZV_LOG(DEBUG, "[%s:] n_readlen = %d error.", n);
        }
        zvtools_close(fd);
        ZV_LOG(DEBUG, "[%s:] ret=%d\n", n);
        // The result is the payload length n, not the ioctl result.
        return n;
    } catch (...) {
        if (fd >= 0) zvtools_close(fd);
        ZV_LOG(ERROR, "[%s:] the function catch\n");
        return -1;
    }
}
