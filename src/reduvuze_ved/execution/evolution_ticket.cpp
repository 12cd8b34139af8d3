// The Evolution execution ticket: install and cancel, the ticket click with
// its guarded page task, its claim and context checks, and the journal arm
// check that ties each ticket click to the real-bet journal. Nothing in the
// program installs a ticket; these are complete for a caller that does.
#include <atomic>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <vector>

#include "readers/provider_registry.hpp"
#include "reduvuze_ved/config/arm_lookup.hpp"
#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/config/latch_table.hpp"
#include "reduvuze_ved/config/real_bets_storage.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/execution/click_executor.hpp"
#include "reduvuze_ved/execution/click_executor_core.hpp"
#include "reduvuze_ved/execution/plan_click_audit.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "reduvuze_ved/providers/footer_records.hpp"
#include "reduvuze_ved/providers/locator_resolution.hpp"
#include "reduvuze_ved/table/locator_clicks.hpp"

namespace kvaro::execution {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTicketInvalid = "evolution_execution_ticket_invalid";
constexpr double kTicketClickTimeoutSeconds = 10.0;

[[noreturn]] void ticket_invalid() { throw std::runtime_error(kTicketInvalid); }

bool whole_match(const std::string& text, std::string_view pattern) {
  static thread_local std::vector<std::pair<std::string, std::regex>> compiled;
  for (const auto& [p, re] : compiled)
    if (p == pattern) return std::regex_match(text, re);
  compiled.emplace_back(std::string(pattern), std::regex(std::string(pattern)));
  return std::regex_match(text, compiled.back().second);
}

std::string canonical_uuid4() {
  const std::string h = random_uuid4_hex();
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20, 12);
}

bool no_file_at(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec ? !fs::exists(status) : ec == std::errc::no_such_file_or_directory;
}

// The table id this controller serves: it carries no source id of its own.
constexpr const char* kServedTableId = "single";

// One expected entry of a ticket click's audit trail.
struct TicketTrailEntry {
  journal::EventKind event_type;
  std::optional<std::int64_t> click_index;
  std::optional<std::string> click_kind;
  std::optional<std::string> locator_key;
};

}  // namespace

std::string ClickExecutor::install_evolution_execution_ticket(const TicketInstall& in) {
  const providers::EvolutionFinancialSnapshot footer{
      in.provider,    in.table_id,          in.balance_text,    in.stake_text, in.page_token,
      in.frame_token, in.balance_signal_id, in.stake_signal_id, true,          true};
  providers::validate_evolution_financial_snapshot(footer);
  const auto balance = providers::financial_money_amount(footer.balance_text);
  const auto stake = providers::financial_money_amount(footer.stake_text);
  if (!balance || *balance < Decimal::from_text("5.00") || !stake || !stake->is_zero()) ticket_invalid();
  if (!whole_match(in.arm_id, CANONICAL_UUID_V4_RE)) ticket_invalid();
  if (in.result_count < 0) ticket_invalid();
  if (in.last_number && (*in.last_number < 0 || *in.last_number > 36)) ticket_invalid();
  if (in.result_count > 0 && !in.last_number) ticket_invalid();
  const std::pair<std::string, std::string> allowed{providers::evolution_chip_locator_for_value(std::string_view("5")),
                                                    "evolution.bet.red"};

  std::string ticket_id;
  core_->controller->with_running_generation([&](const std::string& generation) {
    auto ticket = std::make_shared<EvolutionExecutionTicket>();
    ticket->ticket_id = canonical_uuid4();
    ticket->generation = generation;
    ticket->provider = footer.provider;
    ticket->table_id = footer.table_id;
    ticket->arm_id = in.arm_id;
    ticket->page_token = footer.page_token;
    ticket->frame_token = footer.frame_token;
    ticket->balance_signal_id = footer.balance_signal_id;
    ticket->stake_signal_id = footer.stake_signal_id;
    ticket->balance_text = footer.balance_text;
    ticket->stake_text = footer.stake_text;
    ticket->result_count = in.result_count;
    ticket->last_number = in.last_number;
    ticket->allowed_locators = allowed;
    ticket_id = ticket->ticket_id;
    if (!core_->tickets->install(std::move(ticket))) ticket_invalid();  // a ticket click is in flight
  });
  return ticket_id;
}

void ClickExecutor::cancel_evolution_execution_ticket(const std::string& ticket_id) {
  core_->tickets->cancel(ticket_id);
}

bool ClickExecutor::evolution_execution_ticket_claim_is_current(const TicketRef& ticket, std::int64_t index) const {
  return core_->tickets->claim_is_current(ticket, index);
}

namespace {

bool arm_is_current(const detail::ClickExecutorCore& core, const EvolutionExecutionTicket& ticket, std::int64_t index);

bool context_is_current(detail::ClickExecutorCore& core, const TicketRef& ticket, std::int64_t index,
                        const std::shared_ptr<pw::Page>& page) {
  ReduvuzeVEDController& controller = *core.controller;
  if (!ticket || controller.lifecycle_generation() != ticket->generation) return false;
  const nlohmann::ordered_json status = controller.live_status();
  if (!status.is_object()) return false;
  const auto active = status.find("active_provider");
  if (active == status.end()) return false;
  const auto provider = canonical_provider(*active);
  if (!provider || *provider != ticket->provider) return false;

  const auto count = status.find("result_count");
  if (count == status.end() || !count->is_number_integer()) return false;
  const bool count_ok = count->is_number_unsigned()
                            ? count->get<std::uint64_t>() == static_cast<std::uint64_t>(ticket->result_count)
                            : count->get<std::int64_t>() == ticket->result_count;
  if (!count_ok || ticket->result_count < 0) return false;
  std::optional<int> last;
  if (const auto it = status.find("last_number"); it != status.end() && !it->is_null()) {
    if (!it->is_number_integer()) return false;
    const auto n = it->get<std::int64_t>();
    if (n < 0 || n > 36) return false;
    last = static_cast<int>(n);
  }
  if (ticket->result_count > 0 && !last) return false;
  if (last != ticket->last_number) return false;
  if (ticket->table_id != kServedTableId) return false;
  if (!arm_is_current(core, *ticket, index)) return false;

  const auto footer = core.reader->evolution_financial_snapshot_on_page(page, ticket->generation);
  if (footer.provider != ticket->provider || footer.table_id != ticket->table_id ||
      footer.page_token != ticket->page_token || footer.frame_token != ticket->frame_token ||
      footer.balance_signal_id != ticket->balance_signal_id || footer.stake_signal_id != ticket->stake_signal_id ||
      footer.balance_text != ticket->balance_text || footer.stake_text != ticket->stake_text)
    return false;
  const auto stake = providers::financial_money_amount(footer.stake_text);
  return stake && stake->is_zero();
}

bool arm_is_current(const detail::ClickExecutorCore& core, const EvolutionExecutionTicket& ticket, std::int64_t index) {
  const std::string& storage_dir = core.controller->config.storage_dir;
  const fs::path pointer_path = real_bets_arm_file(storage_dir);
  const bool pointer_was_absent = no_file_at(pointer_path);
  const JournalResult active = get_active_real_bet_arm(storage_dir, ticket.provider, ticket.table_id);
  if (active.ok || active.status != "arm_pointer_invalid") return false;
  if (!pointer_was_absent || !no_file_at(pointer_path)) return false;
  if (real_bets_latched(pointer_path.string())) return false;

  JournalResult pending;
  std::vector<AuditEvent> events;
  try {
    const auto journal = _real_bet_journal(storage_dir, /*require_existing=*/true);
    pending = journal->pending_attempt(JournalValue(ticket.provider), JournalValue(ticket.table_id));
    events = journal->events(std::string(), pending.attempt_id);
  } catch (...) {
    return false;  // no journal, or one that cannot be read: no ticket click
  }
  if (!pending.ok || pending.status != "pending" || pending.state != journal::AttemptState::click_started ||
      pending.arm_id != ticket.arm_id || !whole_match(pending.arm_id, CANONICAL_UUID_V4_RE) ||
      !whole_match(pending.attempt_id, CANONICAL_UUID_V4_RE))
    return false;

  const auto& [chip, target] = ticket.allowed_locators;
  std::vector<TicketTrailEntry> expected = {
      {journal::EventKind::attempt_admitted, std::nullopt, std::nullopt, std::nullopt},
      {journal::EventKind::click_started, 0, "chip", chip}};
  if (index == 1) {
    expected.push_back({journal::EventKind::click_completed, 0, "chip", chip});
    expected.push_back({journal::EventKind::click_started, 1, "target", target});
  }
  if ((index != 0 && index != 1) || events.size() != expected.size()) return false;

  std::int64_t prior_event_seq = 0;
  std::string audit_run_id;
  for (std::size_t k = 0; k < events.size(); ++k) {
    const AuditEvent& e = events[k];
    const TicketTrailEntry& t = expected[k];
    if (e.event_seq <= prior_event_seq || !is_canonical_audit_event_at(std::string_view(e.event_at)) ||
        !whole_match(e.run_id, AUDIT_TOKEN_RE) || (!audit_run_id.empty() && e.run_id != audit_run_id))
      return false;
    const AuditEvent canonical{e.event_seq,        std::string(journal::to_text(t.event_type)),
                               e.event_at,         ticket.arm_id,
                               pending.attempt_id, e.run_id,
                               t.click_index,      t.click_kind,
                               t.locator_key,      std::nullopt,
                               std::nullopt,       std::nullopt,
                               std::nullopt,       std::nullopt,
                               std::nullopt,       std::nullopt};
    if (!(e == canonical)) return false;
    if (audit_run_id.empty()) audit_run_id = e.run_id;
    prior_event_seq = e.event_seq;
  }
  return true;
}

}  // namespace

bool ClickExecutor::evolution_execution_ticket_context_is_current(const TicketRef& ticket, std::int64_t index,
                                                                  const std::shared_ptr<pw::Page>& page) {
  return context_is_current(*core_, ticket, index, page);
}

bool ClickExecutor::evolution_execution_ticket_arm_is_current(const EvolutionExecutionTicket& ticket,
                                                              std::int64_t index) const {
  return arm_is_current(*core_, ticket, index);
}

bool ClickExecutor::click_evolution_execution_ticket(const std::string& locator) {
  const auto claim = core_->tickets->claim(locator);
  if (!claim) return false;
  const TicketRef ticket = claim->first;
  const std::int64_t index = claim->second;
  auto completion_seen = std::make_shared<std::atomic<bool>>(false);
  auto core = core_;

  const auto guarded_click = [core, ticket, index, locator](const std::shared_ptr<pw::Page>& page) {
    try {
      return core->tickets->claim_is_current(ticket, index) && context_is_current(*core, ticket, index, page) &&
             core->tickets->claim_is_current(ticket, index) && table::click_locator_on_page(page, locator);
    } catch (...) {
      return false;
    }
  };
  const auto page_task_completed = [core, ticket, index, completion_seen](const PageTaskOutcome<bool>& outcome,
                                                                          bool timed_out) {
    struct Seen {
      std::atomic<bool>& flag;
      ~Seen() { flag = true; }
    } seen{*completion_seen};
    const bool clicked = !outcome.error && outcome.value && *outcome.value;
    core->tickets->finish(ticket, index, clicked && !timed_out);
    if (clicked) core->controller->metrics.record_click();  // the click did happen on the page
  };
  const auto page_task_timed_out = [core, ticket] { core->tickets->cancel(ticket->ticket_id); };

  bool clicked = false;
  try {
    clicked = core_->controller->run_on_page<bool>(guarded_click, kTicketClickTimeoutSeconds, /*mutating=*/true,
                                                   page_task_completed, page_task_timed_out);
  } catch (const PageTaskTimeout&) {
    return false;  // cancelled; the completion callback finishes the claim when the task ends
  } catch (...) {
    clicked = false;
  }
  if (!*completion_seen) core_->tickets->finish(ticket, index, false);  // the task was never queued
  return clicked;
}

}  // namespace kvaro::execution
