#include "reduvuze_ved/providers/footer_records.hpp"

#include <array>
#include <regex>
#include <set>

#include "util/overloaded.hpp"
#include "util/pytext.hpp"

namespace kvaro::providers {
namespace {

// Whole-text patterns over ASCII digits (see the header). std::regex_match
// matches the whole text, also for a top-level alternation.
const std::regex& footer_money_re() {
  static const std::regex re(
      R"((?:R\$ (?:[0-9]{1,3}(?:\.[0-9]{3})*|[0-9]+),[0-9]{2}|(?:[0-9]{1,3}(?:,[0-9]{3})*|[0-9]+)\.[0-9]{2} BRL))");
  return re;
}
const std::regex& footer_token_re() {
  static const std::regex re(R"((?:page|frame):[1-9][0-9]*)");
  return re;
}
const std::regex& footer_en_re() {
  static const std::regex re(R"([0-9]{1,3}(?:,[0-9]{3})+(?:\.[0-9]{2})?|[0-9]+(?:\.[0-9]{2})?)");
  return re;
}
const std::regex& footer_br_re() {
  static const std::regex re(R"([0-9]{1,3}(?:\.[0-9]{3})+(?:,[0-9]{2})?|[0-9]+(?:,[0-9]{2})?)");
  return re;
}
const std::regex& footer_text_re() {
  static const std::regex re(R"(R\$ ?([0-9.,]+))");
  return re;
}
const std::regex& footer_signal_re() {
  static const std::regex re(R"(([^:]+):([^:]+):([0-9]+))");
  return re;
}

bool footer_whole(std::string_view text, const std::regex& re) {
  return std::regex_match(text.begin(), text.end(), re);
}

std::string footer_without(std::string_view text, char drop) {
  std::string out;
  for (char c : text)
    if (c != drop) out.push_back(c);
  return out;
}

// A plain digits-and-point text as a Decimal; none when it does not read.
std::optional<Decimal> footer_decimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!(c >= '0' && c <= '9') && c != '.') return std::nullopt;
  try {
    return Decimal::parse(text);
  } catch (const DecimalError&) {
    // A value beyond the type's range is no amount this footer can show.
    return std::nullopt;
  }
}

std::string footer_printed(const std::optional<Decimal>& amount) {
  if (!amount) return "\u2014";
  return "R$" + amount->to_string();
}

}  // namespace

bool is_financial_signal_attr(std::string_view attr) {
  static const std::set<std::string_view> attrs = {"data-role", "data-testid", "data-automationlocator", "aria-label"};
  return attrs.contains(attr);
}
bool is_balance_signal_value(std::string_view value) {
  static const std::set<std::string_view> values = {"balance", "player-balance", "account-balance", "saldo",
                                                    "balance-label-value"};
  return values.contains(value);
}
bool is_stake_signal_value(std::string_view value) {
  static const std::set<std::string_view> values = {
      "totalbet", "total-bet", "betamount", "bet-amount", "stake", "aposta", "total-bet-label-value"};
  return values.contains(value);
}

std::optional<Decimal> financial_money_amount(std::string_view text) {
  std::string rest;
  if (text.starts_with("R$ ")) {
    for (char c : text.substr(3)) {
      if (c == '.') continue;
      rest.push_back(c == ',' ? '.' : c);
    }
  } else if (text.ends_with(" BRL")) {
    rest = footer_without(text.substr(0, text.size() - 4), ',');
  } else {
    return std::nullopt;
  }
  return footer_decimal(rest);
}

std::optional<Decimal> playtech_money_amount(std::string_view text) {
  // The limit counts the text as received, before the collapse.
  if (py_len(text) > FINANCIAL_TEXT_LIMIT) return std::nullopt;
  const std::string collapsed = py_split_join(text);
  std::smatch m;
  if (!std::regex_match(collapsed, m, footer_text_re())) return std::nullopt;
  const std::string body = m[1].str();
  std::optional<Decimal> en, br;
  if (footer_whole(body, footer_en_re())) en = footer_decimal(footer_without(body, ','));
  if (footer_whole(body, footer_br_re())) {
    std::string t;
    for (char c : body) {
      if (c == '.') continue;
      t.push_back(c == ',' ? '.' : c);
    }
    br = footer_decimal(t);
  }
  if (en && br) return *en == *br ? en : std::nullopt;
  return en ? en : br;
}

bool financial_signal_is_valid(std::string_view signal_id, SignalKind kind) {
  if (signal_id.empty() || py_len(signal_id) > FINANCIAL_TEXT_LIMIT) return false;
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(signal_id.begin(), signal_id.end(), m, footer_signal_re())) return false;
  const std::string attr = m[1].str(), value = m[2].str(), index = m[3].str();
  const bool value_ok = kind == SignalKind::balance ? is_balance_signal_value(value) : is_stake_signal_value(value);
  return is_financial_signal_attr(attr) && value_ok && index == "0";
}

bool is_financial_money_text(std::string_view text) {
  const std::size_t length = py_len(text);
  if (length < 1 || length > FINANCIAL_TEXT_LIMIT) return false;
  if (py_split_join(text) != text) return false;
  return footer_whole(text, footer_money_re());
}

bool is_financial_token(std::string_view token) { return footer_whole(token, footer_token_re()); }

const EvolutionFinancialSnapshot& validate_evolution_financial_snapshot(const EvolutionFinancialSnapshot& s) {
  const bool ok = s.provider == "evolution" && s.table_id == "single" && s.balance_unique && s.stake_unique &&
                  is_financial_money_text(s.balance_text) && is_financial_money_text(s.stake_text) &&
                  s.page_token.starts_with("page:") && s.frame_token.starts_with("frame:") &&
                  is_financial_token(s.page_token) && is_financial_token(s.frame_token) &&
                  financial_signal_is_valid(s.balance_signal_id, SignalKind::balance) &&
                  financial_signal_is_valid(s.stake_signal_id, SignalKind::stake);
  if (!ok) throw FinancialSnapshotInvalid(EVOLUTION_FINANCIAL_INVALID);
  return s;
}

std::string footer_summary(const std::optional<FinancialSnapshot>& snapshot, const std::optional<Decimal>& expected) {
  std::string reading = "indispon\u00edvel";
  if (snapshot) {
    reading = std::visit(Overloaded{
                             [](const PlaytechFinancialSnapshot& p) {
                               return "saldo " + footer_printed(p.balance) + ", aposta " + footer_printed(p.stake) +
                                      ", ganho " + footer_printed(p.win);
                             },
                             [](const EvolutionFinancialSnapshot& e) {
                               return "saldo " + footer_printed(financial_money_amount(e.balance_text)) + ", aposta " +
                                      footer_printed(financial_money_amount(e.stake_text));
                             },
                         },
                         *snapshot);
  }
  std::string out = "rodap\u00e9: " + reading;
  if (expected) out += "; esperado " + footer_printed(expected);
  return out;
}

}  // namespace kvaro::providers
