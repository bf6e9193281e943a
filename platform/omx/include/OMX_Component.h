// OpenMAX IL component records: port definitions, the component role and
// the component handle with its entry points.
#ifndef ZV_OMX_COMPONENT_H
#define ZV_OMX_COMPONENT_H

#include <OMX_Core.h>
#include <OMX_Video.h>

#ifdef __cplusplus
extern "C" {
#endif

// The 0x7FFFFFFF entry forces a 32-bit enum, so eDomain keeps the port definition's layout fixed
// on every build.
typedef enum OMX_PORTDOMAINTYPE {
    OMX_PortDomainAudio = 0,
    OMX_PortDomainVideo = 1,
    OMX_PortDomainImage = 2,
    OMX_PortDomainOther = 3,
    OMX_PortDomainMax = 0x7FFFFFFF
} OMX_PORTDOMAINTYPE;

typedef struct OMX_PARAM_PORTDEFINITIONTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_DIRTYPE eDir;
    // The client gives the port nBufferCountActual buffers, never fewer than nBufferCountMin;
    // bPopulated reports whether the port holds them all.
    OMX_U32 nBufferCountActual;
    OMX_U32 nBufferCountMin;
    OMX_U32 nBufferSize;
    OMX_BOOL bEnabled;
    OMX_BOOL bPopulated;
    OMX_PORTDOMAINTYPE eDomain;
    // Only the video member exists, so read format.video only when eDomain is OMX_PortDomainVideo.
    union {
        OMX_VIDEO_PORTDEFINITIONTYPE video;
    } format;
    OMX_BOOL bBuffersContiguous;
    OMX_U32 nBufferAlignment;
} OMX_PARAM_PORTDEFINITIONTYPE;

typedef struct OMX_PARAM_COMPONENTROLETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    // NUL-terminated within OMX_MAX_STRINGNAME_SIZE bytes, so at most 127 characters.
    OMX_U8 cRole[OMX_MAX_STRINGNAME_SIZE];
} OMX_PARAM_COMPONENTROLETYPE;

// The handle a client drives a component through. A named struct: the
// component factory's C++ name carries it.
typedef struct OMX_COMPONENTTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    // pComponentPrivate belongs to the component and pApplicationPrivate to the client; every
    // entry point below takes the handle as its first argument.
    OMX_PTR pComponentPrivate;
    OMX_PTR pApplicationPrivate;
    OMX_ERRORTYPE(*GetComponentVersion)
    (OMX_HANDLETYPE hComponent, OMX_STRING pComponentName, OMX_VERSIONTYPE* pComponentVersion,
     OMX_VERSIONTYPE* pSpecVersion, OMX_U8 (*pComponentUUID)[128]);
    // A successful return only accepts the command; completion arrives later as
    // OMX_EventCmdComplete through EventHandler. nParam1 is the target state for
    // OMX_CommandStateSet and a port index or OMX_ALL for flush, disable and enable.
    OMX_ERRORTYPE (*SendCommand)(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam1, OMX_PTR pCmdData);
    OMX_ERRORTYPE(*GetParameter)
    (OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pComponentParameterStructure);
    OMX_ERRORTYPE(*SetParameter)
    (OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pComponentParameterStructure);
    OMX_ERRORTYPE (*GetConfig)(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pComponentConfigStructure);
    OMX_ERRORTYPE (*SetConfig)(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pComponentConfigStructure);
    OMX_ERRORTYPE (*GetExtensionIndex)(OMX_HANDLETYPE hComponent, OMX_STRING cParameterName, OMX_INDEXTYPE* pIndexType);
    OMX_ERRORTYPE (*GetState)(OMX_HANDLETYPE hComponent, OMX_STATETYPE* pState);
    OMX_ERRORTYPE(*ComponentTunnelRequest)
    (OMX_HANDLETYPE hComp, OMX_U32 nPort, OMX_HANDLETYPE hTunneledComp, OMX_U32 nTunneledPort, void* pTunnelSetup);
    // UseBuffer wraps memory the client owns, while AllocateBuffer has the component allocate it;
    // both write a header to the out parameter, which FreeBuffer later releases.
    OMX_ERRORTYPE(*UseBuffer)
    (OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBufferHdr, OMX_U32 nPortIndex, OMX_PTR pAppPrivate,
     OMX_U32 nSizeBytes, OMX_U8* pBuffer);
    OMX_ERRORTYPE(*AllocateBuffer)
    (OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBuffer, OMX_U32 nPortIndex, OMX_PTR pAppPrivate,
     OMX_U32 nSizeBytes);
    OMX_ERRORTYPE (*FreeBuffer)(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_BUFFERHEADERTYPE* pBuffer);
    // Input buffers come back through the client's EmptyBufferDone and output buffers through
    // FillBufferDone.
    OMX_ERRORTYPE (*EmptyThisBuffer)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer);
    OMX_ERRORTYPE (*FillThisBuffer)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer);
    OMX_ERRORTYPE (*SetCallbacks)(OMX_HANDLETYPE hComponent, OMX_CALLBACKTYPE* pCallbacks, OMX_PTR pAppData);
    OMX_ERRORTYPE (*ComponentDeInit)(OMX_HANDLETYPE hComponent);
    OMX_ERRORTYPE(*UseEGLImage)
    (OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBufferHdr, OMX_U32 nPortIndex, OMX_PTR pAppPrivate,
     void* eglImage);
    // nIndex counts from 0; past the last role the component answers OMX_ErrorNoMore.
    OMX_ERRORTYPE (*ComponentRoleEnum)(OMX_HANDLETYPE hComponent, OMX_U8* cRole, OMX_U32 nIndex);
} OMX_COMPONENTTYPE;

// 136 = nSize 4 + nVersion 4 + cRole 128.
ZV_OMX_CHECK_SIZE(OMX_PARAM_COMPONENTROLETYPE, 136);
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// On 64-bit builds: 40 bytes of 32-bit fields, then a 64-byte video union (pointers at 0 and 8,
// nine 32-bit fields from 16 to 52, 4 bytes padding, pNativeWindow at 56), then 8 more bytes,
// giving 112.
ZV_OMX_CHECK_SIZE(OMX_PARAM_PORTDEFINITIONTYPE, 112);
#endif

#ifdef __cplusplus
}
#endif

#endif
