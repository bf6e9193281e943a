// The buffer manager on the real runtime under the simulator: allocations in
// card video memory, imports by name and PRIME, busy, domains, clients and
// metadata nodes, checked against the requests in the simulator's trace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "video_test_support.h"
#include "zuvuri_drm.h"
#include "zuvuri_uapi.h"
#include "zvsim_client.h"

namespace {

using videotest::Bytes;
using videotest::LinesOf;

// Buffers the driver holds: a metadata buffer (5), a named buffer whose
// record lies in slot 2 of it (7), a busy buffer (8).
const char kHost[] = R"({"cards": [{"chip": "kx9", "dies": [{"video_node": {"hwcfg": 7, "slices": 3, "buffers": [
    {"handle": 5, "size": 11264, "address": "0xCF000000"},
    {"handle": 7, "size": 8192, "address": "0xCF100000", "name": 3, "meta_buffer": 5, "meta_slot": 2, "meta_key": 9},
    {"handle": 8, "size": 4096, "address": "0xCF200000", "busy": true}]}}]}]})";

// Every allocation's phys + size must stay below this bound, which the allocation test checks.
constexpr uint64_t kCardEnd = 1ull << 32;  // 4 GiB of card memory

// Each test gets a fresh simulated host built from kHost, a render-node descriptor and a manager
// opened on it.
class Bufmgr : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host must be loaded before the node is opened, because the node, its chip and the
        // buffers 5, 7 and 8 all come from this description.
        zvsim::LoadHost(kHost);
        fd_ = ::open("/dev/dri/renderD128", O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
        // An ASSERT failing in SetUp skips the test body, so no test runs with a null manager.
        mgr_ = drm_zuvuri_bufmgr_open(fd_);
        ASSERT_NE(mgr_, nullptr);
        // The trace is cleared after the open, so a test's trace counts cover only the requests
        // the test itself makes.
        zvsim::ClearTrace();
    }
    // TearDown runs even when SetUp stopped early, so each release is guarded by the "not opened"
    // values of the two fields.
    void TearDown() override
    {
        if (mgr_ != nullptr) drm_zuvuri_bufmgr_destroy(mgr_);
        if (fd_ >= 0) ::close(fd_);
    }
    // A PRIME descriptor of a buffer the driver holds.
    int Export(uint32_t handle)
    {
        // The record carries the handle, the flags and -1 in the descriptor field. The driver
        // fills r.fd, and the caller must close that descriptor.
        zuvuri::PrimeHandle r{handle, zuvuri::kPrimeFlags, -1};
        // This is EXPECT rather than ASSERT because gtest ASSERTs only compile in functions
        // returning void. If the request fails, -1 is returned unchanged.
        EXPECT_EQ(::ioctl(fd_, zuvuri::req::kPrimeExport, &r), 0);
        return r.fd;
    }
    // The first record field selects the direction: 0 writes here and CardRead passes 1. The data
    // pointer travels as an integer address.
    void CardWrite(uint64_t address, const void* data, uint32_t size)
    {
        zuvuri::DeviceMemory r{0, address, reinterpret_cast<uintptr_t>(data), size};
        ASSERT_EQ(drm_zuvuri_dec_readwrite_devicemem(fd_, &r), 0);
    }
    void CardRead(uint64_t address, void* data, uint32_t size)
    {
        zuvuri::DeviceMemory r{1, address, reinterpret_cast<uintptr_t>(data), size};
        ASSERT_EQ(drm_zuvuri_dec_readwrite_devicemem(fd_, &r), 0);
    }
    // -1 and nullptr mean "not opened", which TearDown relies on.
    int fd_ = -1;
    drm_zuvuri_bufmgr* mgr_ = nullptr;
};

// An allocation has a card address, one reference, handle 0 and no CPU mapping. Bytes written
// through the device-memory request must then read back from the runtime node.
TEST_F(Bufmgr, AllocatesCardVideoMemoryThatTheDeviceMemoryRequestReaches)
{
    drm_zuvuri_bo* bo = drm_zuvuri_bo_gem_alloc(mgr_, "surface", 8192, 16);
    ASSERT_NE(bo, nullptr);
    EXPECT_NE(bo->phys, 0u);
    EXPECT_LT(bo->phys + bo->size, kCardEnd);
    EXPECT_EQ(bo->refcnt, 1);
    EXPECT_EQ(bo->handle, 0u);
    EXPECT_EQ(bo->virt, nullptr);
    const char text[] = "card memory";
    CardWrite(bo->phys, text, sizeof text);
    // The same bytes through the runtime node's view of the die's memory.
    videotest::Node zvcc("/dev/zvcc0");
    char back[sizeof text] = {};
    // The runtime node is read with the physical address as the file offset, so the two views
    // agree only if phys really addresses the die's memory.
    ASSERT_EQ(::pread(zvcc.fd(), back, sizeof back, static_cast<off_t>(bo->phys)), static_cast<ssize_t>(sizeof back));
    EXPECT_STREQ(back, text);
    drm_zuvuri_bo* second = drm_zuvuri_bo_gem_alloc(mgr_, "surface", 4096, 16);
    ASSERT_NE(second, nullptr);
    // Two live allocations must get distinct addresses.
    EXPECT_NE(second->phys, bo->phys);
    EXPECT_EQ(drm_zuvuri_bo_unreference(bo), 0);
    EXPECT_EQ(drm_zuvuri_bo_unreference(second), 0);
    // The whole trace text is searched, so any trace line containing the string fails the check.
    EXPECT_EQ(zvsim::Trace().find("0x64"), std::string::npos) << "no driver request for runtime memory";
}

// An allocation named exactly "vaapi surface no buffer" is marked no-backing with phys 0. Its
// clear_on_free target is set to null only when the last reference goes.
TEST_F(Bufmgr, ReferencesAndTheNoBufferSurface)
{
    drm_zuvuri_bo* bo = drm_zuvuri_bo_gem_alloc(mgr_, "vaapi surface no buffer", 1 << 20, 16);
    ASSERT_NE(bo, nullptr);
    EXPECT_EQ(bo->flags & DRM_ZUVURI_BO_NO_BACKING, DRM_ZUVURI_BO_NO_BACKING);
    EXPECT_EQ(bo->phys, 0u);
    void* watcher = bo;
    bo->clear_on_free = &watcher;
    // This raises refcnt to 2, so the first unreference below must leave watcher untouched.
    EXPECT_EQ(drm_zuvuri_bo_reference(bo), 0);
    EXPECT_EQ(drm_zuvuri_bo_unreference(bo), 0);
    EXPECT_EQ(watcher, bo);
    EXPECT_EQ(drm_zuvuri_bo_unreference(bo), 0);
    EXPECT_EQ(watcher, nullptr) << "the clear-on-free pointer is cleared";
    // Unreferencing null is accepted and answers 0.
    EXPECT_EQ(drm_zuvuri_bo_unreference(nullptr), 0);
    // A longer name is an ordinary allocation.
    drm_zuvuri_bo* other = drm_zuvuri_bo_gem_alloc(mgr_, "vaapi surface no buffer!", 4096, 16);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->flags & DRM_ZUVURI_BO_NO_BACKING, 0u);
    EXPECT_EQ(drm_zuvuri_bo_unreference(other), 0);
}

// Two imports of one descriptor both reach the driver, but only the first asks for the buffer's
// address. The second finds the existing bo, so refcnt reaches 2.
TEST_F(Bufmgr, ImportingOnePrimeDescriptorTwiceGivesOneBo)
{
    const int prime = Export(8);
    drm_zuvuri_bo* a = drm_zuvuri_bo_gem_create_from_prime(mgr_, prime, 4096);
    drm_zuvuri_bo* b = drm_zuvuri_bo_gem_create_from_prime(mgr_, prime, 4096);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refcnt, 2);
    EXPECT_EQ(a->bimported, 1);
    EXPECT_EQ(a->handle, 8u);
    EXPECT_EQ(a->phys, 0xCF200000u);
    const std::string trace = zvsim::Trace();
    const auto imports = LinesOf(trace, zuvuri::req::kPrimeImport);
    ASSERT_EQ(imports.size(), 2u);
    // The import record is two zero words followed by the descriptor.
    EXPECT_NE(imports[0].find("bytes=" + Bytes().u32(0).u32(0).u32(static_cast<uint32_t>(prime)).hex()),
              std::string::npos)
        << imports[0];
    // This is one address request for two imports.
    EXPECT_EQ(LinesOf(trace, zuvuri::req::kGemAddress).size(), 1u) << "the second import finds the bo";
    EXPECT_EQ(drm_zuvuri_bo_unreference(a), 0);
    EXPECT_EQ(drm_zuvuri_bo_unreference(a), 0);
    // Released: a new import is a new bo.
    drm_zuvuri_bo* c = drm_zuvuri_bo_gem_create_from_prime(mgr_, prime, 4096);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->refcnt, 1);
    EXPECT_EQ(drm_zuvuri_bo_unreference(c), 0);
    ::close(prime);
    videotest::Stdout out;
    // Descriptor 0 fails the import with EINVAL. The failure is reported as null plus a line on
    // standard output, not through errno.
    EXPECT_EQ(drm_zuvuri_bo_gem_create_from_prime(mgr_, 0, 4096), nullptr);
    EXPECT_NE(out.Text().find("create_from_prime: failed to obtain handle from fd: Invalid argument\n"),
              std::string::npos);
}

TEST_F(Bufmgr, OpensByGlobalNameAndExports)
{
    // Global name 3 resolves to buffer 7 in kHost, taking its size and card address from there.
    drm_zuvuri_bo* bo = drm_zuvuri_bo_gem_create_from_name(mgr_, "frame", 3);
    ASSERT_NE(bo, nullptr);
    EXPECT_EQ(bo->handle, 7u);
    EXPECT_EQ(bo->named, 1u);
    EXPECT_EQ(bo->size, 8192u);
    EXPECT_EQ(bo->phys, 0xCF100000u);
    // A second open by the same name returns the same bo and adds a reference.
    EXPECT_EQ(drm_zuvuri_bo_gem_create_from_name(mgr_, "frame", 3), bo);
    EXPECT_EQ(bo->refcnt, 2);
    uint32_t name = 0;
    EXPECT_EQ(drm_zuvuri_bo_flink(bo, &name), 0);
    EXPECT_EQ(name, 3u);
    int prime = -1;
    ASSERT_EQ(drm_zuvuri_bo_gem_export_to_prime(bo, &prime), 0);
    EXPECT_GE(prime, 0);
    const auto exports = LinesOf(zvsim::Trace(), zuvuri::req::kPrimeExport);
    ASSERT_EQ(exports.size(), 1u);
    // The export record is handle 7, the flags word, and 0xffffffff in the descriptor field before
    // the driver fills it.
    EXPECT_NE(exports[0].find("bytes=" + Bytes().u32(7).u32(0x80002).u32(0xffffffff).hex()), std::string::npos);
    EXPECT_EQ(drm_zuvuri_bo_fd2phys(bo, prime), 0xCF100000ul);
    // A pointer that belongs to no mapping answers (unsigned long)-1.
    EXPECT_EQ(drm_zuvuri_bo_ptr2phys(bo, 0x1000), static_cast<unsigned long>(-1));
    ::close(prime);
    videotest::Stdout out;
    EXPECT_EQ(drm_zuvuri_bo_gem_create_from_name(mgr_, "frame", 99), nullptr);
    // Name 99 is printed in hex as 0x00000063.
    EXPECT_NE(out.Text().find("Couldn't reference frame handle 0x00000063: No such file or directory\n"),
              std::string::npos);
    EXPECT_EQ(drm_zuvuri_bo_unreference(bo), 0);
    EXPECT_EQ(drm_zuvuri_bo_unreference(bo), 0);
}

// busy answers 1 for the named buffer, which kHost leaves idle, and 0 for buffer 8, which kHost
// marks busy.
TEST_F(Bufmgr, BusyAnswersOneForAnIdleBuffer)
{
    drm_zuvuri_bo* idle = drm_zuvuri_bo_gem_create_from_name(mgr_, "idle", 3);
    const int prime = Export(8);
    drm_zuvuri_bo* busy = drm_zuvuri_bo_gem_create_from_prime(mgr_, prime, 4096);
    ASSERT_NE(idle, nullptr);
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(drm_zuvuri_bo_busy(idle), 1);
    EXPECT_EQ(drm_zuvuri_bo_busy(busy), 0);
    drm_zuvuri_bo* local = drm_zuvuri_bo_gem_alloc(mgr_, "local", 4096, 16);
    // The local bo has handle 0, which the driver does not know. The failed request also answers
    // 0, so a 0 alone does not separate busy from failure.
    EXPECT_EQ(drm_zuvuri_bo_busy(local), 0) << "a failed request (handle 0 unknown) answers 0";
    drm_zuvuri_bo_unreference(local);
    drm_zuvuri_bo_unreference(idle);
    drm_zuvuri_bo_unreference(busy);
    ::close(prime);
}

// Entering the same domain nests and counts up. Entering another domain is refused while one is
// held, and is allowed again once domain_held returns to 0.
TEST_F(Bufmgr, DomainsNestAndRefuseASecondDomain)
{
    drm_zuvuri_bo* bo = drm_zuvuri_bo_gem_alloc(mgr_, "d", 4096, 16);
    ASSERT_NE(bo, nullptr);
    EXPECT_EQ(drm_zuvuri_bo_enter_domain(bo, 1), 0);
    EXPECT_EQ(drm_zuvuri_bo_enter_domain(bo, 1), 0);
    EXPECT_EQ(bo->domain_count, 2);
    // This is refused because domain 1 is still held twice.
    EXPECT_EQ(drm_zuvuri_bo_enter_domain(bo, 2), -1);
    EXPECT_EQ(drm_zuvuri_bo_leave_domain(bo), 0);
    EXPECT_EQ(bo->domain_held, 1);
    EXPECT_EQ(drm_zuvuri_bo_leave_domain(bo), 0);
    EXPECT_EQ(bo->domain_held, 0);
    EXPECT_EQ(drm_zuvuri_bo_enter_domain(bo, 2), 0);
    // Maps nest the same way through map_count, and each unmap undoes one map.
    EXPECT_EQ(drm_zuvuri_bo_map(bo, 1), 0);
    EXPECT_EQ(drm_zuvuri_bo_map(bo, 1), 0);
    EXPECT_EQ(bo->map_count, 2);
    EXPECT_EQ(drm_zuvuri_bo_unmap(bo), 0);
    EXPECT_EQ(drm_zuvuri_bo_unmap(bo), 0);
    EXPECT_EQ(bo->map_count, 0);
    EXPECT_EQ(drm_zuvuri_bo_map(nullptr, 0), -1);
    drm_zuvuri_bo_unreference(bo);
}

TEST_F(Bufmgr, ClientsConfigurationAndSlices)
{
    // The client record's first int is the descriptor that the requests go to.
    int record[2] = {fd_, 0};
    const int id = drm_zuvuri_add_client(record, 1, 2, 3, 4, 5, 6);
    EXPECT_GE(id, 1);
    const auto adds = LinesOf(zvsim::Trace(), zuvuri::req::kClientAdd);
    ASSERT_EQ(adds.size(), 1u);
    // The record reorders the arguments: 1 and 2 as 32-bit words, 3 and 4 as 64-bit words, then 6
    // before 5.
    EXPECT_NE(adds[0].find("bytes=" + Bytes().u32(1).u32(2).u64(3).u64(4).u32(6).u32(5).hex()), std::string::npos)
        << adds[0];
    EXPECT_EQ(drm_zuvuri_remove_client(record, static_cast<uint32_t>(id)), 0);
    // Removal sends the client id followed by 28 zero bytes.
    EXPECT_NE(zvsim::Trace().find("bytes=" + Bytes().u32(static_cast<uint32_t>(id)).zero(28).hex()), std::string::npos);
    // A second removal of the same id answers -1.
    EXPECT_EQ(drm_zuvuri_remove_client(record, static_cast<uint32_t>(id)), -1);
    // 7 and 3 are the hwcfg and slices values given in kHost.
    EXPECT_EQ(drm_zuvuri_get_hwcfg(fd_), 7);
    EXPECT_EQ(drm_zuvuri_get_slice_nums(fd_), 3);
}

// Each update on a bo without a metadata view takes a slot in a metadata buffer. The 64 updates
// fill the first buffer, and the 65th starts a second buffer with its own export.
TEST_F(Bufmgr, TheSixtyFifthUpdateWithoutAViewStartsASecondMetadataBuffer)
{
    viv_vidmem_metadata meta{};
    meta.magic = ZUVURI_IMAGE_VIV_META_DATA_MAGIC;
    drm_zuvuri_bo* bos[65];
    for (int i = 0; i < 65; ++i) {
        bos[i] = drm_zuvuri_bo_gem_alloc(mgr_, "s", 4096, 16);
        ASSERT_NE(bos[i], nullptr);
        // The slot is reserved and written even though the call answers -1.
        EXPECT_EQ(drm_zuvuri_bo_update_meta_data(bos[i], i, &meta), -1) << "a reserved slot still answers -1";
        // The trace is not cleared inside the loop, so the export count stays 1 for i = 0..63 and
        // becomes 2 at i = 64.
        EXPECT_EQ(LinesOf(zvsim::Trace(), zuvuri::req::kPrimeExport).size(), i < 64 ? 1u : 2u) << i;
    }
    ASSERT_NE(mgr_->meta_list, nullptr);
    ASSERT_NE(mgr_->meta_list->next, nullptr);
    EXPECT_EQ(mgr_->meta_list->next->next, nullptr);
    // The head has 63 free slots after one use, so the newest metadata buffer is placed first in
    // the list.
    EXPECT_EQ(mgr_->meta_list->meta_free_slots, 63);
    EXPECT_EQ(mgr_->meta_list->next->meta_free_slots, 0);
    // 11264 is 64 slots of 176 bytes each.
    EXPECT_EQ(mgr_->meta_list->meta_bo->size, 11264u);
    // There is one device-memory request per update: 65 in all.
    EXPECT_EQ(LinesOf(zvsim::Trace(), zuvuri::req::kDeviceMemory).size(), 65u);
    // The first slot taken is the buffer's last; its record holds the magic.
    uint32_t magic = 0;
    // The full first buffer is next in the list. Its first slot taken, 63, lies at 63 * 176 =
    // 11088, so slots are handed out from the end.
    CardRead(mgr_->meta_list->next->meta_bo->phys + 63 * 176, &magic, 4);
    EXPECT_EQ(magic, ZUVURI_IMAGE_VIV_META_DATA_MAGIC);
    meta.magic = 0;
    // A record whose magic is 0 is refused before any slot is used.
    EXPECT_EQ(drm_zuvuri_bo_update_meta_data(bos[0], 1, &meta), -1) << "a record without the magic is refused";
    for (drm_zuvuri_bo* bo : bos) drm_zuvuri_bo_unreference(bo);
}

// Buffer 7's record is in slot 2 of buffer 5 under key 9. Querying the metadata imports buffer 5
// and reads the record at 2 * 176 = 352.
TEST_F(Bufmgr, AQueryImportsTheMetadataBufferAndUpdatesWriteThrough)
{
    viv_vidmem_metadata record{};
    record.magic = ZUVURI_IMAGE_VIV_META_DATA_MAGIC;
    std::memcpy(record.data, "first", 6);
    // This writes the record before the query so that the view has known content.
    CardWrite(0xCF000000 + 2 * 176, &record, sizeof record);
    drm_zuvuri_bo* bo = drm_zuvuri_bo_gem_create_from_name(mgr_, "frame", 3);
    ASSERT_NE(bo, nullptr);
    zvsim::ClearTrace();
    viv_vidmem_metadata* view = drm_zuvuri_bo_query_meta_data(bo);
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(view->data), "first");
    // The descriptor takes key 9 in word 2 and the slot offset 352 in word 3.
    EXPECT_EQ(bo->meta_desc[2], 9u);
    EXPECT_EQ(bo->meta_desc[3], 2u * 176);
    const std::string trace = zvsim::Trace();
    EXPECT_EQ(LinesOf(trace, zuvuri::req::kMetaQuery).size(), 1u);
    EXPECT_EQ(LinesOf(trace, zuvuri::req::kPrimeImport).size(), 1u) << "the metadata buffer is imported";
    ASSERT_NE(mgr_->meta_list, nullptr);
    EXPECT_EQ(mgr_->meta_list->meta_bo->bimported, 1);
    EXPECT_EQ(mgr_->meta_list->use_count, 1);

    std::memcpy(record.data, "second", 7);
    zvsim::ClearTrace();
    // Once a view exists, an update answers 0. Its record is handle 7, descriptor words 0 and 1,
    // the value 11, offset 352 and descriptor word 4.
    EXPECT_EQ(drm_zuvuri_bo_update_meta_data(bo, 11, &record), 0);
    const auto updates = LinesOf(zvsim::Trace(), zuvuri::req::kMetaUpdate);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_NE(
        updates[0].find(
            "bytes=" +
            Bytes().u32(7).u32(bo->meta_desc[0]).u32(bo->meta_desc[1]).u32(11).u32(352).u32(bo->meta_desc[4]).hex()),
        std::string::npos)
        << updates[0];
    viv_vidmem_metadata card{};
    CardRead(0xCF000000 + 2 * 176, &card, sizeof card);
    EXPECT_STREQ(reinterpret_cast<const char*>(card.data), "second");
    // Written by someone else: the view shows card memory.
    std::memcpy(card.data, "third", 6);
    CardWrite(0xCF000000 + 2 * 176, &card, sizeof card);
    // A repeated query reflects the outside write, so the view reads card memory rather than a
    // copy kept at the first query.
    EXPECT_STREQ(reinterpret_cast<const char*>(drm_zuvuri_bo_query_meta_data(bo)->data), "third");
    // Freeing drops the metadata buffer's use_count from 1 back to 0.
    EXPECT_EQ(drm_zuvuri_bo_free_meta_data(bo, fd_, 0), 0);
    EXPECT_EQ(mgr_->meta_list->use_count, 0);
    drm_zuvuri_bo_unreference(bo);
}

// Managers opened on one descriptor share one runtime library handle but still get distinct
// allocations. A manager cannot be opened on -1.
TEST_F(Bufmgr, TwoManagersShareOneRuntimeLibraryHandle)
{
    drm_zuvuri_bufmgr* other = drm_zuvuri_bufmgr_open(fd_);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(mgr_->runtime_library, nullptr);
    EXPECT_EQ(other->runtime_library, mgr_->runtime_library);
    drm_zuvuri_bo* a = drm_zuvuri_bo_gem_alloc(mgr_, "a", 4096, 16);
    drm_zuvuri_bo* b = drm_zuvuri_bo_gem_alloc(other, "b", 4096, 16);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->phys, b->phys);
    drm_zuvuri_bo_unreference(a);
    drm_zuvuri_bo_unreference(b);
    EXPECT_EQ(drm_zuvuri_bufmgr_destroy(other), 0);
    EXPECT_EQ(drm_zuvuri_bufmgr_open(-1), nullptr);
}

}  // namespace
