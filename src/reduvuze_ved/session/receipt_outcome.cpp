#include "reduvuze_ved/session/receipt_outcome.hpp"

#include <algorithm>
#include <cstddef>
#include <ostream>

namespace kvaro::session {

namespace {

// Every value once, in the order of the enum.
constexpr std::array<std::string_view, ALL_RECEIPT_OUTCOMES.size()> kReceiptOutcomeTexts = {
    "dry_run", "confirmed", "pending", "blocked", "uncertain"};

}  // namespace

std::string_view to_text(ReceiptOutcome outcome) { return kReceiptOutcomeTexts.at(static_cast<std::size_t>(outcome)); }

std::optional<ReceiptOutcome> receipt_outcome_from_text(std::string_view text) {
  const auto it = std::find(kReceiptOutcomeTexts.begin(), kReceiptOutcomeTexts.end(), text);
  if (it == kReceiptOutcomeTexts.end()) return std::nullopt;
  return ALL_RECEIPT_OUTCOMES[static_cast<std::size_t>(it - kReceiptOutcomeTexts.begin())];
}

std::ostream& operator<<(std::ostream& out, ReceiptOutcome outcome) { return out << to_text(outcome); }

}  // namespace kvaro::session
