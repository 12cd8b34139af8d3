#include "readers/frame_json.hpp"

#include <algorithm>
#include <cmath>

#include "readers/frame_text.hpp"

namespace kvaro {
namespace {

bool nesting_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > max_depth) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<FrameJson> parse_frame_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (!nesting_within(text, kMaxFrameDepth)) return std::nullopt;
  FrameJson value = FrameJson::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool may_hold_json_text(std::string_view json_text, std::string_view literal) {
  return json_text.find(literal) != std::string_view::npos || json_text.find('\\') != std::string_view::npos;
}

std::optional<int> to_roulette_number(std::string_view text) {
  text = strip_text(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  text.remove_prefix(first);
  if (negative || text.size() > 2) return std::nullopt;
  const int n = text.size() == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
  if (n > 36) return std::nullopt;
  return n;
}

std::optional<int> to_roulette_number(const FrameJson* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->type()) {
    case FrameJson::value_t::boolean:
      return value->get<bool>() ? 1 : 0;
    case FrameJson::value_t::number_integer: {
      const auto n = value->get<std::int64_t>();
      if (n < 0 || n > 36) return std::nullopt;
      return static_cast<int>(n);
    }
    case FrameJson::value_t::number_unsigned: {
      const auto n = value->get<std::uint64_t>();
      if (n > 36) return std::nullopt;
      return static_cast<int>(n);
    }
    case FrameJson::value_t::number_float: {
      const double d = value->get<double>();
      if (!std::isfinite(d)) return std::nullopt;
      const double t = std::trunc(d);
      if (!(t >= 0.0 && t <= 36.0)) return std::nullopt;
      return static_cast<int>(t);
    }
    case FrameJson::value_t::string:
      return to_roulette_number(std::string_view(value->get_ref<const std::string&>()));
    default:
      return std::nullopt;
  }
}

bool is_truthy(const FrameJson& value) {
  switch (value.type()) {
    case FrameJson::value_t::null:
    case FrameJson::value_t::discarded:
      return false;
    case FrameJson::value_t::boolean:
      return value.get<bool>();
    case FrameJson::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case FrameJson::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case FrameJson::value_t::number_float:
      return value.get<double>() != 0.0;
    case FrameJson::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    default:
      return !value.empty();
  }
}

std::string value_text(const FrameJson& value) {
  switch (value.type()) {
    case FrameJson::value_t::string:
      return value.get<std::string>();
    case FrameJson::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case FrameJson::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    default:
      return value.dump(-1, ' ', false, FrameJson::error_handler_t::replace);
  }
}

std::optional<std::string> round_id_of(const FrameJson* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  std::string id = value_text(*value);
  if (id.empty()) return std::nullopt;
  return id;
}

const FrameJson* member(const FrameJson& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

bool RecentIds::remember_if_new(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return false;
  ids_.push_back(id);
  while (ids_.size() > capacity_) ids_.pop_front();
  return true;
}

void RecentIds::reset() {
  std::lock_guard lock(mutex_);
  ids_.clear();
}

}  // namespace kvaro
