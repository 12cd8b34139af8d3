#include "core/pagecal/dom_calibrator.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>

#include <fmt/format.h>

#include "core/runtime/logging.hpp"
#include "core/runtime/paths.hpp"
#include "util/files.hpp"
#include "util/page_origin.hpp"
#include "util/py_json_reader.hpp"
#include "util/pyjson.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"
#include "util/timefmt.hpp"
#include "util/utf8.hpp"

#include <simdjson.h>

namespace kvaro::pagecal {

namespace fs = std::filesystem;

namespace {

Logger* pagecal_log() { return get_logger("Kvaro.PageCal"); }

constexpr const char* kChipPrefix = "chipsPanel.chip";
constexpr const char* kLinePrefix = "betPlace.line-";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A JSON number as a double; anything else is malformed input.
double num(const Json& v, std::string_view what) {
  if (v.is_number() || v.is_boolean()) return v.get<double>();
  throw std::invalid_argument(fmt::format("valor não numérico em '{}'", what));
}

// v.get(key, 0) of a point record.
double num_or_zero(const Json& rec, const char* key) {
  auto it = rec.find(key);
  if (it == rec.end() || it->is_null()) return 0.0;
  return num(*it, key);
}

// A float that prints with Python's repr.
Json fl(double x) { return Json(x); }

// round(x, 1) of a Python number: an integer stays the integer.
Json round1(const Json& v) {
  if (v.is_number_integer() || v.is_boolean()) return v;
  return fl(py_round(v.get<double>(), 1));
}

// The rounded median of JSON numbers with Python's kinds: an odd count gives the
// element itself, an even one the float mean of the middle two.
Json med(std::vector<Json> xs) {
  if (xs.empty()) throw DomCalibrationError("vazio");
  std::stable_sort(xs.begin(), xs.end(),
                   [](const Json& a, const Json& b) { return num(a, "mediana") < num(b, "mediana"); });
  const std::size_t n = xs.size();
  if (n % 2 == 1) return round1(xs[n / 2]);
  return fl(py_round((num(xs[n / 2 - 1], "mediana") + num(xs[n / 2], "mediana")) / 2.0, 1));
}

// Python truthiness of a member: absent counts as false.
bool truthy_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && py_truthy(*it);
}

// A point record that counts as set: a non-empty object whose x or y is not 0.
bool is_set(const Json& rec) {
  if (!py_truthy(rec)) return false;
  if (!rec.is_object()) throw std::invalid_argument("registro de ponto que não é objeto");
  const Json zero = 0;
  const Json x = rec.contains("x") ? rec["x"] : zero;
  const Json y = rec.contains("y") ? rec["y"] : zero;
  return !py_equal(x, zero) || !py_equal(y, zero);
}

// The member `key` of an object, an empty object when absent, null or empty (the
// object `v or {}` of Python); a present, non-empty value that is no object throws.
const Json& object_or_empty(const Json& obj, const char* key) {
  static const Json empty = Json::object();
  if (!obj.is_object()) return empty;
  auto it = obj.find(key);
  if (it == obj.end() || !py_truthy(*it)) return empty;
  if (!it->is_object()) throw std::invalid_argument(fmt::format("'{}' não é um objeto", key));
  return *it;
}

Json read_json_file(const fs::path& path) { return py_json_loads(read_file(path)); }

Json read_object_file(const fs::path& path) {
  Json v = read_json_file(path);
  if (!v.is_object()) throw std::invalid_argument(path.string() + " não é um objeto JSON");
  return v;
}

// The mode of an existing file, kept by its copies.
std::optional<mode_t> file_mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<mode_t>(st.st_mode & 07777);
}

// The byte-for-byte backup (the file's name and `suffix`), then the atomic rewrite of
// the calibration file; the report's "written" becomes true and "backup" the copy.
void backup_and_rewrite(const fs::path& calibration_path, const char* suffix, const Json& calibration, Json& rep) {
  const std::string backup = calibration_path.string() + suffix;
  const std::string old = read_file(calibration_path);
  const auto mode = file_mode(calibration_path);
  atomic_write_file(backup, old, mode);
  atomic_write_file(calibration_path, file_text(calibration), mode);
  rep["written"] = true;
  rep["backup"] = backup;
}

std::string tol_text(const Json& tol_px) { return py_str(tol_px); }

// {"x": int, "y": int} of a projected locator.
Json xy(const std::pair<std::int64_t, std::int64_t>& p) {
  Json o = Json::object();
  o["x"] = p.first;
  o["y"] = p.second;
  return o;
}

Json point(const std::pair<std::int64_t, std::int64_t>& p, const std::string& name) {
  Json o = xy(p);
  o["name"] = name;
  return o;
}

Json strategy_map_of(const Json& locators) {
  Json sm = Json::object();
  auto add = [&](const auto& table) {
    for (const auto& [key, loc] : table) {
      if (locators.contains(loc)) sm[key] = loc;
    }
  };
  add(SPOT_LOCATORS);
  add(DOZEN_LOCATORS);
  add(COLUMN_LOCATORS);
  return sm;
}

Json sorted_with_prefix(const Json& locators, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& [loc, entry] : locators.items()) {
    if (starts_with(loc, prefix)) out.push_back(loc);
  }
  std::sort(out.begin(), out.end());
  return Json(out);
}

// The page map's members from "counts" on, made from its locator entries.
void put_selection(Json& m, Json locators) {
  const Json chips = sorted_with_prefix(locators, kChipPrefix);
  const Json lines = sorted_with_prefix(locators, kLinePrefix);
  Json c = Json::object();
  c["locators_distinct"] = locators.size();
  c["chips"] = chips.size();
  c["lines"] = lines.size();
  m["counts"] = std::move(c);
  m["strategy_map"] = strategy_map_of(locators);
  m["chips"] = chips;
  m["lines"] = lines;
  m["locators"] = std::move(locators);
}

const Json& candidates_of(const Json& snap) {
  static const Json empty = Json::array();
  auto it = snap.find("candidates");
  if (it == snap.end() || it->is_null()) return empty;
  if (!it->is_array()) throw std::invalid_argument("'candidates' não é uma lista");
  return *it;
}

double box_value(const Json& cand, const char* key) {
  auto it = cand.find(key);
  if (it == cand.end()) throw std::invalid_argument(fmt::format("elemento com locator sem a chave '{}'", key));
  return num(*it, key);
}

struct Observations {
  std::vector<double> cx, cy;
  std::vector<Json> w, h;
  Json tag = "";
  std::size_t last_snapshot = 0;  // 1 + the index of the last snapshot that showed it
};

const Json kEmptyText = "";

}  // namespace

// ---- locations and keys

PageCalFiles files_below(const fs::path& root) {
  return {root / "data" / "dom_dump" / "bet_dump.jsonl", root / "config" / "calibration.json",
          root / "config" / "playtech_dom_map.json", root / "config" / "calibration_auto.json",
          root / "config" / "live_baseline.json"};
}

fs::path ROOT() { return paths().app_dir; }
fs::path DEFAULT_BET_DUMP() { return files_below(ROOT()).bet_dump; }
fs::path DEFAULT_CALIB() { return files_below(ROOT()).calibration; }
fs::path DEFAULT_DOM_MAP() { return files_below(ROOT()).dom_map; }
fs::path DEFAULT_CALIB_AUTO() { return files_below(ROOT()).calib_auto; }
fs::path DEFAULT_LIVE_BASELINE() { return files_below(ROOT()).live_baseline; }

std::string line_key(std::string_view loc) {
  const auto at = loc.find(".line-");
  std::string_view rest = at == std::string_view::npos ? loc : loc.substr(at + 6);
  const auto first_dash = rest.find('-');
  const auto last_dash = rest.rfind('-');
  const std::string_view first = rest.substr(0, first_dash);
  const std::string_view last = last_dash == std::string_view::npos ? rest : rest.substr(last_dash + 1);
  return std::string(first) + "-" + std::string(last);
}

std::string chip_reais_key(std::string_view loc) {
  const auto at = loc.rfind(".chip");
  const auto cents = at == std::string_view::npos ? std::nullopt : py_int(loc.substr(at + 5));
  if (!cents) throw std::invalid_argument(fmt::format("locator de ficha sem valor: {}", loc));
  const double reais = static_cast<double>(*cents) / 100.0;
  if (reais == std::trunc(reais)) return fmt::format("{:.0f}", reais);
  return fmt::format("{:g}", reais);
}

std::string file_text(const Json& value) {
  JsonDumpOptions o;
  o.indent = 2;
  o.ensure_ascii = false;
  return json_dumps(value, o);
}

std::string local_stamp() { return DateTime::now_local().strftime("%Y-%m-%d %H:%M:%S"); }

// ---- page map from the bet dump

namespace {

// One pass over the dump: every observation comes from a snapshot with a locator,
// whose frame is therefore a table frame; what depends on the set of table frames
// (the count of table snapshots, the frame metadata) is kept per frame and settled
// at the end.
struct FrameTally {
  Json frame;
  std::size_t snapshots = 0;
  bool has_loc = false;
  long long best = -1;
  std::size_t best_index = 0;
  Json best_meta;
};

class DumpTally {
 public:
  // A snapshot of `frame` begins; it is the index-th parsed one.
  void begin(const Json& frame, std::size_t index) {
    index_ = index;
    distinct_ = 0;
    auto t = std::find_if(frames.begin(), frames.end(), [&](const FrameTally& f) { return f.frame == frame; });
    if (t == frames.end()) {
      frames.push_back(FrameTally{frame, 0, false, -1, 0, Json()});
      t = frames.end() - 1;
    }
    current_ = static_cast<std::size_t>(t - frames.begin());
    ++frames[current_].snapshots;
  }
  // `tag`: the element's tag as JSON, or null for the text `tag_text`.
  void observe(std::string_view loc, double x, double y, double w, double h, Json w_value, Json h_value,
               const Json* tag, std::string_view tag_text = {}) {
    auto it = obs.find(loc);
    if (it == obs.end()) it = obs.emplace(std::string(loc), Observations{}).first;
    Observations& o = it->second;
    o.cx.push_back(x + w / 2.0);
    o.cy.push_back(y + h / 2.0);
    o.w.push_back(std::move(w_value));
    o.h.push_back(std::move(h_value));
    if (tag) {
      if (o.tag != *tag) o.tag = *tag;
    } else if (!o.tag.is_string() || o.tag.get_ref<const std::string&>() != tag_text) {
      o.tag = std::string(tag_text);
    }
    if (o.last_snapshot != index_ + 1) {
      o.last_snapshot = index_ + 1;
      ++distinct_;
    }
  }
  // The snapshot ends; `meta` gives its metadata, asked only when it is needed.
  template <class MetaFn>
  void end(MetaFn&& meta) {
    FrameTally& t = frames[current_];
    if (distinct_ > 0) t.has_loc = true;
    if (distinct_ > t.best) {
      t.best = distinct_;
      t.best_index = index_;
      t.best_meta = meta();
    }
  }

  std::vector<FrameTally> frames;
  std::map<std::string, Observations, std::less<>> obs;

 private:
  std::size_t index_ = 0, current_ = 0;
  long long distinct_ = 0;
};

Json meta_of(const Json& s) {
  auto meta = s.find("meta");
  return (meta == s.end() || !py_truthy(*meta)) ? Json::object() : *meta;
}

// The general reading of one parsed snapshot.
void tally_json(DumpTally& tally, const Json& s, std::size_t index) {
  if (!s.is_object()) throw std::invalid_argument("linha do dump que não é um objeto JSON");
  auto fit = s.find("frame");
  tally.begin(fit == s.end() ? Json("") : *fit, index);
  for (const Json& c : candidates_of(s)) {
    if (!c.is_object()) throw std::invalid_argument("candidato que não é objeto");
    const Json& data = object_or_empty(c, "data");
    auto lit = data.find("automationLocator");
    if (lit == data.end() || !py_truthy(*lit)) continue;
    if (!lit->is_string()) throw std::invalid_argument("automationLocator que não é texto");
    const double x = box_value(c, "x"), y = box_value(c, "y"), w = box_value(c, "w"), h = box_value(c, "h");
    auto tag = c.find("tag");
    tally.observe(lit->get_ref<const std::string&>(), x, y, w, h, *c.find("w"), *c.find("h"),
                  tag == c.end() ? &kEmptyText : &*tag);
  }
  tally.end([&] { return meta_of(s); });
}

// The fast reading of the usual snapshot straight from simdjson's tape. False, with
// nothing tallied, for what it leaves to the general reading: a frame name or a tag
// that is not a text, a number simdjson cannot hold, a member given twice.
bool tally_tape(DumpTally& tally, simdjson::dom::element doc, std::size_t index, std::string_view line) {
  simdjson::dom::object snap;
  if (doc.get(snap) != simdjson::SUCCESS) return false;
  simdjson::dom::element frame, candidates;
  bool has_frame = false, has_candidates = false;
  for (auto field : snap) {
    if (field.key == "frame") {
      if (has_frame) return false;
      has_frame = true;
      frame = field.value;
    } else if (field.key == "candidates") {
      if (has_candidates) return false;
      has_candidates = true;
      candidates = field.value;
    }
  }
  std::string_view frame_text;
  if (has_frame && frame.get(frame_text) != simdjson::SUCCESS) return false;
  simdjson::dom::array list;
  if (has_candidates && !candidates.is_null() && candidates.get(list) != simdjson::SUCCESS) return false;

  struct Seen {
    std::string_view loc;
    double v[4];
    Json raw[2];
    std::string_view tag;
    bool has_tag;
  };
  std::vector<Seen> seen;
  auto number = [](simdjson::dom::element e, double& out, Json* raw) {
    switch (e.type()) {
      case simdjson::dom::element_type::INT64:
        out = static_cast<double>(e.get_int64().value_unsafe());
        if (raw) *raw = e.get_int64().value_unsafe();
        return true;
      case simdjson::dom::element_type::UINT64:
        out = static_cast<double>(e.get_uint64().value_unsafe());
        if (raw) *raw = e.get_uint64().value_unsafe();
        return true;
      case simdjson::dom::element_type::DOUBLE:
        out = e.get_double().value_unsafe();
        if (raw) *raw = out;
        return true;
      default:
        return false;
    }
  };
  if (has_candidates && !candidates.is_null()) {
    for (simdjson::dom::element c : list) {
      simdjson::dom::object cand;
      if (c.get(cand) != simdjson::SUCCESS) return false;
      simdjson::dom::element fields[6];
      bool present[6] = {false, false, false, false, false, false};
      static constexpr std::string_view names[6] = {"data", "x", "y", "w", "h", "tag"};
      for (auto field : cand) {
        for (int k = 0; k < 6; ++k) {
          if (field.key != names[k]) continue;
          if (present[k]) return false;
          present[k] = true;
          fields[k] = field.value;
        }
      }
      if (!present[0]) continue;
      simdjson::dom::object data;
      if (fields[0].get(data) != simdjson::SUCCESS) return false;  // null, empty or not an object: general reading
      simdjson::dom::element loc_el;
      int loc_count = 0;
      for (auto field : data) {
        if (field.key == "automationLocator") {
          loc_el = field.value;
          ++loc_count;
        }
      }
      if (loc_count == 0) continue;
      std::string_view loc;
      if (loc_count > 1 || loc_el.get(loc) != simdjson::SUCCESS) return false;
      if (loc.empty()) continue;
      Seen s{loc, {0, 0, 0, 0}, {}, {}, present[5]};
      for (int k = 1; k <= 4; ++k) {
        if (!present[k] || !number(fields[k], s.v[k - 1], k >= 3 ? &s.raw[k - 3] : nullptr)) return false;
      }
      if (present[5] && fields[5].get(s.tag) != simdjson::SUCCESS) return false;
      seen.push_back(std::move(s));
    }
  }
  tally.begin(has_frame ? Json(frame_text) : Json(""), index);
  for (Seen& s : seen) {
    tally.observe(s.loc, s.v[0], s.v[1], s.v[2], s.v[3], std::move(s.raw[0]), std::move(s.raw[1]), nullptr,
                  s.has_tag ? s.tag : std::string_view());
  }
  tally.end([&] { return meta_of(py_json_loads(line)); });
  return true;
}

}  // namespace

Json build_dom_map(const fs::path& bet_dump_path) {
  const std::string text = read_file(bet_dump_path);
  if (!utf8::is_valid(text)) throw TextDecodeError(bet_dump_path.string() + ": o arquivo não é UTF-8 válido");
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  DumpTally tally;
  std::size_t parsed = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string_view line = py_strip_view(std::string_view(text).substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty()) continue;
    // The usual line goes straight from simdjson's tape; what simdjson refuses or the
    // fast reading leaves (NaN, a byte-order mark, a member given twice) is read as
    // Python reads it.
    const std::size_t offset = static_cast<std::size_t>(line.data() - text.data());
    simdjson::dom::element doc;
    const bool bom = line.substr(0, 3) == "\xEF\xBB\xBF";
    if (!bom && parser.parse(padded.data() + offset, line.size(), false).get(doc) == simdjson::SUCCESS) {
      if (doc.is_object() && tally_tape(tally, doc, parsed, line)) {
        ++parsed;
        continue;
      }
    }
    Json s;
    try {
      s = py_json_loads(line);
    } catch (const JsonSyntaxError&) {
      continue;  // a broken line is skipped without a word
    }
    tally_json(tally, s, parsed++);
  }
  auto& frames = tally.frames;
  auto& obs = tally.obs;
  if (parsed == 0) throw DomCalibrationError("bet_dump.jsonl vazio");

  std::size_t table_snapshots = 0;
  const FrameTally* best = nullptr;
  for (const FrameTally& t : frames) {
    if (!t.has_loc) continue;
    table_snapshots += t.snapshots;
    if (!best || t.best > best->best || (t.best == best->best && t.best_index < best->best_index)) best = &t;
  }
  const Json frame_meta = best ? best->best_meta : Json::object();

  std::vector<std::string> order;
  order.reserve(obs.size());
  for (const auto& [loc, o] : obs) order.push_back(loc);
  std::vector<std::string> sorted_locs = order;
  std::sort(sorted_locs.begin(), sorted_locs.end());
  Json locators = Json::object();
  for (const std::string& loc : sorted_locs) {
    const Observations& o = obs.at(loc);
    std::vector<Json> cxs(o.cx.begin(), o.cx.end()), cys(o.cy.begin(), o.cy.end());
    const Json cx = med(cxs), cy = med(cys);
    const double mcx = cx.get<double>(), mcy = cy.get<double>();
    double sx = 0.0, sy = 0.0;
    for (double v : o.cx) sx = std::max(sx, std::fabs(v - mcx));
    for (double v : o.cy) sy = std::max(sy, std::fabs(v - mcy));
    Json e = Json::object();
    e["cx"] = cx;
    e["cy"] = cy;
    e["w"] = med(o.w);
    e["h"] = med(o.h);
    e["tag"] = o.tag;
    e["n"] = o.cx.size();
    e["spread"] = fl(py_round(std::max(sx, sy), 1));
    locators[loc] = std::move(e);
  }
  const fs::path abs_dump = fs::absolute(bet_dump_path).lexically_normal();
  const fs::path abs_root = fs::absolute(ROOT()).lexically_normal();
  std::string source = abs_dump.lexically_relative(abs_root).generic_string();
  std::replace(source.begin(), source.end(), '\\', '/');

  Json m = Json::object();
  m["source"] = source;
  m["snapshots"] = table_snapshots;
  m["coord_space"] = "css-px relativos ao viewport do frame da mesa (NAO e tela)";
  m["frame_meta"] = frame_meta;
  m["frame_meta_aviso"] =
      "sx/sy (window.screenX/Y do iframe) e NAO-confiavel; a tela vem da afim contra calibration.json";
  put_selection(m, std::move(locators));
  return m;
}

fs::path save_dom_map(const Json& dom_map, const fs::path& out_path) {
  atomic_write_file(out_path, file_text(dom_map));
  return out_path;
}

// ---- the fit

double _median(std::vector<double> xs) {
  if (xs.empty()) throw DomCalibrationError("vazio");
  std::sort(xs.begin(), xs.end());
  const std::size_t n = xs.size();
  if (n % 2 == 1) return xs[n / 2];
  return (xs[n / 2 - 1] + xs[n / 2]) / 2.0;
}

std::pair<double, double> fit_axis(const std::vector<std::pair<double, double>>& pairs) {
  std::vector<double> slopes;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    for (std::size_t j = i + 1; j < pairs.size(); ++j) {
      const double du = pairs[j].first - pairs[i].first;
      if (std::fabs(du) > 1e-9) slopes.push_back((pairs[j].second - pairs[i].second) / du);
    }
  }
  if (slopes.empty()) throw DomCalibrationError("variacao insuficiente no eixo (todos os u iguais)");
  const double m = _median(slopes);
  std::vector<double> bs;
  bs.reserve(pairs.size());
  for (const auto& [u, v] : pairs) bs.push_back(v - m * u);
  return {m, _median(bs)};
}

std::optional<std::pair<double, double>> _center(const Json& dom_map, std::string_view loc) {
  const Json& locators = dom_map.at("locators");
  auto it = locators.find(std::string(loc));
  if (it == locators.end() || !py_truthy(*it)) return std::nullopt;
  return std::pair{num(it->at("cx"), "cx"), num(it->at("cy"), "cy")};
}

std::pair<std::int64_t, std::int64_t> _to_screen(const Json& affine, double cx, double cy) {
  const Json& ax = affine.at("x");
  const Json& ay = affine.at("y");
  if (ax.size() != 2 || ay.size() != 2) throw std::invalid_argument("afim inválida");
  return {py_round(num(ax[0], "x") * cx + num(ax[1], "x")), py_round(num(ay[0], "y") * cy + num(ay[1], "y"))};
}

namespace {

struct Anchor {
  std::string name;
  double cx, cy;
  Json X, Y;  // as read
};

void try_anchor(std::vector<Anchor>& out, const Json& dom_map, const std::string& name, std::string_view loc,
                const Json& rec) {
  const auto c = _center(dom_map, loc);
  if (!c) return;
  if (!py_truthy(rec)) return;
  if (!rec.is_object()) throw std::invalid_argument("registro de ponto que não é objeto");
  const Json X = rec.contains("x") ? rec["x"] : Json(0);
  const Json Y = rec.contains("y") ? rec["y"] : Json(0);
  if (py_equal(X, Json(0)) && py_equal(Y, Json(0))) return;
  out.push_back({name, c->first, c->second, X, Y});
}

const Json& member_or_null(const Json& obj, const std::string& key) {
  static const Json null_value = nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

}  // namespace

std::pair<Json, Json> solve_affine(const Json& dom_map, const Json& calibration) {
  std::vector<Anchor> anchors;
  for (const auto& [key, loc] : SPOT_LOCATORS) try_anchor(anchors, dom_map, key, loc, member_or_null(calibration, key));
  const Json& dozens = object_or_empty(calibration, "dozens");
  for (const auto& [key, loc] : DOZEN_LOCATORS)
    try_anchor(anchors, dom_map, std::string("dozen[") + key + "]", loc, member_or_null(dozens, key));
  const Json& columns = object_or_empty(calibration, "columns");
  for (const auto& [key, loc] : COLUMN_LOCATORS)
    try_anchor(anchors, dom_map, std::string("col[") + key + "]", loc, member_or_null(columns, key));
  std::map<std::string, std::string> line_index;
  for (const Json& l : dom_map.at("lines")) line_index[line_key(l.get<std::string>())] = l.get<std::string>();
  for (const auto& [key, rec] : object_or_empty(calibration, "double_streets").items()) {
    auto it = line_index.find(key);
    if (it != line_index.end()) try_anchor(anchors, dom_map, "line[" + key + "]", it->second, rec);
  }

  if (anchors.size() < 4)
    throw DomCalibrationError(fmt::format("poucas ancoras ({}) — calibre >=4 posicoes a mao", anchors.size()));
  std::vector<std::pair<double, double>> px, py;
  for (const Anchor& a : anchors) {
    px.emplace_back(a.cx, num(a.X, "x"));
    py.emplace_back(a.cy, num(a.Y, "y"));
  }
  const auto [mx, bx] = fit_axis(px);
  const auto [my, by] = fit_axis(py);
  Json affine = Json::object();
  affine["x"] = Json::array({fl(mx), fl(bx)});
  affine["y"] = Json::array({fl(my), fl(by)});

  double max_err = 0.0, sum_sq = 0.0;
  Json per = Json::array();
  for (const Anchor& a : anchors) {
    const auto p = _to_screen(affine, a.cx, a.cy);
    const double dx = static_cast<double>(p.first) - num(a.X, "x");
    const double dy = static_cast<double>(p.second) - num(a.Y, "y");
    const double d = std::sqrt(dx * dx + dy * dy);
    max_err = std::max(max_err, d);
    sum_sq += d * d;
    Json e = Json::object();
    e["anchor"] = a.name;
    e["manual"] = Json::array({a.X, a.Y});
    e["previsto"] = Json::array({p.first, p.second});
    e["erro_px"] = fl(py_round(d, 1));
    per.push_back(std::move(e));
  }
  Json report = Json::object();
  report["anchors"] = anchors.size();
  report["rms"] = fl(py_round(std::sqrt(sum_sq / static_cast<double>(anchors.size())), 1));
  report["max"] = fl(py_round(max_err, 1));
  report["per_anchor"] = std::move(per);
  return {affine, report};
}

// ---- projection and gap filling

std::pair<Json, Json> apply_and_fill(const Json& calibration, const Json& dom_map, const Json& affine,
                                     const Json& tol_px, const Json& report) {
  if (py_truthy(report)) {
    auto it = report.find("max");
    const Json max = (it == report.end() || it->is_null()) ? Json(1e9) : *it;
    if (num(max, "max") > num(tol_px, "tol_px"))
      throw DomCalibrationError("erro MAX " + py_str(max) + "px > tolerancia " + tol_text(tol_px) +
                                "px — confira as ancoras manuais antes de gravar");
  }
  Json cal = calibration;  // plain JSON values already: the copy is the round trip
  Json fill = Json::object();
  for (const char* g : {"spots", "dozens", "columns", "double_streets", "chips"}) fill[g] = Json::array();

  for (const auto& [key, loc] : SPOT_LOCATORS) {
    if (cal.contains(key) && is_set(cal[key])) continue;
    const auto c = _center(dom_map, loc);
    if (!c) continue;
    std::string name = key;
    name.erase(name.size() - std::string_view("_position").size());
    cal[key] = point(_to_screen(affine, c->first, c->second), name);
    fill["spots"].push_back(key);
  }

  auto fill_pos = [&](Json& container, const std::string& key, std::string_view loc, const std::string& name) {
    const auto c = _center(dom_map, loc);
    if (!c) return false;
    if (container.is_object() && container.contains(key) && is_set(container[key])) return false;
    if (!container.is_object()) throw std::invalid_argument("grupo da calibração que não é um objeto");
    container[key] = point(_to_screen(affine, c->first, c->second), name);
    return true;
  };
  auto group = [&](const char* member) -> Json& {
    if (!cal.contains(member)) cal[member] = Json::object();
    return cal[member];
  };
  {
    Json& dz = group("dozens");
    for (const auto& [key, loc] : DOZEN_LOCATORS) {
      if (fill_pos(dz, key, loc, std::string("duzia_") + key)) fill["dozens"].push_back(key);
    }
  }
  {
    Json& cols = group("columns");
    for (const auto& [key, loc] : COLUMN_LOCATORS) {
      if (fill_pos(cols, key, loc, std::string("coluna_") + key)) fill["columns"].push_back(key);
    }
  }
  {
    Json& ds = group("double_streets");
    for (const Json& l : dom_map.at("lines")) {
      const std::string loc = l.get<std::string>();
      const std::string key = line_key(loc);
      if (fill_pos(ds, key, loc, "linha_" + key)) fill["double_streets"].push_back(key);
    }
  }
  {
    const Json existing = object_or_empty(cal, "chips");
    Json chips = existing;
    for (const Json& l : dom_map.at("chips")) {
      const std::string loc = l.get<std::string>();
      const auto c = _center(dom_map, loc);
      if (!c) continue;
      const std::string key = chip_reais_key(loc);
      if (existing.contains(key) && is_set(existing[key])) continue;
      chips[key] = point(_to_screen(affine, c->first, c->second), "ficha_" + key);
      fill["chips"].push_back(key);
    }
    if (!chips.empty()) cal["chips"] = std::move(chips);
  }
  cal["is_calibrated"] = true;
  cal["last_calibration"] = local_stamp();
  return {cal, fill};
}

// ---- offline pipeline

Json auto_calibrate(const fs::path& bet_dump_path, const fs::path& calibration_path, const fs::path& dom_map_out,
                    const fs::path& calib_auto_out, const Json& tol_px, bool write) {
  const Json dom_map = build_dom_map(bet_dump_path);
  save_dom_map(dom_map, dom_map_out);
  const Json calibration = read_object_file(calibration_path);
  const auto solved = solve_affine(dom_map, calibration);
  const Json& affine = solved.first;
  const Json& fit = solved.second;

  Json side = Json::object();
  side["_fonte"] = "core/dom_calibrator.auto_calibrate (DOM->afim->tela)";
  side["_afim"] = affine;
  side["_erro_px"] = Json::object({{"rms", fit["rms"]}, {"max", fit["max"]}});
  side["_nota"] = "sem botao de confirmar (colocar ficha = confirmado). fichas remapeadas do DOM.";
  auto project = [&](Json& out, const std::string& key, std::string_view loc) {
    const auto c = _center(dom_map, loc);
    if (c) out[key] = xy(_to_screen(affine, c->first, c->second));
  };
  Json spots = Json::object(), dozens = Json::object(), columns = Json::object(), streets = Json::object(),
       chips = Json::object();
  for (const auto& [key, loc] : SPOT_LOCATORS) project(spots, key, loc);
  for (const auto& [key, loc] : DOZEN_LOCATORS) project(dozens, key, loc);
  for (const auto& [key, loc] : COLUMN_LOCATORS) project(columns, key, loc);
  for (const Json& l : dom_map.at("lines")) project(streets, line_key(l.get<std::string>()), l.get<std::string>());
  for (const Json& l : dom_map.at("chips")) project(chips, chip_reais_key(l.get<std::string>()), l.get<std::string>());
  side["spots"] = std::move(spots);
  side["dozens"] = std::move(dozens);
  side["columns"] = std::move(columns);
  side["double_streets"] = std::move(streets);
  side["chips"] = std::move(chips);
  atomic_write_file(calib_auto_out, file_text(side));

  Json rep = Json::object();
  rep["affine"] = affine;
  rep["anchors"] = fit["anchors"];
  rep["rms"] = fit["rms"];
  rep["max"] = fit["max"];
  rep["per_anchor"] = fit["per_anchor"];
  rep["tol_px"] = tol_px;
  rep["written"] = false;
  rep["fill"] = nullptr;
  rep["calibration_auto"] = calib_auto_out.string();
  rep["dom_map"] = dom_map_out.string();
  if (num(fit["max"], "max") > num(tol_px, "tol_px")) {
    rep["error"] = "erro MAX " + py_str(fit["max"]) + "px > tolerancia " + tol_text(tol_px) +
                   "px — calibration.json NAO foi alterado";
    return rep;
  }
  auto [new_cal, fill] = apply_and_fill(calibration, dom_map, affine, tol_px, fit);
  rep["fill"] = fill;
  if (write) backup_and_rewrite(calibration_path, ".pre_autocal.bak", new_cal, rep);
  return rep;
}

// ---- live pipeline

Json build_dom_map_from_locators(const Json& locators) {
  Json locs = Json::object();
  if (locators.is_array()) {
    for (const Json& e : locators) {
      if (!e.is_object()) throw std::invalid_argument("locator ao vivo que não é objeto");
      if (!truthy_member(e, "loc")) continue;
      const Json& name = e["loc"];
      if (!name.is_string()) throw std::invalid_argument("'loc' que não é texto");
      const Json w = truthy_member(e, "w") ? e["w"] : Json(0);
      const Json h = truthy_member(e, "h") ? e["h"] : Json(0);
      const double x = e.contains("x") && !e["x"].is_null() ? num(e["x"], "x") : 0.0;
      const double y = e.contains("y") && !e["y"].is_null() ? num(e["y"], "y") : 0.0;
      Json entry = Json::object();
      entry["cx"] = fl(py_round(x + num(w, "w") / 2.0, 1));
      entry["cy"] = fl(py_round(y + num(h, "h") / 2.0, 1));
      entry["w"] = w;
      entry["h"] = h;
      entry["tag"] = "";
      entry["n"] = 1;
      entry["spread"] = 0;
      locs[name.get<std::string>()] = std::move(entry);
    }
  } else if (py_truthy(locators)) {
    throw std::invalid_argument("'locators' não é uma lista");
  }
  Json m = Json::object();
  m["source"] = "live-dom";
  m["snapshots"] = 1;
  m["coord_space"] = "css-px do viewport do frame da mesa (ao vivo)";
  m["frame_meta"] = Json::object();
  put_selection(m, std::move(locs));
  return m;
}

std::optional<Json> _load_baseline(const fs::path& path) {
  try {
    return read_json_file(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool _save_baseline(const fs::path& path, const Json& data) {
  try {
    atomic_write_file(path, file_text(data));
    return true;
  } catch (const std::exception& e) {
    pagecal_log()->warning("Linha de base ao vivo não gravada em {}: {}", path.string(), e.what());
    return false;
  }
}

Json auto_calibrate_live(const std::optional<Json>& live_dom, const fs::path& calibration_path,
                         const fs::path& baseline_path, const Json& tol_px, bool write) {
  const Json snap = live_dom && live_dom->is_object() ? *live_dom : Json::object();
  const Json locs = truthy_member(snap, "locators") ? snap["locators"] : Json::array();
  const Json dom_map = build_dom_map_from_locators(locs);
  if (dom_map["strategy_map"].size() < 4 && dom_map["lines"].empty()) {
    Json r = Json::object();
    r["error"] = "poucos locators ao vivo — a mesa Playtech está aberta e visível?";
    r["mode"] = nullptr;
    return r;
  }
  Json dom_chips = Json::object();
  for (const Json& l : dom_map["chips"]) {
    const auto c = _center(dom_map, l.get<std::string>());
    if (c) dom_chips[chip_reais_key(l.get<std::string>())] = Json::array({fl(c->first), fl(c->second)});
  }
  const Json calibration = read_object_file(calibration_path);

  const Json& top = object_or_empty(snap, "top_geom");
  const Json sx = top.contains("sx") ? top["sx"] : Json(nullptr);
  const Json sy = top.contains("sy") ? top["sy"] : Json(nullptr);
  const Json dpr = truthy_member(top, "dpr") ? top["dpr"] : Json(1);
  const std::optional<Json> loaded = _load_baseline(baseline_path);
  const Json base = loaded && loaded->is_object() ? *loaded : Json::object();

  const double sy0 = py_truthy(sy) ? num(sy, "sy") : 0.0;
  const double bsy0 = truthy_member(base, "sy") ? num(base["sy"], "sy") : 0.0;
  // The baseline belongs to the page whose fit the hand-marked points accepted:
  // only that page's snapshot may shift it without a gate. Another page (or a
  // baseline or snapshot that names none) goes through a solve against the hand
  // anchors.
  const std::string table_page =
      page_origin(snap.contains("table_url") && snap["table_url"].is_string() ? snap["table_url"].get<std::string>()
                                                                              : std::string());
  const bool same_page = !table_page.empty() && base.contains("table_page") && base["table_page"] == table_page;
  const bool moved = !base.empty() && same_page && !sx.is_null() && base.contains("sx") && !base["sx"].is_null() &&
                     std::fabs(num(sx, "sx") - num(base["sx"], "sx")) + std::fabs(sy0 - bsy0) > 1.0;

  auto baseline_of = [&](const Json& affine) {
    Json b = Json::object();
    b["affine"] = affine;
    b["sx"] = sx;
    b["sy"] = sy;
    b["dpr"] = dpr;
    b["dom_chips"] = dom_chips;
    b["ts"] = local_stamp();
    b["table_page"] = table_page;
    return b;
  };

  Json affine;
  Json fit = nullptr;
  std::string mode;
  if (moved) {
    mode = "adjust";
    const Json& ax = base.at("affine").at("x");
    const Json& ay = base.at("affine").at("y");
    if (ax.size() != 2 || ay.size() != 2) throw std::invalid_argument("afim da linha de base inválida");
    const double d = num(dpr, "dpr");
    affine = Json::object();
    affine["x"] = Json::array({ax[0], fl(num(ax[1], "x") + (num(sx, "sx") - num(base["sx"], "sx")) * d)});
    affine["y"] = Json::array({ay[0], fl(num(ay[1], "y") + (sy0 - bsy0) * d)});
    _save_baseline(baseline_path, baseline_of(affine));
  } else {
    mode = "solve";
    try {
      auto solved = solve_affine(dom_map, calibration);
      affine = std::move(solved.first);
      fit = std::move(solved.second);
    } catch (const DomCalibrationError& e) {
      Json r = Json::object();
      r["error"] = e.what();
      r["mode"] = "solve";
      return r;
    }
  }

  Json rep = Json::object();
  rep["mode"] = mode;
  rep["affine"] = affine;
  rep["tol_px"] = tol_px;
  rep["written"] = false;
  rep["anchors"] = fit.is_null() ? Json(nullptr) : fit["anchors"];
  rep["rms"] = fit.is_null() ? Json(nullptr) : fit["rms"];
  rep["max"] = fit.is_null() ? Json(nullptr) : fit["max"];
  rep["screen"] = Json::object({{"sx", sx}, {"sy", sy}, {"dpr", dpr}});
  rep["frames"] = snap.contains("frames") ? snap["frames"] : Json(nullptr);

  if (!fit.is_null()) {
    if (num(fit["max"], "max") > num(tol_px, "tol_px")) {
      rep["error"] = "erro MAX " + py_str(fit["max"]) + "px > " + tol_text(tol_px) +
                     "px — confira as âncoras manuais (alguma pode estar no lugar errado)";
      // A refused fit never becomes the baseline: adjust mode would shift it later
      // without any gate.
      return rep;
    }
    if (!sx.is_null()) _save_baseline(baseline_path, baseline_of(affine));
  }

  auto [new_cal, fill] = apply_and_fill(calibration, dom_map, affine, tol_px, fit);
  rep["fill"] = fill;
  if (write) backup_and_rewrite(calibration_path, ".pre_live.bak", new_cal, rep);
  return rep;
}

// ---- chip propagation

Json propagate_chips_from_anchor(Json& calibration, const std::optional<Json>& baseline,
                                 const std::string& anchor_key) {
  const Json base = baseline && baseline->is_object() ? *baseline : Json::object();
  const Json& dom_chips = object_or_empty(base, "dom_chips");
  const Json& affine = object_or_empty(base, "affine");
  if (dom_chips.empty() || !affine.contains("x") || !affine.contains("y"))
    throw DomCalibrationError("sem geometria do trilho — rode 'Calibrar AO VIVO' uma vez primeiro");
  if (!dom_chips.contains(anchor_key))
    throw DomCalibrationError("a ficha âncora R$ " + anchor_key + " não estava no trilho capturado ao vivo");
  Json chips = object_or_empty(calibration, "chips");
  const Json anchor = chips.contains(anchor_key) ? chips[anchor_key] : Json(nullptr);
  if (!py_truthy(anchor) || (anchor.is_object() && !truthy_member(anchor, "x") && !truthy_member(anchor, "y")))
    throw DomCalibrationError("calibre a ficha âncora R$ " + anchor_key + " à mão na tela antes de propagar");
  if (!anchor.is_object()) throw std::invalid_argument("ficha âncora que não é objeto");

  const double scx = num(affine["x"].at(0), "x"), scy = num(affine["y"].at(0), "y");
  const Json& af = dom_chips[anchor_key];
  const double afx = num(af.at(0), "dom_chips"), afy = num(af.at(1), "dom_chips");
  const double asx = num_or_zero(anchor, "x"), asy = num_or_zero(anchor, "y");
  std::vector<std::string> filled;
  for (const auto& [k, pos] : dom_chips.items()) {
    const double cx = num(pos.at(0), "dom_chips"), cy = num(pos.at(1), "dom_chips");
    chips[k] = point({py_round(asx + (cx - afx) * scx), py_round(asy + (cy - afy) * scy)}, "ficha_" + k);
    filled.push_back(k);
  }
  calibration["chips"] = std::move(chips);
  std::sort(filled.begin(), filled.end());
  Json rep = Json::object();
  rep["anchor"] = anchor_key;
  rep["filled"] = filled;
  rep["scale"] = Json::array({affine["x"][0], affine["y"][0]});
  rep["count"] = dom_chips.size();
  return rep;
}

Json propagate_chips_from_baseline(const fs::path& calibration_path, const fs::path& baseline_path,
                                   const std::string& anchor_key, bool write) {
  Json calibration = read_object_file(calibration_path);
  const std::optional<Json> baseline = _load_baseline(baseline_path);
  std::string anchor = anchor_key;
  if (anchor.empty()) {
    anchor = "5";
    if (truthy_member(calibration, "bet_chip") && calibration["bet_chip"].is_string())
      anchor = calibration["bet_chip"].get<std::string>();
  }
  Json rep = propagate_chips_from_anchor(calibration, baseline, anchor);
  rep["written"] = false;
  if (write) backup_and_rewrite(calibration_path, ".pre_chipprop.bak", calibration, rep);
  return rep;
}

}  // namespace kvaro::pagecal
