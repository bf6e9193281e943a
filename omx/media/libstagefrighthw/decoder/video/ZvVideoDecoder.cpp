// Implements the OMX video decoder components for H.264, HEVC and VP9 on top of a hardware
// decoding library. create picks a component row by name and builds the decoder, but the library
// channel is only brought up by initDecoder when the first input buffer arrives. That bring-up
// loads the runtime with dlopen, opens the device node, and creates and starts the channel.
// onQueueFilled then feeds input buffers to the channel, keeps copies of codec configuration for
// recovery, and calls receiveFrames, which fills output buffers either in their own memory or at a
// native buffer's physical address. channel, eosState, headerChanged and codecConfigSetClosed are
// shared across these calls, and deInitDecoder tears everything down on end of stream, input
// flush, reset and destruction.
#define LOG_TAG "ZvVideoDecoder"

#include "ZvVideoDecoder.h"

#include <cutils/native_handle.h>
#include <cutils/properties.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <log/log.h>
#include <strings.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <OMX_VideoExt.h>

#include "decoder_paths.h"
#include "gralloc_buffer_handle.h"
#include "zmpp_dec.h"
#include "zvccrt.h"

namespace android {

namespace {

// Logged once by initDecoder next to the device path; nothing else reads it.
constexpr const char* kBuildTag = "ZvHWOmxCom-sdk-mainline-134d826-20240422-165010";
// Timeout in milliseconds for every send, receive and release call to the library: 60000 ms, one
// minute.
constexpr uint32_t kTimeoutMs = 60000;
// Value of headerChanged while a packet the library asked to resend is held at the head of the
// input queue; 0 means no change is pending.
constexpr int32_t kHeaderChanged = 10;
// Value of eosState from the moment an input buffer with the EOS flag is seen until the library
// reports the end of its frames, when it goes back to 0.
constexpr int32_t kEosPending = 1;
// Size of the buffer searchDevice allocates for the path; snprintf truncates a longer path instead
// of overflowing it.
constexpr size_t kDevicePathSize = 64;
// Bounds of the configuration set kept for recovery: parameter sets come in
// a few small buffers, so these leave room for any real stream while a
// stream of nothing but configuration cannot grow the process.
constexpr size_t kMaxCodecConfigBuffers = 32;
// 2097152 bytes, summed over all kept configuration buffers.
constexpr size_t kMaxCodecConfigBytes = 2 * 1048576;

// Codec identifiers passed to the library as the channel's codecType; they also choose the
// property value written by codecTypeProperty.
enum : uint32_t { kCodecH264 = 1, kCodecHevc = 2, kCodecVp9 = 4 };

// One component the library can create.
struct ComponentRow {
    const char* name;
    // OMX coding type, stored as an integer and cast back to OMX_VIDEO_CODINGTYPE in create.
    uint32_t codingType;
    const char* role;
    uint32_t codecType;
};
// A pointer, a padded 32-bit word, a pointer and a padded word make 32 bytes only with 8-byte
// pointers, so only a 64-bit build compiles.
static_assert(sizeof(ComponentRow) == 32, "component rows are 32 bytes");

// findComponent searches this table ignoring case; the matched row gives both the OMX coding type
// and the library codec type.
constexpr ComponentRow kComponents[] = {
    {"OMX.zv.h264.decoder", OMX_VIDEO_CodingAVC, "video_decoder.avc", kCodecH264},
    {"OMX.zv.hevc.decoder", OMX_VIDEO_CodingHEVC, "video_decoder.hevc", kCodecHevc},
    {"OMX.zv.vp9.decoder", OMX_VIDEO_CodingVP9, "video_decoder.vp9", kCodecVp9},
};

using ProfileLevel = ZvVideoDecoderOMXComponent::CodecProfileLevel;

// Each entry pairs a profile with the highest level reported for it; every H.264 profile here is
// reported up to level 5.2.
constexpr ProfileLevel kH264ProfileLevels[] = {
    {OMX_VIDEO_AVCProfileBaseline, OMX_VIDEO_AVCLevel52},
    {OMX_VIDEO_AVCProfileMain, OMX_VIDEO_AVCLevel52},
    {OMX_VIDEO_AVCProfileHigh, OMX_VIDEO_AVCLevel52},
    {OMX_VIDEO_AVCProfileConstrainedBaseline, OMX_VIDEO_AVCLevel52},
    {OMX_VIDEO_AVCProfileConstrainedHigh, OMX_VIDEO_AVCLevel52},
};

constexpr ProfileLevel kHevcProfileLevels[] = {
    {OMX_VIDEO_HEVCProfileMain, OMX_VIDEO_HEVCMainTierLevel62},
    {OMX_VIDEO_HEVCProfileMain10, OMX_VIDEO_HEVCMainTierLevel62},
    {OMX_VIDEO_HEVCProfileMainStill, OMX_VIDEO_HEVCMainTierLevel62},
    {OMX_VIDEO_HEVCProfileMain10HDR10, OMX_VIDEO_HEVCMainTierLevel62},
};

constexpr ProfileLevel kVp9ProfileLevels[] = {
    {OMX_VIDEO_VP9Profile0, OMX_VIDEO_VP9Level62},    {OMX_VIDEO_VP9Profile1, OMX_VIDEO_VP9Level62},
    {OMX_VIDEO_VP9Profile2, OMX_VIDEO_VP9Level62},    {OMX_VIDEO_VP9Profile3, OMX_VIDEO_VP9Level62},
    {OMX_VIDEO_VP9Profile2HDR, OMX_VIDEO_VP9Level62}, {OMX_VIDEO_VP9Profile3HDR, OMX_VIDEO_VP9Level62},
};

// The supported list of a component, chosen by its exact name.
struct ProfileTable {
    const char* name;
    const ProfileLevel* entries;
    size_t count;
};

// create matches these names with a case-sensitive strcmp, while kComponents is searched ignoring
// case, so a name differing only in letter case finds its component but leaves the profile list
// null with count 0.
constexpr ProfileTable kProfileTables[] = {
    {"OMX.zv.h264.decoder", kH264ProfileLevels, sizeof kH264ProfileLevels / sizeof kH264ProfileLevels[0]},
    {"OMX.zv.hevc.decoder", kHevcProfileLevels, sizeof kHevcProfileLevels / sizeof kHevcProfileLevels[0]},
    {"OMX.zv.vp9.decoder", kVp9ProfileLevels, sizeof kVp9ProfileLevels / sizeof kVp9ProfileLevels[0]},
};

// Returns the row whose name equals name ignoring case, or null for a null or unknown name; both
// create and findDecoderType go through it.
const ComponentRow* findComponent(const char* name)
{
    if (name == nullptr) return nullptr;
    for (const ComponentRow& row : kComponents) {
        if (strcasecmp(row.name, name) == 0) return &row;
    }
    return nullptr;
}

// The value the property "zv.video.dec.codec.type" shows for a codec.
const char* codecTypeProperty(uint32_t codecType)
{
    // Only H.264 and HEVC have a name; VP9 and any other value show "0", the same value written
    // while no channel exists.
    switch (codecType) {
        case kCodecH264:
            return "h264";
        case kCodecHevc:
            return "hevc";
        default:
            return "0";
    }
}

// Missing properties read as "0", and atoi gives 0 for text that does not start with a number, so
// only a non-zero leading number turns a switch on: "1" and "2x" are on, "true" is off.
bool propertyIsOn(const char* key)
{
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, "0");
    return std::atoi(value) != 0;
}

// The runtime's entry points in the order they are bound, with the line a
// missing one logs; the last two go to standard error.
struct RuntimeEntry {
    const char* symbol;
    // Member of the runtime record that receives the bound address.
    uint64_t zmppRuntimeInstance::*slot;
    const char* failure;
    // The two process-query entries log to standard error instead of the Android log.
    bool toStderr;
};

// openRuntime binds these in this order and stops at the first missing symbol, so the logged line
// names the first absent one.
const RuntimeEntry kRuntimeEntries[] = {
    {"zvccrt_init", &zmppRuntimeInstance::init, "Failed to dlsym zvccrt_init, err: %s", false},
    {"zvccrt_malloc_video_32bit", &zmppRuntimeInstance::mallocVideo, "Failed to dlsym zvccrt_malloc_video, err: %s",
     false},
    {"zvccrt_free_video_32bit", &zmppRuntimeInstance::freeVideo, "Failed to dlsym zvccrt_free_video, err: %s", false},
    {"zvccrt_get_video_reserver_ddr", &zmppRuntimeInstance::getVideoReserved,
     "Failed to dlsym zvccrt_get_video_reserver_ddr, err: %s", false},
    {"zvccrt_get_current_pid", &zmppRuntimeInstance::getCurrentPid,
     "Failed to dlsym zvccrt_get_current_pid, err: %s.\n", true},
    {"zvccrt_get_process_status", &zmppRuntimeInstance::getProcessStatus,
     "Failed to dlsym zvccrt_get_process_status, err: %s.\n", true},
};

// Opens a debug dump: truncated on the first write after initialisation,
// appended to afterwards; a link in its place is not followed.
int openDump(const char* path, bool* first)
{
    // The first successful open of a session truncates any earlier dump; later opens append,
    // keeping one session's data in order. O_NOFOLLOW refuses a symbolic link at the path itself.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (*first ? O_TRUNC : O_APPEND);
    const int fd = ::open(path, flags, 0644);
    // Cleared only on success, so after a failed open the next attempt still truncates.
    if (fd >= 0) *first = false;
    return fd;
}

// Loops because write may accept fewer bytes than asked; an error or a zero return ends it
// silently, leaving the file short.
void writeAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

// Returns null with an error log for a null or unknown name; otherwise builds the decoder with the
// row's role and coding type and the matching profile list.
ZvOMXComponent* ZvVideoDecoder::create(const char* name, const OMX_CALLBACKTYPE* callbacks, OMX_PTR appData,
                                       OMX_COMPONENTTYPE** component)
{
    ALOGD("Create zv video decoder, name: %s", name != nullptr ? name : "(null)");
    const ComponentRow* row = findComponent(name);
    if (row == nullptr) {
        ALOGE("Create, could not find any component for name: %s", name != nullptr ? name : "(null)");
        return nullptr;
    }
    const ProfileLevel* profileLevels = nullptr;
    size_t count = 0;
    // No break is taken, so the last matching table wins; the names are distinct, so at most one
    // matches.
    for (const ProfileTable& table : kProfileTables) {
        if (std::strcmp(table.name, name) == 0) {
            profileLevels = table.entries;
            count = table.count;
        }
    }
    // The profile list may be null with count 0 when no table name matched exactly.
    return new ZvVideoDecoder(name, row->role, static_cast<OMX_VIDEO_CODINGTYPE>(row->codingType), profileLevels, count,
                              callbacks, appData, component);
}

// Reports 1920x1080 to the base class as the initial size and keeps a copy of name, from which the
// codec type is derived on every initDecoder and onQueueFilled.
ZvVideoDecoder::ZvVideoDecoder(const char* name, const char* role, OMX_VIDEO_CODINGTYPE codingType,
                               const CodecProfileLevel* profileLevels, size_t numProfileLevels,
                               const OMX_CALLBACKTYPE* callbacks, OMX_PTR appData, OMX_COMPONENTTYPE** component)
    : ZvVideoDecoderOMXComponent(name, role, codingType, profileLevels, numProfileLevels, 1920, 1080, callbacks,
                                 appData, component),
      componentName(name != nullptr ? name : "")
{
    ALOGD("ZvVideoDecoder constructor.");
    // No library channel exists yet; initDecoder creates it when the first input is queued.
    initPorts(16, 1048576, 2, componentName.c_str(), 1);
    // The codec property shows no codec until a channel is created.
    property_set("zv.video.dec.codec.type", "0");
}

ZvVideoDecoder::~ZvVideoDecoder()
{
    ALOGD("~ZvVideoDecoder.");
    // Kept configuration goes first; deInitDecoder then stops and destroys the channel if one
    // exists.
    codecConfigCopies.clear();
    deInitDecoder();
    // Released again here because deInitDecoder returns before touching them when no channel is
    // open.
    std::free(devicePath);
    devicePath = nullptr;
    firstPacketCopy.reset();
    if (deviceFd >= 0) ::close(deviceFd);
    deviceFd = -1;
    signalledError = false;
    headerChanged = 0;
    eosState = 0;
}

// The four native buffer names map to this component's indexes with OMX_ErrorNone; the native
// handle allocation name still writes its index but answers OMX_ErrorUndefined. Any other name, or
// a null argument, goes to the base class.
OMX_ERRORTYPE ZvVideoDecoder::getExtensionIndex(const char* name, OMX_INDEXTYPE* index)
{
    struct Extension {
        const char* name;
        uint32_t index;
        OMX_ERRORTYPE result;
    };
    static const Extension kExtensions[] = {
        {"OMX.google.android.index.enableAndroidNativeBuffers", kEnableAndroidNativeBuffersIndex, OMX_ErrorNone},
        {"OMX.google.android.index.getAndroidNativeBufferUsage", kGetAndroidNativeBufferUsageIndex, OMX_ErrorNone},
        {"OMX.google.android.index.useAndroidNativeBuffer", kUseAndroidNativeBufferIndex, OMX_ErrorNone},
        {"OMX.google.android.index.useAndroidNativeBuffer2", kUseAndroidNativeBuffer2Index, OMX_ErrorNone},
        {"OMX.google.android.index.allocateNativeHandle", kAllocateNativeHandleIndex, OMX_ErrorUndefined},
    };
    if (name != nullptr && index != nullptr) {
        for (const Extension& e : kExtensions) {
            if (std::strcmp(name, e.name) == 0) {
                *index = static_cast<OMX_INDEXTYPE>(e.index);
                return e.result;
            }
        }
    }
    return ZvVideoDecoderOMXComponent::getExtensionIndex(name, index);
}

// Maps a component name, ignoring case, to the library codec type; a null or unknown name is
// logged and treated as H.264 instead of failing.
uint32_t ZvVideoDecoder::findDecoderType(const char* name)
{
    const ComponentRow* row = findComponent(name);
    if (row != nullptr) return row->codecType;
    ALOGE("The component name(%s) is invalid, default h264.", name != nullptr ? name : "(null)");
    return kCodecH264;
}

// Handed to the library only while the SDK log switch is on; forwards each message at debug level,
// ignoring context and level, and prints null strings as empty.
void ZvVideoDecoder::logCallback(void* context, int level, const char* tag, const char* file, const char* function,
                                 int line, const char* message)
{
    ALOGD("Zv video sdk[%s], %s:%s:%d, %s", tag != nullptr ? tag : "", file != nullptr ? file : "",
          function != nullptr ? function : "", line, message != nullptr ? message : "");
}

// Loads the runtime library and fills rt with its handle and six entry points as integers,
// returning 0. On any failure it logs, closes the library, leaves rt untouched and returns -1.
int ZvVideoDecoder::openRuntime(zmppRuntimeInstance* rt)
{
    // dlopen("") would answer the program itself.
    void* library = zvomx::kRuntimeLibraryPath[0] != '\0' ? dlopen(zvomx::kRuntimeLibraryPath, RTLD_LAZY) : nullptr;
    if (library == nullptr) {
        ALOGE("Failed to dlopen %s", zvomx::kRuntimeLibraryPath);
        return -1;
    }
    // Filled in a local, so rt never holds a partly bound set.
    zmppRuntimeInstance bound = {};
    bound.library = reinterpret_cast<uintptr_t>(library);
    for (const RuntimeEntry& e : kRuntimeEntries) {
        // Clears any earlier error so the dlerror after dlsym reports only this lookup; a lookup
        // that yields a null address is refused as well.
        dlerror();
        void* symbol = dlsym(library, e.symbol);
        const char* error = dlerror();
        if (error != nullptr || symbol == nullptr) {
            const char* text = error != nullptr ? error : "null symbol";
            if (e.toStderr) {
                std::fprintf(stderr, e.failure, text);
            } else {
                ALOGE(e.failure, text);
            }
            dlclose(library);
            return -1;
        }
        // Stores through the row's member pointer: the first row fills bound.init, the last
        // bound.getProcessStatus.
        bound.*e.slot = reinterpret_cast<uintptr_t>(symbol);
    }
    *rt = bound;
    return 0;
}

void ZvVideoDecoder::closeRuntime(zmppRuntimeInstance* rt)
{
    // The handle is zeroed after closing, so a later call on the same record does nothing.
    if (rt->library != 0) dlclose(reinterpret_cast<void*>(static_cast<uintptr_t>(rt->library)));
    rt->library = 0;
}

// Builds the device node path from the numeric property "ro.kernel.zv.gpu.id", 0 when unset: "1"
// gives "/dev/zv_video1". Any earlier path is freed first; if allocation fails devicePath stays
// null and initDecoder fails.
void ZvVideoDecoder::searchDevice()
{
    char id[PROPERTY_VALUE_MAX] = {};
    property_get("ro.kernel.zv.gpu.id", id, "0");
    std::free(devicePath);
    devicePath = static_cast<char*>(std::calloc(1, kDevicePathSize));
    if (devicePath != nullptr) std::snprintf(devicePath, kDevicePathSize, "/dev/zv_video%d", std::atoi(id));
}

// Undoes initDecoder's steps in reverse order: channel, path, device descriptor, runtime library.
// Each step checks its own state, so any failure point can call it. Always returns UNKNOWN_ERROR.
status_t ZvVideoDecoder::failInit()
{
    if (channel != 0) {
        zmppDecDestroyChannel(&channel);
        channel = 0;
    }
    std::free(devicePath);
    devicePath = nullptr;
    if (deviceFd >= 0) ::close(deviceFd);
    deviceFd = -1;
    closeRuntime(&runtime);
    return UNKNOWN_ERROR;
}

// On failure after the runtime loads, failInit releases everything and channel stays 0;
// onQueueFilled then reports an error and stops feeding the decoder.
status_t ZvVideoDecoder::initDecoder()
{
    // Nothing has been acquired yet, so this failure returns directly.
    if (openRuntime(&runtime) != 0) return UNKNOWN_ERROR;

    searchDevice();
    ALOGD("initZvHWDecoder(OMX COM VERSION: %s), device: %s.", kBuildTag,
          devicePath != nullptr ? devicePath : "(null)");
    if (devicePath == nullptr) {
        ALOGE("Cannot find video device!");
        return failInit();
    }

    deviceFd = ::open(devicePath, O_RDWR | O_CLOEXEC);
    if (deviceFd < 0) {
        ALOGE("Cannot open DRM render node for device %s", devicePath);
        return failInit();
    }

    const uint32_t codecType = findDecoderType(componentName.c_str());
    int index = 0;
    // Recovers the index from the path just built; a path that does not match leaves it 0.
    std::sscanf(devicePath, "/dev/zv_video%d", &index);
    const auto init = reinterpret_cast<zvccrt_init_t>(static_cast<uintptr_t>(runtime.init));
    const uint32_t rtResult = init(static_cast<uint32_t>(index));
    if (rtResult != 0) {
        ALOGE("Zvccrt init failed: err %d", static_cast<int>(rtResult));
        return failInit();
    }

    // Debug switches are reread on every initialisation, and the first-write flags make each new
    // session truncate the old dump files.
    sdkLog = propertyIsOn("zv.video.sdk.log");
    dumpOut = propertyIsOn("zv.video.dump.out");
    dumpStream = propertyIsOn("zv.video.dump.stream");
    dumpOutFirst = true;
    dumpStreamFirst = true;

    zmppInitParam initParam = {};
    initParam.runtime = runtime;
    initParam.logEnable = sdkLog ? 1 : 0;
    // The callback is passed only while the SDK log switch is on.
    initParam.logCallback = sdkLog ? &ZvVideoDecoder::logCallback : nullptr;
    initParam.logLevel = sdkLog ? 1 : 0;
    const int32_t initResult = zmppInitDecoder(&initParam);
    if (initResult != 0) {
        ALOGE("Init decoder failed %d", initResult);
        return failInit();
    }

    zmppDecChannelParam params = {};
    // The descriptor of the open device node serves as the channel's device.
    params.device = static_cast<uint32_t>(deviceFd);
    params.codecType = codecType;
    params.sourceMode = 0;
    params.decodeMode = 0;
    params.pixelFormat = 12;
    // Limits the channel to 3840x2160 pictures with a 16777216-byte stream buffer.
    params.maxWidth = 3840;
    params.maxHeight = 2160;
    params.streamBufferSize = 16777216;
    params.extraBufferNumber = 2;
    params.enProfiling = 1;
    params.coreMode = 1;
    // 2 when frames go to native buffers and 1 when the library writes into each output buffer's
    // memory; receiveFrames fills the frame request to match.
    params.memoryMode = nativeBuffers ? 2 : 1;
    params.outputAlign = 0;
    params.apiMode = 1;
    ALOGD("Create channel, native buffer %d.", nativeBuffers ? 1 : 0);
    zmppHandle created = 0;
    const int32_t createResult = zmppDecCreateChannel(&created, &params);
    // A zero handle counts as failure even when the call returned 0.
    if (createResult != 0 || created == 0) {
        ALOGE("Create channel error %d or chn is null.", createResult);
        return failInit();
    }
    // channel is set only once creation succeeds, so failInit only destroys a channel that exists.
    channel = created;

    // Written only after the channel exists; deInitDecoder writes "0" back.
    property_set("zv.video.dec.codec.type", codecTypeProperty(codecType));

    uint32_t available = 0;
    // A result below 1 fails initialisation; the count written to available is not read.
    if (zmppDecGetAvailableChannels(deviceFd, codecType, &available) < 1) {
        ALOGE("No avalable channels!");
        return failInit();
    }

    // Only a negative result fails; the decoder is then ready for input.
    const int32_t startResult = zmppDecStart(channel);
    if (startResult < 0) {
        ALOGE("Start recv stream error %d.", startResult);
        return failInit();
    }
    return OK;
}

// With no channel only the configuration flag changes; otherwise the channel is stopped and
// destroyed and the path, device descriptor and runtime library are released.
void ZvVideoDecoder::deInitDecoder()
{
    ALOGD("deInitDecoder.");
    // The configuration kept stays for recovery on the next channel, but
    // configuration sent from now on starts the next channel's set.
    codecConfigSetClosed = true;
    // Without a channel, the rest is left to failInit or the destructor.
    if (channel == 0) return;
    zmppDecStop(channel);
    zmppDecDestroyChannel(&channel);
    property_set("zv.video.dec.codec.type", "0");
    std::free(devicePath);
    devicePath = nullptr;
    if (deviceFd >= 0) ::close(deviceFd);
    deviceFd = -1;
    channel = 0;
    closeRuntime(&runtime);
}

// A failed rebuild leaves channel 0, and the next onQueueFilled calls initDecoder again.
void ZvVideoDecoder::resetDecoder()
{
    ALOGD("resetDecoder.");
    deInitDecoder();
    initDecoder();
}

// Copies the stream's bytes into the copy's own vector and redirects the pointer to them, so the
// copy outlives the input buffer. A null data pointer gives an empty vector but keeps the original
// length.
std::unique_ptr<ZvVideoDecoder::StreamCopy> ZvVideoDecoder::copyStream(const zmppStream& stream)
{
    auto copy = std::make_unique<StreamCopy>();
    const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(stream.stream));
    if (data != nullptr) copy->bytes.assign(data, data + stream.len);
    copy->stream = stream;
    // Without this step the pointer copied on the previous line would still aim at the caller's
    // buffer.
    copy->stream.stream = reinterpret_cast<uintptr_t>(copy->bytes.data());
    return copy;
}

// The result is ignored; without a channel nothing is sent.
void ZvVideoDecoder::sendStream(const zmppStream& stream)
{
    if (channel != 0) zmppDecSendStream(channel, &stream, kTimeoutMs);
}

// Non-configuration always passes. Configuration is copied into the recovery set unless that would
// pass 32 buffers or 2097152 bytes, in which case nothing is kept and false is returned.
bool ZvVideoDecoder::keepCodecConfig(const zmppStream& stream, bool isConfig)
{
    if (!isConfig) return true;
    // Configuration that follows decoded packets describes a new stream: the
    // set kept for recovery starts again with it.
    const size_t buffers = codecConfigSetClosed ? 0 : codecConfigCopies.size();
    const size_t bytes = codecConfigSetClosed ? 0 : codecConfigBytes;
    // Subtraction keeps the check from overflowing, since bytes never exceeds the limit: with
    // 2097000 bytes kept, a 200-byte buffer is refused because 200 > 152.
    if (buffers >= kMaxCodecConfigBuffers || stream.len > kMaxCodecConfigBytes - bytes) {
        ALOGE("Codec config of %u bytes refused, %zu buffers of %zu bytes kept.", stream.len, buffers, bytes);
        return false;
    }
    // The old set is cleared only once the new buffer is known to fit, so a refused buffer leaves
    // the previous set for recovery.
    if (codecConfigSetClosed) {
        codecConfigCopies.clear();
        codecConfigBytes = 0;
        codecConfigSetClosed = false;
    }
    codecConfigCopies.push_back(copyStream(stream));
    codecConfigBytes += stream.len;
    return true;
}

// Hands the head input buffer back to the client; callers check that the queue is not empty.
void ZvVideoDecoder::returnInputBuffer(std::list<BufferInfo*>& inQueue)
{
    BufferInfo* inInfo = inQueue.front();
    inQueue.erase(inQueue.begin());
    inInfo->mOwnedByUs = false;
    notifyEmptyBufferDone(inInfo->mHeader);
}

// Each pass either flushes after EOS, retries a held packet, creates the channel, or sends one
// input buffer and drains frames. It stops when there is nothing to act on, no output buffer is
// free, or an output port change is under way.
void ZvVideoDecoder::onQueueFilled(OMX_U32 /*portIndex*/)
{
    if (signalledError) {
        ALOGE("Signalled error!");
        return;
    }
    const uint32_t codecType = findDecoderType(componentName.c_str());
    std::list<BufferInfo*>& inQueue = getPortQueue(kInputPortIndex);
    std::list<BufferInfo*>& outQueue = getPortQueue(kOutputPortIndex);

    for (;;) {
        // An EOS flush or a held packet can proceed with no input queued.
        if (eosState != kEosPending && headerChanged != kHeaderChanged && inQueue.empty()) return;
        if (outQueue.empty() || mOutputPortSettingsChange != NONE) return;

        // Stopping the channel lets the library hand out its remaining frames; receiveFrames
        // drains them until the library reports end of stream.
        if (eosState == kEosPending) {
            ALOGD("It has reached EOS, need to flush frames.");
            if (channel != 0) zmppDecStop(channel);
            receiveFrames(outQueue, kOutputPortIndex);
            return;
        }

        if (headerChanged == kHeaderChanged) {
            if (sdkLog) ALOGD("It should receive frame again while header changed.");
            receiveFrames(outQueue, kOutputPortIndex);
            // Still set means the library has not yet run out of old frames; the loop waits for
            // more output buffers.
            if (headerChanged == kHeaderChanged) return;
            // The change is resolved: the held packet waits until the output
            // port has been reconfigured (checked at the top).
            continue;
        }

        // Created lazily on the first input; a failure is reported once, then every later call
        // returns at the top.
        if (channel == 0 && initDecoder() != OK) {
            ALOGE("Failed to initialize decoder");
            notify(OMX_EventError, OMX_ErrorUnsupportedSetting, 0, nullptr);
            signalledError = true;
            return;
        }

        if (inQueue.empty()) return;
        BufferInfo* inInfo = inQueue.front();
        if (inInfo == nullptr) {
            ALOGE("inInfo is null!");
            return;
        }
        OMX_BUFFERHEADERTYPE* inHeader = inInfo->mHeader;
        if (inHeader == nullptr) {
            ALOGE("inHeader is null!");
            return;
        }

        // EOS is noted now but acted on at the next pass, after this buffer has been sent.
        if (inHeader->nFlags & OMX_BUFFERFLAG_EOS) {
            ALOGD("inHeader flag is EOS!");
            eosState = kEosPending;
        }
        if (sdkLog) {
            ALOGD("onQueueFilled input data ptr %p, len %d, flag %d, timeStamp %lld.", inHeader->pBuffer,
                  inHeader->nFilledLen, inHeader->nFlags, static_cast<long long>(inHeader->nTimeStamp));
        }

        if (inHeader->pBuffer != nullptr) {
            const bool isConfig = (inHeader->nFlags & OMX_BUFFERFLAG_CODECCONFIG) != 0;
            zmppStream stream = {};
            // The stream starts at nOffset within the buffer; the OMX timestamp becomes the pts
            // unchanged.
            stream.stream = reinterpret_cast<uintptr_t>(inHeader->pBuffer + inHeader->nOffset);
            stream.len = inHeader->nFilledLen;
            stream.pts = static_cast<uint64_t>(inHeader->nTimeStamp);
            // Every input buffer is dumped before the configuration check, including ones refused
            // below.
            if (dumpStream) dumpInputStreamToFile(zvomx::kStreamDumpPath, &stream);
            if (!keepCodecConfig(stream, isConfig)) {
                // Neither kept nor sent: the channel never holds configuration
                // that a lost stream configuration could not restore.
                notify(OMX_EventError, OMX_ErrorInsufficientResources, 0, nullptr);
                returnInputBuffer(inQueue);
                receiveFrames(outQueue, kOutputPortIndex);
                continue;
            }

            zmppVideoInfo info = {};
            // A result of 0 updates the display size, preferring the crop when valid: coded
            // 1920x1088 with crop 1920x1080 gives 1920x1080.
            if (zmppDecGetVideoInfo(&stream, codecType, &info) == 0) {
                ALOGD("video size %d x %d, crop %d x %d.\n", info.width, info.height, info.cropWidth, info.cropHeight);
                if (info.cropValid != 0) {
                    displayWidth = info.cropWidth;
                    displayHeight = info.cropHeight;
                } else {
                    displayWidth = info.width;
                    displayHeight = info.height;
                }
            }

            const int32_t result = zmppDecSendStream(channel, &stream, kTimeoutMs);
            if (result == ZMPP_OK) {
                // A data packet at timestamp 0 is kept as the first packet, replayed after a
                // rebuild when no configuration was kept.
                if (inHeader->nTimeStamp == 0 && !isConfig) firstPacketCopy = copyStream(stream);
                // The first data packet closes the configuration set, so the next configuration
                // buffer starts a new one.
                if (!isConfig) codecConfigSetClosed = true;
                bool portWillReset = false;
                // Reports the display size to the base class; a resulting port change stops the
                // loop at the top.
                ZvVideoDecoderOMXComponent::handlePortSettingsChange(
                    &portWillReset, displayWidth, displayHeight, OMX_COLOR_FormatYUV420SemiPlanar, kCropUnSet, false);
                returnInputBuffer(inQueue);
            } else if (result == ZMPP_WARN_RESEND_STREAM) {
                // Held at the head of the queue and sent again once the change is resolved.
                headerChanged = kHeaderChanged;
            } else if (result == ZMPP_ERR_LOST_STREAM_CONFIG) {
                // With nothing kept, only a packet at timestamp 0 rebuilds the channel and replays
                // the first packet; a later packet is dropped. With configuration kept, every kept
                // buffer is resent before this packet.
                if (codecConfigCopies.empty()) {
                    if (inHeader->nTimeStamp == 0) {
                        resetDecoder();
                        if (firstPacketCopy != nullptr) sendStream(firstPacketCopy->stream);
                    }
                } else {
                    for (const auto& copy : codecConfigCopies) sendStream(copy->stream);
                    sendStream(stream);
                }
                returnInputBuffer(inQueue);
            } else {
                // Any other result drops the packet: its buffer goes back without being decoded.
                returnInputBuffer(inQueue);
            }
        }
        // Frames are drained after every pass that handled a packet.
        receiveFrames(outQueue, kOutputPortIndex);
    }
}

// Fills output buffers with decoded frames until none is free, the library asks for more data,
// reports end of stream or another result, or the output port is being disabled.
void ZvVideoDecoder::receiveFrames(std::list<BufferInfo*>& outQueue, OMX_U32 /*portIndex*/)
{
    for (;;) {
        if (outQueue.empty() || mOutputPortSettingsChange == AWAITING_DISABLED || channel == 0) return;
        BufferInfo* outInfo = outQueue.front();
        OMX_BUFFERHEADERTYPE* outHeader = outInfo->mHeader;
        // Reset before each attempt, so a buffer returned at EOS carries no stale timestamp or
        // offset.
        outHeader->nFlags = 0;
        outHeader->nTimeStamp = 0;
        outHeader->nOffset = 0;

        zmppFrame frame = {};
        zmppDecReceiveOption option = {};
        // The library writes the picture into the header's own memory; mode and flags of 1 go with
        // that request.
        if (!nativeBuffers) {
            frame.data = reinterpret_cast<uintptr_t>(outHeader->pBuffer);
            option.mode = 1;
            option.flags = 1;
        } else {
            // pBuffer holds a native handle here; plane 0's physical address is read by value from
            // the packed record. A handle failing the header check, or with no address, leaves
            // planes[0] at 0 and the receive goes ahead.
            const auto* handle =
                zvgfx::gralloc_handle_cast(reinterpret_cast<const native_handle_t*>(outHeader->pBuffer));
            const uint64_t address = handle != nullptr ? uint64_t{handle->paddr} : 0;
            if (address == 0) {
                ALOGE("Native buffer, but gpu mem addr is 0!");
            } else {
                frame.planes[0] = address;
            }
        }

        const int32_t result = zmppDecReceiveFrame(channel, &frame, &option, kTimeoutMs);
        if (sdkLog) {
            ALOGD("Receive frame ret %d, size %d, width %d, height %d, pts %lld, frame type %d.", result,
                  frame.dataSize, frame.width, frame.height, static_cast<long long>(frame.pts), frame.frameType);
        }

        if (result == ZMPP_OK) {
            if (dumpOut) {
                // Native buffers pass null data, which the dump skips.
                dumpOutputBufferToFile(zvomx::kFrameDumpPath, nativeBuffers ? nullptr : outHeader->pBuffer,
                                       outHeader->nAllocLen, frame.cropWidth, frame.cropHeight);
            }
            // The frame goes back to the library as soon as it is received; a failure is only
            // logged.
            const int32_t released = zmppDecReleaseFrame(channel, &frame, kTimeoutMs);
            if (released < 0) ALOGE("Release frame error %d.", released);
            // The port's dimensions are bounded, so this fits 32 bits.
            outHeader->nFilledLen = static_cast<OMX_U32>(uint64_t{outputBufferWidth()} * outputBufferHeight() * 3 / 2);
            outHeader->nTimeStamp = static_cast<OMX_TICKS>(frame.pts);
            outQueue.erase(outQueue.begin());
            outInfo->mOwnedByUs = false;
            notifyFillBufferDone(outHeader);
            continue;
        }
        // No more frames while a packet is held means the old sequence is drained: the port change
        // is reported and headerChanged cleared, so onQueueFilled resends the packet once the port
        // is reconfigured.
        if (result == ZMPP_WARN_MORE_DATA) {
            if (headerChanged == kHeaderChanged) {
                if (sdkLog) ALOGD("Receive frame over while header changed, need to change port settings.");
                bool portWillReset = false;
                ZvVideoDecoderOMXComponent::handlePortSettingsChange(
                    &portWillReset, displayWidth, displayHeight, OMX_COLOR_FormatYUV420SemiPlanar, kCropUnSet, false);
                headerChanged = 0;
            }
            return;
        }
        // Returns an empty buffer flagged EOS and tears down the channel, so the next input builds
        // a fresh one.
        if (result == ZMPP_WARN_EOS) {
            outHeader->nFilledLen = 0;
            outHeader->nFlags = OMX_BUFFERFLAG_EOS;
            outQueue.erase(outQueue.begin());
            outInfo->mOwnedByUs = false;
            notifyFillBufferDone(outHeader);
            deInitDecoder();
            eosState = 0;
            return;
        }
        // Any other result stops draining until the next call.
        return;
    }
}

// A flush of the input port rebuilds the channel and forgets a pending EOS; output port flushes
// change nothing here.
void ZvVideoDecoder::onPortFlushCompleted(OMX_U32 portIndex)
{
    ALOGD("onPortFlushCompleted, portIndex %d.", portIndex);
    if (portIndex == kInputPortIndex) {
        resetDecoder();
        eosState = 0;
    }
}

// The channel goes away; kept configuration stays for recovery, but the next configuration starts
// a new set.
void ZvVideoDecoder::onReset()
{
    ALOGD("onReset.");
    deInitDecoder();
    eosState = 0;
}

// Reports the current display size to the base class and returns whether that will reset the
// output port.
bool ZvVideoDecoder::handlePortSettingsChange()
{
    bool portWillReset = false;
    ZvVideoDecoderOMXComponent::handlePortSettingsChange(&portWillReset, displayWidth, displayHeight,
                                                         OMX_COLOR_FormatYUV420SemiPlanar, kCropUnSet, false);
    return portWillReset;
}

// Reports the output buffer's current width and height instead of the display size; always returns
// 0.
int ZvVideoDecoder::handleSequenceChange(bool& portWillReset)
{
    ZvVideoDecoderOMXComponent::handlePortSettingsChange(&portWillReset, outputBufferWidth(), outputBufferHeight(),
                                                         OMX_COLOR_FormatYUV420SemiPlanar, kCropUnSet, false);
    return 0;
}

// Always returns 0.
int ZvVideoDecoder::handleExtradata() { return 0; }

// Appends the stream's bytes to the dump; an open failure is logged and decoding goes on.
void ZvVideoDecoder::dumpInputStreamToFile(const char* path, const zmppStream* stream)
{
    const int fd = openDump(path, &dumpStreamFirst);
    if (fd < 0) {
        ALOGE("open input stream file %s failed!", path);
        return;
    }
    writeAll(fd, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(stream->stream)), stream->len);
    ::close(fd);
}

// Writes one 4:2:0 picture of the crop size: 1920x1080 is 3110400 bytes, written only when the
// buffer holds at least that many. Null data, from native buffers, is skipped.
void ZvVideoDecoder::dumpOutputBufferToFile(const char* path, const uint8_t* data, size_t available, uint32_t width,
                                            uint32_t height)
{
    const uint64_t size = uint64_t{width} * height * 3 / 2;
    // Only a picture in the output buffer's own memory is read, and no more
    // of it than the buffer holds.
    if (data == nullptr || size > UINT32_MAX || size > available) {
        ALOGE("dump of a %u x %u frame skipped: not in the buffer's memory.", width, height);
        return;
    }
    const int fd = openDump(path, &dumpOutFirst);
    if (fd < 0) {
        ALOGE("open out file %s failed!", path);
        return;
    }
    writeAll(fd, data, static_cast<size_t>(size));
    ::close(fd);
}

}  // namespace android

// The library's factory: the plugin looks it up by its C++ name.
__attribute__((visibility("default"))) android::ZvOMXComponent* createOMXComponent(const char* name,
                                                                                   const OMX_CALLBACKTYPE* callbacks,
                                                                                   OMX_PTR appData,
                                                                                   OMX_COMPONENTTYPE** component)
{
    // Forwards to ZvVideoDecoder::create, which returns null for an unknown or null name.
    return android::ZvVideoDecoder::create(name, callbacks, appData, component);
}
