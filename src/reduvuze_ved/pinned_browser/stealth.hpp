#pragma once
// The page script that masks an automated Chromium's markers (the webdriver
// flag, window.chrome, the language and plugin lists), for a browser context's
// init scripts. Only the shared multi-table session would install it; the
// program's own single-table session never does, and nothing in the program
// uses it.
#include <string_view>

namespace kvaro::pinned {

inline constexpr std::string_view STEALTH_JS =
    "Object.defineProperty(navigator,'webdriver',{get:()=>undefined});window.chrome={runtime:{}};"
    "Object.defineProperty(navigator,'languages',{get:()=>['pt-BR','pt','en-US']});"
    "Object.defineProperty(navigator,'plugins',{get:()=>[1,2,3,4,5]});";

}  // namespace kvaro::pinned
