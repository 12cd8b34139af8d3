#include "reduvuze_ved/table/round_state.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <utility>

#include "reduvuze_ved/playwright/js_value.hpp"

namespace kvaro::table {

const char* const ROUND_MESSAGE_JS =
    "(() => {"
    " for (const selector of ['.header__dealer-message', '.dealer-message-wrapper', '.dealer-message-text']) {"
    " const el = document.querySelector(selector);"
    " if (el) return (el.textContent || '').trim().slice(0, 120);"
    " }"
    " return null;"
    " })()";

namespace {

constexpr std::array<std::pair<std::string_view, RoundState>, 8> ROUND_PHRASES = {{
    {"faca suas apostas", RoundState::open},
    {"place your bets", RoundState::open},
    {"ultimas apostas", RoundState::last},
    {"last bets", RoundState::last},
    {"sem mais apostas", RoundState::closed},
    {"no more bets", RoundState::closed},
    {"aguarde a proxima rodada", RoundState::closed},
    {"wait for the next round", RoundState::closed},
}};

}  // namespace

std::string normalize_round_text(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) return {};  // no ICU data: nothing matches, the state is closed
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString decomposed = nfkd->normalize(source, status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString bare;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_getCombiningClass(c) == 0) bare.append(c);
    i += U16_LENGTH(c);
  }
  bare.foldCase(U_FOLD_CASE_DEFAULT);  // full case folding ("ß" gives "ss")
  std::string folded;
  bare.toUTF8String(folded);
  std::string out;
  bool gap = false;
  for (char c : folded) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.push_back(c);
    } else {
      gap = true;
    }
  }
  return out;
}

std::optional<RoundState> round_state_from_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string normalized = normalize_round_text(*text);
  for (const auto& [phrase, state] : ROUND_PHRASES)
    if (normalized == phrase) return state;
  return RoundState::closed;
}

std::optional<RoundState> round_state_from_value(const pw::JsValue& value) {
  if (value.is_null() || value.is_undefined()) return std::nullopt;
  if (!value.is<std::string>()) return RoundState::closed;
  return round_state_from_text(value.as_string());
}

}  // namespace kvaro::table
