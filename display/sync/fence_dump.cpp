/*
 * Writes one fence's sync state to the composer's log. A negative descriptor gets a single
 * warning-style line. Otherwise the log shows the fence's name and status, one line per point, and
 * a closing frame, all tagged with the buffer id and label.
 */
#include "fence_dump.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "gfx_log.h"
#include "sync/sync.h"

namespace zvgfx {

void dumpFenceInfo(int fence, const char* label, unsigned long long bufferID)
{
    constexpr const char* kTag = kTagHwcomposer;
    if (fence < 0) {
        ZVGFX_LOGI(kTag, "%s(%d): %s invalid fence: %d, bufferID: %llu", __func__, __LINE__, label, fence, bufferID);
        return;
    }
    // The information block comes from the sync library and is freed at the end. If it cannot be
    // read, nothing is logged, not even the frame.
    struct sync_fence_info_data* info = sync_fence_info(fence);
    if (info == nullptr) return;
    ZVGFX_LOGI(kTag, "================%llu:%s===============", bufferID, label);
    ZVGFX_LOGI(kTag, "  fence %s %d\n", info->name, info->status);
    for (struct sync_pt_info* pt = sync_pt_info(info, nullptr); pt != nullptr; pt = sync_pt_info(info, pt)) {
        char line[160];
        // The time stamp is shown as seconds and microseconds: 1500000000 ns gives 1 and 500000,
        // printed as 1.500000.
        std::snprintf(line, sizeof line, "    pt %s %s %d %d.%06d", pt->obj_name, pt->driver_name, pt->status,
                      static_cast<int>(pt->timestamp_ns / 1000000000ull),
                      static_cast<int>((pt->timestamp_ns % 1000000000ull) / 1000));
        std::string text = line;
        if (std::strcmp(pt->driver_name, "sw_sync") == 0) {
            size_t size = 0;
            const void* data = sync_pt_driver_data(pt, &size);
            int val = 0;
            // Only sw_sync points add a value: the first int of the driver data. It stays 0 when
            // the data is shorter than an int.
            if (size >= sizeof val) std::memcpy(&val, data, sizeof val);
            std::snprintf(line, sizeof line, " val=%d\n", val);
            text += line;
        }
        ZVGFX_LOGI(kTag, "%s", text.c_str());
    }
    ZVGFX_LOGI(kTag, "===============%llu:%s===============\n", bufferID, label);
    sync_fence_info_free(info);
}

}  // namespace zvgfx
