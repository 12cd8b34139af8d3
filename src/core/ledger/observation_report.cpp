#include "core/ledger/observation_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <exception>
#include <system_error>

#include "util/files.hpp"
#include "util/pyjson.hpp"
#include "util/timefmt.hpp"

namespace kvaro {

namespace {

using Json = nlohmann::ordered_json;

// Lines: one line, ", " and ": ", non-ASCII kept, NaN and infinities refused.
const JsonDumpOptions kLineOptions{.ensure_ascii = false, .allow_nan = false};
// Summary: indented by 2, non-ASCII kept, NaN and infinities refused.
const JsonDumpOptions kSummaryOptions{.indent = 2, .ensure_ascii = false, .allow_nan = false};

double money_of(const Decimal& exact) { return exact.quantize_exponent(-2, ROUND_HALF_EVEN).to_double(); }

// Creates the empty file; false when the name is taken already.
bool create_empty_exclusive(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EEXIST) return false;
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  ::close(fd);
  return true;
}

}  // namespace

double observation_money(double value) {
  if (!std::isfinite(value)) return value;
  try {
    return money_of(Decimal::from_double(value));
  } catch (const DecimalError&) {
    return value;  // beyond 28 significant digits: outside what a mission holds
  }
}

ObservationReport::ObservationReport(const std::filesystem::path& directory, Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&time_now)) {
  try {
    std::filesystem::create_directories(directory);
    const std::string stamp = DateTime::from_timestamp_local(clock_()).strftime("%Y%m%d_%H%M%S");
    // The exclusive creation itself claims the name, so two reports started in
    // the same second (in one process or two) each get a name of their own.
    std::filesystem::path base = directory / stamp;
    for (int suffix = 2; !create_empty_exclusive(std::filesystem::path(base) += ".jsonl"); ++suffix)
      base = directory / (stamp + "_" + std::to_string(suffix));
    path_ = std::filesystem::path(base) += ".jsonl";
    summary_path_ = std::filesystem::path(base) += ".summary.json";
  } catch (const std::exception& e) {
    throw ObservationReportError(std::string("relatório indisponível: ") + e.what());
  }
}

std::string ObservationReport::iso_now_locked() const { return DateTime::from_timestamp_utc(clock_()).isoformat(); }

bool ObservationReport::write_locked(std::string_view event, const Json& members) {
  if (summary_) return false;
  try {
    Json line = Json::object();
    line["t"] = iso_now_locked();
    line["event"] = std::string(event);
    for (const auto& [name, value] : members.items()) line[name] = value;
    append_line(path_, json_dumps(line, kLineOptions));
  } catch (const std::exception& e) {
    throw ObservationReportError(std::string("falha ao gravar o relatório: ") + e.what());
  }
  return true;
}

bool ObservationReport::mission_start(const Json& config) {
  AnnotatedLock guard(lock_);
  if (config.is_object()) {
    // A bankroll that is not a number is outside what the window passes; it
    // leaves the initial bankroll as it was.
    if (const auto it = config.find("bankroll"); it != config.end() && it->is_number() && !it->is_boolean())
      initial_bankroll_ = observation_money(it->get<double>());
  }
  return write_locked("mission_start", config.is_object() ? config : Json::object());
}

bool ObservationReport::spin(std::int64_t number) {
  AnnotatedLock guard(lock_);
  if (!write_locked("spin", Json{{"number", number}, {"index", spins_ + 1}})) return false;
  ++spins_;
  return true;
}

bool ObservationReport::plan(const Json& rec, const ObservationReceipt& receipt) {
  AnnotatedLock guard(lock_);
  Json members = Json::object();
  for (const char* name : {"strategy", "signal_id", "level", "bet_size"}) {
    const auto it = rec.is_object() ? rec.find(name) : rec.end();
    members[name] = (rec.is_object() && it != rec.end()) ? *it : Json(nullptr);
  }
  members["semantic_targets"] = receipt.semantic_targets;
  members["amount_per_target"] = receipt.amount_per_target.to_string();
  members["total_amount"] = receipt.total_amount.to_string();
  Json chips = Json::array();
  for (const auto& [chip, count] : receipt.chip_sequence) chips.push_back(Json::array({chip, count}));
  members["chip_sequence"] = std::move(chips);
  members["plan_sha256"] = receipt.plan_sha256;
  if (!write_locked("plan", members)) return false;
  ++plans_;
  return true;
}

bool ObservationReport::settlement(const std::string& strategy, bool won, double profit, double bankroll,
                                   double session_profit) {
  AnnotatedLock guard(lock_);
  const Json members{{"strategy", strategy},
                     {"won", won},
                     {"profit", profit},
                     {"bankroll", bankroll},
                     {"session_profit", session_profit}};
  if (!write_locked("settlement", members)) return false;
  settlements_.push_back(Decimal::from_double(profit));
  return true;
}

bool ObservationReport::blocked(const std::string& reason_code) {
  AnnotatedLock guard(lock_);
  if (!write_locked("blocked", Json{{"reason_code", reason_code}})) return false;
  ++blocked_;
  return true;
}

bool ObservationReport::table_invalidated(const std::string& reason_code) {
  AnnotatedLock guard(lock_);
  if (!write_locked("table_invalidated", Json{{"reason_code", reason_code}})) return false;
  ++table_invalidated_;
  return true;
}

bool ObservationReport::stall(const ObservationFlowState& state) {
  AnnotatedLock guard(lock_);
  const char* event = state.state == "stalled_warn" ? "stall_warning" : "stall_stop";
  return write_locked(event, Json{{"seconds_since_result", state.seconds_since_result},
                                  {"typical_interval_s", state.typical_interval_s}});
}

Json ObservationReport::mission_end(const std::string& stop_reason, double bankroll, double session_profit,
                                    const std::vector<std::string>& open_bets) {
  AnnotatedLock guard(lock_);
  if (summary_) return *summary_;
  Decimal profit_sum = Decimal::from_text("0");
  for (const Decimal& profit : settlements_) profit_sum += profit;
  Json summary = Json::object();
  summary["spins"] = spins_;
  summary["plans"] = plans_;
  summary["settlements"] = settlements_.size();
  summary["blocked"] = blocked_;
  summary["table_invalidated"] = table_invalidated_;
  summary["stop_reason"] = stop_reason;
  summary["initial_bankroll"] = initial_bankroll_ ? Json(*initial_bankroll_) : Json(nullptr);
  summary["final_bankroll"] = observation_money(bankroll);
  summary["session_profit"] = observation_money(session_profit);
  summary["settlements_profit_sum"] = money_of(profit_sum);
  summary["unsettled"] = open_bets;
  summary["clicks_observed"] = 0;
  summary["report"] = path_.filename().string();

  write_locked("mission_end", summary);
  try {
    atomic_write_file(summary_path_, json_dumps(summary, kSummaryOptions));
  } catch (const std::exception& e) {
    throw ObservationReportError(std::string("falha ao gravar o resumo: ") + e.what());
  }
  summary_ = summary;
  return summary;
}

void ObservationReport::discard() {
  AnnotatedLock guard(lock_);
  if (summary_) return;
  std::error_code ec;
  if (std::filesystem::file_size(path_, ec) == 0 && !ec) std::filesystem::remove(path_, ec);
}

}  // namespace kvaro
