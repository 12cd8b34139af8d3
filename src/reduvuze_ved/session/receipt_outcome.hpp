#pragma once
// The outcome of a browser submission, as its receipt carries it: a dry run
// planned, a real bet confirmed or pending its confirmation, refused before any
// click (blocked), or left uncertain. Each value has one text, the one the
// session's answers and its tests print.
//
// A text that is none of these is refused (fail closed): no trimming, no case
// folding. Pure and constant; safe on any thread.
#include <array>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace kvaro::session {

enum class ReceiptOutcome { dry_run, confirmed, pending, blocked, uncertain };

inline constexpr std::array<ReceiptOutcome, 5> ALL_RECEIPT_OUTCOMES = {
    ReceiptOutcome::dry_run, ReceiptOutcome::confirmed, ReceiptOutcome::pending, ReceiptOutcome::blocked,
    ReceiptOutcome::uncertain};

// A receipt of these is ok: the dry run planned, the bet confirmed or pending.
constexpr bool is_ok(ReceiptOutcome outcome) noexcept {
  return outcome == ReceiptOutcome::dry_run || outcome == ReceiptOutcome::confirmed ||
         outcome == ReceiptOutcome::pending;
}

// A real bet's clicks ran to the end: confirmed, or pending its confirmation.
constexpr bool clicks_ran(ReceiptOutcome outcome) noexcept {
  return outcome == ReceiptOutcome::confirmed || outcome == ReceiptOutcome::pending;
}

// The attempt may have reached the table and is not yet settled: left
// uncertain, or pending its confirmation.
constexpr bool may_be_open(ReceiptOutcome outcome) noexcept {
  return outcome == ReceiptOutcome::uncertain || outcome == ReceiptOutcome::pending;
}

// The text of each value ("dry_run", "confirmed", "pending", "blocked", "uncertain").
std::string_view to_text(ReceiptOutcome outcome);
// The value of an exact text; none for any other text.
std::optional<ReceiptOutcome> receipt_outcome_from_text(std::string_view text);
// Test output and log streams print the text.
std::ostream& operator<<(std::ostream& out, ReceiptOutcome outcome);

}  // namespace kvaro::session
