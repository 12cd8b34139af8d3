#include "reduvuze_ved/config/arm_pointer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>

#include "core/runtime/logging.hpp"
#include "reduvuze_ved/config/browser_config.hpp"
#include "util/annotated_mutex.hpp"
#include "util/files.hpp"
#include "util/json_input.hpp"
#include "util/pyjson.hpp"

namespace kvaro {
namespace {

constexpr std::size_t kMaxPointerBytes = 64 * 1024;

std::optional<std::string> read_pointer_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP)
      get_logger("reduvuze_ved.config")->warning("Ponteiro de armamento recusado: link simbólico em {}", path);
    return std::nullopt;
  }
  struct stat st {};
  std::string bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) bytes.clear(), st.st_mode = 0;
        break;
      }
      bytes.append(buf, static_cast<std::size_t>(n));
      if (bytes.size() > kMaxPointerBytes) {
        st.st_mode = 0;
        break;
      }
    }
  } else {
    st.st_mode = 0;
  }
  ::close(fd);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return bytes;
}

struct PublicationSeam {
  AnnotatedMutex mutex;
  std::function<void(const std::string&, const std::string&)> before_rename KVARO_GUARDED_BY(mutex);
};

PublicationSeam& publication_seam() {
  static PublicationSeam s;
  return s;
}

void run_publication_seam(const std::string& tmp, const std::string& path) {
  std::function<void(const std::string&, const std::string&)> hook;
  {
    AnnotatedLock lock(publication_seam().mutex);
    hook = publication_seam().before_rename;
  }
  if (hook) hook(tmp, path);
}

bool finite_pointer_number(const nlohmann::ordered_json& v) {
  if (v.is_number_integer()) return true;  // every 64-bit integer is a finite double
  return v.is_number_float() && std::isfinite(v.get<double>());
}

}  // namespace

std::string _arm_pointer_line(std::string_view session_id, const ArmPointerReceipt& receipt) {
  if (!std::isfinite(receipt.armed_at) || !std::isfinite(receipt.expires_at))
    throw std::invalid_argument("arm pointer: tempo não finito");
  nlohmann::ordered_json pointer;
  pointer["enabled"] = true;
  pointer["session_id"] = std::string(session_id);
  pointer["arm_id"] = receipt.arm_id;
  pointer["journal_filename"] = std::string(ARM_POINTER_JOURNAL_FILENAME);
  pointer["armed_at"] = receipt.armed_at;
  pointer["expires_at"] = receipt.expires_at;
  JsonDumpOptions options;
  options.separators = std::make_pair(std::string(","), std::string(":"));
  options.ensure_ascii = true;
  options.allow_nan = false;
  return json_dumps(pointer, options) + "\n";
}

void _write_arm_pointer_atomically(const std::string& path, const ArmPointerReceipt& receipt) {
  const std::string line = _arm_pointer_line(real_bets_session_id(), receipt);
  atomic_write_file_nosync(path, line, std::nullopt,
                           [&path](const std::filesystem::path& tmp, const std::filesystem::path&) {
                             run_publication_seam(tmp.string(), path);
                           });
}

void set_arm_pointer_before_rename(ArmPointerSeamKey,
                                   std::function<void(const std::string&, const std::string&)> hook) {
  AnnotatedLock lock(publication_seam().mutex);
  publication_seam().before_rename = std::move(hook);
}

std::optional<nlohmann::ordered_json> _read_arm_pointer(const std::string& path) {
  const auto bytes = read_pointer_bytes(path);
  if (!bytes) return std::nullopt;
  if (bytes->size() >= 3 && bytes->compare(0, 3, "\xEF\xBB\xBF") == 0) return std::nullopt;
  nlohmann::ordered_json v;
  try {
    v = parse_json_input_or_throw<nlohmann::ordered_json>(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!v.is_object() || v.size() != 6) return std::nullopt;
  for (const char* key : {"enabled", "session_id", "arm_id", "journal_filename", "armed_at", "expires_at"})
    if (!v.contains(key)) return std::nullopt;
  if (!v["enabled"].is_boolean() || !v["enabled"].get<bool>()) return std::nullopt;
  if (!v["session_id"].is_string()) return std::nullopt;
  if (!v["arm_id"].is_string() || v["arm_id"].get_ref<const std::string&>().empty()) return std::nullopt;
  if (!v["journal_filename"].is_string() ||
      v["journal_filename"].get_ref<const std::string&>() != ARM_POINTER_JOURNAL_FILENAME)
    return std::nullopt;
  if (!finite_pointer_number(v["armed_at"]) || !finite_pointer_number(v["expires_at"])) return std::nullopt;
  return v;
}

bool _remove_arm_pointer(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) ::unlink(path.c_str());
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace kvaro
