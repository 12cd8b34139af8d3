// Maintainer tool: authors the files the image-based calibration reads, from a
// calibration made by hand on one's own screen. No casino's picture ships with the
// program; each user (or maintainer) makes the fingerprint of the table they play.
//
//   kvaro_autocal_author fingerprint --screenshot <png> --crop X,Y,W,H --calibration <calibration.json>
//                        --name <name> [--casino <casino>] [--description <text>] --out <fingerprints folder>
//   kvaro_autocal_author layout --calibration <calibration.json> --anchor X,Y --name <name>
//                        [--resolution WxH] [--description <text>] --out <layouts folder>
//
// The screenshot and the calibration must come from the same screen at the same
// moment; the crop is the table alone (the reference image). Prints the written path.
#include <charconv>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "core/autocal/authoring.hpp"
#include "core/autocal/casino_layout.hpp"
#include "core/runtime/logging.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "uso: kvaro_autocal_author fingerprint --screenshot <png> --crop X,Y,W,H --calibration <calibration.json>\n"
    "                          --name <nome> [--casino <cassino>] [--description <texto>] --out <pasta>\n"
    "     kvaro_autocal_author layout --calibration <calibration.json> --anchor X,Y --name <nome>\n"
    "                          [--resolution LxA] [--description <texto>] --out <pasta>\n";

std::vector<int> integers(const std::string& text, std::size_t count) {
  std::vector<int> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find(',', pos), text.size());
    int v = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + end, v);
    if (ec != std::errc() || ptr != text.data() + end) throw std::invalid_argument("número inválido em " + text);
    out.push_back(v);
    pos = end + 1;
  }
  if (out.size() != count) throw std::invalid_argument("esperados " + std::to_string(count) + " números em " + text);
  return out;
}

nlohmann::ordered_json read_calibration(const fs::path& path) {
  nlohmann::ordered_json c = kvaro::py_json_loads(kvaro::read_file(path));
  if (!c.is_object()) throw std::invalid_argument(path.string() + " não é um objeto JSON");
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc - 2) % 2 != 0) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string command = argv[1];
  std::map<std::string, std::string> opts;
  for (int i = 2; i + 1 < argc; i += 2) opts[argv[i]] = argv[i + 1];
  auto need = [&](const char* key) -> const std::string& {
    const auto it = opts.find(key);
    if (it == opts.end() || it->second.empty()) throw std::invalid_argument(std::string("falta ") + key);
    return it->second;
  };
  auto optional = [&](const char* key, const char* fallback) {
    const auto it = opts.find(key);
    return it == opts.end() ? std::string(fallback) : it->second;
  };
  // What the authoring warns of (a result region it cannot check) reaches the maintainer.
  kvaro::get_logger("Kvaro")->add_handler(std::make_shared<kvaro::StreamLogHandler>(stderr, kvaro::Level::Warning));
  try {
    if (command == "fingerprint") {
      const std::string bytes = kvaro::read_file(need("--screenshot"));
      const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
      const cv::Mat shot = bytes.empty() ? cv::Mat() : cv::imdecode(raw, cv::IMREAD_COLOR);
      if (shot.empty()) throw std::invalid_argument(need("--screenshot") + " não é uma imagem");
      const auto c = integers(need("--crop"), 4);
      const fs::path out = need("--out");
      fs::create_directories(out);
      std::cout << kvaro::author_fingerprint(shot, {c[0], c[1], c[2], c[3]}, read_calibration(need("--calibration")),
                                             need("--name"), optional("--casino", ""), optional("--description", ""),
                                             out)
                       .string()
                << "\n";
      return 0;
    }
    if (command == "layout") {
      const auto a = integers(need("--anchor"), 2);
      kvaro::CasinoLayout layout = kvaro::extract_layout_from_config(
          read_calibration(need("--calibration")), a[0], a[1], need("--name"), optional("--resolution", "1920x1080"));
      layout.description = optional("--description", "");
      const fs::path out = need("--out");
      fs::create_directories(out);
      std::cout << kvaro::save_layout(layout, out).string() << "\n";
      return 0;
    }
    std::cerr << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kvaro_autocal_author: " << e.what() << "\n";
    return 1;
  }
}
