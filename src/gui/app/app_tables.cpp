#include "gui/app/app_tables.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "core/playloop/bet_refusal.hpp"
#include "core/runtime/stop_reason.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "gui/app/theme.hpp"
#include "mission/mission_runner.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::gui {
namespace {

std::string trim_lower(std::string s) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(static_cast<unsigned char>(s[i]))) ++i;
  s.erase(0, i);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

AnnotatedMutex g_source_mutex;
RefusalSource g_source KVARO_GUARDED_BY(g_source_mutex);
bool g_source_taken KVARO_GUARDED_BY(g_source_mutex) = false;

std::string upper_first(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// The written texts of the bet path's refusal codes, in the codes' order.
std::vector<std::string> bet_refusal_texts() {
  std::vector<std::string> out;
  for (const RefusalCode code : all_refusal_codes())
    if (in_set(code, RefusalSet::BET_REFUSAL_CODES)) out.emplace_back(to_text(code));
  return out;
}

// What a strategy bets on, as its card says it.
std::string bet_description(StrategyKey strategy) {
  switch (strategy) {
    case StrategyKey::divu:
      return "Cores";
    case StrategyKey::rirudi:
      return "Alto/Baixo";
    case StrategyKey::reraza:
      return "Par/Ímpar";
    case StrategyKey::ardelo:
      return "Dúzias";
    case StrategyKey::rerive:
      return "Colunas";
    case StrategyKey::original:
      break;
  }
  return "D.Streets";
}

}  // namespace

bool parse_enable_flag(const char* value) {
  const std::string v = trim_lower(value ? value : "true");
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

bool ENABLE_REDUVUZE_VED() {
  static const bool flag = parse_enable_flag(std::getenv("ENABLE_REDUVUZE_VED"));
  return flag;
}

const std::vector<std::string>& STRAT_ORDER() {
  static const std::vector<std::string> order(STRATEGY_PRIORITY.begin(), STRATEGY_PRIORITY.end());
  return order;
}

const std::map<std::string, StrategyMeta>& STRAT_META() {
  static const std::map<std::string, StrategyMeta> meta = [] {
    std::map<std::string, StrategyMeta> out;
    for (StrategyKey strategy : STRATEGIES_BY_PRIORITY) {
      const std::string key(to_text(strategy));
      out.emplace(key,
                  StrategyMeta{"●", std::string(display_name(strategy)), bet_description(strategy), theme::C[key]});
    }
    return out;
  }();
  return meta;
}

std::string CARD_BG() { return theme::C["bg_card"]; }
std::string CARD_BG_SIGNAL() { return theme::C["card_signal"]; }
std::string CARD_BG_RECOVERY() { return theme::C["card_recovery"]; }

const std::map<std::string, double>& STRATEGY_MIN_BET() {
  static const std::map<std::string, double> t = [] {
    std::map<std::string, double> out;
    for (const StrategyRow& row : STRATEGY_TABLE) out.emplace(std::string(row.text), row.minimum_bet);
    return out;
  }();
  return t;
}

const std::map<std::string, std::string>& CHROMIUM_CONTINUING_MESSAGES() {
  static const std::map<std::string, std::string> m{
      {"insufficient_balance", "Saldo não cobre a última aposta — sinal ignorado; seguindo."},
      {"insufficient_balance_recovery", "Saldo não cobre a repetição — cai para a aposta normal; seguindo."},
      {"insufficient_balance_base",
       "Saldo não cobre a aposta normal agora — sinal ignorado; o saldo é conferido de novo na próxima rodada; "
       "seguindo."},
      {"repeat_target_unsupported", "Mesa sem clique repetido — aposta normal no lugar (ou sinal expirado); seguindo."},
      {"footer_not_ready", "Rodapé da mesa ainda com aposta ou ilegível — sinal ignorado, seguindo."},
  };
  return m;
}

const std::map<std::string, std::string>& CHROMIUM_DISPLAY_CODES() {
  static const std::map<std::string, std::string> m{{"insufficient_balance_recovery", "insufficient_balance"},
                                                    {"insufficient_balance_base", "insufficient_balance"}};
  return m;
}

const std::map<std::string, std::string>& CHROMIUM_DETECTION_MESSAGES() {
  static const std::map<std::string, std::string> m{
      {"table_not_found", "nenhuma mesa encontrada"},
      {"table_ambiguous", "mais de uma mesa ou frame encontrado"},
      {"table_not_in_front", "a mesa está numa aba que não está na frente"},
      {"provider_conflict", "provedor ambíguo"},
      {"snapshot_invalid", "evidência da mesa indisponível"},
      {"capability_invalid", "capacidades inválidas"},
      {"highlight_failed", "marcação temporária não validada"},
      {"page_missing", "página indisponível"},
      {"frame_missing", "frame indisponível"},
      {"viewport_changed", "dimensões da mesa alteradas"},
      {"fingerprint_changed", "estrutura da mesa alterada"},
      {"revalidation_failed", "revalidação da mesa falhou"},
      {"table_detection_failed", "não foi possível validar as capacidades"},
  };
  return m;
}

const std::map<std::string, std::string>& CHROMIUM_CAPABILITY_LABELS() {
  static const std::map<std::string, std::string> m{
      {"color.red", "vermelho"},
      {"color.black", "preto"},
      {"parity.even", "par"},
      {"parity.odd", "ímpar"},
      {"range.low", "1-18"},
      {"range.high", "19-36"},
      {"dozen.1", "1ª dúzia"},
      {"dozen.2", "2ª dúzia"},
      {"dozen.3", "3ª dúzia"},
      {"column.1", "1ª coluna"},
      {"column.2", "2ª coluna"},
      {"column.3", "3ª coluna"},
      {"street.4-9", "linha 4-9"},
      {"street.10-15", "linha 10-15"},
      {"street.16-21", "linha 16-21"},
      {"street.22-27", "linha 22-27"},
      {"street.28-33", "linha 28-33"},
      {"chip.5", "ficha R$5"},
      {"chip.5.00", "ficha R$5"},
      {"chip.25", "ficha R$25"},
      {"chip.25.00", "ficha R$25"},
      {"chip.125", "ficha R$125"},
      {"chip.125.00", "ficha R$125"},
      {"amount.5.00", "composição exata de R$5"},
      {"amount.30.00", "composição exata de R$30"},
      {"amount.180.00", "composição exata de R$180"},
      {"original.level.2", "Original nível 2"},
  };
  return m;
}

const RefusalSource& default_refusal_source() {
  static const RefusalSource source{bet_refusal_texts(),
                                    [](std::string_view code) { return bet_refusal_message(code); }};
  return source;
}

void set_refusal_source(RefusalSource source) {
  AnnotatedLock lock(g_source_mutex);
  if (g_source_taken) throw std::logic_error("refusal source set after the message table was built");
  g_source = std::move(source);
}

std::map<std::string, std::string> build_chromium_messages(const RefusalSource& source) {
  const auto message = source.message ? source.message : default_refusal_source().message;
  std::map<std::string, std::string> m;
  auto put = [&m](const std::string& code, std::string text) { m[code] = std::move(text); };
  auto put_code = [&put](RefusalCode code, std::string text) { put(std::string(to_text(code)), std::move(text)); };
  for (const std::string& code : source.codes) put(code, message(code));
  put_code(RefusalCode::attempt_auto_no_effect, upper_first(AUTO_NO_EFFECT_TEXT) + ".");
  put_code(RefusalCode::browser_not_open, "Abra o Chromium e escolha uma roleta.");
  put_code(RefusalCode::browser_start_failed, "Não foi possível abrir o Chromium.");
  put_code(RefusalCode::browser_download_failed,
           "Não foi possível baixar o navegador. Verifique a internet e clique em Abrir Chromium de novo.");
  // An integrity failure may be real tampering: the user is never told to exempt the
  // program from the antivirus, only what mends it and to report a repeat. The
  // system chromium is not downloaded again: it is checked anew by ./run.sh, which
  // pins it only while it is the system package's own.
#ifdef __linux__
  put_code(RefusalCode::browser_integrity_failed,
           "O Chromium do sistema não passou na verificação de integridade. Execute ./run.sh de novo para refazer a "
           "verificação; se repetir, reinstale o pacote (sudo apt-get install --reinstall chromium chromium-common) e "
           "informe o problema ao suporte do Kvaro.");
#else
  put_code(RefusalCode::browser_integrity_failed,
           "O navegador não passou na verificação de integridade. Clique em Abrir Chromium para baixá-lo de novo; "
           "se repetir, informe o problema ao suporte do Kvaro.");
#endif
  put_code(
      RefusalCode::browser_install_busy,
      "O navegador já está sendo preparado por outra janela do Kvaro. Aguarde e clique em Abrir Chromium de novo.");
  put_code(RefusalCode::browser_stop_failed, "Parada pendente; tente Parar Chromium novamente.");
  put_code(RefusalCode::table_not_ready, "Detecte a mesa antes de ligar apostas reais.");
  put_code(RefusalCode::mission_not_active, "Inicie a missão antes de ligar apostas reais. (mission_not_active)");
  for (const RefusalCode code :
       {RefusalCode::real_not_enabled, RefusalCode::spin_flow_not_live, RefusalCode::recommendation_changed})
    put_code(code, message(to_text(code)));
  put_code(RefusalCode::awaiting_reconciliation, "Aguardando conciliação. (awaiting_reconciliation)");
  put_code(RefusalCode::original_zero_waiting_funds,
           message(to_text(RefusalCode::original_zero_waiting_funds)) + "; missão continua.");
  put_code(RefusalCode::original_zero_consent_required,
           message(to_text(RefusalCode::original_zero_consent_required)) + ": autorize R$5 por alvo / R$25 total.");
  put_code(RefusalCode::observation_mission, "Missão em observação: apostas reais bloqueadas.");
  put_code(RefusalCode::journal_unavailable, "Registro de tentativas indisponível; apostas reais bloqueadas.");
  put_code(RefusalCode::disarm_failed, "Desarme não confirmado; operação bloqueada.");
  put_code(RefusalCode::attempt_reconciliation_required, "Conciliação manual obrigatória; apostas reais OFF.");
  put("settlement_uncertain", "Giro perdido: confira no cassino o resultado da aposta; apostas reais OFF.");
  put_code(RefusalCode::pending_attempt_mismatch, "A tentativa mudou; confira o status antes de conciliar.");
  put_code(RefusalCode::reconciliation_failed, "Não foi possível registrar a conciliação; operação bloqueada.");
  put_code(RefusalCode::session_changed, "Operação cancelada; a sessão mudou.");
  put_code(RefusalCode::session_closed, "Sessão Chromium encerrada.");
  put_code(RefusalCode::stop_loss, "Stop-loss atingido; apostas reais OFF.");
  put_code(RefusalCode::stop_win, "Stop-win atingido; apostas reais OFF.");
  put_code(RefusalCode::bankroll_limit, "Limite de banca atingido; apostas reais OFF.");
  put_code(RefusalCode::profit_lock, "Trava de lucro: lucro protegido; apostas reais OFF.");
  put_code(RefusalCode::daily_loss_cap, "Teto de perda diária atingido; apostas reais OFF.");
  put_code(RefusalCode::per_bet_cap_exceeded,
           "Aposta acima do teto da estratégia; missão continua. (per_bet_cap_exceeded)");
  put_code(RefusalCode::repeat_target_unsupported,
           "Aposta de recuperação exige clique repetido ainda não suportado nesta mesa; sessão encerrada.");
  put_code(RefusalCode::insufficient_balance, INSUFFICIENT_BALANCE_TEXT);
  put_code(RefusalCode::invalid_mission_limits, "Limites de risco inválidos para a missão.");
  put("operation_failed", "Operação Chromium indisponível; apostas reais bloqueadas.");
  put("worker_start_failed", "Não foi possível iniciar a operação; apostas reais bloqueadas.");
  put_code(RefusalCode::table_detection_failed, "Mesa bloqueada - não foi possível validar as capacidades.");
  put("storage_in_use", "Outro Kvaro já usa esta pasta do navegador; apostas reais bloqueadas.");
  put("storage_lock_failed", "Não foi possível travar a pasta do navegador; apostas reais bloqueadas.");
  return m;
}

const std::map<std::string, std::string>& CHROMIUM_MESSAGES() {
  static const std::map<std::string, std::string> table = [] {
    AnnotatedLock lock(g_source_mutex);
    g_source_taken = true;
    return build_chromium_messages(g_source.message ? g_source : default_refusal_source());
  }();
  return table;
}

}  // namespace kvaro::gui
