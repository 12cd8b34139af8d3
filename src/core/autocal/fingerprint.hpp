#pragma once
// Table fingerprints: one casino table's reference image and the place of every
// calibration point in that image's own pixels, stored as one JSON file per table in
// the configuration's "fingerprints" folder beside the reference images:
//
//   config/fingerprints/<safe name>.json   the record below (13 members, in order)
//   config/fingerprints/<image>            its reference_image (a path relative to the
//                                          folder; sub-folders allowed)
//
// The record keeps each member's JSON value as read: a file of odd types loads and
// saves unchanged, and the application reports what it cannot map.
// Thread contract: no state, no lock; any thread. Logs to "Kvaro.Fingerprint".
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/autocal/homography.hpp"

namespace kvaro {

// config_dir/fingerprints, created (with its parents) on the first call.
const std::filesystem::path& fingerprints_dir();

struct Fingerprint {
  nlohmann::ordered_json name = "default";
  nlohmann::ordered_json casino = "";
  nlohmann::ordered_json description = "";
  nlohmann::ordered_json reference_image = "";
  nlohmann::ordered_json reference_size = nlohmann::ordered_json::array({1920, 1080});
  nlohmann::ordered_json roi_result = nlohmann::ordered_json::object();
  nlohmann::ordered_json roi_result_previous = nlohmann::ordered_json::object();
  nlohmann::ordered_json chips = nlohmann::ordered_json::object();
  nlohmann::ordered_json double_streets = nlohmann::ordered_json::object();
  nlohmann::ordered_json dozens = nlohmann::ordered_json::object();
  nlohmann::ordered_json columns = nlohmann::ordered_json::object();
  nlohmann::ordered_json simple_bets = nlohmann::ordered_json::object();
  nlohmann::ordered_json actions = nlohmann::ordered_json::object();

  // Members naming a field set it unchanged; others are dropped. Throws
  // std::invalid_argument when `data` is not an object.
  static Fingerprint from_dict(const nlohmann::ordered_json& data);
  // All 13 members in field order.
  nlohmann::ordered_json to_dict() const;
  // Empty when reference_image is empty or not a text; else `dir` joined with it
  // (an absolute path stays as it is). No test of the file.
  std::filesystem::path reference_image_path(const std::filesystem::path& dir = fingerprints_dir()) const;
  // The name and the casino as texts (a value of another type as its JSON text).
  std::string name_text() const;
  std::string casino_text() const;

  bool operator==(const Fingerprint&) const = default;
};

// The file name of a record name: Unicode letters (Lu Ll Lt Lm Lo), characters with a
// numeric value, "_" and "-" kept in order, everything else dropped; "custom" when
// nothing remains.
std::string safe_record_name(const std::string& name);

// The record of `dir`/`name`.json; none (no log line) when nothing is there, none and
// the warning "Erro ao carregar fingerprint %s: %s" for a file that cannot be read or
// parsed (a byte-order mark included) and for a name holding a path separator or a
// ".." component.
std::optional<Fingerprint> load_fingerprint(const std::string& name,
                                            const std::filesystem::path& dir = fingerprints_dir());
// Writes `fp` to `dir`/<safe name>.json (indent 2, non-ASCII as is, no final line
// break) and returns that path. Errors reach the caller.
std::filesystem::path save_fingerprint(const Fingerprint& fp, const std::filesystem::path& dir = fingerprints_dir());
// The names of the ".json" entries of `dir` (case-sensitive suffix), in directory
// order; empty when the folder does not exist.
std::vector<std::string> list_fingerprints(const std::filesystem::path& dir = fingerprints_dir());

// The calibration dictionary of `fp` carried through `H`: twelve entries in template
// order, "is_calibrated" true, then "roi_result" and "roi_result_previous" when
// mapped. Points are stored as mapped, unclamped. Throws DegenerateHomographyError,
// and std::invalid_argument for a coordinate that is not a number.
nlohmann::ordered_json apply_fingerprint(const Homography& H, const Fingerprint& fp);

// A fingerprint from a calibration made on the screenshot that becomes the reference
// image: every point copied unchanged ("width"/"height" become "w"/"h"), unset points
// left out. Throws for a value of the wrong shape.
Fingerprint derive_from_calibration(const nlohmann::ordered_json& calibration, const std::string& reference_image,
                                    const std::vector<double>& reference_size, const std::string& name = "custom",
                                    const std::string& casino = "");

}  // namespace kvaro
