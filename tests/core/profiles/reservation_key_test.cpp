// A reservation key read into its parts keeps its text byte for byte: the ledger and the
// session records hold keys of every form the program ever wrote, and of forms it never
// wrote.
#include <gtest/gtest.h>

#include "core/profiles/reservation_key.hpp"

namespace kvaro {
namespace {

using Kind = ReservationKey::Kind;

TEST(ReservationKeyParts, EveryFormIsReadOnceAndKeepsItsText) {
  const std::string digits =
      "0123456789abcdef"
      "fedcba9876543210";
  struct Case {
    std::string text;
    bool well_formed;
    std::string mission, strategy;
    Kind kind;
    std::optional<std::string> journal;
    std::string_view digest;
  };
  const Case cases[] = {
      {"m1:" + digits + ":divu", true, "m1", "divu", Kind::screen, std::nullopt, "0123456789abcdef"},
      {"m1:" + digits + ":divu:journal", true, "m1", "divu", Kind::journaled, std::nullopt, "0123456789abcdef"},
      // A journal identity that holds colons of its own.
      {"m1:" + digits + ":ardelo:dev:ino:9:journal", true, "m1", "ardelo", Kind::journaled, "dev:ino:9",
       "0123456789abcdef"},
      {"m1:abc:divu", true, "m1", "divu", Kind::screen, std::nullopt, ""},  // no signal digits
      {"m1:" + digits, false, "m1", "", Kind::screen, std::nullopt, ""},
      {"chave-sem-forma", false, "chave-sem-forma", "", Kind::screen, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ReservationKey key(c.text);
    EXPECT_EQ(key.text(), c.text);
    EXPECT_EQ(key.well_formed(), c.well_formed);
    EXPECT_EQ(key.plain(), c.text.find(':') == std::string::npos);
    EXPECT_EQ(key.mission(), c.mission);
    EXPECT_EQ(key.strategy(), c.strategy);
    EXPECT_EQ(key.kind(), c.kind);
    EXPECT_EQ(key.journal(), c.journal);
    EXPECT_EQ(key.signal_digest(), c.digest);
    if (c.well_formed)
      EXPECT_EQ(ReservationKey::of(key.mission(), key.attempt(), key.strategy(), key.kind(), key.journal()).text(),
                c.text);
  }
  EXPECT_TRUE(ReservationKey().empty());
  EXPECT_TRUE(ReservationKey().plain());
}

}  // namespace
}  // namespace kvaro
