// The crash loop's child: one real plan on the fixture casino's Playtech table,
// ended by the executor's seam right after its N-th journal write or its N-th
// native click (exit code 77), or run to its end (exit code 0).
//
//   bet_crash_child <dir> <table url> <store> journal|click <N>
//
// The browser profile lies below <dir>; the parent kills what the child leaves.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include "reduvuze_ved/config/real_bets_arm.hpp"
#include "reduvuze_ved/execution/click_executor.hpp"
#include "reduvuze_ved/execution/controller_bet_page.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/table_detection.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "support/bet_executor_seam.hpp"
#include "support/browser_test_setup.hpp"
#include "support/real_bet_options.hpp"

using namespace kvaro;
using namespace kvaro::execution;

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::string dir = argv[1], url = argv[2], store = argv[3], mode = argv[4];
  const int n = std::stoi(argv[5]);
  try {
    ReduvuzeVEDConfig c = test::browser_test_config(dir, url, 1280, 720);
    c.load_extension = false;
    auto controller = std::make_shared<ReduvuzeVEDController>(c, test::browser_test_platform());
    controller->start();
    // Bets open on the table (the parent is the dealer).
    const bool open = controller->run_on_page<bool>(
        [](const std::shared_ptr<pw::Page>& page) {
          for (int i = 0; i < 200; ++i) {
            for (const auto& f : page->frames()) {
              if (f->url().find("localhost") == std::string::npos) continue;
              try {
                if (f->evaluate("() => document.body.dataset.phase === 'open' && window.casinoState.stake === 0",
                                pw::JsValue(), pw::Deadline::in(std::chrono::seconds(2))) == pw::JsValue(true))
                  return true;
              } catch (const std::exception&) {
              }
            }
            ::usleep(50'000);
          }
          return false;
        },
        15.0);
    if (!open) return 3;
    auto probe = std::make_shared<table::TableProbe>(controller);
    auto reader = std::make_shared<table::FooterReader>(controller, *probe);
    auto clicks = std::make_shared<ClickExecutor>(controller, *probe, reader);
    auto page = std::make_shared<ControllerBetPage>(controller, probe, reader, clicks);
    table::ProbeDetectionPages pages(*probe);
    const auto detected = table::detect_table(pages);
    if (!detected.ok()) return 4;
    auto map = std::make_shared<const providers::SemanticCapabilityMap>(*detected.capability_map());
    using V = plan::PlanValue;
    const V dozens = V::map({{"strategy", "ardelo"},
                             {"dozens", V::list({1, 2})},
                             {"bet_per_dozen", 5.0},
                             {"bet_size", 10.0},
                             {"signal_id", "crash"}});
    auto compiled = std::make_shared<const plan::StrategyExecutionPlan>(plan::compile_strategy_plan(dozens, *map));
    auto binding = plan::PlanSessionBinding::from_capability_map("S1", *map);
    const std::shared_ptr<const plan::PlanController> owner = controller;
    auto token = std::make_shared<const plan::PlanAuthorizationToken>(
        std::get<plan::PlanAuthorizationToken>(plan::issue_plan_authorization(owner, binding, *compiled)));
    if (!create_plan_real_bet_arm(store, map->provider(), map->table_id(), std::string("5.00"), std::string("10.00"),
                                  60.0)
             .ok)
      return 5;
    ChromiumBetExecutor executor(page, test::real_bet_options(map, store, Decimal(5), Decimal(10)));
    int seen = 0;
    const std::string point = mode == "journal" ? "journal_write" : "native_click";
    kvaro::execution::testing::BetExecutorSeamGrant::set([&](std::string_view p) {
      if (p == point && ++seen == n) ::_exit(77);
    });
    const ChromiumBetPlan done = executor.execute_strategy_plan(compiled, V(false), token, binding);
    std::cout << done.execution_state << std::endl;
    controller->stop();
    return done.execution_state == journal::AttemptState::clicks_completed ? 0 : 6;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 9;
  }
}
