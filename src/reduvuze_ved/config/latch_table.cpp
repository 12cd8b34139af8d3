#include "reduvuze_ved/config/latch_table.hpp"

#include <unistd.h>

#include <cerrno>

#include <map>
#include <vector>

#include "reduvuze_ved/config/browser_config.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {
namespace {

struct LatchTable {
  // Written under the arm lock; read by the click executor without it.
  AnnotatedSharedMutex mutex KVARO_ACQUIRED_AFTER(real_bets_arm_lock());
  std::map<std::string, std::string, std::less<>> latches KVARO_GUARDED_BY(mutex);
};

LatchTable& latch_table() {
  static LatchTable t;
  return t;
}

std::string current_folder() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

}  // namespace

std::string _latch_key(const std::string& path) {
  const std::string full = !path.empty() && path[0] == '/' ? path : current_folder() + "/" + path;
  std::size_t slashes = 0;
  while (slashes < full.size() && full[slashes] == '/') ++slashes;
  std::vector<std::string> parts;
  for (std::size_t start = slashes; start <= full.size();) {
    std::size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string key = slashes == 2 ? "//" : "/";
  for (std::size_t i = 0; i < parts.size(); ++i) key += (i ? "/" : "") + parts[i];
  return key;
}

void _latch_real_bets(const std::string& path, const std::string& arm_id) {
  const std::string key = _latch_key(path);
  AnnotatedWriterLock lock(latch_table().mutex);
  latch_table().latches[key] = arm_id;
}

void _clear_real_bets_latch(const std::string& path) {
  const std::string key = _latch_key(path);
  AnnotatedWriterLock lock(latch_table().mutex);
  latch_table().latches.erase(key);
}

std::string _latched_arm_id(const std::string& path) {
  const std::string key = _latch_key(path);
  AnnotatedReaderLock lock(latch_table().mutex);
  const auto it = latch_table().latches.find(key);
  return it == latch_table().latches.end() ? std::string() : it->second;
}

bool real_bets_latched(const std::string& path) {
  const std::string key = _latch_key(path);
  AnnotatedReaderLock lock(latch_table().mutex);
  return latch_table().latches.count(key) > 0;
}

}  // namespace kvaro
