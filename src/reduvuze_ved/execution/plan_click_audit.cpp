#include "reduvuze_ved/execution/plan_click_audit.hpp"

#include <optional>
#include <string>
#include <vector>

#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "reduvuze_ved/plan/strategy_plan.hpp"

namespace kvaro::execution {
namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

int number_at(std::string_view text, std::size_t at, std::size_t width) {
  int n = 0;
  for (std::size_t i = at; i < at + width; ++i) n = n * 10 + (text[i] - '0');
  return n;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// One expected entry of the trail.
struct TrailEntry {
  journal::EventKind event_type;
  std::optional<std::int64_t> click_index;
  std::optional<std::string> click_kind;
  std::optional<std::string> locator_key;
};

}  // namespace

bool is_canonical_audit_event_at(std::string_view value) {
  // "YYYY-MM-DDTHH:MM:SS.ffffffZ": 27 characters, the separators in place.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  if (value.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !ascii_digit(value[i]) : value[i] != kShape[i]) return false;
  }
  const int year = number_at(value, 0, 4), month = number_at(value, 5, 2), day = number_at(value, 8, 2);
  const int hour = number_at(value, 11, 2), minute = number_at(value, 14, 2), second = number_at(value, 17, 2);
  if (year < 1000) return false;  // parses, but is written back as "999-..."
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  return hour <= 23 && minute <= 59 && second <= 59;
}

bool is_canonical_audit_event_at(const nlohmann::json& value) {
  return value.is_string() && is_canonical_audit_event_at(std::string_view(value.get_ref<const std::string&>()));
}

bool plan_click_audit_is_current(const plan::ExecutionContext& context, std::int64_t index) {
  RealBetJournal* journal = context.journal.get();
  if (journal == nullptr || !context.plan) return false;

  const JournalResult pending = journal->pending_attempt();
  if (!pending.ok || pending.state != journal::AttemptState::click_started ||
      pending.attempt_id != context.attempt_id || pending.arm_id != context.arm_id)
    return false;

  const plan::StrategyExecutionPlan& plan = *context.plan;
  const std::optional<AttemptPlanColumns> row = journal->attempt_plan_columns(context.attempt_id);
  if (!row) return false;
  const AttemptPlanColumns expected_row{plan.plan_sha256, context.binding.provider(), context.binding.table_id(),
                                        plan::detail::money_text(plan.total_amount),
                                        static_cast<std::int64_t>(plan.physical_locator_sequence.size())};
  if (*row != expected_row) return false;

  const std::vector<AuditEvent> events = journal->events(std::string(), context.attempt_id);

  const auto& sequence = plan.physical_locator_sequence;
  if (context.effects.size() != sequence.size()) return false;
  std::vector<TrailEntry> trail = {{journal::EventKind::attempt_admitted, std::nullopt, std::nullopt, std::nullopt}};
  for (std::int64_t j = 0; j <= index && j < static_cast<std::int64_t>(sequence.size()); ++j) {
    const auto at = static_cast<std::size_t>(j);
    const std::string kind = context.effects[at].is_zero() ? "chip" : "target";
    trail.push_back({journal::EventKind::click_started, j, kind, sequence[at]});
    if (j < index) trail.push_back({journal::EventKind::click_completed, j, kind, sequence[at]});
  }

  if (events.size() != trail.size()) return false;
  for (std::size_t k = 0; k < trail.size(); ++k) {
    const AuditEvent& e = events[k];
    const TrailEntry& t = trail[k];
    if (journal::event_kind_from_text(e.event_type) != t.event_type || e.click_index != t.click_index ||
        e.click_kind != t.click_kind || e.locator_key != t.locator_key || e.attempt_id != context.attempt_id ||
        e.arm_id != context.arm_id)
      return false;
  }
  return true;
}

}  // namespace kvaro::execution
