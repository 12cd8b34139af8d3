#pragma once
// Frames of the largest size the collector accepts, of the shapes that cost a
// parser most; shared by the reader and collector benchmarks.
#include <cstddef>
#include <string>

namespace kvaro::bench {

inline constexpr std::size_t kMaxFrameBytes = 4'000'000;

// A history snapshot of the largest size with no URL: every JSON reader parses it.
inline std::string large_json_frame(std::size_t size = kMaxFrameBytes) {
  std::string s = R"({"data":{"History":[)";
  for (int i = 0; s.size() < size - 64; ++i) {
    s += R"({"WinningNumber":)" + std::to_string(i % 37) + R"(,"roundId":")" + std::to_string(1000000 + i) + R"("},)";
  }
  s.back() = ']';
  s += "}}";
  return s;
}

// A binary capture of the largest size: the Playtech reader decodes all of it.
inline std::string large_binary_frame(std::size_t size = kMaxFrameBytes) {
  std::string s = "[b64]Ch5wdC5saXZlLmdhbWUvZ2FtZVJvdW5kT3Zlci8xLjA";
  while (s.size() < size) s += "QUJD";
  return s;
}

// One object of many members. The escaped text makes every JSON reader parse it.
inline std::string object_dense_frame(std::size_t size = kMaxFrameBytes) {
  std::string s = R"({"note":"\u0041","gameresult":{"pre":true},)";
  for (int i = 0; s.size() < size - 32; ++i) s += "\"k" + std::to_string(i) + "umber\":" + std::to_string(i % 97) + ",";
  s.back() = '}';
  return s;
}

// Many texts full of escapes.
inline std::string string_dense_frame(std::size_t size = kMaxFrameBytes) {
  std::string s = R"({"WinningNumber":"x","texts":[)";
  while (s.size() < size - 64) s += R"("Rua \"A\" n\u00famero 7 \\ \/ \t fim",)";
  s.back() = ']';
  s += "}";
  return s;
}

// Chains of objects nested to the deepest level accepted, each searched to its bottom.
inline std::string deep_frame(std::size_t size = kMaxFrameBytes) {
  std::string chain;
  for (int d = 0; d < 29; ++d) chain += R"({"v":1,"data":)";
  chain += R"({"WinningNumber":"x"})";
  chain.append(29, '}');
  std::string s = R"({"GameResults":[)";
  while (s.size() < size - chain.size() - 8) s += chain + ",";
  s.back() = ']';
  s += "}";
  return s;
}

}  // namespace kvaro::bench
