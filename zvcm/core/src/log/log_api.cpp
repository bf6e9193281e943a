// The logger's initialisation and its message entry point.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "log_engine.h"
#include "zvcm_log.h"

namespace zvlog {

namespace {

struct LogApiState {
    std::atomic<bool> context;
    std::atomic<bool> initialised;
    std::atomic<int64_t> initialiser;
    std::atomic<bool> legacy;
    std::recursive_mutex lock;
};

LogApiState g_api;

constexpr int kModuleLogger = 1;
constexpr int kMessageBuffer = 2048;

// "1"/"y" (yes) and "0"/"n" (no), compared without regard to case.
bool EnvEquals(const char* name, const char* a, const char* b)
{
    const char* v = getenv(name);
    return v != nullptr && (strcasecmp(v, a) == 0 || strcasecmp(v, b) == 0);
}

// A message of the logger itself, on module 1 with category 0.
struct OwnMessage {
    LogLine line;
    explicit OwnMessage(int level)
        : line(
              ReserveLine(Engine(), kModuleLogger, level, 0, nullptr, 0, 0, nullptr, 0, kHeaderDateTime | kHeaderLevel))
    {}
    OwnMessage& operator<<(const char* text)
    {
        AppendText(line, text);
        return *this;
    }
    OwnMessage& operator<<(int64_t v)
    {
        AppendInteger(line, v);
        return *this;
    }
    ~OwnMessage() { CommitLine(line); }
};

}  // namespace

int InitLogger(const char* path)
{
    std::lock_guard<std::recursive_mutex> api_guard(g_api.lock);
    LogEngine& e = Engine();
    bool banner = !EnvEquals("ZVCM_LOG_BANNER", "0", "n");
    int64_t pid = ProcessId();
    int64_t tid = CurrentThreadId();
    auto Banner = [banner, tid](const std::string& text) {
        if (banner) {
            Say("[%lld%s", static_cast<long long>(tid), text.c_str());
        }
    };

    if (g_api.initialised.load()) {
        if (tid != g_api.initialiser.load()) {
            OwnMessage(0) << "[" << tid << "]: Already initialized by thread " << g_api.initialiser.load() << ".\n";
        }
        if (!EnvEquals("ZVCM_UT_MODE", "1", "y")) {
            return 0;
        }
        // Unit-test mode starts over. The running engine is stopped first so
        // that no drain thread or open file outlives its configuration.
        if (e.state.load() == kEngineRunning) {
            StopEngine(e);
        }
        ClearEngineConfig(e);
        g_api.initialised.store(false);
    }

    g_api.legacy.store(EnvEquals("ZVCM_LOG_LEGACY_MODE", "1", "y"));
    if (g_api.legacy.load()) {
        Banner("]: Initialize ZVCM logger success (legacy mode).\n");
        g_api.initialised.store(true);
        return 0;
    }

    std::string cfg;
    if (path != nullptr && path[0] != '\0') {
        cfg = path;
    } else {
        const char* dir = getenv("ZVCM_LOG_CFG");
        if (dir != nullptr && dir[0] != '\0') {
            cfg = dir;
            if (cfg.back() != '/') {
                cfg += '/';
            }
        } else {
            cfg = "./";
        }
        cfg += "kslog.cfg";
    }

    bool loaded = false;
    zvcmfile::BoundedFile probe;
    if (probe.open(cfg.c_str(), zvcmfile::Links::kFollow) == zvcmfile::ReadStatus::kOk) {
        probe.close();
        Banner("]: Initializing ZVCM logger with config: " + cfg + ".\n");
        int32_t state = e.state.load();
        if (state != kEngineIdle) {
            Say("load and start error. state:<%u> not uninit:<%u>.\n", static_cast<unsigned>(state), 0u);
            Say("load auto start default logger error. ret:<%d>.\n", -1);
        } else {
            std::unique_lock<std::recursive_mutex> engine_guard(e.lock);
            int rc = LoadConfigFile(e, cfg.c_str());
            if (rc != 0) {
                Say("init and load default logger error. ret:<%d>.\n", rc);
                engine_guard.unlock();
                Say("load auto start default logger error. ret:<%d>.\n", rc);
            } else if ((rc = StartEngine(e)) != 0) {
                Say("start default logger error. ret:<%d>.\n", rc);
                engine_guard.unlock();
                Say("load auto start default logger error. ret:<%d>.\n", rc);
            } else {
                loaded = true;
            }
        }
        if (!loaded) {
            Banner("]: Failed to initialize ZVCM logger with config: " + cfg + ".\n");
            Banner("]: Initializing ZVCM logger with default config.\n");
        }
    } else {
        Banner("]: Initializing ZVCM logger with default config.\n");
    }

    if (!loaded) {
        const std::string& text = DefaultConfigText();
        int rc = ParseAndStart(e, text.data(), text.size());
        if (rc != 0) {
            Say("fast start default logger error. ret:<%d>.\n", rc);
            Banner("]: Failed to initialize ZVCM logger with default config.\n");
            return -1;
        }
    }

    g_api.initialiser.store(tid);
    g_api.initialised.store(true);
    g_api.context.store(EnvEquals("ZVCM_LOG_CTX", "1", "y"));
    OwnMessage(2) << "[" << tid << "/" << pid << "]: Initialize ZVCM logger success.";
    return 0;
}

bool IsLevelEnabled(int module, int level) { return LevelPasses(module, level); }

void UpdateLevelGate(const LogEngine& e, int channel)
{
    const LogChannel& c = e.channels[channel];
    const int64_t priority = c.priority.load(std::memory_order_relaxed);
    int passing = 0;
    if (c.devices[0].enabled.load(std::memory_order_relaxed) != 0 && priority < kLevelCount) {
        passing = priority <= 0 ? kLevelCount : kLevelCount - static_cast<int>(priority);
    }
    g_levels_passing[channel].store(static_cast<uint8_t>(passing), std::memory_order_relaxed);
}

int LogText(int module, int level, const char* text)
{
    if (!g_api.initialised.load()) {
        return ZVCM_LOG_ERROR_NOT_INITIALIZED;
    }
    if (level > ZVCM_LOG_FATAL) {
        return 0;
    }
    LogLine line = ReserveLine(Engine(), module, level, 0, nullptr, 0, 0, nullptr, 0, kHeaderDateTime | kHeaderLevel);
    AppendText(line, text);
    CommitLine(line);
    return 0;
}

namespace {

// "[tid/pid]: ", composed once per thread (again in a forked child, whose
// thread ids differ from the parent's).
struct ThreadPrefix {
    char text[48];
    int length;
    int32_t tid;
};

ZVLOG_HOT const ThreadPrefix& CurrentPrefix()
{
    static thread_local ZVLOG_TLS ThreadPrefix prefix = {{0}, 0, 0};
    int32_t tid = CurrentThreadId();
    if (prefix.tid != tid) {
        int len = snprintf(prefix.text, sizeof(prefix.text), "[%ld/%ld]: ", static_cast<long>(tid),
                           static_cast<long>(ProcessId()));
        prefix.length = len < 0 ? 0 : len;
        prefix.tid = tid;
    }
    return prefix;
}

// Formats the message after the head (context and prefix, `head_length`
// bytes) already in a reserved line and publishes it. The message is kept
// whole when it is longer than the composing buffer (as the heap copy would
// keep it), and otherwise cut so that head and message fit into the buffer.
ZVLOG_HOT ZVLOG_INLINE int FormatIntoLine(LogLine& line, int head_length, const char* format, va_list args)
{
    LogSlot& s = *line.slot;
    int start = s.length;
    if (start >= kTextLimit) {
        CommitLine(line);
        return 0;
    }
    size_t room = static_cast<size_t>(kTextLimit - start);
    int m = FormatText(s.text + start, room + 1, format, args);
    if (m < 0) {
        DiscardLine(line);
        return ZVCM_LOG_ERROR_FORMAT;
    }
    size_t keep = static_cast<size_t>(m);
    if (m <= kMessageBuffer) {
        size_t fits = static_cast<size_t>(kMessageBuffer - 1 - head_length);
        keep = keep < fits ? keep : fits;
    }
    keep = keep < room ? keep : room;
    s.length = start + static_cast<int32_t>(keep);
    CommitLine(line);
    return 0;
}

// The message once the level check has passed, composed in a buffer of its
// own first where needed: with the source context, or when the message
// cannot go straight into a slot (`try_slot` false: a slot was asked for
// and refused already).
__attribute__((noinline)) int FormatAndLogBuffered(int module, int level, const char* function, const char* file,
                                                   int line, const char* format, va_list args, bool try_slot)
{
    char buffer[kMessageBuffer];
    int used = 0;
    if (g_api.context.load(std::memory_order_relaxed)) {
        const char* name = file != nullptr ? file : "nofile";
        const char* slash = strrchr(name, '/');
        if (slash != nullptr) {
            name = slash + 1;
        }
        int n = snprintf(buffer, sizeof(buffer), "[%s:%u:%s]", name, static_cast<unsigned>(line),
                         function != nullptr ? function : "null");
        if (n < 0 || n >= kMessageBuffer) {
            fputs("Too long log context encountered.\n", stderr);
            return ZVCM_LOG_ERROR_FORMAT;
        }
        used = n;
    }
    const ThreadPrefix& prefix = CurrentPrefix();
    if (prefix.length >= kMessageBuffer - used) {
        fputs("Too long prefix encountered.\n", stderr);
        return ZVCM_LOG_ERROR_FORMAT;
    }

    // Initialised and taken by the channel: head and message are written
    // straight into the slot, giving the text that composing them in the
    // buffer first would give.
    if (try_slot && g_api.initialised.load() && level <= ZVCM_LOG_FATAL) {
        LogLine slot_line =
            ReserveLine(Engine(), module, level, 0, nullptr, 0, 0, nullptr, 0, kHeaderDateTime | kHeaderLevel);
        if (slot_line.slot != nullptr) {
            if (used > 0) {
                AppendData(slot_line, buffer, static_cast<size_t>(used));
            }
            AppendData(slot_line, prefix.text, static_cast<size_t>(prefix.length));
            return FormatIntoLine(slot_line, used + prefix.length, format, args);
        }
    }

    memcpy(buffer + used, prefix.text, static_cast<size_t>(prefix.length) + 1);
    used += prefix.length;
    va_list again;
    va_copy(again, args);
    int m = vsnprintf(buffer + used, sizeof(buffer) - used, format, args);
    if (m < 0) {
        va_end(again);
        return ZVCM_LOG_ERROR_FORMAT;
    }
    char* heap = nullptr;
    const char* text = buffer;
    if (m > kMessageBuffer) {
        size_t size = static_cast<size_t>(used) + static_cast<size_t>(m) + 1;
        heap = static_cast<char*>(malloc(size));
        if (heap != nullptr) {
            memcpy(heap, buffer, static_cast<size_t>(used));
            if (vsnprintf(heap + used, static_cast<size_t>(m) + 1, format, again) < 0) {
                free(heap);
                va_end(again);
                return ZVCM_LOG_ERROR_FORMAT;
            }
            text = heap;
        }
    }
    va_end(again);
    int rc = LogText(module, level, text);
    free(heap);
    return rc;
}

// The message once the level check has passed. Without the source context,
// head and message go straight into a reserved slot; this path keeps no
// composing buffer on the stack, so that a message touches as little memory
// as it can.
ZVLOG_HOT int FormatAndLog(int module, int level, const char* function, const char* file, int line, const char* format,
                           va_list args)
{
    if (format == nullptr) {
        return ZVCM_LOG_ERROR_FORMAT;
    }
    bool try_slot = true;
    if (!g_api.context.load(std::memory_order_relaxed) && g_api.initialised.load() && level <= ZVCM_LOG_FATAL) {
        const ThreadPrefix& prefix = CurrentPrefix();
        if (prefix.length < kMessageBuffer) {
            try_slot = false;
            // Composing calls nothing that logs, so the direct way of a
            // synchronous channel (its device lock held meanwhile) is open.
            LogLine slot_line = ReserveMessageLine(Engine(), module, level, kHeaderDateTime | kHeaderLevel);
            if (slot_line.slot != nullptr) {
                AppendData(slot_line, prefix.text, static_cast<size_t>(prefix.length));
                return FormatIntoLine(slot_line, prefix.length, format, args);
            }
        }
    }
    return FormatAndLogBuffered(module, level, function, file, line, format, args, try_slot);
}

}  // namespace

ZVLOG_HOT int LogMessageV(int module, int level, const char* function, const char* file, int line, const char* format,
                          va_list args)
{
    if (!LevelPasses(module, level)) {
        return 0;
    }
    return FormatAndLog(module, level, function, file, line, format, args);
}

}  // namespace zvlog

// ---------------------------------------------------------------- exported functions
// Each export is a firewall: no exception leaves the library.

extern "C" ZVCM_LOG_EXPORT int zvcmInitLogger(void)
{
    try {
        return zvlog::InitLogger(nullptr) == 0 ? ZVCM_LOG_SUCCESS : ZVCM_LOG_ERROR_INIT;
    } catch (...) {
        return ZVCM_LOG_ERROR_INIT;
    }
}

// The exported message call. A refused message costs the level check and
// nothing else: on x86-64 the exported entry point is a few instructions of
// assembly that make the check (LevelPasses) and return 0, or jump to the
// variadic function below with every argument register, the vector count in
// %al and the stack as the caller left them. A variadic function compiled
// from C++ first sets up its frame and its register save area, which a
// refused message would pay for; the stub also starts a cache line of its
// own (among the code every message runs), so that its speed does not
// change with where the rest of the code lands. Elsewhere the exported
// function makes the check itself.
#if defined(__x86_64__) && defined(__ELF__)
#define ZVLOG_ENTRY_STUB 1
#define ZVLOG_MESSAGE_BODY zvlog_log_message_passed
#define ZVLOG_MESSAGE_BODY_VISIBILITY __attribute__((visibility("hidden"), used))
#else
#define ZVLOG_MESSAGE_BODY zvcmLogMessage
#define ZVLOG_MESSAGE_BODY_VISIBILITY ZVCM_LOG_EXPORT
#endif

#if defined(ZVLOG_ENTRY_STUB)
extern "C" ZVLOG_MESSAGE_BODY_VISIBILITY int zvlog_log_message_passed(int module, int level, const char* function,
                                                                      const char* file, int line, const char* format,
                                                                      ...);

// %edi module, %esi level; %r10 and %r11 are free at a call. The entry read
// is g_levels_passing[module < 12 ? module : 12]; with p levels passing the
// message passes when level - (7 - p) < p, unsigned (see LevelPasses).
static_assert(zvlog::kMaxChannels == 12 && zvlog::kLevelCount == 7, "the entry stub below writes these numbers");
__asm__(
    "    .pushsection .text.hot,\"ax\",@progbits\n"
    "    .p2align 6\n"
    "    .globl zvcmLogMessage\n"
    "    .type zvcmLogMessage, @function\n"
    "zvcmLogMessage:\n"
    "    .cfi_startproc\n"
    "    movl $12, %r10d\n"
    "    cmpl %r10d, %edi\n"
    "    cmovbl %edi, %r10d\n"
    "    leaq zvlog_levels_passing(%rip), %r11\n"
    "    movzbl (%r11,%r10), %r10d\n"
    "    leal -7(%r10,%rsi), %r11d\n"
    "    cmpl %r10d, %r11d\n"
    "    jb zvlog_log_message_passed\n"
    "    xorl %eax, %eax\n"
    "    ret\n"
    "    .cfi_endproc\n"
    "    .size zvcmLogMessage, .-zvcmLogMessage\n"
    "    .popsection\n");
#endif

extern "C" ZVLOG_MESSAGE_BODY_VISIBILITY ZVLOG_HOT int ZVLOG_MESSAGE_BODY(int module, int level, const char* function,
                                                                          const char* file, int line,
                                                                          const char* format, ...)
{
#if !defined(ZVLOG_ENTRY_STUB)
    if (!zvlog::LevelPasses(module, level)) {
        return ZVCM_LOG_SUCCESS;
    }
#endif
    va_list args;
    va_start(args, format);
    int rc;
    try {
        rc = zvlog::FormatAndLog(module, level, function, file, line, format, args);
    } catch (...) {
        rc = ZVCM_LOG_ERROR_FORMAT;
    }
    va_end(args);
    return rc;
}
