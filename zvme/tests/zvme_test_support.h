// Helpers of the libzvme tests: the stand-in codec libraries' records of
// calls, parameter records to start from, and byte patterns.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zmpp_standin.h"
#include "zvme.h"

namespace zvme_test {

// Every call a stand-in recorded, oldest first.
inline std::vector<zmppStandinCall> decCalls()
{
    std::vector<zmppStandinCall> calls(zmppDecStandinCallCount());
    for (uint32_t i = 0; i < calls.size(); ++i) zmppDecStandinGetCall(i, &calls[i]);
    return calls;
}
inline std::vector<zmppStandinCall> encCalls()
{
    std::vector<zmppStandinCall> calls(zmppEncStandinCallCount());
    for (uint32_t i = 0; i < calls.size(); ++i) zmppEncStandinGetCall(i, &calls[i]);
    return calls;
}

// The calls of one function, oldest first.
inline std::vector<zmppStandinCall> callsOf(const std::vector<zmppStandinCall>& all, const std::string& function)
{
    std::vector<zmppStandinCall> out;
    for (const auto& c : all)
        if (function == c.function) out.push_back(c);
    return out;
}

// How many log lines taken now contain the text.
template <typename Capture>
size_t containing(Capture& log, const std::string& part)
{
    size_t n = 0;
    for (const auto& l : log.take())
        if (l.text.find(part) != std::string::npos) ++n;
    return n;
}

inline void resetStandins()
{
    zmppDecStandinReset();
    zmppEncStandinReset();
}

inline void script(bool decoder, const char* function, std::vector<int32_t> results)
{
    if (decoder) {
        zmppDecStandinScript(function, results.data(), static_cast<uint32_t>(results.size()));
    } else {
        zmppEncStandinScript(function, results.data(), static_cast<uint32_t>(results.size()));
    }
}

// A record filled with a pattern that differs in every byte of interest.
template <typename T>
T patterned(uint8_t seed)
{
    T t;
    auto* b = reinterpret_cast<uint8_t*>(&t);
    for (size_t i = 0; i < sizeof t; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + 1);
    return t;
}

inline zvmeDecChannelParam decParam(uint32_t codecType = ZVME_CODEC_DEC_H264)
{
    zvmeDecChannelParam p;
    std::memset(&p, 0, sizeof p);
    p.codecType = codecType;
    p.sourceMode = 1;
    p.decodeMode = 2;
    p.pixelFormat = 3;
    p.extraBufferNumber = 4;
    p.coreMode = 5;
    p.memoryMode = 6;
    p.outputAlign = 64;
    p.apiMode = 7;
    return p;
}

inline zvmeEncChannelParam encParam(uint32_t codecType = ZVME_CODEC_ENC_HEVC, uint32_t outbufNum = 4)
{
    zvmeEncChannelParam p;
    std::memset(&p, 0, sizeof p);
    p.codecType = codecType;
    p.coreMode = 1;
    p.outbufNum = outbufNum;
    if (codecType == ZVME_CODEC_ENC_JPEG) {
        p.jpegConfig.codingWidth = 640;
        p.jpegConfig.codingHeight = 480;
    } else {
        p.videoConfig.width = 1920;
        p.videoConfig.height = 1080;
        p.videoConfig.frameRate.numerator = 30;
        p.videoConfig.frameRate.denominator = 1;
    }
    return p;
}

// A frame an application hands the encoder.
inline zvmeFrame inputFrame(uint64_t pts)
{
    zvmeFrame f;
    std::memset(&f, 0, sizeof f);
    f.data = 0x10000000 + pts;
    f.dataSize = 1920 * 1080 * 3 / 2;
    f.width = 1920;
    f.height = 1080;
    f.pts = pts;
    return f;
}

// A bitstream an application hands the decoder.
inline zvmeStream inputStream(uint64_t pts, const void* bytes = "\0\0\0\1\x67", uint32_t len = 5)
{
    zvmeStream s;
    std::memset(&s, 0, sizeof s);
    s.stream = reinterpret_cast<uintptr_t>(bytes);
    s.len = len;
    s.pts = pts;
    return s;
}

}  // namespace zvme_test
