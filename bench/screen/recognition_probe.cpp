// Prints, for every capture of a rendered set, the expected number, the best number
// and score, the best other number's score (for choosing the look-alike margin), the
// expected number's score, and the matcher's answer: the number it reads (-1: none)
// and whether it refused the capture as a look-alike (1) or not (0), and the runner-up
// score its look-alike test saw, then the share of stray ink in the best template's
// pocket and whether the capture was refused as two numbers blended (1) or not, the
// largest share a rival took of a two-template fit (nan: none fitted) and the read's own
// strokes against a nested rival (nan: none asked). The last seven columns of a capture
// are the threshold its read had to reach, the number scoring best after the read's (-1:
// none), the share of the capture the read's template left unexplained (nan: not
// asked), the blur the read measured (MatchResult::blur), its local score (nan: not
// decided near the digits), its side in the comparison where two look-alikes differ
// (nan: not decided there) and the colour group its read decided (-1: none).
//   bench_screen_probe <set dir> [style_scale filter] [--FLAG=VALUE ...] [mode]
//   bench_screen_probe --settings
// --FLAG=VALUE sets one knob of the matcher's settings tables (matcher_settings.hpp; a switch
// is off at 0, --scales takes a comma list); --settings prints the tables instead, one a line
// (table, flag, field, default, the leave-one-style-out grid's values, documentation),
// then the figures of a clear read and of a detection's first read. Modes:
// --fast prints the matcher's own answer only (no separate full search: the best
// other number is its runner-up, the expected number's score -1). --limits prints
// instead, per table: table,derived,self reads,true stray,true own ink,true share,true
// nested own ink, then the stray-ink, own-ink, blend-share and nested own-ink limits in
// force, then the lowest score a template got as its own number and the score a read
// must reach there, then the lowest local score a template got as its own number and the
// local score a read decided near the digits must reach, then per number the share its
// template leaves unexplained on the table's blends of it, then the numberless side: the
// faces read, their least stray ink, most own ink, least share, most nested own ink, the
// highest score of an empty or moved face, the highest score and lead of a blend, five
// flags (1: the sides separated) for the stray-ink, own-ink, share, nested and score
// limits, the unexplained share's two sides (the most a template left, the least a blend
// the other blend tests let through, both as shares of the blends' median) and their
// flag, then the part in the strokes' band from both sides (the most a template the share
// would refuse showed, the least a face read as a number), their flag and the limit that
// spares, then the rival's share of the high-passed two-template fit from both sides (the
// most a template showed, the least a blend the plain share refuses showed), their flag
// and the limit that spares, then the share the comparison's number takes of the
// high-passed fit where the comparison near the digits contradicts a read from both sides
// (the least a template took against another candidate put first, the most a numberless
// face gave another candidate), their flag and the limit that reads it, then what the
// unexplained part keeps blurred from both sides (the most a template the share would
// refuse kept, the least a blend or face the share refuses kept, as shares of the blends'
// median), their flag and the limit that spares, then the self reads made, those leading
// their own number by the look-alike margin, as many with the forms flattened the other
// way (-1: not read) and the blur the table's CLAHE forms are flattened by (0: none), the
// templates read as their own number the other way, those read so plain and not
// flattened and those read so flattened and not plain (-1: not read), then
// per number that median, and per number
// the empty face asks of, number:empty score/score to reach/empty
// face's ink/ink to reach/the empty faces' strokes beyond their bands/the templates' least
// there/what a read must show there (with side_strokes on, three more: the same of the
// strokes off the glyph's tall columns), then per number with its own score to reach,
// a<number>:its templates' lowest score as their own number/their best on the empty and
// moved faces/that score to reach, then (with unexplained_lagged on) lag:how alike the
// unexplained part stays a stroke's width away where the share would refuse, the most a
// template showed/the flag (1: above every number's numberless side), then per number
// /the most a numberless face read as it showed:the limit that spares (nan: none).
// --colours prints instead, per
// table: table,derived,groups,the jump the groups were cut at,their spread,the margin,
// then the group of each number (-1: none). --scores prints instead
// table,state,variant,expected, the number read, that runner-up and the 37 numbers'
// scores of the full search. --raw prints instead table,state,variant,expected and the 37
// CLAHE-pass then the 37 binary-pass scores of every number, both passes always run.
// --faces=DIR prints instead, per table, each numberless face its templates make (the
// blends without the closest rivals): table,index,kind,the number read (-1: none), its
// score, lead and stray ink, and writes the face to DIR. --debug lets the screen log's
// debug lines through. --kept=DIR keeps each table's limits in DIR/<table>.json and takes
// them from there where an earlier run kept them (MatcherOptions::limits_store).
// --stages prints instead table,state,variant,expected, the number read (-1: none), its
// score, then per stage in run order said:why:number and its record's figures in their
// order (stage_records.hpp: the first three always, the rest up to the last measured; said
// 0 not asked, 1 passed, 2 decided, 3 refused; why the Refusal's index; an empty field:
// not measured).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>

#include "../../tests/core/screen/recognition_sample.hpp"
#include "core/screen/match_limits.hpp"
#include "core/screen/numberless_faces.hpp"
#include "core/screen/pil_image.hpp"
#include "core/screen/read_clarity.hpp"
#include "core/screen/screen_capture.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/screen/template_matcher.hpp"

namespace {

using namespace kvaro;

// Sets the knob `arg` (--FLAG=VALUE) names; false where it names none.
bool set_knob(MatcherOptions& options, const std::string& arg) {
  const size_t eq = arg.find('=');
  if (arg.rfind("--", 0) != 0 || eq == std::string::npos) return false;
  const std::string_view flag = std::string_view(arg).substr(2, eq - 2);
  for (const auto& table : matcher_settings())
    for (const auto& row : table.rows)
      if (row.flag == flag) {
        row.set(options, arg.substr(eq + 1));
        return true;
      }
  return false;
}

void print_settings() {
  const MatcherOptions defaults;
  for (const auto& table : matcher_settings())
    for (const auto& row : table.rows)
      std::printf("%.*s\t%.*s\t%.*s\t%s\t%.*s\t%.*s\n", static_cast<int>(table.name.size()), table.name.data(),
                  static_cast<int>(row.flag.size()), row.flag.data(), static_cast<int>(row.field.size()),
                  row.field.data(), row.text(defaults).c_str(), static_cast<int>(row.grid.size()), row.grid.data(),
                  static_cast<int>(row.doc.size()), row.doc.data());
  std::printf("constant\tclear_score\t\t%g\t\t\nconstant\tunconfirmed_margin\t\t%g\t\t\n", kClearScore,
              kUnconfirmedMargin);
  // The matcher's confidence_threshold, which a table's own score to reach lowers.
  std::printf("constant\tconfidence_threshold\t\t%g\t\t\nconstant\tfirst_read_floor\t\t%g\t\t\n",
              MatchResult{}.threshold, ScreenCapture::kFirstReadFloor);
}

double or_nan(const std::optional<double>& v) { return v.value_or(std::nan("")); }

// The figure the comparison `stage` decided the read by, where the read stands on it
// (nan: it does not): its local score near the digits, its side where templates differ.
double stood_on(const MatchResult& r, Stage stage) {
  if (r.stands_on() != stage) return std::nan("");
  return or_nan(stage == Stage::near_digits ? r.stages.near_digits.local : r.stages.where_templates_differ.side);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--settings") {
      print_settings();
      return 0;
    }
  if (argc < 2) return 2;
  const std::filesystem::path dir = argv[1];
  MatcherOptions options;
  std::string filter;
  bool raw = false;
  bool scores = false;
  bool fast = false;
  bool limits = false;
  bool debug = false;
  bool colours = false;
  bool stages = false;
  std::string faces;
  std::filesystem::path kept;
  std::map<std::string, bool> written;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--colours") {
      colours = true;
    } else if (a == "--debug") {
      debug = true;
    } else if (a == "--limits") {
      limits = true;
    } else if (a.rfind("--faces=", 0) == 0) {
      faces = a.substr(8);
    } else if (a.rfind("--kept=", 0) == 0) {
      kept = a.substr(7);
    } else if (a == "--fast") {
      fast = true;
    } else if (a == "--stages") {
      stages = true;
    } else if (a == "--raw") {
      raw = true;
    } else if (a == "--scores") {
      scores = true;
    } else if (!set_knob(options, a)) {
      filter = a;
    }
  }
  load_screen_frame(std::filesystem::temp_directory_path());
  get_logger("")->set_level(Level::Error);
  if (debug) screen_log()->set_level(Level::Debug);
  std::map<std::string, std::unique_ptr<MultiScaleTemplateMatcher>> matchers;
  for (const auto& c : screentest::read_manifest(dir)) {
    const std::string table = c.style + "_" + std::to_string(c.scale);
    if (!filter.empty() && table != filter) continue;
    auto& m = matchers[table];
    if (!m) {
      if (!kept.empty()) options.limits_store = kept / (table + ".json");
      m = std::make_unique<MultiScaleTemplateMatcher>(dir / "templates" / table, options);
      if (colours) {
        const auto& k = m->library()->colours;
        std::printf("%s,%d,%zu,%.3f,%.4f,%.4f", table.c_str(), k.derived ? 1 : 0, k.centre.size(), k.gap, k.spread,
                    k.margin);
        for (int g : k.group) std::printf(",%d", g);
        std::printf("\n");
      }
      if (limits) {
        std::printf("%s%s\n", table.c_str(), matching::limits_columns(m->library()->limits, options).c_str());
      }
    }
    if (!faces.empty() && !written[table]) {
      written[table] = true;
      int k = 0;
      // Read with the table's own forms (flattened where the table chose so).
      MatcherOptions own = options;
      own.flatten_sigma = m->library()->flatten;
      for (const auto& f : matching::numberless_faces(*m->library(), std::vector<int>(kNumbers, -1))) {
        const char* kind = f.kind == matching::NumberlessFace::Kind::empty   ? "empty"
                           : f.kind == matching::NumberlessFace::Kind::blend ? "blend"
                                                                             : "moved";
        const auto r = matching::read_numberless(*m->library(), f, own);
        std::printf("%s,%d,%s,%d,%.4f,%.4f,%.4f\n", table.c_str(), k, kind, r.number.value_or(-1), r.score, r.lead,
                    or_nan(r.stages.stray_ink.stray));
        write_png_file(
            (std::filesystem::path(faces) / (table + "_" + std::to_string(k++) + "_" + kind + ".png")).string(),
            f.image);
      }
    }
    if (limits || colours || !faces.empty()) continue;
    const cv::Mat img = read_image_file((dir / c.file).string());
    if (raw) {
      const auto p = m->pass_scores(img);
      std::printf("%s,%s,%s,%d", table.c_str(), c.state.c_str(), c.variant.c_str(), c.expected);
      for (const auto& pass : p)
        for (double v : pass) std::printf(",%.4f", v);
      std::printf("\n");
      continue;
    }
    const MatchResult r = m->match(img);
    if (stages) {
      std::printf("%s,%s,%s,%d,%d,%.4f", table.c_str(), c.state.c_str(), c.variant.c_str(), c.expected,
                  r.number ? *r.number : -1, r.score);
      auto field = [](const std::optional<double>& v) {
        char text[32] = "";
        if (v) std::snprintf(text, sizeof text, "%.4f", *v);
        return std::string(text);
      };
      // Each record's figures in its order (measures()): the first three always, the
      // rest up to the last one measured.
      for_each_stage(r.stages, [&](Stage, const auto& s) {
        std::printf(",%d:%d:%s", static_cast<int>(s.said), static_cast<int>(s.why),
                    s.number ? std::to_string(*s.number).c_str() : "");
        const auto measures = std::remove_cvref_t<decltype(s)>::measures();
        size_t shown = 3;
        for (size_t i = 3; i < measures.size(); ++i)
          if (s.*measures[i]) shown = i + 1;
        for (size_t i = 0; i < shown; ++i) std::printf(":%s", i < measures.size() ? field(s.*measures[i]).c_str() : "");
      });
      std::printf("\n");
      continue;
    }
    if (scores) {
      const auto s = m->number_scores(img);
      std::printf("%s,%s,%s,%d,%d,%d", table.c_str(), c.state.c_str(), c.variant.c_str(), c.expected,
                  r.number ? *r.number : -1, r.runner_up_number ? *r.runner_up_number : -1);
      for (double v : s) std::printf(",%.4f", v);
      std::printf("\n");
      continue;
    }
    int best = r.best && r.score > 0.0 ? *r.best : -1;
    double bs = r.score, second = r.runner_up, own = -1;
    if (!fast) {
      const auto s = m->number_scores(img);
      best = -1;
      bs = 0;
      for (int n = 0; n < 37; ++n)
        if (s[n] > bs) bs = s[n], best = n;
      second = 0;
      for (int n = 0; n < 37; ++n)
        if (n != best) second = std::max(second, s[n]);
      own = c.expected >= 0 ? s[c.expected] : -1;
    }
    std::printf("%s,%s,%s,%d,%d,%.4f,%.4f,%.4f,%d,%d,%.4f,%.4f,%d,%.4f,%.4f,%.4f,%d,%.4f,%.4f,%.4f,%.4f,%d\n",
                table.c_str(), c.state.c_str(), c.variant.c_str(), c.expected, best, bs, second, own,
                r.number ? *r.number : -1, r.look_alike ? 1 : 0, r.runner_up, r.stages.stray_ink.stray.value_or(0.0),
                r.mixed ? 1 : 0, or_nan(r.rival_weight()), or_nan(r.stages.blend_share.nested_own_ink), r.threshold,
                r.runner_up_number ? *r.runner_up_number : -1, or_nan(r.stages.unexplained_share.share), r.blur,
                stood_on(r, Stage::near_digits), stood_on(r, Stage::where_templates_differ),
                r.said(Stage::colour_group).number.value_or(-1));
  }
  // How often the blurred pass found a template's blurred form prepared by an earlier read
  // of its table (on stderr: the modes' output stays as it is).
  std::uint64_t found = 0, made = 0;
  for (const auto& [table, m] : matchers) {
    const auto k = m->library()->blurred_forms.counts();
    if (k.found + k.made == 0) continue;
    std::fprintf(stderr, "blurred forms %s: %llu found, %llu made, %zu kept in %zu bytes\n", table.c_str(),
                 static_cast<unsigned long long>(k.found), static_cast<unsigned long long>(k.made), k.forms, k.bytes);
    found += k.found;
    made += k.made;
  }
  if (found + made > 0)
    std::fprintf(stderr, "blurred forms: %llu found, %llu made (%.1f %% found)\n",
                 static_cast<unsigned long long>(found), static_cast<unsigned long long>(made),
                 100.0 * static_cast<double>(found) / static_cast<double>(found + made));
}
