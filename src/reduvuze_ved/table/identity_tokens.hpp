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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

  // Forgets every object; the counter keeps its value.
  void clear() { owners_.clear(); }

  std::size_t size() const { return owners_.size(); }
  std::int64_t counter() const { return counter_; }

 private:
  std::string kind_;
  std::vector<std::pair<std::shared_ptr<Owner>, std::string>> owners_;
  std::int64_t counter_ = 0;
};

}  // namespace kvaro::table
