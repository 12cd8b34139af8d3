#pragma once
// ObservationMission: one live table's browser betting road without a bet. Every BET
// the strategies give goes to the browser session as a dry run only (compiled, checked,
// never clicked), is confirmed only inside the strategy engine and is settled by the
// next spin like any engine bet; the only thing written is the observation report.
//
// Threads: the mission thread calls execute, confirm and on_result; the window thread
// calls on_flow_event and end. The stop callback runs on the thread that caused the
// stop. The stop reason and the summary are set once each, under the mission's mutex;
// the plan waiting for its confirmation is the mission thread's alone. The engine's
// admission scope holds its mutex, so it holds nothing but the admission's answer.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/recommendation.hpp"
#include "core/ledger/observation_report.hpp"
#include "reduvuze_ved/session/submission_receipt.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {
class StrategyManager;
struct NumberResult;
}  // namespace kvaro

namespace kvaro::mission {

inline constexpr const char* OBSERVATION_LABEL = "Missão em observação (sem apostas)";
inline constexpr const char* OBSERVATION_BANNER = "OBSERVAÇÃO — sem apostas";
inline constexpr const char* REPORT_FAILED = "observation_report_failed";
inline constexpr const char* TABLE_INVALIDATED = "table_invalidated";

// The data folder's "observation" folder, where the reports go.
std::filesystem::path report_directory(const std::filesystem::path& data_dir);
// A new report there, named by the mission's start time; ObservationReportError when it
// cannot be made (the mission does not start).
std::shared_ptr<ObservationReport> create_report(const std::filesystem::path& data_dir);

class ObservationMission {
 public:
  // The session's dry-run submission of `rec` with the engine's bankroll and session
  // profit, the engine's admission as its recommendation guard; none or an exception:
  // no receipt.
  using DryRun = std::function<std::optional<session::SubmissionReceipt>(const Recommendation& rec, double bankroll,
                                                                         double profit)>;

  ObservationMission(DryRun dry_run, std::shared_ptr<StrategyManager> manager,
                     std::shared_ptr<ObservationReport> report, std::function<bool()> flow_is_live,
                     std::function<void(const std::string&)> on_stop = {}, std::function<bool()> is_active = {});

  const std::shared_ptr<ObservationReport>& report() const { return report_; }
  std::string stop_reason() const KVARO_EXCLUDES(mutex_);

  // Mission thread: true only when the dry run was planned, admitted and recorded.
  bool execute(const Recommendation& rec) KVARO_EXCLUDES(mutex_);
  // Mission thread: true only when the engine confirmed the plan just recorded.
  bool confirm(const Recommendation& rec) KVARO_EXCLUDES(mutex_);
  // Mission thread, after the engine settled `number`.
  void on_result(int number, const NumberResult& result) KVARO_EXCLUDES(mutex_);
  // Window thread: the spin-flow monitor's "warn" and "stop".
  void on_flow_event(const std::string& event, const ObservationFlowState& state) KVARO_EXCLUDES(mutex_);
  // The strategy keys whose engine bet is open, in the fixed order.
  std::vector<std::string> open_bets() const;
  // Window thread: ends the report once; every later call answers the same summary.
  nlohmann::ordered_json end(const std::string& reason = {}) KVARO_EXCLUDES(mutex_);

 private:
  bool ended() const KVARO_EXCLUDES(mutex_);
  void stop(const std::string& reason) KVARO_EXCLUDES(mutex_);
  // A report event; false when the report refused it or could not write it (the
  // mission then stops with REPORT_FAILED).
  bool record(const std::function<bool(ObservationReport&)>& event);
  void release();

  DryRun dry_run_;
  std::shared_ptr<StrategyManager> manager_;
  std::shared_ptr<ObservationReport> report_;
  std::function<bool()> flow_is_live_;
  std::function<void(const std::string&)> on_stop_;
  std::function<bool()> is_active_;
  std::optional<Recommendation> planned_;  // mission thread only

  mutable AnnotatedMutex mutex_;
  std::string stop_reason_ KVARO_GUARDED_BY(mutex_);
  std::optional<nlohmann::ordered_json> summary_ KVARO_GUARDED_BY(mutex_);
};

}  // namespace kvaro::mission
