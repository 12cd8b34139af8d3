#pragma once
// The per-user strategy fine-tuning: the twelve fields of the settings sheet's
// fine-tuning box (run length and base stake of the five streak strategies, the
// Original strategy's highest recovery level and its wait in minutes) and the ticked
// strategies, kept under "strategy_tuning" in the user's settings file. Everything read
// back passes the same ranges as the sheet's apply button; a stored value that fails
// them falls back to the field's factory default and is named.
//
// Stateless free functions; the caller serialises saves of one user (the window thread).
#include <array>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/profiles/user_settings_file.hpp"

namespace kvaro::strategy_tuning {

struct Field {
  std::string_view name;
  double default_value;
  bool whole;
  double lower;
  std::optional<double> upper;  // none: unbounded above
};

inline constexpr std::array<Field, 12> FIELDS = {{
    {"divu_consecutive", 5, true, 3, 15},
    {"divu_base_unit", 5.0, false, 1.0, std::nullopt},
    {"rirudi_consecutive", 5, true, 3, 15},
    {"rirudi_base_unit", 5.0, false, 1.0, std::nullopt},
    {"reraza_consecutive", 5, true, 3, 15},
    {"reraza_base_unit", 5.0, false, 1.0, std::nullopt},
    {"ardelo_consecutive", 6, true, 3, 10},
    {"ardelo_base_unit", 5.0, false, 1.0, std::nullopt},
    {"rerive_consecutive", 6, true, 3, 10},
    {"rerive_base_unit", 5.0, false, 1.0, std::nullopt},
    {"recovery_level", 2, true, 0, 2},
    {"recovery_wait", 0, true, 0, 1440},
}};

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> ENGINE_KWARGS = {{
    {"recovery_level", "original_max_level"},
    {"recovery_wait", "original_recovery_wait"},
}};

inline constexpr std::string_view KEY = "strategy_tuning";
inline constexpr int VERSION = 1;

// A refused value; for a refused kind, fraction, infinity or range the message is the
// field's name.
class InvalidTuningValue : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Values: a JSON object from field name to number (whole fields as integers, decimal
// fields as doubles), all twelve fields in FIELDS order.
using Values = nlohmann::ordered_json;
using ActiveSet = std::optional<std::set<std::string>>;

const Field* find_field(std::string_view name);
Values defaults();
// The entry text of a value: "5" for 5.0 and 5, "2.5" for 2.5.
std::string format_value(const nlohmann::ordered_json& value);
// Accepts one raw value for the named field or throws InvalidTuningValue.
nlohmann::ordered_json clean(std::string_view field, const nlohmann::ordered_json& raw);
// Every field in FIELDS order through clean(); a missing field throws
// InvalidTuningValue naming it.
Values validate(const nlohmann::ordered_json& raw);
// The same values keyed by the engine's setting names.
nlohmann::json engine_kwargs(const Values& values);

struct Loaded {
  Values values;
  ActiveSet active;                  // none when nothing usable was stored
  std::vector<std::string> invalid;  // fields that fell back, in FIELDS order
};
// None when the user's settings hold no object under "strategy_tuning". Throws only
// when the settings folder cannot be created.
std::optional<Loaded> load(const UserSettingsFile& store, std::string_view user);
// Validates first (nothing is read or written on a refusal), then stores "fields".
void save_fields(const UserSettingsFile& store, std::string_view user, const nlohmann::ordered_json& raw);
// Stores the strategy keys among `keys`, sorted ascending, as "active_strategies".
void save_active(const UserSettingsFile& store, std::string_view user, const std::vector<std::string>& keys);
// Removes the user's record; writes only when there was a non-null one.
void clear(const UserSettingsFile& store, std::string_view user);
// The log line of restored settings, e.g. "Divu 5× R$ 5, ..., Original recup. 2".
std::string summary(const Values& values, const ActiveSet& active);

}  // namespace kvaro::strategy_tuning
