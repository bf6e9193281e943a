// OpenMAX IL core: result codes, states, commands, events, buffer headers
// and the client's callbacks.
#ifndef ZV_OMX_CORE_H
#define ZV_OMX_CORE_H

#include <OMX_Index.h>
#include <OMX_Types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every error value has the top bit set and so is negative as OMX_S32, while OMX_ErrorNone is 0;
// OMX_ErrorMax keeps the enum 32 bits wide.
typedef enum OMX_ERRORTYPE {
    OMX_ErrorNone = 0,
    OMX_ErrorInsufficientResources = (OMX_S32)0x80001000,
    OMX_ErrorUndefined = (OMX_S32)0x80001001,
    OMX_ErrorInvalidComponentName = (OMX_S32)0x80001002,
    OMX_ErrorComponentNotFound = (OMX_S32)0x80001003,
    OMX_ErrorInvalidComponent = (OMX_S32)0x80001004,
    OMX_ErrorBadParameter = (OMX_S32)0x80001005,
    OMX_ErrorNotImplemented = (OMX_S32)0x80001006,
    OMX_ErrorUnderflow = (OMX_S32)0x80001007,
    OMX_ErrorOverflow = (OMX_S32)0x80001008,
    OMX_ErrorHardware = (OMX_S32)0x80001009,
    OMX_ErrorInvalidState = (OMX_S32)0x8000100A,
    OMX_ErrorStreamCorrupt = (OMX_S32)0x8000100B,
    OMX_ErrorPortsNotCompatible = (OMX_S32)0x8000100C,
    OMX_ErrorResourcesLost = (OMX_S32)0x8000100D,
    OMX_ErrorNoMore = (OMX_S32)0x8000100E,
    OMX_ErrorVersionMismatch = (OMX_S32)0x8000100F,
    OMX_ErrorNotReady = (OMX_S32)0x80001010,
    OMX_ErrorTimeout = (OMX_S32)0x80001011,
    OMX_ErrorSameState = (OMX_S32)0x80001012,
    OMX_ErrorResourcesPreempted = (OMX_S32)0x80001013,
    OMX_ErrorIncorrectStateTransition = (OMX_S32)0x80001017,
    OMX_ErrorIncorrectStateOperation = (OMX_S32)0x80001018,
    OMX_ErrorUnsupportedSetting = (OMX_S32)0x80001019,
    OMX_ErrorUnsupportedIndex = (OMX_S32)0x8000101A,
    OMX_ErrorBadPortIndex = (OMX_S32)0x8000101B,
    OMX_ErrorPortUnpopulated = (OMX_S32)0x8000101C,
    OMX_ErrorMax = 0x7FFFFFFF
} OMX_ERRORTYPE;

// A client moves a component between these with OMX_CommandStateSet and learns the result from
// OMX_EventCmdComplete.
typedef enum OMX_STATETYPE {
    OMX_StateInvalid = 0,
    OMX_StateLoaded = 1,
    OMX_StateIdle = 2,
    OMX_StateExecuting = 3,
    OMX_StatePause = 4,
    OMX_StateWaitForResources = 5,
    OMX_StateMax = 0x7FFFFFFF
} OMX_STATETYPE;

typedef enum OMX_COMMANDTYPE {
    OMX_CommandStateSet = 0,
    OMX_CommandFlush = 1,
    OMX_CommandPortDisable = 2,
    OMX_CommandPortEnable = 3,
    OMX_CommandMarkBuffer = 4,
    OMX_CommandMax = 0x7FFFFFFF
} OMX_COMMANDTYPE;

// For OMX_EventCmdComplete, nData1 is the command and nData2 its parameter (the new state or the
// port index); for OMX_EventError, nData1 carries the OMX_ERRORTYPE.
typedef enum OMX_EVENTTYPE {
    OMX_EventCmdComplete = 0,
    OMX_EventError = 1,
    OMX_EventMark = 2,
    OMX_EventPortSettingsChanged = 3,
    OMX_EventBufferFlag = 4,
    OMX_EventResourcesAcquired = 5,
    OMX_EventComponentResumed = 6,
    OMX_EventDynamicResourcesAvailable = 7,
    OMX_EventPortFormatDetected = 8,
    OMX_EventMax = 0x7FFFFFFF
} OMX_EVENTTYPE;

// Flags of a buffer header.
#define OMX_BUFFERFLAG_EOS 0x00000001
// Each flag is its own bit, so nFlags may carry several at once, e.g. EOS | ENDOFFRAME = 0x11.
#define OMX_BUFFERFLAG_STARTTIME 0x00000002
#define OMX_BUFFERFLAG_DECODEONLY 0x00000004
#define OMX_BUFFERFLAG_DATACORRUPT 0x00000008
#define OMX_BUFFERFLAG_ENDOFFRAME 0x00000010
#define OMX_BUFFERFLAG_SYNCFRAME 0x00000020
#define OMX_BUFFERFLAG_EXTRADATA 0x00000040
#define OMX_BUFFERFLAG_CODECCONFIG 0x00000080

typedef struct OMX_BUFFERHEADERTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U8* pBuffer;
    // nAllocLen is the capacity of pBuffer; valid data starts nOffset bytes in and runs nFilledLen
    // bytes, so nOffset + nFilledLen stays within nAllocLen, e.g. nAllocLen 4096, nOffset 16,
    // nFilledLen 1000 covers bytes 16 to 1015.
    OMX_U32 nAllocLen;
    OMX_U32 nFilledLen;
    OMX_U32 nOffset;
    // pAppPrivate holds the value the client passed when the buffer was added with UseBuffer or
    // AllocateBuffer.
    OMX_PTR pAppPrivate;
    OMX_PTR pPlatformPrivate;
    OMX_PTR pInputPortPrivate;
    OMX_PTR pOutputPortPrivate;
    OMX_HANDLETYPE hMarkTargetComponent;
    OMX_PTR pMarkData;
    OMX_U32 nTickCount;
    OMX_TICKS nTimeStamp;
    OMX_U32 nFlags;
    // Identify the output and input port this header is bound to.
    OMX_U32 nOutputPortIndex;
    OMX_U32 nInputPortIndex;
} OMX_BUFFERHEADERTYPE;

// The client's callbacks. A named struct: the component factory's C++ name
// carries it.
typedef struct OMX_CALLBACKTYPE {
    // pAppData is the value the client registered with the callbacks, passed back unchanged on
    // every call.
    OMX_ERRORTYPE(*EventHandler)
    (OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_EVENTTYPE eEvent, OMX_U32 nData1, OMX_U32 nData2,
     OMX_PTR pEventData);
    // EmptyBufferDone returns an input buffer the component has finished reading; FillBufferDone
    // returns an output buffer whose nOffset and nFilledLen describe what was written. The client
    // may hand either back again with EmptyThisBuffer or FillThisBuffer.
    OMX_ERRORTYPE (*EmptyBufferDone)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE* pBuffer);
    OMX_ERRORTYPE (*FillBufferDone)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE* pBuffer);
} OMX_CALLBACKTYPE;

#ifdef __cplusplus
}
#endif

#endif
