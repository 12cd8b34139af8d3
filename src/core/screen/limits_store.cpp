#include "core/screen/limits_store.hpp"

#include <cstring>
#include <exception>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <opencv2/core/utility.hpp>

#include "core/screen/screen_frame.hpp"
#include "util/digest.hpp"
#include "util/files.hpp"

// The digest of the screen reader's sources, set by the build (CMakeLists.txt).
#ifndef KVARO_SCREEN_CODE_KEY
#error "KVARO_SCREEN_CODE_KEY must be defined by the build"
#endif

namespace kvaro::matching {

namespace {

using Limits = TemplateLibrary::Limits;
// The limits are kept as their bytes: every field, those added later too, goes with
// them, and a change of the struct changes the code's key.
static_assert(std::is_trivially_copyable_v<Limits>);

constexpr std::string_view kFormat = "kvaro-limites-1";

int digit_of(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The digest that checks a file whole: of its key and its limits' bytes together.
std::string check_of(std::string_view key, std::string_view bytes) {
  return sha256_hex(fmt::format("{}\n{}\n{}", kFormat, key, bytes));
}

}  // namespace

std::string limits_key(const TemplateLibrary& lib, const MatcherOptions& options, double confidence_threshold) {
  Sha256 h;
  auto add = [&](std::string_view text) {
    h.update(text);
    h.update("\n");
  };
  add(kFormat);
  add(KVARO_SCREEN_CODE_KEY);
  add(cv::getVersionString());
  add(fmt::format("{} {}", sizeof(Limits), screen_frame().CV2_OK ? "cv2" : "pil"));
  add(fmt::format("{} {}", confidence_threshold, static_cast<int>(options.rule)));
  for (const MatcherSettingsTable& table : matcher_settings())
    for (const MatcherSetting& row : table.rows) add(fmt::format("{}={}", row.field, row.text(options)));
  for (int n = 0; n < kNumbers; ++n) {
    add(fmt::format("{}: {}", n, lib.raw[n].size()));
    for (const cv::Mat& m : lib.raw[n]) {
      add(fmt::format("{}x{} {}", m.cols, m.rows, m.type()));
      for (int y = 0; y < m.rows; ++y) h.update(m.ptr(y), m.cols * m.elemSize());
    }
  }
  return h.hex_digest();
}

std::optional<Limits> stored_limits(const std::filesystem::path& file, std::string_view key) {
  try {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) return std::nullopt;
    const nlohmann::json j = nlohmann::json::parse(read_file(file));
    const std::string& bytes = j.at("limits").get_ref<const std::string&>();
    if (j.at("key").get_ref<const std::string&>() != key || bytes.size() != 2 * sizeof(Limits) ||
        j.at("check").get_ref<const std::string&>() != check_of(key, bytes))
      return std::nullopt;
    unsigned char raw[sizeof(Limits)];
    for (size_t i = 0; i < sizeof(Limits); ++i) {
      const int hi = digit_of(bytes[2 * i]), lo = digit_of(bytes[2 * i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      raw[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    Limits l;
    std::memcpy(&l, raw, sizeof(Limits));
    return l;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool store_limits(const std::filesystem::path& file, std::string_view key, const Limits& limits) {
  try {
    const std::string bytes = hex_of(&limits, sizeof(Limits));
    nlohmann::ordered_json j;
    j["key"] = key;
    j["limits"] = bytes;
    j["check"] = check_of(key, bytes);
    atomic_write_file_nosync(file, j.dump());
    return true;
  } catch (const std::exception& e) {
    screen_log()->warning("Erro ao guardar os limites da mesa em {}: {}", file.string(), e.what());
    return false;
  }
}

}  // namespace kvaro::matching
