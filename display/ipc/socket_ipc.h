// Messaging between the two display ends: Unix stream sockets in the abstract
// namespace, each message a 24-byte header followed by its body, descriptors
// riding with the body as SCM_RIGHTS. `Session` frames one message on one
// socket; `SocketManager` is an endpoint with a listening socket, an event
// thread serving the peers that connected to it (callers) and the
// connections it made itself (callees).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct epoll_event;

namespace zvgfx {

#pragma pack(push, 1)
struct SessionHeader {
    uint64_t size;  // body bytes
    uint64_t nfds;  // descriptors carried with the body
    uint32_t id;    // handler id
    uint8_t padding[4];
};
static_assert(sizeof(SessionHeader) == 24, "message header");
static_assert(offsetof(SessionHeader, nfds) == 8 && offsetof(SessionHeader, id) == 16, "message header fields");

// A side's own limits, exchanged right after connecting (handler id 0).
struct RemoteBufferInfo {
    uint64_t bufSize;
    uint64_t maxFDs;
};
static_assert(sizeof(RemoteBufferInfo) == 16, "buffer info record");
#pragma pack(pop)

enum CommunicationType : uint32_t {
    Simplex = 1,  // the connecting side only sends requests
    Duplex = 2,   // the accepting side also connects back to the connecting side
};

// True when the peer of a connected Unix socket runs as this process's user
// or as root. Other peers are logged and must be closed by the caller.
bool PeerIsTrusted(int fd);

class Session {
public:
    Session(unsigned long bufSize, unsigned long maxFDs);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Fills a zeroed address with an abstract name (no terminating zero
    // counted); names of 107 characters or more are refused.
    static bool MakeAbstractAddr(const char* name, sockaddr_un* addr, unsigned* len);

    // Returns size + number of descriptors, the failing call's result, or -1.
    long Send(void* data, unsigned long size, const std::vector<int>& fds, unsigned id);
    // Appends the received descriptors to fds; returns the announced body size
    // plus descriptor count, 0 when the peer closed, negative on error.
    long Recv(void* data, unsigned long size, std::vector<int>& fds);
    long recvHeader();
    long sendHeader(unsigned long size, unsigned long nfds, unsigned id);

    void bind(int fd) { m_fd = fd; }
    int fd() const { return m_fd; }
    const SessionHeader& header() const { return m_header; }
    void setHandlerId(unsigned id) { m_header.id = id; }
    void setRemoteInfo(const RemoteBufferInfo& info)
    {
        m_remoteBufSize = info.bufSize;
        m_remoteMaxFDs = info.maxFDs;
    }
    RemoteBufferInfo remoteInfo() const { return {m_remoteBufSize, m_remoteMaxFDs}; }
    RemoteBufferInfo ownInfo() const { return {m_bufSize, m_maxFDs}; }
    unsigned long remoteBufSize() const { return m_remoteBufSize; }
    unsigned long remoteMaxFDs() const { return m_remoteMaxFDs; }
    unsigned long bufSize() const { return m_bufSize; }
    // Scratch body buffer of bufSize bytes (one more byte, always zero, ends a
    // text body of exactly bufSize bytes).
    char* scratch() { return m_scratch; }
    void clearScratch();
    std::vector<int>& fds() { return m_fds; }
    // True when the last Recv returned 0 because the peer closed (an empty
    // message without descriptors also counts 0).
    bool peerClosed() const { return m_closed; }
    // From here on every Send and every Recv must be done within ms (0: no
    // limit of the session's own). A Recv that runs out counts as a message
    // cut short; a Send that runs out or fails on the socket shuts the
    // connection down and is remembered until clearSendFailed.
    void setTimeLimit(int ms) { m_limitMs = ms; }
    bool sendFailed() const { return m_sendFailed; }
    void clearSendFailed() { m_sendFailed = false; }

private:
    bool checkRemote(unsigned long size, unsigned long nfds);
    // Starts the time limit of one Send or Recv.
    void startLimit();
    // Gives the next blocking call on the socket (SO_RCVTIMEO or SO_SNDTIMEO)
    // what is left of the limit; false when nothing is left.
    bool armLimit(int option);
    // A send that broke off: the stream is no longer framed.
    long sendBroken(long result);
    // Sends what is left of a buffer after `done` bytes went; the total, or -1.
    ssize_t sendRest(const char* data, size_t size, size_t done);
    // Gives up on the connection after a message that cannot be taken.
    long dropConnection(std::vector<int>& fds, size_t first);

    int m_fd = -1;
    SessionHeader m_header{};
    unsigned long m_bufSize;
    unsigned long m_maxFDs;
    unsigned long m_remoteBufSize = sizeof(RemoteBufferInfo);
    unsigned long m_remoteMaxFDs = 0;
    msghdr m_msg{};
    iovec m_iov{};
    char m_filler = 0;
    char* m_scratch = nullptr;
    char* m_control = nullptr;
    size_t m_controlSize = 0;
    std::vector<int> m_fds;
    bool m_closed = false;
    int m_limitMs = 0;
    std::chrono::steady_clock::time_point m_deadline{};
    bool m_sendFailed = false;
};

// Sends a reply on the session of the request it answers.
using ReplyFn = std::function<long(void* data, unsigned long size, const std::vector<int>& fds)>;

class Handler {
public:
    virtual ~Handler() = default;
    // The received descriptors belong to the handler. Returns true when its
    // reply was sent.
    virtual bool handle(void* data, unsigned long size, std::vector<int>& fds, const ReplyFn& reply) = 0;
};

struct HandlerInfo {
    Handler* handler;
    uint32_t id;  // the handler id that replies carry
};

class SocketManager {
public:
    // The registered connections of one kind, each with its peer's limits.
    using Connections = std::unordered_map<int, RemoteBufferInfo>;

    // A registered caller may stay silent between messages for as long as it
    // likes, but once a message of it has begun to arrive the rest must
    // follow within this, and each reply to it must be taken within this: a
    // caller that stalls mid-message or stops reading is dropped, and the
    // event thread goes on serving the others.
    static constexpr int kMessageLimitMs = 1000;
    // A connection's set-up (the buffer information both ways, the type, a
    // duplex peer's back address and the connect-back) that takes longer than
    // this is given up: the event thread never waits for a silent peer.
    static constexpr int kSetUpLimitMs = 3000;

    SocketManager(unsigned long bufSize, unsigned long maxFDs, int maxConnections, int epollMaxEvents,
                  int epollTimeoutMs);
    virtual void onDisconnect(int fd) {}
    virtual ~SocketManager();
    SocketManager(const SocketManager&) = delete;
    SocketManager& operator=(const SocketManager&) = delete;

    bool Init(const char* name, const char* backName);
    // Starts the event thread; refused (nothing started, the stop kept) while
    // a Stop is still under way: one that waits for the event thread, or one
    // from a handler whose thread has not run out yet.
    void Run();
    // Ends the event thread and closes the registered callers. From a
    // handler, on the event thread: the thread is left to end once the
    // handler returns (the endpoint must outlive it), and closes the callers
    // then. The callers are never closed while a handler still runs: a
    // later Stop leaves the closing to the thread that runs out, and one
    // made while another Stop waits for the event thread waits with it
    // (from a handler: returns at once).
    bool Stop();
    bool Connect(const char* name, CommunicationType type);
    bool Disconnect(int fd) { return delCallee(fd); }
    bool CheckConnection(int fd);
    bool RegistHandler(unsigned id, const HandlerInfo& info);
    HandlerInfo getHandlerInfo(unsigned id);
    int getDefaultCallerFD();
    int getDefaultCalleeFD();
    // The callers' session (the event thread's) and the callees' session
    // (the application's calls), bound to fd and checking what is sent
    // against the limits fd's peer announced (a connection that is not
    // registered: no more than the set-up records).
    Session& getCallerSession(int fd);
    Session& getCalleeSession(int fd);
    long SendData(void* data, unsigned long size, int fd, unsigned id);
    long SendFDs(void* data, unsigned long size, const std::vector<int>& fds, int fd, unsigned id);
    long RecvData(void* data, unsigned long size, int fd, unsigned id);
    long RecvFDs(void* data, unsigned long size, std::vector<int>& fds, int fd, unsigned id);
    long Reply(Session& session, void* data, unsigned long size, const std::vector<int>& fds);

protected:
    // Init has made the endpoint (Run has something to serve).
    bool initialised() const;
    int createListenFD(const char* name);
    void run();
    // Closes the registered callers and forgets them.
    void closeCallers();
    bool AcceptConnection();
    void handleRequest(int fd);
    // A connection's set-up runs on a session of its own (`s`, bound to the
    // new connection), never on the sessions of the registered ones: what
    // the peer announces becomes that connection's limits only once it is
    // registered, and a set-up that fails changes nothing else.
    //
    // Connects to name and exchanges the buffer information, all by
    // `deadline`; stoppable: a Stop ends a wait for the peer at once (on the
    // event thread, connecting back to a duplex peer).
    int connectCallee(Session& s, const char* name, bool stoppable, std::chrono::steady_clock::time_point deadline);
    // Accepts a caller on listenFd and exchanges the buffer information by
    // `deadline`; stoppable as for connectCallee.
    int acceptCaller(Session& s, int listenFd, bool stoppable, std::chrono::steady_clock::time_point deadline);
    // A session for a connection's set-up, with this endpoint's own limits.
    Session setUpSession() const;
    // Register a connection with the limits its peer announced.
    bool addCaller(int fd, const RemoteBufferInfo& limits);
    bool delCaller(int fd);
    bool addCallee(int fd, const RemoteBufferInfo& limits);
    bool delCallee(int fd);
    bool AddClient(int caller, const RemoteBufferInfo& callerLimits, int callee, const RemoteBufferInfo& calleeLimits);
    bool DelClient(int caller, int callee);

private:
    std::atomic<bool> m_stop{false};
    // The life of the endpoint (Init, Run, Stop and the end of the event
    // thread) is one step at a time under m_lifeMutex, which guards what
    // follows up to m_listenFD and the descriptors that Init makes.
    mutable std::mutex m_lifeMutex;
    std::condition_variable m_lifeChanged;
    std::thread m_thread;
    std::thread::id m_eventThread;
    // Stops waiting for the event thread to end.
    int m_stopping = 0;
    // Stopped by a handler: the event thread, detached, closes the callers
    // as it ends.
    bool m_runningOut = false;
    int m_MaxConnections;
    std::mutex m_callersMutex;
    std::mutex m_calleesMutex;
    Connections m_Callers;
    Connections m_Callees;
    std::unordered_map<uint32_t, HandlerInfo> m_handlers;
    std::string m_name;
    int m_listenFD = -1;
    std::string m_backName;
    int m_ConnectBackFD = -1;
    int m_epollFD = -1;
    int m_wakeFD = -1;  // in the epoll set: Stop wakes the event thread through it
    uint32_t m_epollMaxEvents;
    epoll_event* m_events = nullptr;
    uint32_t m_epollTimeoutMs;
    Session m_callerSession;
    Session m_calleeSession;
    ReplyFn m_reply;  // replies on the caller session, to the caller being served
};

}  // namespace zvgfx
