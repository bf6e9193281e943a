// The run as the lower folders see it: its settings, whether it goes on, the
// ways to end it, whether the workload command of a library run has ended,
// and the message outlet to a calling program. The application implements
// it and hands it to the data model, the converter and the collectors when
// it builds or initialises them; nothing below the application reaches the
// application object itself. Until a run is bound they see the detached run
// (DetachedRun()): default settings, never running, its outlet drops.
#pragma once

#include <string>

#include "profiler_settings.h"

// Process-wide flags of the profiler (set by the application).
extern bool gStartClient;  // program mode: set by the program entry
extern bool gWriteJson;    // keep records for the profile files
extern bool gSendMessage;  // queue records for a calling program

class CProfilerRun {
public:
    virtual ~CProfilerRun() = default;

    virtual const ProfilerSettings& Settings() const = 0;
    virtual const CStopToken& StopToken() const = 0;
    bool IsRunning() const { return StopToken().IsRunning(); }

    // Ends the run: the keep-going flag drops and waiters wake.
    virtual void RequestStop() = 0;
    // Ends the run for a fault a collector cannot go on from; the first code
    // is kept.
    virtual void EndRun(int code) = 0;
    // Ends the run as a failure.
    virtual void FailRun() = 0;
    // Whether the workload command of a library run has ended (or the run was
    // stopped).
    virtual bool CmdDone() const = 0;
    // The main loop's pass in timeline mode: the conversion of a profile file
    // the run names; 0, or -1 when the conversion failed.
    virtual int TimelinePass() = 0;

    // The message outlet: a record text (after an 8-byte head) for the calling
    // program's queue; SendOnce passes it on only when messages are sent.
    virtual int SendOnce(char* buffer, int length) = 0;
    virtual int SendToMesgQueue(std::string& text) = 0;
};

// The run nothing is bound to: the settings of a default record, never
// running, nothing to end, an outlet that takes nothing.
CProfilerRun& DetachedRun();
