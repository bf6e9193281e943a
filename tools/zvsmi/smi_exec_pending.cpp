// Commands whose work is not part of this build yet: they say so and fail.
// A command that gets its real ExecCmd moves it to its own source file.
#include <cstdio>

#include "smi_tasks.h"

namespace {

int NotAvailable()
{
    std::printf("[Function Error] Do not support to run this command.\n");
    return -1;
}

}  // namespace

int CVGpuMonitor::ExecCmd(std::vector<std::string>&) { return NotAvailable(); }
