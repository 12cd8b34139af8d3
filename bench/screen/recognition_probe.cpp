// Prints, for every capture of a rendered set, the expected number, the best number
// and score, the best other number's score (for choosing the look-alike margin), the
// expected number's score, and the matcher's answer: the number it reads (-1: none)
// and whether it refused the capture as a look-alike (1) or not (0), and the runner-up
// score its look-alike test saw, then the share of stray ink in the best template's
// pocket and whether the capture was refused for it as two numbers blended (1) or not.
// --fast prints the matcher's own answer only (no separate full search: the best
// other number is its runner-up, the expected number's score -1); --stray=F replaces
// the stray-ink limit (0: off). --derive=0 keeps the options' limits on every table
// (no limits from a table's own templates); --stray-headroom=F, --own-headroom=F and
// --share-headroom=F replace the headrooms of the derived limits, --share-floor=F the
// least blend share a table's templates may set; --nested-own=F the
// nested rival's own-ink limit (a large value: the share alone refuses, as before);
// --enclosing=F the enclosing rival's ink (0: off); --settle-lead=0 lets the fit
// settle a look-alike without the lead an unconfirmed read needs. --limits prints
// instead, per table: table,derived,self reads,true stray,true own ink,true share,true
// nested own ink, then the stray-ink, own-ink, blend-share and nested own-ink limits in
// force, then the lowest score a template got as its own number and the score a read
// must reach there, then the lowest local score a template got as its own number and the
// local score a read decided near the digits must reach, then per number the share its
// template leaves unexplained on the table's blends of it. --accept-floor=F,
// --accept-drop=F and --accept-lead=F replace the settings of that threshold
// (--accept-floor=0.82: the matcher's on every table); --unexplained=F the share of that
// a read may leave (0: off); --blur=N scores the N best numbers of an unclear read again
// against blurred templates (0: off); --local=0 turns the comparison near the digits off,
// --local-drop=F, --local-lead=F, --local-reach=F and --local-candidates=N replace its
// settings. --pair=0 turns the comparison where two look-alikes' templates differ off,
// --pair-between=F and --pair-gap=F replace its settings. The last seven columns of a
// capture are the threshold its read had to reach, the number scoring best after the
// read's (-1: none), the share of the capture the read's template left unexplained
// (nan: not asked), the blur the read measured (MatchResult::blur), its local score
// (nan: not decided near the digits), its side in the comparison where two look-alikes
// differ (nan: not decided there) and the colour group its read decided (-1: none).
// --scores prints instead table,state,variant,expected, the number read, that runner-up
// and the 37 numbers' scores of the full search. --debug lets the screen log's debug
// lines through. --colour=0 turns the colour test of unsure reads off, --colour-gap=F and
// --colour-headroom=F replace its settings, and --colours prints instead, per table:
// table,derived,groups,the jump the groups were cut at,their spread,the margin, then the
// group of each number (-1: none).
// --other-templates=0 keeps a blend test's refusal where another template of the read's
// number would pass that test (MatcherOptions::other_templates), and --other-gain=F
// replaces the share of the read's unexplained grey that template may leave
// (MatcherOptions::other_template_gain).
//   bench_screen_probe <set dir> [style_scale filter] [--margin=F] [--scales=a,b,...]
// The options replace the matcher's defaults (for measuring other settings). --raw
// prints instead table,state,variant,expected and the 37 CLAHE-pass then the 37
// binary-pass scores of every number, both passes always run.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "../../tests/core/screen/recognition_sample.hpp"
#include "core/screen/pil_image.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/screen/template_matcher.hpp"

int main(int argc, char** argv) {
  using namespace kvaro;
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
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--margin=", 0) == 0) {
      options.template_margin = std::stod(a.substr(9));
    } else if (a.rfind("--scales=", 0) == 0) {
      options.scales.clear();
      std::stringstream s(a.substr(9));
      for (std::string x; std::getline(s, x, ',');) options.scales.push_back(std::stod(x));
    } else if (a.rfind("--flatten=", 0) == 0) {
      options.flatten_sigma = std::stod(a.substr(10));
    } else if (a.rfind("--offset=", 0) == 0) {
      options.max_offset = std::stod(a.substr(9));
    } else if (a.rfind("--ink=", 0) == 0) {
      options.min_ink_ratio = std::stod(a.substr(6));
    } else if (a.rfind("--stray=", 0) == 0) {
      options.max_stray_ink = std::stod(a.substr(8));
    } else if (a.rfind("--settle=", 0) == 0) {
      options.settle_look_alikes = a.substr(9) != "0";
    } else if (a.rfind("--blend-ink=", 0) == 0) {
      options.blend_own_ink = std::stod(a.substr(12));
    } else if (a.rfind("--blend-rival=", 0) == 0) {
      options.blend_rival_score = std::stod(a.substr(14));
    } else if (a.rfind("--blend-share=", 0) == 0) {
      options.blend_share = std::stod(a.substr(14));
    } else if (a.rfind("--settle-share=", 0) == 0) {
      options.settle_share = std::stod(a.substr(15));
    } else if (a.rfind("--derive=", 0) == 0) {
      options.derive_limits = a.substr(9) != "0";
    } else if (a.rfind("--stray-headroom=", 0) == 0) {
      options.stray_headroom = std::stod(a.substr(17));
    } else if (a.rfind("--own-headroom=", 0) == 0) {
      options.own_ink_headroom = std::stod(a.substr(15));
    } else if (a.rfind("--share-headroom=", 0) == 0) {
      options.share_headroom = std::stod(a.substr(17));
    } else if (a.rfind("--nested-own=", 0) == 0) {
      options.nested_own_ink = std::stod(a.substr(13));
    } else if (a.rfind("--enclosing=", 0) == 0) {
      options.enclosing_ink = std::stod(a.substr(12));
    } else if (a.rfind("--settle-lead=", 0) == 0) {
      options.settle_needs_lead = a.substr(14) != "0";
    } else if (a.rfind("--share-floor=", 0) == 0) {
      options.share_floor = std::stod(a.substr(14));
    } else if (a.rfind("--accept-floor=", 0) == 0) {
      options.accept_floor = std::stod(a.substr(15));
    } else if (a.rfind("--accept-drop=", 0) == 0) {
      options.accept_drop = std::stod(a.substr(14));
    } else if (a.rfind("--unexplained=", 0) == 0) {
      options.unexplained_of_blend = std::stod(a.substr(14));
    } else if (a.rfind("--accept-lead=", 0) == 0) {
      options.accept_lead = std::stod(a.substr(14));
    } else if (a.rfind("--blur=", 0) == 0) {
      options.blur_candidates = std::stoi(a.substr(7));
    } else if (a.rfind("--local=", 0) == 0) {
      options.local_score = a.substr(8) != "0";
    } else if (a.rfind("--local-drop=", 0) == 0) {
      options.local_drop = std::stod(a.substr(13));
    } else if (a.rfind("--local-lead=", 0) == 0) {
      options.local_lead = std::stod(a.substr(13));
    } else if (a.rfind("--local-reach=", 0) == 0) {
      options.local_reach = std::stod(a.substr(14));
    } else if (a.rfind("--local-candidates=", 0) == 0) {
      options.local_candidates = std::stoi(a.substr(19));
    } else if (a.rfind("--colour=", 0) == 0) {
      options.colour_groups = a.substr(9) != "0";
    } else if (a.rfind("--colour-gap=", 0) == 0) {
      options.colour_gap = std::stod(a.substr(13));
    } else if (a.rfind("--colour-headroom=", 0) == 0) {
      options.colour_headroom = std::stod(a.substr(18));
    } else if (a == "--colours") {
      colours = true;
    } else if (a.rfind("--pair=", 0) == 0) {
      options.pair_difference = a.substr(7) != "0";
    } else if (a.rfind("--pair-between=", 0) == 0) {
      options.pair_between = std::stod(a.substr(15));
    } else if (a.rfind("--pair-gap=", 0) == 0) {
      options.pair_min_gap = std::stod(a.substr(11));
    } else if (a.rfind("--other-gain=", 0) == 0) {
      options.other_template_gain = std::stod(a.substr(13));
    } else if (a.rfind("--other-templates=", 0) == 0) {
      options.other_templates = a.substr(18) != "0";
    } else if (a == "--debug") {
      debug = true;
    } else if (a == "--limits") {
      limits = true;
    } else if (a == "--fast") {
      fast = true;
    } else if (a == "--raw") {
      raw = true;
    } else if (a == "--scores") {
      scores = true;
    } else {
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
      m = std::make_unique<MultiScaleTemplateMatcher>(dir / "templates" / table, options);
      if (colours) {
        const auto& k = m->library()->colours;
        std::printf("%s,%d,%zu,%.3f,%.4f,%.4f", table.c_str(), k.derived ? 1 : 0, k.centre.size(), k.gap, k.spread,
                    k.margin);
        for (int g : k.group) std::printf(",%d", g);
        std::printf("\n");
      }
      if (limits) {
        const auto& l = m->library()->limits;
        std::printf("%s,%d,%d,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f", table.c_str(),
                    l.derived ? 1 : 0, l.self_reads, l.true_stray, l.true_own_ink, l.true_share, l.true_nested_own_ink,
                    l.max_stray_ink, l.blend_own_ink, l.blend_share, l.nested_own_ink, l.true_score, l.accept,
                    l.true_local, l.local_accept);
        for (double v : l.blend_unexplained) std::printf(",%.4f", v);
        std::printf("\n");
      }
    }
    if (limits || colours) continue;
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
                r.number ? *r.number : -1, r.look_alike ? 1 : 0, r.runner_up, r.stray_ink, r.mixed ? 1 : 0,
                r.rival_weight, r.nested_own_ink, r.threshold, r.runner_up_number ? *r.runner_up_number : -1,
                r.unexplained, r.blur, r.local_score, r.pair_side, r.colour_group);
  }
}
