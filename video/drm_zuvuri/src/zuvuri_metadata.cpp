// Per-buffer metadata records in shared metadata buffers of 64 slots. Card
// memory has no CPU view here, so a bo's metadata view is a host copy of its
// record, read and written through the device-memory request. All work runs
// under the manager's meta lock, which takes the bo lock inside (allocation,
// import, release), never the other way round.
#include <unistd.h>
#include <xf86drm.h>

#include <cstdlib>
#include <cstring>

#include "zuvuri_internal.h"
#include "zuvuri_uapi.h"

using namespace zuvuri_drm;
namespace zr = zuvuri::req;

namespace {

// kRecord sizes every host view, every memcpy and every card-memory transfer of a record.
constexpr uint32_t kRecord = zuvuri::kMetaRecordSize;
// Ties the struct size to the record size, so copying kRecord bytes fills exactly one
// viv_vidmem_metadata.
static_assert(sizeof(viv_vidmem_metadata) == zuvuri::kMetaRecordSize, "metadata record");

// Releases the nodes nobody uses any more (before a node is added).
void DestroyEmptyNodes(drm_zuvuri_bufmgr* m)
{
    // Walking the address of each link lets the head and an inner node be unlinked by the same
    // assignment.
    drm_zuvuri_meta_node** link = &m->meta_list;
    while (drm_zuvuri_meta_node* node = *link) {
        if (node->use_count != 0) {
            link = &node->next;
            continue;
        }
        // If the drop does not release the buffer, the node stays listed and the walk moves on.
        if (drm_zuvuri_bo_unreference(node->meta_bo) != 0) {
            FatalCheck("drm_zuvuri_destroy_empty_meta_nodes", "ret==0");
            link = &node->next;  // still referenced: kept
            continue;
        }
        *link = node->next;
        // Export nodes hold -1 until their export succeeds. Import nodes hold the descriptor they
        // were found by, and it is closed here with the node.
        if (node->fd >= 0) close(node->fd);
        std::free(node);
    }
}

// A new metadata buffer at the head of the list (export node), or null.
drm_zuvuri_meta_node* AddExportNode(drm_zuvuri_bufmgr* m)
{
    auto* node = static_cast<drm_zuvuri_meta_node*>(std::calloc(1, sizeof(drm_zuvuri_meta_node)));
    if (node == nullptr) return nullptr;
    node->fd = -1;
    node->meta_bo = drm_zuvuri_bo_gem_alloc(m, "meta", zuvuri::kMetaBufferSize, 16);
    if (node->meta_bo == nullptr) {
        ZUVURI_LOG(0, "fail to alloc meta_bo.");
        std::free(node);
        return nullptr;
    }
    // The buffer is mapped and linked at the head before export. If export fails, the head is
    // restored from node->next and the buffer is unmapped and released.
    if (drm_zuvuri_bo_map(node->meta_bo, 1) != 0) {
        ZUVURI_LOG(0, "fail to map meta_bo.");
        drm_zuvuri_bo_unreference(node->meta_bo);
        std::free(node);
        return nullptr;
    }
    node->next = m->meta_list;
    m->meta_list = node;
    if (drm_zuvuri_bo_gem_export_to_prime(node->meta_bo, &node->fd) != 0) {
        ZUVURI_LOG(0, "fail to export meta_bo");
        if (drm_zuvuri_bo_unmap(node->meta_bo) != 0) ZUVURI_LOG(0, "fail to unmap meta_bo.");
        if (drm_zuvuri_bo_unreference(node->meta_bo) != 0) ZUVURI_LOG(0, "fail to free meta_bo.");
        m->meta_list = node->next;
        std::free(node);
        return nullptr;
    }
    // Free slots are set only after export works, and a node that fails earlier is never left in
    // the list.
    node->meta_free_slots = zuvuri::kMetaSlots;
    return node;
}

// The metadata buffer named by a queried descriptor, imported and appended
// at the end of the list (import node), or null.
drm_zuvuri_meta_node* AddImportNode(drm_zuvuri_bufmgr* m, int fd)
{
    auto* node = static_cast<drm_zuvuri_meta_node*>(std::calloc(1, sizeof(drm_zuvuri_meta_node)));
    if (node == nullptr) return nullptr;
    node->meta_bo = drm_zuvuri_bo_gem_create_from_prime(m, fd, zuvuri::kMetaBufferSize);
    if (node->meta_bo == nullptr) {
        ZUVURI_LOG(0, "fail to import meta_bo.");
        std::free(node);
        return nullptr;
    }
    if (drm_zuvuri_bo_map(node->meta_bo, 1) != 0) {
        ZUVURI_LOG(0, "fail to map meta_bo.");
        if (drm_zuvuri_bo_unreference(node->meta_bo) != 0) ZUVURI_LOG(0, "fail to free imported meta_bo.");
        std::free(node);
        return nullptr;
    }
    // A buffer that did not arrive as an import is released rather than listed.
    if (node->meta_bo->bimported != 1) {
        FatalCheck("drm_zuvuri_bo_query_meta_data", "node->meta_bo->bimported == 1");
        drm_zuvuri_bo_unreference(node->meta_bo);
        std::free(node);
        return nullptr;
    }
    // The node takes over fd: NodeOf finds the node by it, and it is closed along with the node.
    node->fd = fd;
    // Appended at the tail so the head stays the newest export node. An import node keeps calloc's
    // zero free-slot count, so ReserveSlot never takes its slots and adds an export node instead.
    drm_zuvuri_meta_node** link = &m->meta_list;
    while (*link != nullptr) link = &(*link)->next;
    *link = node;
    return node;
}

// Linear search in which the first node with a matching descriptor wins. Returns null if none
// matches.
drm_zuvuri_meta_node* NodeOf(drm_zuvuri_bufmgr* m, int fd)
{
    for (drm_zuvuri_meta_node* n = m->meta_list; n != nullptr; n = n->next) {
        if (n->fd == fd) return n;
    }
    return nullptr;
}

// Where a bo's record lies in card memory (its node known), or 0.
uint64_t RecordAddress(drm_zuvuri_bufmgr* m, const drm_zuvuri_bo* bo)
{
    drm_zuvuri_meta_node* node = NodeOf(m, static_cast<int>(bo->meta_desc[zuvuri::kMetaDescFd]));
    // The address is the buffer's physical base plus the bo's slot offset; base 0x10000 and offset
    // 0x200 give 0x10200. A result of 0 means no listed node has that descriptor.
    return node == nullptr ? 0 : node->meta_bo->phys + bo->meta_desc[zuvuri::kMetaDescOffset];
}

// A slot of the newest node gets a fresh record holding only the magic.
int ReserveSlot(drm_zuvuri_bufmgr* m)
{
    // A node is added when the list is empty or the head has no free slot. Unused nodes are
    // released first so they do not pile up.
    if (m->meta_list == nullptr || m->meta_list->meta_free_slots <= 0) {
        DestroyEmptyNodes(m);
        if (AddExportNode(m) == nullptr) {
            ZUVURI_LOG(0, "fail to alloc meta buffer node.");
            return -1;
        }
    }
    drm_zuvuri_meta_node* node = m->meta_list;
    // Slots are handed out from the top down. A fresh node gives slot kMetaSlots - 1 first, at
    // phys + (kMetaSlots - 1) * kRecord.
    const int slot = --node->meta_free_slots;
    viv_vidmem_metadata fresh{};
    fresh.magic = ZUVURI_IMAGE_VIV_META_DATA_MAGIC;
    const int ret =
        DeviceMemory(m->fd, true, node->meta_bo->phys + static_cast<uint64_t>(slot) * kRecord, &fresh, kRecord);
    // A failed write is only logged. The slot stays taken and the node's use count still rises.
    if (ret != 0) ZUVURI_LOG(0, "write device mem failed ret=%d\n", ret);
    ++node->use_count;
    return -1;  // the bo still has no view
}

}  // namespace

extern "C" {

// Runs behind Firewall, so an exception in any step returns -1.
int drm_zuvuri_bo_update_meta_data(drm_zuvuri_bo* bo, int key, viv_vidmem_metadata* meta)
{
    return Firewall(-1, [&]() -> int {
        if (bo == nullptr || bo->bufmgr == nullptr) {
            FatalCheck("drm_zuvuri_bo_update_meta_data", "bo");
            return -1;
        }
        if (meta == nullptr || meta->magic != ZUVURI_IMAGE_VIV_META_DATA_MAGIC) {
            FatalCheck("drm_zuvuri_bo_update_meta_data", "meta->magic == ZUVURI_IMAGE_VIV_META_DATA_MAGIC");
            return -1;
        }
        drm_zuvuri_bufmgr* m = bo->bufmgr;
        Lock lock(m->meta_lock);
        // A bo without a view only gets a slot reserved through ReserveSlot, whose result is -1.
        // The record in meta is not written anywhere.
        if (bo->metadata == nullptr) return ReserveSlot(m);
        // The view is overwritten before card memory. After a failed write, the view holds the new
        // record while card memory keeps the old one.
        std::memcpy(bo->metadata, meta, kRecord);
        const uint64_t address = RecordAddress(m, bo);
        const int written = address == 0 ? -1 : DeviceMemory(m->fd, true, address, bo->metadata, kRecord);
        if (written != 0) {
            ZUVURI_LOG(0, "write device mem failed ret=%d\n", written);
            return -1;
        }
        // The key goes into the descriptor. The whole descriptor is then sent with the bo handle
        // so the kernel holds the same copy.
        bo->meta_desc[zuvuri::kMetaDescKey] = static_cast<uint32_t>(key);
        zuvuri::GemMeta r{bo->handle, {}};
        std::memcpy(r.desc, bo->meta_desc, sizeof r.desc);
        const int ret = drmIoctl(m->fd, zr::kMetaUpdate, &r);
        if (ret != 0) ZUVURI_LOG(0, "fail update meta info to kernel.");
        return ret;
    });
}

viv_vidmem_metadata* drm_zuvuri_bo_query_meta_data(drm_zuvuri_bo* bo)
{
    return Firewall<viv_vidmem_metadata*>(nullptr, [&]() -> viv_vidmem_metadata* {
        if (bo == nullptr || bo->bufmgr == nullptr) return nullptr;
        drm_zuvuri_bufmgr* m = bo->bufmgr;
        Lock lock(m->meta_lock);
        // An existing view is refreshed from card memory. If no listed node matches its
        // descriptor, the address is 0 and the view is returned as it was.
        if (bo->metadata != nullptr) {
            // The view shows the record as card memory holds it now.
            const uint64_t address = RecordAddress(m, bo);
            if (address != 0 && DeviceMemory(m->fd, false, address, bo->metadata, kRecord) != 0) return nullptr;
            return bo->metadata;
        }
        // With no view yet, the kernel supplies the descriptor, whose fd and offset name the
        // buffer and the slot.
        zuvuri::GemMeta r{bo->handle, {}};
        if (drmIoctl(m->fd, zr::kMetaQuery, &r) != 0) {
            ZUVURI_LOG(0, "fail to get dec_buf_info.");
            return nullptr;
        }
        std::memcpy(bo->meta_desc, r.desc, sizeof bo->meta_desc);
        const int fd = static_cast<int>(r.desc[zuvuri::kMetaDescFd]);
        const uint32_t offset = r.desc[zuvuri::kMetaDescOffset];
        // The whole record must fit inside the buffer, so the largest offset accepted is
        // kMetaBufferSize - kRecord.
        if (offset > zuvuri::kMetaBufferSize - kRecord) {
            FatalCheck("drm_zuvuri_bo_query_meta_data", "slot offset inside the metadata buffer");
            return nullptr;
        }
        // A buffer already listed under that descriptor is reused. Otherwise it is imported, and
        // the new node then owns fd.
        drm_zuvuri_meta_node* node = NodeOf(m, fd);
        if (node == nullptr) {
            DestroyEmptyNodes(m);
            node = AddImportNode(m, fd);
            if (node == nullptr) return nullptr;
        }
        auto* view = static_cast<viv_vidmem_metadata*>(std::calloc(1, kRecord));
        if (view == nullptr) return nullptr;
        const int ret = DeviceMemory(m->fd, false, node->meta_bo->phys + offset, view, kRecord);
        // A read failure is logged, and a missing magic goes to FatalCheck. In both cases the view
        // is freed and the bo stays without one.
        if (ret != 0 || view->magic != ZUVURI_IMAGE_VIV_META_DATA_MAGIC) {
            if (ret != 0)
                ZUVURI_LOG(0, "read device mem failed ret=%d\n", ret);
            else
                FatalCheck("drm_zuvuri_bo_query_meta_data", "metadata->magic == ZUVURI_IMAGE_VIV_META_DATA_MAGIC");
            std::free(view);
            return nullptr;
        }
        // use_count counts attached views, which keeps DestroyEmptyNodes from releasing the node.
        ++node->use_count;
        bo->metadata = view;
        return view;
    });
}

// Only the node's use count drops; the host view stays on the bo and is not freed here. A node at
// zero is released the next time a node is added and DestroyEmptyNodes runs.
int drm_zuvuri_bo_free_meta_data(drm_zuvuri_bo* bo, int /*fd*/, int /*unused*/)
{
    if (bo == nullptr || bo->metadata == nullptr) {
        FatalCheck(__func__, "bo->metadata");
        return -1;
    }
    if (bo->bufmgr == nullptr) {
        FatalCheck(__func__, "bo->bufmgr");
        return -1;
    }
    drm_zuvuri_bufmgr* m = bo->bufmgr;
    Lock lock(m->meta_lock);
    if (drm_zuvuri_meta_node* node = NodeOf(m, static_cast<int>(bo->meta_desc[zuvuri::kMetaDescFd]))) --node->use_count;
    return 0;
}

int drm_zuvuri_bufmgr_destroy(drm_zuvuri_bufmgr* m)
{
    if (m == nullptr) return 0;
    {
        Lock lock(m->meta_lock);
        drm_zuvuri_meta_node* node = m->meta_list;
        while (node != nullptr) {
            drm_zuvuri_meta_node* next = node->next;
            // Each node is released even when its buffer still has other references. The check
            // only logs that case.
            if (node->meta_bo->refcnt != 1) FatalCheck(__func__, "head->meta_bo->refcnt==1");
            if (node->fd >= 0) close(node->fd);
            drm_zuvuri_bo_unreference(node->meta_bo);
            std::free(node);
            node = next;
        }
        m->meta_list = nullptr;
    }
    // The list is emptied under meta_lock before that lock is destroyed. Then the handle table and
    // bo_lock go, the runtime is released, and the manager itself is freed last.
    pthread_mutex_destroy(&m->meta_lock);
    drmHashDestroy(m->handle_table);
    pthread_mutex_destroy(&m->bo_lock);
    ReleaseRuntimeOf(m);
    std::free(m);
    return 0;
}

}  // extern "C"
