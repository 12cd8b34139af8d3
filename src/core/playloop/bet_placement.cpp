// Screen-mode bet placement: the mouse with its fail-safe, the two click executors and
// the six strategy placements.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/playloop/auto_player.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "util/pynum.hpp"
#include "util/wall_clock.hpp"

namespace kvaro {

namespace {

double placement_wall_seconds() { return time_now(); }

// A failure inside a placement, with the text that follows the method's prefix.
class PlacementFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

struct AutoPlayer::SingleTarget {
  const char* word;
  ClickPosition CalibrationConfig::*when_word;
  ClickPosition CalibrationConfig::*otherwise;
  StrategyKey strategy;
};

ChipSet calibrated_chips(const CalibrationConfig& config) {
  ChipSet chips{.values = {}, .base_chip = config.bet_chip, .max_clicks = config.max_chip_clicks};
  for (const auto& [name, pos] : config.chips.entries())
    if (pos.is_valid()) chips.values.push_back(name);
  return chips;
}

// ---- mouse ---------------------------------------------------------------------------------------

void AutoPlayer::mouse_click(int x, int y, bool target) {
  if (!mouse_available_) throw BetPlacementError("pyautogui não está instalado");
  check_mouse_fail_safe(platform_);
  if (target) ++target_clicks_made_;
  platform_.click_at(x, y);
}

void AutoPlayer::pace(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

void AutoPlayer::ensure_window_for_clicks() {
  if (!capture_.check_window_active()) throw WindowNotActiveError("Janela perdeu foco durante operação");
}

// ---- executors --------------------------------------------------------------------------------------

namespace {

bool chips_calibrated(const CalibrationConfig& config, const ChipSequence& sequence) {
  for (const auto& [name, count] : sequence) {
    const ClickPosition* chip = config.chips.find(name);
    if (chip == nullptr || !chip->is_valid()) {
      screen_log()->error("Ficha R${} não calibrada — aposta abortada (evita aposta parcial)", name);
      return false;
    }
  }
  return true;
}

}  // namespace

bool AutoPlayer::execute_chip_clicks(const ChipSequence& sequence, const ClickPosition& position) {
  const auto config = capture_.config();
  if (!chips_calibrated(*config, sequence)) return false;
  for (const auto& [name, count] : sequence) {
    const ClickPosition& chip = *config->chips.find(name);
    ensure_window_for_clicks();
    mouse_click(chip.x, chip.y);
    pace(kChipWaitSingleS);
    if (count > 0) ensure_window_for_clicks();
    for (std::int64_t i = 0; i < count; ++i) {
      mouse_click(position.x, position.y, true);
      pace(kTargetWaitS);
    }
  }
  return true;
}

bool AutoPlayer::place_on_positions(const ChipSequence& sequence,
                                    const std::vector<std::optional<ClickPosition>>& positions) {
  std::vector<ClickPosition> usable;
  for (const auto& p : positions)
    if (p && p->is_valid()) usable.push_back(*p);
  if (usable.empty()) {
    screen_log()->warning("Nenhuma posição válida para apostar");
    return false;
  }
  if (usable.size() < positions.size()) {
    screen_log()->error(
        "Aposta abortada (evita aposta parcial): apenas {} de {} posições estão calibradas/válidas. Ajuste a "
        "calibração.",
        usable.size(), positions.size());
    return false;
  }
  const auto config = capture_.config();
  if (!chips_calibrated(*config, sequence)) return false;
  for (const auto& [name, count] : sequence) {
    const ClickPosition& chip = *config->chips.find(name);
    ensure_window_for_clicks();
    mouse_click(chip.x, chip.y);
    pace(kChipWaitMultiS);
    if (count <= 0) continue;
    for (const ClickPosition& target : usable) {
      ensure_window_for_clicks();
      for (std::int64_t i = 0; i < count; ++i) {
        mouse_click(target.x, target.y, true);
        pace(kTargetWaitS);
      }
    }
  }
  return true;
}

// ---- retry wrapper -------------------------------------------------------------------------------------

PlacementOutcome AutoPlayer::safe_bet_execute(const std::function<PlacementOutcome()>& placement, int max_retries) {
  const int attempts = max_retries + 1;
  for (int n = 1; n <= attempts; ++n) {
    const bool more = n < attempts;
    target_clicks_made_ = 0;
    std::string error;
    PlacementOutcome outcome = PlacementOutcome::refused;
    bool threw = false;
    try {
      outcome = placement();
    } catch (const std::exception& e) {
      threw = true;
      error = e.what();
    } catch (...) {
      threw = true;
      error = "erro desconhecido";
    }
    if (!threw && outcome == PlacementOutcome::placed) return PlacementOutcome::placed;
    if (outcome == PlacementOutcome::partial || (threw && target_clicks_made_ > 0)) {
      screen_log()->error(
          "Tentativa {} interrompida após cliques na mesa — sem nova tentativa (fichas podem estar na mesa)", n);
      return PlacementOutcome::partial;
    }
    if (threw) {
      if (more)
        screen_log()->warning("Erro tentativa {}: {}, retry em 200ms...", n, error);
      else
        screen_log()->error("Falha definitiva após {} tentativas: {}", n, error);
    } else if (more) {
      screen_log()->warning("Tentativa {} falhou, retry em 200ms...", n);
    }
    if (more) pace(kRetryWaitS);
  }
  return PlacementOutcome::refused;
}

// ---- placements ---------------------------------------------------------------------------------------

namespace {

std::vector<int> section_list(const Recommendation& rec) {
  return {rec.sections.begin(), rec.sections.begin() + std::clamp(rec.section_count, 0, 3)};
}

}  // namespace

PlacementOutcome AutoPlayer::place_screen_bet(const Recommendation& rec, double bet_size) {
  const std::string chance(rec.target_chance);
  switch (rec.strategy) {
    case StrategyKey::divu:
      return place_divu_bet(chance.empty() ? "red" : chance, bet_size);
    case StrategyKey::rirudi:
      return place_rirudi_bet(chance.empty() ? "low" : chance, bet_size);
    case StrategyKey::reraza:
      return place_reraza_bet(chance.empty() ? "even" : chance, bet_size);
    case StrategyKey::original:
      return place_original_bet(rec.level, bet_size);
    case StrategyKey::ardelo:
      return place_ardelo_bet(section_list(rec), rec.per_target, bet_size);
    case StrategyKey::rerive:
      return place_rerive_bet(section_list(rec), rec.per_target, bet_size);
  }
  // Only a value outside the table reaches here; it has no key text.
  screen_log()->warning("Estratégia desconhecida: {}", static_cast<int>(rec.strategy));
  return PlacementOutcome::refused;
}

void AutoPlayer::click_clear_if_calibrated(const CalibrationConfig& config) {
  if (!config.clear_bet.is_valid()) {
    screen_log()->warning("Botão LIMPAR não calibrado — clique de limpar ignorado");
    return;
  }
  mouse_click(config.clear_bet.x, config.clear_bet.y);
  pace(kClearPauseS);
}

void AutoPlayer::clear_after_partial() {
  try {
    const auto config = capture_.config();
    if (!config->clear_bet.is_valid()) {
      screen_log()->warning("Botão LIMPAR não calibrado — fichas da aposta interrompida não foram limpas");
      return;
    }
    if (!capture_.check_window_active()) {
      screen_log()->warning("Janela do cassino fora de foco — fichas da aposta interrompida não foram limpas");
      return;
    }
    mouse_click(config->clear_bet.x, config->clear_bet.y);
    screen_log()->info("Clique em LIMPAR após aposta interrompida");
  } catch (const std::exception& e) {
    screen_log()->error("Falha ao limpar a mesa após aposta interrompida: {}", e.what());
  }
}

void AutoPlayer::report_placed(StrategyKey strategy, double amount, const std::string& line) {
  const std::string callback_key(to_text(strategy));
  // The chips are on the table: nothing after this point may turn the bet into a failure.
  try {
    if (on_bet_placed) on_bet_placed(strategy, amount);
  } catch (const std::exception& e) {
    screen_log()->error("Aposta {} colocada, mas o aviso à janela falhou: {}", callback_key, e.what());
  } catch (...) {
    screen_log()->error("Aposta {} colocada, mas o aviso à janela falhou", callback_key);
  }
  try {
    screen_log()->info("{}", line);
  } catch (...) {
    // Logging itself failed; the bet is placed and nothing may turn it into a failure.
  }
}

PlacementOutcome AutoPlayer::failed_placement(const std::string& prefix, const std::string& what) {
  try {
    screen_log()->error("{}{}", prefix, what);
  } catch (...) {
    // Logging itself failed; the outcome below does not depend on it.
  }
  return target_clicks_made_ > 0 ? PlacementOutcome::partial : PlacementOutcome::refused;
}

PlacementOutcome AutoPlayer::place_single(const SingleTarget& t, const std::string& target, double bet_amount) {
  if (!mouse_available_) throw BetPlacementError("pyautogui não disponível");
  target_clicks_made_ = 0;
  const double start = placement_wall_seconds();
  const std::string_view display = display_name(t.strategy);
  const std::string prefix = "Erro aposta " + std::string(display) + ": ";
  try {
    if (!check_safety()) return PlacementOutcome::refused;
    const auto config = capture_.config();
    const ChipSequence sequence = calculate_chip_sequence(calibrated_chips(*config), bet_amount);
    if (sequence.empty()) throw PlacementFailure("Nenhuma ficha calibrada disponível");
    const ClickPosition& point = target == t.word ? (*config).*(t.when_word) : (*config).*(t.otherwise);
    if (!point.is_valid()) throw PlacementFailure("Posição " + target + " não calibrada");
    click_clear_if_calibrated(*config);
    if (!execute_chip_clicks(sequence, point)) throw PlacementFailure("ficha não calibrada — aposta não realizada");
  } catch (const std::exception& e) {
    return failed_placement(prefix, e.what());
  }
  const double elapsed_ms = (placement_wall_seconds() - start) * 1000.0;
  report_placed(
      t.strategy, bet_amount,
      fmt::format("Aposta {} ({}) executada: R${} [{:.0f}ms]", display, target, py_float_repr(bet_amount), elapsed_ms));
  return PlacementOutcome::placed;
}

PlacementOutcome AutoPlayer::place_divu_bet(const std::string& target_color, double bet_amount) {
  static const SingleTarget t{"red", &CalibrationConfig::red_position, &CalibrationConfig::black_position,
                              StrategyKey::divu};
  return place_single(t, target_color, bet_amount);
}

PlacementOutcome AutoPlayer::place_rirudi_bet(const std::string& target_block, double bet_amount) {
  static const SingleTarget t{"low", &CalibrationConfig::low_position, &CalibrationConfig::high_position,
                              StrategyKey::rirudi};
  return place_single(t, target_block, bet_amount);
}

PlacementOutcome AutoPlayer::place_reraza_bet(const std::string& target_parity, double bet_amount) {
  static const SingleTarget t{"even", &CalibrationConfig::even_position, &CalibrationConfig::odd_position,
                              StrategyKey::reraza};
  return place_single(t, target_parity, bet_amount);
}

PlacementOutcome AutoPlayer::place_sections(StrategyKey strategy, const PositionMap& map,
                                            const std::vector<int>& sections, const std::array<const char*, 3>& keys,
                                            double per_target, std::optional<double> expected_total) {
  const std::string display(display_name(strategy));
  if (!total_is_coherent(display, per_target, static_cast<std::int64_t>(sections.size()), expected_total))
    return PlacementOutcome::refused;
  if (!mouse_available_) throw BetPlacementError("pyautogui não disponível");
  target_clicks_made_ = 0;
  const double start = placement_wall_seconds();
  const std::string prefix = "Erro aposta " + display + ": ";
  const double total = per_target * static_cast<double>(sections.size());
  try {
    if (!check_safety()) return PlacementOutcome::refused;
    const auto config = capture_.config();
    const ChipSequence sequence = calculate_chip_sequence(calibrated_chips(*config), per_target);
    if (sequence.empty()) throw PlacementFailure("Nenhuma ficha calibrada disponível");
    click_clear_if_calibrated(*config);
    std::vector<std::optional<ClickPosition>> points;
    for (int s : sections) {
      if (s < 1 || s > 3) continue;
      const ClickPosition* p = map.find(keys[static_cast<std::size_t>(s - 1)]);
      points.push_back(p ? std::optional<ClickPosition>(*p) : std::nullopt);
    }
    if (!place_on_positions(sequence, points)) throw PlacementFailure("ficha não calibrada — aposta não realizada");
  } catch (const std::exception& e) {
    return failed_placement(prefix, e.what());
  }
  const double elapsed_ms = (placement_wall_seconds() - start) * 1000.0;
  report_placed(strategy, total,
                fmt::format("Aposta {} executada: R${} [{:.0f}ms]", display, py_float_repr(total), elapsed_ms));
  return PlacementOutcome::placed;
}

PlacementOutcome AutoPlayer::place_ardelo_bet(const std::vector<int>& dozens, double bet_per_dozen,
                                              std::optional<double> expected_total) {
  // The map is read from the calibration in force; keep that snapshot alive for the call.
  const auto config = capture_.config();
  return place_sections(StrategyKey::ardelo, config->dozens, dozens, {"1-12", "13-24", "25-36"}, bet_per_dozen,
                        expected_total);
}

PlacementOutcome AutoPlayer::place_rerive_bet(const std::vector<int>& columns, double bet_per_column,
                                              std::optional<double> expected_total) {
  const auto config = capture_.config();
  return place_sections(StrategyKey::rerive, config->columns, columns, {"col_1", "col_2", "col_3"}, bet_per_column,
                        expected_total);
}

PlacementOutcome AutoPlayer::place_original_bet(int level, std::optional<double> expected_stake) {
  if (!mouse_available_) throw BetPlacementError("pyautogui não disponível");
  if (level < 0 || level >= static_cast<int>(kOriginalLevelValues.size())) {
    screen_log()->error("Aposta Original recusada: nível inválido {}", level);
    return PlacementOutcome::refused;
  }
  const int per_street = kOriginalLevelValues[static_cast<std::size_t>(level)];
  const int total = per_street * 5;
  // The stake reserved in the ledger must be the stake clicked.
  if (expected_stake && std::fabs(*expected_stake - total) > 0.005) {
    screen_log()->error("Aposta Original recusada: valor reservado R${} difere de 5 x R${} do nível {}",
                        py_float_repr(*expected_stake), per_street, level);
    return PlacementOutcome::refused;
  }
  target_clicks_made_ = 0;
  const double start = placement_wall_seconds();
  try {
    if (!check_safety()) return PlacementOutcome::refused;
    const auto config = capture_.config();
    const ChipSequence sequence = calculate_chip_sequence(calibrated_chips(*config), per_street);
    if (sequence.empty()) throw PlacementFailure("Nenhuma ficha calibrada disponível");
    click_clear_if_calibrated(*config);
    std::vector<std::optional<ClickPosition>> points;
    for (const char* key : {"4-9", "10-15", "16-21", "22-27", "28-33"}) {
      const ClickPosition* p = config->double_streets.find(key);
      points.push_back(p ? std::optional<ClickPosition>(*p) : std::nullopt);
    }
    if (!place_on_positions(sequence, points)) throw PlacementFailure("ficha não calibrada — aposta não realizada");
  } catch (const std::exception& e) {
    return failed_placement("Erro aposta Original: ", e.what());
  }
  const double elapsed_ms = (placement_wall_seconds() - start) * 1000.0;
  report_placed(StrategyKey::original, total,
                fmt::format("Aposta Original executada: R${} [{:.0f}ms]", total, elapsed_ms));
  return PlacementOutcome::placed;
}

}  // namespace kvaro
