/*
 * Keeps the decoder and encoder channels of the ChannelManager singleton in two ChannelMap
 * instances, each channel owning a video device descriptor from openDevice. The public methods
 * forward to a few templates: createChannel opens the device and registers a slot under the map's
 * lock, and onChannel runs one call on a counted Ref obtained through lookup. Lookups use a
 * per-thread cache checked against the map's generation and fall back to the locked map.
 * destroyChannel removes the slot, moves the generation, then waits for the slot's users to reach
 * zero before ending the channel and closing its descriptor. Queries that need only the device run
 * on a short-lived descriptor through onDevice.
 */
#include "zvme_channel_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "zvcm.h"
#include "zvme_log.h"

namespace tarnwick {
namespace zvme {
namespace {

// Result codes handed back to callers; kStarted is the state word that makes destroyChannel stop a
// channel before removing it.
constexpr uint32_t kSystemError = 402008;
constexpr uint32_t kChannelCreateError = 405001;
constexpr uint32_t kChannelInvalid = 405003;
constexpr uint32_t kStarted = 2;

// The texts and function names of one name space.
struct Texts {
    // The three function names label the log lines; the other members are format strings whose %u,
    // %d and %llx slots must match the arguments each ZVME_LOG call passes.
    const char* createFn;
    const char* destroyFn;
    const char* lookupFn;
    const char* creating;
    const char* created;
    const char* destroying;
    const char* destroyed;
    const char* missing;
    const char* nullChannel;
    const char* uninitializing;
    const char* uninitialized;
};

// Initialized by position, so the strings must follow the field order of Texts.
constexpr Texts kDecTexts = {
    "createDecoderChannel",
    "DestroyDecoderChannel",
    "isValidDecChannelId",
    "Creating dec channel %u",
    "Created dec channel %u, devId=%u, devFd=%d, channel=0x%llx ",
    "Destroying dec channel %u",
    "Destroyed dec channel %u, devId=%u, devFd=%d, channel=0x%llx ",
    "This channelId(%d) does not exist in the dec channel map",
    "DecoderChannel is null for channelId(%d)",
    "Uninitializing dec channels: %u",
    "Uninitializd dec channels: %u",
};

constexpr Texts kEncTexts = {
    "createEncoderChannel",
    "DestroyEncoderChannel",
    "isValidEncChannelId",
    "Creating enc channel %u",
    "Created enc channel %u, devId=%u, devFd=%d, channel=0x%llx ",
    "Destroying enc channel %u",
    "Destroyed enc channel %u, devId=%u, devFd=%d, channel=0x%llx ",
    "This channelId(%d) does not exist in the enc channel map.",
    "EncoderChannel is null for channelId(%d)",
    "Uninitializing enc channels: %u",
    "Uninitialized enc channels: %u",
};

// Overloads picked by the map's type, so each template gets its texts at compile time.
const Texts& textsOf(const ChannelMap<DecoderChannel>&) { return kDecTexts; }
const Texts& textsOf(const ChannelMap<EncoderChannel>&) { return kEncTexts; }

// The channel's state word (2: started).
uint32_t statusOf(DecoderChannel& c, uint32_t* state)
{
    zvmeDecStatus status{};
    const uint32_t r = c.getStatus(&status);
    *state = status.state;
    return r;
}
uint32_t statusOf(EncoderChannel& c, uint32_t* state) { return c.getStatus(state); }

// Turns a channel pointer into the integer printed by the %llx slot of the log texts.
unsigned long long addressOf(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); }

// The entries a thread looked up last, valid while the map's generation
// has not moved.
template <typename Channel>
struct RecentEntries {
    // A remembered look-up: the shared_ptr keeps the Slot alive even after a removal drops it from
    // the map, so a stale entry never points at freed memory.
    struct Entry {
        uint64_t generation = 0;
        uint32_t id = 0;
        std::shared_ptr<typename ChannelMap<Channel>::Slot> slot;
    };
    // Replaced round robin through next: with next at 8, the ninth new id overwrites entries[0] (8
    // % 8).
    std::array<Entry, 8> entries;
    size_t next = 0;
};

template <typename Channel>
RecentEntries<Channel>& recent()
{
    // One cache per thread and per channel type, so decoder and encoder ids never mix.
    thread_local RecentEntries<Channel> r;
    return r;
}

template <typename Channel>
typename ChannelMap<Channel>::Ref lookup(ChannelMap<Channel>& m, uint32_t id)
{
    using Ref = typename ChannelMap<Channel>::Ref;
    RecentEntries<Channel>& r = recent<Channel>();
    const uint64_t generation = m.generation.load();
    for (auto& e : r.entries) {
        // Any removal in this map moves the generation, so one destroy makes every thread's
        // remembered entries for this map miss.
        if (e.slot == nullptr || e.id != id || e.generation != generation) continue;
        // Counted first, then checked: a removal that moved the generation
        // meanwhile either sees this user or is seen here.
        e.slot->users.fetch_add(1);
        if (m.generation.load() == generation) return Ref(e.slot.get());
        // The generation moved after the count was taken: the count is given back, which may wake
        // a waiting destroy, and the locked path decides.
        ChannelMap<Channel>::release(e.slot.get());
        break;
    }
    std::lock_guard<std::recursive_mutex> lock(m.mu);
    auto it = m.map.find(id);
    // An unknown id is logged and answered with an empty Ref, which tests false.
    if (it == m.map.end()) {
        ZVME_LOG(kLevelError, textsOf(m).lookupFn, textsOf(m).missing, static_cast<int>(id));
        return Ref();
    }
    // Counted while the map's lock is held and the entry is still present, so a destroy that
    // erases it later under the same lock waits for this user.
    it->second->users.fetch_add(1);
    auto& e = r.entries[r.next++ % r.entries.size()];
    // Removals move the generation while holding this lock, so the value read here matches the map
    // just searched.
    e.generation = m.generation.load();
    e.id = id;
    e.slot = it->second;
    return Ref(it->second.get());
}

// The whole creation runs under the map's lock, so two creates of one id cannot both pass the
// duplicate check.
template <typename Channel, typename Param>
uint32_t createChannel(ChannelMap<Channel>& m, const Param* param, uint32_t id)
{
    const Texts& t = textsOf(m);
    std::lock_guard<std::recursive_mutex> lock(m.mu);
    ZVME_LOG(kLevelInfo, t.createFn, t.creating, id);
    // A duplicate id is refused before any device is opened.
    if (m.map.count(id) != 0) {
        ZVME_LOG(kLevelError, t.createFn, "The channel %d has been created", static_cast<int>(id));
        return kChannelInvalid;
    }
    auto channel = std::make_unique<Channel>();
    uint32_t devId = UINT32_MAX;
    // openDevice writes the descriptor only on success, so its failure log always prints -1 here.
    int devFd = -1;
    uint32_t r = openDevice(&devId, &devFd);
    if (r != 0) {
        ZVME_LOG(kLevelError, t.createFn, "Zvme open devFd %d failed for device %d, channel %d", devFd,
                 static_cast<int>(devId), static_cast<int>(id));
        return r;
    }
    r = channel->create(param, devFd);
    // Channel creation failed: the descriptor is closed and the channel's code returned, or
    // kSystemError if the close itself fails.
    if (r != 0) return ::close(devFd) != 0 ? kSystemError : r;
    auto slot = std::make_shared<typename ChannelMap<Channel>::Slot>();
    slot->devId = devId;
    slot->devFd = devFd;
    // Taken before the move, which empties channel, so the log can still print the address.
    const void* address = channel.get();
    slot->channel = std::move(channel);
    // Insertion leaves the generation alone: a look-up that missed cached nothing, so no
    // remembered entry becomes stale.
    m.map.emplace(id, std::move(slot));
    ZVME_LOG(kLevelInfo, t.createFn, t.created, id, devId, devFd, addressOf(address));
    return 0;
}

template <typename Channel>
uint32_t destroyChannel(ChannelMap<Channel>& m, uint32_t id)
{
    const Texts& t = textsOf(m);
    std::unique_lock<std::recursive_mutex> lock(m.mu);
    ZVME_LOG(kLevelInfo, t.destroyFn, t.destroying, id);
    auto it = m.map.find(id);
    if (it == m.map.end()) {
        ZVME_LOG(kLevelError, t.destroyFn, t.missing, static_cast<int>(id));
        return kChannelInvalid;
    }
    // A copy of the shared_ptr, so the slot outlives its erase from the map.
    std::shared_ptr<typename ChannelMap<Channel>::Slot> slot = it->second;
    if (slot->channel == nullptr) {
        ZVME_LOG(kLevelError, t.destroyFn, t.nullChannel, static_cast<int>(id));
        return kChannelInvalid;
    }
    uint32_t state = 0;
    // A status or stop failure returns with the channel still registered and usable.
    uint32_t r = statusOf(*slot->channel, &state);
    if (r != 0) return r;
    if (state == kStarted && (r = slot->channel->stop()) != 0) return r;
    m.map.erase(it);
    // dying is set before the wait so that release, on the last user leaving, notifies.
    slot->dying.store(true);
    m.generation.fetch_add(1);
    // Only one level of the recursive lock is dropped: called from destroyAll, the map stays
    // locked during the wait.
    lock.unlock();
    {
        // Threads still inside the channel finish their call first.
        std::unique_lock<std::mutex> wait(slot->mu);
        // release notifies while holding slot->mu, so its notify cannot fall between this
        // predicate check and the wait.
        slot->idle.wait(wait, [&] { return slot->users.load() == 0; });
    }
    r = slot->channel->destroy();
    if (r != 0) return r;
    // Read before reset, for the final log line.
    const void* address = slot->channel.get();
    slot->channel.reset();
    // The channel is already gone here; a failing close is reported as kSystemError.
    if (::close(slot->devFd) != 0) {
        ZVME_LOG(kLevelError, t.destroyFn, "Zvme close devFd %d failed for device %d, channel %d", slot->devFd,
                 static_cast<int>(slot->devId), static_cast<int>(id));
        return kSystemError;
    }
    ZVME_LOG(kLevelInfo, t.destroyFn, t.destroyed, id, slot->devId, slot->devFd, addressOf(address));
    return 0;
}

template <typename Channel>
void destroyAll(ChannelMap<Channel>& m)
{
    const Texts& t = textsOf(m);
    // The recursive lock lets each destroyChannel lock the map again; channels in use must finish
    // without this map's lock, which stays held throughout.
    std::lock_guard<std::recursive_mutex> lock(m.mu);
    ZVME_LOG(kLevelInfo, "uninitialize", t.uninitializing, static_cast<unsigned>(m.map.size()));
    std::vector<uint32_t> ids;
    // Ids copied first because destroyChannel erases from the map being walked.
    for (const auto& e : m.map) ids.push_back(e.first);  // ascending
    for (uint32_t id : ids) (void)destroyChannel(m, id);
    // Drops entries whose destroy failed, such as a status or stop failure, and the generation
    // bump invalidates remembered entries for them too.
    m.map.clear();
    m.generation.fetch_add(1);
    // Counts the ids attempted, not the destroys that succeeded.
    ZVME_LOG(kLevelInfo, "uninitialize", t.uninitialized, static_cast<unsigned>(ids.size()));
}

// Runs op on the channel of id, held for the call; 405003 for an unknown id.
template <typename Channel, typename Op>
uint32_t onChannel(ChannelMap<Channel>& m, uint32_t id, Op op)
{
    auto channel = lookup(m, id);
    if (!channel) return kChannelInvalid;
    // op runs without the map's lock; the Ref held until return keeps a destroy waiting.
    return op(*channel.operator->());
}

// Destroys the channel of id and creates it again with its parameters, then
// starts it; the first failure is returned.
template <typename Channel>
uint32_t resetChannel(ChannelMap<Channel>& m, uint32_t id)
{
    // saved takes whatever type savedParam returns; createChannel gets its address as the
    // parameter struct.
    decltype(std::declval<Channel>().savedParam()) saved;
    {
        // Scoped so the Ref is released before destroyChannel, which would otherwise wait on this
        // thread's own count forever.
        auto channel = lookup(m, id);
        if (!channel) return kChannelInvalid;
        saved = channel->savedParam();
    }
    uint32_t r = destroyChannel(m, id);
    // Between destroy and create the id is free, so a create by another thread in between makes
    // this one return kChannelInvalid.
    if (r == 0) r = createChannel(m, &saved, id);
    if (r == 0) r = onChannel(m, id, [](Channel& c) { return c.start(); });
    return r;
}

// Runs a query that needs the device but no channel on a descriptor of its own.
template <typename Query>
uint32_t onDevice(Query query)
{
    uint32_t devId = 0;
    int devFd = -1;
    const uint32_t r = openDevice(&devId, &devFd);
    if (r != 0) return r;
    // A failing close replaces the query's result with kSystemError.
    const uint32_t q = query(devFd);
    return ::close(devFd) != 0 ? kSystemError : q;
}

}  // namespace

uint32_t openDevice(uint32_t* devId, int* devFd)
{
    uint32_t r = zvcmGetDevice(devId);
    if (r != 0) {
        ZVME_LOG(kLevelError, "openDevice", "ZVCM get device failed %d", static_cast<int>(r));
        return kChannelCreateError;
    }
    uint32_t hostIndex = UINT32_MAX;
    int32_t renderIndex = -1;
    int32_t videoIndex = -1;
    r = zvcmGetDeviceIdInfo(*devId, &hostIndex, &renderIndex, &videoIndex);
    if (r != 0) {
        ZVME_LOG(kLevelError, "openDevice", "ZVCM get device id information failed %d", static_cast<int>(r));
        return kChannelCreateError;
    }
    char path[128];
    // Without a video node the render node is used instead.
    if (videoIndex != -1) {
        std::snprintf(path, sizeof path, "/dev/zv_video%u", static_cast<unsigned>(videoIndex));
    } else {
        std::snprintf(path, sizeof path, "/dev/dri/renderD%u", static_cast<unsigned>(renderIndex));
    }
    // openVideoNode leaves errno set on failure; only the path is logged.
    const int fd = openVideoNode(path);
    if (fd < 0) {
        ZVME_LOG(kLevelError, "openDevice", "Open video device %s failed", path);
        return kSystemError;
    }
    *devFd = fd;
    return 0;
}

int openVideoNode(const char* path)
{
    const int fd = ::open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    // fstat on the opened descriptor checks what was actually opened, after open has followed any
    // link.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        ::close(fd);
        // Set after close so close cannot overwrite it.
        errno = ENODEV;
        return -1;
    }
    // The codec libraries get the descriptor as a plain open would give it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

ChannelManager& ChannelManager::instance()
{
    // Built once on first call, even with concurrent first callers, as C++ guarantees for
    // function-local statics.
    static ChannelManager manager;
    return manager;
}

ChannelMap<DecoderChannel>::Ref ChannelManager::decoder(uint32_t id) { return lookup(dec_, id); }
ChannelMap<EncoderChannel>::Ref ChannelManager::encoder(uint32_t id) { return lookup(enc_, id); }

uint32_t ChannelManager::createDecoderChannel(const zvmeDecChannelParam* param, uint32_t id)
{
    return createChannel(dec_, param, id);
}
uint32_t ChannelManager::DestroyDecoderChannel(uint32_t id) { return destroyChannel(dec_, id); }
uint32_t ChannelManager::startDecoder(uint32_t id)
{
    return onChannel(dec_, id, [](DecoderChannel& c) { return c.start(); });
}
uint32_t ChannelManager::stopDecoder(uint32_t id)
{
    return onChannel(dec_, id, [](DecoderChannel& c) { return c.stop(); });
}
uint32_t ChannelManager::resetDecoder(uint32_t id) { return resetChannel(dec_, id); }
uint32_t ChannelManager::sendStream(uint32_t id, const zvmeStream* stream, uint32_t timeout)
{
    return onChannel(dec_, id, [&](DecoderChannel& c) { return c.sendStream(stream, timeout); });
}
uint32_t ChannelManager::receiveFrame(uint32_t id, zvmeFrame* frame, const zvmeDecReceiveOption* option,
                                      uint32_t timeout)
{
    return onChannel(dec_, id, [&](DecoderChannel& c) { return c.receiveFrame(frame, option, timeout); });
}
uint32_t ChannelManager::jpegSyncDecode(uint32_t id, const zvmeStream* stream, zvmeFrame* frame, uint32_t timeout)
{
    // Send and receive run under one Ref, so the channel cannot be destroyed between them; a send
    // failure skips the receive.
    return onChannel(dec_, id, [&](DecoderChannel& c) {
        const uint32_t r = c.sendStream(stream, timeout);
        if (r != 0) return r;
        const zvmeDecReceiveOption option = {1, 1};
        return c.receiveFrame(frame, &option, timeout);
    });
}
uint32_t ChannelManager::transferFrame(uint32_t id, zvmeFrame* frame, bool crop)
{
    return onChannel(dec_, id, [&](DecoderChannel& c) { return c.transferFrame(frame, crop); });
}
uint32_t ChannelManager::releaseFrame(uint32_t id, const zvmeFrame* frame, uint32_t timeout)
{
    return onChannel(dec_, id, [&](DecoderChannel& c) { return c.releaseFrame(frame, timeout); });
}
uint32_t ChannelManager::getStreamInfo(uint32_t id, zvmeStreamInfo* info)
{
    return onChannel(dec_, id, [&](DecoderChannel& c) { return c.getStreamInfo(info); });
}
uint32_t ChannelManager::getDecoderStatus(uint32_t id, zvmeDecStatus* status)
{
    return onChannel(dec_, id, [&](DecoderChannel& c) { return c.getStatus(status); });
}
uint32_t ChannelManager::getIdleDpbBufferCount(uint32_t id, uint32_t* count)
{
    return onChannel(dec_, id, [&](DecoderChannel& c) { return c.getIdleDpbBufferCount(count); });
}
uint32_t ChannelManager::getDecoderAvailableChannels(uint32_t codecType, uint32_t* channels)
{
    // No channel is involved: each call opens and closes a descriptor of its own.
    return onDevice([&](int fd) { return DecoderChannel::getDecAvailableChannels(fd, codecType, channels); });
}

uint32_t ChannelManager::createEncoderChannel(const zvmeEncChannelParam* param, uint32_t id)
{
    return createChannel(enc_, param, id);
}
uint32_t ChannelManager::DestroyEncoderChannel(uint32_t id) { return destroyChannel(enc_, id); }
uint32_t ChannelManager::startEncoder(uint32_t id)
{
    return onChannel(enc_, id, [](EncoderChannel& c) { return c.start(); });
}
uint32_t ChannelManager::stopEncoder(uint32_t id)
{
    return onChannel(enc_, id, [](EncoderChannel& c) { return c.stop(); });
}
uint32_t ChannelManager::resetEncoder(uint32_t id) { return resetChannel(enc_, id); }
uint32_t ChannelManager::sendFrame(uint32_t id, const zvmeFrame* frame, const zvmeEncFrameParam* frameParam,
                                   uint32_t timeout)
{
    return onChannel(enc_, id, [&](EncoderChannel& c) { return c.sendFrame(frame, frameParam, timeout); });
}
uint32_t ChannelManager::receiveStream(uint32_t id, zvmeStream* stream)
{
    return onChannel(enc_, id, [&](EncoderChannel& c) { return c.receiveStream(stream); });
}
uint32_t ChannelManager::releaseStream(uint32_t id, const zvmeStream* stream)
{
    return onChannel(enc_, id, [&](EncoderChannel& c) { return c.releaseStream(stream); });
}
uint32_t ChannelManager::jpegSyncEncode(uint32_t id, const zvmeFrame* frame, zvmeStream* stream,
                                        const zvmeEncFrameParam* frameParam, uint32_t timeout)
{
    return onChannel(enc_, id,
                     [&](EncoderChannel& c) { return c.jpegSyncEncoder(frame, stream, frameParam, timeout); });
}
uint32_t ChannelManager::getEncoderAvailableChannels(uint32_t* channels)
{
    return onDevice([&](int fd) { return EncoderChannel::getEncAvailableChannels(fd, channels); });
}

// Decoders go first, then encoders; failures are not reported and the result is always 0.
uint32_t ChannelManager::uninitialize()
{
    ZVME_LOG(kLevelInfo, "uninitialize", "Uninitializing dec & enc channels...");
    destroyAll(dec_);
    destroyAll(enc_);
    return 0;
}

size_t ChannelManager::decoderCount()
{
    // Counted under the map's lock so a concurrent create or destroy cannot change the map during
    // size().
    std::lock_guard<std::recursive_mutex> lock(dec_.mu);
    return dec_.map.size();
}

size_t ChannelManager::encoderCount()
{
    std::lock_guard<std::recursive_mutex> lock(enc_.mu);
    return enc_.map.size();
}

}  // namespace zvme
}  // namespace tarnwick
