#pragma once
// Small helpers that differ by operating system, behind one set of names. None of them
// throws; each turns its failures into the result documented below. Its records go to
// the logger "Kvaro.Platform".
#include <cstdint>
#include <filesystem>
#include <string>

namespace kvaro {

inline constexpr bool IS_WINDOWS = false;
inline constexpr bool IS_MACOS = false;
inline constexpr bool IS_LINUX = true;
// Process-creation flags for children without a console window: a Windows notion,
// nothing to ask for on Linux.
inline constexpr std::uint32_t CREATE_NO_WINDOW = 0;

// Switches the console to UTF-8 output. Linux terminals take the program's UTF-8
// bytes as they are, so there is nothing to do.
void setup_console_encoding();

std::uint32_t get_subprocess_creation_flags();

// "1920x1080" for the primary screen, or "unknown".
std::string get_screen_resolution();

// Opens a file or folder with its default application (xdg-open on Linux). True when
// the request was handed over; false, with the ERROR record
// "Erro ao abrir arquivo: <reason>", when the launcher could not be started.
bool open_file(const std::filesystem::path& filepath);

// The foreground window's title, or "".
std::string get_active_window_title();

// "windows", "macos", "linux" or "unknown".
std::string get_platform_name();

// ".exe", ".app" or "" (Linux).
std::string get_executable_extension();

}  // namespace kvaro
