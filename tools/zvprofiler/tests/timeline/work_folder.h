// Timeline converter tests: the text of a file, and the one file a writer
// left in a folder (its name carries the time of writing). The tests work in
// a scratch working folder (zvtest::ScratchWorkDir, zv_scratch.h): the
// converter writes below the working directory.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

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

}  // namespace timelinetest
