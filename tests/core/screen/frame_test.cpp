#include <gtest/gtest.h>

#include <algorithm>

#include "core/screen/screen_frame.hpp"
#include "screen_test_support.hpp"

namespace kvaro {
namespace {

TEST(ScreenFrame, RefusalVocabulary) {
  const auto& all = all_refusal_codes();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](RefusalCode c) { return bet_refusal_text(c).has_value(); }), 21);
  EXPECT_EQ(
      std::count_if(all.begin(), all.end(), [](RefusalCode c) { return in_set(c, RefusalSet::BET_REFUSAL_CODES); }),
      57);
  EXPECT_EQ(bet_refusal_of("execution_blocked"), RefusalCode::execution_blocked);
  EXPECT_EQ(bet_refusal_text(RefusalCode::execution_blocked), std::nullopt);
  EXPECT_EQ(bet_refusal_text(*bet_refusal_of("footer_not_ready")),
            "Rodapé da mesa ainda com aposta ou ilegível — sinal ignorado, seguindo");
  EXPECT_EQ(bet_refusal_of("invalid_reason_code"), std::nullopt);  // a code, but not the play loop's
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
