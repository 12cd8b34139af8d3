#pragma once
// Constants and read-only tables of the main window: splash timings, the browser-mode
// switch and the availability of the optional groups, the strategy presentation, and
// the texts with which the window explains refusals, detections and capabilities.
//
// Thread contract: every table is built once, on first use, and is read-only afterwards;
// any thread may read them. The first use comes from the main thread before the window
// exists (KvaroApp's constructor touches every table).
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gui/brand.hpp"

namespace kvaro::gui {

inline constexpr int SPLASH_EMBLEM_W = 200;
inline constexpr int SPLASH_IGNITE_MS = 900;
inline constexpr int SPLASH_BREATHE_MS = 2600;
inline constexpr int SPLASH_HOLD_MS = 300;

// ENABLE_REDUVUZE_VED: "true" when unset; after trimming and lower-casing only "1",
// "true", "yes" and "on" count as true. Read from the environment once.
bool parse_enable_flag(const char* value);
bool ENABLE_REDUVUZE_VED();
// The browser session is linked in, and so is the image-based auto-calibration.
inline constexpr bool REDUVUZE_VED_AVAILABLE = true;
inline constexpr bool AUTO_CALIB_AVAILABLE = true;
// The server-stored settings and the shared recognition templates are built and tested
// but switched off: no setting of this build turns them on.
inline constexpr bool ENABLE_CLOUD_SETTINGS_SYNC = false;
inline constexpr bool ENABLE_CLOUD_TEMPLATE_SYNC = false;
// Browser mode is offered only when both hold.
inline bool browser_mode_offered() { return ENABLE_REDUVUZE_VED() && REDUVUZE_VED_AVAILABLE; }

struct StrategyMeta {
  std::string icon, name, sub, color;
};
const std::vector<std::string>& STRAT_ORDER();
const std::map<std::string, StrategyMeta>& STRAT_META();
std::string CARD_BG();
std::string CARD_BG_SIGNAL();
std::string CARD_BG_RECOVERY();
inline constexpr int POCKET_BOX = POCKET_SIZE + 12;
inline constexpr int RAIL_LABEL_WRAP = 140;
inline constexpr int DRAWER_LABEL_WRAP = 150;

inline constexpr double ORIGINAL_FULL_PROGRESSION = 1075.0;
const std::map<std::string, double>& STRATEGY_MIN_BET();
inline constexpr double SETTLEMENT_WINDOW_SECONDS = 50.0;
inline constexpr const char* INSUFFICIENT_BALANCE_TEXT = "Saldo insuficiente para a aposta normal; sessão encerrada.";
inline constexpr const char* AUTO_NO_EFFECT_TEXT =
    "aposta não colocada (recusa antes do 1º alvo) — resolvida automaticamente como SEM EFEITO";
const std::map<std::string, std::string>& CHROMIUM_CONTINUING_MESSAGES();
const std::map<std::string, std::string>& CHROMIUM_DISPLAY_CODES();
const std::map<std::string, std::string>& CHROMIUM_DETECTION_MESSAGES();
const std::map<std::string, std::string>& CHROMIUM_CAPABILITY_LABELS();

// The screen reader's refusal codes and the text of each ("<text> (<code>)", "Aposta
// recusada (<code>)" for a code without a text of its own). The default source is the
// bet path's refusal codes (BET_REFUSAL_CODES) with their bet_refusal_message texts.
struct RefusalSource {
  std::vector<std::string> codes;
  std::function<std::string(std::string_view code)> message;
};
const RefusalSource& default_refusal_source();
// Replaces the source; only before the first CHROMIUM_MESSAGES() call.
void set_refusal_source(RefusalSource source);

// Reason code to the text shown, merged in its fixed order over the refusal source.
std::map<std::string, std::string> build_chromium_messages(const RefusalSource& source);
const std::map<std::string, std::string>& CHROMIUM_MESSAGES();

}  // namespace kvaro::gui
