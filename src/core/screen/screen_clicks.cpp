// Guarded clicks on calibrated points: the mouse fail-safe, the casino-window test
// before every click, and the named clicks of the calibration's chips and bet spots.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/screen/screen_capture.hpp"
#include "core/screen/screen_frame.hpp"

namespace kvaro {

void check_mouse_fail_safe(Platform& platform) {
  const std::optional<PointerPoint> pointer = platform.pointer_position();
  const std::optional<ScreenSize> size = platform.screen_size();
  if (!pointer || !size) throw MouseFailSafeError("Fail-safe: posição do ponteiro ou tamanho da tela indisponível");
  const bool left = pointer->x <= 0, top = pointer->y <= 0;
  const bool right = pointer->x >= size->width - 1, bottom = pointer->y >= size->height - 1;
  if ((left || right) && (top || bottom))
    throw MouseFailSafeError(
        fmt::format("Fail-safe acionado: ponteiro do mouse no canto da tela ({}, {})", pointer->x, pointer->y));
}

bool ScreenCapture::safe_click_at(const ClickPosition& pos, int clicks, double interval) {
  if (!mouse_available_) throw BetPlacementError("pyautogui não está instalado");
  if (!pos.is_valid()) throw BetPlacementError("Posição inválida: " + pos.name);
  // Read once: the window test below reads the same record through config().
  const bool guarded = config()->require_active_window;
  if (guarded && !check_window_active()) throw WindowNotActiveError(safety_mode_reason());
  try {
    for (int i = 0; i < clicks; ++i) {
      if (guarded && i > 0 && !check_window_active()) throw WindowNotActiveError("Janela perdeu foco durante operação");
      check_mouse_fail_safe(*platform_);
      platform_->click_at(pos.x, pos.y);
      if (interval > 0) std::this_thread::sleep_for(std::chrono::duration<double>(interval));
    }
  } catch (const WindowNotActiveError&) {
    throw;
  } catch (const std::exception& e) {
    screen_log()->error("Erro ao clicar em {}: {}", pos.name, e.what());
    throw BetPlacementError(std::string("Falha no clique: ") + e.what());
  }
  return true;
}

bool ScreenCapture::click_at(const ClickPosition& pos, int clicks, double interval) {
  try {
    return safe_click_at(pos, clicks, interval);
  } catch (...) {
    return false;
  }
}

bool ScreenCapture::click_chip(const std::string& chip) {
  const auto c = config();
  const ClickPosition* p = c->chips.find(chip);
  return p != nullptr && click_at(*p);
}

bool ScreenCapture::click_street(const std::string& street) {
  const auto c = config();
  const ClickPosition* p = c->double_streets.find(street);
  return p != nullptr && click_at(*p);
}

bool ScreenCapture::click_dozen(const std::string& dozen) {
  const auto c = config();
  const ClickPosition* p = c->dozens.find(dozen);
  return p != nullptr && click_at(*p);
}

bool ScreenCapture::click_confirm() { return click_at(config()->confirm_bet); }

bool ScreenCapture::click_clear() { return click_at(config()->clear_bet); }

}  // namespace kvaro
