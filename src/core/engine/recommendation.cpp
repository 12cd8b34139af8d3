#include "core/engine/recommendation.hpp"

#include <cctype>

#include "util/pynum.hpp"

namespace kvaro {

namespace {

Recommendation with_action(std::string_view action, std::string_view reason) {
  Recommendation r = Recommendation::object();
  r["action"] = action;
  r["reason"] = reason;
  return r;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Recommendation engine_stop(std::string_view reason) { return with_action("STOP", reason); }

Recommendation open_bet_skip() { return with_action("SKIP", OPEN_BET_REASON); }

Recommendation waiting_skip(const StrategySet& active) {
  std::string reason = "Aguardando sinal (";
  bool first = true;
  for (std::string_view k : active.sorted_keys()) {
    if (!first) reason += ", ";
    reason += k;
    first = false;
  }
  reason += ")";
  return with_action("SKIP", reason);
}

Recommendation precondition_skip(std::string_view code) {
  Recommendation r = with_action("SKIP", code);
  r["reason_code"] = code;
  return r;
}

Recommendation refusal_skip(std::string_view code, std::string_view reserve, std::string_view plan_total) {
  Recommendation r = precondition_skip(code);
  r["reserve"] = reserve;
  r["plan_total"] = plan_total;
  return r;
}

Recommendation admission_stop(std::string_view code) {
  Recommendation r = with_action("STOP", upper(code));
  r["reason_code"] = code;
  return r;
}

Recommendation insufficient_balance_stop(std::string_view plan_total) {
  Recommendation r = with_action("STOP", "INSUFFICIENT_BALANCE");
  r["reason_code"] = "insufficient_balance";
  r["plan_total"] = plan_total;
  return r;
}

bool has_action(const Recommendation& rec, std::string_view action) {
  if (!rec.is_object()) return false;
  auto it = rec.find("action");
  return it != rec.end() && it->is_string() && it->get_ref<const std::string&>() == action;
}

bool same_recommendation(const Recommendation& a, const Recommendation& b) {
  return a.is_object() && b.is_object() && py_equal(a, b);
}

nlohmann::ordered_json bet_meaning(const Recommendation& bet) {
  auto value = [&](const char* key, nlohmann::ordered_json missing) {
    auto it = bet.find(key);
    return it == bet.end() ? missing : *it;
  };
  return nlohmann::ordered_json::array({value("target_color", nullptr), value("target_block", nullptr),
                                        value("target_parity", nullptr),
                                        value("dozens", nlohmann::ordered_json::array()),
                                        value("columns", nlohmann::ordered_json::array()), value("level", nullptr),
                                        value("is_recovery", nullptr)});
}

std::optional<std::string> text_of(const Recommendation& rec, std::string_view key) {
  if (!rec.is_object()) return std::nullopt;
  auto it = rec.find(std::string(key));
  if (it == rec.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace kvaro
