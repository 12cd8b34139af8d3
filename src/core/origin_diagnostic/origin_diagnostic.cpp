#include "core/origin_diagnostic/origin_diagnostic.hpp"

#include <algorithm>
#include <chrono>
#include <regex>

#include <fmt/format.h>

#include "readers/playtech_reader.hpp"
#include "util/base64.hpp"
#include "util/pyjson.hpp"
#include "util/random_hex.hpp"
#include "util/timefmt.hpp"
#include "util/utf8.hpp"
#include "util/varint.hpp"

namespace kvaro {

const std::vector<std::string> CATEGORIES = {
    "non_message", "unsupported_format", "oversized",     "invalid_base64", "at_capture_limit", "invalid_wire",
    "field_limit", "structure",          "catalog_limit", "output_limit",   "analysis_error"};
const std::vector<std::string> NESTED_COUNTS = {"nested_frames", "nested_skipped", "nested_output_limit",
                                                "nested_pattern_matched", "nested_extracted"};
const std::set<std::string> ENDINGS = {"diagnostic_error", "operator_stopped", "no_messages", "completed",
                                       "budget_exhausted"};

namespace {

const std::set<std::string> kLabels = {"round_over", "round_start", "other"};

const std::regex& method_name_pattern() {
  static const std::regex re(R"(pt\.live\.[a-z]+(?:\.[a-z]+){0,3}/[a-z][A-Za-z]{2,39}/[0-9]{1,2}\.[0-9]{1,2})");
  return re;
}

const std::regex& round_over_name_pattern() {
  static const std::regex re(R"(pt\.live\.game/gameRoundOver/[0-9]{1,2}\.[0-9]{1,2})");
  return re;
}

std::string range_label(std::uint64_t value, std::initializer_list<std::pair<std::uint64_t, const char*>> limits,
                        const char* last) {
  for (const auto& [upper, label] : limits) {
    if (value <= upper) return label;
  }
  return last;
}

std::string random_run_id() {
  auto id = uuid4_hex();
  if (!id) throw std::runtime_error("origin_diagnostic: sem fonte aleatoria");
  return std::move(*id);
}

nlohmann::json descriptor_fields(const std::vector<Descriptor>& descriptors) {
  nlohmann::json fields = nlohmann::json::array();
  for (const Descriptor& d : descriptors) {
    fields.push_back({{"number", d.number ? nlohmann::json(*d.number) : nlohmann::json("high")},
                      {"wire_type", d.wire_type},
                      {"length_bucket", d.length_bucket},
                      {"multiplicity", d.multiplicity}});
  }
  return fields;
}

}  // namespace

// ---------------------------------------------------------------- frame analysis

std::tuple<bool, int, int, std::string, std::string> _order(const Descriptor& d) {
  return {!d.number.has_value(), d.number.value_or(0), d.wire_type, d.length_bucket, d.multiplicity};
}

bool shape_before(const Shape& a, const Shape& b) {
  if (a.method != b.method) return a.method < b.method;
  return std::lexicographical_compare(a.descriptors.begin(), a.descriptors.end(), b.descriptors.begin(),
                                      b.descriptors.end(),
                                      [](const Descriptor& x, const Descriptor& y) { return _order(x) < _order(y); });
}

std::string signature_text(const Signature& s) {
  std::vector<std::string> items;
  for (const Descriptor& d : s.descriptors) {
    items.push_back(fmt::format("({}, {}, '{}', '{}')", d.number ? std::to_string(*d.number) : "'high'", d.wire_type,
                                d.length_bucket, d.multiplicity));
  }
  const std::string descriptors =
      items.size() == 1 ? "(" + items[0] + ",)" : "(" + fmt::format("{}", fmt::join(items, ", ")) + ")";
  return fmt::format("('{}', {}, {}, {})", s.method, s.pattern_matched ? "True" : "False",
                     s.extracted ? "True" : "False", descriptors);
}

std::string _bucket(std::uint64_t length) {
  return range_label(length, {{0, "0"}, {8, "1_8"}, {32, "9_32"}, {128, "33_128"}, {512, "129_512"}}, "513_plus");
}

std::string _multiplicity(std::uint64_t count) {
  return range_label(count, {{1, "1"}, {3, "2_3"}, {8, "4_8"}}, "9_plus");
}

std::pair<std::string, std::optional<FrameBytes>> _decode(const nlohmann::json& envelope) {
  if (!envelope.is_object()) return {"non_message", std::nullopt};
  const auto kind = envelope.find("kind");
  if (kind == envelope.end() || !kind->is_string() || kind->get_ref<const std::string&>() != "msg") {
    return {"non_message", std::nullopt};
  }
  const auto data = envelope.find("data");
  if (data == envelope.end() || !data->is_string()) return {"unsupported_format", std::nullopt};
  const std::string& text = data->get_ref<const std::string&>();
  if (utf8::count_lead_bytes(text) > kMaxDataChars) return {"oversized", std::nullopt};
  if (!text.starts_with("[b64]")) return {"unsupported_format", std::nullopt};
  auto raw = base64::decode(std::string_view(text).substr(5), base64::Strictness::strict);
  if (!raw) return {"invalid_base64", std::nullopt};
  if (raw->size() >= kCaptureLimit) return {"at_capture_limit", std::nullopt};
  return {"structure", std::move(raw)};
}

std::pair<std::uint64_t, std::size_t> _varint(const FrameBytes& raw, std::size_t position) {
  const auto v = read_varint64(raw, position);
  if (!v) throw WireError("invalid_wire");
  return *v;
}

std::string _method(std::string_view name) {
  if (name == playtech_reader::ROUND_OVER_METHOD) return "round_over";
  if (name == playtech_reader::ROUND_START_METHOD) return "round_start";
  if (name.size() <= MAX_METHOD_NAME_BYTES && std::regex_match(name.begin(), name.end(), method_name_pattern())) {
    return std::string(name);
  }
  return "other";
}

Shape _structure(const FrameBytes& raw) {
  if (raw.empty()) throw WireError("invalid_wire");
  std::size_t position = 0;
  int fields = 0;
  std::map<std::tuple<bool, int, int, std::string>, std::uint64_t> counts;
  std::vector<std::string> methods;
  while (position < raw.size()) {
    if (++fields > kMaxFields) throw WireError("field_limit");
    const auto [tag, after_tag] = _varint(raw, position);
    position = after_tag;
    const std::uint64_t number = tag >> 3;
    const int wire_type = static_cast<int>(tag & 7);
    if (number < 1 || number >= 536870912) throw WireError("invalid_wire");
    std::uint64_t length = 0;
    if (wire_type == 0) {
      const auto [_, after] = _varint(raw, position);
      length = after - position;
      position = after;
    } else if (wire_type == 1) {
      length = 8;
      position += 8;
    } else if (wire_type == 5) {
      length = 4;
      position += 4;
    } else if (wire_type == 2) {
      const auto [declared, after] = _varint(raw, position);
      if (declared > raw.size() - after) throw WireError("invalid_wire");
      if (number == 1) {
        methods.push_back(_method(std::string_view(reinterpret_cast<const char*>(raw.data() + after), declared)));
      }
      length = declared;
      position = after + declared;
    } else {
      throw WireError("invalid_wire");
    }
    if (position > raw.size()) throw WireError("invalid_wire");
    const bool high = number > static_cast<std::uint64_t>(kMaxLiteralField);
    ++counts[{high, high ? 0 : static_cast<int>(number), wire_type, _bucket(length)}];
  }
  Shape shape;
  shape.method = methods.size() == 1 ? methods.front() : "other";
  for (const auto& [key, count] : counts) {
    const auto& [high, number, wire_type, bucket] = key;
    shape.descriptors.push_back(
        {high ? std::nullopt : std::optional<int>(number), wire_type, bucket, _multiplicity(count)});
  }
  std::sort(shape.descriptors.begin(), shape.descriptors.end(),
            [](const Descriptor& a, const Descriptor& b) { return _order(a) < _order(b); });
  return shape;
}

Signature _nested(const Shape& shape, const FrameBytes& raw) {
  return {shape.method, playtech_reader::RESULT_PATTERN.search(raw).has_value(),
          playtech_reader::extract_winning_number(raw).has_value(), shape.descriptors};
}

EnvelopeAnalysis analyze_envelope(const nlohmann::json& envelope, bool nested, const std::function<bool()>& reserve) {
  auto [category, frame] = _decode(envelope);
  EnvelopeAnalysis out{std::move(category), std::nullopt, std::nullopt};
  if (!frame) return out;
  try {
    out.shape = _structure(*frame);
  } catch (const WireError& e) {
    out.category = e.what();
    return out;
  }
  const std::string& method = out.shape->method;
  if (nested && (method == "round_over" || std::regex_match(method, round_over_name_pattern()))) {
    if (!reserve || reserve()) out.signature = _nested(*out.shape, *frame);
  }
  return out;
}

nlohmann::json _entry(const Shape& shape, std::int64_t occurrences) {
  return {{"method", shape.method}, {"fields", descriptor_fields(shape.descriptors)}, {"occurrences", occurrences}};
}

nlohmann::json _nested_entry(const Signature& signature, std::int64_t occurrences) {
  nlohmann::json entry = _entry(Shape{signature.method, signature.descriptors}, occurrences);
  entry["pattern_matched"] = signature.pattern_matched;
  entry["extracted"] = signature.extracted;
  return entry;
}

std::string _dumps(const nlohmann::json& value) { return canonical_json(value); }

// ---------------------------------------------------------------- session

OriginDiagnostic::OriginDiagnostic(std::function<double()> clock, std::int64_t seconds, bool nested_round_over)
    : clock_(clock ? std::move(clock) : monotonic_seconds),
      seconds_(seconds),
      nested_(nested_round_over),
      max_envelopes_(nested_round_over ? NESTED_MAX_ENVELOPES : 64),
      top_bytes_(nested_round_over ? TOP_BYTES_NESTED : 65536 - 1024),
      run_id_(random_run_id()) {
  if (seconds <= 0) throw OriginDiagnosticStateError();
  counts_["envelopes"] = 0;
  for (const auto& c : CATEGORIES) counts_[c] = 0;
  if (nested_) {
    for (const auto& c : NESTED_COUNTS) counts_[c] = 0;
  }
}

void OriginDiagnostic::claim_session() {
  AnnotatedLock lock(mutex_);
  if (session_claimed_ || started_at_ || closing_) throw OriginDiagnosticStateError();
  session_claimed_ = true;
}

void OriginDiagnostic::start() {
  AnnotatedLock lock(mutex_);
  if (started_at_ || closing_) throw OriginDiagnosticStateError();
  started_at_ = clock_();
}

void OriginDiagnostic::finish_locked() {
  if (closing_ && inflight_ == 0) status_ = closing_;
}

void OriginDiagnostic::deadline_locked() {
  if (started_at_ && !closing_ && clock_() - *started_at_ >= static_cast<double>(seconds_)) {
    closing_ = counts_["envelopes"] > 0 ? "completed" : "no_messages";
  }
  finish_locked();
}

bool OriginDiagnostic::poll() {
  AnnotatedLock lock(mutex_);
  deadline_locked();
  return status_.has_value();
}

void OriginDiagnostic::close(const std::string& reason) {
  if (!ENDINGS.contains(reason)) throw OriginDiagnosticStateError();
  AnnotatedLock lock(mutex_);
  if (!closing_) closing_ = reason;
  finish_locked();
}

void OriginDiagnostic::abort(bool discard) {
  AnnotatedLock lock(mutex_);
  if (!status_) closing_ = "diagnostic_error";
  if (discard) discarded_ = true;
  finish_locked();
}

bool OriginDiagnostic::reserve_nested() {
  AnnotatedLock lock(mutex_);
  if (nested_reserved_ >= NESTED_MAX_FRAMES) {
    ++counts_["nested_skipped"];
    return false;
  }
  ++nested_reserved_;
  return true;
}

void OriginDiagnostic::observe(const nlohmann::json& envelope) {
  {
    AnnotatedLock lock(mutex_);
    if (!started_at_) return;
    deadline_locked();
    if (closing_) return;
    ++counts_["envelopes"];
    ++inflight_;
    if (static_cast<std::size_t>(counts_["envelopes"]) == max_envelopes_) closing_ = "budget_exhausted";
  }
  EnvelopeAnalysis analysis;
  try {
    analysis =
        nested_ ? analyze_envelope(envelope, true, [this] { return reserve_nested(); }) : analyze_envelope(envelope);
  } catch (...) {
    analysis = {"analysis_error", std::nullopt, std::nullopt};
  }
  AnnotatedLock lock(mutex_);
  try {
    ++counts_.at(analysis.category);
    if (analysis.category == "analysis_error") {
      closing_ = "diagnostic_error";
    } else if (closing_ != "diagnostic_error") {
      if (analysis.category == "field_limit") {
        if (!nested_) closing_ = "budget_exhausted";
      } else if (analysis.shape) {
        merge_locked(*analysis.shape);
      }
      if (analysis.signature) merge_nested_locked(*analysis.signature);
    }
  } catch (...) {
    ++counts_["analysis_error"];
    closing_ = "diagnostic_error";
    discarded_ = true;
    catalog_.clear();
    nested_catalog_.clear();
    nested_catalog_keys_.clear();
  }
  --inflight_;
  finish_locked();
}

void OriginDiagnostic::merge_locked(const Shape& given) {
  Shape shape = given;
  bool literal = !kLabels.contains(shape.method) && !method_names_.contains(shape.method);
  if (literal && method_names_.size() >= MAX_METHOD_NAMES) {
    shape.method = "other";
    literal = false;
  }
  if (auto it = catalog_.find(shape); it != catalog_.end()) {
    ++it->second;
    return;
  }
  if (catalog_.size() >= 32) {
    ++counts_["catalog_limit"];
    if (!nested_) closing_ = "budget_exhausted";
    return;
  }
  const std::size_t size = _dumps(_entry(shape, static_cast<std::int64_t>(max_envelopes_))).size() + 1;
  if (catalog_bytes_ + size > top_bytes_) {
    ++counts_["output_limit"];
    if (!nested_) closing_ = "budget_exhausted";
    return;
  }
  catalog_.emplace(shape, 1);
  catalog_bytes_ += size;
  if (literal) method_names_.insert(shape.method);
}

void OriginDiagnostic::merge_nested_locked(const Signature& signature) {
  ++counts_["nested_frames"];
  if (signature.pattern_matched) ++counts_["nested_pattern_matched"];
  if (signature.extracted) ++counts_["nested_extracted"];
  const std::string key = signature_text(signature);
  if (auto it = nested_catalog_.find(key); it != nested_catalog_.end()) {
    ++it->second;
    return;
  }
  const std::size_t size = _dumps(_nested_entry(signature, NESTED_MAX_FRAMES)).size() + 1;
  if (nested_bytes_ + size > NESTED_BYTES) {
    ++counts_["nested_output_limit"];
    return;
  }
  nested_catalog_.emplace(key, 1);
  nested_catalog_keys_.emplace(key, signature);
  nested_bytes_ += size;
}

std::string OriginDiagnostic::encode_locked() const {
  nlohmann::json catalog = nlohmann::json::array();
  for (const auto& [shape, occurrences] : catalog_) catalog.push_back(_entry(shape, occurrences));
  nlohmann::json report = {{"schema_version", nested_ ? 3 : 1},
                           {"scope", "diagnostic_only"},
                           {"origin_status", "unknown"},
                           {"run_id", run_id_},
                           {"status", *status_},
                           {"counts", counts_},
                           {"catalog", std::move(catalog)}};
  if (nested_) {
    nlohmann::json nested = nlohmann::json::array();
    for (const auto& [key, occurrences] : nested_catalog_) {
      nested.push_back(_nested_entry(nested_catalog_keys_.at(key), occurrences));
    }
    report["nested_round_over"] = std::move(nested);
  }
  std::string bytes = _dumps(report);
  if (bytes.size() > 65536) throw OriginDiagnosticStateError();
  return bytes;
}

std::string OriginDiagnostic::report_bytes() {
  AnnotatedLock lock(mutex_);
  if (!status_ || discarded_) throw OriginDiagnosticStateError();
  try {
    return encode_locked();
  } catch (...) {
    closing_ = "diagnostic_error";
    status_ = "diagnostic_error";
    discarded_ = true;
    throw OriginDiagnosticStateError();
  }
}

}  // namespace kvaro
