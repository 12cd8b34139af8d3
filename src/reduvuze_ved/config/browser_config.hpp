#pragma once
// ReduvuzeVEDConfig: every setting of the browser mode in one plain record, and
// the process-wide constants and identities of real-bet arming.
//
// The record validates nothing: each consumer checks what it uses. Build it
// with ReduvuzeVEDConfig::create (or get_default_poc_config), which fills the
// computed defaults and runs the post-construction step (folders created,
// storage paths derived). One thread builds and adjusts a record before handing
// it on; afterwards it is only read, so it has no lock of its own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/admission/admission_sources.hpp"
#include "core/admission/attempt_policy.hpp"
#include "core/runtime/paths.hpp"
#include "reduvuze_ved/config/bet_address.hpp"
#include "reduvuze_ved/config/env_readers.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

inline constexpr std::string_view DEFAULT_START_URL = DEFAULT_BET_URL;
inline constexpr std::string_view REAL_BETS_ARM_FILENAME = "real_bets_armed.flag";
inline constexpr double DEFAULT_REAL_BET_MAX_AMOUNT = 5.0;
inline constexpr double DEFAULT_REAL_BET_MAX_TOTAL_AMOUNT = 5.0;
inline constexpr double DEFAULT_REAL_BETS_ARM_TTL_SECONDS = 300.0;
inline constexpr std::int64_t DEFAULT_PRAGMATIC_VIEWPORT_HEIGHT = 900;

// Journal failure codes that the arm lookup passes on unchanged.
inline constexpr std::string_view JOURNAL_ACCESS_FAILURE_CODES[] = {
    "journal_unavailable", "journal_marker_invalid", "journal_schema_unsupported", "journal_missing", "journal_busy"};

// The 32 lower-case hex digits of a fresh random version-4 UUID.
std::string random_uuid4_hex();

// This process's real-bet session and run identities: 32 lower-case hex digits
// of a random version-4 UUID each, made once per process, never changed.
const std::string& real_bets_session_id();
const std::string& real_bets_run_id();

// The one process-wide re-entrant lock of the arm pointer and the journal's arm
// operations; always taken before the journal's write transaction.
//
// The lock order of browser betting. A thread that holds several of these locks
// took them top to bottom, and never takes one higher up while it holds one below:
//   1. the session owner's command lease: a busy flag under a condition over a
//      re-entrant mutex (the session owner, still to come, declares it here);
//   2. the OS file lease "single_table_execution.lock" of the storage folder, taken
//      without waiting (a submission that cannot take it is refused with
//      "exposure_in_progress");
//   3. the session owner's condition;
//   4. the strategy engine's lock, StrategyManager::mutex_ (core/engine); the
//      engine's settlement callbacks reach the session only after it let go;
//   5. the real-bet journal's "BEGIN IMMEDIATE" SQLite transaction, one per journal
//      write (RealBetJournal::transaction); the journal's in-memory
//      RealBetJournal::sets_mutex_ and RealBetJournal::floors_mutex_ come last,
//      each held alone for one lookup or insert.
// Arming and disarming (real_bets_arm.hpp, arm_lookup.hpp) hold real_bets_arm_lock()
// around their journal operations, so it comes before 5. Inside it: the storage
// folders' registry mutex (real_bets_storage.cpp), which may open a journal, and so
// run its transaction, while held; the latch table's reader-writer mutex
// (latch_table.cpp), held alone for one lookup or change; the journal's transactions.
// The page controller's locks: ReduvuzeVEDController::_lifecycle_lock before its
// tasks_mutex_ and last_error_mutex_, and before ExecutionTicketLease::mutex_, which
// the controller clears under it; PageTaskRecord::_completion_lock before
// ExecutionTicketLease::mutex_ (a ticket click's callbacks run inside it). The connection to the automation
// driver, pw::Connection::mu_, is innermost: no other lock is taken while it is held.
AnnotatedRecursiveMutex& real_bets_arm_lock();

// The caps the operator set through the environment: (per target, total), each
// present only when its variable was defined.
using RealBetCapsOverride = std::pair<std::optional<double>, std::optional<double>>;

struct ReduvuzeVEDConfig {
  bool enabled = false;
  bool headless = false;
  std::string start_url = std::string(DEFAULT_START_URL);
  double capture_interval_seconds = 0.8;
  std::string capture_mode = "calibration";
  double min_confidence = 0.55;
  std::optional<Roi> roi;
  std::string storage_dir;  // empty: the default storage folder, made by create()
  std::optional<std::string> storage_state_file;
  std::optional<std::string> metrics_file;
  std::optional<std::string> user_data_dir;
  std::optional<std::string> extension_dir;
  bool load_extension = true;
  std::int64_t viewport_width = 1280;
  std::int64_t viewport_height = 720;
  std::int64_t screen_width = 1280;
  std::int64_t screen_height = 720;
  double device_scale_factor = 1.0;
  std::string locale = "pt-BR";
  std::optional<std::string> channel;          // always none in the packaged program
  std::optional<std::string> executable_path;  // always none in the packaged program
  // A DevTools port is never opened by the program; see enable_remote_debugging_port.
  std::int64_t remote_debugging_port = 0;
  bool disable_background_throttling = true;
  bool manage_live_source = false;
  bool allow_real_bets = false;
  double real_bet_max_amount = DEFAULT_REAL_BET_MAX_AMOUNT;
  double real_bet_max_total_amount = DEFAULT_REAL_BET_MAX_TOTAL_AMOUNT;
  std::optional<RealBetCapsOverride> real_bet_caps_override;
  CapsTable strategy_level_caps = default_strategy_level_caps();
  PercentCaps strategy_percent_caps = *PERCENT_CAPS();
  std::int64_t original_recoveries = 0;
  double bankroll_reserve = 0.0;
  std::string table_open_mode = "lobby";
  std::vector<std::string> table_urls;
  std::vector<std::string> table_open_selectors;
  std::vector<std::string> table_open_keywords;
  std::vector<std::string> table_provider_targets;
  std::vector<SettingValue> table_viewport_widths;
  std::vector<SettingValue> table_viewport_heights;
  std::int64_t pragmatic_viewport_height = DEFAULT_PRAGMATIC_VIEWPORT_HEIGHT;
  double table_open_wait_seconds = 8.0;
  bool adopt_existing_table_pages = true;

  // Takes `fields` as given and runs the post-construction step: in the packaged
  // program channel and executable are cleared; storage_dir (the default storage
  // folder when empty) and user_data_dir are created; storage_state_file,
  // metrics_file, user_data_dir and extension_dir are derived when absent. Given
  // paths stay as they were passed. Throws std::filesystem::filesystem_error when
  // a folder cannot be created. A copy with changed fields is made the same way.
  static ReduvuzeVEDConfig create(ReduvuzeVEDConfig fields, const Paths& where = paths());

  // {"width": viewport_width, "height": viewport_height} and the same for the screen.
  std::map<std::string, std::int64_t> viewport() const;
  std::map<std::string, std::int64_t> screen() const;

  // The browser's launch flags, a new list each call: window size from the
  // viewport, scale factor 1, language pt-BR, the three background-throttling
  // switches when disable_background_throttling. A remote debugging port is
  // added only in a process whose tests opened the switch (with a warning).
  std::vector<std::string> browser_args() const;

  // The page-screenshot interval and the table-open wait as durations: a value
  // that is not finite or not positive gives the default (0.8 s, 8 s), and a
  // value above one hour is cut to one hour, so no NaN or infinity ever reaches
  // a timer.
  std::chrono::milliseconds capture_interval() const;
  std::chrono::milliseconds table_open_wait() const;

  // The four fields the admission settings read.
  AdmissionConfig admission_config() const;
};

// DATA_DIR/"reduvuze_ved", created with its parents on every call.
std::string _default_storage_dir(const Paths& where = paths());

// The arm pointer's path: `storage_dir` (the default storage folder when empty)
// joined with "real_bets_armed.flag"; the folder is created with its parents.
std::string real_bets_arm_file(const std::string& storage_dir, const Paths& where = paths());

// --- the DevTools port, a switch for tests only ---
//
// An unauthenticated DevTools port on a browser logged in to a real-money
// account lets any local process drive it, so the program never opens one. Only
// the tests' support library can make the key below; once it has opened the
// switch, REDUVUZE_VED_REMOTE_DEBUGGING_PORT and remote_debugging_port take
// effect in that process, each time with a warning in the log.
namespace testing {
struct RemoteDebuggingGrant;  // defined only by the tests' support library
}
class RemoteDebuggingKey {
  RemoteDebuggingKey() = default;
  friend struct testing::RemoteDebuggingGrant;
};
void enable_remote_debugging_port(RemoteDebuggingKey key);
bool remote_debugging_port_enabled();

}  // namespace kvaro
