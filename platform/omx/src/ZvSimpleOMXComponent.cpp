// Ports, buffers and the state machine of a simple component.
#include <ZvSimpleOMXComponent.h>

#include <log/log.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace android {

namespace {

constexpr const char* kTag = "ZvSimpleOMXComponent";

}  // namespace

// Allocated data comes from calloc, so it must be released with free, not delete.
void ZvSimpleOMXComponent::BufferRecord::Free::operator()(OMX_U8* p) const { std::free(p); }

ZvSimpleOMXComponent::ZvSimpleOMXComponent(const char* name, const OMX_CALLBACKTYPE* callbacks, OMX_PTR appData,
                                           OMX_COMPONENTTYPE** component)
    : ZvOMXComponent(name, callbacks, appData, component)
{}

ZvSimpleOMXComponent::~ZvSimpleOMXComponent() = default;

// Drops any queued messages under the lock, so no queued command or hook runs after this call.
void ZvSimpleOMXComponent::prepareForDestruction()
{
    std::lock_guard<std::recursive_mutex> lock(mLock);
    mMessages.clear();
}

// Port indexes must run 0, 1, 2 in call order, so that mPorts[i] is port i everywhere else in this
// file. Any other order throws std::invalid_argument.
void ZvSimpleOMXComponent::addPort(const OMX_PARAM_PORTDEFINITIONTYPE& def)
{
    if (def.nPortIndex != mPorts.size()) {
        throw std::invalid_argument("ports are added in index order");
    }
    mPorts.emplace_back();
    PortInfo& port = mPorts.back();
    port.mDef = def;
    // The new port has no buffers yet, whatever the given definition says.
    port.mDef.bPopulated = OMX_FALSE;
}

// Returns null for an out-of-range index, which callers turn into OMX_ErrorBadPortIndex.
ZvSimpleOMXComponent::PortInfo* ZvSimpleOMXComponent::editPortInfo(OMX_U32 portIndex)
{
    return portIndex < mPorts.size() ? &mPorts[portIndex] : nullptr;
}

// Throws std::out_of_range for a bad index instead of returning null.
std::list<ZvSimpleOMXComponent::BufferInfo*>& ZvSimpleOMXComponent::getPortQueue(OMX_U32 portIndex)
{
    return mPorts.at(portIndex).mQueue;
}

OMX_ERRORTYPE ZvSimpleOMXComponent::getParameter(OMX_INDEXTYPE index, OMX_PTR params)
{
    return internalGetParameter(index, params);
}

OMX_ERRORTYPE ZvSimpleOMXComponent::setParameter(OMX_INDEXTYPE index, const OMX_PTR params)
{
    return internalSetParameter(index, params);
}

OMX_ERRORTYPE ZvSimpleOMXComponent::internalGetParameter(OMX_INDEXTYPE index, OMX_PTR params)
{
    if (index != OMX_IndexParamPortDefinition) {
        return OMX_ErrorUnsupportedIndex;
    }
    auto* def = static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(params);
    // nSize is checked before nPortIndex is read, so a short struct is never read or written past
    // its declared size.
    if (def->nSize < sizeof(*def)) {
        return OMX_ErrorBadParameter;
    }
    const PortInfo* port = editPortInfo(def->nPortIndex);
    if (port == nullptr) {
        return OMX_ErrorBadPortIndex;
    }
    *def = port->mDef;
    return OMX_ErrorNone;
}

// Of the client's definition, only the buffer count and size are taken. The size can only grow:
// with 4096 stored, a request for 1024 keeps 4096 and a request for 8192 sets 8192.
OMX_ERRORTYPE ZvSimpleOMXComponent::internalSetParameter(OMX_INDEXTYPE index, const OMX_PTR params)
{
    if (index != OMX_IndexParamPortDefinition) {
        return OMX_ErrorUnsupportedIndex;
    }
    const auto* def = static_cast<const OMX_PARAM_PORTDEFINITIONTYPE*>(params);
    if (def->nSize < sizeof(*def)) {
        return OMX_ErrorBadParameter;
    }
    PortInfo* port = editPortInfo(def->nPortIndex);
    if (port == nullptr) {
        return OMX_ErrorBadPortIndex;
    }
    if (def->nBufferCountActual < port->mDef.nBufferCountMin) {
        ALOG(LOG_ERROR, kTag, "port %u: %u buffers, at least %u needed", def->nPortIndex, def->nBufferCountActual,
             port->mDef.nBufferCountMin);
        return OMX_ErrorBadParameter;
    }
    // The count decides when the port is populated: it cannot change under
    // buffers already given.
    if (def->nBufferCountActual != port->mDef.nBufferCountActual && !port->mBuffers.empty()) {
        return OMX_ErrorIncorrectStateOperation;
    }
    port->mDef.nBufferCountActual = def->nBufferCountActual;
    port->mDef.nBufferSize = std::max(port->mDef.nBufferSize, def->nBufferSize);
    return OMX_ErrorNone;
}

void ZvSimpleOMXComponent::onQueueFilled(OMX_U32) {}
void ZvSimpleOMXComponent::onPortFlushCompleted(OMX_U32) {}
void ZvSimpleOMXComponent::onPortEnableCompleted(OMX_U32, bool) {}
void ZvSimpleOMXComponent::onReset() {}
void ZvSimpleOMXComponent::onBufferPostProcess(OMX_BUFFERHEADERTYPE*) {}

// Runs the post-process hook before handing the filled buffer back. returnBuffers calls the base
// version instead, so buffers returned empty skip this hook.
void ZvSimpleOMXComponent::notifyFillBufferDone(OMX_BUFFERHEADERTYPE* header)
{
    onBufferPostProcess(header);
    ZvOMXComponent::notifyFillBufferDone(header);
}

// Reports the settled state: during a transition this is still the old state, not mTargetState.
OMX_ERRORTYPE ZvSimpleOMXComponent::getState(OMX_STATETYPE* state)
{
    *state = mState;
    return OMX_ErrorNone;
}

// --- buffers ---------------------------------------------------------------

OMX_ERRORTYPE ZvSimpleOMXComponent::useBuffer(OMX_BUFFERHEADERTYPE** buffer, OMX_U32 portIndex, OMX_PTR appPrivate,
                                              OMX_U32 size, OMX_U8* ptr)
{
    // UseBuffer needs client memory. Only allocateBuffer creates memory of its own.
    if (ptr == nullptr) {
        return OMX_ErrorBadParameter;
    }
    return addBuffer(buffer, portIndex, appPrivate, size, ptr, false);
}

OMX_ERRORTYPE ZvSimpleOMXComponent::allocateBuffer(OMX_BUFFERHEADERTYPE** buffer, OMX_U32 portIndex, OMX_PTR appPrivate,
                                                   OMX_U32 size)
{
    return addBuffer(buffer, portIndex, appPrivate, size, nullptr, true);
}

// Shared by useBuffer and allocateBuffer. It checks that the port can take a buffer now, builds a
// header inside a heap record owned by the port, and marks the port populated when the count is
// reached.
OMX_ERRORTYPE ZvSimpleOMXComponent::addBuffer(OMX_BUFFERHEADERTYPE** buffer, OMX_U32 portIndex, OMX_PTR appPrivate,
                                              OMX_U32 size, OMX_U8* ptr, bool allocate)
{
    if (buffer == nullptr) {
        return OMX_ErrorBadParameter;
    }
    PortInfo* port = editPortInfo(portIndex);
    if (port == nullptr) {
        return OMX_ErrorBadPortIndex;
    }
    // Buffers are given while the component goes from Loaded to Idle, or
    // while a disabled port is being enabled again.
    const bool populating = port->mDef.bEnabled && (port->mTransition == PortInfo::ENABLING ||
                                                    (mState == OMX_StateLoaded && mTargetState == OMX_StateIdle));
    // Also rejects a buffer beyond nBufferCountActual. For example, with a count of 4, a fifth
    // buffer is refused.
    if (!populating || port->mBuffers.size() >= port->mDef.nBufferCountActual) {
        ALOG(LOG_ERROR, kTag, "%s: port %u takes no buffer now", name(), portIndex);
        return OMX_ErrorIncorrectStateOperation;
    }
    if (size < port->mDef.nBufferSize) {
        ALOG(LOG_ERROR, kTag, "%s: port %u buffer of %u bytes, %u needed", name(), portIndex, size,
             port->mDef.nBufferSize);
        return OMX_ErrorBadParameter;
    }
    // The header lives inside a heap record, so its address stays valid when mBuffers grows. The
    // client keeps this address as its buffer handle.
    auto record = std::make_unique<BufferRecord>();
    if (allocate) {
        // Zeroed, without touching pages the client may never use.
        record->mData.reset(static_cast<OMX_U8*>(std::calloc(size > 0 ? size : 1, 1)));
        if (record->mData == nullptr) {
            return OMX_ErrorInsufficientResources;
        }
        ptr = record->mData.get();
    }
    OMX_BUFFERHEADERTYPE& header = record->mHeader;
    header.nSize = sizeof(header);
    header.nVersion.s.nVersionMajor = 1;
    header.pBuffer = ptr;
    header.nAllocLen = size;
    header.pAppPrivate = appPrivate;
    const bool input = port->mDef.eDir == OMX_DirInput;
    // Each header names only its own port and puts OMX_ALL on the other side.
    header.nInputPortIndex = input ? portIndex : OMX_ALL;
    header.nOutputPortIndex = input ? OMX_ALL : portIndex;
    record->mInfo.mHeader = &header;
    port->mBuffers.push_back(std::move(record));
    if (port->mBuffers.size() == port->mDef.nBufferCountActual) {
        port->mDef.bPopulated = OMX_TRUE;
    }
    *buffer = &header;
    // Adding a buffer may complete a pending Loaded-to-Idle change or a port enable.
    // checkTransitions decides this.
    post({Message::CHECK_TRANSITIONS, OMX_CommandStateSet, 0});
    return OMX_ErrorNone;
}

OMX_ERRORTYPE ZvSimpleOMXComponent::freeBuffer(OMX_U32 portIndex, OMX_BUFFERHEADERTYPE* buffer)
{
    PortInfo* port = editPortInfo(portIndex);
    if (port == nullptr) {
        return OMX_ErrorBadPortIndex;
    }
    // Only headers created on this port match, so a header from another port or one already freed
    // gives OMX_ErrorBadParameter.
    auto it = std::find_if(port->mBuffers.begin(), port->mBuffers.end(),
                           [buffer](const auto& b) { return b->mInfo.mHeader == buffer; });
    if (buffer == nullptr || it == port->mBuffers.end()) {
        return OMX_ErrorBadParameter;
    }
    // A buffer the component still holds can't be freed until it has been returned or flushed.
    if ((*it)->mInfo.mOwnedByUs) {
        ALOG(LOG_ERROR, kTag, "%s: port %u buffer %p is still in use", name(), portIndex, buffer);
        return OMX_ErrorIncorrectStateOperation;
    }
    // Freeing a buffer of a working port leaves it unpopulated: the client
    // hears of it, and the buffer goes all the same.
    const bool expected = !port->mDef.bEnabled || port->mTransition != PortInfo::NONE ||
                          mTargetState == OMX_StateLoaded || mState == OMX_StateLoaded;
    // Erasing the record releases memory only if allocateBuffer made it. Memory the client passed
    // to useBuffer is left alone.
    port->mBuffers.erase(it);
    port->mDef.bPopulated = OMX_FALSE;
    if (!expected) {
        notify(OMX_EventError, static_cast<OMX_U32>(OMX_ErrorPortUnpopulated), portIndex, nullptr);
    }
    // Freeing may complete a move to Loaded or a port disable.
    post({Message::CHECK_TRANSITIONS, OMX_CommandStateSet, 0});
    return OMX_ErrorNone;
}

// Linear search over every buffer of every port. portIndex is written only when a match is found.
ZvSimpleOMXComponent::BufferInfo* ZvSimpleOMXComponent::findBuffer(OMX_BUFFERHEADERTYPE* header, OMX_U32* portIndex)
{
    for (OMX_U32 i = 0; i < mPorts.size(); ++i) {
        for (const auto& b : mPorts[i].mBuffers) {
            if (b->mInfo.mHeader == header) {
                *portIndex = i;
                return &b->mInfo;
            }
        }
    }
    return nullptr;
}

OMX_ERRORTYPE ZvSimpleOMXComponent::emptyThisBuffer(OMX_BUFFERHEADERTYPE* buffer)
{
    return queueBuffer(buffer, OMX_DirInput);
}

OMX_ERRORTYPE ZvSimpleOMXComponent::fillThisBuffer(OMX_BUFFERHEADERTYPE* buffer)
{
    return queueBuffer(buffer, OMX_DirOutput);
}

OMX_ERRORTYPE ZvSimpleOMXComponent::queueBuffer(OMX_BUFFERHEADERTYPE* buffer, OMX_DIRTYPE dir)
{
    OMX_U32 portIndex = 0;
    BufferInfo* info = buffer == nullptr ? nullptr : findBuffer(buffer, &portIndex);
    // The direction check keeps emptyThisBuffer to input ports and fillThisBuffer to output ports.
    if (info == nullptr || mPorts[portIndex].mDef.eDir != dir) {
        ALOG(LOG_ERROR, kTag, "%s: %p is no buffer of an %s port", name(), buffer,
             dir == OMX_DirInput ? "input" : "output");
        return OMX_ErrorBadParameter;
    }
    // The data range must lie inside the buffer.
    if (buffer->nOffset > buffer->nAllocLen || buffer->nFilledLen > buffer->nAllocLen - buffer->nOffset) {
        ALOG(LOG_ERROR, kTag, "%s: buffer %p: %u bytes at %u past its %u", name(), buffer, buffer->nFilledLen,
             buffer->nOffset, buffer->nAllocLen);
        return OMX_ErrorBadParameter;
    }
    PortInfo& port = mPorts[portIndex];
    // Buffers are taken only while Executing with no state change pending, and only on an enabled
    // port with no transition. A buffer already held is refused, so the same buffer can't be
    // queued twice.
    if (mState != OMX_StateExecuting || mTargetState != OMX_StateExecuting || !port.mDef.bEnabled ||
        port.mTransition != PortInfo::NONE || info->mOwnedByUs) {
        ALOG(LOG_ERROR, kTag, "%s: port %u takes no buffer now", name(), portIndex);
        return OMX_ErrorIncorrectStateOperation;
    }
    // From here the component owns the buffer until returnBuffers or the subclass hands it back.
    // freeBuffer refuses it in the meantime.
    info->mOwnedByUs = true;
    port.mQueue.push_back(info);
    post({Message::QUEUE_FILLED, OMX_CommandStateSet, portIndex});
    return OMX_ErrorNone;
}

// --- commands and the state machine ----------------------------------------

OMX_ERRORTYPE ZvSimpleOMXComponent::sendCommand(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR)
{
    switch (cmd) {
        case OMX_CommandStateSet:
            // Only Loaded, Idle and Executing are reachable. The other standard OMX states get a
            // transition error, and values above OMX_StateWaitForResources are treated as bad
            // input.
            if (param != OMX_StateLoaded && param != OMX_StateIdle && param != OMX_StateExecuting) {
                return param <= OMX_StateWaitForResources ? OMX_ErrorIncorrectStateTransition : OMX_ErrorBadParameter;
            }
            break;
        case OMX_CommandFlush:
        case OMX_CommandPortDisable:
        case OMX_CommandPortEnable:
            if (param != OMX_ALL && param >= mPorts.size()) {
                return OMX_ErrorBadPortIndex;
            }
            break;
        case OMX_CommandMarkBuffer:
            return OMX_ErrorNotImplemented;
        default:
            return OMX_ErrorBadParameter;
    }
    // Only argument checks happen before this post. Whether the command succeeds is reported later
    // through EventCmdComplete or EventError.
    post({Message::COMMAND, cmd, param});
    return OMX_ErrorNone;
}

// Queues the message, then runs the queue on the calling thread unless a dispatch is already under
// way higher up the stack.
void ZvSimpleOMXComponent::post(Message message)
{
    mMessages.push_back(message);
    processMessages();
}

void ZvSimpleOMXComponent::processMessages()
{
    // A call made from inside a hook or a callback only queues its work; the
    // outermost call runs it.
    if (mDispatching) {
        return;
    }
    mDispatching = true;
    // The guard clears mDispatching even if a hook throws. Any messages left queued then wait for
    // the next outermost post.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{mDispatching};
    while (!mMessages.empty()) {
        // The message is copied and popped before it is handled, because handlers may push new
        // messages onto the same deque.
        const Message m = mMessages.front();
        mMessages.pop_front();
        switch (m.kind) {
            case Message::COMMAND:
                onCommand(m.cmd, m.param);
                break;
            case Message::QUEUE_FILLED:
                // A fill notice is dropped if the component has left Executing since the buffer
                // was queued.
                if (mState == OMX_StateExecuting && mTargetState == OMX_StateExecuting) {
                    onQueueFilled(m.param);
                }
                break;
            case Message::CHECK_TRANSITIONS:
                checkTransitions();
                break;
        }
    }
}

void ZvSimpleOMXComponent::onCommand(OMX_COMMANDTYPE cmd, OMX_U32 param)
{
    switch (cmd) {
        case OMX_CommandStateSet:
            onChangeState(static_cast<OMX_STATETYPE>(param));
            break;
        case OMX_CommandFlush:
            // A flush in Loaded is refused through an error event whose second field is the
            // command.
            if (mState == OMX_StateLoaded) {
                notify(OMX_EventError, static_cast<OMX_U32>(OMX_ErrorIncorrectStateOperation), cmd, nullptr);
                break;
            }
            onPortFlush(param, true);
            break;
        case OMX_CommandPortDisable:
        case OMX_CommandPortEnable:
            onPortEnable(param, cmd == OMX_CommandPortEnable);
            break;
        default:
            break;
    }
}

void ZvSimpleOMXComponent::onChangeState(OMX_STATETYPE state)
{
    const auto refuse = [this](OMX_ERRORTYPE error) {
        notify(OMX_EventError, static_cast<OMX_U32>(error), 0, nullptr);
    };
    // A new state request is refused while an earlier one is still pending.
    if (mState != mTargetState) {
        ALOG(LOG_ERROR, kTag, "%s: state %d requested while going from %d to %d", name(), state, mState, mTargetState);
        refuse(OMX_ErrorIncorrectStateTransition);
        return;
    }
    if (state == mState) {
        refuse(OMX_ErrorSameState);
        return;
    }
    // Only steps between neighbours are allowed: Loaded to Idle, Idle to Loaded or Executing, and
    // Executing to Idle.
    const bool allowed = (mState == OMX_StateLoaded && state == OMX_StateIdle) ||
                         (mState == OMX_StateIdle && (state == OMX_StateLoaded || state == OMX_StateExecuting)) ||
                         (mState == OMX_StateExecuting && state == OMX_StateIdle);
    if (!allowed) {
        ALOG(LOG_ERROR, kTag, "%s: no way from state %d to %d", name(), mState, state);
        refuse(OMX_ErrorIncorrectStateTransition);
        return;
    }
    // Buffers are returned before mTargetState changes, so client callbacks still see Executing as
    // the target.
    if (mState == OMX_StateExecuting) {
        // Everything the component holds goes back before it idles.
        for (OMX_U32 i = 0; i < mPorts.size(); ++i) {
            returnBuffers(i);
        }
    }
    mTargetState = state;
    // Idle to Executing and Executing to Idle complete right here. Loaded to Idle waits for
    // buffers to arrive, and Idle to Loaded waits for them to be freed.
    checkTransitions();
}

// Hands back every buffer the component holds on this port: input buffers as emptied, output
// buffers as empty fills.
void ZvSimpleOMXComponent::returnBuffers(OMX_U32 portIndex)
{
    PortInfo& port = mPorts[portIndex];
    port.mQueue.clear();
    // Headers are collected first and the callbacks run afterwards. A client callback may call
    // freeBuffer, which would otherwise change mBuffers during the loop.
    std::vector<OMX_BUFFERHEADERTYPE*> owned;
    for (const auto& b : port.mBuffers) {
        if (b->mInfo.mOwnedByUs) {
            b->mInfo.mOwnedByUs = false;
            owned.push_back(b->mInfo.mHeader);
        }
    }
    for (OMX_BUFFERHEADERTYPE* header : owned) {
        if (port.mDef.eDir == OMX_DirInput) {
            notifyEmptyBufferDone(header);
        } else {
            // Output buffers go back with no data, no offset and no flags.
            header->nFilledLen = 0;
            header->nOffset = 0;
            header->nFlags = 0;
            ZvOMXComponent::notifyFillBufferDone(header);
        }
    }
}

void ZvSimpleOMXComponent::onPortFlush(OMX_U32 portIndex, bool sendFlushComplete)
{
    // OMX_ALL becomes one flush per port, each with its own completion event.
    if (portIndex == OMX_ALL) {
        for (OMX_U32 i = 0; i < mPorts.size(); ++i) {
            onPortFlush(i, sendFlushComplete);
        }
        return;
    }
    returnBuffers(portIndex);
    if (sendFlushComplete) {
        onPortFlushCompleted(portIndex);
        notify(OMX_EventCmdComplete, OMX_CommandFlush, portIndex, nullptr);
    }
}

void ZvSimpleOMXComponent::onPortEnable(OMX_U32 portIndex, bool enable)
{
    if (portIndex == OMX_ALL) {
        for (OMX_U32 i = 0; i < mPorts.size(); ++i) {
            onPortEnable(i, enable);
        }
        return;
    }
    PortInfo& port = mPorts[portIndex];
    // Refused if the port is mid-transition or already in the requested state, for example
    // enabling an enabled port.
    if (port.mTransition != PortInfo::NONE || (port.mDef.bEnabled != OMX_FALSE) == enable) {
        ALOG(LOG_ERROR, kTag, "%s: port %u is already %s", name(), portIndex,
             port.mTransition != PortInfo::NONE ? "changing"
             : enable                           ? "enabled"
                                                : "disabled");
        notify(OMX_EventError, static_cast<OMX_U32>(OMX_ErrorIncorrectStateOperation), portIndex, nullptr);
        return;
    }
    if (enable) {
        port.mDef.bEnabled = OMX_TRUE;
        port.mTransition = PortInfo::ENABLING;
    } else {
        port.mDef.bEnabled = OMX_FALSE;
        port.mTransition = PortInfo::DISABLING;
        // Disabling returns held buffers at once. The disable completes only once the client has
        // freed every buffer on the port.
        returnBuffers(portIndex);
    }
    checkTransitions();
}

// Completes whatever is pending. A state change finishes once every enabled port is populated (for
// Idle) or every port has no buffers (for Loaded). Port changes finish the same way. Called after
// every buffer add or free and every command.
void ZvSimpleOMXComponent::checkTransitions()
{
    if (mState != mTargetState) {
        bool complete = true;
        for (const PortInfo& port : mPorts) {
            if (mTargetState == OMX_StateIdle && port.mDef.bEnabled && !port.mDef.bPopulated) {
                complete = false;
            }
            // Here disabled ports count too: every buffer on every port must be freed before
            // Loaded is reached.
            if (mTargetState == OMX_StateLoaded && !port.mBuffers.empty()) {
                complete = false;
            }
        }
        if (complete) {
            mState = mTargetState;
            if (mState == OMX_StateLoaded) {
                // onReset runs before the completion event, so the subclass is reset by the time
                // the client hears of Loaded.
                onReset();
            }
            notify(OMX_EventCmdComplete, OMX_CommandStateSet, mState, nullptr);
        }
    }
    for (OMX_U32 i = 0; i < mPorts.size(); ++i) {
        PortInfo& port = mPorts[i];
        if (port.mTransition == PortInfo::DISABLING && port.mBuffers.empty()) {
            port.mTransition = PortInfo::NONE;
            onPortEnableCompleted(i, false);
            notify(OMX_EventCmdComplete, OMX_CommandPortDisable, i, nullptr);
        } else if (port.mTransition == PortInfo::ENABLING && (port.mDef.bPopulated || mState == OMX_StateLoaded)) {
            port.mTransition = PortInfo::NONE;
            onPortEnableCompleted(i, true);
            notify(OMX_EventCmdComplete, OMX_CommandPortEnable, i, nullptr);
        }
    }
}

}  // namespace android
