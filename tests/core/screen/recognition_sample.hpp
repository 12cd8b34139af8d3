#pragma once
// Reads the rendered capture sets written by tests/tools/gen_screen_recognition_set.py.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kvaro::screentest {

struct RenderedCapture {
  std::string file, style, state, variant;
  int scale = 0;
  int expected = -1;  // -1: the capture shows no number
};

inline std::vector<RenderedCapture> read_manifest(const std::filesystem::path& dir) {
  std::vector<RenderedCapture> out;
  std::ifstream f(dir / "manifest.csv");
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::stringstream s(line);
    RenderedCapture c;
    std::string scale, expected;
    std::getline(s, c.file, ',');
    std::getline(s, c.style, ',');
    std::getline(s, scale, ',');
    std::getline(s, c.state, ',');
    std::getline(s, c.variant, ',');
    std::getline(s, expected, ',');
    c.scale = std::stoi(scale);
    c.expected = std::stoi(expected);
    out.push_back(c);
  }
  return out;
}

}  // namespace kvaro::screentest
