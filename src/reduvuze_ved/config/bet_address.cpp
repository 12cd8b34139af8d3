#include "reduvuze_ved/config/bet_address.hpp"

#include <arpa/inet.h>
#include <idna.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "util/pytext.hpp"
#include "util/utf8.hpp"

namespace kvaro {
namespace {

constexpr std::size_t kMaxAddressLength = 4096;  // code points
constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

[[noreturn]] void refuse() { throw BetAddressError(); }

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = utf8::decode(text, pos);
    if (cp == utf8::kInvalid) refuse();
    out += cp;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) utf8::append(out, cp);
  return out;
}

// The white space that remains possible after control characters are refused.
bool is_trimmed_space(char32_t c) { return c >= 0x20 && py_isspace(c); }

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

std::u32string ascii_lower(std::u32string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  return s;
}

// Full Unicode lower-casing (special casing included), as str.lower() does.
std::u32string unicode_lower(std::u32string_view s) {
  if (is_ascii(s)) return ascii_lower(std::u32string(s));
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(encode_utf8(s));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return decode_utf8(out);
}

std::u32string nfkc(std::u32string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) refuse();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(encode_utf8(s));
  icu::UnicodeString n = norm->normalize(u, status);
  if (U_FAILURE(status)) refuse();
  std::string out;
  n.toUTF8String(out);
  return decode_utf8(out);
}

bool contains(std::u32string_view s, char32_t c) { return s.find(c) != std::u32string_view::npos; }

// A non-ASCII authority must not hide "/", "?", "#", "@" or ":" behind
// compatibility characters (U+2100 expands to "a/c").
void check_netloc_normalisation(std::u32string_view netloc) {
  if (netloc.empty() || is_ascii(netloc)) return;
  std::u32string n;
  for (char32_t c : netloc)
    if (c != '@' && c != ':' && c != '#' && c != '?') n += c;
  const std::u32string folded = nfkc(n);
  if (folded == n) return;
  for (char32_t c : std::u32string_view(U"/?#@:"))
    if (contains(folded, c)) refuse();
}

bool parses_as_ipv6(const std::string& text) {
  unsigned char buf[16];
  std::string addr = text;
  const auto pct = addr.find('%');  // a zone index is allowed after the address
  if (pct != std::string::npos) {
    if (pct + 1 == addr.size()) return false;
    addr.resize(pct);
  }
  return inet_pton(AF_INET6, addr.c_str(), buf) == 1;
}

bool parses_as_ipv4(const std::string& text) {
  // Four dotted decimal parts, each 0..255, no leading zeros.
  std::size_t parts = 0, i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find('.', i);
    if (j == std::string::npos) j = text.size();
    const std::string part = text.substr(i, j - i);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    if (part.size() > 1 && part[0] == '0') return false;
    if (std::stoi(part) > 255) return false;
    ++parts;
    i = j + 1;
    if (j == text.size()) break;
  }
  return parts == 4;
}

// A bracketed host must be an IPv6 address or an IPvFuture literal.
void check_bracketed_host(std::u32string_view host) {
  if (!host.empty() && host[0] == 'v') {
    // v<hex>.<anything>
    std::size_t i = 1;
    while (i < host.size() && ((host[i] >= '0' && host[i] <= '9') || (host[i] >= 'a' && host[i] <= 'f') ||
                               (host[i] >= 'A' && host[i] <= 'F')))
      ++i;
    if (i == 1 || i >= host.size() || host[i] != '.' || i + 1 >= host.size()) refuse();
    return;
  }
  const std::string text = encode_utf8(host);
  if (!is_ascii(host) || parses_as_ipv4(text) || !parses_as_ipv6(text)) refuse();
}

struct Authority {
  std::u32string host;  // lower-cased
  std::u32string port;  // empty: none
};

// The host and port of an authority without user information, by the generic
// URI syntax; refuses unbalanced or invalid brackets.
Authority split_authority(std::u32string_view netloc) {
  const bool open = contains(netloc, '['), close = contains(netloc, ']');
  if (open != close) refuse();
  Authority a;
  std::u32string_view host;
  const auto lb = netloc.find('[');
  if (lb != std::u32string_view::npos) {
    if (lb != 0) refuse();
    const std::u32string_view bracketed = netloc.substr(lb + 1);
    const auto rb = bracketed.find(']');
    host = bracketed.substr(0, rb == std::u32string_view::npos ? bracketed.size() : rb);
    std::u32string_view rest = rb == std::u32string_view::npos ? U"" : bracketed.substr(rb + 1);
    if (!rest.empty() && rest[0] != ':') refuse();
    check_bracketed_host(host);
    if (!rest.empty()) a.port = rest.substr(1);
  } else {
    const auto colon = netloc.find(':');
    host = netloc.substr(0, colon);
    if (colon != std::u32string_view::npos) a.port = netloc.substr(colon + 1);
  }
  a.host = unicode_lower(host);
  return a;
}

// IDNA 2003 ToASCII of a whole host (Nameprep, unassigned code points allowed,
// no STD3 rules): every label 1..63 characters, one empty last label allowed.
std::string host_to_ascii(std::u32string_view host) {
  if (is_ascii(host)) {
    std::string ascii = encode_utf8(host);
    std::size_t start = 0;
    for (;;) {
      const auto dot = ascii.find('.', start);
      const std::size_t len = (dot == std::string::npos ? ascii.size() : dot) - start;
      if (dot == std::string::npos) {
        if (len > kMaxLabelLength) refuse();
        break;
      }
      if (len == 0 || len > kMaxLabelLength) refuse();
      start = dot + 1;
    }
    return ascii;
  }
  char* out = nullptr;
  const int rc = idna_to_ascii_8z(encode_utf8(host).c_str(), &out, IDNA_ALLOW_UNASSIGNED);
  std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
  if (rc != IDNA_SUCCESS || out == nullptr) refuse();
  std::string ascii(out);
  // libidn checks each converted label; check the dotted result once more the same way.
  std::size_t start = 0;
  for (;;) {
    const auto dot = ascii.find('.', start);
    const std::size_t len = (dot == std::string::npos ? ascii.size() : dot) - start;
    if (dot == std::string::npos) {
      if (len > kMaxLabelLength) refuse();
      break;
    }
    if (len == 0 || len > kMaxLabelLength) refuse();
    start = dot + 1;
  }
  return ascii;
}

bool label_ok(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelLength) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(label.front()) || !alnum(label.back())) return false;
  return std::all_of(label.begin(), label.end(), [&](char c) { return alnum(c) || c == '-'; });
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void check_public_host(const std::string& host) {
  if (host.size() > kMaxHostLength) refuse();
  std::vector<std::string_view> labels;
  for (std::size_t start = 0;;) {
    const auto dot = host.find('.', start);
    labels.emplace_back(
        std::string_view(host).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (labels.size() < 2) refuse();
  const std::string_view last = labels.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) refuse();
  if (last.substr(0, 2) == "0x" && std::all_of(last.begin() + 2, last.end(),
                                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    refuse();
  if (!std::all_of(labels.begin(), labels.end(), label_ok)) refuse();
  if (ends_with(host, ".localhost") || ends_with(host, ".local")) refuse();
  if (parses_as_ipv4(host) || parses_as_ipv6(host)) refuse();
}

std::string normalize(std::string_view raw) {
  std::u32string text = decode_utf8(raw);
  if (text.size() > kMaxAddressLength) refuse();
  for (char32_t c : text)
    if (c < 0x20 || c == 0x7F || c == '\\') refuse();

  std::size_t b = 0, e = text.size();
  while (b < e && is_trimmed_space(text[b])) ++b;
  while (e > b && is_trimmed_space(text[e - 1])) --e;
  std::u32string_view url = std::u32string_view(text).substr(b, e - b);

  // Scheme: letters, digits, "+", "-", "." after a leading letter, before the first ":".
  const auto colon = url.find(':');
  if (colon == 0 || colon == std::u32string_view::npos || !is_ascii_alpha(url[0])) refuse();
  for (char32_t c : url.substr(0, colon))
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) refuse();
  if (ascii_lower(std::u32string(url.substr(0, colon))) != U"https") refuse();
  url.remove_prefix(colon + 1);

  if (url.substr(0, 2) != U"//") refuse();  // no authority: no host
  url.remove_prefix(2);
  const auto delim = url.find_first_of(U"/?#");
  const std::u32string_view netloc = url.substr(0, delim);
  std::u32string_view path = delim == std::u32string_view::npos ? U"" : url.substr(delim);
  path = path.substr(0, path.find('#'));
  path = path.substr(0, path.find('?'));

  check_netloc_normalisation(netloc);
  if (contains(netloc, '@')) refuse();  // user information of any kind
  const Authority authority = split_authority(netloc);
  if (authority.host.empty()) refuse();
  if (!netloc.empty() && netloc.back() == ':') refuse();

  std::string host = host_to_ascii(authority.host);
  for (auto& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  while (!host.empty() && host.back() == '.') host.pop_back();
  check_public_host(host);

  std::string result = "https://" + host;
  if (!authority.port.empty()) {
    unsigned long value = 0;
    for (char32_t c : authority.port) {
      if (!is_ascii_digit(c)) refuse();
      value = value * 10 + (c - '0');
      if (value > 65535) refuse();
    }
    if (value == 0) refuse();
    result += ":" + std::to_string(value);
  }
  result += path.empty() ? std::string("/") : encode_utf8(path);
  return result;
}

std::optional<std::string> env_value(const std::optional<Environ>& environ, std::string_view name) {
  if (environ) {
    const auto it = environ->find(name);
    if (it == environ->end()) return std::nullopt;
    return it->second;
  }
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool blank(std::string_view s) {
  // Python's str.strip() white space: ASCII and Unicode spaces.
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = utf8::decode(s, pos);
    if (!py_isspace(c)) return false;
  }
  return true;
}

}  // namespace

std::string normalize_bet_start_url(std::string_view url) { return normalize(url); }

std::string normalize_bet_start_url(const nlohmann::ordered_json& value) {
  if (!value.is_string()) refuse();
  return normalize(value.get_ref<const std::string&>());
}

std::string resolve_bet_start_url(const nlohmann::ordered_json& saved_url, const std::optional<Environ>& environ) {
  const std::string override_url = env_value(environ, "REDUVUZE_VED_START_URL").value_or("");
  if (!blank(override_url)) return normalize_bet_start_url(std::string_view(override_url));
  try {
    return normalize_bet_start_url(saved_url);
  } catch (const BetAddressError&) {
    return std::string(DEFAULT_BET_URL);
  }
}

std::string load_bet_start_url(UserSettingsStore& store, const std::string& user) {
  const nlohmann::ordered_json settings = store.load_user_poc_settings(user);
  nlohmann::ordered_json saved = nullptr;
  if (settings.is_object()) {
    const auto it = settings.find(BET_START_URL_KEY);
    if (it != settings.end()) saved = *it;
  }
  return resolve_bet_start_url(saved, Environ{});
}

std::string save_bet_start_url(UserSettingsStore& store, const std::string& user, std::string_view url) {
  std::string normalized = normalize_bet_start_url(url);
  nlohmann::ordered_json settings = store.load_user_poc_settings(user);
  if (!settings.is_object()) settings = nlohmann::ordered_json::object();
  settings[std::string(BET_START_URL_KEY)] = normalized;
  store.save_user_poc_settings(user, settings);
  return normalized;
}

}  // namespace kvaro
