// Whole-process tests of the AI model monitor: the frame on a host without
// models, rows of the models the runtime reports, the kx9 refusal and the
// argument check.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "json_passes.h"
#include "physical_support.h"
#include "tool_runner.h"

using physical::RunTraced;
using physical::SampleHost;
using physical::Scratch;
using physical::Traced;

namespace {

Traced RunWithRuntime(const std::vector<std::string>& args, const std::string& host, const std::string& runtime_dirs,
                      const std::string& models);

// The frame, with the runtime of this build (which lists no models). Standard
// output is a file: the pages come without clear-screen codes, and the JSON
// form has no page markers either.
TEST(ModelMonitor, Screens)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const std::string header =
        "AI Model Monitor of AIC\n"
        "aic/die    name                                                           using memory\n" +
        std::string(86, '-') + "\n";
    struct Case {
        const char* name;
        const char* host;
        std::vector<std::string> args;
        bool ok;
        std::string expected;  // a piece of standard output
        bool header;
    } cases[] = {
        {"no models",
         "kx5-runtime-2die.json",
         {"amon", "--loop", "1"},
         true,
         "Smi version:3.1.1\n" + header + "No AI model runing !!!\n<1/1>\n",
         true},
        {"json without header, placeholder row or page marker",
         "kx5-runtime-2die.json",
         {"amon", "--loop", "1", "--outputformat", "json"},
         true,
         "",
         false},
        {"kx9 die refused",
         "mixed-kx5-kx9.json",
         {"amon", "--loop", "1"},
         false,
         "[Function Error] KXGPU9 not support this function.\n",
         false},
        {"parameters refused",
         "kx5-runtime-2die.json",
         {"amon", "x", "--loop", "1"},
         false,
         "[Function Error] Input parameter of 'amon' should be empty.\n",
         false},
    };
    for (const Case& c : cases) {
        const Traced t = RunWithRuntime(c.args, SampleHost(c.host), "/zvlog-fake:", "");
        EXPECT_EQ(t.run.status == 0, c.ok) << c.name << "\n" << t.run.out;
        EXPECT_NE(t.run.out.find(c.expected), std::string::npos) << c.name << "\n" << t.run.out;
        EXPECT_EQ(t.run.out.find('\033'), std::string::npos) << c.name << "\n" << t.run.out;
        EXPECT_EQ(t.run.out.find("<1/0>"), std::string::npos) << c.name << "\n" << t.run.out;
        EXPECT_EQ(t.run.out.find("AI Model Monitor of AIC") != std::string::npos, c.header) << c.name;
    }
}

// Runs zvsmi with the runtime of the library path `runtime` (a folder of
// the build tree); the full stand-in serves the models listed in `models`
// (one "<dev> <md5> <total> <active> <name>" a line).
Traced RunWithRuntime(const std::vector<std::string>& args, const std::string& host, const std::string& runtime_dirs,
                      const std::string& models)
{
    Scratch scratch;
    const char* old = ::getenv("LD_LIBRARY_PATH");
    const std::string saved = old != nullptr ? old : "";
    std::string runtime;
    for (size_t start = 0; start <= runtime_dirs.size();) {
        size_t end = runtime_dirs.find(':', start);
        if (end == std::string::npos) end = runtime_dirs.size();
        runtime +=
            (runtime.empty() ? "" : ":") + smitest::BuildDir() + "/lib" + runtime_dirs.substr(start, end - start);
        start = end + 1;
    }
    ::setenv("LD_LIBRARY_PATH", (saved.empty() ? runtime : runtime + ":" + saved).c_str(), 1);
    ::setenv("ZVCCRT_STUB_MODELS", scratch.Write("models.txt", models).c_str(), 1);
    const Traced t = RunTraced(args, host);
    ::unsetenv("ZVCCRT_STUB_MODELS");
    if (old != nullptr)
        ::setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    else
        ::unsetenv("LD_LIBRARY_PATH");
    return t;
}

Traced RunWithModels(const std::vector<std::string>& args, const std::string& host, const std::string& models)
{
    return RunWithRuntime(args, host, "/zvccrt-full", models);
}

// The accelerator runtime of this system (logging through the recording
// logger): it has no model list, so the monitor shows none, after opening
// and closing each die's runtime node once.
TEST(ModelMonitor, TheRealRuntimeOpensEachDieAndListsNoModels)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    const Traced t = RunWithRuntime({"amon", "--loop", "1"}, SampleHost("kx5-runtime-2die.json"), "/zvlog-fake:", "");
    EXPECT_EQ(t.run.status, 0) << t.run.out << t.run.err;
    EXPECT_NE(t.run.out.find("No AI model runing !!!\n<1/1>\n"), std::string::npos) << t.run.out;
    for (const char* dev : {"0", "1"}) {
        EXPECT_NE(t.trace.find(std::string("0x80045614 dev=") + dev + " version=9.2.0"), std::string::npos)
            << dev << "\n"
            << t.trace;
        EXPECT_NE(t.trace.find(std::string("close zvcc") + dev + "\n"), std::string::npos) << dev;
    }
}

TEST(ModelMonitor, RowsOfTheModelsOnEachDie)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    if (::access((smitest::BuildDir() + "/lib/zvccrt-full/libzvccrt.so").c_str(), R_OK) != 0)
        GTEST_SKIP() << "the stand-in runtime is not built";
    const std::string header =
        "AI Model Monitor of AIC\n"
        "aic/die    name                                                           using memory\n" +
        std::string(86, '-') + "\n";
    const std::string longName(70, 'n');
    // Die 0 of device 0 holds two models, die 1 one whose text is wider than
    // the column; active memory is shown, total memory is not. A line that is
    // no model is left out.
    const std::string models =
        "# dev md5 total active name\n"
        "0 0123456789abcdef0123456789abcdef 4096 2097152 resnet50\n"
        "0 fedcba9876543210fedcba9876543210 100 1536 yolo v5 small\n"
        "\n"
        "0 not-a-model-line\n"
        "1 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa 10 3072 " +
        longName + "\n";
    const std::string rows =
        "    0/0                      0123456789abcdef0123456789abcdef(resnet50)          2.00MB\n"
        "    0/0                 fedcba9876543210fedcba9876543210(yolo v5 small)          1.50KB\n"
        "\n"
        "    0/1aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa(" +
        longName +
        ")          3.00KB\n"
        "\n";
    struct Case {
        const char* name;
        const char* host;
        std::vector<std::string> args;
        std::string models;
        bool ok;
        std::string expected;  // a piece of standard output
        std::string absent;    // text that must not appear
    } cases[] = {
        {"models on both dies",
         "kx5-runtime-2die.json",
         {"amon", "--loop", "1"},
         models,
         true,
         "Smi version:3.1.1\n" + header + rows + "<1/1>\n",
         "No AI model runing !!!"},
        {"only die 1 selected",
         "kx5-runtime-2die.json",
         {"amon", "-d", "0", "-i", "1", "--loop", "1"},
         models,
         true,
         header + rows.substr(rows.find("    0/1")) + "<1/1>\n",
         "    0/0"},
        {"runtime without models",
         "kx5-runtime-2die.json",
         {"amon", "--loop", "1"},
         "# none\n",
         true,
         header + "No AI model runing !!!\n<1/1>\n",
         "    0/"},
        {"json prints no table rows",
         "kx5-runtime-2die.json",
         {"amon", "--loop", "1", "--outputformat", "json"},
         models,
         true,
         "",
         "    0/0"},
        {"kx9 die refused even with models",
         "mixed-kx5-kx9.json",
         {"amon", "--loop", "1"},
         models,
         false,
         "[Function Error] KXGPU9 not support this function.\n",
         "AI Model Monitor of AIC"},
    };
    for (const Case& c : cases) {
        const Traced t = RunWithModels(c.args, SampleHost(c.host), c.models);
        EXPECT_EQ(t.run.status == 0, c.ok) << c.name << "\n" << t.run.out;
        EXPECT_NE(t.run.out.find(c.expected), std::string::npos) << c.name << "\n" << t.run.out << t.run.err;
        EXPECT_EQ(t.run.out.find(c.absent), std::string::npos) << c.name << "\n" << t.run.out;
    }
}

// In JSON mode each pass prints one document of its own entries: one per
// model, or one placeholder entry for a die without models.
TEST(ModelMonitor, JsonPassesAreDocumentsOfTheirEntries)
{
    if (!smitest::SimulatorBuilt()) GTEST_SKIP() << "the simulator's launcher is not built";
    if (::access((smitest::BuildDir() + "/lib/zvccrt-full/libzvccrt.so").c_str(), R_OK) != 0)
        GTEST_SKIP() << "the stand-in runtime is not built";
    const std::string models =
        "0 0123456789abcdef0123456789abcdef 4096 2097152 resnet50\n"
        "0 fedcba9876543210fedcba9876543210 100 1536 yolo\n";
    struct Entry {
        const char *die, *model, *memory;
    };
    struct Case {
        const char* loop;
        std::string models;
        int passes;
        std::vector<Entry> entries;  // of each pass
    } cases[] = {
        {"1,0",
         models,
         1,
         {{"0/0", "0123456789abcdef0123456789abcdef(resnet50)", "2.00MB"},
          {"0/0", "fedcba9876543210fedcba9876543210(yolo)", "1.50KB"},
          {"0/1", "N/A", "N/A"}}},
        {"2,0", "# none\n", 2, {{"0/0", "N/A", "N/A"}, {"0/1", "N/A", "N/A"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--loop ") + c.loop);
        const Traced t = RunWithModels({"amon", "--outputformat", "json", "--loop", c.loop},
                                       SampleHost("kx5-runtime-2die.json"), c.models);
        EXPECT_EQ(t.run.status, 0) << t.run.err;
        const std::vector<rapidjson::Document> passes = smitest::PassDocuments(t.run.out, "amon");
        for (const rapidjson::Document& doc : passes) {
            const rapidjson::Value& data = doc["data"];
            ASSERT_EQ(data.Size(), c.entries.size()) << t.run.out;
            for (rapidjson::SizeType i = 0; i < data.Size(); ++i) {
                const rapidjson::Value& pairs = data[i]["data"];
                EXPECT_EQ(smitest::JsonMember(pairs, "devId/dieId"), c.entries[i].die) << i;
                EXPECT_EQ(smitest::JsonMember(pairs, "modleName"), c.entries[i].model) << i;
                EXPECT_EQ(smitest::JsonMember(pairs, "memUtil"), c.entries[i].memory) << i;
            }
        }
        EXPECT_EQ(passes.size(), static_cast<size_t>(c.passes)) << t.run.out;
    }
}

}  // namespace
