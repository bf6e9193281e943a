// zvsmi's application object: the argument record, the task registry and the
// command loop; and the flat interface the entry drives it through.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zvtools_arg_info.h"

class CTask;

// Init results besides those of the device selection.
constexpr int kInitHelp = 1;  // help shown or command word unknown
constexpr int kInitRefused = -1;
constexpr int kInitLoadFailed = -2;
constexpr int kInitNoCard = -3;  // "No card found" printed

class CSmiApp {
public:
    CSmiApp();
    virtual ~CSmiApp();
    CSmiApp(const CSmiApp&) = delete;
    CSmiApp& operator=(const CSmiApp&) = delete;

    int Init(T_ARG_INFO* args);
    int Run();
    int Loop();
    int Stop();
    int DeInit();
    int Usage();
    int SetLogLevel(int level);
    void DumpArgInfo(const T_ARG_INFO* args);
    // Every command's task, in registration order (replaces what was there).
    void RegisterTasks();
    // Only the task of `word` (replacing what was there); false when no
    // command has that word. Usage() registers the rest when it needs them.
    bool RegisterTask(const std::string& word);
    int RefreshItem(int item);
    int ReloadDevInfo();

    // True when a command or pass of this run reported a failure.
    bool Failed() const { return m_bFailed; }

    bool bInited = false;
    std::atomic<bool> bRunning{false};
    T_ARG_INFO& m_tInputParams__ = *zvtools::NewArgRecord();  // zeroed, owned
    std::unordered_map<std::string, std::shared_ptr<CTask>> mapTasks;
    std::vector<std::vector<std::string>> vecCategoryCmds;

private:
    bool WritePassHeader(int index);
    bool m_bFailed = false;
    bool m_bAllRegistered = false;
};

CSmiApp* SmiApp();

int init_smi(T_ARG_INFO* args);
int run_smi();
int stop_smi();
int deinit_smi();
int usage_smi();
int set_smi_log_level(int level);
int refresh_smi(int item);
