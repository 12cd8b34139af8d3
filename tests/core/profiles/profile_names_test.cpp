#include "core/profiles/profile_names.hpp"

#include <gtest/gtest.h>

namespace kvaro {
namespace {

TEST(ProfileNames, RefusesNamesThatCouldLeaveTheDataFolder) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"ana", true},
      {"José Ñandú", true},
      {"  lead", true},
      {"Ærø-1.2_x", true},
      {"..", false},
      {"../x", false},
      {"a/b", false},
      {"/abs", false},
      {"a\\b", false},
      {"x..y", false},
      {std::string("a\0b", 3), false},
      {"tab\tname", false},
      {"del\x7F", false},
      {"c1\xC2\x85", false},
      {"", false},
      {"   ", false},
      {"\xE3\x80\x80", false},  // ideographic space only
      {"bad\xC3", false},       // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(is_acceptable_profile_name(c.name), c.ok) << c.name;
}

TEST(ProfileNames, FileStemKeepsAsciiLettersDigitsDotUnderscoreDash) {
  EXPECT_EQ(profile_file_stem("ana"), "ana");
  EXPECT_EQ(profile_file_stem("José Ñandú"), "Josand");
  EXPECT_EQ(profile_file_stem("../x"), "..x");
  EXPECT_EQ(profile_file_stem("a/b\\c"), "abc");
  EXPECT_EQ(profile_file_stem("Ærø"), "r");
  EXPECT_EQ(profile_file_stem("☃"), "default");
  EXPECT_EQ(profile_file_stem(""), "default");
  EXPECT_EQ(profile_file_stem("a.b_c-d"), "a.b_c-d");
}

}  // namespace
}  // namespace kvaro
