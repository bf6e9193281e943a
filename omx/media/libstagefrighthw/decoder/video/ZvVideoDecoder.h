// The hardware video decoder component: H.264, HEVC and VP9 decoded on the
// card's decoder cores through one channel of the decoder library
// libzmpp-dec. It opens the card's video node, binds the accelerator
// runtime for the library, sends the client's compressed input buffers and
// receives decoded frames straight into the client's output buffers (their
// memory, or the device address of their graphics buffers).
#pragma once

#include <utils/Errors.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ZvVideoDecoderOMXComponent.h"
#include "zmpp_types.h"

namespace android {

struct ZvVideoDecoder : public ZvVideoDecoderOMXComponent {
    // The component for `name` (matched without regard to case), or null for
    // a name that names none.
    static ZvOMXComponent* create(const char* name, const OMX_CALLBACKTYPE* callbacks, OMX_PTR appData,
                                  OMX_COMPONENTTYPE** component);

    ZvVideoDecoder(const char* name, const char* role, OMX_VIDEO_CODINGTYPE codingType,
                   const CodecProfileLevel* profileLevels, size_t numProfileLevels, const OMX_CALLBACKTYPE* callbacks,
                   OMX_PTR appData, OMX_COMPONENTTYPE** component);

    OMX_ERRORTYPE getExtensionIndex(const char* name, OMX_INDEXTYPE* index) override;

    // The decoder library's codec code for a component name: 1 H.264, 2 HEVC,
    // 4 VP9; an unknown name logs and gives H.264.
    static uint32_t findDecoderType(const char* name);

    // Handed to the decoder library when its verbose log is on.
    static void logCallback(void* context, int level, const char* tag, const char* file, const char* function, int line,
                            const char* message);

protected:
    ~ZvVideoDecoder() override;

    void onQueueFilled(OMX_U32 portIndex) override;
    void onPortFlushCompleted(OMX_U32 portIndex) override;
    void onReset() override;

private:
    // A copy of an input stream with its own bytes.
    struct StreamCopy {
        zmppStream stream;
        std::vector<uint8_t> bytes;
    };

    status_t initDecoder();
    void deInitDecoder();
    void resetDecoder();
    int openRuntime(zmppRuntimeInstance* runtime);
    void closeRuntime(zmppRuntimeInstance* runtime);
    void receiveFrames(std::list<BufferInfo*>& outQueue, OMX_U32 portIndex);
    void searchDevice();
    bool handlePortSettingsChange();
    int handleSequenceChange(bool& portWillReset);
    int handleExtradata();
    void dumpInputStreamToFile(const char* path, const zmppStream* stream);
    void dumpOutputBufferToFile(const char* path, const uint8_t* data, size_t available, uint32_t width,
                                uint32_t height);

    // Releases what a failed initialisation holds and answers UNKNOWN_ERROR.
    status_t failInit();
    void sendStream(const zmppStream& stream);
    // Keeps a copy of a configuration buffer for recovery; false when the
    // set kept would grow past its bounds (the buffer is then refused).
    bool keepCodecConfig(const zmppStream& stream, bool isConfig);
    void returnInputBuffer(std::list<BufferInfo*>& inQueue);
    static std::unique_ptr<StreamCopy> copyStream(const zmppStream& stream);

    zmppHandle channel = 0;
    char* devicePath = nullptr;
    int deviceFd = -1;
    zmppRuntimeInstance runtime = {};
    std::string componentName;
    std::list<std::unique_ptr<StreamCopy>> codecConfigCopies;
    size_t codecConfigBytes = 0;  // of the copies kept
    // A decoded packet was sent or the channel was torn down (end of stream,
    // a flush of the input port, a reset) since the last configuration
    // buffer: the next configuration buffer starts a new set.
    bool codecConfigSetClosed = false;
    std::unique_ptr<StreamCopy> firstPacketCopy;
    bool signalledError = false;
    int32_t headerChanged = 0;
    bool sdkLog = false;
    bool dumpOut = false;
    bool dumpOutFirst = false;
    bool dumpStream = false;
    bool dumpStreamFirst = false;
    int32_t eosState = 0;
};

}  // namespace android
