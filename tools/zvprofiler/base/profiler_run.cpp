// The process-wide flags and the detached run.
#include "profiler_run.h"

bool gStartClient = false;
bool gWriteJson = false;
bool gSendMessage = false;

namespace {

// Answers as an application that was never started does.
class CDetachedRun final : public CProfilerRun {
public:
    const ProfilerSettings& Settings() const override { return m_settings; }
    const CStopToken& StopToken() const override { return m_stop; }
    void RequestStop() override {}
    void EndRun(int) override {}
    void FailRun() override {}
    bool CmdDone() const override { return false; }
    int TimelinePass() override { return 0; }
    int SendOnce(char*, int) override { return gSendMessage ? -1 : 0; }
    int SendToMesgQueue(std::string&) override { return -1; }

private:
    const ProfilerSettings m_settings{};
    const CStopToken m_stop{};
};

}  // namespace

CProfilerRun& DetachedRun()
{
    static CDetachedRun* const run = new CDetachedRun;  // outlives every thread that reads it
    return *run;
}
