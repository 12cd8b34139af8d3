#pragma once
// A remote control of the window for the program's end-to-end tests, armed only when
// the environment variable KVARO_TEST_CONTROL names a folder. Without it nothing is
// installed. The test writes one command per file "cmd-<n>" (renamed into place); the
// window answers in "ans-<n>":
//   where <widget>   "<x> <y> <w> <h> <mapped>" in root coordinates (start_btn,
//                    stop_btn, header_config_btn, main_status)
//   raise            restores the minimised window (as the user would)
//   sheet            opens the settings sheet (where INICIAR and ABORTAR are)
//   state            "main=<0|1> running=<0|1> armed=<0|1> status=<main_status text>"
//   log              the activity log's text
//   numbers          the numbers the window has shown, oldest first
// The test then clicks the controls through XTest itself.
namespace kvaro::gui {

class KvaroApp;

// Window thread; polls the folder every 100 ms for the window's lifetime.
void install_test_control(KvaroApp& app);

}  // namespace kvaro::gui
