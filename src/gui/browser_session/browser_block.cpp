// The browser block of the settings sheet: its widgets, the open/stop toggle, the two
// questions the rest of the window asks (is the browser open, does the mission use it),
// and the status display that redraws every control from one session snapshot.
#include <exception>

#include "core/runtime/logging.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/browser_session/browser_block.hpp"
#include "gui/browser_session/browser_display.hpp"
#include "gui/main_screen/user_settings_adapter.hpp"
#include "gui/tk/widget.hpp"
#include "mission/app_shared.hpp"
#include "mission/browser_control.hpp"
#include "reduvuze_ved/config/bet_address.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::gui {

using browser_session::BrowserState;
using session::SessionStatus;

std::unique_ptr<BrowserPart> make_browser_block(KvaroApp& app) { return std::make_unique<BrowserBlock>(app); }

namespace {

std::function<void()> command(std::function<void()> fn) { return fn; }

}  // namespace

void BrowserBlock::create_controls(tk::Widget& parent) {
  BrowserState& b = state_;
  const theme::Theme& t = theme::theme();
  const bool offered = browser_mode_offered();
  tk::make<tk::Label>(
      parent, {{"text", "CHROMIUM"}, {"font", t.FONT_EYEBROW}, {"text_color", theme::C["text3"]}, {"height", 18}})
      ->pack({{"anchor", "w"}, {"padx", 12}, {"pady", tk::Pad{10, 3}}});
  auto card = tk::make<tk::Frame>(parent, {{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}, {"height", 10}});
  card->pack({{"fill", "x"}, {"pady", tk::Pad{0, 8}}});
  tk::make<tk::Label>(*card, {{"text", "Endereço da bet"}, {"font", t.FONT_TINY}, {"text_color", theme::C["text2"]}})
      ->pack({{"anchor", "w"}, {"padx", 8}, {"pady", tk::Pad{8, 2}}});

  std::string address;
  if (offered) {
    std::string saved;
    try {
      UserSettingsAdapter store(app_.user_settings());
      saved = load_bet_start_url(store, app_._chromium_bet_username());
    } catch (const std::exception& e) {
      get_logger("Kvaro")->warning("Endereço da bet salvo não lido: {}", e.what());
      saved = std::string(DEFAULT_BET_URL);
    }
    try {
      address = resolve_bet_start_url(saved);
    } catch (const BetAddressError&) {
      address = saved;  // an invalid override: the saved address, read-only
    }
  }
  b.bet_url_entry = tk::make<tk::Entry>(*card, {{"height", 28},
                                                {"font", t.FONT_SMALL},
                                                {"fg_color", theme::C["bg_dark"]},
                                                {"border_color", theme::C["hairline"]}});
  b.bet_url_entry->set(address);
  b.bet_url_entry->bind("<Return>", [this](const tk::Event&) { commit_bet_address(); });
  b.bet_url_entry->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{0, 4}}});
  b.bet_url_note_lbl = tk::make<tk::Label>(*card, {{"text", ""},
                                                   {"font", t.FONT_TINY},
                                                   {"text_color", theme::C["text3"]},
                                                   {"wraplength", 300},
                                                   {"justify", "left"}});

  b.toggle_btn = tk::make<tk::Button>(*card, {{"text", "Abrir Chromium"},
                                              {"height", 28},
                                              {"font", t.FONT_SMALL_BOLD},
                                              {"fg_color", theme::C["brass"]},
                                              {"hover_color", theme::C["brass_hi"]},
                                              {"text_color", theme::C["bg_dark"]},
                                              {"state", offered ? "normal" : "disabled"},
                                              {"command", command([this] { toggle(); })}});
  b.toggle_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{8, 4}}});
  b.detect_btn = tk::make<tk::Button>(*card, {{"text", "Detectar mesa"},
                                              {"height", 28},
                                              {"font", t.FONT_SMALL_BOLD},
                                              {"fg_color", "transparent"},
                                              {"border_width", 1},
                                              {"border_color", theme::C["brass_dim"]},
                                              {"text_color", theme::C["brass"]},
                                              {"hover_color", theme::C["bg_medium"]},
                                              {"state", "disabled"},
                                              {"command", command([this] { detect_table(); })}});
  b.detect_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{0, 4}}});
  b.observation_var = tk::Variable::make(true);
  b.observation_chk = tk::make<tk::CheckBox>(*card, {{"text", std::string(browser_session::OBSERVATION_LABEL)},
                                                     {"font", t.FONT_TINY_BOLD},
                                                     {"text_color", theme::C["warning"]},
                                                     {"variable", b.observation_var},
                                                     {"command", command([this] { on_observation_toggle(); })}});
  b.observation_chk->pack({{"anchor", "w"}, {"padx", 8}, {"pady", tk::Pad{0, 4}}});
  b.observation_lbl = tk::make<tk::Label>(*card, {{"text", std::string(browser_session::OBSERVATION_BANNER)},
                                                  {"font", t.FONT_TINY_BOLD},
                                                  {"text_color", theme::C["warning"]}});
  b.arm_real_btn = tk::make<tk::Button>(*card, {{"text", "Apostas reais OFF"},
                                                {"height", 28},
                                                {"font", t.FONT_SMALL_BOLD},
                                                {"fg_color", "transparent"},
                                                {"border_width", 1},
                                                {"border_color", theme::C["hairline"]},
                                                {"text_color", theme::C["text2"]},
                                                {"hover_color", theme::C["bg_medium"]},
                                                {"state", "disabled"},
                                                {"command", command([this] { toggle_real_bet_arm(); })}});
  b.arm_real_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{0, 6}}});
  auto wrapped = [&](const std::string& text, const tk::Font& font, const char* color) {
    return tk::make<tk::Label>(
        *card,
        {{"text", text}, {"font", font}, {"text_color", theme::C[color]}, {"wraplength", 300}, {"justify", "left"}});
  };
  b.bet_cap_lbl = wrapped(bet_caps_text(), t.FONT_TINY, "text2");
  b.bet_cap_lbl->pack({{"anchor", "w"}, {"padx", 8}, {"pady", tk::Pad{0, 2}}});
  b.live_status_lbl = wrapped("Conexão parada · 0 giros", t.FONT_TINY, "text3");
  b.live_status_lbl->pack({{"anchor", "w"}, {"padx", 8}, {"pady", tk::Pad{0, 2}}});
  view_.flow_lbl = wrapped("", t.FONT_TINY_BOLD, "warning");
  b.status_lbl = wrapped(offered ? "Chromium parado." : "Chromium indisponível.", t.FONT_TINY, "text2");
  b.status_lbl->pack({{"anchor", "w"}, {"padx", 8}, {"pady", tk::Pad{0, 8}}});
  view_.status_text = offered ? "Chromium parado." : "Chromium indisponível.";
  b.reconcile_real_btn = tk::make<tk::Button>(*card, {{"text", "Conciliar tentativa"},
                                                      {"height", 26},
                                                      {"font", t.FONT_TINY_BOLD},
                                                      {"fg_color", "transparent"},
                                                      {"border_width", 1},
                                                      {"border_color", theme::C["warning"]},
                                                      {"text_color", theme::C["warning"]},
                                                      {"hover_color", theme::C["bg_medium"]},
                                                      {"state", "disabled"},
                                                      {"command", command([this] { reconcile_real_attempt(); })}});
  if (const auto session = b.session()) {
    apply_status(mission::status_of(session), "");
  } else {
    refresh_bet_address_state();
  }
}

std::shared_ptr<tk::Widget> BrowserBlock::control(const std::string& name) const {
  if (name == "reduvuze_ved_btn") return state_.toggle_btn;
  if (name == "chromium_observation_chk") return state_.observation_chk;
  return nullptr;
}

void BrowserBlock::toggle() {
  view_.user_acted = true;
  if (is_open() || view_.busy)
    end_session();
  else
    start();
}

bool BrowserBlock::is_open() const {
  const auto session = state_.session();
  return session && mission::status_of(session).state != session::SessionState::stopped;
}

bool BrowserBlock::uses_backend() const {
  // Also asked on the mission thread: it reads flags and takes one snapshot, which
  // holds only the session's own lock.
  if (view_.backend_selected) return true;
  if (state_.started_live_source) return true;
  return is_open();
}

bool BrowserBlock::observation_selected() const {
  // Without the box, a mission counts as an observation.
  return !state_.observation_var || state_.observation_var->get().truth();
}

void BrowserBlock::lock_observation(bool locked) {
  BrowserState& b = state_;
  b.observation_locked = locked;
  if (b.observation_chk) b.observation_chk->configure("state", locked ? "disabled" : "normal");
}

void BrowserBlock::on_observation_toggle() {
  BrowserState& b = state_;
  // The mode changes only between missions; while one runs the box goes back.
  if (app_.shared()->is_running.load() || app_.runner().observing()) {
    if (b.observation_var) b.observation_var->set(b.observation_locked);
    app_._log_action("Pare a missão para mudar o modo de observação.");
  }
  // The arm button follows the mode.
  if (const auto session = b.session(); session && b.arm_real_btn) apply_status(mission::status_of(session), "");
}

// ---- the status display ----

void BrowserBlock::set_operation_status(const std::string& text, const std::string& color) {
  view_.status_text = browser_session::user_text(text);
  if (!state_.status_lbl) return;
  state_.status_lbl->configure({{"text", view_.status_text}, {"text_color", theme::C[color]}});
}

void BrowserBlock::apply_status(const std::optional<SessionStatus>& given, const std::string& error) {
  if (app_.closing()) return;
  if (!given) {
    // No session snapshot (the closing's refusal without one): only the error's text.
    view_.status = std::nullopt;
    if (!error.empty()) {
      auto it = CHROMIUM_MESSAGES().find(error);
      set_operation_status(it != CHROMIUM_MESSAGES().end() ? it->second : error, "danger");
    }
    return;
  }
  // A copy: `given` may be one of the fields set below.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  const SessionStatus status = *given;
  BrowserState& b = state_;
  {
    // The kept receipts are checked against a snapshot taken under their lock, so a
    // receipt kept by the mission thread meanwhile is judged by the status it came
    // with. The lock ends before any widget is touched.
    AnnotatedRecursiveLock lock(app_.shared()->chromium_confirmation_lock);
    const std::shared_ptr<session::SingleTableSession> session = b.session();
    if (session && session == app_.runner().browser_session())
      app_.runner().prune_browser_confirmations(mission::status_of(session));
  }
  b.status = status;
  view_.status = status;
  const browser_session::ControlsLook look =
      browser_session::controls_look(status, error, view_.busy, observation_selected());
  if (b.toggle_btn) {
    b.toggle_btn->configure({{"text", look.toggle_text},
                             {"fg_color", theme::C[look.toggle_fill]},
                             {"text_color", theme::C[look.toggle_text_color]}});
  }
  if (b.detect_btn) b.detect_btn->configure("state", look.detect_enabled ? "normal" : "disabled");
  if (b.arm_real_btn) {
    b.arm_real_btn->configure({{"text", look.arm_text},
                               {"text_color", theme::C[look.arm_text_color]},
                               {"border_color", theme::C[look.arm_border_color]},
                               {"state", look.arm_enabled ? "normal" : "disabled"}});
  }
  if (b.bet_cap_lbl) b.bet_cap_lbl->configure("text", bet_caps_text());
  if (b.observation_lbl && b.arm_real_btn) {
    if (look.observation_note_shown)
      b.observation_lbl->pack(
          {{"anchor", "w"}, {"padx", 8}, {"pady", tk::Pad{0, 4}}, {"before", b.arm_real_btn.get()}});
    else
      b.observation_lbl->pack_forget();
  }
  if (b.reconcile_real_btn) {
    if (look.reconcile_shown) {
      b.reconcile_real_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{0, 8}}});
      b.reconcile_real_btn->configure("state", look.reconcile_enabled ? "normal" : "disabled");
    } else {
      b.reconcile_real_btn->configure("state", "disabled");
      b.reconcile_real_btn->pack_forget();
    }
  }
  set_operation_status(look.status_text, look.status_color);
  refresh_bet_address_state();
  app_.one_click().refresh();
}

}  // namespace kvaro::gui
