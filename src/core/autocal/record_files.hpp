#pragma once
// The file side shared by the fingerprint and the layout stores: names, reading a
// record file as Python's json.loads would, writing it as json.dumps(indent=2,
// ensure_ascii=False) does, and listing a folder. Pure functions; any thread.
#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro::autocal_files {

// Whether `name` could reach outside its folder: a "/" or a ".." component.
bool name_leaves_folder(const std::string& name);

// The whole file parsed; throws (with a readable what()) for a file that cannot be
// read, is not UTF-8 or JSON (a byte-order mark included) or is not an object.
nlohmann::ordered_json read_object_file(const std::filesystem::path& path);

// The record text: indent 2, non-ASCII as is, LF, no final line break.
std::string record_text(const nlohmann::ordered_json& value);

// Overwrites `path` with `text`; throws std::runtime_error naming the path.
void write_in_place(const std::filesystem::path& path, const std::string& text);

// The entries of `dir` ending in ".json" (case-sensitive), without it, in directory
// order; empty when `dir` is no folder. Errors listing an existing folder throw.
std::vector<std::string> list_json_names(const std::filesystem::path& dir);

// A number member of `obj` as a double; `fallback` when the member is absent. Throws
// std::invalid_argument for an `obj` that is no object or a member that is no number.
double number_or(const nlohmann::ordered_json& obj, const char* key, double fallback);

// A member of `obj`, an empty object when absent. Throws std::invalid_argument when
// `obj` is no object (`what` names it).
const nlohmann::ordered_json& member_or_empty(const nlohmann::ordered_json& obj, const char* key);
// A member of `obj` (an object) as it stands, `fallback` when absent.
nlohmann::ordered_json value_or(const nlohmann::ordered_json& obj, const char* key,
                                const nlohmann::ordered_json& fallback);
// Throws std::invalid_argument naming `what` unless `v` is an object.
void require_object(const nlohmann::ordered_json& v, const char* what);

// Even-money bet key to calibration key, in this order.
inline constexpr std::pair<const char*, const char*> kBetToConfig[] = {
    {"red", "red_position"},   {"black", "black_position"}, {"low", "low_position"},
    {"high", "high_position"}, {"even", "even_position"},   {"odd", "odd_position"}};
// The point tables with the prefix of the names the applications give their points.
inline constexpr std::pair<const char*, const char*> kPointTables[] = {
    {"chips", "ficha_"}, {"double_streets", "linha_"}, {"dozens", "duzia_"}, {"columns", "coluna_"}};

// The members a fingerprint and a casino layout share, in their files' order: the
// result regions and the click-point tables.
template <class Record>
constexpr std::array<std::pair<const char*, nlohmann::ordered_json Record::*>, 8> shared_point_members() {
  return {{{"roi_result", &Record::roi_result},
           {"roi_result_previous", &Record::roi_result_previous},
           {"chips", &Record::chips},
           {"double_streets", &Record::double_streets},
           {"dozens", &Record::dozens},
           {"columns", &Record::columns},
           {"simple_bets", &Record::simple_bets},
           {"actions", &Record::actions}}};
}

// Sets the shared member `key` names to `value`; false when `key` names none.
template <class Record>
bool set_shared_point_member(Record& record, const std::string& key, const nlohmann::ordered_json& value) {
  for (const auto& [name, member] : shared_point_members<Record>()) {
    if (key == name) {
      record.*member = value;
      return true;
    }
  }
  return false;
}

// Writes the shared members into `out` in their order.
template <class Record>
void put_shared_point_members(const Record& record, nlohmann::ordered_json& out) {
  for (const auto& [name, member] : shared_point_members<Record>()) out[name] = record.*member;
}

}  // namespace kvaro::autocal_files
