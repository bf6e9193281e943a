/*
 * Gives the socket protocol its record helpers and the composer's two handlers. Received bodies
 * are copied into packed records after a size check. Import requests are built and parsed together
 * with their trailing integers, and buffer ids are put together from two handle words. The
 * handlers for ids 1 and 4 close any descriptors they got and always send a status record back.
 */
#include "display_protocol.h"

#include <unistd.h>

#include <cstring>

#include "gfx_log.h"

namespace zvgfx {
namespace {

// Copies instead of casting, so bodies that are not aligned still work; a body longer than T is
// accepted and its extra bytes are ignored.
template <typename T>
bool ReadRecord(const void* data, size_t size, T* out)
{
    if (data == nullptr || out == nullptr || size < sizeof(T)) return false;
    std::memcpy(out, data, sizeof(T));
    return true;
}

void CloseFds(std::vector<int>& fds)
{
    for (int fd : fds) {
        if (fd >= 0) close(fd);
    }
    fds.clear();
}

const std::vector<int> kNoFds;

}  // namespace

uint64_t BufferIdFromWords(int32_t high, int32_t low)
{
    // High goes through uint32_t and is not sign-extended, but low is, so high=1 and low=-1 give
    // 0xFFFFFFFFFFFFFFFF.
    return (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
           static_cast<uint64_t>(static_cast<int64_t>(low));
}

uint64_t BufferIdFromHandle(const void* handle)
{
    int32_t high = 0;
    int32_t low = 0;
    const auto* bytes = static_cast<const uint8_t*>(handle);
    std::memcpy(&high, bytes + kBufferIdHighOffset, sizeof high);
    std::memcpy(&low, bytes + kBufferIdLowOffset, sizeof low);
    return BufferIdFromWords(high, low);
}

size_t ImportBufferReqSize(int32_t numInts)
{
    // A negative count is taken as zero; numInts=3 gives 28+12+4 = 44 bytes, the last 4 being the
    // insignificant tail.
    return sizeof(ImportBufferReqHead) + 4 * static_cast<size_t>(numInts < 0 ? 0 : numInts) + 4;
}

std::vector<uint8_t> BuildImportBufferReq(const ImportBufferReqHead& head, const int32_t* ints)
{
    std::vector<uint8_t> out(ImportBufferReqSize(head.numInts), 0);
    std::memcpy(out.data(), &head, sizeof head);
    if (head.numInts > 0 && ints != nullptr) {
        std::memcpy(out.data() + sizeof head, ints, 4 * static_cast<size_t>(head.numInts));
    }
    return out;
}

bool ParseImportBufferReq(const void* data, size_t size, ImportBufferView* out)
{
    if (!ReadRecord(data, size, &out->head)) return false;
    if (out->head.numInts < 0) return false;
    // The 4-byte tail is not required, so numInts=3 needs only 40 bytes.
    const size_t need = sizeof(ImportBufferReqHead) + 4 * static_cast<size_t>(out->head.numInts);
    if (need > size) return false;
    // The view points into data and is valid only while that body lives.
    out->ints = static_cast<const uint8_t*>(data) + sizeof(ImportBufferReqHead);
    return true;
}

bool ParsePresentBufferReq(const void* data, size_t size, PresentBufferReq* out) { return ReadRecord(data, size, out); }

bool ParseBufferRsp(const void* data, size_t size, BufferRsp* out) { return ReadRecord(data, size, out); }

bool ParseDisplayInfoRsp(const void* data, size_t size, DisplayInfoRsp* out) { return ReadRecord(data, size, out); }

bool ParseDisplayChangedEventRsp(const void* data, size_t size, DisplayChangedEventRsp* out)
{
    return ReadRecord(data, size, out);
}

bool HandleGetDisplayInfo::handle(void* data, unsigned long size, std::vector<int>& fds, const ReplyFn& reply)
{
    ZVGFX_LOGI(kTagDisplayClient, "HandleGetDisplayInfo receive request");
    DisplayInfoRsp rsp{-1, 0, 0, 0, 0};
    // Only the body's presence is checked, not its contents; an empty body or one carrying
    // descriptors gets status -1.
    if (data != nullptr && size > 0 && fds.empty()) {
        Info info = m_info();
        rsp = {0, info.width, info.height, info.density, info.fps};
    }
    // The handler owns received descriptors, so they are closed on both paths.
    CloseFds(fds);
    return reply(&rsp, sizeof rsp, kNoFds) > 0;
}

bool HandleDisplayChangedEvent::handle(void* data, unsigned long size, std::vector<int>& fds, const ReplyFn& reply)
{
    DisplayChangedEventRsp rsp{-1, 0, {0, 0, 0}};
    // An empty procs function counts the same as unregistered callbacks.
    const void* procs = m_procs ? m_procs() : nullptr;
    if (data != nullptr && size > 0 && fds.empty() && procs != nullptr) {
        m_invalidate();
        rsp.status = 0;
        rsp.invalidated = 1;
        ZVGFX_LOGI(kTagDisplayClient, "HandleDisplayChangedEvent invalidate success");
    } else {
        ZVGFX_LOGE(kTagDisplayClient,
                   "HandleDisplayChangedEvent failed, data: %p, data size: %lu, FD size: %d, "
                   "mHwcProcs: %p",
                   data, size, static_cast<int>(fds.size()), procs);
    }
    CloseFds(fds);
    return reply(&rsp, sizeof rsp, kNoFds) > 0;
}

}  // namespace zvgfx
