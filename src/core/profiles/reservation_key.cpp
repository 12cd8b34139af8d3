#include "core/profiles/reservation_key.hpp"

#include <vector>

namespace kvaro {
namespace {

constexpr std::string_view kJournaledTail = "journal";

std::vector<std::string_view> colon_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) return parts;
    start = colon + 1;
  }
}

}  // namespace

ReservationKey::ReservationKey(std::string text) : text_(std::move(text)) {
  const std::vector<std::string_view> parts = colon_parts(text_);
  mission_ = std::string(parts[0]);
  if (parts.size() < 2) return;
  plain_ = false;
  if (parts.size() < 3) return;
  well_formed_ = true;
  attempt_ = std::string(parts[1]);
  strategy_ = std::string(parts[2]);
  if (parts.size() > 3 && parts.back() == kJournaledTail) {
    kind_ = Kind::journaled;
    // The identity is whatever stands between the strategy and the tail.
    if (parts.size() > 4) {
      const std::size_t from = static_cast<std::size_t>(parts[3].data() - text_.data());
      const std::size_t to = static_cast<std::size_t>(parts.back().data() - text_.data()) - 1;
      journal_ = text_.substr(from, to - from);
    }
  }
}

ReservationKey ReservationKey::of(std::string_view mission, std::string_view attempt, std::string_view strategy,
                                  Kind kind, const std::optional<std::string>& journal) {
  std::string text = std::string(mission) + ":" + std::string(attempt) + ":" + std::string(strategy);
  if (kind == Kind::journaled) {
    if (journal) text += ":" + *journal;
    text += ":";
    text += kJournaledTail;
  }
  return ReservationKey(std::move(text));
}

std::string_view ReservationKey::signal_digest() const {
  if (attempt_.size() < 16) return {};
  return std::string_view(attempt_).substr(0, 16);
}

std::vector<std::string> reservation_key_tags(const std::string& key) {
  if (const auto at = key.find(":rebooked:"); at != std::string::npos) return {"rebooked:" + key.substr(0, at)};
  const ReservationKey reservation(key);
  std::vector<std::string> tags{"mission:" + reservation.mission()};
  if (!reservation.signal_digest().empty()) tags.push_back("signal:" + std::string(reservation.signal_digest()));
  return tags;
}

}  // namespace kvaro
