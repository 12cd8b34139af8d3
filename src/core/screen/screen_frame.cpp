#include "core/screen/screen_frame.hpp"

#include <memory>
#include <mutex>

#include "core/platform/tesseract_api.hpp"
#include "core/runtime/optional_libs.hpp"
#include "core/runtime/paths.hpp"
#include "util/steady_clock.hpp"

namespace kvaro {

namespace {

std::once_flag g_once;
ScreenFrame g_frame;

void do_load(const std::filesystem::path& log_dir) {
  Logger* root = root_logger();
  if (!root->has_handlers()) {
    auto formatter = std::make_shared<const LogFormatter>(kCaptureLogFormat);
    auto file =
        std::make_shared<RotatingFileLogHandler>(log_dir / kCaptureLogFile, kCaptureLogMaxBytes, kCaptureLogBackups);
    file->set_formatter(formatter);
    auto console = std::make_shared<StreamLogHandler>(stderr);
    console->set_formatter(formatter);
    root->add_handler(file);
    root->add_handler(console);
    root->set_level(Level::Info);
  }
  // Touch the tables so they are built before any other thread reads them.
  (void)BET_REFUSAL_CODES();
  (void)CASINO_CHIP_DENOMS();
  ScreenFrame f;
  // XTest and our own image code are linked into the program.
  f.PYAUTOGUI_OK = true;
  f.PIL_OK = true;
  // On Linux the foreground window is read through the X server.
  f.WIN32_OK = true;
  // Each library logs its own degrade line when missing. Tesseract is found, not
  // loaded: the first read loads it.
  f.CV2_OK = opencv_library().available();
  f.EASYOCR_OK = tesseract_installed();
  g_frame = f;
}

}  // namespace

const ScreenFrame& load_screen_frame(const std::filesystem::path& log_dir) {
  std::call_once(g_once, [&] { do_load(log_dir); });
  return g_frame;
}

const ScreenFrame& screen_frame() {
  std::call_once(g_once, [] { do_load(paths().log_dir); });
  return g_frame;
}

Logger* screen_log() {
  static Logger* log = get_logger("core.screen_capture");
  return log;
}

double loop_clock() { return monotonic_seconds(); }

const std::vector<std::string>& CASINO_CHIP_DENOMS() {
  static const std::vector<std::string> denoms{"0.5", "1", "2.5", "5", "20", "50", "100", "500", "2000", "5000"};
  return denoms;
}

const std::vector<std::pair<std::string, std::string>>& BET_REFUSAL_TEXT() {
  static const std::vector<std::pair<std::string, std::string>> table{
      {"balance_unknown", "Saldo não comprovado — aguardando leitura"},
      {"balance_below_plan", "Saldo abaixo do plano inteiro"},
      {"strategy_level_cap_exceeded", "Acima do limite da estratégia/nível"},
      {"strategy_level_not_authorized", "Estratégia/nível sem autorização"},
      {"journal_unavailable", "Diário de apostas indisponível"},
      {"session_loss_budget_exceeded", "Fora do orçamento de perda da sessão — volta à base no próximo sinal"},
      {"session_base_loss_budget_exceeded",
       "A base não cabe no orçamento de perda da sessão; nenhuma aposta desta estratégia rodará"},
      {"exposure_in_progress", "Aguardando liquidação da aposta anterior"},
      {"plan_not_composable", "Plano sem composição exata dentro do teto"},
      {"reserve_invalid", "Reserva inválida"},
      {"per_bet_cap_exceeded", "Teto da estratégia excedido"},
      {"original_zero_waiting_funds", "Aguardando saldo comprovado"},
      {"original_zero_consent_required", "Consentimento da Original ausente"},
      {"mission_not_active", "Missão não ativa"},
      {"real_not_enabled", "Consentimento real não ativo"},
      {"spin_flow_not_live", "Aguardando giro recente comprovado"},
      {"recommendation_changed", "Sinal expirado ou alterado"},
      {"operator_disarmed", "Apostas reais desligadas pelo operador"},
      {"insufficient_balance", "Saldo não cobre o plano — sinal ignorado, seguindo"},
      {"footer_not_ready", "Rodapé da mesa ainda com aposta ou ilegível — sinal ignorado, seguindo"},
      {"repeat_target_unsupported", "Repetição não suportada nesta mesa — sinal ignorado, seguindo"},
  };
  return table;
}

const std::string* bet_refusal_text(const std::string& code) {
  static const std::map<std::string, std::string> index(BET_REFUSAL_TEXT().begin(), BET_REFUSAL_TEXT().end());
  auto it = index.find(code);
  return it == index.end() ? nullptr : &it->second;
}

const std::set<std::string>& BET_REFUSAL_CODES() {
  static const std::set<std::string> codes = [] {
    std::set<std::string> s;
    for (const auto& [code, text] : BET_REFUSAL_TEXT()) s.insert(code);
    for (const char* c : {"arm_creation_failed",
                          "attempt_auto_no_effect",
                          "attempt_reconciliation_required",
                          "awaiting_reconciliation",
                          "bankroll_limit",
                          "click_audit_failed",
                          "controller_click_rejected",
                          "controller_exception",
                          "daily_loss_cap",
                          "disarm_failed",
                          "execution_blocked",
                          "execution_exception",
                          "execution_failed",
                          "execution_interrupted",
                          "expected_invalid",
                          "fingerprint_changed",
                          "frame_changed",
                          "frame_missing",
                          "invalid_execution_mode",
                          "invalid_mission_limits",
                          "invalid_recommendation",
                          "journal_unavailable",
                          "journal_write_ambiguous",
                          "navigation",
                          "observation_mission",
                          "operator_disarmed",
                          "page_missing",
                          "plan_authorization_invalid",
                          "profit_lock",
                          "provider_map_unverified",
                          "repeat_target_unsupported",
                          "revalidation_failed",
                          "session_changed",
                          "session_closed",
                          "signal_already_submitted",
                          "stop_loss",
                          "stop_win",
                          "table_not_ready",
                          "viewport_changed"})
      s.insert(c);
    return s;
  }();
  return codes;
}

}  // namespace kvaro
