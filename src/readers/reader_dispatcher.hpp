#pragma once
// Routes one captured socket frame to the provider readers, in the order Playtech,
// Evolution, Pragmatic Play, Ezugi, Skywind; the first reader that gives a number
// settles the frame. Also says which provider a socket address belongs to.
//
// A dispatcher is immutable after construction and takes no lock: the collectors'
// request threads call it concurrently. Readers that keep memories guard them.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "readers/reader_url.hpp"

namespace kvaro {

// What the dispatcher uses of one reader.
struct FrameReader {
  std::string name;      // "playtech_reader", ...: names the reader in log lines
  std::string provider;  // the provider key; derived from the name when empty
  std::string hint;      // socket host token, used only when the registry has no tokens
  std::function<std::optional<int>(std::string_view data, std::string_view url)> parse_frame;
  // Optional split of parse_frame, so that one message's address is read once for
  // every reader: the read of the frame alone, called when the address test
  // passes. The test is accepts_url (given the URL as sent and its lower_text)
  // when set, else "the URL is empty or one of url_tokens occurs in its
  // lower_text". When read_frame is set the dispatcher uses it in place of
  // parse_frame. The tokens must outlive the dispatcher.
  std::function<std::optional<int>(std::string_view data)> read_frame = {};
  std::function<bool(std::string_view url, std::string_view lowered_url)> accepts_url = {};
  std::span<const std::string_view> url_tokens = {};
};

class ReaderDispatcher {
 public:
  explicit ReaderDispatcher(std::vector<FrameReader> readers);

  // The number of the first reader, in order, that gives one; none when none does.
  // A reader that throws is logged at debug level and skipped.
  std::optional<int> parse_winning_number(std::string_view data, std::string_view url = {}) const;

  // The provider of a socket address: the registry's answer, else the first reader
  // whose provider's tokens occur in it; none when unrecognised.
  std::optional<std::string> detect_provider(std::string_view url) const;

  // True when the registry or a reader recognises the address as a provider's.
  bool provider_hint_in(std::string_view url) const;

 private:
  bool reader_accepts_url(const FrameReader& reader, std::string_view url) const;
  static std::string reader_provider(const FrameReader& reader);

  std::vector<FrameReader> readers_;
  // The url_tokens of the readers without accepts_url, bit i for reader i.
  TokenSet url_gates_;
  bool lowers_url_ = false;
};

// The five readers of this program, in dispatch order.
std::vector<FrameReader> standard_readers();

// The process-wide dispatcher over standard_readers().
const ReaderDispatcher& reader_dispatcher();

std::optional<int> parse_winning_number(std::string_view data, std::string_view url = {});
std::optional<std::string> detect_provider(std::string_view url);
bool provider_hint_in(std::string_view url);

}  // namespace kvaro
