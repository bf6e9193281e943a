// JSON codecs and the profile file writer.
#include "jsoncodec.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <rapidjson/writer.h>

#include "profiler_log.h"

namespace {

// A RapidJSON output stream on a file descriptor, buffered, that remembers
// the first failed write.
class FdWriteStream {
public:
    typedef char Ch;
    explicit FdWriteStream(int fd) : m_fd(fd) {}
    void Put(char c)
    {
        // When the 64 KiB buffer is full, it is written out before the next character is stored,
        // so the 65,537th Put first sends the earlier 65,536 bytes.
        if (m_used == sizeof m_buf) Flush();
        m_buf[m_used++] = c;
    }
    void Flush()
    {
        const char* p = m_buf;
        size_t left = m_used;
        // Once a write has failed, later flushes write nothing and only empty the buffer, so the
        // first error code is the one kept.
        while (left > 0 && m_errno == 0) {
            const ssize_t n = ::write(m_fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that takes zero bytes is recorded as EIO, so the loop cannot spin
                // without progress.
                m_errno = n < 0 ? errno : EIO;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        m_used = 0;
    }
    int Error() const { return m_errno; }
    // Unused by the writer; required by the stream concept.
    char Peek() const { return 0; }
    char Take() { return 0; }
    size_t Tell() const { return 0; }
    char* PutBegin() { return nullptr; }
    size_t PutEnd(char*) { return 0; }

private:
    int m_fd;
    int m_errno = 0;
    size_t m_used = 0;
    char m_buf[1 << 16];
};

}  // namespace

int WriteJsonValueFile(const char* path, const rapidjson::Value& value, const char* wrapKey, std::string& error)
{
    if (path == nullptr || path[0] == '\0') {
        error = "no file name";
        return -1;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // The stream holds its 64 KiB buffer inline, so it is placed on the heap rather than on the
    // stack.
    auto stream = std::make_unique<FdWriteStream>(fd);
    rapidjson::Writer<FdWriteStream> writer(*stream);
    bool ok = true;
    if (wrapKey != nullptr) {
        // Each writer call returns false on failure, and the && chain stops at the first one.
        ok = writer.StartObject() && writer.Key(wrapKey) && value.Accept(writer) && writer.EndObject();
    } else {
        ok = value.Accept(writer);
    }
    // The tail must be flushed before close. The first error found wins: a write error, then a
    // close error, then the writer's own refusal reported as EINVAL.
    stream->Flush();
    int err = stream->Error();
    if (::close(fd) != 0 && err == 0) err = errno;
    if (!ok && err == 0) err = EINVAL;
    if (err != 0) {
        ::unlink(path);
        error = std::strerror(err);
        return -1;
    }
    return 0;
}

bool CJsonFileCodec::ReadJson(char* fileName, zvtools::CZvtoolsJson& json, const char*)
{
    return fileName != nullptr && json.ParseFile(fileName);
}

bool CJsonFileCodec::WriteJson(char* fileName, zvtools::CZvtoolsJson& json)
{
    if (fileName == nullptr) {
        PROF_LOG(ERROR, " The content is empty and cannot be writed .");
        return false;
    }
    PROF_LOG(TRACE, " WriteJson szContext = [%s] begin", fileName);
    std::string error;
    rapidjson::Value null;
    // A JSON object without a value writes a default-constructed value, the text null.
    const rapidjson::Value* value = json.GetValue() != nullptr ? json.GetValue() : &null;
    const bool ok = WriteJsonValueFile(fileName, *value, nullptr, error) == 0;
    if (!ok) PROF_LOG(ERROR, " write json file [%s] failed: %s", fileName, error.c_str());
    PROF_LOG(TRACE, " WriteJson szContext = [%s] end", fileName);
    return ok;
}
