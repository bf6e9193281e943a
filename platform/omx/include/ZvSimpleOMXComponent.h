// ZvSimpleOMXComponent: a component with numbered ports, their buffers and
// queues, driven by a small state machine. Subclasses add ports, answer their
// own parameters and do the work in the hooks:
//
//   states      Loaded -> Idle once every enabled port is populated;
//               Idle -> Executing at once; Executing -> Idle returns every
//               buffer the component holds; Idle -> Loaded once every buffer
//               is freed, then onReset(). Each completion is an
//               OMX_EventCmdComplete (OMX_CommandStateSet, new state).
//   flush       returns the port's buffers, then onPortFlushCompleted(port)
//               and OMX_EventCmdComplete (OMX_CommandFlush, port).
//   disable     returns the port's buffers; completes once they are freed:
//               onPortEnableCompleted(port, false), then the event.
//   enable      completes once the port is populated again (at once in
//               Loaded): onPortEnableCompleted(port, true), then the event.
//   buffers     emptyThisBuffer/fillThisBuffer hand a buffer to the
//               component (mOwnedByUs), append it to its port's queue and
//               run onQueueFilled(port) while Executing; the subclass returns
//               it with notifyEmptyBufferDone/notifyFillBufferDone after
//               clearing mOwnedByUs and taking it off the queue.
//
// Hooks run one at a time: work that arrives while a hook runs (a client
// calling back from a callback) is queued and run after it returns.
#ifndef ZV_OMX_SIMPLE_COMPONENT_H
#define ZV_OMX_SIMPLE_COMPONENT_H

#include <ZvOMXComponent.h>

#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <vector>

namespace android {

class ZvSimpleOMXComponent : public ZvOMXComponent {
public:
    ZvSimpleOMXComponent(const char* name, const OMX_CALLBACKTYPE* callbacks, OMX_PTR appData,
                         OMX_COMPONENTTYPE** component);

    void prepareForDestruction() override;

protected:
    struct BufferInfo {
        OMX_BUFFERHEADERTYPE* mHeader = nullptr;
        bool mOwnedByUs = false;
    };

    // A buffer given to a port: its header, and its memory when the
    // component allocated it.
    struct BufferRecord {
        struct Free {
            void operator()(OMX_U8* p) const;
        };
        BufferInfo mInfo;
        OMX_BUFFERHEADERTYPE mHeader{};
        std::unique_ptr<OMX_U8, Free> mData;
    };

    struct PortInfo {
        enum Transition { NONE, DISABLING, ENABLING };

        OMX_PARAM_PORTDEFINITIONTYPE mDef{};
        std::vector<std::unique_ptr<BufferRecord>> mBuffers;
        std::list<BufferInfo*> mQueue;
        Transition mTransition = NONE;
    };

    ~ZvSimpleOMXComponent() override;

    // Adds the port def.nPortIndex, which must be the next free index.
    void addPort(const OMX_PARAM_PORTDEFINITIONTYPE& def);

    // The port, or null for an index past the last port.
    PortInfo* editPortInfo(OMX_U32 portIndex);
    // Buffers handed to the component and not yet taken off; throws
    // std::out_of_range for an index past the last port.
    std::list<BufferInfo*>& getPortQueue(OMX_U32 portIndex);
    size_t portCount() const { return mPorts.size(); }

    // OMX_IndexParamPortDefinition (buffer count and size of the port; the
    // size only grows); anything else OMX_ErrorUnsupportedIndex.
    virtual OMX_ERRORTYPE internalGetParameter(OMX_INDEXTYPE index, OMX_PTR params);
    virtual OMX_ERRORTYPE internalSetParameter(OMX_INDEXTYPE index, const OMX_PTR params);

    virtual void onQueueFilled(OMX_U32 portIndex);
    virtual void onPortFlushCompleted(OMX_U32 portIndex);
    virtual void onPortEnableCompleted(OMX_U32 portIndex, bool enabled);
    virtual void onReset();
    // Runs on an output buffer just before it goes back to the client.
    virtual void onBufferPostProcess(OMX_BUFFERHEADERTYPE* header);

    // Returns an output buffer through onBufferPostProcess and the client's
    // FillBufferDone.
    void notifyFillBufferDone(OMX_BUFFERHEADERTYPE* header);

    OMX_ERRORTYPE sendCommand(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data) override;
    OMX_ERRORTYPE getParameter(OMX_INDEXTYPE index, OMX_PTR params) override;
    OMX_ERRORTYPE setParameter(OMX_INDEXTYPE index, const OMX_PTR params) override;
    OMX_ERRORTYPE useBuffer(OMX_BUFFERHEADERTYPE** buffer, OMX_U32 portIndex, OMX_PTR appPrivate, OMX_U32 size,
                            OMX_U8* ptr) override;
    OMX_ERRORTYPE allocateBuffer(OMX_BUFFERHEADERTYPE** buffer, OMX_U32 portIndex, OMX_PTR appPrivate,
                                 OMX_U32 size) override;
    OMX_ERRORTYPE freeBuffer(OMX_U32 portIndex, OMX_BUFFERHEADERTYPE* buffer) override;
    OMX_ERRORTYPE emptyThisBuffer(OMX_BUFFERHEADERTYPE* buffer) override;
    OMX_ERRORTYPE fillThisBuffer(OMX_BUFFERHEADERTYPE* buffer) override;
    OMX_ERRORTYPE getState(OMX_STATETYPE* state) override;

private:
    struct Message {
        enum Kind { COMMAND, QUEUE_FILLED, CHECK_TRANSITIONS } kind;
        OMX_COMMANDTYPE cmd;
        OMX_U32 param;
    };

    OMX_ERRORTYPE addBuffer(OMX_BUFFERHEADERTYPE** buffer, OMX_U32 portIndex, OMX_PTR appPrivate, OMX_U32 size,
                            OMX_U8* ptr, bool allocate);
    OMX_ERRORTYPE queueBuffer(OMX_BUFFERHEADERTYPE* buffer, OMX_DIRTYPE dir);
    BufferInfo* findBuffer(OMX_BUFFERHEADERTYPE* header, OMX_U32* portIndex);

    void post(Message message);
    void processMessages();
    void onCommand(OMX_COMMANDTYPE cmd, OMX_U32 param);
    void onChangeState(OMX_STATETYPE state);
    void onPortFlush(OMX_U32 portIndex, bool sendFlushComplete);
    void onPortEnable(OMX_U32 portIndex, bool enable);
    void returnBuffers(OMX_U32 portIndex);
    void checkTransitions();

    OMX_STATETYPE mState = OMX_StateLoaded;
    OMX_STATETYPE mTargetState = OMX_StateLoaded;
    std::vector<PortInfo> mPorts;
    std::deque<Message> mMessages;
    bool mDispatching = false;
};

}  // namespace android

#endif
