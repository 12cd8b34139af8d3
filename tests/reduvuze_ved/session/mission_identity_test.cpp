// The running mission: each way of ending it forgets what it should and no
// more, and a signal is taken once until it is given back.
#include <gtest/gtest.h>

#include "reduvuze_ved/session/mission_identity.hpp"

namespace kvaro::test {
namespace {

using session::MissionIdentity;

TEST(MissionIdentity, EachEndForgetsItsOwnShare) {
  AnnotatedRecursiveMutex owner;
  MissionIdentity mission(owner);
  const session::MissionMode mode{.observation = true, .continuous = true, .original_zero = true};
  mission.start("m1", mode, std::nullopt);
  EXPECT_TRUE(mission.active());
  EXPECT_TRUE(mission.original_zero_unconsented());
  mission.end();  // the id alone
  EXPECT_FALSE(mission.active());
  EXPECT_TRUE(mission.observation());
  EXPECT_TRUE(mission.continuous());
  mission.start("m2", mode, std::nullopt);
  mission.end_refused();  // the id and the observation
  EXPECT_EQ(mission.id(), "");
  EXPECT_FALSE(mission.observation());
  EXPECT_TRUE(mission.continuous());
  EXPECT_TRUE(mission.original_zero());
  mission.start("m3", mode, std::nullopt);
  mission.stop();  // the id, the observation and the continuous mode
  EXPECT_FALSE(mission.observation());
  EXPECT_FALSE(mission.continuous());
  mission.start("m4", {.original_zero = true, .original_zero_opt_in = true}, std::nullopt);
  EXPECT_FALSE(mission.original_zero_unconsented());
}

TEST(MissionIdentity, ASignalIsTakenOnceUntilGivenBack) {
  AnnotatedRecursiveMutex owner;
  MissionIdentity mission(owner);
  EXPECT_TRUE(mission.claim_signal("s1"));
  EXPECT_FALSE(mission.claim_signal("s1"));
  mission.start("m1", {}, std::nullopt);  // a new mission keeps the session's signals
  EXPECT_TRUE(mission.has_signal("s1"));
  mission.release_signal("s1");
  EXPECT_TRUE(mission.claim_signal("s1"));
}

}  // namespace
}  // namespace kvaro::test
