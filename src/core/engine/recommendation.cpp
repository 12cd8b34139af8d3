#include "core/engine/recommendation.hpp"

#include <cctype>
#include <cmath>
#include <ostream>

#include "core/runtime/stop_reason.hpp"
#include "core/strategies/ardelo_strategy.hpp"
#include "core/strategies/divu_strategy.hpp"
#include "core/strategies/reraza_strategy.hpp"
#include "core/strategies/rerive_strategy.hpp"
#include "core/strategies/rirudi_strategy.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "util/bet_path_counters.hpp"
#include "util/pynum.hpp"

namespace kvaro {

namespace {

using Json = nlohmann::ordered_json;

Recommendation with_action(RecommendationAction action, std::string_view reason) {
  Recommendation r;
  r.action = action;
  r.reason = reason;
  return r;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

const EvenMoneyChances* chances_of(StrategyKey strategy) {
  if (strategy == StrategyKey::divu) return &DIVU_CHANCES;
  if (strategy == StrategyKey::rirudi) return &RIRUDI_CHANCES;
  if (strategy == StrategyKey::reraza) return &RERAZA_CHANCES;
  return nullptr;
}

const SectionKind* sections_of(StrategyKey strategy) {
  if (strategy == StrategyKey::ardelo) return &ARDELO_DOZENS;
  if (strategy == StrategyKey::rerive) return &RERIVE_COLUMNS;
  return nullptr;
}

std::string_view action_text(RecommendationAction a) {
  switch (a) {
    case RecommendationAction::BET:
      return "BET";
    case RecommendationAction::SKIP:
      return "SKIP";
    case RecommendationAction::STOP:
      return "STOP";
  }
  return "SKIP";
}

// The map form written into a JSON object.
class JsonFields final : public RecommendationFields {
 public:
  explicit JsonFields(Json& out) : out_(out) {}
  void text(std::string_view key, std::string_view value) override { append_key(out_, key, value); }
  void integer(std::string_view key, std::int64_t value) override { append_key(out_, key, value); }
  void real(std::string_view key, double value) override { append_key(out_, key, value); }
  void boolean(std::string_view key, bool value) override { append_key(out_, key, value); }
  void integers(std::string_view key, const std::vector<int>& value) override { append_key(out_, key, value); }

 private:
  Json& out_;
};

void write_bet(const Recommendation& r, RecommendationFields& out) {
  out.text("action", "BET");
  out.text("strategy", to_text(r.strategy));
  if (r.strategy == StrategyKey::original) {
    const auto per_line = static_cast<long long>(r.per_target);
    out.integer("bet_size", static_cast<long long>(r.bet_size));
    out.integer("per_line", per_line);
    out.integer("level", r.level);
    out.integers("numbers", r.numbers.members());
    out.integer("coverage", r.coverage);
    out.boolean("is_recovery", r.is_recovery);
    out.text("description", "Original: Nv" + std::to_string(r.level) + " R$" + std::to_string(per_line) + "/linha");
  } else {
    out.real("bet_size", r.bet_size);
    if (const EvenMoneyChances* c = chances_of(r.strategy)) {
      out.real("bet_value", r.per_target);
      out.text(c->target_key, r.target_chance);
      out.text(c->hot_key, r.hot_chance);
      out.integers("numbers", r.numbers.members());
      out.integer("coverage", r.coverage);
    } else if (const SectionKind* k = sections_of(r.strategy)) {
      out.real(k->per_target_key, r.per_target);
      out.integers(k->targets_key, std::vector<int>(r.sections.begin(), r.sections.begin() + r.section_count));
      out.integers("numbers", r.numbers.members());
      out.integer("coverage", r.coverage);
      out.integer(k->hot_key, r.hot_section);
    }
    out.integer("consecutive_count", r.consecutive_count);
    out.boolean("is_recovery", r.is_recovery);
    out.integer("level", r.level);
    out.text("description", std::string(display_name(r.strategy)) + ": " + (r.is_recovery ? "RECUPERAÇÃO" : "BASE"));
  }
  if (!r.signal_id.empty()) out.text("signal_id", r.signal_id.view());
}

// A number as Python compares it (truth values are 0 and 1).
std::optional<double> number_of(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

const Json* find_member(const Json& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

std::optional<std::string_view> static_text(std::string_view text, std::initializer_list<std::string_view> known) {
  for (std::string_view k : known)
    if (k == text) return k;
  return std::nullopt;
}

}  // namespace

void Recommendation::write_fields(RecommendationFields& out) const {
  if (is_bet()) return write_bet(*this, out);
  out.text("action", action_text(action));
  out.text("reason", reason.view());
  if (reason_code) out.text("reason_code", to_text(*reason_code));
  if (reserve) out.text("reserve", reserve->view());
  if (plan_total) out.text("plan_total", plan_total->view());
}

Json Recommendation::to_json() const {
  bet_path::count(bet_path::counters().to_json);
  Json j = Json::object();
  if (is_bet()) j.get_ref<Json::object_t&>().reserve(14);
  JsonFields fields(j);
  write_fields(fields);
  return j;
}

std::optional<Recommendation> Recommendation::from_json(const Json& map) {
  bet_path::count(bet_path::counters().from_json);
  if (!map.is_object()) return std::nullopt;
  const Json* action = find_member(map, "action");
  if (action == nullptr || !action->is_string()) return std::nullopt;
  Recommendation r;
  const std::string& a = action->get_ref<const std::string&>();
  auto text = [&](const char* key) -> std::optional<std::string> {
    const Json* v = find_member(map, key);
    if (v != nullptr && v->is_string()) return v->get<std::string>();
    return std::nullopt;
  };
  auto number = [&](const char* key) -> double {
    const Json* v = find_member(map, key);
    return v != nullptr ? number_of(*v).value_or(0.0) : 0.0;
  };
  if (a == "SKIP" || a == "STOP") {
    r.action = a == "SKIP" ? RecommendationAction::SKIP : RecommendationAction::STOP;
    r.reason = text("reason").value_or("");
    if (const std::optional<std::string> code = text("reason_code")) {
      r.reason_code = refusal_code_from_text(*code);
      if (!r.reason_code) return std::nullopt;
    }
    r.reserve = text("reserve");
    r.plan_total = text("plan_total");
  } else if (a == "BET") {
    r.action = RecommendationAction::BET;
    const std::optional<std::string> key = text("strategy");
    if (!key) return std::nullopt;
    const std::optional<StrategyKey> canonical = strategy_key_from_text(*key);
    if (!canonical) return std::nullopt;
    r.strategy = *canonical;
    r.bet_size = number("bet_size");
    r.level = static_cast<int>(number("level"));
    r.coverage = static_cast<int>(number("coverage"));
    r.consecutive_count = static_cast<int>(number("consecutive_count"));
    r.is_recovery = number("is_recovery") != 0.0;
    if (const Json* numbers = find_member(map, "numbers"); numbers != nullptr && numbers->is_array()) {
      for (const Json& n : *numbers) {
        const std::optional<double> x = number_of(n);
        if (!x || *x < 0 || *x > 36 || std::floor(*x) != *x) return std::nullopt;
        r.numbers = r.numbers | NumberSet{static_cast<int>(*x)};
      }
    }
    if (r.strategy == StrategyKey::original) {
      r.per_target = number("per_line");
    } else if (const EvenMoneyChances* c = chances_of(r.strategy)) {
      r.per_target = number("bet_value");
      const auto chance = [&](std::string_view chance_key) -> std::optional<std::string_view> {
        const std::optional<std::string> t = text(std::string(chance_key).c_str());
        if (!t) return std::string_view{};
        return static_text(*t, {c->first, c->second, c->zero, std::string_view{}});
      };
      const auto target = chance(c->target_key);
      const auto hot = chance(c->hot_key);
      if (!target || !hot) return std::nullopt;
      r.target_chance = *target;
      r.hot_chance = *hot;
    } else if (const SectionKind* k = sections_of(r.strategy)) {
      r.per_target = number(std::string(k->per_target_key).c_str());
      r.hot_section = static_cast<int>(number(std::string(k->hot_key).c_str()));
      if (const Json* s = find_member(map, std::string(k->targets_key).c_str()); s != nullptr && s->is_array()) {
        if (s->size() > r.sections.size()) return std::nullopt;
        for (const Json& n : *s)
          r.sections[static_cast<std::size_t>(r.section_count++)] = static_cast<int>(number_of(n).value_or(0.0));
      }
    }
    r.signal_id = text("signal_id").value_or("");
  } else {
    return std::nullopt;
  }
  // Exactly a map the engine writes: anything the typed record cannot hold
  // (another key, another value) makes the two differ.
  if (!py_equal(map, r.to_json())) return std::nullopt;
  return r;
}

bool operator==(const Recommendation& a, const Recommendation& b) {
  if (a.action != b.action) return false;
  if (!a.is_bet())
    return a.reason == b.reason && a.reason_code == b.reason_code && a.reserve == b.reserve &&
           a.plan_total == b.plan_total;
  return a.strategy == b.strategy && a.bet_size == b.bet_size && a.per_target == b.per_target &&
         a.target_chance == b.target_chance && a.hot_chance == b.hot_chance && a.section_count == b.section_count &&
         a.sections == b.sections && a.hot_section == b.hot_section && a.numbers == b.numbers &&
         a.coverage == b.coverage && a.consecutive_count == b.consecutive_count && a.is_recovery == b.is_recovery &&
         a.level == b.level && a.signal_id == b.signal_id;
}

std::ostream& operator<<(std::ostream& out, const Recommendation& rec) { return out << rec.to_json().dump(); }

Recommendation engine_stop(std::string_view reason) { return with_action(RecommendationAction::STOP, reason); }

Recommendation open_bet_skip() { return with_action(RecommendationAction::SKIP, OPEN_BET_REASON); }

namespace {

const std::string& waiting_reason(const StrategySet& active) {
  // One text per active set, built once.
  static const std::array<std::string, 64> texts = [] {
    std::array<std::string, 64> out;
    for (std::size_t mask = 0; mask < out.size(); ++mask) {
      std::string reason = "Aguardando sinal (";
      bool first = true;
      for (std::string_view k : StrategySet::from_mask(static_cast<std::uint8_t>(mask)).sorted_keys()) {
        if (!first) reason += ", ";
        reason += k;
        first = false;
      }
      out[mask] = reason + ")";
    }
    return out;
  }();
  return texts[active.mask()];
}

}  // namespace

Recommendation waiting_skip(const StrategySet& active) {
  return with_action(RecommendationAction::SKIP, waiting_reason(active));
}

void write_waiting_skip(const StrategySet& active, Recommendation& out) {
  out.action = RecommendationAction::SKIP;
  out.reason = waiting_reason(active);
}

Recommendation precondition_skip(RefusalCode code) {
  Recommendation r = with_action(RecommendationAction::SKIP, to_text(code));
  r.reason_code = code;
  return r;
}

Recommendation refusal_skip(RefusalCode code, std::string_view reserve, std::string_view plan_total) {
  Recommendation r = precondition_skip(code);
  r.reserve = reserve;
  r.plan_total = plan_total;
  return r;
}

Recommendation admission_stop(RefusalCode code) {
  Recommendation r = with_action(RecommendationAction::STOP, upper(to_text(code)));
  r.reason_code = code;
  return r;
}

Recommendation insufficient_balance_stop(std::string_view plan_total) {
  Recommendation r = with_action(RecommendationAction::STOP, to_upper_text(StopReason::insufficient_balance));
  r.reason_code = RefusalCode::insufficient_balance;
  r.plan_total = plan_total;
  return r;
}

bool same_recommendation(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
  return a.is_object() && b.is_object() && py_equal(a, b);
}

}  // namespace kvaro
