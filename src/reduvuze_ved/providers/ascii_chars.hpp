#pragma once
// ASCII character classes of the locator and chip-label rules (locale-free:
// page texts are never classified by the process locale).
namespace kvaro::providers {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_lower(c) || (c >= 'A' && c <= 'Z'); }

}  // namespace kvaro::providers
