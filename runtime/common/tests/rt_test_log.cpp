/*
 * Binds the runtime's logger, then finds the recording library's take function and drains its
 * captured text as lines. BindRecordingLogger must succeed before TakeLogLines returns anything,
 * since the shared g_take links them; LinesWith filters the result.
 */
#include "rt_test_log.h"

#include <dlfcn.h>

#include <cstdlib>
#include <sstream>

#include "rt_log.h"

namespace rt_test {

namespace {
typedef char* (*take_fn)(void);
take_fn g_take = nullptr;
}  // namespace

bool BindRecordingLogger()
{
    if (g_take != nullptr) {
        return true;
    }
    if (rt_logger_bind() != 0) {
        return false;
    }
    // RTLD_NOLOAD makes dlopen succeed only if the library is already loaded, so dlclose just
    // drops the reference taken here.
    void* library = dlopen("libzvlog.so", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) {
        return false;
    }
    g_take = reinterpret_cast<take_fn>(dlsym(library, "zvlog_fake_take"));
    dlclose(library);
    return g_take != nullptr;
}

std::vector<std::string> TakeLogLines()
{
    std::vector<std::string> lines;
    if (g_take == nullptr) {
        return lines;
    }
    // A null result reads as empty text, giving no lines; the buffer is released with free.
    char* text = g_take();
    std::istringstream in(text != nullptr ? text : "");
    std::free(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& text)
{
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (l.find(text) != std::string::npos) {
            out.push_back(l);
        }
    }
    return out;
}

}  // namespace rt_test
