/*
 * Checks the firmware upgrade and version calls of the SMI interface against a simulator host with
 * one kx5 card of two dies, the first reporting a BMCU version text. Calls are judged by their
 * return code, the requests the simulator records, or the exception they throw. Faults loaded per
 * case make one request fail with a chosen errno, and the call must return that errno negated.
 * Simulated upgrades keep state between calls: a second SPI upgrade while one runs throws, and the
 * BMCU status advances with each query.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_exception.h"
#include "zvtools_log.h"
#include "zvtools_services.h"
#include "zvtools_smi.h"
#include "sim_die_test.h"

using namespace zvtools;

namespace {

std::string Host(const std::string& faults = "")
{
    // Only die 0 carries a BMCU version text; die 1 is empty.
    return R"({"faults": [)" + faults + R"(], "cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S",
              "pci_bus": "0000:01:00.0", "dies": [{"bmcu_active": "BMCU 3.1"}, {}]}]})";
}

// An image record with `n` image bytes.
std::vector<uint8_t> Image(uint32_t die_index, uint32_t n)
{
    // Die index and image length go in host byte order, then n image bytes of 0xAB; Image(1, 256)
    // is 264 bytes.
    std::vector<uint8_t> v(8 + n, 0xAB);
    memcpy(v.data(), &die_index, 4);
    memcpy(v.data() + 4, &n, 4);
    return v;
}

// v keeps ownership of the bytes and must outlive the returned pointer.
flash_bmcu_xspi* AsImage(std::vector<uint8_t>& v) { return reinterpret_cast<flash_bmcu_xspi*>(v.data()); }

class UpgradeTest : public SimDieTest {
protected:
    UpgradeTest() : SimDieTest(Host()) {}
};

}  // namespace

TEST_F(UpgradeTest, VersionReadFillsTheTexts)
{
    bmcu_xspi_ver rec;
    memset(&rec, 0, sizeof rec);
    rec.die_index = 0;
    ASSERT_EQ(m_smi.GetBmcuXspiVersion(rec), 0);
    EXPECT_STREQ(rec.bmcu_active, "BMCU 3.1");
    EXPECT_STREQ(rec.xpi_ver1, "XSPI 2.0.1");
}

TEST_F(UpgradeTest, RefusalsAreFailures)
{
    std::vector<uint8_t> img = Image(0, 64);
    bmcu_xspi_ver ver;
    char log[512];
    struct Case {
        const char* request;
        int err;
        std::function<int()> call;
    } cases[] = {
        {"0xa128", 1,
         [&] {
             return zvtools_get_bmcu_xspi_version(&ver);
         }},
        {"0xa129", 1,
         [&] {
             return m_smi.UpgradeBmcuVersion(img.data());
         }},
        {"0xa12a", 22,
         [&] {
             return m_smi.UpgradeSpiVersion(img.data());
         }},
        {"0xa20b", 1,
         [&] {
             return m_smi.UpgradePmcuVersion(AsImage(img));
         }},
        {"0xa11e", 1,
         [&] {
             return zvtools_get_log_status(log, 0);
         }},
        {"0xa12b", 5,
         [&] {
             return m_smi.GetUpgradeBmcuStatus();
         }},
    };
    for (const auto& c : cases) {
        // Each pass reloads the host with a single fault, so no earlier fault carries into the
        // next case.
        zvsim::LoadHost(
            Host(std::string(R"({"request": ")") + c.request + R"(", "errno": )" + std::to_string(c.err) + "}"));
        memset(&ver, 0, sizeof ver);
        // errno 22 on 0xa12a gives -22; the others give -1 or -5 the same way.
        EXPECT_EQ(c.call(), -c.err) << c.request;
        EXPECT_STREQ(ver.bmcu_active, "") << c.request;  // nothing was read
    }
}

TEST_F(UpgradeTest, BusyFirmwareRaisesTheBusyText)
{
    std::vector<uint8_t> img = Image(0, 64);
    // The first SPI upgrade starts and returns 0; another while it runs throws instead of
    // returning a code.
    ASSERT_EQ(m_smi.UpgradeSpiVersion(img.data()), 0);
    try {
        m_smi.UpgradeSpiVersion(img.data());  // still in progress
        FAIL() << "no exception";
    } catch (const CTextException& e) {
        EXPECT_STREQ(e.what(), "Current firmware is busy, please wait!");
    }
    // The BMCU image is independent of the running XSPI upgrade.
    EXPECT_EQ(m_smi.UpgradeBmcuVersion(img.data()), 0);
}

TEST_F(UpgradeTest, StatusFollowsTheUpgrade)
{
    EXPECT_EQ(m_smi.GetUpgradeBmcuStatus(), 0);
    std::vector<uint8_t> img = Image(0, 128);
    ASSERT_EQ(m_smi.UpgradeBmcuVersion(img.data()), 0);
    EXPECT_EQ(m_smi.GetUpgradeBmcuStatus(), 0);
    // Successive queries read 0, 50, then 100, so each status query advances the upgrade; the SPI
    // status stays 0.
    EXPECT_EQ(m_smi.GetUpgradeBmcuStatus(), 50);
    EXPECT_EQ(m_smi.GetUpgradeBmcuStatus(), 100);
    EXPECT_EQ(m_smi.GetUpgradeSpiStatus(), 0);
    // Finished: a new upgrade is taken.
    EXPECT_EQ(m_smi.UpgradeBmcuVersion(img.data()), 0);
}

TEST_F(UpgradeTest, ImageRecordNamesTheDie)
{
    std::vector<uint8_t> img = Image(1, 256);
    // Both calls send 0xa20b with die 1 taken from the image header and 256 bytes; they differ
    // only in type, 5 and 6.
    ASSERT_EQ(zvtools_update_fw_version(3, 5, AsImage(img)), 0);
    ASSERT_EQ(m_smi.UpgradeBl0FullVersion(AsImage(img)), 0);
    std::string trace = zvsim::Trace();
    EXPECT_NE(trace.find("0xa20b index=0x00000001 type=5 len=256"), std::string::npos) << trace;
    EXPECT_NE(trace.find("0xa20b index=0x00000001 type=6 len=256"), std::string::npos) << trace;
    EXPECT_EQ(zvtools_update_fw_version(0, 5, nullptr), -1);
}

TEST_F(UpgradeTest, UnknownImageKindSendsNothing)
{
    std::vector<uint8_t> img = Image(0, 64);
    // Kind 2 gives -10 before any request goes out.
    EXPECT_EQ(zvtools_update_bmcu_xspi_version(2, AsImage(img)), -10);
    EXPECT_EQ(zvsim::Trace(), "");
}

TEST_F(UpgradeTest, LogStatusUsesItsCategory)
{
    char buf[512] = {};
    ASSERT_EQ(zvtools_get_log_status(buf, 0), 0);
    EXPECT_STREQ(buf, "log status: ok");
    std::string trace = zvsim::Trace();
    EXPECT_NE(trace.find("0xa111"), std::string::npos) << trace;
    // The log-status query sends 0xa111 before 0xa11e.
    EXPECT_LT(trace.find("0xa111"), trace.find("0xa11e")) << trace;
}
