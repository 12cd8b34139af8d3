#include "reduvuze_ved/config/slot_viewports.hpp"

#include <algorithm>

namespace kvaro {

std::pair<std::int64_t, std::int64_t> slot_viewport_dimensions(const ReduvuzeVEDConfig& config,
                                                               std::int64_t table_index,
                                                               const std::optional<std::string>& provider) {
  std::int64_t width = config.viewport_width != 0 ? config.viewport_width : 1280;
  std::int64_t height = config.viewport_height != 0 ? config.viewport_height : 720;
  if (const auto w = _indexed_positive_int(config.table_viewport_widths, SettingValue{table_index})) width = *w;
  if (const auto h = _indexed_positive_int(config.table_viewport_heights, SettingValue{table_index})) height = *h;
  std::string name = py_strip(provider.value_or(""));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch); });
  if (name == "pragmatic") {
    if (const auto min = _positive_int_or_none(SettingValue{config.pragmatic_viewport_height}))
      height = std::max(height, *min);
  }
  return {width, height};
}

}  // namespace kvaro
