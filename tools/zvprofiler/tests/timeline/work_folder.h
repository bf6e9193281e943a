// Timeline converter tests: a fresh working folder for one test (the
// converter writes below the working directory), and the text of the one
// file a writer left in a folder (its name carries the time of writing).
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace timelinetest {

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The path of the one file in `folder` ("" when there is not exactly one).
inline std::string OnlyFile(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(names.size(), 1u) << folder;
    return names.size() == 1 ? folder + "/" + names[0] : std::string();
}

// Enter() makes a new temporary folder the working directory; Leave() goes
// back and removes it.
class WorkFolder {
public:
    void Enter()
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_strHome = cwd;
        char tmpl[] = "/tmp/zvtimelineXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_strWork = tmpl;
        ASSERT_EQ(chdir(m_strWork.c_str()), 0);
    }
    void Leave()
    {
        if (m_strWork.empty()) return;
        ASSERT_EQ(chdir(m_strHome.c_str()), 0);
        ASSERT_EQ(std::system(("rm -rf " + m_strWork).c_str()), 0);
        m_strWork.clear();
    }

private:
    std::string m_strHome, m_strWork;
};

}  // namespace timelinetest
