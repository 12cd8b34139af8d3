#include "readers/playtech_reader.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "readers/frame_text.hpp"
#include "readers/provider_registry.hpp"
#include "readers/reader_url.hpp"
#include "util/base64.hpp"

namespace kvaro::playtech_reader {
namespace {

constexpr std::string_view kCapturePrefix = "[b64]";
constexpr std::string_view kTruncMarker = "...[trunc]";

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "v" 1*HEXDIG "." 1*char: the future-format address of RFC 3986.
bool is_future_address(std::string_view s) {
  if (s.size() < 2 || s[0] != 'v') return false;
  std::size_t i = 1;
  while (i < s.size() && is_hex_digit(s[i])) ++i;
  return i > 1 && i < s.size() && s[i] == '.' && i + 1 < s.size();
}

bool is_ipv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// An IPv6 address, optionally followed by "%" and a non-empty zone id.
bool is_ipv6(std::string_view s) {
  const std::size_t pct = s.find('%');
  if (pct != std::string_view::npos) {
    const std::string_view zone = s.substr(pct + 1);
    if (zone.empty() || zone.find('%') != std::string_view::npos) return false;
    s = s.substr(0, pct);
  }
  in6_addr a{};
  return inet_pton(AF_INET6, std::string(s).c_str(), &a) == 1;
}

// The lower-cased host of a URL split by the generic syntax: empty when the URL has
// no authority part; none when the splitter refuses the authority.
std::optional<std::string> url_host(std::string_view url) {
  std::size_t i = 0;
  while (i < url.size() && static_cast<unsigned char>(url[i]) <= 0x20) ++i;
  url.remove_prefix(i);
  // Tabs and line breaks inside the address are dropped; most addresses have none.
  std::string cleaned;
  if (std::any_of(url.begin(), url.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; })) {
    cleaned.reserve(url.size());
    for (const char c : url) {
      if (c != '\t' && c != '\r' && c != '\n') cleaned.push_back(c);
    }
    url = cleaned;
  }
  std::string_view rest = url;
  const std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 && is_ascii_alpha(rest[0])) {
    const std::string_view scheme = rest.substr(0, colon);
    const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
      return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
    });
    if (valid) rest.remove_prefix(colon + 1);
  }
  if (!rest.starts_with("//")) return std::string();
  rest.remove_prefix(2);
  const std::string_view netloc(
      rest.data(), static_cast<std::size_t>(
                       std::find_if(rest.begin(), rest.end(), [](char c) { return c == '/' || c == '?' || c == '#'; }) -
                       rest.begin()));
  const bool open = netloc.find('[') != std::string_view::npos;
  const bool close = netloc.find(']') != std::string_view::npos;
  if (open != close) return std::nullopt;
  if (open) {
    std::string_view bracketed = netloc.substr(netloc.find('[') + 1);
    bracketed = bracketed.substr(0, bracketed.find(']'));
    if (bracketed.starts_with('v')) {
      if (!is_future_address(bracketed)) return std::nullopt;
    } else if (is_ipv4(std::string(bracketed)) || !is_ipv6(bracketed)) {
      return std::nullopt;
    }
  }
  const std::size_t at = netloc.rfind('@');
  std::string_view hostinfo = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
  std::string_view host;
  if (const std::size_t br = hostinfo.find('['); br != std::string_view::npos) {
    host = hostinfo.substr(br + 1);
    host = host.substr(0, host.find(']'));
  } else {
    host = hostinfo.substr(0, hostinfo.find(':'));
  }
  return lower_text(host);
}

struct HostTokenTable {
  std::vector<std::string_view> playtech;
  std::vector<std::string_view> others;
};

const HostTokenTable& host_token_table() {
  static const HostTokenTable table = [] {
    HostTokenTable t;
    for (const ProviderTokenRow& row : PROVIDER_TOKENS) {
      if (row.provider == "playtech") continue;
      for (std::string_view h : host_tokens(row.tokens)) t.others.push_back(h);
    }
    t.playtech = host_tokens(provider_tokens("playtech"));
    return t;
  }();
  return table;
}

const TokenSet& other_provider_hosts() {
  static const TokenSet set(host_token_table().others);
  return set;
}

const TokenSet& playtech_hosts() {
  static const TokenSet set(host_token_table().playtech);
  return set;
}

}  // namespace

const std::string_view PLAYTECH_HINT = "ptlive";

std::optional<PatternMatch> ResultPattern::search(std::span<const std::uint8_t> raw) const {
  if (raw.size() < 5) return std::nullopt;
  const std::uint8_t* const data = raw.data();
  for (std::size_t i = 0; i + 5 <= raw.size(); ++i) {
    const void* hit = std::memchr(data + i, 0x1A, raw.size() - 4 - i);
    if (hit == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
    if ((raw[i + 1] == 0x04 || raw[i + 1] == 0x05) && raw[i + 2] == 0x0A &&
        (raw[i + 3] == 0x02 || raw[i + 3] == 0x03) && raw[i + 4] == 0x10) {
      return PatternMatch{i, i + 5};
    }
  }
  return std::nullopt;
}

std::optional<Bytes> b64decode(std::string_view text) {
  const std::size_t first_marker = text.find(kTruncMarker);
  if (first_marker == std::string_view::npos) return base64::decode(strip_text(text), base64::Strictness::lenient);
  std::string s;
  s.reserve(text.size());
  for (std::size_t pos = 0;;) {
    const std::size_t hit = text.find(kTruncMarker, pos);
    s.append(text.substr(pos, hit == std::string_view::npos ? std::string_view::npos : hit - pos));
    if (hit == std::string_view::npos) break;
    pos = hit + kTruncMarker.size();
  }
  return base64::decode(strip_text(s), base64::Strictness::lenient);
}

std::optional<Bytes> raw_from_capture(std::string_view data) {
  if (data.empty() || !data.starts_with(kCapturePrefix)) return std::nullopt;
  return b64decode(data.substr(kCapturePrefix.size()));
}

std::optional<std::string> method_name(std::span<const std::uint8_t> raw) {
  if (raw.size() < 2 || raw[0] != 0x0A) return std::nullopt;
  const std::size_t len = raw[1];
  if (2 + len > raw.size()) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(raw.data()) + 2, len);
}

std::optional<int> extract_winning_number(std::span<const std::uint8_t> raw) {
  const auto method = method_name(raw);
  if (!method || *method != ROUND_OVER_METHOD) return std::nullopt;
  const auto match = RESULT_PATTERN.search(raw);
  if (!match) return std::nullopt;
  const Varint v = read_varint(raw, match->end);
  if (!v.value) return std::nullopt;
  const unsigned __int128 value = *v.value;
  if (value < static_cast<unsigned>(RESULT_OFFSET) || value > static_cast<unsigned>(RESULT_OFFSET + 36)) {
    return std::nullopt;
  }
  return static_cast<int>(value) - RESULT_OFFSET;
}

std::vector<std::string_view> host_tokens(std::span<const std::string_view> tokens) {
  std::vector<std::string_view> out;
  for (std::string_view token : tokens) {
    const std::size_t slash = token.find('/');
    const std::string_view head = token.substr(0, slash);
    if (head.empty() || head.find('=') != std::string_view::npos) continue;
    if (slash == std::string_view::npos || head.find('.') != std::string_view::npos) {
      out.push_back(head);
    }
  }
  return out;
}

UrlVerdict url_verdict(std::string_view url) {
  const std::string_view text = strip_text(url);
  if (text.empty()) return UrlVerdict::masked;
  const auto host = url_host(text);
  if (!host || host->empty()) return UrlVerdict::refused;
  if (other_provider_hosts().found_in(*host)) return UrlVerdict::refused;
  if (playtech_hosts().found_in(*host)) return UrlVerdict::playtech;
  return UrlVerdict::masked;
}

bool accepts_url(std::string_view url) { return url_verdict(url) != UrlVerdict::refused; }

bool takes_frame(std::string_view data) { return data.starts_with(kCapturePrefix); }

std::optional<int> read_frame(std::string_view data) {
  const auto raw = raw_from_capture(data);
  if (!raw || raw->empty()) return std::nullopt;
  return extract_winning_number(*raw);
}

std::optional<int> parse_frame(std::string_view data, std::string_view url) {
  if (!accepts_url(url)) return std::nullopt;
  return read_frame(data);
}

}  // namespace kvaro::playtech_reader
