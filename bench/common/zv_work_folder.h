// A fresh temporary working folder for a benchmark's runs (programs that
// write into their working folder): entered on construction, left and
// removed on destruction.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zvbench {

class WorkFolder {
public:
    WorkFolder()
    {
        char tmpl[] = "/tmp/zvbench-work-XXXXXX";
        if (::getcwd(m_here, sizeof m_here) == nullptr || ::mkdtemp(tmpl) == nullptr) return;
        m_dir = tmpl;
        if (::chdir(tmpl) != 0) Remove();
    }
    ~WorkFolder()
    {
        if (m_dir.empty() || ::chdir(m_here) != 0) return;
        Remove();
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    bool ok() const { return !m_dir.empty(); }

private:
    void Remove()
    {
        const std::string rm = "rm -rf '" + m_dir + "'";
        if (std::system(rm.c_str()) != 0) return;
        m_dir.clear();
    }
    char m_here[4096] = {};
    std::string m_dir;
};

}  // namespace zvbench
