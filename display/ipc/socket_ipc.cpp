#include "socket_ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "gfx_log.h"

namespace zvgfx {
namespace {

constexpr const char* kTag = kTagSocket;
constexpr int kSendFlags = MSG_WAITALL | MSG_NOSIGNAL;

const char* Err() { return std::strerror(errno); }

using Clock = std::chrono::steady_clock;

// The deadline of a connection set-up that starts now.
Clock::time_point SetUpDeadline() { return Clock::now() + std::chrono::milliseconds(SocketManager::kSetUpLimitMs); }

void CloseAll(std::vector<int>& fds, size_t first = 0)
{
    for (size_t i = first; i < fds.size(); ++i) {
        if (fds[i] >= 0) close(fds[i]);
    }
    fds.resize(std::min(first, fds.size()));
}

// Receive time limit of a socket (0: none).
void SetRecvLimit(int fd, int ms)
{
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Whole milliseconds left until a deadline, rounded up; 0 once it passed.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
}

// Waits by `until` for `events` on fd (-1: only for the time). A readable
// wakeFd (the endpoint's stop descriptor; -1 for none) ends the wait when
// `stop` holds (ECANCELED); a wake-up left over from an earlier stop is
// taken and the wait goes on. True once fd is ready; errno ETIMEDOUT when
// the time ran out.
bool WaitReady(int fd, short events, int wakeFd, const std::atomic<bool>& stop, Clock::time_point until)
{
    for (;;) {
        if (wakeFd >= 0 && stop.load()) {
            errno = ECANCELED;
            return false;
        }
        const int left = MsLeft(until);
        if (left == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int n = poll(p, 2, left);
        if (n < 0 && errno != EINTR) return false;
        if (n <= 0) continue;
        if ((p[1].revents & POLLIN) != 0 && !stop.load()) {
            uint64_t count = 0;
            (void)!read(wakeFd, &count, sizeof count);
        }
        if (p[0].revents != 0) return true;
    }
}

// How often a connect to a listener whose backlog is full is tried again.
constexpr auto kConnectRetry = std::chrono::milliseconds(10);

// Connects fd by `until`. A Unix stream socket connects at once or finds the
// listener's backlog full (EAGAIN), and cannot wait for room without
// blocking: it is tried again until the deadline, the wait ending early on
// a stop as in WaitReady. The socket is left blocking.
bool ConnectBy(int fd, const sockaddr_un& addr, unsigned len, int wakeFd, const std::atomic<bool>& stop,
               Clock::time_point until)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    bool connected = false;
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
            connected = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) break;
        if (!WaitReady(-1, 0, wakeFd, stop, std::min(until, Clock::now() + kConnectRetry)) && errno != ETIMEDOUT) {
            break;
        }
        if (Clock::now() >= until) {
            errno = ETIMEDOUT;
            break;
        }
    }
    const int err = errno;
    if (fcntl(fd, F_SETFL, flags) != 0) return false;
    errno = err;
    return connected;
}

const std::vector<int> kNoFds;

// One record of a connection's set-up, by the set-up's deadline: the wait
// for its first byte ends early on a stop (wakeFd as in WaitReady), and the
// record is given what is left of the deadline to arrive whole.
long RecvSetUpRecord(Session& s, void* buf, unsigned long size, std::vector<int>& fds, int wakeFd,
                     const std::atomic<bool>& stop, Clock::time_point deadline)
{
    if (!WaitReady(s.fd(), POLLIN, wakeFd, stop, deadline)) return -1;
    const int left = MsLeft(deadline);
    if (left == 0) return -1;
    s.setTimeLimit(left);
    return s.Recv(buf, size, fds);
}

// One record of the set-up sent within what is left of its deadline.
long SendSetUpRecord(Session& s, void* buf, unsigned long size, Clock::time_point deadline)
{
    const int left = MsLeft(deadline);
    if (left == 0) return -1;
    s.setTimeLimit(left);
    return s.Send(buf, size, kNoFds, 0);
}

}  // namespace

bool PeerIsTrusted(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        ZVGFX_LOGE(kTag, "peer check of fd %d failed, error: %s", fd, Err());
        return false;
    }
    const uid_t self = geteuid();
    if (cred.uid == self || cred.uid == 0) return true;
    ZVGFX_LOGE(kTag, "peer of fd %d runs as uid %u (pid %d), neither uid %u nor root: closed", fd,
               static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid), static_cast<unsigned>(self));
    return false;
}

// ---- Session ----------------------------------------------------------------

Session::Session(unsigned long bufSize, unsigned long maxFDs) : m_bufSize(bufSize), m_maxFDs(maxFDs)
{
    m_scratch = new char[bufSize + 1]();
    m_controlSize = CMSG_SPACE(sizeof(int) * maxFDs);
    m_control = new char[m_controlSize]();
    m_fds.reserve(maxFDs);
    m_msg.msg_iov = &m_iov;
    m_msg.msg_iovlen = 1;
}

Session::~Session()
{
    delete[] m_scratch;
    delete[] m_control;
}

void Session::clearScratch() { std::memset(m_scratch, 0, m_bufSize + 1); }

void Session::startLimit()
{
    if (m_limitMs > 0) m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_limitMs);
}

bool Session::armLimit(int option)
{
    if (m_limitMs <= 0) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(m_deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
        errno = ETIMEDOUT;
        return false;
    }
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left % 1000000);
    return setsockopt(m_fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

long Session::sendBroken(long result)
{
    if (m_limitMs > 0) {
        const int err = errno;
        m_sendFailed = true;
        shutdown(m_fd, SHUT_RDWR);
        errno = err;
    }
    return result;
}

ssize_t Session::sendRest(const char* data, size_t size, size_t done)
{
    while (done < size) {
        if (!armLimit(SO_SNDTIMEO)) return -1;
        ssize_t n = send(m_fd, data + done, size - done, kSendFlags);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool Session::MakeAbstractAddr(const char* name, sockaddr_un* addr, unsigned* len)
{
    const size_t n = name != nullptr ? std::strlen(name) : sizeof addr->sun_path;
    if (n >= sizeof addr->sun_path - 1) {
        ZVGFX_LOGW(kTag, "makeAbstractAddr, too long input name: %s", name ? name : "(null)");
        return false;
    }
    addr->sun_family = AF_UNIX;
    addr->sun_path[0] = '\0';
    std::memcpy(addr->sun_path + 1, name, n);
    *len = static_cast<unsigned>(3 + n);
    return true;
}

bool Session::checkRemote(unsigned long size, unsigned long nfds)
{
    // The own control buffer bounds what can be sent as well.
    if (size > m_remoteBufSize || nfds > m_remoteMaxFDs || nfds > m_maxFDs) {
        ZVGFX_LOGE(kTag,
                   "sendHeader error: remote buff size is not enough, size: %u, buffSize: %u, "
                   "FDNum: %u maxFDs: %u",
                   static_cast<unsigned>(size), static_cast<unsigned>(m_remoteBufSize), static_cast<unsigned>(nfds),
                   static_cast<unsigned>(m_remoteMaxFDs));
        return false;
    }
    return true;
}

long Session::sendHeader(unsigned long size, unsigned long nfds, unsigned id)
{
    errno = 0;
    if (!checkRemote(size, nfds)) return -1;
    m_header.size = size;
    m_header.nfds = nfds;
    m_header.id = id;
    startLimit();
    ssize_t n = armLimit(SO_SNDTIMEO) ? sendto(m_fd, &m_header, sizeof m_header, kSendFlags, nullptr, 0) : -1;
    if (n < 1) return n < 0 ? sendBroken(n) : n;
    // A send cut short by a signal goes on where it stopped.
    n = sendRest(reinterpret_cast<const char*>(&m_header), sizeof m_header, static_cast<size_t>(n));
    return n < 0 ? sendBroken(n) : n;
}

long Session::Send(void* data, unsigned long size, const std::vector<int>& fds, unsigned id)
{
    errno = 0;
    if (!checkRemote(size, fds.size())) return -1;
    m_header.size = size;
    m_header.nfds = fds.size();
    m_header.id = id;
    std::memset(m_control, 0, m_controlSize);
    if (data == nullptr || size == 0) {
        m_iov.iov_base = &m_filler;
        m_iov.iov_len = 1;
    } else {
        m_iov.iov_base = data;
        m_iov.iov_len = size;
    }
    const size_t fdBytes = sizeof(int) * fds.size();
    m_msg.msg_control = m_control;
    m_msg.msg_controllen = CMSG_SPACE(fdBytes);
    m_msg.msg_flags = 0;
    cmsghdr* c = CMSG_FIRSTHDR(&m_msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(fdBytes);
    if (!fds.empty()) std::memcpy(CMSG_DATA(c), fds.data(), fdBytes);
    // Header and body leave as two messages of one call: the header alone,
    // then the body carrying the descriptors (as a send of each would).
    iovec headIov{&m_header, sizeof m_header};
    mmsghdr msgs[2] = {};
    msgs[0].msg_hdr.msg_iov = &headIov;
    msgs[0].msg_hdr.msg_iovlen = 1;
    msgs[1].msg_hdr = m_msg;
    startLimit();
    int sent = armLimit(SO_SNDTIMEO) ? sendmmsg(m_fd, msgs, 2, kSendFlags) : -1;
    if (sent < 1) return sent < 0 ? sendBroken(sent) : sent;
    ssize_t n = -1;
    if (msgs[0].msg_len == sizeof m_header) {
        if (sent == 2) {
            n = static_cast<ssize_t>(msgs[1].msg_len);
        } else if (armLimit(SO_SNDTIMEO)) {
            n = sendmsg(m_fd, &m_msg, kSendFlags);
        }
    }
    if (n >= 0) {
        n = sendRest(static_cast<const char*>(m_iov.iov_base), m_iov.iov_len, static_cast<size_t>(n));
    }
    if (n < 0) {
        ZVGFX_LOGE(kTag, "sendmsg error: %s", Err());
        return sendBroken(n);
    }
    return static_cast<long>(size + fds.size());
}

long Session::recvHeader()
{
    // A message's time limit runs from its header on.
    startLimit();
    ssize_t n = armLimit(SO_RCVTIMEO) ? recvfrom(m_fd, &m_header, sizeof m_header, kSendFlags, nullptr, nullptr) : -1;
    // A read cut short by a signal goes on where it stopped.
    size_t got = n > 0 ? static_cast<size_t>(n) : 0;
    while (n > 0 && got < sizeof m_header) {
        if (!armLimit(SO_RCVTIMEO)) break;
        n = recv(m_fd, reinterpret_cast<char*>(&m_header) + got, sizeof m_header - got, kSendFlags);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) got += static_cast<size_t>(n);
    }
    if (got > 0) n = static_cast<ssize_t>(got);
    if (n == 0) {
        ZVGFX_LOGD(kTag, "recvHeader connect closed");
    } else if (n < 0) {
        ZVGFX_LOGE(kTag, "recvHeader error: %s", Err());
    }
    return n;
}

long Session::dropConnection(std::vector<int>& fds, size_t first)
{
    CloseAll(fds, first);
    shutdown(m_fd, SHUT_RDWR);
    errno = EPROTO;
    return -1;
}

long Session::Recv(void* data, unsigned long size, std::vector<int>& fds)
{
    errno = 0;
    m_closed = false;
    long h = recvHeader();
    if (h < 1) {
        m_closed = h == 0;
        return h;
    }
    if (h != static_cast<long>(sizeof m_header)) {
        ZVGFX_LOGE(kTag, "recvHeader error: header cut short (%ld bytes)", h);
        return dropConnection(fds, fds.size());
    }
    const uint64_t body = m_header.size;
    const uint64_t nfds = m_header.nfds;
    if (body > m_bufSize || nfds > m_maxFDs) {
        ZVGFX_LOGE(kTag,
                   "recvData error: message of %llu bytes and %llu descriptors exceeds own limits, "
                   "buffSize: %lu, maxFDs: %lu",
                   static_cast<unsigned long long>(body), static_cast<unsigned long long>(nfds), m_bufSize, m_maxFDs);
        return dropConnection(fds, fds.size());
    }
    std::memset(m_control, 0, m_controlSize);
    char* target = nullptr;
    size_t len = 0;
    bool viaScratch = false;
    if (body == 0) {
        target = &m_filler;
        len = 1;
    } else if (data != nullptr && size >= body) {
        target = static_cast<char*>(data);
        len = body;
    } else {
        // Too small or no buffer: the body is still taken whole, so the next
        // header is read where it starts.
        if (data != nullptr && size > 0) {
            ZVGFX_LOGE(kTag, "recvData warn: body size is smaller than header size");
        }
        clearScratch();
        target = m_scratch;
        len = body;
        viaScratch = true;
    }
    m_iov.iov_base = target;
    m_iov.iov_len = len;
    m_msg.msg_control = m_control;
    m_msg.msg_controllen = CMSG_SPACE(sizeof(int) * nfds);
    m_msg.msg_flags = 0;
    ssize_t n = armLimit(SO_RCVTIMEO) ? recvmsg(m_fd, &m_msg, kSendFlags) : -1;
    if (n == 0) {
        ZVGFX_LOGD(kTag, "recvmsg client closed");
        m_closed = true;
        return 0;
    }
    if (n < 0) {
        ZVGFX_LOGE(kTag, "recvmsg error: %s", Err());
        return n;
    }
    const size_t first = fds.size();
    for (cmsghdr* c = CMSG_FIRSTHDR(&m_msg); c != nullptr; c = CMSG_NXTHDR(&m_msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const int* in = reinterpret_cast<const int*>(CMSG_DATA(c));
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, in + i, sizeof fd);
            fds.push_back(fd);
        }
    }
    // A body split over several segments arrives in further reads.
    size_t got = static_cast<size_t>(n);
    while (got < len) {
        if (!armLimit(SO_RCVTIMEO)) break;
        ssize_t more = recv(m_fd, target + got, len - got, kSendFlags);
        if (more < 0 && errno == EINTR) continue;
        if (more <= 0) break;
        got += static_cast<size_t>(more);
    }
    const size_t arrived = fds.size() - first;
    if (got != len || (m_msg.msg_flags & MSG_CTRUNC) != 0 || arrived != nfds) {
        ZVGFX_LOGE(kTag, "recvData error: message cut short, %zu of %zu bytes, %zu of %llu descriptors", got, len,
                   arrived, static_cast<unsigned long long>(nfds));
        return dropConnection(fds, first);
    }
    if (viaScratch && data != nullptr && size > 0) std::memcpy(data, m_scratch, size);
    return static_cast<long>(body + nfds);
}

// ---- SocketManager ----------------------------------------------------------

SocketManager::SocketManager(unsigned long bufSize, unsigned long maxFDs, int maxConnections, int epollMaxEvents,
                             int epollTimeoutMs)
    : m_MaxConnections(maxConnections),
      m_epollMaxEvents(static_cast<uint32_t>(std::max(1, epollMaxEvents))),
      m_epollTimeoutMs(static_cast<uint32_t>(std::max(0, epollTimeoutMs))),
      m_callerSession(bufSize, maxFDs),
      m_calleeSession(bufSize, maxFDs)
{
    m_events = new epoll_event[m_epollMaxEvents]();
    m_reply = [this](void* data, unsigned long size, const std::vector<int>& fds) {
        return Reply(m_callerSession, data, size, fds);
    };
}

SocketManager::~SocketManager()
{
    // Also waits for an event thread that a handler stopped.
    Stop();
    for (const auto& c : m_Callers) close(c.first);
    for (const auto& c : m_Callees) close(c.first);
    m_Callers.clear();
    m_Callees.clear();
    if (m_epollFD >= 0) close(m_epollFD);
    if (m_wakeFD >= 0) close(m_wakeFD);
    if (m_listenFD >= 0) close(m_listenFD);
    if (m_ConnectBackFD >= 0) close(m_ConnectBackFD);
    delete[] m_events;
}

int SocketManager::createListenFD(const char* name)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        ZVGFX_LOGE(kTag, "%s(%d): fd create failed, error: %s", __func__, __LINE__, Err());
        return -1;
    }
    sockaddr_un addr{};
    unsigned len = 0;
    Session::MakeAbstractAddr(name, &addr, &len);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ZVGFX_LOGE(kTag, "%s(%d): server init bind error: %s", __func__, __LINE__, Err());
        close(fd);
        return -1;
    }
    if (listen(fd, 10) != 0) {
        ZVGFX_LOGE(kTag, "%s(%d): server init listen error: %s", __func__, __LINE__, Err());
        close(fd);
        return -1;
    }
    ZVGFX_LOGI(kTag, "%s(%d): created fd %d", __func__, __LINE__, fd);
    return fd;
}

bool SocketManager::initialised() const
{
    std::lock_guard<std::mutex> life(m_lifeMutex);
    return m_epollFD >= 0;
}

bool SocketManager::Init(const char* name, const char* backName)
{
    // The check and the setting up are one step, apart from Run and Stop.
    std::lock_guard<std::mutex> life(m_lifeMutex);
    if (m_epollFD >= 0) {
        ZVGFX_LOGE(kTag, "%s(%d): already initialized", __func__, __LINE__);
        return false;
    }
    m_name = name != nullptr ? name : "";
    m_backName = backName != nullptr ? backName : "";
    int back = createListenFD(backName);
    if (back < 0) return false;
    int listenFd = createListenFD(name);
    if (listenFd < 0) {
        close(back);
        return false;
    }
    int ep = epoll_create(static_cast<int>(m_epollMaxEvents));
    if (ep < 0) {
        ZVGFX_LOGE(kTag, "%s(%d): server epoll_create failed, error: %s", __func__, __LINE__, Err());
        close(back);
        close(listenFd);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listenFd;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, listenFd, &ev) != 0) {
        ZVGFX_LOGE(kTag, "%s(%d): server epoll_ctl failed, error: %s", __func__, __LINE__, Err());
        close(back);
        close(listenFd);
        close(ep);
        return false;
    }
    // Without the wake-up descriptor a stop still takes effect within the
    // epoll time-out.
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ev.data.fd = wake;
    if (wake >= 0 && epoll_ctl(ep, EPOLL_CTL_ADD, wake, &ev) != 0) {
        close(wake);
        wake = -1;
    }
    if (wake < 0) ZVGFX_LOGW(kTag, "%s(%d): no wake-up descriptor, error: %s", __func__, __LINE__, Err());
    m_ConnectBackFD = back;
    m_listenFD = listenFd;
    m_epollFD = ep;
    m_wakeFD = wake;
    return true;
}

void SocketManager::Run()
{
    std::lock_guard<std::mutex> life(m_lifeMutex);
    if (m_epollFD < 0) {
        ZVGFX_LOGE(kTag, "%s(%d): Run before Init, no server thread", __func__, __LINE__);
        return;
    }
    // Clearing the stop now would keep the thread that is being stopped
    // serving (and the Stop waiting for it), or let it serve beside a new one.
    if (m_stopping > 0 || m_runningOut) {
        ZVGFX_LOGE(kTag, "%s(%d): a Stop is still under way, no server thread", __func__, __LINE__);
        return;
    }
    m_stop.store(false);
    if (!m_thread.joinable()) {
        ZVGFX_LOGI(kTag, "Run server thread");
        m_thread = std::thread(&SocketManager::run, this);
        m_eventThread = m_thread.get_id();
    }
}

void SocketManager::run()
{
    while (!m_stop.load()) {
        int n = epoll_wait(m_epollFD, m_events, static_cast<int>(m_epollMaxEvents), static_cast<int>(m_epollTimeoutMs));
        if (m_stop.load()) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ZVGFX_LOGE(kTag, "%s(%d): epoll_wait error: %s", __func__, __LINE__, Err());
            poll(nullptr, 0, static_cast<int>(m_epollTimeoutMs));
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if ((m_events[i].events & EPOLLIN) == 0) continue;
            if (m_events[i].data.fd == m_wakeFD) {
                uint64_t count = 0;
                (void)!read(m_wakeFD, &count, sizeof count);
            } else if (m_events[i].data.fd == m_listenFD) {
                AcceptConnection();
            } else {
                handleRequest(m_events[i].data.fd);
            }
        }
    }
    // Stopped by a handler: the callers are closed now that it has returned.
    std::lock_guard<std::mutex> life(m_lifeMutex);
    m_eventThread = std::thread::id();
    if (m_runningOut) {
        closeCallers();
        m_runningOut = false;
        m_lifeChanged.notify_all();
    }
}

bool SocketManager::Stop()
{
    std::thread ending;
    {
        std::unique_lock<std::mutex> life(m_lifeMutex);
        m_stop.store(true);
        if (m_wakeFD >= 0) {
            const uint64_t one = 1;
            (void)!write(m_wakeFD, &one, sizeof one);
        }
        const bool onEventThread = m_eventThread == std::this_thread::get_id();
        if (m_thread.joinable()) {
            if (onEventThread) {
                // Asked by a handler: the loop ends after it returns, and
                // closes the callers then, so that the handler's reply still
                // goes to its caller (not to a descriptor that took the
                // closed one's number).
                m_thread.detach();
                m_runningOut = true;
                return true;
            }
            ending = std::move(m_thread);
            ++m_stopping;
        } else if (m_runningOut || m_stopping > 0) {
            // The event thread is ending already and its callers are closed
            // once it has: by the thread itself when a handler stopped it,
            // else by the Stop that waits for it. From a handler on that
            // thread this returns at once (the callers are closed once the
            // handler has returned); from elsewhere it waits for that.
            if (!onEventThread) m_lifeChanged.wait(life, [this] { return m_stopping == 0 && !m_runningOut; });
            return true;
        }
    }
    if (ending.joinable()) {
        ending.join();
        closeCallers();
        std::lock_guard<std::mutex> life(m_lifeMutex);
        --m_stopping;
        m_lifeChanged.notify_all();
        return true;
    }
    closeCallers();
    return true;
}

void SocketManager::closeCallers()
{
    std::lock_guard<std::mutex> lock(m_callersMutex);
    for (const auto& c : m_Callers) {
        if (m_epollFD >= 0) epoll_ctl(m_epollFD, EPOLL_CTL_DEL, c.first, nullptr);
        close(c.first);
    }
    m_Callers.clear();
}

Session SocketManager::setUpSession() const
{
    const RemoteBufferInfo own = m_callerSession.ownInfo();
    return Session(own.bufSize, own.maxFDs);
}

int SocketManager::connectCallee(Session& s, const char* name, bool stoppable, Clock::time_point deadline)
{
    // The connect and the records both ways are done by the deadline: a
    // listener whose backlog stays full, or a peer that answers a byte at a
    // time, is given up with it.
    const int wake = stoppable ? m_wakeFD : -1;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        ZVGFX_LOGE(kTag, "create socket error, %s", Err());
        return -1;
    }
    sockaddr_un addr{};
    unsigned len = 0;
    Session::MakeAbstractAddr(name, &addr, &len);
    if (!ConnectBy(fd, addr, len, wake, m_stop, deadline)) {
        ZVGFX_LOGE(kTag, "client connect error, %s", Err());
        close(fd);
        return -1;
    }
    if (!PeerIsTrusted(fd)) {
        close(fd);
        return -1;
    }
    s.bind(fd);
    s.setRemoteInfo({sizeof(RemoteBufferInfo), 0});
    RemoteBufferInfo own = s.ownInfo();
    RemoteBufferInfo peer{};
    std::vector<int> stray;
    long sent = SendSetUpRecord(s, &own, sizeof own, deadline);
    long got = sent > 0 ? RecvSetUpRecord(s, &peer, sizeof peer, stray, wake, m_stop, deadline) : -1;
    CloseAll(stray);
    // The connection has no time limit of its own from here on.
    s.setTimeLimit(0);
    SetRecvLimit(fd, 0);
    timeval none{};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    if (sent < 1 || got < 1 || s.header().size != sizeof peer) {
        ZVGFX_LOGE(kTag, "connectCallee send buff info failed");
        close(fd);
        return -1;
    }
    s.setRemoteInfo(peer);
    ZVGFX_LOGI(kTag, "connectCallee: remote buffer info, size: %u, max FDs: %lu", static_cast<unsigned>(peer.bufSize),
               static_cast<unsigned long>(peer.maxFDs));
    return fd;
}

int SocketManager::acceptCaller(Session& s, int listenFd, bool stoppable, Clock::time_point deadline)
{
    int fd = accept(listenFd, nullptr, nullptr);
    if (fd < 0) {
        ZVGFX_LOGE(kTag, "acceptCaller failed, error: %s", Err());
        return -1;
    }
    if (!PeerIsTrusted(fd)) {
        close(fd);
        return -1;
    }
    s.bind(fd);
    s.setRemoteInfo({sizeof(RemoteBufferInfo), 0});
    RemoteBufferInfo peer{};
    std::vector<int> stray;
    long got = RecvSetUpRecord(s, &peer, sizeof peer, stray, stoppable ? m_wakeFD : -1, m_stop, deadline);
    CloseAll(stray);
    if (got < 1 || s.header().size != sizeof peer) {
        close(fd);
        return -1;
    }
    s.setRemoteInfo(peer);
    RemoteBufferInfo own = s.ownInfo();
    if (SendSetUpRecord(s, &own, sizeof own, deadline) < 1) {
        close(fd);
        return -1;
    }
    ZVGFX_LOGI(kTag, "acceptCaller: remote buffer info, size: %u, max FDs: %lu", static_cast<unsigned>(peer.bufSize),
               static_cast<unsigned long>(peer.maxFDs));
    return fd;
}

bool SocketManager::Connect(const char* name, CommunicationType type)
{
    if (type == 0) {
        ZVGFX_LOGE(kTag, "SocketManager::Connect invalid type");
        return false;
    }
    Session s = setUpSession();
    int callee = connectCallee(s, name, false, SetUpDeadline());
    if (callee < 1) return false;
    ZVGFX_LOGI(kTag, "Connect connectCallee success");
    const RemoteBufferInfo calleeLimits = s.remoteInfo();
    uint32_t typeWord = type;
    if (s.Send(&typeWord, sizeof typeWord, kNoFds, 0) < 0) {
        ZVGFX_LOGE(kTag, "client connect send communication type error, %s", Err());
        close(callee);
        return false;
    }
    ZVGFX_LOGI(kTag, "Connect send communication type %d success", static_cast<int>(type));
    if (type == Simplex) {
        if (!addCallee(callee, calleeLimits)) {
            ZVGFX_LOGE(kTag, "%s(%d): simplex communication addCallee %d failed", __func__, __LINE__, callee);
            close(callee);
            return false;
        }
        ZVGFX_LOGI(kTag, "SocketManager::Connect established simplex communication, callee %d", callee);
        return true;
    }
    int connectBackFD = -1;
    {
        std::lock_guard<std::mutex> life(m_lifeMutex);
        connectBackFD = m_ConnectBackFD;
    }
    if (connectBackFD < 0) {
        ZVGFX_LOGE(kTag, "%s(%d): duplex connection must be executed after m_ConnectBackFD is initialized", __func__,
                   __LINE__);
        close(callee);
        return false;
    }
    if (s.Send(m_backName.data(), m_backName.size(), kNoFds, 0) < 0) {
        ZVGFX_LOGE(kTag, "%s(%d): duplex connect client send backAddr error, %s", __func__, __LINE__, Err());
        close(callee);
        return false;
    }
    ZVGFX_LOGI(kTag, "%s(%d): duplex connect client send listen addr success: %s", __func__, __LINE__,
               m_backName.c_str());
    pollfd pfd{connectBackFD, POLLIN, 0};
    int caller = poll(&pfd, 1, kSetUpLimitMs) == 1 ? acceptCaller(s, connectBackFD, false, SetUpDeadline()) : -1;
    if (caller < 0) {
        ZVGFX_LOGE(kTag, "%s(%d): duplex connect client acceptClient error, %s", __func__, __LINE__,
                   errno != 0 ? Err() : "timed out");
        close(callee);
        return false;
    }
    ZVGFX_LOGI(kTag, "%s(%d): duplex connect client acceptCaller success", __func__, __LINE__);
    if (!AddClient(caller, s.remoteInfo(), callee, calleeLimits)) {
        ZVGFX_LOGE(kTag, "%s(%d): AddClient failed, caller %d, callee %d", __func__, __LINE__, caller, callee);
        close(caller);
        close(callee);
        return false;
    }
    ZVGFX_LOGI(kTag, "SocketManager::Connect established duplex communication, caller %d, callee %d", caller, callee);
    return true;
}

bool SocketManager::AcceptConnection()
{
    // The whole set-up of a connection (the buffer information both ways, the
    // type, a duplex peer's back address and the connect-back to it) is done
    // by one deadline, and a Stop ends each wait for the peer at once: no
    // peer holds the event thread longer than that.
    const auto deadline = SetUpDeadline();
    Session s = setUpSession();
    int caller = acceptCaller(s, m_listenFD, true, deadline);
    if (caller < 0) return false;
    const RemoteBufferInfo callerLimits = s.remoteInfo();
    std::vector<int>& stray = s.fds();
    stray.clear();
    s.clearScratch();
    long got = RecvSetUpRecord(s, s.scratch(), s.bufSize(), stray, m_wakeFD, m_stop, deadline);
    CloseAll(stray);  // no descriptors belong to the connection records
    if (got < 1) {
        close(caller);
        return false;
    }
    uint32_t type = 0;
    std::memcpy(&type, s.scratch(), sizeof type);
    if (type == Duplex) {
        s.clearScratch();
        got = RecvSetUpRecord(s, s.scratch(), s.bufSize(), stray, m_wakeFD, m_stop, deadline);
        CloseAll(stray);
        if (got < 1) {
            close(caller);
            return false;
        }
        std::string backAddr(s.scratch());
        ZVGFX_LOGI(kTag, "AcceptConnection connect to callee_addr: %s", backAddr.c_str());
        int callee = connectCallee(s, backAddr.c_str(), true, deadline);
        if (callee < 1) {
            close(caller);
            return false;
        }
        SetRecvLimit(caller, 0);
        if (!AddClient(caller, callerLimits, callee, s.remoteInfo())) {
            ZVGFX_LOGE(kTag, "%s(%d): accept duplex communication AddClient failed, caller %d, callee %d", __func__,
                       __LINE__, caller, callee);
            close(caller);
            close(callee);
            return false;
        }
        ZVGFX_LOGI(kTag, "%s(%d): established duplex communication, caller %d, callee %d", __func__, __LINE__, caller,
                   callee);
        return true;
    }
    if (type == Simplex) {
        SetRecvLimit(caller, 0);
        if (!addCaller(caller, callerLimits)) {
            ZVGFX_LOGE(kTag, "%s(%d): accept simplex communication addCaller %d failed", __func__, __LINE__, caller);
            close(caller);
            return false;
        }
        ZVGFX_LOGI(kTag, "%s(%d): established simplex communication, caller %d", __func__, __LINE__, caller);
        return true;
    }
    ZVGFX_LOGE(kTag, "invalid connection request type");
    close(caller);
    return false;
}

void SocketManager::handleRequest(int fd)
{
    {
        // Registered callers only (the set's mutex also orders this thread after
        // the one that registered the caller).
        std::lock_guard<std::mutex> lock(m_callersMutex);
        if (m_Callers.count(fd) == 0) return;
    }
    Session& s = getCallerSession(fd);
    // The event thread only reads once data has arrived, so an idle caller
    // is never waited for; a message that has begun must follow whole.
    s.setTimeLimit(SocketManager::kMessageLimitMs);
    s.clearSendFailed();
    s.clearScratch();
    std::vector<int>& fds = s.fds();
    fds.clear();
    long got = s.Recv(s.scratch(), s.bufSize(), fds);
    if (got < 0 || (got == 0 && s.peerClosed())) {
        if (got < 0) {
            ZVGFX_LOGE(kTag, "%s(%d): error occurs, caller %d is disconnected ", __func__, __LINE__, fd);
        } else {
            ZVGFX_LOGW(kTag, "%s(%d): caller %d is disconnected ", __func__, __LINE__, fd);
        }
        delCaller(fd);
        onDisconnect(fd);
        return;
    }
    auto it = m_handlers.find(s.header().id);
    if (it == m_handlers.end() || it->second.handler == nullptr) {
        CloseAll(fds);  // nobody takes them: dropped with the message
        return;
    }
    const unsigned long size = s.header().size;
    s.setHandlerId(it->second.id);
    it->second.handler->handle(s.scratch(), size, fds, m_reply);
    // A reply the caller did not take in time (or that broke off) leaves
    // the connection unusable: the caller is given up.
    if (s.sendFailed()) {
        ZVGFX_LOGE(kTag, "%s(%d): error occurs, caller %d is disconnected ", __func__, __LINE__, fd);
        delCaller(fd);
        onDisconnect(fd);
    }
}

namespace {

// The log texts of the two connection sets.
struct SetTexts {
    const char* addFailed;
    const char* added;
    const char* deleted;
    const char* invalid;
    const char* unexpected;
};
constexpr SetTexts kCallerTexts{"SocketManager addCaller %d failed, caller size: %d, m_MaxConnections: %d",
                                "SocketManager addCaller %d, caller size: %d",
                                "SocketManager delCaller %d, caller size: %d",
                                "SocketManager::delCaller delete invalid fd: %d", "%s: m_Callers unexpected size: %d"};
constexpr SetTexts kCalleeTexts{"SocketManager addCallee %d failed, callee size: %d, m_MaxConnections: %d",
                                "SocketManager addCallee %d, callee size: %d, ",
                                "SocketManager delCallee %d, callee size: %d",
                                "SocketManager::delCallee delete invalid fd: %d", "%s: m_Callees unexpected size: %d"};

using Connections = SocketManager::Connections;

// Adds fd with its peer's limits to a connection set unless it holds max
// descriptors; lock held.
bool InsertBounded(Connections& set, int fd, const RemoteBufferInfo& limits, int max, const SetTexts& t)
{
    const int size = static_cast<int>(set.size());
    if (size >= max) {
        ZVGFX_LOGE(kTag, t.addFailed, fd, size, max);
        return false;
    }
    ZVGFX_LOGD(kTag, t.added, fd, size);
    set[fd] = limits;
    return true;
}

// Removes fd from a connection set; a negative one is accepted as gone, one
// that is not in the set is refused. Lock held.
enum class Removal { Invalid, Unknown, Removed };
Removal EraseFrom(Connections& set, int fd, const SetTexts& t)
{
    ZVGFX_LOGD(kTag, t.deleted, fd, static_cast<int>(set.size()));
    if (fd < 0) {
        ZVGFX_LOGW(kTag, t.invalid, fd);
        return Removal::Invalid;
    }
    return set.count(fd) != 0 ? Removal::Removed : Removal::Unknown;
}

int FirstOf(const Connections& set, const SetTexts& t, const char* caller)
{
    if (set.size() >= 2) ZVGFX_LOGW(kTag, t.unexpected, caller, static_cast<int>(set.size()));
    return set.empty() ? -1 : set.begin()->first;
}

// The limits of a registered connection's peer; a connection that is not
// registered takes no more than the set-up records. Lock held.
RemoteBufferInfo LimitsOf(const Connections& set, int fd)
{
    auto it = set.find(fd);
    return it != set.end() ? it->second : RemoteBufferInfo{sizeof(RemoteBufferInfo), 0};
}

}  // namespace

bool SocketManager::addCaller(int fd, const RemoteBufferInfo& limits)
{
    std::lock_guard<std::mutex> lock(m_callersMutex);
    if (!InsertBounded(m_Callers, fd, limits, m_MaxConnections, kCallerTexts)) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(m_epollFD, EPOLL_CTL_ADD, fd, &ev) != 0) {
        ZVGFX_LOGE(kTag, "%s(%d): epoll_ctl add %d failed, error: %s", __func__, __LINE__, fd, Err());
        m_Callers.erase(fd);
        return false;
    }
    return true;
}

bool SocketManager::addCallee(int fd, const RemoteBufferInfo& limits)
{
    std::lock_guard<std::mutex> lock(m_calleesMutex);
    return InsertBounded(m_Callees, fd, limits, m_MaxConnections, kCalleeTexts);
}

bool SocketManager::delCaller(int fd)
{
    std::lock_guard<std::mutex> lock(m_callersMutex);
    switch (EraseFrom(m_Callers, fd, kCallerTexts)) {
        case Removal::Invalid:
            return true;
        case Removal::Unknown:
            return false;  // not ours: never closed here
        case Removal::Removed:
            break;
    }
    if (epoll_ctl(m_epollFD, EPOLL_CTL_DEL, fd, nullptr) != 0) return false;
    m_Callers.erase(fd);
    return close(fd) == 0;
}

bool SocketManager::delCallee(int fd)
{
    std::lock_guard<std::mutex> lock(m_calleesMutex);
    switch (EraseFrom(m_Callees, fd, kCalleeTexts)) {
        case Removal::Invalid:
            return true;
        case Removal::Unknown:
            return false;  // not ours: never closed here
        case Removal::Removed:
            break;
    }
    m_Callees.erase(fd);
    return close(fd) == 0;
}

bool SocketManager::AddClient(int caller, const RemoteBufferInfo& callerLimits, int callee,
                              const RemoteBufferInfo& calleeLimits)
{
    if (!addCaller(caller, callerLimits)) return false;
    if (addCallee(callee, calleeLimits)) return true;
    // Undo the half that was registered; the caller closes both.
    std::lock_guard<std::mutex> lock(m_callersMutex);
    epoll_ctl(m_epollFD, EPOLL_CTL_DEL, caller, nullptr);
    m_Callers.erase(caller);
    return false;
}

bool SocketManager::DelClient(int caller, int callee)
{
    bool a = delCaller(caller);
    bool b = delCallee(callee);
    return a && b;
}

bool SocketManager::CheckConnection(int fd)
{
    if (fd < 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

bool SocketManager::RegistHandler(unsigned id, const HandlerInfo& info)
{
    if (info.handler == nullptr) return false;
    m_handlers[id] = info;
    return true;
}

HandlerInfo SocketManager::getHandlerInfo(unsigned id)
{
    auto it = m_handlers.find(id);
    return it != m_handlers.end() ? it->second : HandlerInfo{nullptr, id};
}

int SocketManager::getDefaultCallerFD()
{
    std::lock_guard<std::mutex> lock(m_callersMutex);
    return FirstOf(m_Callers, kCallerTexts, __func__);
}

int SocketManager::getDefaultCalleeFD()
{
    std::lock_guard<std::mutex> lock(m_calleesMutex);
    return FirstOf(m_Callees, kCalleeTexts, __func__);
}

Session& SocketManager::getCallerSession(int fd)
{
    std::lock_guard<std::mutex> lock(m_callersMutex);
    m_callerSession.bind(fd);
    m_callerSession.setRemoteInfo(LimitsOf(m_Callers, fd));
    return m_callerSession;
}

Session& SocketManager::getCalleeSession(int fd)
{
    std::lock_guard<std::mutex> lock(m_calleesMutex);
    m_calleeSession.bind(fd);
    m_calleeSession.setRemoteInfo(LimitsOf(m_Callees, fd));
    return m_calleeSession;
}

long SocketManager::SendData(void* data, unsigned long size, int fd, unsigned id)
{
    return getCalleeSession(fd).Send(data, size, kNoFds, id);
}

long SocketManager::SendFDs(void* data, unsigned long size, const std::vector<int>& fds, int fd, unsigned id)
{
    return getCalleeSession(fd).Send(data, size, fds, id);
}

long SocketManager::RecvData(void* data, unsigned long size, int fd, unsigned id)
{
    Session& s = getCalleeSession(fd);
    std::vector<int>& fds = s.fds();
    fds.clear();
    long got = s.Recv(data, size, fds);
    CloseAll(fds);  // the caller asked for none: dropped
    if (got > 0 && s.header().id != id) return -1;
    return got;
}

long SocketManager::RecvFDs(void* data, unsigned long size, std::vector<int>& fds, int fd, unsigned id)
{
    Session& s = getCalleeSession(fd);
    const size_t first = fds.size();
    long got = s.Recv(data, size, fds);
    if (got > 0 && s.header().id != id) {
        CloseAll(fds, first);
        return -1;
    }
    return got;
}

long SocketManager::Reply(Session& session, void* data, unsigned long size, const std::vector<int>& fds)
{
    return session.Send(data, size, fds, session.header().id);
}

}  // namespace zvgfx
