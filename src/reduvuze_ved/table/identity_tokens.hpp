#pragma once
// IdentityTokens: the opaque tokens ("page:3", "frame:7") that name a live page
// or frame of the browser in what the table folders hand to other threads, so
// that a reading taken from one page or frame can later be matched to the very
// same object without handing the object itself around.
//
// Within one generation (one run of the browser) each distinct object gets one
// token and keeps it; a new generation forgets every object but keeps the
// counter, so a token is never issued twice by one owner of the list. Objects
// are compared by identity: the driver client keeps one object per page and
// frame. The list keeps its objects alive until it is cleared.
//
// Not thread-safe: it is a field of the state objects of this folder, which
// guard it with their own lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvaro::pw {
class Page;
class Frame;
}  // namespace kvaro::pw

namespace kvaro::table {

template <class Owner>
class IdentityTokens {
 public:
  // `kind` is the token's prefix: "page" or "frame".
  explicit IdentityTokens(std::string_view kind) : kind_(kind) {}

  // The token of `owner`: the one it already has, or "<kind>:<n>" with the
  // counter raised by one.
  std::string token_of(const std::shared_ptr<Owner>& owner) {
    for (const auto& [known, token] : owners_) {
      if (known == owner) return token;
    }
    ++counter_;
    std::string token = kind_ + ":" + std::to_string(counter_);
    owners_.emplace_back(owner, token);
    return token;
  }

  // The first object holding `token` that is, by identity, one of `candidates`;
  // nullptr when none is.
  std::shared_ptr<Owner> owner_of(const std::string& token,
                                  const std::vector<std::shared_ptr<Owner>>& candidates) const {
    for (const auto& [known, held] : owners_) {
      if (held != token) continue;
      for (const auto& candidate : candidates)
        if (candidate == known) return known;
    }
    return nullptr;
  }

  // Forgets every object; the counter keeps its value.
  void clear() { owners_.clear(); }
  // Forgets `owner` alone, so that its next token is a new one.
  void forget(const std::shared_ptr<Owner>& owner) {
    std::erase_if(owners_, [&](const auto& pair) { return pair.first == owner; });
  }

  std::size_t size() const { return owners_.size(); }
  std::int64_t counter() const { return counter_; }

 private:
  std::string kind_;
  std::vector<std::pair<std::shared_ptr<Owner>, std::string>> owners_;
  std::int64_t counter_ = 0;
};

// The page and frame tokens of the generation last entered: entering another
// one, newer or older, first empties both lists (the counters go on, so a token
// of an earlier run never names anything again). Not thread-safe, like the lists.
class GenerationTokens {
 public:
  // Enters `generation`; answers whether it was another than the last one.
  bool enter(const std::string& generation) {
    if (generation_ == generation) return false;
    generation_ = generation;
    pages_.clear();
    frames_.clear();
    return true;
  }
  std::string page_token(const std::shared_ptr<pw::Page>& page) { return pages_.token_of(page); }
  std::string frame_token(const std::shared_ptr<pw::Frame>& frame) { return frames_.token_of(frame); }
  std::shared_ptr<pw::Page> page_owner(const std::string& token,
                                       const std::vector<std::shared_ptr<pw::Page>>& open) const {
    return pages_.owner_of(token, open);
  }
  std::shared_ptr<pw::Frame> frame_owner(const std::string& token,
                                         const std::vector<std::shared_ptr<pw::Frame>>& open) const {
    return frames_.owner_of(token, open);
  }
  // The next frame number for `frame`, whatever token it had.
  std::string fresh_frame_token(const std::shared_ptr<pw::Frame>& frame) {
    frames_.forget(frame);
    return frames_.token_of(frame);
  }

 private:
  std::optional<std::string> generation_;
  IdentityTokens<pw::Page> pages_{"page"};
  IdentityTokens<pw::Frame> frames_{"frame"};
};

}  // namespace kvaro::table
