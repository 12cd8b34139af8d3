#include "core/playloop/bet_refusal.hpp"

#include "core/playloop/bet_road.hpp"
#include "core/screen/screen_frame.hpp"

namespace kvaro {

namespace {

constexpr RefusalCode kBlockedCode = RefusalCode::execution_blocked;
constexpr RefusalCode kBelowPlanCode = RefusalCode::balance_below_plan;

// The decimal without trailing fraction zeros, plain digits, "," as the decimal point.
std::string plain_comma_text(const Decimal& d) {
  std::string t = d.to_fixed(std::max(0, -d.exponent()));
  if (t.find('.') != std::string::npos) {
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
  }
  for (char& c : t)
    if (c == '.') c = ',';
  return t;
}

std::string text_of_code(RefusalCode code) { return std::string(bet_refusal_text(code).value_or("Aposta recusada")); }

}  // namespace

std::optional<Decimal> RefusalAmount::read() const {
  try {
    if (const double* d = std::get_if<double>(&value_)) return Decimal::from_double(*d);
    if (const Decimal* d = std::get_if<Decimal>(&value_)) return *d;
    if (const std::string* s = std::get_if<std::string>(&value_)) return Decimal::parse(*s);
  } catch (const std::exception&) {
    // An amount that does not parse is shown as unknown.
  }
  return std::nullopt;
}

std::string bet_refusal_message(RefusalCode reason, const RefusalAmount& reserve, const RefusalAmount& total) {
  try {
    const RefusalCode refused = in_set(reason, RefusalSet::BET_REFUSAL_CODES) ? reason : kBlockedCode;
    const std::string code(to_text(refused));
    if (refused == kBelowPlanCode && total.has_value()) {
      const std::optional<Decimal> t = total.read();
      const std::optional<Decimal> r = reserve.read();
      if (t && r && t->is_finite() && *t > Decimal(0) && r->is_finite() && *r >= Decimal(0)) {
        return "Saldo abaixo do plano inteiro (R$" + plain_comma_text(*t) + "; reserva R$" + plain_comma_text(*r) +
               ") (" + code + ")";
      }
    }
    if (refused == kBelowPlanCode && reserve.has_value()) {
      const std::optional<Decimal> r = reserve.read();
      if (r && r->is_finite() && *r > Decimal(0)) {
        return "Saldo abaixo do plano inteiro (reserva configurada R$" + r->to_fixed(2) + ") (" + code + ")";
      }
    }
    return text_of_code(refused) + " (" + code + ")";
  } catch (const std::exception&) {
    return "Aposta recusada (execution_blocked)";
  }
}

std::string bet_refusal_message(std::string_view reason, const RefusalAmount& reserve, const RefusalAmount& total) {
  return bet_refusal_message(bet_refusal_of(reason).value_or(kBlockedCode), reserve, total);
}

std::string bet_refusal_message(const std::optional<std::string>& reason, const RefusalAmount& reserve,
                                const RefusalAmount& total) {
  if (!reason) return bet_refusal_message(kBlockedCode, reserve, total);
  return bet_refusal_message(std::string_view(*reason), reserve, total);
}

RefusalCode refusal_reason(BetRoad& road, const Recommendation& rec) {
  try {
    if (const std::optional<RefusalCode> code = bet_refusal_of(road.refusal(rec))) return *code;
  } catch (...) {
    // A road that fails to say why still leaves the bet refused, under the generic code.
  }
  return kBlockedCode;
}

void release_unclicked(BetRoad& road, const Recommendation& rec) {
  try {
    road.release(rec);
  } catch (const std::exception& e) {
    screen_log()->error("Falha ao liberar reserva de aposta não clicada: {}", e.what());
  } catch (...) {
    screen_log()->error("Falha ao liberar reserva de aposta não clicada: erro desconhecido");
  }
}

}  // namespace kvaro
