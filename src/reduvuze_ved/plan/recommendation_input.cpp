#include "reduvuze_ved/plan/recommendation_input.hpp"

#include <utility>

namespace kvaro::plan {

RecommendationInput::RecommendationInput(Recommendation recommendation) : recommendation_(std::move(recommendation)) {
  try {
    input_.emplace(from_recommendation(recommendation_));
  } catch (...) {
    failure_ = std::current_exception();
  }
}

const PlanValue& RecommendationInput::input() const {
  if (!input_) std::rethrow_exception(failure_);
  return *input_;
}

}  // namespace kvaro::plan
