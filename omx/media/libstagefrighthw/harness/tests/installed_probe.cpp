// zv_installed_probe [--chdir FOLDER] PLUGIN: a program of an installed tree,
// for the install check (scripts/check_install.sh), which copies it into
// <prefix>/bin: its run path then names the installed lib/. With --chdir it
// first leaves the working folder it was started in for FOLDER (the
// libraries it links are loaded by then, perhaps through a LD_LIBRARY_PATH
// entry relative to the folder it left). It loads the HAL modules through
// hw_get_module and a decoder through the plugin PLUGIN, feeds the decoder
// streams with the stream dump switched on, and prints what it found:
//   hardware <file of libzvhardware.so, as the loader named it>
//   gralloc <file of the module>
//   hwcomposer <file of the module>
//   decoder <file of the component library>
//   runtime <file of the runtime the decoder bound>
//   frames <output buffers that came back with data>
// A step that fails prints a "failed:" line (the module's and the decoder's
// steps are independent); the program then ends with status 1.
#include <cutils/properties.h>
#include <dlfcn.h>
#include <hardware/hardware.h>
#include <link.h>
#include <omx_harness.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The file of the loaded object that holds `address`.
std::string ObjectOf(const void* address)
{
    Dl_info info{};
    return dladdr(address, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "(unknown)";
}

// Files of the loaded objects whose name ends with `name`.
std::vector<std::string> Loaded(const std::string& name)
{
    struct Search {
        std::string name;
        std::vector<std::string> files;
    } search{"/" + name, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string file = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (file.size() >= s->name.size() &&
                file.compare(file.size() - s->name.size(), s->name.size(), s->name) == 0)
                s->files.push_back(file);
            return 0;
        },
        &search);
    return search.files;
}

int Fail(const char* what)
{
    std::printf("failed: %s\n", what);
    return 1;
}

int Modules()
{
    int failed = 0;
    for (const char* id : {"gralloc", "hwcomposer"}) {
        const hw_module_t* module = nullptr;
        if (hw_get_module(id, &module) != 0 || module == nullptr) {
            failed += Fail((std::string("hw_get_module(\"") + id + "\")").c_str());
        } else {
            std::printf("%s %s\n", id, ObjectOf(module).c_str());
        }
    }
    return failed;
}

int Decoder(const char* plugin)
{
    zvomx::PluginLibrary library(plugin);
    if (library.plugin() == nullptr) return Fail(library.error().c_str());
    property_set("zv.video.dump.stream", "1");
    zvomx::Component decoder(library.plugin());
    if (decoder.create("OMX.zv.h264.decoder") != OMX_ErrorNone) return Fail("the decoder's creation");
    for (const std::string& file : Loaded("libZv_OMX_VideoDec_HW.so")) std::printf("decoder %s\n", file.c_str());
    if (decoder.start() != OMX_ErrorNone || decoder.queueOutputs() != OMX_ErrorNone) return Fail("the decoder's start");

    // Streams fed while the client holds an input buffer (at most eight), until
    // a frame comes back (the output port reconfigured when the stream's size
    // asks for it) or the decoder reports an error; at most ten seconds.
    const std::vector<uint8_t> stream(300, 0x5a);
    int fed = 0;
    size_t frames = 0;
    bool error = false;
    for (int i = 0; i < 1000 && frames == 0 && !error; ++i) {
        if (fed < 8 && decoder.heldInputs() > 0) {
            if (decoder.queueInput(stream.data(), stream.size(), fed * 33000) != OMX_ErrorNone) return Fail("an input");
            ++fed;
        }
        for (const zvomx::Output& out : decoder.takeOutputs()) frames += out.filledLen != 0 ? 1 : 0;
        for (const zvomx::Event& e : decoder.takeEvents()) {
            error |= e.event == OMX_EventError;
            if (e.event == OMX_EventPortSettingsChanged &&
                decoder.reconfigureOutput(zvomx::Component::Buffers::PLAIN) != OMX_ErrorNone)
                return Fail("the output port's reconfiguration");
        }
        if (frames == 0 && !error) usleep(10000);
    }
    for (const std::string& file : Loaded("libzvccrt.so")) std::printf("runtime %s\n", file.c_str());
    std::printf("frames %zu\n", frames);
    const bool stopped = decoder.stop() == OMX_ErrorNone && decoder.destroy() == OMX_ErrorNone;
    if (error) return Fail("the decoder reported an error");
    if (frames == 0) return Fail("no frame came back");
    return stopped ? 0 : Fail("the decoder's stop");
}

}  // namespace

int main(int argc, char** argv)
{
    const bool leave = argc == 4 && std::string(argv[1]) == "--chdir";
    if (argc != 2 && !leave) {
        std::fprintf(stderr, "usage: zv_installed_probe [--chdir FOLDER] PLUGIN\n");
        return 2;
    }
    if (leave && chdir(argv[2]) != 0) {
        std::perror(argv[2]);
        return 2;
    }
    for (const std::string& file : Loaded("libzvhardware.so")) std::printf("hardware %s\n", file.c_str());
    const int failed = Modules() + Decoder(argv[argc - 1]);
    return failed != 0 ? 1 : 0;
}
