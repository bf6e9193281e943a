// The product plugin with the decoder component library it finds under the
// build's vendor root: the three decoders are made from one load of the
// library, brought up with their ports' buffers and destroyed.
#include <omx_harness.h>

#include <link.h>

#include <gtest/gtest.h>
#include <zv_android_log.h>

#include <vector>
#include <memory>
#include <string>

namespace {

using zvomx::Component;
using zvomx::PluginLibrary;

// Loaded objects whose path ends with the component library's name.
int componentLibraryLoads()
{
    int count = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const std::string name = "/libZv_OMX_VideoDec_HW.so";
            if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0) {
                ++*static_cast<int*>(data);
            }
            return 0;
        },
        &count);
    return count;
}

TEST(OmxPluginDecoder, MakesEveryDecoderFromOneLoadAndBringsItUp)
{
    PluginLibrary library(ZV_PLUGIN_PRODUCT);
    ASSERT_NE(library.plugin(), nullptr) << library.error();
    zvtest::AndroidLogCapture log;
    std::vector<std::unique_ptr<Component>> components;
    for (const std::string& name : library.componentNames()) {
        components.push_back(std::make_unique<Component>(library.plugin()));
        ASSERT_EQ(components.back()->create(name.c_str()), OMX_ErrorNone) << name;
        EXPECT_STREQ(components.back()->object()->name(), name.c_str());
    }
    ASSERT_EQ(components.size(), 3u);
    EXPECT_EQ(componentLibraryLoads(), 1);

    Component& h264 = *components[0];
    OMX_PARAM_PORTDEFINITIONTYPE in;
    ASSERT_EQ(h264.portDefinition(0, &in), OMX_ErrorNone);
    EXPECT_EQ(in.nBufferCountActual, 16u);
    EXPECT_EQ(in.nBufferSize, 1920u * 1080u * 3u);
    EXPECT_EQ(h264.start(), OMX_ErrorNone);
    EXPECT_EQ(h264.state(), OMX_StateExecuting);
    EXPECT_EQ(h264.stop(), OMX_ErrorNone);

    for (auto& component : components) {
        EXPECT_EQ(component->destroy(), OMX_ErrorNone);
    }
    for (const auto& line : log.lines()) {
        EXPECT_NE(line.priority, ANDROID_LOG_FATAL) << line.text;
    }
    // Loaded with RTLD_NODELETE: still mapped once.
    EXPECT_EQ(componentLibraryLoads(), 1);
}

}  // namespace
