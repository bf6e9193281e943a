/*
 * Exercises CSMI's driver services against the simulator: batched reading and parsing of RAS error
 * records, argument and fault handling in GetErrorInfo, card-to-CPU topology parsing, interface
 * byte counters read through tools put first on PATH, and the net device list. Each test loads its
 * own host with zvsim::LoadHost before calling m_smi, which SetUp binds to device {0, 0} with
 * logging off. Watch reproduces a caller's batch loop, moving the read position by each batch's
 * count, and the simulated driver's trace confirms the pos and count of each request.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zvsim_client.h"
#include "zvtools_log.h"
#include "zvtools_services.h"
#include "zvtools_smi.h"

using namespace zvtools;

namespace {

// A kx5 die whose RAS list holds `n` DMA records (cor_cnt = position).
std::string RasHost(unsigned n, const std::string& extra = "")
{
    // Builds one kx5 die whose ras array holds n records; each carries a time field, the status
    // word and cor_cnt equal to its position, so record 5 reads "cor_cnt 5". extra is spliced into
    // the die object after the ras array.
    std::string list;
    for (unsigned i = 0; i < n; ++i) {
        if (i) list += ",";
        // time, word (component 7, severity 2), cor_cnt, uncor_cnt
        list += "[" + std::to_string(1600000000u + i) + "," + std::to_string((7u << 28) | (2u << 8)) + "," +
                std::to_string(i) + ",0,0,0,0,0]";
    }
    return R"({"cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S", "pci_bus": "0000:01:00.0",
               "dies": [{"ras": [)" +
           list + "]" + extra + "}]}]}";
}

class ServicesTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetLogLevel(LOG_OFF);
        m_smi.SetDev(s_device{0, 0}, 0);
    }
    // Reads batches as the error watcher does: advance by the count while a
    // batch comes back full. Returns the texts in order.
    std::vector<std::string> Watch(int* last_result = nullptr)
    {
        std::vector<std::string> texts;
        auto in = std::make_unique<zvtools_err_info_t>();
        auto out = std::make_unique<zvtools_err_info_parse_t>();
        memset(in.get(), 0, sizeof *in);
        memset(out.get(), 0, sizeof *out);
        // At most 100 records per call and 10 rounds, so Watch returns at most 1000 texts; 250
        // records take rounds of 100, 100 and 50.
        in->max_count = 100;
        for (int round = 0; round < 10; ++round) {
            int r = m_smi.GetErrorInfo(in.get(), out.get());
            if (last_result) *last_result = r;
            if (r < 0) break;
            for (unsigned i = 0; i < out->count; ++i) texts.push_back(out->records[i].text);
            unsigned got = out->count;
            // Records are zeroed before the next call so a short batch cannot leave texts of the
            // previous one behind.
            memset(in->records, 0, sizeof in->records);
            memset(out->records, 0, sizeof out->records);
            in->pos += got;
            // Only a full batch leads to another read.
            if (got < in->max_count) break;
        }
        return texts;
    }
    CSMI m_smi;
};

}  // namespace

TEST_F(ServicesTest, ErrorRecordsComeOutInOrderAcrossBatches)
{
    zvsim::LoadHost(RasHost(250));
    zvsim::ClearTrace();
    std::vector<std::string> texts = Watch();
    ASSERT_EQ(texts.size(), 250u);
    for (unsigned i = 0; i < texts.size(); ++i)
        ASSERT_NE(texts[i].find("DMA err: cor_cnt " + std::to_string(i) + ","), std::string::npos) << i;
    EXPECT_EQ(texts[0], "[CST 2020-09-13 20:26:40] fatal error, DMA err: cor_cnt 0, uncor_cnt 0\n");
    std::string trace = zvsim::Trace();
    // Each request shows up in the trace with its pos and count; sub 28 is the request these reads
    // issue.
    EXPECT_NE(trace.find("sub=28 addr=0x0 pos=0 count=100"), std::string::npos) << trace;
    EXPECT_NE(trace.find("pos=100 count=100"), std::string::npos) << trace;
    EXPECT_NE(trace.find("pos=200 count=50"), std::string::npos) << trace;
}

TEST_F(ServicesTest, DriverCountBeyondTheOutputLosesNoRecord)
{
    // A driver that claims more records than the output holds: the batch is
    // cut at 100 and the next read starts at the first record not parsed.
    zvsim::LoadHost(RasHost(120, R"(, "ras_force_count": 120)"));
    auto in = std::make_unique<zvtools_err_info_t>();
    auto out = std::make_unique<zvtools_err_info_parse_t>();
    memset(in.get(), 0, sizeof *in);
    memset(out.get(), 0, sizeof *out);
    in->max_count = 100;
    // The simulated driver claims 120 records, yet only 100 are parsed into the output.
    ASSERT_EQ(m_smi.GetErrorInfo(in.get(), out.get()), 0);
    EXPECT_EQ(out->count, 100);
    EXPECT_NE(std::string(out->records[99].text).find("cor_cnt 99,"), std::string::npos);
    in->pos += out->count;
    memset(in->records, 0, sizeof in->records);
    // Reading from pos 100 starts at the first unparsed record, cor_cnt 100.
    ASSERT_EQ(m_smi.GetErrorInfo(in.get(), out.get()), 0);
    EXPECT_NE(std::string(out->records[0].text).find("cor_cnt 100,"), std::string::npos) << out->records[0].text;
}

TEST_F(ServicesTest, ErrorInfoArguments)
{
    zvsim::LoadHost(RasHost(0));
    auto out = std::make_unique<zvtools_err_info_parse_t>();
    SetLogLevel(ERROR);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_smi.GetErrorInfo(nullptr, out.get()), -997);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR:] err_info buffer is NULL.");
    auto some = std::make_unique<zvtools_err_info_t>();
    memset(some.get(), 0, sizeof *some);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_smi.GetErrorInfo(some.get(), nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR:] err_info parse buffer is NULL.");

    // A failed fetch is returned after the buffer's count has been used.
    zvsim::LoadHost(R"({"faults": [{"request": "0xa119", "sub": 28, "errcode": -998}],
        "cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S", "pci_bus": "0000:01:00.0", "dies": [{}]}]})");
    auto in = std::make_unique<zvtools_err_info_t>();
    memset(in.get(), 0, sizeof *in);
    // The input already holds one record whose top bits give component 6; it is counted into
    // out->counters[6] and out->count before the injected -998 comes back.
    in->err_count = 1;
    in->records[0].word = 6u << 28;
    memset(out.get(), 0, sizeof *out);
    SetLogLevel(LOG_OFF);
    EXPECT_EQ(m_smi.GetErrorInfo(in.get(), out.get()), -998);
    EXPECT_EQ(out->count, 1);
    EXPECT_EQ(out->counters[6], 1);
}

TEST_F(ServicesTest, TopologyFromTheDriver)
{
    zvsim::LoadHost(
        R"({"topology": "pci_name:[0000:01:00.0]*numa_node:[0]*node_cpus:[0-15];pci_name:[0000:81:00.0]*numa_node:[-1]*node_cpus:[16-31];",
        "cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S", "pci_bus": "0000:01:00.0", "dies": [{}]}]})");
    // Room for four records; the topology string holds two, separated by ';', with fields
    // separated by '*'.
    zvtools_card_and_cpu_topo_s recs[4];
    memset(recs, 0, sizeof recs);
    int count = 0;
    ASSERT_EQ(m_smi.PcieGetCardCpuTopo(recs, 4, count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(recs[0].pci_name, "0000:01:00.0");
    EXPECT_STREQ(recs[0].node_cpus, "0-15");
    // A numa node of -1 is reported as N/A for both the node and its CPUs.
    EXPECT_STREQ(recs[1].numa_node, "N/A");
    EXPECT_STREQ(recs[1].node_cpus, "N/A");
    EXPECT_EQ(m_smi.PcieGetCardCpuTopo(recs, 1), -1);  // two cards, room for one
    EXPECT_EQ(m_smi.PcieGetCardCpuTopo(nullptr, 4), -1);

    zvsim::LoadHost(R"({"faults": [{"request": "0xa119", "sub": 25, "errno": 5}],
        "cards": [{"chip": "kx5", "card_type": "KR38", "sn": "S", "pci_bus": "0000:01:00.0", "dies": [{}]}]})");
    // An injected errno 5 on the topology request is returned negated as -5.
    EXPECT_EQ(m_smi.PcieGetCardCpuTopo(recs, 4), -5);
}

TEST_F(ServicesTest, RdmaBandwidthStopsAtTheFirstFailingInterface)
{
    std::string file = __FILE__;
    // Finds the source tree from ZV_SOURCE_DIR or by cutting this file's path, so sim/tools can be
    // put first on PATH and its tools found before the system's.
    std::string src =
        getenv("ZV_SOURCE_DIR") ? getenv("ZV_SOURCE_DIR") : file.substr(0, file.rfind("/common/smi/tests/"));
    std::string old = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (src + "/sim/tools:" + old).c_str(), 1);
    // With eth1 set to fail, the lists hold only lo's counters and MAC, so eth2 adds nothing, and
    // the call returns -1.
    setenv("ZVSIM_ETHTOOL_FAIL", "eth1", 1);
    std::vector<uint64_t> rx, tx;
    std::vector<std::string> macs;
    EXPECT_EQ(m_smi.GetRdmaBandWidth({"lo", "eth1", "eth2"}, rx, tx, macs), -1);
    EXPECT_EQ(rx, std::vector<uint64_t>{12345});
    EXPECT_EQ(tx, std::vector<uint64_t>{67890});
    EXPECT_EQ(macs, std::vector<std::string>{"00:00:00:00:00:00"});
    EXPECT_EQ(m_smi.GetRdmaBandWidth({}, rx, tx, macs), 0);
    unsetenv("ZVSIM_ETHTOOL_FAIL");
    // Restore PATH so the net device list below comes from the real host, which must have lo.
    setenv("PATH", old.c_str(), 1);

    std::vector<std::string> names;
    ASSERT_EQ(m_smi.GetNetDeviceList(names), 0);
    bool has_lo = false;
    for (const auto& n : names) has_lo = has_lo || n == "lo";
    EXPECT_TRUE(has_lo);
}
