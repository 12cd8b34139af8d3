#include "readers/reader_dispatcher.hpp"

#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "readers/evolution_reader.hpp"
#include "readers/ezugi_reader.hpp"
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

ReaderDispatcher::ReaderDispatcher(std::vector<FrameReader> readers) : readers_(std::move(readers)) {
  if (readers_.size() > 64) throw std::invalid_argument("reader_dispatcher: mais de 64 leitores");
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    const FrameReader& r = readers_[i];
    if (!r.read_frame) continue;
    lowers_url_ = true;
    if (!r.accepts_url) url_gates_.add(r.url_tokens, std::uint64_t{1} << i);
  }
}

std::optional<int> ReaderDispatcher::parse_winning_number(std::string_view data, std::string_view url) const {
  // The address is lower-cased once, and one pass over it finds every reader whose
  // tokens it holds.
  thread_local std::string lowered;
  std::uint64_t gates = ~std::uint64_t{0};
  if (lowers_url_ && !url.empty()) {
    lower_text_to(url, lowered);
    gates = url_gates_.matches(lowered);
  } else {
    lowered.clear();
  }
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    const FrameReader& reader = readers_[i];
    if (!reader.read_frame && !reader.parse_frame) continue;
    try {
      if (reader.read_frame) {
        const bool pass = reader.accepts_url ? reader.accepts_url(url, lowered) : (gates >> i & 1) != 0;
        if (!pass) continue;
        if (auto n = reader.read_frame(data)) return n;
      } else if (auto n = reader.parse_frame(data, url)) {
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

std::string ReaderDispatcher::reader_provider(const FrameReader& reader) {
  return reader.provider.empty() ? provider_from_name(reader.name) : lower_text(reader.provider);
}

bool ReaderDispatcher::reader_accepts_url(const FrameReader& reader, std::string_view url) const {
  const std::string provider = reader_provider(reader);
  if (provider.empty()) return false;
  const auto tokens = provider_tokens(provider);
  const std::string text = lower_text(url);
  if (!tokens.empty()) {
    for (std::string_view token : tokens) {
      if (text.find(token) != std::string::npos) return true;
    }
    return false;
  }
  return !reader.hint.empty() && text.find(reader.hint) != std::string::npos;
}

bool ReaderDispatcher::provider_hint_in(std::string_view url) const {
  if (detect_provider_from_text(url)) return true;
  for (const FrameReader& reader : readers_) {
    if (reader.parse_frame && reader_accepts_url(reader, url)) return true;
  }
  return false;
}

std::optional<std::string> ReaderDispatcher::detect_provider(std::string_view url) const {
  if (auto p = detect_provider_from_text(url)) return std::string(*p);
  for (const FrameReader& reader : readers_) {
    if (reader.parse_frame && reader_accepts_url(reader, url)) return reader_provider(reader);
  }
  return std::nullopt;
}

std::vector<FrameReader> standard_readers() {
  // The JSON readers' address tests are their tokens in the lower-cased URL;
  // Playtech's reads the host of the URL as sent.
  return {
      {"playtech_reader", "playtech", std::string(playtech_reader::PLAYTECH_HINT),
       [](std::string_view d, std::string_view u) { return playtech_reader::parse_frame(d, u); },
       [](std::string_view d) { return playtech_reader::read_frame(d); },
       [](std::string_view u, std::string_view) { return playtech_reader::accepts_url(u); }},
      {"evolution_reader",
       "evolution",
       std::string(evolution_reader::EVOLUTION_HINT),
       [](std::string_view d, std::string_view u) { return evolution_reader::parse_frame(d, u); },
       [](std::string_view d) { return evolution_reader::read_frame(d); },
       {},
       evolution_reader::evolution_hints()},
      {"pragmatic_reader",
       std::string(pragmatic_reader::PROVIDER_NAME),
       "",
       [](std::string_view d, std::string_view u) { return pragmatic_reader::parse_frame(d, u); },
       [](std::string_view d) { return pragmatic_reader::read_frame(d); },
       {},
       pragmatic_reader::pragmatic_hints()},
      {"ezugi_reader",
       "ezugi",
       "",
       [](std::string_view d, std::string_view u) { return ezugi_reader::parse_frame(d, u); },
       [](std::string_view d) { return ezugi_reader::read_frame(d); },
       {},
       ezugi_reader::ezugi_hints()},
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
