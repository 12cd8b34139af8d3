#pragma once
// The note a bias test carries about its sample size.
#include <cstdint>
#include <string>
#include <string_view>

namespace kvaro {

// "amostra suficiente", or "amostra pequena (n=<n><<minimum>)" followed by suffix.
inline std::string sample_note(bool reliable, std::int64_t n, std::int64_t minimum, std::string_view suffix) {
  if (reliable) return "amostra suficiente";
  return "amostra pequena (n=" + std::to_string(n) + "<" + std::to_string(minimum) + ")" + std::string(suffix);
}

}  // namespace kvaro
