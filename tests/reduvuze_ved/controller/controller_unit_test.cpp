// The controller without a browser: construction, refusals outside a run, the
// stop budget's validation, the page-task record and the live bridge's answers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../../core/runtime/test_support.hpp"
#include "reduvuze_ved/controller/controller.hpp"

namespace kvaro {
namespace {

ControllerPlatform no_driver() {
  ControllerPlatform p;
  p.driver.cli_js = "/nonexistent/playwright-core/cli.js";
  return p;
}

ReduvuzeVEDConfig plain_config() {
  ReduvuzeVEDConfig c;
  c.roi = Roi{1, 2, 30, 40};
  return c;
}

TEST(ControllerCore, NewControllerIsStoppedAndRefusesPageWork) {
  auto c = std::make_shared<ReduvuzeVEDController>(plain_config(), no_driver());
  EXPECT_EQ(c->lifecycle_state(), "stopped");
  EXPECT_EQ(c->lifecycle_generation(), "");
  EXPECT_FALSE(c->running());
  EXPECT_TRUE(c->stop_requested());
  EXPECT_EQ(c->get_roi(), std::make_tuple(1, 2, 30, 40));
  bool ran = false;
  EXPECT_THROW(c->run_on_page<void>([&](const auto&) { ran = true; }), LifecycleStoppedError);
  EXPECT_THROW(c->evaluate("() => 1"), LifecycleStoppedError);
  EXPECT_EQ(c->select_roi_interactive(), std::make_tuple(1, 2, 30, 40)) << "a region is set: no page task";
  c->set_roi(std::nullopt);
  EXPECT_FALSE(c->config.roi);
  try {
    c->select_roi_interactive();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "chromium_lifecycle_stopped");
  }
  EXPECT_FALSE(c->get_roi());
  EXPECT_FALSE(ran);
  EXPECT_EQ(c->queued_tasks(), 0u);
  c->set_roi(std::vector<ROIBox::Element>{std::int64_t{5}, 6.7, std::string("7"), std::int64_t{8}});
  EXPECT_EQ(c->config.roi, (Roi{5, 6, 7, 8}));
}

TEST(ControllerCore, StopValidatesItsBudgetAndIsRepeatable) {
  auto c = std::make_shared<ReduvuzeVEDController>(plain_config(), no_driver());
  for (double bad : {-1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    try {
      c->stop(bad);
      FAIL() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "invalid_stop_timeout");
    }
  }
  EXPECT_TRUE(c->stop());
  EXPECT_TRUE(c->stop(0.0));
  EXPECT_EQ(c->lifecycle_state(), "stopped");
}

TEST(ControllerCore, StartRefusesCleanlyWithoutTheDriver) {
  auto c = std::make_shared<ReduvuzeVEDController>(plain_config(), no_driver());
  try {
    c->start();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Playwright nao instalado. ", 0), 0u) << e.what();
  }
  EXPECT_EQ(c->lifecycle_state(), "stopped");
  EXPECT_EQ(c->lifecycle_generation(), "");
}

TEST(ControllerCore, CollectorStartErrorNamesThePort) {
  EXPECT_EQ(collector_start_error_text(8777), "Nao consegui iniciar o coletor ao vivo na porta 8777");
  EXPECT_EQ(collector_start_error_text(8780), "Nao consegui iniciar o coletor ao vivo na porta 8780");
}

TEST(PageTaskRecord, CompletionAndTimeOutMarkingExcludeEachOther) {
  PageTask<int> t;
  std::vector<std::string> calls;
  t.on_timeout = [&] {
    calls.push_back("timeout");
    throw std::runtime_error("logged; the submitter gets the time-out");
  };
  t.on_complete = [&](const PageTaskOutcome<int>& h, bool timed_out) {
    calls.push_back(std::string("complete:") + (timed_out ? "late" : "in time") + ":" + std::to_string(*h.value));
    throw std::runtime_error("logged; nobody waits any more");
  };
  t.outcome.value = 7;
  EXPECT_TRUE(t.mark_timed_out());
  EXPECT_FALSE(t.done.is_set());
  t.complete();
  EXPECT_TRUE(t.done.is_set());
  t.complete();
  EXPECT_FALSE(t.mark_timed_out());
  EXPECT_EQ(calls, (std::vector<std::string>{"timeout", "complete:late:7"}));
  EXPECT_FALSE(t.error()) << "a late on_complete failure has nobody to go to";

  PageTask<void> rejected;
  bool told = false;
  rejected.on_complete = [&](const PageTaskOutcome<void>& h, bool) { told = h.error != nullptr; };
  ReduvuzeVEDController::_reject_page_task(rejected);
  EXPECT_TRUE(told);
  ASSERT_TRUE(rejected.error());
  EXPECT_THROW(std::rethrow_exception(rejected.error()), LifecycleStoppedError);
}

// A failure completing a task in time is logged and reaches the submitter in
// place of the value; the task's own error, when it has one, stays the one it gets.
TEST(PageTaskRecord, OnCompleteFailureIsLoggedAndReachesTheSubmitter) {
  const auto records = test::capture("reduvuze_ved.controller");
  PageTask<int> t;
  t.fn = [](const auto&) { return 5; };
  t.on_complete = [](const PageTaskOutcome<int>&, bool) { throw std::runtime_error("diário cheio"); };
  t.run(nullptr);
  t.complete();
  EXPECT_TRUE(t.done.is_set());
  ASSERT_TRUE(t.error()) << "the failure was swallowed";
  try {
    std::rethrow_exception(t.error());
    ADD_FAILURE() << "no error for the submitter";
  } catch (const PageTaskCompletionError& e) {
    EXPECT_STREQ(e.what(), "Falha ao concluir comando no Chromium: diário cheio");
  }
  const auto logged = records->lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("ERROR|reduvuze_ved.controller|on_complete de tarefa da página falhou", 0), 0u)
      << logged[0];

  PageTask<int> failed;
  failed.fn = [](const auto&) -> int { throw std::out_of_range("fn"); };
  failed.on_complete = [](const PageTaskOutcome<int>&, bool) { throw std::runtime_error("também"); };
  failed.run(nullptr);
  failed.complete();
  ASSERT_TRUE(failed.error());
  EXPECT_THROW(std::rethrow_exception(failed.error()), std::out_of_range);
  EXPECT_EQ(records->lines().size(), 2u);
}

TEST(LiveBridge, AnswersWithoutASourceAndFollowsOwnership) {
  ChromiumLiveBridge bridge;
  auto status = bridge.status();
  EXPECT_EQ(status.dump(), R"({"running":false,"attached":false})");
  status["running"] = true;
  EXPECT_EQ(bridge.status()["running"], false);
  EXPECT_EQ(bridge.status_text(), "Coletor ao vivo nao inicializado.");
  EXPECT_EQ(bridge.get_live_dom(), std::nullopt);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge.wait_for_number(5.0), (std::pair<std::optional<int>, double>{std::nullopt, 0.0}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));

  LiveNumberSourceOptions o;
  o.port = 0;
  auto source = std::make_shared<LiveNumberSource>(o);
  bridge.attach(source);
  ASSERT_TRUE(bridge.start());
  EXPECT_TRUE(source->is_running());
  status = bridge.status();
  EXPECT_EQ(status["attached"], true);
  EXPECT_EQ(status["owned_by_chromium"], false);
  EXPECT_TRUE(status.contains("result_count"));
  bridge.stop();
  EXPECT_TRUE(source->is_running()) << "an attached collector is its owner's";
  bridge.stop(true);
  EXPECT_FALSE(source->is_running());
  bridge.attach(source, true);
  ASSERT_TRUE(bridge.start());
  bridge.stop();
  EXPECT_FALSE(source->is_running());
  bridge.stop();
  EXPECT_EQ(bridge.source(), source);
  EXPECT_EQ(bridge.status_text(), "Desativado.");
}

}  // namespace
}  // namespace kvaro
