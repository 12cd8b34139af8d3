#pragma once
// A balance together with where it came from. Only a balance read from the
// table proves anything: `proven` is true exactly when the source is
// "lida da mesa" and the balance is a finite, non-negative amount.
//
// Proof cannot be minted by accident: the constructor is private, a default
// record and `stated` carry the source "não comprovado", and the one way to make
// a record with the source "lida da mesa" is TableBalanceReading, which belongs
// to the code that reads the balance from the table (the footer reader and the
// one-click flow's balance reading). Nothing else may call it. Immutable; safe
// to share between threads.
#include <string>
#include <string_view>

#include "core/admission/setting_value.hpp"

namespace kvaro {

inline constexpr std::string_view BALANCE_SOURCE_TABLE = "lida da mesa";
inline constexpr std::string_view BALANCE_SOURCE_UNPROVEN = "não comprovado";

class BalanceEvidence {
 public:
  // No balance, proves nothing.
  BalanceEvidence() = default;
  // A balance that someone states (a bankroll typed or kept), never proof.
  static BalanceEvidence stated(SettingValue balance) {
    return BalanceEvidence(std::move(balance), std::string(BALANCE_SOURCE_UNPROVEN));
  }

  const SettingValue& balance() const { return balance_; }
  const std::string& source() const { return source_; }
  bool proven() const { return source_ == BALANCE_SOURCE_TABLE && money(balance_).has_value(); }

  friend bool operator==(const BalanceEvidence&, const BalanceEvidence&) = default;

 private:
  friend class TableBalanceReading;
  BalanceEvidence(SettingValue balance, std::string source)
      : balance_(std::move(balance)), source_(std::move(source)) {}

  SettingValue balance_;
  std::string source_{BALANCE_SOURCE_UNPROVEN};
};

// The only minting path of table-read evidence. Call it only with a balance that
// has just been read from the table; a negative or non-finite reading yields
// evidence that is not proven.
class TableBalanceReading {
 public:
  static BalanceEvidence evidence(const Decimal& balance) {
    return BalanceEvidence(balance, std::string(BALANCE_SOURCE_TABLE));
  }
};

}  // namespace kvaro
