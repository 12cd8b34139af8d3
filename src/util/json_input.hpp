#pragma once
// Parsing JSON that comes from outside the process (server answers, collector
// bodies, page snapshots, driver frames, data files) with a bound on nesting.
//
// nlohmann's parser builds a document of any depth without trouble, but the
// copy, comparison and dump of that document recurse once per level: an answer
// of 100,000 nested arrays (200 kB) overflows the stack of whoever touches it.
// The parse here stops at the first container that would open level
// kMaxInputJsonDepth + 1, so no such document is ever built. The bound costs
// one counter per container, nothing per value. Pure functions, any thread.
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvaro {

// Far beyond any document this program reads (the deepest holds about ten
// levels) and far below what the recursions of nlohmann can take.
inline constexpr std::size_t kMaxInputJsonDepth = 128;

// The text nests deeper than the bound; its text names the bound.
class JsonTooDeep : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

enum class JsonInput { ok, invalid, too_deep };

namespace json_input_detail {

template <class J>
class BoundedDomParser : public nlohmann::detail::json_sax_dom_parser<J> {
  using Base = nlohmann::detail::json_sax_dom_parser<J>;

 public:
  BoundedDomParser(J& into, std::size_t max_depth, bool throw_errors)
      : Base(into, throw_errors), max_depth_(max_depth) {}
  bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (++depth_ <= max_depth_) return true;
    too_deep_ = true;
    return false;
  }
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace json_input_detail

// Parses `text` as one JSON document (strict: nothing may follow it) into
// `out`. On `invalid` or `too_deep` `out` is discarded. Never throws a parse
// error.
template <class J>
JsonInput parse_json_input(std::string_view text, J& out, std::size_t max_depth = kMaxInputJsonDepth) {
  J root;
  json_input_detail::BoundedDomParser<J> sax(root, max_depth, false);
  const bool ok = J::sax_parse(text.begin(), text.end(), &sax);
  if (ok && !sax.is_errored()) {
    out = std::move(root);
    return JsonInput::ok;
  }
  out = J(nlohmann::json::value_t::discarded);
  return sax.too_deep() ? JsonInput::too_deep : JsonInput::invalid;
}

// The same parse for callers that want exceptions: a syntax error throws
// nlohmann's parse_error, as J::parse(text) does; nesting beyond the bound
// throws JsonTooDeep.
template <class J>
J parse_json_input_or_throw(std::string_view text, std::size_t max_depth = kMaxInputJsonDepth) {
  J root;
  json_input_detail::BoundedDomParser<J> sax(root, max_depth, true);
  const bool ok = J::sax_parse(text.begin(), text.end(), &sax);
  if (sax.too_deep()) throw JsonTooDeep("JSON aninhado além de " + std::to_string(max_depth) + " níveis");
  if (!ok || sax.is_errored()) throw JsonTooDeep("JSON inválido");  // not reached: errors throw above
  return root;
}

}  // namespace kvaro
