// The DDR dump of a model node after a run (ZVCC_RT_SSRAM2DDR_EN = 3): the
// data-export region of every DLC core of every layer and the regions of the
// ODSP cores' DSP records, one file each, under a folder named after the
// model node.
//
// A region is an address record (72 bytes) whose third scheduling word is its
// export flag; the DLC core's is its data-export record. The folder's name
// comes from the model name with "/" replaced by "_"; it is created 0755, an
// existing folder is reused (never through a link), and each file replaces a
// dump of the same name without following links.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "model_data_operations.h"
#include "rt_log.h"

namespace {

constexpr uint32_t kDlcExportRecord = 39;

// Writes the region of an exported address record; 0, or -1 when the dump fails.
int dump_region(int fd, const addr_desc& a, const std::string& dir, const char* format, uint32_t pipeline,
                uint32_t index_a, uint32_t index_b, uint32_t batch, bool with_index_b)
{
    const uint64_t addr = a.addr + a.offset;
    if (a.sched2 != 1 || addr == 0 || a.size <= a.offset) {
        return 0;
    }
    const uint64_t size = a.size - a.offset;
    char name[160];
    if (with_index_b) {
        std::snprintf(name, sizeof name, format, pipeline, index_a, index_b, batch,
                      static_cast<unsigned long long>(addr), static_cast<unsigned long long>(size));
    } else {
        std::snprintf(name, sizeof name, format, pipeline, index_a, batch, static_cast<unsigned long long>(addr),
                      static_cast<unsigned long long>(size));
    }
    return zvccrt_dump_data(fd, addr, size, (dir + name).c_str(), 0);
}

}  // namespace

int model_node_dump_ddr(model_node* m)
{
    constexpr const char* fn = "model_node_dump_ddr";
    if (m == nullptr || m->layers == nullptr) {
        RT_LOG(fn, RT_LOG_ERROR, "the model node is NULL");
        return -1;
    }
    std::string dir = m->name;
    for (char& c : dir) {
        c = c == '/' ? '_' : c;
    }
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "_bs%u", m->model_batch);
    dir += suffix;
    struct stat st;
    if (mkdir(dir.c_str(), 0755) != 0 && (errno != EEXIST || lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        RT_LOG(fn, RT_LOG_ERROR, "failed to create directory %s", dir.c_str());
        return -1;
    }
    const int fd = m->device != nullptr && m->device->base != nullptr ? m->device->base->fd : -1;
    int rc = 0;
    for (rt_list_node* n = m->layers->first; n != nullptr; n = n->next) {
        const auto* l = static_cast<const layer_node*>(n->item);
        for (uint32_t i = 0; i < l->core_count && i < 32; ++i) {
            if ((l->dlc_mask >> i & 1u) != 0 && l->dlc[i].active) {
                rc |= dump_region(fd, l->dlc[i].addrs[kDlcExportRecord], dir,
                                  "/pipeline%04u_dataexport_core%u_batch%02u_0x%llx_0x%llx.bin", l->pipeline, i, 0,
                                  l->batch, false);
            }
        }
        for (uint32_t b = 0; b < l->core_count && b < 32; ++b) {
            if ((l->odsp_mask >> b & 1u) == 0 || !l->odsp[b].active) {
                continue;
            }
            uint32_t index = 0;
            for (rt_list_node* r = l->odsp[b].records->first; r != nullptr; r = r->next) {
                const auto* record = static_cast<const uint8_t*>(r->item);
                uint32_t h[6];
                std::memcpy(h, record, sizeof h);
                const uint64_t descs = uint64_t{h[3]} + h[5];
                for (uint64_t d = 0; d < descs; ++d, ++index) {
                    addr_desc a;
                    std::memcpy(&a, record + h[2] + d * sizeof(addr_desc), sizeof a);
                    rc |= dump_region(fd, a, dir, "/pipeline%04u_odsp%u_core%u_batch%02u_0x%llx_0x%llx.bin",
                                      l->pipeline, index, b, l->batch, true);
                }
            }
        }
    }
    return rc != 0 ? -1 : 0;
}
