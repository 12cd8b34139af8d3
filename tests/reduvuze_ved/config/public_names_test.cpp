#include "reduvuze_ved/config/public_names.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace kvaro {
namespace {

TEST(PublicNames, fixed_list_of_29_in_order) {
  const auto names = public_names();
  ASSERT_EQ(names.size(), 29u);
  EXPECT_EQ(names.front(), "SingleTableSession");
  EXPECT_EQ(names[3], "ReduvuzeVEDConfig");
  EXPECT_EQ(names[26], "get_default_poc_config");
  EXPECT_EQ(names.back(), "save_user_poc_settings");
  for (const auto& e : public_exports()) EXPECT_EQ(std::count(names.begin(), names.end(), e.name), 1);
}

TEST(PublicNames, resolution_refuses_other_names_with_the_name_as_message) {
  for (const char* name : {"user_settings", "get_default_POC_config", "singletablesession", ""}) {
    try {
      resolve_public_name(name);
      ADD_FAILURE() << name;
    } catch (const PublicNameError& e) {
      EXPECT_STREQ(e.what(), name);
    }
  }
}

TEST(PublicNames, built_units_load_once_and_missing_units_are_reported) {
  EXPECT_EQ(resolve_public_name("get_default_poc_config"), "config");
  EXPECT_EQ(resolve_public_name("ReduvuzeVEDConfig"), "config");
  const auto listed = list_package_names();
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "config"), 1);
  // Code-point order: capitalised names before lower-case ones.
  EXPECT_LT(std::find(listed.begin(), listed.end(), "Viewport"),
            std::find(listed.begin(), listed.end(), "adapter_for_provider"));

  // The session component is not part of this build yet.
  EXPECT_THROW(resolve_public_name("SingleTableSession"), UnitUnavailableError);
  const BrowserGroup group = probe_browser_group();
  EXPECT_FALSE(group.available);
  EXPECT_EQ(group.missing, "SingleTableSession");
}

}  // namespace
}  // namespace kvaro
