/*
 * Exercises the network helpers zvtools_get_rdma_bytes, zvtools_get_mac_address and
 * zvtools_read_netdev_counters. The fixture puts the ethtool under the source tree's sim/tools
 * first on PATH. That ethtool is steered by ZVSIM_ETHTOOL_* variables and appends its arguments to
 * a log in a scratch directory. Tests compare return codes, output values and the exact stdout log
 * lines, then read the log back to see whether ethtool ran at all.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "zvtools_log.h"
#include "zvtools_services.h"
#include "zv_scratch.h"

using namespace zvtools;

namespace {

// A path that was never created reads as an empty string, because the failed stream inserts
// nothing. The refusal test relies on this when no run has written the log.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The source tree: from the test environment, else from this file's path.
std::string SourceDir()
{
    // An environment override takes priority over the compiled-in path.
    if (const char* env = getenv("ZV_SOURCE_DIR")) return env;
    std::string file = __FILE__;
    // Cuts __FILE__ just before the tests directory. If __FILE__ does not contain that path, the
    // result is empty and SetUp fails its assertion.
    size_t at = file.rfind("/common/smi/tests/");
    return at == std::string::npos ? std::string() : file.substr(0, at);
}

// Puts the stand-in ethtool first on PATH and records its calls.
class NetworkTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetLogLevel(LOG_OFF);
        std::string src = SourceDir();
        ASSERT_FALSE(src.empty());
        // Saved so TearDown can restore the PATH that later tests and processes see.
        m_oldPath = getenv("PATH") ? getenv("PATH") : "";
        // Prepending makes the PATH lookup find sim/tools before any system ethtool.
        setenv("PATH", (src + "/sim/tools:" + m_oldPath).c_str(), 1);
        m_log = m_dir / "ethtool.log";
        setenv("ZVSIM_ETHTOOL_LOG", m_log.c_str(), 1);
        // These are cleared so values set by one test do not carry into the next.
        unsetenv("ZVSIM_ETHTOOL_RX");
        unsetenv("ZVSIM_ETHTOOL_TX");
        unsetenv("ZVSIM_ETHTOOL_FAIL");
    }
    void TearDown() override
    {
        setenv("PATH", m_oldPath.c_str(), 1);
        unsetenv("ZVSIM_ETHTOOL_LOG");
    }
    zvtest::ScratchDir m_dir{"zvnet-"};
    std::string m_oldPath, m_log;
};

}  // namespace

TEST_F(NetworkTest, RdmaCountersComeFromEthtoolWithoutAShell)
{
    setenv("ZVSIM_ETHTOOL_RX", "12345", 1);
    // This is 2^64 - 1, the largest uint64_t, so the parse must cover the full range without
    // overflowing.
    setenv("ZVSIM_ETHTOOL_TX", "18446744073709551615", 1);
    uint64_t rx = 0, tx = 0;
    // 31 characters is the longest name accepted; the next test shows that 32 is refused.
    std::string name(31, 'e');
    ASSERT_EQ(zvtools_get_rdma_bytes(name.c_str(), &rx, &tx), 0);
    EXPECT_EQ(rx, 12345u);
    EXPECT_EQ(tx, 18446744073709551615ull);
    // Two runs, each with the interface name as one argument.
    EXPECT_EQ(ReadAll(m_log), "-S\n" + name + "\n--\n-S\n" + name + "\n--\n");
}

TEST_F(NetworkTest, RdmaRefusalsRunNothing)
{
    struct Case {
        const char* name;
        const char* log;
    } cases[] = {
        {"", "[ERROR:] unkown device\n"},
        {"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", "[ERROR:] unkown device\n"},  // 32 characters
        {"eth0;touch pwned", "[ERROR:] invalid device name eth0;touch pwned\n"},
        {"-i", "[ERROR:] invalid device name -i\n"},
    };
    SetLogLevel(ERROR);
    // rx starts at 7 so the test can see that a refused call leaves the outputs untouched.
    for (const auto& c : cases) {
        uint64_t rx = 7, tx = 7;
        testing::internal::CaptureStdout();
        EXPECT_EQ(zvtools_get_rdma_bytes(c.name, &rx, &tx), -1) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log) << c.name;
        EXPECT_EQ(rx, 7u);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(zvtools_get_rdma_bytes(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR:] Input device string is null.\n");
    // An empty log proves that none of the refused names, including the one with a shell
    // separator, launched ethtool.
    EXPECT_EQ(ReadAll(m_log), "");
}

TEST_F(NetworkTest, RdmaFailures)
{
    SetLogLevel(ERROR);
    struct Case {
        const char* rx;
        const char* fail;
        const char* log;
    } cases[] = {
        {"12a45", nullptr, "[ERROR:] Get no-digistal string 12a45.\n"},
        {"1", "eth9", "[ERROR:] Get empty buffer.\n"},
    };
    for (const auto& c : cases) {
        setenv("ZVSIM_ETHTOOL_RX", c.rx, 1);
        // FAIL is set only for the second case and unset after each pass, so the non-digit case
        // runs with a successful ethtool.
        if (c.fail) setenv("ZVSIM_ETHTOOL_FAIL", c.fail, 1);
        uint64_t rx = 0, tx = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(zvtools_get_rdma_bytes("eth9", &rx, &tx), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
        unsetenv("ZVSIM_ETHTOOL_FAIL");
    }
    // With no ethtool on PATH the call fails. The expected message ends without a newline, unlike
    // the other log lines.
    setenv("PATH", "/nonexistent", 1);
    uint64_t rx = 0, tx = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zvtools_get_rdma_bytes("eth0", &rx, &tx), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR:] Exec ethtool -S eth0| grep rx_bytes_phy failed.");
}

TEST_F(NetworkTest, MacAddress)
{
    unsigned char mac[6];
    memset(mac, 0xAA, sizeof mac);
    // The loopback interface reports an all-zero MAC, which overwrites the 0xAA fill.
    ASSERT_EQ(zvtools_get_mac_address("lo", mac), 0);
    for (unsigned char b : mac) EXPECT_EQ(b, 0);
    EXPECT_EQ(zvtools_get_mac_address("lo", nullptr), -1);
    memset(mac, 0xAA, sizeof mac);
    // Only a negative result is required here, and the buffer must keep its fill.
    EXPECT_LT(zvtools_get_mac_address("nosuchif0", mac), 0);
    EXPECT_EQ(mac[0], 0xAA);
    // The 16 characters leave no room for the terminator within Linux's 16-byte interface-name
    // limit, so this is rejected as -1.
    EXPECT_EQ(zvtools_get_mac_address("a-name-of-16-chr", mac), -1);  // does not fit the request
}

TEST_F(NetworkTest, NetdevCounters)
{
    std::string path = m_dir / "dev";
    FILE* f = fopen(path.c_str(), "w+");
    ASSERT_NE(f, nullptr);
    // Imitates the /proc/net/dev layout: two header lines, then "name: rx_bytes ..." with tx_bytes
    // as the ninth number after the colon.
    fputs(
        "Inter-|   Receive\n face |bytes packets\n    lo: 100 2 0 0 0 0 0 0 300 4 0 0 0\n"
        "  eth0: 555 6 0 0 0 0 0 0 777 8 0 0 0\n",
        f);
    uint64_t a = 0, b = 0;
    // For eth0 the first number, 555, is received bytes and the ninth, 777, is transmitted bytes;
    // the lo line before it must be skipped.
    EXPECT_EQ(zvtools_read_netdev_counters(f, "eth0", &a, &b), 0);
    EXPECT_EQ(a, 555u);
    EXPECT_EQ(b, 777u);
    testing::internal::CaptureStdout();
    // wlan0 has no line, so the call returns -1 and prints a message without the [ERROR:] prefix.
    EXPECT_EQ(zvtools_read_netdev_counters(f, "wlan0", &a, &b), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Don't find device wlan0\n");
    fclose(f);
    unlink(path.c_str());
}
