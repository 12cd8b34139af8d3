#include "mission/mission_stop.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <utility>

#include "core/engine/recommendation.hpp"
#include "core/screen/screen_frame.hpp"
#include "mission/spin_flow_monitor.hpp"
#include "reduvuze_ved/session/session_status.hpp"

namespace kvaro::mission {

namespace {

constexpr RefusalCode kStopped = RefusalCode::mission_stopped;

constexpr std::array<std::pair<MissionStop::Loop, std::string_view>, 2> kLoopTexts{{
    {MissionStop::Loop::spin_flow_stalled, STALL_STOP_REASON},
    {MissionStop::Loop::settlement_uncertain, "settlement_uncertain"},
}};
constexpr std::array<std::pair<MissionStop::Window, std::string_view>, 4> kWindowTexts{{
    {MissionStop::Window::manual, "manual"},
    {MissionStop::Window::auto_loop_ended, "auto_loop_ended"},
    {MissionStop::Window::uncertain, "uncertain"},
    {MissionStop::Window::pending, "pending"},
}};

template <typename T, std::size_t N>
std::string_view text_in(const std::array<std::pair<T, std::string_view>, N>& table, T value) {
  for (const auto& [known, text] : table)
    if (known == value) return text;
  return {};
}

template <typename T, std::size_t N>
std::optional<T> value_in(const std::array<std::pair<T, std::string_view>, N>& table, std::string_view text) {
  for (const auto& [value, known] : table)
    if (known == text) return value;
  return std::nullopt;
}

// The session's stop code of an engine's stop; "mission_stopped" for the four
// the session knows no limit for.
RefusalCode session_stop_code(StopReason stop) {
  switch (stop) {
    case StopReason::stop_loss:
      return RefusalCode::stop_loss;
    case StopReason::stop_win:
      return RefusalCode::stop_win;
    case StopReason::profit_lock:
      return RefusalCode::profit_lock;
    case StopReason::daily_loss_cap:
      return RefusalCode::daily_loss_cap;
    case StopReason::bankrupt:
      return RefusalCode::bankroll_limit;
    case StopReason::insufficient_balance:
      return RefusalCode::insufficient_balance;
    case StopReason::consecutive_losses:
    case StopReason::session_time_limit:
    case StopReason::catastrophe:
    case StopReason::circuit_breaker:
      break;
  }
  return kStopped;
}

}  // namespace

MissionStop MissionStop::from_text(std::string_view text) {
  if (const std::optional<StopReason> upper = stop_reason_from_upper_text(text)) return Engine{*upper, true};
  if (const std::optional<StopReason> code = stop_reason_from_text(text)) return Engine{*code, false};
  if (const std::optional<RefusalCode> refusal = refusal_code_from_text(text)) return *refusal;
  if (const std::optional<Loop> loop = value_in(kLoopTexts, text)) return *loop;
  if (const std::optional<Window> window = value_in(kWindowTexts, text)) return *window;
  return MissionStop(std::string(text));
}

MissionStop MissionStop::of(const session::SessionReason& reason) {
  if (const std::optional<RefusalCode> code = reason.refusal()) return *code;
  if (reason == session::SessionCause::settlement_uncertain) return Loop::settlement_uncertain;
  return MissionStop(std::string(reason.text()));
}

MissionStop MissionStop::of(const Recommendation& stop) { return from_text(stop.reason.view()); }

std::string_view MissionStop::text() const {
  struct Text {
    std::string_view operator()(const Engine& e) const { return e.upper ? to_upper_text(e.reason) : to_text(e.reason); }
    std::string_view operator()(RefusalCode code) const { return to_text(code); }
    std::string_view operator()(Loop loop) const { return text_in(kLoopTexts, loop); }
    std::string_view operator()(Window window) const { return text_in(kWindowTexts, window); }
    std::string_view operator()(const std::string& other) const { return other; }
  };
  return std::visit(Text{}, value_);
}

RefusalCode MissionStop::session_code() const {
  if (const Engine* engine = std::get_if<Engine>(&value_)) return session_stop_code(engine->reason);
  if (const RefusalCode* code = std::get_if<RefusalCode>(&value_);
      code && in_set(*code, RefusalSet::SESSION_STOP_CODES))
    return *code;
  return kStopped;
}

bool MissionStop::is_public() const {
  struct Public {
    bool operator()(const Engine&) const { return true; }
    bool operator()(RefusalCode code) const {
      return in_set(code, RefusalSet::SESSION_STOP_CODES) || in_set(code, RefusalSet::BET_REFUSAL_CODES);
    }
    bool operator()(Loop) const { return true; }
    bool operator()(Window window) const { return window != Window::manual; }
    bool operator()(const std::string&) const { return false; }
  };
  return std::visit(Public{}, value_);
}

MissionStop MissionStop::public_stop() const { return is_public() ? *this : MissionStop(session_code()); }

std::optional<RefusalCode> MissionStop::refusal() const {
  if (const RefusalCode* code = std::get_if<RefusalCode>(&value_)) return *code;
  // The session's spelling of an engine's stop is the text of its stop code; the
  // four stops the session knows no limit for have no such spelling.
  if (const Engine* engine = std::get_if<Engine>(&value_); engine && !engine->upper) {
    const RefusalCode code = session_stop_code(engine->reason);
    if (code != kStopped) return code;
  }
  return std::nullopt;
}

std::optional<MissionStop::Engine> MissionStop::engine() const {
  if (const Engine* engine = std::get_if<Engine>(&value_)) return *engine;
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const MissionStop& stop) { return out << stop.text(); }

}  // namespace kvaro::mission
