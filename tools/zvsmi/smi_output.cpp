/*
 * Tracks whether zvsmi's standard output has failed, reports that failure or a library that cannot
 * be loaded on standard error, and runs the live monitor dashboard. ReportOutputFailure prints at
 * most one line, adding the text of g_nOutputErrno when it is not 0. The exit handler calls it
 * only when OutputFailed finds a failure. RunMonitorDashboard reads the JSON and loop flags of the
 * device selection, and its pause ends the monitor once output fails or PauseUnlessStopped returns
 * false.
 */
#include "smi_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "smi_device_select.h"
#include "smi_signal.h"
#include "zvtools_console.h"
#include "zvtools_zvcc.h"

namespace smi {

namespace {

int g_nOutputErrno = 0;  // errno of the first failed write, 0 when unknown
// Set by the first ReportOutputFailure call, so a later call from the exit handler prints nothing.
bool g_bReported = false;

}  // namespace

bool OutputFailed() { return zvtools::StandardOutputFailed(g_nOutputErrno); }

void ReportOutputFailure()
{
    if (g_bReported) return;
    g_bReported = true;
    std::fprintf(stderr, "zvsmi: writing the standard output failed%s%s\n", g_nOutputErrno != 0 ? ": " : "",
                 g_nOutputErrno != 0 ? std::strerror(g_nOutputErrno) : "");
    std::fflush(stderr);
}

bool ReportLibraryLoadFailure(const char* command)
{
    const zvtools::LibraryLoadError& e = zvtools::LastLibraryLoadError();
    if (!e.failed()) return false;
    // Both stdout streams are flushed first, so the error line follows whatever was already
    // written.
    std::cout.flush();
    std::fflush(stdout);
    std::fprintf(stderr, "zvsmi: %s needs %s, which cannot be loaded: %s\n", command, e.library.c_str(),
                 e.reason.c_str());
    std::fflush(stderr);
    return true;
}

void ReportOutputFailureAtExit()
{
    std::atexit([] {
        if (OutputFailed()) ReportOutputFailure();
    });
}

int RunMonitorDashboard(const std::vector<std::string>& header, std::function<std::vector<std::string>(int)> producer)
{
    const CSmiDeviceSelect* sel = SmiDeviceSelect();
    zvtools::DashboardView view;
    view.pageMarkers = !sel->bJson;
    // Screen clearing needs plain mode and isatty returning 1; output to a pipe or a file gets
    // page markers only.
    view.clearScreen = !sel->bJson && ::isatty(STDOUT_FILENO) == 1;
    // A pause ends the monitor when a stop was asked for or nothing can be
    // written any more.
    auto pause = [](unsigned int seconds) {
        return !OutputFailed() && PauseUnlessStopped(seconds);
    };
    return zvtools::zvtoolsTerminalDashboard(header, std::move(producer), 1, sel->bLoop, &zvtools::TerminalRows, pause,
                                             view);
}

}  // namespace smi
