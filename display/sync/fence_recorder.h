// Bookkeeping aid: the fences a component holds, with a log line for each
// change and for every fence recorded twice or released unknown. Does
// nothing unless built with debugging on.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

namespace zvgfx {

class FenceRecorder {
public:
    FenceRecorder(std::string name, bool enableDebug);

    void Add(int fence, const char* caller, int line);
    void Del(int fence, const char* caller, int line);
    void Dump(const char* caller, int line);

private:
    void dumpWithLock(const char* caller, int line);

    std::string m_Name;
    bool m_IsEnableDebug;
    std::mutex m_Mutex;
    std::unordered_set<int> m_Fences;
};

}  // namespace zvgfx
