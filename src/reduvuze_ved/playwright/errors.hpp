#pragma once
// Exceptions of the Playwright driver client. Every failure of a driver call is
// one of these; what() holds the driver's own message when the driver sent one.
#include <stdexcept>
#include <string>

namespace kvaro::pw {

// Base of every client failure. name() is the driver's error name ("Error",
// "TimeoutError", ...) or the client's own kind for failures made here.
class Error : public std::runtime_error {
 public:
  Error(std::string name, const std::string& message) : std::runtime_error(message), name_(std::move(name)) {}
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
};

// The call did not finish before its deadline, or the driver's own time limit
// ran out. request_sent() is false when the request never left the client (the
// action certainly did not happen); when it is true, an action that was already
// under way at the deadline may have happened once: treat it as "outcome
// unknown" and never repeat it. Nothing is started after the time-out is
// reported (see connection.hpp).
class TimeoutError : public Error {
 public:
  TimeoutError(const std::string& message, bool request_sent)
      : Error("TimeoutError", message), request_sent_(request_sent) {}
  bool request_sent() const noexcept { return request_sent_; }

 private:
  bool request_sent_;
};

// The page, frame, context or browser the call addressed has been closed.
class TargetClosedError : public Error {
 public:
  explicit TargetClosedError(const std::string& message) : Error("TargetClosedError", message) {}
};

// The driver process is gone or the connection was closed: every pending and
// later call fails with this.
class DriverClosedError : public Error {
 public:
  explicit DriverClosedError(const std::string& message) : Error("DriverClosedError", message) {}
};

// The driver sent something this client cannot read, or a value it cannot hold.
class ProtocolError : public Error {
 public:
  explicit ProtocolError(const std::string& message) : Error("ProtocolError", message) {}
};

// The client was used against its contract (for example a call from an event
// listener, which runs on the reader thread and would wait for itself).
class UsageError : public Error {
 public:
  explicit UsageError(const std::string& message) : Error("UsageError", message) {}
};

}  // namespace kvaro::pw
