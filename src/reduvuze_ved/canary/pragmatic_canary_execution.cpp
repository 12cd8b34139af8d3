#include "reduvuze_ved/canary/pragmatic_canary_execution.hpp"

#include <array>
#include <cstddef>
#include <mutex>
#include <set>

#include "core/runtime/paths.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "readers/frame_text.hpp"
#include "reduvuze_ved/canary/canary_files.hpp"
#include "reduvuze_ved/canary/canary_values.hpp"
#include "reduvuze_ved/canary/pragmatic_execution_ticket.hpp"
#include "reduvuze_ved/canary/pragmatic_real_executor.hpp"
#include "reduvuze_ved/execution/bet_plan.hpp"
#include "util/annotated_mutex.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/py_json_reader.hpp"
#include "util/pyjson.hpp"
#include "util/pynum.hpp"

namespace kvaro::canary {

namespace {

// Every status once, in the order of the enum.
constexpr std::array<std::string_view, 4> kCanaryExecutionStatusTexts = {"blocked", "dry_run", "executed", "error"};

}  // namespace

std::string_view to_text(CanaryExecutionStatus status) {
  return kCanaryExecutionStatusTexts.at(static_cast<std::size_t>(status));
}

std::optional<CanaryExecutionStatus> canary_execution_status_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kCanaryExecutionStatusTexts.size(); ++i)
    if (kCanaryExecutionStatusTexts[i] == text) return static_cast<CanaryExecutionStatus>(i);
  return std::nullopt;
}

using nlohmann::ordered_json;

namespace executor {

ordered_json _ticket_point(const ordered_json& point) {
  const auto x = _float_or_none(field(point, "x"));
  const auto y = _float_or_none(field(point, "y"));
  if (!x || !y) return ordered_json::object();
  return {{"x", *x}, {"y", *y}};
}

ordered_json _ticket_target_point(const ordered_json& point) {
  const ordered_json physical = _ticket_point(point);
  const std::string locator(strip_text(py_str_if_truthy(field(point, "locator"))));
  if (physical.empty() || locator.empty()) return ordered_json::object();
  return {{"locator", locator}, {"x", physical["x"]}, {"y", physical["y"]}};
}

bool _ticket_expired(const ordered_json& ticket, const std::optional<DateTime>& now) {
  const auto expires_at = _parse_dt(field(ticket, "expires_at"));
  return !expires_at || expires_at->epoch_us() <= _now_utc(now).epoch_us();
}

}  // namespace executor

using namespace executor;

namespace {

// The nonces consumed in this process, and the mutex held from a real
// execution's nonce test to its recording.
AnnotatedMutex g_registry_mutex;
std::set<std::string> g_used_nonces;

std::filesystem::path record_lock_file() {
  std::filesystem::path p = used_real_canary_nonces_file();
  p.replace_extension(".lock");
  return p;
}

// Whether the record lists `nonce`. A torn last line (a crash during its
// write, before any click) names no nonce and is passed over; a record that
// exists but cannot be read counts as listing every nonce.
bool recorded(const std::string& nonce) {
  const std::filesystem::path file = used_real_canary_nonces_file();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) return false;
  std::string text;
  try {
    text = read_file(file);
  } catch (const std::exception&) {
    return true;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    try {
      const ordered_json line = py_json_loads(std::string_view(text).substr(start, end - start));
      if (line.is_string() && line.get_ref<const std::string&>() == nonce) return true;
    } catch (const std::exception&) {
      // A torn line: its write never finished, so its nonce never reached a click.
    }
    start = end + 1;
  }
  return false;
}

// Appends the nonce and syncs it (and a new file's folder) before returning.
void record(const std::string& nonce) {
  const std::filesystem::path file = used_real_canary_nonces_file();
  std::error_code ec;
  const bool existed = std::filesystem::exists(file, ec);
  if (existed) {
    const std::string text = read_file(file);
    // A torn last line must not swallow the next nonce.
    if (!text.empty() && text.back() != '\n') append_line(file, "", Sync::full);
  }
  append_line(file, json_dumps(ordered_json(nonce)), Sync::full);
  if (!existed) sync_directory(file.parent_path());
}

ordered_json text_field(const ordered_json& ticket, std::string_view key) {
  return py_str_if_truthy(field(ticket, key));
}

}  // namespace

std::filesystem::path used_real_canary_nonces_file() {
  return paths().data_dir / "reduvuze_ved" / "used_real_canary_nonces.jsonl";
}

void clear_used_real_canary_nonces() {
  const AnnotatedLock guard(g_registry_mutex);
  LockFile lock(record_lock_file(), {.create_folders = true});
  lock.lock_wait();
  g_used_nonces.clear();
  const std::filesystem::path file = used_real_canary_nonces_file();
  if (std::filesystem::remove(file)) sync_directory(file.parent_path());
}

ordered_json execute_pragmatic_execution_ticket(const CanaryClick& controller, const ordered_json& ticket_in,
                                                const CanaryExecution& options) {
  const ordered_json ticket = _safe_dict(ticket_in);
  std::vector<std::string> failures;
  const auto fail = [&](const char* code) { failures.emplace_back(code); };

  if (!(is_true(field(ticket, "ok")) && text_equals(field(ticket, "status"), "ready_for_single_shot"))) {
    fail("ticket_not_ready");
  }
  const ordered_json ticket_failures = _safe_list(field(ticket, "gate_failures"));
  if (!ticket_failures.empty()) fail("ticket_gate_failures_present");
  if (!text_equals(field(ticket, "provider"), "pragmatic")) fail("provider_invalid");
  if (_int_value(field(ticket, "table_id")) != REAL_CANARY_TABLE_ID) fail("table_id_not_allowed");
  if (!is_false(field(ticket, "real_bets_enabled"))) fail("ticket_real_bets_enabled");
  if (!is_false(field(ticket, "can_execute_real_bet"))) fail("ticket_can_execute_real_bet");
  if (_ticket_expired(ticket, options.now)) fail("ticket_expired");
  const ordered_json& strategy = field(ticket, "strategy");
  if (!strategy.is_string() ||
      !names_strategy(lower_text(strip_text(strategy.get_ref<const std::string&>())), StrategyKey::divu)) {
    fail("strategy_not_allowed");
  }
  const auto amount = _float_or_none(field(ticket, "amount"));
  if (!amount || *amount <= 0 || *amount > MAX_TICKET_AMOUNT) fail("amount_invalid");
  const ordered_json locators = _safe_list(field(ticket, "target_locators"));
  const ordered_json target_points = _safe_list(field(ticket, "target_click_points"));
  if (locators.size() != 1 || target_points.size() != 1) fail("target_count_invalid");
  const ordered_json chip_point = _ticket_point(field(ticket, "chip_click_point"));
  if (chip_point.empty()) fail("chip_click_point_invalid");
  const ordered_json target_point =
      target_points.size() == 1 ? _ticket_target_point(target_points[0]) : ordered_json::object();
  if (target_point.empty()) {
    fail("target_click_point_invalid");
  } else if (locators.size() == 1 && target_point["locator"].get<std::string>() != py_str_if_truthy(locators[0])) {
    fail("target_point_locator_mismatch");
  }
  const std::string nonce(strip_text(py_str_if_truthy(field(ticket, "one_shot_nonce"))));

  // A real execution holds both locks from the nonce test to its recording,
  // so that two callers in one or two processes cannot both reach the clicks.
  std::unique_lock<AnnotatedMutex> registry;
  std::optional<LockFile> record_lock;
  if (options.execute_real) {
    if (options.real_canary_confirmation != REAL_CANARY_CONFIRMATION) fail("real_canary_confirmation_missing");
    registry = std::unique_lock(g_registry_mutex);
    record_lock.emplace(record_lock_file(), LockFile::Options{.create_folders = true});
    record_lock->lock_wait();
    if (nonce.empty()) {
      fail("one_shot_nonce_missing");
    } else if (g_used_nonces.contains(nonce) || recorded(nonce)) {
      fail("one_shot_nonce_already_used");
    }
    if (!controller) fail("controller_click_viewport_missing");
  }
  const std::string now = utc_text(_now_utc(options.now));

  std::set<std::string> merged(failures.begin(), failures.end());
  for (const auto& code : ticket_failures) merged.insert(code.is_number() ? py_str(code) : py_str_if_truthy(code));

  ordered_json result;
  const auto fill = [&](bool ok, CanaryExecutionStatus status, int attempted, int executed, const std::string& error,
                        const std::string& finished) {
    const bool blocked = !merged.empty();
    result["ok"] = ok;
    result["status"] = std::string(to_text(status));
    result["attempted_clicks"] = attempted;
    result["executed_clicks"] = executed;
    result["chip_click_point"] = blocked ? ordered_json::object() : chip_point;
    result["target_click_points"] = blocked ? ordered_json::array() : ordered_json::array({target_point});
    result["error"] = error;
    result["gate_failures"] = blocked ? ordered_json(merged) : ordered_json::array();
    result["started_at"] = now;
    result["finished_at"] = finished;
    result["real_bets_enabled"] = false;
    result["can_execute_real_bet"] = false;
    result["one_shot_nonce"] = nonce;
    for (const char* key :
         {"ticket_path", "arm_file_path", "runtime_contract_summary_path", "real_gate_summary_path"}) {
      result[key] = text_field(ticket, key);
    }
    return result;
  };
  if (!merged.empty()) return fill(false, CanaryExecutionStatus::blocked, 0, 0, "", now);
  if (!options.execute_real) return fill(true, CanaryExecutionStatus::dry_run, 2, 0, "", now);

  g_used_nonces.insert(nonce);
  record(nonce);
  record_lock->unlock();
  registry.unlock();

  int executed = 0;
  try {
    controller(chip_point["x"].get<double>(), chip_point["y"].get<double>());
    executed = 1;
    controller(target_point["x"].get<double>(), target_point["y"].get<double>());
    executed = 2;
  } catch (const execution::BetExecutionInterrupted&) {
    throw;
  } catch (const std::exception& e) {
    return fill(false, CanaryExecutionStatus::error, 2, executed, e.what(), utc_text(_now_utc(options.now)));
  }
  return fill(true, CanaryExecutionStatus::executed, 2, 2, "", utc_text(_now_utc(options.now)));
}

ordered_json write_pragmatic_execution_result(const std::optional<std::filesystem::path>& output_dir,
                                              const ordered_json& result) {
  std::filesystem::path folder = output_dir ? *output_dir : default_execution_folder();
  if (folder.empty()) folder = ".";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "execution_result.json";
  ordered_json stored = record_or_empty(result);
  stored["output_dir"] = path_text(folder);
  stored["real_bets_enabled"] = false;
  stored["can_execute_real_bet"] = false;
  // The points are kept only for a status of a run that reached its gates' end.
  const ordered_json& status_field = field(stored, "status");
  const std::optional<CanaryExecutionStatus> status =
      status_field.is_string() ? canary_execution_status_from_text(status_field.get_ref<const std::string&>())
                               : std::nullopt;
  if (!status || *status == CanaryExecutionStatus::blocked) {
    stored["chip_click_point"] = ordered_json::object();
    stored["target_click_points"] = ordered_json::array();
  }
  stored["result_path"] = path_text(file);
  write_canary_json(file, stored);
  return stored;
}

}  // namespace kvaro::canary
