#include "gui/browser_session/browser_display.hpp"

#include <array>
#include <limits>
#include <map>
#include <regex>
#include <set>

#include "core/playloop/bet_refusal.hpp"
#include "core/runtime/stop_reason.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/mission/confirmation_texts.hpp"
#include "reduvuze_ved/providers/provider_kind.hpp"

namespace kvaro::gui::browser_session {

namespace {

const std::string& message_of(const std::string& code) {
  const auto& table = CHROMIUM_MESSAGES();
  auto it = table.find(code);
  return it != table.end() ? it->second : table.at("operation_failed");
}

const std::string& message_of(RefusalCode code) { return message_of(std::string(to_text(code))); }

bool has_message(const std::string& code) { return CHROMIUM_MESSAGES().count(code) != 0; }

// The refusal a command's error stands for; none for an error that is no refusal (the
// window's own "browser_stop_failed") and for no error. The error arrives as text.
std::optional<RefusalCode> error_refusal(const std::string& error) {
  if (error.empty()) return std::nullopt;
  return refusal_code_from_text(error);
}

// The refusal the window shows: the command's error when there is one, else the
// status's own reason.
std::optional<RefusalCode> shown_refusal(const SessionStatus& status, const std::string& error) {
  return error.empty() ? status.reason_code.refusal() : error_refusal(error);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The detail of a blocked table: its missing capabilities or its detection code.
std::string detection_text(const SessionStatus& status) {
  if (!status.missing_capabilities.empty()) {
    std::vector<std::string> labels;
    std::set<std::string> seen;
    for (const std::string& key : status.missing_capabilities) {
      auto it = CHROMIUM_CAPABILITY_LABELS().find(key);
      std::string label = it != CHROMIUM_CAPABILITY_LABELS().end() ? it->second : "capacidade não validada";
      if (seen.insert(label).second) labels.push_back(std::move(label));
    }
    return "Mesa bloqueada - capacidades ausentes: " + join(labels, "; ") + ".";
  }
  auto it = CHROMIUM_DETECTION_MESSAGES().find(std::string(session::detection_code_text(status)));
  return "Mesa bloqueada - " +
         (it != CHROMIUM_DETECTION_MESSAGES().end() ? it->second : std::string("capacidades não validadas")) + ".";
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool is_pending_attempt_state(const std::optional<journal::AttemptState>& state) { return journal::is_pending(state); }

bool status_needs_settlement(const SessionStatus& status) {
  return mission_texts::needs_settlement({.attempt_state = status.attempt_state,
                                          .settlement_uncertain = status.settlement_uncertain,
                                          .previous_session_attempt = status.previous_session_attempt,
                                          .auto_no_effect = status.auto_no_effect});
}

std::string chromium_status_message(const SessionStatus& status, const std::string& error_in) {
  std::string error = error_in;
  const std::string reason(status.reason_code.text());
  const std::string code = error.empty() ? reason : error;
  if (const std::optional<StopReason> stop = stop_reason_from_text(code); stop && is_mission_limit(*stop))
    return message_of(code);
  if (status_needs_settlement(status)) {
    return std::string("Aguardando liquidação da aposta anterior — use Conferir aposta para liquidar; ") +
           (status.real_enabled ? "" : "apostas reais OFF. ") +
           "Tentativa confirmada ou conciliada; novas apostas bloqueadas até conciliação.";
  }
  const bool mission = !status.mission_id.empty();
  if (mission) {
    auto it = CHROMIUM_CONTINUING_MESSAGES().find(code);
    if (it != CHROMIUM_CONTINUING_MESSAGES().end()) return it->second;
  }
  if (auto it = CHROMIUM_DISPLAY_CODES().find(error); it != CHROMIUM_DISPLAY_CODES().end()) error = it->second;
  const std::optional<RefusalCode> shown = shown_refusal(status, error);
  if (std::optional<std::string> financial =
          mission_texts::financial_status(shown, std::string(session::provider_text(status)));
      financial && !financial->empty())
    return *financial;
  if (shown == RefusalCode::balance_below_plan)
    return bet_refusal_message(*shown, RefusalAmount(status.reserve), RefusalAmount(status.plan_total));
  if (!error.empty() && shown != RefusalCode::table_detection_failed) return message_of(error);
  if (is_pending_attempt_state(status.attempt_state)) return message_of(RefusalCode::attempt_reconciliation_required);
  if (status.detection_reason_code &&
      *status.detection_reason_code != session::DetectionAnswer(table::DetectionCode::ok))
    return detection_text(status);
  if (!error.empty()) return message_of(RefusalCode::table_detection_failed);
  if (has_message(reason)) return message_of(reason);
  if (status.reason_code == session::SessionCause::manual_reconciliation &&
      journal::is_reconciled(status.attempt_state))
    return "Conciliação registrada. Apostas reais OFF; novo ON explícito necessário.";
  if (status.closed) return "Sessão Chromium encerrada.";
  if (status.state == session::SessionState::stopped) return "Chromium parado.";
  if (mission && providers::is_watch_only_provider(status.provider) && !status.observation)
    return std::string(mission_texts::WATCH_ONLY_TEXT) + "; nenhuma aposta é feita nesta mesa.";
  if (!status.capability_map_sha256.empty())
    return "Mesa pronta - " + std::string(session::provider_text(status)) +
           " - capacidades validadas - 6 estrategias disponiveis.";
  return "Chromium aberto - escolha uma roleta e use Detectar mesa.";
}

ControlsLook controls_look(const SessionStatus& status, const std::string& error, bool busy,
                           bool observation_selected) {
  ControlsLook look;
  look.opened = status.state != session::SessionState::stopped;
  look.pending = is_pending_attempt_state(status.attempt_state) || status_needs_settlement(status);
  look.blocked =
      (!error.empty() && error_refusal(error) != RefusalCode::mission_not_active) || session::is_locked_out(status);
  look.ready = !status.capability_map_sha256.empty() && !status.closed;
  look.toggle_text = look.opened || busy ? "Parar Chromium" : "Abrir Chromium";
  look.toggle_fill = look.opened ? "danger" : "brass";
  look.toggle_text_color = look.opened ? "ivory" : "bg_dark";
  look.detect_enabled = look.opened && !busy && !status.closed;
  look.arm_text = status.real_enabled ? "Apostas reais ON" : "Apostas reais OFF";
  look.arm_text_color = status.real_enabled ? "warning" : "text2";
  look.arm_border_color = status.real_enabled ? "warning" : "hairline";
  look.arm_enabled = status.real_enabled || (look.ready && !look.pending && !look.blocked && !busy &&
                                             !status.observation && !observation_selected);
  look.observation_note_shown = status.observation && !status.mission_id.empty();
  look.reconcile_shown = look.pending;
  look.reconcile_enabled = look.pending && !busy;
  look.status_text = chromium_status_message(status, error);
  if (look.pending || shown_refusal(status, error) == RefusalCode::balance_unknown)
    look.status_color = "warning";
  else if (look.blocked)
    look.status_color = "danger";
  else
    look.status_color = "text2";
  return look;
}

std::string grouped_amount(const Decimal& value) {
  const std::string fixed = value.to_fixed(2);
  const bool negative = !fixed.empty() && fixed[0] == '-';
  const std::string body = negative ? fixed.substr(1) : fixed;
  const std::size_t dot = body.find('.');
  const std::string whole = body.substr(0, dot);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i != 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  return (negative ? "-" : "") + grouped + (dot == std::string::npos ? "" : body.substr(dot));
}

std::string bet_caps_text(const std::optional<std::pair<Decimal, Decimal>>& caps) {
  if (!caps) return "Teto por aposta: inválido; apostas reais recusadas";
  return "Teto por aposta: R$ " + grouped_amount(caps->first) + " por alvo / R$ " + grouped_amount(caps->second) +
         " no total";
}

std::string chromium_bet_caps_text(const CapsLabelFacts& facts) {
  if (!facts.session) return "Teto por aposta: aparece ao abrir o Chromium";
  if (!facts.engine) return "Teto por aposta: selecione as estratégias para ver os envelopes por nível";
  if (facts.mission && !facts.observation && facts.continuous) {
    if (!facts.provider_reads_balance)
      return "Teto por aposta: " + std::string(mission_texts::WATCH_ONLY_TEXT) + " — nenhuma aposta é feita";
    if (!facts.cap_override || is_none(*facts.cap_override))
      return "Teto por aposta: sem teto fixo — cada aposta só sai se couber no saldo da mesa";
    std::array<std::string, 2> shown{"—", "—"};
    if (const auto values = sequence_of(*facts.cap_override)) {
      for (std::size_t i = 0; i < 2 && i < values->size(); ++i)
        if (const std::optional<Decimal> amount = money((*values)[i])) shown[i] = "R$ " + grouped_amount(*amount);
    }
    return "Teto por aposta (configuração): " + shown[0] + " por alvo / " + shown[1] +
           " no total; o saldo da mesa decide o resto";
  }
  const std::vector<std::string> lines = facts.envelope_lines ? facts.envelope_lines() : std::vector<std::string>{};
  return "Teto por aposta — " + join(lines, "; ");
}

int chromium_collector_port(const char* value) {
  const std::string text = value ? value : "8780";
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_ascii_space(text[begin])) ++begin;
  while (end > begin && is_ascii_space(text[end - 1])) --end;
  bool negative = false;
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) negative = text[begin++] == '-';
  if (begin == end) return DEFAULT_COLLECTOR_PORT;
  long long number = 0;
  bool previous_digit = false, overflow = false;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c == '_') {
      // An underscore only between two digits.
      if (!previous_digit || i + 1 == end) return DEFAULT_COLLECTOR_PORT;
      previous_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return DEFAULT_COLLECTOR_PORT;
    previous_digit = true;
    if (number > 1'000'000) overflow = true;
    if (!overflow) number = number * 10 + (c - '0');
  }
  if (overflow || negative || number < 1 || number > 65535) return DEFAULT_COLLECTOR_PORT;
  return static_cast<int>(number);
}

std::optional<journal::Resolution> reconciliation_resolution(const std::string& typed) {
  using journal::Resolution;
  static const std::map<std::string, Resolution> words{
      {"EFEITO", Resolution::effect}, {"SEM_EFEITO", Resolution::no_effect}, {"INCONCLUSIVO", Resolution::unresolved}};
  auto it = words.find(typed);
  if (it == words.end()) return std::nullopt;
  return it->second;
}

std::string command_progress_text(const session::SessionCommand& command, bool packaged) {
  struct Progress {
    bool packaged;
    std::string operator()(const session::OpenBrowser&) const {
      return packaged ? "Abrindo Chromium... No primeiro uso o navegador é baixado (cerca de 190 MB) e pode levar "
                        "alguns minutos."
                      : "Abrindo Chromium...";
    }
    std::string operator()(const session::StopBrowser&) const { return "Parando Chromium..."; }
    std::string operator()(const session::DetectTable&) const { return "Detectando e validando mesa..."; }
    std::string operator()(const session::EnableReal&) const { return "Validando autorização da missão..."; }
    std::string operator()(const session::DisableReal&) const { return "Desligando apostas reais..."; }
    std::string operator()(const session::ReconcilePending&) const { return "Registrando conciliação..."; }
    std::string operator()(const session::ReconcileSettlement&) const { return "Liquidando tentativa conciliada..."; }
  };
  return std::visit(Progress{packaged}, command);
}

std::string user_text(const std::string& text) {
  static const std::regex code(R"(\s*\([a-z0-9]+(?:_[a-z0-9]+)+\))");
  return std::regex_replace(text, code, "");
}

}  // namespace kvaro::gui::browser_session
