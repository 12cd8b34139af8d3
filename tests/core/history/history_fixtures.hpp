#pragma once
// Shared helpers of the history tests: fixture paths, temporary folders and
// whole-file reads.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/statistics/python_random.hpp"

namespace kvaro::history_test {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(KVARO_SOURCE_DIR) / "tests" / "fixtures" / "history" / name;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void spit(const std::filesystem::path& path, const std::string& bytes, bool append = false) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << bytes;
}

inline nlohmann::ordered_json golden(const std::string& name) {
  return nlohmann::ordered_json::parse(slurp(fixture(name)));
}

// n spins of a fair wheel, drawn as Python's random.Random(seed).randrange(37).
inline std::vector<int> fair_spins(std::int64_t seed, std::size_t n) {
  PythonRandom rng(seed);
  std::vector<int> out(n);
  for (int& x : out) x = static_cast<int>(rng.randrange(37));
  return out;
}

// A fresh folder below the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("kvaro_history_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace kvaro::history_test
