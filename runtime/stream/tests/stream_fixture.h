// What the stream tests share: a collector of a stream's outputs (the
// callback records each output, the thread it ran on and, on request, the
// bytes of the run's descriptor block while it is still the run's) and card
// reads through the runtime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "rt_device.h"
#include "zvccrt.h"

namespace streamtest {

// Card address of a firmware address of zone 0 on device `dev`.
inline uint64_t CardOf(uint32_t dev, uint32_t fw)
{
    const auto* b = static_cast<const dev_base*>(zvccrt_get_device_base(dev));
    const uint64_t entry = b->zones[0].entry, base = b->zones[0].banks[0].base;
    return fw - entry + base;
}

inline std::vector<uint8_t> ReadCard(uint32_t dev, uint64_t card, uint32_t size)
{
    std::vector<uint8_t> bytes(size, 0);
    if (zvccrt_memcpy(dev, reinterpret_cast<void*>(card), size, bytes.data(), ZVCCRT_DEVICE_TO_HOST) != 0) {
        bytes.clear();
    }
    return bytes;
}

struct Outputs {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<zvccrt_stream_output> got;
    std::vector<uint32_t> devs;
    std::vector<std::thread::id> threads;
    std::vector<std::vector<uint8_t>> blocks;
    uint32_t read_bytes = 0;  // bytes of each run's block to read in the callback

    // Waits (at most 10 s, a bound against a hang) for n outputs in all.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mu);
        return got.size();
    }
};

inline void Collect(void* dev_arg, zvccrt_stream_output* out, void* user)
{
    auto* o = static_cast<Outputs*>(user);
    const auto dev = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dev_arg));
    std::vector<uint8_t> block;
    if (o->read_bytes != 0) block = ReadCard(dev, CardOf(dev, out->desc_addr), o->read_bytes);
    std::lock_guard<std::mutex> lock(o->mu);
    o->got.push_back(*out);
    o->devs.push_back(dev);
    o->threads.push_back(std::this_thread::get_id());
    o->blocks.push_back(std::move(block));
    o->cv.notify_all();
}

inline zvccrt_stream_param Param(int32_t id, uint32_t balance, Outputs* o)
{
    zvccrt_stream_param p{};
    p.stream_id = id;
    p.balance_mode = balance;
    p.user_data = o;
    p.callback = o != nullptr ? Collect : nullptr;
    return p;
}

inline zvccrt_run_record RunOn(uint32_t stream_id)
{
    zvccrt_run_record r{};
    r.word[2] = stream_id;
    return r;
}

// One item of op kind 20000 with `size` parameter bytes of `params`.
inline zvccrt_run_item Plain(std::vector<uint8_t>& params, uint32_t word1 = 0)
{
    zvccrt_run_item item{};
    item.op_kind = ZVCCRT_OP_NO_SUB_BUFFERS;
    item.word1 = word1;
    item.param = params.data();
    item.param_size = static_cast<uint32_t>(params.size());
    return item;
}

}  // namespace streamtest
