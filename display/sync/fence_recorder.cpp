/*
 * Tracks a set of fence descriptors under a mutex, but only when debugging is enabled. Add and Del
 * log each change with the set's size. A duplicate Add or an unknown Del dumps the whole set. With
 * debugging off every method returns at once, so the recorder costs only the constructor's log
 * line.
 */
#include "fence_recorder.h"

#include "gfx_log.h"

namespace zvgfx {

namespace {
constexpr const char* kTag = kTagFenceRecorder;
}

FenceRecorder::FenceRecorder(std::string name, bool enableDebug) : m_Name(std::move(name)), m_IsEnableDebug(enableDebug)
{
    ZVGFX_LOGI(kTag, "%s(%d): name: %s, m_IsEnableDebug: %d", __func__, __LINE__, m_Name.c_str(),
               m_IsEnableDebug ? 1 : 0);
}

void FenceRecorder::Add(int fence, const char* caller, int line)
{
    if (!m_IsEnableDebug) return;
    // A negative descriptor is never entered in the set; it is only warned about.
    if (fence < 0) {
        ZVGFX_LOGW(kTag, "%s(%d): record invalid fence %d", caller, line, fence);
        return;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    // insert reports false for a descriptor already held, for example the same number recorded
    // twice without a Del in between.
    if (!m_Fences.insert(fence).second) {
        ZVGFX_LOGE(kTag, "%s(%d): record existed fence %d", caller, line, fence);
        dumpWithLock(caller, line);
        return;
    }
    ZVGFX_LOGD(kTag, "%s(%d): name %s add fence, m_HeldFenceNum: %d, fence: %d", caller, line, m_Name.c_str(),
               static_cast<int>(m_Fences.size()), fence);
}

void FenceRecorder::Del(int fence, const char* caller, int line)
{
    if (!m_IsEnableDebug) return;
    if (fence < 0) {
        ZVGFX_LOGW(kTag, "%s(%d): delete invalid fence %d", caller, line, fence);
        return;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    // erase returning 0 means the descriptor was never added or was already deleted.
    if (m_Fences.erase(fence) == 0) {
        ZVGFX_LOGE(kTag, "%s(%d): delete unexisted fence %d", caller, line, fence);
        dumpWithLock(caller, line);
        return;
    }
    ZVGFX_LOGD(kTag, "%s(%d): name %s del fence, m_HeldFenceNum: %d, fence: %d", caller, line, m_Name.c_str(),
               static_cast<int>(m_Fences.size()), fence);
}

void FenceRecorder::Dump(const char* caller, int line)
{
    if (!m_IsEnableDebug) return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    dumpWithLock(caller, line);
}

// The caller must already hold m_Mutex. Add and Del call this from inside their own lock, which is
// why it does not lock again.
void FenceRecorder::dumpWithLock(const char* caller, int line)
{
    if (!m_IsEnableDebug) return;
    std::string list = "[";
    for (int fence : m_Fences) list += std::to_string(fence) + " ";
    list += "]";
    ZVGFX_LOGI(kTag, "%s(%d): name %s m_HeldFenceNum: %d, %s", caller, line, m_Name.c_str(),
               static_cast<int>(m_Fences.size()), list.c_str());
}

}  // namespace zvgfx
