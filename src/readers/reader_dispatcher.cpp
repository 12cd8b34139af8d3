#include "readers/reader_dispatcher.hpp"

#include <atomic>
#include <bit>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "readers/evolution_reader.hpp"
#include "readers/ezugi_reader.hpp"
#include "readers/frame_json.hpp"
#include "readers/frame_text.hpp"
#include "readers/log_sink.hpp"
#include "readers/playtech_reader.hpp"
#include "readers/pragmatic_reader.hpp"
#include "readers/provider_registry.hpp"
#include "readers/skywind_reader.hpp"

namespace kvaro {
namespace {

constexpr std::string_view kLogger = "reader_dispatcher";

// "playtech" or "evolution" when the name holds it, else the name without "_reader".
std::string provider_from_name(std::string_view name) {
  if (name.find("playtech") != std::string_view::npos) return "playtech";
  if (name.find("evolution") != std::string_view::npos) return "evolution";
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    if (name.substr(i).starts_with("_reader")) {
      i += 7;
    } else {
      out.push_back(name[i++]);
    }
  }
  return out;
}

}  // namespace

namespace {
// Never 0, and never the same for two dispatchers of one process.
std::uint64_t next_dispatcher_id() {
  static std::atomic<std::uint64_t> next{0};
  return ++next;
}
}  // namespace

ReaderDispatcher::ReaderDispatcher(std::vector<FrameReader> readers)
    : id_(next_dispatcher_id()), readers_(std::move(readers)) {
  if (readers_.size() > 64 - kReaderBits) throw std::invalid_argument("reader_dispatcher: mais de 56 leitores");
  tokens_.add(PROVIDER_PRIORITY_TOKENS[0].tokens, 1);
  static_assert(PROVIDER_PRIORITY_TOKENS.size() == 1 && PROVIDER_TOKENS.size() + 1 <= kReaderBits);
  for (std::size_t row = 0; row < PROVIDER_TOKENS.size(); ++row)
    tokens_.add(PROVIDER_TOKENS[row].tokens, std::uint64_t{2} << row);
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    const FrameReader& r = readers_[i];
    providers_.push_back(r.provider.empty() ? provider_from_name(r.name) : lower_text(r.provider));
    std::uint64_t row_bit = 0;
    if (!providers_.back().empty()) {
      const auto tokens = provider_tokens(providers_.back());
      for (std::size_t row = 0; row < PROVIDER_TOKENS.size(); ++row) {
        if (!tokens.empty() && tokens.data() == PROVIDER_TOKENS[row].tokens.data()) row_bit = std::uint64_t{2} << row;
      }
    }
    row_bits_.push_back(row_bit);
    if ((r.read_frame || r.read_shared) && !r.accepts_url)
      tokens_.add(r.url_tokens, std::uint64_t{1} << (kReaderBits + i));
  }
}

SocketAddress ReaderDispatcher::read_address(std::string_view url) const {
  SocketAddress address;
  address.url = url;
  if (url.empty()) return address;
  // A socket sends many messages from one address: each thread keeps the last
  // address it matched, for the dispatcher that matched it.
  thread_local struct {
    std::uint64_t dispatcher = 0;
    std::string url;
    std::uint64_t found = 0;
  } last;
  if (last.dispatcher == id_ && last.url == url) {
    address.found = last.found;
    return address;
  }
  // An ASCII address (nearly all) is lower-cased byte by byte as it is matched.
  if (const auto found = tokens_.matches_lowered_ascii(url)) {
    address.found = *found;
  } else {
    address.found = tokens_.matches(address.lowered());
  }
  last.dispatcher = id_;
  last.url.assign(url);
  last.found = address.found;
  return address;
}

std::optional<int> ReaderDispatcher::parse_winning_number(std::string_view data, std::string_view url) const {
  return parse_winning_number(data, read_address(url));
}

std::optional<int> ReaderDispatcher::parse_winning_number(std::string_view data, const SocketAddress& address) const {
  // An empty address lets every reader try the frame.
  const std::uint64_t gates = address.url.empty() ? ~std::uint64_t{0} : address.found;
  SharedFrame frame(data);
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    const FrameReader& reader = readers_[i];
    if (!reader.read_frame && !reader.parse_frame && !reader.read_shared) continue;
    try {
      if (reader.read_frame || reader.read_shared) {
        if (reader.takes_frame && !reader.takes_frame(data)) continue;
        const bool pass = reader.accepts_url ? reader.accepts_url(address.url, address.lowered())
                                             : (gates >> (kReaderBits + i) & 1) != 0;
        if (!pass) continue;
        if (auto n = reader.read_shared ? reader.read_shared(frame) : reader.read_frame(data)) return n;
      } else if (auto n = reader.parse_frame(data, address.url)) {
        return n;
      }
    } catch (const std::exception& e) {
      reader_log(ReaderLogLevel::debug, kLogger,
                 fmt::format("reader_dispatcher: {}.parse_frame falhou ({})", reader.name, e.what()));
    } catch (...) {
      reader_log(ReaderLogLevel::debug, kLogger,
                 fmt::format("reader_dispatcher: {}.parse_frame falhou (erro desconhecido)", reader.name));
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> ReaderDispatcher::registry_provider(const SocketAddress& address) const {
  // The first row with a token in the address; the priority row comes first.
  const std::uint64_t rows = address.found & ((std::uint64_t{1} << kReaderBits) - 1);
  if (rows == 0) return std::nullopt;
  const int row = std::countr_zero(rows);
  if (row == 0) return PROVIDER_PRIORITY_TOKENS[0].provider;
  return PROVIDER_TOKENS[static_cast<std::size_t>(row - 1)].provider;
}

std::size_t ReaderDispatcher::reader_of_address(const SocketAddress& address) const {
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    const FrameReader& reader = readers_[i];
    if (!reader.parse_frame || providers_[i].empty()) continue;
    const bool accepts = row_bits_[i] != 0
                             ? (address.found & row_bits_[i]) != 0
                             : !reader.hint.empty() && address.lowered().find(reader.hint) != std::string::npos;
    if (accepts) return i;
  }
  return readers_.size();
}

bool ReaderDispatcher::provider_hint_in(std::string_view url) const { return provider_hint_in(read_address(url)); }

bool ReaderDispatcher::provider_hint_in(const SocketAddress& address) const {
  return registry_provider(address) || reader_of_address(address) < readers_.size();
}

std::optional<std::string> ReaderDispatcher::detect_provider(std::string_view url) const {
  return detect_provider(read_address(url));
}

std::optional<std::string> ReaderDispatcher::detect_provider(const SocketAddress& address) const {
  if (auto p = registry_provider(address)) return std::string(*p);
  const std::size_t i = reader_of_address(address);
  if (i < readers_.size()) return providers_[i];
  return std::nullopt;
}

std::vector<FrameReader> standard_readers() {
  // The JSON readers' address tests are their tokens in the lower-cased URL;
  // Playtech's reads the host of the URL as sent.
  return {
      {"playtech_reader",
       "playtech",
       std::string(playtech_reader::PLAYTECH_HINT),
       [](std::string_view d, std::string_view u) { return playtech_reader::parse_frame(d, u); },
       [](std::string_view d) { return playtech_reader::read_frame(d); },
       [](std::string_view u, std::string_view) { return playtech_reader::accepts_url(u); },
       {},
       {},
       [](std::string_view d) { return playtech_reader::takes_frame(d); }},
      {"evolution_reader",
       "evolution",
       std::string(evolution_reader::EVOLUTION_HINT),
       [](std::string_view d, std::string_view u) { return evolution_reader::parse_frame(d, u); },
       [](std::string_view d) { return evolution_reader::read_frame(d); },
       {},
       evolution_reader::evolution_hints(),
       [](SharedFrame& f) { return evolution_reader::read_shared(f); }},
      {"pragmatic_reader",
       std::string(pragmatic_reader::PROVIDER_NAME),
       "",
       [](std::string_view d, std::string_view u) { return pragmatic_reader::parse_frame(d, u); },
       [](std::string_view d) { return pragmatic_reader::read_frame(d); },
       {},
       pragmatic_reader::pragmatic_hints(),
       [](SharedFrame& f) { return pragmatic_reader::read_shared(f); }},
      {"ezugi_reader",
       "ezugi",
       "",
       [](std::string_view d, std::string_view u) { return ezugi_reader::parse_frame(d, u); },
       [](std::string_view d) { return ezugi_reader::read_frame(d); },
       {},
       ezugi_reader::ezugi_hints(),
       [](SharedFrame& f) { return ezugi_reader::read_shared(f); }},
      {"skywind_reader",
       "skywind",
       "",
       [](std::string_view d, std::string_view u) { return skywind_reader::parse_frame(d, u); },
       [](std::string_view d) { return skywind_reader::read_frame(d); },
       {},
       skywind_reader::skywind_hints()},
  };
}

const ReaderDispatcher& reader_dispatcher() {
  static const ReaderDispatcher dispatcher(standard_readers());
  return dispatcher;
}

std::optional<int> parse_winning_number(std::string_view data, std::string_view url) {
  return reader_dispatcher().parse_winning_number(data, url);
}

std::optional<std::string> detect_provider(std::string_view url) { return reader_dispatcher().detect_provider(url); }

bool provider_hint_in(std::string_view url) { return reader_dispatcher().provider_hint_in(url); }

}  // namespace kvaro
