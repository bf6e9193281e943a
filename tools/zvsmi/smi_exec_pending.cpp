// Commands whose work is not part of this build yet: they say so and fail.
// A command that gets its real ExecCmd moves it to its own source file.
#include <cstdio>

#include "smi_tasks.h"

namespace {

[[maybe_unused]] int NotAvailable()  // no command is left without its own ExecCmd
{
    std::printf("[Function Error] Do not support to run this command.\n");
    return -1;
}

}  // namespace

