// What the display server and the composer say to each other over the
// socket layer: the two endpoints, the message ids, every record and the
// buffer id rule; and the composer's handlers of ids 1 and 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "socket_ipc.h"

namespace zvgfx {

struct EndpointConfig {
    const char* name;
    const char* backName;
    unsigned long bufSize;
    unsigned long maxFDs;
    int maxConnections;
    int epollMaxEvents;
    int epollTimeoutMs;
};

inline constexpr EndpointConfig kScreenRelayEndpoint{"screenRelay", "screenRelayBack", 1024, 100, 1, 100, 500};
inline constexpr EndpointConfig kHwcClientEndpoint{"hwc_client", "hwcDisplayBackAddr", 64, 4, 1, 100, 500};

enum ScreenRelayMessageId : uint32_t {
    GetDisplayInfo = 1,
    ImportBuffer = 2,
    PresentBuffer = 3,
    DisplayChangedEvent = 4,
};

#pragma pack(push, 1)
// Fixed part of an import request; numInts handle integers follow, then 4
// bytes that are not significant.
struct ImportBufferReqHead {
    uint64_t bufferID;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t format;
    int32_t numInts;
};
static_assert(sizeof(ImportBufferReqHead) == 28, "import request head");
static_assert(offsetof(ImportBufferReqHead, width) == 8 && offsetof(ImportBufferReqHead, numInts) == 24,
              "import request fields");

struct Rect32 {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct PresentBufferReq {
    uint64_t bufferID;
    Rect32 sourceCrop;
    Rect32 displayFrame;
};
static_assert(sizeof(PresentBufferReq) == 40, "present request");
static_assert(offsetof(PresentBufferReq, sourceCrop) == 8 && offsetof(PresentBufferReq, displayFrame) == 24,
              "present request fields");

struct BufferRsp {
    int32_t status;  // 0 success, -1 failure
    uint8_t padding[4];
    uint64_t presentedBufferID;
};
static_assert(sizeof(BufferRsp) == 16, "buffer reply");
static_assert(offsetof(BufferRsp, presentedBufferID) == 8, "buffer reply id");

struct DisplayInfoRsp {
    int32_t status;
    uint32_t width;
    uint32_t height;
    uint32_t density;
    uint32_t fps;
};
static_assert(sizeof(DisplayInfoRsp) == 20, "display information reply");

struct DisplayChangedEventReq {
    uint32_t event;
};
static_assert(sizeof(DisplayChangedEventReq) == 4, "display-changed request");

struct DisplayChangedEventRsp {
    int32_t status;
    uint8_t invalidated;
    uint8_t padding[3];
};
static_assert(sizeof(DisplayChangedEventRsp) == 8, "display-changed reply");
static_assert(offsetof(DisplayChangedEventRsp, invalidated) == 4, "display-changed flag");
#pragma pack(pop)

// Byte offsets in a gralloc buffer handle of the two words the buffer id is
// built from.
inline constexpr size_t kBufferIdHighOffset = 0x18;
inline constexpr size_t kBufferIdLowOffset = 0x1c;

// The buffer id as both display ends build it: the word at 0x18 is the high
// half; the word at 0x1c, sign-extended to 64 bits, is ORed in as the low half.
uint64_t BufferIdFromWords(int32_t high, int32_t low);
// The same, read from a handle's bytes (at least 0x20 of them).
uint64_t BufferIdFromHandle(const void* handle);

// Wire size of an import request carrying numInts integers.
size_t ImportBufferReqSize(int32_t numInts);
// An import request in wire form.
std::vector<uint8_t> BuildImportBufferReq(const ImportBufferReqHead& head, const int32_t* ints);

// A received import request, checked against the bytes that arrived.
struct ImportBufferView {
    ImportBufferReqHead head;
    const uint8_t* ints;  // head.numInts little-endian i32, unaligned
};
bool ParseImportBufferReq(const void* data, size_t size, ImportBufferView* out);
bool ParsePresentBufferReq(const void* data, size_t size, PresentBufferReq* out);
bool ParseBufferRsp(const void* data, size_t size, BufferRsp* out);
bool ParseDisplayInfoRsp(const void* data, size_t size, DisplayInfoRsp* out);
bool ParseDisplayChangedEventRsp(const void* data, size_t size, DisplayChangedEventRsp* out);

// Composer side, id 1: answers the display's width, height, density and fps.
class HandleGetDisplayInfo : public Handler {
public:
    struct Info {
        uint32_t width, height, density, fps;
    };
    explicit HandleGetDisplayInfo(std::function<Info()> info) : m_info(std::move(info)) {}
    bool handle(void* data, unsigned long size, std::vector<int>& fds, const ReplyFn& reply) override;

private:
    std::function<Info()> m_info;
};

// Composer side, id 4: asks the framework to recompose.
class HandleDisplayChangedEvent : public Handler {
public:
    // procs: the framework's callbacks, null until it registered them;
    // invalidate: calls its invalidate callback.
    HandleDisplayChangedEvent(std::function<const void*()> procs, std::function<void()> invalidate)
        : m_procs(std::move(procs)), m_invalidate(std::move(invalidate))
    {}
    bool handle(void* data, unsigned long size, std::vector<int>& fds, const ReplyFn& reply) override;

private:
    std::function<const void*()> m_procs;
    std::function<void()> m_invalidate;
};

}  // namespace zvgfx
