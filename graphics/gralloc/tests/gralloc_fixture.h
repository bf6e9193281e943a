// A gralloc module over its own fake services and a recording kit.
#pragma once

#include "gralloc_module.h"

#include <gpu_services/fake_gpu_services.h>

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zvgfx::test {

inline constexpr int32_t kRgba8888 = 0x1;

// Open descriptors of this process.
inline int open_fds()
{
    // Every entry of /proc/self/fd is counted, including "." and ".." and the directory's own
    // descriptor. The number is therefore only useful compared with another call. It is 0 when the
    // directory cannot be opened.
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

inline uint32_t first_word(int fd)
{
    // Returns 0 when fewer than four bytes can be read at offset 0, so a 0 result cannot tell a
    // zero word from a failed read.
    uint32_t w = 0;
    return pread(fd, &w, sizeof w, 0) == sizeof w ? w : 0;
}

inline off_t fd_size(int fd)
{
    // Returns the size of the file behind fd, or -1 when fstat fails.
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Records the kit steps it is asked for; can swap in its own format rows.
class RecordingKit : public GrallocKit {
public:
    // Rows in extra are searched first, so an extra row overrides a base row with the same value.
    const FormatRecord* resolve_format(int32_t format) const override
    {
        for (const auto& f : extra)
            if (f.value == format) return &f;
        return GrallocKit::resolve_format(format);
    }
    int32_t plain_lock(GrallocModule& m, MapperMemDesc& r, uint64_t usage, const gralloc1_rect_t& rect, void** data,
                       int fence) override
    {
        // Each lock's usage is recorded in call order before the base kit handles the lock.
        lockUsages.push_back(usage);
        return GrallocKit::plain_lock(m, r, usage, rect, data, fence);
    }
    int blit(GrallocModule& m, MapperMemDesc& src, MapperMemDesc& dst, int w, int h, int in, int* out) override
    {
        ++blits;
        return GrallocKit::blit(m, src, dst, w, h, in, out);
    }
    std::vector<FormatRecord> extra;
    std::vector<uint64_t> lockUsages;
    int blits = 0;
};

class GrallocTest : public testing::Test {
protected:
    void SetUp() override
    {
        fdsBefore_ = open_fds();
        // fake_ and kit_ are declared before module_, so both are built before the module and
        // destroyed after it.
        module_ = std::make_unique<GrallocModule>(fake_, kit_);
    }
    void TearDown() override
    {
        // The module is destroyed before the fake drains, so the memory descriptor check sees only
        // what the module left behind.
        module_.reset();
        fake_.drain();
        EXPECT_EQ(fake_.live_memdescs(), 0) << "memory descriptors left";
    }

    void start()
    {
        ASSERT_EQ(module_->OpenServices(), 0);
        hw_device_t* dev = nullptr;
        ASSERT_EQ(module_->OpenGraphicsHAL("gralloc", &dev), 0);
        ASSERT_NE(dev, nullptr);
        // Calls and log lines produced while opening are cleared, so each test sees only those of
        // its own steps.
        fake_.clear_calls();
        fake_.clear_log();
    }

    // Allocates through the gralloc1 path; the result code, the handle in *out.
    int32_t allocate(uint32_t w, uint32_t h, int32_t format, uint64_t consumer, uint64_t producer,
                     GrallocBufferHandle** out, uint32_t reserved = 0, uint32_t layers = 1)
    {
        gralloc1_buffer_descriptor_t d = 0;
        EXPECT_EQ(module_->CreateDescriptor(&d), GRALLOC1_ERROR_NONE);
        module_->WithDescriptor(d, [&](BufferDescriptor& b) {
            b.width = w;
            b.height = h;
            b.format = format;
            b.consumerUsage = consumer;
            b.producerUsage = producer;
            b.reservedSize = reserved;
            b.layerCount = layers;
        });
        buffer_handle_t handle = nullptr;
        const int32_t r = module_->Gralloc1Allocate(d, &handle);
        // The descriptor is destroyed whatever the result, so none outlives the helper.
        module_->DestroyDescriptor(d);
        *out = const_cast<GrallocBufferHandle*>(gralloc_handle_cast(handle));
        if (r == GRALLOC1_ERROR_NONE) {
            EXPECT_NE(*out, nullptr);
        }
        return r;
    }

    GrallocBufferHandle* allocate_ok(uint32_t width, uint32_t height, int32_t format, uint64_t consumer,
                                     uint64_t producer)
    {
        GrallocBufferHandle* h = nullptr;
        EXPECT_EQ(allocate(width, height, format, consumer, producer, &h), GRALLOC1_ERROR_NONE);
        return h;
    }

    bool logged(const std::string& text) const
    {
        // A line only counts as a match when it equals text exactly.
        for (const auto& line : fake_.log())
            if (line == text) return true;
        return false;
    }

    gpusvc::FakeGpuServices fake_;
    RecordingKit kit_;
    std::unique_ptr<GrallocModule> module_;
    int fdsBefore_ = 0;
};

}  // namespace zvgfx::test
