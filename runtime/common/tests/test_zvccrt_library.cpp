// The built libzvccrt.so, loaded by path the way other deliverables bind it:
// its status-text export gives every text of the table, and only the exports
// are visible.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "rt_error.h"
#include "zvccrt.h"

namespace {

class Library : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* build = std::getenv("ZV_BUILD_DIR");
        ASSERT_NE(nullptr, build);
        // RTLD_NOW binds every undefined reference at load, so a library with an unresolvable
        // import fails here rather than at a later call. RTLD_LOCAL keeps its symbols out of the
        // global namespace.
        handle_ = dlopen((std::string(build) + "/lib/libzvccrt.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, handle_) << dlerror();
        // The export is looked up by name through dlsym, as another binary would bind it, and cast
        // to the function type declared in zvccrt.h.
        error_string_ = reinterpret_cast<zvccrt_error_string_t>(dlsym(handle_, "zvccrt_error_string"));
        ASSERT_NE(nullptr, error_string_);
    }
    void TearDown() override
    {
        // handle_ stays null when SetUp stopped before or at dlopen, so dlclose only ever gets a
        // real handle.
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    void* handle_ = nullptr;
    zvccrt_error_string_t error_string_ = nullptr;
};

TEST_F(Library, EveryTextOfTheTable)
{
    // The test's own copy of the table; a slip in either copy shows here.
    const struct {
        uint32_t code;
        const char* text;
    } table[] = {
        {0, "Success"},
        {1, "Ready"},
        {500000, "Failed to allocate memory"},
        {500001, "assert error"},
        {500002, "Incorrect argument"},
        {500003, "Incorrect batch size"},
        {500004, "pthread error"},
        {500005, "pthread create error"},
        {500006, "Can't find node from list"},
        {500007, "Dlc simulator is NULL"},
        {500008, "The key is invalid"},
        {500020, "The device does not exist or failed to initialize the device"},
        {500021, "Incorrect storage type"},
        {500022, "Incorrect sram base offset"},
        {500023, "Can't find the process"},
        {500024, "Failed get the process status"},
        {500025, "Failed to get fw status"},
        {500040, "Failed to allocate memory for model"},
        {500041, "Failed to allocate ddr share"},
        {500042, "Failed to allocate weight"},
        {500043, "weight addr is not in a 32M boundary"},
        {500044, "Failed to allocate input/output"},
        {500045, "Failed to allocate video"},
        {500046, "Failed to allocate stream info"},
        {500047, "Failed to allocate host memory"},
        {500048, "Failed to copy data from host to device(DDR)"},
        {500049, "Failed to copy data from device(DDR) to host"},
        {500050, "Failed to copy memory from die to die"},
        {500051, "Failed to get memory soc address to bar address"},
        {500080, "Incorrect model name"},
        {500081, "Failed to create model"},
        {500082, "Failed to create model node"},
        {500083, "Failed to load model"},
        {500084, "Failed to run model"},
        {500085, "Failed to create stream"},
        {500086, "Failed to run stream"},
        {500087, "Incorrect operator name"},
        {500088, "Failed to create operator"},
        {500089, "Failed to load operator"},
        {500090, "Failed to initialize model layer"},
        {500091, "Failed to copy model layers"},
        {500092, "Incorrect model hardware config"},
        {500093, "Failed to insert vdsp to model"},
        {500094, "Can't find the vdsp node"},
        {500095, "Schedule error"},
        {500096, "Schedule odma SRC error"},
        {500097, "Schedule ctrans SRC error"},
        {500098, "Schedule wdma FW error"},
        {500099, "Schedule wdma locked weight error"},
        {500100, "Schedule group dlc and odsp pipeline config error"},
        {500101, "Incorrect bit config"},
        {500102, "Incorrect wdma mst config"},
        {500120, "Incorrect pipe sequence"},
        {500121, "(ISA) Incorrect type"},
        {500122, "(ISA) Incorrect parameter content"},
        {500123, "(ISA) Incorrect instruction was inserted to layer"},
        {500124, "others error"},
    };
    // The ASSERT stops at the first code with no text at all. Streaming row.code names the failing
    // code in the message.
    for (const auto& row : table) {
        const char* text = error_string_(row.code);
        ASSERT_NE(nullptr, text) << row.code;
        EXPECT_STREQ(row.text, text) << row.code;
    }
    // Every other code of the range has an empty slot.
    int empty = 0;
    // Visits all 125 codes of 500000..500124 inclusive and counts those that give NULL.
    for (uint32_t code = 500000; code <= 500124; code++) {
        empty += error_string_(code) == nullptr ? 1 : 0;
    }
    // The range holds 125 codes and the table has 55 rows inside it (0 and 1 lie outside), which
    // leaves 70 empty slots.
    EXPECT_EQ(125 - 55, empty);
    // 500009 and 500103 sit just past the ends of two listed runs. They are gaps inside the range,
    // so they give NULL, not the out-of-range text.
    EXPECT_EQ(nullptr, error_string_(500009));
    EXPECT_EQ(nullptr, error_string_(500103));
    // 2 and 3 follow the low pair, 499999 and 500125 border the range, and 1000000 and 0xFFFFFFFF
    // lie far outside it. Unlike gaps inside the range, each must give the fallback text.
    for (uint32_t code : {2u, 3u, 499999u, 500125u, 1000000u, 0xFFFFFFFFu}) {
        EXPECT_STREQ("undefined error", error_string_(code)) << code;
    }
}

// The defined global and weak symbols of the library's dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const std::string& path)
{
    // An unreadable file gives an empty image, so the function returns an empty set and the
    // caller's comparison fails.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // The image is read with the 64-bit ELF layout, so it must at least hold the file header.
    if (image.size() < sizeof(Elf64_Ehdr)) {
        return names;
    }
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof(eh));
    // Section header i lies at e_shoff + i * e_shentsize. size_t{} widens the product before it is
    // added to the pointer.
    for (int i = 0; i < eh.e_shnum; i++) {
        Elf64_Shdr sh;
        std::memcpy(&sh, image.data() + eh.e_shoff + size_t{eh.e_shentsize} * i, sizeof(sh));
        // Only the dynamic symbol table matters, because it holds what dlsym can bind to; static
        // symbol tables are ignored.
        if (sh.sh_type != SHT_DYNSYM) {
            continue;
        }
        Elf64_Shdr strtab;
        // sh_link of the dynamic symbol section is the index of its string table section, the one
        // that st_name offsets point into.
        std::memcpy(&strtab, image.data() + eh.e_shoff + size_t{eh.e_shentsize} * sh.sh_link, sizeof(strtab));
        // The bound off + sizeof(Elf64_Sym) <= sh_size drops a trailing partial entry. Entry 0,
        // the null symbol, is undefined and gets filtered out below.
        for (size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, image.data() + sh.sh_offset + off, sizeof(sym));
            const int bind = ELF64_ST_BIND(sym.st_info);
            // A symbol is kept when it is defined in this library (not SHN_UNDEF), has global or
            // weak binding, and has a type. Imports and local symbols drop out.
            if (sym.st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK) &&
                ELF64_ST_TYPE(sym.st_info) != STT_NOTYPE) {
                // The std::string constructor reads from that offset up to the NUL terminator.
                names.insert(image.data() + strtab.sh_offset + sym.st_name);
            }
        }
    }
    return names;
}

// Compares whole sets, so an unlisted new export and a listed name that is no longer exported both
// fail. Adding an export therefore means adding it to this list.
TEST_F(Library, OnlyTheExportsAreVisible)
{
    // The test's own list of what the runtime exports so far.
    const std::set<std::string> exports{
        "zvccrt_error_string", "zvccrt_init", "zvccrt_deinit", "get_version", "get_ai_version", "get_shm_version",
        "zvccrt_get_device_base", "zvccrt_get_device_id_info", "zvccrt_get_current_pid", "zvccrt_get_process_status",
        "zvccrt_get_fw_status", "zvccrt_get_dev_properties", "zvccrt_get_dev_count", "zvccrt_malloc_ddr_share",
        "zvccrt_free_ddr_share", "zvccrt_malloc_inout", "zvccrt_free_inout", "zvccrt_malloc_video", "zvccrt_free_video",
        "zvccrt_malloc_video_32bit", "zvccrt_free_video_32bit", "zvccrt_malloc_stream", "zvccrt_free_stream",
        "zvccrt_malloc_host", "zvccrt_free_host", "zvccrt_memcpy", "zvccrt_memset", "zvccrt_get_video_reserver_ddr",
        "zvccrt_query_bar_addr", "zvccrt_get_zone_info", "zvccrt_free_zone_info", "zvccrt_get_storage_type",
        "zvccrt_is_ddr",
        // operators and programs
        "zvccrt_create_operator", "zvccrt_load_operator", "zvccrt_destroy_operator", "zvccrt_create_odsp_operator",
        "zvccrt_load_odsp_operator", "zvccrt_destroy_odsp_operator", "zvccrt_program_create",
        "zvccrt_program_get_function", "zvccrt_program_get_function_list", "zvccrt_program_free_function_list",
        "zvccrt_program_destroy",
        // model memory, the DLC memory simulation and models
        "zvccrt_malloc_weight", "zvccrt_copy_weight", "zvccrt_malloc_inout_model", "zvccrt_free_inout_model",
        "zvccrt_copy_inout_model", "zvccrt_dlc_new_pipeline_group_set", "zvccrt_malloc_dlc", "zvccrt_free_dlc",
        "zvccrt_reset_dlc", "zvccrt_malloc_batch_model", "zvccrt_malloc_weight_in_ssram", "zvccrt_malloc_model_bin",
        "zvccrt_free_model_bin", "zvccrt_get_malloc_addr", "zvccrt_dlc_simulation_create",
        "zvccrt_dlc_simulation_create_for_build_model_suit", "zvccrt_dlc_simulation_destroy",
        "zvccrt_dlc_simulation_reset", "zvccrt_dlc_simulation_new_pipeline_group_set", "zvccrt_dlc_simulation_alloc",
        "zvccrt_dlc_simulation_alloc_weight_in_ssram", "zvccrt_dlc_simulation_free",
        "zvccrt_dlc_simulation_max_batch_size_get", "zvccrt_dlc_simulation_active_size_get", "zvccrt_create_model",
        "zvccrt_create_model_node", "zvccrt_destroy_model", "zvccrt_destroy_model_node",
        "zvccrt_set_fp16_throttle_flag", "zvccrt_set_model_ready", "zvccrt_model_schedule", "zvccrt_load_model",
        "zvccrt_run_model", "zvccrt_model_addr", "zvccrt_model_get_batchsize", "zvccrt_model_global_params",
        "zvccrt_model_pipeline_params",
        // instruction translation
        "zvccrt_layer_split", "zvccrt_isa2csr",
        // streams
        "zvccrt_create_stream", "zvccrt_destroy_stream", "zvccrt_async_run_stream", "zvccrt_sync_run_stream",
        "zvccrt_run_stream", "zvccrt_run_stream_sync", "zvccrt_copy_die2die", "zvccrt_get_vdsp_ops",
        "zvccrt_free_vdsp_ops"};
    // getenv is not checked here because SetUp already asserted it is set, and a fatal failure in
    // SetUp skips the test body.
    EXPECT_EQ(exports, DefinedDynamicSymbols(std::string(std::getenv("ZV_BUILD_DIR")) + "/lib/libzvccrt.so"));
}

}  // namespace
