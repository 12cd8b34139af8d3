// The execution ticket's state, and its clearing by the page controller at a
// run boundary, without a browser.
#include <gtest/gtest.h>

#include <memory>

#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/execution/execution_ticket_lease.hpp"
#include "ticket_test_support.hpp"

namespace kvaro::execution {
namespace {

using testing::make_ticket;

TEST(ExecutionTicketLease, StopOfTheControllerRemovesTheInstalledTicket) {
  ControllerPlatform no_driver;
  no_driver.driver.cli_js = "/nonexistent/playwright-core/cli.js";
  auto controller = std::make_shared<ReduvuzeVEDController>(ReduvuzeVEDConfig{}, no_driver);
  auto lease = std::make_shared<ExecutionTicketLease>();
  controller->attach_run_scoped_state(lease);

  EXPECT_FALSE(lease->installed());
  const auto first = make_ticket("ticket-1");
  ASSERT_TRUE(lease->install(first));
  ASSERT_EQ(lease->installed(), first);
  EXPECT_EQ(lease->next_index(), 0);
  lease->install(make_ticket("ticket-2"));
  EXPECT_EQ(lease->installed()->ticket_id, "ticket-2") << "a new ticket replaces the old one";

  EXPECT_TRUE(controller->stop(0.0));
  EXPECT_FALSE(lease->installed()) << "no click under a ticket of the stopped run may pass";
  EXPECT_EQ(lease->next_index(), 0);
  EXPECT_FALSE(lease->lease());

  // Every later stop clears again, also a ticket installed after the first.
  lease->install(make_ticket("ticket-3"));
  EXPECT_TRUE(controller->stop(0.0));
  EXPECT_FALSE(lease->installed());
}

TEST(ExecutionTicketLease, TheControllerRefusesAMissingState) {
  ControllerPlatform no_driver;
  no_driver.driver.cli_js = "/nonexistent/playwright-core/cli.js";
  auto controller = std::make_shared<ReduvuzeVEDController>(ReduvuzeVEDConfig{}, no_driver);
  EXPECT_THROW(controller->attach_run_scoped_state(nullptr), std::invalid_argument);
  EXPECT_TRUE(controller->stop(0.0));
}

}  // namespace
}  // namespace kvaro::execution
