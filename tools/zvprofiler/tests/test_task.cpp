// CTask: owned name and data, the creation-time priority, the pool's hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "task.h"
#include "zvtools_log.h"

namespace {

class NoopTask : public CTask {
public:
    using CTask::CTask;
    using CTask::Run;
    void Run() override {}
};

TEST(ProfilerTask, OwnsItsNameAndDataAndKeepsDataOnNull)
{
    char* name = static_cast<char*>(std::malloc(6));
    std::strcpy(name, "first");
    // The name and data are malloc'd because the task takes ownership of both; Destroy at the end
    // releases the task and them.
    auto* task = new NoopTask(-1, std::malloc(8), name);
    char text[] = "second";
    task->SetTaskName(text);
    // Setting the same text twice keeps a single owned copy, never the caller's array itself.
    task->SetTaskName(text);  // the same text twice: one owned copy
    EXPECT_STREQ(task->GetTaskName(), "second");
    EXPECT_NE(task->GetTaskName(), text);
    task->SetTaskName(nullptr);
    EXPECT_EQ(task->GetTaskName(), nullptr);

    void* data = task->GetProcessData();
    zvtools::SetLogLevel(zvtools::ERROR);
    testing::internal::CaptureStdout();
    // A null data pointer is refused with a log line, and the previous buffer stays in place.
    task->SetProcessData(nullptr);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " pData is null\n");
    zvtools::SetLogLevel(zvtools::LOG_OFF);
    EXPECT_EQ(task->GetProcessData(), data);
    task->SetProcessData(std::malloc(4));
    EXPECT_NE(task->GetProcessData(), nullptr);
    std::vector<std::string> params;
    char word[] = "query";
    EXPECT_EQ(task->Run(word, params), 0);
    task->Destroy();  // the sanitizer build checks that both buffers went with it
}

TEST(ProfilerTask, PriorityIsTheCreationTime)
{
    const long before = CTask::CurrentTimeMillis();
    // The priority is the creation time in milliseconds, so a, created first, is never later than
    // b. The first constructor argument is the thread id.
    NoopTask a(3, nullptr, nullptr);
    NoopTask b(3, nullptr, nullptr);
    const long after = CTask::CurrentTimeMillis();
    EXPECT_GE(a.GetPriority(), before);
    EXPECT_LE(b.GetPriority(), after);
    EXPECT_LE(a.GetPriority(), b.GetPriority());
    EXPECT_EQ(a.GetThreadId(), 3);
}

}  // namespace
