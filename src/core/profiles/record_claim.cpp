#include "core/profiles/record_claim.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

namespace kvaro {
namespace {

// The ledger's own slack for money sums.
constexpr double kHalfCent = 0.005;

}  // namespace

bool record_totals_hold_keys(const SessionRecord& r) {
  if (r.settled_profits.size() != r.settled_bets.size()) return false;
  if (std::set<std::string>(r.settled_bets.begin(), r.settled_bets.end()).size() != r.settled_bets.size()) return false;
  std::int64_t wins = 0;
  double sum = 0.0;
  for (const double profit : r.settled_profits) {
    if (!std::isfinite(profit)) return false;
    wins += profit > 0.0 ? 1 : 0;
    sum += profit;
  }
  const auto keys = static_cast<std::int64_t>(r.settled_bets.size());
  return r.bets_placed == keys && r.wins == wins && r.losses == keys - wins && std::isfinite(r.profit) &&
         std::abs(r.profit - sum) <= kHalfCent;
}

std::string saved_record_doubt(const nlohmann::ordered_json& element, std::string_view username,
                               const CountedSessions& counted) {
  SessionRecord r;
  try {
    r = SessionRecord::from_json(element);
  } catch (const std::invalid_argument&) {
    return "ela não é um registro de sessão completo";
  }
  if (r.username != username) return fmt::format("ela é do perfil \"{}\"", r.username);
  if (!r.settled_bets.empty() && !record_totals_hold_keys(r))
    return "os totais dela não conferem com as apostas que ela lista";
  const std::optional<CountedRecord>* entry = find_counted(counted, r.risk_id);
  if (r.risk_id.empty() || !entry || !*entry || (**entry).bets_placed != r.bets_placed ||
      std::abs((**entry).profit - r.profit) > kHalfCent)
    return "os totais do perfil não a contam como ela está";
  return {};
}

bool booked_in_any(const std::vector<SessionRecord>& records, std::string_view key) {
  return std::any_of(records.begin(), records.end(), [&](const SessionRecord& r) {
    return std::find(r.settled_bets.begin(), r.settled_bets.end(), key) != r.settled_bets.end();
  });
}

std::string unreserved_claim_doubt(const std::vector<SessionRecord>& records, std::string_view username,
                                   const std::optional<CountedSessions>& named, const ReservationKey& key) {
  const std::string_view digest = key.signal_digest();
  if (digest.empty()) return {};
  std::size_t listings = 0;
  const SessionRecord* lister = nullptr;
  for (const SessionRecord& r : records) {
    for (const std::string& text : r.unreserved_bets) {
      if (ReservationKey(text).signal_digest() != digest || booked_in_any(records, text)) continue;
      ++listings;
      if (text == key.text() && !lister) lister = &r;
    }
  }
  if (!lister) return {};
  if (listings > 1) return "as sessões salvas listam esta aposta sem reserva mais de uma vez";
  if (lister->username != username)
    return fmt::format("a sessão salva {} que a lista como aposta sem reserva é do perfil \"{}\"", lister->session_id,
                       lister->username);
  if (named && !find_counted(*named, lister->risk_id))
    return fmt::format("a sessão salva {} que a lista como aposta sem reserva não é uma missão registrada neste perfil",
                       lister->session_id);
  if (lister->risk_id != key.mission())
    return fmt::format("a sessão salva {} que a lista como aposta sem reserva é de outra missão", lister->session_id);
  return {};
}

RecordClaim record_claim(const std::vector<SessionRecord>& records, std::string_view username,
                         const ReservationKey& key) {
  RecordClaim claim;
  std::size_t listings = 0;
  const SessionRecord* lister = nullptr;
  double listed = 0.0;
  for (const SessionRecord& r : records) {
    for (std::size_t i = 0; i < r.settled_bets.size(); ++i) {
      if (r.settled_bets[i] != key.text()) continue;
      ++listings;
      if (!lister) {
        lister = &r;
        listed = i < r.settled_profits.size() ? r.settled_profits[i] : 0.0;
      }
    }
  }
  if (!lister) return claim;
  claim.session_id = lister->session_id;
  claim.kind = RecordClaim::Kind::disputed;
  if (listings > 1) {
    claim.reason = "as sessões salvas listam esta aposta mais de uma vez";
  } else if (lister->username != username) {
    claim.reason =
        fmt::format("a sessão salva {} que a lista é do perfil \"{}\"", lister->session_id, lister->username);
  } else if (lister->risk_id != key.mission()) {
    claim.reason = fmt::format("a sessão salva {} que a lista é de outra missão", lister->session_id);
  } else if (!record_totals_hold_keys(*lister)) {
    claim.reason = fmt::format(
        "os totais da sessão salva {} não conferem com as apostas que ela lista (R$ {:.2f} "
        "para esta)",
        lister->session_id, listed);
  } else {
    claim.kind = RecordClaim::Kind::trusted;
    claim.profit = listed;
  }
  return claim;
}

}  // namespace kvaro
