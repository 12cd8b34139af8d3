#pragma once
// The pinned browser's two failure kinds, its cancel checks and the pin key.
//
// - BrowserBootstrapError: the public failure of provisioning and of the launch
//   check. It carries one reason code and nothing else (no detail, no cause):
//   "session_changed", "browser_install_busy", "browser_download_failed",
//   "browser_integrity_failed".
// - BrowserValidationError: every refusal of a check, with a fixed Portuguese
//   text that begins "browser: ". It never leaves ensure_pinned/require_verified,
//   which turn it into "browser_integrity_failed".
// Stateless; safe on any thread.
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/refusal_code.hpp"

namespace kvaro::pinned {

using Json = nlohmann::ordered_json;

// Answers true once the caller no longer wants the result; empty: never.
using CancelCheck = std::function<bool()>;

// Monotonic seconds, the clock of every deadline here.
using MonoClock = std::chrono::steady_clock;

class BrowserBootstrapError : public std::runtime_error {
 public:
  explicit BrowserBootstrapError(RefusalCode code)
      : std::runtime_error(std::string(to_text(code))), code_(code), reason_code_(to_text(code)) {}
  RefusalCode code() const { return code_; }
  // The code's text (the window's message lookup, logs).
  const std::string& reason_code() const { return reason_code_; }

 private:
  RefusalCode code_;
  std::string reason_code_;
};

class BrowserValidationError : public std::invalid_argument {
 public:
  explicit BrowserValidationError(const std::string& text) : std::invalid_argument(text) {}
};

inline constexpr RefusalCode kSessionChanged = RefusalCode::session_changed;
inline constexpr RefusalCode kInstallBusy = RefusalCode::browser_install_busy;
inline constexpr RefusalCode kDownloadFailed = RefusalCode::browser_download_failed;
inline constexpr RefusalCode kIntegrityFailed = RefusalCode::browser_integrity_failed;

[[noreturn]] inline void refuse(const std::string& text) { throw BrowserValidationError(text); }
[[noreturn]] inline void fail(RefusalCode code) { throw BrowserBootstrapError(code); }

// "session_changed" when `cancel` answers true; an error of `cancel` itself
// passes through.
void check_cancel(const CancelCheck& cancel);
// check_cancel, then "browser_download_failed" once the clock reads `deadline`
// or later.
void check_download(const CancelCheck& cancel, MonoClock::time_point deadline);

// SHA-256 (64 lower-case hex digits) of the pin record's canonical JSON, with
// "inventory" sorted by "path" and "notices" sorted. Throws std::invalid_argument
// for a record that cannot be serialised (NaN, infinity, bad UTF-8).
std::string pin_key(const Json& browser);

// The text the window shows for a reason code. On the Linux row an integrity
// failure usually means the system's chromium was updated after the build, so
// that text tells the user to run ./run.sh again.
std::string bootstrap_error_text(std::string_view reason_code);

}  // namespace kvaro::pinned
