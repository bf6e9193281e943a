// The OMX video decoder component (its library from the vendor root, as the
// plugin loads it) over the instant stand-in decoder library (a frame per
// call, nothing recorded), under the card simulator with the real runtime:
//   BM_BufferPair  one output buffer handed over and one input buffer
//                  emptied, which the component turns into the library's
//                  video-information query, send, receive and release and
//                  gives both buffers back; in batches alternating with the
//                  same library calls made directly (added_us, direct_us).
// Log lines are formatted as on a device but go nowhere.
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <OMX_Component.h>
#include <OMX_Core.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "zmpp_dec.h"
#include "zmpp_standin.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;
const uint8_t kBitstream[64] = {0, 0, 0, 1, 0x67};

using Factory = void* (*)(const char*, const OMX_CALLBACKTYPE*, OMX_PTR, OMX_COMPONENTTYPE**);

// What the component gave back since the last look.
struct Returned {
    OMX_BUFFERHEADERTYPE* input = nullptr;
    OMX_BUFFERHEADERTYPE* output = nullptr;
    int events = 0;
};

OMX_ERRORTYPE onEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR)
{
    ++static_cast<Returned*>(app)->events;
    return OMX_ErrorNone;
}
OMX_ERRORTYPE onEmptyDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h)
{
    static_cast<Returned*>(app)->input = h;
    return OMX_ErrorNone;
}
OMX_ERRORTYPE onFillDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h)
{
    static_cast<Returned*>(app)->output = h;
    return OMX_ErrorNone;
}
const OMX_CALLBACKTYPE kCallbacks = {&onEvent, &onEmptyDone, &onFillDone};

void discard(const __android_logger_data*, const char*) {}

// An executing H.264 component with buffers on both ports.
class Component {
public:
    bool start()
    {
        void* lib = dlopen(ZV_OMX_VENDOR_LIB_DIR "/libZv_OMX_VideoDec_HW.so", RTLD_NOW | RTLD_NODELETE);
        if (lib == nullptr) return false;
        auto factory = reinterpret_cast<Factory>(
            dlsym(lib, "_Z18createOMXComponentPKcPK16OMX_CALLBACKTYPEPvPP17OMX_COMPONENTTYPE"));
        if (factory == nullptr || factory("OMX.zv.h264.decoder", &kCallbacks, &returned, &handle) == nullptr)
            return false;
        if (handle->SendCommand(handle, OMX_CommandStateSet, OMX_StateIdle, nullptr) != OMX_ErrorNone) return false;
        for (OMX_U32 port = 0; port < 2; ++port) {
            OMX_PARAM_PORTDEFINITIONTYPE def;
            std::memset(&def, 0, sizeof def);
            def.nSize = sizeof def;
            def.nVersion.s.nVersionMajor = 1;
            def.nPortIndex = port;
            if (handle->GetParameter(handle, OMX_IndexParamPortDefinition, &def) != OMX_ErrorNone) return false;
            for (OMX_U32 i = 0; i < def.nBufferCountActual; ++i) {
                memory.emplace_back(new uint8_t[def.nBufferSize]);
                OMX_BUFFERHEADERTYPE* h = nullptr;
                if (handle->UseBuffer(handle, &h, port, nullptr, def.nBufferSize, memory.back().get()) != OMX_ErrorNone)
                    return false;
                (port == 0 ? input : output) = h;
            }
        }
        if (handle->SendCommand(handle, OMX_CommandStateSet, OMX_StateExecuting, nullptr) != OMX_ErrorNone)
            return false;
        std::memcpy(input->pBuffer, kBitstream, sizeof kBitstream);
        // The first pair opens the channel on the card.
        return pair();
    }

    // One output buffer handed over, one input buffer emptied; true when
    // both came back.
    bool pair()
    {
        returned.input = returned.output = nullptr;
        input->nFilledLen = sizeof kBitstream;
        input->nOffset = 0;
        input->nFlags = 0;
        input->nTimeStamp = ++pts;
        handle->FillThisBuffer(handle, output);
        handle->EmptyThisBuffer(handle, input);
        return returned.input == input && returned.output == output && output->nTimeStamp != 0;
    }

    OMX_COMPONENTTYPE* handle = nullptr;
    OMX_BUFFERHEADERTYPE* input = nullptr;
    OMX_BUFFERHEADERTYPE* output = nullptr;
    Returned returned;
    std::vector<std::unique_ptr<uint8_t[]>> memory;
    OMX_TICKS pts = 0;
};

Component* g_component = nullptr;

double microsPerPair(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / kBatch; }

void BM_BufferPair(benchmark::State& state)
{
    zmppHandle h = 0;
    zmppDecChannelParam param{};
    if (g_component == nullptr || zmppDecCreateChannel(&h, &param) != 0) {
        state.SkipWithError("set-up");
        return;
    }
    zmppStream stream{};
    stream.stream = reinterpret_cast<uintptr_t>(kBitstream);
    stream.len = sizeof kBitstream;
    zmppVideoInfo info{};
    zmppFrame frame{};
    zmppDecReceiveOption option{};
    Clock::duration directTime{}, componentTime{};
    bool ok = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            ok = zmppDecGetVideoInfo(&stream, 1, &info) == 0 && zmppDecSendStream(h, &stream, 60000) == 0 &&
                 zmppDecReceiveFrame(h, &frame, &option, 60000) == 0 && zmppDecReleaseFrame(h, &frame, 60000) == 0 &&
                 ok;
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) ok = g_component->pair() && ok;
        const auto t2 = Clock::now();
        directTime += t1 - t0;
        componentTime += t2 - t1;
    }
    if (!ok) state.SkipWithError("a call failed");
    const double n = static_cast<double>(state.iterations());
    state.counters["direct_us"] = microsPerPair(directTime) / n;
    state.counters["component_us"] = microsPerPair(componentTime) / n;
    state.counters["added_us"] = (microsPerPair(componentTime) - microsPerPair(directTime)) / n;
    zmppDecDestroyChannel(&h);
}
BENCHMARK(BM_BufferPair)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    __android_log_set_logger(&discard);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    zmppDecStandinSet("height", 1088);  // the stream's crop is the port's 1920 x 1080
    static Component component;
    if (component.start()) g_component = &component;
    zmppDecStandinInstant(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
