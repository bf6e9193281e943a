// The tests' stand-in for the media framework (see omx_harness.h).
#include <omx_harness.h>

#include <hardware/gralloc1.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>

namespace zvomx {

namespace {

// android::createOMXPlugin()
constexpr const char* kPluginFactory = "_ZN7android15createOMXPluginEv";
// Every wait for a command's completion in command(), start(), stop() and reconfigureOutput() uses
// this bound; when it passes, those calls return OMX_ErrorTimeout.
constexpr int kCommandWaitMs = 5000;

}  // namespace

// Releases the calloc'd memory that addBuffers makes for PLAIN buffers; this runs when its
// mPlainMemory entry is erased or the map is cleared.
void Component::Free::operator()(OMX_U8* p) const { std::free(p); }

// Prints the event type as a number and both data words in hex, then switches the stream back to
// decimal so later output on it is not left in hex.
void PrintTo(const Event& e, std::ostream* os)
{
    *os << "{event " << e.event << ", 0x" << std::hex << e.data1 << ", 0x" << e.data2 << std::dec << "}";
}

// --- plugin library --------------------------------------------------------

PluginLibrary::PluginLibrary(const std::string& path)
{
    // RTLD_NOW resolves every symbol at load time, so a library with an unresolved symbol fails
    // here with a dlerror message and not later during a call; RTLD_LOCAL keeps its symbols out of
    // the global namespace.
    mHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (mHandle == nullptr) {
        // The object stays usable with plugin() null; error() then returns this message.
        mError = dlerror();
        return;
    }
    using Factory = android::OMXPluginBase* (*)();
    // The factory is looked up by its mangled C++ name because it has no C linkage.
    auto factory = reinterpret_cast<Factory>(dlsym(mHandle, kPluginFactory));
    if (factory == nullptr) {
        mError = std::string("no ") + kPluginFactory + " in " + path;
        return;
    }
    // The plugin the factory returns belongs to this object and is deleted in the destructor.
    mPlugin = factory();
    if (mPlugin == nullptr) {
        mError = "the plugin factory made nothing";
    }
}

PluginLibrary::~PluginLibrary()
{
    // The plugin is deleted before dlclose because its destructor's code lives in the library;
    // closing first would unmap that code.
    delete mPlugin;
    if (mHandle != nullptr) {
        dlclose(mHandle);
    }
}

std::vector<std::string> PluginLibrary::componentNames() const
{
    std::vector<std::string> names;
    char name[OMX_MAX_STRINGNAME_SIZE];
    // Bounded: a plugin that never answers OMX_ErrorNoMore stops here.
    for (OMX_U32 i = 0; mPlugin != nullptr && i < 1000; ++i) {
        // Any result other than OMX_ErrorNone, which includes the end-of-list OMX_ErrorNoMore,
        // ends the list, so names holds indices 0 up to the first failure.
        if (mPlugin->enumerateComponents(name, sizeof(name), i) != OMX_ErrorNone) {
            break;
        }
        names.emplace_back(name);
    }
    return names;
}

// --- component -------------------------------------------------------------

Component::Component(android::OMXPluginBase* plugin) : mPlugin(plugin), mCallbacks{onEvent, onEmptyDone, onFillDone} {}

// Only the instance is destroyed; destroy() then drops the buffer bookkeeping, which frees plain
// memory and releases gralloc references without calling FreeBuffer.
Component::~Component()
{
    if (mHandle != nullptr) {
        destroy();
    }
}

OMX_ERRORTYPE Component::create(const char* name)
{
    // The plugin must have loaded, and an instance made earlier must be destroyed before another
    // can be made.
    if (mPlugin == nullptr || mHandle != nullptr) {
        return OMX_ErrorInvalidState;
    }
    OMX_COMPONENTTYPE* handle = nullptr;
    // Passing this as the app data lets the static callbacks find this object; mCallbacks is a
    // member, so it lives as long as the instance it is given to.
    const OMX_ERRORTYPE err = mPlugin->makeComponentInstance(name, &mCallbacks, this, &handle);
    if (err == OMX_ErrorNone) {
        // On failure mHandle stays null, so later calls that dereference it must not be made.
        mHandle = handle;
    }
    return err;
}

OMX_ERRORTYPE Component::destroy()
{
    if (mHandle == nullptr) {
        return OMX_ErrorInvalidComponent;
    }
    const OMX_ERRORTYPE err = mPlugin->destroyComponentInstance(mHandle);
    // The handle is dropped even when the plugin reports an error, so a second destroy() returns
    // OMX_ErrorInvalidComponent.
    mHandle = nullptr;
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto& port : mBuffers) {
        port.clear();
    }
    mHeld.clear();
    // Client memory is freed only after the instance is destroyed, so the component no longer
    // points into it.
    mPlainMemory.clear();
    mNative.clear();
    return err;
}

android::ZvOMXComponent* Component::object() const
{
    // static_cast does no check: pComponentPrivate is read as a ZvOMXComponent.
    return mHandle == nullptr ? nullptr : static_cast<android::ZvOMXComponent*>(mHandle->pComponentPrivate);
}

OMX_ERRORTYPE Component::getParameter(OMX_U32 index, void* params)
{
    // This and the other parameter, config, command and state calls dereference mHandle, so
    // create() must have succeeded first.
    return mHandle->GetParameter(mHandle, static_cast<OMX_INDEXTYPE>(index), params);
}

OMX_ERRORTYPE Component::setParameter(OMX_U32 index, void* params)
{
    return mHandle->SetParameter(mHandle, static_cast<OMX_INDEXTYPE>(index), params);
}

OMX_ERRORTYPE Component::getConfig(OMX_U32 index, void* params)
{
    return mHandle->GetConfig(mHandle, static_cast<OMX_INDEXTYPE>(index), params);
}

OMX_ERRORTYPE Component::setConfig(OMX_U32 index, void* params)
{
    return mHandle->SetConfig(mHandle, static_cast<OMX_INDEXTYPE>(index), params);
}

OMX_ERRORTYPE Component::extensionIndex(const char* name, OMX_U32* index)
{
    // If the component never writes found, *index receives OMX_IndexMax.
    OMX_INDEXTYPE found = OMX_IndexMax;
    const OMX_ERRORTYPE err = mHandle->GetExtensionIndex(mHandle, const_cast<OMX_STRING>(name), &found);
    *index = static_cast<OMX_U32>(found);
    return err;
}

OMX_ERRORTYPE Component::portDefinition(OMX_U32 port, OMX_PARAM_PORTDEFINITIONTYPE* def)
{
    *def = omxParams<OMX_PARAM_PORTDEFINITIONTYPE>(port);
    return getParameter(OMX_IndexParamPortDefinition, def);
}

OMX_ERRORTYPE Component::sendCommand(OMX_COMMANDTYPE cmd, OMX_U32 param)
{
    // Returns once the component accepts the command; completion arrives later as an
    // OMX_EventCmdComplete event, which command() waits for.
    return mHandle->SendCommand(mHandle, cmd, param, nullptr);
}

OMX_STATETYPE Component::state()
{
    OMX_STATETYPE state = OMX_StateInvalid;
    // GetState's result is ignored; if it fails, OMX_StateInvalid is returned.
    mHandle->GetState(mHandle, &state);
    return state;
}

void Component::setNativeBufferFormat(int32_t format, uint64_t usage)
{
    // Only later addBuffers calls with Buffers::NATIVE use these values.
    mNativeFormat = format;
    mNativeUsage = usage;
}

OMX_ERRORTYPE Component::addBuffers(OMX_U32 port, Buffers kind)
{
    // mBuffers has two entries, so only port 0 (input) and port 1 (output) exist here.
    if (port > 1) {
        return OMX_ErrorBadPortIndex;
    }
    OMX_PARAM_PORTDEFINITIONTYPE def;
    OMX_ERRORTYPE err = portDefinition(port, &def);
    // A failure part way leaves the buffers already given recorded, so freeBuffers can still
    // release them.
    for (OMX_U32 i = 0; err == OMX_ErrorNone && i < def.nBufferCountActual; ++i) {
        OMX_BUFFERHEADERTYPE* header = nullptr;
        // Zeroed, without touching pages a test never uses.
        std::unique_ptr<OMX_U8, Free> memory;
        android::sp<android::GraphicBuffer> graphic;
        switch (kind) {
            case Buffers::ALLOCATED:
                err = mHandle->AllocateBuffer(mHandle, &header, port, nullptr, def.nBufferSize);
                break;
            case Buffers::PLAIN:
                // At least one byte is asked for, so a port reporting nBufferSize 0 still gets a
                // non-null pointer.
                memory.reset(static_cast<OMX_U8*>(std::calloc(def.nBufferSize > 0 ? def.nBufferSize : 1, 1)));
                if (memory == nullptr) {
                    // Returning here frees this memory through the unique_ptr; the component never
                    // saw it.
                    return OMX_ErrorInsufficientResources;
                }
                err = mHandle->UseBuffer(mHandle, &header, port, nullptr, def.nBufferSize, memory.get());
                break;
            case Buffers::NATIVE:
                // Native buffers are sized by the port's frame width and height, not nBufferSize;
                // CPU read and write usage lets tests lock them for reading and writing.
                graphic = new android::GraphicBuffer(
                    def.format.video.nFrameWidth, def.format.video.nFrameHeight, mNativeFormat,
                    mNativeUsage | GRALLOC1_USAGE_CPU_READ_OFTEN | GRALLOC1_USAGE_CPU_WRITE_OFTEN, "omx_harness");
                if (graphic->initCheck() != android::OK) {
                    return OMX_ErrorInsufficientResources;
                }
                // The pointer given is the gralloc handle, not pixel memory, while nBufferSize is
                // still passed as the size.
                err = mHandle->UseBuffer(mHandle, &header, port, nullptr, def.nBufferSize,
                                         reinterpret_cast<OMX_U8*>(const_cast<native_handle_t*>(graphic->handle)));
                break;
        }
        if (err != OMX_ErrorNone) {
            break;
        }
        // Taken under the lock because the component's callbacks update mHeld from its own
        // threads.
        std::lock_guard<std::mutex> lock(mMutex);
        mBuffers[port].push_back(header);
        // A new buffer starts with the client, so queueInput or queueOutputs can hand it over.
        mHeld[header] = true;
        if (memory != nullptr) {
            // Moving the memory into the map ties its lifetime to the header until freeBuffers or
            // destroy.
            mPlainMemory[header] = std::move(memory);
        }
        if (graphic != nullptr) {
            mNative[header] = graphic;
        }
    }
    return err;
}

OMX_ERRORTYPE Component::freeBuffers(OMX_U32 port)
{
    if (port > 1) {
        return OMX_ErrorBadPortIndex;
    }
    OMX_ERRORTYPE result = OMX_ErrorNone;
    std::vector<OMX_BUFFERHEADERTYPE*> buffers;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Swapping empties the port's list while FreeBuffer runs without the lock; headers that
        // fail to free are pushed back.
        buffers.swap(mBuffers[port]);
    }
    for (OMX_BUFFERHEADERTYPE* header : buffers) {
        const OMX_ERRORTYPE err = mHandle->FreeBuffer(mHandle, port, header);
        std::lock_guard<std::mutex> lock(mMutex);
        if (err != OMX_ErrorNone) {
            // Still the component's: kept for a later attempt.
            mBuffers[port].push_back(header);
            // The first failure is the one returned; the remaining headers are still tried.
            result = result == OMX_ErrorNone ? err : result;
            continue;
        }
        // Bookkeeping is dropped only after the component has let go of the buffer, so plain
        // memory and gralloc references outlive its use.
        mHeld.erase(header);
        mPlainMemory.erase(header);
        mNative.erase(header);
    }
    return result;
}

OMX_ERRORTYPE Component::command(OMX_COMMANDTYPE cmd, OMX_U32 param)
{
    const OMX_ERRORTYPE err = sendCommand(cmd, param);
    if (err != OMX_ErrorNone) {
        return err;
    }
    // A matching event still recorded from an earlier call satisfies the wait at once;
    // takeEvents() clears recorded events.
    return waitForEvent(cmdComplete(cmd, param), kCommandWaitMs) ? OMX_ErrorNone : OMX_ErrorTimeout;
}

OMX_ERRORTYPE Component::start(Buffers output)
{
    // Loaded to Idle completes only after every port has its buffers, so the command is sent
    // without waiting, buffers are added, and only then is completion awaited.
    OMX_ERRORTYPE err = sendCommand(OMX_CommandStateSet, OMX_StateIdle);
    if (err == OMX_ErrorNone) {
        err = addBuffers(0, Buffers::PLAIN);
    }
    if (err == OMX_ErrorNone) {
        err = addBuffers(1, output);
    }
    if (err == OMX_ErrorNone && !waitForEvent(cmdComplete(OMX_CommandStateSet, OMX_StateIdle), kCommandWaitMs)) {
        err = OMX_ErrorTimeout;
    }
    // Executing is requested only after Idle has been reached; command() waits for it.
    return err == OMX_ErrorNone ? command(OMX_CommandStateSet, OMX_StateExecuting) : err;
}

OMX_ERRORTYPE Component::stop()
{
    OMX_ERRORTYPE err = command(OMX_CommandStateSet, OMX_StateIdle);
    if (err == OMX_ErrorNone) {
        // Idle to Loaded completes only after all buffers are freed, so the wait for Loaded
        // follows both freeBuffers calls.
        err = sendCommand(OMX_CommandStateSet, OMX_StateLoaded);
    }
    if (err == OMX_ErrorNone) {
        err = freeBuffers(0);
    }
    if (err == OMX_ErrorNone) {
        err = freeBuffers(1);
    }
    if (err == OMX_ErrorNone && !waitForEvent(cmdComplete(OMX_CommandStateSet, OMX_StateLoaded), kCommandWaitMs)) {
        err = OMX_ErrorTimeout;
    }
    return err;
}

OMX_ERRORTYPE Component::reconfigureOutput(Buffers kind)
{
    // Disabling a port completes only after its buffers are freed, so the same send, free, then
    // wait order as stop() applies.
    OMX_ERRORTYPE err = sendCommand(OMX_CommandPortDisable, 1);
    if (err == OMX_ErrorNone) {
        err = freeBuffers(1);
    }
    if (err == OMX_ErrorNone && !waitForEvent(cmdComplete(OMX_CommandPortDisable, 1), kCommandWaitMs)) {
        err = OMX_ErrorTimeout;
    }
    if (err == OMX_ErrorNone) {
        err = sendCommand(OMX_CommandPortEnable, 1);
    }
    if (err == OMX_ErrorNone) {
        // addBuffers reads the port definition again, so the new buffers take the count and size
        // the component now reports.
        err = addBuffers(1, kind);
    }
    if (err == OMX_ErrorNone && !waitForEvent(cmdComplete(OMX_CommandPortEnable, 1), kCommandWaitMs)) {
        err = OMX_ErrorTimeout;
    }
    return err == OMX_ErrorNone ? queueOutputs() : err;
}

OMX_ERRORTYPE Component::queueInput(const void* data, size_t size, OMX_TICKS timeStamp, OMX_U32 flags)
{
    OMX_BUFFERHEADERTYPE* header = nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (OMX_BUFFERHEADERTYPE* h : mBuffers[0]) {
            // Picks the first input buffer the client holds, in the order the buffers were added.
            if (mHeld[h]) {
                header = h;
                break;
            }
        }
        if (header == nullptr) {
            return OMX_ErrorNotReady;
        }
        // Checked before the buffer is marked as given, so a rejected call leaves it with the
        // client.
        if (size > header->nAllocLen) {
            return OMX_ErrorBadParameter;
        }
        // Marked before EmptyThisBuffer, since the component may return the buffer on another
        // thread before that call returns; marking afterwards would overwrite onEmptyDone's true.
        mHeld[header] = false;
    }
    if (size > 0) {
        std::memcpy(header->pBuffer, data, size);
    }
    header->nOffset = 0;
    header->nFilledLen = static_cast<OMX_U32>(size);
    header->nTimeStamp = timeStamp;
    header->nFlags = flags;
    const OMX_ERRORTYPE err = mHandle->EmptyThisBuffer(mHandle, header);
    if (err != OMX_ErrorNone) {
        std::lock_guard<std::mutex> lock(mMutex);
        // A refused buffer goes back to the client so it can be queued again.
        mHeld[header] = true;
    }
    return err;
}

OMX_ERRORTYPE Component::queueOutputs()
{
    std::vector<OMX_BUFFERHEADERTYPE*> held;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (OMX_BUFFERHEADERTYPE* h : mBuffers[1]) {
            // All held output buffers are claimed in one pass under the lock, then queued without
            // it.
            if (mHeld[h]) {
                mHeld[h] = false;
                held.push_back(h);
            }
        }
    }
    for (size_t i = 0; i < held.size(); ++i) {
        // Stale fill results are cleared before the buffer goes back to the component.
        held[i]->nFilledLen = 0;
        held[i]->nOffset = 0;
        held[i]->nFlags = 0;
        const OMX_ERRORTYPE err = mHandle->FillThisBuffer(mHandle, held[i]);
        if (err != OMX_ErrorNone) {
            std::lock_guard<std::mutex> lock(mMutex);
            // The failing buffer and those after it return to the client; earlier ones remain with
            // the component.
            for (size_t j = i; j < held.size(); ++j) {
                mHeld[held[j]] = true;
            }
            return err;
        }
    }
    return OMX_ErrorNone;
}

std::vector<Event> Component::events()
{
    std::lock_guard<std::mutex> lock(mMutex);
    // A copy: events stay recorded, so waitForEvent still sees them.
    return mEvents;
}

std::vector<Event> Component::takeEvents()
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<Event> events;
    events.swap(mEvents);
    return events;
}

std::vector<Output> Component::takeOutputs()
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<Output> outputs;
    outputs.swap(mOutputs);
    return outputs;
}

std::vector<OMX_BUFFERHEADERTYPE*> Component::takeEmptied()
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<OMX_BUFFERHEADERTYPE*> emptied;
    emptied.swap(mEmptied);
    return emptied;
}

bool Component::waitForEvent(const Event& event, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate is checked before sleeping and after each notify, so an event recorded before
    // the call is found; at timeout the predicate's last value is returned.
    return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const Event& e : mEvents) {
            if (e == event) {
                return true;
            }
        }
        return false;
    });
}

size_t Component::held(OMX_U32 port) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    size_t n = 0;
    for (OMX_BUFFERHEADERTYPE* h : mBuffers[port]) {
        // at() throws for a header without an mHeld entry; addBuffers always records both
        // together.
        n += mHeld.at(h) ? 1 : 0;
    }
    return n;
}

android::sp<android::GraphicBuffer> Component::graphicBuffer(OMX_BUFFERHEADERTYPE* header) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mNative.find(header);
    // Null for buffers that were not given as Buffers::NATIVE.
    return it == mNative.end() ? nullptr : it->second;
}

OMX_ERRORTYPE Component::onEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2,
                                 OMX_PTR)
{
    // app is the this passed to makeComponentInstance in create().
    auto* me = static_cast<Component*>(app);
    std::lock_guard<std::mutex> lock(me->mMutex);
    // Each notify_all wakes waitForEvent to check its predicate again.
    me->mEvents.push_back({event, data1, data2});
    me->mChanged.notify_all();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Component::onEmptyDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* header)
{
    auto* me = static_cast<Component*>(app);
    std::lock_guard<std::mutex> lock(me->mMutex);
    // The buffer is back with the client, so heldInputs() counts it and queueInput may reuse it.
    me->mHeld[header] = true;
    me->mEmptied.push_back(header);
    me->mChanged.notify_all();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE Component::onFillDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* header)
{
    auto* me = static_cast<Component*>(app);
    std::lock_guard<std::mutex> lock(me->mMutex);
    me->mHeld[header] = true;
    // Fill results are copied now because queueOutputs resets nFilledLen and nFlags when the
    // header is queued again.
    me->mOutputs.push_back({header, header->nFilledLen, header->nTimeStamp, header->nFlags});
    me->mChanged.notify_all();
    return OMX_ErrorNone;
}

}  // namespace zvomx
