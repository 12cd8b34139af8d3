// The accuracy table of the hybrid read with text recognition on, from the template
// scores that bench_screen_probe wrote (one line per manifest row, in order) and a
// Tesseract read of every capture the templates do not settle on their own. The same
// decision arithmetic as the program (match_hybrid on the matcher's answer); only the
// template search is not repeated. The last column is the reading's threshold: a first
// read counts from 0.85 less what the table's own templates took off the matcher's 0.82.
//   bench_screen_hybrid_table <set dir> <probe csv> [shard index] [shard count]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "../../tests/core/screen/recognition_sample.hpp"
#include "core/screen/hybrid_reader.hpp"
#include "core/screen/ocr_reader.hpp"
#include "core/screen/pil_image.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/screen/template_matcher.hpp"

int main(int argc, char** argv) {
  using namespace kvaro;
  if (argc < 3) return 2;
  const std::filesystem::path dir = argv[1];
  const int shard = argc > 3 ? std::atoi(argv[3]) : 0, shards = argc > 4 ? std::atoi(argv[4]) : 1;
  load_screen_frame(std::filesystem::temp_directory_path());
  get_logger("")->set_level(Level::Error);
  screen_log()->set_level(Level::Error);
  const auto captures = screentest::read_manifest(dir);
  std::ifstream probe(argv[2]);
  EasyOCRReader ocr;
  std::string line;
  for (size_t i = 0; i < captures.size() && std::getline(probe, line); ++i) {
    if (static_cast<int>(i % shards) != shard) continue;
    std::stringstream s(line);
    std::vector<std::string> f;
    for (std::string x; std::getline(s, x, ',');) f.push_back(x);
    const int best = std::stoi(f[4]), read = std::stoi(f[8]);
    const double score = std::stod(f[5]);
    MatchResult t{std::nullopt, score};
    if (read >= 0) t.number = read;
    if (best >= 0 && score > 0.0) t.best = best;
    t.look_alike = f[9] == "1";
    t.runner_up = std::stod(f[10]);
    t.no_digits = score <= 0.0;
    t.mixed = f.size() > 12 && f[12] == "1";
    if (f.size() > 15) t.threshold = std::stod(f[15]);
    const auto& c = captures[i];
    HybridReaders r;
    r.template_match = [&](const cv::Mat&) { return t; };
    r.ocr_read = [&](const cv::Mat& img) { return ocr.read_number(img); };
    const HybridReading h = match_hybrid(read_image_file((dir / c.file).string()), r);
    std::printf("%zu,%s_%d,%s,%d,%d,%.4f,%s,%.4f\n", i, c.style.c_str(), c.scale, c.variant.c_str(), c.expected,
                h.number ? *h.number : -1, h.confidence, h.method.c_str(), h.threshold);
  }
}
