#pragma once
// Helpers of the auto-calibration tests: a temporary folder, files and the lines of
// one logger.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../runtime/test_support.hpp"
#include "core/runtime/logging.hpp"

namespace kvaro::autocaltest {

namespace fs = std::filesystem;

using TempDir = test::TempDir;

inline void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> keys_of(const nlohmann::ordered_json& obj) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : obj.items()) keys.push_back(k);
  return keys;
}

// The lines ("LEVEL|message") one logger gives while this object lives.
class LogLines {
 public:
  explicit LogLines(const std::string& logger) : logger_(get_logger(logger)), handler_(std::make_shared<Handler>()) {
    previous_ = logger_->level();
    logger_->set_level(Level::Debug);
    logger_->add_handler(handler_);
  }
  ~LogLines() {
    logger_->set_level(previous_);
    handler_->set_level(Level::Critical);  // handlers cannot be removed; silence it
    handler_->closed = true;
  }
  std::vector<std::string> lines() const {
    std::lock_guard l(handler_->m);
    return handler_->lines;
  }
  // How many lines hold `text` (at `level` when given).
  int count(const std::string& text, const std::string& level = {}) const {
    int n = 0;
    for (const auto& line : lines())
      if ((level.empty() || line.rfind(level + "|", 0) == 0) && line.find(text) != std::string::npos) ++n;
    return n;
  }
  std::string all() const {
    std::string s;
    for (const auto& l : lines()) s += l + "\n";
    return s;
  }

 private:
  struct Handler : LogHandler {
    Handler() { set_formatter(std::make_shared<const LogFormatter>("%(levelname)s|%(message)s")); }
    void emit(const std::string& text) override {
      if (closed) return;
      std::lock_guard l(m);
      lines.push_back(text);
    }
    std::mutex m;
    std::vector<std::string> lines;
    std::atomic<bool> closed{false};
  };
  Logger* logger_;
  std::shared_ptr<Handler> handler_;
  Level previous_;
};

}  // namespace kvaro::autocaltest
