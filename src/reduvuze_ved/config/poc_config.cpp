#include "reduvuze_ved/config/poc_config.hpp"

#include <cmath>

#include "core/runtime/logging.hpp"
#include "readers/provider_registry.hpp"
#include "reduvuze_ved/config/browser_discovery.hpp"

namespace kvaro {
namespace {

std::optional<std::string> non_empty_env(std::string_view name) {
  auto v = env_lookup(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::vector<SettingValue> as_values(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

std::string poc_ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

const std::vector<std::string>& default_table_open_keywords() {
  static const std::vector<std::string> words = {"roleta brasileira", "brazilian roulette", "roulette", "roleta",
                                                 "playtech"};
  return words;
}

ReduvuzeVEDConfig get_default_poc_config(const nlohmann::ordered_json& saved_start_url, const Paths& where,
                                         const RealBetArmCheck& armed) {
  ReduvuzeVEDConfig c;
  c.start_url = resolve_bet_start_url(saved_start_url);

  c.storage_dir = non_empty_env("REDUVUZE_VED_STORAGE_DIR").value_or("");
  if (c.storage_dir.empty()) c.storage_dir = _default_storage_dir(where);

  constexpr std::string_view kMaxAmount = "REDUVUZE_VED_REAL_BET_MAX_AMOUNT";
  constexpr std::string_view kMaxTotal = "REDUVUZE_VED_REAL_BET_MAX_TOTAL_AMOUNT";
  double cap = _env_cap(kMaxAmount, DEFAULT_REAL_BET_MAX_AMOUNT);
  double total = _env_cap(kMaxTotal, DEFAULT_REAL_BET_MAX_TOTAL_AMOUNT);
  if (!std::isfinite(cap)) cap = 0.0;
  if (!std::isfinite(total)) total = 0.0;
  RealBetCapsOverride caps_override;
  if (env_lookup(kMaxAmount)) caps_override.first = cap;
  if (env_lookup(kMaxTotal)) caps_override.second = total;
  if (caps_override.first || caps_override.second) c.real_bet_caps_override = caps_override;
  c.real_bet_max_amount = cap;
  c.real_bet_max_total_amount = total;

  c.allow_real_bets = _env_bool("REDUVUZE_VED_ALLOW_REAL_BETS") && armed(c.storage_dir) && cap > 0.0 && total > 0.0;

  c.load_extension = _env_bool("REDUVUZE_VED_LOAD_EXTENSION", true);

  if (!where.frozen) {
    c.channel = non_empty_env("REDUVUZE_VED_CHANNEL");
    if (!c.channel) c.channel = _default_browser_channel(c.load_extension);
    c.executable_path = non_empty_env("REDUVUZE_VED_EXECUTABLE");
    if (!c.executable_path && c.load_extension && !c.channel) c.executable_path = _managed_chromium_executable(where);
    // Without a channel or a cached build, the platform's own browser (Debian's chromium).
    if (!c.executable_path && !c.channel) c.executable_path = _platform_browser_executable();
  }

  c.enabled = _env_bool("ENABLE_REDUVUZE_VED", true);
  c.headless = _env_bool("REDUVUZE_VED_HEADLESS", false);
  c.capture_interval_seconds = _env_float("REDUVUZE_VED_CAPTURE_INTERVAL", 0.8);
  const auto mode = non_empty_env("REDUVUZE_VED_CAPTURE_MODE");
  c.capture_mode = mode ? poc_ascii_lower(py_strip(*mode)) : std::string("calibration");
  c.min_confidence = _env_float("REDUVUZE_VED_MIN_CONFIDENCE", 0.55);
  c.roi = _parse_roi(env_lookup("REDUVUZE_VED_ROI"));
  c.extension_dir = non_empty_env("REDUVUZE_VED_EXTENSION_DIR");
  c.viewport_width = _env_int("REDUVUZE_VED_VIEWPORT_WIDTH", 1280);
  c.viewport_height = _env_int("REDUVUZE_VED_VIEWPORT_HEIGHT", 720);
  c.screen_width = _env_int("REDUVUZE_VED_SCREEN_WIDTH", 1280);
  c.screen_height = _env_int("REDUVUZE_VED_SCREEN_HEIGHT", 720);
  c.device_scale_factor = _env_float("REDUVUZE_VED_DEVICE_SCALE_FACTOR", 1.0);
  c.remote_debugging_port = _env_int("REDUVUZE_VED_REMOTE_DEBUGGING_PORT", 0);
  if (c.remote_debugging_port != 0 && !remote_debugging_port_enabled()) {
    get_logger("reduvuze_ved.config")
        ->warning("REDUVUZE_VED_REMOTE_DEBUGGING_PORT ignorado: o programa nunca abre a porta de depuração remota.");
    c.remote_debugging_port = 0;
  }
  c.manage_live_source = _env_bool("REDUVUZE_VED_MANAGE_LIVE_SOURCE", false);
  c.table_open_mode = non_empty_env("REDUVUZE_VED_TABLE_OPEN_MODE").value_or("lobby");
  c.table_urls = _env_list("REDUVUZE_VED_TABLE_URLS");
  c.table_open_selectors = _env_list("REDUVUZE_VED_TABLE_OPEN_SELECTORS");
  c.table_open_keywords = _env_list("REDUVUZE_VED_TABLE_OPEN_KEYWORDS", default_table_open_keywords());
  c.table_provider_targets = _env_list("REDUVUZE_VED_TABLE_PROVIDER_TARGETS", default_provider_targets());
  c.table_viewport_widths = as_values(_env_list("REDUVUZE_VED_TABLE_VIEWPORT_WIDTHS"));
  c.table_viewport_heights = as_values(_env_list("REDUVUZE_VED_TABLE_VIEWPORT_HEIGHTS"));
  c.pragmatic_viewport_height = _env_int("REDUVUZE_VED_PRAGMATIC_VIEWPORT_HEIGHT", DEFAULT_PRAGMATIC_VIEWPORT_HEIGHT);
  c.table_open_wait_seconds = _env_float("REDUVUZE_VED_TABLE_OPEN_WAIT", 8.0);
  c.adopt_existing_table_pages = _env_bool("REDUVUZE_VED_ADOPT_EXISTING_TABLES", true);

  return ReduvuzeVEDConfig::create(std::move(c), where);
}

}  // namespace kvaro
