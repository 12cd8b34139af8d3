#pragma once
// A structural catalogue of one provider's binary socket frames, without their
// values: which message shapes occur (method label and, per kind of top-level
// field, its number, wire type, a length bucket and a repetition bucket) and how
// often. It proves no origin, performs no input or output and never touches the
// collector's number queue. Nothing in the program creates one; a diagnostic
// initiator attaches it to a LiveNumberSource when it constructs the source.
//
// Frame analysis: pure functions, safe on any thread.
// OriginDiagnostic: one time-boxed session; observe() may run on several request
// threads at once while the initiator polls, closes and reads the report. One
// mutex (not re-entrant) guards it; the analysis runs outside it.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/annotated_mutex.hpp"

namespace kvaro {

// Every refusal of the session: the message is always "origin_diagnostic_state".
class OriginDiagnosticStateError : public std::invalid_argument {
 public:
  OriginDiagnosticStateError() : std::invalid_argument("origin_diagnostic_state") {}
};

// A malformed frame; the message is its category ("invalid_wire", "field_limit").
class WireError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

using FrameBytes = std::vector<std::uint8_t>;

struct Descriptor {
  std::optional<int> number;  // 1..2048; none stands for "high"
  int wire_type = 0;
  std::string length_bucket;
  std::string multiplicity;
  bool operator==(const Descriptor&) const = default;
};
// The canonical order key: literal numbers first (ascending), "high" after them,
// then wire type, length bucket and multiplicity compared as texts.
std::tuple<bool, int, int, std::string, std::string> _order(const Descriptor& d);

struct Shape {
  std::string method;
  std::vector<Descriptor> descriptors;  // in _order
  bool operator==(const Shape&) const = default;
};
// The catalogue order: by method label, then the descriptors' keys (a proper
// prefix first).
bool shape_before(const Shape& a, const Shape& b);

struct Signature {
  std::string method;
  bool pattern_matched = false;
  bool extracted = false;
  std::vector<Descriptor> descriptors;
  bool operator==(const Signature&) const = default;
};
// The tuple text that orders the nested catalogue:
// ('round_over', True, False, ((1, 2, '9_32', '1'),))
std::string signature_text(const Signature& s);

struct EnvelopeAnalysis {
  std::string category;
  std::optional<Shape> shape;
  std::optional<Signature> signature;
};

inline constexpr std::size_t kMaxDataChars = 8192;
inline constexpr std::size_t kCaptureLimit = 6000;
inline constexpr int kMaxFields = 128;
inline constexpr int kMaxLiteralField = 2048;
inline constexpr std::size_t MAX_METHOD_NAME_BYTES = 72;
inline constexpr std::size_t MAX_METHOD_NAMES = 32;
inline constexpr std::size_t NESTED_MAX_FRAMES = 64;
inline constexpr std::size_t NESTED_MAX_ENVELOPES = 2048;
inline constexpr std::size_t REPORT_RESERVE = 2048;
inline constexpr std::size_t TOP_BYTES_NESTED = 16384;
inline constexpr std::size_t NESTED_BYTES = 65536 - REPORT_RESERVE - TOP_BYTES_NESTED;
extern const std::vector<std::string> CATEGORIES;
extern const std::vector<std::string> NESTED_COUNTS;
extern const std::set<std::string> ENDINGS;

// (category, frame): "structure" with the decoded frame, or a refusal.
std::pair<std::string, std::optional<FrameBytes>> _decode(const nlohmann::json& envelope);
// Reads one varint at `position`: (value, position after it). Throws WireError.
std::pair<std::uint64_t, std::size_t> _varint(const FrameBytes& raw, std::size_t position);
// The shape of a frame. Throws WireError ("invalid_wire" or "field_limit").
Shape _structure(const FrameBytes& raw);
std::string _method(std::string_view name);
std::string _bucket(std::uint64_t length);
std::string _multiplicity(std::uint64_t count);
Signature _nested(const Shape& shape, const FrameBytes& raw);

// One envelope's category, shape and (nested mode, round-over frames whose
// reservation `reserve` granted) signature. Only errors of `reserve` escape.
EnvelopeAnalysis analyze_envelope(const nlohmann::json& envelope, bool nested = false,
                                  const std::function<bool()>& reserve = {});

nlohmann::json _entry(const Shape& shape, std::int64_t occurrences);
nlohmann::json _nested_entry(const Signature& signature, std::int64_t occurrences);
// Compact ASCII JSON with sorted keys; NaN refused.
std::string _dumps(const nlohmann::json& value);

class OriginDiagnostic {
 public:
  // Throws OriginDiagnosticStateError for `seconds` below 1.
  explicit OriginDiagnostic(std::function<double()> clock = {}, std::int64_t seconds = 60,
                            bool nested_round_over = false);
  OriginDiagnostic(const OriginDiagnostic&) = delete;
  OriginDiagnostic& operator=(const OriginDiagnostic&) = delete;

  void claim_session() KVARO_EXCLUDES(mutex_);
  void start() KVARO_EXCLUDES(mutex_);
  void observe(const nlohmann::json& envelope) KVARO_EXCLUDES(mutex_);
  bool poll() KVARO_EXCLUDES(mutex_);
  // `reason`: "completed", "no_messages", "budget_exhausted", "diagnostic_error"
  // or "operator_stopped"; anything else is refused.
  void close(const std::string& reason = "operator_stopped") KVARO_EXCLUDES(mutex_);
  void abort(bool discard = false) KVARO_EXCLUDES(mutex_);
  std::string report_bytes() KVARO_EXCLUDES(mutex_);

  const std::string& run_id() const { return run_id_; }

 private:
  bool reserve_nested() KVARO_EXCLUDES(mutex_);
  void deadline_locked() KVARO_REQUIRES(mutex_);
  void finish_locked() KVARO_REQUIRES(mutex_);
  void merge_locked(const Shape& shape) KVARO_REQUIRES(mutex_);
  void merge_nested_locked(const Signature& signature) KVARO_REQUIRES(mutex_);
  std::string encode_locked() const KVARO_REQUIRES(mutex_);

  struct ShapeLess {
    bool operator()(const Shape& a, const Shape& b) const { return shape_before(a, b); }
  };

  const std::function<double()> clock_;
  const std::int64_t seconds_;
  const bool nested_;
  const std::size_t max_envelopes_;
  const std::size_t top_bytes_;
  const std::string run_id_;

  AnnotatedMutex mutex_;
  std::map<std::string, Signature> nested_catalog_keys_ KVARO_GUARDED_BY(mutex_);  // signature text -> signature
  std::map<std::string, std::int64_t> nested_catalog_ KVARO_GUARDED_BY(mutex_);    // signature text -> occurrences
  std::size_t nested_bytes_ KVARO_GUARDED_BY(mutex_) = 0;
  std::size_t nested_reserved_ KVARO_GUARDED_BY(mutex_) = 0;
  std::optional<double> started_at_ KVARO_GUARDED_BY(mutex_);
  bool session_claimed_ KVARO_GUARDED_BY(mutex_) = false;
  std::optional<std::string> closing_ KVARO_GUARDED_BY(mutex_);
  std::optional<std::string> status_ KVARO_GUARDED_BY(mutex_);
  int inflight_ KVARO_GUARDED_BY(mutex_) = 0;
  bool discarded_ KVARO_GUARDED_BY(mutex_) = false;
  std::map<std::string, std::int64_t> counts_ KVARO_GUARDED_BY(mutex_);
  std::map<Shape, std::int64_t, ShapeLess> catalog_ KVARO_GUARDED_BY(mutex_);
  std::size_t catalog_bytes_ KVARO_GUARDED_BY(mutex_) = 0;
  std::set<std::string> method_names_ KVARO_GUARDED_BY(mutex_);
};

}  // namespace kvaro
