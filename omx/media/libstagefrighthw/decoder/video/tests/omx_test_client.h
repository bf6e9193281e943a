// A client of one OMX component, as the media framework drives it through
// the component handle: state changes, buffers on both ports (plain memory,
// or graphics-buffer handles on the output port), input fed with flags and
// timestamps, output collected, events recorded, the output port
// reconfigured when the component asks. Every wait is bounded.
#pragma once

#include <OMX_Component.h>
#include <OMX_Core.h>
#include <OMX_IndexExt.h>
#include <media/hardware/HardwareAPI.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace omxtest {

constexpr std::chrono::seconds kWait{10};

template <typename T>
void initParams(T* p, OMX_U32 port = 0)
{
    std::memset(p, 0, sizeof *p);
    p->nSize = sizeof *p;
    p->nVersion.s.nVersionMajor = 1;
    reinterpret_cast<OMX_U32*>(p)[2] = port;  // nPortIndex follows nSize and nVersion
}

struct Event {
    OMX_EVENTTYPE type;
    OMX_U32 data1;
    OMX_U32 data2;
};

// An output buffer as the component returned it.
struct Output {
    OMX_U32 filledLen;
    OMX_TICKS timeStamp;
    OMX_U32 flags;
};

class Client {
public:
    explicit Client(OMX_COMPONENTTYPE* handle) : handle_(handle) {}
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    static const OMX_CALLBACKTYPE* callbacks()
    {
        static const OMX_CALLBACKTYPE kCallbacks = {&Client::onEvent, &Client::onEmptyDone, &Client::onFillDone};
        return &kCallbacks;
    }

    OMX_COMPONENTTYPE* handle() const { return handle_; }

    // Forgets everything recorded, for the next component (no buffers may be left).
    void reset()
    {
        std::lock_guard<std::mutex> lock(mu_);
        events_.clear();
        taken_.clear();
        outputs_.clear();
        inputsDone_ = 0;
        freeInput_.clear();
        freeOutput_.clear();
        outputHandles_.clear();
    }
    void setHandle(OMX_COMPONENTTYPE* handle) { handle_ = handle; }

    OMX_ERRORTYPE getParameter(OMX_INDEXTYPE index, void* params)
    {
        return handle_->GetParameter(handle_, index, params);
    }
    OMX_ERRORTYPE setParameter(OMX_INDEXTYPE index, void* params)
    {
        return handle_->SetParameter(handle_, index, params);
    }
    OMX_ERRORTYPE getConfig(OMX_INDEXTYPE index, void* params) { return handle_->GetConfig(handle_, index, params); }
    OMX_ERRORTYPE setConfig(OMX_INDEXTYPE index, void* params) { return handle_->SetConfig(handle_, index, params); }
    OMX_ERRORTYPE extensionIndex(const char* name, OMX_INDEXTYPE* index)
    {
        return handle_->GetExtensionIndex(handle_, const_cast<char*>(name), index);
    }

    OMX_PARAM_PORTDEFINITIONTYPE portDefinition(OMX_U32 port)
    {
        OMX_PARAM_PORTDEFINITIONTYPE def;
        initParams(&def, port);
        EXPECT_EQ(OMX_ErrorNone, getParameter(OMX_IndexParamPortDefinition, &def));
        return def;
    }

    // Output buffers carry these handle pointers instead of memory (native
    // buffers); empty: plain memory.
    void useOutputHandles(std::vector<void*> handles) { outputHandles_ = std::move(handles); }

    // Loaded -> Idle -> Executing with buffers on both ports.
    void start()
    {
        ASSERT_EQ(OMX_ErrorNone, handle_->SendCommand(handle_, OMX_CommandStateSet, OMX_StateIdle, nullptr));
        allocate(0);
        allocate(1);
        ASSERT_TRUE(waitEvent(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
        ASSERT_EQ(OMX_ErrorNone, handle_->SendCommand(handle_, OMX_CommandStateSet, OMX_StateExecuting, nullptr));
        ASSERT_TRUE(waitEvent(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateExecuting));
        fillAll();
    }

    // Executing -> Idle -> Loaded, every buffer freed.
    void stop()
    {
        if (!started()) return;
        EXPECT_EQ(OMX_ErrorNone, handle_->SendCommand(handle_, OMX_CommandStateSet, OMX_StateIdle, nullptr));
        EXPECT_TRUE(waitEvent(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
        EXPECT_EQ(OMX_ErrorNone, handle_->SendCommand(handle_, OMX_CommandStateSet, OMX_StateLoaded, nullptr));
        release(0);
        release(1);
        EXPECT_TRUE(waitEvent(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateLoaded));
    }

    bool started() const { return !ports_[0].empty() || !ports_[1].empty(); }

    // Flushes one port and waits for its completion.
    void flush(OMX_U32 port)
    {
        ASSERT_EQ(OMX_ErrorNone, handle_->SendCommand(handle_, OMX_CommandFlush, port, nullptr));
        ASSERT_TRUE(waitEvent(OMX_EventCmdComplete, OMX_CommandFlush, port));
    }

    // Queues one input buffer; false when none is free within the wait.
    bool feed(const std::vector<uint8_t>& bytes, OMX_TICKS timeStamp, OMX_U32 flags = 0)
    {
        OMX_BUFFERHEADERTYPE* h = nullptr;
        {
            std::unique_lock<std::mutex> lock(mu_);
            if (!cv_.wait_for(lock, kWait, [&] { return !freeInput_.empty(); })) return false;
            h = freeInput_.front();
            freeInput_.pop_front();
        }
        if (bytes.size() > h->nAllocLen) return false;
        if (!bytes.empty()) std::memcpy(h->pBuffer, bytes.data(), bytes.size());
        h->nOffset = 0;
        h->nFilledLen = static_cast<OMX_U32>(bytes.size());
        h->nTimeStamp = timeStamp;
        h->nFlags = flags;
        return handle_->EmptyThisBuffer(handle_, h) == OMX_ErrorNone;
    }

    // Hands every free output buffer to the component.
    void fillAll()
    {
        std::vector<OMX_BUFFERHEADERTYPE*> free;
        {
            std::lock_guard<std::mutex> lock(mu_);
            free.assign(freeOutput_.begin(), freeOutput_.end());
            freeOutput_.clear();
        }
        for (OMX_BUFFERHEADERTYPE* h : free) EXPECT_EQ(OMX_ErrorNone, handle_->FillThisBuffer(handle_, h));
    }

    // Keeps the output port supplied until `n` output buffers have come
    // back in all.
    bool collect(size_t n)
    {
        return supplyUntil([&] { return outputs_.size() >= n; });
    }
    // Keeps the output port supplied until `n` output buffers have come
    // back with data (buffers returned empty by a flush or a disabled port
    // not counted).
    bool collectFilled(size_t n)
    {
        return supplyUntil([&] { return filledLocked().size() >= n; });
    }
    std::vector<Output> filled() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return filledLocked();
    }

    // Keeps the output port supplied until `n` input buffers have come back
    // in all.
    bool runUntilInputsDone(size_t n)
    {
        return supplyUntil([&] { return inputsDone_ >= n; });
    }

    // Disables and re-enables the output port with buffers of its new size,
    // then hands them over.
    void reconfigureOutput()
    {
        ASSERT_EQ(OMX_ErrorNone, handle_->SendCommand(handle_, OMX_CommandPortDisable, 1, nullptr));
        {
            std::unique_lock<std::mutex> lock(mu_);
            ASSERT_TRUE(cv_.wait_for(lock, kWait, [&] { return freeOutput_.size() == ports_[1].size(); }));
        }
        release(1);
        ASSERT_TRUE(waitEvent(OMX_EventCmdComplete, OMX_CommandPortDisable, 1));
        ASSERT_EQ(OMX_ErrorNone, handle_->SendCommand(handle_, OMX_CommandPortEnable, 1, nullptr));
        allocate(1);
        ASSERT_TRUE(waitEvent(OMX_EventCmdComplete, OMX_CommandPortEnable, 1));
        fillAll();
    }

    // Waits for an event not yet waited for (data1/data2 of ~0 match any).
    bool waitEvent(OMX_EVENTTYPE type, OMX_U32 data1 = ~0u, OMX_U32 data2 = ~0u)
    {
        std::unique_lock<std::mutex> lock(mu_);
        size_t at = 0;
        const bool found = cv_.wait_for(lock, kWait, [&] {
            for (at = 0; at < events_.size(); ++at) {
                const Event& e = events_[at];
                if (!taken_[at] && e.type == type && (data1 == ~0u || e.data1 == data1) &&
                    (data2 == ~0u || e.data2 == data2))
                    return true;
            }
            return false;
        });
        if (found) taken_[at] = true;
        return found;
    }

    // Waits until `n` output buffers have come back in all.
    bool waitOutputs(size_t n)
    {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, kWait, [&] { return outputs_.size() >= n; });
    }
    // Waits until `n` input buffers have come back in all.
    bool waitInputsDone(size_t n)
    {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, kWait, [&] { return inputsDone_ >= n; });
    }

    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return events_;
    }
    size_t count(OMX_EVENTTYPE type) const
    {
        size_t n = 0;
        for (const Event& e : events())
            if (e.type == type) ++n;
        return n;
    }
    std::vector<Output> outputs() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return outputs_;
    }
    size_t inputsDone() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return inputsDone_;
    }
    // Output buffers the component holds now.
    size_t outputsHeld() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return ports_[1].size() - freeOutput_.size();
    }

private:
    std::vector<Output> filledLocked() const
    {
        std::vector<Output> out;
        for (const Output& o : outputs_)
            if (o.filledLen > 0) out.push_back(o);
        return out;
    }

    template <typename Done>
    bool supplyUntil(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        for (;;) {
            fillAll();
            std::unique_lock<std::mutex> lock(mu_);
            if (done()) return true;
            if (!cv_.wait_until(lock, deadline, [&] { return done() || !freeOutput_.empty(); })) return false;
            if (done()) return true;
        }
    }

    struct Buffer {
        OMX_BUFFERHEADERTYPE* header;
        std::unique_ptr<uint8_t[]> memory;
    };

    void allocate(OMX_U32 port)
    {
        const OMX_PARAM_PORTDEFINITIONTYPE def = portDefinition(port);
        for (OMX_U32 i = 0; i < def.nBufferCountActual; ++i) {
            Buffer b;
            b.header = nullptr;
            uint8_t* data = nullptr;
            OMX_U32 size = def.nBufferSize;
            if (port == 1 && !outputHandles_.empty()) {
                data = static_cast<uint8_t*>(outputHandles_[i % outputHandles_.size()]);
            } else {
                b.memory.reset(new uint8_t[size]);
                data = b.memory.get();
            }
            ASSERT_EQ(OMX_ErrorNone, handle_->UseBuffer(handle_, &b.header, port, nullptr, size, data));
            std::lock_guard<std::mutex> lock(mu_);
            (port == 0 ? freeInput_ : freeOutput_).push_back(b.header);
            ports_[port].push_back(std::move(b));
        }
    }

    void release(OMX_U32 port)
    {
        std::vector<Buffer> buffers;
        {
            std::lock_guard<std::mutex> lock(mu_);
            buffers.swap(ports_[port]);
            (port == 0 ? freeInput_ : freeOutput_).clear();
        }
        for (Buffer& b : buffers) EXPECT_EQ(OMX_ErrorNone, handle_->FreeBuffer(handle_, port, b.header));
    }

    static OMX_ERRORTYPE onEvent(OMX_HANDLETYPE, OMX_PTR appData, OMX_EVENTTYPE type, OMX_U32 d1, OMX_U32 d2, OMX_PTR)
    {
        auto* c = static_cast<Client*>(appData);
        std::lock_guard<std::mutex> lock(c->mu_);
        c->events_.push_back({type, d1, d2});
        c->taken_.push_back(false);
        c->cv_.notify_all();
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE onEmptyDone(OMX_HANDLETYPE, OMX_PTR appData, OMX_BUFFERHEADERTYPE* h)
    {
        auto* c = static_cast<Client*>(appData);
        std::lock_guard<std::mutex> lock(c->mu_);
        c->freeInput_.push_back(h);
        ++c->inputsDone_;
        c->cv_.notify_all();
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE onFillDone(OMX_HANDLETYPE, OMX_PTR appData, OMX_BUFFERHEADERTYPE* h)
    {
        auto* c = static_cast<Client*>(appData);
        std::lock_guard<std::mutex> lock(c->mu_);
        c->freeOutput_.push_back(h);
        c->outputs_.push_back({h->nFilledLen, h->nTimeStamp, h->nFlags});
        c->cv_.notify_all();
        return OMX_ErrorNone;
    }

    OMX_COMPONENTTYPE* handle_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::vector<bool> taken_;
    std::vector<Output> outputs_;
    size_t inputsDone_ = 0;
    std::vector<Buffer> ports_[2];
    std::deque<OMX_BUFFERHEADERTYPE*> freeInput_;
    std::deque<OMX_BUFFERHEADERTYPE*> freeOutput_;
    std::vector<void*> outputHandles_;
};

}  // namespace omxtest
