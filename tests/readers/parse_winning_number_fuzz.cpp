// libFuzzer target: any socket URL and frame data through the reader dispatcher.
// The input is the URL, a NUL byte and the data; without a NUL it is all data.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "readers/ezugi_reader.hpp"
#include "readers/reader_dispatcher.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const std::size_t nul = input.find('\0');
  const std::string_view url = nul == std::string_view::npos ? std::string_view() : input.substr(0, nul);
  const std::string_view data = nul == std::string_view::npos ? input : input.substr(nul + 1);

  const auto number = kvaro::parse_winning_number(data, url);
  if (number && (*number < 0 || *number > 36)) std::abort();
  for (const auto& entry : kvaro::ezugi_reader::extract_history_snapshot(data, url)) {
    if (entry.number < 0 || entry.number > 36) std::abort();
  }
  (void)kvaro::detect_provider(url);
  (void)kvaro::provider_hint_in(url);
  return 0;
}
