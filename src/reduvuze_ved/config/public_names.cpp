#include "reduvuze_ved/config/public_names.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include "reduvuze_ved/config/browser_config.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {
namespace {

constexpr std::array<PublicExport, 29> kExports = {{
    {"SingleTableSession", "single_table_session"},
    {"SessionStatus", "single_table_session"},
    {"SessionError", "single_table_session"},
    {"ReduvuzeVEDConfig", "config"},
    {"ReduvuzeVEDController", "controller"},
    {"ChromiumBetExecutor", "bet_executor"},
    {"ChromiumBetPlan", "bet_executor"},
    {"StrategyExecutionPlan", "strategy_plan"},
    {"StrategyPlanCompiler", "strategy_plan"},
    {"StrategyPlanError", "strategy_plan"},
    {"compile_strategy_plan", "strategy_plan"},
    {"verify_strategy_execution_plan", "strategy_plan"},
    {"ChromiumLiveBridge", "live_bridge"},
    {"CapabilityFailure", "table_capabilities"},
    {"SemanticCapabilityMap", "table_capabilities"},
    {"SemanticTarget", "table_capabilities"},
    {"TableIdentity", "table_capabilities"},
    {"TargetBox", "table_capabilities"},
    {"Viewport", "table_capabilities"},
    {"AdapterProbeResult", "provider_adapters"},
    {"GenericSemanticAdapter", "provider_adapters"},
    {"ProviderExecutionAdapter", "provider_adapters"},
    {"TableDetectionResult", "table_detector"},
    {"TableDetectionService", "table_detector"},
    {"adapter_for_provider", "provider_adapters"},
    {"DetectionResult", "detector"},
    {"get_default_poc_config", "config"},
    {"load_user_poc_settings", "user_settings"},
    {"save_user_poc_settings", "user_settings"},
}};

// The units this build holds, each with what it does when first used. A unit
// joins this table when its component becomes part of the build.
struct Unit {
  std::string_view name;
  std::function<void()> init;
};
const std::array<Unit, 2>& built_units() {
  static const std::array<Unit, 2> units = {{
      {"config", [] { real_bets_session_id(), real_bets_run_id(), real_bets_arm_lock(); }},
      {"bet_settings", [] {}},
  }};
  return units;
}

AnnotatedMutex g_mutex;
std::set<std::string, std::less<>> g_loaded KVARO_GUARDED_BY(g_mutex);  // units initialised so far

// Initialises `unit` once; throws UnitUnavailableError when it is not built.
void load_unit(std::string_view unit, std::string_view wanted) KVARO_EXCLUDES(g_mutex) {
  AnnotatedLock lock(g_mutex);
  if (g_loaded.count(unit)) return;
  const auto& units = built_units();
  const auto it = std::find_if(units.begin(), units.end(), [&](const Unit& u) { return u.name == unit; });
  if (it == units.end()) throw UnitUnavailableError(std::string(wanted));
  it->init();  // a failure leaves the unit unloaded, to be tried again
  g_loaded.emplace(unit);
}

}  // namespace

std::span<const PublicExport> public_exports() { return kExports; }

std::vector<std::string> public_names() {
  std::vector<std::string> names;
  names.reserve(kExports.size());
  for (const auto& e : kExports) names.emplace_back(e.name);
  return names;
}

std::string_view resolve_public_name(std::string_view name) {
  const auto it = std::find_if(kExports.begin(), kExports.end(), [&](const PublicExport& e) { return e.name == name; });
  if (it == kExports.end()) throw PublicNameError(std::string(name));
  load_unit(it->unit, name);
  return it->unit;
}

std::vector<std::string> list_package_names() {
  std::set<std::string> names;
  for (const auto& e : kExports) names.emplace(e.name);
  {
    AnnotatedLock lock(g_mutex);
    names.insert(g_loaded.begin(), g_loaded.end());
  }
  return {names.begin(), names.end()};
}

BrowserGroup probe_browser_group() {
  struct Step {
    std::string_view name;
    std::string_view unit;
  };
  static constexpr Step kSteps[] = {
      {"get_default_poc_config", "config"},           {"BetAddressError", "bet_settings"},
      {"load_bet_start_url", "bet_settings"},         {"normalize_bet_start_url", "bet_settings"},
      {"resolve_bet_start_url", "bet_settings"},      {"save_bet_start_url", "bet_settings"},
      {"SingleTableSession", "single_table_session"}, {"SessionStatus", "single_table_session"},
      {"SessionError", "single_table_session"},       {"SubmissionReceipt", "single_table_session"},
  };
  for (const Step& step : kSteps) {
    try {
      load_unit(step.unit, step.name);
    } catch (const std::exception&) {
      return {false, std::string(step.name)};
    }
  }
  return {true, {}};
}

}  // namespace kvaro
