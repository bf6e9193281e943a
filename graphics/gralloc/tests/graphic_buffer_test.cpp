// GraphicBuffer over the gralloc module library: a buffer allocated in one
// process, its handle sent over a Unix socket, imported by cloning in another
// process and its pixels read there.
#include <gralloc_buffer_handle.h>
#include <hardware/gralloc1.h>
#include <ui/GraphicBuffer.h>

#include <cutils/properties.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

using android::GraphicBuffer;
using android::sp;

constexpr int32_t kRgba8888 = 0x1;
constexpr uint64_t kCpuUsage = GRALLOC1_USAGE_CPU_READ_OFTEN | GRALLOC1_USAGE_CPU_WRITE_OFTEN;

// Each pixel encodes its own coordinates: y from bit 16 up, x in the low 16 bits, alpha 0xff. For
// example, pixel(3, 2) = 0xff020003.
uint32_t pixel(uint32_t x, uint32_t y) { return (y << 16) | x | 0xff000000u; }

// Sends a native handle: its two counts and integers as data, its
// descriptors alongside.
bool send_handle(int sock, const native_handle_t* h)
{
    // The data part carries numFds, numInts and then the integers. The descriptors travel
    // alongside as one SCM_RIGHTS control message.
    std::vector<int> words{h->numFds, h->numInts};
    words.insert(words.end(), h->data + h->numFds, h->data + h->numFds + h->numInts);
    iovec iov{words.data(), words.size() * sizeof(int)};
    char control[CMSG_SPACE(sizeof(int) * 3)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * h->numFds);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * h->numFds);
    std::memcpy(CMSG_DATA(c), h->data, sizeof(int) * h->numFds);
    // Returns true only when the whole data part goes out in one sendmsg call.
    return sendmsg(sock, &msg, 0) == static_cast<ssize_t>(iov.iov_len);
}

native_handle_t* receive_handle(int sock)
{
    // The buffer has room for the two counts and up to 64 integers. The descriptor count comes
    // from the control message's length and must equal the sender's numFds.
    int words[2 + 64] = {};
    iovec iov{words, sizeof words};
    char control[CMSG_SPACE(sizeof(int) * 3)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC marks the received descriptors close-on-exec.
    const ssize_t n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (n < 8 || c == nullptr || c->cmsg_type != SCM_RIGHTS) return nullptr;
    const int numFds = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    // An integer count outside 0..64 is rejected, as is any byte count other than two counts plus
    // numInts integers. For a 2-descriptor, 36-integer handle that is 38 × 4 = 152 bytes.
    if (numFds != words[0] || words[1] < 0 || words[1] > 64 || n != static_cast<ssize_t>((2 + words[1]) * sizeof(int)))
        return nullptr;
    // Descriptors go first and integers after, the same order send_handle read them from the
    // handle.
    native_handle_t* h = native_handle_create(numFds, words[1]);
    std::memcpy(h->data, CMSG_DATA(c), sizeof(int) * numFds);
    std::memcpy(h->data + numFds, words + 2, sizeof(int) * words[1]);
    return h;
}

// The importing side: 0 when every pixel reads back as written.
int import_and_check(int sock, uint32_t width, uint32_t height)
{
    native_handle_t* received = receive_handle(sock);
    if (received == nullptr) return 10;
    const auto* g = zvgfx::gralloc_handle_cast(received);
    if (g == nullptr || g->paddr == 0 || g->width != static_cast<int32_t>(width)) return 11;
    // With CLONE_HANDLE the GraphicBuffer holds its own copy of the handle, so the received one is
    // closed and deleted right after.
    sp<GraphicBuffer> buffer = new GraphicBuffer(received, GraphicBuffer::CLONE_HANDLE, width, height, g->format, 1, 3,
                                                 static_cast<uint32_t>(g->stride[0]));
    native_handle_close(received);
    native_handle_delete(received);
    if (buffer->initCheck() != android::NO_ERROR || buffer->handle == nullptr) return 12;
    void* addr = nullptr;
    if (buffer->lock(GRALLOC1_USAGE_CPU_READ_OFTEN, &addr) != android::NO_ERROR) return 13;
    const auto* px = static_cast<const uint32_t*>(addr);
    // Rows are addressed by the buffer's stride, 80 here, not by the 70-pixel width.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (px[y * buffer->getStride() + x] != pixel(x, y)) return 14;
    buffer->unlock();
    return 0;
}

TEST(GraphicBuffer, AllocatedHandleIsImportedAndReadInAnotherProcess)
{
    constexpr uint32_t kWidth = 70;  // stride rounds up to 80
    constexpr uint32_t kHeight = 33;
    sp<GraphicBuffer> buffer = new GraphicBuffer(kWidth, kHeight, kRgba8888, 1, kCpuUsage, "test");
    ASSERT_EQ(buffer->initCheck(), android::NO_ERROR);
    ASSERT_NE(buffer->handle, nullptr);
    EXPECT_EQ(buffer->getStride(), 80u);
    EXPECT_EQ(buffer->getWidth(), kWidth);
    EXPECT_EQ(buffer->getPixelFormat(), kRgba8888);
    const auto* g = zvgfx::gralloc_handle_cast(buffer->handle);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->numFds, 2);
    EXPECT_EQ(g->fdKind[1], zvgfx::kGrallocFdMetadata);

    void* addr = nullptr;
    ASSERT_EQ(buffer->lock(GRALLOC1_USAGE_CPU_WRITE_OFTEN, &addr), android::NO_ERROR);
    // A second lock while the first is held is refused with BAD_VALUE.
    EXPECT_EQ(buffer->lock(GRALLOC1_USAGE_CPU_WRITE_OFTEN, &addr), android::BAD_VALUE) << "already locked";
    auto* px = static_cast<uint32_t*>(addr);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) px[y * buffer->getStride() + x] = pixel(x, y);
    ASSERT_EQ(buffer->unlock(), android::NO_ERROR);

    int sv[2];
    // The pair is made before fork so both processes share it. Each side then closes the end it
    // does not use.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(sv[0]);
        // _exit ends the child without running the test framework's exit handlers and hands
        // import_and_check's code to the parent as its exit status.
        _exit(import_and_check(sv[1], kWidth, kHeight));
    }
    close(sv[1]);
    // The child blocks in recvmsg until this handle arrives. The parent waits for it only after
    // sending.
    EXPECT_TRUE(send_handle(sv[0], buffer->handle));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(sv[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the importing process failed at step " << WEXITSTATUS(status);
}

TEST(GraphicBuffer, RefusesWhatCannotBeAllocatedOrImported)
{
    // A zero width, an unknown format and a null handle to clone each leave the buffer failing
    // initCheck. Locking the last one is refused as well.
    sp<GraphicBuffer> zero = new GraphicBuffer(0, 16, kRgba8888, kCpuUsage);
    EXPECT_NE(zero->initCheck(), android::NO_ERROR);
    EXPECT_EQ(zero->handle, nullptr);
    sp<GraphicBuffer> unknown = new GraphicBuffer(16, 16, 0x7777, kCpuUsage);
    EXPECT_NE(unknown->initCheck(), android::NO_ERROR);
    sp<GraphicBuffer> none = new GraphicBuffer(nullptr, GraphicBuffer::CLONE_HANDLE, 16, 16, kRgba8888, 1, 3, 16);
    EXPECT_EQ(none->initCheck(), android::BAD_VALUE);
    void* addr = nullptr;
    EXPECT_EQ(none->lock(GRALLOC1_USAGE_CPU_READ_OFTEN, &addr), android::BAD_VALUE);
}

TEST(HalModule, LoadedByIdWithItsRecordAndPlainExports)
{
    const hw_module_t* module = nullptr;
    ASSERT_EQ(hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &module), 0);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->tag, static_cast<uint32_t>(HARDWARE_MODULE_TAG));
    EXPECT_STREQ(module->id, "gralloc");
    EXPECT_EQ(module->hal_api_version, HARDWARE_HAL_API_VERSION);
    ASSERT_NE(module->dso, nullptr);
    EXPECT_NE(dlsym(module->dso, "GetGPUInit"), nullptr);
    EXPECT_NE(dlsym(module->dso, "SetGPUInit"), nullptr);
    const hw_module_t* again = nullptr;
    ASSERT_EQ(hw_get_module("gralloc", &again), 0);
    EXPECT_EQ(again, module) << "loaded once";

    hw_device_t* dev = nullptr;
    // Opening "fb0" returns 0 but gives no device, while "gpu" is refused with -22.
    EXPECT_EQ(module->methods->open(module, "fb0", &dev), 0);
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(module->methods->open(module, "gpu", &dev), -22);

    const hw_module_t* none = nullptr;
    EXPECT_EQ(hw_get_module("nosuchmodule", &none), -ENOENT);
    // Ids with path parts and null ids are refused with -EINVAL before any lookup.
    EXPECT_EQ(hw_get_module("../gralloc", &none), -EINVAL) << "ids are plain words";
    EXPECT_EQ(hw_get_module(nullptr, &none), -EINVAL);
    // A variant taken from ro.hardware.camera is checked the same way, and none stays null after
    // every refusal.
    ASSERT_EQ(property_set("ro.hardware.camera", "../x"), 0);
    EXPECT_EQ(hw_get_module("camera", &none), -EINVAL) << "so are variants";
    EXPECT_EQ(none, nullptr);
}

}  // namespace
