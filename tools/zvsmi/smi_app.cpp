/*
 * Runs one zvsmi command from start to finish, using a single instance that SmiApp() and the flat
 * *_smi functions share. Init takes the argument record, registers the command's task, builds the
 * device selection, and sets the output flags on the selection before loading device info. Run and
 * Loop then run that task once per pass until the pass count is reached, Stop is called or a pass
 * fails. DeInit drops the tasks and device lists so that Init can run again. Run, Loop, Stop and
 * DeInit all refuse to act until Init has set bInited, and a second Init without DeInit is
 * refused.
 */
#include "smi_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iomanip>
#include <iostream>
#include <string>

#include "smi_device_select.h"
#include "smi_help.h"
#include "smi_output.h"
#include "smi_signal.h"
#include "smi_task.h"
#include "smi_tasks.h"
#include "zvtools_device.h"
#include "zvtools_device_info.h"
#include "zvtools_log.h"
#include "zvtools_singleton.h"
#include "zvtools_utils.h"

namespace {

void NotInitialised() { ZV_LOG(zvtools::ERROR, "[%s:] the smi library is not initialized. \n"); }

void CaughtUnknown() { std::printf("%s the function is catch. \n", "[General Error]  "); }

// strcasecmp ignores ASCII case, so an output format of "JSON" or "Plain" is matched as well.
bool EqualsNoCase(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

}  // namespace

CSmiApp::CSmiApp() = default;

// The argument record comes from NewArgRecord in the member initializer, and is released here with
// its matching delete.
CSmiApp::~CSmiApp() { zvtools::DeleteArgRecord(&m_tInputParams__); }

CSmiApp* SmiApp() { return zvtools::CSingleton<CSmiApp>::GetInstance(); }

// Returns kInitRefused for a null record, a repeated Init or an exception. It returns kInitHelp
// when help was printed or the word is unknown, and kInitNoCard or kInitLoadFailed for device
// errors; otherwise it passes on the non-negative result of __LoadDevInfo.
int CSmiApp::Init(T_ARG_INFO* args)
{
    try {
        if (args == nullptr) {
            std::puts("the parameter is null. ");
            return kInitRefused;
        }
        if (bInited) {
            ZV_LOG(zvtools::ERROR, "[%s:] the smi library is  initialized. \n");
            return kInitRefused;
        }
        // Every later step, and every other method, reads m_tInputParams__ rather than the
        // caller's record.
        zvtools::CopyArgInfo(m_tInputParams__, *args);
        SetLogLevel(m_tInputParams__.nLogLevel);
        DumpArgInfo(&m_tInputParams__);
        // A run needs its own command's task only: building every task (each
        // with its help texts) cost more than the rest of a short command.
        if (!RegisterTask(m_tInputParams__.zCmd)) RegisterTasks();

        CSmiDeviceSelect* sel = SmiDeviceSelect();
        // The result is only checked after the help handling below, so help and the
        // unknown-command message still print on a machine with no card.
        const int treeResult = sel->Init(&m_tInputParams__);

        const std::string cmd = m_tInputParams__.zCmd;
        // An empty word without the help flag falls through to the card check and device loading;
        // Loop will then find no task for it.
        if (cmd.empty()) {
            if (m_tInputParams__.bIsHelpCmd) {
                Usage();
                return kInitHelp;
            }
        } else {
            // RegisterTask left only this word in the map when the registry knows it, and
            // otherwise RegisterTasks filled in every word. So a miss here means the word is not
            // in the registry at all.
            const auto it = mapTasks.find(cmd);
            if (it == mapTasks.end()) {
                std::cout << "[General Error]  "
                          << "The command : [" << cmd << "] is not find in system . " << std::endl;
                Usage();
                return kInitHelp;
            }
            if (m_tInputParams__.bIsHelpCmd) {
                std::cout << *it->second->GetUsage() << std::endl;
                return kInitHelp;
            }
        }
        if (treeResult != 0) {
            std::cout << "[System Error]   "
                      << "No card found in system. Please check driver version." << std::endl;
            return kInitNoCard;
        }

        // Any other format string leaves both flags as the selection already had them.
        if (EqualsNoCase(m_tInputParams__.zOutputFormat, "plain")) {
            sel->bPlain = true;
        } else if (EqualsNoCase(m_tInputParams__.zOutputFormat, "json")) {
            sel->bJson = true;
        }
        sel->bYes = m_tInputParams__.bYes;
        sel->bLoop = m_tInputParams__.bLoop;
        sel->bOutFile = m_tInputParams__.bOutFile;

        const int rc = sel->__LoadDevInfo(&m_tInputParams__);
        if (rc == zvtools::kLoadDevIdsWithFnIds) return kInitLoadFailed;  // reported by the tree
        if (rc < 0) {
            std::cout << "[System Error]   "
                      << "Load device info failed! Please check input parameter or driver version." << std::endl;
            return kInitLoadFailed;
        }
        // bInited is set only here, so every early return above leaves the application
        // uninitialised and Init may be tried again.
        bRunning = false;
        bInited = true;
        return rc;
    } catch (const std::exception& e) {
        std::cerr << "[System Error]   " << e.what() << '\n';
        return kInitRefused;
    } catch (...) {
        CaughtUnknown();
        return kInitRefused;
    }
}

int CSmiApp::Run()
{
    try {
        if (!bInited) {
            NotInitialised();
            return -1;
        }
        return Loop();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return -1;
    } catch (...) {
        CaughtUnknown();
        return -1;
    }
}

// Appends one header block for pass `index` to the output file before the task writes that pass's
// output. It returns false, after printing the reason, when the file cannot be opened or written.
bool CSmiApp::WritePassHeader(int index)
{
    CSmiDeviceSelect* sel = SmiDeviceSelect();
    // The name is copied at the destination's full size, and the last byte is then forced to NUL
    // so the selection always holds a terminated string.
    std::memcpy(sel->zOutFileName, m_tInputParams__.zOutFileName, sizeof(sel->zOutFileName));
    sel->zOutFileName[sizeof(sel->zOutFileName) - 1] = '\0';
    // O_NOFOLLOW makes the open fail on a symbolic link. An EINVAL from OpenRegularFile is
    // reported as "not a regular file" instead of the strerror text.
    const int fd = zvtools::OpenRegularFile(sel->zOutFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW);
    if (fd < 0) {
        std::printf("[ERROR] Can not open the output file [%s]: %s \n", sel->zOutFileName,
                    errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return false;
    }
    // Once fdopen succeeds, the stream owns fd and fclose closes it. Only the failure path must
    // close fd by hand.
    FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        std::printf("[ERROR] Can not open the output file [%s]: %s \n", sel->zOutFileName, std::strerror(errno));
        ::close(fd);
        return false;
    }
    // asctime_r text already ends in a newline. With nLoop 3, index 1 and nTime 500, the third
    // line reads "total loop times : 3, current loop index : 1, sleep time : 500ms".
    const time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char when[64] = {0};
    asctime_r(&local, when);
    std::fputs(when, file);
    std::fprintf(file, "cmd : %s\n", m_tInputParams__.zCmd);
    std::fprintf(file, "total loop times : %d, current loop index : %d, sleep time : %dms\n", m_tInputParams__.nLoop,
                 index, m_tInputParams__.nTime);
    // ferror is read before fclose because the stream may not be used after closing. A failure
    // either in earlier buffered writes or in the final flush at close makes the result false.
    const bool written = std::ferror(file) == 0;
    if (std::fclose(file) != 0 || !written) {
        std::printf("[ERROR] Can not write the output file [%s]: %s \n", sel->zOutFileName, std::strerror(errno));
        return false;
    }
    return true;
}

// Returns 0 whenever the loop itself ran, even if a pass failed; callers learn of a failed pass
// through Failed().
int CSmiApp::Loop()
{
    try {
        if (!bInited) {
            NotInitialised();
            return -1;
        }
        const std::string cmd = m_tInputParams__.zCmd;
        ZV_LOG(zvtools::DEBUG, "[%s:]  the command %s. \n", cmd.c_str());
        const auto it = mapTasks.find(cmd);
        if (it == mapTasks.end()) {
            ZV_LOG(zvtools::ERROR, "[%s:] No find the command %s. \n", cmd.c_str());
            return -1;
        }
        CTask* task = it->second.get();
        if (task == nullptr) {
            Usage();
            ZV_LOG(zvtools::ERROR, "[%s:] No find pTask in command %s. \n", cmd.c_str());
            return -1;
        }
        // A die list given to a command that takes none is reported and marks the run failed, but
        // no pass is run and the result is still 0.
        if (task->bNoDieParam && m_tInputParams__.nDieIds.nCnt > 0) {
            std::printf("This command not support die param, please exec --help to check.\n");
            m_bFailed = true;
            return 0;
        }
        task->nDieParamCount = task->bNoDieParam ? 0 : m_tInputParams__.nDieIds.nCnt;
        // Stop clears this flag, which is atomic, and the loop reads it at the start of each pass.
        bRunning = true;

        ZV_LOG(zvtools::DEBUG, "[%s:] m_tInputParams__.strParams.nCnt = %d \n", m_tInputParams__.strParams.nCnt);
        std::vector<std::string> args;
        for (int i = 0; i < m_tInputParams__.strParams.nCnt; ++i)
            args.emplace_back(m_tInputParams__.strParams[i].zcVal);

        const CSmiDeviceSelect* sel = SmiDeviceSelect();
        // With nLoop 2 and nTime 100: pass 0 runs, index becomes 1, the loop sleeps 100 ms; pass 1
        // runs, index becomes 2 and the loop ends without a final sleep. With nLoop 0 it runs
        // until stopped or failed.
        for (int index = 0;;) {
            if (smi::StopRequested() || !bRunning) break;
            // Nothing more is run once the output can no longer be written.
            if (smi::OutputFailed()) {
                m_bFailed = true;
                break;
            }
            // The header is written before each pass, so it comes before that pass's output in the
            // file.
            if (sel->bOutFile && !WritePassHeader(index)) {
                m_bFailed = true;
                break;
            }
            const int r = task->Run(cmd.c_str(), args);
            if (r != 0) {
                ZV_LOG(zvtools::ERROR, "[%s:] %s pTask Run failed. \n", "[Function Error] ");
                m_bFailed = true;
                break;
            }
            ++index;
            if (m_tInputParams__.nLoop > 0 && index >= m_tInputParams__.nLoop) {
                ZV_LOG(zvtools::TRACE, "[%s:] the loop over,exit exec \n");
                break;
            }
            // A false result from SleepUnlessStopped means a stop arrived during the sleep.
            if (m_tInputParams__.nTime > 0 && !smi::SleepUnlessStopped(m_tInputParams__.nTime)) break;
        }
        return 0;
    } catch (...) {
        CaughtUnknown();
        return -1;
    }
}

// Only clears the flag: a task already inside Run finishes, and the loop ends at its next check.
int CSmiApp::Stop()
{
    if (!bInited) {
        NotInitialised();
        return -1;
    }
    bRunning = false;
    return 0;
}

int CSmiApp::DeInit()
{
    if (!bInited) {
        NotInitialised();
        return -1;
    }
    // Clearing m_bAllRegistered makes the next Usage register every task again.
    mapTasks.clear();
    m_bAllRegistered = false;
    CSmiDeviceSelect* sel = SmiDeviceSelect();
    // The lists are cleared before the selection is deinitialised.
    sel->ClearLists();
    sel->DeInit();
    bInited = false;
    return 0;
}

// After Init has registered only one task, this first registers them all, so help always lists
// every command. It walks no more groups than both the group list and kHelpGroups hold. Words with
// no task or an empty description are skipped.
int CSmiApp::Usage()
{
    try {
        if (!m_bAllRegistered) RegisterTasks();
        std::cout << smi::SMI_USAGE_HEAD << smi::SMI_USAGE_COMMON;
        for (size_t group = 0; group < vecCategoryCmds.size() && group < static_cast<size_t>(smi::kHelpGroups);
             ++group) {
            if (vecCategoryCmds[group].empty()) continue;
            std::cout << "\n" << smi::SMI_CATEGORY_HELP[group];
            for (const std::string& word : vecCategoryCmds[group]) {
                const auto it = mapTasks.find(word);
                if (it == mapTasks.end() || it->second == nullptr || it->second->strDescription.empty()) continue;
                // Each line is three spaces, then the word left-aligned in a 24-wide column, then
                // the description.
                std::cout << std::left << std::setw(3) << " " << std::setw(24) << word << it->second->strDescription
                          << std::endl;
            }
        }
        std::cout << smi::SMI_USAGE_TAIL;
        std::cout.flush();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "[System Error]   " << e.what() << '\n';
        return -1;
    } catch (...) {
        CaughtUnknown();
        return -1;
    }
}

int CSmiApp::SetLogLevel(int level)
{
    try {
        zvtools::CSingleton<zvtools::CLogManager>::GetInstance()->GetLogHandle()->SetLogLevel(level);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return -1;
    } catch (...) {
        CaughtUnknown();
        return -1;
    }
}

void CSmiApp::DumpArgInfo(const T_ARG_INFO* args)
{
    // When TRACE is off, the loops below are skipped entirely, not just their log calls.
    if (!zvtools::LogEnabled(zvtools::TRACE)) return;
    const T_ARG_INFO& a = *args;
    ZV_LOG(zvtools::TRACE, "[%s:]  T_ARG_INFO bIsHelpCmd     = %d \n", a.bIsHelpCmd);
    ZV_LOG(zvtools::TRACE, "[%s:]  T_ARG_INFO nLoop          = %d \n", a.nLoop);
    ZV_LOG(zvtools::TRACE, "[%s:]  T_ARG_INFO nTime          = %d \n", a.nTime);
    ZV_LOG(zvtools::TRACE, "[%s:]  T_ARG_INFO nLogLevel      = %d \n", a.nLogLevel);
    for (int i = 0; i < a.nDevIds.nCnt; ++i)
        ZV_LOG(zvtools::TRACE, "[%s:]  T_ARG_INFO nDevIds[%d].nVal      = %d \n", i, a.nDevIds[i].nVal);
    for (int i = 0; i < a.nDieIds.nCnt; ++i)
        ZV_LOG(zvtools::TRACE, "[%s:]  T_ARG_INFO nDieIds[%d].nVal      = %d \n", i, a.nDieIds[i].nVal);
    ZV_LOG(zvtools::TRACE, "[%s:]  T_ARG_INFO zCmd           = %s \n", a.zCmd);
    ZV_LOG(zvtools::TRACE, "[%s:]  T_ARG_INFO zOutputFormat  = %s \n", a.zOutputFormat);
    for (int i = 0; i < a.strPcis.nCnt; ++i)
        ZV_LOG(zvtools::TRACE, "[%s:]  T_ARG_INFO strPcis[%d].zcVal      = %s \n", i, a.strPcis[i].zcVal);
    for (int i = 0; i < a.strParams.nCnt; ++i)
        ZV_LOG(zvtools::TRACE, "[%s:]  T_ARG_INFO strParams[%d].zcVal      = %s \n", i, a.strParams[i].zcVal);
}

namespace {

// Creates the task of one registry row and files it under its word and help group.
void AddTask(CSmiApp& app, const smi::TTaskRegistration& row)
{
    // at() throws for a category outside the group list. In RegisterTasks that throw is swallowed,
    // while from RegisterTask it reaches Init's handler. A word registered twice replaces its map
    // entry but is listed twice in its group.
    std::shared_ptr<CTask> task = row.create();
    app.mapTasks[row.word] = task;
    app.vecCategoryCmds.at(static_cast<size_t>(task->nCategory)).push_back(row.word);
}

}  // namespace

void CSmiApp::RegisterTasks()
{
    try {
        mapTasks.clear();
        mapTasks.reserve(10);
        mapTasks.max_load_factor(1.0f);
        vecCategoryCmds.assign(smi::kHelpGroups, {});
        // The flag stays false until every row has been added, so a throw partway through makes
        // the next Usage try again.
        m_bAllRegistered = false;
        for (const smi::TTaskRegistration& row : smi::TaskRegistry()) AddTask(*this, row);
        m_bAllRegistered = true;
    } catch (...) {
        CaughtUnknown();
    }
}

// Compares words exactly, with case, in registry order. The previous registration is cleared only
// when a row matches, so a false result leaves the map untouched.
bool CSmiApp::RegisterTask(const std::string& word)
{
    for (const smi::TTaskRegistration& row : smi::TaskRegistry()) {
        if (word != row.word) continue;
        mapTasks.clear();
        vecCategoryCmds.assign(smi::kHelpGroups, {});
        m_bAllRegistered = false;
        AddTask(*this, row);
        return true;
    }
    return false;
}

// Accepts only item 0; any other item returns -10000. It asks for a refresh into a zeroed
// 2048-record buffer using a fresh argument record with bRefresh set. It returns that call's
// result, and the record count and buffer contents are discarded.
int CSmiApp::RefreshItem(int item)
{
    if (item != 0) return -10000;
    constexpr int kRecords = 2048;
    // calloc: the pages the driver does not fill are never touched.
    auto* records = static_cast<zvtools_v2_device_info_u*>(std::calloc(kRecords, sizeof(zvtools_v2_device_info_u)));
    if (records == nullptr) return -1;
    // The unique_ptr releases the argument record through DeleteArgRecord on every return path.
    std::unique_ptr<T_ARG_INFO, void (*)(T_ARG_INFO*)> args(zvtools::NewArgRecord(), zvtools::DeleteArgRecord);
    args->bRefresh = true;
    int count = 0;
    const int rc = zvtools_get_device_info(records, &count, kRecords, args.get());
    std::free(records);
    return rc;
}

// Reloads with the arguments stored at Init and does not check bInited.
int CSmiApp::ReloadDevInfo() { return SmiDeviceSelect()->__LoadDevInfo(&m_tInputParams__); }

int init_smi(T_ARG_INFO* args) { return SmiApp()->Init(args); }
int run_smi() { return SmiApp()->Run(); }
int stop_smi() { return SmiApp()->Stop(); }
int deinit_smi() { return SmiApp()->DeInit(); }
int usage_smi() { return SmiApp()->Usage(); }
int set_smi_log_level(int level) { return SmiApp()->SetLogLevel(level); }
int refresh_smi(int item) { return SmiApp()->RefreshItem(item); }
