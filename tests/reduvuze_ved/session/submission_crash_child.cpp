// The session crash loop's child: a session owner on the fixture casino's
// Playtech table submits one real bet of one chip on red, and the bet
// executor's seam ends the process right after its N-th journal write or its
// N-th native click (exit code 77); a run to its end exits 0.
//
//   submission_crash_child <dir> <table url> <store> journal|click|file <N>
//
// "file": util's file seam ends it at its N-th file write, fsync or rename
// during the submission (the arm pointer's publication among them; exit code 86).
//
// The browser profile lies below <dir>, the session's storage in <store>; the
// parent is the dealer and kills what the child leaves.
//
//   submission_crash_child recover <store> <attempt id>
//
// The next program start on <store>: a new session owner (which holds the
// folder for the life of its process) prints whether the arm pointer is left,
// what a check for a pending attempt answers and the attempt's state, and
// settles a pending attempt as the operator would ("reconciled_effect", then
// the table's number).
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "reduvuze_ved/config/real_bets_arm.hpp"

#include "reduvuze_ved/execution/bet_executor.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "support/bet_executor_seam.hpp"
#include "support/browser_test_setup.hpp"
#include "support/engine_maps.hpp"
#include "util/files.hpp"

using namespace kvaro;

namespace {

std::string refusal_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const session::SessionError& e) {
    return e.reason_code();
  }
  return "none";
}

int recover(const std::string& store, const std::string& attempt) {
  ReduvuzeVEDConfig c;
  c.storage_dir = store;
  session::SessionOptions options;
  options.packaged = false;
  auto s = std::make_shared<session::SingleTableSession>(c, std::move(options));
  std::cout << "pointer " << std::filesystem::exists(real_bets_arm_file(store)) << "\n";
  const std::string pending = refusal_of([&] { s->require_no_pending(); });
  std::cout << "pending " << pending << "\n";
  std::cout << "state " << s->journal()->attempt_state(attempt).state << "\n";
  if (pending == "attempt_reconciliation_required") {
    const JournalResult settled = s->reconcile_pending(attempt, "reconciled_effect");
    std::cout << "reconciled " << settled.ok << " " << s->journal()->attempt_state(attempt).state << "\n";
    // The operator then settles it with the table's number (0: the bet on red lost).
    std::cout << "settled " << s->reconcile_settlement(attempt, std::int64_t{0}).ok << "\n";
  }
  std::cout << std::flush;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "recover") return recover(argv[2], argv[3]);
  if (argc != 6) return 2;
  const std::string dir = argv[1], url = argv[2], store = argv[3], mode = argv[4];
  const int n = std::stoi(argv[5]);
  try {
    ReduvuzeVEDConfig c = test::browser_test_config(dir, url, 1280, 720);
    c.load_extension = false;
    c.storage_dir = store;
    session::SessionOptions options;
    options.packaged = false;
    options.controller_factory = [](const ReduvuzeVEDConfig& config) {
      return session::make_controller_browser(config, test::browser_test_platform());
    };
    auto s = std::make_shared<session::SingleTableSession>(c, std::move(options));
    s->open_browser();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string last;
    for (bool bound = false; !bound;) {
      try {
        bound = s->detect_table().state == session::SessionState::table_ready;
      } catch (const session::SessionError& refused) {
        bound = false;  // the table's page is still loading
        last = refused.reason_code();
      }
      if (!bound && std::chrono::steady_clock::now() > deadline) {
        std::cerr << "no table: " << last << " " << session::detection_code_text(s->snapshot_status()) << std::endl;
        return 3;
      }
      if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    while (s->table_round_state() != RoundState::open) {
      if (std::chrono::steady_clock::now() > deadline) return 4;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    session::MissionRequest mission;
    mission.bankroll = std::int64_t{1000};
    s->start_mission(mission);
    if (s->enable_real().state != session::SessionState::real_enabled) return 5;
    int seen = 0;
    const std::string point = mode == "journal" ? "journal_write" : "native_click";
    execution::testing::BetExecutorSeamGrant::set([&](std::string_view p) {
      if (p == point && ++seen == n) ::_exit(77);
    });
    std::optional<testonly::FileFaultInjector> file_faults;
    if (mode == "file") file_faults.emplace(n, testonly::FileFaultInjector::Action::exit);
    session::SubmissionRequest request;
    request.profit = std::int64_t{0};
    const Recommendation red =
        test::engine_record(test::divu_red_map("crash-" + std::filesystem::path(dir).filename().string()));
    const session::SubmissionReceipt receipt = s->submit_recommendation(plan::RecommendationInput(red), request);
    file_faults.reset();
    std::cout << receipt.outcome << " " << receipt.reason_code << std::endl;
    s->close();
    return receipt.outcome == session::ReceiptOutcome::confirmed ? 0 : 6;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 9;
  }
}
