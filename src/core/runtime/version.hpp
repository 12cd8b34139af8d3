#pragma once
// The program's version: the one place it is written. The banner, the window title and
// header, the checkup report and the self-update all read it from here.
namespace kvaro {
inline constexpr const char* VERSION = "4.9.8";
}  // namespace kvaro
