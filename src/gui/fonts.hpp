#pragma once
// Private fonts of the program: font files registered for this process only, through
// fontconfig, so Tk finds their families by name. Call before the first Tk font is made.
#include <string>
#include <vector>

namespace kvaro::gui {

// Registers every file; true only when all of them exist and fontconfig took them all.
// Any thread, before Tk starts.
bool register_private_fonts(const std::vector<std::string>& files);

}  // namespace kvaro::gui
