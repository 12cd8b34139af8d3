#pragma once
// A daily-ledger reservation key, read into its parts once where it comes in (a booking,
// a ledger entry); its text stays exactly what the ledger and the session records hold.
//
// Text form: "<mission>:<attempt>:<strategy>" for a screen bet, and
// "<mission>:<attempt>:<strategy>[:<journal identity>]:journal" for a browser bet, whose
// clicks the bet journal keeps. <mission> is the mission's risk id (its session record's
// "risk_id"); <attempt> is 32 hex digits, the first 16 of the SHA-256 of the bet's signal
// and 16 random ones (so no two reservations share a key).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvaro {

class ReservationKey {
 public:
  enum class Kind { screen, journaled };

  // No reservation.
  ReservationKey() = default;
  // The key of `text`, read here. A text of another form keeps its text and names no
  // mission record (well_formed() false).
  explicit ReservationKey(std::string text);
  // The key of these parts.
  static ReservationKey of(std::string_view mission, std::string_view attempt, std::string_view strategy, Kind kind,
                           const std::optional<std::string>& journal = std::nullopt);

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  // "<mission>:<attempt>:<strategy>", with its browser tail if any.
  bool well_formed() const { return well_formed_; }
  // A text without a colon (the empty one too): it names no mission.
  bool plain() const { return plain_; }
  // Before the first colon (the whole text of a plain key).
  const std::string& mission() const { return mission_; }
  const std::string& attempt() const { return attempt_; }
  const std::string& strategy() const { return strategy_; }
  Kind kind() const { return kind_; }
  // The journal identity a browser bet's key carries (none without one).
  const std::optional<std::string>& journal() const { return journal_; }
  // The 16 hex digits of its bet's signal (the journal's signal digest,
  // journal::signal_digest, made by the bet path); empty when the key carries none.
  std::string_view signal_digest() const;

  friend bool operator==(const ReservationKey& a, const ReservationKey& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  bool plain_ = true;
  bool well_formed_ = false;
  std::string mission_;
  std::string attempt_;
  std::string strategy_;
  Kind kind_ = Kind::screen;
  std::optional<std::string> journal_;
};

// The tags a ledger indexes a held key by (ProfileLedger::index_keys): "signal:" and the
// key's signal digest, "mission:" and its mission, for a reservation key; "rebooked:" and
// the key whose difference it books, for a key of a check's difference (rebooking_key).
std::vector<std::string> reservation_key_tags(const std::string& key);

}  // namespace kvaro
