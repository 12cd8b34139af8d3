#include "mission/browser_start.hpp"

#include <fmt/format.h>

#include "reduvuze_ved/table/table_probe.hpp"

namespace kvaro::mission {

session::MissionRequest browser_mission_request(const BrowserMissionStart& start) {
  session::MissionRequest r;
  // In the order the session lists them.
  if (!start.observation && start.admission_settings) r.admission_settings = *start.admission_settings;
  r.active_strategies = start.active;
  r.original_recoveries = start.original_recoveries;
  r.bankroll = start.bankroll;
  r.original_zero = start.original_zero;
  r.bankroll_source = start.bankroll_source;
  r.original_zero_base_opt_in = start.original_zero && !start.observation && start.original_zero_base_opt_in;
  if (start.original_zero) r.original_zero_stop_pct = start.original_zero_stop_pct;
  if (start.stop_loss) r.stop_loss = *start.stop_loss;
  r.stop_win = start.stop_win;
  if (!start.continuous) r.profit_lock_pct = start.profit_lock_pct;
  r.profit_lock_step = Decimal::from_double(start.profit_lock_step).quantize_exponent(-2, ROUND_HALF_EVEN);
  if (start.daily_loss_cap && !start.continuous) {
    const Decimal budget = (Decimal::from_double(*start.daily_loss_cap) - Decimal::from_double(start.day_loss))
                               .quantize_exponent(-2, ROUND_FLOOR);
    r.daily_loss_budget = py_max(Decimal(0), budget);
  }
  r.observation = start.observation;
  r.continuous = start.continuous;
  return r;
}

session::SessionStatus start_browser_mission(const BrowserSessionPtr& session, const session::MissionRequest& request) {
  require_browser_session(session);
  return session->start_mission(request);
}

std::optional<std::string> slow_table_page_text(const BrowserSessionPtr& session, double since) {
  const std::shared_ptr<session::SessionBrowser> browser = session ? session->browser() : nullptr;
  const std::optional<double> at = browser ? browser->table_page_unanswered_at() : std::nullopt;
  if (!at || *at < since) return std::nullopt;
  return fmt::format(
      "A página da mesa não respondeu em {:.0f} s à conferência da mesa antes da missão (página lenta ou travada): "
      "missão não iniciada; nada foi apostado. Tente COMEÇAR de novo.",
      table::TABLE_PROBE_TIMEOUT_SECONDS);
}

}  // namespace kvaro::mission
