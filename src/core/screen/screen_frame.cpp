#include "core/screen/screen_frame.hpp"

#include <memory>
#include <mutex>
#include <optional>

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

const std::vector<std::pair<RefusalCode, std::string>>& BET_REFUSAL_TEXT() {
  static const std::vector<std::pair<RefusalCode, std::string>> table{
      {RefusalCode::balance_unknown, "Saldo não comprovado — aguardando leitura"},
      {RefusalCode::balance_below_plan, "Saldo abaixo do plano inteiro"},
      {RefusalCode::strategy_level_cap_exceeded, "Acima do limite da estratégia/nível"},
      {RefusalCode::strategy_level_not_authorized, "Estratégia/nível sem autorização"},
      {RefusalCode::journal_unavailable, "Diário de apostas indisponível"},
      {RefusalCode::session_loss_budget_exceeded,
       "Fora do orçamento de perda da sessão — volta à base no próximo sinal"},
      {RefusalCode::session_base_loss_budget_exceeded,
       "A base não cabe no orçamento de perda da sessão; nenhuma aposta desta estratégia rodará"},
      {RefusalCode::exposure_in_progress, "Aguardando liquidação da aposta anterior"},
      {RefusalCode::plan_not_composable, "Plano sem composição exata dentro do teto"},
      {RefusalCode::reserve_invalid, "Reserva inválida"},
      {RefusalCode::per_bet_cap_exceeded, "Teto da estratégia excedido"},
      {RefusalCode::original_zero_waiting_funds, "Aguardando saldo comprovado"},
      {RefusalCode::original_zero_consent_required, "Consentimento da Original ausente"},
      {RefusalCode::mission_not_active, "Missão não ativa"},
      {RefusalCode::real_not_enabled, "Consentimento real não ativo"},
      {RefusalCode::spin_flow_not_live, "Aguardando giro recente comprovado"},
      {RefusalCode::recommendation_changed, "Sinal expirado ou alterado"},
      {RefusalCode::operator_disarmed, "Apostas reais desligadas pelo operador"},
      {RefusalCode::insufficient_balance, "Saldo não cobre o plano — sinal ignorado, seguindo"},
      {RefusalCode::footer_not_ready, "Rodapé da mesa ainda com aposta ou ilegível — sinal ignorado, seguindo"},
      {RefusalCode::repeat_target_unsupported, "Repetição não suportada nesta mesa — sinal ignorado, seguindo"},
  };
  return table;
}

const std::string* bet_refusal_text(RefusalCode code) {
  static const std::map<RefusalCode, std::string> index(BET_REFUSAL_TEXT().begin(), BET_REFUSAL_TEXT().end());
  auto it = index.find(code);
  return it == index.end() ? nullptr : &it->second;
}

const std::string* bet_refusal_text(std::string_view code) {
  const std::optional<RefusalCode> known = refusal_code_from_text(code);
  return known ? bet_refusal_text(*known) : nullptr;
}

std::optional<RefusalCode> bet_refusal_of(std::string_view text) {
  const std::optional<RefusalCode> code = refusal_code_from_text(text);
  if (!code || !is_bet_refusal(*code)) return std::nullopt;
  return code;
}

}  // namespace kvaro
