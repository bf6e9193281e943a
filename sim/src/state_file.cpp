// State file of the setter values: a JSON object {"<die index>": {"<code>":
// [values]}} rewritten under an exclusive lock on every store.
#include "state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host.h"
#include "real.h"

namespace zvsim {
namespace {

const char* StatePath() {
  const char* p = std::getenv("ZVSIM_STATE");
  return p != nullptr && *p != '\0' ? p : nullptr;
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t n = real::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

Json Parse(const std::string& text) {
  Json j = Json::parse(text, nullptr, false);
  return j.is_object() ? j : Json::object();
}

}  // namespace

bool StateFileLoad(uint32_t die_index, int code, std::vector<uint64_t>* values) {
  const char* path = StatePath();
  if (path == nullptr) return false;
  int fd = real::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return false;
  flock(fd, LOCK_SH);
  Json state = Parse(ReadAll(fd));
  flock(fd, LOCK_UN);
  real::close(fd);
  auto die = state.find(std::to_string(die_index));
  if (die == state.end() || !die->is_object()) return false;
  auto v = die->find(std::to_string(code));
  if (v == die->end() || !v->is_array()) return false;
  values->clear();
  for (const Json& x : *v) values->push_back(x.is_number_unsigned() ? x.get<uint64_t>() : 0);
  return !values->empty();
}

void StateFileStore(uint32_t die_index, int code, const std::vector<uint64_t>& values) {
  const char* path = StatePath();
  if (path == nullptr) return;
  int fd = real::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  flock(fd, LOCK_EX);
  Json state = Parse(ReadAll(fd));
  state[std::to_string(die_index)][std::to_string(code)] = values;
  std::string text = state.dump();
  if (ftruncate(fd, 0) == 0) {
    lseek(fd, 0, SEEK_SET);
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = real::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  flock(fd, LOCK_UN);
  real::close(fd);
}

}  // namespace zvsim
