#include "core/profiles/repair_notices.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/profiles/profile_files.hpp"
#include "core/runtime/logging.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"
#include "util/pyjson.hpp"

namespace kvaro {

RepairNotices::RepairNotices(std::filesystem::path file) : file_(std::move(file)) {}

std::vector<RepairNotices::Notice> RepairNotices::pending() const {
  std::vector<Notice> out;
  try {
    const std::optional<std::string> bytes = profile_files::read_bytes(file_);
    if (!bytes) return out;
    const nlohmann::ordered_json data = py_json_loads(*bytes);
    if (!data.is_array()) throw std::invalid_argument("não é uma lista");
    for (const auto& element : data) {
      if (!element.is_object() || !element.contains("key") || !element.contains("text") ||
          !element["key"].is_string() || !element["text"].is_string() || element["key"].get<std::string>().empty())
        throw std::invalid_argument("aviso sem chave ou texto");
      out.push_back({element["key"].get<std::string>(), element["text"].get<std::string>()});
    }
  } catch (const std::exception& e) {
    get_logger("core.data_manager")->warning("Avisos de reparo ilegíveis ({}): {}", file_.string(), e.what());
    return {};
  }
  return out;
}

void RepairNotices::add(const std::string& key, const std::string& text) {
  std::vector<Notice> notices = pending();
  const auto same = std::find_if(notices.begin(), notices.end(), [&](const Notice& n) { return n.key == key; });
  if (same != notices.end()) {
    if (same->text == text) return;
    same->text = text;
  } else {
    notices.push_back({key, text});
  }
  write(notices);
}

void RepairNotices::shown(const std::string& key) {
  std::vector<Notice> notices = pending();
  const auto before = notices.size();
  std::erase_if(notices, [&](const Notice& n) { return n.key == key; });
  if (notices.size() == before && !notices.empty()) return;
  write(notices);
}

void RepairNotices::write(const std::vector<Notice>& notices) const {
  if (notices.empty()) {
    std::error_code ec;
    if (std::filesystem::remove(file_, ec)) sync_directory(file_.parent_path());
    if (ec) throw FileError("remove " + file_.string() + ": " + ec.message(), ec.value());
    return;
  }
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (const Notice& n : notices) data.push_back({{"key", n.key}, {"text", n.text}});
  atomic_write_file(file_, json_dumps(data, {.indent = 2}));
}

}  // namespace kvaro
