// SPI flash and EEPROM-ROM are separate devices behind the same firmware
// commands, told apart by the unit word: a write through one is read back
// through the same unit and never shows through another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_pcie_api.h"
#include "zvtools_smi.h"

using namespace zvtools;

namespace {

using FlashOp = int (CSMI::*)(uint64_t, char*, unsigned, unsigned);

constexpr unsigned kSpiUnit = 1;
constexpr unsigned kRomUnit = 2;
constexpr uint64_t kAddr = 0;  // over the inventory the die flash starts with
constexpr unsigned kLen = 16;

class SimFlashUnits : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvsim::Available()) << "the simulator is not preloaded";
        SetLogLevel(LOG_OFF);
        zvsim::LoadHost(R"({"cards": [{"chip": "kx5", "card_type": "KR3B", "sn": "SN-F"}]})");
        m_smi.SetDev(s_device{0, 0}, zvtools_make_die_index(0, 0));
    }
    void TearDown() override
    {
        zvsim::Reset();
        SetLogLevel(6);
    }

    std::string Read(FlashOp read, unsigned unit)
    {
        std::vector<char> buf(kLen, 0);
        EXPECT_EQ((m_smi.*read)(kAddr, buf.data(), kLen, unit), 0);
        return std::string(buf.begin(), buf.end());
    }

    CSMI m_smi;
};

}  // namespace

TEST_F(SimFlashUnits, WriteThroughOneUnitDoesNotShowThroughTheOther)
{
    struct Case {
        const char* what;
        FlashOp write, readSame, readOther;
        unsigned unit, otherUnit;
    } cases[] = {
        {"SPI write", &CSMI::SpiRegWrite, &CSMI::SpiRegRead, &CSMI::ERomRegRead, kSpiUnit, kRomUnit},
        {"EEPROM-ROM write", &CSMI::ERomRegWrite, &CSMI::ERomRegRead, &CSMI::SpiRegRead, kRomUnit, kSpiUnit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zvsim::Reset();
        const std::string original = Read(c.readOther, c.otherUnit);
        // Both start with the card's inventory (fixed layout: file version first).
        EXPECT_EQ(original.substr(0, 2), "V2");
        EXPECT_EQ(Read(c.readSame, c.unit), original);

        std::string data = "written-";
        data += c.what;
        data.resize(kLen, '#');
        std::vector<char> buf(data.begin(), data.end());
        ASSERT_EQ((m_smi.*c.write)(kAddr, buf.data(), kLen, c.unit), 0);
        EXPECT_EQ(Read(c.readSame, c.unit), data);
        EXPECT_EQ(Read(c.readOther, c.otherUnit), original);
    }
}

TEST_F(SimFlashUnits, UnitsKeepTheirOwnImagesUntilReset)
{
    std::vector<char> spi(kLen, 'S'), rom(kLen, 'R');
    ASSERT_EQ(m_smi.SpiRegWrite(kAddr, spi.data(), kLen, kSpiUnit), 0);
    ASSERT_EQ(m_smi.ERomRegWrite(kAddr, rom.data(), kLen, kRomUnit), 0);
    EXPECT_EQ(Read(&CSMI::SpiRegRead, kSpiUnit), std::string(kLen, 'S'));
    EXPECT_EQ(Read(&CSMI::ERomRegRead, kRomUnit), std::string(kLen, 'R'));
    zvsim::Reset();
    EXPECT_EQ(Read(&CSMI::SpiRegRead, kSpiUnit).substr(0, 2), "V2");
    EXPECT_EQ(Read(&CSMI::ERomRegRead, kRomUnit).substr(0, 2), "V2");
}
