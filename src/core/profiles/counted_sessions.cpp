#include "core/profiles/counted_sessions.hpp"

#include <cmath>
#include <unordered_map>

#include "core/profiles/record_fields.hpp"

namespace kvaro {
namespace {

namespace rf = record_fields;
using Counted = CountedRecord;

const std::vector<rf::Field<Counted>>& counted_fields() {
  static const std::vector<rf::Field<Counted>> t = {
      rf::integer("bets_placed", &Counted::bets_placed),
      rf::integer("wins", &Counted::wins),
      rf::integer("losses", &Counted::losses),
      rf::real("profit", &Counted::profit),
      rf::real("wagered", &Counted::wagered),
      rf::integer("ardelo_bets", &Counted::ardelo_bets),
      rf::real("ardelo_profit", &Counted::ardelo_profit),
      rf::integer("original_bets", &Counted::original_bets),
      rf::real("original_profit", &Counted::original_profit),
  };
  return t;
}

const std::vector<std::string>& counted_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& f : counted_fields()) out.emplace_back(f.name);
    return out;
  }();
  return names;
}

}  // namespace

CountedRecord counted_of(const SessionRecord& r) {
  return {.bets_placed = r.bets_placed,
          .wins = r.wins,
          .losses = r.losses,
          .profit = r.profit,
          .wagered = r.wagered,
          .ardelo_bets = r.ardelo_bets,
          .ardelo_profit = r.ardelo_profit,
          .original_bets = r.original_bets,
          .original_profit = r.original_profit};
}

bool counted_within(const CountedRecord& counted, const CountedRecord& now) {
  // The money slack of the records' own sums.
  constexpr double kHalfCent = 0.005;
  const auto same = [](double a, double b) { return std::abs(a - b) <= kHalfCent; };
  if (now.bets_placed < counted.bets_placed || now.wins < counted.wins || now.losses < counted.losses ||
      now.ardelo_bets < counted.ardelo_bets || now.original_bets < counted.original_bets)
    return false;
  // Each bet booked since is one win or one loss, and no money moves without a bet.
  const std::int64_t added = now.bets_placed - counted.bets_placed;
  if ((now.wins - counted.wins) + (now.losses - counted.losses) != added) return false;
  if (added == 0 && !(same(now.profit, counted.profit) && same(now.wagered, counted.wagered))) return false;
  if (now.ardelo_bets == counted.ardelo_bets && !same(now.ardelo_profit, counted.ardelo_profit)) return false;
  return now.original_bets != counted.original_bets || same(now.original_profit, counted.original_profit);
}

std::optional<double> profit_as_of(const SessionRecord& r, std::int64_t bets) {
  if (bets < 0 || bets > r.bets_placed) return std::nullopt;
  if (bets == r.bets_placed) return r.profit;
  // The lists hold the record's last bets (a record of an older program lists none of
  // the bets it booked before it kept them).
  const auto listed = static_cast<std::int64_t>(r.settled_bets.size());
  if (r.settled_profits.size() != r.settled_bets.size() || listed > r.bets_placed || bets < r.bets_placed - listed)
    return std::nullopt;
  double later = 0.0;
  for (std::int64_t i = bets - (r.bets_placed - listed); i < listed; ++i)
    later += r.settled_profits[static_cast<std::size_t>(i)];
  return r.profit - later;
}

bool counted_as_of(const CountedRecord& counted, const SessionRecord& r) {
  constexpr double kCent = 0.01;
  if (!counted_within(counted, counted_of(r))) return false;
  const std::optional<double> then = profit_as_of(r, counted.bets_placed);
  return then && std::abs(*then - counted.profit) <= kCent;
}

std::optional<CountedRecord>* find_counted(CountedSessions& counted, std::string_view risk_id) {
  for (auto& [id, entry] : counted)
    if (id == risk_id) return &entry;
  return nullptr;
}

const std::optional<CountedRecord>* find_counted(const CountedSessions& counted, std::string_view risk_id) {
  return find_counted(const_cast<CountedSessions&>(counted), risk_id);
}

void set_counted(CountedSessions& counted, const std::string& risk_id, std::optional<CountedRecord> entry) {
  if (std::optional<CountedRecord>* found = find_counted(counted, risk_id)) {
    *found = entry;
    return;
  }
  counted.emplace_back(risk_id, entry);
}

nlohmann::ordered_json counted_sessions_to_json(const CountedSessions& counted) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Appended to the object's members directly (its own insertion searches them all): a
  // name given twice keeps its first place and its last entry.
  using Object = nlohmann::ordered_json::object_t;
  auto& members = static_cast<std::vector<Object::value_type, Object::allocator_type>&>(out.get_ref<Object&>());
  std::unordered_map<std::string_view, std::size_t> place;
  place.reserve(counted.size());
  for (const auto& [id, entry] : counted) {
    nlohmann::ordered_json value = entry ? rf::to_object(counted_fields(), *entry) : nullptr;
    if (const auto [at, added] = place.emplace(id, members.size()); !added) {
      members[at->second].second = std::move(value);
    } else {
      members.emplace_back(id, std::move(value));
    }
  }
  return out;
}

CountedSessions counted_sessions_from_json(const nlohmann::ordered_json& value) {
  if (!value.is_object()) rf::refuse("counted_sessions", value);
  CountedSessions out;
  for (const auto& [id, entry] : value.items()) {
    if (id.empty()) rf::refuse("counted_sessions", value);
    if (entry.is_null()) {
      out.emplace_back(id, std::nullopt);
      continue;
    }
    CountedRecord c;
    rf::from_object(counted_fields(), counted_names(), entry, c);
    out.emplace_back(id, c);
  }
  return out;
}

}  // namespace kvaro
