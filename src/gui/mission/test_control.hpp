#pragma once
// A remote control of the window for the program's end-to-end tests, armed only when
// the environment variable KVARO_TEST_CONTROL names a folder. Without it nothing is
// installed. The test writes one command per file "cmd-<n>" (renamed into place); the
// window answers in "ans-<n>":
//   where <widget>   "<x> <y> <w> <h> <mapped> <window>" in root coordinates, with
//                    the widget's X window id ("0x..."), of start_btn,
//                    stop_btn, header_config_btn, main_status, the browser block's
//                    reduvuze_ved_btn and chromium_observation_chk, the one-click
//                    panel's one_click_start_btn (COMEÇAR), one_click_stop_btn
//                    (PARAR), one_click_effect_btn, one_click_no_effect_btn and
//                    one_click_check (the bet check), one_click_balance_btn,
//                    one_click_msg and one_click_guide_<i>, the limits window's
//                    limits_sl_entry, limits_sw_entry, limits_cap_entry,
//                    limits_minutes_entry and limits_save_btn, the compact view's
//                    compact_start_btn, compact_stop_btn, compact_effect_btn,
//                    compact_no_effect_btn and compact_step; the start-up screen's
//                    startup_status, shown before the main screen
//   view             the view shown: "compact", "expanded" or the opening view ("")
//   text <widget>    the text a label, button or entry of `where` shows
//   checked <widget> "1" or "0": whether a check box of `where` is ticked
//   panel            the one-click panel as JSON: msg, guide (texts), start and stop
//                    (button states), check and balance (shown), token
//   session          the browser session's status as JSON (state, mission_id,
//                    real_enabled, closed, reason_code, attempt_id, attempt_state,
//                    settlement_uncertain) and the mission thread's thread_alive
//   dialog           the dialog the user would answer now, as JSON: Tk's message box
//                    {"kind":"message","title","text","buttons":{"yes":[x,y,w,h,mapped]..}},
//                    else the newest of the window's own windows ({"kind":"input"} for
//                    the text-input dialog, else "window"; "title", and "labels",
//                    "entries", "buttons" as [{"text","at":[x,y,w,h,mapped]}] in the
//                    order made), else {"kind":"none"}
//   windows          every one of the window's own open windows as `dialog` gives one
//   raise            restores the minimised window (as the user would)
//   sheet            opens the settings sheet (where INICIAR and ABORTAR are)
//   state            "main=<0|1> running=<0|1> armed=<0|1> status=<main_status text>"
//   chromium         the browser block's status line
//   log              the activity log's text
//   numbers          the numbers the window has shown, oldest first
// The test then clicks the controls through XTest itself.
namespace kvaro::gui {

class KvaroApp;

// Window thread; polls the folder every 100 ms for the window's lifetime.
void install_test_control(KvaroApp& app);

}  // namespace kvaro::gui
