#include <gtest/gtest.h>

#include <algorithm>

#include "core/screen/screen_frame.hpp"
#include "screen_test_support.hpp"

namespace kvaro {
namespace {

TEST(ScreenFrame, RefusalVocabulary) {
  EXPECT_EQ(BET_REFUSAL_TEXT().size(), 21u);
  EXPECT_EQ(std::count_if(all_refusal_codes().begin(), all_refusal_codes().end(), is_bet_refusal), 57);
  for (const auto& [code, text] : BET_REFUSAL_TEXT()) EXPECT_TRUE(is_bet_refusal(code)) << code;
  EXPECT_TRUE(is_bet_refusal(RefusalCode::execution_blocked));
  EXPECT_EQ(bet_refusal_text("execution_blocked"), nullptr);
  ASSERT_NE(bet_refusal_text("footer_not_ready"), nullptr);
  EXPECT_EQ(*bet_refusal_text("footer_not_ready"),
            "Rodapé da mesa ainda com aposta ou ilegível — sinal ignorado, seguindo");
  EXPECT_EQ(CASINO_CHIP_DENOMS(),
            (std::vector<std::string>{"0.5", "1", "2.5", "5", "20", "50", "100", "500", "2000", "5000"}));
}

TEST(ScreenFrame, FlagsAndOneLoad) {
  const ScreenFrame& f = screentest::frame_for_tests();
  EXPECT_TRUE(f.PIL_OK);
  EXPECT_TRUE(f.WIN32_OK);
  EXPECT_TRUE(f.CV2_OK);
  // A second load changes nothing and returns the same flags.
  EXPECT_EQ(&load_screen_frame("/nonexistent"), &f);
  EXPECT_TRUE(root_logger()->has_handlers());
  EXPECT_EQ(ENABLE_CLOUD_TEMPLATE_SYNC, false);
  const double a = loop_clock(), b = loop_clock();
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace kvaro
