#pragma once
// RecommendationInput: one recommendation of the engine with the compiler's
// input read from it (from_recommendation), once per bet. The bet path makes
// it where it takes the recommendation and hands the same value to the
// submission, its receipt's proof and its confirmation, so the record is read
// into the compiler's form once, and all three speak of the same input.
//
// A recommendation the input cannot hold keeps what reading it threw, and
// input() throws it again where a caller asks, exactly as the reading would
// have there.
//
// A plain value: immutable once built, safe to read from any thread.
#include <exception>
#include <optional>

#include "core/engine/recommendation.hpp"
#include "reduvuze_ved/plan/plan_value.hpp"

namespace kvaro::plan {

class RecommendationInput {
 public:
  explicit RecommendationInput(Recommendation recommendation);

  const Recommendation& recommendation() const { return recommendation_; }
  // The compiler's input; throws what reading the recommendation threw.
  const PlanValue& input() const;

 private:
  Recommendation recommendation_;
  std::optional<PlanValue> input_;
  std::exception_ptr failure_;
};

}  // namespace kvaro::plan
