// The state objects of the table folder without a browser: the page and frame
// tokens of one run, their renewal in the next, and the probe's memory of the
// table seen in each frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/playwright/objects.hpp"
#include "reduvuze_ved/table/footer_identities.hpp"
#include "reduvuze_ved/table/table_probe_state.hpp"

namespace kvaro::table {
namespace {

// Page and frame objects as the driver client makes them; no connection is
// needed, since the tokens compare objects by identity only.
std::shared_ptr<pw::Page> page(const std::string& guid) {
  return std::make_shared<pw::Page>(nullptr, "Page", guid, nlohmann::json::object());
}
std::shared_ptr<pw::Frame> frame(const std::string& guid) {
  return std::make_shared<pw::Frame>(nullptr, "Frame", guid, nlohmann::json::object());
}

template <class State>
class IdentityTokensOf : public ::testing::Test {};
using States = ::testing::Types<FooterIdentities, TableProbeState>;
TYPED_TEST_SUITE(IdentityTokensOf, States);

TYPED_TEST(IdentityTokensOf, OneTokenPerObjectInARunAndNeverTheSameTokenTwice) {
  TypeParam state;
  const auto p1 = page("page@1"), p2 = page("page@2");
  const auto f1 = frame("frame@1"), f2 = frame("frame@2");
  EXPECT_EQ(state.page_token(p1, "run-a"), "page:1");
  EXPECT_EQ(state.frame_token(f1, "run-a"), "frame:1");
  EXPECT_EQ(state.page_token(p1, "run-a"), "page:1") << "the same page keeps its token";
  EXPECT_EQ(state.frame_token(f2, "run-a"), "frame:2") << "another frame of the same table gets its own";
  EXPECT_EQ(state.page_token(p2, "run-a"), "page:2");
  EXPECT_EQ(state.frame_token(f1, "run-a"), "frame:1");
  // The next run forgets every object but goes on counting.
  EXPECT_EQ(state.frame_token(f1, "run-b"), "frame:3");
  EXPECT_EQ(state.page_token(p1, "run-b"), "page:3");
  EXPECT_EQ(state.page_token(p1, "run-b"), "page:3");
  // Going back to an older generation is a change of generation too.
  EXPECT_EQ(state.page_token(p1, "run-a"), "page:4");
  // The first generation seen, even an empty one, starts from no generation.
  TypeParam fresh;
  EXPECT_EQ(fresh.page_token(p1, ""), "page:1");
  EXPECT_EQ(fresh.page_token(p1, ""), "page:1");
}

TEST(TableProbeState, RemembersTheFirstIdentityPerFrameAndProbeTime) {
  TableProbeState state;
  const std::string token = state.frame_token(frame("frame@1"), "run-a");
  state.remember_table_identity(token, 1, std::nullopt);
  EXPECT_EQ(state.bound_table_identity(token, 1), std::nullopt) << "an unknown identity is not remembered";
  state.remember_table_identity(token, 1, "digest-a");
  state.remember_table_identity(token, 1, "digest-b");
  EXPECT_EQ(state.bound_table_identity(token, 1), "digest-a") << "the first identity of a key stays";
  EXPECT_EQ(state.bound_table_identity(token, 2), std::nullopt);
  EXPECT_EQ(state.bound_table_identity("frame:9", 1), std::nullopt);
  // A token asked for under the next run forgets what the last run saw.
  state.page_token(page("page@1"), "run-b");
  EXPECT_EQ(state.bound_table_identity(token, 1), std::nullopt);
}

TEST(TableProbeState, ForgetsTheOldestIdentityPastTheBound) {
  TableProbeState state;
  for (std::size_t i = 0; i <= TABLE_IDENTITY_MEMORY; ++i) {
    state.remember_table_identity("frame:1", static_cast<std::int64_t>(i), "digest-" + std::to_string(i));
  }
  EXPECT_EQ(state.bound_table_identity("frame:1", 0), std::nullopt) << "the first one left";
  EXPECT_EQ(state.bound_table_identity("frame:1", 1), "digest-1");
  const auto last = static_cast<std::int64_t>(TABLE_IDENTITY_MEMORY);
  EXPECT_EQ(state.bound_table_identity("frame:1", last), "digest-" + std::to_string(TABLE_IDENTITY_MEMORY));
  // Remembering a key again does not refresh its place: it still leaves first.
  state.remember_table_identity("frame:1", 1, "digest-again");
  state.remember_table_identity("frame:1", last + 1, "digest-next");
  EXPECT_EQ(state.bound_table_identity("frame:1", 1), std::nullopt);
  EXPECT_EQ(state.bound_table_identity("frame:1", 2), "digest-2");
}

}  // namespace
}  // namespace kvaro::table
