// Prints, for every capture of a rendered set, the expected number, the best number
// and score and the best other number's score (for choosing the look-alike margin).
//   bench_screen_probe <set dir> [style_scale filter]
#include <cstdio>
#include <filesystem>

#include "../../tests/core/screen/recognition_sample.hpp"
#include "core/screen/pil_image.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/screen/template_matcher.hpp"

int main(int argc, char** argv) {
  using namespace kvaro;
  if (argc < 2) return 2;
  const std::filesystem::path dir = argv[1];
  load_screen_frame(std::filesystem::temp_directory_path());
  get_logger("")->set_level(Level::Error);
  std::map<std::string, std::unique_ptr<MultiScaleTemplateMatcher>> matchers;
  for (const auto& c : screentest::read_manifest(dir)) {
    const std::string table = c.style + "_" + std::to_string(c.scale);
    if (argc > 2 && table != argv[2]) continue;
    auto& m = matchers[table];
    if (!m) m = std::make_unique<MultiScaleTemplateMatcher>(dir / "templates" / table);
    const auto s = m->number_scores(read_image_file((dir / c.file).string()));
    int best = -1;
    double bs = 0;
    for (int n = 0; n < 37; ++n)
      if (s[n] > bs) bs = s[n], best = n;
    double second = 0;
    for (int n = 0; n < 37; ++n)
      if (n != best) second = std::max(second, s[n]);
    const double own = c.expected >= 0 ? s[c.expected] : -1;
    std::printf("%s,%s,%s,%d,%d,%.4f,%.4f,%.4f\n", table.c_str(), c.state.c_str(), c.variant.c_str(), c.expected,
                best, bs, second, own);
  }
}
