// Shared pieces of the libzvml suites: the sample host, a fixture that loads
// it and initialises the library, and trace counting.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "zvml.h"
#include "zvsim_client.h"

namespace zvmltest {

// Builds a path under sim/hosts in the tree named by the ZV_SOURCE_DIR environment variable.
inline std::string HostPath(const char* name)
{
    return std::string(std::getenv("ZV_SOURCE_DIR")) + "/sim/hosts/" + name;
}

inline size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Searching again from one past each hit counts overlapping matches: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The sample host with extra top-level members (such as "faults") spliced in.
inline void LoadSample(const std::string& extra = "")
{
    // Without extras the host file is loaded as it is.
    if (extra.empty()) {
        zvsim::LoadHostFile(HostPath("zvml-sample.json"));
        return;
    }
    std::string path = HostPath("zvml-sample.json");
    FILE* f = std::fopen(path.c_str(), "r");
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    // Erasing from the last closing brace drops the end of the top-level object, so the extras
    // become further members: text ending in "]}" with extra "\"faults\": []" ends in "],
    // \"faults\": []}".
    text.erase(text.find_last_of('}'));
    zvsim::LoadHost(text + ", " + extra + "}");
}

// Order matters in SetUp: the host is loaded before zvmlInit so the library sees its cards, and
// the trace is cleared last so tests count only their own requests.
class Sample : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
        zvmlSetLogLevel(6);
        LoadSample(Extra());
        ASSERT_EQ(zvmlInit(), ZVML_SUCCESS);
        ASSERT_EQ(zvmlGetCardHandleByIndex(0, &card0), ZVML_SUCCESS);
        ASSERT_EQ(zvmlGetCardHandleByIndex(1, &card1), ZVML_SUCCESS);
        ASSERT_EQ(zvmlGetCardHandleByIndex(2, &card2), ZVML_SUCCESS);
        ASSERT_EQ(zvmlGetDieHandleByIndex(card0, 0, &die0), ZVML_SUCCESS);
        ASSERT_EQ(zvmlGetDieHandleByIndex(card0, 1, &die1), ZVML_SUCCESS);
        ASSERT_EQ(zvmlGetDieHandleByIndex(card1, 0, &kt3n), ZVML_SUCCESS);
        ASSERT_EQ(zvmlGetDieHandleByIndex(card2, 0, &vf), ZVML_SUCCESS);
        zvsim::ClearTrace();
    }
    void TearDown() override
    {
        // Shutting down and then resetting the simulator lets each test start from a fresh host.
        EXPECT_EQ(zvmlShutDown(), ZVML_SUCCESS);
        zvsim::Reset();
    }
    // Derived fixtures override this to splice members into the sample; SetUp calls it before
    // initialising.
    virtual std::string Extra() const { return ""; }

    zvmlCardHandle_t card0 = 0, card1 = 0, card2 = 0;
    // Card0 supplies two dies, while card1 and card2 supply one each.
    zvmlDieHandle_t die0 = 0, die1 = 0, kt3n = 0, vf = 0;
};

}  // namespace zvmltest
