// The simulator's profiler checkpoints as the channel sees them: the host's
// PCIe queues (count at byte 4, whole records from byte 8, nothing else
// written, each record once), the PCIe switch of core 29 on every die, and
// the VDSP areas fed per core by their own reader's table reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim_die_test.h"
#include "zvsim_client.h"
#include "zvtools_smi.h"
#include "zvtools_uapi.h"

using namespace zvtools;

namespace {

// One kx5 card with two dies, where die 1 is empty. Die 0's first VDSP ring, which is core 24 in
// the tests, starts with its write offset at 160. Its second ring (core 25) adds two records after
// its first read. The PCIe message queue holds three records for dies 1 to 3.
const char* const kHost = R"({"cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S", "pci_bus": "0000:01:00.0",
  "dies": [{"vdsp_rings": [{"start_wp": 160, "script": [{"after_read": 1, "records": [{"kind": 4, "sn": 1}]}]},
                           {"script": [{"after_read": 1, "records": [{"kind": 5, "sn": 7, "data_id": 3},
                                                                     {"kind": 7, "loop_count": 65537}]}]}]},
           {}]}],
  "pcie_checkpoints": {"msg": {"records": [{"die_index": 1, "send_ns": 10, "recv_ns": 11, "cmd": "0x40185602"},
                                           {"die_index": 2, "send_ns": 20, "recv_ns": 21},
                                           {"die_index": 3, "send_ns": 30, "recv_ns": 31}]}}})";

class CheckpointRings : public SimDieTest {
protected:
    // Binds the shared fixture to this host, so m_smi is die 0 of device 0.
    CheckpointRings() : SimDieTest(kHost) {}
};

TEST_F(CheckpointRings, HostQueueDeliversWholeRecordsOnceAndWritesOnlyCountAndRecords)
{
    // The host's channel carries no die.
    CSMI host;
    host.Init();
    // There is room for two 64-byte records plus 32 spare bytes, less than a third record. 0xEE
    // marks every byte the call does not write.
    std::vector<uint8_t> buf(8 + 2 * 64 + 32, 0xEE);
    ASSERT_TRUE(host.ControlProflerCheckpoint(buf.data(), static_cast<unsigned>(buf.size()), 7, 29, 0));
    uint32_t count;
    std::memcpy(&count, buf.data() + 4, 4);
    // The count at byte 4 is in bytes: 2 × 64 = 128.
    EXPECT_EQ(count, 128u) << "two whole records fit";
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(buf[3], 0xEE);
    EXPECT_EQ(buf[8 + 128], 0xEE) << "nothing past the records";
    EXPECT_EQ(buf.back(), 0xEE);
    s_profiler_msg_checkpoint m;
    std::memcpy(&m, buf.data() + 8, sizeof m);
    EXPECT_EQ(m.die_index, 1u);
    EXPECT_EQ(m.cmd, 0x40185602u);
    std::memcpy(&m, buf.data() + 8 + 64, sizeof m);
    EXPECT_EQ(m.send_ns, 20u);

    // The record that did not fit stays queued and comes first on the next read, so the count is
    // 64 and its die_index is 3.
    ASSERT_TRUE(host.ControlProflerCheckpoint(buf.data(), static_cast<unsigned>(buf.size()), 7, 29, 0));
    std::memcpy(&count, buf.data() + 4, 4);
    EXPECT_EQ(count, 64u);
    std::memcpy(&m, buf.data() + 8, sizeof m);
    EXPECT_EQ(m.die_index, 3u);
    ASSERT_TRUE(host.ControlProflerCheckpoint(buf.data(), static_cast<unsigned>(buf.size()), 7, 29, 0));
    std::memcpy(&count, buf.data() + 4, 4);
    EXPECT_EQ(count, 0u) << "each record once";
    // The other queues are empty.
    ASSERT_TRUE(host.ControlProflerCheckpoint(buf.data(), static_cast<unsigned>(buf.size()), 9, 29, 0));
    std::memcpy(&count, buf.data() + 4, 4);
    EXPECT_EQ(count, 0u);
}

TEST_F(CheckpointRings, PcieSwitchReachesEveryDieOtherUnitsOnlyTheirOwn)
{
    CSMI host, die1;
    host.Init();
    die1.SetDev(s_device{0, 1}, 1);
    // Type 1 switches a core on and type 0 switches it off. Core 29 sent on the host channel sets
    // bit 0 of byte 29 in the type-5 control bytes of every die.
    ASSERT_TRUE(host.ControlProflerCheckpoint(nullptr, 0, 1, 29, 0));
    // Core 24 switched on through die 0 shows only in die 0's control bytes, not in die 1's.
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(nullptr, 0, 1, 24, 0));
    uint8_t ctrl0[32], ctrl1[32];
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(ctrl0, sizeof ctrl0, 5, 0, 0));
    ASSERT_TRUE(die1.ControlProflerCheckpoint(ctrl1, sizeof ctrl1, 5, 0, 0));
    EXPECT_EQ(ctrl0[29] & 1, 1);
    EXPECT_EQ(ctrl1[29] & 1, 1);
    EXPECT_EQ(ctrl0[24] & 1, 1);
    EXPECT_EQ(ctrl1[24] & 1, 0);
    ASSERT_TRUE(host.ControlProflerCheckpoint(nullptr, 0, 0, 29, 0));
    ASSERT_TRUE(die1.ControlProflerCheckpoint(ctrl1, sizeof ctrl1, 5, 0, 0));
    EXPECT_EQ(ctrl1[29] & 1, 0);
}

TEST_F(CheckpointRings, AVdspAreaGrowsWithTheReadsOfItsOwnReader)
{
    // 29 entries of 16 bytes, one per core. The second 64-bit word of an entry is that core's
    // write offset.
    std::vector<uint8_t> table(464);
    // Returns both words of a core's entry from the most recent table read.
    auto entry = [&table](unsigned core) {
        uint64_t e[2];
        std::memcpy(e, table.data() + 16 * core, sizeof e);
        return std::make_pair(e[0], e[1]);
    };
    // Core 25 switched on: this thread becomes its reader.
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(nullptr, 0, 1, 25, 0));
    // Each table read counts as the next read of a ring's script. Records added after read N show
    // up in the offset of read N+1.
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(table.data(), 464, 2, 0, 0));
    EXPECT_EQ(entry(24).second, 160u) << "core 24 starts at its given write offset";
    EXPECT_EQ(entry(25).second, 0u);
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(table.data(), 464, 2, 0, 0));
    // Core 25's script ran after its first read, so two sections now take 160 bytes, 80 bytes
    // each.
    EXPECT_EQ(entry(25).second, 160u) << "two sections after core 25's first read";
    EXPECT_EQ(entry(24).second, 160u) << "core 24's script waits for its own reader";
    std::vector<uint8_t> area(160);
    // Type 4 copies core 25's area. 160 bytes is exactly its two sections.
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(area.data(), 160, 4, 25, 0));
    s_profiler_vdsp_section s[2];
    std::memcpy(s, area.data(), sizeof s);
    EXPECT_EQ(s[0].kind, 5);
    EXPECT_EQ(s[0].sn, 7u);
    EXPECT_EQ(s[0].data_id, 3u);
    EXPECT_EQ(s[1].kind, 7);
    EXPECT_EQ(s[1].sn, 8u) << "numbered on from the previous section";
    EXPECT_EQ(s[1].loop_index, 1u);
    EXPECT_EQ(s[1].total_msg_index, 1u);
    const std::string trace = zvsim::Trace();
    EXPECT_NE(trace.find("type=2 addr=0x8cf4220 len=464 reader=25"), std::string::npos) << trace;

    // Switched off, the thread reads for every core without a reader again.
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(nullptr, 0, 0, 25, 0));
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(table.data(), 464, 2, 0, 0));
    ASSERT_TRUE(m_smi.ControlProflerCheckpoint(table.data(), 464, 2, 0, 0));
    // Two reads are needed: the first is read 1 of core 24's script, which adds one 80-byte
    // section, and the second shows 160 + 80 = 240.
    EXPECT_EQ(entry(24).second, 240u) << "core 24's first counted read added its section";
}

}  // namespace
