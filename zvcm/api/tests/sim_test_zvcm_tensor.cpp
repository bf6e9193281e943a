// Tensors on card memory: the real runtime on the simulator's two-die host
// allocates and frees their storage. A block the runtime has already taken
// back draws its "not find" warning when freed again, which shows whether
// (and on which device) the tensor gave its storage back. Where host and card
// storage must behave alike, a case runs on both.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zvcm_log_capture.h"
#include "zvcm_module.h"
#include "zvcm_runtime.h"
#include "zvcm_tensor.h"
#include "zvcm_test_shape.h"

using tarnwick::zvcm::RTModule;
using tarnwick::zvcm::Tensor;
using zvcm_test::shapeOf;

namespace {

uint64_t addrOf(const Tensor& t) { return reinterpret_cast<uintptr_t>(t.dataHandle()); }
uint64_t hostAddr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// 2^40 elements of four bytes: beyond the machine's host memory and beyond
// the runtime's 32-bit card sizes.
constexpr int64_t kHugeElements = int64_t(1) << 40;
bool widenToFloat32(Tensor& t) { return t.setDataType(zvcmDT_FLOAT32); }
bool allocateHuge(Tensor& t) { return t.allocate(uint64_t(kHugeElements) * 4); }

class CardTensors : public testing::Test {
protected:
    void SetUp() override
    {
        rt_ = &RTModule::instance();
        ASSERT_TRUE(rt_->open());
        for (uint32_t dev : {0u, 1u}) ASSERT_EQ(0u, rt_->init(dev));
        log_.take();
    }

    // Frees `addr` on `dev` and tells whether the runtime had taken it back already.
    bool alreadyFreed(uint32_t dev, uint64_t addr)
    {
        log_.take();
        EXPECT_EQ(0u, rt_->free(dev, addr));
        char text[96];
        std::snprintf(text, sizeof(text), "shmth_malloc_chunk is not find, addr:0x%llx",
                      static_cast<unsigned long long>(addr));
        return log_.count(text) == 1;
    }

    zvcm_test::LogCapture log_;
    RTModule* rt_ = nullptr;
};

TEST_F(CardTensors, StorageIsCardMemoryOfTheTensorsSizeFreedOnItsDevice)
{
    auto* t = new Tensor();
    ASSERT_TRUE(t->init({ZVCM_DEVICE_CARD, 1}, shapeOf({4, 64}), zvcmDT_FLOAT32, true));
    const uint64_t addr = addrOf(*t);
    ASSERT_NE(0u, addr);
    EXPECT_TRUE(t->ownsData());
    EXPECT_EQ(1024u, t->storageSize());
    std::vector<uint8_t> out(1024), back(1024, 0);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 13 + 5);
    ASSERT_EQ(0u, rt_->memcpy(1, hostAddr(out.data()), addr, out.size(), 1));
    ASSERT_EQ(0u, rt_->memcpy(1, addr, hostAddr(back.data()), back.size(), 0));
    EXPECT_EQ(out, back);
    delete t;
    EXPECT_TRUE(alreadyFreed(1, addr));
}

TEST_F(CardTensors, ANewDataHandleFreesOwnedCardStorageFirst)
{
    uint64_t mine = 0;
    ASSERT_EQ(0u, rt_->malloc(0, 256, &mine));
    auto* t = new Tensor();
    ASSERT_TRUE(t->init({ZVCM_DEVICE_CARD, 0}, shapeOf({256}), zvcmDT_UINT8, true));
    const uint64_t owned = addrOf(*t);
    t->setDataHandle(reinterpret_cast<void*>(static_cast<uintptr_t>(mine)), false);
    EXPECT_EQ(mine, addrOf(*t));
    EXPECT_TRUE(alreadyFreed(0, owned));
    delete t;
    EXPECT_FALSE(alreadyFreed(0, mine)) << "storage of the caller was freed by the tensor";
}

TEST_F(CardTensors, WiderElementsReallocateNarrowerKeepTheStorage)
{
    Tensor t;
    ASSERT_TRUE(t.init({ZVCM_DEVICE_CARD, 0}, shapeOf({256}), zvcmDT_UINT8, true));
    ASSERT_TRUE(t.setDataType(zvcmDT_INT32));
    EXPECT_EQ(1024u, t.storageSize());
    const uint64_t wide = addrOf(t);
    ASSERT_NE(0u, wide);
    std::vector<uint8_t> bytes(1024, 0x3C);
    EXPECT_EQ(0u, rt_->memcpy(0, hostAddr(bytes.data()), wide, bytes.size(), 1));
    ASSERT_TRUE(t.setDataType(zvcmDT_UINT8));
    EXPECT_EQ(wide, addrOf(t));
    EXPECT_EQ(1024u, t.storageSize());
    EXPECT_EQ(256u, t.size());
    for (const auto& l : log_.take()) EXPECT_NE("ERROR", l.level) << l.text;
}

// New storage that cannot be had changes nothing: type, shape, storage and
// its data stay, and the storage is still the tensor's to free. Once the new
// storage is had, the old block is freed at once.
TEST_F(CardTensors, ARefusedReplacementKeepsTheStorageAndItsData)
{
    const struct {
        const char* name;
        int64_t held;  // the dimension set before the call
        bool (*call)(Tensor&);
    } setters[] = {
        {"wider_type", kHugeElements, widenToFloat32},
        {"explicit_size", 16, allocateHuge},
    };
    for (const zvcmDeviceInfo dev : {zvcmDeviceInfo{ZVCM_DEVICE_HOST, 0}, zvcmDeviceInfo{ZVCM_DEVICE_CARD, 1}}) {
        const bool card = dev.dev == ZVCM_DEVICE_CARD;
        // Writes `bytes` into the storage at `at`, or reads them back.
        auto put = [&](uint64_t at, const std::vector<uint8_t>& bytes) {
            if (card) return rt_->memcpy(dev.devIdx, hostAddr(bytes.data()), at, bytes.size(), 1);
            std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(at)), bytes.data(), bytes.size());
            return 0u;
        };
        auto get = [&](uint64_t at, size_t n) {
            std::vector<uint8_t> bytes(n, 0);
            if (card)
                EXPECT_EQ(0u, rt_->memcpy(dev.devIdx, at, hostAddr(bytes.data()), n, 0));
            else
                std::memcpy(bytes.data(), reinterpret_cast<void*>(static_cast<uintptr_t>(at)), n);
            return bytes;
        };
        // Whether the tensor had freed `at` already.
        auto freed = [&](uint64_t at) {
            if (card) return alreadyFreed(dev.devIdx, at);
            return tarnwick::zvcm::zvcmUtilsFreeHost(reinterpret_cast<void*>(static_cast<uintptr_t>(at))) != 0;
        };
        for (const auto& s : setters) {
            SCOPED_TRACE(std::string(s.name) + (card ? " on card memory" : " on host memory"));
            auto* t = new Tensor();
            ASSERT_TRUE(t->init(dev, shapeOf({16}), zvcmDT_UINT8, true));
            const uint64_t addr = addrOf(*t);
            std::vector<uint8_t> data(16);
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xC0 + i);
            ASSERT_EQ(0u, put(addr, data));
            ASSERT_TRUE(t->setShape(shapeOf({s.held})));

            EXPECT_FALSE(s.call(*t));
            EXPECT_EQ(uint32_t{zvcmDT_UINT8}, t->dataType());
            EXPECT_EQ(1, t->shape().ndims);
            EXPECT_EQ(s.held, t->shape().shapes[0]);
            EXPECT_EQ(uint64_t(s.held), t->size());
            EXPECT_EQ(addr, addrOf(*t));
            EXPECT_TRUE(t->ownsData());
            EXPECT_EQ(16u, t->storageSize());
            if (addrOf(*t) == addr) {
                EXPECT_EQ(data, get(addr, data.size()));
            }

            // The same change that can be had: new storage, the old freed.
            ASSERT_TRUE(t->setShape(shapeOf({16})));
            ASSERT_TRUE(t->setDataType(zvcmDT_FLOAT32));
            const uint64_t wide = addrOf(*t);
            EXPECT_NE(0u, wide);
            EXPECT_EQ(64u, t->storageSize());
            EXPECT_TRUE(freed(addr)) << "the old storage is still held";
            delete t;
            EXPECT_TRUE(freed(wide));
        }
    }
}

TEST_F(CardTensors, AFailedAllocationLeavesTheTensorWithoutStorage)
{
    const struct {
        const char* name;
        uint32_t devIdx;
        uint32_t type;
        const char* runtimeLine;  // what the runtime module logs, or null when it is not asked
    } rows[] = {
        {"device_not_present", 9, zvcmDT_FLOAT32,
         "Failed to allocate memory (64 bytes) in device 9, rc=500020 (ZVRT_ERR: The device does not exist or failed "
         "to initialize the device)."},
        {"no_device", 0xFFFFFFFFu, zvcmDT_FLOAT32, nullptr},
        {"elements_of_no_type_ask_zero_bytes", 0, 42,
         "Failed to allocate memory (0 bytes) in device 0, rc=500002 (ZVRT_ERR: Incorrect argument)."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        log_.take();
        Tensor t;
        EXPECT_FALSE(t.init({ZVCM_DEVICE_CARD, r.devIdx}, shapeOf({16}), r.type, true));
        EXPECT_EQ(nullptr, t.dataHandle());
        EXPECT_FALSE(t.ownsData());
        EXPECT_EQ(0u, t.storageSize());
        std::vector<std::string> lines;
        for (const auto& l : log_.take())
            if (l.text.rfind("Failed to allocate memory", 0) == 0) lines.push_back(l.text);
        EXPECT_EQ(r.runtimeLine != nullptr ? std::vector<std::string>{r.runtimeLine} : std::vector<std::string>{},
                  lines);
    }
}

}  // namespace
