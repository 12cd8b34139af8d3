#pragma once
// Routes one captured socket frame to the provider readers, in the order Playtech,
// Evolution, Pragmatic Play, Ezugi, Skywind; the first reader that gives a number
// settles the frame. Also says which provider a socket address belongs to.
//
// A dispatcher is immutable after construction and takes no lock: the collectors'
// request threads call it concurrently. Readers that keep memories guard them.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "readers/frame_text.hpp"
#include "readers/reader_url.hpp"

namespace kvaro {

class SharedFrame;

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
  // Optional: read_frame on a frame shared with the other readers, so that a JSON
  // frame is parsed once for all of them. Used in place of read_frame when set.
  std::function<std::optional<int>(SharedFrame& frame)> read_shared = {};
  // Optional cheap test of the frame text, made before the address test: a frame
  // it refuses is not this reader's, whatever the address.
  std::function<bool(std::string_view data)> takes_frame = {};
};

// One socket address as the dispatcher reads it, once per message: the bits of
// every provider token and reader hint found in its lower-cased text. Refers to
// the URL given to read_address, which must outlive it. One thread's.
struct SocketAddress {
  std::string_view url;
  std::uint64_t found = 0;
  // The lower-cased URL, made on first use (most messages need none).
  std::string_view lowered() const {
    if (!lowered_) lowered_ = lower_text(url);
    return *lowered_;
  }
  mutable std::optional<std::string> lowered_;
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

  // The same three on an address read once (one lower-casing, one pass over it
  // for the tokens of every provider and reader).
  SocketAddress read_address(std::string_view url) const;
  std::optional<int> parse_winning_number(std::string_view data, const SocketAddress& address) const;
  std::optional<std::string> detect_provider(const SocketAddress& address) const;
  bool provider_hint_in(const SocketAddress& address) const;

 private:
  // Bits of SocketAddress::found: the registry's rows (the priority row first,
  // then PROVIDER_TOKENS in order), then bit kReaderBits + i for reader i's
  // url_tokens.
  static constexpr int kReaderBits = 8;
  // The registry's provider, or none.
  std::optional<std::string_view> registry_provider(const SocketAddress& address) const;
  // The first reader, in order, whose provider the address shows: its index, or
  // readers_.size().
  std::size_t reader_of_address(const SocketAddress& address) const;

  const std::uint64_t id_;  // tells this dispatcher's kept address from another's
  std::vector<FrameReader> readers_;
  // Per reader: its provider key, and the registry row bit its tokens match by (0
  // when the registry has no tokens for it: its hint decides).
  std::vector<std::string> providers_;
  std::vector<std::uint64_t> row_bits_;
  TokenSet tokens_;
};

// The five readers of this program, in dispatch order.
std::vector<FrameReader> standard_readers();

// The process-wide dispatcher over standard_readers().
const ReaderDispatcher& reader_dispatcher();

std::optional<int> parse_winning_number(std::string_view data, std::string_view url = {});
std::optional<std::string> detect_provider(std::string_view url);
bool provider_hint_in(std::string_view url);

}  // namespace kvaro
