#pragma once
// Default colours of the themed widgets, (light, dark). The window's theme gives most
// widgets their own colours; these serve where it gives none.
#include "gui/tk/value.hpp"

namespace kvaro::tk::palette {

inline const ColorPair window{"#eef0f3", "#12151e"};
inline const ColorPair frame{"#e3e5ea", "#1e2230"};
inline const ColorPair border{"#b9bec9", "#3a4052"};
inline const ColorPair text{"#1b1d23", "#e8e9ed"};
inline const ColorPair text_disabled{"#9aa0ab", "#6b7180"};
inline const ColorPair accent{"#2f6fde", "#2c5fc4"};
inline const ColorPair accent_hover{"#2458b5", "#234c9e"};
inline const ColorPair on_accent{"#ffffff", "#ffffff"};
inline const ColorPair field{"#f7f8fa", "#161a25"};
inline const ColorPair field_border{"#b9bec9", "#3a4052"};
inline const ColorPair placeholder{"#8a909c", "#7d8496"};
inline const ColorPair check_border{"#5b6275", "#8a909c"};
inline const ColorPair track{"#d3d7df", "#2e3445"};
inline const ColorPair dropdown{"#ffffff", "#232838"};
inline const ColorPair dropdown_hover{"#e3e8f4", "#30374b"};
inline const ColorPair scroll{"#b9bec9", "#3a4052"};
inline const ColorPair scroll_hover{"#9aa0ab", "#4b5266"};

}  // namespace kvaro::tk::palette
