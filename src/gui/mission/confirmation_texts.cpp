#include "gui/mission/confirmation_texts.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/admission/admission_context.hpp"
#include "core/admission/strategy_policy.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/strategies/original_strategy.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "core/strategies/streak_signal_expiry.hpp"
#include "reduvuze_ved/providers/provider_kind.hpp"

namespace kvaro::gui::mission_texts {

namespace {

constexpr std::string_view NO_AMOUNT_TEXT = "saldo não comprovado";
// The strategy's display name; another text with its first letter in capitals.
std::string title(std::string_view key) {
  if (const auto strategy = strategy_key_from_text(key)) return std::string(display_name(*strategy));
  std::string out(key);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// The active keys in alphabetical order.
std::vector<std::string> sorted_keys(const StrategySet& active) {
  std::vector<std::string> keys;
  for (std::string_view k : active.keys()) keys.emplace_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

const CapEntry& plan_of(const AdmissionSettings& settings, std::string_view name, std::int64_t level) {
  const CapsTablePtr& plans = settings->strategy_level_plans;
  const CapEntry* plan = plans ? plans->find(name, level) : nullptr;
  if (plan == nullptr)
    throw std::out_of_range("sem plano para " + std::string(name) + " nível " + std::to_string(level));
  return *plan;
}

// The elements of a plan read as a sequence; `exact` asks for a pair.
std::vector<SettingValue> plan_items(const AdmissionSettings& settings, std::string_view name, std::int64_t level,
                                     bool exact) {
  std::optional<std::vector<SettingValue>> items = sequence_of(plan_of(settings, name, level));
  if (!items || (exact ? items->size() != 2 : items->size() < 2))
    throw std::invalid_argument("plano inválido para " + std::string(name) + " nível " + std::to_string(level));
  return std::move(*items);
}

// The Original's stake per double street at a level, from its fixed level values.
std::optional<Decimal> original_stake(std::int64_t level) {
  if (level < 0 || level >= static_cast<std::int64_t>(OriginalStrategy::LEVEL_VALUES.size()))
    throw std::out_of_range("nível da Original fora da tabela: " + std::to_string(level));
  return money(SettingValue{std::int64_t{OriginalStrategy::LEVEL_VALUES[static_cast<std::size_t>(level)]}}, true);
}

std::optional<Decimal> times_five(const std::optional<Decimal>& stake) {
  if (!stake) return std::nullopt;
  return *stake * Decimal(5);
}

std::string level_word(std::int64_t level) {
  return level == 0 ? std::string("base") : "recuperação " + std::to_string(level);
}

// `value` x the stop-loss fraction, rounded up to the cent.
Decimal ceiling_cent(const Decimal& value, double fraction) {
  return (value * Decimal::from_double(fraction)).quantize_exponent(-2, ROUND_CEILING);
}

// A finite decimal in plain digits without trailing zeros ("10", "12.5").
std::string plain(const Decimal& value) {
  std::string text = value.to_fixed(value.exponent() < 0 ? -value.exponent() : 0);
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace

double MissionEngine::base_unit(std::string_view key) const {
  for (std::size_t i = 0; i < STREAK_STRATEGIES.size(); ++i)
    if (names_strategy(key, STREAK_STRATEGIES[i])) return units[i];
  throw std::out_of_range("estratégia sem unidade base: " + std::string(key));
}

MissionEngine read_mission_engine(StrategyManager& manager) {
  MissionEngine engine;
  // with_lock holds the engine's mutex while the callback runs; the analysis does not
  // follow a lock into a callback, so the callback says so itself.
  manager.with_lock([&](StrategyManager& m) KVARO_NO_THREAD_SAFETY_ANALYSIS {
    for (std::size_t i = 0; i < STREAK_STRATEGIES.size(); ++i)
      engine.units[i] =
          dynamic_cast<const StreakSignalExpiry&>(m.strategy(to_text(STREAK_STRATEGIES[i]))).base_unit.load();
  });
  const std::shared_ptr<const EngineStatus> status = manager.status_snapshot();
  engine.active = manager.active_strategies();
  engine.original_level = status->original.max_level;
  engine.continuous = status->continuous_live;
  engine.stop_loss_fraction = status->stop_loss_pct;
  engine.original_zero = manager.has_original_zero();
  engine.bankroll = status->bankroll;
  engine.initial_bankroll = status->initial_bankroll;
  engine.bankroll_proven = manager.bankroll_proven();
  engine.stop_win_amount = status->stop_win_amount;
  engine.profit_lock_step = status->profit_lock_step;
  return engine;
}

// ---- stake and envelope lines ---------------------------------------------------

AdmissionSettings preview_settings(const MissionEngine& engine, const MissionSessionView* session, bool continuous) {
  if (session == nullptr) return standalone_settings(engine);
  return session->preview_mission_settings(PreviewRequest{
      .base_units = configured_units(engine),
      .original_recoveries = engine.original_level,
      .stop_loss_pct = engine.stop_loss_fraction,
      .continuous = continuous,
  });
}

std::string brl(const std::optional<Decimal>& value) {
  const std::optional<Decimal> amount = money(value);
  if (!amount) return std::string(NO_AMOUNT_TEXT);
  std::string text = amount->is_integral() ? amount->to_fixed(0) : amount->to_fixed(2);
  std::replace(text.begin(), text.end(), '.', ',');
  return "R$" + text;
}

std::string brl(const SettingValue& value) { return brl(money(value)); }

std::string brl(const Decimal& value) { return brl(std::optional<Decimal>(value)); }

std::vector<std::int64_t> _levels(const AdmissionSettings& settings, std::string_view name) {
  if (!names_strategy(name, StrategyKey::original)) return {0, 1};
  std::vector<std::int64_t> levels;
  for (std::int64_t level = 0; level <= settings->original_recoveries; ++level) levels.push_back(level);
  return levels;
}

std::string _plan_line(const AdmissionSettings& settings, std::string_view name) {
  const std::vector<SettingValue> base = plan_items(settings, name, 0, true);
  const std::optional<Decimal> per_target = money(base[0], true);
  const std::optional<Decimal> base_total = money(base[1], true);
  if (!names_strategy(name, StrategyKey::original)) {
    const std::vector<SettingValue> recovery = plan_items(settings, name, 1, false);
    return title(name) + ": base " + brl(base_total) + " · recuperação " + brl(money(recovery[1], true));
  }
  std::string line = "Original: base " + brl(base_total) + " (5×" + brl(per_target) + ")";
  for (std::int64_t level = 1; level <= settings->original_recoveries; ++level) {
    const std::optional<Decimal> stake = original_stake(level);
    line += " · recuperação " + std::to_string(level) + " = " + brl(times_five(stake)) + " (5×" + brl(stake) + ")";
  }
  if (settings->original_recoveries == 0) {
    line += "\nOriginal sem recuperação: " + brl(per_target) + " por alvo / " + brl(base_total) +
            " total; sem reserva de Nv1/Nv2.";
  }
  return line;
}

std::vector<std::string> envelope_lines(const MissionEngine& engine, const MissionSessionView* session,
                                        const std::optional<Decimal>& balance,
                                        const std::optional<AdmissionSettings>& settings) {
  const AdmissionSettings chosen = settings ? *settings
                                   : session != nullptr && !session->mission_id().empty()
                                       ? session->admission_settings()
                                       : preview_settings(engine, session);
  std::vector<std::string> lines;
  for (const std::string& key : sorted_keys(engine.active)) {
    for (std::int64_t level : _levels(chosen, key)) {
      const std::optional<CapPair> caps = effective_caps(chosen, key, level, balance);
      const std::string label = title(key) + " " + level_word(level);
      if (!caps || caps->per_target.is_zero() || caps->total.is_zero()) {
        lines.push_back(label + ": envelope inválido; nível recusado");
      } else {
        lines.push_back(label + ": " + brl(caps->per_target) + " por alvo / " + brl(caps->total) + " total");
      }
    }
  }
  return lines;
}

std::pair<Decimal, std::string> _largest_stake(const MissionEngine& engine, const AdmissionSettings& settings) {
  std::pair<Decimal, std::string> best{Decimal(0), ""};
  const auto offer = [&](const std::optional<Decimal>& amount, std::string label) {
    if (amount && *amount > best.first) best = {*amount, std::move(label)};
  };
  for (const std::string& key : sorted_keys(engine.active)) {
    if (names_strategy(key, StrategyKey::original)) {
      for (std::int64_t level = 0; level <= settings->original_recoveries; ++level)
        offer(times_five(original_stake(level)), "Original " + level_word(level));
      continue;
    }
    offer(money(plan_items(settings, key, 0, false)[1], true), title(key) + " base");
    offer(money(plan_items(settings, key, 1, false)[1], true), title(key) + " recuperação");
  }
  return best;
}

// ---- stop-loss ------------------------------------------------------------------

std::optional<Decimal> mission_stop_loss(const MissionEngine& engine, const SettingValue& bankroll) {
  if (std::holds_alternative<std::monostate>(bankroll) || engine.original_zero) return std::nullopt;
  return ceiling_cent(decimal_of_text(bankroll), engine.stop_loss_fraction);
}

std::pair<std::string, std::string> _stop_loss_text(const MissionEngine& engine, const std::optional<Decimal>& balance,
                                                    bool proven, bool current) {
  if (engine.original_zero) {
    if (proven) {
      if (!balance) throw std::invalid_argument("saldo comprovado sem valor");
      const std::string figure = brl(ceiling_cent(*balance, engine.stop_loss_fraction));
      return {"stop-loss de " + figure, figure};
    }
    const std::string percent = plain(Decimal::from_double(engine.stop_loss_fraction) * Decimal(100));
    return {"stop-loss de " + percent + "% do saldo comprovado da mesa (saldo não comprovado)", "esse valor"};
  }
  const std::optional<Decimal> anchor =
      current ? money(SettingValue{engine.initial_bankroll.value_or(engine.bankroll)}) : money(balance);
  if (!anchor || *anchor <= Decimal(0)) return {"stop-loss: saldo não comprovado", "o valor do stop-loss"};
  const std::string figure = brl(mission_stop_loss(engine, SettingValue{*anchor}));
  if (proven || (current && engine.bankroll_proven)) return {"stop-loss de " + figure, figure};
  return {
      "stop-loss de até " + figure + " (saldo não comprovado: valor máximo, recalculado sobre o 1º saldo lido da mesa)",
      "esse valor"};
}

std::string _stop_loss_line(const MissionEngine& engine, const AdmissionSettings& settings,
                            const std::optional<Decimal>& balance, bool proven, bool current) {
  const auto [heading, amount] = _stop_loss_text(engine, balance, proven, current);
  std::string line = "• " + heading + ": a sessão termina quando a perda realizada chegar a " + amount;
  const auto [largest, label] = _largest_stake(engine, settings);
  if (largest > Decimal(0)) {
    line += "; a aposta em andamento pode passar desse valor em até " + brl(largest) +
            " (maior aposta das estratégias ativas: " + label + ")";
  }
  return line + ";";
}

// ---- the confirmation -------------------------------------------------------------

bool provider_reads_balance(const MissionSessionView* session) {
  if (session == nullptr) return true;
  std::string provider;
  try {
    provider = session->provider();
  } catch (...) {
    return true;  // a status that cannot be read: in doubt, a reader
  }
  if (provider.empty()) return true;
  return providers::has_footer_reader(provider);
}

std::optional<std::string> financial_status(std::optional<RefusalCode> reason, std::string_view provider) {
  static constexpr std::array<std::pair<RefusalCode, std::string_view>, 7> FINANCIAL_STATUS{{
      {RefusalCode::balance_unknown, "Saldo não comprovado — aguardando leitura"},
      {RefusalCode::strategy_level_cap_exceeded, "Acima do limite da estratégia/nível"},
      {RefusalCode::strategy_level_not_authorized, "Estratégia/nível sem autorização"},
      {RefusalCode::session_loss_budget_exceeded,
       "Fora do orçamento de perda da sessão — volta à base no próximo sinal"},
      {RefusalCode::session_base_loss_budget_exceeded,
       "A base não cabe no orçamento de perda da sessão; nenhuma aposta desta estratégia rodará"},
      {RefusalCode::exposure_in_progress, "Aguardando liquidação da aposta anterior"},
      {RefusalCode::journal_unavailable, "Diário de apostas indisponível"},
  }};
  if (!reason) return std::nullopt;
  if (*reason == RefusalCode::balance_unknown && providers::is_watch_only_provider(provider)) {
    return fmt::format(
        "{}: leitor de saldo indisponível neste provedor; nenhuma aposta é feita nesta mesa "
        "(balance_unknown).",
        WATCH_ONLY_TEXT);
  }
  for (const auto& [code, text] : FINANCIAL_STATUS)
    if (code == *reason) return std::string(text) + " (" + std::string(to_text(code)) + ")";
  return std::nullopt;
}

bool needs_settlement(const AttemptSettlement& status) {
  using journal::AttemptState;
  const std::optional<AttemptState>& state = status.attempt_state;
  if (status.settlement_uncertain && state == AttemptState::confirmed) return true;
  // Confirmed or reconciled: waits for its number (settled is done).
  const bool settling = state == AttemptState::confirmed || journal::is_reconciled(state);
  return settling && (state != AttemptState::confirmed || status.previous_session_attempt) && !status.auto_no_effect;
}

namespace {

// The explicit cap line's two figures: the first item per target, the last of
// the first two as the total; an item with no value reads "sem limite".
std::string cap_override_line(const CapEntry& cap_override) {
  const std::optional<std::vector<SettingValue>> items = sequence_of(cap_override);
  if (!items || items->empty()) throw std::invalid_argument("teto explícito da configuração ilegível");
  const auto figure = [](const SettingValue& v) {
    return std::holds_alternative<std::monostate>(v) ? std::string("sem limite") : brl(money(v, true));
  };
  const std::string per_target = figure((*items)[0]);
  const std::string total = figure((*items)[std::min<std::size_t>(items->size(), 2) - 1]);
  return "Teto explícito da configuração: " + per_target + " por alvo / " + total +
         " total; apostas acima dele são recusadas.";
}

}  // namespace

std::string confirmation_text(const MissionEngine& engine, const AdmissionSettings& settings,
                              const MissionSessionView* session, const ConfirmationInputs& inputs) {
  const std::vector<std::string> keys = sorted_keys(engine.active);
  validate_mission_policy(settings.replace([](AdmissionSettingsFields& f) {
    f.original_recoveries = std::min<std::int64_t>(f.original_recoveries, 1);
  }),
                          std::set<std::string>(keys.begin(), keys.end()));

  SettingValue offered = inputs.balance;
  std::optional<std::string> source = inputs.source;
  if (inputs.current && engine.bankroll_proven) {
    offered = engine.bankroll;
    source = std::string(TABLE_BALANCE_SOURCE);
  }
  const std::optional<Decimal> balance = money(offered);
  const bool proven = balance && source == TABLE_BALANCE_SOURCE;

  std::vector<std::string> lines;
  lines.emplace_back("O app vai clicar com DINHEIRO REAL na mesa detectada.");
  // The table the clicks go to (the one in front when it was detected), named as its
  // page shows it to the user, with its provider and identity as a second hint.
  if (const std::string table = session && session->table_name ? session->table_name() : std::string(); !table.empty())
    lines.push_back("Mesa: " + table + ".");
  lines.push_back(proven ? "Saldo comprovado: " + brl(balance) + "." : "Saldo não comprovado — aguardando leitura.");
  std::string names;
  for (const std::string& key : keys) names += (names.empty() ? "" : ", ") + key;
  lines.push_back("Estratégias: " + names + ".");
  lines.emplace_back("Esta é a única confirmação desta sessão.");
  for (const std::string& key : keys) lines.push_back(_plan_line(settings, key));
  if (provider_reads_balance(session)) {
    lines.emplace_back(
        "Cada aposta só sai se couber no saldo da mesa; sem saldo para a repetição, faz a aposta normal no lugar.");
  } else {
    lines.push_back(std::string(WATCH_ONLY_TEXT) +
                    ": nenhuma aposta é feita nesta mesa; a missão segue acompanhando os giros.");
  }
  if (!is_none(settings->cap_override)) lines.push_back(cap_override_line(settings->cap_override));
  lines.emplace_back("A sessão só termina por:");
  lines.push_back(_stop_loss_line(engine, settings, balance, proven, inputs.current));
  lines.push_back("• meta de " + brl(SettingValue{engine.stop_win_amount}) + ";");
  if (const std::optional<Decimal> cap = money(inputs.daily_loss_cap, true))
    lines.push_back("• teto de perda diária de " + brl(cap) + ";");
  lines.emplace_back("• saldo insuficiente para a aposta normal;");
  lines.emplace_back("• Parar.");
  lines.emplace_back(
      "Por segurança, também encerram ou pausam a sessão: aposta incerta (Conferir aposta); recarga da mesa.");
  lines.emplace_back("Ligar as apostas reais?");

  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

MissionConfirmation mission_confirmation(const MissionEngine& engine, const MissionSessionView* session,
                                         const ConfirmationInputs& inputs) {
  const bool running = inputs.current && session != nullptr && !session->mission_id().empty();
  AdmissionSettings settings = running ? session->admission_settings() : preview_settings(engine, session, true);
  std::string text = confirmation_text(engine, settings, session, inputs);
  return MissionConfirmation{std::move(text), std::move(settings)};
}

}  // namespace kvaro::gui::mission_texts
