#pragma once
// Page-structure calibration of the Playtech table: the bet places and chips of the
// table page carry automation locators whose boxes are known in css pixels of the
// table frame; a per-axis Theil-Sen fit against the points the user marked by hand
// in "calibration.json" maps them to the screen and fills the file's gaps.
//
//   page map   build_dom_map (a recorded bet dump) or build_dom_map_from_locators
//              (the live collector's snapshot)
//   fit        solve_affine -> ({"x": [m, b], "y": [m, b]}, fit report)
//   fill       apply_and_fill (tolerance gate, only gaps are filled)
//   pipelines  auto_calibrate (offline), auto_calibrate_live (solve or adjust),
//              propagate_chips_from_baseline (every chip from one hand-marked chip)
//
// Every JSON value keeps Python's number kinds: integers stay integers and floats
// print with repr ("125.0"), so the files read as the original program's did.
// Files are written as UTF-8 JSON indented by 2, non-ASCII kept; each rewrite is an
// atomic replacement made after its backup copy, so a crash never leaves half a file.
//
// Thread contract: plain functions without state or locks, on the caller's thread.
// Two pipelines writing the same files at once are not guarded against here; the
// calibration window serialises its runs.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro::pagecal {

using Json = nlohmann::ordered_json;

// The expected refusals (too few anchors, an axis without variation, an empty dump,
// an empty median, the tolerance gate, a chip anchor missing): the text is shown to
// the user as it stands. Every other failure is another exception type.
class DomCalibrationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The files of one program folder.
struct PageCalFiles {
  std::filesystem::path bet_dump;       // data/dom_dump/bet_dump.jsonl
  std::filesystem::path calibration;    // config/calibration.json
  std::filesystem::path dom_map;        // config/playtech_dom_map.json
  std::filesystem::path calib_auto;     // config/calibration_auto.json
  std::filesystem::path live_baseline;  // config/live_baseline.json
};
PageCalFiles files_below(const std::filesystem::path& root);

// The program folder (the paths component's; a compiled program has no module
// file to start from) and the defaults below it.
std::filesystem::path ROOT();
std::filesystem::path DEFAULT_BET_DUMP();
std::filesystem::path DEFAULT_CALIB();
std::filesystem::path DEFAULT_DOM_MAP();
std::filesystem::path DEFAULT_CALIB_AUTO();
std::filesystem::path DEFAULT_LIVE_BASELINE();
inline constexpr int TOL_PX = 15;

inline constexpr std::array<std::pair<const char*, const char*>, 6> SPOT_LOCATORS = {{
    {"red_position", "betPlace.spots50x50-red"},
    {"black_position", "betPlace.spots50x50-black"},
    {"low_position", "betPlace.spots50x50-1to18"},
    {"high_position", "betPlace.spots50x50-19to36"},
    {"even_position", "betPlace.spots50x50-even"},
    {"odd_position", "betPlace.spots50x50-odd"},
}};
inline constexpr std::array<std::pair<const char*, const char*>, 3> DOZEN_LOCATORS = {{
    {"1-12", "betPlace.dozen-1st12"},
    {"13-24", "betPlace.dozen-2nd12"},
    {"25-36", "betPlace.dozen-3rd12"},
}};
inline constexpr std::array<std::pair<const char*, const char*>, 3> COLUMN_LOCATORS = {{
    {"col_1", "betPlace.column-1"},
    {"col_2", "betPlace.column-2"},
    {"col_3", "betPlace.column-3"},
}};

// "betPlace.line-4-5-6-7-8-9" -> "4-9".
std::string line_key(std::string_view loc);
// "chipsPanel.chip500" -> "5", chip250 -> "2.5" ("%g" of cents / 100, whole values
// without a fraction). Throws std::invalid_argument when no cents number follows.
std::string chip_reais_key(std::string_view loc);

// ---- page map

// The page map of a recorded dump (JSON Lines of page snapshots). Throws
// DomCalibrationError("bet_dump.jsonl vazio") when no line parses; a read or
// decoding error, a parsed line that is no object or an element without its box
// throws another error.
Json build_dom_map(const std::filesystem::path& bet_dump_path = DEFAULT_BET_DUMP());
// Writes the page map (atomic replacement; the folder must exist); returns out_path.
std::filesystem::path save_dom_map(const Json& dom_map, const std::filesystem::path& out_path = DEFAULT_DOM_MAP());

// ---- the fit

// The median (an odd count gives the element itself); "vazio" on an empty list.
double _median(std::vector<double> xs);
// Theil-Sen over (u, v) pairs: (m, b). "variacao insuficiente no eixo (todos os u
// iguais)" when no two u lie more than 1e-9 apart.
std::pair<double, double> fit_axis(const std::vector<std::pair<double, double>>& pairs);
// (affine, fit report) from the page map's locators and the hand-marked points of
// `calibration`. "poucas ancoras (N) — calibre >=4 posicoes a mao" under 4 anchors.
std::pair<Json, Json> solve_affine(const Json& dom_map, const Json& calibration);
std::optional<std::pair<double, double>> _center(const Json& dom_map, std::string_view loc);
// Half to even to whole pixels.
std::pair<std::int64_t, std::int64_t> _to_screen(const Json& affine, double cx, double cy);

// ---- projection

// (new calibration, fill report); `calibration` is left as it was. With a non-empty
// `report`, a "max" above `tol_px` (or no "max") refuses with DomCalibrationError.
std::pair<Json, Json> apply_and_fill(const Json& calibration, const Json& dom_map, const Json& affine,
                                     const Json& tol_px = TOL_PX, const Json& report = nullptr);

// ---- offline pipeline

Json auto_calibrate(const std::filesystem::path& bet_dump_path = DEFAULT_BET_DUMP(),
                    const std::filesystem::path& calibration_path = DEFAULT_CALIB(),
                    const std::filesystem::path& dom_map_out = DEFAULT_DOM_MAP(),
                    const std::filesystem::path& calib_auto_out = DEFAULT_CALIB_AUTO(), const Json& tol_px = TOL_PX,
                    bool write = true);

// ---- live pipeline

Json build_dom_map_from_locators(const Json& locators);
// The file's JSON value; none when it is missing, unreadable or not JSON.
std::optional<Json> _load_baseline(const std::filesystem::path& path);
// Writes the baseline; false, with a warning logged, when it could not be written.
bool _save_baseline(const std::filesystem::path& path, const Json& data);
// `live_dom`: LiveNumberSource::get_live_dom's snapshot (none counts as empty).
// The baseline records the page ("table_page", the scheme, host and port of the
// snapshot's "table_url") it was fitted on; a moved window is only adjusted for
// a snapshot of that page, any other snapshot is solved against the hand anchors.
Json auto_calibrate_live(const std::optional<Json>& live_dom,
                         const std::filesystem::path& calibration_path = DEFAULT_CALIB(),
                         const std::filesystem::path& baseline_path = DEFAULT_LIVE_BASELINE(),
                         const Json& tol_px = TOL_PX, bool write = true);

// ---- chip propagation

// Places every chip of the baseline's rail from the hand-marked `anchor_key` chip;
// changes `calibration`'s "chips" and answers the report.
Json propagate_chips_from_anchor(Json& calibration, const std::optional<Json>& baseline, const std::string& anchor_key);
// anchor_key empty: the calibration's "bet_chip", else "5".
Json propagate_chips_from_baseline(const std::filesystem::path& calibration_path = DEFAULT_CALIB(),
                                   const std::filesystem::path& baseline_path = DEFAULT_LIVE_BASELINE(),
                                   const std::string& anchor_key = "", bool write = true);

// ---- shared with the tests and the benchmarks

// The file form: json.dumps(indent=2, ensure_ascii=False).
std::string file_text(const Json& value);
// The local time as "%Y-%m-%d %H:%M:%S".
std::string local_stamp();

}  // namespace kvaro::pagecal
