#pragma once
// The report of one observation (dry-run) mission: a JSON Lines event log,
// one line appended and flushed as each event happens, and at the end a
// summary written in one atomic, synced replace.
//
// Files, in the folder the caller chooses (the data folder's "observation"):
// "<local %Y%m%d_%H%M%S>[_N].jsonl" and the same name with ".summary.json".
// Each line is a JSON object whose first members are "t" (UTC, ISO 8601 with
// "+00:00") and "event".
//
// Once mission_end has written the summary the report is closed: every later
// event answers false and writes nothing, so the summary always matches the
// log. A failed write raises ObservationReportError; the callers end the
// mission on it.
//
// Thread contract: the window thread (construction, mission_start, stall,
// mission_end, discard) and the mission's worker thread (spin, plan,
// settlement, blocked, table_invalidated) share one report; one non-recursive
// mutex, held for each whole call including its file I/O, serialises them. The
// injected clock runs under that mutex and must not call back into the report.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/annotated_mutex.hpp"
#include "util/decimal.hpp"

namespace kvaro {

class ObservationReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the report reads of a dry-run submission receipt.
struct ObservationReceipt {
  std::vector<std::string> semantic_targets;
  Decimal amount_per_target;
  Decimal total_amount;
  // (chip denomination as text, number of chips)
  std::vector<std::pair<std::string, std::int64_t>> chip_sequence;
  std::string plan_sha256;
};

// What the report reads of one spin-flow observation.
struct ObservationFlowState {
  std::string state;  // "waiting", "live", "stalled_warn" or "stalled_stop"
  double seconds_since_result = 0.0;
  double typical_interval_s = 0.0;
};

// A floating-point amount rounded to the cent through its shortest decimal
// text, ties to even (2.675 -> 2.68, 0.125 -> 0.12). NaN and infinities come
// back unchanged.
double observation_money(double value);

class ObservationReport {
 public:
  // Seconds since the Unix epoch.
  using Clock = std::function<double()>;

  // Creates the folder and the empty log under a name not taken yet. Throws
  // ObservationReportError "relatório indisponível: ...".
  explicit ObservationReport(const std::filesystem::path& directory, Clock clock = {});
  ObservationReport(const ObservationReport&) = delete;
  ObservationReport& operator=(const ObservationReport&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& summary_path() const { return summary_path_; }

  // The mission's start configuration (an object, members in its own order,
  // or null). A non-null "bankroll" becomes the summary's initial bankroll,
  // also when the write then fails or the report is closed.
  bool mission_start(const nlohmann::ordered_json& config) KVARO_EXCLUDES(lock_);
  bool spin(std::int64_t number) KVARO_EXCLUDES(lock_);
  // `rec`: the recommendation; its "strategy", "signal_id", "level" and
  // "bet_size" are written (null where absent).
  bool plan(const nlohmann::ordered_json& rec, const ObservationReceipt& receipt) KVARO_EXCLUDES(lock_);
  bool settlement(const std::string& strategy, bool won, double profit, double bankroll, double session_profit)
      KVARO_EXCLUDES(lock_);
  bool blocked(const std::string& reason_code) KVARO_EXCLUDES(lock_);
  bool table_invalidated(const std::string& reason_code) KVARO_EXCLUDES(lock_);
  // "stall_warning" for the state "stalled_warn", else "stall_stop".
  bool stall(const ObservationFlowState& state) KVARO_EXCLUDES(lock_);
  // Writes the "mission_end" line, then the summary file, closes the report
  // and answers the summary. On a closed report answers the stored summary and
  // ignores the arguments. Throws ObservationReportError; a failure leaves the
  // report open.
  nlohmann::ordered_json mission_end(const std::string& stop_reason, double bankroll, double session_profit,
                                     const std::vector<std::string>& open_bets) KVARO_EXCLUDES(lock_);
  // Removes the log while it is still empty and the report is open; never fails.
  void discard() KVARO_EXCLUDES(lock_);

 private:
  // The caller holds lock_. False when closed; throws ObservationReportError.
  bool write_locked(std::string_view event, const nlohmann::ordered_json& members) KVARO_REQUIRES(lock_);
  std::string iso_now_locked() const KVARO_REQUIRES(lock_);

  std::filesystem::path path_;
  std::filesystem::path summary_path_;
  Clock clock_;
  AnnotatedMutex lock_;
  std::int64_t spins_ KVARO_GUARDED_BY(lock_) = 0;
  std::int64_t plans_ KVARO_GUARDED_BY(lock_) = 0;
  std::int64_t blocked_ KVARO_GUARDED_BY(lock_) = 0;
  std::int64_t table_invalidated_ KVARO_GUARDED_BY(lock_) = 0;
  std::vector<Decimal> settlements_ KVARO_GUARDED_BY(lock_);
  std::optional<double> initial_bankroll_ KVARO_GUARDED_BY(lock_);
  std::optional<nlohmann::ordered_json> summary_ KVARO_GUARDED_BY(lock_);
};

}  // namespace kvaro
