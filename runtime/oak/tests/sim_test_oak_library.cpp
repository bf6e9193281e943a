// The translation exports through the built libzvccrt.so, bound by name as
// a model compiler binds them.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "oak_sim.h"

namespace {

using devtest::DeviceTest;
using devtest::Host;
using namespace oaksim;

// Looks up one export by name and casts it to the requested function-pointer type. A missing
// export records a non-fatal failure that names the symbol, and the caller still gets the null
// pointer back.
template <typename Fn>
Fn Bind(void* handle, const char* name)
{
    auto fn = reinterpret_cast<Fn>(dlsym(handle, name));
    EXPECT_NE(fn, nullptr) << name;
    return fn;
}

TEST_F(DeviceTest, TranslationExportsByName)
{
    Load(Host({""}));
    // ZV_BUILD_DIR must name the build tree. RTLD_NOW resolves every symbol at load, and
    // RTLD_LOCAL keeps the library's symbols out of the global namespace, so only dlsym on this
    // handle reaches them.
    void* h = dlopen((std::string(std::getenv("ZV_BUILD_DIR")) + "/lib/libzvccrt.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto init = Bind<zvccrt_init_t>(h, "zvccrt_init");
    auto deinit = Bind<zvccrt_deinit_t>(h, "zvccrt_deinit");
    auto create_model = Bind<zvccrt_create_model_t>(h, "zvccrt_create_model");
    auto create_node = Bind<zvccrt_create_model_node_t>(h, "zvccrt_create_model_node");
    auto split = Bind<zvccrt_layer_split_t>(h, "zvccrt_layer_split");
    auto isa = Bind<zvccrt_isa2csr_t>(h, "zvccrt_isa2csr");
    EXPECT_EQ(dlsym(h, "oak_translate"), nullptr);  // internals stay hidden
    // The calls follow the order a model compiler uses: init, then the model, then its node, then
    // a layer split, all under id 0 and the name "net/a".
    ASSERT_EQ(init(0), 0u);
    ASSERT_EQ(create_model(0, "net/a"), 0u);
    ASSERT_EQ(create_node(0, "net/a", 0, 0, 0), 0u);
    const zvccrt_layer_desc d = Desc(3);
    EXPECT_EQ(isa(0, 0, ExportMode(0, 1).data(), 1), 500006u);  // no layer split on this thread yet
    ASSERT_EQ(split(0, "net/a", 1, 0, nullptr, nullptr, 0, &d), 0u);
    EXPECT_EQ(isa(0, 0, ExportMode(0, 1).data(), 1), 0u);
    // A 69-byte command whose first byte alone varies: 0xD0 is accepted, while 0xE0 and 0x7F are
    // refused with two different codes.
    std::vector<uint8_t> other(69, 0);
    other[0] = 0xD0;
    EXPECT_EQ(isa(0, 0, other.data(), 1), 0u);
    other[0] = 0xE0;
    EXPECT_EQ(isa(0, 0, other.data(), 1), 500122u);
    other[0] = 0x7F;
    EXPECT_EQ(isa(0, 0, other.data(), 1), 500121u);
    const uint64_t keys[8] = {0x2000};
    const uint64_t offsets[8] = {};
    // A second split with flag 0 carries eight key/offset pairs, of which only the first key is
    // nonzero.
    EXPECT_EQ(split(0, "net/a", 0, 0, keys, offsets, 8, &d), 0u);
    EXPECT_EQ(deinit(0), 0u);
    dlclose(h);
}

}  // namespace
