// Tests of the device layer on the card simulator: host descriptions with a
// runtime node, request counts from the simulator's trace, the runtime's log
// lines through the recording logger and its standard output.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rt_test_log.h"
#include "zvsim_client.h"

// A field of a packed driver record as a value (GoogleTest's checks take
// references, which a packed field cannot bind).
#define PACKED(field) (static_cast<decltype(field)>(field))

namespace devtest {

// One card of the given chip with one die per entry of `nodes` (each the
// text of its "runtime_node" member, "" for none); `extra` adds host members.
inline std::string Host(const std::vector<std::string>& nodes, const std::string& chip = "kx5",
                        const std::string& extra = "")
{
    std::string dies;
    for (const std::string& n : nodes) {
        if (!dies.empty()) dies += ", ";
        dies += n.empty() ? "{}" : "{\"runtime_node\": " + n + "}";
    }
    return "{\"cards\": [{\"chip\": \"" + chip + "\", \"dies\": [" + dies + "]}]" + extra + "}";
}

// Trace lines of one request number ("0x80045614").
inline int Requests(const std::string& trace, const std::string& request)
{
    int n = 0;
    size_t pos = 0;
    const std::string key = request + " ";
    while (pos < trace.size()) {
        size_t end = trace.find('\n', pos);
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(pos, end - pos);
        if (line.compare(0, key.size(), key) == 0 || line == request) ++n;
        pos = end + 1;
    }
    return n;
}

class DeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available());
        ASSERT_TRUE(rt_test::BindRecordingLogger());
        rt_test::TakeLogLines();
    }
    void Load(const std::string& host)
    {
        zvsim::LoadHost(host);
        zvsim::ClearTrace();
    }
};

}  // namespace devtest
