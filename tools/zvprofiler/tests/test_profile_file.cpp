// The profile JSON files of the data model, in a scratch folder: the
// header records, the numbering of the rollover files, headers repeated in
// every file, the final write, the move of an existing file to bak/ (a link
// included, never followed) and a failed write that keeps its records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <rapidjson/document.h>

#include "firmware_data.h"
#include "profiler.h"
#include "zv_scratch.h"
#include "zvtools_log.h"

namespace {

// A path that cannot be opened gives an empty string, which Load then reports as a parse error.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat checks the name itself, so a symlink counts as existing even when its target is missing,
// and the link is never followed.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A profile file: its one member and its records.
struct Profile {
    // Events, Count, Cat and N index the parsed document directly; the tests check Count before
    // reading positions from it.
    rapidjson::Document doc;
    const rapidjson::Value& Events() const { return doc["profilerEvents"]; }
    size_t Count() const { return Events().Size(); }
    std::string Cat(size_t i) const { return Events()[static_cast<rapidjson::SizeType>(i)]["cat"].GetString(); }
    int N(size_t i) const { return Events()[static_cast<rapidjson::SizeType>(i)]["n"].GetInt(); }
};

// Returns null only when the text does not parse, after recording a failure. A document of the
// wrong shape fails the expectation but is still returned.
std::unique_ptr<Profile> Load(const std::string& path)
{
    auto p = std::make_unique<Profile>();
    p->doc.Parse(ReadText(path).c_str());
    EXPECT_FALSE(p->doc.HasParseError()) << path;
    if (p->doc.HasParseError()) return nullptr;
    EXPECT_TRUE(p->doc.IsObject() && p->doc.MemberCount() == 1u && p->doc.HasMember("profilerEvents")) << path;
    return p;
}

// The 195 header records of one kx5 die are 1 die record, 30 core records, the odma, oak, mc and
// encode groups (17 + 20 + 71 + 11) and 28 checkpoints. That leaves 195 - 31 - 119 - 28 = 17
// records for the decode group.
constexpr size_t kHeaders = 195;  // one kx5 die

class ProfileFile : public testing::Test {
protected:
    // One zeroed die is card 0, die 0. The core and model lists are built before the path is set,
    // and the global gWriteJson switch is turned on last so that records are kept from then on.
    void SetUp() override
    {
        m_dir = m_scratch.path();
        m_data = std::make_unique<CFirmwareData>();
        ASSERT_EQ(m_data->Init(*ProfilerApp()), 0);
        T_DIE_INFO die;
        std::memset(&die, 0, sizeof die);
        ASSERT_EQ(m_data->AppendDie(die), 0);
        m_data->SetCoreListInfo(true);
        m_data->SetModelListInfo();
        m_base = m_dir + "/profiler.20260101000000.json";
        m_data->SetJsonPath(m_dir, m_base);
        gWriteJson = true;
    }
    // gWriteJson is global, so it is turned off again before the next test. The data model is
    // destroyed before its scratch folder is removed.
    void TearDown() override
    {
        gWriteJson = false;
        m_data.reset();
        std::string error;
        EXPECT_TRUE(m_scratch.Remove(&error)) << error;
    }
    // Passing false keeps the record out of the send path that the last test exercises.
    void Sample(int n)
    {
        zvtools::CZvtoolsJson rec;
        rec.Clear();
        rec["cat"] = "__test";
        rec["n"] = n;
        m_data->AppendJsonValue(rec, false);
    }
    // Rollover file k is the base path plus "_k", for example File(2) is
    // ".../profiler.20260101000000.json_2".
    std::string File(int k) const { return m_base + "_" + std::to_string(k); }

    zvtest::ScratchDir m_scratch{"zvprofiler-json-"};
    std::string m_dir, m_base;
    std::unique_ptr<CFirmwareData> m_data;
};

TEST_F(ProfileFile, RolloversNumberTheirFilesAndRepeatTheHeaders)
{
    ASSERT_EQ(m_data->SetJsonHeader(), 0);
    Sample(1);
    Sample(2);
    ASSERT_EQ(m_data->ChangeJsonFile(), 0);
    Sample(3);
    ASSERT_EQ(m_data->ChangeJsonFile(), 0);
    Sample(4);
    ASSERT_EQ(m_data->WriteJson2File(), 0);  // the final write: number 2

    // Each ChangeJsonFile writes the buffer under the current number, then starts the next number
    // with the headers again. Three files result: 2, 1 and 1 samples, each after the same 195
    // headers.
    auto f0 = Load(File(0)), f1 = Load(File(1)), f2 = Load(File(2));
    ASSERT_TRUE(f0 && f1 && f2);
    EXPECT_FALSE(Exists(File(3)));
    ASSERT_EQ(f0->Count(), kHeaders + 2);
    ASSERT_EQ(f1->Count(), kHeaders + 1);
    ASSERT_EQ(f2->Count(), kHeaders + 1);
    for (size_t i = 0; i < kHeaders; ++i) {
        EXPECT_EQ(f0->Events()[static_cast<rapidjson::SizeType>(i)], f1->Events()[static_cast<rapidjson::SizeType>(i)]);
        EXPECT_EQ(f0->Events()[static_cast<rapidjson::SizeType>(i)], f2->Events()[static_cast<rapidjson::SizeType>(i)]);
    }
    EXPECT_EQ(f0->N(kHeaders), 1);
    EXPECT_EQ(f0->N(kHeaders + 1), 2);
    EXPECT_EQ(f1->N(kHeaders), 3);
    EXPECT_EQ(f2->N(kHeaders), 4);
    EXPECT_EQ(m_data->CurIndex(), 2);
}

TEST_F(ProfileFile, HeaderRecordsOfOneDieInOrder)
{
    ASSERT_EQ(m_data->SetJsonHeader(), 0);
    ASSERT_EQ(m_data->WriteJson2File(), 0);
    auto f = Load(File(0));
    ASSERT_TRUE(f);
    ASSERT_EQ(f->Count(), kHeaders);
    std::string names;
    const rapidjson::Value& e = f->Events();
    auto name = [&](size_t i) {
        return std::string(e[static_cast<rapidjson::SizeType>(i)]["name"].GetString());
    };
    EXPECT_EQ(name(0), "die_info");
    EXPECT_EQ(std::string(e[0]["description"].GetString()), "die_0");
    for (size_t i = 1; i <= 30; ++i) EXPECT_EQ(name(i), "core_info") << i;
    EXPECT_EQ(std::string(e[29]["description"].GetString()), "CMCU_0");
    EXPECT_EQ(std::string(e[30]["description"].GetString()), "DRIVER_0");
    EXPECT_EQ(e[30]["id"].GetInt(), 0x7C0);
    // Each group: its hardware record, then its signals.
    const size_t groupAt[5] = {31, 31 + 17, 31 + 17 + 20, 31 + 17 + 20 + 71, 31 + 17 + 20 + 71 + 11};
    const char* groups[5] = {"odma", "oak", "mc", "encode", "decode"};
    for (int g = 0; g < 5; ++g) {
        EXPECT_EQ(name(groupAt[g]), "hardware_info") << g;
        EXPECT_EQ(std::string(e[static_cast<rapidjson::SizeType>(groupAt[g])]["description"].GetString()), groups[g]);
        EXPECT_EQ(name(groupAt[g] + 1), "signal_info") << g;
    }
    // This is the 70th signal of the mc group: the group number 2 sits above bit 16 and 2070 sits
    // in the low bits.
    EXPECT_EQ(e[static_cast<rapidjson::SizeType>(groupAt[2] + 1 + 69)]["id"].GetInt(), (2 << 16) | 2070);
    for (size_t i = kHeaders - 28; i < kHeaders; ++i) EXPECT_EQ(name(i), "profiler_checkpoint_info") << i;
    // Keys in the order of their record kind.
    std::string keys;
    // Member names are listed in insertion order, which for a core record is cat, name, id,
    // description, die_index.
    for (auto& m : e[1].GetObject()) keys += std::string(m.name.GetString()) + ",";
    EXPECT_EQ(keys, "cat,name,id,description,die_index,");
}

TEST_F(ProfileFile, ExistingFileMovesToBakAndALinkIsNeverFollowed)
{
    {
        std::ofstream(File(0)) << "old";
    }
    const std::string victim = m_dir + "/victim";
    {
        std::ofstream(victim) << "keep";
    }
    // File(1) is a symlink to a file outside the profile series. Moving it to bak/ must move the
    // link and leave the victim's contents alone.
    ASSERT_EQ(::symlink(victim.c_str(), File(1).c_str()), 0);
    const std::string bakName = m_dir + "/bak/profiler.20260101000000.json";

    Sample(1);
    ASSERT_EQ(m_data->ChangeJsonFile(), 0);
    Sample(2);
    ASSERT_EQ(m_data->ChangeJsonFile(), 0);
    // Without SetJsonHeader the files hold only the samples, so each one's first record is its
    // sample.
    EXPECT_EQ(ReadText(bakName + "_0"), "old");
    struct stat st {};
    ASSERT_EQ(::lstat((bakName + "_1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself was moved";
    EXPECT_EQ(ReadText(victim), "keep");
    auto f0 = Load(File(0)), f1 = Load(File(1));
    ASSERT_TRUE(f0 && f1);
    EXPECT_EQ(f0->N(0), 1);
    EXPECT_EQ(f1->N(0), 2);

    // A second copy of the same name in bak/ keeps the first.
    {
        std::ofstream(File(2)) << "older";
    }
    // The buffer is empty after the last rollover, so this final write creates number 2 with no
    // records. The "older" file moves to bak/ first.
    ASSERT_EQ(m_data->WriteJson2File(), 0);
    EXPECT_EQ(ReadText(bakName + "_2"), "older");
    // The same name once more: the earlier final file goes to bak/ beside it.
    Sample(3);
    ASSERT_EQ(m_data->WriteJson2File(), 0);
    EXPECT_EQ(ReadText(bakName + "_2"), "older");
    // bak/ already holds a "_2", so the second moved copy gets a ".1" suffix. It is the empty file
    // from the previous final write.
    auto moved = Load(bakName + "_2.1");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->Count(), 0u);
    auto last = Load(File(2));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->N(0), 3);
}

TEST_F(ProfileFile, FailedWriteKeepsItsRecordsForTheNextWrite)
{
    ASSERT_EQ(m_data->SetJsonHeader(), 0);
    Sample(1);
    const std::string gone = m_dir + "/gone";
    m_data->SetJsonPath(gone, gone + "/p.json");
    // The failed rollover still advances the number. The retry below writes _1 and no _0 is ever
    // created.
    EXPECT_EQ(m_data->ChangeJsonFile(), -1);  // the folder does not exist
    Sample(2);
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    ASSERT_EQ(m_data->ChangeJsonFile(), 0);
    EXPECT_FALSE(Exists(gone + "/p.json_0"));
    auto f1 = Load(gone + "/p.json_1");
    ASSERT_TRUE(f1);
    // The failed file's headers and record, then what came since; the
    // headers of the retry are not repeated in the middle.
    ASSERT_EQ(f1->Count(), kHeaders + 2);
    EXPECT_EQ(f1->N(kHeaders), 1);
    EXPECT_EQ(f1->N(kHeaders + 1), 2);
    // The final write fails as well when it cannot write, and keeps its records.
    Sample(3);
    std::string error;
    ASSERT_TRUE(zvtest::RemoveTree(gone, &error)) << error;
    EXPECT_EQ(m_data->WriteJson2File(), -1);
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    ASSERT_EQ(m_data->WriteJson2File(), 0);
    auto f2 = Load(gone + "/p.json_2");
    ASSERT_TRUE(f2);
    // The failed final write keeps record 3. The retry writes it after a fresh set of headers in
    // file 2.
    EXPECT_EQ(f2->Count(), kHeaders + 1);
}

TEST_F(ProfileFile, ArraysAddEachElementAndNothingIsKeptWithoutTheSwitch)
{
    zvtools::CZvtoolsJson arr;
    arr.Clear();
    for (int i = 0; i < 3; ++i) {
        zvtools::CZvtoolsJson rec;
        rec.Clear();
        rec["cat"] = "__test";
        rec["n"] = i;
        arr.Append(rec);
    }
    // An array adds each element as its own record, so three records are counted, not one.
    m_data->AppendJsonValue(arr, false);
    EXPECT_EQ(m_data->CurrentRecordCount(), 3u);
    EXPECT_EQ(m_data->CurrentBufferText(), R"([{"cat":"__test","n":0},{"cat":"__test","n":1},{"cat":"__test","n":2}])");

    gWriteJson = false;
    // With gWriteJson off the sample is dropped. The final write then creates no file, even though
    // three records are still buffered.
    Sample(9);
    EXPECT_EQ(m_data->CurrentRecordCount(), 3u);
    EXPECT_EQ(m_data->WriteJson2File(), 0);
    EXPECT_FALSE(Exists(File(0)));
}

TEST_F(ProfileFile, LibraryTimerModeWritesNoHeaders)
{
    // Timer mode 2 returns success without storing headers, mode 3 returns -1, and neither adds
    // records.
    ProfilerApp()->m_nTimerMode = 2;
    EXPECT_EQ(m_data->SetJsonHeader(), 0);
    ProfilerApp()->m_nTimerMode = 3;
    EXPECT_EQ(m_data->SetJsonHeader(), -1);
    ProfilerApp()->m_nTimerMode = 0;
    EXPECT_EQ(m_data->CurrentRecordCount(), 0u);
    // The headers count as written: a rollover repeats them.
    Sample(1);
    ASSERT_EQ(m_data->ChangeJsonFile(), 0);
    // Sample 1 goes into file 0. The new buffer starts with the full 195 headers, even though none
    // were stored at first.
    EXPECT_EQ(m_data->CurrentRecordCount(), kHeaders);
}

}  // namespace

namespace {

TEST_F(ProfileFile, RecordLongerThanTheSendBufferIsStoredButNotSent)
{
    gSendMessage = true;
    zvtools::CZvtoolsJson rec;
    rec.Clear();
    rec["cat"] = "__test";
    // The text alone fills kMaxSendText, so the serialised record with its cat member and braces
    // is longer than the send buffer.
    rec["text"] = std::string(kMaxSendText, 'x');
    zvtools::SetLogLevel(zvtools::ERROR);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_data->AppendJsonValue(rec, true), 0);
    // The log output is flushed before the capture ends, so the warning is in the captured text.
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    gSendMessage = false;
    EXPECT_NE(out.find("longer than the send buffer, not sent"), std::string::npos) << out.substr(0, 200);
    // The record is still kept for the file even though it was not sent.
    EXPECT_EQ(m_data->CurrentRecordCount(), 1u);
}

}  // namespace
